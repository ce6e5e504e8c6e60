/*
 * Makes and clears lock files, using the flock on each to tell a live holder from a leftover.
 * gen_lockfile repeats one round until it succeeds or gives up: remove_stale_lock clears a dead
 * file, plat_create_held_file makes a new one, and a refused round may sleep. Clearing a dead file
 * takes a second lock through gen_lockfile_wait, so the functions call each other. Held locks sit
 * in g_locks until gen_unlockfile or the exit handler takes them off. The list, the cached serial
 * and the tag buffer are plain globals, so threads must not call in at the same time.
 */
#include "base/genlock.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/zepho.h"
#include "platform/platfs.h"

namespace {

const char kCategory[] = "gen_lockfile";

struct LockNode {
    gen_lockhandle *lock;
    LockNode *next;
};

LockNode *g_locks = nullptr;
bool g_atexit_registered = false;
uint64_t g_machine_serial = 0;
char g_tag[32];

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    ZEPHO_LogVPrintf(kCategory, format, ap);
    va_end(ap);
}

uint64_t machine_serial()
{
    if (g_machine_serial != 0)
        return g_machine_serial;
    const char *sources[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    for (const char *source : sources) {
        FILE *f = fopen(source, "re");
        if (!f)
            continue;
        // The first 16 hex digits fill the 64-bit serial. A source that is missing or reads as 0
        // passes on to the next, and a final 0 is not cached but tried again at the next call.
        char text[17] = {0};
        size_t n = fread(text, 1, 16, f);
        fclose(f);
        text[n] = '\0';
        g_machine_serial = strtoull(text, nullptr, 16);
        if (g_machine_serial != 0)
            break;
    }
    return g_machine_serial;
}

bool read_u32(int fd, uint32_t *value)
{
    return read(fd, value, 4) == 4;
}

// Opens the lock file and takes its flock without waiting; -1 when it
// cannot be opened or its holder still holds it.
int open_unheld(const char *name)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // An flock belongs to the open file, not to the process, so a lock held by this same process
    // is refused here too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool unlink_ok(const char *name)
{
    return unlink(name) == 0 || errno == ENOENT;
}

// Removes a lock file that its holder left behind. False when one had to go
// and could not.
bool remove_stale_lock(const char *name, int32_t stale_age, const char *tag,
                       gen_lockhandle **lock_lock)
{
    int fd = open_unheld(name);
    // Missing or held, there is nothing to clear; the access test in gen_lockfile then decides
    // between creating and waiting.
    if (fd < 0)
        return true;
    bool ok = true;
    uint32_t pid = 0, length = 0;
    bool have_pid = read_u32(fd, &pid);
    // The bound keeps a damaged length from asking for a huge block, and the extra byte ends the
    // text even if the stored tag has no NUL.
    if (have_pid && read_u32(fd, &length) && length != 0 && length < 4096) {
        char *owner = static_cast<char *>(gen_calloc_hook(length + 1, 1));
        bool have_tag = read(fd, owner, length) == static_cast<ssize_t>(length);
        // A process id means something only on the machine that wrote it, so the tag must match
        // before the id is looked up. Other files are left to the age rule.
        if (have_tag && gen_strequal(owner, tag) &&
            !gen_process_alive(static_cast<int32_t>(pid))) {
            std::string rlock = std::string(name) + "._rlock";
            // One attempt, and no breaking by age. If it is refused, ok stays true and only the
            // age rule below can still remove the file. A lock taken here goes back to
            // gen_lockfile, which releases it.
            if (gen_lockfile_wait(rlock.c_str(), lock_lock, 0, -1)) {
                // Read again under the lock's lock (this process's flock on
                // fd keeps any new holder out meanwhile).
                int again = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                uint32_t pid2 = 0, length2 = 0;
                if (again >= 0 && read_u32(again, &pid2) && pid2 == pid &&
                    read_u32(again, &length2) && length2 != 0) {
                    ok = unlink_ok(name);
                }
                if (again >= 0)
                    close(again);
            }
        }
        gen_free_hook(owner);
    }
    if (!ok || stale_age == -1) {
        close(fd);
        return ok;
    }
    struct stat st;
    // No links left means the name was removed above or by another process; unlinking by name now
    // could hit a new holder's file.
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
        close(fd);
        return true;
    }
    int64_t age = gen_time(nullptr) - static_cast<int64_t>(st.st_mtime);
    if (age > stale_age) {
        if (!have_pid)
            gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", name, stale_age);
        else
            gen_warning("Breaking lock from pid %d%s, on %s. It is %lld seconds old.\n",
                        static_cast<int32_t>(pid), "", name, static_cast<long long>(age));
        ok = unlink_ok(name);
    }
    close(fd);
    return ok;
}

void register_lock(gen_lockhandle *lock)
{
    auto *node = static_cast<LockNode *>(gen_calloc_hook(1, sizeof(LockNode)));
    node->lock = lock;
    node->next = g_locks;
    g_locks = node;
    if (!g_atexit_registered) {
        g_atexit_registered = true;
        atexit(gen_unlock_all_file_locks);
    }
}

void unregister_lock(gen_lockhandle *lock)
{
    // p points at the link to change, so the first node needs no special case. A lock that is not
    // on the list is ignored, which gen_unlock_all_file_locks relies on.
    for (LockNode **p = &g_locks; *p; p = &(*p)->next) {
        if ((*p)->lock == lock) {
            LockNode *node = *p;
            *p = node->next;
            gen_free_hook(node);
            return;
        }
    }
}

}  // namespace

