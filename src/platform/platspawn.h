// Starting child processes, pipes and waits on children.
//
// A child is named by its process id. Waits and termination touch only a
// child of this process that has not yet been reaped, so a process id that
// the system has handed to someone else is never waited for or killed.
// Exit codes are the child's exit status, or 128 plus the signal number
// for a child ended by a signal.
#ifndef OSTRIX_PLATFORM_PLATSPAWN_H
#define OSTRIX_PLATFORM_PLATSPAWN_H

#include <cstdint>

// Starts path (looked up along PATH when it holds no '/') with the
// NULL-terminated argv and environment (NULL: this process's), in dir (NULL:
// the current directory). With use_std the three descriptors become the
// child's standard input, output and error, -1 giving /dev/null; without
// it the child inherits this process's. The pid, or -1 with errno set.
int32_t plat_spawn(const char *path, char *const *argv, char *const *envp,
                   const char *dir, bool use_std, int32_t in, int32_t out,
                   int32_t err);
// A pipe whose two ends are closed on exec: fds[0] reads, fds[1] writes.
// 0, or -1 with both set to -1.
int32_t plat_pipe(int32_t fds[2]);
// A descriptor that becomes readable when the child ends; -1 when the host
// has none.
int32_t plat_pidfd_open(int32_t pid);
// Reaps the child when it has ended: 1 (its exit code in *code), 0 while it
// runs, -1 when pid is not an unreaped child of this process.
int32_t plat_reap(int32_t pid, int32_t *code);
// Waits up to timeout_ms (negative: no limit) for one of the children (all
// of them with all) to end, and reaps it. 1 with *which the index of the
// child reaped and *code its exit code; 0 on time-out; -1 when an entry is
// not an unreaped child of this process. With all, the children already
// reaped by an earlier call of the same wait stay reaped.
int32_t plat_wait_children(const int32_t *pids, int32_t count, bool all,
                           int32_t timeout_ms, int32_t *which, int32_t *code);
// True while pid is a child of this process that has not been reaped.
bool plat_is_child(int32_t pid);
// Kills the child (SIGKILL) when it is an unreaped child of this process.
bool plat_kill_child(int32_t pid);
// Writes without raising SIGPIPE: the count written, or -1 with errno
// (EPIPE when the reader is gone).
int64_t plat_write_nosignal(int32_t fd, const void *bytes, uint64_t n);
// Limits the processor time of this process to seconds (the process gets
// SIGXCPU when it is spent). 0, or the errno of the refusal.
int32_t plat_set_cpu_limit(uint32_t seconds);

#endif  // OSTRIX_PLATFORM_PLATSPAWN_H
