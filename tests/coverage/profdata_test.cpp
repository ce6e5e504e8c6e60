// The profile-data library: .pro files written byte by byte and read, the
// writer's layout and round trips, the .dbp merge, and damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "base/genoutfile.h"
#include "coverage/covval_fixture.h"
#include "coverage/profdata.h"
#include "coverage/prof_state.h"
#include "coverage/profio.h"
#include "objfile/elf_builder.h"
#include "target/records/gadr.h"

namespace {

// Big-endian words as .pro files hold them; a 64-bit value is two words,
// the low one first.
struct ProBytes {
    std::vector<uint8_t> data;
    ProBytes &w(uint32_t v)
    {
        // Shifts run 24, 16, 8, 0, so the high byte goes first whatever the host's byte order:
        // 0x1005 becomes 00 00 10 05.
        for (int s = 24; s >= 0; s -= 8)
            data.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // pair(0x1005) gives the word 0x00001005 and then a zero word; within each word the bytes stay
    // big-endian.
    ProBytes &pair(uint64_t v) { return w(static_cast<uint32_t>(v)).w(static_cast<uint32_t>(v >> 32)); }
    ProBytes &bytes(std::vector<uint8_t> b)
    {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    ProBytes &name(const std::string &text)
    {
        // A name fills exactly 255 bytes, padded with zeros, so fields after it sit at fixed
        // distances. The text must fit in 255 characters, as the copy does not check the length.
        std::vector<uint8_t> field(255, 0);
        std::copy(text.begin(), text.end(), field.begin());
        return bytes(field);
    }
    // Writes 14 words, 56 bytes. With the three 255-byte names that makes 821 bytes, the fixed
    // part the layout tests start from.
    ProBytes &header(uint32_t sections, uint32_t mcounts, uint32_t bcounts, uint32_t calls, uint32_t version)
    {
        return w(0).w(0).w(0).w(sections).w(mcounts).w(bcounts).w(calls).w(version).w(0).w(100).w(200).w(1).w(3).w(
            0x80000000u);
    }
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fresh library state and settings with swapping for this host; removed
// temporary files with the object.
class ProfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        // The address mode lives outside the state that Reset renews, so the old value is kept
        // here and put back in TearDown; otherwise it would carry over into later tests.
        saved_mode_ = gadr_set_mode(GADR_MODE_32BIT);
    }
    void TearDown() override
    {
        Reset();
        gadr_set_mode(saved_mode_);
    }
    static void Reset() { ProfFreshState(); }
    // A file holding bytes; its path.
    std::string File(const std::vector<uint8_t> &bytes)
    {
        // The fixture owns the TempFile, so the file stays on disk until the test ends or its
        // entry is popped. Tests that only need a path to write to pass no bytes.
        files_.push_back(std::make_unique<TempFile>(bytes, "ostrix_pro"));
        return files_.back()->path;
    }
    bool Read(const std::string &path, int32_t no_block_list = 0)
    {
        // The reader takes its path from the library's settings, not from an argument, so the name
        // has to be set before each read.
        ProfSetProFileName(path.c_str());
        return ReadProfileData(no_block_list);
    }
    // Leaves the library's state loaded, so a test can look at the header fields and offsets the
    // writer computed before calling Reset.
    void Write(const std::string &path)
    {
        ProfSetProFileName(path.c_str());
        WriteProfileData();
    }

    std::vector<std::unique_ptr<TempFile>> files_;
    uint32_t saved_mode_ = 0;
};

// A version-4/5 file with 64-bit addresses: one section [0x1000, 0x1005)
// of two 2-byte buckets, one call count, one block count of the word
// 0xFFFFFFFF and one call tuple.
ProBytes Wide64File(uint32_t version)
{
    ProBytes b;
    // The word after the fixed header is the address size. 64 makes each address below a pair of
    // words.
    b.header(1, 1, 1, 1, version).w(64);
    // 4 bytes of buckets at 2 bytes each give the two buckets; the last word is the fraction of
    // the tick.
    b.pair(0x1000).pair(0x1005).w(2).w(4).w(0).w(0).w(4);
    b.name("/work/build/prog.elf").name("/work").name("host");
    // From version 5 a count takes two words, before that one. The addresses are pairs in both,
    // since their width depends on the address size alone.
    const bool wide = version >= 5;
    b.pair(0x1000);
    wide ? b.pair(9) : b.w(9);
    b.pair(0x1004);
    // The same low word means different counts: alone it is sign-extended to -1, while with a zero
    // high word it is 4294967295.
    wide ? b.w(0xFFFFFFFF).w(0) : b.w(0xFFFFFFFF);
    b.pair(0x1000).pair(0x2000).w(5);
    b.w(0).w(0);  // no address counters
    // Two big-endian 2-byte buckets, 5 and 7. They end the file, so cutting a single byte already
    // damages the last one.
    b.bytes({0x00, 0x05, 0x00, 0x07});
    return b;
}

TEST_F(ProfTest, HandWrittenVersionsFourAndFiveWith64BitAddresses)
{
    for (uint32_t version : {4u, 5u}) {
        SCOPED_TRACE(version);
        // Without this the version-5 pass could succeed on values left from version 4.
        Reset();
        ASSERT_TRUE(Read(File(Wide64File(version).data)));
        const ProfState &s = ProfData();
        EXPECT_EQ(s.address_size, 64u);
        ASSERT_EQ(s.sections.size(), 1u);
        // The odd upper bound is kept as it stands, not rounded to the bucket size.
        EXPECT_EQ(s.sections[0].high, 0x1005u);
        EXPECT_EQ(s.sections[0].tick.fraction, 4u);
        EXPECT_EQ(ProfBucketCount(s.sections[0]), 2u);
        // The file holds a full path; reading cuts it down to the base name.
        EXPECT_STREQ(s.executable, "prog.elf");
        EXPECT_STREQ(s.host, "host");
        ASSERT_EQ(s.mcounts.size(), 1u);
        EXPECT_EQ(s.mcounts[0].count, 9);
        ASSERT_EQ(s.bcounts.size(), 1u);
        EXPECT_EQ(s.bcounts[0].address, 0x1004u);
        EXPECT_EQ(s.bcounts[0].count, version == 4 ? -1 : 4294967295);
        EXPECT_EQ(s.block_list.size(), 1u);
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].selfpc, 0x2000u);
        EXPECT_EQ(s.calls[0].count, 5u);
        ASSERT_EQ(s.samples.size(), 1u);
        EXPECT_EQ(ProfBucket(s.samples[0], 0), 5u);
        EXPECT_EQ(ProfBucket(s.samples[0], 1), 7u);
        // Index 2 is one past the last bucket, where the sample data in memory holds an entry of
        // all ones.
        EXPECT_EQ(ProfBucket(s.samples[0], 2), ~0ull);
    }
}