const char *gen_lockfile_owner_tag(void)
{
    // The result is a shared buffer rewritten by each call, so gen_lockfile copies it. The longest
    // tag, 4 + 16 characters and a NUL, fits the 32 bytes.
    snprintf(g_tag, sizeof g_tag, "Disk%" PRIx64, machine_serial());
    return g_tag;
}

char *gen_lockfile_name(const char *path)
{
    if (!path)
        return nullptr;
    std::string p = path;
    if (!p.empty() && (p.back() == '/' || p.back() == '\\' || p.back() == ':'))
        p.back() = '_';
    return gen_replace_suffix(p.c_str(), "lock");
}

int32_t gen_lockfile(const char *path, gen_lockhandle **lock, int32_t timeout,
                     int32_t stale_age, uint8_t *hard_failure)
{
    if (lock)
        *lock = nullptr;
    if (hard_failure)
        *hard_failure = 0;
    if (!path || !lock)
        return 0;
    std::string tag = gen_lockfile_owner_tag();
    char *name = gen_lockfile_name(path);
    log_line("%s", path);
    int64_t start = timeout > 0 ? gen_time(nullptr) : 0;
    int fd = -1;
    for (;;) {
        gen_lockhandle *lock_lock = nullptr;
        if (!remove_stale_lock(name, stale_age, tag.c_str(), &lock_lock)) {
            int error = errno;
            if (hard_failure)
                *hard_failure = 1;
            gen_warning("Unable to remove stale lock file: %s (errno=%d)", name, error);
            log_line("remove_stale_lock failed (errno=%d)", error);
            if (lock_lock)
                gen_unlockfile(lock_lock);
            gen_free_hook(name);
            return 0;
        }
        if (access(name, F_OK) != 0) {
            // The owner record: process id, the tag's length and the tag.
            // Others test the file's flock to tell a live holder from a file
            // left behind, so the file only ever appears held and complete.
            const uint32_t pid = static_cast<uint32_t>(gen_getpid());
            // Counts the NUL: a tag of 6 characters gives length 7 and a record of 15 bytes.
            const uint32_t length = static_cast<uint32_t>(tag.size() + 1);
            std::string record(8 + length, '\0');
            memcpy(&record[0], &pid, 4);
            memcpy(&record[4], &length, 4);
            memcpy(&record[8], tag.c_str(), length);
            fd = plat_create_held_file(name, record.data(), record.size());
            // These errors are treated as lasting. Any other failure, such as another process
            // creating the file first, leads to the wait below.
            if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENOSPC)) {
                if (hard_failure)
                    *hard_failure = 1;
                log_line("CreateFile failed");
                if (lock_lock)
                    gen_unlockfile(lock_lock);
                gen_free_hook(name);
                return 0;
            }
        }
        // Released only after the attempt to create the new file, so that another process clearing
        // the same leftover cannot get in between the removal and the creation.
        if (lock_lock && !gen_unlockfile(lock_lock))
            gen_warning("gen_lockfile: Not able to remove lock's lock");
        if (fd >= 0)
            break;
        if (timeout != 0) {
            log_line("sleep");
            gen_msleep(100);
        }
        // Checked after the attempt, so a timeout of 0 still gets one round. With timeout 2 and
        // start 100 the loop ends once gen_time reads 102; a negative timeout never ends it.
        if (timeout == 0 || (timeout > 0 && gen_time(nullptr) - start >= timeout))
            break;
    }
    if (fd >= 0) {
        size_t n = strlen(name);
        auto *held = static_cast<gen_lockhandle *>(
            gen_calloc_hook(1, sizeof(gen_lockhandle) + n));
        held->handle = fd;
        memcpy(held->name, name, n + 1);
        *lock = held;
        register_lock(held);
    }
    gen_free_hook(name);
    log_line(fd >= 0 ? "locked" : "lock failed");
    return fd >= 0 ? 1 : 0;
}

int32_t gen_lockfile_wait(const char *path, gen_lockhandle **lock,
                          int32_t timeout, int32_t stale_age)
{
    uint8_t hard = 0;
    return gen_lockfile(path, lock, timeout, stale_age, &hard);
}

int32_t gen_unlockfile(gen_lockhandle *lock)
{
    if (!lock)
        return 0;
    int32_t ok = 0;
    if (lock->handle != -1) {
        // Removed while still held, so that nobody takes the file over
        // between the two steps.
        unlink(lock->name);
        ok = close(static_cast<int>(lock->handle)) == 0;
    }
    unregister_lock(lock);
    gen_free_hook(lock);
    log_line(ok ? "unlocked" : "failed to unlock");
    return ok;
}

void gen_unlock_all_file_locks(void)
{
    log_line("gen_unlock_all_file_locks: called");
    LockNode *node = g_locks;
    // The list is detached first, so unregister_lock finds nothing and cannot free the nodes that
    // this loop still walks and frees itself.
    g_locks = nullptr;
    while (node) {
        LockNode *next = node->next;
        gen_unlockfile(node->lock);
        gen_free_hook(node);
        node = next;
    }
    log_line("gen_unlock_all_file_locks: returning");
}
