// Validated runs of programs whose symbol files come from the kit's
// command "st_mkdla prog.elf prog [edits]" as users make them: then
// "ostrix -semihost -cpu=... -Xdremixval prog.elf". The programs are the
// kind the converter must read right for the run to validate as it runs:
// libraries whose debug sections carry mapping symbols, assembler code
// whose local labels carry no type, a C++ library built for Cortex-M0;
// and the requests of the edits file, each seen in a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"

namespace {

class KitProgramRun : public ScratchDir {
protected:
    // The built program copied as prog.elf, converted with the edits file
    // (none when empty); st_mkdla's exit status, its output in *said.
    int Convert(const std::string &program, const std::string &edits, std::string *said)
    {
        elf_ = root_ + "/prog.elf";
        return ConvertAsProg(root_, std::string(OSTRIX_ARM_PROGRAMS) + "/" + program, edits, said);
    }

    // The converted program run on cpu with the simulator's options
    // options_, with the validation or without.
    RunResult Run(const std::string &cpu, bool validated, const std::vector<std::string> &programArgs = {})
    {
        std::vector<std::string> args = {"-semihost", "-cpu=" + cpu};
        if (validated)
            args.push_back("-Xdremixval");
        args.insert(args.end(), options_.begin(), options_.end());
        args.push_back(elf_);
        args.insert(args.end(), programArgs.begin(), programArgs.end());
        return RunOstrixBounded(args, "120");
    }

    // The validator's errors, one line each.
    static std::vector<std::string> ValidatorErrors(const std::string &err)
    {
        std::vector<std::string> out;
        const std::string prefix = "dremixval: error: ";
        for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1))
            out.push_back(err.substr(at + prefix.size(), err.find('\n', at) - at - prefix.size()));
        return out;
    }

    // Each program (name and processor), converted with the edits file
    // (none when empty) and run with args: it ends with 0 and prints the
    // program's last line without the validation, and the validated run
    // prints the same, ends with 0 and reports nothing.
    void ExpectRunsValidateClean(const std::vector<std::pair<std::string, std::string>> &programs,
                                 const std::string &lastLine, const std::string &edits = "",
                                 const std::vector<std::string> &args = {})
    {
        for (const auto &[program, cpu] : programs) {
            SCOPED_TRACE(program);
            std::string said;
            ASSERT_EQ(Convert(program, edits, &said), 0) << said;
            const RunResult plain = Run(cpu, false, args);
            EXPECT_EQ(plain.exit_code, 0) << plain.err;
            EXPECT_TRUE(plain.out.ends_with(lastLine)) << plain.out;
            const RunResult run = Run(cpu, true, args);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, plain.out);
            EXPECT_EQ(ValidatorErrors(run.err), std::vector<std::string>{}) << run.err;
        }
    }

    std::string elf_;
    std::vector<std::string> options_;
};

// A task table linked low, as firmware is, in the Thumb code of ARMv4T
// (-O1 with an ARM start-up of its own, -Os with newlib's), of ARMv5TE
// (-Os, newlib's start-up) and in Thumb-2 code (-Os, a Thumb-2
// Reset_Handler of its own): libgcc's division routines, which each
// calls, carry a "$d" mapping symbol in .debug_frame whose value, an
// offset there, falls inside task_create or main between their calls (the
// kit's tests check that it does). The mapping symbols of a debug section
// say nothing of the code: each run validates as it runs.
TEST_F(KitProgramRun, MappingSymbolsOfDebugSectionsLeaveTheCallsAlone)
{
    ExpectRunsValidateClean({{"su_map_v4t.elf", "arm7tm"},
                             {"su_map_v4t_os.elf", "arm7tm"},
                             {"su_map_v5te.elf", "arm9e"},
                             {"su_map_thumb.elf", "cortexa8"}},
                            "12 tasks, 1168 words\n");
}

