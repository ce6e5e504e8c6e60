// The system-call dispatcher. A target program asks for host services with
// a software-interrupt or semihosting trap, or by reaching the entry of its
// ".syscall" section, where the simulator keeps a breakpoint. The code
// ((word count << 16) | call number, the count including the code word) is
// in r0, up to three parameters in r1-r3; results go back as r0 = low,
// r1 = high 32 bits and the carry flag set for an error number.
//
// Simple calls (upper half of the code 0: exit, time, brk, cycles, ...) are
// served at once. A call with arguments becomes pending (status
// StatSysCall): a connected debugger completes it with HostDidSysCall;
// standalone, and for time and run mode always, the host I/O emulation
// (target/hostio.h) serves it at once.
//
// The processor is reached through arm_core (sim/armcore.h). Single-threaded.
#pragma once

#include <cstdint>

#include "tcserv/records/tcs_entity.h"

// Reads the code from r0 and dispatches (LynxOS numbering with "-lynx");
// answers 1.
int32_t SoftwareInterruptSyscall(void);
int32_t SystemCall(int32_t code);
int32_t LynxOsSystemCall(int32_t code);

// Completes the pending call: result and error into the registers, the
// status and PC before the call back. A completion without a pending call
// is reported and ignored.
void SimHostDidSysCall(const TCS_ID &thread, int64_t result, bool error);
// Halting during a pending call abandons it: status and PC back, no result
// (r0-r3 keep the code and parameters).
void CompleteInterruptedSysCall(int32_t pid);

// Whether a call waits for the debugger's completion.
bool SystemCallPending(void);
// A caller that traps on its own and answers by its own convention
// (semihosting) sets this right after its call became pending: the
// debugger's completion then goes to it instead of to the result
// registers and the carry flag; a completion may make a further call, which
// the program then waits for in the same place. Cleared when a call begins,
// completes or is abandoned.
extern void (*pending_call_completion)(int64_t result, bool error);

// The process status saved when a call became pending (StatNoProcess before
// any call) and the PC to resume at.
extern uint32_t status_before_syscall;
extern uint64_t syscall_return_pc;

// The process id whose completion let it run again, for the debugger link's
// HostDidSysCall handler; 0 when none.
extern int32_t resumed_process_marker;

// The loader's values used here: the end of the loaded image (the first
// address brk allocates from when the simulator state names no data
// address), the end of ".bss" (where the LynxOS break starts) and the LynxOS
// break words of the object summary ([0] the break, [1] set once started),
// which every load clears.

// Forgets the host I/O context's open descriptors and the pending-call
// state (tests).
void ResetSystemCallState(void);
