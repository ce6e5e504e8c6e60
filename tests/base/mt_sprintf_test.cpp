/*
 * Drives the formatter mt_vsprintf through callbacks that play the part of a simulated program's
 * arguments, and checks the text, the returned count and the fetches made. run joins a Supplier,
 * which hands out the arguments, to a Sink, which collects the writes; fmt also checks that the
 * count equals the text length and that fetched strings were freed, and check_table feeds it
 * tables. free_string gets no context, so g_current must point at the active supplier before a
 * call that fetches strings. Switches and the message hook are process-wide, so tests that change
 * them must put them back.
 */
#include "base/mt_sprintf.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genout.h"

namespace {

// One argument as the simulated program would pass it. The supplier does
// not check types: like a register read, each fetch takes the next value.
struct Arg {
    int64_t i = 0;
    double d = 0;
    const char *s = nullptr;
    bool is_string = false;
};

// Fills the floating value as well, so the argument works for a conversion of either sort.
Arg I(int64_t v)
{
    Arg a;
    a.i = v;
    a.d = static_cast<double>(v);
    return a;
}

Arg D(double v)
{
    Arg a;
    a.d = v;
    return a;
}

// A null text stays null and reaches the formatter as a null string.
Arg S(const char *v)
{
    Arg a;
    a.s = v;
    a.is_string = true;
    return a;
}

// Sizes of the argument kinds on the supplying side: a 32-bit target by
// default (pointer, int and long 4 bytes; long long and doubles 8).
struct Supplier {
    std::vector<Arg> args;
    size_t next = 0;
    // The index is the kind passed to the callbacks: 1 pointer, 2 int, 3 unsigned int, 4 and 5
    // long, 6 and 7 long long, 8 double, 9 long double, the signed one first in each pair.
    int32_t sizes[10] = {0, 4, 4, 4, 4, 4, 8, 8, 8, 8};
    std::vector<std::string> calls;  // "get_int(2)" ...
    // String copies handed out and not yet freed; it has to be 0 when a run ends.
    int strings_live = 0;
    int frees = 0;
    // When set, get_int results are reduced modulo this, so that random
    // '*' widths and precisions stay small enough to write quickly.
    int32_t int_limit = 0;

