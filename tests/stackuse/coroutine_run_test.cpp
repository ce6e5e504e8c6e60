// Stack-usage validation of coroutines and small schedulers in the styles
// people write besides the classic kernel port (tests/programs/su_coro/):
// cooperative coroutines whose switch pushes r4-r11 and lr, stores the
// stack pointer, loads another and pops r4-r11 and the PC, ending in
// three ways, on static stacks and on stacks in main's frame; tasks that
// switch by setjmp and longjmp; coroutines stopped by an SVC whose handler
// returns into main from the frame of the function that started them;
// handlers that switch tasks in System or Supervisor mode by SRS, CPS and
// RFE; and a tick that returns into data, whose fault the program's own
// handler catches. Also the kit's ROM images, booted from their vector
// table. Each program is converted with the kit's command "st_mkdla
// prog.elf prog [edits]" and run with and without "-Xdremixval"; the
// validated run must print what the plain run prints, say nothing of a
// clean program and say each planted fault once.
//
// The cases whose names hold "Validated" are what the validation is to
// do; the plain runs show that the programs themselves run right.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// A build of a test program and the processor it runs on.
struct CoroBuild {
    const char *program;
    const char *cpu;
};

void PrintTo(const CoroBuild &build, std::ostream *os)
{
    *os << build.program << " on " << build.cpu;
}

std::string CoroBuildName(const ::testing::TestParamInfo<CoroBuild> &info)
{
    return info.param.program;
}

// The words of a run, for a trace.
std::string CoroWordsText(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words)
        text += " " + w;
    return text;
}

class CoroutineRun : public ScratchDir, public ::testing::WithParamInterface<CoroBuild> {
protected:
    // The built program copied as prog.elf and converted with the edits
    // file of tests/programs/su_coro named (none when empty).
    ::testing::AssertionResult ConvertCoro(const std::string &program, const std::string &edits)
    {
        elf_ = root_ + "/prog.elf";
        std::string said;
        if (ConvertAsProg(root_, ArmProgramPath(program),
                          edits.empty() ? "" : OSTRIX_SOURCE_DIR + "/tests/programs/su_coro/" + edits, &said) != 0)
            return ::testing::AssertionFailure() << "st_mkdla " << program << ": " << said;
        return ::testing::AssertionSuccess();
    }

    // prog.elf run on the build's processor with the simulator's options
    // and the program's words, validated or not.
    RunResult RunCoro(bool validated, const std::vector<std::string> &options, const std::vector<std::string> &words)
    {
        std::vector<std::string> args = {"-semihost", std::string("-cpu=") + GetParam().cpu};
        if (validated)
            args.push_back("-Xdremixval");
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(elf_);
        args.insert(args.end(), words.begin(), words.end());
        return RunOstrixBounded(args, "120");
    }

    // The run plain, which prints line, says nothing and ends with 0, then
    // validated, which comes back.
    RunResult PlainThenValidated(const std::vector<std::string> &options, const std::vector<std::string> &words,
                                 const std::string &line)
    {
        const RunResult plain = RunCoro(false, options, words);
        EXPECT_EQ(plain.exit_code, 0) << plain.err;
        EXPECT_EQ(plain.out, line);
        EXPECT_EQ(plain.err, "");
        return RunCoro(true, options, words);
    }

    // A validated run of a clean program: the plain run's line, status 0,
    // not a word on standard error.
    static void ExpectCleanRun(const RunResult &run, const std::string &line)
    {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, line);
        EXPECT_EQ(ValidatorErrors(run.err), std::vector<std::string>{}) << run.err;
        EXPECT_EQ(run.err, "");
    }

    // A validated run with one planted fault: the plain run's line, status
    // 1, and one error, which begins with begins.
    static void ExpectOneFault(const RunResult &run, const std::string &line, const std::string &begins)
    {
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, line);
        const std::vector<std::string> errors = ValidatorErrors(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_EQ(errors[0].rfind(begins, 0), 0u) << "expected it to begin with: " << begins << "\n" << run.err;
    }

    std::string elf_;
};

// ---------------------------------------------------------------------
// Cooperative coroutines (su_coro/app.c, coro.c, switch.S, start.S) and
// setjmp/longjmp tasks (jump.c), without a tick: in ARM code for ARMv4T,
// Thumb-2 code, the Thumb code of ARMv4T (its switch through r4-r7) and
// Thumb-2 code at -Os (a worker's last yield and the yield's switch are
// tail calls).

