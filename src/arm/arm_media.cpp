// The ARMv6 media instructions: parallel add and subtract with the GE flags
// and SEL, extends, pack, saturate, dual and most-significant-word
// multiplies, sums of absolute differences, byte reversal, SETEND, CPS, BXJ
// and CPY.
//
// Every handler reads its operands, computes the result and the flags it
// sets into locals, writes the destination and only then the flags: when the
// undefined-instruction exception is entered (a missing feature, the PC
// named as an operand or destination) nothing of the instruction is left
// behind. With the exception suppressed (debug flag 112) the instruction
// executes in full.
#include "arm/arm_media.h"
#include "arm/arm_inbank.h"

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_gate.h"
#include "arm/arm_handlers.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "sim/simstate.h"

namespace {

// Reads a register that may not be the PC. Naming the PC can enter the undefined-instruction
// exception, so callers gather their operands first and then test ArmUndefinedRaised once before
// computing or writing anything.
uint32_t Reg(int32_t n)
{
    return ArmGetRegNoPc((uint32_t)n);
}

// index must be 0 (low half) or 1 (high half); 2 would shift by 32, which C++ leaves undefined.
uint32_t Half(uint32_t value, uint32_t index)
{
    return (value >> (16 * index)) & 0xFFFF;
}

// Widening to 64 bits lets the saturating and dual-multiply callers work on exact values: the half
// 0x8000 becomes -32768, and sums of two products cannot overflow.
int64_t SignedHalf(uint32_t value, uint32_t index)
{
    return (int16_t)Half(value, index);
}

// Decides Q for the dual multiplies, whose sums are formed exactly in 64 bits and truncated only
// when written.
bool FitsInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

// GE[3:0] = ge.
void WriteGeFlags(uint32_t ge)
{
    // Bit k of ge goes to flag k, so bits above 3 are ignored.
    for (uint32_t k = 0; k < 4; k++)
        ArmSetGeFlag((ge >> k) & 1, k);
}

// Writes Rd and, when that stood, sets Q if asked.
void WriteResultAndQ(int32_t rd, uint32_t value, bool set_q)
{
    if (!ArmSetRegNoPc((uint32_t)rd, value))
        return;
    // Q is sticky: a result that did not saturate leaves the flag as it was rather than clearing
    // it.
    if (set_q)
        ArmSetStickyOverflow(1);
}

// The shifted or rotated second operand, by the same route as the data-processing instructions. No
// shifter carry is requested, since nothing here sets the C flag from it.
uint32_t SecondOperand(ArmDecodedInstruction *inst)
{
    uint32_t value = 0;
    ArmOperand2(inst, &value, nullptr);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------
// Lanes and saturation

uint32_t ArmExtractField(uint32_t value, uint32_t width, uint32_t lsb, bool is_signed)
{
    // A full-width field returns at once, with lsb ignored, because 1u << 32 in the mask below
    // would be undefined.
    if (width >= 32)
        return value;
    // Likewise keeps the right shift below 32; a field that starts past the word reads as zero.
    if (lsb >= 32)
        return 0;
    // Width 0 gives an empty mask and so a zero field. Bits beyond bit 31 read as zero when the
    // field runs past the top of the word.
    const uint32_t field = (value >> lsb) & ((1u << width) - 1);
    // Fills the bits above the field with its top bit: 0x80 at width 8 becomes 0xFFFFFF80. The
    // width > 0 test keeps the shift count from wrapping below zero.
    if (is_signed && width > 0 && (field >> (width - 1)) & 1)
        return field | ~((1u << width) - 1);
    return field;
}

// Clamps to the n-bit signed range and reports whether it had to, without touching Q, so that a
// caller can write its destination first. For n = 8 the range is -128 to 127: 300 returns 127 with
// clamped set, and -5 returns 0xFFFFFFFB with it clear.
uint32_t ArmSignedSaturateValue(int64_t value, uint32_t n, bool *clamped)
{
    // Widths outside 1 to 32 are pulled into range, because n - 1 is a shift count below and n = 0
    // would wrap it.
    n = n < 1 ? 1 : (n > 32 ? 32 : n);
    const int64_t high = (int64_t(1) << (n - 1)) - 1;
    const int64_t low = -(int64_t(1) << (n - 1));
    *clamped = value > high || value < low;
    if (value > high)
        return (uint32_t)high;
    if (value < low)
        return (uint32_t)low;
    return (uint32_t)value;
}

// Clamps to 0 to 2^n - 1. The input is signed, so a negative value becomes 0 and counts as
// clamped. For n = 8, 300 returns 255 and -5 returns 0, both with clamped set.
uint32_t ArmUnsignedSaturateValue(int64_t value, uint32_t n, bool *clamped)
{
    // Zero is a valid width here, unlike in the signed case: the range is then just 0, and every
    // other value clamps.
    n = n > 32 ? 32 : n;
    const int64_t high = (int64_t(1) << n) - 1;
    *clamped = value > high || value < 0;
    if (value > high)
        return (uint32_t)high;
    if (value < 0)
        return 0;
    return (uint32_t)value;
}

// Saturates and sets Q straight away. The SSAT handlers in this file use ArmSignedSaturateValue
// instead, since their Q must wait until the destination write has succeeded.
uint32_t ArmSignedSaturate(int32_t value, uint32_t n)
{
    bool clamped = false;
    const uint32_t result = ArmSignedSaturateValue(value, n, &clamped);
    if (clamped)
        ArmSetStickyOverflow(1);
    return result;
}

// The unsigned counterpart, with the same immediate effect on Q; a negative value saturates to 0
// and sets it.
uint32_t ArmUnsignedSaturate(int32_t value, uint32_t n)
{
    bool clamped = false;
    const uint32_t result = ArmUnsignedSaturateValue(value, n, &clamped);
    if (clamped)
        ArmSetStickyOverflow(1);
    return result;
}

// Computes one lane and ORs it into accumulator, so a caller builds a result by starting from 0
// and passing each lane's return value to the next call. The result lands at lsb_a, the position
// of the first operand's field; lsb_b may differ, which is how the exchanging forms cross the
// halves. The accumulator bits of the target lane must still be zero. *ge changes only in the
// plain mode and with a ge_index that is not negative.
uint32_t ArmSimdLane(uint32_t accumulator, uint32_t a, uint32_t b, uint32_t width_a,
                     uint32_t width_b, uint32_t lsb_a, uint32_t lsb_b, int32_t ge_index,
                     bool is_signed, bool add, ArmSimdMode mode, uint32_t *ge)
{
    const uint32_t w = width_a;
    const uint32_t xa = ArmExtractField(a, width_a, lsb_a, is_signed);
    const uint32_t yb = ArmExtractField(b, width_b, lsb_b, is_signed);
    // The extracted field is sign-extended to 32 bits only; passing through int32_t carries the
    // sign on to 64. An unsigned field is zero-extended, so x and y hold the true lane values.
    const int64_t x = is_signed ? (int64_t)(int32_t)xa : (int64_t)xa;
    const int64_t y = is_signed ? (int64_t)(int32_t)yb : (int64_t)yb;
    // Exact in 64 bits: the carry, borrow or sign that the later steps look at is still present in
    // r.
    int64_t r = add ? x + y : x - y;

    bool clamped = false;
    if (mode == ARM_SIMD_SATURATING) {
        // The clamp flag is dropped: the parallel saturating instructions do not affect Q, unlike
        // SSAT and USAT.
        r = is_signed ? (int32_t)ArmSignedSaturateValue(r, w, &clamped)
                      : (int64_t)ArmUnsignedSaturateValue(r, w, &clamped);
    } else if (mode == ARM_SIMD_HALVING) {
        // Halves the exact result, so the carry bit is kept: for unsigned bytes 0xFF + 0xFF = 510
        // gives 255. A negative difference shifts arithmetically, so 0 - 1 gives -1, stored as
        // 0xFF.
        r >>= 1;
    } else if (ge_index >= 0) {
        // An unsigned sum sets GE on a carry out of the lane; every other
        // lane on a result that is not negative.
        const uint32_t g = (!is_signed && add) ? (uint32_t)((r >> w) & 1) : (r >= 0 ? 1u : 0u);
        *ge = (*ge & ~(1u << ge_index)) | (g << ge_index);
        // A halfword lane owns two GE flags, and its caller passes the upper one: index 1 also
        // sets flag 0, and index 3 also sets flag 2. SEL then picks both bytes of the half
        // together.
        if (w == 16 && (ge_index & 1))
            *ge = (*ge & ~(1u << (ge_index - 1))) | (g << (ge_index - 1));
    }

    // A 32-bit lane needs no mask, and 1u << 32 would be undefined. Narrower lanes are masked so
    // that a carry or sign does not spill into the neighbouring lane.
    if (w >= 32)
        return accumulator | ((uint32_t)r << lsb_a);
    return accumulator | (((uint32_t)r & ((1u << w) - 1)) << lsb_a);
}

// ---------------------------------------------------------------------------
// Parallel add and subtract, SEL

void ArmParallelAddSub(ArmDecodedInstruction *inst, bool is_signed, bool add, ArmSimdMode mode,
                       ArmSimdLayout layout)
{
    // The common body of all the parallel adds and subtracts. Both operands are read before the
    // destination is written, so Rd may be the same register as Rn or Rm.
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t a = Reg(inst->op2);
    const uint32_t b = Reg(inst->op3);
    if (ArmUndefinedRaised)
        return;

    uint32_t result = 0;
    uint32_t ge = 0;
    switch (layout) {
    case ARM_SIMD_BYTES:
        // Byte lane i works on bits 8i to 8i + 7 of both operands and reports in GE flag i.
        for (uint32_t i = 0; i < 4; i++)
            result = ArmSimdLane(result, a, b, 8, 8, 8 * i, 8 * i, (int32_t)i, is_signed, add, mode,
                                 &ge);
        break;
    case ARM_SIMD_HALVES:
        result = ArmSimdLane(result, a, b, 16, 16, 0, 0, 1, is_signed, add, mode, &ge);
        result = ArmSimdLane(result, a, b, 16, 16, 16, 16, 3, is_signed, add, mode, &ge);
        break;
    case ARM_SIMD_EXCHANGE:
        // ASX: the high half adds, the low half subtracts; SAX the reverse.
        result = ArmSimdLane(result, a, b, 16, 16, 0, 16, 1, is_signed, !add, mode, &ge);
        // For ASX with Rn = 0x00050003 and Rm = 0x00010002, the low half is 3 - 1 = 2 and the high
        // half 5 + 2 = 7, giving 0x00070002.
        result = ArmSimdLane(result, a, b, 16, 16, 16, 0, 3, is_signed, add, mode, &ge);
        break;
    }

    if (!ArmSetRegNoPc((uint32_t)inst->op1, result))
        return;
    // The saturating and halving forms leave GE alone; ge is still 0 for them, so writing it would
    // clear flags a later SEL may depend on.
    if (mode == ARM_SIMD_PLAIN)
        WriteGeFlags(ge);
}

namespace {

// The part of a parallel instruction that its mnemonic prefix decides; the lane layout and the
// direction come from the six helpers below.
struct ParallelOp {
    bool is_signed;
    ArmSimdMode mode;
};

// One constant for each prefix: Q, S, U, SH, UH and UQ. Only the S and U entries use the plain
// mode and therefore set the GE flags.
const ParallelOp kQ = {true, ARM_SIMD_SATURATING};
const ParallelOp kS = {true, ARM_SIMD_PLAIN};
const ParallelOp kU = {false, ARM_SIMD_PLAIN};
const ParallelOp kSh = {true, ARM_SIMD_HALVING};
const ParallelOp kUh = {false, ARM_SIMD_HALVING};
const ParallelOp kUq = {false, ARM_SIMD_SATURATING};

void Add16(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, true, op.mode, ARM_SIMD_HALVES);
}
void Add8(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, true, op.mode, ARM_SIMD_BYTES);
}
// In the exchanging layout, add describes the high half; the low half does the opposite. ADDSUBX
// therefore passes true, and SUBADDX passes false.
void AddSubX(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, true, op.mode, ARM_SIMD_EXCHANGE);
}
void Sub16(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, false, op.mode, ARM_SIMD_HALVES);
}
void Sub8(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, false, op.mode, ARM_SIMD_BYTES);
}
void SubAddX(ArmDecodedInstruction *inst, ParallelOp op)
{
    ArmParallelAddSub(inst, op.is_signed, false, op.mode, ARM_SIMD_EXCHANGE);
}

} // namespace

