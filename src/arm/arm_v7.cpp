// IT, CBZ/CBNZ, table branches, bit-field instructions, RBIT, MLS, MOVT,
// ORN, the Thumb-2 LDRD/STRD, SDIV/UDIV and CRC32/CRC32C.
//
// A missing feature raises the undefined-instruction exception; when the
// exception is entered the instruction stops there and writes nothing, when
// it is suppressed (debug flag 112) the instruction executes in full.
#include "arm/arm_v7.h"
#include "arm/arm_inbank.h"

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_gate.h"
#include "arm/arm_handlers.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "sim/simstate.h"

namespace {

// Reading a register here can itself raise the undefined-instruction exception, so handlers make
// all their reads first and then test ArmUndefinedRaised once, before any result is written.
uint32_t Reg(int32_t n)
{
    return ArmGetRegNoPc((uint32_t)n);
}

// Branch targets are relative to the instruction address plus the PC offset
// of the current instruction set.
uint32_t PcBase(const ArmDecodedInstruction *inst)
{
    // The PC reads ahead of the instruction: at 0x1000 the base is 0x1004 in Thumb state and
    // 0x1008 in ARM state.
    return inst->address + (ArmInThumbState() ? 4u : 8u);
}

// A mask of the low width bits: width 5 gives 0x1F, width 0 gives 0. Widths of 32 and up are
// answered separately because shifting a 32-bit value by 32 or more is undefined in C++.
uint32_t FieldMask(uint32_t width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

} // namespace

// ---------------------------------------------------------------------------
// IT and compare-and-branch

void ArmSetItState(uint32_t mask, uint32_t firstcond)
{
    // Only the IT bits are replaced; the condition flags and the rest of the CPSR keep their
    // values.
    ArmWriteCpsr((ArmReadCpsr() & ~ARM_CPSR_IT_MASK) | ArmItStateBits(mask, firstcond));
}

void ArmExecIt(ArmDecodedInstruction *inst)
{
    // True means the instruction has already been carried out, so the general path below must not
    // run it again.
    if (ArmItInBank(inst))
        return;
    // IT inside an IT block is as undefined as IT on a processor without it.
    if ((!ArmFeatThumb2 || ArmInItBlock()) && ArmUndefinedInstruction())
        return;
    // The step moves the IT state on before it calls a handler, so the state stored here first
    // governs the following instruction, not this one.
    ArmSetItState((uint32_t)inst->op1, (uint32_t)inst->op2);
}

void ArmExecCbz(ArmDecodedInstruction *inst)
{
    // False means the exception has been entered. With the exception suppressed the handler
    // carries on as if the feature were there.
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    const uint32_t n = Reg(inst->op1);
    if (ArmUndefinedRaised)
        return;
    // op3 selects the sense: zero branches when the register is zero, non-zero when it is not.
    // With n = 5 and op3 = 1 both comparisons are false, hence equal, and the branch is taken.
    if ((n == 0) != (inst->op3 == 0))
        return;
    // Only a taken branch is charged to the trace budget; the fall-through has returned above.
    ArmTraceBudgetCharge(1);
    ArmWritePc(PcBase(inst) + (uint32_t)inst->op2);
    // Without this mark the step would add the instruction length to the branch target.
    ArmPcWritten = 1;
}

// ---------------------------------------------------------------------------
// Table branches

void ArmTableBranch(ArmDecodedInstruction *inst, uint32_t size)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    // Forming the address reads registers and may raise the exception, so the test below must
    // precede the table access.
    uint32_t address = ArmLoadStoreAddress(inst, false, false);
    if (ArmUndefinedRaised)
        return;
    address = ArmTranslateDataAddress(address, size);
    ArmCheckAlignment(address, size);
    uint32_t entry = 0;
    // When the read fails there is no entry to branch by, so this handler leaves the PC and
    // ArmPcWritten as they are.
    if (!xmemread(address, (int32_t)size, &entry))
        return;
    // Entries are unsigned halfword counts, so the branch only goes forward from the base: entry 3
    // at 0x1000 in Thumb state leads to 0x1004 + 6 = 0x100A.
    ArmWritePc(PcBase(inst) + 2 * entry);
    ArmPcWritten = 1;
}

void ArmExecTbb(ArmDecodedInstruction *inst) { ArmTableBranch(inst, 1); }
void ArmExecTbh(ArmDecodedInstruction *inst) { ArmTableBranch(inst, 2); }

// ---------------------------------------------------------------------------
// Bit fields, RBIT, MLS, MOVT, ORN

