// State and helpers shared by the 16-bit and 32-bit halves of the Thumb
// decoder. Everything here is module-wide state of one decode.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// The current request, set by DisassembleThumbInstruction.
extern uint32_t thumbWord;        // the first halfword (bits 31-16 zero)
extern uint16_t thumbSecondHalf;  // the second halfword of a 32-bit instruction
extern int32_t thumbTextOn;       // operand text is written only while non-zero
extern char *thumbCursor;         // end of the text written so far
extern uint32_t thumbAddress;     // address of the instruction

// Bits lo..hi of a value, shifted down.
inline uint32_t ExtractBits(uint32_t value, int lo, int hi)
{
    return (value >> lo) & ((2u << (hi - lo)) - 1u);
}

inline uint32_t ThumbWordBits(int lo, int hi)
{
    return ExtractBits(thumbWord, lo, hi);
}

inline uint32_t ThumbWordBit(int n)
{
    return (thumbWord >> n) & 1u;
}

// The low n bits of a value sign-extended from bit n - 1.
inline int32_t ThumbSignExtend(uint32_t value, int n)
{
    if (n >= 32)
        return static_cast<int32_t>(value);
    uint32_t sign = 1u << (n - 1);
    value &= (sign << 1) - 1u;
    return static_cast<int32_t>((value ^ sign) - sign);
}

// Makes `text` (DISASM_TEXT_CAPACITY bytes, or null) the buffer that
// `thumbCursor` walks; the cursor starts at its beginning.
void ThumbSetTextBuffer(char *text);
// The start of that buffer (null when none).
char *ThumbTextStart(void);
// Moves `thumbCursor` past text that another writer appended at it.
void ThumbResyncCursor(void);

// Appends formatted text at `thumbCursor` and advances it, while
// `thumbTextOn` is set; never writes past the caller's buffer. Only constant
// formats are passed; outside text goes through "%s".
void ThumbAppendText(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The mnemonic left-justified in the mnemonic column.
void ThumbAppendMnemonic(const char *mnemonic);

// The text source that would print a known encoding from an instruction
// table; there is none, so it declines.
bool ThumbTableText(uint32_t encoding, uint32_t address, char *cursor, int32_t width);

// Register names for operand text.
const char *ThumbRegName(int32_t n);

// The 16-bit decoder over `thumbWord`; hands 32-bit encodings on to
// DecodeThumb32. Stores the operand form through `form` (when not null) and
// returns the length.
int32_t DecodeThumb16(int32_t *form);

// The 32-bit decoder: hw1 is in `thumbWord`. Returns 4.
int32_t DecodeThumb32(ArmDecodedInstruction &record, uint16_t hw2, int32_t *form);

// The coprocessor, VFP and NEON space, decoded by the ARM decoder on the two
// halfwords joined into one ARM-style word. Returns 4.
int32_t DecodeThumbCoprocessor(ArmDecodedInstruction &record, uint16_t hw2);

// hw1 in bits 31-16, hw2 in bits 15-0.
uint32_t ThumbCombineHalfwords(uint16_t hw2);

// An LDRT-style access: positive 8-bit offset with hw2[11:8] = 1110 and
// neither a literal nor a 12-bit offset.
bool IsThumbUnprivilegedForm(uint16_t hw2);

// ---------------------------------------------------------------------------
// Operand text pieces in the conventions of the ARM assembler text.

// Normalises the record's shift, then appends the register `op3` and its
// shift.
void ThumbFormatShiftedRegister(ArmDecodedInstruction &record);

// Appends the load/store address of the record: base `op2`, offset `op3`
// (register with shift when `regForm`), `preindex`, `updown`, `writeback`.
void ThumbAddressingText(const ArmDecodedInstruction &record);
