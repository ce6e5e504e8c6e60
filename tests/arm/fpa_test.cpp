// The FPA: operands and constants, rounding of results to the destination
// precision by the rounding mode, memory images in both byte orders, the
// block transfers, integer conversions, comparisons, the status and control
// transfers, the undefined-instruction cases and the debugger's view.
#include "fpa_fixture.h"

#include <cmath>
#include <string>
#include <utility>

#include "arm/arm_handlers.h"
#include "disasm/arm_ids.h"

namespace {

// ldexp changes just the exponent, so these powers are exact and the operands built from them
// carry no rounding of their own into a test.
inline double kTwoTo(int n) { return std::ldexp(1.0, n); }

// The tests build a decoded record with Op or Mem, run it with Exec, and then look at the register
// file, at memory, and at whether execution ran through or entered the Undefined mode. The FPA
// registers, the CPSR and the byte order are globals, so a test sets whatever its result depends
// on.
class FpaTest : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        SelectFpu(ARM_FPU_FPA);
        // The register file is global and SelectFpu does not touch it, so it is zeroed here;
        // several tests count on registers they never set still being zero.
        for (Real96 &f : ArmFpaRegisters)
            f = {};
    }

    // Keeps the unit type and the two option fields in agreement. The CPSR is written last, so a
    // test starts in Supervisor mode with clear flags. The FPA registers keep their contents,
    // which lets a test load them before or after switching units.
    void SelectFpu(uint32_t fpu)
    {
        ArmFpuType = fpu;
        ArmOptions.fpu_present = fpu != ARM_FPU_NONE;
        ArmOptions.fpu_type_specified = 1;
        Select(ARM_MODEL_7TM);
        ArmWriteCpsr(0x13);
    }

    // A data operation: Fd = op1, Fn (or the monadic Fm) = op2, Fm = op3.
    static ArmDecodedInstruction Op(uint32_t id, int32_t fd, int32_t fn, int32_t fm = 0,
                                    uint32_t precision = ARM_FPA_EXTENDED, uint32_t rounding = 0)
    {
        // The fields change meaning for instructions that cross register files. For FIX op1 is the
        // ARM register and op2 the FPA register, for FLT the reverse. Comparisons take Fn in op1
        // and Fm in op2, and the status transfers name their ARM register in op1.
        ArmDecodedInstruction r = Record(id);
        r.op1 = fd;
        r.op2 = fn;
        r.op3 = fm;
        r.precision = precision;
        r.rounding = rounding;
        return r;
    }

    // A transfer of F`fd` through [r`base`, #offset] (pre-indexed, upward).
    static ArmDecodedInstruction Mem(uint32_t id, int32_t fd, int32_t base, int32_t offset,
                                     uint32_t precision, bool writeback = false)
    {
        ArmDecodedInstruction r = Record(id);
        r.op1 = fd;
        r.op2 = base;
        r.op3 = offset;
        // For LFM and SFM this field carries the register count instead, with 0 standing for four
        // registers.
        r.precision = precision;
        r.preindex = 1;
        r.updown = 1;
        r.writeback = writeback ? 1 : 0;
        return r;
    }

    Real96 &F(uint32_t n) { return ArmFpaRegisters[n]; }
    // Reads through a double, which holds 53 significant bits against the register's 64. Checks of
    // the low mantissa bits or of the round state must use F with Mant or SameBytes.
    double Fd(uint32_t n) { return AsDouble(ArmFpaRegisters[n]); }
};

// ---------------------------------------------------------------------------
// Operands and results

TEST_F(FpaTest, ConstantOperandsReadAsTheirValues)
{
    // Operand numbers 0 to 7 name registers and 8 to 15 name these constants, so number n stands
    // for entry n - 8: 14 is 0.5 and 15 is 10.0.
    const double constants[8] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 0.5, 10.0};
    for (int32_t n = 8; n <= 15; n++) {
        Exec(Op(ARM_ID_FPA_MVF, 0, n));
        EXPECT_TRUE(SameBytes(F(0), R96(constants[n - 8]))) << n;
    }
    F(1) = R96(1.5);
    // The constant is now the second operand: 1.5 + 10.0 = 11.5.
    Exec(Op(ARM_ID_FPA_ADF, 0, 1, 15));
    EXPECT_EQ(Fd(0), 11.5);
    EXPECT_TRUE(RanThrough());
}

TEST_F(FpaTest, ArithmeticOperandOrder)
{
    // With 6 and 2 a swapped operand order shows in the result: 6 - 2 = 4 but RSF gives 2 - 6 =
    // -4, DVF gives 3 but RDF 2 / 6, and POW gives 6^2 = 36 but RPW 2^6 = 64.
    struct Case {
        uint32_t id;
        double expected;  // of Fn = 6, Fm = 2
    } cases[] = {
        {ARM_ID_FPA_ADF, 8}, {ARM_ID_FPA_SUF, 4},  {ARM_ID_FPA_RSF, -4},
        {ARM_ID_FPA_MUF, 12}, {ARM_ID_FPA_DVF, 3}, {ARM_ID_FPA_RDF, 1.0 / 3.0},
        {ARM_ID_FPA_POW, 36}, {ARM_ID_FPA_RPW, 64}, {ARM_ID_FPA_FML, 12},
        {ARM_ID_FPA_FDV, 3},  {ARM_ID_FPA_FRD, 1.0 / 3.0},
        {ARM_ID_FPA_POL, std::atan2(6.0, 2.0)},
    };
    for (const Case &c : cases) {
        F(1) = R96(6.0);
        F(2) = R96(2.0);
        // The fast forms must run in single precision (0), or they raise the exception; the others
        // run in double (1). The range test relies on FML, FDV and FRD having neighbouring ids
        // with no other operation of the table between them.
        const uint32_t precision = c.id >= ARM_ID_FPA_FML && c.id <= ARM_ID_FPA_FRD ? 0 : 1;
        Exec(Op(c.id, 0, 1, 2, precision));
        // One third has no exact single, so the expected value must be narrowed to float as well
        // before an exact comparison can hold.
        const double expected = precision == 0 ? (double)(float)c.expected : c.expected;
        EXPECT_EQ(Fd(0), expected) << c.id;
        EXPECT_TRUE(RanThrough()) << c.id;
    }
}

