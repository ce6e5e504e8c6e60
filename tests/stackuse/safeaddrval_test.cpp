// Safe-address validation over a program written by the symbol-table kit,
// an ELF file holding its ".qvxsafeaddr" table and a fake instruction-
// semantics service that says what each stepped instruction does.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/genout.h"
#include "objfile/elf_builder.h"
#include "stackuse/dremixval.h"
#include "stackuse/safeaddrval.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_testdir.h"

namespace {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

constexpr uint64_t kSafeMain = 0x8000, kF = 0x8040, kG = 0x8080, kSafeLongjmp = 0x80c0, kSaveSmall = 0x8100,
                   kH = 0x8140;
constexpr uint64_t kSafeSp = 0x20000;
constexpr uint64_t kStackLow = 0x10000, kTraceBuf = 0x30000, kOutside = 0x40000;
constexpr uint64_t kAllOnes64 = ~uint64_t(0);
constexpr uint32_t kEnd = 0xFFFFFFFFu;

// main calls f and longjmp, f calls g, g calls longjmp and jumps into a
// register-save helper that ends where h begins.
Program SafeAddrProgram()
{
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    p.attributes.push_back({"machine", "ARM"});
    Module m{"prog.o", "prog.c", 1};
    Proc mainProc{"main", kSafeMain, kF, {{1, 0}}};
    mainProc.frameSize = 16;
    mainProc.calls = {"f", "longjmp"};
    Proc f{"f", kF, kG, {{2, 0}}};
    f.frameSize = 16;
    f.calls = {"g"};
    Proc g{"g", kG, kSafeLongjmp, {{3, 0}}};
    g.frameSize = 16;
    g.calls = {"longjmp"};
    Proc lj{"longjmp", kSafeLongjmp, kSaveSmall, {{4, 0}}};
    lj.frameSize = 0;
    Proc save{"_savesmall_r4", kSaveSmall, kH, {{5, 0}}};
    save.frameSize = 0;
    Proc h{"h", kH, 0x8180, {{6, 0}}};
    h.frameSize = 0;
    m.procs = {mainProc, f, g, lj, save, h};
    p.modules = {m};
    return p;
}

SafeAddrEvent Ev(uint32_t type, uint32_t sub, uint64_t a, uint64_t b = 0, uint64_t flags = 0)
{
    return SafeAddrEvent{type, sub, flags, a, b};
}
SafeAddrEvent Read(uint64_t reg, uint64_t flags = 0)
{
    return Ev(SAFEADDR_EVENT_REGISTER, SAFEADDR_READ, reg, 0, flags);
}
SafeAddrEvent Write(uint64_t reg)
{
    return Ev(SAFEADDR_EVENT_REGISTER, SAFEADDR_WRITE, reg);
}
SafeAddrEvent Load(uint64_t address, uint64_t bits)
{
    return Ev(SAFEADDR_EVENT_MEMORY, SAFEADDR_READ, address, bits);
}
SafeAddrEvent Store(uint64_t address, uint64_t bits)
{
    return Ev(SAFEADDR_EVENT_MEMORY, SAFEADDR_WRITE, address, bits);
}

// Answers each describe with what the test set for the next instruction,
// between a start and an end event unless raw.
class FakeSemantics : public SafeAddrSemantics {
public:
    int32_t describe(const SafeAddrHookRecord *, uint64_t address, SafeAddrEvent *events,
                     uint64_t *flags) override
    {
        asked.push_back(address);
        std::vector<SafeAddrEvent> list;
        if (!raw)
            list.push_back(Ev(SAFEADDR_EVENT_START, 0, 0));
        list.insert(list.end(), next.begin(), next.end());
        if (!raw)
            list.push_back(Ev(SAFEADDR_EVENT_END, 0, 0));
        for (size_t i = 0; i < list.size() && i < size_t(SAFEADDR_MAX_EVENTS); ++i)
            events[i] = list[i];
        *flags = nextFlags;
        return answer;
    }
    std::vector<SafeAddrEvent> next;
    uint64_t nextFlags = 0;
    bool raw = false;
    int32_t answer = 1;
    std::vector<uint64_t> asked;
};

std::string safe_warnings;

void KeepSafeWarnings(uint32_t, const char *format, va_list args)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, args);
    safe_warnings += buf;
    safe_warnings += "\n";
}

// Section words of the given width and byte order.
std::vector<uint8_t> Words(const std::vector<uint64_t> &words, int width, bool big)
{
    std::vector<uint8_t> out;
    const int n = width / 8;
    for (uint64_t w : words)
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(w >> (8 * (big ? n - 1 - i : i))));
    return out;
}

