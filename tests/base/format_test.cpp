// The library formatter, its front-ends and floating-point text.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include "alloc_count.h"
#include "base/genalloc.h"
#include "base/genfloat.h"
#include "base/genformat.h"
#include "message_capture.h"

namespace {

// Sink handed to gen_vformat: ctx must point at a std::string, and each call appends one byte to
// it. Bytes arrive as ints and are narrowed here, so a NUL or one byte of a multi-byte character
// is stored like any other.
void collect(int ch, void *ctx)
{
    static_cast<std::string *>(ctx)->push_back(static_cast<char>(ch));
}

// Text and count are kept apart because they reach the caller by separate routes, the sink and the
// return value. That lets F compare them and lets a test look at the count alone.
struct Formatted {
    std::string text;
    int count;
};

// A true C variadic function, so arguments go through the default promotions (char to int, float
// to double) before the formatter reads them from the va_list, just as in a production call.
Formatted vformat(const char *format, ...)
{
    Formatted f;
    va_list ap;
    va_start(ap, format);
    f.count = gen_vformat(&f.text, collect, format, ap);
    va_end(ap);
    return f;
}

// The text, checked to be as long as the count says.
template <typename... Args>
std::string F(const char *format, Args... args)
{
    // Comparing with size() rather than strlen keeps the check valid for text with an embedded
    // NUL, as "a%cb" with 0 produces: three bytes, count 3.
    Formatted f = vformat(format, args...);
    EXPECT_EQ(static_cast<int>(f.text.size()), f.count) << format;
    return f.text;
}

// What the host's printf makes of the same directive; only for comparing
// formats on which both are meant to agree.
template <typename... Args>
std::string host(const char *format, Args... args)
{
    // Output beyond 511 characters would be cut here without notice, so formats and values passed
    // in must stay well below that.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Copies the bit pattern with memcpy, which is defined behaviour where a pointer cast would break
// aliasing rules. It makes values that arithmetic does not readily give, such as a NaN with a
// chosen sign bit and payload.
double from_bits(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Integers, texts and characters

TEST(FormatIntegers, FlagsWidthAndPrecision)
{
    // The precision sets the minimum number of digits first (7 becomes 007), then the width pads
    // the result with blanks to five.
    EXPECT_EQ(F("%5.3d", 7), "  007");
    EXPECT_EQ(F("%05d", -42), "-0042");
    EXPECT_EQ(F("%-5d|", 7), "7    |");
    // Zero with an explicit precision of zero has no digits at all. The next check shows that a
    // requested sign is still printed on its own.
    EXPECT_EQ(F("%.0d", 0), "");
    EXPECT_EQ(F("%+.0d", 0), "+");
    EXPECT_EQ(F("%d", 0), "0");
    EXPECT_EQ(F("% d", 5), " 5");
    EXPECT_EQ(F("%+ d", 5), "+5");
    EXPECT_EQ(F("% +d", 5), "+5");
    EXPECT_EQ(F("%+d", -5), "-5");
    EXPECT_EQ(F("%-05d|", 3), "3    |");
    EXPECT_EQ(F("%08.3d", 42), "     042");  // a precision cancels '0'
    EXPECT_EQ(F("%*d", 4, 1), "   1");
    EXPECT_EQ(F("%*d|", -4, 1), "1   |");    // negative width: left
    EXPECT_EQ(F("%.*d", -1, 0), "0");        // negative precision: none
    EXPECT_EQ(F("%.*d", 3, 5), "005");
    EXPECT_EQ(F("%5 d", 7), "    7");        // blanks before the letter
    EXPECT_EQ(F("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(F("%lld", (long long)INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(F("%u", 4294967295u), "4294967295");
    EXPECT_EQ(F("%i", -17), "-17");
}

TEST(FormatIntegers, RadixAndAlternateForm)
{
    EXPECT_EQ(F("%#x", 0), "0");
    // '#' with 'o' promises a leading zero, so one digit survives even a precision of 0, while
    // "%.0x" of 0 below prints nothing.
    EXPECT_EQ(F("%#.0o", 0), "0");
    EXPECT_EQ(F("%#o", 0), "0");
    EXPECT_EQ(F("%.0x", 0), "");
    EXPECT_EQ(F("%#o", 8), "010");
    // The precision already supplies the leading zero that '#' asks for, so no further one is
    // added: 8 is 10 in octal, filled to 00010.
    EXPECT_EQ(F("%#.5o", 8), "00010");
    // The width includes the prefix and the zeros go after it: two characters of "0x" plus six
    // digits make eight. A precision, as in "%#.4x" below, counts digits alone and the prefix
    // comes on top.
    EXPECT_EQ(F("%#08x", 255), "0x0000ff");
    EXPECT_EQ(F("%#X", 255), "0XFF");
    EXPECT_EQ(F("%#-8x|", 255), "0xff    |");
    EXPECT_EQ(F("%#.4x", 255), "0x00ff");
    EXPECT_EQ(F("%+x", 255), "ff");  // no sign for radix conversions
    EXPECT_EQ(F("%x", 0xDEADBEEFu), "deadbeef");
    EXPECT_EQ(F("%X", 0xDEADBEEFu), "DEADBEEF");
    EXPECT_EQ(F("%o", 0777u), "777");
    // Pointers: hexadecimal, "0x" only with '#'.
    EXPECT_EQ(F("%p", reinterpret_cast<void *>(4096)), "1000");
    EXPECT_EQ(F("%#p", reinterpret_cast<void *>(4096)), "0x1000");
    EXPECT_EQ(F("%P", reinterpret_cast<void *>(0xabcdefULL)), "ABCDEF");
    EXPECT_EQ(F("%p", static_cast<void *>(nullptr)), "0");
    EXPECT_EQ(F("%#p", reinterpret_cast<void *>(0xffff00000000ULL)), "0xffff00000000");
}

TEST(FormatIntegers, LengthsTakeTheirWidth)
{
    // The value needs more than 32 bits. A length read as 32 bits would print -705032704 instead,
    // so each line proves that its length letter selects the full 64-bit argument.
    const long long big = -5000000000LL;
    EXPECT_EQ(F("%I64d", big), "-5000000000");
    EXPECT_EQ(F("%lld", big), "-5000000000");
    EXPECT_EQ(F("%jd", big), "-5000000000");
    EXPECT_EQ(F("%zd", big), "-5000000000");
    EXPECT_EQ(F("%td", big), "-5000000000");
    EXPECT_EQ(F("%Id", big), "-5000000000");
    EXPECT_EQ(F("%Ld", big), "-5000000000");
    EXPECT_EQ(F("%I64u", 18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(F("%I64x", 0x123456789abcdefULL), "123456789abcdef");
    EXPECT_EQ(F("%zu", static_cast<size_t>(123)), "123");
    // The allocation overflow message prints its operands this way.
    EXPECT_EQ(F("%#zx * %#zx", static_cast<size_t>(1) << 32, static_cast<size_t>(1) << 32),
              "0x100000000 * 0x100000000");
    // "l" is 32 bits: only the low half of the argument counts, and the next
    // argument is still found in its own slot.
    EXPECT_EQ(F("%ld %d", 0x100000005LL, 7), "5 7");
    EXPECT_EQ(F("%lx", 0xFFFFFFFF00000010ULL), "10");
    // The argument is cut to the named size and then read as signed or unsigned: 200 - 256 = -56,
    // 511 keeps its low byte 255, 70000 - 65536 = 4464 and 40000 - 65536 = -25536.
    EXPECT_EQ(F("%hhd", 200), "-56");
    EXPECT_EQ(F("%hhu", 511), "255");
    EXPECT_EQ(F("%hu", 70000), "4464");
    EXPECT_EQ(F("%hd", 40000), "-25536");
    EXPECT_EQ(F("%hx", 0x12345), "2345");
    EXPECT_EQ(F("%d %s %lld %c", 1, "two", 3LL, '4'), "1 two 3 4");
}

TEST(FormatText, StringsCharactersAndOtherLetters)
{
    EXPECT_EQ(F("%s", "abc"), "abc");
    // The precision cuts the text to "ab" before the width pads it to five.
    EXPECT_EQ(F("%5.2s|", "abc"), "   ab|");
    EXPECT_EQ(F("%-5s|", "ab"), "ab   |");
    EXPECT_EQ(F("%05s", "ab"), "   ab");  // no zero fill for texts
    EXPECT_EQ(F("%.0s|", "abc"), "|");
    EXPECT_EQ(F("%s", static_cast<const char *>(nullptr)), "(null)");
    // The precision also applies to the text that stands in for a null pointer, so "(null)" is cut
    // like an ordinary string.
    EXPECT_EQ(F("%.3s", static_cast<const char *>(nullptr)), "(nu");
    EXPECT_EQ(F("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(F("%3c|", 'x'), "  x|");
    EXPECT_EQ(F("%-3c|", 'x'), "x  |");
    EXPECT_EQ(F("a%cb", 0), std::string("a\0b", 3));  // a NUL is written too
    EXPECT_EQ(F("%c", 0x141), "A");                      // the low byte
    // A letter that names no conversion prints itself, with width and flags,
    // and takes no argument.
    EXPECT_EQ(F("%%"), "%");
    EXPECT_EQ(F("%5%"), "    %");
    // Since 'q' consumes nothing, the 9 must still be there for the %d that follows.
    EXPECT_EQ(F("%-3q|%d", 9), "q  |9");
    EXPECT_EQ(F("%05%"), "0000%");
    EXPECT_EQ(F("%lq"), "q");
    // Upper-case letters fold to their lower-case conversion; O and U stay
    // octal and decimal.
    EXPECT_EQ(F("%D %U %O", -1, 3u, 8u), "-1 3 10");
    // The argument is a narrow string: 'S' folds to plain 's' here, unlike the POSIX %S, which
    // expects wide text.
    EXPECT_EQ(F("%S", "txt"), "txt");
    EXPECT_EQ(F("%C", 'z'), "z");
}

TEST(FormatText, EndsOfFormat)
{
    EXPECT_EQ(F("abc%"), "abc");   // a lone '%' ends the output there
    EXPECT_EQ(F("abc%5"), "abc");  // so does an unfinished directive
    EXPECT_EQ(F("abc%-#0.3l"), "abc");
    EXPECT_EQ(F(""), "");
    // A null format is treated as the text "(null)" rather than as an error. The allocating forms
    // differ and reject it with a message.
    EXPECT_EQ(F(static_cast<const char *>(nullptr)), "(null)");
}

TEST(FormatText, ConversionCount)
{
    // The variables start at -1 so that a store can be told from no store. Each pointer passed
    // below must have exactly the size its length letters name, because that many bytes are
    // written through it.
    int n = -1;
    signed char c = -1;
    short s = -1;
    long long ll = -1;
    EXPECT_EQ(F("abc%n%d", &n, 5), "abc5");
    EXPECT_EQ(n, 3);
    // The padding counts too: "%5d" of 1 has produced five characters by the time the three stores
    // happen, and the stores themselves add nothing to the count.
    EXPECT_EQ(F("%5d%hhn%hn%lln", 1, &c, &s, &ll), "    1");
    EXPECT_EQ(c, 5);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(ll, 5);
    EXPECT_EQ(F("x%n", static_cast<int *>(nullptr)), "x");  // ignored, no crash
}

// ---------------------------------------------------------------------------
// Front-ends

TEST(FormatFrontEnds, BoundedBufferTruncatesAndCountsTheWhole)
{
    // With size 5, four characters and the terminator fit, yet the return value is the full length
    // 10. The '#' filling reveals a write past the bound, since buffer[5] must keep it.
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(gen_snprintf(buffer, 5, "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(buffer[5], '#');

    // Size 0 leaves no room even for the terminator, so the buffer must stay untouched while the
    // length is still returned.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(gen_snprintf(buffer, 0, "%s", "0123456789"), 10);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(gen_snprintf(nullptr, 0, "%d", 12345), 5);
    EXPECT_EQ(gen_snprintf(nullptr, 8, "%d", 12345), 5);  // no buffer: count only

    // Ten characters need eleven bytes. With size 10 in the next call the last character gives way
    // to the terminator, and with size 1 only the terminator is left.
    EXPECT_EQ(gen_snprintf(buffer, 11, "%s", "0123456789"), 10);  // exact fit
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(gen_snprintf(buffer, 10, "%s", "0123456789"), 10);  // one short
    EXPECT_STREQ(buffer, "012345678");
    EXPECT_EQ(gen_snprintf(buffer, 1, "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "");
}

int vsn(char *buffer, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = gen_vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

// Nothing limits the output here, so the caller's buffer must hold the whole text and its
// terminator.
int vs(char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = gen_vsprintf(buffer, format, ap);
    va_end(ap);
    return n;
}

TEST(FormatFrontEnds, ArgumentListFormsAndUnbounded)
{
    char buffer[64];
    EXPECT_EQ(vsn(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12-ab");
    // Rounded to three decimals the value is 3.142, five characters, so three zeros fill the width
    // of 8. With "|ff" the total is 11.
    EXPECT_EQ(vs(buffer, "%08.3f|%x", 3.14159, 255u), 11);
    EXPECT_STREQ(buffer, "0003.142|ff");
    EXPECT_EQ(gen_sprintf(buffer, "%s=%I64d", "n", -1LL), 4);
    EXPECT_STREQ(buffer, "n=-1");
    // Counting mode: no sink at all.
    EXPECT_EQ(vformat("%10s%d", "x", 42).count, 12);
    // An empty va_list is acceptable because "%%" takes no argument. A format that reads one must
    // not be used with it.
    va_list none{};
    EXPECT_EQ(gen_vformat(nullptr, nullptr, "%%", none), 1);
}

// The handler receives just the error code and no context pointer, so the code has to be passed
// back through a global. The strict-mode test zeroes it before each call to tell a fresh report
// from an old one.
int g_handled_code = 0;
int record_error(int code)
{
    g_handled_code = code;
    // A value distinct from the -1 that the ordinary forms return, so seeing it from strict()
    // proves that the handler's own result is passed on.
    return -77;
}

int strict(char *buffer, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The strict form takes a pointer to the va_list. ap is a local variable here, so &ap has the
    // right type; a va_list parameter may decay to a pointer on some platforms and would not.
    int n = gen_vsnprintf_strict(buffer, size, format, &ap, record_error);
    va_end(ap);
    return n;
}

TEST(FormatFrontEnds, StrictModeReportsThroughTheHandler)
{
    char buffer[32];
    int n = 0;
    g_handled_code = 0;
    EXPECT_EQ(strict(buffer, sizeof buffer, "ab%n", &n), -77);
    EXPECT_EQ(g_handled_code, GEN_FMT_ERR_N);
    EXPECT_EQ(n, 0);  // nothing stored
    g_handled_code = 0;
    // Strict mode stops at a null string with an error, where the other forms print "(null)".
    EXPECT_EQ(strict(buffer, sizeof buffer, "x%sy", static_cast<const char *>(nullptr)), -77);
    EXPECT_EQ(g_handled_code, GEN_FMT_ERR_NULL_TEXT);
    EXPECT_STREQ(buffer, "x");  // terminated where it stopped
    g_handled_code = 0;
    EXPECT_EQ(strict(buffer, sizeof buffer, "%s %d", "ok", 1), 4);
    EXPECT_EQ(g_handled_code, 0);
    EXPECT_STREQ(buffer, "ok 1");

    va_list none{};
    // Starts at a value that is not the success code, so the check below proves that the core
    // writes the code on success as well.
    int err = -1;
    EXPECT_EQ(gen_format_core(nullptr, nullptr, "plain", &none, &err), 5);
    EXPECT_EQ(err, GEN_FMT_ERR_NONE);
}

TEST(FormatFrontEnds, RunawayWidthIsRefused)
{
    char buffer[8];
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "ab%99999999999d", 1), -1);
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "ab%.99999999999d", 1), -1);
    // A negative '*' width means left alignment with its magnitude, but the magnitude of
    // INT32_MIN, 2147483648, does not fit an int32, so the directive is refused.
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "%*d", INT32_MIN, 1), -1);
    // Sees the result of the third call, whose format has no text before the refused directive.
    EXPECT_STREQ(buffer, "");
    // The largest width is accepted and counted.
    EXPECT_EQ(gen_snprintf(nullptr, 0, "%2147483647d", 1), INT32_MAX);
    // But a count past INT32_MAX is not.
    EXPECT_EQ(gen_snprintf(nullptr, 0, "x%2147483647d", 1), -1);
}

TEST(FormatFrontEnds, AllocatingForms)
{
    // The returned block belongs to the caller and is released through gen_free_hook, as for each
    // successful result in this test.
    char *s = gen_asprintf("%s-%d", "abc", 42);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc-42");
    gen_free_hook(s);

    // Past the 1024-character staging area the rest goes to the heap.
    for (int length : {1023, 1024, 1025, 5000}) {
        // An empty string padded to length - 1 blanks plus one 'Z' gives exactly the wanted
        // length. The lengths straddle the staging limit, so a character lost or repeated at the
        // move to the heap shows up in the length or in the final 'Z'.
        char *t = gen_asprintf("%*s%c", length - 1, "", 'Z');
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(strlen(t), static_cast<size_t>(length));
        EXPECT_EQ(t[length - 1], 'Z');
        EXPECT_EQ(t[0], ' ');
        gen_free_hook(t);
    }

    // An empty result is still a real block holding a terminator, not a null pointer, and has to
    // be freed too.
    char *e = gen_asprintf("%s", "");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    gen_free_hook(e);
}

TEST(FormatFrontEnds, AllocatingFormsRejectNulls)
{
    MessageCapture capture;
    EXPECT_EQ(gen_asprintf(static_cast<const char *>(nullptr)), nullptr);
    va_list none{};
    // The stage function takes the address for the result as its first argument. A null there
    // gives -1 and a message that carries the gen_asprintf tag.
    EXPECT_EQ(gen_vasprintf_stage(nullptr, "x", &none), -1);
    ASSERT_EQ(capture.all().size(), 2u);
    EXPECT_EQ(capture.all()[0].code, static_cast<uint32_t>(GEN_MSG_ERROR));
    EXPECT_EQ(capture.all()[0].text, "[gen_asprintf]: Format was NULL (illegal).");
    EXPECT_EQ(capture.all()[1].text, "[gen_asprintf]: buf was NULL (illegal).");
}

TEST(FormatFrontEnds, OnlyTheAllocatingFormsAllocate)
{
    char buffer[256];
    // Allocation numbers are copied out while the counter is alive and compared after its scope
    // has closed, so the checks themselves cannot add to them.
    int64_t during_core;
    {
        AllocationCounter counter;
        gen_snprintf(buffer, sizeof buffer, "%d %s %#x %e %g %f %a %.3a %-20s|", -1, "x",
                     255u, 1.5, 1e-20, 1e300, 0.1, 3.0, "y");
        gen_snprintf(buffer, sizeof buffer, "%.17g %.40f", 1e23, 0.1);
        during_core = counter.allocations();
    }
    EXPECT_EQ(during_core, 0);

    int64_t short_text, long_text;
    {
        AllocationCounter counter;
        char *a = gen_asprintf("%d", 7);
        short_text = counter.allocations();
        // Restarts the count so that long_text covers the second call alone. Its 3000 characters
        // outgrow the staging area, which costs at least one allocation besides the result block.
        counter.reset();
        char *b = gen_asprintf("%3000d", 7);
        long_text = counter.allocations();
        gen_free_hook(a);
        gen_free_hook(b);
    }
    EXPECT_EQ(short_text, 1);  // the result block only
    EXPECT_GE(long_text, 2);
}

// ---------------------------------------------------------------------------
// Wide characters (these depend on the locale's character set)

class WideText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null locale argument only queries the name. It is copied into a string at once,
        // because the next setlocale call may overwrite the returned storage, and before any skip,
        // because TearDown runs after a skipped SetUp as well.
        const char *saved = setlocale(LC_CTYPE, nullptr);
        saved_ = saved ? saved : "C";
        if (!setlocale(LC_CTYPE, "C.UTF-8") && !setlocale(LC_CTYPE, "C.utf8"))
            GTEST_SKIP() << "no UTF-8 locale on this host";
    }
    void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }
    std::string saved_;
};

TEST_F(WideText, WideStringsAndCharacters)
{
    EXPECT_EQ(F("%ls", L"abc"), "abc");
    EXPECT_EQ(F("%ls", L"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
    // The precision counts bytes and never splits a character.
    EXPECT_EQ(F("%.2ls|", L"\u00e9t\u00e9"), "\xc3\xa9|");
    // The accented letter takes two bytes in UTF-8, so a precision of 1 leaves room for none of
    // it. The width in the next check counts bytes as well: two bytes get three blanks.
    EXPECT_EQ(F("%.1ls|", L"\u00e9t"), "|");
    EXPECT_EQ(F("%5ls|", L"\u00e9"), "   \xc3\xa9|");
    EXPECT_EQ(F("%lc", 0xe9), "\xc3\xa9");
    EXPECT_EQ(F("%llc", 0x20ac), "\xe2\x82\xac");
    EXPECT_EQ(F("%ls", static_cast<const wchar_t *>(nullptr)), "(null)");
}

TEST(WideTextPlainLocale, UnconvertibleTextFails)
{
    std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    char buffer[16];
    // The failure turns the whole result into -1 even though "ab" had already been formatted.
    // Strict mode reports the same condition through the handler as GEN_FMT_ERR_TEXT.
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "ab%lsc", L"\u00e9"), -1);
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "%lc", 0x20ac), -1);
    EXPECT_EQ(strict(buffer, sizeof buffer, "%ls", L"\u00e9"), -77);
    EXPECT_EQ(g_handled_code, GEN_FMT_ERR_TEXT);
    // The checks above are EXPECTs, which do not leave the test on failure, so the locale is put
    // back for later tests in any case.
    setlocale(LC_CTYPE, saved.c_str());
}

// ---------------------------------------------------------------------------
// Floating point

TEST(FormatFloat, SignsNaNAndInfinity)
{
    EXPECT_EQ(F("%e", -0.0), "-0.000000e+00");
    EXPECT_EQ(F("%e", 0.0), "0.000000e+00");
    EXPECT_EQ(F("%f", -0.0), "-0.000000");
    // Zero fill goes between the sign and the digits, and the sign counts towards the width: one
    // sign, three zeros and "1.50" make eight.
    EXPECT_EQ(F("%08.2f", -1.5), "-0001.50");
    EXPECT_EQ(F("%+.1f", 2.0), "+2.0");
    EXPECT_EQ(F("% .1f", 2.0), " 2.0");
    EXPECT_EQ(F("%-8.1f|", -2.0), "-2.0    |");
    EXPECT_EQ(F("%E", kInf), "INF");
    EXPECT_EQ(F("%f", -kInf), "-inf");
    EXPECT_EQ(F("%08f", kInf), "     inf");  // never zero-filled
    EXPECT_EQ(F("%010f", kNaN), "       nan");
    EXPECT_EQ(F("%+f", kNaN), "+nan");
    EXPECT_EQ(F("%G", kNaN), "NAN");
    EXPECT_EQ(F("%-5a|", kInf), "inf  |");
    // A NaN never shows a minus sign, whatever its sign bit.
    EXPECT_EQ(F("%f", -kNaN), "nan");
    EXPECT_EQ(F("%e", from_bits(0xFFF8000000000001ULL)), "nan");
}

TEST(FormatFloat, FixedAndExponentStyles)
{
    EXPECT_EQ(F("%f", 1.0), "1.000000");
    EXPECT_EQ(F("%.2f", 2.345678), "2.35");
    EXPECT_EQ(F("%10.4f|", 3.14159265), "    3.1416|");
    EXPECT_EQ(F("%.0f", 2.4), "2");
    EXPECT_EQ(F("%#.0f", 2.0), "2.");
    EXPECT_EQ(F("%.3f", 0.0004), "0.000");
    EXPECT_EQ(F("%.3f", 0.0006), "0.001");
    EXPECT_EQ(F("%.1f", 9.96), "10.0");
    EXPECT_EQ(F("%f", 1e20), "100000000000000000000.000000");
    EXPECT_EQ(F("%.3e", 123456.0), "1.235e+05");
    EXPECT_EQ(F("%.0e", 12345.0), "1e+04");
    EXPECT_EQ(F("%#.0e", 12345.0), "1.e+04");
    // Rounding 9.96 to two digits carries to 10, so the digits become 1.0 and the exponent goes up
    // by one.
    EXPECT_EQ(F("%.1e", 9.96), "1.0e+01");
    EXPECT_EQ(F("%e", 1e-300), "1.000000e-300");
    EXPECT_EQ(F("%E", 1.5e123), "1.500000E+123");
    EXPECT_EQ(F("%e", 5e-324), "4.940656e-324");
    EXPECT_EQ(F("%e", DBL_MAX), "1.797693e+308");
    EXPECT_EQ(F("%-12.3e|", 2.5), "2.500e+00   |");
    EXPECT_EQ(F("%012.3e", -2.5), "-002.500e+00");
}

TEST(FormatFloat, GeneralStyle)
{
    // Without a precision six significant digits are kept. Fixed style is used while the decimal
    // exponent is at least -4 and below the precision: 100000 has exponent 5 and stays fixed,
    // 1000000 has 6 and does not.
    EXPECT_EQ(F("%g", 0.1234567), "0.123457");
    EXPECT_EQ(F("%g", 1e9), "1e+09");
    EXPECT_EQ(F("%g", 100000.0), "100000");
    EXPECT_EQ(F("%g", 1000000.0), "1e+06");
    EXPECT_EQ(F("%g", 0.0001), "0.0001");
    EXPECT_EQ(F("%g", 0.00001), "1e-05");
    EXPECT_EQ(F("%g", 0.0), "0");
    EXPECT_EQ(F("%#g", 0.0), "0.00000");
    EXPECT_EQ(F("%#g", 1.0), "1.00000");
    EXPECT_EQ(F("%g", 1.5e10), "1.5e+10");
    EXPECT_EQ(F("%G", 1.5e-10), "1.5E-10");
    EXPECT_EQ(F("%.0g", 123.0), "1e+02");
    EXPECT_EQ(F("%.3g", 99.96), "100");
    // The style is chosen from the exponent after rounding. Six digits turn 999999.5 into
    // 1.00000e+06, and exponent 6 calls for exponent style; the unrounded exponent 5 would have
    // given "1000000".
    EXPECT_EQ(F("%g", 999999.5), "1e+06");
    EXPECT_EQ(F("%10.3g|", 3.14159), "      3.14|");
    EXPECT_EQ(F("%-10g|", 2.5), "2.5       |");
}

TEST(FormatFloat, RoundingWorksOnTheDecimalDigitString)
{
    // Unlike the host's printf, which rounds the binary value: 0.95 is just
    // below 0.95 in binary and prints there as 0.9.
    EXPECT_EQ(F("%.1f", 0.95), "1.0");
    // An exact tie goes up, whereas the usual half-to-even rounding would print 0 here and 2 for
    // the 2.5 below.
    EXPECT_EQ(F("%.0f", 0.5), "1");
    EXPECT_EQ(F("%.0f", 2.5), "3");
    EXPECT_EQ(F("%.0f", 0.4), "0");
    EXPECT_EQ(F("%.1f", 0.05), "0.1");
    EXPECT_EQ(F("%.2f", 0.005), "0.01");
}

TEST(FormatFloat, AtMostSeventeenSignificantDigits)
{
    EXPECT_EQ(F("%.20f", 0.1), "0.10000000000000001000");
    EXPECT_EQ(F("%.20g", 0.1), "0.10000000000000001");
    EXPECT_EQ(F("%.25e", 1.0 / 3), "3.3333333333333331000000000e-01");
    // The 17 significant digits end with the second 1, and the remaining places of the integer
    // part are filled with zeros.
    EXPECT_EQ(F("%f", 1e300).substr(0, 20), "10000000000000001000");
    EXPECT_EQ(F("%.60f", 0.5), "0." + std::string(1, '5') + std::string(59, '0'));
    // %g drops the zeros it made up.
    EXPECT_EQ(F("%.30g", 0.1), "0.10000000000000001");
    EXPECT_EQ(F("%.25g", 123456789012345678.0), "123456789012345680");
}

TEST(FormatFloat, DigitsBeyondFourteenAreExact)
{
    // The scaled generator alone would print these with wrong last digits.
    EXPECT_EQ(F("%.17g", 1e23), "9.9999999999999992e+22");
    EXPECT_EQ(F("%.16e", 5e-324), "4.9406564584124654e-324");
    EXPECT_EQ(F("%.16e", DBL_MAX), "1.7976931348623157e+308");
    EXPECT_EQ(F("%.17g", 0.3), "0.29999999999999999");
    EXPECT_EQ(F("%.16e", 2.0 / 3), "6.6666666666666663e-01");
    // A tie of the exact binary value rounds half up.
    EXPECT_EQ(F("%.16e", 1316436775194682.25), "1.3164367751946823e+15");
}

TEST(FormatFloat, SeventeenDigitsReadBack)
{
    // The fixed seed repeats the same values on each run. Random bit patterns spread over the
    // whole exponent range, and those that form an infinity or NaN are skipped because they have
    // no digits to read back.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        double v = from_bits(random());
        if (!std::isfinite(v))
            continue;
        std::string g = F("%.17g", v);
        ASSERT_EQ(std::strtod(g.c_str(), nullptr), v) << g;
        // One digit before the point and sixteen after make seventeen, the number that identifies
        // any double uniquely.
        std::string e = F("%.16e", v);
        ASSERT_EQ(std::strtod(e.c_str(), nullptr), v) << e;
    }
}

TEST(FormatFloat, HexadecimalFloating)
{
    EXPECT_EQ(F("%a", 1.0), "0x1p+0");
    EXPECT_EQ(F("%.1a", 1.0), "0x1.0p+0");
    EXPECT_EQ(F("%.15a", 1.0), "0x1.000000000000000p+0");
    EXPECT_EQ(F("%A", -0.5), "-0X1P-1");
    EXPECT_EQ(F("%a", 0.0), "0x0p+0");
    EXPECT_EQ(F("%a", -0.0), "-0x0p+0");
    EXPECT_EQ(F("%.3a", 0.0), "0x0.000p+0");
    // 1.5 is 0x1.8, halfway between 1 and 2. The carry stays in the lead digit, so the result is
    // 0x2p+0 and is not renormalised to 0x1p+1.
    EXPECT_EQ(F("%.0a", 1.5), "0x2p+0");   // a tie, to even
    EXPECT_EQ(F("%.0a", 1.75), "0x2p+0");
    EXPECT_EQ(F("%.0a", 1.25), "0x1p+0");
    EXPECT_EQ(F("%.1a", 1.03125), "0x1.0p+0");  // 0x1.08: tie, to even
    EXPECT_EQ(F("%.1a", 1.09375), "0x1.2p+0");  // 0x1.18: tie, to even
    EXPECT_EQ(F("%.1a", 1.96875), "0x2.0p+0");  // carry into the lead digit
    EXPECT_EQ(F("%#a", 1.0), "0x1.p+0");
    EXPECT_EQ(F("%a", 0.1), "0x1.999999999999ap-4");
    EXPECT_EQ(F("%A", 255.5), "0X1.FFP+7");
    // Subnormal values keep a lead digit of 0 and the exponent -1022 instead of being shifted to
    // start with 1.
    EXPECT_EQ(F("%a", 5e-324), "0x0.0000000000001p-1022");
    EXPECT_EQ(F("%a", DBL_MAX), "0x1.fffffffffffffp+1023");
    EXPECT_EQ(F("%+a", 2.0), "+0x1p+1");
    EXPECT_EQ(F("%010a", 1.0), "0x00001p+0");
    EXPECT_EQ(F("%-10a|", 1.0), "0x1p+0    |");
    EXPECT_EQ(F("%12.15a|", 1.0), "0x1.000000000000000p+0|");
    EXPECT_EQ(F("%026.15a", -1.0), "-0x0001.000000000000000p+0");
}

TEST(FormatFloat, LongDoubleAndMissingHook)
{
    // The trailing %d shows that each float directive consumed exactly its own argument: a long
    // double with 'L', an ordinary double with "ll".
    EXPECT_EQ(F("%Lf|%d", 2.5L, 7), "2.500000|7");
    EXPECT_EQ(F("%llf|%d", 2.5, 7), "2.500000|7");

    // The hook is a global shared by all formatting, so it is restored right after the one call
    // that needs it missing. The placeholder obeys the width: "(float)" has seven characters and
    // "%8e" adds one blank.
    gen_fmt_float_fn saved = gen_fmt_float_hook;
    gen_fmt_float_hook = nullptr;
    std::string text = F("%f|%8e|%d", 7);  // no argument taken for the float
    gen_fmt_float_hook = saved;
    EXPECT_EQ(text, "(float)| (float)|7");
}

// Where the formats agree with the host's printf, the results must be equal:
// ordinary values, no decimal ties, at most 14 significant digits.
TEST(FormatFloat, AgreesWithHostOnOrdinaryValues)
{
    const char *formats[] = {"%e",    "%.3e", "%E",     "%12.4e", "%-12.2e|", "%+e",
                             "%f",    "%.2f", "%10.3f", "%-9.1f|", "%+.4f",   "% f",
                             "%g",    "%.3g", "%G",     "%#g",    "%10g",     "%.10g",
                             "%.0e",  "%.0f", "%#.0f",  "%014.5e", "%a",      "%.3a",
                             "%A",    "%#.0a"};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-12, 9);
    std::uniform_int_distribution<int> sign(0, 1);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        // Drawing the exponent rather than the value spreads the magnitudes evenly from 1e-12 to
        // 1e9; drawing the value would give almost nothing but large numbers.
        double v = std::pow(10.0, exponent(random)) * (sign(random) ? -1 : 1);
        for (const char *format : formats) {
            std::string ours = F(format, v);
            std::string theirs = host(format, v);
            ASSERT_EQ(ours, theirs) << format << " of " << host("%.17g", v);
            ++compared;
        }
    }
    // Hand-picked values must not be ties on which the two rounding rules differ. 0.375 is a tie
    // at two decimals, but half up and half to even both give 0.38.
    for (double v : {0.0, 1.0, -1.0, 0.375, 1e-5, 123456.0, 1e14, 3.0e-7, 65536.0}) {
        for (const char *format : formats)
            EXPECT_EQ(F(format, v), host(format, v)) << format << " of " << v;
    }
    EXPECT_GT(compared, 0);
}

TEST(FormatIntegers, AgreesWithHostOnOrdinaryValues)
{
    // An entry belongs here only if both sides read it alike. "%ld", for one, would not fit on a
    // host with a 64-bit long, since 'l' means 32 bits here.
    const char *int_formats[] = {"%d",   "%5d",  "%-5d|", "%05d", "%+d",  "% d", "%.3d",
                                 "%8.3d", "%i",  "%x",    "%#x",  "%X",   "%#X", "%o",
                                 "%#o",  "%u",   "%08x",  "%-#8x|", "%.0u", "%+5d"};
    const long long ll_values[] = {1, -1, 255, -255, 1LL << 40, -(1LL << 40), INT64_MAX};
    const int int_values[] = {0, 1, -1, 7, 42, -42, 255, 4096, 65535, INT32_MAX, INT32_MIN};
    for (int v : int_values) {
        for (const char *format : int_formats) {
            // The host's "%#x" of 0 agrees ("0"); "%#o" of 0 too.
            EXPECT_EQ(F(format, v), host(format, v)) << format << " of " << v;
        }
    }
    for (long long v : ll_values) {
        EXPECT_EQ(F("%lld|%llx|%#llo|%20lld", v, v, v, v),
                  host("%lld|%llx|%#llo|%20lld", v, v, v, v));
    }
    for (const char *s : {"", "a", "hello", "a longer text"}) {
        EXPECT_EQ(F("%s|%8s|%-8s|%.3s|%8.2s", s, s, s, s, s),
                  host("%s|%8s|%-8s|%.3s|%8.2s", s, s, s, s, s));
    }
}

TEST(FloatDigits, GeneratorTable)
{
    // The expected exponent places the point before the first digit, so value = 0.DIGITS *
    // 10^exponent: 123.456 to four digits gives "1235" and 3, that is 0.1235 * 1000.
    struct Case {
        double value;
        int count;
        // When nonzero, count means decimals after the point instead of significant digits. So
        // 123.456 with count 2 yields five digits, and 0.0004 with count 2 yields none.
        int fixed;
        const char *digits;
        int exponent;
    } cases[] = {
        {0.95, 1, 1, "10", 1},  // carry in fixed mode keeps one digit more
        {123.456, 4, 0, "1235", 3},
        {123.456, 2, 1, "12346", 3},
        {0.0004, 2, 1, "", -3},  // rounds away
        {0.0006, 3, 1, "1", -2},
        {0.5, 0, 1, "1", 1},
        {0.4, 0, 1, "", 0},
        {0.0, 3, 0, "000", 0},
        {0.0, 2, 1, "00", 0},
        {9.99, 2, 0, "10", 2},
        {-42.0, 2, 0, "42", 2},
        {1e9, 3, 0, "100", 10},
        {0.15, 1, 0, "2", 0},
        {1e23, 17, 0, "99999999999999992", 23},
        {0.1, 25, 0, "10000000000000001", 0},  // never beyond 17
        {kInf, 5, 0, "", 0},
        {kNaN, 5, 0, "", 0},
    };
    for (const Case &c : cases) {
        char buffer[GEN_FLOAT_DIGITS_MAX];
        // Filling the buffer first means the string comparison passes only if the generator writes
        // its own terminator, also for the empty results.
        memset(buffer, 'x', sizeof buffer);
        int exponent = gen_float_digits(buffer, c.value, c.count, c.fixed, 12345);
        EXPECT_STREQ(buffer, c.digits) << c.value << " " << c.count << " " << c.fixed;
        EXPECT_EQ(exponent, c.exponent) << c.value << " " << c.count << " " << c.fixed;
    }
}

// The path is placed in a single-quoted shell word, so it must not contain a single quote itself.
// A failed removal is recorded without ending the test.
void remove_tree(const std::string &directory)
{
    const std::string command = "rm -rf '" + directory + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << directory;
}

// The decimal point is the current locale's. The test builds a locale of
// its own whose only content is a decimal comma.
TEST(FormatFloat, DecimalPointOfTheLocale)
{
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/ostrix_locale_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string directory = templ;
    {
        FILE *def = std::fopen((directory + "/comma.def").c_str(), "w");
        ASSERT_NE(def, nullptr);
        std::fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                   "grouping -1\nEND LC_NUMERIC\n",
                   def);
        // Closing flushes the definition to disk before localedef reads it in a separate process.
        std::fclose(def);
    }
    // An output path with a slash and --no-archive: a directory of its own,
    // never the host's locale archive.
    const std::string command = "localedef --no-archive -c -i '" + directory +
                                "/comma.def' -f ANSI_X3.4-1968 '" + directory +
                                "/xx_XX' >/dev/null 2>&1";
    // The exit status is compared only with -1, meaning that no process could be started. Whether
    // the locale exists is decided by the LC_NUMERIC file being readable.
    const int built = std::system(command.c_str());
    const std::string saved = setlocale(LC_NUMERIC, nullptr);
    bool have = false;
    if (built != -1 && access((directory + "/xx_XX/LC_NUMERIC").c_str(), R_OK) == 0) {
        // glibc looks in LOCPATH while setlocale runs. Once the locale is loaded the variable is
        // no longer needed, so it is removed at once and later lookups use the normal path.
        setenv("LOCPATH", directory.c_str(), 1);
        have = setlocale(LC_NUMERIC, "xx_XX") != nullptr;
        unsetenv("LOCPATH");
    }
    if (!have) {
        remove_tree(directory);
        GTEST_SKIP() << "cannot build a locale with a decimal comma here";
    }
    // The results are gathered while the comma is in force. The locale is then restored and the
    // directory removed before the comparisons, so a mismatch leaves nothing behind.
    std::string f = F("%.2f", 1.5);
    std::string e = F("%.1e", 1.5);
    std::string g = F("%g", 0.25);
    std::string a = F("%a", 1.5);
    std::string alt = F("%#.0f", 2.0);
    setlocale(LC_NUMERIC, saved.c_str());
    remove_tree(directory);
    EXPECT_EQ(f, "1,50");
    EXPECT_EQ(e, "1,5e+00");
    EXPECT_EQ(g, "0,25");
    EXPECT_EQ(a, "0x1,8p+0");
    EXPECT_EQ(alt, "2,");
}

}  // namespace
