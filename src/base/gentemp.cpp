// Temporary names and directories: see gentemp.h.
#include "base/gentemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genformat.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/genviewpath.h"
#include "platform/plathost.h"

gen_tmpdir_fn gen_tmpdir_hook = gen_gettmpdir;

namespace {

constexpr int32_t kCounterLimit = 0xFFFFF;
constexpr int kDirNameLetters = 36;
constexpr const char kLetters[] = "0123456789abcdefghijklmnopqrstuv";
constexpr const char kTemplate[] = "qv_XXXXXXXxxxx.yyy";
constexpr size_t kTemplateFixed = 3;  // "qv_"

const char *tmpdir_cache = nullptr;
char *tmpdir_owned = nullptr;
int32_t name_counter = 0;
const char *second_dir = nullptr;

bool usable_dir(const char *dir)
{
    // An execute request: the view path asks it as read permission.
    return dir && gen_access(dir, 1) == 0;
}

// The counter letters for the next candidate (1 to 4 letters, no leading
// zero letters) followed by ".", into out; returns the length.
size_t next_counter_part(char *out)
{
    if (++name_counter > kCounterLimit)
        name_counter = 1;
    size_t n = 0;
    bool started = false;
    for (int shift = 15; shift >= 0; shift -= 5) {
        int letter = (name_counter >> shift) & 31;
        if (letter == 0 && !started && shift > 0)
            continue;
        started = true;
        out[n++] = kLetters[letter];
    }
    out[n++] = '.';
    out[n] = '\0';
    return n;
}

const char *drop_dot(const char *suffix)
{
    return suffix && suffix[0] == '.' ? suffix + 1 : suffix;
}

// Fills out (or a new block when out is NULL and *owned receives it) with
// base and suffix; true when no such file exists.
bool try_name(char **out, bool caller_buffer, const char *base,
              const char *suffix)
{
    if (!caller_buffer) {
        gen_free_hook(*out);
        *out = static_cast<char *>(gen_calloc_hook(
            strlen(base) + (suffix ? strlen(suffix) : 0) + 5, 1));
    }
    strcpy(*out, base);
    if (suffix)
        strcat(*out, suffix);
    // A dangling link planted under the name would send the caller's
    // creation elsewhere: it holds the name as well.
    return !gen_exists(*out) && !gen_islink(*out);
}

// Steps a counting letter a..z then 0..9; false on a carry out of '9'.
bool step_letter(char *c)
{
    if (*c == 'z') {
        *c = '0';
        return true;
    }
    if (*c == '9') {
        *c = 'a';
        return false;
    }
    (*c)++;
    return true;
}

}  // namespace

const char *gen_gettmpdir(const char *fallback)
{
    if (tmpdir_cache && !fallback)
        return tmpdir_cache;
    const char *tmp = gen_getenv("TMP", nullptr);
    if (tmpdir_owned) {
        gen_free_and_clear(&tmpdir_owned);
        tmpdir_cache = nullptr;
    }
    if (usable_dir(tmp)) {
        tmpdir_cache = tmp;
    } else if (const char *temp = gen_getenv("TEMP", nullptr); usable_dir(temp)) {
        tmpdir_cache = temp;
    } else if (usable_dir(fallback)) {
        tmpdir_owned = gen_strdup(fallback);
        tmpdir_cache = tmpdir_owned;
    } else if (gen_raw_access("/tmp", 0) == 0) {
        // This host's shared scratch directory takes the place of the
        // original platform's drive root.
        tmpdir_cache = "/tmp";
    } else {
        tmpdir_cache = ".";
    }
    return tmpdir_cache;
}

const char *gen_curdir_name(void)
{
    return ".";
}

