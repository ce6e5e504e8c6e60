// Chunk files of a buffer larger than the ring, the hand-over list and the
// read-back, with records fed through the ring's writers: the first fill
// and the wrap of the chunks, the files going (or returning to the buffer)
// when the collector is done, a ring wrapped in memory, disk space running
// out, and the read-back's positions.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/genout.h"
#include "retrieval_fixture.h"

namespace {

constexpr uint32_t kSegment = kSimTraceSpillRecords;  // records per spilled segment

bool Exists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

struct Chunks : RetrievalFixture {
    std::vector<SimTracePacket> view = std::vector<SimTracePacket>(0x200000 / 32);

    // The collector asks for the data now, and says it is done with it.
    void handOver() { link->TraceReadyForData(kId, true, false, false, false, false, 0, false); }
    void done() { link->TraceReadyForData(kId, false, false, false, true, false, 0, false); }
    // Reads the whole announced trace forward, as a collector does.
    std::vector<SimTracePacket> readAll()
    {
        std::vector<SimTracePacket> out;
        uint64_t start = 0;
        for (;;) {
            uint32_t num = 0x10000;
            EXPECT_EQ(SimTraceReadBack(&start, &num, view.data()), 1);
            if (num == 0)
                break;
            out.insert(out.end(), view.begin(), view.begin() + num);
            start = 0xFFFFFFFF;
        }
        return out;
    }
    std::vector<int> percents() const
    {
        std::vector<int> out;
        for (const std::string &line : lines("TraceBufferStatus"))
            out.push_back(static_cast<int>(field(line, "percent")));
        return out;
    }
};

TEST_F(Chunks, FillWrapHandOverAndReadBackOfTwoChunks)
{
    start(2000000, false);
    ASSERT_EQ(sim_chunks.count, 2);
    const std::string first = sim_chunks.chunks[0].name;
    feed(kSegment + 1);
    EXPECT_TRUE(Exists(first.c_str()));
    EXPECT_EQ(sim_chunks.chunks[0].count, kSegment);
    feed(kSegment);
    EXPECT_EQ(sim_chunks.wrapped, 1);
    EXPECT_EQ((percents()), (std::vector<int>{0, 50, 100}));
    // The first file is about to be overwritten: its records are gone.
    EXPECT_EQ(sim_trace.valid_count, kSegment + 1);
    feed(kSegment, 0x100000);
    EXPECT_EQ((percents()), (std::vector<int>{0, 50, 100})) << "none after the wrap";
    EXPECT_EQ(sim_trace.valid_count, kSegment + 1);
    EXPECT_EQ(sim_chunks.current, 1);

    handOver();
    std::string info = last("TracePutDataInfo");
    const uint64_t total = field(info, "num_packets_64");
    EXPECT_EQ(total, kSegment + 1);
    EXPECT_EQ(field(info, "buffer_wrapped"), 1u);
    EXPECT_EQ(field(info, "trigger_64"), ~0ull);
    ASSERT_EQ(sim_chunks.file_count, 2u);
    const std::string oldest = sim_chunks.files[0].name;

    // Oldest first: the file written third (the last record of the second
    // feed, then the third feed's), then the file being filled.
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(got[0].inst.pc, 0x8000u + 4 * (kSegment - 1));
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_EQ(got[i].type, SIM_TRACE_INSTRUCTION) << i;
        ASSERT_EQ(got[i].inst.pc, 0x100000 + 4 * (i - 1)) << i;
    }
    // Incremental retrieve deletes every file once read.
    EXPECT_FALSE(Exists(oldest.c_str()));
    EXPECT_EQ(sim_chunks.files[0].name, nullptr);
}

TEST_F(Chunks, WithoutIncrementalRetrieveUnreadFilesReturnToTheBuffer)
{
    link->TraceSetIncrementalRetrieve(kId, false);
    start(3000000, false);
    feed(kSegment + 1);
    feed(9, 0x900000);
    handOver();
    ASSERT_EQ(sim_chunks.file_count, 2u);
    const uint32_t announced = static_cast<uint32_t>(field(last("TracePutDataInfo"), "num_packets_64"));
    EXPECT_EQ(announced, kSegment + 10);
    EXPECT_EQ(sim_trace.valid_count, 0u) << "a fresh buffer";
    const std::string a = sim_chunks.files[0].name, b = sim_chunks.files[1].name;

    // Done without reading: both files become the buffer's oldest chunks.
    done();
    EXPECT_EQ(sim_chunks.files, nullptr);
    EXPECT_EQ(sim_chunks.current, 2);
    EXPECT_EQ(sim_trace.valid_count, announced);
    EXPECT_EQ(std::string(sim_chunks.chunks[0].name), a);
    EXPECT_EQ(std::string(sim_chunks.chunks[1].name), b);
    EXPECT_TRUE(Exists(a.c_str()) && Exists(b.c_str()));
    EXPECT_EQ(sim_capture.collector_ready, 1);

    // The next hand-over announces them again, oldest first.
    feed(5, 0xA00000);
    handOver();
    EXPECT_EQ(field(last("TracePutDataInfo"), "num_packets_64"), announced + 5u);
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), announced + 5u);
    EXPECT_EQ(got[0].inst.pc, 0x8000u);
    EXPECT_EQ(got[kSegment + 1].inst.pc, 0x900000u);
    EXPECT_EQ(got.back().inst.pc, 0xA00000u + 16);
}

