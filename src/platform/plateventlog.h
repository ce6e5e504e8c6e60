// Host services of the event log and its crash dumps.
//
// The event log stamps records with a fast counter, keeps its thread buffers
// in ordinary or file-backed memory, and writes them out from a fatal-signal
// handler. Everything marked "signal-safe" below uses only calls that POSIX
// allows in a signal handler (no allocation, no stdio, no locks), so that the
// crash path can use it.
//
// Files and directories made here are private to the user: dump directories
// 0700, files 0600, and an entry that someone else could have planted (a
// link, or an entry owned by another user in a directory that others may
// write) is refused rather than followed.
#ifndef OSTRIX_PLATFORM_PLATEVENTLOG_H
#define OSTRIX_PLATFORM_PLATEVENTLOG_H

#include <cstddef>
#include <cstdint>

// The processor's time-stamp counter where the host has one, else a
// monotonic clock in nanoseconds. Signal-safe.
uint64_t plat_event_counter(void);

// Wall-clock time in nanoseconds since 1970-01-01 UTC. Signal-safe.
int64_t plat_precise_time_ns(void);

// The calling thread's id, as the host's process listings show it.
// Signal-safe.
uint32_t plat_thread_id(void);

// Makes path a usable private directory: created with mode 0700 when
// missing. An existing one is taken when it is a directory, except that in
// a directory other users may write, the entry (a directory or a link to
// one) must belong to this user or to the administrator. True when usable.
// Signal-safe.
bool plat_dump_dir_prepare(const char *path);

// Opens path for writing from its start, created 0600 when missing, cut to
// zero length. Refused (-1) when path is a link, not a regular file, or
// belongs to another user. The descriptor is not inherited. Signal-safe.
int plat_dump_file_open(const char *path);

// Writes all len bytes, resuming after interruptions. False on failure.
// Signal-safe.
bool plat_write_all(int fd, const void *data, size_t len);

// Closes fd (when not negative). Signal-safe.
void plat_close(int fd);

// File-backed memory for a thread buffer: creates path anew (0600, never
// through a link), sizes it to size bytes and maps all of it shared and
// read-write. The view, with the descriptor in *fd; null on failure, in
// which case nothing is left open and the file is removed.
void *plat_log_map_create(const char *path, uint64_t size, int *fd);
// Changes the file's size to size bytes; false (size unchanged) on failure.
bool plat_log_file_resize(int fd, uint64_t size);
// Maps size bytes of fd shared and read-write; null on failure.
void *plat_log_map(int fd, uint64_t size);
void plat_log_unmap(void *view, uint64_t size);
// Removes the file at path (a link is removed itself).
void plat_log_file_remove(const char *path);

// Installs handler for the fatal signals 4 (illegal instruction), 8
// (floating-point error) and 11 (segmentation fault). The handler runs on an
// alternate stack (so that a stack overflow can still be reported) and only
// once: the default action is back in place while it runs.
void plat_install_fatal_signal_handler(void (*handler)(int));

// Ends the process at once with code, running no at-exit handler.
// Signal-safe.
[[noreturn]] void plat_exit_now(int code);

// Runs handler at exit of the process (last registered, first run); 0 or
// -1.
int plat_at_exit(void (*handler)(void));

// Around every fork: prepare before it in the thread that forks, then parent
// in the parent and child in the child (in the thread that forked).
void plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

#endif  // OSTRIX_PLATFORM_PLATEVENTLOG_H
