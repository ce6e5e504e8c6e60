// Path names as text: see genpath.h.
#include "base/genpath.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genstr.h"
#include "base/gensys.h"

namespace {

// This host writes '/'; a program may switch to '\\' at start-up.
char path_separator = '/';

// Both separators are recognised whatever path_separator holds, so paths written either way can be
// tested before they are normalized.
bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

// The colon is included so that a drive prefix such as "C:" also ends a directory part.
bool is_sep_or_colon(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Folds ASCII letters alone and ignores the locale; bytes above 127 compare as they are.
char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the case-insensitive common beginning of a and b.
size_t common_prefix_nocase(const char *a, const char *b)
{
    size_t i = 0;
    // The test for the end of a is enough: where b ends first, its null byte differs from a[i] and
    // stops the loop.
    while (a[i] != '\0' && fold(a[i]) == fold(b[i]))
        ++i;
    return i;
}

// dir is a case-insensitive prefix of p.
bool has_prefix_nocase(const char *p, const char *dir)
{
    // The common length reaches n only when the whole of dir was matched. An empty dir is a prefix
    // of everything, which the callers below have to allow for.
    size_t n = strlen(dir);
    return common_prefix_nocase(dir, p) == n;
}

bool has_dir_char(const char *s)
{
    for (; *s != '\0'; ++s)
        if (is_sep_or_colon(*s))
            return true;
    return false;
}

char *new_string(const char *s, size_t n)
{
    // No terminator is written here: the extra byte counts on the hook returning zeroed memory.
    // The caller owns the result and releases it with gen_free_hook.
    char *r = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    if (n != 0)
        memcpy(r, s, n);
    return r;
}

char *dup_or_null(const char *s)
{
    return s == nullptr ? nullptr : new_string(s, strlen(s));
}

char *dup_std(const std::string &s)
{
    return new_string(s.data(), s.size());
}

// Takes off one dot at most, so that ".o" and "o" name the same suffix; null passes through.
const char *skip_leading_dot(const char *s)
{
    return (s != nullptr && *s == '.') ? s + 1 : s;
}

// Searches the whole text, so callers pass a base name; otherwise the dot in "a.d/file" would be
// taken for the start of a suffix.
const char *last_dot(const char *s)
{
    return strrchr(s, '.');
}

// True when the text after the root separator needs folding at all: it holds
// two neighbouring characters that are both '/' or '.', a leading "./" not
// counted.
bool needs_folding(const char *rest)
{
    // A cheap test that spares most paths the split into components. It may say yes without need:
    // "a/.b" passes because of "/.", and the folding then gives back the same text.
    auto slash_or_dot = [](char c) { return c == '/' || c == '.'; };
    size_t start = (rest[0] == '.' && rest[1] == '/') ? 1 : 0;
    for (size_t i = start; rest[i] != '\0' && rest[i + 1] != '\0'; ++i)
        if (slash_or_dot(rest[i]) && slash_or_dot(rest[i + 1]))
            return true;
    return false;
}

// Folds the components of rest (the text after the root separator, or the
// whole relative part) and returns the folded text.
std::string fold_components(const std::string &rest, bool rooted)
{
    std::vector<std::string> comps;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos)
            j = rest.size();
        // Empty components are dropped, which is how "a//b" becomes "a/b".
        if (j > i)
            comps.emplace_back(rest, i, j - i);
        i = j + 1;
    }

