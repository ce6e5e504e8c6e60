// StringBuffer: a growable character buffer with a read and a write
// position.
#include "base/genstrbuf.h"

#include <cstring>

#include "base/genalloc.h"

namespace {

// Keeps text in one heap block that is consumed at the front and extended at the back. Four
// pointers carry the state, with base_ <= read_ <= write_ < limit_: the unread text lies between
// read_ and write_, and the bytes from write_ on are zero. The append methods call grow when the
// spare room runs out, while reading and trimming mostly just move read_ or write_. Growth and
// assignment may move the block, so a pointer from text() or appendNul() must not be kept across
// them, and an append whose source lies in this same block finds it again by offset.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Characters of text to take: at most n (n < 0: no limit), stopping at NUL.
int64_t bounded(const char *text, int64_t n)
{
    if (n < 0) {
        return static_cast<int64_t>(std::strlen(text));
    }
    int64_t len = 0;
    // The count is tested first, so an unterminated text is never read past n: with n = 3, "abcd"
    // gives 3 and text[3] is not touched.
    while (len < n && text[len] != 0) {
        ++len;
    }
    return len;
}

}  // namespace

void StringBuffer::init(const char *text, int64_t len)
{
    // The extra zeroed byte is the terminator: "abc" takes 4 bytes and write_ stands on the
    // fourth.
    base_ = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(len) + 1, 1));
    limit_ = base_ + len + 1;
    read_ = base_;
    write_ = base_ + len;
    if (len > 0) {
        std::memcpy(base_, text, static_cast<size_t>(len));
    }
}

StringBuffer::StringBuffer()
{
    base_ = static_cast<char *>(gen_calloc_hook(8, 1));
    limit_ = base_ + 8;
    read_ = write_ = base_;
}

StringBuffer::StringBuffer(int32_t capacity)
{
    // One byte is the minimum because write_ must always have a terminator to stand on.
    int64_t cap = capacity < 1 ? 1 : capacity;
    base_ = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(cap), 1));
    limit_ = base_ + cap;
    read_ = write_ = base_;
}

StringBuffer::StringBuffer(const char *text)
{
    init(text, text == nullptr ? 0 : bounded(text, -1));
}

StringBuffer::StringBuffer(const char *text, int32_t n)
{
    init(text, text == nullptr || n < 0 ? 0 : bounded(text, n));
}

StringBuffer::StringBuffer(const StringBuffer &other)
{
    // Copies by length, so NULs stored by appendNul come along; the capacity is exactly length +
    // 1, and the first append grows it.
    init(other.read_, other.write_ - other.read_);
}

StringBuffer::~StringBuffer()
{
    gen_free_hook(base_);
}

StringBuffer &StringBuffer::operator=(const StringBuffer &other)
{
    assign(other);
    return *this;
}

void StringBuffer::assign(const StringBuffer &other)
{
    // Assigning a buffer to itself drops the consumed part and slides the unread text to the
    // start.
    replace_all(other.read_, other.write_ - other.read_);
}

void StringBuffer::assign(const char *text)
{
    if (text == nullptr) {
        text = "";
    }
    replace_all(text, bounded(text, -1));
}

void StringBuffer::replace_all(const char *text, int64_t len)
{
    if (base_ + len + 1 > limit_) {
        // A larger allocation: the source (which may lie in the old one) is
        // copied before the old one goes.
        char *fresh = static_cast<char *>(
            gen_calloc_hook(static_cast<uint64_t>(len) + 1, 1));
        std::memcpy(fresh, text, static_cast<size_t>(len));
        gen_free_hook(base_);
        base_ = fresh;
    } else {
        // The source may overlap its new place, hence memmove. It has to run before the realloc,
        // which may cut off or move the bytes the source lies in.
        std::memmove(base_, text, static_cast<size_t>(len));
        base_ = static_cast<char *>(gen_realloc_hook(base_, len + 1));
    }
    base_[len] = 0;
    limit_ = base_ + len + 1;
    read_ = base_;
    write_ = base_ + len;
}

