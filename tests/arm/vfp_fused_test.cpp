// The fused multiply-accumulates of VFPv4 (VFMA, VFMS, VFNMA, VFNMS): one
// rounding, the architecture's NaN order, flush-to-zero, default NaN and
// the exception flags, against results recorded from qemu-arm's Cortex-A15
// and against the host's fma; which processors have them; and the host
// arithmetic's short cut giving the model's bits.
#include "vfp_fixture.h"

#include <cmath>
#include <random>

namespace {

using namespace vfp;

class FusedTest : public VfpTest {
protected:
    // The instruction as a Thumb-2 pair (the VFP encodings are the ARM
    // words with condition 14), run in Thumb state.
    void ExecThumb(uint32_t word)
    {
        ArmWriteCpsr(ArmReadCpsr() | ARM_CPSR_T);
        memory().Put16(ArmReadPc(), (uint16_t)(word >> 16));
        memory().Put16(ArmReadPc() + 2, (uint16_t)word);
        Step();
    }
};

// Fd, Fn, Fm and FPSCR before; Fd and FPSCR after, as qemu-arm's
// Cortex-A15 gives them for the same instruction (each row was run there).
struct FusedCase {
    const char *what;
    uint32_t op;
    bool dbl;
    uint64_t d, n, m;
    uint32_t fpscr;
    uint64_t result;
    uint32_t fpscr_after;
};

uint32_t FusedWord(const FusedCase &c)
{
    return Op3(c.op, 0, 1, 2, c.dbl);
}

// In ARM state on a Cortex-A15 (VFPv4), and the single-precision rows in
// Thumb state on a Cortex-M4F (FPv4-SP), through the step and the decoder.
TEST_F(FusedTest, ResultsAndFlagsMatchTheReference)
{
    constexpr uint32_t IOC = ARM_FPSCR_IOC, UFC = ARM_FPSCR_UFC, OFC = ARM_FPSCR_OFC,
                       IXC = ARM_FPSCR_IXC, IDC = ARM_FPSCR_IDC;
    constexpr uint32_t FZ = ARM_FPSCR_FZ, DN = ARM_FPSCR_DN;
    constexpr uint32_t RP = 1u << ARM_FPSCR_RMODE_SHIFT, RM = 2u << ARM_FPSCR_RMODE_SHIFT,
                       RZ = 3u << ARM_FPSCR_RMODE_SHIFT;

    const FusedCase cases[] = {
        // One rounding: (1 + 2^-23)^2 less its product rounded is 2^-46, where
        // the product rounded first leaves 0; and a sum the product's
        // rounding would make a tie rounds up.
        {"product error", VFMA, false, 0xbf800002, 0x3f800001, 0x3f800001, 0, 0x28800000, 0},
        {"no tie", VFMA, false, 0x33800000, 0x3f800001, 0x3f800001, 0, 0x3f800003, IXC},
        {"VFMS", VFMS, false, 0x3f800002, 0x3f800001, 0x3f800001, 0, 0xa8800000, 0},
        {"VFNMA", VFNMA, false, 0xbf800002, 0x3f800001, 0x3f800001, 0, 0xa8800000, 0},
        {"VFNMS", VFNMS, false, 0x3f800002, 0x3f800001, 0x3f800001, 0, 0x28800000, 0},
        {"double product error", VFMA, true, 0xbff0000000000002ull, 0x3ff0000000000001ull,
         0x3ff0000000000001ull, 0, 0x3970000000000000ull, 0},
        {"double no tie", VFMA, true, 0x3c90000000000000ull, 0x3ff0000000000001ull,
         0x3ff0000000000001ull, 0, 0x3ff0000000000002ull, IXC},
        {"double toward zero", VFMA, true, 0x3c90000000000000ull, 0x3ff0000000000001ull,
         0x3ff0000000000001ull, RZ, 0x3ff0000000000002ull, RZ | IXC},
        // The rounding modes, on both signs.
        {"up", VFMA, false, 0x33800000, 0x3f800001, 0x3f800001, RP, 0x3f800003, RP | IXC},
        {"down", VFMA, false, 0x33800000, 0x3f800001, 0x3f800001, RM, 0x3f800002, RM | IXC},
        {"toward zero", VFMA, false, 0x33800000, 0x3f800001, 0x3f800001, RZ, 0x3f800002, RZ | IXC},
        {"negative up", VFMA, false, 0xb3800000, 0xbf800001, 0x3f800001, RP, 0xbf800002, RP | IXC},
        {"negative down", VFMA, false, 0xb3800000, 0xbf800001, 0x3f800001, RM, 0xbf800003,
         RM | IXC},
        {"negative toward zero", VFMA, false, 0xb3800000, 0xbf800001, 0x3f800001, RZ, 0xbf800002,
         RZ | IXC},
        // NaNs: a signalling one before a quiet one, each in the order Fd, Fn,
        // Fm, quieted; the negations of VFMS, VFNMA and VFNMS come first.
        {"signalling Fn before quiet Fd", VFMA, false, 0x7fc00001, 0x7f800002, 0x7fc00003, 0,
         0x7fc00002, IOC},
        {"signalling Fd first", VFMA, false, 0x7f800001, 0x7f800002, 0x3f800000, 0, 0x7fc00001,
         IOC},
        {"quiet Fd first", VFMA, false, 0x7fc00001, 0x7fc00002, 0x7fc00003, 0, 0x7fc00001, 0},
        {"signalling Fm before quiet Fn", VFMA, false, 0x3f800000, 0x7fc00002, 0x7f800003, 0,
         0x7fc00003, IOC},
        {"VFMS negates Fn's NaN", VFMS, false, 0x3f800000, 0x7fc00002, 0x3f800000, 0, 0xffc00002,
         0},
        {"VFMS keeps Fd's NaN", VFMS, false, 0x7fc00001, 0x7fc00002, 0x3f800000, 0, 0x7fc00001, 0},
        {"VFMS negates a signalling Fn", VFMS, false, 0x3f800000, 0x7f800002, 0x3f800000, 0,
         0xffc00002, IOC},
        {"VFNMA negates Fd's NaN", VFNMA, false, 0x7fc00001, 0x3f800000, 0x3f800000, 0, 0xffc00001,
         0},
        {"VFNMA negates Fn's NaN", VFNMA, false, 0x3f800000, 0x7fc00002, 0x3f800000, 0, 0xffc00002,
         0},
        {"VFNMA negates a signalling Fd", VFNMA, false, 0x7f800001, 0x3f800000, 0x3f800000, 0,
         0xffc00001, IOC},
        {"VFNMS negates Fd's NaN", VFNMS, false, 0x7fc00001, 0x3f800000, 0x3f800000, 0, 0xffc00001,
         0},
        {"VFNMS keeps Fn's NaN", VFNMS, false, 0x3f800000, 0x7fc00002, 0x3f800000, 0, 0x7fc00002,
         0},
        {"double VFNMA negates Fn's NaN", VFNMA, true, 0x3ff0000000000000ull, 0x7ff8000000000002ull,
         0x3ff0000000000000ull, 0, 0xfff8000000000002ull, 0},
        {"double VFMS negates a signalling Fn", VFMS, true, 0x3ff0000000000000ull,
         0x7ff0000000000002ull, 0x3ff0000000000000ull, 0, 0xfff8000000000002ull, IOC},
        {"double VFNMS: signalling Fd, negated", VFNMS, true, 0x7ff0000000000001ull,
         0x7ff8000000000002ull, 0x3ff0000000000000ull, 0, 0xfff8000000000001ull, IOC},
        // Infinities: infinity times zero is invalid beside a quiet NaN addend
        // too, not beside a signalling one.
        {"inf*0 + quiet NaN", VFMA, false, 0x7fc00001, 0x7f800000, 0x00000000, 0, 0x7fc00000, IOC},
        {"inf*0 + signalling NaN", VFMA, false, 0x7f800001, 0x7f800000, 0x00000000, 0, 0x7fc00001,
         IOC},
        {"0*-inf + 1", VFMA, false, 0x3f800000, 0x00000000, 0xff800000, 0, 0x7fc00000, IOC},
        {"-inf + inf*1", VFMA, false, 0xff800000, 0x7f800000, 0x3f800000, 0, 0x7fc00000, IOC},
        {"1 + inf*-2", VFMA, false, 0x3f800000, 0x7f800000, 0xc0000000, 0, 0xff800000, 0},
        {"VFMS inf - inf*1", VFMS, false, 0x7f800000, 0x7f800000, 0x3f800000, 0, 0x7fc00000, IOC},
        {"double inf*0 + quiet NaN", VFMA, true, 0x7ff8000000000001ull, 0x7ff0000000000000ull, 0, 0,
         0x7ff8000000000000ull, IOC},
        // Default NaN.
        {"DN, quiet NaN", VFMA, false, 0x7fc00001, 0x3f800000, 0x3f800000, DN, 0x7fc00000, DN},
        {"DN, signalling NaN", VFMA, false, 0x7f800001, 0x3f800000, 0x3f800000, DN, 0x7fc00000,
         DN | IOC},
        {"DN, invalid", VFMA, false, 0x3f800000, 0x00000000, 0xff800000, DN, 0x7fc00000, DN | IOC},
        {"double DN", VFMA, true, 0x7ff8000000000001ull, 0x3ff0000000000000ull,
         0x3ff0000000000000ull, DN, 0x7ff8000000000000ull, DN},
        // Flush-to-zero: denormal inputs count as zeros (IDC), tiny results
        // before rounding become zeros (UFC, not inexact).
        {"FZ flushes Fd", VFMA, false, 0x00000001, 0x3f800000, 0x3f800000, FZ, 0x3f800000,
         FZ | IDC},
        {"FZ flushes Fn", VFMA, false, 0x3f800000, 0x00400000, 0x40000000, FZ, 0x3f800000,
         FZ | IDC},
        {"denormal Fn kept", VFMA, false, 0x3f800000, 0x00400000, 0x4b000000, 0, 0x3f800000, IXC},
        {"FZ, NaN beside a denormal", VFMA, false, 0x7fc00001, 0x00000001, 0x3f800000, FZ,
         0x7fc00001, FZ | IDC},
        {"FZ, flushed Fn times inf", VFMA, false, 0x00000001, 0x7f800000, 0x00000000, FZ,
         0x7fc00000, FZ | IDC | IOC},
        {"FZ, tiny product inside a normal sum", VFMA, false, 0x3f800000, 0x00800000, 0x00800000,
         FZ, 0x3f800000, FZ | IXC},
        {"FZ flushes a tiny exact result", VFMA, false, 0x80800000, 0x00800001, 0x3f800000, FZ, 0,
         FZ | UFC},
        {"tiny exact result", VFMA, false, 0x80800000, 0x00800001, 0x3f800000, 0, 0x00000001, 0},
        {"tiny inexact result", VFMA, false, 0, 0x00800000, 0x3f000001, 0, 0x00400000, UFC | IXC},
        {"FZ, tiny inexact result", VFMA, false, 0, 0x00800000, 0x3f000001, FZ, 0, FZ | UFC},
        {"tiny before rounding up to the smallest normal", VFMA, false, 0, 0x3f7fffff, 0x00800000,
         0, 0x00800000, UFC | IXC},
        {"FZ, tiny before rounding up to the smallest normal", VFMA, false, 0, 0x3f7fffff,
         0x00800000, FZ, 0, FZ | UFC},
        {"double FZ flushes Fd", VFMA, true, 1, 0x3ff0000000000000ull, 0x3ff0000000000000ull, FZ,
         0x3ff0000000000000ull, FZ | IDC},
        {"double FZ flushes a tiny result", VFMA, true, 0x8010000000000000ull,
         0x0010000000000001ull, 0x3ff0000000000000ull, FZ, 0, FZ | UFC},
        // Zeros: an exact zero is +0 (-0 rounding down) unless both terms are
        // zeros of one sign.
        {"cancellation", VFMA, false, 0xbf800000, 0x3f800000, 0x3f800000, 0, 0, 0},
        {"cancellation rounding down", VFMA, false, 0xbf800000, 0x3f800000, 0x3f800000, RM,
         0x80000000, RM},
        {"-0 + -0*1", VFMA, false, 0x80000000, 0x80000000, 0x3f800000, 0, 0x80000000, 0},
        {"-0 + 0*1", VFMA, false, 0x80000000, 0x00000000, 0x3f800000, 0, 0, 0},
        {"-0 + 0*1 rounding down", VFMA, false, 0x80000000, 0x00000000, 0x3f800000, RM, 0x80000000,
         RM},
        {"0 + 0*-0 rounding down", VFMA, false, 0, 0, 0x80000000, RM, 0x80000000, RM},
        {"VFNMS -(-0) + 0*1", VFNMS, false, 0x80000000, 0, 0x3f800000, 0, 0, 0},
        {"VFMS 0 - 0*1", VFMS, false, 0, 0, 0x3f800000, 0, 0, 0},
        // Overflow follows the rounding mode; a product past the largest
        // value is no overflow when the sum comes back.
        {"overflow", VFMA, false, 0x7f7fffff, 0x7f7fffff, 0x40000000, 0, 0x7f800000, OFC | IXC},
        {"overflow toward zero", VFMA, false, 0x7f7fffff, 0x7f7fffff, 0x40000000, RZ, 0x7f7fffff,
         RZ | OFC | IXC},
        {"VFNMA overflow rounding up", VFNMA, false, 0x7f7fffff, 0x7f7fffff, 0x40000000, RP,
         0xff7fffff, RP | OFC | IXC},
        {"large product cancelled", VFMA, false, 0xff7fffff, 0x7f7fffff, 0x3f800001, 0, 0x73ffffff,
         0},
        {"double overflow", VFMA, true, 0x7fefffffffffffffull, 0x7fefffffffffffffull,
         0x4000000000000000ull, 0, 0x7ff0000000000000ull, OFC | IXC},
        // The flags are cumulative.
        {"exact, IXC kept", VFMA, false, 0x3f800000, 0x3f800000, 0x3f800000, IXC, 0x40000000, IXC},
        {"all kept", VFMA, false, 0x3f800000, 0x3eaaaaab, 0x40400000, 0x9f, 0x40000000, 0x9f},
    };

    for (const uint32_t model : {56u, 68u}) {
        for (const FusedCase &c : cases) {
            const bool thumb = model == 68;
            if (thumb && c.dbl)
                continue;
            SCOPED_TRACE(testing::Message() << c.what << (thumb ? ", Thumb" : ", ARM"));
            SelectVfp(model);
            SetFpscr(c.fpscr);
            SetOperand(0, c.d, c.dbl);
            SetOperand(1, c.n, c.dbl);
            SetOperand(2, c.m, c.dbl);
            const uint32_t pc = ArmReadPc();
            if (thumb)
                ExecThumb(FusedWord(c));
            else
                Exec(FusedWord(c));
            ASSERT_EQ(ArmReadPc(), pc + 4) << "not executed";
            EXPECT_EQ(Operand(0, c.dbl), c.result) << std::hex << Operand(0, c.dbl);
            EXPECT_EQ(Fpscr(), c.fpscr_after) << std::hex << Fpscr();
            EXPECT_EQ(Operand(1, c.dbl), c.n);
            EXPECT_EQ(Operand(2, c.dbl), c.m);
        }
    }
}

// The host's fma rounds once in its rounding mode: with DN set (every NaN
// the default one) and FZ clear the values agree for any operands.
TEST_F(FusedTest, ValuesMatchTheHostsFmaInEveryMode)
{
    SelectVfp(56);
    const uint32_t ops[] = {VFMA, VFMS, VFNMA, VFNMS};
    std::mt19937_64 rng(0xF00D0F3A);
    int failures = 0;
    for (int i = 0; i < 40000 && failures < 10; i++) {
        const uint32_t op = ops[i % 4];
        const bool dbl = (i / 4) % 2;
        uint64_t v[3];
        if (dbl) {
            v[1] = RandomDouble(rng, 0);
            v[2] = RandomDouble(rng, v[1]);
            // Near the product's negation now and then: the cancellations.
            v[0] = rng() % 4 ? RandomDouble(rng, v[2])
                             : DoubleBits(-(std::bit_cast<double>(v[1]) *
                                            std::bit_cast<double>(v[2]))) + rng() % 5 - 2;
        } else {
            v[1] = RandomSingle(rng, 0);
            v[2] = RandomSingle(rng, (uint32_t)v[1]);
            v[0] = rng() % 4 ? RandomSingle(rng, (uint32_t)v[2])
                             : FloatBits(-(std::bit_cast<float>((uint32_t)v[1]) *
                                           std::bit_cast<float>((uint32_t)v[2]))) +
                                   (uint32_t)(rng() % 5) - 2;
        }
        for (const HostMode &mode : kModes) {
            ArmWritePc(0x8000);
            SetFpscr(ARM_FPSCR_DN | (mode.rmode << ARM_FPSCR_RMODE_SHIFT));
            for (uint32_t r = 0; r < 3; r++)
                SetOperand(r, v[r], dbl);
            Exec(Op3(op, 0, 1, 2, dbl));
            const bool negate_n = op == VFMS || op == VFNMA;
            const bool negate_d = op == VFNMA || op == VFNMS;
            uint64_t want;
            {
                RoundingGuard guard(mode.fe);
                if (dbl) {
                    volatile double d = std::bit_cast<double>(v[0]);
                    volatile double n = std::bit_cast<double>(v[1]);
                    volatile double m = std::bit_cast<double>(v[2]);
                    const double r = std::fma(negate_n ? -n : n, m, negate_d ? -d : d);
                    want = std::isnan(r) ? 0x7FF8000000000000ull : DoubleBits(r);
                } else {
                    volatile float d = std::bit_cast<float>((uint32_t)v[0]);
                    volatile float n = std::bit_cast<float>((uint32_t)v[1]);
                    volatile float m = std::bit_cast<float>((uint32_t)v[2]);
                    const float r = std::fma(negate_n ? -n : n, m, negate_d ? -d : d);
                    want = std::isnan(r) ? 0x7FC00000u : FloatBits(r);
                }
            }
            if (Operand(0, dbl) != want) {
                ADD_FAILURE() << std::hex << "op " << op << (dbl ? " double" : " single")
                              << " mode " << mode.rmode << " d " << v[0] << " n " << v[1]
                              << " m " << v[2] << ": got " << Operand(0, dbl) << " want "
                              << want;
                failures++;
            }
        }
    }
}

// What the host arithmetic takes of the fused forms it does to the exact
// model's bits and flags, under every FPSCR setting; and it takes the
// common cases.
TEST_F(FusedTest, HostArithmeticGivesTheModelsBits)
{
    SelectVfp(56);
    typedef void (*Handler)(ArmDecodedInstruction *);
    const Handler singles[] = {ArmExecVfmas, ArmExecVfmss, ArmExecVfnmas, ArmExecVfnmss};
    const Handler doubles[] = {ArmExecVfmad, ArmExecVfmsd, ArmExecVfnmad, ArmExecVfnmsd};
    const ArmVfpHostOp ops[] = {ArmVfpHostOp::Vfma, ArmVfpHostOp::Vfms, ArmVfpHostOp::Vfnma,
                                ArmVfpHostOp::Vfnms};
    constexpr uint32_t IOC = ARM_FPSCR_IOC, OFC = ARM_FPSCR_OFC, IXC = ARM_FPSCR_IXC;
    std::mt19937_64 rng(0xF00D0F3B);
    int failures = 0;
    int taken = 0, inexact = 0, invalid = 0, overflow = 0;
    for (int i = 0; i < 40000 && failures < 10; i++) {
        const int op = i % 4;
        const bool dbl = (i / 4) % 2;
        uint32_t flags_before;
        const uint32_t fpscr = RandomTrialFpscr(rng, &flags_before);
        uint64_t v[3];
        for (uint64_t &x : v)
            x = dbl ? RandomDouble(rng, 0) : RandomSingle(rng, 0);
        const auto [results, flags, host_took] =
            RunModelAndHost((dbl ? doubles : singles)[op], ops[op], dbl, fpscr, v);
        if (!host_took) {
            EXPECT_EQ(flags[1], fpscr);
            EXPECT_EQ(results[1], v[0]);
            continue;
        }
        taken++;
        inexact += (flags[0] & IXC) && !(flags_before & IXC);
        invalid += (flags[0] & IOC) && !(flags_before & IOC);
        overflow += (flags[0] & OFC) && !(flags_before & OFC);
        if (results[0] != results[1] || flags[0] != flags[1]) {
            ADD_FAILURE() << std::hex << "op " << op << (dbl ? " double" : " single")
                          << " fpscr " << fpscr << " d " << v[0] << " n " << v[1] << " m "
                          << v[2] << ": model " << results[0] << " fpscr " << flags[0]
                          << ", host " << results[1] << " fpscr " << flags[1];
            failures++;
        }
    }
    EXPECT_GT(taken, 1000);
    EXPECT_GT(inexact, 100);
    EXPECT_GT(invalid, 10);
    EXPECT_GT(overflow, 10);
}

// VFPv2 and VFPv3 units lack them, FPv4-SP has singles only; a processor
// without the VFP, a disabled VFP and short vectors take the
// undefined-instruction exception as well, the destination unchanged.
TEST_F(FusedTest, UndefinedWhereTheVfpLacksThem)
{
    const struct {
        const char *what;
        uint32_t model;
        bool dbl;
        bool runs;
        uint32_t fpscr = 0;
        bool no_vfp = false;
        bool disabled = false;
    } cases[] = {
        {"Cortex-A15", 56, false, true},
        {"Cortex-A15, double", 56, true, true},
        {"Cortex-M4F", 68, false, true},
        {"Cortex-M4F, double", 68, true, false},
        {"Cortex-M4 with -vfp", 54, false, true},
        {"Cortex-A8 (VFPv3)", 44, false, false},
        {"Cortex-A8 (VFPv3), double", 44, true, false},
        {"Cortex-A9 (VFPv3)", 48, false, false},
        {"ARM11 (VFPv2)", 10, true, false},
        {"Cortex-A15 without the VFP", 56, false, false, 0, true},
        {"Cortex-A15, VFP disabled", 56, false, false, 0, false, true},
        {"Cortex-A15, LEN 2", 56, false, false, 1u << ARM_FPSCR_LEN_SHIFT},
        {"Cortex-A15, STRIDE 2", 56, true, false, 3u << ARM_FPSCR_STRIDE_SHIFT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const uint32_t op : {VFMA, VFMS, VFNMA, VFNMS}) {
            SelectVfp(c.model);
            if (c.no_vfp)
                ArmFpuType = ARM_FPU_NONE;
            if (c.disabled)
                ArmWriteRegSlot(ARM_REG_FPEXC, 0);
            SetFpscr(c.fpscr);
            SetOperand(8, c.dbl ? DoubleBits(3.0) : FloatBits(3.0f), c.dbl);
            SetOperand(9, c.dbl ? DoubleBits(2.0) : FloatBits(2.0f), c.dbl);
            SetOperand(10, c.dbl ? DoubleBits(0.5) : FloatBits(0.5f), c.dbl);
            const uint32_t word = Op3(op, 8, 9, 10, c.dbl);
            if (ArmFeatNoArmState)
                ExecThumb(word);
            else
                Exec(word);
            EXPECT_EQ(TookUndefined(), !c.runs) << std::hex << word;
            if (c.runs)
                EXPECT_NE(Operand(8, c.dbl), c.dbl ? DoubleBits(3.0) : FloatBits(3.0f));
            else
                EXPECT_EQ(Operand(8, c.dbl), c.dbl ? DoubleBits(3.0) : FloatBits(3.0f));
        }
    }
}

} // namespace
