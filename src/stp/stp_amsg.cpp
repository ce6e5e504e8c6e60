#include "stp/stp_amsg.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "stp/stp_peernotices.h"

namespace {

// ---- Writing ------------------------------------------------------------------------

// Keeps four zero bytes behind the write end, outside the data, so that a
// text built here is NUL-terminated in memory.
void keep_terminated(STPPacket *packet)
{
    int32_t at = packet->writeOffset();
    packet->setWriteOffset(at + 4);
    packet->setWriteOffset(at);
    memset(packet->writePos, 0, 4);
}

// Raw bytes at the write end: no alignment and, unlike putBlock, no element
// size byte under the 64-bit layout.
void put_bytes(STPPacket *packet, const void *bytes, int64_t n)
{
    if (n > 0) {
        int32_t at = packet->writeOffset();
        packet->setWriteOffset(static_cast<int32_t>(at + n));
        memcpy(packet->start + at, bytes, static_cast<size_t>(n));
    }
    keep_terminated(packet);
}

void put_text(STPPacket *packet, const char *s)
{
    put_bytes(packet, s, s ? static_cast<int64_t>(strlen(s)) : 0);
}

void put_name(STPPacket *packet, const char *name)
{
    put_text(packet, name);
    put_text(packet, ":");
}

void put_hex(STPPacket *packet, uint32_t v)
{
    char text[16];
    gen_snprintf(text, sizeof text, "0x%x ", v);
    put_text(packet, text);
}

void put_hex64(STPPacket *packet, uint64_t v)
{
    char text[32];
    gen_snprintf(text, sizeof text, "0x%x%08x ", static_cast<uint32_t>(v >> 32),
                 static_cast<uint32_t>(v));
    put_text(packet, text);
}

void put_quoted(STPPacket *packet, const char *s)
{
    if (!s) {
        put_text(packet, "null ");
        return;
    }
    put_text(packet, "\"");
    const char *run = s;
    for (const char *p = s; *p; ++p) {
        const char *escape = nullptr;
        if (*p == '\\')
            escape = "\\\\";
        else if (*p == '"')
            escape = "\\\"";
        else if (*p == '\n')
            escape = "\\n";
        if (escape) {
            put_bytes(packet, run, p - run);
            put_text(packet, escape);
            run = p + 1;
        }
    }
    put_text(packet, run);
    put_text(packet, "\" ");
}

void put_raw_quoted(STPPacket *packet, const char *s)
{
    put_text(packet, "\"");
    put_text(packet, s);
    put_text(packet, "\" ");
}

void put_word(STPPacket *packet, const char *s)
{
    put_text(packet, s);
    put_text(packet, " ");
}

void put_array_begin(STPPacket *packet, int32_t count)
{
    if (count >= 0) {
        put_text(packet, "(");
        put_hex(packet, static_cast<uint32_t>(count));
        put_text(packet, ")");
    }
    put_text(packet, "[ ");
}

// ---- Reading ------------------------------------------------------------------------
//
// Every scan takes the end of the data and treats it, and a NUL, as the end
// of the text. Scans only move forward.

struct Span {
    char *begin;
    char *end;
};

inline bool at_end(const char *p, const char *end)
{
    return p >= end || *p == 0;
}

inline bool is_closer(char c)
{
    return c == ']' || c == '}';
}

// The payload, with both cursors brought back inside it: they are plain
// pointers in the packet that a caller (or a write that moved the storage)
// may have left anywhere.
Span span_of(STPPacket *packet)
{
    char *storage = reinterpret_cast<char *>(packet->start);
    int64_t header = packet->header[STP_HDR_LENGTH];
    if (header > packet->capacity())
        header = packet->capacity();
    Span s;
    s.begin = storage + header;
    s.end = reinterpret_cast<char *>(packet->writePos);
    if (s.end < s.begin)
        s.end = s.begin;
    if (!packet->textNext || packet->textNext < s.begin || packet->textNext > s.end)
        packet->textNext = s.begin;
    char *read = reinterpret_cast<char *>(packet->readPos);
    if (read < s.begin || read > s.end)
        packet->readPos = reinterpret_cast<uint8_t *>(packet->textNext);
    return s;
}

inline char *read_pos(STPPacket *packet)
{
    return reinterpret_cast<char *>(packet->readPos);
}

inline void set_read(STPPacket *packet, char *p)
{
    packet->readPos = reinterpret_cast<uint8_t *>(p);
}

char *skip_blanks(char *p, const char *end)
{
    while (!at_end(p, end) && *p == ' ')
        ++p;
    return p;
}

// p on the opening quote: behind the closing one, or the end when there is
// none. found tells which.
char *skip_quoted(char *p, const char *end, bool *found = nullptr)
{
    ++p;
    while (!at_end(p, end)) {
        if (*p == '\\') {
            ++p;
            if (!at_end(p, end))
                ++p;
            continue;
        }
        if (*p == '"') {
            if (found)
                *found = true;
            return p + 1;
        }
        ++p;
    }
    if (found)
        *found = false;
    return p;
}

// p on '{' or '[': behind the matching closer, counting the nesting rather
// than recursing, so that no depth of nesting costs stack.
char *skip_nested(char *p, const char *end)
{
    int64_t depth = 0;
    while (!at_end(p, end)) {
        char c = *p;
        if (c == '"') {
            p = skip_quoted(p, end);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (is_closer(c)) {
            if (--depth <= 0)
                return p + 1;
        }
        ++p;
    }
    return p;
}

// Behind the value at p and its blanks. Stays put only at a blank, a
// closer or the end.
char *skip_value(char *p, const char *end)
{
    if (!at_end(p, end) && *p == '(') {
        while (!at_end(p, end) && *p != ')')
            ++p;
        if (!at_end(p, end))
            ++p;
        p = skip_blanks(p, end);
    }
    if (at_end(p, end))
        return p;
    if (*p == '"') {
        p = skip_quoted(p, end);
    } else if (*p == '{' || *p == '[') {
        p = skip_nested(p, end);
    } else {
        while (!at_end(p, end) && *p != ' ' && !is_closer(*p))
            ++p;
    }
    return skip_blanks(p, end);
}

// The end of the name of an item at p: the colon when the item is named,
// else wherever the name stops.
char *name_end(char *p, const char *end)
{
    while (!at_end(p, end)) {
        char c = *p;
        if (c == ':' || c == ' ' || c == '"' || c == '(' || c == '{' || c == '[' ||
            is_closer(c))
            break;
        ++p;
    }
    return p;
}

inline bool is_named(const char *nameEnd, const char *end)
{
    return !at_end(nameEnd, end) && *nameEnd == ':';
}

// Behind one item (named or a bare value) at p, which is neither a blank, a
// closer nor the end; always moves forward.
char *skip_item(char *p, const char *end)
{
    char *q = name_end(p, end);
    char *next = is_named(q, end) ? skip_value(skip_blanks(q + 1, end), end) : skip_value(p, end);
    return next > p ? next : p + 1;
}

// Past the items left in a scope and its closer (a stray closer of the
// other kind is passed over).
char *leave_scope_text(char *p, const char *end, char closer)
{
    p = skip_blanks(p, end);
    while (!at_end(p, end)) {
        if (*p == closer)
            return skip_blanks(p + 1, end);
        if (is_closer(*p))
            ++p;
        else
            p = skip_item(p, end);
        p = skip_blanks(p, end);
    }
    return p;
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks, a sign, then 0x and hex digits or decimal digits; *after is the
// first character that is not part of the number. Wraps like the unsigned
// arithmetic it is.
uint64_t parse_number(char *p, const char *end, char **after)
{
    p = skip_blanks(p, end);
    bool negative = false;
    if (!at_end(p, end) && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t v = 0;
    if (!at_end(p, end) && *p == '0' && !at_end(p + 1, end) && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        for (int d; !at_end(p, end) && (d = hex_value(*p)) >= 0; ++p)
            v = v * 16 + static_cast<uint64_t>(d);
    } else {
        for (; !at_end(p, end) && *p >= '0' && *p <= '9'; ++p)
            v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *after = p;
    return negative ? 0 - v : v;
}

// An array count: decimal, 0x hex or leading-zero octal, saturating.
uint64_t parse_count(char *p, const char *end, char **after)
{
    p = skip_blanks(p, end);
    int base = 10;
    if (!at_end(p, end) && *p == '0') {
        base = 8;
        if (!at_end(p + 1, end) && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        }
    }
    constexpr uint64_t kCap = 0xFFFFFFFFull;
    uint64_t v = 0;
    for (int d; !at_end(p, end) && (d = hex_value(*p)) >= 0 && d < base; ++p) {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > kCap)
            v = kCap + 1;
    }
    *after = p;
    return v;
}

// The quoted string at p, escapes decoded, as a new string; *after behind
// it. Null (and *after = p) for "null" (then passed) or anything that is
// not a complete quoted string.
char *parse_string(char *p, const char *end, char **after)
{
    *after = p;
    if (at_end(p, end))
        return nullptr;
    if (*p != '"') {
        if (end - p >= 4 && memcmp(p, "null", 4) == 0 &&
            (at_end(p + 4, end) || p[4] == ' ' || is_closer(p[4])))
            *after = p + 4;
        return nullptr;
    }
    bool closed = false;
    char *behind = skip_quoted(p, end, &closed);
    if (!closed)
        return nullptr;
    // The decoded text is never longer than the quoted one.
    auto *out = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(behind - p), 1));
    char *o = out;
    for (char *q = p + 1; q < behind - 1; ++q) {
        if (*q == '\\' && q + 1 < behind - 1) {
            ++q;
            *o++ = *q == 'n' ? '\n' : *q;
        } else {
            *o++ = *q;
        }
    }
    *o = 0;
    *after = behind;
    return out;
}

// The word at p (up to a blank or the end).
const char *parse_word(char *p, const char *end, int32_t *length, char **after)
{
    char *q = p;
    while (!at_end(q, end) && *q != ' ')
        ++q;
    if (length)
        *length = static_cast<int32_t>(q - p);
    *after = q;
    return q > p ? p : "";
}

const char *parse_raw_quoted(char *p, const char *end, int32_t *length, char **after)
{
    *after = p;
    if (length)
        *length = 0;
    if (at_end(p, end) || *p != '"')
        return "";
    char *q = p + 1;
    while (!at_end(q, end) && *q != '"')
        ++q;
    if (at_end(q, end))
        return "";
    if (length)
        *length = static_cast<int32_t>(q - p - 1);
    *after = q + 1;
    return p + 1;
}

// An empty scope: the reads that follow find nothing.
void read_nothing(STPPacket *packet, const Span &s)
{
    set_read(packet, s.end);
    packet->textNext = s.end;
}

// The scope to restore after a value at p read as an anonymous array or
// structure: behind it, unless `textNext` was moved there already.
char *anonymous_saved(STPPacket *packet, char *p, const Span &s)
{
    char *next = skip_blanks(packet->textNext, s.end);
    return next > p ? packet->textNext : skip_value(p, s.end);
}

// Enters the array whose value starts at p (null: absent).
uint32_t enter_array(STPPacket *packet, char *p, const Span &s)
{
    if (!p || at_end(p, s.end)) {
        read_nothing(packet, s);
        return 0;
    }
    uint64_t count = 0;
    bool counted = false;
    if (*p == '(') {
        counted = true;
        count = parse_count(p + 1, s.end, &p);
        while (!at_end(p, s.end) && *p != ')')
            ++p;
        if (!at_end(p, s.end))
            ++p;
        p = skip_blanks(p, s.end);
    }
    // A count the bytes behind it cannot hold is a lie; callers may size
    // tables by it.
    bool believable = count <= static_cast<uint64_t>(s.end - p);
    if (at_end(p, s.end) || *p != '[') {
        read_nothing(packet, s);
        return believable ? static_cast<uint32_t>(count) : 0;
    }
    char *inside = skip_blanks(p + 1, s.end);
    if (!believable) {
        read_nothing(packet, s);
        return 0;
    }
    if (!counted && !at_end(inside, s.end) && *inside != ']')
        STPPeerWarning(packet, "unspecified stp ascii array size\n");
    set_read(packet, inside);
    packet->textNext = inside;
    return static_cast<uint32_t>(count);
}

bool enter_struct(STPPacket *packet, char *p, const Span &s)
{
    if (!p || at_end(p, s.end) || *p != '{') {
        read_nothing(packet, s);
        return false;
    }
    char *inside = skip_blanks(p + 1, s.end);
    set_read(packet, inside);
    packet->textNext = inside;
    return true;
}

void leave(STPPacket *packet, char **saved, char closer)
{
    Span s = span_of(packet);
    set_read(packet, leave_scope_text(packet->textNext, s.end, closer));
    char *back = saved ? *saved : nullptr;
    packet->textNext = back && back >= s.begin && back <= s.end ? back : read_pos(packet);
}

// The read cursor and `textNext` behind a value read at the cursor; the
// latter never moves back (it may already stand behind the value).
void after_parse(STPPacket *packet, char *after, const Span &s)
{
    after = skip_blanks(after, s.end);
    set_read(packet, after);
    if (packet->textNext < after)
        packet->textNext = after;
}

// The start of the value at the read cursor, or null at the end of a scope.
char *value_at_cursor(STPPacket *packet, const Span &s)
{
    char *p = skip_blanks(read_pos(packet), s.end);
    return at_end(p, s.end) || is_closer(*p) ? nullptr : p;
}

}  // namespace

// ---- Writers ----------------------------------------------------------------------------

void AMsgPutU32(STPPacket *packet, const char *name, uint32_t v)
{
    put_name(packet, name);
    put_hex(packet, v);
}

void AMsgPutU64(STPPacket *packet, const char *name, uint64_t v)
{
    put_name(packet, name);
    put_hex64(packet, v);
}

void AMsgPutString(STPPacket *packet, const char *name, const char *s)
{
    put_name(packet, name);
    put_quoted(packet, s);
}

void AMsgPutWord(STPPacket *packet, const char *name, const char *s)
{
    put_name(packet, name);
    put_word(packet, s);
}

void AMsgPutRawQuoted(STPPacket *packet, const char *name, const char *s)
{
    put_name(packet, name);
    put_raw_quoted(packet, s);
}

void AMsgPutArrayBegin(STPPacket *packet, const char *name, int32_t count)
{
    put_name(packet, name);
    put_array_begin(packet, count);
}

void AMsgPutAnonArrayBegin(STPPacket *packet, int32_t count)
{
    put_array_begin(packet, count);
}

void AMsgPutArrayEnd(STPPacket *packet)
{
    put_text(packet, " ] ");
}

void AMsgPutStructBegin(STPPacket *packet, const char *name)
{
    put_name(packet, name);
    put_text(packet, "{ ");
}

void AMsgPutAnonStructBegin(STPPacket *packet)
{
    put_text(packet, "{ ");
}

void AMsgPutStructEnd(STPPacket *packet)
{
    put_text(packet, " } ");
}

void AMsgPutHexValue(STPPacket *packet, uint32_t v)
{
    put_hex(packet, v);
}

void AMsgPutHexValue64(STPPacket *packet, uint64_t v)
{
    put_hex64(packet, v);
}

void AMsgPutQuotedValue(STPPacket *packet, const char *s)
{
    put_quoted(packet, s);
}

void AMsgPutWordValue(STPPacket *packet, const char *s)
{
    put_word(packet, s);
}

void AMsgPutRawQuotedValue(STPPacket *packet, const char *s)
{
    put_raw_quoted(packet, s);
}

void AMsgPutRaw(STPPacket *packet, const char *s)
{
    put_text(packet, s);
}

void AMsgPutRawBytes(STPPacket *packet, const void *bytes, int32_t n)
{
    put_bytes(packet, bytes, bytes ? n : 0);
}

STPPacket *AMsgNewText(const char *leadingWord)
{
    auto *packet = new STPPacket(0, 0, 0, 0, 0, 0, 0, 0);
    if (leadingWord)
        put_word(packet, leadingWord);
    keep_terminated(packet);
    packet->textNext = reinterpret_cast<char *>(packet->start) + STP_HEADER_BYTES;
    packet->setReadOffset(STP_HEADER_BYTES);
    return packet;
}

STPPacket *AMsgOpenText(const char *text)
{
    int64_t n = text ? static_cast<int64_t>(strlen(text)) : 0;
    auto *copy = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n + 4), 1));
    if (n > 0)
        memcpy(copy, text, static_cast<size_t>(n));
    // The zero word goes with the copy; the data ends before it.
    auto *packet = new STPPacket(copy, 0, static_cast<int32_t>(n + 4));
    gen_free_hook(copy);
    packet->writePos -= 4;
    packet->header[STP_HDR_PAYLOAD] = static_cast<uint32_t>(n);
    packet->fieldScopeEnd = static_cast<uint32_t>(n);
    return packet;
}

