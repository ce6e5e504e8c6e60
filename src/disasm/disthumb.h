// The Thumb decoder: turns the 16-bit or 32-bit Thumb instruction at an
// address into the current `ArmDecodedInstruction` (disasm/arm_decoded.h),
// with the same ids and operand fields as the ARM decoder so that the core
// runs a Thumb instruction through the handler of its ARM equivalent, and,
// on request, into text.
//
// Caller: the decoder entry `DecodeInstruction` while the processor is in
// Thumb state; tests. Not re-entrant: the decoder state, the current record
// and `DisasmInstructionSize` are shared static state; one decode at a time.
//
// The decoder never looks at the IT state: 16-bit data-processing
// instructions always record `setscc` and print their S suffix; the core
// drops the flag update inside an IT block.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// Decodes the instruction at `pc` into `ArmCurrentInstruction` and returns
// its length (2 or 4), also stored in `DisasmInstructionSize` and the
// record's `length`. The halfwords are always read from target memory;
// `word` is not used. With want_text non-zero and `text` a buffer of
// DISASM_TEXT_CAPACITY bytes, the instruction text is written from its start.
// DISASM_READ_FAILED (record and text unchanged) when a halfword of the
// instruction cannot be read.
int32_t DisassembleThumbInstruction(uint32_t pc, int32_t want_text, char *text, uint32_t word);

// True when the halfword starts a 32-bit instruction (bits 15-11 are 11101,
// 11110 or 11111).
bool IsThumb32Prefix(uint16_t halfword);

// The halfword at `address`, read as a debugger would (no trace, no access
// checks); false, *halfword unchanged, when it cannot be read.
bool ReadThumbHalfword(uint32_t address, uint16_t *halfword);

// The IT mnemonic ("IT", "ITTE", ...) of bits 3-0 (the mask) and bit 4 (bit 0
// of the first condition); "???" for a zero mask.
const char *ItMnemonic(uint32_t bits);

// Width of the Thumb mnemonic column: 8 on the older processor models, 15
// on the others.
int32_t ThumbMnemonicWidth(void);

// The Thumb-2 modified immediate of a 12-bit field (i:imm3:imm8).
uint32_t ThumbExpandImmediate(uint32_t imm12);

// True on the M-profile processor models, whose MRS and MSR name special
// registers by number.
bool IsMProfileProcessor(void);

// The name of an M-profile special register number; "unknown" for numbers
// outside the table.
const char *MProfileSysRegName(int32_t sysm);
