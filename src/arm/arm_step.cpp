// The instruction step and the per-step state.
#include "arm/arm_step.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_inbank.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_vfp.h"
#include "arm/jit.h"
#include "base/gen_switch.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/dbprofile.h"
#include "sim/decodecache.h"
#include "sim/simexec.h"
#include "sim/simobject.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"

uint32_t ArmCurrentPc;
uint32_t ArmFetchAddress;
uint32_t ArmLastPc = 0xFFFFFFFF;
uint32_t ArmPcWritten;
uint32_t ArmInInstruction;
uint32_t FetchInProgress;
bool ArmFetchFailed;
uint32_t ArmInstructionCount;
uint64_t ArmInstructionsRun;
uint64_t ArmInstructionsTranslated;
uint32_t ArmInterruptAtInstruction;
uint64_t ArmCycleCounters[4];
uint32_t ArmInterruptPending[2];
int32_t *ArmInterruptTimer;
int32_t ArmTraceBudget;
uint8_t ArmTraceSuspended;
uint32_t ArmUndefinedRaised;
uint32_t ArmLastStepId = ARM_ID_UNDEFINED;

namespace {

int32_t timer_record[4];

// What the undefined-instruction entry of this step set up.
uint32_t undefined_entry_pc;
uint32_t undefined_entry_cpsr;

// The optional per-instruction work, read once per step.
enum : uint32_t {
    EXTRA_PRINT = 1,       // debug flag 0 or 7
    EXTRA_TRACE = 2,       // simulated trace capture
    EXTRA_STACK_USAGE = 4, // debug flag 160
    EXTRA_VOLTAG = 8,      // volatile-tag printing
    EXTRA_COVERAGE = 16,   // "-coverageval" or "-kovalit_cov_val"
    EXTRA_SAMPLE = 32,     // PC-sample profile
};

uint32_t StepExtras(void)
{
    const uint8_t *flags = sim_state.debugflags;
    uint32_t extras = 0;
    if (flags[0] | flags[7])
        extras |= EXTRA_PRINT;
    if (SimTraceCapturing())
        extras |= EXTRA_TRACE;
    if (flags[DF_instrumented_insts] && arm_services.stack_usage_step)
        extras |= EXTRA_STACK_USAGE;
    if (flags[DF_show_voltag_contents] && arm_services.voltag_print)
        extras |= EXTRA_VOLTAG;
    if (sim_state.opts.coverageval || sim_state.opts.kovalit_cov_val)
        extras |= EXTRA_COVERAGE;
    if (arm_services.pc_sample && pc_sampling_on)
        extras |= EXTRA_SAMPLE;
    return extras;
}

bool IsThumb32Prefix(uint32_t halfword)
{
    return (halfword & 0xF800) >= 0xE800;
}

// The raw instruction for the trace: a halfword, or two for a 32-bit Thumb
// instruction, or a word.
uint32_t TraceWord(bool thumb, int32_t *size)
{
    MemAccessUnit unit = {0, (uint8_t)(thumb ? 2 : 4)};
    *size = unit.size;
    if (!sim_state.target.read_unit32 ||
        !sim_state.target.read_unit32(SIM_PROCESS_ID, ArmFetchAddress, &unit))
        return 0;
    uint32_t word = (uint32_t)unit.value;
    if (thumb && IsThumb32Prefix(word)) {
        MemAccessUnit second = {0, 2};
        sim_state.target.read_unit32(SIM_PROCESS_ID, ArmFetchAddress + 2, &second);
        word = (word << 16) | (uint32_t)(second.value & 0xFFFF);
        *size = 4;
    }
    return word;
}

bool IsSimulatorBreakpoint(uint32_t word, int32_t size, bool thumb)
{
    if (!thumb)
        return word == 0xE7F000F0u;
    return size == 2 ? word == 0xDE00u : word == 0xF7F0A000u;
}

// Returns true when the trace hook ended the step by writing the PC.
bool TraceInstruction(const ArmDecodedInstruction *inst, const char *text, bool executed)
{
    int32_t size = 0;
    const uint32_t word = TraceWord(inst->thumb != 0, &size);
    if (ArmTraceSuspended || !arm_services.trace_executed)
        return false;
    // Under a kernel image the simulator's own breakpoint instructions are
    // not part of the program's trace.
    if (DebugFlag(67) && IsSimulatorBreakpoint(word, size, inst->thumb != 0))
        return false;
    if (inst->id == ARM_ID_CBZ)
        executed = (ArmGetReg((uint32_t)inst->op1) == 0) == (inst->op3 == 0);
    arm_services.trace_executed(ArmCurrentPc, text, inst->thumb, word, size, executed ? 1 : 0);
    return ArmPcWritten != 0;
}

// The counters are read and written one at a time: handlers add to single
// counters just before, and a wide read of two of them would wait for those
// narrow writes to land.
inline uint64_t CounterValue(uint32_t index)
{
    uint64_t value = ArmCycleCounters[index];
    asm("" : "+r"(value));
    return value;
}

uint64_t CycleTotal(void)
{
    return CounterValue(0) + CounterValue(1) + CounterValue(2) + CounterValue(3);
}

// Which unit each instruction id counts for in the -X8 report: FPA and VFP
// ids the floating-point unit (1), the vector-extension ids the vector
// unit (2), the rest the processor (0).
struct UnitTable {
    uint8_t unit[ARM_ID_COUNT];
    constexpr UnitTable() : unit()
    {
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
            unit[id] = ((id >= 45 && id <= 87) || (id >= 263 && id <= 373)) ? 1
                       : (id >= 112 && id <= 160)                           ? 2
                                                                            : 0;
    }
};
constexpr UnitTable kUnits;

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

RowFacts row_facts;

const RowFacts &TableFacts(void)
{
    static const bool filled = [] {
        RowFacts &f = row_facts;
        f.ids_hold = true;
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++) {
            const ArmInstAttr &row = instattrs[id];
            f.ids_hold = f.ids_hold && row.ip_check == id;
            const bool s_only = row.n == 0 && row.s == 1 && row.i == 0 && row.c == 0;
            f.facts[id] = (uint8_t)(kUnits.unit[id] | (s_only ? ROW_S_ONLY : 0));
        }
        return true;
    }();
    (void)filled;
    return row_facts;
}

// Adds a row's costs; returns the new total.
inline uint64_t ChargeRow(const ArmInstAttr &row)
{
    uint64_t total = 0;
    const uint64_t cost[4] = {row.n, row.s, row.i, row.c};
    for (uint32_t k = 0; k < 4; k++) {
        uint64_t value = CounterValue(k) + cost[k];
        asm("" : "+r"(value));
        ArmCycleCounters[k] = value;
        total += value;
    }
    return total;
}

void RunTimers(uint32_t cost)
{
    int32_t *timer = ArmInterruptTimer;
    for (int line = 0; line < 2; line++) {
        int32_t *period = &timer[2 * line];
        int32_t *count = &timer[2 * line + 1];
        if (*period <= 0)
            continue;
        *count -= (int32_t)cost;
        if (*count <= 0) {
            *count = *period;
            ArmInterruptPending[line] = 1;
        }
    }
}

// The data-access limit guards the capture; the trace log alone never
// suspends instruction lines.
bool TraceBudgetModelOn(void)
{
    return SimTraceCaptureRunning() && DebugFlag(95);
}

} // namespace

void ArmNoteUndefinedEntry(void)
{
    ArmUndefinedRaised = 1;
    undefined_entry_pc = ArmRegisterFile[ARM_REG_PC];
    undefined_entry_cpsr = ArmRegisterFile[ARM_REG_CPSR];
}

void ArmSetInterruptTimer(int32_t irq_period, int32_t fiq_period)
{
    timer_record[0] = irq_period;
    timer_record[1] = irq_period;
    timer_record[2] = fiq_period;
    timer_record[3] = fiq_period;
    ArmInterruptTimer = timer_record;
}

void ArmTraceBudgetChargeCapturing(int32_t n)
{
    if (ArmTraceSuspended || !TraceBudgetModelOn())
        return;
    ArmTraceBudget += n;
    if (ArmTraceBudget > 10) {
        ArmTraceSuspended = 1;
        sim_trace_ops.SimTraceEmitEvent(2);
    }
}

void ArmTraceBudgetDrain(int32_t n)
{
    if (ArmTraceBudget <= 0)
        return;
    ArmTraceBudget -= n;
    if (ArmTraceBudget <= 0)
        ArmTraceSuspended = 0;
}

namespace {

// ArmAdvanceItState, inlined into the step loops.
inline bool AdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                           uint32_t *it_continues)
{
    const uint32_t cpsr = ArmReadCpsr();
    if ((cpsr & ARM_CPSR_IT_ACTIVE) == 0)
        return false;
    const uint32_t base = (cpsr >> 12) & 0xF;
    *keep_flags = ArmItKeepsFlags(inst);

    ArmWriteCpsr(ArmItStateMovedOn(cpsr, it_continues));
    return !ArmConditionHolds(base, cpsr);
}

} // namespace

bool ArmAdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                       uint32_t *it_continues)
{
    return AdvanceItState(inst, keep_flags, it_continues);
}

void ArmExecNop(ArmDecodedInstruction *) {}

void ArmExecUndefined(ArmDecodedInstruction *)
{
    ArmUndefinedInstruction();
}

