// Exception entry, the two interrupt lines and the undefined-instruction
// exception.
//
// Entry saves the CPSR in the mode's SPSR, switches mode, masks IRQ (and FIQ
// for FIQ; see below for the microcontroller), enters ARM state (Thumb
// state on the processors that run Thumb code only, whatever state the
// exception came from), clears the IT state, puts the return address into
// the new mode's r14 and the vector (kind x 4) into the PC, and marks the
// PC written.
//
// On the microcontroller (ArmFeatMicrocontroller) the I and F bits are
// PRIMASK and FAULTMASK, which an entry leaves as they were and a return
// does not take from the SPSR (PRIMASK stays as the handler left it,
// FAULTMASK is cleared); instead an interrupt is not taken again while its
// own handler runs, from its entry to its exception return (the FIQ, which
// ranks above the IRQ, holds the IRQ off as well while its handler runs),
// and both the entry and the return of every exception clear the local
// exclusive monitor, as the processors do, so that a store-exclusive that
// an exception came between fails and its loop tries again. The
// application profile's handler (or kernel) clears the monitor itself, with
// CLREX.
//
// Single-threaded.
#pragma once

#include <cstdint>

#include "arm/arm_config.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"

enum : uint32_t {
    ARM_EXC_RESET = 0,
    ARM_EXC_UNDEFINED = 1,
    ARM_EXC_SWI = 2,
    ARM_EXC_PREFETCH_ABORT = 3,
    ARM_EXC_DATA_ABORT = 4,
    ARM_EXC_IRQ = 6,
    ARM_EXC_FIQ = 7,
    ARM_EXC_ADDRESS = 8,
};

// Enters exception `kind`. offset: the return offset added to the PC for
// kinds 1 and 2; -1 means 4 in ARM state and 2 in Thumb state. A software
// interrupt that carries the semihosting number is served by the semihosting
// handler instead (with "-semihost"; ArmIsSemihostingCall). IRQ and FIQ
// entries do nothing while held off (ArmInterruptHeld). Two kinds of entry
// are made, then end the run with a report:
// - an undefined-instruction or software interrupt raised by the
//   instruction at its own vector, after an entry there of the same kind,
//   where the entry writes what already stands (the mode, status, r14 and
//   SPSR it would write): it raises itself for ever. The report names the
//   vector and the instruction that first raised it
//   (SIM_STATUS_EXCEPTION_LOOP).
// - on a processor that runs Thumb code only, an entry at a vector that
//   still holds the word of the table of addresses the program's load put
//   there (ArmNoteVectorAddressTable), which would run as code. The report
//   names the exception and the instruction that raised it or was
//   interrupted (SIM_STATUS_VECTOR_NOT_CODE).
void ArmTakeException(uint32_t kind, int32_t offset);

// The table of addresses at address 0 of a microcontroller's image (an
// initial stack pointer, then its handlers' Thumb addresses), which the
// loader recognised in the program it loaded: bytes holds the first size
// bytes the load put there, those of the vectors up to kVectorTableBytes;
// null for an image without one. Read by the exception entry only; a write
// at a vector since the load takes the vector out of the table.
constexpr uint32_t kVectorTableBytes = 9 * 4;
void ArmNoteVectorAddressTable(const uint8_t *bytes, uint32_t size);

// The last exception entered: a fetch that fails at its vector names it and
// the instruction that raised it.
struct ArmExceptionEntry {
    bool taken;         // an exception was entered since start-up
    uint32_t kind;
    uint32_t from_pc;   // the instruction that raised it (or was interrupted)
    uint32_t vector;
    bool from_thumb;    // that instruction ran in Thumb state
};
extern ArmExceptionEntry ArmLastExceptionEntry;

// "undefined-instruction", "software-interrupt", ... for the kinds above.
const char *ArmExceptionName(uint32_t kind);

// The return from an exception: the CPSR that a write of the PC restores
// (from the SPSR for "subs pc, lr, #n", "movs pc, lr" and "ldm ..., {...,
// pc}^" in ARM and Thumb-2 code, from memory for RFE), written, and the
// stack-usage validation told. Every exception return of the core comes
// through here.
void ArmExceptionReturn(uint32_t cpsr);

// Raises the undefined-instruction exception unless debug flag 112 or a
// debugger access suppresses it. True when the exception was entered: the
// caller must then stop without writing anything. False (suppressed): the
// caller carries on as if the instruction were allowed.
bool ArmUndefinedInstruction(void);

// BKPT (and HLT): the semihosting call of processors that run Thumb code
// only when it is BKPT 0xAB and "-semihost" is given (ArmIsSemihostingCall),
// else the undefined-instruction exception as ArmUndefinedInstruction
// raises it.
void ArmBreakpointInstruction(void);

// Raises interrupt line 0 (IRQ) or 1 (FIQ); true when it was taken, false
// when it stays pending (held off, inside an IT block, or at the
// system-call entry).
bool ArmRaiseInterrupt(int32_t line);

// Whether the status word cpsr masks interrupt line 0 (IRQ) or 1 (FIQ): I
// masks the IRQ and F the FIQ. On the microcontroller, I is PRIMASK and F is
// FAULTMASK, which masks the IRQ as well.
inline bool ArmInterruptMasked(uint32_t line, uint32_t cpsr)
{
    const uint32_t mask =
        line == 0 ? (ArmFeatMicrocontroller ? ARM_CPSR_I | ARM_CPSR_F : ARM_CPSR_I) : ARM_CPSR_F;
    return (cpsr & mask) != 0;
}

// The interrupts whose handlers run on the microcontroller: bit 0 the IRQ's,
// bit 1 the FIQ's, set by the entry and cleared by the exception return
// made in the handler's mode; 0 on every other processor and after a
// reset.
enum : uint32_t { ARM_ACTIVE_IRQ = 1, ARM_ACTIVE_FIQ = 2 };
extern uint32_t ArmInterruptsActive;

// The event register of WFE: set by SEV, cleared by the WFE it lets go on
// and by a reset.
extern bool ArmEventRegister;

// Whether interrupt line 0 (IRQ) or 1 (FIQ) is held off now: masked by the
// status cpsr, or on the microcontroller its own handler, or the FIQ's,
// runs.
inline bool ArmInterruptHeld(uint32_t line, uint32_t cpsr)
{
    const uint32_t handlers = line == 0 ? ARM_ACTIVE_IRQ | ARM_ACTIVE_FIQ : ARM_ACTIVE_FIQ;
    return ArmInterruptMasked(line, cpsr) || (ArmInterruptsActive & handlers) != 0;
}

// Whether an interrupt is pending that is not held off, which the next step
// takes unless an IT block or the system-call entry holds it off. One that
// stays held changes nothing until an instruction or the debugger unmasks
// it, or its handler returns: the batch step runs on past it and stops
// there.
inline bool ArmUnmaskedInterruptPending(void)
{
    const uint32_t cpsr = ArmRegisterFile[ARM_REG_CPSR];
    return (ArmInterruptPending[0] && !ArmInterruptHeld(0, cpsr)) ||
           (ArmInterruptPending[1] && !ArmInterruptHeld(1, cpsr));
}
