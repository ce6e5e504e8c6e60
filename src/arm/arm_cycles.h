// Cycle counting and the small target hooks that the simulator, the loader,
// the system-call layer and the debugger link call: system-call argument
// and result access, PC and stack pointer of the process, target reset, and
// the hooks this target leaves empty.
//
// Single-threaded.
#pragma once

#include <cstdint>

// 0 clears the four counters (answers 0); 1 N, 2 S, 3 I, 4 C. Any other
// query is reported as "armcycle(): Invalid query %d\n" and answers 0.
uint64_t armcycle(int32_t query);
// N + S + I + C summed in 32 bits (wraps).
uint32_t ArmTotalCycles(void);
// The same in 64 bits.
uint64_t ArmTotalCycles64(void);

// Register number of system-call argument 1 (0: arguments are r0..).
extern uint32_t ArmSyscallArgBase;

// System-call argument n (1 = r0) through the debugger register access.
int32_t ArmGetSyscallArg(int32_t n);
void ArmSetSyscallArg(int32_t n, uint32_t value);
// r0 = low, r1 = high 32 bits of the result; carry = failed.
void ArmSetSyscallResult(int64_t result, bool failed);
// argc, argv, envp of the program in r0, r1, r2.
void ArmSetArgRegisters(uint32_t a, uint32_t b, uint32_t c);

// Process PC and stack pointer; all answer 1 (true). Setting the stack
// pointer below the lowest touched stack address extends the stack pages
// (not in ROM mode).
int32_t ArmGetPc(uint32_t pid, uint32_t *out);
int32_t ArmSetPc(uint32_t pid, uint32_t value);
int32_t ArmGetStackPointer(uint32_t pid, uint32_t *out);
int32_t ArmSetStackPointer(uint32_t pid, uint64_t value);

// The "reset" command and the external-peripheral reset: selects the
// processor again (registers, PC, stack); answers 1.
int32_t ArmResetTarget(void);

// Simulator-exit and quit hooks. At the exit the run has ended: what the
// semihosting service held back is said.
void ArmShutdown(void);
int32_t ArmQuit(void);
// Standalone run entry: the simulator's run loop from the start PC.
int32_t ArmRunStandalone(int32_t start_pc);

// Debugger block copy and fill: not done by this target (0).
int32_t ArmRemoteCopyBlockHook(uint64_t a, uint64_t b, uint64_t c, uint64_t d);
int32_t ArmRemoteBlockFillHook(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

// Empty hooks of the CPU variant: load, step, breakpoint added / removed.
void CpuVariantLoadHook(void);
void CpuVariantStepHook(void);
int32_t CpuVariantBreakpointAdded(uint64_t address);
int32_t CpuVariantBreakpointRemoved(uint64_t address);

// What task awareness asks of the core and this core does not offer: the
// alternative memory read (reads nothing, answers 0), the user-mode test
// (always no) and the conversion of 8-byte task pointers (the value
// unchanged).
int32_t ArmNullReadMemory(uint32_t pid, uint64_t address, uint64_t *out);
int32_t ArmNullUserModeTest(void);
uint64_t ArmNullValueHook(uint64_t value);

// The cache model behind the "cache" commands: every operation is accepted
// and changes nothing; the caches always count as enabled.
void ArmCacheEnable(int32_t bank);
void ArmCacheDisable(int32_t bank);
void ArmCacheInvalidate(int32_t bank);
void ArmCacheUnlock(int32_t bank);
int32_t ArmCacheIsEnabled(int32_t bank);

// A simulator message: to the debugger when connected, else standard error
// as "SIM-ARM: %s".
void ArmMessage(const char *text);
