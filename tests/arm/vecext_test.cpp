// The vector extension: element selection and broadcast, the flags register,
// the accumulator, element operations, the vector-memory and core-addressed
// loads and stores, the transfers, the reset values and the instructions
// that are not supported yet.
#include "fpa_fixture.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "arm/arm_handlers.h"
#include "disasm/arm_ids.h"

namespace {

// Fails the read of one address; every other read goes to the test memory.
uint32_t failing_read = 0;

// A return of 0 is how the port reports a failed read. Address 0 cannot be made to fail, since 0
// in failing_read means that no read fails.
int32_t ReadFailingAt(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    if (failing_read != 0 && address == failing_read)
        return 0;
    return FlatMemory::ReadUnit(pid, address, unit);
}

uint32_t SingleBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Tests run one decoded record at a time through Exec and look at the register file, its
// single-precision mirrors and the flags. SetUp leaves the vector registers and flags at zero, so
// an element that a test never wrote reads as 0.0.
class VeTest : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        Select(ARM_MODEL_VE);
        ArmWriteCpsr(0x13);
        // Register 15 is zeroed too, so the constants that the reset loads into it are there only
        // for a test that calls Select again.
        for (uint32_t r = 0; r < 16; r++)
            SetV(r, {0, 0, 0, 0});
        // The summary flags are sticky, so a bit left set here would show up in the exact flag
        // values the tests expect.
        ArmSetReg(ARM_VE_FLAGS, 0);
        failing_read = 0;
        arm_memory_port.read = ReadFailingAt;
    }

    // Pass exactly four values: the array has room for four and VE_FIELD_ALL stores four. This
    // writes the register file and the mirrors but leaves the flags alone, so a test may set the
    // flags before or after it.
    void SetV(int32_t r, std::initializer_list<double> values)
    {
        Real96 in[4];
        int i = 0;
        for (double v : values)
            in[i++] = R96(v);
        ArmVeSetVectorRegister(VE_FIELD_ALL, r, in);
    }

    // Reads the extended register file itself, four elements to a register, so V(6, 1) is entry
    // 25. Mirror reads the single-precision copy through the core's register numbers, and the two
    // can differ after a reset or a debugger's write.
    double V(int32_t r, int i) const { return AsDouble(ArmVeRegisterFile[4 * r + i]); }
    uint32_t Mirror(int32_t r, int i) const { return ArmGetReg(ARM_VE_MIRROR_BASE + 4 * r + i); }
    uint32_t Flags() const { return ArmGetReg(ARM_VE_FLAGS); }

    // Vd = op1, Vn = op2, Vm = op3.
    static ArmDecodedInstruction Op(uint32_t id, int32_t vd, int32_t vn, int32_t vm,
                                    uint32_t elements = VE_FIELD_ALL, uint32_t scalar = 0)
    {
        // The transfers, loads and stores use the same three operands differently: a core register
        // can stand in op1, an address register in op2 and an offset in op3. A scalar of 4 to 7
        // broadcasts element 0 to 3 of Vm; the default of 0 leaves the elements paired one to one.
        ArmDecodedInstruction r = Record(id);
        r.op1 = vd;
        r.op2 = vn;
        r.op3 = vm;
        r.veElements = elements;
        r.veScalar = scalar;
        return r;
    }
};

TEST_F(VeTest, ResetLoadsRegisterFifteen)
{
    SetV(15, {9, 9, 9, 9});
    Select(ARM_MODEL_VE);
    // The singles 0, 1, -1 and 0.5. The checks on V below look for the last two in the register
    // file as well, which had held 9 until the reset.
    EXPECT_EQ(ArmGetReg(124), 0x00000000u);
    EXPECT_EQ(ArmGetReg(125), 0x3F800000u);
    EXPECT_EQ(ArmGetReg(126), 0xBF800000u);
    EXPECT_EQ(ArmGetReg(127), 0x3F000000u);
    EXPECT_EQ(V(15, 2), -1.0);
    EXPECT_EQ(V(15, 3), 0.5);

    // The reset clears the mirrors, not the vector registers themselves.
    SetV(3, {7, 7, 7, 7});
    Select(ARM_MODEL_VE);
    EXPECT_EQ(Mirror(3, 0), 0u);
    EXPECT_EQ(V(3, 0), 7.0);
}

