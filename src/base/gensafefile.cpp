// The file layer: see gensafefile.h.
#include "base/gensafefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "platform/platfs.h"

namespace {

constexpr int kMaxRetries = 10;

// Repeats call while it fails with EINTR, at most kMaxRetries times after
// the first attempt.
template <typename Call, typename Failed>
auto retry_interrupted(Call call, Failed failed)
{
    int retries = 0;
    for (;;) {
        // Cleared before each attempt, so that an old EINTR cannot cause a retry of a call that
        // failed without setting errno.
        errno = 0;
        auto result = call();
        if (!failed(result) || retries >= kMaxRetries)
            return result;
        retries++;
        if (errno != EINTR)
            return result;
    }
}

void fill_statbuf(const struct stat &st, gen_statbuf *buf)
{
    // The spare fields are not assigned below; this is what keeps them 0.
    memset(buf, 0, sizeof *buf);
    buf->dev = (uint64_t)st.st_dev;
    buf->mode = (uint32_t)st.st_mode;
    buf->nlink = (int32_t)st.st_nlink;
    buf->uid = (int32_t)st.st_uid;
    buf->gid = (int32_t)st.st_gid;
    buf->rdev = (uint64_t)st.st_rdev;
    // Keeps the low 32 bits: a size of 5368709120 (5 GiB) is recorded here as 1073741824, while
    // size holds the full value.
    buf->size32 = (uint32_t)(uint64_t)st.st_size;
    buf->atime = (int64_t)st.st_atime;
    buf->mtime = (int64_t)st.st_mtime;
    buf->ctime = (int64_t)st.st_ctime;
    buf->ino = (uint64_t)st.st_ino;
    buf->size = (int64_t)st.st_size;
}

int32_t refuse_large(int32_t result, gen_statbuf *buf)
{
    // 4294967295 bytes still pass and 4294967296 are refused. The record stays filled in after a
    // refusal. buf is read here, so callers must rule out NULL first.
    if (result == 0 && buf->size > (int64_t)0xFFFFFFFFLL) {
        errno = ERANGE;
        return -1;
    }
    return result;
}

// File names on this host are case-sensitive, so two names that differ
// only in case are two files.
bool same_name(const char *a, const char *b)
{
    return gen_strcmp(a, b) == 0;
}

}  // namespace

// ---- Reporting stream calls -----------------------------------------------

FILE *gen_safe_fopen(const char *path, const char *kind, const char *mode)
{
    // Used for the message alone. The first 'r', 'w' or 'a' in mode decides, so "r+" is reported
    // as input although it can write too.
    const char *direction = "input";
    bool append = false;
    for (const char *m = mode ? mode : ""; *m; m++) {
        if (*m == 'r') {
            direction = "input";
            break;
        }
        if (*m == 'w') {
            direction = "output";
            break;
        }
        if (*m == 'a') {
            direction = "output";
            append = true;
            break;
        }
    }

    FILE *stream = nullptr;
    // fopen can succeed on a directory in a read mode and fail only at the first read, so
    // directories are turned away before the open.
    if (gen_isdir(path) == 1) {
        errno = EISDIR;
    } else {
        stream = gen_fopen(path, mode);
        if (stream) {
            // Where an append stream stands before its first write is left to the C library; the
            // seek makes the position the file's end from the start.
            if (append)
                gen_fseek64(stream, 0, SEEK_END);
            return stream;
        }
    }
    if (kind)
        PERROR_EXIT(1, "Unable to open %s '%s' for %s", kind, path, direction);
    else
        PERROR_EXIT(1, "Unable to open %s for %s", path, direction);
    return nullptr;
}

static void report_read_failure(const char *name)
{
    if (name)
        gen_perror("Error reading from '%s'", name);
    else
        gen_perror("Error reading from file");
}

static void report_write_failure(const char *name)
{
    if (name)
        gen_perror("Error writing to '%s'", name);
    else
        gen_perror("Error writing to file");
}