    // Past the last argument it yields zeros and a null string, so a format may fetch more than
    // the test supplied.
    Arg take()
    {
        return next < args.size() ? args[next++] : Arg{};
    }
    void note(const char *what, int32_t kind)
    {
        calls.push_back(std::string(what) + "(" + std::to_string(kind) + ")");
    }
};

Supplier *sup(void *p)
{
    return static_cast<Supplier *>(p);
}

int32_t size_of_kind(void *p, int32_t kind)
{
    // A kind outside the table has size 0 and does not read beyond the array.
    return kind >= 0 && kind < 10 ? sup(p)->sizes[kind] : 0;
}

int32_t get_int(void *p, int32_t kind)
{
    sup(p)->note("get_int", kind);
    int32_t v = static_cast<int32_t>(sup(p)->take().i);
    // The remainder keeps the sign, so negative '*' widths and precisions still occur: a limit of
    // 100000 gives -99999 to 99999.
    return sup(p)->int_limit ? v % sup(p)->int_limit : v;
}

uint32_t get_uint(void *p, int32_t kind)
{
    sup(p)->note("get_uint", kind);
    return static_cast<uint32_t>(sup(p)->take().i);
}

int64_t get_int64(void *p, int32_t kind)
{
    sup(p)->note("get_int64", kind);
    return sup(p)->take().i;
}

uint64_t get_uint64(void *p, int32_t kind)
{
    sup(p)->note("get_uint64", kind);
    return static_cast<uint64_t>(sup(p)->take().i);
}

double get_double(void *p, int32_t kind)
{
    sup(p)->note("get_double", kind);
    return sup(p)->take().d;
}

double get_long_double(void *p, int32_t kind)
{
    sup(p)->note("get_long_double", kind);
    return sup(p)->take().d;
}

char *get_string(void *p)
{
    sup(p)->note("get_string", 0);
    Arg a = sup(p)->take();
    // A null string is not counted as live, and free_string leaves the counters alone for null to
    // match.
    if (!a.s)
        return nullptr;
    // A fresh exact-size copy, so that any read past its end shows up
    // under the sanitizer.
    sup(p)->strings_live++;
    return static_cast<char *>(gen_memdup(a.s, std::strlen(a.s) + 1));
}

// The supplier of the running call, for free_string, which receives nothing but the text.
Supplier *g_current;

void free_string(char *text)
{
    if (text) {
        g_current->strings_live--;
        g_current->frees++;
    }
    gen_free_hook(text);
}

// Keeps the joined text and also the single writes, because some tests check how the output was
// split.
struct Sink {
    std::string out;
    std::vector<std::string> writes;
};

void write_fn(void *p, const char *text, size_t len)
{
    Sink *s = static_cast<Sink *>(p);
    s->out.append(text, len);
    s->writes.emplace_back(text, len);
}

struct Result {
    std::string out;
    int64_t count;
    Sink sink;
    Supplier supplier;
};

Result run(const char *format, std::vector<Arg> args, Supplier base = Supplier())
{
    Result r;
    r.supplier = base;
    r.supplier.args = std::move(args);
    // Points into this call's own result, so it is set anew for each run and must not be used
    // after it.
    g_current = &r.supplier;
    // The format is copied to an exact-size heap block for the same reason
    // as the strings.
    char *fmt = format ? static_cast<char *>(gen_memdup(format, std::strlen(format) + 1)) : nullptr;
    r.count = mt_vsprintf(fmt, &r.sink, &r.supplier, write_fn, size_of_kind, get_int, get_uint,
                          get_int64, get_uint64, get_double, get_long_double, get_string,
                          free_string);
    gen_free_hook(fmt);
    r.out = r.sink.out;
    return r;
}

// The count is compared with the length here, so each table row checks both without stating the
// number.
std::string fmt(const char *format, std::vector<Arg> args = {})
{
    Result r = run(format, std::move(args));
    EXPECT_EQ(r.count, static_cast<int64_t>(r.out.size())) << format;
    EXPECT_EQ(r.supplier.strings_live, 0) << format;
    return r.out;
}

struct Case {
    const char *format;
    std::vector<Arg> args;
    std::string want;
};

void check_table(const std::vector<Case> &cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(fmt(c.format, c.args), c.want) << "format: " << c.format;
}

std::vector<std::string> g_errors;

// Stores code and text as one string, such as "3:text"; a text over 255 characters is cut.
void capture_message(uint32_t code, const char *format, va_list ap)
{
    char buf[256];
    vsnprintf(buf, sizeof buf, format, ap);
    g_errors.push_back(std::to_string(code) + ":" + buf);
}

// The formatter's registered switches, changed as a run-time change would.
GSwitch *FormatterSwitch(const char *name)
{
    // Registration comes first, so the lookup does not depend on an earlier test having done it.
    GSwitch_RegisterAll();
    GSwitch *gsw = GSwitch_Find(name);
    EXPECT_NE(gsw, nullptr) << name;
    return gsw;
}

void SetSwitch(const char *name, uint8_t value)
{
    // A missing switch has already failed the test in FormatterSwitch; the change is then skipped.
    if (GSwitch *gsw = FormatterSwitch(name))
        GSwitch_Set(gsw, value, GSW_SOURCE_RUNTIME);
}

void FlipSwitch(const char *name)
{
    if (GSwitch *gsw = FormatterSwitch(name))
        GSwitch_Set(gsw, gsw->value ? 0 : 1, GSW_SOURCE_RUNTIME);
}

// Restores the three switches after a test changes them.
class MtSprintfTest : public ::testing::Test {
protected:
    // Runs after a failed test too. The other tests count on all three switches being on.
    void TearDown() override
    {
        SetSwitch("SupportHexFloatFormat", 1);
        SetSwitch("SupportFloatF", 1);
        SetSwitch("FixFloatExpFormat", 1);
    }
};

// The rules differ from C in places. A zero keeps its '#' prefix, giving "0x0" and "00", while
// "%p" has no prefix unless '#' asks for one. With precision 0, a zero has no digits, but a sign
// or "0x" is still printed.
TEST_F(MtSprintfTest, IntegerFields)
{
    // With 'h' the value is cut to 16 bits: 70000 - 65536 = 4464, and 40000 read as signed is
    // 40000 - 65536 = -25536. A negative '*' width means left-adjusted, so -3 with the value 2
    // gives "2" and two spaces.
    check_table({
        {"%5.3d", {I(7)}, "  007"},
        {"%05d", {I(-42)}, "-0042"},
        {"%-5d|", {I(7)}, "7    |"},
        {"[%.0d]", {I(0)}, "[]"},
        {"%+.0d", {I(0)}, "+"},
        {"% d", {I(5)}, " 5"},
        {"%+d", {I(-5)}, "-5"},
        {"%i", {I(-2147483647 - 1)}, "-2147483648"},
        {"%#x", {I(0)}, "0x0"},
        {"%#o", {I(0)}, "00"},
        {"%#o", {I(8)}, "010"},
        {"%#.0o|%#.0x", {I(0), I(0)}, "|0x"},
        {"%#5.3o", {I(8)}, "  010"},
        {"%#08x", {I(255)}, "0x0000ff"},
        {"%#X", {I(255)}, "0XFF"},
        {"%x", {I(0xDEADBEEF)}, "deadbeef"},
        {"%u", {I(-1)}, "4294967295"},
        {"%08.3u", {I(5)}, "     005"},   // '.' clears the zero flag
        {"%06.3r", {I(-5)}, "-00005"},     // r keeps it
        {"%06.3R", {I(5)}, "000005"},
        {"%p", {I(4096)}, "1000"},
        {"%#p|%#P", {I(0xab), I(0xab)}, "0xab|0XAB"},
        {"%08p", {I(0xab)}, "000000ab"},
        {"%hd", {I(70000)}, "4464"},
        {"%hd", {I(40000)}, "-25536"},
        {"%hu", {I(70000)}, "4464"},
        {"%5 d", {I(3)}, "    3"},
        {"%*d|%-*d|", {I(4), I(1), I(-3), I(2)}, "   1|2  |"},
        {"%.*d", {I(4), I(7)}, "0007"},
        {"%08.*d", {I(-1), I(42)}, "      42"},  // negative '*' precision still clears '0'
        {"%lld", {I(INT64_MIN)}, "-9223372036854775808"},
        {"%llu", {I(-1)}, "18446744073709551615"},
        {"%llo", {I(-1)}, "1777777777777777777777"},
    });
}

TEST_F(MtSprintfTest, TextAndCharacterFields)
{
    // A character is cut to its low byte, so 0x141 prints 0x41, 'A'. A NUL character prints
    // nothing and does not count towards the width, hence three spaces for "%3c". An unknown
    // conversion prints its letter, and what follows is plain text: "%I64d" becomes "I64d".
    check_table({
        {"%5.2s", {S("abc")}, "   ab"},
        {"%05s", {S("ab")}, "000ab"},
        {"%-4s|", {S("ab")}, "ab  |"},
        {"%s", {S(nullptr)}, "(null)"},
        {"%.3s", {S(nullptr)}, "(nu"},
        {"%s", {S("")}, ""},
        {"[%c]", {I(0)}, "[]"},
        {"[%3c]", {I(0)}, "[   ]"},
        {"%c", {I(0x141)}, "A"},
        {"%-3c|", {I('x')}, "x  |"},
        {"%05c", {I('-')}, "-0000"},  // a leading sign of any text goes before '0' fill
        {"%5%", {}, "    %"},
        {"%q%%", {}, "q%"},
        {"%hhd", {I(1)}, "hd"},  // "hh" is no length: the second h is the conversion
        {"%jd%zd%td", {}, "jdzdtd"},
        {"%I64d", {}, "I64d"},
        {"plain text", {}, "plain text"},
    });
    // A null format is treated like a null string.
    EXPECT_EQ(fmt(nullptr), "(null)");
}

TEST_F(MtSprintfTest, StringsAreFreedAfterUse)
{
    Result r = run("%s-%.1s-%s", {S("one"), S("two"), S(nullptr)});
    EXPECT_EQ(r.out, "one-t-(null)");
    // Two, because the third string is null and free_string counts real copies. The precision of
    // the second shortens the output but not the duty to free it.
    EXPECT_EQ(r.supplier.frees, 2);
    EXPECT_EQ(r.supplier.strings_live, 0);
}

TEST_F(MtSprintfTest, LiteralRunsGoOutInOneWrite)
{
    Result r = run("abc%ddef", {I(1)});
    // At least three, since the number between the two literals may take more than one write.
    ASSERT_GE(r.sink.writes.size(), 3u);
    EXPECT_EQ(r.sink.writes.front(), "abc");
    EXPECT_EQ(r.sink.writes.back(), "def");
}

// Which callback is used depends on the target's sizes and not on the host's. The recorded calls
// give the function, the kind and the order, and the arguments may be missing because take() then
// yields zeros.
TEST_F(MtSprintfTest, ArgumentKindsFollowTheTargetSizes)
{
    struct KindCase {
        const char *format;
        std::vector<std::string> calls;
    };
    // 32-bit target with an 8-byte long long: the long forms are 64-bit.
    std::vector<KindCase> ilp32 = {
        {"%d%i%r", {"get_int(2)", "get_int(2)", "get_int(2)"}},
        {"%u%o%x%X", {"get_uint(3)", "get_uint(3)", "get_uint(3)", "get_uint(3)"}},
        {"%ld%lld%Ld", {"get_int64(4)", "get_int64(6)", "get_int64(6)"}},
        {"%lu%llx", {"get_uint64(5)", "get_uint64(7)"}},
        {"%p%c%s", {"get_uint(1)", "get_int(2)", "get_string(0)"}},
        {"%f%e%g%a%Lf%LE", {"get_double(8)", "get_double(8)", "get_double(8)", "get_double(8)",
                           "get_long_double(9)", "get_long_double(9)"}},
        {"%*.*d", {"get_int(2)", "get_int(2)", "get_int(2)"}},
        {"%n%%", {"get_uint(1)"}},
    };
    gen_message_fn saved = gen_message_hook;
    // "%n" reports an error, which is caught here to keep it off standard error.
    gen_message_hook = capture_message;
    for (const KindCase &c : ilp32) {
        Result r = run(c.format, {});
        EXPECT_EQ(r.supplier.calls, c.calls) << c.format;
    }
    gen_message_hook = saved;
    // Emptied so that this report is not mistaken for one from a later test.
    g_errors.clear();

    // A target whose int is 8 bytes: no long form is wide.
    Supplier ilp64;
    // With all kinds at 8 bytes, the long forms fall back to the int fetches, while the pointer,
    // now 8 bytes itself, moves from get_uint to get_uint64.
    for (int k = 1; k < 10; ++k)
        ilp64.sizes[k] = 8;
    Result r = run("%ld%llu%p", {}, ilp64);
    EXPECT_EQ(r.supplier.calls,
              (std::vector<std::string>{"get_int(2)", "get_uint(3)", "get_uint64(1)"}));

    // Neither long nor long long is 8 bytes: no wide fetches either.
    Supplier narrow;
    // Kinds 6 and 7 are the signed and unsigned long long. With no 8-byte form left, "%lld" and
    // "%lx" fetch a plain int and unsigned int.
    narrow.sizes[6] = narrow.sizes[7] = 4;
    r = run("%lld%lx", {}, narrow);
    EXPECT_EQ(r.supplier.calls, (std::vector<std::string>{"get_int(2)", "get_uint(3)"}));
}

TEST_F(MtSprintfTest, PercentNIsRefusedAndConsumesOneArgument)
{
    gen_message_fn saved = gen_message_hook;
    gen_message_hook = capture_message;
    g_errors.clear();
    // The two "%n" use up 111 and 222, so "%d" gets 7. If they fetched nothing, it would print 111
    // and later arguments would be out of step.
    Result r = run("a%nb%nc%d", {I(111), I(222), I(7)});
    gen_message_hook = saved;
    EXPECT_EQ(r.out, "abc7");
    EXPECT_EQ(r.count, 4);
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[0], "3:%n format is not supported");
}

