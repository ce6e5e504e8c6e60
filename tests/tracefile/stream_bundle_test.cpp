// Byte streams over files, bundle members and memory; bundles written,
// read and extracted with their CRCs; a trace file read from inside a
// bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tracefile/file_bundle.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_stream.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// Writes bundles, picks their bytes apart, and reads them back as streams, as extracted files and
// as a trace. FileBundleBuilder and WriteFileBundle make the current format; bundles with older
// layouts or unusual names are put together byte by byte, and damaged ones are made by changing or
// cutting bytes. Streams over plain files, members and memory share one interface, so the tests
// compare how they treat positions and ends. Extraction is checked through its return value, the
// files it leaves, the captured messages and the listener's record.
class Bundles : public TraceFileTest {
protected:
    std::string WriteText(const std::string &name, const std::string &content)
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
};

class Listener : public FileBundlerListener {
public:
    // The call is recorded before the limit is tested, so stop_after counts the refused call too:
    // with 1, the first call already answers false. A null member name is stored as an empty
    // string.
    bool progress(const char *member, int32_t m, int32_t overall) override
    {
        calls.push_back({member ? member : "", m, overall});
        return calls.size() < stop_after;
    }
    struct Call {
        std::string member;
        int32_t member_percent;
        int32_t overall;
    };
    std::vector<Call> calls;
    size_t stop_after = SIZE_MAX;
};