namespace {

// The decoded record of the instruction at the PC through the fetch service
// (decode cache or decoder): the service's record.
ArmDecodedInstruction *ServiceFetch(uint32_t address, int32_t want_text, char *text)
{
    arm_services.fetch(address, want_text, text);
    return &ArmCurrentInstruction;
}

// A miss of the batch step's look-up: the fetch service decodes (and keeps
// the record in the decode cache), reading memory as a fetch.
__attribute__((noinline)) ArmDecodedInstruction *FetchMiss(uint32_t address)
{
    char text[1024];
    text[0] = '\0';
    FetchInProgress = 1;
    ArmDecodedInstruction *inst = ServiceFetch(address, 0, text);
    FetchInProgress = 0;
    return inst;
}

// Steps 3 to 23 of one instruction at ArmCurrentPc, after the interrupt
// test.
void StepInstruction(uint32_t extras)
{
    ArmPcWritten = 0;
    ArmUndefinedRaised = 0;
    ArmInstructionCount++;
    StackReadMark = ArmGetReg(ARM_REG_SP);
    instruction_executing = true;
    ArmInInstruction = 1;
    FetchInProgress = 1;
    ArmFetchAddress = ArmCurrentPc;

    const int32_t want_text =
        (extras & EXTRA_PRINT) || ((extras & EXTRA_TRACE) && arm_services.trace_wants_text);
    char text[1024];
    text[0] = '\0';
    ArmDecodedInstruction *inst = ServiceFetch(ArmFetchAddress, want_text, text);
    ArmLastStepId = inst->id;

    // A hardware breakpoint on the fetch, or a fetch that failed: nothing
    // runs.
    if (sim_process.status == StatHardBreak || ArmFetchFailed) {
        ArmFetchFailed = false;
        FetchInProgress = 0;
        ArmInInstruction = 0;
        instruction_executing = false;
        return;
    }

    const uint32_t id = inst->id;
    const uint32_t cond = inst->cond;
    const uint32_t length = (uint32_t)inst->length;

    uint32_t keep_flags = 0;
    uint32_t it_continues = 0;
    bool it_fails = false;
    if (ArmReadCpsr() & ARM_CPSR_IT_ACTIVE)
        it_fails = ArmAdvanceItState(inst, &keep_flags, &it_continues);
    const bool passes = (cond == 14 || ArmConditionHolds(cond, ArmReadCpsr())) && !it_fails;

    if (extras) {
        if ((extras & EXTRA_TRACE) && TraceInstruction(inst, text, passes)) {
            FetchInProgress = 0;
            ArmInInstruction = 0;
            instruction_executing = false;
            return;
        }
        if (extras & EXTRA_STACK_USAGE)
            arm_services.stack_usage_step(ArmCurrentPc, ArmGetReg(ARM_REG_SP), ArmGetReg(1),
                                          (int32_t)length);
    }
    FetchInProgress = 0;
    ArmInInstruction = 0;
    if (extras & EXTRA_PRINT)
        std::printf("%s\n", text);

    const uint64_t cycles_before = CycleTotal();
    ArmInInstruction = 1;

    // An unknown encoding raises the undefined-instruction exception whatever
    // its condition. Condition NV with "-trap_never" raises it instead of
    // executing.
    bool execute = passes || id == ARM_ID_UNDEFINED;
    if (cond == 15 && ArmTrapNeverFlag) {
        ArmUndefinedInstruction();
        execute = false;
    }

    ASSERT(id < ARM_ID_COUNT && instattrs[id].ip_check == id, "instattrs[ip].ip_check == ip",
           "src/sim/armmex", __LINE__, 0);
    const ArmInstAttr &row = instattrs[id < ARM_ID_COUNT ? id : ARM_ID_UNDEFINED];

    if (execute) {
        const uint32_t saved_cpsr = ArmReadCpsr();
        if (extras & EXTRA_VOLTAG)
            arm_services.voltag_print(ArmFetchAddress);
        if (ArmFeatThumbOnly && !ArmInThumbState())
            ArmUndefinedInstruction();
        else
            row.handler(inst);
        if (ArmUndefinedRaised) {
            // The instruction ended when the exception was entered: whatever
            // the handler wrote afterwards to the PC or the status does not
            // stand.
            ArmRegisterFile[ARM_REG_PC] = undefined_entry_pc;
            ArmRegisterFile[ARM_REG_CPSR] = undefined_entry_cpsr;
            ArmPcWritten = 1;
        }
        if (keep_flags)
            ArmWriteCpsr((saved_cpsr & 0xF0000000) | (ArmReadCpsr() & 0x0FFFFFFF));
    } else if (ArmNoCondFlag && id != ARM_ID_B) {
        std::printf("SIM executed conditional instruction at 0x%x\n", inst->address);
    }

    // Cycles are charged here and only here: the row's costs plus whatever
    // the handler added.
    const uint64_t charged = ChargeRow(row) - cycles_before;
    const uint32_t cost = (uint32_t)charged;
    if (sim_state.simulator)
        sim_state.simulator->cycles += charged;

    if (extras & EXTRA_COVERAGE) {
        if (arm_services.coverage_instruction)
            arm_services.coverage_instruction(ArmCurrentPc, (int32_t)length);
        if (sim_state.opts.kovalit_cov_val && arm_services.coverage_branch)
            arm_services.coverage_branch(ArmCurrentPc, ArmPcWritten == 1 ? ArmReadPc()
                                                                        : ArmCurrentPc + length);
    }
    if (extras & EXTRA_SAMPLE)
        arm_services.pc_sample(ArmCurrentPc, cost);

    ArmInInstruction = 0;
    ArmTraceBudgetDrain(1);
    ArmLastPc = ArmCurrentPc;

    // A branch inside an IT block that is not its last instruction is
    // undefined. An exception entry has cleared the IT state and is no such
    // branch.
    if (!ArmPcWritten)
        ArmWritePc(ArmReadPc() + length);
    else if (it_continues && ArmInItBlock())
        ArmUndefinedInstruction();

    if (ArmInterruptTimer)
        RunTimers(cost);
    instruction_executing = false;
}


// A taken interrupt consumes the step; its handler runs on the next one.
inline bool TakeInterrupt(void)
{
    return (ArmInterruptPending[1] && ArmRaiseInterrupt(1)) ||
           (ArmInterruptPending[0] && ArmRaiseInterrupt(0));
}

} // namespace

int32_t ArmStep(uint32_t *pc)
{
    ArmCurrentPc = pc ? *pc : ArmReadPc();
    ++ArmInstructionsRun;
    if (!TakeInterrupt())
        StepInstruction(StepExtras());
    if (pc)
        *pc = ArmReadPc();
    return 0;
}

int32_t ArmLastInstructionUnit(void)
{
    return ArmLastStepId < ARM_ID_COUNT ? kUnits.unit[ArmLastStepId] : 0;
}

namespace {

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

} // namespace

namespace {

// What stays fixed for the length of a batch.
struct BatchSetup {
    const RowFacts *facts;
    BatchCache cache;
    uint64_t breakpoints;  // the breakpoint filter folded to one word
    bool stack_checks;     // debug flag 90
    bool stack_poison;     // and 91
    bool stop_on_status;
    // Processor options, which no instruction changes.
    bool thumb_only;
    bool trap_never;
    bool no_cond;
    // No interrupt timer and none of the options above; an interrupt timer
    // and none of them.
    bool plain;
    bool timed;

    bool SameAs(const BatchSetup &o) const
    {
        return facts == o.facts && cache.base == o.cache.base &&
               cache.granules == o.cache.granules && cache.pages == o.cache.pages &&
               breakpoints == o.breakpoints && stack_checks == o.stack_checks &&
               stack_poison == o.stack_poison && stop_on_status == o.stop_on_status &&
               thumb_only == o.thumb_only && trap_never == o.trap_never && no_cond == o.no_cond &&
               plain == o.plain && timed == o.timed;
    }
};

// The commonest instructions' common cases, done here rather than through
// their handlers (which would do the same): INLINE_NONE leaves the
// instruction to its handler; INLINE_DONE is done and left the PC alone, as
// INLINE_ACCESS, which also accessed memory; INLINE_BRANCHED is done and
// wrote the PC.
enum InlineResult { INLINE_NONE, INLINE_DONE, INLINE_ACCESS, INLINE_BRANCHED };

inline InlineResult Done(bool done)
{
    return done ? INLINE_DONE : INLINE_NONE;
}

// A load or store: the PC that a report of the access would name and the
// stack mark, then the access.
inline InlineResult Access(bool done)
{
    return done ? INLINE_ACCESS : INLINE_NONE;
}

// Each inline case is a function of its own, so that the loop that calls
// them keeps its registers to itself.
using InlineFn = InlineResult (*)(ArmDecodedInstruction *inst, const uint8_t *bank);

InlineResult NoInline(ArmDecodedInstruction *, const uint8_t *)
{
    return INLINE_NONE;
}

// The common form first; one that reads or writes the PC after (a write of
// the PC branches).
template <ArmDpOp op>
InlineResult InlineDp(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (ArmDataProcessingInBank<op>(inst, bank))
        return INLINE_DONE;
    const bool writes_pc = ArmDpWritesResult(op) && (uint32_t)inst->op1 == ARM_REG_PC;
    if (!writes_pc && !(ArmDpHasFirstOperand(op) && (uint32_t)inst->op2 == ARM_REG_PC))
        return INLINE_NONE;
    if (!ArmDataProcessingPcInBank<op>(inst, bank))
        return INLINE_NONE;
    return writes_pc ? INLINE_BRANCHED : INLINE_DONE;
}

template <bool kAccumulate>
InlineResult InlineMultiply(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmMultiplyInBank<kAccumulate>(inst, bank));
}