class CoroutineBuild : public CoroutineRun {
protected:
    static std::string CoroLine(const char *mode)
    {
        return std::string(mode) +
               ": 9 workers ended, 3 returning into the exit routine, 3 into the trampoline, 3 calling it; 90 "
               "turns, walked 1350\n";
    }

    // What the program prints with the words, whatever its faults.
    static std::string LineFor(const std::vector<std::string> &words)
    {
        for (const std::string &w : words) {
            if (w == "jump")
                return "jump: 3 tasks ended, 33 turns, walked 495\n";
            if (w == "swistop")
                return CoroLine("swistop");
        }
        return CoroLine("coro");
    }

    // The ways it runs, with stacks static and in main's frame.
    inline static const std::vector<std::vector<std::string>> kModes = {
        {}, {"inmain"}, {"swistop"}, {"swistop", "inmain"}, {"jump"}, {"jump", "inmain"}, {"static"},
    };

    struct Fault {
        std::vector<std::string> words;
        std::string begins;  // the error line, or what it begins with
    };
    static std::vector<Fault> Faults()
    {
        const std::string deep = "found 6 instances of recursive recursive function walk, expected 5 max";
        const std::string worker = "stack of task worker grew beyond its maxstack value 2048 in fill_big at 0x";
        const std::string jumper = "stack of task jumper grew beyond its maxstack value 2048 in fill_big at 0x";
        return {
            {{"deep"}, deep},
            {{"big"}, worker},
            {{"inmain", "deep"}, deep},
            {{"inmain", "big"}, worker},
            {{"swistop", "big"}, worker},
            {{"jump", "deep"}, deep},
            {{"jump", "big"}, jumper},
            {{"jump", "inmain", "big"}, jumper},
        };
    }
};

// Every way it runs, and every planted fault, runs right without the
// validation: main prints its one line once every coroutine has ended,
// however it ended, and exits with 0.
TEST_P(CoroutineBuild, PlainRunsEndEveryWay)
{
    ASSERT_TRUE(ConvertCoro(GetParam().program, "app.bounds"));
    std::vector<std::vector<std::string>> runs = kModes;
    for (const Fault &fault : Faults())
        runs.push_back(fault.words);
    for (const std::vector<std::string> &words : runs) {
        SCOPED_TRACE(GetParam().program + CoroWordsText(words));
        const RunResult run = RunCoro(false, {}, words);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, LineFor(words));
        EXPECT_EQ(run.err, "");
    }
}

// Coroutines each begun on a stack of its own (by coro_start, which jumps
// into the function with the exit routine in lr, or by the switch's pop
// into the trampoline or into the function), switching hundreds of times,
// ending each of the three ways, new ones begun on the stacks of those
// that ended while the exit routine still waits there; main going on when
// the last exit switches back to it, or when an SVC's handler returns
// into it from run_tasks' frame; tasks started by a "mov sp" and a call,
// switching by longjmp, the last one into main's jmp_buf; the stacks
// static or inside main's frame, which holds them while they run. The
// validated run prints the same line, ends with 0 and says nothing.
TEST_P(CoroutineBuild, ValidatedCleanInEveryMode)
{
    ASSERT_TRUE(ConvertCoro(GetParam().program, "app.bounds"));
    for (const std::vector<std::string> &words : kModes) {
        SCOPED_TRACE(GetParam().program + CoroWordsText(words));
        ExpectCleanRun(PlainThenValidated({}, words, LineFor(words)), LineFor(words));
    }
}

// A worker's (or a jump task's) recursion one level past its bound, and
// its 3,000-byte local past the 2,048 bytes that the edits give the
// function it begins in (found before the write, in the Thumb code of
// ARMv4T too, whose frame of that size is an "add sp, rN"), each said
// once, in every mode: the line as plain, status 1.
TEST_P(CoroutineBuild, ValidatedFaultsSaidOnce)
{
    ASSERT_TRUE(ConvertCoro(GetParam().program, "app.bounds"));
    for (const Fault &fault : Faults()) {
        SCOPED_TRACE(GetParam().program + CoroWordsText(fault.words));
        const std::string line = LineFor(fault.words);
        ExpectOneFault(PlainThenValidated({}, fault.words, line), line, fault.begins);
    }
}

