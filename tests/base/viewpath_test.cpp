// The view path. Its state is process-wide and read from the environment
// once per process, so every scenario runs in a child process of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/gensafefile.h"
#include "base/genviewpath.h"
#include "base/owned_text.h"
#include "base/scratch.h"

using ::testing::ExitedWithCode;

namespace {

// Reads the stream to its end and closes it, so the caller must not use it afterwards. A null
// stream gives a text of its own, different from that of an empty file.
std::string slurp_stream(FILE *f)
{
    std::string out;
    if (!f)
        return "(no stream)";
    int c;
    while ((c = fgetc(f)) != EOF)
        out += (char)c;
    fclose(f);
    return out;
}

// Provides two directories, top_ being the first element of the view path and base_ the lower one,
// and a way to run expectations in a child that sees them.
class ViewPathTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        top_ = mkdir("top");
        base_ = mkdir("base");
    }

    // Runs body in a child whose view path is NVPATH=top:base in mode, with
    // the current directory in the top view; the child's expectations
    // decide its exit code.
    template <typename Body>
    void in_view(int32_t mode, Body body, const char *extra_env = nullptr)
    {
        auto child = [&] {
            // Variables inherited from whoever runs the tests would change the outcome, so all of
            // them go before the wanted ones are set.
            for (const char *name : {"NVPATH", "NVSRPATH", "QVX_VP_OFF", "QVX_VP_SLOW",
                                     "QVX_VP_DEBUG", "QVX_VP_XSW"})
                unsetenv(name);
            // putenv keeps the pointer and does not copy the text, so the string must live as long
            // as the child. The callers pass string literals.
            if (extra_env)
                putenv(const_cast<char *>(extra_env));
            setenv("NVPATH", (top_ + ":" + base_).c_str(), 1);
            // Without this the umask would take bits from the modes that some bodies compare
            // exactly.
            umask(0);
            // The current directory has to be right before the view path is read, because relative
            // names are resolved against the directory recorded for it.
            if (chdir(top_.c_str()) != 0)
                _exit(3);
            gen_viewpathing(mode);
            body();
            // An ASSERT that fails inside body returns from body only, so control still gets here
            // and the failure becomes exit code 1.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        };
        // EXPECT_EXIT runs the statement in a child process, which keeps the environment,
        // directory and view path of one call away from the next. The empty pattern accepts any
        // error output.
        EXPECT_EXIT(child(), ExitedWithCode(0), "");
    }

    std::string top_;
    std::string base_;
};

