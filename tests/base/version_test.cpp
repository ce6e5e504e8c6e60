/*
 * Checks version stamps, build times, release numbers and sequence numbers, with the values built
 * into the program and with made-up ones. The stamps and times live in global areas that the
 * functions under test read directly, so helpers write into those areas and StampTest saves them
 * before a test and restores them after it. The parsing functions take their text as an argument
 * and need no such care. The sequence number depends on the program directory, so a child process
 * sets that directory and reports the number, which the parent compares.
 */
#include "base/genversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "child_scenario.h"
#include "owned_text.h"
#include "scratch.h"

namespace {

// Turns a null result into visible text, so that null and an empty string compare as different and
// a failure can be printed.
std::string text_or_null(const char *s)
{
    return s ? std::string(s) : "(null)";
}

// The stamp text as it stands, without the blanks that pad the area.
std::string trimmed(const char *s)
{
    if (!s)
        return "(null)";
    std::string t(s);
    // For text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// An area holding "@(#)", body and blanks.
gen_stamp_area area_of(const std::string &body)
{
    gen_stamp_area a;
    memset(a.text, ' ', sizeof a.text);
    memcpy(a.text, "@(#)", 4);
    // Five bytes are not available to the body: four hold the marker and the last one holds the
    // terminator. A longer body is cut.
    memcpy(a.text + 4, body.data(), std::min(body.size(), sizeof a.text - 5));
    a.text[sizeof a.text - 1] = '\0';
    return a;
}

// Stores value in the global release area with the most significant byte first. Indexes count from
// the end of the array: with ten times, index 0 starts at byte 40 - 4 = 36 and index 9 at byte 0.
void set_time(int index, uint32_t value)
{
    uint8_t *p = gen_release_area.build_times + 4 * GEN_BUILD_TIME_COUNT - 4 * (index + 1);
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Tests that fill in stamps put the program's own back afterwards.
class StampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These are copies of whole structures, so a test may overwrite the global areas in any
        // way and TearDown still restores them.
        release_ = gen_release_area;
        custom_ = gen_custom_stamp_area;
        directory_ = gen_directory_stamp_area;
        revision_ = gen_revision_stamp_area;
    }
    void TearDown() override
    {
        gen_release_area = release_;
        gen_custom_stamp_area = custom_;
        gen_directory_stamp_area = directory_;
        gen_revision_stamp_area = revision_;
    }

    gen_release_block release_;
    gen_stamp_area custom_, directory_, revision_;
};

}  // namespace

TEST_F(StampTest, ProgramStampsAsBuilt)
{
    // The argument selects how much is skipped: 0 gives everything, 1 starts after the marker, 2
    // starts at the version, and 3 is out of range and gives null.
    EXPECT_EQ(trimmed(gen_release_stamp(0)), "@(#)Ostrix Project Group, Version 7.0");
    EXPECT_EQ(trimmed(gen_release_stamp(1)), "Ostrix Project Group, Version 7.0");
    EXPECT_EQ(trimmed(gen_release_stamp(2)), "Version 7.0");
    EXPECT_EQ(gen_release_stamp(3), nullptr);
    EXPECT_EQ(trimmed(gen_custom_stamp(1)), "[Customer version stamp space]");
    // Comparing the pointers shows that form 2 falls back to the whole text, marker included, for
    // this stamp.
    EXPECT_EQ(gen_custom_stamp(2), gen_custom_stamp(0));  // release only
    for (auto stamp : {gen_custom_stamp, gen_directory_stamp, gen_revision_stamp}) {
        EXPECT_EQ(stamp(3), nullptr);
        EXPECT_EQ(strlen(stamp(0)), static_cast<size_t>(GEN_STAMP_SIZE - 1));
    }
    for (int i = 0; i < GEN_BUILD_TIME_COUNT; ++i)
        EXPECT_EQ(gen_stamp_time(i), 0u);
}

