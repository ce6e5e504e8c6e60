// Fatal errors, assertions and the exit hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"

namespace {

// The program name is process-wide state that message prefixes and assertion texts read, so it is
// set before each test and cleared after, leaving later tests without a prefix. The death-test
// children start with the name in place, which is why the patterns can expect "ostrix: ".
class FatalDeathTest : public ::testing::Test {
protected:
    void SetUp() override { gen_setprogname("ostrix"); }
    void TearDown() override { gen_setprogname(nullptr); }
};

}  // namespace

// EXPECT_EXIT runs its statement in a child process and matches the child's exit code and its
// stderr, so the call under test can really end the process while the test goes on.
TEST_F(FatalDeathTest, FatalPrintsAndExitsWithTheCallersCode)
{
    EXPECT_EXIT(gen_fatal(1, "boom %d", 3), ::testing::ExitedWithCode(1),
                "^ostrix: fatal: boom 3\n$");
    // The message brings its own newline, and the pattern allows just one at the end, so a second
    // must not be added.
    EXPECT_EXIT(gen_fatal(5, "five\n"), ::testing::ExitedWithCode(5),
                "^ostrix: fatal: five\n$");
    // Code 0 is not a failure: plain level, no fatal word.
    EXPECT_EXIT(gen_fatal(0, "done"), ::testing::ExitedWithCode(0),
                "^ostrix: done\n$");
}

TEST_F(FatalDeathTest, PerrorExitAddsTheErrnoText)
{
    // The errno text differs between platforms, so the pattern is built from strerror at run time.
    // The child sets errno right before the macro, so nothing in between can change it.
    std::string want = std::string("^ostrix: fatal: open f: ") +
                       strerror(ENOENT) + "\n$";
    EXPECT_EXIT(
        {
            errno = ENOENT;
            PERROR_EXIT(2, "open %s", "f");
        },
        ::testing::ExitedWithCode(2), want);
}

TEST_F(FatalDeathTest, ExitSuccessEndsWithCodeZero)
{
    // The pattern matches empty stderr: a successful exit prints nothing.
    EXPECT_EXIT(gen_exit_success(), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(FatalDeathTest, AssertPrintsTheFailedConditionAndExitsWithOne)
{
    struct Case {
        const char *expr;
        // An id of 0 leaves out the bracketed number. The lowest 32-bit value must print in full,
        // and it is written as a subtraction because 2147483648 does not fit an int.
        int32_t id;
        // False clears the program name inside the child, which drops the closing " in ostrix"
        // from the text; the parent keeps its name for the next case.
        bool named;
        const char *pattern;
    };
    // A null expression and the bare "x" both print no parenthesised condition, while the id, file
    // and line still appear.
    const Case cases[] = {
        {"n < 4", 0, true,
         "^Assertion \\(n < 4\\) failed in '../src/alpha' on line 12 in "
         "ostrix\n"},
        {"n < 4", 7, true,
         "^Assertion \\(n < 4\\) \\[7\\] failed in '../src/alpha' on line 12 "
         "in ostrix\n"},
        {"n < 4", -2147483647 - 1, true,
         "^Assertion \\(n < 4\\) \\[-2147483648\\] failed in '../src/alpha' "
         "on line 12 in ostrix\n"},
        {"x", 0, true,
         "^Assertion failed in '../src/alpha' on line 12 in ostrix\n"},
        {nullptr, 3, true,
         "^Assertion \\[3\\] failed in '../src/alpha' on line 12 in ostrix\n"},
        {"n < 4", 0, false,
         "^Assertion \\(n < 4\\) failed in '../src/alpha' on line 12\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EXIT(
            {
                if (!c.named)
                    gen_setprogname(nullptr);
                ASSERT(0, c.expr, "../src/alpha", 12, c.id);
            },
            ::testing::ExitedWithCode(1), c.pattern);
    }
}

TEST_F(FatalDeathTest, GenAssertPrintsAtThePlainLevel)
{
    // A failed check exits with 1, yet its text carries the word "assertion" and not "fatal".
    EXPECT_EXIT(GEN_ASSERT(false, "bad %d of %s", 5, "six"),
                ::testing::ExitedWithCode(1),
                "^ostrix: assertion: bad 5 of six\n");
}

namespace {

// For a message or an assertion, code is the level handed to the hook; for an exit it is the exit
// code and text stays empty.
struct Event {
    std::string what;
    int32_t code;
    std::string text;
};
// The hooks are plain functions with no context argument, so they share this list. Its order shows
// whether a message came before the exit that follows it.
std::vector<Event> events;

// The formatted text is a block of its own. The event copies it into a std::string, so the block
// can be released right after.
void record_message(uint32_t code, const char *format, va_list ap)
{
    char *text = gen_vsprintf_alloc(format, ap);
    events.push_back({"message", (int32_t)code, text});
    gen_free_hook(text);
}

void record_assert_message(uint32_t code, const char *format, va_list ap)
{
    char *text = gen_vsprintf_alloc(format, ap);
    events.push_back({"assert", (int32_t)code, text});
    gen_free_hook(text);
}

// Returns instead of ending the process, so control comes back to the test and several fatal calls
// can be recorded in a row.
void record_exit(int32_t code)
{
    events.push_back({"exit", code, ""});
}

// A harness that intercepts the end of the process: its exit hook returns,
// and so does every operation that called it.
class InterceptedExit : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        // The hooks in place are saved before any is replaced, so that TearDown can put back just
        // what was there.
        message_ = gen_message_hook;
        assert_ = gen_assert_message_hook;
        exit_ = gen_exit_hook;
        gen_message_hook = record_message;
        gen_assert_message_hook = record_assert_message;
        gen_exit_hook = record_exit;
        gen_setprogname("ostrix");
    }
    void TearDown() override
    {
        gen_message_hook = message_;
        gen_assert_message_hook = assert_;
        gen_exit_hook = exit_;
        gen_setprogname(nullptr);
    }

    void expect_events(const std::vector<Event> &want)
    {
        // A different count leaves this helper at once, so the loop never indexes past the
        // recorded events.
        ASSERT_EQ(events.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(events[i].what, want[i].what) << i;
            EXPECT_EQ(events[i].code, want[i].code) << i;
            EXPECT_EQ(events[i].text, want[i].text) << i;
        }
    }

private:
    gen_message_fn message_;
    gen_message_fn assert_;
    gen_exit_fn exit_;
};

}  // namespace

