// Translated execution: the batch step's inline blocks as host code.
//
// A translated block does exactly what the batch step's block runner does
// with the same block, instruction by instruction: the same condition tests,
// the same register, flag and cycle-counter updates, the same inline cases
// (called directly where the host code does not do the instruction itself)
// and the same exits. Guest registers stay in the register file; nothing is
// kept in host registers across an exit. The runner stays the reference:
// the block is translated from the records it would run, and the step falls
// back to the runner whenever a translation is missing or does not fit.
//
// Code lives in a bounded cache mapped twice, writable in one view and
// executable in the other, so that no page is both at once; it is flushed
// whole when full. Only translator templates filled with decoded fields are
// ever emitted.
//
// Single-threaded, as the core.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// How an instruction of a block ended; the values of the batch step's own
// outcome of an inline case.
enum ArmJitResult : int32_t {
    ARM_JIT_NONE = 0,      // not run: the full step takes the instruction
    ARM_JIT_DONE = 1,      // ran (or did not execute) and left the PC alone
    ARM_JIT_ACCESS = 2,    // ran and accessed memory
    ARM_JIT_BRANCHED = 3,  // ran and wrote the PC
};

// A translated block: runs from its first instruction with the bank of
// slots it was made for, returns how many instructions ran and, in
// *result, how the last of them ended.
using ArmJitCode = uint32_t (*)(const uint8_t *bank, int32_t *result);

// One instruction handed to the translator: its record and the inline case
// that the block runner would call for it, an
// ArmJitResult (*)(ArmDecodedInstruction *, const uint8_t *).
struct ArmJitInstruction {
    ArmDecodedInstruction *inst;
    const void *inline_case;
};

// True when this host has a back end and its code cache could be had.
bool ArmJitAvailable(void);

// The block's host code for the given bank of slots, or null when it
// cannot be made (no back end, a block too large for the cache).
// thumb: the block's instruction set.
ArmJitCode ArmJitTranslate(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank,
                           bool thumb);

// Changes whenever the code cache is flushed: code made under another
// epoch is gone.
extern uint64_t ArmJitEpoch;

// Drops every translation.
void ArmJitFlush(void);

// Translations made since start-up, for tests.
uint64_t ArmJitTranslations(void);