namespace {

// The width-bit field of value at lsb; fields reaching past bit 31 (which
// the architecture leaves unpredictable) simply run out of bits.
uint32_t BitField(uint32_t value, uint32_t lsb, uint32_t width, bool is_signed)
{
    const uint32_t shifted = lsb < 32 ? value >> lsb : 0;
    // Width 0 has to leave here, since width - 1 below would wrap to an impossible shift count. A
    // full-width field has no higher bits to fill with the sign.
    if (width >= 32 || width == 0)
        return width == 0 ? 0 : shifted;
    const uint32_t field = shifted & FieldMask(width);
    // Sign extension copies the field's top bit upwards: 0xF0 with lsb 4 and width 4 gives field
    // 0xF, which becomes 0xFFFFFFFF when signed.
    if (is_signed && (field >> (width - 1)) & 1)
        return field | ~FieldMask(width);
    return field;
}

void ExtractBitField(ArmDecodedInstruction *inst, bool is_signed)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, BitField(n, (uint32_t)inst->op3, inst->op4, is_signed));
}

} // namespace

void ArmBitInsert(ArmDecodedInstruction *inst, uint32_t value)
{
    const uint32_t lsb = (uint32_t)inst->op3 & 31;
    // Mask bits shifted past bit 31 drop out, so an overlong field changes only the bits that
    // exist. For lsb 8 and width 4 the mask is 0xF00; inserting 0xAB into 0xFFFFFFFF then gives
    // 0xFFFFFBFF.
    const uint32_t mask = FieldMask(inst->op4) << lsb;
    const uint32_t d = Reg(inst->op1);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, (d & ~mask) | ((value << lsb) & mask));
}

void ArmExecSbfx(ArmDecodedInstruction *inst) { ExtractBitField(inst, true); }
void ArmExecUbfx(ArmDecodedInstruction *inst) { ExtractBitField(inst, false); }

void ArmExecBfi(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmBitInsert(inst, n);
}

void ArmExecBfc(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    // Inserting zero clears the field; the destination read and its exception test happen inside
    // ArmBitInsert.
    ArmBitInsert(inst, 0);
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and finally halfwords, so bit k ends at 31 -
// k: 1 becomes 0x80000000. The CRC code uses it too, to reverse its polynomial.
uint32_t ArmBitReverse32(uint32_t value)
{
    value = ((value >> 1) & 0x55555555) | ((value & 0x55555555) << 1);
    value = ((value >> 2) & 0x33333333) | ((value & 0x33333333) << 2);
    value = ((value >> 4) & 0x0F0F0F0F) | ((value & 0x0F0F0F0F) << 4);
    value = ((value >> 8) & 0x00FF00FF) | ((value & 0x00FF00FF) << 8);
    return (value >> 16) | (value << 16);
}

void ArmExecRbit(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    const uint32_t m = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, ArmBitReverse32(m));
}

void ArmExecMls(ArmDecodedInstruction *inst)
{
    if (ArmMultiplySubtractInBank(inst, ArmBatchBankNow()))
        return;
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    const uint32_t a = Reg(inst->op4);
    if (ArmUndefinedRaised)
        return;
    // Unsigned arithmetic wraps modulo 2^32, so the low word is right for signed and unsigned
    // operands alike: 1 - 2 * 3 gives 0xFFFFFFFB.
    ArmSetRegNoPc((uint32_t)inst->op1, a - n * m);
}

void ArmExecMovt(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    uint32_t imm16 = 0;
    // No carry is asked for because this instruction sets no flags.
    ArmOperand2(inst, &imm16, nullptr);
    const uint32_t d = Reg(inst->op1);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, (imm16 << 16) | (d & 0xFFFF));
}

void ArmExecOrn(ArmDecodedInstruction *inst)
{
    if (!ArmFeatureAllows(ArmFeatThumb2))
        return;
    uint32_t operand = 0;
    uint32_t carry = 0;
    ArmOperand2(inst, &operand, &carry);
    const uint32_t n = Reg(inst->op2);
    if (ArmUndefinedRaised)
        return;
    const uint32_t result = n | ~operand;
    // A refused register write also leaves the flags alone.
    if (!ArmSetRegNoPc((uint32_t)inst->op1, result))
        return;
    // C comes from the operand's shifter, not from the OR; V is not touched.
    if (inst->setscc) {
        ArmSetNegativeFlag(result >> 31);
        ArmSetZeroFlag(result == 0 ? 1 : 0);
        ArmSetCarryFlag(carry);
    }
}

