/*
 * Runs the crash dump in child processes and judges it from outside, by exit status, standard
 * error, reported lines and the files left behind. A CHILD_SCENARIO body is the child's side: it
 * sets the environment and hooks first, prepares the dump and then fails or exits. The matching
 * test passes it a scratch directory as the argument and fetches the result with run_scenario.
 * only_dump_in then finds the single dump file, cuts it into records from the end, and has_text
 * searches them. The test of the dump directories runs in the test process itself.
 */
#include "base/rnedump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genlibinit.h"
#include "base/genout.h"
#include "base/gentemp.h"
#include "base/zepho.h"
#include "child_scenario.h"
#include "platform/plateventlog.h"
#include "rne_records.h"
#include "scratch.h"

namespace {

// A file that cannot be opened gives an empty string, which records_in turns into an empty list,
// so the failure shows up in the caller's expectations.
std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Both ids are taken from the file name, not from the contents; only_dump_in compares the thread
// id with the one in the header.
struct RneFile {
    std::string path;
    long pid = 0;
    long tid = 0;
};

// The "<pid>_<tid>.rne" files of dir (not the mapped logs).
std::vector<RneFile> rne_files(const std::string &dir)
{
    std::vector<RneFile> out;
    std::error_code ec;
    // "12_34.rne" gives pid 12 and tid 34, while "12_map.rne" fails to match because the second
    // part must be digits. The expression is static so that it is compiled once.
    static const std::regex name("^([0-9]+)_([0-9]+)\\.rne$");
    // With the error code, a directory that cannot be opened yields an empty loop instead of an
    // exception.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::smatch m;
        std::string base = e.path().filename().string();
        if (std::regex_match(base, m, name))
            out.push_back({e.path().string(), std::stol(m[1]), std::stol(m[2])});
    }
    return out;
}

std::vector<std::string> mapped_logs(const std::string &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::string base = e.path().filename().string();
        // The suffix has 8 characters. Asking for more than 8 keeps the start position of the
        // compare from going below zero and demands something in front of the suffix.
        if (base.size() > 8 && base.compare(base.size() - 8, 8, "_map.rne") == 0)
            out.push_back(base);
    }
    return out;
}

// Everything behind the header counts as records, and they are walked from the last byte, so the
// file must end exactly where its last record does. The records own copies of their strings and
// bytes, so they outlive content.
std::vector<RneRecord> records_in(const std::string &content)
{
    if (content.size() < ZEPHO_HEADER_SIZE)
        return {};
    auto *start = reinterpret_cast<const uint8_t *>(content.data());
    return rne_records(start + ZEPHO_HEADER_SIZE, start + content.size());
}

// Both strings must match in full. Tests that know just a part of a text, or the number stored in
// a record, loop over the records themselves.
bool has_text(const std::vector<RneRecord> &records, const std::string &category,
              const std::string &text)
{
    for (const auto &r : records) {
        if (r.category == category && r.text == text)
            return true;
    }
    return false;
}

// The one RNE file of dir, checked for the parts every dump has.
std::vector<RneRecord> only_dump_in(const std::string &dir, long pid = 0)
{
    // The function returns a value, which rules out the ASSERT macros, so a wrong file count is
    // recorded as a failure and an empty list is returned. A pid of 0 skips the check of the
    // process id.
    std::vector<RneFile> files = rne_files(dir);
    EXPECT_EQ(files.size(), 1u) << dir;
    if (files.size() != 1)
        return {};
    if (pid) {
        EXPECT_EQ(files[0].pid, pid);
    }
    std::string content = slurp(files[0].path);
    EXPECT_GE(content.size(), static_cast<size_t>(ZEPHO_HEADER_SIZE));
    EXPECT_EQ(content.substr(0, 3), std::string("\x12\x02\x44", 3));
    // Copied out because the string's buffer need not be aligned for the header struct. The thread
    // id in it has to agree with the second number of the file name.
    ZEPHO_ThreadLogHeader h;
    memcpy(&h, content.data(), sizeof h);
    EXPECT_EQ(static_cast<long>(h.thread_id), files[0].tid);
    return records_in(content);
}

void set_program(void)
{
    gen_setprogname("ostrix");
}

