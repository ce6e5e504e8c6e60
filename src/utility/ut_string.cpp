/*
 * Implements a reference-counted string whose copies share one text until one of them is changed.
 * m_text points at the characters, and a header just before them holds the count and, in growable
 * buffers, the end of the text and of the buffer. Constructors and assignments make compact fixed
 * blocks; appends and edits go through reserveAppend or makeWritable, which move the text to a
 * growable buffer owned by this string alone. The old text is released last throughout, since
 * arguments may point into it.
 */
#include "utility/ut_string.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"

namespace {

// The count word keeps the header size in its low five bits and the references above them in units
// of 32. A fixed text with two owners holds 2 * 32 + 8 = 72.
const uint64_t kFixedHeader = 8;
const uint64_t kGrowHeader = 24;
const uint64_t kOneRef = 32;
const uint64_t kFixedSingle = kOneRef + kFixedHeader;  // 40
const uint64_t kGrowSingle = kOneRef + kGrowHeader;    // 56

// The two shared values: one reference held for ever, so never freed.
// Header and text in one array, so that the header lies inside the object
// the text points into.
union StaticRep {
    uint64_t words[2];
    char bytes[16];
};
// Null and empty have the same content, a zero byte, and differ only by address; isNull relies on
// that.
StaticRep s_nullBlock = {{kFixedSingle, 0}};
StaticRep s_emptyBlock = {{kFixedSingle, 0}};
char *const s_nullText = s_nullBlock.bytes + 8;
char *const s_emptyText = s_emptyBlock.bytes + 8;

inline uint64_t &countWord(char *t) { return *reinterpret_cast<uint64_t *>(t - 8); }
inline uint64_t countWord(const char *t) { return *reinterpret_cast<const uint64_t *>(t - 8); }
// endPtr and capEnd exist only in the 24-byte header, so growable() must hold before either is
// used; on a fixed text they would reach in front of the block.
inline char *&endPtr(char *t) { return *reinterpret_cast<char **>(t - 24); }
inline char *&capEnd(char *t) { return *reinterpret_cast<char **>(t - 16); }
inline bool growable(const char *t) { return (countWord(t) & 31) == kGrowHeader; }

// A growable text knows its end, so whatever changes its length must also move endPtr; a fixed
// text is measured up to its first NUL.
inline int64_t textLength(const char *t)
{
    if (growable(t))
        return *reinterpret_cast<char *const *>(t - 24) - t;
    return static_cast<int64_t>(strlen(t));
}

// Bytes of s before a NUL, at most n.
inline int64_t boundedLength(const char *s, int64_t n)
{
    const void *nul = memchr(s, 0, static_cast<size_t>(n));
    return nul ? static_cast<const char *>(nul) - s : n;
}

inline bool needsEscape(char c) { return c == '\\' || c == '"'; }

// Size of the quoted form without a terminator: two quotes plus one backslash for each backslash
// or double quote. The three characters a"b need 3 + 1 + 2 = 6. writeQuoted writes exactly this
// many, so both must agree on needsEscape.
int64_t quotedLength(const char *s, int64_t n)
{
    int64_t extra = 0;
    for (int64_t i = 0; i < n; ++i)
        extra += needsEscape(s[i]);
    return n + extra + 2;
}

void writeQuoted(char *dst, const char *s, int64_t n)
{
    *dst++ = '"';
    for (int64_t i = 0; i < n; ++i) {
        if (needsEscape(s[i]))
            *dst++ = '\\';
        *dst++ = s[i];
    }
    *dst = '"';
}

// The common comparison: the first bytes are subtracted as signed chars,
// the rest compared as unsigned bytes.
int32_t commonCompare(const char *a, const char *b)
{
    // A first byte of 0xE9 counts as -23 and sorts before 'a', while the same byte further on
    // sorts after it. Sorted containers depend on this order staying the same everywhere.
    int32_t d = static_cast<signed char>(a[0]) - static_cast<signed char>(b[0]);
    if (d != 0 || a[0] == 0)
        return d;
    return strcmp(a, b);
}

struct FormatSink {
    char *pos;
    char *limit;
};

// Characters beyond limit are dropped, so the second formatting pass cannot write more than the
// first one counted.
void formatSink(int ch, void *ctx)
{
    FormatSink *s = static_cast<FormatSink *>(ctx);
    if (s->pos < s->limit)
        *s->pos++ = static_cast<char>(ch);
}

}  // namespace

