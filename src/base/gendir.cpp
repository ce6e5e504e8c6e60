// Directories, path tests, removal, copying: see gendir.h.
#include "base/gendir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "platform/platfs.h"

namespace {

// Lists directories, answers questions about paths, and creates, removes, moves and copies files
// with their modes and times. Listings run through an iterator that reads the whole directory at
// its first step, sorts it and then hands out filtered entries; bulk removal, bulk moves and the
// tree search are loops over it, and each successful open is paired with a close. Removal and
// renaming rest on gen_force_unlink, which makes a stubborn file writable and tries again. The
// copy functions share copy_bytes and differ in whether a target that cannot be created is
// replaced and whether the mode follows. Results are mostly 0 or -1 with errno carrying the
// reason, so several functions save it around their cleanup calls.
constexpr int kCopyBlock = 8192;
constexpr int kMaxInvalidRetries = 16;

// The entries of one directory, read at the first step and handed out in
// byte order of their names so that listings do not depend on the file
// system's order.
struct DirEntries {
    // Parallel arrays: names[i] and is_dir[i] describe the same entry, so growing, sorting and
    // freeing must treat both alike. The name strings belong to this struct.
    char **names;
    uint8_t *is_dir;
    int64_t count;
    int64_t capacity;
};

// Callback for plat_list_dir, with ctx being the DirEntries to fill. The name is duplicated
// because the entry has to outlive the callback.
void collect_entry(void *ctx, const char *name, bool is_dir)
{
    DirEntries *e = static_cast<DirEntries *>(ctx);
    if (e->count == e->capacity) {
        // Capacity goes 32, 64, 128 and so on, so a directory of 100 entries grows the arrays
        // three times.
        int64_t grown = e->capacity ? e->capacity * 2 : 32;
        e->names = static_cast<char **>(
            gen_realloc_array(e->names, grown, sizeof(char *)));
        e->is_dir = static_cast<uint8_t *>(gen_realloc_array(e->is_dir, grown, 1));
        e->capacity = grown;
    }
    e->names[e->count] = gen_strdup(name);
    e->is_dir[e->count] = is_dir ? 1 : 0;
    e->count++;
}

void free_entries(DirEntries *e)
{
    if (!e)
        return;
    for (int64_t i = 0; i < e->count; i++)
        gen_free_hook(e->names[i]);
    gen_free_hook(e->names);
    gen_free_hook(e->is_dir);
    gen_free_hook(e);
}

// Orders by strcmp, that is by byte value: "B" comes before "a", and "a10" before "a2".
void sort_entries(DirEntries *e)
{
    // Insertion sort keeps the two arrays in step; directories are small.
    for (int64_t i = 1; i < e->count; i++) {
        char *name = e->names[i];
        uint8_t dir = e->is_dir[i];
        int64_t j = i;
        // Larger names move up one place until the slot for the saved entry is free. For b, c, a
        // the last pass shifts c and then b, and a lands at index 0 together with its flag.
        while (j > 0 && strcmp(e->names[j - 1], name) > 0) {
            e->names[j] = e->names[j - 1];
            e->is_dir[j] = e->is_dir[j - 1];
            j--;
        }
        e->names[j] = name;
        e->is_dir[j] = dir;
    }
}

bool is_dot_name(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

bool is_vcs_dir_name(const char *name)
{
    return strcmp(name, "CVS") == 0 || strcmp(name, ".svn") == 0;
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A drive ("c:" or "c:/") or a share ("//server/share" with or without a
// separator behind it); the root "/" of this host needs no rewriting.
bool is_drive_or_share_root(const char *p, size_t n, bool *ends_with_sep)
{
    // Length 2 is "c:" and length 3 needs a separator third, so "c:x" and "c:/dir" are not roots.
    if (n >= 2 && is_letter(p[0]) && p[1] == ':' &&
        (n == 2 || (n == 3 && gen_is_path_sep(p[2])))) {
        *ends_with_sep = n == 3;
        return true;
    }
    // Five characters is the shortest share, "//a/b". A third leading separator rules the share
    // form out.
    if (n >= 5 && gen_is_path_sep(p[0]) && gen_is_path_sep(p[1]) &&
        !gen_is_path_sep(p[2])) {
        size_t i = 2;
        while (i < n && !gen_is_path_sep(p[i]))
            i++;
        if (i >= n)
            return false;
        // The first character of the share name. For "//srv/share" i stops at 5, share becomes 6
        // and the next scan reaches the end, so the path is a root without a separator. For
        // "//srv/" the scan cannot move past share, and an empty share name is refused.
        size_t share = ++i;
        while (i < n && !gen_is_path_sep(p[i]))
            i++;
        if (i == share)
            return false;
        if (i == n) {
            *ends_with_sep = false;
            return true;
        }
        // One separator directly behind the share name still counts as the root; anything longer,
        // as in "//srv/share/dir", is an ordinary path.
        if (i == n - 1) {
            *ends_with_sep = true;
            return true;
        }
    }
    return false;
}

// A copy of path in the form the directory tests ask about: a drive or
// share root ends in a separator, any other path of two or more characters
// loses one trailing separator.
char *normalise_dir_path(const char *path)
{
    // "c:" becomes "c:/", "dir/" becomes "dir", and "/" stays because it is shorter than two
    // characters. Only one separator is taken off, so "dir//" becomes "dir/". The caller frees the
    // result.
    size_t n = strlen(path);
    bool ends_with_sep = false;
    if (is_drive_or_share_root(path, n, &ends_with_sep)) {
        if (ends_with_sep)
            return gen_strdup(path);
        return gen_strconcat(path, "/");
    }
    char *copy = gen_strdup(path);
    if (n >= 2 && gen_is_path_sep(copy[n - 1]))
        copy[n - 1] = '\0';
    return copy;
}

// Asks the host directly, without gen_stat64, and follows links. Null and empty paths count as
// failures, and st is filled only when the result is true.
bool plain_stat(const char *path, struct stat *st)
{
    return path && *path && stat(path, st) == 0;
}

// A read that the host refuses with EINVAL is repeated a bounded number of
// times.
int64_t read_block(int fd, char *buffer, int size)
{
    // The first attempt has tries at 0 and the last at 16, so a lasting EINVAL is met by 17 reads
    // before the error is returned. Other errors return at once.
    for (int tries = 0;; tries++) {
        int64_t n = gen_read(fd, buffer, (uint64_t)size);
        if (n >= 0 || errno != EINVAL || tries >= kMaxInvalidRetries)
            return n;
    }
}

enum class CopyKind { Plain, Force };

// Copies the bytes of from into a new to. -1 when from cannot be opened,
// to cannot be made, or a block fails (the partial target is removed).
int32_t copy_bytes(const char *from, const char *to, CopyKind kind)
{
    int in = gen_open(from, O_RDONLY, 0);
    if (in < 0) {
        // A forced copy promises a reason on failure. gen_copy_file_force sets errno to 0
        // beforehand, so a 0 here means the failed open left none.
        if (kind == CopyKind::Force && errno == 0)
            errno = ENOENT;
        return -1;
    }
    int out = gen_creat(to, 0666);
    // The existing target may refuse to be opened for writing, for example when it is read-only.
    // Removing it and creating a new file gets round that; the second gen_creat decides, whatever
    // the removal returned.
    if (out < 0 && kind == CopyKind::Force) {
        gen_force_unlink(to);
        out = gen_creat(to, 0666);
        if (out < 0 && errno == 0)
            errno = EPERM;
    }
    if (out < 0) {
        // close may change errno, and the caller needs the reason the target could not be created.
        int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    char *buffer = static_cast<char *>(gen_calloc_hook(kCopyBlock, 1));
    int32_t result = 0;
    for (;;) {
        int64_t got = gen_read(in, buffer, kCopyBlock);
        if (got == 0)
            break;
        // A failed read would otherwise pass for the end of the source and
        // leave a truncated copy reported as complete.
        if (got < 0 || gen_write(out, buffer, (uint64_t)got) != got) {
            result = -1;
            break;
        }
    }
    gen_free_hook(buffer);
    int saved = errno;
    close(in);
    // Some file systems report a failed write only at close, so a copy counts as complete only
    // when close succeeds too. An earlier failure keeps its own errno.
    if (close(out) != 0 && result == 0) {
        saved = errno;
        result = -1;
    }
    // Done after both descriptors are closed and before errno is restored, so the removal cannot
    // hide the reason for the failed copy.
    if (result != 0)
        gen_force_unlink(to);
    errno = saved;
    return result;
}

// Sets the mode to base without the clear bits and with the set bits, and returns the mode found
// before, so that a caller can restore it. A base of 0 means the file's present mode: for a 0444
// file, set 0660 gives 0664 and the return is 0444. A nonzero base replaces the present mode as
// the starting point.
uint32_t change_mode(const char *path, uint32_t base, uint32_t clear,
                     uint32_t set)
{
    uint32_t old = gen_file_mode(path, &base);
    if (path)
        chmod(path, (mode_t)((base & ~clear) | set));
    return old;
}

// Removes what dir holds; files are removed when files is set, directories
// (depth first) when dirs is set. A link inside the tree is removed itself.
void remove_entries(const char *dir, bool dirs)
{
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return;
    // The first step reads the complete listing into memory, so removing entries during the loop
    // cannot disturb the walk. The dot entries are skipped by the default from gen_dir_open;
    // without that the recursion would climb into the parent.
    while (gen_dir_next(&it)) {
        if (!it.is_dir) {
            gen_force_unlink(it.full_path);
        } else if (dirs) {
            // gen_force_unlink refuses whatever gen_isdir calls a directory, which includes a link
            // to one, so such a link is unlinked here directly and its target stays untouched.
            if (gen_islink(it.full_path))
                gen_unlink(it.full_path);
            else
                gen_rmtree(it.full_path);
        }
    }
    gen_dir_close(&it);
}

}  // namespace

// ---- Listing --------------------------------------------------------------

int32_t gen_dir_open(gen_dir_iter *it, const char *path)
{
    if (!it)
        return 0;
    // Zeroed before the tests, so after a failed open the path is null and gen_dir_next simply
    // gives null.
    memset(it, 0, sizeof *it);
    if (!path || gen_isdir(path) != 1)
        return 0;
    it->path = gen_strdup(path);
    // The value -1 without find_data means that nothing has been read yet. The directory is listed
    // at the first gen_dir_next, not here.
    it->handle = -1;
    it->skip_dots = 1;
    return 1;
}

// The suffix filters non-directories only; directories are still handed out unless skip_dirs is
// set. With skip_files set the suffix is never consulted.
void gen_dir_set_suffix(gen_dir_iter *it, uint8_t skip_files,
                        const char *suffix)
{
    if (!it)
        return;
    it->skip_files = skip_files;
    gen_strassign(&it->suffix, suffix);
}

// Overwrites all three flags, including the skip_dots that gen_dir_open turned on, so a caller
// that wants the dot entries left out has to pass 1 again.
void gen_dir_set_options(gen_dir_iter *it, uint8_t skip_dirs,
                         uint8_t skip_dots, uint8_t skip_vcs)
{
    if (!it)
        return;
    it->skip_dirs = skip_dirs;
    it->skip_dots = skip_dots;
    it->skip_vcs = skip_vcs;
}

// Advances to the next entry that passes the filters and returns its name, or null at the end. The
// name belongs to the listing and lasts until gen_dir_close, but full_path is freed at the next
// step, so a caller that keeps it must copy it.
const char *gen_dir_next(gen_dir_iter *it)
{
    if (!it || !it->path)
        return nullptr;
    // handle and find_data together give the state: -1 without data is not started, -1 with data
    // is ended, and any other value is the index of the next entry.
    if (it->handle == -1) {
        if (it->find_data)
            return nullptr;  // the listing has ended
        DirEntries *e =
            static_cast<DirEntries *>(gen_calloc_hook(1, sizeof(DirEntries)));
        // Stored before the listing is tried. If that fails, handle is still -1 with data present,
        // so later calls see an ended listing, and gen_dir_close frees whatever was collected.
        it->find_data = e;
        if (plat_list_dir(it->path, collect_entry, e) != 0)
            return nullptr;
        sort_entries(e);
        it->handle = 0;
    }
    DirEntries *e = static_cast<DirEntries *>(it->find_data);
    while (it->handle < e->count) {
        // The index moves on before the filters run, so a skipped entry is not looked at again.
        int64_t i = it->handle++;
        gen_free_and_clear(&it->full_path);
        it->name = e->names[i];
        it->full_path = gen_resolve_path(it->path, it->name);
        it->is_dir = e->is_dir[i];
        if (it->is_dir) {
            if (it->skip_dirs)
                continue;
            if (it->skip_dots && is_dot_name(it->name))
                continue;
            if (it->skip_vcs && is_vcs_dir_name(it->name))
                continue;
            return it->name;
        }
        if (it->skip_files)
            continue;
        if (it->suffix && !gen_has_suffix(it->name, it->suffix))
            continue;
        return it->name;
    }
    it->name = nullptr;
    gen_free_and_clear(&it->full_path);
    // Back to -1 with find_data kept: further calls return null instead of reading the directory
    // again.
    it->handle = -1;
    return nullptr;
}

void gen_dir_close(gen_dir_iter *it)
{
    if (!it)
        return;
    gen_free_hook(it->path);
    gen_free_hook(it->suffix);
    gen_free_hook(it->full_path);
    free_entries(static_cast<DirEntries *>(it->find_data));
    memset(it, 0, sizeof *it);
}

// Returns the number of entries and, when out is given, a null-terminated array of full paths that
// the caller frees along with its strings. An empty directory gives an array holding just the
// terminator; a directory that cannot be opened gives 0 and a null *out.
int32_t gen_dir_list(const char *dir, char ***out)
{
    if (out)
        *out = nullptr;
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return 0;
    int32_t count = 0;
    int32_t capacity = 32;
    char **list = nullptr;
    if (out)
        list = static_cast<char **>(
            gen_calloc_hook((uint64_t)capacity + 1, sizeof(char *)));
    while (gen_dir_next(&it)) {
        if (out) {
            // Capacity counts paths and leaves out the terminator, hence the extra slot in each
            // allocation. At 32 paths the array grows to 65 slots, so list[count + 1] below stays
            // inside it.
            if (count == capacity) {
                capacity *= 2;
                list = static_cast<char **>(gen_realloc_array(
                    list, (int64_t)capacity + 1, sizeof(char *)));
            }
            list[count] = gen_strdup(it.full_path);
            list[count + 1] = nullptr;
        }
        count++;
    }
    gen_dir_close(&it);
    if (out)
        *out = list;
    return count;
}

// False also when dir is not a directory, so false does not prove that it holds something. Dot
// entries do not count.
bool gen_dir_is_empty(const char *dir)
{
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return false;
    bool empty = gen_dir_next(&it) == nullptr;
    gen_dir_close(&it);
    return empty;
}

// Looks in dir itself before its subdirectories, which follow in byte order, and returns the first
// match as a path the caller frees. A directory called name is no match, though the search still
// descends into it.
char *gen_find_file_in_tree(const char *dir, const char *name, int32_t mode,
                            bool recursive)
{
    // The name must be a bare file name: gen_basename has to return the very same pointer. An
    // empty dir passes, since gen_isdir gives -1 for it, but it ends at gen_dir_open if the direct
    // lookup fails.
    if (!name || !dir || gen_basename(name) != name || gen_isdir(dir) == 0)
        return nullptr;
    char *candidate = gen_path_join(dir, name);
    if (gen_access(candidate, mode) == 0 && gen_isdir(candidate) != 1)
        return candidate;
    gen_free_hook(candidate);
    if (!recursive)
        return nullptr;
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return nullptr;
    // Files are skipped because the recursive call tests for the file by name; only subdirectories
    // are needed here.
    gen_dir_set_suffix(&it, 1, nullptr);
    gen_dir_set_options(&it, 0, 1, 0);
    char *found = nullptr;
    while (!found && gen_dir_next(&it))
        found = gen_find_file_in_tree(it.full_path, name, mode, true);
    gen_dir_close(&it);
    return found;
}

// ---- Path tests -----------------------------------------------------------

int32_t gen_isdir(const char *path)
{
    if (!path || !*path)
        return -1;
    char *p = normalise_dir_path(path);
    int32_t answer;
    struct stat st;
    // The direct stat serves only while V_active() is false; otherwise, or when it fails,
    // gen_stat64 decides.
    if (!V_active() && stat(p, &st) == 0) {
        answer = S_ISDIR(st.st_mode) ? 1 : 0;
    } else {
        gen_statbuf buf;
        answer = gen_stat64(p, &buf) == 0 && S_ISDIR(buf.mode) ? 1 : 0;
    }
    gen_free_hook(p);
    return answer;
}

int32_t gen_isdir_in(const char *base, const char *path)
{
    char *full = gen_resolve_path(base, path);
    int32_t answer = gen_isdir(full);
    gen_free_hook(full);
    return answer;
}

// Leaves errno as it was, so it can be asked between a failed call and the report of its reason.
bool gen_exists(const char *path)
{
    int saved = errno;
    bool exists = gen_access(path, 0) == 0;
    errno = saved;
    return exists;
}

// 1 for an existing path that is not a directory, 0 for a directory, -1 when nothing is there or
// the path is empty. Permission bits play no part.
int32_t gen_exe_exists(const char *path)
{
    if (!path || !*path)
        return -1;
    char *p = normalise_dir_path(path);
    struct stat st;
    int32_t answer = !plain_stat(p, &st) ? -1 : S_ISDIR(st.st_mode) ? 0 : 1;
    gen_free_hook(p);
    return answer;
}

bool gen_is_vcs_name(const char *name)
{
    return name && (strcmp(name, "CVS") == 0 || strcmp(name, "mvc.log") == 0 ||
                    strcmp(name, ".svn") == 0);
}

int32_t gen_islink(const char *path)
{
    return plat_is_link(path);
}

// Writes the full path of the link's target and returns 1, or -1 when path is not a link or cannot
// be resolved.
int32_t gen_readlink(const char *path, char *buffer, int32_t size)
{
    if (!buffer || size <= 0 || gen_islink(path) != 1)
        return -1;
    char target[4096];
    if (plat_read_link(path, target, sizeof target) < 0)
        return -1;
    // A relative target is read from the link's own directory.
    char *dir = gen_dirname(path);
    char *joined = gen_resolve_path(dir, target);
    char *full = gen_full_path(joined);
    gen_free_hook(dir);
    gen_free_hook(joined);
    if (!full)
        return -1;
    size_t n = strlen(full);
    // A path that does not fit is cut and still gives 1: with size 4, "/a/b" is stored as "/a/"
    // and the terminator.
    if (n >= (size_t)size)
        n = (size_t)size - 1;
    memcpy(buffer, full, n);
    buffer[n] = '\0';
    gen_free_hook(full);
    return 1;
}

// 1 when a was modified later than b or b cannot be examined, 0 when it is the same age or older,
// -1 when a cannot be examined. The missing a is tested first, so it decides when both are
// missing.
int32_t gen_file_newer(const char *a, const char *b)
{
    gen_statbuf sa, sb;
    if (gen_stat64(a, &sa) != 0)
        return -1;
    if (gen_stat64(b, &sb) != 0)
        return 1;
    return sa.mtime > sb.mtime ? 1 : 0;
}

int32_t gen_file_newer_than_time(const char *path, int64_t time)
{
    gen_statbuf s;
    if (gen_stat64(path, &s) != 0)
        return -1;
    return s.mtime > time ? 1 : 0;
}

// 0 for equal contents, 1 for different ones, -1 when a file cannot be opened or read.
int32_t gen_compare_files(const char *a, const char *b)
{
    gen_statbuf sa, sb;
    int fa = -1, fb = -1;
    const char *failed = nullptr;
    if (gen_stat64(a, &sa) != 0 || (fa = gen_open(a, O_RDONLY, 0)) < 0)
        failed = a;
    else if (gen_stat64(b, &sb) != 0 || (fb = gen_open(b, O_RDONLY, 0)) < 0)
        failed = b;
    if (failed) {
        gen_error("Could not open file: %s", failed);
        if (fa >= 0)
            close(fa);
        return -1;
    }
    int32_t result = 0;
    // Different sizes settle the answer without reading.
    if (sa.size != sb.size) {
        result = 1;
    } else {
        char *ba = static_cast<char *>(gen_calloc_hook(kCopyBlock, 1));
        char *bb = static_cast<char *>(gen_calloc_hook(kCopyBlock, 1));
        for (;;) {
            int64_t na = read_block(fa, ba, kCopyBlock);
            if (na < 0) {
                result = -1;
                break;
            }
            if (na == 0)
                break;
            // Asks b for exactly as many bytes as a gave, so both stay at the same offset. Fewer
            // bytes, or an error, gives -1 because the sizes were equal at the start.
            int64_t nb = read_block(fb, bb, (int)na);
            if (nb < na) {
                result = -1;
                break;
            }
            if (memcmp(ba, bb, (size_t)na) != 0) {
                result = 1;
                break;
            }
        }
        gen_free_hook(ba);
        gen_free_hook(bb);
    }
    close(fa);
    close(fb);
    return result;
}

// ---- Creating, removing, renaming, copying --------------------------------

int32_t gen_mkdir(const char *path, int32_t mode)
{
    if (!path || !*path)
        return -1;
    char *p = normalise_dir_path(path);
    int32_t result = mkdir(p, (mode_t)mode) == 0 ? 0 : -1;
    gen_free_hook(p);
    // An existing directory counts as success and gives 0; a different kind of file under that
    // name gives 1, which tells it from the failures at -1.
    if (result != 0 && errno == EEXIST) {
        switch (gen_isdir(path)) {
        case 1:
            return 0;
        case 0:
            return 1;
        default:
            return -1;
        }
    }
    return result;
}

int32_t gen_mkdir_p(const char *path, int32_t mode)
{
    char *parent = gen_dirname(path);
    int32_t made = 0;
    // Recursion climbs until a parent exists or gen_dirname returns the path itself, and the
    // directories are then made from the top down. For a/b/c with only a present, a/b is made
    // first and then a/b/c.
    if (parent && strcmp(parent, path) != 0 && gen_isdir(parent) < 1)
        made = gen_mkdir_p(parent, mode);
    // Taken before the parent string is freed, because that call could change errno.
    const int err = errno;
    gen_free_hook(parent);
    // A parent that could not be made keeps its own reason (a read-only
    // file system, a denied permission) rather than the ENOENT its child
    // would meet.
    if (made < 0) {
        errno = err;
        return -1;
    }
    return gen_mkdir(path, mode);
}

// A null or empty path counts as already present, so callers need not test for a path without a
// directory part. A file standing at path gives false, since gen_mkdir returns 1 for it.
bool gen_ensure_dir(const char *path, int32_t mode)
{
    if (!path || !*path || gen_isdir(path) == 1)
        return true;
    return gen_mkdir_p(path, mode) == 0;
}

int32_t gen_force_unlink(const char *path)
{
    // Goes on only at 0: directories, links to directories, and null or empty paths are refused.
    if (gen_isdir(path) != 0)
        return -1;
    if (gen_unlink(path) == 0)
        return 0;
    // A link is never made writable: that would change what it names,
    // possibly outside the tree being cleaned.
    if (gen_islink(path))
        return -1;
    uint32_t old = gen_make_read_write(path, 0);
    int32_t result = gen_unlink(path);
    // The file is still there, so its former mode is put back; an old of 0 means there is no known
    // mode to restore. chmod must not replace the errno of the failed unlink.
    if (result != 0 && old != 0) {
        int saved = errno;
        chmod(path, (mode_t)old);
        errno = saved;
    }
    return result;
}

int32_t gen_rmtree(const char *dir)
{
    if (!dir || !*dir)
        return -1;
    // The tree at a link is the link alone.
    if (gen_islink(dir))
        return unlink(dir) == 0 ? 0 : -1;
    // Failures inside the tree are not reported one by one. They show in the rmdir below, which
    // refuses a directory that still holds something.
    remove_entries(dir, true);
    return rmdir(dir) == 0 ? 0 : -1;
}

int32_t gen_rmtree_contents(const char *dir)
{
    remove_entries(dir, true);
    return 0;
}

// Removes files directly in dir and leaves its subdirectories and their contents alone.
int32_t gen_remove_files(const char *dir)
{
    remove_entries(dir, false);
    return 0;
}

int32_t gen_remove_files_with_suffix(const char *dir, const char *suffix)
{
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return 0;
    gen_dir_set_options(&it, 1, 1, 0);
    while (gen_dir_next(&it)) {
        if (gen_has_suffix(it.name, suffix))
            gen_force_unlink(it.full_path);
    }
    gen_dir_close(&it);
    return 0;
}

// The keep arguments are compared as text with the iterator's full_path, so they have to be
// spelled the way gen_resolve_path builds it from dir; another spelling of the same file does not
// match. Null arguments are ignored.
int32_t gen_remove_files_except(const char *dir, const char *keep1,
                                const char *keep2, const char *keep3)
{
    gen_dir_iter it;
    if (!gen_dir_open(&it, dir))
        return 0;
    gen_dir_set_options(&it, 1, 1, 0);
    while (gen_dir_next(&it)) {
        const char *p = it.full_path;
        if ((keep1 && strcmp(p, keep1) == 0) ||
            (keep2 && strcmp(p, keep2) == 0) ||
            (keep3 && strcmp(p, keep3) == 0))
            continue;
        gen_force_unlink(p);
    }
    gen_dir_close(&it);
    return 0;
}

int32_t gen_rename(const char *from, const char *to)
{
    // Works on files only. A target directory is refused, and so is a source that is a directory
    // or an empty path.
    if (gen_isdir(to) == 1 || gen_isdir(from) != 0)
        return -1;
    if (rename(from, to) == 0)
        return 0;
    // Only a target that stands in the way is removed: when the source is
    // missing, removing the target would lose it for nothing.
    struct stat st;
    // lstat looks at the source itself, so a link whose target is gone still counts as present.
    if (lstat(from, &st) != 0)
        return -1;
    int saved = errno;
    if (gen_force_unlink(to) != 0) {
        // With no removable target in the way, the errno of the first rename is the one worth
        // reporting.
        errno = saved;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

int32_t gen_move_file(const char *from, const char *to)
{
    int32_t result = gen_rename(from, to);
    if (result == 0)
        return 0;
    // Rename cannot cross file systems, so the contents and mode are copied instead. The source is
    // removed only after a complete copy.
    result = gen_copy_file(from, to);
    if (result == 0)
        gen_force_unlink(from);
    return result;
}

int32_t gen_move_files(const char *src, const char *dst, const char *suffix)
{
    gen_dir_iter it;
    if (!gen_dir_open(&it, src))
        return 0;
    gen_dir_set_options(&it, 1, 1, 0);
    // The suffix "*" takes each file whatever its name.
    bool all = suffix && strcmp(suffix, "*") == 0;
    while (gen_dir_next(&it)) {
        if (!all && !gen_has_suffix(it.name, suffix))
            continue;
        char *target = gen_path_join(dst, it.name);
        gen_move_file(it.full_path, target);
        gen_free_hook(target);
    }
    gen_dir_close(&it);
    return 0;
}

int32_t gen_copy_contents(const char *from, const char *to)
{
    return copy_bytes(from, to, CopyKind::Plain);
}

int32_t gen_copy_file(const char *from, const char *to)
{
    int32_t result = copy_bytes(from, to, CopyKind::Plain);
    if (result == 0)
        gen_copy_mode(to, from);
    return result;
}

int32_t gen_copy_file_keep_mode(const char *from, const char *to)
{
    int32_t result = gen_copy_contents(from, to);
    if (result == 0)
        gen_copy_mode(to, from);
    return result;
}

int32_t gen_copy_file_force(const char *from, const char *to)
{
    // Cleared so that copy_bytes can tell a failure that set no reason from one that did.
    errno = 0;
    int32_t result = copy_bytes(from, to, CopyKind::Force);
    if (result == 0)
        gen_copy_mode(to, from);
    return result;
}

int32_t gen_touch(const char *path)
{
    // O_EXCL makes the open succeed only when the file is new, and a new file already has the
    // current time. EEXIST leads on to updating the times.
    int fd = gen_open(path, O_RDONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != EEXIST)
        return -1;
    errno = 0;
    int32_t result = gen_set_times(path, 0, 0, true);
    // Without write access the time update can be refused, so the file is made writable for a
    // second attempt and then gets its old mode back, whether or not that attempt worked.
    if (result != 0 && errno == EACCES) {
        uint32_t old = gen_make_read_write(path, 0);
        result = gen_set_times(path, 0, 0, true);
        int saved = errno;
        if (old != 0)
            chmod(path, (mode_t)old);
        errno = saved;
    }
    return result;
}

int32_t gen_set_times(const char *path, int64_t access_time,
                      int64_t modification_time, bool now)
{
    if (!path)
        return -1;
    // A null times argument makes utime use the current time for both stamps; access_time and
    // modification_time are then ignored.
    if (now)
        return utime(path, nullptr) == 0 ? 0 : -1;
    struct utimbuf times;
    times.actime = (time_t)access_time;
    times.modtime = (time_t)modification_time;
    return utime(path, &times) == 0 ? 0 : -1;
}

// Restores errno even on failure, so a caller learns of a failure from the result alone.
int32_t gen_copy_times(const char *from, const char *to)
{
    int saved = errno;
    gen_statbuf s;
    int32_t result = -1;
    if (gen_stat64(from, &s) == 0)
        result = gen_set_times(to, s.atime, s.mtime, false);
    errno = saved;
    return result;
}

// ---- Permission bits --------------------------------------------------------

uint32_t gen_file_mode(const char *path, uint32_t *base)
{
    struct stat st;
    uint32_t mode = plain_stat(path, &st) ? (uint32_t)(st.st_mode & 07777) : 0;
    if (base && *base == 0)
        *base = mode ? mode : 0664;
    return mode;
}

uint32_t gen_make_unreadable(const char *path, uint32_t base)
{
    return change_mode(path, base, 0444, 0);
}

uint32_t gen_make_readonly(const char *path, uint32_t base)
{
    return change_mode(path, base, 0222, 0);
}

uint32_t gen_make_readable(const char *path, uint32_t base)
{
    // Adds read for owner and group but not for others: 0200 becomes 0640.
    return change_mode(path, base, 0, 0440);
}

uint32_t gen_make_writable(const char *path, uint32_t base)
{
    return change_mode(path, base, 0, 0220);
}

uint32_t gen_make_read_write(const char *path, uint32_t base)
{
    return change_mode(path, base, 0, 0660);
}

uint32_t gen_make_owner_writable(const char *path, uint32_t base)
{
    // Takes write from group and others and makes sure the owner has it: 0466 becomes 0644.
    return change_mode(path, base, 0022, 0200);
}

uint32_t gen_make_executable(const char *path)
{
    uint32_t mode = gen_file_mode(path, nullptr);
    if (path)
        chmod(path, (mode_t)(mode | 0110));
    return mode;
}

// The target comes first. Returns the mode read from the source; a mode of 0 leaves the target
// unchanged, because it cannot be told from a failed stat.
uint32_t gen_copy_mode(const char *to, const char *from)
{
    uint32_t mode = gen_file_mode(from, nullptr);
    if (mode == 0)
        return 0;
    if (to)
        chmod(to, (mode_t)mode);
    return mode;
}