// Every combination of six prefixes and six operations, 36 handlers in all; each picks an
// operation helper and passes the constant of its prefix.
void ArmExecQadd16(ArmDecodedInstruction *inst) { Add16(inst, kQ); }
void ArmExecQadd8(ArmDecodedInstruction *inst) { Add8(inst, kQ); }
void ArmExecQaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kQ); }
void ArmExecQsub16(ArmDecodedInstruction *inst) { Sub16(inst, kQ); }
void ArmExecQsub8(ArmDecodedInstruction *inst) { Sub8(inst, kQ); }
void ArmExecQsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kQ); }
void ArmExecSadd16(ArmDecodedInstruction *inst) { Add16(inst, kS); }
void ArmExecSadd8(ArmDecodedInstruction *inst) { Add8(inst, kS); }
void ArmExecSaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kS); }
void ArmExecSsub16(ArmDecodedInstruction *inst) { Sub16(inst, kS); }
void ArmExecSsub8(ArmDecodedInstruction *inst) { Sub8(inst, kS); }
void ArmExecSsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kS); }
void ArmExecUadd16(ArmDecodedInstruction *inst) { Add16(inst, kU); }
void ArmExecUadd8(ArmDecodedInstruction *inst) { Add8(inst, kU); }
void ArmExecUaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kU); }
void ArmExecUsub16(ArmDecodedInstruction *inst) { Sub16(inst, kU); }
void ArmExecUsub8(ArmDecodedInstruction *inst) { Sub8(inst, kU); }
void ArmExecUsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kU); }
void ArmExecShadd16(ArmDecodedInstruction *inst) { Add16(inst, kSh); }
void ArmExecShadd8(ArmDecodedInstruction *inst) { Add8(inst, kSh); }
void ArmExecShaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kSh); }
void ArmExecShsub16(ArmDecodedInstruction *inst) { Sub16(inst, kSh); }
void ArmExecShsub8(ArmDecodedInstruction *inst) { Sub8(inst, kSh); }
void ArmExecShsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kSh); }
void ArmExecUhadd16(ArmDecodedInstruction *inst) { Add16(inst, kUh); }
void ArmExecUhadd8(ArmDecodedInstruction *inst) { Add8(inst, kUh); }
void ArmExecUhaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kUh); }
void ArmExecUhsub16(ArmDecodedInstruction *inst) { Sub16(inst, kUh); }
void ArmExecUhsub8(ArmDecodedInstruction *inst) { Sub8(inst, kUh); }
void ArmExecUhsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kUh); }
void ArmExecUqadd16(ArmDecodedInstruction *inst) { Add16(inst, kUq); }
void ArmExecUqadd8(ArmDecodedInstruction *inst) { Add8(inst, kUq); }
void ArmExecUqaddsubx(ArmDecodedInstruction *inst) { AddSubX(inst, kUq); }
void ArmExecUqsub16(ArmDecodedInstruction *inst) { Sub16(inst, kUq); }
void ArmExecUqsub8(ArmDecodedInstruction *inst) { Sub8(inst, kUq); }
void ArmExecUqsubaddx(ArmDecodedInstruction *inst) { SubAddX(inst, kUq); }