char *AMsgPayload(STPPacket *packet)
{
    return span_of(packet).begin;
}

char *AMsgSkipSpaces(STPPacket *packet, char *p)
{
    Span s = span_of(packet);
    if (!p || p < s.begin || p > s.end)
        return s.end;
    return skip_blanks(p, s.end);
}

char *AMsgSkipName(STPPacket *packet, char *p)
{
    Span s = span_of(packet);
    if (!p || p < s.begin || p > s.end)
        return s.end;
    while (!at_end(p, s.end) && *p != ':')
        ++p;
    if (at_end(p, s.end))
        return p;
    return skip_blanks(p + 1, s.end);
}

char *AMsgSkipValue(STPPacket *packet, char *p)
{
    Span s = span_of(packet);
    if (!p || p < s.begin || p > s.end)
        return s.end;
    return skip_value(p, s.end);
}

char *AMsgFindName(STPPacket *packet, const char *name)
{
    Span s = span_of(packet);
    if (!name)
        name = "";
    size_t n = strlen(name);
    char *next = skip_blanks(packet->textNext, s.end);
    bool inOrder = next == skip_blanks(read_pos(packet), s.end);
    char *p = next;
    for (;;) {
        if (at_end(p, s.end) || is_closer(*p)) {
            set_read(packet, p);
            return nullptr;
        }
        char *q = name_end(p, s.end);
        if (is_named(q, s.end) && static_cast<size_t>(q - p) == n && memcmp(p, name, n) == 0) {
            char *value = skip_blanks(q + 1, s.end);
            set_read(packet, value);
            if (inOrder)
                packet->textNext = skip_value(value, s.end);
            return value;
        }
        inOrder = false;
        p = skip_blanks(skip_item(p, s.end), s.end);
    }
}

