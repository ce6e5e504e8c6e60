/*
 * Exercises a per-thread binary log buffer from the outside: records are written on a fresh
 * thread, decoded from that thread's buffer or from a dumped file, and compared field by field.
 * The record cases fix the word layout, kinds, cuts and nesting; the buffer cases fix sizes,
 * wrapping and the replay switch; the file cases fix dump naming, ownership and file-backed
 * buffers. Buffer size and dump directory outlive the thread that sets them, so a case that
 * changes one sets it back before it ends. File-backed buffers are checked in child processes,
 * which send their verdict back as text lines and an exit code.
 */
#include "base/zepho.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/rne_records.h"
#include "base/scratch.h"
#include "child_scenario.h"
#include "platform/plateventlog.h"
#include "platform/platmodule.h"

namespace {

// Each case runs on a thread of its own, so that it starts with an empty
// buffer and its records are the only ones in it.
void on_fresh_thread(const std::function<void()> &body)
{
    // Joining before the return keeps locals that the body captured by reference alive for as long
    // as it runs, and makes its results visible to the caller.
    std::thread t(body);
    t.join();
}

// ZEPHO_Init runs after the log calls on the same thread, so it hands back the buffer they filled,
// and decoding happens before that thread ends and gives the buffer up. A failed assertion leaves
// only the lambda: out then stays empty, and the caller's check on the record count fails in turn.
std::vector<RneRecord> records_after(const std::function<void()> &log)
{
    std::vector<RneRecord> out;
    on_fresh_thread([&] {
        log();
        ZEPHO_Context context = ZEPHO_Init();
        ASSERT_NE(context, nullptr);
        out = rne_records_of(context);
    });
    return out;
}

// Copies through memcpy because a byte vector promises no 32-bit alignment; up to three odd bytes
// at the end would be dropped. Word 0 is the time, which differs from run to run, so the cases
// start comparing at word 1.
std::vector<uint32_t> words_of(const RneRecord &r)
{
    std::vector<uint32_t> w(r.bytes.size() / 4);
    memcpy(w.data(), r.bytes.data(), w.size() * 4);
    return w;
}

// Builds the word a little-endian load gives for four bytes in memory order: 'a', 'b', 0, 0
// becomes 0x00006261. Going through uint8_t keeps a negative char from spreading sign bits into
// its neighbours, and the top byte is widened first so that the shift by 24 stays unsigned.
uint32_t bytes_word(char a, char b, char c, char d)
{
    return static_cast<uint8_t>(a) | static_cast<uint8_t>(b) << 8 |
           static_cast<uint8_t>(c) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace

TEST(ZephoRecord, TextRecordLaysOutCategoryTextLengthsAndKind)
{
    auto records = records_after([] { ZEPHO_LogString("ab", "xyz"); });
    ASSERT_EQ(records.size(), 1u);
    std::vector<uint32_t> w = words_of(records[0]);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[1], bytes_word('a', 'b', 0, 0));
    EXPECT_EQ(w[2], bytes_word('x', 'y', 'z', 0));
    // Padded lengths, text in the upper half and category in the lower. Both count the terminator
    // and round up to whole words: "ab" takes 3 bytes and "xyz" takes 4, so each half is 4.
    EXPECT_EQ(w[3], 0x00040004u);
    EXPECT_EQ(w[4], 4u);
}

TEST(ZephoRecord, CategoryOfFourCharactersTakesASecondWord)
{
    auto records = records_after([] { ZEPHO_LogU32("abcd", 0xCAFE); });
    ASSERT_EQ(records.size(), 1u);
    std::vector<uint32_t> w = words_of(records[0]);
    // Four characters and the terminator make 5 bytes, rounded up to 8: time, two category words,
    // value, length and kind are 6 words. Without the second word the category would have no
    // terminator.
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[1], bytes_word('a', 'b', 'c', 'd'));
    // The terminator and the last padding byte are checked; the two bytes between them are left
    // open.
    EXPECT_EQ(w[2] & 0xFF, 0u);
    EXPECT_EQ(w[2] >> 24, 0u);
    EXPECT_EQ(w[3], 0xCAFEu);
    EXPECT_EQ(w[4], 8u);
    EXPECT_EQ(w[5], static_cast<uint32_t>(ZEPHO_KIND_U32));
}

