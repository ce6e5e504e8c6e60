// The collector's link on an in-process transport whose partner is the
// test, with a send log that keeps lines; sessions made by the simulator's
// capture set-up or bare with counting hooks.
#ifndef OSTRIX_TESTS_TRACELINK_TRACELINK_FIXTURE_H
#define OSTRIX_TESTS_TRACELINK_TRACELINK_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "../traceserv/traceserv_fixture.h"
#include "trace/capture/sim_capture.h"
#include "trace/sim_utdl.h"
#include "trace/simtrace.h"
#include "traceserv/link/ts_link.h"
#include "utility/ut_idle.h"

// The process and the trace target of the sessions the tests set up.
constexpr uint32_t kPid = 1;
constexpr int32_t kId = 7;

struct LinkFixture : ::testing::Test {
    LineLog sendLog;
    TransportRef t;
    FakePartner partner;
    TraceServ_DBServ *link = new TraceServ_DBServ;

    LinkFixture()
    {
        partner.attach(t.get());
        link->attachTransport(t.get(), 0, 0, 0);
        link->setSendLog(&sendLog);
        link->useLocalNumbering();
        InstallTraceCapture();
    }
    ~LinkFixture() override
    {
        DeleteAllTraceSessions();
        link->attachTransport(nullptr, 0, 0, 0);
        link->release();
        sim_capture = SimCaptureState();
        SimTraceShutdown();
        sim_trace.buffer_size = kSimTraceDefaultBufferSize;
    }

    // The trigger language's client as start-up installs it, and a trace
    // session set up for kPid and kId; the session.
    TraceSession *setUpTriggerTexts()
    {
        InstallUtdlClient();
        ts_link_ops.SetTraceableUtdl = SetTraceableUtdl;
        ts_link_ops.utdl_hook = SimTraceUtdlPreTranslate;
        ts_link_ops.utdl_install_hook = SimTraceUtdlInstall;
        EXPECT_EQ(SetupTraceCapture(kPid, kId), 1u);
        return FindTraceableById(kId);
    }

    // How many sent lines name the message.
    int sent(const std::string &message) const
    {
        int n = 0;
        for (const std::string &line : sendLog.lines)
            if (line.find(message + ":") != std::string::npos)
                ++n;
        return n;
    }
    // The ids of the sent messages of that name, in order.
    std::string sentOrder() const
    {
        std::string out;
        for (const std::string &line : sendLog.lines) {
            for (const char *name : {"TraceStartNotification", "TraceStopNotification",
                                     "TraceSessionEnded", "TraceBufferStatus"}) {
                if (line.find(std::string(name) + ":") != std::string::npos)
                    out += std::string(out.empty() ? "" : " ") + name;
            }
        }
        return out;
    }
    // One full pass of due timers, as the event loop runs them.
    static void runTimers()
    {
        if (IdleNotifier *n = IdleNotifier::instance())
            n->notifyTimers(false);
    }
    // The collector has said which version it speaks.
    static void setVersion(uint64_t v)
    {
        theTraceSessionSyncer->items.setNum("traceserv version", v, true);
    }
};

// Hooks that count their calls and answer what the test set.
struct HookLog {
    int start = 0, stop = 0, clear = 0, pause = 0, prepare = 0, target = 0;
    int32_t start_answer = 1, pause_answer = 1, target_answer = 1;
    bool target_got_record = false;
};
extern HookLog hook_log;

inline void InstallCountingHooks(TraceSession *s)
{
    s->hooks.start_hook = [](TraceSession *) { ++hook_log.start; return hook_log.start_answer; };
    s->hooks.stop_hook = [](TraceSession *, bool, bool, bool) { ++hook_log.stop; return 1; };
    s->hooks.clear_hook = [](TraceSession *) { ++hook_log.clear; return 1; };
    s->hooks.pause_hook = [](TraceSession *) { ++hook_log.pause; return hook_log.pause_answer; };
    s->hooks.prepare_hook = [](TraceSession *) { ++hook_log.prepare; return 1; };
    s->hooks.target_data_hook = [](TraceSession *, TsTargetUnion *u) {
        ++hook_log.target;
        hook_log.target_got_record = u != nullptr;
        return hook_log.target_answer;
    };
}

#endif  // OSTRIX_TESTS_TRACELINK_TRACELINK_FIXTURE_H