TEST_F(ProfTest, ShortFilesAreUnreadableAndLeaveTheState)
{
    ASSERT_TRUE(Read(File(Wide64File(4).data)));
    std::vector<uint8_t> bytes = Wide64File(5).data;
    // The cuts lose the last bucket byte, everything after the address size word (56 + 4 = 60
    // bytes), and even part of the first word.
    for (size_t cut : {bytes.size() - 1, size_t(60), size_t(3)}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Read(File(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut))));
        // Version 5 would give 4294967295 here, so -1 shows that a failed read put none of its own
        // counts into the state.
        EXPECT_EQ(ProfData().bcounts[0].count, -1);  // still the version-4 file's
    }
    EXPECT_FALSE(Read("/nonexistent/a.pro"));
    ProBytes huge;
    // The header announces 0x7FFFFFFF call counts but the file ends after the names; the read has
    // to fail on the missing data, not trust the number.
    huge.header(0, 0x7FFFFFFF, 0, 0, 4).w(32).name("").name("").name("");
    EXPECT_FALSE(Read(File(huge.data)));
}

TEST_F(ProfTest, OldAndUnknownVersions)
{
    ProBytes v2;
    // Version 2 has no address size word, so the names follow the header directly and addresses
    // are taken as 32 bits. The file may also end without address counter words.
    v2.header(0, 0, 1, 0, 2).name("prog").name("d").name("h").w(0x400).w(3);
    ASSERT_TRUE(Read(File(v2.data)));
    EXPECT_EQ(ProfData().address_size, 32u);
    EXPECT_EQ(ProfData().bcounts[0].count, 3);
    EXPECT_EQ(ProfData().ac_header_count, 0u);

    ProBytes v9;
    // Laid out as version 8 is: two more words between the address size and the names, and three
    // zero counts at the end.
    v9.header(0, 0, 0, 0, 9).w(32).w(0).w(0).name("p").name("d").name("h").w(0).w(0).w(0);
    MessageCapture capture;
    // An unknown newer version only draws a message; the file is still read and the call succeeds.
    EXPECT_TRUE(Read(File(v9.data)));
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ(capture.texts()[0], "Incompatible version! (quindale 8, profile data 9)\n");
}

