// The file layer: reporting stream calls, plain opens with their retry on
// interruption, 64-bit status, and mapping.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/gensafefile.h"
#include "base/scratch.h"

using ::testing::ExitedWithCode;

namespace {

class SafeFileTest : public ScratchDir {};

// ---- gen_safe_fopen ---------------------------------------------------------

TEST_F(SafeFileTest, OpeningADirectoryEndsTheProcessWithTheOpenMessage)
{
    std::string dir = mkdir("adir");
    // The expected text is a regular expression, so path and system message are quoted. Without a
    // kind the name stands bare; with one it is put in single quotes after the kind.
    struct Case {
        const char *kind;
        const char *mode;
        std::string expected;
    } cases[] = {
        {nullptr, "r", "Unable to open " + regex_quote(dir) + " for input"},
        {nullptr, "rb", "Unable to open " + regex_quote(dir) + " for input"},
        {"object file", "wb",
         "Unable to open object file '" + regex_quote(dir) + "' for output"},
        {nullptr, "a", "Unable to open " + regex_quote(dir) + " for output"},
    };
    // On Linux a plain open of a directory for reading succeeds, so the EISDIR expected for "r"
    // and "rb" needs a check beyond the open itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The call runs in a child process, so its exit does not end the loop and the remaining
        // modes are tried too.
        EXPECT_EXIT(gen_safe_fopen(dir.c_str(), c.kind, c.mode),
                    ExitedWithCode(1),
                    "fatal: " + c.expected + ": " + regex_quote(strerror(EISDIR)));
    }
}

TEST_F(SafeFileTest, OpeningAMissingFileEndsTheProcessWithTheErrnoText)
{
    // The parent directory "nothing" does not exist either, and ENOENT is reported as for a
    // missing file.
    std::string missing = path("nothing/here.o");
    EXPECT_EXIT(gen_safe_fopen(missing.c_str(), "object file", "rb"),
                ExitedWithCode(1),
                "Unable to open object file '" + regex_quote(missing) +
                    "' for input: " + regex_quote(strerror(ENOENT)));
}

TEST_F(SafeFileTest, AppendModeIsPositionedAtTheEndAndWriteModeTruncates)
{
    std::string file = write("log.txt", "12345");
    FILE *f = gen_safe_fopen(file.c_str(), nullptr, "a");
    ASSERT_NE(f, nullptr);
    // Asked before the first write. C leaves it to the implementation whether an append stream
    // starts at the beginning or at the end, so the 5 is a promise of gen_safe_fopen.
    EXPECT_EQ(gen_ftell64(f), 5);
    fputs("67", f);
    fclose(f);
    EXPECT_EQ(read(file), "1234567");

    f = gen_safe_fopen(file.c_str(), "log", "wb");
    ASSERT_NE(f, nullptr);
    // Mode "wb" has cut the seven bytes already at the open; nothing is written before the close,
    // so the file stays empty.
    EXPECT_EQ(gen_ftell64(f), 0);
    fclose(f);
    EXPECT_EQ(read(file), "");
}

TEST_F(SafeFileTest, StreamsAreNotInheritedByChildren)
{
    std::string file = write("x", "x");
    FILE *f = gen_safe_fopen(file.c_str(), nullptr, "r");
    ASSERT_NE(f, nullptr);
    // The close-on-exec flag is the inverse of inheritance: set after the open, and cleared by
    // gen_set_handle_inherit with 1.
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    gen_set_handle_inherit(f, 1);
    EXPECT_FALSE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fclose(f);
}

// ---- Reads, writes, closes and seeks ------------------------------------------

TEST_F(SafeFileTest, ReadReportsOnlyWhenNothingWasRead)
{
    std::string file = write("data", std::string(12, 'a'));  // three 4-byte items
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[20];

    testing::internal::CaptureStderr();
    // Five items are asked for and 12 bytes hold three. A short read is no error: the count tells
    // the caller, and standard error stays empty.
    EXPECT_EQ(gen_safe_fread("data", buffer, 4, 5, f), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // The stream is now at its end, so zero items come back. That is reported as an error even
    // though it is a plain end of file.
    EXPECT_EQ(gen_safe_fread("data", buffer, 4, 5, f), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error reading from 'data'"),
              std::string::npos);

    testing::internal::CaptureStderr();
    // Without a name the message falls back to the word "file", with no quotes.
    EXPECT_EQ(gen_safe_fread64(nullptr, buffer, 4, 1, f), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error reading from file"),
              std::string::npos);

    testing::internal::CaptureStderr();
    // A null buffer gives -1, so a caller can tell this misuse from the 0 of a read that found
    // nothing.
    EXPECT_EQ(gen_safe_fread("data", nullptr, 4, 1, f), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "internal: null buffer passed to gen_safe_fread"),
              std::string::npos);
    fclose(f);
}

