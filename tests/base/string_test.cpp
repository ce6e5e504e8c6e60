// Null-tolerant string functions: NULL rules, ASCII folding, ownership.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"

namespace {

// Watches the allocation hooks while a call under test runs. Only calls made
// inside an armed window are recorded, so the test framework's own
// allocations never mix in. Blocks handed out in a window are poisoned when
// they are released, so that reading a string after its release (a copy made
// after the free) shows up as garbage.
class HookProbe {
public:
    // Upper limit for each list in a window. Calls beyond it still reach the real hooks but are
    // not recorded.
    static constexpr int kMax = 16;

    // What one armed window saw. Entry i of block, count and size describes the same allocation;
    // freed lists releases in the order they happened, without NULL.
    struct Window {
        int allocs = 0;
        void *block[kMax] = {};
        uint64_t count[kMax] = {};
        uint64_t size[kMax] = {};
        int frees = 0;
        void *freed[kMax] = {};
    };

    // Saves the current hooks and puts the probes in their place. Each call must be matched by
    // uninstall: installing twice would save the probes themselves as the real hooks, and
    // probe_calloc would then call itself without end.
    static void install()
    {
        saved_calloc_ = gen_calloc_hook;
        saved_free_ = gen_free_hook;
        gen_calloc_hook = probe_calloc;
        gen_free_hook = probe_free;
        // Forgets blocks remembered from an earlier test, whose addresses may since belong to
        // something else.
        known_n_ = 0;
    }

    // Blocks still alive at this point can be released through the restored hook, because they
    // came from the saved allocator unchanged.
    static void uninstall()
    {
        gen_calloc_hook = saved_calloc_;
        gen_free_hook = saved_free_;
    }

    // Clears the window, arms it while f runs and hands back what f returned. The result is stored
    // before disarming, so f must return a value; callers wrapping a void function return 0. Calls
    // do not nest, since the inner one would leave the outer window disarmed.
    template <typename F>
    static auto run(Window *w, F &&f)
    {
        *w = Window{};
        window_ = w;
        auto result = f();
        window_ = nullptr;
        return result;
    }

private:
    // Passes the request on to the saved hook and notes it when a window is armed and has room.
    static void *probe_calloc(uint64_t count, uint64_t size)
    {
        void *b = saved_calloc_(count, size);
        if (window_ && window_->allocs < kMax) {
            int i = window_->allocs++;
            window_->block[i] = b;
            window_->count[i] = count;
            window_->size[i] = size;
            // This list outlives the window, so a block made in one window can still be poisoned
            // when it is released in a later one or outside any.
            if (known_n_ < kKnown) {
                known_[known_n_] = b;
                known_size_[known_n_] = count * size;
                known_n_++;
            }
        }
        return b;
    }

    // Notes the release if a window is armed, then poisons the block if it is a remembered one.
    // Poisoning does not depend on the window, only on how the block was obtained.
    static void probe_free(void *b)
    {
        if (window_ && b && window_->frees < kMax)
            window_->freed[window_->frees++] = b;
        for (int i = 0; b && i < known_n_; i++) {
            if (known_[i] == b) {
                // Must come before the real free, while the memory still belongs to the caller.
                // The size is the one remembered at allocation, as the free hook is given none.
                std::memset(b, 0xA5, known_size_[i]);
                // Fills the gap with the last entry. With 3 entries and i = 0, the count drops to
                // 2 and entry 2 moves to 0; the next line relies on the count already being
                // lowered. A stale entry would be harmful, as the allocator may hand out the same
                // address again for a smaller block.
                known_[i] = known_[--known_n_];
                known_size_[i] = known_size_[known_n_];
                break;
            }
        }
        saved_free_(b);
    }

    // Blocks allocated while the list is full are passed through and never poisoned.
    static constexpr int kKnown = 256;
    static inline gen_calloc_fn saved_calloc_;
    static inline gen_free_fn saved_free_;
    // Non-null only while run is executing its callable.
    static inline Window *window_;
    // Shares its index with known_size_; only the first known_n_ entries count.
    static inline void *known_[kKnown];
    static inline uint64_t known_size_[kKnown];
    static inline int known_n_;
};

// Fixture that swaps the hooks in around each test, so the probes see the string functions'
// allocations and none outlasts the test that needed them.
class StrTest : public ::testing::Test {
protected:
    void SetUp() override { HookProbe::install(); }
    void TearDown() override { HookProbe::uninstall(); }

    // A probed copy of s that the test owns.
    char *make(const char *s)
    {
        // The window's record is thrown away; it is armed only so that the copy is remembered and
        // later poisoned on release. Using a separate window keeps this allocation out of the
        // caller's counts.
        HookProbe::Window w;
        return HookProbe::run(&w, [&] { return gen_strdup(s); });
    }

