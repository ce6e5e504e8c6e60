// POSIX side of the file layer: see platfs.h.
#include "platform/platfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Zero means not asked yet; the first call fills it.
uint64_t granularity = 0;

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

uint64_t plat_map_granularity(void)
{
    if (granularity == 0) {
        long page = sysconf(_SC_PAGESIZE);
        granularity = page > 0 ? (uint64_t)page : 4096;
    }
    return granularity;
}

// The steps depend on their order: the range is checked, the file is grown or refused, and only
// then is a view_size of 0 worked out from the new length. A writable 4096-byte file with
// view_offset 4096, view_size 0 and end 10000 grows to 10000 and gives a view of 5904 bytes.
void *plat_map_view(int fd, uint64_t view_offset, uint64_t view_size,
                    uint64_t end, bool read_only, bool copy_on_write,
                    uint64_t *mapped_size)
{
    if (mapped_size)
        *mapped_size = 0;
    if (fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    // off_t is signed, so larger values would turn negative. The size is compared with what
    // remains after the offset, since adding the two could wrap.
    if (view_offset > (uint64_t)INT64_MAX || end > (uint64_t)INT64_MAX ||
        view_size > (uint64_t)INT64_MAX - view_offset) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    uint64_t file_size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    if (file_size < end) {
        // A page of a mapping that lies wholly past the end of its file
        // faults on access; grow the file when writing is allowed, refuse
        // otherwise.
        if (read_only) {
            errno = EINVAL;
            return nullptr;
        }
        if (ftruncate(fd, (off_t)end) != 0)
            return nullptr;
        file_size = end;
    }
    if (view_size == 0) {
        // Nothing lies after the offset, and mmap refuses a length of zero.
        if (file_size <= view_offset) {
            errno = EINVAL;
            return nullptr;
        }
        view_size = file_size - view_offset;
    }
    if (view_size > (uint64_t)SIZE_MAX) {
        errno = EINVAL;
        return nullptr;
    }
    int prot = PROT_READ;
    int flags = MAP_SHARED;
    // This is tested before read_only, so a copy-on-write view is writable even when both are set.
    // A private mapping needs only read access to the descriptor.
    if (copy_on_write) {
        prot |= PROT_WRITE;
        flags = MAP_PRIVATE;
    } else if (!read_only) {
        prot |= PROT_WRITE;
    }
    void *base = mmap(nullptr, (size_t)view_size, prot, flags, fd,
                      (off_t)view_offset);
    if (base == MAP_FAILED)
        return nullptr;
    // This is the size to pass to plat_unmap_view later, which matters when the caller asked for
    // 0.
    if (mapped_size)
        *mapped_size = view_size;
    return base;
}

int plat_unmap_view(void *base, uint64_t size)
{
    if (!base || size == 0) {
        errno = EINVAL;
        return -1;
    }
    return munmap(base, (size_t)size) == 0 ? 0 : -1;
}

int plat_set_fd_inherit(int fd, bool inherit)
{
    // The present flags are read first so that only FD_CLOEXEC changes.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    flags = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
    return fcntl(fd, F_SETFD, flags) == 0 ? 0 : -1;
}

// The path is made absolute, split into components, folded and joined again. From "/home/u", the
// path "../x//y/" becomes "/home/x/y/".
uint32_t plat_full_path_name(const char *path, char *buffer, uint32_t size)
{
    if (!path || !*path) {
        errno = ENOENT;
        return 0;
    }
    std::string whole;
    if (!is_sep(path[0])) {
        std::vector<char> cwd(PATH_MAX + 1);
        if (!getcwd(cwd.data(), cwd.size()))
            return 0;
        whole = cwd.data();
        whole += '/';
    }
    whole += path;

    // Fold the components lexically, as the host's full-path service of the
    // original platform did: links are not followed.
    std::vector<std::string> parts;
    std::string part;
    // Noted before the split, which loses the separators. Only a real separator at the end counts:
    // "/a/." gives "/a".
    bool trailing = is_sep(whole.back());
    // Runs one step past the last character so that the final component is completed by the same
    // branch; the size test comes first and keeps whole[i] in range.
    for (size_t i = 0; i <= whole.size(); i++) {
        if (i == whole.size() || is_sep(whole[i])) {
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += whole[i];
        }
    }
    std::string out = "/";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            out += '/';
        out += parts[i];
    }
    // The root already ends in its slash, so a second one is not added.
    if (trailing && !parts.empty())
        out += '/';

    // "/a/b" needs 5 characters: size 5 returns 4, while size 4 returns 5 and leaves buffer
    // untouched. A result not below size therefore means nothing was written.
    if (out.size() + 1 > size)
        return (uint32_t)(out.size() + 1);
    memcpy(buffer, out.c_str(), out.size() + 1);
    return (uint32_t)out.size();
}

