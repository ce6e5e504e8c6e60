// Null-tolerant string toolkit. Case folding is plain ASCII on purpose: the
// callers compare option names, file names and protocol words, whose meaning
// must not change with the host's locale.
#include "base/genstr.h"

#include <climits>
#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"

namespace {

// Tests the range 'A'..'Z' directly instead of calling tolower, so the locale has no say and bytes
// of 0x80 or more pass through unchanged.
inline char fold_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char fold_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A zero-filled, terminated block for a string of len characters.
char *alloc_string(uint64_t len)
{
    // The extra byte holds the terminator. Because the block starts zeroed, the functions that
    // fill it copy only the characters and write no '\0' themselves.
    return static_cast<char *>(gen_calloc_hook(len + 1, 1));
}

// Order of two strings over at most n characters (n < 0: no limit), as -1, 0
// or 1. Characters compare as signed bytes after optional folding, so that
// bytes of 0x80 and more order before ASCII; a string that ends first orders
// first whatever the other's byte.
int32_t order_signed(const char *a, const char *b, int64_t n, bool fold)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    for (int64_t i = 0; n < 0 || i < n; i++) {
        char ca = a[i];
        char cb = b[i];
        if (fold) {
            // Folding goes to lower case, which decides where the characters between 'Z' and 'a'
            // sort: '_' (95) comes before any letter, since 'A' is compared as 'a' (97).
            ca = fold_lower(ca);
            cb = fold_lower(cb);
        }
        if (ca != cb) {
            // The end tests must come before the signed comparison. Byte 0x80 is -128 as a signed
            // char, below the terminator's 0, so without them "" would order after "\x80".
            if (ca == '\0')
                return -1;
            if (cb == '\0')
                return 1;
            return static_cast<signed char>(ca) < static_cast<signed char>(cb) ? -1 : 1;
        }
        // Equal characters that are both '\0' mean both strings ended here; going on would read
        // past the terminators.
        if (ca == '\0')
            return 0;
    }
    return 0;
}

// Equal over the first n characters of each (n < 0: no limit); both must end
// together when one ends within them.
bool equal_upto(const char *a, const char *b, int64_t n, bool fold)
{
    for (int64_t i = 0; n < 0 || i < n; i++) {
        char ca = a[i];
        char cb = b[i];
        if (fold) {
            ca = fold_lower(ca);
            cb = fold_lower(cb);
        }
        // A string that ends early differs here, its '\0' against a real character, so neither
        // string is read past its end.
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
    return true;
}

// s begins with the first n characters of p (n < 0: all of p).
bool has_prefix(const char *s, const char *p, int64_t n, bool fold)
{
    // The limit is tested before p[i] is read, so p needs no terminator within its first n
    // characters. An s shorter than the prefix fails at its own '\0', and an empty prefix matches
    // without reading s.
    for (int64_t i = 0; (n < 0 || i < n) && p[i] != '\0'; i++) {
        char cs = s[i];
        char cp = p[i];
        if (fold) {
            cs = fold_lower(cs);
            cp = fold_lower(cp);
        }
        if (cs != cp)
            return false;
    }
    return true;
}

bool is_delim(char c, const char *delims)
{
    // strchr would also find the terminator; that is not a delimiter.
    return c != '\0' && std::strchr(delims, c) != nullptr;
}

// New string from parts, each NULL part read as "".
char *join_parts(const char *const *parts, int count)
{
    // The first pass measures and the second copies, so there is a single allocation: {"ab", NULL,
    // "c"} gives a total of 3 and the text "abc". The result is a new string even when every part
    // is NULL or empty.
    uint64_t total = 0;
    for (int i = 0; i < count; i++)
        if (parts[i])
            total += std::strlen(parts[i]);
    char *out = alloc_string(total);
    char *w = out;
    for (int i = 0; i < count; i++) {
        if (!parts[i])
            continue;
        size_t len = std::strlen(parts[i]);
        std::memcpy(w, parts[i], len);
        w += len;
    }
    return out;
}

// Frees the first argument of an append function once its result is built.
char *after_append(char *old, char *result)
{
    // The result was passed as an argument, so it was fully built before this body runs. That lets
    // the other strings of an append point into the old one. The old string is released even when
    // the result is null.
    if (old)
        gen_free_hook(old);
    return result;
}

}  // namespace

