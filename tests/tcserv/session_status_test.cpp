// Live sessions over what an exit status counts: status_sessions.py (on
// top of the test debugger client) starts the built ostrix against itself,
// runs real ARM programs to their end and on (or has none loaded), or one
// whose run goes wrong and then a clean one, and checks the statuses the
// debugger sees and the one ostrix exits with. Each session is bounded by
// the client's own time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/run_ostrix.h"
#include "tcserv/shell_run.h"
#include "testmain/in_child.h"

namespace {

class StatusSessionTest : public SessionDirTest,
                          public ::testing::WithParamInterface<const char *> {};

// Permissions do not bind root: a session over a directory that may not be
// written runs ostrix as nobody then, when root may become nobody.
const char kNobody[] = "65534";

// Why nobody cannot run the simulator at exe, or "" when it can.
std::string WhyNobodyCannotRun(const std::string &exe)
{
    return ostrix_test::InChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return std::string("root could not become another user");
        if (access(exe.c_str(), X_OK) != 0)
            return "another user may not run " + exe + ": " + std::strerror(errno);
        return std::string();
    });
}

// The build may stand where only its owner reaches (a checkout in root's
// home, mode 700), and be only its owner's to run (built under umask 077):
// nobody runs a copy of the simulator (exe: the built one) that everyone
// may run, in a directory of its own that everyone may enter. Removed with
// the object.
class CopyForNobody {
public:
    explicit CopyForNobody(const std::string &exe = OSTRIX_EXE)
        : dir_(OstrixCopyInOwnDirectory(exe))
    {
        namespace fs = std::filesystem;
        const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
        std::error_code ec;
        if (!dir_.empty()) {
            fs::permissions(dir_, everyone, ec);
            fs::permissions(dir_ / "ostrix", everyone, ec);
        }
    }
    ~CopyForNobody()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    CopyForNobody(const CopyForNobody &) = delete;
    CopyForNobody &operator=(const CopyForNobody &) = delete;
    // The copy, or "" when none could be made.
    std::string exe() const { return dir_.empty() ? std::string() : (dir_ / "ostrix").string(); }

private:
    std::filesystem::path dir_;
};

// Makes copy, the simulator that nobody runs; why nobody cannot run it, or
// "" when nobody can.
std::string CopyNobodyMayRun(std::optional<CopyForNobody> &copy)
{
    copy.emplace();
    if (copy->exe().empty())
        return "no copy of the simulator could be made for another user to run";
    return WhyNobodyCannotRun(copy->exe());
}

// The client prints every check that failed, with ostrix's output.
TEST_P(StatusSessionTest, Passes)
{
    const std::string session = GetParam();
    if (session == "reload_coverage" && OSTRIX_KIT_COMMAND.empty())
        GTEST_SKIP() << "no st_mkdla in this build";
    SessionOptions options = {{"--kit", OSTRIX_KIT_COMMAND}};
    std::string exe = OSTRIX_EXE;
    std::optional<CopyForNobody> copy;
    if (session == "exit_mcdc_read_only" && geteuid() == 0) {
        const std::string why = CopyNobodyMayRun(copy);
        if (!why.empty())
            GTEST_SKIP() << why << ", and permissions do not bind root";
        exe = copy->exe();
        options.push_back({"--user", kNobody});
    }
    const SessionRun r = RunSessions("status_sessions.py", session, options, exe);
    EXPECT_EQ(r.status, 0) << r.output;
}

