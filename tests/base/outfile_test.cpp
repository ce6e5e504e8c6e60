// Files the program writes: what stands at a name of the program's own is
// written only when it is a regular file or nothing, never followed as a
// link, waited on as a pipe or written through a second link; failures are
// counted once, a full disk included, and told with the file's name and
// the system's reason.
#include <fcntl.h>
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

namespace {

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

// What stands at the name before the open.
enum class Placed { Nothing, Regular, LinkToRegular, DanglingLink, HardLink, Pipe, PipeWithReader, Directory };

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
    {"a link to a file", Placed::LinkToRegular, "wb", false, nullptr, "Is a symbolic link, not followed"},
    {"a link to a file, appending", Placed::LinkToRegular, "a", false, nullptr,
     "Is a symbolic link, not followed"},
    {"a link to nothing", Placed::DanglingLink, "wb", false, nullptr, "Is a symbolic link, not followed"},
    {"a second link of a file: replaced", Placed::HardLink, "wb", true, "x", nullptr},
    {"a second link, appending", Placed::HardLink, "a", false, nullptr, "Has other links, not written through"},
    {"a second link, updated", Placed::HardLink, "a+", false, nullptr, "Has other links, not written through"},
    {"a second link, rewritten in place", Placed::HardLink, "r+", false, nullptr,
     "Has other links, not written through"},
    {"a pipe nobody reads", Placed::Pipe, "wb", false, nullptr, "Is a named pipe, not a regular file"},
    {"a pipe that is read", Placed::PipeWithReader, "wb", false, nullptr, "Is a named pipe, not a regular file"},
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
        switch (c.placed) {
        case Placed::Nothing: break;
        case Placed::Regular: write(base, "earlier"); break;
        case Placed::LinkToRegular: ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); break;
        case Placed::DanglingLink: ASSERT_EQ(symlink((name + ".none").c_str(), name.c_str()), 0); break;
        case Placed::HardLink: ASSERT_EQ(link(target.c_str(), name.c_str()), 0); break;
        case Placed::Pipe: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
        case Placed::PipeWithReader:
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            break;
        case Placed::Directory: mkdir(base); break;
        }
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
    EXPECT_EQ(read(other), "0123456789");
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(gen_output_failures(), 1u);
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

// A file moved into a name of the program's own replaces what stands there,
// never what a link there names, and is refused by a directory, which then
// keeps the source where it was. Each failure counts once.
struct MoveCase {
    const char *what;
    Placed placed;
    bool moved;
    const char *why;
};

const MoveCase kMoveCases[] = {
    {"nothing there", Placed::Nothing, true, nullptr},
    {"an earlier file", Placed::Regular, true, nullptr},
    {"a link to a file", Placed::LinkToRegular, true, nullptr},
    {"a second link of a file", Placed::HardLink, true, nullptr},
    {"a pipe", Placed::Pipe, true, nullptr},
    {"a directory", Placed::Directory, false, "Is a directory"},
};

// Puts at name what placed says, a link naming target.
void Place(Placed placed, const std::string &name, const std::string &target)
{
    switch (placed) {
    case Placed::Regular: std::ofstream(name) << "earlier"; break;
    case Placed::LinkToRegular: ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); break;
    case Placed::HardLink: ASSERT_EQ(link(target.c_str(), name.c_str()), 0); break;
    case Placed::Pipe: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
    case Placed::Directory: ASSERT_EQ(::mkdir(name.c_str(), 0700), 0); break;
    default: break;
    }
}

