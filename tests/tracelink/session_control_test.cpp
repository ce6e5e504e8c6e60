// Trace sessions under the collector's requests, on the simulator's capture
// set-up or on counting hooks: notifications, target data, groups, pauses,
// restarts after a load, and the end of a session.
#include <cstring>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/genstr.h"
#include "stp/stp_listener.h"
#include "tcserv/tcs_calls.h"
#include "trace/utdl/utdl_constrain.h"
#include "tracelink_fixture.h"

HookLog hook_log;

namespace {

struct Control : LinkFixture {
    TraceSession *s = nullptr;
    Control()
    {
        hook_log = HookLog();
        s = NewTraceSession(kPid);
        s->trace_target_id = kId;
        InstallCountingHooks(s);
    }
    int32_t start(bool no_clear = false, int32_t id = kId)
    {
        int32_t result = -1;
        TraceConfigItems changed;
        link->TraceStart(id, no_clear, result, changed);
        return result;
    }
    int32_t stop()
    {
        int32_t result = -1;
        bool unknown = false;
        link->TraceStop(kId, false, result, unknown);
        return result;
    }
};

TEST_F(Control, StartNotifiesOnceAndStopsLeaveFromTheTimerInOrder)
{
    setVersion(8);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(sent("TraceStartNotification"), 1);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(sent("TraceStartNotification"), 1) << "a running session is not announced again";
    EXPECT_EQ(hook_log.start, 2) << "capture itself starts again";

    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(sent("TraceStopNotification"), 0) << "stops leave after the request returned";
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(stop(), 1) << "a stopped session answers 1";
    runTimers();
    EXPECT_EQ(sent("TraceStopNotification"), 1);
    runTimers();
    EXPECT_EQ(sent("TraceStopNotification"), 2);
    runTimers();
    // Starts are announced at once, stops once the request has returned.
    EXPECT_EQ(sentOrder(), "TraceStartNotification TraceStartNotification "
                           "TraceStopNotification TraceStopNotification");
}

TEST_F(Control, OlderCollectorsStartWithoutTheSessionStart)
{
    // No "traceserv version": the buffer is cleared, the session started.
    EXPECT_EQ(start(true), 1);
    EXPECT_EQ(hook_log.clear, 1) << "the older start clears whatever no_clear says";
    EXPECT_EQ(hook_log.start, 1);
    EXPECT_EQ(sent("TraceStartNotification"), 1);
}

TEST_F(Control, NoClearKeepsTheBuffer)
{
    setVersion(8);
    EXPECT_EQ(start(true), 1);
    EXPECT_EQ(hook_log.clear, 0);
    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(start(false), 1);
    EXPECT_EQ(hook_log.clear, 1);
}

TEST_F(Control, RefusedStartSendsNothingAndLeavesTheSessionStopped)
{
    setVersion(8);
    hook_log.start_answer = 0;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(s->running, 0u);
    EXPECT_EQ(sent("TraceStartNotification"), 0);
}

TEST_F(Control, TargetDataResultDependsOnTheArchitecture)
{
    struct Case {
        uint32_t arch;
        int32_t hook;
        int32_t result;
        bool record;
    } cases[] = {
        {3, 0, 1, true},    // the hook's answer is not consulted
        {22, 0, 0, true},   // it is
        {22, 1, 1, true},
        {99, 0, 0, false},  // unknown codes get no record
        {99, 1, 1, false},
    };
    for (const Case &c : cases) {
        hook_log.target_answer = c.hook;
        TraceTargetData data{};
        data.arch = c.arch;
        data.collect_when_buffer_fills = true;
        int32_t result = -1;
        link->TraceSetTargetData(kId, data, true, result);
        EXPECT_EQ(result, c.result) << "arch " << c.arch << " hook " << c.hook;
        EXPECT_EQ(hook_log.target_got_record, c.record) << "arch " << c.arch;
        EXPECT_TRUE(s->collect_when_buffer_fills);
    }
}

// The trigger text of a session without a target-data step is installed
// again alone, unless the switch asks for the stored target data first.
TEST_F(Control, TriggerTextAloneUnlessTheSwitchAsksForTargetData)
{
    static int installs;
    installs = 0;
    const TsLinkOps saved = ts_link_ops;
    ts_link_ops.SetTraceableUtdl = [](UtdlTraceable *, const char *) { ++installs; return 1; };
    GSwitch_RegisterAll();
    GSwitch *skip = GSwitch_Find("SkipTraceSetTargetDataIfSettingUTDL");
    ASSERT_NE(skip, nullptr);
    const uint8_t was = skip->value;
    s->hooks.target_data_hook = nullptr;
    s->utdl_text = gen_strdup(":trigger = on");
    s->target_data.collect_when_target_halts = true;
    for (uint8_t on : {1, 0}) {
        SCOPED_TRACE(on);
        GSwitch_Set(skip, on, GSW_SOURCE_RUNTIME);
        installs = 0;
        s->collect_when_target_halts = false;
        EXPECT_EQ(ApplyTargetDataAndUtdl(s), 1);
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(s->collect_when_target_halts, !on) << "the stored target data applied";
    }
    // With a target-data step of its own the switch changes nothing.
    InstallCountingHooks(s);
    GSwitch_Set(skip, 1, GSW_SOURCE_RUNTIME);
    EXPECT_EQ(ApplyTargetDataAndUtdl(s), 1);
    EXPECT_EQ(hook_log.target, 1);
    GSwitch_Set(skip, was, GSW_SOURCE_RUNTIME);
    ts_link_ops = saved;
}

// A constraint error of a session's trigger text goes to its collector, not
// to the debugger.
TEST_F(Control, ConstraintErrorsGoToTheSessionsCollector)
{
    static std::vector<std::string> debugger;
    debugger.clear();
    const UtdlReportFn saved = utdl_config_error_sink;
    utdl_config_error_sink = [](const char *text) { debugger.push_back(text); };
    // No collector answers here: the wait for the reply is cut short.
    link->installRetryHandler(new TimeoutSTPRetryHandler(t.get(), 50));
    {
        TraceConstrainer constrainer(&s->utdl);
        constrainer.reportConstraintError("no comparator left");
    }
    EXPECT_TRUE(trace_constraint_error_reported);
    ASSERT_EQ(sent("TraceUtdlError"), 1);
    std::string line;
    for (const std::string &l : sendLog.lines)
        if (l.find("TraceUtdlError:") != std::string::npos)
            line = l;
    EXPECT_NE(line.find("id:0x7"), std::string::npos) << line;
    EXPECT_NE(line.find("no comparator left"), std::string::npos) << line;
    EXPECT_TRUE(debugger.empty());

    // A traceable of no session has no collector: the error is not lost.
    UtdlTraceable stray{};
    TraceConstrainer(&stray).reportConstraintError("no session");
    EXPECT_EQ(sent("TraceUtdlError"), 1);
    EXPECT_EQ(debugger, std::vector<std::string>{"Trace Configuration Error: 'no session'"});
    utdl_config_error_sink = saved;
}

TEST_F(Control, UnknownIdsAnswerZeroAndTouchNothing)
{
    int32_t result = -1;
    TraceConfigItems changed;
    link->TraceStart(99, false, result, changed);
    EXPECT_EQ(result, 0);
    bool unknown = true;
    result = -1;
    link->TraceStop(99, false, result, unknown);
    EXPECT_EQ(result, 0);
    result = -1;
    link->TraceSetTriggerPosition(99, 5, result);
    EXPECT_EQ(result, 0);
    TraceHardwareCaps caps{};
    result = -1;
    link->TraceGetHardwareCaps(99, true, result, caps);
    EXPECT_EQ(result, 0);
    int32_t start = 0, length = 0;
    uint64_t start64 = 0;
    uint8_t *data = nullptr;
    link->TraceGetOpcodes(99, 0, 0x8234, 0, start, start64, length, data);
    EXPECT_EQ(static_cast<uint32_t>(start), 0xFFFFFFFFu);
    EXPECT_EQ(start64, ~0ull);
    gen_free_hook(data);
    link->TraceSessionEnding(99);
    EXPECT_EQ(FindTraceableById(kId), s);
    EXPECT_EQ(hook_log.start + hook_log.stop, 0);
}

// A stop answered just before the session ends still reaches the collector,
// before the session is gone, and no timer outlives the session.
TEST_F(Control, EndingSessionSendsItsQueuedStopFirst)
{
    setVersion(8);
    TraceSession *other = NewTraceSession(2);
    other->trace_target_id = 8;
    ASSERT_EQ(start(), 1);
    ASSERT_EQ(stop(), 1);
    link->TraceSessionEnding(kId);
    EXPECT_EQ(FindTraceableById(kId), nullptr);
    EXPECT_EQ(sentOrder(),
              "TraceStartNotification TraceStopNotification TraceSessionEnded");
    runTimers();
    runTimers();
    EXPECT_EQ(sent("TraceStopNotification"), 1);
    s = nullptr;
}

// An end the collector asks for while a hook of a start is still working
// waits until the start is done.
TEST_F(Control, EndingInTheMiddleOfAStartWaitsForTheStart)
{
    setVersion(8);
    s->hooks.start_hook = [](TraceSession *) {
        ++hook_log.start;
        theTraceServDBServ->TraceSessionEnding(kId);
        return 1;
    };
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(hook_log.start, 1);
    EXPECT_EQ(FindTraceableById(kId), nullptr);
    EXPECT_EQ(TraceSessionCount(), 0u);
}

TEST_F(Control, PauseAndResumeForCollection)
{
    setVersion(8);
    ASSERT_EQ(start(), 1);
    hook_log.pause_answer = 0;
    EXPECT_FALSE(PauseTraceForCollection(s));
    EXPECT_FALSE(theTraceSessionSyncer->paused) << "a refused pause leaves capture running";
    hook_log.pause_answer = 1;
    EXPECT_TRUE(PauseTraceForCollection(s));
    EXPECT_TRUE(theTraceSessionSyncer->paused);
    EXPECT_TRUE(PauseTraceForCollection(s));
    EXPECT_EQ(hook_log.pause, 2);

    // A program load while paused only marks the restart.
    DbservRunCallbacks(kPid, 0);
    EXPECT_TRUE(s->restart_pending);
    EXPECT_EQ(hook_log.start, 1);
    EXPECT_TRUE(ResumeTraceAfterCollection(s));
    EXPECT_FALSE(theTraceSessionSyncer->paused);
    EXPECT_FALSE(s->restart_pending);
    EXPECT_EQ(hook_log.start, 2) << "the pending restart starts the session again";
    EXPECT_EQ(sent("TraceStartNotification"), 1);
}

TEST_F(Control, ProgramLoadRestartsARunningSessionOnly)
{
    setVersion(8);
    DbservRunCallbacks(kPid, 0);
    EXPECT_EQ(hook_log.start, 0) << "a stopped session stays stopped";
    ASSERT_EQ(start(), 1);
    DbservRunCallbacks(kPid, 0);
    EXPECT_EQ(hook_log.start, 2);
    EXPECT_EQ(hook_log.clear, 2);
    EXPECT_EQ(sent("TraceStartNotification"), 1);
    DbservRunCallbacks(kPid + 5, 0);
    EXPECT_EQ(hook_log.start, 2);
}

TEST_F(Control, SyncGroupStartsAndStopsTogether)
{
    setVersion(8);
    TraceSession *b = NewTraceSession(2);
    b->trace_target_id = 8;
    InstallCountingHooks(b);
    EXPECT_TRUE(JoinTraceSyncGroup(s));
    EXPECT_TRUE(JoinTraceSyncGroup(b));
    EXPECT_TRUE(JoinTraceSyncGroup(b));
    EXPECT_EQ(FirstSynchronizedSession(), b);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(s->running, 1u);
    EXPECT_EQ(b->running, 1u);
    EXPECT_EQ(hook_log.start, 1) << "only the group's first member runs the start hook";
    EXPECT_EQ(sent("TraceStartNotification"), 2);

    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(s->running + b->running, 0u);
    EXPECT_EQ(hook_log.stop, 1);
    runTimers();
    runTimers();
    EXPECT_EQ(sent("TraceStopNotification"), 2);

    // A member that cannot start stops the group.
    hook_log.start_answer = 0;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(s->running + b->running, 0u);
}

TEST_F(Control, SyncGroupTargetDataReportsTheFirstFailure)
{
    TraceSession *b = NewTraceSession(2);
    b->trace_target_id = 8;
    InstallCountingHooks(b);
    JoinTraceSyncGroup(s);
    JoinTraceSyncGroup(b);
    hook_log.target_answer = 0;
    TraceTargetData data{};
    data.arch = 22;
    int32_t result = -1;
    link->TraceSetTargetData(kId, data, true, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hook_log.target, 2) << "every member gets the record";
    EXPECT_EQ(s->target_data.arch, 22u);
    EXPECT_EQ(b->target_data.arch, 22u);
}

TEST(SessionList, FindDeleteAndSyncer)
{
    TraceSession *a = NewTraceSession(10);
    a->trace_target_id = 1;
    TraceSession *b = NewTraceSession(11);
    b->trace_target_id = 2;
    ASSERT_NE(theTraceSessionSyncer, nullptr);
    EXPECT_EQ(FindTraceableById(2), b);
    EXPECT_EQ(FindTraceableByPid(10), a);
    EXPECT_EQ(FindTraceableById(3), nullptr);
    EXPECT_EQ(GetLastTraceable(), a);
    EXPECT_EQ(TraceSessionCount(), 2u);
    delete a;
    EXPECT_EQ(TraceSessionCount(), 1u);
    EXPECT_NE(theTraceSessionSyncer, nullptr);
    delete b;
    EXPECT_EQ(theTraceSessionSyncer, nullptr) << "the syncer goes with the last session";
}

TEST(LinkNames, ServiceByMode)
{
    EXPECT_STREQ(TraceServiceName(25), "TraceServ.DBServerMaster");
    EXPECT_STREQ(TraceServiceName(3), "TraceServ.DBServer");
}

}  // namespace