TEST_F(MtSprintfTest, UnfinishedDirectivesStopAtTheEnd)
{
    // Formats are copied to exact-size blocks, so a read past the NUL is
    // caught by the sanitizer build.
    for (const char *f : {"x%", "x%5", "x%-", "x%.", "x%l", "x%ll", "x%h", "x%L", "x%#0+ ",
                          "x%5.3", "x%.*"}) {
        // The one argument serves the '*' of the last format. An unfinished directive prints
        // nothing, so the "x" before it is the whole output.
        Result r = run(f, {I(1)});
        EXPECT_EQ(r.out, "x") << f;
        EXPECT_EQ(r.count, 1) << f;
    }
}

TEST_F(MtSprintfTest, LargePrecisionsAndWidthsAreExact)
{
    std::string s = fmt("%.5000d", {I(7)});
    ASSERT_EQ(s.size(), 5000u);
    EXPECT_EQ(s, std::string(4999, '0') + "7");

    // 5000 digits, 4998 zeros and "ff", stand in a field of 5010, which leaves ten spaces on the
    // right.
    s = fmt("%-5010.5000x|", {I(255)});
    EXPECT_EQ(s, std::string(4998, '0') + "ff" + std::string(10, ' ') + "|");

    // The octal prefix is part of the precision: 297 zeros and "010" make exactly 300 characters.
    s = fmt("%#.300o", {I(8)});
    EXPECT_EQ(s, std::string(297, '0') + "010");

    // The sign counts towards the width of 400: one sign, 398 zeros and the digit. For a negative
    // value '+' changes nothing.
    s = fmt("%+0400d", {I(-5)});
    EXPECT_EQ(s, "-" + std::string(398, '0') + "5");

    s = fmt("%3000s", {S("x")});
    EXPECT_EQ(s, std::string(2999, ' ') + "x");

}