TEST_F(SafeFileTest, ReadBlockAllocatesAZeroedBufferWhenGivenNone)
{
    std::string file = write("block", "abc");
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    // One item of 8 bytes is requested from a file of 3. No whole item is read, yet the three
    // bytes are already in the buffer and the zeroed rest follows them.
    char *block = static_cast<char *>(gen_safe_fread_block("block", f, nullptr, 8));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(block, nullptr);
    // The one block of 8 bytes was not there: reported, buffer handed back.
    EXPECT_NE(err.find("Error reading from 'block'"), std::string::npos);
    // The length is given explicitly because the expected content has null bytes: 3 letters and 5
    // zeros.
    EXPECT_EQ(std::string(block, 8), std::string("abc\0\0\0\0\0", 8));
    // The buffer allocated by the read belongs to the caller, even after a reported failure.
    gen_free_hook(block);
    fclose(f);
}

TEST_F(SafeFileTest, ShortWriteIsReportedWithTheCountWritten)
{
    char area[16];
    // A stream over 16 bytes of memory serves as a full disk: of five 4-byte items, four fit.
    FILE *f = fmemopen(area, sizeof area, "w");
    ASSERT_NE(f, nullptr);
    // Without buffering the shortage shows in the write itself. With a buffer all five items could
    // seem written and the failure would come only at the flush.
    setvbuf(f, nullptr, _IONBF, 0);
    int32_t items[5] = {1, 2, 3, 4, 5};
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_safe_fwrite("out", items, 4, 5, f), 4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error writing to 'out'"),
              std::string::npos);
    fclose(f);
}

TEST_F(SafeFileTest, CloseOfANullStreamNamesTheFile)
{
    testing::internal::CaptureStderr();
    // Unlike gen_fclose, which takes a null stream quietly and returns 0, this form complains and
    // returns -1.
    EXPECT_EQ(gen_safe_fclose("x", "output file", nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Attempt to close NULL file output file 'x'"),
              std::string::npos);
}

TEST_F(SafeFileTest, FailedSeeksEndTheProcess)
{
    std::string file = write("s", "abc");
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gen_safe_fseek("s", f, 2, SEEK_SET), 0);
    // A position before the start of the file is invalid, so the seek fails and the process ends.
    // The 32-bit form prints the offset in decimal.
    EXPECT_EXIT(gen_safe_fseek("s", f, -5, SEEK_SET), ExitedWithCode(1),
                "seek failed to -5 in 's'");
    // The 64-bit form prints the offset in hexadecimal as an unsigned number, so -16 becomes
    // 0xfffffffffffffff0.
    EXPECT_EXIT(gen_safe_fseek64(nullptr, f, -16, SEEK_SET), ExitedWithCode(1),
                "seek failed to 0xfffffffffffffff0 in file");
    fclose(f);
}

TEST_F(SafeFileTest, ReadWithACountAbove32BitsIsCutToItsLowHalf)
{
    std::string file = write("r", std::string(64, 'z'));
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[64];
    testing::internal::CaptureStderr();
    // 2^32 + 16 has 16 in its low 32 bits, so 16 bytes are read after the warning. The cut count
    // also stays within the 64-byte buffer.
    EXPECT_EQ(gen_read(fd, buffer, (1ULL << 32) + 16), 16);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "gen_read(): count exceeds unsigned 32-bit range"),
              std::string::npos);
    close(fd);
}

TEST_F(SafeFileTest, FcloseDoesNothingWhileTheProcessIsExiting)
{
    std::string file = write("c", "");
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A flag of the whole process: it must go back to 0 before the next close, or every later
    // gen_fclose would leave its stream open.
    gen_exiting = 1;
    EXPECT_EQ(gen_fclose(f), 0);
    gen_exiting = 0;
    // The return value 0 above does not tell whether the stream was closed, but a successful write
    // does. The second close then really flushes the text to the file.
    EXPECT_NE(fputs("still open", f), EOF);
    EXPECT_EQ(gen_fclose(f), 0);
    EXPECT_EQ(read(file), "still open");
}

