// Scoped directory change: the failed flag, creation of missing parents and
// restoration in reverse order of construction.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "utility/ut_scoped_chdir.h"

namespace {

// Returns an empty string on failure, which matches none of the absolute paths the tests expect.
std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

class ScopedChdirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/ostrix_chdir_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // getcwd returns a path without symbolic links, so root_ has to be resolved too or
        // comparisons would fail where /tmp is a link.
        root_ = std::filesystem::canonical(tmpl).string();
        start_ = cwd();
    }
    void TearDown() override
    {
        // Leaves the tree before deleting it, even if a test ended inside.
        ASSERT_EQ(chdir(start_.c_str()), 0);
        std::filesystem::remove_all(root_);
    }
    std::string root_;
    std::string start_;
};

TEST_F(ScopedChdirTest, MissingDirectoryWithoutCreateFailsAndStaysPut)
{
    {
        UTScopedChdir scope((root_ + "/absent").c_str(), false);
        EXPECT_TRUE(scope.failed());
        EXPECT_EQ(cwd(), start_);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/absent"));
    }
    EXPECT_EQ(cwd(), start_);
}

TEST_F(ScopedChdirTest, CreateMakesEveryMissingLevelAndEntersIt)
{
    std::string deep = root_ + "/a/b/c";
    {
        UTScopedChdir scope(deep.c_str(), true);
        EXPECT_FALSE(scope.failed());
        EXPECT_EQ(cwd(), deep);
    }
    EXPECT_EQ(cwd(), start_);
    // Leaving the scope restores the directory but does not remove the levels it created.
    EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST_F(ScopedChdirTest, NestedScopesRestoreInReverseOrder)
{
    // Each scope returns to the directory that was current when it was entered: the inner one to
    // /one, then the outer one to start_. In the opposite order the process would end up in /one.
    std::filesystem::create_directories(root_ + "/one/two");
    {
        UTScopedChdir outer((root_ + "/one").c_str(), false);
        EXPECT_EQ(cwd(), root_ + "/one");
        {
            // A relative path is taken from the directory the outer scope
            // entered.
            UTScopedChdir inner("two", false);
            EXPECT_FALSE(inner.failed());
            EXPECT_EQ(cwd(), root_ + "/one/two");
        }
        EXPECT_EQ(cwd(), root_ + "/one");
    }
    EXPECT_EQ(cwd(), start_);
}

TEST_F(ScopedChdirTest, NullDirectoryChangesNothing)
{
    UTScopedChdir scope(nullptr, true);
    // A null directory is not a failure, even with creation requested.
    EXPECT_FALSE(scope.failed());
    EXPECT_EQ(cwd(), start_);
    // The same object can still make its first move later. It is destroyed at the end of the test
    // body, before TearDown() runs.
    scope.change(root_.c_str(), false);
    EXPECT_EQ(cwd(), root_);
}

}  // namespace