// f's entry receives safe addresses in r0 and r4; h's in r2 (and a
// register number beyond the frame's flags, ignored).
const std::vector<uint64_t> kTable = {kF, 0, 4, kAllOnes64, kH, 2, 40, kAllOnes64};

const uint32_t kCallRegisters[] = {0, kEnd};
const uint32_t kReturnRegisters[] = {0, kEnd};

class SafeAddrValTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(SafeAddrProgram(), file("prog"), &error)) << error;
        WriteElf(kTable, 32, false);
        record_.flags = 1;
        record_.callRegisters = kCallRegisters;
        record_.returnRegisters = kReturnRegisters;
        record_.trackedLow = kStackLow;
        record_.trackedHigh = kSafeSp + 0x100;
        record_.exemptLow = kTraceBuf;
        record_.exemptHigh = kTraceBuf + 0x100;
        record_.width = 32;
        record_.byteSwap = 0;
        record_.semantics = &sem_;
        saved_ = gen_message_hook;
        gen_message_hook = KeepSafeWarnings;
        safe_warnings.clear();
    }
    void TearDown() override
    {
        DremixValDestroyAll();
        gen_message_hook = saved_;
        StTempDirTest::TearDown();
    }
    // The table in a section of the given word width and byte order.
    void WriteElf(const std::vector<uint64_t> &table, int width, bool big)
    {
        WriteElfSection(Words(table, width, big));
    }
    void WriteElfSection(const std::vector<uint8_t> &section)
    {
        ElfBuilder b;
        b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x100, 0));
        b.add(".qvxsafeaddr", 1, 0, 0, section);
        ASSERT_TRUE(WriteFile("prog.elf", b.build()));
    }
    void Create(uint64_t offset = 0)
    {
        offset_ = offset;
        DremixValCreate(file("prog.elf").c_str(), 0, 0, 0, kSafeMain + offset, kSafeSp, 0, offset, nullptr, &record_);
    }
    // One instruction at pc (a link address) with sp as it starts: what it
    // does and its branch kind.
    void Step(uint64_t pc, uint64_t sp, std::vector<SafeAddrEvent> events = {}, uint64_t flags = 0)
    {
        sem_.next = std::move(events);
        sem_.nextFlags = flags;
        DremixValStep(pc + offset_, sp, 0, 4);
    }
    // main calls f (sp unchanged): f's frame holds r0 and r4.
    void IntoF()
    {
        Step(kSafeMain, kSafeSp, {}, SAFEADDR_CALL);
        Step(kF, kSafeSp);
    }
    // f allocates 16 bytes and calls g.
    void IntoG()
    {
        IntoF();
        Step(kF + 4, kSafeSp - 16, {}, SAFEADDR_CALL);
        Step(kG, kSafeSp - 16);
    }
    FakeSemantics sem_;
    SafeAddrHookRecord record_ = {};
    uint64_t offset_ = 0;
    gen_message_fn saved_ = nullptr;
};

// Stores of a flagged register into the stack mark bytes that a later load
// passes on; a register written with nothing flagged loses its flag; stores
// elsewhere leak, except into the exempt range or of a read that does not
// pass its value on. Checked with the table in both word widths, and with a
// load offset that the semantics service sees added back.
TEST_F(SafeAddrValTest, MarksLoadsAndLeaks)
{
    struct Layout {
        int width;
        bool big;
        uint8_t swap;
        uint64_t offset;
    };
    for (const Layout &l : {Layout{32, false, 0, 0}, Layout{64, true, 1, 0x100000}}) {
        SCOPED_TRACE(l.width);
        WriteElf(kTable, l.width, l.big);
        record_.width = uint64_t(l.width);
        record_.byteSwap = l.swap;
        sem_.asked.clear();
        safe_warnings.clear();
        Create(l.offset);
        IntoF();
        Step(kF + 4, kSafeSp - 8, {Read(0), Read(13), Store(kSafeSp - 8, 32)});
        Step(kF + 8, kSafeSp - 8, {Read(13), Load(kSafeSp - 6, 16), Write(1)});  // r1 flagged
        Step(kF + 12, kSafeSp - 8, {Read(13), Load(kSafeSp - 2, 8), Write(5)});  // unmarked byte
        Step(kF + 16, kSafeSp - 8, {Write(0)});                                  // r0 cleared
        Step(kF + 20, kSafeSp - 8, {Read(0), Store(kOutside, 32)});
        Step(kF + 24, kSafeSp - 8, {Read(5), Store(kOutside, 32)});
        Step(kF + 28, kSafeSp - 8, {Read(1), Store(kTraceBuf + 16, 32)});
        Step(kF + 32, kSafeSp - 8, {Read(1, SAFEADDR_READ_NO_PASS), Store(kOutside, 32)});
        Step(kF + 36, kSafeSp - 8, {Read(1), Store(kOutside, 32)});
        Step(kF + 40, kSafeSp - 8, {Read(1), Store(kSafeSp + 4, 32)});  // above f's frame
        EXPECT_EQ("SafeAddrVal: pc==0x8064 leaks SafeAddr in f\n"
                  "SafeAddrVal: pc==0x8068 leaks SafeAddr in f\n",
                  safe_warnings);
        ASSERT_EQ(12u, sem_.asked.size());
        EXPECT_EQ(kSafeMain + l.offset, sem_.asked[0]);
        EXPECT_EQ(kF + 40 + l.offset, sem_.asked.back());
        DremixValDestroyAll();
    }
}

