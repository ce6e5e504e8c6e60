// The extended-real library: conversions, rounding and arithmetic.
#include "arm/real96.h"

#include <bit>

namespace {

// Implements software floating point on a value with a sign, a 15-bit exponent and a 64-bit
// mantissa whose integer bit is stored, plus a 128-bit-mantissa companion that carries fused
// multiply-add. The WithStatus arithmetic settles NaNs, infinities and zeros first and passes
// finite operands to the aligned or Finite routines, which round to nearest. Each rounding reports
// whether the magnitude ended above, below or at the true value. The plain arithmetic entry points
// keep that report in the result's roundState, and a later narrowing hands it to
// Real96RoundDecision, so that a second rounding can allow for the first. Conversions to integers
// do not read roundState.
__extension__ typedef unsigned __int128 U128;

const uint32_t kExpMax = REAL96_EXP_MASK;  // infinity and NaN
// The leading bit is stored, not implied: a normal value is mant / 2^63 * 2^(exponent - 16383), so
// 1.0 is exponent 16383 with just this bit set.
const uint64_t kIntegerBit = 0x8000000000000000ull;

inline uint64_t Mant(const Real96 *x)
{
    return ((uint64_t)x->mantHi << 32) | x->mantLo;
}

inline uint32_t Exp(const Real96 *x)
{
    return x->signExp & REAL96_EXP_MASK;
}

// The exponent operations compute with: 0 counts as 1.
inline int32_t EffExp(const Real96 *x)
{
    // A denormal has the same scale as exponent 1 and merely lacks the integer bit, so alignment
    // shifts computed from field 0 would be one place too long.
    const uint32_t e = Exp(x);
    return e == 0 ? 1 : (int32_t)e;
}

inline uint32_t Sign(const Real96 *x)
{
    return x->signExp >> 15;
}

inline Real96 Make(uint32_t sign, uint32_t exponent, uint64_t mant)
{
    Real96 r;
    r.mantLo = (uint32_t)mant;
    r.mantHi = (uint32_t)(mant >> 32);
    // The exponent is masked, not clamped: callers must have dealt with overflow and negative
    // exponents before packing, or the value wraps.
    r.signExp = (uint16_t)((sign << 15) | (exponent & REAL96_EXP_MASK));
    r.roundState = 0;
    return r;
}

inline Real96 Infinity(uint32_t sign)
{
    return Make(sign, kExpMax, kIntegerBit);
}

inline Real96 Zero(uint32_t sign)
{
    return Make(sign, 0, 0);
}

inline Real96 NaNOf(uint32_t reason)
{
    Real96 r;
    Real96MakeNaN(&r, reason);
    return r;
}

// Right shift of a 64-bit value by 0..any without undefined behaviour.
inline uint64_t Shr64(uint64_t v, uint32_t n)
{
    return n >= 64 ? 0 : v >> n;
}

inline uint64_t LowMask64(uint32_t n)
{
    // The case for 64 is needed because shifting by the full width is undefined in C++. For n = 0
    // the mask is empty.
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}

inline U128 Shr128(U128 v, uint32_t n)
{
    return n >= 128 ? 0 : v >> n;
}

inline U128 Shl128(U128 v, uint32_t n)
{
    return n >= 128 ? 0 : v << n;
}

inline uint32_t Clz128(U128 v)
{
    const uint64_t hi = (uint64_t)(v >> 64);
    // Zero counts as 128 leading zeros, since countl_zero of a zero 64-bit word is 64.
    if (hi)
        return (uint32_t)std::countl_zero(hi);
    return 64 + (uint32_t)std::countl_zero((uint64_t)v);
}

inline U128 WideMant(const WideReal *x)
{
    return ((U128)x->mantHi << 64) | x->mantLo;
}

inline uint32_t WExp(const WideReal *x)
{
    return x->signExp & REAL96_EXP_MASK;
}

inline int32_t WEffExp(const WideReal *x)
{
    const uint32_t e = WExp(x);
    return e == 0 ? 1 : (int32_t)e;
}

inline uint32_t WSign(const WideReal *x)
{
    return x->signExp >> 15;
}

inline WideReal WMake(uint32_t sign, uint32_t exponent, U128 mant)
{
    WideReal r;
    r.mantLo = (uint64_t)mant;
    r.mantHi = (uint64_t)(mant >> 64);
    r.signExp = (uint16_t)((sign << 15) | (exponent & REAL96_EXP_MASK));
    return r;
}

inline bool WIsNaN(const WideReal *x)
{
    // Shifting mantHi left by one drops the integer bit, so an infinity passes as one whether or
    // not that bit is set; any other mantissa bit makes a NaN.
    return WExp(x) == kExpMax && ((x->mantHi << 1) | x->mantLo) != 0;
}

inline bool WIsZero(const WideReal *x)
{
    return WExp(x) == 0 && x->mantHi == 0 && x->mantLo == 0;
}

// --- IEEE formats -------------------------------------------------------------

struct IeeeFormat {
    // The difference of the two biases, for example 16383 - 127 = 16256 for single.
    uint32_t offset;     // Real96 exponent field - IEEE exponent field
    uint32_t fracBits;
    uint32_t expBits;
    // At such exponents the value is under half the smallest denormal, so nearest rounding gives
    // zero without running the shift loop.
    int32_t tinyBelow;   // an IEEE exponent below this rounds to 0 or the smallest denormal
};

const IeeeFormat kHalf = {16368, 10, 5, -11};
const IeeeFormat kSingle = {16256, 23, 8, -24};
const IeeeFormat kDouble = {15360, 52, 11, -52};

uint64_t ToIeee(const Real96 *x, const IeeeFormat &f, RoundingCode code, int32_t *state)
{
    const uint32_t sign = Sign(x);
    const uint64_t signBit = (uint64_t)sign << (f.fracBits + f.expBits);
    const uint32_t expAllOnes = (1u << f.expBits) - 1;
    const uint64_t fracMask = (1ull << f.fracBits) - 1;
    const uint64_t m = Mant(x);
    const uint32_t e = Exp(x);

    // Zero is answered before the exponent test below, which would otherwise treat it as a tiny
    // nonzero value and report an inexact result.
    if (e == 0 && m == 0)
        return signBit;

    // The exponent the value would have in the target format; 1 or more is a normal number, 0 or
    // less needs the denormal path.
    int32_t eF = EffExp(x) - (int32_t)f.offset;
    if (eF < f.tinyBelow) {
        // Directed rounding away from zero must not lose a nonzero value, so it yields the
        // smallest denormal.
        if ((sign == 0 && code == REAL96_ROUND_UP) || (sign == 1 && code == REAL96_ROUND_DOWN)) {
            *state = REAL96_ROUNDED_UP;
            return signBit | 1;
        }
        *state = REAL96_ROUNDED_DOWN;
        return signBit;
    }

    // The fraction starts just below the integer bit at 63. For single, bits 62 to 40 are kept,
    // bit 39 is the guard and bits 38 to 0 are folded into sticky.
    uint64_t kept = (m >> (63 - f.fracBits)) & fracMask;
    uint32_t guard = (uint32_t)(m >> (62 - f.fracBits)) & 1;
    uint32_t sticky = (m & LowMask64(62 - f.fracBits)) != 0;

    // Must come before the overflow test, which would turn a NaN into an infinity.
    if (e == kExpMax) {
        // A NaN whose set bits all lie below the kept fraction would otherwise come out as an
        // infinity, so the fraction is filled with ones.
        if (kept == 0 && (guard || sticky))
            kept = fracMask;
        return signBit | ((uint64_t)expAllOnes << f.fracBits) | kept;
    }
    if (eF >= (int32_t)expAllOnes) {
        *state = REAL96_ROUNDED_UP;
        return signBit | ((uint64_t)expAllOnes << f.fracBits);
    }

    uint64_t result;
    if (eF > 0) {
        result = ((uint64_t)eF << f.fracBits) | kept;
    } else {
        // Denormal: the integer bit joins the fraction, which slides down
        // to exponent 1 collecting guard and sticky on the way.
        kept |= 1ull << f.fracBits;
        // Each step halves the kept bits and moves the old guard into sticky, so no lost bit is
        // forgotten. At exponent -1 the loop runs twice.
        while (eF < 1) {
            sticky |= guard;
            guard = (uint32_t)(kept & 1);
            kept >>= 1;
            eF++;
        }
        result = kept;
    }
    // *state is still the caller's record of an earlier rounding at this point; it is overwritten
    // below unless this step turns out exact, in which case the earlier record stands.
    const int32_t d = Real96RoundDecision(code, (uint32_t)*state, guard, sticky,
                                          (uint32_t)(result & 1), sign);
    if (d == 0) {
        if (guard || sticky)
            *state = REAL96_ROUNDED_DOWN;
    } else if (d > 0) {
        // A carry out of the fraction lands in the exponent field: the next
        // binade, infinity past the largest, the smallest normal from a denormal.
        result++;
        *state = REAL96_ROUNDED_UP;
    } else {
        // Steps the magnitude down when the kept bits look exact but an earlier rounding had
        // raised the value past the true one. Zero has no smaller magnitude to step to.
        if (result != 0)
            result--;
        *state = REAL96_ROUNDED_DOWN;
    }
    return signBit | result;
}

void FromIeee(uint64_t bits, const IeeeFormat &f, Real96 *out)
{
    const uint32_t sign = (uint32_t)(bits >> (f.fracBits + f.expBits)) & 1;
    const uint32_t expAllOnes = (1u << f.expBits) - 1;
    const uint32_t field = (uint32_t)(bits >> f.fracBits) & expAllOnes;
    const uint64_t frac = bits & ((1ull << f.fracBits) - 1);
    // Lines the fraction up directly below bit 63, leaving the place of the integer bit clear.
    const uint64_t below = frac << (63 - f.fracBits);

    if (field == 0 && frac == 0) {
        *out = Zero(sign);
    } else if (field == 0) {
        // A denormal is normalised, since the wider exponent range can hold it. The smallest
        // single has below = 2^40, so z = 23 and the exponent is 16256 + 1 - 23 = 16234, which is
        // 2^-149.
        const uint32_t z = (uint32_t)std::countl_zero(below);
        *out = Make(sign, f.offset + 1 - z, below << z);
    } else if (field == expAllOnes) {
        *out = Make(sign, kExpMax, kIntegerBit | below);
    } else {
        *out = Make(sign, field + f.offset, kIntegerBit | below);
    }
}

// --- Integers --------------------------------------------------------------------

inline int32_t Unbiased(const Real96 *x)
{
    // Uses the raw field, so zero and denormals give about -16383 and infinities and NaNs give
    // 16384. Integer conversions rely on this to send them to the zero and saturating branches
    // without separate tests.
    return (int32_t)Exp(x) - REAL96_EXP_BIAS;
}

inline bool ExactlyHalfMagnitude(const Real96 *x)
{
    // Tests just for a power-of-two mantissa; it means one half only when the caller already knows
    // the unbiased exponent is -1.
    return x->mantHi == 0x80000000u && x->mantLo == 0;
}

int64_t TruncMagnitude64(const Real96 *x, int32_t u)
{
    // The integer part lies in the top u + 1 bits. The caller keeps u within 0 to 62, so the shift
    // is defined and the result fits a signed value.
    return (int64_t)(Mant(x) >> (63 - u));
}

// --- Wide arithmetic helpers ----------------------------------------------------

// Round-to-nearest of a right shift by n with the tie rule of
// WideShiftToExponent; *state as there.
U128 ShiftRoundNearest(U128 m, uint32_t n, uint32_t hint, int32_t *state)
{
    if (n == 0) {
        *state = REAL96_EXACT;
        return m;
    }
    U128 kept = Shr128(m, n);
    // Past 128 places even the top bit falls below the guard position, and the whole value counts
    // as sticky. At exactly 128 the guard is the old top bit.
    const uint32_t guard = n > 128 ? 0 : (uint32_t)(Shr128(m, n - 1) & 1);
    const bool sticky = n > 128 ? m != 0 : n >= 2 && (m & (Shl128(1, n - 1) - 1)) != 0;
    bool up = false;
    if (guard) {
        // A tie goes to the neighbour whose low bit equals hint: with kept = 5, hint 0 gives 6 and
        // hint 1 leaves 5. Anything above a tie goes up regardless.
        if (sticky)
            up = true;
        else
            up = (uint32_t)(kept & 1) != hint;
    }
    if (up) {
        // Cannot wrap: after a shift of at least one place kept is below 2^127.
        kept++;
        *state = REAL96_ROUNDED_UP;
    } else {
        *state = (guard || sticky) ? REAL96_ROUNDED_DOWN : REAL96_EXACT;
    }
    return kept;
}

} // namespace