// A plain addition, not an atomic one: strings that share a text, the null and empty ones
// included, must stay on one thread.
void UTString::addRef(char *text) { countWord(text) += kOneRef; }

void UTString::release(char *text)
{
    uint64_t word = countWord(text);
    // 64-bit arithmetic: the shared null value may collect more than 2^26
    // references, which a 32-bit count would wrap into a false free.
    int64_t left = static_cast<int64_t>(word) - static_cast<int64_t>(kOneRef);
    // The header size stays in the word, so the remainder exceeds 32 exactly while an owner is
    // left: 72 - 32 = 40 is stored back, 40 - 32 = 8 frees the block. The low bits then lead from
    // the text back to the start of the allocation.
    if (left > static_cast<int64_t>(kOneRef))
        countWord(text) = static_cast<uint64_t>(left);
    else
        gen_free_hook(text - (word & 31));
}

// Makes a text with one reference and room for n characters. The allocation is zeroed, which gives
// the terminator, and with a null src leaves the characters for the caller to fill in. A src that
// ends before n gives a shorter text.
char *UTString::makeFixed(const char *src, int64_t n)
{
    char *block = static_cast<char *>(gen_calloc_hook(1, kFixedHeader + n + 1));
    char *text = block + kFixedHeader;
    countWord(text) = kFixedSingle;
    if (src)
        memcpy(text, src, static_cast<size_t>(boundedLength(src, n)));
    return text;
}

// A growable buffer for a needed size of `needed` (length + 1) holding the
// first len characters of src.
char *UTString::makeGrowable(const char *src, int64_t len, int64_t needed)
{
    // Doubling the size lets a row of appends run mostly without new allocations. A length of 5
    // has needed = 6 and room = 19, with the end at 5. The end already covers characters beyond
    // len, which the caller still has to write.
    uint64_t room = 2 * static_cast<uint64_t>(needed) + 7;
    char *block = static_cast<char *>(gen_calloc_hook(1, kGrowHeader + room));
    char *text = block + kGrowHeader;
    endPtr(text) = text + needed - 1;
    capEnd(text) = text + room;
    countWord(text) = kGrowSingle;
    if (len > 0)
        memcpy(text, src, static_cast<size_t>(len));
    return text;
}

// Room for n characters at the end. The caller remembered the old
// representation before the call, writes its characters, then releases the
// old one: when the buffer grew in place the extra reference taken here is
// what that release drops, so a source inside this string stays valid.
char *UTString::reserveAppend(int64_t n)
{
    char *t = m_text;
    // Only a sole owner may grow in place, and the strict comparison keeps one byte for the
    // terminator: with the end at 5 and the capacity at 19, up to 13 more characters fit.
    if (countWord(t) == kGrowSingle && n < capEnd(t) - endPtr(t)) {
        char *old = endPtr(t);
        old[n] = 0;
        endPtr(t) = old + n;
        countWord(t) = kGrowSingle + kOneRef;
        return old;
    }
    int64_t len = textLength(t);
    char *nt = makeGrowable(t, len, len + n + 1);
    nt[len + n] = 0;
    m_text = nt;
    return nt + len;
}

// Gives a buffer that this string alone owns and that has an end pointer. A fixed text is copied
// even with a single owner, as its header has no place for the end. Call it before writing to the
// text, and use the returned pointer, because the old one may be freed.
char *UTString::makeWritable()
{
    char *t = m_text;
    if (countWord(t) == kGrowSingle)
        return t;
    int64_t len = static_cast<int64_t>(strlen(t));
    m_text = makeGrowable(t, len, len + 1);
    release(t);
    return m_text;
}

UTString::UTString() : m_text(s_nullText) { addRef(m_text); }

UTString::UTString(const char *text)
{
    if (!text)
        m_text = s_nullText;
    else if (!*text)
        m_text = s_emptyText;
    else {
        // makeFixed already counts this string as the owner, so the addRef below is for the shared
        // values only.
        m_text = makeFixed(text, static_cast<int64_t>(strlen(text)));
        return;
    }
    addRef(m_text);
}

UTString::UTString(const char *text, int32_t n)
{
    if (!text)
        m_text = s_nullText;
    else if (n <= 0 || !*text)
        m_text = s_emptyText;
    else {
        m_text = makeFixed(text, n);
        return;
    }
    addRef(m_text);
}

