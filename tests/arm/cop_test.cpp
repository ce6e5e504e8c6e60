// Coprocessor transfers (CP15 identification and storage, the cycle-counter
// read-outs, coprocessors 5 and 14), the always-undefined forms, LDC/STC and
// the counting and byte-comparison extension.
#include "handler_fixture.h"

#include "arm/arm_cop.h"

namespace {

const uint32_t kMrcCacheType = 0xEE100F30;  // MRC p15, 0, r0, c0, c0, 1
const uint32_t kMcrControl = 0xEE010F10;    // MCR p15, 0, r0, c1, c0, 0
const uint32_t kMrcControlAux = 0xEE111F50; // MRC p15, 0, r1, c1, c0, 2
const uint32_t kMrrcCounter = 0xEC510F0E;   // MRRC p15, 0, r0, r1, c14

class CopTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        ArmResetCoprocessorRegisters();
    }

    void TearDown() override
    {
        ArmResetCoprocessorRegisters();
        HandlerTest::TearDown();
    }
};

TEST_F(CopTest, CacheTypeReadsTheSameOnEveryModel)
{
    for (uint32_t model : {kArm7tm, kXScale, kCortexA8}) {
        SCOPED_TRACE(model);
        Model(model);
        Exec(kMrcCacheType);
        EXPECT_EQ(R(0), ARM_CP15_CACHE_TYPE);
    }
}

TEST_F(CopTest, MainIdAndControlRegisterStorage)
{
    Model(kArm7tm);
    ArmCp15Registers[0] = 0x41129200;
    Exec(0xEE100F10);  // MRC p15, 0, r0, c0, c0, 0
    EXPECT_EQ(R(0), 0x41129200u);

    // Outside the XScale family opcode 2 is not looked at.
    R(0, 0x00001078);
    Exec(kMcrControl);
    Exec(kMrcControlAux);
    EXPECT_EQ(R(1), 0x00001078u);
    EXPECT_EQ(ArmCp15Registers[1], 0x00001078u);

    // The XScale family keeps main and auxiliary control apart.
    Model(kXScale);
    ArmRegisterFile[160] = 0xABC;
    R(0, 0x00001078);
    Exec(kMcrControl);
    EXPECT_EQ(ArmRegisterFile[159], 0x00001078u);
    Exec(kMrcControlAux);
    EXPECT_EQ(R(1), 0xABCu);
}

TEST_F(CopTest, CycleCounterReadOuts)
{
    Model(kCortexA8);
    ArmCycleCounters[ARM_CYCLE_S] = 0x100000123ull;
    R(1, 0xFFFF);
    Exec(kMrrcCounter);
    EXPECT_EQ(R(0), 0x123u);
    EXPECT_EQ(R(1), 0u);

    ArmCycleCounters[ARM_CYCLE_S] = 77;
    Exec(0xEEF00FF0);  // MRC p15, 7, r0, c0, c0, 7
    EXPECT_EQ(R(0), 77u);

    // The count read is the one before this instruction's own cycle.
    ArmCycleCounters[ARM_CYCLE_S] = 78;
    Exec(0xEE110510);  // MRC p5, 0, r0, c1, c0, 0
    EXPECT_EQ(R(0), 78u);
}

TEST_F(CopTest, UnsupportedTransfersAreUndefined)
{
    const struct {
        const char *text;
        uint32_t word;
    } cases[] = {
        {"MRRC of another CRm", 0xEC510F0D},
        {"MRRC of another coprocessor", 0xEC510E0E},
        {"MCRR", 0xEC410F0E},
        {"CDP", 0xEE010502},
        {"MRC p5 other than c1", 0xEE120510},
        {"MCR p5 without flag 67", 0xEE010510},
        {"MRC p7", 0xEE100710},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Model(kCortexA8);
        R(0, 0x5A5A);
        R(1, 0xA5A5);
        Exec(c.word);
        EXPECT_TRUE(InUndefinedMode());
        EXPECT_EQ(R(0), 0x5A5Au);
        EXPECT_EQ(R(1), 0xA5A5u);
    }
}

TEST_F(CopTest, Cp15IsPrivilegedCp14IsIgnored)
{
    Model(kArm7tm);
    ArmWriteCpsr(0x10);  // User
    R(0, 0x1234);
    Exec(kMrcCacheType);
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(ArmGetReg(0), 0x1234u);

    ArmWriteCpsr(0x10);
    R(1, 0x99);
    Exec(kMcrControl);
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(ArmCp15Registers[1], 0u);

    for (uint32_t mode : {0x10u, 0x13u}) {
        ArmWriteCpsr(mode);
        R(0, 0x1234);
        Exec(0xEE100E10);  // MRC p14, 0, r0, c0, c0, 0
        EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_MODE, mode);
        EXPECT_EQ(R(0), 0x1234u);
        EXPECT_EQ(ArmReadPc(), kCode + 4);
    }
}