TEST_F(FpaTest, MonadicOperationsThroughHostDoubles)
{
    struct Case {
        uint32_t id;
        double operand;
        double expected;
    } cases[] = {
        {ARM_ID_FPA_SQT, 2.0, std::sqrt(2.0)},  {ARM_ID_FPA_LOG, 1000.0, std::log10(1000.0)},
        {ARM_ID_FPA_LGN, 10.0, std::log(10.0)}, {ARM_ID_FPA_EXP, 1.0, std::exp(1.0)},
        {ARM_ID_FPA_SIN, 0.5, std::sin(0.5)},   {ARM_ID_FPA_COS, 0.5, std::cos(0.5)},
        {ARM_ID_FPA_TAN, 0.5, std::tan(0.5)},   {ARM_ID_FPA_ASN, 0.5, std::asin(0.5)},
        {ARM_ID_FPA_ACS, 0.5, std::acos(0.5)},  {ARM_ID_FPA_ATN, 0.5, std::atan(0.5)},
        {ARM_ID_FPA_MNF, 0.5, -0.5},            {ARM_ID_FPA_ABS, -0.5, 0.5},
        {ARM_ID_FPA_NRM, -0.0, 0.0},
    };
    for (const Case &c : cases) {
        F(3) = R96(c.operand);
        Exec(Op(c.id, 0, 3, 0, ARM_FPA_DOUBLE));
        EXPECT_EQ(Fd(0), c.expected) << c.id;
        // 0.0 and -0.0 compare equal, so the value check alone would not show that NRM turns -0.0
        // into 0.0.
        EXPECT_EQ(std::signbit(Fd(0)), std::signbit(c.expected)) << c.id;
    }
}

// The sum 1 + 2^-24 + 2^-70 lies just above the midpoint of two singles;
// the extended sum drops the 2^-70 but remembers that it rounded down, so
// the single result rounds up as a single rounding of the exact sum would.
TEST_F(FpaTest, SingleResultIsRoundedOnceWithRoundStateZero)
{
    F(1) = R96(1.0 + kTwoTo(-24));
    F(2) = R96(kTwoTo(-70));
    // The spacing of extended values at 1 is 2^-63, so 2^-70 is lost from the mantissa. What is
    // left, 1 + 2^-24, looks like a tie, and without the round state it would go to the even 1.0
    // instead of 1 + 2^-23.
    Exec(Op(ARM_ID_FPA_ADF, 0, 1, 2, ARM_FPA_SINGLE));
    EXPECT_EQ(Fd(0), 1.0 + kTwoTo(-23));
    EXPECT_EQ(F(0).roundState, 0);

    Exec(Op(ARM_ID_FPA_ADF, 0, 1, 2, ARM_FPA_EXTENDED));
    EXPECT_EQ(Fd(0), 1.0 + kTwoTo(-24));
    // The state is cleared in an extended result too, although 2^-70 was dropped, so a later
    // operation takes the register as exact.
    EXPECT_EQ(F(0).roundState, 0);
}

TEST_F(FpaTest, RoundingModeDirectsSingleAndDoubleResults)
{
    struct Case {
        double a, b;
        uint32_t precision;
        // Indexed by the rounding field. In the first row 2^-30 is less than half of the single
        // spacing 2^-23, so nearest gives 1.0 and only +infinity steps up. In the second row the
        // signs turn over: toward +infinity now means toward zero, and -infinity steps away to -1
        // - 2^-23.
        double expected[4];  // nearest, +infinity, -infinity, toward zero
    } cases[] = {
        {1.0, kTwoTo(-30), 0, {1.0, 1.0 + kTwoTo(-23), 1.0, 1.0}},
        {-1.0, -kTwoTo(-30), 0, {-1.0, -1.0, -1.0 - kTwoTo(-23), -1.0}},
        {1.0, kTwoTo(-60), 1, {1.0, 1.0 + kTwoTo(-52), 1.0, 1.0}},
        {-1.0, -kTwoTo(-60), 1, {-1.0, -1.0, -1.0 - kTwoTo(-52), -1.0}},
        // Nearest rounds 1 - 2^-60 up to 1; the directed modes keep it below.
        {1.0, -kTwoTo(-60), 1, {1.0, 1.0, 1.0 - kTwoTo(-53), 1.0 - kTwoTo(-53)}},
    };
    for (const Case &c : cases) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            F(1) = R96(c.a);
            F(2) = R96(c.b);
            Exec(Op(ARM_ID_FPA_ADF, 0, 1, 2, c.precision, mode));
            EXPECT_EQ(Fd(0), c.expected[mode]) << c.a << " + " << c.b << " mode " << mode;
            EXPECT_EQ(F(0).roundState, 0);
        }
    }
}