UTString::UTString(const UTString &other) : m_text(other.m_text) { addRef(m_text); }

UTString::~UTString() { release(m_text); }

UTString &UTString::operator=(const UTString &other)
{
    if (m_text != other.m_text) {
        char *old = m_text;
        m_text = other.m_text;
        // The new text gains its reference before the old one is dropped.
        addRef(m_text);
        release(old);
    }
    return *this;
}

UTString &UTString::operator=(const char *text)
{
    if (text != m_text) {
        // Built before the old value goes: text may point inside it.
        UTString fresh(text);
        // fresh takes over the old text, and its destructor releases it at the end of the block.
        char *old = m_text;
        m_text = fresh.m_text;
        fresh.m_text = old;
    }
    return *this;
}

void UTString::assign(const char *text, int32_t n)
{
    UTString fresh(text, n);
    char *old = m_text;
    m_text = fresh.m_text;
    fresh.m_text = old;
}

// Leaves the null value, not the empty one.
void UTString::clear()
{
    char *old = m_text;
    m_text = s_nullText;
    addRef(m_text);
    release(old);
}

void UTString::assignConcat(const char *a, const char *b)
{
    assignConcat(a, b, nullptr);
}

// Null parts count as empty. The result is null only when all three are null; with at least one
// part given but no characters it is the empty value.
void UTString::assignConcat(const char *a, const char *b, const char *c)
{
    const char *parts[3] = {a, b, c};
    int64_t lens[3];
    int64_t total = 0;
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        lens[i] = parts[i] ? static_cast<int64_t>(strlen(parts[i])) : 0;
        total += lens[i];
        any = any || parts[i];
    }
    char *fresh;
    if (total == 0) {
        fresh = any ? s_emptyText : s_nullText;
        addRef(fresh);
    } else {
        fresh = makeFixed(nullptr, total);
        char *p = fresh;
        for (int i = 0; i < 3; ++i) {
            if (lens[i])
                memcpy(p, parts[i], static_cast<size_t>(lens[i]));
            p += lens[i];
        }
    }
    char *old = m_text;
    m_text = fresh;
    // Released after the copying because a, b or c may be this string's own text.
    release(old);
}

// Discards the old value and returns n zeroed bytes plus a terminator for the caller to fill. The
// length is found by strlen later, so it follows what was written. With n of 0 or less the text is
// empty but not null.
char *UTString::reserveFixed(int32_t n)
{
    char *old = m_text;
    m_text = makeFixed(nullptr, n > 0 ? n : 0);
    release(old);
    return m_text;
}

// Copies exactly n bytes without looking for a NUL, so s must have that many.
void UTString::append(const char *s, int32_t n)
{
    if (!s || n <= 0)
        return;
    char *old = m_text;
    char *dst = reserveAppend(n);
    memcpy(dst, s, static_cast<size_t>(n));
    release(old);
}

UTString &UTString::operator+=(const char *s)
{
    if (s) {
        // Measured before reserveAppend: when s lies in this string, the append overwrites the
        // terminator that strlen needs.
        size_t n = strlen(s);
        if (n) {
            char *old = m_text;
            char *dst = reserveAppend(static_cast<int64_t>(n));
            memcpy(dst, s, n);
            release(old);
        }
    }
    return *this;
}

UTString &UTString::operator+=(const UTString &s)
{
    // s may be this very string, so its length and text pointer are taken before reserveAppend
    // changes m_text.
    int64_t n = textLength(s.m_text);
    if (n) {
        const char *src = s.m_text;
        char *old = m_text;
        char *dst = reserveAppend(n);
        memcpy(dst, src, static_cast<size_t>(n));
        release(old);
    }
    return *this;
}

UTString &UTString::operator+=(char c)
{
    if (c) {
        char *old = m_text;
        *reserveAppend(1) = c;
        release(old);
    }
    return *this;
}

void UTString::appendQuoted(const char *s, int32_t n)
{
    if (!s || n <= 0)
        return;
    // An empty s with a positive n still appends a pair of quotes; the one-argument form passes a
    // length of 0 and appends nothing.
    int64_t len = boundedLength(s, n);
    char *old = m_text;
    char *dst = reserveAppend(quotedLength(s, len));
    writeQuoted(dst, s, len);
    release(old);
}

void UTString::appendQuoted(const char *s)
{
    if (s)
        appendQuoted(s, static_cast<int32_t>(strlen(s)));
}

