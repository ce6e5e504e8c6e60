/*
 * Checks how switches get their values, which stage wins, and what is warned, exported and logged
 * on the way. Hashing, path comparison and section lookup are tested directly; the rest goes
 * through run_scenario, which runs a CHILD_SCENARIO body by name and gives back its reported
 * lines, standard error and exit code. ScenarioOptions carries the input (environment, switch
 * file, one argument string), and the scenario turns switch state into text with the helpers
 * below, so the tests compare text and not memory. Tests pick lines by index, so the number and
 * order of report calls in a scenario are part of its contract. The order of reads and changes
 * matters too, because changing a switch that was read before draws a warning.
 */
#include "base/gen_switch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/gen_switchfile.h"
#include "base/genalloc.h"
#include "base/mt_sprintf.h"
#include "base/genlibinit.h"
#include "child_scenario.h"
#include "switch_header.h"

// Switches of this test program. Everything that settles their values runs
// in scenarios (fresh processes): this process never initialises switches.
GSWITCH_DECLARE(FixHostBt, 1);
// The default is the opposite of FixHostBt's. A stage that sets a switch to the value it already
// has leaves the source at "Compiled In", so turning a switch on can be observed here and turning
// one off on FixHostBt.
GSWITCH_DECLARE(TestSwitchOff, 0);

// The address returned is that of the record the header's declaration created in this file.
// HeaderRecords compares it with the records of the two other files.
GSwitch *shared_header_record_in_switch_test(void)
{
    return &gsw_SharedHeaderSwitch;
}

extern "C" {
// The linker defines these two names as the bounds of the section "gswitch". Weak lets the program
// link when no such section exists, in which case both addresses are null. Hidden binds them to
// this module's own section and not to that of a loaded library.
extern GSwitch __start_gswitch[] __attribute__((weak, visibility("hidden")));
extern GSwitch __stop_gswitch[] __attribute__((weak, visibility("hidden")));
}

// Sections named to probe the 8-character name field of the section lookup.
__attribute__((used, section("gswlong9x"))) static char long_section_probe[16] = {1};

namespace {

// Gives the text the scenarios report for one switch, such as "FixHostBt=0 Runtime". The name is
// passed separately and is not taken from the record.
std::string state_of(const char *name, GSwitch *gsw)
{
    // The read has its own statement because it can be what settles the switch: ReadSwitches sees
    // environment and file values before any initialisation. The operands of + are evaluated in no
    // fixed order, so within the expression below the source name could be fetched before the
    // value is settled.
    uint8_t value = GSwitch_Get(gsw);
    return std::string(name) + "=" + std::to_string(value) + " " + GSwitch_SourceName(gsw);
}

// Each call adds exactly two lines, FixHostBt first. ReadSwitches calls it twice, which is why its
// tests expect four lines and index them 0 to 3.
void report_state(const char *when)
{
    report("%s %s", when, state_of("FixHostBt", &gsw_FixHostBt).c_str());
    report("%s %s", when, state_of("TestSwitchOff", &gsw_TestSwitchOff).c_str());
}

// Words of a scenario argument, separated by '|'.
std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    // Without this return the loop would push one empty word, and a scenario run with no argument
    // would see an extra empty entry in its argv.
    if (text.empty())
        return words;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        // On the last word bar is npos, so the length is huge and substr cuts it to what is left.
        // Empty words are kept: "a||b" gives "a", "" and "b".
        words.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return words;
}

// Undoes split_words for words that hold no '|'. A null entry is printed as "(null)", so a wrongly
// compacted argv shows up in the compared text and does not crash the scenario.
std::string joined_args(char **argv, int32_t argc)
{
    std::string out;
    for (int32_t i = 0; i < argc; i++) {
        if (i)
            out += '|';
        out += argv[i] ? argv[i] : "(null)";
    }
    return out;
}

std::string env_or_unset(const char *name)
{
    // The quotes keep a variable set to the empty string ('') apart from one that is not set
    // (unset).
    const char *value = getenv(name);
    return value ? std::string("'") + value + "'" : "unset";
}

std::string exported_words(void)
{
    std::string out;
    // The list is only read here. It keeps the order of export and holds repeats: RuntimeChanges
    // sets one switch twice by name and finds two entries for it.
    for (const GSwitchArg *a = GSwitch_ExportedArgs(); a; a = a->next) {
        if (!out.empty())
            out += '|';
        out += a->text;
    }
    return out;
}

// A newline ends a line and does not separate two, so a final newline adds no empty entry, while a
// blank line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty
// vector.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // Text without a final newline ends at its own size. start then becomes size + 1, which
        // still ends the loop.
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// What a warning looks like on standard error before start-up has named
// the program.
std::string warning(const std::string &text)
{
    return "warning: " + text;
}

}  // namespace

// ---- Pure functions (this process) ----------------------------------------

TEST(SwitchHash, FoldsCaseAndSignExtends)
{
    // The hash starts at 0 and for each character multiplies by 37 and adds the lower-case
    // character. "AB" therefore gives 97 * 37 + 98 = 3687, the same as "ab", and "a\xff" gives
    // 3589 - 1 = 3588.
    EXPECT_EQ(GSwitch_Hash(""), 0u);
    EXPECT_EQ(GSwitch_Hash("a"), 97u);
    EXPECT_EQ(GSwitch_Hash("AB"), 97u * 37 + 98);
    EXPECT_EQ(GSwitch_Hash("FixHostBt"), GSwitch_Hash("fixhostbt"));
    // Characters count as signed: 0xff adds -1.
    EXPECT_EQ(GSwitch_Hash("\xff"), UINT64_MAX);
    EXPECT_EQ(GSwitch_Hash("a\xff"), 97u * 37 - 1);
}