int32_t gen_strlen(const char *s)
{
    size_t len = std::strlen(s);
    // The cast below keeps the low 32 bits, so a length of 2^32 + 5 would come back as 5 after the
    // error is reported.
    if (len > static_cast<size_t>(INT32_MAX))
        gen_error("%s", "result of strlen() call truncated");
    return static_cast<int32_t>(len);
}

// ---- Equality ----------------------------------------------------------------

bool gen_strequal_exact(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

bool gen_strequal(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return equal_upto(a, b, -1, true);
}

bool gen_strnequal_exact(const char *a, const char *b, uint64_t n)
{
    // Null is settled before n is looked at: null against "x" is unequal even with n = 0, while
    // two non-null strings are equal for n = 0.
    if (!a || !b)
        return a == b;
    // A count too large for int64_t would turn negative in the cast, so it is mapped explicitly to
    // -1, which equal_upto reads as no limit.
    return equal_upto(a, b, n > INT64_MAX ? -1 : static_cast<int64_t>(n), false);
}

bool gen_strncaseequal(const char *a, const char *b, uint64_t n)
{
    if (!a || !b)
        return a == b;
    return equal_upto(a, b, n > INT64_MAX ? -1 : static_cast<int64_t>(n), true);
}

// ---- Ordering ------------------------------------------------------------------

int32_t gen_strcmp(const char *a, const char *b)
{
    // Only the sign of the result is meaningful. strcmp compares unsigned bytes, so here 0x80 and
    // above order after ASCII, while the order_signed functions put them before it.
    return std::strcmp(a ? a : "", b ? b : "");
}

int32_t gen_strcasecmp(const char *a, const char *b)
{
    return order_signed(a, b, -1, true);
}

int32_t gen_strncmp(const char *a, const char *b, int32_t n)
{
    // Zero and negative counts compare nothing and are equal. They must stop here, because
    // order_signed would take a negative n as no limit.
    if (n < 1)
        return 0;
    return order_signed(a, b, n, false);
}

int32_t gen_strncasecmp(const char *a, const char *b, int64_t n)
{
    if (n < 1)
        return 0;
    return order_signed(a, b, n, true);
}

// ---- Prefix and suffix ---------------------------------------------------------

bool gen_strprefix(const char *s, const char *p)
{
    if (!p)
        return true;
    if (!s)
        return false;
    return has_prefix(s, p, -1, false);
}

bool gen_strnprefix(const char *s, const char *p, uint32_t n)
{
    if (!p)
        return true;
    if (!s)
        return false;
    // The unsigned 32-bit n widens to int64_t without becoming negative, so a large count cannot
    // be mistaken for no limit. With n = 0 any non-null s matches.
    return has_prefix(s, p, n, false);
}

bool gen_strcaseprefix(const char *s, const char *p)
{
    if (!p)
        return true;
    if (!s)
        return false;
    return has_prefix(s, p, -1, true);
}

bool gen_strncaseprefix(const char *s, const char *p, uint32_t n)
{
    if (!p)
        return true;
    if (!s)
        return false;
    return has_prefix(s, p, n, true);
}

bool gen_strsuffix(const char *s, const char *x)
{
    if (!x)
        return true;
    if (!s)
        return false;
    size_t ls = std::strlen(s);
    size_t lx = std::strlen(x);
    // This check keeps ls - lx below from wrapping around, both being unsigned.
    if (lx > ls)
        return false;
    return std::memcmp(s + ls - lx, x, lx) == 0;
}

// ---- Searches --------------------------------------------------------------------

char *gen_strstr(const char *h, const char *n)
{
    // An empty needle finds nothing here, whereas std::strstr alone would return h for it.
    if (!h || !n || *n == '\0')
        return nullptr;
    return const_cast<char *>(std::strstr(h, n));
}

char *gen_strcasestr(const char *h, const char *n)
{
    if (!h || !n || *h == '\0')
        return nullptr;
    // Tries the needle at each position of h from the left. An empty needle matches at once and
    // gives h, provided h itself is not empty.
    for (const char *p = h; *p != '\0'; p++)
        if (has_prefix(p, n, -1, true))
            return const_cast<char *>(p);
    return nullptr;
}

namespace {

char *last_occurrence(const char *h, const char *n, bool fold)
{
    if (!h || !n)
        return nullptr;
    size_t lh = std::strlen(h);
    size_t ln = std::strlen(n);
    // Besides saving work, this keeps the unsigned lh - ln below from wrapping around.
    if (ln > lh)
        return nullptr;
    // Walks from the last position where n still fits down to 0. The decrement happens in the
    // test, so for lengths 5 and 2 pos starts at 4 and the body first sees 3. An empty n matches
    // at once at pos = lh, the terminator of h.
    for (size_t pos = lh - ln + 1; pos-- > 0;)
        if (has_prefix(h + pos, n, -1, fold))
            return const_cast<char *>(h + pos);
    return nullptr;
}

}  // namespace

char *gen_strrstr(const char *h, const char *n)
{
    return last_occurrence(h, n, false);
}

char *gen_strrcasestr(const char *h, const char *n)
{
    return last_occurrence(h, n, true);
}

// ---- Tokenizers --------------------------------------------------------------------

char *gen_strtok(char *s, const char *delims, char **next)
{
    if (!s)
        return nullptr;
    // Without delimiters the whole string is one token and *next becomes null, so nothing remains
    // for a further call.
    if (!delims || *delims == '\0') {
        if (next)
            *next = nullptr;
        return *s != '\0' ? s : nullptr;
    }
    // Leading delimiters are skipped, so runs of them yield no empty tokens: ",,a,b" split at ","
    // gives "a" and leaves *next at "b".
    while (is_delim(*s, delims))
        s++;
    char *token = s;
    while (*s != '\0' && !is_delim(*s, delims))
        s++;
    if (*s != '\0') {
        *s = '\0';
        if (next)
            *next = s + 1;
    } else if (next) {
        *next = nullptr;
    }
    // Empty only when s was empty or held nothing but delimiters; *next is then null as well.
    return *token != '\0' ? token : nullptr;
}

char *gen_strsep(char *s, const char *delims, char **next)
{
    // *next is left untouched on this path. An empty rest ends the walk, so "a," yields "a" and
    // then null, with no empty last field.
    if (!s || *s == '\0')
        return nullptr;
    // is_delim hands delims to strchr, which needs a real string. With "" no character is a
    // delimiter and all of s comes back as one field.
    if (!delims)
        delims = "";
    // Unlike gen_strtok, leading delimiters are not skipped: "a,,b" split at "," gives "a", "" and
    // "b".
    char *p = s;
    while (*p != '\0' && !is_delim(*p, delims))
        p++;
    if (*p != '\0') {
        *p = '\0';
        if (next)
            *next = p + 1;
    } else if (next) {
        *next = nullptr;
    }
    return s;
}

namespace {

// The copy of len characters at s, without one enclosing pair of double
// quotes when it has one.
char *dup_unquoted(const char *s, size_t len)
{
    // The length test keeps a lone quote character, which is both first and last, from being taken
    // as a pair.
    if (len >= 2 && s[0] == '"' && s[len - 1] == '"')
        return gen_strndup(s + 1, static_cast<int64_t>(len - 2));
    return gen_strndup(s, static_cast<int64_t>(len));
}

}  // namespace

void gen_split_first_word(const char *s, char **word, char **rest)
{
    if (!s) {
        if (word)
            *word = nullptr;
        if (rest)
            *rest = nullptr;
        return;
    }
    bool in_quotes = false;
    size_t i = 0;
    while (s[i] != '\0') {
        // This test precedes the quote test so that an escaped quote does not toggle in_quotes.
        // Both characters are stepped over but stay in the word. Reading s[i + 1] is in bounds
        // because s[i] is not the terminator.
        if (s[i] == '\\' && (s[i + 1] == '"' || s[i + 1] == '\\')) {
            i += 2;
            continue;
        }
        // Spaces inside quotes do not end the word: for "a b" c, with the quotes in the text, the
        // scan stops at i = 5, giving the word a b and the rest c. An unclosed quote makes the
        // word run to the end of the text.
        if (s[i] == '"')
            in_quotes = !in_quotes;
        else if (s[i] == ' ' && !in_quotes)
            break;
        i++;
    }
    // *rest points into s itself and is not a separate allocation. Only one space is consumed, so
    // further spaces stay at its start, and a text ending in that space gives "" instead of null.
    if (rest)
        *rest = s[i] == ' ' ? const_cast<char *>(s + i + 1) : nullptr;

    char *copy = dup_unquoted(s, i);
    // A word quoted twice over ("\"x\"" written inside quotes) loses both
    // pairs.
    size_t len = std::strlen(copy);
    if (len >= 2 && copy[0] == '"' && copy[len - 1] == '"') {
        char *inner = dup_unquoted(copy, len);
        gen_free_hook(copy);
        copy = inner;
    }
    if (word)
        *word = copy;
    else
        gen_free_hook(copy);
}

// ---- Copies --------------------------------------------------------------------------

char *gen_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t len = std::strlen(s);
    char *out = alloc_string(len);
    std::memcpy(out, s, len);
    return out;
}

