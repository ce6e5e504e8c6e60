// The target program's C runtime numbers and this host's. The target's
// runtime uses the values of the Windows C runtime for open flags and error
// numbers; the host I/O emulation opens files and reports failures on this
// host, so flags are mapped on the way in and error numbers on the way out.
#pragma once

#include <cstdint>

// Open flags as the target passes them.
enum : uint32_t {
    TARGET_O_RDONLY = 0x0000,
    TARGET_O_WRONLY = 0x0001,
    TARGET_O_RDWR = 0x0002,
    TARGET_O_ACCMODE = 0x0003,
    TARGET_O_APPEND = 0x0008,
    TARGET_O_CREAT = 0x0100,
    TARGET_O_TRUNC = 0x0200,
    TARGET_O_EXCL = 0x0400,
    TARGET_O_TEXT = 0x4000,
    TARGET_O_BINARY = 0x8000,
};

// Error numbers the emulation sets itself; they are the same on both sides.
enum : int32_t {
    TARGET_EBADF = 9,
    TARGET_EFAULT = 14,
    TARGET_ENOTDIR = 20,
    TARGET_EISDIR = 21,
    TARGET_EINVAL = 22,
    TARGET_ERANGE = 34,
};

// The host open flags for the target's: access mode, append, create,
// truncate and exclusive; text and binary mode make no difference here.
// Every descriptor is closed on exec, so that commands the target has run
// do not inherit its files.
int32_t PlatHostOpenFlags(uint32_t target_flags);

// The target's number for a host error number: 1-34 are the same on both
// sides; the others take the runtime's numbers; an error the runtime has no
// number for becomes EINVAL (22). 0 stays 0.
int32_t PlatTargetErrno(int32_t host_errno);
