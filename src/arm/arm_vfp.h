// The VFP: its registers in the core register file, the enable check, the
// operand and result routines the arithmetic and conversion handlers share,
// and those handlers' building blocks.
//
// Register layout (physical slots, also the debugger's numbers): S0-S31 in
// 245-276; D0-D15 overlay them (Dn = S2n low word, S2n+1 high word); D16-D31
// in 481-512, low word first; FPSID 277, FPSCR 278, FPEXC 279, FPINST 467,
// FPINST2 468, MVFR0 17075, MVFR1 17076. The handlers use the slots
// directly: no banking and no register-number check applies.
//
// Operands are read into the extended real (arm/real96.h) exactly, computed
// there, and rounded once when written, with the rounding state each Real96
// operation reports. Results follow the architecture's floating-point rules
// for FPSCR rounding mode, flush-to-zero (inputs and results of single and
// double values; never half-precision values), default NaN and
// alternative half precision, and set the cumulative exception flags as the
// architecture does with every trap disabled. The trap enables are kept as
// written and never tested.
//
// Single-threaded: all of this works on the one global register file.
#pragma once

#include <cstdint>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/real96.h"
#include "disasm/arm_decoded.h"

enum : uint32_t {
    ARM_VFP_SINGLE_BASE = 245,       // S0
    ARM_VFP_HIGH_DOUBLE_BASE = 481,  // D16
    ARM_REG_FPSID = 277,
    ARM_REG_FPSCR = 278,
    ARM_REG_FPINST = 467,
    ARM_REG_FPINST2 = 468,
    ARM_REG_MVFR0 = 17075,
    ARM_REG_MVFR1 = 17076,
    ARM_VFP_NO_REGISTER = 17661,     // one past the last slot
};

// FPSCR fields the core interprets; the other bits are kept as written.
enum : uint32_t {
    ARM_FPSCR_NZCV_MASK = 0xF0000000,
    ARM_FPSCR_AHP = 1u << 26,
    ARM_FPSCR_DN = 1u << 25,
    ARM_FPSCR_FZ = 1u << 24,
    ARM_FPSCR_RMODE_SHIFT = 22,
    ARM_FPSCR_STRIDE_SHIFT = 20,
    ARM_FPSCR_LEN_SHIFT = 16,
    // The cumulative exception flags.
    ARM_FPSCR_IOC = 1u << 0,  // invalid operation
    ARM_FPSCR_DZC = 1u << 1,  // division by zero
    ARM_FPSCR_OFC = 1u << 2,  // overflow
    ARM_FPSCR_UFC = 1u << 3,  // underflow
    ARM_FPSCR_IXC = 1u << 4,  // inexact
    ARM_FPSCR_IDC = 1u << 7,  // input denormal (flushed to zero)
    ARM_FPEXC_EN = 1u << 30,
};

// `precision` of the decoded record.
enum : uint32_t {
    ARM_VFP_SINGLE = 0,
    ARM_VFP_DOUBLE = 1,
};

// --- Registers and the enable check -----------------------------------------------

// Made by every VFP handler before it changes anything. Passes when FPEXC.EN
// is set, or for an access to FPSID or FPEXC (system_access) while the
// unimplemented-operation hook claims nothing; otherwise takes the
// undefined-instruction exception directly (whatever the debug flags) and
// fails: the handler returns at once.
bool ArmVfpCheckEnabled(bool system_access);

// Whether a VFP of single precision only with 16 doubleword registers
// lacks the instruction as decoded, whatever the model: it is a
// double-precision data-processing instruction (arithmetic, compare, copy,
// constant, or a conversion from or to a double), or it names a register
// past D15. That unit keeps the transfers of D0-D15 to and from memory and
// core registers.
bool ArmVfpNeedsDoubleUnit(const ArmDecodedInstruction *inst);
// Whether the processor's VFP has the instruction: false only where
// ArmFeatVfpSingleOnly is set and ArmVfpNeedsDoubleUnit holds. Inline: the
// VFP handlers and inline cases ask it for every instruction.
inline bool ArmVfpUnitHas(const ArmDecodedInstruction *inst)
{
    return !ArmFeatVfpSingleOnly || !ArmVfpNeedsDoubleUnit(inst);
}
// Made by the handlers of the instructions ArmVfpNeedsDoubleUnit may name,
// first (the encoding is undefined whether or not the unit is enabled):
// where the unit lacks the instruction, takes the undefined-instruction
// exception and answers true; the handler returns at once.
inline bool ArmVfpRefused(const ArmDecodedInstruction *inst)
{
    if (ArmVfpUnitHas(inst))
        return false;
    ArmUndefinedInstruction();
    return true;
}

