// Exception entry, interrupts and the undefined-instruction exception.
#include "arm/arm_exceptions.h"

#include <algorithm>
#include <cstring>

#include "arm/arm_hints.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_semihost.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"

namespace {

// Mode index entered by each kind (5 is never entered).
constexpr uint32_t kKindMode[9] = {
    ARM_MODE_SUPERVISOR, ARM_MODE_UNDEFINED, ARM_MODE_SUPERVISOR, ARM_MODE_ABORT,
    ARM_MODE_ABORT,      ARM_MODE_USER,      ARM_MODE_IRQ,        ARM_MODE_FIQ,
    ARM_MODE_SUPERVISOR,
};

void EmitEvent(int32_t code)
{
    if (SimTraceCapturing())
        sim_trace_ops.SimTraceEmitEvent(code);
}

// The new CPSR of an entry: mode, T and I cleared, the IT state cleared as
// the architecture does (the SPSR keeps it for the return), then the kind's
// bits. A processor that runs Thumb code only has no ARM state to take it
// in: it takes every exception in Thumb state, whatever state the program
// was in (a program gone astray into ARM state reaches its Thumb vectors),
// and the SPSR keeps the state it came from. On the microcontroller I and F
// are PRIMASK and FAULTMASK, which no entry changes: a handler reads what
// the code it interrupted left there, and the interrupt it serves is held
// off by ArmInterruptsActive instead.
uint32_t EntryCpsr(uint32_t old, uint32_t clear_mask, uint32_t bits)
{
    const uint32_t state = ArmFeatNoArmState ? (uint32_t)ARM_CPSR_T : 0u;
    if (ArmFeatMicrocontroller) {
        const uint32_t masks = ARM_CPSR_I | ARM_CPSR_F;
        clear_mask &= ~masks;
        bits &= ~masks;
    }
    return (old & ~clear_mask & ~ARM_CPSR_IT_MASK) | bits | state;
}

// The microcontroller's entry and return both clear the local exclusive
// monitor: code between a load-exclusive and its store-exclusive that an
// exception interrupted then fails its store and tries again, whatever the
// handler stored meanwhile.
void ClearMonitorOnMicrocontroller(void)
{
    if (ArmFeatMicrocontroller)
        ArmExclusiveMonitorOpen = false;
}

// What first raised the exception that the instruction at its vector then
// raises again: the entry that led into the vector from elsewhere, or the
// vector's own first raise where the program came there otherwise.
ArmExceptionEntry loop_cause;

// The exception `kind` raised by the instruction at its own vector (pc),
// before its entry writes: notes what first raised it, and tells whether
// the entry raises it for ever. It does where it follows an entry of its
// own kind into the vector (no interrupt taken in between) and writes only
// what already stands: the new CPSR the current one (the processor already
// in the kind's mode, with its status), the mode's r14 the return address
// it would write, its SPSR (spsr_slot) the current CPSR. The entry then
// leaves the processor as it found it, the PC back at the instruction,
// which raises it again (a raising instruction writes nothing). One that
// raises it first thing after its entry gets there within two more
// entries. Only here, at the vector, does an entry pay for the watch.
bool RaisesItselfForEver(uint32_t kind, uint32_t pc, uint32_t old, uint32_t new_cpsr,
                         uint32_t spsr_slot, uint32_t return_address)
{
    const ArmExceptionEntry &last = ArmLastExceptionEntry;
    if (!last.taken || last.kind != kind || last.vector != pc) {
        loop_cause = {true, kind, pc, pc, (old & ARM_CPSR_T) != 0};
        return false;
    }
    if (last.from_pc != pc)
        loop_cause = last;
    return new_cpsr == old && ArmGetReg(ARM_REG_LR) == return_address &&
           ArmReadRegSlot(spsr_slot) == old;
}

// The run ends at the vector, as the last entry left it: one line in the
// system's words, what the user may change, and a status that stops the
// step loops.
void ReportExceptionLoop(uint32_t kind, uint32_t vector)
{
    const ArmExceptionEntry &cause = loop_cause;
    const bool thumb = ArmInThumbState();
    const uint32_t word = ArmInstructionWordAt(vector, thumb);
    SimErrorNoPc(false,
                 "sim:: exception loop at the %s vector 0x%x: the %s 0x%x there raises the %s "
                 "exception again, for ever; first raised by the %s 0x%x at 0x%x",
                 ArmExceptionName(kind), vector, thumb ? "Thumb instruction" : "word", word,
                 ArmExceptionName(kind), cause.from_thumb ? "Thumb instruction" : "word",
                 ArmInstructionWordAt(cause.from_pc, cause.from_thumb), cause.from_pc);
    ArmHintForExceptionLoop(kind, vector, thumb);
    SetExceptionStatus(SIM_STATUS_EXCEPTION_LOOP);
}

// The bytes the program's load put at the vectors of a table of addresses
// at address 0 (ArmNoteVectorAddressTable): size of them, none for an image
// without such a table.
struct VectorAddressTable {
    uint32_t size;
    uint8_t bytes[kVectorTableBytes];
};
VectorAddressTable vector_table;

// Whether the vector still holds the table's word the load put there: a
// program or a debugger that wrote code at the vector since (a start-up
// copying its branches to address 0) has it run. Read only for an image
// that has such a table, and without making a page.
bool VectorHoldsAddressTable(uint32_t vector)
{
    uint8_t now[4];
    return vector + sizeof now <= vector_table.size && ArmFeatMicrocontroller &&
           CopyFromPresentPages(vector, now, sizeof now) == sizeof now &&
           std::memcmp(now, vector_table.bytes + vector, sizeof now) == 0;
}

// The processor would run the table's addresses as instructions, from the
// vector on into whatever code follows the table: the run ends at the
// vector instead, the entry made, with one line that names the exception
// and what raised it, a hint that says how this model takes exceptions,
// and a status that stops the step loops.
void ReportAddressTableVector(const ArmExceptionEntry &e)
{
    const char *table = "the vector holds a table of addresses, not code";
    if (e.kind == ARM_EXC_UNDEFINED || e.kind == ARM_EXC_SWI) {
        SimErrorNoPc(false,
                     "sim:: no instruction at 0x%x: %s; reached through the %s exception raised "
                     "by the %s 0x%x at 0x%x%s",
                     e.vector, table, ArmExceptionName(e.kind),
                     e.from_thumb ? "Thumb instruction" : "word",
                     ArmInstructionWordAt(e.from_pc, e.from_thumb), e.from_pc,
                     e.from_thumb ? "" : " in ARM state");
    } else {
        SimErrorNoPc(false,
                     "sim:: no instruction at 0x%x: %s; reached through the %s exception taken "
                     "at 0x%x",
                     e.vector, table, ArmExceptionName(e.kind), e.from_pc);
    }
    ArmHintForAddressTableVector(e.kind, e.vector);
    SetExceptionStatus(SIM_STATUS_VECTOR_NOT_CODE);
}

// The trapping instruction at pc, read as its fetch read it: a word in ARM
// state, the first halfword in Thumb state. False when it cannot be read.
bool ReadTrap(uint32_t pc, bool thumb, uint32_t *word)
{
    const uint32_t saved_fetch = FetchInProgress;
    FetchInProgress = 1;
    const bool read = xmemread(pc, thumb ? 2 : 4, word);
    FetchInProgress = saved_fetch;
    return read;
}

// With "-semihost", serves the trapping instruction as a semihosting call
// when it is one; the program then goes on after it, as after any
// instruction. False when it is none.
bool ServedAsSemihostingCall(uint32_t word, bool thumb)
{
    if (!ArmSemihostFlag || !ArmIsSemihostingCall(word, thumb))
        return false;
    do_semihost();
    return true;
}

} // namespace

