// The ARMv6 media instructions: packed byte and halfword arithmetic with the
// GE flags, extends, pack, saturate, the dual and most-significant-word
// multiplies, the sum of absolute differences and byte reversal.
//
// The lane and saturation routines below are pure apart from the flags they
// are documented to set; the handlers compute every result and flag first
// and write them only once the destination has been accepted, so an
// instruction whose undefined-instruction exception is entered changes
// nothing. Single-threaded.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// The width-bit field of value starting at bit lsb, sign-extended when
// is_signed, else zero-extended; a width of 32 gives the value itself.
uint32_t ArmExtractField(uint32_t value, uint32_t width, uint32_t lsb, bool is_signed);

// Lane modes of the parallel add and subtract family.
enum ArmSimdMode : uint32_t {
    ARM_SIMD_PLAIN = 0,       // wrapping; sets GE
    ARM_SIMD_SATURATING = 1,  // clamps to the lane; GE and Q untouched
    ARM_SIMD_HALVING = 2,     // result halved; GE untouched
};

// Operand layouts of the parallel add and subtract family.
enum ArmSimdLayout : uint32_t {
    ARM_SIMD_BYTES = 0,
    ARM_SIMD_HALVES = 1,
    ARM_SIMD_EXCHANGE = 2,    // ASX / SAX: the halves of the second operand swapped
};

// One lane: x op y from fields of a and b, reduced by the mode and merged
// into the accumulator at lsb_a. With ARM_SIMD_PLAIN and ge_index >= 0 the
// lane's GE bit is written into *ge (bits 0..3; a 16-bit lane with an odd
// index writes its pair), leaving the CPSR alone.
uint32_t ArmSimdLane(uint32_t accumulator, uint32_t a, uint32_t b, uint32_t width_a,
                     uint32_t width_b, uint32_t lsb_a, uint32_t lsb_b, int32_t ge_index,
                     bool is_signed, bool add, ArmSimdMode mode, uint32_t *ge);

// The shared body of the parallel add and subtract handlers: Rd = Rn op Rm.
void ArmParallelAddSub(ArmDecodedInstruction *inst, bool is_signed, bool add, ArmSimdMode mode,
                       ArmSimdLayout layout);

// Extend and add (SXTAH ... UXTAB): Rd = Rn + the extended rotated operand;
// lanes 16 adds bytes 0 and 2 to the two halves separately.
void ArmExtendAdd(ArmDecodedInstruction *inst, uint32_t width, uint32_t lanes, bool is_signed);
// Extend (SXTH ... UXTB).
void ArmExtend(ArmDecodedInstruction *inst, uint32_t width, uint32_t lanes, bool is_signed);

// Saturation of a signed value to n bits (n 1..32), signed or unsigned (n
// 0..31, a negative value giving 0). *clamped tells whether the value was
// out of range; the handlers set Q from it.
uint32_t ArmSignedSaturateValue(int64_t value, uint32_t n, bool *clamped);
uint32_t ArmUnsignedSaturateValue(int64_t value, uint32_t n, bool *clamped);

// The same, setting Q (ArmSetStickyOverflow) when they clamp.
uint32_t ArmSignedSaturate(int32_t value, uint32_t n);
uint32_t ArmUnsignedSaturate(int32_t value, uint32_t n);
