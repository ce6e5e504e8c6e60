// The barrel shifter, the data-processing operands and the rule for writing
// a data-processing result, shared by the branch and data-processing
// handlers and by every handler that takes a shifted register operand
// (loads and stores, media, coprocessor transfers). Also the processor-model
// tests for BX and BLX, which decide interworking for loads of the PC too.
//
// All of it reads and writes the one processor's registers through the
// register helpers; single-threaded, nothing allocates.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// Shifts `value` by `amount` (only its low 8 bits count) the way the barrel
// shifter does; `shift_type` is an ArmShiftType. An amount of 0 passes the
// value through with the current C flag as carry. RRX must come with amount 1
// (the decoder's form of it). carry_out may be null.
uint32_t ArmShifter(uint32_t value, uint32_t shift_type, uint32_t amount, uint32_t *carry_out);

// The second operand of a data-processing instruction and the shifter's
// carry-out (carry_out may be null). An immediate carries out bit 31 when
// the decoder rotated it (shiftAmount non-zero), else the C flag. A register
// operand costs one internal cycle.
void ArmOperand2(const ArmDecodedInstruction *inst, uint32_t *value, uint32_t *carry_out);

// The first operand Rn: the PC reads as the address + 12 on the older cores
// when the shift is by register, + 8 otherwise (+ 4 in Thumb state).
uint32_t ArmReadFirstOperand(uint32_t reg, const ArmDecodedInstruction *inst);

// Writes a data-processing result to `reg`. The PC as destination: with S it
// is an exception return (CPSR = SPSR; undefined in a mode without an SPSR);
// without S on an ARMv7 core in ARM state bit 0 selects the instruction set.
// A PC write costs one N and one S cycle.
void ArmWriteDpResult(uint32_t reg, uint32_t value, const ArmDecodedInstruction *inst);

// The modes that have an SPSR (FIQ, Supervisor, IRQ, Abort, Undefined).
bool ArmModeHasSpsr(void);

// Processor models with BX, and with BLX (the models that interwork on a
// load of the PC).
bool ArmModelHasBx(uint32_t model);
bool ArmModelHasBlx(uint32_t model);