TEST_F(SafeAddrValTest, OnlyTheFirstThreeReportsArePrinted)
{
    Create();
    IntoF();
    for (int i = 0; i < 5; ++i)
        Step(kF + 4 + 4 * i, kSafeSp, {Read(4), Store(kOutside, 32)});
    EXPECT_EQ("SafeAddrVal: pc==0x8044 leaks SafeAddr in f\n"
              "SafeAddrVal: pc==0x8048 leaks SafeAddr in f\n"
              "SafeAddrVal: pc==0x804C leaks SafeAddr in f\n",
              safe_warnings);
}

// A callee inherits only the call registers' flags; returning clears the
// return registers in the caller and the marks the callee's frame made.
TEST_F(SafeAddrValTest, CallAndReturnRegisters)
{
    Create();
    IntoG();
    Step(kG + 4, kSafeSp - 16, {Read(0), Store(kSafeSp - 24, 32)});   // marks g's frame
    Step(kG + 8, kSafeSp - 24, {Read(4), Store(kOutside, 32)});       // r4 not inherited
    Step(kG + 12, kSafeSp - 24, {Read(0), Store(kOutside, 32)}, SAFEADDR_RETURN);
    Step(kF + 8, kSafeSp - 16, {Read(0), Store(kOutside, 32)});       // r0 cleared in f
    Step(kF + 12, kSafeSp - 16, {Load(kSafeSp - 24, 32), Write(1)});  // mark gone
    Step(kF + 16, kSafeSp - 16, {Read(1), Store(kOutside, 32)});
    Step(kF + 20, kSafeSp - 16, {Read(4), Store(kOutside, 32)});      // f kept r4
    EXPECT_EQ("SafeAddrVal: pc==0x808C leaks SafeAddr in g\n"
              "SafeAddrVal: pc==0x8054 leaks SafeAddr in f\n",
              safe_warnings);
}

// A return from the first frame, and a return to a place outside the
// caller, change nothing and the run goes on.
TEST_F(SafeAddrValTest, ReturnsWithoutAFrameToReturnTo)
{
    Create();
    Step(kSafeMain, kSafeSp, {}, SAFEADDR_RETURN);
    Step(kSafeMain + 8, kSafeSp, {}, SAFEADDR_CALL);
    Step(kF, kSafeSp, {}, SAFEADDR_CALL);
    Step(kG, kSafeSp - 16, {}, SAFEADDR_RETURN);
    Step(kH + 4, kSafeSp - 16, {Read(0), Store(kOutside, 32)});  // still in g's frame
    EXPECT_EQ("SafeAddrVal: returned past beginning of dremix to 0x8008 from 0x8000\n"
              "SafeAddrVal: returned to unexpected PC 0x8144 from 0x8080 (0x8040,0x8080)\n"
              "SafeAddrVal: pc==0x8144 leaks SafeAddr in h\n",
              safe_warnings);
}

// longjmp leaves every frame down to the innermost one above the stack
// pointer it returns with; the frames left lose their marks.
TEST_F(SafeAddrValTest, LongjmpReturnsToTheFrameAboveTheStackPointer)
{
    Create();
    IntoG();
    Step(kG + 4, kSafeSp - 32, {Read(0), Store(kSafeSp - 40, 32)}, SAFEADDR_CALL);
    Step(kSafeLongjmp, kSafeSp - 48);
    Step(kSafeLongjmp + 4, kSafeSp - 48, {}, SAFEADDR_RETURN);
    Step(kF + 8, kSafeSp - 16, {Load(kSafeSp - 40, 32), Write(1)});
    Step(kF + 12, kSafeSp - 16, {Read(1), Store(kOutside, 32)});
    Step(kF + 16, kSafeSp - 16, {Read(4), Store(kOutside, 32)}, SAFEADDR_RETURN);
    Step(kSafeMain + 8, kSafeSp, {}, SAFEADDR_RETURN);  // f's frame was the top
    Step(kSafeMain + 0x30, kSafeSp);
    EXPECT_EQ("SafeAddrVal: pc==0x8050 leaks SafeAddr in f\n"
              "SafeAddrVal: returned past beginning of dremix to 0x8030 from 0x8008\n",
              safe_warnings);
}

