// Mapping a byte range of a file by its name.
#include <gtest/gtest.h>

#include <cstring>

#include "base/gensafefile.h"
#include "base/scratch.h"

namespace {

using MapFileRange = ScratchDir;

TEST_F(MapFileRange, MapsTheRangeAndClosesTheDescriptor)
{
    std::string content(3 * 4096, 'a');
    content[4096 + 10] = 'Z';
    std::string file = write("range", content);

    gen_mapping *m = nullptr;
    // The length is 100 and the offset 4106, inside the second page, so p[0] is the 'Z'.
    char *p = static_cast<char *>(gen_map_file_range(file.c_str(), 100, 4096 + 10, true, false, &m));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(p[0], 'Z');
    // A mapping has to start on a page boundary, so the view can begin before the requested byte;
    // hence the unmapping takes m and not p.
    EXPECT_LE(static_cast<char *>(m->view_base), p);
    EXPECT_EQ(gen_unmap(m), 0);

    // Read-write and shared: a write reaches the file.
    char *w = static_cast<char *>(gen_map_file_range(file.c_str(), 4096, 8192, false, false, &m));
    ASSERT_NE(w, nullptr);
    w[1] = 'Q';
    EXPECT_EQ(gen_unmap(m), 0);
    // Offset 8192 plus index 1.
    EXPECT_EQ(read(file)[8193], 'Q');
}

TEST_F(MapFileRange, FailsWithoutAFileOrForARangeBeyondAReadOnlyFile)
{
    // The junk value shows that a failed call clears the mapping.
    gen_mapping *m = reinterpret_cast<gen_mapping *>(1);
    EXPECT_EQ(gen_map_file_range(path("missing").c_str(), 10, 0, true, false, &m), nullptr);
    EXPECT_EQ(m, nullptr);
    std::string file = write("small", "abc");
    // Offset 8192 lies far beyond the three bytes of the file.
    EXPECT_EQ(gen_map_file_range(file.c_str(), 100, 8192, true, false, &m), nullptr);
    EXPECT_EQ(gen_map_file_range(nullptr, 10, 0, true, false, &m), nullptr);
}

}  // namespace
