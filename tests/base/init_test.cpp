/*
 * Checks library start-up and cleanup, deletion of registered objects, and the expansion and
 * writing of "@@" response files. Code that depends on once-per-process state sits in
 * CHILD_SCENARIO bodies: a TEST passes options to run_scenario, the child reports lines, and the
 * parent compares them in order together with the exit code. Response file reading needs no such
 * isolation, so the ResponseFiles fixture calls the library directly and releases what it returns.
 * The writer scenario feeds its own output back through gen_expand_atat_args, which ties both
 * halves together.
 */
#include "base/genlibinit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genviewpath.h"
#include "child_scenario.h"
#include "scratch.h"
#include "switch_header.h"

// Gives the address of the switch record as this source file sees it. It stands outside the
// unnamed namespace, so another source file can call it and compare addresses.
GSwitch *shared_header_record_in_init_test(void)
{
    return &gsw_SharedHeaderSwitch;
}

namespace {

// Makes one line of an argument vector for report. argc sets the length, not the terminator, and a
// null entry inside that length shows as "(null)".
std::string joined(char **argv, int32_t argc)
{
    std::string out;
    for (int32_t i = 0; i < argc; i++) {
        if (i)
            out += '|';
        out += argv[i] ? argv[i] : "(null)";
    }
    return out;
}

}  // namespace

// ---- Start-up -------------------------------------------------------------

CHILD_SCENARIO(InitPath)
{
    // Kept in a local, so the pointer handed to start-up stays valid while the names are reported.
    std::string path = scenario_arg();
    gen_init_path(path.c_str(), 0, 2);
    report("name=%s", gen_getprogname());
    report("path=%s", gen_getprogpath());
    return 0;
}

// An absolute path is kept as given, even though the child really runs from another file. The name
// loses its directory and an ".exe" suffix, while other suffixes stay: ostrix.bin remains
// ostrix.bin.
TEST(LibraryStartup, ProgramNameAndPath)
{
    struct Case {
        const char *program;  // file name the child runs under ("" as is)
        std::string given;    // the path handed to start-up
        std::string name;
        std::string path;     // "" for the child's own file
    } cases[] = {
        {"", "/opt/tools/ostrix.exe", "ostrix", "/opt/tools/ostrix.exe"},
        {"", "/opt/tools/ostrix", "ostrix", "/opt/tools/ostrix"},
        // A relative name (found through the search path): the program's own
        // file gives the full path.
        {"ostrix.exe", "ostrix", "ostrix", ""},
        {"ostrix", "bin/ostrix", "ostrix", ""},
        {"ostrix.bin", "ostrix.bin", "ostrix.bin", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        ScenarioOptions options;
        options.program_name = c.program;
        options.arg = c.given;
        ScenarioResult r = run_scenario("InitPath", options);
        EXPECT_EQ(r.exit_code, 0);
        // r.program is the file the child was run from, which is what a relative name has to
        // resolve to.
        std::string path = c.path.empty() ? r.program : c.path;
        EXPECT_EQ(r.lines, (std::vector<std::string>{"name=" + c.name, "path=" + path}));
        EXPECT_EQ(r.err, "");
    }
}

// A second start-up replaces name and path but applies switch words once.
CHILD_SCENARIO(InitTwice)
{
    gen_init_path("/opt/a/first", 0, 2);
    char *argv[] = {const_cast<char *>("/opt/b/second.exe"),
                    const_cast<char *>("-QVXZSharedHeaderSwitch"), nullptr};
    int32_t argc = 2;
    // The first start-up saw no arguments but still used up the one chance to take switch words.
    // So the word stays in argv, argc stays 2 and the switch keeps its value 1.
    gen_init(&argc, argv, 0, 2);
    report("name=%s path=%s", gen_getprogname(), gen_getprogpath());
    report("argv=%s", joined(argv, argc).c_str());
    report("switch=%d", GSWITCH(SharedHeaderSwitch));
    return 0;
}

TEST(LibraryStartup, SecondStartupTakesNoSwitchWords)
{
    ScenarioResult r = run_scenario("InitTwice");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "name=second path=/opt/b/second.exe",
                           "argv=/opt/b/second.exe|-QVXZSharedHeaderSwitch",
                           "switch=1",
                       }));
}

