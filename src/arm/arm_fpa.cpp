// The FPA registers, their memory images and debugger view, and the FPA
// instruction handlers.
//
// Results are rounded once, when written: the Real96 cores round to nearest
// in 64 bits and report on which side of the exact result they landed; that
// state lets the write round to single or double by the instruction's mode
// without a second rounding error, and lets a directed mode correct an
// extended result by one unit in the last place.
//
// A handler that finds the undefined-instruction exception entered stops,
// except where the instruction is defined to go on (FML, FDV, FRD with a
// precision other than single, RFC in User mode); nothing raises the
// exception a second time within one instruction, which would overwrite the
// return address of the first entry.
#include "arm/arm_fpa.h"

#include <cmath>
#include <cstring>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "sim/simerror.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"

Real96 ArmFpaRegisters[ARM_FPA_REGISTERS];

namespace {

// Operands 8-15.
constexpr double kFpaConstants[8] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 0.5, 10.0};

inline bool FpaPresent(void)
{
    return ArmFpuType == ARM_FPU_FPA;
}

inline bool BigEndianTarget(void)
{
    // Any setting but little-endian counts, the one before a load included.
    return working_byte_order != 0;
}

// Raises the undefined-instruction exception unless it was already entered
// by this instruction. True when the instruction must stop.
bool RaiseUndefined(void)
{
    if (ArmUndefinedRaised)
        return true;
    return ArmUndefinedInstruction();
}

// The rounding code of the record's rounding-mode field.
RoundingCode ModeCode(uint32_t rounding)
{
    static constexpr RoundingCode kCodes[4] = {REAL96_ROUND_NEAREST, REAL96_ROUND_UP,
                                               REAL96_ROUND_DOWN, REAL96_ROUND_TOWARD_ZERO};
    return kCodes[rounding & 3];
}

inline uint64_t Mantissa(const Real96 *x)
{
    return ((uint64_t)x->mantHi << 32) | x->mantLo;
}

inline void SetMantissa(Real96 *x, uint64_t m)
{
    x->mantHi = (uint32_t)(m >> 32);
    x->mantLo = (uint32_t)m;
}

// An extended result rounded to nearest lies within one unit in the last
// place of the exact value, on the side `state` names (1 above in
// magnitude, 2 below). A directed mode that wants the other side moves it
// one unit; the state then names the new side.
void RoundExtendedToMode(Real96 *v, uint32_t rounding, int32_t *state)
{
    const uint32_t exponent = v->signExp & REAL96_EXP_MASK;
    if (*state == REAL96_EXACT || exponent == REAL96_EXP_MASK)
        return;
    const bool negative = Real96IsNegative(v);
    const bool above = *state == REAL96_ROUNDED_UP;
    bool shrink = false;
    bool grow = false;
    switch (rounding & 3) {
    case 1:  // toward plus infinity
        shrink = negative && above;
        grow = !negative && !above;
        break;
    case 2:  // toward minus infinity
        shrink = !negative && above;
        grow = negative && !above;
        break;
    case 3:  // toward zero
        shrink = above;
        break;
    default:
        return;
    }
    uint64_t m = Mantissa(v);
    uint32_t e = exponent;
    if (shrink && m != 0) {
        m -= 1;
        if (e > 0 && (m >> 63) == 0) {
            // Stepped below the integer bit: the next binade down.
            if (e > 1) {
                e -= 1;
                m = ~0ull;
            } else {
                e = 0;
            }
        }
        *state = REAL96_ROUNDED_DOWN;
    } else if (grow) {
        m += 1;
        if (m == 0) {
            m = 1ull << 63;
            e += 1;  // all-ones exponent with this mantissa is infinity
        } else if (e == 0 && (m >> 63) != 0) {
            e = 1;
        }
        *state = REAL96_ROUNDED_UP;
    } else {
        return;
    }
    SetMantissa(v, m);
    v->signExp = (uint16_t)((v->signExp & REAL96_SIGN) | e);
}

