// VFP arithmetic on the host's floating point for the common case: scalar
// operations in round-to-nearest on normal (or zero) operands whose results,
// and the products inside the multiply-accumulates, are normal (or exact
// zeros). There the host's IEEE arithmetic, which rounds each operation
// correctly to nearest, gives the very bits of the exact model; everything
// else (other rounding modes, denormals, infinities, NaNs, overflow,
// underflow) is left to the model, which this code never changes anything
// before declining. On those operands and results the only exception flag
// an operation can raise is inexact, which the host does not tell cheaply:
// the host path runs only once FPSCR.IXC is set (the flags are cumulative,
// so an inexact result changes nothing more); until then the model
// computes, and sets the flag when it must.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "arm/arm_vfp.h"
#include "arm/arm_config.h"
#include "arm/arm_regs.h"

static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own type");

bool ArmVfpHostArithmetic = true;

namespace {

// Normal or zero: not denormal, infinite or NaN.
template <typename F>
inline bool Plain(F x)
{
    return std::isnormal(x) || x == 0;
}

// A non-zero result the model rounds alike: finite and above the smallest
// normal magnitude (where flush-to-zero could differ).
template <typename F>
inline bool Fits(F r)
{
    const F a = std::fabs(r);
    return a > std::numeric_limits<F>::min() && a <= std::numeric_limits<F>::max();
}

// A product: exactly zero only from a zero operand.
template <typename F>
inline bool Product(F n, F m, F *p)
{
    *p = n * m;
    return *p == 0 ? (n == 0 || m == 0) : Fits(*p);
}

template <typename F>
bool Compute(ArmVfpHostOp op, F d, F n, F m, F *out)
{
    F r;
    F p;
    switch (op) {
    case ArmVfpHostOp::Add:
        // A zero sum of normals is an exact cancellation.
        r = n + m;
        break;
    case ArmVfpHostOp::Subtract:
        r = n - m;
        break;
    case ArmVfpHostOp::Multiply:
    case ArmVfpHostOp::NegatedMultiply:
        if (!Product(n, m, &r))
            return false;
        if (op == ArmVfpHostOp::NegatedMultiply)
            r = -r;
        *out = r;
        return true;
    case ArmVfpHostOp::Divide:
        if (m == 0)
            return false;
        r = n / m;
        if (r == 0 && n != 0)
            return false;
        break;
    case ArmVfpHostOp::SquareRoot:
        if (!(n > 0))
            return false;
        *out = std::sqrt(n);
        return true;
    case ArmVfpHostOp::Fmac:
    case ArmVfpHostOp::Fnmac:
    case ArmVfpHostOp::Fmsc:
    case ArmVfpHostOp::Fnmsc:
        // The product rounded first; Fd + P, Fd - P, P - Fd, -P - Fd.
        if (!Product(n, m, &p))
            return false;
        if (op == ArmVfpHostOp::Fnmac || op == ArmVfpHostOp::Fnmsc)
            p = -p;
        r = (op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac) ? d + p : p - d;
        break;
    default:
        return false;
    }
    if (r != 0 && !Fits(r))
        return false;
    *out = r;
    return true;
}

inline bool Accumulates(ArmVfpHostOp op)
{
    return op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac || op == ArmVfpHostOp::Fmsc ||
           op == ArmVfpHostOp::Fnmsc;
}

} // namespace

bool ArmVfpHostDataProcessing(ArmVfpHostOp op, uint32_t precision, uint32_t d, uint32_t n,
                              uint32_t m)
{
    const uint32_t fpscr = ArmReadRegSlot(ARM_REG_FPSCR);
    if (!ArmVfpHostArithmetic || op == ArmVfpHostOp::None ||
        ((fpscr >> ARM_FPSCR_RMODE_SHIFT) & 3) != 0 || !(fpscr & ARM_FPSCR_IXC))
        return false;
    const bool unary = op == ArmVfpHostOp::SquareRoot;
    if (precision == ARM_VFP_SINGLE) {
        float fd = 0, fn, fm = 0, r;
        const uint32_t bn = ArmVfpSingleBits(n);
        std::memcpy(&fn, &bn, 4);
        if (!unary) {
            const uint32_t bm = ArmVfpSingleBits(m);
            std::memcpy(&fm, &bm, 4);
        }
        if (Accumulates(op)) {
            const uint32_t bd = ArmVfpSingleBits(d);
            std::memcpy(&fd, &bd, 4);
        }
        if (!Plain(fn) || !Plain(fm) || !Plain(fd) || !Compute(op, fd, fn, fm, &r))
            return false;
        uint32_t bits;
        std::memcpy(&bits, &r, 4);
        ArmVfpSetSingleBits(bits, d);
        return true;
    }
    if (precision == ARM_VFP_DOUBLE) {
        double fd = 0, fn, fm = 0, r;
        const uint64_t bn = ArmVfpDoubleBits(n);
        std::memcpy(&fn, &bn, 8);
        if (!unary) {
            const uint64_t bm = ArmVfpDoubleBits(m);
            std::memcpy(&fm, &bm, 8);
        }
        if (Accumulates(op)) {
            const uint64_t bd = ArmVfpDoubleBits(d);
            std::memcpy(&fd, &bd, 8);
        }
        if (!Plain(fn) || !Plain(fm) || !Plain(fd) || !Compute(op, fd, fn, fm, &r))
            return false;
        uint64_t bits;
        std::memcpy(&bits, &r, 8);
        ArmVfpSetDoubleBits(bits, d);
        return true;
    }
    return false;
}
