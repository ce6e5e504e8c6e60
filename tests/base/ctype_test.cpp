// Character classes, string hashes, wildcard matching and URL recognisers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genctype.h"

namespace {

// ---- Classes --------------------------------------------------------------------

TEST(CharClass, AsciiClassesOverEveryByte)
{
    // The counter is an int because a byte-sized one would wrap at 256 and never end the loop.
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE("byte " + std::to_string(b));
        bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        bool digit = b >= '0' && b <= '9';
        // Carriage return and form feed count as space here, but vertical tab does not, unlike in
        // the standard isspace().
        bool space = b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f';
        // The dollar sign and all bytes from 0x80 up count as identifier characters, so the bytes
        // of a UTF-8 name pass. Underscore is left out on purpose; the word class below adds it.
        bool ident = letter || digit || b == '$' || b >= 0x80;
        // Classes are 0 for word characters, 2 for tab, newline and space, -1 for the terminator
        // and 3 for the rest. Carriage return and form feed land in 3 although gen_isspace()
        // accepts them.
        int word = ident || b == '_' ? 0
                   : (b == '\t' || b == '\n' || b == ' ') ? 2
                   : b == 0 ? -1
                            : 3;
        // Every class gives the same answer for the byte as an unsigned
        // value and as a (possibly negative) char.
        for (int arg : {b, static_cast<int>(static_cast<signed char>(b))}) {
            // For b = 0xE9 the two arguments are 233 and -23. Below 0x80 they are equal, so only
            // the upper half can catch a table indexed with a negative value.
            EXPECT_EQ(gen_isspace(arg), space);
            EXPECT_EQ(gen_isalnum(arg), letter || digit);
            EXPECT_EQ(gen_isupper(arg), b >= 'A' && b <= 'Z');
            EXPECT_EQ(gen_isblank(arg), b == ' ' || b == '\t');
            // Separators are the semicolon, the range 0 to 32 and everything from 127 up. A
            // negative char must therefore give true as well.
            EXPECT_EQ(gen_is_separator_char(arg), b == ';' || b < 33 || b >= 127);
            EXPECT_EQ(gen_ident_char(arg), ident);
            EXPECT_EQ(gen_word_class(arg), word);
            // This class knows the same three blanks as the word class, but puts every other byte,
            // the terminator included, in 0.
            EXPECT_EQ(gen_blank_class(arg), (b == ' ' || b == '\t' || b == '\n') ? 2 : 0);
            // The test for b != 0 is needed because strchr() also finds the terminating NUL of its
            // string and would report byte 0 as an operator.
            EXPECT_EQ(gen_operator_class(arg),
                      (b != 0 && std::strchr("=><:!+-*/|&", b)) ? 9 : 0);
        }
    }
    // The two easily confused ones.
    EXPECT_FALSE(gen_isspace('\v'));
    EXPECT_FALSE(gen_ident_char('_'));
    EXPECT_EQ(gen_word_class('_'), 0);
}

// A null string and an empty one part ways here: "" is all blank, null is not. For the other two
// functions both count as having no mark and no letters.
TEST(CharClass, StringClasses)
{
    struct Case {
        const char *s;
        // Only space and tab are blank for this function, so " \n" gives false.
        bool all_blank;
        // The mark length is 3 only when all three bytes EF BB BF are present; two of them give 0.
        // Letter case is 0 for capitals only, 1 for small letters only, 2 for a mixture and 3 for
        // no letters. Bytes above 0x7F are not letters, so "\xC4\xE4Q" is judged by its Q alone
        // and gives 0.
        int32_t bom, letter_case;
    } cases[] = {
        {nullptr, false, 0, 3},
        {"", true, 0, 3},
        {" \t ", true, 0, 3},
        {" \n", false, 0, 3},
        {"ABC_1", false, 0, 0},
        {"abc-1", false, 0, 1},
        {"aB", false, 0, 2},
        {"123 $", false, 0, 3},
        {"\xEF\xBB\xBFx", false, 3, 1},
        {"\xEF\xBB", false, 0, 3},
        {"\xC4\xE4Q", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s ? c.s : "(NULL)");
        EXPECT_EQ(gen_is_all_blank(c.s), c.all_blank);
        EXPECT_EQ(gen_utf8_bom_length(c.s), c.bom);
        EXPECT_EQ(gen_letter_case(c.s), c.letter_case);
    }
}