INSTANTIATE_TEST_SUITE_P(Coroutines, CoroutineBuild,
                         ::testing::Values(CoroBuild{"su_coro_arm", "arm7tm"}, CoroBuild{"su_coro_thumb", "cortexa8"},
                                           CoroBuild{"su_coro_v4t", "arm7tm"},
                                           CoroBuild{"su_coro_os_thumb", "cortexa8"}),
                         CoroBuildName);

// ---------------------------------------------------------------------
// Handlers that switch tasks in the tasks' own mode (su_coro/preempt.c,
// preempt_port.S): System mode, or Supervisor mode, in ARM and Thumb-2
// code for ARMv7-A, under ticks of 1,000, 5,000 and 20,000 cycles.

class PreemptBuild : public CoroutineRun {
protected:
    std::string PreemptLine() const
    {
        const bool svc = std::string(GetParam().program).find("_svc_") != std::string::npos;
        return std::string("preempt (") + (svc ? "supervisor" : "system") +
               " mode): 200 items summed to 20100, walked 3000, spins yes, ticks many, switches many\n";
    }

    static std::vector<std::string> Tick(const char *period)
    {
        return {"-C", std::string("timer ") + period + " irq"};
    }

    inline static const char *const kPeriods[] = {"1000", "5000", "20000"};
    inline static const char *const kSkews[] = {"skew8",      "skew68",      "skew200",      "skewup8",
                                                "skew8every", "skew68every", "skew200every", "skewup8every"};

    // What the one error of a skew begins with.
    static std::string SkewError(const std::string &word)
    {
        const bool up = word.rfind("skewup", 0) == 0;
        const std::string bytes = up ? "8" : word.substr(4, word.find_first_not_of("0123456789", 4) - 4);
        return "IRQ handler IRQ_Handler left the stack of spinner " + bytes + " bytes " + (up ? "above" : "below") +
               " where the exception came (stack pointer 0x";
    }

    // Each skew validated with the held edits under a tick of 5,000
    // cycles, resumed by the tick's own return or by another task's yield.
    void ExpectSkewsSaidOnce(bool byYield)
    {
        ASSERT_TRUE(ConvertCoro(GetParam().program, "preempt_held.bounds"));
        for (const char *skew : kSkews) {
            std::vector<std::string> words = {skew};
            if (byYield)
                words.push_back("byyield");
            SCOPED_TRACE(GetParam().program + CoroWordsText(words));
            ExpectOneFault(PlainThenValidated(Tick("5000"), words, PreemptLine()), PreemptLine(), SkewError(skew));
        }
    }
};

// Every planted fault, at every period, runs right without the
// validation, as the clean program does: the same line, status 0.
TEST_P(PreemptBuild, PlainRunsAtEveryPeriod)
{
    std::vector<std::vector<std::string>> runs = {{}, {"deep"}, {"big"}, {"irqbig"}};
    for (const char *skew : kSkews) {
        runs.push_back({skew});
        runs.push_back({skew, "byyield"});
    }
    ASSERT_TRUE(ConvertCoro(GetParam().program, "preempt.bounds"));
    for (const char *period : kPeriods) {
        for (const std::vector<std::string> &words : runs) {
            SCOPED_TRACE(GetParam().program + CoroWordsText(words) + ", a tick every " + period + " cycles");
            const RunResult run = RunCoro(false, Tick(period), words);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, PreemptLine());
            EXPECT_EQ(run.err, "");
        }
    }
}

// The tick and the yield save the running task's context on its own
// stack, call the kernel there and load the next task's stack pointer:
// a switch of tasks, not the handler's growth, also where the edits give
// IRQ_Handler and SVC_Handler the size of their own modes' stacks (a
// task in Supervisor mode runs on that mode's stack). Tasks begin from a
// frame that main's call of start_first_task pops, a producer ends into
// the exit routine planted as its first return address. At each period,
// with each edits file, the validated run prints the same line, ends with
// 0 and says nothing.
TEST_P(PreemptBuild, ValidatedCleanAtEveryPeriod)
{
    for (const char *edits : {"preempt.bounds", "preempt_held.bounds"}) {
        ASSERT_TRUE(ConvertCoro(GetParam().program, edits));
        for (const char *period : kPeriods) {
            SCOPED_TRACE(GetParam().program + std::string(" with ") + edits + ", a tick every " + period + " cycles");
            ExpectCleanRun(PlainThenValidated(Tick(period), {}, PreemptLine()), PreemptLine());
        }
    }
}