void UTString::appendQuotedIfNeeded(const char *s, int32_t n)
{
    if (!s || n <= 0)
        return;
    int64_t len = boundedLength(s, n);
    for (int64_t i = 0; i < len; ++i) {
        // A backslash alone does not call for quotes and is then copied without an escape;
        // appendQuoted escapes it only inside quotes.
        if (s[i] == ' ' || s[i] == '"' || s[i] == '\'') {
            appendQuoted(s, static_cast<int32_t>(len));
            return;
        }
    }
    append(s, static_cast<int32_t>(len));
}

void UTString::appendQuotedIfNeeded(const char *s)
{
    if (s)
        appendQuotedIfNeeded(s, static_cast<int32_t>(strlen(s)));
}

// A null s or an n below 1 gives the null value, an empty s the empty value without quotes. The
// one-argument form differs for null: it leaves the string unchanged.
void UTString::assignQuoted(const char *s, int32_t n)
{
    if (!s || n < 1) {
        clear();
        return;
    }
    if (!*s) {
        *this = "";
        return;
    }
    int64_t len = boundedLength(s, n);
    char *fresh = makeFixed(nullptr, quotedLength(s, len));
    writeQuoted(fresh, s, len);
    char *old = m_text;
    m_text = fresh;
    release(old);
}

void UTString::assignQuoted(const char *s)
{
    if (s)
        assignQuoted(s, static_cast<int32_t>(strlen(s)));
}

// The n characters count towards the length at once, so the caller must fill them all before the
// string is used or changed again. The release drops the old buffer or the extra reference, and
// dst stays valid.
char *UTString::appendSpace(int32_t n)
{
    char *old = m_text;
    char *dst = reserveAppend(n > 0 ? n : 0);
    release(old);
    return dst;
}

void UTString::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
}

void UTString::vformat(const char *fmt, va_list ap)
{
    // The old text stays alive until the end: an argument may point into it.
    char *old = m_text;
    // Starting from null means that a format producing no characters leaves the null value.
    m_text = s_nullText;
    addRef(m_text);
    vappendFormat(fmt, ap);
    release(old);
}

void UTString::appendFormat(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vappendFormat(fmt, ap);
    va_end(ap);
}

void UTString::vappendFormat(const char *fmt, va_list ap)
{
    va_list count;
    // A va_list can be walked only once, so the counting pass works on a copy and ap is kept for
    // the pass that writes.
    va_copy(count, ap);
    int n = gen_vformat(nullptr, nullptr, fmt, count);
    va_end(count);
    if (n <= 0)
        return;
    char *t = m_text;
    bool inPlace = countWord(t) == kGrowSingle && n < capEnd(t) - endPtr(t);
    if (inPlace) {
        // Growing in place overwrites this string's terminator before the
        // formatter has read its arguments, and an argument may be this very
        // text; short results are staged, long ones take a fresh buffer.
        char stage[1024];
        // The stage needs no terminator, so a result of exactly 1024 characters still fits; 1025
        // take a fresh buffer.
        if (n <= static_cast<int>(sizeof stage)) {
            FormatSink sink = {stage, stage + n};
            gen_vformat(&sink, formatSink, fmt, ap);
            append(stage, static_cast<int32_t>(sink.pos - stage));
            return;
        }
    }
    int64_t len = textLength(t);
    char *nt = makeGrowable(t, len, len + n + 1);
    FormatSink sink = {nt + len, nt + len + n};
    gen_vformat(&sink, formatSink, fmt, ap);
    *sink.pos = 0;
    // The end follows what the sink received, in case the second pass gave less than was counted.
    endPtr(nt) = sink.pos;
    m_text = nt;
    release(t);
}

void UTString::setAt(int32_t i, char c)
{
    // The range is tested before makeWritable, so a bad index neither copies nor unshares the
    // text.
    if (i < 0 || i >= length())
        return;
    char *t = makeWritable();
    t[i] = c;
    // Storing a NUL cuts the text: setAt(3, 0) on "abcdef" leaves length 3.
    if (!c)
        endPtr(t) = t + i;
}

char UTString::replaceAt(int32_t i, char c)
{
    if (i < 0 || i >= length())
        return 0;
    char *t = makeWritable();
    char old = t[i];
    t[i] = c;
    // A stored NUL ends the text, as in setAt; the length must follow it.
    if (!c)
        endPtr(t) = t + i;
    return old;
}