// The fatal signals reach the program, not a sanitizer's own handlers.
ScenarioOptions with_signals(const std::string &arg)
{
    ScenarioOptions options;
    options.arg = arg;
    // This matters in an AddressSanitizer build, whose own handlers would otherwise take the three
    // signals first and print a report in place of the expected output.
    options.env = {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_sigill=0"}};
    return options;
}

}  // namespace

// ---- A failed assertion ---------------------------------------------------

CHILD_SCENARIO(RneAssertion)
{
    // The dump path is given relative on purpose: the set-up has to turn "dumps" into an absolute
    // path, and the report of the variable shows that it did. Code 90 separates a failed
    // preparation from the 1 that the assertion ends with.
    std::string root = scenario_arg();
    if (chdir(root.c_str()) != 0)
        return 90;
    // Has to stand between the chdir and RNEDump_Setup, because the relative dump path is resolved
    // against the new directory.
    gen_forget_cwd();
    setenv("QVX_RNE_DUMP_PATH", "dumps", 1);
    set_program();
    ZEPHO_Init();
    RNEDump_Setup();
    report("env=%s", getenv("QVX_RNE_DUMP_PATH"));
    // The condition is 0, so this call does not come back. If it did, the scenario would return 0
    // and the test's check for exit code 1 would fail.
    ASSERT(0, "n < 4", "../src/alpha", 12, 0);
    return 0;
}

class RneDump : public ScratchDir {};

TEST_F(RneDump, FailedAssertionLeavesFilesAndSaysWhere)
{
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("RneAssertion", options);
    std::string dumps = root_ + "/dumps";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Assertion (n < 4) failed in '../src/alpha' on line 12 in ostrix\n"
              "Program \"ostrix\" has encountered an assertion failure. RNE logs "
              "of this event are in " + dumps + "\n");
    // Child processes see the directory by its absolute name.
    ASSERT_EQ(r.lines.size(), 1u);
    // The scenario reports the variable before it fails, so the absolute path comes from the
    // set-up and not from the dump.
    EXPECT_EQ(r.lines[0], "env=" + dumps);
    EXPECT_EQ(mode_of(dumps), 0700u);
    std::vector<RneRecord> records = only_dump_in(dumps);
    EXPECT_TRUE(has_text(records, "rnedump",
                         "RNEDump_DoOnAbortDump: about to call ZEPHO_DumpAllRNEFiles"));
    EXPECT_TRUE(has_text(records, "rnedump", "encountered an assertion failure"));
    // The message handler's copy of the assertion line.
    bool assertion_logged = false;
    // A substring search over all categories, since the logged copy may carry more than the quoted
    // part and has_text compares whole texts.
    for (const auto &rec : records)
        assertion_logged |= rec.text.find("Assertion (n < 4)") != std::string::npos;
    EXPECT_TRUE(assertion_logged);
    // The process ended normally after the dump: its mapped log went with it.
    EXPECT_TRUE(mapped_logs(dumps).empty());
}

// ---- Fatal signals ----------------------------------------------------------

namespace {

// Volatile, so the compiler cannot work out whether the recursion ends. With at least 4096 bytes a
// frame, 2^30 levels would need 4 TiB of stack, so the stack runs out long before the limit is
// reached.
volatile int recursion_limit = 1 << 30;

// Every call must really use stack. The volatile pad keeps the 4096 bytes in the frame, and adding
// pad[0] after the inner call returns prevents a tail call, which would turn the recursion into a
// loop.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth >= recursion_limit)
        return pad[0];
    return recurse(depth + 1) + pad[0];
}

// Its line would end up in the standard error that the test compares as a whole, so a way out that
// runs at-exit handlers makes the test fail.
void leave_at_exit(void)
{
    fputs("at-exit handler ran\n", stderr);
}

}  // namespace

