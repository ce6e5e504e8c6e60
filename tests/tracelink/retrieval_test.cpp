// The collector's data requests on the simulator's session over the
// in-process link, with real shared-memory segments made as the collector
// makes them ("/QVX_<key>"): replies to unknown ids, the trigger field,
// segments that are missing or too small, hostile counts and positions,
// repeated keys, a failing read-back, and the release of the segments.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "retrieval_fixture.h"
#include "traceserv/link/ts_retrieve.h"

namespace {

// A segment the test owns, as the collector makes it.
struct Segment {
    std::string name;
    void *map = nullptr;
    size_t size = 0;
    Segment(uint32_t key, size_t bytes) : name("/QVX_" + std::to_string(key)), size(bytes)
    {
        shm_unlink(name.c_str());
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
    }
    ~Segment()
    {
        munmap(map, size);
        shm_unlink(name.c_str());
    }
    const SimTracePacket *records() const { return static_cast<const SimTracePacket *>(map); }
};

uint32_t Key(uint32_t n)
{
    return 0x40000000u | (static_cast<uint32_t>(getpid() & 0xFFFF) << 8) | n;
}

struct Retrieval : RetrievalFixture {
    // One TraceDataRequest; the fields of its TraceDataReady.
    struct Ready {
        uint64_t next_64, next, num, trigger;
    };
    Ready request(int32_t id, uint32_t start, uint32_t num, uint32_t key, bool backwards = false)
    {
        const size_t before = lines("TraceDataReady").size();
        link->TraceDataRequest(id, static_cast<int32_t>(start), 0, static_cast<int32_t>(num),
                               static_cast<int32_t>(key), backwards);
        EXPECT_EQ(lines("TraceDataReady").size(), before + 1) << "one synchronous reply";
        const std::string line = last("TraceDataReady");
        return {field(line, "next_64"), field(line, "next"), field(line, "num"),
                field(line, "trigger")};
    }
};

TEST_F(Retrieval, UnknownIdsAndTheTriggerField)
{
    Segment seg(Key(1), 0x200000);
    Ready r = request(99, 0, 10, Key(1));
    EXPECT_EQ(r.next_64 | r.next | r.num | r.trigger, 0u) << "zeros for an unknown id";

    start(1000, false);
    feed(20);
    r = request(kId, 0, 10, Key(1));
    EXPECT_EQ(r.trigger, 0xFFFFFFFFu) << "before any data information or announcement";
    EXPECT_EQ(r.num, 0u) << "nothing handed over yet";

    int32_t num = 0, trigger = 0, result = 0;
    uint64_t num64 = 0, trigger64 = 0;
    bool wrapped = true;
    float frequency = 0;
    link->TraceGetDataInfo(kId, num, trigger, num64, trigger64, result, wrapped, frequency);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(num64, 20u);
    EXPECT_EQ(num, 20);
    EXPECT_EQ(trigger64, ~0ull);
    EXPECT_FALSE(wrapped);
    r = request(kId, 0, 10, Key(1));
    EXPECT_EQ(r.trigger, 0xFFFFFFFEu);
}

TEST_F(Retrieval, TheCollectorFetchesAnAnnouncedBatchAndReleasesIt)
{
    start(100000, false);
    feed(70000);
    link->TraceReadyForData(kId, true, false, true, false, false, 0, false);
    const std::string info = last("TracePutDataInfo");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(field(info, "num_packets_64"), 70000u);
    EXPECT_EQ(field(info, "due_to_exit"), 1u);
    EXPECT_TRUE(s->waiting_for_done_with_old_data);

    Segment a(Key(2), 0x200000);
    // A count no view holds is cut to the view.
    Ready r = request(kId, 0, 0xFFFFFFFF, Key(2));
    EXPECT_EQ(r.num, 0x10000u);
    EXPECT_EQ(r.next_64, 0x10000u);
    EXPECT_EQ(r.trigger, 0xFFFFFFFEu);
    EXPECT_EQ(a.records()[0].inst.pc, 0x8000u);
    EXPECT_EQ(a.records()[0xFFFF].inst.pc, 0x8000u + 4 * 0xFFFF);
    // The same key again: one mapping, reused.
    r = request(kId, 0xFFFFFFFF, 1000, Key(2));
    EXPECT_EQ(r.num, 1000u);
    EXPECT_EQ(a.records()[0].inst.pc, 0x8000u + 4 * 0x10000);
    EXPECT_EQ(s->shm_segments.size(), 1u);
    // Another key maps another segment; back to the first.
    Segment b(Key(3), 0x300000);
    r = request(kId, 0xFFFFFFFF, 10, Key(3));
    EXPECT_EQ(r.num, 10u);
    EXPECT_EQ(b.records()[0].inst.pc, 0x8000u + 4 * (0x10000 + 1000));
    r = request(kId, 0xFFFFFFFF, 10, Key(2));
    EXPECT_EQ(s->shm_segments.size(), 2u);
    // Backward from above the position, and a start past the total.
    r = request(kId, 90000, 10, Key(2), true);
    EXPECT_EQ(r.num, 0u);
    r = request(kId, 80000, 10, Key(2), false);
    EXPECT_EQ(r.num, 0u);
    EXPECT_EQ(r.next_64, 80000u);
    r = request(kId, 0, 5, Key(2), true);
    EXPECT_EQ(r.num, 5u);
    EXPECT_EQ(a.records()[4].inst.pc, 0x8000u + 4 * 69999);

    // Done: every segment is released and capture goes on.
    link->TraceReadyForData(kId, false, false, false, true, false, 0, false);
    EXPECT_FALSE(s->waiting_for_done_with_old_data);
    EXPECT_TRUE(s->shm_segments.empty());
    EXPECT_EQ(s->shm_view, nullptr);
    EXPECT_EQ(s->shm_key, 0xFFFFFFFFu);
    EXPECT_EQ(sim_capture.collector_ready, 1);
    EXPECT_EQ(sim_trace.session_active, 1);
}

TEST_F(Retrieval, SegmentsThatCannotServeAnswerNothing)
{
    start(1000, false);
    feed(50);
    link->TraceReadyForData(kId, true, false, false, false, false, 0, false);
    struct Case {
        const char *what;
        size_t bytes;  // 0: no segment at all
    } cases[] = {{"missing", 0}, {"4 KiB", 0x1000}, {"one byte short", 0x1FFFFF}};
    uint32_t n = 10;
    for (const Case &c : cases) {
        const uint32_t key = Key(n++);
        Segment *seg = c.bytes ? new Segment(key, c.bytes) : nullptr;
        Ready r = request(kId, 7, 10, key);
        EXPECT_EQ(r.num, 0u) << c.what;
        EXPECT_EQ(r.next_64, 7u) << c.what << ": next as requested";
        EXPECT_TRUE(s->shm_segments.empty()) << c.what;
        delete seg;
    }
}

TEST_F(Retrieval, AFailingReadBackAnswersZerosAndWarns)
{
    start(1000, false);
    feed(50);
    link->TraceReadyForData(kId, true, false, false, false, false, 0, false);
    ASSERT_EQ(sim_chunks.file_count, 1u);
    const std::string name = sim_chunks.files[0].name;
    std::remove(name.c_str());
    Segment seg(Key(20), 0x200000);
    testing::internal::CaptureStderr();
    Ready r = request(kId, 0, 10, Key(20));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.next_64 | r.next | r.num | r.trigger, 0u);
    EXPECT_NE(err.find("warning: Error retrieving trace"), std::string::npos) << err;
}

