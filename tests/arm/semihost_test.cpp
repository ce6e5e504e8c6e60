// Semihosting: the software interrupt with the semihosting number served
// by the core over the local host service (or an installed system-call
// layer).
#include "arm_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arm/arm_exceptions.h"
#include "arm/arm_options.h"
#include "sim/simstate.h"
#include "target/simmemory.h"
#include "target/syscall.h"

namespace {

const uint32_t kSwiSemihost = 0xEF123456;
const uint32_t kCode = 0x8000;
const uint32_t kThumbCode = 0x9000;  // the Thumb call a case chooses
const uint32_t kBlock = 0x20000;   // parameter blocks
const uint32_t kText = 0x21000;    // names and buffers
const uint32_t kBuffer = 0x22000;

class SemihostTest : public ArmCoreTest {
protected:
    void SetUp() override
    {
        ArmCoreTest::SetUp();
        ArmSemihostFlag = 1;
        ArmWriteCpsr(0x10);
        memory().PutWords(kCode, {kSwiSemihost});
        memory().PutWords(kBuffer, {0});
        char tmpl[] = "/tmp/ostrix_semihost_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        ArmSemihostFlag = 0;
        ArmCoreTest::TearDown();
    }

    // Runs the SWI at kCode with r0 = op and r1 = arg as its handler does,
    // or, once a case has chosen a Thumb call (ThumbCalls), steps that call
    // at kThumbCode; returns r0.
    uint32_t Call(uint32_t op, uint32_t arg)
    {
        ArmSetReg(0, op);
        ArmSetReg(1, arg);
        if (thumb_call_) {
            ArmWritePc(kThumbCode);
            Step();
            if (!SystemCallPending()) {
                EXPECT_EQ(ArmReadPc(), kThumbCode + 2) << "the program goes on after its call";
            }
        } else {
            ArmWritePc(kCode);
            ArmTakeException(ARM_EXC_SWI, 4);
        }
        EXPECT_EQ(Mode(), 0x10u) << "a semihosting call is no exception";
        EXPECT_EQ(ArmGetReg(1), arg) << "r1 survives";
        return ArmGetReg(0);
    }

    // From here on the program runs on the processor model in User mode
    // and Thumb state and makes its calls with the Thumb instruction call.
    void ThumbCalls(uint32_t model, uint16_t call)
    {
        Select(model, kThumbCode | 1);
        ArmWriteCpsr(0x10 | ARM_CPSR_T);
        memory().Put16(kThumbCode, call);
        thumb_call_ = call;
    }

    uint32_t CallBlock(uint32_t op, std::initializer_list<uint32_t> words)
    {
        memory().PutWords(kBlock, words);
        return Call(op, kBlock);
    }

    uint32_t Open(const std::string &name, uint32_t mode)
    {
        memory().PutString(kText, name);
        return CallBlock(SYS_OPEN, {kText, mode, (uint32_t)name.size()});
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    static std::string FileText(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    uint16_t thumb_call_ = 0;
};

TEST_F(SemihostTest, WriteZeroAndWriteCharacter)
{
    memory().PutString(kText, "hello\n");
    memory().PutString(kText + 0x100, "!");
    StdoutCapture out;
    Call(SYS_WRITE0, kText);
    Call(SYS_WRITEC, kText + 0x100);
    EXPECT_EQ(out.Take(), "hello\n!");
}

TEST_F(SemihostTest, ConsoleHandlesByMode)
{
    const uint32_t in = Open(":tt", 0);
    const uint32_t out = Open(":tt", 4);
    const uint32_t err = Open(":tt", 8);
    EXPECT_NE(in, 0xFFFFFFFFu);
    EXPECT_NE(out, in);
    EXPECT_NE(err, out);
    memory().PutString(kText, "to stdout");
    StdoutCapture captured;
    EXPECT_EQ(CallBlock(SYS_WRITE, {out, kText, 9}), 0u);
    EXPECT_EQ(captured.Take(), "to stdout");
    EXPECT_EQ(CallBlock(SYS_ISTTY, {out}), 1u);
    // Writing to the input side fails.
    EXPECT_EQ(CallBlock(SYS_WRITE, {in, kText, 9}), 0xFFFFFFFFu);
    // Closing a console handle never closes the simulator's own stream.
    EXPECT_EQ(CallBlock(SYS_CLOSE, {out}), 0u);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_EQ(CallBlock(SYS_CLOSE, {out}), 0xFFFFFFFFu);
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)EBADF);
}

TEST_F(SemihostTest, WriteCreatesAndTruncatesWithTheUmask)
{
    const std::string path = Path("out.txt");
    {
        std::ofstream(path) << "old contents that must go";
    }
    chmod(path.c_str(), 0600);
    const uint32_t h = Open(path, 4);
    ASSERT_NE(h, 0xFFFFFFFFu);
    memory().PutString(kText + 0x200, "abcde");
    EXPECT_EQ(CallBlock(SYS_WRITE, {h, kText + 0x200, 5}), 0u);
    EXPECT_EQ(CallBlock(SYS_FLEN, {h}), 5u);
    EXPECT_EQ(CallBlock(SYS_ISTTY, {h}), 0u);
    EXPECT_EQ(CallBlock(SYS_CLOSE, {h}), 0u);
    EXPECT_EQ(FileText(path), "abcde");

    const std::string fresh = Path("fresh.txt");
    const mode_t mask = umask(022);
    const uint32_t h2 = Open(fresh, 5);  // "wb"
    umask(mask);
    ASSERT_NE(h2, 0xFFFFFFFFu);
    CallBlock(SYS_CLOSE, {h2});
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SemihostTest, AppendModesCreateAndAppend)
{
    const std::string path = Path("log.txt");
    for (const char *piece : {"one,", "two"}) {
        const uint32_t h = Open(path, 8);  // "a"
        ASSERT_NE(h, 0xFFFFFFFFu);
        memory().PutString(kText + 0x200, piece);
        EXPECT_EQ(CallBlock(SYS_WRITE, {h, kText + 0x200, (uint32_t)strlen(piece)}), 0u);
        CallBlock(SYS_CLOSE, {h});
    }
    EXPECT_EQ(FileText(path), "one,two");
}

TEST_F(SemihostTest, ReadAnswersTheBytesNotRead)
{
    const std::string path = Path("in.txt");
    {
        std::ofstream(path) << "0123456789";
    }
    const uint32_t h = Open(path, 0);
    ASSERT_NE(h, 0xFFFFFFFFu);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 4}), 0u);
    EXPECT_EQ(memory().GetString(kBuffer).substr(0, 4), "0123");
    EXPECT_EQ(CallBlock(SYS_SEEK, {h, 8}), 0u);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 16}), 14u);  // only "89" left
    EXPECT_EQ(memory().Get32(kBuffer) & 0xFFFF, 0x3938u);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 16}), 16u);  // at the end
    EXPECT_EQ(CallBlock(SYS_FLEN, {h}), 10u);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 16}), 16u) << "FLEN keeps the position";
    EXPECT_EQ(CallBlock(SYS_SEEK, {h, 0xFFFFFFF0}), 0xFFFFFFFFu);
    CallBlock(SYS_CLOSE, {h});
}