TEST_F(FpaTest, RoundingModeDirectsExtendedResults)
{
    const uint64_t kOne = 1ull << 63;
    struct Case {
        double b;  // added to 1.0
        uint32_t mode;
        uint16_t sign_exp;
        // The leading 1 is stored explicitly in bit 63, so kOne with exponent 0x3FFF is 1.0 and
        // kOne + 1 is 1 + 2^-63. All ones with exponent 0x3FFE is 1 - 2^-64.
        uint64_t mant;
    } cases[] = {
        {kTwoTo(-70), 0, 0x3FFF, kOne},
        {kTwoTo(-70), 1, 0x3FFF, kOne + 1},
        {kTwoTo(-70), 2, 0x3FFF, kOne},
        {kTwoTo(-70), 3, 0x3FFF, kOne},
        // 1 - 2^-70 rounds up to 1.0 at nearest; downward it is the largest
        // value below 1, in the binade below.
        {-kTwoTo(-70), 0, 0x3FFF, kOne},
        {-kTwoTo(-70), 1, 0x3FFF, kOne},
        {-kTwoTo(-70), 2, 0x3FFE, ~0ull},
        {-kTwoTo(-70), 3, 0x3FFE, ~0ull},
    };
    for (const Case &c : cases) {
        F(1) = R96(1.0);
        F(2) = R96(c.b);
        Exec(Op(ARM_ID_FPA_ADF, 0, 1, 2, ARM_FPA_EXTENDED, c.mode));
        EXPECT_EQ(F(0).signExp, c.sign_exp) << c.b << " mode " << c.mode;
        EXPECT_EQ(Mant(F(0)), c.mant) << c.b << " mode " << c.mode;
    }
}

TEST_F(FpaTest, ExtendedCopiesKeepAllTwelveBytes)
{
    // The low bits 0x123 do not fit in a double and the round state is not zero, so a copy that
    // went through a double or was rounded again would differ.
    const Real96 value = R96Raw(0x4001, 0xC000000000000123ull, 1);
    F(4) = value;
    Exec(Op(ARM_ID_FPA_MVF, 0, 4, 0, ARM_FPA_EXTENDED, 3));
    EXPECT_TRUE(SameBytes(F(0), value));
    Exec(Op(ARM_ID_FPA_MNF, 1, 4));
    EXPECT_EQ(F(1).signExp, 0xC001);
    // F1 holds the negated copy, so getting the original bytes back also proves that MNF changed
    // the sign bit alone and kept the mantissa and round state.
    Exec(Op(ARM_ID_FPA_ABS, 2, 1));
    EXPECT_TRUE(SameBytes(F(2), value));
}

TEST_F(FpaTest, InvalidDestinationPrecisionRaisesUndefined)
{
    // A marker: 1 + 1 would give 2, so a 7 afterwards shows that the sum was not written.
    F(0) = R96(7.0);
    F(1) = R96(1.0);
    Exec(Op(ARM_ID_FPA_ADF, 0, 1, 1, ARM_FPA_INVALID_PRECISION));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(Fd(0), 7.0);
}

// The fast forms take single precision only; another precision raises the
// exception and the operation is still carried out.
TEST_F(FpaTest, FastMultiplyWithDoublePrecisionRaisesAndStillWrites)
{
    F(1) = R96(3.0);
    F(2) = R96(2.0);
    Exec(Op(ARM_ID_FPA_FML, 0, 1, 2, ARM_FPA_DOUBLE));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmReadRegSlot(63), kCode + 4);  // one entry: r14_und returns after the FML
    EXPECT_EQ(Fd(0), 6.0);

    // With the invalid precision the write raises nothing more: the return
    // address of the one entry stands.
    ArmWriteCpsr(0x13);
    // The operands are now 2 * 2, so a write would leave 4. The 6 from the first multiply remains,
    // which shows that an invalid precision suppresses the result.
    Exec(Op(ARM_ID_FPA_FML, 0, 2, 2, ARM_FPA_INVALID_PRECISION));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmReadRegSlot(63), kCode + 4);
    EXPECT_EQ(Fd(0), 6.0);
}

// ---------------------------------------------------------------------------
// Integral rounding, remainder, integer conversions

TEST_F(FpaTest, RoundToIntegralFollowsTheMode)
{
    struct Case {
        double operand;
        // Nearest breaks ties to the even integer, so 2.5 goes to 2 but 3.5 to 4. A result of zero
        // keeps the operand's sign: -0.4 gives -0.0 in three of the modes.
        double expected[4];  // nearest, +infinity, -infinity, toward zero
    } cases[] = {
        {2.5, {2.0, 3.0, 2.0, 2.0}},      {-2.5, {-2.0, -2.0, -3.0, -2.0}},
        {2.7, {3.0, 3.0, 2.0, 2.0}},      {-2.7, {-3.0, -2.0, -3.0, -2.0}},
        {3.5, {4.0, 4.0, 3.0, 3.0}},      {0.5, {0.0, 1.0, 0.0, 0.0}},
        {-0.4, {-0.0, -0.0, -1.0, -0.0}}, {-7.0, {-7.0, -7.0, -7.0, -7.0}},
    };
    for (uint32_t id : {(uint32_t)ARM_ID_FPA_RND, (uint32_t)ARM_ID_FPA_URD}) {
        for (const Case &c : cases) {
            for (uint32_t mode = 0; mode < 4; mode++) {
                F(1) = R96(c.operand);
                Exec(Op(id, 0, 1, 0, ARM_FPA_DOUBLE, mode));
                EXPECT_EQ(Fd(0), c.expected[mode]) << c.operand << " mode " << mode;
                EXPECT_EQ(std::signbit(Fd(0)), std::signbit(c.expected[mode]))
                    << c.operand << " mode " << mode;
            }
        }
    }
}

