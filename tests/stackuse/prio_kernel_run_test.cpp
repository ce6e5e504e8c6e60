// Stack-usage validation of firmware on a classic priority-based kernel
// (tests/programs/su_prio/): tasks of unique priorities in Supervisor mode
// on stacks from malloc; a context switch that the scheduler calls from C,
// which pushes lr twice, r0-r12 and the status and goes into the next task
// by "msr spsr_cxsf; ldmfd sp!, {r0-r12, lr, pc}^" with no exception
// taken; an IRQ entry that keeps three registers on the IRQ stack only
// until it reaches Supervisor mode, saves the interrupted task's context
// on that task's stack, runs the tick on an exception stack of its own and
// goes on by the same restore into the task the kernel chose; the same
// kernel on a port that saves by "srsdb; cps; push" and restores by
// "pop; rfeia sp!" (ARMv7-A/R), with VFP contexts where the build has a
// VFP; tasks that delete themselves, one deleted by another, and tasks
// created on the memory of deleted ones, of the same size, larger and
// smaller; and the same program with no timer, whose tasks switch only
// where the kernel calls for it. Each build is converted with the kit's
// "st_mkdla prog.elf prog EDITS" and run plain and with -Xdremixval.
//
// The cases named *Validated* describe what a validator that knows each
// task by the stack it owns says; the plain runs pin the programs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"

namespace {

// A build of the kernel and the processor options that run it.
struct PrioKernelBuild {
    const char *program;
    std::vector<std::string> cpu;
};

const PrioKernelBuild kPrioKernelBuilds[] = {
    // The ARM7/ARM9 port: ARMv4T in ARM code and with the C in Thumb code,
    // ARMv5TE, ARMv7-A in ARM and Thumb-2 code, with and without the VFP,
    // ARMv7-R in ARM code and with the VFP in Thumb-2 code.
    {"su_prio_arm", {"-cpu=arm7tm"}},
    {"su_prio_v4t", {"-cpu=arm7tm"}},
    {"su_prio_v5te", {"-cpu=arm9e"}},
    {"su_prio_v7arm", {"-cpu=cortexa8"}},
    {"su_prio_thumb", {"-cpu=cortexa8"}},
    {"su_prio_vfp_arm", {"-cpu=cortexa8", "-vfp"}},
    {"su_prio_vfp_thumb", {"-cpu=cortexa9", "-vfp"}},
    {"su_prio_r4", {"-cpu=cortexr4"}},
    {"su_prio_r4f", {"-cpu=cortexr4f", "-vfp"}},
    // The SRS/RFE port.
    {"su_prio_rfe_arm", {"-cpu=cortexa8"}},
    {"su_prio_rfe_thumb", {"-cpu=cortexa9"}},
    {"su_prio_rfe_vfp_arm", {"-cpu=cortexa8", "-vfp"}},
    {"su_prio_rfe_vfp_thumb", {"-cpu=cortexa9", "-vfp"}},
    {"su_prio_rfe_r4", {"-cpu=cortexr4"}},
    {"su_prio_rfe_r4f", {"-cpu=cortexr4f", "-vfp"}},
};

// What su_prio/app.c prints, whatever its faults and its ticks.
constexpr const char *kPrioKernelLine =
    "prio: 200 items summed to 20100, work 4200, scaled 30150, rounds 100 (2525), time-outs 10, reused 3\n";

// The tick periods every build runs at.
const char *const kPrioKernelPeriods[] = {"1000", "5000", "20000"};

class PrioKernelRun : public ScratchDir {
protected:
    // The build copied as prog.elf and converted with su_prio's edits file
    // bounds: whether st_mkdla made the symbol files (what it said in
    // *said), of which a failed conversion leaves none.
    bool ConvertPrio(const PrioKernelBuild &build, const std::string &bounds, std::string *said)
    {
        elf_ = root_ + "/prog.elf";
        return ConvertAsProg(root_, ArmProgramPath(build.program),
                             OSTRIX_SOURCE_DIR + "/tests/programs/su_prio/" + bounds, said) == 0;
    }

