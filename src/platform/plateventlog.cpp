/*
 * Turns POSIX calls into small helpers for clocks, dump files, file-backed memory and process
 * hooks. A dump passes from preparing its directory to opening the file, writing to the descriptor
 * and closing it. A log mapping is made by creating the file, sizing it and mapping it; the caller
 * then owns both view and descriptor, and unmapping, closing and removing are separate calls. The
 * only state kept here is the static signal stack.
 */
#include "platform/plateventlog.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Longest path the dump code handles; longer ones are refused.
constexpr size_t kPathMax = 4096;

// The stack the fatal-signal handler runs on. A static block, since a
// handler for a stack overflow cannot use the overflowing stack.
alignas(16) char alt_stack[65536];

// True when others than the owner could have put an entry into the
// directory that holds path.
bool parent_is_shared(const char *path)
{
    char parent[kPathMax];
    size_t len = strlen(path);
    // A path that cannot be examined counts as shared, the stricter answer, so the caller goes on
    // to check the owner.
    if (len == 0 || len >= sizeof parent)
        return true;
    memcpy(parent, path, len + 1);
    // Trailing slashes go first, so that "/tmp/d/" yields "/tmp" and not "/tmp/d"; a lone "/"
    // stays.
    while (len > 1 && parent[len - 1] == '/')
        parent[--len] = '\0';
    char *slash = strrchr(parent, '/');
    if (!slash) {
        parent[0] = '.';
        parent[1] = '\0';
    } else if (slash == parent) {
        // For "/d" the slash itself is the parent, so it must be kept.
        parent[1] = '\0';
    } else {
        *slash = '\0';
    }
    struct stat st;
    if (stat(parent, &st) != 0)
        return true;
    return (st.st_mode & S_IWOTH) != 0;
}

bool trusted_owner(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

// A descriptor of a file that this user owns and that is a plain file.
bool own_regular_file(int fd)
{
    struct stat st;
    // Asks the open descriptor, not the path, so the answer holds even if the name is changed
    // meanwhile.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

uint64_t plat_event_counter(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL +
           static_cast<uint64_t>(ts.tv_nsec);
#endif
}

int64_t plat_precise_time_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t plat_thread_id(void)
{
    return static_cast<uint32_t>(gettid());
}

bool plat_dump_dir_prepare(const char *path)
{
    if (!path || !*path || strlen(path) >= kPathMax)
        return false;
    // Creating first leaves no gap between a test for existence and the creation; only EEXIST
    // leads on to the checks below.
    if (mkdir(path, 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (parent_is_shared(path)) {
        struct stat entry;
        // lstat judges the entry itself, so a link is judged by the link's owner; the stat below
        // then follows it to the directory.
        if (lstat(path, &entry) != 0 || !trusted_owner(entry.st_uid))
            return false;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_dump_file_open(const char *path)
{
    if (!path)
        return -1;
    // Not cut at open: the file may turn out to be someone else's.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0600);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a reader; that fails here, as does
    // a link as last component.
    if (fd < 0)
        return -1;
    // The order matters: the owner is checked before the cut, so a refused file keeps its
    // contents.
    if (!own_regular_file(fd) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool plat_write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        // A write may take only part: 60 of 100 bytes taken leaves 40 for the next round.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void plat_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

void *plat_log_map_create(const char *path, uint64_t size, int *fd)
{
    if (fd)
        *fd = -1;
    if (!path || !fd || size == 0)
        return nullptr;
    int f = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (f < 0)
        return nullptr;
    if (!own_regular_file(f)) {
        // Not ours: neither used nor removed.
        close(f);
        return nullptr;
    }
    // A file of an earlier process with the same ids is started afresh.
    if (ftruncate(f, 0) != 0 || !plat_log_file_resize(f, size)) {
        close(f);
        unlink(path);
        return nullptr;
    }
    // Mapped only after the resize, because touching pages past the end of the file raises SIGBUS.
    void *view = plat_log_map(f, size);
    if (!view) {
        close(f);
        unlink(path);
        return nullptr;
    }
    *fd = f;
    return view;
}

bool plat_log_file_resize(int fd, uint64_t size)
{
    // Views already mapped keep their old length, so a caller that grows the file must map it
    // again.
    return fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void *plat_log_map(int fd, uint64_t size)
{
    if (fd < 0 || size == 0)
        return nullptr;
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    return view == MAP_FAILED ? nullptr : view;
}

void plat_log_unmap(void *view, uint64_t size)
{
    if (view)
        munmap(view, size);
}

void plat_log_file_remove(const char *path)
{
    if (path && *path)
        unlink(path);
}

void plat_install_fatal_signal_handler(void (*handler)(int))
{
    stack_t current;
    // sigaltstack concerns the calling thread alone; an alternate stack it already has is kept.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours;
        ours.ss_sp = alt_stack;
        ours.ss_size = sizeof alt_stack;
        ours.ss_flags = 0;
        sigaltstack(&ours, nullptr);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigaction(SIGILL, &action, nullptr);
    sigaction(SIGFPE, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);
}

void plat_exit_now(int code)
{
    _exit(code);
}

int plat_at_exit(void (*handler)(void))
{
    return atexit(handler) == 0 ? 0 : -1;
}

void plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    pthread_atfork(prepare, parent, child);
}