char *StringBuffer::release(bool destroy)
{
    if (read_ != base_) {
        // The + 1 takes the terminator along with the text.
        std::memmove(base_, read_, static_cast<size_t>(write_ - read_) + 1);
    }
    char *out = base_;
    // Clearing the pointers passes ownership to the caller: the destructor, run by the delete
    // below or later, then no longer holds the block.
    base_ = limit_ = read_ = write_ = nullptr;
    if (destroy) {
        delete this;
    }
    return out;
}

void StringBuffer::grow(int64_t n)
{
    int64_t cap = limit_ - base_;
    // A block of 8 grows to 17 for n = 1. As write_ is at most cap - 1 from the start, n more
    // characters and the terminator fit.
    int64_t newCap = 2 * cap + n;
    int64_t readOff = read_ - base_;
    int64_t writeOff = write_ - base_;
    base_ = static_cast<char *>(gen_realloc_hook(base_, newCap));
    limit_ = base_ + newCap;
    read_ = base_ + readOff;
    write_ = base_ + writeOff;
    // realloc leaves the added bytes undefined; they must be zero for the text to stay terminated
    // after later appends.
    std::memset(write_, 0, static_cast<size_t>(limit_ - write_));
}

void StringBuffer::appendChar(char c)
{
    if (c == 0) {
        return;
    }
    // The last byte is reserved for the terminator, so the buffer counts as full one short of
    // limit_.
    if (write_ == limit_ - 1) {
        grow(1);
    }
    *write_++ = c;
}

char *StringBuffer::appendNul()
{
    if (write_ == limit_ - 1) {
        grow(1);
    }
    // Taken after any growth, which may have moved the block. The stored NUL counts in length(),
    // and the next append goes after it.
    char *at = write_;
    *write_++ = 0;
    return at;
}

void StringBuffer::append(const char *text, int32_t n)
{
    if (text == nullptr || n <= 0) {
        return;
    }
    // Measured before growing, while text still points into a live block.
    int64_t len = bounded(text, n);
    if (write_ + n > limit_ - 1) {
        // Appending part of this buffer's own text survives the move.
        bool inside = text >= base_ && text < limit_;
        int64_t offset = inside ? text - base_ : 0;
        grow(n);
        if (inside) {
            text = base_ + offset;
        }
    }
    std::memmove(write_, text, static_cast<size_t>(len));
    write_ += len;
}

void StringBuffer::append(const char *text)
{
    if (text == nullptr) {
        return;
    }
    append(text, static_cast<int32_t>(bounded(text, -1)));
}

void StringBuffer::appendQuoted(const char *text)
{
    appendQuoted(text, -1);
}

void StringBuffer::appendQuoted(const char *text, int32_t n)
{
    if (text == nullptr) {
        return;
    }
    // The length is fixed before the opening quote is added, so characters appended below are not
    // read back as source. For example, a"b is stored as "a\"b".
    int64_t len = bounded(text, n);
    // Growing moves the allocation; read a source inside it by offset.
    bool inside = text >= base_ && text < limit_;
    int64_t offset = inside ? text - base_ : 0;
    appendChar('"');
    for (int64_t i = 0; i < len; ++i) {
        char c = inside ? base_[offset + i] : text[i];
        if (c == '\\' || c == '"') {
            appendChar('\\');
        }
        appendChar(c);
    }
    appendChar('"');
}

bool StringBuffer::needsQuoting(const char *text, int32_t n)
{
    if (text == nullptr) {
        return false;
    }
    for (int64_t i = 0; (n < 0 || i < n) && text[i] != 0; ++i) {
        char c = text[i];
        if (is_blank(c) || c == '"' || c == '\'') {
            return true;
        }
    }
    return false;
}

void StringBuffer::appendArgument(const char *text)
{
    appendArgument(text, -1);
}

void StringBuffer::appendArgument(const char *text, int32_t n)
{
    if (text == nullptr) {
        return;
    }
    if (needsQuoting(text, n)) {
        appendQuoted(text, n);
    } else {
        append(text, static_cast<int32_t>(bounded(text, n)));
    }
}