TEST_F(CopTest, Coprocessor5RegistersInIvexMode)
{
    Model(kArm7tm);
    SetDebugFlag(67, true);
    R(0, 0xC0FFEE);
    Exec(0xEE020510);  // MCR p5, 0, r0, c2, c0, 0
    EXPECT_EQ(ArmCp5Registers[2], 0xC0FFEEu);
    Exec(0xEE121510);  // MRC p5, 0, r1, c2, c0, 0
    EXPECT_EQ(R(1), 0xC0FFEEu);
}

// MRC to R15 sets the condition flags, and a banked destination is the
// current mode's register.
TEST_F(CopTest, TransferDestinations)
{
    Model(kArm7tm);
    ArmCp15Registers[7] = 0x40000000;
    Exec(0xEE17FF7E);  // MRC p15, 0, APSR_nzcv, c7, c14, 3
    EXPECT_EQ(ArmReadCpsr() & 0xF0000000, ARM_CPSR_Z);
    EXPECT_EQ(ArmReadPc(), kCode + 4);

    ArmWriteCpsr(0x13);
    R(8, 0x88);
    ArmWriteCpsr(0x11);  // FIQ
    Exec(0xEE108F30);    // MRC p15, 0, r8, c0, c0, 1
    EXPECT_EQ(R(8), ARM_CP15_CACHE_TYPE);
    ArmWriteCpsr(0x13);
    EXPECT_EQ(R(8), 0x88u);
}

TEST_F(CopTest, InstructionCacheLineInvalidateStoresNothing)
{
    Model(kArm7tm);
    R(0, 0x8000);
    Exec(0xEE070F35);  // MCR p15, 0, r0, c7, c5, 1
    EXPECT_EQ(ArmCp15Registers[7], 0u);
    EXPECT_EQ(ArmReadPc(), kCode + 4);
}

TEST_F(CopTest, LdcNeedsTheFpaAndAnFpaCoprocessor)
{
    Model(kArm7tm);
    ArmFpuType = ARM_FPU_FPA;
    memory().Put32(0x9008, 0x12345678);
    R(1, 0x9000);
    Exec(0xEDB10102);  // LDC p1, c0, [r1, #8]!
    EXPECT_FALSE(InUndefinedMode());
    EXPECT_EQ(R(1), 0x9008u);

    // A coprocessor beyond the FPA's range is refused before the base moves.
    R(1, 0x9000);
    Exec(0xECB10902);  // LDC p9, c0, [r1], #8
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(1), 0x9000u);

    // A failed read puts the base back.
    Model(kArm7tm);
    ArmFpuType = ARM_FPU_FPA;
    R(1, 0x40000000);
    Exec(0xEDB10102);
    EXPECT_EQ(R(1), 0x40000000u);

    Model(kArm7tm);
    ArmFpuType = ARM_FPU_NONE;
    R(1, 0x9000);
    Exec(0xEDB10102);
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(1), 0x9000u);
}

// STC has no coprocessor register to store: it is undefined and stores
// nothing, whatever the FPU.
TEST_F(CopTest, StcIsUndefinedAndStoresNothing)
{
    Model(kArm7tm);
    ArmFpuType = ARM_FPU_FPA;
    memory().Put32(0x9008, 0x11111111);
    R(1, 0x9000);
    Exec(0xEDA10102);  // STC p1, c0, [r1, #8]!
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(1), 0x9000u);
    EXPECT_EQ(memory().Get32(0x9008), 0x11111111u);

    // Suppressed: only the addressing remains; the unindexed form's option
    // byte is no offset and does not move the base.
    Model(kArm7tm);
    SetDebugFlag(112, true);
    R(1, 0x9000);
    Exec(0xEDA10102);
    EXPECT_EQ(R(1), 0x9008u);
    EXPECT_EQ(memory().Get32(0x9008), 0x11111111u);
    Exec(0xEC810205);  // STC p2, c0, [r1], {5}
    EXPECT_EQ(R(1), 0x9008u);
}

struct CountCase {
    const char *text;
    uint32_t id;
    uint32_t a;   // r1
    uint32_t b;   // r2
    uint32_t c;   // r3
    uint32_t op4;
    uint32_t result;
};

