// ARM assembler text: operand syntax per operand format and the name tables.
#include <cstdio>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disasm_armtext.h"

namespace {

// Turns an already decoded ARM instruction into the operand part of its assembler text.
// ArmFormatOperandText switches on the record's `format`, which decides whether op1 to op6 are
// read as register numbers, plain numbers, offsets or bit masks, and appends the pieces from left
// to right. Helpers handle the shifter operand, load/store addresses and register lists, and take
// names from constant tables through accessors that mask or range-check the number. Text grows
// through DisasmAppend, so the buffer must already hold a string and the order of the calls is the
// order on the line.
const char *const kCoreNames[16] = {
    "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7",
    "R8", "R9", "R10", "FP", "IP", "SP", "LR", "PC",
};

const char *const kSingleNames[32] = {
    "S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",  "S9",  "S10",
    "S11", "S12", "S13", "S14", "S15", "S16", "S17", "S18", "S19", "S20", "S21",
    "S22", "S23", "S24", "S25", "S26", "S27", "S28", "S29", "S30", "S31",
};

const char *const kDoubleNames[32] = {
    "D0",  "D1",  "D2",  "D3",  "D4",  "D5",  "D6",  "D7",  "D8",  "D9",  "D10",
    "D11", "D12", "D13", "D14", "D15", "D16", "D17", "D18", "D19", "D20", "D21",
    "D22", "D23", "D24", "D25", "D26", "D27", "D28", "D29", "D30", "D31",
};

const char *const kQuadNames[16] = {
    "Q0", "Q1", "Q2",  "Q3",  "Q4",  "Q5",  "Q6",  "Q7",
    "Q8", "Q9", "Q10", "Q11", "Q12", "Q13", "Q14", "Q15",
};

const char *const kCoprocessorNames[16] = {
    "C0", "C1", "C2",  "C3",  "C4",  "C5",  "C6",  "C7",
    "C8", "C9", "C10", "C11", "C12", "C13", "C14", "C15",
};

// Indexed by shift type. ArmShiftName compares against a literal 5, so a new entry needs that
// limit changed as well.
const char *const kShiftNames[5] = {"LSL", "LSR", "ASR", "ROR", "RRX"};

// After the four leading entries come two blocks of 16, indexed by a field mask in which c is 1, x
// is 2, s is 4 and f is 8. Mask 9 (c and f) is entry 4 + 9 = 13, CPSR_cf, and entry 20 + 9 = 29,
// SPSR_cf.
const char *const kPsrNames[36] = {
    "CPSR_flg", "CPSR", "SPSR_flg", "SPSR",
    "CPSR_none", "CPSR_c", "CPSR_x", "CPSR_cx", "CPSR_s", "CPSR_cs", "CPSR_xs", "CPSR_cxs",
    "CPSR_f", "CPSR_cf", "CPSR_xf", "CPSR_cxf", "CPSR_sf", "CPSR_csf", "CPSR_xsf", "CPSR_cxsf",
    "SPSR_none", "SPSR_c", "SPSR_x", "SPSR_cx", "SPSR_s", "SPSR_cs", "SPSR_xs", "SPSR_cxs",
    "SPSR_f", "SPSR_cf", "SPSR_xf", "SPSR_cxf", "SPSR_sf", "SPSR_csf", "SPSR_xsf", "SPSR_cxsf",
};

// Indexed by the mode number minus 16. The "illegal" entries hold the places of unused numbers, so
// mode 23 still lands on entry 7, "Abort".
const char *const kModeNames[16] = {
    "User", "FIQ", "IRQ", "Supervisor", "illegal", "illegal", "Monitor", "Abort",
    "illegal", "illegal", "illegal", "Undefined", "illegal", "illegal", "illegal", "System",
};

// Options without a name of their own print as their number, which keeps the table complete for a
// 4-bit field.
const char *const kBarrierNames[16] = {
    "0", "OSHLD", "OSHST", "OSH", "4", "NSHLD", "NSHST", "NSH",
    "8", "ISHLD", "ISHST", "ISH", "12", "LD", "ST", "SY",
};

// Covers numbers 0 to 31. The four "illegal" entries keep lr_mon at 28; the higher numbers are
// sparse and are handled by the switch in ArmBankedRegName.
const char *const kBankedNames[32] = {
    "r8_usr", "r9_usr", "r10_usr", "r11_usr", "r12_usr", "sp_usr", "lr_usr", "pc_usr",
    "r8_fiq", "r9_fiq", "r10_fiq", "r11_fiq", "r12_fiq", "sp_fiq", "lr_fiq", "pc_fiq",
    "lr_irq", "sp_irq", "lr_svc", "sp_svc", "lr_abt", "sp_abt", "lr_und", "sp_und",
    "illegal", "illegal", "illegal", "illegal", "lr_mon", "sp_mon", "elr_hyp", "sp_hyp",
};

// ArmVfpSystemRegName repeats the size 11 as a literal, so both must change together.
const char *const kVfpSystemNames[11] = {
    "FPSID", "FPSCR", "UNKNOWN", "UNKNOWN", "UNKNOWN", "MVFR2",
    "MVFR1", "MVFR0", "FPEXC", "FPINST", "FPINST2",
};

// Holds the result of DisasmImmediateText. The longest text, "0xffffffff", takes 11 bytes with its
// terminator.
char immediate_buffer[16];

// Both bounds are inclusive, high bit first. Bits(word, 11, 8) builds the mask (2 << 3) - 1 = 15.
// Starting from 2u rather than 1u keeps the full 32-bit width valid: 2u << 31 wraps to 0 and
// subtracting 1 gives all ones, where 1u << 32 would be undefined.
inline uint32_t Bits(uint32_t word, int hi, int lo)
{
    return (word >> lo) & ((2u << (hi - lo)) - 1u);
}

inline uint32_t Bit(uint32_t word, int n)
{
    return (word >> n) & 1u;
}

// "%d" for -9..9, else the magnitude in hexadecimal with its sign.
void AppendOffset(char *text, int64_t value)
{
    // Single digits need no prefix because they read the same in both bases: 9 prints as "9", 10
    // as "0xa" and -16 as "-0x10". The negative branch adds 1 before negating and adds it back as
    // unsigned, so the smallest int64_t does not overflow.
    if (value >= -9 && value <= 9)
        DisasmAppend(text, "%d", static_cast<int>(value));
    else if (value < 0)
        DisasmAppend(text, "-0x%llx", static_cast<unsigned long long>(-(value + 1)) + 1ull);
    else
        DisasmAppend(text, "0x%llx", static_cast<unsigned long long>(value));
}

// After the address of a PC-relative load, store or preload: the target.
void AppendPcRelativeTarget(char *text, const ArmDecodedInstruction &r)
{
    // Register 15 is the PC, the one base whose value follows from the instruction's address. For
    // other bases the target is not known from the encoding, so nothing is added.
    if (r.op2 != 15)
        return;
    // Unsigned arithmetic makes the target wrap at 32 bits, as addresses do.
    const uint32_t offset = static_cast<uint32_t>(r.op3);
    // In ARM state the PC reads as the instruction's address plus 8. At 0x8000 an offset of 0x10
    // gives 0x8018 when added and 0x7ff8 when subtracted.
    const uint32_t target = r.updown ? r.address + 8 + offset : r.address + 8 - offset;
    DisasmAppend(text, "(");
    AppendOffset(text, static_cast<int64_t>(target));
    DisasmAppend(text, ")");
}

// The data-processing shifter operand of formats 1, 2 and 3.
void AppendShifterOperand(char *text, const ArmDecodedInstruction &r, uint32_t word)
{
    if (!r.regForm) {
        // The byte and its rotation are taken from the instruction word so that the encoded form
        // can be shown beside or instead of the value in op3.
        const uint32_t rotate = Bits(word, 11, 8);
        const uint32_t imm8 = Bits(word, 7, 0);
        // A rotation that an 8-bit value cannot be shifted down by shows as
        // the value; otherwise as the byte and its rotation.
        if (rotate == 0 || (imm8 & 3) != 0) {
            DisasmAppend(text, "%s", DisasmImmediateText(r.op3));
        } else {
            DisasmAppend(text, "%s", DisasmImmediateText(static_cast<int32_t>(imm8)));
            // The rotate field counts in steps of two bits, so byte 4 with field 12 prints "4, ror
            // 24". The two numbers need separate appends: DisasmImmediateText reuses one buffer,
            // and two calls in a single argument list would print the same number twice.
            DisasmAppend(text, ", ror %s", DisasmImmediateText(static_cast<int32_t>(2 * rotate)));
        }
        return;
    }
    DisasmAppend(text, "%s", ArmRegName(r.op3));
    // Type 0 with amount 0 stands for a plain register and prints no shift. Otherwise
    // `shiftAmount` is a register number or a bit count, depending on `shiftByReg`.
    if (r.shiftType != 0 || r.shiftAmount != 0) {
        DisasmAppend(text, ", %s ", ArmShiftName(r.shiftType));
        if (r.shiftByReg)
            DisasmAppend(text, "%s", ArmRegName(static_cast<int32_t>(r.shiftAmount)));
        else
            DisasmAppend(text, "%d", static_cast<int>(r.shiftAmount));
    }
}

void AppendRegisterList(char *text, uint32_t list)
{
    // Bit n of the mask stands for register n, so the list comes out in ascending order whatever
    // the source order was: 0x4011 gives "R0,R4,LR". An empty mask appends nothing, and the caller
    // supplies the braces.
    bool first = true;
    for (int n = 0; n < 16; n++) {
        if ((list & (1u << n)) == 0)
            continue;
        DisasmAppend(text, first ? "%s" : ",%s", ArmRegName(n));
        first = false;
    }
}

// A VFP register list: the first register, then the following ones with
// the number wrapping from 31 to 0, `count` registers in all (at most 32).
void AppendVfpList(char *text, int32_t first, int32_t count, const char *(*name)(int32_t))
{
    // The text opens with a comma because a base register has already been written. The first
    // register goes out before the loop, so a count of 0 or 1 shows one register.
    DisasmAppend(text, ", {%s", name(first));
    // Past 32 the wrapping numbers would start to repeat registers, and the text would grow with
    // the count.
    if (count > 32)
        count = 32;
    // A list that starts at 30 with a count of 4 names registers 30, 31, 0 and 1.
    for (int32_t i = 1; i < count; i++)
        DisasmAppend(text, ",%s", name((first + i) & 31));
    DisasmAppend(text, "}");
}

// The pieces are used as format strings, so every one that is reached must contain exactly one %s.
// Both arrays need at least `count` entries.
void AppendRegisters(char *text, const char *const *pieces, const int32_t *regs, int count)
{
    for (int i = 0; i < count; i++)
        DisasmAppend(text, pieces[i], ArmRegName(regs[i]));
}

} // namespace