// Fields 0 to 3 select the first one to four elements, and fields 4 to 7 select element 0 to 3
// alone. With field 2 the sums 11, 22 and 33 are written and element 3 keeps its -1.
TEST_F(VeTest, FieldsSelectElements)
{
    struct Case {
        uint32_t field;
        bool written[4];
    } cases[] = {
        {0, {false, false, false, false}}, {1, {true, true, false, false}},
        {2, {true, true, true, false}},    {3, {true, true, true, true}},
        {4, {true, false, false, false}},  {5, {false, true, false, false}},
        {6, {false, false, true, false}},  {7, {false, false, false, true}},
    };
    for (const Case &c : cases) {
        SetV(0, {-1, -1, -1, -1});
        SetV(1, {1, 2, 3, 4});
        SetV(2, {10, 20, 30, 40});
        // The element flags all start set, so the final zero shows that an operation also clears
        // the flags of elements its field leaves out.
        ArmSetReg(ARM_VE_FLAGS, 0x0000FFFF);
        Exec(Op(ARM_ID_VE_FADD, 0, 1, 2, c.field));
        EXPECT_TRUE(RanThrough());
        for (int i = 0; i < 4; i++) {
            const double expected = c.written[i] ? 11.0 * (i + 1) : -1.0;
            EXPECT_EQ(V(0, i), expected) << c.field << " element " << i;
            EXPECT_EQ(Mirror(0, i), SingleBits((float)expected)) << c.field << " element " << i;
        }
        // Non-zero positive finite results: every element flag clears.
        EXPECT_EQ(Flags(), 0u) << c.field;
    }
}

TEST_F(VeTest, ScalarBroadcastsOneElementOfTheSecondOperand)
{
    SetV(1, {1, 2, 3, 4});
    SetV(2, {10, 20, 30, 40});
    // Scalar 5 takes element 1 of Vm, 20, for every lane: 1 - 20 = -19 up to 4 - 20 = -16.
    Exec(Op(ARM_ID_VE_FSUB, 0, 1, 2, VE_FIELD_ALL, 5));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(V(0, i), (i + 1) - 20.0);
    // Field 6 with scalar 7 computes only element 2, as 3 * 40 = 120. Element 3 still holds the
    // -16 of the subtraction.
    Exec(Op(ARM_ID_VE_FMUL, 0, 1, 2, 6, 7));
    EXPECT_EQ(V(0, 2), 120.0);
    EXPECT_EQ(V(0, 3), 4.0 - 20.0);
}

TEST_F(VeTest, ZeroFlagsAreStickyAcrossUpdates)
{
    SetV(1, {1, 1, 3, 1});
    SetV(2, {-1, 1, -3, 1});
    // Element 2 gives 3 - 3 = 0, which sets Z2 (0x4), the Z summary (0x10000) and the sticky Z
    // (0x100000). The next sum has no zero, so only the sticky bit survives it.
    Exec(Op(ARM_ID_VE_FADD, 0, 1, 2, 6));
    EXPECT_EQ(Flags(), 0x00110004u);
    Exec(Op(ARM_ID_VE_FADD, 0, 1, 1, VE_FIELD_ALL));
    EXPECT_EQ(Flags(), 0x00100000u);
    // A negative element sets N and the sticky N.
    Exec(Op(ARM_ID_VE_FSUB, 0, 2, 1, 4));
    EXPECT_EQ(Flags(), 0x00320010u);
}

// Flags describe the extended result before it is rounded for the register.
TEST_F(VeTest, FlagsDescribeTheUnroundedResult)
{
    const double big = std::ldexp(1.0, 100);
    const double small = std::ldexp(1.0, -100);
    SetV(1, {big, big, big, big});
    Exec(Op(ARM_ID_VE_FMUL, 0, 1, 1));
    EXPECT_TRUE(std::isinf(V(0, 0)));
    EXPECT_EQ(Mirror(0, 0), 0x7F800000u);
    EXPECT_EQ(Flags(), 0u);  // neither I nor T

    SetV(1, {small, small, small, small});
    // 2^-200 is below the smallest single subnormal, 2^-149, so the registers read zero while the
    // flags say T and not Z, in all four elements.
    Exec(Op(ARM_ID_VE_FMUL, 0, 1, 1));
    EXPECT_EQ(V(0, 1), 0.0);
    EXPECT_EQ(Flags(), 0x00440F00u);  // tiny, not zero

    SetV(2, {0, -0.0, 1, 1});
    Exec(Op(ARM_ID_VE_FRCP, 0, 0, 2));
    EXPECT_TRUE(std::isinf(V(0, 0)) && V(0, 0) > 0);
    EXPECT_TRUE(std::isinf(V(0, 1)) && V(0, 1) < 0);
    // I0, I1, N1, the summaries, and the sticky T of the product before.
    EXPECT_EQ(Flags(), 0x00EA3020u);
}