ArmExceptionEntry ArmLastExceptionEntry;
uint32_t ArmInterruptsActive;

void ArmNoteVectorAddressTable(const uint8_t *bytes, uint32_t size)
{
    vector_table.size = bytes ? std::min(size, kVectorTableBytes) : 0;
    if (vector_table.size)
        std::memcpy(vector_table.bytes, bytes, vector_table.size);
}

const char *ArmExceptionName(uint32_t kind)
{
    static const char *const kNames[9] = {
        "reset",       "undefined-instruction", "software-interrupt", "prefetch-abort",
        "data-abort",  "",                      "IRQ",                "FIQ",
        "address",
    };
    return kind < 9 ? kNames[kind] : "";
}

void ArmTakeException(uint32_t kind, int32_t offset)
{
    const uint32_t old = ArmReadRegSlot(ARM_REG_CPSR);
    const uint32_t clear_mask = 0xBF;  // mode, T and I
    const bool thumb = (old & ARM_CPSR_T) != 0;
    const uint32_t pc = ArmGetReg(ARM_REG_PC);
    const uint32_t interrupted_sp = ArmGetReg(ARM_REG_SP);
    const bool at_vector = pc == kind * 4;
    bool again = false;
    uint32_t return_offset = 4;

    switch (kind) {
    case ARM_EXC_RESET:
        SimError(false, "Exception to NULL vector");
        SimError(true, "sim:: Unsupported exception: \"Reset\"\n");
        break;
    case ARM_EXC_UNDEFINED:
        return_offset = offset == -1 ? (thumb ? 2 : 4) : (uint32_t)offset;
        EmitEvent(5);
        again = at_vector && RaisesItselfForEver(kind, pc, old, EntryCpsr(old, clear_mask, 0x9B),
                                                 ARM_REG_SPSR_UND, pc + return_offset);
        ArmWriteRegSlot(ARM_REG_SPSR_UND, old);
        ArmSetReg(ARM_REG_CPSR, EntryCpsr(old, clear_mask, 0x9B));
        break;
    case ARM_EXC_SWI: {
        uint32_t word = 0;
        if (!ReadTrap(pc, thumb, &word) || ServedAsSemihostingCall(word, thumb))
            return;
        return_offset = offset == -1 ? (thumb ? 2 : 4) : (uint32_t)offset;
        EmitEvent(6);
        again = at_vector && RaisesItselfForEver(kind, pc, old, EntryCpsr(old, clear_mask, 0x93),
                                                 ARM_REG_SPSR_SVC, pc + return_offset);
        ArmWriteRegSlot(ARM_REG_SPSR_SVC, old);
        ArmSetReg(ARM_REG_CPSR, EntryCpsr(old, clear_mask, 0x93));
        break;
    }
    case ARM_EXC_PREFETCH_ABORT:
        EmitEvent(7);
        SimError(true, "sim:: Unsupported exception: \"Prefetch Abort\"\n");
        break;
    case ARM_EXC_DATA_ABORT:
        EmitEvent(8);
        SimError(true, "sim:: Unsupported exception: \"Data Abort\"\n");
        break;
    case ARM_EXC_IRQ:
        if (ArmInterruptHeld(0, old))
            return;
        EmitEvent(10);
        ArmWriteRegSlot(ARM_REG_SPSR_IRQ, old);
        ArmSetReg(ARM_REG_CPSR, EntryCpsr(old, clear_mask, 0x92));
        ArmInterruptPending[0] = 0;
        if (ArmFeatMicrocontroller)
            ArmInterruptsActive |= ARM_ACTIVE_IRQ;
        break;
    case ARM_EXC_FIQ:
        if (ArmInterruptHeld(1, old))
            return;
        EmitEvent(11);
        ArmWriteRegSlot(ARM_REG_SPSR_FIQ, old);
        ArmInterruptPending[1] = 0;
        ArmSetReg(ARM_REG_CPSR, EntryCpsr(old, clear_mask, 0xD1));
        if (ArmFeatMicrocontroller)
            ArmInterruptsActive |= ARM_ACTIVE_FIQ;
        break;
    case ARM_EXC_ADDRESS:
        SimError(false, "Address exception : attempt to access memory address gt 2^26 - 1");
        break;
    default:
        // Kind 5 has no vector of its own; nothing above 8 exists.
        ASSERT(0, "kind <= 8 && kind != 5", "src/arm/arm_exceptions", __LINE__, 0);
        return;
    }

    ArmSetModeIndex(kKindMode[kind]);
    ClearMonitorOnMicrocontroller();
    ArmSetReg(ARM_REG_LR, pc + return_offset);
    ArmSetReg(ARM_REG_PC, kind * 4);
    ArmPcWritten = 1;
    ArmLastExceptionEntry = {true, kind, pc, kind * 4, thumb};
    if (kind == ARM_EXC_UNDEFINED)
        ArmNoteUndefinedEntry();
    // An interrupt or an abort goes back to the instruction it stopped; the
    // instruction that raised any other goes on after it.
    if (DebugFlag(DF_instrumented_insts) && arm_services.stack_usage_exception_entry) {
        const bool retried = kind == ARM_EXC_IRQ || kind == ARM_EXC_FIQ || kind == ARM_EXC_PREFETCH_ABORT ||
                             kind == ARM_EXC_DATA_ABORT;
        arm_services.stack_usage_exception_entry(kind, interrupted_sp, ArmGetReg(ARM_REG_SP),
                                                 retried ? pc : pc + return_offset, kind * 4);
    }
    if (VectorHoldsAddressTable(kind * 4))
        ReportAddressTableVector(ArmLastExceptionEntry);
    else if (again)
        ReportExceptionLoop(kind, kind * 4);
}

