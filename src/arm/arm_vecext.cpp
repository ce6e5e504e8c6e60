// The vector extension's registers, element operations and instruction
// handlers.
//
// Flags describe a result as computed in Real96, before it is rounded to
// single precision for the register: a result that overflows single
// precision but is finite does not count as infinite, and one that
// underflows counts as tiny, not as zero.
//
// About half of the instructions are not implemented; they print a fixed
// line on standard error and otherwise do nothing (no exception).
#include "arm/arm_vecext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arm/arm_config.h"
#include "arm/arm_handlers.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "base/genexit.h"

// Registers are copied out of this array, worked on as local vectors and written back through
// ArmVeSetVectorRegister. That is the path to use for changes, because it also rounds to single
// precision and updates the mirror in the core register file. Storing here directly would leave
// the two out of step.
Real96 ArmVeRegisterFile[ARM_VE_REGISTERS * ARM_VE_ELEMENTS];

namespace {

// Quarter turns to radians.
constexpr double kHalfPi = 1.5707963267948966;

// DoubleToReal96 reads the double as a 64-bit pattern, so the bits are copied over with memcpy
// instead of being read through a cast pointer.
void FromHostDouble(double d, Real96 *out)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    DoubleToReal96(&bits, out);
}

uint32_t SingleBits(const Real96 *x)
{
    // The conversion clears the roundState of the value it is given, so it works on a copy.
    // Callers can still derive flags from the unrounded original afterwards.
    Real96 copy = *x;
    uint32_t bits;
    Real96ToSingle(&copy, &bits);
    return bits;
}

// The broadcast element of a scalar code, or -1 for element-wise. Codes 1-3
// name no element.
int32_t ScalarIndex(uint32_t scalar)
{
    // VE_FIELD_NONE is 0, so it must be caught before the range check and the subtraction. Code 6,
    // for example, gives index 2.
    if (scalar == VE_FIELD_NONE)
        return -1;
    ASSERT(scalar >= VE_FIELD_ELEMENT0 && scalar <= 7, "false", "src/sim/armmex", __LINE__, 0);
    return (int32_t)(scalar - VE_FIELD_ELEMENT0);
}

// Takes a plain index 0-3 and turns it into the element code 4-7 that ArmVeFieldSelects expects.
inline bool Selects(uint32_t field, uint32_t i)
{
    return ArmVeFieldSelects(field, VE_FIELD_ELEMENT0 + i);
}

// The constant vector (1, 1, 1, 1) of the reciprocals.
const Real96 *OnesVector(void)
{
    // Built on the first call and shared by every later one. It is handed out as const and passed
    // only as the first operand, so it keeps its value.
    static Real96 ones[4];
    static bool built = false;
    if (!built) {
        for (Real96 &one : ones)
            Uint32ToReal96(1, &one);
        built = true;
    }
    return ones;
}

inline uint32_t Elements(const ArmDecodedInstruction *inst)
{
    return inst->veElements;
}

inline uint32_t Scalar(const ArmDecodedInstruction *inst)
{
    return inst->veScalar;
}

// Vd[E] = Vn op Vm(s), with or without a flag update.
void VectorArithmetic(ArmDecodedInstruction *inst, uint32_t op, bool flags)
{
    Real96 vn[4], vm[4], result[4];
    // Both sources are copied to locals before anything is written back, so Vd may be the same
    // register as Vn or Vm.
    ArmVeGetVectorRegister(inst->op2, vn);
    ArmVeGetVectorRegister(inst->op3, vm);
    // The result starts as the old Vd, so elements the field does not select hold defined values
    // throughout.
    ArmVeGetVectorRegister(inst->op1, result);
    ArmVeVectorOp(op, vn, vm, result, Elements(inst), Scalar(inst));
    // Writing the register rounds the stored value but leaves the magnitude in result unrounded,
    // which is what the flag update below works from.
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    if (flags)
        ArmVeUpdateFlags(result, Elements(inst));
}