int64_t gen_safe_fread64(const char *name, void *buffer, int64_t size,
                         int64_t count, FILE *stream)
{
    // Tested before the sizes, so a NULL buffer gives -1 even when nothing was asked for.
    if (!buffer) {
        gen_error("internal: null buffer passed to gen_safe_fread64");
        return -1;
    }
    // Asking for nothing is no failure: 0 comes back without a report, even for a NULL stream.
    if (size <= 0 || count <= 0)
        return 0;
    if (!stream) {
        errno = EBADF;
        report_read_failure(name);
        return 0;
    }
    // A stale errno would be printed as the reason of a plain end of file.
    errno = 0;
    size_t got = fread(buffer, (size_t)size, (size_t)count, stream);
    // A plain end of file is reported too, so loops that read until 0 print a message at the end.
    if (got == 0)
        report_read_failure(name);
    return (int64_t)got;
}

int32_t gen_safe_fread(const char *name, void *buffer, int32_t size,
                       int32_t count, FILE *stream)
{
    if (!buffer) {
        gen_error("internal: null buffer passed to gen_safe_fread");
        return -1;
    }
    // The result fits in 32 bits, because fread never returns more items than the count asked for.
    return (int32_t)gen_safe_fread64(name, buffer, size, count, stream);
}

void *gen_safe_fread_block(const char *name, FILE *stream, void *buffer,
                           int32_t block_size)
{
    // Returns before the allocation, so a NULL buffer stays NULL for a block size of 0 or less.
    if (block_size <= 0)
        return buffer;
    // The new block is returned even when the read fails, so the caller has to release it in that
    // case too.
    if (!buffer)
        buffer = gen_calloc_hook((uint64_t)block_size, 1);
    if (!stream) {
        errno = EBADF;
        report_read_failure(name);
        return buffer;
    }
    errno = 0;
    // The block is read as a single item, so a file with 100 bytes left for a block of 512 gives 0
    // items and is reported. The returned pointer does not show this.
    if (fread(buffer, (size_t)block_size, 1, stream) != 1)
        report_read_failure(name);
    return buffer;
}

int64_t gen_safe_fwrite64(const char *name, const void *buffer, int64_t size,
                          int64_t count, FILE *stream)
{
    if (size <= 0 || count <= 0)
        return 0;
    if (!buffer || !stream) {
        // A missing stream takes precedence when both pointers are NULL.
        errno = !stream ? EBADF : EFAULT;
        report_write_failure(name);
        return 0;
    }
    errno = 0;
    size_t put = fwrite(buffer, (size_t)size, (size_t)count, stream);
    // Unlike reading, where a short count is normal near the end of a file, any shortfall in
    // writing means lost data and is reported.
    if ((int64_t)put < count)
        report_write_failure(name);
    return (int64_t)put;
}

int32_t gen_safe_fwrite(const char *name, const void *buffer, int32_t size,
                        int32_t count, FILE *stream)
{
    return (int32_t)gen_safe_fwrite64(name, buffer, size, count, stream);
}

int32_t gen_safe_fclose(const char *name, const char *kind, FILE *stream)
{
    // Built before the stream is tested because both reports use it; it is released on the common
    // way out.
    char *label = kind ? gen_sprintf_alloc("%s '%s'", kind, name)
                       : gen_strdup(name ? name : "(null)");
    int32_t result = 0;
    if (!stream) {
        gen_error("Attempt to close NULL file %s", label);
        result = -1;
    } else {
        // fclose writes out what is still buffered, so a full disk may show up only here. The
        // stream is gone even when this fails and must not be closed again.
        result = fclose(stream);
        if (result != 0)
            gen_perror("Error closing %s", label);
    }
    gen_free_hook(label);
    return result;
}

int32_t gen_safe_fseek(const char *name, FILE *stream, int32_t offset,
                       int origin)
{
    // A NULL stream takes the same fatal path as a failed seek; errno is set so that the message
    // gives a reason.
    if (!stream)
        errno = EBADF;
    if (stream && fseeko(stream, (off_t)offset, origin) == 0)
        return 0;
    if (name)
        PERROR_EXIT(1, "seek failed to %d in '%s'", offset, name);
    else
        PERROR_EXIT(1, "seek failed to %d in file", offset);
    return -1;
}

int32_t gen_safe_fseek64(const char *name, FILE *stream, int64_t offset,
                         int origin)
{
    if (!stream)
        errno = EBADF;
    if (stream && gen_fseek64(stream, offset, origin) == 0)
        return 0;
    if (name)
        PERROR_EXIT(1, "seek failed to 0x%I64x in '%s'", offset, name);
    else
        PERROR_EXIT(1, "seek failed to 0x%I64x in file", offset);
    return -1;
}

