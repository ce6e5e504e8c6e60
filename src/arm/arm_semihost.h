// Semihosting: the host services a target program asks for with a software
// interrupt carrying the semihosting number (0x123456 in an ARM SWI, 0xAB in
// a Thumb SVC), and on processors that run Thumb code only (the
// microcontroller profile) also with BKPT 0xAB, when "-semihost" is given.
// r0 holds the operation, r1 the parameter block (or value); the answer goes
// to r0. File and console work is done by the simulator's system-call layer,
// or by the core's local host service when no such layer is installed
// (arm/arm_hostio.h).
//
// A call that is not served (SYS_SYSTEM, SYS_TICKFREQ, an unknown number)
// answers -1; the first ten of a run are said, the others counted in one
// line at its end (ArmSemihostRunEnded). A call whose answer cannot be
// written into the program's memory answers -1 with EFAULT.
//
// Handles given to the program are the semihosting layer's own: ":tt" and
// ":semihosting-features" never reach a host descriptor, and closing a
// handle never closes the simulator's standard streams.
//
// Single-threaded.
#pragma once

#include <cstdint>

enum : uint32_t {
    ARM_SEMIHOST_ARM_NUMBER = 0x123456,
    ARM_SEMIHOST_THUMB_NUMBER = 0xAB,
};

// Whether the instruction makes a semihosting call on the selected
// processor: SVC 0x123456 in ARM state, SVC 0xAB in Thumb state, and BKPT
// 0xAB on a processor that runs Thumb code only. word: the ARM word, or the
// first Thumb halfword.
bool ArmIsSemihostingCall(uint32_t word, bool thumb);

// Semihosting operations (r0).
enum : uint32_t {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_READC = 0x07,
    SYS_ISTTY = 0x09,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_REMOVE = 0x0E,
    SYS_RENAME = 0x0F,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_SYSTEM = 0x12,
    SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15,
    SYS_HEAPINFO = 0x16,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
    SYS_TICKFREQ = 0x31,
};

// Stop reasons of SYS_EXIT.
enum : uint32_t {
    ADP_Stopped_BreakPoint = 0x20020,
    ADP_Stopped_StepComplete = 0x20022,
    ADP_Stopped_RunTimeError = 0x20023,
    ADP_Stopped_ApplicationExit = 0x20026,
};

// System-call codes of the simulator's system-call layer used here.
enum : uint32_t {
    ARM_SYSCALL_EXIT = 2,
    ARM_SYSCALL_READ = 0x40000,
    ARM_SYSCALL_WRITE = 0x40001,
    ARM_SYSCALL_OPEN = 0x40004,
    ARM_SYSCALL_CLOSE = 0x20005,
    ARM_SYSCALL_SEEK = 0x40007,
    ARM_SYSCALL_UNLINK = 0x20008,
    ARM_SYSCALL_RENAME = 0x30009,
};

// Open flags of the system-call layer.
enum : uint32_t {
    ARM_OPEN_RDONLY = 0x0000,
    ARM_OPEN_WRONLY = 0x0001,
    ARM_OPEN_RDWR = 0x0002,
    ARM_OPEN_APPEND = 0x0008,
    ARM_OPEN_CREAT = 0x0100,
    ARM_OPEN_TRUNC = 0x0200,
    ARM_OPEN_BINARY = 0x8000,
};

// Serves the semihosting call in r0/r1.
void do_semihost(void);

// System-call helpers: save argument registers 2..n, put the code into
// argument 1 and the values after it, run the system call, restore the
// saved arguments and the condition flags. The result stays in r0, with r1
// restored; the return value is r0 and *failed (may be null) tells whether
// the layer reported an error number (carry set).
uint32_t ArmSemihostCall2(uint32_t code, uint32_t a, bool *failed);
uint32_t ArmSemihostCall3(uint32_t code, uint32_t a, uint32_t b, bool *failed);
uint32_t ArmSemihostCall4(uint32_t code, uint32_t a, uint32_t b, uint32_t c, bool *failed);

// Forgets every handle, the last error and whether a cut command line was
// told (processor selection, at each program load). Unsupported calls not
// shown are counted in one line first, as at the run's end.
void ArmSemihostReset(void);

// The run ends: how many unsupported calls were not shown (after the first
// ten) is said in one line, when there were any. The program's exit call
// says it too.
void ArmSemihostRunEnded(void);
