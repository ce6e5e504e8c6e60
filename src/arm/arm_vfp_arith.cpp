// VFP arithmetic: the short-vector driver, the operations, rounding of
// results under FPSCR, NaN handling and the comparisons.
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "arm/arm_vfp.h"
#include "disasm/arm_ids.h"

#include <cmath>

namespace {

// Real96 keeps its integer bit explicitly at bit 31 of mantHi, so the top fraction bit is bit 30.
// In a NaN it is set when the NaN is quiet and clear when it is signalling.
const uint32_t kQuietBit = 0x40000000;  // top fraction bit, in mantHi

inline uint32_t Fpscr(void)
{
    return ArmReadRegSlot(ARM_REG_FPSCR);
}

// The exponent without the sign, so that magnitudes can be compared with the smallest-normal
// constants below for negative values too.
inline uint32_t ExpField(const Real96 *x)
{
    return x->signExp & REAL96_EXP_MASK;
}

inline bool IsSignallingNaN(const Real96 *x)
{
    return Real96IsNaN(x) && !(x->mantHi & kQuietBit);
}

inline bool IsQuietNaN(const Real96 *x)
{
    return Real96IsNaN(x) && (x->mantHi & kQuietBit);
}

// The exponent fields, in Real96 terms, of the smallest normal single and
// double.
const uint32_t kSingleMinNormal = 16257;
// Both constants are the true exponent plus the Real96 bias of 16383: 16383 - 126 = 16257 for
// single and 16383 - 1022 = 15361 for double.
const uint32_t kDoubleMinNormal = 15361;

// Whether the exact value behind a rounded Real96 lies below the smallest
// normal number: the architecture flushes such results to zero before
// rounding, so a value that would round up to the smallest normal is
// flushed too.
bool TinyBeforeRounding(const Real96 *x, int32_t state, uint32_t min_normal)
{
    // A zero's exponent field would compare below min_normal, and an exact zero result must
    // neither be flushed nor raise underflow.
    if (Real96IsZero(x))
        return false;
    const uint32_t e = ExpField(x);
    if (e < min_normal)
        return true;
    // A value sitting exactly on the smallest normal after being rounded up came from just below
    // it. In single, 2^-126 with REAL96_ROUNDED_UP is tiny, while the same bits with REAL96_EXACT
    // are not.
    return e == min_normal && x->mantHi == 0x80000000u && x->mantLo == 0 &&
           state == REAL96_ROUNDED_UP;
}

// Which infinities the rounding mode turns into the largest finite value.
bool OverflowToLargest(RoundingCode code, bool negative)
{
    // In round-up mode a negative overflow becomes the largest negative finite value while a
    // positive one stays infinite; round-down is the mirror image, and round to nearest keeps both
    // infinities.
    return code == REAL96_ROUND_TOWARD_ZERO || (code == REAL96_ROUND_UP && negative) ||
           (code == REAL96_ROUND_DOWN && !negative);
}

// Whether a computed result needs the rounding flags: finite and not zero
// (an infinity or NaN result, or an exact zero, raises nothing here).
inline bool Rounds(const Real96 *value, bool apply_dn_fz)
{
    // Copy, absolute value and negate leave apply_dn_fz false, which is how they raise no rounding
    // flags.
    return apply_dn_fz && !Real96IsZero(value) && !Real96IsNaN(value) &&
           !Real96IsInfinite(value);
}

// Turns a Real96 into single bits in a fixed order: flush to zero, round, raise flags, replace an
// overflowed infinity, then substitute the default NaN. ArmVfpWriteSingle and
// ArmVfpRoundToPrecision both come through here, so the flags are raised whether or not the result
// reaches a register.
uint32_t RoundSingle(const Real96 *value, int32_t state, bool exact_infinity, bool apply_dn_fz)
{
    const RoundingCode code = ArmVfpRoundingCode();
    const uint32_t fpscr = Fpscr();
    const uint32_t sign = Real96IsNegative(value) ? 0x80000000u : 0;
    // Judged on the unrounded value, since rounding to single could lift it to the smallest normal
    // and hide that it was tiny.
    const bool tiny = TinyBeforeRounding(value, state, kSingleMinNormal);
    if (apply_dn_fz && (fpscr & ARM_FPSCR_FZ) && tiny) {
        // A flushed result underflows and is not inexact.
        ArmVfpRaise(ARM_FPSCR_UFC);
        return sign;
    }
    uint32_t s;
    // The value was already rounded once to Real96 width. The state tells the conversion on which
    // side of the exact result it lies, so an apparent tie is resolved correctly instead of being
    // rounded twice.
    Real96ToSingleWithState(value, &s, code, state);
    if (Rounds(value, apply_dn_fz)) {
        Real96 back;
        SingleToReal96(&s, &back);
        // The result is inexact if either step lost something: the operation itself (state) or the
        // narrowing, found by widening the single again and comparing. Overflow is read from the
        // infinity pattern, so this has to come before the replacement by the largest finite value
        // below.
        ArmVfpRaiseRounding(state != REAL96_EXACT || Real96Compare(&back, value) != 0,
                            (s & 0x7FFFFFFFu) == 0x7F800000u, tiny);
    }
    // An infinity that stems from an infinite operand or a division by zero is a true result and
    // stays, whatever the rounding mode.
    if (!exact_infinity && (s & 0x7FFFFFFFu) == 0x7F800000u && OverflowToLargest(code, sign != 0))
        s = sign | 0x7F7FFFFFu;
    // Magnitudes above 0x7F800000 are NaNs. With DN set, their sign and payload are both dropped.
    if (apply_dn_fz && (fpscr & ARM_FPSCR_DN) && (s & 0x7FFFFFFFu) > 0x7F800000u)
        s = 0x7FC00000u;
    return s;
}

// The same steps in the same order as RoundSingle, with the double's bit patterns; a change to one
// normally belongs in the other too.
uint64_t RoundDouble(const Real96 *value, int32_t state, bool exact_infinity, bool apply_dn_fz)
{
    const RoundingCode code = ArmVfpRoundingCode();
    const uint32_t fpscr = Fpscr();
    const uint64_t sign = Real96IsNegative(value) ? 0x8000000000000000ull : 0;
    const uint64_t magnitude_mask = 0x7FFFFFFFFFFFFFFFull;
    const uint64_t infinity = 0x7FF0000000000000ull;
    const bool tiny = TinyBeforeRounding(value, state, kDoubleMinNormal);
    // Returning here keeps the sign of the flushed value and skips the rounding flags, so UFC is
    // set without IXC.
    if (apply_dn_fz && (fpscr & ARM_FPSCR_FZ) && tiny) {
        ArmVfpRaise(ARM_FPSCR_UFC);
        return sign;
    }
    uint64_t s;
    Real96ToDoubleWithState(value, &s, code, state);
    if (Rounds(value, apply_dn_fz)) {
        Real96 back;
        DoubleToReal96(&s, &back);
        ArmVfpRaiseRounding(state != REAL96_EXACT || Real96Compare(&back, value) != 0,
                            (s & magnitude_mask) == infinity, tiny);
    }
    // 0x7FEFFFFFFFFFFFFF is the pattern just below infinity, the largest finite double.
    if (!exact_infinity && (s & magnitude_mask) == infinity && OverflowToLargest(code, sign != 0))
        s = sign | 0x7FEFFFFFFFFFFFFFull;
    if (apply_dn_fz && (fpscr & ARM_FPSCR_DN) && (s & magnitude_mask) > infinity)
        s = 0x7FF8000000000000ull;
    return s;
}

// An invalid operation (no NaN operand, a NaN result) gives the default NaN.
void InvalidToDefault(Real96 *result, const Real96 *a, const Real96 *b)
{
    // Runs before ArmVfpPropagateNaN, which would otherwise replace the result with an operand's
    // NaN. Here a NaN result without a NaN operand means cases such as infinity minus infinity,
    // zero times infinity or zero over zero. b may be null.
    if (Real96IsNaN(result) && !Real96IsNaN(a) && !(b && Real96IsNaN(b))) {
        ArmVfpDefaultNaN(result);
        ArmVfpRaise(ARM_FPSCR_IOC);
    }
}

inline void NegateInPlace(Real96 *x)
{
    // Flips the sign bit whatever the value, so zeros, infinities and NaNs change sign as well.
    x->signExp ^= REAL96_SIGN;
}

inline uint32_t SignField(bool negative)
{
    return negative ? (uint32_t)REAL96_SIGN : 0u;
}

// --- Operations ------------------------------------------------------------------------

void OpCopy(Real96 *d, const Real96 *n, const Real96 *, uint32_t, ArmVfpOutcome *o)
{
    *d = *n;
    // Keeps an infinite operand infinite in the modes that replace overflows. apply_dn_fz stays
    // false, so a copy neither flushes denormals nor substitutes the default NaN.
    o->exact_infinity = true;
}

void OpAbsolute(Real96 *d, const Real96 *n, const Real96 *, uint32_t, ArmVfpOutcome *o)
{
    *d = *n;
    // The mask keeps the exponent and clears the sign, for NaNs too.
    d->signExp &= REAL96_EXP_MASK;
    o->exact_infinity = true;
}

void OpNegate(Real96 *d, const Real96 *n, const Real96 *, uint32_t, ArmVfpOutcome *o)
{
    *d = *n;
    NegateInPlace(d);
    o->exact_infinity = true;
}

void AddOrSubtract(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                   ArmVfpOutcome *o, bool subtracting)
{
    Real96 a = *n, b = *m;
    // Flushing works on local copies and precedes everything else, so the later zero, NaN and
    // infinity tests see the operands as the instruction counts them. Each flushed operand raises
    // IDC.
    ArmVfpFlushInput(&a, precision);
    ArmVfpFlushInput(&b, precision);
    if (subtracting)
        Real96SubWithStatus(&a, &b, d, &o->state);
    else
        Real96AddWithStatus(&a, &b, d, &o->state);
    InvalidToDefault(d, &a, &b);
    ArmVfpPropagateNaN(&a, &b, d);
    // Comes last because it needs the final result: it acts on exact zeros alone, which a
    // propagated NaN is not.
    ArmVfpFixZeroSign(&a, &b, d, o->state, subtracting);
    // With finite operands an infinite sum can come only from overflow, which the directed modes
    // may turn into the largest finite value.
    o->exact_infinity = Real96IsInfinite(&a) || Real96IsInfinite(&b);
    o->apply_dn_fz = true;
}

void OpAdd(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    AddOrSubtract(d, n, m, precision, o, false);
}

void OpSubtract(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                ArmVfpOutcome *o)
{
    AddOrSubtract(d, n, m, precision, o, true);
}

// The product with NaN handling; *exact is whether an infinite product is
// exact (an infinite operand).
void Product(const Real96 *n, const Real96 *m, uint32_t precision, Real96 *p, int32_t *state,
             bool *exact)
{
    Real96 a = *n, b = *m;
    // With FZ set, a denormal operand becomes zero before the multiplication, so infinity times a
    // denormal is then an invalid operation.
    ArmVfpFlushInput(&a, precision);
    ArmVfpFlushInput(&b, precision);
    Real96MulWithStatus(&a, &b, p, state);
    InvalidToDefault(p, &a, &b);
    ArmVfpPropagateNaN(&a, &b, p);
    *exact = Real96IsInfinite(&a) || Real96IsInfinite(&b);
}

void OpMultiply(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                ArmVfpOutcome *o)
{
    // The destination's old value in d is simply overwritten.
    Product(n, m, precision, d, &o->state, &o->exact_infinity);
    o->apply_dn_fz = true;
}

// The rounded product negated, NaNs included, as the architecture's FNMUL
// does: in the directed modes that differs from rounding the negation.
void OpNegatedMultiply(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                       ArmVfpOutcome *o)
{
    OpMultiply(d, n, m, precision, o);
    // The driver flips the register's sign after rounding. In round-up mode a product slightly
    // above 1 is stored as 1 plus one unit in the last place and then negated; rounding the
    // negated product would have given -1.
    o->negate_after = true;
}

void OpDivide(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    Real96 a = *n, b = *m;
    ArmVfpFlushInput(&a, precision);
    ArmVfpFlushInput(&b, precision);
    Real96DivWithStatus(&a, &b, d, &o->state);
    // Only a finite nonzero dividend over zero is a division by zero. Zero over zero is left to
    // InvalidToDefault, and infinity over zero is an exact infinity without a flag. A divisor
    // flushed to zero counts as zero here.
    if (Real96IsZero(&b) && !Real96IsZero(&a) && !Real96IsNaN(&a) && !Real96IsInfinite(&a))
        ArmVfpRaise(ARM_FPSCR_DZC);
    InvalidToDefault(d, &a, &b);
    ArmVfpPropagateNaN(&a, &b, d);
    // A quotient with a zero divisor is an exact infinity, so the directed rounding modes leave it
    // infinite even though the dividend is finite.
    o->exact_infinity = Real96IsInfinite(&a) || Real96IsZero(&b);
    o->apply_dn_fz = true;
}

void OpSquareRoot(Real96 *d, const Real96 *n, const Real96 *, uint32_t precision,
                  ArmVfpOutcome *o)
{
    Real96 a = *n;
    ArmVfpFlushInput(&a, precision);
    o->apply_dn_fz = true;
    o->exact_infinity = Real96IsInfinite(&a);
    // NaNs are settled here because ArmVfpDoubleSqrt returns them unchanged, while a signalling
    // one has to come out quiet and raise IOC.
    if (Real96IsNaN(&a)) {
        if (IsSignallingNaN(&a))
            ArmVfpRaise(ARM_FPSCR_IOC);
        *d = a;
        d->mantHi |= kQuietBit;
        return;
    }
    // The default NaN itself comes from ArmVfpDoubleSqrt; this adds the flag. Negative zero is
    // excluded, as its root is -0 and valid.
    if (Real96IsNegative(&a) && !Real96IsZero(&a))
        ArmVfpRaise(ARM_FPSCR_IOC);
    uint64_t x;
    // Exact, because the operand was read from a single or double register and either fits a
    // double.
    Real96ToDoubleWithState(&a, &x, REAL96_ROUND_NEAREST, 0);
    // For a single the 53-bit root is rounded again on writing; the state carries the lost
    // direction along, so that second rounding gives the correct single.
    const uint64_t r = ArmVfpDoubleSqrt(x, &o->state);
    DoubleToReal96(&r, d);
}

enum class MacKind { Fmac, Fnmac, Fmsc, Fnmsc };

// Fd + Fn.Fm (FMAC), Fd - Fn.Fm (FNMAC), -Fd + Fn.Fm (FMSC), -Fd - Fn.Fm
// (FNMSC), the product rounded to the destination precision first and
// negated after its rounding, as the architecture does.
void MultiplyAccumulate(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                        ArmVfpOutcome *o, MacKind kind)
{
    Real96 p;
    int32_t p_state;
    bool p_exact;
    Product(n, m, precision, &p, &p_state, &p_exact);
    // This first rounding applies DN and FZ and raises the product's own flags, separately from
    // those of the sum. A product that overflows to infinity enters the addition as an infinite
    // operand.
    ArmVfpRoundToPrecision(&p, precision, p_state, p_exact);
    if (kind == MacKind::Fnmac || kind == MacKind::Fnmsc)
        NegateInPlace(&p);

    // d is both the old Fd and the output, so the addend is saved before the sum overwrites it.
    Real96 a = *d;
    ArmVfpFlushInput(&a, precision);
    if (kind == MacKind::Fmac || kind == MacKind::Fnmac) {
        Real96AddWithStatus(&a, &p, d, &o->state);
        // Acts on infinity minus infinity. An invalid product already arrives as a NaN in p with
        // IOC raised, and passes through the propagation below as an ordinary quiet NaN.
        InvalidToDefault(d, &a, &p);
        ArmVfpPropagateNaN(&a, &p, d);
        ArmVfpFixZeroSign(&a, &p, d, o->state, false);
    } else if (ArmFeatArmV7) {
        // The whole of Fd is negated, so a NaN taken from it comes out with its sign inverted,
        // unlike on the older cores below.
        NegateInPlace(&a);
        Real96AddWithStatus(&a, &p, d, &o->state);
        InvalidToDefault(d, &a, &p);
        ArmVfpFixZeroSign(&a, &p, d, o->state, false);
        ArmVfpPropagateNaN(&a, &p, d);
    } else {
        // Older cores: P - Fd, a NaN taken from Fd keeping its sign.
        Real96SubWithStatus(&p, &a, d, &o->state);
        InvalidToDefault(d, &a, &p);
        // The operands are passed in the order of the subtraction, P then Fd, while the NaN
        // priority below still puts Fd first.
        ArmVfpFixZeroSign(&p, &a, d, o->state, true);
        ArmVfpPropagateNaN(&a, &p, d);
    }
    // p is infinite here for an infinite operand or an overflowed product. The product's rounding
    // has already applied the overflow rule, so the sum must not apply it again.
    o->exact_infinity = Real96IsInfinite(&a) || Real96IsInfinite(&p);
    o->apply_dn_fz = true;
}

// HostOpOf recognises the operations by function address, so each kind needs a wrapper of its own
// rather than one shared function.
void OpFmac(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    MultiplyAccumulate(d, n, m, precision, o, MacKind::Fmac);
}

void OpFnmac(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    MultiplyAccumulate(d, n, m, precision, o, MacKind::Fnmac);
}

void OpFmsc(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    MultiplyAccumulate(d, n, m, precision, o, MacKind::Fmsc);
}

void OpFnmsc(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision, ArmVfpOutcome *o)
{
    MultiplyAccumulate(d, n, m, precision, o, MacKind::Fnmsc);
}

// The fused multiply-accumulates: addend + n.m rounded once, where the
// addend is Fd or -Fd and n is Fn or -Fn, negated before anything else
// looks at them (a NaN's sign included): VFMA Fd + Fn.Fm, VFMS Fd - Fn.Fm,
// VFNMA -Fd - Fn.Fm, VFNMS -Fd + Fn.Fm.
enum class FusedKind { Vfma, Vfms, Vfnma, Vfnms };

// The unrounded result into *d (the addend on entry), as the
// architecture's fused multiply-add orders the special cases: a signalling
// NaN (the addend's first, then n's, then m's) before a quiet one in the
// same order; infinity times zero invalid even beside a quiet NaN addend;
// a sum of zeros of one sign that sign, and any other exact zero +0 (-0
// when rounding toward minus infinity).
void FusedMultiplyAdd(Real96 *d, const Real96 *n, const Real96 *m, uint32_t precision,
                      FusedKind kind, ArmVfpOutcome *o)
{
    Real96 a = *d, x = *n, y = *m;
    // FMA signs are applied to the addend and to the first factor, not to the rounded result, so
    // one rounding of the signed sum is correct in the directed modes as well.
    if (kind == FusedKind::Vfnma || kind == FusedKind::Vfnms)
        NegateInPlace(&a);
    if (kind == FusedKind::Vfms || kind == FusedKind::Vfnma)
        NegateInPlace(&x);
    ArmVfpFlushInput(&x, precision);
    ArmVfpFlushInput(&y, precision);
    ArmVfpFlushInput(&a, precision);
    o->apply_dn_fz = true;
    // Holds for the special-case returns below, whose infinities come from infinite operands. It
    // is cleared again once all operands are known to be finite.
    o->exact_infinity = true;

    const bool inf_times_zero = (Real96IsInfinite(&x) && Real96IsZero(&y)) ||
                                (Real96IsZero(&x) && Real96IsInfinite(&y));
    const Real96 *const in_order[3] = {&a, &x, &y};
    const Real96 *nan = nullptr;
    // Two passes over the same order: a signalling NaN in any position beats a quiet one, and
    // within a pass the first match is kept. With a quiet addend and a signalling m, m is chosen.
    for (const Real96 *v : in_order)
        if (!nan && IsSignallingNaN(v))
            nan = v;
    for (const Real96 *v : in_order)
        if (!nan && IsQuietNaN(v))
            nan = v;
    if (nan) {
        if (IsSignallingNaN(nan))
            ArmVfpRaise(ARM_FPSCR_IOC);
        *d = *nan;
        d->mantHi |= kQuietBit;
        // If the factors are infinity and zero, neither is a NaN, so the NaN chosen above was the
        // addend. The invalid product overrides it with the default NaN.
        if (IsQuietNaN(&a) && inf_times_zero) {
            ArmVfpDefaultNaN(d);
            ArmVfpRaise(ARM_FPSCR_IOC);
        }
        return;
    }

    const bool negative_product = Real96IsNegative(&x) != Real96IsNegative(&y);
    const bool infinite_product = Real96IsInfinite(&x) || Real96IsInfinite(&y);
    // Besides infinity times zero, this catches an infinite addend meeting an infinite product of
    // opposite sign.
    if (inf_times_zero ||
        (Real96IsInfinite(&a) && infinite_product && Real96IsNegative(&a) != negative_product)) {
        ArmVfpDefaultNaN(d);
        ArmVfpRaise(ARM_FPSCR_IOC);
        return;
    }
    // Infinities of opposite sign are already gone, so the addend's sign or the product's alone
    // decides. The integer bit is set and the fraction is zero, which makes the value an infinity
    // and not a NaN.
    if (Real96IsInfinite(&a) || infinite_product) {
        const bool negative = Real96IsInfinite(&a) ? Real96IsNegative(&a) : negative_product;
        *d = Real96{0, 0x80000000u, (uint16_t)(REAL96_EXP_MASK | SignField(negative)), 0};
        return;
    }
    const bool zero_product = Real96IsZero(&x) || Real96IsZero(&y);
    // Adding -0 to a product of -0 gives -0 in every rounding mode. Zeros of opposite signs fall
    // through to the rule for exact zeros below.
    if (zero_product && Real96IsZero(&a) && Real96IsNegative(&a) == negative_product) {
        *d = a;
        return;
    }
    // From here all operands are finite, so an infinite rounded result is an overflow.
    o->exact_infinity = false;
    Real96FusedMulAddWithStatus(&x, &y, &a, d, &o->state);
    // Reached by cancellation or by zeros of opposite signs, where the sign depends on the
    // rounding mode alone.
    if (Real96IsZero(d)) {
        const bool down = ArmVfpRoundingCode() == REAL96_ROUND_DOWN;
        *d = Real96{0, 0, (uint16_t)SignField(down), 0};
        o->state = REAL96_EXACT;
    }
}

// Whether the processor's VFP has the fused multiply-accumulates in that
// precision.
bool HasFused(uint32_t precision)
{
    // Any precision code other than single or double also comes out false, so RunFused refuses it
    // before reading a register.
    if (ArmFpuType < ARM_FPU_VFP)
        return false;
    if (precision == ARM_VFP_SINGLE)
        return ArmFeatVfpFused != ARM_VFP_FUSED_NONE;
    return precision == ARM_VFP_DOUBLE && ArmFeatVfpFused == ARM_VFP_FUSED_DOUBLE;
}

// FPSCR LEN or STRIDE not zero.
bool SelectsShortVectors(void)
{
    // A nonzero STRIDE counts even when LEN is zero, unlike in ArmVfpDataProcessing, which looks
    // at STRIDE only for a nonzero LEN.
    return (Fpscr() & ((7u << ARM_FPSCR_LEN_SHIFT) | (3u << ARM_FPSCR_STRIDE_SHIFT))) != 0;
}

// Indexed by the value of FusedKind, so the order must follow that enum.
const ArmVfpHostOp kFusedHostOps[4] = {ArmVfpHostOp::Vfma, ArmVfpHostOp::Vfms,
                                       ArmVfpHostOp::Vfnma, ArmVfpHostOp::Vfnms};

// A fused multiply-accumulate: scalar only, short vectors selected by
// FPSCR making it undefined (the architecture leaves them unpredictable
// from VFPv4 and makes them undefined from ARMv8), as on processors whose
// VFP lacks it.
void RunFused(ArmDecodedInstruction *inst, FusedKind kind)
{
    // Comes before the enable check: an instruction the unit lacks is undefined whether or not the
    // VFP is enabled.
    if (!HasFused(inst->precision)) {
        ArmUndefinedInstruction();
        return;
    }
    if (!ArmVfpCheckEnabled(false))
        return;
    if (SelectsShortVectors()) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t precision = inst->precision;
    const uint32_t d = (uint32_t)inst->op1;
    const uint32_t n = (uint32_t)inst->op2;
    const uint32_t m = (uint32_t)inst->op3;
    // A false answer has changed nothing, so the exact path below can start afresh from the
    // registers.
    if (ArmVfpHostDataProcessing(kFusedHostOps[(int)kind], precision, d, n, m))
        return;
    Real96 dv, nv, mv;
    if (!ArmVfpReadOperand(&dv, d, precision) || !ArmVfpReadOperand(&nv, n, precision) ||
        !ArmVfpReadOperand(&mv, m, precision))
        return;
    ArmVfpOutcome outcome = {REAL96_EXACT, false, false, false};
    // dv goes in as the addend and comes out as the unrounded result. negate_after is not
    // consulted, because the signs were applied to the operands.
    FusedMultiplyAdd(&dv, &nv, &mv, precision, kind, &outcome);
    ArmVfpWriteResult(&dv, d, precision, outcome.state, outcome.exact_infinity,
                      outcome.apply_dn_fz);
}

// The host arithmetic's name for an operation.
ArmVfpHostOp HostOpOf(ArmVfpOperation operation)
{
    if (operation == OpAdd)
        return ArmVfpHostOp::Add;
    if (operation == OpSubtract)
        return ArmVfpHostOp::Subtract;
    if (operation == OpMultiply)
        return ArmVfpHostOp::Multiply;
    if (operation == OpNegatedMultiply)
        return ArmVfpHostOp::NegatedMultiply;
    if (operation == OpDivide)
        return ArmVfpHostOp::Divide;
    if (operation == OpSquareRoot)
        return ArmVfpHostOp::SquareRoot;
    if (operation == OpFmac)
        return ArmVfpHostOp::Fmac;
    if (operation == OpFnmac)
        return ArmVfpHostOp::Fnmac;
    if (operation == OpFmsc)
        return ArmVfpHostOp::Fmsc;
    if (operation == OpFnmsc)
        return ArmVfpHostOp::Fnmsc;
    // Copy, absolute value and negate have no host counterpart and end here.
    return ArmVfpHostOp::None;
}

void Run(ArmDecodedInstruction *inst, ArmVfpOperation operation, bool unary)
{
    // The refusal is tested first, and the short circuit keeps a refused instruction from also
    // making the enable check and taking a second exception.
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmVfpDataProcessing(inst, operation, unary);
}

// Flips the stored sign bit without reading the value as a number, so a NaN is negated too. For a
// double, the sign lies in the high word and the low word is untouched.
void NegateRegister(uint32_t n, uint32_t precision)
{
    if (precision == ARM_VFP_SINGLE)
        ArmVfpSetSingleBits(ArmVfpSingleBits(n) ^ 0x80000000u, n);
    else
        ArmVfpSetDoubleWord(ArmVfpDoubleWord(n, true) ^ 0x80000000u, n, true);
}

// The square root of a 128-bit value, rounded down, by restoring trial
// subtraction.
__extension__ typedef unsigned __int128 U128;

// Each of the 64 rounds brings down two bits of v and settles one bit of the root. For v = 10 the
// last two rounds give root 1 with remainder 1, then remainder 6 against trial 5: root 3,
// remainder 1, and 3 x 3 + 1 = 10.
uint64_t IntegerSqrt(U128 v, U128 *remainder)
{
    U128 root = 0;
    U128 rem = 0;
    for (int i = 63; i >= 0; i--) {
        rem = (rem << 2) | ((v >> (2 * i)) & 3);
        // Appending a 1 to root r raises its square from (2r)^2 to (2r + 1)^2, a difference of 4r
        // + 1, which is this trial value.
        const U128 trial = (root << 2) | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    *remainder = rem;
    return (uint64_t)root;
}

} // namespace

// --- Rounding, NaNs and zeros -------------------------------------------------------------

RoundingCode ArmVfpRoundingCode(void)
{
    // Indexed by the two RMode bits as encoded in FPSCR: 0 nearest, 1 up, 2 down, 3 toward zero.
    static const RoundingCode kCodes[4] = {
        REAL96_ROUND_NEAREST, REAL96_ROUND_UP, REAL96_ROUND_DOWN, REAL96_ROUND_TOWARD_ZERO,
    };
    return kCodes[(Fpscr() >> ARM_FPSCR_RMODE_SHIFT) & 3];
}

void ArmVfpRaise(uint32_t flags)
{
    const uint32_t fpscr = Fpscr();
    // Flags accumulate: bits are set and none cleared, and the register is written only when a new
    // one appears.
    if ((fpscr | flags) != fpscr)
        ArmWriteRegSlot(ARM_REG_FPSCR, fpscr | flags);
}

void ArmVfpRaiseRounding(bool inexact, bool overflow, bool tiny)
{
    // A tiny result that is exact raises nothing: 2^-130 is representable as a denormal single.
    // With FZ set, RoundSingle and RoundDouble have already flushed such a value before calling
    // here.
    if (overflow)
        ArmVfpRaise(ARM_FPSCR_OFC | ARM_FPSCR_IXC);
    else if (inexact)
        ArmVfpRaise(tiny ? ARM_FPSCR_UFC | ARM_FPSCR_IXC : ARM_FPSCR_IXC);
}

void ArmVfpRaiseInteger(double v, double r, double low, double high)
{
    // The NaN test comes first because comparisons with a NaN are false. IOC excludes IXC: with
    // high at 2147483647, r = 2147483648 is invalid only, while v = 2.5 rounded to r = 2 is
    // inexact.
    if (std::isnan(v) || r < low || r > high)
        ArmVfpRaise(ARM_FPSCR_IOC);
    else if (r != v)
        ArmVfpRaise(ARM_FPSCR_IXC);
}

void ArmVfpDefaultNaN(Real96 *out)
{
    *out = Real96{0, 0xC0000000u, (uint16_t)REAL96_EXP_MASK, 0};
}

void ArmVfpFlushInput(Real96 *x, uint32_t precision)
{
    // Zeros are left alone, since their low exponent field would otherwise raise IDC below.
    if (!(Fpscr() & ARM_FPSCR_FZ) || Real96IsZero(x))
        return;
    const uint32_t min_normal = precision == ARM_VFP_DOUBLE ? kDoubleMinNormal : kSingleMinNormal;
    // Reading widens a denormal into the larger exponent range, so it shows as an exponent below
    // the format's smallest normal: a single of 2^-127 has field 16256, one under the limit.
    if (ExpField(x) < min_normal && !Real96IsNaN(x) && !Real96IsInfinite(x)) {
        *x = Real96{0, 0, (uint16_t)(x->signExp & REAL96_SIGN), 0};
        ArmVfpRaise(ARM_FPSCR_IDC);
    }
}

void ArmVfpWriteSingle(const Real96 *value, uint32_t n, int32_t state, bool exact_infinity,
                       bool apply_dn_fz)
{
    ArmVfpSetSingleBits(RoundSingle(value, state, exact_infinity, apply_dn_fz), n);
}

void ArmVfpWriteDouble(const Real96 *value, uint32_t n, int32_t state, bool exact_infinity,
                       bool apply_dn_fz)
{
    ArmVfpSetDoubleBits(RoundDouble(value, state, exact_infinity, apply_dn_fz), n);
}

void ArmVfpWriteResult(const Real96 *value, uint32_t n, uint32_t precision, int32_t state,
                       bool exact_infinity, bool apply_dn_fz)
{
    if (precision == ARM_VFP_SINGLE)
        ArmVfpWriteSingle(value, n, state, exact_infinity, apply_dn_fz);
    else if (precision == ARM_VFP_DOUBLE)
        ArmVfpWriteDouble(value, n, state, exact_infinity, apply_dn_fz);
    else
        ArmUndefinedInstruction();
}

// Rounds to the register format's bits and widens them again, so value then holds exactly what a
// register would. Any precision other than double is treated as single.
void ArmVfpRoundToPrecision(Real96 *value, uint32_t precision, int32_t state,
                            bool exact_infinity)
{
    if (precision == ARM_VFP_DOUBLE) {
        const uint64_t bits = RoundDouble(value, state, exact_infinity, true);
        DoubleToReal96(&bits, value);
    } else {
        const uint32_t bits = RoundSingle(value, state, exact_infinity, true);
        SingleToReal96(&bits, value);
    }
}

void ArmVfpPropagateNaN(const Real96 *a, const Real96 *b, Real96 *result)
{
    if (IsSignallingNaN(a) || IsSignallingNaN(b))
        ArmVfpRaise(ARM_FPSCR_IOC);
    // A signalling b beats a quiet a, and only after both signalling tests does a's quiet NaN win
    // over b's. Without a NaN operand the result stays, including a default NaN set by
    // InvalidToDefault.
    if (IsSignallingNaN(a)) {
        *result = *a;
        result->mantHi |= kQuietBit;
    } else if (IsSignallingNaN(b)) {
        *result = *b;
        result->mantHi |= kQuietBit;
    } else if (IsQuietNaN(a)) {
        *result = *a;
    } else if (IsQuietNaN(b)) {
        *result = *b;
    }
}

void ArmVfpFixZeroSign(const Real96 *a, const Real96 *b, Real96 *result, int32_t state,
                       bool subtracting)
{
    // A zero with an inexact state is a rounded value, not a cancellation, and keeps the sign it
    // has.
    if (!Real96IsZero(result) || state != REAL96_EXACT ||
        ArmVfpRoundingCode() != REAL96_ROUND_DOWN)
        return;
    const bool signs_differ = Real96IsNegative(a) != Real96IsNegative(b);
    // True for an addition with different signs or a subtraction with equal ones: 1 - 1 becomes -0
    // when rounding down, while +0 + +0 stays +0.
    if (subtracting != signs_differ)
        result->signExp |= REAL96_SIGN;
}

// --- Square root ------------------------------------------------------------------------------

uint64_t ArmVfpDoubleSqrt(uint64_t x, int32_t *state)
{
    *state = REAL96_EXACT;
    const uint64_t magnitude = x & 0x7FFFFFFFFFFFFFFFull;
    if (magnitude == 0 || x == 0x7FF0000000000000ull || magnitude > 0x7FF0000000000000ull)
        return x;  // zeros, plus infinity, NaNs
    // Every remaining negative value ends here, minus infinity included. Raising IOC is left to
    // the caller.
    if (x >> 63)
        return 0x7FF8000000000000ull;

    // x = mant x 2^k with an integer mantissa of 53 bits.
    int32_t field = (int32_t)(x >> 52);
    uint64_t mant = x & 0xFFFFFFFFFFFFFull;
    // A denormal is shifted up until bit 52 is set, and its exponent may go to zero or below. The
    // final increment accounts for denormals sharing the exponent of field 1: a mantissa of 2^51
    // needs one shift and ends with field 0.
    if (field == 0) {
        while (!(mant & 0x10000000000000ull)) {
            mant <<= 1;
            field--;
        }
        field++;
    } else {
        mant |= 0x10000000000000ull;
    }
    // 1075 is the bias 1023 plus the 52 fraction bits, since mant counts as an integer. For x = 4,
    // field 1025 gives k = -50.
    int32_t k = field - 1075;
    // The exponent must be even to be halved exactly, so an odd one lends a factor of two to the
    // mantissa. For x = 2, k goes from -51 to -52.
    if (k & 1) {
        mant <<= 1;
        k--;
    }
    // 53 result bits and a rounding bit: root of mant x 2^54 has 54 bits.
    U128 remainder;
    const uint64_t root = IntegerSqrt((U128)mant << 54, &remainder);
    uint64_t result = root >> 1;
    const bool round = root & 1;
    const bool sticky = remainder != 0;
    // The scaling by 2^54, less the rounding bit, leaves result at 2^26 times the root of mant,
    // hence 1023 + 52 - 26 = 1049. For x = 4, root is 2^53, result 2^52 and the exponent -25 +
    // 1049 = 1024, which encodes 2.
    int32_t exponent = k / 2 + 1049;
    // Round to nearest, ties to even: a set rounding bit goes up if anything lies below it or if
    // the result is odd.
    if (round && (sticky || (result & 1))) {
        result++;
        *state = REAL96_ROUNDED_UP;
        // Rounding up may carry into a 54th bit; halving the mantissa and raising the exponent
        // restores the 53-bit form.
        if (result >> 53) {
            result >>= 1;
            exponent++;
        }
    } else if (round || sticky) {
        *state = REAL96_ROUNDED_DOWN;
    }
    // The mask removes the implicit leading bit. Taking a root halves the exponent, so even the
    // smallest denormal has a normal root and no denormal encoding is needed.
    return ((uint64_t)exponent << 52) | (result & 0xFFFFFFFFFFFFFull);
}

// --- The driver -------------------------------------------------------------------------------

void ArmVfpDataProcessing(ArmDecodedInstruction *inst, ArmVfpOperation operation, bool unary)
{
    if (ArmFpuType < ARM_FPU_VFP) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t precision = inst->precision;
    const uint32_t fpscr = Fpscr();
    // LEN holds the number of elements minus one, so zero means a scalar operation.
    uint32_t len = (fpscr >> ARM_FPSCR_LEN_SHIFT) & 7;
    const uint32_t stride_code = (fpscr >> ARM_FPSCR_STRIDE_SHIFT) & 3;
    // Vectors wrap within banks of four doubles or eight singles.
    const uint32_t bank = precision == ARM_VFP_DOUBLE ? 4 : 8;
    uint32_t step = 1;
    uint32_t d = (uint32_t)inst->op1;
    uint32_t n = (uint32_t)inst->op2;
    uint32_t m = (uint32_t)inst->op3;

    if (len != 0) {
        // Stride code 0 steps by one register and code 3 by two; the other two codes are
        // undefined.
        if (stride_code == 3) {
            step = 2;
        } else if (stride_code != 0) {
            ArmUndefinedInstruction();
            return;
        }
        // A vector longer than its bank would wrap onto its own elements. Five singles with step 2
        // need 10 registers of the 8 and are refused.
        if ((len + 1) * step > bank) {
            ArmUndefinedInstruction();
            return;
        }
        // Comes after the checks above, so an undefined LEN and STRIDE combination is refused even
        // for a scalar destination.
        if (d < bank)
            len = 0;
    }

    // The host path handles one element, so vectors go straight to the loop. If it declines,
    // nothing has changed and the loop runs once for the same operands.
    if (len == 0 &&
        ArmVfpHostDataProcessing(HostOpOf(operation), precision, d, n, unary ? 0 : m))
        return;

    // The next register of a vector, wrapping within its bank.
    auto advance = [&](uint32_t r) { return ((r + step) & (bank - 1)) + (r & ~(bank - 1)); };

    for (uint32_t k = 0;; k++) {
        ArmVfpOutcome outcome = {REAL96_EXACT, false, false, false};
        Real96 dv, nv, mv;
        // Fd is read for every operation, although only the multiply-accumulates use its old
        // value.
        if (!ArmVfpReadOperand(&dv, d, precision) || !ArmVfpReadOperand(&nv, n, precision))
            return;
        if (!unary && !ArmVfpReadOperand(&mv, m, precision))
            return;
        operation(&dv, &nv, unary ? nullptr : &mv, precision, &outcome);
        ArmVfpWriteResult(&dv, d, precision, outcome.state, outcome.exact_infinity,
                          outcome.apply_dn_fz);
        // The write may have raised the undefined-instruction exception; the sign flip and any
        // further elements are then skipped.
        if (ArmUndefinedRaised)
            return;
        // Works on the register just written, after rounding, which FNMUL depends on.
        if (outcome.negate_after)
            NegateRegister(d, precision);
        // Tested after the element is done, so a LEN of zero still computes one.
        if (k == len)
            return;
        // Wrapping example for singles with step 2: from S15, (17 & 7) + 8 gives S9.
        d = advance(d);
        if (!unary) {
            n = advance(n);
            // A second operand in the first bank is a scalar used for every element, while Fn
            // moves along regardless of its bank.
            if (m >= bank)
                m = advance(m);
        } else if (n >= bank) {
            // For a unary operation the only source plays the part of the second operand, so from
            // the first bank it is repeated into each destination element.
            n = advance(n);
        }
    }
}

// --- Comparisons -------------------------------------------------------------------------------

void ArmVfpCompare(ArmDecodedInstruction *inst, bool with_zero)
{
    Real96 dv, mv;
    if (with_zero)
        mv = Real96{0, 0, 0, 0};
    else if (!ArmVfpReadOperand(&mv, (uint32_t)inst->op2, inst->precision))
        return;
    if (!ArmVfpReadOperand(&dv, (uint32_t)inst->op1, inst->precision))
        return;
    // Flushing before the comparison makes a denormal equal to zero when FZ is set, and raises
    // IDC.
    ArmVfpFlushInput(&dv, inst->precision);
    ArmVfpFlushInput(&mv, inst->precision);
    // Any NaN is invalid for the E forms, a signalling one for all.
    const bool signal_any = inst->id == ARM_ID_FCMPES || inst->id == ARM_ID_FCMPED ||
                            inst->id == ARM_ID_FCMPEZS || inst->id == ARM_ID_FCMPEZD;
    if (IsSignallingNaN(&dv) || IsSignallingNaN(&mv) ||
        (signal_any && (Real96IsNaN(&dv) || Real96IsNaN(&mv))))
        ArmVfpRaise(ARM_FPSCR_IOC);
    uint32_t flags;
    // The values hold N, Z, C and V from high bit to low: less sets N, equal sets Z and C, greater
    // sets C, and unordered (2) sets C and V.
    switch (Real96Compare(&dv, &mv)) {
    case -1: flags = 0x8; break;
    case 0: flags = 0x6; break;
    case 1: flags = 0x2; break;
    case 2: flags = 0x3; break;
    default:
        ArmUndefinedInstruction();
        flags = 0x3;
        break;
    }
    // FPSCR is read again here so that IOC or IDC raised above is kept; a copy taken at the start
    // would erase them.
    ArmWriteRegSlot(ARM_REG_FPSCR, (Fpscr() & ~ARM_FPSCR_NZCV_MASK) | (flags << 28));
}

// --- Handlers -----------------------------------------------------------------------------------

void ArmExecFabsd(ArmDecodedInstruction *inst) { Run(inst, OpAbsolute, true); }
// The single and double handlers of an operation make the same call; the precision comes from the
// decoded record.
void ArmExecFabss(ArmDecodedInstruction *inst) { Run(inst, OpAbsolute, true); }
void ArmExecFaddd(ArmDecodedInstruction *inst) { Run(inst, OpAdd, false); }
void ArmExecFadds(ArmDecodedInstruction *inst) { Run(inst, OpAdd, false); }
void ArmExecFcpyd(ArmDecodedInstruction *inst) { Run(inst, OpCopy, true); }
void ArmExecFcpys(ArmDecodedInstruction *inst) { Run(inst, OpCopy, true); }
void ArmExecFdivd(ArmDecodedInstruction *inst) { Run(inst, OpDivide, false); }
void ArmExecFdivs(ArmDecodedInstruction *inst) { Run(inst, OpDivide, false); }
void ArmExecFmacd(ArmDecodedInstruction *inst) { Run(inst, OpFmac, false); }
void ArmExecFmacs(ArmDecodedInstruction *inst) { Run(inst, OpFmac, false); }
void ArmExecFmscd(ArmDecodedInstruction *inst) { Run(inst, OpFmsc, false); }
void ArmExecFmscs(ArmDecodedInstruction *inst) { Run(inst, OpFmsc, false); }
void ArmExecFmuld(ArmDecodedInstruction *inst) { Run(inst, OpMultiply, false); }
void ArmExecFmuls(ArmDecodedInstruction *inst) { Run(inst, OpMultiply, false); }
void ArmExecFnegd(ArmDecodedInstruction *inst) { Run(inst, OpNegate, true); }
void ArmExecFnegs(ArmDecodedInstruction *inst) { Run(inst, OpNegate, true); }
void ArmExecFnmacd(ArmDecodedInstruction *inst) { Run(inst, OpFnmac, false); }
void ArmExecFnmacs(ArmDecodedInstruction *inst) { Run(inst, OpFnmac, false); }
void ArmExecFnmscd(ArmDecodedInstruction *inst) { Run(inst, OpFnmsc, false); }
void ArmExecFnmscs(ArmDecodedInstruction *inst) { Run(inst, OpFnmsc, false); }
void ArmExecFnmuld(ArmDecodedInstruction *inst) { Run(inst, OpNegatedMultiply, false); }
void ArmExecFnmuls(ArmDecodedInstruction *inst) { Run(inst, OpNegatedMultiply, false); }
void ArmExecFsqrtd(ArmDecodedInstruction *inst) { Run(inst, OpSquareRoot, true); }
void ArmExecFsqrts(ArmDecodedInstruction *inst) { Run(inst, OpSquareRoot, true); }
void ArmExecFsubd(ArmDecodedInstruction *inst) { Run(inst, OpSubtract, false); }
void ArmExecFsubs(ArmDecodedInstruction *inst) { Run(inst, OpSubtract, false); }

// These go through RunFused rather than Run, since they have no vector form and a feature check of
// their own.
void ArmExecVfmas(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfma); }
void ArmExecVfmad(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfma); }
void ArmExecVfmss(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfms); }
void ArmExecVfmsd(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfms); }
void ArmExecVfnmas(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfnma); }
void ArmExecVfnmad(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfnma); }
void ArmExecVfnmss(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfnms); }
void ArmExecVfnmsd(ArmDecodedInstruction *inst) { RunFused(inst, FusedKind::Vfnms); }

