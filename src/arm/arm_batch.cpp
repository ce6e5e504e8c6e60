// The batch step (ArmStepBatch): runs up to a count of instructions as the
// single step would while none of its per-instruction hooks is on, for as
// long as the run loop has nothing to do between them. The inline run takes
// the commonest instructions through their inline cases, as whole blocks
// (through their host code where they have some) or one by one; the full
// step takes the rest one at a time; the PC, the cycles and the counts are
// brought up to date where anything outside the batch could look at them.
// Setting a batch up and letting it go on past its count are
// arm_batch_setup.cpp's, making blocks and their host code
// arm_batch_blocks.cpp's, the inline cases arm_inline_cases.cpp's.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "arm/arm_batch_internal.h"
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "arm/jit.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/decodecache.h"
#include "sim/simexec.h"
#include "sim/simobject.h"
#include "sim/simstate.h"

using namespace arm_step_internal;

namespace arm_step_internal {

bool batch_translates;
bool batch_notes_branches;
uint8_t jit_prepare;
uint64_t timer_counted;
uint64_t timer_counted_to;

} // namespace arm_step_internal

namespace {

// The decode cache's record of the instruction at pc decoded in the state of
// want (keys 1 ARM, 2 Thumb), with its page and slot; null when it has none.
inline ArmDecodedInstruction *CacheFind(const BatchCache &cache, uint32_t pc, uint8_t want,
                                        DecodeCachePage **page_out, uint32_t *slot_out)
{
    const uint32_t offset = pc - cache.base;
    const uint32_t index = offset >> 1;
    if (index >= cache.granules || (offset & 1) != 0)
        return nullptr;
    DecodeCachePage *page = cache.pages[index >> DECODE_CACHE_PAGE_BITS];
    const uint32_t slot = index & (DECODE_CACHE_PAGE_ENTRIES - 1);
    if (!page || page->key[slot] != want)
        return nullptr;
    *page_out = page;
    *slot_out = slot;
    return reinterpret_cast<ArmDecodedInstruction *>(page->records) + slot;
}

// The decode cache's key of the records that the inline run takes in the
// instruction set of thumb (1 Thumb, 0 ARM): those decoded in it; none in
// ARM state where the processor lacks it (ArmStateLacked), so that the full
// step takes each instruction there and raises the exception at the same
// instruction as the interpreter. Only what ends an inline run or a block
// (a branch, a load of the PC, an exception return, a CPSR write) changes
// the state, and the inline run reads the key afresh after each.
constexpr uint8_t kNoRecords = 0xFF;
inline uint8_t InlineKey(uint32_t thumb, bool thumb_only)
{
    return ArmStateLacked(thumb_only, thumb) ? kNoRecords : (uint8_t)(thumb + 1);
}

// What the full step tells the loop of the instruction it ran: its id and
// length in one word, and in another its row's facts, whether the PC moved
// on by the length of the instruction and whether the batch ends here. Two
// words made by shifts are returned in registers; fields of their own were
// stored one by one and read back whole, which the host cannot forward.
struct FullOutcome {
    uint64_t id_length;
    uint32_t bits;
    uint32_t id() const { return (uint32_t)id_length; }
    int32_t length() const { return (int32_t)(id_length >> 32); }
    uint8_t facts() const { return (uint8_t)bits; }
    bool sequential() const { return ((bits >> 8) & 1) != 0; }
    bool stop() const { return ((bits >> 9) & 1) != 0; }
};

inline FullOutcome Outcome(uint32_t id, int32_t length, uint8_t facts, bool sequential, bool stop)
{
    return {(uint64_t)id | (uint64_t)(uint32_t)length << 32,
            (uint32_t)facts | (uint32_t)sequential << 8 | (uint32_t)stop << 9};
}

// The IT state's advance over an instruction, made once.
struct ItAdvance {
    bool fails;  // the instruction's IT condition fails
    uint32_t keep_flags;
    uint32_t it_continues;
};

// Tells the stack-usage validation of the step at pc as it starts: its
// stack pointer and R1 as they are then, and its length.
inline void TellStep(uint32_t pc, int32_t length)
{
    arm_services.stack_usage_step(pc, ArmGetReg(ARM_REG_SP), ArmGetReg(1), length);
}

// One instruction the full way, from its record (null: fetched through the
// decoder) to its end: the step's per-instruction state, the IT state, the
// handler, the cycles, the PC, the stack checks and the reasons to stop.
// kPlain as for BatchLoop. told: the stack-usage validation was told of the
// step already.
template <bool kPlain>
__attribute__((noinline)) FullOutcome FullStep(const BatchSetup &setup,
                                               ArmDecodedInstruction *inst, uint32_t pc,
                                               const ItAdvance *advanced, bool told)
{
    sim_state.last_pc = pc;
    ArmCurrentPc = pc;
    ArmPcWritten = 0;
    ArmUndefinedRaised = 0;
    if (setup.stack_checks)
        StackReadMark = ArmGetReg(ARM_REG_SP);

    uint32_t id;
    if (inst) {
        id = inst->id;
    } else {
        inst = FetchMiss(pc);
        id = inst->id;
        // A failed fetch ends the batch without running anything.
        if (ArmFetchFailed) {
            ArmFetchFailed = false;
            return Outcome(id, inst->length, row_facts.facts[id], false, true);
        }
        // Every row carries its own id (looked at before the batch), and
        // the decode cache holds only what the decoders gave.
        if (id >= ARM_ID_COUNT) {
            ASSERT(0, "instattrs[ip].ip_check == ip", "src/sim/armmex", __LINE__, 0);
            id = ARM_ID_UNDEFINED;
        }
    }
    const uint32_t cond = inst->cond;
    const int32_t length = inst->length;
    uint32_t keep_flags = 0;
    uint32_t it_continues = 0;
    bool passes;
    if (advanced) {
        keep_flags = advanced->keep_flags;
        it_continues = advanced->it_continues;
        passes = (cond == 14 || ArmConditionHolds(cond, ArmReadCpsr())) && !advanced->fails;
    } else if (ArmReadCpsr() & ARM_CPSR_IT_ACTIVE) {
        const bool it_fails = AdvanceItState(inst, &keep_flags, &it_continues);
        passes = (cond == 14 || ArmConditionHolds(cond, ArmReadCpsr())) && !it_fails;
    } else {
        passes = cond == 14 || ArmConditionHolds(cond, ArmReadCpsr());
    }

    // The validation looks at the instruction as it starts, as in the
    // single step.
    if (setup.validate && !told)
        TellStep(pc, length);

    const bool timed = !kPlain && ArmInterruptTimer != nullptr;
    uint64_t cycles_before = 0;
    if (timed)
        cycles_before = CycleTotal();
    const bool lacked = ArmStateLacked(setup.thumb_only, ArmInThumbState());
    bool execute = passes || id == ARM_ID_UNDEFINED || lacked;
    if (!kPlain && cond == 15 && setup.trap_never) {
        ArmUndefinedInstruction();
        execute = false;
    }

    if (execute) {
        const uint32_t saved_cpsr = ArmReadCpsr();
        if (lacked) {
            ArmUndefinedInstruction();
        } else {
            DisasmInstructionSize = length;
            instattrs[id].handler(inst);
        }
        AfterHandler(saved_cpsr, keep_flags);
    } else if (!kPlain && setup.no_cond && id != ARM_ID_B) {
        std::printf("SIM executed conditional instruction at 0x%x\n", inst->address);
    }

    const uint8_t facts = row_facts.facts[id];
    if (!timed && (facts & ROW_S_ONLY)) {
        ArmCycleCounters[ARM_CYCLE_S] += 1;
    } else {
        const uint64_t total = ChargeRow(instattrs[id]);
        if (timed)
            RunTimers((uint32_t)(total - cycles_before));
    }

    ArmTraceBudgetDrain(1);
    bool sequential = false;
    if (!ArmPcWritten) {
        sequential = ArmReadPc() == pc;
        ArmWritePc(ArmReadPc() + (uint32_t)length);
    } else if (it_continues && ArmInItBlock()) {
        // A branch inside an IT block that is not its last instruction.
        ArmUndefinedInstruction();
    }

    // The mark of the next instruction replaces this one's.
    if (setup.stack_checks && StackReadPending)
        StackReadCheckStep();
    if (!kPlain && setup.stack_poison)
        StackPoisonStep();
    // An interrupt comes due where the timer makes one pending that the
    // status does not mask, or where an instruction unmasks one pending (a
    // CPS, an MSR of the status or of PRIMASK or FAULTMASK, an exception
    // return): all of them are the full step's.
    const bool stop = (setup.stop_on_status && sim_process.status != StatRunning) ||
                      sim_state.exception_status != 0 || ArmUnmaskedInterruptPending();
    return Outcome(id, length, facts, sequential, stop);
}

// What the batch loop and the inline run hand to each other.
struct RunState {
    uint32_t pc;             // of the next instruction
    // The decode-cache page and slot where the next instruction is looked
    // for first, when it follows the last one (sequential).
    DecodeCachePage *page;
    uint32_t slot;
    bool sequential;
    int32_t remaining;       // instructions the batch may still run
    uint64_t pending_s;      // sequential cycles not yet added to the counter
    // The instruction run last: its id and length, and, when it was an
    // inline one, its PC and whether it branched.
    uint32_t last_id;
    int32_t last_length;
    bool last_inline;
    uint32_t last_pc;
    bool last_branched;
    // The next instruction when the inline run found it without an inline
    // case for it, and the IT state's advance over it when made.
    ArmDecodedInstruction *found;
    // Under the stack-usage validation: the inline run told the validation
    // of found's step already.
    bool found_told;
    bool it_advanced;
    ItAdvance it;
    bool stop;               // the batch ends
    int32_t units[4];        // instructions run, by the unit they count for
    // Under the stack-usage validation: the instructions run inline that
    // it has not been told of yet, and the last of them.
    uint32_t quiet_count;
    uint32_t quiet_last;
    int32_t quiet_length;
};

// Tells the stack-usage validation of the instructions it let run untold
// (arm_stack_quiet) that ran since it was told anything last.
inline void TellQuietSteps(RunState &rs)
{
    if (rs.quiet_count == 0)
        return;
    arm_services.stack_usage_ran(rs.quiet_last, rs.quiet_length, rs.quiet_count);
    rs.quiet_count = 0;
}

// The stack pointer of the mode the bank of slots is for (null: the
// mode has none, and its slots are looked up).
inline uint32_t StackPointerIn(const uint8_t *bank)
{
    return bank ? ArmRegisterFile[bank[ARM_REG_SP]] : ArmGetReg(ARM_REG_SP);
}

// Whether the validation lets the instruction at pc run untold (see
// ArmStackQuiet), with the stack pointer as it is now.
inline bool QuietAt(uint32_t pc, uint32_t thumb, const uint8_t *bank)
{
    const ArmStackQuiet &q = arm_stack_quiet;
    return q.on && pc > q.low && pc < q.high && thumb == q.thumb && StackPointerIn(bank) == q.sp;
}

// An instruction run untold, at pc; where it branched (one of QuietKind's
// branches), the validation is told of what ran and of the branch, as its
// handler notes it.
inline void RanQuiet(RunState &rs, const ArmDecodedInstruction *inst, uint32_t pc, bool branched)
{
    ++rs.quiet_count;
    rs.quiet_last = pc;
    rs.quiet_length = inst->length;
    if (branched) {
        TellQuietSteps(rs);
        ArmNoteBranches(ArmBranchNotes(inst));
    }
}

// Of a block whose first instruction may run untold (QuietAt), those that
// may from its start: up to the first outside what may (where the code of
// another function begins), and short of a last branch that may not.
inline uint32_t QuietBlockLength(const InlineBlock &b)
{
    const uint32_t high = arm_stack_quiet.high;
    uint32_t n = b.count;
    if (b.last_address >= high) {
        n = 0;
        while (n < b.count && b.inst[n]->address < high)
            ++n;
    }
    if (n == b.count && !QuietKind(b.last_inst))
        --n;
    return n;
}

// Host code goes on from block to block by links without the step loop,
// and so without its look at each block's start: under the validation,
// code is linked only from a block whose last instruction cannot move the
// stack pointer into one whose instructions may all run untold, both
// where the validation lets steps run untold between the same addresses
// (which the two blocks keep, links_low and links_high, from the first
// link on). So every block that host code entered from the step loop can
// reach by links lies between the addresses it keeps; that code is
// entered only while they are the validation's.
inline bool QuietLinksHold(const InlineBlock &b)
{
    const ArmStackQuiet &q = arm_stack_quiet;
    return b.links_high == 0 || (b.links_low == q.low && b.links_high == q.high);
}

inline void KeepQuietLinks(InlineBlock &b)
{
    b.links_low = arm_stack_quiet.low;
    b.links_high = arm_stack_quiet.high;
}

// Whether the block's host code may run under the validation, given how
// many of its instructions may run untold (QuietBlockLength): all of them,
// since host code runs to the end (or to where the budget ends); none
// before the last may move the stack pointer, which the validation looks
// at next; and what its code is linked to may run untold now.
inline bool QuietCode(const InlineBlock &b, uint32_t quiet_length)
{
    return quiet_length == b.count && !b.sp_inside && QuietLinksHold(b);
}

// Cycles that may still pass without an interrupt timer running out (as
// RunTimers counts them down).
inline uint64_t TimerRoom(void)
{
    uint64_t room = ~(uint64_t)0;
    const int32_t *timer = ArmInterruptTimer;
    for (int line = 0; line < 2; line++) {
        if (timer[2 * line] <= 0)
            continue;
        const int32_t count = timer[2 * line + 1];
        const uint64_t left = count > 0 ? (uint64_t)count - 1 : 0;
        if (left < room)
            room = left;
    }
    return room;
}

// One instruction's inline case with its condition and, when an IT block is
// in progress (kIt), the IT state's move over it as the full step makes it.
// INLINE_DONE for an instruction that does not execute; INLINE_NONE, having
// changed nothing but the IT state (rs.it_advanced says whether), leaves it
// to the full step, as for a branch inside an IT block that is not its last
// instruction.
template <bool kIt>
inline InlineResult RunOne(ArmDecodedInstruction *inst, const uint8_t *bank, RunState &rs)
{
    const uint32_t cond = inst->cond;
    uint32_t cpsr = ArmRegisterFile[ARM_REG_CPSR];
    bool passes;
    bool advanced = false;
    if (kIt && __builtin_expect((cpsr & ARM_CPSR_IT_ACTIVE) != 0, 0)) {
        ItAdvance &it = rs.it;
        it.fails = AdvanceItState(inst, &it.keep_flags, &it.it_continues);
        cpsr = ArmRegisterFile[ARM_REG_CPSR];
        advanced = true;
        // A branch inside an IT block that is not its last instruction is
        // the full step's, which makes it undefined when it branches.
        if (it.it_continues && MayBranch(inst)) {
            rs.it_advanced = true;
            return INLINE_NONE;
        }
        passes = !it.fails && (cond == 14 || ArmConditionHolds(cond, cpsr));
    } else {
        passes = cond == 14 || ArmConditionHolds(cond, cpsr);
    }
    InlineResult r;
    if (passes)
        r = kInline.fn[inst->id](inst, bank);
    else
        // An instruction that does not execute changes nothing but the PC
        // and the cycles.
        r = inst->id != ARM_ID_UNDEFINED ? INLINE_DONE : INLINE_NONE;
    if (r == INLINE_NONE)
        rs.it_advanced = advanced;
    else if (advanced && rs.it.keep_flags)
        ArmWriteCpsr((cpsr & 0xF0000000) | (ArmReadCpsr() & 0x0FFFFFFF));
    return r;
}

// The instructions of a block, to its end (or its first `limit`) or to the
// first that leaves it: one whose inline case declines (not run: the full
// step takes it), a read below the stack pointer to report, a branch.
// Returns how many ran, *r how the last one ended. kIt: the block holds an
// IT instruction.
template <bool kIt, bool kTimed, bool kValidate>
inline uint32_t RunBlock(const InlineBlock &b, const uint8_t *bank, RunState &rs, InlineResult *r,
                         uint32_t limit)
{
    // kValidate: the run stops after an instruction that moved the stack
    // pointer, which the validation looks at next.
    [[maybe_unused]] const uint32_t sp = kValidate ? StackPointerIn(bank) : 0;
    const uint32_t n = b.count < limit ? b.count : limit;
    // kTimed: where an interrupt timer may run out inside the block. After
    // each instruction where the most the instructions since the timers
    // were last counted can cost passes the room they had, and only there,
    // the timers are counted (the cycles to its end, the rows, which the
    // caller charges, with what the inline cases added), as the full step
    // counts them after it, and in timer_counted; the run stops after the
    // instruction in which a timer made an interrupt pending that the
    // status does not mask.
    [[maybe_unused]] uint64_t room = 0, most = 0, rows = 0, start = 0;
    if constexpr (kTimed) {
        room = TimerRoom();
        start = CycleTotal();
    }
    uint32_t i = 0;
    InlineResult result = INLINE_DONE;
    for (; i < n; i++) {
        ArmDecodedInstruction *in = b.inst[i];
        // Only the last may branch, from its own address.
        if (i + 1 == b.count)
            ArmRegisterFile[ARM_REG_PC] = in->address;
        result = RunOne<kIt>(in, bank, rs);
        if (result == INLINE_NONE)
            break;
        bool stop = result == INLINE_BRANCHED || (result == INLINE_ACCESS && StackReadPending);
        if constexpr (kValidate)
            stop = stop || StackPointerIn(bank) != sp;
        if constexpr (kTimed) {
            rows += RowCycles(in->id);
            most += MostCycles(in);
            if (most > room) {
                const uint64_t ran = CycleTotal() - start + rows - timer_counted;
                RunTimers((uint32_t)ran);
                timer_counted += ran;
                stop = stop || ArmUnmaskedInterruptPending();
                room = TimerRoom();
                most = 0;
            }
        }
        if (stop) {
            ++i;
            break;
        }
        result = INLINE_DONE;
    }
    *r = result;
    return i;
}

// Blocks run this many times through the block runner before they are
// given host code.
constexpr uint32_t kTranslateAfter = 16;

// What the inline run keeps of the blocks it runs, which a run of chained
// blocks brings up to date for the blocks it went past.
struct BlockRun {
    InlineBlock *b;            // the block run; the last of a chained run
    // The budget before it: the instructions its host code may run, the
    // block's own and those of the blocks it chains into.
    int32_t remaining;
    uint64_t pending_s;
    // The exit of translated code that ended the last run, to be linked to
    // the next block when nothing comes between; 0 when none.
    uint32_t link_site;
    // The block whose code's exit link_site is.
    InlineBlock *link_from;
    // The block run whole before b in a chained run, else null, and the
    // instructions of the blocks chained past before b.
    const InlineBlock *prev;
    int32_t chained_past;
    bool prev_branched;
    // The budget ends inside b, or the run starts inside it (at
    // instruction entry): the tail code runs it, or the runner as many of
    // its instructions as the budget holds.
    bool tail;
    uint32_t entry;
    // Where the run of the block that returned began: entry, or 0 when
    // code went on past it.
    uint32_t from;
    // The cycle counters' total that host code chained on from the block may
    // not pass (ArmJitChainState::cycle_limit): all ones but under a timer.
    uint64_t cycle_limit;
    // The block's first instructions that the runner may run, where not all
    // (under the stack-usage validation); 0: all.
    uint32_t limit;
};

// RunBlock, through the block's host code where it has some. Code
// whose exit the step loop took straight to this block's code is linked on
// to it, so that from then on it goes there itself while the budget holds
// the block.
// kTimed: an interrupt timer runs, and where it may run out inside the
// block (crossing), the runner counts it instruction by instruction
// (RunBlock with kTimed).
template <bool kTimed, bool kValidate>
inline uint32_t RunBlockOrCode(BlockRun &run, const uint8_t *bank, RunState &rs, InlineResult *r,
                               bool crossing)
{
    InlineBlock &b = *run.b;
    const bool tail = run.tail;
    // Code that stops inside the block is linked into at its first
    // instruction only.
    const uint32_t link_site = tail && run.entry != 0 ? 0 : run.link_site;
    run.link_site = 0;
    run.prev = nullptr;
    if (batch_translates && bank &&
        (!kValidate || QuietCode(b, run.limit))) {
        BlockCode &made = tail ? b.tail : b.whole;
        if (!tail && !made.Current(bank) && b.other.Current(bank))
            std::swap(b.whole, b.other);
        const ArmJitCode code = made.code;
        if (made.Current(bank)) {
            // The block is current: made under the batch's breakpoint filter.
            if (jit_prepare != JIT_PREPARED) {
                // A step before the first entry leaves the whole still to make.
                ArmJitPrepare(b.breakpoints, (jit_prepare & JIT_UNPREPARED) != 0);
                jit_prepare = JIT_PREPARED;
            }
            if (link_site && (!kValidate || QuietLinksHold(*run.link_from))) {
                // A block with code has a most that host code can add.
                if (tail)
                    ArmJitLinkTail(link_site, code, &b, b.count);
                else
                    ArmJitLink(link_site, code, &b, b.count, (uint32_t)b.most_cycles, b.start,
                               b.thumb != 0, bank);
                b.linked = true;
                if (kValidate) {
                    KeepQuietLinks(*run.link_from);
                    KeepQuietLinks(b);
                }
            }
            ArmJitChainState &chain = ArmJitChain;
            const uint32_t entry = run.entry;
            if (tail) {
                chain.entry = reinterpret_cast<const uint8_t *>(code) + b.tail_at[entry];
                chain.entry_sums =
                    reinterpret_cast<const uint8_t *>(code) + b.tail_sums + entry * sizeof(ArmJitSums);
            }
            // The tail code counts from the block's first instruction.
            const int32_t given = run.remaining + (int32_t)entry;
            chain.remaining = given;
            chain.fpu = chain.vpu = 0;
            chain.pending_s = 0;
            chain.cycle_limit = run.cycle_limit;
            // Minus the room, with the most of the block from where its
            // code is entered.
            chain.cycle_balance =
                run.cycle_limit == ~(uint64_t)0
                    ? kArmJitNoCycleLimit
                    : (int64_t)(tail ? static_cast<const ArmJitSums *>(chain.entry_sums)->most
                                     : b.most_cycles) -
                          (int64_t)(run.cycle_limit - CycleTotal());
            if (kTimed)
                timer_counted_to = CycleTotal();
            chain.block = &b;
            chain.prev = 0;
            int32_t result = ARM_JIT_DONE;
            const int32_t extended_before = batch_extended;
            batch_checked_in_run = false;
            batch_given = 0;
            const uint32_t ran = code(bank, &result);
            // Where the budget ran out in host code that went on with the
            // next batches'.
            int32_t more = batch_extended - extended_before;
            // This block's and those of the blocks chained past.
            const int32_t chained = given + more - chain.remaining;
            const int32_t left = chain.remaining - (int32_t)ran;
            if (batch_given && left > batch_unit) {
                // Host code left before the ends of some of the batches it
                // was last given (those with more than their length left
                // to run, the first from before its budget ran out): to
                // the step loop, the batch ends where it did.
                const int32_t back = std::min(batch_given, (left - 1) / batch_unit * batch_unit);
                more -= back;
                batch_extended -= back;
            }
            run.remaining += more;
            ArmInstructionsTranslated += ran + (uint32_t)chained - entry;
            *r = static_cast<InlineResult>(result);
            if (chain.prev != 0) {
                // Blocks run whole and chained past before the one that
                // returned (which may be the same block again).
                run.b = static_cast<InlineBlock *>(const_cast<void *>(chain.block));
                run.remaining -= chained - (int32_t)entry;
                run.from = 0;
                run.pending_s += chain.pending_s;
                rs.units[1] += (int32_t)chain.fpu;
                rs.units[2] += (int32_t)chain.vpu;
                run.prev = reinterpret_cast<const InlineBlock *>(chain.prev & ~(uintptr_t)1);
                run.prev_branched = (chain.prev & 1) != 0;
                run.chained_past = chained - (int32_t)entry;
            }
            // Under the validation, no code is linked on from a block whose
            // last instruction may have moved the stack pointer, or may be
            // a call or a return, which the validation decides on next.
            run.link_from = run.b;
            run.link_site =
                !kValidate || (!MayWriteSp(run.b->last_inst) && !DecidedBranch(run.b->last_inst))
                    ? chain.exit_site
                    : 0;
            return ran;
        }
        if (++made.runs >= kTranslateAfter) {
            made.runs = 0;
            // The code made for the bank in use before is kept.
            if (!tail && made.code && made.epoch == ArmJitEpoch && made.bank != bank)
                b.other = made;
            TranslateBlock(b, bank, tail);
            jit_prepare = JIT_UNPREPARED;
        }
    }
    uint32_t limit = run.limit ? run.limit : b.count;
    if (tail && (uint32_t)run.remaining < limit)
        limit = (uint32_t)run.remaining;
    if constexpr (kTimed)
        if (crossing)
            return b.has_it ? RunBlock<true, true, kValidate>(b, bank, rs, r, limit)
                            : RunBlock<false, true, kValidate>(b, bank, rs, r, limit);
    return b.has_it ? RunBlock<true, false, kValidate>(b, bank, rs, r, limit)
                    : RunBlock<false, false, kValidate>(b, bank, rs, r, limit);
}

// The decode cache's record of the instruction at pc in the state of want:
// next to the last one when it follows it (sequential), else looked up;
// null, with *page null, when the cache has none.
inline ArmDecodedInstruction *NextRecord(const BatchCache &cache, uint32_t pc, uint8_t want,
                                         bool sequential, DecodeCachePage **page,
                                         uint32_t *slot)
{
    if (sequential && *slot < DECODE_CACHE_PAGE_ENTRIES && (*page)->key[*slot] == want)
        return reinterpret_cast<ArmDecodedInstruction *>((*page)->records) + *slot;
    ArmDecodedInstruction *inst = CacheFind(cache, pc, want, page, slot);
    if (!inst)
        *page = nullptr;
    return inst;
}

// Whether the batch ends after an instruction for what the step around it
// did (as after the full step, but for a pending interrupt).
inline bool StepStops(bool stop_on_status)
{
    return (stop_on_status && sim_process.status != StatRunning) ||
           sim_state.exception_status != 0;
}

// A read below the stack pointer by the inline instruction run last: the
// report names the instruction, and the mark of the next one replaces its
// own. True when the batch ends there.
inline bool ReportStackRead(const RunState &rs, bool stop_on_status)
{
    sim_state.last_pc = rs.last_pc;
    ArmCurrentPc = rs.last_pc;
    StackReadCheckStep();
    return StepStops(stop_on_status);
}

// Where the last batch ended inside a block, its budget spent there: the
// block and the instruction the next batch starts at.
InlineBlock *resume_block;
uint32_t resume_at;

// Whether a batch starting at pc may go on in b's tail code from
// instruction k: the block still the one the batch before ended in, under
// the same breakpoints and instruction set, its tail code current and
// enterable there.
inline bool ResumesAt(const InlineBlock &b, uint32_t k, uint32_t pc, uint32_t thumb,
                      uint64_t breakpoints, const uint8_t *bank)
{
    return batch_translates && bank && k < b.count && b.generation == decode_cache.generation &&
           b.breakpoints == breakpoints && b.thumb == thumb && b.inst[k]->address == pc &&
           b.tail.Current(bank) && b.tail_at[k] != 0;
}

// Runs the inline cases of the instructions one after the other for as long
// as the next instruction is in the decode cache and has one; what the step
// keeps for the other instructions (the PC and the stack mark of the
// instruction, the sequential cycles) is left to the loop, which brings it
// up to date when one of them, or whatever follows the batch, can look at
// it. Kept apart from the loop so that its few values stay in registers.
// kBreakpoints: the run stops before an address that the breakpoint filter
// names (the step loop's). kTimed: an interrupt timer runs; blocks run here
// only when the timer cannot run out during them, single instructions
// whatever it has left, and the cycles of each are counted down on it after
// it; the run stops after the instruction in which it ran out when that
// made an interrupt pending that the status does not mask.
template <bool kBreakpoints, bool kTimed, bool kValidate>
__attribute__((noinline)) void InlineRun(RunState &rs, const BatchCache &cache,
                                         const uint8_t *bank, bool stop_on_status,
                                         uint64_t breakpoints, bool thumb_only)
{
    uint32_t pc = rs.pc;
    DecodeCachePage *page = rs.page;
    uint32_t slot = rs.slot;
    bool sequential = rs.sequential;
    int32_t remaining = rs.remaining;
    uint64_t pending_s = rs.pending_s;
    // The inline instruction run last, kept in the state as it goes.
    const ArmDecodedInstruction *last_inst = nullptr;
    rs.found = nullptr;
    rs.found_told = false;
    rs.it_advanced = false;
    // Only a branch changes the instruction set: the key of the decode
    // cache's records, and the bit of the PC that goes in Thumb state.
    uint32_t thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
    uint8_t want = InlineKey(thumb, thumb_only);
    bool try_block = true;
    const bool translating = batch_translates;
    // The exit of the translated code run last, while the next block may
    // still be linked to it.
    uint32_t link_site = 0;
    InlineBlock *link_from = nullptr;
    while (remaining > 0 || (remaining = GoOn()) > 0) {
        if (kBreakpoints && ((breakpoints >> ((pc >> 1) & 63)) & 1))
            break;
        ArmDecodedInstruction *inst = NextRecord(cache, pc, want, sequential, &page, &slot);
        sequential = inst != nullptr;
        if (!inst)
            break;
        // Blocks start where the run starts and where a branch or a block
        // ended.
        if (try_block && (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_IT_ACTIVE) == 0 &&
            ArmTraceBudget <= 0) {
            // Where the batch before ended inside a block, its tail code
            // goes on from there.
            uint32_t entry = 0;
            InlineBlock *b = nullptr;
            if (!kTimed && resume_block) {
                // Under the validation, as long as the block's code may run.
                if (ResumesAt(*resume_block, resume_at, pc, thumb, breakpoints, bank) &&
                    (!kValidate ||
                     (QuietAt(pc, thumb, bank) &&
                      QuietCode(*resume_block, QuietBlockLength(*resume_block))))) {
                    b = resume_block;
                    entry = resume_at;
                }
                resume_block = nullptr;
            }
            // Under the validation, a block only where its first instruction
            // may run untold, and of it those that may.
            if (!b && (!kValidate || QuietAt(pc, thumb, bank)))
                b = BlockAt(pc, thumb, breakpoints, page, slot);
            try_block = false;
            uint32_t quiet_length = 0;
            if (kValidate && b && (quiet_length = QuietBlockLength(*b)) == 0)
                b = nullptr;
            // Where the timer may run out inside the block, its host code
            // that stops where it may (tail code, which counts the timer
            // there and goes on), else the runner counting it instruction
            // by instruction.
            uint64_t room = ~(uint64_t)0;
            bool crossing = false;
            if (kTimed && b) {
                room = TimerRoom();
                crossing = b->most_cycles > room;
            }
            // Where the budget ends inside the block, its first instructions
            // when it runs translated.
            const bool tail = translating && b &&
                              ((int32_t)(b->count - entry) > remaining || entry != 0 || crossing);
            if (b && ((int32_t)b->count <= remaining || tail)) {
                uint64_t cycles_before = 0;
                // Host code goes on into the blocks after this one whole
                // while the timer has room for the most each can cost, else
                // into their tail code.
                uint64_t cycle_limit = ~(uint64_t)0;
                if (kTimed) {
                    cycles_before = CycleTotal() + pending_s;
                    // A timer whose lines have no period has all the room.
                    if (room != ~(uint64_t)0)
                        cycle_limit = CycleTotal() + room;
                }
                // The block, instruction by instruction, to its end or to the
                // first that leaves it: one whose inline case declines (not
                // run: the full step takes it), a read below the stack
                // pointer to report, a branch.
                InlineResult r = INLINE_DONE;
                BlockRun run = {b,           remaining, pending_s, link_site, link_from,
                                nullptr,     0,         false,     tail,      entry,
                                entry,       cycle_limit, quiet_length};
                const uint32_t i = RunBlockOrCode<kTimed, kValidate>(run, bank, rs, &r, crossing);
                link_site = run.link_site;
                link_from = run.link_from;
                remaining = run.remaining;
                if (run.prev) {
                    // Chained on: the blocks before the last are done.
                    b = run.b;
                    // Each of their instructions ran untold.
                    if (kValidate)
                        rs.quiet_count += (uint32_t)run.chained_past;
                    pending_s = run.pending_s;
                    // The run's last instruction is the block before's only
                    // when the last block ran none (below): its record, which
                    // host code never read, is left alone until then.
                    // The chain may have gone on into code of the other
                    // instruction set: the records to look for next are
                    // those of the last block's.
                    thumb = b->thumb;
                    want = InlineKey(thumb, thumb_only);
                }
                const uint32_t n = b->count;
                const uint32_t from = run.from;
                if (i > from) {
                    // The rows of the instructions run, executed or not.
                    if (i == n && from == 0) {
                        // The whole block: its sums, made with it.
                        pending_s += b->whole_s;
                        for (uint32_t k = 0; k < 4; k++)
                            ArmCycleCounters[k] = CounterValue(k) + b->whole_cost[k];
                        rs.units[1] += (int32_t)b->whole_fpu;
                        rs.units[2] += (int32_t)b->whole_vpu;
                    } else if ((b->charged | b->fpu | b->vpu) == 0) {
                        pending_s += i - from;
                    } else {
                        const uint32_t ran = ((1u << i) - 1) & ~((1u << from) - 1);
                        pending_s += i - from;
                        for (uint32_t k = b->charged & ran; k != 0; k &= k - 1) {
                            --pending_s;
                            ChargeRow(instattrs[b->inst[std::countr_zero(k)]->id]);
                        }
                        for (uint32_t k = b->fpu & ran; k != 0; k &= k - 1)
                            ++rs.units[1];
                        for (uint32_t k = b->vpu & ran; k != 0; k &= k - 1)
                            ++rs.units[2];
                    }
                    remaining -= (int32_t)(i - from);
                    if (i == n) {
                        last_inst = b->last_inst;
                        rs.last_pc = b->last_address;
                    } else {
                        last_inst = b->inst[i - 1];
                        rs.last_pc = last_inst->address;
                        // The budget ran out here (in tail code, chained
                        // into or not): the next batch goes on in the same
                        // code.
                        if (r == INLINE_DONE && remaining == 0) {
                            resume_block = b;
                            resume_at = i;
                        }
                    }
                    rs.last_branched = r == INLINE_BRANCHED;
                    if (kValidate) {
                        rs.quiet_count += i - from - 1;
                        RanQuiet(rs, b->inst[i - 1], b->inst[i - 1]->address,
                                 r == INLINE_BRANCHED);
                    }
                } else if (run.prev) {
                    last_inst = run.prev->last_inst;
                    rs.last_pc = run.prev->last_address;
                    rs.last_branched = run.prev_branched;
                    if (kValidate) {
                        --rs.quiet_count;
                        RanQuiet(rs, last_inst, rs.last_pc, run.prev_branched);
                    }
                }
                // The cycles that neither host code nor the runner counted
                // on the timers (none but where either ran); where one of
                // them may have run out (more than the room, or where they
                // counted), in the last instruction run (none runs out in
                // an instruction that leaves a block undone).
                bool ran_out = false;
                if (kTimed) {
                    uint64_t rest = CycleTotal() + pending_s - cycles_before;
                    if (__builtin_expect(timer_counted != 0, 0)) {
                        rest -= timer_counted;
                        timer_counted = 0;
                        ran_out = true;
                    }
                    ran_out |= RunTimers((uint32_t)rest);
                }
                try_block = r != INLINE_NONE;
                if (r == INLINE_BRANCHED) {
                    pc = ArmRegisterFile[ARM_REG_PC];
                    sequential = false;
                    thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
                    want = InlineKey(thumb, thumb_only);
                } else {
                    pc = i < n ? b->inst[i]->address : b->end;
                    ArmRegisterFile[ARM_REG_PC] = pc;
                    page = b->page;
                    slot = b->slot + ((pc - b->start) >> 1);
                    sequential = true;
                }
                if (r == INLINE_ACCESS && StackReadPending && ReportStackRead(rs, stop_on_status)) {
                    rs.stop = true;
                    break;
                }
                // An interrupt pending that the status does not mask is the
                // next step's, as after the full step.
                if (ran_out && ArmUnmaskedInterruptPending()) {
                    rs.stop = true;
                    break;
                }
                if (r == INLINE_NONE) {
                    // The instruction that left the block is the full
                    // step's (with the IT state moved on over it when
                    // RunBlock says so).
                    rs.found = b->inst[i];
                    break;
                }
                continue;
            }
        }
        link_site = 0;
        // Under the validation, an instruction it does not let run untold
        // is told of here, as the full step would tell it, where it may
        // run inline (one of QuietKind's, whose branch the batch notes);
        // else, or where its inline case declines, it is the full step's.
        bool told = false;
        const bool quiet_kind = kValidate && QuietKind(inst);
        if (kValidate && !(quiet_kind && QuietAt(pc, thumb, bank))) {
            if (!quiet_kind || !bank || kInline.fn[inst->id] == NoInline) {
                rs.found = inst;
                break;
            }
            TellQuietSteps(rs);
            // Where a report of the validation says the step is.
            sim_state.last_pc = pc;
            ArmCurrentPc = pc;
            TellStep(pc, inst->length);
            told = true;
        }
        uint64_t cycles_before = 0;
        if (kTimed)
            cycles_before = CycleTotal() + pending_s;
        const InlineResult r = RunOne<true>(inst, bank, rs);
        if (r == INLINE_NONE) {
            rs.found = inst;
            rs.found_told = told;
            break;
        }
        const uint32_t id = inst->id;
        const uint8_t facts = row_facts.facts[id];
        if (facts & ROW_S_ONLY)
            ++pending_s;
        else
            ChargeRow(instattrs[id]);
        if (kTimed)
            RunTimers((uint32_t)(CycleTotal() + pending_s - cycles_before));
        if (__builtin_expect((facts & ROW_UNIT) != 0, 0))
            ++rs.units[facts & ROW_UNIT];
        if (ArmTraceBudget > 0)
            ArmTraceBudgetDrain(1);
        last_inst = inst;
        rs.last_pc = pc;
        rs.last_branched = r == INLINE_BRANCHED;
        if (kValidate && !told)
            RanQuiet(rs, inst, pc, r == INLINE_BRANCHED);
        else if (kValidate && r == INLINE_BRANCHED)
            ArmNoteBranches(ArmBranchNotes(inst));
        --remaining;
        if (r == INLINE_BRANCHED) {
            pc = ArmRegisterFile[ARM_REG_PC];
            sequential = false;
            try_block = true;
            // BX and a load of the PC may have changed the instruction set.
            thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
            want = InlineKey(thumb, thumb_only);
        } else {
            // As ArmWritePc: bit 0 goes in Thumb state, which the
            // instruction did not change.
            const uint32_t length = (uint32_t)inst->length;
            pc = (pc + length) & ~thumb;
            ArmRegisterFile[ARM_REG_PC] = pc;
            slot += length >> 1;
        }
        if (r != INLINE_DONE && StackReadPending && ReportStackRead(rs, stop_on_status)) {
            rs.stop = true;
            break;
        }
        // The timer ran out in this instruction: an interrupt it made
        // pending that the status does not mask is the next step's, as
        // after the full step.
        if (kTimed && ArmUnmaskedInterruptPending()) {
            rs.stop = true;
            break;
        }
        if (kValidate && told) {
            // As after the full step: the validation may have ended the
            // run; a block may start at the next instruction.
            if (StepStops(stop_on_status)) {
                rs.stop = true;
                break;
            }
            try_block = true;
        }
    }
    rs.pc = pc;
    rs.page = page;
    rs.slot = slot;
    rs.sequential = sequential;
    rs.remaining = remaining;
    rs.pending_s = pending_s;
    if (last_inst) {
        rs.last_id = last_inst->id;
        rs.last_length = last_inst->length;
        rs.last_inline = true;
    }
}

// The instructions of a batch. kPlain: no interrupt timer, no stack
// poisoning and none of BatchSetup's options that change the step, so that
// nothing but the instruction itself can make an interrupt pending or change
// what the step does around it (ARM state on a processor that runs Thumb
// code only is the full step's). The commonest instructions are then done
// by InlineRun rather than through FullStep. kTimed (with kPlain false): as
// kPlain but for an interrupt timer, which InlineRun<..., true> minds.
template <bool kPlain, bool kTimed = false>
__attribute__((noinline)) int32_t BatchLoop(const BatchSetup &setup, int32_t count,
                                             int32_t executed[3], uint32_t *last_id)
{
    const BatchCache cache = setup.cache;
    const uint64_t breakpoints = setup.breakpoints;

    RunState rs = {};
    int32_t *const units = rs.units;
    rs.pc = ArmRegisterFile[ARM_REG_PC];
    rs.remaining = count;
    rs.last_id = ARM_ID_UNDEFINED;
    rs.last_length = DisasmInstructionSize;
    // The bank of the mode, changed only by handlers.
    const uint8_t *bank = ArmBatchBankNow();
    while (rs.remaining > 0 || ((kPlain || kTimed) && (rs.remaining = GoOn()) > 0)) {
        ArmDecodedInstruction *inst = nullptr;
        if (kPlain || kTimed) {
            if (setup.validate)
                InlineRun<true, kTimed, true>(rs, cache, bank, setup.stop_on_status, breakpoints,
                                              setup.thumb_only);
            else if (breakpoints)
                InlineRun<true, kTimed, false>(rs, cache, bank, setup.stop_on_status, breakpoints,
                                               setup.thumb_only);
            else
                InlineRun<false, kTimed, false>(rs, cache, bank, setup.stop_on_status, 0,
                                                setup.thumb_only);
            if (rs.stop || rs.remaining <= 0)
                break;
            inst = rs.found;
        }
        const uint32_t pc = rs.pc;
        // Breakpoint addresses are the step loop's.
        if (breakpoints && ((breakpoints >> ((pc >> 1) & 63)) & 1))
            break;
        if (!kPlain && !kTimed) {
            const uint8_t want = (uint8_t)(((ArmReadCpsr() >> 5) & 1) + 1);
            inst = NextRecord(cache, pc, want, rs.sequential, &rs.page, &rs.slot);
        }

        if (rs.pending_s) {
            ArmCycleCounters[ARM_CYCLE_S] += rs.pending_s;
            rs.pending_s = 0;
        }
        if (setup.validate)
            TellQuietSteps(rs);
        rs.last_inline = false;
        const FullOutcome out =
            FullStep<kPlain>(setup, inst, rs.pc, rs.it_advanced ? &rs.it : nullptr, rs.found_told);
        rs.it_advanced = false;
        rs.found_told = false;
        rs.last_id = out.id();
        rs.last_length = out.length();
        --rs.remaining;
        ++units[out.facts() & ROW_UNIT];
        rs.sequential = out.sequential() && rs.page != nullptr;
        rs.slot += (uint32_t)out.length() >> 1;
        rs.pc = ArmRegisterFile[ARM_REG_PC];
        bank = ArmBatchBankNow();
        jit_prepare |= JIT_AFTER_STEP;
        if (out.stop())
            break;
    }
    if (rs.pending_s)
        ArmCycleCounters[ARM_CYCLE_S] += rs.pending_s;
    if (setup.validate)
        TellQuietSteps(rs);
    if (rs.last_inline) {
        // What the step leaves of the instruction run last.
        sim_state.last_pc = rs.last_pc;
        ArmCurrentPc = rs.last_pc;
        ArmPcWritten = rs.last_branched ? 1 : 0;
        ArmUndefinedRaised = 0;
    }
    DisasmInstructionSize = rs.last_length;
    const int32_t ran = count + batch_extended - rs.remaining;
    executed[0] += ran - units[1] - units[2];
    executed[1] += units[1];
    executed[2] += units[2];
    *last_id = rs.last_id;
    return ran;
}

} // namespace

