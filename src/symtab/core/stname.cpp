/*
 * Compares, measures and hashes byte strings that serve as names and paths. The case-folding
 * compares run through two loops, one forward and one from the end backwards; the public functions
 * choose between them and set the prefix and separator switches. Both loops can hand out a second,
 * case-sensitive difference, so a caller can order names that are equal when folded. The path
 * functions read the separator option on each call, so a change of the option takes effect at the
 * next compare.
 */
#include "symtab/core/stname.h"

#include <cstring>

#include "symtab/core/stconfig.h"

namespace {

inline int32_t fold(unsigned char c)
{
    // Bytes above 127 and non-letters pass unchanged, so the result does not depend on the locale.
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

inline bool is_sep(unsigned char c)
{
    return c == '/' || c == '\\';
}

// Forward case-folding compare. Stops with 0 when the key runs out if
// prefix is set; seps makes '/' and '\\' equal.
int32_t fold_compare(const char *a, const char *b, int32_t *exact, bool prefix, bool seps)
{
    // Exact difference at the latest position so far that differs in case alone; it stays 0 while
    // the texts are identical.
    int32_t last_case = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
    for (;; ++p, ++q) {
        if (prefix && *p == 0)
            break;
        int32_t fp = fold(*p), fq = fold(*q);
        if (seps && is_sep(*p) && is_sep(*q))
            fp = fq = '/';
        if (fp != fq) {
            // At a real mismatch the exact difference comes from this position and earlier case
            // differences are dropped.
            if (exact)
                *exact = static_cast<int32_t>(*p) - *q;
            return fp - fq;
        }
        // The folded values are equal here, so differing bytes are either two cases of one letter
        // or, with seps, two kinds of separator; the latter must not count. "aB/c" against "ab\c"
        // leaves 'B' - 'b' = -32.
        if (*p != *q && !(seps && is_sep(*p)))
            last_case = static_cast<int32_t>(*p) - *q;
        // The folded values matched, so a zero in one text means that both end here.
        if (*p == 0)
            break;
    }
    if (exact)
        *exact = last_case;
    return 0;
}

int32_t reverse_compare(const char *a, const char *aEnd, const char *b, const char *bEnd,
                        int32_t *exact, bool prefix)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    if (!aEnd)
        aEnd = a + strlen(a);
    if (!bEnd)
        bEnd = b + strlen(b);
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(aEnd);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(bEnd);
    const unsigned char *ba = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *bb = reinterpret_cast<const unsigned char *>(b);
    int32_t last_case = 0;
    for (;;) {
        // Without prefix both texts must be used up. With prefix it is enough that a is, whatever
        // remains of b.
        if (pa == ba && (prefix || pb == bb))
            break;
        // The end pointer is stepped back before reading, so the byte at the end itself is not
        // compared.
        unsigned char ca = pa > ba ? *--pa : 0;
        unsigned char cb = pb > bb ? *--pb : 0;
        int32_t fa = fold(ca), fb = fold(cb);
        if (fa != fb) {
            if (exact)
                *exact = static_cast<int32_t>(ca) - cb;
            return fa - fb;
        }
        if (ca != cb)
            last_case = static_cast<int32_t>(ca) - cb;
    }
    if (exact)
        *exact = last_case;
    return 0;
}

}  // namespace

int32_t ST_StrCmp(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
    while (*p && *p == *q)
        ++p, ++q;
    return static_cast<int32_t>(*p) - *q;
}

int32_t ST_StrCaseCmp(const char *a, const char *b)
{
    return fold_compare(a, b, nullptr, false, false);
}

int32_t ST_StrHasPrefix(const char *text, const char *prefix)
{
    if (!text || !prefix)
        return 0;
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int32_t ST_StrCaseHasPrefix(const char *text, const char *prefix)
{
    if (!text || !prefix)
        return 0;
    // The arguments are swapped because fold_compare takes the prefix as its first text, the one
    // whose end stops the compare.
    return fold_compare(prefix, text, nullptr, true, false) == 0;
}

int32_t ST_StrCaseCmpWithExact(const char *a, const char *b, int32_t *exact)
{
    return fold_compare(a, b, exact, false, false);
}

int32_t ST_StrCasePrefixCmp(const char *key, const char *text, int32_t *exact)
{
    return fold_compare(key, text, exact, true, false);
}

int32_t ST_ReverseStrCaseCmp(const char *a, const char *aEnd, const char *b, const char *bEnd,
                             int32_t *exact)
{
    return reverse_compare(a, aEnd, b, bEnd, exact, false);
}

int32_t ST_ReverseStrCasePrefixCmp(const char *a, const char *aEnd, const char *b,
                                   const char *bEnd, int32_t *exact)
{
    return reverse_compare(a, aEnd, b, bEnd, exact, true);
}

// Folded order decides and the exact difference breaks ties, so 0 means equal in case too, apart
// from separators while the option is on. "SRC/a.c" against "src/a.c" folds equal and gives 'C' -
// 'c' = -32.
int32_t ST_PathCmp(const char *a, const char *b)
{
    int32_t exact = 0;
    bool seps = STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH) != 0;
    int32_t r = fold_compare(a, b, &exact, false, seps);
    return r != 0 ? r : exact;
}

