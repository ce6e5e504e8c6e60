// Loads, stores, block transfers, SRS/RFE, exclusives and preloads on the
// test machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/arm_ldst.h"
#include "arm/asm_runner.h"
#include "arm/exec_fixture.h"
#include "disasm/arm_ids.h"
#include "sim/loaderops.h"

namespace {

using namespace armtest;

// One little-endian memory cell to write before a case or check after it. The size is in bytes (1,
// 2 or 4) and goes straight to Poke and Peek.
struct MemWord {
    uint32_t address;
    uint32_t value;
    uint32_t size;
};

class LdstTest : public ArmExecTest {
protected:
    // The trace buffer bounds live in the global sim_loader, so they would outlast the test that
    // sets them and keep redirecting stores through R5 in later tests.
    void TearDown() override
    {
        sim_loader.tracebuf_start = 0;
        sim_loader.tracebuf_mid1 = 0;
        ArmExecTest::TearDown();
    }

    // Writes the cells in list order, so a later cell wins where two overlap.
    static void PokeAll(const std::vector<MemWord> &words)
    {
        for (const MemWord &w : words)
            Poke(w.address, w.value, w.size);
    }
};

// --- Single transfers -------------------------------------------------------------

struct TransferCase {
    const char *name;
    // Model number for UseModel. As the case names show, 0 is arm7, 2 is arm7tm, 6 is arm9, 10 is
    // arm11 and 11 is arm9e.
    uint32_t model;
    uint32_t word;
    RegList regs;
    std::vector<MemWord> memory;
    // Only the registers listed here are compared, so a row has to name the base register itself
    // if its write-back matters.
    RegList expect_regs;
    std::vector<MemWord> expect_memory;
};

TEST_F(LdstTest, SingleTransfersOfAllSizes)
{
    // The instruction runs at 0x1000. The PC-relative load therefore reads 0x1000 + 8 + 4 =
    // 0x100C, and STR PC stores 0x100C or 0x1008 depending on the model. The scaled row subtracts
    // R2 shifted left by 2, so 0x2010 - 8 = 0x2008. Memory is little-endian, which is why LDRB at
    // offset 3 of 0x91223344 gives 0x91.
    const std::vector<TransferCase> cases = {
        {"LDR offset 0", 2, 0xE5910000, {{1, 0x2000}}, {{0x2000, 0x11223344, 4}},
         {{0, 0x11223344}, {1, 0x2000}}, {}},
        {"LDR pre-indexed with write-back", 2, 0xE5B10004, {{1, 0x2000}},
         {{0x2004, 0xA5A5A5A5, 4}}, {{0, 0xA5A5A5A5}, {1, 0x2004}}, {}},
        {"LDR post-indexed", 2, 0xE4910004, {{1, 0x2000}}, {{0x2000, 0x01020304, 4}},
         {{0, 0x01020304}, {1, 0x2004}}, {}},
        {"LDR negative offset", 2, 0xE5110004, {{1, 0x2004}}, {{0x2000, 0x55, 4}},
         {{0, 0x55}, {1, 0x2004}}, {}},
        {"LDR scaled register offset, subtracted", 2, 0xE7110102, {{1, 0x2010}, {2, 2}},
         {{0x2008, 0x77, 4}}, {{0, 0x77}, {1, 0x2010}}, {}},
        {"LDR register offset with write-back", 2, 0xE7B10002, {{1, 0x2000}, {2, 8}},
         {{0x2008, 0x99, 4}}, {{0, 0x99}, {1, 0x2008}}, {}},
        {"LDRB zero-extends", 2, 0xE5D10003, {{1, 0x2000}}, {{0x2000, 0x91223344, 4}},
         {{0, 0x91}}, {}},
        {"LDR PC-relative", 2, 0xE59F0004, {}, {{0x100C, 0xFEEDF00D, 4}}, {{0, 0xFEEDF00D}}, {}},
        {"STR pre-indexed with write-back", 2, 0xE5210004, {{0, 0xCAFEBABE}, {1, 0x2004}}, {},
         {{1, 0x2000}}, {{0x2000, 0xCAFEBABE, 4}}},
        {"STRB post-indexed keeps the next byte", 2, 0xE4C10001, {{0, 0x123456AB}, {1, 0x2000}},
         {{0x2000, 0xFFFFFFFF, 4}}, {{1, 0x2001}}, {{0x2000, 0xFFFFFFAB, 4}}},
        {"STR PC stores address + 12 on arm7tm", 2, 0xE581F000, {{1, 0x2000}}, {}, {},
         {{0x2000, 0x100C, 4}}},
        {"STR PC stores address + 8 on arm11", 10, 0xE581F000, {{1, 0x2000}}, {}, {},
         {{0x2000, 0x1008, 4}}},
        {"LDRH", 2, 0xE1D100B2, {{1, 0x2000}}, {{0x2000, 0x8001FFFF, 4}}, {{0, 0x8001}}, {}},
        {"LDRSH", 2, 0xE1D100F2, {{1, 0x2000}}, {{0x2000, 0x8001FFFF, 4}}, {{0, 0xFFFF8001}}, {}},
        {"LDRSB pre-indexed with write-back", 2, 0xE17100D1, {{1, 0x2004}},
         {{0x2003, 0x80, 1}}, {{0, 0xFFFFFF80}, {1, 0x2003}}, {}},
        {"STRH post-indexed", 2, 0xE0C100B2, {{0, 0x12345678}, {1, 0x2000}},
         {{0x2000, 0xFFFFFFFF, 4}}, {{1, 0x2002}}, {{0x2000, 0xFFFF5678, 4}}},
        {"LDRH register offset", 2, 0xE19100B2, {{1, 0x2000}, {2, 6}}, {{0x2006, 0xBEEF, 2}},
         {{0, 0xBEEF}}, {}},
        {"LDRD", 11, 0xE1C120D8, {{1, 0x2000}}, {{0x2008, 0x1111, 4}, {0x200C, 0x2222, 4}},
         {{2, 0x1111}, {3, 0x2222}, {1, 0x2000}}, {}},
        {"STRD pre-indexed with write-back", 11, 0xE16120F8,
         {{1, 0x2008}, {2, 0xAAAA}, {3, 0xBBBB}}, {}, {{1, 0x2000}},
         {{0x2000, 0xAAAA, 4}, {0x2004, 0xBBBB, 4}}},
        {"SWP", 2, 0xE1010092, {{1, 0x2000}, {2, 0x600DF00D}}, {{0x2000, 0x0BADF00D, 4}},
         {{0, 0x0BADF00D}}, {{0x2000, 0x600DF00D, 4}}},
        {"SWPB", 2, 0xE1410092, {{1, 0x2000}, {2, 0x12345678}}, {{0x2000, 0xAABBCCDD, 4}},
         {{0, 0xDD}}, {{0x2000, 0xAABBCC78, 4}}},
    };
    for (const TransferCase &c : cases) {
        SCOPED_TRACE(c.name);
        // gtest calls SetUp once per test, not once per row, so the loop repeats it. TearDown does
        // not run in between.
        SetUp();
        UseModel(c.model);
        SetRegs(c.regs);
        PokeAll(c.memory);
        Exec(c.word);
        EXPECT_FALSE(ArmUndefinedRaised);
        EXPECT_FALSE(ErrorReported());
        // No row loads the PC, so execution must move on by exactly one ARM instruction from
        // 0x1000.
        EXPECT_EQ(ArmReadPc(), 0x1004u);
        for (const auto &[n, v] : c.expect_regs)
            EXPECT_EQ(R(n), v) << "r" << n;
        for (const MemWord &w : c.expect_memory)
            EXPECT_EQ(Peek(w.address, w.size), w.value) << std::hex << "at 0x" << w.address;
    }
}

// A core without the halfword or doubleword extension must take the undefined-instruction
// exception before it touches the base register or memory.
TEST_F(LdstTest, HalfwordAndDoublewordFormsNeedTheirFeatures)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t word;
    };
    const std::vector<Case> cases = {
        {"LDRH on arm7", 0, 0xE1D100B2},
        {"STRH on arm7", 0, 0xE0C100B2},
        {"LDRSB on arm7", 0, 0xE17100D1},
        {"LDRD on arm9", 6, 0xE1C120D8},
        {"STRD on arm7tm", 2, 0xE16120F8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(c.model);
        // The row before ended in an undefined-instruction exception, which changes the processor
        // mode, so each row has to start from Supervisor mode again.
        SetCpsr(MODE_SVC);
        SetR(1, 0x2004);
        Poke(0x2000, 0x12345678);
        Poke(0x2004, 0x12345678);
        Exec(c.word);
        EXPECT_TRUE(TookUndefined());
        EXPECT_EQ(R(1), 0x2004u);
        // The STRD row would reach this word if it ran: its address is 0x2004 - 8 = 0x1FFC, and
        // the second register goes to 0x2000.
        EXPECT_EQ(Peek(0x2000), 0x12345678u);
    }
}