// The test is made on the value as rounded to a single: 2^-140 becomes a subnormal and 2^-200
// becomes zero, so both are tiny, while a value just under 2^-126 rounds up to a normal and is
// not. An exact zero is not tiny either.
TEST_F(VeTest, TinyMeansASingleZeroOrSubnormal)
{
    struct Case {
        double value;
        bool tiny;
    } cases[] = {
        {0.0, false},
        {std::ldexp(1.0, -140), true},
        {std::ldexp(1.0, -200), true},
        {std::ldexp(1.0, -126), false},
        {std::ldexp(1.0 - std::ldexp(1.0, -30), -126), false},  // rounds to the smallest normal
        {-std::ldexp(1.0, -130), true},
        {1.0, false},
    };
    for (const Case &c : cases) {
        const Real96 x = R96(c.value);
        EXPECT_EQ(ArmVeIsTinySingle(&x), c.tiny) << c.value;
    }
}

// The expected values are those of Vn < Vm ? Vn : Vm for the minimum and Vn <= Vm ? Vm : Vn for
// the maximum. Equal operands therefore give Vm, whose sign of zero shows. With a NaN on either
// side the comparison is false, so the minimum gives Vm and the maximum Vn.
TEST_F(VeTest, MinimumAndMaximumPickOnTiesAndNaNs)
{
    struct Case {
        double a, b, min, max;
    } cases[] = {
        {1, 2, 1, 2},      {2, 1, 1, 2},        {-0.0, 0.0, 0.0, 0.0},
        {0.0, -0.0, -0.0, -0.0},
        {NAN, 1, 1, NAN},  {1, NAN, NAN, 1},
    };
    for (const Case &c : cases) {
        SetV(1, {c.a, c.a, c.a, c.a});
        SetV(2, {c.b, c.b, c.b, c.b});
        ArmSetReg(ARM_VE_FLAGS, 0x12345678);
        // The results go to registers 3 and 4 so that the second instruction still sees both
        // operands. Neither one touches the flags.
        Exec(Op(ARM_ID_VE_FMIN, 3, 1, 2));
        Exec(Op(ARM_ID_VE_FMAX, 4, 1, 2));
        EXPECT_EQ(Flags(), 0x12345678u);
        for (const auto &[reg, expected] : {std::pair{3, c.min}, std::pair{4, c.max}}) {
            const double got = V(reg, 0);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << c.a << " " << c.b;
            } else {
                EXPECT_EQ(got, expected) << c.a << " " << c.b;
                // Needed besides the comparison above, because -0.0 compares equal to 0.0.
                EXPECT_EQ(std::signbit(got), std::signbit(expected)) << c.a << " " << c.b;
            }
        }
    }
}

// Angles are counted in quarter turns: the sine of 1 is 1, the cosine of 2 (half a turn) is -1,
// and the arc cosine of 0 is 1.
TEST_F(VeTest, ReciprocalsAndQuarterTurnFunctions)
{
    struct Case {
        uint32_t id;
        double operand, expected;
    } cases[] = {
        {ARM_ID_VE_FRSQRT, 4.0, 0.5}, {ARM_ID_VE_FRCP, 4.0, 0.25},
        {ARM_ID_VE_FSIN, 1.0, 1.0},   {ARM_ID_VE_FCOS, 2.0, -1.0},
        {ARM_ID_VE_FACOS, 0.0, 1.0},  {ARM_ID_VE_FSIN, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SetV(1, {99, 99, 99, 99});  // Vn is not read
        SetV(2, {c.operand, c.operand, c.operand, c.operand});
        Exec(Op(c.id, 0, 1, 2));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(V(0, i), c.expected) << c.id << " element " << i;
    }
    // A reciprocal square root may broadcast an element the field does not
    // select.
    SetV(2, {1, 4, 16, 64});
    // Only element 0 is written, from element 3 of Vm: 1 / sqrt(64) = 0.125.
    Exec(Op(ARM_ID_VE_FRSQRT, 0, 0, 2, 4, 7));
    EXPECT_EQ(V(0, 0), 0.125);
}

TEST_F(VeTest, RandomElementsAreSmallIntegers)
{
    // -5 lies outside the range of results, so a selected element left unwritten fails the checks,
    // and element 3, which field 2 leaves out, must keep it.
    SetV(0, {-5, -5, -5, -5});
    Exec(Op(ARM_ID_VE_FRND, 0, 0, 0, 2));
    for (int i = 0; i < 3; i++) {
        const double v = V(0, i);
        EXPECT_EQ(v, std::floor(v));
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 32767.0);
    }
    EXPECT_EQ(V(0, 3), -5.0);
}

