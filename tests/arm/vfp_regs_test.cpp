// VFP registers, the enable check, core-register and system-register
// transfers, immediate constants, loads, stores and block transfers.
#include "vfp_fixture.h"

#include "arm/arm_exceptions.h"

namespace {

using namespace vfp;

TEST_F(VfpTest, ResetEnablesTheVfp)
{
    // Checks the state the fixture leaves before any instruction runs. Bit 30 of FPEXC is the
    // enable bit; with the register at 0 the VFP instructions trap, as
    // DisabledVfpTakesTheUndefinedException shows.
    EXPECT_EQ(ArmFpuType, (uint32_t)ARM_FPU_VFP);
    EXPECT_EQ(ArmReadRegSlot(ARM_REG_FPEXC), 0x40000000u);
    EXPECT_EQ(Fpscr(), 0u);
}

TEST_F(VfpTest, SingleAndDoubleRegistersOverlay)
{
    ArmSetReg(2, 0xCAFEF00D);
    Exec({Fmsr(3, 2), Fmrdh(4, 1)});  // D1's high word is S3
    EXPECT_EQ(ArmGetReg(4), 0xCAFEF00Du);
    EXPECT_EQ(ArmRegisterFile[ARM_VFP_SINGLE_BASE + 3], 0xCAFEF00Du);

    // The upper doubles overlay no single register.
    for (uint32_t s = 0; s < 32; s++)
        SetS(s, 0x11110000 + s);
    ArmSetReg(5, 0x12345678);
    Exec(Fmdlr(17, 5));
    // D17 is the second of the upper doubles, so its low word lies at offset (17 - 16) * 2 = 2
    // from their base.
    EXPECT_EQ(ArmRegisterFile[ARM_VFP_HIGH_DOUBLE_BASE + 2], 0x12345678u);
    for (uint32_t s = 0; s < 32; s++)
        EXPECT_EQ(S(s), 0x11110000 + s) << s;
}

TEST_F(VfpTest, CoreRegisterTransfers)
{
    ArmSetReg(1, 0xAAAA0001);
    ArmSetReg(2, 0xBBBB0002);
    Exec(Fmdrr(5, 1, 2));
    EXPECT_EQ(Dbits(5), 0xBBBB0002AAAA0001ull);
    Exec(Fmrrd(3, 4, 5));
    EXPECT_EQ(ArmGetReg(3), 0xAAAA0001u);
    EXPECT_EQ(ArmGetReg(4), 0xBBBB0002u);
    // A pair of singles need not form a double: S7 is the high half of D3 and S8 the low half of
    // D4. D5 (S10 and S11) is not touched and still holds its value for the reads below.
    Exec(Fmsrr(7, 2, 1));
    EXPECT_EQ(S(7), 0xBBBB0002u);
    EXPECT_EQ(S(8), 0xAAAA0001u);
    Exec(Fmrrs(6, 8, 7));
    EXPECT_EQ(ArmGetReg(6), 0xBBBB0002u);
    EXPECT_EQ(ArmGetReg(8), 0xAAAA0001u);
    Exec({Fmrdl(9, 5), Fmrs(10, 8)});
    EXPECT_EQ(ArmGetReg(9), 0xAAAA0001u);
    EXPECT_EQ(ArmGetReg(10), 0xAAAA0001u);
    Exec(Fmdhr(5, 6));
    EXPECT_EQ(Dbits(5), 0xBBBB0002AAAA0001ull);
}

// Calls the handlers directly on a hand-filled instruction, with op1 as the destination and op2 as
// the source both ways. The upper 16 bits must come out as zero: 0x12345678 gives 0x00005678.
TEST_F(VfpTest, HalfTransfersKeepTheLowHalf)
{
    ArmDecodedInstruction inst{};
    inst.op1 = 3;
    inst.op2 = 1;
    ArmSetReg(1, 0x12345678);
    ArmExecFmhr(&inst);
    EXPECT_EQ(S(3), 0x5678u);
    SetS(1, 0xABCDEF01);
    inst.op1 = 2;
    inst.op2 = 1;
    ArmExecFmrh(&inst);
    EXPECT_EQ(ArmGetReg(2), 0xEF01u);
}

// The eight bits are a sign, three exponent bits and four fraction bits. Exponents 000 to 011 mean
// 2^1 to 2^4, and 100 to 111 mean 2^-3 to 2^0. So 0x1F is 2^2 * (1 + 15/16) = 7.75, and 0x40 is
// 2^-3 = 0.125.
TEST_F(VfpTest, ImmediateConstants)
{
    const struct {
        bool dbl;
        uint32_t imm;
        uint64_t bits;
    } cases[] = {
        {false, 0x70, 0x3F800000},             // 1.0
        {false, 0x00, 0x40000000},             // 2.0
        {false, 0xF0, 0xBF800000},             // -1.0
        {false, 0x60, 0x3F000000},             // 0.5
        {false, 0x40, 0x3E000000},             // 0.125
        {false, 0x1F, 0x40F80000},             // 7.75
        {true, 0x00, 0x4000000000000000ull},   // 2.0
        {true, 0x70, 0x3FF0000000000000ull},   // 1.0
        {true, 0xE0, 0xBFE0000000000000ull},   // -0.5
    };
    for (const auto &c : cases) {
        // S4 is the low half of D2, so the ones wipe out the previous single result before the
        // next constant is loaded.
        SetDbits(2, 0xFFFFFFFFFFFFFFFFull);
        Exec(Fconst(4, c.dbl, c.imm));
        if (c.dbl)
            EXPECT_EQ(Dbits(4), c.bits) << c.imm;
        else
            EXPECT_EQ(S(4), (uint32_t)c.bits) << c.imm;
    }
}

TEST_F(VfpTest, SystemRegisters)
{
    ArmSetReg(0, 0x03C00000);  // RMode 3, STRIDE 3 and LEN bits stored as given
    Exec(Fmxr(1, 0));
    EXPECT_EQ(Fpscr(), 0x03C00000u);
    Exec(Fmrx(1, 1));
    EXPECT_EQ(ArmGetReg(1), 0x03C00000u);

    // Every mapped register is writable; unmapped numbers read 0.
    const struct {
        uint32_t number, slot;
    } mapped[] = {{0, ARM_REG_FPSID}, {6, ARM_REG_MVFR1}, {7, ARM_REG_MVFR0},
                  {9, ARM_REG_FPINST}, {10, ARM_REG_FPINST2}};
    // Each register gets a value of its own, so a write landing in the wrong slot shows. FPEXC (8)
    // is left out of the table: 0x1008 has bit 30 clear and would disable the VFP for the rest of
    // the test.
    for (const auto &r : mapped) {
        ArmSetReg(2, 0x1000 + r.number);
        Exec(Fmxr(r.number, 2));
        EXPECT_EQ(ArmReadRegSlot(r.slot), 0x1000 + r.number);
    }
    // The 77 makes sure that the 0 read below was written by the transfer and not left over.
    ArmSetReg(3, 77);
    Exec(Fmrx(3, 4));
    EXPECT_EQ(ArmGetReg(3), 0u);
    EXPECT_FALSE(TookUndefined());
    EXPECT_EQ(ArmVfpSystemRegisterSlot(5), (uint32_t)ARM_VFP_NO_REGISTER);
    EXPECT_EQ(ArmVfpSystemRegisterSlot(15), (uint32_t)ARM_VFP_NO_REGISTER);
    EXPECT_EQ(ArmVfpSystemRegisterSlot(8), (uint32_t)ARM_REG_FPEXC);

    // Writing a number without a register is undefined.
    Exec(Fmxr(4, 2));
    EXPECT_TRUE(TookUndefined());
}

TEST_F(VfpTest, FmstatCopiesTheComparisonFlags)
{
    SetF(0, 1.0f);
    SetS(1, 0x7FC00000);
    ArmWriteCpsr(0xD0000013);  // N Z set, C clear
    Exec({Vcmp(0, 1, false), kFmstat});
    // All four flags must be replaced, not merged: N and Z go from 1 to 0 and C from 0 to 1, while
    // the low bits 0x13 stay.
    EXPECT_EQ(ArmReadCpsr(), 0x30000013u);  // unordered: C and V
    SetF(1, 2.0f);
    Exec({Vcmp(0, 1, false), kFmstat});
    // 1.0 compared with 2.0 is "less than", which sets N alone.
    EXPECT_EQ(ArmReadCpsr() >> 28, 0x8u);
}

TEST_F(VfpTest, DisabledVfpTakesTheUndefinedException)
{
    ArmWriteRegSlot(ARM_REG_FPEXC, 0);
    // FPEXC and FPSID stay reachable.
    Exec(Fmrx(0, 8));
    EXPECT_EQ(ArmGetReg(0), 0u);
    EXPECT_FALSE(TookUndefined());
    Exec(Fmrx(1, 0));
    EXPECT_FALSE(TookUndefined());
    ArmSetReg(2, 0x40000000);
    Exec(Fmxr(8, 2));
    EXPECT_EQ(ArmReadRegSlot(ARM_REG_FPEXC), 0x40000000u);
    ArmSetReg(3, 5);
    SetS(1, 0x1234);
    // The write to FPEXC just above takes effect at once, so the same transfer that traps further
    // down goes through here.
    Exec(Fmrs(3, 1));
    EXPECT_EQ(ArmGetReg(3), 0x1234u);

    // Everything else traps and changes nothing, whatever the debug flags.
    ArmWriteRegSlot(ARM_REG_FPEXC, 0);
    sim_state.debugflags[112] = 1;
    const uint32_t fpscr_before = Fpscr();
    ArmSetReg(3, 5);
    Exec(Fmrs(3, 1));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmGetReg(3), 5u);
    // Taking the exception changes the PC and the CPSR, so both are put back before the next
    // instruction is tried.
    ArmWritePc(0x8000);
    ArmWriteCpsr(0x13);
    Exec(Fmrx(4, 1));  // FPSCR is not exempt
    EXPECT_TRUE(TookUndefined());
    ArmWritePc(0x8000);
    ArmWriteCpsr(0x13);
    SetF(0, 1.0f);
    SetF(1, 2.0f);
    Exec(Op3(VADD, 2, 0, 1, false));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(S(2), 0u);
    EXPECT_EQ(Fpscr(), fpscr_before);
}