TEST(ZephoRecord, EveryValueKindCarriesItsValue)
{
    auto records = records_after([] {
        ZEPHO_LogU32("a", 1);
        ZEPHO_LogU32Alt("a", 2);
        ZEPHO_LogU32B("a", 3);
        ZEPHO_LogU32BAlt("a", 4);
        ZEPHO_LogF32("a", 1.5f);
        ZEPHO_LogF32Alt("a", -2.0f);
        ZEPHO_LogU64("a", 0x1122334455667788ULL);
        ZEPHO_LogU64Alt("a", 6);
        ZEPHO_LogU64B("a", 7);
        ZEPHO_LogU64BAlt("a", 8);
        ZEPHO_LogF64("a", 0.25);
        ZEPHO_LogF64Alt("a", -1.0);
        ZEPHO_LogStringAlt("a", "t");
        ZEPHO_LogMarker(0xAB, 1);
        ZEPHO_LogMarker(0xCD, 0);
    });
    // Records come out in call order, so the indexes below depend on the order of the calls above:
    // 0 to 11 are the numeric kinds, 12 the text, 13 and 14 the markers.
    ASSERT_EQ(records.size(), 15u);
    float f1 = 1.5f, f2 = -2.0f;
    double d1 = 0.25, d2 = -1.0;
    // Floating values are compared as bit patterns. The 32-bit ones widen with zeros, so -2.0f is
    // expected as 0xC0000000 and a sign-extended value would not match.
    uint32_t b1, b2;
    uint64_t b3, b4;
    memcpy(&b1, &f1, 4);
    memcpy(&b2, &f2, 4);
    memcpy(&b3, &d1, 8);
    memcpy(&b4, &d2, 8);
    const struct {
        uint32_t kind;
        uint64_t value;
    } expected[] = {
        {6, 1}, {7, 2}, {8, 3}, {9, 4}, {10, b1}, {11, b2},
        {12, 0x1122334455667788ULL}, {13, 6}, {14, 7}, {15, 8}, {16, b3}, {17, b4},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].kind, expected[i].kind);
        EXPECT_EQ(records[i].value, expected[i].value);
        EXPECT_EQ(records[i].category, "a");
    }
    EXPECT_EQ(records[12].kind, 5u);
    EXPECT_EQ(records[12].text, "t");
    // Markers: time, value, kind and nothing else.
    EXPECT_EQ(records[13].kind, 20u);
    EXPECT_EQ(records[13].value, 0xABu);
    EXPECT_EQ(records[13].bytes.size(), 12u);
    EXPECT_EQ(records[14].kind, 21u);
    EXPECT_EQ(records[14].value, 0xCDu);
}

TEST(ZephoRecord, LongTextsAndCategoriesAreCut)
{
    // Both lengths lie well beyond the limits. A category keeps 255 characters and a text 16383,
    // so that with the terminator they fill exactly 256 and 16384 bytes. The printf path has to
    // cut at the same place as the plain one.
    std::string category(300, 'c');
    std::string huge(20000, 'h');
    auto records = records_after([&] {
        ZEPHO_LogString(category.c_str(), "x");
        ZEPHO_LogString("t", huge.c_str());
        ZEPHO_LogPrintf("t", "%s", huge.c_str());
    });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].category, std::string(255, 'c'));
    EXPECT_EQ(records[0].category_padded, 256u);
    EXPECT_EQ(records[1].text, std::string(16383, 'h'));
    EXPECT_EQ(records[1].text_padded, 16384u);
    EXPECT_EQ(records[2].text, std::string(16383, 'h'));

    // The largest record there is: a scope record with both texts at their
    // limits.
    ZEPHO_Scope scope = {category.c_str(), 0};
    // 256 bytes of category and 16384 of text make 16640. The remaining 16 bring the record to
    // 16656, the smallest size that SizeFromTheEnvironment accepts.
    auto largest = records_after([&] { ZEPHO_ScopeEnter(&scope, huge.c_str()); });
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].bytes.size(), static_cast<size_t>(ZEPHO_MAX_RECORD));
}

