/*
 * Exercises time values held as seconds and microseconds, together with clock, environment,
 * process, file and descriptor-wait helpers. The arithmetic tests compare results with fixed
 * values and look at return codes, where 0 is success and -1 a refusal or overflow. Tests that
 * measure real time accept a small shortfall and use wide upper limits, so that a busy machine
 * does not fail them. Environment tests alter the variables of the running process and unset them
 * at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/gensys.h"
#include "owned_text.h"
#include "platform/platclock.h"

namespace {

// One sum: a + b must store r and return result. The stored value is compared even when result is
// -1.
struct TvCase {
    gen_timeval a;
    gen_timeval b;
    gen_timeval r;
    int32_t result;
};

void expect_tv(const gen_timeval &got, const gen_timeval &want, const std::string &what)
{
    EXPECT_EQ(got.seconds, want.seconds) << what;
    EXPECT_EQ(got.microseconds, want.microseconds) << what;
}

std::string show_time(const gen_timeval &t)
{
    return "{" + std::to_string(t.seconds) + ", " + std::to_string(t.microseconds) + "}";
}

}  // namespace

TEST(TimeValue, AddTable)
{
    // Both fields of a sum end up with the same sign, or one is zero. {2, 0} + {0, -500000} first
    // gives {2, -500000}, then borrows a second to become {1, 500000}. A carry needs more than a
    // million microseconds, so exactly 1000000 stays as it is. In the last two rows the seconds
    // wrap round and the call returns -1.
    const TvCase cases[] = {
        {{1, 999999}, {0, 2}, {2, 1}, 0},
        {{1, 0}, {-1, -1}, {0, -1}, 0},
        {{0, 1000000}, {0, 0}, {0, 1000000}, 0},
        {{2, 0}, {0, -500000}, {1, 500000}, 0},
        {{-2, 0}, {0, 500000}, {-1, -500000}, 0},
        {{0, -999999}, {0, -2}, {-1, -1}, 0},
        {{2147483647, 0}, {1, 0}, {-2147483647 - 1, 0}, -1},
        {{-2147483647 - 1, 0}, {-1, 0}, {2147483647, 0}, -1},
    };
    for (const TvCase &c : cases) {
        // The filler value differs from every expected sum, so a call that stores nothing is
        // caught.
        gen_timeval r = {77, 77};
        EXPECT_EQ(gen_timeval_add(&c.a, &c.b, &r), c.result) << show_time(c.a) << "+" << show_time(c.b);
        expect_tv(r, c.r, show_time(c.a) + "+" + show_time(c.b));
    }
    // One microsecond above the largest amount that the table accepts.
    gen_timeval bad = {0, 1000001};
    gen_timeval ok = {0, 0};
    gen_timeval r;
    EXPECT_EQ(gen_timeval_add(&bad, &ok, &r), -1);
    EXPECT_EQ(gen_timeval_add(&ok, nullptr, &r), -1);
}

TEST(TimeValue, SubMulDiv)
{
    gen_timeval zero = {0, 0};
    gen_timeval one_us = {0, 1};
    gen_timeval r;
    EXPECT_EQ(gen_timeval_sub(&zero, &one_us, &r), 0);
    expect_tv(r, {0, -1}, "0 - 1us");

    gen_timeval a = {1, 500000};
    EXPECT_EQ(gen_timeval_mul_int(&a, 3, &r), 0);
    expect_tv(r, {4, 500000}, "1.5 x 3");
    // A factor of zero is refused, not answered with a zero time.
    EXPECT_EQ(gen_timeval_mul_int(&a, 0, &r), -1);
    gen_timeval b = {0, 500000};
    EXPECT_EQ(gen_timeval_div(&a, &b, &r), 0);
    expect_tv(r, {3, 0}, "1.5 / 0.5");
    EXPECT_EQ(gen_timeval_div(&a, &zero, &r), -1);
    // Seconds and microseconds of opposite sign are not accepted as an operand here.
    gen_timeval mixed = {1, -500000};
    EXPECT_EQ(gen_timeval_mul(&mixed, &a, &r), -1);
    // Twice 2000000000 is 4000000000, beyond the 2147483647 that seconds can hold.
    gen_timeval big = {2000000000, 0};
    EXPECT_EQ(gen_timeval_mul_int(&big, 2, &r), -1);

    gen_timeval three = {3, 0};
    EXPECT_EQ(gen_timeval_div_int(&three, 2, &r), 0);
    expect_tv(r, {1, 500000}, "3 / 2");
    gen_timeval neg = {-3, 0};
    EXPECT_EQ(gen_timeval_div_int(&neg, 2, &r), 0);
    expect_tv(r, {-1, -500000}, "-3 / 2");
    // The quotient would be 2147483648 seconds, one more than the field holds, yet the call must
    // return 0. In plain 32-bit arithmetic this division overflows.
    gen_timeval most_negative = {-2147483647 - 1, 0};
    EXPECT_EQ(gen_timeval_div_int(&most_negative, -1, &r), 0);
    EXPECT_EQ(gen_timeval_div_int(&three, 0, &r), -1);
}

TEST(TimeValue, DoublesCompareAndSign)
{
    gen_timeval r;
    double d = -1.25;
    EXPECT_EQ(gen_timeval_from_double(&d, &r), 0);
    // The fraction keeps the sign of the whole, so -1.25 is -1 s and -250000 us, not -2 s and
    // +750000 us.
    expect_tv(r, {-1, -250000}, "-1.25");
    double back = 0;
    EXPECT_EQ(gen_timeval_to_double(&r, &back), 0);
    EXPECT_DOUBLE_EQ(back, -1.25);
    // One step beyond each end of the 32-bit range, and NaN. Every comparison with NaN is false,
    // so a range check that only looks for "too big" or "too small" would let it through.
    for (double bad : {2147483648.0, -2147483649.0, std::nan("")}) {
        EXPECT_EQ(gen_timeval_from_double(&bad, &r), -1) << bad;
    }

    gen_timeval a = {1, 5};
    gen_timeval b = {1, 6};
    EXPECT_EQ(gen_timeval_compare(&a, &b), -1);
    EXPECT_EQ(gen_timeval_compare(&b, &a), 1);
    EXPECT_EQ(gen_timeval_compare(&a, &a), 0);
    gen_timeval negative = {0, -1};
    EXPECT_EQ(gen_timeval_sign(&negative), -1);
    // The clear call returns the value it was given, now zero. This also leaves a different from
    // b, so the copy that follows has something to prove.
    EXPECT_EQ(gen_timeval_sign(gen_timeval_clear(&a)), 0);
    // The source comes first and the destination second.
    EXPECT_EQ(gen_timeval_copy(&b, &a), 0);
    expect_tv(a, b, "copy");
    EXPECT_EQ(gen_timeval_copy(nullptr, &a), -1);

    gen_timeval *t = gen_timeval_new();
    ASSERT_NE(t, nullptr);
    expect_tv(*t, {0, 0}, "new");
    gen_timeval_free(t);
}

TEST(TimeValue, FormatTable)
{
    // Non-zero seconds select "sec" with six decimals. Below that, 1500 us prints as milliseconds
    // but 1000 us does not, so the change of unit comes only above 1000. A negative amount keeps
    // its sign.
    struct {
        gen_timeval t;
        const char *text;
    } cases[] = {
        {{2, 5}, "2.000005 sec"},
        {{0, 1500}, "1.500 msec"},
        {{0, 1000}, "1000 usec"},
        {{0, -7}, "-7 usec"},
        {{1, 0}, "1.000000 sec"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OwnedText(gen_timeval_format(&c.t)).str(), c.text);
}

TEST(TimeClock, MonotonicAndWallClock)
{
    gen_timeval a;
    gen_timeval b;
    ASSERT_EQ(gen_timeval_now(&a), 0);
    gen_msleep(20);
    ASSERT_EQ(gen_timeval_now(&b), 0);
    gen_timeval d;
    gen_timeval_sub(&b, &a, &d);
    // The sleep lasts 20 ms and 19000 us is enough, which allows for 1 ms of rounding. The LL
    // constant keeps the product in 64 bits.
    EXPECT_GE(d.seconds * 1000000LL + d.microseconds, 19000);
    EXPECT_GE(a.microseconds, 0);
    EXPECT_LT(a.microseconds, 1000000);

    gen_timeval w;
    ASSERT_EQ(gen_timeval_wallclock(&w), 0);
    int64_t now = gen_time(nullptr);
    EXPECT_LE(std::llabs(static_cast<long long>(w.seconds - now)), 2);
    EXPECT_EQ(gen_time_hook(nullptr) / 10, now / 10);
    int64_t stored = 0;
    gen_default_time(&stored);
    // This reading is taken after now, so it may be equal or later but not earlier.
    EXPECT_GE(stored, now);
    EXPECT_EQ(gen_timeval_now(nullptr), -1);
}

TEST(ProcessEnv, EmptyVariablesCountAsUnset)
{
    EXPECT_TRUE(gen_setenv("OSTRIX_TEST_VAR", "value"));
    EXPECT_STREQ(gen_getenv("OSTRIX_TEST_VAR", "def"), "value");
    EXPECT_STREQ(gen_getenv_or_null("OSTRIX_TEST_VAR"), "value");
    EXPECT_TRUE(gen_setenv("OSTRIX_TEST_VAR", ""));
    EXPECT_STREQ(gen_getenv("OSTRIX_TEST_VAR", "def"), "def");
    // Asks the C library directly, since gen_getenv gives the same answer for an empty variable
    // and a missing one.
    EXPECT_EQ(getenv("OSTRIX_TEST_VAR"), nullptr);  // removed, not emptied
    // Plain setenv leaves the variable present but empty, a state that gen_setenv does not
    // produce, so here the reading side is tested alone.
    setenv("OSTRIX_TEST_VAR", "", 1);
    EXPECT_STREQ(gen_getenv("OSTRIX_TEST_VAR", "def"), "def");
    EXPECT_EQ(gen_getenv_or_null(""), nullptr);
    EXPECT_EQ(gen_getenv_or_null(nullptr), nullptr);
    EXPECT_FALSE(gen_setenv("", "x"));
    EXPECT_FALSE(gen_setenv(nullptr, "x"));
    unsetenv("OSTRIX_TEST_VAR");
}

TEST(ProcessEnv, HostProcessorsFromEnvironment)
{
    // Cleared first so that host is the count without an override; it is the expected answer for
    // the unusable texts below.
    unsetenv("QVX_NUM_HOST_PROCESSORS");
    int64_t host = gen_num_host_processors();
    EXPECT_GE(host, 1);
    struct {
        const char *text;
        int64_t want;
    } cases[] = {{"5", 5}, {"0x10", 16}, {"010", 8}, {"0", host}, {"many", host}, {"-3", host}};
    // The prefix sets the number base: "0x10" is 16 and "010" is octal 8. Zero, negative numbers
    // and words fall back to host.
    for (const auto &c : cases) {
        setenv("QVX_NUM_HOST_PROCESSORS", c.text, 1);
        EXPECT_EQ(gen_num_host_processors(), c.want) << c.text;
    }
    unsetenv("QVX_NUM_HOST_PROCESSORS");
}

TEST(ProcessInfo, LivenessOfSelfChildAndNothing)
{
    EXPECT_EQ(gen_getpid(), static_cast<int32_t>(getpid()));
    EXPECT_TRUE(gen_process_alive(gen_getpid()));
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so a bare
    // probe with these values could succeed. Neither names a single process.
    EXPECT_FALSE(gen_process_alive(0));
    EXPECT_FALSE(gen_process_alive(-1));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // The ended child stays a zombie until waited for; it is not alive.
    for (int i = 0; i < 200 && gen_process_alive(child); ++i)
        gen_msleep(5);
    // The loop above gives the child up to 200 * 5 ms, one second, to end. A signal probe still
    // succeeds on a zombie, so a false result here takes more than kill(pid, 0).
    EXPECT_FALSE(gen_process_alive(child));
    // Reaps the child, so the last check covers a pid whose zombie entry is gone too.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(gen_process_alive(child));
}

TEST(ProcessInfo, HostResources)
{
    EXPECT_GT(gen_total_physical_memory(), 0u);
    // Zero is the answer for a path that cannot be queried, so a real directory must give more.
    EXPECT_GT(gen_disk_free_bytes("."), 0u);
    EXPECT_EQ(gen_disk_free_bytes("/no/such/dir/anywhere"), 0u);
    EXPECT_EQ(gen_int_identity(-9), -9);
    EXPECT_EQ(gen_yield(), 0);
    EXPECT_EQ(gen_sleep(0), 0);
}

TEST(ProcessFiles, TruncateAndIdentity)
{
    // An array rather than a pointer to a literal, because mkstemp writes into it.
    char name[] = "/tmp/ostrix_time_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    EXPECT_EQ(gen_ftruncate(fd, 4), 0);
    close(fd);
    EXPECT_EQ(gen_vp_file_size(name), 4);
    // Truncation can also lengthen: the file goes from 4 bytes to 7.
    EXPECT_EQ(gen_truncate(name, 7), 0);
    EXPECT_EQ(gen_vp_file_size(name), 7);
    EXPECT_EQ(gen_truncate("/no/such/file", 1), -1);
    EXPECT_EQ(gen_vp_file_size("/no/such/file"), -1);

    const gen_fileid *id = gen_file_identity(name);
    ASSERT_NE(id, nullptr);
    // A separate copy remains comparable while gen_file_identity is called again for other paths;
    // it is released below with gen_free_hook.
    gen_fileid *kept = gen_file_identity_copy(id);
    std::string other = std::string(name) + "x";
    // No file of this name was created, and it must not compare equal to the existing one.
    const gen_fileid *id2 = gen_file_identity(other.c_str());
    EXPECT_FALSE(gen_file_identity_equal(kept, id2));
    // The same file by another spelling of its path.
    std::string spelled = std::string("/tmp/./") + (name + 5);
    // Skipping the five characters of "/tmp/" and joining the rest to "/tmp/./" gives a different
    // string for the same file, so comparing path text is not enough.
    EXPECT_TRUE(gen_file_identity_equal(kept, gen_file_identity(spelled.c_str())));
    EXPECT_FALSE(gen_file_identity_equal(kept, nullptr));
    gen_free_hook(kept);
    unlink(name);
}

TEST(ProcessWait, ReadableDescriptorsAndTimeOuts)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Entries of -1 are passed over; they neither fail the wait nor end it early.
    int32_t fds[] = {-1, sv[0]};
    uint32_t start = plat_tick_ms();
    // On a time-out the result is the full time allowed, here 50.
    EXPECT_EQ(gen_wait_readable(50, 2, fds), 50u);
    EXPECT_GE(plat_tick_ms() - start, 45u);

    ASSERT_EQ(write(sv[1], "x", 1), 1);
    uint32_t took = gen_wait_readable(5000, 2, fds);
    // The result is the time spent, and at least 1 even when data is already waiting. The upper
    // limit lies far below the 5000 ms allowed, so a time-out cannot pass.
    EXPECT_GE(took, 1u);
    EXPECT_LT(took, 1000u);

    // With no usable descriptor the wait must still last its full time instead of returning at
    // once.
    int32_t none[] = {-1, -1};
    start = plat_tick_ms();
    EXPECT_EQ(gen_wait_readable(30, 2, none), 30u);
    EXPECT_GE(plat_tick_ms() - start, 25u);
    close(sv[0]);
    close(sv[1]);
}

TEST(ProcessWait, ServesMoreThanSixtyFourDescriptors)
{
    // Only the last of 70 sockets has data: a wait limited to the first 64
    // would time out.
    const int kCount = 70;
    int pairs[kCount][2];
    // Holds the reading end of each pair; the other end stays in pairs for writing and closing.
    int32_t fds[kCount];
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[i]), 0);
        fds[i] = pairs[i][0];
    }
    ASSERT_EQ(write(pairs[kCount - 1][1], "x", 1), 1);
    EXPECT_LT(gen_wait_readable(3000, kCount, fds), 1000u);
    for (auto &p : pairs) {
        close(p[0]);
        close(p[1]);
    }
}

// The coarse clocks the event loop reads on every turn: never ahead of the
// full readings, a few milliseconds behind at most, and moving with them.
TEST(Clocks, CoarseReadingsFollowTheFullOnes)
{
    for (int round = 0; round < 3; ++round) {
        // Each coarse reading is taken between two full ones, which gives it an upper bound from
        // the later reading and a lower bound from the earlier one.
        const int64_t wall_before = plat_system_time_1601();
        const uint32_t tick_before = plat_tick_ms();
        const int64_t wall = plat_system_time_1601_coarse();
        const uint32_t tick = plat_tick_coarse_ms();
        const int64_t wall_after = plat_system_time_1601();
        const uint32_t tick_after = plat_tick_ms();
        EXPECT_LE(wall, wall_after);
        EXPECT_GE(wall, wall_before - 50 * 10000);
        // The unsigned difference read as signed survives a wrap of the counter: 0xFFFFFFFE
        // against 2 gives -4, still not ahead.
        EXPECT_LE(static_cast<int32_t>(tick - tick_after), 0);
        EXPECT_GE(static_cast<int32_t>(tick - tick_before), -50);
        plat_sleep_ms(20);
    }
}