// Vd[E] = op(Vm(s)) for the operations that read only their first operand
// (op 9-12) or none (op 8): the first operand is Vm element-wise.
void VectorMonadic(ArmDecodedInstruction *inst, uint32_t op)
{
    Real96 vm[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    ArmVeGetVectorRegister(inst->op1, result);
    ArmVeVectorOp(op, vm, vm, result, Elements(inst), Scalar(inst));
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

// P[E] = Vn x Vm(s); the unselected elements of P hold `fill`.
void Products(ArmDecodedInstruction *inst, const Real96 fill[4], Real96 products[4])
{
    Real96 vn[4], vm[4];
    ArmVeGetVectorRegister(inst->op2, vn);
    ArmVeGetVectorRegister(inst->op3, vm);
    // The fill has to be in place before the multiplication, which writes only the selected
    // elements and leaves the others as they are.
    std::memcpy(products, fill, 4 * sizeof(Real96));
    ArmVeVectorOp(ARM_VE_OP_MUL, vn, vm, products, Elements(inst), Scalar(inst));
}

// The field chooses only which elements of Vd receive the sum. The elements of Vm that are added
// depend on count alone.
void VectorSum(ArmDecodedInstruction *inst, uint32_t count)
{
    Real96 vm[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    ArmVeGetVectorRegister(inst->op1, result);
    ArmVeSumElements(count, vm, result, Elements(inst), Scalar(inst));
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

void NotSupported(const char *name)
{
    std::fprintf(stderr, "VE instruction %s is not supported yet\n", name);
}

} // namespace

// ---------------------------------------------------------------------------
// Registers

void ArmVeGetVectorRegister(int32_t reg, Real96 out[4])
{
    ASSERT((reg >= 0) && (reg <= 15), "(reg>=0) && (reg<=15)", "src/sim/armmex", __LINE__, 0);
    // The mask bounds the array index by itself, independently of the assertion above.
    std::memcpy(out, &ArmVeRegisterFile[4 * (reg & 15)], 4 * sizeof(Real96));
}

// The test for zero is made on the converted doubles, so a register holding only negative zeros is
// skipped too, while one with a NaN is printed.
void ArmDumpVectorRegisters(void)
{
    std::printf("\n");
    for (uint32_t r = 0; r < ARM_VE_REGISTERS; r++) {
        double values[ARM_VE_ELEMENTS];
        bool all_zero = true;
        for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
            values[i] = Real96ToHostDouble(&ArmVeRegisterFile[4 * r + i]);
            if (values[i] != 0.0)
                all_zero = false;
        }
        if (all_zero)
            continue;
        std::printf("%d:%s[%g, %g, %g, %g]\n", (int)r, r < 10 ? "  " : " ", values[0], values[1],
                    values[2], values[3]);
    }
}

void ArmVeSetVectorRegister(uint32_t field, int32_t reg, Real96 in[4])
{
    ASSERT((reg >= 0) && (reg <= 15), "(reg >=0) && (reg <= 15)", "src/sim/armmex", __LINE__,
           0);
    // The masked number is used for both the array and the mirror, so the two always refer to the
    // same register.
    const uint32_t r = (uint32_t)reg & 15;
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(field, i))
            continue;
        uint32_t single;
        Real96ToSingle(&in[i], &single);
        // The register takes the value widened back from the single, not in[i], so it holds
        // exactly what the mirror bits say. Element 2 of register 15 is array entry 62 and core
        // register 64 + 60 + 2 = 126.
        SingleToReal96(&single, &ArmVeRegisterFile[4 * r + i]);
        ArmSetReg(ARM_VE_MIRROR_BASE + 4 * r + i, single);
    }
}

// Widens the single-precision bits in core registers 144-147. The accumulator has no Real96 copy,
// so any extra precision of an earlier sum is gone by the time it is read.
void ArmVeReadAccumulator(Real96 out[4])
{
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        const uint32_t bits = ArmGetReg(ARM_VE_ACCUMULATOR_BASE + i);
        SingleToReal96(&bits, &out[i]);
    }
}

void ArmVeWriteAccumulator(const Real96 in[4])
{
    // SingleBits rounds a copy, so the caller's vector stays unrounded and can still be used for
    // the flags after this call.
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++)
        ArmSetReg(ARM_VE_ACCUMULATOR_BASE + i, SingleBits(&in[i]));
}