TEST_F(VfpTest, SingleLoadsAndStores)
{
    memory().Put32(0x20000, 0x3F800000);
    memory().Put32(0x20004, 0x11111111);
    memory().Put32(0x20008, 0x22222222);
    ArmSetReg(1, 0x20004);
    // The offset counts words, not bytes: -1 from 0x20004 reads 0x20000.
    Exec(Vldr(5, false, 1, -1));
    EXPECT_EQ(S(5), 0x3F800000u);
    EXPECT_EQ(ArmGetReg(1), 0x20004u);  // no write-back
    Exec(Vldr(6, true, 1, 0));
    EXPECT_EQ(Dbits(6), 0x2222222211111111ull);  // little-endian: low word first
    Exec(Vstr(6, true, 1, 2));
    EXPECT_EQ(memory().Get32(0x2000C), 0x11111111u);
    EXPECT_EQ(memory().Get32(0x20010), 0x22222222u);
    // Offset 3 is 0x20004 + 12 = 0x20010, so this replaces the high word of the double stored just
    // before.
    Exec(Vstr(5, false, 1, 3));
    EXPECT_EQ(memory().Get32(0x20010), 0x3F800000u);
}

TEST_F(VfpTest, DoublesFollowTheDataByteOrder)
{
    // Selects big-endian data, in which a double's high word sits at the lower address.
    working_byte_order = 1;
    // The flat memory is little-endian bytes; the word order is what counts.
    memory().Put32(0x20000, 0x40000000);
    memory().Put32(0x20004, 0x00000001);
    ArmSetReg(1, 0x20000);
    Exec(Vldr(2, true, 1, 0));
    EXPECT_EQ(Dbits(2), 0x4000000000000001ull);  // first word is the high word
    Exec(Vstr(2, true, 1, 4));
    EXPECT_EQ(memory().Get32(0x20010), 0x40000000u);
    EXPECT_EQ(memory().Get32(0x20014), 0x00000001u);
}