int64_t gen_read(int32_t fd, void *buffer, uint64_t count)
{
    if (count > 0xFFFFFFFFULL) {
        gen_error("gen_read(): count exceeds unsigned 32-bit range");
        count &= 0xFFFFFFFFULL;
    }
    // One call without a retry: the result may be smaller than count, and the caller has to ask
    // for the rest.
    return (int64_t)read(fd, buffer, (size_t)count);
}

int64_t gen_write(int32_t fd, const void *buffer, uint64_t count)
{
    if (count > 0xFFFFFFFFULL) {
        gen_error("gen_write(): count exceeds unsigned 32-bit range");
        count &= 0xFFFFFFFFULL;
    }
    return (int64_t)write(fd, buffer, (size_t)count);
}

// ---- Opening and closing ----------------------------------------------------

FILE *gen_fopen(const char *path, const char *mode)
{
    return gen_vp_fopen(path, mode);
}

FILE *gen_fsopen(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    FILE *stream = retry_interrupted([&] { return fopen(path, mode); },
                                     [](FILE *f) { return f == nullptr; });
    // Child processes would otherwise start with the descriptor open, since fopen leaves it
    // inheritable unless told otherwise.
    if (stream)
        gen_set_handle_inherit(stream, 0);
    return stream;
}

FILE *gen_freopen(const char *path, const char *mode, FILE *stream)
{
    if (!path || !mode || !stream)
        return nullptr;
    return freopen(path, mode, stream);
}

int32_t gen_raw_open(const char *path, int32_t flags, int32_t mode)
{
    if (!path)
        return -1;
    // 0 is a valid descriptor, so only negative results count as failure. The host uses mode only
    // when flags ask for a file to be created.
    return retry_interrupted([&] { return open(path, flags, (mode_t)mode); },
                             [](int fd) { return fd < 0; });
}

int32_t gen_raw_creat(const char *path, int32_t mode)
{
    if (!path)
        return -1;
    // Empties an existing file. This is a single attempt, without the repeat on EINTR that
    // gen_raw_open has.
    return creat(path, (mode_t)mode);
}

int32_t gen_raw_access(const char *path, int32_t mode)
{
    if (!path)
        return -1;
    return access(path, mode);
}

int32_t gen_raw_chdir(const char *path)
{
    if (!path)
        return -1;
    return chdir(path);
}

int32_t gen_fclose(FILE *stream)
{
    // At exit the host may already have closed the streams.
    if (gen_exiting || !stream)
        return 0;
    return fclose(stream);
}

void gen_set_handle_inherit(FILE *stream, int32_t inherit)
{
    if (!stream)
        return;
    int fd = fileno(stream);
    // A stream need not have a descriptor, for example one opened on memory; there is nothing to
    // inherit then.
    if (fd == -1)
        return;
    plat_set_fd_inherit(fd, inherit != 0);
}

// ---- Positions, sizes and status ------------------------------------------

int64_t gen_ftell64(FILE *stream)
{
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    return (int64_t)ftello(stream);
}

int32_t gen_fseek64(FILE *stream, int64_t offset, int origin)
{
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    return fseeko(stream, (off_t)offset, origin) == 0 ? 0 : -1;
}

int64_t gen_lseek64(int32_t fd, int64_t offset, int origin)
{
    return (int64_t)lseek(fd, (off_t)offset, origin);
}

int32_t gen_stat64(const char *path, gen_statbuf *buf)
{
    struct stat st;
    // stat may leave the structure untouched on failure; clearing it first gives the caller a
    // zeroed record instead of stack contents.
    memset(&st, 0, sizeof st);
    int32_t result = -1;
    if (path && stat(path, &st) == 0) {
        result = 0;
        // The recorded size of some files lags behind what a reader gets;
        // measure by reading to the end. Only plain files: opening a pipe
        // would block, and a directory's end position is no size.
        if (S_ISREG(st.st_mode)) {
            // The measuring below may fail although stat succeeded; errno is put back so that a
            // successful call does not disturb it.
            int saved = errno;
            if (FILE *f = gen_vp_fopen(path, "rb")) {
                // If the open, the seek or the tell fails, the size from stat stands and the call
                // still succeeds.
                if (gen_fseek64(f, 0, SEEK_END) == 0) {
                    int64_t end = gen_ftell64(f);
                    if (end >= 0 && end != (int64_t)st.st_size)
                        st.st_size = (off_t)end;
                }
                gen_fclose(f);
            }
            errno = saved;
        }
    } else if (!path) {
        errno = EINVAL;
    }
    // buf is optional: with NULL the call just tells whether the status could be had.
    if (buf)
        fill_statbuf(st, buf);
    return result;
}

