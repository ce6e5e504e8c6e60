// Host I/O emulation.
#include "target/hostio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/gen_switch.h"
#include "base/gensafefile.h"
#include "base/gensys.h"
#include "base/gentemp.h"
#include "base/genpath.h"
#include "base/genviewpath.h"
#include "platform/plattargetio.h"
#include "sim/hostlink.h"
#include "sim/simblock.h"
#include "sim/simobject.h"
#include "sim/simsupport.h"
#include "target/records/gadr.h"
#include "target/host_sockemu.h"
#include "target/syscall.h"

GSWITCH_DECLARE(LimitHostIOSize, 1);

// Switches of the target layer that this program never reads: declared, so
// that they are known by name to the environment, a .gsw file and "-QVX"
// words (which warn of unknown names) and listed with the others.
GSWITCH_DECLARE(RegPlusOffsetOkForHWBP, 1);
GSWITCH_DECLARE(SharedHBPBitfieldCode, 1);
GSWITCH_DECLARE(HbpExpandsMacros, 1);
GSWITCH_DECLARE(CHLUnattachedFixes, 1);
GSWITCH_DECLARE(ExecCoreThreadCleanupFix, 1);
GSWITCH_DECLARE(ITMRunZombieFixes, 1);
GSWITCH_DECLARE(CheckReenableZephoHistory, 1);
GSWITCH_DECLARE(HardwareThreadAtExitFixes, 1);
GSWITCH_DECLARE(BreakpointSupportFlag, 1);
GSWITCH_DECLARE(FixParserForLambda, 1);
GSWITCH_DECLARE(FixRegValueFromClpcSavedState, 1);
GSWITCH_DECLARE(FixMips32BitStructInReg, 1);
GSWITCH_DECLARE(SpeedupRefresh, 1);
GSWITCH_DECLARE(NoCLPCAfterExit, 1);