int32_t ST_PathCaseCmp(const char *a, const char *b)
{
    bool seps = STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH) != 0;
    return fold_compare(a, b, nullptr, false, seps);
}

int32_t ST_StrTailEqual(const char *a, int32_t aLen, const char *b, int32_t bLen, int32_t n)
{
    if (!a || !b)
        return 0;
    if (aLen < 0)
        aLen = static_cast<int32_t>(strlen(a));
    if (bLen < 0)
        bLen = static_cast<int32_t>(strlen(b));
    if (n < 0)
        n = aLen;
    // Empty texts do not match, and a tail longer than b cannot.
    if (n == 0 || aLen == 0 || bLen == 0 || n > bLen)
        return 0;
    bool seps = STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH) != 0;
    int32_t i = aLen - 1, j = bLen - 1, matched = 0;
    // The loop stops before index 0 of either text, which keeps i and j valid for the last test
    // below.
    while (i > 0 && j > 0 && matched < n) {
        unsigned char ca = a[i], cb = b[j];
        if (ca != cb && !(seps && is_sep(ca) && is_sep(cb)))
            break;
        ++matched;
        --i, --j;
    }
    if (matched == n)
        return 1;
    // One character is still open and one text stands at its first byte. For a = "b.c", b =
    // "/x/b.c" and n = 3 the loop matches 'c' and '.', then a[0] is compared with b[3].
    return matched == n - 1 && (i == 0 || j == 0) && a[i] == b[j];
}

char *ST_StrCpy(char *dst, const char *src)
{
    // The caller provides room for the text and its terminator; neither pointer may be null.
    return strcpy(dst, src);
}

int32_t ST_StrLen(const char *text)
{
    return text ? static_cast<int32_t>(strlen(text)) : 0;
}

uint32_t ST_HashName(const char *text, int32_t *length)
{
    uint32_t h = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    const unsigned char *start = p;
    // Rotates left by 7 bits, then mixes in the byte: "ab" gives 97, then (97 << 7) ^ 98 = 12514.
    // The empty text gives 0.
    for (; *p; ++p)
        h = ((h >> 25) | (h << 7)) ^ *p;
    if (length)
        *length = static_cast<int32_t>(p - start);
    return h;
}

int32_t ST_OldHashDefineHash(const char *text)
{
    if (!text || !*text)
        return 0;
    // Up to six characters act as digits of base 64, each less 48. Characters are taken as signed,
    // so bytes above 127 count as negative on every platform.
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[0])) - 48);
    for (int k = 1; k < 6 && text[k]; ++k)
        v = static_cast<uint32_t>(static_cast<signed char>(text[k])) + (v << 6) - 48;
    int32_t s = static_cast<int32_t>(v);
    if (s < 0) {
        // INT32_MIN has no positive counterpart, so it must be caught before the negation.
        if (s == INT32_MIN)
            return 8;
        s = -s;
    }
    uint32_t u = static_cast<uint32_t>(s);
    // Bits 8 to 23, the low byte moved up by 8 and the top byte are combined, so the result lies
    // in 0 to 65535. "10" gives v = 1 * 64 + 0 = 64 and a hash of 64 << 8 = 16384.
    return static_cast<int32_t>(((u >> 8) & 0xFFFF) ^ ((u & 0xFF) << 8) ^ ((u >> 24) & 0xFF));
}

int32_t ST_QualifiedNameLength(const char *text)
{
    // A name without "::" gives 0, so the result serves as a test as well as a length.
    if (!text || !strstr(text, "::"))
        return 0;
    return static_cast<int32_t>(strlen(text));
}

int32_t ST_HasPathSeparator(const char *text)
{
    return text && strpbrk(text, "/\\") != nullptr;
}

int32_t ST_AttrTest(int32_t attr, int32_t mask) { return attr & mask; }
int32_t ST_AccessFromAttr(int32_t attr) { return attr & 3; }
int32_t ST_IsVirtualFromAttr(int32_t attr) { return attr & 4; }
int32_t ST_IsIndirectFromAttr(int32_t attr) { return attr & 8; }
int32_t ST_IsHiddenFromAttr(int32_t attr) { return attr & 16; }
