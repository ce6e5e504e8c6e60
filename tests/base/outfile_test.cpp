// Files the program writes: what stands at a name of the program's own is
// written only when it is a regular file or nothing, never followed as a
// link, waited on as a pipe or written through a second link; failures are
// counted once, a full disk included, and told with the file's name and
// the system's reason.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genoutfile.h"
#include "base/message_capture.h"
#include "base/scratch.h"
#include "testmain/blocked_name.h"
#include "testmain/in_child.h"

namespace {

// In a child: no file this process writes grows past bytes; a write past it
// fails with EFBIG rather than ending the process. Whether it could be set.
bool LimitOwnFileSize(rlim_t bytes)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

class OwnFileTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        gen_output_failures_reset();
        // An open that waited on a pipe would hold the case up: end it.
        alarm(30);
    }
    void TearDown() override
    {
        alarm(0);
        gen_output_failures_reset();
        ScratchDir::TearDown();
    }
};

using ostrix_test::Placed;

struct OwnFileCase {
    const char *what;
    Placed placed;
    const char *mode;
    bool opens;
    const char *contents_after;  // the file's, when it opens and "x" is written
    const char *why;             // when refused
};

const OwnFileCase kOwnFileCases[] = {
    {"nothing there: created", Placed::Nothing, "wb", true, "x", nullptr},
    {"a regular file: replaced", Placed::Regular, "wb", true, "x", nullptr},
    {"a regular file appended to", Placed::Regular, "a", true, "earlierx", nullptr},
    {"a regular file updated", Placed::Regular, "a+", true, "earlierx", nullptr},
    {"a link to a file", Placed::Link, "wb", false, nullptr, "Is a symbolic link, not followed"},
    {"a link to a file, appending", Placed::Link, "a", false, nullptr,
     "Is a symbolic link, not followed"},
    {"a link to nothing", Placed::DanglingLink, "wb", false, nullptr, "Is a symbolic link, not followed"},
    {"a second link of a file: replaced", Placed::SecondLink, "wb", true, "x", nullptr},
    {"a second link, appending", Placed::SecondLink, "a", false, nullptr, "Has other links, not written through"},
    {"a second link, updated", Placed::SecondLink, "a+", false, nullptr, "Has other links, not written through"},
    {"a second link, rewritten in place", Placed::SecondLink, "r+", false, nullptr,
     "Has other links, not written through"},
    {"a pipe nobody reads", Placed::Pipe, "wb", false, nullptr, "Is a named pipe, not a regular file"},
    {"a pipe that is read", Placed::ReadPipe, "wb", false, nullptr, "Is a named pipe, not a regular file"},
    {"a directory", Placed::Directory, "wb", false, nullptr, "Is a directory"},
};

TEST_F(OwnFileTest, OnlyARegularFileOrNothingIsWritten)
{
    for (const OwnFileCase &c : kOwnFileCases) {
        SCOPED_TRACE(c.what);
        const std::string base = "f" + std::to_string(&c - kOwnFileCases);
        const std::string name = path(base);
        const std::string target = write(base + ".target", "untouched");
        int reader = -1;
        ASSERT_TRUE(ostrix_test::Place(c.placed, name, target, &reader));
        const uint32_t failures = gen_output_failures();
        std::string why = "unset";
        FILE *f = gen_own_file_fopen(name.c_str(), c.mode, &why);
        if (reader >= 0)
            close(reader);
        if (c.opens) {
            ASSERT_NE(f, nullptr) << why;
            EXPECT_EQ(std::fputs("x", f), 1);
            EXPECT_TRUE(gen_output_close(f));
            EXPECT_EQ(read(name), c.contents_after);
            EXPECT_EQ(gen_output_failures(), failures);
        } else {
            EXPECT_EQ(f, nullptr);
            if (f)
                std::fclose(f);
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(gen_output_failures(), failures + 1);
        }
        EXPECT_EQ(read(target), "untouched");
        EXPECT_FALSE(exists(name + ".none"));
    }
}

