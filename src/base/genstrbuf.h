// StringBuffer: a growable character buffer with a read and a write
// position.
//
// The text is the characters from the read position to the write position.
// Every byte from the write position to the end of the allocation is NUL,
// so the text is always terminated without an explicit store after each
// append, and one byte is always kept for the terminator. Growth doubles
// the capacity (plus what is needed), so appends are amortised; the new
// space is zero-filled.
//
// Memory comes from gen_calloc_hook / gen_realloc_hook / gen_free_hook.
// release hands the characters to the caller, after which the buffer holds
// no array and may only be destroyed. Not thread-safe; a buffer belongs to
// one user. No operation reports errors: offsets out of range are ignored as
// each operation says.
#ifndef OSTRIX_BASE_GENSTRBUF_H
#define OSTRIX_BASE_GENSTRBUF_H

#include <cstdint>

// The string value of the utility library; the operations taking one are
// defined there (utility/ut_stringlist.cpp), beside the string list.
class UTString;

class StringBuffer {
public:
    StringBuffer();                             // capacity 8, empty
    explicit StringBuffer(int32_t capacity);    // at least 1
    explicit StringBuffer(const char *text);    // NULL as empty
    StringBuffer(const char *text, int32_t n);  // at most n characters
    StringBuffer(const StringBuffer &other);    // the other's unread text
    explicit StringBuffer(const UTString &s);
    ~StringBuffer();

    StringBuffer &operator=(const StringBuffer &other);
    // Reallocates to length + 1 and copies the text to the start; read is
    // reset. The source may lie inside this buffer.
    void assign(const StringBuffer &other);
    void assign(const char *text);
    // Moves the unread text to the start and hands the characters to the
    // caller (release them through gen_free_hook). With destroy, the buffer
    // object itself is deleted too: it must have been made with new.
    char *release(bool destroy);

    void appendChar(char c);                    // NUL is ignored
    // Stores a NUL as content (ending, for readers of the text, what comes
    // before it) and returns its position.
    char *appendNul();
    void append(const char *text, int32_t n);   // up to n, stops at NUL
    void append(const char *text);
    void append(const UTString &s);
    // In double quotes, with a backslash before each backslash and quote.
    void appendQuoted(const char *text);
    void appendQuoted(const char *text, int32_t n);
    // A blank or a single or double quote among the first n characters
    // (n = -1: no limit).
    static bool needsQuoting(const char *text, int32_t n);
    // Quoted when needsQuoting, else plain.
    void appendArgument(const char *text);
    void appendArgument(const char *text, int32_t n);
    // Room for n characters and the terminator.
    void reserve(int32_t n);

    char peek() const;                          // NUL when nothing is left
    char last() const;                          // 0 for an empty text
    void advance();
    void skip(int32_t n);                       // never past the end
    void chop();                                // drops the last character
    void trimLeft();                            // blanks and tabs
    void trimRight();
    // Removes count characters at pos (-1: to the end); nothing for pos out
    // of the text, count 0 or count below -1.
    void erase(int32_t pos, int32_t count);
    // count characters from pos (-1: to the end); empty for pos out of the
    // text or count 0.
    StringBuffer substr(int32_t pos, int32_t count) const;
    // Copies count characters from pos (-1: to the end), without a
    // terminator; returns the number copied (0 for pos out of the text).
    int32_t copyOut(char *destination, int32_t count, int32_t pos) const;
    // Offsets from the read position; -1 when absent.
    int32_t indexOf(char c, int32_t start) const;
    int32_t indexOf(const char *text) const;
    // Empties the buffer, keeping its capacity.
    void clear();

    const char *text() const { return read_; }
    int32_t length() const { return static_cast<int32_t>(write_ - read_); }
    int32_t capacity() const { return static_cast<int32_t>(limit_ - base_); }

private:
    void grow(int64_t n);
    void init(const char *text, int64_t len);
    void replace_all(const char *text, int64_t len);

    char *base_;
    char *limit_;
    char *read_;
    char *write_;
};

#endif  // OSTRIX_BASE_GENSTRBUF_H
