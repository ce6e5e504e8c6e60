// The x86-64 translator's own header, shared by the files of this folder
// and by nothing else: the run's mode bits that templates test, the code
// cache that blocks are made into, chain sites, and the block emitter, whose
// members are defined by the file of their kind of work:
//   jit_cache.cpp     the code cache, its two mappings and what the blocks in
//                     it were made for; the run's mode; ArmJitTranslate
//   jit_chain.cpp     exits, chaining, the computed-target cache
//   jit_emitter.cpp   the walk over a block and the state it keeps:
//                     conditions and IT blocks, the flags and cycle sums in
//                     host registers, guest registers held in host
//                     registers, calls of inline cases
//   jit_dataproc.cpp  templates: data processing, multiplies, media
//   jit_memory.cpp    templates: loads and stores, block transfers,
//                     doublewords, preloads
//   jit_vfp.cpp       templates: VFP transfers, arithmetic, moves, compares
//                     and conversions
//   jit_branch.cpp    templates: branches, table branches, exchanges, loads
//                     of the PC
// and jit_none.cpp the entry points of arm/jit.h on hosts without this back
// end. Only the step loop's side of translation (arm/jit.h) is seen from
// outside this folder.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && __has_include(<xbyak/xbyak.h>)
#define OSTRIX_JIT_X64 1
#endif

#ifdef OSTRIX_JIT_X64

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <xbyak/xbyak.h>

#include "arm/arm_regs.h"
#include "arm/jit.h"
#include "disasm/arm_decoded.h"

