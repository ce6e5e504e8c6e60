// Stack-usage validation of firmware with a scheduler of its own, as an
// embedded team writes one after a real-time kernel's classic ARM7 port
// (tests/programs/su_rtos/): tasks in System mode on stacks from malloc, a
// tick IRQ and an SWI yield that save the running task's context on its
// own stack and restore another's ("ldm ... {r0-r14}^", "subs pc, lr,
// #4"), the first task started from main by that same restore outside any
// exception, or on ARMv7 by "cps; pop; rfe"; and a cooperative scheduler
// whose tasks switch by a plain function (tests/programs/su_coop/), which
// returns into main once every task has ended. Each program is converted
// with the kit's command "st_mkdla prog.elf prog [edits]" and run as
// "ostrix -semihost -Xdremixval prog.elf", and also without the
// validation, which it must run as.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"

namespace {

class SchedulerRun : public ScratchDir {
protected:
    // The built program copied as prog.elf and converted with the edits
    // (the text of an edits file, none when empty); st_mkdla's exit status,
    // what it said in *said. A conversion that fails leaves no symbol files
    // of an earlier one.
    int ConvertTasking(const std::string &program, const std::string &edits, std::string *said)
    {
        elf_ = root_ + "/prog.elf";
        return ConvertAsProg(root_, ArmProgramPath(program), edits.empty() ? "" : write("prog.edits", edits), said);
    }

    // prog.elf run with the simulator's options and the program's words,
    // validated or not.
    RunResult RunTasking(bool validated, const std::vector<std::string> &options,
                         const std::vector<std::string> &words, const char *seconds = "120")
    {
        std::vector<std::string> args = {"-semihost", "-cpu=" + cpu_};
        if (validated)
            args.push_back("-Xdremixval");
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(elf_);
        args.insert(args.end(), words.begin(), words.end());
        return RunOstrixBounded(args, seconds);
    }

    // The processor that runs a build named su_..._{arm,thumb,v4t,v7arm}.
    static std::string CpuForBuild(const std::string &program)
    {
        return program.ends_with("_thumb") || program.ends_with("_v7arm") ? "cortexa8" : "arm7tm";
    }

    // The program converted with the edits, run plain and validated with
    // the words: the plain run prints line and ends with 0; the validated
    // run comes back.
    RunResult PlainThenValidated(const std::string &program, const std::string &edits,
                                 const std::vector<std::string> &words, const std::string &line)
    {
        cpu_ = CpuForBuild(program);
        std::string said;
        EXPECT_EQ(ConvertTasking(program, edits, &said), 0) << said;
        const RunResult plain = RunTasking(false, kTimer, words);
        EXPECT_EQ(plain.exit_code, 0) << plain.err;
        EXPECT_EQ(plain.out, line);
        EXPECT_EQ(plain.err, "");
        return RunTasking(true, kTimer, words);
    }

    // What su_rtos/app.c prints, whatever its faults.
    static constexpr const char *kKernelLine =
        "kernel: 300 items summed to 45150, work 6300, filler yes, ticks many, switches many\n";
    static std::string KernelBounds()
    {
        return ReadWholeFile(OSTRIX_SOURCE_DIR + "/tests/programs/su_rtos/app.bounds");
    }
    inline static const std::vector<std::string> kTimer = {"-C", "timer 20000 irq"};

