// Host I/O emulation: the target program's system calls that carry arguments
// performed on this host when no debugger serves them. HostIoCall takes one
// pending call (its argument words), carries out the file, directory,
// console, time, attribute, socket or run-mode operation, moves data between
// target memory and host buffers, and completes the call through
// SimHostDidSysCall with a result or an error number.
//
// Target descriptors are host descriptor numbers; the context's file table
// remembers what each open one stands for. Names from the target name host
// files (the target opens what it names); every length the target gives is
// bounded and data move through a buffer of fixed size, so no request makes
// the simulator allocate what the target asks for. A call reads only the
// memory the program has (SystemCallReads, sim/simstate.h), untouched
// memory of its own as zeros: it makes no page to read, and a write
// answers the bytes that lay before the first byte past that memory. A
// buffer, block or name that runs past the top of the address space is
// refused (EFAULT), never read or written on at address 0.
//
// Error numbers reach the target in its runtime's numbering
// (platform/plattargetio.h). Every failed call reports an error: the carry
// is set and r0 holds the error number.
//
// Single-threaded; a call runs to its end (or to a blocked socket call)
// before the dispatcher goes on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gendir.h"
#include "sim/simstate.h"
#include "tcserv/records/tcs_entity.h"

// What an open target descriptor stands for.
struct HostFileEntry {
    HostFileEntry() = default;
    ~HostFileEntry();
    HostFileEntry(const HostFileEntry &) = delete;
    HostFileEntry &operator=(const HostFileEntry &) = delete;

    std::string name;          // the resolved host path; empty for 0 to 2
    int32_t fd = -1;           // host descriptor
    bool open = false;
    bool is_directory = false;
    bool binary = false;       // the target asked for binary mode
    std::string temp_file;     // placeholder file of a directory descriptor
    std::unique_ptr<gen_dir_iter> listing;  // directory entries, opened on first use
};

// Open descriptors of the target; entries are destroyed (and their host
// descriptors closed) when removed.
typedef std::map<int32_t, std::unique_ptr<HostFileEntry>> HostFileTable;

struct HostIoContext {
    int32_t stdin_fd = -1;     // host descriptors behind target 0, 1, 2
    int32_t stdout_fd = -1;
    int32_t stderr_fd = -1;
    uint8_t big_endian = 0;    // byte order of values stored in target memory
    uint32_t bytes_per_unit = 1;
    uint32_t pointer_size = 4;
    bool has_cwd = false;      // relative names are joined to cwd when set
    std::string cwd;
    std::unique_ptr<HostFileTable> files;
    void *socket_calls = nullptr;  // the socket emulation's own state
};

// 1 when the call was completed, 0 when a socket call is still blocked (the
// dispatcher calls again), -100 when the request has no argument words.
// words[0] is the call code (low 16 bits: the call number), words[1..3] the
// parameters; absent ones read as 0.
int32_t HostIoCall(HostIoContext *context, const TCS_ID &thread, const uint64_t *words,
                   uint32_t count);

// Settings, descriptors 0 to 2 on the host's standard streams, an empty
// table otherwise (entries of earlier calls are closed); parked socket calls
// are cancelled. cwd may be null.
void InitHostIoContext(HostIoContext *context, const char *cwd, uint8_t big_endian,
                       uint32_t bytes_per_unit, uint32_t pointer_size);
// Set-up again with the current settings, then the console descriptors
// released (each -1; the host's 0 to 2 stay open).
void ResetHostIoContext(HostIoContext *context);
// Releases the console descriptors, cwd and the table.
void DestroyHostIoContext(HostIoContext *context);

// Adapts character data for address units of several bytes; with one byte
// per unit, as here, it changes nothing.
void ConvertCharBlock(HostIoContext *context, bool expand, uint8_t *buffer, uint32_t count);

// A byte set to 1 at the start of every call, while registered.
void SetHostIoNotifyFlag(uint8_t *flag);
void ClearHostIoNotifyFlag(void);

// Address forwarders: the target address as a 64-bit number, the rest
// passed on to the memory-unit, block and string operations.
int32_t ReadMemoryUnitAt64(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit);
int32_t WriteMemoryUnitAt64(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit);
int32_t ReadBlockAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                      uint8_t size, void *buffer);
int32_t WriteBlockAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                       uint8_t size, const void *buffer);
// Reads a NUL-terminated string of at most max_length characters into text;
// false when a byte cannot be read or no NUL comes within the limit.
bool ReadCStringAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t max_length,
                     std::string &text);
// Block copy and fill of the processor model, each address converted on the
// way: the operations below, which answer 0 (nothing done) until start-up
// installs the model's own.
int32_t RemoteCopyBlockAt64(uint64_t source, uint64_t destination, uint64_t length,
                            uint64_t size);
int32_t RemoteBlockFillAt64(uint64_t start, uint64_t count, uint64_t value, uint64_t size);
extern int32_t (*host_io_remote_copy)(uint64_t source, uint64_t destination, uint64_t length,
                                      uint64_t size);
extern int32_t (*host_io_remote_fill)(uint64_t start, uint64_t count, uint64_t value,
                                      uint64_t size);

// The host I/O context of the simulator, made on first use by the dispatcher.
HostIoContext *SimHostIoContext(void);