// The result of an arithmetic operation with its rounding state: rounded by
// the record's mode to its precision and written to Fd. An extended result
// keeps the roundState the core left in it.
void WriteArithmeticResult(const ArmDecodedInstruction *inst, const Real96 *value, int32_t state)
{
    Real96 v = *value;
    if (inst->precision == ARM_FPA_EXTENDED) {
        RoundExtendedToMode(&v, inst->rounding, &state);
    } else {
        v.roundState = (uint16_t)state;
    }
    WriteFpaResult(inst, &v);
}

uint64_t Real96AsDouble(const Real96 *x)
{
    Real96 copy = *x;
    uint64_t bits;
    Real96ToDouble(&copy, &bits);
    return bits;
}

double ToHostDouble(const Real96 *x)
{
    const uint64_t bits = Real96AsDouble(x);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void FromHostDouble(double d, Real96 *out)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    DoubleToReal96(&bits, out);
}

// The FPU-type test of the data operations: without an FPA they raise the
// undefined-instruction exception and do nothing else.
bool FpaMissing(void)
{
    if (FpaPresent())
        return false;
    RaiseUndefined();
    return true;
}

typedef void (*Real96Op)(const Real96 *, const Real96 *, Real96 *, int32_t *);

// Fd = a op b with a = Fn and b = Fm, or the reverse.
void Dyadic(ArmDecodedInstruction *inst, Real96Op op, bool reverse)
{
    if (FpaMissing())
        return;
    Real96 fn, fm, result;
    ReadFpaOperand((uint32_t)inst->op2, &fn);
    ReadFpaOperand((uint32_t)inst->op3, &fm);
    int32_t state;
    if (reverse)
        op(&fm, &fn, &result, &state);
    else
        op(&fn, &fm, &result, &state);
    WriteArithmeticResult(inst, &result, state);
}

// The fast single-precision forms: any other precision raises the
// undefined-instruction exception, and the operation is carried out all
// the same.
void FastDyadic(ArmDecodedInstruction *inst, Real96Op op, bool reverse)
{
    if (inst->precision != ARM_FPA_SINGLE)
        RaiseUndefined();
    Dyadic(inst, op, reverse);
}

// Fd = f(Fn, Fm) or f(Fm, Fn) in host double precision.
void DyadicViaDouble(ArmDecodedInstruction *inst, double (*f)(double, double), bool reverse)
{
    if (FpaMissing())
        return;
    Real96 fn, fm, result;
    ReadFpaOperand((uint32_t)inst->op2, &fn);
    ReadFpaOperand((uint32_t)inst->op3, &fm);
    const double n = ToHostDouble(&fn);
    const double m = ToHostDouble(&fm);
    FromHostDouble(reverse ? f(m, n) : f(n, m), &result);
    WriteFpaResult(inst, &result);
}

// Fd = f(Fm) in host double precision; Fm is `op2`.
void MonadicViaDouble(ArmDecodedInstruction *inst, double (*f)(double))
{
    if (FpaMissing())
        return;
    Real96 fm, result;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    FromHostDouble(f(ToHostDouble(&fm)), &result);
    WriteFpaResult(inst, &result);
}

double HostPow(double x, double y) { return std::pow(x, y); }
double HostAtan2(double y, double x) { return std::atan2(y, x); }
double HostSqrt(double x) { return std::sqrt(x); }
double HostLog10(double x) { return std::log10(x); }
double HostLog(double x) { return std::log(x); }
double HostExp(double x) { return std::exp(x); }
double HostSin(double x) { return std::sin(x); }
double HostCos(double x) { return std::cos(x); }
double HostTan(double x) { return std::tan(x); }
double HostAsin(double x) { return std::asin(x); }
double HostAcos(double x) { return std::acos(x); }
double HostAtan(double x) { return std::atan(x); }
double HostNormalise(double x) { return x + 0.0; }

// |x| rounded to an integral value: down (floor), up (ceiling) or to the
// nearest with ties to even. x is not negative.
enum class Magnitude { Down, Up, Nearest };