    // Checks that result is NULL with nothing allocated, or the one new
    // string of the window, allocated as (length + 1) x 1 bytes (or
    // block_len + 1 when given), holding expected.
    void expect_new_string(const HookProbe::Window &w, char *result,
                           const char *expected, int64_t block_len = -1)
    {
        // A NULL result must also have cost nothing: an allocation made and released again would
        // still fail here.
        if (!expected) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(w.allocs, 0);
            return;
        }
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, expected);
        // For "ab" the default is 3 bytes; with block_len 5 it is 6, even though the text is
        // shorter.
        uint64_t want = block_len >= 0 ? static_cast<uint64_t>(block_len) + 1
                                       : std::strlen(expected) + 1;
        // Temporary blocks are allowed as long as they were released within the same window. What
        // remains must be a single block, the result itself.
        int live = 0;
        for (int i = 0; i < w.allocs; i++) {
            bool released = false;
            for (int j = 0; j < w.frees; j++)
                released |= w.freed[j] == w.block[i];
            if (released)
                continue;
            live++;
            EXPECT_EQ(w.block[i], result);
            EXPECT_EQ(w.count[i], want);
            EXPECT_EQ(w.size[i], 1u);
        }
        EXPECT_EQ(live, 1) << "the result must be the only block left";
    }
};

// Building a std::string from a null pointer is undefined, so trace messages pass their strings
// through here.
const char *show(const char *s)
{
    return s ? s : "(NULL)";
}

// ---- Equality and ordering -------------------------------------------------------------

TEST_F(StrTest, LengthOfString)
{
    EXPECT_EQ(gen_strlen(""), 0);
    // The literal holds more text after its embedded NUL, but the length stops at 3.
    EXPECT_EQ(gen_strlen("abc\0def"), 3);
    // Bytes above 0x7F count one each; nothing is decoded.
    EXPECT_EQ(gen_strlen("\xFF\x80"), 2);
}

// NULL equals only NULL, never the empty string. Folding covers the letters A to Z alone.
TEST_F(StrTest, EqualityTreatsNullAsDistinctAndFoldsAsciiOnly)
{
    struct Case {
        const char *a, *b;
        bool exact, folded;
    } cases[] = {
        {nullptr, nullptr, true, true},
        {"", nullptr, false, false},
        {nullptr, "x", false, false},
        {"", "", true, true},
        {"abc", "abc", true, true},
        {"ABC", "abc", false, true},
        {"abc", "abcd", false, false},
        {"abcd", "abc", false, false},
        // Codes 0x20 apart that are not letters stay distinct.
        {"[", "{", false, false},
        {"@", "`", false, false},
        // No locale: Latin-1 capital and small a-umlaut differ.
        {"\xC4", "\xE4", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " vs " + show(c.b));
        EXPECT_EQ(gen_strequal_exact(c.a, c.b), c.exact);
        EXPECT_EQ(gen_strequal(c.a, c.b), c.folded);
        // Swapping the arguments must not matter, which also covers NULL and the shorter string on
        // either side.
        EXPECT_EQ(gen_strequal(c.b, c.a), c.folded);
    }
}

// Within the bound the terminator takes part in the comparison: "ab" and "abc" agree for 2
// characters and differ at the third. The NULL rule comes before the bound, so "a" and NULL differ
// even for n = 0, where "a" and "b" count as equal. The UINT64_MAX row needs the walk to stop at
// the terminator, as adding such a bound to a pointer would wrap.
TEST_F(StrTest, BoundedEqualityRequiresBothToEndTogether)
{
    struct Case {
        const char *a, *b;
        uint64_t n;
        bool exact, folded;
    } cases[] = {
        {"abc", "abd", 2, true, true},
        {"abc", "abd", 3, false, false},
        {"ab", "abc", 2, true, true},
        {"ab", "abc", 3, false, false},
        {"abc", "ab", 3, false, false},
        {"ab", "ab", 100, true, true},
        {"ABx", "aby", 2, false, true},
        {"a", "b", 0, true, true},
        {nullptr, nullptr, 5, true, true},
        {nullptr, "a", 5, false, false},
        {"a", nullptr, 0, false, false},
        {"abc", "abc", UINT64_MAX, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " vs " + show(c.b) + " n=" +
                     std::to_string(c.n));
        EXPECT_EQ(gen_strnequal_exact(c.a, c.b, c.n), c.exact);
        EXPECT_EQ(gen_strncaseequal(c.a, c.b, c.n), c.folded);
    }
}

// Here NULL does equal the empty string, unlike in the equality functions. Only the sign of the
// result is checked, not its size.
TEST_F(StrTest, StrcmpReadsNullAsEmptyAndComparesUnsignedBytes)
{
    EXPECT_EQ(gen_strcmp(nullptr, ""), 0);
    EXPECT_EQ(gen_strcmp(nullptr, nullptr), 0);
    EXPECT_LT(gen_strcmp(nullptr, "a"), 0);
    EXPECT_GT(gen_strcmp("a", nullptr), 0);
    EXPECT_LT(gen_strcmp("a", "b"), 0);
    EXPECT_GT(gen_strcmp("a", "B"), 0);
    // Unlike the folding comparisons, high bytes order after ASCII here.
    EXPECT_GT(gen_strcmp("\x80", "a"), 0);
}

