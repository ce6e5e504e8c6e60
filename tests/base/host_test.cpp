// Program location, full paths, user and host information, and the path
// texts of the same family. Caches are process-wide, so the scenarios that
// fill one run in a child process.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/owned_text.h"
#include "base/scratch.h"

using ::testing::ExitedWithCode;

namespace {

// Scratch files are made in the parent before in_child runs, so the child finds them in place.
class HostTest : public ScratchDir {
protected:
    // Runs body in a process of its own through a gtest death test, so that environment changes,
    // chdir and filled caches end with it. The parent cannot see an EXPECT that fails in the
    // child, so a failure is turned into exit status 1, which EXPECT_EXIT then rejects.
    template <typename Body>
    void in_child(Body body)
    {
        auto child = [&] {
            body();
            // An ASSERT inside body returns from body alone, so this line is still reached. _exit
            // also skips the atexit handlers and static destructors the child inherited from the
            // test program.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        };
        EXPECT_EXIT(child(), ExitedWithCode(0), "");
    }
};

// ---- Path texts ---------------------------------------------------------------

TEST(HostText, PathHashAndFlatNames)
{
    // The value is 97 * 128 * 128 + 98 * 128 + 99 = 1601891: the codes of a, b and c weighted by
    // powers of 128, so the order of the characters matters.
    EXPECT_EQ(gen_path_hash("abc"), 0x00187163u);
    EXPECT_EQ(gen_path_hash(""), 0u);

    // 1 + 60 + 5 + 34 = 100 characters. The last 55 are 16 of the 'a', the five in the middle and
    // the 34 'd', so one separator of each kind lies in the part that is kept.
    std::string long_path = "/" + std::string(60, 'a') + "/b:c\\" + std::string(34, 'd');
    ASSERT_EQ(long_path.size(), 100u);
    std::string tail = long_path.substr(100 - 55);
    std::string flat = take(gen_path_to_flat_name(long_path.c_str(), 64, false));
    // The limit of 64 includes the terminator: 8 hash digits and 55 tail characters make 63.
    ASSERT_EQ(flat.size(), 63u);
    char hash[9];
    snprintf(hash, sizeof hash, "%08x", gen_path_hash(long_path.c_str()));
    std::string expected_tail = tail;
    for (char &c : expected_tail)
        if (c == '/' || c == '\\' || c == ':')
            c = '@';
    EXPECT_EQ(flat, std::string(hash) + expected_tail);

    // With true the hash covers just the 55 characters kept; with false, above, it covered the
    // whole path, including the part cut off.
    std::string hashed_tail = take(gen_path_to_flat_name(long_path.c_str(), 64, true));
    snprintf(hash, sizeof hash, "%08x", gen_path_hash(tail.c_str()));
    EXPECT_EQ(hashed_tail.substr(0, 8), hash);

    EXPECT_EQ(take(gen_path_to_flat_name("a/b", 40, false)).substr(8), "a@b");
    // Nine bytes hold the 8 digits and the terminator with no room for the name, so the result is
    // null and not a bare hash.
    EXPECT_EQ(gen_path_to_flat_name("a/b", 9, false), nullptr);
}

TEST(HostText, RootPaths)
{
    // A drive root may lack its slash. A server root needs both server and share, so //srv is
    // refused and //srv/share accepted. One more component after either makes an ordinary path.
    struct Case {
        const char *text;
        bool root;
    } cases[] = {
        {"/", true},           {"c:", true},            {"C:\\", true},
        {"c:/x", false},       {"//srv/share", true},   {"\\\\srv\\share\\", true},
        {"//srv/share/x", false}, {"//srv", false},     {"/a", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen_is_root_path(c.text, (int32_t)strlen(c.text)), c.root) << c.text;
}

TEST(HostText, PathIsWithin)
{
    // Both sides are normalised before they are compared: /a/b/../x becomes /a/x and lies in /a. A
    // match must end at a component boundary, which keeps /a/bc out of /a/b. A directory is within
    // itself, letter case counts, and a backslash equals a slash.
    struct Case {
        const char *path;
        const char *dir;
        bool within;
    } cases[] = {
        {"/a/b/c", "/a/b", true},   {"/a/b", "/a/b/", true},   {"/a/bc", "/a/b", false},
        {"/a/b/../x", "/a", true},  {"/a/x", "/a/b/..", true},  {"/x", "/", true},
        {"/A/b", "/a", false},      {"rel", "rel", true},       {"c:\\w\\x", "c:/w", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen_path_is_within(c.path, c.dir), c.within) << c.path << " in " << c.dir;
    EXPECT_FALSE(gen_path_is_within(nullptr, "/"));
}

// ---- Full paths -----------------------------------------------------------------

TEST_F(HostTest, FullPaths)
{
    std::string cwd = std::filesystem::current_path();
    EXPECT_EQ(take(gen_full_path("x/../y")), cwd + "/y");
    EXPECT_EQ(take(gen_full_path("/a/./b//c")), "/a/b/c");
    EXPECT_EQ(take(gen_full_path("")), "");
    EXPECT_EQ(take(gen_full_path(nullptr)), "(null)");
    // A URL comes back as it stands; its ".." is not collapsed the way it is in a file path.
    EXPECT_EQ(take(gen_full_path("http://host/a/../b")), "http://host/a/../b");
    EXPECT_EQ(take(gen_full_path_in("/base", "x/../y")), "/base/y");
    EXPECT_EQ(take(gen_full_path_in(nullptr, "y")), cwd + "/y");

    // The platform variant takes backslashes as separators, stops ".." at the root and keeps a
    // trailing slash.
    EXPECT_EQ(take(gen_platform_full_path("a\\b\\..\\c")), cwd + "/a/c");
    EXPECT_EQ(take(gen_platform_full_path("/x/../..")), "/");
    EXPECT_EQ(take(gen_platform_full_path("/x/y/")), "/x/y/");
}

TEST_F(HostTest, HomeDirectoryExpansion)
{
    std::string home = mkdir("home");
    in_child([&] {
        setenv("HOME", home.c_str(), 1);
        EXPECT_EQ(take(gen_full_path("~")), home);
        EXPECT_EQ(take(gen_full_path("~/a/../b")), home + "/b");
        // Only the leading slash is checked, so the test holds wherever the result points.
        EXPECT_EQ(take(gen_full_path("~user/x")).substr(0, 1), "/");
        // The same child has already expanded "~" once, so these checks also show that the earlier
        // home directory is not remembered after HOME goes away.
        unsetenv("HOME");
        EXPECT_EQ(take(gen_full_path("~")), "~");
        EXPECT_EQ(gen_gethomedir(), nullptr);
    });
}

TEST_F(HostTest, CurrentDirectoryIsCachedUntilForgotten)
{
    std::string elsewhere = mkdir("elsewhere");
    in_child([&] {
        // Copied into a string, so the later comparison is with this text and not with whatever
        // the returned buffer holds by then.
        std::string before = gen_getcwd();
        ASSERT_EQ(chdir(elsewhere.c_str()), 0);
        EXPECT_EQ(std::string(gen_getcwd()), before);
        gen_forget_cwd();
        EXPECT_EQ(std::string(gen_getcwd()), elsewhere);
    });
}

// ---- Finding programs -------------------------------------------------------------

TEST_F(HostTest, FindProgramAlongThePath)
{
    // The search order is c, a, b. In c the name is a directory, in a it is absent, so the search
    // must pass both and end at the executable file in b.
    write("a/other", "");
    std::string cmd = write("b/cmd", "");
    chmod(cmd.c_str(), 0755);
    mkdir("c/cmd");
    in_child([&] {
        setenv("PATH", (path("c") + ":" + path("a") + ":" + path("b")).c_str(), 1);
        EXPECT_EQ(take(gen_find_program("cmd", false, false)), cmd);
        EXPECT_EQ(take(gen_find_program_dir("cmd", false, true)), path("b"));
        EXPECT_EQ(take(gen_find_program("absent", false, false)), "(null)");
        // A name with a directory part is not searched for.
        EXPECT_EQ(take(gen_find_program("sub/cmd", false, false)), "(null)");
        EXPECT_EQ(take(gen_find_program(cmd.c_str(), false, false)), cmd);
        unsetenv("PATH");
        EXPECT_EQ(take(gen_find_program("cmd", false, false)), "(null)");
    });
}

TEST_F(HostTest, ProgramDirectoryAndProgramsBesideIt)
{
    std::string self = write("install/bin/ostrix", "");
    write("install/bin/helper", "");
    in_child([&] {
        unsetenv("PATH");
        gen_setprogpath(self.c_str());
        EXPECT_EQ(std::string(gen_getprogdir()), path("install/bin"));
        // With PATH unset, the program's own directory is the one place left to look. The two
        // calls differ just in the second argument, which turns that lookup on.
        EXPECT_EQ(take(gen_find_program("helper", true, true)), path("install/bin/helper"));
        EXPECT_EQ(take(gen_find_program("helper", false, true)), "(null)");
        // The directory comes back normalised, and from then on it replaces the one derived from
        // the program path.
        EXPECT_EQ(std::string(gen_setprogdir("/some/./where")), "/some/where");
        EXPECT_EQ(std::string(gen_getprogdir()), "/some/where");
    });
}

TEST_F(HostTest, MissingProgramDirectoryWarnsOnce)
{
    // Not run through in_child, because the text on stderr must be matched as well. The pattern is
    // anchored at both ends, so a second warning from the second call would break the match.
    auto child = [&] {
        gen_setprogpath(nullptr);
        const char *first = gen_getprogdir();
        const char *second = gen_getprogdir();
        _exit(first == nullptr && second == nullptr ? 0 : 1);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0),
                "^[^\n]*gen_getprogdir\\(\\): for \\(null\\) returns NULL\n"
                "\tmost likely gen_init\\(\\) was not called with the correct argv\\[0\\] value\n$");
}

// ---- Redirections and build trees ---------------------------------------------------

TEST_F(HostTest, RedirectFilesAndBuildTrees)
{
    // Just the first line counts, without its CR LF. It is resolved against the directory that
    // holds the file: tree/bin and ../real/bin give tree/real/bin.
    write("tree/bin/.redirect_host32", "../real/bin\r\nignored\n");
    mkdir("tree/real/bin");
    mkdir("tree/real/src/target");
    mkdir("tree/real/src/configuration");
    write("tree/empty/.redirect_host32", "");

    EXPECT_EQ(take(gen_read_redirect_file(path("tree/bin").c_str(), ".redirect_host32")),
              path("tree/real/bin"));
    EXPECT_EQ(take(gen_read_redirect_file(path("tree/empty").c_str(), ".redirect_host32")),
              "(null)");
    EXPECT_EQ(take(gen_read_redirect_file(path("tree").c_str(), "missing")), "(null)");

    EXPECT_TRUE(gen_dir_is_build_tree(path("tree/bin").c_str()));
    EXPECT_TRUE(gen_dir_is_build_tree(path("tree/real/bin").c_str()));
    // Must come after the checks above: tree/real/bin passes there on the strength of the
    // directories around it, and a defaults directory inside it ends that.
    mkdir("tree/real/bin/defaults");
    EXPECT_FALSE(gen_dir_is_build_tree(path("tree/real/bin").c_str()));
    EXPECT_FALSE(gen_dir_is_build_tree(path("tree").c_str()));
    EXPECT_FALSE(gen_dir_is_build_tree(nullptr));
}

// ---- User, host and system -------------------------------------------------------------

TEST_F(HostTest, UserAndHostNames)
{
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(take(gen_getusername()), pw->pw_name);

    // Zero-filled and passed one byte short, because gethostname need not terminate a name it has
    // to cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_STREQ(gen_gethostname(), name);
    std::string full = gen_gethostname_full(false);
    // A domain may or may not follow the short name, so just the beginning is compared.
    EXPECT_EQ(full.substr(0, strlen(name)), name);
    EXPECT_EQ(std::string(gen_gethostname_full(true)), full);
}

TEST_F(HostTest, ApplicationDataDirectory)
{
    std::string appdata = mkdir("appdata");
    std::string home = mkdir("home");
    in_child([&] {
        setenv("APPDATA", appdata.c_str(), 1);
        EXPECT_EQ(std::string(gen_getuserappdatadir()), appdata);
    });
    // A second child, so that neither APPDATA nor a directory remembered from the first case can
    // decide this one.
    in_child([&] {
        unsetenv("APPDATA");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", home.c_str(), 1);
        EXPECT_EQ(std::string(gen_getuserappdatadir()), home + "/.config");
        // The home directory was created empty, so the call itself made .config, open to its owner
        // alone.
        EXPECT_EQ(mode_of(home + "/.config"), 0700u);
    });
}

TEST_F(HostTest, SystemAndFileSystemProbes)
{
    // Needed beside the next check, since EXPECT_STREQ also accepts two null pointers.
    EXPECT_NE(gen_windows_version_name(0), nullptr);
    EXPECT_STREQ(gen_windows_version_name(0), gen_windows_version_name(1));
    EXPECT_EQ(gen_windows_version_name(2), nullptr);
    EXPECT_EQ(gen_windows_version_name(-1), nullptr);
    EXPECT_FALSE(gen_is_windows_98_me());
    EXPECT_TRUE(gen_is_windows_xp_or_later());
    EXPECT_TRUE(gen_is_windows_vista_or_later());
    EXPECT_TRUE(gen_is_windows_8_or_later());
    EXPECT_FALSE(gen_is_mvfs_path(root_.c_str()));
    EXPECT_FALSE(gen_is_mvfs_path(nullptr));
}

TEST_F(HostTest, TransactedRenameReplacesTheTarget)
{
    std::string from = write("from", "new");
    std::string to = write("to", "old");
    EXPECT_EQ(gen_rename_transacted(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(read(to), "new");
    EXPECT_FALSE(exists(from));
    // The source is gone after the first rename. The repeated call must report failure and leave
    // the target's content alone.
    EXPECT_EQ(gen_rename_transacted(from.c_str(), to.c_str()), -1);
    EXPECT_EQ(read(to), "new");
}

}  // namespace
