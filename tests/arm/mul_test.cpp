// Multiplies, saturating and DSP instructions, the XScale accumulator,
// status-register transfers and the software interrupt on the test machine.
#include <gtest/gtest.h>

#include <vector>

#include "arm/asm_runner.h"
#include "arm/exec_fixture.h"
#include "disasm/arm_ids.h"

namespace {

using namespace armtest;

// Runs single instructions on the simulated core and compares registers, status bits and internal
// cycles with worked-out values. Most tests are tables: each row picks a model, sets the status
// register and the general registers, runs one instruction word through Exec, then checks what it
// left. Forms that are easier to describe after decoding are built as records and go through
// ExecRecord. The status register has to be set before the banked registers, because its mode
// decides which of them a register number means. At the end, assembled sequences with one shared
// table of expected values run on the core and on QEMU.
struct MulCase {
    const char *name;
    uint32_t word;
    RegList regs;
    uint32_t flags_in;
    RegList expect;
    uint32_t flags_out;
    uint64_t internal_cycles;
};

// Adds the table runner and a record builder to the execution fixture; the accumulator tests
// derive from it in turn.
class MulTest : public ArmExecTest {
protected:
    static void RunMulCases(const std::vector<MulCase> &cases, uint32_t model);
    // The 32-bit MRS or MSR of the microcontroller profile as its decoder
    // makes it: op1 and op2 Rd and SYSm for MRS, SYSm and Rn for MSR.
    static ArmDecodedInstruction SpecialRecord(uint32_t id, uint32_t address, uint32_t op1,
                                               uint32_t op2)
    {
        ArmDecodedInstruction record = ThumbRecord(id, address);
        // The record starts out as a Thumb one, and the length is set to 4 because these forms are
        // 32 bits wide. It also decides how far the PC moves on, from 0x2004 to 0x2008 in the test
        // that checks it.
        record.length = 4;
        record.op1 = (int32_t)op1;
        record.op2 = (int32_t)op2;
        return record;
    }
};

void MulTest::RunMulCases(const std::vector<MulCase> &cases, uint32_t model)
{
    for (const MulCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The counters add up over instructions, so without this each row would also be charged
        // with the cycles of the rows before it.
        std::memset(ArmCycleCounters, 0, sizeof ArmCycleCounters);
        UseModel(model);
        // Rows run in Supervisor mode with only the given flags set, so a flag the instruction
        // should keep has to be put in flags_in and expected again in flags_out.
        SetCpsr(MODE_SVC | c.flags_in);
        SetRegs(c.regs);
        Exec(c.word);
        EXPECT_FALSE(ArmUndefinedRaised);
        for (const auto &[n, v] : c.expect)
            EXPECT_EQ(ArmGetReg(n), v) << "r" << n;
        // The mask keeps the top five bits, N, Z, C, V and Q, and leaves the mode and the control
        // bits out of the comparison.
        EXPECT_EQ(ArmReadCpsr() & 0xF8000000, c.flags_out);
        EXPECT_EQ(ArmCycleCounters[ARM_CYCLE_I], c.internal_cycles);
    }
}

TEST_F(MulTest, MultiplyResultsFlagsAndEarlyTermination)
{
    const uint32_t N = FLAG_N, Z = FLAG_Z, C = FLAG_C, V = FLAG_V;
    // The cycles depend on the multiplier, the Rs operand: 1 if bits 31 to 8 are all equal, 2 if
    // bits 31 to 16 are, 3 if bits 31 to 24 are, else 4. Accumulating adds one and a long multiply
    // another. So SMULL by 0x12345678 takes 4 + 1 = 5, and UMLAL by 1 takes 1 + 1 + 1 = 3. In the
    // UMULLS row 0x80000000 times 2 has a low word of 0 but a high word of 1, so Z must come out
    // clear.
    RunMulCases(
        {
            {"MUL by a small negative multiplier: 1 cycle", 0xE0000291,
             {{1, 3}, {2, 0xFFFFFF80}}, 0, {{0, 0xFFFFFE80}}, 0, 1},
            {"MUL by 0x100: 2 cycles", 0xE0000291, {{1, 3}, {2, 0x100}}, 0, {{0, 0x300}}, 0, 2},
            {"MUL by 0xFFFF8000: 2 cycles", 0xE0000291, {{1, 2}, {2, 0xFFFF8000}}, 0,
             {{0, 0xFFFF0000}}, 0, 2},
            {"MUL by 0xFF800000: 3 cycles", 0xE0000291, {{1, 1}, {2, 0xFF800000}}, 0,
             {{0, 0xFF800000}}, 0, 3},
            {"MUL by 0x00010000: 3 cycles", 0xE0000291, {{1, 3}, {2, 0x00010000}}, 0,
             {{0, 0x00030000}}, 0, 3},
            {"MUL by a full word: 4 cycles", 0xE0000291, {{1, 1}, {2, 0x12345678}}, 0,
             {{0, 0x12345678}}, 0, 4},
            {"MLA adds one cycle", 0xE0203291, {{1, 2}, {2, 3}, {3, 4}}, 0, {{0, 10}}, 0, 2},
            {"MULS to zero keeps C and V", 0xE0100291, {{1, 0x10000}, {2, 0x10000}}, C | V,
             {{0, 0}}, Z | C | V, 3},
            {"MLAS negative", 0xE0303291, {{1, 1}, {2, 1}, {3, 0xFFFFFFFE}}, Z,
             {{0, 0xFFFFFFFF}}, N, 2},
            {"UMULL all ones", 0xE0810392, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, 0,
             {{0, 0x00000001}, {1, 0xFFFFFFFE}}, 0, 2},
            {"SMULL negative", 0xE0C10392, {{2, 0xFFFFFFFE}, {3, 3}}, 0,
             {{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}}, 0, 2},
            {"SMULL full-word multiplier: 5 cycles", 0xE0C10392, {{2, 1}, {3, 0x12345678}}, 0,
             {{0, 0x12345678}, {1, 0}}, 0, 5},
            {"UMLAL carries into the high word", 0xE0A10392,
             {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, 0, {{0, 0}, {1, 1}}, 0, 3},
            {"SMLALS to zero", 0xE0F10392, {{0, 6}, {1, 0}, {2, 0xFFFFFFFE}, {3, 3}}, N | C | V,
             {{0, 0}, {1, 0}}, Z | C | V, 3},
            {"UMULLS: Z looks at all 64 bits", 0xE0910392, {{2, 0x80000000}, {3, 2}}, Z,
             {{0, 0}, {1, 1}}, 0, 2},
            {"SMULLS: N is bit 63", 0xE0D10392, {{2, 0x80000000}, {3, 1}}, 0,
             {{0, 0x80000000}, {1, 0xFFFFFFFF}}, N, 2},
        },
        2);
}

TEST_F(MulTest, MultiplyRestrictionsRaiseUndefined)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t word;
        bool undefined;
    };
    // The same word is often listed for two models, since the limits on Rm equal to a destination
    // end with ARMv6, while equal RdLo and RdHi or a use of the PC stay undefined on the later
    // model too.
    const std::vector<Case> cases = {
        {"MUL Rd = Rm before ARMv6", 2, 0xE0000190, true},
        {"MUL Rd = Rm on ARMv6", 10, 0xE0000190, false},
        {"long multiply without the feature", 0, 0xE0810392, true},
        {"long multiply RdLo = RdHi", 10, 0xE0800392, true},
        {"UMULL RdLo = Rm before ARMv6", 2, 0xE0810390, true},
        {"UMULL RdLo = Rm on ARMv6", 10, 0xE0810390, false},
        {"MUL into the PC", 10, 0xE00F0291, true},
        {"MLA with the PC as accumulator", 10, 0xE020F291, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(c.model);
        SetCpsr(MODE_SVC);
        // r0 and r1 get values that no multiply here would leave in them, so finding them
        // unchanged shows that the undefined instruction wrote no result before the exception was
        // taken.
        SetR(0, 0x5555);
        SetR(1, 0x6666);
        SetR(2, 3);
        SetR(3, 4);
        Exec(c.word);
        EXPECT_EQ(TookUndefined(), c.undefined);
        if (c.undefined) {
            EXPECT_EQ(R(0), 0x5555u);
            EXPECT_EQ(R(1), 0x6666u);
        }
    }

    // With the exception suppressed the multiply goes ahead.
    SetDebugFlag(112, true);
    // Model 2 rejected this very word in the table above, so the product 5 * 7 = 35 can only come
    // from debug flag 112.
    UseModel(2);
    SetCpsr(MODE_SVC);
    SetR(0, 5);
    SetR(1, 7);
    Exec(0xE0000190);  // MUL R0, R0, R1
    EXPECT_FALSE(ArmUndefinedRaised);
    EXPECT_EQ(R(0), 35u);
}

TEST_F(MulTest, CountLeadingZeros)
{
    UseModel(11);
    // Zero has no set bit and counts as 32. 0x00FF0000 has its highest set bit at 23, which leaves
    // 31 - 23 = 8 zeros above it.
    for (const auto &[value, count] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 32}, {1, 31}, {0x80000000, 0}, {0x00FF0000, 8}}) {
        SetR(1, value);
        Exec(0xE16F0F11);  // CLZ R0, R1
        EXPECT_EQ(R(0), count) << std::hex << value;
    }
    UseModel(2);
    SetCpsr(MODE_SVC);
    SetR(0, 0x77);
    Exec(0xE16F0F11);
    EXPECT_TRUE(TookUndefined()) << "CLZ is not an ARMv4 instruction";
    EXPECT_EQ(R(0), 0x77u);
}