    // Each pass removes one thing and starts again, since a removal can bring a new pair together:
    // "a/b/../../c" loses "b/..", then "a/..", and ends as "c".
    bool changed = true;
    while (changed) {
        changed = false;
        // "." after another component goes; a leading one stays unless it
        // stands before "..".
        for (size_t k = 1; k < comps.size(); ++k) {
            if (comps[k] == ".") {
                comps.erase(comps.begin() + static_cast<long>(k));
                changed = true;
                break;
            }
        }
        if (changed)
            continue;
        // The rule for pairs below does not let ".." cancel ".", so "./../a" has to become "../a"
        // here.
        if (comps.size() > 1 && comps[0] == "." && comps[1] == "..") {
            comps.erase(comps.begin());
            changed = true;
            continue;
        }
        for (size_t k = 0; k + 1 < comps.size(); ++k) {
            // A ".." cannot cancel another "..", so the climbs at the front of a relative path
            // such as "../../a" are kept.
            if (comps[k] != ".." && comps[k] != "." && comps[k + 1] == "..") {
                comps.erase(comps.begin() + static_cast<long>(k),
                            comps.begin() + static_cast<long>(k) + 2);
                changed = true;
                break;
            }
        }
        if (changed)
            continue;
        // Nothing lies above the root.
        if (rooted && !comps.empty() && comps[0] == "..") {
            // "/../a" becomes "/a". A relative path keeps its leading "..", as what lies above it
            // is not known from the text.
            comps.erase(comps.begin());
            changed = true;
        }
    }

    std::string out;
    for (size_t k = 0; k < comps.size(); ++k) {
        if (k != 0)
            out += '/';
        out += comps[k];
    }
    // A trailing separator written by the caller survives the folding.
    if (!out.empty() && rest.size() > 1 && rest.back() == '/')
        out += '/';
    return out;
}

// gen_path_skip_common, then the relative path, or null.
char *relative_path_once(const char *from, const char *to, int32_t max_up)
{
    // Here from is taken as a directory: from "/x/a/b" to "/x/c" the common "/x/" is skipped,
    // leaving f "a/b" and t "c", and the two levels of f give "../../c". The result is null when
    // more than max_up levels would be climbed.
    const char *f = from;
    const char *t = to;
    if (!gen_path_skip_common(&f, &t))
        return nullptr;
    // Nothing is left of from, so to lies inside it or is the same directory; the latter gives
    // ".". No climb is needed, hence this comes before the max_up test.
    if (*f == '\0')
        return *t != '\0' ? dup_or_null(t) : new_string(".", 1);
    if (max_up == 0)
        return nullptr;
    int32_t depth = gen_path_depth(f);
    if (depth > max_up || gen_is_absolute_path(f))
        return nullptr;
    if (depth == 1)
        return gen_path_join("..", t);
    // Two climbs are already in r, so the loop adds depth - 2 more. Normalizing in gen_path_join
    // leaves them standing, because ".." does not cancel "..".
    char *r = gen_path_join("../..", t);
    for (int32_t k = 2; k < depth; ++k) {
        char *next = gen_path_join("..", r);
        gen_free_hook(r);
        r = next;
    }
    return r;
}

}  // namespace

char gen_get_path_separator()
{
    return path_separator;
}

// Any other character leaves the separator unchanged. The return value is the argument, not the
// separator in force.
char gen_set_path_separator(char c)
{
    if (c == '/' || c == '\\')
        path_separator = c;
    return c;
}

// ---- Tests ----------------------------------------------------------------

bool gen_is_path_sep(char c)
{
    return is_sep(c);
}

bool gen_is_absolute_path(const char *p)
{
    if (p == nullptr || *p == '\0')
        return false;
    // Reading p[1] is within bounds because p is not empty. Whatever character stands before the
    // colon, the name counts as having a drive.
    if (is_sep(p[0]) || p[1] == ':')
        return true;
    // "~" and "~/x" count as absolute, "~user" does not; gen_is_absolute_path_loose accepts that
    // too.
    return p[0] == '~' && (p[1] == '\0' || is_sep(p[1]));
}

bool gen_path_is_absolute(const char *p)
{
    return gen_is_absolute_path(p);
}

bool gen_is_abs_path(const char *p)
{
    return gen_is_absolute_path(p);
}

bool gen_is_absolute_path_loose(const char *p)
{
    return gen_is_absolute_path(p) || (p != nullptr && p[0] == '~');
}

bool gen_looks_absolute_path(const char *p)
{
    if (p == nullptr || *p == '\0')
        return false;
    return p[0] == '/' || p[0] == '\\' || p[0] == '~' || p[1] == ':';
}

