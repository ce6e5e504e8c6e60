// The Thumb decoder entry and the 16-bit Thumb instruction set (with the
// BL/BLX halfword pair). 32-bit Thumb-2 encodings go to DecodeThumb32.
#include <cstring>

#include "base/gen_switch.h"
#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disthumb.h"
#include "disasm/disthumb_internal.h"
#include "sim/simstate.h"

// Decodes the Thumb instruction at an address into ArmCurrentInstruction and, on request, writes
// its text. DisassembleThumbInstruction reads the halfwords, puts them with the address into the
// globals below, resets the record and calls DecodeThumb16. DecodeThumb16Row then picks the id,
// mnemonic and record format and returns a separate form number, by which FormatThumb16 fills the
// operand fields and appends their text. Encodings meant for DecodeThumb32 leave this path early
// with form 0. Input, text state and record are all shared, so one decode must finish before the
// next starts.
uint32_t thumbWord;
uint16_t thumbSecondHalf;
int32_t thumbTextOn;
char *thumbCursor;
uint32_t thumbAddress;

namespace {

// The switch ArmUseInstructionTable (on: text is the mnemonic and the
// instruction halfwords; off: the mnemonic and the operands). The ARM
// decoder declares it; a switch has one declaration, so it is found by name.
bool UseInstructionTable()
{
    // Caches the lookup across calls. While the switch has not been found the pointer stays null,
    // and the next call searches again.
    static GSwitch *record = nullptr;
    if (record == nullptr) {
        record = GSwitch_Find("ArmUseInstructionTable");
        if (record == nullptr) {
            // A first miss may just mean that the switches have not been registered yet, so they
            // are registered and the search is repeated once.
            GSwitch_RegisterAll();
            record = GSwitch_Find("ArmUseInstructionTable");
        }
        if (record == nullptr)
            return true; // the compiled-in value
    }
    // The value is read on each call and not cached, so a change to the switch takes effect at the
    // next instruction.
    return GSwitch_Get(record) != 0;
}

// Indexed by the condition field. DecodeThumb16Row uses entries 0 to 13, because conditions 14 and
// 15 of that encoding are UDF and SWI.
const char *const kBranchMnemonics[16] = {
    "BEQ", "BNE", "BCS", "BCC", "BMI", "BPL", "BVS", "BVC",
    "BHI", "BLS", "BGE", "BLT", "BGT", "BLE", "B", "XX",
};

const char *const kConditionNames[16] = {
    "EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC",
    "HI", "LS", "GE", "LT", "GT", "LE", "AL", "XX",
};

// Indexed by the three low bits of the halfword: f is 1, i is 2 and a is 4, so 5 gives "af".
const char *const kCpsFlagNames[8] = {"", "f", "i", "if", "a", "af", "ai", "aif"};

// The part of a decode that depends on the opcode alone. `format` goes into the record; it is a
// different numbering from the forms that DecodeThumb16Row returns.
struct Row {
    uint32_t id;
    const char *mnemonic;
    uint32_t format;
};

// Register data processing (bits 15-10 = 010000), by bits 9-6.
const Row kRegisterDataRows[16] = {
    {ARM_ID_AND, "ANDS", 1}, {ARM_ID_EOR, "EORS", 1}, {ARM_ID_MOV, "LSLS", 2},
    {ARM_ID_MOV, "LSRS", 2}, {ARM_ID_MOV, "ASRS", 2}, {ARM_ID_ADC, "ADCS", 1},
    {ARM_ID_SBC, "SBCS", 1}, {ARM_ID_MOV, "RORS", 2}, {ARM_ID_TST, "TST", 3},
    {ARM_ID_RSB, "NEGS", 1}, {ARM_ID_CMP, "CMP", 3},  {ARM_ID_CMN, "CMN", 3},
    {ARM_ID_ORR, "ORRS", 1}, {ARM_ID_MUL, "MULS", 4}, {ARM_ID_BIC, "BICS", 1},
    {ARM_ID_MVN, "MVNS", 2},
};

void SetRow(ArmDecodedInstruction &r, uint32_t id, const char *mnemonic, uint32_t format)
{
    r.id = id;
    r.mnemonic = mnemonic;
    r.format = format;
}

void SetRow(ArmDecodedInstruction &r, const Row &row)
{
    SetRow(r, row.id, row.mnemonic, row.format);
}

// Takes the low bit first and the high bit second, both inclusive. The signed result suits the
// operand fields, which are int32_t.
inline int32_t Field(int lo, int hi)
{
    return static_cast<int32_t>(ThumbWordBits(lo, hi));
}

// Text of a branch target: relative to the instruction, as an unsigned
// 32-bit offset, so a backward branch prints as a large number.
void AppendBranchTarget(int32_t offset)
{
    // Adds 4 because a Thumb branch counts from the PC, which reads as the instruction's address
    // plus 4. Offset -4 prints ". + 0x0", a branch to itself, and offset -8 prints ". +
    // 0xfffffffc".
    ThumbAppendText(". + 0x%x", static_cast<uint32_t>(offset) + 4u);
}

// Bit n stands for register n, so registers appear in ascending order. An empty mask appends
// nothing between the caller's braces.
void AppendRegisterList(uint32_t list)
{
    bool first = true;
    for (int n = 0; n < 16; n++) {
        if ((list & (1u << n)) == 0)
            continue;
        ThumbAppendText(first ? "%s" : ",%s", ThumbRegName(n));
        first = false;
    }
}

int32_t DecodeThumb16Misc(ArmDecodedInstruction &r);

// Chooses the row and the operand form of the halfword; sets the fields the
// row itself implies (shift type, condition). Returns the form, or 0 for a
// 32-bit encoding, whose length is then in *length.
int32_t DecodeThumb16Row(ArmDecodedInstruction &r, int32_t *form_out, int32_t *length)
{
    const uint32_t hw = thumbWord;
    // The top four bits choose the group. Each group then looks at the next bits down, and the
    // forms it returns must match the cases of FormatThumb16.
    switch (hw >> 12) {
    case 0x0:
    case 0x1:
        switch (ThumbWordBits(11, 12)) {
        case 0:
            // LSL by 0 is a plain register move, so it is shown as MOVS. The record is the same
            // kind of shifted move either way.
            SetRow(r, ARM_ID_MOV, ThumbWordBits(6, 10) == 0 ? "MOVS" : "LSLS", 2);
            r.shiftType = ARM_SHIFT_LSL;
            return 51;
        case 1:
            SetRow(r, ARM_ID_MOV, "LSRS", 2);
            r.shiftType = ARM_SHIFT_LSR;
            return 51;
        case 2:
            SetRow(r, ARM_ID_MOV, "ASRS", 2);
            r.shiftType = ARM_SHIFT_ASR;
            return 51;
        default:
            if (ThumbWordBit(9) == 0) {
                // Bit 10 selects a 3-bit immediate. Adding immediate 0 is a move in effect and
                // gets that mnemonic, but the id stays ARM_ID_ADD; form 70 tests that id to leave
                // the 0 out of the text.
                if (ThumbWordBit(10) && ThumbWordBits(6, 8) == 0)
                    SetRow(r, ARM_ID_ADD, "MOVS", 1);
                else
                    SetRow(r, ARM_ID_ADD, "ADDS", 1);
            } else {
                SetRow(r, ARM_ID_SUB, "SUBS", 1);
            }
            return ThumbWordBit(10) ? 70 : 52;
        }
    case 0x2:
    case 0x3: {
        static const Row rows[4] = {
            {ARM_ID_MOV, "MOVS", 2}, {ARM_ID_CMP, "CMP", 3},
            {ARM_ID_ADD, "ADDS", 1}, {ARM_ID_SUB, "SUBS", 1},
        };
        SetRow(r, rows[ThumbWordBits(11, 12)]);
        return 53;
    }
    case 0x4:
        switch (ThumbWordBits(10, 11)) {
        case 0: {
            const uint32_t op = ThumbWordBits(6, 9);
            SetRow(r, kRegisterDataRows[op]);
            // The four shifts by register are held as MOV with a register-controlled shift.
            // Setting `shiftByReg` here is what later makes form 54 rearrange their operands.
            if (op == 2 || op == 3 || op == 4 || op == 7) {
                r.shiftByReg = 1;
                r.shiftType = op == 2 ? ARM_SHIFT_LSL
                            : op == 3 ? ARM_SHIFT_LSR
                            : op == 4 ? ARM_SHIFT_ASR
                                      : ARM_SHIFT_ROR;
            }
            return 54;
        }
        case 1:
            switch (ThumbWordBits(8, 9)) {
            case 0:
                SetRow(r, ARM_ID_ADD, "ADD", 1);
                return 55;
            case 1:
                SetRow(r, ARM_ID_CMP, "CMP", 3);
                return 55;
            case 2:
                // Bits 6 and 7 extend the two register numbers. With both clear the move is
                // between low registers and gets the CPY row.
                if (ThumbWordBits(6, 7) == 0) {
                    SetRow(r, ARM_ID_CPY, "CPY", 40);
                    return 77;
                }
                // This pattern is MOV R8,R8, a move without effect that is conventionally used as
                // a no-op. It has to be tested before the general MOV.
                if (ThumbWordBits(0, 7) == 0xC0) {
                    SetRow(r, ARM_ID_NOP, "NOP", 25);
                    return 73;
                }
                SetRow(r, ARM_ID_MOV, "MOV", 2);
                return 55;
            default:
                if (ThumbWordBit(7) == 0)
                    SetRow(r, ARM_ID_BX, "BX", 17);
                else
                    SetRow(r, ARM_ID_BLX_REG, "BLX", 17);
                return 55;
            }
        default:
            SetRow(r, ARM_ID_LDR, "LDR", 6);
            return 56;
        }
    case 0x5: {
        static const Row rows[8] = {
            {ARM_ID_STR, "STR", 6},    {ARM_ID_STRH, "STRH", 16},  {ARM_ID_STR, "STRB", 6},
            {ARM_ID_LDRSB, "LDRSB", 16}, {ARM_ID_LDR, "LDR", 6},    {ARM_ID_LDRH, "LDRH", 16},
            {ARM_ID_LDR, "LDRB", 6},   {ARM_ID_LDRSH, "LDRSH", 16},
        };
        const uint32_t op = ThumbWordBits(9, 11);
        SetRow(r, rows[op]);
        // Odd opcodes are the halfword and sign-extending transfers, even ones the word and byte
        // transfers. They get different forms because the byte flag is found in different bits.
        return (op & 1) ? 58 : 57;
    }
    case 0x6:
    case 0x7: {
        static const Row rows[4] = {
            {ARM_ID_STR, "STR", 6}, {ARM_ID_LDR, "LDR", 6},
            {ARM_ID_STR, "STRB", 6}, {ARM_ID_LDR, "LDRB", 6},
        };
        SetRow(r, rows[ThumbWordBits(11, 12)]);
        return 59;
    }
    case 0x8:
        if (ThumbWordBit(11))
            SetRow(r, ARM_ID_LDRH, "LDRH", 16);
        else
            SetRow(r, ARM_ID_STRH, "STRH", 16);
        return 60;
    case 0x9:
        if (ThumbWordBit(11))
            SetRow(r, ARM_ID_LDR, "LDR", 6);
        else
            SetRow(r, ARM_ID_STR, "STR", 6);
        return 61;
    case 0xA:
        SetRow(r, ARM_ID_ADD, "ADD", 1);
        return 62;
    case 0xB:
        return DecodeThumb16Misc(r);
    case 0xC:
        if (ThumbWordBit(11))
            SetRow(r, ARM_ID_LDM, "LDMIA", 7);
        else
            SetRow(r, ARM_ID_STM, "STMIA", 7);
        return 65;
    case 0xD: {
        const uint32_t cond = ThumbWordBits(8, 11);
        // Conditions 14 and 15 do not encode branches, so they are taken out before the mnemonic
        // table is used.
        if (cond == 14) {
            SetRow(r, ARM_ID_UNEXECUTED, "UDF", 46);
            return 67;
        }
        if (cond == 15) {
            SetRow(r, ARM_ID_SWI, "SWI", 11);
            return 67;
        }
        SetRow(r, ARM_ID_B, kBranchMnemonics[cond], 0);
        r.cond = static_cast<uint8_t>(cond);
        return 66;
    }
    case 0xE:
        if (ThumbWordBit(11) == 0) {
            SetRow(r, ARM_ID_B, "B", 0);
            return 68;
        }
        *length = DecodeThumb32(r, thumbSecondHalf, form_out);
        // Form 0 tells DecodeThumb16 that the record is already complete and that the length has
        // been stored through `length`.
        return 0;
    default:
        // The BL/BLX pair is four bytes long but is decoded here, not by DecodeThumb32. Bit 11 of
        // the first halfword must be clear and the top two bits of the second both set; bit 12 of
        // the second then tells BL from BLX.
        if (ThumbWordBit(11) == 0 && (thumbSecondHalf >> 14) == 3) {
            if (thumbSecondHalf & (1u << 12))
                SetRow(r, ARM_ID_BL, "BL", 0);
            else
                SetRow(r, ARM_ID_BLX_IMM, "BLX", 0);
            return 69;
        }
        *length = DecodeThumb32(r, thumbSecondHalf, form_out);
        return 0;
    }
}

// Miscellaneous 16-bit instructions (bits 15-12 = 1011).
int32_t DecodeThumb16Misc(ArmDecodedInstruction &r)
{
    // Must come before the switch below. CBZ keeps an offset bit in bit 9, so switching on bits 9
    // and 10 first would spread it over two unrelated groups.
    if (ThumbWordBit(8) && ThumbWordBit(10) == 0) {
        SetRow(r, ARM_ID_CBZ, ThumbWordBit(11) ? "CBNZ" : "CBZ", 76);
        return 80;
    }
    const bool b11 = ThumbWordBit(11) != 0;
    switch (ThumbWordBits(9, 10)) {
    case 0:
        if (ThumbWordBit(7))
            SetRow(r, ARM_ID_SUB, "SUB", 1);
        else
            SetRow(r, ARM_ID_ADD, "ADD", 1);
        return 63;
    case 1:
        if (!b11) {
            static const Row rows[4] = {
                {ARM_ID_SEXT16, "SEXT16", 40}, {ARM_ID_SEXT8, "SEXT8", 40},
                {ARM_ID_UEXT16, "UEXT16", 40}, {ARM_ID_UEXT8, "UEXT8", 40},
            };
            SetRow(r, rows[ThumbWordBits(6, 7)]);
            return 77;
        }
        switch (ThumbWordBits(6, 7)) {
        case 0:
            SetRow(r, ARM_ID_REV, "REV", 40);
            return 77;
        case 1:
            SetRow(r, ARM_ID_REV16, "REV16", 40);
            return 77;
        case 3:
            SetRow(r, ARM_ID_REVSH, "REVSH", 40);
            return 77;
        default:
            // Shares the id of BKPT and differs in mnemonic and form: this number has 6 bits,
            // where BKPT has 8.
            SetRow(r, ARM_ID_BKPT, "HLT", 46);
            return 82;
        }
    case 2:
        if (b11)
            SetRow(r, ARM_ID_LDM, "POP", 7);
        else
            SetRow(r, ARM_ID_STM, "PUSH", 7);
        return 64;
    default:
        if (!b11) {
            if (ThumbWordBit(5) == 0) {
                SetRow(r, ARM_ID_SETEND, "SETEND", 39);
                return 79;
            }
            SetRow(r, ARM_ID_CPS, ThumbWordBit(4) ? "CPSID" : "CPSIE", 45);
            return 78;
        }
        if (ThumbWordBit(8) == 0) {
            SetRow(r, ARM_ID_BKPT, "BKPT", 46);
            return 67;
        }
        // A non-zero low nibble is the mask of an IT instruction; zero leaves the hints below.
        // ItMnemonic also gets bit 4, the low bit of the condition, because the mask bits mean
        // "then" or "else" relative to it.
        if (ThumbWordBits(0, 3) != 0) {
            SetRow(r, ARM_ID_IT, ItMnemonic(ThumbWordBits(0, 4)), 75);
            return 81;
        }
        switch (ThumbWordBits(4, 7)) {
        case 1:
            SetRow(r, ARM_ID_YIELD, "YIELD", 25);
            break;
        case 2:
            SetRow(r, ARM_ID_WFE, "WFE", 25);
            break;
        case 3:
            SetRow(r, ARM_ID_WFI, "WFI", 25);
            break;
        case 4:
            SetRow(r, ARM_ID_SEV, "SEV", 25);
            break;
        case 5:
            SetRow(r, ARM_ID_SEV, "SEVL", 25);
            break;
        // Hint numbers without a row of their own are treated as NOP.
        default:
            SetRow(r, ARM_ID_NOP, "NOP", 25);
            break;
        }
        return 73;
    }
}

// Fills the operand fields of a 16-bit form and writes its operand text.
void FormatThumb16(ArmDecodedInstruction &r, int32_t form)
{
    // Besides the text, each case fills the operand fields in the layout of the ARM records, so
    // implied operands such as a repeated destination, SP or PC are written out explicitly.
    switch (form) {
    case 51: // shift by immediate
        r.op1 = Field(0, 2);
        r.op3 = Field(3, 5);
        r.regForm = 1;
        r.shiftAmount = ThumbWordBits(6, 10);
        r.setscc = 1;
        // The encoding has no use for LSR or ASR by 0, so a zero field means 32 there. For LSL
        // zero really is 0, and the text below then drops the amount.
        if (r.shiftAmount == 0 && r.shiftType != ARM_SHIFT_LSL)
            r.shiftAmount = 32;
        if (r.shiftAmount == 0)
            ThumbAppendText("%s, %s", ThumbRegName(r.op1), ThumbRegName(r.op3));
        else
            ThumbAppendText("%s, %s, %i", ThumbRegName(r.op1), ThumbRegName(r.op3),
                            static_cast<int>(r.shiftAmount));
        break;
    case 52: // three registers
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        r.op3 = Field(6, 8);
        r.regForm = 1;
        r.setscc = 1;
        ThumbAppendText("%s, %s, %s", ThumbRegName(r.op1), ThumbRegName(r.op2),
                        ThumbRegName(r.op3));
        break;
    case 70: // 3-bit immediate
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        r.op3 = Field(6, 8);
        r.regForm = 0;
        r.setscc = 1;
        if (r.op3 == 0 && r.id == ARM_ID_ADD)
            ThumbAppendText("%s, %s", ThumbRegName(r.op1), ThumbRegName(r.op2));
        else
            ThumbAppendText("%s, %s, %i", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 53: // 8-bit immediate
        // The two-operand encodings name one register that is both destination and first source,
        // so op1 and op2 get the same number.
        r.op1 = r.op2 = Field(8, 10);
        r.op3 = Field(0, 7);
        r.regForm = 0;
        r.setscc = 1;
        ThumbAppendText("%s, %i", ThumbRegName(r.op1), r.op3);
        break;
    case 54: { // register data processing
        r.op1 = r.op2 = Field(0, 2);
        r.op3 = Field(3, 5);
        r.regForm = 1;
        r.setscc = 1;
        // The text is written before the fields are rearranged below, because the assembler syntax
        // follows the encoded order and the record does not.
        ThumbAppendText("%s, %s", ThumbRegName(r.op1), ThumbRegName(r.op3));
        const int32_t rm = r.op3;
        // The product is recorded as Rm times Rd, with the destination register repeated as the
        // last operand.
        if (r.id == ARM_ID_MUL) {
            r.op2 = rm;
            r.op3 = r.op1;
        } else if (r.id == ARM_ID_RSB) {
            r.op2 = rm;
            r.op3 = 0;
            r.regForm = 0;
        } else if (r.shiftByReg) {
            // For shifts by register `shiftAmount` holds a register number, and op3 becomes the
            // value to be shifted. LSLS R1,R2 ends with op1 = 1, op3 = 1 and shiftAmount = 2.
            r.shiftAmount = static_cast<uint32_t>(rm);
            r.op3 = r.op2;
        }
        break;
    }
    case 55: // high registers
        // Each register number is three bits plus a separate high bit: bit 7 extends the first and
        // bit 6 the second. Low bits 3 with bit 7 set give register 11.
        r.op1 = r.op2 = Field(0, 2) + 8 * Field(7, 7);
        r.op3 = Field(3, 5) + 8 * Field(6, 6);
        r.regForm = 1;
        r.setscc = r.id == ARM_ID_CMP ? 1 : 0;
        // BX and BLX have a single register, in the second position. Bit 7 tells them apart and is
        // not part of a number, so the op1 computed above has to be replaced.
        if (r.id == ARM_ID_BX || r.id == ARM_ID_BLX_REG) {
            r.op1 = r.op3;
            ThumbAppendText("%s", ThumbRegName(r.op3));
        } else {
            ThumbAppendText("%s, %s", ThumbRegName(r.op1), ThumbRegName(r.op3));
        }
        break;
    case 56: // literal load
        r.op1 = Field(8, 10);
        r.op2 = 15;
        r.op3 = Field(0, 7) * 4;
        ThumbAppendText("%s,[%s,%i]", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 57: // register offset
    case 58:
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        r.op3 = Field(6, 8);
        r.regForm = 1;
        // Bit 10 marks the byte variants among the even opcodes. Among the odd ones the signed
        // byte load, opcode 3, is the only byte access.
        if (form == 57)
            r.byteAccess = ThumbWordBit(10);
        else
            r.byteAccess = ThumbWordBits(10, 11) == 1 ? 1 : 0;
        ThumbAppendText("%s,[%s,%s]", ThumbRegName(r.op1), ThumbRegName(r.op2),
                        ThumbRegName(r.op3));
        break;
    case 59: // immediate offset
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        r.op3 = Field(6, 10);
        r.byteAccess = ThumbWordBit(12);
        // The 5-bit offset counts in units of the access size: field 3 means 3 bytes for a byte
        // access and 12 for a word.
        if (!r.byteAccess)
            r.op3 *= 4;
        ThumbAppendText("%s,[%s,%i]", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 60: // halfword immediate
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        r.op3 = Field(6, 10) * 2;
        ThumbAppendText("%s,[%s,%i]", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 61: // SP-relative
        r.op1 = Field(8, 10);
        r.op2 = 13;
        r.op3 = Field(0, 7) * 4;
        ThumbAppendText("%s,[%s,%i]", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 62: // address from PC or SP
        r.op1 = Field(8, 10);
        r.op2 = ThumbWordBit(11) ? 13 : 15;
        r.op3 = Field(0, 7) * 4;
        // The core reads the PC as the address + 4; ADR adds to that value
        // rounded down to a word.
        if (r.op2 == 15 && (r.address & 2))
            r.op3 -= 2;
        r.regForm = 0;
        r.setscc = 0;
        ThumbAppendText("%s, %s, %i", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 63: // adjust SP
        r.op1 = r.op2 = 13;
        r.op3 = Field(0, 6) * 4;
        r.regForm = 0;
        r.setscc = 0;
        ThumbAppendText("%s, %s, %i", ThumbRegName(r.op1), ThumbRegName(r.op2), r.op3);
        break;
    case 64: { // PUSH / POP
        const bool pop = r.id == ARM_ID_LDM;
        // PUSH is a store that decrements before each transfer and POP a load that increments
        // after it. Both update SP.
        r.preindex = pop ? 0 : 1;
        r.updown = pop ? 1 : 0;
        r.writeback = 1;
        r.op1 = 13;
        r.op2 = Field(0, 7);
        // Bit 8 adds the one high register allowed: PC (bit 15) for POP, LR (bit 14) for PUSH.
        // Halfword 0xb510 is a PUSH with mask 0x4010, R4 and LR.
        if (ThumbWordBit(8))
            r.op2 |= pop ? 0x8000 : 0x4000;
        ThumbAppendText("{");
        AppendRegisterList(static_cast<uint32_t>(r.op2));
        ThumbAppendText("}");
        break;
    }
    case 65: { // STMIA / LDMIA
        r.preindex = 0;
        r.writeback = 1;
        r.op1 = Field(8, 10);
        r.op2 = Field(0, 7);
        // When the base is itself in the load list, the loaded value is the one it ends up with,
        // so the text leaves out the "!".
        const bool base_loaded = r.id == ARM_ID_LDM && (r.op2 & (1 << r.op1)) != 0;
        ThumbAppendText(base_loaded ? "%s, {" : "%s!, {", ThumbRegName(r.op1));
        AppendRegisterList(static_cast<uint32_t>(r.op2));
        ThumbAppendText("}");
        break;
    }
    case 66: // conditional branch
        r.cond = static_cast<uint8_t>(ThumbWordBits(8, 11));
        // The 8-bit field is signed and counts halfwords: 0xfe is -2, an offset of -4, which leads
        // back to the branch itself.
        r.op1 = ThumbSignExtend(ThumbWordBits(0, 7), 8) * 2;
        AppendBranchTarget(r.op1);
        break;
    case 67: // 8-bit number
        r.op1 = Field(0, 7);
        ThumbAppendText("%i", r.op1);
        break;
    case 68: // branch
        r.op1 = ThumbSignExtend(ThumbWordBits(0, 10), 11) * 2;
        AppendBranchTarget(r.op1);
        break;
    case 69: { // BL / BLX pair
        const uint32_t hw2 = thumbSecondHalf;
        const uint32_t s = ThumbWordBit(10);
        // The two upper offset bits are stored as J bits combined with the sign, I = NOT(J XOR S).
        // For short branches in either direction both J bits are therefore 1.
        const uint32_t i1 = (~(((hw2 >> 13) & 1u) ^ s)) & 1u;
        const uint32_t i2 = (~(((hw2 >> 11) & 1u) ^ s)) & 1u;
        const uint32_t high = (s << 24) | (i1 << 23) | (i2 << 22) | (ThumbWordBits(0, 9) << 12);
        // `high` has its sign in bit 24, hence the width of 25. The low part is added after the
        // sign extension because it is always positive. For the pair 0xf7ff 0xfffe this gives
        // -0x1000 + 0xffc = -4, a call to itself.
        r.op1 = ThumbSignExtend(high, 25) + static_cast<int32_t>((hw2 & 0x7FFu) * 2);
        // BLX goes to ARM code at a word address: the target is the PC
        // rounded down to a word plus the offset.
        if (r.id == ARM_ID_BLX_IMM && ((r.address + static_cast<uint32_t>(r.op1)) & 2))
            r.op1 -= 2;
        AppendBranchTarget(r.op1);
        break;
    }
    case 73: // no operands
        break;
    case 77: // two low registers
        r.op1 = Field(0, 2);
        r.op2 = Field(3, 5);
        ThumbAppendText("%s, %s", ThumbRegName(r.op1), ThumbRegName(r.op2));
        break;
    case 78: // CPS
        r.op1 = 0;
        r.op2 = Field(0, 2);
        // Yields 4 for CPSIE and 6 for CPSID, from bit 4.
        r.op3 = Field(4, 4) * 2 + 4;
        ThumbAppendText("%s", kCpsFlagNames[r.op2]);
        break;
    case 79: // SETEND
        r.op1 = Field(3, 3);
        ThumbAppendText("%s", r.op1 ? "BE" : "LE");
        break;
    case 80: // CBZ / CBNZ
        r.op1 = Field(0, 2);
        // op2 is a byte offset here, not a register. The field is unsigned, so this branch goes
        // forward only, with an offset from 0 to 126: (32 + 31) * 2 = 126.
        r.op2 = (Field(9, 9) * 32 + Field(3, 7)) * 2;
        r.op3 = Field(11, 11);
        ThumbAppendText("%s, ", ThumbRegName(r.op1));
        AppendBranchTarget(r.op2);
        break;
    case 81: // IT
        // The low nibble is the mask and the next one the first condition. Just the condition is
        // printed, since the mask already shows in the mnemonic.
        r.op1 = Field(0, 3);
        r.op2 = Field(4, 7);
        ThumbAppendText("%s", kConditionNames[r.op2]);
        break;
    case 82: // HLT
        r.op1 = Field(0, 5);
        ThumbAppendText("%i", r.op1);
        break;
    default:
        break;
    }
}

} // namespace

// True when the top five bits are 11101, 11110 or 11111. 0xe7ff gives 28, a 16-bit branch; 0xe800
// gives 29, the first half of a 32-bit encoding.
bool IsThumb32Prefix(uint16_t halfword)
{
    return (halfword >> 11) >= 0x1D;
}

// Reads through the target's memory interface. On failure, including when no read function is
// installed, it returns false and leaves *halfword untouched.
bool ReadThumbHalfword(uint32_t address, uint16_t *halfword)
{
    SimMemUnitFn32 read = sim_state.target.read_unit32;
    if (read == nullptr)
        return false;
    MemAccessUnit unit = {0, 2};
    const int32_t saved_depth = DebuggerAccessDepth;
    const uint32_t saved_reason = access_reason;
    // The depth and the reason are globals that describe the access to the memory system. They are
    // raised for this one read and must be put back before any return, or later accesses would run
    // under these settings.
    DebuggerAccessDepth = saved_depth + 1;
    access_reason = 3;
    const int32_t ok = read(SIM_PROCESS_ID, address, &unit);
    DebuggerAccessDepth = saved_depth;
    access_reason = saved_reason;
    if (ok <= 0)
        return false;
    *halfword = static_cast<uint16_t>(unit.value);
    return true;
}

// Needs the globals and a freshly reset ArmCurrentInstruction. Returns the length in bytes;
// form_out may be null and is passed on unchanged to DecodeThumb32 for its encodings.
int32_t DecodeThumb16(int32_t *form_out)
{
    ArmDecodedInstruction &r = ArmCurrentInstruction;
    int32_t length = 2;
    const int32_t form = DecodeThumb16Row(r, form_out, &length);
    if (form == 0)
        return length; // a 32-bit encoding, decoded by DecodeThumb32
    if (r.id == ARM_ID_UNDEFINED)
        return 2;
    if (form_out != nullptr)
        *form_out = form;
    // The mnemonic has to be appended before the operands, since FormatThumb16 continues the same
    // line.
    ThumbAppendMnemonic(r.mnemonic);
    FormatThumb16(r, form);
    return form == 69 ? 4 : 2;
}

// Returns 2 or 4 for 16-bit forms and the BL/BLX pair, DecodeThumb32's length for other encodings,
// or DISASM_READ_FAILED. The record is filled whether or not text is wanted.
int32_t DisassembleThumbInstruction(uint32_t pc, int32_t want_text, char *text, uint32_t)
{
    // Both halfwords of an instruction are read before anything is
    // decoded: where either cannot be read there is no instruction, as for
    // an ARM word, and the record and the text stay as they were.
    uint16_t first = 0;
    uint16_t second = 0;
    // The second halfword is read only after a 32-bit prefix. A 16-bit instruction at the very end
    // of readable memory can therefore still be decoded.
    if (!ReadThumbHalfword(pc, &first) ||
        (IsThumb32Prefix(first) && !ReadThumbHalfword(pc + 2, &second)))
        return DISASM_READ_FAILED;
    if (text == nullptr)
        want_text = 0;
    if (want_text != 0)
        text[0] = '\0';
    ThumbSetTextBuffer(want_text != 0 ? text : nullptr);
    thumbTextOn = want_text;
    thumbAddress = pc;
    thumbWord = first;
    thumbSecondHalf = second;

    ArmDecodedInstruction &r = ArmCurrentInstruction;
    ResetDecodedInstruction(&r);
    // The address has to be in the record before decoding, because the PC-relative forms adjust
    // their offsets by its bit 1.
    r.address = pc;
    r.format = ARM_FORMAT_UNDEFINED;
    r.id = ARM_ID_UNDEFINED;
    r.mnemonic = "xxx";
    // Condition 14 is "always". Conditional branches overwrite it, and the other 16-bit forms keep
    // it.
    r.cond = 14;
    r.thumb = 1;
    // Plain offset addressing with an added offset is the default. PUSH, POP, LDMIA and STMIA are
    // the 16-bit forms that change it.
    r.preindex = 1;
    r.updown = 1;

    const bool table_text = UseInstructionTable();
    // In table mode the text comes from ThumbTableText below, so it is off during the decode and
    // set back to the caller's choice afterwards.
    thumbTextOn = want_text != 0 && !table_text ? 1 : 0;

    int32_t form = -1;
    const int32_t length = DecodeThumb16(&form);
    DisasmInstructionSize = length;

    if (table_text) {
        thumbTextOn = want_text;
        if (want_text != 0) {
            // The table lookup takes a 32-bit value with the first halfword on top. 0x4770 becomes
            // 0x47700000, and the pair 0xf7ff 0xfffe becomes 0xf7fffffe.
            const uint32_t encoding = IsThumb32Prefix(static_cast<uint16_t>(thumbWord))
                                          ? (thumbWord << 16) | thumbSecondHalf
                                          : thumbWord << 16;
            // When the table gives no text, the line falls back to the decoded mnemonic and the
            // raw encoding.
            if (!ThumbTableText(encoding, pc, thumbCursor, ThumbMnemonicWidth())) {
                ThumbAppendMnemonic(r.mnemonic);
                ThumbAppendText("0x%x", encoding);
            }
        }
    } else if (r.id == ARM_ID_UNDEFINED) {
        ThumbAppendMnemonic(".data.h");
        ThumbAppendText("0x%x", thumbWord);
    }
    r.length = length;
    return length;
}