int plat_list_dir(const char *path,
                  void (*fn)(void *ctx, const char *name, bool is_dir),
                  void *ctx)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    int dfd = dirfd(dir);
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        bool is_dir;
        if (entry->d_type == DT_DIR) {
            is_dir = true;
        } else if (entry->d_type == DT_REG) {
            is_dir = false;
        } else {
            // Reached for links and for file systems that report no type. fstatat follows links
            // here, and a dangling link counts as no directory.
            struct stat st;
            is_dir = fstatat(dfd, entry->d_name, &st, 0) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        // The name lives in the directory stream's storage, so fn must copy it to keep it beyond
        // the call.
        fn(ctx, entry->d_name, is_dir);
        errno = 0;
    }
    // Saved because closedir may change errno; closedir also closes dfd.
    int failure = errno;
    closedir(dir);
    if (failure) {
        errno = failure;
        return -1;
    }
    return 0;
}

int plat_is_link(const char *path)
{
    struct stat st;
    if (!path || !*path || lstat(path, &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

int plat_read_link(const char *path, char *buffer, size_t size)
{
    if (!path || !buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // readlink adds no NUL, hence the byte held back. A longer target is cut silently, so a result
    // of size - 1 may mean a cut one.
    ssize_t n = readlink(path, buffer, size - 1);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    return (int)n;
}

uint64_t plat_stream_bytes_after(FILE *f, uint64_t pos)
{
    // Held at zero because the unsigned difference would wrap when pos lies past the end.
    auto left = [pos](uint64_t size) { return pos >= size ? 0 : size - pos; };
    const int fd = fileno(f);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return left(static_cast<uint64_t>(st.st_size));
    const off_t here = ftello(f);
    if (here >= 0 && fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        // The stream's position is put back, so the caller's next read is not disturbed.
        fseeko(f, here, SEEK_SET);
        if (end >= 0)
            return left(static_cast<uint64_t>(end));
    }
    clearerr(f);
    // Two separate amounts are added: bytes the stream has already fetched and bytes still in the
    // host. With 10 and 30 the answer is 40.
    uint64_t ready = 0;
#ifdef __GLIBC__
    if (f->_IO_read_ptr && f->_IO_read_end > f->_IO_read_ptr)
        ready = static_cast<uint64_t>(f->_IO_read_end - f->_IO_read_ptr);
#endif
    int waiting = 0;
    if (fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
        ready += static_cast<uint64_t>(waiting);
    return ready;
}

namespace {

// Takes the flock of a new file and writes its contents; false on a short
// write (a full disk), with errno set.
bool HoldAndFill(int fd, const void *record, size_t size)
{
    // The lock comes before the first byte, so a file with contents is already held. An
    // interrupted wait is resumed.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    const char *p = static_cast<const char *>(record);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string DirectoryOf(const std::string &name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Errors of link() that say the file system cannot link at all.
bool NoLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK || error == EXDEV;
}

// The error is passed in by value and set after close, which could otherwise overwrite it.
int Fail(int fd, int error)
{
    if (fd >= 0)
        close(fd);
    errno = error;
    return -1;
}

}  // namespace

// Tries three ways in turn: an unnamed file that is linked in, a named scratch file that is linked
// in, and last the name itself. Errors that another way could not cure end the attempt at once.
int plat_create_held_file(const char *name, const void *record, size_t size)
{
    if (!name || !*name)
        return Fail(-1, ENOENT);
    const std::string path = name;
    const std::string dir = DirectoryOf(path);
    // An unnamed file in the directory, given its name once it is complete.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (!HoldAndFill(fd, record, size))
            return Fail(fd, errno);
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // Following the /proc link reaches the unnamed file. linkat does not replace an existing
        // name, so of several creators only one succeeds.
        if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int error = errno;
        close(fd);
        if (error == EEXIST || error == ENOSPC || error == EACCES || error == EROFS)
            return Fail(-1, error);
        // No /proc, or a file system that does not link such files: below.
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENOSPC ||
               errno == EROFS) {
        // These concern the directory itself. Other errors, such as a file system without
        // O_TMPFILE, lead to the scratch file.
        return Fail(-1, errno);
    }
    // A named scratch file beside it, linked to the name when complete.
    static unsigned serial = 0;
    // Process id and serial keep scratch names apart between processes and between calls, as in
    // "lock.new812_1".
    const std::string scratch =
        path + ".new" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // EEXIST is reserved for name itself, so a scratch name already taken is reported as EAGAIN.
    if (fd < 0)
        return Fail(-1, errno == EEXIST ? EAGAIN : errno);
    if (!HoldAndFill(fd, record, size)) {
        const int error = errno;
        unlink(scratch.c_str());
        return Fail(fd, error);
    }
    // link fails when name exists, where rename would replace it.
    const int linked = link(scratch.c_str(), name);
    const int error = errno;
    // The scratch name goes whether or not the link was made. The descriptor still refers to the
    // same file, so the lock stays held under the new name.
    unlink(scratch.c_str());
    if (linked == 0)
        return fd;
    if (error == EEXIST || error == ENOSPC || error == EACCES || error == EROFS)
        return Fail(fd, error);
    if (!NoLinks(error))
        return Fail(fd, EAGAIN);  // the scratch file went (a cleaner took it)
    close(fd);
    // A file system without links: the name is made first and filled after,
    // the best it offers.
    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (!HoldAndFill(fd, record, size)) {
        const int error = errno;
        unlink(name);
        return Fail(fd, error);
    }
    return fd;
}
