// Outside text repeated in messages: escapes, the cut and its marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/genexcerpt.h"

namespace {

// The bytes an excerpt's escaped text stands for (no cut in it).
std::string ExcerptDecoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'r')
            out += '\r';
        else if (e == 'x')
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)), i += 2;
        else
            out += e;
    }
    return out;
}

TEST(Excerpt, EscapesEveryByteThatIsNotPrintableAscii)
{
    const struct {
        std::string_view in;
        const char *want;
    } cases[] = {
        {"", ""},
        {"plain text, \"quotes\" and 'marks' ~!", "plain text, \"quotes\" and 'marks' ~!"},
        {"back\\slash", "back\\\\slash"},
        {"line\nfeed\ttab\rreturn", "line\\nfeed\\ttab\\rreturn"},
        {"\x1b[31mred\a", "\\x1b[31mred\\x07"},
        {std::string_view("nul\0byte", 8), "nul\\x00byte"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
        // UTF-8 beyond ASCII is escaped byte by byte.
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"\x1f\x20", "\\x1f "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gen_excerpt(c.in), c.want) << c.want;
        EXPECT_EQ(ExcerptDecoded(gen_excerpt(c.in)), c.in) << c.want;
    }
    EXPECT_EQ(gen_excerpt(static_cast<const char *>(nullptr)), "");
    // A C string ends at its NUL.
    EXPECT_EQ(gen_excerpt("ab\0cd"), "ab");
}

TEST(Excerpt, LongTextsKeepTheirStartAndEndRoundTheMarker)
{
    const std::string as(1000, 'a');
    const std::string mixed = "START" + std::string(300, 'm') + "END";
    const std::string controls(100, '\x01');
    std::string escaped_newlines;
    for (int i = 0; i < 60; ++i)
        escaped_newlines += "\\n";
    const struct {
        std::string in;
        size_t limit;
        std::string want;
    } cases[] = {
        // At the limit nothing is cut; one byte more is.
        {std::string(200, 'a'), 200, std::string(200, 'a')},
        {std::string(201, 'a'), 200, std::string(100, 'a') + "...(201 bytes)..." + std::string(100, 'a')},
        {as, 200, std::string(100, 'a') + "...(1000 bytes)..." + std::string(100, 'a')},
        {mixed, 20, "STARTmmmmm...(308 bytes)...mmmmmmmEND"},
        // The width counts the escaped form; an escape is never split.
        {std::string(60, '\n'), 120, escaped_newlines},
        {std::string(60, '\n'), 119, escaped_newlines.substr(0, 58) + "...(60 bytes)..." +
                                           escaped_newlines.substr(0, 58)},
        {controls, 10, "\\x01...(100 bytes)...\\x01"},
        {controls, 7, "...(100 bytes)..."},
        {"ab\x01" + std::string(20, 'z'), 8, "ab...(23 bytes)...zzzz"},
        {"abc", 0, "...(3 bytes)..."},
        {"", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gen_excerpt(c.in, c.limit), c.want) << c.want;
    EXPECT_EQ(gen_excerpt(as.c_str()), gen_excerpt(std::string_view(as)));
}

// Over many mixed texts and limits: what is kept, decoded, is the text's
// own start and end, and it is never wider than the limit.
TEST(Excerpt, KeptPartsAreTheTextsOwnBytesWithinTheLimit)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string in(next() % 400, '\0');
        for (char &c : in) {
            const uint32_t r = next() % 4;
            c = static_cast<char>(r == 0 ? next() % 256 : 'a' + next() % 26);
        }
        const size_t limit = next() % 300;
        const std::string out = gen_excerpt(in, limit);
        const std::string marker = "...(" + std::to_string(in.size()) + " bytes)...";
        const size_t at = out.find(marker);
        if (at == std::string::npos) {
            ASSERT_LE(out.size(), limit);
            ASSERT_EQ(ExcerptDecoded(out), in);
            continue;
        }
        const std::string head = out.substr(0, at);
        const std::string tail = out.substr(at + marker.size());
        ASSERT_LE(head.size(), limit / 2);
        ASSERT_LE(tail.size(), limit / 2);
        const std::string h = ExcerptDecoded(head), t = ExcerptDecoded(tail);
        ASSERT_LT(h.size() + t.size(), in.size());
        ASSERT_EQ(in.substr(0, h.size()), h);
        ASSERT_EQ(in.substr(in.size() - t.size()), t);
        for (char c : out)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f);
    }
}

// A message said already, repeated: the escapes its caller wrote stay as
// they are and whole, what came raw is escaped, and the cut keeps whole
// units within the limit.
TEST(Excerpt, ASaidMessageIsEscapedOnlyWhereItWasNot)
{
    const struct {
        std::string in;
        size_t limit;
        const char *want;
    } cases[] = {
        {"plain", 200, "plain"},
        {"text '\\x1b' and \\\\ and \\n", 200, "text '\\x1b' and \\\\ and \\n"},
        // What its caller left raw.
        {"raw \x1b[2J and \x7f", 200, "raw \\x1b[2J and \\x7f"},
        {"two\nlines", 200, "two\\nlines"},
        // A backslash that begins no escape stays one.
        {"C:\\dir \\x1 \\xg1 end\\", 200, "C:\\dir \\x1 \\xg1 end\\"},
        // An escape is never split: it goes whole into the cut.
        {"ab\\x1b" + std::string(20, 'z'), 8, "ab...(26 bytes)...zzzz"},
        {std::string(20, 'a') + "\\n", 8, "aaaa...(22 bytes)...aa\\n"},
        {"", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gen_excerpt_said(c.in, c.limit), c.want) << c.want;

    // An excerpt that fits comes back as it is, whatever it escaped.
    uint32_t seed = 777;
    for (int round = 0; round < 500; ++round) {
        std::string in(seed % 90, '\0');
        for (char &c : in) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        const std::string once = gen_excerpt(in, 1000);
        ASSERT_EQ(gen_excerpt_said(once, 1000), once);
        const std::string cut = gen_excerpt_said(once, 40);
        ASSERT_LE(cut.size(), 40 + std::string("...( bytes)...").size() + 4);
        for (char c : cut)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f);
    }
}

}  // namespace