// A non-zero code is reported at level 2, code 0 at level 0 and the errno variant at level 102.
// The errno text is not part of what the hook formats: "c%s" with "!" arrives as "c!".
TEST_F(InterceptedExit, FatalPathsUseTheirLevelThenTheExitHook)
{
    gen_fatal(1, "a%d", 1);
    gen_fatal(0, "b");
    PERROR_EXIT(4, "c%s", "!");
    gen_exit_success();
    expect_events({{"message", 2, "a1"},
                   {"exit", 1, ""},
                   {"message", 0, "b"},
                   {"exit", 0, ""},
                   {"message", 102, "c!"},
                   {"exit", 4, ""},
                   {"exit", 0, ""}});
}

// Conditions that hold record nothing. A failed ASSERT goes to the assertion hook at level 6, a
// failed GEN_ASSERT to the ordinary message hook at level 0, and gen_assert_message reports
// without an exit event.
TEST_F(InterceptedExit, AssertionsUseTheirOwnHooks)
{
    ASSERT(1, "fine", "f.c", 1, 0);
    GEN_ASSERT(true, "fine");
    EXPECT_TRUE(events.empty());

    ASSERT(0, "p != 0", "f.c", 9, 0);
    GEN_ASSERT(false, "v=%d", 3);
    gen_assert_message("m%d", 2);
    expect_events({{"assert", 6, "Assertion (p != 0) failed in 'f.c' on line 9 in ostrix"},
                   {"exit", 1, ""},
                   {"message", 0, "assertion: v=3"},
                   {"exit", 1, ""},
                   {"assert", 6, "m2"}});
}

namespace {

void report_exit_state()
{
    // While the process is exiting, the release hook is expected to be the holding one, so blocks
    // released by handlers stay readable.
    bool releases_held = gen_free_hook == gen_held_free;
    fprintf(stderr, "handler: exiting=%d releases_held=%d\n", gen_exiting,
            releases_held ? 1 : 0);
}

// A block one at-exit handler releases and a later one still reads; the
// release hook in place before the exit says when the block really goes.
char *g_released_at_exit = nullptr;

void release_reporting_free(void *block)
{
    // The null check keeps a release of null from matching while the global is still unset.
    if (block && block == g_released_at_exit) {
        static const char kLine[] = "released\n";
        gen_raw_stderr_write(kLine, sizeof kLine - 1);
    }
    gen_default_free(block);
}

void reads_the_released_block()
{
    fprintf(stderr, "read %s\n", g_released_at_exit);
}

// Calls through the hook as it stands during the exit, not the one installed by the test, so the
// block is only held here and "released" is not printed yet.
void releases_the_block()
{
    gen_free_hook(g_released_at_exit);
    fputs("let go\n", stderr);
}

void first_registered()
{
    fputs("first ran\n", stderr);
}

void exits_again()
{
    fputs("second\n", stderr);
    gen_exit(6);
}

}  // namespace

TEST_F(FatalDeathTest, ExitRunsAtExitHandlersWithReleasesHeldBack)
{
    EXPECT_EXIT(
        {
            atexit(report_exit_state);
            gen_exit(4);
        },
        ::testing::ExitedWithCode(4), "^handler: exiting=1 releases_held=1\n$");
    // The exit ran in the child, so the flag in this process is untouched.
    EXPECT_EQ(gen_exiting, 0);
}

// The reporting hook is installed before gen_exit, so it is the one that gets the held block.
// "released" as the last line shows that the block outlived both handlers.
TEST_F(FatalDeathTest, BlockReleasedAtExitGoesOnlyAfterEveryHandler)
{
    // Handlers run last registered first: the block is let go, read by the
    // handler after, and handed to the earlier release hook only at the end.
    EXPECT_EXIT(
        {
            g_released_at_exit = static_cast<char *>(gen_calloc_hook(1, 8));
            memcpy(g_released_at_exit, "intact", 7);
            gen_free_hook = release_reporting_free;
            atexit(reads_the_released_block);
            atexit(releases_the_block);
            gen_exit(5);
        },
        ::testing::ExitedWithCode(5), "^let go\nread intact\nreleased\n$");
}

TEST_F(FatalDeathTest, ExitFromAnAtExitHandlerEndsAtOnce)
{
    // Handlers run last registered first: the second one exits again, so
    // the first never runs and the nested code wins.
    EXPECT_EXIT(
        {
            atexit(first_registered);
            atexit(exits_again);
            gen_fatal(1, "stop");
        },
        ::testing::ExitedWithCode(6), "^ostrix: fatal: stop\nsecond\n$");
}