TEST_F(MulTest, SaturatingArithmetic)
{
    const uint32_t Q = FLAG_Q;
    // In the QDADD row twice 0x40000000 does not fit and becomes 0x7FFFFFFF; adding -1 then gives
    // 0x7FFFFFFE with no second saturation, yet Q is set. QDSUB doubles the second operand as
    // well: 10 - 2 * 3 = 4. Q is sticky, so a plain addition that starts with it set must leave it
    // set.
    RunMulCases(
        {
            {"QADD saturates up", 0xE1020051, {{1, 0x7FFFFFFF}, {2, 1}}, 0, {{0, 0x7FFFFFFF}}, Q, 0},
            {"QADD plain", 0xE1020051, {{1, 5}, {2, 0xFFFFFFFF}}, 0, {{0, 4}}, 0, 0},
            {"QSUB saturates down", 0xE1220051, {{1, 0x80000000}, {2, 1}}, 0, {{0, 0x80000000}}, Q,
             0},
            {"QDADD saturates the doubling only", 0xE1420051, {{1, 0xFFFFFFFF}, {2, 0x40000000}},
             0, {{0, 0x7FFFFFFE}}, Q, 0},
            {"QDSUB", 0xE1620051, {{1, 10}, {2, 3}}, 0, {{0, 4}}, 0, 0},
            {"Q stays set", 0xE1020051, {{1, 1}, {2, 1}}, Q, {{0, 2}}, Q, 0},
        },
        11);

    UseModel(2);
    SetCpsr(MODE_SVC);
    SetR(0, 0x1234);
    SetR(1, 0x7FFFFFFF);
    SetR(2, 1);
    Exec(0xE1020051);
    EXPECT_TRUE(TookUndefined());
    // Taking the exception copies the old status to SPSR_und, so an exact match there shows that
    // the saturating sum was not worked out first, which would have left Q in the saved value.
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], (uint32_t)MODE_SVC) << "Q not set";
    EXPECT_EQ(R(0), 0x1234u);
}