// Letters are compared without case and both kinds of slash count as the same character, but
// nothing else is normalised: a trailing slash still makes a difference. Null is the same as empty
// text. RegisterConflict shows the same rule at work, where two spellings of one path count as one
// file.
TEST(SwitchPaths, PathEqualityRules)
{
    struct Case {
        const char *a;
        const char *b;
        bool equal;
    } cases[] = {
        {"src/a/B.txt", "SRC\\a\\b.txt", true},
        {"a", "a/", false},
        {nullptr, "", true},
        {nullptr, nullptr, true},
        {"a/b", "a/c", false},
        {"a\\b", "a/b", true},
        {"ab", "a", false},
        {"a-b", "a_b", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gen_path_equal(c.a, c.b), c.equal)
            << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
        // Swapping the arguments catches a comparison that stops at the end of one side only, as
        // "ab" against "a" could.
        EXPECT_EQ(gen_path_equal(c.b, c.a), c.equal);
    }
}

TEST(SwitchSources, NamesFollowTheCanonicalRecord)
{
    const struct {
        uint32_t source;
        const char *name;
    } cases[] = {
        {0, "Compiled In"},   {1, "Environment Variable"}, {2, "GSW File"},
        {3, "Command Line"},  {4, "Command Line Arg"},     {5, "Runtime"},
        {6, "Unknown"},       {99, "Unknown"},
    };
    for (const auto &c : cases) {
        // The records are filled by position, so the order of the fields in GSwitch matters here.
        // The fourth value is the pointer to the canonical record and the ninth is the source.
        GSwitch canonical = {"Probe", 0, {}, nullptr, 0, 0, 0, 0, c.source, "f", 1, {}};
        GSwitch other = {"Probe", 0, {}, &canonical, 0, 0, 0, 0, 0, "f", 1, {}};
        EXPECT_STREQ(GSwitch_SourceName(&canonical), c.name);
        // This record's own source is 0, so any other answer must come through its pointer. For
        // source 3 it has to say "Command Line" and not "Compiled In".
        EXPECT_STREQ(GSwitch_SourceName(&other), c.name);
    }
}

TEST(SwitchImage, SectionBoundsMatchTheRecordTable)
{
    // The assertion stops the test if the weak symbols did not resolve, since the walk below would
    // then have no table to go through.
    ASSERT_NE(__start_gswitch, nullptr);
    // The second argument selects the bound: 0 asks for the start of the section and 1 for its
    // end.
    uintptr_t start = gen_find_image_section("gswitch", 0);
    uintptr_t end = gen_find_image_section("gswitch", 1);
    EXPECT_EQ(start, reinterpret_cast<uintptr_t>(__start_gswitch));
    EXPECT_EQ(end, reinterpret_cast<uintptr_t>(__stop_gswitch));
    ASSERT_GT(end, start);
    // A remainder would mean padding or some other object in the section, and stepping through it
    // by sizeof(GSwitch) would then land between records.
    EXPECT_EQ((end - start) % sizeof(GSwitch), 0u);
    // Every 64-byte step holds a declared record.
    bool saw_fix_host_bt = false;
    for (GSwitch *p = __start_gswitch; p < __stop_gswitch; p++) {
        ASSERT_NE(p->name, nullptr);
        ASSERT_NE(p->file, nullptr);
        saw_fix_host_bt |= p == &gsw_FixHostBt;
    }
    EXPECT_TRUE(saw_fix_host_bt);
}

TEST(SwitchImage, NamesAreComparedAsEightByteFields)
{
    // The probe is the one object this file places in its section, so its address should be the
    // section's start.
    uintptr_t probe = reinterpret_cast<uintptr_t>(long_section_probe);
    // "gswlong9" (8 characters) is compared over 8 bytes and so finds the
    // section "gswlong9x"; the full 9-character name is never looked up.
    EXPECT_EQ(gen_find_image_section("gswlong9", 0), probe);
    EXPECT_EQ(gen_find_image_section("gswlong9x", 0), 0u);
    // A shorter name must match with its terminating NUL.
    EXPECT_EQ(gen_find_image_section("gswlong", 0), 0u);
    // This name has exactly eight characters, so it fails because no section carries it and not
    // because of its length. A failed lookup gives 0.
    EXPECT_EQ(gen_find_image_section("nosuchsc", 0), 0u);
}

TEST(SwitchModule, FileNameIsTheProgram)
{
    char self[PATH_MAX];
    // readlink writes no terminating NUL. One byte of the buffer is held back so that self[n]
    // stays in range even when the path fills the rest.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    EXPECT_STREQ(gen_module_file_name(), self);
}

// ---- The environment ------------------------------------------------------

CHILD_SCENARIO(ReadSwitches)
{
    // Reporting on both sides of GSwitch_Initialize shows that environment and file values already
    // reach code that reads a switch earlier. With argc 1 there are no words to take, so the
    // command line has no part in the result.
    report_state("before");
    int32_t argc = 1;
    char *argv[] = {const_cast<char *>("prog"), nullptr};
    GSwitch_Initialize(&argc, argv);
    report_state("after");
    return 0;
}

