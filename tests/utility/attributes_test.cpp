// The attribute tree and its typed values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "utility/message_levels.h"
#include "utility/ut_attributes.h"

namespace {

// Lists the child names in sibling order, so a test can compare the whole order in one
// expectation. Passing false to the walk keeps hidden children in the list.
std::vector<std::string> childNames(const AttributeNode &n)
{
    std::vector<std::string> out;
    for (AttributeNode *c = n.firstChild(false); c; c = c->nextSibling(false))
        out.push_back(c->name());
    return out;
}

// Takes ownership of a text the tree allocated: the characters are copied first, then the original
// goes to gen_free_hook. Null turns into "<null>", because building a std::string from a null
// pointer is undefined and would hide the failed expectation.
std::string owned(char *text)
{
    std::string s = text ? text : "<null>";
    gen_free_hook(text);
    return s;
}

std::vector<std::string> warnings(const MessageCapture &m)
{
    return textsAtLevel(m, GEN_MSG_WARNING);
}

TEST(AttributeTree, ChildrenAndIndex)
{
    AttributeNode root("root");
    AttributeNode *first = root.addChild("a");
    AttributeNode *second = root.addChild("a");
    root.addChild("");
    // The later of two children with the same name wins the lookup, while both stay in the sibling
    // list; with the unnamed child that makes the 3 counted below.
    EXPECT_EQ(second, root.findChild("a"));
    // A child with an empty name counts and is walked like its siblings, but the name lookup does
    // not give it.
    EXPECT_EQ(nullptr, root.findChild(""));
    EXPECT_EQ(nullptr, root.findChild(nullptr));
    // child() looks for the name before it creates a node, so the count below stays at 3. On a
    // name that is missing, as "b" under "p" further down, it adds one.
    EXPECT_EQ(second, root.child("a"));
    EXPECT_EQ(3, root.childCount(false));
    EXPECT_EQ(first, root.removeChild(first, false));  // either one forgets the name
    EXPECT_EQ(nullptr, root.findChild("a"));
    // With false the removal unlinks the node and hands it back, so deleting it falls to the
    // caller.
    delete first;
    // The second "a" is still linked although findChild no longer gives it: the list and the name
    // lookup can differ after a removal.
    EXPECT_EQ((std::vector<std::string>{"a", ""}), childNames(root));

    AttributeNode *b = root.addChild("p")->child("b");
    b->child("c");
    // The longer form goes down one level per name, here p, then b, then c. A name missing on the
    // way gives null, as "x" shows next.
    EXPECT_EQ(b->findChild("c"), root.findChild("p", "b", "c"));
    EXPECT_EQ(nullptr, root.findChild("p", "x", "c"));
    EXPECT_EQ("root.p.b", owned(b->fullName(true)));
    root.removeChild("p", true);

    root.replaceChild("x")->addString("mark", "first");
    root.addChild("y");
    // The first one was deleted: the replacement carries none of its
    // attributes (its address may well be the old one's, reused).
    AttributeNode *fresh = root.replaceChild("x");
    EXPECT_FALSE(fresh->hasAttribute("mark"));
    EXPECT_EQ(fresh, root.findChild("x"));
    // With true the call gives back null instead of the node, so there is nothing here for the
    // test to delete.
    EXPECT_EQ(nullptr, root.removeChild("x", true));
    EXPECT_EQ((std::vector<std::string>{"a", "", "y"}), childNames(root));

    root.findChild("y")->setHidden(true);
    EXPECT_EQ(2, root.childCount(true));
    // Two visible children are left, "a" and the unnamed one. The step after the second has to
    // pass over hidden "y" and reach the end.
    EXPECT_EQ(nullptr, root.firstChild(true)->nextSibling(true)->nextSibling(true));
}

TEST(AttributeTree, SortMoveAndCopy)
{
    AttributeNode root("r");
    for (const char *n : {"c", "a", "B", "b", "a"})
        root.addChild(n);
    root.sortChildren();
    // The default order compares character codes, so "B" (0x42) comes before "a" (0x61), and both
    // children called "a" survive.
    EXPECT_EQ((std::vector<std::string>{"B", "a", "a", "b", "c"}), childNames(root));
    root.sortChildren(nullptr, nullptr, true, false);
    // Just the last name is checked: "c" follows a, b and B whether or not case counts.
    EXPECT_EQ("c", childNames(root).back());

    AttributeNode keyed("k");
    keyed.addChild("n1")->addString("key", "z");
    keyed.addChild("n2");  // no key: sorts last unless it falls back
    keyed.addChild("n3")->addString("key", "m");
    keyed.sortChildren("key", nullptr, false, false);
    // Keys order the nodes, not names: "m" on n3 comes before "z" on n1, and keyless n2 goes last.
    EXPECT_EQ((std::vector<std::string>{"n3", "n1", "n2"}), childNames(keyed));
    keyed.sortChildren("key", nullptr, false, true);  // n2 sorts by its name
    // With the fallback n2 competes by its own name, and "m" < "n2" < "z" puts it in the middle.
    EXPECT_EQ((std::vector<std::string>{"n3", "n2", "n1"}), childNames(keyed));

    AttributeNode m("m");
    for (const char *n : {"a", "x", "b", "x", "x"})
        m.addChild(n);
    AttributeNode *last = m.findChild("x");
    m.moveToFront("x");
    // The move gathers the children called x at the front, led by the one the lookup gives, and
    // leaves a and b in their order behind them.
    EXPECT_EQ((std::vector<std::string>{"x", "x", "x", "a", "b"}), childNames(m));
    EXPECT_EQ(last, m.firstChild(false));
    EXPECT_EQ(last, m.findChild("x"));

    AttributeNode src("src");
    src.addInt("i", 1);
    src.addStringList("l", "a");
    src.appendToStringList("l", "b");
    src.addChild("kid")->addString("s", "v");
    src.setOpenBlock(true);
    AttributeNode *copy = root.copyChild(&src, true, "copied");
    EXPECT_EQ("copied", std::string(copy->name()));
    EXPECT_EQ("v", std::string(copy->getChildString("kid", "s", "")));
    // With false the children of the source are left out of the copy.
    EXPECT_EQ(nullptr, root.copyChild(&src, false, nullptr)->firstChild(false));
    AttributeNode *c = src.clone();
    // A clone stands alone: it has no parent and does not take over the open-block flag that was
    // set on the source. The test therefore deletes it itself.
    EXPECT_FALSE(c->isOpenBlock());
    EXPECT_EQ(nullptr, c->parent());
    // Appending to the source after cloning shows that the clone has list entries of its own: the
    // source now holds a, b, c and the clone still a, b.
    src.appendToStringList("l", "c");
    EXPECT_EQ(2, [&] { int n = 0; for (auto *e = c->getStringList("l"); e; e = e->next) ++n; return n; }());
    delete c;

    AttributeNode dst("dst");
    dst.addInt("i", 9);
    dst.copyAttributes(&src, false);
    // Without overwriting, an attribute that is already there keeps its value, 9; the second copy,
    // with true, brings in the 1.
    EXPECT_EQ(9, dst.getInt("i", 0));
    dst.copyAttributes(&src, true);
    EXPECT_EQ(1, dst.getInt("i", 0));
    EXPECT_EQ(3u, [&] { uint32_t n = 0; for (auto *e = dst.getStringList("l"); e; e = e->next) ++n; return n; }());
}

TEST(AttributeTree, TypedGetters)
{
    AttributeNode root("top");
    AttributeNode *n = root.addChild("node");
    n->addInt("i32", -2);
    n->addInt64("i64", int64_t(1) << 40);
    n->addString("s", "12");
    n->addString("bad", "12x");
    n->addString("neg", "-1");
    n->addString("yes", "  On");
    n->addInt("twice", 1);
    n->addInt("twice", 2);

    MessageCapture messages;
    EXPECT_EQ(-2, n->getInt64("i32", 0));
    // With true the stored int32 is widened as unsigned: -2 becomes 0xFFFFFFFE, not a negative
    // 64-bit number.
    EXPECT_EQ(0xFFFFFFFEll, n->getInt64("i32", 0, true));
    EXPECT_EQ(-2, n->getInt64Optional("i32", 0));
    // Of two attributes added under one name the first answers, the opposite of children, where
    // the latest does.
    EXPECT_EQ(1, n->getInt("twice", 0));
    EXPECT_EQ(12, n->getIntParsed("s", 7));
    EXPECT_EQ(-2, n->getIntParsed("i32", 7));
    // The whole text has to be an unsigned number: "12x" and "-1" both give the default 7. An
    // attribute stored as an integer skips the parsing, so its -2 came through above.
    EXPECT_EQ(7, n->getIntParsed("bad", 7));
    EXPECT_EQ(7, n->getIntParsed("neg", 7));
    EXPECT_EQ(12, n->getInt64Parsed("s", 7, false));
    EXPECT_EQ(int64_t(1) << 40, n->getInt64Parsed("i64", 7, false));
    EXPECT_TRUE(AttributeNode::isTrue(n->findAttribute("yes")));
    EXPECT_TRUE(n->getBoolOptional("twice", false));
    EXPECT_FALSE(n->getBoolOptional("yes", false));  // only "int32" serves it quietly
    EXPECT_EQ("\"12\"", owned(n->getQuotedString("s", nullptr)));
    // Parse failures and the optional getter that fell back above are silent; a warning is kept
    // for required attributes that are missing.
    EXPECT_TRUE(warnings(messages).empty());
    EXPECT_FALSE(n->missingReported());

    // A value of 64 bits is not narrowed: to getInt the attribute counts as missing, so the
    // default comes back with a warning.
    EXPECT_EQ(5, n->getInt("i64", 5));
    EXPECT_EQ(5, n->getIntParsedOptional("i64", 5));
    EXPECT_EQ(nullptr, n->getString("absent", nullptr));
    EXPECT_EQ(3, root.getChildInt("node", "absent", 3));
    EXPECT_EQ(4, root.getChildInt("nobody", "absent", 4));  // no child: no warning
    EXPECT_EQ(5, root.getGrandchildInt("node", "x", "i32", 5));
    // Three of the six calls warn, in call order: getInt, getString and getChildInt on the
    // existing child. The text names the type asked for, not the one stored.
    EXPECT_EQ((std::vector<std::string>{
                  "\"top.node\": is missing required int32 attribute \"i64\"",
                  "\"top.node\": is missing required str attribute \"absent\"",
                  "\"top.node\": is missing required int32 attribute \"absent\""}),
              warnings(messages));
    EXPECT_TRUE(n->missingReported());
}

TEST(AttributeTree, FilenameCheck)
{
    AttributeNode n("n");
    n.addString("a", "C:temp");
    n.addString("b", "C:/temp");
    n.addString("c", "C:\\temp");
    MessageCapture messages;
    // The value is returned unchanged even though it draws the warning. "C:temp" has no slash of
    // either kind after the drive colon, which sets it apart from the other two.
    EXPECT_STREQ("C:temp", n.getFilename("a", nullptr));
    n.getFilename("b", nullptr);
    n.getFilenameOptional("c", nullptr);
    EXPECT_EQ((std::vector<std::string>{
                  "filename attribute \"a\" appears to not have been backslashed \"C:temp\""}),
              warnings(messages));
}

TEST(AttributeTree, SettersAndLists)
{
    AttributeNode n("n");
    // The result tells whether the attribute was there before: false for the first set, true for
    // the later ones, also when the type changes.
    EXPECT_FALSE(n.setString("s", "a"));
    n.appendString("s", "b");
    EXPECT_STREQ("ab", n.getString("s", nullptr));
    // The argument points into the value being replaced, so the setter must copy it before
    // releasing the old text.
    EXPECT_TRUE(n.setString("s", n.getString("s", nullptr)));  // its own text
    EXPECT_STREQ("ab", n.getString("s", nullptr));
    EXPECT_TRUE(n.setInt("s", 4));
    n.appendString("s", "t");
    // Appending text to an integer attribute starts afresh: the result is "t", not "4t".
    EXPECT_STREQ("t", n.getString("s", nullptr));
    EXPECT_TRUE(n.setInt64("s", -3));
    EXPECT_EQ(-3, AttributeNode::attributeInt64(n.findAttribute("s")));
    // The int32 reader does not narrow the int64 value -3; it answers -1 for an attribute of
    // another type.
    EXPECT_EQ(-1, AttributeNode::attributeInt(n.findAttribute("s")));

    n.setIntList("l", 1);
    n.appendToIntList("l", -2);
    n.appendToIntList("l", 3);
    std::vector<int32_t> got;
    for (auto *e = n.getIntList("l"); e; e = e->next)
        got.push_back(e->value);
    EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), got);
    AttributeNode other("o");
    other.setIntListFrom("copy", n.getIntList("l"));
    EXPECT_EQ(-2, other.getIntList("copy")->next->value);
    n.appendToStringList("l", "x");  // replaces the integer list
    int32_t count = -1;
    char **texts = AttributeNode::attributeStrings(n.findAttribute("l"), false, &count);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("x", texts[0]);
    EXPECT_EQ(nullptr, texts[1]);
    // The array ends with a null entry after the counted ones. The test releases the array in one
    // call and leaves the texts alone.
    gen_free_hook(texts);
    EXPECT_EQ(nullptr, AttributeNode::attributeStrings(n.findAttribute("s"), true, &count));
    // For an attribute that is no list the count is written as well, so the 1 from the previous
    // call does not linger.
    EXPECT_EQ(0, count);

    // Changing the type of "s" and "l" several times replaced them in place; there is still one
    // attribute per name.
    EXPECT_EQ(2u, n.attributeCount());
    EXPECT_TRUE(n.removeAttribute("s"));
    EXPECT_FALSE(n.removeAttribute("s"));
    std::vector<std::string> names;
    for (auto *r = n.firstAttribute(); r; r = n.nextAttribute(r))
        names.push_back(AttributeNode::attributeName(r));
    EXPECT_EQ((std::vector<std::string>{"l"}), names);
    n.removeAttribute("l");
    EXPECT_EQ(nullptr, n.firstAttribute());
    EXPECT_STREQ("int32_list", AttributeNode::typeName(ATTR_INT32_LIST));
    // A number that is no known type gives an empty text rather than null, so the result can be
    // printed.
    EXPECT_STREQ("", AttributeNode::typeName(9));
}

}  // namespace