TEST_F(SemihostTest, FailuresAnswerMinusOneAndSetErrno)
{
    EXPECT_EQ(Open(Path("missing.txt"), 0), 0xFFFFFFFFu);
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)ENOENT);
    EXPECT_EQ(Open(Path("x"), 12), 0xFFFFFFFFu);  // no such mode
    EXPECT_EQ(CallBlock(SYS_READ, {40, kBuffer, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)EBADF);
    EXPECT_EQ(CallBlock(SYS_FLEN, {0}), 0xFFFFFFFFu);
}

TEST_F(SemihostTest, FlagsSurviveACall)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_Z);
    Open(Path("missing.txt"), 0);  // the layer reports with the carry set
    EXPECT_EQ(ArmReadCpsr(), 0x10u | ARM_CPSR_Z);
}

TEST_F(SemihostTest, RemoveAndRename)
{
    const std::string a = Path("a.txt");
    const std::string b = Path("b.txt");
    {
        std::ofstream(a) << "x";
    }
    memory().PutString(kText, a);
    memory().PutString(kText + 0x400, b);
    EXPECT_EQ(CallBlock(SYS_RENAME, {kText, (uint32_t)a.size(), kText + 0x400, (uint32_t)b.size()}),
              0u);
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_EQ(CallBlock(SYS_RENAME, {kText, (uint32_t)a.size(), kText + 0x400, (uint32_t)b.size()}),
              0xFFFFFFFFu);
    EXPECT_EQ(CallBlock(SYS_REMOVE, {kText + 0x400, (uint32_t)b.size()}), 0u);
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(CallBlock(SYS_REMOVE, {kText + 0x400, (uint32_t)b.size()}), 0xFFFFFFFFu);
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)ENOENT);
}

TEST_F(SemihostTest, FeaturesFile)
{
    const uint32_t h = Open(":semihosting-features", 1);
    ASSERT_NE(h, 0xFFFFFFFFu);
    EXPECT_EQ(CallBlock(SYS_FLEN, {h}), 5u);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 8}), 3u);
    EXPECT_EQ(memory().Get32(kBuffer), 0x42464853u);  // "SHFB"
    uint8_t bits = 0;
    memory().Read(kBuffer + 4, &bits);
    EXPECT_EQ(bits, 0x03);  // EXIT_EXTENDED, STDOUT_STDERR
    EXPECT_EQ(CallBlock(SYS_SEEK, {h, 4}), 0u);
    EXPECT_EQ(CallBlock(SYS_READ, {h, kBuffer, 1}), 0u);
    EXPECT_EQ(Open(":semihosting-features", 4), 0xFFFFFFFFu);  // read only
}

TEST_F(SemihostTest, ExitStatusByStopReason)
{
    struct Case {
        uint32_t reason;
        int32_t status;
    };
    const Case cases[] = {
        {ADP_Stopped_ApplicationExit, 0},
        {ADP_Stopped_RunTimeError, 1},
        {ADP_Stopped_BreakPoint, 1},
        {0x20024, 1},
    };
    for (const Case &c : cases) {
        sim_state.exit_code = -7;
        sim_state.exception_status = 0;
        StdoutCapture quiet;
        Call(SYS_EXIT, c.reason);
        quiet.Take();
        EXPECT_EQ(sim_state.exit_code, c.status) << std::hex << c.reason;
        EXPECT_EQ(sim_state.exception_status, 3);
        EXPECT_EQ(sim_process.status, (uint32_t)StatExited);
    }
}

