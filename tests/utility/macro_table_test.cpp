// The definition table of the configuration language.
#include <gtest/gtest.h>

#include <string>

#include "utility/ut_macro_table.h"

namespace {

std::string value(ut_macro_table &t, const char *name)
{
    const char *v = t.lookup(name);
    return v ? v : "<absent>";
}

TEST(MacroTable, SetLookupRemove)
{
    ut_macro_table t;
    EXPECT_EQ(nullptr, t.lookup("A"));  // no body yet
    t.create();
    t.set("A", "1", 0);
    t.set("A", "2", 0);
    EXPECT_EQ("2", value(t, "A"));
    EXPECT_EQ(1u, t.body()->map.count);

    t.set("N", nullptr, 0);
    ASSERT_NE(nullptr, t.lookup("N"));
    EXPECT_STREQ("", t.lookup("N"));
    EXPECT_EQ(nullptr, t.lookup("never"));

    // Counted texts take exactly the bytes given; the empty name is a key.
    t.set("LONGNAME", 4, "value-and-more", 5, 0);
    EXPECT_EQ("value", value(t, "LONG"));
    EXPECT_EQ("value", std::string(t.lookup("LONGxyz", 4)));
    t.set("", "empty", 0);
    EXPECT_EQ("empty", value(t, ""));
    EXPECT_EQ("2", std::string(t.lookup(UTString("A"))));

    t.remove("absent");
    EXPECT_EQ(4u, t.body()->map.count);
    t.remove("LONGER", 4);
    t.remove(UTString(""));
    t.remove("A");
    EXPECT_EQ(1u, t.body()->map.count);
    EXPECT_EQ("", value(t, "N"));
    t.destroy(0);
    EXPECT_EQ(nullptr, t.lookup("N"));
}

TEST(MacroTable, MergeKeepsPresentValues)
{
    ut_macro_table a;
    a.create();
    a.set("A", "9", 0);
    auto *b = new ut_macro_table;
    b->create();
    b->set("A", "1", 0);
    b->set("B", "2", 0);
    a.merge(b);
    a.merge(nullptr);
    EXPECT_EQ("9", value(a, "A"));
    EXPECT_EQ("2", value(a, "B"));
    b->destroy(1);  // frees the handle too
    EXPECT_EQ("2", value(a, "B"));  // the merged entry is a copy
}

}  // namespace