// Any colon counts as a directory mark here, so "ab:c" is refused, while gen_is_bare_name accepts
// it. Null and empty names give false.
bool gen_path_has_no_dir(const char *p)
{
    return p != nullptr && *p != '\0' && !has_dir_char(p);
}

bool gen_path_is_simple(const char *p)
{
    return gen_path_has_no_dir(p);
}

bool gen_is_bare_name(const char *p)
{
    if (p == nullptr || *p == '\0')
        return false;
    for (const char *s = p; *s != '\0'; ++s)
        if (is_sep(*s))
            return false;
    // A colon matters only after a single leading letter, as in "C:x".
    return !(is_letter(p[0]) && p[1] == ':');
}

bool gen_basename_equal(const char *p, const char *name)
{
    const char *base = gen_basename(p);
    // A path ending in a separator has an empty base name and matches nothing, not even an empty
    // name. Case counts.
    return base != nullptr && *base != '\0' && name != nullptr &&
           strcmp(base, name) == 0;
}

bool gen_filename_equal(const char *a, const char *b)
{
    return gen_strequal(a, b);
}

bool gen_same_directory(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // The common beginning may stop inside a file name: "src/ab.c" and "src/ac.c" share "src/a",
    // and neither "b.c" nor "c.c" holds a directory mark, so the directories agree. A '/' and a
    // '\\' at the same place differ here.
    size_t n = common_prefix_nocase(a, b);
    return !has_dir_char(a + n) && !has_dir_char(b + n);
}

// True for a name directly inside dir, not for deeper ones: with "src", "src/a.c" passes and
// "src/lib/a.c" fails.
bool gen_path_is_child(const char *dir, const char *p)
{
    if (dir == nullptr || p == nullptr || !has_prefix_nocase(p, dir))
        return false;
    size_t n = strlen(dir);
    const char *rest = p + n;
    // Unless dir ends in a separator, one must follow it in p, or "srcs/a" would pass as a child
    // of "src".
    if (n != 0 && !is_sep(dir[n - 1])) {
        if (!is_sep(*rest))
            return false;
    }
    while (is_sep(*rest))
        ++rest;
    return !has_dir_char(rest);
}

// Unlike gen_path_is_child, accepts any depth below dir. A p equal to dir passes only when dir
// itself ends in a separator.
bool gen_path_has_dir_prefix(const char *dir, const char *p)
{
    if (dir == nullptr || p == nullptr || !has_prefix_nocase(p, dir))
        return false;
    size_t n = strlen(dir);
    return (n != 0 && is_sep(dir[n - 1])) || is_sep(p[n]);
}

bool gen_path_ends_with(const char *a, const char *b, bool case_sensitive)
{
    if (a == nullptr || b == nullptr)
        return false;
    char sep = path_separator;
    std::string na;
    std::string nb;
    {
        // Normalizing works in place, so it is done on copies. It also brings both texts to the
        // current separator, which the comparisons below rely on.
        char *ca = dup_or_null(a);
        char *cb = dup_or_null(b);
        gen_normalize_path(ca);
        gen_normalize_path(cb);
        na = ca;
        nb = cb;
        gen_free_hook(ca);
        gen_free_hook(cb);
    }
    // With a separator in front of both, a match can begin only at a component boundary:
    // "/x/foo.c" ends with "foo.c" but not with "oo.c".
    if (na.empty() || na[0] != sep)
        na.insert(na.begin(), sep);
    if (nb.empty() || nb[0] != sep)
        nb.insert(nb.begin(), sep);

    // Leading "." and ".." components of b say nothing about the end of a and are passed over.
    // Each step stops on the separator that closes the component, so "/../inc/x.h" is compared as
    // "/inc/x.h".
    size_t start = 0;
    for (;;) {
        if (nb.compare(start, 3, std::string{sep, '.', sep}) == 0)
            start += 2;
        else if (nb.compare(start, 4, std::string{sep, '.', '.', sep}) == 0)
            start += 3;
        else
            break;
    }
    size_t len = nb.size() - start;
    if (na.size() < len)
        return false;
    const char *x = na.c_str() + (na.size() - len);
    const char *y = nb.c_str() + start;
    for (size_t i = 0; i < len; ++i) {
        char cx = case_sensitive ? x[i] : fold(x[i]);
        char cy = case_sensitive ? y[i] : fold(y[i]);
        if (cx != cy)
            return false;
    }
    return true;
}