CHILD_SCENARIO(Destruct)
{
    std::string view = scenario_arg();
    gen_init_path("/opt/tools/ostrix", 0, 2);
    report("active=%d", V_active());
    gen_destruct();
    report("active=%d", V_active());
    // A repeated cleanup must return quietly; the "again" line shows that the process survived it.
    gen_destruct();
    report("again");
    return 0;
}

TEST(LibraryStartup, CleanupEndsViewpathingOnce)
{
    char dir[] = "/tmp/ostrix_view_XXXXXX";
    // NVPATH has to name a real directory here, and it must last until the child has ended, so it
    // is removed after run_scenario returns.
    ASSERT_NE(mkdtemp(dir), nullptr);
    ScenarioOptions options;
    options.env = {{"NVPATH", dir}};
    ScenarioResult r = run_scenario("Destruct", options);
    rmdir(dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"active=1", "active=0", "again"}));
    EXPECT_EQ(r.err, "");
}

// Runs start-up, two cleanups and two calls of zap_them, then reports the logged events one
// category after another. The expected lines are therefore grouped by category.
CHILD_SCENARIO(StartupEvents)
{
    std::vector<std::string> words = {"/opt/tools/prog", "b c", "d"};
    if (!scenario_arg().empty())
        words.push_back(scenario_arg());
    std::vector<char *> argv;
    // argv points into the strings' own buffers, so words must be complete before this loop; a
    // later push_back could move them.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int32_t argc = static_cast<int32_t>(words.size());
    gen_init(&argc, argv.data(), 0, 2);
    gen_destruct();
    gen_destruct();
    zap_them();
    // Registration gives the next zap_them something to delete; the call before it found nothing
    // and returned early.
    add_deleteable(new DeleteAble, 1.0f);
    zap_them();
    report_events("PROGRAM_ARGS");
    report_events("indgeninit");
    report_events("deleteable");
    return 0;
}

TEST(LibraryStartup, CommandLineAndCleanupAreLogged)
{
    // The first gen_destruct logs four lines and the second stops after two. The zap_them call
    // with nothing registered logs an early return, and the one after registration logs a full
    // pass.
    const std::vector<std::string> cleanup = {
        "gen_destruct: entered",
        "gen_destruct: calling WSACleanup",
        "gen_destruct: returned from WSACleanup",
        "gen_destruct: returning",
        "gen_destruct: entered",
        "gen_destruct: returning early",
        "zap_them: called",
        "zap_them: returning early",
        "zap_them: called",
        "zap_them: returning",
    };
    ScenarioResult r = run_scenario("StartupEvents");
    EXPECT_EQ(r.exit_code, 0);
    // A word with a blank is quoted in the logged command line, so "b c" can be told from two
    // words.
    std::vector<std::string> expected = {"/opt/tools/prog \"b c\" d"};
    expected.insert(expected.end(), cleanup.begin(), cleanup.end());
    EXPECT_EQ(r.lines, expected);

    // With the switch turned off on the command line, nothing is logged.
    ScenarioOptions options;
    options.arg = "-QVXZZephoLogArgsOnStartup";
    r = run_scenario("StartupEvents", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, cleanup);
}

// ---- Objects deleted at exit ----------------------------------------------

namespace {

// Makes a deletion visible as a report line. It keeps the label pointer without copying, so labels
// must outlive the object; string literals do, even when the deletion happens at exit.
class Noisy : public DeleteAble {
public:
    explicit Noisy(const char *label) : label_(label) {}
    ~Noisy() override { report("deleted %s", label_); }

private:
    const char *label_;
};

}  // namespace

