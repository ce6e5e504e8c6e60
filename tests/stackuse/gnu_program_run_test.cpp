// Stack-usage validation of programs built as the README tells users to:
// arm-none-eabi-gcc with newlib's start-up (rdimon.specs), symbol files
// made by the kit's command "st_mkdla prog.elf prog [edits]", then
// "ostrix -semihost -Xdremixval prog.elf". The programs are left as they
// are: newlib's start-up, _stack_init included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"
#include "tcserv/shell_run.h"

namespace {

class GnuProgram : public ScratchDir {
protected:
    // The built program copied as prog.elf, converted with the edits file
    // (none when empty); st_mkdla's exit status, its output in *said.
    int Convert(const std::string &program, const std::string &edits, std::string *said)
    {
        elf_ = root_ + "/prog.elf";
        return ConvertAsProg(root_, std::string(OSTRIX_ARM_PROGRAMS) + "/" + program, edits, said);
    }

    // Runs with the simulator's options options_ (a timer's interrupts).
    RunResult Validate(const std::string &cpu, const std::vector<std::string> &programArgs)
    {
        std::vector<std::string> args = {"-semihost", "-cpu=" + cpu, "-Xdremixval"};
        args.insert(args.end(), options_.begin(), options_.end());
        args.push_back(elf_);
        args.insert(args.end(), programArgs.begin(), programArgs.end());
        return RunOstrixBounded(args, "120");
    }

    // The same run without the validation.
    RunResult RunPlain(const std::string &cpu, const std::vector<std::string> &programArgs)
    {
        std::vector<std::string> args = {"-semihost", "-cpu=" + cpu};
        args.insert(args.end(), options_.begin(), options_.end());
        args.push_back(elf_);
        args.insert(args.end(), programArgs.begin(), programArgs.end());
        return RunOstrixBounded(args, "120");
    }

    // The validator's errors, one line each.
    static std::vector<std::string> Errors(const std::string &err)
    {
        std::vector<std::string> out;
        const std::string prefix = "dremixval: error: ";
        for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1))
            out.push_back(err.substr(at + prefix.size(), err.find('\n', at) - at - prefix.size()));
        return out;
    }

    static std::string Bounds() { return OSTRIX_SOURCE_DIR + "/tests/programs/su_gnu/walk.bounds"; }

    // Builds of su_gnu/walk.c in the instruction sets the models run (each
    // runs on CpuOf's processor): ARM and Thumb-2 at -O2 (apply's call
    // through a pointer is a tail call, "bx r3"), the Thumb of ARMv5TE at -Os
    // and of ARMv4T at -O1 and -O2 (calls through a pointer are BLs to a
    // "bx r3" after the caller, and at -O2 inside it).
    static constexpr const char *kBuilds[] = {"su_gnu_arm.elf", "su_gnu_thumb.elf", "su_gnu_v5te.elf",
                                              "su_gnu_v4t.elf", "su_gnu_v4t_o2.elf"};

    // The processor that runs a build named PREFIX_{arm,thumb,v5te,v4t...}.
    static std::string CpuOf(const std::string &program)
    {
        if (program.find("_thumb") != std::string::npos)
            return "cortexa8";
        return program.find("_v5te") != std::string::npos ? "arm9e" : "arm7tm";
    }

    // The program converted with the edits file (none when empty), run
    // with args without the validation: it ends with 0 after its last line.
    // Then the validated run.
    RunResult ConvertAndRun(const std::string &program, const std::vector<std::string> &args,
                            const std::string &lastLine, const std::string &edits, RunResult *plain)
    {
        std::string said;
        EXPECT_EQ(Convert(program, edits, &said), 0) << said;
        *plain = RunPlain(CpuOf(program), args);
        EXPECT_EQ(plain->exit_code, 0) << plain->err;
        EXPECT_TRUE(plain->out.ends_with(lastLine)) << plain->out;
        return Validate(CpuOf(program), args);
    }

    // Each program, converted with the edits file (none when empty), run
    // with args with and without the validation: the two runs print alike,
    // up to the program's last line, and end with 0, and the validation
    // reports nothing.
    void ExpectValidatesAsItRuns(const std::vector<std::string> &programs, const std::vector<std::string> &args,
                                 const std::string &lastLine, const std::string &edits = "")
    {
        for (const std::string &program : programs) {
            SCOPED_TRACE(program);
            RunResult plain;
            const RunResult run = ConvertAndRun(program, args, lastLine, edits, &plain);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, plain.out);
            EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;
        }
    }

    // Each program, converted with the edits file (none when empty), run
    // with args: the run prints what it prints without the validation, up
    // to the program's last line, reports one error that begins with the
    // text given, and ends with 1 where the program ends with 0.
    void ExpectOneError(const std::vector<std::string> &programs, const std::vector<std::string> &args,
                        const std::string &lastLine, const std::string &error, const std::string &edits = "")
    {
        for (const std::string &program : programs) {
            SCOPED_TRACE(program);
            RunResult plain;
            const RunResult run = ConvertAndRun(program, args, lastLine, edits, &plain);
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_EQ(run.out, plain.out);
            const std::vector<std::string> errors = Errors(run.err);
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_EQ(errors[0].rfind(error, 0), 0u) << run.err;
        }
    }

    // The builds PREFIX{arm,thumb,v5te,v4t}.elf of a program, converted
    // without edits, run with each case's arguments: each prints the case's
    // output and reports nothing but the one function whose frame cannot be
    // bounded.
    void ExpectCleanRuns(const std::string &prefix,
                         const std::vector<std::pair<std::vector<std::string>, std::string>> &cases,
                         const std::string &unbounded)
    {
        for (const char *isa : {"arm", "thumb", "v5te", "v4t"}) {
            const std::string program = prefix + isa + ".elf";
            SCOPED_TRACE(program);
            std::string said;
            ASSERT_EQ(Convert(program, "", &said), 0) << said;
            for (const auto &c : cases) {
                const RunResult run = Validate(CpuOf(program), c.first);
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(run.out, c.second);
                EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;
                EXPECT_NE(run.err.find("Found 1 function with missing or incomplete information.\n"),
                          std::string::npos)
                    << run.err;
                EXPECT_NE(run.err.find("\n   " + unbounded + " "), std::string::npos) << run.err;
            }
        }
    }

    std::string elf_;
    std::vector<std::string> options_;
};

