/*
 * Checks UTString from the outside: how its null, empty, shared and growable states behave, and
 * which state each operation leaves behind. Each test builds its own strings, changes them and
 * compares the text through str(), so the tests share no state and can run in any order. Where
 * sharing matters, equal c_str() pointers and refCount() show whether two strings use one buffer.
 * Many cases pass a string its own text as the argument, because the result must be built before
 * the old text is released or overwritten.
 */
#include "utility/ut_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/alloc_count.h"
#include "base/genalloc.h"

namespace {

// Takes the text by its length, not up to the first NUL, so a length that disagrees with the text
// makes the comparison fail.
std::string str(const UTString &s) { return std::string(s.c_str(), s.length()); }

// Null and empty strings both have length 0 and the text "", and they compare equal in either
// direction. Only isNull() tells them apart, and clear() leads to null, not to empty.
TEST(UTStringTest, NullAndEmptyAreDistinctButCompareEqual)
{
    UTString none;
    UTString fromNull(static_cast<const char *>(nullptr));
    UTString cleared("abc");
    cleared.clear();
    UTString empty("");
    // A count of 0 on a real pointer gives an empty string. Only a null pointer gives the null
    // one.
    UTString emptyN("xyz", 0);

    for (const UTString *s : {&none, &fromNull, &cleared}) {
        EXPECT_TRUE(s->isNull());
        EXPECT_EQ(0, s->length());
        EXPECT_STREQ("", s->c_str());
    }
    EXPECT_FALSE(empty.isNull());
    EXPECT_FALSE(emptyN.isNull());
    EXPECT_EQ(0, empty.length());

    EXPECT_TRUE(none == empty);
    EXPECT_TRUE(empty == none);
    EXPECT_TRUE(none == static_cast<const char *>(nullptr));
    EXPECT_TRUE(empty == static_cast<const char *>(nullptr));
    EXPECT_TRUE(empty == "");
    EXPECT_FALSE(none < empty);
    EXPECT_FALSE(empty < none);
    EXPECT_EQ(0, none.compare(static_cast<const char *>(nullptr)));
    EXPECT_FALSE(UTString("a") == static_cast<const char *>(nullptr));
    EXPECT_FALSE(UTString("a") < static_cast<const char *>(nullptr));
}

TEST(UTStringTest, SharedStaticValuesSurviveManyReleases)
{
    // Each null string holds a reference to the one shared value; dropping
    // all of them again must never free it.
    for (int round = 0; round < 3; ++round) {
        UTString *many = new UTString[1000];
        delete[] many;
    }
    // A new null string must still work after 3000 references to the shared value were taken and
    // dropped.
    UTString s;
    EXPECT_TRUE(s.isNull());
    UTString e("");
    e.clear();
    EXPECT_TRUE(e.isNull());
}

TEST(UTStringTest, CountedConstructorStopsAtNul)
{
    UTString a("abcdef", 3);
    EXPECT_EQ("abc", str(a));
    // The NUL at index 2 ends the text before the count of 5 is used up, so the length is 2. The
    // count is an upper limit, not a promise about the text.
    UTString b("ab\0cd", 5);
    EXPECT_EQ(2, b.length());
    // A null pointer gives the null string whatever the count says.
    UTString c(nullptr, 4);
    EXPECT_TRUE(c.isNull());
    UTString d("", 4);
    EXPECT_FALSE(d.isNull());
    EXPECT_EQ(0, d.length());
}

TEST(UTStringTest, AppendingNothingKeepsTheNullString)
{
    UTString s;
    s += "";
    s += static_cast<const char *>(nullptr);
    s.append("abc", 0);
    s.append(nullptr, 3);
    // A NUL character counts as nothing to append, like "", a null pointer or a count of 0. None
    // of them may move the string off its null value.
    s += '\0';
    EXPECT_TRUE(s.isNull());
    EXPECT_FALSE(s.isGrowable());
    s += 'x';
    EXPECT_FALSE(s.isNull());
    EXPECT_TRUE(s.isGrowable());
    EXPECT_EQ("x", str(s));
}

TEST(UTStringTest, CopiesShareAndWritesCopy)
{
    UTString a("hello");
    UTString b(a);
    EXPECT_EQ(a.c_str(), b.c_str());
    // Both a and b refer to one buffer. The append below gives a its own buffer, which leaves b as
    // the only holder with a count of 1.
    EXPECT_EQ(2u, a.refCount());

    a += " world";
    EXPECT_EQ("hello world", str(a));
    EXPECT_EQ("hello", str(b));
    EXPECT_EQ(1u, b.refCount());

    // Edits of a shared growable buffer copy first as well.
    UTString c(a);
    // c still shares the growable buffer of a here, so setAt must copy before it writes. The count
    // of -1 in erase means up to the end: "Hello world" cut from index 5 leaves "Hello".
    c.setAt(0, 'H');
    c.erase(5, -1);
    EXPECT_EQ("Hello", str(c));
    EXPECT_EQ("hello world", str(a));
    UTString d(a);
    // replaceAt returns the character that stood there before, here 'h'.
    EXPECT_EQ('h', d.replaceAt(0, 'J'));
    EXPECT_EQ("hello world", str(a));
    EXPECT_EQ("Jello world", str(d));
}

TEST(UTStringTest, AssignmentsReleaseAndShare)
{
    UTString a("one");
    UTString b("two");
    a = b;
    EXPECT_EQ(a.c_str(), b.c_str());
    UTString &same = a;  // assigned to itself through another name
    a = same;
    // Still two holders: assigning a string to itself neither adds a reference nor drops one.
    EXPECT_EQ(2u, b.refCount());
    a = a.c_str();  // its own text: nothing changes
    EXPECT_EQ(a.c_str(), b.c_str());
    a = a.c_str() + 1;  // inside its own text: built before the old goes
    EXPECT_EQ("wo", str(a));
    EXPECT_EQ("two", str(b));
    a = static_cast<const char *>(nullptr);
    EXPECT_TRUE(a.isNull());
    a.assign("abcdef", 2);
    EXPECT_EQ("ab", str(a));
    // The source lies in the buffer being replaced: index 1 of "ab" for one character gives "b".
    a.assign(a.c_str() + 1, 1);
    EXPECT_EQ("b", str(a));
}

TEST(UTStringTest, AssignConcatNullRules)
{
    UTString s("x");
    // When every part is null the result is null. A single "" among the parts is enough to make it
    // empty instead.
    s.assignConcat(nullptr, nullptr);
    EXPECT_TRUE(s.isNull());
    s.assignConcat("", nullptr);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(0, s.length());
    s.assignConcat("ab", nullptr, "cd");
    EXPECT_EQ("abcd", str(s));
    // Both outer parts point into the old text of s, so that text has to live until the new one is
    // complete.
    s.assignConcat(s.c_str(), "-", s.c_str());
    EXPECT_EQ("abcd-abcd", str(s));
    EXPECT_FALSE(s.isGrowable());

    UTString a("left"), b("right"), none;
    EXPECT_EQ("leftright", str(a + b));
    EXPECT_EQ("<right", str("<" + b));
    EXPECT_EQ("left>", str(a + ">"));
    // The texts of two null strings are "", not NULL: the sum is empty.
    EXPECT_FALSE((none + none).isNull());
    EXPECT_EQ(0, (static_cast<const char *>(nullptr) + none).length());
}

TEST(UTStringTest, AppendToItself)
{
    UTString s("ab");
    s += s;  // fixed text: a new buffer
    EXPECT_EQ("abab", str(s));
    s += s;  // growable with room: grows in place
    EXPECT_EQ("abababab", str(s));
    // Six doublings take the 8 characters to 8 * 64 = 512, passing through several buffer sizes on
    // the way.
    for (int i = 0; i < 6; ++i)
        s += s;
    EXPECT_EQ(512, s.length());
    // Looks at every pair, since a source that moved or was overwritten during an append could
    // spoil the middle and leave the length right.
    for (int i = 0; i < 512; i += 2)
        ASSERT_EQ(0, memcmp(s.c_str() + i, "ab", 2));

    UTString t("xyz");
    t += 'q';
    // Two characters from index 1 of "xyzq" are "yz". The pointer goes into the same buffer that
    // the append writes to.
    t.append(t.c_str() + 1, 2);  // part of itself
    EXPECT_EQ("xyzqyz", str(t));
    t += t.c_str();
    EXPECT_EQ("xyzqyzxyzqyz", str(t));
    t.appendQuoted(t.c_str(), 3);
    EXPECT_EQ("xyzqyzxyzqyz\"xyz\"", str(t));
}

TEST(UTStringTest, AppendsGrowInPlaceWithoutAllocating)
{
    UTString s;
    s += 'a';  // first growable buffer: needed 2, room 11
    const char *before = s.c_str();
    {
        AllocationCounter counter;
        // Nine more characters make ten, and the terminator brings that to 11 bytes, exactly the
        // room. One more append would need a new buffer.
        for (int i = 0; i < 9; ++i)
            s += 'b';
        EXPECT_EQ(0, counter.allocations());
    }
    EXPECT_EQ(before, s.c_str());
    EXPECT_EQ(1u, s.refCount());
    EXPECT_EQ("abbbbbbbbb", str(s));

    // A shared buffer is never written in place.
    UTString copy(s);
    s += 'c';
    EXPECT_NE(copy.c_str(), s.c_str());
    EXPECT_EQ("abbbbbbbbb", str(copy));

    // Many appends cost few allocations (the room doubles).
    UTString big;
    AllocationCounter counter;
    for (int i = 0; i < 10000; ++i)
        big += 'z';
    // Doubling from 11 passes 10001 bytes after ten steps (11 * 1024 = 11264), so 20 leaves some
    // margin. Growing by a small fixed step would go far beyond it.
    EXPECT_LT(counter.allocations(), 20);
    EXPECT_EQ(10000, big.length());
}

TEST(UTStringTest, AppendSpaceReturnsRoomAlreadyTerminated)
{
    UTString s("ab");
    // The returned pointer is the first new character, just behind "ab". The caller fills exactly
    // the three bytes it asked for and leaves room[3] alone, because that is the terminator.
    char *room = s.appendSpace(3);
    EXPECT_EQ(s.c_str() + 2, room);
    EXPECT_EQ('\0', room[3]);
    memcpy(room, "cde", 3);
    EXPECT_EQ("abcde", str(s));
    EXPECT_EQ(5, s.length());
}

TEST(UTStringTest, Quoting)
{
    UTString s;
    // Three characters become six: two outer quotes and a backslash in front of the inner quote.
    s.appendQuoted("a\"b");
    EXPECT_EQ("\"a\\\"b\"", str(s));
    EXPECT_EQ(6, s.length());

    // A blank or either kind of quote mark causes quoting, while a backslash alone does not. Only
    // the first n characters count: "two words" with n = 3 is just "two" and stays bare.
    struct {
        const char *in;
        int32_t n;
        const char *out;
    } const ifNeeded[] = {
        {"plain", 5, "plain"},     {"two words", 9, "\"two words\""},
        {"it's", 4, "\"it's\""},   {"a\\b", 3, "a\\b"},
        {"two words", 3, "two"},   {"x\"y", 3, "\"x\\\"y\""},
    };
    for (const auto &c : ifNeeded) {
        UTString t;
        t.appendQuotedIfNeeded(c.in, c.n);
        EXPECT_EQ(c.out, str(t)) << c.in;
    }
    UTString none;
    // Quoting nothing must not even add the pair of quote marks, so the string stays null.
    none.appendQuoted(nullptr);
    none.appendQuoted("abc", 0);
    none.appendQuotedIfNeeded(nullptr);
    EXPECT_TRUE(none.isNull());

    UTString q("old");
    // Inside quotes a backslash is doubled, unlike in the unquoted "a\b" case above.
    q.assignQuoted("a b\\", 4);
    EXPECT_EQ("\"a b\\\\\"", str(q));
    EXPECT_FALSE(q.isGrowable());
    // Three kinds of nothing give three results: "" with a count makes the string empty, a count
    // of 0 makes it null, and a null pointer leaves the old text as it was.
    q.assignQuoted("", 3);
    EXPECT_FALSE(q.isNull());
    EXPECT_EQ(0, q.length());
    q.assignQuoted("abc", 0);
    EXPECT_TRUE(q.isNull());
    q = "keep";
    q.assignQuoted(nullptr);
    EXPECT_EQ("keep", str(q));
    q.assignQuoted(q.c_str());
    EXPECT_EQ("\"keep\"", str(q));
}

TEST(UTStringTest, FormatUsesLibraryFormatter)
{
    UTString s("old");
    // %I64x is not a standard C conversion, so the library's own formatter has to handle it. The
    // value needs more than 32 bits, so a cut to 32 would show as 23456789.
    s.format("%d-%s-%I64x", 42, "x", static_cast<int64_t>(0x123456789));
    EXPECT_EQ("42-x-123456789", str(s));
    s.appendFormat("/%c", 'q');
    EXPECT_EQ("42-x-123456789/q", str(s));

    UTString empty("text");
    // Formatting to no characters gives the null string, not an empty one.
    empty.format("%s", "");
    EXPECT_TRUE(empty.isNull());
}

TEST(UTStringTest, FormatWithItsOwnTextAsArgument)
{
    UTString s("ab");
    s += 'c';  // growable with room: the in-place path
    // Both arguments read the text that is being extended. Writing '[' over the old terminator
    // before they are read would let %s run on into the new output.
    s.appendFormat("[%s|%s]", s.c_str(), s.c_str());
    EXPECT_EQ("abc[abc|abc]", str(s));
    s.format("<%s>", s.c_str());
    EXPECT_EQ("<abc[abc|abc]>", str(s));

    // A long result that would fit in place.
    UTString big;
    for (int i = 0; i < 3000; ++i)
        big += 'x';
    // Leaves 1500 characters in a buffer that had grown to hold 3000, so the doubled result fits
    // without a new one.
    big.erase(1500, -1);
    big.appendFormat("%s", big.c_str());
    EXPECT_EQ(3000, big.length());
    EXPECT_EQ(std::string(3000, 'x'), str(big));
}

TEST(UTStringTest, SubstrTable)
{
    UTString s("abcdef");
    // Only a range from 0 with a count that covers the whole text shares the buffer; a count of -1
    // gives the same text as a copy. A start outside the text, a count of 0 or a count below -1
    // gives the null string.
    struct {
        int32_t start, count;
        const char *out;  // NULL: the null string
        bool shared;
    } const cases[] = {
        {0, 6, "abcdef", true},  {0, 100, "abcdef", true}, {0, -1, "abcdef", false},
        {2, 100, "cdef", false}, {2, -1, "cdef", false},   {2, 2, "cd", false},
        {5, 1, "f", false},      {4, 5, "ef", false},      {6, 1, nullptr, false},
        {-1, 2, nullptr, false}, {1, 0, nullptr, false},   {1, -2, nullptr, false},
    };
    for (const auto &c : cases) {
        // Old text in the output shows that a rejected range still overwrites it with null.
        UTString out("junk");
        s.substr(out, c.start, c.count);
        if (!c.out) {
            EXPECT_TRUE(out.isNull()) << c.start << "," << c.count;
            continue;
        }
        EXPECT_EQ(c.out, str(out)) << c.start << "," << c.count;
        EXPECT_EQ(c.shared, out.c_str() == s.c_str()) << c.start << "," << c.count;
    }
    UTString self("abcdef");
    // Source and output are one object, so "bcd" must be taken out before the old text goes.
    self.substr(self, 1, 3);
    EXPECT_EQ("bcd", str(self));
}

TEST(UTStringTest, EraseReplaceSetAtTables)
{
    // A count of -1 or one past the end erases to the end. A negative start, a start at the length
    // or a count of 0 changes nothing.
    struct {
        int32_t start, count;
        const char *out;
    } const erases[] = {
        {1, -1, "a"}, {1, 100, "a"}, {3, 1, "abc"}, {0, 1, "bc"},
        {1, 1, "ac"}, {1, 0, "abc"}, {-1, 1, "abc"},
    };
    for (const auto &c : erases) {
        UTString s("abc");
        s.erase(c.start, c.count);
        EXPECT_EQ(c.out, str(s)) << c.start << "," << c.count;
        EXPECT_EQ(static_cast<int32_t>(strlen(c.out)), s.length());
    }

    // A start equal to the length is allowed and appends: 3, 0, "de" gives "abcde". A start of 4
    // or -1 is ignored, a count that is too large is clipped, and a null replacement only deletes.
    struct {
        int32_t start, count;
        const char *with;
        const char *out;
    } const replaces[] = {
        {1, 1, "XYZ", "aXYZc"}, {0, 3, "", ""},      {3, 0, "de", "abcde"},
        {0, 0, ">", ">abc"},    {1, 100, "Z", "aZ"}, {4, 1, "Q", "abc"},
        {1, 2, "b", "ab"},      {-1, 1, "Q", "abc"}, {1, 1, nullptr, "ac"},
    };
    for (const auto &c : replaces) {
        UTString s("abc");
        s.replace(c.start, c.count, c.with);
        EXPECT_EQ(c.out, str(s)) << c.start << "," << c.count;
        EXPECT_EQ(static_cast<int32_t>(strlen(c.out)), s.length());
    }
    UTString e("abc");
    e.replace(0, 3, "");
    EXPECT_FALSE(e.isNull());

    // A replacement taken from the string itself, growing past its room.
    UTString g("0123456789");
    // "01", then all ten old characters, then "3456789" make 19 characters, so the old text must
    // stay readable while the new one is put together.
    g.replace(2, 1, g.c_str());
    EXPECT_EQ("0101234567893456789", str(g));

    UTString t("abc");
    // Writing a NUL cuts the string there, and the length follows. The later write at index 5 is
    // past the end and is ignored.
    t.setAt(1, '\0');
    EXPECT_EQ(1, t.length());
    t.setAt(5, 'x');
    EXPECT_EQ("a", str(t));
    UTString u("abc");
    // Index 3 is the terminator, not a character, so replaceAt returns 0 and writes nothing.
    EXPECT_EQ(0, u.replaceAt(3, 'x'));
    EXPECT_EQ('c', u.replaceAt(2, '\0'));
    EXPECT_EQ(2, u.length());

    UTString none;
    none.setAt(0, 'x');
    none.erase(0, 1);
    EXPECT_TRUE(none.isNull());
}

TEST(UTStringTest, FindRfindCopyTo)
{
    UTString s("abcabc");
    EXPECT_EQ(1, s.find('b'));
    EXPECT_EQ(4, s.find('b', 2));
    EXPECT_EQ(-1, s.find('z'));
    EXPECT_EQ(3, s.find("abc", 1));
    EXPECT_EQ(-1, s.find("abd"));
    EXPECT_EQ(3, s.rfind("abc"));
    // The second argument limits where the match may end. The "abc" at 3 ends at 6, past 5, so the
    // one at 0 is found. "ca" at 2 ends at 4, which a limit of 4 admits and 3 does not, and a
    // limit beyond the length finds nothing.
    EXPECT_EQ(0, s.rfind("abc", 5));
    EXPECT_EQ(2, s.rfind("ca", 4));
    EXPECT_EQ(-1, s.rfind("ca", 3));
    EXPECT_EQ(-1, s.rfind("abc", 7));
    EXPECT_EQ(-1, s.rfind("abcabcx"));

    char buf[16];
    memset(buf, '#', sizeof buf);
    // The result counts the terminator when one is written: six characters and a NUL make 7.
    EXPECT_EQ(7, s.copyTo(buf, -1, 0));
    EXPECT_STREQ("abcabc", buf);
    EXPECT_EQ(3, s.copyTo(buf, -1, 4));
    EXPECT_STREQ("bc", buf);
    memset(buf, '#', sizeof buf);
    // A limit used up by text leaves no terminator: "bc" fills both bytes and buf[2] keeps its
    // '#'. The caller has to end the text itself.
    EXPECT_EQ(2, s.copyTo(buf, 2, 1));
    EXPECT_EQ('#', buf[2]);
}

TEST(UTStringTest, Wrap)
{
    int32_t breaks = -1;
    UTString s("aaa bbb ccc ddd");
    EXPECT_EQ("aaa bbb\n  ccc ddd", str(s.wrap(11, "", "  ", &breaks)));
    EXPECT_EQ(1, breaks);

    // A newline already in the text counts as a break and the next line gets the continuation
    // prefix. A word longer than the width stays whole and the line breaks at the blank after it,
    // but a blank at the very end causes no break.
    struct {
        const char *text;
        int32_t width;
        const char *first, *cont;
        const char *out;
        int32_t breaks;
    } const cases[] = {
        {"short", 80, "> ", "  ", "> short", 0},
        {"one\ntwo", 80, "", "..", "one\n..two", 1},
        {"unbreakablelongword and", 8, "", "", "unbreakablelongword\nand", 1},
        // The scan reads blanks only below the room, so a line keeps at most
        // room - 1 characters when it has a choice.
        {"a b c d e f", 4, "", "", "a\nb\nc\nd\ne f", 4},
        {"trailing ", 4, "", "", "trailing ", 0},
        {"", 10, "p:", "", "p:", 0},
    };
    for (const auto &c : cases) {
        UTString t(c.text);
        // Starts at -1 so that a result of 0 must have been written by wrap.
        int32_t n = -1;
        EXPECT_EQ(c.out, str(t.wrap(c.width, c.first, c.cont, &n))) << c.text;
        EXPECT_EQ(c.breaks, n) << c.text;
    }
    s.wrapInPlace(11, "", "  ", nullptr);
    EXPECT_EQ("aaa bbb\n  ccc ddd", str(s));
}

TEST(UTStringTest, OrderAndHash)
{
    UTString high("\x80z");
    UTString low("Az");
    // Signed first byte: 0x80 sorts before the ASCII letters at position 0.
    EXPECT_TRUE(high < low);
    EXPECT_LT(high.compare(low), 0);
    // Later positions compare unsigned.
    EXPECT_TRUE(UTString("aA") < UTString("a\x80"));
    // Past the first position 0x80 counts as 128 and sorts after 'A' (65). In the first position
    // it counts as -128 and sorts before it.
    EXPECT_GT(UTString("a\x80").compare("aA"), 0);
    EXPECT_TRUE(UTString("ab") < UTString("abc"));
    EXPECT_FALSE(UTString("abc") < UTString("abc"));
    EXPECT_TRUE(UTString("abc") == "abc");
    EXPECT_TRUE(UTString("abc") != "abd");

    // Pins exact results, so any change to the function shows here. The second argument is a
    // divisor: "exit" with 17 gives 0x6cf04 % 17 = 13.
    EXPECT_EQ(0x077905a6u, UTString::hash("printf", 0xFFFFFFFFu));
    EXPECT_EQ(0x8d1e00au, UTString::hash("abcdefghijklmnopqrstuvwxyz", 0xFFFFFFFFu));
    EXPECT_EQ(0x6cf04u % 17, UTString::hash("exit", 17));
    EXPECT_EQ(0u, UTString::hash("", 5));
}

TEST(UTStringTest, ReserveFixed)
{
    UTString s("x");
    // The old "x" is gone at once and the length is 0. Only raw bytes are copied in afterwards,
    // yet the length becomes 4, so it follows the text and a NUL must already stand behind the
    // fourth byte.
    char *room = s.reserveFixed(4);
    EXPECT_EQ(0, s.length());
    EXPECT_FALSE(s.isGrowable());
    memcpy(room, "abcd", 4);
    EXPECT_EQ("abcd", str(s));
}

}  // namespace
