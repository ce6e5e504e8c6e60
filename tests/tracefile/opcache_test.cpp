// Opcode caches: cache file names and pages, the mapping limit and its
// eviction order, sorted page insertion, the file section and release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/genoutfile.h"
#include "testmain/blocked_name.h"

#include "tracefile/tracefile_fixture.h"

namespace {

class Opcache : public TraceFileTest {
protected:
    // A description of the given format with its cache file named.
    TraceFileInfo *Named(uint32_t version = 14)
    {
        TraceFileInfo *info = NewInfo("c" + std::to_string(infos_.size()));
        info->version = version;
        OpcacheMakeFileName(info);
        return info;
    }

    // A format-14 description with its cache file open, as a batch leaves it.
    TraceFileInfo *Open()
    {
        TraceFileInfo *info = Named();
        EXPECT_TRUE(OpcacheOpenFile(info));
        return info;
    }

    static std::vector<uint64_t> Keys(const OpcacheSpace *space)
    {
        std::vector<uint64_t> keys;
        for (const auto &p : space->pages)
            keys.push_back(p->key);
        return keys;
    }
};

TEST_F(Opcache, CacheFilesAreNumberedInTheProcessDirectory)
{
    TraceFileInfo *a = Open();
    TraceFileInfo *b = Open();
    // Consecutive lower-case hexadecimal numbers ("1" first in a process).
    std::filesystem::path first(a->cache_name);
    std::string na = first.filename();
    std::string nb = std::filesystem::path(b->cache_name).filename();
    EXPECT_EQ(std::stoull(nb, nullptr, 16), std::stoull(na, nullptr, 16) + 1);
    EXPECT_EQ(nb.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string dir = first.parent_path().filename();
    EXPECT_EQ(dir, std::to_string(getpid()) + "_tfi_cache_" + dir.substr(dir.rfind('_') + 1));
    EXPECT_EQ(first.parent_path(), std::filesystem::path(b->cache_name).parent_path());

    // Format 10 files have no caches.
    EXPECT_EQ(Named(10)->cache_name, nullptr);
}

// The cache file is updated in place: a link, a pipe, a directory or a
// second link of another file at its name is refused with a line that
// names it and why, counted once, and the other name keeps its bytes.
TEST_F(Opcache, WhatIsNoFileOfItsOwnAtTheCacheIsRefused)
{
    for (const ostrix_test::BlockedName &k : ostrix_test::kNamesInTheWay) {
        SCOPED_TRACE(k.what);
        TraceFileInfo *info = Named();
        ASSERT_NE(info->cache_name, nullptr);
        const std::string name = info->cache_name;
        const std::string other = name + ".other";
        std::ofstream(other) << "keep";
        ASSERT_TRUE(ostrix_test::Place(k.placed, name, other));
        gen_output_failures_reset();
        alarm(30);  // a wait on the pipe would hold the case up
        MessageCapture capture;
        EXPECT_FALSE(OpcacheOpenFile(info));
        alarm(0);
        EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to open " + name + ": " + k.why});
        EXPECT_EQ(gen_output_failures(), 1u);
        EXPECT_EQ(info->cache_fd, -1);
        std::ifstream kept(other);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        std::filesystem::remove(name);
        unlink(other.c_str());
    }
    gen_output_failures_reset();
}

// A cache whose end cannot be found (a file of the process's own that
// takes no seek from its end) fails as a refused open does: named with the
// system's reason and counted once.
TEST_F(Opcache, ACacheWhoseEndCannotBeFoundIsToldAndCounted)
{
    const char *no_end = "/proc/self/comm";
    const int probe = open(no_end, O_RDWR);
    if (probe < 0)
        GTEST_SKIP() << "no " << no_end << " to write";
    errno = 0;
    const bool seeks = lseek(probe, 0, SEEK_END) >= 0;
    const int err = errno;
    close(probe);
    if (seeks)
        GTEST_SKIP() << no_end << " takes a seek from its end";
    TraceFileInfo *info = NewInfo("noend");
    info->version = 14;
    info->cache_name = gen_strdup(no_end);
    gen_output_failures_reset();
    MessageCapture capture;
    EXPECT_FALSE(OpcacheOpenFile(info));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{std::string("Failed to open ") + no_end + ": " +
                                                        strerror(err)});
    EXPECT_EQ(gen_output_failures(), 1u);
    EXPECT_EQ(info->cache_fd, -1);
    // Not the test's to remove at the release.
    gen_free_hook(info->cache_name);
    info->cache_name = nullptr;
    gen_output_failures_reset();
}

TEST_F(Opcache, FirstInstructionOfASpaceAppendsAZeroPage)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 3);
    EXPECT_EQ(info->current_page, nullptr);
    EXPECT_EQ(std::filesystem::file_size(info->cache_name), 0u);
    OpcacheFindOrAddPage(info, 0x80);
    EXPECT_EQ(std::filesystem::file_size(info->cache_name), 4096u);
    EXPECT_EQ(info->mapped_pages, 1u);
    ASSERT_NE(info->current_page->entries, nullptr);
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(info->current_page->entries[i].size, 0);
    // Writes through the view reach the cache file.
    info->current_page->entries[1].opcode = 0x11223344;
    OpcacheUnmapAll(info);
    Bytes cache = ReadFile(info->cache_name);
    EXPECT_EQ(LE(cache, 16, 4), 0x11223344u);
}

