// The decoder entry: the current record, the word fetch, the NEON check,
// undefined words and the table-mode text.
#include <cstdio>
#include <cstring>

#include "base/gen_switch.h"
#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disthumb.h"
#include "sim/simstate.h"

// On: text is the mnemonic and the instruction word; off: the mnemonic and
// the operands.
GSWITCH_DECLARE(ArmUseInstructionTable, 1);

// The single record of the latest decode. FormatArmOperands replaces it whole, while the NEON and
// undefined paths change some of its fields in place.
ArmDecodedInstruction ArmCurrentInstruction;
int32_t DisasmInstructionSize = 4;

namespace {

// The paths that fill the record only in part need a defined start, so the first decode resets it
// once.
bool first_use = true;

bool DefaultIsThumbState(void)
{
    return false;
}

int32_t DefaultProcessorModel(void)
{
    return -1;
}

inline uint32_t Bits(uint32_t word, int hi, int lo)
{
    return (word >> lo) & ((2u << (hi - lo)) - 1u);
}

// Reads the instruction word as the debugger would: no trace, no access
// checks, no breakpoints.
bool FetchInstructionWord(uint32_t address, uint32_t *word)
{
    // A target without a 32-bit read function counts as a failed read, and *word is left alone.
    SimMemUnitFn32 read = sim_state.target.read_unit32;
    if (read == nullptr)
        return false;
    MemAccessUnit unit = {0, 4};
    // The depth and the reason are shared state that the read function can look at. Both are put
    // back before the result is checked, so a failed read leaves them as they were.
    int32_t saved_depth = DebuggerAccessDepth;
    uint32_t saved_reason = access_reason;
    DebuggerAccessDepth = saved_depth + 1;
    access_reason = 3;
    int32_t ok = read(SIM_PROCESS_ID, address, &unit);
    DebuggerAccessDepth = saved_depth;
    access_reason = saved_reason;
    if (ok <= 0)
        return false;
    *word = static_cast<uint32_t>(unit.value);
    return true;
}

// "%d" for -9..9, else hexadecimal with a sign.
void AppendOffset(char *text, int64_t value)
{
    // The negative branch adds 1 before negating, so even the smallest int64_t does not overflow.
    // For -16 it computes 15 + 1 and prints "-0x10".
    if (value >= -9 && value <= 9)
        DisasmAppend(text, "%d", static_cast<int>(value));
    else if (value < 0)
        DisasmAppend(text, "-0x%llx", static_cast<unsigned long long>(-(value + 1)) + 1ull);
    else
        DisasmAppend(text, "0x%llx", static_cast<unsigned long long>(value));
}

} // namespace

// The hooks through which a processor core plugs in. A null is_thumb_state means ARM state, a null
// processor_model means model -1, and a null decode_thumb makes a Thumb decode return
// DISASM_READ_FAILED.
DisasmCoreOps disasm_core = {DefaultIsThumbState, DefaultProcessorModel, DisassembleThumbInstruction};

void ResetDisasmCoreOps(void)
{
    disasm_core.is_thumb_state = DefaultIsThumbState;
    disasm_core.processor_model = DefaultProcessorModel;
    disasm_core.decode_thumb = DisassembleThumbInstruction;
}

int32_t DisasmProcessorModel(void)
{
    return disasm_core.processor_model != nullptr ? disasm_core.processor_model() : -1;
}

// Appends at the current terminator, so text must already hold a terminated string and have room
// for DISASM_TEXT_CAPACITY bytes. Output that does not fit is cut. With a full buffer the
// remaining size is 1 and just the terminator is written.
void DisasmAppend(char *text, const char *format, ...)
{
    if (text == nullptr)
        return;
    size_t used = strnlen(text, DISASM_TEXT_CAPACITY - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(text + used, DISASM_TEXT_CAPACITY - used, format, args);
    va_end(args);
}

void DisasmAppendMnemonic(char *text, const char *mnemonic, int32_t width)
{
    // The width pads on the right but does not cut a longer mnemonic.
    DisasmAppend(text, "%-*s", static_cast<int>(width), mnemonic != nullptr ? mnemonic : "");
}

// Zeroing gives most fields their default; the id, the format and veElements need other values and
// must be set after the memset.
void ResetDecodedInstruction(ArmDecodedInstruction *record)
{
    memset(record, 0, sizeof(*record));
    record->id = ARM_ID_UNDEFINED;
    record->format = ARM_FORMAT_UNDEFINED;
    record->veElements = 3;
}

int32_t ArmMnemonicWidth(void)
{
    switch (DisasmProcessorModel()) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
    case 19: case 24: case 25: case 26: case 31: case 49:
        return 10;
    default:
        return 15;
    }
}

