// Rewriting the trailing sections of an existing file with new bookmarks.
#include <gtest/gtest.h>

#include "tracefile/tracefile_fixture.h"

namespace {

using Resave = TraceFileTest;

// Two bookmarks with a different value in each byte pair, so that swapped fields show. list points
// into records of the same object; a copy would still point to the original's array, so use it in
// place.
struct Marks {
    TraceBookmark records[2] = {{const_cast<char *>("start"), 1, 0x0102, 0x0304, 0x0506},
                                {const_cast<char *>("loop"), 0x123456789ull, 7, 8, 9}};
    TraceBookmarkList list = {2, 2, records};
};

// A saved file whose description keeps what a reader would leave.
TraceFileInfo *SavedFile(TraceFileTest *, TraceFileInfo *info, uint8_t version)
{
    std::vector<SimTracePacket> records = {Context(7, 5), Inst(0x8000, 100), Inst(0x8004),
                                           Data(4096, 7), Inst(0x8008)};
    // The 0 after the count keeps the block index in the description; the refusal test below
    // passes 1 to have it freed.
    EXPECT_TRUE(SaveTraceFile(info, records.data(), 5, 0, version, true, 1));
    return info;
}

TEST_F(Resave, TwoBookmarksRewriteOnlyTheTrailingSections)
{
    TraceFileInfo *info = SavedFile(this, NewInfo(), 14);
    Bytes before = ReadFile(info->file_name);
    // Taken before the call, as the description's offsets may change when the sections are written
    // again.
    uint64_t old_bookmarks = info->sections[TRACE_SECTION_BOOKMARKS];
    Marks marks;
    ASSERT_TRUE(ResaveTraceFileBookmarks(info, &marks.list));
    EXPECT_EQ(info->file, nullptr);  // closed
    Bytes after = ReadFile(info->file_name);
    EXPECT_EQ(Slice(after, 0, old_bookmarks), Slice(before, 0, old_bookmarks));
    Bytes want;
    Put(want, 0xD000000D, 4);
    Put(want, 2, 4);
    for (const char *text : {"start", "loop"}) {
        // The comparison gives 0 for "start" and 1 for "loop", the index of the record with that
        // name.
        const TraceBookmark &b = marks.records[text[0] == 'l'];
        Put(want, strlen(text), 2);
        want.insert(want.end(), text, text + strlen(text));
        Put(want, b.position, 8);
        Put(want, b.first, 2);
        // The third value comes before the second in the file. For "start" the bytes after the
        // position are 02 01, 06 05, 04 03.
        Put(want, b.third, 2);
        Put(want, b.second, 2);
    }
    EXPECT_EQ(Slice(after, old_bookmarks, want.size()), want);
    // The trailer at the new end points at the rewritten sections.
    EXPECT_EQ(LE(after, after.size() - 48 + 24, 8), old_bookmarks);
    EXPECT_EQ(LE(after, after.size() - 48 + 32, 8), old_bookmarks + want.size());
    EXPECT_EQ(LE(after, LE(after, after.size() - 8, 8), 4), 0xF000000Fu);
    // The process index is kept: {packet 0, space 5, thread 7}, count 1.
    uint64_t pids = old_bookmarks + want.size();
    EXPECT_EQ(LE(after, pids, 4), 0xE000000Eu);
    EXPECT_EQ(LE(after, pids + 4, 8), 0u);
    EXPECT_EQ(LE(after, pids + 12, 8), 5u);
    EXPECT_EQ(LE(after, pids + 20, 8), 7u);
    // The marker takes 4 bytes and the single record 24, so the count is at 28.
    EXPECT_EQ(LE(after, pids + 28, 8), 1u);

    // Fewer bookmarks leave a shorter file that still ends with its trailer.
    TraceBookmarkList none = {0, 0, nullptr};
    // The second call uses the same description, so the first must leave it fit for another.
    ASSERT_TRUE(ResaveTraceFileBookmarks(info, &none));
    Bytes again = ReadFile(info->file_name);
    // The first save had no bookmarks either. Dropping the two entries, 21 and 20 bytes, brings
    // back the old size, which holds only if the file is really cut.
    EXPECT_EQ(again.size(), before.size());
    EXPECT_EQ(Slice(again, 0, old_bookmarks + 8), Slice(before, 0, old_bookmarks + 8));
    EXPECT_EQ(LE(again, LE(again, again.size() - 8, 8), 4), 0xF000000Fu);
}

TEST_F(Resave, TheFileKeepsItsOwnVersion)
{
    TraceFileInfo *info = SavedFile(this, NewInfo(), 12);
    Bytes before = ReadFile(info->file_name);
    uint64_t old_bookmarks = info->sections[TRACE_SECTION_BOOKMARKS];
    // Set after the save, so that only the rewriting could pick it up.
    TraceFileVersion14Default = 1;
    Marks marks;
    ASSERT_TRUE(ResaveTraceFileBookmarks(info, &marks.list));
    Bytes after = ReadFile(info->file_name);
    // Byte 4, right after the magic, is the version.
    EXPECT_EQ(after[4], 12);
    EXPECT_EQ(Slice(after, 0, old_bookmarks), Slice(before, 0, old_bookmarks));
}

TEST_F(Resave, RefusedWithoutTheFileOrWhatAReaderLeaves)
{
    Marks marks;
    TraceFileInfo *gone = NewInfo("gone.tra");
    EXPECT_FALSE(ResaveTraceFileBookmarks(gone, &marks.list));

    // The generator's save frees the index; releasing drops the caches.
    for (bool release : {false, true}) {
        TraceFileInfo *info = NewInfo(release ? "released.tra" : "freed.tra");
        std::vector<SimTracePacket> records = {Inst(0x100)};
        ASSERT_TRUE(SaveTraceFile(info, records.data(), 1, release ? 0 : 1, 14, true, 1));
        if (release)
            TraceFileInfoReleasePackets(info);
        Bytes before = ReadFile(info->file_name);
        EXPECT_FALSE(ResaveTraceFileBookmarks(info, &marks.list));
        // A refusal has to come before the first write, or the file would lose its trailing
        // sections.
        EXPECT_EQ(ReadFile(info->file_name), before);
    }
}

}  // namespace
