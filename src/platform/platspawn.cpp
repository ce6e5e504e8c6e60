/*
 * Starts children with posix_spawnp, reaps them by process id, and adds a write that keeps SIGPIPE
 * away and a processor time limit. No table of children is kept: the kernel's own record of
 * unreaped children is asked each time, so a pid is valid here until it is reaped. The wait checks
 * every pid first, then alternates between reaping what has ended and sleeping in poll on pidfds,
 * which merely wake it; the exit codes come from waitpid.
 */
#include "platform/platspawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// A child killed by SIGKILL (signal 9) gives 128 + 9 = 137. The -1 is for a status that is neither
// an exit nor a signal.
int32_t exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The monotonic clock keeps a deadline right when the wall clock is set during a wait.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int32_t plat_spawn(const char *path, char *const *argv, char *const *envp,
                   const char *dir, bool use_std, int32_t in, int32_t out,
                   int32_t err)
{
    if (!path || !*path || !argv) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    // The posix_spawn family returns its error number instead of setting errno, so rc carries the
    // first failure past the later steps and reaches errno after the cleanup.
    int rc = 0;
    if (use_std) {
        const int32_t fds[3] = {in, out, err};
        for (int i = 0; i < 3 && rc == 0; ++i) {
            if (fds[i] >= 0)
                rc = posix_spawn_file_actions_adddup2(&actions, fds[i], i);
            else
                rc = posix_spawn_file_actions_addopen(&actions, i, "/dev/null",
                                                      i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // The directory change happens in the child before the program is looked up, so a relative
    // path holding a '/' is resolved against dir.
    if (rc == 0 && dir)
        rc = posix_spawn_file_actions_addchdir_np(&actions, dir);
    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawnp(&pid, path, &actions, nullptr, argv, envp ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return static_cast<int32_t>(pid);
}

int32_t plat_pipe(int32_t fds[2])
{
    int p[2];
    // Setting close-on-exec as the pipe is made leaves no gap in which another thread's spawn
    // could inherit an end; a stray write end would keep the reader from seeing end of file.
    if (pipe2(p, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        return -1;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return 0;
}

int32_t plat_pidfd_open(int32_t pid)
{
#ifdef SYS_pidfd_open
    if (pid > 0)
        return static_cast<int32_t>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#endif
    (void)pid;
    return -1;
}

int32_t plat_reap(int32_t pid, int32_t *code)
{
    // waitpid takes 0 and negative numbers as process groups or any child, so they are refused.
    if (pid <= 0)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    if (code)
        *code = exit_code_of(status);
    return 1;
}

// With WNOHANG, waitid succeeds both for a running child and for an ended one not yet reaped, and
// fails for any other pid.
bool plat_is_child(int32_t pid)
{
    if (pid <= 0)
        return false;
    siginfo_t info;
    info.si_pid = 0;
    // WNOWAIT leaves an ended child to be reaped by its real waiter.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool plat_kill_child(int32_t pid)
{
    return plat_is_child(pid) && kill(pid, SIGKILL) == 0;
}

int32_t plat_wait_children(const int32_t *pids, int32_t count, bool all,
                           int32_t timeout_ms, int32_t *which, int32_t *code)
{
    if (!pids || count <= 0)
        return -1;
    // All entries are checked before the first reap, so a bad one fails the call without costing
    // another child its exit code.
    for (int32_t i = 0; i < count; ++i)
        if (!plat_is_child(pids[i]))
            return -1;
    int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    std::vector<int> fds(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        fds[i] = plat_pidfd_open(pids[i]);
    std::vector<uint8_t> done(static_cast<size_t>(count), 0);
    int32_t result = 0;
    for (;;) {
        int32_t left = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (done[i])
                continue;
            int32_t c = -1;
            int32_t r = plat_reap(pids[i], &c);
            if (r < 0) {
                result = -1;
                break;
            }
            if (r == 1) {
                done[i] = 1;
                // With all, each reap overwrites these, so they end up describing the last child
                // reaped.
                if (which)
                    *which = i;
                if (code)
                    *code = c;
                if (!all) {
                    result = 1;
                    break;
                }
            } else {
                ++left;
            }
        }
        if (result != 0)
            break;
        if (all && left == 0) {
            result = 1;
            break;
        }
        // The check comes after a full reaping pass, so a timeout of 0 still collects a child that
        // has already ended.
        int64_t remaining = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && remaining <= 0)
            break;
        // Rebuilt each round without the reaped children: their pidfds stay readable and would
        // make poll return at once.
        std::vector<struct pollfd> polls;
        bool every_fd = true;
        for (int32_t i = 0; i < count; ++i) {
            if (done[i])
                continue;
            if (fds[i] < 0)
                every_fd = false;
            else
                polls.push_back({fds[i], POLLIN, 0});
        }
        // Without a descriptor for every child, look again in short slices.
        int slice = remaining < 0 ? -1 : static_cast<int>(remaining > 1000000 ? 1000000 : remaining);
        if (!every_fd && (slice < 0 || slice > 10))
            slice = 10;
        int r = poll(polls.data(), polls.size(), slice);
        if (r < 0 && errno != EINTR) {
            result = -1;
            break;
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    return result;
}

int64_t plat_write_nosignal(int32_t fd, const void *bytes, uint64_t n)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Pending SIGPIPEs do not queue, so one that was waiting before the write has to be left for
    // its own receiver.
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t r;
    do {
        r = write(fd, bytes, n);
    } while (r < 0 && errno == EINTR);
    int saved = errno;
    if (r < 0 && saved == EPIPE && !was_pending) {
        // Take back the SIGPIPE this write raised before unblocking.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return r;
}

int32_t plat_set_cpu_limit(uint32_t seconds)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_CPU, &lim) != 0)
        return errno;
    // The soft limit alone changes; a value above the hard limit is refused with EINVAL.
    lim.rlim_cur = seconds;
    return setrlimit(RLIMIT_CPU, &lim) == 0 ? 0 : errno;
}