namespace arm_jit {

// The smallest page the host code's memory templates serve: every access
// range they make (at most 32 doubles) fits in one.
constexpr uint32_t kMinPageShift = 9;

// What an entry into host code from the step loop finds (the run's mode,
// made by ArmJitPrepare and read from the chain state on every entry), kept
// in r15d for the whole run: the fast-memory mode's stack and ROM check bits,
// and bits that send a template to its inline case, which then decides
// afresh from the values themselves. A template tests its bits in r15d, not
// the values, which is right because none of them can change while host
// code runs: it runs only its templates and the inline cases, which are
// leaves (see kInline in arm_inline_cases.cpp). They write the register
// file, the cycle counters, the bytes of pages the fast table holds,
// StackReadPending, sim_rom_violation, ArmPcWritten and ArmUndefinedRaised
// (cleared), the FPSCR's condition flags and cumulative exception bits
// (VFP arithmetic, compares and conversions: never its length, rounding
// mode or flush-to-zero bit, and they only ever set the exception bits,
// which leaves kVfpNoInexact set where it may no longer need to be), and, only
// while a trace capture runs, the trace budget (whose event may write and
// hand over the trace ring).
// Every value below, and those the blocks are made for (CodeCache), is
// written only outside host code: the core's features and FPU by its
// configuration, the debug flags and the interrupt timer by options and
// commands, the trace buffer,
// the stack range and the ROM by the loaders, the page size by its option,
// the capture's switches by the trace session and log commands, FPEXC and
// FPSCR by the full step's VFP system-register transfers (the VFP
// templates set no more than its condition and exception flags), the
// fast-memory mode by the batch step and the full step's SETEND; and while
// a capture runs every bit is set, so nothing is assumed then.
constexpr uint32_t kSlowMemory = 1u << 8;      // the memory fast path does not serve this run
constexpr uint32_t kTraceBuffer = 1u << 9;     // a trace buffer is loaded (STR watches it)
constexpr uint32_t kNoHalfword = 1u << 10;     // ArmFeatHalfword off
constexpr uint32_t kNoSignedLoads = 1u << 11;  // ArmFeatSignedLoads off
constexpr uint32_t kBlockFlags = 1u << 12;     // debug flag 125, 132 or 133 (block transfers)
constexpr uint32_t kNoArmV7 = 1u << 13;        // ArmFeatArmV7 off
constexpr uint32_t kNoVfp = 1u << 14;          // no VFP unit
constexpr uint32_t kNoHostVfp = 1u << 15;      // ArmVfpHostArithmetic off
constexpr uint32_t kInstrumented = 1u << 16;   // instrumented instructions note branches
constexpr uint32_t kCheckedCalls = 1u << 17;   // debug flag 124: BL checks the stack's alignment
constexpr uint32_t kNoPcPlus8 = 1u << 18;      // ArmFeatPcPlus8 off
constexpr uint32_t kNoLongMultiply = 1u << 19; // ArmFeatLongMultiply off
constexpr uint32_t kNoThumb2 = 1u << 20;       // ArmFeatThumb2 off
constexpr uint32_t kVfpDisabled = 1u << 22;    // FPEXC.EN clear
// FPSCR asks for short vectors or a rounding other than to nearest: the
// host arithmetic does not serve it.
constexpr uint32_t kVfpNotPlain = 1u << 23;
// FPSCR flushes denormals to zero (with a flag the host does not have).
constexpr uint32_t kVfpFlushToZero = 1u << 24;
// FPSCR's inexact flag is clear: an inexact result must raise it. (Host
// code may raise it; the bit then only sends results through the test of
// the host's flags, which finds it raised.)
constexpr uint32_t kVfpNoInexact = 1u << 25;
// ArmFeatVfpSingleOnly on: the VFP lacks what ArmVfpNeedsDoubleUnit names.
constexpr uint32_t kVfpSingleOnly = 1u << 26;
// A trace capture runs: every bit is set, and no exit goes on into the
// next block (the trace budget the capture may charge is the step loop's).
constexpr uint32_t kCapturing = 1u << 21;
constexpr uint32_t kAllInline = ~0u << 8;

// An exit that may go straight on into the next block: where the budget
// test's operand (the next block's length; INT32_MAX, which no budget
// reaches, while unlinked) and the jump's displacement sit in the cache.
// An exit whose target is computed as it runs (BX, a load of the PC) goes
// on only to the block it was linked to, tested by its address and
// instruction set (the operands at pc_field and thumb_field; 0 for exits
// with a target known when made); it is linked anew at most kRelinks times.
struct ChainSite {
    // The operand that a link sets to the instructions of the block the
    // site leaves plus those of the block it goes into (kUnlinked: none).
    uint32_t count_field;
    uint32_t jump_field;
    const void *linked_to;  // the tag of the block it goes into, or null
    uint32_t pc_field;
    uint32_t thumb_field;
    uint32_t relinks;
    uint32_t ran;  // the instructions of the block the site leaves
    // For a target known when the block is made: the operand that a link
    // into the next block's tail code sets to ran + 1 (kUnlinked: none), the
    // one it sets to ran and the instructions of that block (INT32_MIN:
    // none), the jump there and the tag of that block.
    uint32_t tail_count_field;
    uint32_t tail_whole_field;
    uint32_t tail_jump_field;
    const void *tail_linked_to;
    // In code made for a run with an interrupt timer, for a target known
    // when the code was made: the operands of the cycle test and of its
    // look again after the limit was worked out (EmitCycleTest), which a link
    // sets to the most of the block it goes into (MostAddend); 0 where there
    // are none.
    uint32_t most_field;
    uint32_t cold_most_field;
};
constexpr uint32_t kRelinks = 4;
constexpr int32_t kUnlinked = 0x7FFFFFFF;

// Under an interrupt timer host code keeps the cycle balance
// (ArmJitChainState::cycle_balance, which counts the most of the block
// running) times 256 in rbp, whose low byte is bpl (a condition's outcome,
// see BlockEmitter): an exit adds the most of the block it goes on into, as
// an operand of 32 bits, and goes on while rbp stays at 0 or below; the
// most that blocks can cost must stay below kMostOperand.
constexpr uint32_t kBalanceShift = 8;
constexpr uint64_t kMostOperand = (uint64_t)1 << 22;
// The operand an exit adds to rbp for a block of that most; and the one it
// adds before it is linked, which takes it out of line wherever a limit
// holds (the jump there leads out anyway).
inline int32_t MostAddend(uint64_t most)
{
    return (int32_t)(std::min<uint64_t>(most, kMostOperand / 2) << kBalanceShift);
}
constexpr int32_t kUnlinkedMost = 0x40000000;
// The operand of the test before an instruction of tail code that the
// balance less `rest`, the most of the instructions from there to the
// block's end, has passed the limit (rbp greater).
inline int32_t RestOperand(uint64_t rest)
{
    return (int32_t)(255 + (std::min<uint64_t>(rest, kMostOperand / 2) << kBalanceShift));
}

// The code cache: one shared-memory object mapped twice, written through one
// view and run through the other (jit_cache.cpp).
struct CodeCache {
    bool tried = false;
    uint8_t *write_view = nullptr;
    const uint8_t *run_view = nullptr;
    size_t used = 0;
    uint64_t translations = 0;
    // Where a chained block enters the next one: past the entry that saves
    // the host's registers, the same bytes in every block; and where it
    // enters the tail code of the next, at its first instruction.
    size_t body_offset = 0;
    size_t tail_entry_offset = 0;
    // Where every block's exits end, made first after every flush
    // (ExitEmitter).
    size_t exit_offset = 0;
    // The blocks were made for a run with an interrupt timer, and under the
    // stack-usage validation (ArmJitTimed).
    bool timed = false;
    bool validated = false;
    // What every block in the cache was made for, so that a chained block
    // finds what the entry tested: the fast table (its page size and
    // place), the stack range the stack-read check watches
    // (sim_state.stack_read_low and _high) and the ROM's bounds. A block made
    // for others flushes the cache first (ArmJitTranslate); an entry under
    // others runs every access through the inline cases.
    uint32_t page_shift = 0;
    uint8_t *const *page_table = nullptr;
    uint64_t stack_low = 0;
    uint64_t stack_high = 0;
    uint64_t rom_low = 0;
    uint64_t rom_high = 0;
};
extern CodeCache cache;

// Whether the memory templates serve pages of 1 << shift bytes.
inline bool PageShiftServed(uint32_t shift)
{
    return shift >= kMinPageShift && shift <= 31;
}

// The chain sites of the blocks in the cache (jit_chain.cpp): how many
// there are, those of a block just made at `start` in the cache (`made`,
// with offsets in the block) kept, and all of them dropped with every link
// and computed-target entry, for a flush.
uint32_t ChainSites(void);
void KeepChainSites(const std::vector<ChainSite> &made, size_t start);
void DropChainSites(void);

using namespace Xbyak::util;

constexpr uint32_t kCpsr = 4 * ARM_REG_CPSR;

// Host code keeps N, Z, C and V in the chain state's `flags`, a byte
// each, which the host's SETcc writes directly; the CPSR has them at every
// exit and call. They are read a byte at a time: a wider read of bytes just
// written one by one waits for the writes to reach the cache. A nibble
// N Z C V times 0x08040201 has them, with no carry, at bits 3 (N), 11, 19
// and 27 (V).
constexpr uint32_t kFlagsOffset = offsetof(ArmJitChainState, flags);
constexpr uint32_t kFlagsSpread = 0x08040201;
enum : uint32_t { kFlagN = 0, kFlagZ = 1, kFlagC = 2, kFlagV = 3 };

// Code shared by the blocks and their shared exit (jit_emitter.cpp).
// The cycles summed in xmm8-xmm10 (see BlockEmitter) to the counters and
// the chain state; uses rax and rcx.
void EmitAddChainCycles(Xbyak::CodeGenerator &g);
// The flags as a nibble N Z C V in eax; uses ecx.
void EmitFlagsNibble(Xbyak::CodeGenerator &g);
// The flags to the CPSR; uses eax and ecx.
void EmitFlagsOut(Xbyak::CodeGenerator &g);
// The flags from N Z C V in the low four bits of eax (nothing above).
void EmitFlagsFromNibble(Xbyak::CodeGenerator &g);
// The flags from the CPSR; uses eax.
void EmitFlagsIn(Xbyak::CodeGenerator &g);

// The exit every block's exits go to (jit_chain.cpp), with the
// instructions run in edi, the outcome in esi, the exit site in edx and the
// block's tag in r8: the chain state and the outcome written, the host's
// registers restored.
class ExitEmitter : public Xbyak::CodeGenerator {
public:
    ExitEmitter(uint8_t *buffer, size_t size);
};

// Makes one block's host code. Its members are defined by kind of work, in
// the files named at their declarations; its state is the data members at
// the end, set by Emit and read by the templates.
class BlockEmitter : public Xbyak::CodeGenerator {
public:
    BlockEmitter(uint8_t *buffer, size_t size) : Xbyak::CodeGenerator(size, buffer) {}
    ~BlockEmitter() override;