// The same LDR from 0x2002 has two valid results. Before ARMv6 the address is rounded down to
// 0x2000 and the word 0x44332211 is rotated right by 8 bits per byte of misalignment, here 16.
// ARMv6 reads the bytes 33 44 55 66 that really start at 0x2002.
TEST_F(LdstTest, UnalignedWordLoadByArchitecture)
{
    Poke(0x2000, 0x44332211);
    Poke(0x2004, 0x88776655);
    UseModel(11);
    SetR(1, 0x2002);
    Exec(0xE5910000);  // LDR R0, [R1]
    EXPECT_EQ(R(0), 0x22114433u) << "aligned word rotated right by 16";
    EXPECT_FALSE(ErrorReported());

    // R1 and both memory words carry over from the first half, so only the model differs between
    // the two loads.
    UseModel(10);
    Exec(0xE5910000);
    EXPECT_EQ(R(0), 0x66554433u) << "the four bytes at the address";
}

TEST_F(LdstTest, MisalignedStoresAreReportedAndStillMade)
{
    SetR(0, 0xAABBCCDD);
    SetR(1, 0x2001);
    Exec(0xE5810000);  // STR R0, [R1]
    EXPECT_TRUE(ErrorReported());
    // The word is read back from the odd address itself: the store is neither rounded down to
    // 0x2000 nor rotated.
    EXPECT_EQ(Peek(0x2001), 0xAABBCCDDu);

    SetR(1, 0x2001);
    Poke(0x2000, 0x4433);
    Exec(0xE1D100B0);  // LDRH R0, [R1]
    EXPECT_TRUE(ErrorReported());

    // R1 still holds 0x2001. An unaligned word store is legal on ARMv6, so the same instruction
    // must raise no report here.
    UseModel(10);
    Exec(0xE5810000);
    EXPECT_FALSE(ErrorReported());
}

