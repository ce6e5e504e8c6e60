// Allocation hooks, the global operators new and delete, the scratch pool and
// string vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"

#if defined(__SANITIZE_ADDRESS__)
// The out-of-memory paths need the allocator to answer null for requests it
// cannot serve, as the platform allocator does, instead of stopping the
// process with its own report. It still prints a warning line of its own
// first, so the patterns of those tests match from a line start.
extern "C" const char *__asan_default_options()
{
    // The sanitizer runtime looks this function up by its fixed name while it starts, so the
    // option holds before the first test runs.
    return "allocator_may_return_null=1";
}
#endif

namespace {

bool all_zero(const void *block, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// Swaps in counting wrappers around the current hooks for one test.
class HookSpy {
public:
    // Only calloc and free are replaced. The realloc hook stays as it was, so that what the
    // default realloc does through the other two hooks shows up in their counts.
    HookSpy()
        : calloc_(gen_calloc_hook), realloc_(gen_realloc_hook),
          free_(gen_free_hook)
    {
        // Clears the counts an earlier spy left. The targets must be stored before the hooks are
        // swapped, or a wrapper would call through null.
        state() = State{};
        state().calloc = calloc_;
        state().free = free_;
        gen_calloc_hook = spy_calloc;
        gen_free_hook = spy_free;
    }
    ~HookSpy()
    {
        gen_calloc_hook = calloc_;
        // Put back although the spy never replaces it, so a test that changes the realloc hook is
        // undone as well.
        gen_realloc_hook = realloc_;
        gen_free_hook = free_;
    }
    int callocs() const { return state().callocs; }
    int frees() const { return state().frees; }
    void *last_freed() const { return state().last_freed; }
    uint64_t last_size() const { return state().last_size; }

private:
    // Static rather than per object, because the hooks are plain functions and get no pointer to
    // the spy. Two spies at once would overwrite each other's targets.
    struct State {
        gen_calloc_fn calloc = nullptr;
        gen_free_fn free = nullptr;
        int callocs = 0;
        int frees = 0;
        uint64_t last_size = 0;
        void *last_freed = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static void *spy_calloc(uint64_t count, uint64_t size)
    {
        state().callocs++;
        state().last_size = count * size;
        return state().calloc(count, size);
    }
    static void spy_free(void *block)
    {
        state().frees++;
        // Kept only to compare addresses: once the next call returns, the block may no longer be
        // read.
        state().last_freed = block;
        state().free(block);
    }

    gen_calloc_fn calloc_;
    gen_realloc_fn realloc_;
    gen_free_fn free_;
};

// Keeps the compiler from dropping an allocation whose result is unused.
void *volatile sink_pointer;

// A compiler may assume that a new-expression's allocation touches no state
// of the program and hands back indeterminate bytes (clang folds the spy's
// counts and the contents read afterwards). Past this barrier both are read
// from memory as they are.
void SeenByTheHooks(void *block)
{
    // The volatile store makes the pointer escape. The empty assembly statement adds no
    // instruction, but names the block as input and memory as clobbered, so the compiler must load
    // the block's bytes and the spy's counters again after it.
    sink_pointer = block;
    __asm__ volatile("" : : "r"(block) : "memory");
}

// Sets the program name that the expected messages start with, and clears it afterwards so that it
// does not leak into other tests.
class AllocDeathTest : public ::testing::Test {
protected:
    void SetUp() override { gen_setprogname("ostrix"); }
    void TearDown() override { gen_setprogname(nullptr); }
};

}  // namespace

TEST(AllocHooks, DefaultCallocZeroFillsAndAnswersNullForNoElements)
{
    // No elements answers null whatever the element size, while one element of size 0 below
    // answers a real block that must be released.
    EXPECT_EQ(gen_calloc_hook(0, 16), nullptr);
    EXPECT_EQ(gen_calloc_hook(0, 0), nullptr);

    void *empty = gen_calloc_hook(1, 0);
    EXPECT_NE(empty, nullptr);
    gen_free_hook(empty);

    void *block = gen_calloc_hook(100, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, 800));
    gen_free_hook(block);
}

TEST(AllocHooks, DefaultCallocWithSizeZeroAndHugeCountDoesNotDivideByZero)
{
    // A check that divides a limit by the element size would trap on this size of 0. The count of
    // 2^40 is large so that a shortcut for small requests does not hide it. The test asks only
    // that the call returns.
    void *block = gen_default_calloc(1ull << 40, 0);
    gen_free_hook(block);
}

TEST(AllocHooks, DefaultReallocReleasesGrowsAndStartsZeroFilled)
{
    HookSpy spy;
    // A null block makes the default realloc go through the calloc hook, which is why the spy
    // counts one call and the bytes are zero.
    char *block = static_cast<char *>(gen_realloc_hook(nullptr, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(spy.callocs(), 1);
    EXPECT_TRUE(all_zero(block, 64));

    memset(block, 'a', 64);
    block = static_cast<char *>(gen_realloc_hook(block, 4096));
    ASSERT_NE(block, nullptr);
    // Byte 63 is the last of the old contents, so the copy must reach the end of the old block.
    // The bytes added by growing are not checked.
    EXPECT_EQ(block[63], 'a');

    EXPECT_EQ(gen_realloc_hook(block, 0), nullptr);
    EXPECT_EQ(spy.frees(), 1);
    EXPECT_EQ(spy.last_freed(), block);

    void *other = gen_realloc_hook(nullptr, 8);
    // The size is signed, and a negative one releases the block just as 0 does.
    EXPECT_EQ(gen_realloc_hook(other, -5), nullptr);
    EXPECT_EQ(spy.last_freed(), other);
}

TEST(AllocHooks, ReallocArrayMultipliesCountBySize)
{
    int64_t *a = static_cast<int64_t *>(gen_realloc_array(nullptr, 3, 8));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(all_zero(a, 24));
    a[2] = 42;
    a = static_cast<int64_t *>(gen_realloc_array(a, 1000, 8));
    EXPECT_EQ(a[2], 42);
    // The last of 1000 elements, bytes 7992 to 7999: the write would overrun a block sized by the
    // count alone.
    a[999] = 1;
    // 0 * 8 is a size of 0, which releases the block, so no separate free follows.
    EXPECT_EQ(gen_realloc_array(a, 0, 8), nullptr);
}

TEST(AllocHooks, MemdupCopiesIntoANewBlock)
{
    EXPECT_EQ(gen_memdup(nullptr, 10), nullptr);
    // Eight bytes with a zero in the middle and one at the end: a copy that stopped at the first
    // zero would miss "def".
    const char src[] = "abc\0def";
    char *copy = static_cast<char *>(gen_memdup(src, sizeof src));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_EQ(memcmp(copy, src, sizeof src), 0);
    gen_free_hook(copy);

    // A length of 0 still answers a block to release; only a null source answers null.
    void *none = gen_memdup(src, 0);
    EXPECT_NE(none, nullptr);
    gen_free_hook(none);
}

TEST(AllocHooks, FreeAndClearReleasesOnceAndForgets)
{
    HookSpy spy;
    gen_free_and_clear(static_cast<void **>(nullptr));
    EXPECT_EQ(spy.frees(), 0);

    char *text = static_cast<char *>(gen_calloc_hook(1, 5));
    // The call below sets text to null, so the address is kept here to compare with what the hook
    // received.
    char *held = text;
    gen_free_and_clear(&text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(spy.frees(), 1);
    EXPECT_EQ(spy.last_freed(), held);

    gen_free_and_clear(&text); // releasing null again is harmless
    EXPECT_EQ(text, nullptr);
}

TEST_F(AllocDeathTest, OverflowingProductStopsWithExitCode3)
{
    struct Case {
        uint64_t count, size;
        const char *pattern;
    };
    // In 64 bits 2^32 * 2^32 wraps to 0, and an unchecked product would pass for an empty request.
    // The third count is 2^31 - 1, whose product 2^64 - 2^33 would still fit, so the bound is
    // exclusive.
    const Case cases[] = {
        {1ull << 32, 1ull << 32,
         "^ostrix: fatal: Attempt to allocate 0x100000000 \\* 0x100000000 "
         "bytes\n$"},
        // The sum wraps around to a small number; the product is still huge.
        {UINT64_MAX, 2,
         "^ostrix: fatal: Attempt to allocate 0xffffffffffffffff \\* 0x2 "
         "bytes\n$"},
        // A count equal to the largest that fits is refused as well.
        {(UINT64_MAX / (1ull << 33)), 1ull << 33,
         "^ostrix: fatal: Attempt to allocate 0x7fffffff \\* 0x200000000 "
         "bytes\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // The statement runs in a child process, whose exit code and stderr are matched; the
        // parent's memory and hooks stay untouched.
        EXPECT_EXIT(sink_pointer = gen_default_calloc(c.count, c.size),
                    ::testing::ExitedWithCode(3), c.pattern);
    }
}

TEST_F(AllocDeathTest, ProductThatFitsReachesThePlatformAllocator)
{
    // count + size is exactly the cheap limit: no overflow test fires, the
    // platform cannot serve 2^64 - 2^32 bytes, and the request runs out of
    // memory instead.
    EXPECT_EXIT(sink_pointer = gen_default_calloc(0xFFFFFFFFull, 1ull << 32),
                ::testing::ExitedWithCode(3),
                "(^|\n)ostrix: fatal: Out of memory \\(0xFFFFFFFF00000000 bytes "
                "requested\\)\n$");
}

TEST_F(AllocDeathTest, ReallocArrayRefusesAnOverflowingProduct)
{
    // The product is 2^64 - 4, which fits an unsigned 64-bit number but read as signed is -4, a
    // size that would release instead of allocate. The limit is therefore that of int64_t.
    EXPECT_EXIT(sink_pointer = gen_realloc_array(nullptr, INT64_MAX / 2, 4),
                ::testing::ExitedWithCode(3),
                "^ostrix: fatal: Attempt to allocate 0x3fffffffffffffff \\* "
                "0x4 bytes\n$");
    // 2^32 * 2^31 is 2^63, one more than INT64_MAX.
    EXPECT_EXIT(sink_pointer = gen_realloc_array(nullptr, 1ll << 32, 1ll << 31),
                ::testing::ExitedWithCode(3),
                "Attempt to allocate 0x100000000 \\* 0x80000000 bytes");
}

TEST_F(AllocDeathTest, OutOfMemoryLineIsExact)
{
    EXPECT_EXIT(gen_out_of_memory(4096), ::testing::ExitedWithCode(3),
                "^ostrix: fatal: Out of memory \\(0x0000000000001000 bytes "
                "requested\\)\n$");
    // Letters among the digits show that the size is printed in upper case; the line above shows
    // the padding to 16 digits.
    EXPECT_EXIT(gen_out_of_memory(0xABCDEF0123456789ull),
                ::testing::ExitedWithCode(3),
                "^ostrix: fatal: Out of memory \\(0xABCDEF0123456789 bytes "
                "requested\\)\n$");
    // Without a program name the prefix goes together with its colon.
    gen_setprogname(nullptr);
    EXPECT_EXIT(gen_out_of_memory(1), ::testing::ExitedWithCode(3),
                "^fatal: Out of memory \\(0x0000000000000001 bytes "
                "requested\\)\n$");
}

namespace {

void *refusing_calloc(uint64_t, uint64_t)
{
    // An exit code other than the expected 3 makes the test fail if the hook is called, and _exit
    // leaves without running exit handlers.
    _exit(9);
}

void *refusing_realloc(void *, int64_t)
{
    _exit(9);
}

void refusing_message(uint32_t, const char *, va_list)
{
    // Differs from the 9 of the allocation hooks, so the failing code tells which kind of hook was
    // reached.
    _exit(8);
}

}  // namespace

TEST_F(AllocDeathTest, OutOfMemoryNeitherAllocatesNorUsesTheMessageHook)
{
    // The hooks are replaced inside the statement, hence only in the child, and need no restoring.
    EXPECT_EXIT(
        {
            gen_calloc_hook = refusing_calloc;
            gen_realloc_hook = refusing_realloc;
            gen_message_hook = refusing_message;
            gen_out_of_memory(4096);
        },
        ::testing::ExitedWithCode(3), "Out of memory");
}

TEST(AllocOperators, NewIsZeroFilledAndRoutedThroughTheHooks)
{
    HookSpy spy;
    unsigned char *bytes = new unsigned char[256];
    SeenByTheHooks(bytes);
    // Results go into locals before the first EXPECT, since the test framework may itself allocate
    // through these operators and change the spy's counts.
    int callocs = spy.callocs();
    uint64_t size = spy.last_size();
    bool zero = all_zero(bytes, 256);
    // Held as an integer, because the pointer value may not be used once the block is deleted.
    uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
    delete[] bytes;
    int frees = spy.frees();
    uintptr_t freed = reinterpret_cast<uintptr_t>(spy.last_freed());

    EXPECT_EQ(callocs, 1);
    EXPECT_EQ(size, 256u);
    EXPECT_TRUE(zero);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(freed, address);
}

TEST(AllocOperators, EveryFormAnswersABlock)
{
    HookSpy spy;
    // The language requires a non-null result even for 0 bytes, and the total of three calls below
    // includes this one.
    void *empty = ::operator new(0);
    void *nothrow = ::operator new(32, std::nothrow);
    void *nothrow_array = ::operator new[](32, std::nothrow);
    int callocs = spy.callocs();
    bool zero = all_zero(nothrow, 32) && all_zero(nothrow_array, 32);
    ::operator delete(empty);
    ::operator delete(nothrow, std::nothrow);
    ::operator delete[](nothrow_array, std::nothrow);
    int frees = spy.frees();

    EXPECT_NE(empty, nullptr);
    EXPECT_NE(nothrow, nullptr);
    EXPECT_NE(nothrow_array, nullptr);
    EXPECT_TRUE(zero);
    EXPECT_EQ(callocs, 3);
    EXPECT_EQ(frees, 3);
}

namespace {

// The alignment exceeds what plain operator new promises, so the compiler picks the overloads that
// take an alignment. The size is rounded up from 300 to 512 bytes, so three elements take 1536.
struct alignas(256) Wide {
    unsigned char bytes[300];
};

}  // namespace

TEST(AllocOperators, AlignedNewKeepsTheAlignmentAndReleasesThroughTheHook)
{
    HookSpy spy;
    // Without parentheses the object is left uninitialized, so the zeros found below come from the
    // allocation and not from the expression.
    Wide *one = new Wide;
    SeenByTheHooks(one);
    Wide *many = new Wide[3];
    SeenByTheHooks(many);
    int callocs = spy.callocs();
    // sizeof covers the 212 bytes of padding too, so the whole of each block must be zero.
    bool zero = all_zero(one, sizeof *one) && all_zero(many, 3 * sizeof *many);
    uintptr_t a = reinterpret_cast<uintptr_t>(one);
    uintptr_t b = reinterpret_cast<uintptr_t>(many);
    delete one;
    delete[] many;
    int frees = spy.frees();

    EXPECT_EQ(a % 256, 0u);
    EXPECT_EQ(b % 256, 0u);
    EXPECT_TRUE(zero);
    EXPECT_EQ(callocs, 2);
    EXPECT_EQ(frees, 2);
}

TEST_F(AllocDeathTest, ExhaustedMemoryInNewEndsTheProcess)
{
    // 2^62 bytes cannot be served. Instead of throwing std::bad_alloc, the operator ends the
    // process with the out-of-memory line.
    EXPECT_EXIT(sink_pointer = ::operator new((size_t)1 << 62),
                ::testing::ExitedWithCode(3),
                "(^|\n)ostrix: fatal: Out of memory \\(0x4000000000000000 bytes "
                "requested\\)\n$");
}

// The pool's cursor is shared by the whole process, so the exact rotation is
// checked in a freshly started copy of the test program.
TEST(AllocScratchDeathTest, FirstCallTakesSlotZeroAndTheFifthComesBack)
{
    // This style runs the test program anew for the child instead of only forking, so no earlier
    // test has moved the cursor there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, as a failed EXPECT there would not reach the
    // parent. Four slots are compared with their neighbours around the ring, and the fifth call
    // must return the first slot's address.
    EXPECT_EXIT(
        {
            std::vector<void *> seen;
            for (int i = 0; i < 5; i++)
                seen.push_back(gen_scratch_buffer(4, 32));
            bool distinct = seen[0] != seen[1] && seen[1] != seen[2] &&
                            seen[2] != seen[3] && seen[0] != seen[3];
            _exit(distinct && seen[4] == seen[0] ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AllocScratch, BufferSurvivesTheOtherSlotsAndGrowsOnDemand)
{
    EXPECT_EQ(gen_scratch_buffer(4, 0), nullptr);

    // Takes one slot; the three calls of the loop take the others. A fourth would come back to
    // this one and overwrite the text.
    char *first = gen_scratch_strcpy(4, "kept");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 3; i++) {
        char *other = static_cast<char *>(gen_scratch_buffer(4, 64));
        ASSERT_NE(other, first);
        memset(other, 'x', 64);
    }
    EXPECT_STREQ(first, "kept");

    // A larger request on a small slot gets room for all of it.
    for (int i = 0; i < 8; i++) {
        // Eight calls visit each of the four slots twice. The second visit finds the slot full of
        // 'y' from the first, so the buffer must be cleared on reuse and not only when it grows.
        char *big = static_cast<char *>(gen_scratch_buffer_zeroed(4, 10000));
        ASSERT_NE(big, nullptr);
        EXPECT_TRUE(all_zero(big, 10000));
        memset(big, 'y', 10000);
    }
    EXPECT_EQ(gen_scratch_strcpy(4, nullptr), nullptr);
    // Unlike a request for 0 bytes, an empty string needs room for its terminator and so gets a
    // buffer.
    EXPECT_STREQ(gen_scratch_strcpy(4, ""), "");
}

TEST(AllocStrv, AddCopiesAndFreeEmpties)
{
    char **v;
    uint32_t n;
    gen_strv_init(&v, &n);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0u);

    char source[] = "alpha";
    char *copy = gen_strv_add(&v, &n, source);
    EXPECT_NE(copy, source);
    // A null text is stored as a null entry and counted, so the length of a vector comes from n
    // and not from the first null.
    gen_strv_add(&v, &n, nullptr);
    // Takes the first five characters and adds the terminator, which gives "gamma".
    gen_strv_addn(&v, &n, "gamma-ray", 5);
    ASSERT_EQ(n, 3u);
    // Changing the source after the add shows that the vector holds its own copy.
    source[0] = 'X';
    EXPECT_STREQ(v[0], "alpha");
    EXPECT_EQ(v[1], nullptr);
    EXPECT_STREQ(v[2], "gamma");

    gen_strv_free(&v, &n);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0u);
    gen_strv_free(&v, &n); // an empty vector frees nothing
}

TEST(AllocStrv, CopyCountsTerminatesAndDuplicates)
{
    char a[] = "a", b[] = "b";
    char *src[] = {a, b, nullptr};

    char **out = nullptr;
    uint32_t n = 99;
    // The largest count means copy up to the null entry, which finds 2 strings. The last argument
    // of 1 asks for a null entry after them, checked at out[2]; n starts at 99 to show that it is
    // overwritten.
    gen_strv_copy(&out, &n, src, 0xFFFFFFFFu, 1);
    ASSERT_EQ(n, 2u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out[0], "a");
    EXPECT_STREQ(out[1], "b");
    EXPECT_NE(out[0], a);
    EXPECT_EQ(out[2], nullptr);
    gen_strv_free(&out, &n);

    // The count of 1 stops before "b". No terminator is asked for, so out[1] must not be read.
    gen_strv_copy(&out, &n, src, 1, 0);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(out[0], "a");
    gen_strv_free(&out, &n);

    // The count pointer may be null. No strings plus a terminator still make a block, which holds
    // no string and so is released directly.
    gen_strv_copy(&out, nullptr, src, 0, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], nullptr);
    gen_free_hook(out);

    n = 7;
    // A null source clears both outputs, whatever count and terminator were asked for.
    gen_strv_copy(&out, &n, nullptr, 3, 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(AllocStrv, IndexHonoursTheCaseFlag)
{
    char abc[] = "abc", def[] = "def";
    // There is no null entry at the end, so the search must stop at the length passed in. "abc"
    // stands second so that a hit at 1 differs from an answer of 0.
    char *v[] = {def, abc};
    struct Case {
        const char *text;
        uint8_t exact;
        int32_t want;
    };
    // With exact at 0 "ABC" finds "abc" at index 1, with exact at 1 it finds nothing. A missing or
    // null text answers -1.
    const Case cases[] = {
        {"ABC", 0, 1}, {"ABC", 1, -1}, {"abc", 1, 1},
        {"def", 0, 0}, {"xyz", 0, -1}, {nullptr, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(gen_strv_index(v, 2, c.text, c.exact), c.want);
    }
    // A null vector answers -1 even though the length claims two entries.
    EXPECT_EQ(gen_strv_index(nullptr, 2, "abc", 0), -1);

    char only[] = "abc";
    char *single[] = {only};
    EXPECT_EQ(gen_strv_index(single, 1, "ABC", 0), 0);
    EXPECT_EQ(gen_strv_index(single, 1, "ABC", 1), -1);
}
