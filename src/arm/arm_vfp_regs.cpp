// VFP registers, the enable check, transfers between core and VFP
// registers, system registers, immediate constants, loads, stores and block
// transfers.
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "arm/arm_vfp.h"
#include "disasm/arm_ids.h"
#include "sim/simstate.h"

// Moves bits between memory, core registers, VFP registers and VFP system registers, and supplies
// the register accessors. A handler first makes sure the instruction may run: ArmVfpCheckEnabled
// raises the undefined exception itself, and the handler then returns with no register changed.
// Register contents live in slots of the common register file, where the doubles d0 to d15 are the
// same storage as the singles s0 to s31. Loads and stores pass through SingleTransfer or
// BlockTransfer for addresses and write-back, then through per-register functions that settle the
// word order of a double.
const uint32_t ArmVfpPadMarker = 0x58545346;  // "FSTX"

namespace {

// The core's unimplemented-operation hook: nothing in this system claims
// VFP operations. A non-zero answer would deny the FPSID/FPEXC exemption.
int32_t VfpUnimplementedHook(void)
{
    return 0;
}

// Doubles 0 to 15 overlay the singles, so the high word of d5 is the slot of s11 (2 * 5 + 1).
// Doubles 16 to 31 have a bank of their own: the low word of d17 is slot 2 of that bank.
inline uint32_t DoubleSlot(uint32_t n, bool high)
{
    const uint32_t base = (n >= 16 && n <= 31) ? ARM_VFP_HIGH_DOUBLE_BASE + 2 * (n - 16)
                                               : ARM_VFP_SINGLE_BASE + 2 * n;
    return base + (high ? 1 : 0);
}

inline bool BigEndianData(void)
{
    // Any setting but little-endian counts, also the one before a load.
    return working_byte_order != 0;
}

// The checks come before the address is computed because that computation also writes back the
// base register. op1 is the VFP register; its width comes from inst->precision.
void SingleTransfer(ArmDecodedInstruction *inst, bool load)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    // No undo follows a failed access: the base keeps its write-back.
    const uint32_t address = ArmLoadStoreAddressAligned(inst, false);
    // The address step can itself find the instruction undefined, and then memory and the VFP
    // register must stay untouched.
    if (ArmUndefinedRaised)
        return;
    if (load)
        ArmVfpLoadRegister((uint32_t)inst->op1, address, inst->precision);
    else
        ArmVfpStoreRegister((uint32_t)inst->op1, address, inst->precision);
}

// op1 is the base register, op2 the first VFP register and op3 the number of registers. The lowest
// register goes to the lowest address in both directions.
void BlockTransfer(ArmDecodedInstruction *inst, bool decrement_before, bool load, bool x_form)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    const uint32_t rn = (uint32_t)inst->op1;
    uint32_t base = ArmGetReg(rn);
    const uint32_t first = (uint32_t)inst->op2;
    const uint32_t count = (uint32_t)inst->op3;
    // Log2 of the register size: 8 bytes for a double, 4 for a single.
    const uint32_t shift = inst->precision != ARM_VFP_SINGLE ? 3 : 2;
    // The X form counts one extra word whether or not it is accessed: three doubles take (3 << 3)
    // + 4 = 28 bytes.
    const uint32_t total = (count << shift) + (x_form ? 4 : 0);

    // A decrementing transfer starts at its lowest address and then climbs like the other kind:
    // two doubles below 0x1000 start at 0xFF0.
    if (decrement_before)
        base -= total;
    // The register gets the far end of the block, while the local base stays at the lowest address
    // for the transfers below.
    if (inst->writeback)
        ArmSetReg(rn, decrement_before ? base : base + total);

    // Without the larger bank the limit is 128 bytes of registers, so 32 singles (128 >> 2) or 16
    // doubles (128 >> 3). Doubles from d14 with count 4 reach 18, which passes the limit of 32 but
    // not that of 16.
    const uint32_t limit = (ArmFeatArmV7 && ArmFpuType >= ARM_FPU_VFP) ? 32 : 128u >> shift;
    if (first + count > limit) {
        ArmUndefinedInstruction();
        return;
    }
    // With FPSID format 1 the extra word comes first and holds the marker. For two doubles (20
    // bytes) the data then lies at offsets 4 and 12; in another format it lies at 0 and 8, and the
    // last word is skipped without an access.
    if (x_form && ArmVfpFpsidFormat() == 1) {
        if (load) {
            uint32_t word = 0;
            const bool read = xmemread(base, 4, &word);
            // A word that can't be read is treated like a wrong marker. This is decided before the
            // loop, so no VFP register has been loaded yet.
            if (!read || word != ArmVfpPadMarker) {
                ArmUndefinedInstruction();
                return;
            }
        } else {
            xmemwrite(base, ArmVfpPadMarker, 4);
        }
        // Steps over the marker so that the loop's offsets count from the first register's data.
        base += 4;
    }
    // A count of zero transfers nothing, though the write-back above has been done.
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t address = base + (k << shift);
        if (load)
            ArmVfpLoadRegister(first + k, address, inst->precision);
        else
            ArmVfpStoreRegister(first + k, address, inst->precision);
    }
}

} // namespace