void ArmVeReset(void)
{
    if (ArmProcessorModel != ARM_MODEL_VE)
        return;
    // The IEEE single-precision bit patterns of 0.0, 1.0, -1.0 and 0.5.
    static constexpr uint32_t kInitial[4] = {0x00000000, 0x3F800000, 0xBF800000, 0x3F000000};
    Real96 values[4];
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++)
        SingleToReal96(&kInitial[i], &values[i]);
    // Going through the normal register write sets the mirror registers 124-127 as well. Vector
    // registers 0-14 are not touched.
    ArmVeSetVectorRegister(VE_FIELD_ALL, 15, values);
}

// ---------------------------------------------------------------------------
// Fields

bool ArmVeFieldSelects(uint32_t field, uint32_t element)
{
    ASSERT(element >= VE_FIELD_ELEMENT0 && element <= 7, "false", "src/sim/armmex", __LINE__, 0);
    const uint32_t i = element - VE_FIELD_ELEMENT0;
    // Codes 1-3 select a run of elements starting at element 0, and the default case compares
    // against one element. Field 6 gives 6 - 4 = 2 and so selects element 2 only; a field above 7
    // gives 4 or more and matches nothing.
    switch (field) {
    case 0: return false;
    case 1: return i <= 1;
    case 2: return i <= 2;
    case 3: return true;
    default: return field - VE_FIELD_ELEMENT0 == i;
    }
}

bool ArmVeFieldIsSingle(uint32_t field)
{
    return field >= VE_FIELD_ELEMENT0 && field <= 7;
}

// ---------------------------------------------------------------------------
// Element and vector operations

void ArmVeElementOp(uint32_t op, const Real96 *a, const Real96 *b, Real96 *result)
{
    // Receives the status of the Real96 operations and is then dropped. Flags are worked out later
    // from the result itself, by ArmVeUpdateFlags.
    int32_t state;
    switch (op) {
    case ARM_VE_OP_ADD:
        Real96AddWithStatus(a, b, result, &state);
        break;
    case ARM_VE_OP_SUB:
        Real96SubWithStatus(a, b, result, &state);
        break;
    case ARM_VE_OP_MUL:
        Real96MulWithStatus(a, b, result, &state);
        break;
    case ARM_VE_OP_MIN:
        // Ties and unordered pairs give b.
        *result = Real96Compare(a, b) == -1 ? *a : *b;
        break;
    case ARM_VE_OP_MAX: {
        // Ties give b, unordered pairs a.
        const int32_t c = Real96Compare(a, b);
        *result = (c == -1 || c == 0) ? *b : *a;
        break;
    }
    case ARM_VE_OP_DIV:
        Real96DivWithStatus(a, b, result, &state);
        break;
    // Reads neither operand. The mask keeps a whole number from 0 to 32767, which a single holds
    // exactly. Each selected element makes its own call to rand, so the element order decides
    // which draw goes where.
    case ARM_VE_OP_RANDOM:
        Int32ToReal96(std::rand() & 0x7FFF, result);
        break;
    // The functions from here on go through the host's double, whose 53 significant bits are well
    // above the 24 that a register keeps. The root of a negative number is a NaN.
    case ARM_VE_OP_SQRT:
        FromHostDouble(std::sqrt(Real96ToHostDouble(a)), result);
        break;
    // The operand counts quarter turns, so 1 means 90 degrees and gives a sine of 1. Because
    // kHalfPi is itself rounded, the cosine of 1 comes out near 6e-17 instead of 0 and does not
    // count as zero in the flags.
    case ARM_VE_OP_SIN_QUARTER:
        FromHostDouble(std::sin(Real96ToHostDouble(a) * kHalfPi), result);
        break;
    case ARM_VE_OP_COS_QUARTER:
        FromHostDouble(std::cos(Real96ToHostDouble(a) * kHalfPi), result);
        break;
    // The arc cosine runs from 0 to pi, so the result runs from 0 to 2: operand 1 gives 0, 0 gives
    // 1 and -1 gives 2. Operands outside -1 to 1 give a NaN.
    case ARM_VE_OP_ACOS_QUARTER:
        FromHostDouble(std::acos(Real96ToHostDouble(a)) / kHalfPi, result);
        break;
    default:
        break;  // ARM_VE_OP_NONE and unknown codes leave the result alone
    }
}

