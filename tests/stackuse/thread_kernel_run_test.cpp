// Stack-usage validation of a kernel whose threads run in Supervisor mode
// (tests/programs/su_thr/): each thread on a stack of its own, the
// scheduler on a system stack whose pointer it loads from a variable,
// waiting there with interrupts enabled, where a tick's entry drops the
// registers it saved on the IRQ stack ("add sp, sp, #16"); a tick that
// interrupts a thread saves its whole context on the thread's stack from
// Supervisor mode, runs its work on the IRQ stack and resumes the thread
// by "ldmia sp!, {r0-r12, lr, pc}^" in Supervisor mode (no exception
// outstanding after a switch), or branches to the scheduler; a thread that
// blocks, sleeps or ends calls a routine that pushes r4-r11, lr and the
// status and branches to the scheduler, which resumes it by a plain
// return ("ldmia sp!, {r4-r11, lr}; msr cpsr_cxsf, r1; bx lr"); new
// threads begin in a shell routine from a frame built as an interrupt's.
// The port's ARMv7 form saves the return state by "srsdb sp!, #0x13" and
// resumes by "rfeia sp!". Builds for ARMv5TE and ARMv4T (ARM and Thumb
// code, the port in ARM code), the Cortex-R4 (ARM and Thumb-2) and the
// Cortex-R4F with threads whose frames hold the VFP registers, each with
// both forms of the port on ARMv7.
//
// Each build runs plain at ticks of 1,000, 5,000 and 20,000 cycles, clean
// and with each planted fault, and prints its one line; validated (the
// cases named *Validated*), the clean runs say nothing and each planted
// fault is said once, naming the handler, the task and the place.
// thread_kernel_survey.sh runs the same matrix and prints what each run
// said.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"

namespace {

// A build of su_thr and the simulator's options for its processor.
struct ThreadKernelBuild {
    const char *program;
    std::vector<std::string> cpu;
};

void PrintTo(const ThreadKernelBuild &build, std::ostream *os)
{
    *os << build.program;
}

const ThreadKernelBuild kThreadKernelBuilds[] = {
    {"su_thr_arm", {"-cpu=arm9e"}},
    {"su_thr_thumb", {"-cpu=arm9e"}},
    {"su_thr_v4t", {"-cpu=arm7tm"}},
    {"su_thr_v4t_thumb", {"-cpu=arm7tm"}},
    {"su_thr_r4_arm", {"-cpu=cortexr4"}},
    {"su_thr_r4_thumb", {"-cpu=cortexr4"}},
    {"su_thr_r4_vfp_arm", {"-cpu=cortexr4f", "-vfp"}},
    {"su_thr_r4_vfp_thumb", {"-cpu=cortexr4f", "-vfp"}},
    {"su_thr_v7_arm", {"-cpu=cortexr4"}},
    {"su_thr_v7_thumb", {"-cpu=cortexr4"}},
    {"su_thr_v7_vfp_arm", {"-cpu=cortexr4f", "-vfp"}},
    {"su_thr_v7_vfp_thumb", {"-cpu=cortexr4f", "-vfp"}},
};

const char *const kThreadKernelPeriods[] = {"1000", "5000", "20000"};

// The period a fault runs at, the next for each fault of its class, so
// that a class meets each period; its plain and validated runs alike.
const char *ThreadKernelFaultPeriod(size_t index_in_class)
{
    return kThreadKernelPeriods[index_in_class % 3];
}

// What su_thr/app.c prints, whatever its faults and wherever the ticks land.
const char *const kThreadKernelLine =
    "threads: 60 messages summed to 1830, work 1260, average 122/4; semaphore 60 rounds, 60 blocks, counted 12000; "
    "mutex 40, sum 570/2; flags 20, pieces 26; spinner through\n";

// The edits files of su_thr: app.bounds bounds the recursion;
// app_held.bounds also gives every thread's stack (maxstack thread_shell)
// and the IRQ handler's (maxstack irq_vector_entry), 2,048 bytes each.
enum class ThreadKernelEdits { kApp, kHeld };

class ThreadKernelRun : public ScratchDir {
protected:
    // The build copied as prog.elf and converted with the edits file;
    // st_mkdla's exit status, what it said in *said.
    int ConvertThreads(const ThreadKernelBuild &build, ThreadKernelEdits edits, std::string *said)
    {
        build_ = &build;
        elf_ = root_ + "/prog.elf";
        const std::string bounds = OSTRIX_SOURCE_DIR + "/tests/programs/su_thr/" +
                                   (edits == ThreadKernelEdits::kApp ? "app.bounds" : "app_held.bounds");
        return ConvertAsProg(root_, ArmProgramPath(build.program), bounds, said);
    }