// --- Rounding decision --------------------------------------------------------

int32_t Real96RoundDecision(RoundingCode code, uint32_t inState, uint32_t guard,
                            uint32_t sticky, uint32_t lsb, uint32_t sign)
{
    // The return value is a step for the magnitude, +1, 0 or -1, to be applied to the kept bits.
    // inState tells how the incoming value already relates to the true one.
    const bool inexact = guard || sticky;
    // If nothing is lost now but the value had been rounded up before, the true value lies just
    // below it, and truncation must step down by one to land under it.
    const int32_t truncating = (!guard && !sticky && inState == REAL96_ROUNDED_UP) ? -1 : 0;
    switch (code) {
    case REAL96_ROUND_TOWARD_ZERO:
        return truncating;
    case REAL96_ROUND_UP:
        // Rounding up a negative value means shrinking its magnitude, hence truncation; for a
        // positive one, any loss now or an earlier rounding down calls for the next unit.
        if (sign)
            return truncating;
        return (inexact || inState == REAL96_ROUNDED_DOWN) ? 1 : 0;
    case REAL96_ROUND_DOWN:
        if (!sign)
            return truncating;
        return (inexact || inState == REAL96_ROUNDED_DOWN) ? 1 : 0;
    case REAL96_ROUND_NEAREST:
        // With guard set and sticky clear the value looks like a tie, but it was rounded up
        // before, so the true value is under the halfway point and stays down.
        if (inState == REAL96_ROUNDED_UP)
            return (guard && sticky) ? 1 : 0;
        // The mirror case: an apparent tie was rounded down before, so the true value is over the
        // halfway point and goes up.
        if (inState == REAL96_ROUNDED_DOWN)
            return guard ? 1 : 0;
        // A true tie goes up only from an odd low bit, which makes the result even.
        return (guard && (sticky || lsb)) ? 1 : 0;
    case REAL96_ROUND_NEAREST_AWAY:
        // A real tie goes up here whatever the low bit; the one exception is an apparent tie
        // produced by an earlier rounding up.
        if (inState == REAL96_ROUNDED_UP)
            return (guard && sticky) ? 1 : 0;
        return guard ? 1 : 0;
    case REAL96_ROUND_ODD:
        if (inState == REAL96_ROUNDED_UP || inState == REAL96_ROUNDED_DOWN)
            return 0;
        // Adding one to an even value sets its low bit, so an inexact result always ends odd and a
        // later rounding can still see that something was lost.
        return (inexact && !lsb) ? 1 : 0;
    default:
        return 0;
    }
}

// --- Exact conversions into Real96 ---------------------------------------------

void Uint32ToReal96(uint32_t value, Real96 *out)
{
    if (value == 0) {
        *out = Zero(0);
        return;
    }
    // The value is shifted until its top bit is the integer bit. For 1, z = 31 and the exponent is
    // 16414 - 31 = 16383, that is 2^0.
    const uint32_t z = (uint32_t)std::countl_zero(value);
    *out = Make(0, 16414 - z, (uint64_t)(value << z) << 32);
}

void Int32ToReal96(int32_t value, Real96 *out)
{
    // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 0x80000000 does not
    // fit an int32_t.
    const uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    Uint32ToReal96(magnitude, out);
    if (value < 0)
        out->signExp |= REAL96_SIGN;
}

void Uint64ToReal96(uint64_t value, Real96 *out)
{
    if (value == 0) {
        *out = Zero(0);
        return;
    }
    // Same scheme with 64 bits: every value fits the mantissa exactly, and 1 gives 16446 - 63 =
    // 16383.
    const uint32_t z = (uint32_t)std::countl_zero(value);
    *out = Make(0, 16446 - z, value << z);
}

void Int64ToReal96(int64_t value, Real96 *out)
{
    // Unsigned negation for the same reason as in the 32-bit version: INT64_MIN has no positive
    // counterpart.
    const uint64_t magnitude = value < 0 ? 0ull - (uint64_t)value : (uint64_t)value;
    Uint64ToReal96(magnitude, out);
    if (value < 0)
        out->signExp |= REAL96_SIGN;
}

void HalfToReal96(const uint16_t *half, Real96 *out)
{
    FromIeee(*half, kHalf, out);
}

void SingleToReal96(const uint32_t *single, Real96 *out)
{
    FromIeee(*single, kSingle, out);
}

void DoubleToReal96(const uint64_t *dbl, Real96 *out)
{
    FromIeee(*dbl, kDouble, out);
}

void Q31ToReal96(const uint32_t *word, Real96 *out)
{
    // The word is a signed fraction, value / 2^31. For 0x40000000 one leading zero gives exponent
    // 16382, which is 0.5.
    const uint32_t w = *word;
    if (w == 0) {
        *out = Zero(0);
        return;
    }
    if (w == 0x80000000u) {
        *out = Make(1, REAL96_EXP_BIAS, kIntegerBit);
        return;
    }
    const uint32_t sign = w >> 31;
    const uint32_t n = sign ? 0u - w : w;
    const uint32_t z = (uint32_t)std::countl_zero(n);
    *out = Make(sign, REAL96_EXP_BIAS - z, (uint64_t)(n << z) << 32);
}

void Q15ToReal96(const uint32_t *word, Real96 *out)
{
    // The 16-bit fraction sits in the upper half of the word, so clearing the lower half lets the
    // 32-bit conversion do the rest.
    const uint32_t top = *word & 0xFFFF0000u;
    Q31ToReal96(&top, out);
}

// --- Conversions to IEEE formats -------------------------------------------------

void Real96ToHalfRounded(const Real96 *x, uint16_t *out, RoundingCode code, int32_t *state)
{
    *out = (uint16_t)ToIeee(x, kHalf, code, state);
}

// *state is read as well as written: it must be set to the value's rounding history before the
// call, REAL96_EXACT if there is none.
void Real96ToSingleRounded(const Real96 *x, uint32_t *out, RoundingCode code, int32_t *state)
{
    *out = (uint32_t)ToIeee(x, kSingle, code, state);
}

void Real96ToDoubleRounded(const Real96 *x, uint64_t *out, RoundingCode code, int32_t *state)
{
    *out = ToIeee(x, kDouble, code, state);
}

