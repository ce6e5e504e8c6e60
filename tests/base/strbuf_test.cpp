/*
 * Drives StringBuffer through its public calls and compares the text, length and capacity it
 * reports. The text begins at a read position that skip and advance move forward, so offsets and
 * copies count from there, while capacity counts bytes including the terminator. Tables drive the
 * quoting, erase and substr cases, with a fresh buffer for each row. Released characters belong to
 * the test and go back through gen_free_hook, and the last test counts allocations to show that
 * working within the capacity needs none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/alloc_count.h"
#include "base/genalloc.h"
#include "base/genstrbuf.h"

namespace {

// Takes the length from the buffer, not from the first NUL, so a NUL stored as text would show up
// in a comparison.
std::string text(const StringBuffer &b)
{
    return std::string(b.text(), static_cast<size_t>(b.length()));
}

// Every byte from the end of the text to the end of the allocation is NUL:
// the terminator invariant every operation must keep. For buffers whose
// read position is still at the start of the allocation.
void expect_nul_tail(const StringBuffer &b)
{
    // Capacity includes the terminator: with 7 characters in 8 bytes the loop still checks index
    // 7. After a skip, text()[i] would run past the block.
    for (int32_t i = b.length(); i < b.capacity(); ++i) {
        // ASSERT ends only this helper; the calling test goes on.
        ASSERT_EQ(b.text()[i], 0) << "at " << i;
    }
}

TEST(StringBuffer, Construction)
{
    StringBuffer empty;
    EXPECT_EQ(empty.capacity(), 8);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_STREQ(empty.text(), "");

    // Zero and negative sizes still leave one byte for the terminator.
    EXPECT_EQ(StringBuffer(0).capacity(), 1);
    EXPECT_EQ(StringBuffer(-5).capacity(), 1);
    EXPECT_EQ(StringBuffer(100).capacity(), 100);

    StringBuffer fromText("hello");
    EXPECT_EQ(text(fromText), "hello");
    EXPECT_EQ(fromText.capacity(), 6);
    StringBuffer fromNull(static_cast<const char *>(nullptr));
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_EQ(fromNull.capacity(), 1);

    // The count is a limit, not a size: "hi" with 10 takes 2 characters and 3 bytes, not 11. A
    // negative count takes nothing.
    EXPECT_EQ(text(StringBuffer("hello", 3)), "hel");
    EXPECT_EQ(StringBuffer("hello", 3).capacity(), 4);
    EXPECT_EQ(text(StringBuffer("hi", 10)), "hi");
    EXPECT_EQ(StringBuffer("hi", 10).capacity(), 3);
    EXPECT_EQ(text(StringBuffer("hi", -1)), "");
    EXPECT_EQ(text(StringBuffer(nullptr, 4)), "");

    // A copy takes only the unread text: 4 of 6 characters remain after the skip, so 5 bytes are
    // enough.
    StringBuffer src("abcdef");
    src.skip(2);
    StringBuffer copy(src);
    EXPECT_EQ(text(copy), "cdef");
    EXPECT_EQ(copy.capacity(), 5);
}

TEST(StringBuffer, GrowthDoublesPlusNeed)
{
    StringBuffer b;
    for (int i = 0; i < 7; ++i) {
        b.appendChar('a');
    }
    EXPECT_EQ(b.capacity(), 8);
    // Seven characters and the NUL fill the 8 bytes. The eighth needs one more, so the capacity
    // becomes 2 * 8 + 1 = 17.
    b.appendChar('b');
    EXPECT_EQ(b.capacity(), 17);
    EXPECT_EQ(text(b), "aaaaaaab");
    expect_nul_tail(b);

    StringBuffer r(10);
    r.reserve(9);  // 10 >= 9 + 1: nothing
    EXPECT_EQ(r.capacity(), 10);
    r.reserve(20);  // grows by n + 1 - c: 2c + (21 - c) = c + 21
    EXPECT_EQ(r.capacity(), 31);

    // append (text, n) grows by n when the n would not fit.
    StringBuffer a(4);
    a.append("abc");
    EXPECT_EQ(a.capacity(), 4);
    // "abc" fills the 4 bytes exactly, so two more characters give 2 * 4 + 2 = 10.
    a.append("de", 2);
    EXPECT_EQ(a.capacity(), 10);
    EXPECT_EQ(text(a), "abcde");
}

TEST(StringBuffer, Appends)
{
    StringBuffer b;
    b.append("ab", 3);  // stops at the text's NUL
    EXPECT_EQ(b.length(), 2);
    // Zero and negative counts, NULL text and a NUL character each leave the buffer as it was.
    b.append("xyz", 0);
    b.append("xyz", -1);
    b.append(static_cast<const char *>(nullptr));
    b.append(nullptr, 5);
    b.appendChar(0);
    EXPECT_EQ(text(b), "ab");

    // Unlike appendChar(0), this counts the NUL as text, so the length goes from 2 to 3.
    char *nul = b.appendNul();
    EXPECT_EQ(nul, b.text() + 2);
    EXPECT_EQ(b.length(), 3);
    // Five characters and a terminator fit in the 8 bytes, so the block stays put and nul remains
    // valid.
    b.append("cd");
    EXPECT_STREQ(b.text(), "ab");  // seen as C text, it ends at the NUL
    EXPECT_STREQ(nul + 1, "cd");
    EXPECT_EQ(b.last(), 'd');

    // Long appends across several growths keep the text and the tail.
    StringBuffer big;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        std::string piece = std::to_string(i) + ",";
        big.append(piece.c_str());
        expected += piece;
    }
    EXPECT_EQ(text(big), expected);
    expect_nul_tail(big);
}

TEST(StringBuffer, AppendFromItself)
{
    StringBuffer b("abc");  // full: appending grows and moves it
    // The argument points into the block that growth replaces, so its text must be read before
    // that block is given up.
    b.append(b.text());
    EXPECT_EQ(text(b), "abcabc");
    StringBuffer q("a\"b");
    // The opening quote lands where the source's own NUL stood, so the end of the source must be
    // settled before writing begins.
    q.appendQuoted(q.text());
    EXPECT_EQ(text(q), "a\"b\"a\\\"b\"");
    StringBuffer s("xyz");
    s.assign(s.text() + 1);
    EXPECT_EQ(text(s), "yz");
    s.assign(s);
    EXPECT_EQ(text(s), "yz");
}

// Blanks, tabs and both kinds of quote call for quoting; a backslash alone does not. Once quoted,
// backslashes and double quotes each get a backslash in front.
TEST(StringBuffer, QuotingAndArguments)
{
    struct Case {
        const char *in;
        bool needs;
        const char *argument;
    } const cases[] = {
        {"a b", true, "\"a b\""},
        {"a\\b", false, "a\\b"},
        {"a\tb", true, "\"a\tb\""},
        {"say \"hi\"", true, "\"say \\\"hi\\\"\""},
        {"it's", true, "\"it's\""},
        {"a\\ b", true, "\"a\\\\ b\""},
        {"", false, ""},
        {"plain", false, "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StringBuffer::needsQuoting(c.in, -1), c.needs);
        StringBuffer b;
        b.appendArgument(c.in);
        EXPECT_EQ(text(b), c.argument);
    }
    // The blank is at index 2, so a limit of 2 misses it and a limit of 3 sees it.
    EXPECT_FALSE(StringBuffer::needsQuoting("ab cd", 2));
    EXPECT_TRUE(StringBuffer::needsQuoting("ab cd", 3));
    EXPECT_FALSE(StringBuffer::needsQuoting(nullptr, -1));

    StringBuffer b;
    b.appendQuoted("a\"b");
    EXPECT_EQ(text(b), "\"a\\\"b\"");
    b.clear();
    b.appendQuoted("abcdef", 2);
    EXPECT_EQ(text(b), "\"ab\"");
    b.clear();
    b.appendArgument("ab cd", 2);  // the blank lies beyond n
    EXPECT_EQ(text(b), "ab");
    // NULL adds nothing, not even the quotes, while an empty text adds a bare pair.
    b.appendQuoted(nullptr);
    b.appendArgument(nullptr);
    EXPECT_EQ(text(b), "ab");
    b.appendQuoted("");
    EXPECT_EQ(text(b), "ab\"\"");
}

TEST(StringBuffer, ReadingAndTrimming)
{
    StringBuffer b("  abcde \t");
    b.trimLeft();
    EXPECT_EQ(b.peek(), 'a');
    b.trimRight();
    EXPECT_EQ(text(b), "abcde");
    b.advance();
    EXPECT_EQ(text(b), "bcde");
    b.chop();
    EXPECT_EQ(text(b), "bcd");
    EXPECT_EQ(b.last(), 'd');
    // Only "bcd" is left, so the skip stops at the end; the calls that follow must cope with an
    // empty buffer.
    b.skip(100);
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.peek(), 0);
    EXPECT_EQ(b.last(), 0);
    b.advance();
    b.chop();
    b.trimLeft();
    b.trimRight();
    EXPECT_EQ(b.length(), 0);

    StringBuffer blank(" \t ");
    blank.trimRight();
    EXPECT_EQ(blank.length(), 0);
    StringBuffer neg("abc");
    neg.skip(-2);
    EXPECT_EQ(text(neg), "abc");
}

// A count of -1 erases to the end and a count that is too large is cut there. Other negative
// counts, a negative position and a position at the end change nothing.
TEST(StringBuffer, Erase)
{
    struct Case {
        int32_t pos;
        int32_t count;
        const char *expected;
    } const cases[] = {
        {1, -1, "a"},   {1, 2, "ad"},     {1, 100, "a"},   {0, 4, ""},
        {3, 1, "abc"},  {1, -2, "abcd"},  {1, 0, "abcd"},  {4, 1, "abcd"},
        {-1, 1, "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "," << c.count);
        StringBuffer b("abcd");
        b.erase(c.pos, c.count);
        EXPECT_EQ(text(b), c.expected);
        expect_nul_tail(b);
        EXPECT_EQ(std::strlen(b.text()), std::strlen(c.expected));
    }
    // Offsets count from the read position.
    StringBuffer b("xxabcd");
    b.skip(2);
    b.erase(0, 1);
    EXPECT_EQ(text(b), "bcd");
}

// Count -1 means the rest, as in erase, but other negative counts give an empty result here.
TEST(StringBuffer, Substr)
{
    struct Case {
        int32_t pos;
        int32_t count;
        const char *expected;
    } const cases[] = {
        {2, -1, "cdef"}, {2, 2, "cd"},    {6, 1, ""},     {0, -1, "abcdef"},
        {0, 6, "abcdef"}, {0, 99, "abcdef"}, {4, 5, "ef"}, {2, 6, "cdef"},
        {2, 0, ""},      {-1, 2, ""},     {1, -2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "," << c.count);
        StringBuffer b("abcdef");
        EXPECT_EQ(text(b.substr(c.pos, c.count)), c.expected);
    }
}

TEST(StringBuffer, CopyOutAndIndexOf)
{
    StringBuffer b("xxhello world");
    b.skip(2);
    char out[32];
    // The filler makes a stray terminator visible: after copying "ell", byte 3 must still be '#'.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(b.copyOut(out, 3, 1), 3);
    EXPECT_EQ(std::string(out, 4), "ell#");  // no terminator written
    // The count comes before the position: this copies from offset 6 to the end.
    EXPECT_EQ(b.copyOut(out, -1, 6), 5);
    EXPECT_EQ(std::string(out, 5), "world");
    EXPECT_EQ(b.copyOut(out, 50, 9), 2);
    EXPECT_EQ(b.copyOut(out, 5, 11), 0);
    EXPECT_EQ(b.copyOut(out, 5, 12), 0);  // beyond the text: nothing
    EXPECT_EQ(b.copyOut(out, 5, -1), 0);

    EXPECT_EQ(b.indexOf('o', 0), 4);
    EXPECT_EQ(b.indexOf('o', 5), 7);
    EXPECT_EQ(b.indexOf('z', 0), -1);
    EXPECT_EQ(b.indexOf('h', 50), -1);
    EXPECT_EQ(b.indexOf("world"), 6);
    EXPECT_EQ(b.indexOf("xx"), -1);  // consumed text is not searched
    EXPECT_EQ(b.indexOf(""), 0);
    EXPECT_EQ(b.indexOf(nullptr), -1);
}

TEST(StringBuffer, AssignClearRelease)
{
    StringBuffer b;
    b.append("a fairly long text that grows the buffer");
    // Assigning fits the block to the new text, so the capacity can shrink, here to 5 + 1.
    b.assign("short");
    EXPECT_EQ(text(b), "short");
    EXPECT_EQ(b.capacity(), 6);
    b.assign(static_cast<const char *>(nullptr));
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.capacity(), 1);
    StringBuffer other("xyzzy");
    other.skip(1);
    b.assign(other);
    EXPECT_EQ(text(b), "yzzy");
    EXPECT_EQ(b.capacity(), 5);
    b = StringBuffer("copy");
    EXPECT_EQ(text(b), "copy");

    b.append("more");
    int32_t cap = b.capacity();
    // Clearing keeps the block but zeroes it throughout, not just its first byte.
    b.clear();
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.capacity(), cap);
    for (int32_t i = 0; i < cap; ++i) {
        EXPECT_EQ(b.text()[i], 0) << i;
    }

    StringBuffer r("abcdef");
    r.skip(2);
    // The result goes straight to gen_free_hook, so it must be the start of a block even though
    // the read position had moved.
    char *chars = r.release(false);
    EXPECT_STREQ(chars, "cdef");
    gen_free_hook(chars);

    auto *heap = new StringBuffer("owned");
    // Nothing here deletes the object after release(true), so it must come from new and not be
    // used again.
    chars = heap->release(true);
    EXPECT_STREQ(chars, "owned");
    gen_free_hook(chars);
}

TEST(StringBuffer, ReadingAndEditingAllocateNothing)
{
    // The 20 characters and later additions stay far below 64, and the counter starts only after
    // this setup.
    StringBuffer b(64);
    b.append("  some text to read ");
    AllocationCounter counter;
    b.trimLeft();
    b.trimRight();
    (void)b.peek();
    (void)b.last();
    b.advance();
    b.skip(2);
    b.chop();
    b.erase(1, 2);
    (void)b.indexOf('t', 0);
    (void)b.indexOf("read");
    b.appendChar('x');
    b.append("yz");
    b.clear();
    EXPECT_EQ(counter.allocations(), 0);
}

}  // namespace