CHILD_SCENARIO(RneSignal)
{
    // The argument is "<directory>|<fault>", split at the first bar, so the directory name itself
    // must not contain one.
    std::string arg = scenario_arg();
    size_t bar = arg.find('|');
    std::string root = arg.substr(0, bar);
    std::string how = arg.substr(bar + 1);
    setenv("QVX_RNE_DUMP_PATH", root.c_str(), 1);
    set_program();
    RNEDump_Setup();
    atexit(leave_at_exit);
    // Logged before the fault to show that earlier entries of the thread reach the dump, not just
    // those the dump adds.
    ZEPHO_LogString("before", "the fault");
    if (how == "segv") {
        // Not null: a null store would be reported by the undefined-behaviour
        // checks of a sanitizer build before it faults.
        volatile int *volatile nowhere = reinterpret_cast<volatile int *>(uintptr_t{64});
        *nowhere = 1;
    } else if (how == "fpe") {
        raise(SIGFPE);
    } else if (how == "ill") {
        raise(SIGILL);
    } else if (how == "overflow") {
        // Here the thread's own stack is used up when the signal arrives, so a handler can run
        // only on an alternate signal stack.
        return recurse(0);
    }
    return 0;
}

TEST_F(RneDump, FatalSignalsDumpAndEndAtOnce)
{
    // An exhausted stack also arrives as SIGSEGV, hence the same signal for "segv" and "overflow".
    // Each case gets its own directory, because only_dump_in accepts exactly one dump.
    const struct {
        const char *how;
        int signal;
    } cases[] = {{"segv", SIGSEGV}, {"fpe", SIGFPE}, {"ill", SIGILL},
                 {"overflow", SIGSEGV}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        std::string dir = mkdir(c.how);
        ScenarioResult r = run_scenario("RneSignal", with_signals(dir + "|" + c.how));
        EXPECT_EQ(r.exit_code, 1);
        // No at-exit handler runs on the way out.
        EXPECT_EQ(r.err, "Program \"ostrix\" has aborted. RNE logs of this event are in " +
                             dir + "\n");
        std::vector<RneRecord> records = only_dump_in(dir);
        // The three records looked for below are the entry made before the fault, the reason
        // "aborted" and the signal number.
        ASSERT_GE(records.size(), 3u);
        EXPECT_TRUE(has_text(records, "before", "the fault"));
        EXPECT_TRUE(has_text(records, "rnedump", "aborted"));
        bool signal_logged = false;
        for (const auto &rec : records) {
            if (rec.category == "rnedump_abort_signal") {
                EXPECT_EQ(rec.kind, static_cast<uint32_t>(ZEPHO_KIND_U64B));
                EXPECT_EQ(rec.value, static_cast<uint64_t>(c.signal));
                signal_logged = true;
            }
        }
        // The expectations inside the loop do not run at all when the record is absent; this flag
        // turns that into a failure.
        EXPECT_TRUE(signal_logged);
        // A process that died keeps its mapped log, as a trace of the crash.
        EXPECT_EQ(mapped_logs(dir).size(), 1u);
    }
}

// ---- Without QVX_RNE_DUMP_PATH: the pending directory -----------------------

namespace {

// The hook's signature has no room for a directory of our choice, so the scenarios pass it through
// this variable. The hook hands out a pointer into it, so it must not be changed once the hook is
// in use.
std::string scenario_tmp;

const char *scenario_tmpdir(const char *)
{
    return scenario_tmp.c_str();
}

// Builds the expected name independently of the dump code, as <tmp>/QVX_RNE_<host>_<user>_<pid>;
// the callers add the four-digit number. An unknown user appears as "(null)".
std::string pending_stem(int pid)
{
    char *user = gen_getusername();
    std::string stem = scenario_tmp + "/QVX_RNE_" + gen_gethostname() + "_" +
                       (user ? user : "(null)") + "_" + std::to_string(pid);
    gen_free_hook(user);
    return stem;
}

}  // namespace