// Masking keeps the index inside the table for any int32_t, negative ones included: 16 gives R0
// and -1 gives PC. The single, double and coprocessor accessors wrap in the same way at their own
// table sizes.
const char *ArmRegName(int32_t n)
{
    return kCoreNames[n & 15];
}

const char *ArmSingleRegName(int32_t n)
{
    return kSingleNames[n & 31];
}

const char *ArmDoubleRegName(int32_t n)
{
    return kDoubleNames[n & 31];
}

const char *ArmQuadRegName(int32_t n)
{
    // Two D registers share one Q register, so 6 and 7 both give Q3. The mask is applied before
    // halving, which makes 15 the largest index.
    return kQuadNames[(n & 31) / 2];
}

const char *ArmCoprocessorRegName(int32_t n)
{
    return kCoprocessorNames[n & 15];
}

const char *ArmVfpSystemRegName(int32_t n)
{
    // Range-checked instead of masked, so an unknown number is shown as such and does not borrow
    // another register's name.
    return n >= 0 && n < 11 ? kVfpSystemNames[n] : "UNKNOWN";
}

const char *ArmShiftName(uint32_t shift_type)
{
    return shift_type < 5 ? kShiftNames[shift_type] : "???";
}

const char *ArmPsrName(int32_t n)
{
    return n >= 0 && n < 36 ? kPsrNames[n] : "???";
}

