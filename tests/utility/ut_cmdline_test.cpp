/*
 * Checks how a command line is split into an argument vector and how such a vector is edited
 * afterwards. Vectors end with a null pointer that the separate count leaves out, and both the
 * splitting helper and the owning struct verify this whenever they read the words back. The edit
 * functions take the addresses of vector and count, because a change can replace the one and alter
 * the other. Quoting depends on a process-wide switch, which a small scope class turns off for a
 * single test. Vectors are released with ut_free_argv, single strings with gen_free_hook.
 */
#include "utility/ut_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gen_switch.h"
#include "utility/ut_stringlist.h"

namespace {

typedef std::vector<std::string> Words;

Words split(const char *text, bool dash = false, bool decode = false)
{
    int32_t n = -1;
    char **argv = ut_split_command_line(text, &n, dash, decode);
    Words out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(argv[i]);
    EXPECT_EQ(nullptr, argv[n]);
    ut_free_argv(argv);
    return out;
}

// Sets MakeArgvEscapedOnlyInQuotes for one scope.
class EscapeSwitch {
public:
    explicit EscapeSwitch(bool on)
    {
        // Registration comes before the lookup, which searches for the switch by its name.
        GSwitch_RegisterAll();
        m_record = GSwitch_Find("MakeArgvEscapedOnlyInQuotes");
        EXPECT_NE(nullptr, m_record);
        if (m_record)
            GSwitch_Set(m_record, on, GSW_SOURCE_RUNTIME);
    }
    // The switch is left at 1 whatever it was before, so a scope inside another would also end the
    // outer one's setting.
    ~EscapeSwitch()
    {
        if (m_record)
            GSwitch_Set(m_record, 1, GSW_SOURCE_RUNTIME);
    }

private:
    GSwitch *m_record;
};

struct SplitCase {
    const char *text;
    Words words;
};

TEST(SplitCommandLineTest, QuotingRules)
{
    // Blanks at the start give an empty first word, so a lone blank is one empty word, while
    // blanks at the end give none. Tabs separate like blanks, and a run of them counts once. A
    // quoted stretch joins the text that touches it, as in ab"c d"ef, and one left open runs to
    // the end of the line.
    const SplitCase cases[] = {
        {"tool -a \"x y\" 'p\"q' a\\b", {"tool", "-a", "x y", "p\"q", "a\\b"}},
        // Inside quotes a backslash takes the next character along: both are
        // copied and the stretch stays open.
        {"\"a\\\"b c\"", {"a\\\"b c"}},
        {"'a\\'b'", {"a\\'b"}},
        // Outside quotes it is ordinary: the quote after it opens a stretch.
        {"a\\\"b c\"", {"a\\b c"}},
        {"\"ab\\", {"ab\\"}},
        {"  x", {"", "x"}},
        {"x  ", {"x"}},
        {" ", {""}},
        {"", {}},
        {"a\tb \t c", {"a", "b", "c"}},
        {"\"open and never", {"open and never"}},
        {"ab\"c d\"ef", {"abc def"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"\"\" ''", {"", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.words, split(c.text)) << c.text;
    int32_t n = -1;
    // Even a null text gives a vector, one that holds just the closing null and has to be freed
    // like any other. The dash has no word to go to.
    char **none = ut_split_command_line(nullptr, &n, true, false);
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, none[0]);
    ut_free_argv(none);
}

TEST(SplitCommandLineTest, EscapesEverywhereWhenSwitchOff)
{
    EscapeSwitch off(false);
    // With the switch off, a backslash takes the next character along outside quotes too. In a\"b
    // c the quote therefore opens no stretch and the blank splits the words; with the switch on,
    // the same quote would open one and keep b c together.
    const SplitCase cases[] = {
        {"a\\ b", {"a\\ b"}},
        {"a\\\"b c", {"a\\\"b", "c"}},
        {"x\\'y 'q'", {"x\\'y", "q"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.words, split(c.text)) << c.text;
}

TEST(SplitCommandLineTest, DashFirst)
{
    EXPECT_EQ((Words{"-x", "y"}), split("x y", true));
    // The dash goes to the first word even if that is the empty one made by the leading blank,
    // which turns into a lone dash. With no words at all, none is made up for it.
    EXPECT_EQ((Words{"-", "x"}), split(" x", true));
    EXPECT_EQ((Words{"-a b"}), split("\"a b\"", true));
    EXPECT_EQ(Words{}, split("", true));
}

TEST(SplitCommandLineTest, Decoding)
{
    // Hexadecimal 41 and octal 101 are both 65, the letter A. Unlike in the plain rules, a
    // backslash before a quote inside quotes is used up, and the line feed decoded from \n does
    // not split its word.
    const SplitCase cases[] = {
        {"\"a\\tb\"", {"a\tb"}},
        {"\"\\x41\\101\"", {"AA"}},
        {"x \"a\\\"b\"", {"x", "a\"b"}},
        {"a\\nb", {"a\nb"}},
        // An ordinary backslash before a blank or a quote stays itself, so
        // the words are those that the rules without decoding find.
        {"a\\ b", {"a\\", "b"}},
        {"a\\\"b c\"", {"a\\b c"}},
        {"plain words", {"plain", "words"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.words, split(c.text, false, true)) << c.text;
}

TEST(SplitCommandLineTest, ToList)
{
    // There is no flag for decoding here, yet the \t in the last word comes out as a tab.
    StringList *list = ut_split_command_line_to_list("one \"two three\" \"4\\t\"", true);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3, list->count());
    Words got;
    for (StringListNode *n = list->head(); n; n = n->next)
        got.push_back(n->value.c_str());
    EXPECT_EQ((Words{"-one", "two three", "4\t"}), got);
    delete list;
    // No words give a null pointer and not an empty list, so callers have to test for it;
    // otherwise the list is theirs to delete.
    EXPECT_EQ(nullptr, ut_split_command_line_to_list("", false));
    EXPECT_EQ(nullptr, ut_split_command_line_to_list(nullptr, false));
}

// A vector the test owns, with its count.
struct Argv {
    char **v;
    int32_t n;
    explicit Argv(const char *line) { v = ut_split_command_line(line, &n, false, false); }
    // Frees the vector that is current at the end, since the edits in between may have replaced
    // the one made by the constructor.
    ~Argv() { ut_free_argv(v); }
    Words words() const
    {
        Words out;
        for (int32_t i = 0; i < n; ++i)
            out.push_back(v[i]);
        EXPECT_EQ(nullptr, v[n]);
        return out;
    }
};

TEST(ArgvEditTest, TakeOption)
{
    Argv a("-o out.txt -v");
    // The option and its value both leave the vector, and the value now belongs to the caller, who
    // frees it.
    char *value = ut_argv_take_option(&a.v, &a.n, "-o");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("out.txt", value);
    gen_free_hook(value);
    EXPECT_EQ((Words{"-v"}), a.words());

    Argv b("-v -o");
    // An option that is the last word has no value to take, so it counts as absent and stays in
    // place.
    EXPECT_EQ(nullptr, ut_argv_take_option(&b.v, &b.n, "-o"));
    EXPECT_EQ((Words{"-v", "-o"}), b.words());
    EXPECT_EQ(nullptr, ut_argv_take_option(&b.v, &b.n, "-x"));
    EXPECT_EQ(nullptr, ut_argv_take_option(&b.v, &b.n, nullptr));
}

TEST(ArgvEditTest, InsertAndRemove)
{
    Argv a("b d");
    ut_argv_insert(&a.v, &a.n, 0, "a");
    ut_argv_insert(&a.v, &a.n, 2, "c");
    // The index may equal the count, here 4, which appends. After that the count is 5, so 6 is out
    // of range and ignored, as are a negative index and a null word.
    ut_argv_insert(&a.v, &a.n, 4, "e");
    ut_argv_insert(&a.v, &a.n, 6, "out of range");
    ut_argv_insert(&a.v, &a.n, -1, "out of range");
    ut_argv_insert(&a.v, &a.n, 0, nullptr);
    EXPECT_EQ((Words{"a", "b", "c", "d", "e"}), a.words());

    const char *more[] = {"x", "y", nullptr};
    const char *empty[] = {nullptr};
    ut_argv_insert_all(&a.v, &a.n, 1, more);
    ut_argv_insert_all(&a.v, &a.n, 1, empty);
    ut_argv_insert_all(&a.v, &a.n, 1, nullptr);
    ut_argv_insert_all(&a.v, &a.n, 99, more);
    EXPECT_EQ((Words{"a", "x", "y", "b", "c", "d", "e"}), a.words());

    ut_argv_remove(&a.v, &a.n, 1);
    // The call before it removed x and left six words, so index 6 is already one past the last and
    // nothing happens.
    ut_argv_remove(&a.v, &a.n, 6);
    ut_argv_remove(&a.v, &a.n, -1);
    EXPECT_EQ((Words{"a", "y", "b", "c", "d", "e"}), a.words());
    // Returns 1 if the word was found and removed; the second call finds no e and returns 0.
    EXPECT_EQ(1, ut_argv_remove_word(&a.v, &a.n, "e"));
    EXPECT_EQ(0, ut_argv_remove_word(&a.v, &a.n, "e"));
    EXPECT_EQ(0, ut_argv_remove_word(&a.v, &a.n, nullptr));
    EXPECT_EQ((Words{"a", "y", "b", "c", "d"}), a.words());

    // Building from nothing.
    char **v = nullptr;
    int32_t n = 0;
    ut_argv_insert(&v, &n, 0, "only");
    ASSERT_EQ(1, n);
    EXPECT_STREQ("only", v[0]);
    EXPECT_EQ(nullptr, v[1]);
    ut_free_argv(v);
}

TEST(ArgvEditTest, CopyAndPrefixDash)
{
    Argv a("one two three");
    char **c = ut_copy_argv(a.v, 2);
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("one", c[0]);
    // The strings are copied and not just the pointers, so the two vectors can be freed
    // independently.
    EXPECT_NE(a.v[0], c[0]);
    EXPECT_STREQ("two", c[1]);
    EXPECT_EQ(nullptr, c[2]);
    ut_free_argv(c);
    ut_free_argv(nullptr);

    // The function takes the address of the pointer because a longer string needs a new block.
    ut_prefix_dash(&a.v[1]);
    EXPECT_STREQ("-two", a.v[1]);
    char *empty = static_cast<char *>(gen_calloc_hook(1, 1));
    // An empty string gets no dash and keeps its block, as the unchanged address shows.
    char *before = empty;
    ut_prefix_dash(&empty);
    EXPECT_EQ(before, empty);
    gen_free_hook(empty);
    ut_prefix_dash(nullptr);
}

}  // namespace