namespace {

// Bounds of what the target can make the simulator hold at once.
const uint32_t kMaxName = 4096;          // path names
const uint32_t kMaxCommand = 0x10000;    // command texts of call 10
const uint32_t kMaxRunModeText = 0x10000;
const uint32_t kChunk = 0x10000;         // data moved per step of read and write
const uint32_t kStringChunk = 32;
const uint32_t kMaxTransfer = 0x7FFFFFFF;

// Address spaces of the block transfers.
const uint32_t kSpaceData = 64;
const uint32_t kSpaceDataAlt = 105;

uint8_t *notify_flag = nullptr;

// The two shared transfer buffers: names and data, run-mode text.
std::vector<uint8_t> transfer_buffer;
std::vector<uint8_t> runmode_buffer;

int64_t Fail(int error)
{
    errno = error;
    return -1;
}

// One call: the context, the calling thread and the argument words.
struct Request {
    HostIoContext *ctx;
    const TCS_ID &thread;
    const uint64_t *words;
    uint32_t count;
    uint32_t code;      // word 0, the call code
    uint64_t p1, p2, p3;
};

uint64_t Address(const HostIoContext *ctx, uint64_t word)
{
    return ctx->pointer_size == 4 ? (uint32_t)word : word;
}

uint64_t TransferCount(uint64_t word)
{
    if (GSWITCH(LimitHostIOSize))
        return word > kMaxTransfer ? kMaxTransfer : word;
    return (uint32_t)word;
}

bool IsStandardDescriptor(int32_t fd)
{
    return fd >= 0 && fd <= 2;
}

// ---- Table ----

HostFileEntry *Find(HostIoContext *ctx, int32_t fd)
{
    auto it = ctx->files->find(fd);
    return it == ctx->files->end() ? nullptr : it->second.get();
}

HostFileEntry *Register(HostIoContext *ctx, int32_t fd, const std::string &name)
{
    auto it = ctx->files->find(fd);
    if (it != ctx->files->end()) {
        // The host has handed this number out again, so whatever the old
        // entry held is gone: it must not close the new file on its way out.
        it->second->open = false;
        ctx->files->erase(it);
    }
    auto entry = std::make_unique<HostFileEntry>();
    entry->name = name;
    entry->fd = fd;
    entry->open = true;
    HostFileEntry *raw = entry.get();
    (*ctx->files)[fd] = std::move(entry);
    return raw;
}

HostFileEntry *UsableFile(HostIoContext *ctx, int32_t fd)
{
    HostFileEntry *e = Find(ctx, fd);
    if (!e || !e->open) {
        errno = EBADF;
        return nullptr;
    }
    if (e->is_directory) {
        errno = EISDIR;
        return nullptr;
    }
    return e;
}

HostFileEntry *UsableDirectory(HostIoContext *ctx, int32_t fd)
{
    HostFileEntry *e = Find(ctx, fd);
    if (!e || !e->open) {
        errno = EBADF;
        return nullptr;
    }
    if (!e->is_directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    return e;
}

// ---- Target memory ----

bool ReadTarget(const Request &rq, uint64_t address, uint8_t *out, uint32_t n,
                uint32_t space = kSpaceData)
{
    return n == 0 || ReadBlockAt64(rq.thread, space, Address(rq.ctx, address), n, 1, out) == 1;
}

// As much of n bytes from address as the program's memory holds, up to the
// first byte it cannot read (one past the memory the program has, say): the
// bytes read, each once. Where that memory ends does not depend on the page
// size.
uint32_t ReadTargetPrefix(const Request &rq, uint64_t address, uint8_t *out, uint32_t n)
{
    gadr a;
    gadr_from_u64(a, Address(rq.ctx, address));
    const uint64_t at = gadr_to_u64(a);
    if (!BlockWithinAddressSpace(at, n))
        return 0;
    return ReadBlockPrefix(rq.thread, kSpaceData, at, n, 1, out);
}

// Whether a buffer the program names lies within the address space: one
// that runs past its top is refused whole, never read or written on at
// address 0.
bool BufferInAddressSpace(const Request &rq, uint64_t address, uint64_t n)
{
    return BlockWithinAddressSpace(Address(rq.ctx, address), n);
}

bool WriteTarget(const Request &rq, uint64_t address, const uint8_t *in, uint32_t n,
                 uint32_t space = kSpaceData)
{
    return n == 0 || WriteBlockAt64(rq.thread, space, Address(rq.ctx, address), n, 1, in) == 1;
}

// The writer tried when data read from a host file cannot be placed in
// target memory; there is no other place for it.
int32_t FallbackDataWrite(uint64_t, const uint8_t *, uint32_t)
{
    return 0;
}

// A NUL-terminated name from the target; false with errno set.
bool ReadName(const Request &rq, uint64_t address, std::string &name)
{
    if (!ReadCStringAt64(rq.thread, kSpaceData, Address(rq.ctx, address), kMaxName, name)) {
        if (errno == 0)
            errno = EFAULT;
        return false;
    }
    return true;
}

std::string ResolveHostPath(const HostIoContext *ctx, const std::string &name)
{
    const char *n = name.c_str();
    const bool absolute = n[0] == '/' || n[0] == '\\' || n[0] == '~' ||
                          (((n[0] | 0x20) >= 'a' && (n[0] | 0x20) <= 'z') && n[1] == ':');
    if (absolute || !ctx->has_cwd || ctx->cwd.empty())
        return name;
    std::string joined = ctx->cwd;
    if (joined.back() != '/' && joined.back() != '\\')
        joined += '/';
    return joined + name;
}

bool ReadResolvedName(const Request &rq, uint64_t address, std::string &path)
{
    std::string name;
    if (!ReadName(rq, address, name))
        return false;
    path = ResolveHostPath(rq.ctx, name);
    return true;
}

// Values stored in target memory: the low w bytes in the target's order.
void PutValue(uint8_t *out, uint64_t value, uint32_t w, bool big_endian)
{
    for (uint32_t i = 0; i < w; ++i) {
        const uint8_t byte = (uint8_t)(value >> (8 * i));
        out[big_endian ? w - 1 - i : i] = byte;
    }
}

uint64_t GetValue(const uint8_t *in, uint32_t w, bool big_endian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < w; ++i) {
        const uint8_t byte = in[big_endian ? w - 1 - i : i];
        value |= (uint64_t)byte << (8 * i);
    }
    return value;
}

void FlushStandardStreams(void)
{
    std::fflush(stdout);
    std::fflush(stderr);
}

// ---- Calls ----

int64_t DoRead(const Request &rq)
{
    const int32_t fd = (int32_t)rq.p1;
    HostFileEntry *e = UsableFile(rq.ctx, fd);
    if (!e)
        return -1;
    if (fd == 1 || fd == 2)
        return Fail(EBADF);
    const int32_t host = fd == 0 ? rq.ctx->stdin_fd : e->fd;
    if (host < 0)
        return Fail(EBADF);
    const uint64_t count = TransferCount(rq.p3);
    if (!BufferInAddressSpace(rq, rq.p2, count))
        return Fail(EFAULT);
    const uint32_t space = (rq.code & 0xFFFF) == 33 ? kSpaceDataAlt : kSpaceData;
    struct stat st;
    // Only a plain file is read on past a full chunk: a terminal or a pipe
    // would wait for input the program did not ask to wait for.
    const bool regular = fstat(host, &st) == 0 && S_ISREG(st.st_mode);
    transfer_buffer.resize(kChunk);
    uint64_t total = 0;
    while (total < count) {
        const uint32_t want = (uint32_t)(count - total < kChunk ? count - total : kChunk);
        ssize_t n;
        do {
            n = read(host, transfer_buffer.data(), want);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return total ? (int64_t)total : -1;
        if (n == 0)
            break;
        if (!WriteTarget(rq, rq.p2 + total, transfer_buffer.data(), (uint32_t)n, space) &&
            !FallbackDataWrite(rq.p2 + total, transfer_buffer.data(), (uint32_t)n)) {
            // The bytes the program's memory could not take stay in the
            // file for its next read (a file that cannot seek loses them),
            // and what it did take is answered.
            if (regular)
                (void)lseek(host, -(off_t)n, SEEK_CUR);
            return total ? (int64_t)total : Fail(EFAULT);
        }
        total += (uint64_t)n;
        if ((uint32_t)n < want || !regular)
            break;
    }
    return (int64_t)total;
}

int64_t DoWrite(const Request &rq)
{
    const int32_t fd = (int32_t)rq.p1;
    HostFileEntry *e = UsableFile(rq.ctx, fd);
    if (!e)
        return -1;
    if (fd == 0)
        return Fail(EBADF);
    const int32_t host = fd == 1 ? rq.ctx->stdout_fd : fd == 2 ? rq.ctx->stderr_fd : e->fd;
    if (host < 0)
        return Fail(EBADF);
    if (IsStandardDescriptor(host))
        FlushStandardStreams();
    const uint64_t count = TransferCount(rq.p3);
    if (!BufferInAddressSpace(rq, rq.p2, count))
        return Fail(EFAULT);
    transfer_buffer.resize(kChunk + 1);
    uint64_t total = 0;
    while (total < count) {
        uint32_t n = (uint32_t)(count - total < kChunk ? count - total : kChunk);
        // What the program's memory holds goes to the file, and no more:
        // the rest is answered as not written.
        const uint32_t asked = n;
        n = ReadTargetPrefix(rq, rq.p2 + total, transfer_buffer.data(), n);
        if (n == 0)
            return total ? (int64_t)total : Fail(EFAULT);
        uint32_t done = 0;
        while (done < n) {
            const ssize_t w = write(host, transfer_buffer.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return total + done ? (int64_t)(total + done) : -1;
            }
            done += (uint32_t)w;
        }
        total += n;
        if (n < asked)
            break;
    }
    return (int64_t)total;
}

int64_t OpenDirectory(HostIoContext *ctx, const std::string &path)
{
    // The descriptor the target gets is that of an empty placeholder file,
    // kept in the temporary directory rather than wherever the simulator
    // happens to run.
    const char *dir = gen_gettmpdir(nullptr);
    std::string tmpl = std::string(dir ? dir : ".") + "/hostio_opendirXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int32_t fd = gen_mkstemp(name.data());
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    HostFileEntry *e = Register(ctx, fd, path);
    e->binary = true;
    e->is_directory = true;
    e->temp_file = name.data();
    return fd;
}

int64_t DoOpen(const Request &rq)
{
    const bool four_words = rq.code == 0x40004;
    const uint32_t name_length = four_words ? (uint32_t)(rq.p3 >> 16) & 0xFFFF : 0;
    const int32_t mode = four_words ? (int32_t)(rq.p3 & 0xFFFF) : 0;
    std::string name;
    if (name_length > 0) {
        if (name_length > kMaxName)
            return Fail(ENAMETOOLONG);
        std::vector<uint8_t> bytes(name_length);
        if (!ReadTarget(rq, rq.p1, bytes.data(), name_length))
            return Fail(EFAULT);
        name.assign(reinterpret_cast<const char *>(bytes.data()), name_length);
        name = name.c_str();  // an embedded NUL ends the name
    } else if (!ReadName(rq, rq.p1, name)) {
        return -1;
    }
    const std::string path = ResolveHostPath(rq.ctx, name);
    const uint32_t flags = (uint32_t)rq.p2;
    if (gen_isdir(path.c_str()) == 1)
        return OpenDirectory(rq.ctx, path);
    const int32_t fd = gen_open(path.c_str(), PlatHostOpenFlags(flags), mode & 07777);
    if (fd < 0)
        return -1;
    HostFileEntry *e = Register(rq.ctx, fd, path);
    e->binary = (flags & TARGET_O_BINARY) != 0;
    return fd;
}

int64_t DoClose(const Request &rq)
{
    const int32_t fd = (int32_t)rq.p1;
    HostFileEntry *e = Find(rq.ctx, fd);
    if (!e || !e->open)
        return Fail(EBADF);
    int64_t result = 0;
    if (!IsStandardDescriptor(e->fd)) {
        result = close(e->fd);
        const int saved = errno;
        e->open = false;
        rq.ctx->files->erase(fd);
        errno = saved;
        return result;
    }
    // The host's standard streams stay open; only the target loses them.
    e->open = false;
    rq.ctx->files->erase(fd);
    return 0;
}

int64_t DoCreat(const Request &rq)
{
    std::string path;
    if (!ReadResolvedName(rq, rq.p1, path))
        return -1;
    const int32_t fd = gen_creat(path.c_str(), (int32_t)rq.p2);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    Register(rq.ctx, fd, path);
    return fd;
}

int64_t DoLseek(const Request &rq)
{
    const int32_t fd = (int32_t)rq.p1;
    const int32_t offset = (int32_t)rq.p2;
    HostFileEntry *e = Find(rq.ctx, fd);
    if (e && e->open && e->is_directory && offset == 0) {
        // Rewinding a directory: the next getdents lists it from the start.
        if (e->listing) {
            gen_dir_close(e->listing.get());
            e->listing.reset();
        }
        return 0;
    }
    e = UsableFile(rq.ctx, fd);
    if (!e)
        return -1;
    if (isatty(e->fd))
        return Fail(ESPIPE);
    return lseek(e->fd, offset, (int)(int32_t)rq.p3);
}

int64_t DoUnlink(const Request &rq)
{
    std::string path;
    if (!ReadResolvedName(rq, rq.p1, path))
        return -1;
    return gen_unlink(path.c_str());
}

int64_t DoRename(const Request &rq)
{
    std::string from;
    std::string to;
    if (!ReadResolvedName(rq, rq.p1, from) || !ReadResolvedName(rq, rq.p2, to))
        return -1;
    return std::rename(from.c_str(), to.c_str());
}

// The target runs a command of its own choosing on the host's command
// processor, as its runtime's system() does; the text goes to the shell as
// one argument and is not interpreted here.
int64_t DoSystem(const Request &rq)
{
    if (Address(rq.ctx, rq.p1) == 0)
        return std::system(nullptr) != 0 ? 1 : 0;
    std::string command;
    if (!ReadCStringAt64(rq.thread, kSpaceData, Address(rq.ctx, rq.p1), kMaxCommand, command))
        return Fail(errno ? errno : EFAULT);
    FlushStandardStreams();
    const int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int64_t DoAccess(const Request &rq)
{
    std::string path;
    if (!ReadResolvedName(rq, rq.p1, path))
        return -1;
    return gen_access(path.c_str(), (int32_t)(rq.p2 & 7));
}

int64_t DoModTime(const Request &rq)
{
    std::string name;
    gen_statbuf st;
    if (ReadName(rq, rq.p1, name) && gen_stat64(name.c_str(), &st) == 0)
        return (int32_t)(uint32_t)st.mtime;
    errno = 0;
    return (int32_t)(uint32_t)gen_time(nullptr);
}

int64_t DoSockets(const Request &rq, bool *blocked)
{
    const int32_t answer = HostSockEmuRequest(rq.thread, rq.ctx, rq.words, rq.count);
    if (answer > 0) {
        *blocked = true;
        return 0;
    }
    return answer;
}

// Attributes: size (selector bit 0x100) and mode (0x200) of a descriptor or
// a name, as k values of w bytes in the target's order.
int64_t DoAttributes(const Request &rq)
{
    const bool by_descriptor = rq.code == 0x40018 || rq.code == 0x4001A;
    const bool reading = rq.code == 0x40018 || rq.code == 0x40019;
    const uint32_t selector = (uint32_t)rq.p3;
    const uint32_t w = selector & 0x7F;
    if (w > 8)
        return Fail(EINVAL);
    const uint32_t k = (uint32_t)__builtin_popcount(selector & ~0xFFu);
    const uint32_t bytes = k * w;

    HostFileEntry *e = nullptr;
    std::string name;
    if (by_descriptor) {
        const int32_t fd = (int32_t)rq.p1;
        e = UsableFile(rq.ctx, fd);
        if (!e)
            return -1;
        if (IsStandardDescriptor(fd))
            return Fail(EINVAL);
    } else if (!ReadName(rq, rq.p1, name)) {
        return -1;
    }

    uint8_t values[24 * 8] = {};
    const bool big = rq.ctx->big_endian != 0;
    if (reading) {
        gen_statbuf st;
        const int32_t r = e ? gen_fstat(e->fd, &st) : gen_stat(name.c_str(), &st);
        if (r != 0)
            return -1;
        const uint64_t mode = (st.mode & 0x1FF) | ((st.mode & 0xF000) == 0x4000 ? 0x4000 : 0x8000);
        uint32_t slot = 0;
        for (uint32_t bit = 8; bit < 32; ++bit) {
            if (!(selector & (1u << bit)))
                continue;
            uint64_t value = 0;
            if (bit == 8)
                value = st.size32;
            else if (bit == 9)
                value = mode;
            PutValue(values + slot * w, value, w, big);
            ++slot;
        }
        if (!WriteTarget(rq, rq.p2, values, bytes))
            return Fail(EFAULT);
        return bytes;
    }

    if (!ReadTarget(rq, rq.p2, values, bytes))
        return Fail(EFAULT);
    bool have_size = false;
    bool have_mode = false;
    uint64_t size_value = 0;
    uint64_t mode_value = 0;
    uint32_t slot = 0;
    for (uint32_t bit = 8; bit < 32; ++bit) {
        if (!(selector & (1u << bit)))
            continue;
        const uint64_t value = GetValue(values + slot * w, w, big);
        if (bit == 8) {
            have_size = true;
            size_value = value;
        } else if (bit == 9) {
            have_mode = true;
            mode_value = value;
        }
        ++slot;
    }
    // Each selected change is made; the call fails when any of them fails,
    // with the error of the first that did.
    int64_t result = bytes;
    int first_error = 0;
    if (have_size) {
        const int64_t size = (int32_t)(uint32_t)size_value;
        int32_t r;
        if (e) {
            r = ftruncate(e->fd, size);
        } else {
            const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
            r = fd < 0 ? -1 : ftruncate(fd, size);
            if (fd >= 0) {
                const int saved = errno;
                close(fd);
                errno = saved;
            }
        }
        if (r != 0 && !first_error)
            first_error = errno ? errno : EIO;
        result = r;
    }
    if (have_mode) {
        int32_t r;
        if (e) {
            errno = EINVAL;
            r = -1;
        } else {
            r = chmod(name.c_str(), (mode_t)(mode_value & 0x1FF));
        }
        if (r != 0 && !first_error)
            first_error = errno ? errno : EIO;
        result = r;
    }
    if (first_error)
        return Fail(first_error);
    return result;
}

int64_t DoFsync(const Request &rq)
{
    HostFileEntry *e = UsableFile(rq.ctx, (int32_t)rq.p1);
    if (!e)
        return -1;
    if (e->fd == 1)
        std::fflush(stdout);
    else if (e->fd == 2)
        std::fflush(stderr);
    return fsync(e->fd);
}

// getdents: p3 packs n entries wanted (bits 0-7), the field width w (8-15)
// and the record size r (16-31). Each record: the kind (4 directory, 8
// other), the name's length with its NUL (at most r - 2w), the name.
int64_t DoGetdents(const Request &rq)
{
    const int32_t fd = (int32_t)rq.p1;
    HostFileEntry *e = UsableDirectory(rq.ctx, fd);
    if (!e)
        return -1;
    if (IsStandardDescriptor(fd))
        return Fail(EINVAL);
    const uint32_t layout = (uint32_t)rq.p3;
    const uint32_t n = layout & 0xFF;
    const uint32_t w = (layout >> 8) & 0xFF;
    const uint32_t r = layout >> 16;
    if (w == 0 || w > 8 || r < 2 * w)
        return Fail(EINVAL);
    if (!e->listing) {
        auto listing = std::make_unique<gen_dir_iter>();
        if (!gen_dir_open(listing.get(), e->name.c_str()))
            return Fail(errno ? errno : ENOTDIR);
        gen_dir_set_options(listing.get(), 0, 0, 0);
        e->listing = std::move(listing);
    }
    const uint32_t stride = (r / w) * w;
    std::vector<uint8_t> buffer((size_t)n * r, 0);
    const bool big = rq.ctx->big_endian != 0;
    uint32_t entries = 0;
    while (entries < n) {
        const char *name = gen_dir_next(e->listing.get());
        if (!name)
            break;
        uint8_t *record = buffer.data() + (size_t)entries * stride;
        const uint32_t room = r - 2 * w;
        uint32_t length = (uint32_t)std::strlen(name) + 1;
        if (length > room)
            length = room;
        PutValue(record, e->listing->is_dir ? 4 : 8, w, big);
        PutValue(record + w, length, w, big);
        std::memcpy(record + 2 * w, name, length);
        ++entries;
    }
    if (!WriteTarget(rq, rq.p2, buffer.data(), (uint32_t)buffer.size()))
        return Fail(EFAULT);
    return (int64_t)entries * r;
}

int64_t DoMkdir(const Request &rq)
{
    std::string path;
    if (!ReadResolvedName(rq, rq.p1, path))
        return -1;
    return mkdir(path.c_str(), 0777);
}

int64_t DoRmdir(const Request &rq)
{
    std::string path;
    if (!ReadResolvedName(rq, rq.p1, path))
        return -1;
    return rmdir(path.c_str());
}

int64_t DoRunMode(const Request &rq)
{
    // The simulated entities exist only once a debugger has asked for them.
    if (!host_link || rq.p1 != 0)
        return Fail(EINVAL);
    const uint64_t length = rq.p3;
    if (length > kMaxRunModeText)
        return Fail(EINVAL);
    runmode_buffer.assign((size_t)length + 1, 0);
    if (!ReadTarget(rq, rq.p2, runmode_buffer.data(), (uint32_t)length))
        return Fail(EFAULT);
    runmode_buffer[length] = 0;
    if (!SetRunModePartnerInfo(rq.thread, reinterpret_cast<const char *>(runmode_buffer.data())))
        return Fail(EINVAL);
    return 0;
}

int64_t Dispatch(const Request &rq, bool *blocked)
{
    switch (rq.code & 0xFFFF) {
    case 0:
    case 33:
        return DoRead(rq);
    case 1:
        return DoWrite(rq);
    case 4:
        return DoOpen(rq);
    case 5:
        return DoClose(rq);
    case 6:
        return DoCreat(rq);
    case 7:
        return DoLseek(rq);
    case 8:
        return DoUnlink(rq);
    case 9:
        return DoRename(rq);
    case 10:
        return DoSystem(rq);
    case 11:
        return DoAccess(rq);
    case 14:
        return gen_time(nullptr);
    case 15:
        return DoSockets(rq, blocked);
    case 16:
        return DoModTime(rq);
    case 18:
        // fcntl is not supported.
        if (!UsableFile(rq.ctx, (int32_t)rq.p1))
            return -1;
        return Fail(EINVAL);
    case 19:
        // remap has no service behind it.
        return Fail(ENOSYS);
    case 21:
        if (!UsableFile(rq.ctx, (int32_t)rq.p1))
            return -1;
        return Fail(EINVAL);
    case 24:
    case 25:
    case 26:
    case 27:
        return DoAttributes(rq);
    case 28:
        return DoFsync(rq);
    case 29:
        return DoGetdents(rq);
    case 30:
        return DoMkdir(rq);
    case 31:
        return DoRmdir(rq);
    case 32:
        return DoRunMode(rq);
    default:
        return Fail(EINVAL);
    }
}

void RegisterConsole(HostIoContext *ctx)
{
    for (int32_t fd = 0; fd <= 2; ++fd)
        Register(ctx, fd, std::string());
}

} // namespace

HostFileEntry::~HostFileEntry()
{
    if (open && !IsStandardDescriptor(fd))
        close(fd);
    if (listing)
        gen_dir_close(listing.get());
    if (!temp_file.empty())
        unlink(temp_file.c_str());
}

int32_t HostIoCall(HostIoContext *context, const TCS_ID &thread, const uint64_t *words,
                   uint32_t count)
{
    if (notify_flag)
        *notify_flag = 1;
    if (!words || count == 0)
        return -100;
    if (!context->files) {
        context->files = std::make_unique<HostFileTable>();
        RegisterConsole(context);
    }
    Request rq = {context,
                  thread,
                  words,
                  count,
                  (uint32_t)words[0],
                  count > 1 ? words[1] : 0,
                  count > 2 ? words[2] : 0,
                  count > 3 ? words[3] : 0};
    errno = 0;
    bool blocked = false;
    int64_t result;
    {
        SystemCallReads reads;
        result = Dispatch(rq, &blocked);
    }
    if (blocked)
        return 0;
    const int error = errno;
    if (result == -1)
        SimHostDidSysCall(thread, PlatTargetErrno(error > 0 ? error : EIO), true);
    else
        SimHostDidSysCall(thread, result, false);
    return 1;
}

void InitHostIoContext(HostIoContext *context, const char *cwd, uint8_t big_endian,
                       uint32_t bytes_per_unit, uint32_t pointer_size)
{
    context->big_endian = big_endian;
    context->bytes_per_unit = bytes_per_unit;
    context->pointer_size = pointer_size;
    context->has_cwd = cwd != nullptr;
    if (cwd) {
        std::vector<char> copy(cwd, cwd + std::strlen(cwd) + 1);
        gen_normalize_path(copy.data());
        context->cwd = copy.data();
    } else {
        context->cwd.clear();
    }
    if (!context->files)
        context->files = std::make_unique<HostFileTable>();
    else
        context->files->clear();
    context->stdin_fd = 0;
    context->stdout_fd = 1;
    context->stderr_fd = 2;
    RegisterConsole(context);
    CancelHostSocketCalls(context);
}

void ResetHostIoContext(HostIoContext *context)
{
    const std::string cwd = context->cwd;
    InitHostIoContext(context, context->has_cwd ? cwd.c_str() : nullptr, context->big_endian,
                      context->bytes_per_unit, context->pointer_size);
    context->stdin_fd = -1;
    context->stdout_fd = -1;
    context->stderr_fd = -1;
}

void DestroyHostIoContext(HostIoContext *context)
{
    context->stdin_fd = -1;
    context->stdout_fd = -1;
    context->stderr_fd = -1;
    context->has_cwd = false;
    context->cwd.clear();
    context->files.reset();
}

void ConvertCharBlock(HostIoContext *, bool, uint8_t *, uint32_t) {}

void SetHostIoNotifyFlag(uint8_t *flag)
{
    notify_flag = flag;
}

void ClearHostIoNotifyFlag(void)
{
    notify_flag = nullptr;
}

// ---- Address forwarders ----

int32_t ReadMemoryUnitAt64(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit)
{
    gadr a;
    gadr_from_u64(a, address);
    return ReadMemoryUnit(pid, space, gadr_to_u64(a), unit);
}

int32_t WriteMemoryUnitAt64(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit)
{
    gadr a;
    gadr_from_u64(a, address);
    return WriteMemoryUnit(pid, space, gadr_to_u64(a), unit);
}

int32_t ReadBlockAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                      uint8_t size, void *buffer)
{
    gadr a;
    gadr_from_u64(a, address);
    if (!BlockWithinAddressSpace(gadr_to_u64(a), uint64_t{count} * (size ? size : 1)))
        return 0;
    return ReadBlock(thread, space, gadr_to_u64(a), count, size, buffer);
}

int32_t WriteBlockAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                       uint8_t size, const void *buffer)
{
    gadr a;
    gadr_from_u64(a, address);
    if (!BlockWithinAddressSpace(gadr_to_u64(a), uint64_t{count} * (size ? size : 1)))
        return 0;
    return WriteBlock(thread, space, gadr_to_u64(a), count, size, buffer);
}

