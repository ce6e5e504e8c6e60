// VFP conversions: single and double, half precision, integers and fixed
// point. Each converts one register; none uses the short-vector driver.
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_regs.h"
#include "arm/arm_vfp.h"

#include <cmath>

namespace {

// Converts VFP register values by widening each operand to a Real96, adjusting or checking it
// there, and rounding once on the way out to the destination format. The static helpers carry one
// conversion family each, and the handlers at the end select a form by passing flags to them.
// ToInteger and HalfToInteger meet in ArmVfpToInt32, while both kinds of half-precision result
// come from ToHalf. The FPSCR is the shared state: its mode bits steer rounding, NaN handling and
// the half format, and exceptions accumulate in it. The enable check precedes operand access in
// each instruction routine.
const uint32_t kQuietBit = 0x40000000;  // top fraction bit, in mantHi
// The exponent field, in Real96 terms, of the smallest normal half.
const uint32_t kHalfMinNormal = 16369;

inline uint32_t Fpscr(void)
{
    return ArmReadRegSlot(ARM_REG_FPSCR);
}

// A signalling NaN converted is an invalid operation.
inline void Quiet(Real96 *x)
{
    // The flag depends on the quiet bit as it arrived, so the test has to come before the bit is
    // set. Calling this again on the same value raises nothing more.
    if (Real96IsNaN(x)) {
        if (!(x->mantHi & kQuietBit))
            ArmVfpRaise(ARM_FPSCR_IOC);
        x->mantHi |= kQuietBit;
    }
}


// The value of a half-precision image. With FPSCR.AHP exponent 31 is an
// ordinary binade (no infinities, no NaNs).
void HalfValue(uint16_t half, Real96 *out)
{
    // Exponent 31 means 2^(31-15) = 2^16 here. The extended bias is 16383, so adding 16383 - 15 =
    // 16368 rebiases a half exponent. The ten fraction bits move up 53 places to sit just under
    // the explicit integer bit, bit 63. For example 0x7FFF becomes 1.1111111111b * 2^16 = 131008.
    if ((Fpscr() & ARM_FPSCR_AHP) && ((half >> 10) & 0x1F) == 0x1F) {
        const uint64_t mant = 0x8000000000000000ull | ((uint64_t)(half & 0x3FF) << 53);
        *out = Real96{(uint32_t)mant, (uint32_t)(mant >> 32),
                      (uint16_t)(((half & 0x8000) ? 0x8000u : 0u) | (31 + 16368)), 0};
        return;
    }
    HalfToReal96(&half, out);
}

// A value rounded to half precision by FPSCR RMode, with the rules of the
// IEEE and the alternative half format. Half values are never flushed.
uint16_t ToHalf(const Real96 *x)
{
    const uint32_t fpscr = Fpscr();
    const bool ahp = (fpscr & ARM_FPSCR_AHP) != 0;
    const uint16_t sign = Real96IsNegative(x) ? 0x8000 : 0;
    if (Real96IsNaN(x)) {
        if (ahp) {
            // The alternative format has no NaN.
            ArmVfpRaise(ARM_FPSCR_IOC);
            return 0;
        }
        // The input is const, so a copy is quieted. This happens before the default-NaN test so
        // that a signalling NaN raises its flag even when its payload is then replaced by 0x7E00.
        Real96 q = *x;
        Quiet(&q);
        if (fpscr & ARM_FPSCR_DN)
            return 0x7E00;
        uint16_t h;
        Real96ToHalfWithState(&q, &h, REAL96_ROUND_NEAREST, 0);
        return h;
    }
    // The alternative format has no infinity either, so the largest magnitude, 0x7FFF, stands in
    // for it with the same sign.
    if (Real96IsInfinite(x)) {
        if (ahp)
            ArmVfpRaise(ARM_FPSCR_IOC);
        return ahp ? (uint16_t)(sign | 0x7FFF) : (uint16_t)(sign | 0x7C00);
    }

    const RoundingCode code = ArmVfpRoundingCode();
    const uint32_t e = x->signExp & REAL96_EXP_MASK;
    // This binade is rounded by hand because exponent 31 means infinity or NaN in the IEEE format.
    // Smaller values go through the general path below even under AHP.
    if (ahp && e >= 16368 + 31) {
        // The top binade of the alternative format; beyond it saturates,
        // an invalid operation there.
        if (e > 16368 + 31) {
            ArmVfpRaise(ARM_FPSCR_IOC);
            return (uint16_t)(sign | 0x7FFF);
        }
        // The top ten fraction bits are kept, bit 52 is the guard, and the 52 bits below it
        // collapse into sticky. Neighbouring halves are 64 apart in this binade.
        const uint64_t m = ((uint64_t)x->mantHi << 32) | x->mantLo;
        uint32_t kept = (uint32_t)(m >> 53) & 0x3FF;
        const uint32_t guard = (uint32_t)(m >> 52) & 1;
        const uint32_t sticky = (m & ((1ull << 52) - 1)) != 0;
        // The increment runs only when the decision is to round up, and a carry out of ten bits
        // would need exponent 32, which does not exist. For example 131040 lies halfway above
        // 131008: kept is 0x3FF and odd, so ties-to-even carries to 0x400 and the result
        // saturates.
        if (Real96RoundDecision(code, 0, guard, sticky, kept & 1, sign != 0) > 0 && ++kept > 0x3FF) {
            ArmVfpRaise(ARM_FPSCR_IOC);
            return (uint16_t)(sign | 0x7FFF);
        }
        ArmVfpRaiseRounding(guard || sticky, false, false);
        return (uint16_t)(sign | (31u << 10) | kept);
    }
    uint16_t h;
    Real96ToHalfWithState(x, &h, code, 0);
    // Inexactness is found by widening the result again and comparing it with the source. Zero is
    // skipped because its exponent field would pass for a tiny value. Tininess is judged on the
    // exponent before rounding.
    if (!Real96IsZero(x)) {
        Real96 back;
        HalfValue(h, &back);
        // Infinite inputs have already returned, so 0x7C00 here comes from a finite value that
        // overflowed. Under AHP the same bits are the ordinary number 65536, which 65535 rounds to
        // in nearest mode, and are no overflow.
        const bool overflow = !ahp && (h & 0x7FFF) == 0x7C00;
        ArmVfpRaiseRounding(Real96Compare(&back, x) != 0, overflow, e < kHalfMinNormal);
    }
    // Modes that round an overflow back toward zero give the largest finite half, 65504, instead
    // of infinity. This follows the flag step because the replacement would hide the 0x7C00 that
    // signals overflow there.
    if (!ahp && (h & 0x7FFF) == 0x7C00) {
        const bool largest = code == REAL96_ROUND_TOWARD_ZERO ||
                             (code == REAL96_ROUND_UP && sign) ||
                             (code == REAL96_ROUND_DOWN && !sign);
        if (largest)
            h = (uint16_t)(sign | 0x7BFF);
    }
    return h;
}

// Fraction bits of a fixed-point form: size - imm5. For the halfword forms
// an immediate above 16 would give a negative count, which the
// architecture leaves unpredictable; here it scales the other way.
int32_t FixedScale(const ArmDecodedInstruction *inst, bool halfword)
{
    // With op2 = 8 a word form has 24 fraction bits and a halfword form 8. The halfword count runs
    // from 16 down to -15.
    return (halfword ? 16 : 32) - (int32_t)((uint32_t)inst->op2 & 31);
}

// x * 2^k, exact (the extended exponent range holds every case here).
void Scale(Real96 *x, int32_t k)
{
    // Zeros, infinities and NaNs are marked by their exponent field, so adding to it would turn
    // them into something else. For the rest the mantissa is untouched, which is what keeps the
    // scaling exact.
    if (Real96IsZero(x) || Real96IsNaN(x) || Real96IsInfinite(x))
        return;
    const int32_t e = (int32_t)(x->signExp & REAL96_EXP_MASK) + k;
    x->signExp = (uint16_t)((x->signExp & REAL96_SIGN) | (uint32_t)e);
}

// Every single or double source in these conversions enters here, so input flushing is applied in
// one place. Half sources bypass it.
void ReadFloat(Real96 *x, uint32_t n, bool is_double)
{
    if (is_double)
        ArmVfpReadDouble(x, n);
    else
        ArmVfpReadSingle(x, n);
    ArmVfpFlushInput(x, is_double ? ARM_VFP_DOUBLE : ARM_VFP_SINGLE);
}

// The integer always goes to a single register, even when op2 numbers a double one.
void ToInteger(ArmDecodedInstruction *inst, bool is_double, bool is_signed, bool toward_zero)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    ReadFloat(&x, (uint32_t)inst->op2, is_double);
    ArmVfpSetSingleBits(ArmVfpToInt32(&x, is_signed, toward_zero), (uint32_t)inst->op1);
}