TEST_F(ViewPathTest, WithoutAViewPathEveryCallIsThePlainOne)
{
    // Creates a directory really named "^", the name that stands for the top of the view when a
    // view path is set.
    write("plain/^/x", "caret");
    std::string plain = path("plain");
    auto child = [&] {
        unsetenv("NVPATH");
        unsetenv("NVSRPATH");
        if (chdir(plain.c_str()) != 0)
            _exit(3);
        gen_viewpathing(GEN_VP_FAST);
        EXPECT_FALSE(V_active());
        // "^/x" is an ordinary relative path here.
        EXPECT_EQ(gen_access("^/x", 4), 0);
        EXPECT_EQ(slurp_stream(gen_vp_fopen("^/x", "r")), "caret");
        // With no view path the name comes back as it was given, neither searched for nor made
        // absolute.
        EXPECT_EQ(take(V_locate("^/x", GEN_VP_SEARCH)), "^/x");
        EXPECT_EQ(gen_unlink("^/x"), 0);
        EXPECT_EQ(gen_access("^/x", 0), -1);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

TEST_F(ViewPathTest, ReadingFindsALowerViewFile)
{
    write("base/f.txt", "from base");
    write("base/sub/deep.txt", "deep");
    in_view(GEN_VP_FAST, [&] {
        EXPECT_TRUE(V_active());
        // The file exists only in base, so success shows that the lower view was searched. The 4
        // asks for read permission.
        EXPECT_EQ(gen_access("f.txt", 4), 0);
        EXPECT_EQ(slurp_stream(gen_vp_fopen("f.txt", "r")), "from base");
        EXPECT_EQ(slurp_stream(gen_vp_fopen("sub/deep.txt", "rb")), "deep");
        // A leading "^" means the top of the view, and the search then goes down from there as for
        // a relative name.
        EXPECT_EQ(slurp_stream(gen_vp_fopen("^/sub/deep.txt", "r")), "deep");
        // An absolute path into the top view also falls through to the lower one when the top has
        // no such file.
        EXPECT_EQ(slurp_stream(gen_vp_fopen((top_ + "/f.txt").c_str(), "r")), "from base");

        int fd = gen_open("f.txt", O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        char buffer[16] = {};
        // The :: is needed because the fixture has a read of its own that takes a path. Nine is
        // the length of "from base".
        EXPECT_EQ(::read(fd, buffer, sizeof buffer - 1), 9);
        close(fd);

        gen_statbuf st;
        EXPECT_EQ(gen_vp_stat("f.txt", &st), 0);
        EXPECT_EQ(st.size, 9);
        EXPECT_EQ(gen_vp_stat("nowhere", &st), -1);
        EXPECT_EQ(take(V_locate("f.txt", GEN_VP_SEARCH)), base_ + "/f.txt");
        EXPECT_FALSE(exists(top_ + "/f.txt"));  // reading copies nothing
    });
}

// Only a regular file is read: a directory, a named pipe without a writer
// and a device are refused at once (the alarm ends a child that waits),
// whether the path is plain or found in a lower view.
TEST_F(ViewPathTest, ReadingARegularFileOnlyRefusesTheRestWithoutWaiting)
{
    write("base/f.txt", "from base");
    write("plain.txt", "plain");
    mkdir("base/dir");
    // One pipe lies in the lower view and one outside both views, so both ways of finding a file
    // are tried. Opening a pipe for reading normally waits for a writer.
    ASSERT_EQ(mkfifo(path("base/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // A symbolic link to a device: what counts is what the link leads to, not the link.
    ASSERT_EQ(symlink("/dev/zero", path("zero").c_str()), 0);
    const std::string plain = path("plain.txt"), fifo = path("fifo"), zero = path("zero");
    in_view(GEN_VP_FAST, [&] {
        alarm(10);
        const struct {
            const char *path;
            const char *mode;
            const char *content;  // NULL: refused as no regular file
        } cases[] = {
            {"f.txt", "r", "from base"},
            {"f.txt", "rt", "from base"},
            {plain.c_str(), "rb", "plain"},
            {"dir", "r", nullptr},
            {"fifo", "r", nullptr},
            {fifo.c_str(), "rt", nullptr},
            {zero.c_str(), "r", nullptr},
            {"/dev/null", "r", nullptr},
        };
        for (const auto &c : cases) {
            // Starts false for each case, so a true can only come from the call just made.
            bool not_regular = false;
            FILE *f = gen_vp_fopen_regular(c.path, c.mode, &not_regular);
            EXPECT_EQ(not_regular, c.content == nullptr) << c.path;
            if (c.content)
                EXPECT_EQ(slurp_stream(f), c.content) << c.path;
            else
                EXPECT_EQ(f, nullptr) << c.path;
        }
        // Starts true, so the call itself must clear it: a missing file is reported through errno
        // and not as something irregular.
        bool not_regular = true;
        errno = 0;
        EXPECT_EQ(gen_vp_fopen_regular("missing", "r", &not_regular), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(not_regular);
        // Only for reading.
        EXPECT_EQ(gen_vp_fopen_regular("f.txt", "r+", &not_regular), nullptr);
        // Opening with "w" would empty the file, so the content in base is read afterwards to show
        // that the refusal came first.
        EXPECT_EQ(gen_vp_fopen_regular("f.txt", "w", &not_regular), nullptr);
        EXPECT_EQ(read(base_ + "/f.txt"), "from base");
        alarm(0);
    });
}

TEST_F(ViewPathTest, FastWritesCreateInTheTopView)
{
    write("base/f.txt", "from base");
    in_view(GEN_VP_FAST, [&] {
        FILE *f = gen_vp_fopen("new.txt", "w");
        ASSERT_NE(f, nullptr);
        fputs("new", f);
        fclose(f);
        EXPECT_EQ(read(top_ + "/new.txt"), "new");
        EXPECT_FALSE(exists(base_ + "/new.txt"));

        // Mode "w" discards the old content anyway, so the top gets an empty file and the one in
        // base stays as it was.
        f = gen_vp_fopen("f.txt", "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        EXPECT_EQ(read(top_ + "/f.txt"), "");
        EXPECT_EQ(read(base_ + "/f.txt"), "from base");
    });
}

TEST_F(ViewPathTest, SlowWritesCopyTheLowerFileUpFirst)
{
    std::string lower = write("base/f.txt", "from base");
    // The lower file is read-only, so the copy needs added write permission: 0444 with 0222 gives
    // the 0666 expected below.
    chmod(lower.c_str(), 0444);
    in_view(GEN_VP_SLOW, [&] {
        int fd = gen_open("f.txt", O_WRONLY, 0);
        ASSERT_GE(fd, 0);
        // Only the first 4 of 9 bytes are replaced. Finding " base" after them proves that the
        // lower content was copied before the write.
        EXPECT_EQ(::write(fd, "FROM", 4), 4);
        close(fd);
        EXPECT_EQ(read(top_ + "/f.txt"), "FROM base");
        EXPECT_EQ(mode_of(top_ + "/f.txt"), 0666u);  // the lower mode plus 0222
        EXPECT_EQ(read(base_ + "/f.txt"), "from base");
    });
}

TEST_F(ViewPathTest, SlowIsForcedByTheEnvironmentAndOffWins)
{
    write("base/f.txt", "from base");
    // The mode asked for is the fast one, but the variable overrides it: the untouched copy in the
    // top is what slow mode makes.
    in_view(
        GEN_VP_FAST,
        [&] {
            int fd = gen_open("f.txt", O_WRONLY, 0);
            ASSERT_GE(fd, 0);
            close(fd);
            EXPECT_EQ(read(top_ + "/f.txt"), "from base");
        },
        "QVX_VP_SLOW=1");
    // Here the view path is set and the mode is legal, and still the variable keeps viewpathing
    // off.
    in_view(
        GEN_VP_FAST, [&] { EXPECT_FALSE(V_active()); }, "QVX_VP_OFF=yes");
}

TEST_F(ViewPathTest, AppendAndUpdateModesCopyUpInEitherMode)
{
    write("base/a.log", "one\n");
    write("base/u.bin", "abcdef");
    for (int32_t mode : {GEN_VP_FAST, GEN_VP_SLOW}) {
        SCOPED_TRACE(mode);
        in_view(mode, [&] {
            // Both opening modes keep the existing content, so it must be in the top before
            // writing starts. The appended line follows the copied one.
            FILE *f = gen_vp_fopen("a.log", "a");
            ASSERT_NE(f, nullptr);
            fputs("two\n", f);
            fclose(f);
            EXPECT_EQ(read(top_ + "/a.log"), "one\ntwo\n");

            f = gen_vp_fopen("u.bin", "r+b");
            ASSERT_NE(f, nullptr);
            // Overwrites the first byte only; the other five must come from the copy.
            fputc('X', f);
            fclose(f);
            EXPECT_EQ(read(top_ + "/u.bin"), "Xbcdef");
            EXPECT_EQ(read(base_ + "/a.log"), "one\n");
            EXPECT_EQ(read(base_ + "/u.bin"), "abcdef");
        });
        // The child's files stay on disk after it ends. Left there, they would be found in the top
        // and the second mode would have nothing to copy.
        std::filesystem::remove(top_ + "/a.log");
        std::filesystem::remove(top_ + "/u.bin");
    }
}

TEST_F(ViewPathTest, AccessForWritingAndRefusedRemoval)
{
    write("base/lower.txt", "l");
    write("top/upper.txt", "u");
    in_view(GEN_VP_FAST, [&] {
        EXPECT_EQ(gen_access("lower.txt", 2), 0);  // the write lands in top
        // errno is cleared before each call that should fail, so the value checked cannot be left
        // over from an earlier one.
        errno = 0;
        EXPECT_EQ(gen_access("nowhere.txt", 2), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(gen_access("lower.txt", 1), 0);  // execute is asked as read

        errno = 0;
        // A file that only a lower view has is not removed: the call fails with EPERM, which
        // differs from the ENOENT of a file found nowhere.
        EXPECT_EQ(gen_unlink("lower.txt"), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_TRUE(exists(base_ + "/lower.txt"));
        EXPECT_EQ(gen_unlink("upper.txt"), 0);
        EXPECT_FALSE(exists(top_ + "/upper.txt"));
        errno = 0;
        EXPECT_EQ(gen_unlink("nowhere.txt"), -1);
        EXPECT_EQ(errno, ENOENT);
    });
}

TEST_F(ViewPathTest, CreatingInADirectoryThatOnlyALowerViewHas)
{
    mkdir("base/only/deeper");
    write("base/only/deeper/x", "x");
    // An unusual mode, so that its return on the directory made in the top shows that it was
    // copied from the lower view.
    chmod(path("base/only").c_str(), 0750);
    in_view(GEN_VP_FAST, [&] {
        // Neither directory exists in the top yet, so both have to be made there before the file
        // can be created.
        int fd = gen_creat("only/deeper/new", 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(exists(top_ + "/only/deeper/new"));
        EXPECT_EQ(mode_of(top_ + "/only"), 0750u);
        EXPECT_EQ(mode_of(top_ + "/only/deeper/new"), 0600u);  // owner bits only
        // No view has this directory, so there is nothing to reproduce in the top and the call
        // fails.
        EXPECT_EQ(gen_creat("nowhere/new", 0644), -1);
    });
}

TEST_F(ViewPathTest, ChangingIntoALowerViewDirectoryMakesItInTheTop)
{
    write("base/only/x", "x");
    write("base/file", "f");
    in_view(GEN_VP_FAST, [&] {
        // Only base has this directory. The call makes it in the top and enters it there, as
        // getcwd then confirms.
        ASSERT_EQ(gen_chdir("only"), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string(cwd), top_ + "/only");
        // The recorded directory follows, so relative lookups still work.
        EXPECT_EQ(slurp_stream(gen_vp_fopen("x", "r")), "x");
        // The current directory is now top/only, so a bare x lies at only/x seen from the top.
        EXPECT_EQ(take(V_relative_to_top("x")), "only/x");

        errno = 0;
        EXPECT_EQ(gen_chdir("../missing"), -1);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        // The name exists in base but is a regular file, hence ENOTDIR and not ENOENT. Both paths
        // start with .. because the process is still in only.
        EXPECT_EQ(gen_chdir("../file"), -1);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_EQ(gen_chdir(""), -1);
        // The "^" alone leads back to the top from wherever the process is.
        EXPECT_EQ(gen_chdir("^"), 0);
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string(cwd), top_);
    });
}

TEST_F(ViewPathTest, PathsRelativeToTheTopAndAcrossNodes)
{
    write("base/f.txt", "f");
    write("top/g.txt", "g");
    in_view(GEN_VP_FAST, [&] {
        EXPECT_EQ(take(V_relative_to_top(top_.c_str())), ".");
        // Repeated slashes after the top are folded, and the top itself, with or without a
        // trailing slash, is ".".
        EXPECT_EQ(take(V_relative_to_top((top_ + "//sub/x").c_str())), "sub/x");
        EXPECT_EQ(take(V_relative_to_top((top_ + "/").c_str())), ".");
        EXPECT_EQ(take(V_relative_to_top("a/b")), "a/b");
        // The path starts with the same characters as the top but names a sibling directory, so
        // matching must stop at a component boundary.
        EXPECT_EQ(take(V_relative_to_top((top_ + "x/y").c_str())), "(null)");
        EXPECT_EQ(take(V_relative_to_top(base_.c_str())), "(null)");

        // Maps a path in any node to the same place in the top; f.txt does not have to exist
        // there.
        EXPECT_EQ(take(gen_vp_top_path((base_ + "/f.txt").c_str())), top_ + "/f.txt");
        EXPECT_EQ(take(gen_vp_top_path((top_ + "/g.txt").c_str())), top_ + "/g.txt");
        EXPECT_EQ(take(gen_vp_top_path("g.txt")), top_ + "/g.txt");
        EXPECT_EQ(take(gen_vp_top_path("/elsewhere/f")), "(null)");
        EXPECT_EQ(take(gen_vp_lower_copy((top_ + "/f.txt").c_str())), base_ + "/f.txt");
        // g.txt is in the top only, so there is no lower copy to name.
        EXPECT_EQ(take(gen_vp_lower_copy((top_ + "/g.txt").c_str())), "(null)");
    });
}

TEST_F(ViewPathTest, AlternateRootIsTheTopAsWritten)
{
    write("base/f.txt", "f");
    // The same directory with a needless "/." in its name, so the written spelling and the
    // canonical one differ as text.
    std::string written_top = root_ + "/./top";
    auto child = [&] {
        // The elements are separated by a semicolon here, where the other tests use a colon.
        setenv("NVPATH", (written_top + ";" + base_).c_str(), 1);
        unsetenv("QVX_VP_XSW");
        gen_viewpathing(GEN_VP_FAST);
        EXPECT_EQ(take(V_relative_to_top((written_top + "/f.txt").c_str())), "f.txt");
        // The canonical spelling works next to the written one.
        EXPECT_EQ(take(V_relative_to_top((top_ + "/f.txt").c_str())), "f.txt");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0), "");
    auto ignoring = [&] {
        setenv("NVPATH", (written_top + ";" + base_).c_str(), 1);
        // With this variable set, the written spelling is no longer recognised as the top. It
        // takes a second child because the environment is read once per process.
        setenv("QVX_VP_XSW", "1", 1);
        gen_viewpathing(GEN_VP_FAST);
        EXPECT_EQ(take(V_relative_to_top((written_top + "/f.txt").c_str())), "(null)");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(ignoring(), ExitedWithCode(0), "");
}

TEST_F(ViewPathTest, PairsMapFromRootsOntoToRoots)
{
    std::string from = mkdir("from");
    write("to/sub/f.txt", "mapped");
    std::string to = path("to");
    auto child = [&] {
        unsetenv("NVPATH");
        // The list is read in pairs: the first directory is the one asked for and the second is
        // where its files are looked up.
        setenv("NVSRPATH", (from + ":" + to).c_str(), 1);
        gen_viewpathing(GEN_VP_FAST);
        EXPECT_EQ(take(V_locate((from + "/sub/f.txt").c_str(), GEN_VP_SEARCH)),
                  to + "/sub/f.txt");
        EXPECT_EQ(slurp_stream(gen_vp_fopen((from + "/sub/f.txt").c_str(), "r")), "mapped");
        // When the mapped place has no such file either, the original path is returned and not the
        // mapped one.
        EXPECT_EQ(take(V_locate((from + "/none").c_str(), GEN_VP_SEARCH)), from + "/none");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

TEST_F(ViewPathTest, NodesAreReadWithTheirDebugMessages)
{
    // Drive-letter elements keep their colon; on this host they are
    // relative names under the current directory.
    std::string dir = root_;
    auto drives = [&] {
        setenv("NVPATH", "C:/work;C:/base", 1);
        setenv("QVX_VP_DEBUG", "1", 1);
        if (chdir(dir.c_str()) != 0)
            _exit(3);
        gen_viewpathing(GEN_VP_FAST);
        _exit(V_active() ? 0 : 1);
    };
    // The messages go to the child's error output, which is matched against this pattern. The
    // directory is quoted because its characters might mean something in a pattern, and the
    // (.|\n)* parts skip the lines between.
    EXPECT_EXIT(drives(), ExitedWithCode(0),
                "Viewpathing support is ON \\(FAST\\)\\.(.|\n)*"
                "Adding viewpath node 1: " + regex_quote(dir) + "/C:/work\n(.|\n)*"
                "Adding viewpath node 2: " + regex_quote(dir) + "/C:/base\n");

    std::string many;
    // Builds 129 elements, /n0 to /n128. Nodes are numbered from 1, so node 128 is /n127, and the
    // last element must be dropped.
    for (int i = 0; i < 129; i++)
        many += (i ? ":/n" : "/n") + std::to_string(i);
    std::string log = path("stderr.txt");
    auto limit = [&] {
        setenv("NVPATH", many.c_str(), 1);
        setenv("QVX_VP_DEBUG", "1", 1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sends error output to a file so that the child can search it. The pattern of EXPECT_EXIT
        // can ask for a text but not for the absence of one, as /n128 needs.
        dup2(fd, 2);
        gen_viewpathing(GEN_VP_SLOW);
        std::string err = read(log);
        EXPECT_NE(err.find("Viewpathing support is ON (SLOW)."), std::string::npos);
        EXPECT_NE(err.find("Adding viewpath node 128: /n127"), std::string::npos);
        EXPECT_EQ(err.find("/n128"), std::string::npos);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(limit(), ExitedWithCode(0), "");
}

TEST_F(ViewPathTest, IllegalModeIsReportedAndTurnsViewpathingOff)
{
    auto child = [&] {
        setenv("NVPATH", (top_ + ":" + base_).c_str(), 1);
        gen_viewpathing(GEN_VP_FAST);
        // Exit code 2 marks a view path that never became active, which would otherwise look like
        // one that the illegal mode had turned off.
        if (!V_active())
            _exit(2);
        gen_viewpathing(7);
        _exit(V_active() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0),
                "Illegal viewpath option passed to gen_viewpathing");
}

// ---- Canonical forms and source roots (no view needed) ----------------------------

TEST(ViewPathText, CanonicalForms)
{
    // In "a/b/../../.." the first two .. cancel b and a, and the third has nothing left to cancel,
    // so it stays. A .. directly under the root stays too, and backslashes are not separators.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a/./b/../c", "a/c"}, {"../x", "../x"},     {"/a//b/", "/a/b"},
        {"/..", "/.."},        {"a/..", "."},        {"./", "."},
        {"a/b/../../..", ".."}, {"/", "/"},          {"a\\.\\b", "a\\.\\b"},
        {"x/../../y", "../y"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // V_compath works in place, so each text is copied from its literal into a writable
        // buffer.
        strcpy(buffer, c.in);
        EXPECT_STREQ(V_compath(buffer), c.out) << c.in;
    }

    char older[] = "/a/./b/../c";
    EXPECT_STREQ(V2_compath(older), "/a/b/../c");  // the rest is copied once folded
    char doubled[] = "/a//b/";
    EXPECT_STREQ(V2_compath(doubled), "/a/b");
    char up[] = "/a/../b";
    EXPECT_STREQ(V2_compath(up), "/b");
    char relative[] = "a/b";
    // A relative path ends the whole process with status 1, so this call needs a child.
    EXPECT_EXIT(V2_compath(relative), ExitedWithCode(1),
                "INTERNAL ERROR: libvp: chdir: compath2: \\(1\\) \\[a/b\\] not absolute path");
}

TEST(ViewPathText, TooManyComponentsAreReported)
{
    std::string deep;
    for (int i = 0; i < 130; i++)
        deep += "/d";
    testing::internal::CaptureStderr();
    // The result is not looked at; only the message about the 130 components is.
    V_compath(deep.data());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[V_compath]: too many directory components"),
              std::string::npos);
}

TEST(ViewPathText, NodesCannotBeListed)
{
    // Starts at 5 to show that the call sets the count to 0 and does not just leave it alone.
    int32_t count = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_getviewpathnodes(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[gen_getviewpathnodes]: not implemented"),
              std::string::npos);
}

TEST(SourceRoots, PathUnderRoot)
{
    // The rest of the path must begin at a component boundary, so /a/bc is not under /a/b. Extra
    // slashes are skipped after the root but not folded inside it. Letter case matters, except in
    // drive paths.
    struct Case {
        const char *root;
        const char *path;
        const char *rest;
    } cases[] = {
        {"/a/b", "/a/b", "."},        {"/a/b/", "/a/b/c/d", "c/d"},
        {"/a/b", "/a//b", nullptr},   {"/a/b", "/a/bc", nullptr},
        {"/a", "/a//x", "x"},         {"/A", "/a/x", nullptr},
        {"C:\\x", "c:\\x\\y", "y"},   {"/a/b", "/a/b/", "."},
    };
    for (const Case &c : cases) {
        const char *rest = gen_path_under_root(c.root, c.path);
        // EXPECT_STREQ accepts null on either side, and null here means that the path is not under
        // the root.
        EXPECT_STREQ(rest, c.rest) << c.root << " " << c.path;
    }
    EXPECT_TRUE(gen_is_drive_path("c:"));
    EXPECT_TRUE(gen_is_drive_path("c:\\x\\y"));
    EXPECT_FALSE(gen_is_drive_path("/x:/y"));
    EXPECT_FALSE(gen_is_drive_path("c"));
    EXPECT_FALSE(gen_is_drive_path(nullptr));
}

TEST(SourceRoots, BuildReusesRootsAndMapsElements)
{
    char **roots = nullptr;
    char **written = nullptr;
    // One entry for each of the four elements, the empty one included: /r1/ is root 0, the empty
    // element gives -2, /r2 is root 1, and the second /r1 reuses root 0.
    int32_t map[4];
    uint8_t added = 0;
    int32_t count = gen_srcroot_build("/r1/;;/r2,/r1", &roots, &written, 0, false,
                                      false, map, &added);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(added, 1);
    EXPECT_STREQ(roots[0], "/r1");
    EXPECT_STREQ(roots[1], "/r2");
    EXPECT_EQ(roots[2], nullptr);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], -2);
    EXPECT_EQ(map[2], 1);
    EXPECT_EQ(map[3], 0);

    // Passing the current count extends the lists. roots gets the canonical form and written keeps
    // the text as given.
    count = gen_srcroot_build("/r3/./x", &roots, &written, count, true, false,
                              nullptr, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(roots[2], "/r3/x");
    EXPECT_STREQ(written[2], "/r3/./x");
    // Both lists own their strings separately, so each string is freed in each list before the
    // arrays themselves.
    for (int32_t i = 0; i < count; i++) {
        gen_free_hook(roots[i]);
        gen_free_hook(written[i]);
    }
    gen_free_hook(roots);
    gen_free_hook(written);
}

TEST(SourceRoots, RelativePathsAgainstTheProcessLists)
{
    EXPECT_EQ(gen_srcroot_set("/src/a;/src/b/"), 2);
    // Starts at a value that is no valid result here, so the check shows that the call wrote the
    // index.
    int32_t index = 7;
    EXPECT_EQ(take(gen_srcroot_relative("/src/b/x/y.c", &index, -1)), "x/y.c");
    EXPECT_EQ(index, 1);
    // A path under no root gives null and sets the index to -1.
    EXPECT_EQ(take(gen_srcroot_relative("/other/y.c", &index, -1)), "(null)");
    EXPECT_EQ(index, -1);

    EXPECT_EQ(gen_srcroot_add("/src/c", true), 1);
    char **roots = nullptr;
    EXPECT_EQ(gen_srcroot_get(&roots, nullptr), 3);
    EXPECT_STREQ(roots[2], "/src/c");
    // A relative path is taken from the current directory unless it is to
    // be used as given.
    std::string cwd = std::filesystem::current_path();
    // Emptying the lists first makes the current directory root 0, the index expected next.
    gen_srcroot_clear();
    EXPECT_EQ(gen_srcroot_add(cwd.c_str(), false), 1);
    EXPECT_EQ(take(gen_srcroot_relative("k/l.c", &index, -1)), "k/l.c");
    EXPECT_EQ(index, 0);
    // With 1 the path is used as given. It stays relative and so lies under no absolute root.
    EXPECT_EQ(take(gen_srcroot_relative("k/l.c", &index, 1)), "(null)");
    // The lists belong to the process, so they are emptied for the tests that follow.
    gen_srcroot_clear();
    EXPECT_EQ(gen_srcroot_get(&roots, nullptr), 0);
}

}  // namespace