namespace {

// A session whose target is stopped, whatever the simulator says.
struct HaltedTargetSession : TraceSession {
    using TraceSession::TraceSession;
    bool isTargetStopped(uint32_t) override { return true; }
};

// The debugger moves a known trace target to another process: its program
// loads restart capture there, the old process's loads no longer do, and a
// pause's watch on the target's resumption moves along.
TEST_F(Control, AMovedSessionFollowsItsNewProcess)
{
    constexpr uint32_t kOldPid = 20, kNewPid = 25;
    constexpr int32_t kMovedId = 9;
    auto *t = new HaltedTargetSession(kOldPid);
    t->trace_target_id = kMovedId;
    InstallCountingHooks(t);
    setVersion(8);
    ASSERT_EQ(start(false, kMovedId), 1);
    ASSERT_EQ(hook_log.start, 1);

    tcs_trace_ops.MoveTraceable(t, kNewPid);
    EXPECT_EQ(t->target_pid, kNewPid);
    EXPECT_EQ(t->utdl.pid, kNewPid);
    DbservRunCallbacks(kNewPid, 0);
    EXPECT_EQ(hook_log.start, 2) << "a load into the new process restarts capture";
    DbservRunCallbacks(kOldPid, 0);
    DbservRunCallbacks(kOldPid, 2);
    EXPECT_EQ(hook_log.start, 2);

    ASSERT_TRUE(PauseTraceForCollection(t));
    ASSERT_TRUE(t->watching_resume) << "a pause over a stopped target watches for its resumption";
    tcs_trace_ops.MoveTraceable(t, kOldPid);
    DbservRunCallbacks(kNewPid, 5);
    EXPECT_FALSE(theTraceSessionSyncer->restart_needed) << "the old process is no longer watched";
    DbservRunCallbacks(kOldPid, 5);
    EXPECT_TRUE(theTraceSessionSyncer->restart_needed);
    EXPECT_FALSE(t->watching_resume);
}

}  // namespace