bool gen_has_suffix(const char *p, const char *s)
{
    const char *suffix = gen_suffix(p);
    if (suffix == nullptr)
        return false;
    // With no suffix given, having one at all is enough.
    if (s == nullptr)
        return true;
    s = skip_leading_dot(s);
    size_t n = strlen(s);
    // The lengths are compared as well, since "c" alone would match the beginning of "cpp".
    return strlen(suffix) == n && common_prefix_nocase(s, suffix) == n;
}

bool gen_path_has_suffix(const char *p, const char *s)
{
    return gen_has_suffix(p, s);
}

bool gen_same_stem(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    const char *ba = gen_basename(a);
    const char *bb = gen_basename(b);
    int32_t la = gen_stem_length(ba);
    int32_t lb = gen_stem_length(bb);
    // Equal lengths are checked first, which keeps memcmp inside both names. Directories are
    // ignored: "a/x.c" and "b/x.h" have the same stem.
    return la == lb && memcmp(ba, bb, static_cast<size_t>(la)) == 0;
}

// ---- Pointers into the argument -------------------------------------------

char *gen_basename(const char *p)
{
    if (p == nullptr)
        return nullptr;
    const char *last = nullptr;
    for (const char *s = p; *s != '\0'; ++s)
        if (is_sep(*s))
            last = s;
    // For "a/b/" this points at the terminator, an empty name rather than null. The result lies
    // inside p, so it must not be freed and lasts as long as p does.
    if (last != nullptr)
        return const_cast<char *>(last + 1);
    if (is_letter(p[0]) && p[1] == ':')
        return const_cast<char *>(p + 2);
    return const_cast<char *>(p);
}

// Differs from gen_basename in cutting after any colon: "ab:c" gives "c" here and "ab:c" there.
char *gen_path_tail(const char *p)
{
    if (p == nullptr)
        return nullptr;
    const char *r = p;
    for (const char *s = p; *s != '\0'; ++s)
        if (is_sep_or_colon(*s))
            r = s + 1;
    return const_cast<char *>(r);
}

char *gen_path_last_component(const char *p)
{
    return gen_path_tail(p);
}

// Gives the text after the last dot of the base name, or null without a dot. The result may be a
// literal instead of a pointer into p, so don't compute offsets from it.
const char *gen_suffix(const char *p)
{
    if (p == nullptr)
        return nullptr;
    const char *dot = last_dot(gen_basename(p));
    if (dot == nullptr)
        return nullptr;
    const char *candidate = dot + 1;
    size_t len = strlen(p);
    // Only a name that may end in a version number goes on. At least five characters before the
    // candidate mean that p has six or more, which keeps the indexes below from wrapping.
    if (!is_digit(*candidate) || candidate - p < 5 || !is_digit(p[len - 1]))
        return candidate;

    // Shared-library versions: "libm.so.6" and "libm.so.6.1" are "so"
    // files. The walks stop at the fourth character.
    const size_t floor = 3;
    // In "libm.so.6.1" the first walk goes from index 10 to the dot at 9, the second from 8 to the
    // dot at 7, and ".so" is then found at 4 to 6. No more than two numbers are stepped over.
    size_t i = len - 1;
    while (i > floor && is_digit(p[i]))
        --i;
    if (p[i] != '.')
        return candidate;
    if (i - 1 > floor && is_digit(p[i - 1])) {
        size_t j = i - 1;
        while (j > floor && is_digit(p[j]))
            --j;
        if (p[j] != '.')
            return candidate;
        i = j;
    }
    if (i >= 3 && p[i - 3] == '.' && p[i - 2] == 's') {
        if (p[i - 1] == 'o')
            return "so";
        if (p[i - 1] == 'a')
            return "sa";
    }
    return candidate;
}

