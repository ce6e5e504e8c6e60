// The core's local host service: the few system calls that semihosting
// needs, served on this host when the simulator's system-call layer is not
// installed (arm_services.software_interrupt_syscall is null).
//
// Same register contract as the system-call layer: r0 holds the code
// ((word count << 16) | call number), r1..r3 its arguments; the result goes
// out through ArmSetSyscallResult (r0/r1, carry set with an error number).
// Calls: 0 read (fd, buffer, count), 1 write (fd, buffer, count), 2 exit
// (status in r1), 4 open (name, flags, name length << 16 | mode), 5 close,
// 7 lseek (fd, offset, origin), 8 unlink (name), 9 rename (old, new).
// Descriptors are host descriptors; 0-2 are never closed. Open flags are
// the layer's (ARM_OPEN_*); created files get the mode less the umask.
//
// Single-threaded.
#pragma once

#include <cstdint>

int32_t ArmLocalSyscall(void);