TEST_F(MulTest, HalfwordMultiplies)
{
    const uint32_t Q = FLAG_Q;
    // The first four rows share operands: r1 holds 2 over -1 and r2 holds 0x7FFF over 3, so each
    // choice of halves has its own product, such as -1 * 3 = -3 for SMULBB and 2 * 3 = 6 for
    // SMULTB. The W forms keep the upper 32 bits of a 48-bit product: 0x80000000 * -1 shifted
    // right by 16 is 0x8000. SMLABB wraps on overflow and only records it in Q.
    RunMulCases(
        {
            {"SMULBB", 0xE1600281, {{1, 0x0002FFFF}, {2, 0x7FFF0003}}, 0, {{0, 0xFFFFFFFD}}, 0, 0},
            {"SMULTB", 0xE16002A1, {{1, 0x0002FFFF}, {2, 0x7FFF0003}}, 0, {{0, 6}}, 0, 0},
            {"SMULBT", 0xE16002C1, {{1, 0x0002FFFF}, {2, 0x7FFF0003}}, 0, {{0, 0xFFFF8001}}, 0, 0},
            {"SMULTT", 0xE16002E1, {{1, 0x0002FFFF}, {2, 0x7FFF0003}}, 0, {{0, 0xFFFE}}, 0, 0},
            {"SMULWB of the most negative word", 0xE12002A1, {{1, 0x80000000}, {2, 0x0000FFFF}},
             0, {{0, 0x00008000}}, 0, 0},
            {"SMULWT", 0xE12002E1, {{1, 0x00010000}, {2, 0x00020000}}, 0, {{0, 2}}, 0, 0},
            {"SMLABB overflow wraps and sets Q", 0xE1003281, {{1, 1}, {2, 1}, {3, 0x7FFFFFFF}}, 0,
             {{0, 0x80000000}}, Q, 0},
            {"SMLATT", 0xE10032E1, {{1, 0x00020000}, {2, 0x00030000}, {3, 4}}, 0, {{0, 10}}, 0, 0},
            {"SMLAWB", 0xE1203281, {{1, 0x00020000}, {2, 3}, {3, 10}}, 0, {{0, 16}}, 0, 0},
            {"SMLALBB carries", 0xE1410382, {{0, 0xFFFFFFFF}, {1, 0}, {2, 2}, {3, 3}}, 0,
             {{0, 5}, {1, 1}}, 0, 3},
            {"SMLALTT negative", 0xE14103E2, {{0, 0}, {1, 0}, {2, 0x80000000}, {3, 0x7FFF0000}},
             0, {{0, 0xC0008000}, {1, 0xFFFFFFFF}}, 0, 4},
        },
        11);

    UseModel(2);
    SetCpsr(MODE_SVC);
    Exec(0xE1600281);
    EXPECT_TRUE(TookUndefined());
}

