/*
 * Checks the string list: changes at both ends and in the middle, shared values, removal,
 * comparison, sorting, joining and splitting. One helper builds a list from literals, and another
 * turns a list into a vector for comparison. The latter also walks the list backwards and compares
 * the count, so each check made through it covers the links in both directions as well as the
 * values. Several tests pass a list, or a value inside it, back to the same list, where a careless
 * change could loop or read a value already released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genstrbuf.h"
#include "utility/ut_stringlist.h"

namespace {

using Strings = std::vector<std::string>;

Strings items(const StringList &l)
{
    Strings out;
    for (StringListNode *n = l.head(); n != nullptr; n = n->next) {
        out.push_back(n->value.c_str());
    }
    // The backward links must tell the same story.
    Strings back;
    for (StringListNode *n = l.tail(); n != nullptr; n = n->prev) {
        // Inserting at the front turns the backward walk round, so both vectors can be compared
        // directly.
        back.insert(back.begin(), n->value.c_str());
    }
    EXPECT_EQ(out, back);
    EXPECT_EQ(static_cast<int32_t>(out.size()), l.count());
    return out;
}

StringList list_of(std::initializer_list<const char *> texts)
{
    StringList l;
    for (const char *t : texts) {
        l.pushBackCStr(t);
    }
    return l;
}

TEST(StringList, PushInsertRemove)
{
    StringList l;
    l.pushBackCStr("b");
    l.pushFrontCStr("a");
    // A null piece counts as empty, so the value is cd.
    l.pushBackConcat("c", nullptr, "d");
    l.pushFrontConcat("x", "y");
    StringListNode *b = l.find("b");
    ASSERT_NE(b, nullptr);
    l.insertBefore(b, "before-b");
    // A null position means the end of the list.
    l.insertBefore(nullptr, UTString("tail"));
    EXPECT_EQ(items(l), (Strings{"xy", "a", "before-b", "b", "cd", "tail"}));

    // remove returns the node that followed the removed one, so a loop can go on from there; for
    // the last node that is null.
    StringListNode *next = l.remove(b);
    EXPECT_STREQ(next->value.c_str(), "cd");
    EXPECT_EQ(l.remove(l.tail()), nullptr);
    l.popBack();
    EXPECT_EQ(items(l), (Strings{"xy", "a", "before-b"}));
    EXPECT_EQ(l.remove(l.head())->value, "a");
    l.popBack();
    l.popBack();
    l.popBack();  // on an empty list: nothing
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.head(), nullptr);
    EXPECT_EQ(l.tail(), nullptr);
}

TEST(StringList, ValuesAreShared)
{
    UTString s("shared");
    StringList l;
    l.pushBack(s);
    // This compares addresses and not characters: the list holds the same text buffer as s, and so
    // does a copy of the list below.
    EXPECT_EQ(l.head()->value.c_str(), s.c_str());
    StringList copy(l);
    EXPECT_EQ(copy.head()->value.c_str(), s.c_str());
    StringList *c = StringList::clone(&l);
    EXPECT_TRUE(*c == l);
    // clone hands out a new list that the caller has to delete; null in gives null out.
    delete c;
    EXPECT_EQ(StringList::clone(nullptr), nullptr);
}

TEST(StringList, RemoveAllAndFind)
{
    StringList l = list_of({"a", "", "b", "a", "c", "a"});
    l.removeAll("a");
    EXPECT_EQ(items(l), (Strings{"", "b", "c"}));
    // The cast picks the overload for C strings. Null then matches the empty item that the list
    // still holds.
    l.removeAll(static_cast<const char *>(nullptr));  // equals ""
    EXPECT_EQ(items(l), (Strings{"b", "c"}));
    // The value being removed may be the argument itself.
    l.pushBackCStr("b");
    // The list is b, c, b here, so the value is still needed for the last item after the head that
    // holds it has gone.
    l.removeAll(l.head()->value);
    EXPECT_EQ(items(l), (Strings{"c"}));

    StringList m = list_of({"x", "y", "z", "y"});
    StringList drop = list_of({"y", "q"});
    // An entry such as q that is not in the list is passed over, and both y items go.
    m.removeAllIn(&drop);
    EXPECT_EQ(items(m), (Strings{"x", "z"}));
    m.removeAllIn(nullptr);
    EXPECT_EQ(m.count(), 2);
    // Here the list of values to drop shrinks while it is being used, and the result must still be
    // empty.
    m.removeAllIn(&m);
    EXPECT_EQ(m.count(), 0);

    EXPECT_EQ(l.find("nope"), nullptr);
    EXPECT_EQ(l.find(UTString("c")), l.head());
}

TEST(StringList, EqualityAndAppend)
{
    StringList a = list_of({"p", "q"});
    StringList b = list_of({"p", "q"});
    StringList c = list_of({"p"});
    StringList d = list_of({"p", "r"});
    EXPECT_TRUE(a == b);
    // The shorter list equals the start of the longer one, which is not enough to be equal.
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    // The walk has to stop at the old end, since each item added also lies ahead of it.
    a.appendList(&a);  // to itself: one copy of each
    EXPECT_EQ(items(a), (Strings{"p", "q", "p", "q"}));
    a.appendList(nullptr);
    c.assign(a);
    EXPECT_TRUE(c == a);
    StringList &same = c;  // assigned to itself through another name
    c = same;
    EXPECT_EQ(c.count(), 4);
}

TEST(StringList, Sort)
{
    StringList l = list_of({"b", "a", "b"});
    l.sort(false, true, StringList::compareText);
    EXPECT_EQ(items(l), (Strings{"a", "b"}));

    StringList big = list_of({"delta", "alpha", "echo", "alpha", "charlie",
                              "bravo", "echo", "alpha"});
    // Sorting works in place, so the second order of flags needs its own unsorted copy.
    StringList stable(big);
    // The second flag decides about duplicates: false keeps all three alpha items, true leaves one
    // of each. The first flag makes no difference to the results expected here.
    big.sort(false, false, StringList::compareText);
    EXPECT_EQ(items(big), (Strings{"alpha", "alpha", "alpha", "bravo",
                                   "charlie", "delta", "echo", "echo"}));
    stable.sort(true, true, StringList::compareText);
    EXPECT_EQ(items(stable),
              (Strings{"alpha", "bravo", "charlie", "delta", "echo"}));

    // Byte order: bytes of 0x80 and above after ASCII.
    StringList bytes = list_of({"\xC3x", "z", "A"});
    // The byte 0xC3 is 195 when unsigned and comes after z, which is 122. Compared as a signed
    // char it would be -61 and come first.
    bytes.sort(true, false, StringList::compareText);
    EXPECT_EQ(items(bytes), (Strings{"A", "z", "\xC3x"}));

    StringList one = list_of({"only"});
    one.sort(false, true, StringList::compareText);
    EXPECT_EQ(items(one), (Strings{"only"}));
}

TEST(StringList, Join)
{
    StringList l = list_of({"a", "b", "c"});
    UTString r;
    l.join(", ", &r);
    EXPECT_STREQ(r.c_str(), "a, b, c");
    UTString x("x");
    // A result that already has text gets a separator before the first item, while an empty one
    // does not.
    l.join(", ", &x);
    EXPECT_STREQ(x.c_str(), "x, a, b, c");
    UTString none;
    l.join(nullptr, &none);
    EXPECT_STREQ(none.c_str(), "abc");
    // A null result is accepted and the call does nothing with it.
    l.join(", ", nullptr);
    StringList empty;
    UTString untouched("keep");
    // An empty list adds nothing, not even the separator.
    empty.join(", ", &untouched);
    EXPECT_STREQ(untouched.c_str(), "keep");
}

TEST(StringList, Split)
{
    // Each character of seps separates by itself, and empty pieces are dropped, so the comma and
    // blank in "x, y ,z" leave no gaps. Without separators the whole text is one piece.
    struct Case {
        const char *seps;
        const char *text;
        Strings pieces;
    } const cases[] = {
        {",", ",a,,b,", {"a", "b"}},
        {"", "a,b", {"a,b"}},
        {nullptr, "a b", {"a b"}},
        {", ", "x, y ,z", {"x", "y", "z"}},
        {",", "", {}},
        {",", ",,,", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        StringList l;
        l.split(c.seps, c.text);
        EXPECT_EQ(items(l), c.pieces);
    }
    StringList l = list_of({"first"});
    // split adds to what the list already holds.
    l.split(",", "second");
    EXPECT_EQ(items(l), (Strings{"first", "second"}));
}

TEST(StringBufferWithUTString, ConstructAndAppend)
{
    UTString s("abc");
    StringBuffer b(s);
    EXPECT_STREQ(b.text(), "abc");
    // Three characters and the terminator, with no spare room, so the append that follows has to
    // grow the buffer.
    EXPECT_EQ(b.capacity(), 4);
    b.append(UTString("de"));
    EXPECT_STREQ(b.text(), "abcde");
    b.append(UTString());
    StringBuffer fromNull{UTString()};
    EXPECT_EQ(fromNull.length(), 0);
}

}  // namespace