// --- Registers ------------------------------------------------------------------------

bool ArmVfpCheckEnabled(bool system_access)
{
    // With the enable bit set, each kind of access passes.
    if (ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN)
        return true;
    // Access to the exempt system registers has to work while the unit is off, or a program could
    // never set the enable bit in FPEXC. The hook must answer 0 for this exemption to hold.
    if (VfpUnimplementedHook() == 0 && system_access)
        return true;
    // The exception is already taken when false comes back, so the caller must return at once and
    // must not raise another.
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    return false;
}

// Answers in three ways: arithmetic, comparison and conversion on doubles give true outright,
// moves and transfers depend on the register numbers, and the rest give false.
bool ArmVfpNeedsDoubleUnit(const ArmDecodedInstruction *inst)
{
    const uint32_t op1 = (uint32_t)inst->op1;
    const uint32_t op2 = (uint32_t)inst->op2;
    const uint32_t op3 = (uint32_t)inst->op3;
    switch (inst->id) {
    case ARM_ID_FADDD: case ARM_ID_FSUBD: case ARM_ID_FMULD: case ARM_ID_FNMULD:
    case ARM_ID_FDIVD: case ARM_ID_FSQRTD: case ARM_ID_FMACD: case ARM_ID_FNMACD:
    case ARM_ID_FMSCD: case ARM_ID_FNMSCD: case ARM_ID_VFMAD: case ARM_ID_VFMSD:
    case ARM_ID_VFNMAD: case ARM_ID_VFNMSD: case ARM_ID_FABSD: case ARM_ID_FNEGD:
    case ARM_ID_FCPYD: case ARM_ID_FCONSTD: case ARM_ID_FCMPD: case ARM_ID_FCMPED:
    case ARM_ID_FCMPZD: case ARM_ID_FCMPEZD: case ARM_ID_FCVTDS: case ARM_ID_FCVTSD:
    case ARM_ID_VCVTB_F64_F16: case ARM_ID_VCVTB_F16_F64: case ARM_ID_VCVTT_F64_F16:
    case ARM_ID_VCVTT_F16_F64: case ARM_ID_FSITOD: case ARM_ID_FUITOD: case ARM_ID_FTOSID:
    case ARM_ID_FTOUID: case ARM_ID_FTOSIZD: case ARM_ID_FTOUIZD: case ARM_ID_FSHTOD:
    case ARM_ID_FSLTOD: case ARM_ID_FUHTOD: case ARM_ID_FULTOD: case ARM_ID_FTOSHD:
    case ARM_ID_FTOSLD: case ARM_ID_FTOUHD: case ARM_ID_FTOULD:
        return true;
    // Moving d0 to d15 is just moving pairs of singles, so only a register from d16 up counts. The
    // operand that holds the double differs between instructions, hence the separate cases.
    case ARM_ID_FLDD: case ARM_ID_FSTD: case ARM_ID_FMDHR: case ARM_ID_FMDLR:
    case ARM_ID_FMDRR:
        return op1 >= 16;
    case ARM_ID_FMRDH: case ARM_ID_FMRDL:
        return op2 >= 16;
    case ARM_ID_FMRRD:
        return op3 >= 16;
    // op2 is the first register and op3 the count, so the sum is one past the last register: d12
    // with count 4 gives 16 and stays in the low bank, d13 with count 4 gives 17 and doesn't.
    case ARM_ID_FLDMIAD: case ARM_ID_FLDMDBD: case ARM_ID_FSTMIAD: case ARM_ID_FSTMDBD:
    case ARM_ID_FLDMIAX: case ARM_ID_FLDMDBX: case ARM_ID_FSTMIAX: case ARM_ID_FSTMDBX:
        return op2 + op3 > 16;
    default:
        return false;
    }
}

uint32_t ArmVfpSingleBits(uint32_t n)
{
    return ArmReadRegSlot(ARM_VFP_SINGLE_BASE + n);
}

// For n below 32 this also changes half of a double: writing s3 replaces the high word of d1.
void ArmVfpSetSingleBits(uint32_t bits, uint32_t n)
{
    ArmWriteRegSlot(ARM_VFP_SINGLE_BASE + n, bits);
}

