// Translated execution on x86-64 hosts, emitted through xbyak; other hosts
// get no back end and run every block through the block runner.
#include "arm/jit.h"

uint64_t ArmJitEpoch = 1;
ArmJitChainState ArmJitChain;

#if defined(__x86_64__) && defined(__linux__) && __has_include(<xbyak/xbyak.h>)
#define OSTRIX_JIT_X64 1
#endif

#ifdef OSTRIX_JIT_X64

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include <xbyak/xbyak.h>

#include "arm/arm_config.h"
#include "arm/arm_inbank.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "arm/arm_vfp.h"
#include "disasm/arm_ids.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

namespace {

// ---------------------------------------------------------------------------
// The code cache: one shared-memory object mapped twice, written through one
// view and run through the other.

constexpr size_t kCacheSize = 8u << 20;
// Room a block must find before it is emitted: the longest block (30
// instructions) at the longest template (a VFP multiply-accumulate, about
// 600 bytes with its call of the inline case) and its exits stays well
// inside it. A block that does not fit is left to the runner.
constexpr size_t kBlockRoom = 32u << 10;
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
// leaves (see kInline in arm_step.cpp). They write the register file, the
// cycle counters, the bytes of pages the fast table holds, StackReadPending,
// sim_rom_violation, ArmPcWritten and ArmUndefinedRaised (cleared), the
// FPSCR's condition flags and cumulative exception bits (VFP arithmetic,
// compares and conversions: never its length, rounding mode or
// flush-to-zero bit, and they only ever set the exception bits, which
// leaves kVfpNoInexact set where it may no longer need to be), and, only
// while a trace capture runs, the trace budget (whose event may write and
// hand over the trace ring).
// Every value below, and those the blocks are made for (CodeCache), is
// written only outside host code: the core's features and FPU by its
// configuration, the debug flags by options and commands, the trace buffer,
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
    // jump there and the tag of that block.
    uint32_t tail_count_field;
    uint32_t tail_jump_field;
    const void *tail_linked_to;
};
constexpr uint32_t kRelinks = 4;
constexpr int32_t kUnlinked = 0x7FFFFFFF;

// The computed-target cache: where an exit to a computed target (a return,
// a call through a register, a jump table) whose own link does not match
// finds the block at its target, in sets of two by address (the one made
// last first), so that two targets of one set that are used in turn (two
// cases of a jump table) both keep their entry. An entry holds
// while its stamp is the chain state's (ArmJitPrepare moves that on when
// the decode cache or the breakpoint filter changes, ArmJitFlush when the
// code goes) and the bank is the exit's; a block remade drops its entry.
struct TargetEntry {
    uint64_t key;          // the address | 1 << 32 in Thumb state
    uint64_t stamp;        // 0: empty
    const uint8_t *bank;   // the bank of slots the code was made for
    const uint8_t *body;   // where a chained block enters its code
    int32_t count;         // its instructions, as the budget test needs
    const void *tag;       // the block
};
static_assert(sizeof(TargetEntry) == 48, "sets are indexed by a multiply by 3 and a shift");
constexpr uint32_t kTargetBits = 11;  // of the set
TargetEntry target_cache[2u << kTargetBits];
// The entry of each block that has one (it may since have been taken by
// another block).
std::unordered_map<const void *, uint32_t> target_of;
// The values the entries of the present stamp were made under.
uint64_t targets_generation = 0;
uint64_t targets_breakpoints = 0;

// The set of a target: the address's upper bits by a multiplicative
// hash, so that ARM code (a word apart) and Thumb code spread alike. The
// host code makes the same; the set's entries are 2 * set and the next.
constexpr uint32_t kTargetHash = 0x9E3779B1u;
inline uint32_t TargetSet(uint32_t address)
{
    return (address * kTargetHash) >> (32 - kTargetBits);
}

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
    // Chain sites by number less one, and the sites linked into each block.
    std::vector<ChainSite> sites;
    std::unordered_map<const void *, std::vector<uint32_t>> links_to;
    // What every block in the cache was made for, so that a chained block
    // finds what the entry tested: the fast table (its page size and
    // place), the program's stack range and the ROM's bounds. A block made
    // for others flushes the cache first (ArmJitTranslate); an entry under
    // others runs every access through the inline cases.
    uint32_t page_shift = 0;
    uint8_t *const *page_table = nullptr;
    uint64_t stack_low = 0;
    uint64_t stack_high = 0;
    uint64_t rom_low = 0;
    uint64_t rom_high = 0;
};
CodeCache cache;

// Whether the memory templates serve pages of 1 << shift bytes.
bool PageShiftServed(uint32_t shift)
{
    return shift >= kMinPageShift && shift <= 31;
}

// Whether the blocks in the cache were made for the values of now.
bool MadeForNow(void)
{
    return page_fast_table.shift == cache.page_shift && page_fast_table.data == cache.page_table &&
           sim_state.stack_low == cache.stack_low &&
           sim_state.stack_high == cache.stack_high && sim_rom_low == cache.rom_low &&
           sim_rom_high == cache.rom_high;
}

// The bits of the run's mode that an instruction the full step runs may
// change: the fast-memory mode's (SETEND changes the byte order) and the
// VFP unit's settings (by a system-register transfer).
uint32_t StepMode(void)
{
    uint32_t mode = ArmFastMemory & (ARM_FAST_MEMORY_STACK_CHECK | ARM_FAST_MEMORY_ROM_CHECK);
    if (!(ArmFastMemory & ARM_FAST_MEMORY_ON) || (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN))
        mode |= kSlowMemory;
    if ((ArmRegisterFile[ARM_REG_FPEXC] & ARM_FPEXC_EN) == 0)
        mode |= kVfpDisabled;
    const uint32_t fpscr = ArmRegisterFile[ARM_REG_FPSCR];
    if (fpscr & ((7u << ARM_FPSCR_LEN_SHIFT) | (3u << ARM_FPSCR_RMODE_SHIFT)))
        mode |= kVfpNotPlain;
    if (fpscr & ARM_FPSCR_FZ)
        mode |= kVfpFlushToZero;
    if (!(fpscr & ARM_FPSCR_IXC))
        mode |= kVfpNoInexact;
    return mode;
}

// The other bits of the run's mode, which only the configuration, options,
// commands and loaders change (and a flush of the code cache, which makes
// the blocks for the values of now).
uint32_t RunConfiguration(void)
{
    uint32_t mode = 0;
    if (DebuggerAccessDepth != 0 || !MadeForNow() || !PageShiftServed(cache.page_shift))
        mode |= kSlowMemory;
    const uint8_t *flags = sim_state.debugflags;
    const auto unless = [&mode](bool on, uint32_t bit) {
        if (!on)
            mode |= bit;
    };
    unless(sim_loader.tracebuf_start == 0, kTraceBuffer);
    unless(ArmFeatHalfword != 0, kNoHalfword);
    unless(ArmFeatSignedLoads != 0, kNoSignedLoads);
    unless(!flags[125] && !flags[132] && !flags[133], kBlockFlags);
    unless(ArmFeatArmV7 != 0, kNoArmV7);
    unless(ArmFpuType >= ARM_FPU_VFP, kNoVfp);
    unless(ArmVfpHostArithmetic, kNoHostVfp);
    unless(!flags[DF_instrumented_insts], kInstrumented);
    unless(!flags[124], kCheckedCalls);
    unless(ArmFeatPcPlus8 != 0, kNoPcPlus8);
    unless(ArmFeatLongMultiply != 0, kNoLongMultiply);
    unless(ArmFeatThumb2 != 0, kNoThumb2);
    return mode;
}

// RunConfiguration's as last made.
uint32_t run_configuration = 0;