template <bool kSigned, bool kAccumulate>
InlineResult InlineLongMultiply(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmLongMultiplyInBank<kSigned, kAccumulate>(inst, bank));
}

template <uint32_t kWidth, bool kSigned>
InlineResult InlineExtend(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmThumbExtendInBank<kWidth, kSigned>(inst, bank));
}

InlineResult InlineMls(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmMultiplySubtractInBank(inst, bank));
}

InlineResult InlineCpy(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmCopyInBank(inst, bank));
}

InlineResult InlineIt(ArmDecodedInstruction *inst, const uint8_t *)
{
    return Done(ArmItInBank(inst));
}

InlineResult InlineB(ArmDecodedInstruction *inst, const uint8_t *)
{
    return ArmBranchInBank(inst) ? INLINE_BRANCHED : INLINE_NONE;
}

InlineResult InlineBl(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmBranchLinkInBank(inst, bank) ? INLINE_BRANCHED : INLINE_NONE;
}

InlineResult InlineBx(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmBranchExchangeInBank(inst, bank) ? INLINE_BRANCHED : INLINE_NONE;
}

// A load or store that calls nothing (the full step takes any that would),
// with the stack pointer as the instruction's stack mark.
template <bool kLoad>
InlineResult InlineTransfer(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    return Access(kLoad ? ArmLdrInBank<true>(inst, bank, ArmRegisterFile[bank[ARM_REG_SP]])
                        : ArmStrInBank<true>(inst, bank));
}

// A block load of the PC branches.
InlineResult InlineLdm(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!ArmLdmInBank(inst, bank))
        return INLINE_NONE;
    return ((uint32_t)inst->op2 & 0x8000) != 0 ? INLINE_BRANCHED : INLINE_ACCESS;
}

InlineResult InlineStm(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Access(ArmStmInBank(inst, bank));
}

// VFP loads and stores of one register (FLDS, FLDD, FSTS, FSTD, immediate
// offset without write-back) or of a block (the FLDM and FSTM forms other
// than X, increment after or decrement before) with the unit enabled, a
// base other than the PC, little-endian data, and every word on one page of
// the fast table that the fast path takes without calling out: done whole,
// as the handlers do, or not at all.
template <bool kLoad, bool kBlock, bool kDecrement>
InlineResult InlineVfpTransfer(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory || (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) ||
        ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        DebuggerAccessDepth != 0)
        return INLINE_NONE;
    const bool dbl = inst->precision != ARM_VFP_SINGLE;
    uint32_t base_reg;
    uint32_t first;
    uint32_t count;
    uint32_t start;
    uint32_t final = 0;
    bool write_back = false;
    if (!kBlock) {
        base_reg = (uint32_t)inst->op2;
        // A load relative to the PC reads it as the handler does.
        if ((base_reg == ARM_REG_PC && !kLoad) || base_reg > ARM_REG_PC || !inst->preindex ||
            inst->writeback)
            return INLINE_NONE;
        first = (uint32_t)inst->op1;
        count = 1;
        const uint32_t base =
            base_reg == ARM_REG_PC ? ArmLiteralBase(inst) : ArmRegisterFile[bank[base_reg]];
        start = inst->updown ? base + (uint32_t)inst->op3 : base - (uint32_t)inst->op3;
    } else {
        base_reg = (uint32_t)inst->op1;
        first = (uint32_t)inst->op2;
        count = (uint32_t)inst->op3;
        const uint32_t limit = (ArmFeatArmV7 && ArmFpuType >= ARM_FPU_VFP) ? 32 : (dbl ? 16 : 32);
        if (base_reg >= ARM_REG_PC || count == 0 || first + count > limit)
            return INLINE_NONE;
        const uint32_t base = ArmRegisterFile[bank[base_reg]];
        const uint32_t total = count << (dbl ? 3 : 2);
        start = kDecrement ? base - total : base;
        final = kDecrement ? start : base + total;
        write_back = inst->writeback != 0;
    }
    const uint32_t size = count << (dbl ? 3 : 2);
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    uint8_t *data;
    if ((start & 3) != 0 || start + size - 1 < start || (start & (page - 1)) + size > page ||
        !PageFastPeek(start, &data) || data == nullptr)
        return INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if (kLoad ? (ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && mark == 0
              : ((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && start < sim_rom_high &&
                 (uint64_t)start + size > sim_rom_low) ||
                    JitDisasmMayHold(start, size))
        return INLINE_NONE;

    if (!kBlock)
        ArmTraceBudgetCharge(1);
    if (write_back)
        ArmRegisterFile[bank[base_reg]] = final;
    uint32_t address = start;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t n = first + k;
        if (kLoad) {
            uint32_t low = 0;
            ArmFastReadWith<true>(address, 4, mark, &low);
            if (!dbl) {
                ArmVfpSetSingleBits(low, n);
            } else {
                uint32_t high = 0;
                ArmFastReadWith<true>(address + 4, 4, mark, &high);
                ArmVfpSetDoubleWord(low, n, false);
                ArmVfpSetDoubleWord(high, n, true);
            }
        } else if (!dbl) {
            ArmFastWriteWith<true>(address, ArmVfpSingleBits(n), 4);
        } else {
            ArmFastWriteWith<true>(address, ArmVfpDoubleWord(n, false), 4);
            ArmFastWriteWith<true>(address + 4, ArmVfpDoubleWord(n, true), 4);
        }
        address += dbl ? 8 : 4;
    }
    return INLINE_ACCESS;
}

// A scalar VFP operation in the host's arithmetic, the unit enabled and
// FPSCR selecting no short vectors.
template <ArmVfpHostOp op>
InlineResult InlineVfp(ArmDecodedInstruction *inst, const uint8_t *)
{
    if (ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        ((ArmReadRegSlot(ARM_REG_FPSCR) >> ARM_FPSCR_LEN_SHIFT) & 7) != 0)
        return INLINE_NONE;
    return Done(ArmVfpHostDataProcessing(op, inst->precision, (uint32_t)inst->op1,
                                         (uint32_t)inst->op2, (uint32_t)inst->op3));
}

// Instructions whose handlers, given registers other than the PC and a
// core that has the instruction, only read and write core registers and the
// flags: their inline case tests those two things and runs the handler.
// The registers each names: USES_OP1..USES_OP4 the fields that always hold
// one, USES_OPERAND the shifter operand's (a register in its register form,
// not shifted by a register).
enum : uint8_t {
    USES_OP1 = 1,
    USES_OP2 = 2,
    USES_OP3 = 4,
    USES_OP4 = 8,
    USES_OPERAND = 16,
};
// The feature each asks of the core, as its handler tests it.
enum class Needs : uint8_t { None, ArmV5TE, Clz, PcPlus8, ArmV6Media, Thumb2, Divide };

struct RegisterCase {
    uint8_t uses = 0;
    Needs needs = Needs::None;
};

struct RegisterCases {
    RegisterCase of[ARM_ID_COUNT];
    constexpr void Set(std::initializer_list<uint32_t> ids, uint8_t uses, Needs needs)
    {
        for (uint32_t id : ids)
            of[id] = {uses, needs};
    }
    constexpr RegisterCases() : of()
    {
        constexpr uint8_t kTwo = USES_OP1 | USES_OP2;
        constexpr uint8_t kThree = kTwo | USES_OP3;
        constexpr uint8_t kFour = kThree | USES_OP4;
        Set({ARM_ID_SBFX, ARM_ID_UBFX, ARM_ID_BFI, ARM_ID_RBIT}, kTwo, Needs::Thumb2);
        Set({ARM_ID_BFC}, USES_OP1, Needs::Thumb2);
        Set({ARM_ID_MOVT}, USES_OP1 | USES_OPERAND, Needs::Thumb2);
        Set({ARM_ID_ORN}, kTwo | USES_OPERAND, Needs::Thumb2);
        Set({ARM_ID_SDIV, ARM_ID_UDIV}, kThree, Needs::Divide);
        Set({ARM_ID_CLZ}, kTwo, Needs::Clz);
        Set({ARM_ID_QADD, ARM_ID_QSUB, ARM_ID_QDADD, ARM_ID_QDSUB, ARM_ID_SMULBB, ARM_ID_SMULTB,
             ARM_ID_SMULBT, ARM_ID_SMULTT, ARM_ID_SMULWB, ARM_ID_SMULWT},
            kThree, Needs::ArmV5TE);
        Set({ARM_ID_SMLABB, ARM_ID_SMLATB, ARM_ID_SMLABT, ARM_ID_SMLATT, ARM_ID_SMLAWB,
             ARM_ID_SMLAWT, ARM_ID_SMLALBB, ARM_ID_SMLALTB, ARM_ID_SMLALBT, ARM_ID_SMLALTT},
            kFour, Needs::ArmV5TE);
        Set({ARM_ID_SXTB, ARM_ID_SXTH, ARM_ID_UXTB, ARM_ID_UXTH, ARM_ID_SXTB16, ARM_ID_UXTB16,
             ARM_ID_SSAT, ARM_ID_USAT},
            USES_OP1 | USES_OPERAND, Needs::PcPlus8);
        Set({ARM_ID_REV, ARM_ID_REV16, ARM_ID_REVSH}, kTwo, Needs::PcPlus8);
        Set({ARM_ID_SXTAB, ARM_ID_SXTAH, ARM_ID_UXTAB, ARM_ID_UXTAH, ARM_ID_SXTAB16,
             ARM_ID_UXTAB16, ARM_ID_PKHBT, ARM_ID_PKHTB},
            kTwo | USES_OPERAND, Needs::ArmV6Media);
        Set({ARM_ID_SSAT16, ARM_ID_USAT16}, USES_OP1 | USES_OPERAND, Needs::ArmV6Media);
        Set({ARM_ID_SMUAD, ARM_ID_SMUSD, ARM_ID_SMMUL, ARM_ID_USAD8, ARM_ID_SEL}, kThree,
            Needs::ArmV6Media);
        Set({ARM_ID_SMLAD, ARM_ID_SMLSD, ARM_ID_SMLALD, ARM_ID_SMLSLD, ARM_ID_SMMLA, ARM_ID_SMMLS,
             ARM_ID_UMAAL, ARM_ID_USADA8},
            kFour, Needs::ArmV6Media);
        for (uint32_t id = ARM_ID_QADD16; id <= ARM_ID_UQSUBADDX; id++)
            of[id] = {kThree, Needs::ArmV6Media};
    }
};
constexpr RegisterCases kRegisterCases;