void UTString::erase(int32_t start, int32_t count)
{
    int64_t len = length();
    if (count == 0 || start < 0 || start >= len)
        return;
    char *t = makeWritable();
    // A negative count removes everything from start on.
    if (count < 0) {
        t[start] = 0;
        endPtr(t) = t + start;
        return;
    }
    int64_t n = count < len - start ? count : len - start;
    // The extra byte carries the terminator along. Erasing 2 characters at 1 from "abcdef" moves 6
    // - 1 - 2 + 1 = 4 bytes and leaves "adef".
    memmove(t + start, t + start + n, static_cast<size_t>(len - start - n + 1));
    endPtr(t) -= n;
}

void UTString::replace(int32_t start, int32_t count, const char *s)
{
    int64_t len = length();
    // start may equal the length, which makes this an append; a count of 0 or less makes it an
    // insertion.
    if (start < 0 || start > len)
        return;
    if (count < 0)
        count = 0;
    int64_t n = count < len - start ? count : len - start;
    if (!s)
        s = "";
    // A replacement taken from this string would move under our feet.
    UTString keep;
    uintptr_t at = reinterpret_cast<uintptr_t>(s);
    uintptr_t base = reinterpret_cast<uintptr_t>(m_text);
    if (at >= base && at <= base + static_cast<uintptr_t>(len)) {
        keep = s;
        s = keep.m_text;
    }
    int64_t sl = static_cast<int64_t>(strlen(s));
    char *t = makeWritable();
    if (sl > n && sl - n >= capEnd(t) - endPtr(t)) {
        char *nt = makeGrowable(t, len, len + (sl - n) + 1);
        // makeGrowable set the end for the final length, but only len characters are there yet;
        // the old state is restored so that the code below serves both buffers.
        nt[len] = 0;
        endPtr(nt) = nt + len;
        m_text = nt;
        release(t);
        t = nt;
    }
    // The tail moves before s is written over its old place. Replacing 2 characters at 1 of
    // "abcdef" by "WXYZ" moves "def" from 3 to 5 and gives "aWXYZdef", length 6 + (4 - 2) = 8.
    memmove(t + start + sl, t + start + n, static_cast<size_t>(len - start - n + 1));
    memcpy(t + start, s, static_cast<size_t>(sl));
    endPtr(t) = t + len + (sl - n);
}

int32_t UTString::length() const { return static_cast<int32_t>(textLength(m_text)); }

bool UTString::isNull() const { return m_text == s_nullText; }

// A count of -1 means up to the end; an empty or invalid range gives null. Parts are built in a
// local string first because out may be this string, and the whole text is shared instead of
// copied.
void UTString::substr(UTString &out, int32_t start, int32_t count) const
{
    int32_t len = length();
    if (start < 0 || start >= len || count == 0 || count < -1) {
        out.clear();
        return;
    }
    if (start == 0 && count >= len) {
        out = *this;
        return;
    }
    if (count == -1 || count >= len) {
        UTString copy(m_text + start);
        out = copy;
        return;
    }
    int32_t n = count < len - start ? count : len - start;
    UTString copy(m_text + start, n);
    out = copy;
}

int32_t UTString::copyTo(char *buffer, int32_t max, int32_t start) const
{
    int32_t len = length();
    if (!buffer || start < 0 || start > len)
        return 0;
    // The terminator is included in the count and in the result. A smaller max cuts it off: "abc"
    // from 1 with max 2 copies 'b' and 'c', returns 2 and leaves buffer unterminated.
    int32_t n = len - start + 1;
    if (max != -1 && max < n)
        n = max > 0 ? max : 0;
    memcpy(buffer, m_text + start, static_cast<size_t>(n));
    return n;
}

int32_t UTString::find(char c, int32_t from) const
{
    int32_t len = length();
    if (from < 0 || from > len)
        return -1;
    const void *hit = memchr(m_text + from, c, static_cast<size_t>(len - from));
    return hit ? static_cast<int32_t>(static_cast<const char *>(hit) - m_text) : -1;
}

int32_t UTString::find(const char *s, int32_t from) const
{
    int32_t len = length();
    if (!s || from < 0 || from > len)
        return -1;
    const char *hit = strstr(m_text + from, s);
    return hit ? static_cast<int32_t>(hit - m_text) : -1;
}