// Adds up the lengths and stores no text, so an output of over two billion characters takes no
// memory on the receiving side.
void count_only(void *p, const char *, size_t len)
{
    *static_cast<int64_t *>(p) += static_cast<int64_t>(len);
}

TEST_F(MtSprintfTest, OversizedNumbersInTheFormatSaturate)
{
    // Digits beyond what fits an int saturate instead of wrapping; the
    // output is only counted here.
    for (const char *f : {"%.99999999999999999999d", "%99999999999999999999d"}) {
        Supplier s;
        s.args = {I(0)};
        int64_t written = 0;
        int64_t n = mt_vsprintf(f, &written, &s, count_only, size_of_kind, get_int, get_uint,
                                get_int64, get_uint64, get_double, get_long_double, get_string,
                                free_string);
        // The field is exactly as long as the saturated number, 2147483647. No string is fetched,
        // so g_current is not needed for these calls.
        EXPECT_EQ(n, INT32_MAX) << f;
        EXPECT_EQ(written, INT32_MAX) << f;
    }
}

// Style g picks its form by exponent: 100000 (exponent 5) and 0.0001 (exponent -4) stay fixed,
// while 1000000 and 0.00001 turn to e form.
TEST_F(MtSprintfTest, DecimalFloating)
{
    // A tie in decimal digits rounds away from zero: 25 to one digit gives "3e+01", where C
    // libraries that round to even give 2e+01. A carry moves the exponent, so 9.9996 to three
    // places is "1.000e+01". Past the significant digits come zeros, not the exact binary value,
    // as 1e30 shows.
    check_table({
        {"%e", {D(0.0)}, "0.000000e+00"},
        {"%.0e", {D(12345.0)}, "1e+04"},
        {"%#.0e", {D(12345.0)}, "1.e+04"},
        {"%E", {D(1.5e-123)}, "1.500000E-123"},
        {"%.3e", {D(9.9996)}, "1.000e+01"},
        {"%g", {D(100000.0)}, "100000"},
        {"%g", {D(1000000.0)}, "1e+06"},
        {"%g", {D(0.0001)}, "0.0001"},
        {"%g", {D(0.00001)}, "1e-05"},
        {"%G", {D(1e-10)}, "1E-10"},
        {"%g", {D(0.1234567)}, "0.123457"},
        {"%g", {D(0.0)}, "0"},
        {"%.0g", {D(25.0)}, "3e+01"},
        {"%#g", {D(1.0)}, "1.00000"},
        {"%g", {D(2.5)}, "2.5"},
        {"%.0f", {D(0.6)}, "1"},
        {"%.0f", {D(0.4)}, "0"},
        {"%#.0f", {D(2.0)}, "2."},
        {"%f", {D(1.5)}, "1.500000"},
        {"%F", {D(1.5)}, "1.500000"},
        {"%.2f", {D(0.001)}, "0.00"},
        {"%08.2f", {D(-1.5)}, "-0001.50"},
        {"%+f", {D(1.0)}, "+1.000000"},
        {"% f", {D(1.0)}, " 1.000000"},
        {"%10.3f|", {D(3.14159)}, "     3.142|"},
        {"%-10.3f|", {D(3.14159)}, "3.142     |"},
        {"%15e", {D(1.0)}, "   1.000000e+00"},
        {"%010.2e", {D(-1.5)}, "-01.50e+00"},
        {"%Lf", {D(2.0)}, "2.000000"},
        {"%f", {D(1e30)}, "1" + std::string(30, '0') + ".000000"},
    });
}