void RoundMagnitude(const Real96 *x, Magnitude how, Real96 *out)
{
    Real96 down;
    Real96Floor(x, &down);
    down.roundState = 0;
    if (how == Magnitude::Down) {
        *out = down;
        return;
    }
    if (how == Magnitude::Up) {
        Real96Ceil(x, out);
        out->roundState = 0;
        return;
    }
    // The fraction x - floor(x) is exact; compare it with one half.
    Real96 fraction, half, one, up;
    const uint64_t kHalf = 0x3FE0000000000000ull;
    DoubleToReal96(&kHalf, &half);
    Uint32ToReal96(1, &one);
    int32_t state;
    Real96SubWithStatus(x, &down, &fraction, &state);
    const int32_t c = Real96Compare(&fraction, &half);
    if (c == 2 || c < 0) {
        *out = down;  // NaNs and infinities come back from the floor as they are
        return;
    }
    Real96AddWithStatus(&down, &one, &up, &state);
    if (c > 0) {
        *out = up;
        return;
    }
    // A tie goes to the even neighbour.
    Real96 halved, halved_floor;
    Real96MulWithStatus(&down, &half, &halved, &state);
    Real96Floor(&halved, &halved_floor);
    *out = Real96Compare(&halved, &halved_floor) == 0 ? down : up;
}

// x rounded to an integral value by the FPA rounding mode.
void RoundToIntegral(const Real96 *x, uint32_t rounding, Real96 *out)
{
    const bool negative = Real96IsNegative(x);
    Real96 magnitude = *x;
    magnitude.signExp &= REAL96_EXP_MASK;
    magnitude.roundState = 0;
    Magnitude how = Magnitude::Nearest;
    switch (rounding & 3) {
    case 1: how = negative ? Magnitude::Down : Magnitude::Up; break;
    case 2: how = negative ? Magnitude::Up : Magnitude::Down; break;
    case 3: how = Magnitude::Down; break;
    default: break;
    }
    RoundMagnitude(&magnitude, how, out);
    if (negative)
        out->signExp |= REAL96_SIGN;
}

void Compare(ArmDecodedInstruction *inst, bool negate, bool trap_unordered)
{
    const uint32_t ac = (ArmGetRegNoPc(ARM_REG_FPSR) & ARM_FPSR_AC) ? 1 : 0;
    if (FpaMissing())
        return;
    Real96 a, b;
    ReadFpaOperand((uint32_t)inst->op1, &a);
    ReadFpaOperand((uint32_t)inst->op2, &b);
    if (negate) {
        Real96 zero;
        Int32ToReal96(0, &zero);
        Real96Sub(&zero, &b, &b);
    }
    const int32_t r = Real96Compare(&a, &b);
    ArmSetNegativeFlag(r == -1 ? 1 : 0);
    ArmSetZeroFlag(r == 0 ? 1 : 0);
    ArmSetCarryFlag((r == 0 || r == 1 || (ac && r == 2)) ? 1 : 0);
    ArmSetOverflowFlag(r == 2 ? 1 : 0);
    if (trap_unordered && r == 2)
        RaiseUndefined();
}

// Reads `count` words from address on; on a failure the base write-back of
// the record is taken back.
bool ReadWords(const ArmDecodedInstruction *inst, uint32_t address, uint32_t *words, int count)
{
    for (int i = 0; i < count; i++) {
        if (!xmemread(address + 4u * (uint32_t)i, 4, &words[i])) {
            ArmLoadStoreAddress(inst, true, true);
            return false;
        }
    }
    return true;
}

bool WriteWords(const ArmDecodedInstruction *inst, uint32_t address, const uint32_t *words,
                int count)
{
    for (int i = 0; i < count; i++) {
        if (!xmemwrite(address + 4u * (uint32_t)i, words[i], 4)) {
            ArmLoadStoreAddress(inst, true, true);
            return false;
        }
    }
    return true;
}

