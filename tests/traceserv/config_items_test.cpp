// The configuration-item store: growth, lookups through the hint cache,
// typed reads and writes with their warnings, per-core items, comparisons,
// and a randomised run against a simple model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/message_capture.h"
#include "traceserv/trace_config_items.h"

namespace {

TEST(TraceConfigItems, GrowthFromTwentyAndFromAStoreReadFromTheWire)
{
    TraceConfigItems s;
    EXPECT_EQ(s.find("x"), nullptr);
    // The first item makes room for 20, and the capacity doubles when an item no longer fits: item
    // 21 gives 40 and item 41 gives 80.
    const int32_t expect[] = {20, 40, 80};
    const int32_t at[] = {1, 21, 41};
    int32_t n = 0;
    for (int k = 0; k < 3; ++k) {
        while (n < at[k])
            s.addNum(("n" + std::to_string(n++)).c_str(), 1, false);
        EXPECT_EQ(s.capacity, expect[k]) << n;
    }
    // Three items with capacity 0, as a reader leaves them.
    TraceConfigItems w;
    // The block comes from the hook allocator because the store takes it over and replaces it when
    // it grows. Each slot is then constructed in place, as the allocation alone runs no
    // constructor.
    w.items = static_cast<TraceConfigItem *>(gen_calloc_hook(3, sizeof(TraceConfigItem)));
    for (int i = 0; i < 3; ++i)
        new (&w.items[i]) TraceConfigItem();
    w.num = 3;
    w.addBool("b", true, false);
    // Growth starts from the number of items when that is above the capacity: 3 doubled is 6,
    // whereas doubling the capacity of 0 would leave no room.
    EXPECT_EQ(w.capacity, 6);
    EXPECT_EQ(w.num, 4);
}

TEST(TraceConfigItems, LookupsFoldCaseAndTheCacheIsOnlyAHint)
{
    TraceConfigItems s;
    s.addNum("Buffer Size", 0x1000, true);
    TraceConfigItem *item = s.find("buffer size");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "Buffer Size");
    EXPECT_TRUE(item->hidden);
    EXPECT_TRUE(item->temporary);
    s.addString("\xC3\x89t\xC3\xA9", "x", false);
    EXPECT_EQ(s.find("\xC3\xA9t\xC3\xA9"), nullptr);  // outside A-Z: exact bytes

    // The steps below depend on positions. X, A and A take indexes 0, 1 and 2, because a duplicate
    // name is reported but still added. The first lookup of "A" finds index 1 and caches it.
    // Removing X moves the two down to 0 and 1 without touching the hint, so the next lookup lands
    // on the other A.
    TraceConfigItems r;
    r.addString("X", "x", false);
    {
        MessageCapture capture;
        r.addString("A", "1", false);
        r.addString("A", "2", false);
        ASSERT_EQ(capture.texts().size(), 1u);
        EXPECT_EQ(capture.texts()[0],
                  "TraceConfigItems::addItem: there is already an item named \"A\".");
    }
    EXPECT_STREQ(r.find("A")->value, "1");
    EXPECT_TRUE(r.remove("X"));
    // The cached index 1 is now the second A, whose name matches.
    EXPECT_STREQ(r.find("A")->value, "2");
    // A stale slot beyond the items is reset and the scan finds the item.
    r.lookupCache[TraceConfigItems::hashName("a")] = 500;
    // The scan runs from the front and meets index 0 first, so the answer is "1" again although
    // the hint gave "2" just before.
    EXPECT_STREQ(r.find("a")->value, "1");
    EXPECT_FALSE(r.remove("missing"));
}

TEST(TraceConfigItems, TypedReadsAndWrites)
{
    MessageCapture capture;
    TraceConfigItems s;
    s.addNum("N", 255, false);
    EXPECT_STREQ(s.find("N")->value, "0xff");
    // Numbers are parsed with C prefixes, so a leading 0 means octal and "010" is 8. A null text
    // reads as 0.
    struct {
        const char *text;
        uint64_t value;
    } nums[] = {{"010", 8}, {"10", 10}, {"0x10", 16}, {nullptr, 0}};
    for (const auto &c : nums) {
        // The text is replaced directly, because setNum would write its own hex form. It must come
        // from gen_strdup, as the store later frees it with the matching hook.
        gen_free_hook(s.find("N")->value);
        s.find("N")->value = c.text ? gen_strdup(c.text) : nullptr;
        EXPECT_EQ(s.getNum("N"), c.value) << (c.text ? c.text : "null");
    }
    s.addBool("B", false, false);
    // Only "on", in any case, counts as true. "1" is false, and like the other odd texts above it
    // gives no warning.
    struct {
        const char *text;
        bool on;
    } bools[] = {{"oN", true}, {"On", true}, {"Off", false}, {"1", false}, {nullptr, false}};
    for (const auto &c : bools) {
        gen_free_hook(s.find("B")->value);
        s.find("B")->value = c.text ? gen_strdup(c.text) : nullptr;
        EXPECT_EQ(s.getBool("B"), c.on) << (c.text ? c.text : "null");
    }
    EXPECT_TRUE(capture.texts().empty());

    s.addString("S", "text", false);
    // A setter of the wrong type returns null, keeps the value and stays silent. The getters below
    // do warn, and return false, 0 or null.
    EXPECT_EQ(s.setBool("S", true, false), nullptr);
    EXPECT_STREQ(s.getString("S"), "text");
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_FALSE(s.getBool("S"));
    EXPECT_EQ(s.getNum("B"), 0u);
    EXPECT_EQ(s.getString("N"), nullptr);
    EXPECT_EQ(s.getChoiceInt("N"), 0);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "TraceConfigItems::getBool called on non-Bool item \"S\".",
                                   "TraceConfigItems::getNum called on non-Num item \"B\".",
                                   "TraceConfigItems::getString called on non-String non-Choice "
                                   "item \"N\".",
                                   "TraceConfigItems::getChoiceInt called on non-Choice item "
                                   "\"N\"."}));
}

