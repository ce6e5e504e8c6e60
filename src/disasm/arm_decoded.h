// The decoded-instruction record: what the decoder makes of one instruction
// and all that an instruction handler reads. The decoder keeps one global
// record (the current instruction); the decode cache keeps whole copies.
//
// Field meanings depend on the operand format (`format`); the decoder's
// format table (disarm_formats.cpp) says which instruction bits land where.
//
// Immediate carry-out: for the data-processing formats 1, 2 and 3 with an
// immediate operand (`regForm` clear), `op3` holds the already rotated value
// and `shiftAmount` the rotation (2 x the rotate field, 0..30) with
// `shiftType` ROR. A shifter computing the carry-out takes bit 31 of `op3`
// when `shiftAmount` is non-zero and keeps the C flag when it is zero, as
// the architecture does (0xE3B00102, MOVS R0, #0x80000000 rotated by 2,
// sets C; MOVS R0, #0x100, rotated by 24, clears it; MOVS R0, #5 keeps it).
//
// Single-threaded: the global record is shared static state.
#pragma once

#include <cstdint>

struct ArmDecodedInstruction {
    uint32_t id;             // instruction id, the row of the instruction table (0..432)
    uint32_t address;        // address of the instruction
    const char *mnemonic;    // printed mnemonic; ARM decodes share one buffer
    uint32_t format;         // operand format 0..100; 100 = undefined
    int32_t op1;
    int32_t op2;
    int32_t op3;
    uint8_t cond;            // condition 0..15; unconditional encodings record 14
    uint8_t op4;
    uint32_t op5 : 4;
    uint32_t op6 : 4;
    uint32_t regForm : 1;    // operand 3 is a (possibly shifted) register
    uint32_t shiftType : 3;  // ArmShiftType
    uint32_t shiftByReg : 1; // shift amount is in register `shiftAmount`
    uint32_t shiftAmount : 6;
    uint32_t preindex : 1;
    uint32_t writeback : 1;
    uint32_t updown : 1;
    uint32_t byteAccess : 1;
    uint32_t setscc : 1;
    uint32_t variant : 1;
    uint32_t rounding : 2;   // read by the FPA handlers; no decoder writes it
    uint32_t precision : 2;  // VFP: 0 single, 1 double
    uint32_t thumb : 1;
    uint32_t veElements : 3; // read by the vector-extension handlers; decoders leave 3
    uint32_t veScalar : 3;   // read by the vector-extension handlers; decoders leave 0
    int32_t length;          // 4 for ARM and 32-bit Thumb, 2 for 16-bit Thumb
};

static_assert(sizeof(ArmDecodedInstruction) == 48,
              "decode-cache entries are whole copies of a 48-byte record");

// Values of `shiftType`.
enum ArmShiftType : uint32_t {
    ARM_SHIFT_LSL = 0,
    ARM_SHIFT_LSR = 1,
    ARM_SHIFT_ASR = 2,
    ARM_SHIFT_ROR = 3,
    ARM_SHIFT_RRX = 4,
};

// Values of `format` with a fixed meaning outside the format table.
enum : uint32_t {
    ARM_FORMAT_UNDEFINED = 100,
};

// Sets every field to zero, then `id` 424, `format` 100, `veElements` 3.
void ResetDecodedInstruction(ArmDecodedInstruction *record);

// The current record: the one the core executes from.
extern ArmDecodedInstruction ArmCurrentInstruction;

// Length of the last decoded instruction (initially 4); the step advances the
// PC by it, the decode cache sets it from a cached record on a hit.
extern int32_t DisasmInstructionSize;
