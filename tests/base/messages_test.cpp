// Messages and the formatted-output front-ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/genalloc.h"
#include "base/genout.h"

namespace {

// Sends descriptors 1 and 2 into one temporary file while it lives, so that
// a test sees exactly what reached them and in which order.
class OutputCapture {
public:
    // Text buffered earlier is flushed first, or it would land in the capture. Both descriptors
    // become duplicates of one open file and share its offset, so their output is stored in the
    // order it was written.
    OutputCapture()
    {
        fflush(stdout);
        fflush(stderr);
        file_ = tmpfile();
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    // After text() the restore finds nothing to do; without that call it has to come before the
    // file is closed.
    ~OutputCapture()
    {
        restore();
        fclose(file_);
    }
    // Everything written so far; ends the capture.
    std::string text()
    {
        // Restoring first pushes buffered output into the file and detaches descriptors 1 and 2,
        // whose offset the rewind would otherwise move.
        restore();
        std::string out;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    // May run twice: -1 marks the saved descriptors as given back. The flush must precede dup2, or
    // text still buffered would go to the real output.
    void restore()
    {
        if (saved_out_ < 0)
            return;
        fflush(stdout);
        fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }

    FILE *file_;
    int saved_out_;
    int saved_err_;
};

// Turns variable arguments into a va_list, so that tests can hand the hook any code, and a null
// format too.
void send(uint32_t code, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(code, format, ap);
    va_end(ap);
}

class Messages : public ::testing::Test {
protected:
    // The name is process-wide state, so it is set for each test here and taken away again after
    // it.
    void SetUp() override { gen_setprogname("ostrix"); }
    void TearDown() override { gen_setprogname(nullptr); }
};

}  // namespace

TEST_F(Messages, DefaultHandlerWritesOneLinePerLevel)
{
    const std::string enoent = strerror(ENOENT);
    struct Case {
        const char *name;
        uint32_t code;
        const char *format;
        int err;
        std::string want;
    };
    // Codes 102 and 103 are levels 2 and 3 plus 100, which asks for the errno text after ": ". A
    // newline is added unless the text ends in one, judged before the errno text: "e\n" with 103
    // keeps its newline in the middle. A null format without errno text leaves the line open.
    const std::vector<Case> cases = {
        {"error", 3, "bad value %d", 0, "ostrix: error: bad value 7\n"},
        {"own newline", 3, "line\n", 0, "ostrix: error: line\n"},
        {"empty text", 3, "", 0, "ostrix: error: \n"},
        {"plain", 0, "p", 0, "ostrix: p\n"},
        {"disaster", 1, "d", 0, "ostrix: disaster: d\n"},
        {"fatal", 2, "f", 0, "ostrix: fatal: f\n"},
        {"warning", 4, "w", 0, "ostrix: warning: w\n"},
        {"info", 5, "i", 0, "ostrix: info: i\n"},
        {"raw", 6, "x", 0, "x\n"},
        {"unknown level", 9, "u", 0, "ostrix: u\n"},
        {"errno text", 102, "open %d", ENOENT,
         "ostrix: fatal: open 7: " + enoent + "\n"},
        {"errno text after own newline", 103, "e\n", ENOENT,
         "ostrix: error: e\n: " + enoent + "\n"},
        {"errno wanted but 0", 102, "open", 0, "ostrix: fatal: open\n"},
        {"code 100 is unknown, no errno", 100, "c", ENOENT, "ostrix: c\n"},
        {"null format", 3, nullptr, 0, "ostrix: error: "},
        {"null format with errno", 102, nullptr, ENOENT,
         "ostrix: fatal: : " + enoent + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputCapture out;
        // Set after the capture is built, because opening and duplicating files may change errno.
        // The 7 is passed in all cases; formats without a directive ignore it.
        errno = c.err;
        send(c.code, c.format, 7);
        EXPECT_EQ(out.text(), c.want);
    }
    // A text that ends its own line, handed in through "%s", ends it once.
    OutputCapture out;
    gen_warning("%s", "no pid.\n");
    EXPECT_EQ(out.text(), "ostrix: warning: no pid.\n");
}

TEST_F(Messages, ProgramNamePrefixOnlyWhenKnown)
{
    // A null name and an empty one both drop the prefix together with its colon.
    gen_setprogname(nullptr);
    EXPECT_EQ(gen_getprogname(), nullptr);
    {
        OutputCapture out;
        gen_error("e");
        EXPECT_EQ(out.text(), "error: e\n");
    }
    gen_setprogname("");
    {
        OutputCapture out;
        gen_warning("w");
        EXPECT_EQ(out.text(), "warning: w\n");
    }
    char name[] = "sim";
    gen_setprogname(name);
    name[0] = 'X'; // the name is a copy
    EXPECT_STREQ(gen_getprogname(), "sim");
    OutputCapture out;
    gen_info("i");
    EXPECT_EQ(out.text(), "sim: info: i\n");
}

TEST_F(Messages, ErrnoIsClearedAfterItsTextAndKeptOtherwise)
{
    OutputCapture out;
    errno = EACCES;
    gen_warning("w");
    // Copied at once, since ending the capture makes calls that may change errno before the
    // checks.
    int after_warning = errno;
    gen_perror("p");
    int after_perror = errno;
    out.text();
    EXPECT_EQ(after_warning, EACCES);
    EXPECT_EQ(after_perror, 0);
}

// Standard output is fully buffered when it is a file, so without a flush by the handler "partial"
// would come out behind the error.
TEST_F(Messages, StandardOutputIsFlushedFirst)
{
    OutputCapture out;
    fputs("partial", stdout); // buffered: stdout is a file here
    gen_error("after");
    EXPECT_EQ(out.text(), "partialostrix: error: after\n");
}

TEST_F(Messages, LongTextReachesStandardErrorWhole)
{
    std::string longtext(10000, 'q');
    OutputCapture out;
    // The bar after the 10000 letters shows that the tail was not cut.
    gen_error("%s|", longtext.c_str());
    EXPECT_EQ(out.text(), "ostrix: error: " + longtext + "|\n");
}

namespace {

struct Recorded {
    uint32_t code;
    std::string text;
};
// The hook is a plain function without a context argument, so what it records has to live at file
// level.
std::vector<Recorded> recorded;

void recording_hook(uint32_t code, const char *format, va_list ap)
{
    // The text is a fresh allocation; it is copied into the record and then freed through the
    // library's own hook.
    char *text = gen_vsprintf_alloc(format, ap);
    recorded.push_back({code, text});
    gen_free_hook(text);
}

class MessageHookSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorded.clear();
        saved_ = gen_message_hook;
        gen_message_hook = recording_hook;
    }
    // Runs after a failed assertion too, so the recording hook does not leak into other tests.
    void TearDown() override { gen_message_hook = saved_; }
    gen_message_fn saved_;
};

}  // namespace

TEST_F(MessageHookSwap, FrontEndsPassTheirLevelToTheHook)
{
    gen_error("e%d", 1);
    gen_warning("w%d", 2);
    gen_info("i%d", 3);
    gen_message_raw("r%d", 4);
    gen_perror("p%d", 5);
    ASSERT_EQ(recorded.size(), 5u);
    // gen_perror sends 102, the fatal level with the errno request, and not the plain error code
    // 3.
    const uint32_t codes[] = {3, 4, 5, 6, 102};
    const char *texts[] = {"e1", "w2", "i3", "r4", "p5"};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(recorded[i].code, codes[i]);
        EXPECT_EQ(recorded[i].text, texts[i]);
    }
}