// LFM/SFM register count: 1-3, the field value 0 meaning 4.
inline uint32_t MultipleCount(const ArmDecodedInstruction *inst)
{
    return inst->precision == 0 ? 4 : inst->precision;
}

} // namespace

// ---------------------------------------------------------------------------
// Registers

void ReadFpaOperand(uint32_t n, Real96 *out)
{
    ASSERT(n <= 15, "reg <= nf_r15", "src/sim/armmex", __LINE__, 0);
    if (!FpaPresent()) {
        RaiseUndefined();
        Real96MakeNaN(out, REAL96_NAN_DEFAULT);
        return;
    }
    if (n < ARM_FPA_REGISTERS) {
        *out = ArmFpaRegisters[n];
        return;
    }
    FromHostDouble(kFpaConstants[n - 8], out);
}

void WriteFpaRegister(uint32_t reg, const Real96 *value, uint32_t rounding, uint32_t precision,
                      uint32_t part)
{
    ASSERT(reg <= 7, "reg <= 7", "src/sim/armmex", __LINE__, 0);
    Real96 &f = ArmFpaRegisters[reg & 7];
    switch (precision) {
    case ARM_FPA_SINGLE: {
        uint32_t single;
        Real96ToSingleWithState(value, &single, ModeCode(rounding), value->roundState);
        SingleToReal96(&single, &f);
        break;
    }
    case ARM_FPA_DOUBLE: {
        uint64_t dbl;
        Real96ToDoubleWithState(value, &dbl, ModeCode(rounding), value->roundState);
        DoubleToReal96(&dbl, &f);
        break;
    }
    case ARM_FPA_EXTENDED:
        switch (part) {
        case ARM_FPA_PART_SIGN_EXP:
            f.signExp = value->signExp;
            f.roundState = value->roundState;
            break;
        case ARM_FPA_PART_MANT_HI:
            f.mantHi = value->mantHi;
            break;
        case ARM_FPA_PART_MANT_LO:
            f.mantLo = value->mantLo;
            break;
        case ARM_FPA_PART_ALL:
            f = *value;
            break;
        default:
            SysPanic("Illegal FP register write\n");
        }
        break;
    default:
        RaiseUndefined();
        break;
    }
}

void WriteFpaResult(const ArmDecodedInstruction *inst, const Real96 *value)
{
    WriteFpaRegister((uint32_t)inst->op1, value, inst->rounding, inst->precision,
                     ARM_FPA_PART_ALL);
}

uint32_t ArmFpaReadDebugWord(uint32_t reg, uint32_t word)
{
    const Real96 &f = ArmFpaRegisters[reg & 7];
    switch (word) {
    case 0: return ((uint32_t)f.signExp << 16) | f.roundState;
    case 1: return f.mantHi;
    default: return f.mantLo;
    }
}

void ArmFpaWriteDebugWord(uint32_t reg, uint32_t word, uint32_t value)
{
    Real96 v = {};
    v.signExp = (uint16_t)(value >> 16);
    v.roundState = (uint16_t)value;
    v.mantHi = value;
    v.mantLo = value;
    WriteFpaRegister(reg, &v, 0, ARM_FPA_EXTENDED, word);
}

// ---------------------------------------------------------------------------
// Memory images

void FpaWordsToExtended(uint32_t w0, uint32_t w1, uint32_t w2, Real96 *out)
{
    if (BigEndianTarget()) {
        const uint32_t t = w0;
        w0 = w2;
        w2 = t;
    }
    out->mantLo = w0;
    out->mantHi = w1;
    out->signExp = (uint16_t)w2;
    out->roundState = (uint16_t)(w2 >> 16);
}

void FpaExtendedToWords(const Real96 *value, uint32_t *w0, uint32_t *w1, uint32_t *w2)
{
    uint32_t first = value->mantLo;
    uint32_t last = value->signExp | ((uint32_t)value->roundState << 16);
    if (BigEndianTarget()) {
        const uint32_t t = first;
        first = last;
        last = t;
    }
    *w0 = first;
    *w1 = value->mantHi;
    *w2 = last;
}