    // prog.elf run under a tick of period cycles with the program's words,
    // validated or not, with more options before the program.
    RunResult RunThreads(bool validated, const char *period, const std::vector<std::string> &words,
                         const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args = {"-semihost"};
        args.insert(args.end(), build_->cpu.begin(), build_->cpu.end());
        if (validated)
            args.push_back("-Xdremixval");
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"-C", std::string("timer ") + period + " irq", elf_});
        args.insert(args.end(), words.begin(), words.end());
        // A hang guard ample for a validated run under the sanitizers on
        // one shared core.
        return RunOstrixBounded(args, "240");
    }


    static std::string Named(const std::vector<std::string> &words)
    {
        std::string named;
        for (const std::string &word : words)
            named += " " + word;
        return named.empty() ? " (clean)" : named;
    }

    const ThreadKernelBuild *build_ = nullptr;
    std::string elf_;
};

// A planted fault: the words that plant it, the edits file it is judged
// with, and the one error line it must give (a regular expression; the
// addresses left open).
struct ThreadKernelFault {
    std::vector<std::string> words;
    ThreadKernelEdits edits;
    std::string error;
    // For a stack left off: how far the handler left it (below zero: below
    // where the exception came), which the two stack pointers of the line
    // must show; 0 for the other faults.
    long moved;
};

std::string ThreadKernelLeftOff(long bytes)
{
    return std::string("IRQ handler irq_vector_entry left the stack of thread_shell ") +
           std::to_string(bytes < 0 ? -bytes : bytes) + (bytes < 0 ? " bytes below" : " bytes above") +
           R"( where the exception came \(stack pointer (0x[0-9a-f]+), was (0x[0-9a-f]+)\))";
}

// The faults by class, each class one case of a build: the consumer's
// recursion one level past its bound of 6; the first semaphore thread
// filling a table of 576 words, past the 2,048 bytes that every thread
// is given; one tick counting in an 8 KiB table, past the IRQ handler's
// 2,048; a tick that interrupts the spinner leaving its stack 8, 68 or
// 200 bytes lower or 8 higher, once or on every such tick (32 at most),
// the spinner resumed by that tick's own return or, with "byyield", by
// the scheduler after another thread has run.
std::vector<ThreadKernelFault> ThreadKernelFaults(const std::string &fault_class)
{
    if (fault_class == "Recursion")
        return {{{"deep"},
                 ThreadKernelEdits::kApp,
                 "found 7 instances of recursive recursive function work, expected 6 max",
                 0}};
    if (fault_class == "TaskMaxstack")
        return {{{"fill"},
                 ThreadKernelEdits::kHeld,
                 "stack of task thread_shell grew beyond its maxstack value 2048 in fill_table at 0x[0-9a-f]+",
                 0}};
    if (fault_class == "HandlerMaxstack")
        return {{{"irqbig"},
                 ThreadKernelEdits::kHeld,
                 "stack of IRQ handler irq_vector_entry grew beyond its maxstack value 2048 in tick_census "
                 "at 0x[0-9a-f]+",
                 0}};
    std::vector<ThreadKernelFault> faults;
    const struct {
        const char *word;
        long moved;
    } skews[] = {{"skew8", -8}, {"skew68", -68}, {"skew200", -200}, {"skewup8", 8}};
    for (const auto &skew : skews) {
        const std::string word = std::string(skew.word) + (fault_class == "SkewEvery" ? "every" : "");
        faults.push_back({{word}, ThreadKernelEdits::kApp, ThreadKernelLeftOff(skew.moved), skew.moved});
        faults.push_back({{word, "byyield"}, ThreadKernelEdits::kApp, ThreadKernelLeftOff(skew.moved), skew.moved});
    }
    return faults;
}

const char *const kThreadKernelFaultClasses[] = {"Recursion", "TaskMaxstack", "HandlerMaxstack", "SkewOnce",
                                                 "SkewEvery"};

std::string ThreadKernelBuildName(const ::testing::TestParamInfo<ThreadKernelBuild> &info)
{
    return info.param.program;
}

// Every build runs right plain: clean at the three periods, and with each
// planted fault at the period its validated run takes (none changes what
// it prints): exit status 0, the one line, nothing on standard error.
// Stepped instruction by instruction (-X7, which also traces each one on
// standard output), it prints the same line among the trace. One case per
// build.
class ThreadKernelPlain : public ThreadKernelRun, public ::testing::WithParamInterface<ThreadKernelBuild> {};

