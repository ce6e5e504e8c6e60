// Protocol logs: line building, cutting and growing, the event records and
// the writers.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "stp/stp_log.h"
#include "stp_peer.h"

namespace {

// "HH:MM:SS.uuuuuu" at the start of text.
bool starts_with_stamp(const std::string &text)
{
    // A 'd' stands for any digit; every other character must match itself.
    const char *shape = "dd:dd:dd.dddddd";
    if (text.size() < strlen(shape))
        return false;
    for (size_t i = 0; shape[i]; ++i) {
        // The cast matters: isdigit is undefined for negative values, which a plain char can have.
        bool digit = isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

// Keeps every line handed to the writer.
struct CollectingLog : STPLog {
    std::vector<std::string> lines;
    // Copies the text, because the log clears its line buffer once the line is finished.
    void writeLine(const char *text) override { lines.emplace_back(text); }
};

// Stands in for a virtual connection: the name is all a log asks of it.
const STPSpecClass *fake_connection(int which)
{
    // Only the addresses of these two bytes are used, as two distinct identities. They must never
    // be dereferenced as connections, and `which` may only be 0 or 1.
    static char slots[2];
    return reinterpret_cast<const STPSpecClass *>(&slots[which]);
}

const char *fake_name(const STPSpecClass *c)
{
    // The second connection has no name, which leads to the "Unnamed originator" records.
    return c == fake_connection(0) ? "STP__DBServ1 [1,2]" : nullptr;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name function is global, so the previous one is kept and put back for the tests that
        // follow.
        saved_ = stp_log_originator_name;
        stp_log_originator_name = fake_name;
    }
    void TearDown() override { stp_log_originator_name = saved_; }

private:
    STPLogNameFn saved_;
};

// Three lines cover a named, an absent and an unnamed originator. Only the first ends in a newline
// of its own.
TEST_F(LogTest, SendLineIsWrittenAndRecorded)
{
    CollectingLog log;
    const STPSpecClass *vc = fake_connection(0);
    std::vector<RneRecord> records = logged_by([&] {
        log.logStart(vc);
        STPLogAppendString(&log, "SEND: ");
        STPLogAppendString(&log, "ReadMemory");
        STPLogAppendString(&log, ": ");
        STPLogAppendString(&log, "addr: ");
        // The last argument adds the ", " that parts this value from the next one.
        STPLogAppendHex(&log, 0x1F, true);
        STPLogAppendString(&log, "count: ");
        STPLogPrintf(&log, "%d", 16);
        STPLogAppendString(&log, "\n");
        log.logEnd(vc);
        log.logStart(nullptr);
        STPLogAppendString(&log, "RECV: Ping: ");
        log.logEnd(nullptr);
        log.logStart(fake_connection(1));
        STPLogAppendString(&log, "REPLY: Ping: result: ");
        STPLogAppendHex64(&log, 0x100000000ull, false);
        log.logEnd(fake_connection(1));
    });
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "SEND: ReadMemory: addr: 0x1f, count: 16\n");
    // logEnd added the newline that was not appended. The written line ends in exactly one newline
    // either way, while the event record carries none.
    EXPECT_EQ(log.lines[1], "RECV: Ping: \n");
    EXPECT_EQ(log.lines[2], "REPLY: Ping: result: 0x100000000\n");
    EXPECT_EQ(texts_of(records, "STP__DBServ1 [1,2]"),
              std::vector<std::string>{"SEND: ReadMemory: addr: 0x1f, count: 16"});
    EXPECT_EQ(texts_of(records, "NULL originator"), std::vector<std::string>{"RECV: Ping: "});
    EXPECT_EQ(texts_of(records, "Unnamed originator"),
              std::vector<std::string>{"REPLY: Ping: result: 0x100000000"});
    // logEnd leaves the line empty, ready for the next logStart.
    EXPECT_EQ(log.length, 0u);
    EXPECT_STREQ(log.line, "");
}

TEST_F(LogTest, HexFormats)
{
    // The digits are lower case and not padded to a width, and zero still prints one digit.
    struct Case {
        uint64_t value;
        bool wide;
        bool separator;
        const char *expect;
    } cases[] = {
        {0, false, true, "0x0, "},
        {0x1F, false, false, "0x1f"},
        {0xFFFFFFFF, false, false, "0xffffffff"},
        {0xDEADBEEFCAFEull, true, true, "0xdeadbeefcafe, "},
        {0, true, false, "0x0"},
    };
    for (const Case &c : cases) {
        CollectingLog log;
        log.logStart(nullptr);
        if (c.wide)
            STPLogAppendHex64(&log, c.value, c.separator);
        else
            STPLogAppendHex(&log, static_cast<uint32_t>(c.value), c.separator);
        EXPECT_STREQ(log.line, c.expect);
    }
}

TEST_F(LogTest, FixedLineIsCutAndGrowableLineGrowsAndShrinks)
{
    std::string big(20000, 'a');
    CollectingLog fixed;
    fixed.logStart(nullptr);
    STPLogAppendString(&fixed, big.c_str());
    // Of the 20000 characters 16383 are kept. Further appends to the full line have no effect,
    // whichever function makes them.
    EXPECT_EQ(fixed.length, 16383u);
    STPLogPrintf(&fixed, "%s", "more");
    STPLogAppendHex(&fixed, 5, true);
    EXPECT_EQ(fixed.length, 16383u);
    fixed.logEnd(nullptr);
    ASSERT_EQ(fixed.lines.size(), 1u);
    // The newline takes the place of the last character.
    EXPECT_EQ(fixed.lines[0].size(), 16383u);
    EXPECT_EQ(fixed.lines[0].back(), '\n');

    CollectingLog grow;
    grow.setGrowable(true);
    std::string huge(100000, 'b');
    grow.logStart(nullptr);
    STPLogAppendString(&grow, huge.c_str());
    STPLogPrintf(&grow, "%s", huge.c_str());
    // Both appends fit whole, 100000 characters each. The newline then makes it 200001.
    EXPECT_EQ(grow.length, 200000u);
    grow.logEnd(nullptr);
    ASSERT_EQ(grow.lines.size(), 1u);
    EXPECT_EQ(grow.lines[0].size(), 200001u);
    // The larger buffer is given up after the line, so one huge line does not keep its memory for
    // good.
    EXPECT_EQ(grow.capacity, STPLog::kLineBytes);
}

TEST_F(LogTest, PrintfIsCutAtTheLineEnd)
{
    CollectingLog log;
    log.logStart(nullptr);
    STPLogAppendString(&log, std::string(16380, 'x').c_str());
    // After 16380 characters only 3 places are left below the limit of 16383, so "abcdef-42" is
    // cut to "abc".
    STPLogPrintf(&log, "%s-%d", "abcdef", 42);
    EXPECT_EQ(log.length, 16383u);
    EXPECT_EQ(std::string(log.line + 16380), "abc");
}

TEST_F(LogTest, StartWhileALineIsOpenIsReportedAndDropsIt)
{
    CollectingLog log;
    const STPSpecClass *vc = fake_connection(0);
    std::vector<RneRecord> records = logged_by([&] {
        log.logStart(vc);
        STPLogAppendString(&log, "SEND: Half");
        // Comes without a logEnd for the first line. The half line is discarded, not joined to the
        // new one.
        log.logStart(vc);
        STPLogAppendString(&log, "SEND: Whole\n");
        log.logEnd(vc);
    });
    const std::string warning = "logStart called but still have log data";
    EXPECT_EQ(texts_of(records, "STPLogError"), std::vector<std::string>{warning});
    std::vector<std::string> named = texts_of(records, "STP__DBServ1 [1,2]");
    // The warning is recorded twice, under STPLogError and under the originator's own name, and
    // the half line appears in neither place.
    EXPECT_EQ(named, (std::vector<std::string>{warning, "SEND: Whole"}));
    EXPECT_EQ(log.lines, std::vector<std::string>{"SEND: Whole\n"});
}

TEST_F(LogTest, TimestampedWriters)
{
    auto stamped = [](const std::string &line) {
        // The stamp takes 15 characters, and ": " separates it from the line.
        return starts_with_stamp(line) && line.substr(15) == ": SEND: X\n";
    };
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The file is still usable after this log is gone: it is rewound, read and closed below.
        TimestampedSTPFileLog log(file, false);
        log.logStart(nullptr);
        STPLogAppendString(&log, "SEND: X");
        log.logEnd(nullptr);
    }
    rewind(file);
    char text[128] = {};
    ASSERT_NE(fgets(text, sizeof text, file), nullptr);
    EXPECT_TRUE(stamped(text)) << text;
    fclose(file);

    // Capturing has to start before the log writes. This line brings its own newline and the one
    // above did not, yet both must come out the same.
    testing::internal::CaptureStderr();
    {
        TimestampedSTPStdErrLog log;
        log.logStart(nullptr);
        STPLogAppendString(&log, "SEND: X\n");
        log.logEnd(nullptr);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stamped(err)) << err;

    // A log without a file writes nothing and does not fail.
    STPFileLog none(nullptr, true);
    none.logStart(nullptr);
    STPLogAppendString(&none, "SEND: X\n");
    none.logEnd(nullptr);

    char *fresh = STPNewTimestamp();
    EXPECT_EQ(strlen(fresh), 15u);
    EXPECT_TRUE(starts_with_stamp(fresh));
    // This stamp is allocated for the caller and must be freed. The one from STPStaticTimestamp is
    // not.
    gen_free_hook(fresh);
    EXPECT_EQ(strlen(STPStaticTimestamp()), 15u);
}

}  // namespace
