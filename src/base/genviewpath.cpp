// The view path: see genviewpath.h.
#include "base/genviewpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gentemp.h"

namespace {

constexpr int32_t kMaxNodes = 128;
// Counted before folding, so "." and ".." components use up the limit as well.
constexpr int32_t kMaxComponents = 127;
// Size of the path buffers given to V_fullpath, including the NUL; longer paths are cut to 1023
// characters.
constexpr size_t kTextSize = 1024;
constexpr int kCopyBlock = 8192;
constexpr int kMaxInvalidRetries = 16;

// State of the one view path of the process. nodes[0] is the top view, where writing happens; the
// nodes after it are lower views that are searched in order.
struct ViewPath {
    int32_t mode = GEN_VP_OFF;
    // 1 copies an existing lower file to the top before it is opened for writing only; 0 merely
    // names the top file.
    int32_t slow = 1;
    // Set only after the nodes are read, because V_fullpath resolves paths only while this is
    // false and add_node needs them resolved.
    bool active = false;
    bool debug = false;
    int32_t switches = 0;
    char **nodes = nullptr;
    int32_t count = 0;
    char *top = nullptr;
    // The first node as written, kept when resolving changed it, so that paths using either
    // spelling are recognised as lying in the top view.
    char *alternate_root = nullptr;
    // True when the nodes come from NVSRPATH and are read as pairs of source and replacement
    // directory.
    bool pairs = false;
    // The current directory as the view sees it; relative paths are resolved against it. Null
    // until recorded.
    char *cwd = nullptr;
    bool read_once = true;
    // Working copy of the variable; V_get_vpath writes NULs into it to cut out the elements.
    char text[kTextSize] = {};
};

ViewPath vp;

struct SourceRoots {
    char **roots = nullptr;
    // For each root, the spelling given by the caller if it was absolute and differs from the
    // stored one, else null.
    char **written = nullptr;
    int32_t count = 0;
    // When set, gen_srcroot_find compares relative paths as written instead of joining them to the
    // current directory.
    bool as_is = false;
    bool use_viewpath = false;
};

SourceRoots srcroots;

bool set_in_env(const char *name)
{
    return gen_getenv(name, nullptr) != nullptr;
}

bool missing_errno(int e)
{
    return e == ENOENT || e == ENOTDIR;
}

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Names on this host are case-sensitive, so view roots are compared as
// written, with only the two separators taken as one.
bool same_path_char(char a, char b)
{
    return a == b || (is_sep(a) && is_sep(b));
}

// "^/..." or "^" alone: the top view root. A new string either way.
char *expand_top(const char *path)
{
    // With the top at "/w/top", "^/src/a.c" becomes "/w/top" joined with "src/a.c"; "^src" has no
    // separator after the caret and stays an ordinary name.
    if (vp.count > 0 && path[0] == '^' && (path[1] == '\0' || is_sep(path[1]))) {
        if (path[1] == '\0')
            return gen_strdup(vp.nodes[0]);
        return gen_path_join(vp.nodes[0], path + 2);
    }
    return gen_strdup(path);
}

bool viewing(void)
{
    return vp.active && vp.count > 0;
}

const char *recorded_cwd(void)
{
    // The result is borrowed, and V_set_cwd may free it.
    return vp.cwd ? vp.cwd : gen_getcwd();
}

// A relative path made absolute against the recorded current directory
// and canonical; a new string.
char *absolute_in_view(const char *path)
{
    if (path[0] == '/')
        return gen_strdup(path);
    // In "/w/top/src", the path "../inc/a.h" is joined to "/w/top/src/../inc/a.h" and folded to
    // "/w/top/inc/a.h". A path that was already absolute is copied unfolded.
    char *joined = gen_strjoin_char(recorded_cwd(), '/', path);
    V_compath(joined);
    return joined;
}

// The rest of path after root when path lies under root: "." for the root
// itself, else what follows the separators. NULL when not under.
const char *rest_under(const char *root, const char *path)
{
    size_t i = 0;
    // A path shorter than root fails here as well, since its NUL differs from the next root
    // character.
    for (; root[i]; i++) {
        if (!same_path_char(root[i], path[i]))
            return nullptr;
    }
    if (path[i] == '\0')
        return ".";
    // The match must end at a component: root "/w/top" refuses "/w/topside/a.c". A root that ends
    // in a separator has already consumed it, so there the next character may be a name.
    if (!is_sep(path[i]) && !(i > 0 && is_sep(root[i - 1])))
        return nullptr;
    while (is_sep(path[i]))
        i++;
    return path[i] ? path + i : ".";
}

// The rest of an absolute path after node, when node is a prefix followed
// by a separator or ends in one.
const char *rest_below_node(const char *node, const char *path)
{
    size_t n = strlen(node);
    if (strncmp(node, path, n) != 0)
        return nullptr;
    if (n > 0 && is_sep(node[n - 1]))
        return path + n;
    // Only one separator is skipped, and the node itself without a trailing separator gives null:
    // below "/w/low", "/w/low/a.c" yields "a.c" but "/w/low" yields nothing.
    if (is_sep(path[n]))
        return path + n + 1;
    return nullptr;
}

char *resolved_for_nodes(const char *path)
{
    char buffer[kTextSize];
    if (!V_fullpath(path, buffer))
        return nullptr;
    // Once active, V_fullpath keeps the path as written; a relative path
    // still names a file under the recorded current directory.
    if (!gen_is_absolute_path(buffer) && viewing())
        return absolute_in_view(buffer);
    return gen_strdup(buffer);
}

int64_t io_retry_invalid(bool reading, int fd, char *buffer, uint64_t n)
{
    for (int tries = 0;; tries++) {
        int64_t r = reading ? gen_read(fd, buffer, n) : gen_write(fd, buffer, n);
        // Only EINVAL is retried, at most 16 times after the first try; other errors and short
        // counts go straight back to the caller.
        if (r >= 0 || errno != EINVAL || tries >= kMaxInvalidRetries)
            return r;
    }
}

int32_t intent_for_write(void)
{
    return vp.slow ? GEN_VP_COPY_UP : GEN_VP_TOP;
}

void add_node(const char *element)
{
    char buffer[kTextSize];
    const char *resolved = V_fullpath(element, buffer);
    // A rejected element does not advance the count, so the next good one takes its place, and the
    // first good one becomes the top view.
    if (!resolved || !gen_is_absolute_path(resolved)) {
        gen_warning("V_get_vpath:  Cannot resolve vpath node '%s', error near '%s'",
                    element, resolved ? resolved : "");
        return;
    }
    vp.nodes[vp.count++] = gen_strdup(resolved);
    if (vp.debug)
        gen_info("Adding viewpath node %d: %s", vp.count, resolved);
    // What follows concerns only the top view.
    if (vp.count != 1)
        return;
    vp.top = gen_strdup(vp.nodes[0]);
    if (gen_is_absolute_path(element) && strcmp(element, vp.nodes[0]) != 0) {
        // Bit 1 of QVX_VP_XSW turns the alternate root off, so only the resolved spelling then
        // counts as the top.
        if (vp.switches & 1) {
            gen_free_and_clear(&vp.alternate_root);
            if (vp.debug)
                gen_info("Ignoring alternate root: %s", element);
        } else {
            vp.alternate_root = gen_strdup(element);
            if (vp.debug)
                gen_info("Using alternate root: %s", element);
        }
    }
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------

void gen_viewpathing(int32_t mode)
{
    if (const char *xsw = gen_getenv("QVX_VP_XSW", nullptr))
        vp.switches = (int32_t)strtol(xsw, nullptr, 10);
    if (set_in_env("QVX_VP_DEBUG"))
        vp.debug = true;
    // The environment outranks the caller: QVX_VP_OFF disables either mode, and QVX_VP_SLOW below
    // turns FAST into SLOW.
    if (mode != GEN_VP_OFF && set_in_env("QVX_VP_OFF")) {
        if (vp.debug)
            gen_info("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.",
                     "QVX_VP_OFF");
        mode = GEN_VP_OFF;
    }
    if (mode == GEN_VP_FAST && set_in_env("QVX_VP_SLOW")) {
        if (vp.debug)
            gen_info("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.",
                     "QVX_VP_SLOW");
        mode = GEN_VP_SLOW;
    }
    if (mode == GEN_VP_SLOW || mode == GEN_VP_FAST) {
        if (vp.debug)
            gen_info(mode == GEN_VP_SLOW ? "Viewpathing support is ON (SLOW)."
                                         : "Viewpathing support is ON (FAST).");
        vp.slow = mode == GEN_VP_SLOW ? 1 : 0;
        vp.mode = mode;
        // When the view is already active, only the mode changes; the nodes and the recorded
        // directory stay as they are.
        if (!vp.active) {
            int saved = errno;
            V_get_vpath();
            // Without a usable node the view stays inactive, and the operations below act on plain
            // paths.
            if (vp.count > 0) {
                // Called this way, getcwd allocates with malloc, so its result is released with
                // free and only a copy made by the module's allocator is kept.
                char *cwd = getcwd(nullptr, 0);
                gen_free_and_clear(&vp.cwd);
                if (cwd) {
                    vp.cwd = gen_strndup(cwd, 1024);
                    free(cwd);
                }
                vp.active = true;
            }
            errno = saved;
        }
        return;
    }
    if (mode != GEN_VP_OFF)
        gen_error("Illegal viewpath option passed to gen_viewpathing");
    if (vp.debug)
        gen_info("Viewpathing support is OFF.");
    // An illegal mode reaches this point too, if gen_error returns, and is then treated as off.
    V_cleanup();
}

void V_get_vpath(void)
{
    // Only the first call reads the environment; later calls leave the nodes alone.
    if (!vp.read_once)
        return;
    vp.read_once = false;
    vp.count = 0;
    gen_free_and_clear(&vp.top);
    gen_free_and_clear(&vp.alternate_root);

    // NVPATH wins when both variables are set, and NVSRPATH is then not looked at.
    const char *value = gen_getenv("NVPATH", nullptr);
    if (!value) {
        value = gen_getenv("NVSRPATH", nullptr);
        if (value)
            vp.pairs = true;
    }
    vp.text[0] = '\0';
    if (!value)
        return;

    size_t length = strlen(value);
    if (length >= kTextSize) {
        // A node cut in the middle would name some other directory: keep
        // only the whole nodes that fit.
        length = kTextSize - 1;
        // Going back to the separator at or before index 1023 drops the cut node; if there is
        // none, the length reaches 0 and no node is read.
        while (length > 0 && value[length] != ':' && value[length] != ';')
            length--;
        gen_warning("V_get_vpath:  view path too long, ignoring from '%s'",
                    value + length);
    }
    memcpy(vp.text, value, length);
    vp.text[length] = '\0';
    if (!vp.nodes)
        vp.nodes = static_cast<char **>(gen_calloc_hook(kMaxNodes, sizeof(char *)));

    char *p = vp.text;
    // Elements beyond the 128th node are ignored, which keeps the index within the allocated
    // array.
    while (*p && vp.count < kMaxNodes) {
        char *element = p;
        char *scan = p;
        // A drive prefix such as "C:/" is stepped over first, so that its colon is not taken for
        // the end of the element.
        if (gen_isalnum((unsigned char)scan[0]) && scan[1] == ':' && is_sep(scan[2]))
            scan += 3;
        while (*scan && *scan != ':' && *scan != ';')
            scan++;
        // The next start is taken before the separator is overwritten; afterwards the NUL would
        // look like the end of the text and stop the loop at the first node.
        p = *scan ? scan + 1 : scan;
        *scan = '\0';
        add_node(element);
    }
}

void V_cleanup(void)
{
    for (int32_t i = 0; i < vp.count; i++)
        gen_free_hook(vp.nodes[i]);
    gen_free_and_clear(&vp.nodes);
    // Dropping the count with the array matters, since many functions test only the count before
    // they use nodes[0].
    vp.count = 0;
    gen_free_and_clear(&vp.cwd);
    gen_free_and_clear(&vp.top);
    gen_free_and_clear(&vp.alternate_root);
    vp.active = false;
    vp.mode = GEN_VP_OFF;
}

bool V_active(void)
{
    return viewing();
}

const char *V_getenv_vpath(void)
{
    return getenv("NVPATH");
}

char **gen_getviewpathnodes(int32_t *count)
{
    gen_error("[gen_getviewpathnodes]: not implemented");
    if (count)
        *count = 0;
    return nullptr;
}

// ---- Canonical forms ----------------------------------------------------------

char *V_compath(char *path)
{
    if (!path)
        return nullptr;
    if (!*path) {
        // The caller's buffer holds at least the terminator; "." needs two.
        return path;
    }
    bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::string part;
    size_t total = 0;
    for (const char *c = path;; c++) {
        if (*c == '/' || *c == '\0') {
            if (!part.empty()) {
                // Empty components are skipped, so doubled separators vanish.
                total++;
                if (part == ".") {
                } else if (part == "..") {
                    // ".." removes the component before it, so "/a/./b/../c" becomes "/a/c". With
                    // nothing left to remove it is kept, as in "../x" or "/..".
                    if (!parts.empty() && parts.back() != "..")
                        parts.pop_back();
                    else
                        parts.push_back(part);
                } else {
                    parts.push_back(part);
                }
            }
            part.clear();
            if (*c == '\0')
                break;
        } else {
            part += *c;
        }
    }
    // A path with too many components is reported and left exactly as it was.
    if (total > (size_t)kMaxComponents) {
        gen_error("[V_compath]: too many directory components for \"%s\"", path);
        return path;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            out += '/';
        out += parts[i];
    }
    // A relative path that folds away completely, such as "a/..", becomes ".".
    if (out.empty())
        out = ".";
    // The canonical form is never longer than the input, except that an
    // input of only separators and dots may become "." (two bytes).
    size_t room = strlen(path);
    if (out.size() > room)
        out.resize(room);
    memcpy(path, out.c_str(), out.size() + 1);
    return path;
}

char *V2_compath(char *path)
{
    // Only absolute paths are accepted here, unlike in V_compath.
    if (!path || path[0] != '/') {
        PERROR_EXIT(1, "INTERNAL ERROR: libvp: chdir: compath2: (1) [%s] not absolute path",
                    path ? path : "");
        return path;
    }
    std::vector<std::string> parts;
    std::string part;
    std::string tail;
    bool folded = false;
    size_t total = 0;
    const char *c = path;
    for (;; c++) {
        if (*c == '/' || *c == '\0') {
            if (!part.empty()) {
                total++;
                if (part == ".") {
                    folded = true;
                } else if (part == "..") {
                    if (!parts.empty() && parts.back() != "..") {
                        parts.pop_back();
                        // From here on, the next ordinary component ends the folding:
                        // "/a/../b/./c" gives "/b/./c", where V_compath would give "/b/c".
                        folded = true;
                    } else {
                        parts.push_back(part);
                    }
                } else if (folded) {
                    // The older form copies the rest unchanged once it has
                    // folded something and meets an ordinary component.
                    tail = c - part.size();
                    break;
                } else {
                    parts.push_back(part);
                }
            }
            part.clear();
            // The end is tested only after the last component has been handled, so a path without
            // a trailing separator loses nothing.
            if (*c == '\0')
                break;
        } else {
            part += *c;
        }
    }
    if (total > (size_t)kMaxComponents) {
        gen_error("[V2_compath]: too many directory components for \"%s\"", path);
        return path;
    }
    std::string out = "/";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            out += '/';
        out += parts[i];
    }
    // The tail is a copy of its own, so path can be overwritten below.
    if (!tail.empty()) {
        if (out.size() > 1)
            out += '/';
        out += tail;
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    size_t room = strlen(path);
    if (out.size() > room)
        out.resize(room);
    memcpy(path, out.c_str(), out.size() + 1);
    return path;
}

char *V_fullpath(const char *path, char *buffer)
{
    if (!path || !buffer)
        return nullptr;
    // While the view is active the path is passed on as written; otherwise the platform makes it a
    // full path. The buffer must hold 1024 bytes, as longer results are cut to 1023 characters.
    char *full = vp.active ? gen_strdup(path) : gen_platform_full_path(path);
    size_t n = strlen(full);
    if (n > kTextSize - 1)
        n = kTextSize - 1;
    memcpy(buffer, full, n);
    buffer[n] = '\0';
    gen_free_hook(full);
    return buffer;
}

char *V_relative_to_top(const char *path)
{
    if (!path || vp.count == 0)
        return nullptr;
    char *abs = gen_is_absolute_path(path) ? gen_strdup(path) : absolute_in_view(path);
    // The resolved top is tried first, then the alternate spelling. The top directory itself gives
    // ".", and a path outside both gives null.
    const char *rest = rest_under(vp.nodes[0], abs);
    if (!rest && vp.alternate_root)
        rest = rest_under(vp.alternate_root, abs);
    char *answer = rest ? gen_strdup(rest) : nullptr;
    gen_free_hook(abs);
    return answer;
}

// ---- Locating -----------------------------------------------------------------

char *V_locate(const char *path, int32_t intent)
{
    if (!path)
        return nullptr;
    if (!viewing())
        return gen_strdup(path);
    // With pairs the intent plays no part; the replacement directories alone decide.
    if (vp.pairs)
        return V_locate_pairs(path);
    char *p = expand_top(path);
    // The top view always comes first: a file found there hides every lower copy, and GEN_VP_TOP
    // does not even check that it exists.
    if (intent == GEN_VP_TOP || access(p, F_OK) == 0)
        return p;
    if (intent == GEN_VP_COPY_UP) {
        // The result is ignored on purpose of the flow: a file that exists in no view fails to
        // copy, and the caller gets the top name under which to create it.
        V_copy_to_top(p);
        return p;
    }
    char *rel = V_relative_to_top(p);
    // Outside the top view there is no counterpart to look for in the lower nodes.
    if (!rel)
        return p;
    for (int32_t i = 1; i < vp.count; i++) {
        char *candidate = gen_path_join(vp.nodes[i], rel);
        errno = 0;
        // Only a missing file lets the search go on. A file that exists but cannot be reached ends
        // it too, so the caller meets that error instead of a copy from further down.
        if (access(candidate, F_OK) == 0 || !missing_errno(errno)) {
            if (vp.debug)
                gen_info("Located file: %s", candidate);
            gen_free_hook(rel);
            gen_free_hook(p);
            return candidate;
        }
        gen_free_hook(candidate);
    }
    gen_free_hook(rel);
    // Not found anywhere: the top name goes back, so a later open fails on the path the caller
    // meant.
    return p;
}

char *V_locate_pairs(const char *path)
{
    if (!path)
        return nullptr;
    char *abs = gen_is_absolute_path(path) ? gen_strdup(path)
                                           : gen_path_join(recorded_cwd(), path);
    // Nodes 0 and 1 form the first pair, 2 and 3 the second; an odd last node has no partner and
    // is ignored.
    for (int32_t i = 0; i + 1 < vp.count; i += 2) {
        char *rel = gen_relative_path(vp.nodes[i], abs, false, 3);
        if (!rel)
            continue;
        char *candidate = gen_path_join(vp.nodes[i + 1], rel);
        gen_free_hook(rel);
        errno = 0;
        if (access(candidate, F_OK) == 0 || !missing_errno(errno)) {
            if (vp.debug)
                gen_info("Located file: %s", candidate);
            gen_free_hook(abs);
            return candidate;
        }
        gen_free_hook(candidate);
    }
    // Without a match the answer is the absolute form of the path, not the text as it was given.
    return abs;
}

int32_t V_copy_to_top(const char *path)
{
    if (!path)
        return -1;
    char *dir = gen_dirname(path);
    if (dir && access(dir, F_OK) != 0) {
        // The directory is missing in the top view, so it is made there only if some lower view
        // has it; otherwise there is no file to copy either.
        if (gen_access(dir, 0) != 0) {
            gen_free_hook(dir);
            return -1;
        }
        V_mkdir_top(dir);
    }
    gen_free_hook(dir);

    // gen_open searches the views and finds the lower file. This must come before the top file is
    // created, or the search would find that new, empty file.
    int in = gen_open(path, O_RDONLY, 0);
    if (in < 0)
        return -1;
    gen_statbuf st;
    uint32_t mode = gen_fstat(in, &st) == 0 ? (st.mode & 07777) : 0644;
    // Write permission is added, less what the umask takes away, because a copy of a read-only
    // file would otherwise refuse the writing it was made for.
    int out = open(path, O_WRONLY | O_CREAT, (mode_t)(mode | 0222));
    if (out < 0) {
        close(in);
        return -1;
    }
    char *buffer = static_cast<char *>(gen_calloc_hook(kCopyBlock, 1));
    int32_t result = 0;
    for (;;) {
        int64_t got = io_retry_invalid(true, in, buffer, kCopyBlock);
        if (got == 0)
            break;
        // A short write counts as failure as well, since the copy would lack data.
        if (got < 0 || io_retry_invalid(false, out, buffer, (uint64_t)got) != got) {
            result = -1;
            break;
        }
    }
    gen_free_hook(buffer);
    if (result == 0) {
        if (vp.debug)
            gen_info("Copied file to %s", path);
        close(in);
        close(out);
        return 0;
    }
    if (vp.debug)
        gen_perror("Unable to copy file to %s", path);
    close(in);
    close(out);
    // A partial copy must not stay, because it would hide the complete file in the lower view.
    unlink(path);
    return -1;
}

int32_t V_mkdir_top(const char *dir)
{
    if (!dir)
        return -1;
    // Parents missing in the top view are made first, so that a directory
    // that the view shows can always be written to.
    char *parent = gen_dirname(dir);
    // With only "/low/a/b" present and the top at "/top", the call for "/top/a/b" first makes
    // "/top/a". A parent equal to dir means the root was reached and ends the recursion.
    if (parent && strcmp(parent, dir) != 0 && access(parent, F_OK) != 0 &&
        gen_access(parent, 0) == 0)
        V_mkdir_top(parent);
    gen_free_hook(parent);
    gen_statbuf st;
    // The new directory takes the permissions of the one the view shows, or 0777 before the umask
    // when there is none.
    int32_t mode = gen_vp_stat(dir, &st) == 0 ? (int32_t)(st.mode & 07777) : 0777;
    return gen_mkdir(dir, mode);
}

int32_t V_stat_in_views(const char *path, gen_statbuf *buf)
{
    if (!path || !buf)
        return -1;
    char *p = viewing() ? expand_top(path) : gen_strdup(path);
    int32_t result = gen_stat64(p, buf);
    // Lower views are asked only after the plain path failed, so an entry in the top view wins.
    if (result != 0 && viewing()) {
        char *abs = p[0] == '/' ? gen_strdup(p)
                                : gen_strjoin_char(recorded_cwd(), '/', p);
        V2_compath(abs);
        const char *node = vp.nodes[0];
        size_t n = strlen(node);
        // The next character must end a component, so that "/w/topside" is not taken to lie under
        // "/w/top". Only the resolved top is compared here, not the alternate root.
        if (strncmp(abs, node, n) == 0 && (abs[n] == '/' || abs[n] == '\0')) {
            const char *rest = abs + n;
            while (*rest == '/')
                rest++;
            if (!*rest)
                rest = ".";
            for (int32_t i = 1; i < vp.count && result != 0; i++) {
                char *candidate = gen_path_join(vp.nodes[i], rest);
                result = gen_stat64(candidate, buf);
                gen_free_hook(candidate);
            }
        }
        gen_free_hook(abs);
    }
    gen_free_hook(p);
    return result;
}

void V_set_cwd(const char *dir)
{
    if (!dir)
        return;
    char *recorded;
    if (dir[0] != '/') {
        // A relative directory builds on the recorded one, so that must still be valid here; it is
        // freed only after the new text exists.
        recorded = gen_path_join(recorded_cwd(), dir);
        V_compath(recorded);
    } else {
        recorded = gen_strdup(dir);
    }
    gen_free_hook(vp.cwd);
    vp.cwd = recorded;
}

// ---- Operations through the view ----------------------------------------------

int32_t gen_access(const char *path, int32_t mode)
{
    // An execute test is turned into a read test, in or out of a view: 1 becomes 4, and 3 becomes
    // 6.
    if (mode & 1)
        mode = (mode & ~1) | 4;
    if (!path)
        return -1;
    if (!viewing())
        return access(path, mode);
    char *p = expand_top(path);
    int32_t result = access(p, mode);
    int failure = errno;
    // A file missing from the top counts as writable when any view holds it, whatever its
    // permissions there. The inner call has mode 0, so it cannot come back to this branch.
    if (result != 0 && (mode & 2) && missing_errno(failure)) {
        // Writing will place the file in the top view.
        if (gen_access(p, 0) == 0) {
            gen_free_hook(p);
            return 0;
        }
        errno = failure;
    }
    // Success, an error other than a missing file and a refused write test are final; only read
    // and existence tests go on to the lower views.
    if (result == 0 || !missing_errno(failure) || (mode & 2)) {
        gen_free_hook(p);
        errno = failure;
        return result;
    }
    char *rel = V_relative_to_top(p);
    if (rel) {
        for (int32_t i = 1; i < vp.count; i++) {
            char *candidate = gen_path_join(vp.nodes[i], rel);
            result = access(candidate, mode);
            failure = errno;
            gen_free_hook(candidate);
            if (result == 0 || !missing_errno(failure))
                break;
        }
        gen_free_hook(rel);
    }
    gen_free_hook(p);
    // Freeing may disturb errno, so the code of the last access is put back at the end.
    errno = failure;
    return result;
}

int32_t gen_creat(const char *path, int32_t mode)
{
    if (!path)
        return -1;
    // Only the owner's read and write bits survive, so a requested 0666 becomes 0600.
    mode &= 0600;
    if (!viewing())
        return creat(path, (mode_t)mode);
    char *p = expand_top(path);
    int32_t fd = creat(p, (mode_t)mode);
    if (fd < 0) {
        int failure = errno;
        char *dir = gen_dirname(p);
        // The second try is made only when the directory is missing in the top but visible in the
        // view and could be made there; otherwise the first error is reported.
        if (dir && access(dir, F_OK) != 0 && gen_access(dir, 0) == 0 &&
            V_mkdir_top(dir) == 0)
            fd = creat(p, (mode_t)mode);
        else
            errno = failure;
        gen_free_hook(dir);
    }
    gen_free_hook(p);
    return fd;
}

int32_t gen_open(const char *path, int32_t flags, int32_t mode)
{
    if (!path)
        return -1;
    if (!viewing())
        return gen_raw_open(path, flags, mode);
    int32_t intent = GEN_VP_SEARCH;
    // Updating and appending need the existing content, so a lower file is copied up first in
    // either mode. Plain writing follows the mode, and reading only searches.
    if ((flags & O_ACCMODE) == O_RDWR || (flags & O_APPEND))
        intent = GEN_VP_COPY_UP;
    else if ((flags & O_ACCMODE) == O_WRONLY)
        intent = intent_for_write();
    char *located = V_locate(path, intent);
    int32_t fd = gen_raw_open(located, flags, mode);
    int saved = errno;
    // errno is saved around the release, because callers read it to learn why the open failed.
    gen_free_hook(located);
    errno = saved;
    return fd;
}

static int32_t fopen_intent(const char *mode)
{
    bool write = false;
    // "rb" only searches and "wb" follows the write mode. Any letter not listed, such as '+' or
    // 'a', returns at once with a copy to the top, so "r+b" keeps the existing content.
    for (const char *m = mode; *m; m++) {
        switch (*m) {
        case 'b':
        case 'c':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'w':
            write = true;
            break;
        default:
            return GEN_VP_COPY_UP;
        }
    }
    return write ? intent_for_write() : GEN_VP_SEARCH;
}

FILE *gen_vp_fopen(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    if (!viewing())
        return gen_fsopen(path, mode);
    char *located = V_locate(path, fopen_intent(mode));
    FILE *stream = gen_fsopen(located, mode);
    int saved = errno;
    gen_free_hook(located);
    errno = saved;
    return stream;
}

FILE *gen_vp_fopen_regular(const char *path, const char *mode, bool *not_regular)
{
    *not_regular = false;
    // Reading only: the mode must begin with 'r' and hold no '+', so nothing is ever copied up or
    // created here.
    if (!path || !mode || mode[0] != 'r' || std::strchr(mode, '+')) {
        errno = EINVAL;
        return nullptr;
    }
    char *located = viewing() ? V_locate(path, GEN_VP_SEARCH) : gen_strdup(path);
    struct stat named;
    FILE *stream = nullptr;
    // Stays 0 when the path is not a regular file, so a null result with errno 0 goes together
    // with *not_regular.
    int saved = 0;
    // The status first, so that a device is not even opened (opening some
    // arms them); then an open that cannot wait for a pipe's writer, whose
    // own status settles a path that changed in between.
    if (stat(located, &named) == 0 && !S_ISREG(named.st_mode)) {
        *not_regular = true;
    } else {
        const int fd = gen_raw_open(located, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
        struct stat opened;
        if (fd < 0) {
            saved = errno;
        } else if (fstat(fd, &opened) != 0) {
            saved = errno;
            close(fd);
        } else if (!S_ISREG(opened.st_mode)) {
            *not_regular = true;
            close(fd);
        } else {
            // Non-blocking mode was wanted only for the open; the stream's reader expects ordinary
            // blocking reads.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            stream = fdopen(fd, mode);
            if (!stream) {
                saved = errno;
                // fdopen takes over the descriptor only on success, so after a failure it has to
                // be closed here.
                close(fd);
            }
        }
    }
    gen_free_hook(located);
    errno = saved;
    return stream;
}

FILE *gen_vp_freopen(const char *path, const char *mode, FILE *stream)
{
    if (!path || !mode || !stream)
        return nullptr;
    if (!viewing())
        return gen_freopen(path, mode, stream);
    char *located = V_locate(path, fopen_intent(mode));
    FILE *reopened = gen_freopen(located, mode, stream);
    int saved = errno;
    gen_free_hook(located);
    errno = saved;
    return reopened;
}

int32_t gen_vp_stat(const char *path, gen_statbuf *buf)
{
    if (!path || !buf)
        return -1;
    if (!viewing())
        return gen_stat(path, buf);
    char *p = expand_top(path);
    int32_t result = gen_stat(p, buf);
    if (result != 0) {
        int failure = errno;
        char *rel = V_relative_to_top(p);
        // Any failure in the top leads to the lower views, and the first that answers wins; unlike
        // in V_locate, an error other than a missing file does not stop the search.
        for (int32_t i = 1; rel && i < vp.count && result != 0; i++) {
            char *candidate = gen_path_join(vp.nodes[i], rel);
            result = gen_stat(candidate, buf);
            gen_free_hook(candidate);
        }
        gen_free_hook(rel);
        // When no view has the path, the caller sees the error of the top view, not that of the
        // last node tried.
        if (result != 0)
            errno = failure;
    }
    gen_free_hook(p);
    return result;
}

int32_t gen_unlink(const char *path)
{
    if (!path)
        return -1;
    // unlink, not remove: a directory is never taken away as if it were a
    // file.
    if (!viewing())
        return unlink(path) == 0 ? 0 : -1;
    char *p = expand_top(path);
    // Only the top view is changed; a copy in a lower view stays and becomes visible again once
    // the top file is gone.
    int32_t result = unlink(p) == 0 ? 0 : -1;
    if (result != 0) {
        int failure = errno;
        gen_statbuf st;
        if (gen_vp_stat(p, &st) == 0 && gen_stat(p, &st) != 0)
            failure = EPERM;  // only a lower view holds it
        errno = failure;
    }
    gen_free_hook(p);
    return result;
}

int32_t gen_remove(const char *path)
{
    if (!path)
        return -1;
    // Works on the path as given: no view is searched and "^" is not expanded.
    return unlink(path) == 0 ? 0 : -1;
}

int32_t gen_chdir(const char *dir)
{
    if (!dir)
        return -1;
    // Done before the attempt, so no remembered directory outlives a successful change.
    gen_forget_cwd();
    if (!viewing())
        return chdir(dir) == 0 ? 0 : -1;
    if (!*dir)
        return -1;
    char *p = expand_top(dir);
    int32_t result = chdir(p) == 0 ? 0 : -1;
    if (result != 0) {
        gen_statbuf st;
        // The directory may exist only in a lower view. It is then made in the top and entered
        // there, so that the process always stands in the writable view.
        if (V_stat_in_views(p, &st) != 0) {
            errno = ENOENT;
        } else if (!S_ISDIR(st.mode)) {
            errno = ENOTDIR;
        } else if (V_mkdir_top(p) != 0) {
            errno = EPERM;
        } else {
            result = chdir(p) == 0 ? 0 : -1;
        }
    }
    // Recorded only after success; otherwise later relative paths would be resolved against a
    // directory that was never entered.
    if (result == 0)
        V_set_cwd(p);
    gen_free_hook(p);
    return result;
}

char *gen_vp_top_path(const char *path)
{
    if (!path || vp.count == 0)
        return nullptr;
    char *resolved = resolved_for_nodes(path);
    if (!resolved)
        return nullptr;
    char *answer = nullptr;
    // A path already in the top is returned as resolved. With nodes "/top" and "/low",
    // "/low/src/a.c" becomes "/top" joined with "src/a.c". Whether that file exists is not
    // checked.
    if (rest_below_node(vp.nodes[0], resolved)) {
        answer = gen_strdup(resolved);
    } else {
        for (int32_t i = 1; i < vp.count && !answer; i++) {
            if (const char *rest = rest_below_node(vp.nodes[i], resolved))
                answer = gen_path_join(vp.nodes[0], rest);
        }
    }
    gen_free_hook(resolved);
    return answer;
}

char *gen_vp_lower_copy(const char *path)
{
    if (!path || vp.count == 0)
        return nullptr;
    char *resolved = resolved_for_nodes(path);
    if (!resolved)
        return nullptr;
    char *answer = nullptr;
    // The path is mapped to the node right after the one that contains it, and only an existing
    // file counts. A path in the last node has no lower copy.
    for (int32_t i = 0; i + 1 < vp.count && !answer; i++) {
        const char *rest = rest_below_node(vp.nodes[i], resolved);
        if (!rest)
            continue;
        char *candidate = gen_path_join(vp.nodes[i + 1], rest);
        if (access(candidate, F_OK) == 0)
            answer = candidate;
        else
            gen_free_hook(candidate);
    }
    gen_free_hook(resolved);
    return answer;
}

// ---- Source-root lists ----------------------------------------------------------

int32_t gen_srcroot_build(const char *text, char ***roots, char ***written,
                          int32_t count, bool resolve, bool normalise,
                          int32_t *index_map, uint8_t *added)
{
    if (!roots || !written)
        return count;
    if (count < 0)
        count = 0;
    if (!*roots || !*written) {
        gen_free_and_clear(roots);
        gen_free_and_clear(written);
        count = 0;
        *roots = static_cast<char **>(gen_calloc_hook(kMaxNodes + 1, sizeof(char *)));
        *written = static_cast<char **>(gen_calloc_hook(kMaxNodes + 1, sizeof(char *)));
    } else {
        // Room for the old entries, 128 new ones and the closing null pointer.
        int64_t room = (int64_t)count + kMaxNodes + 10;
        *roots = static_cast<char **>(gen_realloc_array(*roots, room, sizeof(char *)));
        *written = static_cast<char **>(gen_realloc_array(*written, room, sizeof(char *)));
    }
    int32_t added_now = 0;
    int32_t element = 0;
    const char *p = text ? text : "";
    while (text && *p) {
        const char *end = p;
        while (*end && *end != ';' && *end != ',')
            end++;
        size_t n = (size_t)(end - p);
        // Trailing separators go, but the last character stays, so "/" remains a root.
        while (n > 1 && is_sep(p[n - 1]))
            n--;
        char *root = gen_strndup(p, (int64_t)n);
        int32_t index = -1;
        // The map gets -2 for an empty element and -1 for one dropped beyond 128 new roots. "a;;b"
        // on an empty list gives 0, -2 and 1; a final ';' adds no element.
        if (n == 0) {
            index = -2;
        } else if (added_now < kMaxNodes) {
            char *value;
            if (resolve) {
                char buffer[kTextSize];
                value = gen_strdup(V_fullpath(root, buffer));
            } else {
                value = gen_strdup(root);
            }
            if (normalise)
                gen_normalize_path(value);
            int32_t same = -1;
            // Duplicates are merged only when the caller asks for a map and paths are not
            // resolved. The map entry then points to the earlier root, which may come from this
            // same text.
            if (!resolve && index_map) {
                for (int32_t i = 0; i < count && same < 0; i++) {
                    if (strcmp((*roots)[i], value) == 0)
                        same = i;
                }
            }
            if (same >= 0) {
                index = same;
                gen_free_hook(value);
            } else {
                (*roots)[count] = value;
                (*written)[count] = gen_is_absolute_path(root) && strcmp(root, value) != 0
                                        ? gen_strdup(root)
                                        : nullptr;
                index = count++;
                added_now++;
                // Set but never cleared here, so the caller has to start it at 0.
                if (added)
                    *added = 1;
            }
        }
        gen_free_hook(root);
        // The map needs room for every element of the text, empty and dropped ones included.
        if (index_map)
            index_map[element] = index;
        element++;
        p = *end ? end + 1 : end;
    }
    (*roots)[count] = nullptr;
    (*written)[count] = nullptr;
    return count;
}

int32_t gen_srcroot_set(const char *text)
{
    // The old strings are freed before text is read, so text must not point into the current list.
    gen_srcroot_clear();
    srcroots.count = gen_srcroot_build(text, &srcroots.roots, &srcroots.written,
                                       0, true, false, nullptr, nullptr);
    return srcroots.count;
}

int32_t gen_srcroot_add(const char *text, bool append)
{
    if (!append)
        gen_srcroot_clear();
    // Taken after a possible clear, so the result counts only the roots this call added.
    int32_t before = srcroots.count;
    srcroots.count = gen_srcroot_build(text, &srcroots.roots, &srcroots.written,
                                       srcroots.count, false, false, nullptr,
                                       nullptr);
    return srcroots.count - before;
}

int32_t gen_srcroot_get(char ***roots, char ***written)
{
    // The arrays are lent, not copied: the next set, add or clear may move or free them.
    if (roots)
        *roots = srcroots.roots;
    if (written)
        *written = srcroots.written;
    return srcroots.count;
}

void gen_srcroot_clear(void)
{
    for (int32_t i = 0; i < srcroots.count; i++) {
        gen_free_hook(srcroots.roots[i]);
        gen_free_hook(srcroots.written[i]);
    }
    gen_free_and_clear(&srcroots.roots);
    gen_free_and_clear(&srcroots.written);
    srcroots.count = 0;
}

void gen_srcroot_use_viewpath(bool use)
{
    srcroots.use_viewpath = use;
}

void gen_srcroot_paths_as_is(bool as_is)
{
    srcroots.as_is = as_is;
}

char *gen_srcroot_find(const char *path, int32_t *index, char **roots,
                       char **written, int32_t count)
{
    if (index)
        *index = -1;
    if (!path || !roots)
        return nullptr;
    char *p;
    if (!gen_is_absolute_path(path) && !srcroots.as_is)
        p = gen_path_join(gen_getcwd(), path);
    else
        p = gen_strdup(path);
    char *answer = nullptr;
    // The first matching root wins, not the longest: with "/a" before "/a/b", "/a/b/c.c" gives
    // "b/c.c" and index 0.
    for (int32_t i = 0; i < count && roots[i] && !answer; i++) {
        const char *rest = gen_path_under_root(roots[i], p);
        if (!rest && written && written[i])
            rest = gen_path_under_root(written[i], p);
        if (rest) {
            answer = gen_strdup(rest);
            if (index)
                *index = i;
        }
    }
    gen_free_hook(p);
    return answer;
}

char *gen_srcroot_relative_in(const char *path, int32_t *index, char **roots,
                              char **written, int32_t count,
                              int32_t as_is_override)
{
    if (index)
        *index = -1;
    // With the view path in use, the roots passed in are ignored and the path is taken relative to
    // the top view.
    if (srcroots.use_viewpath && viewing()) {
        if (index)
            *index = 0;
        return V_relative_to_top(path);
    }
    if (count <= 0)
        return nullptr;
    // gen_srcroot_find reads this setting from the shared state, so an override is put there for
    // one call and taken back afterwards; a negative override keeps the setting.
    bool saved = srcroots.as_is;
    if (as_is_override >= 0)
        srcroots.as_is = as_is_override != 0;
    char *answer = gen_srcroot_find(path, index, roots, written, count);
    srcroots.as_is = saved;
    return answer;
}

char *gen_srcroot_relative(const char *path, int32_t *index,
                           int32_t as_is_override)
{
    return gen_srcroot_relative_in(path, index, srcroots.roots, srcroots.written,
                                   srcroots.count, as_is_override);
}

bool gen_is_drive_path(const char *path)
{
    if (!path || !path[0])
        return false;
    // A bare "c:" counts, while "1:" passes the first test but fails the letter range; setting bit
    // 0x20 makes both cases of a letter equal.
    if (gen_isalnum((unsigned char)path[0]) && path[1] == ':' && path[2] == '\0')
        return ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
    for (size_t i = 0; path[i]; i++) {
        // Only the first separator matters: "c:/src" has a colon before it and counts, "/src" and
        // "lib/c:/x" do not.
        if (is_sep(path[i]))
            return i > 0 && path[i - 1] == ':';
    }
    return false;
}

const char *gen_path_under_root(const char *root, const char *path)
{
    if (!root || !path)
        return nullptr;
    bool fold = gen_is_drive_path(root);
    size_t n = strlen(root);
    // A root of only separators shrinks to length 0, so "/" contains every path that starts with a
    // separator.
    while (n > 0 && is_sep(root[n - 1]))
        n--;
    for (size_t i = 0; i < n; i++) {
        char a = root[i], b = path[i];
        if (fold) {
            a = lower_ascii(a);
            b = lower_ascii(b);
        }
        // Case is ignored only for drive roots, and the two separators do not match each other
        // here, unlike in rest_under.
        if (a != b)
            return nullptr;
    }
    if (path[n] == '\0')
        return gen_curdir_name();
    // Root "/src/" gives "lib/a.c" for "/src/lib/a.c" but refuses "/srcs/a.c", where 's' follows.
    // The result points into path and lives no longer than it.
    if (!is_sep(path[n]))
        return nullptr;
    const char *rest = path + n;
    while (is_sep(*rest))
        rest++;
    return *rest ? rest : gen_curdir_name();
}