void ArmVeVectorOp(uint32_t op, const Real96 A[4], const Real96 B[4], Real96 R[4],
                   uint32_t field, uint32_t scalar)
{
    // Only the second operand is ever broadcast. With a broadcast, R must not share storage with
    // B, since writing the broadcast element would change the operand of the elements after it.
    const int32_t broadcast = ScalarIndex(scalar);
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (Selects(field, i))
            ArmVeElementOp(op, &A[i], broadcast >= 0 ? &B[broadcast] : &B[i], &R[i]);
    }
}

void ArmVeSumElements(uint32_t count, const Real96 V[4], Real96 D[4], uint32_t field,
                      uint32_t scalar)
{
    if (scalar != VE_FIELD_NONE)
        std::fprintf(stderr, "fsum instruction must not broadcast\n");
    // The additions run strictly from left to right, which matters because each one may round. The
    // sum is complete before D is written, so D may be the same array as V. A count other than 4
    // adds three elements.
    Real96 sum = V[0];
    ArmVeElementOp(ARM_VE_OP_ADD, &sum, &V[1], &sum);
    ArmVeElementOp(ARM_VE_OP_ADD, &sum, &V[2], &sum);
    if (count == 4)
        ArmVeElementOp(ARM_VE_OP_ADD, &sum, &V[3], &sum);
    for (uint32_t e = 0; e < ARM_VE_ELEMENTS; e++) {
        if (Selects(field, e))
            D[e] = sum;
    }
}

void ArmVeBroadcastVector(uint32_t op, const Real96 V[4], Real96 D[4], uint32_t field,
                          uint32_t scalar)
{
    for (uint32_t e = 0; e < ARM_VE_ELEMENTS; e++) {
        if (!Selects(field, e))
            continue;
        // Checked inside the loop, so a missing scalar is fatal only when the field selects at
        // least one element.
        ASSERT(scalar != VE_FIELD_NONE, "broad!=VE_FIELD_NONE", "src/sim/armmex", __LINE__, 0);
        const int32_t index = ScalarIndex(scalar);
        // Only ARM_VE_OP_NONE copies the element. Another operation code leaves D unchanged, and
        // the index test keeps -1 from being used as a subscript.
        if (op == ARM_VE_OP_NONE && index >= 0)
            D[e] = V[index];
    }
}

bool ArmVeIsTinySingle(const Real96 *x)
{
    // The sign is masked off so that magnitudes compare as integers. 0x00800000 is the smallest
    // normal single, 2^-126; infinities and NaNs lie above it and are not tiny.
    const uint32_t magnitude = SingleBits(x) & 0x7FFFFFFF;
    if (magnitude >= 0x00800000)
        return false;
    // The rounded value is zero or subnormal here, so the unrounded one decides. 2^-200 rounds to
    // zero and is still tiny, while a true zero has no exponent or mantissa bits and is not.
    return (x->signExp & REAL96_EXP_MASK) != 0 || x->mantHi != 0 || x->mantLo != 0;
}

