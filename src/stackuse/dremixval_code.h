// What the run-time stack-usage validation reads of an instruction it has
// seen run: the ARM, 16-bit Thumb and 32-bit Thumb encodings of the few
// shapes that decide how it follows the program. Each takes the
// instruction as the simulator reads it (a 32-bit Thumb instruction with
// its first halfword in the upper half), its size in bytes (2 or 4) and
// whether the processor ran it in Thumb state; an instruction of another
// size, or one that cannot be read (0), is none of these shapes.
// Pure functions of their arguments.
#ifndef OSTRIX_STACKUSE_DREMIXVAL_CODE_H
#define OSTRIX_STACKUSE_DREMIXVAL_CODE_H

#include <cstdint>

// A branch through a register below SP, "bx rN" or "mov pc, rN" (ARM code
// only unconditionally).
bool DremixValBranchesThroughRegister(uint32_t code, int32_t size, bool thumb);

// Whether an instruction that wrote SP computed it from SP itself: a frame
// pushed or popped (PUSH, POP, STMDB/LDMIA SP!, a load or store with
// writeback to SP, VPUSH/VPOP, SRS/RFE with writeback) or an amount added
// to or subtracted from SP ("sub sp, sp, #N", "add sp, sp, rN"). False for
// one that set it outright: a move or a load into SP ("mov sp, rN",
// "ldr sp, =top"), arithmetic on another register, or a change of
// processor mode that banks another SP in.
bool DremixValMovesStackFromItself(uint32_t code, int32_t size, bool thumb);

// Whether an instruction changes the processor mode, and with it the
// banked SP: MSR to the CPSR with its control field, or CPS with a mode.
bool DremixValChangesMode(uint32_t code, int32_t size, bool thumb);

// Whether an instruction is SRS: the return state of an exception stored
// on the stack of the mode it names.
bool DremixValStoresReturnState(uint32_t code, int32_t size, bool thumb);

#endif