// The worker's recursion one level past its bound and its 3,000-byte
// local past maxstack worker=2048, with either edits file; one tick's
// 3,000-byte table on IRQ mode's stack past maxstack IRQ_Handler=2048:
// each said once, naming the task or the handler, under the fastest and
// the slowest tick.
TEST_P(PreemptBuild, ValidatedOverrunsSaidOnce)
{
    const std::string deep = "found 6 instances of recursive recursive function walk, expected 5 max";
    const std::string big = "stack of task worker grew beyond its maxstack value 2048 in fill_big at 0x";
    const std::string irqbig =
        "stack of IRQ handler IRQ_Handler grew beyond its maxstack value 2048 in tick_census at 0x";
    const struct {
        const char *edits;
        const char *word;
        const std::string &begins;
    } faults[] = {
        {"preempt.bounds", "deep", deep},           {"preempt.bounds", "big", big},
        {"preempt_held.bounds", "deep", deep},      {"preempt_held.bounds", "big", big},
        {"preempt_held.bounds", "irqbig", irqbig},
    };
    for (const auto &fault : faults) {
        ASSERT_TRUE(ConvertCoro(GetParam().program, fault.edits));
        for (const char *period : {"1000", "20000"}) {
            SCOPED_TRACE(GetParam().program + std::string(" ") + fault.word + " with " + fault.edits +
                         ", a tick every " + period + " cycles");
            ExpectOneFault(PlainThenValidated(Tick(period), {fault.word}, PreemptLine()), PreemptLine(),
                           fault.begins);
        }
    }
}

// A tick that moves the spinner's stack pointer 8, 68 or 200 bytes down,
// or 8 up, before it saves its context there, the first time it
// interrupts it or every time, and goes on with it by its own return: said
// once, naming the tick's handler and the spinner.
TEST_P(PreemptBuild, ValidatedSkewsByTheSameReturnSaidOnce)
{
    ExpectSkewsSaidOnce(false);
}

// The same ticks going on with another task, the spinner resumed later by
// another task's yield (the SVC handler's return): said once, naming the
// handler whose exception left the spinner's stack off, not the one whose
// return resumed it.
TEST_P(PreemptBuild, ValidatedSkewsByAnotherTasksSwitchSaidOnce)
{
    ExpectSkewsSaidOnce(true);
}

INSTANTIATE_TEST_SUITE_P(Preempt, PreemptBuild,
                         ::testing::Values(CoroBuild{"su_coro_sys_arm", "cortexa8"},
                                           CoroBuild{"su_coro_sys_thumb", "cortexa8"},
                                           CoroBuild{"su_coro_svc_arm", "cortexa8"},
                                           CoroBuild{"su_coro_svc_thumb", "cortexa8"}),
                         CoroBuildName);

// ---------------------------------------------------------------------
// A tick that returns into data (su_coro/wild.c, wild_port.S), in ARM code
// for ARMv4T and Thumb-2 code: the program's undefined-instruction handler
// prints its diagnosis with the address and lets main go on.

class WildReturn : public CoroutineRun {
protected:
    static std::vector<std::string> Tick(const char *period)
    {
        return {"-C", std::string("timer ") + period + " irq"};
    }

    inline static const char *const kPeriods[] = {"1000", "5000", "20000"};
};

// Without the word the ticks return as they should, with it the program's
// handler says where the undefined instruction was, in the data block, and
// main ends as ever: at every period, status 0.
TEST_P(WildReturn, PlainRunsItsFaultHandler)
{
    const std::regex said("fault: undefined instruction at 0x[0-9a-f]+\nwild: 12 ticks, 1 fault caught\n");
    for (const char *period : kPeriods) {
        SCOPED_TRACE(GetParam().program + std::string(", a tick every ") + period + " cycles");
        elf_ = ArmProgramPath(GetParam().program);
        const RunResult clean = RunCoro(false, Tick(period), {});
        EXPECT_EQ(clean.exit_code, 0) << clean.err;
        EXPECT_EQ(clean.out, "wild: 12 ticks, 0 faults caught\n");
        EXPECT_EQ(clean.err, "");
        const RunResult wild = RunCoro(false, Tick(period), {"wild"});
        EXPECT_EQ(wild.exit_code, 0) << wild.err;
        EXPECT_TRUE(std::regex_match(wild.out, said)) << wild.out;
        EXPECT_EQ(wild.err, "");
    }
}

