// What the files of the batch step share, not for other callers:
//   arm_batch.cpp         the batch loop, the full step it falls back on, the
//                         inline run over blocks and single instructions,
//                         and the entry into blocks' host code;
//   arm_batch_setup.cpp   whether a batch may start, what stays fixed for
//                         its length, and whether it may go on past its
//                         count;
//   arm_batch_blocks.cpp  the block table: making blocks and their host
//                         code;
//   arm_inline_cases.cpp  the inline cases and their table.
// What the inline run looks at on every instruction or branch is inline
// here.
#pragma once

#include <cstdint>

#include "arm/arm_inbank.h"
#include "arm/arm_regs.h"
#include "arm/arm_step_internal.h"
#include "arm/jit.h"
#include "disasm/arm_decoded.h"
#include "disasm/arm_ids.h"
#include "sim/decodecache.h"

namespace arm_step_internal {

// ---------------------------------------------------------------------------
// The inline cases (arm_inline_cases.cpp)

// The commonest instructions' common cases, done here rather than through
// their handlers (which would do the same): INLINE_NONE leaves the
// instruction to its handler; INLINE_DONE is done and left the PC alone, as
// INLINE_ACCESS, which also accessed memory; INLINE_BRANCHED is done and
// wrote the PC.
enum InlineResult { INLINE_NONE, INLINE_DONE, INLINE_ACCESS, INLINE_BRANCHED };

// Each inline case is a function of its own, so that the loop that calls
// them keeps its registers to itself.
using InlineFn = InlineResult (*)(ArmDecodedInstruction *inst, const uint8_t *bank);

// The case of the instructions that have none.
InlineResult NoInline(ArmDecodedInstruction *, const uint8_t *);

// Per instruction id, its inline case.
struct InlineTable {
    InlineFn fn[ARM_ID_COUNT];
    constexpr InlineTable();
};
extern const InlineTable kInline;

// ---------------------------------------------------------------------------
// Setting up a batch and going on past its count (arm_batch_setup.cpp)

// What the batch step knows of the instruction table once it has looked
// at it: every row carries its own id, and which rows cost just one
// sequential cycle.
struct RowFacts {
    bool ids_hold;
    // Per id: the unit of the -X8 count in bits 0-1, ROW_S_ONLY when the
    // row costs one sequential cycle and nothing else.
    uint8_t facts[ARM_ID_COUNT];
};
enum : uint8_t { ROW_UNIT = 3, ROW_S_ONLY = 4 };

extern RowFacts row_facts;

// The decode cache as the batch step reads it: its geometry does not change
// between two resets (loads), and its records are the core's own when the
// geometry is the core's (2-byte granules of ArmDecodedInstruction records
// from a base within 32 bits); otherwise nothing is found here and every
// instruction goes through the fetch service.
struct BatchCache {
    uint32_t base;
    uint32_t granules;
    DecodeCachePage *const *pages;

    BatchCache()
    {
        const DecodeCache &c = decode_cache;
        const bool ours = c.record_size == (int32_t)sizeof(ArmDecodedInstruction) &&
                          c.scratch == &ArmCurrentInstruction && c.granularity == 2 &&
                          c.shift == 1 && c.base <= 0xFFFFFFFFull &&
                          c.covered <= 0x80000000ull;
        base = (uint32_t)c.base;
        granules = ours ? (uint32_t)c.covered : 0;
        pages = c.pages;
    }
};

// What stays fixed for the length of a batch.
struct BatchSetup {
    const RowFacts *facts;
    BatchCache cache;
    uint64_t breakpoints;  // the breakpoint filter folded to one word
    bool stack_checks;     // debug flag 90
    bool stack_poison;     // and 91
    // The stack-usage validation runs: each instruction that it does not
    // let run untold (arm_stack_quiet) is told to it as it starts.
    bool validate;
    bool stop_on_status;
    // Processor options, which no instruction changes: a processor that
    // runs Thumb code only, where every instruction in ARM state is
    // undefined, and the options that change the step.
    bool thumb_only;
    bool trap_never;
    bool no_cond;
    // No interrupt timer and neither of the options that change the step
    // (nor stack poisoning); an interrupt timer and none of them.
    bool plain;
    bool timed;