void FpaWordsToDouble(uint32_t low, uint32_t high, uint64_t *out)
{
    *out = ((uint64_t)high << 32) | low;
}

void FpaDoubleToWords(const uint64_t *dbl, uint32_t *low, uint32_t *high)
{
    *low = (uint32_t)*dbl;
    *high = (uint32_t)(*dbl >> 32);
}

void FpaWordToSingle(uint32_t w, uint32_t *out)
{
    *out = w;
}

void FpaSingleToWord(const uint32_t *single, uint32_t *w)
{
    *w = *single;
}

void FpaWordToHalf(uint32_t w, uint16_t *out)
{
    *out = (uint16_t)w;
}

void CopyDouble(const uint64_t *from, uint64_t *to)
{
    *to = *from;
}

// ---------------------------------------------------------------------------
// Loads and stores

void ArmExecFpaLdf(ArmDecodedInstruction *inst)
{
    const uint32_t address = ArmLoadStoreAddress(inst, false, true);
    if (ArmUndefinedRaised)
        return;
    Real96 value;
    uint32_t words[3];
    switch (inst->precision) {
    case 0:
        if (!ReadWords(inst, address, words, 1))
            return;
        SingleToReal96(&words[0], &value);
        break;
    case 1: {
        if (!ReadWords(inst, address, words, 2))
            return;
        uint64_t dbl;
        FpaWordsToDouble(words[1], words[0], &dbl);
        DoubleToReal96(&dbl, &value);
        break;
    }
    case 2:
        if (!ReadWords(inst, address, words, 3))
            return;
        FpaWordsToExtended(words[0], words[1], words[2], &value);
        break;
    default:
        // The register keeps its value.
        SimError(false, "Floating storage type unsupported");
        return;
    }
    WriteFpaRegister((uint32_t)inst->op1, &value, 0, ARM_FPA_EXTENDED, ARM_FPA_PART_ALL);
}

void ArmExecFpaStf(ArmDecodedInstruction *inst)
{
    const uint32_t address = ArmLoadStoreAddress(inst, false, true);
    if (ArmUndefinedRaised)
        return;
    if (!FpaPresent()) {
        // Undone before the exception, so that whatever emulates the
        // instruction finds the base register as it was (and the undo does
        // not land in the Undefined mode's bank).
        ArmLoadStoreAddress(inst, true, true);
        RaiseUndefined();
        return;
    }
    ASSERT((uint32_t)inst->op1 <= 7, "reg <= 7", "src/sim/armmex", __LINE__, 0);
    Real96 value = ArmFpaRegisters[inst->op1 & 7];
    uint32_t words[3];
    switch (inst->precision) {
    case 0:
        Real96ToSingle(&value, &words[0]);
        WriteWords(inst, address, words, 1);
        break;
    case 1: {
        uint64_t dbl;
        Real96ToDouble(&value, &dbl);
        FpaDoubleToWords(&dbl, &words[1], &words[0]);
        WriteWords(inst, address, words, 2);
        break;
    }
    case 2:
        FpaExtendedToWords(&value, &words[0], &words[1], &words[2]);
        WriteWords(inst, address, words, 3);
        break;
    default:
        SimError(false, "Floating storage type unsupported");
        break;
    }
}

void ArmExecFpaLfm(ArmDecodedInstruction *inst)
{
    uint32_t address = ArmLoadStoreAddressAligned(inst, false);
    if (ArmUndefinedRaised)
        return;
    uint32_t reg = (uint32_t)inst->op1;
    for (uint32_t i = MultipleCount(inst); i > 0; i--) {
        if (reg > 7)
            reg = 0;
        uint32_t words[3];
        if (!ReadWords(inst, address, words, 3))
            return;
        Real96 value;
        FpaWordsToExtended(words[0], words[1], words[2], &value);
        WriteFpaRegister(reg, &value, 0, ARM_FPA_EXTENDED, ARM_FPA_PART_ALL);
        address += 12;
        reg++;
    }
}