// Selects each result byte from Rn where its GE flag is set and from Rm where it is clear. With
// flags 0 and 2 set, bytes 0 and 2 come from Rn and bytes 1 and 3 from Rm. It pairs with an
// earlier plain parallel add or subtract that set the flags.
void ArmExecSel(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    if (ArmUndefinedRaised)
        return;
    uint32_t result = 0;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t mask = 0xFFu << (8 * i);
        result |= (ArmGeFlag(i) ? n : m) & mask;
    }
    ArmSetRegNoPc((uint32_t)inst->op1, result);
}

// The 16-bit variant selects by the same four byte flags, so it shares the whole behaviour of SEL.
void ArmExecSel16(ArmDecodedInstruction *inst)
{
    ArmExecSel(inst);
}

// ---------------------------------------------------------------------------
// Extends

void ArmExtendAdd(ArmDecodedInstruction *inst, uint32_t width, uint32_t lanes, bool is_signed)
{
    // lanes is the lane size in bits: 32 extends one field of the given width and adds it to Rn,
    // while 16 extends bytes 0 and 2 and adds each to its own half of Rn, with width not
    // consulted.
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t v = SecondOperand(inst);
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    uint32_t result;
    if (lanes == 16) {
        // Each half is added and masked separately, so a carry out of the low half never reaches
        // the high one: 0xFFFF + 1 leaves 0x0000 there.
        const uint32_t low = (Half(n, 0) + ArmExtractField(v, 8, 0, is_signed)) & 0xFFFF;
        const uint32_t high = (Half(n, 1) + ArmExtractField(v, 8, 16, is_signed)) & 0xFFFF;
        result = (high << 16) | low;
    } else {
        // Wraps modulo 2^32, and no flags are set.
        result = n + ArmExtractField(v, width, 0, is_signed);
    }
    ArmSetRegNoPc((uint32_t)inst->op1, result);
}

