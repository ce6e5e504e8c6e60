// Thumb operand text: the append-only writer, register and special-register
// names, IT mnemonics, and the shifted-register and address syntax in the
// conventions of the ARM text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disasm_armtext.h"
#include "disasm/disthumb.h"
#include "disasm/disthumb_internal.h"

namespace {

// Where the caller's buffer ends; thumbCursor never passes it.
char *text_limit = nullptr;

const char *const kRegisterNames[16] = {
    "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7",
    "R8", "R9", "R10", "FP", "IP", "SP", "LR", "PC",
};

const char *const kMProfileSysRegNames[15] = {
    "APSR", "IAPSR", "EAPSR", "XPSR", "unknown", "IPSR", "EPSR", "IEPSR",
    "MSP", "PSP", "PRIMASK", "BASEPRI", "BASEPRI_MAX", "FAULTMASK", "CONTROL",
};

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

// The processors of the microcontroller profile (Cortex-M0, M0+, M1, M3,
// M4, M4F, M7, M23, M33, M35P, M55, M85 and the ARMv6-M one), whose MRS and
// MSR name the special registers rather than the program status of the
// other profiles. An application-profile processor with Thumb-2 (the
// ARM1156T2's arm11t2, the ARMv8 ones) keeps the CPSR and SPSR forms.
bool IsMProfileProcessor(void)
{
    switch (DisasmProcessorModel()) {
    case 37: case 49: case 50: case 54: case 57: case 67: case 68: case 76:
    case 89: case 90: case 94: case 149: case 150:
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
        ThumbAppendText(", %s ", ArmShiftName(r.shiftType));
        if (r.shiftByReg)
            ThumbAppendText("%s", ThumbRegName(r.shiftAmount));
        else
            ThumbAppendText("%i", static_cast<int>(r.shiftAmount));
    }
}

void ThumbAddressingText(const ArmDecodedInstruction &r)
{
    if (thumbTextOn == 0)
        return;
    ArmAddressingText(1, ThumbTextStart(), r);
    ThumbResyncCursor();
}