TEST(ZephoRecord, NullTextsAndFormats)
{
    // A null text is left out altogether, so the lengths word follows the single category word
    // directly and its upper half is 0. A null format is different: it is recorded as the visible
    // text "(null)".
    auto records = records_after([] {
        ZEPHO_LogString("n", nullptr);
        ZEPHO_LogPrintf("n", nullptr);
        ZEPHO_LogString("n", "");
    });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0].has_text);
    EXPECT_EQ(words_of(records[0])[2], 4u);  // lengths: no text, category 4
    EXPECT_EQ(records[1].text, "(null)");
    EXPECT_TRUE(records[2].has_text);
    EXPECT_EQ(records[2].text_padded, 4u);
}

TEST(ZephoRecord, FormattedTextsOfAnyLength)
{
    // The 300-character argument makes a result far longer than the short ones, yet below the cut
    // at 16383. The %I64u case uses 1 << 40 because its low 32 bits are all zero: an argument read
    // at half width would print 0.
    std::string long_arg(300, 'q');
    auto records = records_after([&] {
        ZEPHO_LogPrintf("f", "n=%d %s", 42, "ok");
        ZEPHO_LogPrintf("f", "[%s]", long_arg.c_str());
        ZEPHO_LogPrintf("f", "%I64u", static_cast<uint64_t>(1) << 40);
    });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "n=42 ok");
    EXPECT_EQ(records[1].text, "[" + long_arg + "]");
    EXPECT_EQ(records[2].text, "1099511627776");
}

TEST(ZephoRecord, ScopesCountTheirDepth)
{
    ZEPHO_Scope scope = {"sc", 0};
    // Entering raises the depth before the record is written, and leaving lowers it afterwards, so
    // a matching pair carries the same number: 1, 2, 2, 1. Seven calls give four records, since
    // leaving at depth 0 and entering a null scope write nothing.
    auto records = records_after([&] {
        ZEPHO_ScopeLeave(&scope);  // depth 0: nothing
        ZEPHO_ScopeEnter(&scope, "outer");
        ZEPHO_ScopeEnterPrintf(&scope, "inner %d", 2);
        ZEPHO_ScopeLeaveText(&scope, "bye");
        ZEPHO_ScopeLeave(&scope);
        ZEPHO_ScopeLeave(&scope);  // back at 0: nothing
        ZEPHO_ScopeEnter(nullptr, "ignored");
    });
    ASSERT_EQ(records.size(), 4u);
    const struct {
        uint32_t kind;
        uint32_t depth;
        const char *text;
    } expected[] = {
        {18, 1, "outer"}, {18, 2, "inner 2"}, {19, 2, "bye"}, {19, 1, nullptr}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].kind, expected[i].kind);
        EXPECT_EQ(records[i].depth, expected[i].depth);
        EXPECT_EQ(records[i].category, "sc");
        EXPECT_EQ(records[i].has_text, expected[i].text != nullptr);
        // A null entry means that the record must have no text; comparing a std::string with a
        // null pointer would be undefined.
        if (expected[i].text) {
            EXPECT_EQ(records[i].text, expected[i].text);
        }
    }
    EXPECT_EQ(scope.depth, 0u);

    ZEPHO_Scope *made = ZEPHO_ScopeCreate("made");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->category, "made");
    EXPECT_EQ(made->depth, 0u);
    ZEPHO_ScopeDestroy(made);
}

TEST(ZephoRecord, FunctionRecordsCarryTheCallersAddress)
{
    auto records = records_after([] {
        ZEPHO_FunctionEnter();
        ZEPHO_FunctionExitAt(0x1234);
    });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 1u);
    EXPECT_EQ(records[0].bytes.size(), 16u);
    // An address inside this test program's code.
    auto here = reinterpret_cast<uint64_t>(&on_fresh_thread);
    // One unsigned comparison for "within 16 MiB on either side of here". An address 0x1000 below
    // wraps to a huge difference, adding 1 << 24 brings it back to 0xFFF000, and that is less than
    // 1 << 25. The exact address depends on how the program was built, so nothing closer is asked
    // for.
    EXPECT_LT(records[0].value - here + (1u << 24), 1u << 25);
    EXPECT_EQ(records[1].kind, 2u);
    EXPECT_EQ(records[1].value, 0x1234u);
}

