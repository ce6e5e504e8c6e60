// Program location, host and user information: see genhost.h.
#include "base/genhost.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/genviewpath.h"
#include "platform/platfs.h"
#include "platform/plathost.h"

namespace {

// The buffer below is one byte longer than this, so a copy of kCwdSize bytes still leaves room for
// the terminator.
constexpr size_t kCwdSize = 4096;
constexpr uint32_t kFullPathSize = 1024;

char *program_path = nullptr;
char *program_dir = nullptr;
bool warned_no_progdir = false;
// An empty first byte means the directory has not been read yet; gen_forget_cwd returns the cache
// to that state.
char cwd_cache[kCwdSize + 1] = {};
char user_name[257] = {};
// Kept apart from the text so that a failed lookup, which leaves user_name empty, is not repeated.
// host_name_read does the same for the host name.
bool user_name_read = false;
char *appdata_dir = nullptr;
char host_name[256] = {};
bool host_name_read = false;
char host_name_full[1024] = {};
char *version_names[2] = {nullptr, nullptr};
// -1 until first asked, then 0 for no and 1 for yes; the same holds for build_tree_progdir.
int32_t build_tree_running = -1;
int32_t build_tree_progdir = -1;

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "~" alone or "~" and a separator, with HOME set: the home directory
// joined with what follows. NULL otherwise.
char *expand_home(const char *path)
{
    // "~name" is left alone: only a separator or the end of the text may follow the tilde.
    if (path[0] != '~' || (path[1] != '\0' && !is_sep(path[1])))
        return nullptr;
    const char *home = gen_gethomedir();
    if (!home)
        return nullptr;
    const char *rest = path + 1;
    // Skipping every separator makes "~//x" join as "x", and "~/" gives the home directory itself.
    while (is_sep(*rest))
        rest++;
    return *rest ? gen_path_join(home, rest) : gen_strdup(home);
}

// Shared by gen_full_path and gen_full_path_in. A null base means the current directory, which is
// fetched only when a relative path needs it. With base "/a", the path "b/c" is joined to "/a/b/c"
// and then normalised.
char *full_path_against(const char *base, const char *path)
{
    if (!path)
        return nullptr;
    // An empty path stays empty instead of turning into the base directory.
    if (!*path)
        return gen_strdup("");
    // URLs leave before the normalising step, which would treat their slashes as path separators.
    if (gen_is_url(path))
        return gen_strdup(path);
    char *result = expand_home(path);
    if (!result) {
        if (gen_is_absolute_path(path))
            result = gen_strdup(path);
        else
            result = gen_path_join(base ? base : gen_getcwd(), path);
    }
    gen_normalize_path(result);
    return result;
}

// Makes dir (mode) when it is missing; true when it is a directory then.
bool ensure_directory(const char *dir, int32_t mode)
{
    if (gen_isdir(dir) == 1)
        return true;
    return gen_mkdir(dir, mode) == 0;
}

void cache_appdata(const char *dir)
{
    gen_strassign(&appdata_dir, dir);
}

bool path_char_equal(char a, char b)
{
    // Names on this host are case-sensitive.
    return a == b || (is_sep(a) && is_sep(b));
}

}  // namespace

// ---- Program location -------------------------------------------------------

const char *gen_getprogpath(void)
{
    return program_path;
}

void gen_setprogpath(const char *path)
{
    gen_strassign(&program_path, path);
}

// A found directory is cached, but a failure is not: the next call searches again and only the
// warning is held to one.
const char *gen_getprogdir(void)
{
    // beside must be false here. With true, gen_find_program would call gen_getprogdir for a bare
    // program name while program_dir is still null, and the two would call each other without end.
    if (!program_dir)
        program_dir = gen_find_program_dir(program_path, false, true);
    if (!program_dir && !warned_no_progdir) {
        warned_no_progdir = true;
        gen_warning("gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] value",
                    program_path ? program_path : "(null)");
    }
    return program_dir;
}