TEST_F(Retrieval, ADeferredReadyIsReplayedByTheNextReadyWithoutNow)
{
    // A second session of the group still holds a batch.
    TraceSession *b = NewTraceSession(2);
    b->trace_target_id = 8;
    b->hooks.start_hook = [](TraceSession *) { return 1; };
    JoinTraceSyncGroup(b);
    JoinTraceSyncGroup(s);
    start(1000, false);
    feed(30);
    b->waiting_for_done_with_old_data = true;
    const size_t announced = lines("TracePutDataInfo").size();
    link->TraceReadyForData(kId, true, true, false, false, false, 0, false);
    EXPECT_TRUE(s->ready_deferred);
    EXPECT_EQ(lines("TracePutDataInfo").size(), announced) << "deferred";

    // The member finishes; its ready replays the deferred one with now.
    link->TraceReadyForData(8, false, false, false, true, false, 0, false);
    EXPECT_FALSE(s->ready_deferred);
    ASSERT_GT(lines("TracePutDataInfo").size(), announced);
    bool found = false;
    for (const std::string &line : lines("TracePutDataInfo"))
        found = found || (field(line, "id") == 7 && field(line, "num_packets_64") == 30 &&
                          field(line, "due_to_halt") == 1);
    EXPECT_TRUE(found);
}

}  // namespace