TEST_F(Opcache, The2049thMappingEvictsTheFirstMappedEvenWhenJustUsed)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 0);
    for (uint64_t k = 0; k < OPCACHE_MAX_MAPPED; ++k)
        OpcacheFindOrAddPage(info, k);
    EXPECT_EQ(info->mapped_pages, 2048u);
    OpcachePage *first = info->current_space->pages[0].get();
    OpcacheFindOrAddPage(info, 0);  // using it does not move it
    EXPECT_EQ(info->current_page, first);
    OpcacheFindOrAddPage(info, 5000);
    EXPECT_EQ(info->mapped_pages, 2048u);
    EXPECT_EQ(first->mapping, nullptr);
    EXPECT_EQ(first->entries, nullptr);
    EXPECT_NE(info->current_space->pages[1]->mapping, nullptr);
    // Using it again maps it again, at the head; page 1 goes next.
    OpcacheFindOrAddPage(info, 0);
    EXPECT_EQ(info->mappings->page, first);
    EXPECT_EQ(info->current_space->pages[1]->mapping, nullptr);
    EXPECT_EQ(std::filesystem::file_size(info->cache_name), 2049u * 4096);
}

TEST_F(Opcache, InsertedPagesKeepTheArraySortedAndMappingsValid)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 0);
    for (uint64_t k : {40, 10, 30, 20, 50, 5}) {
        OpcacheFindOrAddPage(info, k);
        info->current_page->entries[0].opcode = static_cast<uint32_t>(k);
    }
    EXPECT_EQ(Keys(info->current_space), (std::vector<uint64_t>{5, 10, 20, 30, 40, 50}));
    for (OpcacheMapping *m = info->mappings; m; m = m->next) {
        EXPECT_EQ(m->page->mapping, m);
        EXPECT_EQ(m->page->key, m->key);
        EXPECT_EQ(m->page->entries[0].opcode, m->key);
    }
    OpcacheFindOrAddPage(info, 30);
    EXPECT_EQ(info->current_page->entries[0].opcode, 30u);
    EXPECT_EQ(OpcacheFindPage(info, 31), nullptr);
}

TEST_F(Opcache, KeysOf32BitFilesCompareByTheirLow32Bits)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 0);
    OpcacheFindOrAddPage(info, 7);
    OpcacheFindOrAddPage(info, 9);
    EXPECT_EQ(OpcacheFindPage(info, 0x100000007ull), info->current_space->pages[0].get());
    info->Addr64 = 1;
    EXPECT_EQ(OpcacheFindPage(info, 0x100000007ull), nullptr);
}

TEST_F(Opcache, SpacesAreSelectedByIdWithTheirFirstPage)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 1);
    OpcacheFindOrAddPage(info, 8);
    OpcacheFindOrAddPage(info, 4);
    OpcacheSelectOrAddSpace(info, 2);
    EXPECT_EQ(info->opcaches.size(), 2u);
    EXPECT_FALSE(OpcacheSelectSpace(info, 3));
    OpcacheUnmapAll(info);
    EXPECT_TRUE(OpcacheSelectSpace(info, 1));
    EXPECT_EQ(info->current_page->key, 4u);
    EXPECT_NE(info->current_page->entries, nullptr);  // mapped again
    EXPECT_EQ(info->mapped_pages, 1u);
}

TEST_F(Opcache, SectionSizeAndPagesFromViewsAndFromTheFile)
{
    TraceFileInfo *info = NewInfo();
    TraceFileSaver saver(info, true, 14);
    ASSERT_TRUE(OpcacheOpenFile(info));
    OpcacheSelectOrAddSpace(info, 1);
    for (uint64_t k : {3, 1, 2}) {
        OpcacheFindOrAddPage(info, k);
        info->current_page->entries[255].target = k;
    }
    OpcacheSelectOrAddSpace(info, 2);
    for (uint64_t k = 10; k < 15; ++k) {
        OpcacheFindOrAddPage(info, k);
        info->current_page->entries[0].target = k;
    }
    // Half the pages written from their views, half mapped from the file.
    for (int i = 0; i < 4; ++i)
        evict_cache(info);
    uint64_t start = static_cast<uint64_t>(gen_ftell64(info->file));
    ASSERT_TRUE(OpcacheWriteSection(&saver));
    Bytes file = ReadFile(info->file_name);
    ASSERT_EQ(file.size() - start, 8 + 2 * 12 + 8 * 4104 + 8u);
    EXPECT_EQ(LE(file, start, 4), 0xC000000Cu);
    EXPECT_EQ(LE(file, start + 4, 4), 2u);
    EXPECT_EQ(LE(file, start + 8, 8), 1u);
    EXPECT_EQ(LE(file, start + 16, 4), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        uint64_t page = start + 20 + i * 4104;
        EXPECT_EQ(LE(file, page, 8), i + 1);
        EXPECT_EQ(LE(file, page + 8 + 255 * 16 + 8, 8), i + 1);
    }
    uint64_t space2 = start + 20 + 3 * 4104;
    EXPECT_EQ(LE(file, space2, 8), 2u);
    EXPECT_EQ(LE(file, space2 + 8, 4), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(LE(file, space2 + 12 + i * 4104 + 8 + 8, 8), 10 + i);
    EXPECT_EQ(LE(file, file.size() - 8, 8), start);
    EXPECT_EQ(std::filesystem::file_size(info->cache_name), 8u * 4096);
}

TEST_F(Opcache, ReleaseDeletesTheCacheFile)
{
    TraceFileInfo *info = Open();
    OpcacheSelectOrAddSpace(info, 0);
    OpcacheFindOrAddPage(info, 1);
    std::string name = info->cache_name;
    ASSERT_TRUE(std::filesystem::exists(name));
    TraceFileInfoReleasePackets(info);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(info->cache_name, nullptr);
    EXPECT_TRUE(info->opcaches.empty());
    EXPECT_EQ(info->mapped_pages, 0u);
    EXPECT_EQ(info->cache_fd, -1);
}

}  // namespace