// An access outside memory is reported, but the instruction must leave no trace in the registers:
// the base goes back to its old value and a load does not change its destination.
TEST_F(LdstTest, FailedAccessUndoesTheWriteBack)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t word;
        uint32_t base;
    };
    // Each base is picked so that the final address lies at or past the end of memory. The
    // pre-indexed forms that count down need a margin: STRD subtracts 8, so kMemorySize + 16 still
    // gives kMemorySize + 8.
    const std::vector<Case> cases = {
        {"LDR pre-indexed", 2, 0xE5B10004, kMemorySize},
        {"LDR post-indexed", 2, 0xE4910004, kMemorySize},
        {"LDR register offset", 2, 0xE7B10002, kMemorySize},
        {"STR pre-indexed", 2, 0xE5210004, kMemorySize + 8},
        {"STRB post-indexed", 2, 0xE4C10001, kMemorySize},
        {"LDRSB pre-indexed", 2, 0xE17100D1, kMemorySize + 4},
        {"STRH post-indexed", 2, 0xE0C100B2, kMemorySize},
        {"STRD pre-indexed", 11, 0xE16120F8, kMemorySize + 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(c.model);
        SetR(0, 0x5A5A5A5A);
        SetR(1, c.base);
        SetR(2, 8);
        Exec(c.word);
        EXPECT_TRUE(ErrorReported());
        EXPECT_EQ(R(1), c.base);
        EXPECT_EQ(R(0), 0x5A5A5A5Au);
        // A failed access is only reported. It does not enter an exception vector, so the PC still
        // advances to the next instruction.
        EXPECT_EQ(ArmReadPc(), 0x1004u);
    }
}

// The two words of LDRD are separate accesses. The address is kMemorySize - 12 + 8, the last word
// of memory, so R2 is loaded; the second word would start at kMemorySize and fails, so R3 keeps
// its old value. Unlike a failed write-back, the first load is not undone.
TEST_F(LdstTest, LdrdKeepsTheFirstWordWhenTheSecondFails)
{
    UseModel(11);
    Poke(kMemorySize - 4, 0x1234);
    SetR(1, kMemorySize - 12);
    SetR(3, 0x3333);
    Exec(0xE1C120D8);  // LDRD R2, R3, [R1, #8]
    EXPECT_TRUE(ErrorReported());
    EXPECT_EQ(R(2), 0x1234u);
    EXPECT_EQ(R(3), 0x3333u);
}

TEST_F(LdstTest, ForbiddenWriteBackIsUndefinedAndLoadsNothing)
{
    struct Case {
        const char *name;
        uint32_t word;
    };
    // The three rows are refused for different reasons: the destination is also the written-back
    // base, the offset register is also the written-back base, and the PC is used as the offset
    // register. The last has no write-back at all.
    const std::vector<Case> cases = {
        {"LDR R1, [R1, #4]!", 0xE5B11004},
        {"LDR R0, [R1, R1]!", 0xE7B10001},
        {"LDR R0, [R1, PC]", 0xE791000F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCpsr(MODE_SVC);
        SetR(0, 0x77);
        SetR(1, 0x2000);
        Poke(0x2004, 0x99);
        Exec(c.word);
        EXPECT_TRUE(TookUndefined());
        EXPECT_EQ(R(1), 0x2000u);
        EXPECT_EQ(R(0), 0x77u);
    }

    // Suppressed, the load goes ahead: the loaded value wins over the
    // written-back base.
    SetDebugFlag(112, true);
    // The last row of the loop left the core in the exception's mode. Memory at 0x2004 still holds
    // the 0x99 written there.
    SetCpsr(MODE_SVC);
    SetR(1, 0x2000);
    Exec(0xE5B11004);
    EXPECT_FALSE(ArmUndefinedRaised);
    // A base written back after the load would show 0x2004 instead.
    EXPECT_EQ(R(1), 0x99u);
}

// Up to ARMv4 a loaded PC value is taken as it is and the core stays in ARM state. From ARMv5 bit
// 0 of the value selects Thumb state and is removed from the address, so 0x3001 becomes PC 0x3000
// with the T flag set.
TEST_F(LdstTest, LoadOfThePcInterworksFromArmV5)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t value;
        uint32_t pc;
        bool thumb;
    };
    const std::vector<Case> cases = {
        {"arm7tm keeps bit 0", 2, 0x3001, 0x3001, false},
        {"arm9 keeps bit 0", 6, 0x3001, 0x3001, false},
        {"arm9e switches to Thumb", 11, 0x3001, 0x3000, true},
        {"arm9e stays in ARM", 11, 0x3000, 0x3000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UseModel(c.model);
        SetR(ARM_REG_SP, 0x2000);
        Poke(0x2000, c.value);
        Exec(0xE49DF004);  // LDR PC, [SP], #4
        EXPECT_EQ(ArmReadPc(), c.pc);
        EXPECT_EQ((Cpsr() & FLAG_T) != 0, c.thumb);
        EXPECT_EQ(R(ARM_REG_SP), 0x2004u);
        // A load into the PC costs one N and one S cycle more than an ordinary load, because the
        // pipeline has to be refilled from the new address.
        EXPECT_EQ(Cycles(ARM_CYCLE_N), 2u);
        EXPECT_EQ(Cycles(ARM_CYCLE_S), 2u);
    }
}