void HalfToInteger(ArmDecodedInstruction *inst, bool is_signed, bool toward_zero)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    // Only the low 16 bits of the source count. HalfToReal96 is called directly, not through
    // HalfValue, so exponent 31 is infinity or NaN here whatever AHP says.
    const uint16_t half = (uint16_t)ArmVfpSingleBits((uint32_t)inst->op2);
    HalfToReal96(&half, &x);
    ArmVfpSetSingleBits(ArmVfpToInt32(&x, is_signed, toward_zero), (uint32_t)inst->op1);
}

// The destination format comes from inst->precision, not from a flag. A Real96 mantissa has 64
// bits and holds any 32-bit integer, so rounding happens only on the write: 16777217 fits a double
// but becomes 16777216 as a single in nearest mode.
void IntegerToFloat(ArmDecodedInstruction *inst, bool is_signed)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    ArmVfpFromInt32(&x, ArmVfpSingleBits((uint32_t)inst->op2), is_signed);
    ArmVfpWriteResult(&x, (uint32_t)inst->op1, inst->precision, REAL96_EXACT, true, true);
}

void IntegerToHalf(ArmDecodedInstruction *inst, bool is_signed)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    ArmVfpFromInt32(&x, ArmVfpSingleBits((uint32_t)inst->op2), is_signed);
    // The 16-bit result is zero-extended, so the upper half of the destination register is
    // cleared.
    ArmVfpSetSingleBits(ToHalf(&x), (uint32_t)inst->op1);
}