void Real96ToHalfWithState(const Real96 *x, uint16_t *out, RoundingCode code, int32_t inState)
{
    // inState is a by-value parameter, so the updated state is dropped and the caller sees just
    // the converted bits.
    Real96ToHalfRounded(x, out, code, &inState);
}

void Real96ToSingleWithState(const Real96 *x, uint32_t *out, RoundingCode code, int32_t inState)
{
    Real96ToSingleRounded(x, out, code, &inState);
}

void Real96ToDoubleWithState(const Real96 *x, uint64_t *out, RoundingCode code, int32_t inState)
{
    Real96ToDoubleRounded(x, out, code, &inState);
}

namespace {

void ModeToCode(uint32_t mode, RoundingCode *code, int32_t *state)
{
    // Modes 0 to 2 do not choose a rounding rule: they all mean nearest and say how the value was
    // rounded before. Higher modes are used directly as the code, with no history.
    if (mode <= 2) {
        *code = REAL96_ROUND_NEAREST;
        *state = (int32_t)mode;
    } else {
        *code = mode;
        *state = REAL96_EXACT;
    }
}

} // namespace

void Real96ToHalfMode(const Real96 *x, uint16_t *out, uint32_t mode)
{
    RoundingCode code;
    int32_t state;
    ModeToCode(mode, &code, &state);
    Real96ToHalfRounded(x, out, code, &state);
}

void Real96ToSingleMode(const Real96 *x, uint32_t *out, uint32_t mode)
{
    RoundingCode code;
    int32_t state;
    ModeToCode(mode, &code, &state);
    Real96ToSingleRounded(x, out, code, &state);
}

void Real96ToDoubleMode(const Real96 *x, uint64_t *out, uint32_t mode)
{
    RoundingCode code;
    int32_t state;
    ModeToCode(mode, &code, &state);
    Real96ToDoubleRounded(x, out, code, &state);
}

void Real96ToHalf(Real96 *x, uint16_t *out)
{
    // Takes the history left by the last arithmetic operation and clears it afterwards, so it is
    // used for one conversion only. A second call on the same value rounds as if it were exact.
    int32_t state = x->roundState;
    Real96ToHalfRounded(x, out, REAL96_ROUND_NEAREST, &state);
    x->roundState = 0;
}

void Real96ToSingle(Real96 *x, uint32_t *out)
{
    int32_t state = x->roundState;
    Real96ToSingleRounded(x, out, REAL96_ROUND_NEAREST, &state);
    x->roundState = 0;
}

void Real96ToDouble(Real96 *x, uint64_t *out)
{
    int32_t state = x->roundState;
    Real96ToDoubleRounded(x, out, REAL96_ROUND_NEAREST, &state);
    x->roundState = 0;
}

double Real96ToHostDouble(const Real96 *x)
{
    // Real96ToDouble clears roundState, so working on a copy leaves the caller's value, history
    // included, untouched.
    Real96 copy = *x;
    uint64_t bits;
    Real96ToDouble(&copy, &bits);
    return std::bit_cast<double>(bits);
}

uint32_t DoubleToSingleRounded(const uint64_t *dbl, uint32_t *out, uint32_t mode,
                               bool keepDenormal, bool flushToZero)
{
    // The return value classifies the outcome: 32 for NaN, 16 for an infinite input, 8 for the
    // denormal path, 2 for overflow or a nonzero value sent to zero, and 0 otherwise.
    const uint64_t d = *dbl;
    const uint32_t sign = (uint32_t)(d >> 63);
    const uint32_t signBit = sign << 31;
    const uint32_t dexp = (uint32_t)(d >> 52) & 0x7FF;
    const uint64_t dfrac = d & 0xFFFFFFFFFFFFFull;
    // Rebiases from 1023 to 127; 1 to 254 is the normal range of a single.
    const int32_t sexp = (int32_t)dexp - 896;
    uint32_t frac = (uint32_t)(dfrac >> 29);
    // A double has 29 fraction bits more than a single: bit 28 is the first one lost, and the 28
    // below it make up sticky.
    uint32_t guard = (uint32_t)(dfrac >> 28) & 1;
    uint32_t sticky = (dfrac & 0xFFFFFFFull) != 0;

    // Whether the magnitude goes up by one unit of the kept fraction.
    auto round_up = [&](uint32_t lsb) {
        switch (mode) {
        // Modes 0 to 2 are nearest for a value that was exact, rounded up or rounded down before,
        // matching the cases in Real96RoundDecision. Modes 4 and 5 round toward plus and minus
        // infinity, and the default truncates.
        case 0: return guard && (sticky || lsb);
        case 1: return guard && sticky;
        case 2: return guard != 0;
        case 4: return !sign && (guard || sticky);
        case 5: return sign && (guard || sticky);
        default: return false;
        }
    };

    if (dexp == 0x7FF) {
        if (dfrac != 0) {
            // Keeps a NaN from becoming an infinity when its payload lies wholly in the 29 dropped
            // bits.
            if (frac == 0)
                frac = 0x7FFFFF;
            *out = signBit | 0x7F800000u | frac;
            return 32;
        }
        *out = signBit | 0x7F800000u;
        return 16;
    }
    if (dexp == 0 && dfrac == 0) {
        *out = signBit;
        return 0;
    }
    if (sexp >= 255) {
        *out = signBit | 0x7F800000u;
        return 2;
    }
    if (sexp >= 1) {
        // With exponent and fraction packed together, a carry from rounding moves into the
        // exponent. The sign is added later, so the shift below sees the exponent alone and can
        // notice a carry into infinity.
        uint32_t bits = ((uint32_t)sexp << 23) | frac;
        if (round_up(frac & 1))
            bits++;
        *out = signBit | bits;
        return (bits >> 23) >= 255 ? 2 : 0;
    }
    // Doubles that are denormal themselves arrive with sexp = -896 and also end here as a signed
    // zero. flushToZero acts before rounding, so a value that would have rounded up to the
    // smallest normal is flushed too.
    if (sexp < -24 || flushToZero) {
        *out = signBit;
        return 2;
    }
    // The integer bit becomes explicit, since a denormal result has no implied one, and then
    // slides down with the fraction.
    uint32_t m = 0x800000u | frac;
    for (int32_t e = sexp; e < 1; e++) {
        sticky |= guard;
        guard = m & 1;
        m >>= 1;
    }
    if (guard && (sticky || (m & 1)))
        m++;
    // Rounding carried into the smallest normal number. keepDenormal pulls it back to the largest
    // denormal, so that the result agrees with the returned 8.
    if (m >= 0x800000u) {
        if (keepDenormal) {
            *out = signBit | 0x7FFFFFu;
            return 8;
        }
        *out = signBit | 0x800000u;
        return 0;
    }
    *out = signBit | m;
    return 8;
}

// --- Conversions to integers --------------------------------------------------------

void Real96ToInt32Trunc(const Real96 *x, int32_t *out)
{
    const int32_t u = Unbiased(x);
    const bool neg = Sign(x) != 0;
    if (u < 0) {
        *out = 0;
    } else if (u <= 30) {
        // For 3.0, u = 1 and mantHi = 0xC0000000, and shifting by 30 leaves 3. With u at most 30
        // the result stays under 2^31, so negating it is defined.
        const uint32_t r = x->mantHi >> (31 - u);
        *out = neg ? -(int32_t)r : (int32_t)r;
    } else {
        *out = neg ? INT32_MIN : INT32_MAX;
    }
}

void Real96ToInt32Nearest(const Real96 *x, int32_t *out)
{
    const int32_t u = Unbiased(x);
    const bool neg = Sign(x) != 0;
    if (u < -1) {
        *out = 0;
        return;
    }
    // Magnitudes from 0.5 up to 1 are handled apart, because the general shift would be by 32.
    // Exactly one half is a tie and goes to the even 0.
    if (u == -1) {
        *out = ExactlyHalfMagnitude(x) ? 0 : (neg ? -1 : 1);
        return;
    }
    if (u <= 30) {
        uint32_t r = x->mantHi >> (31 - u);
        const uint32_t guard = (x->mantHi >> (30 - u)) & 1;
        const bool sticky = (x->mantHi & ((1u << (30 - u)) - 1)) != 0 || x->mantLo != 0;
        // Ties go to even: 2.5 gives r = 2 with guard set and nothing below, so it stays 2, while
        // 3.5 becomes 4.
        if (guard && (sticky || (r & 1)))
            r++;
        // Rounding may carry to 2^31, as 2147483647.5 does. That falls through to saturation,
        // which is also the right answer for the negative side.
        if (r < 0x80000000u) {
            *out = neg ? -(int32_t)r : (int32_t)r;
            return;
        }
    }
    *out = neg ? INT32_MIN : INT32_MAX;
}

void Real96ToUint32Trunc(const Real96 *x, uint32_t *out)
{
    const int32_t u = Unbiased(x);
    // Positive values use the full unsigned range. Negative ones take the signed path and come
    // back as two's complement, so -1.0 gives 0xFFFFFFFF; Real96ToUint32Clamp gives 0 instead.
    if (!Sign(x) && u >= 0) {
        *out = u <= 31 ? x->mantHi >> (31 - u) : 0xFFFFFFFFu;
        return;
    }
    int32_t t;
    Real96ToInt32Trunc(x, &t);
    *out = (uint32_t)t;
}