    // rbx: the register file; r14: the chain state; [rsp + 8]: where the
    // outcome goes; [rsp]: where the VFP templates store the host's
    // floating-point status to test it. The chain state's budget and
    // previous block are kept in r12d and r13 while the code runs, and
    // written back at every exit (nothing called from host code reads
    // them). A chained block comes in
    // at body_offset with all of these set. The cycles of the blocks chained
    // past (and the internal cycles of shifted operands) are summed in xmm8
    // (N, S), xmm9 (I, C) and xmm10 (the pending sequential cycles in its
    // low half) and added to the counters and the chain state at every exit
    // and before every call (which may read the counters, and does not keep
    // xmm registers). bpl: a condition's outcome, made by a comparison and
    // tested by the conditional instructions after it while the flags stay
    // as it left them (FusedCondition); in code made for a run with an
    // interrupt timer, rbp's upper bits the cycle balance with the most of
    // the blocks chained past (kBalanceShift). Chain sites are numbered from
    // first_site.
    bool Emit(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank, bool thumb,
              const ArmJitBlockFacts &facts, uint32_t first_site, size_t offset,
              size_t exit_offset);

    const ArmJitEntries &Entries() const { return entries_; }
    size_t TailEntryOffset() const { return tail_entry_offset_; }
    size_t BodyOffset() const { return body_offset_; }
    const std::vector<ChainSite> &Sites() const { return sites_; }

private:
    struct PendingExit {
        Xbyak::Label *label;
        uint32_t ran;
        int32_t result;
    };