// 2^60 + 0.5 needs more bits than a double has: it is rounded as an
// extended value.
TEST_F(FpaTest, RoundToIntegralKeepsExtendedPrecision)
{
    Real96 big, half;
    Int64ToReal96(1ll << 60, &big);
    half = R96(0.5);
    // The sum is exact: from 2^60 down to 2^-1 it spans 62 bits, which fit in the 64-bit mantissa.
    Real96Add(&big, &half, &F(1));
    // The operand must read as an exact tie; a leftover round state could tip the nearest mode
    // away from the even neighbour.
    F(1).roundState = 0;
    const uint64_t kTop = 1ull << 63;
    Exec(Op(ARM_ID_FPA_RND, 0, 1, 0, ARM_FPA_EXTENDED, 0));
    EXPECT_EQ(Mant(F(0)), kTop);  // tie to the even 2^60
    Exec(Op(ARM_ID_FPA_RND, 0, 1, 0, ARM_FPA_EXTENDED, 1));
    // Bit 63 weighs 2^60 here, so the units digit is bit 3, and rounding up adds 1 << 3.
    EXPECT_EQ(Mant(F(0)), kTop | (1ull << 3));  // 2^60 + 1
    EXPECT_EQ(F(0).signExp, 16383 + 60);
}

TEST_F(FpaTest, RemainderTruncatesTheQuotient)
{
    struct Case {
        // The remainder takes the sign of the dividend: -7 = -3 * 2 - 1 gives -1, and 7 with -2
        // gives 1. A quotient rounded to nearest would differ: 5.5 / 2 = 2.75 would become 3 and
        // leave -0.5, where truncation to 2 leaves 1.5.
        double n, m, expected;
    } cases[] = {
        {7.0, 2.0, 1.0},   {-7.0, 2.0, -1.0}, {7.0, -2.0, 1.0},
        {5.5, 2.0, 1.5},   {1.0, 3.0, 1.0},
        {1e10, 3.0, 1.0},  // a quotient beyond 2^31
        {2.5, INFINITY, 2.5},
    };
    for (const Case &c : cases) {
        F(1) = R96(c.n);
        F(2) = R96(c.m);
        Exec(Op(ARM_ID_FPA_RMF, 0, 1, 2, ARM_FPA_DOUBLE));
        EXPECT_EQ(Fd(0), c.expected) << c.n << " rem " << c.m;
    }
    // A zero divisor and an infinite dividend have no remainder. The result is tested with isnan
    // because a NaN compares unequal even to itself.
    for (const auto &[n, m] : {std::pair{1.0, 0.0}, std::pair{(double)INFINITY, 2.0}}) {
        F(1) = R96(n);
        F(2) = R96(m);
        Exec(Op(ARM_ID_FPA_RMF, 0, 1, 2, ARM_FPA_DOUBLE));
        EXPECT_TRUE(std::isnan(Fd(0))) << n << " rem " << m;
    }
}

TEST_F(FpaTest, FixRoundsByTheModeAndSaturates)
{
    struct Case {
        double operand;
        // Values outside the signed 32-bit range go to the nearer limit in all four modes, and a
        // NaN gives the positive limit.
        uint32_t expected[4];  // nearest, +infinity, -infinity, toward zero
    } cases[] = {
        {2.7, {3, 3, 2, 2}},
        {-2.7, {(uint32_t)-3, (uint32_t)-2, (uint32_t)-3, (uint32_t)-2}},
        {2.5, {2, 3, 2, 2}},
        {3.5, {4, 4, 3, 3}},
        {-0.5, {0, 0, (uint32_t)-1, 0}},
        {3e10, {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}},
        {-3e10, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
        {NAN, {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}},
    };
    for (const Case &c : cases) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            F(1) = R96(c.operand);
            // No row expects 0x5555, so a conversion that failed to write the register would be
            // noticed.
            ArmSetReg(3, 0x5555);
            Exec(Op(ARM_ID_FPA_FIX, 3, 1, 0, 0, mode));
            EXPECT_EQ(ArmGetReg(3), c.expected[mode]) << c.operand << " mode " << mode;
        }
    }
}

TEST_F(FpaTest, FixIntoThePcRaisesUndefined)
{
    F(1) = R96(2.0);
    Exec(Op(ARM_ID_FPA_FIX, 15, 1));
    EXPECT_TRUE(TookUndefined());
}

TEST_F(FpaTest, FloatRoundsToTheDestinationPrecision)
{
    ArmSetReg(1, (uint32_t)-5);
    Exec(Op(ARM_ID_FPA_FLT, 0, 1));
    EXPECT_EQ(Fd(0), -5.0);

    // Singles are 2 apart here, so the value is a tie between 16777216 and 16777218. Nearest picks
    // the even mantissa, 16777216, and +infinity alone goes up.
    ArmSetReg(1, 16777217);  // 2^24 + 1: not a single
    const double expected[4] = {16777216.0, 16777218.0, 16777216.0, 16777216.0};
    for (uint32_t mode = 0; mode < 4; mode++) {
        Exec(Op(ARM_ID_FPA_FLT, 0, 1, 0, ARM_FPA_SINGLE, mode));
        EXPECT_EQ(Fd(0), expected[mode]) << mode;
    }
    Exec(Op(ARM_ID_FPA_FLT, 0, 1, 0, ARM_FPA_EXTENDED));
    EXPECT_EQ(Fd(0), 16777217.0);
}