// --- XScale accumulator ------------------------------------------------------------

class AccumulatorTest : public MulTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, so that the model chosen on the next line is the one
        // the tests run with.
        MulTest::SetUp();
        UseModel(7);  // the model whose decoding has the accumulator instructions
    }
    static uint32_t AccLow() { return ArmRegisterFile[175]; }
    // Holds bits 39 to 32 of the accumulator, sign-extended to a full word: after -1 is
    // accumulated it reads 0xFFFFFFFF, and 0x17F moved in by MAR leaves 0x7F.
    static uint32_t AccHigh() { return ArmRegisterFile[176]; }
    static void SetAcc(uint32_t low, uint32_t high)
    {
        ArmRegisterFile[175] = low;
        ArmRegisterFile[176] = high;
    }
};

TEST_F(AccumulatorTest, MultiplyAccumulateWrapsAtFortyBits)
{
    struct Case {
        const char *name;
        uint32_t word;
        uint32_t rm;  // r1
        uint32_t rs;  // r2
        uint32_t low_in, high_in;
        uint32_t low, high;
    };
    // The square of 0x7FFFFFFF is 0x3FFFFFFF00000001. Only 40 bits are kept, 0xFF00000001, and
    // since bit 39 is set the high word reads 0xFFFFFFFF. MIAPH adds two products of 0x40000000
    // each, which is 0x80000000 and still positive in 40 bits. In the last four names the first
    // letter picks the half of r1 and the second the half of r2, so MIATB is 5 * 2 = 10.
    const std::vector<Case> cases = {
        {"MIA -1 x 1", 0xEE202011, 0xFFFFFFFF, 1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"MIA wraps into bit 39", 0xEE202011, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0x00000001, 0xFFFFFFFF},
        {"MIA adds to the accumulator", 0xEE202011, 2, 3, 0xFFFFFFFF, 0, 5, 1},
        {"MIAPH of two most negative pairs", 0xEE282011, 0x80008000, 0x80008000, 0, 0,
         0x80000000, 0},
        {"MIABB", 0xEE2C2011, 0x0005FFFF, 0x00070002, 0, 0, 0xFFFFFFFE, 0xFFFFFFFF},
        {"MIATB", 0xEE2E2011, 0x0005FFFF, 0x00070002, 0, 0, 10, 0},
        {"MIABT", 0xEE2D2011, 0x0005FFFF, 0x00070002, 0, 0, 0xFFFFFFF9, 0xFFFFFFFF},
        {"MIATT", 0xEE2F2011, 0x0005FFFF, 0x00070002, 0, 0, 35, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row loads the accumulator afresh, as these instructions add to whatever the row
        // before left there.
        SetAcc(c.low_in, c.high_in);
        SetR(1, c.rm);
        SetR(2, c.rs);
        Exec(c.word);
        EXPECT_FALSE(ArmUndefinedRaised);
        EXPECT_EQ(AccLow(), c.low);
        EXPECT_EQ(AccHigh(), c.high);
    }
}

TEST_F(AccumulatorTest, MarMiattMra)
{
    SetR(0, 0xFFFFFFFF);
    SetR(1, 0x17F);
    Exec(0xEC410000);  // MAR acc0, R0, R1
    EXPECT_EQ(AccLow(), 0xFFFFFFFFu);
    EXPECT_EQ(AccHigh(), 0x7Fu);

    SetR(1, 0x00020000);
    SetR(2, 0x00030000);
    // The top halves 2 and 3 give 6, and the sum 0x80_00000005 crosses into bit 39. The value was
    // positive before and is negative now, which is what makes the sign extension in MRA visible.
    Exec(0xEE2F2011);  // MIATT acc0, R1, R2: 0x7F_FFFFFFFF + 6
    // r0 and r1 still hold operands, so they are cleared to make sure that what is checked came
    // from the accumulator.
    SetR(0, 0);
    SetR(1, 0);
    Exec(0xEC510000);  // MRA R0, R1, acc0
    EXPECT_EQ(R(0), 5u);
    EXPECT_EQ(R(1), 0xFFFFFF80u) << "bits 39..32 sign-extended";
}

TEST_F(AccumulatorTest, OnlyAccumulatorZeroExists)
{
    SetCpsr(MODE_SVC);
    // Built by hand so that op1, the accumulator number, can be 1. The builder makes a Thumb
    // record, so the state and the length are changed to those of an ARM instruction.
    ArmDecodedInstruction mia = ThumbRecord(ARM_ID_MIABB, 0x1000);
    mia.thumb = 0;
    mia.length = 4;
    mia.op1 = 1;
    mia.op2 = 1;
    mia.op3 = 2;
    SetR(1, 3);
    SetR(2, 4);
    ExecRecord(mia);
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(AccLow(), 0u);

    SetDebugFlag(112, true);
    // The undefined exception changed the mode, so the status is set again before the second run.
    SetCpsr(MODE_SVC);
    ExecRecord(mia);
    EXPECT_EQ(AccLow(), 12u) << "suppressed, it works on acc0";
}

// --- Status registers ------------------------------------------------------------------

TEST_F(MulTest, MrsHidesTheExecutionStateBits)
{
    // MRS drops bit 24, J, but keeps the GE bits 19 to 16, so 0xF90F0013 reads as 0xF80F0013. The
    // T bit is hidden the same way in the Thumb run below.
    SetCpsr(0xF90F0013);  // J and GE set
    Exec(0xE10F0000);     // MRS R0, CPSR
    EXPECT_EQ(R(0), 0xF80F0013u);

    ArmRegisterFile[ARM_REG_SPSR_SVC] = 0x12345678;
    Exec(0xE14F0000);  // MRS R0, SPSR
    // The saved status is returned whole, with none of the masking that the current status gets.
    EXPECT_EQ(R(0), 0x12345678u);

    SetCpsr(0x60000033);  // Thumb
    ArmDecodedInstruction mrs = ThumbRecord(ARM_ID_MRS, 0x2000);
    mrs.length = 4;
    mrs.op1 = 0;
    mrs.op2 = 1;
    ExecRecord(mrs);
    EXPECT_EQ(R(0), 0x60000013u);

    SetCpsr(MODE_SVC);
    SetR(0, 0x99);
    Exec(0xE1000000);  // MRS with bit 16 clear
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(R(0), 0x99u);
}

TEST_F(MulTest, MsrMasksByModeAndField)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t word;
        uint32_t cpsr_in;
        uint32_t r0;
        uint32_t cpsr_out;
    };
    // Three things limit what is written: the field letters, the mode and the architecture. User
    // mode changes the flags alone, plus GE from ARMv6 on. In Supervisor mode 0xF10000F2 arrives
    // as 0xF00000D2, as J (bit 24) and T (bit 5) cannot be changed this way. The immediate in the
    // last row is 0x0F rotated right by 4, which is 0xF0000000.
    const std::vector<Case> cases = {
        {"User CPSR_fc: flags only", 2, 0xE129F000, MODE_USR, 0xFFFFFFFF, 0xF8000010},
        {"User CPSR_fsxc: flags only", 2, 0xE12FF000, MODE_USR, 0xFFFFFFFF, 0xF8000010},
        {"User CPSR_fsxc on ARMv6: flags and GE", 10, 0xE12FF000, MODE_USR, 0xFFFFFFFF,
         0xF80F0010},
        {"SVC CPSR_fc: T and J stay", 2, 0xE129F000, MODE_SVC, 0xF10000F2, 0xF00000D2},
        {"SVC CPSR_c: mode only", 2, 0xE121F000, 0x60000013, 0x000000D2, 0x600000D2},
        {"SVC CPSR_s", 2, 0xE124F000, MODE_SVC, 0x00FF0000, 0x00FF0013},
        {"SVC CPSR_fsxc", 2, 0xE12FF000, MODE_SVC, 0xFFFFFFFF, 0xF8FF03DF},
        {"CPSR_f immediate", 2, 0xE328F20F, MODE_SVC, 0, 0xF0000013},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(c.model);
        SetCpsr(c.cpsr_in);
        SetR(0, c.r0);
        Exec(c.word);
        EXPECT_FALSE(ArmUndefinedRaised);
        EXPECT_EQ(Cpsr(), c.cpsr_out);
    }

    // A mode change re-maps the registers from the next access on.
    SetCpsr(MODE_SVC);
    // Written straight into the register file, because in Supervisor mode r13 names another
    // register. Reading r13 after the MSR finds this value only if the new mode's mapping is
    // already in use.
    ArmRegisterFile[60] = 0x1234;  // SP_irq
    SetR(0, MODE_IRQ);
    Exec(0xE121F000);
    EXPECT_EQ(R(13), 0x1234u);
}