// In Thumb state the PC reads as the instruction address plus 4, rounded down to a word for
// literal loads. From 0x2002 that is 0x2006, rounded to 0x2004, and the offset 4 gives 0x2008.
// Without the rounding the load would read 0x200A.
TEST_F(LdstTest, ThumbLiteralLoadUsesTheAlignedPc)
{
    SetCpsr(MODE_SVC | FLAG_T);
    // Exec takes 32-bit ARM words, so the Thumb instruction is set up as a decoded record: op1 is
    // the destination, op2 the base register and op3 the offset.
    ArmDecodedInstruction ldr = ThumbRecord(ARM_ID_LDR, 0x2002);
    ldr.format = 6;
    ldr.op1 = 0;
    ldr.op2 = 15;
    ldr.op3 = 4;
    Poke(0x2008, 0x600D);
    ExecRecord(ldr);
    EXPECT_EQ(R(0), 0x600Du);
    EXPECT_EQ(ArmReadPc(), 0x2004u);
}

// When a store based on R5 computes the address tracebuf_mid1, that address is replaced by
// tracebuf_start. The rule covers both the address stored to and the value written back to R5.
TEST_F(LdstTest, TraceBufferWrapForStoresThroughR5)
{
    sim_loader.tracebuf_start = 0x3000;
    sim_loader.tracebuf_mid1 = 0x3100;
    SetR(0, 0xC0DE);
    SetR(5, 0x30FC);
    // 0x30FC + 4 is 0x3100, the wrap address, so the word lands at 0x3000 and 0x3100 stays
    // untouched. There is no write-back, so R5 still holds 0x30FC for the next store.
    Exec(0xE5850004);  // STR R0, [R5, #4]
    EXPECT_EQ(Peek(0x3000), 0xC0DEu);
    EXPECT_EQ(Peek(0x3100), 0u);

    // Post-indexing stores at the old address 0x30FC, and only the updated base reaches 0x3100 and
    // wraps.
    Exec(0xE4850004);  // STR R0, [R5], #4
    EXPECT_EQ(Peek(0x30FC), 0xC0DEu);
    EXPECT_EQ(R(5), 0x3000u);

    // The third store starts from the wrapped base, and 0x3004 is not the wrap address, so the
    // base simply advances.
    Exec(0xE4850004);
    EXPECT_EQ(R(5), 0x3004u);
}

// --- Block transfers ----------------------------------------------------------------

TEST_F(LdstTest, BlockTransfersWithTheBaseInTheList)
{
    // A loaded base beats the write-back. A stored base depends on its place in the list: as the
    // lowest register it is stored with its old value, otherwise with the final one, here 0x2000 +
    // 8 = 0x2008. In every addressing mode the lowest register uses the lowest address, so LDMDA
    // from 0x2008 reads R3 at 0x2004 and R4 at 0x2008. An empty list moves nothing and leaves the
    // base alone.
    const std::vector<TransferCase> cases = {
        {"LDMIA R0!, {R0, R1} keeps the loaded base", 2, 0xE8B00003, {{0, 0x2000}},
         {{0x2000, 0xA, 4}, {0x2004, 0xB, 4}}, {{0, 0xA}, {1, 0xB}}, {}},
        {"LDM R2, {R2, R3}", 2, 0xE892000C, {{2, 0x2000}}, {{0x2000, 0xC, 4}, {0x2004, 0xD, 4}},
         {{2, 0xC}, {3, 0xD}}, {}},
        {"STMIA R1!, {R0, R1} stores the final base", 2, 0xE8A10003,
         {{0, 0x55}, {1, 0x2000}}, {}, {{1, 0x2008}},
         {{0x2000, 0x55, 4}, {0x2004, 0x2008, 4}}},
        {"STMIA R0!, {R0, R1} stores the old base", 2, 0xE8A00003, {{0, 0x2000}, {1, 0x66}},
         {}, {{0, 0x2008}}, {{0x2000, 0x2000, 4}, {0x2004, 0x66, 4}}},
        {"LDMIA R0!, {} writes the unchanged base", 2, 0xE8B00000, {{0, 0x2000}, {1, 0x11}},
         {{0x2000, 0xA, 4}}, {{0, 0x2000}, {1, 0x11}}, {}},
        {"LDMIB", 2, 0xE9920018, {{2, 0x2000}}, {{0x2004, 1, 4}, {0x2008, 2, 4}},
         {{3, 1}, {4, 2}, {2, 0x2000}}, {}},
        {"LDMDA with write-back", 2, 0xE8320018, {{2, 0x2008}}, {{0x2004, 1, 4}, {0x2008, 2, 4}},
         {{3, 1}, {4, 2}, {2, 0x2000}}, {}},
        {"STMDB with write-back", 2, 0xE9220018, {{2, 0x2010}, {3, 3}, {4, 4}}, {},
         {{2, 0x2008}}, {{0x2008, 3, 4}, {0x200C, 4, 4}}},
    };
    for (const TransferCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UseModel(c.model);
        SetRegs(c.regs);
        PokeAll(c.memory);
        Exec(c.word);
        EXPECT_FALSE(ArmUndefinedRaised);
        for (const auto &[n, v] : c.expect_regs)
            EXPECT_EQ(R(n), v) << "r" << n;
        for (const MemWord &w : c.expect_memory)
            EXPECT_EQ(Peek(w.address, w.size), w.value) << std::hex << "at 0x" << w.address;
    }
}

// Loading n registers costs n S cycles, one N and one I; storing them costs n - 1 S cycles and two
// N. With two registers that gives 2, 1 and 1 for the load, and 1 and 2 for the store.
TEST_F(LdstTest, BlockTransferCycles)
{
    SetR(2, 0x2000);
    Exec(0xE9920018);  // LDMIB R2, {R3, R4}
    EXPECT_EQ(Cycles(ARM_CYCLE_N), 1u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 2u);
    EXPECT_EQ(Cycles(ARM_CYCLE_I), 1u);
    SetUp();
    SetR(2, 0x2010);
    Exec(0xE9220018);  // STMDB R2!, {R3, R4}
    EXPECT_EQ(Cycles(ARM_CYCLE_N), 2u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 1u);
}

