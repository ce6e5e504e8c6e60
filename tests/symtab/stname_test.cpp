/*
 * Checks name comparison, path comparison and hashing against exact return values, so a change in
 * sign, magnitude or tie-break shows up as well as a change in equality. The case-insensitive
 * compares return the folded result and report case-only differences through an out parameter,
 * while the path compares also depend on a global option. Tests that need that option set it
 * through a scoped object which restores the previous value.
 */
#include "symtab/core/stname.h"

#include <gtest/gtest.h>

#include <cstring>

#include "symtab/core/stconfig.h"

namespace {

// Sets FixAnyHostPath for one scope.
class HostPathOption {
public:
    // The old value is read in the initializer, before the body overwrites it; otherwise the
    // destructor would restore the test's own setting.
    explicit HostPathOption(int32_t value) : saved_(STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH))
    {
        ST_SetDebugFlagFNumber(ST_OPT_FIX_ANY_HOST_PATH, value);
    }
    ~HostPathOption() { ST_SetDebugFlagFNumber(ST_OPT_FIX_ANY_HOST_PATH, saved_); }

private:
    int32_t saved_;
};

TEST(StName, CaseFoldingAndTieBreak)
{
    int32_t exact = 99;
    EXPECT_EQ(ST_StrCaseCmpWithExact("Abc", "aBc", &exact), 0);
    // A later case-only difference replaces an earlier one: 'A' - 'a' is -32, then 'b' - 'B' makes
    // it 32.
    EXPECT_EQ(exact, 'b' - 'B');
    EXPECT_EQ(ST_StrCaseCmpWithExact("abc", "abc", &exact), 0);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(ST_StrCaseCmpWithExact("aBd", "Abc", &exact), 'd' - 'c');
    EXPECT_EQ(exact, 'd' - 'c');
    EXPECT_EQ(ST_StrCaseCmpWithExact("ab", "abc", &exact), -'c');
    // Only A-Z fold: '[' stays below 'a', and bytes above 127 compare unsigned.
    EXPECT_LT(ST_StrCaseCmp("[", "a"), 0);
    // With signed chars 0xE9 would be negative and sort below 'z'.
    EXPECT_GT(ST_StrCaseCmp("\xE9", "z"), 0);
    EXPECT_EQ(ST_StrCaseCmp("HeLLo", "hello"), 0);
    EXPECT_EQ(ST_StrCmp("HeLLo", "hello"), 'H' - 'h');
    EXPECT_EQ(ST_StrCmp("a", "a"), 0);

    EXPECT_EQ(ST_StrCasePrefixCmp("FOO", "foobar", &exact), 0);
    EXPECT_EQ(exact, 'O' - 'o');
    EXPECT_GT(ST_StrCasePrefixCmp("fox", "foobar", &exact), 0);
    EXPECT_EQ(ST_StrHasPrefix("foobar", "foo"), 1);
    EXPECT_EQ(ST_StrHasPrefix("foobar", "Foo"), 0);
    EXPECT_EQ(ST_StrCaseHasPrefix("foobar", "FOO"), 1);
    EXPECT_EQ(ST_StrCaseHasPrefix("fo", "FOO"), 0);
}

TEST(StName, ReverseCompares)
{
    const char *a = "x.C";
    const char *b = "dir/X.c";
    int32_t exact = 0;
    EXPECT_LT(ST_ReverseStrCaseCmp(a, nullptr, b, nullptr, &exact), 0);  // a runs out: 0 vs '/'
    EXPECT_EQ(ST_ReverseStrCasePrefixCmp(a, nullptr, b, nullptr, &exact), 0);
    EXPECT_EQ(exact, 'x' - 'X');  // last case-only difference met going backwards
    EXPECT_EQ(ST_ReverseStrCaseCmp("ab", nullptr, "AB", nullptr, &exact), 0);
    EXPECT_EQ(exact, 'a' - 'A');
    const char *both = "abcXYZ";
    // A non-null end pointer bounds the string, so only "abc" of "abcXYZ" is compared; a null end
    // means the terminator.
    EXPECT_EQ(ST_ReverseStrCaseCmp(both, both + 3, "ABC", nullptr, &exact), 0);
    EXPECT_GT(ST_ReverseStrCasePrefixCmp("zc", nullptr, "abc", nullptr, &exact), 0);
}

TEST(StName, PathsFollowTheHostPathOption)
{
    {
        HostPathOption on(1);
        EXPECT_EQ(ST_PathCmp("a/b.c", "A\\b.c"), 32);
        EXPECT_EQ(ST_PathCaseCmp("a/b.c", "A\\b.c"), 0);
        EXPECT_EQ(ST_PathCmp("dir\\x.c", "dir/x.c"), 0);
    }
    {
        HostPathOption off(0);
        // '/' is 47 and '\\' is 92, giving -45. The earlier 'a' against 'A' does not decide the
        // result, because case only breaks ties between names that are otherwise equal.
        EXPECT_EQ(ST_PathCmp("a/b.c", "A\\b.c"), -45);
        EXPECT_EQ(ST_PathCaseCmp("a/b.c", "A\\b.c"), -45);
    }
}

