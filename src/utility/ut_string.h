// Reference-counted string value of the utility class library.
//
// A UTString is one pointer to NUL-terminated characters; the pointer is
// never null. Copies share the characters; a write to a shared or fixed
// representation copies first. Two shared static values exist: the null
// string (isNull) and the empty string. Everything but isNull treats both as
// "" (they compare equal, have length 0).
//
// Representation: a header lies just before the characters. Its last word is
// the count word, references x 32 + header length in bytes. A fixed text
// (made by constructors and assignments) has an 8-byte header holding only
// the count word. A growable buffer (made by the appends and edits) has a
// 24-byte header: end pointer, capacity-end pointer, count word; it grows in
// place while it has one reference and room, so repeated appends amortise.
//
// Memory comes from gen_calloc_hook / gen_free_hook. Counts are plain memory:
// a string belongs to one thread.
#ifndef OSTRIX_UTILITY_UT_STRING_H
#define OSTRIX_UTILITY_UT_STRING_H

#include <cstdarg>
#include <cstdint>

class UTString {
public:
    UTString();
    UTString(const char *text);               // NULL: null; "": empty
    UTString(const char *text, int32_t n);    // exactly n bytes, up to a NUL
    UTString(const UTString &other);          // shares
    ~UTString();

    UTString &operator=(const UTString &other);
    UTString &operator=(const char *text);
    void assign(const char *text, int32_t n);
    void clear();                             // becomes the null string
    // Texts one after the other, NULL read as "". A total of 0 gives the
    // empty string when any argument was non-NULL, else the null string.
    void assignConcat(const char *a, const char *b);
    void assignConcat(const char *a, const char *b, const char *c);
    // A zero-filled fixed buffer with room for n characters; the caller
    // fills the returned text.
    char *reserveFixed(int32_t n);

    // Appends; each leaves a growable buffer. Appending a string (or part of
    // it) to itself is safe.
    void append(const char *s, int32_t n);
    UTString &operator+=(const char *s);
    UTString &operator+=(const UTString &s);
    UTString &operator+=(char c);             // NUL appends nothing
    // s in double quotes, backslash and double quote escaped by a backslash.
    void appendQuoted(const char *s, int32_t n);
    void appendQuoted(const char *s);
    // Quoted when a space or a quote occurs in the text, else plain.
    void appendQuotedIfNeeded(const char *s, int32_t n);
    void appendQuotedIfNeeded(const char *s);
    // The quoted form of the first n characters as a fixed text: NULL or
    // n < 1 gives the null string, an empty text the empty string.
    void assignQuoted(const char *s, int32_t n);
    void assignQuoted(const char *s);         // NULL leaves the value alone
    // Room for n more characters at the end (already NUL-terminated);
    // returns where to write them.
    char *appendSpace(int32_t n);
    // Library formatter (gen_vformat), never the host's printf.
    void format(const char *fmt, ...);
    void vformat(const char *fmt, va_list ap);
    void appendFormat(const char *fmt, ...);
    void vappendFormat(const char *fmt, va_list ap);

    // In-place edits on an unshared growable buffer.
    void setAt(int32_t i, char c);            // NUL cuts the text at i
    char replaceAt(int32_t i, char c);        // old character, 0 out of range
    void erase(int32_t start, int32_t count); // count -1: cut at start
    void replace(int32_t start, int32_t count, const char *s);

    const char *c_str() const { return m_text; }
    int32_t length() const;
    bool isNull() const;
    // out := at most count characters from start (see the class notes for
    // the sharing cases); the null string when start is out of range.
    void substr(UTString &out, int32_t start, int32_t count) const;
    // Copies from start including the NUL, at most max bytes (max -1: no
    // limit); returns the number of bytes copied.
    int32_t copyTo(char *buffer, int32_t max, int32_t start) const;
    int32_t find(char c, int32_t from = 0) const;
    int32_t find(const char *s, int32_t from = 0) const;
    // Last index where s starts and ends no later than end (-1: length).
    int32_t rfind(const char *s, int32_t end = -1) const;
    // Word-wrapped copy: lines of at most width - 1 characters where blanks
    // allow; a line without blanks is never cut.
    UTString wrap(int32_t width, const char *firstPrefix,
                  const char *contPrefix, int32_t *breaks) const;
    void wrapInPlace(int32_t width, const char *firstPrefix,
                     const char *contPrefix, int32_t *breaks);
    // ELF (System V) hash of the text modulo n (n != 0).
    static uint32_t hash(const char *text, uint32_t n);

    // First byte signed, the rest unsigned: bytes >= 0x80 sort before ASCII
    // at position 0 only. This is the key order of UTString containers.
    bool operator==(const UTString &other) const;
    bool operator==(const char *text) const;  // NULL equals an empty value
    bool operator!=(const UTString &other) const { return !(*this == other); }
    bool operator!=(const char *text) const { return !(*this == text); }
    bool operator<(const UTString &other) const;
    bool operator<(const char *text) const;   // false for NULL
    int32_t compare(const UTString &other) const;
    int32_t compare(const char *text) const;  // NULL compares as ""

    // Inspection of the representation (tests and diagnostics).
    uint32_t refCount() const;
    bool isGrowable() const;

private:
    char *m_text;

    static void addRef(char *text);
    static void release(char *text);
    static char *makeFixed(const char *src, int64_t n);
    static char *makeGrowable(const char *src, int64_t len, int64_t needed);
    char *reserveAppend(int64_t n);
    char *makeWritable();
};

UTString operator+(const UTString &a, const UTString &b);
UTString operator+(const char *a, const UTString &b);
UTString operator+(const UTString &a, const char *b);

#endif  // OSTRIX_UTILITY_UT_STRING_H
