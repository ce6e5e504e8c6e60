/*
 * Checks the functions that split, join and wrap text, count newlines, convert between tabs and
 * columns and classify name characters, mostly with tables of input and expected result. Functions
 * that return several strings hand over an array ending in null, which take_array copies into a
 * vector and frees; a result must therefore be passed to it once and not used again. Single
 * strings that the caller owns go through take, and a null result compares as "(null)" there.
 * Output counts are preset to other values in several tests, to prove that the call writes them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gensplit.h"
#include "base/owned_text.h"

namespace {

using Lines = std::vector<std::string>;

// Takes a null-terminated array of owned strings (checking that n entries
// precede the null) and releases it.
Lines take_array(char **a, int64_t n)
{
    Lines out;
    // A null array is accepted as an empty list, which is how wrapping an empty text answers.
    if (a == nullptr) {
        return out;
    }
    for (int64_t i = 0; i < n; ++i) {
        EXPECT_NE(a[i], nullptr) << i;
        if (a[i] != nullptr) {
            out.push_back(a[i]);
        }
        gen_free_hook(a[i]);
    }
    // The array has n + 1 slots, the last one null. It is freed after its strings because the loop
    // still reads their pointers from it.
    EXPECT_EQ(a[n], nullptr);
    gen_free_hook(a);
    return out;
}

TEST(SplitText, SplitCharsKeepsEmptyFields)
{
    // Fields number one more than the delimiters met: "a,b,,c" has three commas and four fields,
    // and "" still has one empty field. A character from delims cuts on its own, so CR LF leaves
    // an empty field between its two cuts. An empty or null set cuts nothing.
    struct Case {
        const char *text;
        const char *delims;
        Lines fields;
    } const cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
        {"abc", nullptr, {"abc"}},
        {"x\r\ny", "\n\r", {"x", "", "y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t count = -1;
        char **fields = gen_split_chars(c.text, c.delims, &count);
        EXPECT_EQ(count, static_cast<int32_t>(c.fields.size()));
        EXPECT_EQ(take_array(fields, count), c.fields);
    }
    int32_t count = 5;
    // A null text gives no array and sets the count to 0, unlike "", which gives one field.
    EXPECT_EQ(gen_split_chars(nullptr, ",", &count), nullptr);
    EXPECT_EQ(count, 0);
    // The count may be left out by passing null; the end of the array is then known from its null
    // entry.
    char **fields = gen_split_char("p:q", ':', nullptr);
    EXPECT_EQ(take_array(fields, 2), (Lines{"p", "q"}));
}

TEST(SplitText, JoinWords)
{
    char x[] = "x", y[] = "y", z[] = "z";
    char *xy[] = {x, y, nullptr};
    EXPECT_EQ(take(gen_join_words(xy, 2, ", ", false)), "x, y");
    // The last argument adds a separator after the final word too.
    EXPECT_EQ(take(gen_join_words(xy, 2, ", ", true)), "x, y, ");
    // A count of -1 reads up to the null entry, so it must be used with an array that has one.
    EXPECT_EQ(take(gen_join_words(xy, -1, "-", false)), "x-y");
    EXPECT_EQ(take(gen_join_words(xy, 1, "-", false)), "x");
    EXPECT_EQ(take(gen_join_words(xy, 2, nullptr, true)), "xy");
    // Leading nulls are skipped; a null after the first word adds its
    // separator only.
    char *gaps[] = {nullptr, x, nullptr, z};
    // x opens the text, the null after it adds "/", and z adds "/z", which makes "x//z".
    EXPECT_EQ(take(gen_join_words(gaps, 4, "/", false)), "x//z");
    char *allNull[] = {nullptr, nullptr};
    // Without a single word the result is null, even when a final separator is asked for.
    EXPECT_EQ(take(gen_join_words(allNull, 2, "/", true)), "(null)");
    EXPECT_EQ(take(gen_join_words(xy, 0, "/", true)), "(null)");
    EXPECT_EQ(take(gen_join_words(nullptr, 3, "/", false)), "(null)");
    char empty[] = "";
    char *empties[] = {empty, empty};
    // Empty strings are words, unlike nulls: two of them still get the separator between them.
    EXPECT_EQ(take(gen_join_words(empties, 2, "+", false)), "+");
}

TEST(SplitText, WrapText)
{
    // first is the width of the first line and width that of the later ones. At 8, "aaa bbb" takes
    // 7 columns and the next word would bring it to 11, so the line is cut. A word longer than the
    // width stays whole on its own line. skip drops the blank at which a line was cut.
    struct Case {
        const char *text;
        int32_t first;
        int32_t width;
        const char *seps;
        bool skip;
        Lines lines;
    } const cases[] = {
        {"aaa bbb ccc", 8, 8, nullptr, true, {"aaa bbb", "ccc"}},
        {"aaa bbb ccc", 2, 2, nullptr, true, {"aaa", "bbb", "ccc"}},
        {"aaa bbb ccc", 4, 100, nullptr, true, {"aaa", "bbb ccc"}},
        {"aaa bbb ccc", 100, 100, nullptr, true, {"aaa bbb ccc"}},
        // Without skipping, the blank stays at the start of the next line.
        {"aaa bbb ccc", 8, 8, nullptr, false, {"aaa bbb", " ccc"}},
        // A quoted item is never cut.
        {"\"a b c d\" e", 4, 4, nullptr, true, {"\"a b c d\"", "e"}},
        // Other separators: the separator itself is an item.
        {"aa,bb,cc", 4, 4, ",", true, {"aa,", "bb,", "cc"}},
        {"a   ", 10, 10, nullptr, true, {"a   "}},
        {"", 10, 10, nullptr, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.first);
        uint32_t n = 99;
        char **lines = gen_wrap_text(c.text, c.first, c.width, c.seps, -1,
                                     c.skip, &n);
        EXPECT_EQ(n, c.lines.size());
        // An empty text gives a count of 0 and a null array, not an array with no entries.
        if (c.lines.empty()) {
            EXPECT_EQ(lines, nullptr);
        }
        EXPECT_EQ(take_array(lines, n), c.lines);
    }
    uint32_t n = 7;
    EXPECT_EQ(gen_wrap_text(nullptr, 5, 5, nullptr, -1, true, &n), nullptr);
    EXPECT_EQ(n, 0u);
    // The count limits the separator set: only ',' of ",x" separates.
    char **lines = gen_wrap_text("ax,b", 2, 2, ",x", 1, true, &n);
    EXPECT_EQ(take_array(lines, n), (Lines{"ax", ",", "b"}));
}

TEST(SplitText, WrapBreak)
{
    const char *text = "one two three";
    // The result points just past the last item that belongs on the line: 7 is the blank after
    // "two". At width 2 the first word is too long but is still taken whole, which gives 3.
    EXPECT_EQ(gen_wrap_break(text, 8, nullptr, -1), text + 7);
    EXPECT_EQ(gen_wrap_break(text, 2, nullptr, -1), text + 3);
    EXPECT_EQ(gen_wrap_break(text, 100, nullptr, -1), text + 13);
    const char *empty = "";
    // An empty text returns its own start, so a caller that loops on the result must test for the
    // end itself.
    EXPECT_EQ(gen_wrap_break(empty, 5, nullptr, -1), empty);
}

TEST(SplitText, WrapParagraphs)
{
    uint32_t n = 0;
    // At width 4 "aaa" stands alone and "bbb" follows under width 8. After the empty line "ccc" is
    // again held to 4, while "ddd eee" may use 8.
    char **lines = gen_wrap_paragraphs("aaa bbb\n\nccc ddd eee", 4, 8, nullptr,
                                       -1, true, &n);
    // The first width applies to the first line of every part.
    EXPECT_EQ(take_array(lines, n),
              (Lines{"aaa", "bbb", "", "ccc", "ddd eee"}));
    // CR LF is two cuts, leaving an empty line between them.
    lines = gen_wrap_paragraphs("x\r\ny", 10, 10, nullptr, -1, true, &n);
    EXPECT_EQ(take_array(lines, n), (Lines{"x", "", "y"}));
    // An empty text is one empty paragraph and gives one line, where gen_wrap_text gives none.
    lines = gen_wrap_paragraphs("", 10, 10, nullptr, -1, true, &n);
    EXPECT_EQ(take_array(lines, n), (Lines{""}));
    EXPECT_EQ(gen_wrap_paragraphs(nullptr, 1, 1, nullptr, -1, true, &n),
              nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(SplitText, CountNewlines)
{
    // A length of -1 reads to the terminator. tail counts the characters after the last newline:
    // the first four of "ab\ncd\nefg" hold one newline and then "c", so lines is 1 and tail is 1.
    struct Case {
        const char *text;
        int32_t length;
        int32_t lines;
        int32_t tail;
    } const cases[] = {
        {"ab\ncd\nefg", -1, 2, 3}, {"abc", -1, 0, 3}, {"ab\n", -1, 1, 0},
        {"ab\ncd\nefg", 4, 1, 1},  {"ab\ncd", 2, 0, 2}, {"", -1, 0, 0},
        {"a\nb", 100, 1, 1},  // never past the terminator
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t tail = -1;
        EXPECT_EQ(gen_count_newlines(c.text, c.length, &tail), c.lines);
        EXPECT_EQ(tail, c.tail);
    }
    EXPECT_EQ(gen_count_newlines(nullptr, -1, nullptr), 0);
}

TEST(SplitText, ExpandTabs)
{
    // A tab fills up to the next multiple of size: in "x\ty" it adds three blanks to reach column
    // 4, but in "abcd\ty" column 4 is already reached, so it adds four. With leading set, tabs
    // after the first other character stay. A size of 0 or less changes nothing.
    struct Case {
        const char *text;
        int32_t size;
        bool leading;
        const char *expected;
    } const cases[] = {
        {"\tx", 4, false, "    x"},
        {"x\ty", 4, false, "x   y"},
        {"abcd\ty", 4, false, "abcd    y"},
        {"a\tb\tc", 8, false, "a       b       c"},
        {" \t x\ty", 4, true, "     x\ty"},
        {"x\ty", 4, true, "x\ty"},
        {"\t\t", 2, false, "    "},
        {"\tx", 1, false, " x"},
        {"\tx", -1, false, "\tx"},
        {"\tx", 0, false, "\tx"},
        {"none", 4, false, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(take(gen_expand_tabs(c.text, c.size, c.leading)),
                  c.expected);
    }
    EXPECT_EQ(gen_expand_tabs(nullptr, 4, false), nullptr);
}

TEST(SplitText, TabColumnAndIndex)
{
    // The tab reaches column 8 and x adds one more, so index 2 lies at column 9.
    EXPECT_EQ(gen_tab_column("\tx", 2, 2, 8), 9);
    EXPECT_EQ(gen_tab_column("\tx", 2, 1, 8), 8);
    EXPECT_EQ(gen_tab_column("ab\tc", -1, 3, 4), 4);
    EXPECT_EQ(gen_tab_column("ab\tc", -1, 99, 4), 5);  // clipped to the text
    EXPECT_EQ(gen_tab_column("ab\tc", 2, 4, 4), 2);    // clipped to length
    EXPECT_EQ(gen_tab_column("\tx", 2, 0, 8), 0);
    // Without a text there are no tabs to widen, so the column equals the index.
    EXPECT_EQ(gen_tab_column(nullptr, 2, 2, 8), 2);
    EXPECT_EQ(gen_tab_column("\tx", 2, 2, 1), 2);

    // Column 4 falls inside the tab, which spans 0 to 8. The last argument chooses the side: false
    // gives the index after the tab, true the tab itself.
    EXPECT_EQ(gen_tab_index("\tx", 2, 4, 8, false), 1);
    EXPECT_EQ(gen_tab_index("\tx", 2, 4, 8, true), 0);
    EXPECT_EQ(gen_tab_index("\tx", 2, 8, 8, true), 1);  // lands on the stop
    EXPECT_EQ(gen_tab_index("\tx", 2, 9, 8, true), 2);
    EXPECT_EQ(gen_tab_index("\tx", 2, 50, 8, true), 2);
    EXPECT_EQ(gen_tab_index("abc", -1, 2, 4, true), 2);
    EXPECT_EQ(gen_tab_index("abc", -1, 0, 4, true), 0);
    EXPECT_EQ(gen_tab_index(nullptr, -1, 3, 4, true), 3);
    // The two are inverse at character boundaries.
    const char *text = "a\tbc\t\td";
    // With stops at 4, indexes 0 to 7 lie at columns 0, 1, 4, 5, 6, 8, 12 and 13. None falls
    // inside a tab, so converting back must return the same index.
    for (int32_t i = 0; i <= 7; ++i) {
        EXPECT_EQ(gen_tab_index(text, -1, gen_tab_column(text, -1, i, 4), 4,
                                false),
                  i)
            << i;
    }
}

TEST(SplitText, NameChars)
{
    // Path and drive punctuation counts as part of a name, along with letters and digits.
    for (char c : std::string("._/\\:$aZ09")) {
        EXPECT_TRUE(gen_is_name_char(c)) << c;
    }
    for (char c : std::string(" -+*,;\"'()")) {
        EXPECT_FALSE(gen_is_name_char(c)) << c;
    }
    // A byte above 127 counts as a name character even where char is signed and the value is
    // negative. The terminator does not, so a scan over name characters stops at the end of the
    // text.
    EXPECT_TRUE(gen_is_name_char(static_cast<char>(0xC3)));
    EXPECT_FALSE(gen_is_name_char(0));
}

}  // namespace
