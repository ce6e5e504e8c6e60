// Trigger texts of the collector on the simulator's session: compiled by the
// trigger language through the link's operation table, with the
// simulator's hooks around each translation; kept only when they compile,
// switched off by a stop and installed again by the next start.
#include "trace/sim_utdl.h"
#include "tracelink_fixture.h"

namespace {

// Fixture for trigger texts on the simulator's session. The member saved is initialised before the
// constructor body runs, so it holds the link's operation table as it was before
// setUpTriggerTexts. The destructor puts that table back and frees the trigger language's symbols
// and tables, which are shared by the whole process and would otherwise leak conditions into the
// next test's counts.
struct TriggerText : LinkFixture {
    TsLinkOps saved = ts_link_ops;
    TraceSession *s = nullptr;
    TriggerText()
    {
        s = setUpTriggerTexts();
        setVersion(8);
    }
    ~TriggerText() override
    {
        ts_link_ops = saved;
        FreeUtdlSymbols();
        FreeUtdlTables();
    }
    // Returns 1 for a text that compiled and 0 for one that did not; -1 can only mean that the
    // link left the result unwritten.
    int32_t set(const char *text)
    {
        int32_t result = -1;
        link->TraceSetUtdl(kId, text, result);
        return result;
    }
    static uint32_t conditions() { return GetUtdlGlobalConditions(nullptr); }
};

TEST_F(TriggerText, SessionCarriesTheSimulatorsHooks)
{
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->utdl.utdl_hook, SimTraceUtdlPreTranslate);
    EXPECT_EQ(s->utdl.utdl_install_hook, SimTraceUtdlInstall);
    EXPECT_EQ(s->utdl.pid, kPid);
}

TEST_F(TriggerText, OnlyACompiledTextIsKept)
{
    ASSERT_EQ(set(":trigger = $execute 0x8004"), 1);
    EXPECT_STREQ(s->utdl_text, ":trigger = $execute 0x8004");
    EXPECT_EQ(conditions(), 1u);
    EXPECT_TRUE(UtdlConditionsActive);

    EXPECT_EQ(set(":trigger = = $execute"), 0);
    EXPECT_STREQ(s->utdl_text, ":trigger = $execute 0x8004") << "a failed text keeps the old one";

    // Starting from -1 shows that the link writes the 0 itself for an id other than the session's.
    int32_t result = -1;
    link->TraceSetUtdl(99, ":trigger = on", result);
    EXPECT_EQ(result, 0);
}

TEST_F(TriggerText, StopSwitchesTheTriggerOffAndStartInstallsTheTextAgain)
{
    ASSERT_EQ(set(":trigger = $execute 0x8004"), 1);
    int32_t result = 0;
    TraceConfigItems changed;
    link->TraceStart(kId, false, result, changed);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(conditions(), 1u);

    bool unknown = false;
    link->TraceStop(kId, false, result, unknown);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(conditions(), 0u) << "\":trigger = off\" holds no condition";
    EXPECT_STREQ(s->utdl_text, ":trigger = $execute 0x8004") << "the collector's text stays";

    link->TraceStart(kId, false, result, changed);
    ASSERT_EQ(result, 1);
    UtdlGlobalCondition *table = nullptr;
    ASSERT_EQ(GetUtdlGlobalConditions(&table), 1u);
    EXPECT_STREQ(table[0].name, "trigger");
}

TEST_F(TriggerText, TaskTraceInstallsTheTextAgainOnlyOnAChange)
{
    ASSERT_EQ(set(":trigger = $execute 0x8004"), 1);
    // Dropping the compiled tables by hand makes a new installation visible: the count stays 0
    // unless the session's kept text is compiled again.
    FreeUtdlTables();
    link->TraceSetTaskTrace(kId, false);
    EXPECT_EQ(conditions(), 0u) << "the same value does nothing";
    link->TraceSetTaskTrace(kId, true);
    EXPECT_EQ(conditions(), 1u);
}

}  // namespace