TEST_F(StampTest, FilledInMeansDifferentFromTheTemplate)
{
    const std::string tmpl = "[Customer version stamp space]";
    // Each case starts from the template or another body and may alter one character, counted from
    // the end of the marker.
    struct Case {
        std::string body;   // stamp text after the marker
        int changed;        // index of the text to change, -1 none
        bool filled;
    } cases[] = {
        {tmpl, -1, false},
        {tmpl, 0, true},
        {tmpl, 378, true},    // the last character compared
        {tmpl, 379, false},   // past it
        {"[Customer", -1, true},
        {tmpl + " acme", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body + " / " + std::to_string(c.changed));
        gen_stamp_area a = area_of(c.body);
        // Index 378 alters text[382], which must be noticed; index 379 alters text[383], which
        // must not.
        if (c.changed >= 0)
            a.text[4 + c.changed] = 'Z';
        // Ends the stamp at text[13], after 4 marker and 9 body characters. The template still has
        // letters there, so the shorter stamp counts as filled in.
        if (c.body == "[Customer")
            a.text[4 + c.body.size()] = '\0';
        // The 4 skips the marker in the stamp, while the template is passed without one. The
        // result points into the stamp itself, just past the marker.
        const char *got = gen_stamp_if_set(a.text, gen_custom_template.text, 4);
        EXPECT_EQ(got, c.filled ? a.text + 4 : nullptr);
    }
    // A stamp that ends where the rest of the template is only blanks.
    gen_stamp_area blank_tail = area_of("ab");
    // The stamp becomes the marker and "ab". It is shorter than the template, but what the
    // template has left is only blanks, so the two count as equal.
    blank_tail.text[6] = '\0';
    gen_stamp_area short_template;
    // Copying from the fifth byte drops the marker, since templates have none. The temporary area
    // lives until the end of this statement, long enough for the copy.
    memcpy(short_template.text, area_of("ab").text + 4, GEN_STAMP_SIZE - 4);
    EXPECT_EQ(gen_stamp_if_set(blank_tail.text, short_template.text, 4), nullptr);
    EXPECT_EQ(gen_stamp_if_set(nullptr, short_template.text, 4), nullptr);
}

TEST(StampText, TrimsAndCuts)
{
    // Room for the 256 characters that are kept at most, and a terminator; the 300 letters below
    // are cut to that length.
    char buffer[257];
    EXPECT_EQ(gen_stamp_text(buffer, nullptr), nullptr);
    EXPECT_EQ(gen_stamp_text(buffer, "    "), nullptr);
    EXPECT_EQ(gen_stamp_text(buffer, ""), nullptr);
    EXPECT_EQ(text_or_null(gen_stamp_text(buffer, "x     ")), "x");
    // Only trailing white space goes, tabs and line ends included. The leading blank stays.
    EXPECT_EQ(text_or_null(gen_stamp_text(buffer, " a b\t\r\n")), " a b");
    std::string long_text(300, 'l');
    EXPECT_EQ(text_or_null(gen_stamp_text(buffer, long_text.c_str())),
              std::string(256, 'l'));
}

TEST_F(StampTest, BuildTimesAreBigEndianFromTheLastIndex)
{
    set_time(0, 0x01020304);
    set_time(9, 0xA0B0C0D0);
    EXPECT_EQ(gen_release_area.build_times[36], 0x01);
    EXPECT_EQ(gen_release_area.build_times[39], 0x04);
    EXPECT_EQ(gen_release_area.build_times[0], 0xA0);
    EXPECT_EQ(gen_stamp_time(0), 0x01020304u);
    EXPECT_EQ(gen_stamp_time(9), 0xA0B0C0D0u);
    EXPECT_EQ(gen_stamp_time(5), 0u);
    // An index past either end gives all bits set, which can be told apart from the 0 of a time
    // that was never filled in.
    EXPECT_EQ(gen_stamp_time(10), 0xFFFFFFFFu);
    EXPECT_EQ(gen_stamp_time(-1), 0xFFFFFFFFu);
}