char *gen_strndup(const char *s, int64_t n)
{
    // A negative n counts as no string and gives null, while n = 0 gives a new empty string.
    if (!s || n < 0)
        return nullptr;
    // The block is n + 1 bytes whatever the length of s: callers fill the
    // rest in place.
    char *out = alloc_string(static_cast<uint64_t>(n));
    // strnlen stops at n, so s needs no terminator within its first n characters; a shorter s
    // leaves the remainder of the block zero.
    std::memcpy(out, s, strnlen(s, static_cast<size_t>(n)));
    return out;
}

char *gen_strdup_lower(const char *s)
{
    char *out = gen_strdup(s);
    if (out)
        for (char *p = out; *p != '\0'; p++)
            *p = fold_lower(*p);
    return out;
}

char *gen_strdup_upper(const char *s)
{
    char *out = gen_strdup(s);
    if (out)
        for (char *p = out; *p != '\0'; p++)
            *p = fold_upper(*p);
    return out;
}

// ---- Replacing an owned string ---------------------------------------------------------

void gen_strassign(char **slot, const char *s)
{
    // Assigning the slot's own pointer, or null to a null slot, changes nothing and keeps the
    // existing block.
    if (!slot || *slot == s)
        return;
    // The old string is released only after the copy, because s may point into the middle of it.
    char *old = *slot;
    *slot = gen_strdup(s);
    if (old)
        gen_free_hook(old);
}