// ---- Readers of named items ----------------------------------------------------------------

uint32_t AMsgGetU32(STPPacket *packet, const char *name)
{
    return static_cast<uint32_t>(AMsgGetU64(packet, name));
}

uint64_t AMsgGetU64(STPPacket *packet, const char *name)
{
    char *value = AMsgFindName(packet, name);
    if (!value)
        return 0;
    Span s = span_of(packet);
    char *after;
    uint64_t v = parse_number(value, s.end, &after);
    set_read(packet, after);
    return v;
}

char *AMsgGetString(STPPacket *packet, const char *name)
{
    char *value = AMsgFindName(packet, name);
    if (!value)
        return nullptr;
    Span s = span_of(packet);
    char *after;
    char *out = parse_string(value, s.end, &after);
    set_read(packet, after);
    return out;
}

const char *AMsgGetWord(STPPacket *packet, const char *name, int32_t *length)
{
    char *value = AMsgFindName(packet, name);
    if (!value) {
        if (length)
            *length = 0;
        return "";
    }
    Span s = span_of(packet);
    char *after;
    const char *word = parse_word(value, s.end, length, &after);
    set_read(packet, after);
    return word;
}

const char *AMsgGetRawQuoted(STPPacket *packet, const char *name, int32_t *length)
{
    char *value = AMsgFindName(packet, name);
    if (!value) {
        if (length)
            *length = 0;
        return "";
    }
    Span s = span_of(packet);
    char *after;
    const char *text = parse_raw_quoted(value, s.end, length, &after);
    set_read(packet, after);
    return text;
}

