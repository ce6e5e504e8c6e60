// The ARMv6T2/ARMv7 additions, the divides and CRC32: ARM encodings where
// the ARM decoder yields them, hand-built Thumb-2 records (IT, CBZ, table
// branches, ORN, the doubleword pair) otherwise.
#include "handler_fixture.h"

#include "arm/arm_v7.h"
#include "arm/arm_vfp.h"

namespace {

// Runs single ARMv6T2/ARMv7 instructions on the emulated CPU and compares the registers, PC and
// CPSR they leave with values worked out by hand. A typical test loads operands with R, runs
// either an encoded word through Exec or a hand-filled record through ExecRecord, and reads the
// state back. Where a second instruction matters, as after IT, AddRecord places it at the
// following address and Step runs it. The CRC arithmetic is also checked by calling ArmCrc32
// directly. Tests of absent features select another model, or the same one with a feature off, and
// expect the undefined-instruction exception.
class V7Test : public HandlerTest {
protected:
    // Runs before every test, so a model chosen inside one test does not carry over into the next.
    void SetUp() override
    {
        HandlerTest::SetUp();
        Model(kCortexA8);
    }
};

TEST_F(V7Test, BitFields)
{
    // rd is loaded before the instruction because BFI and BFC keep the bits outside their field.
    // BFI #8, #4 takes the low four bits of 0xA5, which are 5, into bits 11 to 8 of 0xFFFFFFFF,
    // giving 0xFFFFF5FF. SBFX #4, #8 takes 0xF8 out of 0xF80, and its top bit fills the rest.
    const struct {
        const char *text;
        uint32_t word;
        uint32_t rd;
        uint32_t rn;
        uint32_t result;
    } cases[] = {
        {"SBFX #4, #8 sign-extends", 0xE7A70251, 0, 0x00000F80, 0xFFFFFFF8},
        {"UBFX #0, #32 copies", 0xE7FF0051, 0, 0x89ABCDEF, 0x89ABCDEF},
        {"BFI #8, #4", 0xE7CB0411, 0xFFFFFFFF, 0x000000A5, 0xFFFFF5FF},
        {"BFC #4, #8", 0xE7CB021F, 0xFFFFFFFF, 0, 0xFFFFF00F},
        {"RBIT", 0xE6FF0F31, 0, 0x00000001, 0x80000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        R(0, c.rd);
        R(1, c.rn);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
    }
}

TEST_F(V7Test, MlsAndMovt)
{
    R(1, 3);
    R(2, 5);
    R(3, 100);
    // The product is subtracted from the third operand: 100 - 3 * 5 = 85.
    Exec(0xE0603291);  // MLS r0, r1, r2, r3
    EXPECT_EQ(R(0), 85u);
    R(0, 0xAAAA5678);
    // MOVT replaces the upper half only, so 0x5678 has to survive from the value loaded before.
    Exec(0xE3410234);  // MOVT r0, #0x1234
    EXPECT_EQ(R(0), 0x12345678u);
}

TEST_F(V7Test, Divides)
{
    // The quotient of 0x80000000 by -1 would be 2^31, which does not fit, so it wraps back to
    // 0x80000000. Division by zero yields 0 and raises no exception.
    const struct {
        const char *text;
        uint32_t word;
        uint32_t n;
        uint32_t m;
        uint32_t result;
    } cases[] = {
        {"SDIV overflow", 0xE710F211, 0x80000000, 0xFFFFFFFF, 0x80000000},
        {"SDIV by 0", 0xE710F211, 7, 0, 0},
        {"SDIV rounds towards 0", 0xE710F211, 7, (uint32_t)-2, (uint32_t)-3},
        {"SDIV negative dividend", 0xE710F211, (uint32_t)-7, 2, (uint32_t)-3},
        {"UDIV by 0", 0xE730F211, 7, 0, 0},
        {"UDIV unsigned", 0xE730F211, 0x80000000, 2, 0x40000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A filler that no case expects, so a result of 0 shows that the divide wrote r0.
        R(0, 0xDDDDDDDD);
        R(1, c.n);
        R(2, c.m);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
        EXPECT_FALSE(InUndefinedMode());
    }
}

TEST_F(V7Test, CoprocessorSixDividesShareTheRules)
{
    // op1 is the destination, op2 the dividend and op3 the divisor. The same record then serves
    // for UDIV, with 0x80000000 still in r1 and only the divisor changed to 0.
    ArmDecodedInstruction r = Record(ARM_ID_CP6_SDIV, false);
    r.op1 = 0;
    r.op2 = 1;
    r.op3 = 2;
    R(1, 0x80000000);
    R(2, 0xFFFFFFFF);
    ExecRecord(r);
    EXPECT_EQ(R(0), 0x80000000u);
    r.id = ARM_ID_CP6_UDIV;
    R(2, 0);
    ExecRecord(r);
    EXPECT_EQ(R(0), 0u);
}

TEST_F(V7Test, DivideWithoutTheFeatureIsUndefined)
{
    Model(kArm11);
    R(0, 0xDDDDDDDD);
    R(1, 10);
    R(2, 2);
    Exec(0xE710F211);
    EXPECT_TRUE(InUndefinedMode());
    // A divide that ran would have left 5 here.
    EXPECT_EQ(R(0), 0xDDDDDDDDu);
}

TEST_F(V7Test, Crc32Values)
{
    // The third argument is the base-2 logarithm of the size in bytes: 0 for a byte, 1 for a
    // halfword, 2 for a word. The function does no inversion itself, so the callers below start
    // from 0xFFFFFFFF and complement the result.
    EXPECT_EQ(ArmCrc32(0, 0x61, 0, false), 0x3AB551CEu);
    EXPECT_EQ(ArmCrc32(0xFFFFFFFF, 0x61, 0, false), 0x174841BCu);
    EXPECT_EQ(~ArmCrc32(0xFFFFFFFF, 0x61, 0, true), 0xC1D04330u);  // CRC-32C of "a"

    // The check values of both polynomials over "123456789", by word,
    // halfword and byte steps.
    for (bool castagnoli : {false, true}) {
        SCOPED_TRACE(castagnoli ? "CRC-32C" : "CRC-32");
        uint32_t crc = 0xFFFFFFFF;
        // Data is consumed from the lowest byte up, so "1" (0x31) sits in the low byte of the
        // word.
        crc = ArmCrc32(crc, 0x34333231, 2, castagnoli);  // "1234"
        crc = ArmCrc32(crc, 0x3635, 1, castagnoli);      // "56"
        crc = ArmCrc32(crc, 0x38373635 >> 16, 1, castagnoli);  // "78"
        crc = ArmCrc32(crc, 0x39, 0, castagnoli);        // "9"
        EXPECT_EQ(~crc, castagnoli ? 0xE3069283u : 0xCBF43926u);
    }

    // A word step is four byte steps from the lowest byte up; bits above the
    // size are ignored.
    uint32_t bytes = 0x12345678;
    // The shifted word is passed unmasked: for i = 1 it is 0x00A1B2C3, of which only 0xC3 may
    // count.
    for (uint32_t i = 0; i < 4; i++)
        bytes = ArmCrc32(bytes, 0xA1B2C3D4 >> (8 * i), 0, false);
    EXPECT_EQ(ArmCrc32(0x12345678, 0xA1B2C3D4, 2, false), bytes);
}

TEST_F(V7Test, Crc32Instructions)
{
    // r1 holds the accumulator and r2 the data. Rows whose result comes from ArmCrc32 check only
    // that the instruction passes the right size, polynomial and operands; the values themselves
    // rest on Crc32Values.
    const struct {
        uint32_t word;
        uint32_t acc;
        uint32_t data;
        uint32_t result;
    } cases[] = {
        {0xE1010042, 0, 0x61, 0x3AB551CE},                   // CRC32B r0, r1, r2
        {0xE1010042, 0xFFFFFFFF, 0xFFFFFF61, 0x174841BC},    // only the low byte counts
        {0xE1410042, 0x12345678, 0xA1B2C3D4, ArmCrc32(0x12345678, 0xA1B2C3D4, 2, false)},
        {0xE1210042, 1, 0xBEEF, ArmCrc32(1, 0xBEEF, 1, false)},
        {0xE1010242, 0xFFFFFFFF, 0x61, ArmCrc32(0xFFFFFFFF, 0x61, 0, true)},  // CRC32CB
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        R(1, c.acc);
        R(2, c.data);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
    }
}

TEST_F(V7Test, ItLoadsTheItState)
{
    ArmDecodedInstruction it = Record(ARM_ID_IT);
    it.length = 2;
    it.op1 = 8;  // a single instruction
    it.op2 = 0;  // EQ
    ExecRecord(it);
    const uint32_t cpsr = ArmReadCpsr();
    // The state is the condition in its upper four bits and the mask in its lower four, here 0x08.
    // The CPSR holds it split: bits 7 to 2 at CPSR bits 15 to 10, bits 1 and 0 at CPSR bits 26 and
    // 25. Only CPSR bit 11 is therefore set.
    EXPECT_EQ(cpsr & 0xF000, 0u);
    EXPECT_EQ(cpsr & 0x0800, 0x0800u);
    EXPECT_EQ(cpsr & (0x0400 | 0x06000000), 0u);
    EXPECT_EQ(ArmReadPc(), kCode + 2);

    // Loading replaces every IT bit and keeps the rest of the CPSR.
    ArmWriteCpsr(0xF00F0013 | ARM_CPSR_IT_MASK);
    // The mask comes first, then the condition, making the state 0xA5. All IT bits were set
    // beforehand, so one that was not replaced would show.
    ArmSetItState(0x5, 0xA);
    EXPECT_EQ(ArmReadCpsr(), 0xF00F0013u | 0xA000u | 0x0400u | 0x02000000u);
}

TEST_F(V7Test, ItBlockSkipsAFailingInstruction)
{
    ArmDecodedInstruction it = Record(ARM_ID_IT);
    it.length = 2;
    it.op1 = 8;
    it.op2 = 0;  // EQ, and Z is clear
    ArmDecodedInstruction rbit = Record(ARM_ID_RBIT);
    rbit.address = kCode + 2;
    rbit.op1 = 0;
    rbit.op2 = 1;
    AddRecord(rbit);
    R(0, 5);
    R(1, 1);
    ExecRecord(it);
    Step();
    EXPECT_EQ(R(0), 5u);
    // The skipped instruction still advances the PC by its own length: 2 bytes of IT and 4 of
    // RBIT.
    EXPECT_EQ(ArmReadPc(), kCode + 6);
    EXPECT_FALSE(ArmInItBlock());

    // With Z set the same pair runs again, and RBIT now turns 1 into 0x80000000.
    ArmWriteCpsr(0x13 | ARM_CPSR_Z);
    ExecRecord(it);
    Step();
    EXPECT_EQ(R(0), 0x80000000u);
}

TEST_F(V7Test, ItInsideAnItBlockIsUndefined)
{
    ArmDecodedInstruction it = Record(ARM_ID_IT);
    it.length = 2;
    it.op1 = 4;  // ITT: two instructions
    // Condition 14 is "always", so the inner IT cannot be passed over by a failing condition.
    it.op2 = 14;
    ArmDecodedInstruction inner = it;
    inner.address = kCode + 2;
    inner.op2 = 0;
    AddRecord(inner);
    ExecRecord(it);
    Step();
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(ArmReadPc(), 4u);
}

TEST_F(V7Test, CompareAndBranch)
{
    ArmDecodedInstruction cbz = Record(ARM_ID_CBZ);
    cbz.length = 2;
    cbz.op1 = 0;
    cbz.op2 = 0x10;
    cbz.op3 = 0;  // CBZ
    R(0, 0);
    ExecRecord(cbz);
    // Thumb branch offsets count from the instruction's address plus 4, although CBZ itself is 2
    // bytes long.
    EXPECT_EQ(ArmReadPc(), kCode + 4 + 0x10);

    cbz.op3 = 1;  // CBNZ with r0 = 0 falls through
    ExecRecord(cbz);
    EXPECT_EQ(ArmReadPc(), kCode + 2);

    R(0, 3);
    ExecRecord(cbz);
    EXPECT_EQ(ArmReadPc(), kCode + 4 + 0x10);
}

TEST_F(V7Test, TableBranches)
{
    ArmDecodedInstruction tbh = Record(ARM_ID_TBH);
    tbh.op2 = 1;
    tbh.op3 = 2;
    tbh.regForm = 1;
    tbh.preindex = 1;
    tbh.updown = 1;
    tbh.shiftType = ARM_SHIFT_LSL;
    tbh.shiftAmount = 1;
    // The entry is read at 0x9000 + (1 << 1) = 0x9002. Entries count halfwords, so 3 moves the PC
    // on by 6.
    memory().Put16(0x9002, 3);
    R(1, 0x9000);
    R(2, 1);
    ExecRecord(tbh);
    EXPECT_EQ(ArmReadPc(), kCode + 4 + 6);
    EXPECT_EQ(R(1), 0x9000u);

    ArmDecodedInstruction tbb = tbh;
    tbb.id = ARM_ID_TBB;
    tbb.op2 = 15;  // the table follows the instruction
    tbb.shiftAmount = 0;
    // With the PC as base the table starts at kCode + 4. Index 2 unshifted reaches the byte 5,
    // which branches 10 bytes on.
    memory().Put(kCode + 4 + 2, "\x05", 1);
    R(2, 2);
    ExecRecord(tbb);
    EXPECT_EQ(ArmReadPc(), kCode + 4 + 10);

    // An unreadable table leaves the PC to the step.
    R(1, 0x40000000);
    ExecRecord(tbh);
    EXPECT_EQ(ArmReadPc(), kCode + 4);
}

TEST_F(V7Test, OrnSetsNzAndTheShifterCarry)
{
    ArmDecodedInstruction orn = Record(ARM_ID_ORN);
    orn.op1 = 0;
    orn.op2 = 1;
    orn.op3 = 2;
    orn.regForm = 1;
    orn.shiftType = ARM_SHIFT_LSR;
    orn.shiftAmount = 1;
    orn.setscc = 1;
    R(1, 0);
    R(2, 1);  // shifted out: operand 0, carry 1
    // V and Z start set: Z must be cleared by the nonzero result, while V must stay, as a logical
    // operation leaves it alone.
    ArmWriteCpsr(0x13 | ARM_CPSR_V | ARM_CPSR_Z);
    ExecRecord(orn);
    EXPECT_EQ(R(0), 0xFFFFFFFFu);
    EXPECT_EQ(ArmReadCpsr() & 0xF0000000, ARM_CPSR_N | ARM_CPSR_C | ARM_CPSR_V);
}

TEST_F(V7Test, ThumbDoublewordTransfersUseTheNamedPair)
{
    ArmDecodedInstruction ldrd = Record(ARM_ID_T2_LDRD);
    ldrd.op1 = 2;
    // The second register is deliberately not r3, whose filler value must survive; the ARM form
    // would imply the consecutive pair.
    ldrd.op4 = 5;
    ldrd.op2 = 1;
    ldrd.op3 = 8;
    ldrd.preindex = 1;
    ldrd.updown = 1;
    ldrd.writeback = 1;
    memory().PutWords(0x9008, {0x11111111, 0x22222222});
    R(1, 0x9000);
    R(3, 0x33333333);
    ExecRecord(ldrd);
    EXPECT_EQ(R(2), 0x11111111u);
    EXPECT_EQ(R(3), 0x33333333u);
    EXPECT_EQ(R(5), 0x22222222u);
    EXPECT_EQ(R(1), 0x9008u);

    ArmDecodedInstruction strd = ldrd;
    strd.id = ARM_ID_T2_STRD;
    strd.writeback = 0;
    R(2, 0xAAAAAAAA);
    R(5, 0xBBBBBBBB);
    ExecRecord(strd);
    // The load wrote 0x9008 back to r1, so the store's offset of 8 reaches 0x9010.
    EXPECT_EQ(memory().Get32(0x9010), 0xAAAAAAAAu);
    EXPECT_EQ(memory().Get32(0x9014), 0xBBBBBBBBu);
}

TEST_F(V7Test, MissingThumb2FeatureWritesNothing)
{
    Model(kCortexA8, false);
    R(0, 0x5555);
    R(1, 0x89ABCDEF);
    Exec(0xE7FF0051);  // UBFX
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(0), 0x5555u);

    Model(kCortexA8, false);
    // With this flag set, the same model setup executes the word that was undefined above.
    SetDebugFlag(112, true);
    R(1, 0x89ABCDEF);
    Exec(0xE7FF0051);
    EXPECT_FALSE(InUndefinedMode());
    EXPECT_EQ(R(0), 0x89ABCDEFu);
}

} // namespace

namespace {

// Advanced SIMD words are recognised but not executed: on every model they
// take the undefined-instruction exception and change nothing, not even the
// base of a structure load with write-back. VFP words still execute.
TEST_F(V7Test, NeonWordsRaiseTheUndefinedInstructionException)
{
    const struct {
        const char *text;
        uint32_t word;
    } words[] = {
        {"VADD.I32 q8, q8, q9", 0xF26008E2},
        {"VLD1.32 {d18-d19}, [r3]!", 0xF4632A8D},
        {"VST1.32 {d16-d17}, [r3]", 0xF4430A9F},
        {"VDUP.32 d0, r3", 0xEE803B10},
        {"VMOV.U8 r3, d0[1]", 0xEED03B30},
    };
    for (uint32_t model : {2u, 11u, 10u, 44u}) {
        for (const auto &w : words) {
            SCOPED_TRACE(testing::Message() << "model " << model << ": " << w.text);
            Model(model);
            ArmFpuType = ARM_FPU_VFP;
            // The VFP is enabled, so a disabled unit cannot be the cause of the exceptions
            // expected below.
            ArmWriteRegSlot(ARM_REG_FPEXC, ARM_FPEXC_EN);
            R(3, 0x2000);
            Exec(w.word);
            EXPECT_TRUE(InUndefinedMode());
            EXPECT_EQ(ArmReadPc(), 4u);
            EXPECT_EQ(R(3), 0x2000u);
        }
    }
    Model(44);
    ArmFpuType = ARM_FPU_VFP;
    ArmWriteRegSlot(ARM_REG_FPEXC, ARM_FPEXC_EN);
    // The counterpart under the same setup: a VFP word must not be caught along with the Advanced
    // SIMD ones, some of which share its coprocessor encoding space.
    Exec(0xEE300A20);  // VADD.F32 s0, s0, s1
    EXPECT_FALSE(InUndefinedMode());
}

} // namespace
