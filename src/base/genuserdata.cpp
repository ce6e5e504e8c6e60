#include "base/genuserdata.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genhost.h"
#include "base/genlock.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gentemp.h"

namespace {

const int32_t kStaleAge = 100;
const char kDataPrefix[] = "DATA_PID_";
const char kAlternatePrefix[] = "ALTERNATE_PID_";

std::string g_user_dir;
std::string g_session_dir;
bool g_dirs_known = false;
int32_t g_scratch_counter = 0;

void find_dirs()
{
    if (g_dirs_known)
        return;
    g_dirs_known = true;
    const char *tmp = gen_tmpdir_hook(nullptr);
    if (!tmp || !*tmp)
        return;
    char *user = gen_getusername();
    const char *host = gen_gethostname();
    std::string who = user ? user : "";
    gen_free_hook(user);
    std::string base = tmp;
    if (base.back() != '/')
        base += '/';
    g_user_dir = base + "QVXSD_" + who + "/";
    g_session_dir = base + "QVXSessionData_" + (host ? host : "") + "_" + who + "/";
}

std::string without_slash(const char *dir)
{
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

// A directory of this user that is not a link.
bool is_own_dir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Makes the shared directory, private to the user; one that exists must be
// the user's own real directory.
bool ensure_private_dir(const char *dir)
{
    std::string d = without_slash(dir);
    if (mkdir(d.c_str(), 0700) == 0)
        return true;
    return errno == EEXIST && is_own_dir(d);
}

int32_t current_pid()
{
    return gen_getpid();
}

bool lock_dir(const char *dir, gen_lockhandle **lock, int32_t timeout)
{
    return gen_lockfile_wait(dir, lock, timeout, kStaleAge) == 1;
}

// The lock of a shared data directory. It lies inside the directory, which
// is the user's own and private: beside it, in the shared temporary
// directory, any other user could create or hold it and keep this user's
// programs waiting.
const char kDirLockGuard[] = "directory";  // the lock file is "directory.lock"
const int32_t kDirLockWait = 30;

// With make, the directory is made (private) when missing; false when it
// is missing, not the user's own, or the lock was not had within the wait.
bool lock_data_dir(const char *dir, gen_lockhandle **lock, bool make)
{
    const std::string guard = without_slash(dir) + "/" + kDirLockGuard;
    // A cleaner may remove the empty directory between its making and the
    // locking; then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (make ? !ensure_private_dir(dir) : !is_own_dir(without_slash(dir)))
            return false;
        uint8_t hard = 0;
        if (gen_lockfile(guard.c_str(), lock, kDirLockWait, kStaleAge, &hard) == 1)
            return true;
        if (!hard || !make)
            return false;
    }
    return false;
}

bool is_dir_lock(const char *base)
{
    return strcmp(base, (std::string(kDirLockGuard) + ".lock").c_str()) == 0;
}

// Unlocks, then removes the directory if nothing else is in it: one that
// another process has locked or filled meanwhile stays. False when the
// removal failed for another reason.
bool unlock_and_remove_if_empty(const char *dir, gen_lockhandle *lock)
{
    gen_unlockfile(lock);
    return rmdir(without_slash(dir).c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST ||
           errno == ENOENT;
}

// The process id of an entry name: "PID_" skipped, the digits up to '_'.
int32_t entry_pid(const char *name)
{
    if (strncmp(name, "PID_", 4) == 0)
        name += 4;
    return static_cast<int32_t>(strtol(name, nullptr, 10));
}

bool other_live_process(int32_t pid)
{
    return pid != current_pid() && gen_process_alive(pid);
}

std::string data_file_name(const char *dir, int32_t pid, const char *name)
{
    return std::string(dir) + kDataPrefix + std::to_string(pid) + "_" + (name ? name : "") + "_";
}

FILE *open_data_file(const std::string &path, bool append)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, append ? "ab" : "wb");
    if (!f)
        close(fd);
    return f;
}

void free_records(void **records, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        gen_free_hook(records[i]);
    gen_free_hook(records);
}