// The class of a character depends on its two neighbours, and the first rule that fits decides.
// Escapes and comments are recognised only when their flag is set: 'n' after a backslash is 8 with
// escapes on and 1, an ordinary word character, with them off.
TEST(CharClass, CTokenClassTable)
{
    // An apostrophe between two letters, as in a'b, is part of the word and gives 1. With an
    // underscore after it the answer is 13, although an underscore as the current character is
    // itself 1.
    struct Case {
        char prev, cur, next;
        bool escapes, comments;
        // Brackets have two answers. An empty pair such as "()" gives 12 for both halves, while an
        // opening bracket with something behind it gives its own class, 5, 6 or 7. After '(' or
        // '{' the next character takes that class too, so '+' after '(' is 5, but ')' after '('
        // stays 12.
        int32_t expected;
    } cases[] = {
        {'a', '\0', 'b', true, true, 0},
        {'a', '\\', 'b', true, true, 8},
        {'\\', 'n', 'b', true, true, 8},
        {'\\', 'n', 'b', false, true, 1},
        {'\\', '\\', 'b', false, true, 13},
        {' ', 'x', ' ', false, false, 1},
        {' ', '\x80', ' ', false, false, 1},
        {'x', '\t', 'x', false, false, 2},
        {'x', '-', '>', false, false, 9},
        {'x', '/', '*', false, true, 10},
        {'*', '/', 'x', false, true, 10},
        {'/', '/', 'x', false, true, 10},
        {'x', '/', 'x', false, true, 13},
        {'x', '/', '*', false, false, 13},
        {'/', '*', 'x', false, true, 10},
        {'x', '*', '/', false, true, 10},
        {'x', '*', '*', false, true, 13},
        {'/', '*', 'x', false, false, 13},
        {'a', '\'', 'b', false, false, 1},
        {' ', '\'', 'b', false, false, 13},
        {'a', '\'', '_', false, false, 13},
        {' ', '_', ' ', false, false, 1},
        {' ', ';', ' ', false, false, 3},
        {' ', ',', ' ', false, false, 4},
        {' ', '(', ')', false, false, 12},
        {' ', '(', 'x', false, false, 5},
        {'(', ')', ' ', false, false, 12},
        {'(', '+', ' ', false, false, 5},
        {' ', ')', ' ', false, false, 13},
        {' ', '{', '}', false, false, 12},
        {' ', '{', 'x', false, false, 6},
        {'{', '}', ' ', false, false, 12},
        {'{', '+', ' ', false, false, 6},
        {' ', '[', ']', false, false, 12},
        {' ', '[', '1', false, false, 7},
        {'[', ']', ' ', false, false, 12},
        // The parenthesis rows come first.
        {'(', '{', ' ', false, false, 5},
        {' ', '+', ' ', false, false, 13},
        {' ', '"', ' ', false, false, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("prev '") + c.prev + "' cur '" + c.cur + "' next '" +
                     c.next + "' esc " + std::to_string(c.escapes) + " comm " +
                     std::to_string(c.comments));
        EXPECT_EQ(gen_c_token_class(c.prev, c.cur, c.next, c.escapes, c.comments),
                  c.expected);
    }
}

TEST(CharClass, QuoteCharacterForCommandLineWord)
{
    // A word enclosed in backquotes is left alone even with a blank inside, so "`a b`" gives 0.
    // Without the closing backquote the blank counts again and "`a b" gives a double quote.
    struct Case {
        const char *s;
        // The answer is the quote character to put around the word, or 0 for none. 0 covers both a
        // word that needs no quotes and one that holds both kinds, so a caller can't tell these
        // apart from the result. Null and "" ask for quotes, since an empty argument would
        // otherwise vanish from the command line.
        char expected;
    } cases[] = {
        {"a b", '"'},
        {"a\tb", '"'},
        {"f(x)", '"'},
        {"a;b", '"'},
        {"", '"'},
        {nullptr, '"'},
        {"say\"hi\"", '\''},
        {"it's", '"'},
        {"both\"'", 0},
        {"`cmd`", 0},
        {"`", 0},
        {"`a b`", 0},
        {"`a b", '"'},
        {"plain", 0},
        // A blank wins over the quote rules.
        {"a \"b\"", '"'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s ? c.s : "(NULL)");
        EXPECT_EQ(gen_quote_char_for(c.s), c.expected);
    }
}

// ---- Hashes ----------------------------------------------------------------------