inline bool CoreHas(Needs needs)
{
    switch (needs) {
    case Needs::ArmV5TE: return ArmFeatArmV5TE != 0;
    case Needs::Clz: return ArmFeatArmV5TE || ArmFeatPcPlus8;
    case Needs::PcPlus8: return ArmFeatPcPlus8 != 0;
    case Needs::ArmV6Media: return ArmFeatArmV6Media != 0;
    case Needs::Thumb2: return ArmFeatThumb2 != 0;
    case Needs::Divide: return ArmFeatDivide != 0;
    default: return false;
    }
}

InlineResult InlineRegisterHandler(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const RegisterCase c = kRegisterCases.of[inst->id];
    const uint8_t uses = c.uses;
    if (!bank || !CoreHas(c.needs) || ((uses & USES_OP1) && (uint32_t)inst->op1 >= ARM_REG_PC) ||
        ((uses & USES_OP2) && (uint32_t)inst->op2 >= ARM_REG_PC) ||
        ((uses & USES_OP3) && (uint32_t)inst->op3 >= ARM_REG_PC) ||
        ((uses & USES_OP4) && (uint32_t)inst->op4 >= ARM_REG_PC) ||
        ((uses & USES_OPERAND) && inst->regForm &&
         ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
        return INLINE_NONE;
    // Left set by an instruction before, it would stop the handler.
    ArmUndefinedRaised = 0;
    instattrs[inst->id].handler(inst);
    return INLINE_DONE;
}

// CBZ and CBNZ on a register other than the PC.
InlineResult InlineCbz(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rn = (uint32_t)inst->op1;
    if (!bank || !ArmFeatThumb2 || rn >= ARM_REG_PC)
        return INLINE_NONE;
    if ((ArmRegisterFile[bank[rn]] == 0) != (inst->op3 == 0))
        return INLINE_DONE;
    ArmTraceBudgetCharge(1);
    ArmWritePc(ArmBranchBase(inst->address) + (uint32_t)inst->op2);
    ArmPcWritten = 1;
    return INLINE_BRANCHED;
}

template <uint32_t kSize>
InlineResult InlineTableBranch(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmTableBranchInBank(inst, bank, kSize) ? INLINE_BRANCHED : INLINE_NONE;
}

// BLX to a register other than the PC on a core that has it, but for the
// notes of calls and the check of BL.
InlineResult InlineBlxRegister(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rm = (uint32_t)inst->op1;
    if (!bank || rm >= ARM_REG_PC || DebugFlag(DF_instrumented_insts) || DebugFlag(124) ||
        !ArmModelHasBlx(ArmProcessorModel))
        return INLINE_NONE;
    const uint32_t target = ArmRegisterFile[bank[rm]];
    ArmRegisterFile[bank[ARM_REG_LR]] = inst->address + (ArmInThumbState() ? 3 : 4);
    ArmBranchExchange(target);
    return INLINE_BRANCHED;
}

// BLX to a label, switching the instruction set, on a core that has it,
// but for the notes of calls and the check of BL.
InlineResult InlineBlxImmediate(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || DebugFlag(DF_instrumented_insts) || DebugFlag(124) ||
        !ArmModelHasBlx(ArmProcessorModel))
        return INLINE_NONE;
    ArmTraceBudgetCharge(1);
    const bool thumb = ArmInThumbState();
    ArmRegisterFile[bank[ARM_REG_LR]] = inst->address + (thumb ? 5 : 4);
    // Written in the old state, as the handler does.
    ArmWritePc(ArmBranchBase(inst->address) + (uint32_t)inst->op1);
    ArmSetThumbBit(thumb ? 0 : 1);
    ArmPcWritten = 1;
    return INLINE_BRANCHED;
}

// Hints and barriers, which do nothing here.
InlineResult InlineNop(ArmDecodedInstruction *, const uint8_t *)
{
    return INLINE_DONE;
}

// PLD and PLI, which only compute their address, through registers other
// than the PC and without write-back.
InlineResult InlinePreload(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || (uint32_t)inst->op2 >= ARM_REG_PC || !inst->preindex || inst->writeback ||
        (inst->regForm && ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
        return INLINE_NONE;
    ArmTraceBudgetCharge(1);
    return INLINE_DONE;
}

// LDR, and the loads relative to the PC and of the PC.
InlineResult InlineLoadWord(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    if ((uint32_t)inst->op1 == ARM_REG_PC)
        return ArmLoadPcInBank(inst, bank) ? INLINE_BRANCHED : INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if ((uint32_t)inst->op2 == ARM_REG_PC)
        return Access(ArmLiteralLoadInBank(inst, bank, inst->byteAccess ? 1 : 4, false, mark));
    return Access(ArmLdrInBank<true>(inst, bank, mark));
}

template <ArmHalfOp op>
InlineResult InlineHalfword(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if (op != ArmHalfOp::Strh && (uint32_t)inst->op2 == ARM_REG_PC) {
        const bool allowed = op == ArmHalfOp::Ldrsb   ? ArmFeatSignedLoads != 0
                             : op == ArmHalfOp::Ldrsh ? ArmFeatSignedLoads && ArmFeatHalfword
                                                      : ArmFeatHalfword != 0;
        return Access(allowed && ArmLiteralLoadInBank(inst, bank, op == ArmHalfOp::Ldrsb ? 1 : 2,
                                                      op != ArmHalfOp::Ldrh, mark));
    }
    return Access(ArmHalfwordInBank<op, true>(inst, bank, mark));
}

// LDRD and STRD, ARM (the pair Rt, Rt + 1) and Thumb-2 (Rt, Rt2).
template <bool kLoad, bool kThumb2>
InlineResult InlineDoubleword(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t first = (uint32_t)inst->op1;
    const uint32_t second = kThumb2 ? (uint32_t)inst->op4 : first + 1;
    return Access(ArmDoublewordInBank<kLoad>(inst, bank, first, second));
}

// The VFP instructions that move or compare values, convert them (to and
// from fixed point too), or load a constant: the handler itself with the
// unit there and enabled, for the precisions its arithmetic knows, and no
// short vectors. Their core registers are other than the PC. They change
// the VFP registers, the FPSCR's flags and cumulative exception bits, and
// (FMSTAT) the CPSR's flags.
enum : uint8_t { VFP_CORE_OP1 = 1, VFP_CORE_OP2 = 2, VFP_CORE_OP3 = 4, VFP_PRECISION = 8 };

template <uint8_t kForm>
InlineResult InlineVfpHandler(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        ((ArmReadRegSlot(ARM_REG_FPSCR) >> ARM_FPSCR_LEN_SHIFT) & 7) != 0 ||
        ((kForm & VFP_CORE_OP1) && (uint32_t)inst->op1 >= ARM_REG_PC) ||
        ((kForm & VFP_CORE_OP2) && (uint32_t)inst->op2 >= ARM_REG_PC) ||
        ((kForm & VFP_CORE_OP3) && (uint32_t)inst->op3 >= ARM_REG_PC) ||
        ((kForm & VFP_PRECISION) && inst->precision != ARM_VFP_SINGLE &&
         inst->precision != ARM_VFP_DOUBLE))
        return INLINE_NONE;
    ArmUndefinedRaised = 0;
    instattrs[inst->id].handler(inst);
    return INLINE_DONE;
}

struct InlineTable {
    InlineFn fn[ARM_ID_COUNT];
    constexpr InlineTable() : fn()
    {
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
            fn[id] = NoInline;
        fn[ARM_ID_AND] = InlineDp<ArmDpOp::And>;
        fn[ARM_ID_EOR] = InlineDp<ArmDpOp::Eor>;
        fn[ARM_ID_SUB] = InlineDp<ArmDpOp::Sub>;
        fn[ARM_ID_RSB] = InlineDp<ArmDpOp::Rsb>;
        fn[ARM_ID_ADD] = InlineDp<ArmDpOp::Add>;
        fn[ARM_ID_ADC] = InlineDp<ArmDpOp::Adc>;
        fn[ARM_ID_SBC] = InlineDp<ArmDpOp::Sbc>;
        fn[ARM_ID_RSC] = InlineDp<ArmDpOp::Rsc>;
        fn[ARM_ID_TST] = InlineDp<ArmDpOp::Tst>;
        fn[ARM_ID_TEQ] = InlineDp<ArmDpOp::Teq>;
        fn[ARM_ID_CMP] = InlineDp<ArmDpOp::Cmp>;
        fn[ARM_ID_CMN] = InlineDp<ArmDpOp::Cmn>;
        fn[ARM_ID_ORR] = InlineDp<ArmDpOp::Orr>;
        fn[ARM_ID_MOV] = InlineDp<ArmDpOp::Mov>;
        fn[ARM_ID_BIC] = InlineDp<ArmDpOp::Bic>;
        fn[ARM_ID_MVN] = InlineDp<ArmDpOp::Mvn>;
        fn[ARM_ID_MUL] = InlineMultiply<false>;
        fn[ARM_ID_MLA] = InlineMultiply<true>;
        fn[ARM_ID_MLS] = InlineMls;
        fn[ARM_ID_UMULL] = InlineLongMultiply<false, false>;
        fn[ARM_ID_UMLAL] = InlineLongMultiply<false, true>;
        fn[ARM_ID_SMULL] = InlineLongMultiply<true, false>;
        fn[ARM_ID_SMLAL] = InlineLongMultiply<true, true>;
        fn[ARM_ID_UEXT8] = InlineExtend<8, false>;
        fn[ARM_ID_UEXT16] = InlineExtend<16, false>;
        fn[ARM_ID_SEXT8] = InlineExtend<8, true>;
        fn[ARM_ID_SEXT16] = InlineExtend<16, true>;
        fn[ARM_ID_CPY] = InlineCpy;
        fn[ARM_ID_IT] = InlineIt;
        fn[ARM_ID_LDR] = InlineLoadWord;
        fn[ARM_ID_STR] = InlineTransfer<false>;
        fn[ARM_ID_LDRH] = InlineHalfword<ArmHalfOp::Ldrh>;
        fn[ARM_ID_STRH] = InlineHalfword<ArmHalfOp::Strh>;
        fn[ARM_ID_LDRSB] = InlineHalfword<ArmHalfOp::Ldrsb>;
        fn[ARM_ID_LDRSH] = InlineHalfword<ArmHalfOp::Ldrsh>;
        fn[ARM_ID_LDM] = InlineLdm;
        fn[ARM_ID_STM] = InlineStm;
        fn[ARM_ID_B] = InlineB;
        fn[ARM_ID_BL] = InlineBl;
        fn[ARM_ID_BX] = InlineBx;
        fn[ARM_ID_FLDS] = fn[ARM_ID_FLDD] = InlineVfpTransfer<true, false, false>;
        fn[ARM_ID_FSTS] = fn[ARM_ID_FSTD] = InlineVfpTransfer<false, false, false>;
        fn[ARM_ID_FLDMIAS] = fn[ARM_ID_FLDMIAD] = InlineVfpTransfer<true, true, false>;
        fn[ARM_ID_FSTMIAS] = fn[ARM_ID_FSTMIAD] = InlineVfpTransfer<false, true, false>;
        fn[ARM_ID_FLDMDBS] = fn[ARM_ID_FLDMDBD] = InlineVfpTransfer<true, true, true>;
        fn[ARM_ID_FSTMDBS] = fn[ARM_ID_FSTMDBD] = InlineVfpTransfer<false, true, true>;
        fn[ARM_ID_FADDS] = fn[ARM_ID_FADDD] = InlineVfp<ArmVfpHostOp::Add>;
        fn[ARM_ID_FSUBS] = fn[ARM_ID_FSUBD] = InlineVfp<ArmVfpHostOp::Subtract>;
        fn[ARM_ID_FMULS] = fn[ARM_ID_FMULD] = InlineVfp<ArmVfpHostOp::Multiply>;
        fn[ARM_ID_FNMULS] = fn[ARM_ID_FNMULD] = InlineVfp<ArmVfpHostOp::NegatedMultiply>;
        fn[ARM_ID_FDIVS] = fn[ARM_ID_FDIVD] = InlineVfp<ArmVfpHostOp::Divide>;
        fn[ARM_ID_FSQRTS] = fn[ARM_ID_FSQRTD] = InlineVfp<ArmVfpHostOp::SquareRoot>;
        fn[ARM_ID_FMACS] = fn[ARM_ID_FMACD] = InlineVfp<ArmVfpHostOp::Fmac>;
        fn[ARM_ID_FNMACS] = fn[ARM_ID_FNMACD] = InlineVfp<ArmVfpHostOp::Fnmac>;
        fn[ARM_ID_FMSCS] = fn[ARM_ID_FMSCD] = InlineVfp<ArmVfpHostOp::Fmsc>;
        fn[ARM_ID_FNMSCS] = fn[ARM_ID_FNMSCD] = InlineVfp<ArmVfpHostOp::Fnmsc>;
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
            if (kRegisterCases.of[id].uses != 0)
                fn[id] = InlineRegisterHandler;
        fn[ARM_ID_CBZ] = InlineCbz;
        fn[ARM_ID_TBB] = InlineTableBranch<1>;
        fn[ARM_ID_TBH] = InlineTableBranch<2>;
        fn[ARM_ID_BLX_REG] = InlineBlxRegister;
        fn[ARM_ID_BLX_IMM] = InlineBlxImmediate;
        fn[ARM_ID_NOP] = InlineNop;
        fn[ARM_ID_PLD] = fn[ARM_ID_PLI] = InlinePreload;
        fn[ARM_ID_LDRD] = InlineDoubleword<true, false>;
        fn[ARM_ID_STRD] = InlineDoubleword<false, false>;
        fn[ARM_ID_T2_LDRD] = InlineDoubleword<true, true>;
        fn[ARM_ID_T2_STRD] = InlineDoubleword<false, true>;
        fn[ARM_ID_FMRS] = fn[ARM_ID_FMRDH] = fn[ARM_ID_FMRDL] = InlineVfpHandler<VFP_CORE_OP1>;
        fn[ARM_ID_FMSR] = fn[ARM_ID_FMDHR] = fn[ARM_ID_FMDLR] = InlineVfpHandler<VFP_CORE_OP2>;
        fn[ARM_ID_FMDRR] = fn[ARM_ID_FMSRR] = InlineVfpHandler<VFP_CORE_OP2 | VFP_CORE_OP3>;
        fn[ARM_ID_FMRRD] = fn[ARM_ID_FMRRS] = InlineVfpHandler<VFP_CORE_OP1 | VFP_CORE_OP2>;
        fn[ARM_ID_FMSTAT] = fn[ARM_ID_FCONSTS] = fn[ARM_ID_FCONSTD] = InlineVfpHandler<0>;
        for (uint32_t id : {ARM_ID_FCMPS, ARM_ID_FCMPD, ARM_ID_FCMPES, ARM_ID_FCMPED,
                            ARM_ID_FCMPZS, ARM_ID_FCMPZD, ARM_ID_FCMPEZS, ARM_ID_FCMPEZD,
                            ARM_ID_FCPYS, ARM_ID_FCPYD, ARM_ID_FNEGS, ARM_ID_FNEGD,
                            ARM_ID_FABSS, ARM_ID_FABSD, ARM_ID_FCVTDS, ARM_ID_FCVTSD,
                            ARM_ID_FSITOS, ARM_ID_FSITOD, ARM_ID_FUITOS, ARM_ID_FUITOD,
                            ARM_ID_FTOSIS, ARM_ID_FTOSID, ARM_ID_FTOUIS, ARM_ID_FTOUID,
                            ARM_ID_FTOSIZS, ARM_ID_FTOSIZD, ARM_ID_FTOUIZS, ARM_ID_FTOUIZD,
                            ARM_ID_FSHTOS, ARM_ID_FSHTOD, ARM_ID_FSLTOS, ARM_ID_FSLTOD,
                            ARM_ID_FUHTOS, ARM_ID_FUHTOD, ARM_ID_FULTOS, ARM_ID_FULTOD,
                            ARM_ID_FTOSHS, ARM_ID_FTOSHD, ARM_ID_FTOSLS, ARM_ID_FTOSLD,
                            ARM_ID_FTOUHS, ARM_ID_FTOUHD, ARM_ID_FTOULS, ARM_ID_FTOULD})
            fn[id] = InlineVfpHandler<VFP_PRECISION>;
    }
};
constexpr InlineTable kInline;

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

// What the full step tells the loop of the instruction it ran.
struct FullOutcome {
    uint32_t id;
    int32_t length;
    uint8_t facts;    // its row's
    bool sequential;  // the PC moved on by the length of the instruction
    bool stop;        // the batch ends here
};

// One instruction the full way, from its record (null: fetched through the
// decoder) to its end: the step's per-instruction state, the IT state, the
// handler, the cycles, the PC, the stack checks and the reasons to stop.
// kPlain as for BatchLoop.
// The IT state's advance over an instruction, made once.
struct ItAdvance {
    bool fails;  // the instruction's IT condition fails
    uint32_t keep_flags;
    uint32_t it_continues;
};

template <bool kPlain>
__attribute__((noinline)) FullOutcome FullStep(const BatchSetup &setup,
                                               ArmDecodedInstruction *inst, uint32_t pc,
                                               const ItAdvance *advanced)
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
            return {id, inst->length, row_facts.facts[id], false, true};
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

    const bool timed = !kPlain && ArmInterruptTimer != nullptr;
    uint64_t cycles_before = 0;
    if (timed)
        cycles_before = CycleTotal();
    bool execute = passes || id == ARM_ID_UNDEFINED;
    if (!kPlain && cond == 15 && setup.trap_never) {
        ArmUndefinedInstruction();
        execute = false;
    }

    if (execute) {
        const uint32_t saved_cpsr = ArmReadCpsr();
        if (!kPlain && setup.thumb_only && !ArmInThumbState()) {
            ArmUndefinedInstruction();
        } else {
            DisasmInstructionSize = length;
            instattrs[id].handler(inst);
        }
        if (ArmUndefinedRaised) {
            // The instruction ended when the exception was entered: whatever
            // the handler wrote afterwards to the PC or the status does not
            // stand.
            ArmRegisterFile[ARM_REG_PC] = undefined_entry_pc;
            ArmRegisterFile[ARM_REG_CPSR] = undefined_entry_cpsr;
            ArmPcWritten = 1;
        }
        if (keep_flags)
            ArmWriteCpsr((saved_cpsr & 0xF0000000) | (ArmReadCpsr() & 0x0FFFFFFF));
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
    const bool stop = (setup.stop_on_status && sim_process.status != StatRunning) ||
                      sim_state.exception_status != 0 ||
                      // Only a timer makes an interrupt pending during the batch.
                      (!kPlain && (ArmInterruptPending[0] | ArmInterruptPending[1]));
    return {id, length, facts, sequential, stop};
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
    bool it_advanced;
    ItAdvance it;
    bool stop;               // the batch ends
    int32_t units[4];        // instructions run, by the unit they count for
};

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
// all in one page of the decode cache, each with an inline case, none at an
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
    // Some translated block goes straight on into this one's code.
    bool linked;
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
InlineBlock *inline_blocks;
// Per block, when it was last found or made (block_clock's value then): the
// one of a set found longest ago is the one to replace.
uint32_t *block_used;
uint32_t block_clock;
// Per block, its start address with the Thumb bit in bit 0, so that finding
// a block reads the four of a set from one cache line, not four blocks.
uint32_t *block_key;

inline uint32_t BlockSet(uint32_t pc, uint32_t thumb)
{
    return ((pc | thumb) * 0x9E3779B1u) >> (32 - kBlockSetBits);
}
// Blocks run as host code in this batch (see ArmTranslation below).
bool batch_translates;

// Cycles an inline case may add to its row's: a shifted register operand's
// internal cycle, a multiplier's early termination and accumulation; block
// transfers add besides up to kBlockTransferCycles a register. An inline
// case that may add more must raise these: they bound what blocks run
// between two looks at an interrupt timer.
constexpr uint64_t kInlineExtraCycles = 8;
constexpr uint64_t kBlockTransferCycles = 3;

inline uint64_t RowCycles(uint32_t id)
{
    const ArmInstAttr &row = instattrs[id];
    return row.n + row.s + row.i + row.c;
}

// The most cycles the instruction can cost when its inline case runs it.
inline uint64_t MostCycles(const ArmDecodedInstruction *inst)
{
    uint64_t most = RowCycles(inst->id) + kInlineExtraCycles;
    if (inst->id == ARM_ID_LDM || inst->id == ARM_ID_STM)
        most += kBlockTransferCycles * (uint64_t)std::popcount((uint32_t)inst->op2 & 0xFFFF);
    return most;
}

// The most cycles any instruction with an inline case can cost.
uint64_t MostInstructionCycles(void)
{
    static const uint64_t most = [] {
        uint64_t m = 0;
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
            if (kInline.fn[id] != NoInline && RowCycles(id) > m)
                m = RowCycles(id);
        return m + kInlineExtraCycles + 16 * kBlockTransferCycles;
    }();
    return most;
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

// The block starting at pc, made if need be; null when none can start there
// or the table cannot be had.
__attribute__((noinline)) InlineBlock *MakeBlock(uint32_t pc, uint32_t thumb,
                                                  uint64_t breakpoints, DecodeCachePage *page,
                                                  uint32_t slot)
{
    if (!inline_blocks) {
        constexpr size_t kBlocks = (size_t)kBlockSets * kBlockWays;
        block_used = static_cast<uint32_t *>(std::calloc(kBlocks, sizeof(uint32_t)));
        block_key = static_cast<uint32_t *>(std::calloc(kBlocks, sizeof(uint32_t)));
        // Each block from the start of a cache line; zeroed by calloc, whose
        // pages of a table this size are only touched as blocks are made.
        void *blocks = block_used && block_key
                           ? std::calloc(kBlocks * sizeof(InlineBlock) + 64, 1)
                           : nullptr;
        if (blocks)
            blocks = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(blocks) + 63) &
                                              ~(uintptr_t)63);
        if (!blocks) {
            std::free(block_used);
            std::free(block_key);
            block_used = block_key = nullptr;
            return nullptr;
        }
        inline_blocks = static_cast<InlineBlock *>(blocks);
    }
    const uint32_t first = BlockSet(pc, thumb) * kBlockWays;
    // A place that holds nothing current (or this very block, made afresh)
    // before the one found longest ago.
    uint32_t way = 0;
    for (uint32_t w = 0; w < kBlockWays; w++) {
        const InlineBlock &c = inline_blocks[first + w];
        if (c.generation != decode_cache.generation || (c.start == pc && c.thumb == thumb)) {
            way = w;
            break;
        }
        if (block_clock - block_used[first + w] > block_clock - block_used[first + way])
            way = w;
    }
    block_used[first + way] = ++block_clock;
    block_key[first + way] = pc | thumb;
    InlineBlock &b = inline_blocks[first + way];
    // Code that goes on into the block this one replaces must stop there.
    if (b.linked) {
        ArmJitUnlinkTo(&b);
        b.linked = false;
    }
    const uint64_t generation = decode_cache.generation;
    b.generation = generation;
    b.breakpoints = breakpoints;
    b.start = pc;
    b.thumb = (uint8_t)thumb;
    b.page = page;
    b.slot = slot;
    b.count = 0;
    b.charged = b.fpu = b.vpu = 0;
    b.has_it = false;
    b.whole = b.tail = BlockCode{};
    b.most_cycles = 0;
    const uint8_t want = (uint8_t)(thumb + 1);
    uint32_t address = pc;
    uint32_t count = 0;
    while (count < sizeof b.inst / sizeof b.inst[0] && slot < DECODE_CACHE_PAGE_ENTRIES &&
           page->key[slot] == want &&
           (count == 0 || !((breakpoints >> ((address >> 1) & 63)) & 1))) {
        ArmDecodedInstruction *inst = reinterpret_cast<ArmDecodedInstruction *>(page->records) + slot;
        const uint32_t id = inst->id;
        if (id >= ARM_ID_COUNT || kInline.fn[id] == NoInline || inst->address != address)
            break;
        if (id == ARM_ID_IT) {
            // An IT instruction and the up to four it governs that the
            // block has no room for start the next one, so that no block
            // ends inside an IT block for want of room (the code after
            // such an end is the step loop's, one by one).
            const uint32_t mask = (uint32_t)inst->op1 & 0xF;
            if (count > 0 && mask != 0 &&
                count + 1 + (4 - (uint32_t)std::countr_zero(mask)) > sizeof b.inst / sizeof b.inst[0])
                break;
            b.has_it = true;
        }
        const uint8_t facts = row_facts.facts[id];
        if (!(facts & ROW_S_ONLY))
            b.charged |= 1u << count;
        if ((facts & ROW_UNIT) == 1)
            b.fpu |= 1u << count;
        else if ((facts & ROW_UNIT) == 2)
            b.vpu |= 1u << count;
        b.inst[count++] = inst;
        b.most_cycles += MostCycles(inst);
        address += (uint32_t)inst->length;
        slot += (uint32_t)inst->length >> 1;
        if (MayBranch(inst))
            break;
    }
    b.end = address;
    b.last_inst = count ? b.inst[count - 1] : nullptr;
    b.last_address = count ? b.inst[count - 1]->address : pc;
    b.whole_s = count - (uint32_t)std::popcount(b.charged);
    b.whole_fpu = (uint32_t)std::popcount(b.fpu);
    b.whole_vpu = (uint32_t)std::popcount(b.vpu);
    for (uint32_t k = 0; k < 4; k++)
        b.whole_cost[k] = 0;
    for (uint32_t m = b.charged; m != 0; m &= m - 1) {
        const ArmInstAttr &row = instattrs[b.inst[std::countr_zero(m)]->id];
        b.whole_cost[0] += row.n;
        b.whole_cost[1] += row.s;
        b.whole_cost[2] += row.i;
        b.whole_cost[3] += row.c;
    }
    // A short block saves less than it costs, but not under translation,
    // where code goes on into it and out of it (a lone return is often the
    // common end of a function).
    b.count = count >= kBlockMin || (count == 1 && batch_translates) ? (uint8_t)count : 0;
    return b.count ? &b : nullptr;
}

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
template <bool kIt>
inline uint32_t RunBlock(const InlineBlock &b, const uint8_t *bank, RunState &rs, InlineResult *r,
                         uint32_t limit)
{
    const uint32_t n = b.count < limit ? b.count : limit;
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
        if (result == INLINE_BRANCHED || (result == INLINE_ACCESS && StackReadPending)) {
            ++i;
            break;
        }
        result = INLINE_DONE;
    }
    *r = result;
    return i;
}

