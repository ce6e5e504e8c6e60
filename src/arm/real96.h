// The 96-bit extended real on which the core's floating-point units compute,
// and the library of operations on it.
//
// A value is a 64-bit mantissa with an explicit integer bit (bit 31 of
// `mantHi`), a sign and a 15-bit exponent (bias 16383), and `roundState`,
// which records how the operation that produced the value rounded it:
// 0 exact, 1 the stored magnitude is larger than the exact result, 2 it is
// smaller. Carrying that state with the value lets a later conversion to a
// narrower format round a second time without double-rounding error.
//
// Classes by exponent field e and mantissa m: zero (e 0, m 0, either sign);
// denormal (e 0, m not 0; every operation treats exponent 0 as 1); normal;
// infinity (e 0x7FFF, m 0x8000000000000000); NaN (e 0x7FFF and the mantissa
// below the integer bit non-zero). NaNs made here carry a reason code in
// bits 16-23 of `mantHi` (REAL96_NAN_*).
//
// IEEE images: a half is a uint16_t, a single a uint32_t, a double a
// uint64_t bit pattern (sign in bit 63).
//
// Every function is pure: it reads its operands through pointers, writes
// its result through a pointer (which may alias an operand), keeps no state,
// allocates nothing and never fails; any thread may call it.
#pragma once

#include <cstdint>

struct Real96 {
    uint32_t mantLo;
    uint32_t mantHi;
    uint16_t signExp;
    uint16_t roundState;
};

// The intermediate of the fused multiply-add: a 128-bit mantissa (bit 63 of
// `mantHi` the integer bit) with the sign and exponent of a Real96.
struct WideReal {
    uint64_t mantLo;
    uint64_t mantHi;
    uint16_t signExp;
};

// Rounding codes. 0-2 never adjust (chop).
typedef uint32_t RoundingCode;
enum : uint32_t {
    REAL96_ROUND_CHOP = 0,
    REAL96_ROUND_TOWARD_ZERO = 3,
    REAL96_ROUND_UP = 4,          // toward plus infinity
    REAL96_ROUND_DOWN = 5,        // toward minus infinity
    REAL96_ROUND_NEAREST = 6,     // ties to even
    REAL96_ROUND_NEAREST_AWAY = 7,
    REAL96_ROUND_ODD = 8,
};

// Values of `roundState`.
enum : uint32_t {
    REAL96_EXACT = 0,
    REAL96_ROUNDED_UP = 1,    // stored magnitude above the exact result
    REAL96_ROUNDED_DOWN = 2,  // stored magnitude below it
};

// Reason codes of the NaNs the library makes.
enum : uint32_t {
    REAL96_NAN_INF_MINUS_INF = 2,
    REAL96_NAN_DIVIDE = 4,         // 0 / 0 or infinity / infinity
    REAL96_NAN_ZERO_TIMES_INF = 8,
    REAL96_NAN_DEFAULT = 21,
};

enum : uint32_t {
    REAL96_EXP_MASK = 0x7FFF,
    REAL96_EXP_BIAS = 16383,
    REAL96_SIGN = 0x8000,
};

// --- Rounding decision --------------------------------------------------------

// +1 increment the magnitude, 0 keep it, -1 decrement it. guard: the first
// bit below the kept part; sticky: any lower bit; lsb: the lowest kept bit;
// sign: 1 for a negative value; inState: the state the value already carries.
int32_t Real96RoundDecision(RoundingCode code, uint32_t inState, uint32_t guard,
                            uint32_t sticky, uint32_t lsb, uint32_t sign);

// --- Exact conversions into Real96 (roundState 0) -----------------------------

void Uint32ToReal96(uint32_t value, Real96 *out);
void Int32ToReal96(int32_t value, Real96 *out);
void Uint64ToReal96(uint64_t value, Real96 *out);
void Int64ToReal96(int64_t value, Real96 *out);
void HalfToReal96(const uint16_t *half, Real96 *out);
void SingleToReal96(const uint32_t *single, Real96 *out);
void DoubleToReal96(const uint64_t *dbl, Real96 *out);
// Fractions of 2^31: 0x80000000 is -1.0. Q15 reads the upper 16 bits.
void Q31ToReal96(const uint32_t *word, Real96 *out);
void Q15ToReal96(const uint32_t *word, Real96 *out);

