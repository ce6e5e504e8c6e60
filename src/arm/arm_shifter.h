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

#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "disasm/arm_decoded.h"

// The barrel shifter on `value` by `amount` (0..255) with the C flag
// carry_in: the result and the carry-out. An amount of 0 passes the value
// through with carry_in. False, with nothing set, for the forms the decoder
// never yields (RRX by other than 1, an unknown shift type).
inline bool ArmShiftCore(uint32_t value, uint32_t shift_type, uint32_t amount, uint32_t carry_in,
                         uint32_t *result_out, uint32_t *carry_out)
{
    uint32_t carry = carry_in;
    uint32_t result = value;
    if (amount == 0) {
        if (shift_type == ARM_SHIFT_RRX)
            return false;
    } else {
        switch (shift_type) {
        case ARM_SHIFT_LSL:
            if (amount < 32) {
                result = value << amount;
                carry = (value >> (32 - amount)) & 1;
            } else {
                result = 0;
                carry = amount == 32 ? value & 1 : 0;
            }
            break;
        case ARM_SHIFT_LSR:
            if (amount < 32) {
                result = value >> amount;
                carry = (value >> (amount - 1)) & 1;
            } else {
                result = 0;
                carry = amount == 32 ? value >> 31 : 0;
            }
            break;
        case ARM_SHIFT_ASR:
            if (amount < 32) {
                result = (uint32_t)((int32_t)value >> amount);
                carry = (value >> (amount - 1)) & 1;
            } else {
                result = (value & 0x80000000u) ? 0xFFFFFFFFu : 0;
                carry = value >> 31;
            }
            break;
        case ARM_SHIFT_ROR: {
            const uint32_t rotate = amount & 31;
            result = rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
            carry = result >> 31;
            break;
        }
        case ARM_SHIFT_RRX:
            if (amount != 1)
                return false;
            result = (value >> 1) | (carry << 31);
            carry = value & 1;
            break;
        default:
            return false;
        }
    }
    *result_out = result;
    *carry_out = carry;
    return true;
}

// Shifts `value` by `amount` (only its low 8 bits count) the way the barrel
// shifter does; `shift_type` is an ArmShiftType. An amount of 0 passes the
// value through with the current C flag as carry. RRX must come with amount 1
// (the decoder's form of it). carry_out may be null.
inline uint32_t ArmShifter(uint32_t value, uint32_t shift_type, uint32_t amount,
                           uint32_t *carry_out)
{
    amount &= 0xFF;
    uint32_t carry = ArmCarryFlag();
    uint32_t result = value;
    if (!ArmShiftCore(value, shift_type, amount, carry, &result, &carry)) {
        if (amount == 0) {
            ASSERT(shift_type != ARM_SHIFT_RRX, "shiftType != shift_rrx", "src/arm/arm_dp",
                   __LINE__, 0);
        } else if (shift_type == ARM_SHIFT_RRX) {
            ASSERT(amount == 1, "shiftIndex == 1", "src/arm/arm_dp", __LINE__, 0);
            result = (value >> 1) | (carry << 31);
            carry = value & 1;
        } else {
            ASSERT(0, "shiftType <= shift_rrx", "src/arm/arm_dp", __LINE__, 0);
        }
    }
    if (carry_out)
        *carry_out = carry;
    return result;
}

// The second operand of a data-processing instruction and the shifter's
// carry-out (carry_out may be null). An immediate carries out bit 31 when
// the decoder rotated it (shiftAmount non-zero), else the C flag. A register
// operand costs one internal cycle.
inline void ArmOperand2(const ArmDecodedInstruction *inst, uint32_t *value, uint32_t *carry_out)
{
    uint32_t carry;
    uint32_t result;
    if (!inst->regForm) {
        // The decoder has rotated the immediate already; a rotation carries
        // out the new bit 31, no rotation leaves C alone.
        result = (uint32_t)inst->op3;
        carry = inst->shiftAmount != 0 ? result >> 31 : ArmCarryFlag();
    } else {
        const uint32_t rm = ArmReadOperandReg((uint32_t)inst->op3, inst->shiftByReg ? 12 : 8);
        const uint32_t amount =
            inst->shiftByReg ? ArmReadOperandReg(inst->shiftAmount, 12) & 0xFF : inst->shiftAmount;
        result = ArmShifter(rm, inst->shiftType, amount, &carry);
        ArmCycleCounters[ARM_CYCLE_I] += 1;
    }
    *value = result;
    if (carry_out)
        *carry_out = carry;
}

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
