// The two checks that open the media, ARMv7 and coprocessor handlers, so
// that an instruction whose undefined-instruction exception is entered
// leaves nothing behind. Single-threaded.
#pragma once

#include <cstdint>

#include "arm/arm_exceptions.h"
#include "arm/arm_regs.h"

// A missing feature raises the undefined-instruction exception; true when
// the handler may go on (the feature is there, or the exception was
// suppressed by debug flag 112 or a debugger access).
inline bool ArmFeatureAllows(uint32_t feature)
{
    return feature != 0 || !ArmUndefinedInstruction();
}

// A destination register that is the PC raises the undefined-instruction
// exception; true when the handler may go on. Handlers with more than one
// destination ask for all of them before writing any.
inline bool ArmAcceptDestination(uint32_t n)
{
    return ArmPhysicalRegister(n) != ARM_REG_PC || !ArmUndefinedInstruction();
}