uint32_t sampled(const char *s)
{
    // The string must not be null, because strlen() reads it; the null cases below call the hash
    // functions directly.
    return gen_hash_sampled(s, static_cast<int32_t>(std::strlen(s)));
}

// Like sampled(), this passes the length without the terminator.
uint32_t padded(const char *s)
{
    return gen_hash_padded(s, static_cast<int32_t>(std::strlen(s)));
}

TEST(StringHash, KnownValues)
{
    // Values worked out independently from the mixing step and its table;
    // callers store them, so they must never change.
    struct Case {
        // One literal is written in two pieces because "\x80a" would be read as a single hex
        // escape that swallows the 'a'.
        const char *s;
        // The two hashes agree at exactly nine characters, where nothing is padded and nothing is
        // skipped, as "123456789" shows. On either side of that length they differ, so a value
        // stored from one can't be looked up with the other.
        uint32_t sampled, padded;
    } cases[] = {
        {"", 0x0, 0x26cdd936},
        {"a", 0x166969f7, 0x7e29668b},
        {"ab", 0x2dd2d350, 0x7f3131de},
        {"main", 0x226f1268, 0x49b6565a},
        {"123456789", 0x568a2ab4, 0x568a2ab4},
        {"0123456789", 0x16864fb3, 0x3005e9ee},
        {"hello, world", 0x15f87a4d, 0x0f398f97},
        {"\xFF\x80" "a", 0x0a929fe7, 0x0e73a430},
        {"abcdefghijklmnopqrstuvwxyz", 0x62090a24, 0x1ed64453},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(sampled(c.s), c.sampled);
        EXPECT_EQ(padded(c.s), c.padded);
    }
}

TEST(StringHash, SamplingAndPaddingRules)
{
    // Padding stands for the spaces a sampled hash would see.
    EXPECT_EQ(gen_hash_padded("ab", 2), gen_hash_sampled("ab       ", 9));
    // Above nine characters only the start, middle and end are mixed.
    EXPECT_EQ(sampled("abcdefghijklmnopqrstuvwxyz"), sampled("abcmnoxyz"));
    // In 17 characters the mixed positions are 0 to 2, 7 to 9 and 14 to 16. The '#' characters sit
    // at 3, 4, 12 and 13, so they change nothing.
    EXPECT_EQ(sampled("abc____mno____xyz"), sampled("abc##__mno__##xyz"));
    // Position 8 is in the middle sample, so this one letter must change the result.
    EXPECT_NE(sampled("abc____mno____xyz"), sampled("abc____mNo____xyz"));
    // len counts, not the terminator.
    EXPECT_EQ(gen_hash_sampled("abcdef", 3), sampled("abc"));
    // A null string hashes like an empty one and the length of 5 is ignored. For the sampled hash
    // that is 0, for the padded one it is the value of nine spaces.
    EXPECT_EQ(gen_hash_sampled(nullptr, 5), 0u);
    EXPECT_EQ(gen_hash_padded(nullptr, 5), padded(""));
    // Results keep the top bit clear, so they stay non-negative when held in a signed 32-bit
    // integer. The 0xFF string checks this for bytes that are negative as plain char.
    for (const char *s : {"x", "long enough text here", "\xFF\xFF\xFF"}) {
        EXPECT_LT(sampled(s), 0x80000000u);
        EXPECT_LT(padded(s), 0x80000000u);
    }
}

// ---- Wildcards -----------------------------------------------------------------------