// A normal exit carries its status; any other stop fails the run, and
// one that SYS_EXIT says (an unknown reason: a block that reads as zeros
// where nothing was loaded) is said the same way.
TEST_F(SemihostTest, ExitExtendedCarriesItsStatus)
{
    CallBlock(SYS_EXIT_EXTENDED, {ADP_Stopped_ApplicationExit, 42});
    EXPECT_EQ(sim_state.exit_code, 42);
    CallBlock(SYS_EXIT_EXTENDED, {ADP_Stopped_RunTimeError, 42});
    EXPECT_EQ(sim_state.exit_code, 1);
    StdoutCapture out;
    ::testing::internal::CaptureStderr();
    CallBlock(SYS_EXIT_EXTENDED, {0, 0});
    const std::string said = ::testing::internal::GetCapturedStderr() + out.Take();
    EXPECT_EQ(sim_state.exit_code, 1);
    EXPECT_NE(said.find("ostrix::do_semihost(), unsupported angel_SWIreason_ReportException R1:0x0\n"),
              std::string::npos)
        << said;
}

// A block that cannot be read tells neither the reason nor the status:
// one line names the call and the address, and the program ends as one
// that failed instead of running on after its exit call.
TEST_F(SemihostTest, ExitExtendedWithAnUnreadableBlockSaysSoAndFails)
{
    const uint32_t nowhere = 0x00F00000;  // no page holds it
    sim_state.exit_code = -7;
    sim_state.exception_status = 0;
    StdoutCapture out;
    ::testing::internal::CaptureStderr();
    Call(SYS_EXIT_EXTENDED, nowhere);
    const std::string said = ::testing::internal::GetCapturedStderr() + out.Take();
    EXPECT_EQ(sim_state.exit_code, 1);
    EXPECT_EQ(sim_state.exception_status, 3);
    EXPECT_EQ(sim_process.status, (uint32_t)StatExited);
    EXPECT_NE(said.find("sim:: SYS_EXIT_EXTENDED: its parameter block at 0xf00000 (the stop "
                        "reason and the status) cannot be read; the run ends with status 1\n"),
              std::string::npos)
        << said;
}

// Every call that writes host data into the program's memory, asked to
// write where the memory refuses it (the program's code): -1 with EFAULT
// for SYS_ERRNO, no word of the block changed, and nothing said about the
// size of a buffer.
TEST_F(SemihostTest, ACallWhoseDataCannotBeWrittenAnswersMinusOne)
{
    const uint32_t code = 0x30000;
    memory().PutWords(code, {0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000});
    memory().MakeReadOnly(code);
    memory().PutWords(kBuffer + 0x100, {code});  // SYS_HEAPINFO's pointer to its block
    arm_services.command_line = [] { return "prog one two "; };
    const std::string path = Path("in.txt");
    {
        std::ofstream(path) << "0123456789";
    }
    const uint32_t file = Open(path, 0);
    const uint32_t features = Open(":semihosting-features", 0);
    ASSERT_NE(file, 0xFFFFFFFFu);
    ASSERT_NE(features, 0xFFFFFFFFu);
    const struct {
        const char *call;
        uint32_t op;
        std::vector<uint32_t> block;  // at kBlock; none: r1 is the value below
        uint32_t r1;
    } cases[] = {
        {"SYS_GET_CMDLINE", SYS_GET_CMDLINE, {code, 64}, 0},
        {"SYS_GET_CMDLINE, room for the NUL only", SYS_GET_CMDLINE, {code, 1}, 0},
        {"SYS_HEAPINFO", SYS_HEAPINFO, {}, kBuffer + 0x100},
        {"SYS_READ of a file", SYS_READ, {file, code, 8}, 0},
        {"SYS_READ of :semihosting-features", SYS_READ, {features, code, 5}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        StdoutCapture out;
        ::testing::internal::CaptureStderr();
        uint32_t answer;
        if (c.block.empty()) {
            answer = Call(c.op, c.r1);
        } else {
            for (size_t i = 0; i < c.block.size(); i++)
                memory().Put32(kBlock + 4 * (uint32_t)i, c.block[i]);
            answer = Call(c.op, kBlock);
        }
        const std::string said = ::testing::internal::GetCapturedStderr() + out.Take();
        EXPECT_EQ(answer, 0xFFFFFFFFu);
        EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)EFAULT);
        EXPECT_EQ(said.find("cut"), std::string::npos) << said;
        for (size_t i = 0; i < c.block.size(); i++)
            EXPECT_EQ(memory().Get32(kBlock + 4 * (uint32_t)i), c.block[i]) << "word " << i;
        EXPECT_EQ(memory().Get32(code), 0xE1A00000u);
    }
}