TEST_F(MulTest, MsrToSpsr)
{
    SetCpsr(MODE_SVC);
    ArmRegisterFile[ARM_REG_SPSR_SVC] = 0x00000010;
    SetR(0, 0xA0000000);
    Exec(0xE168F000);  // MSR SPSR_f, R0
    // Only the top byte is replaced; the 0x10 in the control field stays.
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_SVC], 0xA0000010u);

    // User mode has no saved status register, so the same word is undefined there.
    SetCpsr(MODE_USR);
    Exec(0xE168F000);
    EXPECT_TRUE(TookUndefined());
}

TEST_F(MulTest, MProfileSpecialRegisters)
{
    UseModel(37);
    // PRIMASK is the I bit.
    SetCpsr(0x600000B3);

    ArmDecodedInstruction mrs = SpecialRecord(ARM_ID_MRS_M, 0x2000, 0, 16);  // PRIMASK
    ExecRecord(mrs);
    EXPECT_EQ(R(0), 1u);

    mrs.op2 = 3;  // XPSR
    SetCpsr(0xF90F01F3);
    ExecRecord(mrs);
    // This view leaves out the GE bits 19 to 16 and returns the rest, so 0xF90F01F3 reads as
    // 0xF90001F3.
    EXPECT_EQ(R(0), 0xF90001F3u);

    ArmDecodedInstruction msr = SpecialRecord(ARM_ID_MSR_M, 0x2004, 0, 1);
    SetR(1, 0xFFFFFFFF);
    SetCpsr(0x00000033);
    // Exception number and execution state are read-only: the program
    // status views take the application flags only.
    for (uint32_t sysm : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(sysm);
        msr.op1 = (int32_t)sysm;
        ExecRecord(msr);
        // Numbers 0 to 3 accept the five flags, which adds 0xF8000000 to the starting 0x33; 5, 6
        // and 7 accept nothing, even though all ones were written.
        EXPECT_EQ(Cpsr(), sysm <= 3 ? 0xF8000033u : 0x00000033u);
        // Goes back to clear flags, so that the next number cannot pass on what this one wrote.
        SetCpsr(0x00000033);
    }

    msr.op1 = 16;
    SetR(1, 0);
    SetCpsr(0x000000B3);
    ExecRecord(msr);
    EXPECT_EQ(Cpsr(), 0x00000033u);

    msr.op1 = 4;  // names nothing
    SetR(1, 0xFFFFFFFF);
    ExecRecord(msr);
    EXPECT_EQ(Cpsr(), 0x00000033u);
    // An unknown number is ignored, not undefined: nothing is written, and the PC still moves on
    // by the 4 bytes of the instruction.
    EXPECT_EQ(ArmReadPc(), 0x2008u);
}