// The value must be exactly "0" or "1"; "10" is not cut to 1 and "true" is not understood. Setting
// FixHostBt to "1" matches its default, so no change takes place and the source stays "Compiled
// In".
TEST(SwitchEnvironment, OnlyZeroOrOneTakeEffect)
{
    struct Case {
        const char *variable;
        const char *value;
        std::vector<std::string> lines;
    } cases[] = {
        {"QVX_GSW_FixHostBt", "0",
         {"before FixHostBt=0 Environment Variable", "before TestSwitchOff=0 Compiled In"}},
        {"QVX_GSW_FixHostBt", "1",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=0 Compiled In"}},
        {"QVX_GSW_FixHostBt", "true",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=0 Compiled In"}},
        {"QVX_GSW_FixHostBt", "10",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=0 Compiled In"}},
        {"QVX_GSW_FixHostBt", "",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=0 Compiled In"}},
        // The variable carries the name exactly as declared.
        {"QVX_GSW_fixhostbt", "0",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=0 Compiled In"}},
        {"QVX_GSW_TestSwitchOff", "1",
         {"before FixHostBt=1 Compiled In", "before TestSwitchOff=1 Environment Variable"}},
    };
    for (const Case &c : cases) {
        ScenarioOptions options;
        options.env = {{c.variable, c.value}};
        ScenarioResult r = run_scenario("ReadSwitches", options);
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_EQ(r.lines.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + 2), c.lines);
        // Values that do not count are passed over in silence here, unlike bad lines in a switch
        // file.
        EXPECT_EQ(r.err, "");
    }
}

// The formatter's switches are registered ones: the environment, the switch
// file and the command line reach them like any other, and the formatter
// follows them ("%F" and "%a" print their letter when switched off).
void AppendText(void *sink, const char *text, size_t length)
{
    // sink is the string whose address EngineFormat hands to mt_vsprintf. The text is taken by its
    // length, so it need not end in a NUL.
    static_cast<std::string *>(sink)->append(text, length);
}

// The engine with every argument the double 1.5.
std::string EngineFormat(const char *format)
{
    std::string text;
    // The formatter fetches its arguments through callbacks, one for each kind. Both
    // floating-point ones give 1.5, whichever of them a conversion uses. The integer ones give 0
    // and the string one gives null, so formats passed here should keep to floating-point
    // conversions.
    mt_vsprintf(
        format, &text, nullptr, AppendText, [](void *, int32_t) { return 8; },
        [](void *, int32_t) { return 0; }, [](void *, int32_t) { return 0u; },
        [](void *, int32_t) { return int64_t{0}; }, [](void *, int32_t) { return uint64_t{0}; },
        [](void *, int32_t) { return 1.5; }, [](void *, int32_t) { return 1.5; },
        [](void *) { return static_cast<char *>(nullptr); }, nullptr);
    return text;
}

CHILD_SCENARIO(FormatterSwitches)
{
    // argv below holds pointers into these strings. The vector has to outlive argv and must not
    // grow or change once the pointers are taken.
    std::vector<std::string> words = split_words(scenario_arg());
    std::vector<char *> argv = {const_cast<char *>("prog")};
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The closing null is not counted: with no scenario argument argv holds two entries and argc
    // is 1.
    int32_t argc = static_cast<int32_t>(argv.size() - 1);
    GSwitch_Initialize(&argc, argv.data());
    report("%s", EngineFormat("%F|%a").c_str());
    for (const char *name : {"SupportFloatF", "SupportHexFloatFormat", "FixFloatExpFormat",
                             "HostProcessorsEnvVariable"}) {
        // The formatter's records are not declared in this file, so they are looked up by name. A
        // switch that was never registered prints -1 and "none", which cannot be mistaken for one
        // that is off.
        GSwitch *gsw = GSwitch_Find(name);
        report("%s=%d %s", name, gsw ? gsw->value : -1, gsw ? GSwitch_SourceName(gsw) : "none");
    }
    return 0;
}

TEST(SwitchFormatter, EveryStageReachesTheFormatterSwitches)
{
    ScenarioOptions plain;
    ScenarioResult r = run_scenario("FormatterSwitches", plain);
    ASSERT_EQ(r.lines.size(), 5u) << r.err;
    EXPECT_EQ(r.lines[0], "1.500000|0x1.8p+0");
    EXPECT_EQ(r.lines[1], "SupportFloatF=1 Compiled In");
    EXPECT_EQ(r.lines[2], "SupportHexFloatFormat=1 Compiled In");
    EXPECT_EQ(r.lines[3], "FixFloatExpFormat=1 Compiled In");
    EXPECT_EQ(r.lines[4], "HostProcessorsEnvVariable=1 Compiled In");

    ScenarioOptions staged;
    staged.program_name = "ostrix";
    staged.env = {{"QVX_GSW_SupportFloatF", "0"}};
    staged.with_gsw = true;
    staged.gsw = "SupportHexFloatFormat 0\n";
    staged.arg = "-QVXZFixFloatExpFormat";
    r = run_scenario("FormatterSwitches", staged);
    ASSERT_EQ(r.lines.size(), 5u) << r.err;
    EXPECT_EQ(r.lines[0], "F|a");
    EXPECT_EQ(r.lines[1], "SupportFloatF=0 Environment Variable");
    EXPECT_EQ(r.lines[2], "SupportHexFloatFormat=0 GSW File");
    EXPECT_EQ(r.lines[3], "FixFloatExpFormat=0 Command Line");
}

// ---- The switch file ------------------------------------------------------

TEST(SwitchFile, LaterLinesWinAndNamesIgnoreCase)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    options.with_gsw = true;
    // The 0 counts as a change, so FixHostBt ends at its default of 1 and yet has the source "GSW
    // File". A single "FixHostBt 1" would leave "Compiled In", as the next test shows. Blanks and
    // tabs around the words are allowed, and "01" is read as the number 1.
    options.gsw = "fixhostbt 0\nFixHostBt 1\n  TestSwitchOff\t01  \n";
    ScenarioResult r = run_scenario("ReadSwitches", options);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "before FixHostBt=1 GSW File");
    EXPECT_EQ(r.lines[1], "before TestSwitchOff=1 GSW File");
    EXPECT_EQ(r.err, "");
}

TEST(SwitchFile, MalformedLinesAreReportedAndDropped)
{
    ScenarioOptions options;
    options.program_name = "ostrix.exe";  // reads ostrix.gsw
    options.with_gsw = true;
    options.gsw =
        "# comment\n"
        "\n"
        "TestSwitchOff\n"
        "TestSwitchOff=1\n"
        "TestSwitchOff 2\n"
        "TestSwitchOff +1\n"
        "NoSuchSwitch 1\n"
        "TestSwitchOff 1 # on\n"
        "TestSwitchOff on\n"
        "\tTestSwitchOff -0\n"
        "FixHostBt 1\n";
    ScenarioResult r = run_scenario("ReadSwitches", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "before FixHostBt=1 Compiled In",
                           "before TestSwitchOff=0 Compiled In",
                           "after FixHostBt=1 Compiled In",
                           "after TestSwitchOff=0 Compiled In",
                       }));
    // Malformed lines are reported as the file is read; a name that matches
    // no switch only once initialisation knows every switch.
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{
                  warning("Invalid switch format on line 3: TestSwitchOff"),
                  warning("Invalid switch format on line 4: TestSwitchOff=1"),
                  warning("Invalid switch value 2 on line 5 for switch TestSwitchOff"),
                  warning("Trailing garbage after switch on line 6 for switch TestSwitchOff"),
                  warning("Trailing garbage after switch on line 8 for switch TestSwitchOff"),
                  warning("Invalid switch value format on line 9 for switch TestSwitchOff"),
                  warning("Trailing garbage after switch on line 10 for switch TestSwitchOff"),
                  warning("Unknown switch specified in .gsw file: NoSuchSwitch"),
              }));
}

