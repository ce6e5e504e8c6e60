// Devices as a user reaches them through the ostrix executable: the flash
// with its backing file, co-simulation and extension libraries, and
// external peripherals over SIMIO. Every run is bounded in time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const std::string kPrograms = OSTRIX_ARM_PROGRAMS;

// A scratch directory removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        char t[] = "/tmp/ostrix_dev_XXXXXX";
        if (mkdtemp(t))
            path_ = t;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(FlashExe, AProgramProgramsTheFlashAndASecondRunReadsItBack)
{
    ScratchDir dir;
    const std::string file = dir.path() + "/f.bin";
    const std::string prog = kPrograms + "/bare_flash.elf";
    RunResult r = RunOstrixBounded({"-flash", "I28F128J3A,file=" + file, prog});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    const std::string bytes = ReadWholeFile(file);
    ASSERT_EQ(bytes.size(), 16u << 20);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x34);
    EXPECT_EQ(bytes.find_first_not_of('\xFF', 2), std::string::npos);
    r = RunOstrixBounded({"-flash", "file=" + file, prog});
    EXPECT_EQ(r.exit_code, 7) << r.err;
}

TEST(FlashExe, OptionErrorsAndAWrongSizedFile)
{
    RunResult r = RunOstrixBounded({"-flash"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Need options for -flash"), std::string::npos) << r.err;

    ScratchDir dir;
    const std::string file = dir.path() + "/small.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << "not 16 MB";
    }
    r = RunOstrixBounded({"-flash", "file=" + file, kPrograms + "/bare_flash.elf"});
    EXPECT_NE(r.err.find("Flash file is of wrong size."), std::string::npos) << r.err;
    EXPECT_NE(r.exit_code, 5);
    EXPECT_NE(r.exit_code, 7);
    EXPECT_EQ(ReadWholeFile(file), "not 16 MB");
}

} // namespace

namespace {

const std::string kStubs = std::string(OSTRIX_ARM_PROGRAMS) + "/../stublibs";

// This process's environment with the given entries added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The bounded run of RunOstrixBounded with an environment of its own.
RunResult RunWithEnvironment(const std::vector<std::string> &args,
                             const std::vector<std::string> &env)
{
    std::vector<std::string> bounded = {"-k", "5", "30", OSTRIX_EXE};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return RunOstrix(bounded, "/usr/bin/timeout", env);
}

TEST(SimextExe, TheLibraryGetsItsCallbacksOnce)
{
    ScratchDir dir;
    const std::string out = dir.path() + "/simext.txt";
    const std::string stub = kStubs + "/simext_stub.so";
    const RunResult r = RunWithEnvironment(
        {"-allocmem", "-simext", stub, kPrograms + "/bare_syscall.elf"},
        EnvironmentWith({"SIMEXT_STUB_OUT=" + out}));
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_EQ(ReadWholeFile(out), "init 1\n"
                                  "write_register 1\nread_register 1 0x5a5a0003\n"
                                  "write_word 1\nread_word 1 0xcafef00d\n"
                                  "hook0 1\nhook1 0\n");
}

TEST(SimextExe, RefusedAndMissingLibraries)
{
    ScratchDir dir;
    const std::string out = dir.path() + "/simext.txt";
    const std::string stub = kStubs + "/simext_stub.so";
    const std::string prog = kPrograms + "/bare_syscall.elf";
    RunResult r = RunWithEnvironment({"-allocmem", "-simext", stub, "-simext", stub, prog},
                                     EnvironmentWith({"SIMEXT_STUB_OUT=" + out}));
    EXPECT_NE(r.err.find("simext option already used to open a shared library"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadWholeFile(out).rfind("init", 0), 0u);
    EXPECT_EQ(ReadWholeFile(out).find("init 2"), std::string::npos);

    r = RunWithEnvironment({"-allocmem", "-simext", stub, prog},
                           EnvironmentWith({"SIMEXT_STUB_RESULT=0"}));
    EXPECT_NE(r.err.find("Failed to initialize shared library: " + stub), std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 42);

    const std::string missing = dir.path() + "/no_such_library.so";
    r = RunWithEnvironment({"-simext", missing, prog}, EnvironmentWith({}));
    const size_t at = r.err.find("Couldn't open shared library: " + missing + "\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": error:   ", at), std::string::npos) << r.err;  // the loader's text
}

TEST(CosimExe, AStartWithoutTheLibraryFailsAndEnds)
{
    const std::string prog = kPrograms + "/bare_syscall.elf";
    struct Row {
        std::vector<std::string> args;
        int exit_code;
    };
    const Row rows[] = {{{"-X54", "-cosim", prog}, 2}, {{"-cosim", prog}, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0]);
        const RunResult r = RunWithEnvironment(row.args, EnvironmentWith({}));
        EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
        EXPECT_NE(r.err.find("Couldn't open cosim shared library: libvia_soft.so"),
                  std::string::npos)
            << r.err;
    }
}

TEST(CosimExe, TheLibraryIsHandedTheIdentification)
{
    ScratchDir dir;
    const std::string out = dir.path() + "/via.txt";
    const RunResult r = RunWithEnvironment(
        {"-X54", "-cosim", kPrograms + "/bare_syscall.elf"},
        EnvironmentWith({"LD_LIBRARY_PATH=" + kStubs, "VIA_STUB_OUT=" + out}));
    // No start check is installed, so the start counts as failed.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const std::string text = ReadWholeFile(out);
    EXPECT_NE(text.find("ifc=v1.0_1.0\n"), std::string::npos) << text;
    const size_t ident = text.find("ident=");
    ASSERT_NE(ident, std::string::npos) << text;
    const std::string line = text.substr(ident, text.find('\n', ident) - ident);
    EXPECT_NE(line.find("Version v1.0_1.0"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 5), "1.8.9") << line;
}

} // namespace