void ArmExceptionReturn(uint32_t cpsr)
{
    // The return made in an interrupt's mode is its handler's: the
    // interrupt may be taken again from here on.
    const uint32_t mode = ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE;
    if (mode == ArmModeTable[ARM_MODE_IRQ])
        ArmInterruptsActive &= ~ARM_ACTIVE_IRQ;
    else if (mode == ArmModeTable[ARM_MODE_FIQ])
        ArmInterruptsActive &= ~ARM_ACTIVE_FIQ;
    ClearMonitorOnMicrocontroller();
    // The microcontroller's masks are no part of the state an exception
    // saves: PRIMASK stays as the handler left it, and FAULTMASK, which
    // every return clears, is clear.
    if (ArmFeatMicrocontroller)
        cpsr = (cpsr & ~(ARM_CPSR_I | ARM_CPSR_F)) | (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_I);
    ArmSetReg(ARM_REG_CPSR, cpsr);
    if (DebugFlag(DF_instrumented_insts) && arm_services.stack_usage_exception_return)
        arm_services.stack_usage_exception_return();
}

bool ArmUndefinedInstruction(void)
{
    if (DebugFlag(112) || DebuggerAccessDepth != 0)
        return false;
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    return true;
}

void ArmBreakpointInstruction(void)
{
    const bool thumb = (ArmReadRegSlot(ARM_REG_CPSR) & ARM_CPSR_T) != 0;
    uint32_t word = 0;
    if (ArmSemihostFlag && ReadTrap(ArmGetReg(ARM_REG_PC), thumb, &word) &&
        ServedAsSemihostingCall(word, thumb))
        return;
    ArmUndefinedInstruction();
}

bool ArmRaiseInterrupt(int32_t line)
{
    if (ArmInItBlock())
        return false;
    if ((sim_state.syscall_entry_present && ArmCurrentPc == (uint32_t)sim_state.syscall_entry) ||
        (sim_state.rom_syscall_entry_present &&
         ArmCurrentPc == (uint32_t)sim_state.rom_syscall_entry))
        return false;
    if (line == 0)
        ArmTakeException(ARM_EXC_IRQ, -1);
    else if (line == 1)
        ArmTakeException(ARM_EXC_FIQ, -1);
    else
        return false;  // only the interrupt-controller model knows other lines
    return ArmInterruptPending[line] == 0;
}
