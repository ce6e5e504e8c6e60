/*
 * Builds, takes apart and compares marker texts made of a six-character mark, escaped names and
 * hexadecimal time stamps, joined by a doubled delimiter. The encoders pass names through escape,
 * which puts two hex digits behind each delimiter it writes, so with a delimiter such as '.' a
 * doubled one can only be a separator. The decoders rely on this: find_seps locates the
 * separators, unescape restores the names between them and parse_time reads the stamps.
 * Comparisons either decode both markers or compare the raw text up to a separator.
 */
#include "symtab/files/stxof.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexcerpt.h"
#include "base/gennumber.h"
#include "base/genstr.h"

namespace {

// Length of a mark such as "..bof.": two delimiters, three letters, one delimiter.
const size_t kMarkLength = 6;

bool kept(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}


// Letters, digits and '_' stay; any other byte becomes the delimiter and two uppercase hex digits.
// With '.' as delimiter, "a.c" becomes "a.2Ec", since '.' is 0x2E. Going through unsigned char
// keeps bytes above 127 from giving a negative index into kHex.
void escape(std::string &out, const char *name, char d)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        if (kept(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += d;
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        }
    }
}

char *unescape(const char *begin, const char *end, char d)
{
    std::string out;
    for (const char *p = begin; p < end; ++p) {
        int hi, lo;
        // An escape counts only if both digits lie before end, so a name never takes characters
        // from the separator behind it. An incomplete or non-hex escape is copied as it stands:
        // "a.c" stays "a.c".
        if (*p == d && end - p >= 3 && (hi = gen_hex_digit_value(static_cast<unsigned char>(p[1]))) >= 0 && (lo = gen_hex_digit_value(static_cast<unsigned char>(p[2]))) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            p += 2;
        } else {
            out += *p;
        }
    }
    return gen_strdup(out.c_str());
}

char *dup_range(const char *begin, const char *end)
{
    return gen_strndup(begin, end - begin);
}

char *owned(const std::string &s)
{
    return gen_strdup(s.c_str());
}

// The separator d d at or after from, or null.
const char *find_sep(const char *from, char d)
{
    // Reading p[1] stays within the text, because p[0] is not the terminator; at worst p[1] is.
    for (const char *p = from; *p; ++p)
        if (p[0] == d && p[1] == d)
            return p;
    return nullptr;
}

Time parse_time(const char *p)
{
    // strtoull stops at the first character that is not a digit, the
    // terminator included.
    return static_cast<Time>(ST_CastUInt64ToULong(strtoull(p, nullptr, 16)));
}

// The three separators of a marker after its mark; false unless the first
// two exist.
struct Seps {
    char d;
    const char *s1, *s2, *s3;
};

bool find_seps(const char *marker, Seps *seps)
{
    // Only the length of the mark is checked here, not its letters; has_mark does that. The length
    // keeps marker + kMarkLength within the text. s3 stays null when there is no second stamp, and
    // callers must test it.
    if (!marker || strlen(marker) < kMarkLength)
        return false;
    seps->d = marker[0];
    seps->s1 = find_sep(marker + kMarkLength, seps->d);
    seps->s2 = seps->s1 ? find_sep(seps->s1 + 2, seps->d) : nullptr;
    seps->s3 = seps->s2 ? find_sep(seps->s2 + 2, seps->d) : nullptr;
    return seps->s1 && seps->s2;
}

bool has_mark(const char *t)
{
    return t && strlen(t) >= kMarkLength && t[0] == t[1] && (t[2] == 'b' || t[2] == 'e') &&
           t[3] == 'o' && t[4] == 'f' && t[5] == t[0];
}

// Replaces up to eight hex digits from p by '0', within the text.
void zero_stamp(char *p)
{
    // Overwrites digits in place and stops at the first other character, so the length and the
    // separators do not change.
    for (int i = 0; i < 8 && p[i] && gen_hex_digit_value(static_cast<unsigned char>(p[i])) >= 0; ++i)
        p[i] = '0';
}

}  // namespace