// Translated execution, read once per batch: blocks run as host code made
// from the records the block runner would run, with the same outcome. The runner stays the reference and runs every
// block until it has run kTranslateAfter times, and whenever no code fits.
// On where the host has a back end; switched off (QVX_GSW_ArmTranslation=0
// or -QVXZArmTranslation) every block goes through the runner.
GSWITCH_DECLARE(ArmTranslation, 1);
// Whether ArmJitPrepare's values must be made again before host code is
// entered: whole at the start of a batch and after a translation, in part
// after an instruction that the full step ran.
enum : uint8_t { JIT_PREPARED = 0, JIT_AFTER_STEP = 1, JIT_UNPREPARED = 2 };
uint8_t jit_prepare;

// The batch running now, whether it is one that may go on past its count
// (a plain batch of a standalone run), and the instructions it has been
// given past its count so far.
const BatchSetup *batch_now;
bool batch_may_go_on;
int32_t batch_extended;
// Host code has been given more since it was last entered: the checks
// made then hold for as long as it runs on.
bool batch_checked_in_run;
// The batches host code is given at once where its budget runs out, the
// step loop's checks made at the first: what the time moves (a timer due,
// the time limit) is seen at most that many batches later, as on a host
// that reads its clock later. Whatever else could change makes host code
// leave, and the step loop then takes back each batch it had not got to.
constexpr int32_t kBatchesAtOnce = 16;
// The most a batch goes on past its count, so that its own counts stay well
// inside 32 bits: an endless run still returns through the run loop.
constexpr int32_t kMostGivenPerBatch = 1 << 28;
// The instructions host code was last given (ArmJitBudgetSpent), while it
// may not have run them all, and the batch's length they are made of.
int32_t batch_given;
int32_t batch_unit;
constexpr uint32_t kTranslateAfter = 16;