TEST_F(LdstTest, LdmWithPcAndCaretReturnsFromAnException)
{
    SetCpsr(MODE_SVC);
    // This saved status means User mode with the carry flag set. The test expects it to replace
    // the whole CPSR, not just the mode bits.
    ArmRegisterFile[ARM_REG_SPSR_SVC] = 0x20000010;
    SetR(ARM_REG_SP, 0x2000);
    Poke(0x2000, 0x77);
    Poke(0x2004, 0x3000);
    Exec(0xE8FD8001);  // LDMFD SP!, {R0, PC}^
    EXPECT_EQ(R(0), 0x77u);
    EXPECT_EQ(ArmReadPc(), 0x3000u);
    EXPECT_EQ(Cpsr(), 0x20000010u);
    // The core is in User mode by now, so R(13) would read the User stack pointer. The Supervisor
    // one has to be checked through its own slot.
    EXPECT_EQ(ArmRegisterFile[56], 0x2008u) << "SP_svc written back";

    // User and System mode have no saved status to return with, so the same instruction must be
    // undefined there and change nothing.
    for (uint32_t mode : {MODE_USR, MODE_SYS}) {
        SCOPED_TRACE(mode);
        SetCpsr(mode);
        SetR(ARM_REG_SP, 0x2000);
        SetR(0, 0x11);
        Exec(0xE8FD8001);
        EXPECT_TRUE(TookUndefined());
        // The exception has switched banks, so the registers shared by User and System mode are
        // read directly from their slots.
        EXPECT_EQ(ArmRegisterFile[0], 0x11u);
        EXPECT_EQ(ArmRegisterFile[13], 0x2000u);
    }
}

TEST_F(LdstTest, CaretWithoutPcTransfersUserRegisters)
{
    SetCpsr(MODE_FIQ);
    for (uint32_t r = 8; r <= 14; r++) {
        // The two banks get different values so that a mix-up shows: a correct store of R8 writes
        // 0x108, a store from the FIQ bank would write 0x208.
        ArmRegisterFile[r] = 0x100 + r;       // User bank
        ArmRegisterFile[41 + r] = 0x200 + r;  // FIQ bank (slots 49-55)
    }
    SetR(2, 0x2000);
    Exec(0xE8C27F00);  // STMIA R2, {R8-R14}^
    for (uint32_t r = 8; r <= 14; r++)
        EXPECT_EQ(Peek(0x2000 + 4 * (r - 8)), 0x100 + r) << "r" << r;
    // The transfer works on another mode's registers, but the core must end up in the mode it
    // started from.
    EXPECT_EQ(Mode(), MODE_FIQ);

    for (uint32_t r = 8; r <= 14; r++)
        Poke(0x2000 + 4 * (r - 8), 0x300 + r);
    Exec(0xE8D27F00);  // LDMIA R2, {R8-R14}^
    for (uint32_t r = 8; r <= 14; r++) {
        EXPECT_EQ(ArmRegisterFile[r], 0x300 + r) << "r" << r;
        EXPECT_EQ(ArmRegisterFile[41 + r], 0x200 + r) << "r" << r << "_fiq";
    }
    EXPECT_EQ(Mode(), MODE_FIQ);

    SetCpsr(MODE_SVC);
    // Only the transferred registers come from the User bank; the base is still the current mode's
    // SP. The User SP in slot 13 holds 0x30D after the load above, so using it would miss 0x2000,
    // which is 0x2010 minus four words.
    ArmRegisterFile[56] = 0x2010;  // SP_svc
    for (uint32_t r = 0; r < 4; r++)
        SetR(r, 0x40 + r);
    Exec(0xE94D000F);  // STMDB SP, {R0-R3}^
    for (uint32_t r = 0; r < 4; r++)
        EXPECT_EQ(Peek(0x2000 + 4 * r), 0x40 + r);
    EXPECT_EQ(Mode(), MODE_SVC);
    EXPECT_EQ(ArmRegisterFile[56], 0x2010u);
}

// The form without the PC needs a privileged mode to reach the User bank from, and it cannot be
// combined with write-back.
TEST_F(LdstTest, CaretFormsThatAreUndefined)
{
    SetCpsr(MODE_USR);
    SetR(2, 0x2000);
    Exec(0xE8C27F00);  // STMIA R2, {R8-R14}^ in User mode
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(Peek(0x2000), 0u);

    SetCpsr(MODE_SVC);
    SetR(2, 0x2000);
    Poke(0x2000, 0x5555);
    Exec(0xE8F20100);  // LDMIA R2!, {R8}^ (write-back with the User bank)
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmRegisterFile[8], 0u);
    EXPECT_EQ(R(2), 0x2000u);
}

// The base points at the last word of memory, so R13 loads and R14 fails. Leaving the transfer
// early must still bring back IRQ mode, or the code that follows would run on the wrong register
// bank.
TEST_F(LdstTest, FailedUserBankTransferLeavesThePrivilegedMode)
{
    SetCpsr(MODE_IRQ);
    SetR(2, kMemorySize - 4);
    Poke(kMemorySize - 4, 0x1234);
    Exec(0xE8D26000);  // LDMIA R2, {R13, R14}^
    EXPECT_TRUE(ErrorReported());
    EXPECT_EQ(ArmRegisterFile[13], 0x1234u) << "the first User register was loaded";
    EXPECT_EQ(Mode(), MODE_IRQ);
}