const char *gen_setprogdir(const char *path)
{
    // The new text is made before the old one is released, so path may be the pointer
    // gen_getprogdir returned. A null path empties the cache, and the next gen_getprogdir searches
    // again. Pointers handed out earlier are invalid after this call.
    char *full = gen_platform_full_path(path);
    gen_free_hook(program_dir);
    program_dir = full;
    return program_dir;
}

char *gen_find_program(const char *name, bool beside, bool absolute)
{
    if (!name || !*name)
        return nullptr;
    char *candidate = nullptr;
    // A name with a directory part is expanded and tested where it stands; PATH is not consulted
    // for it, even when the test fails.
    if (!gen_is_bare_name(name)) {
        candidate = gen_full_path(name);
        if (gen_exe_exists(candidate) < 1) {
            gen_free_hook(candidate);
            return nullptr;
        }
    } else {
        if (beside) {
            const char *dir = gen_getprogdir();
            if (dir) {
                // A hit here returns at once without the absolute step below, since gen_getprogdir
                // already asked for its directory in absolute form.
                char *here = gen_path_join(dir, name);
                if (gen_exe_exists(here) >= 1)
                    return here;
                gen_free_hook(here);
            }
        }
        const char *search = gen_getenv("PATH", nullptr);
        // The loop writes terminators into the list, so it works on a copy and leaves the
        // environment's text intact.
        char *list = gen_strdup(search);
        char *next = list;
        while (list && next && !candidate) {
            char *entry = next;
            // For "/bin:/usr/bin" the first round cuts off "/bin" and leaves next at "/usr/bin";
            // the second finds no colon, sets next to null and so ends the loop after that entry.
            char *colon = strchr(entry, ':');
            if (colon) {
                *colon = '\0';
                next = colon + 1;
            } else {
                next = nullptr;
            }
            char *joined = gen_path_join(entry, name);
            if (gen_exe_exists(joined) >= 1)
                candidate = joined;
            else
                gen_free_hook(joined);
        }
        gen_free_hook(list);
    }
    if (!candidate || !absolute)
        return candidate;
    // Only the directory goes through the host's full path lookup; the file name is put back as it
    // was found. candidate is released last because gen_basename's result is still needed for the
    // join.
    char *dir = gen_dirname(candidate);
    char *full_dir = gen_platform_full_path(dir ? dir : ".");
    char *result = gen_path_join(full_dir, gen_basename(candidate));
    gen_free_hook(dir);
    gen_free_hook(full_dir);
    gen_free_hook(candidate);
    return result;
}

char *gen_find_program_dir(const char *name, bool beside, bool absolute)
{
    char *found = gen_find_program(name, beside, absolute);
    if (!found)
        return nullptr;
    char *dir = gen_dirname(found);
    gen_free_hook(found);
    return dir;
}

char *gen_full_path(const char *path)
{
    return full_path_against(nullptr, path);
}

char *gen_full_path_in(const char *base, const char *path)
{
    if (!path)
        return nullptr;
    return full_path_against(base, path);
}

char *gen_platform_full_path(const char *path)
{
    if (!path)
        return nullptr;
    char buffer[kFullPathSize];
    uint32_t n = plat_full_path_name(path, buffer, sizeof buffer);
    // A count of 0 or of 1024 and more means buffer holds no usable text. The caller then gets a
    // plain copy of path, so the result can still be relative.
    if (n == 0 || n >= sizeof buffer)
        return gen_strdup(path);
    // Drive letters are written in upper case so that one drive has one spelling: "c:/x" becomes
    // "C:/x". A bare "c:" is too short for this test and keeps its case.
    if (n >= 3 && buffer[1] == ':' && is_letter(buffer[0]) && buffer[0] >= 'a')
        buffer[0] = (char)(buffer[0] - 'a' + 'A');
    return gen_strdup(buffer);
}