TEST_F(StampTest, BannerShowsWhatIsFilledIn)
{
    // Both stamps keep the template's opening words and add to them, which is enough to make them
    // differ and appear in the banner.
    gen_custom_stamp_area = area_of("[Customer version stamp space] acme build");
    gen_directory_stamp_area = area_of("[Directory] buildhost:/src/ostrix");
    const uint32_t released = 1700000000;
    set_time(GEN_BUILD_TIME_RELEASE, released);
    time_t t = released;
    struct tm local;
    char date[64];
    // The expected date goes through local time as well, so the test does not depend on the time
    // zone. asctime_r ends its text with a newline, which the next line drops.
    ASSERT_NE(asctime_r(localtime_r(&t, &local), date), nullptr);
    std::string expected_date(date, strlen(date) - 1);

    const std::string body =
        "Copyright (c) Ostrix Project Group. All rights reserved.\n"
        "Release: Version 7.0\n"
        "Custom String: [Customer version stamp space] acme build\n"
        "Build Directory: [Directory] buildhost:/src/ostrix\n"
        "Release Date: " + expected_date + "\n";

    int32_t lines = -1;
    OwnedText named(version_information_string("SIM-ostrix", &lines));
    // The program name stands before the first line only, and the line count is the same with and
    // without it.
    EXPECT_EQ(named.str(), "SIM-ostrix: " + body);
    EXPECT_EQ(lines, 5);
    OwnedText anonymous(version_information_string(nullptr, &lines));
    EXPECT_EQ(anonymous.str(), body);
    EXPECT_EQ(lines, 5);

    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    version_information_print("SIM-ostrix", stream, &lines);
    EXPECT_EQ(lines, 5);
    rewind(stream);
    std::string printed;
    // ch is an int so that EOF stays different from every byte value.
    for (int ch; (ch = fgetc(stream)) != EOF;)
        printed += static_cast<char>(ch);
    fclose(stream);
    EXPECT_EQ(printed, "SIM-ostrix: " + body);
}

TEST_F(StampTest, BlankStampsGiveNoLine)
{
    // Blanks alone differ from the template and yet must give no line; the text x loses its 300
    // blanks; the untouched template counts as not filled in.
    struct Case {
        std::string custom;
        std::string line;  // "" for none
    } cases[] = {
        {std::string(379, ' '), ""},
        {"x" + std::string(300, ' '), "Custom String: x\n"},
        {"[Customer version stamp space]", ""},
    };
    for (const Case &c : cases) {
        gen_custom_stamp_area = area_of(c.custom);
        OwnedText banner(version_information_string(nullptr, nullptr));
        std::string text = banner.str();
        size_t at = text.find("Custom String:");
        if (c.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << text;
        } else {
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_EQ(text.substr(at, c.line.size()), c.line);
        }
    }
}