// Registers 144 to 147 hold the accumulator. FMULA sets it to the product, {2, 4, 6, 8}; FMACA
// adds the product to it, {4, 8, 12, 16}; FMAC adds once more but puts the sum, {6, 12, 18, 24},
// in Vd alone.
TEST_F(VeTest, AccumulatorForms)
{
    SetV(1, {1, 2, 3, 4});
    SetV(2, {2, 2, 2, 2});
    SetV(0, {-1, -1, -1, -1});
    Exec(Op(ARM_ID_VE_FMULA, 0, 1, 2));
    EXPECT_EQ(ArmGetReg(144), SingleBits(2.0f));
    EXPECT_EQ(ArmGetReg(147), SingleBits(8.0f));
    EXPECT_EQ(V(0, 0), -1.0);  // Vd is not written
    Exec(Op(ARM_ID_VE_FMACA, 0, 1, 2));
    EXPECT_EQ(ArmGetReg(145), SingleBits(8.0f));
    Exec(Op(ARM_ID_VE_FMAC, 0, 1, 2));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(V(0, i), 6.0 * (i + 1));
    EXPECT_EQ(ArmGetReg(146), SingleBits(12.0f));  // the accumulator is kept

    // One selected element: the others keep their accumulator values.
    Exec(Op(ARM_ID_VE_FMULA, 0, 2, 2, 5));
    EXPECT_EQ(ArmGetReg(144), SingleBits(4.0f));
    EXPECT_EQ(ArmGetReg(145), SingleBits(4.0f));
    EXPECT_EQ(ArmGetReg(146), SingleBits(12.0f));

    // Flags come from the accumulated values: 4 - 4 = 0 in element 1.
    SetV(3, {-2, -2, -2, -2});
    Exec(Op(ARM_ID_VE_FMACA, 0, 3, 2, 5));
    EXPECT_EQ(ArmGetReg(145), 0u);
    EXPECT_EQ(Flags(), 0x00110002u);
}

TEST_F(VeTest, SumsAndBroadcast)
{
    SetV(1, {1, 2, 3, 4});
    SetV(0, {-1, -1, -1, -1});
    // Field 2 writes the sum 1 + 2 + 3 to elements 0 to 2.
    Exec(Op(ARM_ID_VE_FSUM3, 0, 0, 1, 2));
    EXPECT_EQ(V(0, 0), 6.0);
    EXPECT_EQ(V(0, 2), 6.0);
    EXPECT_EQ(V(0, 3), -1.0);
    Exec(Op(ARM_ID_VE_FSUM4, 0, 0, 1));
    EXPECT_EQ(V(0, 3), 10.0);

    ::testing::internal::CaptureStderr();
    // The scalar brings only the message: the sum is still 1 + 2 + 3 + 4 = 10, where four copies
    // of element 1 would give 8.
    Exec(Op(ARM_ID_VE_FSUM4, 2, 0, 1, VE_FIELD_ALL, 5));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fsum instruction must not broadcast\n");
    EXPECT_EQ(V(2, 1), 10.0);

    // T bits set by hand, which an operation that updates the flags would clear; FBCST must leave
    // them.
    ArmSetReg(ARM_VE_FLAGS, 0x00000F00);
    Exec(Op(ARM_ID_VE_FBCST, 3, 0, 1, 1, 6));
    EXPECT_EQ(V(3, 0), 3.0);
    EXPECT_EQ(V(3, 1), 3.0);
    EXPECT_EQ(V(3, 2), 0.0);
    EXPECT_EQ(Flags(), 0x00000F00u);
}

