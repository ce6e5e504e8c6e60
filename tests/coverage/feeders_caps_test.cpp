// The snapshot capability map: boolean reading, the JSON form, merging.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/genalloc.h"
#include "base/genout.h"
#include "coverage/feeders_caps.h"

namespace {

// Collects the captured messages, one per line. It outlives a single test, so a test that asserts
// on it has to clear it first.
std::string warnings;

// Stands in for gen_message_hook. Text beyond 511 characters is cut off by vsnprintf, which does
// no harm here because the tests only ask whether anything was said.
void CaptureMessage(uint32_t /*code*/, const char *format, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    warnings += text;
    warnings += '\n';
}

// The text from toJson belongs to the caller and goes back through gen_free_hook, so it is copied
// before it is freed.
std::string Json(const SnapshotCapabilities &caps)
{
    char *text = caps.toJson();
    std::string s = text;
    gen_free_hook(text);
    return s;
}

TEST(SnapshotCapabilitiesTest, GetBoolAcceptsOnlyExactTrueTexts)
{
    SnapshotCapabilities caps;
    const struct {
        const char *value;
        bool expected;
    } cases[] = {{"true", true}, {"True", true}, {"1", true},  {"TRUE", false},
                 {"yes", false}, {"false", false}, {"", false}, {"true ", false}};
    for (const auto &c : cases) {
        caps.set("k", c.value);
        // The default passed is the opposite of the expected answer, so falling back to it would
        // fail: "yes" is asked with default true and must still give false.
        EXPECT_EQ(caps.getBool("k", !c.expected), c.expected) << c.value;
    }
    EXPECT_TRUE(caps.getBool("absent", true));
    EXPECT_FALSE(caps.getBool("absent", false));
}

TEST(SnapshotCapabilitiesTest, JsonListsItemsByKeyWhateverTheInsertionOrder)
{
    SnapshotCapabilities caps;
    EXPECT_EQ(Json(caps), "{ \"items\" : [  ] }");
    caps.set("b", "2");
    caps.set("MemSpace", "true");
    caps.set("AccessSize", "true");
    caps.set("a", "1");
    caps.set("b", "3");  // replaces
    // Keys sort by byte value, so the capitals of "MemSpace" come before "a". The second set of
    // "b" leaves one item, with "3".
    EXPECT_EQ(Json(caps),
              "{ \"items\" : [ { \"key\" : \"AccessSize\", \"val\" : \"true\" }, "
              "{ \"key\" : \"MemSpace\", \"val\" : \"true\" }, { \"key\" : \"a\", \"val\" : "
              "\"1\" }, { \"key\" : \"b\", \"val\" : \"3\" } ] }");
}

TEST(SnapshotCapabilitiesTest, MergeKeepsExistingItemsAndSkipsMalformedOnes)
{
    // The hook is global to the process and is put back on the last line. The checks in between
    // are EXPECTs, since a failing ASSERT would return before that.
    gen_message_fn saved = gen_message_hook;
    gen_message_hook = CaptureMessage;
    warnings.clear();

    SnapshotCapabilities caps;
    caps.set("AccessSize", "true");
    // Of the six entries only the first "New" is added: "AccessSize" exists already, "NoVal" has
    // no value, 7 is not a string key, "loose" is not an object, and the second "New" comes too
    // late. That makes two items.
    EXPECT_TRUE(caps.mergeFromJson(
        "{ \"items\" : [ { \"key\" : \"AccessSize\", \"val\" : \"false\" },"
        " { \"key\" : \"NoVal\" }, { \"key\" : 7, \"val\" : \"x\" }, \"loose\","
        " { \"key\" : \"New\", \"val\" : \"1\" }, { \"key\" : \"New\", \"val\" : \"0\" } ] }"));
    EXPECT_TRUE(caps.getBool("AccessSize", false));
    EXPECT_TRUE(caps.getBool("New", false));
    EXPECT_EQ(caps.size(), 2u);

    EXPECT_TRUE(caps.mergeFromJson("{}"));
    EXPECT_EQ(caps.size(), 2u);
    EXPECT_TRUE(warnings.empty()) << warnings;

    // Invalid JSON: false, the map as it was, and nothing said (the reader
    // warns as the peer's connection allows).
    char *before = caps.toJson();
    // The text breaks off after a complete item, so a merge that added items while still parsing
    // would leave "Late" behind and the two dumps would differ.
    EXPECT_FALSE(caps.mergeFromJson("{ \"items\" : [ { \"key\" : \"Late\", \"val\" : \"1\" }, "));
    char *after = caps.toJson();
    EXPECT_STREQ(after, before);
    gen_free_hook(before);
    gen_free_hook(after);
    EXPECT_EQ(caps.size(), 2u);
    EXPECT_TRUE(warnings.empty()) << warnings;

    // Unlike a merge, a load drops what was there: "AccessSize" is gone and its lookup gives the
    // default.
    EXPECT_TRUE(caps.loadFromJson("{ \"items\" : [ { \"key\" : \"Only\", \"val\" : \"v\" } ] }"));
    EXPECT_EQ(caps.size(), 1u);
    EXPECT_FALSE(caps.getBool("AccessSize", false));
    gen_message_hook = saved;
}

// A client merging again and again cannot grow the map past its bound;
// the simulator's own items still change.
TEST(SnapshotCapabilitiesTest, MergedItemsStopAtTheBound)
{
    SnapshotCapabilities caps;
    caps.set("AccessSize", "true");
    const std::string value(100000, 'v');
    // The rounds offer 90 values of 100000 bytes under distinct keys, 9000000 bytes in all. Each
    // merge still returns true, because the result tells whether the text parsed, not whether its
    // items found room.
    for (int round = 0; round < 30; ++round) {
        std::string json = "{ \"items\" : [ ";
        for (int i = 0; i < 3; ++i)
            json += std::string(i ? ", " : "") + "{ \"key\" : \"k" + std::to_string(round) + "_" +
                    std::to_string(i) + "\", \"val\" : \"" + value + "\" }";
        EXPECT_TRUE(caps.mergeFromJson((json + " ] }").c_str()));
    }
    EXPECT_LE(caps.bytes(), SnapshotCapabilities::kMaxBytes);
    // The room left is smaller than one more value and 8 bytes, so the map did not stop early.
    EXPECT_GT(caps.bytes(), SnapshotCapabilities::kMaxBytes - value.size() - 8);
    const size_t full = caps.size();
    EXPECT_TRUE(caps.mergeFromJson("{ \"items\" : [ { \"key\" : \"late\", \"val\" : \"1\" } ] }"));
    EXPECT_EQ(caps.size(), full + 1);  // a small item still fits
    caps.set("AccessSize", "false");
    EXPECT_FALSE(caps.getBool("AccessSize", true));
    const size_t bytes = caps.bytes();
    caps.set("AccessSize", "true");
    // Replacing a value gives back the old one's bytes: "true" is one character shorter than
    // "false".
    EXPECT_EQ(caps.bytes(), bytes - 1);
}

// What a merge adds stays within mergeBound of its text, whatever the
// items' shape: the feeders take that much before they queue the text. A
// map of tiny items stops at the bound by their count.
TEST(SnapshotCapabilitiesTest, MergesStayWithinTheirBound)
{
    // Key and value are pasted in unescaped, so a caller can pass JSON escapes. The index appended
    // to the key keeps the items distinct.
    auto items = [](int n, const std::string &key, const std::string &value) {
        std::string json = "{\"items\":[";
        for (int i = 0; i < n; ++i)
            json += std::string(i ? "," : "") + "{\"key\":\"" + key + std::to_string(i) +
                    "\",\"val\":\"" + value + "\"}";
        return json + "]}";
    };
    // The shapes pull text length and stored size apart: many tiny items, few huge values, escapes
    // of six characters that decode to one or two bytes, a key already present, and text that does
    // not parse.
    const std::string cases[] = {
        items(1, "", ""),
        items(5000, "", ""),
        items(3, "k", std::string(200000, 'v')),
        items(2000, "\\u00e9", "\\u0001"),
        "{ \"items\" : [ { \"val\" : \"1\", \"key\" : \"a\" } ] }",
        "{\"items\":[{\"key\":\"AccessSize\",\"val\":\"false\"}]}",
        "not JSON",
        "",
    };
    gen_message_fn saved = gen_message_hook;
    gen_message_hook = CaptureMessage;
    for (const std::string &text : cases) {
        SnapshotCapabilities caps;
        caps.set("AccessSize", "true");
        const size_t before = caps.bytes();
        caps.mergeFromJson(text.c_str());
        EXPECT_LE(caps.bytes() - before, SnapshotCapabilities::mergeBound(text.size()))
            << text.substr(0, 60);
    }
    gen_message_hook = saved;
    SnapshotCapabilities caps;
    for (int round = 0; round < 40; ++round)
        caps.mergeFromJson(items(1000, "r" + std::to_string(round) + "_", "").c_str());
    EXPECT_LE(caps.bytes(), SnapshotCapabilities::kMaxBytes);
    // Each item is charged at least kItemBytes, which limits the count even when the values are
    // empty. The keys here have at most 7 characters, so the allowance of 16 in the lower limit
    // covers them.
    EXPECT_LE(caps.size(), SnapshotCapabilities::kMaxBytes / SnapshotCapabilities::kItemBytes);
    EXPECT_GT(caps.size(), SnapshotCapabilities::kMaxBytes / (SnapshotCapabilities::kItemBytes + 16));
}

}  // namespace