TEST(TraceConfigItems, Choices)
{
    MessageCapture capture;
    TraceConfigItems s;
    const char *modes[] = {"Fast", "Slow", "Off"};
    EXPECT_EQ(s.setChoice("Mode", "Fast", 0, modes, nullptr), nullptr);  // count 0 creates none
    ASSERT_NE(s.setChoice("Mode", "Fast", 3, modes, nullptr), nullptr);
    // The comparison folds case, but the text is stored as the caller spelt it. The index is still
    // found, so getChoiceInt gives 1.
    ASSERT_NE(s.setChoice("Mode", "sLOW", 3, modes, nullptr), nullptr);
    EXPECT_STREQ(s.getString("Mode"), "sLOW");
    EXPECT_EQ(s.getChoiceInt("Mode"), 1);
    EXPECT_EQ(s.setChoice("Mode", "Medium", 3, modes, nullptr), nullptr);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0],
              "TraceConfigItems::setChoice 'Medium' is not a vaild value for 'Mode'.");
    // Without a list of ints a choice's int is its index, so 0 to 2 are accepted here and -1 is
    // refused.
    EXPECT_FALSE(s.setChoiceInt("Mode", -1));
    EXPECT_TRUE(s.setChoiceInt("Mode", 2));
    EXPECT_STREQ(s.getString("Mode"), "Off");
    EXPECT_TRUE(s.isValidChoice("Mode", "off"));
    EXPECT_FALSE(s.isValidChoice("Mode", "x"));

    // With a list, the ints replace the indexes in both directions: "Slow" at index 1 reads as 20,
    // and setting 30 selects "Off".
    const int32_t ints[] = {10, 20, 30};
    s.addChoice("Rate", 3, modes, "Slow", ints);
    EXPECT_EQ(s.getChoiceInt("Rate"), 20);
    EXPECT_TRUE(s.setChoiceInt("Rate", 30));
    EXPECT_STREQ(s.getString("Rate"), "Off");
    // setString does not check a Choice item against its list, so an invalid value can get in. It
    // is noticed at the next getChoiceInt, which warns and returns 0.
    s.setString("Rate", "nothing", false);
    capture.clear();
    EXPECT_EQ(s.getChoiceInt("Rate"), 0);
    EXPECT_EQ(capture.texts().at(0),
              "TraceConfigItems::getChoiceInt 'Rate' has invalid value 'nothing'.");

    // Each mask bit picks the choice at that index. 5 is binary 101, so indexes 0 and 2 remain and
    // are packed together: "Off" moves to index 1 and takes its int 30 along.
    TraceConfigItem *item = s.setChoicesFromMask("Rate", modes, "Off", ints, 5);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->num_choices, 2);
    EXPECT_STREQ(item->choices[0], "Fast");
    EXPECT_STREQ(item->choices[1], "Off");
    EXPECT_EQ(item->choice_ints[1], 30);
    EXPECT_STREQ(item->default_value, "Off");
}

TEST(TraceConfigItems, PerCoreItemsFallBackToThePlainName)
{
    TraceConfigItems s;
    // The label is allocated for the caller, who has to free it; formatCoreLabel below writes into
    // the caller's own buffer instead.
    char *label = TraceConfigItems::coreLabel("Buffer Size", 1);
    EXPECT_STREQ(label, "Buffer Size (Core 1)");
    gen_free_hook(label);
    // "Buffer Size" has 11 characters, so with the terminator it fills the 12 bytes exactly and
    // the whole core suffix is cut off.
    char buf[12];
    TraceConfigItems::formatCoreLabel(buf, sizeof buf, "Buffer Size", 1);
    EXPECT_STREQ(buf, "Buffer Size");  // cut to the buffer
    s.addNum("Size", 1, false);
    // The value is 2 and the core is 1, which creates "Size (Core 1)" beside the plain "Size".
    s.addNumForCore("Size", 2, 1, false);
    EXPECT_EQ(s.getNumForCore("Size", 1), 2u);
    EXPECT_EQ(s.getNumForCore("Size", 0), 1u);
    // Core 0 has no item of its own, so the write goes to the plain item and creates nothing.
    // findForCore does not fall back, and its null below confirms that no item was made.
    EXPECT_EQ(s.setNumForCore("Size", 5, 0, false), s.find("Size"));
    EXPECT_EQ(s.findForCore("Size", 0), nullptr);
    EXPECT_NE(s.setHiddenForCore("Size", true, 1), nullptr);
    EXPECT_TRUE(s.find("Size (Core 1)")->hidden);
    EXPECT_FALSE(s.find("Size")->hidden);
}

