// Operand formats: which instruction bits land in which field of the
// decoded record, per operand format. The handlers read exactly these
// fields.
#include <cstring>

#include "disasm/arm_ids.h"
#include "disasm/disasm_armtext.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"

namespace {

inline uint32_t Bits(uint32_t word, int hi, int lo)
{
    return (word >> lo) & ((2u << (hi - lo)) - 1u);
}

inline uint32_t Bit(uint32_t word, int n)
{
    return (word >> n) & 1u;
}

// Signed version of Bits for the record's signed operand fields. The value is not sign-extended;
// format 0 does that itself.
inline int32_t Field(uint32_t word, int hi, int lo)
{
    return static_cast<int32_t>(Bits(word, hi, lo));
}

// VFP register numbers from their split fields.
inline int32_t Sd(uint32_t w) { return Field(w, 15, 12) * 2 + Field(w, 22, 22); }
inline int32_t Sn(uint32_t w) { return Field(w, 19, 16) * 2 + Field(w, 7, 7); }
inline int32_t Sm(uint32_t w) { return Field(w, 3, 0) * 2 + Field(w, 5, 5); }
// Single and double registers place the spare bit differently. It is the lowest bit of a single
// number but the highest of a double: field 3 with the spare bit set is s7 or d19.
inline int32_t Dd(uint32_t w) { return Field(w, 22, 22) * 16 + Field(w, 15, 12); }
inline int32_t Dn(uint32_t w) { return Field(w, 7, 7) * 16 + Field(w, 19, 16); }
inline int32_t Dm(uint32_t w) { return Field(w, 5, 5) * 16 + Field(w, 3, 0); }

enum : uint32_t { PRECISION_SINGLE = 0, PRECISION_DOUBLE = 1 };

void SetPuw(ArmDecodedInstruction &r, uint32_t w)
{
    r.preindex = Bit(w, 24);
    r.updown = Bit(w, 23);
    r.writeback = Bit(w, 21);
}

// The data-processing shifter operand (formats 1, 2, 3). False for the
// register-shifted form with bit 7 set, which no decoder rule routes here.
bool SetShifterOperand(ArmDecodedInstruction &r, uint32_t w)
{
    // Bit 25 set means an immediate here, while in SetLoadStoreAddressing it means a register.
    // That is why this function inverts it and the other does not.
    r.regForm = Bit(w, 25) ^ 1u;
    if (Bit(w, 25)) {
        uint32_t rotation = 2 * Bits(w, 11, 8);
        r.op3 = static_cast<int32_t>(ArmRotatedImmediate(w));
        // Kept for the carry-out: an immediate with a non-zero rotation sets
        // C from bit 31 of the value, one without keeps C.
        r.shiftType = ARM_SHIFT_ROR;
        // NormalizeShift must not run on an immediate: a rotation of 0 would be turned into RRX.
        r.shiftAmount = rotation;
        return true;
    }
    r.op3 = Field(w, 3, 0);
    r.shiftByReg = Bit(w, 4);
    r.shiftType = Bits(w, 6, 5);
    // With bit 4 set the amount field holds the number of the shift register and not a count, and
    // shiftByReg tells the two apart.
    if (Bit(w, 4)) {
        if (Bit(w, 7))
            return false;
        r.shiftAmount = Bits(w, 11, 8);
    } else {
        r.shiftAmount = Bits(w, 11, 7);
    }
    NormalizeShift(&r);
    return true;
}

// Load/store addressing of formats 6 and 84.
bool SetLoadStoreAddressing(ArmDecodedInstruction &r, uint32_t w)
{
    r.regForm = Bit(w, 25);
    r.updown = Bit(w, 23);
    r.writeback = Bit(w, 21);
    r.preindex = Bit(w, 24);
    r.op2 = Field(w, 19, 16);
    if (!Bit(w, 25)) {
        // The 12-bit offset is stored without a sign; updown gives the direction.
        r.op3 = Field(w, 11, 0);
        return true;
    }
    // Register offsets with bit 4 set are media instructions, which DecodeArmInstruction sends to
    // DecodeMedia.
    if (Bit(w, 4))
        return false;
    r.op3 = Field(w, 3, 0);
    r.shiftType = Bits(w, 6, 5);
    r.shiftAmount = Bits(w, 11, 7);
    NormalizeShift(&r);
    return true;
}

// Fills the fields of the row's format. False for "Bad opcode".
bool SetFormatFields(ArmDecodedInstruction &r, uint32_t w)
{
    const int32_t rd = Field(w, 15, 12);
    const int32_t rn = Field(w, 19, 16);
    const int32_t rm = Field(w, 3, 0);
    const int32_t rs = Field(w, 11, 8);

    switch (r.format) {
    case 0: {
        uint32_t offset = Bits(w, 23, 0) << 2;
        // Sign-extends the 26-bit byte offset by flipping its top bit and subtracting it again. A
        // field of 0xFFFFFE shifts to 0x3FFFFF8, flips to 0x1FFFFF8 and ends as -8, a branch to
        // itself once the 8 of the program counter is added.
        r.op1 = static_cast<int32_t>((offset ^ 0x2000000u) - 0x2000000u);
        if (r.id == ARM_ID_BLX_IMM) {
            r.cond = 14;
            // In BLX, bit 24 adds a halfword, so the Thumb target can lie at an address that is
            // not a multiple of 4.
            r.op1 += 2 * Field(w, 24, 24);
        }
        return true;
    }
    case 1:
        r.op1 = rd;
        r.op2 = rn;
        r.setscc = Bit(w, 20);
        return SetShifterOperand(r, w);
    case 2:
        r.op1 = rd;
        r.setscc = Bit(w, 20);
        return SetShifterOperand(r, w);
    case 3:
        r.op2 = rn;
        r.setscc = 1;
        r.variant = rd == 15;
        return SetShifterOperand(r, w);
    case 4:
    case 5:
        // Multiplies keep their destination in bits 19-16, where other instructions have Rn, so
        // op1 comes from rn.
        r.op1 = rn;
        r.op2 = rm;
        r.op3 = rs;
        r.setscc = Bit(w, 20);
        if (r.format == 5)
            r.op4 = static_cast<uint8_t>(rd);
        return true;
    case 6:
        r.op1 = rd;
        r.byteAccess = Bit(w, 22);
        return SetLoadStoreAddressing(r, w);
    case 7:
        r.op1 = rn;
        // The register list as a 16-bit mask, with bit 0 for r0.
        r.op2 = Field(w, 15, 0);
        SetPuw(r, w);
        r.variant = Bit(w, 22);
        return true;
    case 8:
    case 10:
        r.op1 = rs;
        // Format 8 has a 3-bit first opcode because bit 20 gives the transfer direction; format 10
        // uses all four bits.
        r.op2 = r.format == 8 ? Field(w, 23, 21) : Field(w, 23, 20);
        r.op3 = rd;
        r.op4 = static_cast<uint8_t>(rn);
        r.op5 = Bits(w, 3, 0);
        r.op6 = Bits(w, 7, 5);
        return true;
    case 9:
        r.op1 = rd;
        r.op2 = rn;
        // The offset is encoded in words and kept in bytes.
        r.op3 = Field(w, 7, 0) * 4;
        r.op4 = static_cast<uint8_t>(rs);
        SetPuw(r, w);
        r.byteAccess = Bit(w, 22);
        return true;
    case 11:
        r.op1 = Field(w, 23, 0);
        return true;
    case 12:
        r.op1 = rd;
        r.op2 = Field(w, 16, 16) + 2 * Field(w, 22, 22);
        return true;
    case 13:
        // The 4-bit field mask and the choice of status register share op1: 4-19 for bit 22 clear
        // and 20-35 for bit 22 set.
        r.op1 = rn + (Bit(w, 22) ? 20 : 4);
        r.regForm = Bit(w, 25) ^ 1u;
        if (Bit(w, 25)) {
            r.op2 = static_cast<int32_t>(ArmRotatedImmediate(w));
            return true;
        }
        if (Bits(w, 11, 4) != 0)
            return false;
        r.op2 = rm;
        return true;
    case 14:
        r.op1 = rd;
        r.op2 = rm;
        r.op3 = rn;
        r.byteAccess = Bit(w, 22);
        return true;
    case 15:
    case 22:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        r.op4 = static_cast<uint8_t>(rs);
        r.setscc = Bit(w, 20);
        return true;
    case 16:
        r.op1 = rd;
        r.op2 = rn;
        SetPuw(r, w);
        r.regForm = Bit(w, 22) ^ 1u;
        // The immediate is split over two fields. With rs = 2 and rm = 12 the offset is 12 + 32 =
        // 44.
        r.op3 = Bit(w, 22) ? rm + 16 * rs : rm;
        return true;
    case 17:
        r.op1 = rm;
        return true;
    case 18:
    case 40:
        r.op1 = rd;
        r.op2 = rm;
        return true;
    case 19:
        r.op1 = rd;
        r.op2 = rm;
        r.op3 = rn;
        return true;
    case 20:
    case 21:
    case 36:
    case 37:
        r.op1 = rn;
        r.op2 = rm;
        r.op3 = rs;
        if (r.format == 21 || r.format == 37)
            r.op4 = static_cast<uint8_t>(rd);
        return true;
    case 23:
        r.op1 = Field(w, 7, 5);
        r.op2 = rm;
        r.op3 = rd;
        // Bits 7-5 must be zero. Any other value makes FormatArmOperands report "Bad opcode".
        return r.op1 == 0;
    case 24:
        // The direction bit swaps the operand order, and the same three low bits must be zero
        // either way.
        if (Bit(w, 20) == 0) {
            r.op1 = Field(w, 2, 0);
            r.op2 = rd;
            r.op3 = rn;
            return r.op1 == 0;
        }
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = Field(w, 2, 0);
        return r.op3 == 0;
    case 25:
        if (r.id == ARM_ID_CLREX)
            r.cond = 14;
        return true;
    case 26:
    case 29:
    case 89:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        return true;
    case 27:
    case 28: {
        r.op1 = rd;
        if (r.format == 27)
            r.op2 = rn;
        r.op3 = rm;
        r.regForm = 1;
        uint32_t rotation = Bits(w, 11, 10);
        if (rotation != 0) {
            r.shiftType = ARM_SHIFT_ROR;
            // The field counts bytes, so 3 becomes a rotation by 24. Zero leaves the shift fields
            // at their reset values.
            r.shiftAmount = 8 * rotation;
        }
        return true;
    }
    case 30:
        r.op1 = rd;
        // SSAT encodes its bit count less one, while the other instruction of this format stores
        // the count directly.
        r.op2 = Field(w, 20, 16) + (r.id == ARM_ID_SSAT ? 1 : 0);
        r.op3 = rm;
        r.regForm = 1;
        r.shiftAmount = Bits(w, 11, 7);
        // Type and amount both zero mean no shift, and the reset values stay. An arithmetic shift
        // by an encoded 0 means 32.
        if (Bits(w, 11, 6) != 0) {
            if (Bit(w, 6)) {
                r.shiftType = ARM_SHIFT_ASR;
                if (r.shiftAmount == 0)
                    r.shiftAmount = 32;
            } else {
                r.shiftType = ARM_SHIFT_LSL;
            }
        }
        return true;
    case 31:
        r.op1 = rd;
        r.op2 = rn + (r.id == ARM_ID_SSAT16 ? 1 : 0);
        r.op3 = rm;
        r.regForm = 1;
        return true;
    case 32:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        r.regForm = 1;
        r.shiftAmount = Bits(w, 11, 7);
        if (Bit(w, 6)) {
            r.shiftType = ARM_SHIFT_ASR;
            if (r.shiftAmount == 0)
                r.shiftAmount = 32;
        } else {
            r.shiftType = ARM_SHIFT_LSL;
        }
        return true;
    case 33:
        r.op1 = rn;
        r.op2 = rm;
        r.op3 = rs;
        r.op4 = static_cast<uint8_t>(rd);
        r.variant = Bit(w, 5);
        return true;
    case 34:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        r.op4 = static_cast<uint8_t>(rs);
        r.variant = Bit(w, 5);
        return true;
    case 35:
        r.op1 = rn;
        r.op2 = rm;
        r.op3 = rs;
        r.variant = Bit(w, 5);
        return true;
    case 38:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        r.op4 = static_cast<uint8_t>(rs);
        return true;
    case 39:
        r.cond = 14;
        r.op1 = Field(w, 9, 9);
        return true;
    case 41:
        r.op1 = rd;
        r.op2 = rn;
        r.preindex = 1;
        r.updown = 1;
        r.byteAccess = Bits(w, 22, 21) == 2;
        // The second register of a doubleword pair is the one after Rd, with the number wrapping
        // at 16.
        r.op5 = static_cast<uint32_t>(rd + 1) & 15u;
        return true;
    case 42:
    case 98:
        // Format 42 has a status register in Rd. Format 98 has none and leaves op4 at zero.
        if (r.format == 42)
            r.op4 = static_cast<uint8_t>(rd);
        r.op1 = rm;
        r.op2 = rn;
        r.preindex = 1;
        r.updown = 1;
        r.byteAccess = Bits(w, 22, 21) == 2;
        r.op5 = static_cast<uint32_t>(rm + 1) & 15u;
        return true;
    case 43:
        r.cond = 14;
        r.op1 = Field(w, 4, 0);
        SetPuw(r, w);
        return true;
    case 44:
        r.cond = 14;
        r.op1 = rn;
        SetPuw(r, w);
        return true;
    case 45:
        r.cond = 14;
        // op1 is the mode number, op2 the three interrupt mask bits and op3 the two change bits
        // together with the mode-change flag.
        r.op1 = Field(w, 4, 0);
        r.op2 = Field(w, 8, 6);
        r.op3 = Field(w, 19, 17);
        return true;
    case 46:
    case 86:
        // Joins the two parts of a 16-bit comment field. 0xE1212374 has 0x123 in bits 19-8 and 4
        // at the bottom, giving 0x1234.
        r.op1 = rm + 16 * Field(w, 19, 8);
        return true;
    case 47:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dd(w);
        r.op2 = Dn(w);
        r.op3 = Dm(w);
        return true;
    case 48:
        r.precision = PRECISION_SINGLE;
        r.op1 = Sd(w);
        r.op2 = Sn(w);
        r.op3 = Sm(w);
        return true;
    case 49:
        r.precision = PRECISION_SINGLE;
        r.op1 = Sd(w);
        return true;
    case 50:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dd(w);
        return true;
    case 51:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dd(w);
        r.op2 = Dm(w);
        return true;
    case 52:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dd(w);
        r.op2 = Sm(w);
        return true;
    case 53:
        r.precision = PRECISION_SINGLE;
        r.op1 = Sd(w);
        r.op2 = Dm(w);
        return true;
    case 54:
        r.precision = PRECISION_SINGLE;
        r.op1 = Sd(w);
        r.op2 = Sm(w);
        return true;
    case 55:
    case 57:
        r.precision = PRECISION_SINGLE;
        // Formats 55 to 62 pair bits 15-12 with a register from the Rn field. Which of the two
        // lands in op1 depends on the format, so a handler cannot assume that op1 is the core
        // register.
        r.op1 = Sn(w);
        r.op2 = rd;
        return true;
    case 56:
    case 58:
        r.precision = PRECISION_SINGLE;
        r.op1 = rd;
        r.op2 = Sn(w);
        return true;
    case 59:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dn(w);
        r.op2 = rd;
        return true;
    case 60:
        r.precision = PRECISION_DOUBLE;
        r.op1 = rd;
        r.op2 = Dn(w);
        return true;
    case 61:
        r.op1 = rn;
        r.op2 = rd;
        return true;
    case 62:
        r.op1 = rd;
        r.op2 = rn;
        return true;
    case 63:
    case 64:
        r.precision = r.format == 64 ? PRECISION_DOUBLE : PRECISION_SINGLE;
        r.updown = Bit(w, 23);
        r.preindex = 1;
        r.op1 = r.format == 64 ? Dd(w) : Sd(w);
        r.op2 = rn;
        r.op3 = Field(w, 7, 0) * 4;
        return true;
    case 65:
        r.precision = PRECISION_SINGLE;
        SetPuw(r, w);
        r.op1 = rn;
        r.op2 = Sd(w);
        r.op3 = Field(w, 7, 0);
        return true;
    case 66:
        r.precision = PRECISION_DOUBLE;
        SetPuw(r, w);
        r.op1 = rn;
        r.op2 = Dd(w);
        // The encoded count is in words and a double takes two, so bit 0 is dropped. An encoded 5
        // gives 2 registers.
        r.op3 = Field(w, 7, 1);
        return true;
    case 67:
        r.precision = PRECISION_DOUBLE;
        r.op1 = Dm(w);
        r.op2 = rd;
        r.op3 = rn;
        return true;
    case 68:
        r.precision = PRECISION_DOUBLE;
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = Dm(w);
        return true;
    case 69:
        r.precision = PRECISION_SINGLE;
        r.op1 = Sm(w);
        r.op2 = rd;
        r.op3 = rn;
        return true;
    case 70:
        r.precision = PRECISION_SINGLE;
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = Sm(w);
        return true;
    case 71:
    case 72:
        r.precision = r.format == 71 ? PRECISION_DOUBLE : PRECISION_SINGLE;
        r.op1 = r.format == 71 ? Dd(w) : Sd(w);
        // This is the raw 8-bit encoded constant, not the floating-point value it stands for.
        r.op2 = rm + 16 * rn;
        return true;
    case 73:
    case 74:
        r.precision = r.format == 73 ? PRECISION_DOUBLE : PRECISION_SINGLE;
        r.op1 = r.format == 73 ? Dd(w) : Sd(w);
        r.op2 = Field(w, 5, 5) + 2 * rm;
        return true;
    case 77:
    case 78:
    case 79: {
        int32_t lsb = Field(w, 11, 7);
        int32_t top = Field(w, 20, 16);
        r.op1 = rd;
        if (r.format != 79)
            r.op2 = rm;
        r.op3 = lsb;
        // Format 77 encodes the width less one, the others the position of the top bit. With lsb =
        // 4 and top = 7 the width is 8 for format 77 and 7 + 1 - 4 = 4 for the others.
        r.op4 = static_cast<uint8_t>(r.format == 77 ? top + 1 : top + 1 - lsb);
        return true;
    }
    case 80:
    case 81:
        r.op1 = rd;
        // The 16-bit immediate has its top four bits in the Rn field. 0xE3012345 gives 1 * 4096 +
        // 0x345 = 0x1345.
        r.op3 = rn * 4096 + Field(w, 11, 0);
        return true;
    case 83:
        r.op1 = rs;
        r.op2 = Field(w, 7, 4);
        r.op3 = rd;
        r.op4 = static_cast<uint8_t>(rn);
        r.op5 = Bits(w, 3, 0);
        return true;
    case 84:
        r.cond = 14;
        if (!SetLoadStoreAddressing(r, w))
            return false;
        // Overrides the copy of bit 24 made by the helper, so this format is treated as
        // pre-indexed whatever the word holds.
        r.preindex = 1;
        return true;
    case 87:
        r.cond = 14;
        r.op1 = rm;
        return true;
    case 88:
        r.op1 = rm;
        return true;
    case 90:
    case 91:
        r.op1 = rd;
        r.op2 = rn;
        r.op3 = rm;
        r.op4 = static_cast<uint8_t>(Bits(w, 7, 5));
        return true;
    case 92:
        r.op1 = rd;
        r.op2 = rn;
        return true;
    case 93:
    case 94: {
        // Bit 22 set means byte lanes, numbered 0-7 from three bits. Otherwise the lanes are
        // halfwords, numbered 0-3 from two.
        int32_t lane = Bit(w, 22) ? Field(w, 6, 5) + 4 * Field(w, 21, 21)
                                  : Field(w, 6, 6) + 2 * Field(w, 21, 21);
        r.op1 = r.format == 93 ? rd : Dn(w);
        r.op2 = r.format == 93 ? Dn(w) : rd;
        r.op3 = lane;
        return true;
    }
    case 95:
        r.op1 = Dn(w);
        r.op2 = rd;
        return true;
    case 96:
    case 97: {
        // Packs the whole selector into 0-63: four bits from Rn, then bit 8, then the choice of
        // status register.
        int32_t banked = rn + 16 * Field(w, 8, 8) + 32 * Field(w, 22, 22);
        r.op1 = r.format == 96 ? banked : rd;
        r.op2 = r.format == 96 ? rm : banked;
        return true;
    }
    default:
        // Format 100 and the formats that only the Thumb decoders produce.
        return false;
    }
}

} // namespace

