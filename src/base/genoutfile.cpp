// Files the program writes: see genoutfile.h.
#include "base/genoutfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gentemp.h"

namespace {

uint32_t output_failures = 0;

const char kOtherLinks[] = "Has other links, not written through";
// Before the reason a name with other links could not be replaced.
const char kNoOwnFile[] = "Has other links, and no file of its own could be made in its place: ";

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
    if ((err == ELOOP || err == ENXIO || err == EISDIR || err == EEXIST) &&
        lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return kind_refused(st.st_mode);
    return strerror(err);
}

int refuse(std::string *why, const std::string &text, int err)
{
    if (why)
        *why = text;
    errno = err;
    return -1;
}

int open_retrying(const char *path, int flags, int32_t mode)
{
    int fd;
    do {
        fd = open(path, flags, (mode_t)mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

// gen_own_file_try_open's work; the descriptor still non-blocking.
int open_own(const char *path, int32_t flags, int32_t mode, std::string *why)
{
    if (!path || !*path || (flags & O_ACCMODE) == O_RDONLY)
        return refuse(why, strerror(EINVAL), EINVAL);
    // Truncated only once it is known to be a regular file of its own.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open_retrying(path, open_flags, mode);
    if (fd < 0) {
        const int err = errno;
        return refuse(why, open_failure(path, err), err);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return refuse(why, strerror(err), err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(why, kind_refused(st.st_mode), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (st.st_nlink > 1) {
        close(fd);
        // Written in place, the file would change under its other names
        // too. Replaced, the name gets a file of its own and the others
        // keep their bytes; a failed write then loses only what this name
        // held, as it would for a file with one name.
        if (!truncate)
            return refuse(why, kOtherLinks, EMLINK);
        if (unlink(path) != 0) {
            const int err = errno;
            return refuse(why, kNoOwnFile + std::string(strerror(err)), err);
        }
        // The new file has the permission bits the old one had, as a
        // truncated file keeps them whatever the umask (not its set-id
        // bits, which a write would have cleared). Exclusive: whatever was
        // put there since is refused, not used.
        const mode_t bits = st.st_mode & 0777;
        fd = open_retrying(path, open_flags | O_CREAT | O_EXCL, (int32_t)bits);
        if (fd < 0) {
            const int err = errno;
            return refuse(why, kNoOwnFile + open_failure(path, err), err);
        }
        // Failing, it leaves the bits the umask allowed: narrower, no harm.
        (void)fchmod(fd, bits);
        return fd;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        return refuse(why, strerror(err), err);
    }
    return fd;
}

// The reason of a failed write: the kept one, else errno, else a generic
// one (a stream can be marked failed with errno since changed).
int reason(int earlier_error, int err)
{
    return earlier_error ? earlier_error : err ? err : EIO;
}

bool copy_into(int in, int out, int *err)
{
    char block[8192];
    for (;;) {
        ssize_t got = read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *err = errno;
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, block + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                *err = put < 0 ? errno : EIO;
                return false;
            }
            done += put;
        }
    }
}

} // namespace

int32_t gen_own_file_try_open(const char *path, int32_t flags, int32_t mode, std::string *why)
{
    const int fd = open_own(path, flags, mode, why);
    if (fd < 0)
        return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        return refuse(why, strerror(err), err);
    }
    return fd;
}

int32_t gen_own_file_open(const char *path, int32_t flags, int32_t mode, std::string *why)
{
    const int32_t fd = gen_own_file_try_open(path, flags, mode, why);
    if (fd < 0) {
        const int err = errno;
        gen_output_failed();
        errno = err;
    }
    return fd;
}

FILE *gen_own_file_fopen(const char *path, const char *mode, std::string *why)
{
    const int32_t flags = mode_flags(mode);
    if (flags < 0) {
        refuse(why, strerror(EINVAL), EINVAL);
        gen_output_failed();
        return nullptr;
    }
    const int32_t fd = gen_own_file_open(path, flags, 0666, why);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream) {
        const int err = errno;
        close(fd);
        refuse(why, strerror(err), err);
        gen_output_failed();
        errno = err;
    }
    return stream;
}

namespace {

// A move that failed: counted, *why and errno set.
bool move_failed(std::string *why, const std::string &text, int err)
{
    refuse(why, text, err);
    gen_output_failed();
    errno = err;
    return false;
}

// A new file of the program's own beside to (in its directory, under a
// hidden name made from to's), created exclusively: never through a link
// planted under the name. Its descriptor, or -1 with errno set; *made is
// its name.
int make_beside(const std::string &to, std::string *made)
{
    const size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : to.substr(0, slash + 1);
    // Short enough for any file system's names, whatever to's length.
    std::string name = dir + "." + to.substr(dir.size(), 200) + ".XXXXXX";
    const int fd = gen_mkstemp(&name[0]);
    if (fd < 0)
        return -1;
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    *made = name;
    return fd;
}

// Copies from into a new file beside to, which then replaces what stands
// at to, and removes from. A failed copy leaves what stood at to as it
// was (an earlier profile keeps its bytes) and nothing of the copy.
bool copy_move(const char *from, const char *to, std::string *why)
{
    const int in = open_retrying(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (in < 0) {
        const int err = errno;
        return move_failed(why, strerror(err), err);
    }
    struct stat st;
    const mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0666;
    std::string beside;
    const int out = make_beside(to, &beside);
    if (out < 0) {
        const int err = errno;
        close(in);
        return move_failed(why, strerror(err), err);
    }
    int err = 0;
    bool copied = copy_into(in, out, &err);
    close(in);
    // The bits a rename on one file system would have given: the source's.
    if (copied && fchmod(out, mode) != 0) {
        err = errno;
        copied = false;
    }
    // On disk before it takes the name: a crash after the rename must not
    // leave an empty file where the earlier one stood.
    if (copied && fsync(out) != 0 && errno != EINVAL) {
        err = errno;
        copied = false;
    }
    if (close(out) != 0 && copied) {
        err = errno;
        copied = false;
    }
    if (copied && rename(beside.c_str(), to) != 0) {
        err = errno;
        copied = false;
    }
    if (!copied) {
        unlink(beside.c_str());
        return move_failed(why, strerror(err), err);
    }
    unlink(from);
    return true;
}

} // namespace

bool gen_own_file_move(const char *from, const char *to, std::string *why)
{
    if (!from || !to || !*from || !*to)
        return move_failed(why, strerror(EINVAL), EINVAL);
    // Refused as the copy across file systems refuses it, so that the move
    // does the same on either. What is put there after this look is only
    // replaced: a rename never follows a link, opens a pipe or a device,
    // or writes into what it replaces.
    struct stat st;
    if (lstat(to, &st) == 0 && !S_ISREG(st.st_mode))
        return move_failed(why, kind_refused(st.st_mode),
                           S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
    // A second link of another file at to is replaced by the rename as by
    // the copy's open: the other names keep their bytes.
    if (rename(from, to) == 0)
        return true;
    if (errno == EXDEV)
        return copy_move(from, to, why);
    const int err = errno;
    return move_failed(why, strerror(err), err);
}

bool gen_output_close(FILE *stream, int earlier_error)
{
    if (!stream)
        return true;
    const bool written = std::ferror(stream) == 0 && earlier_error == 0;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    int err = flushed ? 0 : errno;
    const bool closed = std::fclose(stream) == 0;
    if (!closed && err == 0)
        err = errno;
    if (written && flushed && closed)
        return true;
    gen_output_failed();
    errno = reason(earlier_error, err);
    return false;
}

namespace {

// Closes *log, which is NULL after; a failure (earlier_error, a write of the
// close's) is counted once and told with the log's name and the reason.
bool close_log(FILE **log, const char *name, gen_output_log_failed_fn failed, int earlier_error)
{
    FILE *stream = *log;
    *log = nullptr;
    if (gen_output_close(stream, earlier_error))
        return true;
    const int err = errno;
    if (failed)
        failed(gen_excerpt(name).c_str(), strerror(err));
    return false;
}

} // namespace

bool gen_output_log_line(FILE **log, const char *name, gen_output_log_failed_fn failed)
{
    if (!log || !*log)
        return false;
    // A line that failed on its way into the buffer left errno as its
    // write did; the flush keeps it when it has nothing more to write.
    const int before = errno;
    const bool flushed = std::fflush(*log) == 0;
    const int err = flushed ? before : errno;
    if (flushed && std::ferror(*log) == 0)
        return true;
    close_log(log, name, failed, reason(0, err));
    return false;
}

bool gen_output_log_close(FILE **log, const char *name, gen_output_log_failed_fn failed)
{
    if (!log || !*log)
        return true;
    return close_log(log, name, failed, 0);
}

OwnOutputFile::OwnOutputFile(std::string path, const char *mode, const OwnOutputWords &words)
    : path_(std::move(path)), words_(words)
{
    std::string why;
    file_ = gen_own_file_fopen(path_.c_str(), mode, &why);
    opened_ = file_ != nullptr;
    if (!file_)
        tell(words_.open_level, words_.open_before, words_.open_after, why.c_str());
}

OwnOutputFile::~OwnOutputFile()
{
    close();
}

bool OwnOutputFile::write(const void *data, size_t size)
{
    if (!file_)
        return false;
    if (size == 0)
        return true;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) == size)
        return true;
    if (error_ == 0)
        error_ = errno ? errno : EIO;
    return false;
}

bool OwnOutputFile::close()
{
    if (!file_)
        return opened_ && error_ == 0;
    FILE *stream = file_;
    file_ = nullptr;
    if (gen_output_close(stream, error_))
        return true;
    error_ = errno;
    tell(words_.write_level, words_.write_before, words_.write_after, strerror(error_));
    return false;
}

void OwnOutputFile::tell(uint32_t level, const char *before, const char *after, const char *why) const
{
    const std::string shown = gen_excerpt(path_.c_str());
    const char *b = before ? before : "";
    const char *a = after ? after : "";
    if (level == GEN_MSG_FATAL)
        gen_fatal(1, "%s%s%s: %s", b, shown.c_str(), a, why);
    else
        gen_message(level, "%s%s%s: %s", b, shown.c_str(), a, why);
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

FILE *gen_named_log_fopen(const char *name, const char *mode, FILE *(*open)(const char *, const char *))
{
    const int fd = std::strcmp(name, "/dev/stdout") == 0   ? STDOUT_FILENO
                   : std::strcmp(name, "/dev/stderr") == 0 ? STDERR_FILENO
                                                           : -1;
    if (fd < 0)
        return open ? open(name, mode) : std::fopen(name, mode);
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return nullptr;
    // "w" whatever was asked: the copy shares its flags with the run's
    // own descriptor (and whoever opened it), which "a" would switch to
    // appending; nor does fdopen truncate.
    FILE *f = fdopen(copy, "w");
    if (!f) {
        const int why = errno;
        close(copy);
        errno = why;
    }
    return f;
}