TEST_F(ProfTest, WriteAndReadBack)
{
    FillState(8);
    const std::string path = File({});
    MessageCapture capture;
    Write(path);
    EXPECT_TRUE(capture.all().empty());
    const std::vector<uint8_t> bytes = FileBytes(path);
    // 821 + stamps 8 + sections 56 + wide counts 5 x 12 + tuples 24 + size
    // word + checksum words + address counters 8 + 72 + 28 + destination
    // count.
    const uint32_t header_size = 821 + 8 + 56 + 60 + 24 + 4 + 8 + 8 + 72 + 28 + 4;
    EXPECT_EQ(ProfData().head[PH_HEADER_SIZE], header_size);
    // The first section's 16 buckets of 2 bytes take 32 bytes after the header, and the second
    // section's take 16, so the address counter's buckets begin at 48.
    EXPECT_EQ(ProfData().sections[1].offset, header_size + 32);
    EXPECT_EQ(ProfData().ac_headers[0].sections[0].offset, header_size + 48);
    EXPECT_EQ(bytes.size(), header_size + 32 + 16 + 8 + (16 + 24) + 16);

    // Drops the state that was written, so the checks below can only pass on what came from the
    // file.
    Reset();
    ASSERT_TRUE(Read(path));
    const ProfState &s = ProfData();
    EXPECT_EQ(s.head[PH_VERSION], 8u);
    EXPECT_EQ(s.stamps[1], (std::vector<uint32_t>{1000, 2000}));
    ASSERT_EQ(s.bcounts.size(), 3u);
    EXPECT_EQ(s.bcounts[1].count, -1);
    EXPECT_EQ(s.calls[1].frompc, 0x1008u);
    ASSERT_EQ(s.samples.size(), 3u);
    EXPECT_EQ(ProfBucket(s.samples[0], 15), 16u);
    // The samples of the two sections come first; index 2 belongs to the address counter.
    EXPECT_EQ(ProfBucket(s.samples[2], 1), 41u);
    EXPECT_STREQ(s.ac_headers[0].name, "counter");
    ASSERT_EQ(s.destinations.size(), 2u);
    EXPECT_EQ(s.destinations[0].destinations[1].address, 0x100Cu);
    EXPECT_EQ(s.destinations[1].type, 2u);
}

TEST_F(ProfTest, WideCountsRaiseTheVersion)
{
    FillState(4);
    // 64-bit counts do not fit version 4, so the writer raises the version to 5, the first that
    // holds them, and leaves the bucket width alone.
    ProfGetSettings().wide_counts = true;
    const std::string path = File({});
    Write(path);
    EXPECT_EQ(ProfData().head[PH_VERSION], 5u);
    EXPECT_FALSE(ProfGetSettings().wide_buckets);
    // Five count records of 12 bytes.
    EXPECT_EQ(ProfData().head[PH_HEADER_SIZE], 821u + 8 + 56 + 60 + 24 + 4 + 8 + 72 + 28);
    Reset();
    ASSERT_TRUE(Read(path));
    EXPECT_EQ(ProfData().head[PH_VERSION], 5u);
    EXPECT_EQ(ProfData().mcounts[1].count, 6);
}

// A file of the version with one section of one 4-byte bucket holding
// bucket, changed as change says before it is written.
void WriteOneBucket(const std::string &path, uint32_t version, uint64_t bucket,
                    const std::function<void(ProfState &)> &change = {})
{
    // This replaces the library's whole state, so anything a test had loaded before is gone after
    // the call.
    ProfState &s = ProfData();
    s = ProfState();
    s.head[PH_VERSION] = version;
    s.head[PH_MODIFY_TIME] = 5;
    s.address_size = 32;
    std::strcpy(s.executable, "prog.elf");
    s.sections = {{0x1000, 0x1004, 4, 4, 0, {0, 4}}};
    // Buckets are 8 bytes each in memory whatever their width in the file: 16 bytes hold the one
    // bucket and the all-ones entry that has to follow the last.
    std::vector<uint8_t> b(16);
    ProfSetBucket(b, 0, bucket);
    ProfSetBucket(b, 1, ~0ull);
    s.samples = {b};
    // Calling an empty std::function would throw, and the default argument is one.
    if (change)
        change(s);
    ProfSetProFileName(path.c_str());
    WriteProfileData();
}