TEST_F(LdstTest, DebugFlagRestrictionsOnBlockTransfers)
{
    // With this flag set a block transfer may name at most eight registers and its base must be a
    // multiple of 8. The first base, 0x2020, is aligned, so only the register count can be at
    // fault.
    SetDebugFlag(133, true);
    SetR(13, 0x2020);
    Exec(0xE92D01FF);  // STMDB SP!, {R0-R8}: nine registers
    EXPECT_TRUE(TookUndefined());

    // The mode has to be restored before R13 is set, because R13 is banked and would otherwise be
    // written for the exception's mode.
    SetCpsr(MODE_SVC);
    SetR(13, 0x2024);
    Exec(0xE92D00FF);  // eight registers from a base that is not 8-aligned
    EXPECT_TRUE(TookUndefined());

    SetCpsr(MODE_SVC);
    // Eight registers from an aligned base satisfy both limits, and the stack pointer drops by 32
    // bytes to 0x2000.
    SetR(13, 0x2020);
    Exec(0xE92D00FF);
    EXPECT_FALSE(ArmUndefinedRaised);
    EXPECT_EQ(R(13), 0x2000u);

    // The first flag is cleared so that the refusal below can only come from flag 125.
    SetDebugFlag(133, false);
    SetDebugFlag(125, true);
    SetCpsr(MODE_SVC);
    SetR(2, 0x2000);
    Exec(0xE9920018);  // LDMIB R2, {R3, R4} in ARM state
    EXPECT_TRUE(TookUndefined());
}

// The Thumb pop follows the same ARMv5 rule as LDR into the PC: bit 0 of the popped word selects
// the state and is dropped from the address, so both values lead to 0x3000.
TEST_F(LdstTest, ThumbPopInterworks)
{
    UseModel(11);
    for (uint32_t value : {0x3001u, 0x3000u}) {
        SCOPED_TRACE(value);
        SetCpsr(MODE_SVC | FLAG_T);
        ArmDecodedInstruction pop = ThumbRecord(ARM_ID_LDM, 0x2100);
        pop.format = 7;
        pop.op1 = 13;
        // For a block transfer op2 is the register mask: bit 0 is R0 and bit 15 is the PC.
        pop.op2 = 0x8001;
        pop.preindex = 0;
        pop.writeback = 1;
        SetR(13, 0x2000);
        Poke(0x2000, 1);
        Poke(0x2004, value);
        ExecRecord(pop);
        EXPECT_EQ(R(0), 1u);
        EXPECT_EQ(ArmReadPc(), 0x3000u);
        EXPECT_EQ((Cpsr() & FLAG_T) != 0, value == 0x3001);
        EXPECT_EQ(R(13), 0x2008u);
    }
}

// --- SRS and RFE ----------------------------------------------------------------------

TEST_F(LdstTest, SrsStoresOnTheNamedModesStack)
{
    UseModel(10);
    SetCpsr(MODE_IRQ);
    ArmRegisterFile[61] = 0x3004;      // LR_irq
    ArmRegisterFile[45] = 0x60000010;  // SPSR_irq
    ArmRegisterFile[56] = 0x2010;      // SP_svc
    ArmRegisterFile[60] = 0x2800;      // SP_irq
    Exec(0xF96D0513);  // SRSDB SP!, #0x13
    EXPECT_EQ(Peek(0x2008), 0x3004u);
    EXPECT_EQ(Peek(0x200C), 0x60000010u);
    EXPECT_EQ(ArmRegisterFile[56], 0x2008u);
    // The current mode's own stack pointer takes no part in the store.
    EXPECT_EQ(ArmRegisterFile[60], 0x2800u);

    SetCpsr(MODE_SVC);
    ArmRegisterFile[57] = 0x4444;  // LR_svc
    ArmRegisterFile[43] = 0x5555;  // SPSR_svc
    // The opposite direction, without write-back: the words go to 0x2800 and 0x2804 and SP_irq
    // does not move.
    Exec(0xF8CD0512);  // SRSIA SP, #0x12
    EXPECT_EQ(Peek(0x2800), 0x4444u);
    EXPECT_EQ(Peek(0x2804), 0x5555u);
    EXPECT_EQ(ArmRegisterFile[60], 0x2800u);
}

TEST_F(LdstTest, RfeTakesTheStateFromTheLoadedStatus)
{
    UseModel(10);
    SetCpsr(MODE_SVC);
    SetR(3, 0x2000);
    Poke(0x2000, 0x4000);      // return address without the Thumb bit
    Poke(0x2004, 0x80000030);  // User, Thumb
    Exec(0xF8B30A00);          // RFEIA R3!
    // Thumb state comes from bit 5 of the loaded status. The return address has bit 0 clear, so
    // interworking on the address would have given ARM state.
    EXPECT_EQ(Cpsr(), 0x80000030u);
    EXPECT_EQ(ArmReadPc(), 0x4000u);
    EXPECT_EQ(R(3), 0x2008u);

    // The first return left the core in User mode. The second starts in Supervisor mode again and
    // reads the same two words downwards from 0x2008.
    SetCpsr(MODE_SVC);
    SetR(3, 0x2008);
    Poke(0x2004, 0x60000010);
    Exec(0xF9130A00);  // RFEDB R3
    EXPECT_EQ(Cpsr(), 0x60000010u);
    EXPECT_EQ(ArmReadPc(), 0x4000u);
    EXPECT_EQ(R(3), 0x2008u);
}

