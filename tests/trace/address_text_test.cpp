// Address text in both directions, one table each.
#include <gtest/gtest.h>

#include <string>

#include "base/genalloc.h"
#include "trace/address_text.h"

namespace {

// Drives the address formatters and the parser from tables of literal rows, then joins both in a
// round trip. Each format row goes through the buffer, or-zero and scratch variants, which differ
// only in how a bare zero prints. Parse rows check both halves and the unread tail.
struct FormatCase {
    uint32_t hi, lo;
    int32_t width;
    char separator;
    const char *plain;    // FormatAddressText
    const char *or_zero;  // FormatAddressTextOrZero
};

TEST(AddressText, Formats)
{
    // Width counts bytes, two digits each: width 2 cuts 0x12345678 to 0x5678, and width 5 keeps
    // one byte of the high half 0x123456, giving 56 before 00000001.
    const FormatCase cases[] = {
        {0, 0, 0, 0, "0", "0x0"},
        {0, 0x8000, 0, 0, "0x8000", "0x8000"},
        {1, 2, 0, '_', "0x1_00000002", "0x1_00000002"},
        {1, 2, 0, 0, "0x100000002", "0x100000002"},
        {1, 2, 2, '_', "0x1_00000002", "0x1_00000002"},  // too narrow for the high half
        {0, 0x12345678, 2, 0, "0x5678", "0x5678"},
        {0, 0, 1, 0, "0x00", "0x00"},
        {0, 0xFF, 4, 0, "0x000000ff", "0x000000ff"},
        {0x1234, 0x89abcdef, 6, '_', "0x1234_89abcdef", "0x1234_89abcdef"},
        {0x123456, 0x1, 5, 0, "0x5600000001", "0x5600000001"},
        {0xA, 0xB, 12, ':', "0x0000000a:0000000b", "0x0000000a:0000000b"},
        {0xFFFFFFFF, 0xFFFFFFFF, 0, '_', "0xffffffff_ffffffff", "0xffffffff_ffffffff"},
        {0, 5, -3, 0, "0x5", "0x5"},
    };
    for (const FormatCase &c : cases) {
        // gadr takes the low half first, the reverse of the table's columns.
        const gadr a{c.lo, c.hi};
        SCOPED_TRACE(c.plain);
        char out[kAddressTextSize];
        FormatAddressText(a, out, c.width, c.separator);
        EXPECT_STREQ(out, c.plain);
        EXPECT_STREQ(FormatAddressTextOrZero(a, c.width, c.separator), c.or_zero);
        EXPECT_STREQ(FormatAddressTextScratch(a, c.width, c.separator), c.plain);
        // The allocating variant takes no separator, so only rows without one can be compared.
        if (c.separator == 0) {
            char *fresh = FormatAddressTextNew(a, c.width);
            EXPECT_STREQ(fresh, c.plain);
            gen_free_hook(fresh);
        }
    }
}

struct ParseCase {
    const char *text;
    char separator;
    uint32_t hi, lo;
    const char *rest;  // what follows the parsed text
};

TEST(AddressText, Parses)
{
    // Past eight digits the last eight form the low half, so 0x123489abcdef splits into 0x1234 and
    // 0x89abcdef. A leading 0 without x means octal.
    const ParseCase cases[] = {
        {"0x1234_89abcdef", 0, 0x1234, 0x89abcdef, ""},
        {"0x1234:89abcdef rest", ':', 0x1234, 0x89abcdef, " rest"},
        {"0x123489abcdef", 0, 0x1234, 0x89abcdef, ""},
        {"0xffffffff", 0, 0, 0xffffffff, ""},  // eight digits: the low half only
        {"0x89abcdef,", 0, 0, 0x89abcdef, ","},
        {"4096", 0, 0, 4096, ""},
        {"010", 0, 0, 8, ""},
        {"0x1_00000002", '_', 1, 2, ""},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        gadr a{0, 0};
        const char *end = ParseAddressText(&a, c.text, c.separator);
        EXPECT_EQ(a.hi, c.hi);
        EXPECT_EQ(a.lo, c.lo);
        ASSERT_NE(end, nullptr);
        EXPECT_STREQ(end, c.rest);
    }
    // A null text returns null but still sets both halves to all ones.
    gadr a{0, 0};
    EXPECT_EQ(ParseAddressText(&a, nullptr, 0), nullptr);
    EXPECT_EQ(a.lo, 0xFFFFFFFFu);
    EXPECT_EQ(a.hi, 0xFFFFFFFFu);
}

TEST(AddressText, FormattedTextParsesBack)
{
    const gadr addresses[] = {{0, 0}, {0x80000000, 0}, {2, 1}, {0x89abcdef, 0x1234}};
    for (const gadr &a : addresses) {
        for (const int32_t width : {0, 8, 12}) {
            char out[kAddressTextSize];
            FormatAddressText(a, out, width, '_');
            // Starting from ones exposes a half left unwritten when the address is 0.
            gadr back{1, 1};
            ParseAddressText(&back, out, '_');
            EXPECT_EQ(back.lo, a.lo) << out;
            EXPECT_EQ(back.hi, a.hi) << out;
        }
    }
}

} // namespace