uint32_t ArmVfpDoubleWord(uint32_t n, bool high)
{
    return ArmReadRegSlot(DoubleSlot(n, high));
}

void ArmVfpSetDoubleWord(uint32_t bits, uint32_t n, bool high)
{
    ArmWriteRegSlot(DoubleSlot(n, high), bits);
}

// Joins the two slots by significance, whatever the memory byte order; that order matters just
// when a double is loaded or stored.
uint64_t ArmVfpDoubleBits(uint32_t n)
{
    return ((uint64_t)ArmVfpDoubleWord(n, true) << 32) | ArmVfpDoubleWord(n, false);
}

void ArmVfpSetDoubleBits(uint64_t bits, uint32_t n)
{
    ArmVfpSetDoubleWord((uint32_t)bits, n, false);
    ArmVfpSetDoubleWord((uint32_t)(bits >> 32), n, true);
}

void ArmVfpReadSingle(Real96 *out, uint32_t n)
{
    const uint32_t bits = ArmVfpSingleBits(n);
    SingleToReal96(&bits, out);
}

void ArmVfpReadDouble(Real96 *out, uint32_t n)
{
    const uint64_t bits = ArmVfpDoubleBits(n);
    DoubleToReal96(&bits, out);
}

// The cast drops the upper 16 bits of the single register, which hold the other half-precision
// value.
void ArmVfpReadHalfLow(Real96 *out, uint32_t n)
{
    const uint16_t half = (uint16_t)ArmVfpSingleBits(n);
    HalfToReal96(&half, out);
}

void ArmVfpReadHalfHigh(Real96 *out, uint32_t n)
{
    const uint16_t half = (uint16_t)(ArmVfpSingleBits(n) >> 16);
    HalfToReal96(&half, out);
}

// A precision other than single or double raises the undefined instruction and leaves *out unset,
// so a caller must test the result before it uses the value.
bool ArmVfpReadOperand(Real96 *out, uint32_t n, uint32_t precision)
{
    if (precision == ARM_VFP_SINGLE) {
        ArmVfpReadSingle(out, n);
        return true;
    }
    if (precision == ARM_VFP_DOUBLE) {
        ArmVfpReadDouble(out, n);
        return true;
    }
    ArmUndefinedInstruction();
    return false;
}

// A failed read leaves the register as it was. Nothing is returned to tell the caller.
void ArmVfpLoadRegister(uint32_t n, uint32_t address, uint32_t precision)
{
    // A double too is checked for 4-byte alignment, since it is accessed as two words.
    ArmCheckAlignment(address, 4);
    uint32_t first = 0;
    if (!xmemread(address, 4, &first))
        return;
    if (precision == ARM_VFP_SINGLE) {
        ArmVfpSetSingleBits(first, n);
        return;
    }
    uint32_t second = 0;
    // Both words are read before either half is written, so a failure at the second address can't
    // leave a half-loaded double.
    if (!xmemread(address + 4, 4, &second))
        return;
    // In big-endian order the word at the lower address is the high half. For 1.0 (0x3FF00000 and
    // 0) that word is 0x3FF00000; in little-endian order it is 0.
    const bool big = BigEndianData();
    ArmVfpSetDoubleWord(first, n, big);
    ArmVfpSetDoubleWord(second, n, !big);
}

void ArmVfpStoreRegister(uint32_t n, uint32_t address, uint32_t precision)
{
    ArmCheckAlignment(address, 4);
    if (precision == ARM_VFP_SINGLE) {
        xmemwrite(address, ArmVfpSingleBits(n), 4);
        return;
    }
    // Must pick the halves as ArmVfpLoadRegister does, or a stored double would come back with its
    // words swapped.
    const bool big = BigEndianData();
    xmemwrite(address, ArmVfpDoubleWord(n, big), 4);
    xmemwrite(address + 4, ArmVfpDoubleWord(n, !big), 4);
}

// Maps the register number in FMRX and FMXR to a slot. Numbers 2 to 5, and those from 11 up, have
// no register.
uint32_t ArmVfpSystemRegisterSlot(uint32_t number)
{
    static const uint32_t kSlots[11] = {
        ARM_REG_FPSID, ARM_REG_FPSCR, ARM_VFP_NO_REGISTER, ARM_VFP_NO_REGISTER,
        ARM_VFP_NO_REGISTER, ARM_VFP_NO_REGISTER, ARM_REG_MVFR1, ARM_REG_MVFR0,
        ARM_REG_FPEXC, ARM_REG_FPINST, ARM_REG_FPINST2,
    };
    return number < 11 ? kSlots[number] : ARM_VFP_NO_REGISTER;
}