TEST_F(LdstTest, SrsAndRfeNeedAnArmV6Core)
{
    for (uint32_t word : {0xF96D0513u, 0xF8B30A00u}) {
        SCOPED_TRACE(word);
        SetCpsr(MODE_SVC);
        SetR(3, 0x2000);
        ArmRegisterFile[56] = 0x2010;
        Exec(word);
        EXPECT_TRUE(TookUndefined());
        EXPECT_EQ(ArmRegisterFile[56], 0x2010u);
        EXPECT_EQ(R(3), 0x2000u);
        // This is where SRSDB would have put the LR, 0x2010 - 8.
        EXPECT_EQ(Peek(0x2008), 0u);
    }
}

// --- Exclusives and preloads ----------------------------------------------------------

std::string &Marks()
{
    // The service hooks in the test below are lambdas without captures, so they record into this
    // one shared string. It lives until the program ends and must be cleared before use.
    static std::string marks;
    return marks;
}

TEST_F(LdstTest, ExclusivesActAsPlainTransfersThatAlwaysSucceed)
{
    UseModel(10);
    arm_services.exclusive_begin = [] { Marks() += "<"; };
    arm_services.exclusive_end = [] { Marks() += ">"; };
    Marks().clear();
    SetR(1, 0x2000);
    Poke(0x2000, 0x11111111);
    Poke(0x2004, 0x22222222);

    Exec(0xE1910F9F);  // LDREX R0, [R1]
    EXPECT_EQ(R(0), 0x11111111u);
    SetR(0, 0xABCD);
    // The status register starts at 7 so that the 0 reported for success is visibly written.
    SetR(2, 7);
    Exec(0xE1812F90);  // STREX R2, R0, [R1]
    EXPECT_EQ(Peek(0x2000), 0xABCDu);
    EXPECT_EQ(R(2), 0u);

    Exec(0xE1B14F9F);  // LDREXD R4, R5, [R1]
    EXPECT_EQ(R(4), 0xABCDu);
    EXPECT_EQ(R(5), 0x22222222u);
    SetR(4, 0x44);
    SetR(5, 0x55);
    SetR(2, 7);
    Exec(0xE1A12F94);  // STREXD R2, R4, R5, [R1]
    EXPECT_EQ(Peek(0x2000), 0x44u);
    EXPECT_EQ(Peek(0x2004), 0x55u);
    EXPECT_EQ(R(2), 0u);

    Poke(0x2000, 0x9080);
    Exec(0xE1D10F9F);  // LDREXB R0, [R1]
    EXPECT_EQ(R(0), 0x80u);
    SetR(0, 0x12345678);
    SetR(2, 7);
    // The pair is a byte load and a halfword store, and it still succeeds: the sizes do not have
    // to match.
    Exec(0xE1E12F90);  // STREXH R2, R0, [R1]
    EXPECT_EQ(Peek(0x2000), 0x5678u);
    EXPECT_EQ(R(2), 0u);

    Exec(0xF57FF01F);  // CLREX
    // Each exclusive load opens with one mark and each store closes with one, which makes three
    // pairs. CLREX calls the end hook as well, even with nothing open, hence the extra mark.
    EXPECT_EQ(Marks(), "<><><>>");
}

// The load from 0x2000 is needed: without an open monitor the store would report status 1 and
// never reach memory. With it, the store to kMemorySize is tried although the address differs,
// fails, and leaves 7 in the status register.
TEST_F(LdstTest, FailedStoreExclusiveLeavesTheStatus)
{
    UseModel(10);
    SetR(3, 0x2000);
    Exec(0xE1934F9F);  // LDREX R4, [R3]: opens the monitor
    SetR(1, kMemorySize);
    SetR(2, 7);
    Exec(0xE1812F90);  // STREX R2, R0, [R1]
    EXPECT_TRUE(ErrorReported());
    EXPECT_EQ(R(2), 7u);
}

// A refused store writes status 1 and leaves memory alone. CLREX closes the monitor, and so does a
// successful store, so every STREX needs a load of its own.
TEST_F(LdstTest, StoreExclusiveFailsWithoutAnOpenMonitor)
{
    UseModel(10);
    SetR(1, 0x2000);
    SetR(0, 0x55);
    Poke(0x2000, 0x11);
    Exec(0xE1912F9F);  // LDREX R2, [R1]
    Exec(0xF57FF01F);  // CLREX
    Exec(0xE1813F90);  // STREX R3, R0, [R1]
    EXPECT_EQ(R(3), 1u);
    EXPECT_EQ(Peek(0x2000), 0x11u);
    Exec(0xE1912F9F);  // LDREX R2, [R1]
    Exec(0xE1813F90);  // STREX R3, R0, [R1]
    EXPECT_EQ(R(3), 0u);
    EXPECT_EQ(Peek(0x2000), 0x55u);
    Exec(0xE1813F90);  // STREX R3, R0, [R1]: the pair is used up
    EXPECT_EQ(R(3), 1u);
}

TEST_F(LdstTest, ExclusivesNeedAnArmV6Core)
{
    SetR(1, 0x2000);
    SetR(0, 0x77);
    Poke(0x2000, 0x11);
    Exec(0xE1910F9F);  // LDREX R0, [R1] on arm7tm
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(R(0), 0x77u);
}