TEST_F(Bundles, NamesSplitAtTheSeparator)
{
    // The split is at the first separator, so "dir/b.bnd?*?Trace?*?x" gives the member
    // "Trace?*?x". A separator with nothing before it does not split, and both results then stay
    // null.
    struct Case {
        const char *path;
        bool split;
        const char *bundle;
        const char *member;
    } cases[] = {
        {"b?*?m", true, "b", "m"},
        {"dir/b.bnd?*?Trace?*?x", true, "dir/b.bnd", "Trace?*?x"},
        {"?*?m", false, nullptr, nullptr},
        {"plain.tra", false, nullptr, nullptr},
        {nullptr, false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        char *bundle = nullptr;
        char *member = nullptr;
        EXPECT_EQ(SplitBundlePath(c.path, &bundle, &member), c.split);
        if (c.split) {
            EXPECT_STREQ(bundle, c.bundle);
            EXPECT_STREQ(member, c.member);
        } else {
            EXPECT_EQ(bundle, nullptr);
            EXPECT_EQ(member, nullptr);
        }
        // The two strings belong to the caller and are released with the library's own hook, which
        // is also called with null for the names that did not split.
        gen_free_hook(bundle);
        gen_free_hook(member);
    }
    // A name without the separator is an ordinary file.
    WriteText("plain", "xy");
    StreamInterface *s = OpenStream(path("plain").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getc(), 'x');
    s->close();
}

TEST_F(Bundles, DataStreamPositions)
{
    const uint8_t bytes[] = {0xFF, 0x01};
    StreamInterface *s = NewDataStream(bytes, 2);
    ASSERT_NE(s, nullptr);
    // Bytes come back as 0 to 255, so 0xFF reads as 255 and can't be confused with the -1 that
    // marks the end.
    EXPECT_EQ(s->getc(), 255);
    EXPECT_EQ(s->getc(), 1);
    EXPECT_EQ(s->getc(), -1);
    EXPECT_TRUE(s->eof());
    // Position 2, just past the last byte, is allowed, but 3 is not, and the refused seek leaves
    // the position at 2. Going back one from the end then leaves a single byte, so a read of 5
    // returns 1.
    EXPECT_EQ(s->seek(2, SEEK_SET), 0);
    EXPECT_NE(s->seek(3, SEEK_SET), 0);
    EXPECT_EQ(s->tell(), 2);
    EXPECT_EQ(s->seek(-1, SEEK_END), 0);
    uint8_t b = 0;
    EXPECT_EQ(s->read(&b, 5), 1u);
    EXPECT_EQ(b, 1);
    gen_mapping *m = nullptr;
    // Memory has no file behind it, so it offers neither a mapping nor a file name and base.
    // Callers must be ready to fall back to plain reads.
    EXPECT_EQ(s->map(1, 0, &m), nullptr);
    const char *name = nullptr;
    uint64_t base = 0;
    EXPECT_FALSE(s->file_name_and_base(&name, &base));
    EXPECT_EQ(s->close(), 0);
    // A null pointer is refused when a length comes with it, but is fine for an empty stream.
    EXPECT_EQ(NewDataStream(nullptr, 1), nullptr);
    StreamInterface *empty = NewDataStream(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    empty->close();
}

TEST_F(Bundles, MemberStreams)
{
    FileBundleBuilder builder;
    std::string hundred(100, 'a');
    // The last byte differs from the rest, so a read that is off by one at the member's end shows
    // up.
    hundred[99] = 'z';
    builder.AddData("head", 4, "first");
    builder.AddData(hundred.data(), hundred.size(), "dir/Second");
    WriteText("empty.txt", "");
    builder.AddFile(path("empty.txt").c_str(), "Empty");
    ASSERT_TRUE(WriteFileBundle(&builder, path("b.bnd").c_str(), nullptr, "", ""));
    ASSERT_TRUE(IsFileBundle(path("b.bnd").c_str()));

    // Names match without case; the member's base name was kept.
    StreamInterface *s = OpenStream((path("b.bnd") + "?*?SECOND").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->seek(99, SEEK_SET), 0);
    EXPECT_EQ(s->getc(), 'z');
    // With SEEK_SET the last valid position is 99, though seeking to the end from SEEK_END does
    // give 100. This is stricter than the memory stream, which accepts its own length.
    EXPECT_NE(s->seek(100, SEEK_SET), 0);
    EXPECT_EQ(s->seek(0, SEEK_END), 0);
    EXPECT_EQ(s->tell(), 100);
    // Reaching the end by seeking does not set the end state, even though the next read returns
    // nothing.
    EXPECT_FALSE(s->eof());
    char buf[8];
    EXPECT_EQ(s->read(buf, 8), 0u);
    EXPECT_EQ(s->getc(), -1);  // the next member's bytes are not this one's
    const char *name = nullptr;
    uint64_t base = 0;
    ASSERT_TRUE(s->file_name_and_base(&name, &base));
    EXPECT_EQ(std::string(name), path("b.bnd"));
    Bytes file = ReadFile(path("b.bnd"));
    EXPECT_EQ(base + 100, file.size() - 0);  // "Second" ends where "Empty" (0 bytes) ends
    gen_mapping *m = nullptr;
    // The mapping offset counts from the start of the member, not from the current position, which
    // is at the end here. A length of 101 would run past the member and is refused.
    const char *view = static_cast<const char *>(s->map(100, 0, &m));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 100), hundred);
    EXPECT_EQ(s->unmap(m), 0);
    EXPECT_EQ(s->map(101, 0, &m), nullptr);
    s->close();

    BundledFileStream *empty = OpenBundleMember((path("b.bnd") + "?*?empty").c_str());
    ASSERT_NE(empty, nullptr);
    // The whole content comes back with a zero byte after it, so an empty member gives an empty
    // string and not null. The caller frees it with the hook.
    char *whole = ReadWholeStream(empty);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[0], '\0');
    gen_free_hook(whole);
    empty->close();
    BundledFileStream *first = OpenBundleMember((path("b.bnd") + "?*?first").c_str());
    whole = ReadWholeStream(first);
    EXPECT_STREQ(whole, "head");
    gen_free_hook(whole);
    first->close();

    EXPECT_EQ(OpenStream((path("b.bnd") + "?*?none").c_str()), nullptr);
    EXPECT_EQ(OpenStream((path("missing.bnd") + "?*?first").c_str()), nullptr);
}