    // Where the shifter's carry stands after the operand is made.
    enum class Carry { Keep, Zero, One, InDl };

    // The single transfers whose inline case the host code does itself on
    // the memory fast path's terms.
    struct TransferForm {
        bool load;
        uint32_t size;
        bool sign_extends;
        uint32_t declined_by;  // mode bits that leave it to the inline case
    };

    Xbyak::Address Reg(uint32_t n) { return dword[rbx + 4 * (uint32_t)bank_[n]]; }
    Xbyak::Address Flag(uint32_t which) { return byte[r14 + kFlagsOffset + which]; }

    // The walk over the block and its state (jit_emitter.cpp).
    bool PlanIt(const ArmJitInstruction *insts, uint32_t count);
    static uint16_t ArmConditionMask(uint32_t cond);
    uint32_t FusedCondition(uint32_t count, uint32_t k) const;
    uint32_t ConditionOf(uint32_t k) const;
    bool KeepsFlags(uint32_t k) const;
    static bool LeavesFlagsAlone(const ArmDecodedInstruction *inst);
    bool EmitFusedCondition(uint32_t cond, bool logical, bool inverted_carry);
    void EmitConditionTest(uint16_t passes, Xbyak::Label &skip);
    static Xbyak::Reg32 HeldRegister(uint32_t slot);
    void ForgetHeld(void);
    void ForgetHeld(uint32_t n);
    uint32_t HeldBy(uint32_t n) const;
    uint32_t HoldIn(uint32_t n);
    bool ReadLaterInRun(uint32_t n) const;
    void ReadGuest(const Xbyak::Reg32 &to, uint32_t n);
    void WriteGuest(uint32_t n, const Xbyak::Reg32 &from);
    void SetItBits(uint32_t bits);
    void ClearChainCycles(void);
    void AddChainCycles(void);
    void EmitInlineCase(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                        Xbyak::Label *branched = nullptr);
    void JumpIfMode(uint32_t bits, Xbyak::Label &target);
    void EmitModelCheck(Xbyak::Label &slow);
    Xbyak::Label &LongLabel(void);
    void EmitSlowPath(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                      Xbyak::Label &slow);