const CountCase kCounting[] = {
    {"CNT32", ARM_ID_CNT32, 0xF0F0, 0, 0, 0, 8},
    {"BITCNT2", ARM_ID_BITCNT2, 0xFF, 0x3, 0, 0, 8 + (2 << 16)},
    {"AND3", ARM_ID_AND3, 0xFF00FF00, 0x0FF00FF0, 0xFFFF0000, 0, 0x0F000000},
    {"AND3 with a inverted", ARM_ID_AND3, 0xFF00FF00, 0x0FF00FF0, 0xFFFF0000, 1, 0x00F00000},
    {"AND3 with b and c inverted", ARM_ID_AND3, 0xFF00FF00, 0x0FF00FF0, 0xFFFF0000, 6, 0x0000F000},
    {"AND3ONE", ARM_ID_AND3ONE, 0xFF00FF00, 0x0FF00FF0, 0xFFFF0000, 1, 4},
    {"CMP4X4", ARM_ID_CMP4X4, 0x01020304, 0x01030205, 0, 0, 0xA},
    {"CMP1X4", ARM_ID_CMP1X4, 0x10, 0x20100F11, 0, 0, 0x6},
    {"CMP1X3", ARM_ID_CMP1X3, 0x10, 0x20100F11, 0, 0, 2},
};

TEST_F(CopTest, CountingAndComparisonExtension)
{
    Model(kArm7tm);
    for (const CountCase &c : kCounting) {
        SCOPED_TRACE(c.text);
        ArmDecodedInstruction r = Record(c.id, false);
        r.op1 = 0;
        r.op2 = 1;
        r.op3 = 2;
        r.op4 = (uint8_t)c.op4;
        R(1, c.a);
        R(2, c.b);
        R(3, c.c);
        ArmWriteCpsr(0x13 | 0xF0000000);
        ExecRecord(r);
        EXPECT_EQ(R(0), c.result);
        EXPECT_EQ(ArmReadCpsr() & 0xF0000000, 0xF0000000u);  // plain forms keep the flags
    }
}

TEST_F(CopTest, FlagSettingComparesSetZAndClearN)
{
    Model(kArm7tm);
    const struct {
        uint32_t id;
        uint32_t b;
        uint32_t result;
    } cases[] = {
        {ARM_ID_CMP4X4S, 0xFFFFFFFF, 0},
        {ARM_ID_CMP1X4S, 0x01FFFFFF, 0x8},
        {ARM_ID_CMP1X3S, 0x00FFFFFF, 0},
        {ARM_ID_CMP1X3S, 0x00FF00FF, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ArmDecodedInstruction r = Record(c.id, false);
        r.op1 = 0;
        r.op2 = 1;
        r.op3 = 2;
        R(1, 0x10);
        R(2, c.b);
        ArmWriteCpsr(0x13 | ARM_CPSR_N | ARM_CPSR_C | ARM_CPSR_V);
        ExecRecord(r);
        EXPECT_EQ(R(0), c.result);
        const uint32_t z = c.result == 0 ? (uint32_t)ARM_CPSR_Z : 0u;
        EXPECT_EQ(ArmReadCpsr() & 0xF0000000, z | ARM_CPSR_C | ARM_CPSR_V);
    }
}

TEST_F(CopTest, SaturatingAddSubtractPair)
{
    Model(kArm7tm);
    ArmDecodedInstruction r = Record(ARM_ID_QADDSUB, false);
    r.op1 = 0;
    r.op2 = 1;
    r.op3 = 2;
    r.op4 = 4;
    R(1, 1);
    R(2, 0x7FFFFFFF);
    ExecRecord(r);
    EXPECT_EQ(R(0), 0x7FFFFFFEu);
    EXPECT_EQ(R(4), 0x7FFFFFFFu);
    EXPECT_TRUE(Q());

    ArmWriteCpsr(0x13);
    r.id = ARM_ID_QDADDSUB;
    R(1, 0x40000000);  // doubling saturates
    R(2, 0);
    ExecRecord(r);
    EXPECT_EQ(R(0), 0x80000001u);
    EXPECT_EQ(R(4), 0x7FFFFFFFu);
    EXPECT_TRUE(Q());

    ArmWriteCpsr(0x13);
    r.id = ARM_ID_QADDSUB;
    R(1, 5);
    R(2, 7);
    ExecRecord(r);
    EXPECT_EQ(R(0), 2u);
    EXPECT_EQ(R(4), 12u);
    EXPECT_FALSE(Q());

    // A PC destination is refused before either register or Q changes.
    ArmWriteCpsr(0x13);
    r.op1 = 15;
    R(1, 1);
    R(2, 0x7FFFFFFF);
    R(4, 0x4444);
    ExecRecord(r);
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(4), 0x4444u);
    EXPECT_FALSE(ArmRegisterFile[ARM_REG_SPSR_UND] & ARM_CPSR_Q);
}

} // namespace