// A program that asks in a loop for what is not served gets -1 each time;
// the first ten are said, the rest counted in one line when its run ends,
// and a new load counts anew.
TEST_F(SemihostTest, UnsupportedCallsAreSaidUpToABoundThenCounted)
{
    const uint32_t ops[] = {SYS_SYSTEM, SYS_TICKFREQ, 0x99};
    StdoutCapture out;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(CallBlock(ops[i % 3], {0, 0}), 0xFFFFFFFFu) << i;
    ArmSemihostRunEnded();
    ArmSemihostRunEnded();  // said once
    std::string said = ::testing::internal::GetCapturedStderr() + out.Take();
    const std::string count_line = "ostrix::do_semihost(), 15 more unsupported calls were not "
                                   "shown (after the first 10), each answered -1\n";
    size_t lines = 0;
    for (size_t at = said.find("unsupported "); at != std::string::npos;
         at = said.find("unsupported ", at + 1))
        lines++;
    EXPECT_EQ(lines, 11u) << said;   // ten calls and the count
    EXPECT_EQ(said.rfind("ostrix::do_semihost(), unsupported SYS_SYSTEM\n", 0), 0u) << said;
    EXPECT_NE(said.find(count_line), std::string::npos) << said;
    EXPECT_EQ(said.size() - count_line.size(), said.find(count_line)) << "the count comes last";

    // Ten or fewer: no count line. A load says the count of the run before.
    StdoutCapture again;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; i++)
        Call(0x99, 0);
    ArmSemihostRunEnded();
    for (int i = 0; i < 12; i++)
        Call(0x99, 0);
    ArmSemihostReset();
    said = ::testing::internal::GetCapturedStderr() + again.Take();
    EXPECT_NE(said.find("ostrix::do_semihost(), 2 more unsupported calls were not shown"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("more unsupported"), said.rfind("more unsupported")) << said;
}

TEST_F(SemihostTest, HeapLimitLiesAboveItsBase)
{
    // Pages of 4 KiB, whatever an earlier test chose: the guard below the
    // stack area is a page.
    const int32_t page = sim_page_size;
    sim_page_size = 4096;
    memory().PutWords(kBlock, {kBuffer});
    ClearImageSections();
    arm_services.heap_start = 0x30000;
    Call(SYS_HEAPINFO, kBlock);
    EXPECT_EQ(memory().Get32(kBuffer), 0x30000u);
    // The heap runs 512 MiB up from its base, not to a fixed 1 MB nor to
    // the stack area of 8 MB far above; the simulator keeps that area's
    // bottom.
    EXPECT_EQ(memory().Get32(kBuffer + 4), 0x30000u + (512u << 20));
    EXPECT_EQ(sim_state.stack_area_bottom, 0xA0020000u - 0x800000u);
    EXPECT_EQ(memory().Get32(kBuffer + 8), 0xA0020000u);
    EXPECT_EQ(memory().Get32(kBuffer + 12), 0x10000u);

    // A large image, a section behind .bss: the heap starts behind it and
    // runs to the stack area.
    arm_services.heap_start = 0x180000;
    AddImageSection(0x8000, 0x200004 - 0x8000, true);
    Call(SYS_HEAPINFO, kBlock);
    ClearImageSections();
    const uint32_t base = memory().Get32(kBuffer);
    const uint32_t limit = memory().Get32(kBuffer + 4);
    EXPECT_GE(base, 0x200004u);
    EXPECT_GT(limit, base);
    EXPECT_LE(limit, 0xA0020000u - 0x800000u);

    // "-heap_ceiling" moves the heap's top; where the stack area lies
    // below it, the area's bottom is the top, and the frames' bottom a
    // guard page above it, which neither takes.
    const ArmOptionState saved = ArmOptions;
    arm_services.heap_start = 0x30000;
    for (const uint64_t mib : {1ull, 100ull, 2400ull, 4096ull}) {
        ArmOptions.heap_ceiling = mib << 20;
        Call(SYS_HEAPINFO, kBlock);
        const uint64_t want = std::min<uint64_t>(0x30000u + (mib << 20), 0xA0020000u - 0x800000u);
        EXPECT_EQ(memory().Get32(kBuffer + 4), want) << mib;
        EXPECT_EQ(sim_state.stack_area_bottom, 0xA0020000u - (mib == 4096 ? 0x7FF000u : 0x800000u));
    }
    ArmOptions.heap_ceiling = 0;

    // A stack pointer less than 16 MB above the image: the stack takes half
    // of what lies between, the heap the rest (8 MB of stack would leave
    // a program started with -sp 0x400000 no heap at all), and the frames
    // stop a guard page above the heap's top. Far enough above, the stack
    // area is 8 MB again. A stack pointer below the image gets what lies
    // below it, down to a guard page above address 0, and the heap its 512
    // MiB above the image.
    ArmOptions.initial_sp_given = true;
    arm_services.heap_start = 0x30000;
    ClearImageSections();
    const struct {
        uint32_t sp;
        uint32_t limit;
        uint32_t bottom;
    } cases[] = {
        {0x400000, 0x218000, 0x219000},
        {0x1030000, 0x830000, 0x831000},
        {0x2000000, 0x1800000, 0x1801000},
        {0x30000, 0x30000, 0x30000},
        {0x20000, 0x30000 + (512u << 20), 0x1000},
    };
    for (const auto &c : cases) {
        ArmOptions.initial_sp = c.sp;
        Call(SYS_HEAPINFO, kBlock);
        EXPECT_EQ(memory().Get32(kBuffer), 0x30000u) << std::hex << c.sp;
        EXPECT_EQ(memory().Get32(kBuffer + 4), c.limit) << std::hex << c.sp;
        EXPECT_EQ(sim_state.stack_area_bottom, c.bottom) << std::hex << c.sp;
        EXPECT_EQ(memory().Get32(kBuffer + 8), c.sp);
    }

    // Sections of the program, or of modules loaded after it: one above
    // the stack pointer takes no part in the heap, which it would otherwise
    // move above the stack; one below moves the heap behind it.
    AddImageSection(0x8000, 0x28000, false);
    AddImageSection(0xB0000000, 0x1000, true);
    ArmOptions.initial_sp = 0xA0020000;
    Call(SYS_HEAPINFO, kBlock);
    EXPECT_EQ(memory().Get32(kBuffer), 0x30000u);
    EXPECT_EQ(sim_state.stack_area_bottom, 0xA0020000u - 0x800000u);
    AddImageSection(0x100000, 0x1000, true);
    Call(SYS_HEAPINFO, kBlock);
    EXPECT_EQ(memory().Get32(kBuffer), 0x101000u);
    ClearImageSections();
    ArmOptions = saved;
    sim_page_size = page;
}