void gen_strnassign(char **slot, const char *s, int32_t n)
{
    if (!slot)
        return;
    // The copy comes first: s may point into the old string.
    char *old = *slot;
    *slot = gen_strndup(s, n);
    // A null s or a negative n leaves null in the slot, and the old string is still released.
    // Passing the slot's own string is allowed and shortens it to n characters.
    if (old)
        gen_free_hook(old);
}

char *gen_strreassign(char *old, const char *s)
{
    // A null s gives null and still releases old, so the caller must go on with the returned
    // pointer only.
    return after_append(old, gen_strdup(s));
}

char *gen_strnreassign(char *old, const char *s, int32_t n)
{
    return after_append(old, gen_strndup(s, n));
}

// ---- Concatenation ----------------------------------------------------------------------

char *gen_strconcat(const char *a, const char *b)
{
    // The result is a copy of the other side, so it can be null: "" with null gives null, but "x"
    // with null gives "x" and null with "" gives "".
    if (!a || *a == '\0')
        return gen_strdup(b);
    if (!b || *b == '\0')
        return gen_strdup(a);
    const char *parts[] = {a, b};
    return join_parts(parts, 2);
}

char *gen_strappend(char *a, const char *b)
{
    return after_append(a, gen_strconcat(a, b));
}

char *gen_strnconcat(const char *a, const char *b, int64_t n)
{
    // Here gen_strndup's rules decide: a null b or a negative n gives null even when a is "".
    if (!a || *a == '\0')
        return gen_strndup(b, n);
    if (!b || n <= 0)
        return gen_strdup(a);
    size_t la = std::strlen(a);
    // Room is reserved for all n characters even when b is shorter. "ab" with "cde" and n = 2
    // gives "abcd".
    char *out = alloc_string(la + static_cast<uint64_t>(n));
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, strnlen(b, static_cast<size_t>(n)));
    return out;
}

char *gen_strnappend(char *a, const char *b, int32_t n)
{
    return after_append(a, gen_strnconcat(a, b, n));
}