namespace {

// The extends without an addition. In the two-lane form the low byte must be masked to 16 bits,
// because a negative one is extended with ones up to bit 31 and would overwrite the high half; the
// high byte's excess bits are shifted out.
uint32_t Extended(uint32_t v, uint32_t width, uint32_t lanes, bool is_signed)
{
    if (lanes == 16)
        return (ArmExtractField(v, 8, 16, is_signed) << 16) |
               (ArmExtractField(v, 8, 0, is_signed) & 0xFFFF);
    return ArmExtractField(v, width, 0, is_signed);
}

// The 16-bit Thumb extends: Rm unrotated, plain register access.
void ThumbExtend(ArmDecodedInstruction *inst, uint32_t width, bool is_signed)
{
    const uint8_t *bank = ArmBatchBankNow();
    // Tries the shortcut on the current register bank first; true means the instruction is
    // finished. Width and signedness are template arguments there, so they have to be selected by
    // branches rather than passed along. Otherwise the general path below does the same work
    // through the register helpers.
    if (width == 8 ? (is_signed ? ArmThumbExtendInBank<8, true>(inst, bank)
                                : ArmThumbExtendInBank<8, false>(inst, bank))
                   : (is_signed ? ArmThumbExtendInBank<16, true>(inst, bank)
                                : ArmThumbExtendInBank<16, false>(inst, bank)))
        return;
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t v = ArmGetReg((uint32_t)inst->op2);
    ArmSetReg((uint32_t)inst->op1, ArmExtractField(v, width, 0, is_signed));
}

} // namespace