// Fixed point in Sd (or Dd's low word) to floating point in the same
// register: halfword forms take bits 15-0, word forms all 32 bits. The
// architecture rounds these to nearest whatever FPSCR says; no result can
// be a NaN, tiny or out of range.
void FixedToFloat(ArmDecodedInstruction *inst, bool is_double, bool halfword, bool is_signed)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    const uint32_t n = (uint32_t)inst->op1;
    uint32_t raw = is_double ? ArmVfpDoubleWord(n, false) : ArmVfpSingleBits(n);
    // The halfword is widened by its own signedness so the 32-bit conversion sees the right value.
    // For example 0xFF80, signed with 8 fraction bits, becomes -128 and after scaling -0.5.
    if (halfword)
        raw = is_signed ? (uint32_t)(int32_t)(int16_t)raw : raw & 0xFFFF;
    Real96 x;
    ArmVfpFromInt32(&x, raw, is_signed);
    Scale(&x, -FixedScale(inst, halfword));
    // The result is widened back to detect inexactness. A double holds all 32 bits exactly, but a
    // single has 24: raw 16777217 with one fraction bit is 8388608.5, stored as 8388608 with the
    // inexact flag.
    Real96 back;
    if (is_double) {
        uint64_t bits;
        Real96ToDoubleWithState(&x, &bits, REAL96_ROUND_NEAREST, REAL96_EXACT);
        ArmVfpSetDoubleBits(bits, n);
        DoubleToReal96(&bits, &back);
    } else {
        uint32_t bits;
        Real96ToSingleWithState(&x, &bits, REAL96_ROUND_NEAREST, REAL96_EXACT);
        ArmVfpSetSingleBits(bits, n);
        SingleToReal96(&bits, &back);
    }
    ArmVfpRaiseRounding(Real96Compare(&back, &x) != 0, false, false);
}

