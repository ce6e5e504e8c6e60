/*
 * Exercises the helpers of base/gennumber.h by value: integer parsing, CRC registers, hex text,
 * quoting and its reversal, byte order and stream copies. Parsing and unquoting run over tables
 * whose rows give the input and the expected result; the other tests call the helpers directly,
 * and some build on the state the call before left. Text results go through OwnedText and are
 * compared with str() or null(), while decoded hex buffers are handed back to gen_free_hook.
 * Parsing also reports through errno and an end pointer, so errno is cleared before a call whose
 * errno is checked.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genexit.h"
#include "base/gennumber.h"
#include "message_capture.h"
#include "owned_text.h"

namespace {

// An end of 0 means nothing was converted: the pointer goes back to the very start, before any
// blanks or sign that were skipped, as for "  -".
struct LLCase {
    const char *text;
    int32_t base;
    int64_t value;
    int err;         // errno expected afterwards (0: untouched)
    ptrdiff_t end;   // offset of *end; -1: the end of the text
};

// Takes the length because the buffers compared have no terminator. The expected literals do end
// at a zero byte, so test values must not contain one.
std::string bytes(const char *s, size_t n)
{
    return std::string(s, n);
}

}  // namespace

TEST(NumberParse, SignedTable)
{
    // Base 0 reads the prefix: "  -0x1A" is -(1*16+10) = -26 and "010" is octal 8. A bare "0x"
    // consumes nothing, not even its zero. "1012" in base 2 stops at the 2, giving 5 and offset 3.
    // On overflow the value is clamped, yet end still passes all the digits; a base outside the
    // accepted range leaves end at the start.
    const LLCase cases[] = {
        {"  -0x1A", 0, -26, 0, -1},
        {"0x", 0, 0, 0, 0},
        {"010", 0, 8, 0, -1},
        {"\t\n+42xyz", 10, 42, 0, 5},
        {"0X1f", 16, 31, 0, -1},
        {"ff", 16, 255, 0, -1},
        {"zz", 36, 1295, 0, -1},
        {"1012", 2, 5, 0, 3},
        {"9223372036854775807", 10, INT64_MAX, 0, -1},
        {"9223372036854775808", 10, INT64_MAX, ERANGE, -1},
        {"-9223372036854775808", 10, INT64_MIN, 0, -1},
        {"-9223372036854775809", 10, INT64_MIN, ERANGE, -1},
        {"99999999999999999999999", 0, INT64_MAX, ERANGE, -1},
        {"", 10, 0, 0, 0},
        {"  -", 10, 0, 0, 0},
        {"12", 1, 0, EINVAL, 0},
        {"12", 37, 0, EINVAL, 0},
        {"12", -5, 0, EINVAL, 0},
    };
    for (const LLCase &c : cases) {
        errno = 0;
        char *end = nullptr;
        int64_t v = gen_strtoll(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text << " base " << c.base;
        EXPECT_EQ(errno, c.err) << c.text << " base " << c.base;
        ptrdiff_t want = c.end < 0 ? static_cast<ptrdiff_t>(strlen(c.text)) : c.end;
        EXPECT_EQ(end - c.text, want) << c.text << " base " << c.base;
    }
}

TEST(NumberParse, UnsignedTable)
{
    // A minus sign negates modulo 2^64, so "-2" is UINT64_MAX - 1 without an error. A magnitude of
    // 2^64 overflows with either sign and gives UINT64_MAX.
    struct {
        const char *text;
        uint64_t value;
        int err;
    } cases[] = {
        {"-1", UINT64_MAX, 0},
        {"18446744073709551615", UINT64_MAX, 0},
        {"18446744073709551616", UINT64_MAX, ERANGE},
        {"-18446744073709551616", UINT64_MAX, ERANGE},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, 0},
        {"-2", UINT64_MAX - 1, 0},
        {"0777", 511, 0},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(gen_strtoull(c.text, nullptr, 0), c.value) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
    errno = 0;
    char *end = nullptr;
    const char *t = "12";
    EXPECT_EQ(gen_str_to_ull(t, &end, 99), 0u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(end, t);
}

TEST(NumberParse, NullTextEndsTheProgram)
{
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run; both
    // the exit code and the message on stderr must match.
    EXPECT_EXIT(gen_strtoll(nullptr, nullptr, 10), testing::ExitedWithCode(1),
                "gen_strtoll\\(\\): str is NULL");
    EXPECT_EXIT(gen_strtoull(nullptr, nullptr, 10), testing::ExitedWithCode(1),
                "gen_strtoull\\(\\): str is NULL");
}

TEST(NumberParse, ThirtyTwoBitStrtolClampsAndToleratesNull)
{
    // Starts as a non-null value so that the check below proves the call stored null.
    char *end = reinterpret_cast<char *>(1);
    EXPECT_EQ(gen_strtol(nullptr, &end, 10), 0);
    EXPECT_EQ(end, nullptr);
    errno = 0;
    // 2^32 has 32 zero low bits, so plain truncation would give 0 here rather than the limit.
    EXPECT_EQ(gen_strtol("4294967296", nullptr, 10), INT32_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(gen_strtol("-4294967296", nullptr, 10), INT32_MIN);
    EXPECT_EQ(gen_strtol_int("0x10", &end, 0), 16);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(gen_llabs(-5), 5);
    // The magnitude of INT64_MIN does not fit in int64_t, so it comes back unchanged.
    EXPECT_EQ(gen_llabs(INT64_MIN), INT64_MIN);
}

TEST(NumberCrc, StandardCheckValuesAndUpdates)
{
    const char *check = "123456789";
    EXPECT_EQ(gen_crc32(check, 9), 0xCBF43926u);
    // With no bytes the all-ones register is merely inverted, which gives 0.
    EXPECT_EQ(gen_crc32(check, 0), 0u);
    // Split updates give the same register as one pass.
    uint32_t crc = gen_crc32_update(check, 4, 0xFFFFFFFFu);
    // The update form takes and returns the raw register; the starting value and the final
    // inversion are left to the caller.
    crc = gen_crc32_update(check + 4, 5, crc);
    EXPECT_EQ(~crc, 0xCBF43926u);
    EXPECT_EQ(~gen_crc32_lsb(check, 9, 0xFFFFFFFFu, 0xEDB88320u), 0xCBF43926u);
    // CRC-32/MPEG-2 check value.
    uint32_t mpeg = 0xFFFFFFFFu;
    gen_crc32_mpeg_update(check, 9, &mpeg);
    EXPECT_EQ(mpeg, 0x0376E6E7u);
    // CRC-32/BZIP2 is the same register inverted at the end.
    uint32_t bzip = 0xFFFFFFFFu;
    gen_crc32_msb_update(check, 9, &bzip, 0x04C11DB7u);
    EXPECT_EQ(~bzip, 0xFC891918u);
}

TEST(NumberHex, EncodeLowNibbleFirstAndDecodeBack)
{
    // Each byte is written low nibble first, so 0xAB becomes "ba" and 0x1F becomes "f1".
    const unsigned char in[] = {0x01, 0xAB, 0x1F};
    OwnedText enc(gen_hex_encode(in, 3));
    EXPECT_EQ(enc.str(), "10baf1");

    uint64_t n = 99;
    uint8_t *dec = gen_hex_decode("10BA", &n);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(dec[0], 0x01);
    EXPECT_EQ(dec[1], 0xAB);
    gen_free_hook(dec);

    dec = gen_hex_decode("10b", &n);  // the odd digit is ignored
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(n, 1u);
    gen_free_hook(dec);

    // A bad digit gives null and resets the count. Empty text gives null too, so null alone does
    // not tell the two apart.
    EXPECT_EQ(gen_hex_decode("1g", &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(gen_hex_decode("", &n), nullptr);
    EXPECT_EQ(gen_hex_decode(nullptr, &n), nullptr);
    EXPECT_EQ(gen_hex_digit_value('F'), 15);
    EXPECT_EQ(gen_hex_digit_value('g'), -1);
}

TEST(NumberQuote, EscapingTable)
{
    EXPECT_EQ(OwnedText(gen_quote("a\"b")).str(), "\"a\\\"b\"");
    EXPECT_EQ(OwnedText(gen_quote_single("it's")).str(), "'it\\'s'");
    // Quoting leaves a newline raw; gen_escape_c below is the one that spells it as \n.
    EXPECT_EQ(OwnedText(gen_quote("a\nb")).str(), "\"a\nb\"");
    EXPECT_EQ(OwnedText(gen_escape_c("\n")).str(), "\\n");
    // Bytes 1 to 3 become octal escapes, while byte 4 passes through as it is.
    EXPECT_EQ(OwnedText(gen_escape_c("\\\t\r\a\b\v\f\x01\x02\x03\x04")).str(),
              "\\\\\\t\\r\\a\\b\\v\\f\\1\\2\\3\x04");
    EXPECT_EQ(OwnedText(gen_escape_string("x", '|', false)).str(), "|x|");
    EXPECT_TRUE(OwnedText(gen_quote(nullptr)).null());
}

TEST(NumberQuote, UnquotingTable)
{
    // The quote that opens first is the one removed: in "a"'b' the single quotes stay. A doubled
    // quote closes and reopens, so 'it''s' loses both. Escapes are decoded outside quotes as well.
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"\"a\\\"b\"", "a\"b"},
        {"'it''s'", "its"},
        {"", ""},
        {"plain\\tx", "plain\tx"},
        {"\"a\"'b'", "a'b'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OwnedText(gen_unquote(c.in)).str(), c.out) << c.in;
    EXPECT_EQ(OwnedText(gen_unquote_single("'a\\'b'\"")).str(), "a'b\"");
    EXPECT_EQ(OwnedText(gen_unquote_double("\"a\"'")).str(), "a'");
    EXPECT_EQ(OwnedText(gen_unescape("\"\\x41\\101\\q\"")).str(), "\"AAq\"");
    // With false as the last argument the escaped quote still does not close the text, but its
    // backslash is kept.
    EXPECT_EQ(OwnedText(gen_unquote_ex("'a\\'b'", '\'', false)).str(), "a\\'b");
    EXPECT_TRUE(OwnedText(gen_unquote(nullptr)).null());
}

TEST(NumberQuote, UnescapeCharSequences)
{
    // Octal takes at most three digits and hex two: \1234 uses four characters and gives 0123 =
    // 83, 'S'. \777 is 511, cut to its low byte 0xff. A lone backslash uses one character, so the
    // pointer stops on the terminator.
    struct {
        const char *in;
        char value;
        size_t used;
    } cases[] = {
        {"x", 'x', 1},      {"\\n", '\n', 2},   {"\\a", 7, 2},
        {"\\v", 11, 2},     {"\\?", '?', 2},    {"\\101", 'A', 4},
        {"\\777", '\xff', 4}, {"\\1234", 'S', 4}, {"\\x4142", 'A', 4},
        {"\\x", 0, 2},      {"\\xg", 0, 2},     {"\\z", 'z', 2},
        {"\\", 0, 1},
    };
    for (const auto &c : cases) {
        const char *p = c.in;
        EXPECT_EQ(gen_unescape_char(&p), c.value) << c.in;
        EXPECT_EQ(static_cast<size_t>(p - c.in), c.used) << c.in;
    }
}

TEST(NumberQuote, MultibyteCharactersPassThroughUnchanged)
{
    const char *old = setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale may overwrite the string it returned.
    std::string saved = old != nullptr ? old : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no UTF-8 locale";
    // A two-byte character is copied whole; the quote after it is still
    // escaped.
    const char text[] = "\xc3\xa9\"\xc3\xa9";
    EXPECT_EQ(OwnedText(gen_quote(text)).str(), "\"\xc3\xa9\\\"\xc3\xa9\"");
    EXPECT_EQ(OwnedText(gen_unquote("\"\xc3\xa9\"")).str(), "\xc3\xa9");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(NumberQuote, ShellWordsAndArguments)
{
    EXPECT_EQ(OwnedText(gen_shell_word("a b", true)).str(), "\"a b\"");
    EXPECT_EQ(OwnedText(gen_shell_word("a \"b", false)).str(), "'a \"b'");
    EXPECT_EQ(OwnedText(gen_shell_word("ab", true)).str(), "ab");
    EXPECT_FALSE(gen_needs_quotes(nullptr));
    EXPECT_TRUE(gen_needs_quotes("\""));
    // Single quotes keep backslashes literal and double quotes decode them. A missing closing
    // quote is tolerated, and quotes that do not open the argument stay.
    EXPECT_EQ(OwnedText(gen_unquote_arg("'a\\nb'")).str(), "a\\nb");
    EXPECT_EQ(OwnedText(gen_unquote_arg("'open")).str(), "open");
    EXPECT_EQ(OwnedText(gen_unquote_arg("\"a\\nb\"")).str(), "a\nb");
    EXPECT_EQ(OwnedText(gen_unquote_arg("x'y'")).str(), "x'y'");
}

TEST(NumberByteOrder, PutGetAndSwaps)
{
    unsigned char buf[4];
    EXPECT_EQ(gen_put_u32(0x11223344u, buf, true), 1);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(buf), 4), "\x11\x22\x33\x44");
    EXPECT_EQ(gen_put_u32(0x11223344u, buf, false), 1);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(buf), 4), "\x44\x33\x22\x11");
    uint32_t v = 0;
    // buf still holds 44 33 22 11 from the last put, so reading it most significant byte first
    // gives the swapped value.
    EXPECT_EQ(gen_get_u32(buf, &v, true), 1);
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(gen_get_u32(buf, &v, false), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(gen_put_u32(1, nullptr, true), 0);
    EXPECT_EQ(gen_get_u32(buf, nullptr, true), 0);

    EXPECT_EQ(gen_bswap16(0x1234), 0x3412);
    EXPECT_EQ(gen_bswap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(gen_bswap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(NumberByteOrder, SwitchEndianChecksItsUnit)
{
    char six[] = "abcdef";
    {
        MessageCapture cap;
        EXPECT_EQ(gen_switch_endian(six, 6, 4), 0);
        EXPECT_EQ(gen_switch_endian(six, 6, 0), 0);
        EXPECT_EQ(gen_switch_endian(nullptr, 4, 4), 0);
        ASSERT_EQ(cap.all().size(), 3u);
        EXPECT_EQ(cap.all()[0].code, 3u);
        EXPECT_EQ(cap.all()[0].text,
                  "[gen_switch_endian] null buf or unit_size does not divide "
                  "buf_size evenly");
    }
    EXPECT_STREQ(six, "abcdef");
    EXPECT_EQ(gen_switch_endian(six, 6, 2), 1);
    EXPECT_STREQ(six, "badcfe");
    // Works on the result of the previous swap: "bad" and "cfe" reversed give "dabefc".
    EXPECT_EQ(gen_switch_endian(six, 6, 3), 1);
    EXPECT_STREQ(six, "dabefc");
}

TEST(NumberStreams, CopyPaddedDropsThePadByte)
{
    FILE *in = tmpfile();
    FILE *out = tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    fputs("abcdXY", in);
    rewind(in);
    // An odd count also consumes one pad byte, here 'd', which is not written.
    EXPECT_EQ(gen_copy_stream_padded(in, out, 3), 0);
    EXPECT_EQ(ftell(in), 4);  // three bytes and the pad
    EXPECT_EQ(ftell(out), 3);
    EXPECT_EQ(gen_copy_stream_padded(in, out, -1), 0);  // the rest
    EXPECT_EQ(ftell(out), 5);
    rewind(in);
    // Asking for more than the six bytes present is a failure, unlike -1, which stops at the end
    // of the input.
    EXPECT_EQ(gen_copy_stream_padded(in, out, 100), -1);
    EXPECT_EQ(gen_copy_stream_padded(nullptr, out, 1), -1);
    fclose(in);
    fclose(out);
}

TEST(NumberStreams, LongCopiesCrossTheBlockSize)
{
    FILE *in = tmpfile();
    FILE *out = tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::string data(3000, '\0');
    // The pattern repeats only every 256 bytes, so lost or shifted data shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    fwrite(data.data(), 1, data.size(), in);
    rewind(in);
    EXPECT_EQ(gen_copy_stream_padded(in, out, 2500), 0);
    // A stream that was written must be repositioned or flushed before it is read.
    rewind(out);
    std::string back(2500, '\0');
    ASSERT_EQ(fread(back.data(), 1, back.size(), out), 2500u);
    EXPECT_EQ(back, data.substr(0, 2500));
    fclose(in);
    fclose(out);
}