    // Exits and chaining (jit_chain.cpp).
    void EmitBudgetCall(uint32_t ran);
    void Exit(uint32_t ran, int32_t result, uint32_t site);
    Xbyak::Label &ExitLabel(uint32_t ran, int32_t result);
    void EmitChainBookkeeping(bool branched);
    enum class NextMost { None, Linked, Computed };
    Xbyak::Label &EmitCycleTest(NextMost next, size_t *most_field, size_t site,
                                Xbyak::Label *retry, Xbyak::Label &leave);
    void EmitTimerCall(bool at_exit, uint32_t k, uint64_t counted_most);
    void EmitBalanceFromRax(void);
    void EmitOwnSums(const Xbyak::Reg64 &to);
    void EmitChainExit(uint32_t ran, bool branched, bool computed = false,
                       Xbyak::Label *checked = nullptr);
    Xbyak::Label &BranchExit(bool checked = false);

    // Data processing, multiplies and media (jit_dataproc.cpp).
    void BorrowIn(void);
    void CarryIn(void);
    void SetNZ(void);
    static bool Logical(uint32_t id);
    static bool WritesResult(uint32_t id);
    static bool HasFirstOperand(uint32_t id);
    static bool DataProcessing(uint32_t id);
    Carry EmitShift(uint32_t type, uint32_t amount, bool with_carry);
    Carry EmitShiftByRegister(uint32_t type, uint32_t rs, bool with_carry);
    static bool NativeForm(const ArmDecodedInstruction *inst, bool sets_flags);
    static bool PcFirst(const ArmDecodedInstruction *inst);
    bool FlagsDeadAfter(uint32_t count, uint32_t k) const;
    bool EmitNative(const ArmDecodedInstruction *inst);
    void EmitMultiplierCycles(uint32_t extra);
    void EmitMultiplyFlags(bool wide);
    bool EmitArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    void JumpIfLacking(const uint32_t &feature, Xbyak::Label &slow);
    void LoadHalf(const Xbyak::Reg32 &to, uint32_t n, bool top);
    bool EmitMedia(const ArmDecodedInstruction *inst, Xbyak::Label &slow);

