// "-coverageval" end to end: instrumented ARM programs run on the simulator
// with their program symbol file and debug-file archive beside them, made
// by the symbol-table test kit from the executable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "coverage/mcdc_files.h"
#include "sim/run_ostrix.h"
#include "symtab/dlakit/st_dlakit.h"

namespace {

class CoverageRun : public ::testing::Test {
protected:
    // The program copied as prog.elf, with prog.dnm and prog.dla from its
    // debug information, or (empty) a program symbol file without records.
    enum DebugInfo { FROM_ELF, EMPTY_DNM, NONE };
    std::string Program(const std::string &program, DebugInfo info)
    {
        const std::string path = dir_.path + "/prog.elf";
        std::filesystem::copy_file(OSTRIX_ARM_PROGRAMS + "/" + program, path,
                                   std::filesystem::copy_options::overwrite_existing);
        st_kit::Program p;
        std::string error;
        if (info == FROM_ELF) {
            EXPECT_EQ(st_kit::ProgramFromElf(path, &p, &error), 0) << error;
        }
        if (info != NONE) {
            EXPECT_EQ(st_kit::WriteProgram(p, dir_.path + "/prog", &error), 0) << error;
        }
        return path;
    }
    RunResult Run(const std::string &path) { return RunOstrixBounded({"-coverageval", path}); }

    ScratchDir dir_;
};

TEST_F(CoverageRun, CountersThatAgreeEndWithTheProgramsStatus)
{
    RunResult run = Run(Program("bare_covval.elf", FROM_ELF));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(CoverageRun, ACounterBumpedTwicePerRunIsAMismatch)
{
    RunResult run = Run(Program("bare_covval_twice.elf", FROM_ELF));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("coverageval: error: execution count mismatch on block 0x"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", instrumented=0x4, simulated=0x2"), std::string::npos) << run.err;
}

TEST_F(CoverageRun, WithoutProcedureRecordsNoBlockIsCompared)
{
    RunResult run = Run(Program("bare_covval_twice.elf", EMPTY_DNM));
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(CoverageRun, BranchRecordingAndTheCommandBeforeAnyLoad)
{
    // "-C" runs the command before the program is loaded: there is nothing
    // to compare yet, which is said, and the run goes on to check the
    // counters at the exit.
    const std::string path = Program("bare_covval.elf", FROM_ELF);
    RunResult run = RunOstrixBounded({"-kovalit_cov_val", "-C", "kovalit_cov_val " + dir_.path + "/list", path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "ostrix: error: coverageval: no program is loaded\n");
    RunResult twice = RunOstrixBounded({"-kovalit_cov_val", Program("bare_covval_twice.elf", FROM_ELF)});
    EXPECT_EQ(twice.exit_code, 1) << twice.err;
}

// A module whose debug file cannot be read leaves its blocks unknown: the
// run ends at the load, with one line naming the archive and the module,
// before a counter could be compared or the program's status given.
TEST_F(CoverageRun, AnArchiveThatCannotBeReadEndsTheRunNamingIt)
{
    struct Row {
        const char *what;
        void (*spoil)(const std::string &dla);
    };
    const Row rows[] = {
        {"missing", [](const std::string &dla) { std::filesystem::remove(dla); }},
        {"empty", [](const std::string &dla) { std::filesystem::resize_file(dla, 0); }},
        {"cut short", [](const std::string &dla) { std::filesystem::resize_file(dla, 100); }},
        {"member overwritten",
         [](const std::string &dla) {
             std::string bytes = ReadWholeFile(dla);
             for (size_t i = 68; i < bytes.size(); ++i)
                 bytes[i] = '\x5A';
             std::ofstream(dla, std::ios::binary | std::ios::trunc) << bytes;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = Program("bare_covval.elf", FROM_ELF);
        row.spoil(dir_.path + "/prog.dla");
        RunResult run = Run(path);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::string stem = dir_.path + "/prog";
        EXPECT_EQ(run.err, "ostrix: fatal: coverageval: error: could not load debug info for " + path + ": " + stem +
                               ".dla(bare_covval.o) is missing, empty or damaged\nhint: write " + stem +
                               ".dnm and " + stem +
                               ".dla from the program with the test kit's st_mkdla (tests/symtab/dlakit/st_mkdla "
                               "in the build): st_mkdla " +
                               path + " " + stem + "\n");
    }
}

// Symbol files made from another build of the program would place its
// blocks where that build had them: the run ends at the load with one line
// naming them and the command that makes them again, whatever the files'
// times say; files of this build that are older than it run as before.
TEST_F(CoverageRun, SymbolFilesOfAnotherBuildEndTheRun)
{
    namespace fs = std::filesystem;
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
    const std::string stem = dir_.path + "/prog";
    for (const bool filesOlder : {true, false}) {
        SCOPED_TRACE(filesOlder ? "files older" : "files newer");
        const std::string path = Program("bare_covval.elf", FROM_ELF);
        fs::copy_file(OSTRIX_ARM_PROGRAMS + "/bare_covval_twice.elf", path, fs::copy_options::overwrite_existing);
        fs::last_write_time(filesOlder ? stem + ".dnm" : path, longAgo);
        RunResult run = Run(path);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.err, "ostrix: fatal: coverageval: error: " + stem + ".dnm and " + stem +
                               ".dla were made from another build of " + path + ": remake them with st_mkdla " +
                               path + " " + stem + "\n");
    }
    const std::string path = Program("bare_covval.elf", FROM_ELF);
    fs::last_write_time(stem + ".dnm", longAgo);
    fs::last_write_time(stem + ".dla", longAgo);
    RunResult run = Run(path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(CoverageRun, WhatStopsTheRun)
{
    RunResult nodnm = Run(Program("bare_covval.elf", NONE));
    EXPECT_EQ(nodnm.exit_code, 1);
    EXPECT_NE(nodnm.err.find("coverageval: error: could not load debug info for " + dir_.path + "/prog.elf"),
              std::string::npos)
        << nodnm.err;

    RunResult nocz = Run(Program("bare_covval_nocz.elf", EMPTY_DNM));
    EXPECT_EQ(nocz.exit_code, 1);
    EXPECT_NE(nocz.err.find("coverageval: error: counts of coverage entries disagree: 1(.qvcovca) != 0(.qvcovcz)"),
              std::string::npos)
        << nocz.err;

    RunResult deleted = Run(Program("bare_covval_deleted.elf", EMPTY_DNM));
    EXPECT_EQ(deleted.exit_code, 1);
    EXPECT_NE(deleted.err.find("coverageval: error: deleted coverage block (index 0) has non-zero count 1"),
              std::string::npos)
        << deleted.err;
}

} // namespace
