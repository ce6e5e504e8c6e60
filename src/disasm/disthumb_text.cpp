// Thumb operand text: the append-only writer, register and system names, and
// the shifted-register and address syntax (the conventions of the ARM text).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disthumb.h"
#include "disasm/disthumb_internal.h"

namespace {

// Where the caller's buffer ends; thumbCursor never passes it.
char *text_limit = nullptr;

const char *const kRegisterNames[16] = {
    "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7",
    "R8", "R9", "R10", "FP", "IP", "SP", "LR", "PC",
};

const char *const kShiftNames[5] = {"LSL", "LSR", "ASR", "ROR", "RRX"};

const char *const kPsrNames[36] = {
    "CPSR_flg", "CPSR", "SPSR_flg", "SPSR",
    "CPSR_none", "CPSR_c", "CPSR_x", "CPSR_cx", "CPSR_s", "CPSR_cs", "CPSR_xs", "CPSR_cxs",
    "CPSR_f", "CPSR_cf", "CPSR_xf", "CPSR_cxf", "CPSR_sf", "CPSR_csf", "CPSR_xsf", "CPSR_cxsf",
    "SPSR_none", "SPSR_c", "SPSR_x", "SPSR_cx", "SPSR_s", "SPSR_cs", "SPSR_xs", "SPSR_cxs",
    "SPSR_f", "SPSR_cf", "SPSR_xf", "SPSR_cxf", "SPSR_sf", "SPSR_csf", "SPSR_xsf", "SPSR_cxsf",
};

const char *const kModeNames[16] = {
    "User", "FIQ", "IRQ", "Supervisor", "illegal", "illegal", "Monitor", "Abort",
    "illegal", "illegal", "illegal", "Undefined", "illegal", "illegal", "illegal", "System",
};

const char *const kBarrierNames[16] = {
    "0", "OSHLD", "OSHST", "OSH", "4", "NSHLD", "NSHST", "NSH",
    "8", "ISHLD", "ISHST", "ISH", "12", "LD", "ST", "SY",
};

const char *const kBankedNames[32] = {
    "r8_usr", "r9_usr", "r10_usr", "r11_usr", "r12_usr", "sp_usr", "lr_usr", "pc_usr",
    "r8_fiq", "r9_fiq", "r10_fiq", "r11_fiq", "r12_fiq", "sp_fiq", "lr_fiq", "pc_fiq",
    "lr_irq", "sp_irq", "lr_svc", "sp_svc", "lr_abt", "sp_abt", "lr_und", "sp_und",
    "illegal", "illegal", "illegal", "illegal", "lr_mon", "sp_mon", "elr_hyp", "sp_hyp",
};

const char *const kMProfileSysRegNames[15] = {
    "APSR", "IAPSR", "EAPSR", "XPSR", "unknown", "IPSR", "EPSR", "IEPSR",
    "MSP", "PSP", "PRIMASK", "BASEPRI", "BASEPRI_MAX", "FAULTMASK", "CONTROL",
};

char immediate_buffer[16];

} // namespace

void ThumbSetTextBuffer(char *text)
{
    thumbCursor = text;
    text_limit = text != nullptr ? text + DISASM_TEXT_CAPACITY : nullptr;
}

void ThumbAppendText(const char *format, ...)
{
    if (thumbTextOn == 0 || thumbCursor == nullptr || thumbCursor >= text_limit)
        return;
    size_t room = static_cast<size_t>(text_limit - thumbCursor);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(thumbCursor, room, format, args);
    va_end(args);
    if (n < 0)
        return;
    // A cut piece leaves the cursor on the terminator at the buffer's end.
    thumbCursor += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

void ThumbAppendMnemonic(const char *mnemonic)
{
    ThumbAppendText("%-*s", static_cast<int>(ThumbMnemonicWidth()),
                    mnemonic != nullptr ? mnemonic : "");
}

void ThumbResyncCursor(void)
{
    if (thumbCursor != nullptr && thumbCursor < text_limit)
        thumbCursor += strnlen(thumbCursor, static_cast<size_t>(text_limit - thumbCursor) - 1);
}

char *ThumbTextStart(void)
{
    return text_limit != nullptr ? text_limit - DISASM_TEXT_CAPACITY : nullptr;
}

bool ThumbTableText(uint32_t encoding, uint32_t address, char *cursor, int32_t width)
{
    // The table source keys instructions by the ARM-side halfword order.
    uint32_t swapped = (encoding << 16) | (encoding >> 16);
    return ArmTableText(swapped, address, cursor, width);
}

int32_t ThumbMnemonicWidth(void)
{
    switch (DisasmProcessorModel()) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
    case 19: case 24: case 25: case 26: case 31: case 49:
        return 8;
    default:
        return 15;
    }
}