    // Loads and stores (jit_memory.cpp).
    static bool TransferFormOf(const ArmDecodedInstruction *inst, TransferForm *f);
    static bool StackRangeMet(void);
    void EmitStackMark(Xbyak::Label &slow);
    void EmitBlockPage(uint32_t size, Xbyak::Label &slow);
    void EmitAccessEnd(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                       Xbyak::Label &slow, Xbyak::Label &accessed);
    bool EmitTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    const Xbyak::Reg32 &EmitTransferAddress(const ArmDecodedInstruction *inst, bool literal);
    void EmitReportedReadTo(Xbyak::Label &slow);
    void EmitOutsideStackSkip(const Xbyak::Reg32 &adr, Xbyak::Label &outside);
    void EmitMarkOutsideStackSkip(Xbyak::Label &outside);
    void EmitBelowReachedSkip(const Xbyak::Reg64 &adr, Xbyak::Label &skip);
    void EmitStackReached(Xbyak::Label &done);
    void EmitStackWritten(void);
    void EmitPageOf(uint32_t size, Xbyak::Label &slow, bool within = false);
    void EmitRangeTest(uint32_t bit, uint64_t low, uint64_t high, uint32_t size,
                       Xbyak::Label &clear, Xbyak::Label &slow);
    void EmitStoreChecks(uint32_t size, Xbyak::Label &slow);
    bool EmitBlockTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    bool EmitDoubleword(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    void EmitWordReadCheck(uint32_t offset);
    void EmitStackReadsAhead(uint32_t size, Xbyak::Label &slow);
    bool EmitPreload(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);

    // The VFP (jit_vfp.cpp).
    static uint32_t VfpSlot(uint32_t n, bool dbl, bool high);
    bool EmitVfpTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    void LoadVfp(const Xbyak::Reg64 &to, uint32_t n, bool dbl);
    void Magnitude(const Xbyak::Reg64 &bits, bool dbl);
    void JumpIfDenormal(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow);
    void JumpUnlessPlain(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow);
    void JumpUnlessFits(bool dbl, Xbyak::Label &slow);
    void JumpUnlessMagnitudeIn(bool dbl, bool zero_ok, uint64_t low, uint64_t high,
                               Xbyak::Label &slow);
    void ToXmm(const Xbyak::Xmm &x, const Xbyak::Reg64 &bits, bool dbl);
    void EmitHostFlagsCheck(Xbyak::Label &slow, bool rounds_by_mode);
    void JumpUnlessResultTaken(bool dbl, Xbyak::Label &slow);
    bool EmitVfpArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    Xbyak::Address Fpscr();
    Xbyak::Address VfpWord(uint32_t n, bool dbl, bool high = false);
    void JumpUnlessOrdinary(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow);
    bool EmitVfpMove(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    bool EmitVfpCompare(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    bool EmitVfpConversion(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);

    // Branches (jit_branch.cpp).
    void EmitPcWrite(bool interwork, bool keep_bit0 = false);
    bool EmitLoadPc(const ArmJitInstruction &in, uint32_t k, uint32_t count, Xbyak::Label &next);
    bool EmitBranch(const ArmJitInstruction &in, uint32_t k, uint32_t count, Xbyak::Label &next);
    bool EmitTableBranch(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);
    bool EmitExchange(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next);

    // The state while a block is made: the block (set by Emit), where the
    // walk stands, and what the templates leave for the walk and each
    // other.
    const uint8_t *bank_ = nullptr;
    bool thumb_ = false;
    bool timed_ = false;  // made for a run with an interrupt timer
    const ArmJitBlockFacts *facts_ = nullptr;
    // Where the IT state stands around each instruction.
    struct ItStep {
        bool active;      // in an IT block: the state moves on over it
        bool keep_flags;  // and it leaves the flags alone
        bool continues;   // and the IT block goes on after it
        uint32_t base;    // the IT block's condition for it
        uint32_t before;  // the state's bits before and after it
        uint32_t after;
    };
    std::vector<ItStep> it_;
    // Guest registers that host registers hold as well (HeldRegister),
    // within a run of data processing that EmitNative does: read from there
    // rather than from the register file, which every write still reaches,
    // so that the run may end anywhere with nothing to write back. Anything
    // else (another template, a conditional instruction, code that may be
    // entered at any instruction) forgets them.
    static constexpr uint32_t kHeld = 5;
    static constexpr uint32_t kNotHeld = 0xFF;
    struct Held {
        uint32_t reg = kNotHeld;
        uint32_t used = 0;  // when last used, by held_clock_
    };
    Held held_[kHeld];
    uint32_t held_clock_ = 0;
    bool holding_ = false;  // EmitNative may take and keep guest registers in held_
    uint32_t holding_at_ = 0;  // the instruction EmitNative makes
    uint32_t count_ = 0;       // the block's instructions
    bool no_flags_ = false;  // EmitNative leaves the flags alone
    // The condition of an instruction after the comparison being made
    // (the branch that ends the block, or the first conditional one) whose
    // outcome the comparison may leave in bpl (FusedCondition), and whether
    // it did.
    static constexpr uint32_t kNoFusion = 0xFF;
    uint32_t fuse_cond_ = kNoFusion;
    bool fused_ = false;
    uint32_t first_site_ = 0;
    size_t body_offset_ = 0;
    const ArmJitInstruction *insts_ = nullptr;
    // Where the block and the shared exit are in the cache.
    size_t offset_ = 0;
    size_t exit_offset_ = 0;
    std::vector<PendingExit> exits_;
    // Labels that outlive their template: code out of line jumps to them or
    // from them (an instruction's next and its slow paths).
    std::deque<Xbyak::Label> labels_;
    std::vector<std::function<void()>> cold_;
    bool flags_dead_ = false;  // EmitNative leaves the flags as they are
    Xbyak::Label *branch_exit_ = nullptr;
    Xbyak::Label branch_exit_checked_;
    std::vector<ChainSite> sites_;
    // The block's facts whole_cost[0..3], whole_s and most_cycles (laid
    // out as ArmJitSums' first words), then one internal cycle (1, 0) and a
    // pipeline refill (1, 1), as xmm8-xmm10 add them.
    Xbyak::Label whole_cycles_;
    ArmJitEntries entries_ = {};
    Xbyak::Label tail_sums_;
    size_t tail_entry_offset_ = 0;
};

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