// Returns false and leaves the text alone. Both callers take that as the signal to write the
// mnemonic and the instruction word themselves.
bool ArmTableText(uint32_t, uint32_t, char *, int32_t)
{
    return false;
}

// Adds the absolute address of a load or store relative to the program counter. It reads
// ArmCurrentInstruction, so it must run after FormatArmOperands has stored the record.
void ArmAnnotatePcRelative(int32_t want_text, uint32_t address, char *text)
{
    const ArmDecodedInstruction &r = ArmCurrentInstruction;
    if (want_text == 0 || r.op2 != 15)
        return;
    if (r.format != 6 && r.format != 16 && r.format != 84)
        return;
    uint32_t offset = static_cast<uint32_t>(r.op3);
    // In ARM state the program counter reads as the instruction's address plus 8. At 0x1000 an
    // upward offset of 0x10 gives 0x1018, and the text gains "(0x1018)". The unsigned arithmetic
    // wraps at the ends of the address space.
    uint32_t target = r.updown ? address + 8 + offset : address + 8 - offset;
    DisasmAppend(text, "(");
    AppendOffset(text, static_cast<int64_t>(target));
    DisasmAppend(text, ")");
}

// Returns true when the word belongs to the Advanced SIMD space, with the record and any text
// already written. False leaves the record untouched for the ordinary decoder.
bool DecodeNeonInstruction(uint32_t word, uint32_t address, int32_t want_text, char *text)
{
    if (Bits(word, 31, 28) != 15)
        return false;
    ArmDecodedInstruction &r = ArmCurrentInstruction;
    if (Bits(word, 27, 25) == 1) {
        r.format = 10;
        r.mnemonic = "NEON dataop";
    } else if (Bits(word, 27, 24) == 4) {
        // A preload hint shares this space; it is decoded as such.
        if (Bits(word, 22, 20) == 5 && Bits(word, 15, 12) == 15)
            return false;
        r.format = 9;
        r.mnemonic = "NEON ld/st";
        r.op2 = static_cast<int32_t>(Bits(word, 19, 16));
        r.preindex = 1;
        r.writeback = 1;
        r.regForm = 0;
        // Rm is a code as well as a register: 15 means no writeback, 13 means advance the base by
        // the number of bytes transferred, and any other value names the register to add.
        uint32_t rm = Bits(word, 3, 0);
        if (rm == 15) {
            r.op3 = 0;
            r.writeback = 0;
        } else if (rm == 13) {
            uint32_t bytes;
            if ((word & (1u << 23)) == 0) {
                uint32_t type = Bits(word, 11, 8);
                // For whole-structure transfers the type fixes how many 8-byte registers move:
                // four, three, one or two. Types above 10 are not assigned and get 0.
                if (type <= 3)
                    bytes = 32;
                else if (type <= 6)
                    bytes = 24;
                else if (type == 7)
                    bytes = 8;
                else if (type <= 10)
                    bytes = 16;
                else
                    bytes = 0;
            } else {
                uint32_t size = Bits(word, 11, 10);
                // Size 3 marks the form that loads all lanes, which keeps its element size in bits
                // 7-6 instead. Four 16-bit elements give (3 + 1) * 2 = 8 bytes.
                if (size == 3)
                    size = Bits(word, 7, 6);
                bytes = (Bits(word, 9, 8) + 1) * (1u << size);
            }
            r.op3 = static_cast<int32_t>(bytes);
        } else {
            r.op3 = static_cast<int32_t>(rm);
            r.regForm = 1;
        }
    } else {
        return false;
    }
    // Running an Advanced SIMD word as a no-operation would compute wrong
    // results silently (and leave a structure load's base unchanged, so a
    // copy loop never ends): the core does not execute these words.
    r.id = ARM_ID_UNEXECUTED;
    r.address = address;
    // The top four bits are 15 as part of the encoding and not as a condition, so the record says
    // "always".
    r.cond = 14;
    r.thumb = 0;
    r.length = 4;
    if (want_text != 0) {
        int32_t width = ArmMnemonicWidth();
        if (!ArmTableText(word, address, text, width)) {
            DisasmAppendMnemonic(text, r.mnemonic, width);
            DisasmAppend(text, "0x%x", word);
        }
    }
    return true;
}

