// The simulator's trace session: capabilities and configuration items as
// the collector reads them, buffer size and trigger position, and the
// collector's target-access requests outside a running program.
#include <string>
#include <vector>

#include "tracelink_fixture.h"

namespace {

// The session is set up in the constructor, so each test body can use s and kId at once. s is a
// pointer found by id; nothing in this struct frees it.
struct Capture : LinkFixture {
    TraceSession *s = nullptr;
    Capture()
    {
        // EXPECT is used because a fatal ASSERT returns from its function, which a constructor
        // does not allow. If the setup fails, the test body still runs, and s may be null there.
        EXPECT_EQ(SetupTraceCapture(kPid, kId), 1u);
        s = FindTraceableById(kId);
    }
    TraceConfigItems items()
    {
        // The items are fetched through the link, the way the collector gets them, not from the
        // syncer's own list. result starts at 0, so the check for 1 shows that the call filled it
        // in.
        TraceConfigItems out;
        int32_t result = 0;
        link->TraceGetConfigItems(kId, result, out);
        EXPECT_EQ(result, 1);
        return out;
    }
};

// Keeps the order of the items, so comparing the result with a list checks order and count as well
// as spelling.
std::vector<std::string> Names(TraceConfigItems &items)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < items.num; ++i)
        out.emplace_back(items.items[i].name);
    return out;
}

TEST_F(Capture, SessionAndCapabilities)
{
    // Fatal, because the lines below dereference s.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, FindTraceableByPid(kPid));
    EXPECT_EQ(s->trace_kind, 3) << "the debugger link connects with the caps' architecture";
    EXPECT_EQ(s->target_data.arch, 3u);
    EXPECT_TRUE(s->handles_ready_for_data);

    TraceHardwareCaps caps{};
    int32_t result = 0;
    link->TraceGetHardwareCaps(kId, true, result, caps);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(caps.arch, 3u);
    EXPECT_TRUE(caps.data_is_valid && caps.buffer_size_bytes && caps.buffer_size_configurable &&
                caps.buffer_size_known && caps.supports_generic_config);
    EXPECT_EQ(caps.dbserv_packet_size, 0x20u);
    EXPECT_EQ(caps.min_raw_trace_alignment, 0x20u);
    EXPECT_LE(caps.buffer_size_max_64, 0x7FFFFFFFFull);

    // The 32-bit maximum is derived from the 64-bit one and capped at 0xFFFFF000, the largest
    // multiple of 4096 that fits. 1ull << 32 shows why a cap is needed: cut to 32 bits it would
    // read 0. 0xFFFFF001 is one above the cap and comes down to it, while 0x1000 and 0 pass
    // through unchanged.
    struct Case {
        uint64_t max64;
        uint32_t max;
    } cases[] = {{1ull << 32, 0xFFFFF000u}, {0x1000, 0x1000}, {0xFFFFF000u, 0xFFFFF000u},
                 {0xFFFFF001u, 0xFFFFF000u}, {0, 0}};
    for (const Case &c : cases) {
        // The session's own caps are changed in place, and each query must pick up the new value,
        // so the link may not keep an answer from an earlier round.
        s->caps.buffer_size_max_64 = c.max64;
        link->TraceGetHardwareCaps(kId, true, result, caps);
        EXPECT_EQ(caps.buffer_size_max, c.max) << c.max64;
    }
}