void Real96ToUint32Clamp(const Real96 *x, uint32_t *out)
{
    const int32_t u = Unbiased(x);
    if (Sign(x) || u < 0)
        *out = 0;
    else if (u > 31)
        *out = 0xFFFFFFFFu;
    else
        *out = x->mantHi >> (31 - u);
}

void Real96ToUint32Nearest(const Real96 *x, uint32_t *out)
{
    const int32_t u = Unbiased(x);
    // From 2^30 up, the signed conversion could saturate at INT32_MAX, so the unsigned rounding is
    // done here; smaller and negative values are left to the signed path.
    if (!Sign(x) && u >= 30) {
        uint32_t r;
        uint32_t guard = 0;
        bool sticky = false;
        if (u == 30) {
            r = x->mantHi >> 1;
            guard = x->mantHi & 1;
            // With u = 30 a single bit of mantHi lies below the integer part, so it is the guard
            // and all of mantLo is sticky.
            sticky = x->mantLo != 0;
        } else if (u == 31 && x->mantHi != 0xFFFFFFFFu) {
            // The test for 0xFFFFFFFF above keeps the increment below from wrapping to 0; that
            // mantissa saturates through the last branch.
            r = x->mantHi;
            guard = x->mantLo >> 31;
            sticky = (x->mantLo & 0x7FFFFFFFu) != 0;
        } else {
            r = 0xFFFFFFFFu;
        }
        if (guard && (sticky || (r & 1)))
            r++;
        *out = r;
        return;
    }
    int32_t t;
    Real96ToInt32Nearest(x, &t);
    *out = (uint32_t)t;
}

void Real96ToUint32Top(const Real96 *x, uint32_t *out)
{
    const int32_t u = Unbiased(x);
    // Everything below 2^31 gives 0, not just negative values.
    if (Sign(x) || u < 31) {
        *out = 0;
    } else if (u == 31) {
        // Adds the first fraction bit, so a half goes up. The 64-bit sum lets a carry out of
        // 0xFFFFFFFF be seen and saturated.
        const uint64_t sum = (uint64_t)x->mantHi + (x->mantLo >> 31);
        *out = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
    } else {
        *out = 0xFFFFFFFFu;
    }
}

void Real96ToInt64Trunc(const Real96 *x, int64_t *out)
{
    const int32_t u = Unbiased(x);
    const bool neg = Sign(x) != 0;
    if (u < 0) {
        *out = 0;
    } else if (u <= 62) {
        // The magnitude is below 2^63 here, so negation is defined; INT64_MIN itself is reached by
        // the saturating branch.
        const int64_t r = TruncMagnitude64(x, u);
        *out = neg ? -r : r;
    } else {
        *out = neg ? INT64_MIN : INT64_MAX;
    }
}

void Real96ToInt64Nearest(const Real96 *x, int64_t *out)
{
    const int32_t u = Unbiased(x);
    const bool neg = Sign(x) != 0;
    if (u < -1) {
        *out = 0;
        return;
    }
    // Kept apart as in the 32-bit version: the general path would shift by 64.
    if (u == -1) {
        *out = ExactlyHalfMagnitude(x) ? 0 : (neg ? -1 : 1);
        return;
    }
    if (u <= 62) {
        const uint64_t m = Mant(x);
        uint64_t r = m >> (63 - u);
        const uint32_t guard = (uint32_t)(m >> (62 - u)) & 1;
        const bool sticky = (m & LowMask64(62 - u)) != 0;
        if (guard && (sticky || (r & 1)))
            r++;
        // A carry to 2^63 no longer fits the positive range and drops to the saturating result.
        if (r < kIntegerBit) {
            *out = neg ? -(int64_t)r : (int64_t)r;
            return;
        }
    }
    *out = neg ? INT64_MIN : INT64_MAX;
}

void Real96ToUint64Trunc(const Real96 *x, uint64_t *out)
{
    const int32_t u = Unbiased(x);
    // Negative values wrap to two's complement through the signed conversion, while positive ones
    // saturate at all ones from 2^64.
    if (!Sign(x) && u >= 0) {
        *out = u <= 63 ? Mant(x) >> (63 - u) : ~0ull;
        return;
    }
    int64_t t;
    Real96ToInt64Trunc(x, &t);
    *out = (uint64_t)t;
}

namespace {

uint64_t HalvesTrunc(const Real96 *x, uint64_t positive_limit)
{
    const int32_t u = Unbiased(x);
    const bool neg = Sign(x) != 0;
    if (u < 0)
        return 0;
    if (u < 63) {
        const uint64_t r = Mant(x) >> (63 - u);
        return neg ? 0ull - r : r;
    }
    // Negative magnitudes of 2^63 or more stop at the bit pattern of INT64_MIN for both callers,
    // the unsigned one included.
    if (neg)
        return kIntegerBit;
    // From 2^63 to 2^64 the value still fits an unsigned result, so the all-ones limit doubles as
    // the sign that the caller wants one.
    if (u == 63)
        return positive_limit == ~0ull ? Mant(x) : positive_limit;
    return positive_limit;
}

} // namespace

uint32_t Real96ToUint64HalvesTrunc(const Real96 *x, uint32_t *high)
{
    // The result is handed back in two words: the low half as the return value, the high half
    // through the pointer.
    const uint64_t r = HalvesTrunc(x, ~0ull);
    *high = (uint32_t)(r >> 32);
    return (uint32_t)r;
}

uint32_t Real96ToInt64HalvesTrunc(const Real96 *x, uint32_t *high)
{
    const uint64_t r = HalvesTrunc(x, (uint64_t)INT64_MAX);
    *high = (uint32_t)(r >> 32);
    return (uint32_t)r;
}

void Real96ToQ31(const Real96 *x, int32_t *out)
{
    const bool neg = Sign(x) != 0;
    // Halving makes room for the sign. v / 2^31 is then the signed fraction for exponent 16382:
    // 0.5 has v = 0x40000000 and k = 0, and is already in final form.
    uint32_t v = x->mantHi >> 1;
    if (neg)
        v = 0u - v;
    int32_t k = (int32_t)Exp(x) - 16382;
    // Clamping keeps the shift counts below defined; at -32 all bits are gone and the sign alone
    // decides.
    if (k < -32)
        k = -32;
    if (k > 31)
        k = 31;
    if (k > 0) {
        // Any bit at or above 31 - k would not survive the shift.
        const uint32_t top = ~0u << (31 - k);
        if (v & top) {
            *out = neg ? INT32_MIN : INT32_MAX;
            return;
        }
        *out = (int32_t)(v << k);
        return;
    }
    // A shift by 32 is undefined, so the limit of an arithmetic shift is written directly: tiny
    // negative values give -1, not 0.
    if (k == -32) {
        *out = (int32_t)v < 0 ? -1 : 0;
        return;
    }
    // Arithmetic right shift written out so that it is defined for every
    // input.
    const uint32_t shifted = v >> -k;
    // Copies of the sign bit for the vacated places; without them a negative fraction would turn
    // into a positive one.
    const uint32_t fill = ((int32_t)v < 0 && k < 0) ? ~(~0u >> -k) : 0;
    *out = (int32_t)(shifted | fill);
}

void Real96ToQ15(const Real96 *x, uint32_t *out)
{
    int32_t q;
    // The 16-bit fraction is left in the upper half of the word, the layout Q15ToReal96 reads.
    // Clearing the lower half drops the extra precision.
    Real96ToQ31(x, &q);
    *out = (uint32_t)q & 0xFFFF0000u;
}

// --- Building blocks -------------------------------------------------------------

void Real96ShiftMantissa(Real96 *out, const Real96 *in, uint32_t n, uint32_t *guard3)
{
    const uint64_t m = Mant(in);
    uint32_t g3 = 0;
    if (n > 0) {
        // guard3 records the lost bits in eighths of the last kept unit: first lost bit, second
        // lost bit, then the OR of the rest. Shifting 1011 right by 3 loses 011, so guard3 is 3.
        const uint32_t guard = n - 1 < 64 ? (uint32_t)(m >> (n - 1)) & 1 : 0;
        const uint32_t round = (n >= 2 && n - 2 < 64) ? (uint32_t)(m >> (n - 2)) & 1 : 0;
        const uint32_t sticky = n >= 3 ? (m & LowMask64(n - 2)) != 0 : 0;
        g3 = (guard << 2) | (round << 1) | sticky;
    }
    // Read before *out is written, so out and in may be the same object.
    const uint16_t signExp = in->signExp;
    *out = Make(0, 0, Shr64(m, n));
    out->signExp = signExp;
    *guard3 = g3;
}

void Real96ShiftMantissaPlain(Real96 *out, const Real96 *in, uint32_t n)
{
    const uint16_t signExp = in->signExp;
    *out = Make(0, 0, Shr64(Mant(in), n));
    out->signExp = signExp;
}

void Real96AlignToExponent(Real96 *out, const Real96 *in, uint32_t exponent, uint32_t *guard3)
{
    const int32_t from = EffExp(in);
    // Never shifts left: an exponent below that of the input is still stamped on the result, but
    // the mantissa is not adjusted. Callers pass the larger of the two exponents.
    const uint32_t n = (int32_t)exponent > from ? (uint32_t)((int32_t)exponent - from) : 0;
    const uint32_t sign = Sign(in);
    Real96ShiftMantissa(out, in, n, guard3);
    out->signExp = (uint16_t)((sign << 15) | (exponent & REAL96_EXP_MASK));
}