// ---- Retry on interruption -------------------------------------------------------

void ignore_signal(int) {}

// Opening a FIFO for reading blocks until a writer comes; a signal without
// restart interrupts the open with EINTR.
class InterruptedOpen : public SafeFileTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the FIFO is created inside the scratch directory.
        SafeFileTest::SetUp();
        fifo_ = path("fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // The structure starts zeroed, so SA_RESTART is not set and the blocked open returns EINTR
        // instead of being resumed by the kernel. A handler is needed as well, since SIGUSR1 would
        // otherwise end the process.
        struct sigaction sa = {};
        sa.sa_handler = ignore_signal;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &saved_), 0);
    }

    void TearDown() override
    {
        // The disposition belongs to the process, so the old one is put back for the tests that
        // follow.
        sigaction(SIGUSR1, &saved_, nullptr);
        SafeFileTest::TearDown();
    }

    // Interrupts the caller's blocked open `signals` times, then lets it
    // succeed by opening the writing end (also when it did not expect to,
    // so that a wrong count fails the test instead of hanging it).
    std::thread interrupter(int signals)
    {
        // Taken in the calling thread. Inside the lambda pthread_self would name the helper, and
        // the signals would miss the open.
        pthread_t target = pthread_self();
        return std::thread([this, target, signals] {
            for (int i = 0; i < signals; i++) {
                // Gives the other thread time to block in the open again. A signal that arrives
                // between two attempts interrupts nothing, and the count would be off.
                usleep(40000);
                pthread_kill(target, SIGUSR1);
            }
            usleep(100000);
            // Non-blocking, so the open fails at once when no reader waits any more. The helper
            // thus ends even after the tested open has given up, and join cannot hang.
            int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        });
    }

    std::string fifo_;
    struct sigaction saved_ = {};
};