// As ArmExtendAdd but without Rn, and gated on a different feature. Any rotation of the source has
// been applied by SecondOperand, so the field is taken from bit 0.
void ArmExtend(ArmDecodedInstruction *inst, uint32_t width, uint32_t lanes, bool is_signed)
{
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t v = SecondOperand(inst);
    ArmSetRegNoPc((uint32_t)inst->op1, Extended(v, width, lanes, is_signed));
}

// The arguments are field width, lane size and signedness: SXTAH is a 16-bit field in one 32-bit
// lane, and SXTAB16 two bytes in 16-bit lanes.
void ArmExecSxtah(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 16, 32, true); }
void ArmExecSxtab16(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 8, 16, true); }
void ArmExecSxtab(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 8, 32, true); }
void ArmExecUxtah(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 16, 32, false); }
void ArmExecUxtab16(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 8, 16, false); }
void ArmExecUxtab(ArmDecodedInstruction *inst) { ArmExtendAdd(inst, 8, 32, false); }
void ArmExecSxth(ArmDecodedInstruction *inst) { ArmExtend(inst, 16, 32, true); }
void ArmExecSxtb16(ArmDecodedInstruction *inst) { ArmExtend(inst, 8, 16, true); }
void ArmExecSxtb(ArmDecodedInstruction *inst) { ArmExtend(inst, 8, 32, true); }
void ArmExecUxth(ArmDecodedInstruction *inst) { ArmExtend(inst, 16, 32, false); }
void ArmExecUxtb16(ArmDecodedInstruction *inst) { ArmExtend(inst, 8, 16, false); }
void ArmExecUxtb(ArmDecodedInstruction *inst) { ArmExtend(inst, 8, 32, false); }
void ArmExecSext16(ArmDecodedInstruction *inst) { ThumbExtend(inst, 16, true); }
void ArmExecSext8(ArmDecodedInstruction *inst) { ThumbExtend(inst, 8, true); }
void ArmExecUext16(ArmDecodedInstruction *inst) { ThumbExtend(inst, 16, false); }
void ArmExecUext8(ArmDecodedInstruction *inst) { ThumbExtend(inst, 8, false); }

// ---------------------------------------------------------------------------
// Pack and saturate

void ArmExecPkhbt(ArmDecodedInstruction *inst)
{
    // Takes the top half from the shifted operand and the bottom half from Rn: an operand of
    // 0xAAAABBBB and Rn = 0x11112222 give 0xAAAA2222.
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t v = SecondOperand(inst);
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, (v & 0xFFFF0000) | (n & 0xFFFF));
}

// The mirror of PKHBT: the top half comes from Rn and the bottom half from the shifted operand, so
// the same inputs give 0x1111BBBB.
void ArmExecPkhtb(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t v = SecondOperand(inst);
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, (n & 0xFFFF0000) | (v & 0xFFFF));
}

// op2 holds the saturation width itself, not a register number, and is used without adjustment.
// With a width of 8 and an operand of 200, Rd becomes 127 and Q is set.
void ArmExecSsat(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t v = SecondOperand(inst);
    bool clamped = false;
    const uint32_t result = ArmSignedSaturateValue((int32_t)v, (uint32_t)inst->op2, &clamped);
    WriteResultAndQ(inst->op1, result, clamped);
}