TEST_F(Chunks, AHandOverOfOneContextRecordAnnouncesNothing)
{
    start(100, false);
    SimTraceEmitContext(5, 6, 0, 0, 0, 0x8000, 0x1000);
    ASSERT_EQ(sim_trace.valid_count, 1u);
    handOver();
    EXPECT_EQ(field(last("TracePutDataInfo"), "num_packets_64"), 0u);
}

TEST_F(Chunks, ARingWrappedInMemoryStartsWithAWholeInstruction)
{
    start(100, false);
    // Instruction, two data accesses, repeated: the wrap leaves data
    // accesses at the oldest slots.
    for (int i = 0; i < 34; ++i) {
        feed(1, 0x8000 + 4 * i);
        SimTraceDataAccess(0x100 + i, i, 4, 1);
        SimTraceDataAccess(0x200 + i, i, 4, 2);
    }
    ASSERT_EQ(sim_trace.ring_wrapped, 1);
    ASSERT_EQ(sim_trace.write_index, 2);
    handOver();
    std::vector<SimTracePacket> got = readAll();
    EXPECT_EQ(got.size(), field(last("TracePutDataInfo"), "num_packets_64"));
    ASSERT_EQ(got.size(), 99u);
    EXPECT_EQ(got[0].type, SIM_TRACE_INSTRUCTION);
    EXPECT_EQ(got[0].inst.pc, 0x8000u + 4);
    EXPECT_EQ(got.back().type, SIM_TRACE_DATA);
    EXPECT_EQ(got.back().data.address, 0x200u + 33);
    EXPECT_EQ(got.back().data.access, 2);
}

TEST_F(Chunks, AHandOverOfARingOneShortOfFullLeavesRoomToGoOn)
{
    link->TraceSetIncrementalRetrieve(kId, false);
    start(100, true);
    feed(98);  // and a time marker after the first
    ASSERT_EQ(sim_trace.write_index, 99);
    handOver();
    EXPECT_EQ(sim_trace.write_index, 99) << "the ring stays the buffer's";
    // The ring goes on: the next record takes the last slot, the ones after
    // wrap to the start.
    feed(5, 0x20000);
    EXPECT_EQ(sim_trace.ring_wrapped, 1);
    EXPECT_EQ(sim_trace.write_index, 4);
    EXPECT_EQ(sim_trace.ring[99].inst.pc, 0x20000u);
    EXPECT_EQ(sim_trace.ring[3].inst.pc, 0x20000u + 16);
}

TEST_F(Chunks, CollectingWhenTheBufferFillsHandsOverAtTheWrap)
{
    s->target_data.collect_when_buffer_fills = true;
    start(100, true);
    ASSERT_EQ(sim_capture.collect_when_full, 1);
    feed(100);  // the ring is full
    ASSERT_EQ(lines("TracePutDataInfo").size(), 1u);
    std::string info = last("TracePutDataInfo");
    EXPECT_EQ(field(info, "num_packets_64"), 101u) << "the ring and a wall-clock record";
    EXPECT_EQ(field(info, "buffer_wrapped"), 0u) << "the first wrap";
    EXPECT_EQ(field(info, "have_duration"), 1u);
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), 101u);
    EXPECT_EQ(got[0].inst.pc, 0x8000u);
    EXPECT_EQ(got.back().type, SIM_TRACE_WALL_CLOCK);

    // While the collector holds the batch the fresh ring wraps unannounced.
    feed(150, 0x40000);
    EXPECT_EQ(lines("TracePutDataInfo").size(), 1u);
    EXPECT_EQ(lines("TraceBufferStatus").size(), 2u) << "no full status while collecting";
    // Done: the full buffer is handed over at once.
    done();
    ASSERT_EQ(lines("TracePutDataInfo").size(), 2u);
    info = last("TracePutDataInfo");
    EXPECT_EQ(field(info, "buffer_wrapped"), 1u);
    EXPECT_EQ(field(info, "due_to_halt"), 0u);
    got = readAll();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().type, SIM_TRACE_WALL_CLOCK);
    EXPECT_EQ(got[got.size() - 2].inst.pc, 0x40000u + 4 * 149);
    EXPECT_EQ(sim_trace.session_active, 1) << "capture goes on";
}