void ArmExecFpaSfm(ArmDecodedInstruction *inst)
{
    uint32_t address = ArmLoadStoreAddressAligned(inst, false);
    if (ArmUndefinedRaised)
        return;
    if (!FpaPresent()) {
        // Undone before the exception: after it, the base (often r13) would
        // name the Undefined mode's bank.
        ArmLoadStoreAddressAligned(inst, true);
        RaiseUndefined();
        return;
    }
    uint32_t reg = (uint32_t)inst->op1;
    for (uint32_t i = MultipleCount(inst); i > 0; i--) {
        if (reg > 7)
            reg = 0;
        uint32_t words[3];
        FpaExtendedToWords(&ArmFpaRegisters[reg], &words[0], &words[1], &words[2]);
        if (!WriteWords(inst, address, words, 3))
            return;
        address += 12;
        reg++;
    }
}

// ---------------------------------------------------------------------------
// Dyadic operations

void ArmExecFpaAdf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96AddWithStatus, false); }
void ArmExecFpaSuf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96SubWithStatus, false); }
void ArmExecFpaRsf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96SubWithStatus, true); }
void ArmExecFpaMuf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96MulWithStatus, false); }
void ArmExecFpaDvf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96DivWithStatus, false); }
void ArmExecFpaRdf(ArmDecodedInstruction *inst) { Dyadic(inst, Real96DivWithStatus, true); }
void ArmExecFpaPow(ArmDecodedInstruction *inst) { DyadicViaDouble(inst, HostPow, false); }
void ArmExecFpaRpw(ArmDecodedInstruction *inst) { DyadicViaDouble(inst, HostPow, true); }
void ArmExecFpaFml(ArmDecodedInstruction *inst) { FastDyadic(inst, Real96MulWithStatus, false); }
void ArmExecFpaFdv(ArmDecodedInstruction *inst) { FastDyadic(inst, Real96DivWithStatus, false); }
void ArmExecFpaFrd(ArmDecodedInstruction *inst) { FastDyadic(inst, Real96DivWithStatus, true); }
// The angle of the point (Fm, Fn).
void ArmExecFpaPol(ArmDecodedInstruction *inst) { DyadicViaDouble(inst, HostAtan2, false); }

// Fn - n x Fm with n the quotient Fn / Fm truncated toward zero. The
// quotient is truncated as an extended value, not through a 32-bit integer,
// so that quotients beyond 2^31 still leave a remainder below Fm.
void ArmExecFpaRmf(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fn, fm;
    ReadFpaOperand((uint32_t)inst->op2, &fn);
    ReadFpaOperand((uint32_t)inst->op3, &fm);
    if (Real96IsInfinite(&fm) && !Real96IsNaN(&fn) && !Real96IsInfinite(&fn)) {
        WriteArithmeticResult(inst, &fn, REAL96_EXACT);
        return;
    }
    Real96 quotient, n, product, result;
    Real96Div(&fn, &fm, &quotient);
    RoundToIntegral(&quotient, 3, &n);
    Real96Mul(&n, &fm, &product);
    int32_t state;
    Real96SubWithStatus(&fn, &product, &result, &state);
    WriteArithmeticResult(inst, &result, state);
}

// ---------------------------------------------------------------------------
// Monadic operations

void ArmExecFpaMvf(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fm;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    WriteFpaResult(inst, &fm);
}

void ArmExecFpaMnf(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fm;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    fm.signExp ^= REAL96_SIGN;
    WriteFpaResult(inst, &fm);
}

void ArmExecFpaAbs(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fm;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    fm.signExp &= REAL96_EXP_MASK;
    WriteFpaResult(inst, &fm);
}

// Rounds to an integral value by the instruction's rounding mode: to
// nearest (ties to even), toward plus infinity, toward minus infinity or
// toward zero; the sign of a zero result is the operand's.
void ArmExecFpaRnd(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fm, result;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    RoundToIntegral(&fm, inst->rounding, &result);
    WriteFpaResult(inst, &result);
}