TEST_F(OwnFileTest, AMoveReplacesTheNameNeverWhatItNames)
{
    for (const MoveCase &c : kMoveCases) {
        SCOPED_TRACE(c.what);
        const std::string base = "m" + std::to_string(&c - kMoveCases);
        const std::string from = write(base + ".from", "profile");
        const std::string target = write(base + ".target", "untouched");
        const std::string to = path(base);
        Place(c.placed, to, target);
        gen_output_failures_reset();
        std::string why;
        EXPECT_EQ(gen_own_file_move(from.c_str(), to.c_str(), &why), c.moved);
        EXPECT_EQ(read(target), "untouched");
        if (c.moved) {
            EXPECT_EQ(read(to), "profile");
            EXPECT_FALSE(exists(from));
            EXPECT_EQ(gen_output_failures(), 0u);
        } else {
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(read(from), "profile");
            EXPECT_EQ(gen_output_failures(), 1u);
        }
    }
}

// Across file systems the move is a copy, opened as the program's own
// files are: a link or a pipe there is refused (no wait for a reader), a
// second link replaced; a refused copy keeps the source and counts once.
TEST_F(OwnFileTest, AMoveAcrossFileSystemsCopiesThroughTheSafeOpen)
{
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    const struct {
        const char *what;
        Placed placed;
        bool moved;
        const char *why;
    } cases[] = {
        {"nothing there", Placed::Nothing, true, nullptr},
        {"a second link of a file", Placed::HardLink, true, nullptr},
        {"a link to a file", Placed::LinkToRegular, false, "Is a symbolic link, not followed"},
        {"a pipe", Placed::Pipe, false, "Is a named pipe, not a regular file"},
        {"a directory", Placed::Directory, false, "Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/dev/shm/ostrix_own_move_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "profile", 7), 7);
        close(fd);
        chmod(tmpl, 0640);
        const std::string base = "x" + std::to_string(&c - cases);
        const std::string target = write(base + ".target", "untouched");
        const std::string to = path(base);
        Place(c.placed, to, target);
        gen_output_failures_reset();
        std::string why;
        EXPECT_EQ(gen_own_file_move(tmpl, to.c_str(), &why), c.moved);
        EXPECT_EQ(read(target), "untouched");
        if (c.moved) {
            EXPECT_EQ(read(to), "profile");
            EXPECT_EQ(mode_of(to), 0640u);
            EXPECT_FALSE(exists(tmpl));
            EXPECT_EQ(gen_output_failures(), 0u);
        } else {
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(read(tmpl), "profile");
            EXPECT_EQ(gen_output_failures(), 1u);
        }
        unlink(tmpl);
    }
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
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, signal_);
    }

private:
    struct rlimit saved_;
    void (*signal_)(int);
};

const OwnOutputWords kWords = {GEN_MSG_ERROR, "Unable to open test file '", "' for output", GEN_MSG_WARNING,
                               "Error writing to test file '", "'"};

TEST_F(OwnFileTest, AWrittenFileTellsTheReasonOfItsFirstFailedWrite)
{
    const std::string name = path("big\x1b");
    MessageCapture capture;
    {
        FileSizeLimit limit(1000);
        OwnOutputFile file(name, "wb", kWords);
        ASSERT_TRUE(file.is_open());
        // Larger than the stream's buffer: written at once, and refused.
        const std::vector<char> block(64 * 1024, 'x');
        EXPECT_FALSE(file.write(block.data(), block.size()));
        EXPECT_TRUE(file.write("y", 1));  // buffered: not yet refused
        EXPECT_FALSE(file.close());
        EXPECT_FALSE(file.close());
    }
    ASSERT_EQ(capture.all().size(), 1u);
    EXPECT_EQ(capture.all()[0].code, GEN_MSG_WARNING);
    EXPECT_EQ(capture.all()[0].text,
              "Error writing to test file '" + root_ + "/big\\x1b': " + strerror(EFBIG));
    EXPECT_EQ(gen_output_failures(), 1u);

    capture.clear();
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
    EXPECT_EQ(gen_output_failures(), 2u);

    capture.clear();
    {
        OwnOutputFile file(path("fine"), "wb", kWords);
        EXPECT_TRUE(file.write("kept", 4));
    }
    EXPECT_EQ(read(path("fine")), "kept");
    EXPECT_TRUE(capture.all().empty());
    EXPECT_EQ(gen_output_failures(), 2u);
}

} // namespace