char *ST_EncodeXof(int32_t isBegin, const char *firstName, const char *secondName, Time firstTime,
                   Time secondTime, char d)
{
    if (!firstName || !secondName)
        return nullptr;
    // Only a warning: the marker is still built.
    if (firstTime == 1)
        ST_Warning("ST_EncodeXof: invalid time stamp");
    std::string out;
    out += d;
    out += d;
    out += isBegin ? "bof" : "eof";
    out += d;
    escape(out, firstName, d);
    out += d;
    out += d;
    escape(out, secondName, d);
    char stamps[40];
    // Both stamps are cut to 32 bits and written with eight digits, so 16 becomes "00000010". The
    // second one is written even when it is 0.
    snprintf(stamps, sizeof stamps, "%c%c%08x%c%c%08x", d, d, static_cast<uint32_t>(firstTime), d, d,
             static_cast<uint32_t>(secondTime));
    out += stamps;
    return owned(out);
}

int32_t ST_DecodeXof(const char *marker, char **firstName, char **secondName, Time *firstTime,
                     Time *secondTime)
{
    *firstName = *secondName = nullptr;
    *firstTime = 0;
    if (secondTime)
        *secondTime = 0;
    // The outputs are cleared first, so after a failure the names are null. A marker without a
    // third separator still decodes, with the second time left at 0.
    Seps s;
    if (!find_seps(marker, &s))
        return 1;
    *firstName = unescape(marker + kMarkLength, s.s1, s.d);
    *secondName = unescape(s.s1 + 2, s.s2, s.d);
    *firstTime = parse_time(s.s2 + 2);
    if (s.s3 && secondTime)
        *secondTime = parse_time(s.s3 + 2);
    return 0;
}

int32_t ST_DecodeXofFirstNameRaw(const char *marker, char **name, Time *time)
{
    *name = nullptr;
    *time = 0;
    Seps s;
    if (!find_seps(marker, &s))
        return 1;
    *name = dup_range(marker + kMarkLength, s.s1);
    // The name keeps its escapes, and the time is the second stamp, not the first; without one it
    // stays 0.
    if (s.s3)
        *time = parse_time(s.s3 + 2);
    return 0;
}

int32_t ST_DecodeXofTwoNames(const char *marker, char **firstName, char **secondName)
{
    *firstName = *secondName = nullptr;
    if (!marker || strlen(marker) < kMarkLength)
        return 1;
    char d = marker[0];
    const char *s1 = find_sep(marker + kMarkLength, d);
    // Exactly one separator is accepted, so a full marker with time stamps fails here.
    if (!s1 || find_sep(s1 + 2, d))
        return 1;
    *firstName = unescape(marker + kMarkLength, s1, d);
    *secondName = unescape(s1 + 2, s1 + strlen(s1), d);
    return 0;
}

// "a.c" with time 16 gives "a.2Ec..00000010", which ST_DecodeNameWithTime splits again at the
// first "..".
char *ST_EncodeNameWithTime(const char *name, Time time)
{
    if (!name)
        return nullptr;
    std::string out;
    escape(out, name, '.');
    char stamp[16];
    snprintf(stamp, sizeof stamp, "..%08x", static_cast<uint32_t>(time));
    out += stamp;
    return owned(out);
}

int32_t ST_DecodeNameWithTime(const char *text, char **name, Time *time)
{
    *name = nullptr;
    *time = 0;
    const char *sep = text ? find_sep(text, '.') : nullptr;
    if (!sep)
        return 1;
    *name = unescape(text, sep, '.');
    *time = parse_time(sep + 2);
    return 0;
}

// Only name is escaped; prefix is copied as it is. Prefix "p", name "a.c" and '.' give
// "p..a.2Ec.", with a single delimiter at the end.
char *ST_EncodeXofPrefixed(const char *name, const char *prefix, char d)
{
    if (!name || !prefix)
        return nullptr;
    std::string out = prefix;
    out += d;
    out += d;
    escape(out, name, d);
    out += d;
    return owned(out);
}

char *ST_EncodeXofPrefixed2(const char *name, const char *middle, const char *prefix, char d)
{
    if (!name || !middle || !prefix)
        return nullptr;
    std::string out = prefix;
    out += d;
    out += d;
    out += middle;
    out += d;
    out += d;
    escape(out, name, d);
    out += d;
    return owned(out);
}

int32_t ST_IsXofName(const char *text)
{
    return text && (strncmp(text, "..bof.", 6) == 0 || strncmp(text, "..eof.", 6) == 0);
}