// The descriptor forms: the opcode cache's update in place refuses a name
// with other links and leaves both names as they were; a truncating open
// gives the name a file of its own, whatever the other name holds.
TEST_F(OwnFileTest, ASecondLinkIsReplacedOrRefusedNeverWrittenThrough)
{
    const std::string other = write("other", "0123456789");
    const std::string name = path("cache");
    // Bits that neither the mode of the open nor the umask would give.
    ASSERT_EQ(chmod(other.c_str(), 0664), 0);
    ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
    std::string why;
    EXPECT_EQ(gen_own_file_open(name.c_str(), O_RDWR | O_CREAT, 0600, &why), -1);
    EXPECT_EQ(why, "Has other links, not written through");
    EXPECT_EQ(gen_output_failures(), 1u);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);

    const int fd = gen_own_file_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(::write(fd, "new", 3), 3);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(read(name), "new");
    EXPECT_EQ(mode_of(name), 0664u);  // as a truncated file would have kept them
    EXPECT_EQ(read(other), "0123456789");
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(gen_output_failures(), 1u);
}

// A name with other links in a directory the process may not change: no
// file of its own can be made there, and the refusal says so with the
// system's reason; both names keep their bytes. Root changes any directory,
// so the open is made as another user in a child.
TEST_F(OwnFileTest, ASecondLinkThatCannotBeReplacedIsRefusedSayingWhy)
{
    const std::string other = write("fixed/other", "0123456789");
    const std::string name = path("fixed/cache");
    ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
    ASSERT_EQ(chmod(other.c_str(), 0666), 0);
    ASSERT_EQ(chmod(path("fixed").c_str(), 0555), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const std::string kRootStays = "root stays root";
    const std::string outcome = ostrix_test::InChild([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return kRootStays;
        std::string why;
        const int fd = gen_own_file_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
        if (fd >= 0)
            return std::string("opened");
        return why + " (" + std::to_string(gen_output_failures()) + " counted)";
    });
    if (outcome == kRootStays)
        GTEST_SKIP() << "root could not become another user, and permissions do not bind root";
    EXPECT_EQ(outcome, "Has other links, and no file of its own could be made in its place: " +
                        std::string(strerror(EACCES)) + " (1 counted)");
    EXPECT_EQ(read(name), "0123456789");
    EXPECT_EQ(read(other), "0123456789");
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// A writer that tries again counts nothing for the tries: only the open
// that counts, or the writer, when it gives up.
TEST_F(OwnFileTest, ATryCountsNothing)
{
    const std::string name = path("later/f");
    std::string why;
    errno = 0;
    EXPECT_EQ(gen_own_file_try_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &why), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(why, strerror(ENOENT));
    EXPECT_EQ(gen_output_failures(), 0u);
    mkdir("later");
    const int fd = gen_own_file_try_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(gen_output_failures(), 0u);
    EXPECT_EQ(gen_own_file_open(path("none/f").c_str(), O_WRONLY | O_CREAT, 0600, &why), -1);
    EXPECT_EQ(gen_output_failures(), 1u);
}

// A file moved into a name of the program's own replaces a regular file or
// a second link there (the other name keeps its bytes) and refuses what is
// no regular file, as the program's own opens do, whether the move is a
// rename on one file system or a copy across two: a link is not followed,
// no pipe waited on. A refused move keeps the source where it was; each
// failure counts once.
struct MoveCase {
    const char *what;
    Placed placed;
    bool moved;
    const char *why;
};

const MoveCase kMoveCases[] = {
    {"nothing there", Placed::Nothing, true, nullptr},
    {"an earlier file", Placed::Regular, true, nullptr},
    {"a second link of a file", Placed::SecondLink, true, nullptr},
    {"a link to a file", Placed::Link, false, "Is a symbolic link, not followed"},
    {"a link to nothing", Placed::DanglingLink, false, "Is a symbolic link, not followed"},
    {"a pipe nobody reads", Placed::Pipe, false, "Is a named pipe, not a regular file"},
    {"a pipe that is read", Placed::ReadPipe, false, "Is a named pipe, not a regular file"},
    {"a directory", Placed::Directory, false, "Is a directory"},
};

TEST_F(OwnFileTest, AMoveReplacesOnlyARegularFileOnOneFileSystemOrAcrossTwo)
{
    // The source of a copy: a file system other than the scratch
    // directory's, when there is one.
    struct stat shm, tmp;
    const bool two = stat("/dev/shm", &shm) == 0 && stat(root_.c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev;
    if (!two)
        RecordProperty("across_file_systems", "not tried: no second file system at hand");
    for (const char *file_system : {"one file system", "across file systems"}) {
        const bool across = std::strcmp(file_system, "across file systems") == 0;
        if (across && !two)
            continue;
        for (const MoveCase &c : kMoveCases) {
            SCOPED_TRACE(std::string(c.what) + ", " + file_system);
            const std::string base = (across ? "x" : "m") + std::to_string(&c - kMoveCases);
            std::string from = path(base + ".from");
            if (across) {
                char tmpl[] = "/dev/shm/ostrix_own_move_XXXXXX";
                const int fd = mkstemp(tmpl);
                ASSERT_GE(fd, 0);
                close(fd);
                from = tmpl;
            }
            std::ofstream(from) << "profile";
            ASSERT_EQ(chmod(from.c_str(), 0640), 0);
            const std::string target = write(base + ".target", "untouched");
            const std::string to = path(base);
            int reader = -1;
            ASSERT_TRUE(ostrix_test::Place(c.placed, to, target, &reader));
            gen_output_failures_reset();
            std::string why;
            EXPECT_EQ(gen_own_file_move(from.c_str(), to.c_str(), &why), c.moved);
            if (reader >= 0)
                close(reader);
            EXPECT_EQ(read(target), "untouched");
            EXPECT_FALSE(exists(to + ".none"));
            if (c.moved) {
                EXPECT_EQ(read(to), "profile");
                if (c.placed == Placed::Nothing) {
                    EXPECT_EQ(mode_of(to), 0640u);
                }
                EXPECT_FALSE(exists(from));
                EXPECT_EQ(gen_output_failures(), 0u);
            } else {
                EXPECT_EQ(why, c.why);
                EXPECT_EQ(read(from), "profile");
                EXPECT_TRUE(exists(to));
                EXPECT_EQ(gen_output_failures(), 1u);
            }
            unlink(from.c_str());
        }
    }
}

// A copy across file systems that fails midway (here one past the
// process's file size limit, as a full disk would) loses nothing: the
// earlier file at the target keeps its bytes, the source stays, and no
// part of the copy is left in the target's directory; the failure counts
// once, with the write's reason. The limit is lowered in a child, which
// writes nothing but the copy.
TEST_F(OwnFileTest, AMoveAcrossFileSystemsThatFailsMidwayKeepsTheEarlierTarget)
{
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    char from[] = "/dev/shm/ostrix_own_move_big_XXXXXX";
    const int fd = mkstemp(from);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string profile(64 * 1024, 'p');
    std::ofstream(from, std::ios::binary) << profile;
    const std::string to = write("cov/prog.dbp", "an earlier profile");
    const std::string outcome = ostrix_test::InChild([&] {
        if (!LimitOwnFileSize(1000))
            return std::string("no limit");
        std::string why;
        const bool moved = gen_own_file_move(from, to.c_str(), &why);
        return std::string(moved ? "moved" : "not moved: " + why) + ", " +
               std::to_string(gen_output_failures()) + " counted";
    });
    EXPECT_EQ(outcome, "not moved: " + std::string(strerror(EFBIG)) + ", 1 counted");
    EXPECT_EQ(read(to), "an earlier profile");
    EXPECT_EQ(read(from), profile);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(path("cov")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"prog.dbp"});
    unlink(from);

    // Without the limit the same move replaces the earlier file.
    std::string why;
    char again[] = "/dev/shm/ostrix_own_move_big_XXXXXX";
    const int fd2 = mkstemp(again);
    ASSERT_GE(fd2, 0);
    close(fd2);
    std::ofstream(again, std::ios::binary) << profile;
    ASSERT_EQ(chmod(again, 0640), 0);
    EXPECT_TRUE(gen_own_file_move(again, to.c_str(), &why)) << why;
    EXPECT_EQ(read(to), profile);
    EXPECT_EQ(mode_of(to), 0640u);
    EXPECT_FALSE(exists(again));
    left.clear();
    for (const auto &entry : std::filesystem::directory_iterator(path("cov")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"prog.dbp"});
}

// The descriptor form: flags of open(2), O_TRUNC only once the file is
// known to be regular, and the descriptor blocking as usual.
TEST_F(OwnFileTest, DescriptorFormTruncatesOnlyARegularFile)
{
    const std::string name = write("cache", "0123456789");
    int fd = gen_own_file_open(name.c_str(), O_RDWR | O_CREAT, 0600, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 10);
    close(fd);
    fd = gen_own_file_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
    close(fd);

    std::string why;
    EXPECT_EQ(gen_own_file_open("/dev/null", O_WRONLY | O_TRUNC, 0, &why), -1);
    EXPECT_EQ(why, "Is a device, not a regular file");
    EXPECT_EQ(gen_own_file_open(path("no/such/dir/f").c_str(), O_WRONLY | O_CREAT, 0600, &why), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(why, strerror(ENOENT));
    EXPECT_EQ(gen_own_file_open(name.c_str(), O_RDONLY, 0, &why), -1);
    EXPECT_EQ(gen_own_file_fopen(name.c_str(), "r", &why), nullptr);
    EXPECT_EQ(gen_output_failures(), 4u);
}

// A write that the disk cannot take fails the close, whether the stream
// noticed it at a write or only at the flush; a good one does not count.
TEST_F(OwnFileTest, AFullDiskFailsTheCloseAndCounts)
{
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("lost", full);
    errno = 0;
    EXPECT_FALSE(gen_output_close(full));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(gen_output_failures(), 1u);

    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(std::fputs("lost", full), EOF);
    EXPECT_FALSE(gen_output_close(full));
    EXPECT_EQ(gen_output_failures(), 2u);

    EXPECT_TRUE(gen_output_close(nullptr));
    FILE *fine = std::fopen(path("fine").c_str(), "w");
    ASSERT_NE(fine, nullptr);
    std::fputs("kept", fine);
    EXPECT_TRUE(gen_output_close(fine));
    EXPECT_EQ(read(path("fine")), "kept");
    EXPECT_EQ(gen_output_failures(), 2u);
}

// A log the user named on a full disk, its lines buffered or not: the first
// line that does not reach it is told once, with the log's name (cut short
// and escaped) and the system's reason, counted once, and the log closed.
std::vector<std::string> told;

void Told(const char *name, const char *why)
{
    told.push_back(std::string(name) + ": " + why);
}

TEST_F(OwnFileTest, ALogOnAFullDiskIsToldOnceWithItsNameAndReason)
{
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
        told.clear();
        gen_output_failures_reset();
        FILE *log = std::fopen("/dev/full", "w");
        ASSERT_NE(log, nullptr);
        if (!buffered)
            setvbuf(log, nullptr, _IONBF, 0);
        std::fputs("a line\n", log);
        EXPECT_FALSE(gen_output_log_line(&log, "/dev/full\n", Told));
        EXPECT_EQ(log, nullptr);
        EXPECT_FALSE(gen_output_log_line(&log, "/dev/full\n", Told));
        EXPECT_TRUE(gen_output_log_close(&log, "/dev/full\n", Told));
        EXPECT_EQ(told, std::vector<std::string>{"/dev/full\\n: No space left on device"});
        EXPECT_EQ(gen_output_failures(), 1u);
    }

    // Lines that reach the file, then a close that finds the disk full.
    told.clear();
    gen_output_failures_reset();
    FILE *log = std::fopen(path("log").c_str(), "w");
    ASSERT_NE(log, nullptr);
    std::fputs("kept\n", log);
    EXPECT_TRUE(gen_output_log_line(&log, "log", Told));
    EXPECT_TRUE(gen_output_log_close(&log, "log", Told));
    EXPECT_EQ(read(path("log")), "kept\n");
    log = std::fopen("/dev/full", "w");
    ASSERT_NE(log, nullptr);
    std::fputs("lost", log);
    EXPECT_FALSE(gen_output_log_close(&log, "/dev/full", Told));
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(told, std::vector<std::string>{"/dev/full: No space left on device"});
    EXPECT_EQ(gen_output_failures(), 1u);
}

// A file of the program's own written whole: a write the file system
// refuses (here one past the process's file size limit, as a full disk
// would) is told at the close with the file's name and the reason of that
// first failed write, not a reason the stream lost, and counted once; a
// refused open is told with what stands there.
//
// The limit binds every file of the process, the test's own output
// redirected to one included: it is lowered in a child, which writes
// nothing but the file and hands its outcome back.
const OwnOutputWords kWords = {GEN_MSG_ERROR, "Unable to open test file '", "' for output", GEN_MSG_WARNING,
                               "Error writing to test file '", "'"};

TEST_F(OwnFileTest, AWrittenFileTellsTheReasonOfItsFirstFailedWrite)
{
    const std::string name = path("big\x1b");
    const std::string outcome = ostrix_test::InChild([&] {
        if (!LimitOwnFileSize(1000))
            return std::string("no limit");
        std::string out;
        MessageCapture capture;
        OwnOutputFile file(name, "wb", kWords);
        out += file.is_open() ? "opened" : "not opened";
        // Larger than the stream's buffer: written at once, and refused.
        const std::vector<char> block(64 * 1024, 'x');
        out += file.write(block.data(), block.size()) ? ", taken" : ", refused";
        out += file.write("y", 1) ? ", taken" : ", refused";  // buffered: not yet refused
        out += file.close() ? ", closed" : ", lost";
        out += file.close() ? ", closed" : ", lost";
        for (const CapturedMessage &m : capture.all())
            out += "\n" + std::to_string(m.code) + " " + m.text;
        return out + "\n" + std::to_string(gen_output_failures()) + " counted";
    });
    EXPECT_EQ(outcome, "opened, refused, taken, lost, lost\n" + std::to_string(GEN_MSG_WARNING) +
                           " Error writing to test file '" + root_ + "/big\\x1b': " + strerror(EFBIG) +
                           "\n1 counted");
    gen_output_failures_reset();

    MessageCapture capture;
    mkdir("dir");
    {
        OwnOutputFile file(path("dir"), "wb", kWords);
        EXPECT_FALSE(file.is_open());
        EXPECT_FALSE(file.write("x", 1));
        EXPECT_FALSE(file.close());
    }
    ASSERT_EQ(capture.all().size(), 1u);
    EXPECT_EQ(capture.all()[0].code, GEN_MSG_ERROR);
    EXPECT_EQ(capture.all()[0].text, "Unable to open test file '" + root_ + "/dir' for output: Is a directory");
    EXPECT_EQ(gen_output_failures(), 1u);

    capture.clear();
    {
        OwnOutputFile file(path("fine"), "wb", kWords);
        EXPECT_TRUE(file.write("kept", 4));
    }
    EXPECT_EQ(read(path("fine")), "kept");
    EXPECT_TRUE(capture.all().empty());
    EXPECT_EQ(gen_output_failures(), 1u);
}

} // namespace

// A log named "/dev/stdout" or "/dev/stderr", its stream redirected to a
// file: what the run printed before, the log's lines and what it prints
// after all stay, in that order, whichever mode the log asks for, and the
// stream's own descriptor keeps its flags. A new open of the name would
// begin at the file's start again.
TEST_F(OwnFileTest, ALogOnTheRunsOwnStreamKeepsWhatTheRunPrinted)
{
    for (const char *name : {"/dev/stdout", "/dev/stderr"}) {
        for (const char *mode : {"w", "a"}) {
            SCOPED_TRACE(std::string(name) + " " + mode);
            const std::string path = root_ + "/redirected";
            const std::string said = ostrix_test::InChild([&] {
                const bool out = std::strcmp(name, "/dev/stdout") == 0;
                FILE *stream = out ? stdout : stderr;
                // What the test printed before the fork is not the run's.
                std::fflush(stream);
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, out ? 1 : 2) < 0)
                    return std::string("no redirection");
                std::fputs("before\n", stream);
                const int flags = fcntl(out ? 1 : 2, F_GETFL);
                FILE *log = gen_named_log_fopen(name, mode);
                if (!log)
                    return std::string("not opened: ") + std::strerror(errno);
                std::fputs("log line\n", log);
                if (!gen_output_close(log))
                    return std::string("not closed");
                // The run's own descriptor is as it was (not appending).
                if (fcntl(out ? 1 : 2, F_GETFL) != flags)
                    return std::string("the stream's flags changed");
                std::fputs("after\n", stream);
                std::fflush(stream);
                return std::string("ok");
            });
            EXPECT_EQ(said, "ok");
            EXPECT_EQ(read(path), "before\nlog line\nafter\n");
        }
    }
}