// Decodes one ARM word that is already at hand, fills ArmCurrentInstruction and returns the size
// in bytes. The text is emptied first because the helpers below append to it. Without a buffer the
// request for text is dropped.
int32_t DecodeArmWord(uint32_t address, uint32_t word, int32_t want_text, char *text)
{
    if (first_use) {
        first_use = false;
        ResetDecodedInstruction(&ArmCurrentInstruction);
    }
    if (want_text != 0 && text != nullptr)
        text[0] = '\0';
    else
        want_text = 0;

    // This must come before DecodeArmInstruction, which does not look at condition 15 for these
    // majors and would return ordinary data-processing or load rows.
    if (DecodeNeonInstruction(word, address, want_text, text)) {
        DisasmInstructionSize = 4;
        return 4;
    }

    bool table_text = want_text != 0 && GSWITCH(ArmUseInstructionTable) != 0;
    ArmDecodedRow row = DecodeArmInstruction(word);
    ArmDecodedInstruction &r = ArmCurrentInstruction;
    r.address = address;

    // An undefined word does not go through FormatArmOperands, so the operand fields of the record
    // are not updated here. The text shows the raw word as data.
    if (row.id == ARM_ID_UNDEFINED) {
        r.id = static_cast<uint32_t>(row.id);
        r.mnemonic = row.mnemonic;
        r.format = static_cast<uint32_t>(row.format);
        r.thumb = 0;
        r.length = 4;
        if (want_text != 0) {
            DisasmAppendMnemonic(text, ".word", ArmMnemonicWidth());
            DisasmAppend(text, "0x%x", word);
        }
        DisasmInstructionSize = 4;
        return 4;
    }

    int32_t width = ArmMnemonicWidth();
    // Operand text is requested only when the table text is off; otherwise the block below writes
    // the line.
    DisasmInstructionSize =
        FormatArmOperands(row, address, word, want_text != 0 && !table_text, text, width);
    // The length is set after the call because FormatArmOperands replaces the whole record,
    // including anything stored in it earlier.
    r.length = DisasmInstructionSize;

    if (table_text) {
        if (!ArmTableText(word, address, text, width)) {
            DisasmAppendMnemonic(text, r.mnemonic, width);
            DisasmAppend(text, "0x%x", word);
        }
        ArmAnnotatePcRelative(1, address, text);
    }
    return DisasmInstructionSize;
}

// Entry for both instruction sets. The word argument is passed on just to the Thumb decoder; in
// ARM state it is ignored and the word is read from memory at the address.
int32_t DecodeInstruction(uint32_t address, int32_t want_text, char *text, uint32_t word)
{
    if (first_use) {
        first_use = false;
        ResetDecodedInstruction(&ArmCurrentInstruction);
    }
    if (disasm_core.is_thumb_state != nullptr && disasm_core.is_thumb_state()) {
        if (disasm_core.decode_thumb == nullptr)
            return DISASM_READ_FAILED;
        return disasm_core.decode_thumb(address, want_text, text, word);
    }
    uint32_t fetched = 0;
    if (!FetchInstructionWord(address, &fetched))
        return DISASM_READ_FAILED;
    return DecodeArmWord(address, fetched, want_text, text);
}