TEST_F(InterruptedOpen, TwoInterruptionsAreRetriedAndTheThirdAttemptSucceeds)
{
    std::thread helper = interrupter(2);
    FILE *f = gen_fsopen(fifo_.c_str(), "r");
    // Joined before the first assertion: a failed ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the program. The helper also uses fifo_, so it must
    // finish before the fixture goes away.
    helper.join();
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST_F(InterruptedOpen, ElevenInterruptionsInARowGiveUp)
{
    // The first attempt and ten retries are all interrupted, and then the open gives up. The
    // helper needs 11 times 40 ms and a further 100 ms, a little over half a second.
    std::thread helper = interrupter(11);
    FILE *f = gen_fsopen(fifo_.c_str(), "r");
    // Saved at once, since join and the calls after it may change errno.
    int failure = errno;
    helper.join();
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(failure, EINTR);
    if (f)
        fclose(f);
}

TEST_F(SafeFileTest, NullArgumentsGiveNullOrMinusOne)
{
    EXPECT_EQ(gen_fsopen(nullptr, "r"), nullptr);
    EXPECT_EQ(gen_fsopen("x", nullptr), nullptr);
    EXPECT_EQ(gen_freopen(nullptr, "r", stdin), nullptr);
    EXPECT_EQ(gen_raw_open(nullptr, O_RDONLY, 0), -1);
    EXPECT_EQ(gen_raw_creat(nullptr, 0600), -1);
    EXPECT_EQ(gen_raw_access(nullptr, 0), -1);
    EXPECT_EQ(gen_raw_chdir(nullptr), -1);
    // Closing a null stream counts as success, whereas the other calls here answer a null argument
    // with null or -1.
    EXPECT_EQ(gen_fclose(nullptr), 0);
    gen_statbuf buf;
    EXPECT_EQ(gen_stat(nullptr, &buf), -1);
    EXPECT_EQ(gen_fstat(-1, &buf), -1);
}

// ---- Status ---------------------------------------------------------------------

TEST_F(SafeFileTest, ThirtyTwoBitStatusRefusesFilesOfFourGigabytesOrMore)
{
    std::string big = path("big");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5 GiB does not fit in 32 bits. Its low half is 1 GiB, the value expected in size32 below, so
    // size32 alone cannot be used for such a file.
    const int64_t five_gib = 5LL << 30;
    ASSERT_EQ(ftruncate(fd, five_gib), 0);  // sparse: no disk space used
    close(fd);

    gen_statbuf buf;
    // Cleared first, so that the ERANGE checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(gen_stat(big.c_str(), &buf), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(gen_stat64(big.c_str(), &buf), 0);
    EXPECT_EQ(buf.size, five_gib);
    EXPECT_EQ(buf.size32, (uint32_t)five_gib);
    EXPECT_EQ(gen_file_size(big.c_str()), five_gib);

    fd = open(big.c_str(), O_RDONLY);
    errno = 0;
    EXPECT_EQ(gen_fstat(fd, &buf), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(gen_fstat64(fd, &buf), 0);
    EXPECT_EQ(buf.size, five_gib);
    close(fd);
}

TEST_F(SafeFileTest, StatusOfMissingFilesAndDirectories)
{
    EXPECT_EQ(gen_file_size(path("missing").c_str()), -1);
    gen_statbuf buf;
    // Filled with a nonzero pattern, so the zeros found afterwards prove that the failed call
    // cleared the record itself.
    memset(&buf, 0xAB, sizeof buf);
    EXPECT_EQ(gen_stat64(path("missing").c_str(), &buf), -1);
    EXPECT_EQ(buf.size, 0);  // the cleared record
    EXPECT_EQ(buf.mode, 0u);

    std::string dir = mkdir("d");
    ASSERT_EQ(gen_stat(dir.c_str(), &buf), 0);
    EXPECT_TRUE(S_ISDIR(buf.mode));

    std::string file = write("f", "hello");
    ASSERT_EQ(gen_stat(file.c_str(), &buf), 0);
    EXPECT_TRUE(S_ISREG(buf.mode));
    EXPECT_EQ(buf.size, 5);
    // The spare fields of a successfully filled record are zero too, not leftovers from the
    // caller's memory.
    EXPECT_EQ(buf.spare1 | buf.spare2, 0u);
    EXPECT_EQ(buf.spare3, 0u);
}

TEST_F(SafeFileTest, StatusOfAPipeDoesNotWaitForAWriter)
{
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the pipe to ask for its status would block for want of a writer. The check runs in a
    // child whose alarm ends it after 10 seconds, so a regression fails the test instead of
    // hanging it. Code 2 marks a wrong result.
    EXPECT_EXIT(
        {
            alarm(10);
            gen_statbuf buf;
            int r = gen_stat64(fifo.c_str(), &buf);
            _exit(r == 0 && S_ISFIFO(buf.mode) ? 0 : 2);
        },
        ExitedWithCode(0), "");
}

TEST_F(SafeFileTest, SameFileComparesBaseNamesThenFullPaths)
{
    std::string cwd = std::filesystem::current_path();
    // Kept in a variable because the table holds plain pointers: the string must live as long as
    // the cases are used.
    std::string here = cwd + "/x.c";
    // The pairs cover different base names, relative against absolute paths, a detour through
    // "..", a backslash as separator, and null, which equals only null.
    struct Case {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"a/x.txt", "b/X.TXT", false},
        {"a/x.txt", "a/y.txt", false},
        {"x.c", "./x.c", true},
        {"x.c", here.c_str(), true},
        {"d/x.c", "d/../d/x.c", true},
        {"d/x.c", "d\\x.c", true},
        {"d/x.c", "d/X.c", false},  // names are case-sensitive here
        {nullptr, nullptr, true},
        {"x.c", nullptr, false},
    };
    for (const Case &c : cases) {
        // The null cases are replaced by a text, since a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(gen_same_file(c.a, c.b), c.same);
    }
    EXPECT_TRUE(gen_same_path("d/", "d"));
}

// ---- Mapping ---------------------------------------------------------------------

class MappingTest : public SafeFileTest {
protected:
    std::string pattern_file(const std::string &name, size_t size)
    {
        std::string bytes(size, '\0');
        // The factor 7 is odd, so the values run through all 256 bytes before they repeat: 3, 10,
        // 17 and so on. A view that starts a few bytes off therefore shows different contents.
        for (size_t i = 0; i < size; i++)
            bytes[i] = (char)(i * 7 + 3);
        return write(name, bytes);
    }
};

TEST_F(MappingTest, ViewStartsAtTheGranularityBoundaryBelowTheOffset)
{
    // A mapping can begin only at a page boundary. For offset gran + 10 the view starts at gran,
    // so it covers 10 + 100 = 110 bytes and the returned pointer lies 10 bytes into it.
    const uint64_t gran = (uint64_t)sysconf(_SC_PAGESIZE);
    std::string file = pattern_file("m", 2 * gran + 64);
    std::string bytes = read(file);
    gen_mapping *m = nullptr;
    char *p = static_cast<char *>(
        gen_map_file64(file.c_str(), 100, gran + 10, true, false, &m));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->view_size, 110u);
    EXPECT_EQ(p, static_cast<char *>(m->view_base) + 10);
    EXPECT_EQ(std::string(p, 100), bytes.substr(gran + 10, 100));
    // The view is released through its handle; p points into the middle of the view and is invalid
    // from here on.
    EXPECT_EQ(gen_unmap(m), 0);

    // The 32-bit form maps the same way.
    p = static_cast<char *>(gen_map_file(file.c_str(), 20, (int32_t)gran + 1, 1, &m));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 20), bytes.substr(gran + 1, 20));
    EXPECT_EQ(gen_unmap(m), 0);
}