const char *ArmModeName(int32_t mode)
{
    // Mode 19 becomes index 3, "Supervisor". The test must come before the subtraction, since a
    // mode below 16 would give a negative index.
    return mode >= 16 && mode < 32 ? kModeNames[mode - 16] : "illegal";
}

const char *ArmBarrierName(int32_t option)
{
    return kBarrierNames[option & 15];
}

const char *ArmBankedRegName(int32_t n)
{
    if (n >= 0 && n < 32)
        return kBankedNames[n];
    // From 32 up just these seven even numbers have names, so a switch replaces a mostly empty
    // table. Negative numbers and those above 62 also end in the default.
    switch (n) {
    case 46: return "spsr_fiq";
    case 48: return "spsr_irq";
    case 50: return "spsr_svc";
    case 52: return "spsr_abt";
    case 54: return "spsr_und";
    case 60: return "spsr_mon";
    case 62: return "spsr_hyp";
    default: return "spsr_illegal";
    }
}

const char *DisasmImmediateText(int32_t value)
{
    // Negative values fail the first test and print as their 32-bit pattern: 100 gives "100", 101
    // gives "0x65" and -4 gives "0xfffffffc". Callers that want a minus sign must write it
    // themselves, as ArmAddressingText does.
    if (value >= 0 && value <= 100)
        snprintf(immediate_buffer, sizeof immediate_buffer, "%d", value);
    else
        snprintf(immediate_buffer, sizeof immediate_buffer, "0x%x", static_cast<uint32_t>(value));
    return immediate_buffer;
}