// MSR then MRS of one special register of the microcontroller profile, in
// a mode, over a status, a BASEPRI and a stack pointer (r13 of the mode)
// and with or without a floating-point unit: what MRS reads back, and the
// status and stack pointers MSR leaves.
struct SpecialRegisterCase {
    const char *name;
    uint32_t sysm;
    uint32_t cpsr;
    // The priority mask in force before the MSR; BASEPRI_MAX compares the new value with it.
    uint32_t basepri;
    bool fpu;
    uint32_t written;
    uint32_t read;
    uint32_t cpsr_after;
    uint32_t sp_after;    // r13 of the mode
    // The User and System r13, read from the register file directly, so that a write to the wrong
    // stack pointer shows up.
    uint32_t user_sp_after;
};

TEST_F(MulTest, MProfileSpecialRegistersKeepTheirBitsAndTheirEffect)
{
    constexpr uint32_t kSp = 0x8000, kUserSp = 0x7000;
    const std::vector<SpecialRegisterCase> cases = {
        {"PRIMASK keeps bit 0: the I bit", 16, 0x33, 0, false, 0xFFFFFFFF, 1, 0xB3, kSp, kUserSp},
        {"PRIMASK 0 clears the I bit", 16, 0xF3, 0, false, 0xFFFFFFFE, 0, 0x73, kSp, kUserSp},
        {"FAULTMASK keeps bit 0: the F bit", 19, 0x33, 0, false, 0xFFFFFFFF, 1, 0x73, kSp,
         kUserSp},
        {"FAULTMASK 0 clears the F bit", 19, 0xF3, 0, false, 2, 0, 0xB3, kSp, kUserSp},
        {"BASEPRI keeps 8 bits", 17, 0x33, 0, false, 0x12345, 0x45, 0x33, kSp, kUserSp},
        {"BASEPRI_MAX raises a mask of 0", 18, 0x33, 0, false, 0x80, 0x80, 0x33, kSp, kUserSp},
        {"BASEPRI_MAX raises the mask", 18, 0x33, 0x40, false, 0x20, 0x20, 0x33, kSp, kUserSp},
        {"BASEPRI_MAX does not lower it", 18, 0x33, 0x40, false, 0x80, 0x40, 0x33, kSp, kUserSp},
        {"BASEPRI_MAX of the same", 18, 0x33, 0x40, false, 0x40, 0x40, 0x33, kSp, kUserSp},
        {"BASEPRI_MAX of 0 leaves it", 18, 0x33, 0x40, false, 0x100, 0x40, 0x33, kSp, kUserSp},
        {"CONTROL keeps 2 bits", 20, 0x33, 0, false, 0xFFFFFFFF, 3, 0x33, kSp, kUserSp},
        {"CONTROL keeps 3 with an FPU", 20, 0x33, 0, true, 0xFFFFFFFF, 7, 0x33, kSp, kUserSp},
        {"MSP is the mode's stack pointer", 8, 0x33, 0, false, 0x9000, 0x9000, 0x33, 0x9000,
         kUserSp},
        {"MSP in IRQ mode is IRQ's", 8, 0x32, 0, false, 0x9000, 0x9000, 0x32, 0x9000, kUserSp},
        {"PSP is User and System's", 9, 0x33, 0, false, 0x6000, 0x6000, 0x33, kSp, 0x6000},
        {"PSP in System mode", 9, 0x3F, 0, false, 0x6000, 0x6000, 0x3F, 0x6000, 0x6000},
        // Unprivileged: MSR writes none of them, MRS reads the stack
        // pointers as 0.
        {"PRIMASK in User mode", 16, 0x30, 0, false, 1, 0, 0x30, kUserSp, kUserSp},
        {"FAULTMASK in User mode", 19, 0x30, 0, false, 1, 0, 0x30, kUserSp, kUserSp},
        {"BASEPRI in User mode", 17, 0x30, 0x40, false, 0x80, 0x40, 0x30, kUserSp, kUserSp},
        {"CONTROL in User mode", 20, 0x30, 0, false, 1, 0, 0x30, kUserSp, kUserSp},
        {"MSP in User mode", 8, 0x30, 0, false, 0x9000, 0, 0x30, kUserSp, kUserSp},
        {"PSP in User mode", 9, 0x30, 0, false, 0x9000, 0, 0x30, kUserSp, kUserSp},
    };
    for (const SpecialRegisterCase &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(37);
        ArmFpuType = c.fpu ? ARM_FPU_VFP : ARM_FPU_NONE;
        ArmRegisterFile[ARM_REG_BASEPRI] = c.basepri;
        ArmRegisterFile[ARM_REG_CONTROL] = 0;
        SetCpsr(c.cpsr);
        // This is the r13 that User and System mode share. The other modes have their own, which
        // SetR reaches through the current mode; doing that in User or System mode would overwrite
        // the value just stored, hence the test.
        ArmRegisterFile[ARM_REG_SP] = kUserSp;
        if ((c.cpsr & 0x1F) != MODE_USR && (c.cpsr & 0x1F) != MODE_SYS)
            SetR(ARM_REG_SP, kSp);
        SetR(1, c.written);
        ExecRecord(SpecialRecord(ARM_ID_MSR_M, 0x2000, c.sysm, 1));
        // Reads into r0 the same register number that was just written from r1, so the value
        // checked has passed through the register's own storage and masking.
        ExecRecord(SpecialRecord(ARM_ID_MRS_M, 0x2004, 0, c.sysm));
        EXPECT_FALSE(ArmUndefinedRaised);
        EXPECT_EQ(R(0), c.read);
        EXPECT_EQ(Cpsr(), c.cpsr_after);
        EXPECT_EQ(R(ARM_REG_SP), c.sp_after);
        EXPECT_EQ(ArmRegisterFile[ARM_REG_SP], c.user_sp_after);
    }
    // The last rows leave the FPU type as they set it, and it is a global, so it is put back to
    // none for the tests that follow.
    ArmFpuType = ARM_FPU_NONE;
}