// Takes bits 22 and 21 of FPSID; BlockTransfer tests them for the value 1.
uint32_t ArmVfpFpsidFormat(void)
{
    return (ArmReadRegSlot(ARM_REG_FPSID) >> 21) & 3;
}

// --- Loads, stores and block transfers ----------------------------------------------

void ArmExecFldd(ArmDecodedInstruction *inst) { SingleTransfer(inst, true); }
// The single and double forms make the same call, as the width is read from the decoded
// instruction.
void ArmExecFlds(ArmDecodedInstruction *inst) { SingleTransfer(inst, true); }
void ArmExecFstd(ArmDecodedInstruction *inst) { SingleTransfer(inst, false); }
void ArmExecFsts(ArmDecodedInstruction *inst) { SingleTransfer(inst, false); }

// The flags are, in order, decrement before, load and X form.
void ArmExecFldmiad(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, true, false); }
void ArmExecFldmiax(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, true, true); }
void ArmExecFldmias(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, true, false); }
void ArmExecFldmdbd(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, true, false); }
void ArmExecFldmdbx(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, true, true); }
void ArmExecFldmdbs(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, true, false); }
void ArmExecFstmiad(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, false, false); }
void ArmExecFstmiax(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, false, true); }
void ArmExecFstmias(ArmDecodedInstruction *inst) { BlockTransfer(inst, false, false, false); }
void ArmExecFstmdbd(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, false, false); }
void ArmExecFstmdbx(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, false, true); }
void ArmExecFstmdbs(ArmDecodedInstruction *inst) { BlockTransfer(inst, true, false, false); }

// --- Transfers between core and VFP registers ------------------------------------------

void ArmExecFmdhr(ArmDecodedInstruction *inst)
{
    // Replaces one half of the double and keeps the other.
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmVfpSetDoubleWord(ArmGetReg((uint32_t)inst->op2), (uint32_t)inst->op1, true);
}

void ArmExecFmdlr(ArmDecodedInstruction *inst)
{
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmVfpSetDoubleWord(ArmGetReg((uint32_t)inst->op2), (uint32_t)inst->op1, false);
}

void ArmExecFmrdh(ArmDecodedInstruction *inst)
{
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmSetReg((uint32_t)inst->op1, ArmVfpDoubleWord((uint32_t)inst->op2, true));
}

void ArmExecFmrdl(ArmDecodedInstruction *inst)
{
    if (!ArmVfpRefused(inst) && ArmVfpCheckEnabled(false))
        ArmSetReg((uint32_t)inst->op1, ArmVfpDoubleWord((uint32_t)inst->op2, false));
}

// Moves of singles make the enable check but not the ArmVfpRefused test of the double forms.
void ArmExecFmrs(ArmDecodedInstruction *inst)
{
    if (ArmVfpCheckEnabled(false))
        ArmSetReg((uint32_t)inst->op1, ArmVfpSingleBits((uint32_t)inst->op2));
}

void ArmExecFmsr(ArmDecodedInstruction *inst)
{
    if (ArmVfpCheckEnabled(false))
        ArmVfpSetSingleBits(ArmGetReg((uint32_t)inst->op2), (uint32_t)inst->op1);
}

// The core register gets the low half zero-extended.
void ArmExecFmrh(ArmDecodedInstruction *inst)
{
    if (ArmVfpCheckEnabled(false))
        ArmSetReg((uint32_t)inst->op1, ArmVfpSingleBits((uint32_t)inst->op2) & 0xFFFF);
}

// The upper 16 bits of the single register become zero; they are not preserved.
void ArmExecFmhr(ArmDecodedInstruction *inst)
{
    if (ArmVfpCheckEnabled(false))
        ArmVfpSetSingleBits(ArmGetReg((uint32_t)inst->op2) & 0xFFFF, (uint32_t)inst->op1);
}

void ArmExecFmdrr(ArmDecodedInstruction *inst)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    // op2 supplies the low word and op3 the high word.
    ArmVfpSetDoubleWord(ArmGetReg((uint32_t)inst->op2), (uint32_t)inst->op1, false);
    ArmVfpSetDoubleWord(ArmGetReg((uint32_t)inst->op3), (uint32_t)inst->op1, true);
}

void ArmExecFmrrd(ArmDecodedInstruction *inst)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    // The double is op3 here, and the core registers op1 and op2 receive its low and high words.
    ArmSetReg((uint32_t)inst->op1, ArmVfpDoubleWord((uint32_t)inst->op3, false));
    ArmSetReg((uint32_t)inst->op2, ArmVfpDoubleWord((uint32_t)inst->op3, true));
}

