// Devices as a user reaches them through the ostrix executable: the flash
// with its backing file, co-simulation and extension libraries, and
// external peripherals over SIMIO. Every run is bounded in time.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

// A scratch directory removed with everything in it at the end.
class DevicesScratchDir {
public:
    DevicesScratchDir()
    {
        char t[] = "/tmp/ostrix_dev_XXXXXX";
        if (mkdtemp(t))
            path_ = t;
    }
    ~DevicesScratchDir()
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
    DevicesScratchDir dir;
    const std::string file = dir.path() + "/f.bin";
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_flash.elf";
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

    DevicesScratchDir dir;
    const std::string file = dir.path() + "/small.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << "not 16 MB";
    }
    r = RunOstrixBounded({"-flash", "file=" + file, OSTRIX_ARM_PROGRAMS + "/bare_flash.elf"});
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
    DevicesScratchDir dir;
    const std::string out = dir.path() + "/simext.txt";
    const std::string stub = kStubs + "/simext_stub.so";
    const RunResult r = RunWithEnvironment(
        {"-allocmem", "-simext", stub, OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"},
        EnvironmentWith({"SIMEXT_STUB_OUT=" + out}));
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_EQ(ReadWholeFile(out), "init 1\n"
                                  "write_register 1\nread_register 1 0x5a5a0003\n"
                                  "write_word 1\nread_word 1 0xcafef00d\n"
                                  "hook0 1\nhook1 0\n");
}

