/*
 * Asks the host about processes, processors, memory and disk space, and sets priority and file
 * sizes; plat_process_alive combines kill with the state in /proc, and plat_truncate opens the
 * file and leaves the resizing to plat_ftruncate.
 */
#include "platform/platproc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

int32_t plat_getpid()
{
    return static_cast<int32_t>(getpid());
}

bool plat_process_alive(int32_t pid)
{
    // 0 and negative numbers name process groups to kill(); never a process.
    if (pid <= 0)
        return false;
    // Signal 0 only tests for existence; EPERM means that the process exists but may not be
    // signalled by this one.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // An ended child that nobody has waited for still answers kill().
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return true;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The state letter follows the parenthesised command name, which may
    // itself hold parentheses.
    const char *close = strrchr(buf, ')');
    // In "12 (a) b) S 1" the last parenthesis is the one before the state, so close[2] is 'S'.
    // Text of another shape leaves kill's answer standing.
    if (close == nullptr || close[1] != ' ')
        return true;
    return close[2] != 'Z' && close[2] != 'X';
}

bool plat_set_idle_priority(bool idle)
{
    return setpriority(PRIO_PROCESS, 0, idle ? 19 : 0) == 0;
}

int64_t plat_processor_count()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

uint64_t plat_total_physical_memory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell, which the casts below would turn into a huge size.
    if (pages <= 0 || size <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint64_t plat_disk_free_bytes(const char *path)
{
    struct statvfs st;
    if (path == nullptr || statvfs(path, &st) != 0)
        return 0;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

int32_t plat_truncate(const char *path, int64_t size)
{
    if (path == nullptr || size < 0)
        return -1;
    int fd;
    do {
        fd = open(path, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    int32_t r = plat_ftruncate(fd, size);
    close(fd);
    return r;
}

int32_t plat_ftruncate(int32_t fd, int64_t size)
{
    if (size < 0)
        return -1;
    int r;
    do {
        r = ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}