// "/usr/lib" gives "/lib", "C:/x" gives "/x" and "/usr" gives its leading "/"; a name with no
// separator or colon gives null. After a colon the result points past it, possibly at the
// terminator.
char *gen_path_first_sep(const char *p)
{
    if (p == nullptr)
        return nullptr;
    const char *s = p;
    const char *last_leading = nullptr;
    while (is_sep(*s))
        last_leading = s++;
    for (; *s != '\0'; ++s) {
        if (is_sep(*s))
            return const_cast<char *>(s);
        if (*s == ':')
            return const_cast<char *>(s + 1);
    }
    return const_cast<char *>(last_leading);
}

// Expects a base name that is not null. A name such as ".profile" has a stem of length 0.
int32_t gen_stem_length(const char *name)
{
    const char *dot = last_dot(name);
    return static_cast<int32_t>(dot != nullptr ? dot - name : strlen(name));
}

// ---- New strings ----------------------------------------------------------

char *gen_dirname(const char *p)
{
    if (p == nullptr)
        return nullptr;
    const char *last = nullptr;
    for (const char *s = p; *s != '\0'; ++s)
        if (is_sep_or_colon(*s))
            last = s;
    if (last == nullptr)
        return nullptr;
    size_t k = static_cast<size_t>(last - p);
    // The last mark is kept where dropping it would change the meaning: "/a" gives "/", "C:/a"
    // gives "C:/" and "C:a" gives "C:", while "a/b" gives "a". The test for k == 0 must come
    // first, as it guards p[k - 1].
    bool keep = k == 0 || *last == ':' || p[k - 1] == ':';
    return new_string(p, keep ? k + 1 : k);
}

char *gen_path_dirname(const char *p)
{
    return gen_dirname(p);
}

// Leading separators are skipped and a colon stays with its component: "/usr/lib" gives "usr",
// "C:/x" gives "C:". A path of separators alone gives an empty string.
char *gen_path_first_component(const char *p)
{
    if (p == nullptr)
        return nullptr;
    while (is_sep(*p))
        ++p;
    const char *s = p;
    while (*s != '\0' && !is_sep(*s)) {
        if (*s == ':') {
            ++s;
            break;
        }
        ++s;
    }
    return new_string(p, static_cast<size_t>(s - p));
}

char *gen_path_join(const char *dir, const char *name)
{
    // An absolute name replaces dir, except one that begins with '~', which is joined like an
    // ordinary name. Copies made here and just below are not normalized.
    if (name != nullptr && name[0] != '~' && gen_is_absolute_path(name))
        return dup_or_null(name);
    if (dir == nullptr || *dir == '\0')
        return dup_or_null(name);
    std::string text = dir;
    if (name != nullptr && *name != '\0' && !is_sep(text.back()))
        text += path_separator;
    if (name != nullptr)
        text += name;
    char *r = dup_std(text);
    gen_normalize_path(r);
    // Folding can consume everything, as with "a" and ".."; the current directory is then written
    // as ".".
    if (*r == '\0') {
        gen_free_hook(r);
        return new_string(".", 1);
    }
    return r;
}

char *gen_path_join_ex(const char *dir, const char *name, int32_t /*flag*/)
{
    return gen_path_join(dir, name);
}

// Takes ownership of dir. It is freed after the join has copied from it, so name may point into
// dir.
char *gen_path_append(char *dir, const char *name)
{
    char *r = gen_path_join(dir, name);
    gen_free_hook(dir);
    return r;
}

// Unlike gen_path_join, leaves "~/x" as it is instead of placing it under base. An empty p gives a
// copy of base, and neither kind of copy is normalized.
char *gen_resolve_path(const char *base, const char *p)
{
    if (p == nullptr || *p == '\0')
        return dup_or_null(base);
    if (base == nullptr || *base == '\0' || gen_is_absolute_path(p))
        return dup_or_null(p);
    return gen_path_join(base, p);
}

char *gen_resolve_path_free(char *base, const char *p)
{
    char *r = gen_resolve_path(base, p);
    gen_free_hook(base);
    return r;
}

