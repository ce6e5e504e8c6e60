// Local host service for the semihosting calls.
#include "arm/arm_hostio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arm/arm_cycles.h"
#include "arm/arm_memory.h"
#include "arm/arm_semihost.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

// Names longer than this are refused (ENAMETOOLONG) rather than cut.
const uint32_t kMaxName = 4096;
// Transfers are served in pieces of this size.
const uint32_t kChunk = 65536;

// Goes through the memory port one byte at a time, so alignment and byte order play no part. On
// false, the bytes before the refused one are already in `buffer`.
bool ReadTargetBytes(uint32_t address, uint8_t *buffer, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        MemAccessUnit unit = {0, 1};
        if (!arm_memory_port.read_unit(SIM_PROCESS_ID, address + i, &unit))
            return false;
        buffer[i] = (uint8_t)unit.value;
    }
    return true;
}

// Stops at the first refused byte; the bytes before it stay written in target memory.
bool WriteTargetBytes(uint32_t address, const uint8_t *buffer, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        MemAccessUnit unit = {buffer[i], 1};
        if (!arm_memory_port.write_unit(SIM_PROCESS_ID, address + i, &unit))
            return false;
    }
    return true;
}

// A name of target memory: exactly `length` bytes when non-zero, else up to
// its NUL. False (errno set) when it cannot be read or is too long.
bool ReadTargetName(uint32_t address, uint32_t length, std::string *name)
{
    name->clear();
    for (uint32_t i = 0; length == 0 || i < length; i++) {
        // Tested before the byte is read, so a NUL-terminated name may have at most 4095
        // characters, while one with an explicit length may have 4096.
        if (i >= kMaxName) {
            errno = ENAMETOOLONG;
            return false;
        }
        uint8_t byte = 0;
        if (!ReadTargetBytes(address + i, &byte, 1)) {
            errno = EFAULT;
            return false;
        }
        // A NUL ends the name even when `length` has not been reached.
        if (byte == 0)
            break;
        name->push_back((char)byte);
    }
    return true;
}

int HostOpenFlags(uint32_t flags)
{
    int host = 0;
    // An access value other than write-only or read-write opens the file read-only.
    switch (flags & 3) {
    case ARM_OPEN_WRONLY: host = O_WRONLY; break;
    case ARM_OPEN_RDWR: host = O_RDWR; break;
    default: host = O_RDONLY; break;
    }
    if (flags & ARM_OPEN_APPEND)
        host |= O_APPEND;
    if (flags & ARM_OPEN_CREAT)
        host |= O_CREAT;
    if (flags & ARM_OPEN_TRUNC)
        host |= O_TRUNC;
    if (flags & 0x0400)
        host |= O_EXCL;
    // Close-on-exec keeps the program's files from leaking into a process the simulator might
    // execute.
    return host | O_CLOEXEC;
}

// Target output goes through the C streams so that it keeps its order with
// the simulator's own output.
int64_t WriteHost(int fd, const uint8_t *data, size_t count)
{
    if (fd == 1 || fd == 2) {
        FILE *stream = fd == 1 ? stdout : stderr;
        const size_t written = std::fwrite(data, 1, count, stream);
        std::fflush(stream);
        // The stream's error flag is sticky: left set, it would make a later short write look like
        // a failure. Bytes already accepted count as success.
        if (written < count && std::ferror(stream)) {
            std::clearerr(stream);
            if (written == 0)
                return -1;
        }
        return (int64_t)written;
    }
    ssize_t written;
    do {
        written = ::write(fd, data, count);
    } while (written < 0 && errno == EINTR);
    return written;
}