// No symbol names a register in this program, so the plain name stands.
const char *ThumbRegName(int32_t n)
{
    return kRegisterNames[n & 15];
}

const char *ThumbShiftName(uint32_t shift_type)
{
    return shift_type < 5 ? kShiftNames[shift_type] : "???";
}

const char *ThumbPsrName(int32_t n)
{
    return n >= 0 && n < 36 ? kPsrNames[n] : "???";
}

const char *ThumbModeName(int32_t mode)
{
    return mode >= 16 && mode < 32 ? kModeNames[mode - 16] : "illegal";
}

const char *ThumbBarrierName(int32_t option)
{
    return kBarrierNames[option & 15];
}

const char *ThumbBankedRegName(int32_t n)
{
    if (n >= 0 && n < 32)
        return kBankedNames[n];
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

const char *ThumbImmediateText(int32_t value)
{
    if (value >= 0 && value <= 100)
        snprintf(immediate_buffer, sizeof immediate_buffer, "%d", value);
    else
        snprintf(immediate_buffer, sizeof immediate_buffer, "0x%x", static_cast<uint32_t>(value));
    return immediate_buffer;
}

bool IsMProfileProcessor(void)
{
    switch (DisasmProcessorModel()) {
    case 10: case 11: case 12: case 13: case 22: case 31: case 32: case 40:
    case 49: case 50: case 54: case 104: case 105:
        return true;
    default:
        return false;
    }
}

const char *MProfileSysRegName(int32_t sysm)
{
    int32_t index = sysm < 16 ? sysm : sysm - 6;
    return index >= 0 && index < 15 ? kMProfileSysRegNames[index] : "unknown";
}

const char *ItMnemonic(uint32_t bits)
{
    static const char *const kItMnemonics[16] = {
        "???", "ITTTT", "ITTT", "ITTTE", "ITT", "ITTET", "ITTE", "ITTEE",
        "IT", "ITETT", "ITET", "ITETE", "ITE", "ITEET", "ITEE", "ITEEE",
    };
    uint32_t mask = bits & 15;
    // The table is written for an even first condition; for an odd one every
    // then/else letter above the terminating 1 flips.
    if (bits & 16) {
        if (mask & 1)
            mask ^= 14;
        else if (mask & 2)
            mask ^= 12;
        else if (mask & 4)
            mask ^= 8;
    }
    return kItMnemonics[mask];
}

void ThumbFormatShiftedRegister(ArmDecodedInstruction &r)
{
    NormalizeShift(&r);
    ThumbAppendText("%s", ThumbRegName(r.op3));
    if (r.shiftType != 0 || r.shiftByReg || r.shiftAmount != 0) {
        ThumbAppendText(", %s ", ThumbShiftName(r.shiftType));
        if (r.shiftByReg)
            ThumbAppendText("%s", ThumbRegName(r.shiftAmount));
        else
            ThumbAppendText("%i", static_cast<int>(r.shiftAmount));
    }
}

void ThumbAddressingText(const ArmDecodedInstruction &r)
{
    ThumbAppendText("[%s", ThumbRegName(r.op2));
    if (!r.preindex)
        ThumbAppendText("]");
    if (r.regForm) {
        ThumbAppendText(r.updown ? ",%s" : ",-%s", ThumbRegName(r.op3));
        if (r.shiftType != 0 || r.shiftAmount != 0)
            ThumbAppendText(",%s %d", ThumbShiftName(r.shiftType), static_cast<int>(r.shiftAmount));
    } else if (r.op3 != 0) {
        ThumbAppendText(r.updown ? ",%s" : ",-%s", ThumbImmediateText(r.op3));
    }
    if (r.preindex)
        ThumbAppendText(r.writeback ? "]!" : "]");
}