TEST(TraceConfigItems, CopiesComparisonsAndDiffs)
{
    TraceConfigItems a;
    a.addBool("On", true, false);
    a.addString("Name", "x", false);
    TraceConfigItems b(a);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.diff(b, false), nullptr);
    b.addNum("More", 1, false);
    b.addNum("Most", 2, false);
    // The result is a new store that the caller deletes, or null when nothing differs. It holds
    // the two items that only b has, in b's order.
    TraceConfigItems *d = a.diff(b, false);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->num, 2);
    EXPECT_STREQ(d->items[0].name, "More");
    delete d;
    TraceConfigItems &same = a;
    a = same;  // assigning a store to itself changes nothing
    EXPECT_EQ(a.num, 2);
    b.setHidden("On", true);
    EXPECT_FALSE(a == b);
    // The update adds the two missing items and also carries over the hidden flag of an item that
    // both stores have.
    a.update(b);
    EXPECT_EQ(a.num, 4);
    EXPECT_TRUE(a.find("On")->hidden);
    EXPECT_TRUE(a.hasVisibleItems());

    // Surrounding white space is stripped, but the rest must be a number to its end, so "12a"
    // gives null and not 12.
    const char *cases[][2] = {{"  0x10 \n", "0x10"}, {"12", "12"}, {"12a", nullptr},
                              {"", nullptr},        {"x", nullptr}};
    for (const auto &c : cases) {
        char *got = TraceConfigItems_NormalizeNumber(c[0]);
        EXPECT_STREQ(got, c[1]) << c[0];
        gen_free_hook(got);
    }
}

// Add, set, remove and find in mixed case against a list of (name, value).
TEST(TraceConfigItems, RandomisedAgainstAModel)
{
    // The fixed seed makes each run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 rng(37);
    TraceConfigItems s;
    std::vector<std::pair<std::string, uint64_t>> model;
    // Folds A to Z only, as the store does, and does not depend on the locale.
    auto folded = [](std::string t) {
        for (char &c : t)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    auto mixed = [&](std::string t) {
        for (char &c : t)
            if (rng() & 1 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return t;
    };
    // A plain scan with no cache, so a wrong answer from a stale hint in the store shows up as a
    // difference.
    auto lookup = [&](const std::string &name) -> long {
        for (size_t i = 0; i < model.size(); ++i)
            if (folded(model[i].first) == folded(name))
                return static_cast<long>(i);
        return -1;
    };
    for (int step = 0; step < 4000; ++step) {
        // With only 60 names over 4000 steps, adds, removals and lookups often meet an existing
        // item as well as a missing one.
        std::string name = "item" + std::to_string(rng() % 60);
        std::string asked = mixed(name);
        uint64_t value = rng();
        switch (rng() % 4) {
        case 0:
            // A name already present is skipped, because addNum would append a duplicate that the
            // model has no room for.
            if (lookup(name) < 0) {
                s.addNum(asked.c_str(), value, false);
                model.emplace_back(asked, value);
            }
            break;
        case 1: {
            // setNum appends a missing item at the end, just as the model does; for an existing
            // one only the value changes and the first spelling stays.
            s.setNum(asked.c_str(), value, false);
            long i = lookup(name);
            if (i < 0)
                model.emplace_back(asked, value);
            else
                model[static_cast<size_t>(i)].second = value;
            break;
        }
        case 2: {
            long i = lookup(name);
            EXPECT_EQ(s.remove(asked.c_str()), i >= 0);
            if (i >= 0)
                model.erase(model.begin() + i);
            break;
        }
        default: {
            long i = lookup(name);
            TraceConfigItem *item = s.find(asked.c_str());
            ASSERT_EQ(item != nullptr, i >= 0) << step;
            if (item) {
                EXPECT_EQ(s.getNum(asked.c_str()), model[static_cast<size_t>(i)].second);
                // The positions must agree too: removal closes the gap and keeps the order of the
                // remaining items, like the vector's erase.
                EXPECT_EQ(item - s.items, i);
            }
        }
        }
        // Comparing the sizes after every step stops the run at the first divergence instead of
        // letting it blur later checks.
        ASSERT_EQ(s.num, static_cast<int32_t>(model.size()));
    }
}

}  // namespace