void ArmExecFmsrr(ArmDecodedInstruction *inst)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    // The two singles are consecutive, starting at op1; they needn't form an aligned double, so s3
    // and s4 work as a pair.
    ArmVfpSetSingleBits(ArmGetReg((uint32_t)inst->op2), (uint32_t)inst->op1);
    ArmVfpSetSingleBits(ArmGetReg((uint32_t)inst->op3), (uint32_t)inst->op1 + 1);
}

void ArmExecFmrrs(ArmDecodedInstruction *inst)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    ArmSetReg((uint32_t)inst->op1, ArmVfpSingleBits((uint32_t)inst->op3));
    ArmSetReg((uint32_t)inst->op2, ArmVfpSingleBits((uint32_t)inst->op3 + 1));
}

// --- System registers and flags ----------------------------------------------------------

namespace {

// These two stay reachable while the unit is off. FPSCR is not among them, so access to it needs
// the enable bit.
inline bool IsExemptSystemRegister(uint32_t slot)
{
    return slot == ARM_REG_FPSID || slot == ARM_REG_FPEXC;
}

} // namespace

void ArmExecFmrx(ArmDecodedInstruction *inst)
{
    // The slot is looked up before the enable check because the exemption depends on it.
    const uint32_t slot = ArmVfpSystemRegisterSlot((uint32_t)inst->op2);
    if (!ArmVfpCheckEnabled(IsExemptSystemRegister(slot)))
        return;
    // A number without a register reads as zero, whereas FMXR raises the undefined instruction for
    // it.
    ArmSetReg((uint32_t)inst->op1, slot == ARM_VFP_NO_REGISTER ? 0 : ArmReadRegSlot(slot));
}

void ArmExecFmxr(ArmDecodedInstruction *inst)
{
    const uint32_t slot = ArmVfpSystemRegisterSlot((uint32_t)inst->op1);
    if (!ArmVfpCheckEnabled(IsExemptSystemRegister(slot)))
        return;
    if (slot == ARM_VFP_NO_REGISTER) {
        ArmUndefinedInstruction();
        return;
    }
    ArmWriteRegSlot(slot, ArmGetReg((uint32_t)inst->op2));
}

void ArmExecFmstat(ArmDecodedInstruction *)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    // One mask serves both registers because N, Z, C and V sit in the same bits of FPSCR and CPSR.
    // The other CPSR bits keep their values.
    const uint32_t flags = ArmReadRegSlot(ARM_REG_FPSCR) & ARM_FPSCR_NZCV_MASK;
    ArmWriteRegSlot(ARM_REG_CPSR, (ArmReadRegSlot(ARM_REG_CPSR) & ~ARM_FPSCR_NZCV_MASK) | flags);
}

// --- Immediate constants -------------------------------------------------------------------

// The architecture's expansion: sign b7, exponent NOT(b6) then copies of b6
// and b5-b4, fraction b3-b0.
uint32_t ArmVfpConstantWord(uint32_t imm8, bool dbl)
{
    const uint32_t imm = imm8 & 0xFF;
    // This is the high word of the double. For 0x70, 0x3F800000 | 0x00700000 gives 0x3FF00000,
    // which is 1.0; bit 6 itself lands on bit 22 as the last of its eight copies.
    if (dbl)
        return ((imm >> 7) << 31) | ((imm & 0x40) ? 0x3F800000u : 0x40000000u) |
               ((imm & 0x7F) << 16);
    // For 0x70, 0x3C000000 | 0x03800000 gives 0x3F800000, which is 1.0 as a single. For 0 the
    // result is 0x40000000, which is 2.0.
    return ((imm >> 7) << 31) | ((imm & 0x40) ? 0x3C000000u : 0x40000000u) | ((imm & 0x7F) << 19);
}

void ArmExecFconstd(ArmDecodedInstruction *inst)
{
    if (ArmVfpRefused(inst) || !ArmVfpCheckEnabled(false))
        return;
    // The four fraction bits of such a constant all fit in the high word, so the low word is zero.
    ArmVfpSetDoubleWord(0, (uint32_t)inst->op1, false);
    ArmVfpSetDoubleWord(ArmVfpConstantWord((uint32_t)inst->op2, true), (uint32_t)inst->op1, true);
}

void ArmExecFconsts(ArmDecodedInstruction *inst)
{
    if (!ArmVfpCheckEnabled(false))
        return;
    ArmVfpSetSingleBits(ArmVfpConstantWord((uint32_t)inst->op2, false), (uint32_t)inst->op1);
}