    // The build run with a tick every period cycles (none where period is
    // empty) and the words; validated from the converted copy, plain from
    // the build itself.
    RunResult RunPrio(const PrioKernelBuild &build, bool validated, const std::string &period,
                      const std::vector<std::string> &words)
    {
        std::vector<std::string> args = {"-semihost"};
        args.insert(args.end(), build.cpu.begin(), build.cpu.end());
        if (validated)
            args.push_back("-Xdremixval");
        if (!period.empty()) {
            args.push_back("-C");
            args.push_back("timer " + period + " irq");
        }
        args.push_back(validated ? elf_ : ArmProgramPath(build.program));
        args.insert(args.end(), words.begin(), words.end());
        return RunOstrixBounded(args, "300");
    }

    static std::string PrioRunName(const std::string &period, const std::vector<std::string> &words)
    {
        std::string name = period.empty() ? "no timer" : "a tick every " + period + " cycles";
        for (const std::string &w : words)
            name += " " + w;
        return name;
    }

    std::string elf_;
};

std::string PrioKernelBuildName(const PrioKernelBuild &build)
{
    return build.program;
}

// The build as the framework names a case's parameter.
void PrintTo(const PrioKernelBuild &build, std::ostream *out)
{
    *out << build.program;
}

// Every build, plain: at each tick period, and with no timer at all
// ("notick": the idle task's turns are the ticks), prints its line, ends
// with 0 and says nothing else; so it does with a planted fault of each
// kind (at 5,000 cycles: the faults change nothing of what the program
// does; the validated cases below check the rest of them the same way).
class PrioKernelBuildRun : public PrioKernelRun, public ::testing::WithParamInterface<PrioKernelBuild> {};

TEST_P(PrioKernelBuildRun, RunsRightPlainAtEveryTickAndWithFaults)
{
    const PrioKernelBuild &build = GetParam();
    std::vector<std::pair<std::string, std::vector<std::string>>> runs;
    for (const char *period : kPrioKernelPeriods)
        runs.push_back({period, {}});
    runs.push_back({"", {"notick"}});
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"deep"}, {"fill"}, {"irqbig"}, {"skew8"}, {"skew68", "byyield"}, {"skew200every"},
             {"skewup8every", "byyield"}})
        runs.push_back({"5000", words});
    for (const auto &[period, words] : runs) {
        SCOPED_TRACE(std::string(build.program) + ", " + PrioRunName(period, words));
        const RunResult run = RunPrio(build, false, period, words);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, kPrioKernelLine);
        EXPECT_EQ(run.err, "");
    }
}