// The operand is still read as signed, so 0xFFFFFFFF means -1 and saturates to 0 with Q set,
// rather than to the upper limit.
void ArmExecUsat(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t v = SecondOperand(inst);
    bool clamped = false;
    const uint32_t result = ArmUnsignedSaturateValue((int32_t)v, (uint32_t)inst->op2, &clamped);
    WriteResultAndQ(inst->op1, result, clamped);
}

// Saturates the two halves independently to the same width; either one clamping sets Q.
void ArmExecSsat16(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t v = SecondOperand(inst);
    const uint32_t n = (uint32_t)inst->op2;
    bool clamped_low = false;
    bool clamped_high = false;
    // The mask removes the sign bits of a negative low result, which would otherwise fill the high
    // half. The high result needs none, as its upper bits are shifted out.
    const uint32_t low = ArmSignedSaturateValue(SignedHalf(v, 0), n, &clamped_low) & 0xFFFF;
    const uint32_t high = ArmSignedSaturateValue(SignedHalf(v, 1), n, &clamped_high);
    WriteResultAndQ(inst->op1, (high << 16) | low, clamped_low || clamped_high);
}

void ArmExecUsat16(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t v = SecondOperand(inst);
    const uint32_t n = (uint32_t)inst->op2;
    bool clamped_low = false;
    bool clamped_high = false;
    // No mask is needed: the result is never negative and cannot exceed 32767, the largest signed
    // half.
    const uint32_t low = ArmUnsignedSaturateValue(SignedHalf(v, 0), n, &clamped_low);
    const uint32_t high = ArmUnsignedSaturateValue(SignedHalf(v, 1), n, &clamped_high);
    WriteResultAndQ(inst->op1, (high << 16) | low, clamped_low || clamped_high);
}

// ---------------------------------------------------------------------------
// Dual and most-significant-word multiplies, UMAAL, USAD8

namespace {

// The two signed 16 x 16 products of the dual multiplies; exchange pairs
// each half of Rn with the other half of Rm.
void DualProducts(uint32_t n, uint32_t m, bool exchange, int64_t *p1, int64_t *p2)
{
    *p1 = SignedHalf(n, 0) * SignedHalf(m, exchange ? 1 : 0);
    *p2 = SignedHalf(n, 1) * SignedHalf(m, exchange ? 0 : 1);
}

// Rd = [Ra +] p1 +/- p2. Q is set when the exact result does not fit in 32
// bits, as the architecture has it (the sum of two products of -32768 alone
// can overflow).
void DualMultiply(ArmDecodedInstruction *inst, bool subtract, bool accumulate)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    // Ra is read only by the accumulating forms, so a PC number in op4 cannot raise the exception
    // for SMUAD and SMUSD.
    const uint32_t a = accumulate ? Reg(inst->op4) : 0;
    if (ArmUndefinedRaised)
        return;
    int64_t p1 = 0;
    int64_t p2 = 0;
    // A non-zero variant selects the exchanging (X) form of the instruction.
    DualProducts(n, m, inst->variant != 0, &p1, &p2);
    const int64_t sum = (subtract ? p1 - p2 : p1 + p2) + (int64_t)(int32_t)a;
    WriteResultAndQ(inst->op1, (uint32_t)sum, !FitsInt32(sum));
}

// Adds the sum or difference of the two products to the 64-bit value held in op2:op1. The total
// wraps modulo 2^64, and Q is not touched.
void DualMultiplyLong(ArmDecodedInstruction *inst, bool subtract)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t lo = Reg(inst->op1);
    const uint32_t hi = Reg(inst->op2);
    const uint32_t n = Reg(inst->op3);
    const uint32_t m = Reg(inst->op4);
    // Both destinations are checked before either is written; otherwise a rejected high register
    // would leave the low word already changed.
    if (ArmUndefinedRaised || !ArmAcceptDestination((uint32_t)inst->op1) ||
        !ArmAcceptDestination((uint32_t)inst->op2))
        return;
    int64_t p1 = 0;
    int64_t p2 = 0;
    DualProducts(n, m, inst->variant != 0, &p1, &p2);
    const uint64_t acc = ((uint64_t)hi << 32) | lo;
    // A negative product sum converts to its two's-complement pattern, so the unsigned addition
    // yields the correct signed total: 5 plus -3 gives 2.
    const uint64_t result = acc + (uint64_t)(subtract ? p1 - p2 : p1 + p2);
    if (!ArmSetRegNoPc((uint32_t)inst->op1, (uint32_t)result))
        return;
    ArmSetRegNoPc((uint32_t)inst->op2, (uint32_t)(result >> 32));
}