// A line repeated in a warning is cut short and escaped; the rest of the
// warning is as it always was.
TEST(SwitchFile, LinesAndNamesAreRepeatedCutAndEscaped)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    options.with_gsw = true;
    options.gsw = "\x1b]0;title\x07 1\n" + std::string(300000, 'S') + " 1\n" +
                  "back\\slash\x01\t1\n" + "TestSwitchOff 1 \xc3\xa9\n";
    ScenarioResult r = run_scenario("ReadSwitches", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{
                  warning("Invalid switch format on line 1: \\x1b]0;title\\x07 1"),
                  warning("Invalid switch format on line 3: back\\\\slash\\x01\\t1"),
                  warning("Trailing garbage after switch on line 4 for switch TestSwitchOff"),
                  warning("Unknown switch specified in .gsw file: " + std::string(100, 'S') +
                          "...(300000 bytes)..." + std::string(100, 'S')),
              }));
}

// A file that is no switch file (binary bytes) draws a few warnings and one
// line that counts the rest.
TEST(SwitchFile, GarbageIsReportedInAFewLinesAndACount)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    options.with_gsw = true;
    // The last byte runs from 0x80 to 0xa7, which makes every line different and shows in the
    // warnings which lines were reported.
    for (int i = 0; i < 40; i++)
        options.gsw += std::string("\x7f\x01\x02") + static_cast<char>(0x80 + i) + "\n";
    options.gsw += "TestSwitchOff 1\n";
    ScenarioResult r = run_scenario("ReadSwitches", options);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 4u);
    // Lines after the garbage still count.
    EXPECT_EQ(r.lines[1], "before TestSwitchOff=1 GSW File");
    std::vector<std::string> want;
    // The first ten bad lines get a warning each, and the other 40 - 10 = 30 appear only in the
    // count. Two hex digits and the NUL fill the buffer exactly.
    for (int i = 0; i < 10; i++) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", 0x80 + i);
        want.push_back(warning("Invalid switch format on line " + std::to_string(i + 1) +
                               ": \\x7f\\x01\\x02\\x" + hex));
    }
    std::string program = r.program;
    want.push_back(
        warning("30 more invalid lines of " + program + ".gsw dropped without a warning each"));
    EXPECT_EQ(lines_of(r.err), want);
}

// The switch file's place holds no regular file: it is named in a warning
// and nothing is read from it, without waiting for a writer or for the end
// of a device.
TEST(SwitchFile, WhatIsNoRegularFileIsNotRead)
{
    // Each entry puts something other than a regular file at the path it is given. Opening a named
    // pipe for reading waits for a writer, and /dev/zero never reaches an end, so code that simply
    // opened and read the path would hang.
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"directory", [](const std::string &p) { std::filesystem::create_directory(p); }},
        {"named pipe", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
        {"link to /dev/zero", [](const std::string &p) { symlink("/dev/zero", p.c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScenarioOptions options;
        options.program_name = "ostrix";
        options.make_gsw = c.make;
        // The limit turns a hang into a failed test. The check that signal is 0 then shows that
        // the child ended by itself.
        options.time_limit = 10;
        // The environment value must survive, which shows that a rejected file does not disturb
        // what the earlier stage set.
        options.env = {{"QVX_GSW_TestSwitchOff", "1"}};
        ScenarioResult r = run_scenario("ReadSwitches", options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.signal, 0);
        ASSERT_EQ(r.lines.size(), 4u);
        EXPECT_EQ(r.lines[0], "before FixHostBt=1 Compiled In");
        EXPECT_EQ(r.lines[1], "before TestSwitchOff=1 Environment Variable");
        EXPECT_EQ(lines_of(r.err),
                  std::vector<std::string>{warning("The switch file " + r.program +
                                                   ".gsw is not a regular file: no switch is "
                                                   "read from it")});
    }
}

TEST(SwitchFile, OverridesTheEnvironment)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    options.with_gsw = true;
    // TestSwitchOff goes from 1 to 0, so the file becomes its source. FixHostBt is already 0 from
    // the environment, so the file's 0 is no change and the source stays "Environment Variable".
    options.gsw = "TestSwitchOff 0\nFixHostBt 0\n";
    options.env = {{"QVX_GSW_TestSwitchOff", "1"}, {"QVX_GSW_FixHostBt", "0"}};
    ScenarioResult r = run_scenario("ReadSwitches", options);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "before FixHostBt=0 Environment Variable");
    EXPECT_EQ(r.lines[1], "before TestSwitchOff=0 GSW File");
}

TEST(SwitchFile, MissingFileSaysNothing)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    // No switch file is created for this run. Its absence is an ordinary case and must leave
    // standard error empty.
    ScenarioResult r = run_scenario("ReadSwitches", options);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "before FixHostBt=1 Compiled In");
    EXPECT_EQ(r.err, "");
}

// ---- The command line -----------------------------------------------------