// At -O0 the frames live below a frame pointer (80 and 56 bytes where the
// CFA rules alone show 8 and 4), two file-local functions share the name
// "twin", and main calls through a pointer variable and a table of
// pointers; newlib's start-up moves the stack to the stack base and gives
// each processor mode a stack of its own: the run reports nothing.
TEST_F(GnuProgram, NewlibProgramValidatesClean)
{
    std::string said;
    ASSERT_EQ(Convert("su_newlib.elf", "", &said), 0) << said;
    EXPECT_NE(said.find(" address-taken\n"), std::string::npos) << said;
    const RunResult run = Validate("arm7tm", {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.err, "");
}

// The walk program in ARM and Thumb-2 code at -O2 (newlib's Thumb-2 strlen
// stores below the stack pointer with writeback, apply's call through a
// pointer is a tail call) and in the Thumb code of ARMv5TE at -Os and
// ARMv4T at -O1 and -O2 (newlib's start-up changes state into Thumb code,
// calls through pointers are BLs to a "bx rN" after the function or inside
// it, the linker's interworking veneers lead to libgcc's division, alloca
// lowers the stack with "mov sp, rN"): with the bounds file, a clean run
// names the one function whose frame it cannot bound (alloca) and reports
// nothing; a recursion one level past its bound, or far past it, a frame
// grown past its size and, without the bounds file, the unbounded
// recursion are each reported once. A run that reported anything ends with
// status 1 where the program exits with 0; a clean run, and a program's own
// failure, keep its status.
TEST_F(GnuProgram, BoundsCallsAllocaAndOverflowsInEveryInstructionSet)
{
    for (const char *program : kBuilds) {
        SCOPED_TRACE(program);
        std::string said;
        ASSERT_EQ(Convert(program, Bounds(), &said), 0) << said;
        RunResult run = Validate(CpuOf(program), {"30"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out.rfind("walk(30): 477, ", 0), 0u) << run.out;
        EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;
        EXPECT_NE(run.err.find("Found 1 function with missing or incomplete information.\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("\n   fill "), std::string::npos) << run.err;

        run = Validate(CpuOf(program), {"30", "-", "3"});
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;

        const struct {
            std::vector<std::string> args;
            int status;
        } pastBound[] = {{{"31"}, 1}, {{"300"}, 1}, {{"31", "-", "3"}, 3}};
        for (const auto &c : pastBound) {
            run = Validate(CpuOf(program), c.args);
            EXPECT_EQ(run.exit_code, c.status) << run.err;
            EXPECT_EQ(run.out.rfind("walk(" + c.args[0] + "): ", 0), 0u) << run.out;
            EXPECT_EQ(Errors(run.err),
                      std::vector<std::string>{"found 31 instances of recursive recursive function walk, expected 30 max"})
                << run.err;
        }

        run = Validate(CpuOf(program), {"30", "grow"});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        std::vector<std::string> errors = Errors(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_EQ(errors[0].rfind("stack grew beyond maxStack value 8 for grow at 0x", 0), 0u) << run.err;

        ASSERT_EQ(Convert(program, "", &said), 0) << said;
        run = Validate(CpuOf(program), {"5"});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(Errors(run.err), std::vector<std::string>{"found 2 instances of unannotated recursive function walk"})
            << run.err;
    }
}

// Calls through a pointer by a BL to a branch through a register, as the
// Thumb code of ARMv4T makes them, wherever the branch lies: a state
// machine's table of four handlers, which gcc calls by a BL to a "bx r3"
// inside main at -Os and -O2 (and by BLX or "mov lr, pc" elsewhere), and,
// in ARM, Thumb-2 and ARMv4T's Thumb code, a "bx r3" inside the caller and
// past it and a "mov pc, r3" inside it. Each runs as without the
// validation, which reports nothing, also over many calls; a call the same
// way to a function whose address no word holds is a call the symbol files
// cannot know, reported once.
TEST_F(GnuProgram, PointerCallsThroughABranchValidateClean)
{
    ExpectValidatesAsItRuns({"su_sm_v4t_os.elf", "su_sm_v4t_o2.elf", "su_sm_v5te.elf", "su_sm_arm.elf",
                             "su_sm_thumb.elf"},
                            {"3000"}, "steps 5001 total 4501500\n");
    const std::vector<std::string> stubs = {"su_stub_arm.elf", "su_stub_thumb.elf", "su_stub_v4t.elf"};
    ExpectValidatesAsItRuns(stubs, {}, "sum 140\n");
    ExpectOneError(stubs, {"hidden"}, "sum 245\n", "debug info missing arc from caller dispatch_hidden (0x");
}

// A start-up of the program's own that sets the stack pointer before it
// calls main, in ARM code and in Thumb code: the stack it sets is the
// program's, and the run validates as it runs; a frame that really grows
// past its size below it is reported.
TEST_F(GnuProgram, OwnStartUpSettingTheStackValidatesClean)
{
    const std::vector<std::string> programs = {"su_own_arm.elf", "su_own_thumb.elf", "su_own_v4t.elf"};
    ExpectValidatesAsItRuns(programs, {}, "own start-up 12\n");
    ExpectOneError(programs, {"grow"}, "own start-up 15\n", "stack grew beyond maxStack value 8 for grow at 0x");
}

// An entry of the program's own, named as firmware's reset handler, that
// keeps words on the stack it set before it calls anything, more than its
// code shows, in ARM code and in the Thumb code of ARMv4T: what it pushes
// there is its frame, reported past its size.
TEST_F(GnuProgram, EntryFramePastItsSizeBeforeItsFirstCallIsReported)
{
    ExpectOneError({"su_own_frame_arm.elf", "su_own_frame_v4t.elf"}, {}, "own start-up 12\n",
                   "stack grew beyond maxStack value 4 for reset_handler at 0x");
}

// Firmware that takes its own exceptions, in ARM code, in Thumb-2 code
// with a Thumb-2 IRQ handler and in the Thumb code of ARMv4T (its other
// handlers ARM code), with its vectors at 0 (a branch or a load of the PC
// each): a timer's IRQs come on their own stack while main recurses on the
// Supervisor stack, FIQs come inside the IRQ handler too, main calls its
// own SVC handler and runs an undefined instruction that its handler steps
// over; with "nest" the IRQ handler enables interrupts again on the
// interrupted stack, where another IRQ comes inside it. Each run prints
// what it prints without the validation, which reports nothing; a
// recursion past its bound, in main or in the IRQ handler's callee, and a
// frame that main's callee grows past its size are reported once while
// the interrupts go on, and a frame that the handler's callee grows past
// its size is reported with the handler's worst case that it passes.
TEST_F(GnuProgram, InterruptsValidateAsTheyRun)
{
    options_ = {"-C", "timer 20000 irq", "-C", "timer 3000 fiq"};
    const std::string bounds = OSTRIX_SOURCE_DIR + "/tests/programs/su_irq/irq.bounds";
    const std::vector<std::string> programs = {"su_irq_arm.elf", "su_irq_thumb.elf", "su_irq_v4t.elf"};
    const std::string plainLine = "irqs yes nested no fiq-in-irq yes\n";
    ExpectValidatesAsItRuns(programs, {}, plainLine, bounds);
    ExpectValidatesAsItRuns(programs, {"nest"}, "irqs yes nested yes fiq-in-irq yes\n", bounds);
    ExpectOneError(programs, {"deep"}, plainLine, "found 7 instances of recursive recursive function work, expected 6 max",
                   bounds);
    ExpectOneError(programs, {"irqdeep"}, plainLine,
                   "found 4 instances of recursive recursive function irq_work, expected 3 max", bounds);
    ExpectOneError(programs, {"grow"}, plainLine, "stack grew beyond maxStack value 8 for grow at 0x", bounds);
    for (const std::string &program : programs) {
        SCOPED_TRACE(program);
        RunResult plain;
        const RunResult run = ConvertAndRun(program, {"irqgrow"}, plainLine, bounds, &plain);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, plain.out);
        const std::vector<std::string> errors = Errors(run.err);
        ASSERT_EQ(errors.size(), 2u) << run.err;
        EXPECT_EQ(errors[0].rfind("stack grew beyond maxStack value 8 for grow at 0x", 0), 0u) << run.err;
        EXPECT_EQ(errors[1].rfind("stack grew beyond max expected value for IRQ handler irq_entry in grow at 0x", 0), 0u)
            << run.err;
    }
}

// The same firmware booted from its reset vector (-romboot), which leads
// to _start by a load of the PC or by a branch: _start is the program's
// entry, which nothing calls, and the stack it sets is the program's
// initial one. Each run prints what it prints without the validation,
// which reports nothing; a recursion past its bound is still reported.
TEST_F(GnuProgram, FirmwareBootedFromItsResetVectorValidatesAsItRuns)
{
    options_ = {"-romboot", "-C", "timer 20000 irq", "-C", "timer 3000 fiq"};
    const std::string bounds = OSTRIX_SOURCE_DIR + "/tests/programs/su_irq/irq.bounds";
    const std::vector<std::string> programs = {"su_irq_arm.elf", "su_irq_thumb.elf", "su_irq_v4t.elf",
                                               "su_irq_boot_arm.elf"};
    const std::string plainLine = "irqs yes nested no fiq-in-irq yes\n";
    ExpectValidatesAsItRuns(programs, {}, plainLine, bounds);
    ExpectOneError(programs, {"deep"}, plainLine, "found 7 instances of recursive recursive function work, expected 6 max",
                   bounds);
}

// A scheduler's IRQ handler that switches between main and a task on a
// stack of its own, which the first switch starts: it pushes the
// interrupted task's registers on that task's stack, loads the other
// task's stack pointer and returns into the other task (RFE). The run
// prints what it prints without the validation, which reports nothing; a
// recursion past its bound in the task is reported once.
TEST_F(GnuProgram, SchedulerSwitchingTasksValidatesAsItRuns)
{
    options_ = {"-C", "timer 20000 irq"};
    const std::string bounds = OSTRIX_SOURCE_DIR + "/tests/programs/su_irq/sched.bounds";
    ExpectValidatesAsItRuns({"su_irq_sched_thumb.elf"}, {}, "faults 0\n", bounds);
    ExpectOneError({"su_irq_sched_thumb.elf"}, {"bdeep"}, "faults 0\n",
                   "found 7 instances of recursive recursive function work, expected 6 max", bounds);
}

// C++ exceptions in every instruction set, without and with iostream: the
// unwinder calls the personality routine and the exception's cleanup
// through pointers, the type matching calls through virtual functions
// (recursing as deep as the classes' bases), and the landing in the frame
// that catches or cleans up moves the stack back up as longjmp does. The
// runs print what they print without the validation, the program's last
// lines and what std::cout flushes at its end included, and the validation
// reports nothing.
TEST_F(GnuProgram, CppExceptionsValidateAsTheyRun)
{
    ExpectValidatesAsItRuns({"su_cxx_throw_arm.elf", "su_cxx_throw_thumb.elf", "su_cxx_throw_v5te.elf",
                             "su_cxx_throw_v4t.elf"},
                            {}, "caught too big at 4\nsum 6\n");
    ExpectValidatesAsItRuns({"su_cxx_iostream_arm.elf", "su_cxx_iostream_thumb.elf", "su_cxx_iostream_v5te.elf",
                             "su_cxx_iostream_v4t.elf"},
                            {}, "caught above 100: 250\ncaught not a number: ''\nsum 42\nlast line\n");
}

// A function that moves the stack pointer above where it was at its call
// and then neither calls nor returns, in every instruction set: the run
// ends while it runs, by a fetch where nothing was loaded, by the faults'
// limit, or (in one build: the end is the same whatever the code) by the
// time limit, given ample time to get there in a few thousand
// instructions. The validator says it once all the same, and the run ends
// with 1.
TEST_F(GnuProgram, StackAboveTheEntryIsSaidWhereverTheRunEnds)
{
    for (const char *program : {"su_leave_arm.elf", "su_leave_thumb.elf", "su_leave_v4t.elf"}) {
        SCOPED_TRACE(program);
        std::string said;
        ASSERT_EQ(Convert(program, "", &said), 0) << said;
        std::vector<std::string> ways = {"fault", "store"};
        if (std::string(program) == "su_leave_v4t.elf")
            ways.push_back("spin");
        for (const std::string &how : ways) {
            SCOPED_TRACE(how);
            std::vector<std::string> args = {"-semihost", "-cpu=" + CpuOf(program), "-Xdremixval"};
            if (how == "spin")
                args.push_back("-T5");
            args.insert(args.end(), {elf_, how});
            const RunResult run = RunOstrixBounded(args, "120");
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_EQ(run.out, "leaving by " + how + "\n");
            const std::vector<std::string> errors = Errors(run.err);
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_EQ(errors[0].rfind("stack deallocated past initial sp val for leave_and_" + how + " at 0x", 0), 0u)
                << run.err;
        }
    }
}

// A function that moves the stack pointer above where it was at its call
// and branches back into its caller's code with the stack pointer in the
// caller's frame, in every instruction set: it is no stack switch of
// longjmp's or the unwinder's, and the move is said once; the caller goes
// on from there and returns.
TEST_F(GnuProgram, StackAboveTheEntryBranchingIntoTheCallerIsSaid)
{
    ExpectOneError({"su_leave_arm.elf", "su_leave_thumb.elf", "su_leave_v4t.elf"}, {"branch"}, "leaving by branch\n",
                   "stack deallocated past initial sp val for over_pop at 0x");
}

// A recursion whose instance catches what the inner instance it called
// threw, in every instruction set: the unwinder lands in the frame of the
// instance that catches, which goes on calling, not in the inner one,
// whose frame began where the catching one's stack pointer stands. Within
// the bound the run validates as it runs; one level deeper, the recursion
// past its bound is reported once.
TEST_F(GnuProgram, RecursionCatchingWhatItThrewValidatesAsItRuns)
{
    const std::vector<std::string> programs = {"su_cxx_recurse_arm.elf", "su_cxx_recurse_thumb.elf",
                                               "su_cxx_recurse_v5te.elf", "su_cxx_recurse_v4t.elf"};
    const std::string bounds = OSTRIX_SOURCE_DIR + "/tests/programs/su_cxx/recurse.bounds";
    ExpectValidatesAsItRuns(programs, {}, "eval 6\n", bounds);
    ExpectOneError(programs, {"4"}, "eval 14\n", "found 5 instances of recursive recursive function eval, expected 4 max",
                   bounds);
}

// newlib's strcpy (no rule in its call-frame information, stores with
// writeback), strcmp (its symbol's size runs 8 bytes into the next
// function of the Thumb-2 link), printf, also to an unbuffered standard
// output (which formats by calling itself once), and a variable-length
// array, in every instruction set: the runs print what qemu-arm prints and
// report nothing but the one function whose frame cannot be bounded.
TEST_F(GnuProgram, StringFunctionsValidateCleanInEveryInstructionSet)
{
    ExpectCleanRuns("su_str_",
                    {{{}, "tree 0\n"},
                     {{"apple", "5"}, "apple -1\n"},
                     {{"zoo"}, "zoo 1\n"},
                     {{"zoo", "9", "unbuffered"}, "zoo 1\n"}},
                    "order");
}

// libgcc's hand-written routines in every instruction set: __aeabi_i2d
// pushes what __adddf3 pushes and branches into its body, whose return
// ends both; a label that holds others whole (__gtdf2 holds __ltdf2 and
// __cmpdf2, __aeabi_cdrcmple holds __aeabi_cdcmple) leaves a call of an
// inner one to that one; __aeabi_idivmod calls past __divsi3's test of 0;
// the switch helper of ARMv5TE's Thumb returns into its caller's table;
// longjmp moves the stack back up to setjmp's caller; the variable-length
// array's address is kept in the frame as well. The runs print what
// qemu-arm prints and report nothing but the one function whose frame
// cannot be bounded.
TEST_F(GnuProgram, LibgccRoutinesValidateCleanInEveryInstructionSet)
{
    ExpectCleanRuns("su_lgc_",
                    {{{}, "1354 700000004 -677 7\n1.384524 6.750\n"}, {{"2"}, "359 400000002 -51 0\n1.250000 1.750\n"}},
                    "spread");
}

// Under a debugger (tests/tcserv/dbgrequests.py loads the program as a
// debugger does and runs it to its exit) the program's exit carries the
// status a standalone run ends with (the program exits with 0 in the first
// two cases), and ostrix ends with it when the debugger quits.
TEST_F(GnuProgram, UnderADebuggerTheExitCarriesTheRunsStatus)
{
    std::string said;
    ASSERT_EQ(Convert("su_gnu_arm.elf", Bounds(), &said), 0) << said;
    const struct {
        const char *args;
        int status;
    } cases[] = {{"30", 0}, {"31", 1}, {"31 - 3", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string s = std::to_string(c.status);
        const SessionRun r = RunSessionClient(root_, "dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + elf_ + R"(", "args": ")" + c.args +
                                                                R"(", "flags": 0}, "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": )" + s + R"(}},
  {"quit": true, "expect_exit": )" + s + R"(}
])",
                                              "-semihost -cpu=arm7tm -Xdremixval");
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// Under a debugger, two loads of the interrupt program in one session, the
// first recursing past its bound (its exit carries status 1), the second
// clean (0): each load's validation follows its own interrupts from the
// start, and ostrix ends with 1 for the session when the debugger quits.
TEST_F(GnuProgram, UnderADebuggerInterruptsAreFollowedLoadAfterLoad)
{
    std::string said;
    ASSERT_EQ(Convert("su_irq_v4t.elf", OSTRIX_SOURCE_DIR + "/tests/programs/su_irq/irq.bounds", &said), 0) << said;
    const SessionRun r = RunSessionClient(root_, "dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + elf_ + R"(", "args": "deep", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 1}},
  {"send": "LoadUserProgram", "fields": {"filename": ")" + elf_ + R"(", "args": "nest", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0}},
  {"quit": true, "expect_exit": 1}
])",
                                          "-semihost -cpu=arm7tm -Xdremixval -C 'timer 20000 irq' -C 'timer 3000 fiq'");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Under a debugger that watches reads of a caller's code (a watchpoint
// over dispatch_inside, whose last instruction is the "bx r3" that its BL
// reaches), in every instruction set: the program reads none of it, so the
// validated run goes to its exit as the plain one does; the validator's
// look at the branch is no read of the program's.
TEST_F(GnuProgram, LookingAtABranchThroughARegisterTakesNoWatchpoint)
{
    for (const char *program : {"su_stub_arm.elf", "su_stub_thumb.elf", "su_stub_v4t.elf"}) {
        SCOPED_TRACE(program);
        std::string said;
        ASSERT_EQ(Convert(program, "", &said), 0) << said;
        const SessionRun nm = RunShell("arm-none-eabi-nm -S '" + elf_ + "'");
        ASSERT_EQ(nm.status, 0) << nm.output;
        const size_t line = nm.output.find(" T dispatch_inside\n");
        ASSERT_NE(line, std::string::npos) << nm.output;
        const size_t begin = nm.output.rfind('\n', line) + 1;
        const std::string start = std::to_string(std::stoul(nm.output.substr(begin, 8), nullptr, 16));
        const std::string size = std::to_string(std::stoul(nm.output.substr(begin + 9, 8), nullptr, 16));
        for (const char *validation : {"", " -Xdremixval"}) {
            SCOPED_TRACE(validation);
            const SessionRun r = RunSessionClient(root_, "dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + elf_ + R"(", "args": "", "flags": 0},
   "expect": {"result": 1}},
  {"send": "SetHardwareBreak", "fields": {"pid": "$pid", "type": 1, "start": )" + start + R"(, "size": )" + size +
                                                                        R"(, "mask": 0, "count": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0}},
  {"quit": true, "expect_exit": 0}
])",
                                                  "-semihost -cpu=" + CpuOf(program) + validation);
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
}

// A bound the converter takes is validated as written, the largest
// included: a recursion bounded deeper than the stack could go has a worst
// case below the address space, which no stack pointer passes.
TEST_F(GnuProgram, EveryBoundTheConverterTakesValidatesAsWritten)
{
    for (const char *program : kBuilds) {
        for (const char *bound : {"150000000", "170000000", "2147483647"}) {
            SCOPED_TRACE(std::string(program) + " " + bound);
            const std::string edits =
                write("big.bounds", std::string("max instance walk=") + bound + "\nadd call apply:twice\n");
            std::string said;
            ASSERT_EQ(Convert(program, edits, &said), 0) << said;
            const RunResult run = Validate(CpuOf(program), {"30"});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out.rfind("walk(30): ", 0), 0u) << run.out;
            EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;
        }
    }
}

// The listing of functions whose frame the symbol files know only in part
// gives, for files that st_mkdla made, the edits file's requests that give
// such a frame (golden text), after the paragraph every writer's files get;
// either request, given, leaves nothing to list in every instruction set.
TEST_F(GnuProgram, TheIncompleteStackListingNamesTheEditsRequests)
{
    const std::string golden =
        ReadWholeFile(OSTRIX_SOURCE_DIR + "/tests/stackuse/golden/su_gnu_walk_missing_info.txt");
    ASSERT_NE(golden, "");
    const std::string bounds = ReadWholeFile(Bounds());
    for (const char *program : kBuilds) {
        SCOPED_TRACE(program);
        std::string said;
        ASSERT_EQ(Convert(program, Bounds(), &said), 0) << said;
        RunResult run = Validate(CpuOf(program), {"30"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, golden);
        // fill's alloca takes 80 bytes with one argument.
        for (const char *request : {"extra stack fill=128\n", "maxstack fill=256\n"}) {
            SCOPED_TRACE(request);
            ASSERT_EQ(Convert(program, write("fill.edits", bounds + request), &said), 0) << said;
            run = Validate(CpuOf(program), {"30"});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out.rfind("walk(30): 477, ", 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
        }
    }
}

// A function that lowers the stack far past its frame behind the
// compiler's back passes the program's worst case too: both are said, and
// nothing more. main, which calls printf, is in one of newlib's recursive
// clusters, but a frame passed is the cause, not a recursion that the run
// never made; the clusters are not listed.
TEST_F(GnuProgram, AFramePastItsSizeListsNoRecursiveClusters)
{
    for (const char *program : {"su_overrun_arm.elf", "su_overrun_thumb.elf", "su_overrun_v4t.elf"}) {
        SCOPED_TRACE(program);
        std::string said;
        ASSERT_EQ(Convert(program, "", &said), 0) << said;
        const RunResult run = Validate(CpuOf(program), {});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, "overrun: 3\n");
        const std::vector<std::string> errors = Errors(run.err);
        ASSERT_EQ(errors.size(), 2u) << run.err;
        EXPECT_EQ(errors[0].rfind("stack grew beyond maxStack value 8 for overrun at 0x", 0), 0u) << run.err;
        EXPECT_EQ(errors[1].rfind("stack grew beyond max expected value for program in overrun at 0x", 0), 0u)
            << run.err;
        EXPECT_EQ(run.err.find("Recursive Cluster"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
}

// Edits the converter cannot take end it with their place and no files: a
// bad line, a bound beyond what the validator holds, a path that is no
// regular file.
TEST_F(GnuProgram, BadEditsLeaveNoFiles)
{
    std::filesystem::create_directory(root_ + "/edits.d");
    const std::string bad = write("bad.bounds", "max instance walk=30\nmax instance wlak=3\n");
    const std::string big = write("big.bounds", "max instance walk=2147483648\n");
    const struct {
        std::string edits;
        std::string said;
    } cases[] = {
        {bad, "st_mkdla: " + bad + ":2: no function wlak\n"},
        {big, "st_mkdla: " + big + ":1: the bound of walk is above 2147483647, the largest bound the validator "
                                    "holds: 2147483648\n"},
        {root_ + "/edits.d", "st_mkdla: " + root_ + "/edits.d is not a regular file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edits);
        std::string said;
        EXPECT_EQ(Convert("su_gnu_arm.elf", c.edits, &said), 1);
        EXPECT_EQ(said, c.said);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dnm"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dla"));
    }
}

// Symbol files made from another build of the program (rebuilt for
// another instruction set, or its data changed in place, which leaves every
// function's address and size as they were) stop the validation before the
// first instruction with one line naming them and the command that makes
// them again, edits file included, whatever the files' times say; files
// made from this build validate as they did, also when they are older than
// the program (a copy or a checkout).
TEST_F(GnuProgram, SymbolFilesOfAnotherBuildStopTheValidation)
{
    namespace fs = std::filesystem;
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
    const auto rebuild = [](const std::string &elf, const char *other) {
        fs::copy_file(std::string(OSTRIX_ARM_PROGRAMS) + "/" + other, elf, fs::copy_options::overwrite_existing);
    };
    const auto patchData = [](const std::string &elf) {
        std::string bytes = ReadWholeFile(elf);
        const size_t at = bytes.find("walk(%d)");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = 'W';
        std::ofstream(elf, std::ios::binary | std::ios::trunc) << bytes;
    };
    struct Row {
        const char *what;
        std::function<void(const std::string &elf)> change;
        bool filesOlder;  // else the program's time is set far back
        bool stale;
    };
    const Row rows[] = {
        {"rebuilt, files older", [&](const std::string &elf) { rebuild(elf, "su_gnu_v4t.elf"); }, true, true},
        {"rebuilt, files newer", [&](const std::string &elf) { rebuild(elf, "su_gnu_v4t.elf"); }, false, true},
        {"data changed in place, files newer", patchData, false, true},
        {"same build, files older", [](const std::string &) {}, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string said;
        ASSERT_EQ(Convert("su_gnu_arm.elf", Bounds(), &said), 0) << said;
        row.change(elf_);
        const std::string base = root_ + "/prog";
        for (const std::string &file : {base + ".dnm", base + ".dla"})
            if (row.filesOlder)
                fs::last_write_time(file, longAgo);
        if (!row.filesOlder)
            fs::last_write_time(elf_, longAgo);
        const RunResult run = Validate("arm7tm", {"30"});
        if (row.stale) {
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "dremixval: error: " + base + ".dnm and " + base +
                                   ".dla were made from another build of " + elf_ + ": remake them with st_mkdla " +
                                   elf_ + " " + base + " " + Bounds() + "\n");
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out.rfind("walk(30): ", 0), 0u) << run.out;
            EXPECT_EQ(Errors(run.err), std::vector<std::string>{}) << run.err;
        }
    }
}

// Without symbol files each message has its own line.
TEST_F(GnuProgram, MissingSymbolFilesAreSaidLineByLine)
{
    elf_ = root_ + "/prog.elf";
    std::filesystem::copy_file(std::string(OSTRIX_ARM_PROGRAMS) + "/su_newlib.elf", elf_);
    const RunResult run = Validate("arm7tm", {});
    EXPECT_EQ(run.exit_code, 1);
    const std::string base = root_ + "/prog";
    EXPECT_EQ(run.err, "dremixval: error: unable to open \"" + base + ".dnm\"\n"
                       "dremixval: error: reading symbol table for " + elf_ + " failed, exiting...\n");
}

}  // namespace
