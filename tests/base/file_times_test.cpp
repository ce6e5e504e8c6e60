// Setting a file's access and modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "base/gensafefile.h"
#include "base/scratch.h"

namespace {

using FileTimes = ScratchDir;

TEST_F(FileTimes, SetsGivenTimesOrNow)
{
    std::string file = write("f", "x");
    // The two times differ, so swapping access and modification time would show.
    ASSERT_EQ(gen_set_file_times(file.c_str(), 1000000, 2000000, false), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000);
    EXPECT_EQ(st.st_mtime, 2000000);

    // The current time replaces both, whatever times are passed.
    time_t before = time(nullptr);
    // The 5s would fail the checks below if they were used. The clock is read before the call, and
    // a file stamped within that same second still passes.
    ASSERT_EQ(gen_set_file_times(file.c_str(), 5, 5, true), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_GE(st.st_atime, before);
}

TEST_F(FileTimes, MissingFileFails)
{
    // A missing file and a null path give the same result.
    EXPECT_EQ(gen_set_file_times(path("missing").c_str(), 1, 1, false), -1);
    EXPECT_EQ(gen_set_file_times(nullptr, 1, 1, false), -1);
}

}  // namespace