// Whether a scratch directory is kept by an alternate owner that lives.
bool kept_by_alternate(const char *dir)
{
    char **entries = nullptr;
    int32_t n = gen_dir_list(dir, &entries);
    bool keep = false;
    for (int32_t i = 0; i < n; ++i) {
        const char *base = gen_basename(entries[i]);
        if (strncmp(base, kAlternatePrefix, strlen(kAlternatePrefix)) == 0 &&
            other_live_process(entry_pid(base + strlen(kAlternatePrefix))))
            keep = true;
        gen_free_hook(entries[i]);
    }
    gen_free_hook(entries);
    return keep;
}

// Visits the data files of gone processes (and of this one) for name.
template <typename Fn>
void for_data_files(const char *dir, const char *name, Fn fn)
{
    char **entries = nullptr;
    int32_t n = gen_dir_list(dir, &entries);
    size_t prefix = strlen(kDataPrefix);
    for (int32_t i = 0; i < n; ++i) {
        const char *base = gen_basename(entries[i]);
        if (strncmp(base, kDataPrefix, prefix) == 0) {
            const char *pid_text = base + prefix;
            const char *sep = strchr(pid_text, '_');
            bool take = true;
            if (sep && sep != pid_text) {
                std::string second(sep + 1);
                if (!second.empty() && second.back() == '_')
                    second.pop_back();
                take = !other_live_process(entry_pid(pid_text)) &&
                       gen_strequal(second.c_str(), name ? name : "");
            }
            if (take)
                fn(entries[i]);
        }
        gen_free_hook(entries[i]);
    }
    gen_free_hook(entries);
}

bool usable_shared_dir(const char *dir)
{
    return dir && *dir && strcmp(dir, "/") != 0 && gen_isdir(dir) == 1 &&
           is_own_dir(without_slash(dir));
}

}  // namespace

const char *gen_user_data_prefix(void)
{
    return "QVXSD_";
}

const char *gen_user_data_dir(void)
{
    find_dirs();
    return g_user_dir.empty() ? nullptr : g_user_dir.c_str();
}

const char *gen_session_data_dir(void)
{
    find_dirs();
    return g_session_dir.empty() ? nullptr : g_session_dir.c_str();
}

char *gen_make_user_temp_dir_for_pid(const char *name, int32_t mode, int32_t pid)
{
    const char *dir = gen_user_data_dir();
    if (!dir) {
        gen_error("Internal error: Could not find QVX user directory.");
        return nullptr;
    }
    gen_lockhandle *lock = nullptr;
    if (!lock_data_dir(dir, &lock, true))
        return nullptr;
    std::string base = std::string(dir) + std::to_string(pid == -1 ? current_pid() : pid) + "_";
    if (name)
        base = base + name + "_";
    std::string path;
    do {
        path = base + std::to_string(++g_scratch_counter);
    } while (gen_isdir(path.c_str()) == 1);
    char *result = nullptr;
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        gen_error("Internal error: Temporary directory '%s' could not be created", path.c_str());
    } else {
        result = gen_strdup(path.c_str());
        gen_touch((path + "/dont_delete").c_str());
    }
    gen_unlockfile(lock);
    return result;
}

char *gen_make_user_temp_dir(const char *name, int32_t mode)
{
    return gen_make_user_temp_dir_for_pid(name, mode, -1);
}

bool gen_clean_data_dir(const char *dir)
{
    if (!dir || !*dir || strcmp(dir, "/") == 0)
        return false;
    if (gen_isdir(dir) != 1)
        return true;
    // Someone else's directory, or a link planted in its place, is left
    // alone: nothing is removed through it.
    if (!is_own_dir(without_slash(dir)))
        return false;
    gen_lockhandle *lock = nullptr;
    if (!lock_data_dir(dir, &lock, false))
        return false;
    bool ok = true;
    char **entries = nullptr;
    int32_t n = gen_dir_list(dir, &entries);
    for (int32_t i = 0; i < n; ++i) {
        const char *path = entries[i];
        const char *base = gen_basename(path);
        if (strncmp(base, kDataPrefix, strlen(kDataPrefix)) != 0 && !is_dir_lock(base) &&
            !other_live_process(entry_pid(base))) {
            struct stat st;
            if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
                gen_lockhandle *entry_lock = nullptr;
                bool keep = false;
                if (lock_dir(path, &entry_lock, 30))
                    keep = kept_by_alternate(path);
                if (!keep)
                    gen_rmtree(path);
                if (entry_lock)
                    gen_unlockfile(entry_lock);
            } else if (gen_force_unlink(path) != 0) {
                ok = false;
            }
        }
        gen_free_hook(entries[i]);
    }
    gen_free_hook(entries);
    return unlock_and_remove_if_empty(dir, lock) && ok;
}

