/*
 * Checks that gen_list_dir returns every name in a directory, the two dot entries included, as a
 * null-terminated array the caller must free, and that it returns zero and a null array when there
 * is no directory to read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/genalloc.h"
#include "base/genlistdir.h"

namespace {

// Copies the names, then frees each one and finally the array. Sorting is needed because directory
// order is unspecified and binary_search requires sorted input.
std::vector<std::string> Take(char **names, int32_t count)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i)
        out.emplace_back(names[i]);
    EXPECT_EQ(names[count], nullptr);
    for (int32_t i = 0; i < count; ++i)
        gen_free_hook(names[i]);
    gen_free_hook(names);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ListDir, NamesEveryEntryWithDotsAndEndsTheArray)
{
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart.
    fs::path dir = fs::temp_directory_path() / ("ostrix_list_dir_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // More entries than the first allocation holds, so the array grows.
    for (int i = 0; i < 40; ++i)
        std::fclose(std::fopen((dir / ("f" + std::to_string(i))).c_str(), "w"));
    char **names = nullptr;
    int32_t count = gen_list_dir(dir.c_str(), &names);
    // 40 files, "sub", "." and ".." make 43.
    ASSERT_EQ(count, 43);
    std::vector<std::string> got = Take(names, count);
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "."));
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), ".."));
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "sub"));
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "f39"));
    fs::remove_all(dir);
}

TEST(ListDir, MissingPathOrPlainFileGivesNothing)
{
    // Non-null at first, so the check proves the call stored null.
    char **names = reinterpret_cast<char **>(1);
    EXPECT_EQ(gen_list_dir("/nonexistent/ostrix/dir", &names), 0);
    EXPECT_EQ(names, nullptr);
    names = reinterpret_cast<char **>(1);
    EXPECT_EQ(gen_list_dir("/proc/self/status", &names), 0);
    EXPECT_EQ(names, nullptr);
}

}  // namespace