TEST_F(VfpTest, LoadFromPcUsesTheAlignedPc)
{
    // The PC reads as the instruction's address plus 8, and the offset of 2 words adds another 8.
    memory().Put32(0x8010, 0xDEADBEEF);
    Exec(Vldr(0, false, 15, 2));  // [PC, #8]: 0x8000 + 8 + 8
    EXPECT_EQ(S(0), 0xDEADBEEFu);
}

TEST_F(VfpTest, FailedLoadLeavesTheRegister)
{
    SetS(4, 0x01020304);
    SetDbits(5, 0x0506070809101112ull);
    ArmSetReg(1, 0x50000);  // nothing mapped there
    {
        // The failed access prints its message to stdout; the capture keeps it for the check and
        // ends with the block.
        StdoutCapture out;
        Exec(Vldr(4, false, 1, 0));
        EXPECT_NE(out.Take().find("Memory access violation"), std::string::npos);
    }
    EXPECT_EQ(S(4), 0x01020304u);
    // The second word of a double fails: neither half changes.
    memory().Put32(0x60FFC, 0xAAAAAAAA);
    // The first word, at 0x60FFC, can be read, but nothing is mapped at 0x61000. A load that wrote
    // each half as it arrived would leave 0xAAAAAAAA in the low word of D5, so both words have to
    // be read before the register changes.
    ArmSetReg(1, 0x60FFC);
    {
        StdoutCapture out;
        Exec(Vldr(5, true, 1, 0));
    }
    EXPECT_EQ(Dbits(5), 0x0506070809101112ull);
}