bool CacheReady(void)
{
    if (cache.tried)
        return cache.run_view != nullptr;
    cache.tried = true;
    const int fd = memfd_create("ostrix-code", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void *write_view = MAP_FAILED;
    void *run_view = MAP_FAILED;
    if (ftruncate(fd, (off_t)kCacheSize) == 0) {
        write_view = mmap(nullptr, kCacheSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        run_view = mmap(nullptr, kCacheSize, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (write_view == MAP_FAILED || run_view == MAP_FAILED) {
        if (write_view != MAP_FAILED)
            munmap(write_view, kCacheSize);
        if (run_view != MAP_FAILED)
            munmap(run_view, kCacheSize);
        return false;
    }
    cache.write_view = static_cast<uint8_t *>(write_view);
    cache.run_view = static_cast<const uint8_t *>(run_view);
    return true;
}

// ---------------------------------------------------------------------------
// The templates.

using namespace Xbyak::util;

constexpr uint32_t kCpsr = 4 * ARM_REG_CPSR;

// The cycles summed in xmm8-xmm10 (see BlockEmitter) to the counters and
// the chain state; uses rax and rcx.
void EmitAddChainCycles(Xbyak::CodeGenerator &g)
{
    g.mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[0]));
    g.movq(rcx, xmm8);
    g.add(g.qword[rax], rcx);
    g.pshufd(xmm8, xmm8, 0xEE);
    g.movq(rcx, xmm8);
    g.add(g.qword[rax + 8], rcx);
    g.movq(rcx, xmm9);
    g.add(g.qword[rax + 16], rcx);
    g.pshufd(xmm9, xmm9, 0xEE);
    g.movq(rcx, xmm9);
    g.add(g.qword[rax + 24], rcx);
    g.movq(rcx, xmm10);
    g.add(g.qword[r14 + offsetof(ArmJitChainState, pending_s)], rcx);
}

// Host code keeps N, Z, C and V in the chain state's `flags`, a byte
// each, which the host's SETcc writes directly; the CPSR has them at every
// exit and call. They are read a byte at a time: a wider read of bytes just
// written one by one waits for the writes to reach the cache. A nibble
// N Z C V times 0x08040201 has them, with no carry, at bits 3 (N), 11, 19
// and 27 (V).
constexpr uint32_t kFlagsOffset = offsetof(ArmJitChainState, flags);
constexpr uint32_t kFlagsSpread = 0x08040201;
enum : uint32_t { kFlagN = 0, kFlagZ = 1, kFlagC = 2, kFlagV = 3 };

// The flags as a nibble N Z C V in eax; uses ecx.
void EmitFlagsNibble(Xbyak::CodeGenerator &g)
{
    g.movzx(eax, g.byte[r14 + kFlagsOffset + kFlagN]);
    for (uint32_t which : {kFlagZ, kFlagC, kFlagV}) {
        g.movzx(ecx, g.byte[r14 + kFlagsOffset + which]);
        g.lea(eax, g.ptr[rcx + rax * 2]);
    }
}

// The flags to the CPSR; uses eax and ecx.
void EmitFlagsOut(Xbyak::CodeGenerator &g)
{
    EmitFlagsNibble(g);
    g.shl(eax, 28);
    g.mov(ecx, g.dword[rbx + 4 * ARM_REG_CPSR]);
    g.and_(ecx, 0x0FFFFFFF);
    g.or_(ecx, eax);
    g.mov(g.dword[rbx + 4 * ARM_REG_CPSR], ecx);
}

// The flags from N Z C V in the low four bits of eax (nothing above).
void EmitFlagsFromNibble(Xbyak::CodeGenerator &g)
{
    g.imul(eax, eax, kFlagsSpread);
    g.and_(eax, 0x08080808);
    g.shr(eax, 3);
    g.mov(g.dword[r14 + kFlagsOffset], eax);
}

// The flags from the CPSR; uses eax.
void EmitFlagsIn(Xbyak::CodeGenerator &g)
{
    g.mov(eax, g.dword[rbx + 4 * ARM_REG_CPSR]);
    g.shr(eax, 28);
    EmitFlagsFromNibble(g);
}

// The exit every block's exits go to, with the instructions run in edi,
// the outcome in esi, the exit site in edx and the block's tag in r8: the
// chain state and the outcome written, the host's registers restored.
class ExitEmitter : public Xbyak::CodeGenerator {
public:
    ExitEmitter(uint8_t *buffer, size_t size) : Xbyak::CodeGenerator(size, buffer)
    {
        EmitAddChainCycles(*this);
        EmitFlagsOut(*this);
        mov(rax, qword[rsp + 8]);
        mov(dword[rax], esi);
        mov(dword[r14 + offsetof(ArmJitChainState, exit_site)], edx);
        mov(dword[r14 + offsetof(ArmJitChainState, remaining)], r12d);
        mov(qword[r14 + offsetof(ArmJitChainState, prev)], r13);
        mov(qword[r14 + offsetof(ArmJitChainState, block)], r8);
        mov(eax, edi);
        add(rsp, 24);
        pop(r15);
        pop(r14);
        pop(r13);
        pop(r12);
        pop(rbp);
        pop(rbx);
        ret();
    }
};

class BlockEmitter : public Xbyak::CodeGenerator {
public:
    BlockEmitter(uint8_t *buffer, size_t size) : Xbyak::CodeGenerator(size, buffer) {}

    // rbx: the register file; r14: the chain state; [rsp + 8]: where the
    // outcome goes; [rsp]: where the VFP templates store the host's
    // floating-point status to test it. The chain state's budget and
    // previous block are kept in r12d and r13 while the code runs, and
    // written back at every exit (nothing called from host code reads
    // them). A chained block comes in
    // at body_offset with all of these set. The cycles of the blocks chained
    // past (and the internal cycles of shifted operands) are summed in xmm8
    // (N, S), xmm9 (I, C) and xmm10 (the pending sequential cycles) and
    // added to the counters and the chain state at every exit and before
    // every call (which may read the counters, and does not keep xmm
    // registers). bpl: a condition's outcome, made by a comparison and
    // tested by the conditional instructions after it while the flags stay
    // as it left them (FusedCondition). Chain sites are numbered from
    // first_site.
    bool Emit(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank, bool thumb,
              const ArmJitBlockFacts &facts, uint32_t first_site, size_t offset,
              size_t exit_offset)
    {
        if (!PlanIt(insts, count))
            return false;
        insts_ = insts;
        count_ = count;
        offset_ = offset;
        exit_offset_ = exit_offset;
        bank_ = bank;
        thumb_ = thumb;
        facts_ = &facts;
        first_site_ = first_site;
        push(rbx);
        push(rbp);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        sub(rsp, 24);
        mov(rbx, reinterpret_cast<size_t>(ArmRegisterFile));
        mov(qword[rsp + 8], rsi);
        mov(r14, reinterpret_cast<size_t>(&ArmJitChain));
        mov(r12d, dword[r14 + offsetof(ArmJitChainState, remaining)]);
        mov(r13, qword[r14 + offsetof(ArmJitChainState, prev)]);
        // r15d: the run's mode, for the whole run; chained blocks come in
        // past this.
        mov(r15d, dword[r14 + offsetof(ArmJitChainState, mode)]);
        EmitFlagsIn(*this);
        ClearChainCycles();
        if (facts.stops_at_budget) {
            // In where the step loop says, with the sums from there kept
            // for the end of the block.
            mov(rax, qword[r14 + offsetof(ArmJitChainState, entry_sums)]);
            mov(qword[rsp + 16], rax);
            jmp(qword[r14 + offsetof(ArmJitChainState, entry)]);
            // In from a block before whose budget ends inside this one: at
            // the first instruction, with the sums from there.
            tail_entry_offset_ = getSize();
            lea(rax, ptr[rip + tail_sums_]);
            mov(qword[rsp + 16], rax);
        }
        body_offset_ = getSize();
        // The condition whose outcome bpl holds, made by a comparison
        // before and good while the flags stay as it left them.
        uint32_t bpl_cond = kNoFusion;
        for (uint32_t k = 0; k < count; k++) {
            ArmDecodedInstruction *inst = insts[k].inst;
            const ItStep &it = it_[k];
            if (facts.stops_at_budget) {
                // Outside any IT block. Where a comparison before decides
                // what follows, its outcome is taken again from the flags
                // on the way in.
                if (k < 32 && !it.active && bpl_cond == kNoFusion) {
                    entries_.at[k] = (uint16_t)getSize();
                } else if (k < 32 && !it.active) {
                    Xbyak::Label &here = LongLabel();
                    L(here);
                    const uint32_t mask = ArmConditionMask(bpl_cond);
                    cold_.push_back([this, k, mask, &here] {
                        entries_.at[k] = (uint16_t)getSize();
                        mov(eax, dword[rbx + kCpsr]);
                        shr(eax, 28);
                        mov(ecx, mask);
                        bt(ecx, eax);
                        setc(bpl);
                        jmp(here, T_NEAR);
                    });
                }
                if (k > 0) {
                    // The budget ends here, unless the step loop gives the
                    // next batch's at once: on with it, in this code.
                    Xbyak::Label &spent = LongLabel();
                    Xbyak::Label &on = LongLabel();
                    cmp(r12d, k);
                    je(spent, T_NEAR);
                    L(on);
                    cold_.push_back([this, k, &spent, &on] {
                        L(spent);
                        EmitBudgetCall(0);
                        jz(ExitLabel(k, ARM_JIT_DONE), T_NEAR);
                        add(r12d, ecx);
                        jmp(on, T_NEAR);
                    });
                }
            }
            Xbyak::Label &next = LongLabel();
            Xbyak::Label skip;
            // Only the last instruction may branch, from its own address
            // (B and BL store it only where their inline case runs).
            if (k + 1 == count && inst->id != ARM_ID_B && inst->id != ARM_ID_BL)
                mov(dword[rbx + 4 * ARM_REG_PC], inst->address);
            // In an IT block the state moves on over every instruction,
            // executed or not, before it runs.
            if (it.active)
                SetItBits(it.after);
            if (it.active && it.continues && inst->id == ARM_ID_B) {
                // A branch inside an IT block but for its last instruction
                // is the full step's, whatever its condition.
                bpl_cond = kNoFusion;
                ForgetHeld();
                jmp(ExitLabel(k, ARM_JIT_NONE), T_NEAR);
                L(skip);
                L(next);
                continue;
            }
            uint16_t passes = inst->cond == 14 ? 0xFFFF : ArmConditionMask(inst->cond);
            if (it.active)
                passes &= ArmConditionMask(it.base);
            // An instruction that does not execute changes nothing but the
            // PC and the cycles, which the runner's caller counts.
            if (passes == 0) {
                L(skip);
                L(next);
                continue;
            }
            // An instruction after the comparison that decides it tests the
            // host's flags, kept in bpl by that comparison (conditions come
            // in pairs, each the other's opposite).
            const uint32_t cond = ConditionOf(k);
            if (passes != 0xFFFF && bpl_cond != kNoFusion && cond != kNoFusion &&
                (cond | 1) == (bpl_cond | 1)) {
                test(bpl, bpl);
                if (cond == bpl_cond)
                    jz(skip, T_NEAR);
                else
                    jnz(skip, T_NEAR);
            } else if (passes != 0xFFFF) {
                EmitConditionTest(passes, skip);
            }
            // A 16-bit instruction in an IT block leaves the flags as they
            // were (but for the comparisons).
            no_flags_ = it.active && it.keep_flags;
            fuse_cond_ = FusedCondition(count, k);
            flags_dead_ = inst->setscc != 0 && FlagsDeadAfter(count, k);
            // ORN is Thumb-2's: on a core without, the full step's.
            if (inst->id == ARM_ID_ORN)
                JumpIfMode(kNoThumb2, ExitLabel(k, ARM_JIT_NONE));
            // A conditional instruction's host registers would hold on one
            // way past it and not on the other.
            holding_ = !facts.stops_at_budget && passes == 0xFFFF;
            holding_at_ = k;
            if (!EmitNative(inst)) {
                ForgetHeld();
                if (inst->id == ARM_ID_IT) {
                    JumpIfMode(kNoThumb2, ExitLabel(k, ARM_JIT_NONE));
                    SetItBits(it.after);
                } else if (!EmitArithmetic(insts[k], k, next) &&
                           !EmitTransfer(insts[k], k, next) &&
                           !EmitBlockTransfer(insts[k], k, next) &&
                           !EmitDoubleword(insts[k], k, next) &&
                           !EmitVfpTransfer(insts[k], k, next) &&
                           !EmitVfpMove(insts[k], k, next) && !EmitVfpCompare(insts[k], k, next) &&
                           !EmitVfpConversion(insts[k], k, next) &&
                           !EmitVfpArithmetic(insts[k], k, next) &&
                           !EmitLoadPc(insts[k], k, count, next) &&
                           !EmitBranch(insts[k], k, count, next) &&
                           !EmitExchange(insts[k], k, next) && !EmitPreload(insts[k], k, next)) {
                    EmitInlineCase(insts[k], k, next);
                }
            }
            no_flags_ = false;
            flags_dead_ = false;
            const uint32_t fused_now = fused_ ? fuse_cond_ : kNoFusion;
            fused_ = false;
            fuse_cond_ = kNoFusion;
            L(next);
            L(skip);
            if (fused_now != kNoFusion)
                bpl_cond = fused_now;
            else if (!KeepsFlags(k))
                bpl_cond = kNoFusion;
        }
        // Run whole: on to the end of the block, or to where a branch with a
        // target known here went. The step loop starts no block inside an
        // IT block, so neither does a chained one.
        const bool chains = (it_[count - 1].after & ARM_CPSR_IT_ACTIVE) == 0;
        if (chains)
            EmitChainExit(count, false);
        else
            Exit(count, ARM_JIT_DONE, 0);
        if (branch_exit_) {
            L(*branch_exit_);
            if (chains) {
                EmitChainExit(count, true, false, &branch_exit_checked_);
            } else {
                L(branch_exit_checked_);
                Exit(count, ARM_JIT_BRANCHED, 0);
            }
        }
        // The code the templates put out of line, where their fast paths
        // decline.
        for (size_t c = 0; c < cold_.size(); c++)
            cold_[c]();
        for (const PendingExit &e : exits_) {
            L(*e.label);
            // The full step moves the IT state on over the instruction it
            // takes: back to where it stood before it.
            if (e.result == ARM_JIT_NONE && it_[e.ran].active)
                SetItBits(it_[e.ran].before);
            // The last instruction's branch to a target it computes.
            if (e.result == ARM_JIT_BRANCHED && e.ran == count && chains)
                EmitChainExit(count, true, true);
            else
                Exit(e.ran, e.result, 0);
        }
        // The chain exits' sums, added as they are, and one internal cycle.
        align(16);
        L(whole_cycles_);
        for (uint32_t k = 0; k < 4; k++)
            dq(facts.whole_cost[k]);
        dq(facts.whole_s);
        dq(0);
        dq(1);  // one internal cycle
        dq(0);
        dq(1);  // a pipeline refill: one N and one S cycle
        dq(1);
        if (facts.stops_at_budget) {
            static_assert(sizeof(ArmJitSums) == 64, "sums as the chain bookkeeping reads them");
            align(16);
            L(tail_sums_);
            entries_.sums = (uint32_t)getSize();
            for (uint32_t k = 0; k < count; k++)
                db(reinterpret_cast<const uint8_t *>(&facts.from[k]), sizeof(ArmJitSums));
        }
        return true;
    }

    const ArmJitEntries &Entries() const { return entries_; }
    size_t TailEntryOffset() const { return tail_entry_offset_; }

    // The IT state over the block's instructions, known when it is made
    // since a block starts outside any IT block: false for a block this
    // translator leaves to the runner (an IT inside an IT block, a branch
    // other than B inside one but for its last instruction, an IT with a
    // condition of its own).
    bool PlanIt(const ArmJitInstruction *insts, uint32_t count)
    {
        it_.assign(count, ItStep{});
        uint32_t state = 0;
        for (uint32_t k = 0; k < count; k++) {
            const ArmDecodedInstruction *inst = insts[k].inst;
            const uint32_t id = inst->id;
            ItStep &step = it_[k];
            step.before = state;
            if (state & ARM_CPSR_IT_ACTIVE) {
                // As the step's advance of the IT state.
                if (id == ARM_ID_IT)
                    return false;
                step.active = true;
                step.base = (state >> 12) & 0xF;
                step.keep_flags = ArmItKeepsFlags(inst);
                uint32_t continues = 0;
                state = ArmItStateMovedOn(state, &continues);
                step.continues = continues != 0;
                if (step.continues && (id == ARM_ID_BL || id == ARM_ID_BX ||
                                       (id == ARM_ID_LDM && ((uint32_t)inst->op2 & 0x8000) != 0) ||
                                       id == ARM_ID_BLX_REG || id == ARM_ID_BLX_IMM ||
                                       id == ARM_ID_CBZ ||
                                       id == ARM_ID_TBB || id == ARM_ID_TBH ||
                                       (id == ARM_ID_LDR && (uint32_t)inst->op1 == ARM_REG_PC) ||
                                       ArmDataProcessingWritesPc(inst)))
                    return false;
            } else if (id == ARM_ID_IT) {
                if (inst->cond != 14)
                    return false;
                state = ArmItStateBits((uint32_t)inst->op1, (uint32_t)inst->op2);
            }
            step.after = state;
        }
        return true;
    }

    size_t BodyOffset() const { return body_offset_; }
    const std::vector<ChainSite> &Sites() const { return sites_; }

    ~BlockEmitter() override
    {
        for (PendingExit &e : exits_)
            delete e.label;
        delete branch_exit_;
    }

private:
    struct PendingExit {
        Xbyak::Label *label;
        uint32_t ran;
        int32_t result;
    };

    static uint16_t ArmConditionMask(uint32_t cond)
    {
        uint16_t mask = 0;
        for (uint32_t flags = 0; flags < 16; flags++)
            if (ArmConditionHolds(cond, flags << 28))
                mask = (uint16_t)(mask | (1u << flags));
        return mask;
    }

    // For instruction k, which runs whatever the flags and outside any IT
    // block: the condition of the block's last instruction, a conditional B
    // outside any IT block, when every instruction between the two leaves
    // the flags alone; else that of the first conditional instruction after
    // k, outside any IT block, when every one between runs whatever the
    // flags and leaves them alone; else kNoFusion. EmitNative may then
    // leave the condition's outcome in bpl, which neither those
    // instructions' host code nor a call changes.
    uint32_t FusedCondition(uint32_t count, uint32_t k) const
    {
        if (k + 2 > count || it_[k].active || insts_[k].inst->cond != 14)
            return kNoFusion;
        // The branch that ends the block when nothing between changes the
        // flags, else the first conditional instruction after it.
        const ArmDecodedInstruction *branch = insts_[count - 1].inst;
        bool to_branch = branch->id == ARM_ID_B && branch->cond < 14 && !it_[count - 1].active;
        for (uint32_t j = k + 1; to_branch && j + 1 < count; j++)
            to_branch = KeepsFlags(j);
        if (to_branch)
            return branch->cond;
        for (uint32_t j = k + 1; j < count; j++) {
            const ArmDecodedInstruction *after = insts_[j].inst;
            if (after->id == ARM_ID_IT)
                continue;
            if (after->cond < 14 || it_[j].active)
                return after->cond == 14 || !it_[j].active ? ConditionOf(j) : kNoFusion;
            if (after->cond != 14 || !LeavesFlagsAlone(after))
                return kNoFusion;
        }
        return kNoFusion;
    }

    // The condition instruction k runs under, an IT block's included;
    // kNoFusion for one that runs whatever the flags or under two.
    uint32_t ConditionOf(uint32_t k) const
    {
        const uint32_t cond = insts_[k].inst->cond;
        const ItStep &it = it_[k];
        if (!it.active)
            return cond < 14 ? cond : kNoFusion;
        if (cond != 14 && cond != it.base)
            return kNoFusion;
        return it.base < 14 ? it.base : kNoFusion;
    }

    // Whether N, Z, C and V are as they were after instruction k, however
    // it ran: an IT instruction, one that leaves the flags alone, and a
    // 16-bit one in an IT block (whose flags go back as they were).
    bool KeepsFlags(uint32_t k) const
    {
        const ArmDecodedInstruction *inst = insts_[k].inst;
        return inst->id == ARM_ID_IT || (it_[k].active && it_[k].keep_flags) ||
               LeavesFlagsAlone(inst);
    }

    // Data processing without S and single loads and stores, none of them
    // writing the PC, and multiplies without S, extends, bit fields,
    // saturation, byte reversal and the like (which may set Q or GE, never
    // N, Z, C or V): neither they nor their inline cases change the flags.
    static bool LeavesFlagsAlone(const ArmDecodedInstruction *inst)
    {
        TransferForm f;
        const bool pc_untouched = (uint32_t)inst->op1 < ARM_REG_PC;
        if (DataProcessing(inst->id))
            return inst->setscc == 0 && (!WritesResult(inst->id) || pc_untouched);
        switch (inst->id) {
        case ARM_ID_MUL: case ARM_ID_MLA: case ARM_ID_MLS: case ARM_ID_UMULL:
        case ARM_ID_UMLAL: case ARM_ID_SMULL: case ARM_ID_SMLAL: case ARM_ID_UMAAL:
        case ARM_ID_SMLABB: case ARM_ID_SMLABT: case ARM_ID_SMLATB: case ARM_ID_SMLATT:
        case ARM_ID_SMULBB: case ARM_ID_SMULBT: case ARM_ID_SMULTB: case ARM_ID_SMULTT:
        case ARM_ID_SMLAWB: case ARM_ID_SMLAWT: case ARM_ID_SMULWB: case ARM_ID_SMULWT:
        case ARM_ID_SMLALBB: case ARM_ID_SMLALBT: case ARM_ID_SMLALTB: case ARM_ID_SMLALTT:
        case ARM_ID_SMMUL: case ARM_ID_SMMLA: case ARM_ID_SMMLS:
        case ARM_ID_UXTB: case ARM_ID_UXTH: case ARM_ID_SXTB: case ARM_ID_SXTH:
        case ARM_ID_UXTAB: case ARM_ID_UXTAH: case ARM_ID_SXTAB: case ARM_ID_SXTAH:
        case ARM_ID_UEXT8: case ARM_ID_UEXT16: case ARM_ID_SEXT8: case ARM_ID_SEXT16:
        case ARM_ID_UBFX: case ARM_ID_SBFX: case ARM_ID_BFI: case ARM_ID_BFC:
        case ARM_ID_CLZ: case ARM_ID_REV: case ARM_ID_REV16: case ARM_ID_REVSH: case ARM_ID_RBIT:
        case ARM_ID_MOVT: case ARM_ID_SDIV: case ARM_ID_UDIV: case ARM_ID_SSAT: case ARM_ID_USAT:
        case ARM_ID_QADD: case ARM_ID_QSUB: case ARM_ID_QDADD: case ARM_ID_QDSUB:
        case ARM_ID_PKHBT: case ARM_ID_PKHTB: case ARM_ID_SEL: case ARM_ID_UADD8: case ARM_ID_USUB8:
            return inst->setscc == 0 && pc_untouched && (uint32_t)inst->op2 < ARM_REG_PC;
        default:
            return TransferFormOf(inst, &f) && pc_untouched;
        }
    }

    // bpl = whether `cond` holds on the host's flags straight after an
    // operation: N, Z and V are the sign, zero and overflow flags; C is the
    // host's carry, or its opposite after a subtraction. After a logical
    // operation only N and Z are there. False, having emitted nothing,
    // where no single host condition is the architecture's.
    bool EmitFusedCondition(uint32_t cond, bool logical, bool inverted_carry)
    {
        if (logical && cond != 0 && cond != 1 && cond != 4 && cond != 5)
            return false;
        switch (cond) {
        case 0: sete(bpl); break;
        case 1: setne(bpl); break;
        case 2: inverted_carry ? setnc(bpl) : setc(bpl); break;
        case 3: inverted_carry ? setc(bpl) : setnc(bpl); break;
        case 4: sets(bpl); break;
        case 5: setns(bpl); break;
        case 6: seto(bpl); break;
        case 7: setno(bpl); break;
        case 8:
            if (!inverted_carry)
                return false;
            seta(bpl);
            break;
        case 9:
            if (!inverted_carry)
                return false;
            setbe(bpl);
            break;
        case 10: setge(bpl); break;
        case 11: setl(bpl); break;
        case 12: setg(bpl); break;
        case 13: setle(bpl); break;
        default: return false;
        }
        return true;
    }

    Xbyak::Address Flag(uint32_t which) { return byte[r14 + kFlagsOffset + which]; }

    // The C flag to the host's carry (CarryIn) or its opposite (BorrowIn:
    // 0 - 1 borrows).
    void BorrowIn(void) { cmp(Flag(kFlagC), 1); }
    void CarryIn(void)
    {
        BorrowIn();
        cmc();
    }

    // N and Z from the host's sign and zero flags.
    void SetNZ(void)
    {
        sets(Flag(kFlagN));
        setz(Flag(kFlagZ));
    }

    // To skip unless NZCV is one of those set in `passes` (a mask over the
    // 16 values of the flags): a condition on one flag tests its byte, the
    // others compare two (HI: C above Z; GE: N equal to V; GT: neither Z
    // nor N unlike V).
    void EmitConditionTest(uint16_t passes, Xbyak::Label &skip)
    {
        static const uint32_t kByteOfBit[4] = {kFlagV, kFlagC, kFlagZ, kFlagN};
        for (uint32_t bit = 0; bit < 4; bit++) {
            uint16_t with_flag = 0;
            for (uint32_t flags = 0; flags < 16; flags++)
                if (flags & (1u << bit))
                    with_flag = (uint16_t)(with_flag | (1u << flags));
            if (passes == with_flag || passes == (uint16_t)~with_flag) {
                cmp(Flag(kByteOfBit[bit]), 0);
                if (passes == with_flag)
                    je(skip, T_NEAR);
                else
                    jne(skip, T_NEAR);
                return;
            }
        }
        for (uint32_t cond = 8; cond < 14; cond++) {
            if (passes != ArmConditionMask(cond))
                continue;
            switch (cond) {
            case 8: case 9:  // HI, LS
                movzx(eax, Flag(kFlagC));
                cmp(al, Flag(kFlagZ));
                cond == 8 ? jbe(skip, T_NEAR) : ja(skip, T_NEAR);
                return;
            case 10: case 11:  // GE, LT
                movzx(eax, Flag(kFlagN));
                cmp(al, Flag(kFlagV));
                cond == 10 ? jne(skip, T_NEAR) : je(skip, T_NEAR);
                return;
            default:  // GT, LE
                movzx(eax, Flag(kFlagN));
                xor_(al, Flag(kFlagV));
                or_(al, Flag(kFlagZ));
                cond == 12 ? jnz(skip, T_NEAR) : jz(skip, T_NEAR);
                return;
            }
        }
        EmitFlagsNibble(*this);
        mov(ecx, passes);
        bt(ecx, eax);
        jnc(skip, T_NEAR);
    }

    Xbyak::Address Reg(uint32_t n) { return dword[rbx + 4 * (uint32_t)bank_[n]]; }

    // The host registers that may hold guest registers: EmitNative uses
    // none of them.
    static Xbyak::Reg32 HeldRegister(uint32_t slot)
    {
        static const int kRegisters[kHeld] = {Xbyak::Operand::R9D, Xbyak::Operand::R10D,
                                              Xbyak::Operand::R11D, Xbyak::Operand::ESI,
                                              Xbyak::Operand::EDI};
        return Xbyak::Reg32(kRegisters[slot]);
    }

    void ForgetHeld(void)
    {
        for (Held &h : held_)
            h.reg = kNotHeld;
    }

    void ForgetHeld(uint32_t n)
    {
        for (Held &h : held_)
            if (h.reg == n)
                h.reg = kNotHeld;
    }

    // The slot of the host register that holds guest register n, or kHeld.
    uint32_t HeldBy(uint32_t n) const
    {
        uint32_t slot = 0;
        while (slot < kHeld && held_[slot].reg != n)
            slot++;
        return slot;
    }

    // A slot for guest register n, which no slot holds: a free one, else
    // the one used longest ago.
    uint32_t HoldIn(uint32_t n)
    {
        uint32_t pick = 0;
        for (uint32_t slot = 0; slot < kHeld && held_[pick].reg != kNotHeld; slot++)
            if (held_[slot].reg == kNotHeld || held_[slot].used < held_[pick].used)
                pick = slot;
        held_[pick].reg = n;
        return pick;
    }

    // Whether an instruction after the one being made (holding_at_) reads
    // guest register n in the same run of data processing, before anything
    // writes it: only then is it worth holding.
    bool ReadLaterInRun(uint32_t n) const
    {
        for (uint32_t j = holding_at_ + 1; j < count_; j++) {
            const ArmDecodedInstruction *inst = insts_[j].inst;
            if (inst->cond != 14 || it_[j].active || !NativeForm(inst, inst->setscc != 0))
                return false;
            if ((HasFirstOperand(inst->id) && !PcFirst(inst) && (uint32_t)inst->op2 == n) ||
                (inst->regForm && (uint32_t)inst->op3 == n))
                return true;
            if (WritesResult(inst->id) && (uint32_t)inst->op1 == n)
                return false;
        }
        return false;
    }

    // Guest register n into `to`: from the host register that holds it,
    // else from the register file (into a host register that then holds
    // it, where it is read again).
    void ReadGuest(const Xbyak::Reg32 &to, uint32_t n)
    {
        uint32_t slot = holding_ ? HeldBy(n) : kHeld;
        if (slot == kHeld) {
            if (!holding_ || !ReadLaterInRun(n)) {
                mov(to, Reg(n));
                return;
            }
            slot = HoldIn(n);
            mov(HeldRegister(slot), Reg(n));
        }
        held_[slot].used = ++held_clock_;
        mov(to, HeldRegister(slot));
    }

    // `from` into guest register n, and into a host register that holds it
    // where it is read again.
    void WriteGuest(uint32_t n, const Xbyak::Reg32 &from)
    {
        mov(Reg(n), from);
        if (!holding_ || !ReadLaterInRun(n)) {
            ForgetHeld(n);
            return;
        }
        uint32_t slot = HeldBy(n);
        if (slot == kHeld)
            slot = HoldIn(n);
        held_[slot].used = ++held_clock_;
        mov(HeldRegister(slot), from);
    }

    // The IT state in the status register.
    void SetItBits(uint32_t bits)
    {
        and_(dword[rbx + kCpsr], ~ARM_CPSR_IT_MASK);
        if (bits)
            or_(dword[rbx + kCpsr], bits);
    }

    void ClearChainCycles(void)
    {
        pxor(xmm8, xmm8);
        pxor(xmm9, xmm9);
        pxor(xmm10, xmm10);
    }

    void AddChainCycles(void) { EmitAddChainCycles(*this); }

    // Asks the step loop for the next batch's budget where this one runs
    // out: inside tail code (ran 0), or before the next block, at the exit
    // of a block of ran instructions. The instructions given into ecx, with
    // the host's zero flag set when none.
    void EmitBudgetCall(uint32_t ran)
    {
        AddChainCycles();
        EmitFlagsOut(*this);
        if (ran) {
            mov(edi, r12d);
            sub(edi, ran);
            mov(rax, reinterpret_cast<size_t>(&ArmJitBudgetShort));
        } else {
            mov(rax, reinterpret_cast<size_t>(&ArmJitBudgetSpent));
        }
        call(rax);
        ClearChainCycles();
        mov(ecx, eax);
        EmitFlagsIn(*this);
        test(ecx, ecx);
    }

    // Leaves host code: the instructions run, the outcome and the exit
    // site go to the exit that all blocks share.
    void Exit(uint32_t ran, int32_t result, uint32_t site)
    {
        mov(edi, ran);
        mov(esi, (uint32_t)result);
        mov(edx, site);
        mov(r8, reinterpret_cast<size_t>(facts_->tag));
        // jmp rel32 to the shared exit, at its place in the same cache.
        db(0xE9);
        dd((uint32_t)(int32_t)((int64_t)exit_offset_ - (int64_t)(offset_ + getSize() + 4)));
    }

    Xbyak::Label &ExitLabel(uint32_t ran, int32_t result)
    {
        for (PendingExit &e : exits_)
            if (e.ran == ran && e.result == result)
                return *e.label;
        exits_.push_back({new Xbyak::Label, ran, result});
        return *exits_.back().label;
    }

    // The step loop's bookkeeping between this block, run whole, and the
    // next, done into the chain state: the block's sums (the budget left is
    // the caller's).
    void EmitChainBookkeeping(bool branched)
    {
        const ArmJitBlockFacts &f = *facts_;
        if (f.stops_at_budget) {
            // The sums from where the code was entered.
            mov(rax, qword[rsp + 16]);
            paddq(xmm8, ptr[rax + offsetof(ArmJitSums, cost)]);
            paddq(xmm9, ptr[rax + offsetof(ArmJitSums, cost) + 16]);
            paddq(xmm10, ptr[rax + offsetof(ArmJitSums, s)]);
            mov(ecx, dword[rax + offsetof(ArmJitSums, fpu)]);
            add(dword[r14 + offsetof(ArmJitChainState, fpu)], ecx);
            mov(ecx, dword[rax + offsetof(ArmJitSums, vpu)]);
            add(dword[r14 + offsetof(ArmJitChainState, vpu)], ecx);
            mov(r13, reinterpret_cast<size_t>(f.tag) | (branched ? 1u : 0u));
            return;
        }
        if (f.whole_cost[0] || f.whole_cost[1])
            paddq(xmm8, ptr[rip + whole_cycles_]);
        if (f.whole_cost[2] || f.whole_cost[3])
            paddq(xmm9, ptr[rip + whole_cycles_ + 16]);
        if (f.whole_s)
            paddq(xmm10, ptr[rip + whole_cycles_ + 32]);
        if (f.whole_fpu)
            add(dword[r14 + offsetof(ArmJitChainState, fpu)], f.whole_fpu);
        if (f.whole_vpu)
            add(dword[r14 + offsetof(ArmJitChainState, vpu)], f.whole_vpu);
        mov(r13, reinterpret_cast<size_t>(f.tag) | (branched ? 1u : 0u));
    }

    // The exit of a block run whole (branched: by a branch with a target
    // known here), which a link makes go on into the next block when the
    // step loop would run it next: when the budget before this block holds
    // it and the next (the operand patched in by the link, their sum) and
    // no trace budget is owed. An exit to a computed target that its link does not
    // match looks for its target in the computed-target cache, under the
    // same tests. checked: bound past the test of the run's mode, for code
    // that has made that test itself.
    void EmitChainExit(uint32_t ran, bool branched, bool computed = false,
                       Xbyak::Label *checked = nullptr)
    {
        Xbyak::Label unlinked;
        Xbyak::Label look_up;
        size_t pc_field = 0;
        size_t thumb_field = 0;
        if (computed) {
            mov(eax, dword[rbx + 4 * ARM_REG_PC]);
            cmp(eax, kUnlinked);
            pc_field = getSize() - 4;
            jne(look_up, T_NEAR);
            mov(eax, dword[rbx + kCpsr]);
            and_(eax, 0x20);
            cmp(eax, kUnlinked);
            thumb_field = getSize() - 4;
            jne(look_up, T_NEAR);
        }
        // The step loop enters host code with no trace budget owed, and
        // only a running capture charges one.
        JumpIfMode(kCapturing, unlinked);
        if (checked)
            L(*checked);
        // On into the next block's code, by a jump that a link patches.
        const auto go_on = [&] {
            sub(r12d, ran);
            EmitChainBookkeeping(branched);
            jmp(unlinked, T_NEAR);
            return getSize() - 4;
        };
        // The budget holds this block's instructions and the next's.
        Xbyak::Label short_budget;
        Xbyak::Label budget_test;
        L(budget_test);
        cmp(r12d, kUnlinked);
        const size_t count_field = getSize() - 4;
        jl(computed ? unlinked : short_budget, T_NEAR);
        const size_t jump_field = go_on();
        // Or only some of the next's, but one at least: on into the next
        // block's tail code, which stops where the budget ends.
        size_t tail_count_field = 0;
        size_t tail_jump_field = 0;
        if (!computed) {
            L(short_budget);
            // The step loop may give the next batch's budget now, for the
            // whole of the next block (once: with it, the budget is not
            // short of any block but when the exit is not linked).
            Xbyak::Label tail;
            EmitBudgetCall(ran);
            jz(tail, T_NEAR);
            add(r12d, ecx);
            jmp(budget_test, T_NEAR);
            L(tail);
            cmp(r12d, kUnlinked);
            tail_count_field = getSize() - 4;
            jl(unlinked, T_NEAR);
            tail_jump_field = go_on();
        }
        if (computed) {
            L(look_up);
            // rcx: the key; rdx: the entry (of TargetSet's two, 48 bytes
            // each) that holds it.
            Xbyak::Label found;
            mov(eax, dword[rbx + 4 * ARM_REG_PC]);
            mov(ecx, dword[rbx + kCpsr]);
            and_(ecx, 0x20);
            shl(rcx, 27);
            or_(rcx, rax);
            imul(eax, eax, kTargetHash);
            shr(eax, 32 - kTargetBits);
            lea(rax, ptr[rax + rax * 2]);
            shl(rax, 5);
            mov(rdx, reinterpret_cast<size_t>(&target_cache[0]));
            add(rdx, rax);
            cmp(rcx, qword[rdx + offsetof(TargetEntry, key)]);
            je(found, T_NEAR);
            add(rdx, sizeof(TargetEntry));
            cmp(rcx, qword[rdx + offsetof(TargetEntry, key)]);
            jne(unlinked, T_NEAR);
            L(found);
            mov(rax, qword[r14 + offsetof(ArmJitChainState, targets)]);
            cmp(rax, qword[rdx + offsetof(TargetEntry, stamp)]);
            jne(unlinked, T_NEAR);
            mov(rax, reinterpret_cast<size_t>(bank_));
            cmp(rax, qword[rdx + offsetof(TargetEntry, bank)]);
            jne(unlinked, T_NEAR);
            mov(eax, r12d);
            sub(eax, ran);
            cmp(eax, dword[rdx + offsetof(TargetEntry, count)]);
            jl(unlinked, T_NEAR);
            JumpIfMode(kCapturing, unlinked);
            mov(r12d, eax);
            EmitChainBookkeeping(branched);
            jmp(qword[rdx + offsetof(TargetEntry, body)]);
        }
        L(unlinked);
        sites_.push_back({(uint32_t)count_field, (uint32_t)jump_field, nullptr,
                          (uint32_t)pc_field, (uint32_t)thumb_field, 0, ran,
                          (uint32_t)tail_count_field, (uint32_t)tail_jump_field, nullptr});
        Exit(ran, branched ? ARM_JIT_BRANCHED : ARM_JIT_DONE,
             first_site_ + (uint32_t)sites_.size());
    }

    // The exit of a branch whose target is known here; `checked`: for a
    // template that has tested the run's mode for kCapturing.
    Xbyak::Label &BranchExit(bool checked = false)
    {
        if (!branch_exit_)
            branch_exit_ = new Xbyak::Label;
        return checked ? branch_exit_checked_ : *branch_exit_;
    }

    // The instruction's inline case, called as the runner calls it, with
    // the runner's exits: declined (the full step's), branched (to
    // `branched` when given), or an access that leaves a read below the
    // stack pointer to report.
    void EmitInlineCase(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                        Xbyak::Label *branched = nullptr)
    {
        AddChainCycles();
        EmitFlagsOut(*this);
        mov(rdi, reinterpret_cast<size_t>(in.inst));
        mov(rsi, reinterpret_cast<size_t>(bank_));
        mov(rax, reinterpret_cast<size_t>(in.inline_case));
        call(rax);
        ClearChainCycles();
        // A 16-bit instruction in an IT block leaves the flags as they
        // were, whatever its inline case did to them (the CPSR has them
        // again at the exit).
        if (!(it_[k].active && it_[k].keep_flags)) {
            mov(ecx, eax);
            EmitFlagsIn(*this);
            mov(eax, ecx);
        }
        cmp(eax, ARM_JIT_DONE);
        je(next, T_NEAR);
        cmp(eax, ARM_JIT_NONE);
        je(ExitLabel(k, ARM_JIT_NONE), T_NEAR);
        cmp(eax, ARM_JIT_BRANCHED);
        je(branched ? *branched : ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
        mov(rax, reinterpret_cast<size_t>(&StackReadPending));
        cmp(qword[rax], 0);
        jne(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
    }

    // Where the shifter's carry stands after the operand is made.
    enum class Carry { Keep, Zero, One, InDl };

    static bool Logical(uint32_t id)
    {
        return id == ARM_ID_AND || id == ARM_ID_EOR || id == ARM_ID_TST || id == ARM_ID_TEQ ||
               id == ARM_ID_ORR || id == ARM_ID_MOV || id == ARM_ID_BIC || id == ARM_ID_MVN ||
               id == ARM_ID_ORN;
    }
    static bool WritesResult(uint32_t id)
    {
        return id != ARM_ID_TST && id != ARM_ID_TEQ && id != ARM_ID_CMP && id != ARM_ID_CMN;
    }
    static bool HasFirstOperand(uint32_t id) { return id != ARM_ID_MOV && id != ARM_ID_MVN; }
    static bool DataProcessing(uint32_t id)
    {
        switch (id) {
        case ARM_ID_AND: case ARM_ID_EOR: case ARM_ID_SUB: case ARM_ID_RSB:
        case ARM_ID_ADD: case ARM_ID_ADC: case ARM_ID_SBC: case ARM_ID_RSC: case ARM_ID_TST:
        case ARM_ID_TEQ: case ARM_ID_CMP: case ARM_ID_CMN: case ARM_ID_ORR:
        case ARM_ID_MOV: case ARM_ID_BIC: case ARM_ID_MVN: case ARM_ID_ORN:
            return true;
        default:
            return false;
        }
    }

    // The shifted register operand into eax, by a constant amount, as the
    // barrel shifter makes it; the carry-out in dl where it is computed,
    // when the caller takes it (with_carry).
    Carry EmitShift(uint32_t type, uint32_t amount, bool with_carry)
    {
        if (amount == 0)
            return Carry::Keep;
        const auto carry_to_dl = [&] {
            if (with_carry)
                setc(dl);
        };
        switch (type) {
        case ARM_SHIFT_LSL:
        case ARM_SHIFT_LSR: {
            // By 32 the carry is the last bit shifted out, by more nothing.
            const bool left = type == ARM_SHIFT_LSL;
            if (amount < 32) {
                if (left)
                    shl(eax, (uint8_t)amount);
                else
                    shr(eax, (uint8_t)amount);
                carry_to_dl();
            } else if (amount == 32) {
                if (with_carry) {
                    mov(edx, eax);
                    if (left)
                        and_(edx, 1);
                    else
                        shr(edx, 31);
                }
                xor_(eax, eax);
            } else {
                xor_(eax, eax);
                return Carry::Zero;
            }
            return Carry::InDl;
        }
        case ARM_SHIFT_ASR:
            if (amount < 32) {
                sar(eax, (uint8_t)amount);
                carry_to_dl();
            } else {
                if (with_carry) {
                    mov(edx, eax);
                    shr(edx, 31);
                }
                sar(eax, 31);
            }
            return Carry::InDl;
        case ARM_SHIFT_ROR:
            if ((amount & 31) != 0) {
                ror(eax, (uint8_t)(amount & 31));
                carry_to_dl();
            } else if (with_carry) {
                mov(edx, eax);
                shr(edx, 31);
            }
            return Carry::InDl;
        default:  // RRX: by one through the C flag
            CarryIn();
            rcr(eax, 1);
            carry_to_dl();
            return Carry::InDl;
        }
    }

    // The shifted register operand into eax, by the low byte of the
    // register rs, as the barrel shifter makes it; the carry-out in dl when
    // a logical operation sets the flags from it (with_carry). Uses ecx and
    // r8d. An x86 shift takes its count modulo 32 (64 for a 64-bit one),
    // the barrel shifter the whole byte: the value sits in a 64-bit
    // register where a shift by 1 to 33 leaves the result in one half and
    // the last bit shifted out in the host's carry, and a larger amount
    // does what 33 does (no bit left, no carry) but for ASR, whose every
    // amount from 32 up fills with the sign.
    Carry EmitShiftByRegister(uint32_t type, uint32_t rs, bool with_carry)
    {
        Xbyak::Label done;
        movzx(ecx, byte[rbx + 4 * (uint32_t)bank_[rs]]);
        // An amount of 0 leaves the value and the C flag as they are.
        if (with_carry)
            mov(dl, Flag(kFlagC));
        test(ecx, ecx);
        jz(done, T_NEAR);
        if (type != ARM_SHIFT_ROR) {
            mov(r8d, 33);
            cmp(ecx, r8d);
            cmova(ecx, r8d);
        }
        switch (type) {
        case ARM_SHIFT_LSL:
            // The value in the upper half: the result comes out there.
            shl(rax, 32);
            shl(rax, cl);
            if (with_carry)
                setc(dl);
            shr(rax, 32);
            break;
        case ARM_SHIFT_LSR:
            // eax's load cleared the upper half.
            shr(rax, cl);
            if (with_carry)
                setc(dl);
            break;
        case ARM_SHIFT_ASR:
            movsxd(rax, eax);
            sar(rax, cl);
            if (with_carry)
                setc(dl);
            break;
        default:
            // ROR: by a multiple of 32 the value is unchanged; the carry is
            // bit 31 of the result whatever the amount.
            ror(eax, cl);
            if (with_carry) {
                mov(edx, eax);
                shr(edx, 31);
            }
            break;
        }
        L(done);
        return Carry::InDl;
    }

    // Whether EmitNative takes the instruction, setting the flags or not
    // (sets_flags): data processing in the form its inline case always
    // takes, no operand or destination the PC (but for a first operand
    // without S and without a shift by register, ADR's, a constant here),
    // Rs of a shift by register included.
    static bool NativeForm(const ArmDecodedInstruction *inst, bool sets_flags)
    {
        const uint32_t id = inst->id;
        if (!DataProcessing(id))
            return false;
        const uint32_t rd = (uint32_t)inst->op1;
        const uint32_t rn = (uint32_t)inst->op2;
        const uint32_t rm = (uint32_t)inst->op3;
        const bool writes = WritesResult(id);
        if ((writes && rd >= ARM_REG_PC) ||
            (HasFirstOperand(id) && rn >= ARM_REG_PC && !PcFirst(inst)) ||
            (inst->regForm && (rm >= ARM_REG_PC ||
                               (inst->shiftByReg && inst->shiftAmount >= ARM_REG_PC))) ||
            (!writes && !sets_flags))
            return false;
        return !inst->regForm ||
               (inst->shiftType <= ARM_SHIFT_RRX &&
                (inst->shiftType != ARM_SHIFT_RRX || (!inst->shiftByReg && inst->shiftAmount == 1)));
    }

    // The PC as a register-shifted form's first operand reads further on,
    // on some cores: the inline case's. Without S and such a shift, a
    // constant here.
    static bool PcFirst(const ArmDecodedInstruction *inst)
    {
        return HasFirstOperand(inst->id) && inst->id != ARM_ID_ORN &&
               (uint32_t)inst->op2 == ARM_REG_PC && inst->setscc == 0 &&
               !(inst->regForm && inst->shiftByReg);
    }

    // Whether the flags instruction k sets are written over before anything
    // can read them: by an addition, subtraction or comparison with S after
    // it, outside any IT block, with only data processing in host code
    // between that runs whatever the flags, reads no carry and leaves the
    // flags alone. Nothing leaves host code or calls out between the two.
    // Not in code that stops at the budget, which may leave between any two
    // instructions.
    bool FlagsDeadAfter(uint32_t count, uint32_t k) const
    {
        if (facts_->stops_at_budget)
            return false;
        for (uint32_t j = k + 1; j < count; j++) {
            const ArmDecodedInstruction *inst = insts_[j].inst;
            const uint32_t id = inst->id;
            if (inst->cond != 14 || it_[j].active || id == ARM_ID_ORN || id == ARM_ID_ADC ||
                id == ARM_ID_SBC || id == ARM_ID_RSC ||
                (inst->regForm && inst->shiftType == ARM_SHIFT_RRX) ||
                !NativeForm(inst, inst->setscc != 0))
                return false;
            if (inst->setscc)
                return id == ARM_ID_ADD || id == ARM_ID_SUB || id == ARM_ID_RSB ||
                       id == ARM_ID_CMP || id == ARM_ID_CMN;
        }
        return false;
    }

    // A data-processing instruction in a form NativeForm takes. False,
    // having emitted nothing, for any other instruction.
    bool EmitNative(const ArmDecodedInstruction *inst)
    {
        const uint32_t id = inst->id;
        const bool sets_flags = inst->setscc != 0 && !no_flags_;
        if (!NativeForm(inst, sets_flags))
            return false;
        const uint32_t rd = (uint32_t)inst->op1;
        const uint32_t rn = (uint32_t)inst->op2;
        const uint32_t rm = (uint32_t)inst->op3;
        const bool writes = WritesResult(id);
        const bool pc_first = PcFirst(inst);

        // The second operand in eax, or as an immediate where the operation
        // takes one.
        Carry carry;
        bool immediate = false;
        uint32_t value = 0;
        if (!inst->regForm) {
            value = (uint32_t)inst->op3;
            carry = inst->shiftAmount == 0 ? Carry::Keep : (value >> 31) ? Carry::One : Carry::Zero;
            switch (id) {
            case ARM_ID_MOV: case ARM_ID_MVN:
                if (!sets_flags) {
                    mov(Reg(rd), id == ARM_ID_MOV ? value : ~value);
                    ForgetHeld(rd);
                    return true;
                }
                immediate = true;
                break;
            case ARM_ID_AND: case ARM_ID_TST: case ARM_ID_EOR: case ARM_ID_TEQ:
            case ARM_ID_ORR: case ARM_ID_BIC: case ARM_ID_SUB: case ARM_ID_CMP:
            case ARM_ID_ADD: case ARM_ID_CMN: case ARM_ID_ORN:
                immediate = true;
                break;
            default:
                mov(eax, value);
                break;
            }
        } else {
            ReadGuest(eax, rm);
            // The shifter's carry counts only where a logical operation
            // sets the flags.
            const bool shifter_carry = sets_flags && Logical(id);
            carry = inst->shiftByReg
                        ? EmitShiftByRegister(inst->shiftType, inst->shiftAmount, shifter_carry)
                    : inst->shiftType == ARM_SHIFT_RRX
                        ? EmitShift(ARM_SHIFT_RRX, 1, shifter_carry)
                        : EmitShift(inst->shiftType, inst->shiftAmount, shifter_carry);
            // A shifted register operand costs an internal cycle, summed
            // with the chain's (xmm9's low half).
            static_assert(ARM_CYCLE_I == 2, "xmm9 holds the I and C cycles");
            paddq(xmm9, ptr[rip + whole_cycles_ + 48]);
        }

        // The result in ecx; for the arithmetic, the host's carry and
        // overflow straight after the operation.
        if (pc_first)
            mov(ecx, inst->address + (thumb_ ? 4u : 8u));
        else if (HasFirstOperand(id))
            ReadGuest(ecx, rn);
        bool inverted_carry = false;
        switch (id) {
        case ARM_ID_AND: case ARM_ID_TST:
            immediate ? and_(ecx, value) : and_(ecx, eax);
            break;
        case ARM_ID_EOR: case ARM_ID_TEQ:
            immediate ? xor_(ecx, value) : xor_(ecx, eax);
            break;
        case ARM_ID_ORR: immediate ? or_(ecx, value) : or_(ecx, eax); break;
        case ARM_ID_BIC: case ARM_ID_ORN: {
            // With the operand inverted: AND for BIC, ORR for ORN.
            const bool orn = id == ARM_ID_ORN;
            if (immediate) {
                orn ? or_(ecx, ~value) : and_(ecx, ~value);
            } else {
                not_(eax);
                orn ? or_(ecx, eax) : and_(ecx, eax);
            }
            break;
        }
        case ARM_ID_MOV:
            if (immediate) {
                mov(ecx, value);
            } else if (!sets_flags) {
                // The operand as it is.
                WriteGuest(rd, eax);
                return true;
            } else {
                mov(ecx, eax);
            }
            break;
        case ARM_ID_MVN:
            if (immediate) {
                mov(ecx, ~value);
            } else {
                mov(ecx, eax);
                not_(ecx);
            }
            break;
        // The host's subtraction sets its carry on a borrow: the
        // architecture's carry is the opposite.
        case ARM_ID_SUB: case ARM_ID_CMP:
            immediate ? sub(ecx, value) : sub(ecx, eax);
            inverted_carry = true;
            break;
        case ARM_ID_RSB: sub(eax, ecx); mov(ecx, eax); inverted_carry = true; break;
        case ARM_ID_ADD: case ARM_ID_CMN:
            immediate ? add(ecx, value) : add(ecx, eax);
            break;
        case ARM_ID_ADC:
            CarryIn();
            adc(ecx, eax);
            break;
        case ARM_ID_SBC:
            // x - y - NOT C: the borrow in is the opposite of C.
            BorrowIn();
            sbb(ecx, eax);
            inverted_carry = true;
            break;
        case ARM_ID_RSC:
            // y - x - NOT C, the operands the other way round.
            BorrowIn();
            sbb(eax, ecx);
            mov(ecx, eax);
            inverted_carry = true;
            break;
        default: break;
        }
        if (sets_flags && fuse_cond_ != kNoFusion) {
            if (Logical(id)) {
                // CMC, LAHF and SETO leave the flags alone; the tests
                // below take N and Z again.
                test(ecx, ecx);
                fused_ = EmitFusedCondition(fuse_cond_, true, false);
            } else {
                fused_ = EmitFusedCondition(fuse_cond_, false, inverted_carry);
            }
        }

        // A logical operation: N and Z from the result, C from the shifter;
        // arithmetic: all four from the host's. Not written where an
        // instruction after writes them over before anything can read them.
        if (sets_flags && !flags_dead_) {
            const bool logical = Logical(id);
            if (logical)
                test(ecx, ecx);
            SetNZ();
            if (!logical) {
                inverted_carry ? setnc(Flag(kFlagC)) : setc(Flag(kFlagC));
                seto(Flag(kFlagV));
            } else if (carry == Carry::Zero || carry == Carry::One) {
                mov(Flag(kFlagC), carry == Carry::One ? 1 : 0);
            } else if (carry == Carry::InDl) {
                mov(Flag(kFlagC), dl);
            }
        }
        if (writes)
            WriteGuest(rd, ecx);
        return true;
    }

    // The single transfers whose inline case the host code does itself on
    // the memory fast path's terms.
    struct TransferForm {
        bool load;
        uint32_t size;
        bool sign_extends;
        uint32_t declined_by;  // mode bits that leave it to the inline case
    };
    static bool TransferFormOf(const ArmDecodedInstruction *inst, TransferForm *f)
    {
        const uint32_t word = inst->byteAccess ? 1u : 4u;
        switch (inst->id) {
        case ARM_ID_LDR: *f = {true, word, false, kSlowMemory}; return true;
        case ARM_ID_STR: *f = {false, word, false, kSlowMemory | kTraceBuffer}; return true;
        case ARM_ID_LDRH: *f = {true, 2, false, kSlowMemory | kNoHalfword}; return true;
        case ARM_ID_STRH: *f = {false, 2, false, kSlowMemory | kNoHalfword}; return true;
        case ARM_ID_LDRSB: *f = {true, 1, true, kSlowMemory | kNoSignedLoads}; return true;
        case ARM_ID_LDRSH:
            *f = {true, 2, true, kSlowMemory | kNoSignedLoads | kNoHalfword};
            return true;
        default: return false;
        }
    }

    // Whether an address may lie in the program's stack range that the
    // blocks are made for (the stack-read check looks only there).
    static bool StackRangeMet(void)
    {
        return cache.stack_low < cache.stack_high && cache.stack_low <= 0xFFFFFFFFu;
    }

    // To target when the run's mode (r15d) has any of the bits.
    void JumpIfMode(uint32_t bits, Xbyak::Label &target)
    {
        test(r15d, bits);
        jnz(target, T_NEAR);
    }

    // r11d: the stack mark of a block read; one of 0 with the check on is
    // the full path's. Only a read that may lie in the stack range looks at
    // it (EmitWordReadCheck).
    void EmitStackMark(Xbyak::Label &slow)
    {
        if (!StackRangeMet())
            return;
        Xbyak::Label marked;
        mov(r11d, Reg(ARM_REG_SP));
        test(r11d, r11d);
        jnz(marked, T_NEAR);
        test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
        jnz(slow, T_NEAR);
        L(marked);
    }

    // The words of a block transfer from esi, all on one page of the fast
    // table: rdi their data; else to slow.
    void EmitBlockPage(uint32_t size, Xbyak::Label &slow)
    {
        EmitPageOf(size, slow);
        add(rdi, rsi);
    }

    // The end of a transfer's template: its inline case where the host
    // code declined (slow); after the access, a read below the stack
    // pointer ends the block.
    void EmitAccessEnd(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                       Xbyak::Label &slow, Xbyak::Label &accessed)
    {
        EmitSlowPath(in, k, next, slow);
        Xbyak::Label *to = &next;
        Xbyak::Label *from = &accessed;
        cold_.push_back([this, k, to, from] {
            L(*from);
            mov(rax, reinterpret_cast<size_t>(&StackReadPending));
            cmp(qword[rax], 0);
            jne(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
            jmp(*to, T_NEAR);
        });
    }

    // An early-terminating multiplier's cycles on the multiplier value in
    // ecx, plus `extra`, to the internal cycle counter.
    void EmitMultiplierCycles(uint32_t extra)
    {
        // One a byte above the lowest that is not a plain sign extension:
        // once one is, so are those above it. With the sign bit folded
        // into the others (x XOR x>>31, arithmetic), bytes 1-3 of the value
        // are a sign extension exactly while they are zero, so the count
        // is the index of its highest set bit over 8 (none: 0).
        mov(r8d, ecx);
        sar(r8d, 31);
        xor_(r8d, ecx);
        or_(r8d, 1);
        bsr(r8d, r8d);
        shr(r8d, 3);
        add(r8d, 1 + extra);
        mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[ARM_CYCLE_I]));
        add(qword[rax], r8);
    }

    // N and Z from the result in rax, of 32 or 64 bits, as the multiplies
    // set them.
    void EmitMultiplyFlags(bool wide)
    {
        if (wide)
            test(rax, rax);
        else
            test(eax, eax);
        SetNZ();
    }

    // Multiplies, MLS, CPY and the 16-bit extends in the forms their inline
    // cases take, the core's features looked at as they run (anything else
    // goes to the inline case). False, having emitted nothing, for any
    // other instruction or form.
    bool EmitArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t id = inst->id;
        const uint32_t op1 = (uint32_t)inst->op1;
        const uint32_t op2 = (uint32_t)inst->op2;
        const uint32_t op3 = (uint32_t)inst->op3;
        const uint32_t op4 = (uint32_t)inst->op4;
        const bool flags = inst->setscc != 0 && !no_flags_;
        Xbyak::Label &slow = LongLabel();
        switch (id) {
        case ARM_ID_MUL:
        case ARM_ID_MLA: {
            const bool acc = id == ARM_ID_MLA;
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC ||
                (acc && op4 >= ARM_REG_PC))
                return false;
            // Rd the same as Rm only where the core allows it.
            if (op1 == op2)
                JumpIfMode(kNoPcPlus8, slow);
            mov(ecx, Reg(op3));
            mov(eax, Reg(op2));
            imul(eax, ecx);
            if (acc)
                add(eax, Reg(op4));
            mov(r10d, eax);
            EmitMultiplierCycles(acc ? 1 : 0);
            mov(eax, r10d);
            mov(Reg(op1), eax);
            if (flags)
                EmitMultiplyFlags(false);
            break;
        }
        case ARM_ID_UMULL: case ARM_ID_UMLAL: case ARM_ID_SMULL: case ARM_ID_SMLAL: {
            const bool is_signed = id == ARM_ID_SMULL || id == ARM_ID_SMLAL;
            const bool acc = id == ARM_ID_UMLAL || id == ARM_ID_SMLAL;
            const uint32_t lo = op1, hi = op2, rm = op3, rs = op4;
            if (lo == hi || lo >= ARM_REG_PC || hi >= ARM_REG_PC || rm >= ARM_REG_PC ||
                rs >= ARM_REG_PC)
                return false;
            JumpIfMode(kNoLongMultiply | (lo == rm || hi == rm ? kNoPcPlus8 : 0), slow);
            if (is_signed) {
                movsxd(rax, Reg(rm));
                movsxd(rcx, Reg(rs));
            } else {
                mov(eax, Reg(rm));
                mov(ecx, Reg(rs));
            }
            imul(rax, rcx);
            if (acc) {
                mov(edx, Reg(lo));
                mov(r8d, Reg(hi));
                shl(r8, 32);
                or_(rdx, r8);
                add(rax, rdx);
            }
            mov(r10, rax);
            EmitMultiplierCycles(acc ? 2 : 1);
            mov(rax, r10);
            mov(Reg(lo), eax);
            shr(r10, 32);
            mov(Reg(hi), r10d);
            if (flags)
                EmitMultiplyFlags(true);
            break;
        }
        case ARM_ID_MLS:
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC || op4 >= ARM_REG_PC)
                return false;
            JumpIfMode(kNoThumb2, slow);
            mov(eax, Reg(op2));
            imul(eax, Reg(op3));
            mov(ecx, Reg(op4));
            sub(ecx, eax);
            mov(Reg(op1), ecx);
            break;
        case ARM_ID_CPY:
        case ARM_ID_UEXT8: case ARM_ID_UEXT16: case ARM_ID_SEXT8: case ARM_ID_SEXT16:
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
                return false;
            JumpIfMode(kNoPcPlus8, slow);
            switch (id) {
            case ARM_ID_UEXT8: movzx(eax, byte[rbx + 4 * (uint32_t)bank_[op2]]); break;
            case ARM_ID_UEXT16: movzx(eax, word[rbx + 4 * (uint32_t)bank_[op2]]); break;
            case ARM_ID_SEXT8: movsx(eax, byte[rbx + 4 * (uint32_t)bank_[op2]]); break;
            case ARM_ID_SEXT16: movsx(eax, word[rbx + 4 * (uint32_t)bank_[op2]]); break;
            default: mov(eax, Reg(op2)); break;
            }
            mov(Reg(op1), eax);
            break;
        default:
            if (!EmitMedia(inst, slow))
                return false;
            break;
        }
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    // To slow when the core lacks a feature that no mode bit stands for
    // (its value is tested as the code runs).
    void JumpIfLacking(const uint32_t &feature, Xbyak::Label &slow)
    {
        mov(rax, reinterpret_cast<size_t>(&feature));
        cmp(dword[rax], 0);
        je(slow, T_NEAR);
    }

    // The bottom or top half of a register, sign-extended, into `to`.
    void LoadHalf(const Xbyak::Reg32 &to, uint32_t n, bool top)
    {
        movsx(to, word[rbx + 4 * (uint32_t)bank_[n] + (top ? 2 : 0)]);
    }

    // The commonest of the forms whose inline case runs the handler (bit
    // field extracts and inserts, extends with and without add, the
    // halfword multiplies, divides, MOVT, CLZ and the byte reversals), as
    // the handlers do them, to slow where the core lacks them. False,
    // having emitted nothing, for any other instruction or form.
    bool EmitMedia(const ArmDecodedInstruction *inst, Xbyak::Label &slow)
    {
        const uint32_t id = inst->id;
        const uint32_t op1 = (uint32_t)inst->op1;
        const uint32_t op2 = (uint32_t)inst->op2;
        const uint32_t op3 = (uint32_t)inst->op3;
        const uint32_t op4 = (uint32_t)inst->op4;
        switch (id) {
        case ARM_ID_UBFX: case ARM_ID_SBFX: {
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
                return false;
            JumpIfMode(kNoThumb2, slow);
            // Fields past bit 31 run out of bits; so does a field at 32.
            const uint32_t lsb = op3;
            const uint32_t width = op4;
            if (lsb >= 32 || width == 0) {
                xor_(eax, eax);
            } else {
                mov(eax, Reg(op2));
                if (lsb)
                    shr(eax, lsb);
                if (width < 32) {
                    shl(eax, 32 - width);
                    if (id == ARM_ID_SBFX)
                        sar(eax, 32 - width);
                    else
                        shr(eax, 32 - width);
                }
            }
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_SXTB: case ARM_ID_SXTH: case ARM_ID_UXTB: case ARM_ID_UXTH:
        case ARM_ID_SXTAB: case ARM_ID_SXTAH: case ARM_ID_UXTAB: case ARM_ID_UXTAH: {
            const bool with_add = id == ARM_ID_SXTAB || id == ARM_ID_SXTAH || id == ARM_ID_UXTAB ||
                             id == ARM_ID_UXTAH;
            const bool is_signed = id == ARM_ID_SXTB || id == ARM_ID_SXTH || id == ARM_ID_SXTAB ||
                                   id == ARM_ID_SXTAH;
            const bool half = id == ARM_ID_SXTH || id == ARM_ID_UXTH || id == ARM_ID_SXTAH ||
                              id == ARM_ID_UXTAH;
            const bool rotated = inst->shiftAmount != 0;
            if (op1 >= ARM_REG_PC || (with_add && op2 >= ARM_REG_PC) || !inst->regForm ||
                inst->shiftByReg || op3 >= ARM_REG_PC ||
                (rotated && (inst->shiftType != ARM_SHIFT_ROR || inst->shiftAmount >= 32)))
                return false;
            if (with_add)
                JumpIfLacking(ArmFeatArmV6Media, slow);
            else
                JumpIfMode(kNoPcPlus8, slow);
            mov(eax, Reg(op3));
            if (rotated)
                ror(eax, inst->shiftAmount);
            if (half)
                is_signed ? movsx(eax, ax) : movzx(eax, ax);
            else
                is_signed ? movsx(eax, al) : movzx(eax, al);
            if (with_add)
                add(eax, Reg(op2));
            mov(Reg(op1), eax);
            // The register operand's internal cycle.
            paddq(xmm9, ptr[rip + whole_cycles_ + 48]);
            return true;
        }
        case ARM_ID_SMULBB: case ARM_ID_SMULTB: case ARM_ID_SMULBT: case ARM_ID_SMULTT:
        case ARM_ID_SMLABB: case ARM_ID_SMLATB: case ARM_ID_SMLABT: case ARM_ID_SMLATT: {
            const bool acc = id >= ARM_ID_SMLABB;
            const uint32_t form = id - (acc ? ARM_ID_SMLABB : ARM_ID_SMULBB);
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC ||
                (acc && op4 >= ARM_REG_PC))
                return false;
            JumpIfLacking(ArmFeatArmV5TE, slow);
            // TB and TT take the top half of Rm, BT and TT of Rs.
            LoadHalf(eax, op2, form == 1 || form == 3);
            LoadHalf(ecx, op3, form >= 2);
            imul(eax, ecx);
            if (acc) {
                // Q when the sum overflows; the sum itself wraps.
                Xbyak::Label fits;
                add(eax, Reg(op4));
                jno(fits, T_NEAR);
                or_(dword[rbx + kCpsr], ARM_CPSR_Q);
                L(fits);
            }
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_BFI: case ARM_ID_BFC: {
            const bool insert = id == ARM_ID_BFI;
            if (op1 >= ARM_REG_PC || (insert && op2 >= ARM_REG_PC))
                return false;
            JumpIfMode(kNoThumb2, slow);
            const uint32_t lsb = op3 & 31;
            const uint32_t mask = (op4 >= 32 ? 0xFFFFFFFFu : (1u << op4) - 1) << lsb;
            mov(eax, Reg(op1));
            and_(eax, ~mask);
            if (insert) {
                mov(ecx, Reg(op2));
                if (lsb)
                    shl(ecx, lsb);
                and_(ecx, mask);
                or_(eax, ecx);
            }
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_SDIV: case ARM_ID_UDIV: {
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
                return false;
            JumpIfLacking(ArmFeatDivide, slow);
            // A divisor of 0 gives 0.
            Xbyak::Label done;
            Xbyak::Label divide;
            mov(eax, Reg(op2));
            mov(ecx, Reg(op3));
            test(ecx, ecx);
            jnz(divide, T_NEAR);
            xor_(eax, eax);
            jmp(done, T_NEAR);
            L(divide);
            if (id == ARM_ID_SDIV) {
                // By -1 the quotient is -n, which the host's divide would
                // trap on for INT32_MIN.
                Xbyak::Label any;
                cmp(ecx, -1);
                jne(any, T_NEAR);
                neg(eax);
                jmp(done, T_NEAR);
                L(any);
                cdq();
                idiv(ecx);
            } else {
                xor_(edx, edx);
                div(ecx);
            }
            L(done);
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_MOVT:
            if (op1 >= ARM_REG_PC || inst->regForm)
                return false;
            JumpIfMode(kNoThumb2, slow);
            mov(eax, Reg(op1));
            and_(eax, 0xFFFF);
            or_(eax, op3 << 16);
            mov(Reg(op1), eax);
            return true;
        case ARM_ID_CLZ: {
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
                return false;
            Xbyak::Label has;
            Xbyak::Label zero;
            mov(rax, reinterpret_cast<size_t>(&ArmFeatArmV5TE));
            cmp(dword[rax], 0);
            jne(has, T_NEAR);
            JumpIfMode(kNoPcPlus8, slow);
            L(has);
            mov(ecx, Reg(op2));
            mov(eax, 32);
            test(ecx, ecx);
            jz(zero, T_NEAR);
            bsr(eax, ecx);
            xor_(eax, 31);
            L(zero);
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_UADD8: case ARM_ID_USUB8: {
            // The four byte lanes at once: the low seven bits of each summed
            // (or differenced) apart from the top one, whose carry out (or
            // the absence of a borrow) is its GE bit.
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
                return false;
            JumpIfLacking(ArmFeatArmV6Media, slow);
            constexpr uint32_t kTop = 0x80808080u;
            mov(eax, Reg(op2));
            mov(ecx, Reg(op3));
            mov(esi, eax);
            xor_(esi, ecx);  // a ^ b
            if (id == ARM_ID_UADD8) {
                mov(edx, eax);
                and_(edx, ~kTop);
                mov(edi, ecx);
                and_(edi, ~kTop);
                add(edx, edi);
                mov(edi, esi);
                and_(edi, kTop);
                xor_(edx, edi);  // the lanes' sums
                // Carry out: a & b, or a | b where the sum's top bit is clear.
                mov(edi, eax);
                and_(edi, ecx);
                or_(eax, ecx);
                mov(ecx, edx);
                not_(ecx);
                and_(eax, ecx);
                or_(eax, edi);
            } else {
                mov(edx, eax);
                or_(edx, kTop);
                mov(edi, ecx);
                and_(edi, ~kTop);
                sub(edx, edi);
                mov(edi, esi);
                not_(edi);
                and_(edi, kTop);
                xor_(edx, edi);  // the lanes' differences
                // Borrow out: ~a & b, or a == b in the top bit and the
                // difference's top bit set; GE where there is none.
                not_(eax);
                and_(eax, ecx);
                not_(esi);
                and_(esi, edx);
                or_(eax, esi);
                not_(eax);
            }
            mov(Reg(op1), edx);
            // Bits 7, 15, 23 and 31 to bits 16-19 of the CPSR.
            and_(eax, kTop);
            shr(eax, 7);
            imul(eax, eax, 0x204081);
            shr(eax, 21);
            and_(eax, 0xF);
            shl(eax, 16);
            mov(ecx, dword[rbx + kCpsr]);
            and_(ecx, ~0xF0000u);
            or_(ecx, eax);
            mov(dword[rbx + kCpsr], ecx);
            return true;
        }
        case ARM_ID_SEL: {
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
                return false;
            JumpIfLacking(ArmFeatArmV6Media, slow);
            // GE bit k to byte k all ones: spread to bits 0, 8, 16 and 24,
            // then times 0xFF.
            mov(eax, dword[rbx + kCpsr]);
            shr(eax, 16);
            and_(eax, 0xF);
            imul(eax, eax, 0x204081);
            and_(eax, 0x01010101);
            imul(eax, eax, 0xFF);
            mov(ecx, Reg(op2));
            and_(ecx, eax);
            not_(eax);
            and_(eax, Reg(op3));
            or_(eax, ecx);
            mov(Reg(op1), eax);
            return true;
        }
        case ARM_ID_REV: case ARM_ID_REV16: case ARM_ID_REVSH:
            if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
                return false;
            JumpIfMode(kNoPcPlus8, slow);
            mov(eax, Reg(op2));
            if (id == ARM_ID_REVSH) {
                rol(ax, 8);
                movsx(eax, ax);
            } else {
                bswap(eax);
                if (id == ARM_ID_REV16)
                    ror(eax, 16);
            }
            mov(Reg(op1), eax);
            return true;
        default:
            return false;
        }
    }

    // A load or store of a word, byte or halfword with the mode's bank
    // known: the memory fast path's own steps (page-table look-up, stack
    // read check, ROM test, decoded-code test), inline. Whatever that path
    // would leave to its full form goes to the inline case before anything
    // has changed, and the inline case decides it afresh.
    bool EmitTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        TransferForm f;
        if (!TransferFormOf(inst, &f))
            return false;
        const uint32_t rd = (uint32_t)inst->op1;
        const uint32_t base_reg = (uint32_t)inst->op2;
        // A load relative to the PC (immediate offset, no write-back) reads
        // from an address known here, as ArmLiteralBase makes it.
        const bool literal = f.load && base_reg == ARM_REG_PC && rd < ARM_REG_PC &&
                             !inst->regForm && inst->preindex && !inst->writeback;
        if (!literal && !ArmTransferRegistersInBank(inst))
            return false;
        const bool write_back = !inst->preindex || inst->writeback;
        if (inst->regForm && (inst->shiftType > ARM_SHIFT_RRX ||
                              (inst->shiftType == ARM_SHIFT_RRX && inst->shiftAmount != 1)))
            return false;

        Xbyak::Label &slow = LongLabel();
        Xbyak::Label &accessed = LongLabel();
        JumpIfMode(f.declined_by, slow);
        // Only a load in the stack range looks at the stack mark (r11d).
        const bool stack_read = f.load && StackRangeMet();
        if (stack_read)
            mov(r11d, Reg(ARM_REG_SP));

        const Xbyak::Reg32 &after = EmitTransferAddress(inst, literal);
        if (f.size > 1) {
            test(esi, f.size - 1);
            jnz(slow, T_NEAR);
        }

        // The page: rdi + rsi the data. The access is aligned to its
        // size, so it stays in the page.
        EmitPageOf(f.size, slow, true);

        if (f.load) {
            const auto load = [&] {
                if (f.size == 4)
                    mov(eax, dword[rdi + rsi]);
                else if (f.size == 2)
                    f.sign_extends ? movsx(eax, word[rdi + rsi]) : movzx(eax, word[rdi + rsi]);
                else
                    f.sign_extends ? movsx(eax, byte[rdi + rsi]) : movzx(eax, byte[rdi + rsi]);
                if (write_back)
                    mov(Reg(base_reg), after);
                mov(Reg(rd), eax);
            };
            if (stack_read) {
                Xbyak::Label unchecked;
                test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
                jz(unchecked, T_NEAR);
                EmitOutsideStackSkip(esi, unchecked);
                // A stack read to report at once is the full path's.
                test(r11d, r11d);
                jz(slow, T_NEAR);
                cmp(esi, r11d);
                jae(unchecked, T_NEAR);
                // A read below the stack mark ends the block after it. No
                // other access of the block left one pending (it would have
                // ended there), so only this one needs the test.
                mov(rax, reinterpret_cast<size_t>(&StackReadPending));
                mov(qword[rax], rsi);
                load();
                jmp(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
                L(unchecked);
            }
            load();
        } else {
            // The ROM test and decoded instructions where the bytes go.
            EmitStoreChecks(f.size, slow);
            mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
            mov(byte[rax], 0);
            mov(eax, Reg(rd));
            if (f.size == 4)
                mov(dword[rdi + rsi], eax);
            else if (f.size == 2)
                mov(word[rdi + rsi], ax);
            else
                mov(byte[rdi + rsi], al);
            if (write_back)
                mov(Reg(base_reg), after);
            // A store leaves no stack read to report.
        }

        EmitAccessEnd(in, k, next, slow, accessed);
        return true;
    }

    // The address of a single load or store in esi, from its base (the
    // word-aligned PC value when `literal`) and its offset; returns the
    // register that holds the base after it (esi, or r8d after a
    // post-indexed one). Uses eax (and dl for RRX).
    const Xbyak::Reg32 &EmitTransferAddress(const ArmDecodedInstruction *inst, bool literal)
    {
        if (literal)
            mov(esi, (inst->address + (thumb_ ? 4u : 8u)) & ~3u);
        else
            mov(esi, Reg((uint32_t)inst->op2));
        const Xbyak::Reg32 &after = inst->preindex ? esi : r8d;
        if (!inst->preindex)
            mov(r8d, esi);
        if (inst->regForm) {
            mov(eax, Reg((uint32_t)inst->op3));
            if (inst->shiftType == ARM_SHIFT_RRX)
                EmitShift(ARM_SHIFT_RRX, 1, false);
            else
                EmitShift(inst->shiftType, inst->shiftAmount, false);
            if (inst->updown)
                add(after, eax);
            else
                sub(after, eax);
        } else if ((uint32_t)inst->op3 != 0) {
            if (inst->updown)
                add(after, (uint32_t)inst->op3);
            else
                sub(after, (uint32_t)inst->op3);
        }
        return after;
    }

    // To slow when a read at esi would leave a read below the stack pointer
    // to report (ArmReadLeavesReport): the stack checks on, esi in the
    // stack range the blocks are made for, and below the stack pointer or
    // with none. Uses r11d.
    void EmitReportedReadTo(Xbyak::Label &slow)
    {
        if (!StackRangeMet())
            return;
        Xbyak::Label unchecked;
        test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
        jz(unchecked, T_NEAR);
        EmitOutsideStackSkip(esi, unchecked);
        mov(r11d, Reg(ARM_REG_SP));
        test(r11d, r11d);
        jz(slow, T_NEAR);
        cmp(esi, r11d);
        jb(slow, T_NEAR);
        L(unchecked);
    }

    // Jumps to `outside` unless the address in `adr` lies in the program's
    // stack range that the blocks are made for (StackRangeMet).
    void EmitOutsideStackSkip(const Xbyak::Reg32 &adr, Xbyak::Label &outside)
    {
        if (cache.stack_low != 0) {
            cmp(adr, (uint32_t)cache.stack_low);
            jb(outside, T_NEAR);
        }
        if (cache.stack_high <= 0xFFFFFFFFu) {
            cmp(adr, (uint32_t)cache.stack_high);
            jae(outside, T_NEAR);
        }
    }

    // The page of the fast table holding [esi, esi + size) whole: rdi its
    // entry, so that rdi + rsi is the byte at esi; else to slow: the table does not
    // hold the page, or the range runs past its end (which `within` says it
    // cannot), so it cannot pass the top of the address space either. The
    // page size and the table are the ones the blocks are made for (the
    // run's mode tests them).
    void EmitPageOf(uint32_t size, Xbyak::Label &slow, bool within = false)
    {
        const uint32_t page_shift = cache.page_shift;
        if (!PageShiftServed(page_shift) || !cache.page_table) {
            jmp(slow, T_NEAR);
            return;
        }
        const uint32_t page_size = 1u << page_shift;
        // The page's entry (PageFastIndex): rdi + rsi is the byte at esi.
        mov(edi, esi);
        shr(edi, (uint8_t)page_shift);
        const size_t table = reinterpret_cast<size_t>(cache.page_table);
        if (table < 0x80000000u) {
            mov(rdi, qword[rdi * 8 + (uint32_t)table]);
        } else {
            mov(rax, table);
            mov(rdi, qword[rax + rdi * 8]);
        }
        test(rdi, rdi);
        jz(slow, T_NEAR);
        if (!within) {
            mov(edx, esi);
            and_(edx, page_size - 1);
            cmp(edx, page_size - size);
            ja(slow, T_NEAR);
        }
    }

    // To slow when the run's mode has `bit` and [rsi, rsi + size), which
    // stays on one page and so does not wrap, meets [low, high); else on
    // at `clear`, bound here.
    void EmitRangeTest(uint32_t bit, uint64_t low, uint64_t high, uint32_t size,
                       Xbyak::Label &clear, Xbyak::Label &slow)
    {
        test(r15d, bit);
        jz(clear, T_NEAR);
        if (high <= 0xFFFFFFFFu) {
            cmp(esi, (uint32_t)high);
            jae(clear, T_NEAR);
        }
        lea(rcx, ptr[rsi + size]);
        mov(rax, low);
        cmp(rcx, rax);
        ja(slow, T_NEAR);
        L(clear);
    }

    // A range [rsi, rsi + size) that meets the ROM (when checked) or
    // decoded instructions goes to slow. The ROM's bounds are the ones the
    // blocks are made for (the run's mode tests them): with none, no test.
    void EmitStoreChecks(uint32_t size, Xbyak::Label &slow)
    {
        if (cache.rom_low < cache.rom_high) {
            Xbyak::Label unprotected;
            EmitRangeTest(ARM_FAST_MEMORY_ROM_CHECK, cache.rom_low, cache.rom_high, size,
                          unprotected, slow);
        }
        Xbyak::Label no_code;
        const size_t low = reinterpret_cast<size_t>(&decode_cache.held_low);
        const size_t high = reinterpret_cast<size_t>(&decode_cache.held_high);
        static_assert(offsetof(DecodeCache, held_high) - offsetof(DecodeCache, held_low) < 0x80,
                      "both bounds are read from one base");
        mov(rax, low);
        cmp(rsi, qword[rax + (uint32_t)(high - low)]);
        jae(no_code, T_NEAR);
        lea(rcx, ptr[rsi + size]);
        cmp(rcx, qword[rax]);
        ja(slow, T_NEAR);
        L(no_code);
    }

    // LDM and STM in the inline case's common form (no User-bank or
    // exception-return form, a base other than the PC): every word on one
    // page of the fast table, as the inline case does them; whatever it
    // would decline, and anything the host code does not check itself,
    // goes to the inline case before anything changed. LDM of the PC (a
    // return, the block's last instruction) interworks on the model the
    // block was made under when it has BLX; with the base in the list, or
    // reading below the stack pointer, it is the inline case's.
    bool EmitBlockTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const bool load = inst->id == ARM_ID_LDM;
        if (!load && inst->id != ARM_ID_STM)
            return false;
        const uint32_t base_reg = (uint32_t)inst->op1;
        const uint32_t list = (uint32_t)inst->op2 & 0xFFFF;
        const bool loads_pc = (list & 0x8000) != 0;
        if (inst->variant || base_reg >= ARM_REG_PC || list == 0 ||
            (loads_pc && (!load || (list & (1u << base_reg)) != 0)))
            return false;
        const uint32_t count = (uint32_t)std::popcount(list);
        const uint32_t size = 4 * count;

        Xbyak::Label &slow = LongLabel();
        Xbyak::Label &accessed = LongLabel();
        // Under a capture (the trace budget's charge is the inline case's)
        // kSlowMemory is set too.
        JumpIfMode(kSlowMemory | kBlockFlags | (loads_pc ? kInstrumented : 0), slow);
        if (loads_pc)
            EmitModelCheck(slow);
        if (load) {
            EmitStackMark(slow);
        }
        // r10d: the base; esi: the first address; r8d: the base after.
        mov(r10d, Reg(base_reg));
        test(r10d, 3);
        jnz(slow, T_NEAR);
        if (inst->preindex && inst->updown) {
            lea(esi, ptr[r10d + 4]);
            lea(r8d, ptr[r10d + size]);
        } else if (inst->updown) {
            mov(esi, r10d);
            lea(r8d, ptr[r10d + size]);
        } else if (inst->preindex) {
            lea(esi, ptr[r10d - size]);
            mov(r8d, esi);
        } else {
            lea(esi, ptr[r10d - size + 4]);
            lea(r8d, ptr[r10d - size]);
        }
        EmitBlockPage(size, slow);
        if (!load)
            EmitStoreChecks(size, slow);
        if (loads_pc)
            EmitStackReadsAhead(size, slow);

        uint32_t offset = 0;
        if (!load) {
            mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
            mov(byte[rax], 0);
        }
        const uint32_t lowest = (uint32_t)std::countr_zero(list);
        const bool final_base = !load && inst->writeback && (list & (1u << base_reg)) != 0 &&
                                base_reg != lowest;
        for (uint32_t rest = list; rest != 0; rest &= rest - 1) {
            const uint32_t r = (uint32_t)std::countr_zero(rest);
            if (load && r == ARM_REG_PC) {
                mov(edx, dword[rdi + offset]);
            } else if (load) {
                if (!loads_pc)
                    EmitWordReadCheck(offset);
                mov(eax, dword[rdi + offset]);
                mov(Reg(r), eax);
            } else {
                if (final_base && r == base_reg)
                    mov(dword[rdi + offset], r8d);
                else {
                    mov(eax, Reg(r));
                    mov(dword[rdi + offset], eax);
                }
            }
            offset += 4;
        }
        // One sequential cycle a register; the row's two N cycles cover a
        // store's first; the PC's refill costs one more of each.
        mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[0]));
        add(qword[rax + 8 * ARM_CYCLE_S], load ? count + (loads_pc ? 1 : 0) : count - 1);
        if (loads_pc)
            add(qword[rax + 8 * ARM_CYCLE_N], 1);
        if (inst->writeback && (!load || (list & (1u << base_reg)) == 0))
            mov(Reg(base_reg), r8d);
        if (loads_pc) {
            mov(eax, edx);
            EmitPcWrite(ArmModelHasBlx(ArmProcessorModel));
            jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
        }
        // A store, or a read outside any stack range, leaves no stack read
        // to report.
        if (load && StackRangeMet())
            jmp(accessed, T_NEAR);

        EmitAccessEnd(in, k, next, slow, accessed);
        return true;
    }

    // LDRD and STRD (ARM: the pair Rt, Rt + 1; Thumb-2: Rt, Rt2) with an
    // immediate offset from a base other than the PC, as their inline case
    // does them: on the model the block was made under when it has them,
    // without debug flag 124 (which wants eight-byte alignment), a word
    // aligned address, both words on one page of the fast table; the base
    // written back first. Anything else goes to the inline case before
    // anything changed.
    bool EmitDoubleword(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t id = inst->id;
        const bool load = id == ARM_ID_LDRD || id == ARM_ID_T2_LDRD;
        const bool pair_named = id == ARM_ID_T2_LDRD || id == ARM_ID_T2_STRD;
        if (!load && id != ARM_ID_STRD && !pair_named)
            return false;
        const uint32_t first = (uint32_t)inst->op1;
        const uint32_t second = pair_named ? (uint32_t)inst->op4 : first + 1;
        const uint32_t base_reg = (uint32_t)inst->op2;
        if (first >= ARM_REG_PC || second >= ARM_REG_PC || base_reg >= ARM_REG_PC ||
            inst->regForm || !ArmModelHasBlx(ArmProcessorModel))
            return false;
        const bool write_back = !inst->preindex || inst->writeback;

        Xbyak::Label &slow = LongLabel();
        Xbyak::Label &accessed = LongLabel();
        JumpIfMode(kSlowMemory, slow);
        EmitModelCheck(slow);
        mov(rax, reinterpret_cast<size_t>(&sim_state.debugflags[124]));
        cmp(byte[rax], 0);
        jne(slow, T_NEAR);
        if (load)
            EmitStackMark(slow);
        // esi: the address; r8d: the base after.
        mov(r8d, Reg(base_reg));
        mov(esi, r8d);
        const uint32_t offset = (uint32_t)inst->op3;
        if (offset != 0) {
            if (inst->updown)
                add(r8d, offset);
            else
                sub(r8d, offset);
        }
        if (inst->preindex)
            mov(esi, r8d);
        test(esi, 3);
        jnz(slow, T_NEAR);
        EmitBlockPage(8, slow);
        if (!load) {
            EmitStoreChecks(8, slow);
            mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
            mov(byte[rax], 0);
        }
        if (write_back)
            mov(Reg(base_reg), r8d);
        for (uint32_t word = 0; word < 2; word++) {
            const uint32_t r = word ? second : first;
            if (load) {
                EmitWordReadCheck(4 * word);
                mov(eax, dword[rdi + 4 * word]);
                mov(Reg(r), eax);
            } else {
                mov(eax, Reg(r));
                mov(dword[rdi + 4 * word], eax);
            }
        }
        if (load && StackRangeMet())
            jmp(accessed, T_NEAR);

        EmitAccessEnd(in, k, next, slow, accessed);
        return true;
    }

    // The word read at esi + offset of a block read: one below the stack
    // mark (r11d) in the stack is noted, when the fast-memory mode checks
    // the stack.
    void EmitWordReadCheck(uint32_t offset)
    {
        if (!StackRangeMet())
            return;
        Xbyak::Label unchecked;
        test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
        jz(unchecked, T_NEAR);
        lea(ecx, ptr[esi + offset]);
        EmitOutsideStackSkip(ecx, unchecked);
        cmp(ecx, r11d);
        jae(unchecked, T_NEAR);
        mov(rax, reinterpret_cast<size_t>(&StackReadPending));
        mov(qword[rax], rcx);
        L(unchecked);
    }

    // To slow when a word of the block read [esi, esi + size) may lie in
    // the stack range below the stack mark (r11d) while the fast-memory mode
    // checks the stack: a return cannot carry the report out of its block.
    void EmitStackReadsAhead(uint32_t size, Xbyak::Label &slow)
    {
        if (!StackRangeMet())
            return;
        Xbyak::Label clear;
        cmp(esi, r11d);
        jae(clear, T_NEAR);
        EmitRangeTest(ARM_FAST_MEMORY_STACK_CHECK, cache.stack_low, cache.stack_high, size, clear,
                      slow);
    }

    // To slow unless the core is still the model the block was made for,
    // for a template that decided by the model's features.
    void EmitModelCheck(Xbyak::Label &slow)
    {
        mov(rax, reinterpret_cast<size_t>(&ArmProcessorModel));
        cmp(dword[rax], ArmProcessorModel);
        jne(slow, T_NEAR);
    }

    // The PC from the target in eax without its bit 0, as a branch writes
    // it (keep_bit0: as a load of the PC in ARM state on a core without
    // interworking writes it, whole); with interworking the T bit takes
    // that bit first. Uses ecx.
    void EmitPcWrite(bool interwork, bool keep_bit0 = false)
    {
        if (interwork) {
            mov(ecx, eax);
            and_(ecx, 1);
            shl(ecx, 5);
            and_(dword[rbx + kCpsr], ~(uint32_t)ARM_CPSR_T);
            or_(dword[rbx + kCpsr], ecx);
        }
        if (!keep_bit0)
            and_(eax, ~1u);
        mov(dword[rbx + 4 * ARM_REG_PC], eax);
        // ArmPcWritten, which a branch's inline case sets, is left alone:
        // nothing reads it between two instructions of a batch (the full
        // step clears it before its handler, the batch sets it at its end).
    }

    // The register-file slot of a VFP single register, or of a word of a
    // double one.
    static uint32_t VfpSlot(uint32_t n, bool dbl, bool high)
    {
        if (!dbl)
            return ARM_VFP_SINGLE_BASE + n;
        const uint32_t base = (n >= 16 && n <= 31) ? ARM_VFP_HIGH_DOUBLE_BASE + 2 * (n - 16)
                                                   : ARM_VFP_SINGLE_BASE + 2 * n;
        return base + (high ? 1 : 0);
    }

    // VFP loads and stores of one register (immediate offset, no
    // write-back; loads from the PC too) or of a block (increment after, decrement before), in
    // their inline case's form, on the memory fast path's terms as the
    // block transfers; whatever the inline case would decline, and anything
    // the host code does not check itself, goes to it before anything
    // changed.
    bool EmitVfpTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        bool load;
        bool block = true;
        bool decrement = false;
        switch (inst->id) {
        case ARM_ID_FLDS: case ARM_ID_FLDD: load = true; block = false; break;
        case ARM_ID_FSTS: case ARM_ID_FSTD: load = false; block = false; break;
        case ARM_ID_FLDMIAS: case ARM_ID_FLDMIAD: load = true; break;
        case ARM_ID_FSTMIAS: case ARM_ID_FSTMIAD: load = false; break;
        case ARM_ID_FLDMDBS: case ARM_ID_FLDMDBD: load = true; decrement = true; break;
        case ARM_ID_FSTMDBS: case ARM_ID_FSTMDBD: load = false; decrement = true; break;
        default: return false;
        }
        const bool dbl = inst->precision != ARM_VFP_SINGLE;
        const uint32_t base_reg = block ? (uint32_t)inst->op1 : (uint32_t)inst->op2;
        const uint32_t first = block ? (uint32_t)inst->op2 : (uint32_t)inst->op1;
        const uint32_t count = block ? (uint32_t)inst->op3 : 1;
        // A single load relative to the PC reads from an address known
        // here, as ArmLiteralBase makes it.
        const bool literal = load && !block && base_reg == ARM_REG_PC;
        if ((base_reg >= ARM_REG_PC && !literal) || count == 0 ||
            (!block && (!inst->preindex || inst->writeback)) || (block && first + count > 32))
            return false;
        const uint32_t size = count << (dbl ? 3 : 2);

        Xbyak::Label &slow = LongLabel();
        Xbyak::Label &accessed = LongLabel();
        // Doubles above D15 where the core has them. Under a capture (the
        // trace budget's charge is the inline case's) kSlowMemory is set.
        JumpIfMode(kSlowMemory | kNoVfp | kVfpDisabled |
                       (block && dbl && first + count > 16 ? kNoArmV7 : 0),
                   slow);

        // esi: the first address; r8d: the base after.
        if (literal)
            mov(esi, (inst->address + (thumb_ ? 4u : 8u)) & ~3u);
        else
            mov(esi, Reg(base_reg));
        if (!block) {
            if (inst->updown)
                add(esi, (uint32_t)inst->op3);
            else
                sub(esi, (uint32_t)inst->op3);
        } else if (decrement) {
            sub(esi, size);
            mov(r8d, esi);
        } else {
            lea(r8d, ptr[esi + size]);
        }
        test(esi, 3);
        jnz(slow, T_NEAR);
        EmitBlockPage(size, slow);
        if (load) {
            EmitStackMark(slow);
        } else {
            EmitStoreChecks(size, slow);
            mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
            mov(byte[rax], 0);
        }
        if (block && inst->writeback)
            mov(Reg(base_reg), r8d);
        uint32_t offset = 0;
        for (uint32_t n = first; n < first + count; n++) {
            for (uint32_t word = 0; word < (dbl ? 2u : 1u); word++) {
                const Xbyak::Address slot = dword[rbx + 4 * VfpSlot(n, dbl, word == 1)];
                if (load) {
                    EmitWordReadCheck(offset);
                    mov(eax, dword[rdi + offset]);
                    mov(slot, eax);
                } else {
                    mov(eax, slot);
                    mov(dword[rdi + offset], eax);
                }
                offset += 4;
            }
        }
        // A store, or a read outside any stack range, leaves no stack read
        // to report.
        if (load && StackRangeMet())
            jmp(accessed, T_NEAR);

        EmitAccessEnd(in, k, next, slow, accessed);
        return true;
    }

    // The raw bits of a VFP register (single in eax, double in rax).
    void LoadVfp(const Xbyak::Reg64 &to, uint32_t n, bool dbl)
    {
        const Xbyak::Reg32 low = to.cvt32();
        mov(low, dword[rbx + 4 * VfpSlot(n, dbl, false)]);
        if (dbl) {
            mov(edx, dword[rbx + 4 * VfpSlot(n, dbl, true)]);
            shl(rdx, 32);
            or_(to, rdx);
        }
    }

    // The magnitude's bits of the value in `bits` into rcx (sign dropped),
    // ZF set when it is zero.
    void Magnitude(const Xbyak::Reg64 &bits, bool dbl)
    {
        mov(rcx, bits);
        if (dbl) {
            btr(rcx, 63);
            test(rcx, rcx);
        } else {
            and_(ecx, 0x7FFFFFFF);
        }
    }

    // To slow when the value in `bits` is a denormal; rcx is left its
    // exponent field (0 for a zero).
    void JumpIfDenormal(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
    {
        Xbyak::Label zero;
        Magnitude(bits, dbl);
        jz(zero, T_NEAR);
        shr(rcx, dbl ? 52 : 23);
        jz(slow, T_NEAR);
        L(zero);
    }

    // To slow unless the value in `bits` is normal or zero.
    void JumpUnlessPlain(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
    {
        JumpIfDenormal(bits, dbl, slow);
        cmp(ecx, dbl ? 0x7FF : 0xFF);
        je(slow, T_NEAR);
    }

    // To slow unless the result in rax is finite and above the smallest
    // normal magnitude.
    void JumpUnlessFits(bool dbl, Xbyak::Label &slow)
    {
        Magnitude(rax, dbl);
        JumpUnlessMagnitudeIn(dbl, false, dbl ? 0x0010000000000001ull : 0x00800001u,
                              dbl ? 0x7FEFFFFFFFFFFFFFull : 0x7F7FFFFFu, slow);
    }

    // To slow unless the magnitude in rcx, ZF set by its making when it is
    // zero, is zero (with zero_ok) or from low to high. Uses rdx.
    void JumpUnlessMagnitudeIn(bool dbl, bool zero_ok, uint64_t low, uint64_t high,
                               Xbyak::Label &slow)
    {
        Xbyak::Label within;
        if (zero_ok)
            jz(within, T_NEAR);
        if (dbl) {
            mov(rdx, low);
            cmp(rcx, rdx);
            jb(slow, T_NEAR);
            mov(rdx, high);
            cmp(rcx, rdx);
            ja(slow, T_NEAR);
        } else {
            cmp(ecx, (uint32_t)low);
            jb(slow, T_NEAR);
            cmp(ecx, (uint32_t)high);
            ja(slow, T_NEAR);
        }
        L(within);
    }

    void ToXmm(const Xbyak::Xmm &x, const Xbyak::Reg64 &bits, bool dbl)
    {
        if (dbl)
            movq(x, bits);
        else
            movd(x, bits.cvt32());
    }

    // After the host's floating-point operations of a template, before it
    // changes anything: on unless they raised a flag that FPSCR does not
    // hold yet (MXCSR's and FPSCR's flags are both cumulative). Inexact
    // alone, with FPSCR.IXC set, changes nothing; anything else (a first
    // inexact result, an invalid operation, a division by zero, an
    // overflow, or a flag that code before left raised) goes to the inline
    // case, the host's flags cleared first, which does the operation
    // again and raises exactly its own flags. An inexact result is the
    // host's rounding to nearest, taken only while ArmVfpHostArithmetic is
    // on and, where the FPSCR's rounding mode decides (rounds_by_mode), it
    // asks for that. Uses [rsp].
    void EmitHostFlagsCheck(Xbyak::Label &slow, bool rounds_by_mode)
    {
        // MXCSR's flags: invalid, denormal operand, division by zero,
        // overflow, underflow, inexact.
        constexpr uint8_t kHostInexact = 0x20;
        constexpr uint8_t kHostOthers = 0x1D;  // all but inexact and denormal
        Xbyak::Label &fresh = LongLabel();
        Xbyak::Label done;
        stmxcsr(dword[rsp]);
        test(byte[rsp], kHostOthers);
        jnz(fresh, T_NEAR);
        test(byte[rsp], kHostInexact);
        jz(done, T_NEAR);
        JumpIfMode(kNoHostVfp | (rounds_by_mode ? kVfpNotPlain : 0), fresh);
        test(byte[rbx + 4 * ARM_REG_FPSCR], ARM_FPSCR_IXC);
        jz(fresh, T_NEAR);
        L(done);
        cold_.push_back([this, &fresh, &slow] {
            L(fresh);
            and_(dword[rsp], ~0x3Fu);
            ldmxcsr(dword[rsp]);
            jmp(slow, T_NEAR);
        });
    }

    // To slow unless the result in rax is zero, above the smallest normal
    // magnitude (below, it may have been tiny before its rounding) or
    // infinite. A NaN, which only an invalid operation on operands that are
    // not NaNs makes, goes there too, as the host's invalid flag would send
    // it (the inline case makes the default NaN). Uses rcx and rdx.
    void JumpUnlessResultTaken(bool dbl, Xbyak::Label &slow)
    {
        Magnitude(rax, dbl);
        JumpUnlessMagnitudeIn(dbl, true, dbl ? 0x0010000000000001ull : 0x00800001u,
                              dbl ? 0x7FF0000000000000ull : 0x7F800000u, slow);
    }

    // The scalar VFP arithmetic that the batch step does in the host's
    // arithmetic, under the same conditions (round to nearest; operands
    // zero, normal or infinite; results, and the products of the
    // multiply-accumulates, not tiny; see ArmVfpHostDataProcessing), with
    // SSE, the flags as EmitHostFlagsCheck takes them; anything else goes
    // to the inline case, which leaves it to the model.
    bool EmitVfpArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        ArmVfpHostOp op;
        switch (inst->id) {
        case ARM_ID_FADDS: case ARM_ID_FADDD: op = ArmVfpHostOp::Add; break;
        case ARM_ID_FSUBS: case ARM_ID_FSUBD: op = ArmVfpHostOp::Subtract; break;
        case ARM_ID_FMULS: case ARM_ID_FMULD: op = ArmVfpHostOp::Multiply; break;
        case ARM_ID_FNMULS: case ARM_ID_FNMULD: op = ArmVfpHostOp::NegatedMultiply; break;
        case ARM_ID_FDIVS: case ARM_ID_FDIVD: op = ArmVfpHostOp::Divide; break;
        case ARM_ID_FSQRTS: case ARM_ID_FSQRTD: op = ArmVfpHostOp::SquareRoot; break;
        case ARM_ID_FMACS: case ARM_ID_FMACD: op = ArmVfpHostOp::Fmac; break;
        case ARM_ID_FNMACS: case ARM_ID_FNMACD: op = ArmVfpHostOp::Fnmac; break;
        case ARM_ID_FMSCS: case ARM_ID_FMSCD: op = ArmVfpHostOp::Fmsc; break;
        case ARM_ID_FNMSCS: case ARM_ID_FNMSCD: op = ArmVfpHostOp::Fnmsc; break;
        default: return false;
        }
        if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
            return false;
        const bool dbl = inst->precision == ARM_VFP_DOUBLE;
        const uint32_t d = (uint32_t)inst->op1;
        const uint32_t n = (uint32_t)inst->op2;
        const uint32_t m = (uint32_t)inst->op3;
        const bool unary = op == ArmVfpHostOp::SquareRoot;
        const bool accumulates = op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac ||
                                 op == ArmVfpHostOp::Fmsc || op == ArmVfpHostOp::Fnmsc;
        const bool product = accumulates || op == ArmVfpHostOp::Multiply ||
                             op == ArmVfpHostOp::NegatedMultiply;
        const uint64_t sign = dbl ? 0x8000000000000000ull : 0x80000000u;

        Xbyak::Label &slow = LongLabel();
        // No short vectors, round to nearest.
        JumpIfMode(kNoVfp | kNoHostVfp | kVfpDisabled | kVfpNotPlain, slow);

        // r8: n, r9: m, r10: d, as bits; each zero, normal or infinite.
        LoadVfp(r8, n, dbl);
        JumpUnlessOrdinary(r8, dbl, slow);
        if (!unary) {
            LoadVfp(r9, m, dbl);
            JumpUnlessOrdinary(r9, dbl, slow);
        }
        if (accumulates) {
            LoadVfp(r10, d, dbl);
            JumpUnlessOrdinary(r10, dbl, slow);
        }
        ToXmm(xmm1, r8, dbl);
        if (!unary)
            ToXmm(xmm2, r9, dbl);
        // The result's bits end in rax. An underflow raises the host's
        // underflow flag, which sends it to the inline case; an exact tiny
        // result does not, and goes there by its magnitude.
        if (product) {
            dbl ? mulsd(xmm1, xmm2) : mulss(xmm1, xmm2);
            dbl ? movq(rax, xmm1) : movd(eax, xmm1);
            if (accumulates) {
                // A product that underflowed to zero would leave a sum
                // that looks plain below: exactly zero only from a zero
                // operand.
                Xbyak::Label nonzero;
                Xbyak::Label zero;
                Magnitude(rax, dbl);
                jnz(nonzero, T_NEAR);
                Magnitude(r8, dbl);
                jz(zero, T_NEAR);
                Magnitude(r9, dbl);
                jnz(slow, T_NEAR);
                L(nonzero);
                JumpUnlessResultTaken(dbl, slow);
                L(zero);
            }
            if (op == ArmVfpHostOp::NegatedMultiply || op == ArmVfpHostOp::Fnmac ||
                op == ArmVfpHostOp::Fnmsc) {
                mov(rdx, sign);
                xor_(rax, rdx);
            }
            if (accumulates) {
                // Fd + P, Fd - P, P - Fd, -P - Fd with P negated above.
                ToXmm(xmm1, rax, dbl);
                ToXmm(xmm0, r10, dbl);
                if (op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac) {
                    dbl ? addsd(xmm0, xmm1) : addss(xmm0, xmm1);
                    dbl ? movq(rax, xmm0) : movd(eax, xmm0);
                } else {
                    dbl ? subsd(xmm1, xmm0) : subss(xmm1, xmm0);
                    dbl ? movq(rax, xmm1) : movd(eax, xmm1);
                }
            }
        } else {
            switch (op) {
            case ArmVfpHostOp::Add: dbl ? addsd(xmm1, xmm2) : addss(xmm1, xmm2); break;
            case ArmVfpHostOp::Subtract: dbl ? subsd(xmm1, xmm2) : subss(xmm1, xmm2); break;
            case ArmVfpHostOp::SquareRoot: dbl ? sqrtsd(xmm1, xmm1) : sqrtss(xmm1, xmm1); break;
            default: dbl ? divsd(xmm1, xmm2) : divss(xmm1, xmm2); break;
            }
            dbl ? movq(rax, xmm1) : movd(eax, xmm1);
        }
        // With FPSCR.IXC set, a result that is finite and above the
        // smallest normal magnitude can have raised nothing but inexact:
        // the host's flags need no test.
        Xbyak::Label flags;
        Xbyak::Label taken;
        JumpIfMode(kVfpNoInexact, flags);
        JumpUnlessFits(dbl, flags);
        jmp(taken, T_NEAR);
        L(flags);
        EmitHostFlagsCheck(slow, true);
        JumpUnlessResultTaken(dbl, slow);
        L(taken);
        mov(dword[rbx + 4 * VfpSlot(d, dbl, false)], eax);
        if (dbl) {
            shr(rax, 32);
            mov(dword[rbx + 4 * VfpSlot(d, dbl, true)], eax);
        }
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    // A load of the PC that ends its block (a switch through a table, a
    // veneer, a return) in the form ArmLoadPcInBank takes, on the memory
    // fast path's terms and for the processor model it was made for (which
    // decides the interworking); whatever the inline case would decline,
    // and anything the host code does not check itself, goes to the inline
    // case before anything changed. It leaves through the computed-target
    // exit.
    bool EmitLoadPc(const ArmJitInstruction &in, uint32_t k, uint32_t count, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t base_reg = (uint32_t)inst->op2;
        const uint32_t rm = (uint32_t)inst->op3;
        const bool write_back = !inst->preindex || inst->writeback;
        if (inst->id != ARM_ID_LDR || (uint32_t)inst->op1 != ARM_REG_PC || k + 1 != count ||
            inst->byteAccess || base_reg > ARM_REG_PC || (base_reg == ARM_REG_PC && write_back) ||
            (inst->regForm &&
             (rm >= ARM_REG_PC || inst->shiftByReg || (write_back && rm == base_reg) ||
              inst->shiftType > ARM_SHIFT_RRX ||
              (inst->shiftType == ARM_SHIFT_RRX && inst->shiftAmount != 1))))
            return false;
        Xbyak::Label slow;
        JumpIfMode(kSlowMemory | kInstrumented, slow);
        const bool interwork = ArmModelHasBlx(ArmProcessorModel);
        EmitModelCheck(slow);

        const Xbyak::Reg32 &after = EmitTransferAddress(inst, base_reg == ARM_REG_PC);
        test(esi, 3);
        jnz(slow, T_NEAR);
        // A read that leaves a report of a read below the stack pointer is
        // the inline case's (which declines it).
        EmitReportedReadTo(slow);
        EmitPageOf(4, slow);
        mov(eax, dword[rdi + rsi]);
        if (write_back)
            mov(Reg(base_reg), after);
        // The PC is written in the old state (a Thumb-state write drops bit
        // 0), the T bit taking bit 0 where the model interworks.
        EmitPcWrite(interwork, !interwork && !thumb_);
        static_assert(ARM_CYCLE_N == 0 && ARM_CYCLE_S == 1, "xmm8 holds the N and S cycles");
        paddq(xmm8, ptr[rip + whole_cycles_ + 64]);
        jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
        L(slow);
        EmitInlineCase(in, k, next);
        return true;
    }

    // The FPSCR's slot.
    Xbyak::Address Fpscr() { return dword[rbx + 4 * ARM_REG_FPSCR]; }

    // A VFP register's word: single n, or the low or high word of double n.
    Xbyak::Address VfpWord(uint32_t n, bool dbl, bool high = false)
    {
        return dword[rbx + 4 * VfpSlot(n, dbl, high)];
    }

    // To slow unless the value in `bits` is normal, zero or infinite:
    // NaNs (whose exceptions and quieting are the model's) and denormals
    // (which flush-to-zero flushes with a flag) go there. Uses rcx and rdx.
    void JumpUnlessOrdinary(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
    {
        Magnitude(bits, dbl);
        JumpUnlessMagnitudeIn(dbl, true, dbl ? 0x0010000000000000ull : 0x00800000u,
                              dbl ? 0x7FF0000000000000ull : 0x7F800000u, slow);
    }

    Xbyak::Label &LongLabel(void)
    {
        labels_.emplace_back();
        return labels_.back();
    }

    // The instruction's inline case where the template declines, then on:
    // out of line, after the block's body, so that the fast path goes
    // straight on into the next instruction. `next` and `slow` are
    // LongLabels.
    void EmitSlowPath(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                      Xbyak::Label &slow)
    {
        const ArmJitInstruction *p = &in;
        Xbyak::Label *to = &next;
        Xbyak::Label *from = &slow;
        cold_.push_back([this, p, k, to, from] {
            L(*from);
            EmitInlineCase(*p, k, *to);
            jmp(*to, T_NEAR);
        });
    }

    // Moves between core and VFP registers, FMSTAT, FCONSTS and FCONSTD (the
    // constant made here), and FCPY, FNEG and FABS, which change no bit but
    // the sign (the model's copy keeps NaNs, signalling ones included, and
    // denormals as they are and raises nothing): no arithmetic, the unit
    // enabled and, for the copies, no short vectors. Core registers are
    // other than the PC, as in the inline case's form.
    bool EmitVfpMove(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t id = inst->id;
        const uint32_t op1 = (uint32_t)inst->op1;
        const uint32_t op2 = (uint32_t)inst->op2;
        const uint32_t op3 = (uint32_t)inst->op3;
        // The fields that name core registers (1: op1, 2: op2, 4: op3).
        uint32_t core = 0;
        bool copy = false;
        switch (id) {
        case ARM_ID_FMRS: case ARM_ID_FMRDH: case ARM_ID_FMRDL: core = 1; break;
        case ARM_ID_FMSR: case ARM_ID_FMDHR: case ARM_ID_FMDLR: core = 2; break;
        case ARM_ID_FMDRR: case ARM_ID_FMSRR: core = 6; break;
        case ARM_ID_FMRRD: case ARM_ID_FMRRS: core = 3; break;
        case ARM_ID_FMSTAT: case ARM_ID_FCONSTS: case ARM_ID_FCONSTD: break;
        case ARM_ID_FCPYS: case ARM_ID_FCPYD: case ARM_ID_FNEGS: case ARM_ID_FNEGD:
        case ARM_ID_FABSS: case ARM_ID_FABSD:
            copy = true;
            break;
        default: return false;
        }
        if (((core & 1) && op1 >= ARM_REG_PC) || ((core & 2) && op2 >= ARM_REG_PC) ||
            ((core & 4) && op3 >= ARM_REG_PC) || (id == ARM_ID_FMSRR && op1 >= 31) ||
            (id == ARM_ID_FMRRS && op3 >= 31) ||
            (copy && inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE))
            return false;

        Xbyak::Label &slow = LongLabel();
        JumpIfMode(kNoVfp | kVfpDisabled, slow);
        switch (id) {
        case ARM_ID_FMRS:
        case ARM_ID_FMRDH:
        case ARM_ID_FMRDL:
            mov(eax, VfpWord(op2, id != ARM_ID_FMRS, id == ARM_ID_FMRDH));
            mov(Reg(op1), eax);
            break;
        case ARM_ID_FMSR:
        case ARM_ID_FMDHR:
        case ARM_ID_FMDLR:
            mov(eax, Reg(op2));
            mov(VfpWord(op1, id != ARM_ID_FMSR, id == ARM_ID_FMDHR), eax);
            break;
        case ARM_ID_FMDRR:
        case ARM_ID_FMSRR: {
            const bool dbl = id == ARM_ID_FMDRR;
            mov(eax, Reg(op2));
            mov(VfpWord(op1, dbl), eax);
            mov(eax, Reg(op3));
            mov(dbl ? VfpWord(op1, true, true) : VfpWord(op1 + 1, false), eax);
            break;
        }
        case ARM_ID_FMRRD:
        case ARM_ID_FMRRS: {
            // In this order: Rt2 wins where the two are one register.
            const bool dbl = id == ARM_ID_FMRRD;
            mov(eax, VfpWord(op3, dbl));
            mov(Reg(op1), eax);
            mov(eax, dbl ? VfpWord(op3, true, true) : VfpWord(op3 + 1, false));
            mov(Reg(op2), eax);
            break;
        }
        case ARM_ID_FCONSTS:
            mov(VfpWord(op1, false), ArmVfpConstantWord(op2, false));
            break;
        case ARM_ID_FCONSTD:
            mov(VfpWord(op1, true), 0);
            mov(VfpWord(op1, true, true), ArmVfpConstantWord(op2, true));
            break;
        case ARM_ID_FMSTAT:
            mov(eax, Fpscr());
            shr(eax, 28);
            EmitFlagsFromNibble(*this);
            break;
        default: {
            // The copies: a short vector is the model's.
            const bool dbl = inst->precision == ARM_VFP_DOUBLE;
            test(Fpscr(), 7u << ARM_FPSCR_LEN_SHIFT);
            jnz(slow, T_NEAR);
            if (dbl) {
                mov(eax, VfpWord(op2, true));
                mov(VfpWord(op1, true), eax);
            }
            mov(eax, VfpWord(op2, dbl, dbl));
            if (id == ARM_ID_FNEGS || id == ARM_ID_FNEGD)
                xor_(eax, 0x80000000u);
            else if (id == ARM_ID_FABSS || id == ARM_ID_FABSD)
                and_(eax, 0x7FFFFFFFu);
            mov(VfpWord(op1, dbl, dbl), eax);
            break;
        }
        }
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    // FCMP, FCMPE and their forms against zero: NZCV into the FPSCR. The
    // host's UCOMIS raises invalid for a signalling NaN only, as FCMP does,
    // and COMIS for any NaN, as FCMPE does: an unordered compare that
    // raised it is the inline case's, which raises it in the FPSCR. So is
    // a denormal operand under flush-to-zero (compared as a zero, with a
    // flag).
    bool EmitVfpCompare(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        bool with_zero;
        bool signalling;
        switch (inst->id) {
        case ARM_ID_FCMPS: case ARM_ID_FCMPD: with_zero = false; signalling = false; break;
        case ARM_ID_FCMPES: case ARM_ID_FCMPED: with_zero = false; signalling = true; break;
        case ARM_ID_FCMPZS: case ARM_ID_FCMPZD: with_zero = true; signalling = false; break;
        case ARM_ID_FCMPEZS: case ARM_ID_FCMPEZD: with_zero = true; signalling = true; break;
        default: return false;
        }
        if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
            return false;
        const bool dbl = inst->precision == ARM_VFP_DOUBLE;

        Xbyak::Label &slow = LongLabel();
        JumpIfMode(kNoVfp | kVfpDisabled, slow);
        LoadVfp(r8, (uint32_t)inst->op1, dbl);
        if (!with_zero)
            LoadVfp(r9, (uint32_t)inst->op2, dbl);
        Xbyak::Label unflushed;
        test(r15d, kVfpFlushToZero);
        jz(unflushed, T_NEAR);
        JumpIfDenormal(r8, dbl, slow);
        if (!with_zero)
            JumpIfDenormal(r9, dbl, slow);
        L(unflushed);
        ToXmm(xmm0, r8, dbl);
        if (with_zero)
            xorps(xmm1, xmm1);
        else
            ToXmm(xmm1, r9, dbl);
        if (signalling)
            dbl ? comisd(xmm0, xmm1) : comiss(xmm0, xmm1);
        else
            dbl ? ucomisd(xmm0, xmm1) : ucomiss(xmm0, xmm1);
        // Less: N; equal: Z and C; greater: C; unordered: C and V.
        Xbyak::Label ordered;
        Xbyak::Label made;
        jnp(ordered, T_NEAR);
        EmitHostFlagsCheck(slow, false);
        mov(eax, 0x3u << 28);
        jmp(made, T_NEAR);
        L(ordered);
        setb(al);
        sete(cl);
        setae(dl);
        movzx(eax, al);
        movzx(ecx, cl);
        movzx(edx, dl);
        shl(eax, 31);
        shl(ecx, 30);
        shl(edx, 29);
        or_(eax, ecx);
        or_(eax, edx);
        L(made);
        mov(ecx, Fpscr());
        and_(ecx, ~ARM_FPSCR_NZCV_MASK);
        or_(ecx, eax);
        mov(Fpscr(), ecx);
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    // The conversions between integers and floating point and between the
    // two sizes, where the host's conversion gives the model's bits: zero
    // or normal operands (infinities too where nothing rounds), results in
    // range and not tiny, and where a result is inexact, rounding to
    // nearest unless the conversion is toward zero. Their flags are
    // EmitHostFlagsCheck's. Anything else is the model's.
    bool EmitVfpConversion(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t id = inst->id;
        enum class Kind { FromInteger, ToInteger, Widen, Narrow } kind;
        bool is_signed = false;
        bool toward_zero = false;
        bool source_double = false;
        switch (id) {
        case ARM_ID_FSITOS: case ARM_ID_FSITOD: kind = Kind::FromInteger; is_signed = true; break;
        case ARM_ID_FUITOS: case ARM_ID_FUITOD: kind = Kind::FromInteger; break;
        case ARM_ID_FTOSIS: case ARM_ID_FTOSID: case ARM_ID_FTOUIS: case ARM_ID_FTOUID:
        case ARM_ID_FTOSIZS: case ARM_ID_FTOSIZD: case ARM_ID_FTOUIZS: case ARM_ID_FTOUIZD:
            kind = Kind::ToInteger;
            is_signed = id == ARM_ID_FTOSIS || id == ARM_ID_FTOSID || id == ARM_ID_FTOSIZS ||
                        id == ARM_ID_FTOSIZD;
            toward_zero = id == ARM_ID_FTOSIZS || id == ARM_ID_FTOSIZD ||
                          id == ARM_ID_FTOUIZS || id == ARM_ID_FTOUIZD;
            source_double = id == ARM_ID_FTOSID || id == ARM_ID_FTOUID ||
                            id == ARM_ID_FTOSIZD || id == ARM_ID_FTOUIZD;
            break;
        case ARM_ID_FCVTDS: kind = Kind::Widen; break;
        case ARM_ID_FCVTSD: kind = Kind::Narrow; source_double = true; break;
        default: return false;
        }
        if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
            return false;
        const uint32_t d = (uint32_t)inst->op1;
        const uint32_t m = (uint32_t)inst->op2;

        Xbyak::Label &slow = LongLabel();
        JumpIfMode(kNoVfp | kVfpDisabled, slow);
        switch (kind) {
        case Kind::FromInteger: {
            // Into the precision the instruction names, as its handler.
            const bool dbl = inst->precision == ARM_VFP_DOUBLE;
            mov(eax, VfpWord(m, false));
            if (is_signed)
                movsxd(rax, eax);
            xorps(xmm0, xmm0);
            if (dbl) {
                // Every 32-bit integer is a double.
                cvtsi2sd(xmm0, rax);
                movq(rax, xmm0);
                mov(VfpWord(d, true), eax);
                shr(rax, 32);
                mov(VfpWord(d, true, true), eax);
                break;
            }
            cvtsi2ss(xmm0, rax);
            EmitHostFlagsCheck(slow, true);
            movd(VfpWord(d, false), xmm0);
            break;
        }
        case Kind::ToInteger:
            // Rounded as the FPSCR says: the host rounds to nearest.
            if (!toward_zero) {
                test(Fpscr(), 3u << ARM_FPSCR_RMODE_SHIFT);
                jnz(slow, T_NEAR);
            }
            LoadVfp(r8, m, source_double);
            JumpUnlessPlain(r8, source_double, slow);
            ToXmm(xmm0, r8, source_double);
            if (!source_double)
                cvtss2sd(xmm0, xmm0);
            toward_zero ? cvttsd2si(rax, xmm0) : cvtsd2si(rax, xmm0);
            EmitHostFlagsCheck(slow, false);
            // Out of range is an invalid operation, and not inexact.
            if (is_signed)
                movsxd(rcx, eax);
            else
                mov(ecx, eax);
            cmp(rcx, rax);
            jne(slow, T_NEAR);
            mov(VfpWord(d, false), eax);
            break;
        case Kind::Widen:
            // Exact for every operand it takes.
            mov(eax, VfpWord(m, false));
            JumpUnlessOrdinary(rax, false, slow);
            movd(xmm0, eax);
            cvtss2sd(xmm0, xmm0);
            movq(rax, xmm0);
            mov(VfpWord(d, true), eax);
            shr(rax, 32);
            mov(VfpWord(d, true, true), eax);
            break;
        case Kind::Narrow:
            // Zeros and infinities stay what they are; anything else must
            // land above the smallest normal single (below, flush-to-zero
            // and the underflow flag have their say); an overflow raises
            // the host's flag.
            LoadVfp(r8, m, true);
            JumpUnlessOrdinary(r8, true, slow);
            movq(xmm0, r8);
            cvtsd2ss(xmm1, xmm0);
            EmitHostFlagsCheck(slow, true);
            movd(eax, xmm1);
            JumpUnlessResultTaken(false, slow);
            mov(VfpWord(d, false), eax);
            break;
        }
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    // B and BL, which end the block: the target is known when it is made
    // (the block's instruction set is fixed). The note of the branch that
    // instrumented instructions want, BL's stack-alignment check and the
    // trace budget are the inline case's.
    bool EmitBranch(const ArmJitInstruction &in, uint32_t k, uint32_t count, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        if (k + 1 != count)
            return false;
        if ((inst->id == ARM_ID_TBB || inst->id == ARM_ID_TBH) && thumb_)
            return EmitTableBranch(in, k, next);
        const bool link = inst->id == ARM_ID_BL;
        // BLX to a label as BL, the PC as the old instruction set writes it,
        // then the other instruction set: its fixed-target exit goes into a
        // block of that set.
        const bool exchange = inst->id == ARM_ID_BLX_IMM;
        // CBZ (op3 0) and CBNZ: on to the block's end when the register says
        // so, else to the target as B goes.
        const bool compare = inst->id == ARM_ID_CBZ;
        if ((inst->id != ARM_ID_B && !link && !exchange && !compare) ||
            (exchange && !ArmModelHasBlx(ArmProcessorModel)) ||
            (compare && (!thumb_ || (uint32_t)inst->op1 >= ARM_REG_PC)))
            return false;
        Xbyak::Label slow;
        if (compare)
            JumpIfMode(kNoThumb2 | kCapturing, slow);
        else
            JumpIfMode(kInstrumented | kCapturing | (link || exchange ? kCheckedCalls : 0), slow);
        if (exchange)
            EmitModelCheck(slow);
        if (compare) {
            cmp(Reg((uint32_t)inst->op1), 0);
            if (inst->op3 == 0)
                jne(next, T_NEAR);
            else
                je(next, T_NEAR);
        }
        const uint32_t address = inst->address;
        if (link || exchange)
            mov(Reg(ARM_REG_LR), address + (thumb_ ? 5u : 4u));
        uint32_t target =
            address + (thumb_ ? 4u : 8u) + (uint32_t)(compare ? inst->op2 : inst->op1);
        if (thumb_)
            target &= ~1u;
        mov(dword[rbx + 4 * ARM_REG_PC], target);
        if (exchange && thumb_)
            and_(dword[rbx + kCpsr], ~(uint32_t)ARM_CPSR_T);
        else if (exchange)
            or_(dword[rbx + kCpsr], ARM_CPSR_T);
        jmp(BranchExit(true), T_NEAR);
        L(slow);
        mov(dword[rbx + 4 * ARM_REG_PC], address);
        EmitInlineCase(in, k, next, &BranchExit());
        return true;
    }

    // TBB and TBH, as ArmTableBranchInBank: the entry read through the page
    // of the fast table, the PC made from it, and on through the exit to a
    // computed target. A read that the stack checks would report, and
    // whatever else the inline case would decline, go to it first.
    bool EmitTableBranch(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const uint32_t size = inst->id == ARM_ID_TBH ? 2u : 1u;
        const uint32_t base_reg = (uint32_t)inst->op2;
        const uint32_t rm = (uint32_t)inst->op3;
        if (rm >= ARM_REG_PC || !inst->regForm || !inst->preindex || inst->writeback ||
            inst->shiftByReg || inst->shiftType > ARM_SHIFT_ROR ||
            (inst->shiftType != ARM_SHIFT_LSL && inst->shiftAmount == 0))
            return false;
        Xbyak::Label slow;
        JumpIfMode(kSlowMemory | kNoThumb2 | kCapturing, slow);
        if (base_reg == ARM_REG_PC)
            mov(esi, inst->address + 4u);
        else
            mov(esi, Reg(base_reg));
        mov(eax, Reg(rm));
        EmitShift(inst->shiftType, inst->shiftAmount, false);
        if (inst->updown)
            add(esi, eax);
        else
            sub(esi, eax);
        if (size > 1) {
            test(esi, size - 1);
            jnz(slow, T_NEAR);
        }
        // A read that leaves a report of a read below the stack pointer is
        // the inline case's (which leaves it to the full step).
        EmitReportedReadTo(slow);
        EmitPageOf(4, slow);
        if (size == 2)
            movzx(eax, word[rdi + rsi]);
        else
            movzx(eax, byte[rdi + rsi]);
        add(eax, eax);
        add(eax, inst->address + 4u);
        EmitPcWrite(false);
        jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
        L(slow);
        mov(dword[rbx + 4 * ARM_REG_PC], inst->address);
        EmitInlineCase(in, k, next);
        return true;
    }

    // BX and BLX to a register other than the PC, which end the block: the
    // PC and the instruction set from the register (read before BLX writes
    // LR), on the model the block was made for when it has them. The notes
    // that instrumented instructions want and the stack-alignment check of
    // debug flag 124 are the inline case's, as is a core without them.
    // PLD and PLI in their inline case's forms: nothing to do but charge a
    // running trace capture, which the inline case does.
    bool EmitPreload(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        if ((inst->id != ARM_ID_PLD && inst->id != ARM_ID_PLI) ||
            (uint32_t)inst->op2 >= ARM_REG_PC || !inst->preindex || inst->writeback ||
            (inst->regForm && ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
            return false;
        Xbyak::Label &slow = LongLabel();
        JumpIfMode(kCapturing, slow);
        EmitSlowPath(in, k, next, slow);
        return true;
    }

    bool EmitExchange(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
    {
        const ArmDecodedInstruction *inst = in.inst;
        const bool link = inst->id == ARM_ID_BLX_REG;
        if (inst->id != ARM_ID_BX && !link)
            return false;
        const uint32_t rm = (uint32_t)inst->op1;
        if (rm >= ARM_REG_PC ||
            !(link ? ArmModelHasBlx(ArmProcessorModel) : ArmModelHasBx(ArmProcessorModel)))
            return false;
        Xbyak::Label slow;
        JumpIfMode(kInstrumented | kCheckedCalls, slow);
        EmitModelCheck(slow);
        mov(eax, Reg(rm));
        if (link)
            mov(Reg(ARM_REG_LR), inst->address + (thumb_ ? 3u : 4u));
        EmitPcWrite(true);
        jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
        L(slow);
        EmitInlineCase(in, k, next);
        jmp(next, T_NEAR);
        return true;
    }

    const uint8_t *bank_ = nullptr;
    bool thumb_ = false;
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
    // The block's facts whole_cost[0..3], whole_s and 0, then one internal
    // cycle (1, 0) and a pipeline refill (1, 1), as xmm8-xmm10 add them.
    Xbyak::Label whole_cycles_;
    ArmJitEntries entries_ = {};
    Xbyak::Label tail_sums_;
    size_t tail_entry_offset_ = 0;
};

} // namespace

bool ArmJitAvailable(void)
{
    return CacheReady();
}

namespace {

// The part of the run's mode that a whole ArmJitPrepare makes.
uint32_t ConfigurationNow(void)
{
    return SimTraceCapturing() ? kAllInline : RunConfiguration();
}

// Whether the computed-target cache's stamp stands for the decode cache and
// the breakpoint filter of now.
bool StampHolds(uint64_t breakpoints)
{
    return ArmJitChain.targets != 0 && decode_cache.generation == targets_generation &&
           breakpoints == targets_breakpoints;
}

} // namespace

void ArmJitPrepare(uint64_t breakpoints, bool whole)
{
    // r15d for a run of host code entered from the step loop.
    if (whole)
        run_configuration = ConfigurationNow();
    ArmJitChain.mode = run_configuration | StepMode();
    // A new stamp, never 0 (an empty entry's).
    if (!StampHolds(breakpoints)) {
        targets_generation = decode_cache.generation;
        targets_breakpoints = breakpoints;
        ++ArmJitChain.targets;
    }
}

bool ArmJitPreparedHolds(uint64_t breakpoints)
{
    return (ConfigurationNow() | StepMode()) == ArmJitChain.mode && StampHolds(breakpoints);
}

ArmJitCode ArmJitTranslate(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank,
                           bool thumb, const ArmJitBlockFacts &facts, ArmJitEntries *entries)
{
    if (count == 0 || !bank || !CacheReady())
        return nullptr;
    if (kCacheSize - cache.used < kBlockRoom || !MadeForNow())
        ArmJitFlush();
    if (cache.used == 0) {
        try {
            ExitEmitter exit(cache.write_view, kBlockRoom);
            cache.exit_offset = 0;
            cache.used = (exit.getSize() + 15) & ~(size_t)15;
        } catch (const Xbyak::Error &) {
            return nullptr;
        }
        cache.page_shift = page_fast_table.shift;
        cache.page_table = page_fast_table.data;
        cache.stack_low = sim_state.stack_low;
        cache.stack_high = sim_state.stack_high;
        cache.rom_low = sim_rom_low;
        cache.rom_high = sim_rom_high;
    }
    const size_t start = cache.used;
    try {
        BlockEmitter emitter(cache.write_view + start, kBlockRoom);
        if (!emitter.Emit(insts, count, bank, thumb, facts, (uint32_t)cache.sites.size(), start,
                          cache.exit_offset))
            return nullptr;
        if (facts.stops_at_budget) {
            // Chained into at its first instruction only, past the same
            // bytes in every block.
            if (entries)
                *entries = emitter.Entries();
            if (cache.tail_entry_offset != 0 &&
                emitter.TailEntryOffset() != cache.tail_entry_offset)
                return nullptr;
            cache.tail_entry_offset = emitter.TailEntryOffset();
        } else {
            // Every block's entry is the same code: chained blocks skip it.
            if (cache.body_offset != 0 && emitter.BodyOffset() != cache.body_offset)
                return nullptr;
            cache.body_offset = emitter.BodyOffset();
        }
        for (const ChainSite &site : emitter.Sites())
            cache.sites.push_back(
                {(uint32_t)start + site.count_field, (uint32_t)start + site.jump_field, nullptr,
                 site.pc_field ? (uint32_t)start + site.pc_field : 0,
                 site.thumb_field ? (uint32_t)start + site.thumb_field : 0, 0, site.ran,
                 site.tail_count_field ? (uint32_t)start + site.tail_count_field : 0,
                 site.tail_jump_field ? (uint32_t)start + site.tail_jump_field : 0, nullptr});
        cache.used = (start + emitter.getSize() + 15) & ~(size_t)15;
    } catch (const Xbyak::Error &) {
        // A block beyond the room of one: the runner keeps it.
        return nullptr;
    }
    ++cache.translations;
    return reinterpret_cast<ArmJitCode>(const_cast<uint8_t *>(cache.run_view + start));
}

// A site's jump to entry (an offset in the cache) and the budget its test
// then needs. The jump first: the site goes nowhere new until its budget
// test can pass.
void PatchLink(uint32_t jump_field, size_t entry, uint32_t count_field, int32_t need)
{
    const int32_t displacement = (int32_t)((int64_t)entry - (int64_t)(jump_field + 4));
    std::memcpy(cache.write_view + jump_field, &displacement, 4);
    std::memcpy(cache.write_view + count_field, &need, 4);
}

void ArmJitLink(uint32_t site, ArmJitCode target, const void *tag, uint32_t count,
                uint32_t start, bool thumb, const uint8_t *bank)
{
    if (site == 0 || site > cache.sites.size() || !target)
        return;
    ChainSite &s = cache.sites[site - 1];
    const size_t entry =
        (size_t)(reinterpret_cast<const uint8_t *>(target) - cache.run_view) + cache.body_offset;
    if (s.pc_field) {
        // Into the set's first entry; the one there moves to the second
        // unless it is this target's.
        const uint64_t key = (uint64_t)start | (thumb ? 1ull << 32 : 0);
        const uint32_t index = 2 * TargetSet(start);
        TargetEntry &t = target_cache[index];
        TargetEntry &second = target_cache[index + 1];
        if (t.key != key && t.stamp != 0) {
            second = t;
            const auto moved = target_of.find(second.tag);
            if (moved != target_of.end() && moved->second == index)
                moved->second = index + 1;
        } else if (second.key == key) {
            second.stamp = 0;
        }
        t = {(uint64_t)start | (thumb ? 1ull << 32 : 0), ArmJitChain.targets, bank,
             cache.run_view + entry, (int32_t)count, tag};
        target_of[tag] = index;
    }
    // A linked site comes back when the budget did not hold the block.
    if (s.linked_to == tag)
        return;
    if (s.pc_field) {
        // A computed target that keeps changing is left to the step loop.
        if (s.relinks == kRelinks)
            return;
        ++s.relinks;
        const int32_t pc = (int32_t)start;
        const int32_t t = thumb ? 0x20 : 0;
        std::memcpy(cache.write_view + s.pc_field, &pc, 4);
        std::memcpy(cache.write_view + s.thumb_field, &t, 4);
    }
    PatchLink(s.jump_field, entry, s.count_field, (int32_t)(s.ran + count));
    s.linked_to = tag;
    cache.links_to[tag].push_back(site);
}

void ArmJitLinkTail(uint32_t site, ArmJitCode tail_code, const void *tag)
{
    if (site == 0 || site > cache.sites.size() || !tail_code || cache.tail_entry_offset == 0)
        return;
    ChainSite &s = cache.sites[site - 1];
    if (s.tail_count_field == 0 || s.tail_linked_to == tag)
        return;
    const size_t entry = (size_t)(reinterpret_cast<const uint8_t *>(tail_code) - cache.run_view) +
                         cache.tail_entry_offset;
    PatchLink(s.tail_jump_field, entry, s.tail_count_field, (int32_t)(s.ran + 1));
    s.tail_linked_to = tag;
    cache.links_to[tag].push_back(site);
}

void ArmJitUnlinkTo(const void *tag)
{
    const auto target = target_of.find(tag);
    if (target != target_of.end()) {
        if (target_cache[target->second].tag == tag)
            target_cache[target->second].stamp = 0;
        target_of.erase(target);
    }
    const auto found = cache.links_to.find(tag);
    if (found == cache.links_to.end())
        return;
    for (uint32_t site : found->second) {
        ChainSite &s = cache.sites[site - 1];
        // Linked on since to another block: that link stands.
        if (s.linked_to == tag) {
            std::memcpy(cache.write_view + s.count_field, &kUnlinked, 4);
            s.linked_to = nullptr;
        }
        if (s.tail_linked_to == tag) {
            std::memcpy(cache.write_view + s.tail_count_field, &kUnlinked, 4);
            s.tail_linked_to = nullptr;
        }
    }
    cache.links_to.erase(found);
}

void ArmJitFlush(void)
{
    cache.used = 0;
    cache.sites.clear();
    cache.links_to.clear();
    target_of.clear();
    ++ArmJitChain.targets;
    ++ArmJitEpoch;
}

uint64_t ArmJitTranslations(void)
{
    return cache.translations;
}

#else  // no back end for this host

bool ArmJitAvailable(void)
{
    return false;
}

ArmJitCode ArmJitTranslate(const ArmJitInstruction *, uint32_t, const uint8_t *, bool,
                           const ArmJitBlockFacts &, ArmJitEntries *)
{
    return nullptr;
}

void ArmJitPrepare(uint64_t, bool) {}

bool ArmJitPreparedHolds(uint64_t) { return false; }

void ArmJitLink(uint32_t, ArmJitCode, const void *, uint32_t, uint32_t, bool, const uint8_t *) {}

void ArmJitLinkTail(uint32_t, ArmJitCode, const void *) {}

void ArmJitUnlinkTo(const void *) {}

void ArmJitFlush(void)
{
    ++ArmJitEpoch;
}

uint64_t ArmJitTranslations(void)
{
    return 0;
}

#endif