void ArmVeUpdateFlags(const Real96 R[4], uint32_t field)
{
    // Only the sticky bits 20-23 survive. The per-element and "some element" bits are rebuilt
    // below, and the summaries left by FFLG1 are cleared, so FFLG1 has to run after the operation
    // it describes.
    uint32_t flags = ArmGetReg(ARM_VE_FLAGS) & 0x00F00000;
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(field, i))
            continue;
        const Real96 &r = R[i];
        // Each condition found below sets three bits at once: the element's own, the "some
        // element" one and the sticky one. A zero in element 2 sets 0x4, 0x10000 and 0x100000, or
        // 0x110004 together.
        const uint32_t exponent = r.signExp & REAL96_EXP_MASK;
        if (exponent == 0 && r.mantHi == 0 && r.mantLo == 0)
            flags |= (1u << i) | 0x10000 | 0x100000;
        // Tests the sign bit alone, so a negative zero sets both Z and N.
        if (r.signExp & REAL96_SIGN)
            flags |= (0x10u << i) | 0x20000 | 0x200000;
        if (ArmVeIsTinySingle(&r))
            flags |= (0x100u << i) | 0x40000 | 0x400000;
        // The top bit of mantHi is left out of the test because it is the explicit integer bit,
        // not part of the fraction. A NaN has a non-zero fraction and does not set I.
        if (exponent == REAL96_EXP_MASK && (r.mantHi & 0x7FFFFFFF) == 0 && r.mantLo == 0)
            flags |= (0x1000u << i) | 0x80000 | 0x800000;
    }
    ArmSetReg(ARM_VE_FLAGS, flags);
}

// With base 5, offset 2 and updown set, preindexing returns index 7, address 0x08000070, and
// postindexing returns index 5, address 0x08000050. With writeback the register becomes 7 in both
// cases.
uint32_t ArmVeVectorAddress(const ArmDecodedInstruction *inst, bool undo)
{
    const uint32_t reg = ARM_VE_ADDRESS_BASE + (uint32_t)inst->op2;
    const uint32_t base = ArmGetReg(reg);
    const uint32_t offset = (uint32_t)inst->op3;
    // undo reverses the direction: a step from 5 to 7 is taken back from 7 to 5. This works
    // because the first call has already stored the new index, and unsigned wraparound cancels out
    // in the same way.
    const uint32_t next = ((inst->updown != 0) != undo) ? base + offset : base - offset;
    const uint32_t index = inst->preindex ? next : base;
    // Without writeback the first call changed nothing, so the undo call stores nothing either.
    if (inst->writeback)
        ArmSetReg(reg, next);
    // One index step is 16 bytes, a whole vector. The low four address bits are therefore zero,
    // and the words at offsets 0 to 12 stay within the same vector.
    return (index << 4) | ARM_VE_MEMORY_BASE;
}

// ---------------------------------------------------------------------------
// Arithmetic

void ArmExecVeFadd(ArmDecodedInstruction *inst) { VectorArithmetic(inst, ARM_VE_OP_ADD, true); }
// Subtracts Vm from Vn; a broadcast applies to Vm, the value taken away.
void ArmExecVeFsub(ArmDecodedInstruction *inst) { VectorArithmetic(inst, ARM_VE_OP_SUB, true); }
void ArmExecVeFmul(ArmDecodedInstruction *inst) { VectorArithmetic(inst, ARM_VE_OP_MUL, true); }
// The minimum and maximum leave the flags register as it was, including the bits set by an earlier
// instruction.
void ArmExecVeFmin(ArmDecodedInstruction *inst) { VectorArithmetic(inst, ARM_VE_OP_MIN, false); }
void ArmExecVeFmax(ArmDecodedInstruction *inst) { VectorArithmetic(inst, ARM_VE_OP_MAX, false); }

// Accumulator = Vn x Vm(s); unselected accumulator elements keep their
// values.
void ArmExecVeFmula(ArmDecodedInstruction *inst)
{
    Real96 accumulator[4], products[4];
    ArmVeReadAccumulator(accumulator);
    // The old accumulator serves as the fill, so the write of all four elements below puts the
    // unselected ones back unchanged.
    Products(inst, accumulator, products);
    ArmVeWriteAccumulator(products);
    ArmVeUpdateFlags(products, Elements(inst));
}