void StringBuffer::reserve(int32_t n)
{
    int64_t cap = limit_ - base_;
    if (n >= 0 && cap < static_cast<int64_t>(n) + 1) {
        // Capacity counts from the start of the block, consumed text included. With 8 bytes,
        // reserve(20) calls grow(13), which gives 2 * 8 + 13 = 29.
        grow(static_cast<int64_t>(n) + 1 - cap);
    }
}

char StringBuffer::peek() const
{
    return read_ < write_ ? *read_ : 0;
}

char StringBuffer::last() const
{
    return write_ > read_ ? write_[-1] : 0;
}

void StringBuffer::advance()
{
    if (read_ != write_) {
        ++read_;
    }
}

void StringBuffer::skip(int32_t n)
{
    if (n <= 0) {
        return;
    }
    read_ = n < write_ - read_ ? read_ + n : write_;
}

void StringBuffer::chop()
{
    if (write_ > read_) {
        *--write_ = 0;
    }
}

void StringBuffer::trimLeft()
{
    while (read_ < write_ && is_blank(*read_)) {
        ++read_;
    }
}

void StringBuffer::trimRight()
{
    // Dropped blanks are overwritten with NUL, which keeps everything from write_ on zero.
    while (write_ > read_ && is_blank(write_[-1])) {
        *--write_ = 0;
    }
}

void StringBuffer::erase(int32_t pos, int32_t count)
{
    int32_t len = length();
    if (pos < 0 || pos >= len || count == 0 || count < -1) {
        return;
    }
    // For "abcdef" with pos 1 and count 2, n is 2: "def" moves down to offset 1, write_ backs up
    // by 2 and the two freed bytes are zeroed, leaving "adef".
    int32_t n = count == -1 || count > len - pos ? len - pos : count;
    std::memmove(read_ + pos, read_ + pos + n,
                 static_cast<size_t>(len - pos - n));
    write_ -= n;
    std::memset(write_, 0, static_cast<size_t>(n));
}

StringBuffer StringBuffer::substr(int32_t pos, int32_t count) const
{
    int32_t len = length();
    if (pos < 0 || pos >= len || count == 0) {
        return StringBuffer();
    }
    if (pos == 0 && (count == -1 || count >= len)) {
        return StringBuffer(*this);
    }
    // A count reaching past the end stops at the terminator: pos 3 and count 4 on "abcde" give
    // "de".
    if (count != -1 && count < len) {
        return StringBuffer(read_ + pos, count);
    }
    return StringBuffer(read_ + pos, len - pos);
}

int32_t StringBuffer::copyOut(char *destination, int32_t count,
                              int32_t pos) const
{
    int32_t len = length();
    if (destination == nullptr || pos < 0 || pos > len || count < -1) {
        return 0;
    }
    // A pos equal to the length passes the check above and copies nothing.
    int32_t n = count == -1 || count > len - pos ? len - pos : count;
    std::memcpy(destination, read_ + pos, static_cast<size_t>(n));
    return n;
}

int32_t StringBuffer::indexOf(char c, int32_t start) const
{
    int32_t len = length();
    if (start < 0 || start >= len) {
        return -1;
    }
    // Searches by length, so it looks beyond NULs stored by appendNul; the strstr search in the
    // other overload stops at the first one.
    const void *at = std::memchr(read_ + start, c,
                                 static_cast<size_t>(len - start));
    return at == nullptr ? -1
                         : static_cast<int32_t>(static_cast<const char *>(at) - read_);
}

int32_t StringBuffer::indexOf(const char *text) const
{
    if (text == nullptr) {
        return -1;
    }
    const char *at = std::strstr(read_, text);
    return at == nullptr ? -1 : static_cast<int32_t>(at - read_);
}

void StringBuffer::clear()
{
    // The whole block is cleared, consumed part included, because write_ returns to base_ and
    // every byte from there on must be zero.
    std::memset(base_, 0, static_cast<size_t>(limit_ - base_));
    read_ = write_ = base_;
}
