// Files the program writes: see genoutfile.h.
#include "base/genoutfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

uint32_t output_failures = 0;

const char *kind_refused(mode_t mode)
{
    if (S_ISLNK(mode))
        return "Is a symbolic link, not followed";
    if (S_ISFIFO(mode))
        return "Is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "Is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "Is a socket, not a regular file";
    if (S_ISDIR(mode))
        return strerror(EISDIR);
    return "Is not a regular file";
}

// Why an open of path failed with errno err: what stands there when that
// is what refused it, else the system's text.
std::string open_failure(const char *path, int err)
{
    struct stat st;
    if ((err == ELOOP || err == ENXIO || err == EISDIR) &&
        lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return kind_refused(st.st_mode);
    return strerror(err);
}

int fail(std::string *why, const std::string &text, int err)
{
    if (why)
        *why = text;
    gen_output_failed();
    errno = err;
    return -1;
}

// O_* flags of an fopen mode, or -1 for one that does not write.
int32_t mode_flags(const char *mode)
{
    if (!mode)
        return -1;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    case 'r': return plus ? O_RDWR : -1;
    default: return -1;
    }
}

} // namespace

int32_t gen_own_file_open(const char *path, int32_t flags, int32_t mode, std::string *why)
{
    if (!path || !*path || (flags & O_ACCMODE) == O_RDONLY)
        return fail(why, strerror(EINVAL), EINVAL);
    // Truncated only once it is known to be a regular file of its own.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = open(path, open_flags, (mode_t)mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        return fail(why, open_failure(path, err), err);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return fail(why, strerror(err), err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return fail(why, kind_refused(st.st_mode), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (truncate && ftruncate(fd, 0) != 0)) {
        const int err = errno;
        close(fd);
        return fail(why, strerror(err), err);
    }
    return fd;
}

FILE *gen_own_file_fopen(const char *path, const char *mode, std::string *why)
{
    const int32_t flags = mode_flags(mode);
    if (flags < 0) {
        fail(why, strerror(EINVAL), EINVAL);
        return nullptr;
    }
    const int32_t fd = gen_own_file_open(path, flags, 0666, why);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream) {
        const int err = errno;
        close(fd);
        fail(why, strerror(err), err);
    }
    return stream;
}

bool gen_output_flush(FILE *stream)
{
    if (std::fflush(stream) == 0 && std::ferror(stream) == 0)
        return true;
    gen_output_failed();
    return false;
}

bool gen_output_close(FILE *stream)
{
    if (!stream)
        return true;
    const bool written = std::ferror(stream) == 0;
    const bool flushed = std::fflush(stream) == 0;
    // The reason of an earlier failed write is gone with its errno.
    int err = flushed ? EIO : errno;
    const bool closed = std::fclose(stream) == 0;
    if (!closed && flushed)
        err = errno;
    if (written && flushed && closed)
        return true;
    gen_output_failed();
    errno = err;
    return false;
}

void gen_output_failed(void)
{
    ++output_failures;
}

uint32_t gen_output_failures(void)
{
    return output_failures;
}

void gen_output_failures_reset(void)
{
    output_failures = 0;
}