// The .pro file's name is the program's own: a second link of another file
// there is not written through; the name gets a file of its own, the other
// name keeps its bytes, and nothing fails.
TEST_F(ProfTest, AProFileAtASecondLinkGetsAFileOfItsOwn)
{
    const std::string other = File({'k', 'e', 'e', 'p'});
    const std::string pro = other + ".pro";
    // Both names now lead to the same file, so opening the .pro name and writing in place would
    // change the bytes seen through the other.
    ASSERT_EQ(link(other.c_str(), pro.c_str()), 0);
    // The failure count is kept across calls, so it is cleared to make the check below speak for
    // this write alone.
    gen_output_failures_reset();
    MessageCapture capture;
    WriteOneBucket(pro, 5, 32);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(gen_output_failures(), 0u);
    EXPECT_EQ(FileBytes(other), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    Reset();
    EXPECT_TRUE(Read(pro));
    EXPECT_EQ(ProfData().sections.size(), 1u);
    // The link was not made through File, so the fixture does not remove it.
    std::remove(pro.c_str());
}

TEST_F(ProfTest, MergeCapsThirtyTwoBitBuckets)
{
    for (uint32_t version : {5u, 6u}) {
        SCOPED_TRACE(version);
        const std::string pro = File({}), dbp = File({});
        Reset();
        // 0xFFFFFFF0 + 32 is 2^32 + 16, just past 32 bits. A version-5 .pro stops the bucket at
        // 0xFFFFFFFF with a message, while version 6 keeps the full sum. The .dbp is version 5
        // both times, so the .pro's version decides.
        WriteOneBucket(dbp, 5, 0xFFFFFFF0u);
        Reset();
        WriteOneBucket(pro, version, 32);
        Reset();
        ASSERT_TRUE(Read(pro));
        ProfSetDbpFileName(dbp.c_str());
        MessageCapture capture;
        MergeDbpFile();
        if (version == 5) {
            ASSERT_EQ(capture.texts(), (std::vector<std::string>{"section 0: bucket 0 overflow, truncating"}));
            EXPECT_EQ(ProfBucket(ProfData().samples[0], 0), 0xFFFFFFFFu);
        } else {
            EXPECT_TRUE(capture.all().empty());
            EXPECT_EQ(ProfBucket(ProfData().samples[0], 0), (1ull << 32) + 16);
        }
    }
}

TEST_F(ProfTest, MergeRefusesOtherLayouts)
{
    struct Case {
        const char *name;
        uint32_t dbp_version;
        std::function<void(ProfState &)> change;
    };
    // Every case starts from the layout of the version-6 .pro and differs in one thing only, so
    // each refusal has a single cause.
    const std::vector<Case> cases = {
        {"version 8", 8, [](ProfState &) {}},
        {"newer than the .pro", 7, [](ProfState &) {}},
        {"other executable", 6, [](ProfState &s) { std::strcpy(s.executable, "other.elf"); }},
        {"other section", 6, [](ProfState &s) { s.sections[0].high = 0x1008; }},
        {"other modify time", 6, [](ProfState &s) { s.head[PH_MODIFY_TIME] = 6; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pro = File({}), dbp = File({});
        Reset();
        WriteOneBucket(pro, 6, 1);
        Reset();
        WriteOneBucket(dbp, c.dbp_version, 1, c.change);
        Reset();
        ASSERT_TRUE(Read(pro));
        ProfSetDbpFileName(dbp.c_str());
        MessageCapture capture;
        MergeDbpFile();
        ASSERT_FALSE(capture.texts().empty());
        // Only the last message is compared, as others may come before the verdict.
        EXPECT_EQ(capture.texts().back(), "Existing .pro file and .dbp file do not have consistent layout");
        // Both files hold 1, so a sum of 2 would mean that the merge added buckets before it
        // refused.
        EXPECT_EQ(ProfBucket(ProfData().samples[0], 0), 1u);
    }
}

TEST_F(ProfTest, MergeOfTheSameBytesDoublesEverything)
{
    FillState(7);
    const std::string path = File({}), again = File({});
    Write(path);
    Reset();
    ASSERT_TRUE(Read(path));
    // The .dbp is the very file just read, so the layouts agree and each address meets itself.
    ProfSetDbpFileName(path.c_str());
    MessageCapture capture;
    MergeDbpFile();
    EXPECT_TRUE(capture.all().empty());
    // Goes to a second file, so that the merged state is also checked after a write and a read.
    Write(again);
    Reset();
    ASSERT_TRUE(Read(again));
    const ProfState &s = ProfData();
    EXPECT_EQ(ProfBucket(s.samples[0], 3), 8u);
    EXPECT_EQ(ProfBucket(s.samples[2], 0), 80u);
    // Equal addresses are combined, not listed twice, so the number of records stays the same
    // while the counts double.
    ASSERT_EQ(s.mcounts.size(), 2u);
    EXPECT_EQ(s.mcounts[1].count, 12);
    EXPECT_EQ(s.bcounts[0].count, 8);
    // A block count of -1 is not summed: -1 merged with -1 stays -1, not -2.
    EXPECT_EQ(s.bcounts[1].count, -1);
    EXPECT_EQ(s.calls[0].count, 6u);
    // The run times add with a carry out of the fraction: 1.5 + 1.5 seconds gives 3 and a zero
    // fraction.
    EXPECT_EQ(s.head[PH_RUN_SECONDS], 3u);
    EXPECT_EQ(s.head[PH_RUN_FRACTION], 0u);
}

TEST_F(ProfTest, CountAndCallGraphMerges)
{
    ProfData().block_list = {{0xA0, 5}};
    // The flag picks the list: false merges into the block counts, true into the call counts. A -1
    // that comes in leaves an existing count of 5 as it is.
    ProfMergeCount({{0xA0, -1}}, false);
    EXPECT_EQ(ProfData().block_list.front().count, 5);
    ProfData().block_list.clear();
    // With no entry at the address, -1 is inserted like any other count, and the header's block
    // count follows the length of the list.
    ProfMergeCount({{0xA0, -1}, {0xB0, 2}}, false);
    ASSERT_EQ(ProfData().block_list.size(), 2u);
    EXPECT_EQ(ProfData().block_list.front().count, -1);
    EXPECT_EQ(ProfData().head[PH_BCOUNTS], 2u);
    ProfData().call_list = {{0x20, 1}, {0x40, 1}};
    // Covers each place in an address-sorted list: before the head, between two entries, on an
    // equal address (1 + 2 = 3) and after the tail.
    ProfMergeCount({{0x10, 1}, {0x30, 1}, {0x40, 2}, {0x50, 1}}, true);
    std::vector<uint64_t> order;
    for (const ProfCount &c : ProfData().call_list)
        order.push_back(c.address);
    EXPECT_EQ(order, (std::vector<uint64_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(std::next(ProfData().call_list.begin(), 3)->count, 3);
    // A count that would pass the range stays at its end.
    ProfData().call_list = {{0x20, INT64_MAX - 1}, {0x40, INT64_MIN + 1}};
    ProfMergeCount({{0x20, 5}, {0x40, -5}}, true);
    EXPECT_EQ(ProfData().call_list.front().count, INT64_MAX);
    EXPECT_EQ(ProfData().call_list.back().count, INT64_MIN);

    // Tuples with the same frompc join although their selfpc differ, 0x51 and 0x52: the counts add
    // to 7 and the first selfpc stays. The neighbouring frompc 0x10 remains a tuple of its own.
    const auto merged = ProfMergeCallGraph({{0xF, 0x51, 3}}, {{0xF, 0x52, 4}, {0x10, 0x53, 1}});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].selfpc, 0x51u);
    EXPECT_EQ(merged[0].count, 7u);
    EXPECT_EQ(merged[1].frompc, 0x10u);
}

TEST_F(ProfTest, Primitives)
{
    // A fraction of 4 is about 0.93e-9 by plain arithmetic, yet it must give exactly one
    // nanosecond; 8 is converted plainly, as 8 / 2^32.
    EXPECT_EQ(ProfTickToSeconds({0, 4}), 1e-9);
    EXPECT_EQ(ProfTickToSeconds({0, 8}), 8 * std::ldexp(1.0, -32));
    EXPECT_NEAR(ProfTimeToSeconds(ProfDefaultTick()), 0.01, 1e-9);
    const ProfTime t = ProfTimeFromSeconds(2.5);
    EXPECT_EQ(t.seconds, 2u);
    // Half a second is half of 2^32.
    EXPECT_EQ(t.fraction, 0x80000000u);

    uint8_t little[16] = {0x02, 0x01};
    ProfGetSettings().swap = true;
    // With swap on, elements in memory are taken low byte first, so widening adds zeros after the
    // value; with swap off they go before it.
    ProfResizeElements(little, 1, 2, 8);
    EXPECT_EQ(std::vector<uint8_t>(little, little + 8), (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 0, 0}));
    uint8_t big[16] = {0x01, 0x02, 0x03, 0x04};
    ProfGetSettings().swap = false;
    // Resizing works in place: the first element's 8 bytes cover the place where the second one
    // stood, so the second must be moved before it is overwritten. The buffer has to hold the
    // wider size.
    ProfResizeElements(big, 2, 2, 8);
    EXPECT_EQ(std::vector<uint8_t>(big, big + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 3, 4}));
    // Narrowing keeps the low-order bytes, so it undoes the widening above.
    ProfResizeElements(big, 2, 8, 2);
    EXPECT_EQ(std::vector<uint8_t>(big, big + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    // Slash, backslash and a drive colon all end the directory part; a name without them stays
    // unchanged.
    for (const auto &c : std::vector<std::pair<std::string, std::string>>{
             {"/a/b/prog.elf", "prog.elf"}, {"C:prog", "prog"}, {"c:\\x\\y", "y"}, {"plain", "plain"}}) {
        char field[PROF_NAME_FIELD] = {};
        std::strcpy(field, c.first.c_str());
        ProfBaseNameField(field);
        EXPECT_EQ(std::string(field), c.second);
    }
}

TEST_F(ProfTest, FoundMessagesOncePerKind)
{
    FILE *log = std::tmpfile();
    ASSERT_TRUE(log);
    ProfSettings &s = ProfGetSettings();
    s.found_messages = s.log_to_file = true;
    s.log_file = log;
    ProfSetProgramName("prog");
    ProfDataMsg('i', 1);
    ProfDataMsg('m', 0);
    // The repeated kind must add no second line to the log.
    ProfDataMsg('m', 0);
    ProfDataMsg('g', 1);
    ProfDataMsg('b', 1);
    ProfDataMsg('s', 1);
    // For this kind a zero second argument is fatal, though 'm' was accepted with zero above.
    EXPECT_EQ(FatalOf([] { ProfDataMsg('s', 0); }), "Internal error - ProfDataMsg.");
    std::rewind(log);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, log);
    std::fclose(log);
    EXPECT_EQ(std::string(buffer, n), "Adding profile data for prog...\n"
                                      "   FOUND CALL COUNT INFORMATION\n"
                                      "   FOUND CALL GRAPH/SAMPLING INFORMATION\n"
                                      "   FOUND CODE COVERAGE SAMPLING INFORMATION\n"
                                      "   FOUND SAMPLING INFORMATION\n");
}

TEST_F(ProfTest, TextDumpWhileWriting)
{
    FillState(8);
    ProfGetSettings().text_dump = true;
    ProfGetSettings().covered_count = true;
    const std::string path = File({});
    ::testing::internal::CaptureStdout();
    Write(path);
    const std::string dump = ::testing::internal::GetCapturedStdout();
    // Each text is searched for by itself, so their order is not checked. The block count -1 is
    // printed as its 64 bits unsigned, 18446744073709551615.
    for (const char *line :
         {"\n\n************** QUINDALE HEADER (version 8) ***************\n\n", "header_size: 1093 bytes\n",
          "executable: prog.elf, created in directory: /tmp, on host: h\n",
          "Number of mon.out file merges: 0\n",
          "\nNumber of bmon.out file merges: 2\nUnix time stamps of merged bmon.out files (in sec):\n"
          "           1000           2000\n",
          "Section #2 information:\n\trange of sampling addresses: (0x00002000,0x00002010)\n",
          "\tEach sample tick corresponds to 0.00 msec\n",
          "\n   (0x00001000,         4)   (0x00001010,18446744073709551615)   (0x00002000,         6)\n\n"
          "   Instructions covered: 16\n",
          "(0x00001004,0x00002000,3)  (0x00001008,0x00002000,1)  \n\n",
          "\nSection #1: 16 sample buckets covering 0x1000 to 0x1020:\n 0x1000:1      0x1002:2 ",
          "Block start address: 0x00001008\n\tType:         1\n\tDestinations: 2\n"
          "\tDestination address: 0x00002000 : count: 3\n"}) {
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    }
}

TEST_F(ProfTest, BlockCountStreams)
{
    struct Case {
        uint32_t address_size;
        bool wide;
        int32_t size;
        std::vector<uint8_t> bytes;  // the record {0x1234, -2} as written with swapping
    };
    // The size is the address's 4 or 8 bytes plus the count's 4 or 8. The count is negative to
    // show that the wide form fills its high word with the sign.
    const std::vector<Case> cases = {
        {32, false, 8, {0, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE}},
        {32, true, 12, {0, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {64, false, 12, {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE}},
        {64, true, 16, {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    const bool swap = ProfGetSettings().swap;  // big-endian records on this host
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ProfCountRecordSize(c.address_size, c.wide), c.size);
        FILE *f = std::tmpfile();
        ASSERT_TRUE(f);
        ProfWriteCountRecord("bmon", f, {0x1234, -2}, swap, c.address_size, c.wide);
        std::rewind(f);
        // One byte more than the record, so that a write that is too long shows in the number of
        // bytes read back.
        std::vector<uint8_t> written(static_cast<size_t>(c.size) + 1);
        EXPECT_EQ(std::fread(written.data(), 1, written.size(), f), static_cast<size_t>(c.size));
        written.resize(static_cast<size_t>(c.size));
        // Without swapping the bytes follow the host's order, so only the round trip below is
        // checked then.
        if (swap) {
            EXPECT_EQ(written, c.bytes);
        }
        std::rewind(f);
        ProfCount r;
        EXPECT_EQ(ProfReadCountRecord("bmon", f, &r, swap, c.address_size, c.wide), 0);
        EXPECT_EQ(r.address, 0x1234u);
        // The narrow form must be sign-extended when read, or -2 would come back as 4294967294.
        EXPECT_EQ(r.count, -2);
        // At a clean end of the file the reader returns -1; a partial record, as in the 3-byte
        // file below, is fatal instead.
        EXPECT_EQ(ProfReadCountRecord("bmon", f, &r, swap, c.address_size, c.wide), -1);
        std::fclose(f);
    }
    FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    std::fwrite("abc", 1, 3, f);
    std::rewind(f);
    ProfCount r;
    EXPECT_EQ(FatalOf([&] { ProfReadCountRecord("cut.bmon", f, &r, swap, 32, false); }),
              "Got short read at end of bmon file: cut.bmon");
    std::fclose(f);
}

// Damaged files: bytes flipped now and then, and cuts, read (a version-8
// file) and merged (a version-7 one) without a crash or a read beyond the
// data.
TEST_F(ProfTest, DamagedFilesReadAndMerge)
{
    std::vector<std::vector<uint8_t>> bases;
    std::vector<std::string> paths;
    for (uint32_t version : {8u, 7u}) {
        Reset();
        FillState(version);
        paths.push_back(File({}));
        Write(paths.back());
        bases.push_back(FileBytes(paths.back()));
    }
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(54);
    for (int round = 0; round < 600; ++round) {
        // Even rounds damage the version-8 file and read it; odd rounds damage the version-7 file
        // and merge it.
        const size_t which = round % 2;
        std::vector<uint8_t> damaged = bases[which];
        if (round % 5 == 0) {
            // Every fifth round cuts the file to between 0 and size - 1 bytes; the others
            // overwrite one to four bytes.
            damaged.resize(rng() % damaged.size());
        } else {
            for (int k = 0; k < 1 + round % 4; ++k) {
                const size_t at = rng() % damaged.size();
                damaged[at] = round % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
            }
        }
        const std::string path = File(damaged);
        // Turns a fatal exit into an exception, so that a file refused this way ends its round and
        // not the test program.
        ThrowOnFatal fatal;
        MessageCapture quiet;
        Reset();
        try {
            if (which == 0) {
                // The result is ignored on purpose: damaged bytes may still form a readable file,
                // so both answers are accepted.
                Read(path);
            } else {
                // The merge needs a good .pro already loaded, so the undamaged file is read first
                // and only the .dbp is damaged.
                ASSERT_TRUE(Read(paths[1]));
                ProfSetDbpFileName(path.c_str());
                MergeDbpFile();
            }
        } catch (const FatalExit &) {
        }
        // Removes this round's file at once, so 600 of them do not pile up; the two base files
        // stay at the front of the list.
        files_.pop_back();
    }
}

} // namespace