CHILD_SCENARIO(ZapThem)
{
    zap_them();  // nothing registered yet
    // Registered out of order on purpose. Ascending priority gives -0.5, 1, 1, 2, and the two
    // objects with 1.0 keep the order in which they were added.
    add_deleteable(new Noisy("late"), 2.0f);
    add_deleteable(new Noisy("first"), 1.0f);
    add_deleteable(new Noisy("second"), 1.0f);
    add_deleteable(new Noisy("early"), -0.5f);
    // A null entry is accepted and leads to no deletion line.
    add_deleteable(nullptr, 0.0f);
    if (scenario_arg() == "now") {
        zap_them();
        report("zapped");
        // The list is empty by now: a second round, or the one at exit, must not delete the same
        // objects again.
        zap_them();
    }
    report("exiting");
    return 0;
}

// With "now" the four deletions come before "exiting". Otherwise the scenario never calls zap_them
// after registering, and they follow "exiting", once the scenario body is done.
TEST(DeleteAbles, DeletedByPriorityThenRegistrationOrder)
{
    for (const char *when : {"now", "at exit"}) {
        SCOPED_TRACE(when);
        ScenarioOptions options;
        options.arg = when;
        ScenarioResult r = run_scenario("ZapThem", options);
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> deletions = {"deleted early", "deleted first",
                                              "deleted second", "deleted late"};
        std::vector<std::string> expected;
        if (std::string(when) == "now") {
            expected = deletions;
            expected.push_back("zapped");
            expected.push_back("exiting");
        } else {
            expected.push_back("exiting");
            expected.insert(expected.end(), deletions.begin(), deletions.end());
        }
        EXPECT_EQ(r.lines, expected);
    }
}

// ---- Response files -------------------------------------------------------

class ResponseFiles : public ScratchDir {
protected:
    // The caller's vector: words it owns, not the library.
    std::vector<char *> vector_of(std::vector<std::string> &words)
    {
        std::vector<char *> v;
        for (std::string &w : words)
            v.push_back(w.data());
        v.push_back(nullptr);
        return v;
    }

    // Expands a copy of the words and returns the outcome as strings, releasing what the library
    // allocated. The texts are copied out first, because the release below would leave the
    // pointers dangling.
    std::vector<std::string> expand(std::vector<std::string> words)
    {
        std::vector<char *> v = vector_of(words);
        // Starts at -1, so a call that never sets the count yields an empty result instead of a
        // plausible one.
        int32_t count = -1;
        char **out = gen_expand_atat_args(v.data(), static_cast<int32_t>(words.size()), &count);
        std::vector<std::string> result;
        for (int32_t i = 0; i < count; i++)
            result.push_back(out[i] ? out[i] : "(null)");
        // When nothing was expanded the library may hand back the caller's own vector, and then
        // there is nothing to free.
        if (out != v.data()) {
            EXPECT_EQ(out[count], nullptr);
            // Lines read from files are the caller's to release.
            for (int32_t i = 0; i < count; i++) {
                // Ownership is decided by pointer, not by text: an entry that is also in v belongs
                // to words, and one that is not was read from a file. A null entry matches v's
                // terminator and is skipped.
                if (std::find(v.begin(), v.end(), out[i]) == v.end())
                    gen_free_hook(out[i]);
            }
            gen_free_hook(out);
        }
        return result;
    }
};