// Every build validated, clean, at each tick period and with no timer, with
// the edits that give each task's function its stack size and with those
// that give the IRQ handler its own as well (app_held.bounds): the run
// prints what the plain run prints, ends with 0 and says nothing. The
// tasks switch by the scheduler's call and by the tick, each resumed by
// either; the first starts from main by the same restore; five tasks
// delete themselves (the starter first), the monitor deletes another, and
// three are created where deleted ones were: of the same size, larger and
// smaller.
TEST_P(PrioKernelBuildRun, ValidatedCleanAtEveryTickAndWithoutTimer)
{
    const PrioKernelBuild &build = GetParam();
    for (const char *bounds : {"app.bounds", "app_held.bounds"}) {
        std::string said;
        ASSERT_TRUE(ConvertPrio(build, bounds, &said)) << said;
        std::vector<std::pair<std::string, std::vector<std::string>>> runs;
        for (const char *period : kPrioKernelPeriods)
            runs.push_back({period, {}});
        runs.push_back({"", {"notick"}});
        for (const auto &[period, words] : runs) {
            SCOPED_TRACE(std::string(build.program) + " " + bounds + ", " + PrioRunName(period, words));
            const RunResult run = RunPrio(build, true, period, words);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, kPrioKernelLine);
            EXPECT_EQ(run.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PrioKernel, PrioKernelBuildRun, ::testing::ValuesIn(kPrioKernelBuilds),
                         [](const ::testing::TestParamInfo<PrioKernelBuild> &info) {
                             return PrioKernelBuildName(info.param);
                         });

// A planted fault: its class, the words that plant it, the edits file, the
// tick period ("" for none) and the one error it is said by (a regular
// expression of the whole line, the prefix left out).
struct PrioPlantedFault {
    const char *fault_class;
    std::vector<std::string> words;
    const char *bounds;
    const char *period;
    std::string error;
};

std::vector<PrioPlantedFault> PrioPlantedFaults()
{
    const std::string address = "0x[0-9a-f]+";
    std::vector<PrioPlantedFault> faults = {
        {"recursion", {"deep"}, "app.bounds", "20000",
         "found 7 instances of recursive recursive function work, expected 6 max"},
        {"recursion", {"notick", "deep"}, "app.bounds", "",
         "found 7 instances of recursive recursive function work, expected 6 max"},
        {"taskstack", {"fill"}, "app.bounds", "20000",
         "stack of task ponger grew beyond its maxstack value 1024 in fill_table at " + address},
        {"taskstack", {"notick", "fill"}, "app.bounds", "",
         "stack of task ponger grew beyond its maxstack value 1024 in fill_table at " + address},
        {"handlerstack", {"irqbig"}, "app_held.bounds", "1000",
         "stack of IRQ handler irq_entry grew beyond its maxstack value 1024 in tick_tally at " + address},
    };
    const struct {
        const char *word;
        const char *how_far;
    } skews[] = {{"skew8", "8 bytes below"},           {"skew68", "68 bytes below"},
                 {"skew200", "200 bytes below"},       {"skewup8", "8 bytes above"},
                 {"skew8every", "8 bytes below"},      {"skew68every", "68 bytes below"},
                 {"skew200every", "200 bytes below"},  {"skewup8every", "8 bytes above"}};
    for (const auto &skew : skews) {
        const bool every = std::string(skew.word).ends_with("every");
        const std::string error = std::string("IRQ handler irq_entry left the stack of spinner ") + skew.how_far +
                                  " where the exception came \\(stack pointer " + address + ", was " + address + "\\)";
        for (bool by_switch : {false, true}) {
            std::vector<std::string> words = {skew.word};
            if (by_switch)
                words.push_back("byyield");
            faults.push_back({every ? "skewevery" : "skewonce", words, "app_held.bounds", every ? "20000" : "5000",
                              error});
        }
    }
    return faults;
}

// Each planted fault validated: a recursion one level past its bound; the
// ponger's table past the 1 KiB its function's maxstack gives it (of its
// 2 KiB), said before its first write, naming the task; a tick's table
// past the IRQ handler's maxstack on the exception stack; a tick that
// leaves the spinner's stack 8, 68 or 200 bytes down or 8 up, once or on
// every tick that finds it spinning, the spinner going on by that tick's
// own return or held and resumed later by the switch that another task's
// call of the scheduler makes. Each is said once, by the line given, naming
// the task and the handler whose exception left it (never the kernel's
// switch); the run prints what the plain run prints and ends with 1. One
// case per build and class of fault.
class PrioKernelFaultRun : public PrioKernelRun,
                           public ::testing::WithParamInterface<std::tuple<PrioKernelBuild, const char *>> {};

TEST_P(PrioKernelFaultRun, ValidatedSaysEachFaultOnce)
{
    const PrioKernelBuild &build = std::get<0>(GetParam());
    const std::string fault_class = std::get<1>(GetParam());
    std::string converted;
    for (const PrioPlantedFault &fault : PrioPlantedFaults()) {
        if (fault.fault_class != fault_class)
            continue;
        if (converted != fault.bounds) {
            std::string said;
            ASSERT_TRUE(ConvertPrio(build, fault.bounds, &said)) << said;
            converted = fault.bounds;
        }
        SCOPED_TRACE(std::string(build.program) + " " + fault.bounds + ", " + PrioRunName(fault.period, fault.words));
        const RunResult run = RunPrio(build, true, fault.period, fault.words);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, kPrioKernelLine);
        const std::vector<std::string> errors = ValidatorErrors(run.err);
        EXPECT_EQ(errors.size(), 1u) << run.err;
        if (errors.empty())
            continue;
        EXPECT_TRUE(std::regex_match(errors[0], std::regex(fault.error))) << errors[0] << "\n" << fault.error;
    }
    EXPECT_FALSE(converted.empty()) << "no fault of the class " << fault_class;
}

INSTANTIATE_TEST_SUITE_P(PrioKernel, PrioKernelFaultRun,
                         ::testing::Combine(::testing::ValuesIn(kPrioKernelBuilds),
                                            ::testing::Values("recursion", "taskstack", "handlerstack", "skewonce",
                                                              "skewevery")),
                         [](const ::testing::TestParamInfo<std::tuple<PrioKernelBuild, const char *>> &info) {
                             return PrioKernelBuildName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

}  // namespace