// Chooses how Ra enters the result; Multiply does not read it at all.
enum class MswOp { Multiply, Accumulate, Subtract };

// The high word of [Ra:0 +/-] Rn x Rm; rounding adds 0x80000000 first,
// which is the increment when bit 31 of the low word is set.
void MostSignificantWordMultiply(ArmDecodedInstruction *inst, MswOp op)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    const uint32_t a = op == MswOp::Multiply ? 0 : Reg(inst->op4);
    if (ArmUndefinedRaised)
        return;
    // Multiplied as signed, then kept as unsigned so that the additions and the subtraction below
    // wrap instead of overflowing.
    const uint64_t product = (uint64_t)((int64_t)(int32_t)n * (int64_t)(int32_t)m);
    const uint64_t high = (uint64_t)a << 32;
    uint64_t result = product;
    if (op == MswOp::Accumulate)
        result = high + product;
    else if (op == MswOp::Subtract)
        result = high - product;
    // variant selects the rounding (R) form. A sum of 0x1_80000000 gives 2 when rounded and 1 when
    // truncated. Subtracting a product of 1 from Ra = 5 leaves 0x4_FFFFFFFF: 4 truncated, 5
    // rounded.
    if (inst->variant)
        result += 0x80000000u;
    ArmSetRegNoPc((uint32_t)inst->op1, (uint32_t)(result >> 32));
}

// Sums the distances between corresponding unsigned bytes: 0x01020304 against 0x04030201 gives 3 +
// 1 + 1 + 3 = 8. The largest possible sum is 4 x 255 = 1020.
uint32_t AbsoluteDifferences(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 4; i++) {
        const int32_t x = (int32_t)((a >> (8 * i)) & 0xFF);
        const int32_t y = (int32_t)((b >> (8 * i)) & 0xFF);
        sum += (uint32_t)(x > y ? x - y : y - x);
    }
    return sum;
}

} // namespace

void ArmExecSmuad(ArmDecodedInstruction *inst) { DualMultiply(inst, false, false); }
void ArmExecSmusd(ArmDecodedInstruction *inst) { DualMultiply(inst, true, false); }
void ArmExecSmlad(ArmDecodedInstruction *inst) { DualMultiply(inst, false, true); }
void ArmExecSmlsd(ArmDecodedInstruction *inst) { DualMultiply(inst, true, true); }
void ArmExecSmlald(ArmDecodedInstruction *inst) { DualMultiplyLong(inst, false); }
void ArmExecSmlsld(ArmDecodedInstruction *inst) { DualMultiplyLong(inst, true); }
void ArmExecSmmul(ArmDecodedInstruction *inst) { MostSignificantWordMultiply(inst, MswOp::Multiply); }
void ArmExecSmmla(ArmDecodedInstruction *inst)
{
    MostSignificantWordMultiply(inst, MswOp::Accumulate);
}
void ArmExecSmmls(ArmDecodedInstruction *inst)
{
    MostSignificantWordMultiply(inst, MswOp::Subtract);
}

// Multiplies unsigned and adds two separate 32-bit values, the old contents of both destinations,
// rather than one 64-bit accumulator. Both are read before either is overwritten.
void ArmExecUmaal(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t lo = Reg(inst->op1);
    const uint32_t hi = Reg(inst->op2);
    const uint32_t n = Reg(inst->op3);
    const uint32_t m = Reg(inst->op4);
    if (ArmUndefinedRaised || !ArmAcceptDestination((uint32_t)inst->op1) ||
        !ArmAcceptDestination((uint32_t)inst->op2))
        return;
    // (2^32 - 1)^2 + 2 (2^32 - 1) is 2^64 - 1: the sum cannot wrap.
    const uint64_t result = (uint64_t)n * m + lo + hi;
    if (!ArmSetRegNoPc((uint32_t)inst->op1, (uint32_t)result))
        return;
    ArmSetRegNoPc((uint32_t)inst->op2, (uint32_t)(result >> 32));
}

void ArmExecUsad8(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t a = Reg(inst->op2);
    const uint32_t b = Reg(inst->op3);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, AbsoluteDifferences(a, b));
}

// USAD8 plus an accumulator from op4; the addition wraps modulo 2^32 and sets no flag.
void ArmExecUsada8(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV6Media))
        return;
    const uint32_t a = Reg(inst->op2);
    const uint32_t b = Reg(inst->op3);
    const uint32_t acc = Reg(inst->op4);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, acc + AbsoluteDifferences(a, b));
}