TEST_F(MtSprintfTest, FloatSignsNansAndInfinities)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With the fix switch on, a negative zero loses its sign and a NaN prints "-nan" whatever its
    // sign bit. Infinity stays lower case under 'E' and 'G' and takes '0' fill like a number.
    check_table({
        {"%e", {D(-0.0)}, "0.000000e+00"},
        {"%08f", {D(inf)}, "00000inf"},
        {"%E", {D(inf)}, "inf"},
        {"%G", {D(-inf)}, "-inf"},
        {"%f", {D(nan)}, "-nan"},
        {"%f", {D(-nan)}, "-nan"},
        {"%6f|", {D(inf)}, "   inf|"},
        {"%+f", {D(inf)}, "+inf"},
        {"%a", {D(-inf)}, "-inf"},
    });
    // With the switch off, the sign bit decides again for both the zero and the NaN.
    SetSwitch("FixFloatExpFormat", 0);
    check_table({
        {"%e", {D(-0.0)}, "-0.000000e+00"},
        {"%f", {D(nan)}, "nan"},
        {"%f", {D(-nan)}, "-nan"},
    });
}

TEST_F(MtSprintfTest, ExponentFieldsWithTheFixSwitchOff)
{
    // On: a left-adjusted field with an exponent gets no fill at all.
    EXPECT_EQ(fmt("%-15e|", {D(1.0)}), "1.000000e+00|");
    EXPECT_EQ(fmt("%-15f|", {D(1.0)}), "1.000000       |");
    // Off: the remaining width pads the exponent text again.
    SetSwitch("FixFloatExpFormat", 0);
    // Three spaces precede the mantissa and seven more the exponent, so a field meant to be 15
    // wide comes out 22 wide.
    EXPECT_EQ(fmt("%15e|", {D(1.0)}), "   1.000000       e+00|");
    EXPECT_EQ(fmt("%-15e|", {D(1.0)}), "1.000000   e+00       |");
    // Without a width there is nothing to fill, and the text is the same as with the switch on.
    EXPECT_EQ(fmt("%e", {D(1.0)}), "1.000000e+00");
}