TEST_F(Chunks, ACaptureStoppedByItsTriggerIsHandedOverWithTheTriggerPosition)
{
    start(100, false);
    feed(120);
    sim_trace.triggered = 1;  // as the trigger conditions set it
    sim_trace.post_trigger_limit = 30;
    feed(30, 0x70000);
    EXPECT_EQ(sim_trace.session_active, 0) << "capture ends at the post-trigger limit";
    EXPECT_EQ(sim_trace.instrumentation_on, 0) << "the core reports no more instructions";
    // The collector's ready finds the stopped buffer and takes it.
    link->TraceReadyForData(kId, false, false, false, false, false, 0, false);
    const std::string info = last("TracePutDataInfo");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(field(info, "due_to_trigger"), 1u);
    EXPECT_EQ(field(info, "num_packets_64"), 100u);
    EXPECT_EQ(field(info, "trigger_64"), 69u);
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[69].inst.pc, 0x8000u + 4 * 119) << "the last record before the trigger";
    EXPECT_EQ(got[70].inst.pc, 0x70000u);
    EXPECT_EQ(got[99].inst.pc, 0x70000u + 4 * 29);
}

TEST_F(Chunks, ReadBackPositions)
{
    link->TraceSetIncrementalRetrieve(kId, false);  // files stay for the seeks
    start(1000, false);
    feed(300);
    handOver();
    ASSERT_EQ(sim_chunks.total, 300u);
    struct Case {
        bool backwards;
        uint64_t start;
        uint32_t num;
        uint32_t got;
        uint64_t next;
        uint64_t first_pc;  // of the records copied
    } cases[] = {
        {false, 0, 100, 100, 100, 0x8000},
        {false, 0xFFFFFFFF, 150, 150, 250, 0x8000 + 4 * 100},
        {false, 0xFFFFFFFF, 1000, 50, 300, 0x8000 + 4 * 250},
        {false, 0xFFFFFFFF, 10, 0, 300, 0},    // past the last file
        {false, 120, 5, 5, 125, 0x8000 + 4 * 120},
        {false, 301, 5, 0, 301, 0},            // beyond the total
        {false, 300, 5, 0, 300, 0},
        {true, 0, 1000, 300, 0, 0x8000},       // the whole trace from 0
        {true, 0, 20, 20, 280, 0x8000 + 4 * 280},
        {true, 280, 30, 30, 250, 0x8000 + 4 * 250},
        {true, 10, 30, 10, 0, 0x8000},
        {true, 5000, 30, 0, 5000, 0},          // above the position
        {false, 0, 0xFFFFFFFF, 300, 300, 0x8000},
    };
    for (const Case &c : cases) {
        s->retrieve_backwards = c.backwards;
        uint64_t start = c.start;
        uint32_t num = c.num;
        ASSERT_EQ(SimTraceReadBack(&start, &num, view.data()), 1);
        EXPECT_EQ(num, c.got) << c.backwards << " " << c.start << " " << c.num;
        EXPECT_EQ(start, c.next) << c.backwards << " " << c.start << " " << c.num;
        if (num) {
            EXPECT_EQ(view[0].inst.pc, c.first_pc) << c.start;
            EXPECT_EQ(view[num - 1].inst.pc, c.first_pc + 4 * (num - 1)) << c.start;
        }
    }
}

TEST_F(Chunks, AFileTheCollectorHasYetToReadOutlivesTheBuffer)
{
    link->TraceSetIncrementalRetrieve(kId, false);  // the list shares the chunk's file
    start(1000, false);
    feed(50);
    handOver();
    SimTraceStop();
    SimTraceSetBufferSize(2000);  // frees the buffer
    EXPECT_EQ(readAll().size(), 50u);
    const std::string name = sim_chunks.files[0].name;
    done();
    EXPECT_FALSE(Exists(name.c_str())) << "the list removes it when the collector is done";
}

TEST_F(Chunks, AFileThatCannotBeReadAnswersZeroAndStaysListed)
{
    start(1000, false);
    feed(50);
    handOver();
    ASSERT_EQ(sim_chunks.file_count, 1u);
    const std::string name = sim_chunks.files[0].name;
    std::rename(name.c_str(), (name + ".away").c_str());
    uint64_t start = 0;
    uint32_t num = 10;
    EXPECT_EQ(SimTraceReadBack(&start, &num, view.data()), 0);
    std::rename((name + ".away").c_str(), name.c_str());
    start = 0;
    num = 10;
    EXPECT_EQ(SimTraceReadBack(&start, &num, view.data()), 1) << "a later request may retry";
    EXPECT_EQ(num, 10u);
}