// Asks the same questions as RunFused but reads FPEXC directly, because ArmVfpCheckEnabled would
// take the exception. The conditions have to stay in step with RunFused.
bool ArmVfpFusedRuns(const ArmDecodedInstruction *inst)
{
    return HasFused(inst->precision) && (ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) &&
           !SelectsShortVectors();
}

// Comparisons bypass the vector driver, so LEN and STRIDE have no effect on them.
void ArmExecFcmpd(ArmDecodedInstruction *inst)
{
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmVfpCompare(inst, false);
}
void ArmExecFcmps(ArmDecodedInstruction *inst) { ArmExecFcmpd(inst); }
// The E forms share this path; ArmVfpCompare tells them apart by inst->id when deciding whether a
// quiet NaN is invalid.
void ArmExecFcmped(ArmDecodedInstruction *inst) { ArmExecFcmpd(inst); }
void ArmExecFcmpes(ArmDecodedInstruction *inst) { ArmExecFcmpd(inst); }

// Compares Fd with +0 and reads no second register.
void ArmExecFcmpzd(ArmDecodedInstruction *inst)
{
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmVfpCompare(inst, true);
}
void ArmExecFcmpzs(ArmDecodedInstruction *inst) { ArmExecFcmpzd(inst); }
void ArmExecFcmpezd(ArmDecodedInstruction *inst) { ArmExecFcmpzd(inst); }
void ArmExecFcmpezs(ArmDecodedInstruction *inst) { ArmExecFcmpzd(inst); }