TEST_F(Bundles, Format1002Layout)
{
    FileBundleBuilder builder;
    builder.AddData("123456789", 9, "m.txt");
    ASSERT_TRUE(WriteFileBundle(&builder, path("one.bnd").c_str(), nullptr, "", ""));
    Bytes f = ReadFile(path("one.bnd"));
    // The header is 20 bytes: format 4, data base 8, member count 8. The one entry has a 2-byte
    // name length, 5 bytes of name, and 8 bytes each for size and offset, so the entries end at
    // 43.
    const size_t entries_end = 20 + 2 + 5 + 16;
    EXPECT_EQ(LE(f, 0, 4), 1002u);
    EXPECT_EQ(LE(f, 12, 8), 1u);
    EXPECT_EQ(LE(f, 20, 2), 5u);
    EXPECT_EQ(LE(f, 27, 8), 9u);
    EXPECT_EQ(LE(f, 35, 8), 0u);
    EXPECT_EQ(LE(f, entries_end, 8), 0u);  // a memory member's time
    EXPECT_EQ(f[entries_end + 8], 0xFF);
    // The sum starts from all ones and is stored without the final inversion. The usual CRC-32 of
    // these nine digits is 0xCBF43926, and its complement is 0x340BC6D9. Comparing with a common
    // CRC tool needs that inversion.
    EXPECT_EQ(LE(f, entries_end + 9, 4), 0x340BC6D9u);
    EXPECT_EQ(LE(f, entries_end + 13, 4), 0u);  // two empty strings
    // This field points back to the two description strings, at 56 here, so a reader can find them
    // from the end of the directory.
    EXPECT_EQ(LE(f, entries_end + 17, 8), entries_end + 13);
    EXPECT_EQ(std::string(f.begin() + entries_end + 25, f.begin() + entries_end + 35), "FileBundle");
    // The directory ends at 43 + 35 = 78, where the data begins; nine bytes of data make a file of
    // 87.
    EXPECT_EQ(LE(f, 4, 8), entries_end + 35);
    EXPECT_EQ(f.size(), entries_end + 35 + 9);

    BundleCrc32 crc;
    EXPECT_EQ(crc.entry(1), 0x77073096u);
    // Entry 128 is the reversed polynomial itself: its single bit is shifted down seven times and
    // meets the polynomial on the eighth step.
    EXPECT_EQ(crc.entry(128), 0xEDB88320u);
    EXPECT_EQ(crc.Update(0xFFFFFFFFu, "123456789", 9), 0x340BC6D9u);

    char *a = nullptr;
    char *b = nullptr;
    ASSERT_TRUE(WriteFileBundle(&builder, path("desc.bnd").c_str(), nullptr, "first", "second"));
    ASSERT_TRUE(ReadBundleDescription(path("desc.bnd").c_str(), &a, &b));
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(b, "second");
    gen_free_hook(a);
    gen_free_hook(b);
    EXPECT_FALSE(ReadBundleDescription(path("missing").c_str(), &a, &b));
}