// ---- Disk space -------------------------------------------------------------------------------

// Counts the disk-full reports and passes every message on.
gen_message_fn saved_hook = nullptr;
int disk_full_reports = 0;
void CountDiskFull(uint32_t code, const char *format, va_list ap)
{
    if (std::string(format).find("Trace chunk could not be written: disk full") != std::string::npos)
        ++disk_full_reports;
    saved_hook(code, format, ap);
}

uint64_t free_answer = 0;
int free_calls = 0;
uint64_t FixedFree(const char *)
{
    ++free_calls;
    return free_answer;
}
// Room before each write, none after it.
uint64_t FullAfterWriting(const char *)
{
    return ++free_calls % 2 ? ~0ull : 0;
}

TEST_F(Chunks, TooLittleSpaceKeepsTheNewestRecords)
{
    start(1000, false);
    feed(500);
    free_answer = 12 * 100;
    sim_chunk_free_bytes = FixedFree;
    handOver();
    EXPECT_EQ(field(last("TracePutDataInfo"), "num_packets_64"), 100u);
    sim_chunk_free_bytes = gen_disk_free_bytes;
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[0].inst.pc, 0x8000u + 4 * 400);
}

TEST_F(Chunks, TooLittleSpaceDropsTheOldestChunk)
{
    start(3000000, false);
    feed(kSegment + 1);
    feed(49, 0x900000);
    const std::string oldest = sim_chunks.chunks[0].name;
    free_answer = 12 * 40;
    sim_chunk_free_bytes = FixedFree;
    handOver();
    EXPECT_FALSE(Exists(oldest.c_str()));
    EXPECT_EQ(field(last("TracePutDataInfo"), "num_packets_64"), 50u);
    sim_chunk_free_bytes = gen_disk_free_bytes;
    std::vector<SimTracePacket> got = readAll();
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got[0].inst.pc, 0x8000u + 4 * kSegment);
}

TEST_F(Chunks, AVolumeFullAfterEveryWriteIsTriedOnceMore)
{
    start(1000, false);
    feed(200);
    free_calls = 0;
    sim_chunk_free_bytes = FullAfterWriting;
    handOver();
    EXPECT_EQ(free_calls, 4) << "one write, one more after the volume filled";
    ASSERT_EQ(sim_chunks.file_count, 1u);
    EXPECT_TRUE(Exists(sim_chunks.files[0].name));
    EXPECT_EQ(field(last("TracePutDataInfo"), "num_packets_64"), 200u);
}

TEST_F(Chunks, ASegmentThatCannotBeWrittenIsLostAndCaptureGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [this] {
            // Files may grow to 64 KiB (the writer's opcode cache of one
            // page fits); writes beyond fail as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {0x10000, 0x10000};
            setrlimit(RLIMIT_FSIZE, &limit);
            saved_hook = gen_message_hook;
            gen_message_hook = CountDiskFull;
            start(30000, false);
            // Values that do not compress, at instructions of one page.
            uint64_t value = 0x9E3779B97F4A7C15ull;
            for (uint32_t i = 0; i < 10000; ++i) {
                SimTraceInstruction(0x8000 + 4 * (i % 1024), 0xE5901000u, nullptr, 4, 1, 0, 1);
                value = value * 6364136223846793005ull + 1442695040888963407ull;
                SimTraceDataAccess(value >> 20, value, 4, 1);
            }
            handOver();
            const bool lost = field(last("TracePutDataInfo"), "num_packets_64") == 0 &&
                              sim_trace.valid_count == 0;
            done();
            feed(10);
            handOver();  // the second failure is not reported again
            const bool once = disk_full_reports == 1;
            std::_Exit(once && lost && sim_trace.valid_count == 0 && sim_trace.session_active ? 0
                                                                                           : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
                "error: Trace chunk could not be written: disk full");
}

TEST_F(Chunks, AnUnusableTemporaryDirectoryEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = ::testing::TempDir() + "h42_not_a_dir";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    chmod(file.c_str(), 0700);
    EXPECT_EXIT(
        {
            setenv("TMP", file.c_str(), 1);
            setenv("TEMP", file.c_str(), 1);
            start(1000, false);
        },
        ::testing::ExitedWithCode(1), "Unable to create simtrace deletable directory.");
    std::remove(file.c_str());
}

}  // namespace