TEST_F(Capture, ConfigurationItemsInOrder)
{
    TraceConfigItems got = items();
    EXPECT_STREQ(got.gui_label, "Simulator");
    EXPECT_STREQ(got.config_file_child_tree_name, "Sim Config");
    const std::vector<std::string> want = {
        "Buffer Size",  "Cycle Counts", "Has Variable Length Instructions",
        "Sychronize Timetag", "64 bits", "Supports new retrieve method",
        "Target Bytes per 1000 Packets", "Packet size", "Timestamps"};
    EXPECT_EQ(Names(got), want);
    EXPECT_EQ(got.getNum("Buffer Size"), 0x800000u);
    // The buffer size is hidden but not temporary, unlike the four items in the loop below, which
    // are both.
    TraceConfigItem *size = got.find("Buffer Size");
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(size->hidden);
    EXPECT_FALSE(size->temporary);
    for (const char *name : {"Cycle Counts", "Has Variable Length Instructions",
                             "Sychronize Timetag", "64 bits"}) {
        TraceConfigItem *item = got.find(name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_TRUE(item->hidden && item->temporary) << name;
        EXPECT_FALSE(got.getBool(name)) << name;
    }
    EXPECT_TRUE(got.getBool("Supports new retrieve method"));
    // Counted per 1000 packets to allow fractions in an integer: 7000 means 7 bytes of target data
    // per packet.
    EXPECT_EQ(got.getNum("Target Bytes per 1000 Packets"), 7000u);
    EXPECT_EQ(got.getNum("Packet size"), 0x20u);
    EXPECT_TRUE(got.getBool("Timestamps"));
    EXPECT_STREQ(got.find("Timestamps")->help_key, "cfg.trace.simulator_timestamps@debug");
}

TEST_F(Capture, TargetDataSetsTheBufferSizeItemAndTheRing)
{
    TraceTargetData data{};
    data.arch = 3;
    // The request is in bytes and the ring counts records of 8 bytes each: 0x8000 is 32768, and
    // 32768 / 8 gives the 4096 expected below. The item keeps the byte value.
    data.u.sim.buffer_size = 0x8000;
    int32_t result = 0;
    link->TraceSetTargetData(kId, data, false, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(theTraceSessionSyncer->items.getNum("Buffer Size"), 0x8000u);
    EXPECT_EQ(SimTraceGetBufferSize(), 4096u);
}

TEST_F(Capture, StartStopAndTheEnableSwitch)
{
    // The version has to be set before the start, because the start decides from it whether the
    // Timestamps item counts.
    setVersion(8);
    int32_t result = 0;
    TraceConfigItems changed;
    link->TraceStart(kId, false, result, changed);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim_trace.session_active, 1);
    EXPECT_EQ(sim_trace.tracing, 1);
    EXPECT_EQ(sim_trace.timestamps, 1) << "version 8 takes the Timestamps item";

    SimTraceSetEnabled(0);
    EXPECT_EQ(sim_trace.tracing, 0);
    // write_index is the next free slot, so the newest record is one below it. The fatal check
    // keeps the index from becoming -1 on an empty ring.
    ASSERT_GE(sim_trace.write_index, 1);
    const SimTracePacket &last = sim_trace.ring[sim_trace.write_index - 1];
    EXPECT_EQ(last.type, 2) << "an event record is written before tracing goes off";
    SimTraceSetEnabled(1);

    bool unknown = false;
    link->TraceStop(kId, false, result, unknown);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim_trace.session_active, 0);
}

TEST_F(Capture, LastContextIsTheLastOneWritten)
{
    // Values that no step below produces, so the zeros that follow prove both outputs were
    // written.
    uint64_t aid = 99;
    uint8_t kernel = 9;
    // sim_trace is a global, so the fields of the last context are cleared by hand to get the
    // state before any context was written.
    sim_trace.last_aid = 0;
    sim_trace.last_kernel = 0;
    sim_trace.context_exists = 0;
    SimTraceGetLastContext(&aid, &kernel);
    EXPECT_EQ(aid, 0u);
    EXPECT_EQ(kernel, 0);

    setVersion(8);
    int32_t result = 0;
    TraceConfigItems changed;
    link->TraceStart(kId, false, result, changed);
    ASSERT_EQ(result, 1);
    SimTraceEmitContext(5, 0x1234, 0, 0, 0, 0, 0);
    SimTraceGetLastContext(&aid, &kernel);
    EXPECT_EQ(aid, 0x1234u);
    EXPECT_EQ(kernel, 0);
    // A kernel context has no address space.
    SimTraceEmitContext(5, 0x1234, 1, 0, 0, 0, 0);
    // Either output may be null when the caller wants only the other one. The two calls together
    // still read both halves of the same context.
    SimTraceGetLastContext(&aid, nullptr);
    SimTraceGetLastContext(nullptr, &kernel);
    EXPECT_EQ(aid, 0u);
    EXPECT_EQ(kernel, 1);

    // With the trigger's trace state off nothing is written, so the last
    // context stays.
    sim_trace.trace_state = 0;
    // Had this record been written, the answers would be 0x77 and 0 instead of the kernel
    // context's 0 and 1.
    SimTraceEmitContext(6, 0x77, 0, 0, 0, 0, 0);
    sim_trace.trace_state = 1;
    SimTraceGetLastContext(&aid, &kernel);
    EXPECT_EQ(aid, 0u);
    EXPECT_EQ(kernel, 1);
    bool unknown = false;
    link->TraceStop(kId, false, result, unknown);
}

