// A core with a VFP (a v7 processor unless a test selects another) and
// encoders for the VFP instructions the tests run through the decoder.
#pragma once

#include <bit>
#include <cfenv>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "arm_fixture.h"
#include "rounding_guard.h"
#include "arm/arm_handlers.h"
#include "arm/arm_vfp.h"
#include "sim/simstate.h"

namespace vfp {

// Register fields: S registers as Vx:x, D registers as x:Vx.
inline uint32_t RegD(uint32_t r, bool dbl)
{
    return dbl ? ((r >> 4) << 22) | ((r & 15) << 12) : ((r & 1) << 22) | ((r >> 1) << 12);
}
inline uint32_t RegN(uint32_t r, bool dbl)
{
    return dbl ? ((r & 15) << 16) | ((r >> 4) << 7) : ((r >> 1) << 16) | ((r & 1) << 7);
}
inline uint32_t RegM(uint32_t r, bool dbl)
{
    return dbl ? ((r >> 4) << 5) | (r & 15) : ((r & 1) << 5) | (r >> 1);
}

// Three-register data processing (opcode bits 23, 21-20 and 6).
enum : uint32_t {
    VMLA = 0x0E000000,   // FMAC
    VMLS = 0x0E000040,   // FNMAC
    VNMLS = 0x0E100000,  // FMSC
    VNMLA = 0x0E100040,  // FNMSC
    VMUL = 0x0E200000,
    VNMUL = 0x0E200040,
    VADD = 0x0E300000,
    VSUB = 0x0E300040,
    VDIV = 0x0E800000,
    // VFPv4's fused forms.
    VFMA = 0x0EA00000,
    VFMS = 0x0EA00040,
    VFNMA = 0x0E900040,
    VFNMS = 0x0E900000,
};

inline uint32_t Op3(uint32_t op, uint32_t d, uint32_t n, uint32_t m, bool dbl)
{
    return 0xE0000A00 | op | (dbl ? 0x100 : 0) | RegD(d, dbl) | RegN(n, dbl) | RegM(m, dbl);
}

// Two-register forms: opc2 (bits 19-16) and bit 7; sz selects the
// instruction's precision, the register kinds are given apart.
inline uint32_t Op2(uint32_t opc2, uint32_t bit7, bool sz, uint32_t d, bool d_dbl, uint32_t m,
                    bool m_dbl)
{
    return 0xEEB00A40 | (opc2 << 16) | (bit7 << 7) | (sz ? 0x100 : 0) | RegD(d, d_dbl) |
           RegM(m, m_dbl);
}

inline uint32_t Vmov(uint32_t d, uint32_t m, bool dbl) { return Op2(0, 0, dbl, d, dbl, m, dbl); }
inline uint32_t Vabs(uint32_t d, uint32_t m, bool dbl) { return Op2(0, 1, dbl, d, dbl, m, dbl); }
inline uint32_t Vneg(uint32_t d, uint32_t m, bool dbl) { return Op2(1, 0, dbl, d, dbl, m, dbl); }
inline uint32_t Vsqrt(uint32_t d, uint32_t m, bool dbl) { return Op2(1, 1, dbl, d, dbl, m, dbl); }
inline uint32_t Vcmp(uint32_t d, uint32_t m, bool dbl, bool e = false)
{
    return Op2(4, e ? 1 : 0, dbl, d, dbl, m, dbl);
}
inline uint32_t VcmpZero(uint32_t d, bool dbl, bool e = false)
{
    return Op2(5, e ? 1 : 0, dbl, d, dbl, 0, dbl);
}

// Memory: VLDR/VSTR with an 8-bit word offset, VLDM/VSTM.
inline uint32_t Vldr(uint32_t d, bool dbl, uint32_t rn, int32_t words, bool load = true)
{
    const uint32_t up = words >= 0 ? 1 : 0;
    const uint32_t imm = (uint32_t)(words >= 0 ? words : -words);
    return 0xED000A00 | (up << 23) | (load ? 1u << 20 : 0) | (rn << 16) | (dbl ? 0x100 : 0) |
           RegD(d, dbl) | imm;
}
inline uint32_t Vstr(uint32_t d, bool dbl, uint32_t rn, int32_t words)
{
    return Vldr(d, dbl, rn, words, false);
}
// P U W as the instruction bits 24, 23, 21; imm8 the word count field.
inline uint32_t Vldm(bool load, bool p, bool u, bool w, uint32_t rn, uint32_t first, bool dbl,
                     uint32_t imm8)
{
    return 0xEC000A00 | (p ? 1u << 24 : 0) | (u ? 1u << 23 : 0) | (w ? 1u << 21 : 0) |
           (load ? 1u << 20 : 0) | (rn << 16) | (dbl ? 0x100 : 0) | RegD(first, dbl) | imm8;
}

// Core-register transfers.
inline uint32_t Fmsr(uint32_t s, uint32_t rt) { return 0xEE000A10 | RegN(s, false) | (rt << 12); }
inline uint32_t Fmrs(uint32_t rt, uint32_t s) { return Fmsr(s, rt) | (1u << 20); }
inline uint32_t Fmdlr(uint32_t d, uint32_t rt) { return 0xEE000B10 | RegN(d, true) | (rt << 12); }
inline uint32_t Fmdhr(uint32_t d, uint32_t rt) { return Fmdlr(d, rt) | (1u << 21); }
inline uint32_t Fmrdl(uint32_t rt, uint32_t d) { return Fmdlr(d, rt) | (1u << 20); }
inline uint32_t Fmrdh(uint32_t rt, uint32_t d) { return Fmdhr(d, rt) | (1u << 20); }
inline uint32_t Fmdrr(uint32_t d, uint32_t rt, uint32_t rt2)
{
    return 0xEC400B10 | (rt2 << 16) | (rt << 12) | RegM(d, true);
}
inline uint32_t Fmrrd(uint32_t rt, uint32_t rt2, uint32_t d) { return Fmdrr(d, rt, rt2) | (1u << 20); }
inline uint32_t Fmsrr(uint32_t s, uint32_t rt, uint32_t rt2)
{
    return 0xEC400A10 | (rt2 << 16) | (rt << 12) | RegM(s, false);
}
inline uint32_t Fmrrs(uint32_t rt, uint32_t rt2, uint32_t s) { return Fmsrr(s, rt, rt2) | (1u << 20); }
inline uint32_t Fmxr(uint32_t reg, uint32_t rt) { return 0xEEE00A10 | (reg << 16) | (rt << 12); }
inline uint32_t Fmrx(uint32_t rt, uint32_t reg) { return Fmxr(reg, rt) | (1u << 20); }
const uint32_t kFmstat = 0xEEF1FA10;
inline uint32_t Fconst(uint32_t d, bool dbl, uint32_t imm8)
{
    return 0xEEB00A00 | (dbl ? 0x100 : 0) | ((imm8 >> 4) << 16) | (imm8 & 15) | RegD(d, dbl);
}

// The rounding modes as FPSCR's RMode field and as the host's, for results
// compared with the host's IEEE arithmetic.
struct HostMode {
    uint32_t rmode;
    int fe;
};
const HostMode kModes[] = {{0, FE_TONEAREST}, {1, FE_UPWARD}, {2, FE_DOWNWARD}, {3, FE_TOWARDZERO}};

inline uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }

