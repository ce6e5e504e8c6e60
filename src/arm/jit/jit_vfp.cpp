// Templates of the VFP: loads and stores of its registers (on the memory
// fast path, as jit_memory.cpp's), arithmetic, compares and conversions in
// the host's SSE arithmetic where it gives the model's bits, the flags as
// the host's MXCSR shows them, and moves between core and VFP registers,
// FMSTAT, constants and the sign-only copies. They touch the register
// file's core and VFP registers and the FPSCR's condition and cumulative
// exception flags (never its length, rounding or flush-to-zero bits), the
// chain state's flags bytes (FMSTAT) and the host's MXCSR flags (cleared
// before the inline case takes over); anything else is the model's, through
// the inline case.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include "arm/arm_vfp.h"
#include "disasm/arm_ids.h"
#include "target/simmemory.h"

namespace arm_jit {

namespace {

// The mode bit that sends a template to its inline case (which declines,
// leaving the instruction to the full step's undefined-instruction
// exception) on a VFP of single precision only, for the instructions that
// such a unit lacks.
uint32_t UnitLacks(const ArmDecodedInstruction *inst)
{
    return ArmVfpNeedsDoubleUnit(inst) ? kVfpSingleOnly : 0;
}

} // namespace

// The register-file slot of a VFP single register, or of a word of a
// double one.
uint32_t BlockEmitter::VfpSlot(uint32_t n, bool dbl, bool high)
{
    if (!dbl)
        return ARM_VFP_SINGLE_BASE + n;
    const uint32_t base = (n >= 16 && n <= 31) ? ARM_VFP_HIGH_DOUBLE_BASE + 2 * (n - 16)
                                               : ARM_VFP_SINGLE_BASE + 2 * n;
    return base + (high ? 1 : 0);
}

// VFP loads and stores of one register (immediate offset, no
// write-back; loads from the PC too) or of a block (increment after, decrement before), in
// their inline case's form, on the memory fast path's terms as the
// block transfers; whatever the inline case would decline, and anything
// the host code does not check itself, goes to it before anything
// changed.
bool BlockEmitter::EmitVfpTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    bool load;
    bool block = true;
    bool decrement = false;
    switch (inst->id) {
    case ARM_ID_FLDS: case ARM_ID_FLDD: load = true; block = false; break;
    case ARM_ID_FSTS: case ARM_ID_FSTD: load = false; block = false; break;
    case ARM_ID_FLDMIAS: case ARM_ID_FLDMIAD: load = true; break;
    case ARM_ID_FSTMIAS: case ARM_ID_FSTMIAD: load = false; break;
    case ARM_ID_FLDMDBS: case ARM_ID_FLDMDBD: load = true; decrement = true; break;
    case ARM_ID_FSTMDBS: case ARM_ID_FSTMDBD: load = false; decrement = true; break;
    default: return false;
    }
    const bool dbl = inst->precision != ARM_VFP_SINGLE;
    const uint32_t base_reg = block ? (uint32_t)inst->op1 : (uint32_t)inst->op2;
    const uint32_t first = block ? (uint32_t)inst->op2 : (uint32_t)inst->op1;
    const uint32_t count = block ? (uint32_t)inst->op3 : 1;
    // A single load relative to the PC reads from an address known
    // here, as ArmLiteralBase makes it.
    const bool literal = load && !block && base_reg == ARM_REG_PC;
    if ((base_reg >= ARM_REG_PC && !literal) || count == 0 ||
        (!block && (!inst->preindex || inst->writeback)) || (block && first + count > 32))
        return false;
    const uint32_t size = count << (dbl ? 3 : 2);

    Xbyak::Label &slow = LongLabel();
    Xbyak::Label &accessed = LongLabel();
    // Doubles above D15 where the core has them. Under a capture (the
    // trace budget's charge is the inline case's) kSlowMemory is set.
    JumpIfMode(kSlowMemory | kNoVfp | kVfpDisabled |
                   (block && dbl && first + count > 16 ? kNoArmV7 : 0) | UnitLacks(inst),
               slow);