void Real96AddAligned(const Real96 *x, const Real96 *y, Real96 *out, uint32_t guard3,
                      int32_t *state)
{
    // x must hold the larger effective exponent and y must already be aligned to it, with guard3
    // the bits y lost on the way.
    uint32_t sign = Sign(y);
    int32_t exponent = EffExp(x);
    const uint64_t mx = Mant(x);
    const uint64_t my = Mant(y);
    uint64_t s;
    uint32_t extra;

    if (Sign(x) != Sign(y)) {
        if (mx > my) {
            sign ^= 1;
            if (guard3 != 0) {
                // y is really my + guard3 / 8, so one unit is borrowed and the fraction becomes (8
                // - guard3) / 8.
                s = mx - my - 1;
                extra = 8 - guard3;
            } else {
                s = mx - my;
                extra = 0;
            }
        } else {
            s = my - mx;
            extra = guard3;
        }
        const uint32_t z = s == 0 ? 64 : (uint32_t)std::countl_zero(s);
        // Normalising stops at exponent 1, which leaves a denormal result instead of an exponent
        // below the range.
        const uint32_t k = z < (uint32_t)(exponent - 1) ? z : (uint32_t)(exponent - 1);
        exponent -= (int32_t)k;
        // Everything above the guard bits cancelled. With mx = 2^63 and an operand of all ones one
        // exponent lower, my = 2^63 - 1 and guard3 = 4, so s = 0 and extra = 4, which becomes the
        // integer bit 64 places down.
        if (k == 64) {
            s = (uint64_t)extra << 61;
            extra = 0;
        } else if (k < 3) {
            s = (s << k) | (extra >> (3 - k));
            extra = (extra << k) & 7;
        } else {
            s = (s << k) | ((uint64_t)extra << (k - 3));
            extra = 0;
        }
        // An exact cancellation gives +0 whichever operand was negative.
        if (s == 0 && extra == 0)
            sign = 0;
    } else {
        s = mx + my;
        extra = guard3;
        // A wrapped sum is smaller than either operand, which shows the carry. The lost low bit
        // becomes the new guard, the old guard moves to second place, and the last two merge.
        if (s < mx) {
            exponent++;
            extra = (uint32_t)((s & 1) << 2) | (guard3 & 1) | (guard3 >> 1);
            s = (s >> 1) | kIntegerBit;
        }
    }

    // extra counts eighths: above 4 goes up, exactly 4 goes to even, below 4 stays.
    if (extra >= 4 && ((extra & 3) != 0 || (s & 1))) {
        s++;
        if (s == 0) {
            s = kIntegerBit;
            exponent++;
        }
        *state = REAL96_ROUNDED_UP;
    } else {
        *state = extra != 0 ? REAL96_ROUNDED_DOWN : REAL96_EXACT;
    }

    if (exponent >= (int32_t)kExpMax) {
        *out = Infinity(sign);
        return;
    }
    if (s == 0)
        exponent = 0;
    else if (exponent < 2)
        exponent = (int32_t)(s >> 63);
    *out = Make(sign, (uint32_t)exponent, s);
}

// --- Arithmetic ----------------------------------------------------------------------

void Real96AddWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    *state = REAL96_EXACT;
    // The operands are copied because out may be one of them, as when Real96MulTenAddDigit adds
    // into its own argument.
    const Real96 ca = *a;
    const Real96 cb = *b;
    const uint32_t ea = Exp(&ca);
    const uint32_t eb = Exp(&cb);

    if (ea < kExpMax && eb < kExpMax) {
        // Beyond 66 places the smaller operand lies under the 64 mantissa bits and the two bits
        // after them, so it cannot change the rounded sum and matters just for the state.
        if (ea > eb + 66 || eb > ea + 66) {
            const bool a_larger = ea > eb;
            const Real96 &big = a_larger ? ca : cb;
            const Real96 &small = a_larger ? cb : ca;
            *out = big;
            out->roundState = 0;
            // Leaving out an operand of opposite sign makes the result too large in magnitude,
            // leaving out one of equal sign too small.
            if (!Real96IsZero(&small))
                *state = Sign(&ca) != Sign(&cb) ? REAL96_ROUNDED_UP : REAL96_ROUNDED_DOWN;
            return;
        }
        Real96 aligned;
        uint32_t g3;
        if (EffExp(&ca) <= EffExp(&cb)) {
            Real96AlignToExponent(&aligned, &ca, (uint32_t)EffExp(&cb), &g3);
            Real96AddAligned(&cb, &aligned, out, g3, state);
        } else {
            Real96AlignToExponent(&aligned, &cb, (uint32_t)EffExp(&ca), &g3);
            Real96AddAligned(&ca, &aligned, out, g3, state);
        }
        return;
    }

    // A NaN operand passes through with its payload, the first one winning if both are NaN.
    if (Real96IsNaN(&ca)) {
        *out = ca;
    } else if (Real96IsNaN(&cb)) {
        *out = cb;
    } else if (ea == kExpMax && eb == kExpMax && Sign(&ca) != Sign(&cb)) {
        *out = NaNOf(REAL96_NAN_INF_MINUS_INF);
    } else {
        *out = ea == kExpMax ? ca : cb;
    }
    out->roundState = 0;
}

void Real96SubWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    Real96 nb = *b;
    // Subtraction is addition of the negated operand. The sign is flipped on a NaN too, so a NaN
    // in b comes out with its sign reversed.
    nb.signExp ^= REAL96_SIGN;
    Real96AddWithStatus(a, &nb, out, state);
}

void Real96MulFinite(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    // The bias comes off once, less one because the product's top half carries a place more. For
    // 1.0 * 1.0 this is 16384, p is 2^62, and the single shift below brings it to 16383.
    int32_t exponent = EffExp(a) + EffExp(b) - 16382;
    const uint32_t sign = Sign(a) ^ Sign(b);
    const U128 product = (U128)Mant(a) * Mant(b);
    uint64_t p = (uint64_t)(product >> 64);
    const uint64_t low = (uint64_t)product;
    // The next 16 product bits are held ready to be shifted into p during normalisation; the 48
    // below them only matter as sticky.
    uint32_t r = (uint32_t)(low >> 48);
    const bool low_sticky = (low & LowMask64(48)) != 0;

    for (int i = 0; i < 15 && !(p >> 63); i++) {
        p = (p << 1) | (r >> 15);
        r = (r << 1) & 0xFFFF;
        exponent--;
    }
    const uint32_t guard = (r >> 15) & 1;
    const bool sticky = (r & 0x7FFF) != 0 || low_sticky;
    if (guard && (sticky || (p & 1))) {
        p++;
        if (p == 0) {
            p = kIntegerBit;
            exponent++;
        }
        *state = REAL96_ROUNDED_UP;
    } else {
        *state = (guard || sticky) ? REAL96_ROUNDED_DOWN : REAL96_EXACT;
    }
    if (p != 0) {
        // Normalises what is left when a denormal operand leaves more leading zeros than the loop
        // can remove.
        const uint32_t z = (uint32_t)std::countl_zero(p);
        p <<= z;
        exponent -= (int32_t)z;
    } else {
        exponent = 0;
    }
    if (exponent >= (int32_t)kExpMax) {
        *out = Infinity(sign);
    } else if (exponent < -66) {
        *out = Zero(sign);
    } else if (exponent < 1) {
        *out = Make(sign, 0, Shr64(p, (uint32_t)(1 - exponent)));
    } else {
        *out = Make(sign, (uint32_t)exponent, p);
    }
}

void Real96MulWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    const Real96 ca = *a;
    const Real96 cb = *b;
    if (Exp(&ca) < kExpMax && Exp(&cb) < kExpMax) {
        Real96MulFinite(&ca, &cb, out, state);
        return;
    }
    *state = REAL96_EXACT;
    const uint32_t sign = Sign(&ca) ^ Sign(&cb);
    if (Real96IsNaN(&ca)) {
        *out = ca;
    } else if (Real96IsNaN(&cb)) {
        *out = cb;
    } else if (Real96IsZero(&ca) || Real96IsZero(&cb)) {
        *out = NaNOf(REAL96_NAN_ZERO_TIMES_INF);
        const Real96 &inf = Exp(&ca) == kExpMax ? ca : cb;
        // Zero times infinity takes the sign of the infinite operand. The early return keeps the
        // general sign rule at the end from replacing it.
        out->signExp = (uint16_t)((out->signExp & REAL96_EXP_MASK) | (inf.signExp & REAL96_SIGN));
        out->roundState = 0;
        return;
    } else {
        *out = Infinity(sign);
    }
    // Also runs for a propagated NaN, which therefore leaves with the product's sign and not its
    // own.
    out->signExp = (uint16_t)((out->signExp & REAL96_EXP_MASK) | (sign << 15));
    out->roundState = 0;
}