int64_t ReadHost(int fd, uint8_t *data, size_t count)
{
    // Shows a prompt still buffered in stdout before the read blocks on the terminal.
    if (fd == 0)
        std::fflush(stdout);
    ssize_t got;
    do {
        got = ::read(fd, data, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Returns the bytes moved, or -1 with errno set only when nothing was moved before the failure. A
// zero count returns 0 without touching the descriptor.
int64_t Transfer(bool to_host, int32_t fd, uint32_t buffer, uint32_t count)
{
    if (fd < 0 || (to_host && fd == 0) || (!to_host && (fd == 1 || fd == 2))) {
        errno = EBADF;
        return -1;
    }
    std::vector<uint8_t> data(count < kChunk ? count : kChunk);
    int64_t done = 0;
    while ((uint32_t)done < count) {
        // A count of 150000 goes as pieces of 65536, 65536 and 18928.
        const uint32_t piece = count - (uint32_t)done < kChunk ? count - (uint32_t)done : kChunk;
        int64_t moved;
        if (to_host) {
            if (!ReadTargetBytes(buffer + (uint32_t)done, data.data(), piece)) {
                errno = EFAULT;
                return done ? done : -1;
            }
            moved = WriteHost(fd, data.data(), piece);
        } else {
            moved = ReadHost(fd, data.data(), piece);
            if (moved > 0 && !WriteTargetBytes(buffer + (uint32_t)done, data.data(), (uint32_t)moved)) {
                // The bytes the program could not take stay in the file,
                // for its next read, where the file can seek back.
                (void)::lseek(fd, -(off_t)moved, SEEK_CUR);
                errno = EFAULT;
                return done ? done : -1;
            }
        }
        if (moved < 0)
            return done ? done : -1;
        done += moved;
        // A short piece means end of file, or a terminal or pipe with no more for now; another
        // read could block although there is data to hand over.
        if ((uint32_t)moved < piece)
            break;
    }
    return done;
}

// Must directly follow the failing call, since it takes the error number from errno.
void Finish(int64_t result)
{
    if (result < 0)
        ArmSetSyscallResult(errno, true);
    else
        ArmSetSyscallResult(result, false);
}

} // namespace

int32_t ArmLocalSyscall(void)
{
    const uint32_t code = (uint32_t)ArmGetSyscallArg(1);
    const uint32_t p1 = (uint32_t)ArmGetSyscallArg(2);
    const uint32_t p2 = (uint32_t)ArmGetSyscallArg(3);
    const uint32_t p3 = (uint32_t)ArmGetSyscallArg(4);
    errno = 0;

    // Compared with the whole code, word count included, before the switch masks it. No result is
    // set, as the program does not resume.
    if (code == ARM_SYSCALL_EXIT) {
        sim_state.exit_code = RunExitStatus((int32_t)p1);
        sim_state.exception_status = 3;
        sim_process.status = StatExited;
        return 1;
    }

    std::string name;
    std::string second;
    switch (code & 0xFFFF) {
    case 0:
        Finish(Transfer(false, (int32_t)p1, p2, p3));
        break;
    case 1:
        Finish(Transfer(true, (int32_t)p1, p2, p3));
        break;
    case 4: {
        // Only a call of four words or more carries the third argument: 0x000901B4 gives a name of
        // 9 bytes and mode 0664. Otherwise the mode is 0 and the name runs to its NUL.
        const uint32_t mode = (code >> 16) >= 4 ? (p3 & 0xFFFF) : 0;
        const uint32_t length = (code >> 16) >= 4 ? (p3 >> 16) : 0;
        if (!ReadTargetName(p1, length, &name)) {
            Finish(-1);
            break;
        }
        Finish(::open(name.c_str(), HostOpenFlags(p2), (mode_t)mode));
        break;
    }
    case 5:
        if ((int32_t)p1 < 0) {
            errno = EBADF;
            Finish(-1);
        } else if (p1 <= 2) {
            Finish(0);
        } else {
            Finish(::close((int)p1));
        }
        break;
    case 7:
        // The offset is sign-extended from 32 bits: 0xFFFFFFFC moves back 4 bytes.
        Finish(::lseek((int)p1, (off_t)(int32_t)p2, (int)p3));
        break;
    case 8:
        if (!ReadTargetName(p1, 0, &name))
            Finish(-1);
        else
            Finish(::unlink(name.c_str()));
        break;
    case 9:
        if (!ReadTargetName(p1, 0, &name) || !ReadTargetName(p2, 0, &second))
            Finish(-1);
        else
            Finish(::rename(name.c_str(), second.c_str()));
        break;
    default:
        errno = EINVAL;
        Finish(-1);
        break;
    }
    return 1;
}