void ArmAddressingText(int32_t text_on, char *text, const ArmDecodedInstruction &r)
{
    // Lets callers pass their text switch and buffer straight through; with either one off the
    // call does nothing.
    if (text_on == 0 || text == nullptr)
        return;
    DisasmAppend(text, "[%s", ArmRegName(r.op2));
    // The place of the closing bracket tells the two address forms apart. Post-indexed closes
    // here, before the offset, as in "[R1],8"; pre-indexed closes at the end, as in "[R1,-8]!".
    if (!r.preindex)
        DisasmAppend(text, "]");
    if (r.regForm) {
        // In this form op3 is a register number, in the branch below it is an immediate magnitude.
        // Both take their sign from `updown`, not from op3.
        DisasmAppend(text, r.updown ? ",%s" : ",-%s", ArmRegName(r.op3));
        if (r.shiftType != 0 || r.shiftAmount != 0)
            DisasmAppend(text, ",%s %d", ArmShiftName(r.shiftType), static_cast<int>(r.shiftAmount));
    } else if (r.op3 != 0) {
        DisasmAppend(text, r.updown ? ",%s" : ",-%s", DisasmImmediateText(r.op3));
    }
    // Writeback is marked only for pre-indexed addresses. The post-indexed form implies it in ARM
    // syntax, so no "!" is written there.
    if (r.preindex)
        DisasmAppend(text, r.writeback ? "]!" : "]");
}