    // esi: the first address; r8d: the base after.
    if (literal)
        mov(esi, (inst->address + (thumb_ ? 4u : 8u)) & ~3u);
    else
        mov(esi, Reg(base_reg));
    if (!block) {
        if (inst->updown)
            add(esi, (uint32_t)inst->op3);
        else
            sub(esi, (uint32_t)inst->op3);
    } else if (decrement) {
        sub(esi, size);
        mov(r8d, esi);
    } else {
        lea(r8d, ptr[esi + size]);
    }
    test(esi, 3);
    jnz(slow, T_NEAR);
    EmitBlockPage(size, slow);
    if (load) {
        EmitStackMark(slow);
    } else {
        EmitStoreChecks(size, slow);
        EmitStackWritten();
        mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
        mov(byte[rax], 0);
    }
    if (block && inst->writeback)
        mov(Reg(base_reg), r8d);
    uint32_t offset = 0;
    for (uint32_t n = first; n < first + count; n++) {
        for (uint32_t word = 0; word < (dbl ? 2u : 1u); word++) {
            const Xbyak::Address slot = dword[rbx + 4 * VfpSlot(n, dbl, word == 1)];
            if (load) {
                EmitWordReadCheck(offset);
                mov(eax, dword[rdi + offset]);
                mov(slot, eax);
            } else {
                mov(eax, slot);
                mov(dword[rdi + offset], eax);
            }
            offset += 4;
        }
    }
    // A store, or a read outside any stack range, leaves no stack read
    // to report.
    if (load && StackRangeMet())
        jmp(accessed, T_NEAR);

    EmitAccessEnd(in, k, next, slow, accessed);
    return true;
}

// The raw bits of a VFP register (single in eax, double in rax).
void BlockEmitter::LoadVfp(const Xbyak::Reg64 &to, uint32_t n, bool dbl)
{
    const Xbyak::Reg32 low = to.cvt32();
    mov(low, dword[rbx + 4 * VfpSlot(n, dbl, false)]);
    if (dbl) {
        mov(edx, dword[rbx + 4 * VfpSlot(n, dbl, true)]);
        shl(rdx, 32);
        or_(to, rdx);
    }
}

// The magnitude's bits of the value in `bits` into rcx (sign dropped),
// ZF set when it is zero.
void BlockEmitter::Magnitude(const Xbyak::Reg64 &bits, bool dbl)
{
    mov(rcx, bits);
    if (dbl) {
        btr(rcx, 63);
        test(rcx, rcx);
    } else {
        and_(ecx, 0x7FFFFFFF);
    }
}