// Full start-up over the words of the argument, then the state.
CHILD_SCENARIO(CommandLine)
{
    std::vector<std::string> words = split_words(scenario_arg());
    std::vector<char *> argv;
    // The directory part lets the tests see that warnings name the program by its last component,
    // "prog: ", while argv[0] itself stays as it was.
    argv.push_back(const_cast<char *>("/opt/tools/prog"));
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int32_t argc = static_cast<int32_t>(argv.size()) - 1;
    // Start-up takes the switch words out of argv and lowers argc to match, so the reports below
    // must use the updated argc.
    gen_init(&argc, argv.data(), 0, 0);
    report("argv=%s", joined_args(argv.data(), argc).c_str());
    // Removing words has to keep argv[argc] null, since code that walks argv may stop at the null
    // and not at the count.
    report("terminated=%d", argv[argc] == nullptr);
    report("%s", state_of("FixHostBt", &gsw_FixHostBt).c_str());
    report("%s", state_of("TestSwitchOff", &gsw_TestSwitchOff).c_str());
    // A switch set on the command line is also written to the environment, where child processes
    // inherit it. These three lines are entries 4 to 6 of the eight lines the tests index.
    report("env FixHostBt=%s", env_or_unset("QVX_GSW_FixHostBt").c_str());
    report("env TestSwitchOff=%s", env_or_unset("QVX_GSW_TestSwitchOff").c_str());
    report("env NoSuchSwitch=%s", env_or_unset("QVX_GSW_NoSuchSwitch").c_str());
    report("exported=%s", exported_words().c_str());
    return 0;
}

TEST(SwitchCommandLine, WordsAreTakenUpToTheDoubleDash)
{
    ScenarioOptions options;
    // The first word turns FixHostBt off and is removed. Everything from "--" on stays in argv and
    // is not acted on; if the last word were taken, FixHostBt would end at 1 again. The export
    // list holds the setting in its -QVXArg form.
    options.arg = "-QVXZFixHostBt|x|--|-QVXXFixHostBt";
    ScenarioResult r = run_scenario("CommandLine", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "argv=/opt/tools/prog|x|--|-QVXXFixHostBt",
                           "terminated=1",
                           "FixHostBt=0 Command Line",
                           "TestSwitchOff=0 Compiled In",
                           "env FixHostBt='0'",
                           "env TestSwitchOff=unset",
                           "env NoSuchSwitch=unset",
                           "exported=-QVXArgZFixHostBt",
                       }));
    EXPECT_EQ(r.err, "");
}