// Floating point to fixed point in the same register, truncated toward
// zero and saturated to the form's 16 or 32 bits, NaNs giving 0; the result
// is extended to the whole register (32 bits, or all of Dd).
void FloatToFixed(ArmDecodedInstruction *inst, bool is_double, bool halfword, bool is_signed)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    const uint32_t n = (uint32_t)inst->op1;
    Real96 x;
    ReadFloat(&x, n, is_double);
    uint32_t result = 0;
    if (Real96IsNaN(&x))
        ArmVfpRaise(ARM_FPSCR_IOC);
    if (!Real96IsNaN(&x)) {
        // Multiplying by 2^fraction bits turns the fixed-point question into an integer one. Flags
        // and saturation below both work on this scaled value, so the scaling must come first.
        Scale(&x, FixedScale(inst, halfword));
        const double v = Real96ToHostDouble(&x);
        const double bits = halfword ? 16 : 32;
        // The limits are those of the form: -32768 to 32767 for a signed halfword, 0 to 4294967295
        // for an unsigned word.
        ArmVfpRaiseInteger(v, std::trunc(v), is_signed ? -std::ldexp(1.0, (int)bits - 1) : 0.0,
                           std::ldexp(1.0, (int)bits - (is_signed ? 1 : 0)) - 1);
        if (is_signed) {
            int32_t v;
            Real96ToInt32Trunc(&x, &v);
            // The conversion above works to 32 bits, so halfword forms need a second clamp. For
            // example 200.0 with 8 fraction bits scales to 51200 and is stored as 32767.
            if (halfword)
                v = v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v;
            result = (uint32_t)v;
        } else {
            uint32_t v;
            Real96ToUint32Clamp(&x, &v);
            if (halfword && v > UINT16_MAX)
                v = UINT16_MAX;
            result = v;
        }
    }
    // A double register gets the result in its low word and the sign in its high word. For example
    // -1.5 with 8 fraction bits is -384: low 0xFFFFFE80, high 0xFFFFFFFF. Unsigned forms put 0 in
    // the high word.
    if (is_double) {
        const uint32_t high = (is_signed && (int32_t)result < 0) ? 0xFFFFFFFFu : 0;
        ArmVfpSetDoubleWord(result, n, false);
        ArmVfpSetDoubleWord(high, n, true);
    } else {
        ArmVfpSetSingleBits(result, n);
    }
}

} // namespace

// --- Shared routines ----------------------------------------------------------------------

bool ArmVfpIsIntegral(const Real96 *x)
{
    if (Real96IsZero(x))
        return true;
    // With the integer bit at bit 63, exponent e leaves 63 - e fraction bits. From 63 up there are
    // none, which also makes infinities and NaNs count as integral. Below 31 the point falls
    // inside mantHi, from 31 on inside or just above mantLo, so each shift count stays within 0 to
    // 31. For example 2.5 has e = 1 and mantHi 0xA0000000; shifted by 2 it leaves 0x80000000, so
    // it is not integral.
    const int32_t e = (int32_t)(x->signExp & REAL96_EXP_MASK) - REAL96_EXP_BIAS;
    if (e < 0)
        return false;
    if (e >= 63)
        return true;
    if (e >= 31)
        return (x->mantLo << (e - 31)) == 0;
    return x->mantLo == 0 && (x->mantHi << (e + 1)) == 0;
}

uint32_t ArmVfpToInt32(const Real96 *x, bool is_signed, bool toward_zero)
{
    if (Real96IsNaN(x)) {
        ArmVfpRaise(ARM_FPSCR_IOC);
        return 0;
    }
    // The codes are RMode's: 0 nearest, 1 toward plus infinity, 2 toward minus infinity, 3 toward
    // zero. The host double serves the flags alone; the returned integer is computed from the
    // Real96 below.
    const uint32_t mode = toward_zero ? 3 : (Fpscr() >> ARM_FPSCR_RMODE_SHIFT) & 3;
    // The flags from the value rounded as the mode says (the host rounds
    // nearbyint to nearest, ties to even) against the result's range.
    const double v = Real96ToHostDouble(x);
    const double r = mode == 0 ? std::nearbyint(v) : mode == 1 ? std::ceil(v)
                   : mode == 2 ? std::floor(v) : std::trunc(v);
    ArmVfpRaiseInteger(v, r, is_signed ? -2147483648.0 : 0.0,
                       is_signed ? 2147483647.0 : 4294967295.0);
    const bool negative = Real96IsNegative(x);
    if (is_signed) {
        int32_t t;
        switch (mode) {
        case 0:
            Real96ToInt32Nearest(x, &t);
            return (uint32_t)t;
        case 1:
            Real96ToInt32Trunc(x, &t);
            // Truncation already rounds negatives up, so only positive fractions need the step:
            // 2.5 gives 2, then 3, while -2.5 stays -2. The INT32_MAX test keeps a value at the
            // limit from wrapping.
            if (!negative && !ArmVfpIsIntegral(x) && t != INT32_MAX)
                t++;
            return (uint32_t)t;
        case 2:
            Real96ToInt32Trunc(x, &t);
            // The mirror case: -2.5 truncates to -2 and steps down to -3, while INT32_MIN stays
            // put.
            if (negative && !ArmVfpIsIntegral(x) && t != INT32_MIN)
                t--;
            return (uint32_t)t;
        default:
            Real96ToInt32Trunc(x, &t);
            return (uint32_t)t;
        }
    }
    // A negative source gives 0 in every mode, -0.3 as well as -5. The return stands after the
    // flag step so that the exception is still recorded.
    if (negative)
        return 0;
    uint32_t u;
    switch (mode) {
    case 0:
        Real96ToUint32Nearest(x, &u);
        return u;
    case 1:
        Real96ToUint32Trunc(x, &u);
        if (!ArmVfpIsIntegral(x) && u != 0xFFFFFFFFu)
            u++;
        return u;
    // Only non-negative values get here, for which rounding down and truncating agree, so modes 2
    // and 3 share this case.
    default:
        Real96ToUint32Trunc(x, &u);
        return u;
    }
}