// ---------------------------------------------------------------------------
// Comparisons

TEST_F(FpaTest, ComparisonsSetTheFlags)
{
    struct Case {
        uint32_t id;
        double a, b;
        bool ac;
        // N is 8, Z 4, C 2 and V 1. Less gives N, equal Z and C, greater C, and unordered V, with
        // C added when the AC bit is set. CNF compares with the negated second operand, so 2
        // against -2 is equal.
        uint32_t nzcv;
        bool undefined;
    } cases[] = {
        {ARM_ID_FPA_CMF, 1.0, 2.0, false, 0x8, false},
        {ARM_ID_FPA_CMF, 2.0, 1.0, false, 0x2, false},
        {ARM_ID_FPA_CMF, 1.0, 1.0, false, 0x6, false},
        {ARM_ID_FPA_CMF, 0.0, -0.0, false, 0x6, false},
        {ARM_ID_FPA_CMF, 1.0, NAN, false, 0x1, false},
        {ARM_ID_FPA_CMF, 1.0, NAN, true, 0x3, false},
        {ARM_ID_FPA_CMFE, 1.0, NAN, false, 0x1, true},
        {ARM_ID_FPA_CMFE, 1.0, 2.0, false, 0x8, false},
        {ARM_ID_FPA_CNF, 2.0, -2.0, false, 0x6, false},
        {ARM_ID_FPA_CNF, 1.0, 1.0, false, 0x2, false},
        {ARM_ID_FPA_CNFE, NAN, 1.0, true, 0x3, true},
    };
    for (const Case &c : cases) {
        // All four flags start set, so a comparison must also clear those that do not belong to
        // its result.
        ArmWriteCpsr(0x13 | 0xF0000000);
        ArmSetReg(ARM_REG_FPSR, c.ac ? (uint32_t)ARM_FPSR_AC : 0u);
        F(1) = R96(c.a);
        F(2) = R96(c.b);
        Exec(Op(c.id, 1, 2));
        if (c.undefined) {
            EXPECT_TRUE(TookUndefined()) << c.id;
            // The exception entry saves the CPSR here, so the flags in it show that the comparison
            // set them before raising. The CMFE case of 1 and 2 shows that the exception comes
            // from the unordered operand, not from the instruction itself.
            EXPECT_EQ(ArmReadRegSlot(ARM_REG_SPSR_UND) >> 28, c.nzcv) << c.id;
        } else {
            EXPECT_TRUE(RanThrough()) << c.id;
            EXPECT_EQ(Nzcv(), c.nzcv) << c.id << " " << c.a << " " << c.b;
        }
    }
}

// ---------------------------------------------------------------------------
// Status and control registers

TEST_F(FpaTest, StatusRegisterTransfers)
{
    ArmSetReg(1, 0x00001234);
    Exec(Op(ARM_ID_FPA_WFS, 1, 0));
    uint32_t fpsr = 0;
    ASSERT_TRUE(ArmReadDebugRegister(17, ARM_REG_FPSR, &fpsr));
    EXPECT_EQ(fpsr, 0x1234u);
    Exec(Op(ARM_ID_FPA_RFS, 2, 0));
    EXPECT_EQ(ArmGetReg(2), 0x1234u);
}

TEST_F(FpaTest, ControlRegisterIsPrivileged)
{
    // A nonzero start value, so the 0 read back must have come from RFC.
    ArmSetReg(2, 0x77);
    Exec(Op(ARM_ID_FPA_RFC, 2, 0));
    EXPECT_TRUE(RanThrough());
    EXPECT_EQ(ArmGetReg(2), 0u);
    Exec(Op(ARM_ID_FPA_WFC, 2, 0));
    EXPECT_TRUE(RanThrough());

    ArmWriteCpsr(0x10);
    Exec(Op(ARM_ID_FPA_WFC, 2, 0));
    EXPECT_TRUE(TookUndefined());

    // In User mode RFC raises the exception and still clears Rd: the User
    // register, not the Undefined mode's return address.
    ArmWriteCpsr(0x10);
    // The slot is used directly because the exception leaves the Undefined mode current, where
    // reading a register by number may reach that mode's bank.
    ArmRegisterFile[0] = 0x55;
    Exec(Op(ARM_ID_FPA_RFC, 0, 0));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmRegisterFile[0], 0u);

    ArmWriteCpsr(0x10);
    // r14 is the telling case, since it is banked: slot 14 is the User register and slot 63 the
    // Undefined mode's. RFC must clear the first and leave the return address in the second.
    ArmRegisterFile[14] = 0x99;
    Exec(Op(ARM_ID_FPA_RFC, 14, 0));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmRegisterFile[14], 0u);
    EXPECT_EQ(ArmRegisterFile[63], kCode + 4);
}

// ---------------------------------------------------------------------------
// Loads and stores