// An assembler IRQ handler that branches to a local label without a type
// ("exit_without_switch:") and returns from there, its own label a
// function symbol without a size (ARM code) or a local label without a
// type that only the vectors' word names (with main in the Thumb code of
// ARMv4T): the handler is found, and its code past the inner label is its
// own, as the timer's IRQs come.
TEST_F(KitProgramRun, AssemblerHandlerWithALocalLabelValidatesAsItRuns)
{
    options_ = {"-C", "timer 20000 irq"};
    ExpectRunsValidateClean({{"su_isr_arm.elf", "arm7tm"}, {"su_isr_v4t.elf", "arm7tm"}},
                            "switches 5 after 15 ticks\n");
}

// A C++ program that throws and catches with iostream, built for
// Cortex-M0 (ARMv6-M, which the Cortex-M3 model runs) and for Cortex-M3:
// the Cortex-M0 build validates as the Cortex-M3 build does, clean. Its
// type matching calls the base class's __do_upcast through a pointer with
// BLX where the Cortex-M3 build branches there (a tail call): a class
// whose base has the same kind of type information calls itself so.
TEST_F(KitProgramRun, CortexM0CppBuildValidatesAsItsCortexM3Build)
{
    ExpectRunsValidateClean({{"su_cxx_iostream_m3.elf", "cortexm3"}, {"su_cxx_iostream_m0.elf", "cortexm3"}},
                            "caught above 100: 250\ncaught not a number: ''\nsum 42\nlast line\n");
}

// A Thumb-2 program that the linker mended for the Cortex-A8's erratum
// (--fix-cortex-a8): a branch that spans two 4 KiB pages goes through a
// stub the linker placed past the code, a function symbol without a name.
// It is no function of the program's: the validated run says nothing, as
// it runs.
TEST_F(KitProgramRun, TheLinkersNamelessStubIsNoFunction)
{
    std::string said;
    ASSERT_EQ(Convert("bare_a8_veneer.elf", "", &said), 0) << said;
    const RunResult run = Run("cortexa8", true);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "through the linker's stub\n");
    EXPECT_EQ(run.err, "");
}