TEST_F(SemihostTest, CommandLineIsCutToTheBuffer)
{
    arm_services.command_line = [] { return "prog"; };
    CallBlock(SYS_GET_CMDLINE, {kBuffer, 4});
    EXPECT_EQ(memory().GetString(kBuffer), "pro");
    EXPECT_EQ(memory().Get32(kBlock + 4), 3u);
    EXPECT_EQ(ArmGetReg(0), 0u);
}

// The program gets as much of its line as its buffer holds, at every
// length; a buffer that cut a byte of an argument is told once for each
// size it cut to, one that kept all but the trailing blank is not told,
// and all are told again after the next program load.
TEST_F(SemihostTest, ALongCommandLineIsGivenWholeOrToldCut)
{
    static std::string line;
    line.clear();
    for (int i = 1; i <= 200; i++)
        line += "w" + std::to_string(i) + " ";
    arm_services.command_line = [] { return line.c_str(); };
    const uint32_t whole = (uint32_t)line.size();
    ASSERT_GT(whole, 300u);
    struct Case {
        uint32_t size;
        uint32_t given;   // bytes written before the NUL
        bool told;
    } cases[] = {
        {255, 254, true},             // newlib's start-up buffer
        {whole, whole - 1, false},    // all but the trailing blank
        {255, 254, false},            // told already
        {65536, whole, false},
        {whole + 1, whole, false},
        {whole - 1, whole - 2, true},
        {16, 15, true},
        {whole - 1, whole - 2, false},
    };
    auto cut_line = [whole](uint32_t kept) {
        return "sim:: the program's command line (" + std::to_string(whole) + " bytes) was cut to " +
               std::to_string(kept) + " bytes, all that its buffer holds\n";
    };
    ::testing::internal::CaptureStderr();
    StdoutCapture out;
    std::string want;
    for (const Case &c : cases) {
        CallBlock(SYS_GET_CMDLINE, {kBuffer, c.size});
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ArmGetReg(0), 0u);
        EXPECT_EQ(memory().Get32(kBlock + 4), c.given);
        EXPECT_EQ(memory().GetString(kBuffer), line.substr(0, c.given));
        if (c.told)
            want += cut_line(c.given);
    }
    std::string told = ::testing::internal::GetCapturedStderr() + out.Take();
    EXPECT_EQ(told, want);

    // A new load is a new run: each size is told again, once.
    ArmSemihostReset();
    ::testing::internal::CaptureStderr();
    StdoutCapture again;
    CallBlock(SYS_GET_CMDLINE, {kBuffer, 255});
    CallBlock(SYS_GET_CMDLINE, {kBuffer, 16});
    CallBlock(SYS_GET_CMDLINE, {kBuffer, 255});
    told = ::testing::internal::GetCapturedStderr() + again.Take();
    EXPECT_EQ(told, cut_line(254) + cut_line(15));
}

TEST_F(SemihostTest, ClockInHundredths)
{
    ArmCycleCounters[ARM_CYCLE_S] = 20000000 * 3 / 2;  // 1.5 s at 20 MHz
    EXPECT_EQ(Call(SYS_CLOCK, 0), 150u);
}

TEST_F(SemihostTest, UnknownOperationAnswersMinusOne)
{
    StdoutCapture out;
    EXPECT_EQ(Call(0x99, 5), 0xFFFFFFFFu);
    EXPECT_NE(out.Take().find("unsupported call,  R0:0x99  R1:0x5"), std::string::npos);
}

TEST_F(SemihostTest, ThumbSvcAndTheSemihostSwitch)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    memory().Put16(0x9000, 0xDFAB);
    memory().PutString(kText, "T");
    ArmWritePc(0x9000);
    ArmSetReg(0, SYS_WRITE0);
    ArmSetReg(1, kText);
    StdoutCapture out;
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(out.Take(), "T");
    EXPECT_EQ(Mode(), 0x10u);

    ArmSemihostFlag = 0;
    ArmWritePc(0x9000);
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(Mode(), 0x13u);  // an ordinary software interrupt
}

