// 64-bit integers held as two 32-bit halves, as the execution core keeps
// its long products and 64-bit accumulations, with the operations over them:
// add, subtract, negate, products (also to 128 bits), quotients and
// remainders, shifts and rotations, bit operations, comparisons, conversion
// to and from the 96-bit extended real, text in and out; and the sign
// extension of an n-bit field that the core and the decoder use.
//
// Every operation writes a caller-provided result, which may be one of its
// operands, and wraps modulo 2^64 unless stated otherwise. Values are read
// as unsigned or as two's complement by each operation. No state is kept
// except the text buffer of int64_to_text.
#pragma once

#include <cstdint>

struct TwoHalfInt64 {
    uint32_t low;
    uint32_t high;
};

// The 96-bit extended real of the FPA and vector registers as this library
// reads and writes it: the mantissa with an explicit leading one in bit 31
// of `mant_high`, the sign in bit 15 and the exponent (bias 16383) in bits
// 0-14 of `sign_exponent`, and a last half-word that conversions set to 0.
// It has the layout of the core's Real96 (arm/real96.h), which sits above
// this library; the core hands values over field by field.
struct TwoHalfReal96 {
    uint32_t mant_low;
    uint32_t mant_high;
    uint16_t sign_exponent;
    uint16_t pad;
};

void int64_add(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_sub(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_neg(TwoHalfInt64 &r, const TwoHalfInt64 &a);
// The low 64 bits of the product.
void int64_mul(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void uint32_mul_wide(TwoHalfInt64 &r, uint32_t a, uint32_t b);
// The 128-bit unsigned and signed products as high and low values.
void uint64_mul_wide(TwoHalfInt64 &hi, TwoHalfInt64 &lo, const TwoHalfInt64 &a,
                     const TwoHalfInt64 &b);
void int64_mul_wide(TwoHalfInt64 &hi, TwoHalfInt64 &lo, const TwoHalfInt64 &a,
                    const TwoHalfInt64 &b);

// Quotients truncate toward zero; a signed remainder has the sign of a. A
// divisor of 0 gives the quotient 0 and the remainder a. The most negative
// 32-bit value divided by -1 gives +2^31; the most negative 64-bit value
// divided by -1 gives itself.
void uint64_div(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void uint64_rem(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_div(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_rem(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);

void int64_and(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_or(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_xor(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b);

bool int64_eq(const TwoHalfInt64 &a, const TwoHalfInt64 &b);
bool uint64_lt(const TwoHalfInt64 &a, const TwoHalfInt64 &b);
bool uint64_le(const TwoHalfInt64 &a, const TwoHalfInt64 &b);
bool int64_lt(const TwoHalfInt64 &a, const TwoHalfInt64 &b);
bool int64_le(const TwoHalfInt64 &a, const TwoHalfInt64 &b);
void int64_clear(TwoHalfInt64 &r);

// Shifts by a 64-bit count read as signed: -63..63 shift (a negative count
// shifts the other way: shl <-> shr, shl_keep_sign <-> sar), any other count
// gives 0 (also for sar of a negative value). int64_shl_keep_sign is the
// left shift that an arithmetic right shift by a negative count becomes.
void int64_shl(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);
void int64_shl_keep_sign(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);
void int64_shr(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);
void int64_sar(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);
// Rotations by n modulo 64; a negative n rotates the other way.
void int64_rotl(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);
void int64_rotr(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n);

// The extended real of the signed integer a (exact).
void int64_to_extended(const TwoHalfInt64 &a, TwoHalfReal96 &x);
// The integer of an extended real: truncated toward zero, or rounded to
// nearest with ties to even except that magnitudes in [0.5, 1) give +-1.
// Magnitudes of 2^63 and above saturate to 0x7FFFFFFF_FFFFFFFF, or to
// 0x80000000_00000000 for a negative sign.
void extended_to_int64_trunc(const TwoHalfReal96 &x, TwoHalfInt64 &r);
void extended_to_int64_round(const TwoHalfReal96 &x, TwoHalfInt64 &r);

// The integer written in text in base 8, 10 or 16 (optional sign, leading
// zeros, in base 16 an optional "x"); overflow is set when the value does
// not fit in 64 bits. Another base gives 0.
void int64_from_text(TwoHalfInt64 &r, const char *text, int32_t base, bool &overflow);
// "+" then the high half in hexadecimal, the low half in eight hexadecimal
// digits and a NUL character, in a buffer that the next call overwrites;
// length (when given) receives the count including that NUL.
const char *int64_to_text(const TwoHalfInt64 &a, int32_t *length);

// The low n bits of value sign-extended to 32 bits; n = 32 (or more) gives
// value, n = 0 gives 0.
int32_t sign_extend_field(uint32_t value, int32_t n);