// --- Conversions to IEEE formats ----------------------------------------------
//
// Core form (...Rounded): rounds by `code`; *state carries the value's
// incoming state in and the outgoing state out. A result that is exact
// passes the incoming state through. Overflow gives infinity with state 1
// whatever the code; infinities and NaNs are copied without rounding.
void Real96ToHalfRounded(const Real96 *x, uint16_t *out, RoundingCode code, int32_t *state);
void Real96ToSingleRounded(const Real96 *x, uint32_t *out, RoundingCode code, int32_t *state);
void Real96ToDoubleRounded(const Real96 *x, uint64_t *out, RoundingCode code, int32_t *state);
// Given code and incoming state; the outgoing state is dropped.
void Real96ToHalfWithState(const Real96 *x, uint16_t *out, RoundingCode code, int32_t inState);
void Real96ToSingleWithState(const Real96 *x, uint32_t *out, RoundingCode code, int32_t inState);
void Real96ToDoubleWithState(const Real96 *x, uint64_t *out, RoundingCode code, int32_t inState);
// mode 0, 1, 2: to nearest with that incoming state; any other mode is the
// rounding code, with incoming state 0.
void Real96ToHalfMode(const Real96 *x, uint16_t *out, uint32_t mode);
void Real96ToSingleMode(const Real96 *x, uint32_t *out, uint32_t mode);
void Real96ToDoubleMode(const Real96 *x, uint64_t *out, uint32_t mode);
// To nearest with x's own state, which is then cleared (x is modified).
void Real96ToHalf(Real96 *x, uint16_t *out);
void Real96ToSingle(Real96 *x, uint32_t *out);
void Real96ToDouble(Real96 *x, uint64_t *out);
// The same as a host double, x left alone.
double Real96ToHostDouble(const Real96 *x);

// Double to single without the extended real. mode: 0 nearest even,
// 1 nearest with ties toward zero, 2 nearest with ties away, 4 toward plus
// infinity, 5 toward minus infinity, anything else chop. Returns bits:
// 2 overflow to infinity or underflow to zero, 8 denormal result, 16 an
// infinity, 32 a NaN.
uint32_t DoubleToSingleRounded(const uint64_t *dbl, uint32_t *out, uint32_t mode,
                               bool keepDenormal, bool flushToZero);

// --- Conversions to integers -----------------------------------------------------
//
// Out-of-range values saturate by sign (NaNs and infinities included);
// the Nearest forms round ties to even.
void Real96ToInt32Trunc(const Real96 *x, int32_t *out);
void Real96ToInt32Nearest(const Real96 *x, int32_t *out);
// A negative x gives the two's-complement pattern of Real96ToInt32Trunc.
void Real96ToUint32Trunc(const Real96 *x, uint32_t *out);
// Negative values give 0.
void Real96ToUint32Clamp(const Real96 *x, uint32_t *out);
// Below 2^30 or negative: Real96ToInt32Nearest.
void Real96ToUint32Nearest(const Real96 *x, uint32_t *out);
// x below 2^31 gives 0; the integer part rounded on its first dropped bit
// otherwise.
void Real96ToUint32Top(const Real96 *x, uint32_t *out);
void Real96ToInt64Trunc(const Real96 *x, int64_t *out);
void Real96ToInt64Nearest(const Real96 *x, int64_t *out);
void Real96ToUint64Trunc(const Real96 *x, uint64_t *out);
// The truncated value as two halves: returns the low 32 bits and writes the
// high 32 bits.
uint32_t Real96ToUint64HalvesTrunc(const Real96 *x, uint32_t *high);
uint32_t Real96ToInt64HalvesTrunc(const Real96 *x, uint32_t *high);

// x * 2^31 truncated toward minus infinity, saturated; Q15 keeps its top
// 16 bits in the upper half of the word.
void Real96ToQ31(const Real96 *x, int32_t *out);
void Real96ToQ15(const Real96 *x, uint32_t *out);

// --- Arithmetic -------------------------------------------------------------------
//
// Rounded to nearest even in 64 bits. The plain forms store the rounding
// state in the result's roundState; the WithStatus forms leave roundState 0
// and write the state through their last argument.
void Real96Add(const Real96 *a, const Real96 *b, Real96 *out);
void Real96Sub(const Real96 *a, const Real96 *b, Real96 *out);  // a - b
void Real96Mul(const Real96 *a, const Real96 *b, Real96 *out);
void Real96Div(const Real96 *a, const Real96 *b, Real96 *out);  // a / b
void Real96AddWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);
void Real96SubWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);
void Real96MulWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);
void Real96DivWithStatus(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);
// a * b + c with one rounding.
void Real96FusedMulAdd(const Real96 *a, const Real96 *b, const Real96 *c, Real96 *out);
void Real96FusedMulAddWithStatus(const Real96 *a, const Real96 *b, const Real96 *c,
                                 Real96 *out, int32_t *state);