// The cached text is returned until gen_forget_cwd is called, even if the process changes
// directory meanwhile. When the host gives no directory, the application-data directory stands in
// for it, and the process ends only if that is missing too.
const char *gen_getcwd(void)
{
    if (cwd_cache[0])
        return cwd_cache;
    if (!getcwd(cwd_cache, sizeof cwd_cache)) {
        // A failed getcwd leaves the buffer's contents undefined, and a stray first byte would
        // pass for a cached answer on the next call.
        cwd_cache[0] = '\0';
        const char *appdata = gen_getuserappdatadir();
        if (!appdata) {
            gen_fatal(1, "Could not get current working directory.");
            return "";
        }
        strncpy(cwd_cache, appdata, kCwdSize);
        // strncpy writes no terminator when appdata fills all kCwdSize bytes; the spare last byte
        // holds it.
        cwd_cache[kCwdSize] = '\0';
    }
    return cwd_cache;
}

// Needed after a change of directory, or gen_getcwd and relative paths in gen_full_path keep using
// the old one. Pointers from earlier gen_getcwd calls share this buffer and read as empty until it
// is filled again.
void gen_forget_cwd(void)
{
    cwd_cache[0] = '\0';
}

// ---- User and host ----------------------------------------------------------

const char *gen_gethomedir(void)
{
    return gen_getenv("HOME", nullptr);
}

// The host is asked once. A failure is remembered as an empty name, so later calls return null
// without asking again.
char *gen_getusername(void)
{
    if (!user_name_read) {
        user_name_read = true;
        if (plat_user_name(user_name, sizeof user_name) != 0)
            user_name[0] = '\0';
    }
    return user_name[0] ? gen_strdup(user_name) : nullptr;
}

// The candidates are tried in a fixed order and the first usable one is cached, so later changes
// to the environment have no effect. If none is usable nothing is cached, and the next call tries
// them all again.
const char *gen_getuserappdatadir(void)
{
    if (appdata_dir)
        return appdata_dir;
    if (gen_is_windows_xp_or_later()) {
        const char *appdata = gen_getenv("APPDATA", nullptr);
        if (appdata && gen_isdir(appdata) == 1) {
            cache_appdata(appdata);
            return appdata_dir;
        }
    }
    // This host's per-user configuration folder stands where the original
    // platform's shell folder stood; it is made when missing, private.
    const char *config = gen_getenv("XDG_CONFIG_HOME", nullptr);
    // A relative XDG_CONFIG_HOME is ignored, because its meaning would change with the current
    // directory.
    if (config && gen_is_absolute_path(config) && ensure_directory(config, 0700)) {
        cache_appdata(config);
        return appdata_dir;
    }
    if (const char *home = gen_gethomedir()) {
        char *dotconfig = gen_path_join(home, ".config");
        // The home directory must already exist; only .config below it may be created. The order
        // of the two tests keeps a wrong HOME from leading to a new directory.
        bool ok = gen_isdir(home) == 1 && ensure_directory(dotconfig, 0700);
        if (ok)
            cache_appdata(dotconfig);
        gen_free_hook(dotconfig);
        if (ok)
            return appdata_dir;
    }
    const char *profile = gen_getenv("USERPROFILE", nullptr);
    if (profile && gen_isdir(profile) == 1) {
        cache_appdata(profile);
        return appdata_dir;
    }
    const char *progdir = gen_getprogdir();
    if (!progdir)
        return nullptr;
    // For a program in /opt/app/bin this names /opt/app/Users. Each user gets a directory of their
    // own in it, or "default" when the login name is unknown.
    char *users = gen_resolve_path(progdir, "../Users");
    if (ensure_directory(users, 0755)) {
        char *name = gen_getusername();
        char *mine = gen_path_join(users, name ? name : "default");
        if (ensure_directory(mine, 0755))
            cache_appdata(mine);
        gen_free_hook(mine);
        gen_free_hook(name);
    }
    gen_free_hook(users);
    // Still null when either directory could not be made.
    return appdata_dir;
}

// A failed lookup gives an empty string, not null, and is not tried again.
const char *gen_gethostname(void)
{
    if (!host_name_read) {
        host_name_read = true;
        if (plat_host_name(host_name, sizeof host_name) != 0)
            host_name[0] = '\0';
    }
    return host_name;
}