TEST(StName, TailEqual)
{
    HostPathOption on(1);
    struct Case {
        const char *a;
        int32_t aLen;
        const char *b;
        // A length of -1 means up to the terminator, and n of -1 means the whole of a. An n of
        // zero, or one longer than either string, gives 0.
        int32_t bLen, n, want;
    } cases[] = {
        {"dir/x.c", -1, "/src/dir/x.c", -1, -1, 1},
        {"dir/x.c", -1, "x.c", -1, -1, 0},          // n exceeds b
        {"dir\\x.c", -1, "/src/dir/x.c", -1, -1, 1},  // separators agree
        {"dir/x.c", -1, "/src/dor/x.c", -1, -1, 0},
        {"dir/x.c", -1, "/src/dor/x.c", -1, 4, 1},
        {"x.c", -1, "x.c", -1, 3, 1},
        {"c", -1, "x.c", -1, 1, 1},
        {"d", -1, "x.c", -1, 1, 0},
        {"x.c", -1, "x.c", -1, 0, 0},
        {"x.c", 0, "x.c", -1, 2, 0},
        {nullptr, -1, "x.c", -1, 2, 0},
        {"x.c", -1, nullptr, -1, 2, 0},
        {"ab", -1, "b", -1, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ST_StrTailEqual(c.a, c.aLen, c.b, c.bLen, c.n), c.want)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " n=" << c.n;
    // Destroyed before the first option object, so this one puts back 1 and the first then puts
    // back the original value.
    HostPathOption off(0);
    EXPECT_EQ(ST_StrTailEqual("dir\\x.c", -1, "/src/dir/x.c", -1, -1), 0);
}

TEST(StName, Hashes)
{
    int32_t len = -1;
    EXPECT_EQ(ST_HashName("", &len), 0u);
    EXPECT_EQ(len, 0);
    // h = rotr(h, 25) ^ byte: 'a' then rotr('a', 25) ^ 'b' = ('a' << 7) ^ 'b'.
    EXPECT_EQ(ST_HashName("ab", &len), (0x61u << 7) ^ 0x62u);
    EXPECT_EQ(len, 2);

    EXPECT_EQ(ST_OldHashDefineHash(""), 0);
    // The first six characters decide the hash: different tails after "abcdef" collide, while a
    // different sixth character does not.
    EXPECT_EQ(ST_OldHashDefineHash("abcdefXYZ"), ST_OldHashDefineHash("abcdefQ"));
    EXPECT_NE(ST_OldHashDefineHash("abcdeX"), ST_OldHashDefineHash("abcdeY"));
    // "1": v = 1; hash = (1 >> 8 & 0xFFFF) ^ (1 << 8) ^ 0 = 256.
    EXPECT_EQ(ST_OldHashDefineHash("1"), 256);
    // "/": v = -1, made 1.
    EXPECT_EQ(ST_OldHashDefineHash("/"), 256);
    // "AB": v = 'B' + (17 << 6) - 48 = 1106 = 0x452.
    EXPECT_EQ(ST_OldHashDefineHash("AB"), (0x452 >> 8) ^ (0x52 << 8));
}

TEST(StName, SmallHelpers)
{
    EXPECT_EQ(ST_QualifiedNameLength("ns::f"), 5);
    EXPECT_EQ(ST_QualifiedNameLength("f"), 0);
    EXPECT_EQ(ST_QualifiedNameLength(nullptr), 0);
    EXPECT_EQ(ST_HasPathSeparator("a\\b"), 1);
    EXPECT_EQ(ST_HasPathSeparator("a/b"), 1);
    EXPECT_EQ(ST_HasPathSeparator("ab"), 0);
    EXPECT_EQ(ST_HasPathSeparator(nullptr), 0);
    EXPECT_EQ(ST_StrLen("abc"), 3);
    char buf[8];
    EXPECT_STREQ(ST_StrCpy(buf, "xyz"), "xyz");
    // 31 has the low five bits set. The flag helpers return the masked bit itself (4, 8, 16), not
    // 1, so callers must test for nonzero.
    EXPECT_EQ(ST_AccessFromAttr(31), 3);
    EXPECT_EQ(ST_IsVirtualFromAttr(31), 4);
    EXPECT_EQ(ST_IsIndirectFromAttr(31), 8);
    EXPECT_EQ(ST_IsHiddenFromAttr(31), 16);
    EXPECT_EQ(ST_AttrTest(0x35, 0x0F), 5);
}

}  // namespace