void Real96DivFinite(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    const uint32_t sign = Sign(a) ^ Sign(b);
    uint64_t ma = Mant(a);
    uint64_t mb = Mant(b);
    int32_t ea = EffExp(a);
    int32_t eb = EffExp(b);
    // Both mantissas need the integer bit for the quotient to have 64 or 65 bits. Neither may be
    // zero, which Real96DivWithStatus ensures; a zero would make z 64 and the shift undefined.
    if (!(ma >> 63)) {
        const uint32_t z = (uint32_t)std::countl_zero(ma);
        ma <<= z;
        ea = 1 - (int32_t)z;
    }
    if (!(mb >> 63)) {
        const uint32_t z = (uint32_t)std::countl_zero(mb);
        mb <<= z;
        eb = 1 - (int32_t)z;
    }
    int32_t exponent = ea - eb + REAL96_EXP_BIAS;

    // The quotient to 64 bits, one guard bit and a sticky remainder.
    const U128 num = (U128)ma << 64;
    U128 q = num / mb;
    U128 rem = num % mb;
    uint64_t mant;
    uint32_t guard;
    bool sticky;
    // A 65-bit quotient means ma >= mb, and its low bit is the guard.
    if (q >> 64) {
        mant = (uint64_t)(q >> 1);
        guard = (uint32_t)(q & 1);
        sticky = rem != 0;
    } else {
        exponent--;
        mant = (uint64_t)q;
        // One more step of long division supplies the guard. For 1 / 3 the quotient is
        // 0xAAAAAAAAAAAAAAAA, the doubled remainder exceeds mb, and rounding gives ...AB with
        // exponent 16381.
        rem <<= 1;
        guard = rem >= mb;
        if (guard)
            rem -= mb;
        sticky = rem != 0;
    }
    if (guard && (sticky || (mant & 1))) {
        mant++;
        if (mant == 0) {
            mant = kIntegerBit;
            exponent++;
        }
        *state = REAL96_ROUNDED_UP;
    } else {
        *state = (guard || sticky) ? REAL96_ROUNDED_DOWN : REAL96_EXACT;
    }
    if (exponent < -66)
        *out = Zero(sign);
    else if (exponent <= 0)
        *out = Make(sign, 0, Shr64(mant, (uint32_t)(1 - exponent)));
    else if (exponent >= (int32_t)kExpMax)
        *out = Infinity(sign);
    else
        *out = Make(sign, (uint32_t)exponent, mant);
}

void Real96DivWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state)
{
    const Real96 ca = *a;
    const Real96 cb = *b;
    const uint32_t sign = Sign(&ca) ^ Sign(&cb);
    *state = REAL96_EXACT;
    if (Exp(&ca) < kExpMax && Exp(&cb) < kExpMax) {
        const bool za = Real96IsZero(&ca);
        const bool zb = Real96IsZero(&cb);
        // Zero divisors are settled here: 0 / 0 is a NaN, and a nonzero value over zero is a
        // signed infinity reported as exact.
        if (za && zb) {
            *out = NaNOf(REAL96_NAN_DIVIDE);
        } else if (zb) {
            *out = Infinity(sign);
        } else if (za) {
            *out = Zero(sign);
        } else {
            Real96DivFinite(&ca, &cb, out, state);
        }
        return;
    }
    if (Real96IsNaN(&ca)) {
        *out = ca;
    } else if (Real96IsNaN(&cb)) {
        *out = cb;
    } else if (Exp(&ca) == kExpMax && Exp(&cb) == kExpMax) {
        *out = NaNOf(REAL96_NAN_DIVIDE);
        // Returns before the sign is applied below, so this NaN keeps the sign it was made with.
        return;
    } else if (Exp(&ca) == kExpMax) {
        *out = Infinity(sign);
    } else {
        *out = Zero(sign);
    }
    out->signExp = (uint16_t)((out->signExp & REAL96_EXP_MASK) | (sign << 15));
    out->roundState = 0;
}

void Real96Add(const Real96 *a, const Real96 *b, Real96 *out)
{
    int32_t state;
    Real96AddWithStatus(a, b, out, &state);
    // The status call leaves roundState 0, so the record has to be stored afterwards for the next
    // narrowing to find it.
    out->roundState = (uint16_t)state;
}

void Real96Sub(const Real96 *a, const Real96 *b, Real96 *out)
{
    int32_t state;
    Real96SubWithStatus(a, b, out, &state);
    out->roundState = (uint16_t)state;
}

void Real96Mul(const Real96 *a, const Real96 *b, Real96 *out)
{
    int32_t state;
    Real96MulWithStatus(a, b, out, &state);
    out->roundState = (uint16_t)state;
}

void Real96Div(const Real96 *a, const Real96 *b, Real96 *out)
{
    int32_t state;
    Real96DivWithStatus(a, b, out, &state);
    out->roundState = (uint16_t)state;
}

// --- Wide operations (fused multiply-add) -----------------------------------------

void Real96ToWide(const Real96 *x, WideReal *out)
{
    // Exact: the mantissa fills the upper half and the exponent has the same bias, so 64 further
    // bits are free below. roundState is not carried over.
    out->mantHi = Mant(x);
    out->mantLo = 0;
    out->signExp = x->signExp;
}

void WideMakeNaN(WideReal *out, uint32_t reason)
{
    // An all-zero mantissa at the top exponent would read as infinity, so reason 0 is replaced.
    // The reason sits where Real96MakeNaN puts it, in bits 48 to 55 of the upper half, and
    // survives narrowing.
    if (reason == 0)
        reason = REAL96_NAN_DEFAULT;
    *out = WMake(0, kExpMax, (U128)((uint64_t)(reason & 0xFF) << 48) << 64);
}

void WideShiftToExponent(WideReal *out, const WideReal *in, uint32_t exponent, uint32_t hint,
                         int32_t *state)
{
    const int32_t from = WEffExp(in);
    const uint32_t n = (int32_t)exponent > from ? (uint32_t)((int32_t)exponent - from) : 0;
    const U128 m = ShiftRoundNearest(WideMant(in), n, hint & 1, state);
    *out = WMake(WSign(in), exponent, m);
}

void WideShiftToExponentPlain(WideReal *out, const WideReal *in, uint32_t exponent)
{
    const int32_t from = WEffExp(in);
    // Shifts either way and drops lost bits without a report. WideAddAligned uses it to move a
    // difference left.
    const int32_t n = (int32_t)exponent - from;
    const U128 m = WideMant(in);
    const U128 shifted = n >= 0 ? Shr128(m, (uint32_t)n) : Shl128(m, (uint32_t)-n);
    *out = WMake(WSign(in), exponent, shifted);
}

void WideAddAligned(const WideReal *x, const WideReal *y, WideReal *out, int32_t *state)
{
    // x must be aligned at the larger exponent, and on entry *state describes how y was rounded to
    // match it.
    uint32_t sign = WSign(x);
    int32_t exponent = WEffExp(x);
    const U128 mx = WideMant(x);
    const U128 my = WideMant(y);

    if (WSign(x) != WSign(y)) {
        U128 d = mx - my;
        if (my > mx) {
            d = my - mx;
            sign ^= 1;
        }
        if (d == 0) {
            *out = WMake(0, 0, 0);
            return;
        }
        const uint32_t z = Clz128(d);
        const uint32_t k = z < (uint32_t)(exponent - 1) ? z : (uint32_t)(exponent - 1);
        WideReal t = WMake(sign, (uint32_t)exponent, d);
        WideShiftToExponentPlain(out, &t, (uint32_t)(exponent - (int32_t)k));
        // Cancellation stopped at exponent 1 without an integer bit, so the field must be 0 to
        // mark a denormal.
        if (exponent - (int32_t)k == 1 && !(out->mantHi >> 63))
            out->signExp = (uint16_t)(sign << 15);
        return;
    }

    U128 s = mx + my;
    if (s < mx) {
        const uint32_t dropped = (uint32_t)(s & 1);
        s = (s >> 1) | ((U128)1 << 127);
        exponent++;
        if (dropped || *state == REAL96_ROUNDED_DOWN) {
            if (s & 1) {
                s++;
                *state = REAL96_ROUNDED_UP;
            } else {
                *state = REAL96_ROUNDED_DOWN;
            }
        }
        if (exponent >= (int32_t)kExpMax) {
            *out = WMake(sign, kExpMax, (U128)1 << 127);
            return;
        }
    }
    // Two denormals whose sum stays under the integer bit remain denormal.
    if (exponent == 1 && !(s >> 127))
        exponent = 0;
    else if (WExp(x) == 0 && (s >> 127))
        exponent = 1;
    *out = WMake(sign, (uint32_t)exponent, s);
}

void WideAddWithStatus(const WideReal *a, const WideReal *b, WideReal *out, int32_t *state)
{
    *state = REAL96_EXACT;
    const WideReal ca = *a;
    const WideReal cb = *b;
    const uint32_t ea = WExp(&ca);
    const uint32_t eb = WExp(&cb);

    if (ea < kExpMax && eb < kExpMax) {
        // Equal exponents are decided by the mantissa, so big has the larger magnitude and a
        // difference takes its sign.
        const bool a_larger = WEffExp(&ca) > WEffExp(&cb) ||
                              (WEffExp(&ca) == WEffExp(&cb) && WideMant(&ca) >= WideMant(&cb));
        const WideReal &big = a_larger ? ca : cb;
        const WideReal &small = a_larger ? cb : ca;
        const bool differ = WSign(&ca) != WSign(&cb);
        // More than 130 places down, the smaller operand lies wholly below the 128-bit mantissa
        // and its guard, so it just sets the state.
        if (WEffExp(&big) > WEffExp(&small) + 130) {
            *out = big;
            if (!WIsZero(&small))
                *state = differ ? REAL96_ROUNDED_UP : REAL96_ROUNDED_DOWN;
            return;
        }
        if (WIsZero(&big) && WIsZero(&small)) {
            *out = WMake(WSign(&ca) && WSign(&cb), 0, 0);
            return;
        }
        // The tie rule keeps the sum even where it can.
        const uint32_t hint = (!differ && (big.mantLo & 1) == 0) ? 0 : 1;
        WideReal aligned;
        WideShiftToExponent(&aligned, &small, (uint32_t)WEffExp(&big), hint, state);
        // When subtracting, a small operand rounded up makes the difference too small and one
        // rounded down makes it too large, so the report is reversed.
        if (differ && *state != REAL96_EXACT)
            *state = *state == REAL96_ROUNDED_UP ? REAL96_ROUNDED_DOWN : REAL96_ROUNDED_UP;
        WideAddAligned(&big, &aligned, out, state);
        // A zero sum is negative only if both operands were; x + (-x) gives +0.
        if (WIsZero(out))
            out->signExp = (uint16_t)((WSign(&ca) && WSign(&cb)) ? 0x8000u : 0u);
        return;
    }

    if (WIsNaN(&ca)) {
        *out = ca;
    } else if (WIsNaN(&cb)) {
        *out = cb;
    } else if (ea == kExpMax && eb == kExpMax && WSign(&ca) != WSign(&cb)) {
        WideMakeNaN(out, REAL96_NAN_INF_MINUS_INF);
    } else {
        *out = ea == kExpMax ? ca : cb;
    }
}

