// VFP arithmetic on the host's floating point for the common case: scalar
// operations in round-to-nearest on operands that are zeros, normal numbers
// or infinities, whose results (and the products inside the
// multiply-accumulates) are not tiny. There the host's IEEE arithmetic,
// which rounds each operation correctly to nearest, gives the very bits of
// the exact model, and the exception flags the host raises are the
// architecture's: invalid operation, division by zero, overflow and
// inexact, each raised exactly where the model raises its own. Where the
// two differ, this code declines, having changed nothing, and the model
// does the operation: NaN operands (which NaN wins, and how a signalling
// one is quieted, differ), denormal operands (flush-to-zero flushes them
// with a flag the host does not have), tiny results (the architecture
// detects tininess before rounding and flushes such results under
// flush-to-zero; the host detects it after rounding) and the other
// rounding modes. An invalid operation on such operands makes the host's
// NaN, which has its sign set, where the architecture's default NaN has
// not: the result is made that default NaN.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "arm/arm_vfp.h"
#include "arm/arm_regs.h"

#if !(defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)))
#include <cfenv>
#endif

static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own type");

bool ArmVfpHostArithmetic = true;

namespace {

// The host's cumulative exception flags: cleared before an operation and
// read after it. The operands pass through Fence after the clearing, and
// the result is an input of the reading, so that the compiler can move
// the operation to neither side.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

void ClearHostFlags(void)
{
    uint32_t status;
    asm volatile("stmxcsr %0" : "=m"(status));
    status &= ~0x3Fu;
    asm volatile("ldmxcsr %0" : : "m"(status));
}

template <typename F>
inline void Fence(F &x)
{
    asm volatile("" : "+x"(x));
}

// FPSCR's flags of MXCSR's: invalid (bit 0) where FPSCR has it; division
// by zero, overflow, underflow and inexact (bits 2-5) one place higher;
// the denormal-operand flag (bit 1) has none.
template <typename F>
uint32_t HostFlagsAfter(F result)
{
    uint32_t status;
    asm volatile("stmxcsr %0" : "=m"(status) : "x"(result));
    return (status & 1) | ((status >> 1) & 0x1E);
}

#else

void ClearHostFlags(void)
{
    std::feclearexcept(FE_ALL_EXCEPT);
}

template <typename F>
inline void Fence(F &x)
{
    asm volatile("" : "+m"(x));
}

template <typename F>
uint32_t HostFlagsAfter(F result)
{
    Fence(result);
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    return ((raised & FE_INVALID) ? ARM_FPSCR_IOC : 0u) |
           ((raised & FE_DIVBYZERO) ? ARM_FPSCR_DZC : 0u) |
           ((raised & FE_OVERFLOW) ? ARM_FPSCR_OFC : 0u) |
           ((raised & FE_UNDERFLOW) ? ARM_FPSCR_UFC : 0u) |
           ((raised & FE_INEXACT) ? ARM_FPSCR_IXC : 0u);
}

#endif

// The encoding of each format. Values are classified by their bits, never
// by floating-point comparisons, which would raise flags of their own.
template <typename F>
struct Format;

template <>
struct Format<float> {
    using Bits = uint32_t;
    static constexpr Bits kSign = 0x80000000u;
    static constexpr Bits kMinNormal = 0x00800000u;
    static constexpr Bits kInfinity = 0x7F800000u;
    static constexpr Bits kDefaultNaN = 0x7FC00000u;
};

template <>
struct Format<double> {
    using Bits = uint64_t;
    static constexpr Bits kSign = 0x8000000000000000ull;
    static constexpr Bits kMinNormal = 0x0010000000000000ull;
    static constexpr Bits kInfinity = 0x7FF0000000000000ull;
    static constexpr Bits kDefaultNaN = 0x7FF8000000000000ull;
};

template <typename F>
typename Format<F>::Bits BitsOf(F x)
{
    typename Format<F>::Bits b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

template <typename F>
F ValueOf(typename Format<F>::Bits b)
{
    F x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

template <typename F>
typename Format<F>::Bits Magnitude(F x)
{
    return BitsOf(x) & ~Format<F>::kSign;
}

// Zero, normal or infinite: not a NaN or a denormal.
template <typename F>
bool Ordinary(F x)
{
    const auto a = Magnitude(x);
    return a == 0 || (a >= Format<F>::kMinNormal && a <= Format<F>::kInfinity);
}

// Nonzero and at most the smallest normal magnitude: a result that may
// have been tiny before its rounding.
template <typename F>
bool Tiny(F x)
{
    const auto a = Magnitude(x);
    return a != 0 && a <= Format<F>::kMinNormal;
}

template <typename F>
bool IsNaN(F x)
{
    return Magnitude(x) > Format<F>::kInfinity;
}

template <typename F>
F Negated(F x)
{
    return ValueOf<F>(BitsOf(x) ^ Format<F>::kSign);
}

// A product as the model makes it, or false: an exact zero only from a
// zero operand (any other is an underflow), nothing tiny, and (for the
// multiply-accumulates, nan_ok false) no NaN.
template <typename F>
bool Product(F n, F m, bool nan_ok, F *p)
{
    *p = n * m;
    if (Magnitude(*p) == 0)
        return Magnitude(n) == 0 || Magnitude(m) == 0;
    return !Tiny(*p) && (nan_ok || !IsNaN(*p));
}

template <typename F>
bool Compute(ArmVfpHostOp op, F d, F n, F m, F *out)
{
    F r;
    F p;
    switch (op) {
    case ArmVfpHostOp::Add:
        // A zero sum is an exact cancellation or a sum of zeros.
        r = n + m;
        break;
    case ArmVfpHostOp::Subtract:
        r = n - m;
        break;
    case ArmVfpHostOp::Multiply:
    case ArmVfpHostOp::NegatedMultiply:
        if (!Product(n, m, true, &r))
            return false;
        break;
    case ArmVfpHostOp::Divide:
        r = n / m;
        // A zero quotient of a nonzero dividend may be an underflow.
        if (Magnitude(r) == 0 && Magnitude(n) != 0)
            return false;
        break;
    case ArmVfpHostOp::SquareRoot:
        r = std::sqrt(n);
        break;
    case ArmVfpHostOp::Fmac:
    case ArmVfpHostOp::Fnmac:
    case ArmVfpHostOp::Fmsc:
    case ArmVfpHostOp::Fnmsc:
        // The product rounded first; Fd + P, Fd - P, P - Fd, -P - Fd.
        if (!Product(n, m, false, &p))
            return false;
        if (op == ArmVfpHostOp::Fnmac || op == ArmVfpHostOp::Fnmsc)
            p = Negated(p);
        r = (op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac) ? d + p : p - d;
        break;
    case ArmVfpHostOp::Vfma:
    case ArmVfpHostOp::Vfms:
    case ArmVfpHostOp::Vfnma:
    case ArmVfpHostOp::Vfnms:
        // Rounded once, as the host's fma does it. A zero result with no
        // zero factor is a cancellation or an underflow, whose flags and
        // flushing differ: the model's.
        if (op == ArmVfpHostOp::Vfms || op == ArmVfpHostOp::Vfnma)
            n = Negated(n);
        if (op == ArmVfpHostOp::Vfnma || op == ArmVfpHostOp::Vfnms)
            d = Negated(d);
        r = std::fma(n, m, d);
        if (Magnitude(r) == 0 && Magnitude(n) != 0 && Magnitude(m) != 0)
            return false;
        break;
    default:
        return false;
    }
    if (Tiny(r))
        return false;
    // A NaN result, from operands that are not NaNs, is an invalid
    // operation's.
    if (IsNaN(r))
        r = ValueOf<F>(Format<F>::kDefaultNaN);
    // FNMUL negates the rounded product, a NaN too.
    if (op == ArmVfpHostOp::NegatedMultiply)
        r = Negated(r);
    *out = r;
    return true;
}

inline bool Accumulates(ArmVfpHostOp op)
{
    return op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac || op == ArmVfpHostOp::Fmsc ||
           op == ArmVfpHostOp::Fnmsc || op == ArmVfpHostOp::Vfma || op == ArmVfpHostOp::Vfms ||
           op == ArmVfpHostOp::Vfnma || op == ArmVfpHostOp::Vfnms;
}

// The operation in F on the registers' values, its flags raised; false,
// having changed nothing, where the model must do it.
template <typename F>
bool Run(ArmVfpHostOp op, F fd, F fn, F fm, F *result)
{
    if (!Ordinary(fn) || !Ordinary(fm) || !Ordinary(fd))
        return false;
    ClearHostFlags();
    Fence(fd);
    Fence(fn);
    Fence(fm);
    if (!Compute(op, fd, fn, fm, result))
        return false;
    ArmVfpRaise(HostFlagsAfter(*result));
    return true;
}

} // namespace

bool ArmVfpHostDataProcessing(ArmVfpHostOp op, uint32_t precision, uint32_t d, uint32_t n,
                              uint32_t m)
{
    if (!ArmVfpHostArithmetic || op == ArmVfpHostOp::None ||
        ((ArmReadRegSlot(ARM_REG_FPSCR) >> ARM_FPSCR_RMODE_SHIFT) & 3) != 0)
        return false;
    const bool unary = op == ArmVfpHostOp::SquareRoot;
    // Zeros stand for the operands an operation does not read.
    if (precision == ARM_VFP_SINGLE) {
        const float fd = Accumulates(op) ? ValueOf<float>(ArmVfpSingleBits(d)) : 0.0f;
        const float fm = unary ? 0.0f : ValueOf<float>(ArmVfpSingleBits(m));
        float r;
        if (!Run(op, fd, ValueOf<float>(ArmVfpSingleBits(n)), fm, &r))
            return false;
        ArmVfpSetSingleBits(BitsOf(r), d);
        return true;
    }
    if (precision == ARM_VFP_DOUBLE) {
        const double fd = Accumulates(op) ? ValueOf<double>(ArmVfpDoubleBits(d)) : 0.0;
        const double fm = unary ? 0.0 : ValueOf<double>(ArmVfpDoubleBits(m));
        double r;
        if (!Run(op, fd, ValueOf<double>(ArmVfpDoubleBits(n)), fm, &r))
            return false;
        ArmVfpSetDoubleBits(BitsOf(r), d);
        return true;
    }
    return false;
}
