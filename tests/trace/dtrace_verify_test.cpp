// The dtrace validation driver over the ARM operations and a fake target:
// starting and stopping, "tv.bin", interrupt injection, fuzzing, the hooks
// of system calls and debugger writes. The driver keeps counters for the
// life of the process, so the cases that depend on them run in a child.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/genoutfile.h"
#include "testmain/blocked_name.h"
#include "testmain/in_child.h"
#include "sim/dtvhooks.h"
#include "trace/dtrace_fixture.h"
#include "trace/fake_debugger.h"
#include "trace/trace_fixture.h"

namespace {

std::vector<uint32_t> Kinds(const std::vector<RtraceRecord> &records)
{
    std::vector<uint32_t> kinds;
    for (const auto &r : records)
        kinds.push_back(r.kind);
    return kinds;
}

using ostrix_test::InChild;

class DtraceDriverTest : public DtraceTest {
protected:
    std::string dir_;
    std::string cwd_;

    void SetUp() override
    {
        DtraceTest::SetUp();
        char dir[] = "/tmp/ostrix_dtv_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        cwd_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        SimTraceOptions.dtv_seed = 7;
        SimTraceOptions.dtv_seed_given = true;
        InstallDtraceValidation();
    }

    void TearDown() override
    {
        DtraceVerifyStop("");
        InstallFakeDebugger(nullptr);
        if (chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot go back";
        std::system(("rm -rf '" + dir_ + "'").c_str());
        DtraceTest::TearDown();
    }

    std::vector<uint8_t> TvBin()
    {
        std::ifstream f("tv.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(DtraceDriverTest, StartNeedsATraceBuffer)
{
    sim_loader.tracebuf_start = sim_loader.tracebuf_mid1 = sim_loader.tracebuf_end = 0;
    testing::internal::CaptureStderr();
    DtraceVerifyStart("");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dtrace_verify_start: no .tracebuf section in the loaded program"),
              std::string::npos);
    EXPECT_FALSE(DtvActive());
    EXPECT_FALSE(sim_dtv_step_checks);
    DtraceVerifyStop("");  // stopping what never started writes nothing
    DtvAfterSystemCall();
    DtvNoteMemoryWritten(0x9000, 16);
    EXPECT_FALSE(DtvStopRequested());
    EXPECT_TRUE(target.memory.empty());
}

TEST_F(DtraceDriverTest, StartAndStop)
{
    target.regs[5] = kBase + 0x10;
    DtraceVerifyStart("ignored words");
    EXPECT_TRUE(DtvActive());
    EXPECT_TRUE(sim_dtv_step_checks);
    EXPECT_EQ(Kinds(ReadRtrace(target)), (std::vector<uint32_t>{832}));
    target.regs[5] = kBase + 0x30;
    for (uint32_t i = 0; i < 300; i++)
        target.memory[0x9000 + i] = (uint8_t)i;
    DtvNoteMemoryWritten(0x9000, 300);
    DtvAfterSystemCall();
    const auto r = ReadRtrace(target);
    EXPECT_EQ(Kinds(r), (std::vector<uint32_t>{832, 676, 796, 796, 676, 884}));
    EXPECT_EQ(WordAt(r[1].payload, 0), 0x20u);  // growth since the start
    EXPECT_EQ(WordAt(r[2].payload, 48), 256u);
    EXPECT_EQ(WordAt(r[3].payload, 48), 44u);
    EXPECT_EQ(WordAt(r[3].payload, 32), 0x9100u);
    EXPECT_EQ(r[3].payload[56], 0);  // byte 256 as it was
    EXPECT_EQ(WordAt(r[4].payload, 0), 0u);
    DtraceVerifyStop("");
    EXPECT_FALSE(DtvActive());
    EXPECT_FALSE(sim_dtv_step_checks);
    EXPECT_EQ(target.Read(kConfig + 8, 4), 0x30u);
    // A second start begins the stream again at the midpoint.
    DtraceVerifyStart("");
    EXPECT_EQ(Kinds(ReadRtrace(target)), (std::vector<uint32_t>{832}));
}

TEST_F(DtraceDriverTest, StartWithoutASeedTakesTheClock)
{
    SimTraceOptions.dtv_seed_given = false;
    testing::internal::CaptureStderr();
    DtraceVerifyStart("");
    DtraceVerifyStart("");
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("-dtv_seed assigned the value 0x"); at != std::string::npos;
         at = err.find("-dtv_seed assigned the value 0x", at + 1))
        count++;
    EXPECT_EQ(count, 2u) << err;
}

// tv.bin: the header, the PC steps that fit a byte and the ones that do not
// (-1 among them), the changed registers.
TEST_F(DtraceDriverTest, TvBinRecords)
{
    const std::string text = InChild([this]() {
        std::string out;
        // Without -dtrace_validate: no registers.
        SimTraceOptions.dtrace_validate = false;
        DtraceVerifyStart("");
        DtvTraceVectorStep(0x8000);
        DtvTraceVectorStep(0x8004);
        DtraceVerifyStop("");
        for (uint8_t b : TvBin())
            out += std::to_string(b) + ",";
        out += "|";
        SimTraceOptions.dtrace_validate = true;
        for (uint32_t i = 0; i < 16; i++)
            target.regs[i] = 100 + i;
        target.regs[40] = 0x13;
        DtraceVerifyStart("");
        for (uint64_t pc : {0x8000, 0x8004, 0x8003, 0x7F83, 0x8002, 0x8082}) {
            if (pc == 0x8003)
                target.regs[1] = 0xABCD;
            DtvTraceVectorStep(pc);
        }
        DtraceVerifyStop("");
        for (uint8_t b : TvBin())
            out += std::to_string(b) + ",";
        return out;
    });
    auto bytes = [](std::initializer_list<int> v) {
        std::string s;
        for (int b : v)
            s += std::to_string(b) + ",";
        return s;
    };
    std::string expect = bytes({0, 0, 0, 0, 0xFF, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 4, 0}) + "|";
    const uint32_t regs[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 40};
    expect += bytes({14, 0, 0, 0});
    for (uint32_t r : regs)
        expect += bytes({(int)r, 0, 0, 0});
    expect += bytes({0xFF, 0, 0x80, 0, 0, 0, 0, 0, 0, 14});
    for (int i = 0; i < 14; i++) {
        const uint32_t v = regs[i] == 40 ? 0x13 : 100 + regs[i];
        expect += bytes({i, (int)(v & 0xFF), 0, 0, 0});
    }
    expect += bytes({4, 0});                                          // +4
    expect += bytes({0xFF, 3, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 0xCD, 0xAB, 0, 0});  // -1
    expect += bytes({0x80, 0});                                       // -128
    expect += bytes({0x7F, 0});                                       // +127
    expect += bytes({0xFF, 0x82, 0x80, 0, 0, 0, 0, 0, 0, 0});         // +128
    EXPECT_EQ(text, expect);
}

// A tv.bin that cannot be created is reported once; validation goes on.
TEST_F(DtraceDriverTest, TvBinThatCannotBeCreated)
{
    ASSERT_EQ(mkdir("tv.bin", 0700), 0);
    target.regs[5] = kBase;
    testing::internal::CaptureStderr();
    DtraceVerifyStart("");
    for (uint64_t pc = 0x8000; pc < 0x8010; pc += 4)
        EXPECT_TRUE(DtvTraceVectorStep(pc));
    DtvAfterSystemCall();
    DtraceVerifyStop("");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "Could not create tv.bin: Is a directory";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
    EXPECT_EQ(Kinds(ReadRtrace(target)),
              (std::vector<uint32_t>{832, 676, 884, 676, 836, 812, 824}));
    EXPECT_FALSE(DtvTraceVectorStep(0x8000));
}

// tv.bin is the simulator's own name in the working directory: a link or a
// pipe put there is refused once with what it is, never followed (the
// link's target keeps its bytes) or waited on, and the run is failed. A
// second link of another file there is not written through: tv.bin gets a
// file of its own with this run's records, and nothing fails or is said.
TEST_F(DtraceDriverTest, TvBinInPlaceOfALinkPipeOrSecondLinkIsRefusedOrReplaced)
{
    using ostrix_test::Placed;
    const struct {
        const char *what;
        Placed placed;
        const char *warning;  // none: replaced
    } cases[] = {
        {"link", Placed::Link, "Could not create tv.bin: Is a symbolic link, not followed"},
        {"pipe", Placed::Pipe, "Could not create tv.bin: Is a named pipe, not a regular file"},
        {"second link", Placed::SecondLink, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream("target") << "keep";
        ASSERT_TRUE(ostrix_test::Place(c.placed, "tv.bin", "target"));
        gen_output_failures_reset();
        target.regs[5] = kBase;
        alarm(30);  // a wait on the pipe would hold the case up
        testing::internal::CaptureStderr();
        DtraceVerifyStart("");
        for (uint64_t pc = 0x8000; pc < 0x8010; pc += 4)
            EXPECT_TRUE(DtvTraceVectorStep(pc));
        DtraceVerifyStop("");
        const std::string err = testing::internal::GetCapturedStderr();
        alarm(0);
        if (c.warning) {
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << err;
            EXPECT_EQ(gen_output_failures(), 1u);
        } else {
            EXPECT_EQ(err.find("tv.bin"), std::string::npos) << err;
            EXPECT_EQ(gen_output_failures(), 0u);
            struct stat st;
            ASSERT_EQ(stat("tv.bin", &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_GT(st.st_size, 4);
        }
        std::ifstream kept("target");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        ASSERT_EQ(unlink("tv.bin"), 0);
    }
    gen_output_failures_reset();
}

// While a capture runs every traced instruction reaches the validation:
// one tv.bin record each; the trace's register list is the verify list.
TEST_F(DtraceDriverTest, CaptureFeedsTvBin)
{
    const std::string text = InChild([this]() {
        SimTraceOptions.dtrace_validate = true;
        DtraceVerifyStart("");
        TraceStateTest::StartCapture(64);
        TraceInstructionWorker(0x8000, nullptr, 0, 0xE1A00000, nullptr, 4, 1);
        TraceInstructionWorker(0x8004, nullptr, 0, 0xE1A00000, nullptr, 4, 1);
        DtraceVerifyStop("");
        TraceInstructionWorker(0x8008, nullptr, 0, 0xE1A00000, nullptr, 4, 1);
        const TraceRegisterList list = ArmTraceRegisterList();
        const std::string out = std::to_string(TvBin().size()) + "," +
                                std::to_string(list.count) + "," +
                                std::to_string(list.regs[list.count - 1]);
        TraceStateTest::Reset();
        return out;
    });
    // Header 4 + 14 x 4; the first record 1 + 8 + 1 + 14 x 5; then 1 + 1.
    EXPECT_EQ(text, "142,14,40");
}

// "-dtv_fuzz_max=3": fuzzing considers the first three instructions and no
// later one.
TEST_F(DtraceDriverTest, FuzzLimit)
{
    const std::string text = InChild([]() {
        SimTraceOptions.dtv_fuzz = true;
        SimTraceOptions.dtv_fuzz_max = 3;
        static int considered = 0;
        DtraceVerifyStart("");
        dtrace_target_ops.PostEventCheck = [](uint64_t) {
            considered++;
            return false;
        };
        for (uint64_t pc = 0x8000; pc < 0x8100; pc += 4)
            DtvTraceVectorStep(pc);
        return std::to_string(considered);
    });
    EXPECT_EQ(text, "3");
}

// Fuzz events around code with branches: fake tasks created and deleted in
// order, ids other than the simulator's own, markers inserted into the
// dtrace stream; the same seed gives the same events, another seed others.
TEST_F(DtraceDriverTest, FuzzEvents)
{
    auto run = [this](uint32_t seed) {
        return InChild([this, seed]() {
            SimTraceOptions.dtv_fuzz = true;
            SimTraceOptions.dtv_seed = seed;
            for (uint64_t a = 0x8000; a < 0x8400; a += 16)
                target.Code(a, {0xE1A00000, 0xE2811001, 0x0A000002, 0xEAFFFFFB});
            target.regs[5] = kBase;
            DtraceVerifyStart("");
            for (int round = 0; round < 4; round++) {
                for (uint64_t pc = 0x8000; pc < 0x8400; pc += 4)
                    DtvTraceVectorStep(pc);
            }
            std::string out;
            const auto records = ReadRtrace(target);
            int creates = 0, deletes = 0;
            for (const auto &r : records) {
                out += std::to_string(r.kind) + ",";
                if (r.kind == RTRACE_TASK) {
                    (WordAt(r.payload, 16) == 8 ? creates : deletes)++;
                    out += std::to_string(WordAt(r.payload, 40)) + ",";
                    if (WordAt(r.payload, 40) == DtvProcessId())
                        return std::string("own id used");
                }
            }
            if (creates != deletes || creates == 0)
                return "tasks " + std::to_string(creates) + "/" + std::to_string(deletes);
            if (target.regs[5] == kBase)
                return std::string("no markers inserted");
            for (uint32_t a = kBase; a < target.regs[5]; a += 8) {
                if (target.Read(a + 4, 4) != RTRACE_MARKER)
                    return std::string("not a marker");
            }
            return out;
        });
    };
    const std::string a = run(7);
    EXPECT_NE(a.find("804,"), std::string::npos) << a;
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a, run(8));
}

// Interrupts: none inside an exclusive sequence; entered at the drawn
// points, left at the handler's end with the registers but r5 restored.
TEST_F(DtraceDriverTest, InterruptInjection)
{
    const std::string text = InChild([this]() {
        FakeDebugger debugger;
        debugger.symbols["dtrace_interrupt_handler"] = {0xA000, 0xA040};
        InstallFakeDebugger(&debugger);
        SimTraceOptions.dtv_interrupts = true;
        for (uint32_t i = 0; i < 16; i++)
            target.regs[i] = 0x100 * i;
        target.regs[5] = kBase;
        DtraceVerifyStart("");
        DtvExclusiveBegin();
        for (int i = 0; i < 400; i++)
            DtvInstructionHook(0x8000);
        if (Kinds(ReadRtrace(target)) != std::vector<uint32_t>{832})
            return std::string("entered inside an exclusive sequence");
        DtvExclusiveEnd();
        int steps = 0;
        while (target.regs[15] != 0xA000 && steps < 200) {
            target.regs[15] = 0x8004;
            DtvInstructionHook(0x8000);
            steps++;
        }
        if (target.regs[15] != 0xA000)
            return std::string("never entered");
        if (!sim_dtv_step_checks)
            return std::string("the handler may be skipped");
        const uint32_t sp = target.regs[13];
        for (uint32_t i = 0; i < 15; i++)
            target.regs[i] = 1;
        DtvInstructionHook(0xA000);
        DtraceVerifyStop("");  // the handler is still left
        DtvInstructionHook(0xA038);
        std::string out = std::to_string(0xD00 - sp) + ":";
        for (uint32_t i = 0; i < 16; i++)
            out += std::to_string(target.regs[i]) + ",";
        out += ":";
        for (uint32_t k : Kinds(ReadRtrace(target)))
            out += std::to_string(k) + ",";
        out += sim_dtv_step_checks ? "checks" : "none";
        return out;
    });
    std::string expect = "256:";
    for (uint32_t i = 0; i < 16; i++)
        expect += std::to_string(i == 5 ? 1 : i == 15 ? 0x8004 : 0x100 * i) + ",";
    EXPECT_EQ(text.substr(0, expect.size()), expect) << text;
    // enter: advance, before, leave, enter, resume, after; the stop; exit:
    // advance, before, leave, exit, resume, after.
    EXPECT_NE(text.find(":832,676,836,812,816,808,832,676,836,812,824,676,836,812,820,808,832,"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 4), "none") << text;
}

TEST_F(DtraceDriverTest, MissingHandlerEndsTheProcess)
{
    SimTraceOptions.dtv_interrupts = true;
    EXPECT_EXIT(DtraceVerifyStart(""), ::testing::ExitedWithCode(1),
                "-dtv_interrupts set, but dtrace_interrupt_handler does not exist. ");
}

} // namespace