int32_t gen_fstat64(int32_t fd, gen_statbuf *buf)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    int32_t result = fstat(fd, &st) == 0 ? 0 : -1;
    if (buf)
        fill_statbuf(st, buf);
    return result;
}

int32_t gen_stat(const char *path, gen_statbuf *buf)
{
    // gen_stat64 accepts a NULL buf, but refuse_large reads the size from it.
    if (!path || !buf)
        return -1;
    return refuse_large(gen_stat64(path, buf), buf);
}

int32_t gen_fstat(int32_t fd, gen_statbuf *buf)
{
    if (fd < 0 || !buf)
        return -1;
    return refuse_large(gen_fstat64(fd, buf), buf);
}

int64_t gen_file_size(const char *path)
{
    gen_statbuf buf;
    // Uses the 64-bit form, so files of 4 GiB or more get their real size instead of ERANGE.
    if (gen_stat64(path, &buf) != 0)
        return -1;
    return buf.size;
}

int32_t gen_set_file_times(const char *path, int64_t access_time, int64_t modification_time,
                           bool use_current)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    struct timespec times[2] = {};
    // utimensat expects the access time first and the modification time second. The nanoseconds
    // stay 0 from the initialiser.
    times[0].tv_sec = static_cast<time_t>(access_time);
    times[1].tv_sec = static_cast<time_t>(modification_time);
    // A NULL array means the current time for both. With flags 0 a symbolic link is followed, so
    // its target is changed.
    return utimensat(AT_FDCWD, path, use_current ? nullptr : times, 0);
}

bool gen_same_path(const char *a, const char *b)
{
    if (!a || !b)
        return !a && !b;
    // Equal texts settle the question without asking the host for full names.
    if (same_name(a, b))
        return true;
    char *full[2] = {nullptr, nullptr};
    const char *in[2] = {a, b};
    bool ok = true;
    for (int i = 0; i < 2 && ok; i++) {
        // Leaves room for the full name to be much longer than the input: a name of 10 characters
        // gets 1074 bytes.
        uint32_t size = (uint32_t)(5 * strlen(in[i]) + 1024);
        full[i] = static_cast<char *>(gen_calloc_hook(size, 1));
        uint32_t n = plat_full_path_name(in[i], full[i], size);
        // 0 means there is no full name, and a length of size or more means it did not fit. Either
        // way the paths count as different.
        if (n == 0 || n >= size) {
            ok = false;
            break;
        }
        // "/tmp/" has length 5 and becomes "/tmp". The test n > 1 keeps the root "/" from becoming
        // an empty name.
        if (n > 1 && gen_is_path_sep(full[i][n - 1]))
            full[i][n - 1] = '\0';
    }
    // ok has to be tested first: after a failure on the first path, full[1] is still NULL and
    // strlen must not see it.
    bool same = ok && strlen(full[0]) == strlen(full[1]) &&
                same_name(full[0], full[1]);
    gen_free_hook(full[0]);
    gen_free_hook(full[1]);
    return same;
}

bool gen_same_file(const char *a, const char *b)
{
    const char *base_a = gen_basename(a);
    const char *base_b = gen_basename(b);
    // Differing base names give false without asking for full names, so two links with different
    // names count as two files even when they share their contents. An empty or NULL base name
    // proves nothing, and gen_same_path decides.
    if (base_a && base_b && *base_a && *base_b && !same_name(base_a, base_b))
        return false;
    return gen_same_path(a, b);
}

// ---- Mapping ----------------------------------------------------------------