TEST(SimextExe, RefusedAndMissingLibraries)
{
    DevicesScratchDir dir;
    const std::string out = dir.path() + "/simext.txt";
    const std::string stub = kStubs + "/simext_stub.so";
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf";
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
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf";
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
    DevicesScratchDir dir;
    const std::string out = dir.path() + "/via.txt";
    const RunResult r = RunWithEnvironment(
        {"-X54", "-cosim", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"},
        EnvironmentWith({"LD_LIBRARY_PATH=" + kStubs, "VIA_STUB_OUT=" + out}));
    // No start check is installed, so the start counts as failed, and the
    // message says so.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const std::string missing =
        "cosim: libvia_soft.so started, but no co-simulation hooks are installed (no start check)";
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    // Started at the program's load instead, the same: status 1.
    const RunResult at_load = RunWithEnvironment({"-cosim", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"},
                                                 EnvironmentWith({"LD_LIBRARY_PATH=" + kStubs}));
    EXPECT_EQ(at_load.exit_code, 1) << at_load.err;
    EXPECT_NE(at_load.err.find(missing), std::string::npos) << at_load.err;
    const std::string text = ReadWholeFile(out);
    EXPECT_NE(text.find("ifc=v1.0_1.0\n"), std::string::npos) << text;
    const size_t ident = text.find("ident=");
    ASSERT_NE(ident, std::string::npos) << text;
    const std::string line = text.substr(ident, text.find('\n', ident) - ident);
    EXPECT_NE(line.find("Version v1.0_1.0"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 5), "1.8.9") << line;
}

} // namespace

namespace {

// The peer of simio_peer.py, started bounded in time; its port comes on its
// standard output.
class SimioPeer {
public:
    SimioPeer(const std::string &mode, const std::string &transcript)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string script = std::string(OSTRIX_SOURCE_DIR) + "/tests/sim/simio_peer.py";
            execl("/usr/bin/timeout", "timeout", "-k", "5", "40", "python3", script.c_str(),
                  mode.c_str(), transcript.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The port line; the peer prints it at once, so a bounded poll is
        // only a guard against a peer that never starts.
        std::string line;
        char c;
        struct pollfd p = {fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 &&
               read(fds[0], &c, 1) == 1)
            line += c;
        close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~SimioPeer() { Wait(); }
    int port() const { return port_; }
    void Wait()
    {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string Config(int port)
{
    return "# one peripheral\nconnect 127.0.0.1 " + std::to_string(port) +
           "\n  range 40000000 40000fff   # its registers\n";
}

// A peer in the given mode with its transcript in a scratch directory, and
// the configuration that connects bare_simio.elf to it.
struct SimioRig {
    explicit SimioRig(const char *mode)
        : transcript(dir.path() + "/peer.txt"), cfg(dir.path() + "/cfg"), peer(mode, transcript)
    {
        if (peer.port() > 0)
            WriteFile(cfg, Config(peer.port()));
    }
    // ostrix with the options given, then the configuration and the program.
    RunResult Run(std::vector<std::string> options = {}) const
    {
        options.insert(options.end(), {"-simio", cfg, OSTRIX_ARM_PROGRAMS + "/bare_simio.elf"});
        return RunOstrixBounded(options);
    }
    // What the peer wrote, once it has ended.
    std::string Transcript()
    {
        peer.Wait();
        return ReadWholeFile(transcript);
    }

    DevicesScratchDir dir;
    const std::string transcript;
    const std::string cfg;
    SimioPeer peer;
};

TEST(SimioExe, AProgramTalksToAPeripheralInBothByteOrders)
{
    for (const char *mode : {"normal", "swap"}) {
        SCOPED_TRACE(mode);
        SimioRig rig(mode);
        ASSERT_GT(rig.peer.port(), 0);
        const std::string log = rig.dir.path() + "/simio.log";
        const RunResult r = rig.Run({"-simio_log", log});
        EXPECT_EQ(r.exit_code, 42) << r.err;
        const std::string t = rig.Transcript();
        // The startup message carries the target id; then the store of the
        // data word's address, the load (answered after the peer's own load
        // of target memory came back with 13), the store with its data, the
        // interrupt's reply and the shutdown.
        EXPECT_EQ(t.rfind("1 ", 0), 0u) << t;
        EXPECT_NE(t.find("\nb 40000030 4 "), std::string::npos) << t;
        EXPECT_NE(t.find("\na 40000010 4 0\nd "), std::string::npos) << t;
        EXPECT_NE(t.find(" 4 600df00d\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\nb 40000020 4 a5a5a5a5\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\n34 0 0 0\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\n2 0 0 0\n"), std::string::npos) << t;
        const std::string l = ReadWholeFile(log);
        EXPECT_NE(l.find("msg sent to ep #0, SIMIO_STARTUP  0x"), std::string::npos) << l;
        EXPECT_NE(l.find("msg recvd from ep #0, SIMIO_DATA_OK  0x"), std::string::npos) << l;
        EXPECT_NE(l.find("msg recvd from ep #0, SIMIO_RH32_INT_EVENT  0x"), std::string::npos)
            << l;
    }
}

// A simio log the disk cannot take is reported once, with its name and the
// system's reason; the run goes on and talks to its peripheral as before.
TEST(SimioExe, ALogOnAFullDiskIsReportedOnceWithItsNameAndReason)
{
    SimioRig rig("normal");
    ASSERT_GT(rig.peer.port(), 0);
    const RunResult r = rig.Run({"-simio_log", "/dev/full"});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    const std::string line = "error writing simio log file /dev/full: No space left on device";
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(at, r.err.rfind(line)) << r.err;
    EXPECT_NE(rig.Transcript().find("\n2 0 0 0\n"), std::string::npos);
}

TEST(SimioExe, APeerThatClosesFailsTheWaitingLoadAndTheRunEnds)
{
    SimioRig rig("close");
    ASSERT_GT(rig.peer.port(), 0);
    const RunResult r = rig.Run();
    EXPECT_NE(r.exit_code, 124) << r.err;  // not ended by the time bound
    EXPECT_NE(r.exit_code, 42);
    EXPECT_NE(rig.Transcript().find("# closing"), std::string::npos);
}

TEST(SimioExe, ARefusingPeripheralIsRemoved)
{
    SimioRig rig("refuse");
    ASSERT_GT(rig.peer.port(), 0);
    const RunResult r = rig.Run();
    EXPECT_NE(r.exit_code, 124) << r.err;
    EXPECT_NE(r.exit_code, 42);
    EXPECT_NE(rig.Transcript().find("\n2 0 0 0\n"), std::string::npos);
}

TEST(SimioExe, ConfigurationErrors)
{
    DevicesScratchDir dir;
    const std::string cfg = dir.path() + "/cfg";
    struct Row {
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"connect 127.0.0.1 1\n" + std::string(200, 'x') + "\n", "cfg: line 2 was too long."},
        {"range 40000000 40000fff\n", "cfg: range may only appear after connect or spawn."},
        {"connect 127.0.0.1 1\nbogus\n", "cfg: unrecognized or missing keyword on line 2."},
        {"connect\n", "cfg: missing hostname field on line 1."},
        {"connect host\n", "cfg: missing port number field on line 1."},
        {"connect host 1 2\n", "cfg: extraneous fields after connect on line 1."},
        {"spawn   \n", "cfg: missing process arguments on line 1."},
        {"spawn x\nrange\n", "cfg: missing first range argument on line 2."},
        {"spawn x\nrange 1\n", "cfg: missing second range argument on line 2."},
        {"spawn x\nrange 1 2 3\n", "cfg: extraneous fields after range on line 2."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        WriteFile(cfg, row.text);
        // Run from the scratch directory's parent so the file name is short.
        const RunResult r = RunOstrixBounded({"-simio", cfg, OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"});
        EXPECT_NE(r.err.find(cfg.substr(0, cfg.size() - 3) + row.message), std::string::npos)
            << r.err;
        EXPECT_EQ(r.exit_code, 42);  // nothing configured, nothing connected
    }
    const RunResult r =
        RunOstrixBounded({"-simio_log", dir.path() + "/no/such/dir/log", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"});
    EXPECT_NE(r.err.find("error calling fopen() for simio log file " + dir.path() +
                         "/no/such/dir/log: No such file or directory"),
              std::string::npos)
        << r.err;
}

} // namespace

namespace {

TEST(SimioExe, ASpawnedPeripheralSpeaksOverItsStandardStreams)
{
    DevicesScratchDir dir;
    const std::string transcript = dir.path() + "/peer.txt";
    const std::string cfg = dir.path() + "/cfg";
    const std::string script = std::string(OSTRIX_SOURCE_DIR) + "/tests/sim/simio_peer.py";
    WriteFile(cfg, "spawn timeout 40 python3 " + script + " normal-stdio " + transcript +
                       "\nrange 40000000 40000fff\n");
    const RunResult r = RunOstrixBounded({"-simio", cfg, OSTRIX_ARM_PROGRAMS + "/bare_simio.elf"});
    EXPECT_EQ(r.exit_code, 42) << r.err;  // 42: every answer the program
                                          // checks came from the peer
}

TEST(SimioExe, OverlappingRangesGoToThePeripheralConfiguredLast)
{
    DevicesScratchDir dir;
    const std::string first = dir.path() + "/first.txt", last = dir.path() + "/last.txt";
    SimioPeer a("normal", first), b("normal", last);
    ASSERT_GT(a.port(), 0);
    ASSERT_GT(b.port(), 0);
    const std::string cfg = dir.path() + "/cfg";
    WriteFile(cfg, "connect 127.0.0.1 " + std::to_string(a.port()) +
                       "\nrange 40000000 40000fff\nconnect 127.0.0.1 " +
                       std::to_string(b.port()) + "\nrange 40000000 40000fff\n");
    const RunResult r = RunOstrixBounded({"-simio", cfg, OSTRIX_ARM_PROGRAMS + "/bare_simio.elf"});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    a.Wait();
    b.Wait();
    EXPECT_EQ(ReadWholeFile(first).find("40000010"), std::string::npos);
    EXPECT_NE(ReadWholeFile(last).find("\na 40000010 4 0\n"), std::string::npos);
}

} // namespace

namespace {

TEST(SimioExe, APauseIsServedUntilItsEnd)
{
    SimioRig rig("pause");
    ASSERT_GT(rig.peer.port(), 0);
    const RunResult r = rig.Run();
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_NE(r.err.find("Unknown command received by I-S: 8\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unknown command received by E-P #0: 7\n"), std::string::npos) << r.err;
    // The load of size 4 was answered with the data word; the load of size
    // 3 got no reply (one answer only, besides the one the program's own
    // load of 0x40000010 provoked).
    const std::string t = rig.Transcript();
    size_t answers = 0;
    for (size_t at = t.find("\nd "); at != std::string::npos; at = t.find("\nd ", at + 1))
        ++answers;
    EXPECT_EQ(answers, 2u) << t;
    EXPECT_EQ(t.find(" 3 600df00d"), std::string::npos) << t;
}

} // namespace

namespace {

TEST(SimioExe, AResetRequestRestartsTheProgram)
{
    SimioRig rig("reset");
    ASSERT_GT(rig.peer.port(), 0);
    const RunResult r = rig.Run();
    EXPECT_EQ(r.exit_code, 42) << r.err;
    // The reset is confirmed with command 4, and the program starts over:
    // its first store arrives twice.
    const std::string t = rig.Transcript();
    EXPECT_NE(t.find("\n4 0 0 0\n"), std::string::npos) << t;
    const size_t first = t.find("\nb 40000030 ");
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_NE(t.find("\nb 40000030 ", first + 1), std::string::npos) << t;
}

} // namespace