    std::string elf_;
    std::string cpu_ = "arm7tm";
};

// The kernel in ARM code for ARMv4T and ARMv7, in Thumb-2 code and in the
// Thumb code of ARMv4T (the port's handlers ARM code), and with a start-up
// that runs the C library's set-up in Supervisor mode and then main in
// System mode, which sets IRQ mode's stack by a helper that visits IRQ
// mode (ARM, Thumb-2, ARMv4T Thumb): its first task started from main by
// the port's context restore (an exception return outside any exception,
// from Supervisor mode), on ARMv7 by RFE from a frame of its own, and by
// starts that set the task's stack pointer by visiting System mode before
// "movs pc, lr", "subs pc, lr, #4" or "ldm sp!, {r0, pc}^"; main setting
// IRQ mode's stack by that helper from Supervisor mode; the producer's
// function returning once it has sent its items, into task_exit, which the
// kernel planted as each task's first return address (the task's end, no
// call); a task that ends and another created on its stack, larger, whose
// frames reach down where the first one's exit routine waits at the same
// place in yield as the new task's delays (the dead context is no task's
// any more). The tasks block on a queue, delay, preempt each other by the
// tick and yield by SWI, over many ticks and switches. The validated run
// prints what the plain run prints, ends with 0 and says nothing: no
// error, nor any other line. One case per build.
class SchedulerKernelBuild : public SchedulerRun, public ::testing::WithParamInterface<const char *> {};

TEST_P(SchedulerKernelBuild, ValidatesCleanInEveryStart)
{
    const char *program = GetParam();
    std::vector<std::vector<std::string>> starts = {{},           {"startmovs"}, {"startsubs"}, {"startldm"},
                                                    {"irqhelper"}, {"ends"},      {"reuse"}};
    if (CpuForBuild(program) != "arm7tm")
        starts.push_back({"rfe"});
    for (const std::vector<std::string> &words : starts) {
        SCOPED_TRACE(std::string(program) + (words.empty() ? "" : " " + words[0]));
        const RunResult run = PlainThenValidated(program, KernelBounds(), words, kKernelLine);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, kKernelLine);
        EXPECT_EQ(ValidatorErrors(run.err), std::vector<std::string>{}) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, SchedulerKernelBuild,
                         ::testing::Values("su_rtos_arm", "su_rtos_thumb", "su_rtos_v4t", "su_rtos_v7arm",
                                           "su_rtos_sysmain_arm", "su_rtos_sysmain_thumb", "su_rtos_sysmain_v4t"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Faults planted in the kernel's tasks and tick, in every build and start:
// a task's recursion one level past its bound; a tick handler that moves
// the saved context of the task it interrupted, and with it the task's
// stack pointer, before it returns into it: three times 8 bytes down (two
// words it never pops), once 8, 68 (a whole saved context) or 96 bytes
// down, or 8 bytes up (two words popped too many); the same ticks
// switching to another task instead, the moved task going on at another
// task's yield, in that task's exception return; a task given 96 words of
// stack whose callee fills a table of 128 words, and a tick whose callee
// has an 8 KiB table on an IRQ stack of 2 KiB, once or three ticks in a
// row, each past the maxstack the edits give that task's function or
// that handler; a task whose function returns with its stack pointer two
// words above where it began (into task_exit). Each is reported once, naming the handler and the task's
// function (the handler whose exception left the task, not the one whose
// return resumes it) or where the stack passed its size; the run prints
// what the plain run prints and ends with 1. With those maxstack edits,
// the clean run says nothing. One case per build and start.
struct SchedulerKernelStart {
    const char *program;
    std::vector<std::string> words;
};

class SchedulerFaultRun : public SchedulerRun, public ::testing::WithParamInterface<SchedulerKernelStart> {};

TEST_P(SchedulerFaultRun, FaultsInTasksAndTicksAreReportedOnce)
{
    const SchedulerKernelStart &start = GetParam();
    const std::string sizes = KernelBounds() + "maxstack filler=384\nmaxstack tick_entry=2048\n";
    const std::string leftOff = "IRQ handler tick_entry left the stack of spinner ";
    const struct {
        std::vector<std::string> words;
        std::string edits;
        std::string error;  // the error line, or what it begins with
        bool whole;
    } faults[] = {
        {{"deep"}, KernelBounds(), "found 7 instances of recursive recursive function work, expected 6 max", true},
        {{"skew"}, KernelBounds(), leftOff + "8 bytes below where the exception came", false},
        {{"skew8"}, KernelBounds(), leftOff + "8 bytes below where the exception came", false},
        {{"skew68"}, KernelBounds(), leftOff + "68 bytes below where the exception came", false},
        {{"skew96"}, KernelBounds(), leftOff + "96 bytes below where the exception came", false},
        {{"skewup8"}, KernelBounds(), leftOff + "8 bytes above where the exception came", false},
        {{"skew8", "byyield"}, KernelBounds(), leftOff + "8 bytes below where the exception came", false},
        {{"skew68", "byyield"}, KernelBounds(), leftOff + "68 bytes below where the exception came", false},
        {{"skew96", "byyield"}, KernelBounds(), leftOff + "96 bytes below where the exception came", false},
        {{"skewup8", "byyield"}, KernelBounds(), leftOff + "8 bytes above where the exception came", false},
        {{"fill"}, sizes, "stack of task filler grew beyond its maxstack value 384 in fill_table at 0x", false},
        {{"irqbig"}, sizes, "stack of IRQ handler tick_entry grew beyond its maxstack value 2048 in tick_census at 0x",
         false},
        {{"irqbig3"}, sizes,
         "stack of IRQ handler tick_entry grew beyond its maxstack value 2048 in tick_census at 0x", false},
        {{"retoff"}, KernelBounds(), "stack deallocated past initial sp val for leaves_stack_off at 0x", false},
    };
    for (const auto &fault : faults) {
        std::vector<std::string> words = start.words;
        words.insert(words.end(), fault.words.begin(), fault.words.end());
        std::string named = start.program;
        for (const std::string &w : words)
            named += " " + w;
        SCOPED_TRACE(named);
        const RunResult run = PlainThenValidated(start.program, fault.edits, words, kKernelLine);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, kKernelLine);
        const std::vector<std::string> errors = ValidatorErrors(run.err);
        EXPECT_EQ(errors.size(), 1u) << run.err;
        if (errors.empty())
            continue;
        if (fault.whole)
            EXPECT_EQ(errors[0], fault.error) << run.err;
        else
            EXPECT_EQ(errors[0].rfind(fault.error, 0), 0u) << run.err;
    }
    SCOPED_TRACE(std::string(start.program) + " clean with maxstack edits");
    const RunResult run = PlainThenValidated(start.program, sizes, start.words, kKernelLine);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kKernelLine);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Kernel, SchedulerFaultRun,
                         ::testing::Values(SchedulerKernelStart{"su_rtos_arm", {}},
                                           SchedulerKernelStart{"su_rtos_thumb", {}},
                                           SchedulerKernelStart{"su_rtos_thumb", {"rfe"}},
                                           SchedulerKernelStart{"su_rtos_v4t", {}},
                                           SchedulerKernelStart{"su_rtos_v7arm", {}},
                                           SchedulerKernelStart{"su_rtos_v7arm", {"rfe"}}),
                         [](const ::testing::TestParamInfo<SchedulerKernelStart> &info) {
                             std::string name = info.param.program;
                             for (const std::string &w : info.param.words)
                                 name += "_" + w;
                             return name;
                         });

// The kernel on a port in the manner of the Cortex-R ports of real-time
// kernels (su_rtos/port_r.S, ARM and Thumb-2 builds, a VFP): its handlers
// save a task's registers on the task's own stack in System mode and load
// the next task's stack pointer, a VFP context with the rest only where
// the task has one. A producer without one and fputask with one wait in
// one yield, two yielders of one function yield by an SWI of their own,
// each at one place on its own stack, and the tick runs its C part on
// Supervisor mode's stack, 8 bytes on its own, the 64 that the edits give
// it (maxstack): with some tasks holding a VFP context and with every task
// holding one, the validated run says nothing (the tick's frame, on three
// modes' stacks, is no frame of its IRQ stack's size). The yield that
// another task makes moving the first yielder's saved context 8 bytes
// down is said once, naming that yielder and the handler whose exception
// suspended it; an IRQ stack of 4 bytes given for the tick, once.
TEST_F(SchedulerRun, TasksWithAndWithoutAVfpContextResumeAsThemselves)
{
    const std::string line = "fpu: 200 items, sum 30150, ticks many\n";
    const std::vector<std::string> vfpTimer = {"-vfp", "-C", "timer 20000 irq"};
    for (const char *program : {"su_rtos_vfp_arm", "su_rtos_vfp_thumb"}) {
        cpu_ = "cortexa9";
        std::string said;
        for (bool everyTask : {false, true}) {
            SCOPED_TRACE(std::string(program) + (everyTask ? " allfpu" : "") + ", an IRQ stack of 4 bytes");
            ASSERT_EQ(ConvertTasking(program, "maxstack tick_entry=4\n", &said), 0) << said;
            const RunResult run =
                RunTasking(true, vfpTimer, everyTask ? std::vector<std::string>{"allfpu"} : std::vector<std::string>{});
            EXPECT_EQ(run.out, line);
            EXPECT_EQ(run.exit_code, 1) << run.err;
            const std::vector<std::string> errors = ValidatorErrors(run.err);
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_EQ(errors[0].rfind("stack of IRQ handler tick_entry grew beyond its maxstack value 4 in tick_entry "
                                      "at 0x",
                                      0),
                      0u)
                << run.err;
        }
        // The sizes that the listing of functions whose frames the symbol
        // files do not show asks of the tick's and the yield's handlers:
        // what they do on the tasks' stacks is no growth of their own
        // stacks, at any tick period.
        ASSERT_EQ(ConvertTasking(program, "maxstack tick_entry=512\nmaxstack yield_entry=512\n", &said), 0) << said;
        for (const char *period : {"timer 1000 irq", "timer 5000 irq", "timer 20000 irq"}) {
            for (bool everyTask : {false, true}) {
                SCOPED_TRACE(std::string(program) + (everyTask ? " allfpu" : "") + ", both handlers held, " + period);
                const RunResult run =
                    RunTasking(true, {"-vfp", "-C", period},
                               everyTask ? std::vector<std::string>{"allfpu"} : std::vector<std::string>{});
                EXPECT_EQ(run.out, line);
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(run.err, "");
            }
        }
        ASSERT_EQ(ConvertTasking(program, "maxstack tick_entry=64\n", &said), 0) << said;
        for (bool fault : {false, true}) {
            for (bool everyTask : {false, true}) {
                std::vector<std::string> words;
                if (everyTask)
                    words.push_back("allfpu");
                if (fault)
                    words.push_back("yieldskew");
                SCOPED_TRACE(std::string(program) + (everyTask ? " allfpu" : "") + (fault ? " yieldskew" : ""));
                const RunResult plain = RunTasking(false, vfpTimer, words);
                EXPECT_EQ(plain.exit_code, 0) << plain.err;
                EXPECT_EQ(plain.out, line);
                const RunResult run = RunTasking(true, vfpTimer, words);
                EXPECT_EQ(run.out, line);
                if (!fault) {
                    EXPECT_EQ(run.exit_code, 0) << run.err;
                    EXPECT_EQ(run.err, "");
                    continue;
                }
                EXPECT_EQ(run.exit_code, 1) << run.err;
                const std::vector<std::string> errors = ValidatorErrors(run.err);
                ASSERT_EQ(errors.size(), 1u) << run.err;
                EXPECT_EQ(errors[0].rfind("SVC handler yield_entry left the stack of yielder 8 bytes below where the "
                                          "exception came (stack pointer 0x",
                                          0),
                          0u)
                    << run.err;
            }
        }
    }
}

// A cooperative scheduler whose tasks switch by a plain function
// ("push {r4-r11, lr}; str sp, [r0]; mov sp, r1; pop {r4-r11, pc}", or
// "pop {r4-r11, lr}; bx lr" on ARMv4T), started from main, which it
// returns into by the same switch once every task has ended: in ARM code,
// Thumb-2 code and the Thumb code of ARMv4T (the switch in ARM code). The
// tasks switch hundreds of times, one recursing to its bound; each task
// begins as a context of its own, and main goes on after the scheduler
// returns: the validated run says nothing. The filler given 256 bytes of
// stack (maxstack) and filling a table of 96 words once is said once.
TEST_F(SchedulerRun, CooperativeSchedulerSwitchesTasksAndReturnsIntoMain)
{
    const std::string line = "coop: counted 50, walked 300, filled 30\n";
    const std::string edits =
        ReadWholeFile(OSTRIX_SOURCE_DIR + "/tests/programs/su_coop/app.bounds") + "maxstack filler=256\n";
    for (const char *program : {"su_coop_arm", "su_coop_thumb", "su_coop_v4t"}) {
        for (bool fault : {false, true}) {
            SCOPED_TRACE(std::string(program) + (fault ? " fill" : ""));
            std::vector<std::string> words;
            if (fault)
                words.push_back("fill");
            cpu_ = CpuForBuild(program);
            std::string said;
            ASSERT_EQ(ConvertTasking(program, edits, &said), 0) << said;
            const RunResult plain = RunTasking(false, {}, words);
            EXPECT_EQ(plain.exit_code, 0) << plain.err;
            EXPECT_EQ(plain.out, line);
            const RunResult run = RunTasking(true, {}, words);
            EXPECT_EQ(run.out, line);
            EXPECT_EQ(run.exit_code, fault ? 1 : 0) << run.err;
            const std::vector<std::string> errors = ValidatorErrors(run.err);
            if (!fault) {
                EXPECT_EQ(run.err, "");
                continue;
            }
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_EQ(errors[0].rfind("stack of task filler grew beyond its maxstack value 256 in fill_table at 0x", 0),
                      0u)
                << run.err;
        }
    }
}

// A start-up without a C library that calls main by "mov lr, pc; bx r3",
// right before the global label _sh_exit, where main's return lands, and
// one with a nop between them, through which the start-up falls into the
// label, a label without a type or a function symbol: neither is a call,
// and the run validates as it runs. Running on into the function two
// instructions past main's return (its return missing, as a planted
// fault) is its call, which the graph has not: said once.
TEST_F(SchedulerRun, ReturnOntoALabelAfterTheCallIsNoCall)
{
    const struct {
        const char *program;
        std::vector<std::string> errors;  // the beginning of each
    } cases[] = {
        {"su_rtos_shexit_arm", {}},
        {"su_rtos_shexit_nop_arm", {}},
        {"su_rtos_shexit_typed_arm", {}},
        {"su_rtos_shexit_fall_arm", {"debug info missing arc from caller _start (0x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        cpu_ = "arm7tm";
        std::string said;
        ASSERT_EQ(ConvertTasking(c.program, "", &said), 0) << said;
        const std::string line = "main returned into the start-up: 385\n";
        const RunResult plain = RunTasking(false, {}, {});
        EXPECT_EQ(plain.exit_code, 0) << plain.err;
        EXPECT_EQ(plain.out, line);
        const RunResult run = RunTasking(true, {}, {});
        EXPECT_EQ(run.exit_code, c.errors.empty() ? 0 : 1) << run.err;
        EXPECT_EQ(run.out, line);
        const std::vector<std::string> errors = ValidatorErrors(run.err);
        ASSERT_EQ(errors.size(), c.errors.size()) << run.err;
        for (size_t k = 0; k < errors.size(); ++k) {
            EXPECT_EQ(errors[k].rfind(c.errors[k], 0), 0u) << run.err;
            EXPECT_NE(errors[k].find(") to callee _sh_exit (0x"), std::string::npos) << run.err;
        }
        if (c.errors.empty()) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// A start-up that runs its set-up 64 bytes below its stack's top and then
// raises the stack pointer to the top before it branches into main ("add
// sp, sp, #64"; or "mov sp, r4" followed by a call that returns), its
// return address planted: main goes on on the start-up's own stack, as its
// callee. No switch and no task's end show in the call stacks that
// -Xdremixval_debug prints, and the validated run says nothing.
TEST_F(SchedulerRun, AStartUpRaisingItsStackBeforeMainIsNoSwitch)
{
    const std::string line = "main returned into the start-up: 385\n";
    for (const char *program : {"su_rtos_raise_add_arm", "su_rtos_raise_mov_arm"}) {
        SCOPED_TRACE(program);
        cpu_ = "arm7tm";
        std::string said;
        ASSERT_EQ(ConvertTasking(program, "", &said), 0) << said;
        const RunResult plain = RunTasking(false, {}, {});
        EXPECT_EQ(plain.exit_code, 0) << plain.err;
        EXPECT_EQ(plain.out, line);
        const RunResult run = RunTasking(true, {}, {});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, line);
        EXPECT_EQ(run.err, "");
        const RunResult traced = RunTasking(true, {"-Xdremixval_debug"}, {});
        EXPECT_EQ(traced.exit_code, 0) << traced.err;
        EXPECT_TRUE(Has(traced.err, "|  after call, prevPC: ")) << traced.err;
        EXPECT_FALSE(Has(traced.err, "after switch, ")) << traced.err;
        EXPECT_FALSE(Has(traced.err, "after the task's end, ")) << traced.err;
        EXPECT_EQ(ValidatorErrors(traced.err), std::vector<std::string>{}) << traced.err;
    }
}

// 40 tasks of one function, whose frame is 112 bytes, on stacks of 208
// bytes right next to each other (tests/programs/su_rtos/adjacent.c),
// each tick ending a time slice: a task that has not run yet begins with
// the tick pending, which interrupts it at the function's first
// instruction and goes on with the next task, which begins at that same
// instruction on the stack right below. That task is a task of its own,
// not the interrupted one with its stack moved: in ARM and Thumb-2 code,
// under ticks of 2,000 and 3,000 cycles, the validated run says nothing.
// The same with tasks of a function whose frame is 16 bytes (8 in
// Thumb-2), on stacks of 96 bytes ("tiny"): the next task's first frame
// lies below the frame the interrupted one is about to push, in no range
// of stack that task owns.
TEST_F(SchedulerRun, TasksOfOneFunctionOnAdjacentStacksAreTasksOfTheirOwn)
{
    for (const char *program : {"su_rtos_adjacent_arm", "su_rtos_adjacent_thumb"}) {
        cpu_ = CpuForBuild(program);
        std::string said;
        ASSERT_EQ(ConvertTasking(program, "", &said), 0) << said;
        for (bool tiny : {false, true}) {
            const std::string line = tiny ? "40 tiny tasks on adjacent stacks took 200 turns\n"
                                          : "40 tasks on adjacent stacks took 200 turns, 200 sums right\n";
            const std::vector<std::string> words = tiny ? std::vector<std::string>{"tiny"} : std::vector<std::string>{};
            for (const char *period : {"2000", "3000"}) {
                SCOPED_TRACE(std::string(program) + (tiny ? " tiny" : "") + ", a tick every " + period + " cycles");
                const std::vector<std::string> ticks = {"-C", std::string("timer ") + period + " irq"};
                const RunResult plain = RunTasking(false, ticks, words);
                EXPECT_EQ(plain.exit_code, 0) << plain.err;
                EXPECT_EQ(plain.out, line);
                const RunResult run = RunTasking(true, ticks, words);
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(run.out, line);
                EXPECT_EQ(run.err, "");
            }
        }
    }
}

// Tasks that begin with the tick pending (tests/programs/su_rtos/firsts.c,
// built at -Os in ARM and Thumb-2 code), which interrupts them at their
// function's first instruction: of a recursive function (4 levels deep,
// no more), resumed there later; deleted there and another task of the
// function created in their memory, 2 words larger or 8 smaller, which
// begins afresh; of a function that returns into a function nothing calls
// there (its return address overwritten on its stack), said once. A tick
// there that leaves 104 or 128 bytes on the stack of a task that owns no
// stack yet, and goes on with the task, has it go on as a task begun
// afresh on the stack it lands on, which it looks the same as: nothing is
// said (in the middle of a function, a stack left off is said however far,
// see the kernel's faults). Tasks that
// end, their stack then taken by another: by their function's return, or
// by the return of the function their last call jumped to (a tail call),
// into the kernel's exit routine. Where something is said, the run prints
// what the plain run prints and ends with 1; the clean ones say nothing.
TEST_F(SchedulerRun, TasksAtTheirFirstInstruction)
{
    const std::string line = "firsts: done\n";
    const struct {
        const char *word;
        std::string error;  // what the one error begins with; none when empty
    } cases[] = {
        {"recursive", ""},
        {"killbigger", ""},
        {"killsmaller", ""},
        {"smash", "debug info missing arc from caller smasher "},
        {"skew104", ""},
        {"skew128", ""},
        {"returns", ""},
        {"tailcall", ""},
    };
    const std::string edits = ReadWholeFile(OSTRIX_SOURCE_DIR + "/tests/programs/su_rtos/firsts.bounds");
    const std::vector<std::string> ticks = {"-C", "timer 5000 irq"};
    for (const char *program : {"su_rtos_firsts_arm", "su_rtos_firsts_thumb"}) {
        cpu_ = CpuForBuild(program);
        std::string said;
        ASSERT_EQ(ConvertTasking(program, edits, &said), 0) << said;
        // Where the replacement, preempted, runs deeper than where the
        // deleted task waited depends on where the ticks land, which the
        // program's command line (its path) shifts: a few periods.
        for (const char *period : {"timer 1400 irq", "timer 2800 irq", "timer 3700 irq"}) {
            SCOPED_TRACE(std::string(program) + " killbigger, " + period);
            const RunResult run = RunTasking(true, {"-C", period}, {"killbigger"});
            EXPECT_EQ(run.out, line);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.word);
            const RunResult plain = RunTasking(false, ticks, {c.word});
            EXPECT_EQ(plain.exit_code, 0) << plain.err;
            EXPECT_EQ(plain.out, line);
            const RunResult run = RunTasking(true, ticks, {c.word});
            EXPECT_EQ(run.out, line);
            if (c.error.empty()) {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(run.err, "");
                continue;
            }
            EXPECT_EQ(run.exit_code, 1) << run.err;
            const std::vector<std::string> errors = ValidatorErrors(run.err);
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << run.err;
        }
    }
}

// A correct round-robin scheduler of 1,100 tasks, each on a tiny stack and
// taking three turns, switched by the tick and by SWI yields: more
// suspended contexts than the validation follows. It says so once, says a
// return to a context it no longer follows at most once, reports no
// error, and the run ends as the plain one does.
TEST_F(SchedulerRun, MoreContextsThanFollowedAreSaidNotJudged)
{
    const std::string line = "1100 tasks took 3300 turns in many ticks\n";
    const RunResult run = PlainThenValidated("su_rtos_many_arm", "", {}, line);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(ValidatorErrors(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_EQ(LinesStarting(run.err, "dremixval: more than 1024 contexts").size(), 1u) << run.err;
    EXPECT_LE(LinesStarting(run.err, "dremixval: a return to a context no longer followed").size(), 1u) << run.err;
}

// The same 1,100 tasks created ten at a time, each ten once the ten before
// have ended, each ending by returning into the kernel's exit routine,
// which waits on the dead task's stack and is never resumed: no more than
// about ten tasks live at once, and the contexts of those that ended are
// no tasks the bound is for. Nothing is said, as in the plain run.
TEST_F(SchedulerRun, TasksThatEndedLeaveTheBoundOfContextsToLiveOnes)
{
    const std::string line = "1100 tasks took 3300 turns in many ticks\n";
    cpu_ = "arm7tm";
    std::string said;
    ASSERT_EQ(ConvertTasking("su_rtos_many_arm", "", &said), 0) << said;
    const std::vector<std::string> ticks = {"-C", "timer 100000 irq"};
    const RunResult plain = RunTasking(false, ticks, {"waves"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, line);
    const RunResult run = RunTasking(true, ticks, {"waves"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
}

// A recursion without end on a stack that the program's own start-up sets
// far above everything, in main, in the IRQ handler and in a task entered
// by an exception return, under a memory ceiling of 64 MiB: the plain run
// ends at the ceiling with 1, and so does the validated one, whose own
// records count too, at the simulator's ceiling or at the validator's; its
// peak host memory stays within three times the plain run's and 32 MiB.
TEST_F(SchedulerRun, RunawayRecursionValidatedStaysWithinTheMemoryCeiling)
{
    const NoLeakCheckAtExit measuring;
    cpu_ = "arm7tm";
    std::string said;
    ASSERT_EQ(ConvertTasking("su_rtos_runaway_arm", "", &said), 0) << said;
    const std::string ceiling = "sim:: simulated memory has reached its ceiling of 64 MiB";
    const struct {
        const char *place;
        std::vector<std::string> options;
    } places[] = {
        {"main", {"-memory_ceiling", "64"}},
        // The one place that needs the timer, whose next IRQ, masked in the
        // handler, slows the run down.
        {"irq", {"-memory_ceiling", "64", "-C", "timer 20000 irq"}},
        {"task", {"-memory_ceiling", "64"}},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.place);
        const RunResult plain = RunTasking(false, place.options, {place.place}, "600");
        EXPECT_EQ(plain.exit_code, 1) << plain.err;
        EXPECT_TRUE(Has(plain.err, ceiling)) << plain.err;
        const RunResult run = RunTasking(true, place.options, {place.place}, "600");
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(Has(run.err, ceiling) || Has(run.err, "reached the ceiling of 64 MiB")) << run.err;
        EXPECT_LE(run.max_rss_kb, 3 * plain.max_rss_kb + 32 * 1024)
            << "validated " << run.max_rss_kb << " KB, plain " << plain.max_rss_kb << " KB";
    }
}

}  // namespace
