// Files the program writes: what stands at a name of the program's own is
// written only when it is a regular file or nothing, never followed as a
// link or waited on as a pipe; failures are counted, a full disk included.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genoutfile.h"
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
enum class Placed { Nothing, Regular, LinkToRegular, DanglingLink, Pipe, PipeWithReader, Directory };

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

} // namespace