// --- Software interrupt and breakpoint --------------------------------------------------

TEST_F(MulTest, SoftwareInterruptEntersSupervisorMode)
{
    SetCpsr(MODE_USR | FLAG_Z);
    Exec(0xEF000000);  // SWI 0
    EXPECT_EQ(Mode(), MODE_SVC);
    EXPECT_EQ(ArmReadPc(), 8u);
    // The link register gets the address after the instruction: 0x1004 for the 4-byte form at
    // 0x1000, and 0x2002 for the 2-byte Thumb form below.
    EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_SVC], (uint32_t)(MODE_USR | FLAG_Z));

    SetCpsr(MODE_USR | FLAG_T);
    Poke(0x2000, 0xDF05, 2);
    ArmDecodedInstruction svc = ThumbRecord(ARM_ID_SWI, 0x2000);
    svc.op1 = 5;
    ExecRecord(svc);
    EXPECT_EQ(ArmReadPc(), 8u);
    EXPECT_EQ(R(ARM_REG_LR), 0x2002u);

    SetCpsr(MODE_USR);
    // This id, run as an ARM record, also goes through vector 8 with the return address after the
    // instruction.
    ArmDecodedInstruction hvc = ThumbRecord(ARM_ID_SMI, 0x1000);
    hvc.thumb = 0;
    hvc.length = 4;
    Poke(0x1000, 0xE1400070);
    ExecRecord(hvc);
    EXPECT_EQ(ArmReadPc(), 8u);
    EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
}