void WideAdd(const WideReal *a, const WideReal *b, WideReal *out)
{
    int32_t state;
    WideAddWithStatus(a, b, out, &state);
}

void WideMulFinite(const WideReal *a, const WideReal *b, WideReal *out)
{
    int32_t exponent = WEffExp(a) + WEffExp(b) - 16382;
    const uint32_t sign = WSign(a) ^ WSign(b);

    // 256-bit product from 64-bit limbs.
    const uint64_t a0 = a->mantLo, a1 = a->mantHi, b0 = b->mantLo, b1 = b->mantHi;
    const U128 p00 = (U128)a0 * b0;
    const U128 p01 = (U128)a0 * b1;
    const U128 p10 = (U128)a1 * b0;
    const U128 p11 = (U128)a1 * b1;
    // The carries of the middle column are summed in 128 bits; three terms below 2^64 cannot
    // overflow it.
    U128 mid = (p00 >> 64) + (uint64_t)p01;
    mid += (uint64_t)p10;
    const uint64_t w0 = (uint64_t)p00;
    const uint64_t w1 = (uint64_t)mid;
    U128 high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    // high:w1:w0 is the product; P the top 128 bits, R the next 32.
    U128 p = high;
    uint32_t r = (uint32_t)(w1 >> 32);
    const bool low_sticky = (w1 & 0xFFFFFFFFull) != 0 || w0 != 0;

    // Two normal operands need one shift at most. A denormal may need more, and Clz128 below
    // finishes the work.
    for (int i = 0; i < 31 && !(p >> 127); i++) {
        p = (p << 1) | (r >> 31);
        r <<= 1;
        exponent--;
    }
    const uint32_t guard = r >> 31;
    const bool sticky = (r & 0x7FFFFFFFu) != 0 || low_sticky;
    if (guard && (sticky || (p & 1))) {
        p++;
        if (p == 0) {
            p = (U128)1 << 127;
            exponent++;
        }
    }
    if (p != 0) {
        const uint32_t z = Clz128(p);
        p <<= z;
        exponent -= (int32_t)z;
    } else {
        exponent = 0;
    }
    if (exponent >= (int32_t)kExpMax) {
        *out = WMake(sign, kExpMax, (U128)1 << 127);
    } else if (exponent < -130) {
        *out = WMake(sign, 0, 0);
    } else if (exponent < 1) {
        int32_t state;
        const U128 m = ShiftRoundNearest(p, (uint32_t)(1 - exponent), 0, &state);
        *out = WMake(sign, (m >> 127) ? 1 : 0, m);
    } else {
        *out = WMake(sign, (uint32_t)exponent, p);
    }
}

void WideMulWithStatus(const WideReal *a, const WideReal *b, WideReal *out, int32_t *state)
{
    *state = REAL96_EXACT;
    const WideReal ca = *a;
    const WideReal cb = *b;
    if (WExp(&ca) < kExpMax && WExp(&cb) < kExpMax) {
        WideMulFinite(&ca, &cb, out);
        return;
    }
    const uint32_t sign = WSign(&ca) ^ WSign(&cb);
    if (WIsNaN(&ca)) {
        *out = ca;
    } else if (WIsNaN(&cb)) {
        *out = cb;
    } else if (WIsZero(&ca) || WIsZero(&cb)) {
        WideMakeNaN(out, REAL96_NAN_ZERO_TIMES_INF);
        const WideReal &inf = WExp(&ca) == kExpMax ? ca : cb;
        // The infinite operand's sign goes on the NaN, as in Real96MulWithStatus.
        out->signExp = (uint16_t)((out->signExp & REAL96_EXP_MASK) | (inf.signExp & REAL96_SIGN));
        return;
    } else {
        *out = WMake(sign, kExpMax, (U128)1 << 127);
    }
    out->signExp = (uint16_t)((out->signExp & REAL96_EXP_MASK) | (sign << 15));
}

void WideMul(const WideReal *a, const WideReal *b, WideReal *out)
{
    int32_t state;
    WideMulWithStatus(a, b, out, &state);
}

void WideToReal96Rounded(const WideReal *x, Real96 *out, RoundingCode code, int32_t *state)
{
    const uint32_t sign = WSign(x);
    uint32_t exponent = WExp(x);
    if (exponent == kExpMax) {
        *out = Make(sign, kExpMax, x->mantHi | (x->mantLo != 0 ? 1 : 0));
        return;
    }
    uint64_t m = x->mantHi;
    const uint32_t guard = (uint32_t)(x->mantLo >> 63);
    const uint32_t sticky = (x->mantLo & ~kIntegerBit) != 0;
    // *state holds the outcome of the wide addition, so a value that was already rounded and now
    // looks like a tie is resolved toward the true sum.
    const int32_t d = Real96RoundDecision(code, (uint32_t)*state, guard, sticky,
                                          (uint32_t)(m & 1), sign);
    if (d == 0) {
        if (guard || sticky)
            *state = REAL96_ROUNDED_DOWN;
    } else if (d > 0) {
        m++;
        // All ones plus one wraps to 0; the value is the next power of two, hence the integer bit
        // and a higher exponent.
        if (m == 0) {
            m = kIntegerBit;
            exponent++;
        } else if (exponent == 0 && (m >> 63)) {
            exponent = 1;
        }
        *state = REAL96_ROUNDED_UP;
    } else {
        m--;
        // Stepping down from 0x8000000000000000 loses the integer bit. The next smaller value is
        // all ones one exponent lower, except at exponent 1, where it is the largest denormal.
        if (exponent > 1 && !(m >> 63)) {
            m = ~0ull;
            exponent--;
        } else if (exponent == 1 && !(m >> 63)) {
            exponent = 0;
        }
        *state = REAL96_ROUNDED_DOWN;
    }
    if (exponent >= kExpMax)
        *out = Infinity(sign);
    else
        *out = Make(sign, exponent, m);
}

void Real96FusedMulAddWithStatus(const Real96 *a, const Real96 *b, const Real96 *c,
                                 Real96 *out, int32_t *state)
{
    WideReal wa, wb, wc, product, sum;
    Real96ToWide(a, &wa);
    Real96ToWide(b, &wb);
    Real96ToWide(c, &wc);
    int32_t product_state;
    // Widened operands have empty low halves, so the full product of two 64-bit mantissas fits 128
    // bits and a normal product is exact. That is why product_state goes unread and the sum is
    // what gets rounded.
    WideMulWithStatus(&wa, &wb, &product, &product_state);
    WideAddWithStatus(&product, &wc, &sum, state);
    WideToReal96Rounded(&sum, out, REAL96_ROUND_NEAREST, state);
}

void Real96FusedMulAdd(const Real96 *a, const Real96 *b, const Real96 *c, Real96 *out)
{
    int32_t state;
    Real96FusedMulAddWithStatus(a, b, c, out, &state);
    out->roundState = (uint16_t)state;
}

// --- Comparison, sign and rounding to integers ------------------------------------

int32_t Real96Compare(const Real96 *a, const Real96 *b)
{
    // 2 means unordered; otherwise the answer is -1, 0 or 1.
    if (Real96IsNaN(a) || Real96IsNaN(b))
        return 2;
    if (Sign(a) != Sign(b)) {
        // +0 and -0 compare equal in spite of their signs.
        if (Real96IsZero(a) && Real96IsZero(b))
            return 0;
        return Sign(a) ? -1 : 1;
    }
    int32_t magnitude = 0;
    // The exponent outranks the mantissa, which holds as long as normal values have their integer
    // bit set. For two negative values the order is reversed at the end.
    if (Exp(a) != Exp(b))
        magnitude = Exp(a) < Exp(b) ? -1 : 1;
    else if (a->mantHi != b->mantHi)
        magnitude = a->mantHi < b->mantHi ? -1 : 1;
    else if (a->mantLo != b->mantLo)
        magnitude = a->mantLo < b->mantLo ? -1 : 1;
    return Sign(a) ? -magnitude : magnitude;
}

void Real96Min(const Real96 *a, const Real96 *b, Real96 *out)
{
    if (Real96IsNaN(a)) {
        *out = *a;
    } else if (Real96IsNaN(b)) {
        *out = *b;
    } else if (Real96Compare(a, b) == -1 || (Sign(a) && !Sign(b))) {
        *out = *a;
    } else {
        *out = *b;
    }
}

