/*
 * Checks how SetupProgramStack lays a program's arguments and environment below the initial stack
 * pointer, how a process record is freed and made anew, and how a command line is split into words
 * and joined again. The stack tests route the register hooks to fakes that keep the stack pointer
 * and argument registers in variables, set before the call and read after it. Memory around the
 * stack pointer starts as 0xCC, so a test can compare the block byte for byte or show that a
 * refused one wrote nothing. Since a set-up moves the stack pointer, cases that depend on it set
 * it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genstr.h"
#include "target/memory_fixture.h"
#include "target/target_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The registers the stack set-up reads and writes.
namespace regs {
uint64_t sp = 0;
int32_t sp_sets = 0;
uint64_t r0 = 0, r1 = 0, r2 = 0;
bool args64 = false;

// 1 means success, here and in the other hooks that return a value; StackSetUpFailures swaps in
// one that returns 0 to make the set-up fail.
int32_t get_sp(uint32_t, uint32_t *out)
{
    *out = static_cast<uint32_t>(sp);
    return 1;
}
int32_t set_sp(uint32_t, uint64_t value)
{
    // The cast drops the upper half, so a narrow set-up leaves a 32-bit stack pointer even though
    // sp is 64 bits wide.
    sp = static_cast<uint32_t>(value);
    ++sp_sets;
    return 1;
}
void set_args(uint32_t argc, uint32_t argv, uint32_t envp)
{
    r0 = argc;
    r1 = argv;
    r2 = envp;
    args64 = false;
}
int32_t get_sp64(uint32_t, uint64_t *out)
{
    *out = sp;
    return 1;
}
int32_t set_sp64(uint32_t, uint64_t value)
{
    sp = value;
    ++sp_sets;
    return 1;
}
int32_t set_args64(uint64_t argc, uint64_t argv, uint64_t envp)
{
    r0 = argc;
    r1 = argv;
    r2 = envp;
    args64 = true;
    return 1;
}
}  // namespace regs

class ProcessTest : public MemoryFixture {
protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        arm_core.GetStackPointer = regs::get_sp;
        arm_core.SetStackPointer = regs::set_sp;
        arm_core.SetArgRegisters = regs::set_args;
        // The start lies on the boundary of the two filled pages: the block grows down into the
        // one at 0x1F000, and the one at 0x20000 shows a write at or above the stack pointer.
        regs::sp = 0x20000;
        regs::sp_sets = 0;
        // No set-up here passes this value, so a failed call can be shown never to have reached
        // the argument hooks.
        regs::r0 = regs::r1 = regs::r2 = 0xBAD;
        regs::args64 = false;
        // The stack pages, filled so that untouched bytes can be told apart.
        fill_page(0x1F000, 0xCC);
        fill_page(0x20000, 0xCC);
    }

    // Only the mode and the register hooks change; pointers in the block stay 4 bytes wide until
    // debugflags[113] is set as well. Call it before SetupProgramStack.
    static void use_64bit_hooks(void)
    {
        sim_state.cpu.in64mode = true;
        sim_state.get_sp64 = regs::get_sp64;
        sim_state.set_sp64 = regs::set_sp64;
        sim_state.set_args64 = regs::set_args64;
    }

    static Bytes text(const char *s)
    {
        return Bytes(s, s + std::strlen(s) + 1);
    }
    static Bytes cat(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(ProcessTest, StackImageOfOneArgumentMatchesTheLayout)
{
    regs::sp = 0x80000000u;
    fill_page(0x7FFFF000u, 0xCC);
    char a[] = "a";
    char *argv[] = {a, nullptr};
    ASSERT_TRUE(SetupProgramStack(1, argv, nullptr));
    // The block needs 26 bytes: a fixed 20, plus a 4-byte pointer and 2 bytes of text for the
    // argument. 0x80000000 - 26 = 0x7FFFFFE6, rounded down to 32 gives 0x7FFFFFE0. argv starts
    // there and envp follows its null at +8.
    EXPECT_EQ(regs::sp, 0x7FFFFFE0u);
    EXPECT_EQ(regs::r0, 1u);
    EXPECT_EQ(regs::r1, 0x7FFFFFE0u);
    EXPECT_EQ(regs::r2, 0x7FFFFFE8u);
    const Bytes want = cat({{0x7F, 0xFF, 0xFF, 0xFE}, {0, 0, 0, 0}, {0, 0, 0, 0},
                            Bytes(0x7FFFFFFE - 0x7FFFFFEC, 0xCC), {0x61, 0x00}});
    EXPECT_EQ(raw_bytes(0x7FFFFFE0u, 0x20), want);
}

TEST_F(ProcessTest, StackImageOfArgumentsAndEnvironmentByteForByte)
{
    char p0[] = "prog", p1[] = "-x", e0[] = "A=1", e1[] = "QVX_SIM=1";
    char *argv[] = {p0, p1, nullptr};
    char *envp[] = {e0, e1, nullptr};
    for (int32_t order : {1, 0}) {
        SCOPED_TRACE(order ? "big-endian" : "little-endian");
        working_byte_order = order;
        regs::sp = 0x20000;
        fill_page(0x1F000, 0xCC);
        ASSERT_TRUE(SetupProgramStack(2, argv, envp));
        // S = 20 + 9 + 7 + 8 + 14 = 58; (0x20000 - 58) rounded down to 32.
        EXPECT_EQ(regs::sp, 0x1FFC0u);
        EXPECT_EQ(regs::r0, 2u);
        EXPECT_EQ(regs::r1, 0x1FFC0u);
        EXPECT_EQ(regs::r2, 0x1FFCCu);
        // Gives a pointer as the target stores it: 0x1FFFB is 00 01 FF FB with order 1 and FB FF
        // 01 00 with order 0.
        auto ptr = [order](uint32_t v) {
            Bytes b = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            return order ? b : Bytes(b.rbegin(), b.rend());
        };
        // Strings are stacked from the top down, argv first and then envp: "prog" takes 5 bytes at
        // 0x1FFFB, "-x" 3 at 0x1FFF8, "A=1" 4 at 0x1FFF4 and "QVX_SIM=1" 10 at 0x1FFEA. The six
        // pointer words end at 0x1FFD8, which leaves 18 untouched bytes.
        const Bytes want = cat({ptr(0x1FFFB), ptr(0x1FFF8), ptr(0), ptr(0x1FFF4), ptr(0x1FFEA),
                                ptr(0), Bytes(0x1FFEA - 0x1FFD8, 0xCC), text("QVX_SIM=1"),
                                text("A=1"), text("-x"), text("prog")});
        ASSERT_EQ(want.size(), 0x40u);
        EXPECT_EQ(raw_bytes(0x1FFC0, 0x40), want);
        EXPECT_EQ(raw(0x1FFBF), 0xCC);
        EXPECT_EQ(raw(0x20000), 0xCC);
    }
}

TEST_F(ProcessTest, NoArgumentsGiveTwoNullPointers)
{
    ASSERT_TRUE(SetupProgramStack(0, nullptr, nullptr));
    // S = 20: 0x20000 - 20 rounded down to 32.
    EXPECT_EQ(regs::sp, 0x1FFE0u);
    // The two nulls end the empty argv and the empty envp; the last 4 bytes show that nothing was
    // written right after them.
    EXPECT_EQ(raw_bytes(0x1FFE0, 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(regs::r0, 0u);
    EXPECT_EQ(regs::r1, 0x1FFE0u);
    EXPECT_EQ(regs::r2, 0x1FFE4u);
}

TEST_F(ProcessTest, SixtyFourBitModeWithNarrowPointersSkipsFourBytes)
{
    use_64bit_hooks();
    ASSERT_TRUE(SetupProgramStack(0, nullptr, nullptr));
    EXPECT_EQ(regs::sp, 0x1FFE0u);
    EXPECT_TRUE(regs::args64);
    // argv starts 4 bytes above the stack pointer here, and the skipped word keeps its filler; in
    // plain 32-bit mode it starts at the stack pointer itself.
    EXPECT_EQ(regs::r1, 0x1FFE4u);
    EXPECT_EQ(regs::r2, 0x1FFE8u);
    EXPECT_EQ(raw_bytes(0x1FFE0, 12), (Bytes{0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ProcessTest, WidePointersPutTheirWordsInTheTargetOrder)
{
    use_64bit_hooks();
    sim_state.debugflags[113] = 1;
    char a[] = "a";
    char *argv[] = {a, nullptr};
    for (int32_t order : {1, 0}) {
        SCOPED_TRACE(order ? "big-endian" : "little-endian");
        working_byte_order = order;
        regs::sp = 0x20000;
        fill_page(0x1F000, 0xCC);
        ASSERT_TRUE(SetupProgramStack(1, argv, nullptr));
        // S = 40 + 10 = 50.
        EXPECT_EQ(regs::sp, 0x1FFC0u);
        EXPECT_EQ(regs::r1, 0x1FFC0u);
        // 0x20000 - 50 = 0x1FFCE rounds down to 0x1FFC0; argv and its null take 16 bytes, so envp
        // starts at 0x1FFD0.
        EXPECT_EQ(regs::r2, 0x1FFD0u);
        const Bytes pointer = order ? Bytes{0, 0, 0, 0, 0x00, 0x01, 0xFF, 0xFE}
                                    : Bytes{0xFE, 0xFF, 0x01, 0x00, 0, 0, 0, 0};
        EXPECT_EQ(raw_bytes(0x1FFC0, 0x18), cat({pointer, Bytes(16, 0)}));
        EXPECT_EQ(raw_bytes(0x1FFFE, 2), (Bytes{0x61, 0}));
    }
}

TEST_F(ProcessTest, StackSetUpFailures)
{
    TargetMessages msgs;
    char a[] = "a";
    char *argv[] = {a, nullptr};
    regs::sp = 0x10;  // the block would wrap below address 0
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    sim_state.cpu.stack_align = -1;
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    sim_state.cpu.stack_align = 32;
    sim_state.cpu.ArgType = 0;
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    // Compared as a whole, so each of the three failures must give exactly one report, in this
    // order.
    const std::vector<std::string> want = {
        "Arguments to program overran allowed limit! The initial stack pointer 0x10 is too low "
        "for the program's 26 bytes of arguments and environment; -sp <address> sets a higher "
        "one",
        "cpu.stack_align not set!",
        "cpu.ArgType not set!  You need to pick a style.",
    };
    EXPECT_EQ(msgs.sim(), want);
    EXPECT_EQ(regs::r0, 0xBADu);

    // A block that memory refuses, or that would reach into any part of the
    // program's image, is named with the stack pointer and the option.
    msgs.clear();
    sim_state.cpu.ArgType = 3;
    regs::sp = 0x50000;  // no page there
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    EXPECT_EQ(msgs.sim(), std::vector<std::string>{
                              "The program's arguments cannot be written at 0x4ffe0, below the "
                              "initial stack pointer 0x50000: the memory there refused them; -sp "
                              "<address> sets another stack pointer"});
    msgs.clear();
    sim_state.debugflags[75] = 1;  // ROM protection, on by default
    AddRomRegion(32, 0x1F000, 0x1000);
    AddImageSection(0x1F000, 0x1000, false);
    regs::sp = 0x1F800;
    const std::string in_image =
        "The program's arguments cannot be written at 0x1f7e0: below the initial stack pointer "
        "0x1f800 they reach into the program's read-only image; -sp <address> sets a stack "
        "pointer outside it";
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    EXPECT_EQ(msgs.sim(), std::vector<std::string>{in_image});
    // A debugger's load, whose own writes the image takes, leaves it as it
    // was all the same.
    msgs.clear();
    regs::sp = 0x1F800;  // the failed set-up had moved it
    DebuggerAccessDepth = 1;
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    DebuggerAccessDepth = 0;
    EXPECT_EQ(msgs.sim(), std::vector<std::string>{in_image});
    // The filler is intact although a debugger's writes would have been taken, so the overlap is
    // found before the first byte is written.
    EXPECT_EQ(raw_bytes(0x1F7E0, 0x20), Bytes(0x20, 0xCC));

    // The program's data, which memory takes, are left as they were too,
    // from the stack pointer at their end or inside them; the block may
    // end where they begin.
    ClearRomRegions();
    // The read-only section of the cases above would otherwise still cover 0x1F000 to 0x20000 and
    // be met by the blocks below.
    ClearImageSections();
    AddImageSection(0x1F800, 0x800, true);
    // All three are multiples of 32, so 26 bytes round up to a block of 0x20. With 0x1F820 the
    // block is 0x1F800 to 0x1F820, the first bytes of the data.
    for (uint64_t sp : {0x20000u, 0x1FC00u, 0x1F820u}) {
        SCOPED_TRACE(sp);
        msgs.clear();
        regs::sp = sp;
        EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
        EXPECT_EQ(msgs.sim(), std::vector<std::string>{
            "The program's arguments cannot be written at " + Hex(sp - 0x20) +
            ": below the initial stack pointer " + Hex(sp) +
            " they reach into the program's writable data; -sp <address> sets a stack pointer "
            "outside it"});
        EXPECT_EQ(raw_bytes(sp - 0x20, 0x20), Bytes(0x20, 0xCC));
    }
    msgs.clear();
    regs::sp = 0x1F800;
    EXPECT_TRUE(SetupProgramStack(1, argv, nullptr));
    EXPECT_TRUE(msgs.sim().empty());

    // A block that reaches from the data down into the constants below
    // them names the data, which it meets first, whatever order the
    // file gives the sections in.
    ClearImageSections();
    AddImageSection(0x1F000, 0x7F0, false);
    AddImageSection(0x1F7F0, 0x110, true);
    msgs.clear();
    // Half of the block, 0x1F7E0 to 0x1F7F0, lies in the constants and the other half, up to
    // 0x1F800, in the data.
    regs::sp = 0x1F800;
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    EXPECT_EQ(msgs.sim(), std::vector<std::string>{
        "The program's arguments cannot be written at 0x1f7e0: below the initial stack pointer "
        "0x1f800 they reach into the program's writable data; -sp <address> sets a stack "
        "pointer outside it"});

    // A stack pointer that cannot be read fails without a report of its own.
    msgs.clear();
    arm_core.GetStackPointer = [](uint32_t, uint32_t *) { return 0; };
    EXPECT_FALSE(SetupProgramStack(1, argv, nullptr));
    EXPECT_TRUE(msgs.sim().empty());
}

TEST_F(ProcessTest, AllocatingTheCurrentProcessAgainChangesNothing)
{
    sim_process.status = StatRunning;
    // The page filled in SetUp stands for the process's memory: a second allocation must neither
    // drop it nor reset the status.
    EXPECT_EQ(AllocateProcess(SIM_PROCESS_ID), 0);
    EXPECT_EQ(sim_process.status, static_cast<uint32_t>(StatRunning));
    EXPECT_TRUE(IsPageAllocated(0x1F000));
}

TEST_F(ProcessTest, FreeAndAllocateStartAfresh)
{
    sim_process.program_name = gen_strdup("prog.elf");
    sim_process.load_args = gen_strdup("-a b");
    sim_process.runmode_partner_info = gen_strdup("partner");
    sim_process.status = StatExited;
    FreeProcess(SIM_PROCESS_ID);
    EXPECT_EQ(sim_process.pid, -1);
    EXPECT_EQ(sim_process.program_name, nullptr);
    EXPECT_EQ(sim_process.load_args, nullptr);
    EXPECT_EQ(sim_process.runmode_partner_info, nullptr);
    EXPECT_EQ(sim_process.page_hash, nullptr);
    EXPECT_EQ(sim_process.page_count32, 0u);
    // Freeing leaves the status alone; it is AllocateProcess that sets it to StatNoProcess.
    EXPECT_EQ(sim_process.status, static_cast<uint32_t>(StatExited));
    EXPECT_FALSE(IsPageAllocated(0x1F000));
    uint64_t v;
    EXPECT_EQ(read64(0x1F000, 4, &v), 0);  // no lookaside remembers the old page

    EXPECT_EQ(AllocateProcess(SIM_PROCESS_ID), 0);
    EXPECT_EQ(sim_process.pid, SIM_PROCESS_ID);
    EXPECT_EQ(sim_process.status, static_cast<uint32_t>(StatNoProcess));
    EXPECT_NE(sim_process.page_hash, nullptr);
    EXPECT_NE(sim_process.page_table64, nullptr);
    EXPECT_EQ(sim_process.alt_read, nullptr);
    EXPECT_FALSE(IsPageAllocated(0x1F000));
}

TEST_F(ProcessTest, ArgvizeArgsSplitsWordsAfterTheProgramName)
{
    struct Row {
        const char *args;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"", {"prog"}},
        {"  one two  ", {"prog", "one", "two"}},
        {"-f \"a file\" last", {"prog", "-f", "a file", "last"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        char **argv = nullptr;
        int32_t argc = ArgvizeArgs("prog", r.args, &argv);
        ASSERT_EQ(argc, static_cast<int32_t>(r.want.size()));
        // Indexing r.want stays in range because the ASSERT above compared the counts. The words
        // are compared by text, since one side is a std::string.
        for (int32_t i = 0; i < argc; ++i)
            EXPECT_EQ(argv[i], r.want[i]);
        EXPECT_EQ(argv[argc], nullptr);
        FreeArgvizedArgs(argv);
    }
    char **argv = nullptr;
    // Null arguments give not even the program name, unlike the empty string, which gives one
    // word. The array still exists, holds just the closing null and must be freed.
    EXPECT_EQ(ArgvizeArgs("prog", nullptr, &argv), 0);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argv[0], nullptr);
    FreeArgvizedArgs(argv);
}

// The joined line keeps every word, also far beyond the 256 bytes a line
// was once cut to.
TEST_F(ProcessTest, JoinProgramArgsKeepsEveryWord)
{
    char w0[] = "ab", w1[] = "cd", w2[] = "ef";
    char *argv[] = {w0, w1, w2, nullptr};
    // A space follows every word, the last one included.
    EXPECT_EQ(JoinProgramArgs(argv), "ab cd ef ");
    char *none[] = {nullptr};
    EXPECT_EQ(JoinProgramArgs(none), "");
    EXPECT_EQ(JoinProgramArgs(nullptr), "");

    std::vector<std::string> words;
    std::string want;
    for (int i = 0; i < 200; i++) {
        words.push_back("w" + std::to_string(i));
        want += words.back() + " ";
    }
    words.push_back(std::string(70000, 'x'));
    want += words.back() + " ";
    // Pointers are taken only after words has its final size: growing the vector moves the
    // strings, and the text of short ones may lie inside them. The joined line is 890 characters
    // for the 200 numbered words plus 70001 for the long one.
    std::vector<char *> many;
    for (std::string &w : words)
        many.push_back(w.data());
    many.push_back(nullptr);
    EXPECT_EQ(JoinProgramArgs(many.data()), want);
}

}  // namespace