TEST_F(MtSprintfTest, LongFractionsEndInASeparateRunOfZeros)
{
    Result r = run("%.60f", {D(0.5)});
    EXPECT_EQ(r.out, "0.5" + std::string(59, '0'));
    EXPECT_EQ(r.count, 62);
    // The last four zeros (fraction positions 56 to 59) go one at a time.
    ASSERT_GE(r.sink.writes.size(), 5u);
    size_t n = r.sink.writes.size();
    for (size_t i = n - 4; i < n; ++i)
        EXPECT_EQ(r.sink.writes[i], "0");
    // The write before the single zeros holds "0." and the first 56 fraction digits, 58
    // characters; with the four zeros that makes 62.
    EXPECT_EQ(r.sink.writes[n - 5].size(), 58u);

    // A left-adjusted field with such a run gets no fill.
    EXPECT_EQ(fmt("%-70.60f|", {D(1.0)}), "1." + std::string(60, '0') + "|");
    // Right-adjusted, the run counts towards the width.
    EXPECT_EQ(fmt("%64.60f", {D(1.0)}), "  1." + std::string(60, '0'));

    // Integer digits are never part of the run; every fraction digit of a
    // large value is.
    std::string big = fmt("%306.2f", {D(1e300)});
    // 301 integer digits and ".00" are 304 characters, so two spaces fill the field. The 17
    // significant digits start at index 2, and from index 19 zeros run up to the point at index
    // 303.
    ASSERT_EQ(big.size(), 306u);
    EXPECT_EQ(big.substr(0, 3), "  1");
    EXPECT_EQ(big.find_first_not_of('0', 2 + 17), big.size() - 3);  // 17 digits, then zeros
    EXPECT_EQ(big.substr(303), ".00");

    std::string tiny = fmt("%.400f", {D(1e-300)});
    ASSERT_EQ(tiny.size(), 402u);
    // The first significant digit of 1e-300 is the 300th of the fraction: "0." and 299 zeros put
    // it at index 301.
    EXPECT_EQ(tiny.substr(0, 301), "0." + std::string(299, '0'));
    EXPECT_EQ(tiny[301], '1');

    std::string e = fmt("%.70e", {D(1.0)});
    EXPECT_EQ(e, "1." + std::string(70, '0') + "e+00");

    // g drops the run with the other trailing zeros.
    EXPECT_EQ(fmt("%.80g", {D(0.5)}), "0.5");

    std::string huge = fmt("%.100000f", {D(2.0)});
    // Two characters for "2." and 100000 zeros; the length is set by the format alone.
    EXPECT_EQ(huge.size(), 100002u);
    EXPECT_EQ(huge.find_first_not_of('0', 2), std::string::npos);
}