// The words act from left to right. In the fourth case TestSwitchOff is turned on and then off, so
// it ends at 0 with the source "Command Line". Both settings are exported, in order and in the
// spelling typed, while the environment variable uses the declared name. Unknown names are
// exported and put in the environment as well, and the plain form adds a warning.
TEST(SwitchCommandLine, EveryFormAndItsMessages)
{
    struct Case {
        const char *words;
        const char *argv;
        const char *fix_host_bt;
        const char *test_switch_off;
        const char *env_test_switch_off;
        const char *env_no_such;
        const char *exported;
        const char *err;
    } cases[] = {
        {"-QVXX|y", "/opt/tools/prog|y", "FixHostBt=1 Compiled In",
         "TestSwitchOff=0 Compiled In", "unset", "unset", "",
         "prog: warning: No QVX XSwitch name specified, ignoring argument.\n"},
        // Meant for children and libraries as well: silent when unknown here.
        {"-QVXArgZNoSuchSwitch", "/opt/tools/prog", "FixHostBt=1 Compiled In",
         "TestSwitchOff=0 Compiled In", "unset", "'0'", "-QVXArgZNoSuchSwitch", ""},
        {"-QVXXNoSuchSwitch", "/opt/tools/prog", "FixHostBt=1 Compiled In",
         "TestSwitchOff=0 Compiled In", "unset", "'1'", "-QVXArgXNoSuchSwitch",
         "prog: warning: No QVX switch found for NoSuchSwitch, ignoring\n"},
        {"-QVXArgXTestSwitchOff|a|-QVXZtestswitchoff", "/opt/tools/prog|a",
         "FixHostBt=1 Compiled In", "TestSwitchOff=0 Command Line", "'0'", "unset",
         "-QVXArgXTestSwitchOff|-QVXArgZtestswitchoff", ""},
        {"-QVXArgXTestSwitchOff", "/opt/tools/prog", "FixHostBt=1 Compiled In",
         "TestSwitchOff=1 Command Line Arg", "'1'", "unset", "-QVXArgXTestSwitchOff", ""},
        // Prefixes are case-sensitive; other words stay where they are.
        {"-qvxzFixHostBt|-QVX|-QVXZFixHostBt", "/opt/tools/prog|-qvxzFixHostBt|-QVX",
         "FixHostBt=0 Command Line", "TestSwitchOff=0 Compiled In", "unset", "unset",
         "-QVXArgZFixHostBt", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        ScenarioOptions options;
        options.arg = c.words;
        ScenarioResult r = run_scenario("CommandLine", options);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_EQ(r.lines.size(), 8u);
        EXPECT_EQ(r.lines[0], std::string("argv=") + c.argv);
        EXPECT_EQ(r.lines[1], "terminated=1");
        EXPECT_EQ(r.lines[2], c.fix_host_bt);
        EXPECT_EQ(r.lines[3], c.test_switch_off);
        EXPECT_EQ(r.lines[5], std::string("env TestSwitchOff=") + c.env_test_switch_off);
        EXPECT_EQ(r.lines[6], std::string("env NoSuchSwitch=") + c.env_no_such);
        EXPECT_EQ(r.lines[7], std::string("exported=") + c.exported);
        EXPECT_EQ(r.err, c.err);
    }
}

// The warning for a name no switch has repeats it cut short and escaped.
TEST(SwitchCommandLine, UnknownNamesAreRepeatedCutAndEscaped)
{
    // The limit of 100 applies to the escaped text: \x1b takes four characters and "[2J" three,
    // which leaves room for 93 letters. The count in the middle is of the original bytes, 4 +
    // 100000 = 100004. Bytes of UTF-8 letters are escaped one by one.
    const struct {
        std::string word;
        std::string err;
    } cases[] = {
        {"-QVXX\x1b[2J" + std::string(100000, 'N'),
         "prog: warning: No QVX switch found for \\x1b[2J" + std::string(93, 'N') +
             "...(100004 bytes)..." + std::string(100, 'N') + ", ignoring\n"},
        {"-QVXZtab\tand\\", "prog: warning: No QVX switch found for tab\\tand\\\\, ignoring\n"},
        {"-QVXZ\xc3\xa9t\xc3\xa9",
         "prog: warning: No QVX switch found for \\xc3\\xa9t\\xc3\\xa9, ignoring\n"},
    };
    for (const auto &c : cases) {
        ScenarioOptions options;
        options.arg = c.word;
        ScenarioResult r = run_scenario("CommandLine", options);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_EQ(r.lines.size(), 8u);
        EXPECT_EQ(r.lines[0], "argv=/opt/tools/prog");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(SwitchCommandLine, PrecedenceOfAllStages)
{
    ScenarioOptions options;
    options.program_name = "ostrix";
    options.with_gsw = true;
    options.gsw = "TestSwitchOff 0\n";
    options.env = {{"QVX_GSW_TestSwitchOff", "1"}};
    options.arg = "-QVXXTestSwitchOff";
    ScenarioResult r = run_scenario("CommandLine", options);
    ASSERT_EQ(r.lines.size(), 8u);
    EXPECT_EQ(r.lines[3], "TestSwitchOff=1 Command Line");
}

// ---- Changes at run time --------------------------------------------------

// Never registered: not in the record table.
static GSwitch unlisted_switch = {"Unlisted", 0, {}, nullptr, 0, 0, 0, 0, 0, "x.cpp", 1, {}};

CHILD_SCENARIO(RuntimeChanges)
{
    // Read before initialisation, then changed: both warnings.
    GSwitch_Get(&gsw_FixHostBt);
    GSwitch_Modify(&gsw_FixHostBt, 0);
    report("%s", state_of("FixHostBt", &gsw_FixHostBt).c_str());
    // Changes by name are refused until initialisation is complete. This call returns false and
    // leaves an error line, while the change through the record above took effect.
    report("by name early=%d", GSwitch_SetByName("FixHostBt", 1, false));
    // A change to the value the switch already has keeps its source.
    GSwitch_Modify(&gsw_TestSwitchOff, 0);
    report("%s", state_of("TestSwitchOff", &gsw_TestSwitchOff).c_str());

    int32_t argc = 1;
    char *argv[] = {const_cast<char *>("prog"), nullptr};
    GSwitch_Initialize(&argc, argv);

    // The lower-case name finds the switch. The export list keeps the caller's spelling, while the
    // environment variable gets the declared one.
    report("by name=%d", GSwitch_SetByName("fixhostbt", 1, false));
    report("%s", state_of("FixHostBt", &gsw_FixHostBt).c_str());
    // Exported under the declared spelling, which registration reads.
    report("env=%s %s", env_or_unset("QVX_GSW_FixHostBt").c_str(),
           env_or_unset("QVX_GSW_fixhostbt").c_str());
    // Setting the value the switch already has succeeds without a warning, but it still adds an
    // entry to the export list.
    report("same=%d", GSwitch_SetByName("FixHostBt", 1, false));
    // The warning repeats the name escaped.
    report("unknown=%d", GSwitch_SetByName("No\x1bSuchSwitch", 0, false));
    // With true as the last argument an unknown name is passed on: it goes to the environment and
    // the export list, and the call returns true. With false, as above, it gets a warning and is
    // not exported.
    bool passed = GSwitch_SetByName("NoSuchSwitch", 0, true);
    report("passed=%d env=%s", passed, env_or_unset("QVX_GSW_NoSuchSwitch").c_str());
    // An empty or null name is refused even when unknown names are passed on. It adds nothing to
    // the export list and prints no message.
    bool empty = GSwitch_SetByName("", 1, true);
    bool null = GSwitch_SetByName(nullptr, 1, true);
    report("empty=%d null=%d", empty, null);
    report("exported=%s", exported_words().c_str());

    // A record outside the table is an error once initialisation is complete, but not a fatal one.
    // The read gives 1 although the record holds 0, and the change below leaves both value and
    // registered at 0.
    report("unlisted read=%d", GSwitch_Get(&unlisted_switch));
    GSwitch_Modify(&unlisted_switch, 1);
    report("unlisted value=%d registered=%d", unlisted_switch.value,
           unlisted_switch.registered);
    return 0;
}

TEST(SwitchRuntime, ChangesWarnAndExport)
{
    ScenarioResult r = run_scenario("RuntimeChanges");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "FixHostBt=0 Runtime",
                           "by name early=0",
                           "TestSwitchOff=0 Compiled In",
                           "by name=1",
                           "FixHostBt=1 Runtime",
                           "env='1' unset",
                           "same=1",
                           "unknown=0",
                           "passed=1 env='0'",
                           "empty=0 null=0",
                           "exported=-QVXArgXfixhostbt|-QVXArgXFixHostBt|-QVXArgZNoSuchSwitch",
                           "unlisted read=1",
                           "unlisted value=0 registered=0",
                       }));
    // The first GSwitch_Modify accounts for two warnings, one for the early use and one for
    // changing a switch already read. The later "Changing switch" line belongs to the first
    // successful change by name. Calls that repeat the current value add no line.
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{
                  warning("Attempting to modify switch FixHostBt that was used before "
                          "being initialized."),
                  warning("Changing switch FixHostBt which has been used in the past."),
                  "error: Attempted to modify switch by name before initialization is done.",
                  warning("Changing switch FixHostBt which has been used in the past."),
                  warning("Unknown switch name No\\x1bSuchSwitch, ignoring."),
                  "error: Unregistered switch Unlisted is being used after switch "
                  "initialization is complete.",
                  "error: Unregistered switch Unlisted is being modified after switch "
                  "initialization is complete.",
              }));
}