// Vd = accumulator + Vn x Vm(s).
void ArmExecVeFmac(ArmDecodedInstruction *inst)
{
    Real96 accumulator[4], products[4], result[4];
    ArmVeReadAccumulator(accumulator);
    Products(inst, accumulator, products);
    ArmVeGetVectorRegister(inst->op1, result);
    // The scalar was already applied to Vm in Products. Passing it again would add one product to
    // every element, so this step is element-wise. The products are still Real96 here and are not
    // rounded to single precision before the addition.
    ArmVeVectorOp(ARM_VE_OP_ADD, accumulator, products, result, Elements(inst), VE_FIELD_NONE);
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

// Accumulator += Vn x Vm(s); unselected accumulator elements keep their
// values.
void ArmExecVeFmaca(ArmDecodedInstruction *inst)
{
    Real96 accumulator[4], products[4], sums[4];
    ArmVeReadAccumulator(accumulator);
    Products(inst, accumulator, products);
    // The addition fills only the selected sums, and the accumulator write stores all four, so the
    // others must start from the old accumulator.
    std::memcpy(sums, accumulator, sizeof sums);
    ArmVeVectorOp(ARM_VE_OP_ADD, accumulator, products, sums, Elements(inst), VE_FIELD_NONE);
    ArmVeWriteAccumulator(sums);
    ArmVeUpdateFlags(sums, Elements(inst));
}

void ArmExecVeFrcp(ArmDecodedInstruction *inst)
{
    Real96 vm[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    ArmVeGetVectorRegister(inst->op1, result);
    // The ones are the first operand, so a broadcast picks the divisor: with scalar code 5 every
    // selected element becomes 1 / Vm[1].
    ArmVeVectorOp(ARM_VE_OP_DIV, OnesVector(), vm, result, Elements(inst), Scalar(inst));
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

// The square roots are taken of all four elements, so that a broadcast of an
// element the field does not select still divides by a computed root.
void ArmExecVeFrsqrt(ArmDecodedInstruction *inst)
{
    Real96 vm[4], roots[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    std::memcpy(roots, vm, sizeof roots);
    // Element-wise on purpose; the scalar is applied in the division below, where it picks one of
    // these roots.
    ArmVeVectorOp(ARM_VE_OP_SQRT, vm, vm, roots, VE_FIELD_ALL, VE_FIELD_NONE);
    ArmVeGetVectorRegister(inst->op1, result);
    ArmVeVectorOp(ARM_VE_OP_DIV, OnesVector(), roots, result, Elements(inst), Scalar(inst));
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

void ArmExecVeFrnd(ArmDecodedInstruction *inst)
{
    Real96 vm[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    ArmVeGetVectorRegister(inst->op1, result);
    // vm only fills the operand slots, as the random operation does not read it.
    ArmVeVectorOp(ARM_VE_OP_RANDOM, vm, vm, result, Elements(inst), VE_FIELD_NONE);
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
    ArmVeUpdateFlags(result, Elements(inst));
}

void ArmExecVeFsin(ArmDecodedInstruction *inst) { VectorMonadic(inst, ARM_VE_OP_SIN_QUARTER); }
void ArmExecVeFcos(ArmDecodedInstruction *inst) { VectorMonadic(inst, ARM_VE_OP_COS_QUARTER); }
void ArmExecVeFacos(ArmDecodedInstruction *inst) { VectorMonadic(inst, ARM_VE_OP_ACOS_QUARTER); }

// Copies one element of Vm into the selected elements of Vd and leaves the flags alone. The scalar
// must be an element code, 4-7, whenever the field selects anything.
void ArmExecVeFbcst(ArmDecodedInstruction *inst)
{
    Real96 vm[4], result[4];
    ArmVeGetVectorRegister(inst->op3, vm);
    ArmVeGetVectorRegister(inst->op1, result);
    ArmVeBroadcastVector(ARM_VE_OP_NONE, vm, result, Elements(inst), Scalar(inst));
    ArmVeSetVectorRegister(Elements(inst), inst->op1, result);
}

// Adds elements 0-2 of Vm; element 3 has no influence on the result or the flags.
void ArmExecVeFsum3(ArmDecodedInstruction *inst) { VectorSum(inst, 3); }
void ArmExecVeFsum4(ArmDecodedInstruction *inst) { VectorSum(inst, 4); }

// ---------------------------------------------------------------------------
// Transfers between core and vector registers

void ArmExecVeFmcr(ArmDecodedInstruction *inst)
{
    // The core register supplies raw single-precision bits, not an integer to convert: 0x3F800000
    // arrives as 1.0. All four values are filled, and the field decides which of them reach the
    // register.
    const uint32_t bits = ArmGetReg((uint32_t)inst->op1);
    Real96 values[4];
    for (Real96 &v : values)
        SingleToReal96(&bits, &v);
    ArmVeSetVectorRegister(Elements(inst), inst->op2, values);
}

// A field that names no single element transfers element 0.
void ArmExecVeFmrc(ArmDecodedInstruction *inst)
{
    Real96 vn[4];
    ArmVeGetVectorRegister(inst->op2, vn);
    const uint32_t field = Elements(inst);
    const uint32_t element = ArmVeFieldIsSingle(field) ? field - VE_FIELD_ELEMENT0 : 0;
    ArmSetReg((uint32_t)inst->op1, SingleBits(&vn[element]));
}

void ArmExecVeFmcra(ArmDecodedInstruction *inst)
{
    // The value moves unconverted and is a vector index, not a byte address; ArmVeVectorAddress
    // does the scaling when it is used.
    ArmSetReg(ARM_VE_ADDRESS_BASE + (uint32_t)inst->op2, ArmGetReg((uint32_t)inst->op1));
}

void ArmExecVeFmrca(ArmDecodedInstruction *inst)
{
    ArmSetReg((uint32_t)inst->op1, ArmGetReg(ARM_VE_ADDRESS_BASE + (uint32_t)inst->op2));
}

// Summarises the per-element Z, N and I flags of the selected elements in
// bits 30, 31 and 28; into the CPSR's Z, N and V for Rd 15.
void ArmExecVeFflg1(ArmDecodedInstruction *inst)
{
    // Clears the top four bits, so summaries from an earlier FFLG1 with another field do not carry
    // over.
    uint32_t flags = ArmGetReg(ARM_VE_FLAGS) & 0x0FFFFFFF;
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(Elements(inst), i))
            continue;
        // flags is read and changed in the same loop. That works because the tests look at bits
        // 0-15 and the results go to bits 28-31. With field 3, a negative element 1 is bit 5 and
        // sets bit 31.
        if (flags & (1u << i))
            flags |= 1u << 30;
        if (flags & (1u << (4 + i)))
            flags |= 1u << 31;
        if (flags & (1u << (12 + i)))
            flags |= 1u << 28;
    }
    ArmSetReg(ARM_VE_FLAGS, flags);
    // The flags register gets the summaries either way. Rd 15 sends them to the condition flags
    // and does not write the PC.
    if (inst->op1 == 15) {
        ArmSetOverflowFlag((flags >> 28) & 1);
        ArmSetNegativeFlag((flags >> 31) & 1);
        ArmSetZeroFlag((flags >> 30) & 1);
    } else {
        ArmSetReg((uint32_t)inst->op1, flags);
    }
}

// ---------------------------------------------------------------------------
// Loads and stores

// Element i always moves through the word at A + 4 i.
void ArmExecVeFldv(ArmDecodedInstruction *inst)
{
    Real96 values[4];
    ArmVeGetVectorRegister(inst->op1, values);
    // This may already have moved the address register, so each failing exit below has to call it
    // again with undo set.
    const uint32_t address = ArmVeVectorAddress(inst, false);
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(Elements(inst), i))
            continue;
        uint32_t word;
        if (!xmemread(address + 4 * i, 4, &word)) {
            ArmVeVectorAddress(inst, true);
            return;
        }
        SingleToReal96(&word, &values[i]);
    }
    // Vd is written only after every selected word has been read, so a failed read leaves the
    // whole register as it was.
    ArmVeSetVectorRegister(Elements(inst), inst->op1, values);
}

void ArmExecVeFstv(ArmDecodedInstruction *inst)
{
    Real96 values[4];
    ArmVeGetVectorRegister(inst->op1, values);
    const uint32_t address = ArmVeVectorAddress(inst, false);
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(Elements(inst), i))
            continue;
        if (!xmemwrite(address + 4 * i, SingleBits(&values[i]), 4)) {
            // Only the address register is put back. Elements stored before the failing one remain
            // in memory.
            ArmVeVectorAddress(inst, true);
            return;
        }
    }
}