TEST_P(ThreadKernelPlain, RunsRightAtEveryPeriodCleanAndWithEachFault)
{
    const ThreadKernelBuild &build = GetParam();
    std::string said;
    ASSERT_EQ(ConvertThreads(build, ThreadKernelEdits::kApp, &said), 0) << said;
    struct Plain {
        std::vector<std::string> words;
        const char *period;
    };
    std::vector<Plain> runs;
    for (const char *period : kThreadKernelPeriods)
        runs.push_back({{}, period});
    for (const char *fault_class : kThreadKernelFaultClasses) {
        const std::vector<ThreadKernelFault> faults = ThreadKernelFaults(fault_class);
        for (size_t k = 0; k < faults.size(); ++k)
            runs.push_back({faults[k].words, ThreadKernelFaultPeriod(k)});
    }
    for (const Plain &plain : runs) {
        SCOPED_TRACE(std::string(build.program) + " at " + plain.period + Named(plain.words));
        const RunResult run = RunThreads(false, plain.period, plain.words);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, kThreadKernelLine);
        EXPECT_EQ(run.err, "");
    }
    SCOPED_TRACE(std::string(build.program) + " at 5000 step by step (-X7)");
    const RunResult run = RunThreads(false, "5000", {}, {"-X7"});
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
    EXPECT_TRUE(Has(run.out, std::string("\n") + kThreadKernelLine))
        << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 2000));
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadKernelPlain, ::testing::ValuesIn(kThreadKernelBuilds),
                         ThreadKernelBuildName);

// Validated at the three periods, with either edits file, the clean run
// prints its line, ends with 0 and says nothing: the scheduler's wait on
// the system stack, the ticks that drop their frame there, the switches
// by "ldm ... pc}^" (or RFE) and by the plain return, the threads begun
// in the shell and those that end in it are no errors, nor is the tick's
// save of a thread's context on the thread's stack the handler's growth.
// One case per build.
class ThreadKernelValidated : public ThreadKernelRun, public ::testing::WithParamInterface<ThreadKernelBuild> {};

TEST_P(ThreadKernelValidated, ValidatedCleanAtEveryPeriod)
{
    const ThreadKernelBuild &build = GetParam();
    for (ThreadKernelEdits edits : {ThreadKernelEdits::kApp, ThreadKernelEdits::kHeld}) {
        std::string said;
        ASSERT_EQ(ConvertThreads(build, edits, &said), 0) << said;
        for (const char *period : kThreadKernelPeriods) {
            SCOPED_TRACE(std::string(build.program) + " at " + period +
                         (edits == ThreadKernelEdits::kApp ? " with app.bounds" : " with app_held.bounds"));
            const RunResult run = RunThreads(true, period, {});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, kThreadKernelLine);
            EXPECT_EQ(ValidatorErrors(run.err), std::vector<std::string>{}) << run.err;
            EXPECT_EQ(run.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadKernelValidated, ::testing::ValuesIn(kThreadKernelBuilds),
                         ThreadKernelBuildName);

// Each planted fault validated, at one of the three periods (the next for
// each fault of a class, so that a class meets each period): the run
// prints the plain run's line, ends with 1 and says the fault once, in
// the one error line, naming the handler whose exception left the stack
// off (not the scheduler that resumes it), the task and how far, the
// stack pointers of the line that far apart. One case per build and
// class of fault.
struct ThreadKernelFaultCase {
    ThreadKernelBuild build;
    const char *fault_class;
};

void PrintTo(const ThreadKernelFaultCase &param, std::ostream *os)
{
    *os << param.build.program << " " << param.fault_class;
}

class ThreadKernelFaultValidated : public ThreadKernelRun,
                                   public ::testing::WithParamInterface<ThreadKernelFaultCase> {};

TEST_P(ThreadKernelFaultValidated, ValidatedFaultIsSaidOnce)
{
    const ThreadKernelFaultCase &param = GetParam();
    const std::vector<ThreadKernelFault> faults = ThreadKernelFaults(param.fault_class);
    for (size_t k = 0; k < faults.size(); ++k) {
        const ThreadKernelFault &fault = faults[k];
        const char *period = ThreadKernelFaultPeriod(k);
        SCOPED_TRACE(std::string(param.build.program) + " at " + period + Named(fault.words));
        std::string said;
        ASSERT_EQ(ConvertThreads(param.build, fault.edits, &said), 0) << said;
        const RunResult run = RunThreads(true, period, fault.words);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, kThreadKernelLine);
        const std::vector<std::string> errors = ValidatorErrors(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(errors[0], match, std::regex(fault.error)))
            << "expected: " << fault.error << "\n" << run.err;
        if (fault.moved != 0) {
            const long now = std::stol(match[1].str(), nullptr, 16), was = std::stol(match[2].str(), nullptr, 16);
            EXPECT_EQ(now - was, fault.moved) << errors[0];
        }
    }
}

std::vector<ThreadKernelFaultCase> ThreadKernelFaultCases()
{
    std::vector<ThreadKernelFaultCase> cases;
    for (const ThreadKernelBuild &build : kThreadKernelBuilds)
        for (const char *fault_class : kThreadKernelFaultClasses)
            cases.push_back({build, fault_class});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadKernelFaultValidated, ::testing::ValuesIn(ThreadKernelFaultCases()),
                         [](const ::testing::TestParamInfo<ThreadKernelFaultCase> &info) {
                             return std::string(info.param.build.program) + "_" + info.param.fault_class;
                         });

}  // namespace
