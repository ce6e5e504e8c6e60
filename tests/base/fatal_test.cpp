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

class FatalDeathTest : public ::testing::Test {
protected:
    void SetUp() override { gen_setprogname("ostrix"); }
    void TearDown() override { gen_setprogname(nullptr); }
};

}  // namespace

TEST_F(FatalDeathTest, FatalPrintsAndExitsWithTheCallersCode)
{
    EXPECT_EXIT(gen_fatal(1, "boom %d", 3), ::testing::ExitedWithCode(1),
                "^ostrix: fatal: boom 3\n$");
    EXPECT_EXIT(gen_fatal(5, "five\n"), ::testing::ExitedWithCode(5),
                "^ostrix: fatal: five\n$");
    // Code 0 is not a failure: plain level, no fatal word.
    EXPECT_EXIT(gen_fatal(0, "done"), ::testing::ExitedWithCode(0),
                "^ostrix: done\n$");
}

TEST_F(FatalDeathTest, PerrorExitAddsTheErrnoText)
{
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
    EXPECT_EXIT(gen_exit_success(), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(FatalDeathTest, AssertPrintsTheFailedConditionAndExitsWithOne)
{
    struct Case {
        const char *expr;
        int32_t id;
        bool named;
        const char *pattern;
    };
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
    EXPECT_EXIT(GEN_ASSERT(false, "bad %d of %s", 5, "six"),
                ::testing::ExitedWithCode(1),
                "^ostrix: assertion: bad 5 of six\n");
}

namespace {

struct Event {
    std::string what;
    int32_t code;
    std::string text;
};
std::vector<Event> events;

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
    bool releases_off = gen_free_hook == gen_noop_free;
    fprintf(stderr, "handler: exiting=%d releases_off=%d\n", gen_exiting,
            releases_off ? 1 : 0);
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

TEST_F(FatalDeathTest, ExitRunsAtExitHandlersWithReleasesDisabled)
{
    EXPECT_EXIT(
        {
            atexit(report_exit_state);
            gen_exit(4);
        },
        ::testing::ExitedWithCode(4), "^handler: exiting=1 releases_off=1\n$");
    EXPECT_EQ(gen_exiting, 0);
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