// Resolves from left to right, so an absolute part discards what came before: "/a", "b", "c" give
// "/a/b/c", but "/a", "b", "/c" give "/c". The intermediate string is freed on the way.
char *gen_resolve_path3(const char *a, const char *b, const char *c)
{
    return gen_resolve_path_free(gen_resolve_path(a, b), c);
}

char *gen_resolve_join(const char *a, const char *b, const char *c)
{
    return gen_path_append(gen_resolve_path(a, b), c);
}

char *gen_resolve_join3(const char *a, const char *b, const char *c,
                        const char *d)
{
    return gen_path_append(gen_resolve_path3(a, b, c), d);
}

char *gen_relative_path(const char *from, const char *to, bool retry_full,
                        int32_t max_up)
{
    if (from == nullptr || to == nullptr)
        return nullptr;
    // The names are tried as written first; the full paths are made only when that fails and
    // retry_full allows it. The same max_up applies to both tries.
    char *r = relative_path_once(from, to, max_up);
    if (r != nullptr || !retry_full)
        return r;
    char *full_from = gen_platform_full_path(from);
    char *full_to = gen_platform_full_path(to);
    if (full_from != nullptr && full_to != nullptr)
        r = relative_path_once(full_from, full_to, max_up);
    gen_free_hook(full_from);
    gen_free_hook(full_to);
    return r;
}

char *gen_replace_suffix(const char *p, const char *s)
{
    s = skip_leading_dot(s);
    if (p == nullptr)
        return dup_or_null(s);
    const char *base = gen_basename(p);
    const char *dot = last_dot(base);
    // The dot was found in the base name but points into p, so dot - p is the length with the
    // directory: "a.d/x.c" keeps "a.d/x". A null s then drops the suffix, while an empty one
    // leaves a final dot.
    std::string text(p, dot != nullptr ? static_cast<size_t>(dot - p)
                                        : strlen(p));
    if (s != nullptr) {
        text += '.';
        text += s;
    }
    return dup_std(text);
}

char *gen_basename_replace_suffix(const char *p, const char *s)
{
    return gen_replace_suffix(gen_basename(p), s);
}

// Keeps the suffix already there: "x.c" and "o" give "x.c.o".
char *gen_add_suffix(const char *p, const char *s)
{
    s = skip_leading_dot(s);
    if (p == nullptr)
        return dup_or_null(s);
    if (s == nullptr)
        return dup_or_null(p);
    std::string text = p;
    text += '.';
    text += s;
    return dup_std(text);
}

char *gen_make_derived_path(const char *dir, const char *p, const char *infix,
                            const char *s)
{
    // This comes before the dot is taken off s, because s serves here as a whole file name, where
    // a leading dot belongs to it.
    if (p == nullptr)
        return gen_path_join(dir, s);
    s = skip_leading_dot(s);
    const char *base = gen_basename(p);
    std::string text;
    if (dir != nullptr && *dir != '\0') {
        text += dir;
        text += path_separator;
    }
    // The directory of p is dropped for dir: "out", "src/a.c", "-1" and ".o" give "out/a-1.o".
    text.append(base, static_cast<size_t>(gen_stem_length(base)));
    if (infix != nullptr)
        text += infix;
    if (s != nullptr) {
        text += '.';
        text += s;
    }
    char *r = dup_std(text);
    // A dir that already ends in a separator now has two in a row; normalizing folds them into
    // one.
    if (dir != nullptr)
        gen_normalize_path(r);
    return r;
}

char *gen_symbol_file_name(const char *p)
{
    // The suffix may be given with or without its dot, as gen_replace_suffix takes one off: with
    // ".sym", "dir/a.p" becomes "dir/a.sym".
    return gen_replace_suffix(p, gen_getenv("PANDOSYM", ".sym"));
}

// ---- In place -------------------------------------------------------------

void gen_normalize_path(char *p)
{
    gen_normalize_path_ex(p, true);
}

void gen_normalize_path_full(char *p)
{
    gen_normalize_path_ex(p, true);
}

// Without full, backslashes, the drive letter and the separator in use are left alone; just the
// components between '/' are folded.
void gen_normalize_slashes(char *p)
{
    gen_normalize_path_ex(p, false);
}