int64_t ArmJitTimerRanOut(const ArmJitSums *entered, const ArmJitSums *here,
                          uint64_t counted_most)
{
    // The cycles to here: the counters and the chain's pending sequential
    // cycles, with the rows of the block's instructions run, which its
    // exit adds.
    uint64_t rows = entered->s - (here ? here->s : 0);
    for (uint32_t k = 0; k < 4; k++)
        rows += entered->cost[k] - (here ? here->cost[k] : 0);
    ArmJitChainState &chain = ArmJitChain;
    const uint64_t now = CycleTotal() + chain.pending_s + rows;
    // The balance said that a timer may have run out in the instruction
    // just run, and in none before it since the timers were last counted:
    // counted at once, the cycles come to each as they would one by one.
    const uint64_t ran = now - timer_counted_to;
    RunTimers((uint32_t)ran);
    timer_counted += ran;
    timer_counted_to = now;
    if (ArmUnmaskedInterruptPending())
        return 1;
    const uint64_t room = TimerRoom();
    if (room == ~(uint64_t)0) {
        chain.cycle_limit = ~(uint64_t)0;
        return kArmJitNoCycleLimit;
    }
    chain.cycle_limit = now + room;
    return -(int64_t)room - (int64_t)counted_most;
}

int32_t ArmStepBatch(int32_t count, bool stop_on_status)
{
    BatchSetup b;
    if (count <= 0 || !SetUpBatch(stop_on_status, b))
        return 0;
    const bool plain = b.plain;
    const bool timed = b.timed;

    ArmFastMemory = ArmFastMemoryMode();
    batch_translates = BatchTranslates(b);
    if (batch_translates)
        ArmJitTimed(timed, b.validate);
    jit_prepare = JIT_UNPREPARED;
    batch_now = &b;
    batch_notes_branches = b.validate;
    batch_may_go_on = (plain || timed) && !stop_on_status;
    batch_extended = 0;
    ArmBatchBankBegin();
    // "Inside an instruction" for the whole batch: nothing between two of
    // its instructions looks at these.
    instruction_executing = true;
    ArmInInstruction = 1;
    const uint64_t cycles_at_start = CycleTotal();
    int32_t executed[3] = {0, 0, 0};
    uint32_t id = ARM_ID_UNDEFINED;
    const int32_t ran = plain   ? BatchLoop<true>(b, count, executed, &id)
                        : timed ? BatchLoop<false, true>(b, count, executed, &id)
                                : BatchLoop<false>(b, count, executed, &id);
    batch_now = nullptr;
    batch_notes_branches = false;
    batch_may_go_on = false;
    if (b.stack_checks)
        StackReadMark = 0;
    ArmInInstruction = 0;
    instruction_executing = false;
    ArmFastMemory = 0;
    ArmBatchBankEnd();
    if (ran > 0) {
        // Per-step state that nothing reads inside the batch.
        ArmInstructionCount += (uint32_t)ran;
        ArmInstructionsRun += (uint32_t)ran;
        ArmFetchAddress = ArmCurrentPc;
        ArmLastPc = ArmCurrentPc;
        ArmLastStepId = id;
    }
    sim_state.insts_cpu += executed[0];
    sim_state.insts_fpu += executed[1];
    sim_state.insts_vpu += executed[2];
    if (sim_state.simulator)
        sim_state.simulator->cycles += CycleTotal() - cycles_at_start;
    // To the step loop, the batch is the last it went on with, of which it
    // may have run no more than the loop's count was when it began (or
    // none: it went on and stopped at once). Yet the loop looks at why a
    // batch ended only after one that ran something: a batch that ran
    // instructions answers at least one, or the loop would step past an
    // exit call the batch ran.
    const int32_t answer = ran - batch_extended;
    return ran > 0 && answer <= 0 ? 1 : answer;
}