CHILD_SCENARIO(RnePending)
{
    unsetenv("QVX_RNE_DUMP_PATH");
    scenario_tmp = scenario_arg();
    gen_tmpdir_hook = scenario_tmpdir;
    set_program();
    // Occupies number 0000 before the set-up, so the dump has to move on to 0001.
    std::string taken = pending_stem(getpid()) + "_0000";
    if (::mkdir(taken.c_str(), 0700) != 0)
        return 90;
    RNEDump_Setup();
    const char *pending = RNEDump_GetPendingDirectory();
    report("pending=%s", pending ? pending : "(none)");
    report("expected=%s", (pending_stem(getpid()) + "_0001").c_str());
    // Asked before the dump: the name is already known at this point, but the directory must not
    // exist yet.
    report("made early=%d", pending && access(pending, F_OK) == 0);
    // Three outcomes can be told apart: "unset" if the call leaves the pointer alone, "(none)" if
    // it sets it to null, and otherwise the directory.
    const char *where = "unset";
    RNEDump_DoOnAbortDump(&where, "tested the dump");
    report("where=%s", where ? where : "(none)");
    // Only QVX_RNE_DUMP_PATH installs the signal handlers.
    raise(SIGSEGV);
    return 0;
}

TEST_F(RneDump, WithoutADumpPathThePendingDirectoryIsMadeOnFailure)
{
    ScenarioResult r = run_scenario("RnePending", with_signals(root_));
    // Death by the signal itself shows two things: the explicit dump returned to its caller, and
    // no handler was installed to turn the signal into exit code 1.
    EXPECT_EQ(r.signal, SIGSEGV);
    ASSERT_EQ(r.lines.size(), 4u);
    std::string pending = r.lines[0].substr(strlen("pending="));
    EXPECT_EQ(r.lines[1], "expected=" + pending);
    EXPECT_EQ(r.lines[2], "made early=0");
    EXPECT_EQ(r.lines[3], "where=" + pending);
    EXPECT_EQ(r.err, "Program \"ostrix\" has tested the dump. RNE logs of this "
                     "event are in " + pending + "\n");
    EXPECT_EQ(mode_of(pending), 0700u);
    only_dump_in(pending);
}

CHILD_SCENARIO(RnePlanted)
{
    std::string root = scenario_arg();
    unsetenv("QVX_RNE_DUMP_PATH");
    scenario_tmp = root + "/shared";
    gen_tmpdir_hook = scenario_tmpdir;
    set_program();
    RNEDump_Setup();
    // Asking for the name does not create the directory, which leaves room to put a link in that
    // very place before the dump.
    const char *pending = RNEDump_GetPendingDirectory();
    if (!pending)
        return 90;
    // Another user plants a link where the dump will go.
    std::string elsewhere = root + "/elsewhere";
    // lchown changes the owner of the link itself, where chown would follow it to the target. The
    // id just has to differ from the user running the test, who is root here.
    if (symlink(elsewhere.c_str(), pending) != 0 ||
        lchown(pending, 65534, 65534) != 0)
        return 91;
    const char *where = "unset";
    RNEDump_DoOnAbortDump(&where, "x");
    report("where=%s", where ? where : "(none)");
    return 0;
}