char *gen_strconcat3(const char *a, const char *b, const char *c)
{
    // One null part reduces the call to the two-part rules, so three nulls give null, not "".
    if (!a)
        return gen_strconcat(b, c);
    if (!b)
        return gen_strconcat(a, c);
    if (!c)
        return gen_strconcat(a, b);
    const char *parts[] = {a, b, c};
    return join_parts(parts, 3);
}

char *gen_strappend3(char *a, const char *b, const char *c)
{
    return after_append(a, gen_strconcat3(a, b, c));
}

char *gen_strjoin_char(const char *a, char sep, const char *b)
{
    // The separator appears only between two non-null strings, but an empty string counts as one:
    // "" and "b" joined by ',' give ",b", while null and "b" give "b".
    if (!a)
        return gen_strdup(b);
    if (sep == '\0')
        return gen_strconcat(a, b);
    if (!b)
        return gen_strdup(a);
    // join_parts measures its parts with strlen, so the single character is made into a terminated
    // string first.
    const char sep_text[2] = {sep, '\0'};
    const char *parts[] = {a, sep_text, b};
    return join_parts(parts, 3);
}

char *gen_strappend_sep(char *a, char sep, const char *b)
{
    return after_append(a, gen_strjoin_char(a, sep, b));
}

char *gen_strconcat4(const char *a, const char *b, const char *c, const char *d)
{
    // From four parts on, null is read as "" throughout, so the result is never null for lack of
    // text: four nulls give "", unlike gen_strconcat3.
    const char *parts[] = {a, b, c, d};
    return join_parts(parts, 4);
}

char *gen_strconcat5(const char *a, const char *b, const char *c, const char *d,
                     const char *e)
{
    const char *parts[] = {a, b, c, d, e};
    return join_parts(parts, 5);
}

char *gen_strconcat6(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f)
{
    const char *parts[] = {a, b, c, d, e, f};
    return join_parts(parts, 6);
}

char *gen_strconcat7(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g)
{
    const char *parts[] = {a, b, c, d, e, f, g};
    return join_parts(parts, 7);
}

char *gen_strconcat8(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h)
{
    const char *parts[] = {a, b, c, d, e, f, g, h};
    return join_parts(parts, 8);
}

char *gen_strconcat9(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h,
                     const char *i)
{
    const char *parts[] = {a, b, c, d, e, f, g, h, i};
    return join_parts(parts, 9);
}

char *gen_strappend4(char *a, const char *b, const char *c, const char *d)
{
    // Only a is released; b, c and d remain the caller's and may even point into a.
    return after_append(a, gen_strconcat4(a, b, c, d));
}

char *gen_strappend5(char *a, const char *b, const char *c, const char *d,
                     const char *e)
{
    return after_append(a, gen_strconcat5(a, b, c, d, e));
}

char *gen_strappend6(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f)
{
    return after_append(a, gen_strconcat6(a, b, c, d, e, f));
}

char *gen_strappend7(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g)
{
    return after_append(a, gen_strconcat7(a, b, c, d, e, f, g));
}

char *gen_strappend8(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h)
{
    return after_append(a, gen_strconcat8(a, b, c, d, e, f, g, h));
}

char *gen_strappend9(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h,
                     const char *i)
{
    return after_append(a, gen_strconcat9(a, b, c, d, e, f, g, h, i));
}

char *gen_strconcat_int(const char *a, int32_t v)
{
    // Sixteen bytes are enough: the longest value, -2147483648, takes 11 characters and a
    // terminator.
    char text[16];
    gen_snprintf(text, sizeof text, "%d", v);
    return gen_strconcat(a, text);
}

char *gen_strappend_int(char *a, int32_t v)
{
    return after_append(a, gen_strconcat_int(a, v));
}

char *gen_strjoin_char_long(const char *a, char sep, int32_t v)
{
    // The library formatter reads "%ld" as 32 bits.
    char text[16];
    gen_snprintf(text, sizeof text, "%ld", v);
    // With a null a the number stands alone: 5 gives "5", whereas "x" with ',' gives "x,5".
    return gen_strjoin_char(a, sep, text);
}

char *gen_strappend_sep_long(char *a, char sep, int32_t v)
{
    return after_append(a, gen_strjoin_char_long(a, sep, v));
}