// With use_cache false the resolver is asked again, but the short name still comes from
// gen_gethostname, which reads it once per process.
const char *gen_gethostname_full(bool use_cache)
{
    if (use_cache && host_name_full[0])
        return host_name_full;
    const char *name = gen_gethostname();
    strncpy(host_name_full, name, sizeof host_name_full - 1);
    host_name_full[sizeof host_name_full - 1] = '\0';
    if (!strchr(host_name_full, '.') && host_name_full[0]) {
        // canonical has the same size as host_name_full, so the whole-buffer copy below fits
        // exactly. If the resolver fails, the short name stays as the answer.
        char canonical[sizeof host_name_full];
        if (plat_canonical_host_name(host_name_full, canonical, sizeof canonical) == 0)
            memcpy(host_name_full, canonical, sizeof canonical);
    }
    return host_name_full;
}

// ---- Build tree and redirections ---------------------------------------------

char *gen_read_redirect_file(const char *dir, const char *name)
{
    if (!dir || !name)
        return nullptr;
    char *line = gen_read_first_line_in(dir, name, nullptr, nullptr);
    // An empty first line counts as no redirection.
    if (!line || !*line) {
        gen_free_hook(line);
        return nullptr;
    }
    // A relative line is taken from dir, not from the current directory, so a redirection works
    // wherever the program is started. An absolute line stands on its own.
    char *resolved = gen_full_path_in(dir, line);
    gen_free_hook(line);
    return resolved;
}

bool gen_dir_is_build_tree(const char *dir)
{
    if (!dir)
        return false;
    char *redirect = gen_read_redirect_file(dir, ".redirect_host32");
    // The redirection is followed one step: a redirect file in the target directory is not read.
    const char *d = redirect ? redirect : dir;
    bool answer = false;
    // A target or defaults directory directly below d marks a release layout and settles the
    // answer before the source directories are looked at.
    if (gen_isdir_in(d, "target") != 1 && gen_isdir_in(d, "defaults") != 1)
        answer = gen_isdir_in(d, "../src/target") == 1 &&
                 gen_isdir_in(d, "../src/configuration") == 1;
    gen_free_hook(redirect);
    return answer;
}

bool gen_running_from_build_tree(void)
{
    // The first answer stays for the life of the process; a later gen_setprogdir does not change
    // it. gen_progdir_is_build_tree keeps its own answer, fixed at its own first call.
    if (build_tree_running < 0)
        build_tree_running = gen_dir_is_build_tree(gen_getprogdir()) ? 1 : 0;
    return build_tree_running == 1;
}

bool gen_progdir_is_build_tree(void)
{
    if (build_tree_progdir < 0)
        build_tree_progdir = gen_dir_is_build_tree(gen_getprogdir()) ? 1 : 0;
    return build_tree_progdir == 1;
}

// ---- Path texts -------------------------------------------------------------

bool gen_is_root_path(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return false;
    if (length == 1)
        return is_sep(text[0]);
    if (is_letter(text[0]) && text[1] == ':')
        return length == 2 || (length == 3 && is_sep(text[2]));
    // The shortest share is "//a/b", five characters. A third separator in front would leave the
    // server name empty.
    if (length < 5 || !is_sep(text[0]) || !is_sep(text[1]) || is_sep(text[2]))
        return false;
    int32_t i = 2;
    while (i < length && !is_sep(text[i]))
        i++;
    if (i >= length)
        return false;
    // Steps over the separator after the server name and remembers where the share name starts, so
    // that an empty share name can be refused.
    int32_t share = ++i;
    while (i < length && !is_sep(text[i]))
        i++;
    if (i == share)
        return false;
    // One trailing separator is allowed. "//srv/share/" has length 12 and stops at i = 11, which
    // passes; "//srv/share/x" also stops at 11 but has length 13, so it fails.
    return i == length || i == length - 1;
}