// Rotates the low byte right by twice the 4-bit field. 0x4FF has a rotation of 8 and gives
// 0xFF000000. Rotation 0 is handled apart because shifting left by 32 is undefined.
uint32_t ArmRotatedImmediate(uint32_t word)
{
    uint32_t value = word & 0xFFu;
    uint32_t rotation = 2 * ((word >> 8) & 0xFu);
    return rotation == 0 ? value : (value >> rotation) | (value << (32 - rotation));
}

// Translates the special meaning of an encoded amount of 0: LSR and ASR shift by 32, ROR becomes
// RRX by 1 and LSL stays at 0. With shiftByReg set, an amount of 0 is register r0 and must stay as
// it is.
void NormalizeShift(ArmDecodedInstruction *record)
{
    if (record->shiftByReg || record->shiftAmount != 0)
        return;
    switch (record->shiftType) {
    case ARM_SHIFT_LSR:
    case ARM_SHIFT_ASR:
        record->shiftAmount = 32;
        break;
    case ARM_SHIFT_ROR:
        record->shiftType = ARM_SHIFT_RRX;
        record->shiftAmount = 1;
        break;
    default:
        break;
    }
}

// Turns the chosen row and the word into the full record. The record is built in a local and
// copied to ArmCurrentInstruction at the end, so a partly filled one is not seen there. The return
// value is 4 even for a bad opcode, so the caller can step on.
int32_t FormatArmOperands(const ArmDecodedRow &row, uint32_t address, uint32_t word,
                          int32_t text_on, char *text, int32_t width)
{
    ArmDecodedInstruction r;
    ResetDecodedInstruction(&r);
    r.id = static_cast<uint32_t>(row.id);
    r.address = address;
    r.mnemonic = row.mnemonic;
    r.format = static_cast<uint32_t>(row.format);
    r.cond = static_cast<uint8_t>(r.id == ARM_ID_UNEXECUTED ? 14 : Bits(word, 31, 28));
    if (text == nullptr)
        text_on = 0;

    // These words get the NOP id and skip the format fields. cond was already taken from the word,
    // so 0x00000000 keeps condition 0. The format is still that of the row.
    if (word == 0x00000000u || word == 0xE1A00000u || word == 0xF3A00000u) {
        r.id = ARM_ID_NOP;
        r.op1 = 0;
        r.op3 = 0;
        r.regForm = 1;
        r.setscc = 0;
        r.variant = 0;
        if (text_on)
            DisasmAppendMnemonic(text, "NOP", width);
        ArmCurrentInstruction = r;
        return 4;
    }

    if (text_on)
        DisasmAppendMnemonic(text, r.mnemonic, width);
    if (!SetFormatFields(r, word)) {
        if (text_on)
            DisasmAppend(text, "Bad opcode");
        // The undefined record; its address and mnemonic stay for the text.
        ResetDecodedInstruction(&r);
        r.address = address;
        r.mnemonic = row.mnemonic;
    } else if (text_on) {
        ArmFormatOperandText(r, word, text);
    }
    ArmCurrentInstruction = r;
    return 4;
}