TEST_F(FpaTest, ExtendedStoreAndLoadKeepAllTwelveBytesInBothByteOrders)
{
    const Real96 value = R96Raw(0xC001, 0xDEADBEEF12345678ull, 2);
    // 1 and -1 must give the same image: any order here other than 0 puts the sign word first.
    for (int32_t order : {0, 1, -1}) {
        working_byte_order = order;
        F(3) = value;
        F(4) = {};
        ArmSetReg(1, 0x1000);
        Exec(Mem(ARM_ID_FPA_STF, 3, 1, 0, ARM_FPA_EXTENDED));
        // The round state fills the upper half and the sign and exponent the lower: 2 << 16 |
        // 0xC001.
        const uint32_t sign_word = 0x0002C001;
        if (order == 0) {
            EXPECT_EQ(memory().Get32(0x1000), 0x12345678u);
            EXPECT_EQ(memory().Get32(0x1008), sign_word);
        } else {
            EXPECT_EQ(memory().Get32(0x1000), sign_word) << order;
            EXPECT_EQ(memory().Get32(0x1008), 0x12345678u) << order;
        }
        // The byte order swaps the outer words, so the middle one, the high half of the mantissa,
        // stays at offset 4.
        EXPECT_EQ(memory().Get32(0x1004), 0xDEADBEEFu);
        Exec(Mem(ARM_ID_FPA_LDF, 4, 1, 0, ARM_FPA_EXTENDED));
        EXPECT_TRUE(SameBytes(F(4), value)) << order;
    }
}

TEST_F(FpaTest, DoubleAndSingleImages)
{
    for (int32_t order : {0, 1}) {
        working_byte_order = order;
        F(1) = R96(1.5);
        ArmSetReg(2, 0x2000);
        Exec(Mem(ARM_ID_FPA_STF, 1, 2, 0, ARM_FPA_DOUBLE));
        // Unlike the extended image, a double has its high word at the lower address in both
        // orders.
        EXPECT_EQ(memory().Get32(0x2000), 0x3FF80000u) << order;
        EXPECT_EQ(memory().Get32(0x2004), 0u) << order;
        Exec(Mem(ARM_ID_FPA_STF, 1, 2, 8, ARM_FPA_SINGLE));
        EXPECT_EQ(memory().Get32(0x2008), 0x3FC00000u) << order;
    }
    memory().PutWords(0x2100, {0x400921FB, 0x54442D18, 0xC0490FDB});
    Exec(Mem(ARM_ID_FPA_LDF, 5, 2, 0x100, ARM_FPA_DOUBLE));
    EXPECT_EQ(Fd(5), 3.141592653589793);
    Exec(Mem(ARM_ID_FPA_LDF, 6, 2, 0x108, ARM_FPA_SINGLE));
    EXPECT_EQ(Fd(6), (double)-3.14159274f);
}

// A stored single or double is rounded with the register's own state.
TEST_F(FpaTest, StoredSingleRoundsWithTheRegisterState)
{
    // Exactly between two singles; the state says the value lies above.
    F(1) = R96Raw(0x3FFF, (1ull << 63) | (1ull << 39), 2);
    ArmSetReg(2, 0x2000);
    Exec(Mem(ARM_ID_FPA_STF, 1, 2, 0, ARM_FPA_SINGLE));
    // A single's last place is bit 40 of the mantissa, so bit 39 alone is half a unit. As a plain
    // tie it would go to the even 0x3F800000; state 2 makes it round up.
    EXPECT_EQ(memory().Get32(0x2000), 0x3F800001u);
    EXPECT_EQ(F(1).roundState, 2);  // the register itself is not changed
}

TEST_F(FpaTest, AddressingWritesTheBaseBack)
{
    F(1) = R96(2.0);
    ArmSetReg(1, 0x1000);
    Exec(Mem(ARM_ID_FPA_STF, 1, 1, 16, ARM_FPA_SINGLE, true));
    EXPECT_EQ(ArmGetReg(1), 0x1010u);
    EXPECT_EQ(memory().Get32(0x1010), 0x40000000u);

    ArmDecodedInstruction post = Mem(ARM_ID_FPA_STF, 1, 1, 16, ARM_FPA_SINGLE);
    // Post-indexed and downward: the base goes from 0x1010 back to 0x1000 even though the record's
    // writeback field is 0.
    post.preindex = 0;
    post.updown = 0;
    Exec(post);
    EXPECT_EQ(ArmGetReg(1), 0x1000u);
}

TEST_F(FpaTest, FailedTransfersTakeTheWriteBackBack)
{
    StdoutCapture out;
    F(2) = R96(9.0);
    ArmSetReg(1, 0x40000);  // no memory there
    Exec(Mem(ARM_ID_FPA_LDF, 2, 1, 12, ARM_FPA_EXTENDED, true));
    EXPECT_EQ(ArmGetReg(1), 0x40000u);
    EXPECT_EQ(Fd(2), 9.0);

    // The third word of the image falls on a read-only page: two words
    // stay written.
    memory().Put32(0x2000, 0);
    memory().MakeReadOnly(0x2000);
    // The store starts at 0x1FF0 + 8 = 0x1FF8, so its words go to 0x1FF8, 0x1FFC and 0x2000, and
    // the last is refused. The base still returns to 0x1FF0.
    ArmSetReg(1, 0x1FF0);
    memory().PutWords(0x1FF8, {0, 0});
    Exec(Mem(ARM_ID_FPA_STF, 2, 1, 8, ARM_FPA_EXTENDED, true));
    EXPECT_EQ(ArmGetReg(1), 0x1FF0u);
    EXPECT_EQ(memory().Get32(0x1FF8), F(2).mantLo);
    EXPECT_EQ(memory().Get32(0x1FFC), F(2).mantHi);
    EXPECT_NE(out.Take().find("Memory access violation"), std::string::npos);
}

