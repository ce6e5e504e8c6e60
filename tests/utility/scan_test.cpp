/*
 * Checks text scanners that work on pointers into NUL-terminated text, mostly by comparing the
 * returned address with an offset into the input. The scan functions return the end of a token, or
 * the start itself when there is none. The extract functions return a separate text that the
 * caller frees and store the end through their second argument, while the parse functions do the
 * same with a number as the result. Quoting and unescaping are tested as inverses, first over
 * every byte but NUL and then on random text. A separate test covers the classes of floating-point
 * values.
 */
#include "utility/ut_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "base/genalloc.h"
#include "base/owned_text.h"

namespace {

// Runs ut_unescape into a buffer the size of the input, which is enough because an escape never
// grows when decoded. The result ends at the first NUL, even one that an escape produced.
std::string unescape(const std::string &quoted)
{
    std::string buf(quoted.size() + 1, '\0');
    ut_unescape(buf.data(), quoted.c_str());
    return std::string(buf.c_str());
}

TEST(ScanTest, BlanksAndTrim)
{
    const char *s = " \t x y \t ";
    EXPECT_EQ(ut_skip_blanks(s), s + 3);
    // The result points just past the last character that is not blank, here the y at offset 5.
    EXPECT_EQ(ut_trim_end(s), s + 6);
    const char *blank = "  \t";
    // With nothing but blanks the search stops at the start and does not run in front of the text.
    EXPECT_EQ(ut_trim_end(blank), blank);
    // Line feeds are not blanks.
    const char *lf = "\nx";
    EXPECT_EQ(ut_skip_blanks(lf), lf);
}

TEST(ScanTest, CommentStart)
{
    // The offset is where the blanks in front of the # begin, not the # itself: in the first case
    // the value ends at 11 and the # stands at 13. A # inside either kind of quotes does not
    // count, and the other kind of quote is plain text there. Without a comment the result is the
    // very end, trailing blanks included.
    struct Case {
        const char *text;
        size_t offset;  // from the start; npos = end of text
    } cases[] = {
        {"key = value  # note", 11},
        {"a = \"x # y\"  # z", 11},
        {"a = 'it # is'", std::string::npos},
        {"a = \"it's # quoted\" # c", 19},
        {"a = 'say \"#\"' # c", 13},
        {"a \\# b # c", 3},            // backslash is plain outside quotes
        {"a = \"x\\\"#\" #", 10},     // escaped quote stays inside
        {"# all comment", 0},
        {"no comment  ", std::string::npos},
        {"\"open \\", std::string::npos},  // trailing backslash in quotes
    };
    for (const Case &c : cases) {
        std::string text(c.text);
        size_t want = c.offset == std::string::npos ? text.size() : c.offset;
        EXPECT_EQ(ut_comment_start(c.text), c.text + want) << c.text;
    }
    EXPECT_EQ(ut_comment_start(nullptr), nullptr);
}

TEST(ScanTest, Words)
{
    const char *w = "ab/c_9 rest";
    // A slash may stand inside a word but, as checked below, cannot start one.
    EXPECT_EQ(ut_scan_word(w), w + 6);
    const char *q = "\"quoted word\"tail";
    // The closing quote is part of the scanned length: 11 characters and two quotes make 13.
    EXPECT_EQ(ut_scan_word(q), q + 13);
    const char *open = "\"unterminated";
    EXPECT_EQ(ut_scan_word(open), open + 13);
    const char *lf = "\"line\nnext\"";
    // A line feed ends an unterminated quoted word and is not consumed.
    EXPECT_EQ(ut_scan_word(lf), lf + 5);
    const char *none = "-x";
    EXPECT_EQ(ut_scan_word(none), none);

    const char *end = nullptr;
    EXPECT_EQ(take(ut_extract_word(q, &end)), "quoted word");
    EXPECT_EQ(end, q + 13);
    EXPECT_EQ(take(ut_extract_word(open, &end)), "unterminated");
    EXPECT_EQ(take(ut_extract_word(w, &end)), "ab/c_9");
    EXPECT_EQ(take(ut_extract_word("\"\"", &end)), "");

    EXPECT_TRUE(ut_is_word_start('"'));
    EXPECT_TRUE(ut_is_word_start('7'));
    EXPECT_FALSE(ut_is_word_start('/'));
    // Bytes above 127 do not count as letters.
    EXPECT_FALSE(ut_is_word_start(0xE9));
}

TEST(ScanTest, Identifiers)
{
    const char *s = "_a1.b";
    EXPECT_EQ(ut_scan_ident(s), s + 3);
    const char *d = "9x";
    EXPECT_EQ(ut_scan_ident(d), d);
    const char *end = nullptr;
    // Without an identifier the result is an empty text and not null, and the end stays at the
    // start. ut_extract_quoted differs: it returns null.
    EXPECT_EQ(take(ut_extract_ident(d, &end)), "");
    EXPECT_EQ(end, d);
    EXPECT_EQ(take(ut_extract_ident(s, &end)), "_a1");
    EXPECT_TRUE(ut_is_ident_start('_'));
    EXPECT_FALSE(ut_is_ident_start('1'));
    EXPECT_FALSE(ut_is_ident_start(0xC0));
}

TEST(ScanTest, QuotedScanAndExtract)
{
    const char *s = "\"a\\\"b\" rest";
    // The escaped quote at offset 3 does not close the text; the one at offset 5 does.
    EXPECT_EQ(ut_scan_quoted(s), s + 6);
    const char *open = "\"abc\\";
    // The backslash is the last character, so skipping the one after it would step over the
    // terminating NUL.
    EXPECT_EQ(ut_scan_quoted(open), open + 5);
    const char *plain = "abc";
    EXPECT_EQ(ut_scan_quoted(plain), plain);

    const char *end = nullptr;
    EXPECT_EQ(ut_extract_quoted(plain, &end), nullptr);
    EXPECT_EQ(end, plain);
    EXPECT_EQ(take(ut_extract_quoted(s, &end)), "a\"b");
    EXPECT_EQ(end, s + 6);
    // Unterminated with a trailing backslash: the backslash is kept.
    EXPECT_EQ(take(ut_extract_quoted(open, &end)), "abc\\");
}

TEST(ScanTest, Unescape)
{
    // An octal escape starts only with 0 to 3 and takes at most three digits, so it cannot exceed
    // 255. Thus \18 is byte 1 and an 8, \3777 is byte 255 and a 7, and \48 is no octal escape but
    // a plain 4 and an 8. Decoding stops at the closing quote.
    struct Case {
        const char *quoted;
        std::string want;
    } cases[] = {
        {"\"a\\tb\\x41\\101c\"", "a\tbAAc"},
        {"\"\\48\"", "48"},
        {"\"\\18\"", std::string("\x01") + "8"},
        {"\"\\377\\3777\"", "\xff\xff" "7"},
        {"\"\\a\\b\\f\\n\\r\\v\\?\\\\\\'\\\"\"", "\a\b\f\n\r\v?\\'\""},
        {"\"\\x\\xg\"", std::string("\0", 1)},  // \x without digits is NUL
        {"\"\\q\"", "q"},
        {"\"stop\"after", "stop"},
        {"\"end\\", "end\\"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unescape(c.quoted), std::string(c.want.c_str())) << c.quoted;

    // In place.
    char buf[] = "\"x\\ny\"";
    // Source and target may be the same buffer, since writing never overtakes reading.
    ut_unescape(buf, buf);
    EXPECT_STREQ(buf, "x\ny");
}

TEST(ScanTest, QuoteAndRoundTrip)
{
    EXPECT_EQ(take(ut_quote("a\n\"b")), "\"a\\n\\\"b\"");
    EXPECT_EQ(take(ut_quote("")), "\"\"");
    EXPECT_EQ(ut_quote(nullptr), nullptr);
    // A control character without an escape letter is written as a backslash and the raw byte. It
    // decodes because an unknown escape stands for the character itself.
    EXPECT_EQ(take(ut_quote("\x01\x02\x03")), "\"\\\x01\\\x02\\\x03\"");

    std::string all;
    // Starts at 1, since a NUL would end the text.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    char *q = ut_quote(all.c_str());
    EXPECT_EQ(unescape(q), all);
    gen_free_hook(q);

    EXPECT_EQ(ut_escape_letter('\t'), 't');
    // Without a letter of its own, a control character is returned as itself; 0 means that no
    // escape is needed.
    EXPECT_EQ(ut_escape_letter(2), 2);
    EXPECT_EQ(ut_escape_letter(0), 0);
    EXPECT_EQ(ut_escape_letter('a'), 0);
}

TEST(ScanTest, Numbers)
{
    const char *end = nullptr;
    EXPECT_EQ(ut_parse_number("0x1fz", &end), 0x1fu);
    EXPECT_EQ(*end, 'z');
    EXPECT_EQ(ut_parse_number("017", &end), 15u);
    EXPECT_EQ(ut_parse_number("0x", &end), 0u);
    // A prefix without digits consumes nothing, not even the 0.
    EXPECT_STREQ(end, "0x");
    const char *word = "abc";
    EXPECT_EQ(ut_scan_number(word), word);
    // A number too large for 64 bits gives the largest value and does not wrap.
    EXPECT_EQ(ut_parse_number("99999999999999999999", &end), UINT64_MAX);
    EXPECT_EQ(ut_parse_hex("ffG", &end), 0xffu);
    EXPECT_EQ(*end, 'G');
    const char *h = "0X10 ";
    EXPECT_EQ(ut_scan_hex(h), h + 4);

    EXPECT_EQ(ut_parse_sized_number("4K", &end), 4096u);
    EXPECT_EQ(*end, '\0');
    // Only capital suffixes count, so the k is left unread.
    EXPECT_EQ(ut_parse_sized_number("4k", &end), 4u);
    EXPECT_EQ(*end, 'k');
    EXPECT_EQ(ut_parse_sized_number("2M", &end), 2u << 20);
    EXPECT_EQ(ut_parse_sized_number("0x3G", &end), 3ull << 30);
    const char *s = "1GB";
    // The suffix is a single letter; the B after it is not consumed.
    EXPECT_EQ(ut_skip_sized_number(s), s + 2);
    EXPECT_TRUE(ut_is_digit('0'));
    EXPECT_FALSE(ut_is_digit('a'));
}

TEST(ScanTest, FloatClasses)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ut_isinf(-inf), -1);
    EXPECT_EQ(ut_isinf(inf), 1);
    EXPECT_EQ(ut_isinf(3.5), 0);
    // NaN gives -1 just as negative infinity does, so telling the two apart takes ut_isnan as
    // well.
    EXPECT_EQ(ut_isinf(nan), -1);
    EXPECT_NE(ut_isnan(nan), 0);
    EXPECT_EQ(ut_isnan(inf), 0);
    EXPECT_NE(ut_finite(1e308), 0);
    EXPECT_EQ(ut_finite(inf), 0);
    EXPECT_EQ(ut_finite(nan), 0);
    EXPECT_TRUE(ut_isnanf(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(ut_isnanf(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(ut_noninff(-std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(ut_noninff(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(ut_isnanl(static_cast<long double>(nan)));
    EXPECT_FALSE(ut_isnanl(1.0L));
    double n = ut_nan();
    EXPECT_TRUE(std::isnan(n));
    uint64_t bits;
    // Compares the bits, because a NaN is not equal even to itself.
    memcpy(&bits, &n, sizeof bits);
    EXPECT_EQ(bits, 0x7FFFFFFFE0000000ull);
}

// Random byte strings through every scanner: no crash, no read past the end
// (checked under the sanitizer build), and quoting always round-trips.
TEST(ScanTest, RandomTextFuzz)
{
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Mostly characters that some scanner treats specially, with a few bytes outside plain ASCII.
    const char alphabet[] = "ab_/#\"'\\ \t\n019xXKMG-+\x01\x80\xe9";
    for (int iter = 0; iter < 20000; ++iter) {
        std::string text;
        size_t len = rng() % 24;
        for (size_t i = 0; i < len; ++i)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        const char *p = text.c_str();
        const char *end;
        ut_comment_start(p);
        ut_trim_end(p);
        gen_free_hook(ut_extract_word(p, &end));
        gen_free_hook(ut_extract_ident(p, &end));
        // Often null here, since the text need not start with a quote; gen_free_hook has to accept
        // that.
        gen_free_hook(ut_extract_quoted(p, &end));
        ut_parse_sized_number(p, &end);
        ut_parse_hex(p, &end);
        std::string buf(text.size() + 1, '\0');
        ut_unescape(buf.data(), p);
        char *q = ut_quote(p);
        ASSERT_EQ(unescape(q), text);
        gen_free_hook(q);
    }
}

}  // namespace