void ArmVfpFromInt32(Real96 *out, uint32_t value, bool is_signed)
{
    if (is_signed)
        Int32ToReal96((int32_t)value, out);
    else
        Uint32ToReal96(value, out);
}

void ArmVfpHalfToFloat(ArmDecodedInstruction *inst, bool upper, bool to_single)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    const uint32_t bits = ArmVfpSingleBits((uint32_t)inst->op2);
    Real96 x;
    HalfValue((uint16_t)(upper ? bits >> 16 : bits), &x);
    // Under AHP HalfValue yields no NaN from exponent 31, so this acts on IEEE-format NaNs alone.
    Quiet(&x);
    if (to_single)
        ArmVfpWriteSingle(&x, (uint32_t)inst->op1, REAL96_EXACT, true, true);
    else
        ArmVfpWriteDouble(&x, (uint32_t)inst->op1, REAL96_EXACT, true, true);
}

void ArmVfpFloatToHalf(ArmDecodedInstruction *inst, bool upper, bool from_single)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    const uint32_t d = (uint32_t)inst->op1;
    const uint32_t old = ArmVfpSingleBits(d);
    Real96 x;
    ReadFloat(&x, (uint32_t)inst->op2, !from_single);
    const uint32_t h = ToHalf(&x);
    // One half of the destination is replaced and the other preserved. For example h = 0x3C00
    // written to the upper half of 0x12345678 gives 0x3C005678.
    ArmVfpSetSingleBits(upper ? (h << 16) | (old & 0x0000FFFFu) : (old & 0xFFFF0000u) | h, d);
}

// --- Handlers ----------------------------------------------------------------------------------

void ArmExecFcvtds(ArmDecodedInstruction *inst)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    ReadFloat(&x, (uint32_t)inst->op2, false);
    Quiet(&x);
    ArmVfpWriteDouble(&x, (uint32_t)inst->op1, REAL96_EXACT, true, true);
}

void ArmExecFcvtsd(ArmDecodedInstruction *inst)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    Real96 x;
    ReadFloat(&x, (uint32_t)inst->op2, true);
    Quiet(&x);
    // A finite double such as 1e300 lies beyond single range, unlike the values the other
    // conversions here write, so the writer is told whether the source was itself infinite.
    ArmVfpWriteSingle(&x, (uint32_t)inst->op1, REAL96_EXACT, Real96IsInfinite(&x), true);
}

// B forms use bits 15-0 of the single register holding the half, T forms bits 31-16. The last flag
// is true when the other format is single.
void ArmExecVcvtbF32F16(ArmDecodedInstruction *inst) { ArmVfpHalfToFloat(inst, false, true); }
void ArmExecVcvtbF16F32(ArmDecodedInstruction *inst) { ArmVfpFloatToHalf(inst, false, true); }
void ArmExecVcvtbF64F16(ArmDecodedInstruction *inst) { ArmVfpHalfToFloat(inst, false, false); }
void ArmExecVcvtbF16F64(ArmDecodedInstruction *inst) { ArmVfpFloatToHalf(inst, false, false); }
void ArmExecVcvttF32F16(ArmDecodedInstruction *inst) { ArmVfpHalfToFloat(inst, true, true); }
void ArmExecVcvttF16F32(ArmDecodedInstruction *inst) { ArmVfpFloatToHalf(inst, true, true); }
void ArmExecVcvttF64F16(ArmDecodedInstruction *inst) { ArmVfpHalfToFloat(inst, true, false); }
void ArmExecVcvttF16F64(ArmDecodedInstruction *inst) { ArmVfpFloatToHalf(inst, true, false); }