// For FMCR and FMRC the core register is op1 and the vector register op2. The field picks the
// elements written, or the one element read. FMCRA and FMRCA move the raw word to and from an
// address register, with no conversion to a float.
TEST_F(VeTest, CoreRegisterTransfers)
{
    ArmSetReg(1, SingleBits(2.5f));
    Exec(Op(ARM_ID_VE_FMCR, 1, 4, 0));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(V(4, i), 2.5);
    ArmSetReg(1, SingleBits(-1.0f));
    Exec(Op(ARM_ID_VE_FMCR, 1, 4, 0, 7));
    EXPECT_EQ(V(4, 2), 2.5);
    EXPECT_EQ(V(4, 3), -1.0);

    SetV(5, {1, 2, 3, 4});
    Exec(Op(ARM_ID_VE_FMRC, 2, 5, 0, 6));
    EXPECT_EQ(ArmGetReg(2), SingleBits(3.0f));

    ArmSetReg(1, 0x77);
    Exec(Op(ARM_ID_VE_FMCRA, 1, 3, 0));
    EXPECT_EQ(ArmGetReg(ARM_VE_ADDRESS_BASE + 3), 0x77u);
    Exec(Op(ARM_ID_VE_FMRCA, 4, 3, 0));
    EXPECT_EQ(ArmGetReg(4), 0x77u);
}

TEST_F(VeTest, FlagSummary)
{
    SetV(1, {-2, 5, 5, 5});
    Exec(Op(ARM_ID_VE_FMUL, 0, 1, 1, 4));
    Exec(Op(ARM_ID_VE_FADD, 0, 1, 1, 4));  // a negative, non-zero, finite element 0
    ASSERT_EQ(Flags(), 0x00220010u);
    ArmWriteCpsr(0x13 | ARM_CPSR_Z | ARM_CPSR_C | ARM_CPSR_V);
    // 15 as the destination sends the result to the CPSR instead of a core register. The condition
    // flags start as Z, C and V, so the test sees Z and V cleared as well as N set.
    Exec(Op(ARM_ID_VE_FFLG1, 15, 0, 0));
    EXPECT_EQ(Nzcv(), 0xAu);  // N set, Z and V clear, C kept
    EXPECT_EQ(Flags(), 0x80220010u);

    // Zero and infinite elements, into a core register.
    SetV(2, {0, 0, 0, 0});
    SetV(3, {1, 1, 1, 1});
    Exec(Op(ARM_ID_VE_FRCP, 0, 0, 2, 5));  // element 1: +infinity
    Exec(Op(ARM_ID_VE_FMUL, 0, 2, 3, 4));  // element 0: zero
    // The product just before cleared the infinity flag of element 1, so it is put back by hand to
    // have a zero and an infinity together. Bits 24 to 27 are set to show that they pass through
    // unchanged.
    ArmSetReg(ARM_VE_FLAGS, Flags() | 0x2000 | 0x0F000000);
    // Field 1 covers elements 0 and 1: the zero gives Z (0x4) and the infinity V (0x1), hence the
    // 5 in the top digit.
    Exec(Op(ARM_ID_VE_FFLG1, 3, 0, 0, 1));
    EXPECT_EQ(ArmGetReg(3), (Flags() & 0x0FFFFFFF) | 0x50000000u);
    EXPECT_EQ(ArmGetReg(3) & 0x0F000000, 0x0F000000u);
}