// Random operands: denormals and zeros, values near `other` (of either
// sign), around 1, infinities and NaNs, large values and any bits.
inline uint32_t RandomSingle(std::mt19937_64 &rng, uint32_t other)
{
    switch (rng() % 8) {
    case 0: return (uint32_t)(rng() & 0x807FFFFF);  // denormals and zeros
    case 1: return (other ^ ((rng() & 1) << 31)) + (uint32_t)(rng() % 5) - 2;
    case 2: return ((rng() & 1) << 31) | (uint32_t)((120 + rng() % 16) << 23) | (uint32_t)(rng() & 0xFF);
    case 3: return ((rng() & 1) << 31) | 0x7F800000u | (uint32_t)(rng() % 3 == 0 ? 0 : rng() & 0x7FFFFF);
    case 4: return ((rng() & 1) << 31) | (uint32_t)((230 + rng() % 24) << 23) | (uint32_t)(rng() & 0x7FFFFF);
    default: return (uint32_t)rng();
    }
}

inline uint64_t RandomDouble(std::mt19937_64 &rng, uint64_t other)
{
    switch (rng() % 8) {
    case 0: return rng() & 0x800FFFFFFFFFFFFFull;
    case 1: return (other ^ ((rng() & 1) << 63)) + rng() % 5 - 2;
    case 2: return ((rng() & 1) << 63) | ((1000 + rng() % 48) << 52) | (rng() & 0xFFFF);
    case 3: return ((rng() & 1) << 63) | 0x7FF0000000000000ull | (rng() % 3 == 0 ? 0 : rng() & 0xFFFFFFFFFFFFFull);
    case 4: return ((rng() & 1) << 63) | ((2000 + rng() % 47) << 52) | (rng() & 0xFFFFFFFFFFFFFull);
    default: return rng();
    }
}