bool gen_clean_user_data_dirs(void)
{
    const char *user = gen_user_data_dir();
    const char *session = gen_session_data_dir();
    if (!user)
        return true;
    return gen_clean_data_dir(user) && (!session || gen_clean_data_dir(session));
}

bool gen_in_user_data_dir(const char *path)
{
    const char *dir = gen_user_data_dir();
    return dir && path && gen_path_has_dir_prefix(dir, path);
}

bool gen_add_alternate_pid(const char *dir, int32_t pid)
{
    if (!dir)
        return false;
    std::string marker = std::string(dir) + "/" + kAlternatePrefix + std::to_string(pid);
    return gen_touch(marker.c_str()) == 0;
}

int32_t gen_set_deletable_data_pid(const char *name, uint32_t n, const void *data,
                                   int32_t pid)
{
    const char *dir = gen_user_data_dir();
    if (!dir) {
        gen_error("Internal error: Could not find QVX user directory.");
        return -1;
    }
    gen_lockhandle *lock = nullptr;
    if (!lock_data_dir(dir, &lock, true)) {
        gen_warning("gen_set_deletable_data_pid failed to lock deletable dir.");
        return -1;
    }
    std::string path = data_file_name(dir, pid == -1 ? current_pid() : pid, name);
    FILE *f = open_data_file(path, true);
    if (!f) {
        gen_error("Internal error: Data file '%s' could not be opened: %s", path.c_str(),
                  strerror(errno));
        gen_unlockfile(lock);
        return -1;
    }
    int32_t result = 0;
    size_t items = fwrite(&n, 4, 1, f);
    if (items != 1) {
        gen_warning("gen_set_deletable_data_pid fwrite1 failed: 1 != %d", static_cast<int>(items));
        result = -1;
    }
    size_t bytes = n ? fwrite(data, 1, n, f) : 0;
    if (bytes != n) {
        gen_warning("gen_set_deletable_data_pid fwrite2 failed: %d != %d", static_cast<int>(n),
                    static_cast<int>(bytes));
        result = -1;
    }
    int closed = fclose(f);
    if (closed != 0) {
        gen_warning("gen_set_deletable_data_pid fclose failed: %d", closed);
        result = -1;
    }
    gen_unlockfile(lock);
    return result;
}

int32_t gen_set_deletable_data(const char *name, uint32_t n, const void *data)
{
    return gen_set_deletable_data_pid(name, n, data, -1);
}

void **gen_read_deletable_data(const char *path, int32_t *count, bool remove)
{
    if (count)
        *count = 0;
    int fd = path ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    struct stat st;
    int64_t left = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    std::vector<void *> records;
    uint32_t length = 0;
    while (left >= 4 && fread(&length, 4, 1, f) == 1) {
        left -= 4;
        // A length beyond the file's end cannot be read completely.
        if (static_cast<int64_t>(length) > left)
            break;
        void *record = gen_calloc_hook(length ? length : 1, 1);
        if (length && fread(record, 1, length, f) != length) {
            gen_free_hook(record);
            break;
        }
        left -= length;
        records.push_back(record);
    }
    fclose(f);
    if (remove)
        unlink(path);
    auto **array = static_cast<void **>(gen_calloc_hook(records.size() + 1, sizeof(void *)));
    for (size_t i = 0; i < records.size(); ++i)
        array[i] = records[i];
    if (count)
        *count = static_cast<int32_t>(records.size());
    return array;
}

