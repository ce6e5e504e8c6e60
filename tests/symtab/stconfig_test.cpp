/*
 * Checks the numbered debug flags, the message printers and the narrowing casts, mostly by the
 * messages they give off. Each test builds its own StMessages first, makes calls, then reads back
 * the text and level of what arrived. The flags are shared by the whole process, so a test that
 * changes one puts it back before it ends. The casts depend on that state too, since one of the
 * flags decides whether a lost value is reported.
 */
#include "symtab/core/stconfig.h"

#include <gtest/gtest.h>

#include <set>

#include "base/genexit.h"
#include "symtab/core/sthandle.h"
#include "symtab/st_messages.h"

namespace {

// Numbers expected to read 1 before anything is set; a valid number not listed must read 0.
const std::set<int32_t> kOnByDefault = {
    4,   18,  22,  30,  38,  39,  40,  41,  43,  45,  58,  59,  61,  63,
    65,  66,  69,  70,  75,  76,  77,  78,  79,  85,  86,  87,  88,  89,
    90,  91,  92,  94,  95,  97,  100, 101, 102, 103, 106, 123, 124, 126,
    127, 129, 131, 132, 136, 138, 140, 141, 142, 143, 144, 145, 146,
};

TEST(StConfig, DefaultsAndNames)
{
    StMessages msgs;
    int named = 0;
    // A valid number may have no name. Number 19 gives a null name and no message, so fewer names
    // than flags are counted here.
    for (int32_t n = 0; n < ST_NUM_DEBUG_FLAGS; ++n) {
        EXPECT_EQ(STConfig_GetOption(n), kOnByDefault.count(n) ? 1 : 0) << n;
        if (STConfig_GetOptionName(n))
            ++named;
    }
    EXPECT_EQ(named, 143);
    EXPECT_STREQ(STConfig_GetOptionName(0), "trz");
    EXPECT_STREQ(STConfig_GetOptionName(65), "warnOnIntInfoLost");
    EXPECT_STREQ(STConfig_GetOptionName(134), "NoSanityCheck");
    EXPECT_STREQ(STConfig_GetOptionName(152), "NoTools39406Fix");
    EXPECT_EQ(STConfig_GetOptionName(19), nullptr);
    EXPECT_EQ(msgs.size(), 0u);
    EXPECT_EQ(ST_CompressOption(), 1);
    EXPECT_EQ(ST_UseDescriptorsOption(), 0);
}

TEST(StConfig, BadNumbersReport)
{
    StMessages msgs;
    // 152 is the last valid number. The 0 returned for 153 looks just like a flag that is off;
    // only the message tells them apart.
    EXPECT_EQ(STConfig_GetOption(153), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [STConfig_GetOption]: bad debug flag number (153)");
    EXPECT_EQ(msgs.last_level(), 3u);
    EXPECT_EQ(STConfig_GetOption(-1), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [STConfig_GetOption]: bad debug flag number (-1)");
    EXPECT_EQ(STConfig_GetOptionName(200), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: [STConfig_GetOption]: bad debug flag number (200)");
    EXPECT_EQ(ST_SetDebugFlagFNumber(153, 1), -1);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_SetDebugFlagFNumber]: bad debug flag number (153)");
}

TEST(StConfig, FlagNamesAndNumbers)
{
    StMessages msgs;
    // Text may be a whole decimal number or a name in either case. Trailing blanks are accepted, a
    // leading blank is not, and "6x" or a number too large for a flag gives -1.
    struct Case {
        const char *text;
        int32_t slot;
    } cases[] = {
        {"65", 65},       {"65  ", 65},         {"WARNONINTINFOLOST", 65},
        {"0", 0},         {"152", 152},         {"trz", 0},
        {"6x", -1},       {"153", -1},          {"", -1},
        {" 65", -1},      {"99999999999999", -1}, {"compress", 4},
    };
    for (const Case &c : cases) {
        // Clearing for each case makes the zero count below speak for this lookup alone.
        msgs.clear();
        EXPECT_EQ(ST_SetDebugFlagFName(c.text), c.slot) << c.text;
        if (c.slot < 0)
            EXPECT_EQ(msgs.last(), std::string("<libst>: [ST_SetDebugFlagFName]: no such debug flag (\"") +
                                       c.text + "\")");
        else
            EXPECT_EQ(msgs.size(), 0u) << c.text;
    }
    EXPECT_EQ(ST_SetDebugFlagFName(nullptr), -1);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_SetDebugFlagFName]: no such debug flag (\"NULL\")");
}

TEST(StConfig, SettersFromString)
{
    StMessages msgs;
    ASSERT_EQ(STConfig_GetOption(24), 0);
    // X turns a flag on and Z turns it off, both returning 0. Y24 returns 1, as empty and null
    // text do, and leaves the flag at 1. The closing Z24 restores the starting value.
    EXPECT_EQ(ST_SetDebugFlagsFromString("Xsimplespecialdnm"), 0);
    EXPECT_EQ(STConfig_GetOption(24), 1);
    EXPECT_EQ(ST_SetDebugFlagsFromString("Y24"), 1);
    EXPECT_EQ(STConfig_GetOption(24), 1);
    EXPECT_EQ(ST_SetDebugFlagsFromString("Z24"), 0);
    EXPECT_EQ(STConfig_GetOption(24), 0);
    EXPECT_EQ(ST_SetDebugFlagsFromString(""), 1);
    EXPECT_EQ(ST_SetDebugFlagsFromString(nullptr), 1);
    EXPECT_EQ(ST_SetDebugFlagsFromString("Xnosuch"), -1);
    EXPECT_EQ(ST_SetDebugFlag("nosuch", 1), -1);
}

TEST(StConfig, PrintersPrefixAndLevels)
{
    StMessages msgs;
    ST_Error("a %d", 1);
    ST_ErrorErrno("b %s", "x");
    ST_Warning("c");
    ST_WarningAlt("d");
    // The value needs nine hex digits, so a printer that read only 32 bits would lose the leading
    // 1.
    ST_Report("e %I64x", static_cast<int64_t>(0x123456789ll));
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs.all()[0].text, "<libst>: a 1");
    EXPECT_EQ(msgs.all()[0].level, 3u);
    EXPECT_EQ(msgs.all()[1].text, "<libst>: b x");
    EXPECT_EQ(msgs.all()[1].level, 103u);
    EXPECT_EQ(msgs.all()[2].level, 4u);
    EXPECT_EQ(msgs.all()[3].level, 4u);
    EXPECT_EQ(msgs.all()[4].text, "<libst>: e 123456789");
    EXPECT_EQ(msgs.all()[4].level, 5u);

    msgs.clear();
    // With a null format a fixed text appears, whose prefix has no angle brackets.
    ST_Unimplemented(nullptr);
    EXPECT_EQ(msgs.last(), "libst: unimplemented functionality");
    EXPECT_EQ(msgs.last_level(), 4u);
    ST_Unimplemented("[%s]", "STDnm_LinkLabelFromRegPlusOffset");
    EXPECT_EQ(msgs.last(), "<libst>: unimplemented: [STDnm_LinkLabelFromRegPlusOffset]");
    EXPECT_EQ(msgs.last_level(), 4u);
}

int32_t g_exit_code = -1;
// Returns instead of ending the process, so ST_Fatal comes back and the test can go on.
void record_exit(int32_t code) { g_exit_code = code; }

TEST(StConfig, FatalEndsThroughTheExitHook)
{
    StMessages msgs;
    gen_exit_fn saved = gen_exit_hook;
    gen_exit_hook = record_exit;
    ST_Fatal("gone %d", 7);
    gen_exit_hook = saved;
    EXPECT_EQ(g_exit_code, 1);
    EXPECT_EQ(msgs.last(), "<libst>: gone 7");
    EXPECT_EQ(msgs.last_level(), 2u);
}

TEST(StConfig, NarrowingCastsWarnOnLoss)
{
    StMessages msgs;
    EXPECT_EQ(ST_CastInt64ToInt32(1ll << 32), 0);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs.last(), "<libst>: Value truncated when casting 64-bit int to 32-bit int.");
    EXPECT_EQ(msgs.last_level(), 4u);
    msgs.clear();
    EXPECT_EQ(ST_CastInt64ToInt32(-1), -1);
    EXPECT_EQ(ST_CastInt64ToInt16(-32768), -32768);
    EXPECT_EQ(ST_CastUInt64ToUInt8(255), 255);
    EXPECT_EQ(ST_CastUInt64ToUInt32(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_EQ(ST_CastLongToInt(-5), -5);
    EXPECT_EQ(msgs.size(), 0u);

    // Braced initialisers run from left to right, so message i belongs to case i. Each result
    // keeps the low bits: 256 becomes 0 in 8 bits, and 32768 becomes -32768 in 16.
    struct Case {
        int64_t got, want;
        const char *text;
    } cases[] = {
        {ST_CastUInt64ToUInt8(256), 0, "64-bit uint to 8-bit uint."},
        {ST_CastInt64ToInt16(32768), -32768, "64-bit int to 16-bit int."},
        {ST_CastUInt64ToUInt32(1ull << 32), 0, "64-bit uint to 32-bit uint."},
        {ST_CastInt64ToLong(0x80000000ll), INT32_MIN, "64-bit int to long."},
        {ST_CastUInt64ToULong(~0ull), 0xFFFFFFFFll, "64-bit uint to ulong."},
        {ST_CastTimetToTime(static_cast<time_t>(1) << 40), 0, "time_t to Time."},
        {ST_CastInt64ToIndex(-(1ll << 33)), 0, "64-bit int to Index."},
        {ST_CastInt64ToTableSize(1ll << 31), INT32_MIN, "64-bit int to TableSize."},
        {ST_CastInt64ToInt(1ll << 32), 0, "64-bit int to 32-bit int."},
    };
    // Also keeps the loop, which runs to msgs.size(), inside the cases array.
    ASSERT_EQ(msgs.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << i;
        EXPECT_EQ(msgs.all()[i].text,
                  std::string("<libst>: Value truncated when casting ") + cases[i].text);
    }

    // With the flag at 0 the value is still cut to 0, but silently. The flag goes back to 1 for
    // later tests.
    msgs.clear();
    ASSERT_EQ(ST_SetDebugFlagFNumber(ST_OPT_WARN_ON_INT_INFO_LOST, 0), 0);
    EXPECT_EQ(ST_CastInt64ToInt32(1ll << 32), 0);
    ASSERT_EQ(ST_SetDebugFlagFNumber(ST_OPT_WARN_ON_INT_INFO_LOST, 1), 0);
    EXPECT_EQ(msgs.size(), 0u);
}

}  // namespace
