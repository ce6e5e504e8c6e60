// Verification dumps: the text records of the packet dump, the comparison
// after reading back, and the two context dumps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/genoutfile.h"
#include "base/message_capture.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_file_verify.h"
#include "tracefile/tracefile_fixture.h"
#include "testmain/blocked_name.h"

namespace {

std::string Text(const Bytes &dump, size_t record)
{
    Bytes r = Slice(dump, record * 100, 100);
    return std::string(reinterpret_cast<const char *>(r.data()), strnlen(reinterpret_cast<const char *>(r.data()), r.size()));
}

class VerifyDump : public TraceFileTest {
protected:
    void TearDown() override
    {
        TraceFileVerifyDumps = 0;
        TraceFileTest::TearDown();
    }

    // Writes records as a version-14 file with the switch on and reads
    // them all back: the warnings of the reader.
    std::string RoundTrip(TraceFileInfo *info, const std::vector<SimTracePacket> &records,
                          size_t flip = 0)
    {
        TraceFileEnableVerifyDumps();
        Save(info, records, 14);
        if (flip) {
            Bytes file = ReadFile(info->file_name);
            file[info->packet_start + flip] ^= 0x01;
            std::ofstream(info->file_name, std::ios::binary)
                .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        TraceFileInfo *in = NewInfo();
        TraceFileReader reader;
        TraceFileReaderOpen(&reader, in);
        EXPECT_TRUE(TraceFileReaderReadHeader(&reader));
        std::vector<SimTracePacket> got(records.size());
        MessageCapture capture;
        TraceFileReaderReadPackets(&reader, 0, static_cast<uint32_t>(got.size()), got.data());
        TraceFileReaderClose(&reader, 0);
        return All(capture);
    }
};

// The dumps are named after the trace file by the simulator: a link, a
// pipe or a directory in the place of one is refused with a warning naming
// it and what it is, never followed (the link's target keeps its bytes) or
// waited on; the trace itself goes on, and the run is failed.
TEST_F(VerifyDump, ADumpInPlaceOfALinkPipeOrDirectoryIsRefused)
{
    const SimTracePacket record = Inst(32768, 16, 3, 0, 1, 255, 0);
    TraceContextRecord context{};
    TracePidRecord pid{};
    const struct {
        const char *suffix;
        std::function<bool(const char *)> dump;
    } writers[] = {
        {".verify", [&](const char *n) { return TraceFileDumpVerify(&record, 1, false, false, n); }},
        {".verifypid", [&](const char *n) { return TraceFileDumpVerifyPids(&context, n); }},
        {".verifypid2", [&](const char *n) { return TraceFileDumpVerifyPids2(&pid, 1, n); }},
    };
    const std::string name = path("v.tra");
    const std::string target = path("target");
    for (const auto &w : writers) {
        for (const ostrix_test::BlockedName &k : ostrix_test::kBlockedNames) {
            SCOPED_TRACE(std::string(w.suffix) + " " + k.what);
            std::ofstream(target) << "keep";
            const std::string blocked = name + w.suffix;
            ASSERT_TRUE(ostrix_test::Place(k.placed, blocked, target));
            gen_output_failures_reset();
            alarm(30);  // a wait on the pipe would hold the case up
            MessageCapture capture;
            EXPECT_TRUE(w.dump(name.c_str()));
            alarm(0);
            EXPECT_EQ(All(capture), "Could not write " + blocked + ": " + k.why);
            EXPECT_EQ(gen_output_failures(), 1u);
            EXPECT_EQ(ReadFile(target), Bytes({'k', 'e', 'e', 'p'}));
            std::filesystem::remove(blocked);
        }
    }
    gen_output_failures_reset();
}

// A second link of another file at a dump's name is never written
// through: the .verify dump, added to across a run, refuses it with a
// warning naming it and why, and the run is failed; the pid dumps, written
// whole, give the name a file of their own. The other name keeps its bytes.
TEST_F(VerifyDump, ADumpAtASecondLinkIsRefusedOrGetsAFileOfItsOwn)
{
    const SimTracePacket record = Inst(32768, 16, 3, 0, 1, 255, 0);
    TraceContextRecord context{};
    context.packet = 7;
    TracePidRecord pid{};
    pid.packet = 7;
    const struct {
        const char *suffix;
        std::function<bool(const char *)> dump;
        bool refused;
    } writers[] = {
        {".verify", [&](const char *n) { return TraceFileDumpVerify(&record, 1, false, false, n); }, true},
        {".verifypid", [&](const char *n) { return TraceFileDumpVerifyPids(&context, n); }, false},
        {".verifypid2", [&](const char *n) { return TraceFileDumpVerifyPids2(&pid, 1, n); }, false},
    };
    const std::string name = path("v.tra");
    const std::string other = path("other");
    for (const auto &w : writers) {
        SCOPED_TRACE(w.suffix);
        std::ofstream(other) << "keep";
        const std::string linked = name + w.suffix;
        ASSERT_TRUE(ostrix_test::Place(ostrix_test::kSecondLink.placed, linked, other));
        gen_output_failures_reset();
        MessageCapture capture;
        EXPECT_TRUE(w.dump(name.c_str()));
        EXPECT_EQ(ReadFile(other), Bytes({'k', 'e', 'e', 'p'}));
        if (w.refused) {
            EXPECT_EQ(All(capture), "Could not write " + linked + ": " + ostrix_test::kSecondLink.why);
            EXPECT_EQ(gen_output_failures(), 1u);
            EXPECT_EQ(ReadFile(linked), Bytes({'k', 'e', 'e', 'p'}));
        } else {
            EXPECT_EQ(All(capture), "");
            EXPECT_EQ(gen_output_failures(), 0u);
            const Bytes dump = ReadFile(linked);
            EXPECT_EQ(std::string(dump.begin(), dump.end()).rfind("7 ", 0), 0u);
        }
        std::filesystem::remove(linked);
    }
    gen_output_failures_reset();
}

TEST_F(VerifyDump, RecordsAreTwoHundredBytesOfText)
{
    SimTracePacket other{};
    other.type = SIM_TRACE_CONTINUATION;
    SimTracePacket value{};
    value.type = SIM_TRACE_VALUE;
    value.value.reg_value = 99;
    value.value.reg = 3;
    value.value.reg_size = 4;
    value.value.reg_flags = 1;
    SimTracePacket records[] = {Inst(32768, 16, 3, 0, 1, 255, 0), Data(0x2000, 300, 2, 4), Event(0x1FF),
                                Context(7, 9), value, other};
    std::string name = path("v.tra");
    ASSERT_TRUE(TraceFileDumpVerify(records, 6, false, false, name.c_str()));
    Bytes dump = ReadFile(name + ".verify");
    ASSERT_EQ(dump.size(), 1200u);
    const char *expected[] = {"0\n", "8000 10 ff 0 1 1\n", "1\n", "2000 300 2 4 0\n", "2\n",
                              "511\n", "5\n", "4294967295 9\n", "8\n", "99 3 4 1\n", "6\n",
                              "OTHER PACKET TYPE\n"};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(Text(dump, i), expected[i]) << i;
    // With thread ids the tid is shown; with cycle counts the record's own.
    ASSERT_TRUE(TraceFileDumpVerify(records, 4, true, true, name.c_str()));
    dump = ReadFile(name + ".verify");
    EXPECT_EQ(Text(dump, 13), "8000 10 ff 0 1 1\n");
    EXPECT_EQ(Text(dump, 19), "7 9\n");
}

TEST_F(VerifyDump, FaithfulRoundTripComparesEqual)
{
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> records;
    for (int i = 0; i < 3000; ++i) {
        records.push_back(Inst(0x8000 + 4 * (i % 50), static_cast<uint64_t>(i), 3));
        if (i % 97 == 0)
            records.push_back(Data(0x1000 + i, static_cast<uint64_t>(i)));
        if (i % 501 == 0)
            records.push_back(Context(0, static_cast<uint64_t>(i % 3)));
    }
    EXPECT_EQ(RoundTrip(info, records), "");
}

TEST_F(VerifyDump, DamagedBodyNamesTheFirstDifferingPacket)
{
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(Data(0x1000 + 8 * i, static_cast<uint64_t>(i) * 1000));
    std::string warnings = RoundTrip(info, records, 30);
    EXPECT_NE(warnings.find("Did not properly reconstruct packet "), std::string::npos) << warnings;
}

TEST_F(VerifyDump, LeftoverDumpIsAppendedToSoTheFirstPacketDiffers)
{
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> first = {Data(0x10, 1), Data(0x20, 2)};
    TraceFileEnableVerifyDumps();
    Save(info, first, 14);
    TraceFileInfo *again = NewInfo();
    std::vector<SimTracePacket> second = {Data(0x30, 3), Data(0x40, 4)};
    std::string warnings = RoundTrip(again, second);
    EXPECT_NE(warnings.find("Did not properly reconstruct packet 1"), std::string::npos) << warnings;
    EXPECT_EQ(ReadFile(std::string(again->file_name) + ".verify").size(), 800u);
}

TEST_F(VerifyDump, ComparisonPositionsBeyondTwoGigabytes)
{
    // A dump whose pair for packet 10737419 lies past 2^31: a sparse file.
    std::string name = path("big.tra");
    SimTracePacket r = Data(0x1234, 5);
    std::ofstream(name + ".verify").close();
    std::filesystem::resize_file(name + ".verify", 10737419ull * 200);
    ASSERT_TRUE(TraceFileDumpVerify(&r, 1, false, false, name.c_str()));
    EXPECT_EQ(TraceFileCompareVerify(10737419, 1, &r, false, false, name.c_str()), 0u);
    SimTracePacket other = Data(0x1234, 6);
    EXPECT_EQ(TraceFileCompareVerify(10737419, 1, &other, false, false, name.c_str()), 10737420u);
    EXPECT_EQ(TraceFileCompareVerify(0, 1, &r, false, false, path("none.tra").c_str()), 0u);
}

TEST_F(VerifyDump, ContextListsAsWrittenAndAsReadBack)
{
    TraceFileInfo *info = NewInfo();
    TraceFileEnableVerifyDumps();
    Save(info, {Context(5, 6), Data(0x10, 1), Context(7, 8)}, 14);
    Bytes written = ReadFile(std::string(info->file_name) + ".verifypid");
    EXPECT_EQ(std::string(written.begin(), written.end()), "0 6 5\n2 8 7\n");

    TraceFileInfo *in = NewInfo();
    TraceFileReader reader;
    TraceFileReaderOpen(&reader, in);
    ASSERT_TRUE(TraceFileReaderReadHeader(&reader));
    TracePidRecord *records = nullptr;
    uint64_t count = 0;
    ASSERT_TRUE(TraceFileReaderReadPidIndex(&reader, &records, &count));
    gen_free_hook(records);
    TraceFileReaderClose(&reader, 0);
    Bytes read = ReadFile(std::string(in->file_name) + ".verifypid2");
    EXPECT_EQ(read, written);
}

}  // namespace