void ArmExecFpaUrd(ArmDecodedInstruction *inst) { ArmExecFpaRnd(inst); }
void ArmExecFpaSqt(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostSqrt); }
void ArmExecFpaLog(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostLog10); }
void ArmExecFpaLgn(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostLog); }
void ArmExecFpaExp(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostExp); }
void ArmExecFpaSin(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostSin); }
void ArmExecFpaCos(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostCos); }
void ArmExecFpaTan(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostTan); }
void ArmExecFpaAsn(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostAsin); }
void ArmExecFpaAcs(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostAcos); }
void ArmExecFpaAtn(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostAtan); }
void ArmExecFpaNrm(ArmDecodedInstruction *inst) { MonadicViaDouble(inst, HostNormalise); }

// ---------------------------------------------------------------------------
// Integer conversions and status transfers

void ArmExecFpaFlt(ArmDecodedInstruction *inst)
{
    const uint32_t rd = ArmGetRegNoPc((uint32_t)inst->op2);
    if (ArmUndefinedRaised)
        return;
    Real96 value;
    Int32ToReal96((int32_t)rd, &value);
    WriteFpaResult(inst, &value);
}

// Rounds by the instruction's rounding mode (FIXZ truncates); values beyond
// the 32-bit range saturate to 0x7fffffff or 0x80000000.
void ArmExecFpaFix(ArmDecodedInstruction *inst)
{
    if (FpaMissing())
        return;
    Real96 fm;
    ReadFpaOperand((uint32_t)inst->op2, &fm);
    int32_t result;
    switch (inst->rounding) {
    case 0:
        Real96ToInt32Nearest(&fm, &result);
        break;
    case 3:
        Real96ToInt32Trunc(&fm, &result);
        break;
    default: {
        Real96 integral;
        RoundToIntegral(&fm, inst->rounding, &integral);
        Real96ToInt32Trunc(&integral, &result);
        break;
    }
    }
    ArmSetRegNoPc((uint32_t)inst->op1, (uint32_t)result);
}

void ArmExecFpaWfs(ArmDecodedInstruction *inst)
{
    const uint32_t value = ArmGetRegNoPc((uint32_t)inst->op1);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc(ARM_REG_FPSR, value);
}

void ArmExecFpaRfs(ArmDecodedInstruction *inst)
{
    ArmSetRegNoPc((uint32_t)inst->op1, ArmGetReg(ARM_REG_FPSR));
}

// The control register is not modelled: writes vanish.
void ArmExecFpaWfc(ArmDecodedInstruction *)
{
    if (ArmCurrentModeIndex() == ARM_MODE_USER)
        RaiseUndefined();
}

// Reads 0. In User mode the instruction raises the undefined-instruction
// exception and still writes 0 to Rd: to the Rd of the mode it ran in, and
// never to the PC, which holds the vector by then.
void ArmExecFpaRfc(ArmDecodedInstruction *inst)
{
    if (ArmCurrentModeIndex() != ARM_MODE_USER) {
        ArmSetRegNoPc((uint32_t)inst->op1, 0);
        return;
    }
    const uint32_t slot = ArmPhysicalRegister((uint32_t)inst->op1);
    if (RaiseUndefined()) {
        if (slot != ARM_REG_PC)
            ArmWriteRegSlot(slot, 0);
        return;
    }
    ArmSetRegNoPc((uint32_t)inst->op1, 0);
}

// ---------------------------------------------------------------------------
// Comparisons

void ArmExecFpaCmf(ArmDecodedInstruction *inst) { Compare(inst, false, false); }
void ArmExecFpaCnf(ArmDecodedInstruction *inst) { Compare(inst, true, false); }
void ArmExecFpaCmfe(ArmDecodedInstruction *inst) { Compare(inst, false, true); }
void ArmExecFpaCnfe(ArmDecodedInstruction *inst) { Compare(inst, true, true); }