TEST_F(FpaTest, UnsupportedStorageTypeIsReported)
{
    StdoutCapture out;
    F(0) = R96(4.0);
    ArmSetReg(1, 0x1000);
    memory().PutWords(0x1000, {1, 2, 3});
    Exec(Mem(ARM_ID_FPA_LDF, 0, 1, 0, 3));
    EXPECT_EQ(Fd(0), 4.0);
    // Counting writes shows that the store touched no memory at all, which reading back a few
    // words could not.
    const int writes = memory().writes;
    Exec(Mem(ARM_ID_FPA_STF, 0, 1, 0, 3));
    EXPECT_EQ(memory().writes, writes);
    const std::string text = out.Take();
    EXPECT_NE(text.find("Floating storage type unsupported"), std::string::npos);
}

TEST_F(FpaTest, MultipleTransfersWrapAndCountFour)
{
    for (uint32_t n = 0; n < 8; n++)
        F(n) = R96Raw((uint16_t)(0x4000 + n), (1ull << 63) | n, (uint16_t)(n & 1));
    ArmSetReg(1, 0x3000);
    // SFM F6, 4: F6, F7, F0, F1.
    Exec(Mem(ARM_ID_FPA_SFM, 6, 1, 0, 0));
    EXPECT_EQ(memory().Get32(0x3000), 6u);           // mantLo of F6
    EXPECT_EQ(memory().Get32(0x3008), 0x4006u);      // F6 sign/exponent, state 0
    EXPECT_EQ(memory().Get32(0x3014), 0x00014007u);  // F7, state 1
    EXPECT_EQ(memory().Get32(0x3018), 0u);           // F0
    EXPECT_EQ(memory().Get32(0x3024), 1u);           // F1

    const Real96 f6 = F(6), f7 = F(7), f0 = F(0), f1 = F(1);
    // Cleared so that the load has to bring the values back, and so that F2 to F5 show whether it
    // wrote too many.
    for (uint32_t n = 0; n < 8; n++)
        F(n) = {};
    Exec(Mem(ARM_ID_FPA_LFM, 6, 1, 0, 0));
    EXPECT_TRUE(SameBytes(F(6), f6));
    EXPECT_TRUE(SameBytes(F(7), f7));
    EXPECT_TRUE(SameBytes(F(0), f0));
    EXPECT_TRUE(SameBytes(F(1), f1));
    EXPECT_TRUE(SameBytes(F(2), Real96{}));

    // Count 2 from F3.
    Exec(Mem(ARM_ID_FPA_LFM, 3, 1, 0, 2));
    // Memory holds no register numbers, so the first image, stored from F6, goes to whichever
    // register the load starts at.
    EXPECT_TRUE(SameBytes(F(3), f6));
    EXPECT_TRUE(SameBytes(F(4), f7));
    EXPECT_TRUE(SameBytes(F(5), Real96{}));
}

TEST_F(FpaTest, MultipleLoadStopsAtAFailureKeepingWhatItLoaded)
{
    StdoutCapture out;
    // Two images just below a page with no memory.
    ArmSetReg(1, 0x4FE8);
    // Six words fill 0x4FE8 to 0x4FFF exactly, so a third image would start at 0x5000, where there
    // is no memory.
    memory().PutWords(0x4FE8, {1, 0x80000000, 0x3FFF, 2, 0x80000000, 0x3FFF});
    // With offset 24 the first access already falls on 0x5000. The write-back to that address has
    // to be undone.
    Exec(Mem(ARM_ID_FPA_LFM, 0, 1, 24, 3, true));
    EXPECT_EQ(ArmGetReg(1), 0x4FE8u);
    Exec(Mem(ARM_ID_FPA_LFM, 0, 1, 0, 3, true));
    EXPECT_EQ(F(0).mantLo, 1u);
    EXPECT_EQ(F(1).mantLo, 2u);
    EXPECT_TRUE(SameBytes(F(2), Real96{}));
    EXPECT_EQ(ArmGetReg(1), 0x4FE8u);
}

// ---------------------------------------------------------------------------
// Without an FPA

TEST_F(FpaTest, WithoutAnFpaDataOperationsAreUndefined)
{
    SelectFpu(ARM_FPU_NONE);
    F(0) = R96(1.0);
    F(1) = R96(2.0);
    for (uint32_t id : {(uint32_t)ARM_ID_FPA_ADF, (uint32_t)ARM_ID_FPA_MVF,
                        (uint32_t)ARM_ID_FPA_RND, (uint32_t)ARM_ID_FPA_CMF,
                        (uint32_t)ARM_ID_FPA_FIX, (uint32_t)ARM_ID_FPA_SIN}) {
        // The previous round left the processor in the Undefined mode, so the mode is set again
        // before the next instruction.
        ArmWriteCpsr(0x13);
        Exec(Op(id, 0, 1, 1));
        EXPECT_TRUE(TookUndefined()) << id;
        EXPECT_EQ(Fd(0), 1.0) << id;
    }
    // Loads, FLT and the status transfers do not test for the unit.
    ArmWriteCpsr(0x13);
    ArmSetReg(1, 7);
    Exec(Op(ARM_ID_FPA_FLT, 2, 1));
    EXPECT_TRUE(RanThrough());
    EXPECT_EQ(Fd(2), 7.0);
    memory().Put32(0x1000, 0x40400000);
    ArmSetReg(1, 0x1000);
    Exec(Mem(ARM_ID_FPA_LDF, 3, 1, 0, ARM_FPA_SINGLE));
    EXPECT_TRUE(RanThrough());
    EXPECT_EQ(Fd(3), 3.0);
}