TEST(ZephoRecord, KeepsErrno)
{
    on_fresh_thread([] {
        // An arbitrary value that no failing call is likely to leave behind. The first record also
        // has to set up the thread's buffer, where system calls may touch errno; the second takes
        // the short path through a buffer that exists.
        errno = 4321;
        ZEPHO_LogPrintf("e", "first record makes the buffer %d", 1);
        EXPECT_EQ(errno, 4321);
        ZEPHO_LogString("e", "again");
        EXPECT_EQ(errno, 4321);
    });
}

TEST(ZephoRecord, NestedRecordWhileBusyIsDropped)
{
    auto records = records_after([] {
        ZEPHO_Init();
        // Claims the buffer the way a record writer does: the call returns the context and leaves
        // busy set. Until busy is cleared a further claim gets null, and a log call drops its
        // record instead of writing into the middle of another.
        ZEPHO_Context busy = ZEPHO_ThreadBuffer();
        ASSERT_NE(busy, nullptr);
        // As a signal handler would, while a record is being written.
        ZEPHO_LogString("nested", "dropped");
        EXPECT_EQ(ZEPHO_ThreadBuffer(), nullptr);
        // Ends the claim by hand, as no record was written through it. Left set, it would make the
        // thread drop the next record as well.
        ZEPHO_HeaderOf(busy)->busy = 0;
        ZEPHO_LogString("after", "kept");
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "after");
}

TEST(ZephoBuffer, SizeFromTheEnvironment)
{
    // The first string may end in a scale letter, so "64k" is 64 * 1024 = 65536. If it gives no
    // usable size the second string is tried as a plain byte count, and then the default applies.
    // "16k" is a proper number but only 16384, less than the 16656 needed, and "4G" is 2^32, one
    // more than a uint32_t can hold.
    const struct {
        const char *size;
        const char *bytes;
        uint32_t expected;
    } cases[] = {
        {"64k", nullptr, 65536},
        {"64K", "20000", 65536},
        {"3m", nullptr, 3 * 1048576},
        {"1G", nullptr, 1073741824},
        {"20000", nullptr, 20000},
        {"16656", nullptr, 16656},
        // Below the largest record: the next rule applies.
        {"16k", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"16k", "20000", 20000},
        {"16655", "16656", 16656},
        // Not a size at all.
        {"4G", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"5000000000", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"64kb", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"64x", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"-64k", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {" 64k", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        {"0", nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
        // The byte count takes no scale letter.
        {nullptr, "64k", ZEPHO_DEFAULT_BUFFER_SIZE},
        {nullptr, "70000", 70000},
        {nullptr, "70000 ", ZEPHO_DEFAULT_BUFFER_SIZE},
        {nullptr, nullptr, ZEPHO_DEFAULT_BUFFER_SIZE},
    };
    for (const auto &c : cases) {
        // The null check comes before the conversion, because a std::string must not be built from
        // a null pointer.
        SCOPED_TRACE(std::string(c.size ? c.size : "(unset)") + " / " +
                     (c.bytes ? c.bytes : "(unset)"));
        EXPECT_EQ(ZEPHO_BufferSizeFrom(c.size, c.bytes), c.expected);
    }
}

TEST(ZephoBuffer, ResizingEmptiesTheBufferAndWrapsAtTheLimit)
{
    const uint32_t old_size = ZEPHO_BufferSize();
    on_fresh_thread([] {
        ZEPHO_LogString("w", "before");
        ZEPHO_SetThreadBufferSize(100);  // below the largest record: ignored
        ZEPHO_Context context = ZEPHO_Init();
        ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
        // The record written before the refused call is still there, so a size that is too small
        // neither resizes nor empties the buffer.
        EXPECT_GT(h->write_pos, h->data_start);

        ZEPHO_SetThreadBufferSize(20000);
        // Context and header are fetched again, so that nothing below relies on pointers taken
        // before the resize.
        context = ZEPHO_Init();
        h = ZEPHO_HeaderOf(context);
        EXPECT_EQ(h->write_pos, h->data_start);
        EXPECT_EQ(h->wrap_mark, nullptr);
        // Behind the limit there is room for one longest run, so a record that starts before the
        // limit cannot go past the end of the data.
        EXPECT_EQ(h->wrap_limit, h->data_start + 20000 - ZEPHO_MAX_RECORD_RUN);
        // A resize must leave the buffer ready for use: with busy still set the records below
        // would be dropped.
        EXPECT_EQ(h->busy, 0);
        EXPECT_EQ(h->active, 1);
        EXPECT_EQ(ZEPHO_BufferSize(), 20000u);

        // Records of 1020 bytes: the fifth starts past the wrap limit and
        // goes to the start again.
        std::string text(1000, 't');
        // 1001 text bytes pad to 1004, the category takes 4, and time, lengths and kind take 12,
        // which makes 1020. The fourth record starts near 3060 and is still allowed; it leaves the
        // position at 4080 or more, beyond 20000 - 16656 = 3344.
        for (int i = 0; i < 4; ++i)
            ZEPHO_LogString("w", text.c_str());
        uint8_t *before_wrap = h->write_pos;
        // Passing the limit does not wrap by itself. The next record does it when it begins, and
        // the mark then keeps the place where the older data ended.
        EXPECT_EQ(h->wrap_mark, nullptr);
        ZEPHO_LogString("w", "after the wrap");
        EXPECT_EQ(h->wrap_mark, before_wrap);
        auto records = rne_records_of(context);
        // Decoding gives only what was written since the wrap, not the four records before it.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, "after the wrap");

        ZEPHO_SetThreadBufferSize(ZEPHO_DEFAULT_BUFFER_SIZE);
    });
    // Resizing set the size for later buffers; put it back for the others.
    EXPECT_EQ(ZEPHO_BufferSize(), static_cast<uint32_t>(ZEPHO_DEFAULT_BUFFER_SIZE));
    (void)old_size;
}

TEST(ZephoBuffer, SmallestSizeStillHoldsTheLargestRecord)
{
    std::string category(300, 'c');
    std::string huge(20000, 'h');
    on_fresh_thread([&] {
        ZEPHO_SetThreadBufferSize(ZEPHO_MAX_RECORD);
        ZEPHO_Context context = ZEPHO_Init();
        ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
        ZEPHO_Scope scope = {category.c_str(), 0};
        for (int i = 0; i < 3; ++i) {
            // A counter-high record in front of the largest record.
            h->counter_high ^= 1;
            ZEPHO_ScopeEnter(&scope, huge.c_str());
            // Two of these records do not fit into one run, so the bound holds only if each pass
            // starts again at data_start instead of appending.
            EXPECT_LE(h->write_pos, h->data_start + ZEPHO_MAX_RECORD_RUN);
        }
        ZEPHO_SetThreadBufferSize(ZEPHO_DEFAULT_BUFFER_SIZE);
    });
}

TEST(ZephoBuffer, ReplayByteStopsAllRecording)
{
    on_fresh_thread([] {
        qvx_repl_byte = 1;
        ZEPHO_LogString("r", "nothing");
        ZEPHO_LogU32("r", 1);
        ZEPHO_FunctionEnter();
        ZEPHO_LogMarker(1, 1);
        // Cleared before ZEPHO_Init and before the assertion that can leave the lambda early, so
        // that the cases after this one record again.
        qvx_repl_byte = 0;
        // No buffer was made for the thread: Init makes its first one now,
        // and it is empty.
        ZEPHO_Context context = ZEPHO_Init();
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(rne_records_of(context).empty());
    });
}

class ZephoFiles : public ScratchDir {
protected:
    // Name of a thread's dump file: process id, underscore, thread id. The id has to be that of
    // the thread that logged, so callers ask for it inside the thread's body or save it there.
    std::string rne_name(uint32_t tid) const
    {
        return path(std::to_string(getpid()) + "_" + std::to_string(tid) + ".rne");
    }
};

TEST_F(ZephoFiles, DumpWritesTheHeaderAndTheUsedData)
{
    std::string file;
    std::string memory;
    on_fresh_thread([&] {
        ZEPHO_LogString("d", "one");
        ZEPHO_LogU64("d", 2);
        ZEPHO_Context context = ZEPHO_Init();
        ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
        ZEPHO_DumpThreadRNEFile(root_.c_str());
        // The flag is down again in memory, while the copy in the file, checked below, still has
        // it up.
        EXPECT_EQ(h->dumping, 0);
        file = rne_name(plat_thread_id());
        // Copied while the thread is alive, since its buffer goes when it ends. Nothing is logged
        // after the dump, so this range is the one that was written out.
        memory.assign(reinterpret_cast<const char *>(h->data_start),
                      static_cast<size_t>(h->write_pos - h->data_start));
    });
    std::string content = read(file);
    // The file ends at the write position: its size follows the data in use, not the size of the
    // buffer.
    ASSERT_EQ(content.size(), ZEPHO_HEADER_SIZE + memory.size());
    EXPECT_EQ(mode_of(file), 0600u);
    ZEPHO_ThreadLogHeader h;
    memcpy(&h, content.data(), sizeof h);
    EXPECT_EQ(h.magic[0], 0x12);
    EXPECT_EQ(h.magic[1], 0x02);
    EXPECT_EQ(h.magic[2], 0x44);
    EXPECT_EQ(h.dumping, 1);  // set while the file was written
    EXPECT_GE(h.dump_time_ns, h.start_time_ns);
    // The start time must count nanoseconds from 1970. A clock that counts from boot would give a
    // far smaller number and fail here.
    EXPECT_GT(h.start_time_ns, 1600000000LL * 1000000000LL);
    char exe[4096];
    ASSERT_EQ(plat_program_file_name(exe, sizeof exe), 0);
    EXPECT_STREQ(h.module, exe);
    EXPECT_EQ(content.substr(ZEPHO_HEADER_SIZE), memory);
    auto records = rne_records(
        reinterpret_cast<const uint8_t *>(content.data()) + ZEPHO_HEADER_SIZE,
        reinterpret_cast<const uint8_t *>(content.data()) + content.size());
    // At least two rather than exactly two, because a counter-high record may come first; the
    // 64-bit value is the last record either way.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back().value, 2u);
}

TEST_F(ZephoFiles, ShorterDumpReplacesALongerOne)
{
    std::string file;
    on_fresh_thread([&] {
        // Ten texts of 5000 characters put more than 50000 bytes into the first dump. The second
        // goes to the same name, so without truncation the old tail would stay behind the new data
        // and be decoded as records.
        std::string text(5000, 'x');
        for (int i = 0; i < 10; ++i)
            ZEPHO_LogString("big", text.c_str());
        ZEPHO_DumpThreadRNEFile(root_.c_str());
        file = rne_name(plat_thread_id());
        EXPECT_GT(read(file).size(), 50000u);
        // Emptied: the next dump is only the header and one record.
        ZEPHO_SetThreadBufferSize(ZEPHO_DEFAULT_BUFFER_SIZE);
        ZEPHO_LogString("s", "small");
        ZEPHO_DumpThreadRNEFile(root_.c_str());
    });
    std::string content = read(file);
    ASSERT_GE(content.size(), static_cast<size_t>(ZEPHO_HEADER_SIZE));
    auto records = rne_records(
        reinterpret_cast<const uint8_t *>(content.data()) + ZEPHO_HEADER_SIZE,
        reinterpret_cast<const uint8_t *>(content.data()) + content.size());
    ASSERT_FALSE(records.empty());
    // The new buffer may open with a counter-high record, in which case the text is in the one
    // after it.
    EXPECT_EQ(records.front().kind == ZEPHO_KIND_COUNTER_HIGH ? records[1].text
                                                              : records[0].text,
              "small");
    // The small record takes 24 bytes: 12 fixed, 4 for the category and 8 for "small" with its
    // terminator. A bound of 64 leaves room for a counter-high record but none for old data.
    EXPECT_LT(content.size(), static_cast<size_t>(ZEPHO_HEADER_SIZE + 64));
}

TEST_F(ZephoFiles, DumpNeverFollowsALinkOrWritesAnotherUsersFile)
{
    std::string target = write("target", "keep");
    std::string link_name;
    std::string foreign;
    // Giving a file to another user needs root. Root is also where the check tells most, because
    // file permissions alone would not stop the write there.
    bool can_chown = geteuid() == 0;
    on_fresh_thread([&] {
        ZEPHO_LogString("l", "x");
        link_name = rne_name(plat_thread_id());
        ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
        ZEPHO_DumpThreadRNEFile(root_.c_str());
        // Leaves only the lambda; the checks on the link and its target below still run.
        if (!can_chown)
            return;
        // The same dump into a directory that holds another user's file of
        // that name.
        std::string other = mkdir("other");
        foreign = other + "/" + std::to_string(getpid()) + "_" +
                  std::to_string(plat_thread_id()) + ".rne";
        std::ofstream(foreign) << "theirs";
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        ZEPHO_DumpThreadRNEFile(other.c_str());
    });
    EXPECT_EQ(read(target), "keep");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. The link has to be still in
    // place, not replaced by a regular file.
    ASSERT_EQ(lstat(link_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (can_chown) {
        EXPECT_EQ(read(foreign), "theirs");
    }
}

TEST_F(ZephoFiles, EndingThreadWritesItsFileWhenADumpDirectoryIsSet)
{
    uint32_t with_dir = 0;
    uint32_t without_dir = 0;
    // The directory matters when the thread ends, so it is set before the thread starts and
    // cleared after it was joined. Both thread ids are saved inside the threads, as the file names
    // are needed once they are gone.
    ZEPHO_SetDumpDirectory(root_.c_str());
    EXPECT_STREQ(ZEPHO_GetDumpDirectory(), root_.c_str());
    on_fresh_thread([&] {
        ZEPHO_LogString("exit", "written at the end");
        with_dir = plat_thread_id();
    });
    // Null turns writing at thread end off again, for the second thread here and for the cases
    // that follow.
    ZEPHO_SetDumpDirectory(nullptr);
    on_fresh_thread([&] {
        ZEPHO_LogString("exit", "not written");
        without_dir = plat_thread_id();
    });
    std::string content = read(rne_name(with_dir));
    ASSERT_GT(content.size(), static_cast<size_t>(ZEPHO_HEADER_SIZE));
    EXPECT_NE(content.find("written at the end"), std::string::npos);
    EXPECT_FALSE(exists(rne_name(without_dir)));
}

// on_fresh_thread joins before the loop goes on, so no two of these fifty threads are alive
// together and one entry is enough for them all.
TEST(ZephoBuffer, EndedThreadsGiveTheirEntriesBack)
{
    // Many short-lived threads, one after another, never pile up memory:
    // each reuses the buffer entry of the one before. Run under the
    // sanitizers, a buffer that is not released shows as a leak.
    for (int i = 0; i < 50; ++i)
        on_fresh_thread([] { ZEPHO_LogString("t", "short life"); });
}

// ---- File-backed buffers ------------------------------------------------------
// Whether buffers are file-backed is decided once per process, with its
// first buffer: these cases run in processes of their own.

namespace {

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// passes for a missing file. The scenario therefore checks the file's size before such a search.
std::string file_text(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// -1 means that the file cannot be found, and the scenarios use it to check that a file is gone or
// was never made.
off_t size_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// The name of a file-backed buffer differs from a dump's by "_map", so both can lie in one
// directory. The process id is read at each call, so a forked child would get a name of its own.
std::string map_name(const std::string &dir, uint32_t tid)
{
    return dir + "/" + std::to_string(getpid()) + "_" + std::to_string(tid) +
           "_map.rne";
}

}  // namespace

// Reports the failed condition to the parent process and ends the scenario with code 2. It returns
// from the enclosing function, so it belongs in the scenario body itself and not in a thread's
// lambda, where the return would end only that thread.
#define CHILD_CHECK(cond)                                                     \
    do {                                                                      \
        if (!(cond)) {                                                        \
            report("failed at line %d: %s", __LINE__, #cond);                 \
            return 2;                                                         \
        }                                                                     \
    } while (0)

CHILD_SCENARIO(ZephoMapped)
{
    std::string dumps = scenario_arg() + "/dumps";
    // The environment has to be complete before the first ZEPHO_Init, which settles for the whole
    // process whether buffers are files. The no-map variable is removed in case it was inherited.
    setenv("QVX_RNE_DUMP_PATH", dumps.c_str(), 1);
    setenv("QVX_ZEPHO_LOG_SIZE", "64k", 1);
    unsetenv("QVX_ZEPHO_NO_MAP_LOGS");
    ZEPHO_Context context = ZEPHO_Init();
    CHILD_CHECK(context != nullptr);
    CHILD_CHECK(ZEPHO_DumpEnabled());
    std::string mine = map_name(dumps, plat_thread_id());
    // The file holds the header and then the whole data area, used or not, unlike a dump, which
    // stops at the write position.
    CHILD_CHECK(size_of(mine) == 65536 + ZEPHO_HEADER_SIZE);
    ZEPHO_LogString("m", "in the file");
    // The file is the buffer: a reader sees the record without a dump.
    std::string content = file_text(mine);
    CHILD_CHECK(content.compare(0, 3, "\x12\x02\x44") == 0);
    CHILD_CHECK(content.find("in the file") != std::string::npos);

    // Another thread's file goes when the thread ends.
    std::string theirs;
    // Measured inside the thread, while its file exists, and checked after the join. The starting
    // value of -1 makes the check fail if the thread never gets that far.
    off_t theirs_size = -1;
    std::thread t([&] {
        ZEPHO_LogString("m", "other thread");
        theirs = map_name(dumps, plat_thread_id());
        theirs_size = size_of(theirs);
    });
    t.join();
    CHILD_CHECK(theirs_size == 65536 + ZEPHO_HEADER_SIZE);
    CHILD_CHECK(size_of(theirs) == -1);

    // Resizing maps the file again at its new size.
    ZEPHO_SetThreadBufferSize(32768);
    CHILD_CHECK(size_of(mine) == 32768 + ZEPHO_HEADER_SIZE);
    ZEPHO_LogString("m", "after resize");
    CHILD_CHECK(file_text(mine).find("after resize") != std::string::npos);

    // A forked child writes into a copy of its own and leaves the file alone.
    ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(ZEPHO_Init());
    // The position is kept in the header, which lies in the file along with the data. If the child
    // still shared the mapping, its hundred records would move the parent's position too.
    uint8_t *pos = h->write_pos;
    // Output still waiting in stdio would be copied by the fork and printed a second time when the
    // child's exit flushes it.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < 100; ++i)
            ZEPHO_LogString("child", "not in the parent's file");
        ZEPHO_DumpThreadRNEFile(dumps.c_str());
        // exit, not _exit, so the child's exit handlers run as well. The parent's file must
        // survive them, which the size check after waitpid shows.
        exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CHILD_CHECK(size_of(mine) == 32768 + ZEPHO_HEADER_SIZE);
    CHILD_CHECK(h->write_pos == pos);
    CHILD_CHECK(file_text(mine).find("not in the parent") == std::string::npos);
    // The child's dump names the child and its own thread.
    std::string child_dump = dumps + "/" + std::to_string(child) + "_" +
                             std::to_string(child) + ".rne";
    // A forked child has a single thread, whose id on Linux equals the process id, so the same
    // number appears twice in the name.
    CHILD_CHECK(file_text(child_dump).find("not in the parent") != std::string::npos);
    report("ok");
    return 0;
}

// That the last thread's file goes at process exit can be seen only from outside, so the parent
// looks through the directory once the child has ended. Plain dumps may remain there, like the one
// the forked child wrote; just the "_map" names count as left over.
TEST_F(ZephoFiles, BuffersLiveInFilesThatGoWithTheirThreads)
{
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("ZephoMapped", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"ok"});
    // The thread that ended the process released its file at exit.
    for (const auto &e : std::filesystem::directory_iterator(root_ + "/dumps"))
        EXPECT_EQ(e.path().string().find("_map.rne"), std::string::npos) << e.path();
}

CHILD_SCENARIO(ZephoNotMapped)
{
    std::string dumps = scenario_arg() + "/dumps";
    // The dump path is set as in ZephoMapped, so it is the no-map variable that keeps the buffer
    // out of a file. Both size variables are removed, since an inherited value would upset the
    // check for the default size.
    setenv("QVX_RNE_DUMP_PATH", dumps.c_str(), 1);
    setenv("QVX_ZEPHO_NO_MAP_LOGS", "", 1);
    unsetenv("QVX_ZEPHO_LOG_SIZE");
    unsetenv("QVX_ZEPHO_LOG_BYTES");
    CHILD_CHECK(ZEPHO_Init() != nullptr);
    CHILD_CHECK(!ZEPHO_DumpEnabled());
    CHILD_CHECK(size_of(map_name(dumps, plat_thread_id())) == -1);
    CHILD_CHECK(ZEPHO_BufferSize() == ZEPHO_DEFAULT_BUFFER_SIZE);
    report("ok");
    return 0;
}
#undef CHILD_CHECK

TEST_F(ZephoFiles, NoFileBackedBuffersWhenAskedNotTo)
{
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("ZephoNotMapped", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"ok"});
}
