// Small routines shared by the simulator, the loader and the memory layer:
// the fatal panic and fatal report, allocation that stops on exhaustion, the
// error print, the run-time print, save-and-restore guards and the tests
// that decide whether memory must be read byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

// "\nsim:: panic: ..." with the current PC. With a debugger: message, then
// the debugger-link exit (status 1). Standalone: standard error, status 3.
[[noreturn]] void SysPanic(const char *message);
// Reports the text as a simulator error, then SimExitFailure.
[[noreturn]] void SimFatal(const char *text);
// Debugger-link exit with a debugger, else exit status 1.
[[noreturn]] void SimExitFailure(void);

// C-runtime blocks, not zeroed; never return null (SimFatal instead). The
// tag names the caller and shows in no message.
void *SimMalloc(size_t size, const char *tag);
void *SimRealloc(void *block, size_t size, const char *tag);

// To the debugger as a message when connected, else to standard error.
void SimPrintError(const char *text);

// "PC=0x...: clocks=..., total time=(...)" at the simulated clock rate.
void PrintRunTime(int32_t clocks, int32_t step_clocks);
// The time text of PrintRunTime ("500ns", "50.00us", "5.00ms").
void FormatRunTime(char *buffer, size_t size, double seconds);

// Saves a 32-bit slot, sets a new value, restores the saved one at the end.
struct ScopedWordRestore {
    uint32_t *slot;
    uint32_t saved;
    ScopedWordRestore(uint32_t *slot_, uint32_t value);
    ~ScopedWordRestore();
    ScopedWordRestore(const ScopedWordRestore &) = delete;
    ScopedWordRestore &operator=(const ScopedWordRestore &) = delete;
};
typedef ScopedWordRestore ScopedAccessKindRestore;

// True when every byte of a read must pass the access hooks on its own.
bool ByteWiseReadNeeded(void);

// The volatile-region and barrier-test hooks of every executed instruction
// and of every data access.
void CheckVolatileAtPc(uint64_t pc);
void CheckVolatileAccess(uint64_t address, uint32_t size, bool is_write);

// 0, 1 or 0x10000000 (the flag bit of the executable section holding it).
uint32_t IsFlaggedCodeAddress(uint64_t address);
// Forget the cached section (every ELF load).
void ResetFlaggedCodeCache(void);

// Default decode hook of the target interface until the core replaces it.
int32_t SimDecodeStub(uint32_t pc, void *out);
