// The FPA floating-point coprocessor: eight extended-precision registers
// F0-F7, its status register and its instructions.
//
// F0-F7 are Real96 values owned here, zero at start and never cleared by a
// reset; FPSR (47) and the control register (48) live in the core register
// file. Arithmetic runs in Real96 and is rounded once, to the instruction's
// destination precision and by its rounding-mode field, when the result is
// written. Transcendentals and powers go through the host's double
// functions. No FPA exception is raised or recorded in FPSR.
//
// Record fields: `op1`, `op2`, `op3` per instruction; `precision` is the
// destination precision (0 single, 1 double, 2 extended, 3 invalid) of
// data operations and FLT, the storage type of LDF/STF (3 unsupported) and
// the register count of LFM/SFM (0 meaning 4); `rounding` is 0 nearest,
// 1 toward plus infinity, 2 toward minus infinity, 3 toward zero.
//
// Memory images, lowest address first: single one word; double the high
// word then the low word in either byte order; extended on a little-endian
// target `mantLo`, `mantHi`, then `signExp` | `roundState` << 16, on a
// big-endian target (any non-zero working byte order) the same three words
// in the opposite order.
//
// Single-threaded.
#pragma once

#include <cstdint>

#include "arm/real96.h"
#include "disasm/arm_decoded.h"

enum : uint32_t {
    ARM_REG_FPSR = 47,
    ARM_REG_FPCR = 48,
    ARM_FPA_REGISTERS = 8,
    ARM_FPSR_AC = 1u << 12,  // alternative carry rule of the comparisons
};

// Values of `precision` for data operations and of the write `part`.
enum : uint32_t {
    ARM_FPA_SINGLE = 0,
    ARM_FPA_DOUBLE = 1,
    ARM_FPA_EXTENDED = 2,
    ARM_FPA_INVALID_PRECISION = 3,
    ARM_FPA_PART_SIGN_EXP = 0,
    ARM_FPA_PART_MANT_HI = 1,
    ARM_FPA_PART_MANT_LO = 2,
    ARM_FPA_PART_ALL = 3,
};

extern Real96 ArmFpaRegisters[ARM_FPA_REGISTERS];

// Operand n: 0-7 F0-F7 (all twelve bytes), 8-15 the constants 0.0, 1.0,
// 2.0, 3.0, 4.0, 5.0, 0.5, 10.0. Without an FPA it raises the
// undefined-instruction exception and answers a NaN; n above 15 is a fatal
// assertion.
void ReadFpaOperand(uint32_t n, Real96 *out);

// Writes F[reg]. Precision 0 and 1 round the value (its `roundState` is the
// incoming state) to single or double by the rounding mode and widen it
// back with `roundState` 0; precision 2 stores the word `part` selects (3:
// all twelve bytes), a whole value rounded toward the mode when the value's
// state says the extended result was rounded the other way; precision 3
// raises the undefined-instruction exception and writes nothing. reg above
// 7 is a fatal assertion, another part a panic.
void WriteFpaRegister(uint32_t reg, const Real96 *value, uint32_t rounding, uint32_t precision,
                      uint32_t part);

// WriteFpaRegister(op1, value, rounding, precision, 3) of the record.
void WriteFpaResult(const ArmDecodedInstruction *inst, const Real96 *value);

// Memory-image conversions (see above for the word order).
void FpaWordsToExtended(uint32_t w0, uint32_t w1, uint32_t w2, Real96 *out);
void FpaExtendedToWords(const Real96 *value, uint32_t *w0, uint32_t *w1, uint32_t *w2);
void FpaWordsToDouble(uint32_t low, uint32_t high, uint64_t *out);
void FpaDoubleToWords(const uint64_t *dbl, uint32_t *low, uint32_t *high);
void FpaWordToSingle(uint32_t w, uint32_t *out);
void FpaSingleToWord(const uint32_t *single, uint32_t *w);
// The half-precision image in the low 16 bits of a word.
void FpaWordToHalf(uint32_t w, uint16_t *out);
// Copies a double's bit pattern.
void CopyDouble(const uint64_t *from, uint64_t *to);

// The debugger's view of F0-F7 (register numbers 16 + 3 reg + word): word 0
// is sign << 31 | exponent << 16 | `roundState`, word 1 `mantHi`, word 2
// `mantLo`. A write of word 0 takes the sign and exponent from bits 16-31
// and `roundState` from bits 0-15. Served whatever the FPU type.
uint32_t ArmFpaReadDebugWord(uint32_t reg, uint32_t word);
void ArmFpaWriteDebugWord(uint32_t reg, uint32_t word, uint32_t value);