// The result is the number of characters written: "n=-5;" is 5. A null stream or format gives -1
// and writes nothing, so the file holds 5 + 1000 + 1 = 1006 bytes.
TEST(MessageOutput, VfprintfCountsWhatTheStreamTook)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::string longtext(1000, 'z');
    EXPECT_EQ(gen_fprintf(f, "%s=%I64d;", "n", (int64_t)-5), 5);
    EXPECT_EQ(gen_fprintf(f, "%s", longtext.c_str()), 1000);
    EXPECT_EQ(gen_fprintf(f, "%c", 0), 1); // a NUL character counts too
    EXPECT_EQ(gen_fprintf(f, ""), 0);
    EXPECT_EQ(gen_fprintf(nullptr, "x"), -1);
    EXPECT_EQ(gen_fprintf(f, nullptr), -1);

    rewind(f);
    // One byte larger than the expected content, so that a surplus byte would be read and noticed.
    std::string got(1007, '?');
    EXPECT_EQ(fread(&got[0], 1, got.size(), f), 1006u);
    got.resize(1006);
    EXPECT_EQ(got, "n=-5;" + longtext + std::string(1, '\0'));
    fclose(f);
}

namespace {

std::string eprintf_seen;

void recording_eprintf(const char *format, va_list ap)
{
    char *text = gen_vsprintf_alloc(format, ap);
    eprintf_seen = text;
    gen_free_hook(text);
}

}  // namespace