int32_t gen_remove_deletable_data(const char *name, uint32_t n, const void *data)
{
    const char *dir = gen_user_data_dir();
    if (!dir)
        return -1;
    gen_lockhandle *lock = nullptr;
    if (!usable_shared_dir(dir) || !lock_data_dir(dir, &lock, false))
        return -1;
    int32_t result = -1;
    {
        std::string path = data_file_name(dir, current_pid(), name);
        int32_t count = 0;
        void **records = gen_read_deletable_data(path.c_str(), &count, false);
        // The lengths are not kept by the reader: read them from the file.
        std::vector<uint32_t> lengths;
        if (FILE *f = fopen(path.c_str(), "rbe")) {
            uint32_t len = 0;
            for (int32_t i = 0; i < count && fread(&len, 4, 1, f) == 1; ++i) {
                lengths.push_back(len);
                fseek(f, static_cast<long>(len), SEEK_CUR);
            }
            fclose(f);
        }
        int32_t found = -1;
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(lengths.size()); ++i)
            if (lengths[i] == n && (n == 0 || memcmp(records[i], data, n) == 0)) {
                found = i;
                break;
            }
        if (found >= 0) {
            if (count == 1) {
                result = unlink(path.c_str()) == 0 ? 0 : -1;
            } else if (FILE *f = open_data_file(path, false)) {
                bool ok = true;
                for (int32_t i = 0; i < count; ++i) {
                    if (i == found)
                        continue;
                    ok = fwrite(&lengths[i], 4, 1, f) == 1 && ok;
                    ok = (lengths[i] == 0 || fwrite(records[i], 1, lengths[i], f) == lengths[i]) && ok;
                }
                ok = fclose(f) == 0 && ok;
                result = ok ? 0 : -1;
            }
        }
        free_records(records, count);
    }
    gen_unlockfile(lock);
    return result;
}

int32_t gen_drop_deletable_data(const char *name)
{
    const char *dir = gen_user_data_dir();
    if (!dir || gen_isdir(dir) != 1)
        return -1;
    gen_lockhandle *lock = nullptr;
    if (!lock_data_dir(dir, &lock, false))
        return -1;
    int32_t result = unlink(data_file_name(dir, current_pid(), name).c_str());
    gen_unlockfile(lock);
    return result;
}

void **gen_collect_deletable_data(const char *name, int32_t *count)
{
    if (count)
        *count = 0;
    const char *dir = gen_user_data_dir();
    gen_lockhandle *lock = nullptr;
    if (!usable_shared_dir(dir) || !lock_data_dir(dir, &lock, false))
        return nullptr;
    std::vector<void *> all;
    for_data_files(dir, name, [&](const char *path) {
        int32_t n = 0;
        void **records = gen_read_deletable_data(path, &n, true);
        for (int32_t i = 0; i < n; ++i)
            all.push_back(records[i]);
        gen_free_hook(records);
    });
    unlock_and_remove_if_empty(dir, lock);
    if (all.empty())
        return nullptr;
    auto **array = static_cast<void **>(gen_calloc_hook(all.size() + 1, sizeof(void *)));
    for (size_t i = 0; i < all.size(); ++i)
        array[i] = all[i];
    if (count)
        *count = static_cast<int32_t>(all.size());
    return array;
}

int32_t gen_process_deletable_data_in(const char *dir, const char *name,
                                      gen_deletable_fn fn)
{
    gen_lockhandle *lock = nullptr;
    if (!usable_shared_dir(dir) || !lock_data_dir(dir, &lock, false))
        return 0;
    int32_t handled = 0;
    for_data_files(dir, name, [&](const char *path) {
        int32_t n = 0;
        void **records = gen_read_deletable_data(path, &n, true);
        for (int32_t i = 0; i < n; ++i)
            if (fn)
                fn(records[i]);
        handled += n;
        free_records(records, n);
    });
    unlock_and_remove_if_empty(dir, lock);
    return handled;
}

int32_t gen_process_deletable_data(const char *name, gen_deletable_fn fn)
{
    int32_t n = gen_process_deletable_data_in(gen_user_data_dir(), name, fn);
    return n + gen_process_deletable_data_in(gen_session_data_dir(), name, fn);
}