static_assert((int32_t)INLINE_NONE == ARM_JIT_NONE && (int32_t)INLINE_DONE == ARM_JIT_DONE &&
                  (int32_t)INLINE_ACCESS == ARM_JIT_ACCESS &&
                  (int32_t)INLINE_BRANCHED == ARM_JIT_BRANCHED,
              "translated blocks answer in the block runner's terms");

__attribute__((noinline)) void TranslateBlock(InlineBlock &b, const uint8_t *bank, bool tail)
{
    ArmJitInstruction insts[sizeof b.inst / sizeof b.inst[0]];
    for (uint32_t k = 0; k < b.count; k++)
        insts[k] = {b.inst[k], reinterpret_cast<const void *>(kInline.fn[b.inst[k]->id])};
    // What a run from each instruction to the end adds, summed back from
    // the last.
    ArmJitSums from[sizeof b.inst / sizeof b.inst[0]];
    ArmJitSums sum = {};
    for (uint32_t k = b.count; k-- > 0;) {
        if ((b.charged >> k) & 1) {
            const ArmInstAttr &row = instattrs[b.inst[k]->id];
            sum.cost[0] += row.n;
            sum.cost[1] += row.s;
            sum.cost[2] += row.i;
            sum.cost[3] += row.c;
        } else {
            ++sum.s;
        }
        sum.fpu += (b.fpu >> k) & 1;
        sum.vpu += (b.vpu >> k) & 1;
        from[k] = sum;
    }
    ArmJitBlockFacts facts = {&b, b.whole_s, b.whole_fpu, b.whole_vpu, {}, tail, from};
    for (uint32_t k = 0; k < 4; k++)
        facts.whole_cost[k] = b.whole_cost[k];
    ArmJitEntries entries = {};
    const ArmJitCode code = ArmJitTranslate(insts, b.count, bank, b.thumb != 0, facts, &entries);
    if (tail) {
        b.tail_sums = entries.sums;
        for (uint32_t k = 0; k < b.count; k++)
            b.tail_at[k] = entries.at[k];
    }
    BlockCode &made = tail ? b.tail : b.whole;
    made.code = code;
    made.epoch = ArmJitEpoch;
    made.bank = bank;
}