// ---------------------------------------------------------------------------
// Byte reversal

namespace {

// The shared frame of the three reversals: gate, read, test for the exception, write. The reverse
// function is pure and sees only the register value.
void ByteReverse(ArmDecodedInstruction *inst, uint32_t (*reverse)(uint32_t))
{
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t v = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetReg((uint32_t)inst->op1, reverse(v));
}

// Reverses all four bytes: 0x11223344 becomes 0x44332211.
uint32_t Rev(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Swaps the bytes within each half and keeps the halves in place: 0x11223344 becomes 0x22114433.
uint32_t Rev16(uint32_t v)
{
    return ((v >> 8) & 0x00FF00FF) | ((v << 8) & 0xFF00FF00);
}

// Swaps the bytes of the low half and sign-extends the result, ignoring the high half: 0x11223380
// becomes 0xFFFF8033.
uint32_t Revsh(uint32_t v)
{
    return (uint32_t)(int32_t)(int16_t)(((v >> 8) & 0xFF) | ((v & 0xFF) << 8));
}

} // namespace

void ArmExecRev(ArmDecodedInstruction *inst) { ByteReverse(inst, Rev); }
void ArmExecRev16(ArmDecodedInstruction *inst) { ByteReverse(inst, Rev16); }
void ArmExecRevsh(ArmDecodedInstruction *inst) { ByteReverse(inst, Revsh); }

// ---------------------------------------------------------------------------
// SETEND, CPS, BXJ, CPY

void ArmExecSetend(ArmDecodedInstruction *inst)
{
    // Any non-zero op1 selects big-endian data. CPSR bit 9 is the E bit, and the copies of the
    // byte order below must change together with it.
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    const uint32_t big = inst->op1 != 0 ? 1 : 0;
    ArmWriteCpsr(ArmSetBit(ArmReadCpsr(), 9, big));
    // Data accesses follow the E bit: the memory layer's byte order and the
    // simulator's copy of it, and the batch step's fast path while it runs.
    // Instruction fetches keep the program's order.
    ArmPinFetchByteOrder();
    working_byte_order = (int32_t)big;
    sim_state.byte_order = (uint8_t)big;
    // Zero means the fast path is off and must stay zero: setting the endian bit would make the
    // value non-zero and appear to switch it on.
    if (ArmFastMemory)
        ArmFastMemory = big ? (ArmFastMemory | ARM_FAST_MEMORY_BIG_ENDIAN)
                            : (ArmFastMemory & ~(uint32_t)ARM_FAST_MEMORY_BIG_ENDIAN);
}

void ArmExecCps(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    // User mode may change neither the masks nor the mode.
    if (ArmCurrentModeIndex() == ARM_MODE_USER)
        return;
    uint32_t cpsr = ArmReadCpsr();
    // op3: bit 2 changes the A, I and F bits named by op2 (bit 1 sets them,
    // CPSID, else they are cleared, CPSIE); bit 0 changes the mode to op1.
    if (inst->op3 & 4) {
        const uint32_t bits = ((uint32_t)inst->op2 & 7) << 6;
        cpsr = (inst->op3 & 2) ? (cpsr | bits) : (cpsr & ~bits);
    }
    // Without a mode change no registers need switching, so the CPSR is written directly and the
    // path through the register file is skipped.
    if (!(inst->op3 & 1)) {
        ArmWriteCpsr(cpsr);
        return;
    }
    // The mode changes as an MSR to the mode bits changes it: through the
    // register file, which switches the banked registers and the SPSR.
    cpsr = (cpsr & ~ARM_CPSR_MODE) | ((uint32_t)inst->op1 & ARM_CPSR_MODE);
    // The mask bits changed above travel in the same write, so masks and mode take effect
    // together.
    ArmSetReg(ARM_REG_CPSR, cpsr);
}

// Has no Jazelle state to enter: once the feature check passes, it behaves as a plain BX.
void ArmExecBxj(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatArmV5TE))
        return;
    ArmExecBx(inst);
}

// A register move: the bank shortcut is tried first and returns true when it has done the copy.
// The general path uses the data-processing operand and result helpers instead of the no-PC
// accessors used by the media handlers.
void ArmExecCpy(ArmDecodedInstruction *inst)
{
    if (ArmCopyInBank(inst, ArmBatchBankNow()))
        return;
    if (!ArmFeatureAllows(ArmFeatPcPlus8))
        return;
    ArmWriteDpResult((uint32_t)inst->op1, ArmReadFirstOperand((uint32_t)inst->op2, inst), inst);
}