uint32_t AMsgGetArrayBegin(STPPacket *packet, char **saved, const char *name)
{
    char *value = AMsgFindName(packet, name);
    Span s = span_of(packet);
    if (saved)
        *saved = packet->textNext;
    return enter_array(packet, value, s);
}

uint32_t AMsgGetAnonArrayBegin(STPPacket *packet, char **saved)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    char *back = value ? anonymous_saved(packet, value, s) : packet->textNext;
    if (saved)
        *saved = back;
    return enter_array(packet, value, s);
}

void AMsgGetArrayEnd(STPPacket *packet, char **saved)
{
    leave(packet, saved, ']');
}

bool AMsgGetStructBegin(STPPacket *packet, char **saved, const char *name)
{
    char *value = AMsgFindName(packet, name);
    Span s = span_of(packet);
    if (saved)
        *saved = packet->textNext;
    return enter_struct(packet, value, s);
}

bool AMsgGetAnonStructBegin(STPPacket *packet, char **saved)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    char *back = value ? anonymous_saved(packet, value, s) : packet->textNext;
    if (saved)
        *saved = back;
    return enter_struct(packet, value, s);
}

void AMsgGetStructEnd(STPPacket *packet, char **saved)
{
    leave(packet, saved, '}');
}

// ---- Readers at the cursor -------------------------------------------------------------------