// A one-element field moves that element through the word at the address;
// otherwise element i moves through the word at address + 4 i.
void ArmExecVeFstc(ArmDecodedInstruction *inst)
{
    Real96 values[4];
    ArmVeGetVectorRegister(inst->op1, values);
    const uint32_t address = ArmLoadStoreAddressAligned(inst, false);
    // The address step can end with an undefined instruction raised; the handler then leaves
    // before any memory is accessed.
    if (ArmUndefinedRaised)
        return;
    const uint32_t field = Elements(inst);
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(field, i))
            continue;
        // With field 6, element 2 goes to the address itself; with field 3 the same element goes
        // to address + 8.
        const uint32_t target = ArmVeFieldIsSingle(field) ? address : address + 4 * i;
        if (!xmemwrite(target, SingleBits(&values[i]), 4)) {
            ArmLoadStoreAddressAligned(inst, true);
            return;
        }
    }
}

void ArmExecVeFldc(ArmDecodedInstruction *inst)
{
    Real96 values[4];
    ArmVeGetVectorRegister(inst->op1, values);
    const uint32_t address = ArmLoadStoreAddressAligned(inst, false);
    // As in the store, a raised undefined instruction ends the handler before memory or Vd is
    // touched.
    if (ArmUndefinedRaised)
        return;
    const uint32_t field = Elements(inst);
    for (uint32_t i = 0; i < ARM_VE_ELEMENTS; i++) {
        if (!Selects(field, i))
            continue;
        const uint32_t source = ArmVeFieldIsSingle(field) ? address : address + 4 * i;
        uint32_t word;
        if (!xmemread(source, 4, &word)) {
            // Takes back the base register update. Values read so far exist only in the local copy
            // and are dropped, so Vd keeps its old contents.
            ArmLoadStoreAddressAligned(inst, true);
            return;
        }
        SingleToReal96(&word, &values[i]);
    }
    ArmVeSetVectorRegister(field, inst->op1, values);
}