TEST_F(MtSprintfTest, HexadecimalFloating)
{
    // Hex digits round to nearest, with ties to even: 1.5 to no digits becomes 2, while 2.5 is
    // 0x1.4p+1 and drops to 0x1p+1. A denormal keeps a leading 0 and the exponent -1022. In
    // "%020a" the zeros go between "0x" and the digits: 2 + 14 + 4 = 20.
    check_table({
        {"%a", {D(1.0)}, "0x1p+0"},
        {"%.1a", {D(1.0)}, "0x1.0p+0"},
        {"%A", {D(0.5)}, "0X1P-1"},
        {"%a", {D(0.0)}, "0x0p+0"},
        {"%a", {D(-0.0)}, "0x0p+0"},
        {"%a", {D(-0.5)}, "-0x1p-1"},
        {"%.0a", {D(1.5)}, "0x2p+0"},
        {"%.0a", {D(1.75)}, "0x2p+0"},
        {"%.0a", {D(1.25)}, "0x1p+0"},
        {"%.0a", {D(2.5)}, "0x1p+1"},  // 0x1.4p+1 rounds down
        {"%.1a", {D(1.03125)}, "0x1.0p+0"},  // 0x1.08: a tie, kept even
        {"%.1a", {D(1.09375)}, "0x1.2p+0"},  // 0x1.18: a tie, rounded up to even
        {"%#a", {D(1.0)}, "0x1.p+0"},
        {"%a", {D(1.0 / 3)}, "0x1.5555555555555p-2"},
        {"%A", {D(255.0 / 256)}, "0X1.FEP-1"},
        {"%.15a", {D(1.0)}, "0x1.000000000000000p+0"},
        {"%a", {D(std::numeric_limits<double>::denorm_min())}, "0x0.0000000000001p-1022"},
        {"%a", {D(std::numeric_limits<double>::max())}, "0x1.fffffffffffffp+1023"},
        {"%020a", {D(1.0)}, "0x" + std::string(14, '0') + "1p+0"},
        {"%+a", {D(2.0)}, "+0x1p+1"},
        {"% 10a|", {D(1.0)}, "    0x1p+0|"},
        {"%-10a|", {D(1.0)}, "0x1p+0    |"},
        {"%La", {D(1.0)}, "0x1p+0"},
    });
    // A double has at most 13 hex digits after the point; a larger precision is filled up with
    // zeros.
    std::string big = fmt("%.3000a", {D(1.0)});
    EXPECT_EQ(big, "0x1." + std::string(3000, '0') + "p+0");
}

TEST_F(MtSprintfTest, HexFloatStringEntryPoint)
{
    struct {
        double value;
        char conversion;
        int32_t precision;
        bool space;
        const char *want;
    } cases[] = {
        {1.0, 'a', -1, false, "0x1p+0"},
        {0.5, 'A', 3, true, " 0X1.000P-1"},
        {-2.0, 'a', 15, false, "-0x1.000000000000000p+1"},
        {1.5, 'a', 0, false, "0x2p+0"},
    };
    for (const auto &c : cases) {
        // Precision -1 prints just the digits needed, and the last argument puts a space before a
        // positive value. The caller owns the returned text and frees it through gen_free_hook.
        char *text = mt_hex_float_string(c.value, c.conversion, 0, c.precision, c.space);
        EXPECT_STREQ(text, c.want);
        gen_free_hook(text);
    }
}

TEST_F(MtSprintfTest, SwitchedOffConversionsPrintTheLetterAndFetchNothing)
{
    SetSwitch("SupportFloatF", 0);
    // If the switched-off "%F" fetched its argument, the 5 would be gone before "%d".
    Result r = run("%F|%d", {I(5)});
    EXPECT_EQ(r.out, "F|5");
    EXPECT_EQ(r.supplier.calls, std::vector<std::string>{"get_int(2)"});
    // The width still applies to the printed letter.
    EXPECT_EQ(fmt("%3F|", {}), "  F|");

    SetSwitch("SupportHexFloatFormat", 0);
    r = run("%a%A|%d", {I(6)});
    EXPECT_EQ(r.out, "aA|6");
    EXPECT_EQ(r.supplier.calls, std::vector<std::string>{"get_int(2)"});
    // The decimal conversions are untouched.
    EXPECT_EQ(fmt("%f", {D(0.25)}), "0.250000");
}