uint32_t AMsgParseU32(STPPacket *packet)
{
    return static_cast<uint32_t>(AMsgParseU64(packet));
}

uint64_t AMsgParseU64(STPPacket *packet)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    if (!value)
        return 0;
    char *after;
    uint64_t v = parse_number(value, s.end, &after);
    after_parse(packet, after, s);
    return v;
}

char *AMsgParseString(STPPacket *packet)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    if (!value)
        return nullptr;
    char *after;
    char *out = parse_string(value, s.end, &after);
    after_parse(packet, after, s);
    return out;
}

const char *AMsgParseWord(STPPacket *packet, int32_t *length)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    if (!value) {
        if (length)
            *length = 0;
        return "";
    }
    char *after;
    const char *word = parse_word(value, s.end, length, &after);
    after_parse(packet, after, s);
    return word;
}

const char *AMsgParseRawQuoted(STPPacket *packet, int32_t *length)
{
    Span s = span_of(packet);
    char *value = value_at_cursor(packet, s);
    if (!value) {
        if (length)
            *length = 0;
        return "";
    }
    char *after;
    const char *text = parse_raw_quoted(value, s.end, length, &after);
    after_parse(packet, after, s);
    return text;
}

char *AMsgNextNamed(STPPacket *packet, char **name)
{
    Span s = span_of(packet);
    char *p = skip_blanks(packet->textNext, s.end);
    for (;;) {
        if (at_end(p, s.end) || is_closer(*p)) {
            set_read(packet, p);
            return nullptr;
        }
        char *q = name_end(p, s.end);
        if (is_named(q, s.end)) {
            char *value = skip_blanks(q + 1, s.end);
            if (name)
                *name = p;
            set_read(packet, value);
            packet->textNext = skip_value(value, s.end);
            return value;
        }
        p = skip_blanks(skip_item(p, s.end), s.end);
    }
}