bool gen_path_is_within(const char *path, const char *dir)
{
    if (!path || !dir)
        return false;
    // Equal texts need no copies or normalising.
    if (strcmp(path, dir) == 0)
        return true;
    char *p = gen_strdup(path);
    char *d = gen_strdup(dir);
    gen_normalize_path(p);
    gen_normalize_path(d);
    // Trailing separators are cut from both copies so that "/a/b/" and "/a/b" compare alike. A
    // root such as "c:/" keeps its separator, as it would name something else without it.
    for (char *s : {p, d}) {
        int32_t n = (int32_t)strlen(s);
        while (n > 1 && is_sep(s[n - 1]) && !gen_is_root_path(s, n))
            s[--n] = '\0';
    }
    size_t dn = strlen(d);
    bool within = false;
    if (strlen(p) >= dn) {
        within = true;
        for (size_t i = 0; i < dn && within; i++)
            within = path_char_equal(p[i], d[i]);
        // A common prefix must end at a name boundary. For d "/a/b", the path "/a/bc" has 'c' at
        // index 4 and fails, while "/a/b/c" has '/' there and passes. A root such as "c:/" already
        // ends in a separator, so "c:/x" passes by the last test.
        if (within && dn > 1)
            within = p[dn] == '\0' || is_sep(p[dn]) || is_sep(d[dn - 1]);
    }
    gen_free_hook(p);
    gen_free_hook(d);
    return within;
}

uint32_t gen_path_hash(const char *text)
{
    uint32_t h = 0;
    // Bytes are read unsigned, so those above 127 do not spread sign bits over the hash. Null
    // hashes like the empty text, to 0. For "ab", 0x61 rotates to 0x3080 and the exclusive or with
    // 0x62 gives 0x30e2.
    for (const unsigned char *c = (const unsigned char *)(text ? text : ""); *c; c++)
        h = ((h << 7) | (h >> 25)) ^ *c;
    return h;
}

char *gen_path_to_flat_name(const char *path, int32_t n, bool hash_tail)
{
    if (!path || n <= 9)
        return nullptr;
    size_t length = strlen(path);
    // Eight hex digits and the terminator take 9 of the n bytes. With n = 12 and path "/a/bc",
    // keep is 3, tail is "/bc" and the name ends in "@bc", 11 characters in all.
    size_t keep = (size_t)(n - 9);
    const char *tail = length > keep ? path + (length - keep) : path;
    char *name = static_cast<char *>(gen_calloc_hook((uint64_t)n, 1));
    // Hashing the whole path helps to tell apart long paths that share a tail; with hash_tail only
    // the kept characters count.
    gen_snprintf(name, (size_t)n, "%08x%s", gen_path_hash(hash_tail ? tail : path), tail);
    for (char *c = name; *c; c++) {
        if (*c == '/' || *c == '\\' || *c == ':')
            *c = '@';
    }
    return name;
}

int32_t gen_rename_transacted(const char *from, const char *to)
{
    // rename is one step on this host and replaces an existing target.
    if (from && to && rename(from, to) == 0)
        return 0;
    return gen_rename(from, to);
}

// ---- Host system ------------------------------------------------------------

const char *gen_windows_version_name(int32_t index)
{
    if (index < 0 || index > 1)
        return nullptr;
    // Each index has its own cached copy of the same text. A failed query is cached too, as
    // "unknown".
    if (!version_names[index]) {
        char name[128], release[128];
        if (plat_system_version(name, sizeof name, release, sizeof release) == 0)
            version_names[index] = gen_asprintf("%s %s", name, release);
        else
            version_names[index] = gen_strdup("unknown");
    }
    return version_names[index];
}

bool gen_is_windows_98_me(void)
{
    return false;
}

// gen_getuserappdatadir depends on this answer to look at APPDATA first.
bool gen_is_windows_xp_or_later(void)
{
    return true;
}

bool gen_is_windows_vista_or_later(void)
{
    return true;
}

bool gen_is_windows_8_or_later(void)
{
    return true;
}

bool gen_is_mvfs_path(const char *path)
{
    if (!path || !*path)
        return false;
    char type[64];
    // A file system whose type cannot be read counts as not MVFS.
    if (plat_fs_type(path, type, sizeof type) != 0)
        return false;
    return strcmp(type, "mvfs") == 0;
}