// What the inline run keeps of the blocks it runs, which a run of chained
// blocks brings up to date for the blocks it went past.
struct BlockRun {
    InlineBlock *b;            // the block run; the last of a chained run
    int32_t remaining;         // the budget before it
    // The instructions its host code may run, the block's own and those of
    // the blocks it chains into (the budget, or less under a timer).
    int32_t chain_budget;
    uint64_t pending_s;
    // The exit of translated code that ended the last run, to be linked to
    // the next block when nothing comes between; 0 when none.
    uint32_t link_site;
    // The block run whole before b in a chained run, else null.
    const InlineBlock *prev;
    bool prev_branched;
    // The budget ends inside b, or the run starts inside it (at
    // instruction entry): the tail code runs it, or the runner as many of
    // its instructions as the budget holds.
    bool tail;
    uint32_t entry;
    // Where the run of the block that returned began: entry, or 0 when
    // code went on past it.
    uint32_t from;
};

// RunBlock, through the block's host code where it has some. Code
// whose exit the step loop took straight to this block's code is linked on
// to it, so that from then on it goes there itself while the budget holds
// the block.
inline uint32_t RunBlockOrCode(BlockRun &run, const uint8_t *bank, RunState &rs, InlineResult *r)
{
    InlineBlock &b = *run.b;
    const bool tail = run.tail;
    // Code that stops inside the block is linked into at its first
    // instruction only.
    const uint32_t link_site = tail && run.entry != 0 ? 0 : run.link_site;
    run.link_site = 0;
    run.prev = nullptr;
    if (batch_translates && bank) {
        BlockCode &made = tail ? b.tail : b.whole;
        const ArmJitCode code = made.code;
        if (made.Current(bank)) {
            // The block is current: made under the batch's breakpoint filter.
            if (jit_prepare != JIT_PREPARED) {
                // A step before the first entry leaves the whole still to make.
                ArmJitPrepare(b.breakpoints, (jit_prepare & JIT_UNPREPARED) != 0);
                jit_prepare = JIT_PREPARED;
            }
            if (link_site) {
                if (tail)
                    ArmJitLinkTail(link_site, code, &b);
                else
                    ArmJitLink(link_site, code, &b, b.count, b.start, b.thumb != 0, bank);
                b.linked = true;
            }
            ArmJitChainState &chain = ArmJitChain;
            const uint32_t entry = run.entry;
            if (tail) {
                chain.entry = reinterpret_cast<const uint8_t *>(code) + b.tail_at[entry];
                chain.entry_sums =
                    reinterpret_cast<const uint8_t *>(code) + b.tail_sums + entry * sizeof(ArmJitSums);
            }
            // The tail code counts from the block's first instruction.
            const int32_t given = run.chain_budget + (int32_t)entry;
            chain.remaining = given;
            chain.fpu = chain.vpu = 0;
            chain.pending_s = 0;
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
            run.link_site = chain.exit_site;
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
            }
            return ran;
        }
        if (++made.runs >= kTranslateAfter) {
            made.runs = 0;
            TranslateBlock(b, bank, tail);
            jit_prepare = JIT_UNPREPARED;
        }
    }
    const uint32_t limit = tail ? (uint32_t)run.remaining : b.count;
    return b.has_it ? RunBlock<true>(b, bank, rs, r, limit) : RunBlock<false>(b, bank, rs, r, limit);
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

// A read below the stack pointer by the inline instruction run last: the
// report names the instruction, and the mark of the next one replaces its
// own. True when the batch ends there.
inline bool ReportStackRead(const RunState &rs, bool stop_on_status)
{
    sim_state.last_pc = rs.last_pc;
    ArmCurrentPc = rs.last_pc;
    StackReadCheckStep();
    return (stop_on_status && sim_process.status != StatRunning) ||
           sim_state.exception_status != 0;
}

// Where the last batch ended inside a block, its budget spent there: the
// block and the instruction the next batch starts at.
InlineBlock *resume_block;
uint32_t resume_at;

// Whether the batch step may start a batch now (else the step loop steps
// on its own), and what stays fixed for its length.
bool SetUpBatch(bool stop_on_status, BatchSetup &b)
{
    // An interrupt already pending is taken by the loop's own step.
    // So is a read below the stack pointer still to be reported.
    if (StepExtras() != 0 || sim_process.status == StatHardBreak ||
        (ArmInterruptPending[0] | ArmInterruptPending[1]) || StackReadPending != 0)
        return false;
    b.facts = &TableFacts();
    if (!b.facts->ids_hold)
        return false;
    const uint8_t *flags = sim_state.debugflags;
    b.stack_checks = flags[90] != 0;
    b.stack_poison = b.stack_checks && flags[91] != 0;
    b.stop_on_status = stop_on_status;
    b.thumb_only = ArmFeatThumbOnly != 0;
    b.trap_never = ArmTrapNeverFlag != 0;
    b.no_cond = ArmNoCondFlag != 0;
    // No breakpoint changes during a batch.
    b.breakpoints = sim_breakpoint_filter[0] | sim_breakpoint_filter[1] |
                    sim_breakpoint_filter[2] | sim_breakpoint_filter[3];
    const bool options = b.thumb_only || b.trap_never || b.no_cond || b.stack_poison;
    b.plain = !ArmInterruptTimer && !options;
    b.timed = ArmInterruptTimer && !options;
    return true;
}

// Whether ArmStepBatch would start a batch now, and set it up as b, with
// the same bank, fast-memory mode and translation.
bool SetUpAlike(const BatchSetup &b)
{
    BatchSetup now;
    return SetUpBatch(b.stop_on_status, now) && now.SameAs(b) &&
           (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE) == ArmBatchBankState.mode &&
           ArmFastMemoryMode() == ArmFastMemory &&
           (GSWITCH(ArmTranslation) && ArmJitAvailable()) == batch_translates;
}

