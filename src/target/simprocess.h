// The simulated process: creation and release of the one SimProcess record
// (sim/simstate.h), the argument and environment image that the target
// program finds on its stack at start, and the splitting of a debugger's
// argument text into a vector.
//
// Stack image written by SetupProgramStack, from the new stack pointer
// upward (P = pointer width, 4, or 8 in 64-bit mode with debug flag 113):
//   [4 untouched bytes in 64-bit mode with P = 4]
//   argv[0] .. argv[argc-1], null      (P bytes each)
//   envp[0] .. envp[n-1], null
//   free space
//   the environment strings, the last one lowest
//   the argument strings, argv[0] highest, ending just below the old SP
// The new SP is aligned down to cpu.stack_align; no argc word is stored:
// argc, argv and envp go to r0, r1, r2. Pointers and strings are written in
// the target's byte order through the memory-unit write of process 17.
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/simstate.h"

// Returns 0. A pid equal to the current one changes nothing; otherwise the
// record starts afresh with an empty page store and status StatNoProcess.
int32_t AllocateProcess(int32_t pid);
// Releases the texts and every page; pid becomes -1, the status stays.
void FreeProcess(int32_t pid);

bool SetupProgramStack(int32_t argc, char **argv, char **envp);
// Writes one target pointer at *cursor; with advance, moves the cursor past.
bool WriteTargetPointer(uint64_t *cursor, uint64_t value, bool advance);

// argv_out gets {copy of program_name, words of args..., null}, or {null}
// with a result of 0 when args is null. The vector and each text come from
// SimMalloc: release them with std::free (FreeArgvizedArgs does it).
int32_t ArgvizeArgs(const char *program_name, const char *args, char ***argv_out);
void FreeArgvizedArgs(char **argv);
// "%s " for each word, every word however many and however long; empty
// for a null argv.
std::string JoinProgramArgs(char **argv);