TEST_F(VeTest, VectorMemoryLoadAndStore)
{
    memory().PutWords(0x08000060, {SingleBits(1.0f), SingleBits(2.0f), SingleBits(3.0f), SingleBits(4.0f)});
    ArmSetReg(ARM_VE_ADDRESS_BASE + 2, 5);
    // An address register counts whole vectors of 16 bytes from 0x08000000. Pre-indexing takes 5
    // to 6, so the load starts at 0x08000000 + 6 * 16 = 0x08000060.
    ArmDecodedInstruction load = Op(ARM_ID_VE_FLDV, 0, 2, 1);
    load.updown = 1;
    load.preindex = 1;
    load.writeback = 1;
    Exec(load);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(V(0, i), i + 1.0);
    EXPECT_EQ(ArmGetReg(ARM_VE_ADDRESS_BASE + 2), 6u);

    // The third read fails: the address register is back at 5 and Vd is
    // unchanged.
    StdoutCapture out;
    SetV(0, {9, 9, 9, 9});
    ArmSetReg(ARM_VE_ADDRESS_BASE + 2, 5);
    // Element 2 of the vector. Elements 0 and 1 have been read by then, so the check on V(0, 0)
    // shows that Vd is written only after the last read.
    failing_read = 0x08000068;
    Exec(load);
    EXPECT_EQ(ArmGetReg(ARM_VE_ADDRESS_BASE + 2), 5u);
    EXPECT_EQ(V(0, 0), 9.0);
    failing_read = 0;

    // A store of one element uses that element's own word; post-indexed.
    SetV(1, {5, 6, 7, 8});
    ArmSetReg(ARM_VE_ADDRESS_BASE + 4, 0x10);
    ArmDecodedInstruction store = Op(ARM_ID_VE_FSTV, 1, 4, 3, 6);
    store.updown = 0;
    store.writeback = 1;
    // Address 0x10 is byte 0x08000100, and element 2 lies 8 bytes on. The index of 3 is taken off
    // afterwards: 0x10 - 3 = 0x0D.
    Exec(store);
    EXPECT_EQ(memory().Get32(0x08000108), SingleBits(7.0f));
    EXPECT_EQ(memory().Get32(0x08000100), 0u);
    EXPECT_EQ(ArmGetReg(ARM_VE_ADDRESS_BASE + 4), 0x0Du);
}

// Here the address and the offset are in bytes and come from a core register, unlike the vector
// addresses of FLDV and FSTV.
TEST_F(VeTest, CoreAddressedLoadAndStore)
{
    SetV(1, {5, 6, 7, 8});
    ArmSetReg(1, 0x1000);
    ArmDecodedInstruction store = Op(ARM_ID_VE_FSTC, 1, 1, 8);
    store.preindex = 1;
    store.updown = 1;
    store.writeback = 1;
    Exec(store);
    EXPECT_EQ(ArmGetReg(1), 0x1008u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(memory().Get32(0x1008 + 4 * i), SingleBits(5.0f + i));

    // One element moves through the word at the address itself.
    store.veElements = 5;
    store.writeback = 0;
    // The base is 0x1008 now, so the word is at 0x1010. Element 1 goes there without an offset of
    // its own and replaces the 7.0 stored before.
    Exec(store);
    EXPECT_EQ(memory().Get32(0x1010), SingleBits(6.0f));

    ArmDecodedInstruction load = Op(ARM_ID_VE_FLDC, 2, 1, 8, 7);
    load.preindex = 1;
    load.updown = 1;
    Exec(load);
    EXPECT_EQ(V(2, 3), 6.0);
    EXPECT_EQ(V(2, 0), 0.0);

    // A failed read undoes the post-indexed write-back and writes nothing.
    StdoutCapture out;
    load.veElements = VE_FIELD_ALL;
    load.preindex = 0;
    load.op3 = 16;
    // This is 0x1014, the last of the four words from 0x1008, so three reads succeed before the
    // failure.
    failing_read = 0x100C + 8;
    Exec(load);
    EXPECT_EQ(ArmGetReg(1), 0x1008u);
    EXPECT_EQ(V(2, 0), 0.0);
}

TEST_F(VeTest, MirrorsAreWrittenOnlyByTheVectorRegisters)
{
    SetV(6, {1, 2, 3, 4});
    uint32_t bits = 0;
    ASSERT_TRUE(ArmReadDebugRegister(17, ARM_VE_MIRROR_BASE + 4 * 6 + 1, &bits));
    EXPECT_EQ(bits, SingleBits(2.0f));
    // Changes only the mirror. The sum below still takes 2.0 from the register file, not 9.0.
    ASSERT_TRUE(ArmWriteDebugRegister(17, ARM_VE_MIRROR_BASE + 4 * 6 + 1, SingleBits(9.0f)));
    EXPECT_EQ(V(6, 1), 2.0);
    SetV(7, {0, 0, 0, 0});
    Exec(Op(ARM_ID_VE_FADD, 7, 6, 7));
    EXPECT_EQ(V(7, 1), 2.0);
}

TEST_F(VeTest, UnsupportedInstructionsPrintTheirLine)
{
    const struct {
        uint32_t id;
        const char *name;
    } cases[] = {
        {ARM_ID_VE_FCP1, "FCP1"},   {ARM_ID_VE_FCP2, "FCP2"},   {ARM_ID_VE_FLDVT, "FLDVT"},
        {ARM_ID_VE_FSTVT, "FSTVT"}, {ARM_ID_VE_FSTR, "FSTR"},   {ARM_ID_VE_FLDR, "FLDR"},
        {ARM_ID_VE_FCL1, "FCL1"},   {ARM_ID_VE_FCL2, "FCL2"},   {ARM_ID_VE_FMCRT, "FMCRT"},
        {ARM_ID_VE_FMRCT, "FMRCT"}, {ARM_ID_VE_FFLG2, "FFLG2"}, {ARM_ID_VE_FBRR, "FBRR"},
        {ARM_ID_VE_FMPGO, "FMPGO"}, {ARM_ID_VE_FPTC, "FPTC"},   {ARM_ID_VE_FENV1, "FENV1"},
        {ARM_ID_VE_FENV2, "FENV2"}, {ARM_ID_VE_FENV3, "FENV3"}, {ARM_ID_VE_FVLDV, "FVLDV"},
        {ARM_ID_VE_FVSTV, "FVSTV"}, {ARM_ID_VE_FSTCT, "FSTCT"}, {ARM_ID_VE_FLDCT, "FLDCT"},
    };
    SetV(1, {1, 2, 3, 4});
    ArmSetReg(1, 0x1000);
    for (const auto &c : cases) {
        ArmDecodedInstruction r = Op(c.id, 1, 1, 1);
        // Asks for a write-back, so that a handler which updated its base register would show in
        // r1.
        r.writeback = 1;
        ::testing::internal::CaptureStderr();
        Exec(r);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("VE instruction ") + c.name + " is not supported yet\n");
        EXPECT_TRUE(RanThrough()) << c.name;
        EXPECT_EQ(V(1, 3), 4.0) << c.name;
        EXPECT_EQ(ArmGetReg(1), 0x1000u) << c.name;
        EXPECT_EQ(Flags(), 0u) << c.name;
    }
}