void *gen_map_fd(int32_t fd, uint64_t length, uint64_t offset, bool read_only,
                 bool copy_on_write, gen_mapping **mapping)
{
    if (mapping)
        *mapping = nullptr;
    uint64_t granularity = plat_map_granularity();
    // A view has to begin at a multiple of the granularity. With 4096, offset 5000 gives slack 904
    // and view offset 4096; a length of 100 then needs a view of 1004 bytes ending at 5100.
    uint64_t slack = offset % granularity;
    uint64_t view_offset = offset - slack;
    if (fd == -1)
        return nullptr;
    // Keeps offset + length from wrapping round. length + slack cannot wrap either, as slack is at
    // most offset.
    if (length > UINT64_MAX - offset) {
        errno = EINVAL;
        return nullptr;
    }
    // 0 asks for the rest of the file and must stay 0; adding the slack would turn it into a
    // request for the slack bytes alone.
    uint64_t view_size = length == 0 ? 0 : length + slack;
    uint64_t mapped = 0;
    void *base = plat_map_view(fd, view_offset, view_size, offset + length,
                               read_only, copy_on_write, &mapped);
    if (!base)
        return nullptr;
    // The view then holds no byte at offset, as when the rest of a file is asked for from its very
    // end. It is given back, as there is no address to return.
    if (mapped <= slack) {
        plat_unmap_view(base, mapped);
        errno = EINVAL;
        return nullptr;
    }
    gen_mapping *m =
        static_cast<gen_mapping *>(gen_calloc_hook(1, sizeof(gen_mapping)));
    m->view_size = mapped;
    m->view_base = base;
    // Without a record gen_unmap cannot be called for this view, so callers that map repeatedly
    // should pass mapping.
    if (mapping)
        *mapping = m;
    else
        gen_free_hook(m);  // the caller keeps no handle: the view stays
    // This is the address of the byte at offset, not the start of the view. Unmapping needs the
    // start, which is kept in the record.
    return static_cast<char *>(base) + slack;
}

namespace {

// Maps through fd, then closes it (a view outlives its descriptor).
void *map_and_close(int32_t fd, uint64_t length, uint64_t offset,
                    bool read_only, bool copy_on_write, gen_mapping **mapping)
{
    if (fd == -1)
        return nullptr;
    void *address =
        gen_map_fd(fd, length, offset, read_only, copy_on_write, mapping);
    // close may change errno, and the caller should see the reason the mapping failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return address;
}

}  // namespace

void *gen_map_file64(const char *path, uint64_t length, uint64_t offset,
                     bool read_only, bool copy_on_write,
                     gen_mapping **mapping)
{
    // gen_map_fd clears this as well, but it is not reached when the open fails.
    if (mapping)
        *mapping = nullptr;
    return map_and_close(gen_open(path, read_only ? O_RDONLY : O_RDWR, 0),
                         length, offset, read_only, copy_on_write, mapping);
}

void *gen_map_file_range(const char *path, uint64_t length, uint64_t offset,
                         bool read_only, bool copy_on_write,
                         gen_mapping **mapping)
{
    if (mapping)
        *mapping = nullptr;
    // gen_raw_open leaves out the view path and repeats an interrupted open. A copy-on-write
    // mapping that is not read_only still needs write permission on the file, because it is opened
    // O_RDWR.
    return map_and_close(gen_raw_open(path, read_only ? O_RDONLY : O_RDWR, 0),
                         length, offset, read_only, copy_on_write, mapping);
}

void *gen_map_file(const char *path, uint64_t length, int32_t offset,
                   uint8_t read_only, gen_mapping **mapping)
{
    if (mapping)
        *mapping = nullptr;
    // Converted to unsigned, -1 would become the largest 64-bit offset, so it is refused before
    // the conversion.
    if (offset < 0) {
        errno = EINVAL;
        return nullptr;
    }
    return gen_map_file64(path, length, (uint64_t)offset, read_only != 0,
                          false, mapping);
}

int32_t gen_unmap(gen_mapping *mapping)
{
    if (!mapping)
        return -1;
    // The record holds the aligned start and the full size including the slack, which is what the
    // host needs. It is freed even when unmapping fails, so the same pointer must not be passed in
    // twice.
    int32_t result = plat_unmap_view(mapping->view_base, mapping->view_size);
    gen_free_hook(mapping);
    return result;
}