// To slow when the value in `bits` is a denormal; rcx is left its
// exponent field (0 for a zero).
void BlockEmitter::JumpIfDenormal(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
{
    Xbyak::Label zero;
    Magnitude(bits, dbl);
    jz(zero, T_NEAR);
    shr(rcx, dbl ? 52 : 23);
    jz(slow, T_NEAR);
    L(zero);
}

// To slow unless the value in `bits` is normal or zero.
void BlockEmitter::JumpUnlessPlain(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
{
    JumpIfDenormal(bits, dbl, slow);
    cmp(ecx, dbl ? 0x7FF : 0xFF);
    je(slow, T_NEAR);
}

// To slow unless the result in rax is finite and above the smallest
// normal magnitude.
void BlockEmitter::JumpUnlessFits(bool dbl, Xbyak::Label &slow)
{
    Magnitude(rax, dbl);
    JumpUnlessMagnitudeIn(dbl, false, dbl ? 0x0010000000000001ull : 0x00800001u,
                          dbl ? 0x7FEFFFFFFFFFFFFFull : 0x7F7FFFFFu, slow);
}

// To slow unless the magnitude in rcx, ZF set by its making when it is
// zero, is zero (with zero_ok) or from low to high. Uses rdx.
void BlockEmitter::JumpUnlessMagnitudeIn(bool dbl, bool zero_ok, uint64_t low, uint64_t high,
                                         Xbyak::Label &slow)
{
    Xbyak::Label within;
    if (zero_ok)
        jz(within, T_NEAR);
    if (dbl) {
        mov(rdx, low);
        cmp(rcx, rdx);
        jb(slow, T_NEAR);
        mov(rdx, high);
        cmp(rcx, rdx);
        ja(slow, T_NEAR);
    } else {
        cmp(ecx, (uint32_t)low);
        jb(slow, T_NEAR);
        cmp(ecx, (uint32_t)high);
        ja(slow, T_NEAR);
    }
    L(within);
}

void BlockEmitter::ToXmm(const Xbyak::Xmm &x, const Xbyak::Reg64 &bits, bool dbl)
{
    if (dbl)
        movq(x, bits);
    else
        movd(x, bits.cvt32());
}

// After the host's floating-point operations of a template, before it
// changes anything: on unless they raised a flag that FPSCR does not
// hold yet (MXCSR's and FPSCR's flags are both cumulative). Inexact
// alone, with FPSCR.IXC set, changes nothing; anything else (a first
// inexact result, an invalid operation, a division by zero, an
// overflow, or a flag that code before left raised) goes to the inline
// case, the host's flags cleared first, which does the operation
// again and raises exactly its own flags. An inexact result is the
// host's rounding to nearest, taken only while ArmVfpHostArithmetic is
// on and, where the FPSCR's rounding mode decides (rounds_by_mode), it
// asks for that. Uses [rsp].
void BlockEmitter::EmitHostFlagsCheck(Xbyak::Label &slow, bool rounds_by_mode)
{
    // MXCSR's flags: invalid, denormal operand, division by zero,
    // overflow, underflow, inexact.
    constexpr uint8_t kHostInexact = 0x20;
    constexpr uint8_t kHostOthers = 0x1D;  // all but inexact and denormal
    Xbyak::Label &fresh = LongLabel();
    Xbyak::Label done;
    stmxcsr(dword[rsp]);
    test(byte[rsp], kHostOthers);
    jnz(fresh, T_NEAR);
    test(byte[rsp], kHostInexact);
    jz(done, T_NEAR);
    JumpIfMode(kNoHostVfp | (rounds_by_mode ? kVfpNotPlain : 0), fresh);
    test(byte[rbx + 4 * ARM_REG_FPSCR], ARM_FPSCR_IXC);
    jz(fresh, T_NEAR);
    L(done);
    cold_.push_back([this, &fresh, &slow] {
        L(fresh);
        and_(dword[rsp], ~0x3Fu);
        ldmxcsr(dword[rsp]);
        jmp(slow, T_NEAR);
    });
}

// To slow unless the result in rax is zero, above the smallest normal
// magnitude (below, it may have been tiny before its rounding) or
// infinite. A NaN, which only an invalid operation on operands that are
// not NaNs makes, goes there too, as the host's invalid flag would send
// it (the inline case makes the default NaN). Uses rcx and rdx.
void BlockEmitter::JumpUnlessResultTaken(bool dbl, Xbyak::Label &slow)
{
    Magnitude(rax, dbl);
    JumpUnlessMagnitudeIn(dbl, true, dbl ? 0x0010000000000001ull : 0x00800001u,
                          dbl ? 0x7FF0000000000000ull : 0x7F800000u, slow);
}

// The scalar VFP arithmetic that the batch step does in the host's
// arithmetic, under the same conditions (round to nearest; operands
// zero, normal or infinite; results, and the products of the
// multiply-accumulates, not tiny; see ArmVfpHostDataProcessing), with
// SSE, the flags as EmitHostFlagsCheck takes them; anything else goes
// to the inline case, which leaves it to the model. The fused
// multiply-accumulates have no template: their inline case is the
// handler's whole work, in the host's fma or in the model.
bool BlockEmitter::EmitVfpArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    ArmVfpHostOp op;
    switch (inst->id) {
    case ARM_ID_FADDS: case ARM_ID_FADDD: op = ArmVfpHostOp::Add; break;
    case ARM_ID_FSUBS: case ARM_ID_FSUBD: op = ArmVfpHostOp::Subtract; break;
    case ARM_ID_FMULS: case ARM_ID_FMULD: op = ArmVfpHostOp::Multiply; break;
    case ARM_ID_FNMULS: case ARM_ID_FNMULD: op = ArmVfpHostOp::NegatedMultiply; break;
    case ARM_ID_FDIVS: case ARM_ID_FDIVD: op = ArmVfpHostOp::Divide; break;
    case ARM_ID_FSQRTS: case ARM_ID_FSQRTD: op = ArmVfpHostOp::SquareRoot; break;
    case ARM_ID_FMACS: case ARM_ID_FMACD: op = ArmVfpHostOp::Fmac; break;
    case ARM_ID_FNMACS: case ARM_ID_FNMACD: op = ArmVfpHostOp::Fnmac; break;
    case ARM_ID_FMSCS: case ARM_ID_FMSCD: op = ArmVfpHostOp::Fmsc; break;
    case ARM_ID_FNMSCS: case ARM_ID_FNMSCD: op = ArmVfpHostOp::Fnmsc; break;
    default: return false;
    }
    if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
        return false;
    const bool dbl = inst->precision == ARM_VFP_DOUBLE;
    const uint32_t d = (uint32_t)inst->op1;
    const uint32_t n = (uint32_t)inst->op2;
    const uint32_t m = (uint32_t)inst->op3;
    const bool unary = op == ArmVfpHostOp::SquareRoot;
    const bool accumulates = op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac ||
                             op == ArmVfpHostOp::Fmsc || op == ArmVfpHostOp::Fnmsc;
    const bool product = accumulates || op == ArmVfpHostOp::Multiply ||
                         op == ArmVfpHostOp::NegatedMultiply;
    const uint64_t sign = dbl ? 0x8000000000000000ull : 0x80000000u;

    Xbyak::Label &slow = LongLabel();
    // No short vectors, round to nearest.
    JumpIfMode(kNoVfp | kNoHostVfp | kVfpDisabled | kVfpNotPlain | UnitLacks(inst), slow);

    // r8: n, r9: m, r10: d, as bits; each zero, normal or infinite.
    LoadVfp(r8, n, dbl);
    JumpUnlessOrdinary(r8, dbl, slow);
    if (!unary) {
        LoadVfp(r9, m, dbl);
        JumpUnlessOrdinary(r9, dbl, slow);
    }
    if (accumulates) {
        LoadVfp(r10, d, dbl);
        JumpUnlessOrdinary(r10, dbl, slow);
    }
    ToXmm(xmm1, r8, dbl);
    if (!unary)
        ToXmm(xmm2, r9, dbl);
    // The result's bits end in rax. An underflow raises the host's
    // underflow flag, which sends it to the inline case; an exact tiny
    // result does not, and goes there by its magnitude.
    if (product) {
        dbl ? mulsd(xmm1, xmm2) : mulss(xmm1, xmm2);
        dbl ? movq(rax, xmm1) : movd(eax, xmm1);
        if (accumulates) {
            // A product that underflowed to zero would leave a sum
            // that looks plain below: exactly zero only from a zero
            // operand.
            Xbyak::Label nonzero;
            Xbyak::Label zero;
            Magnitude(rax, dbl);
            jnz(nonzero, T_NEAR);
            Magnitude(r8, dbl);
            jz(zero, T_NEAR);
            Magnitude(r9, dbl);
            jnz(slow, T_NEAR);
            L(nonzero);
            JumpUnlessResultTaken(dbl, slow);
            L(zero);
        }
        if (op == ArmVfpHostOp::NegatedMultiply || op == ArmVfpHostOp::Fnmac ||
            op == ArmVfpHostOp::Fnmsc) {
            mov(rdx, sign);
            xor_(rax, rdx);
        }
        if (accumulates) {
            // Fd + P, Fd - P, P - Fd, -P - Fd with P negated above.
            ToXmm(xmm1, rax, dbl);
            ToXmm(xmm0, r10, dbl);
            if (op == ArmVfpHostOp::Fmac || op == ArmVfpHostOp::Fnmac) {
                dbl ? addsd(xmm0, xmm1) : addss(xmm0, xmm1);
                dbl ? movq(rax, xmm0) : movd(eax, xmm0);
            } else {
                dbl ? subsd(xmm1, xmm0) : subss(xmm1, xmm0);
                dbl ? movq(rax, xmm1) : movd(eax, xmm1);
            }
        }
    } else {
        switch (op) {
        case ArmVfpHostOp::Add: dbl ? addsd(xmm1, xmm2) : addss(xmm1, xmm2); break;
        case ArmVfpHostOp::Subtract: dbl ? subsd(xmm1, xmm2) : subss(xmm1, xmm2); break;
        case ArmVfpHostOp::SquareRoot: dbl ? sqrtsd(xmm1, xmm1) : sqrtss(xmm1, xmm1); break;
        default: dbl ? divsd(xmm1, xmm2) : divss(xmm1, xmm2); break;
        }
        dbl ? movq(rax, xmm1) : movd(eax, xmm1);
    }
    // With FPSCR.IXC set, a result that is finite and above the
    // smallest normal magnitude can have raised nothing but inexact:
    // the host's flags need no test.
    Xbyak::Label flags;
    Xbyak::Label taken;
    JumpIfMode(kVfpNoInexact, flags);
    JumpUnlessFits(dbl, flags);
    jmp(taken, T_NEAR);
    L(flags);
    EmitHostFlagsCheck(slow, true);
    JumpUnlessResultTaken(dbl, slow);
    L(taken);
    mov(dword[rbx + 4 * VfpSlot(d, dbl, false)], eax);
    if (dbl) {
        shr(rax, 32);
        mov(dword[rbx + 4 * VfpSlot(d, dbl, true)], eax);
    }
    EmitSlowPath(in, k, next, slow);
    return true;
}

// The FPSCR's slot.
Xbyak::Address BlockEmitter::Fpscr()
{
    return dword[rbx + 4 * ARM_REG_FPSCR];
}

// A VFP register's word: single n, or the low or high word of double n.
Xbyak::Address BlockEmitter::VfpWord(uint32_t n, bool dbl, bool high)
{
    return dword[rbx + 4 * VfpSlot(n, dbl, high)];
}

// To slow unless the value in `bits` is normal, zero or infinite:
// NaNs (whose exceptions and quieting are the model's) and denormals
// (which flush-to-zero flushes with a flag) go there. Uses rcx and rdx.
void BlockEmitter::JumpUnlessOrdinary(const Xbyak::Reg64 &bits, bool dbl, Xbyak::Label &slow)
{
    Magnitude(bits, dbl);
    JumpUnlessMagnitudeIn(dbl, true, dbl ? 0x0010000000000000ull : 0x00800000u,
                          dbl ? 0x7FF0000000000000ull : 0x7F800000u, slow);
}

// Moves between core and VFP registers, FMSTAT, FCONSTS and FCONSTD (the
// constant made here), and FCPY, FNEG and FABS, which change no bit but
// the sign (the model's copy keeps NaNs, signalling ones included, and
// denormals as they are and raises nothing): no arithmetic, the unit
// enabled and, for the copies, no short vectors. Core registers are
// other than the PC, as in the inline case's form.
bool BlockEmitter::EmitVfpMove(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t id = inst->id;
    const uint32_t op1 = (uint32_t)inst->op1;
    const uint32_t op2 = (uint32_t)inst->op2;
    const uint32_t op3 = (uint32_t)inst->op3;
    // The fields that name core registers (1: op1, 2: op2, 4: op3).
    uint32_t core = 0;
    bool copy = false;
    switch (id) {
    case ARM_ID_FMRS: case ARM_ID_FMRDH: case ARM_ID_FMRDL: core = 1; break;
    case ARM_ID_FMSR: case ARM_ID_FMDHR: case ARM_ID_FMDLR: core = 2; break;
    case ARM_ID_FMDRR: case ARM_ID_FMSRR: core = 6; break;
    case ARM_ID_FMRRD: case ARM_ID_FMRRS: core = 3; break;
    case ARM_ID_FMSTAT: case ARM_ID_FCONSTS: case ARM_ID_FCONSTD: break;
    case ARM_ID_FCPYS: case ARM_ID_FCPYD: case ARM_ID_FNEGS: case ARM_ID_FNEGD:
    case ARM_ID_FABSS: case ARM_ID_FABSD:
        copy = true;
        break;
    default: return false;
    }
    if (((core & 1) && op1 >= ARM_REG_PC) || ((core & 2) && op2 >= ARM_REG_PC) ||
        ((core & 4) && op3 >= ARM_REG_PC) || (id == ARM_ID_FMSRR && op1 >= 31) ||
        (id == ARM_ID_FMRRS && op3 >= 31) ||
        (copy && inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE))
        return false;

    Xbyak::Label &slow = LongLabel();
    JumpIfMode(kNoVfp | kVfpDisabled | UnitLacks(inst), slow);
    switch (id) {
    case ARM_ID_FMRS:
    case ARM_ID_FMRDH:
    case ARM_ID_FMRDL:
        mov(eax, VfpWord(op2, id != ARM_ID_FMRS, id == ARM_ID_FMRDH));
        mov(Reg(op1), eax);
        break;
    case ARM_ID_FMSR:
    case ARM_ID_FMDHR:
    case ARM_ID_FMDLR:
        mov(eax, Reg(op2));
        mov(VfpWord(op1, id != ARM_ID_FMSR, id == ARM_ID_FMDHR), eax);
        break;
    case ARM_ID_FMDRR:
    case ARM_ID_FMSRR: {
        const bool dbl = id == ARM_ID_FMDRR;
        mov(eax, Reg(op2));
        mov(VfpWord(op1, dbl), eax);
        mov(eax, Reg(op3));
        mov(dbl ? VfpWord(op1, true, true) : VfpWord(op1 + 1, false), eax);
        break;
    }
    case ARM_ID_FMRRD:
    case ARM_ID_FMRRS: {
        // In this order: Rt2 wins where the two are one register.
        const bool dbl = id == ARM_ID_FMRRD;
        mov(eax, VfpWord(op3, dbl));
        mov(Reg(op1), eax);
        mov(eax, dbl ? VfpWord(op3, true, true) : VfpWord(op3 + 1, false));
        mov(Reg(op2), eax);
        break;
    }
    case ARM_ID_FCONSTS:
        mov(VfpWord(op1, false), ArmVfpConstantWord(op2, false));
        break;
    case ARM_ID_FCONSTD:
        mov(VfpWord(op1, true), 0);
        mov(VfpWord(op1, true, true), ArmVfpConstantWord(op2, true));
        break;
    case ARM_ID_FMSTAT:
        mov(eax, Fpscr());
        shr(eax, 28);
        EmitFlagsFromNibble(*this);
        break;
    default: {
        // The copies: a short vector is the model's.
        const bool dbl = inst->precision == ARM_VFP_DOUBLE;
        test(Fpscr(), 7u << ARM_FPSCR_LEN_SHIFT);
        jnz(slow, T_NEAR);
        if (dbl) {
            mov(eax, VfpWord(op2, true));
            mov(VfpWord(op1, true), eax);
        }
        mov(eax, VfpWord(op2, dbl, dbl));
        if (id == ARM_ID_FNEGS || id == ARM_ID_FNEGD)
            xor_(eax, 0x80000000u);
        else if (id == ARM_ID_FABSS || id == ARM_ID_FABSD)
            and_(eax, 0x7FFFFFFFu);
        mov(VfpWord(op1, dbl, dbl), eax);
        break;
    }
    }
    EmitSlowPath(in, k, next, slow);
    return true;
}

// FCMP, FCMPE and their forms against zero: NZCV into the FPSCR. The
// host's UCOMIS raises invalid for a signalling NaN only, as FCMP does,
// and COMIS for any NaN, as FCMPE does: an unordered compare that
// raised it is the inline case's, which raises it in the FPSCR. So is
// a denormal operand under flush-to-zero (compared as a zero, with a
// flag).
bool BlockEmitter::EmitVfpCompare(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    bool with_zero;
    bool signalling;
    switch (inst->id) {
    case ARM_ID_FCMPS: case ARM_ID_FCMPD: with_zero = false; signalling = false; break;
    case ARM_ID_FCMPES: case ARM_ID_FCMPED: with_zero = false; signalling = true; break;
    case ARM_ID_FCMPZS: case ARM_ID_FCMPZD: with_zero = true; signalling = false; break;
    case ARM_ID_FCMPEZS: case ARM_ID_FCMPEZD: with_zero = true; signalling = true; break;
    default: return false;
    }
    if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
        return false;
    const bool dbl = inst->precision == ARM_VFP_DOUBLE;

    Xbyak::Label &slow = LongLabel();
    JumpIfMode(kNoVfp | kVfpDisabled | UnitLacks(inst), slow);
    LoadVfp(r8, (uint32_t)inst->op1, dbl);
    if (!with_zero)
        LoadVfp(r9, (uint32_t)inst->op2, dbl);
    Xbyak::Label unflushed;
    test(r15d, kVfpFlushToZero);
    jz(unflushed, T_NEAR);
    JumpIfDenormal(r8, dbl, slow);
    if (!with_zero)
        JumpIfDenormal(r9, dbl, slow);
    L(unflushed);
    ToXmm(xmm0, r8, dbl);
    if (with_zero)
        xorps(xmm1, xmm1);
    else
        ToXmm(xmm1, r9, dbl);
    if (signalling)
        dbl ? comisd(xmm0, xmm1) : comiss(xmm0, xmm1);
    else
        dbl ? ucomisd(xmm0, xmm1) : ucomiss(xmm0, xmm1);
    // Less: N; equal: Z and C; greater: C; unordered: C and V.
    Xbyak::Label ordered;
    Xbyak::Label made;
    jnp(ordered, T_NEAR);
    EmitHostFlagsCheck(slow, false);
    mov(eax, 0x3u << 28);
    jmp(made, T_NEAR);
    L(ordered);
    setb(al);
    sete(cl);
    setae(dl);
    movzx(eax, al);
    movzx(ecx, cl);
    movzx(edx, dl);
    shl(eax, 31);
    shl(ecx, 30);
    shl(edx, 29);
    or_(eax, ecx);
    or_(eax, edx);
    L(made);
    mov(ecx, Fpscr());
    and_(ecx, ~ARM_FPSCR_NZCV_MASK);
    or_(ecx, eax);
    mov(Fpscr(), ecx);
    EmitSlowPath(in, k, next, slow);
    return true;
}

// The conversions between integers and floating point and between the
// two sizes, where the host's conversion gives the model's bits: zero
// or normal operands (infinities too where nothing rounds), results in
// range and not tiny, and where a result is inexact, rounding to
// nearest unless the conversion is toward zero. Their flags are
// EmitHostFlagsCheck's. Anything else is the model's.
bool BlockEmitter::EmitVfpConversion(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t id = inst->id;
    enum class Kind { FromInteger, ToInteger, Widen, Narrow } kind;
    bool is_signed = false;
    bool toward_zero = false;
    bool source_double = false;
    switch (id) {
    case ARM_ID_FSITOS: case ARM_ID_FSITOD: kind = Kind::FromInteger; is_signed = true; break;
    case ARM_ID_FUITOS: case ARM_ID_FUITOD: kind = Kind::FromInteger; break;
    case ARM_ID_FTOSIS: case ARM_ID_FTOSID: case ARM_ID_FTOUIS: case ARM_ID_FTOUID:
    case ARM_ID_FTOSIZS: case ARM_ID_FTOSIZD: case ARM_ID_FTOUIZS: case ARM_ID_FTOUIZD:
        kind = Kind::ToInteger;
        is_signed = id == ARM_ID_FTOSIS || id == ARM_ID_FTOSID || id == ARM_ID_FTOSIZS ||
                    id == ARM_ID_FTOSIZD;
        toward_zero = id == ARM_ID_FTOSIZS || id == ARM_ID_FTOSIZD ||
                      id == ARM_ID_FTOUIZS || id == ARM_ID_FTOUIZD;
        source_double = id == ARM_ID_FTOSID || id == ARM_ID_FTOUID ||
                        id == ARM_ID_FTOSIZD || id == ARM_ID_FTOUIZD;
        break;
    case ARM_ID_FCVTDS: kind = Kind::Widen; break;
    case ARM_ID_FCVTSD: kind = Kind::Narrow; source_double = true; break;
    default: return false;
    }
    if (inst->precision != ARM_VFP_SINGLE && inst->precision != ARM_VFP_DOUBLE)
        return false;
    const uint32_t d = (uint32_t)inst->op1;
    const uint32_t m = (uint32_t)inst->op2;

    Xbyak::Label &slow = LongLabel();
    JumpIfMode(kNoVfp | kVfpDisabled | UnitLacks(inst), slow);
    switch (kind) {
    case Kind::FromInteger: {
        // Into the precision the instruction names, as its handler.
        const bool dbl = inst->precision == ARM_VFP_DOUBLE;
        mov(eax, VfpWord(m, false));
        if (is_signed)
            movsxd(rax, eax);
        xorps(xmm0, xmm0);
        if (dbl) {
            // Every 32-bit integer is a double.
            cvtsi2sd(xmm0, rax);
            movq(rax, xmm0);
            mov(VfpWord(d, true), eax);
            shr(rax, 32);
            mov(VfpWord(d, true, true), eax);
            break;
        }
        cvtsi2ss(xmm0, rax);
        EmitHostFlagsCheck(slow, true);
        movd(VfpWord(d, false), xmm0);
        break;
    }
    case Kind::ToInteger:
        // Rounded as the FPSCR says: the host rounds to nearest.
        if (!toward_zero) {
            test(Fpscr(), 3u << ARM_FPSCR_RMODE_SHIFT);
            jnz(slow, T_NEAR);
        }
        LoadVfp(r8, m, source_double);
        JumpUnlessPlain(r8, source_double, slow);
        ToXmm(xmm0, r8, source_double);
        if (!source_double)
            cvtss2sd(xmm0, xmm0);
        toward_zero ? cvttsd2si(rax, xmm0) : cvtsd2si(rax, xmm0);
        EmitHostFlagsCheck(slow, false);
        // Out of range is an invalid operation, and not inexact.
        if (is_signed)
            movsxd(rcx, eax);
        else
            mov(ecx, eax);
        cmp(rcx, rax);
        jne(slow, T_NEAR);
        mov(VfpWord(d, false), eax);
        break;
    case Kind::Widen:
        // Exact for every operand it takes.
        mov(eax, VfpWord(m, false));
        JumpUnlessOrdinary(rax, false, slow);
        movd(xmm0, eax);
        cvtss2sd(xmm0, xmm0);
        movq(rax, xmm0);
        mov(VfpWord(d, true), eax);
        shr(rax, 32);
        mov(VfpWord(d, true, true), eax);
        break;
    case Kind::Narrow:
        // Zeros and infinities stay what they are; anything else must
        // land above the smallest normal single (below, flush-to-zero
        // and the underflow flag have their say); an overflow raises
        // the host's flag.
        LoadVfp(r8, m, true);
        JumpUnlessOrdinary(r8, true, slow);
        movq(xmm0, r8);
        cvtsd2ss(xmm1, xmm0);
        EmitHostFlagsCheck(slow, true);
        movd(eax, xmm1);
        JumpUnlessResultTaken(false, slow);
        mov(VfpWord(d, false), eax);
        break;
    }
    EmitSlowPath(in, k, next, slow);
    return true;
}

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