int32_t ST_ClearXofTimeStamps(char *marker, int32_t clearFirst, int32_t clearSecond)
{
    Seps s;
    // All checks come before the first write, so a failing call leaves the marker unchanged.
    if (!has_mark(marker) || !find_seps(marker, &s))
        return 1;
    if (clearSecond && !s.s3)
        return 1;
    if (clearFirst)
        zero_stamp(const_cast<char *>(s.s2) + 2);
    if (clearSecond)
        zero_stamp(const_cast<char *>(s.s3) + 2);
    return 0;
}

int32_t ST_XofHasSameMark(const char *a, const char *b)
{
    if (!a || !b || !has_mark(a) || a[0] != '.')
        return 0;
    return strncmp(a, b, kMarkLength) == 0;
}

int32_t ST_XofMatchesIgnoringFirstTime(const char *a, const char *b)
{
    if (!ST_XofHasSameMark(a, b))
        return 0;
    Seps sa, sb;
    if (!find_seps(a, &sa) || !find_seps(b, &sb) || !sa.s3 || !sb.s3)
        return 0;
    // Covers the mark, both names and the separator before the first stamp. The lengths are
    // compared first, so the names must end at the same place in both texts.
    size_t upto = static_cast<size_t>(sa.s2 - a) + 2;
    if (static_cast<size_t>(sb.s2 - b) + 2 != upto || strncmp(a, b, upto) != 0)
        return 0;
    if (strncmp(sa.s3, sb.s3, 8) != 0)
        return 0;
    return static_cast<int32_t>(strlen(a));
}

int32_t ST_CompareXof(const char *a, const char *b, const char *displayName, int32_t exact,
                      int32_t asMarkers, int32_t quiet)
{
    if (!a || !b)
        return -1;
    // Quiet comparison of plain texts. Unless exact is set or a text starts with 'd', trailing
    // white space is ignored: "ab " and "ab" are the same, but "a b" and "a  b" differ.
    if (!asMarkers && quiet) {
        if (exact || a[0] == 'd' || b[0] == 'd')
            return strcmp(a, b) == 0 ? 0 : 1;
        const char *p = a, *q = b;
        while (*p && *p == *q)
            ++p, ++q;
        while (gen_isspace(static_cast<unsigned char>(*p)))
            ++p;
        while (gen_isspace(static_cast<unsigned char>(*q)))
            ++q;
        return (*p == 0 && *q == 0) ? 0 : 1;
    }
    if (strncmp(a, "dummy", 5) == 0 || strncmp(b, "dummy", 5) == 0)
        return strcmp(a, b) == 0 ? 0 : 1;
    char *a1, *a2, *b1, *b2;
    Time at, bt;
    int32_t result = 1;
    int32_t ra = ST_DecodeXof(a, &a1, &a2, &at, nullptr);
    int32_t rb = ST_DecodeXof(b, &b1, &b2, &bt, nullptr);
    // The return codes are tested first, because a marker that failed to decode has null names.
    // Only the first stamps are compared; the second ones are not even requested.
    if (ra == 0 && rb == 0 && strcmp(a1, b1) == 0 && strcmp(a2, b2) == 0) {
        if (at == bt) {
            result = 0;
        } else {
            result = bt < at ? 5 : 4;
            if (!quiet)
                ST_Warning("timestamp for \"%s\" is too %s", gen_excerpt(displayName ? displayName : a1).c_str(),
                           result == 5 ? "young" : "old");
        }
    }
    gen_free_hook(a1);
    gen_free_hook(a2);
    gen_free_hook(b1);
    gen_free_hook(b2);
    return result;
}

int32_t ST_XofMatchesName(const char *marker, const char *name)
{
    if (!marker || !name)
        return -1;
    if (strncmp(marker, "dummy", 5) == 0)
        return 1;
    char *first, *second;
    Time t;
    if (ST_DecodeXof(marker, &first, &second, &t, nullptr) != 0)
        return 1;
    // The name is unescaped with the marker's own delimiter, so the escaped form "a.2Ec" and the
    // plain "a.c" both match a marker for a.c.
    char *plain = unescape(name, name + strlen(name), marker[0]);
    int32_t result = strcmp(first, plain) == 0 ? 0 : 1;
    gen_free_hook(plain);
    gen_free_hook(first);
    gen_free_hook(second);
    return result;
}