// A return to the end of a register-save helper is a jump to the function
// that follows it: its frame replaces the helper's with the table's flags.
TEST_F(SafeAddrValTest, ReturnToTheEndOfASaveHelperIsAJump)
{
    Create();
    IntoG();
    Step(kG + 4, kSafeSp - 16, {Read(0), Store(kSafeSp - 20, 32)}, SAFEADDR_JUMP);
    Step(kSaveSmall, kSafeSp - 16, {}, SAFEADDR_RETURN);
    Step(kH, kSafeSp - 16, {Load(kSafeSp - 20, 32), Write(3)});  // g's marks gone
    Step(kH + 4, kSafeSp - 16, {Read(3), Store(kOutside, 32)});
    Step(kH + 8, kSafeSp - 16, {Read(2), Store(kOutside, 32)});
    EXPECT_EQ("SafeAddrVal: pc==0x8148 leaks SafeAddr in h\n", safe_warnings);
}

// Without bit 0 of the record's flags, or without a record, the service
// is never asked.
TEST_F(SafeAddrValTest, OffWithoutTheFlagOrTheRecord)
{
    record_.flags = 0;
    Create();
    IntoF();
    Step(kF + 4, kSafeSp, {Read(0), Store(kOutside, 32)});
    DremixValDestroyAll();
    DremixValCreate(file("prog.elf").c_str(), 0, 0, 0, kSafeMain, kSafeSp, 0, 0, nullptr, nullptr);
    IntoF();
    EXPECT_TRUE(sem_.asked.empty());
    EXPECT_EQ("", safe_warnings);
}

// Faults of the tables, the frames or the events stop the run.
TEST_F(SafeAddrValTest, InconsistenciesStopTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gen_message_hook = saved_;  // the fatal text goes to standard error
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"service fails",
         [&] {
             sem_.answer = 0;
             Create();
             Step(kSafeMain, kSafeSp);
         }},
        {"event before the start",
         [&] {
             Create();
             IntoF();
             sem_.raw = true;
             Step(kF + 4, kSafeSp, {Read(0), Ev(SAFEADDR_EVENT_END, 0, 0)});
         }},
        {"unknown event",
         [&] {
             Create();
             IntoF();
             Step(kF + 4, kSafeSp, {Ev(7, 0, 0)});
         }},
        {"call that also returns",
         [&] {
             Create();
             Step(kSafeMain, kSafeSp, {}, SAFEADDR_CALL | SAFEADDR_RETURN);
             Step(kF, kSafeSp);
         }},
        {"pc outside the top frame",
         [&] {
             Create();
             IntoF();
             Step(kH, kSafeSp);
         }},
        {"word width",
         [&] {
             record_.width = 48;
             Create();
         }},
        {"group without its end",
         [&] {
             WriteElf({kF, 0, kAllOnes64, kH, 2}, 32, false);
             Create();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EXIT(c.second(), ::testing::ExitedWithCode(1), "SafeAddrVal: check failed");
    }
}

// A program file without the section gives an empty table: no register is
// flagged at f's entry. A section that claims more than the file holds
// gives an empty table too, with a warning.
TEST_F(SafeAddrValTest, NoTableWithoutAReadableSection)
{
    ElfBuilder plain;
    plain.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x100, 0));
    ElfBuilder lying;
    lying.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x100, 0));
    lying.add(".qvxsafeaddr", 1, 0, 0, Words(kTable, 32, false));
    std::vector<uint8_t> bad = lying.build();
    // Section 2's size (32-bit little-endian headers): far past the end.
    const uint32_t shoff = uint32_t(bad[0x20]) | uint32_t(bad[0x21]) << 8 | uint32_t(bad[0x22]) << 16;
    bad[shoff + 2 * 40 + 20 + 2] = 0x10;
    const struct {
        std::vector<uint8_t> image;
        const char *warning;
    } cases[] = {
        {plain.build(), nullptr},
        {bad, "SafeAddrVal: can't read the .qvxsafeaddr section of "},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteFile("prog.elf", c.image));
        safe_warnings.clear();
        Create();
        EXPECT_EQ(c.warning ? c.warning + file("prog.elf") + "\n" : "", safe_warnings);
        safe_warnings.clear();
        IntoF();
        Step(kF + 4, kSafeSp, {Read(0), Store(kOutside, 32)});
        EXPECT_EQ("", safe_warnings);
        DremixValDestroyAll();
    }
}