TEST(MessageOutput, EprintfGoesThroughItsHook)
{
    {
        OutputCapture out;
        // This path adds neither a program name nor a newline.
        gen_eprintf("to %s", "stderr");
        EXPECT_EQ(out.text(), "to stderr");
    }
    gen_eprintf_fn saved = gen_eprintf_hook;
    gen_eprintf_hook = recording_eprintf;
    OutputCapture out;
    gen_eprintf("n=%d", 12);
    // Put back before the checks, so that nothing later reaches the recorder.
    gen_eprintf_hook = saved;
    EXPECT_EQ(eprintf_seen, "n=12");
    EXPECT_EQ(out.text(), "");
}

TEST(MessageOutput, SprintfAllocHoldsTheWholeText)
{
    // The caller owns the returned text and frees it through gen_free_hook, the empty text
    // included.
    char *s = gen_sprintf_alloc("%s-%d-%#zx", "a", 5, (size_t)255);
    EXPECT_STREQ(s, "a-5-0xff");
    gen_free_hook(s);

    s = gen_sprintf_alloc("");
    EXPECT_STREQ(s, "");
    gen_free_hook(s);

    std::string longtext(5000, 'k');
    s = gen_sprintf_alloc("<%s>", longtext.c_str());
    EXPECT_EQ(std::string(s), "<" + longtext + ">");
    gen_free_hook(s);
}

TEST(MessageOutput, Str64WritesHexOrDecimal)
{
    struct Case {
        int64_t value;
        char format;
        const char *want;
    };
    const Case cases[] = {
        {-1, 'x', "ffffffffffffffff"},
        {-1, 'd', "-1"},
        {0, 'x', "0"},
        {0x1234abcd, 'x', "1234abcd"},
        {INT64_MIN, 'd', "-9223372036854775808"},
        {INT64_MAX, 'd', "9223372036854775807"},
    };
    for (const Case &c : cases) {
        // The longest result, the smallest value in decimal, has 20 characters and needs one more
        // byte for the NUL. The '#' fill makes a missing terminator visible.
        char buffer[21];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(gen_str64(buffer, c.value, c.format), buffer);
        EXPECT_STREQ(buffer, c.want);
    }
}

// Misuse ends the process with status 1 after a fatal message. The patterns are regular
// expressions, so the parentheses are escaped.
TEST(MessageOutputDeathTest, Str64RefusesNullBufferAndUnknownFormat)
{
    char buffer[21];
    EXPECT_EXIT(gen_str64(nullptr, 1, 'x'), ::testing::ExitedWithCode(1),
                "fatal: gen_str64\\(\\): Buffer to fill is NULL\n");
    EXPECT_EXIT(gen_str64(buffer, 1, 'o'), ::testing::ExitedWithCode(1),
                "fatal: gen_str64\\(\\): Unrecognized format character\n");
}