// Where the batch's budget runs out: the instructions of the next batch
// when the run loop would go straight on to it and it would start just as
// this one did (nothing between the two to do, and every reason of
// ArmStepBatch to step alone or to set up otherwise the same); else 0. The
// batch then goes on with them, in the same code, as that next one.
// again: only host code has run since the last such answer that was not 0,
// which changes none of what the run loop and ArmStepBatch look at but the
// time and what makes it leave.
int32_t BatchGoesOn(bool again)
{
    if (!batch_may_go_on || batch_extended > kMostGivenPerBatch)
        return 0;
    const int32_t more = SimNextBatchAtOnce(again);
    const BatchSetup &b = *batch_now;
    // Once checked, only host code has run: what it can make pending.
    if (more <= 0 ||
        (again ? (ArmInterruptPending[0] | ArmInterruptPending[1]) || StackReadPending != 0
               : !SetUpAlike(b)))
        return 0;
    // As between two batches: the next instruction's stack mark is the
    // stack pointer as it reads it.
    if (b.stack_checks)
        StackReadMark = 0;
    return more;
}

// The same for the step loop's inline run and full steps: the batch goes
// on as the next one would start.
int32_t GoOn()
{
    const int32_t more = BatchGoesOn(false);
    if (more > 0) {
        batch_extended += more;
        jit_prepare = JIT_UNPREPARED;
    }
    return more;
}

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
// names (the step loop's). kTimed: an interrupt timer runs; blocks and
// instructions run here only when the timer cannot run out during them,
// and their cycles are counted down on it after them; the others are left to
// the full step, which counts the timer down instruction by instruction.
template <bool kBreakpoints, bool kTimed>
__attribute__((noinline)) void InlineRun(RunState &rs, const BatchCache &cache,
                                         const uint8_t *bank, bool stop_on_status,
                                         uint64_t breakpoints)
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
    rs.it_advanced = false;
    // Only a branch changes the instruction set: the key of the decode
    // cache's records, and the bit of the PC that goes in Thumb state.
    uint32_t thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
    uint8_t want = (uint8_t)(thumb + 1);
    bool try_block = true;
    // The exit of the translated code run last, while the next block may
    // still be linked to it.
    uint32_t link_site = 0;
    while (remaining > 0 || (!kTimed && (remaining = GoOn()) > 0)) {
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
                if (ResumesAt(*resume_block, resume_at, pc, thumb, breakpoints, bank)) {
                    b = resume_block;
                    entry = resume_at;
                }
                resume_block = nullptr;
            }
            if (!b)
                b = BlockAt(pc, thumb, breakpoints, page, slot);
            try_block = false;
            uint64_t room = 0;
            // Where the budget ends inside the block, its first instructions
            // when it runs translated.
            const bool tail =
                b && ((int32_t)(b->count - entry) > remaining || entry != 0) && batch_translates;
            if (b && ((int32_t)b->count <= remaining || tail) &&
                (!kTimed || b->most_cycles <= (room = TimerRoom()))) {
                uint64_t cycles_before = 0;
                int32_t chain_budget = remaining;
                if (kTimed) {
                    cycles_before = CycleTotal() + pending_s;
                    // Chained blocks may run only as many instructions as
                    // the timer has room for at the most any one costs.
                    const uint64_t more = (room - b->most_cycles) / MostInstructionCycles();
                    if (!tail && more < (uint64_t)(remaining - (int32_t)b->count))
                        chain_budget = (int32_t)(b->count + more);
                }
                // The block, instruction by instruction, to its end or to the
                // first that leaves it: one whose inline case declines (not
                // run: the full step takes it), a read below the stack
                // pointer to report, a branch.
                InlineResult r = INLINE_DONE;
                BlockRun run = {b,       remaining, chain_budget, pending_s, link_site,
                                nullptr, false,     tail,         entry,     entry};
                const uint32_t i = RunBlockOrCode(run, bank, rs, &r);
                link_site = run.link_site;
                remaining = run.remaining;
                if (run.prev) {
                    // Chained on: the blocks before the last are done.
                    b = run.b;
                    pending_s = run.pending_s;
                    // The run's last instruction is the block before's only
                    // when the last block ran none (below): its record, which
                    // host code never read, is left alone until then.
                    // The chain may have gone on into code of the other
                    // instruction set: the records to look for next are
                    // those of the last block's.
                    thumb = b->thumb;
                    want = (uint8_t)(thumb + 1);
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
                } else if (run.prev) {
                    last_inst = run.prev->last_inst;
                    rs.last_pc = run.prev->last_address;
                    rs.last_branched = run.prev_branched;
                }
                if (kTimed)
                    RunTimers((uint32_t)(CycleTotal() + pending_s - cycles_before));
                try_block = r != INLINE_NONE;
                if (r == INLINE_BRANCHED) {
                    pc = ArmRegisterFile[ARM_REG_PC];
                    sequential = false;
                    thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
                    want = (uint8_t)(thumb + 1);
                } else {
                    pc = i < n ? b->inst[i]->address : b->end;
                    ArmRegisterFile[ARM_REG_PC] = pc;
                    page = b->page;
                    slot = b->slot + ((pc - b->start) >> 1);
                    sequential = true;
                    if (r == INLINE_NONE) {
                        // The instruction that left the block is the full
                        // step's (with the IT state moved on over it when
                        // RunBlock says so).
                        rs.found = b->inst[i];
                        break;
                    }
                }
                if (r == INLINE_ACCESS && StackReadPending && ReportStackRead(rs, stop_on_status)) {
                    rs.stop = true;
                    break;
                }
                continue;
            }
        }
        link_site = 0;
        uint64_t cycles_before = 0;
        if (kTimed) {
            if (TimerRoom() < MostInstructionCycles()) {
                rs.found = inst;
                break;
            }
            cycles_before = CycleTotal() + pending_s;
        }
        const InlineResult r = RunOne<true>(inst, bank, rs);
        if (r == INLINE_NONE) {
            rs.found = inst;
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
        --remaining;
        if (r == INLINE_BRANCHED) {
            pc = ArmRegisterFile[ARM_REG_PC];
            sequential = false;
            try_block = true;
            // BX and a load of the PC may have changed the instruction set.
            thumb = (ArmRegisterFile[ARM_REG_CPSR] >> 5) & 1;
            want = (uint8_t)(thumb + 1);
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
// poisoning and none of the processor options above, so that
// nothing but the instruction itself can make an interrupt pending or change
// what the step does around it. The commonest instructions are then done by
// InlineRun rather than through FullStep. kTimed (with kPlain false): as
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
    while (rs.remaining > 0 || (kPlain && (rs.remaining = GoOn()) > 0)) {
        ArmDecodedInstruction *inst = nullptr;
        if (kPlain || kTimed) {
            if (breakpoints)
                InlineRun<true, kTimed>(rs, cache, bank, setup.stop_on_status, breakpoints);
            else
                InlineRun<false, kTimed>(rs, cache, bank, setup.stop_on_status, 0);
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
        rs.last_inline = false;
        const FullOutcome out =
            FullStep<kPlain>(setup, inst, rs.pc, rs.it_advanced ? &rs.it : nullptr);
        rs.it_advanced = false;
        rs.last_id = out.id;
        rs.last_length = out.length;
        --rs.remaining;
        ++units[out.facts & ROW_UNIT];
        rs.sequential = out.sequential && rs.page != nullptr;
        rs.slot += (uint32_t)out.length >> 1;
        rs.pc = ArmRegisterFile[ARM_REG_PC];
        bank = ArmBatchBankNow();
        jit_prepare |= JIT_AFTER_STEP;
        if (out.stop)
            break;
    }
    if (rs.pending_s)
        ArmCycleCounters[ARM_CYCLE_S] += rs.pending_s;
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

uint32_t ArmBlockSet(uint32_t pc, bool thumb)
{
    return BlockSet(pc, thumb ? 1 : 0);
}

int32_t ArmJitBudgetSpent(void)
{
    // Host code goes on under the mode and stamp it was entered with.
    const bool again = batch_checked_in_run;
    const int32_t unit = BatchGoesOn(again);
    if (unit <= 0 || (!again && !ArmJitPreparedHolds(batch_now->breakpoints)))
        return 0;
    batch_checked_in_run = true;
    const int32_t more = unit * kBatchesAtOnce;
    batch_given = more;
    batch_unit = unit;
    batch_extended += more;
    return more;
}

int32_t ArmJitBudgetShort(int32_t left)
{
    // Only where the budget is short of some block: not where host code
    // asks again at an exit that is not linked, with what it was given;
    // it leaves there, and the step loop takes that back.
    if (left >= (int32_t)(sizeof(InlineBlock::inst) / sizeof(InlineBlock::inst[0])))
        return 0;
    return ArmJitBudgetSpent();
}

int32_t ArmStepBatch(int32_t count, bool stop_on_status)
{
    BatchSetup b;
    if (count <= 0 || !SetUpBatch(stop_on_status, b))
        return 0;
    const bool plain = b.plain;
    const bool timed = b.timed;

    ArmFastMemory = ArmFastMemoryMode();
    batch_translates = (plain || timed) && GSWITCH(ArmTranslation) && ArmJitAvailable();
    jit_prepare = JIT_UNPREPARED;
    batch_now = &b;
    batch_may_go_on = plain && !stop_on_status;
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
    // To the step loop, the batch is the last it went on with.
    return ran - batch_extended;
}