TEST_F(Capture, BufferSizeRequests)
{
    // With no capture running the size takes effect at once, which gives the checks below a known
    // ring of 4096 records.
    SimTraceSetBufferSize(4096);
    EXPECT_EQ(SimTraceSetBufferSize(0), 0);
    EXPECT_EQ(SimTraceGetBufferSize(), 4096u);
    SimTraceStart(s);
    // An answer of 1 means the request was accepted, not that the ring already has that size:
    // during a capture it only becomes pending.
    EXPECT_EQ(SimTraceSetBufferSize(2048), 1);
    EXPECT_EQ(sim_capture.pending_buffer_size, 2048u) << "a running capture keeps its ring";
    EXPECT_EQ(SimTraceSetBufferSize(4096), 1);
    EXPECT_EQ(sim_capture.pending_buffer_size, 0u) << "the current size cancels the change";
    SimTraceSetBufferSize(1024);
    SimTraceStart(s);
    EXPECT_EQ(SimTraceGetBufferSize(), 1024u) << "the next start applies it";
    SimTraceStop();
}

// The limit is the part of the ring left for records after the trigger, size * (1 - position).
// With 1000 records, 0.25 gives 750. Positions outside 0 to 1 are clamped first, so -0.5 gives the
// full 1000 and 7.0 gives 0.
TEST_F(Capture, TriggerPositionIsClampedAndSetsThePostTriggerLimit)
{
    SimTraceSetBufferSize(1000);
    struct Case {
        double in;
        double stored;
        uint32_t limit;
    } cases[] = {{-0.5, 0.0, 1000}, {0.25, 0.25, 750}, {1.0, 1.0, 0}, {7.0, 1.0, 0}};
    SimTraceStart(s);
    for (const Case &c : cases) {
        EXPECT_EQ(SimTraceSetTriggerPosition(c.in), 1);
        // Comparing doubles exactly works here because 0, 0.25, 0.5 and 1 have exact binary forms.
        EXPECT_EQ(sim_capture.trigger_position, c.stored);
        EXPECT_EQ(sim_trace.post_trigger_limit, c.limit) << c.in;
    }
    SimTraceStop();
    EXPECT_EQ(SimTraceSetTriggerPosition(0.5), 0) << "no capture: the limit waits for the start";

    int32_t result = 0;
    // The link passes the position as an integer in billionths: 500000000 / 1000000000 is 0.5. It
    // is stored even though no capture is running.
    link->TraceSetTriggerPosition(kId, 500000000, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim_capture.trigger_position, 0.5);
}

TEST_F(Capture, BufferFullIsReportedOnceWhenTheRingFirstWraps)
{
    setVersion(8);
    // Every start applies the "Buffer Size" item (bytes, 8 per record).
    theTraceSessionSyncer->items.setNum("Buffer Size", 16 * 8, true);
    int32_t result = 0;
    TraceConfigItems changed;
    link->TraceStart(kId, false, result, changed);
    ASSERT_EQ(result, 1);
    // 40 records go more than twice round a ring of 16, so a report on every wrap would show up as
    // a second full status.
    for (int i = 0; i < 40; ++i)
        SimTraceEmitValue(1, 0, i);
    EXPECT_EQ(SimTraceGetBufferSize(), 16u);
    // The start reports the empty buffer, the wrap a full one, once.
    EXPECT_EQ(sent("TraceBufferStatus"), 2);
    int full = 0;
    // 0x64 is 100 percent. Each comparison adds 0 or 1, so full ends up as the number of such
    // lines.
    for (const std::string &line : sendLog.lines)
        full += line.find("percent:0x64") != std::string::npos;
    EXPECT_EQ(full, 1);
}

TEST_F(Capture, VerificationWithoutTheIdAnswersZero)
{
    int32_t result = -1;
    // result starts at -1, which neither outcome returns, so 0 is a real answer for the unknown id
    // and not a leftover.
    link->TraceSetVerificationMode(99, 1, result);
    EXPECT_EQ(result, 0);
    result = -1;
    link->TraceSetVerificationMode(kId, 1, result);
    EXPECT_EQ(result, 1);
    link->TraceSetVerificationMode(kId, 0, result);
}

}  // namespace
