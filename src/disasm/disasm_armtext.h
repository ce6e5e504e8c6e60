// ARM assembler text: the operand syntax of every ARM operand format, the
// register and system name tables, and the number conventions, shared by
// the ARM and Thumb decoders. The text serves instruction tracing only.
//
// Single-threaded: DisasmImmediateText returns a static buffer that the
// next call overwrites.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// Register names: core ("R0".."R10", "FP", "IP", "SP", "LR", "PC"), single,
// double and quad VFP/NEON registers (ArmQuadRegName takes a D register
// number and names Q(n / 2)), coprocessor registers.
const char *ArmRegName(int32_t n);
const char *ArmSingleRegName(int32_t n);
const char *ArmDoubleRegName(int32_t n);
const char *ArmQuadRegName(int32_t n);
const char *ArmCoprocessorRegName(int32_t n);

// "FPSID", "FPSCR", ..., "UNKNOWN" for numbers outside the table.
const char *ArmVfpSystemRegName(int32_t n);
// "LSL", "LSR", "ASR", "ROR", "RRX" by `shiftType`; "???" outside.
const char *ArmShiftName(uint32_t shift_type);
// 0..3 the MRS forms (CPSR_flg, CPSR, SPSR_flg, SPSR), 4..35 the MSR field
// masks of CPSR and SPSR (4 + mask, 20 + mask); "???" outside.
const char *ArmPsrName(int32_t n);
// The processor mode name of a mode number; "illegal" below 16 and for the
// unused modes.
const char *ArmModeName(int32_t mode);
// The barrier option name of 0..15.
const char *ArmBarrierName(int32_t option);
// The banked register name of 0..63.
const char *ArmBankedRegName(int32_t n);

// "%d" for 0..100, otherwise "0x%x" (negative values as 32-bit hex).
const char *DisasmImmediateText(int32_t value);

// Appends the load/store address of the record (base `op2`, offset `op3`,
// `regForm` with its shift, `preindex`, `updown`, `writeback`) to `text`, a
// buffer of DISASM_TEXT_CAPACITY bytes, when text_on is non-zero.
void ArmAddressingText(int32_t text_on, char *text, const ArmDecodedInstruction &record);

// Appends the operand text of a record built by the operand formatter from
// `word` (some formats print instruction bits the record does not keep).
// The mnemonic column is already written. Formats without operand text
// append nothing.
void ArmFormatOperandText(const ArmDecodedInstruction &record, uint32_t word, char *text);