void Real96Max(const Real96 *a, const Real96 *b, Real96 *out)
{
    if (Real96IsNaN(a)) {
        *out = *a;
    } else if (Real96IsNaN(b)) {
        *out = *b;
    } else if (Real96Compare(a, b) == 1 || (Sign(b) && !Sign(a))) {
        *out = *a;
    } else {
        *out = *b;
    }
}

void Real96Negate(const Real96 *x, Real96 *out)
{
    *out = *x;
    out->signExp ^= REAL96_SIGN;
}

void Real96Floor(const Real96 *x, Real96 *out)
{
    // Floor of a negative value is minus the ceiling of its magnitude. Ceil is called with the
    // sign cleared, so the two functions do not keep calling each other.
    if (Sign(x)) {
        Real96 magnitude = *x;
        magnitude.signExp &= REAL96_EXP_MASK;
        Real96 c;
        Real96Ceil(&magnitude, &c);
        Real96Negate(&c, out);
        return;
    }
    const int32_t u = Unbiased(x);
    Real96 r = *x;
    r.roundState = 0;
    // Clears the mantissa bits that stand for fractions. For 5.75, u = 2 and the top three bits
    // 101 stay, giving 5. From u = 63 up no fraction bit exists, so large values, infinities and
    // NaNs pass unchanged.
    if (u < 0) {
        r = Zero(0);
    } else if (u < 32) {
        r.mantLo = 0;
        r.mantHi &= ~0u << (31 - u);
    } else if (u < 64) {
        r.mantLo &= ~0u << (63 - u);
    }
    *out = r;
}

void Real96Ceil(const Real96 *x, Real96 *out)
{
    if (Sign(x)) {
        Real96 magnitude = *x;
        magnitude.signExp &= REAL96_EXP_MASK;
        Real96 f;
        Real96Floor(&magnitude, &f);
        Real96Negate(&f, out);
        return;
    }
    const int32_t u = Unbiased(x);
    // A positive magnitude below 1 goes straight to 1, and zero stays zero.
    if (u < 0) {
        *out = Real96IsZero(x) ? Zero(0) : Make(0, REAL96_EXP_BIAS, kIntegerBit);
        return;
    }
    Real96 floor;
    Real96Floor(x, &floor);
    if (u < 64 && (floor.mantHi != x->mantHi || floor.mantLo != x->mantLo)) {
        const Real96 one = Make(0, REAL96_EXP_BIAS, kIntegerBit);
        Real96 sum;
        Real96Add(x, &one, &sum);
        Real96Floor(&sum, out);
        return;
    }
    *out = *x;
    out->roundState = 0;
}

int32_t Real96SignClass(const Real96 *x)
{
    // Codes: 2 for NaN, 0 for +0, 1 for positive, and -1 whenever the sign bit is set, -0
    // included.
    if (Real96IsNaN(x))
        return 2;
    if (!Sign(x))
        return Real96IsZero(x) ? 0 : 1;
    return -1;
}

int32_t DoubleSignClass(const uint64_t *dbl)
{
    const uint64_t d = *dbl;
    if ((d & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (d & 0xFFFFFFFFFFFFFull))
        return 2;
    // Same codes as Real96SignClass: -0 has its top bit set and is therefore reported as -1.
    if (!(d >> 63))
        return d == 0 ? 0 : 1;
    return -1;
}

int32_t Real96IsInt32(const Real96 *x, int32_t *value)
{
    if (Real96IsZero(x)) {
        *value = 0;
        return 1;
    }
    const int32_t u = Unbiased(x);
    // Exponents 0 to 30 cover magnitudes from 1 up to 2^31, so INT32_MIN is refused. When 0 is
    // returned, *value is left untouched.
    if (u < 0 || u > 30 || x->mantLo != 0)
        return 0;
    // The mask selects the bits below the integer part; with one of them set the value has a
    // fraction.
    if (u < 31 && (x->mantHi & ~(~0u << (31 - u))) != 0)
        return 0;
    const int32_t magnitude = (int32_t)(x->mantHi >> (31 - u));
    *value = Sign(x) ? -magnitude : magnitude;
    return 1;
}

bool Real96IsModestPowerOfTwo(const Real96 *x)
{
    const uint32_t e = Exp(x);
    // Accepts 2^-99 to 2^99 and ignores the sign.
    return x->mantLo == 0 && x->mantHi == 0x80000000u && e > 16283 && e < 16483;
}

void Real96MakeNaN(Real96 *out, uint32_t reason)
{
    // A zero payload would leave the mantissa of an infinity. Only the low eight bits of the
    // reason are stored.
    if (reason == 0)
        reason = REAL96_NAN_DEFAULT;
    out->mantLo = 0;
    out->mantHi = (reason & 0xFF) << 16;
    out->signExp = (uint16_t)kExpMax;
    out->roundState = 0;
}

// --- Further formats -------------------------------------------------------------------

namespace {

// 8x + 2x, with the exponent steps done by hand as the decimal reader
// always has.
void TimesTen(Real96 *x)
{
    // Raising the exponent field of a zero would leave a nonzero exponent over an empty mantissa,
    // no longer a zero.
    if (Real96IsZero(x))
        return;
    Real96 eight = *x;
    Real96 two = *x;
    eight.signExp = (uint16_t)((x->signExp & REAL96_SIGN) | ((Exp(x) + 3) & REAL96_EXP_MASK));
    two.signExp = (uint16_t)((x->signExp & REAL96_SIGN) | ((Exp(x) + 1) & REAL96_EXP_MASK));
    // Both partial products are exact, so the multiplication is rounded once, in this addition.
    Real96Add(&eight, &two, x);
}

} // namespace

void Real96MulTenAddDigit(Real96 *x, uint32_t digit)
{
    // TimesTen adds 3 to the exponent, and from 32764 that would reach the code for infinity or
    // wrap. The result is +infinity, as the value being read carries no sign yet.
    if (Exp(x) >= 32764) {
        *x = Infinity(0);
        return;
    }
    TimesTen(x);
    if (digit == 0)
        return;
    Real96 d;
    // The branches normalise the digit by its bit length. For 5, 5 << 29 is 0xA0000000 and
    // exponent 16385 scales 1.25 by 4.
    if (digit >= 8 && digit <= 15)
        d = Make(0, 16386, (uint64_t)(digit << 28) << 32);
    else if (digit >= 4 && digit <= 7)
        d = Make(0, 16385, (uint64_t)(digit << 29) << 32);
    else if (digit >= 2 && digit <= 3)
        d = Make(0, 16384, (uint64_t)(digit << 30) << 32);
    else if (digit == 1)
        d = Make(0, 16383, kIntegerBit);
    else
        Uint32ToReal96(digit, &d);
    Real96Add(x, &d, x);
}

uint32_t Real96TakeDigit(Real96 *x)
{
    uint32_t n = 0;
    const uint32_t e = Exp(x);
    // From 1 up to 2^32 the integer part lies wholly in mantHi; smaller values yield digit 0 and
    // are just scaled.
    if (e >= REAL96_EXP_BIAS && e <= 16414) {
        n = x->mantHi >> (16414 - e);
        Real96 integer = *x;
        integer.mantLo = 0;
        integer.mantHi &= ~0u << (16414 - e);
        integer.signExp ^= REAL96_SIGN;
        integer.roundState = 0;
        // Removing the integer part before scaling brings the next digit forward: 3.25 returns 3
        // and leaves 0.25, which becomes 2.5.
        Real96Add(x, &integer, x);
    }
    TimesTen(x);
    return n;
}

void Real96ToVaxD(const Real96 *x, uint8_t out[8])
{
    // The target exponent is excess 128 for a mantissa in [0.5, 1), so 1.0 becomes 16383 - 16254 =
    // 129. At 0 or below all eight bytes are zero.
    int32_t e = (int32_t)Exp(x) - 16254;
    uint16_t w[4] = {0, 0, 0, 0};
    if (e > 0) {
        const uint64_t m = Mant(x);
        const uint32_t sign = Sign(x) << 15;
        // The integer bit is implied in the target, so it is masked off and 55 fraction bits stay.
        uint64_t frac = (m >> 8) & ((1ull << 55) - 1);
        if (((m >> 7) & 1) && ((frac & 1) || (m & 0x7F))) {
            frac++;
            // Rounding carried out of the fraction, so the value is the next power of two with an
            // empty fraction.
            if (frac >> 55) {
                frac = 0;
                e++;
            }
        }
        // Values too large, infinities and NaNs included, become the largest magnitude written
        // here, as this path has no code for infinity.
        if (e >= 255) {
            w[0] = (uint16_t)(sign | 0x7F7F);
            w[1] = w[2] = w[3] = 0xFFFF;
        } else {
            w[0] = (uint16_t)(sign | ((uint32_t)e << 7) | (uint32_t)(frac >> 48));
            w[1] = (uint16_t)(frac >> 32);
            w[2] = (uint16_t)(frac >> 16);
            w[3] = (uint16_t)frac;
        }
        if ((w[0] & 0x7FFF) == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0)
            w[0] = 0;
    }
    // The words go out with the most significant first, but each has its low byte first: 1.0 has
    // w[0] = 0x4080 and begins with bytes 0x80, 0x40.
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (uint8_t)w[i];
        out[2 * i + 1] = (uint8_t)(w[i] >> 8);
    }
}