// Processors that run Thumb code only call with BKPT 0xAB, and SVC 0xAB
// serves them as well: each operation answers through either, stepped, as
// through the ARM software interrupt, and the program goes on after it.
TEST_F(SemihostTest, ThumbOnlyProcessorsCallWithBkptAsWithSvc)
{
    struct Answers {
        std::vector<uint32_t> r0;
        std::vector<uint32_t> heap;
        std::string out;
        int32_t exit_code = -1;
    };
    const int32_t page = sim_page_size;
    sim_page_size = 4096;
    ClearImageSections();
    arm_services.heap_start = 0x30000;
    auto calls = [&] {
        Answers a;
        sim_state.exit_code = -1;
        sim_state.exception_status = 0;
        sim_process.status = StatRunning;
        StdoutCapture out;
        const uint32_t console = Open(":tt", 4);
        memory().PutString(kText + 0x200, "through the call\n");
        a.r0 = {console, CallBlock(SYS_WRITE, {console, kText + 0x200, 17}),
                Open(Path("missing.txt"), 0), Call(SYS_ERRNO, 0)};
        memory().PutWords(kBlock, {kBuffer});
        Call(SYS_HEAPINFO, kBlock);
        for (uint32_t i = 0; i < 4; i++)
            a.heap.push_back(memory().Get32(kBuffer + 4 * i));
        CallBlock(SYS_EXIT_EXTENDED, {ADP_Stopped_ApplicationExit, 3});
        a.exit_code = sim_state.exit_code;
        a.out = out.Take();
        return a;
    };
    const Answers svc = calls();
    EXPECT_EQ(svc.out, "through the call\n");
    EXPECT_EQ(svc.r0[1], 0u);
    EXPECT_EQ(svc.r0[2], 0xFFFFFFFFu);
    EXPECT_EQ(svc.r0[3], (uint32_t)ENOENT);
    EXPECT_EQ(svc.heap[0], 0x30000u);
    EXPECT_EQ(svc.exit_code, 3);

    const struct {
        const char *name;
        uint32_t model;
        uint16_t call;
    } thumb_calls[] = {
        {"BKPT on cortexm3", 37, 0xBEAB},
        {"BKPT on cortexm4", 54, 0xBEAB},
        {"BKPT on cortexm4f", 68, 0xBEAB},
        {"SVC on cortexm3", 37, 0xDFAB},
    };
    for (const auto &c : thumb_calls) {
        SCOPED_TRACE(c.name);
        ThumbCalls(c.model, c.call);
        const Answers got = calls();
        EXPECT_EQ(got.r0, svc.r0);
        EXPECT_EQ(got.heap, svc.heap);
        EXPECT_EQ(got.out, svc.out);
        EXPECT_EQ(got.exit_code, svc.exit_code);
        EXPECT_EQ(sim_process.status, (uint32_t)StatExited);
    }
    sim_page_size = page;
}

// BKPT 0xAB calls the host on processors that run Thumb code only, with
// -semihost; elsewhere BKPT stays what it was, the undefined-instruction
// exception: on a processor that runs ARM code too, in ARM state, with
// another immediate, as HLT, and without -semihost.
TEST_F(SemihostTest, BreakpointsCallTheHostOnlyAsMicrocontrollersDo)
{
    const struct {
        const char *name;
        uint32_t model;
        bool thumb;
        uint32_t instruction;
        bool semihost;
        bool served;
    } cases[] = {
        {"BKPT 0xAB on cortexm3", 37, true, 0xBEAB, true, true},
        {"BKPT 0xAB on cortexm4f", 68, true, 0xBEAB, true, true},
        {"Thumb BKPT 0xAB on cortexa8", 44, true, 0xBEAB, true, false},
        {"Thumb BKPT 0xAB on arm9e", 11, true, 0xBEAB, true, false},
        {"ARM BKPT 0xAB on arm9e", 11, false, 0xE1200A7B, true, false},
        {"BKPT 0x1 on cortexm3", 37, true, 0xBE01, true, false},
        {"HLT 0x2B on cortexm3", 37, true, 0xBAAB, true, false},
        {"BKPT 0xAB on cortexm3 without -semihost", 37, true, 0xBEAB, false, false},
        {"BKPT 0xAB on cortexm4f without -semihost", 68, true, 0xBEAB, false, false},
    };
    memory().PutString(kText, "served");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model, kThumbCode | (c.thumb ? 1 : 0));
        ArmWriteCpsr(c.thumb ? 0x10u | ARM_CPSR_T : 0x10u);
        if (c.thumb)
            memory().Put16(kThumbCode, (uint16_t)c.instruction);
        else
            memory().PutWords(kThumbCode, {c.instruction});
        ArmSemihostFlag = c.semihost;
        ArmWritePc(kThumbCode);
        ArmSetReg(0, SYS_WRITE0);
        ArmSetReg(1, kText);
        StdoutCapture out;
        Step();
        if (c.served) {
            EXPECT_EQ(out.Take(), "served");
            EXPECT_EQ(Mode(), 0x10u);
            EXPECT_EQ(ArmReadPc(), kThumbCode + 2);
        } else {
            EXPECT_EQ(out.Take(), "");
            EXPECT_EQ(Mode(), 0x1Bu);
            EXPECT_EQ(ArmReadPc(), 4u);
            EXPECT_EQ(ArmGetReg(14), kThumbCode + (c.thumb ? 2 : 4));
            EXPECT_EQ(ArmGetReg(0), (uint32_t)SYS_WRITE0);
        }
    }
}