TEST_F(RneDump, PlantedLinkInTheSharedDirectoryIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to give a link to another user";
    std::string shared = mkdir("shared");
    // Writable by everybody with the sticky bit, the usual mode of a shared temporary directory.
    // The refusal depends on this mode together with the foreign owner of the link.
    chmod(shared.c_str(), 01777);
    std::string elsewhere = mkdir("elsewhere");
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("RnePlanted", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"where=(none)"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

CHILD_SCENARIO(RneBeforeSetup)
{
    // The set-up is left out deliberately. The call still has to overwrite the pointer with null,
    // so that a caller never takes the old value for a directory.
    const char *where = "unset";
    RNEDump_DoOnAbortDump(&where, "too early");
    report("where=%s", where ? where : "(none)");
    // Nor are the signals caught.
    raise(SIGFPE);
    return 0;
}

TEST(RneDumpStartup, NothingHappensBeforeSetup)
{
    ScenarioResult r = run_scenario("RneBeforeSetup", with_signals(""));
    EXPECT_EQ(r.signal, SIGFPE);
    EXPECT_EQ(r.lines, std::vector<std::string>{"where=(none)"});
    EXPECT_EQ(r.err, "");
}

// The library's start-up prepares the dump on its own.
CHILD_SCENARIO(RneViaStartup)
{
    setenv("QVX_RNE_DUMP_PATH", scenario_arg().c_str(), 1);
    // Neither set_program nor RNEDump_Setup is called here. The start-up has to do both jobs,
    // taking "ostrix" from the end of the path, and the variable must be set before it runs.
    gen_init_path("/opt/tools/ostrix", 0, 2);
    raise(SIGSEGV);
    return 0;
}

TEST_F(RneDump, LibraryStartUpArrangesTheCrashDump)
{
    ScenarioResult r = run_scenario("RneViaStartup", with_signals(root_));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Program \"ostrix\" has aborted. RNE logs of this event are in " +
                         root_ + "\n");
    only_dump_in(root_);
}

// ---- Normal exit ------------------------------------------------------------

CHILD_SCENARIO(RneExit)
{
    setenv("QVX_RNE_DUMP_PATH", scenario_arg().c_str(), 1);
    ZEPHO_Init();
    RNEDump_Setup();
    report("crash=%s", RNEDump_GetCrashDirectory());
    ZEPHO_LogString("t", "bye");
    // The dump is written during the normal exit that follows this return; the scenario never asks
    // for one.
    return 0;
}

TEST_F(RneDump, ExitWritesTheFilesIntoTheDumpPath)
{
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("RneExit", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines, std::vector<std::string>{"crash=" + root_});
    std::vector<RneRecord> records = only_dump_in(root_);
    EXPECT_TRUE(has_text(records, "t", "bye"));
    EXPECT_TRUE(has_text(records, "rnedump",
                         "RNEDump_DumpIfEnabled: about to call ZEPHO_DumpAllRNEFiles"));
    // Start-up's own mark: the value 1 under the category of bytes 1 to 15.
    std::string mark;
    for (char c = 1; c <= 15; ++c)
        mark += c;
    bool marked = false;
    for (const auto &rec : records)
        marked |= rec.kind == ZEPHO_KIND_U32 && rec.category == mark && rec.value == 1;
    EXPECT_TRUE(marked);
    EXPECT_TRUE(mapped_logs(root_).empty());
}

// ---- Dump directories ---------------------------------------------------------

TEST_F(RneDump, DumpDirectoriesArePrivateAndNeverPlanted)
{
    std::string shared = mkdir("shared");
    chmod(shared.c_str(), 01777);
    std::string closed = mkdir("closed");
    chmod(closed.c_str(), 0755);
    std::string target = mkdir("target");
    write("file", "x");

    EXPECT_TRUE(plat_dump_dir_prepare(path("made").c_str()));
    EXPECT_EQ(mode_of(path("made")), 0700u);
    EXPECT_TRUE(plat_dump_dir_prepare(path("made").c_str()));  // exists: fine
    EXPECT_FALSE(plat_dump_dir_prepare(path("file").c_str()));
    // Only the last level of a path is created; a missing parent makes the call fail.
    EXPECT_FALSE(plat_dump_dir_prepare(path("missing/below").c_str()));
    EXPECT_FALSE(plat_dump_dir_prepare(""));
    EXPECT_FALSE(plat_dump_dir_prepare(nullptr));

    // A link of our own is taken, also in a shared directory.
    ASSERT_EQ(symlink(target.c_str(), (shared + "/own").c_str()), 0);
    EXPECT_TRUE(plat_dump_dir_prepare((shared + "/own").c_str()));

    if (geteuid() != 0)
        return;
    // Entries of another user: refused where others may write, taken where
    // only the owner could have put them.
    const struct {
        // The expected results follow the mode of the containing directory alone: for a foreign
        // entry it makes no difference whether it is a link or a real directory.
        std::string dir;
        bool link;
        bool usable;
    } cases[] = {
        {shared, true, false},
        {shared, false, false},
        {closed, true, true},
        {closed, false, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The running number keeps the names apart, since each of the two directories is used for
        // two cases.
        std::string entry = c.dir + "/foreign" + std::to_string(n++);
        SCOPED_TRACE(entry);
        if (c.link)
            ASSERT_EQ(symlink(target.c_str(), entry.c_str()), 0);
        else
            ASSERT_EQ(::mkdir(entry.c_str(), 0777), 0);
        ASSERT_EQ(lchown(entry.c_str(), 65534, 65534), 0);
        EXPECT_EQ(plat_dump_dir_prepare(entry.c_str()), c.usable);
    }
}