// ---------------------------------------------------------------------------
// Not implemented

void ArmExecVeFcp1(ArmDecodedInstruction *) { NotSupported("FCP1"); }
void ArmExecVeFcp2(ArmDecodedInstruction *) { NotSupported("FCP2"); }
void ArmExecVeFldvt(ArmDecodedInstruction *) { NotSupported("FLDVT"); }
void ArmExecVeFstvt(ArmDecodedInstruction *) { NotSupported("FSTVT"); }
void ArmExecVeFstr(ArmDecodedInstruction *) { NotSupported("FSTR"); }
void ArmExecVeFldr(ArmDecodedInstruction *) { NotSupported("FLDR"); }
void ArmExecVeFcl1(ArmDecodedInstruction *) { NotSupported("FCL1"); }
void ArmExecVeFcl2(ArmDecodedInstruction *) { NotSupported("FCL2"); }
void ArmExecVeFmcrt(ArmDecodedInstruction *) { NotSupported("FMCRT"); }
void ArmExecVeFmrct(ArmDecodedInstruction *) { NotSupported("FMRCT"); }
void ArmExecVeFflg2(ArmDecodedInstruction *) { NotSupported("FFLG2"); }
void ArmExecVeFbrr(ArmDecodedInstruction *) { NotSupported("FBRR"); }
void ArmExecVeFmpgo(ArmDecodedInstruction *) { NotSupported("FMPGO"); }
void ArmExecVeFptc(ArmDecodedInstruction *) { NotSupported("FPTC"); }
void ArmExecVeFenv1(ArmDecodedInstruction *) { NotSupported("FENV1"); }
void ArmExecVeFenv2(ArmDecodedInstruction *) { NotSupported("FENV2"); }
void ArmExecVeFenv3(ArmDecodedInstruction *) { NotSupported("FENV3"); }
void ArmExecVeFvldv(ArmDecodedInstruction *) { NotSupported("FVLDV"); }
void ArmExecVeFvstv(ArmDecodedInstruction *) { NotSupported("FVSTV"); }
void ArmExecVeFstct(ArmDecodedInstruction *) { NotSupported("FSTCT"); }
void ArmExecVeFldct(ArmDecodedInstruction *) { NotSupported("FLDCT"); }