bool ReadCStringAt64(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t max_length,
                     std::string &text)
{
    gadr a;
    gadr_from_u64(a, address);
    address = gadr_to_u64(a);
    text.clear();
    uint8_t chunk[kStringChunk];
    // In chunks of 32 bytes; byte by byte where the chunk cannot be read at
    // once (the string ends just before unreadable memory) or must not be.
    for (;;) {
        // A string that runs past the top of the address space is none.
        const bool whole = !ByteWiseReadNeeded() &&
                           BlockWithinAddressSpace(address, kStringChunk) &&
                           ReadBlock(thread, space, address, kStringChunk, 1, chunk) == 1;
        for (uint32_t i = 0; i < kStringChunk; ++i) {
            if (!whole && (!BlockWithinAddressSpace(address + i, 1) ||
                           ReadBlock(thread, space, address + i, 1, 1, chunk + i) != 1)) {
                errno = EFAULT;
                return false;
            }
            if (chunk[i] == 0)
                return true;
            if (text.size() >= max_length) {
                errno = ENAMETOOLONG;
                return false;
            }
            text.push_back((char)chunk[i]);
        }
        address += kStringChunk;
    }
}

namespace {

int32_t NoRemoteCopy(uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

int32_t NoRemoteFill(uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

uint64_t Normalised(uint64_t address)
{
    gadr a;
    gadr_from_u64(a, address);
    return gadr_to_u64(a);
}

}  // namespace

int32_t (*host_io_remote_copy)(uint64_t, uint64_t, uint64_t, uint64_t) = NoRemoteCopy;
int32_t (*host_io_remote_fill)(uint64_t, uint64_t, uint64_t, uint64_t) = NoRemoteFill;

int32_t RemoteCopyBlockAt64(uint64_t source, uint64_t destination, uint64_t length,
                            uint64_t size)
{
    return host_io_remote_copy(Normalised(source), Normalised(destination), length, size);
}

int32_t RemoteBlockFillAt64(uint64_t start, uint64_t count, uint64_t value, uint64_t size)
{
    return host_io_remote_fill(Normalised(start), count, value, size);
}

HostIoContext *SimHostIoContext(void)
{
    static HostIoContext context;
    return &context;
}