// Validated, the clean program says nothing. The return into the data
// block ends the validation with one line, and only that line, naming the
// address where no known code is (the one the program's handler prints);
// the run goes on as the plain one, its handler's diagnosis and main's
// line printed as plain, and ends with status 1 for the validation's
// error.
TEST_P(WildReturn, ValidatedSaysTheWildReturnOnceAndRunsOn)
{
    ASSERT_TRUE(ConvertCoro(GetParam().program, ""));
    const std::regex diagnosis("fault: undefined instruction at (0x[0-9a-f]+)\n");
    const std::regex oneError("dremixval: error: .*0x[0-9a-f]+.*\n");
    for (const char *period : kPeriods) {
        SCOPED_TRACE(GetParam().program + std::string(", a tick every ") + period + " cycles");
        const std::string cleanLine = "wild: 12 ticks, 0 faults caught\n";
        ExpectCleanRun(PlainThenValidated(Tick(period), {}, cleanLine), cleanLine);
        const RunResult plain = RunCoro(false, Tick(period), {"wild"});
        EXPECT_EQ(plain.exit_code, 0) << plain.err;
        std::smatch address;
        ASSERT_TRUE(std::regex_search(plain.out, address, diagnosis)) << plain.out;
        const RunResult run = RunCoro(true, Tick(period), {"wild"});
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, oneError)) << run.err;
        EXPECT_TRUE(Has(run.err, address[1].str())) << "expected " << address[1].str() << " named\n" << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Wild, WildReturn,
                         ::testing::Values(CoroBuild{"su_coro_wild_arm", "arm7tm"},
                                           CoroBuild{"su_coro_wild_thumb", "cortexa8"}),
                         CoroBuildName);

// ---------------------------------------------------------------------
// The kit's ROM images (tests/programs/rom_data/): a vector table at
// address 0 whose reset vector branches to the start-up, which sets the
// stack pointer and calls the C start-up in the build's code. Run from
// address 0 (-rom) and from the reset vector (-romboot), each prints its
// line and exits with 9; validated, the validation starts at whatever
// the reset vector holds, a symbol or not, and the run prints the same,
// ends the same and says nothing.

class RomBootValidation : public CoroutineRun {};

TEST_P(RomBootValidation, ValidatedFromAddressZeroAsPlain)
{
    ASSERT_TRUE(ConvertCoro(GetParam().program, ""));
    for (const char *start : {"-rom", "-romboot"}) {
        SCOPED_TRACE(GetParam().program + std::string(" ") + start);
        const RunResult plain = RunCoro(false, {start}, {});
        EXPECT_EQ(plain.exit_code, 9) << plain.err;
        EXPECT_NE(plain.out, "");
        EXPECT_EQ(plain.err, "");
        const RunResult run = RunCoro(true, {start}, {});
        EXPECT_EQ(run.exit_code, 9) << run.err;
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(run.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    RomImages, RomBootValidation,
    ::testing::Values(CoroBuild{"rom_data_arm", "arm7tm"}, CoroBuild{"rom_data_thumb2", "cortexa8"},
                      CoroBuild{"rom_data_v4t", "arm7tm"}, CoroBuild{"rom_data_cxx_arm", "arm7tm"},
                      CoroBuild{"rom_data_cxx_thumb2", "cortexa8"}, CoroBuild{"rom_data_cxx_v4t", "arm7tm"},
                      CoroBuild{"rom_data_tls_arm", "arm7tm"}, CoroBuild{"rom_data_tls_thumb2", "cortexa8"},
                      CoroBuild{"rom_data_tls_v4t", "arm7tm"}, CoroBuild{"rom_ramfunc_arm", "arm7tm"},
                      CoroBuild{"rom_ramfunc_thumb2", "cortexa8"}, CoroBuild{"rom_ramfunc_v4t", "arm7tm"},
                      CoroBuild{"rom_ramfunc_v5te", "arm9e"}, CoroBuild{"rom_ramfunc_noat_arm", "arm7tm"},
                      CoroBuild{"rom_ramfunc_noat_thumb2", "cortexa8"},
                      CoroBuild{"rom_ramfunc_noat_v4t", "arm7tm"}),
    CoroBuildName);

}  // namespace