TEST_F(MtSprintfTest, LocaleDecimalPoint)
{
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because later setlocale calls may overwrite the string that the pointer refers to.
    std::string restore = saved ? saved : "C";
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    bool found = false;
    // The same locale has different names on different systems; the first one installed is used. A
    // failed attempt leaves the current locale as it was.
    for (const char *n : names)
        if (std::setlocale(LC_NUMERIC, n)) {
            found = true;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a comma decimal point installed";
    std::string f = fmt("%.2f %.1e %g %a", {D(1.5), D(2.5), D(0.25), D(1.5)});
    // Put back before the check, so that a failure does not carry the comma into other tests.
    std::setlocale(LC_NUMERIC, restore.c_str());
    EXPECT_EQ(f, "1,50 2,5e+00 0,25 0x1,8p+0");
}

// This path hands over one character at a time, unlike the runs that mt_vsprintf writes.
void collect_text(void *p, const char *text, size_t len)
{
    static_cast<std::string *>(p)->append(text, len);
    EXPECT_EQ(len, 1u);
}

int32_t with_writer(std::string *out, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = mt_format_with_writer(format, ap, out, collect_text);
    va_end(ap);
    return n;
}

TEST_F(MtSprintfTest, FormatWithWriterUsesTheLibraryFormatter)
{
    std::string out;
    EXPECT_EQ(with_writer(&out, "%s=%I64d %#x", "v", static_cast<int64_t>(-3), 0), 6);
    // The library formatter's rules: "%#x" of 0 is "0".
    EXPECT_EQ(out, "v=-3 0");
}

// Seeded random formats and arguments: the engine must not crash or read
// out of bounds (sanitizer build), and the count always matches the output.
TEST_F(MtSprintfTest, RandomFormatsFuzz)
{
    // A fixed seed makes a failing format come back in the next run.
    std::mt19937_64 rng(20240611);
    const char *pieces[] = {"%", "-", "+", "0", " ", "#", "*", ".", "1", "9", "37", "l", "ll",
                            "L", "h", "d", "i", "r", "R", "u", "o", "x", "X", "p", "P", "c",
                            "s", "e", "E", "f", "F", "g", "G", "a", "A", "n", "%", "q", "ab",
                            "\t", "120", ".60"};
    const double specials[] = {0.0, -0.0, 1.0, -1.5, 1e308, -1e-308, 4.9e-324, 0.1, 9.5,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 123456789.125};
    const char *strings[] = {"", "abc", "a somewhat longer string", nullptr};
    const char *lengths[] = {"l", "ll", "L", "h"};
    gen_message_fn saved = gen_message_hook;
    gen_message_hook = capture_message;
    int64_t total = 0;
    size_t calls = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::string format;
        int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            // About a quarter of the parts are one to four loose pieces; the others are built in
            // directive order, so that they reach the conversions more often.
            if (rng() % 4 == 0) {
                // Loose pieces: odd orders, unfinished directives.
                for (int k = static_cast<int>(rng() % 4); k >= 0; --k)
                    format += pieces[rng() % (sizeof pieces / sizeof *pieces)];
                continue;
            }
            format += '%';
            for (int k = static_cast<int>(rng() % 3); k > 0; --k)
                format += "-+0 #"[rng() % 5];
            // A third get a width, and a quarter of those take it from an argument. The precision
            // below follows the same odds.
            if (rng() % 3 == 0)
                format += rng() % 4 ? std::to_string(rng() % 40) : std::string("*");
            if (rng() % 3 == 0)
                format += rng() % 4 ? "." + std::to_string(rng() % 80) : std::string(".*");
            if (rng() % 3 == 0)
                format += lengths[rng() % 4];
            format += "diouxXpPcseEfFgGaAnr%q"[rng() % 22];
            if (rng() % 2)
                format += "|";
        }
        std::vector<Arg> args;
        // A format can fetch more than twelve; the supplier then goes on with zeros and null
        // strings.
        for (int i = 0; i < 12; ++i) {
            Arg a;
            switch (rng() % 4) {
            case 0: a.i = static_cast<int64_t>(rng()); break;
            case 1: a.i = static_cast<int64_t>(rng() % 200) - 100; break;
            default: break;
            }
            // Two thirds come from the special values. The others scale a random 53-bit integer by
            // 2 to the power of -1100 to 899, from underflow up to very large finite numbers.
            a.d = rng() % 3 ? specials[rng() % (sizeof specials / sizeof *specials)]
                            : std::ldexp(static_cast<double>(rng() >> 11),
                                         static_cast<int>(rng() % 2000) - 1100);
            a.s = strings[rng() % 4];
            args.push_back(a);
        }
        Supplier s;
        s.int_limit = 100000;
        // Half of the runs use 8 bytes for every kind, the other half the 32-bit defaults, so both
        // ways of choosing a fetch are tried.
        if (rng() % 2)
            for (int k = 1; k < 10; ++k)
                s.sizes[k] = 8;
        s.args = args;
        g_current = &s;
        char *f = static_cast<char *>(gen_memdup(format.c_str(), format.size() + 1));
        int64_t written = 0;
        // The text is counted and not kept, since a '*' width can reach 99999 in any field.
        int64_t count = mt_vsprintf(f, &written, &s, count_only, size_of_kind, get_int, get_uint,
                                    get_int64, get_uint64, get_double, get_long_double,
                                    get_string, free_string);
        gen_free_hook(f);
        ASSERT_EQ(count, written) << format;
        ASSERT_EQ(s.strings_live, 0) << format;
        total += written;
        calls += s.calls.size();
        // Both switches flip together in about one round of eight, so later rounds run with them
        // on or off; the fixture turns them on again afterwards.
        if (rng() % 8 == 0) {
            FlipSwitch("FixFloatExpFormat");
            FlipSwitch("SupportFloatF");
        }
    }
    gen_message_hook = saved;
    g_errors.clear();
    // The run did format something and fetched arguments.
    EXPECT_GT(total, 100000);
    // Lower bounds that fail if the generator ever yields formats that print or fetch next to
    // nothing.
    EXPECT_GT(calls, 20000u);
}

}  // namespace