// ---------------------------------------------------------------------------
// Thumb-2 doubleword transfers: the LDRD/STRD body on the pair op1, op4
// rather than a register and its successor.

void ArmExecT2Ldrd(ArmDecodedInstruction *inst) { ArmDoublewordTransfer(inst, true, (uint32_t)inst->op1, inst->op4, 0); }
void ArmExecT2Strd(ArmDecodedInstruction *inst) { ArmDoublewordTransfer(inst, false, (uint32_t)inst->op1, inst->op4, 0); }

// ---------------------------------------------------------------------------
// Divides

uint32_t ArmSignedDivide(uint32_t dividend, uint32_t divisor)
{
    // Division by zero yields 0 and raises nothing.
    if (divisor == 0)
        return 0;
    // The quotient 2^31 does not fit in a signed word, and the C++ division would be undefined and
    // may trap on the host. The wrapped value is returned instead.
    if (dividend == 0x80000000u && divisor == 0xFFFFFFFFu)
        return 0x80000000u;
    // C++ division truncates toward zero: -7 / 2 gives -3.
    return (uint32_t)((int32_t)dividend / (int32_t)divisor);
}

uint32_t ArmUnsignedDivide(uint32_t dividend, uint32_t divisor)
{
    return divisor == 0 ? 0 : dividend / divisor;
}

namespace {

// Shared by all the divide handlers; the zero and overflow cases are settled in the function
// passed as divide.
void Divide(ArmDecodedInstruction *inst, uint32_t (*divide)(uint32_t, uint32_t))
{
    if (!ArmFeatureAllows(ArmFeatDivide))
        return;
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, divide(n, m));
}

} // namespace

void ArmExecSdiv(ArmDecodedInstruction *inst) { Divide(inst, ArmSignedDivide); }
void ArmExecUdiv(ArmDecodedInstruction *inst) { Divide(inst, ArmUnsignedDivide); }
void ArmExecCp6Sdiv(ArmDecodedInstruction *inst) { Divide(inst, ArmSignedDivide); }
void ArmExecCp6Udiv(ArmDecodedInstruction *inst) { Divide(inst, ArmUnsignedDivide); }

// ---------------------------------------------------------------------------
// CRC32

uint32_t ArmCrc32(uint32_t accumulator, uint32_t data, uint32_t size_code, bool castagnoli)
{
    // Reducing the bit-reversed accumulator and data modulo the polynomial,
    // as the instructions are defined, is the same as running the reflected
    // shift register with the reversed polynomial, low bit first.
    const uint32_t reflected = ArmBitReverse32(castagnoli ? 0x1EDC6F41u : 0x04C11DB7u);
    // Size codes 0, 1 and 2 process 8, 16 and 32 bits; larger codes count as 2.
    const uint32_t bits = 8u << (size_code > 2 ? 2 : size_code);
    uint32_t crc = accumulator;
    for (uint32_t i = 0; i < bits; i++) {
        const uint32_t in = (data >> i) & 1;
        const uint32_t feedback = (crc ^ in) & 1;
        // The bit shifted out, combined with the data bit, decides whether the polynomial is
        // applied. For accumulator 0 and the byte 0x80 only the last round feeds back, leaving
        // 0xEDB88320.
        crc = (crc >> 1) ^ (feedback ? reflected : 0);
    }
    // The value is neither inverted at the start nor at the end, so results can be chained as the
    // next accumulator.
    return crc;
}

namespace {

void Crc32(ArmDecodedInstruction *inst, uint32_t size_code, bool castagnoli)
{
    const uint32_t n = Reg(inst->op2);
    const uint32_t m = Reg(inst->op3);
    if (ArmUndefinedRaised)
        return;
    // n is the running CRC and m the data; for byte and halfword sizes the higher bits of m are
    // ignored.
    ArmSetRegNoPc((uint32_t)inst->op1, ArmCrc32(n, m, size_code, castagnoli));
}

} // namespace

void ArmExecCrc32b(ArmDecodedInstruction *inst) { Crc32(inst, 0, false); }
void ArmExecCrc32h(ArmDecodedInstruction *inst) { Crc32(inst, 1, false); }
void ArmExecCrc32w(ArmDecodedInstruction *inst) { Crc32(inst, 2, false); }
void ArmExecCrc32cb(ArmDecodedInstruction *inst) { Crc32(inst, 0, true); }
void ArmExecCrc32ch(ArmDecodedInstruction *inst) { Crc32(inst, 1, true); }
void ArmExecCrc32cw(ArmDecodedInstruction *inst) { Crc32(inst, 2, true); }