// The case numbers are the record's `format` values, and cases share a body where their text
// differs by a piece or less. Changing how a decoder fills op1 to op6 for a format means changing
// its case here too.
void ArmFormatOperandText(const ArmDecodedInstruction &r, uint32_t word, char *text)
{
    if (text == nullptr)
        return;
    const int32_t op4 = r.op4;
    const int32_t op5 = static_cast<int32_t>(r.op5);
    switch (r.format) {
    case 0:
        // The raw offset comes first as 32-bit hex, then the absolute target in parentheses. With
        // op1 = -8 at address 0x8000 the text is "0xfffffff8(0x8000)", because the 8 bytes of PC
        // read-ahead cancel the offset.
        DisasmAppend(text, "0x%x", static_cast<uint32_t>(r.op1));
        DisasmAppend(text, "(");
        AppendOffset(text, static_cast<int64_t>(r.address + 8 + static_cast<uint32_t>(r.op1)));
        DisasmAppend(text, ")");
        break;
    case 1:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        AppendShifterOperand(text, r, word);
        break;
    case 2:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        AppendShifterOperand(text, r, word);
        break;
    case 3:
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        AppendShifterOperand(text, r, word);
        break;
    case 4:
    case 5: {
        static const char *const pieces[4] = {"%s", ", %s", ", %s", ", %s"};
        const int32_t regs[4] = {r.op1, r.op2, r.op3, op4};
        // Format 4 stops after three registers; its op4 is placed in the array but never printed.
        AppendRegisters(text, pieces, regs, r.format == 4 ? 3 : 4);
        break;
    }
    case 6:
    case 16:
        DisasmAppend(text, "%s,", ArmRegName(r.op1));
        ArmAddressingText(1, text, r);
        AppendPcRelativeTarget(text, r);
        break;
    case 84:
        ArmAddressingText(1, text, r);
        AppendPcRelativeTarget(text, r);
        break;
    case 7:
        DisasmAppend(text, "%s", ArmRegName(r.op1));
        if (r.writeback)
            DisasmAppend(text, "!");
        DisasmAppend(text, ", {");
        // For block transfers op1 is the base register and op2 is a 16-bit register mask, not a
        // register number.
        AppendRegisterList(text, static_cast<uint32_t>(r.op2));
        DisasmAppend(text, "}");
        if (r.variant)
            DisasmAppend(text, "^");
        break;
    case 8:
    case 10:
        DisasmAppend(text, "%d,", r.op1);
        DisasmAppend(text, "%d,", r.op2);
        // Format 8 moves a core register and format 10 works on coprocessor registers throughout,
        // so the third operand is the one place where their text differs.
        DisasmAppend(text, "%s,", r.format == 8 ? ArmRegName(r.op3) : ArmCoprocessorRegName(r.op3));
        DisasmAppend(text, "%s,", ArmCoprocessorRegName(op4));
        DisasmAppend(text, "%s", ArmCoprocessorRegName(op5));
        DisasmAppend(text, ",%d", static_cast<int>(r.op6));
        break;
    case 9:
        DisasmAppend(text, "%s,", ArmRegName(r.op1));
        ArmAddressingText(1, text, r);
        break;
    case 11:
    case 86:
        DisasmAppend(text, "%s", DisasmImmediateText(r.op1));
        break;
    case 12:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmPsrName(r.op2));
        break;
    case 13:
        DisasmAppend(text, "%s,", ArmPsrName(r.op1));
        // op2 is a register number or an immediate value depending on `regForm`. The choice
        // selects one finished string, so the shared immediate buffer is used once at most.
        DisasmAppend(text, "%s", r.regForm ? ArmRegName(r.op2) : DisasmImmediateText(r.op2));
        break;
    case 14:
        DisasmAppend(text, "%s", ArmRegName(r.op1));
        DisasmAppend(text, ",%s", ArmRegName(r.op2));
        DisasmAppend(text, ",[%s]", ArmRegName(r.op3));
        break;
    case 15:
    case 22:
    case 38:
    case 21:
    case 91: {
        // The last register is followed by a space except in format 38. Code that compares or
        // joins this text has to expect the trailing space.
        const char *last = r.format == 38 ? "%s" : "%s ";
        const char *const pieces[4] = {"%s, ", "%s, ", "%s, ", last};
        const int32_t regs[4] = {r.op1, r.op2, r.op3, op4};
        AppendRegisters(text, pieces, regs, 4);
        break;
    }
    case 17:
        DisasmAppend(text, "%s", ArmRegName(r.op1));
        break;
    case 18:
    case 40:
    case 92:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, r.format == 40 ? "%s" : "%s ", ArmRegName(r.op2));
        break;
    case 19:
    case 20:
    case 89: {
        static const char *const pieces[3] = {"%s, ", "%s, ", "%s "};
        const int32_t regs[3] = {r.op1, r.op2, r.op3};
        AppendRegisters(text, pieces, regs, 3);
        break;
    }
    case 23:
        DisasmAppend(text, "acc0");
        DisasmAppend(text, ", %s", ArmRegName(r.op2));
        DisasmAppend(text, ", %s", ArmRegName(r.op3));
        break;
    case 24:
        // One format serves both directions of the accumulator move. The id decides whether acc0
        // is written first, with op2 and op3 after it, or last, after op1 and op2.
        if (r.id == ARM_ID_MAR) {
            DisasmAppend(text, "acc0");
            DisasmAppend(text, ", %s", ArmRegName(r.op2));
            DisasmAppend(text, ", %s", ArmRegName(r.op3));
        } else {
            DisasmAppend(text, "%s, ", ArmRegName(r.op1));
            DisasmAppend(text, "%s, ", ArmRegName(r.op2));
            DisasmAppend(text, "acc0");
        }
        break;
    case 26:
    case 29:
    case 27:
    case 35:
    case 36: {
        static const char *const pieces[3] = {"%s, ", "%s, ", "%s"};
        const int32_t regs[3] = {r.op1, r.op2, r.op3};
        AppendRegisters(text, pieces, regs, 3);
        // The group shares one register layout, but format 27 alone can carry a rotation, and a
        // rotation of 0 is left out.
        if (r.format == 27 && r.shiftAmount != 0)
            DisasmAppend(text, ", ROR %d", static_cast<int>(r.shiftAmount));
        break;
    }
    case 28:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op3));
        if (r.shiftAmount != 0)
            DisasmAppend(text, ", ROR %d", static_cast<int>(r.shiftAmount));
        break;
    case 30:
    case 31:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%d, ", r.op2);
        DisasmAppend(text, "%s", ArmRegName(r.op3));
        // The test looks at the encoded shift bits, not at `shiftAmount`. An ASR whose amount bits
        // are all zero still has bit 6 set and is printed, while LSL 0 leaves all six bits clear
        // and is dropped.
        if (r.format == 30 && Bits(word, 11, 6) != 0)
            DisasmAppend(text, Bit(word, 6) ? ", ASR %d" : ", LSL %d",
                         static_cast<int>(r.shiftAmount));
        break;
    case 32:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s", ArmRegName(r.op3));
        // Bit 6 selects ASR, which is printed with whatever amount the record holds. LSL by 0
        // means no shift and is omitted.
        if (Bit(word, 6))
            DisasmAppend(text, ", ASR %d", static_cast<int>(r.shiftAmount));
        else if (r.shiftAmount != 0)
            DisasmAppend(text, ", LSL %d", static_cast<int>(r.shiftAmount));
        break;
    case 33:
    case 34:
    case 37: {
        static const char *const pieces[4] = {"%s, ", "%s, ", "%s, ", "%s"};
        const int32_t regs[4] = {r.op1, r.op2, r.op3, op4};
        AppendRegisters(text, pieces, regs, 4);
        break;
    }
    case 39:
        DisasmAppend(text, "%s", r.op1 == 1 ? "BE" : "LE");
        break;
    case 41:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        // The doubleword load has a second destination, which the decoder leaves in op5.
        if (r.id == ARM_ID_LDREXD)
            DisasmAppend(text, "%s, ", ArmRegName(op5));
        DisasmAppend(text, "[%s]", ArmRegName(r.op2));
        break;
    case 42:
        // The status register in op4 comes first in the syntax, ahead of the register or registers
        // stored.
        DisasmAppend(text, "%s, ", ArmRegName(op4));
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        if (r.id == ARM_ID_STREXD)
            DisasmAppend(text, "%s, ", ArmRegName(op5));
        DisasmAppend(text, "[%s]", ArmRegName(r.op2));
        break;
    case 43:
        DisasmAppend(text, "%s", ArmModeName(r.op1));
        if (r.writeback)
            DisasmAppend(text, "!");
        break;
    case 44:
        DisasmAppend(text, "%s", ArmRegName(r.op1));
        if (r.writeback)
            DisasmAppend(text, "!");
        break;
    case 45:
        // Bit 19 tells whether the interrupt flags are changed at all; without it bits 8, 7 and 6
        // are ignored.
        if (Bit(word, 19)) {
            if (Bit(word, 8))
                DisasmAppend(text, "%c", 'a');
            if (Bit(word, 7))
                DisasmAppend(text, "%c", 'i');
            if (Bit(word, 6))
                DisasmAppend(text, "%c", 'f');
            // The separator is needed only when a mode follows the flags. With i and f set and
            // mode 19 the text is "if, Supervisor"; without the flags it is just "Supervisor".
            if (Bit(word, 17))
                DisasmAppend(text, "%c ", ',');
        }
        if (Bit(word, 17))
            DisasmAppend(text, "%s", ArmModeName(r.op1));
        break;
    case 46:
    case 88:
        DisasmAppend(text, "%d", r.op1);
        break;
    case 47:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op2));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op3));
        break;
    case 48:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op2));
        DisasmAppend(text, "%s", ArmSingleRegName(r.op3));
        break;
    case 49:
        DisasmAppend(text, "%s", ArmSingleRegName(r.op1));
        break;
    case 50:
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op1));
        break;
    case 51:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op2));
        break;
    case 52:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s", ArmSingleRegName(r.op2));
        break;
    case 53:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op2));
        break;
    case 54:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%s", ArmSingleRegName(r.op2));
        break;
    case 55:
    case 57:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 56:
    case 58:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmSingleRegName(r.op2));
        break;
    case 59:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 60:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op2));
        break;
    case 61:
        DisasmAppend(text, "%s, ", ArmVfpSystemRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 62:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmVfpSystemRegName(r.op2));
        break;
    case 63:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        ArmAddressingText(1, text, r);
        break;
    case 64:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        ArmAddressingText(1, text, r);
        break;
    case 65:
    case 66:
        DisasmAppend(text, "%s", ArmRegName(r.op1));
        if (r.writeback)
            DisasmAppend(text, "!");
        // op2 is the first register of the list and op3 the number of registers. The name function
        // passed in is all that separates single from double lists.
        AppendVfpList(text, r.op2, r.op3, r.format == 65 ? ArmSingleRegName : ArmDoubleRegName);
        break;
    case 67:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s", ArmRegName(r.op3));
        break;
    case 68:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op3));
        break;
    case 69:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s", ArmRegName(r.op3));
        break;
    case 70:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s", ArmSingleRegName(r.op3));
        break;
    case 71:
    case 73:
        DisasmAppend(text, "%s, ", ArmDoubleRegName(r.op1));
        // Format 71 prints op2 as it stands. Format 73 prints what is left of a 32-bit or 16-bit
        // operand, chosen by bit 7: with op2 = 8 that is 24 or 8. Formats 72 and 74 below do the
        // same with a single register.
        DisasmAppend(text, "%d", r.format == 71 ? r.op2 : (Bit(word, 7) ? 32 : 16) - r.op2);
        break;
    case 72:
    case 74:
        DisasmAppend(text, "%s, ", ArmSingleRegName(r.op1));
        DisasmAppend(text, "%d", r.format == 72 ? r.op2 : (Bit(word, 7) ? 32 : 16) - r.op2);
        break;
    case 77:
    case 78:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        // op3 and op4 are plain numbers in this format, so they must not go through ArmRegName.
        DisasmAppend(text, "%d, ", r.op3);
        DisasmAppend(text, "%d", op4);
        break;
    case 79:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%d, ", r.op3);
        DisasmAppend(text, "%d", op4);
        break;
    case 80:
    case 81:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", DisasmImmediateText(r.op3));
        break;
    case 83:
        DisasmAppend(text, "%d,", r.op1);
        DisasmAppend(text, "%d,", r.op2);
        // Two core registers, op3 and op4, take part in this transfer, followed by one coprocessor
        // register in op5.
        DisasmAppend(text, "%s,", ArmRegName(r.op3));
        DisasmAppend(text, "%s,", ArmRegName(op4));
        DisasmAppend(text, "%s", ArmCoprocessorRegName(op5));
        break;
    case 87:
        DisasmAppend(text, "%s", ArmBarrierName(r.op1));
        break;
    case 90:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s, ", ArmRegName(r.op2));
        DisasmAppend(text, "%s, ", ArmRegName(r.op3));
        // The second register of the pair is shown literally as the first one "+1", for example
        // "R2, R2+1", and is not looked up by name.
        DisasmAppend(text, "%s+1, ", ArmRegName(r.op3));
        DisasmAppend(text, "%d ", op4);
        break;
    case 93:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op2));
        // op3 is the element index within the D register here, and likewise in format 94, where
        // the element is the destination.
        DisasmAppend(text, "[%d]", r.op3);
        break;
    case 94:
        DisasmAppend(text, "%s", ArmDoubleRegName(r.op1));
        DisasmAppend(text, "[%d], ", r.op3);
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 95:
        // Bit 21 selects a Q or a D destination. op1 is a D register number in both cases, and
        // ArmQuadRegName does the halving.
        DisasmAppend(text, "%s, ", Bit(word, 21) ? ArmQuadRegName(r.op1) : ArmDoubleRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 96:
        DisasmAppend(text, "%s, ", ArmBankedRegName(r.op1));
        DisasmAppend(text, "%s", ArmRegName(r.op2));
        break;
    case 97:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "%s", ArmBankedRegName(r.op2));
        break;
    case 98:
        DisasmAppend(text, "%s, ", ArmRegName(r.op1));
        DisasmAppend(text, "[%s]", ArmRegName(r.op2));
        break;
    default:
        // 25 and the Thumb-only classes: no operands.
        break;
    }
}