// The copy that nobody runs is everyone's to run also where the build is
// its owner's alone (a build under umask 077): as root, nobody may run it,
// so that the session runs rather than skips; the copy goes with its
// object.
TEST(CopyForNobodyTest, EveryoneMayRunItWhateverTheBuildsMode)
{
    char dir[] = "/tmp/ostrix_own_build_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string built = std::string(dir) + "/ostrix";
    std::error_code ec;
    std::filesystem::copy_file(OSTRIX_EXE, built, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::filesystem::permissions(built, std::filesystem::perms::owner_all, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string exe;
    {
        const CopyForNobody copy(built);
        exe = copy.exe();
        ASSERT_FALSE(exe.empty());
        const std::filesystem::perms p = std::filesystem::status(exe).permissions();
        EXPECT_NE(p & std::filesystem::perms::others_exec, std::filesystem::perms::none);
        EXPECT_NE(p & std::filesystem::perms::others_read, std::filesystem::perms::none);
        if (geteuid() == 0) {
            const std::string why = WhyNobodyCannotRun(exe);
            EXPECT_TRUE(why.empty() || why == "root could not become another user") << why;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(exe).parent_path()));
    std::filesystem::remove_all(dir, ec);
}

class NobodySessionTest : public SessionDirTest {};

// The program that nobody loads in exit_mcdc_read_only is a copy nobody may
// read also where the build made it its owner's alone (built under umask
// 077, in a directory of mode 700): the session runs as over a program
// everyone may read.
TEST_F(NobodySessionTest, LoadsAProgramTheBuildMadeItsOwnersAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs the session as another user";
    std::optional<CopyForNobody> copy;
    const std::string why = CopyNobodyMayRun(copy);
    if (!why.empty())
        GTEST_SKIP() << why;
    char programs[] = "/tmp/ostrix_own_programs_XXXXXX";
    ASSERT_NE(mkdtemp(programs), nullptr);
    const std::string program = std::string(programs) + "/mcdc_demo.elf";
    std::error_code ec;
    std::filesystem::copy_file(ArmProgramPath("mcdc_demo"), program, ec);
    if (!ec)
        std::filesystem::permissions(program, std::filesystem::perms::owner_all, ec);
    // The later --programs is the one the script takes.
    const SessionRun r =
        ec ? SessionRun{}
           : RunSessions("status_sessions.py", "exit_mcdc_read_only",
                         {{"--kit", OSTRIX_KIT_COMMAND}, {"--user", kNobody},
                          {"--programs", programs}},
                         copy->exe());
    std::error_code removed;
    std::filesystem::remove_all(programs, removed);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(r.status, 0) << r.output;
}

// after_exit_0, after_exit_3: hello (status 0) and print_args with three
//   arguments (status 3) run to their exit; resumes (at the PC, at the
//   entry, through an item), steps (at the PC, through an item), a halt and
//   a resume after it each leave the program exited with its own status, the
//   PC where it was, and report nothing running; a new load runs the
//   program again to its status, which ostrix exits with.
// after_terminate: the same after the debugger terminated the program
//   (StatTerminated throughout), then a new load runs to 0.
// probe_after_exit_0, probe_after_exit_3, probe_after_terminate,
//   probe_after_failed_load, probe_after_exit_mcdc: the instruction probe
//   after the end (and where a load failed) executes MOV r2, r1 on both of
//   its runs, so r2 is known with the given r1 and unknown with r1 free;
//   the program stays ended with its own status, also when the probed
//   instruction is an exit call with status 1, which neither writes the
//   MC/DC files nor prints their report again; a resume then runs nothing.
// nothing_loaded, failed_load_missing, failed_load_text, failed_load_sp:
//   before any load, and after a load of a missing file, of a text file or
//   with an -sp in the program's .bss, resumes, steps and a halt run
//   nothing (StatNoProcess throughout, resumes and the halt answer 0, no
//   report of an instruction at 0); a good load then runs to its status.
// code_replay_first, code_replay_after_exit, code_replay_after_thumb: a
//   code-replay load (debug flag 89) after a program's exit (one of ARM
//   code, one whose entry is Thumb code) keeps the registers the debugger
//   wrote before it (ARM state, a PC and stack pointer of its own); before
//   any load it gives the reset mode in ARM state. Each gives a process
//   that steps the instructions the debugger wrote (a move, a push); a
//   program loaded after it runs to its exit on memory of its own, without
//   the replayed code's word.
// reload_profile, reload_fault, reload_stopped, reload_coverage: a
//   program whose profile is lost, one resumed after a reported unaligned
//   LDRD, the same replaced while it stands stopped there, one whose
//   coverage check at the exit fails; then a clean program exits with 0,
//   and ostrix, when the debugger quits, with 1.
// exit_mcdc_blocked, exit_mcdc_read_only: mcdc_demo returns 0, but its
//   exit call cannot write the MC/DC counters (a directory in the place of
//   the first, a directory that may not be written): the debugger sees
//   status 1 at the exit and after it, the line names the file, and
//   ostrix exits with 1 when the debugger quits.
// (The same after a stack-usage validator's error: stackuse's
// ValidatorSessionTest.)
INSTANTIATE_TEST_SUITE_P(Sessions, StatusSessionTest,
                         ::testing::Values("after_exit_0", "after_exit_3", "after_terminate",
                                           "probe_after_exit_0", "probe_after_exit_3",
                                           "probe_after_terminate", "probe_after_failed_load",
                                           "probe_after_exit_mcdc", "nothing_loaded",
                                           "failed_load_missing", "failed_load_text",
                                           "failed_load_sp", "code_replay_first",
                                           "code_replay_after_exit", "code_replay_after_thumb",
                                           "reload_profile",
                                           "reload_fault", "reload_stopped", "reload_coverage",
                                           "exit_mcdc_blocked", "exit_mcdc_read_only"));

} // namespace