TEST_F(MappingTest, ViewOutlivesTheDescriptor)
{
    std::string file = pattern_file("m", 300);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    gen_mapping *m = nullptr;
    char *p = static_cast<char *>(gen_map_fd(fd, 0, 0, true, false, &m));
    // Closed before the first access on purpose: a mapping keeps its own reference to the file.
    // The caller still owns the descriptor and has to close it.
    close(fd);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m->view_size, 300u);  // length 0: the rest of the file
    EXPECT_EQ(std::string(p, 300), read(file));
    EXPECT_EQ(gen_unmap(m), 0);
}

TEST_F(MappingTest, WritableViewsReachTheFileAndGrowIt)
{
    std::string file = write("w", "0123456789");
    gen_mapping *m = nullptr;
    // 100 bytes are asked of a file of 10. A writable view extends the file to the requested
    // length, while a read-only view of this kind is refused.
    char *p = static_cast<char *>(gen_map_file64(file.c_str(), 100, 0, false, false, &m));
    ASSERT_NE(p, nullptr);
    memcpy(p + 90, "tail", 4);
    p[0] = 'X';
    // The contents are read back only after the view is gone. Size 100 then shows that the file
    // keeps its new length.
    EXPECT_EQ(gen_unmap(m), 0);
    std::string content = read(file);
    ASSERT_EQ(content.size(), 100u);
    EXPECT_EQ(content.substr(0, 10), "X123456789");
    EXPECT_EQ(content.substr(90, 4), "tail");
}

TEST_F(MappingTest, CopyOnWriteChangesStayInTheView)
{
    std::string file = write("c", "original");
    gen_mapping *m = nullptr;
    // With both flags set the view can be written to, but the changes go to private pages, so the
    // file still reads "original" after the unmap.
    char *p = static_cast<char *>(gen_map_file64(file.c_str(), 8, 0, true, true, &m));
    ASSERT_NE(p, nullptr);
    memcpy(p, "changed!", 8);
    EXPECT_EQ(std::string(p, 8), "changed!");
    EXPECT_EQ(gen_unmap(m), 0);
    EXPECT_EQ(read(file), "original");
}

TEST_F(MappingTest, FailuresGiveNullAndNoHandle)
{
    std::string file = write("short", "tiny");
    // A made-up nonnull value that is never dereferenced: it lets the check below see that a
    // failed mapping sets the handle to null and does not just leave it alone.
    gen_mapping *m = reinterpret_cast<gen_mapping *>(1);
    // A read-only view cannot reach past the end of the file.
    EXPECT_EQ(gen_map_file64(file.c_str(), 100, 0, true, false, &m), nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(gen_map_file64(path("missing").c_str(), 10, 0, true, false, &m), nullptr);
    EXPECT_EQ(gen_map_fd(-1, 10, 0, true, false, &m), nullptr);
    // A negative offset is refused as well, although the file itself exists and has the two bytes.
    EXPECT_EQ(gen_map_file(file.c_str(), 2, -1, 1, &m), nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(gen_unmap(nullptr), -1);
}

}  // namespace