// ---- Records of one name --------------------------------------------------

CHILD_SCENARIO(HeaderRecords)
{
    GSwitch *records[] = {
        shared_header_record_in_switch_test(),
        shared_header_record_in_init_test(),
        shared_header_record_in_shlib_test(),
    };
    report("distinct=%d", records[0] != records[1] && records[1] != records[2]);
    for (GSwitch *r : records)
        report("read=%d", GSwitch_Get(r));
    // The change goes through the second record alone. All three must then read 0 with the source
    // "Runtime", which holds only if reads and changes both go to one shared record.
    GSwitch_Modify(records[1], 0);
    for (GSwitch *r : records)
        report("read=%d %s", GSwitch_Get(r), GSwitch_SourceName(r));
    GSwitch *canonical = GSwitch_Find("sharedheaderswitch");
    int pointing = 0;
    for (GSwitch *r : records)
        pointing += r->real_switch_ptr == canonical;
    report("canonical=%d", pointing);

    int32_t count = 0;
    GSwitch **all = nullptr;
    // GSwitch_ListAll fills in an array that the caller releases with gen_free_hook. The records
    // it points to are static and must not be freed.
    GSwitch_ListAll(&count, &all);
    int shared = 0, fix = 0, sample = 0, self_canonical = 0;
    for (int32_t i = 0; i < count; i++) {
        // Three records carry this name but one is expected in the list, since only canonical
        // records are listed. The last counter checks this for the whole list by requiring each
        // entry to point at itself.
        shared += strcmp(all[i]->name, "SharedHeaderSwitch") == 0;
        fix += strcmp(all[i]->name, "FixHostBt") == 0;
        sample += strcmp(all[i]->name, "SampleGSwitch") == 0;
        self_canonical += all[i]->real_switch_ptr == all[i];
    }
    report("listed shared=%d fix=%d sample=%d all canonical=%d", shared, fix, sample,
           self_canonical == count);
    gen_free_hook(all);
    return 0;
}

TEST(SwitchRecords, HeaderRecordsShareOneSwitch)
{
    ScenarioResult r = run_scenario("HeaderRecords");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "distinct=1",
                           "read=1",
                           "read=1",
                           "read=1",
                           "read=0 Runtime",
                           "read=0 Runtime",
                           "read=0 Runtime",
                           "canonical=3",
                           "listed shared=1 fix=1 sample=1 all canonical=1",
                       }));
}

// Two records of one name must come from one declaration.
CHILD_SCENARIO(RegisterConflict)
{
    // Registration keeps the addresses of these records, as the check on real_switch_ptr shows, so
    // they are static and outlive the calls. The first one registered under a name becomes the
    // canonical record. The file and line that follow the source decide whether a later record
    // agrees with it.
    static GSwitch first = {"Dup", 1, {}, nullptr, 0, 0, 0, 0, 0, "src/a/B.txt", 5, {}};
    static GSwitch same_place = {"dup", 1, {}, nullptr, 0, 0, 0, 0, 0, "SRC\\a\\b.txt", 5, {}};
    static GSwitch other_file = {"DUP", 1, {}, nullptr, 0, 0, 0, 0, 0, "src/c.txt", 5, {}};
    static GSwitch other_line = {"Dup", 1, {}, nullptr, 0, 0, 0, 0, 0, "src/a/B.txt", 6, {}};
    // This record starts with source 3, "Command Line". Registration accepts only records that
    // still have the compiled-in source, 0.
    static GSwitch bad_source = {"BadSource", 1, {}, nullptr, 0, 0, 0, 0, 3, "s.cpp", 1, {}};
    static GSwitch late = {"Late", 1, {}, nullptr, 0, 0, 0, 0, 0, "s.cpp", 2, {}};
    GSwitch_Register(&first);
    GSwitch_Register(&same_place);
    report("shared=%d", same_place.real_switch_ptr == &first);
    std::string which = scenario_arg();
    if (which == "file") {
        GSwitch_Register(&other_file);
    } else if (which == "line") {
        GSwitch_Register(&other_line);
    } else if (which == "source") {
        GSwitch_Register(&bad_source);
    } else if (which == "late") {
        // An empty argv, without even a program name, is enough here, because the case only needs
        // initialisation to be complete.
        int32_t argc = 0;
        char *argv[] = {nullptr};
        GSwitch_Initialize(&argc, argv);
        GSwitch_Register(&late);
    }
    // This line is reached only if the registration returned. The test expects "shared=1" as the
    // whole output, so a conflict that was tolerated would show up here.
    report("survived");
    return 0;
}