// The requests of the edits file, each seen in validated runs of the walk
// program (tests/programs/su_gnu/walk.c, bounded at 30 as walk.bounds
// does) in ARM, Thumb-2 and ARMv4T's Thumb code: a frame the user gives
// ("maxstack") or enlarges ("extra stack") is the frame the run holds
// grow (256 bytes below its frame behind the compiler's back) and fill
// (alloca) to, and fill's frame is then known whole: no longer listed as
// known in part; a call deleted, from one caller or from every caller of
// memset (the start-up, newlib and fill), is a call the run reports once
// for each place that makes it; "__leaf__" and the interrupt levels change
// nothing the run sees, nor a byte of the files.
TEST_F(KitProgramRun, EditsRequestsShowInTheRun)
{
    const std::string missingArc = "debug info missing arc from caller ";
    const struct {
        std::string edits;
        std::vector<std::string> args;
        std::vector<std::string> errors;  // the beginning of each
        bool fillListed;                  // as a frame known only in part
    } cases[] = {
        {"maxstack grow=264", {"30", "grow"}, {}, true},
        {"maxstack grow=200", {"30", "grow"}, {"stack grew beyond maxStack value 200 for grow at 0x"}, true},
        {"extra stack grow=256", {"30", "grow"}, {}, true},
        {"extra stack grow=0x80", {"30", "grow"}, {"stack grew beyond maxStack value 136 for grow at 0x"}, true},
        {"maxstack fill=4096", {"30"}, {}, false},
        {"maxstack fill=16", {"30"}, {"stack grew beyond maxStack value 16 for fill at 0x"}, false},
        {"extra stack fill=0x1000", {"30"}, {}, false},
        {"delete call memset:fill", {"30"}, {missingArc + "fill (0x"}, true},
        {"delete call memset",
         {"30"},
         {missingArc + "_mainCRTStartup (0x", missingArc + "_get_semihosting_exts (0x", missingArc + "__sinit.part.0 (0x",
          missingArc + "__sinit.part.0 (0x", missingArc + "__sinit.part.0 (0x", missingArc + "fill (0x",
          missingArc + "_fstat (0x"},
         true},
        {"add call twice:__leaf__", {"30"}, {}, true},
        {"interrupt level walk:1,4-7\ninterrupt level main:0", {"30"}, {}, true},
    };
    for (const auto &[program, cpu] : std::vector<std::pair<std::string, std::string>>{
             {"su_gnu_arm.elf", "arm7tm"}, {"su_gnu_thumb.elf", "cortexa8"}, {"su_gnu_v4t.elf", "arm7tm"}}) {
        std::string said;
        ASSERT_EQ(Convert(program, write("walk.edits", "max instance walk=30\n"), &said), 0) << said;
        const std::string plainDnm = read(root_ + "/prog.dnm"), plainDla = read(root_ + "/prog.dla");
        for (const auto &c : cases) {
            SCOPED_TRACE(program + ": " + c.edits);
            ASSERT_EQ(Convert(program, write("walk.edits", "max instance walk=30\n" + c.edits + "\n"), &said), 0)
                << said;
            const RunResult run = Run(cpu, true, c.args);
            EXPECT_EQ(run.exit_code, c.errors.empty() ? 0 : 1) << run.err;
            EXPECT_EQ(run.out.rfind("walk(30): ", 0), 0u) << run.out;
            const std::vector<std::string> errors = ValidatorErrors(run.err);
            ASSERT_EQ(errors.size(), c.errors.size()) << run.err;
            for (size_t k = 0; k < errors.size(); ++k) {
                EXPECT_EQ(errors[k].rfind(c.errors[k], 0), 0u) << run.err;
                if (errors[k].rfind(missingArc, 0) == 0) {
                    EXPECT_NE(errors[k].find(" to callee memset (0x"), std::string::npos) << errors[k];
                }
            }
            EXPECT_EQ(run.err.find("\n   fill ") != std::string::npos, c.fillListed) << run.err;
            if (c.edits.rfind("interrupt level", 0) == 0) {
                EXPECT_EQ(read(root_ + "/prog.dnm"), plainDnm);
                EXPECT_EQ(read(root_ + "/prog.dla"), plainDla);
            }
        }
    }
}

// A bad request ends st_mkdla with its place and reason, status 1 and no
// files, whichever request it is.
TEST_F(KitProgramRun, BadRequestsLeaveNoFiles)
{
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {"maxstack grow=0x100000000",
         "the frame size of grow is above 4294967295, the largest frame the symbol files hold: 0x100000000"},
        {"extra stack grow=-8", "the extra stack of grow is not a number of bytes: -8"},
        {"delete call strlen:nothing", "no function nothing"},
        {"interrupt level walk:7-4", "the interrupt range 7-4 runs from high to low"},
        {"stack grow=8", "expected a request \"add call\", \"delete call\", \"maxstack\", \"extra stack\", \"max "
                         "instance\" or \"interrupt level\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string edits = write("bad.edits", "max instance walk=30\n" + c.line + "\n");
        std::string said;
        EXPECT_EQ(Convert("su_gnu_arm.elf", edits, &said), 1);
        EXPECT_EQ(said, "st_mkdla: " + edits + ":2: " + c.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dnm"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dla"));
    }
    // A file far larger than any program's edits is not read whole.
    std::string huge;
    while (huge.size() <= (16u << 20))
        huge += "# a comment line of an edits file that goes on and on\n";
    const std::string edits = write("huge.edits", huge);
    std::string said;
    EXPECT_EQ(Convert("su_gnu_arm.elf", edits, &said), 1);
    EXPECT_EQ(said, "st_mkdla: " + edits + " is larger than 16 MiB, more than an edits file holds\n");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dnm"));
}

}  // namespace
