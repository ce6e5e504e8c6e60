// The vector extension of the ARM_VE processor model: sixteen vector
// registers of four extended reals, a four-element accumulator, sixteen
// address registers into a separate vector memory, and a flags register.
//
// Every value written into a vector register is rounded to IEEE single
// precision, so the registers behave as single-precision vectors; element
// arithmetic runs in Real96. The accumulator, the address registers, the
// flags and a single-precision mirror of every element live in the core
// register file:
//
//   64 + 4 r + i   mirror of element i of vector register r (written only)
//   128 + k        address register k: a vector-memory index
//   144 + i        accumulator element i as single-precision bits
//   148            flags: Z0-3 (bits 0-3), N0-3 (4-7), tiny T0-3 (8-11),
//                  infinite I0-3 (12-15), "some element" Z N T I (16-19),
//                  sticky Z N T I (20-23), FFLG1 summaries I (28), Z (30),
//                  N (31)
//
// Record fields: Vd `op1`, Vn `op2`, Vm `op3`; `veElements` selects the
// elements (0 none, 1 elements 0-1, 2 elements 0-2, 3 all, 4-7 one
// element), `veScalar` the broadcast element of the second operand (0 none,
// 4-7 element code - 4).
//
// Single-threaded.
#pragma once

#include <cstdint>

#include "arm/real96.h"
#include "disasm/arm_decoded.h"

enum : uint32_t {
    ARM_VE_REGISTERS = 16,
    ARM_VE_ELEMENTS = 4,
    ARM_VE_MIRROR_BASE = 64,
    ARM_VE_ADDRESS_BASE = 128,
    ARM_VE_ACCUMULATOR_BASE = 144,
    ARM_VE_FLAGS = 148,
    ARM_VE_MEMORY_BASE = 0x08000000,
    VE_FIELD_NONE = 0,
    VE_FIELD_ALL = 3,
    VE_FIELD_ELEMENT0 = 4,
};

// Element operation codes of ArmVeElementOp.
enum : uint32_t {
    ARM_VE_OP_ADD = 1,
    ARM_VE_OP_SUB = 2,
    ARM_VE_OP_MUL = 3,
    ARM_VE_OP_MIN = 4,
    ARM_VE_OP_MAX = 5,
    ARM_VE_OP_NONE = 6,
    ARM_VE_OP_DIV = 7,
    ARM_VE_OP_RANDOM = 8,
    ARM_VE_OP_SQRT = 9,
    ARM_VE_OP_SIN_QUARTER = 10,   // sine of a x pi/2
    ARM_VE_OP_COS_QUARTER = 11,   // cosine of a x pi/2
    ARM_VE_OP_ACOS_QUARTER = 12,  // arc cosine of a over pi/2
};

// Element 4 r + i is element i of register r; zero at start, never cleared.
extern Real96 ArmVeRegisterFile[ARM_VE_REGISTERS * ARM_VE_ELEMENTS];

// reg outside 0-15 is a fatal assertion.
void ArmVeGetVectorRegister(int32_t reg, Real96 out[4]);
// Prints a newline, then "n:  [a, b, c, d]" (one blank before the bracket
// from register 10 on) for every register with an element other than 0.0,
// the elements as doubles with "%g". A diagnostic with no caller.
void ArmDumpVectorRegisters(void);
// For each element the field selects: rounds in[i] to single precision
// (to nearest with its roundState, which is cleared in in[i]), stores it
// and writes the single's bits to the mirror register.
void ArmVeSetVectorRegister(uint32_t field, int32_t reg, Real96 in[4]);
void ArmVeReadAccumulator(Real96 out[4]);
// All four elements, each rounded to single precision.
void ArmVeWriteAccumulator(const Real96 in[4]);

// Whether the field selects element code 4 + i; another code is a fatal
// assertion.
bool ArmVeFieldSelects(uint32_t field, uint32_t element);
// True for the one-element fields 4-7.
bool ArmVeFieldIsSingle(uint32_t field);

void ArmVeElementOp(uint32_t op, const Real96 *a, const Real96 *b, Real96 *result);
// R[i] = A[i] op B[i] (or B[scalar - 4]) for the selected elements, in
// element order; unselected R elements are left alone.
void ArmVeVectorOp(uint32_t op, const Real96 A[4], const Real96 B[4], Real96 R[4],
                   uint32_t field, uint32_t scalar);
// D[e] = V[0] + V[1] + V[2] (+ V[3] for count 4) for the selected elements;
// a scalar is reported and ignored.
void ArmVeSumElements(uint32_t count, const Real96 V[4], Real96 D[4], uint32_t field,
                      uint32_t scalar);
// D[e] = V[scalar - 4] for the selected elements (op 6).
void ArmVeBroadcastVector(uint32_t op, const Real96 V[4], Real96 D[4], uint32_t field,
                          uint32_t scalar);
// Recomputes the flags register from a result; the sticky bits stay.
void ArmVeUpdateFlags(const Real96 R[4], uint32_t field);
// Non-zero, but a single-precision zero or subnormal once rounded.
bool ArmVeIsTinySingle(const Real96 *x);
// The vector-memory byte address of FLDV/FSTV (address register `op2`,
// index offset `op3`, `updown`, `preindex`, `writeback`); called again with
// undo set after a failed access, it puts the address register back.
uint32_t ArmVeVectorAddress(const ArmDecodedInstruction *inst, bool undo);

// The part of the register reset that belongs to the vector extension: on
// an ARM_VE processor vector register 15 becomes (0.0, 1.0, -1.0, 0.5).
void ArmVeReset(void);