TEST_F(ResponseFiles, LinesReplaceTheWord)
{
    struct Case {
        std::string content;
        std::vector<std::string> result;
    } cases[] = {
        {"-x\n\n-y\n", {"prog", "-x", "-y", "z"}},
        // Leading blanks go; a run of line ends ends one line; CR LF works.
        {"  -a b\r\n\r\n\t-c\r", {"prog", "-a b", "-c", "z"}},
        // Only lines followed by a line end are taken.
        {"-x\n-tail", {"prog", "-x", "z"}},
        {"", {"prog", "z"}},
        {"   \n\n", {"prog", "z"}},
        // Words read from a file are not expanded again.
        {"@@other\n", {"prog", "@@other", "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        std::string f = write("f", c.content);
        EXPECT_EQ(expand({"prog", "@@" + f, "z"}), c.result);
        // Reading alone does not delete the file; that takes the -remove_atatfile word.
        EXPECT_TRUE(exists(f));
    }
}

TEST_F(ResponseFiles, SeveralFilesAndUnreadableOnes)
{
    std::string a = write("a", "-a1\n-a2\n");
    std::string b = write("b", "-b1\n");
    // The first file turns one word into two, which moves the second "@@" word from index 3 to 4.
    // Expansion has to go on from the shifted position to find it.
    EXPECT_EQ(expand({"prog", "@@" + a, "mid", "@@" + b, "end"}),
              (std::vector<std::string>{"prog", "-a1", "-a2", "mid", "-b1", "end"}));
    // A file that cannot be read leaves its word as it is.
    std::string missing = path("missing");
    EXPECT_EQ(expand({"prog", "@@" + missing, "@@" + b}),
              (std::vector<std::string>{"prog", "@@" + missing, "-b1"}));
    // The program name is never a response file.
    EXPECT_EQ(expand({"@@" + b, "x"}), (std::vector<std::string>{"@@" + b, "x"}));
}

TEST_F(ResponseFiles, RemoveWordDeletesTheFileAfterReading)
{
    std::string f = write("f", "-remove_atatfile\n-a\n");
    // The word is an instruction and does not show up in the result, whether it came from the file
    // or, as below, from the command line.
    EXPECT_EQ(expand({"prog", "@@" + f, "z"}), (std::vector<std::string>{"prog", "-a", "z"}));
    EXPECT_FALSE(exists(f));
    // The word among the arguments around the file asks the same.
    std::string g = write("g", "-b\n");
    EXPECT_EQ(expand({"prog", "-remove_atatfile", "@@" + g}),
              (std::vector<std::string>{"prog", "-b"}));
    EXPECT_FALSE(exists(g));
}

TEST_F(ResponseFiles, ReadReportsThePositionOfTheLastLine)
{
    std::string f = write("f", "-x\n-y\n");
    std::vector<std::string> words = {"prog", "a", "@@" + f, "b"};
    std::vector<char *> v = vector_of(words);
    int32_t position = 2;
    int32_t count = 4;
    char **out = gen_read_atat_file(f.c_str(), v.data(), &position, &count);
    ASSERT_NE(out, nullptr);
    // One word out and two lines in: 4 - 1 + 2 = 5 words. The position moves from 2 to 3, the last
    // inserted line, so a caller's loop that steps on by one reaches "b" and does not expand the
    // new lines.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(position, 3);
    EXPECT_STREQ(out[position], "-y");
    EXPECT_STREQ(out[position + 1], "b");
    EXPECT_EQ(out[5], nullptr);
    // Entries 2 and 3 were read from the file and are released here; the others still point into
    // words.
    for (int32_t i = 2; i <= 3; i++)
        gen_free_hook(out[i]);
    gen_free_hook(out);
    position = 1;
    count = 4;
    // On failure the result is null and both in-out values stay as they were, so the caller can go
    // on with its old vector.
    EXPECT_EQ(gen_read_atat_file(path("none").c_str(), v.data(), &position, &count), nullptr);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(count, 4);
}

// The temporary directory is chosen once per process: a process of its own.
CHILD_SCENARIO(WriteAtat)
{
    // Short enough: nothing happens.
    char *small[] = {const_cast<char *>("a"), const_cast<char *>("bc"), nullptr};
    // The two words have three characters, five with a separator for each, which stays within the
    // limit of 6.
    gen_write_atat_file(small, 6);
    report("small=%s|%s", small[0], small[1]);

    char *words[] = {const_cast<char *>("-first"), const_cast<char *>("two words"),
                     const_cast<char *>("third"), nullptr};
    // Twenty characters against a limit of 5, so the words go to a file. The array is changed in
    // place: the first entry becomes the "@@" word and the second the terminator.
    gen_write_atat_file(words, 5);
    report("word=%s second=%s", words[0], words[1] ? words[1] : "(null)");
    std::string file = std::string(words[0]).substr(2);
    struct stat st;
    // Must be read before the expansion below, which deletes the file. The mask drops the file
    // type and keeps the permission bits.
    report("mode=%o", stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(content.begin(), content.end(), '\n', '|');
    report("content=%s", content.c_str());

    char *argv[] = {const_cast<char *>("prog"), words[0], nullptr};
    int32_t count = 0;
    char **out = gen_expand_atat_args(argv, 2, &count);
    report("expanded=%s", joined(out, count).c_str());
    report("removed=%d", access(file.c_str(), F_OK) != 0);
    // Starts at 1, because entry 0 is still the literal "prog"; the rest are lines read from the
    // file. The "@@" word was allocated by the writer and is freed separately.
    for (int32_t i = 1; i < count; i++)
        gen_free_hook(out[i]);
    gen_free_hook(out);
    gen_free_hook(words[0]);
    return 0;
}

TEST(ResponseFileWriter, WrittenFileIsPrivateAndReadBack)
{
    char dir[] = "/tmp/ostrix_atat_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ScenarioOptions options;
    options.env = {{"TMP", dir}};
    ScenarioResult r = run_scenario("WriteAtat", options);
    std::error_code ec;
    // Cleans up before the checks, so a failed ASSERT leaves no directory behind. The error code
    // overload reports trouble without throwing.
    std::filesystem::remove_all(dir, ec);
    EXPECT_EQ(r.exit_code, 0);
    // An ASSERT, because the checks below index the lines directly.
    ASSERT_EQ(r.lines.size(), 6u);
    EXPECT_EQ(r.lines[0], "small=a|bc");
    // "@@" and a name in the temporary directory with the suffix "tmp".
    std::string prefix = std::string("word=@@") + dir + "/";
    EXPECT_EQ(r.lines[1].rfind(prefix, 0), 0u) << r.lines[1];
    EXPECT_NE(r.lines[1].find(".tmp second=(null)"), std::string::npos) << r.lines[1];
    EXPECT_EQ(r.lines[2], "mode=600");
    // The writer puts -remove_atatfile first, so whoever reads the file also deletes it. It then
    // writes one word to a line, which keeps "two words" a single argument.
    EXPECT_EQ(r.lines[3], "content=-remove_atatfile|-first|two words|third|");
    EXPECT_EQ(r.lines[4], "expanded=prog|-first|two words|third");
    EXPECT_EQ(r.lines[5], "removed=1");
}

CHILD_SCENARIO(WriteAtatNowhere)
{
    char *args[] = {const_cast<char *>("word"), nullptr, nullptr};
    // A limit of 0 makes even a single word too long, so a file has to be written.
    gen_write_atat_file(args, 0);
    report("returned");
    return 0;
}

TEST(ResponseFileWriter, UnwritableDirectoryIsFatal)
{
    ScenarioOptions options;
    // No ordinary file can be created in /proc, even by root, so opening fails whatever user runs
    // the test.
    options.env = {{"TMP", "/proc"}};
    ScenarioResult r = run_scenario("WriteAtatNowhere", options);
    EXPECT_EQ(r.exit_code, 1);
    // No "returned" line may appear: the writer ends the process itself and does not hand an error
    // back to its caller.
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.err.rfind("fatal: Can't open /proc/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" for writing\n"), std::string::npos) << r.err;
}