// BKPT runs whatever an IT block's condition says: BKPT 0xAB in a slot
// whose condition fails calls the host all the same (with -semihost on a
// Cortex-M3), or takes the undefined-instruction exception (without); the
// IT state moves on over it as over any instruction, and other
// instructions in failing slots are skipped. In ARM state a BKPT whose own
// condition fails (unpredictable before ARMv8) stays skipped.
TEST_F(SemihostTest, BreakpointsRunInAFailingItSlot)
{
    // CMP r0, r0 sets Z: ITE EQ runs MOVEQ r3, #1 and fails its second slot.
    const uint16_t kCompareIte[] = {0x4280, 0xBF0C, 0x2301};
    const struct {
        const char *name;
        uint32_t model;
        bool thumb;
        uint32_t instruction;  // in the failing slot, or with a failing condition
        bool semihost;
        bool served;
        bool undefined;
    } cases[] = {
        {"BKPT 0xAB on cortexm3", 37, true, 0xBEAB, true, true, false},
        {"BKPT 0xAB on cortexm3 without -semihost", 37, true, 0xBEAB, false, false, true},
        {"BKPT 0x1 on cortexa8", 44, true, 0xBE01, true, false, true},
        {"SVC 0xAB on cortexa8", 44, true, 0xDFAB, true, false, false},
        {"BKPTNE in ARM state", 44, false, 0x11200A7B, true, false, false},
    };
    memory().PutString(kText, "served");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model, kThumbCode | (c.thumb ? 1 : 0));
        ArmFeatThumb2 = 1;  // as an executable built for Thumb-2 sets it
        ArmWriteCpsr(c.thumb ? 0x10u | ARM_CPSR_T : 0x10u);
        uint32_t at = kThumbCode;
        if (c.thumb) {
            for (uint16_t half : kCompareIte) {
                memory().Put16(at, half);
                at += 2;
            }
            memory().Put16(at, (uint16_t)c.instruction);
        } else {
            memory().PutWords(at, {0xE1500000, c.instruction});  // CMP r0, r0
            at += 4;
        }
        ArmSemihostFlag = c.semihost;
        ArmWritePc(kThumbCode);
        ArmSetReg(0, SYS_WRITE0);
        ArmSetReg(1, kText);
        ArmSetReg(3, 0);
        StdoutCapture out;
        Steps(c.thumb ? 4 : 2);
        EXPECT_EQ(out.Take(), c.served ? "served" : "");
        EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_ACTIVE, 0u) << "the IT block is over";
        if (c.thumb) {
            EXPECT_EQ(ArmGetReg(3), 1u) << "the first slot ran";
        }
        if (c.undefined) {
            EXPECT_EQ(Mode(), 0x1Bu);
            EXPECT_EQ(ArmReadPc(), 4u);
            EXPECT_EQ(ArmGetReg(14), at + 2);
        } else {
            EXPECT_EQ(Mode(), 0x10u);
            EXPECT_EQ(ArmReadPc(), at + (c.thumb ? 2 : 4));
        }
    }
}

TEST_F(SemihostTest, CallsGoThroughAnInstalledSystemCallLayer)
{
    static uint32_t seen[4];
    arm_services.software_interrupt_syscall = []() -> int32_t {
        for (uint32_t i = 0; i < 4; i++)
            seen[i] = ArmGetReg(i);
        ArmSetSyscallResult(3, false);  // three bytes written
        return 1;
    };
    ArmSetReg(2, 0x2222);
    ArmSetReg(3, 0x3333);
    const uint32_t out = Open(":tt", 4);
    EXPECT_EQ(CallBlock(SYS_WRITE, {out, kText, 5}), 2u);
    EXPECT_EQ(seen[0], (uint32_t)ARM_SYSCALL_WRITE);
    EXPECT_EQ(seen[1], 1u);
    EXPECT_EQ(seen[2], (uint32_t)kText);
    EXPECT_EQ(seen[3], 5u);
    EXPECT_EQ(ArmGetReg(2), 0x2222u);
    EXPECT_EQ(ArmGetReg(3), 0x3333u);
}

// Under a debugger the system-call layer leaves a forwarded call pending
// and the debugger completes it later. The completion must answer by
// semihosting's conventions, not the layer's (bytes not transferred, a
// handle, -1 with the error number kept), keep r1 and the flags, and go on
// after the trap rather than run it again.
class PendingSemihostTest : public SemihostTest {
protected:
    void SetUp() override
    {
        SemihostTest::SetUp();
        arm_services.software_interrupt_syscall = LeavePending;
        leave_pending = true;
        last_fd = 0;
        std::fill(std::begin(last_call), std::end(last_call), 0);
    }
    void TearDown() override
    {
        sim_process.status = StatNoProcess;
        pending_call_completion = nullptr;
        SemihostTest::TearDown();
    }

    // What the layer does with a debugger connected: the call waits; and
    // otherwise answers 3 at once.
    static int32_t LeavePending()
    {
        last_fd = ArmGetReg(1);
        for (uint32_t i = 0; i < 4; i++)
            last_call[i] = ArmGetReg(i);
        if (!leave_pending) {
            ArmSetSyscallResult(3, false);
            return 1;
        }
        status_before_syscall = sim_process.status;
        sim_process.status = StatSysCall;
        syscall_return_pc = kCode;
        return 1;
    }