void gen_normalize_path_ex(char *p, bool full)
{
    if (p == nullptr)
        return;
    size_t len = strlen(p);
    size_t root = 0;  // length of the root prefix
    if (full) {
        // This must come first: the root test and the folding below know only '/'.
        for (size_t i = 0; i < len; ++i)
            if (p[i] == '\\')
                p[i] = '/';
        if (p[0] == '/' && p[1] == '/') {
            // For "//host/share/x" the root is "//host", so no ".." further on can remove the host
            // name.
            root = 2;
            while (p[root] != '\0' && p[root] != '/')
                ++root;
        } else if (is_letter(p[0]) && p[1] == ':') {
            if (p[0] >= 'a' && p[0] <= 'z')
                p[0] = static_cast<char>(p[0] - 'a' + 'A');
            root = 2;
        }
    }
    // "C:a" is relative to its drive and not rooted, so a ".." at its front is kept, whereas
    // "C:/../a" becomes "C:/a".
    bool rooted = p[root] == '/';
    size_t rest_start = rooted ? root + 1 : root;

    if (needs_folding(p + rest_start)) {
        std::string folded = fold_components(p + rest_start, rooted);
        // Folding removes characters and adds none, so the result and its terminator fit in the
        // caller's buffer.
        memcpy(p + rest_start, folded.c_str(), folded.size() + 1);
    }

    if (full && path_separator != '/') {
        for (char *s = p; *s != '\0'; ++s)
            if (*s == '/')
                *s = path_separator;
    }
}

// ---- Helpers of gen_relative_path -----------------------------------------

bool gen_path_skip_common(const char **a, const char **b)
{
    if (a == nullptr || b == nullptr || !gen_is_absolute_path(*a) ||
        !gen_is_absolute_path(*b))
        return false;
    // Case and the kind of separator are ignored, so "C:\\X" and "c:/x" agree.
    auto norm = [](char c) { return c == '\\' ? '/' : fold(c); };
    const char *x = *a;
    const char *y = *b;
    const char *mark_a = x;
    const char *mark_b = y;
    size_t i = 0;
    while (x[i] != '\0' && y[i] != '\0' && norm(x[i]) == norm(y[i])) {
        // The marks remember the place after the last common separator. The one at index 0 is left
        // out, so "/a" and "/b", which share nothing but the root, do not count as having a common
        // part.
        if (i != 0 && norm(x[i]) == '/') {
            mark_a = x + i + 1;
            mark_b = y + i + 1;
        }
        ++i;
    }
    const char *na;
    const char *nb;
    // When one path ends where the other has a separator, the match is a whole component and that
    // separator is skipped: "/x" and "/x/y" leave "" and "y". Otherwise it goes back to the marks:
    // "/x/ab" and "/x/ac" leave "ab" and "ac", not "b" and "c".
    if (x[i] == '\0' && y[i] == '\0') {
        na = x + i;
        nb = y + i;
    } else if (x[i] == '\0' && is_sep(y[i])) {
        na = x + i;
        nb = y + i + 1;
    } else if (y[i] == '\0' && is_sep(x[i])) {
        na = x + i + 1;
        nb = y + i;
    } else {
        na = mark_a;
        nb = mark_b;
    }
    bool moved = na != *a || nb != *b;
    *a = na;
    *b = nb;
    return moved;
}

int32_t gen_path_depth(const char *p)
{
    if (p == nullptr || *p == '\0')
        return 0;
    // Counts by separators: "a/b" is 1 + 1, "/a/b" is 0 + 2, both 2. Repeated separators each
    // count, so the text should be folded beforehand.
    int32_t total = is_sep(p[0]) ? 0 : 1;
    size_t len = 0;
    for (const char *s = p; *s != '\0'; ++s, ++len)
        if (is_sep(*s))
            ++total;
    // A trailing separator opens no further level: "a/b/" counts 3 and gives 2. A lone "/" stays
    // at 1.
    if (total >= 2 && is_sep(p[len - 1]))
        --total;
    return total;
}