TEST_F(LdstTest, PreloadComputesAndReadsNothing)
{
    UseModel(10);
    // Both addresses lie beyond the end of memory, so a real read would be reported as an error.
    SetR(1, kMemorySize + 0x100);
    SetR(2, 4);
    Exec(0xF5D1F004);  // PLD [R1, #4]
    Exec(0xF7D1F002);  // PLD [R1, R2]
    EXPECT_FALSE(ErrorReported());
    EXPECT_EQ(R(1), kMemorySize + 0x100);
    EXPECT_EQ(ArmReadPc(), 0x1004u);
}

// --- Assembled sequences -------------------------------------------------------------

const std::vector<AsmCase> &LdstSequences()
{
    // The snippets turn pointers into offsets before they end, as in sub r9, r6, r0, so the
    // expected values hold wherever data and stack_top are placed. In the first one STRH moves r6
    // to data + 4 and STRB to data + 5, hence r9 = 5; r0 then moves to data + 4, hence r14 = 1. In
    // the second, sixteen bytes are pushed, eight popped, and LDMIB takes four more, so SP ends 4
    // below the top.
    static const std::vector<AsmCase> cases = {
        {"all sizes, signed loads, pre- and post-indexing",
         R"(
    ldr r0, =data
    ldr r1, =0x8081F2F3
    str r1, [r0]
    ldrb r2, [r0]
    ldrsb r3, [r0, #1]
    ldrh r4, [r0, #2]
    ldrsh r5, [r0, #2]
    mov r6, r0
    strh r1, [r6, #4]!
    strb r1, [r6], #1
    ldr r7, [r0, #4]
    sub r9, r6, r0
    mov r10, #4
    ldr r11, [r0, r10]!
    ldr r12, [r0, #-4]
    sub r14, r6, r0
    ldrsb r8, [r0, #-2]
)",
         {{2, 0xF3}, {3, 0xFFFFFFF2}, {4, 0x8081}, {5, 0xFFFF8081}, {7, 0xF2F3}, {8, 0xFFFFFF81},
          {9, 5}, {11, 0xF2F3}, {12, 0x8081F2F3}, {14, 1}},
         0, 0},
        {"stack and block transfers",
         R"(
    ldr sp, =stack_top
    mov r0, #1
    mov r1, #2
    mov r2, #3
    mov r3, #4
    push {r0-r3}
    ldmia sp, {r4-r7}
    pop {r8, r9}
    ldmib sp!, {r10}
    ldr r11, =data
    stmia r11!, {r0, r1}
    stmdb r11, {r2, r3}
    ldmdb r11, {r12, r14}
    swp r2, r3, [r11]
    ldr r3, [r11]
    ldr r0, =stack_top
    sub r0, r0, sp
    ldr r1, =data
    sub r1, r11, r1
)",
         {{0, 4}, {1, 8}, {2, 0}, {3, 4}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 1}, {9, 2},
          {10, 4}, {12, 3}, {14, 4}},
         0, 0},
        {"doubleword transfers and the byte swap",
         R"(
    ldr r0, =data
    ldr r2, =0x11111111
    ldr r3, =0x22222222
    strd r2, r3, [r0, #8]!
    ldrd r4, r5, [r0], #-8
    ldr r1, =data
    sub r6, r0, r1
    ldr r7, [r1, #12]
    ldr r8, =0xAABBCCDD
    str r8, [r1]
    mov r9, #0x7E
    swpb r10, r9, [r1]
    ldr r11, [r1]
)",
         {{4, 0x11111111}, {5, 0x22222222}, {6, 0}, {7, 0x22222222}, {10, 0xDD},
          {11, 0xAABBCC7E}},
         0, 0},
    };
    return cases;
}

// ARMv6: unaligned words, exclusives, and the GE flags from User mode.
const std::vector<AsmCase> &LdstV6Sequences()
{
    // The bytes at data + 2 are 33 44 55 66, so r3 is 0x66554433. The exclusive pair adds 1 to the
    // first word and reports 0. The GE flags are bits 16 to 19 of the CPSR, and the final mask
    // keeps just those, since the other status bits may differ.
    static const std::vector<AsmCase> cases = {
        {"unaligned load, load and store exclusive, GE flags",
         R"(
    ldr r0, =data
    ldr r1, =0x44332211
    ldr r2, =0x88776655
    str r1, [r0]
    str r2, [r0, #4]
    ldr r3, [r0, #2]
    ldrex r4, [r0]
    add r4, r4, #1
    strex r5, r4, [r0]
    ldr r6, [r0]
    mov r7, #0x000A0000
    msr CPSR_s, r7
    mrs r8, CPSR
    and r8, r8, #0x000F0000
)",
         {{3, 0x66554433}, {4, 0x44332212}, {5, 0}, {6, 0x44332212}, {8, 0x000A0000}}, 0, 0},
    };
    return cases;
}

// The model must match the architecture name given with each list. The lists cannot share a model:
// the ARMv6 one needs exclusives and unaligned words, which the arm9e model does not provide.
TEST_F(LdstTest, AssembledSequencesOnTheCore)
{
    UseModel(11);
    RunCasesOnCore(LdstSequences(), "armv5te");
    UseModel(10);
    RunCasesOnCore(LdstV6Sequences(), "armv6");
}

// The same lists run on QEMU, so the expected values are checked against a second implementation
// and not only against the simulator. No simulated core is involved, which is why this is a plain
// TEST without the fixture.
TEST(LdstReference, AssembledSequencesOnQemu)
{
    RunCasesOnQemu(LdstSequences(), "armv5te", "arm926");
    RunCasesOnQemu(LdstV6Sequences(), "armv6", "arm1136");
}

} // namespace