    // The debugger's completion; r0 afterwards.
    uint32_t Complete(int64_t result, bool error)
    {
        EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
        SimHostDidSysCall(TCS_ID{}, result, error);
        EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
        return ArmGetReg(0);
    }

    static bool leave_pending;
    static uint32_t last_fd;
    static uint32_t last_call[4];  // r0 to r3 of the layer's last call
};

bool PendingSemihostTest::leave_pending;
uint32_t PendingSemihostTest::last_fd;
uint32_t PendingSemihostTest::last_call[4];

TEST_F(PendingSemihostTest, CompletionsAnswerBySemihostingConventions)
{
    sim_process.status = StatRunning;
    ArmWriteCpsr(0x10 | 0x90000000);  // N and V set, C clear
    const uint32_t in = Open(":tt", 0);
    const uint32_t out = Open(":tt", 4);

    CallBlock(SYS_WRITE, {out, kText, 5});
    EXPECT_EQ(syscall_return_pc, kCode + 4) << "the call goes on after its trap";
    EXPECT_EQ(ArmGetReg(0), (uint32_t)SYS_WRITE) << "no answer before the completion";
    EXPECT_EQ(Complete(3, false), 2u) << "two of five bytes not written";
    EXPECT_EQ(ArmGetReg(1), kBlock);
    EXPECT_EQ(ArmReadCpsr() & 0xF0000000, 0x90000000u);

    CallBlock(SYS_WRITE, {out, kText, 5});
    EXPECT_EQ(Complete(5, false), 0u);

    CallBlock(SYS_READ, {in, kBuffer, 8});
    EXPECT_EQ(Complete(EIO, true), 0xFFFFFFFFu);
    EXPECT_EQ(ArmReadCpsr() & 0xF0000000, 0x90000000u) << "no carry for the error";
    leave_pending = false;
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)EIO);

    // A file the debugger opened is known by its descriptor afterwards.
    leave_pending = true;
    Open(Path("f.txt"), 4);
    const uint32_t handle = Complete(7, false);
    EXPECT_NE(handle, 0xFFFFFFFFu);
    leave_pending = false;
    EXPECT_EQ(CallBlock(SYS_WRITE, {handle, kText, 4}), 1u);
    EXPECT_EQ(last_fd, 7u);

    // A refused open frees its handle and answers -1.
    leave_pending = true;
    Open(Path("g.txt"), 4);
    EXPECT_EQ(Complete(ENOENT, true), 0xFFFFFFFFu);
    leave_pending = false;
    EXPECT_EQ(Call(SYS_ERRNO, 0), (uint32_t)ENOENT);
}

// A BKPT call of a processor that runs Thumb code only goes on after its
// two bytes once the debugger has completed it.
TEST_F(PendingSemihostTest, ABreakpointCallGoesOnAfterItsTrap)
{
    ThumbCalls(37, 0xBEAB);
    sim_process.status = StatRunning;
    const uint32_t out = Open(":tt", 4);
    CallBlock(SYS_WRITE, {out, kText, 5});
    EXPECT_EQ(syscall_return_pc, kThumbCode + 2);
    EXPECT_EQ(Complete(3, false), 2u);
    EXPECT_EQ(ArmGetReg(1), kBlock);
    EXPECT_EQ(ArmReadCpsr() & (ARM_CPSR_MODE | ARM_CPSR_T), 0x10u | ARM_CPSR_T);
}

// The length takes three seeks, each completed on its own: the program
// waits at its trap until the last one, and learns the end.
TEST_F(PendingSemihostTest, FileLengthWaitsForItsThreeSeeks)
{
    sim_process.status = StatRunning;
    Open(Path("f.txt"), 0);
    const uint32_t handle = Complete(7, false);

    CallBlock(SYS_FLEN, {handle});
    EXPECT_EQ(ArmGetReg(0), (uint32_t)SYS_FLEN);
    const uint32_t where[4] = {(uint32_t)ARM_SYSCALL_SEEK, 7, 0, 1};
    EXPECT_TRUE(std::equal(std::begin(where), std::end(where), last_call));

    SimHostDidSysCall(TCS_ID{}, 5, false);  // it stands at 5
    EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
    EXPECT_EQ(status_before_syscall, (uint32_t)StatRunning);
    EXPECT_EQ(ArmGetReg(0), (uint32_t)SYS_FLEN);
    const uint32_t end[4] = {(uint32_t)ARM_SYSCALL_SEEK, 7, 0, 2};
    EXPECT_TRUE(std::equal(std::begin(end), std::end(end), last_call));

    SimHostDidSysCall(TCS_ID{}, 100, false);  // its end is at 100
    EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
    const uint32_t back[4] = {(uint32_t)ARM_SYSCALL_SEEK, 7, 5, 0};
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), last_call));
    EXPECT_EQ(ArmGetReg(1), kBlock);

    EXPECT_EQ(Complete(5, false), 100u);

    // A file whose position cannot be read has no length.
    CallBlock(SYS_FLEN, {handle});
    EXPECT_EQ(Complete(EBADF, true), 0xFFFFFFFFu);
}

} // namespace