TEST(SwitchRecords, ConflictingDeclarationsAreFatal)
{
    struct Case {
        const char *which;
        const char *message;
    } cases[] = {
        {"file", "fatal: Error: GSwitch DUP is defined in multiple files (src/c.txt, "
                 "src/a/B.txt)\n"},
        {"line", "fatal: Error: GSwitch Dup is defined on multiple lines of the same file: "
                 "src/a/B.txt#(6,5)\n"},
        {"source", "fatal: Error: GSwitch BadSource is not defined with the correct "
                   "source.\n"},
        {"late", "fatal: Switch Late being registered after initialization is complete.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.which);
        ScenarioOptions options;
        options.arg = c.which;
        ScenarioResult r = run_scenario("RegisterConflict", options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.lines, std::vector<std::string>{"shared=1"});
        EXPECT_EQ(r.err, c.message);
    }
}

// ---- Settings handed to shared libraries ----------------------------------

CHILD_SCENARIO(LibrarySide)
{
    // What a host hands a library it loads: its own file name first, then
    // its exported settings.
    char *words[] = {const_cast<char *>("/host/prog"), const_cast<char *>("-QVXArgZFixHostBt"),
                     const_cast<char *>("-QVXArgXTestSwitchOff"), nullptr};
    // The count covers the host's file name and the two settings but not the closing null.
    GSwitch_SORegistrationCallback("/libs/libplug.so", 3, words);
    report("%s", state_of("FixHostBt", &gsw_FixHostBt).c_str());
    report("%s", state_of("TestSwitchOff", &gsw_TestSwitchOff).c_str());
    // The words are printed after the call to show that they are left in place, unlike on the
    // command line, where words that are taken disappear from argv.
    report("words=%s", joined_args(words, 3).c_str());
    // Once only: later calls change nothing.
    char *again[] = {const_cast<char *>("/host/prog"), const_cast<char *>("-QVXArgXFixHostBt"),
                     nullptr};
    // If this call were acted on, FixHostBt would be 1 afterwards. It stays 0 with its first
    // source.
    GSwitch_SORegistrationCallback("/libs/libplug.so", 2, again);
    report("%s", state_of("FixHostBt", &gsw_FixHostBt).c_str());
    // Initialisation is complete: changes by name are allowed.
    report("by name=%d", GSwitch_SetByName("FixHostBt", 1, false));
    return 0;
}

TEST(SwitchLibraries, CallbackInitialisesTheLibrarySwitches)
{
    ScenarioResult r = run_scenario("LibrarySide");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "FixHostBt=0 Command Line Arg",
                           "TestSwitchOff=1 Command Line Arg",
                           "words=/host/prog|-QVXArgZFixHostBt|-QVXArgXTestSwitchOff",
                           "FixHostBt=0 Command Line Arg",
                           "by name=1",
                       }));
    // The one warning comes from the change by name, because state_of had already read the switch.
    // The callback's own changes come before any read and draw none.
    EXPECT_EQ(r.err, "warning: Changing switch FixHostBt which has been used in the past.\n");
}

CHILD_SCENARIO(ExportedArgs)
{
    // Neither name belongs to a declared switch here. Exporting needs no record, and it writes the
    // environment variable along with the list entry.
    GSwitch_ExportArg("Alpha", 1);
    GSwitch_ExportArg("Beta", 0);
    // The array has four slots, the last one null, but the result needs six: five words and a
    // null. GSwitch_AddExportedArgs therefore takes the address of argv so that it can put a
    // larger array in its place, and what it leaves there is later released with gen_free_hook.
    char **argv = static_cast<char **>(gen_calloc_hook(4, sizeof(char *)));
    argv[0] = const_cast<char *>("prog");
    argv[1] = const_cast<char *>("x");
    argv[2] = const_cast<char *>("y");
    int32_t argc = 3;
    GSwitch_AddExportedArgs(&argc, &argv, true);
    report("argc=%d argv=%s terminated=%d", argc, joined_args(argv, argc).c_str(),
           argv[argc] == nullptr);
    report("env=%s,%s", env_or_unset("QVX_GSW_Alpha").c_str(),
           env_or_unset("QVX_GSW_Beta").c_str());
    // The two words inserted after the program name are allocated and belong to the caller, as
    // does the array. "prog", "x" and "y" are literals and must not be freed.
    gen_free_hook(argv[1]);
    gen_free_hook(argv[2]);
    gen_free_hook(argv);
    return 0;
}

TEST(SwitchLibraries, ExportedSettingsFollowTheFirstWord)
{
    ScenarioResult r = run_scenario("ExportedArgs");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "argc=5 argv=prog|-QVXArgXAlpha|-QVXArgZBeta|x|y terminated=1",
                           "env='1','0'",
                       }));
}

// ---- The event log --------------------------------------------------------

CHILD_SCENARIO(SwitchEvents)
{
    char *argv[] = {const_cast<char *>("/opt/tools/prog"), const_cast<char *>("-QVXZFixHostBt"),
                    nullptr};
    int32_t argc = 2;
    gen_init(&argc, argv, 0, 0);
    GSwitch_Modify(&gsw_TestSwitchOff, 1);
    // The second call repeats the value and must leave no event, so exactly one "on: Runtime" line
    // is expected for this switch.
    GSwitch_Modify(&gsw_TestSwitchOff, 1);
    report_events("GSWITCH");
    return 0;
}

TEST(SwitchEvents, EveryChangeIsLoggedOnce)
{
    struct Case {
        const char *env_value;
        std::vector<std::string> fix_host_bt;
    } cases[] = {
        {nullptr, {"FixHostBt on: Compiled In", "FixHostBt off: Command Line"}},
        // The command line sets the value the environment already gave.
        {"0", {"FixHostBt on: Compiled In", "FixHostBt off: Environment Variable"}},
    };
    for (const Case &c : cases) {
        ScenarioOptions options;
        // A null env_value leaves the variable unset, which is a different case from setting it to
        // empty text.
        if (c.env_value)
            options.env = {{"QVX_GSW_FixHostBt", c.env_value}};
        ScenarioResult r = run_scenario("SwitchEvents", options);
        EXPECT_EQ(r.exit_code, 0);
        // Registration order across switches is the linker's; each switch's
        // own events come in order.
        std::vector<std::string> fix, off;
        for (const std::string &line : r.lines) {
            // rfind with position 0 tests for a prefix. The space in it keeps out any switch whose
            // longer name merely starts the same way, and events of other switches match neither
            // test and are ignored.
            if (line.rfind("FixHostBt ", 0) == 0)
                fix.push_back(line);
            if (line.rfind("TestSwitchOff ", 0) == 0)
                off.push_back(line);
        }
        // Both cases expect two events. When the environment has already given 0, the command
        // line's 0 changes nothing, so the "off" event keeps the environment as its source and no
        // third one follows.
        EXPECT_EQ(fix, c.fix_host_bt);
        EXPECT_EQ(off, (std::vector<std::string>{"TestSwitchOff off: Compiled In",
                                                 "TestSwitchOff on: Runtime"}));
    }
}