// The match must finish at or before end: searching "abcabc" for "abc" with end 5 starts at 2 and
// finds 0. An empty s matches at end itself.
int32_t UTString::rfind(const char *s, int32_t end) const
{
    int32_t len = length();
    if (end == -1)
        end = len;
    if (!s || end < 0 || end > len)
        return -1;
    int32_t sl = static_cast<int32_t>(strlen(s));
    if (sl > end)
        return -1;
    for (int32_t i = end - sl; i >= 0; --i) {
        if (memcmp(m_text + i, s, static_cast<size_t>(sl)) == 0)
            return i;
    }
    return -1;
}

UTString UTString::wrap(int32_t width, const char *firstPrefix, const char *contPrefix,
                        int32_t *breaks) const
{
    UTString result(firstPrefix);
    int32_t w = width > 0 ? width - 1 : 0;
    int32_t room = w - (firstPrefix ? static_cast<int32_t>(strlen(firstPrefix)) : 0);
    int32_t contLen = contPrefix ? static_cast<int32_t>(strlen(contPrefix)) : 0;
    int32_t count = 0;
    const char *rest = m_text;
    int32_t restLen = length();
    while (restLen > 0) {
        int32_t last = restLen - 1;
        int32_t limit = last < room ? last : room;
        int32_t breakAt = -1;
        bool forced = false;
        // Finds the last blank within the limit or, if there is none, the first one after it, so
        // long words stay whole. With width 13 and no prefixes the limit for "hello brave world"
        // is 12; of the blanks at 5 and 11 the second wins, giving "hello brave" and "world". The
        // last character is never tested.
        for (int32_t i = 0; i < last && (i < limit || breakAt < 0); ++i) {
            char c = rest[i];
            if (c == '\n') {
                breakAt = i;
                forced = true;
                break;
            }
            if (c == ' ' || c == '\t')
                breakAt = i;
        }
        if (breakAt >= 0 && (forced || restLen > room)) {
            result.append(rest, breakAt);
            result += '\n';
            result += contPrefix;
            // The blank or newline at the break is dropped, so each round uses up at least one
            // character and the loop ends.
            rest += breakAt + 1;
            restLen -= breakAt + 1;
            room = w - contLen;
            ++count;
        } else {
            result.append(rest, restLen);
            break;
        }
    }
    if (breaks)
        *breaks = count;
    return result;
}

void UTString::wrapInPlace(int32_t width, const char *firstPrefix, const char *contPrefix,
                           int32_t *breaks)
{
    UTString wrapped = wrap(width, firstPrefix, contPrefix, breaks);
    *this = wrapped;
}

// n must not be zero and text must not be null.
uint32_t UTString::hash(const char *text, uint32_t n)
{
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        h = (h << 4) + *p;
        uint32_t g = h & 0xF0000000u;
        if (g) {
            // The top four bits are folded into bits 4 to 7 and then cleared, so the next shift by
            // four loses nothing.
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h % n;
}

bool UTString::operator==(const UTString &other) const
{
    return m_text == other.m_text || commonCompare(m_text, other.m_text) == 0;
}

bool UTString::operator==(const char *text) const
{
    if (text == m_text)
        return true;
    // Null equals any text without characters, the null and the empty value alike.
    if (!text)
        return !*m_text;
    return commonCompare(m_text, text) == 0;
}

bool UTString::operator<(const UTString &other) const
{
    return commonCompare(m_text, other.m_text) < 0;
}

bool UTString::operator<(const char *text) const
{
    return text && commonCompare(m_text, text) < 0;
}

int32_t UTString::compare(const UTString &other) const
{
    return commonCompare(m_text, other.m_text);
}

int32_t UTString::compare(const char *text) const
{
    return commonCompare(m_text, text ? text : "");
}

// The division drops the header size. For the shared null and empty values the permanent reference
// is counted too, so a default string reports at least 2.
uint32_t UTString::refCount() const
{
    return static_cast<uint32_t>(countWord(m_text) / kOneRef);
}

bool UTString::isGrowable() const { return growable(m_text); }

UTString operator+(const UTString &a, const UTString &b)
{
    UTString r;
    r.assignConcat(a.c_str(), b.c_str());
    return r;
}

UTString operator+(const char *a, const UTString &b)
{
    UTString r;
    r.assignConcat(a, b.c_str());
    return r;
}

UTString operator+(const UTString &a, const char *b)
{
    UTString r;
    r.assignConcat(a.c_str(), b);
    return r;
}