// The handlers do not test the processor: on another model the register
// accesses report "Bad register number" and still take place.
TEST_F(VeTest, OtherProcessorsReportTheRegisterNumbers)
{
    Select(ARM_MODEL_7TM);
    ArmWriteCpsr(0x13);
    // Must come before SetV, since that already writes registers which this processor does not
    // have.
    StdoutCapture out;
    SetV(1, {1, 2, 3, 4});
    Exec(Op(ARM_ID_VE_FADD, 0, 1, 1));
    EXPECT_NE(out.Take().find("Bad register number"), std::string::npos);
    EXPECT_EQ(V(0, 3), 8.0);
}

// Each call runs in a child process that must exit with code 1 and name the failed condition. The
// cases are a broadcast with no scalar, register 16 where 15 is the last, and scalar 2, which
// selects several elements where a broadcast needs one of 4 to 7.
TEST(VeDeath, BroadcastWithoutAScalarStops)
{
    Real96 v[4] = {}, d[4] = {};
    EXPECT_EXIT(ArmVeBroadcastVector(ARM_VE_OP_NONE, v, d, VE_FIELD_ALL, VE_FIELD_NONE),
                ::testing::ExitedWithCode(1), "broad!=VE_FIELD_NONE");
    EXPECT_EXIT(ArmVeGetVectorRegister(16, v), ::testing::ExitedWithCode(1),
                "\\(reg>=0\\) && \\(reg<=15\\)");
    EXPECT_EXIT(ArmVeVectorOp(ARM_VE_OP_ADD, v, v, d, VE_FIELD_ALL, 2),
                ::testing::ExitedWithCode(1), "false");
}

} // namespace

namespace {

// A register is listed when at least one element is not zero, and then with its zeros too.
// Register 15 is all zero and is left out.
TEST_F(VeTest, DumpListsTheRegistersThatHoldAValue)
{
    SetV(2, {1.5, 0, -2, 0});
    SetV(11, {0, 0, 0, 0.25});
    SetV(15, {0, 0, 0, 0});
    testing::internal::CaptureStdout();
    ArmDumpVectorRegisters();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n2:  [1.5, 0, -2, 0]\n11: [0, 0, 0, 0.25]\n");
}

} // namespace
