// Trigger conditions driving a capture: the simulator's evaluation client
// over the staged records of each instruction, and the hooks around a
// translation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/sim_utdl.h"
#include "trace_fixture.h"

namespace {

// Checks which staged trace records reach the ring under different trigger condition texts. Each
// test starts a capture, installs a text through Set, then stages instructions and data accesses
// by hand. Completing an instruction is what gets its staged records judged, so accesses must be
// staged before that. Written turns the ring into short tokens that show both what was kept and
// where events fall among the instructions.
class UtdlCaptureTest : public TraceStateTest {
protected:
    void SetUp() override
    {
        // The base set-up clears the trace state and hooks, so the client is installed only after
        // it.
        TraceStateTest::SetUp();
        InstallUtdlClient();
        messages.clear();
        utdl_config_error_sink = Sink;
        traceable.utdl_hook = SimTraceUtdlPreTranslate;
        traceable.utdl_install_hook = SimTraceUtdlInstall;
    }
    void TearDown() override
    {
        FreeUtdlSymbols();
        FreeUtdlTables();
        TraceStateTest::TearDown();
    }
    // A plain function pointer is needed here, so the messages live in a static that SetUp empties
    // for each test.
    static void Sink(const char *text) { messages.push_back(text); }

    // As a trace session sets a text: old conditions finish the pending
    // instruction first.
    int32_t Set(const char *text)
    {
        if (traceable.utdl_hook)
            traceable.utdl_hook(&traceable);
        return TranslateUtdl(nullptr, &traceable, text, Sink, ResetUtdlState);
    }

    // The kinds and pcs / codes of the written records: "i8000", "e0".
    static std::vector<std::string> Written()
    {
        // Reads everything since StartCapture, so a later check in a test also sees the records of
        // its earlier steps.
        std::vector<std::string> out;
        for (const SimTracePacket &r : Records()) {
            char buf[32];
            if (r.type == SIM_TRACE_INSTRUCTION)
                snprintf(buf, sizeof buf, "i%llx", (unsigned long long)r.inst.pc);
            else if (r.type == SIM_TRACE_EVENT)
                snprintf(buf, sizeof buf, "e%u", r.event.code);
            else if (r.type == SIM_TRACE_DATA)
                snprintf(buf, sizeof buf, "d%llx", (unsigned long long)r.data.address);
            else
                snprintf(buf, sizeof buf, "k%u", r.type);
            out.push_back(buf);
        }
        return out;
    }

    static void Step(uint64_t pc)
    {
        Instruction(pc);
        SimTraceCompleteInstruction();
    }

    static inline std::vector<std::string> messages;
    UtdlTraceable traceable{};
};

using Strings = std::vector<std::string>;

TEST_F(UtdlCaptureTest, TriggerFiresOnceBeforeItsInstruction)
{
    StartCapture();
    ASSERT_EQ(Set(":trigger = $execute 0x8004"), 1);
    EXPECT_TRUE(UtdlConditionsActive);
    for (uint64_t pc : {0x8000, 0x8004, 0x8008, 0x8004})
        Step(pc);
    // The second pass over 0x8004 adds no further e0.
    EXPECT_EQ(Written(), (Strings{"i8000", "e0", "i8004", "i8008", "i8004"}));
    EXPECT_TRUE(sim_trace.triggered);
}

TEST_F(UtdlCaptureTest, TraceRangeKeepsOnlyItsInstructionsAndData)
{
    StartCapture();
    ASSERT_EQ(Set(":trace = $execute 0x8000-0x8008"), 1);
    Step(0x7ffc);
    Instruction(0x8000);
    SimTraceDataAccess(0x100, 5, 4, 1);
    SimTraceCompleteInstruction();
    Step(0x8004);
    Step(0x8008);
    Step(0x800c);
    Step(0x8004);
    // The range's end is exclusive: 0x8008 is dropped. An e1 marks the first dropped instruction
    // of a run, so 0x7ffc gives one, while 0x8008 and 0x800c share one.
    EXPECT_EQ(Written(), (Strings{"e1", "i8000", "d100", "i8004", "e1", "i8004"}));
}

TEST_F(UtdlCaptureTest, DataResultDropsOnlyDataRecords)
{
    StartCapture();
    ASSERT_EQ(Set(":data = $execute 0x8000 :trigger = off"), 1);
    Instruction(0x8000);
    SimTraceDataAccess(0x100, 5, 4, 1);
    SimTraceCompleteInstruction();
    Instruction(0x8004);
    SimTraceDataAccess(0x104, 5, 4, 2);
    SimTraceCompleteInstruction();
    // The access at 0x104 is dropped but its instruction stays, and no e1 is written as it is when
    // a trace condition drops an instruction.
    EXPECT_EQ(Written(), (Strings{"i8000", "d100", "i8004"}));
}

TEST_F(UtdlCaptureTest, ConstantConditionsAreInstalledAsStates)
{
    StartCapture();
    ASSERT_EQ(Set(":trace = off :data = on"), 1);
    // Constant trace and data results leave no table entry; the off shows up in trace_state
    // instead.
    EXPECT_EQ(GetUtdlGlobalConditions(nullptr), 0u);
    EXPECT_FALSE(sim_trace.trace_state);
    EXPECT_TRUE(UtdlConditionsActive);
    Step(0x8000);
    EXPECT_TRUE(Written().empty());

    ASSERT_EQ(Set(":trigger = off :trigger = on :other = off :x = $execute 0x8004"), 1);
    UtdlGlobalCondition *table = nullptr;
    // Both off conditions leave no entry, while the constant trigger = on keeps one and fires at
    // the next instruction.
    ASSERT_EQ(GetUtdlGlobalConditions(&table), 2u);
    EXPECT_STREQ(table[0].name, "trigger");
    EXPECT_STREQ(table[1].name, "x");
    Step(0x8000);
    EXPECT_EQ(Written(), (Strings{"e0", "i8000"}));
}

TEST_F(UtdlCaptureTest, ATextThatInstallsNothingReopensCapture)
{
    StartCapture();
    ASSERT_EQ(Set(":trace = off"), 1);
    Step(0x8000);
    // No global conditions: a warning, and capture is open again.
    ASSERT_EQ(Set("$read x = 1"), 1);
    EXPECT_EQ(messages, Strings{"Warning: No global conditions specified!"});
    EXPECT_FALSE(UtdlConditionsActive);
    Step(0x8004);
    // A failed text keeps its complete conditions in force.
    ASSERT_EQ(Set(":trace = $execute 0x8010 :b = On"), 0);
    Step(0x8008);
    Step(0x8010);
    // The constant off dropped 0x8000 without an e1; the evaluated condition writes one when it
    // drops 0x8008.
    EXPECT_EQ(Written(), (Strings{"i8004", "e1", "i8010"}));
}

TEST_F(UtdlCaptureTest, PendingInstructionIsJudgedByTheOldConditions)
{
    StartCapture();
    ASSERT_EQ(Set(":trace = $execute 0x8000"), 1);
    Instruction(0x8000);  // not completed yet
    ASSERT_EQ(Set(":trace = $execute 0x9000"), 1);
    Step(0x8000);
    // Set runs the pre-translate hook first, so the staged 0x8000 is kept under the old text. The
    // same pc stepped again fails the new condition and leaves only e1.
    EXPECT_EQ(Written(), (Strings{"i8000", "e1"}));
}

}  // namespace
