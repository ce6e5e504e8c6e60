// Host file operations (see host_fileio.h).
#include "sim/host_fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genoutfile.h"
#include "base/gendir.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/gensys.h"
#include "base/genviewpath.h"

int32_t HostOpen(const char *name, int32_t flags)
{
    return gen_open(name, flags, 0);
}

int32_t HostCreat(const char *name, int32_t mode, std::string *why)
{
    const int32_t flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string reason;
    int32_t fd = name ? gen_own_file_try_open(name, flags, mode, &reason) : -1;
    if (fd < 0 && name && errno == ENOENT) {
        // The profile goes into the program's run directory, which may not
        // exist yet, several levels deep: make what is missing and try once
        // more.
        char *dir = gen_dirname(name);
        if (dir && *dir) {
            // Why the directory could not be made, not the first try's
            // ENOENT.
            if (HostMakeDirectory(dir, &reason) == 0)
                fd = gen_own_file_try_open(name, flags, mode, &reason);
        }
        const int err = errno;
        gen_free_hook(dir);
        errno = err;
    }
    if (fd < 0 && why)
        *why = reason.empty() ? std::strerror(EINVAL) : reason;
    return fd;
}

int32_t HostMakeDirectory(const char *dir, std::string *why)
{
    if (!dir || !*dir) {
        errno = EINVAL;
    } else {
        const int32_t made = gen_mkdir_p(dir, 0777);
        if (made == 0)
            return 0;
        // A file in its place is what an open below it meets.
        if (made == 1)
            errno = ENOTDIR;
    }
    if (why)
        *why = std::strerror(errno);
    return -1;
}

int32_t HostRead(int32_t fd, void *buffer, uint32_t count)
{
    return static_cast<int32_t>(::read(fd, buffer, count));
}

int32_t HostWrite(int32_t fd, const void *buffer, uint32_t count)
{
    return static_cast<int32_t>(::write(fd, buffer, count));
}

int32_t HostClose(int32_t fd)
{
    return ::close(fd);
}

int32_t HostLseek(int32_t fd, int32_t offset, int32_t whence)
{
    const off_t at = ::lseek(fd, offset, whence);
    // A position beyond what the result can carry is a failure, not a
    // wrapped number.
    if (at < 0 || at > 0x7fffffff)
        return -1;
    return static_cast<int32_t>(at);
}

uint32_t HostModTime(const char *name)
{
    gen_statbuf st{};
    if (name && gen_vp_stat(name, &st) == 0)
        return static_cast<uint32_t>(st.mtime);
    return static_cast<uint32_t>(gen_time_hook(nullptr));
}

char *HostGetCwd(char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return nullptr;
    buffer[0] = '\0';
    if (!::getcwd(buffer, static_cast<size_t>(size))) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

int32_t HostGetHostName(char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return -1;
    buffer[0] = '\0';
    if (::gethostname(buffer, static_cast<size_t>(size)) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[size - 1] = '\0';
    return 0;
}

void HostExit(int32_t status, int32_t, int32_t, int32_t)
{
    std::exit(status);
}

void *HostCalloc(uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