// The D and S forms make the same call because IntegerToFloat takes the format from the
// instruction's precision.
void ArmExecFsitod(ArmDecodedInstruction *inst) { IntegerToFloat(inst, true); }
void ArmExecFsitos(ArmDecodedInstruction *inst) { IntegerToFloat(inst, true); }
void ArmExecFuitod(ArmDecodedInstruction *inst) { IntegerToFloat(inst, false); }
void ArmExecFuitos(ArmDecodedInstruction *inst) { IntegerToFloat(inst, false); }
void ArmExecFsitoh(ArmDecodedInstruction *inst) { IntegerToHalf(inst, true); }
void ArmExecFuitoh(ArmDecodedInstruction *inst) { IntegerToHalf(inst, false); }

// The flags are double source, signed result and truncation. The forms with z in the name pass
// true for the last and so ignore RMode.
void ArmExecFtosid(ArmDecodedInstruction *inst) { ToInteger(inst, true, true, false); }
void ArmExecFtosis(ArmDecodedInstruction *inst) { ToInteger(inst, false, true, false); }
void ArmExecFtosih(ArmDecodedInstruction *inst) { HalfToInteger(inst, true, false); }
void ArmExecFtouid(ArmDecodedInstruction *inst) { ToInteger(inst, true, false, false); }
void ArmExecFtouis(ArmDecodedInstruction *inst) { ToInteger(inst, false, false, false); }
void ArmExecFtouih(ArmDecodedInstruction *inst) { HalfToInteger(inst, false, false); }
void ArmExecFtosizd(ArmDecodedInstruction *inst) { ToInteger(inst, true, true, true); }
void ArmExecFtosizs(ArmDecodedInstruction *inst) { ToInteger(inst, false, true, true); }
void ArmExecFtosizh(ArmDecodedInstruction *inst) { HalfToInteger(inst, true, true); }
void ArmExecFtouizd(ArmDecodedInstruction *inst) { ToInteger(inst, true, false, true); }
void ArmExecFtouizs(ArmDecodedInstruction *inst) { ToInteger(inst, false, false, true); }
void ArmExecFtouizh(ArmDecodedInstruction *inst) { HalfToInteger(inst, false, true); }

// The flags here and in the FloatToFixed group below are double register, halfword and signed.
void ArmExecFshtos(ArmDecodedInstruction *inst) { FixedToFloat(inst, false, true, true); }
void ArmExecFshtod(ArmDecodedInstruction *inst) { FixedToFloat(inst, true, true, true); }
void ArmExecFsltos(ArmDecodedInstruction *inst) { FixedToFloat(inst, false, false, true); }
void ArmExecFsltod(ArmDecodedInstruction *inst) { FixedToFloat(inst, true, false, true); }
void ArmExecFuhtos(ArmDecodedInstruction *inst) { FixedToFloat(inst, false, true, false); }
void ArmExecFuhtod(ArmDecodedInstruction *inst) { FixedToFloat(inst, true, true, false); }
void ArmExecFultos(ArmDecodedInstruction *inst) { FixedToFloat(inst, false, false, false); }
void ArmExecFultod(ArmDecodedInstruction *inst) { FixedToFloat(inst, true, false, false); }

void ArmExecFtoshs(ArmDecodedInstruction *inst) { FloatToFixed(inst, false, true, true); }
void ArmExecFtoshd(ArmDecodedInstruction *inst) { FloatToFixed(inst, true, true, true); }
void ArmExecFtosls(ArmDecodedInstruction *inst) { FloatToFixed(inst, false, false, true); }
void ArmExecFtosld(ArmDecodedInstruction *inst) { FloatToFixed(inst, true, false, true); }
void ArmExecFtouhs(ArmDecodedInstruction *inst) { FloatToFixed(inst, false, true, false); }
void ArmExecFtouhd(ArmDecodedInstruction *inst) { FloatToFixed(inst, true, true, false); }
void ArmExecFtouls(ArmDecodedInstruction *inst) { FloatToFixed(inst, false, false, false); }
void ArmExecFtould(ArmDecodedInstruction *inst) { FloatToFixed(inst, true, false, false); }