// -1 a < b, 0 equal (+0 equals -0), 1 a > b, 2 unordered.
int32_t Real96Compare(const Real96 *a, const Real96 *b);
// A NaN first operand wins, then a NaN second operand; -0 is below +0.
void Real96Min(const Real96 *a, const Real96 *b, Real96 *out);
void Real96Max(const Real96 *a, const Real96 *b, Real96 *out);
void Real96Negate(const Real96 *x, Real96 *out);
void Real96Floor(const Real96 *x, Real96 *out);
void Real96Ceil(const Real96 *x, Real96 *out);

// --- Classification ---------------------------------------------------------------

// 2 NaN, 0 plus zero, -1 any other value with the sign set, 1 otherwise.
int32_t Real96SignClass(const Real96 *x);
int32_t DoubleSignClass(const uint64_t *dbl);
// 1 and the value when x is an integer of magnitude below 2^31, else 0.
int32_t Real96IsInt32(const Real96 *x, int32_t *value);
// A power of two with exponent field between 16283 and 16483 (exclusive).
bool Real96IsModestPowerOfTwo(const Real96 *x);
// The library's NaN with that reason (0 means REAL96_NAN_DEFAULT).
void Real96MakeNaN(Real96 *out, uint32_t reason);

inline bool Real96IsNaN(const Real96 *x)
{
    return (x->signExp & REAL96_EXP_MASK) == REAL96_EXP_MASK &&
           ((x->mantHi << 1) | x->mantLo) != 0;
}
inline bool Real96IsInfinite(const Real96 *x)
{
    return (x->signExp & REAL96_EXP_MASK) == REAL96_EXP_MASK && !Real96IsNaN(x);
}
inline bool Real96IsZero(const Real96 *x)
{
    return (x->signExp & REAL96_EXP_MASK) == 0 && x->mantHi == 0 && x->mantLo == 0;
}
inline bool Real96IsNegative(const Real96 *x)
{
    return (x->signExp & REAL96_SIGN) != 0;
}

// --- Further formats ----------------------------------------------------------------

// x = 10x + digit; an exponent of 32764 or more makes x plus infinity.
void Real96MulTenAddDigit(Real96 *x, uint32_t digit);
// Returns the integer part of x (x below 2^32) and leaves x = 10 x its
// fraction.
uint32_t Real96TakeDigit(Real96 *x);
// The 8-byte VAX D floating image: four 16-bit words, most significant
// first, each stored low byte first.
void Real96ToVaxD(const Real96 *x, uint8_t out[8]);

// --- Building blocks ---------------------------------------------------------------

// Shifts the mantissa right by n; the bits shifted out become guard (4),
// round (2) and sticky (1) in *guard3. The sign and exponent are copied.
void Real96ShiftMantissa(Real96 *out, const Real96 *in, uint32_t n, uint32_t *guard3);
// The same, dropping the bits shifted out.
void Real96ShiftMantissaPlain(Real96 *out, const Real96 *in, uint32_t n);
// Shifts in to the (larger) exponent field `exponent`, which out takes.
void Real96AlignToExponent(Real96 *out, const Real96 *in, uint32_t exponent,
                           uint32_t *guard3);
// The sum of x and y, y already aligned to x's exponent with guard3 holding
// the bits shifted out of it.
void Real96AddAligned(const Real96 *x, const Real96 *y, Real96 *out, uint32_t guard3,
                      int32_t *state);
// Multiplication and division of finite operands.
void Real96MulFinite(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);
void Real96DivFinite(const Real96 *a, const Real96 *b, Real96 *out, int32_t *state);

void Real96ToWide(const Real96 *x, WideReal *out);
// Rounds to a Real96 by `code` with *state in and out as in the IEEE
// conversions.
void WideToReal96Rounded(const WideReal *x, Real96 *out, RoundingCode code, int32_t *state);
// Shifts the mantissa right to the exponent field `exponent` (not below the
// operand's own), rounding to nearest; on a tie the result is left alone
// when its lowest bit equals `hint` and incremented otherwise.
void WideShiftToExponent(WideReal *out, const WideReal *in, uint32_t exponent,
                         uint32_t hint, int32_t *state);
// The same without rounding; an exponent below the operand's shifts left.
void WideShiftToExponentPlain(WideReal *out, const WideReal *in, uint32_t exponent);
void WideAddAligned(const WideReal *x, const WideReal *y, WideReal *out, int32_t *state);
void WideAddWithStatus(const WideReal *a, const WideReal *b, WideReal *out, int32_t *state);
void WideAdd(const WideReal *a, const WideReal *b, WideReal *out);
void WideMulFinite(const WideReal *a, const WideReal *b, WideReal *out);
void WideMulWithStatus(const WideReal *a, const WideReal *b, WideReal *out, int32_t *state);
void WideMul(const WideReal *a, const WideReal *b, WideReal *out);
void WideMakeNaN(WideReal *out, uint32_t reason);