// A format-1001 bundle, which nothing here writes.
Bytes Bundle1001(const std::vector<std::pair<std::string, std::string>> &members)
{
    // The directory and the data grow side by side, since the data base in the header is known
    // only once the directory is complete.
    Bytes dir;
    Bytes data;
    for (const auto &m : members) {
        Put(dir, m.first.size(), 2);
        dir.insert(dir.end(), m.first.begin(), m.first.end());
        Put(dir, m.second.size(), 4);
        // The offset is taken before the content is appended and counts from the data base. For
        // "alpha" and "beta" the offsets are 0 and 5.
        Put(dir, data.size(), 4);
        data.insert(data.end(), m.second.begin(), m.second.end());
    }
    Bytes f;
    Put(f, 1001, 4);
    // The header is 12 bytes, so two members with 5-letter names, at 2 + 5 + 4 + 4 = 15 bytes
    // each, put the data base at 12 + 30 = 42.
    Put(f, 12 + dir.size(), 4);
    Put(f, members.size(), 4);
    f.insert(f.end(), dir.begin(), dir.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

void WriteBytes(const std::string &p, const Bytes &b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

TEST_F(Bundles, Extraction)
{
    WriteText("src.txt", "from a file");
    // The old time makes sure that a file merely created during the test can't pass the time check
    // after extraction.
    ASSERT_EQ(gen_set_file_times(path("src.txt").c_str(), 1000000, 1234567, false), 0);
    FileBundleBuilder builder;
    // Without a member name the file's base name is used, which is why src.txt appears in the
    // output directory.
    builder.AddFile(path("src.txt").c_str(), nullptr);
    builder.AddData("memory", 6, "mem.bin");
    builder.AddData("skipped", 7, "skip.bin");
    Listener writing;
    ASSERT_TRUE(WriteFileBundle(&builder, path("x.bnd").c_str(), &writing, "", ""));
    EXPECT_EQ(writing.calls.back().member, "");
    EXPECT_EQ(writing.calls.back().overall, 100);

    std::filesystem::create_directory(path("out"));
    {
        FileBundle bundle(path("x.bnd").c_str());
        // The list ends with a null pointer, and its names match without regard to case: the
        // member is skip.bin.
        const char *excluded[] = {"SKIP.BIN", nullptr};
        Listener listener;
        MessageCapture messages;
        ASSERT_TRUE(bundle.Extract(path("out").c_str(), excluded, false, &listener, true));
        EXPECT_TRUE(messages.all().empty());
        EXPECT_EQ(listener.calls.back().member, "");
        EXPECT_EQ(listener.calls.back().overall, 100);
    }
    EXPECT_EQ(ReadFile(path("out/src.txt")), Bytes({'f', 'r', 'o', 'm', ' ', 'a', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_FALSE(std::filesystem::exists(path("out/skip.bin")));
    struct stat st {};
    ASSERT_EQ(stat(path("out/src.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567);  // the member's own time
    struct stat bst {};
    ASSERT_EQ(stat(path("x.bnd").c_str(), &bst), 0);
    ASSERT_EQ(stat(path("out/mem.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, bst.st_mtime);  // a memory member gets the bundle's

    // A flipped member byte is warned about; the member is still extracted.
    Bytes f = ReadFile(path("x.bnd"));
    // The first 8-byte field after the format is where the data starts, and the 11 bytes of "from
    // a file" come before "memory". Flipping the lowest bit turns its m into an l.
    f[LE(f, 4, 8) + 11] ^= 1;  // first byte of "memory"
    WriteBytes(path("flipped.bnd"), f);
    std::filesystem::create_directory(path("out2"));
    {
        FileBundle bundle(path("flipped.bnd").c_str());
        MessageCapture messages;
        EXPECT_TRUE(bundle.Extract(path("out2").c_str(), nullptr, false, nullptr, true));
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_EQ(messages.texts()[0], "CRC did not match for mem.bin\n");
        // Without verify nothing is checked.
        messages.clear();
        // The directory already holds the members of the first pass, so this call passes true as
        // the third argument where the extraction into an empty directory passed false.
        EXPECT_TRUE(bundle.Extract(path("out2").c_str(), nullptr, true, nullptr, false));
        EXPECT_TRUE(messages.all().empty());
    }

    // A listener answering false stops the writer, which leaves no file.
    Listener cancel;
    // The writer is stopped at its very first report, because the record then has one call and 1 <
    // 1 is false.
    cancel.stop_after = 1;
    EXPECT_FALSE(WriteFileBundle(&builder, path("cancel.bnd").c_str(), &cancel, "", ""));
    EXPECT_FALSE(std::filesystem::exists(path("cancel.bnd")));

    // Members of no bytes: every percentage is 100.
    FileBundleBuilder zero;
    WriteText("z1", "");
    zero.AddFile(path("z1").c_str(), nullptr);
    Listener zeros;
    ASSERT_TRUE(WriteFileBundle(&zero, path("zero.bnd").c_str(), &zeros, "", ""));
    for (const auto &c : zeros.calls) {
        EXPECT_EQ(c.overall, 100);
    }
}

TEST_F(Bundles, MemberNamesMustBePlain)
{
    MessageCapture messages;
    std::filesystem::create_directory(path("out"));
    struct Case {
        const char *name;
    } cases[] = {{"../evil"}, {"/tmp/evil"}, {"a/b"}, {"a\\b"}, {".."}, {""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The older format is written by hand because the builder keeps just the base name of a
        // member: "dir/Second" was found as "Second" above, so "../evil" would not survive it.
        WriteBytes(path("bad.bnd"), Bundle1001({{c.name, "x"}}));
        FileBundle bundle(path("bad.bnd").c_str());
        EXPECT_FALSE(bundle.Extract(path("out").c_str(), nullptr, true, nullptr, false));
    }
    // Seen from the output directory, "../evil" would land here. The next check covers names that
    // would have left something inside the directory.
    EXPECT_FALSE(std::filesystem::exists(path("evil")));
    EXPECT_TRUE(std::filesystem::is_empty(path("out")));

    // Format 1001: no times, no CRCs, no progress; a truncated member fails.
    WriteBytes(path("old.bnd"), Bundle1001({{"a.txt", "alpha"}, {"b.txt", "beta"}}));
    ASSERT_TRUE(IsFileBundle(path("old.bnd").c_str()));
    {
        FileBundle bundle(path("old.bnd").c_str());
        Listener listener;
        // Verify is on, yet the extraction succeeds, as this format has no checksums to compare.
        ASSERT_TRUE(bundle.Extract(path("out").c_str(), nullptr, false, &listener, true));
        EXPECT_TRUE(listener.calls.empty());
        EXPECT_FALSE(ReadBundleDescription(path("old.bnd").c_str(), nullptr, nullptr));
    }
    EXPECT_EQ(ReadFile(path("out/b.txt")), Bytes({'b', 'e', 't', 'a'}));
    Bytes cut = Bundle1001({{"c.txt", "gamma"}});
    // Three of the five bytes of "gamma" remain while the directory still says 5, so the member
    // can't be read in full.
    cut.resize(cut.size() - 2);
    WriteBytes(path("cut.bnd"), cut);
    FileBundle bundle(path("cut.bnd").c_str());
    EXPECT_FALSE(bundle.Extract(path("out").c_str(), nullptr, false, nullptr, false));

    // A symbolic link in the target directory is not followed.
    std::filesystem::create_symlink(path("victim"), path("out/link.txt"));
    WriteBytes(path("link.bnd"), Bundle1001({{"link.txt", "x"}}));
    FileBundle linked(path("link.bnd").c_str());
    EXPECT_FALSE(linked.Extract(path("out").c_str(), nullptr, true, nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(path("victim")));
    EXPECT_FALSE(IsFileBundle(path("victim").c_str()));
}

TEST_F(Bundles, TraceReadFromABundle)
{
    TraceFileInfo *info = NewInfo("plain.tra");
    std::vector<SimTracePacket> records;
    // One record in five is a data access, and instruction addresses repeat after 300 steps, so
    // the file holds mixed kinds and returning addresses rather than one plain run.
    for (uint32_t i = 0; i < 1500; ++i)
        records.push_back(i % 5 == 0 ? Data(0x2000 + i, i) : Inst(0x8000 + 4 * (i % 300), i));
    Save(info, records);
    FileBundleBuilder builder;
    builder.AddFile(path("plain.tra").c_str(), "TraceData.tra");
    ASSERT_TRUE(WriteFileBundle(&builder, path("session.bnd").c_str(), nullptr, "", ""));

    std::vector<std::vector<SimTracePacket>> got;
    // The second name is the bundle alone, without a member: the reader has to find TraceData.tra
    // inside it by itself.
    for (const char *name : {"plain.tra", "session.bnd"}) {
        TraceFileInfo *back = NewInfo(name);
        TraceFileInfoInit(back);
        TraceFileReader reader;
        // The order matters: opening reports failure through the error field, the header must be
        // read before packets are asked for, and the reader is closed before the next file is
        // opened.
        TraceFileReaderOpen(&reader, back);
        ASSERT_EQ(reader.error, nullptr) << name;
        ASSERT_TRUE(TraceFileReaderReadHeader(&reader)) << name;
        got.emplace_back(records.size());
        EXPECT_TRUE(TraceFileReaderReadPackets(&reader, 0, 1500, got.back().data()));
        TraceFileReaderClose(&reader, 0);
    }
    EXPECT_EQ(memcmp(got[0].data(), got[1].data(), 1500 * sizeof(SimTracePacket)), 0);
    // Two buffers that were never filled would also compare equal, so one known record is checked:
    // number 1 has the address 0x8000 + 4 * 1.
    EXPECT_EQ(got[1][1].inst.pc, 0x8004u);
}

TEST_F(Bundles, VerifyNeedsTheCrcs)
{
    MessageCapture messages;
    std::filesystem::create_directory(path("out"));
    // An excluded member with verify on is read and checked, not created.
    FileBundleBuilder builder;
    builder.AddData("keep", 4, "keep.bin");
    builder.AddData("excluded", 8, "excl.bin");
    ASSERT_TRUE(WriteFileBundle(&builder, path("v.bnd").c_str(), nullptr, "", ""));
    Bytes f = ReadFile(path("v.bnd"));
    // The offset 4 skips the bytes of "keep", and 0x20 turns the e of "excluded" into a capital.
    f[LE(f, 4, 8) + 4] ^= 0x20;  // first byte of the excluded member
    WriteBytes(path("v.bnd"), f);
    {
        FileBundle bundle(path("v.bnd").c_str());
        const char *excluded[] = {"excl.bin", nullptr};
        // A mismatch produces a message but not a failure, so callers that must know about damage
        // have to look at the messages.
        EXPECT_TRUE(bundle.Extract(path("out").c_str(), excluded, true, nullptr, true));
    }
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "CRC did not match for excl.bin\n");
    EXPECT_FALSE(std::filesystem::exists(path("out/excl.bin")));
    EXPECT_TRUE(std::filesystem::exists(path("out/keep.bin")));

    // A 1002 bundle whose directory ends before the 0xFF byte: verify
    // checks nothing.
    messages.clear();
    Bytes old;
    Put(old, 1002, 4);
    // The data base is 51: header, one entry, and the 8-byte time, with nothing after it. A reader
    // must compare its position with this value before it looks for the 0xFF byte, or it would
    // take the member's own data for checksums.
    Put(old, 20 + 2 + 5 + 16 + 8, 8);
    Put(old, 1, 8);
    Put(old, 5, 2);
    for (char c : std::string("a.bin"))
        old.push_back(static_cast<uint8_t>(c));
    Put(old, 3, 8);
    Put(old, 0, 8);
    Put(old, 0, 8);  // time
    old.insert(old.end(), {'x', 'y', 'z'});
    WriteBytes(path("noff.bnd"), old);
    {
        FileBundle bundle(path("noff.bnd").c_str());
        EXPECT_TRUE(bundle.Extract(path("out").c_str(), nullptr, true, nullptr, true));
    }
    EXPECT_TRUE(messages.all().empty());
    EXPECT_EQ(ReadFile(path("out/a.bin")), Bytes({'x', 'y', 'z'}));
}

}  // namespace