char *AMsgNextValue(STPPacket *packet)
{
    Span s = span_of(packet);
    char *p = skip_blanks(packet->textNext, s.end);
    set_read(packet, p);
    if (at_end(p, s.end) || is_closer(*p))
        return nullptr;
    char *next = skip_value(p, s.end);
    packet->textNext = next > p ? next : p + 1;
    return p;
}

bool AMsgEnterStruct(STPPacket *packet)
{
    Span s = span_of(packet);
    char *p = skip_blanks(read_pos(packet), s.end);
    if (at_end(p, s.end) || *p != '{')
        return false;
    char *inside = skip_blanks(p + 1, s.end);
    set_read(packet, inside);
    packet->textNext = inside;
    return true;
}

const char *AMsgPeekWord(STPPacket *packet, int32_t *length)
{
    Span s = span_of(packet);
    char *p = skip_blanks(read_pos(packet), s.end);
    char *after;
    const char *word = parse_word(p, s.end, length, &after);
    packet->textNext = skip_blanks(after, s.end);
    return word;
}

char *AMsgCursor(STPPacket *packet)
{
    span_of(packet);
    return read_pos(packet);
}

bool AMsgValidate(STPPacket *packet)
{
    Span s = span_of(packet);
    char *p = s.begin;
    while (!at_end(p, s.end)) {
        if (*p == '"') {
            p = skip_quoted(p, s.end);
            continue;
        }
        if (*p == '(') {
            char *q;
            uint64_t count = parse_count(p + 1, s.end, &q);
            q = skip_blanks(q, s.end);
            if (!at_end(q, s.end) && *q == ')') {
                q = skip_blanks(q + 1, s.end);
                if (!at_end(q, s.end) && *q == '[' && count > static_cast<uint64_t>(s.end - q))
                    return false;
            }
        }
        ++p;
    }
    return true;
}