    bool SameAs(const BatchSetup &o) const
    {
        return facts == o.facts && cache.base == o.cache.base &&
               cache.granules == o.cache.granules && cache.pages == o.cache.pages &&
               breakpoints == o.breakpoints && stack_checks == o.stack_checks &&
               validate == o.validate &&
               stack_poison == o.stack_poison && stop_on_status == o.stop_on_status &&
               thumb_only == o.thumb_only && trap_never == o.trap_never && no_cond == o.no_cond &&
               plain == o.plain && timed == o.timed;
    }
};

// Whether the batch step may start a batch now (else the step loop steps
// on its own), and what stays fixed for its length.
bool SetUpBatch(bool stop_on_status, BatchSetup &b);

// Whether blocks may run as host code: the switch ArmTranslation is on and
// the host has a back end.
bool TranslationWanted(void);
// A batch under the stack-usage validation runs: B, BL, BLX, BX and the
// loads of the PC run inline, and the batch notes their branches (which
// their handlers note) itself.
extern bool batch_notes_branches;

// Whether the batch set up as b runs blocks as host code: where it takes the
// inline run and the translation is wanted (under the stack-usage
// validation, only blocks that it lets run untold whole).
bool BatchTranslates(const BatchSetup &b);

// Whether ArmJitPrepare's values must be made again before host code is
// entered: whole at the start of a batch and after a translation, in part
// after an instruction that the full step ran.
enum : uint8_t { JIT_PREPARED = 0, JIT_AFTER_STEP = 1, JIT_UNPREPARED = 2 };
extern uint8_t jit_prepare;

// The batch running now, whether it is one that may go on past its count
// (a plain batch of a standalone run), and the instructions it has been
// given past its count so far.
extern const BatchSetup *batch_now;
extern bool batch_may_go_on;
extern int32_t batch_extended;
// Host code has been given more since it was last entered: the checks
// made then hold for as long as it runs on.
extern bool batch_checked_in_run;
// The instructions host code was last given (ArmJitBudgetSpent), while it
// may not have run them all, and the batch's length they are made of.
extern int32_t batch_given;
extern int32_t batch_unit;

// Where the batch's budget runs out: the instructions of the next batch
// when the run loop would go straight on to it and it would start just as
// this one did, else 0; again: only host code has run since the last such
// answer that was not 0.
int32_t BatchGoesOn(bool again);

// The same for the step loop's inline run and full steps: the batch goes
// on as the next one would start.
inline int32_t GoOn()
{
    const int32_t more = BatchGoesOn(false);
    if (more > 0) {
        batch_extended += more;
        jit_prepare = JIT_UNPREPARED;
    }
    return more;
}

// ---------------------------------------------------------------------------
// The blocks and their host code (arm_batch_blocks.cpp)

// Host code made for a block: for the bank of slots `bank` under the code
// cache's epoch `epoch`, once the block has been run `runs` times
// (kTranslateAfter) without it.
struct BlockCode {
    ArmJitCode code;
    const uint8_t *bank;
    uint64_t epoch;
    uint32_t runs;
    bool Current(const uint8_t *now) const { return code && bank == now && epoch == ArmJitEpoch; }
};

// A straight run of instructions that the inline run may take as a whole:
// each with an inline case and a record in the decode cache, none at an
// address the breakpoint filter names; only the last may write the PC.
// Taken whole, its instructions cost their inline cases and condition
// tests and nothing else: the PC, cycles and counts are brought up to date
// once, at its end or where an instruction leaves it.
struct InlineBlock {
    // What finding the block and entering its code look at comes first.
    uint64_t generation;   // of the decode cache when made; 0: none
    uint64_t breakpoints;  // the filter it was made under
    // Its host code, and the code that stops where the budget runs out
    // inside it (made once batches have ended in the block), with where that
    // may be entered (ArmJitEntries).
    BlockCode whole;
    BlockCode tail;
    uint32_t tail_sums;
    uint16_t tail_at[30];
    uint32_t start;
    uint32_t end;          // the address after its last instruction
    uint8_t thumb;
    uint8_t count;         // 0: no block starts here
    bool has_it;           // an IT instruction among them
    // An instruction before its last may write the stack pointer
    // (MayWriteSp): under the stack-usage validation, its host code does
    // not run.
    bool sp_inside;
    // Under the validation: the addresses between which the validation let
    // steps run untold (ArmStackQuiet's low and high) when code was first
    // linked into or out of this block's; both 0 while none has been.
    uint32_t links_low;
    uint32_t links_high;
    // Some translated block goes straight on into this one's code.
    bool linked;
    // The code of the whole block made for another bank of slots than
    // whole's, while it is current: a block that runs in two modes (a
    // kernel's routine that its threads and its interrupt handler both
    // call) keeps its code for each rather than making it again at each
    // change of mode.
    BlockCode other;
    // Its last instruction and that one's address, as a run of the whole
    // block leaves them.
    ArmDecodedInstruction *last_inst;
    uint32_t last_address;
    uint32_t slot;         // the decode-cache slot of the first
    DecodeCachePage *page;
    // What a run of the whole block adds: sequential cycles left pending,
    // the counters' sums over its charged rows, and its unit counts.
    uint32_t whole_s;
    uint32_t whole_fpu;
    uint32_t whole_vpu;
    // Bit k for instruction k: its row costs more than one sequential
    // cycle; it counts for the floating-point unit; for the vector unit.
    uint32_t charged;
    uint32_t fpu;
    uint32_t vpu;
    uint64_t whole_cost[4];
    // The most cycles a run of it can cost (MostCycles over its
    // instructions).
    uint64_t most_cycles;
    ArmDecodedInstruction *inst[30];
};
// The blocks, in sets of four kept by a hash of the address, so that no
// layout of code (functions at a common stride, say) puts more hot blocks in
// one set than another; four ways make it rare that more than four hot blocks
// share one, which would drive each other out, each time costing the remade
// block its host code and the links into it.
constexpr uint32_t kBlockSetBits = 11;
constexpr uint32_t kBlockSets = 1u << kBlockSetBits;
constexpr uint32_t kBlockWays = 4;
constexpr uint32_t kBlockMin = 2;
extern InlineBlock *inline_blocks;
// Per block, when it was last found or made (block_clock's value then): the
// one of a set found longest ago is the one to replace.
extern uint32_t *block_used;
extern uint32_t block_clock;
// Per block, its start address with the Thumb bit in bit 0, so that finding
// a block reads the four of a set from one cache line, not four blocks.
extern uint32_t *block_key;

inline uint32_t BlockSet(uint32_t pc, uint32_t thumb)
{
    return ((pc | thumb) * 0x9E3779B1u) >> (32 - kBlockSetBits);
}
// Blocks run as host code in this batch (TranslationWanted, in a batch that
// the inline run takes).
extern bool batch_translates;
// Under an interrupt timer: the cycles that host code (ArmJitTimerRanOut)
// or the block runner has counted down on the timers itself in the block
// run last (the step loop takes them and sets this to 0 again after it),
// and the cycle total, as host code sees it (the counters with the chain
// state's pending sequential cycles), up to which host code has.
extern uint64_t timer_counted;
extern uint64_t timer_counted_to;

// Instructions that may write the PC end a block: branches, table
// branches, loads of the PC, single or in a block (a block load without it
// goes on, as the interworking epilogue POP {..., lr}; BX LR does), and data
// processing into it.
inline bool MayBranch(const ArmDecodedInstruction *inst)
{
    switch (inst->id) {
    case ARM_ID_B: case ARM_ID_BL: case ARM_ID_BX: case ARM_ID_BLX_REG: case ARM_ID_BLX_IMM:
    case ARM_ID_CBZ: case ARM_ID_TBB: case ARM_ID_TBH:
        return true;
    case ARM_ID_LDM:
        return ((uint32_t)inst->op2 & 0x8000) != 0;
    case ARM_ID_LDR:
        return (uint32_t)inst->op1 == ARM_REG_PC;
    default:
        return ArmDataProcessingWritesPc(inst);
    }
}

// A branch that the stack-usage validation decides on at the step after
// it: any but a B.
inline bool DecidedBranch(const ArmDecodedInstruction *inst)
{
    return inst->id != ARM_ID_B && MayBranch(inst);
}

// The branches that run untold under the stack-usage validation where the
// step at them may (that is, the inline case, or host code doing what it
// does): B, and the calls and returns by BL, BLX, BX and loads of the PC,
// whose notes (ArmBranchNotes) the batch tells the validation itself once
// they branched, which decides on them at the next step. The rest (a
// data-processing write of the PC, CBZ, TBB, TBH) are the full step's, as
// is any whose inline case declines.
inline bool QuietKind(const ArmDecodedInstruction *inst)
{
    switch (inst->id) {
    case ARM_ID_B: case ARM_ID_BL: case ARM_ID_BLX_IMM: case ARM_ID_BLX_REG: case ARM_ID_BX:
    case ARM_ID_LDR: case ARM_ID_LDM:
        return true;
    default:
        return !MayBranch(inst);
    }
}

// Whether an instruction with an inline case may write the stack pointer
// of its mode: as a destination, a written-back base or a register loaded.
// Errs on the side of yes: an instruction not named, and a multiply or
// extension that names the stack pointer anywhere, may.
inline bool MayWriteSp(const ArmDecodedInstruction *inst)
{
    const uint32_t op1 = (uint32_t)inst->op1;
    const uint32_t op2 = (uint32_t)inst->op2;
    const bool base_written = op2 == ARM_REG_SP && (!inst->preindex || inst->writeback);
    switch (inst->id) {
    case ARM_ID_B: case ARM_ID_NOP: case ARM_ID_PLD: case ARM_ID_PLI: case ARM_ID_IT:
    case ARM_ID_TST: case ARM_ID_TEQ: case ARM_ID_CMP: case ARM_ID_CMN: case ARM_ID_CBZ:
    case ARM_ID_TBB: case ARM_ID_TBH:
        return false;
    case ARM_ID_AND: case ARM_ID_EOR: case ARM_ID_SUB: case ARM_ID_RSB: case ARM_ID_ADD:
    case ARM_ID_ADC: case ARM_ID_SBC: case ARM_ID_RSC: case ARM_ID_ORR: case ARM_ID_MOV:
    case ARM_ID_BIC: case ARM_ID_MVN:
        return op1 == ARM_REG_SP;
    case ARM_ID_STR: case ARM_ID_STRH:
        return base_written;
    case ARM_ID_LDR: case ARM_ID_LDRH: case ARM_ID_LDRSB: case ARM_ID_LDRSH:
        return op1 == ARM_REG_SP || base_written;
    case ARM_ID_STRD: case ARM_ID_T2_STRD:
        return base_written;
    case ARM_ID_LDRD:
        return op1 == ARM_REG_SP || op1 + 1 == ARM_REG_SP || base_written;
    case ARM_ID_T2_LDRD:
        return op1 == ARM_REG_SP || (uint32_t)inst->op4 == ARM_REG_SP || base_written;
    case ARM_ID_LDM:
        return (op2 & (1u << ARM_REG_SP)) != 0 || (op1 == ARM_REG_SP && inst->writeback);
    case ARM_ID_STM:
    case ARM_ID_FLDMIAS: case ARM_ID_FLDMIAD: case ARM_ID_FLDMIAX: case ARM_ID_FSTMIAS:
    case ARM_ID_FSTMIAD: case ARM_ID_FSTMIAX: case ARM_ID_FLDMDBS: case ARM_ID_FLDMDBD:
    case ARM_ID_FLDMDBX: case ARM_ID_FSTMDBS: case ARM_ID_FSTMDBD: case ARM_ID_FSTMDBX:
        return op1 == ARM_REG_SP && inst->writeback;
    // The VFP's moves into core registers.
    case ARM_ID_FMRS: case ARM_ID_FMRDH: case ARM_ID_FMRDL: case ARM_ID_FMRH: case ARM_ID_FMRX:
    case ARM_ID_FMRRD: case ARM_ID_FMRRS:
        return op1 == ARM_REG_SP || op2 == ARM_REG_SP;
    default:
        // The rest of the VFP's instructions write no core register (its
        // loads and stores of one register have no write-back).
        if ((inst->id >= ARM_ID_FABSD && inst->id <= ARM_ID_FTOULD) ||
            (inst->id >= ARM_ID_VFMAS && inst->id <= ARM_ID_VFNMSD))
            return false;
        return op1 == ARM_REG_SP || op2 == ARM_REG_SP || (uint32_t)inst->op3 == ARM_REG_SP ||
               (uint32_t)inst->op4 == ARM_REG_SP;
    }
}

// Cycles that inline cases (and so host code, which does what they do) add
// to their rows': a register operand's internal cycle, a pipeline refill
// where the PC is written, a multiplier's early termination and
// accumulation, a block transfer's registers past its first; none for the
// loads and stores, branches and VFP instructions, which cost their rows.
// They bound what blocks run between two looks at an interrupt timer, so
// they may never fall short: an inline case that may add more must raise
// its bound here (tests/arm/inline_cost_test.cpp runs every inline case,
// with the operands that cost it most, against it). Instructions not named
// get kInlineExtraCycles.
constexpr uint64_t kInlineExtraCycles = 8;

inline uint64_t RowCycles(uint32_t id)
{
    const ArmInstAttr &row = instattrs[id];
    return row.n + row.s + row.i + row.c;
}

// The most cycles the instruction's inline case adds to its row.
inline uint64_t ExtraCycles(const ArmDecodedInstruction *inst)
{
    const uint32_t id = inst->id;
    const uint32_t list = (uint32_t)inst->op2 & 0xFFFF;
    const uint64_t operand = inst->regForm ? 1 : 0;
    switch (id) {
    case ARM_ID_AND: case ARM_ID_EOR: case ARM_ID_SUB: case ARM_ID_RSB: case ARM_ID_ADD:
    case ARM_ID_ADC: case ARM_ID_SBC: case ARM_ID_RSC: case ARM_ID_TST: case ARM_ID_TEQ:
    case ARM_ID_CMP: case ARM_ID_CMN: case ARM_ID_ORR: case ARM_ID_MOV: case ARM_ID_BIC:
    case ARM_ID_MVN:
        return operand + (ArmDataProcessingWritesPc(inst) ? 2 : 0);
    // Early termination counts 1 to 4, accumulation 1 (2 long).
    case ARM_ID_MUL: case ARM_ID_UMULL: case ARM_ID_SMULL:
        return id == ARM_ID_MUL ? 4 : 5;
    case ARM_ID_MLA:
        return 5;
    case ARM_ID_UMLAL: case ARM_ID_SMLAL:
        return 6;
    case ARM_ID_SMLALBB: case ARM_ID_SMLALTB: case ARM_ID_SMLALBT: case ARM_ID_SMLALTT:
        return 4;
    // An S cycle a register (two and an N for the PC), the first in the row.
    case ARM_ID_LDM:
        return (uint64_t)std::popcount(list) + ((list & 0x8000) ? 2 : 0);
    case ARM_ID_STM:
        return list ? (uint64_t)std::popcount(list) - 1 : 0;
    case ARM_ID_LDR:
        return (uint32_t)inst->op1 == ARM_REG_PC ? 2 : 0;
    // A register operand of the shifter.
    case ARM_ID_ORN: case ARM_ID_MOVT: case ARM_ID_SXTB: case ARM_ID_SXTH: case ARM_ID_UXTB:
    case ARM_ID_UXTH: case ARM_ID_SXTB16: case ARM_ID_UXTB16: case ARM_ID_SSAT:
    case ARM_ID_USAT: case ARM_ID_SXTAB: case ARM_ID_SXTAH: case ARM_ID_UXTAB:
    case ARM_ID_UXTAH: case ARM_ID_SXTAB16: case ARM_ID_UXTAB16: case ARM_ID_PKHBT:
    case ARM_ID_PKHTB: case ARM_ID_SSAT16: case ARM_ID_USAT16:
        return operand;
    case ARM_ID_MLS: case ARM_ID_CPY: case ARM_ID_IT: case ARM_ID_UEXT8: case ARM_ID_UEXT16:
    case ARM_ID_SEXT8: case ARM_ID_SEXT16: case ARM_ID_STR: case ARM_ID_LDRH:
    case ARM_ID_STRH: case ARM_ID_LDRSB: case ARM_ID_LDRSH: case ARM_ID_LDRD:
    case ARM_ID_STRD: case ARM_ID_T2_LDRD: case ARM_ID_T2_STRD: case ARM_ID_B: case ARM_ID_BL:
    case ARM_ID_BX: case ARM_ID_BLX_REG: case ARM_ID_BLX_IMM: case ARM_ID_CBZ:
    case ARM_ID_TBB: case ARM_ID_TBH: case ARM_ID_NOP: case ARM_ID_PLD: case ARM_ID_PLI:
    case ARM_ID_SBFX: case ARM_ID_UBFX: case ARM_ID_BFI: case ARM_ID_BFC: case ARM_ID_RBIT:
    case ARM_ID_CLZ: case ARM_ID_REV: case ARM_ID_REV16: case ARM_ID_REVSH:
    case ARM_ID_SDIV: case ARM_ID_UDIV:
        return 0;
    default:
        // The VFP's transfers and data processing.
        return kUnits.unit[id] == 1 ? 0 : kInlineExtraCycles;
    }
}

// The most cycles the instruction can cost when its inline case runs it.
inline uint64_t MostCycles(const ArmDecodedInstruction *inst)
{
    return RowCycles(inst->id) + ExtraCycles(inst);
}

// The block starting at pc, made if need be; null when none can start there
// or the table cannot be had.
InlineBlock *MakeBlock(uint32_t pc, uint32_t thumb, uint64_t breakpoints, DecodeCachePage *page,
                       uint32_t slot);

// The block starting at pc, found or made.
inline InlineBlock *BlockAt(uint32_t pc, uint32_t thumb, uint64_t breakpoints,
                            DecodeCachePage *page, uint32_t slot)
{
    if (inline_blocks) {
        const uint32_t first = BlockSet(pc, thumb) * kBlockWays;
        const uint32_t key = pc | thumb;
        for (uint32_t w = 0; w < kBlockWays; w++) {
            if (block_key[first + w] != key)
                continue;
            InlineBlock &b = inline_blocks[first + w];
            if (b.start == pc && b.generation == decode_cache.generation && b.thumb == thumb &&
                b.breakpoints == breakpoints) {
                block_used[first + w] = ++block_clock;
                return b.count ? &b : nullptr;
            }
        }
    }
    return MakeBlock(pc, thumb, breakpoints, page, slot);
}

// Makes the block's host code for the bank of slots `bank`: the code that
// runs it whole, or (tail) the code that stops where the budget runs out.
void TranslateBlock(InlineBlock &b, const uint8_t *bank, bool tail);

} // namespace arm_step_internal