// The arguments of Vldm are load, before, up, write-back, base register, first register, double,
// and the length in words.
TEST_F(VfpTest, BlockTransfersWithWriteBack)
{
    for (uint32_t s = 0; s < 4; s++)
        SetS(8 + s, 0xA0 + s);
    ArmSetReg(13, 0x30010);
    // VPUSH {S8-S11}: decrement before with write-back.
    Exec(Vldm(false, true, false, true, 13, 8, false, 4));
    // Four words below 0x30010 is 0x30000, and the lowest register goes to the lowest address
    // whichever way the base moves.
    EXPECT_EQ(ArmGetReg(13), 0x30000u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(memory().Get32(0x30000 + 4 * k), 0xA0 + k);
    // VPOP into S20-S23: increment after with write-back.
    Exec(Vldm(true, false, true, true, 13, 20, false, 4));
    EXPECT_EQ(ArmGetReg(13), 0x30010u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(S(20 + k), 0xA0 + k);

    // Doubles, no write-back.
    SetDbits(2, 0x1111111122222222ull);
    SetDbits(3, 0x3333333344444444ull);
    ArmSetReg(4, 0x31000);
    // The length is in words for doubles too, so 4 means D2 and D3.
    Exec(Vldm(false, false, true, false, 4, 2, true, 4));
    EXPECT_EQ(ArmGetReg(4), 0x31000u);
    EXPECT_EQ(memory().Get32(0x31000), 0x22222222u);
    // D3 starts at 0x31008, so its high word is at 0x3100C.
    EXPECT_EQ(memory().Get32(0x3100C), 0x33333333u);
    Exec(Vldm(true, false, true, false, 4, 18, true, 4));
    EXPECT_EQ(Dbits(18), 0x1111111122222222ull);
    EXPECT_EQ(Dbits(19), 0x3333333344444444ull);
}

TEST_F(VfpTest, XFormsAndThePadWord)
{
    SetDbits(1, 0x1111111122222222ull);
    SetDbits(2, 0x3333333344444444ull);

    // FPSID format 0: the doubles start at the base, the write-back counts
    // the pad word anyway.
    ArmSetReg(5, 0x40000);
    // An odd word count marks the X form: 5 words are two doubles and one pad word.
    Exec(Vldm(false, false, true, true, 5, 1, true, 5));  // FSTMIAX, 2 registers
    EXPECT_EQ(ArmGetReg(5), 0x40000u + 2 * 8 + 4);
    EXPECT_EQ(memory().Get32(0x40000), 0x22222222u);
    EXPECT_EQ(memory().Get32(0x4000C), 0x33333333u);

    // Format 1: the pad marker first, then the doubles; a load checks it.
    ArmWriteRegSlot(ARM_REG_FPSID, 1u << 21);
    // This sets the format field of FPSID to 1, which the store and the loads below consult.
    ArmSetReg(5, 0x41000);
    Exec(Vldm(false, false, true, false, 5, 1, true, 5));
    EXPECT_EQ(memory().Get32(0x41000), ArmVfpPadMarker);
    EXPECT_EQ(memory().Get32(0x41004), 0x22222222u);
    Exec(Vldm(true, false, true, false, 5, 10, true, 5));  // FLDMIAX
    EXPECT_EQ(Dbits(10), 0x1111111122222222ull);
    EXPECT_EQ(Dbits(11), 0x3333333344444444ull);
    EXPECT_FALSE(TookUndefined());

    // With the marker overwritten, the same load must trap before it writes D12, which this test
    // has not set and which still reads 0.
    memory().Put32(0x41000, 0);
    Exec(Vldm(true, false, true, false, 5, 12, true, 5));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(Dbits(12), 0u);
}

TEST_F(VfpTest, BlockTransferBeyondTheRegistersIsUndefinedAfterWriteBack)
{
    ArmSetReg(1, 0x50000);
    Exec(Vldm(true, false, true, true, 1, 30, false, 4));  // FLDMIAS S30-S33
    EXPECT_TRUE(TookUndefined());
    // The base moves by the full 4 * 4 = 16 bytes before the register range is found to run past
    // S31, and the exception does not undo it.
    EXPECT_EQ(ArmGetReg(1), 0x50010u);
}

TEST_F(VfpTest, DoubleBlockLimitDependsOnTheArchitecture)
{
    // 17 doubles from D0 fit a v7 core's 32 registers.
    for (uint32_t k = 0; k < 17; k++) {
        // Each double gets its own pattern: for k = 16 the low word is 0x10 and the high word
        // 0x110, the value expected in D16.
        memory().Put32(0x50000 + 8 * k, k);
        memory().Put32(0x50004 + 8 * k, 0x100 + k);
    }
    ArmSetReg(1, 0x50000);
    Exec(Vldm(true, false, true, false, 1, 0, true, 34));
    EXPECT_FALSE(TookUndefined());
    EXPECT_EQ(Dbits(16), 0x0000011000000010ull);

    // Not on an older core with 16.
    SelectVfp(10);
    ArmSetReg(1, 0x50000);
    ArmDecodedInstruction inst{};
    inst.op1 = 1;
    inst.op2 = 0;
    // Here op3 counts doubles, where the encoded length above counts words (34). Starting at D0,
    // 17 of them reach D16, one past the last register of this core.
    inst.op3 = 17;
    inst.precision = ARM_VFP_DOUBLE;
    // The handler is called without a step, so the flag is cleared by hand and the check sees only
    // what this call raises.
    ArmUndefinedRaised = 0;
    ArmExecFldmiad(&inst);
    EXPECT_TRUE(TookUndefined());
}

} // namespace