char *gen_make_temp_name(const char *dir, char *out1, const char *suffix1,
                         char *out2, const char *suffix2, char *out3,
                         const char *suffix3)
{
    suffix1 = drop_dot(suffix1);
    suffix2 = drop_dot(suffix2);
    suffix3 = drop_dot(suffix3);
    const char *builder = gen_getenv("BUILDER_TEMPORARY_NAME", nullptr);

    // candidate holds the directory, the file name and room for the longest
    // variable part; variable points where the variable part begins.
    char *candidate = nullptr;
    size_t variable = 0;
    if (builder) {
        char *first = gen_path_join(dir, builder);
        if (!first)
            return nullptr;
        size_t n = strlen(first);
        candidate = static_cast<char *>(gen_calloc_hook(n + 16, 1));
        strcpy(candidate, first);
        if (n == 0 || candidate[n - 1] != '.')
            candidate[n] = '.';
        gen_free_hook(first);
        const char *base = gen_basename(candidate);
        variable = (size_t)(base - candidate);
    } else {
        char *joined = gen_path_join(dir, kTemplate);
        if (!joined)
            return nullptr;
        size_t n = strlen(joined);
        candidate = static_cast<char *>(gen_calloc_hook(n + 16, 1));
        strcpy(candidate, joined);
        gen_free_hook(joined);
        char *base = gen_basename(candidate);
        uint32_t pid = (uint32_t)gen_getpid();
        char *p = base + kTemplateFixed;
        for (int shift = 30; shift >= 0; shift -= 5)
            *p++ = kLetters[(pid >> shift) & 31];
        variable = (size_t)(p - candidate);
        next_counter_part(candidate + variable);
    }

    const bool own1 = out1 == nullptr;
    char *name1 = out1;
    char *second = nullptr;
    bool found = false;
    for (int32_t attempts = 0;;) {
        // Every name is tested again for each candidate, so that the names
        // handed back always share one stem.
        bool free_names = try_name(&name1, !own1, candidate, suffix1);
        if (free_names && out2) {
            const char *other = second_dir ? second_dir : dir;
            gen_free_hook(second);
            second = gen_path_join(other, gen_basename(candidate));
            free_names = try_name(&out2, true, second, suffix2);
        }
        if (free_names && out3)
            free_names = try_name(&out3, true, candidate, suffix3);
        if (free_names) {
            found = true;
            break;
        }
        if (++attempts > kCounterLimit)
            break;
        next_counter_part(candidate + variable);
    }
    gen_free_hook(candidate);
    gen_free_hook(second);
    second_dir = nullptr;
    if (!found && own1) {
        gen_free_hook(name1);
        return nullptr;
    }
    return found ? name1 : nullptr;
}

char *gen_tmpnam_in_tmpdir(const char *fallback, char *out1,
                           const char *suffix1, char *out2,
                           const char *suffix2, char *out3,
                           const char *suffix3)
{
    return gen_make_temp_name(gen_tmpdir_hook(fallback), out1, suffix1, out2,
                              suffix2, out3, suffix3);
}

char *gen_tmpnam(const char *fallback, char *out, const char *suffix)
{
    return gen_tmpnam_in_tmpdir(fallback, out, suffix, nullptr, nullptr,
                                nullptr, nullptr);
}

char *gen_tmpnam_pair(const char *fallback, char *out, const char *suffix,
                      const char *dir2, const char *suffix2)
{
    const char *dir = gen_tmpdir_hook(fallback);
    size_t room = strlen(dir2 ? dir2 : dir) + strlen(suffix2 ? suffix2 : "") + 64;
    char *scratch = static_cast<char *>(gen_calloc_hook(room, 1));
    second_dir = dir2;
    char *name = gen_make_temp_name(dir, out, suffix, scratch, suffix2, nullptr,
                                    nullptr);
    gen_free_hook(scratch);
    return name;
}

char *gen_tmpnam_beside(const char *path, const char *suffix)
{
    if (!path)
        return gen_make_temp_name(gen_tmpdir_hook(nullptr), nullptr, suffix,
                                  nullptr, nullptr, nullptr, nullptr);
    char *dir = gen_dirname(path);
    char *name = gen_make_temp_name(dir ? dir : gen_curdir_name(), nullptr,
                                    suffix, nullptr, nullptr, nullptr, nullptr);
    gen_free_hook(dir);
    return name;
}

