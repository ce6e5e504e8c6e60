// Lock files: advisory locks between processes, each a file beside the
// guarded path.
//
// The lock file of "D/zone.cfg" is "D/zone.lock" (a trailing '/', '\\' or
// ':' of the guarded path becomes '_': "D/x/" is guarded by "D/x_.lock").
// It is created exclusively and holds, in the machine's byte order, the
// owner's process id (u32), the length of the owner's machine tag with its
// NUL (u32) and the tag, "Disk<hex>" from the machine's identity. The holder
// keeps an flock on it for the lock's life and removes it on unlock; a lock
// whose flock is held is never removed or broken. Where the flock can be
// taken the holder is gone without removing its file: a file of a dead
// process of this machine is removed at once, and any other one once it is
// older than the caller's stale age. Every lock still held is released at
// exit. Events are logged under "gen_lockfile".
#ifndef OSTRIX_BASE_GENLOCK_H
#define OSTRIX_BASE_GENLOCK_H

#include <cstdint>

// A held lock: the open lock file and its name.
struct gen_lockhandle {
    int64_t handle;  // descriptor, -1 for none
    char name[1];    // NUL-terminated, allocated to length
};

// The lock file's name for path (a new text).
char *gen_lockfile_name(const char *path);
// The machine tag ("Disk<hex>").
const char *gen_lockfile_owner_tag(void);

// timeout in seconds: -1 waits for ever, 0 makes one attempt, n > 0 tries
// for about n seconds, every 100 ms. stale_age in seconds, -1: never break
// a lock for its age. 1 with *lock filled when the lock is held, else 0
// with *lock NULL; *hard_failure (may be NULL) is set when waiting could not
// help (the directory is missing, the disk full, or a stale lock file
// resisted removal).
int32_t gen_lockfile(const char *path, gen_lockhandle **lock, int32_t timeout,
                     int32_t stale_age, uint8_t *hard_failure);
int32_t gen_lockfile_wait(const char *path, gen_lockhandle **lock,
                          int32_t timeout, int32_t stale_age);
// Removes the lock file and closes it: 1, or 0 for NULL, a handle of -1 or
// a failed close. The record is freed in every non-NULL case.
int32_t gen_unlockfile(gen_lockhandle *lock);
// Releases every lock still held; registered to run at exit.
void gen_unlock_all_file_locks(void);

#endif  // OSTRIX_BASE_GENLOCK_H
