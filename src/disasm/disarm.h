// The ARM decoder: turns the instruction at an address into the current
// `ArmDecodedInstruction` (disasm/arm_decoded.h) and, on request, into text.
//
// Callers: the decode cache on a miss and the instruction step (through the
// target interface), the Thumb-2 decoder for its coprocessor space, tests.
// Not re-entrant: the current record, the mnemonic buffer and
// `DisasmInstructionSize` are shared static state; one decode at a time.
//
// Text: a caller asking for text passes a buffer of at least
// DISASM_TEXT_CAPACITY bytes; the text is written from its start, each part
// after the one before, and is always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disasm/arm_decoded.h"

enum : size_t { DISASM_TEXT_CAPACITY = 1024 };

// Result of `DecodeInstruction` when the instruction word cannot be read.
enum : int32_t { DISASM_READ_FAILED = -100 };

// The processor-side facts the decoder needs from the execution core, which
// sits above this library. The core's set-up fills these; until then the
// decoder sees ARM state and no selected processor model (-1).
struct DisasmCoreOps {
    // True while the processor executes Thumb code.
    bool (*is_thumb_state)(void);
    // The selected processor model number, -1 when none is selected.
    int32_t (*processor_model)(void);
    // The Thumb decoder entry (same contract as DecodeInstruction); null
    // until one is installed, and a Thumb-state decode then reports
    // DISASM_READ_FAILED.
    int32_t (*decode_thumb)(uint32_t address, int32_t want_text, char *text, uint32_t word);
};

extern DisasmCoreOps disasm_core;

// Puts every slot of `disasm_core` back to its default.
void ResetDisasmCoreOps(void);

// ---------------------------------------------------------------------------
// Decoder entry.

// Decodes the instruction at `address` (read through the target interface's
// memory read; `word` is not used) into `ArmCurrentInstruction`. With
// want_text non-zero the instruction text is written to `text`. Returns the
// length in bytes (2 or 4), or DISASM_READ_FAILED (record unchanged, no text)
// when the word cannot be read.
int32_t DecodeInstruction(uint32_t address, int32_t want_text, char *text, uint32_t word);

// The ARM part of DecodeInstruction for a word already in hand: NEON check,
// decoding, record and text. Always returns 4.
int32_t DecodeArmWord(uint32_t address, uint32_t word, int32_t want_text, char *text);

// Width of the mnemonic column: 10 on the older processor models, else 15.
int32_t ArmMnemonicWidth(void);

// Claims the NEON data-processing and element/structure load/store words
// (condition 15) as recognised but not executed (ARM_ID_UNEXECUTED: the
// core raises the undefined-instruction exception for them); false for
// every other word.
bool DecodeNeonInstruction(uint32_t word, uint32_t address, int32_t want_text, char *text);

// The instruction-table text source; this system has none, so it writes
// nothing and declines.
bool ArmTableText(uint32_t word, uint32_t address, char *text, int32_t width);

// After table-mode text: appends "(target)" for a PC-relative load, store or
// preload of the current record. `text` is the whole line so far.
void ArmAnnotatePcRelative(int32_t want_text, uint32_t address, char *text);

// ---------------------------------------------------------------------------
// ARM decoding.

// One row of the mnemonic tables. The template carries a lower-case 'x'
// where the condition suffix goes; unconditional encodings have none.
struct ArmMnemonicRow {
    uint64_t id;
    const char *templ;
    uint64_t format;
};

// The undefined row {424, "???", 100}.
extern const ArmMnemonicRow ArmUndefinedRow;

// The decoder's choice: the row's id and format, the expanded mnemonic (in
// the shared mnemonic buffer, valid until the next ARM decode) and the table
// row it came from.
struct ArmDecodedRow {
    uint64_t id;
    const char *mnemonic;
    uint64_t format;
    const ArmMnemonicRow *row;
    bool pForm;              // a TST/TEQ/CMP/CMN with Rd = 15 ("p" appended)
};

ArmDecodedRow DecodeArmInstruction(uint32_t word);

// The coprocessor data-processing and register-transfer space (bits 27-24 =
// 1110) of DecodeArmInstruction.
const ArmMnemonicRow *DecodeArmCoprocessorOp(uint32_t word);

// Writes the template into the mnemonic buffer with `suffix` in place of its
// 'x' and returns the buffer.
const char *ExpandMnemonicTemplate(const char *templ, const char *suffix);

// The condition suffixes by bits 31-28 ("" for 14).
extern const char *const ArmConditionNames[16];

// A named mnemonic table, for walking every row (tests, tools).
struct ArmMnemonicTable {
    const char *name;
    const ArmMnemonicRow *rows;
    size_t count;
};

const ArmMnemonicTable *ArmMnemonicTables(size_t *count);

// ---------------------------------------------------------------------------
// Operand formats.

// Builds the whole record for a decoded row into a local record, copies it
// over `ArmCurrentInstruction` and returns 4. With text_on the mnemonic
// column (and, where written, operand text) goes to `text` at its current
// end.
int32_t FormatArmOperands(const ArmDecodedRow &row, uint32_t address, uint32_t word,
                          int32_t text_on, char *text, int32_t width);

// An immediate shift of 0: LSR/ASR become 32, ROR becomes RRX 1, LSL stays.
void NormalizeShift(ArmDecodedInstruction *record);

// The rotated 8-bit immediate of an ARM data-processing or MSR word.
uint32_t ArmRotatedImmediate(uint32_t word);