TEST(ReleaseNumbers, ParsedFromTheFirstNumberOfTheReleaseText)
{
    // On failure the numbers fall back to 7, 0, 0, except that parts already read are kept:
    // "v1.2.-3" fails but leaves 1 and 2. A major number of 0, as in "v0.3", is refused.
    struct Case {
        const char *text;
        int32_t major, minor, patch;
        bool ok;
    } cases[] = {
        {"ostrix v2023.5.4", 2023, 5, 4, true},
        {"Version 5.0 beta", 5, 0, 0, true},
        {"v12", 12, 0, 0, true},
        {"release 3.1", 3, 1, 0, true},
        {"v010.2", 8, 2, 0, true},  // a leading 0 reads as octal
        {"v1.2.-3", 1, 2, 0, false},
        {"v0.3", 7, 0, 0, false},
        {"no digits", 7, 0, 0, false},
        {"", 7, 0, 0, false},
        {nullptr, 7, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text_or_null(c.text));
        // Starting from -1 shows that the call sets all three numbers, even when it fails.
        int32_t major = -1, minor = -1, patch = -1;
        EXPECT_EQ(gen_parse_release_text(c.text, &major, &minor, &patch), c.ok);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
}

TEST(ReleaseNumbers, VersionTextsInLongAndShortForm)
{
    // A missing or blank release gives the program's own version. The long form returns the text
    // untouched, trailing blanks included. The short form drops a patch number of 0 and accepts
    // the word "Version" in capitals.
    struct Case {
        const char *release;
        bool short_form;
        const char *expected;
    } cases[] = {
        {nullptr, false, "Version 7.0"},
        {nullptr, true, "V7.0"},
        {"   ", false, "Version 7.0"},
        {"   ", true, "V7.0"},
        {"ostrix v2023.5.4   ", true, "V2023.5.4"},
        {"ostrix v2023.5.4   ", false, "ostrix v2023.5.4   "},
        {"ostrix v1.2.0", true, "V1.2"},
        {"Version 5.0 beta  \t ", true, "V5.0 beta"},
        {"VERSION 1.2.3", true, "V1.2.3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text_or_null(c.release) + (c.short_form ? " short" : " long"));
        char buffer[128];
        const char *got = gen_version_text_of(c.release, c.short_form, buffer);
        EXPECT_EQ(text_or_null(got), c.expected);
    }
    // The short form keeps at most 120 characters of the rest.
    std::string long_release = "Version " + std::string(200, 'r');
    // The longest short form is V, 120 characters and the terminator, 122 bytes in all, so 128 are
    // enough.
    char buffer[128];
    EXPECT_EQ(std::string(gen_version_text_of(long_release.c_str(), true, buffer)),
              "V" + std::string(120, 'r'));
}

TEST(ReleaseNumbers, TheProgramsOwnRelease)
{
    int32_t minor = -1, patch = -1;
    EXPECT_EQ(gen_release_numbers(&minor, &patch), 7);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(patch, 0);
    EXPECT_EQ(gen_release_major(), 7);
    EXPECT_STREQ(gen_version_string(true), "V7.0");
    // This compares pointers: the long form is the stamp text itself and not a copy.
    EXPECT_EQ(gen_version_string(false), gen_release_stamp(2));
}

TEST(SequenceNumbers, DefaultsByReleaseName)
{
    EXPECT_EQ(gen_default_sequence("v50"), 149);
    // Names are looked up one by one; v55 gets the same number as no name at all.
    EXPECT_EQ(gen_default_sequence("v54"), 219);
    EXPECT_EQ(gen_default_sequence("v55"), 1000000);
    EXPECT_EQ(gen_default_sequence(nullptr), 1000000);
}

// Runs in the child started by the test below, with the installation directory as its argument.
// Asking twice shows that the second call gives the same number.
CHILD_SCENARIO(VersionSequence)
{
    gen_setprogdir(scenario_arg().c_str());
    report("sequence=%d", gen_comp_sequence());
    report("again=%d", gen_comp_sequence());
    return 0;
}

class SequenceFile : public ScratchDir {};

TEST_F(SequenceFile, ReadFromTheDefaultsOfTheInstallation)
{
    // A .comp_sequence file decides whenever it exists: its 0 leads to the default 149 and not to
    // the 5 in .sequence. The second file counts only when the first is missing, and text that is
    // no number also gives 149.
    struct Case {
        const char *comp;      // null: no .comp_sequence
        const char *sequence;  // null: no .sequence
        int expected;
    } cases[] = {
        {"233\n", "5\n", 233},
        {"0\n", "5\n", 149},
        {nullptr, "77\n", 77},
        {nullptr, nullptr, 149},
        {"abc\n", nullptr, 149},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own directory, so the files of one case cannot be found by the next.
        std::string bin = mkdir("install" + std::to_string(n++));
        std::string defaults = bin + "/defaults";
        std::filesystem::create_directories(defaults);
        std::filesystem::create_directories(bin + "/target");
        if (c.comp)
            std::ofstream(defaults + "/.comp_sequence") << c.comp;
        if (c.sequence)
            std::ofstream(defaults + "/.sequence") << c.sequence;
        ScenarioOptions options;
        options.arg = bin;
        ScenarioResult r = run_scenario("VersionSequence", options);
        EXPECT_EQ(r.exit_code, 0);
        std::string expected = std::to_string(c.expected);
        EXPECT_EQ(r.lines, (std::vector<std::string>{"sequence=" + expected,
                                                     "again=" + expected}));
    }
}