// An FPSCR for a trial of the host arithmetic: any rounding mode, FZ and
// DN or not, and half the time some cumulative exception flags already set
// (*flags_before).
inline uint32_t RandomTrialFpscr(std::mt19937_64 &rng, uint32_t *flags_before)
{
    constexpr uint32_t kCumulative = ARM_FPSCR_IOC | ARM_FPSCR_DZC | ARM_FPSCR_OFC |
                                     ARM_FPSCR_UFC | ARM_FPSCR_IXC | ARM_FPSCR_IDC;
    *flags_before = rng() % 2 ? 0u : (uint32_t)rng() & kCumulative;
    return ((uint32_t)(rng() % 4) << ARM_FPSCR_RMODE_SHIFT) |
           (rng() % 2 ? (uint32_t)ARM_FPSCR_FZ : 0u) | (rng() % 2 ? (uint32_t)ARM_FPSCR_DN : 0u) |
           *flags_before;
}

} // namespace vfp

class VfpTest : public ArmCoreTest {
protected:
    void SetUp() override
    {
        ArmCoreTest::SetUp();
        SelectVfp(44);  // a v7 core
        working_byte_order = 0;
    }

    void SelectVfp(uint32_t model)
    {
        ArmFpuType = ARM_FPU_VFP;
        ArmOptions.fpu_present = 1;
        ArmOptions.fpu_type_specified = 1;
        Select(model);
        ArmWriteCpsr(0x13);
    }

    // Runs one instruction word placed at the PC.
    void Exec(uint32_t word)
    {
        memory().Put32(ArmReadPc(), word);
        Step();
    }
    void Exec(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            Exec(w);
    }

    bool TookUndefined() const { return Mode() == 0x1B && ArmReadPc() == 4; }

    uint32_t S(uint32_t n) const { return ArmVfpSingleBits(n); }
    void SetS(uint32_t n, uint32_t bits) { ArmVfpSetSingleBits(bits, n); }
    void SetF(uint32_t n, float f) { SetS(n, vfp::FloatBits(f)); }
    float F(uint32_t n) const { return std::bit_cast<float>(S(n)); }
    uint64_t Dbits(uint32_t n) const { return ArmVfpDoubleBits(n); }
    void SetDbits(uint32_t n, uint64_t bits) { ArmVfpSetDoubleBits(bits, n); }
    void SetD(uint32_t n, double d) { SetDbits(n, vfp::DoubleBits(d)); }
    double D(uint32_t n) const { return std::bit_cast<double>(Dbits(n)); }

    uint32_t Fpscr() const { return ArmReadRegSlot(ARM_REG_FPSCR); }
    void SetFpscr(uint32_t v) { ArmWriteRegSlot(ARM_REG_FPSCR, v); }
    void SetRMode(uint32_t mode)
    {
        SetFpscr((Fpscr() & ~(3u << ARM_FPSCR_RMODE_SHIFT)) | (mode << ARM_FPSCR_RMODE_SHIFT));
    }

    // S<r> or D<r>, by precision.
    void SetOperand(uint32_t r, uint64_t bits, bool dbl)
    {
        if (dbl)
            SetDbits(r, bits);
        else
            SetS(r, (uint32_t)bits);
    }
    uint64_t Operand(uint32_t r, bool dbl) const { return dbl ? Dbits(r) : S(r); }

    // A trial of the host arithmetic: Fd, Fn and Fm (`operands`) in
    // registers 0, 1 and 2 from `fpscr`, run by `handler` in the exact
    // model alone and by the host's arithmetic as `op`. What each left in
    // register 0 and FPSCR ([0] the model's, [1] the host's), and whether
    // the host took the operation.
    struct ModelAndHost {
        uint64_t results[2];
        uint32_t flags[2];
        bool host_took;
    };
    ModelAndHost RunModelAndHost(void (*handler)(ArmDecodedInstruction *), ArmVfpHostOp op,
                                 bool dbl, uint32_t fpscr, const uint64_t (&operands)[3])
    {
        ArmDecodedInstruction inst{};
        inst.op1 = 0;
        inst.op2 = 1;
        inst.op3 = 2;
        inst.precision = dbl ? ARM_VFP_DOUBLE : ARM_VFP_SINGLE;
        ModelAndHost out{};
        for (int host = 0; host < 2; host++) {
            SetFpscr(fpscr);
            for (uint32_t r = 0; r < 3; r++)
                SetOperand(r, operands[r], dbl);
            if (host) {
                out.host_took = ArmVfpHostDataProcessing(op, inst.precision, 0, 1, 2);
            } else {
                ArmVfpHostArithmetic = false;
                handler(&inst);
                ArmVfpHostArithmetic = true;
            }
            out.results[host] = Operand(0, dbl);
            out.flags[host] = Fpscr();
        }
        return out;
    }

};
