/*
 * Exercises a growable descriptor set that waits like select(), the hash that holds its results,
 * and helpers for multibyte and 16-bit text. A set is used in rounds: clear, add the descriptors
 * with their events, select, then test each descriptor against the result. Its arrays are kept
 * between rounds and freed only by the release call. The multibyte helpers depend on the locale of
 * the whole process, so a test that changes the locale has to set it back through gen_setlocale(),
 * which also updates the remembered maximum character length.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <clocale>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "alloc_count.h"
#include "base/gendescset.h"
#include "platform/platclock.h"

namespace {

// A set released at the end of the test.
struct OwnedSet {
    // Starts zeroed, because clearing keeps arrays the set already has and so must not find
    // garbage there.
    gen_fdset set{};
    // Running the release in a destructor covers tests that a failed ASSERT leaves early.
    ~OwnedSet() { gen_fdset_release(&set); }
};

// Two connected descriptors: what is written to one makes the other readable, which lets a test
// choose when an event arises.
struct SocketPair {
    // If socketpair() fails these stay at -1, which a test can check before using them.
    int fd[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

}  // namespace

TEST(DescriptorSet, ClearAllocatesSixtyFourAndGrowsByDoubling)
{
    OwnedSet s;
    gen_fdset_clear(&s.set);
    EXPECT_EQ(s.set.width, 0);
    EXPECT_EQ(s.set.read_capacity, 64u);
    EXPECT_EQ(s.set.write_capacity, 64u);
    EXPECT_EQ(s.set.except_capacity, 64u);
    // Descriptors 0 to 64 are 65 entries, one more than the first capacity. They need not be open,
    // since nothing waits on them here.
    for (int fd = 0; fd < 65; ++fd)
        gen_fdset_add(fd, &s.set, GEN_FD_READ);
    EXPECT_EQ(s.set.read_capacity, 128u);
    EXPECT_EQ(s.set.read->count, 65u);
    // Index 64 is the first slot beyond the old capacity, so it shows that entries are still
    // stored in order after the array grew.
    EXPECT_EQ(gen_fdarray_items(s.set.read)[64], 64);
    // The width is the highest descriptor plus one, as select() expects it: 64 + 1.
    EXPECT_EQ(s.set.width, 65);
    // The three arrays fill independently; adding for reading leaves the write array empty.
    EXPECT_EQ(s.set.write->count, 0u);

    // A second pass with the same descriptors allocates nothing.
    AllocationCounter allocs;
    // Clearing empties the arrays but keeps their capacity of 128, so the 65 descriptors fit
    // without growing again.
    gen_fdset_clear(&s.set);
    for (int fd = 0; fd < 65; ++fd)
        gen_fdset_add(fd, &s.set, GEN_FD_READ);
    EXPECT_EQ(allocs.allocations(), 0);
}

TEST(DescriptorSet, ReportsOnlyTheReadyEvents)
{
    SocketPair p;
    ASSERT_GE(p.fd[0], 0);
    OwnedSet s;
    // The mask 7 asks for all three events: read is 1, write is 2 and except is 4. Without a
    // select there is no result yet, so nothing is ready.
    EXPECT_EQ(gen_fdset_test(p.fd[0], &s.set, 7), 0);  // before any select
    gen_fdset_clear(&s.set);
    gen_fdset_add(p.fd[0], &s.set, GEN_FD_READ | GEN_FD_WRITE);
    EXPECT_EQ(s.set.read->count, 1u);
    EXPECT_EQ(s.set.write->count, 1u);
    gen_timeval t = {1, 0};
    // Nothing to read yet, but room to write.
    EXPECT_EQ(gen_fdset_select(&s.set, &t), 1);
    EXPECT_EQ(gen_fdset_test(p.fd[0], &s.set, GEN_FD_READ), 0);
    // The answer is limited to the bits in the mask that are also ready, so 3 yields only the
    // write bit.
    EXPECT_EQ(gen_fdset_test(p.fd[0], &s.set, 3), GEN_FD_WRITE);
    // The other end was never added, so it has no events even though it is open.
    EXPECT_EQ(gen_fdset_test(p.fd[1], &s.set, 7), 0);

    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    gen_fdset_clear(&s.set);
    gen_fdset_add(p.fd[0], &s.set, GEN_FD_READ | GEN_FD_WRITE | GEN_FD_EXCEPT);
    // The result counts events, not descriptors: one descriptor ready for reading and writing
    // gives 2.
    EXPECT_EQ(gen_fdset_select(&s.set, &t), 2);
    EXPECT_EQ(gen_fdset_test(p.fd[0], &s.set, 7), GEN_FD_READ | GEN_FD_WRITE);
}

TEST(DescriptorSet, TimeOutAndEmptySetSleep)
{
    SocketPair p;
    OwnedSet s;
    gen_fdset_clear(&s.set);
    gen_fdset_add(p.fd[0], &s.set, GEN_FD_READ);
    gen_timeval t = {0, 30000};
    uint32_t start = plat_tick_ms();
    EXPECT_EQ(gen_fdset_select(&s.set, &t), 0);
    // The wait is 30 ms, with 1 ms of slack for the resolution of the tick counter. The unsigned
    // subtraction stays right even if the counter wraps during the wait.
    EXPECT_GE(plat_tick_ms() - start, 29u);
    EXPECT_EQ(gen_fdset_test(p.fd[0], &s.set, 1), 0);

    gen_fdset_clear(&s.set);
    gen_timeval sleep = {0, 60000};
    start = plat_tick_ms();
    // With nothing to watch, the call must still last the full 60 ms; code that uses it as a sleep
    // would spin otherwise.
    EXPECT_EQ(gen_fdset_select(&s.set, &sleep), 0);
    EXPECT_GE(plat_tick_ms() - start, 59u);
}

TEST(DescriptorSet, ClosedDescriptorIsAnError)
{
    int fd;
    {
        SocketPair p;
        // Only the number is kept. The pair closes at the end of this block, so the number no
        // longer refers to an open descriptor.
        fd = p.fd[0];
    }
    OwnedSet s;
    gen_fdset_clear(&s.set);
    gen_fdset_add(fd, &s.set, GEN_FD_READ);
    gen_timeval t = {0, 0};
    // Cleared first, so that the EBADF below can only come from the select call.
    errno = 0;
    EXPECT_EQ(gen_fdset_select(&s.set, &t), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(DescriptorSet, ServesDescriptorsAboveTheSelectLimit)
{
    // A descriptor numbered beyond FD_SETSIZE (1024) would overrun a
    // select() set; the set must still wait on it.
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur <= 1100) {
        struct rlimit want = lim;
        // Raises the soft limit to 2048 or to the hard limit, whichever is lower, as an ordinary
        // process can't go beyond the latter. A hard limit of 1100 or less skips the test, because
        // descriptor 1100 needs a limit of at least 1101.
        want.rlim_cur = lim.rlim_max < 2048 ? lim.rlim_max : 2048;
        if (want.rlim_cur <= 1100 || setrlimit(RLIMIT_NOFILE, &want) != 0)
            GTEST_SKIP() << "cannot open descriptors above 1100";
    }
    SocketPair p;
    // F_DUPFD returns the lowest free number that is not below 1100, so the test gets a high
    // number without opening a thousand files.
    int high = fcntl(p.fd[0], F_DUPFD, 1100);
    ASSERT_GE(high, 1100);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    OwnedSet s;
    gen_fdset_clear(&s.set);
    gen_fdset_add(high, &s.set, GEN_FD_READ);
    EXPECT_EQ(s.set.width, high + 1);
    gen_timeval t = {1, 0};
    EXPECT_EQ(gen_fdset_select(&s.set, &t), 1);
    EXPECT_EQ(gen_fdset_test(high, &s.set, GEN_FD_READ), GEN_FD_READ);
    // The duplicate is a descriptor of its own, which SocketPair doesn't close.
    close(high);
}

TEST(DescriptorHash, GrowsAndKeepsEveryEntry)
{
    gen_fdhash h{};
    // A zeroed hash has no buckets yet and must still answer a lookup.
    EXPECT_EQ(gen_fdhash_test(&h, 3, 7), 0);
    for (int fd = -5; fd < 200; ++fd)
        gen_fdhash_add(&h, fd, (fd & 1) ? GEN_FD_READ : GEN_FD_WRITE);
    // Descriptor 10 is already present with the write event, so the new event is merged into its
    // entry: 2 | 4 = 6. The entry count stays at 205, the numbers from -5 to 199.
    gen_fdhash_add(&h, 10, GEN_FD_EXCEPT);
    EXPECT_EQ(h.entry_count, 205u);
    EXPECT_EQ(h.bucket_count, 256u);
    for (int fd = -5; fd < 200; ++fd)
        ASSERT_EQ(gen_fdhash_test(&h, fd, 7), (fd & 1) ? 1 : (fd == 10 ? 6 : 2)) << fd;
    gen_fdhash_reset(&h);
    EXPECT_EQ(h.entry_count, 0u);
    EXPECT_EQ(gen_fdhash_test(&h, 10, 7), 0);
    // Reused entries start with no events.
    gen_fdhash_add(&h, 10, GEN_FD_READ);
    EXPECT_EQ(gen_fdhash_test(&h, 10, 7), GEN_FD_READ);

    // The set owns its hash; hand this one to a set to release it.
    gen_fdset s{};
    // The struct comes from gen_calloc_hook() because the release frees it together with what it
    // points to. After the copy, h shares those pointers and must not be used or released again.
    s.result = static_cast<gen_fdhash *>(gen_calloc_hook(1, sizeof(gen_fdhash)));
    *s.result = h;
    gen_fdset_release(&s);
}

TEST(Multibyte, LengthsAndBoundaries)
{
    EXPECT_EQ(gen_mblen(nullptr), -1);
    EXPECT_EQ(gen_mblen(""), 0);
    EXPECT_EQ(gen_mblen("a"), 1);
    // An invalid byte counts as one character, so a scan over damaged text still moves forward.
    EXPECT_EQ(gen_mblen("\xff\xfe"), 1);  // invalid in any locale here
    EXPECT_TRUE(gen_is_mb_byte(0x80));
    EXPECT_FALSE(gen_is_mb_byte(0x7f));

    struct {
        const char *text;
        int32_t limit;
        // Fit is the last character boundary not above the limit, floor is the boundary before it
        // and ceil the one after it. A limit past the end gives the end for all three, and a
        // negative one behaves like 0: with -2 on "abcdef" the results are 0, 0 and 1.
        int32_t floor, fit, ceil;
    } cases[] = {
        {"abcdef", 3, 2, 3, 4},
        {"abcdef", 10, 6, 6, 6},
        {"abcdef", 6, 5, 6, 6},
        {"abcdef", -2, 0, 0, 1},
        {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gen_mb_floor_offset(c.text, c.limit), c.floor) << c.text << " " << c.limit;
        EXPECT_EQ(gen_mb_fit_offset(c.text, c.limit), c.fit) << c.text << " " << c.limit;
        EXPECT_EQ(gen_mb_ceil_offset(c.text, c.limit), c.ceil) << c.text << " " << c.limit;
    }
    // The count functions give characters instead of bytes; in this text each character is one
    // byte, so both agree.
    EXPECT_EQ(gen_mb_floor_count("abcdef", 3), 2);
    EXPECT_EQ(gen_mb_ceil_count("abcdef", 3), 4);
    EXPECT_EQ(gen_mb_fit_length("abcdef", 3), 1);
    const char *t = "abcdef";
    EXPECT_EQ(gen_mb_fit(t, 3), t + 3);
    EXPECT_EQ(gen_mb_floor(nullptr, 3), nullptr);
    EXPECT_EQ(gen_mb_ceil(t, 100), t + 6);
    // For null text the pointer functions return null, while the number functions return one fixed
    // negative value that no offset, count or length can take.
    EXPECT_EQ(gen_mb_floor_offset(nullptr, 3), -268435456);
    EXPECT_EQ(gen_mb_ceil_count(nullptr, 3), -268435456);
    EXPECT_EQ(gen_mb_fit_length(nullptr, 3), -268435456);
}

TEST(Multibyte, Utf8CharactersAreNeverCut)
{
    // Copied into a string because a later setlocale() call may overwrite the text it returned.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    if (gen_setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no UTF-8 locale";
    EXPECT_EQ(gen_mb_cur_max(), static_cast<int32_t>(MB_CUR_MAX));
    // "a" then U+00E9 (2 bytes) then U+20AC (3 bytes) then "b".
    const char *s = "a\xc3\xa9\xe2\x82\xac" "b";
    // The characters start at offsets 0, 1, 3 and 6, and the text ends at 7.
    EXPECT_EQ(gen_mblen(s + 1), 2);
    EXPECT_EQ(gen_mblen(s + 3), 3);
    // A sequence that ends too early is treated like an invalid byte, so the length never reaches
    // past the terminator.
    EXPECT_EQ(gen_mblen("\xe2\x82"), 1);  // cut short
    // With limit 4, inside the three-byte character, fit goes back to its start at 3, floor to the
    // character before that at 1, and ceil on to its end at 6.
    struct {
        int32_t limit;
        int32_t floor, fit, ceil;
    } cases[] = {
        {1, 0, 1, 3},
        {2, 0, 1, 3},
        {4, 1, 3, 6},
        {5, 1, 3, 6},
        {6, 3, 6, 7},
    };
    for (const auto &c : cases) {
        int32_t off = -1;
        int32_t count = -1;
        int32_t len = -1;
        // One call can deliver offset, count and length together; only the offset is checked here.
        gen_mb_position(s, c.limit, GEN_MB_FLOOR, false, &off, &count, &len);
        EXPECT_EQ(off, c.floor) << c.limit;
        EXPECT_EQ(gen_mb_fit_offset(s, c.limit), c.fit) << c.limit;
        EXPECT_EQ(gen_mb_ceil_offset(s, c.limit), c.ceil) << c.limit;
    }
    // The floor for limit 6 is offset 3: two characters lie before it, and the one starting there
    // is three bytes long.
    EXPECT_EQ(gen_mb_floor_count(s, 6), 2);
    EXPECT_EQ(gen_mb_floor_length(s, 6), 3);
    gen_setlocale(LC_CTYPE, saved.c_str());
}

TEST(Multibyte, SetlocaleFailureRestoresTheDefaultMaximum)
{
    EXPECT_EQ(gen_setlocale(LC_CTYPE, "no_such_locale.XYZ"), nullptr);
    // A failed call doesn't keep the old locale's value but falls back to 8.
    EXPECT_EQ(gen_mb_cur_max(), 8);
    // Leaves the one-byte maximum in place, so that later tests don't inherit the fallback.
    gen_setlocale(LC_CTYPE, "C");
    EXPECT_EQ(gen_mb_cur_max(), 1);
}

TEST(Multibyte, SixteenBitText)
{
    // The zeroed buffer supplies a terminator for gen_wcslen16() whether or not the put function
    // writes one.
    uint16_t buf[4] = {0, 0, 0, 0};
    uint16_t *p = gen_put_wchar16(buf, 'h');
    // Each call returns the position after the unit just written, so calls can be chained; 0x20AC
    // fits in one unit.
    p = gen_put_wchar16(p, 0x20AC);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(gen_wcslen16(buf), 2);
    EXPECT_EQ(gen_wcslen16(nullptr), 0);
    EXPECT_EQ(gen_put_wchar16(nullptr, 'x'), nullptr);
}