uint32_t ArmVfpSingleBits(uint32_t n);
void ArmVfpSetSingleBits(uint32_t bits, uint32_t n);
uint32_t ArmVfpDoubleWord(uint32_t n, bool high);
void ArmVfpSetDoubleWord(uint32_t bits, uint32_t n, bool high);
uint64_t ArmVfpDoubleBits(uint32_t n);
void ArmVfpSetDoubleBits(uint64_t bits, uint32_t n);

// Exact reads into the extended real.
void ArmVfpReadSingle(Real96 *out, uint32_t n);
void ArmVfpReadDouble(Real96 *out, uint32_t n);
void ArmVfpReadHalfLow(Real96 *out, uint32_t n);
void ArmVfpReadHalfHigh(Real96 *out, uint32_t n);
// Single for precision 0, double for 1; any other precision raises the
// undefined-instruction exception, leaves out unwritten and answers false.
bool ArmVfpReadOperand(Real96 *out, uint32_t n, uint32_t precision);

// One register from or to memory, word-aligned (only the first word's
// address is checked). A double's first word is its high word on a
// big-endian target. A failed read leaves the register as it was.
void ArmVfpLoadRegister(uint32_t n, uint32_t address, uint32_t precision);
void ArmVfpStoreRegister(uint32_t n, uint32_t address, uint32_t precision);

// FMRX/FMXR register number (0-15) to its slot; ARM_VFP_NO_REGISTER for
// numbers without a register.
uint32_t ArmVfpSystemRegisterSlot(uint32_t number);
// The bits of FCONSTS's constant from its 8-bit immediate, or (dbl) the
// high word of FCONSTD's, whose low word is 0.
uint32_t ArmVfpConstantWord(uint32_t imm8, bool dbl);
// FPSID bits 22-21: the FLDMX/FSTMX format (1: a pad word precedes the
// registers).
uint32_t ArmVfpFpsidFormat(void);
// The fixed word FSTMX writes before the registers and FLDMX requires there
// when the FPSID format is 1.
extern const uint32_t ArmVfpPadMarker;

// --- Arithmetic ---------------------------------------------------------------------

// The Real96 rounding code of FPSCR RMode (nearest, up, down, toward zero).
RoundingCode ArmVfpRoundingCode(void);

// Sets cumulative exception flags (ARM_FPSCR_IOC ...) in FPSCR.
void ArmVfpRaise(uint32_t flags);
// The flags of a rounding to a narrower format: an overflow is also inexact;
// a result that is tiny (below the format's smallest normal before
// rounding) and inexact underflows.
void ArmVfpRaiseRounding(bool inexact, bool overflow, bool tiny);
// The flags of a conversion to an integer: a NaN, or a rounded value r
// outside [low, high], is invalid; otherwise r other than the exact value
// v is inexact.
void ArmVfpRaiseInteger(double v, double r, double low, double high);

// What an operation reports with its unrounded result.
struct ArmVfpOutcome {
    int32_t state;          // roundState convention of the result
    bool exact_infinity;    // an infinite result cannot come from overflow
    bool apply_dn_fz;       // FPSCR DN and FZ apply to the result
    bool negate_after;      // the rounded result's sign is inverted (FNMUL)
};

// d: the destination's old value on entry, the unrounded result on exit;
// m is null for unary operations.
typedef void (*ArmVfpOperation)(Real96 *d, const Real96 *n, const Real96 *m,
                                uint32_t precision, ArmVfpOutcome *outcome);

// The operations that ArmVfpHostDataProcessing takes.
enum class ArmVfpHostOp {
    None,
    Add,
    Subtract,
    Multiply,
    NegatedMultiply,
    Divide,
    SquareRoot,
    Fmac,
    Fnmac,
    Fmsc,
    Fnmsc,
    // The fused multiply-accumulates, rounded once: Fd + Fn.Fm, Fd - Fn.Fm,
    // -Fd - Fn.Fm, -Fd + Fn.Fm.
    Vfma,
    Vfms,
    Vfnma,
    Vfnms,
};