char *gen_make_temp_dir_name(const char *fallback)
{
    char leaf[16];
    gen_snprintf(leaf, sizeof leaf, "qv%04Xaa", (unsigned)(gen_getpid() & 0xFFFF));
    char *path = gen_path_join(gen_tmpdir_hook(fallback), leaf);
    if (!path)
        return nullptr;
    size_t n = strlen(path);
    gen_statbuf st;
    int tried = 0;
    // A dangling link holds its name as well as a file does.
    while (gen_stat64(path, &st) == 0 || gen_islink(path)) {
        if (++tried >= kDirNameLetters * kDirNameLetters) {
            gen_free_hook(path);
            return nullptr;
        }
        if (!step_letter(&path[n - 1]) && !step_letter(&path[n - 2])) {
            gen_free_hook(path);
            return nullptr;
        }
    }
    return path;
}

char *gen_make_temp_dir(const char *fallback, int32_t mode)
{
    (void)mode;  // scratch directories are private whatever the caller asks
    // A name may be taken between the test and the creation (by another
    // process, or by a planted link): ask again rather than give up.
    for (int tries = 0; tries < kDirNameLetters * kDirNameLetters; tries++) {
        char *path = gen_make_temp_dir_name(fallback);
        if (!path)
            return nullptr;
        if (mkdir(path, 0700) == 0)
            return path;
        int failure = errno;
        gen_free_hook(path);
        if (failure != EEXIST) {
            errno = failure;
            return nullptr;
        }
    }
    return nullptr;
}

int32_t gen_mkstemp(char *tmpl)
{
    if (!tmpl) {
        errno = EINVAL;
        return -1;
    }
    size_t n = strlen(tmpl);
    size_t xs = 0;
    while (xs < n && tmpl[n - 1 - xs] == 'X')
        xs++;
    if (xs < 6) {
        errno = EINVAL;
        return -1;
    }
    char *copy = gen_strdup(tmpl);
    int32_t fd = -1;
    static const char kNameChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 3 && fd < 0; tries++) {
        unsigned char random[64];
        size_t count = xs < sizeof random ? xs : sizeof random;
        if (plat_random_bytes(random, count) != 0)
            break;
        for (size_t i = 0; i < xs; i++)
            tmpl[n - xs + i] = kNameChars[random[i % count] % (sizeof kNameChars - 1)];
        // Exclusive creation never follows a link planted under the name.
        fd = open(tmpl, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) {
            int failure = errno;
            strcpy(tmpl, copy);
            errno = failure;
        }
    }
    gen_free_hook(copy);
    return fd;
}

FILE *gen_mkstemp_stream(char *tmpl, const char *mode)
{
    int32_t fd = gen_mkstemp(tmpl);
    if (fd < 0)
        return nullptr;
    FILE *stream = mode ? fdopen(fd, mode) : nullptr;
    if (!stream) {
        int failure = mode ? errno : EINVAL;
        close(fd);
        unlink(tmpl);
        errno = failure;
    }
    return stream;
}

char *gen_mktempdir(int32_t mode)
{
    return gen_make_temp_dir(nullptr, mode);
}

char *gen_tmpnam_prefix(const char *prefix)
{
    const char *dir = gen_tmpdir_hook(nullptr);
    char stem[48];
    for (int32_t tries = 0; tries < kCounterLimit; ++tries) {
        char counter[8];
        size_t n = next_counter_part(counter);
        counter[n - 1] = '\0';  // no suffix follows
        gen_snprintf(stem, sizeof stem, "%.16s%04x%s", prefix ? prefix : "",
                     (unsigned)(gen_getpid() & 0xFFFF), counter);
        char *path = gen_path_join(dir, stem);
        if (!path)
            return nullptr;
        if (!gen_exists(path) && !gen_islink(path))
            return path;
        gen_free_hook(path);
    }
    return nullptr;
}