// The result must be exactly -1, 0 or 1. Read as signed, 0x80 is -128 and sorts before 'a' at 97.
// It would also sort before the terminator's 0, so the end of a string has to be handled apart
// from the byte comparison.
TEST_F(StrTest, CaseOrderingGivesMinusOneZeroOneWithSignedBytes)
{
    struct Case {
        const char *a, *b;
        int32_t expected;
    } cases[] = {
        {"a", "B", -1},
        {"B", "a", 1},
        {"abc", "ABC", 0},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {nullptr, "", 0},
        {nullptr, "a", -1},
        {"a", nullptr, 1},
        // Folding goes to lower case: '_' (0x5F) orders before 'a' (0x61).
        {"_", "A", -1},
        {"zzz", "zzzz", -1},
        // Signed bytes: 0x80 orders before every ASCII character ...
        {"\x80", "a", -1},
        {"a", "\xFF", 1},
        // ... but a string that has ended orders first regardless.
        {"", "\x80", -1},
        {"\x80", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " vs " + show(c.b));
        EXPECT_EQ(gen_strcasecmp(c.a, c.b), c.expected);
        // The bound is longer than any string in the table, so both functions must agree.
        EXPECT_EQ(gen_strncasecmp(c.a, c.b, 1000), c.expected);
    }
}

// Zero and negative bounds compare nothing and give 0. The last row shows that gen_strncmp orders
// bytes as signed, so 0x80 comes before 'a', while the unbounded gen_strcmp puts it after.
TEST_F(StrTest, BoundedOrderingStopsAfterNAndIgnoresNonPositiveN)
{
    struct Case {
        const char *a, *b;
        int32_t n;
        int32_t cmp, casecmp;
    } cases[] = {
        {"abc", "abd", 2, 0, 0},
        {"abc", "abd", 3, -1, -1},
        {"abd", "abc", 3, 1, 1},
        {"ABC", "abc", 3, -1, 0},
        {"ab", "abc", 2, 0, 0},
        {"ab", "abc", 3, -1, -1},
        {"x", "y", 0, 0, 0},
        {"x", "y", -5, 0, 0},
        {nullptr, "a", 1, -1, -1},
        {"\x80", "a", 1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " vs " + show(c.b) + " n=" +
                     std::to_string(c.n));
        EXPECT_EQ(gen_strncmp(c.a, c.b, c.n), c.cmp);
        EXPECT_EQ(gen_strncasecmp(c.a, c.b, c.n), c.casecmp);
    }
    // The table's n has only 32 bits, so the 64-bit extreme is tried separately. This value has no
    // positive counterpart, so negating it would overflow.
    EXPECT_EQ(gen_strncasecmp("x", "y", INT64_MIN), 0);
}

// ---- Prefix and suffix ------------------------------------------------------------------

TEST_F(StrTest, PrefixTestsAcceptNullPrefixAndRejectNullSubject)
{
    // A NULL prefix matches whatever the subject is, NULL included. An empty prefix needs a real
    // subject, so NULL against "" fails.
    struct Case {
        const char *s, *p;
        bool exact, folded;
    } cases[] = {
        {nullptr, nullptr, true, true},
        {"x", nullptr, true, true},
        {nullptr, "x", false, false},
        {nullptr, "", false, false},
        {"abc", "", true, true},
        {"abc", "ab", true, true},
        {"abc", "abc", true, true},
        {"abc", "AB", false, true},
        {"ab", "abc", false, false},
        {"abc", "b", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.s)) + " prefix " + show(c.p));
        EXPECT_EQ(gen_strprefix(c.s, c.p), c.exact);
        EXPECT_EQ(gen_strcaseprefix(c.s, c.p), c.folded);
        // A limit beyond the prefix's length changes nothing.
        EXPECT_EQ(gen_strnprefix(c.s, c.p, 100), c.exact);
        EXPECT_EQ(gen_strncaseprefix(c.s, c.p, 100), c.folded);
    }
}

// The bound limits the prefix, not the subject: "a" matches 1 character of "abc" but not 2,
// because the subject has ended. With n = 0 nothing is compared, yet a NULL subject is still
// refused.
TEST_F(StrTest, BoundedPrefixLooksAtFirstNCharactersOfPrefix)
{
    struct Case {
        const char *s, *p;
        uint32_t n;
        bool exact, folded;
    } cases[] = {
        {"abx", "abc", 2, true, true},
        {"abx", "abc", 3, false, false},
        {"a", "abc", 1, true, true},
        {"a", "abc", 2, false, false},
        {"zzz", "abc", 0, true, true},
        {"ABx", "abc", 2, false, true},
        {nullptr, "abc", 0, false, false},
        {"q", nullptr, 3, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.s)) + " prefix " + show(c.p) + " n=" +
                     std::to_string(c.n));
        EXPECT_EQ(gen_strnprefix(c.s, c.p, c.n), c.exact);
        EXPECT_EQ(gen_strncaseprefix(c.s, c.p, c.n), c.folded);
    }
}