#ifdef OSTRIX_STACKUSE_PROGRAMS
// The table of a program built by the toolchain names the linked entries
// of keep (r0, r4) and use_address (r0).
TEST_F(SafeAddrValTest, TableOfABuiltProgram)
{
    const std::string elf = std::string(OSTRIX_STACKUSE_PROGRAMS) + "/su_safeaddr_arm.elf";
    Program built;
    std::string error;
    ASSERT_EQ(0, st_kit::ProgramFromElf(elf, &built, &error)) << error;
    auto entry = [&](const std::string &name) -> uint64_t {
        for (const Module &m : built.modules)
            for (const Proc &p : m.procs)
                if (p.name == name)
                    return p.begin;
        ADD_FAILURE() << name;
        return 0;
    };
    const uint64_t mainAt = entry("main"), keep = entry("keep"), use = entry("use_address");
    DremixValCreate(elf.c_str(), 0, 0, 0, mainAt, kSafeSp, 0, 0, nullptr, &record_);
    Step(mainAt, kSafeSp, {}, SAFEADDR_CALL);
    Step(keep, kSafeSp - 8);
    Step(keep + 4, kSafeSp - 16, {Read(4), Store(kOutside, 32)}, SAFEADDR_CALL);
    Step(use, kSafeSp - 16);
    Step(use + 4, kSafeSp - 16, {Read(4), Store(kOutside, 32)});
    Step(use + 8, kSafeSp - 16, {Read(0), Store(kOutside, 32)});
    char expected[256];
    snprintf(expected, sizeof expected,
             "SafeAddrVal: pc==0x%llX leaks SafeAddr in keep\n"
             "SafeAddrVal: pc==0x%llX leaks SafeAddr in use_address\n",
             (unsigned long long)(keep + 4), (unsigned long long)(use + 8));
    EXPECT_EQ(expected, safe_warnings);
}
#endif

TEST(SafeAddrMarks, MarkTestAndClear)
{
    SafeAddrMarks m;
    SafeAddrMarkBytes(&m, 0x103e, 32, true);  // 0x103e..0x1041, across two words
    SafeAddrMarkBytes(&m, 0x2000, 7, true);   // below a byte: nothing
    SafeAddrMarkBytes(&m, ~uint64_t(0) - 1, 64, true);  // cut at the top
    const struct {
        uint64_t address;
        uint64_t bits;
        bool marked;
    } probes[] = {
        {0x103d, 8, false}, {0x103e, 8, true},   {0x1041, 8, true},  {0x1042, 8, false},
        {0x1000, 0x1f0, false}, {0x1000, 0x1f8, true}, {0x1041, 0x1000, true},
        {0x2000, 8, false}, {0x103e, 7, false},  {~uint64_t(0), 8, true},
    };
    for (const auto &p : probes)
        EXPECT_EQ(p.marked, SafeAddrAnyMarked(&m, p.address, p.bits)) << std::hex << p.address << " " << p.bits;

    SafeAddrMarkBytes(&m, 0x1040, 8, false);  // clears one byte only
    EXPECT_TRUE(SafeAddrAnyMarked(&m, 0x1041, 8));
    EXPECT_FALSE(SafeAddrAnyMarked(&m, 0x1040, 8));
    SafeAddrMarkBytes(&m, 0x0, ~uint64_t(0), false);  // a huge clear stays quick
    EXPECT_FALSE(SafeAddrAnyMarked(&m, 0x1000, 0x1000));
    EXPECT_TRUE(SafeAddrAnyMarked(&m, ~uint64_t(0) - 1, 16));

    SafeAddrMarks c;
    SafeAddrMarkBytes(&c, 0x3000, 0x400, true);  // 0x3000..0x307f
    SafeAddrClearBelow(&c, 0x3041);
    EXPECT_FALSE(SafeAddrAnyMarked(&c, 0x3000, 0x208));
    EXPECT_TRUE(SafeAddrAnyMarked(&c, 0x3041, 8));
    EXPECT_TRUE(SafeAddrAnyMarked(&c, 0x307f, 8));
    EXPECT_EQ(1u, c.words.size());
}

}  // namespace