// A scalar operation d = op(n, m) (the multiply-accumulates also read d) in
// the host's arithmetic, when that gives the exact model's bits and flags:
// FPSCR RMode round-to-nearest, operands zero, normal or infinite, results
// (and the products of the multiply-accumulates) not tiny, the
// multiply-accumulates' products no NaN, the fused ones' results not zero
// unless a product operand is. The exception flags the host
// raises are set in FPSCR, whatever it held before. False, having changed
// nothing, otherwise. ArmVfpHostArithmetic (on) switches it.
bool ArmVfpHostDataProcessing(ArmVfpHostOp op, uint32_t precision, uint32_t d, uint32_t n,
                              uint32_t m);
extern bool ArmVfpHostArithmetic;

// Whether the fused multiply-accumulate's handler runs it, taking no
// exception: the processor's VFP has it in the instruction's precision,
// the VFP is enabled and FPSCR selects no short vectors.
bool ArmVfpFusedRuns(const ArmDecodedInstruction *inst);

// The short-vector driver: runs the operation over the elements that FPSCR
// LEN and STRIDE select (a destination in the first bank is scalar), each
// element read just before it is computed.
void ArmVfpDataProcessing(ArmDecodedInstruction *inst, ArmVfpOperation operation, bool unary);

// Round a result into a register: by FPSCR RMode with the value's state,
// the overflow rule (largest finite value where the mode rounds away from
// infinity, unless exact_infinity), then with apply_dn_fz the default NaN
// and flush-to-zero rules.
void ArmVfpWriteSingle(const Real96 *value, uint32_t n, int32_t state, bool exact_infinity,
                       bool apply_dn_fz);
void ArmVfpWriteDouble(const Real96 *value, uint32_t n, int32_t state, bool exact_infinity,
                       bool apply_dn_fz);
// By precision; any other precision raises the undefined-instruction
// exception.
void ArmVfpWriteResult(const Real96 *value, uint32_t n, uint32_t precision, int32_t state,
                       bool exact_infinity, bool apply_dn_fz);
// As the writers with DN and FZ applied, the rounded value put back into
// value (the product of the multiply-accumulate forms).
void ArmVfpRoundToPrecision(Real96 *value, uint32_t precision, int32_t state,
                            bool exact_infinity);

// A signalling NaN operand (a first) quieted, else a quiet NaN operand
// (a first), replaces result; otherwise result stays.
void ArmVfpPropagateNaN(const Real96 *a, const Real96 *b, Real96 *result);
// An exact zero sum of operands of opposite signs (difference of equal
// signs) is -0 when rounding toward minus infinity.
void ArmVfpFixZeroSign(const Real96 *a, const Real96 *b, Real96 *result, int32_t state,
                       bool subtracting);
// With FZ, a single or double denormal operand counts as a zero of its sign.
void ArmVfpFlushInput(Real96 *x, uint32_t precision);
// The architecture's NaN for invalid operations (0x7FC00000 / 0x7FF8...).
void ArmVfpDefaultNaN(Real96 *out);

// FCMP forms: FPSCR N Z C V from comparing Fd with Fm or with +0.
void ArmVfpCompare(ArmDecodedInstruction *inst, bool with_zero);

// The square root of an IEEE double, correctly rounded to nearest; *state
// says on which side of the exact root the result lies. Negative operands
// give the default NaN, NaNs come back unchanged.
uint64_t ArmVfpDoubleSqrt(uint64_t x, int32_t *state);

// --- Conversions ----------------------------------------------------------------------

// To a 32-bit integer by FPSCR RMode or toward zero, saturating; NaNs give 0.
uint32_t ArmVfpToInt32(const Real96 *x, bool is_signed, bool toward_zero);
// Zeros, integers, infinities and NaNs are integral.
bool ArmVfpIsIntegral(const Real96 *x);
void ArmVfpFromInt32(Real96 *out, uint32_t value, bool is_signed);
// The VCVTB/VCVTT conversions (B: bits 15-0, T: bits 31-16 of Sd or Sm).
void ArmVfpHalfToFloat(ArmDecodedInstruction *inst, bool upper, bool to_single);
void ArmVfpFloatToHalf(ArmDecodedInstruction *inst, bool upper, bool from_single);