// Only the end of the subject counts, and case matters. In the "so" row the suffix is longer than
// the subject, so the lengths must be compared before stepping back from the end.
TEST_F(StrTest, SuffixTest)
{
    struct Case {
        const char *s, *x;
        bool expected;
    } cases[] = {
        {"lib.so", ".so", true},
        {"so", ".so", false},
        {"lib.SO", ".so", false},
        {"abc", "abc", true},
        {"abc", "", true},
        {"", "", true},
        {"x", nullptr, true},
        {nullptr, nullptr, true},
        {nullptr, "x", false},
        {"a.so.1", ".so", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.s)) + " suffix " + show(c.x));
        EXPECT_EQ(gen_strsuffix(c.s, c.x), c.expected);
    }
}

// ---- Searches ---------------------------------------------------------------------------

TEST_F(StrTest, SearchesReturnPointersIntoHaystackOrNull)
{
    // The values index the names table below, so both must keep the same order.
    enum Fn { STR, CASESTR, RSTR, RCASESTR };
    // The functions differ on an empty needle. For "abc", gen_strstr gives NULL, gen_strcasestr
    // the start and the two backward searches the end, offset 3. Backward matches may overlap
    // earlier ones: the last "aa" in "aaa" starts at 1.
    struct Case {
        Fn fn;
        const char *h, *n;
        int offset;  // -1: NULL
    } cases[] = {
        {STR, "abcabc", "bc", 1},
        {STR, "abc", "", -1},
        {STR, "", "", -1},
        {STR, "abc", "x", -1},
        {STR, "abc", "B", -1},
        {STR, nullptr, "a", -1},
        {STR, "abc", nullptr, -1},
        {CASESTR, "abc", "", 0},
        {CASESTR, "", "", -1},
        {CASESTR, "", "a", -1},
        {CASESTR, "xABc", "ab", 1},
        {CASESTR, "xAB", "abc", -1},
        {CASESTR, nullptr, "a", -1},
        {RSTR, "abcabc", "bc", 4},
        {RSTR, "abcabc", "abcabc", 0},
        {RSTR, "aaa", "aa", 1},
        {RSTR, "abc", "", 3},
        {RSTR, "", "", 0},
        {RSTR, "ab", "abc", -1},
        {RSTR, "abCabc", "BC", -1},
        {RSTR, nullptr, "", -1},
        {RCASESTR, "abCaBc", "BC", 4},
        {RCASESTR, "ABC", "abc", 0},
        {RCASESTR, "abc", "", 3},
        {RCASESTR, "abc", nullptr, -1},
    };
    const char *names[] = {"strstr", "strcasestr", "strrstr", "strrcasestr"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(names[c.fn]) + " " + show(c.h) + " / " + show(c.n));
        char *r = nullptr;
        switch (c.fn) {
        case STR: r = gen_strstr(c.h, c.n); break;
        case CASESTR: r = gen_strcasestr(c.h, c.n); break;
        case RSTR: r = gen_strrstr(c.h, c.n); break;
        case RCASESTR: r = gen_strrcasestr(c.h, c.n); break;
        }
        // These compare addresses, not characters, so a copy of the match or another occurrence of
        // the same text would fail.
        if (c.offset < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, c.h + c.offset);
    }
}

// ---- Tokenizers --------------------------------------------------------------------------

TEST_F(StrTest, StrtokSkipsLeadingDelimitersAndTerminatesInPlace)
{
    // An array, not a pointer to a literal, because the tokenizer writes terminators into the
    // text.
    char text[] = "  a  b";
    char *next = text;
    // Skips two blanks, takes "a" at offset 2, overwrites the blank at 3 and sets next to offset
    // 4. The second blank stays for the next call to skip.
    char *tok = gen_strtok(next, " ", &next);
    EXPECT_STREQ(tok, "a");
    EXPECT_EQ(tok, text + 2);
    EXPECT_STREQ(next, " b");
    tok = gen_strtok(next, " ", &next);
    EXPECT_STREQ(tok, "b");
    // The token ended at the end of the text, not at a delimiter, so there is nowhere to continue.
    EXPECT_EQ(next, nullptr);
    // The end of the walk: NULL text gives NULL and leaves next alone.
    char *keep = text;
    EXPECT_EQ(gen_strtok(nullptr, " ", &keep), nullptr);
    EXPECT_EQ(keep, text);
}