// The base write-back is taken back before the exception, in the mode the
// instruction ran in, so that an emulator finds the base as it was.
TEST_F(FpaTest, WithoutAnFpaStoresLeaveTheBaseAlone)
{
    SelectFpu(ARM_FPU_NONE);
    for (uint32_t id : {(uint32_t)ARM_ID_FPA_STF, (uint32_t)ARM_ID_FPA_SFM}) {
        ArmWriteCpsr(0x10);
        // The two stack pointers differ so that an undo made after the mode change would show: it
        // would alter slot 62 and leave slot 13 lowered.
        ArmRegisterFile[13] = 0x3000;
        ArmRegisterFile[62] = 0x7000;  // r13_und
        ArmDecodedInstruction r = Mem(id, 4, 13, 48, 0, true);
        // Downward by 48 bytes, the size of four 12-byte images, as a push of four registers would
        // do.
        r.updown = 0;
        const int writes = memory().writes;
        Exec(r);
        EXPECT_TRUE(TookUndefined()) << id;
        EXPECT_EQ(ArmRegisterFile[13], 0x3000u) << id;
        EXPECT_EQ(ArmRegisterFile[62], 0x7000u) << id;
        EXPECT_EQ(memory().writes, writes) << id;
    }
}

// ---------------------------------------------------------------------------
// Debugger view

TEST_F(FpaTest, DebuggerRegisterNumbersReachF0ToF7)
{
    for (uint32_t fpu : {(uint32_t)ARM_FPU_FPA, (uint32_t)ARM_FPU_NONE}) {
        SelectFpu(fpu);
        // Register n has the numbers 16 + 3n to 18 + 3n. The first word has the sign and exponent
        // in the upper half and the state in the lower, the opposite of the memory image; the high
        // and low mantissa words follow.
        ASSERT_TRUE(ArmWriteDebugRegister(17, 16 + 3 * 2 + 0, 0xC0010002));
        ASSERT_TRUE(ArmWriteDebugRegister(17, 16 + 3 * 2 + 1, 0x80000001));
        ASSERT_TRUE(ArmWriteDebugRegister(17, 16 + 3 * 2 + 2, 0x12345678));
        EXPECT_TRUE(SameBytes(F(2), R96Raw(0xC001, 0x8000000112345678ull, 2)));

        F(7) = R96(1.0);
        uint32_t words[3];
        for (uint32_t j = 0; j < 3; j++)
            ASSERT_TRUE(ArmReadDebugRegister(17, 16 + 3 * 7 + j, &words[j]));
        EXPECT_EQ(words[0], 0x3FFF0000u);
        EXPECT_EQ(words[1], 0x80000000u);
        EXPECT_EQ(words[2], 0u);
        uint32_t w0 = 0;
        ArmReadDebugRegister(17, 16 + 3 * 2, &w0);
        EXPECT_EQ(w0, 0xC0010002u);
    }
}

TEST(FpaDeath, InvalidRegisterNumbersStop)
{
    sim_state.debugger_connected = false;
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run and
    // changes made there do not reach the tests that follow.
    EXPECT_EXIT(ArmFpaWriteDebugWord(0, 4, 0), ::testing::ExitedWithCode(3),
                "Illegal FP register write");
    Real96 out;
    ArmFpuType = ARM_FPU_FPA;
    EXPECT_EXIT(ReadFpaOperand(16, &out), ::testing::ExitedWithCode(1), "reg <= nf_r15");
    // A destination must be one of the eight registers, so 8, which is a valid constant as an
    // operand, is refused here.
    EXPECT_EXIT(WriteFpaRegister(8, &out, 0, 2, 3), ::testing::ExitedWithCode(1), "reg <= 7");
}

TEST(FpaImages, ConversionsPutWordsInMemoryOrder)
{
    const Real96 value = R96Raw(0x8003, 0x8000000100000002ull, 1);
    uint32_t w0, w1, w2;
    working_byte_order = 0;
    FpaExtendedToWords(&value, &w0, &w1, &w2);
    EXPECT_EQ(w0, 2u);
    EXPECT_EQ(w1, 0x80000001u);
    EXPECT_EQ(w2, 0x00018003u);
    Real96 back;
    FpaWordsToExtended(w0, w1, w2, &back);
    EXPECT_TRUE(SameBytes(back, value));

    working_byte_order = 1;
    FpaExtendedToWords(&value, &w0, &w1, &w2);
    EXPECT_EQ(w0, 0x00018003u);
    EXPECT_EQ(w2, 2u);
    // The words are handed back in the order they were produced, so the round trip holds as long
    // as the byte order does not change between the two calls.
    FpaWordsToExtended(w0, w1, w2, &back);
    EXPECT_TRUE(SameBytes(back, value));
    // The byte order is global, so it is put back for whatever runs next.
    working_byte_order = 0;

    uint64_t dbl;
    FpaWordsToDouble(0x54442D18, 0x400921FB, &dbl);
    EXPECT_EQ(dbl, 0x400921FB54442D18ull);
    uint32_t low, high;
    FpaDoubleToWords(&dbl, &low, &high);
    EXPECT_EQ(low, 0x54442D18u);
    EXPECT_EQ(high, 0x400921FBu);
    uint16_t half;
    // The upper half of the word, 0xABCD, is dropped.
    FpaWordToHalf(0xABCD3C00, &half);
    EXPECT_EQ(half, 0x3C00);
}

} // namespace