TEST_F(MulTest, SoftwareInterruptAtTheSystemCallEntryWithADebugger)
{
    sim_state.syscall_entry_present = true;
    // This is the address Exec runs at when none is given, so the first SWI sits on the entry. It
    // is then passed over like a plain instruction, with PC 0x1004 and the mode unchanged. The
    // second, at 0x1100, is off the entry and takes the vector as usual, although the same flags
    // are set.
    sim_state.syscall_entry = 0x1000;
    SetDebugFlag(67, true);
    SetDebugFlag(83, true);
    SetCpsr(MODE_USR);
    Exec(0xEF000000);
    EXPECT_EQ(ArmReadPc(), 0x1004u) << "the debugger serves the call";
    EXPECT_EQ(Mode(), MODE_USR);

    Exec(0xEF000000, 0x1100);
    EXPECT_EQ(ArmReadPc(), 8u);
}

TEST_F(MulTest, BreakpointIsUndefined)
{
    SetCpsr(MODE_SVC);
    Exec(0xE1200070);  // BKPT 0
    EXPECT_TRUE(TookUndefined());
}

// --- Assembled sequences -------------------------------------------------------------

const std::vector<AsmCase> &MulSequences()
{
    // The expected values fit together: the high word of SMULL is that of UMULL less r0, as r1 is
    // negative, and r8 and r9 are the 64-bit sum of both products. In the second sequence the
    // flags are cleared after each MRS, so each Q bit read belongs to one instruction; the 0x10
    // beside it is User mode. The last two values of a case are the status bits compared and what
    // they must be.
    static const std::vector<AsmCase> cases = {
        {"32-bit and long multiplies",
         R"(
    msr cpsr_f, #0
    ldr r0, =0x12345678
    ldr r1, =0x9ABCDEF0
    mul r2, r0, r1
    mla r3, r0, r1, r0
    umull r4, r5, r0, r1
    smull r6, r7, r0, r1
    mov r8, #0
    mov r9, #0
    umlal r8, r9, r0, r1
    smlals r8, r9, r0, r1
    mov r11, #0x10000
    muls r10, r11, r11
)",
         {{2, 0x242D2080}, {3, 0x366176F8}, {4, 0x242D2080}, {5, 0x0B00EA4E}, {6, 0x242D2080},
          {7, 0xF8CC93D6}, {8, 0x485A4100}, {9, 0x03CD7E24}, {10, 0}},
         0xF8000000, FLAG_Z},
        {"saturating and halfword multiplies",
         R"(
    msr cpsr_f, #0
    ldr r0, =0x7FFFFFFF
    mov r1, #1
    qadd r2, r0, r1
    mrs r3, cpsr
    msr cpsr_f, #0
    ldr r4, =0x40000000
    mvn r5, #0
    qdadd r6, r5, r4
    mrs r7, cpsr
    msr cpsr_f, #0
    clz r8, r4
    ldr r9, =0x0002FFFF
    ldr r10, =0x7FFF0003
    smulbt r11, r9, r10
    smlatb r12, r9, r10, r11
    smulwt r14, r0, r10
    mov r0, #0
    mov r1, #0
    smlaltt r0, r1, r9, r10
)",
         {{0, 0xFFFE}, {1, 0}, {2, 0x7FFFFFFF}, {3, 0x08000010}, {6, 0x7FFFFFFE},
          {7, 0x08000010}, {8, 1}, {11, 0xFFFF8001}, {12, 0xFFFF8007}, {14, 0x3FFF7FFF}},
         0xF8000000, 0},
    };
    return cases;
}

TEST_F(MulTest, AssembledSequencesOnTheCore)
{
    // Model 11 is the one the saturating and halfword tables above run on; model 2 treats those
    // instructions as undefined, so it could not run the second sequence.
    UseModel(11);
    RunCasesOnCore(MulSequences(), "armv5te");
}

// Uses no fixture, as the simulated core takes no part. It holds the shared expected values
// against another emulator, so when a value in the table changes, both runs have to agree with it.
TEST(MulReference, AssembledSequencesOnQemu)
{
    RunCasesOnQemu(MulSequences(), "armv5te", "arm926");
}

} // namespace