TEST(Wildmatch, PatternsAgainstSubjectPrefixes)
{
    // The pattern must cover the first n characters completely, not just a part of them: "ab"
    // fails on "abc" with n = 3. The subject text past n is not looked at, so "a*c" matches
    // "abbcd" with n = 4, where only "abbc" counts.
    struct Case {
        const char *pattern, *subject;
        int32_t n;
        // Expected answers with letter case ignored and with it respected. They differ only in
        // rows where pattern and subject differ in case, such as "A?" on "ab".
        bool folded, exact;
    } cases[] = {
        {"a*c", "abbc", 4, true, true},
        {"a*c", "abbc", 3, false, false},
        {"A?", "ab", 2, true, false},
        {"a*c", "abbcd", 4, true, true},
        {"*", "", 0, true, true},
        {"*", "abc", 3, true, true},
        {"", "", 0, true, true},
        {"", "abc", 0, true, true},
        {"", "abc", 1, false, false},
        {"abc", "abc", 3, true, true},
        {"abc", "abc", 2, false, false},
        {"ab", "abc", 3, false, false},
        {"?", "", 0, false, false},
        {"*b*", "aaabaaa", 7, true, true},
        {"*b*", "aaaaaaa", 7, false, false},
        {"a*b*c", "aXbYc", 5, true, true},
        {"a*b*c", "aXcYb", 5, false, false},
        {"A*", "abc", 3, true, false},
        // Only letters fold: '@' and '`' are 0x20 apart but stay distinct.
        {"@", "`", 1, false, false},
        {"[", "{", 1, false, false},
        // A '*' in the pattern is always a wildcard, also where the subject
        // holds a '*'.
        {"*", "*", 1, true, true},
        {"a*", "a*b", 3, true, true},
        {"*x", "*ax", 3, true, true},
        // n beyond the subject's end never matches: the terminator is not a
        // character of the subject.
        {"??", "a", 2, false, false},
        {"a*", "a", 5, false, false},
        {"*", "", 3, false, false},
        {"a?", "ab", -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.pattern + "' on '" + c.subject + "' n=" +
                     std::to_string(c.n));
        // The last argument asks for exact letter case, so false gives the folded answer.
        EXPECT_EQ(gen_wildmatch(c.pattern, c.subject, c.n, false), c.folded);
        EXPECT_EQ(gen_wildmatch(c.pattern, c.subject, c.n, true), c.exact);
    }
    // A null pattern or a null subject matches nothing, whatever n says.
    EXPECT_FALSE(gen_wildmatch(nullptr, "a", 1, false));
    EXPECT_FALSE(gen_wildmatch("a", nullptr, 1, false));
}

TEST(Wildmatch, ManyStarsStayCheap)
{
    // Without folding runs of stars this takes exponential time.
    std::string subject(200, 'a');
    // No 'b' occurs among the 200 characters, so each attempt fails only at the last pattern
    // character. A matcher that backtracks at each star would then try every way to share the text
    // among the stars.
    EXPECT_FALSE(gen_wildmatch("a******************************b", subject.c_str(),
                               static_cast<int32_t>(subject.size()), true));
}

// ---- scheme://host/path --------------------------------------------------------------

TEST(Url, Recognisers)
{
    struct Case {
        const char *s;
        bool is_url;
        const char *host;  // NULL: no marker
        const char *path;
        const char *scheme;
    } cases[] = {
        {"abc://h/p", true, "h", "/p", "abc"},
        {"abc://h:80/p", true, "h:80", "/p", "abc"},
        {"ftp://x", true, "x", "", "ftp"},
        {"c:/x://y", false, "y", "", "c:/x"},
        {"a:b://h", false, "h", "", "a:b"},
        {"://h/", true, "h", "/", ""},
        {"s:///p", true, "", "/p", "s"},
        {"a://b://c", true, "b:", "//c", "a"},
        {"no marker", false, nullptr, nullptr, nullptr},
        {"a:/b", false, nullptr, nullptr, nullptr},
        {nullptr, false, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s ? c.s : "(NULL)");
        EXPECT_EQ(gen_is_url(c.s), c.is_url);

        // A value no length can have, to show whether gen_url_host() wrote to it.
        int32_t len = -7;
        // Host and path point into the given string and must not be freed. The host is not
        // terminated at its end, so it is usable only together with len.
        char *host = gen_url_host(c.s, &len);
        char *path = gen_url_path(c.s);
        // The dup functions return separate terminated strings, which the caller releases with
        // gen_free_hook().
        char *host_dup = gen_url_host_dup(c.s);
        char *scheme = gen_url_scheme_dup(c.s);
        if (!c.host) {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(len, -7) << "len must stay untouched";
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(host_dup, nullptr);
            EXPECT_EQ(scheme, nullptr);
            // Nothing was allocated in this case, and c.host is null, which the comparisons below
            // could not take.
            continue;
        }
        // This must be an ASSERT, since building a std::string from a null pointer is undefined.
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(std::string(host, len), c.host);
        EXPECT_EQ(host, c.s + std::strlen(c.scheme) + 3);
        // The path starts where the host ends and includes its slash. Without a path it points at
        // the terminator, so callers get "" and not null.
        EXPECT_EQ(path, host + len);
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(host_dup, c.host);
        EXPECT_STREQ(scheme, c.scheme);
        gen_free_hook(host_dup);
        gen_free_hook(scheme);
    }
}

}  // namespace