TEST_F(StrTest, StrtokWithDelimiterSetsOfEverySize)
{
    struct Case {
        const char *text, *delims;
        // Unlisted entries are null, so a row may hold up to four tokens and still end in NULL.
        const char *tokens[5];  // NULL-terminated
    } cases[] = {
        {"a,b,,c,", ",", {"a", "b", "c"}},
        {";a,b;;c", ",;", {"a", "b", "c"}},
        {"a:b;c,d", ",;:", {"a", "b", "c", "d"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"whole text", "", {"whole text"}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' by '" + c.delims + "'");
        char buf[32];
        // The table's literals must not be written to, so each row is split in a scratch copy.
        std::strcpy(buf, c.text);
        char *next = buf;
        int i = 0;
        while (next) {
            char *tok = gen_strtok(next, c.delims, &next);
            // Reached when only delimiters or nothing remained. After "a,b,,c," the walk is left
            // at an empty text, which yields no token and sets next to NULL.
            if (!tok)
                break;
            // Keeps i inside the table and its last entry free as the end mark. A surplus token
            // then fails in the comparison below, a missing one after the loop.
            ASSERT_LT(i, 4);
            EXPECT_STREQ(tok, c.tokens[i]);
            i++;
        }
        EXPECT_EQ(c.tokens[i], nullptr) << "missing token " << i;
        EXPECT_EQ(next, nullptr);
    }
}

TEST_F(StrTest, StrsepReturnsEmptyTokensAndStopsAtEnd)
{
    char text[] = "a,,b";
    char *next = text;
    // Each call ends at the first delimiter, so the two adjacent commas produce an empty token
    // between "a" and "b".
    EXPECT_STREQ(gen_strsep(next, ",", &next), "a");
    EXPECT_STREQ(gen_strsep(next, ",", &next), "");
    EXPECT_STREQ(next, "b");
    EXPECT_STREQ(gen_strsep(next, ",;", &next), "b");
    EXPECT_EQ(next, nullptr);

    // NULL or "" gives NULL and leaves next untouched.
    char empty[] = "";
    char *keep = text;
    // next keeps its value here, whereas gen_strtok sets it to NULL for an empty text. A loop over
    // a text that ends in a delimiter must therefore stop on the NULL token, not on next.
    EXPECT_EQ(gen_strsep(empty, ",", &keep), nullptr);
    EXPECT_EQ(gen_strsep(nullptr, ",", &keep), nullptr);
    EXPECT_EQ(keep, text);

    // Leading delimiters are not skipped.
    char lead[] = ",x";
    next = lead;
    EXPECT_STREQ(gen_strsep(next, ",", &next), "");
    EXPECT_EQ(next, lead + 1);

    // Without delimiters the whole text is the one token, as for gen_strtok.
    char whole[] = "a,b";
    next = whole;
    // Checks the address: the token is the text itself, not a copy.
    EXPECT_EQ(gen_strsep(next, "", &next), whole);
    EXPECT_STREQ(whole, "a,b");
    EXPECT_EQ(next, nullptr);
}

// Only a blank outside quotes ends the word; a tab does not. Leading blanks are not skipped, so "
// a" gives an empty word. After "a " the rest points at the terminator, offset 2, and is not NULL,
// which is kept for texts where no separator was found. Three quotes lose one enclosing pair and
// leave a single quote, which cannot form another pair.
TEST_F(StrTest, SplitFirstWordHonoursQuotesAndEscapes)
{
    struct Case {
        const char *text, *word;
        int rest;  // offset into text, -1: NULL
    } cases[] = {
        {"\"a b\" c", "a b", 6},
        {"a\tb", "a\tb", -1},
        {"a b c", "a", 2},
        {" a", "", 1},
        {"a ", "a", 2},
        {"", "", -1},
        // An escaped quote neither opens quotes nor is unescaped.
        {"\\\"a b", "\\\"a", 4},
        {"\"a\\\" b\" c", "a\\\" b", 8},
        {"x\\\\ y", "x\\\\", 4},
        // Quotes inside the word stay; only an enclosing pair goes.
        {"a\"b c\"d e", "a\"b c\"d", 8},
        // Doubly enclosed: both pairs go.
        {"\"\"x\"\"", "x", -1},
        {"\"\"", "", -1},
        {"\"", "\"", -1},
        {"\"\"\"", "\"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        char *word = nullptr;
        // A non-null marker that is never read through. It shows whether NULL was really written,
        // not merely left in place.
        char *rest = reinterpret_cast<char *>(1);
        HookProbe::Window w;
        HookProbe::run(&w, [&] {
            gen_split_first_word(c.text, &word, &rest);
            return 0;
        });
        // The word is a new block that the caller releases, while the rest points into the
        // original text and is not.
        expect_new_string(w, word, c.word);
        if (c.rest < 0)
            EXPECT_EQ(rest, nullptr);
        else
            EXPECT_EQ(rest, c.text + c.rest);
        gen_free_hook(word);
    }
    char *word = reinterpret_cast<char *>(1);
    char *rest = reinterpret_cast<char *>(1);
    // Both outputs are overwritten even when there is no text to split.
    gen_split_first_word(nullptr, &word, &rest);
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(rest, nullptr);
}

// ---- Copies and owned strings --------------------------------------------------------------

TEST_F(StrTest, CopiesComeFromTheHookSizedToTheirText)
{
    HookProbe::Window w;
    char *r = HookProbe::run(&w, [] { return gen_strdup("hello"); });
    expect_new_string(w, r, "hello");
    gen_free_hook(r);

    r = HookProbe::run(&w, [] { return gen_strdup(nullptr); });
    expect_new_string(w, r, nullptr);

    // '@' and '[' are the codes just outside A to Z, so a range that is off by one would change
    // them. The high byte must pass through as it is.
    r = HookProbe::run(&w, [] { return gen_strdup_lower("MiXeD-123 [@]\xC4"); });
    expect_new_string(w, r, "mixed-123 [@]\xC4");
    gen_free_hook(r);

    // The same check for the neighbours of a to z, the backquote and '{'.
    r = HookProbe::run(&w, [] { return gen_strdup_upper("MiXeD-123 {`}\xE4"); });
    expect_new_string(w, r, "MIXED-123 {`}\xE4");
    gen_free_hook(r);

    EXPECT_EQ(gen_strdup_lower(nullptr), nullptr);
    EXPECT_EQ(gen_strdup_upper(nullptr), nullptr);
}

// The block is sized by n, not by the text: "ab" with 5 takes 6 bytes. A count of 0 gives an empty
// string, a negative one gives NULL.
TEST_F(StrTest, StrndupAllocatesNPlusOneWhateverTheLength)
{
    struct Case {
        const char *s;
        int64_t n;
        const char *expected;
    } cases[] = {
        {"ab", 5, "ab"},
        {"abcdef", 3, "abc"},
        {"ab", 0, ""},
        {"", 4, ""},
        {"ab", -1, nullptr},
        {nullptr, 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.s)) + " n=" + std::to_string(c.n));
        HookProbe::Window w;
        char *r = HookProbe::run(&w, [&] { return gen_strndup(c.s, c.n); });
        // The row with n = -1 looks like the default block length, but it expects NULL, so the
        // size is never used.
        expect_new_string(w, r, c.expected, c.n);
        if (r) {
            // The whole tail must be zero, not just the terminator: for "ab" with 5 that is bytes
            // 2 to 5.
            for (int64_t i = static_cast<int64_t>(std::strlen(r)); i <= c.n; i++)
                EXPECT_EQ(r[i], '\0') << "byte " << i;
        }
        gen_free_hook(r);
    }
}

TEST_F(StrTest, AssignReplacesOwnedStringAndSkipsSelfAssignment)
{
    char *slot = make("old");
    char *old = slot;
    HookProbe::Window w;
    HookProbe::run(&w, [&] {
        gen_strassign(&slot, "new");
        return 0;
    });
    EXPECT_STREQ(slot, "new");
    // The old string must be released once, by the assignment itself, since the slot owned it.
    ASSERT_EQ(w.frees, 1);
    EXPECT_EQ(w.freed[0], old);

    // The same pointer: neither copied nor released.
    char *same = slot;
    HookProbe::run(&w, [&] {
        gen_strassign(&slot, slot);
        return 0;
    });
    EXPECT_EQ(slot, same);
    EXPECT_EQ(w.allocs, 0);
    EXPECT_EQ(w.frees, 0);

    // Assigning NULL empties the slot, and an empty slot can be filled again.
    gen_strassign(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
    gen_strassign(&slot, "again");
    EXPECT_STREQ(slot, "again");
    gen_free_hook(slot);
}

// Had the old string been released first, the poison bytes would be copied in place of the text.
TEST_F(StrTest, BoundedAssignCopiesBeforeReleasingOld)
{
    char *slot = make("hello world");
    HookProbe::Window w;
    auto nassign = [&](const char *s, int32_t n) {
        return HookProbe::run(&w, [&] {
            gen_strnassign(&slot, s, n);
            return 0;
        });
    };
    // The source lies inside the string being replaced.
    nassign(slot + 6, 3);
    EXPECT_STREQ(slot, "wor");
    // The source is the very string being replaced, and the bound is longer than the text.
    nassign(slot, 10);
    EXPECT_STREQ(slot, "wor");
    // A negative count gives no copy, so the slot ends up NULL and there is nothing left to
    // release.
    nassign("x", -1);
    EXPECT_EQ(slot, nullptr);
}

// The old string is dead after the call, so the caller has to keep the returned pointer in its
// place.
TEST_F(StrTest, ReassignReturnsCopyAndReleasesOld)
{
    char *s = make("first");
    char *old = s;
    HookProbe::Window w;
    s = HookProbe::run(&w, [&] { return gen_strreassign(s, "second"); });
    EXPECT_STREQ(s, "second");
    ASSERT_EQ(w.frees, 1);
    EXPECT_EQ(w.freed[0], old);

    // Copying a string over itself works: the copy is made first.
    s = HookProbe::run(&w, [&] { return gen_strreassign(s, s); });
    EXPECT_STREQ(s, "second");
    // Reads from inside the old block: three characters from offset 1 of "second" are "eco".
    s = HookProbe::run(&w, [&] { return gen_strnreassign(s, s + 1, 3); });
    EXPECT_STREQ(s, "eco");
    // With no source there is no copy and the result is NULL; the next call shows that a NULL old
    // string is accepted as well.
    s = gen_strnreassign(s, nullptr, 3);
    EXPECT_EQ(s, nullptr);
    s = gen_strreassign(nullptr, "x");
    EXPECT_STREQ(s, "x");
    gen_free_hook(s);
}

// ---- Concatenation --------------------------------------------------------------------------

// Runs a build function and its append twin on the same arguments: both must
// give the same text, and the twin must release its first argument.
class ConcatTest : public StrTest {
public:
    // Runs build on the plain argument, then append on an owned copy, and checks text and block
    // size in the same way. The append run must release its first argument exactly once, even if
    // the result is NULL or has the same text, and nothing else.
    template <typename Build, typename Append>
    void twins(const char *a, Build build, Append append, const char *expected,
               int64_t block_len = -1)
    {
        HookProbe::Window w;
        char *r = HookProbe::run(&w, [&] { return build(a); });
        {
            SCOPED_TRACE("build");
            expect_new_string(w, r, expected, block_len);
        }
        gen_free_hook(r);

        // append releases its first argument, so it gets a copy from the hooks, as a literal could
        // not be freed.
        char *owned = a ? make(a) : nullptr;
        r = HookProbe::run(&w, [&] { return append(owned); });
        {
            SCOPED_TRACE("append");
            expect_new_string(w, r, expected, block_len);
            if (owned) {
                ASSERT_EQ(w.frees, 1);
                EXPECT_EQ(w.freed[0], owned);
            } else {
                // With no first argument there is nothing to release, and no temporary block may
                // appear either.
                EXPECT_EQ(w.frees, 0);
            }
        }
        gen_free_hook(r);
    }
};

// If the first part is NULL or empty, the result is a copy of the second, NULL included. The order
// therefore matters: "" with NULL gives NULL, while NULL with "" gives an empty string.
TEST_F(ConcatTest, TwoPartsSkipNullAndEmpty)
{
    struct Case {
        const char *a, *b, *expected;
    } cases[] = {
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, "", ""},
        {"", "", ""},
        {"a", nullptr, "a"},
        {"a", "", "a"},
        {"", "b", "b"},
        {"ab", "cd", "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " + " + show(c.b));
        twins(c.a, [&](const char *a) { return gen_strconcat(a, c.b); },
              [&](char *a) { return gen_strappend(a, c.b); }, c.expected);
    }
}

// With an empty first part this behaves like gen_strndup: a block of n + 1 bytes, and NULL for a
// negative count. After a non-empty first part, a count of zero or less just copies that part. In
// the last row the block is 1 + 5 + 1 = 7 bytes, given here as 6 without the terminator.
TEST_F(ConcatTest, BoundedConcatenationTakesAtMostNBytes)
{
    struct Case {
        const char *a, *b;
        int32_t n;
        const char *expected;
        int64_t block_len;  // -1: length of the result
    } cases[] = {
        {nullptr, "abc", 2, "ab", 2},
        {"", "abc", 5, "abc", 5},
        {"", "abc", -1, nullptr, -1},
        {"a", nullptr, 3, "a", -1},
        {"a", "bcd", 0, "a", -1},
        {"a", "bcd", -2, "a", -1},
        {"a", "bcd", 2, "abc", 3},
        // The block holds strlen(a) + n + 1 bytes even when b is shorter.
        {"a", "bc", 5, "abc", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " + " + show(c.b) + " n=" +
                     std::to_string(c.n));
        twins(c.a, [&](const char *a) { return gen_strnconcat(a, c.b, c.n); },
              [&](char *a) { return gen_strnappend(a, c.b, c.n); }, c.expected,
              c.block_len);
    }
}

// The two-part rules still apply to what remains. In the first row dropping the leading NULL
// leaves "" followed by NULL, which is NULL. In the row with NULL in the middle, two empty strings
// remain and give an empty string.
TEST_F(ConcatTest, ThreePartsFallBackToTwoWhenOneIsNull)
{
    struct Case {
        const char *a, *b, *c, *expected;
    } cases[] = {
        {nullptr, "", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
        {"a", nullptr, "c", "ac"},
        {"a", "", "c", "ac"},
        {"a", "b", "c", "abc"},
        {nullptr, nullptr, "c", "c"},
        {"", "", "", ""},
        {"", nullptr, "", ""},
        {"a", "b", nullptr, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " + " + show(c.b) + " + " + show(c.c));
        twins(c.a, [&](const char *a) { return gen_strconcat3(a, c.b, c.c); },
              [&](char *a) { return gen_strappend3(a, c.b, c.c); }, c.expected);
    }
}

// The separator is written when both sides are non-NULL, even if one is empty: "a" and "" give
// "a/". A NUL separator means none, and the two-part rules then decide, so "" with NULL gives
// NULL.
TEST_F(ConcatTest, JoinWithSeparatorCharacter)
{
    struct Case {
        const char *a;
        char sep;
        const char *b, *expected;
    } cases[] = {
        {"", '/', "x", "/x"},
        {"a", '\0', "b", "ab"},
        {"a", '/', nullptr, "a"},
        {"a", '/', "", "a/"},
        {"a", '/', "b", "a/b"},
        {nullptr, '/', "b", "b"},
        {nullptr, '/', nullptr, nullptr},
        {"a", '\0', nullptr, "a"},
        {"", '\0', nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Prints the separator as its character code, so that a NUL one stays visible in the
        // message.
        SCOPED_TRACE(std::string(show(c.a)) + " sep " + std::to_string(c.sep) + " " +
                     show(c.b));
        twins(c.a, [&](const char *a) { return gen_strjoin_char(a, c.sep, c.b); },
              [&](char *a) { return gen_strappend_sep(a, c.sep, c.b); }, c.expected);
    }
}

// From four parts up, NULL counts as empty text, so even four NULLs give an allocated empty
// string, unlike with two or three parts. The digits name the positions, so a part that is dropped
// or out of place shows in the result.
TEST_F(ConcatTest, ManyPartsReadNullAsEmptyAndNeverGiveNull)
{
    const char *n = nullptr;
    twins(n, [&](const char *a) { return gen_strconcat4(a, n, n, n); },
          [&](char *a) { return gen_strappend4(a, n, n, n); }, "");
    twins("1", [&](const char *a) { return gen_strconcat4(a, n, "3", "4"); },
          [&](char *a) { return gen_strappend4(a, n, "3", "4"); }, "134");
    twins("1", [&](const char *a) { return gen_strconcat5(a, "2", n, "4", "5"); },
          [&](char *a) { return gen_strappend5(a, "2", n, "4", "5"); }, "1245");
    twins(n, [&](const char *a) { return gen_strconcat6(a, "2", "3", "4", "5", "6"); },
          [&](char *a) { return gen_strappend6(a, "2", "3", "4", "5", "6"); }, "23456");
    twins("1",
          [&](const char *a) { return gen_strconcat7(a, "2", "3", "4", "5", "6", "7"); },
          [&](char *a) { return gen_strappend7(a, "2", "3", "4", "5", "6", "7"); },
          "1234567");
    twins("1",
          [&](const char *a) { return gen_strconcat8(a, "2", "3", "4", "5", "6", "7", n); },
          [&](char *a) { return gen_strappend8(a, "2", "3", "4", "5", "6", "7", n); },
          "1234567");
    twins("1",
          [&](const char *a) {
              return gen_strconcat9(a, "2", "3", "4", "5", "6", "7", "8", "9");
          },
          [&](char *a) { return gen_strappend9(a, "2", "3", "4", "5", "6", "7", "8", "9"); },
          "123456789");
}

TEST_F(ConcatTest, NumbersAreWrittenInDecimal)
{
    // INT32_MIN has no positive counterpart in 32 bits, so the digits cannot come from simply
    // negating it. The block is checked against the written text, 11 characters plus terminator
    // here, and not against a fixed maximum.
    struct Case {
        const char *a;
        int32_t v;
        const char *expected;
    } cases[] = {
        {"x", -42, "x-42"},
        {nullptr, INT32_MIN, "-2147483648"},
        {"", 0, "0"},
        {"n=", INT32_MAX, "n=2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " " + std::to_string(c.v));
        twins(c.a, [&](const char *a) { return gen_strconcat_int(a, c.v); },
              [&](char *a) { return gen_strappend_int(a, c.v); }, c.expected);
    }

    // The separator rules are those of gen_strjoin_char: an empty first part keeps it, giving
    // ".-1", while NULL drops it, giving "5".
    struct SepCase {
        const char *a;
        char sep;
        int32_t v;
        const char *expected;
    } sep_cases[] = {
        {"v", '.', 7, "v.7"},
        {"", '.', -1, ".-1"},
        {nullptr, '.', 5, "5"},
        {"v", '\0', INT32_MIN, "v-2147483648"},
    };
    for (const SepCase &c : sep_cases) {
        SCOPED_TRACE(std::string(show(c.a)) + " " + std::to_string(c.v));
        twins(c.a, [&](const char *a) { return gen_strjoin_char_long(a, c.sep, c.v); },
              [&](char *a) { return gen_strappend_sep_long(a, c.sep, c.v); }, c.expected);
    }
}

TEST_F(ConcatTest, AppendingAStringToItselfReadsItBeforeReleasing)
{
    // Every step runs probed, so a release before the copy would poison the
    // text being read.
    HookProbe::Window w;
    char *s = make("ab");
    s = HookProbe::run(&w, [&] { return gen_strappend(s, s); });
    EXPECT_STREQ(s, "abab");
    // Both sides are the same block: 4 + 1 + 4 makes 9 characters.
    s = HookProbe::run(&w, [&] { return gen_strappend_sep(s, '-', s); });
    EXPECT_STREQ(s, "abab-abab");
    // Takes just the first two characters of the old text, so the length goes from 9 to 11.
    s = HookProbe::run(&w, [&] { return gen_strnappend(s, s, 2); });
    EXPECT_STREQ(s, "abab-ababab");
    // The one block is named three times but may be released only once, after both copies: 3 * 11
    // = 33.
    s = HookProbe::run(&w, [&] { return gen_strappend3(s, s, s); });
    EXPECT_EQ(std::strlen(s), 33u);
    gen_free_hook(s);
}

}  // namespace
