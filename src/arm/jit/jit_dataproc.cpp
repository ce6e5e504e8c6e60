// Templates of data processing: the ALU operations with the barrel
// shifter and their flags (EmitNative, which also keeps the guest registers
// a run of them reads again in host registers), multiplies, MLS, CPY and
// the 16-bit extends (EmitArithmetic), and the commonest media and
// ARMv6/ARMv7 forms: bit fields, extends, halfword multiplies, divides,
// MOVT, CLZ, byte reversals, parallel byte adds and SEL (EmitMedia). They
// touch the register file, the flags bytes of the chain state, the CPSR's
// Q and GE bits and the internal-cycle counter; what they decline goes to
// the instruction's inline case.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include "arm/arm_config.h"
#include "arm/arm_step.h"
#include "disasm/arm_ids.h"

namespace arm_jit {

// The C flag to the host's carry (CarryIn) or its opposite (BorrowIn:
// 0 - 1 borrows).
void BlockEmitter::BorrowIn(void)
{
    cmp(Flag(kFlagC), 1);
}

void BlockEmitter::CarryIn(void)
{
    BorrowIn();
    cmc();
}

// N and Z from the host's sign and zero flags.
void BlockEmitter::SetNZ(void)
{
    sets(Flag(kFlagN));
    setz(Flag(kFlagZ));
}

bool BlockEmitter::Logical(uint32_t id)
{
    return id == ARM_ID_AND || id == ARM_ID_EOR || id == ARM_ID_TST || id == ARM_ID_TEQ ||
           id == ARM_ID_ORR || id == ARM_ID_MOV || id == ARM_ID_BIC || id == ARM_ID_MVN ||
           id == ARM_ID_ORN;
}

bool BlockEmitter::WritesResult(uint32_t id)
{
    return id != ARM_ID_TST && id != ARM_ID_TEQ && id != ARM_ID_CMP && id != ARM_ID_CMN;
}

bool BlockEmitter::HasFirstOperand(uint32_t id)
{
    return id != ARM_ID_MOV && id != ARM_ID_MVN;
}

bool BlockEmitter::DataProcessing(uint32_t id)
{
    switch (id) {
    case ARM_ID_AND: case ARM_ID_EOR: case ARM_ID_SUB: case ARM_ID_RSB:
    case ARM_ID_ADD: case ARM_ID_ADC: case ARM_ID_SBC: case ARM_ID_RSC: case ARM_ID_TST:
    case ARM_ID_TEQ: case ARM_ID_CMP: case ARM_ID_CMN: case ARM_ID_ORR:
    case ARM_ID_MOV: case ARM_ID_BIC: case ARM_ID_MVN: case ARM_ID_ORN:
        return true;
    default:
        return false;
    }
}

// The shifted register operand into eax, by a constant amount, as the
// barrel shifter makes it; the carry-out in dl where it is computed,
// when the caller takes it (with_carry).
BlockEmitter::Carry BlockEmitter::EmitShift(uint32_t type, uint32_t amount, bool with_carry)
{
    if (amount == 0)
        return Carry::Keep;
    const auto carry_to_dl = [&] {
        if (with_carry)
            setc(dl);
    };
    switch (type) {
    case ARM_SHIFT_LSL:
    case ARM_SHIFT_LSR: {
        // By 32 the carry is the last bit shifted out, by more nothing.
        const bool left = type == ARM_SHIFT_LSL;
        if (amount < 32) {
            if (left)
                shl(eax, (uint8_t)amount);
            else
                shr(eax, (uint8_t)amount);
            carry_to_dl();
        } else if (amount == 32) {
            if (with_carry) {
                mov(edx, eax);
                if (left)
                    and_(edx, 1);
                else
                    shr(edx, 31);
            }
            xor_(eax, eax);
        } else {
            xor_(eax, eax);
            return Carry::Zero;
        }
        return Carry::InDl;
    }
    case ARM_SHIFT_ASR:
        if (amount < 32) {
            sar(eax, (uint8_t)amount);
            carry_to_dl();
        } else {
            if (with_carry) {
                mov(edx, eax);
                shr(edx, 31);
            }
            sar(eax, 31);
        }
        return Carry::InDl;
    case ARM_SHIFT_ROR:
        if ((amount & 31) != 0) {
            ror(eax, (uint8_t)(amount & 31));
            carry_to_dl();
        } else if (with_carry) {
            mov(edx, eax);
            shr(edx, 31);
        }
        return Carry::InDl;
    default:  // RRX: by one through the C flag
        CarryIn();
        rcr(eax, 1);
        carry_to_dl();
        return Carry::InDl;
    }
}

// The shifted register operand into eax, by the low byte of the
// register rs, as the barrel shifter makes it; the carry-out in dl when
// a logical operation sets the flags from it (with_carry). Uses ecx and
// r8d. An x86 shift takes its count modulo 32 (64 for a 64-bit one),
// the barrel shifter the whole byte: the value sits in a 64-bit
// register where a shift by 1 to 33 leaves the result in one half and
// the last bit shifted out in the host's carry, and a larger amount
// does what 33 does (no bit left, no carry) but for ASR, whose every
// amount from 32 up fills with the sign.
BlockEmitter::Carry BlockEmitter::EmitShiftByRegister(uint32_t type, uint32_t rs, bool with_carry)
{
    Xbyak::Label done;
    movzx(ecx, byte[rbx + 4 * (uint32_t)bank_[rs]]);
    // An amount of 0 leaves the value and the C flag as they are.
    if (with_carry)
        mov(dl, Flag(kFlagC));
    test(ecx, ecx);
    jz(done, T_NEAR);
    if (type != ARM_SHIFT_ROR) {
        mov(r8d, 33);
        cmp(ecx, r8d);
        cmova(ecx, r8d);
    }
    switch (type) {
    case ARM_SHIFT_LSL:
        // The value in the upper half: the result comes out there.
        shl(rax, 32);
        shl(rax, cl);
        if (with_carry)
            setc(dl);
        shr(rax, 32);
        break;
    case ARM_SHIFT_LSR:
        // eax's load cleared the upper half.
        shr(rax, cl);
        if (with_carry)
            setc(dl);
        break;
    case ARM_SHIFT_ASR:
        movsxd(rax, eax);
        sar(rax, cl);
        if (with_carry)
            setc(dl);
        break;
    default:
        // ROR: by a multiple of 32 the value is unchanged; the carry is
        // bit 31 of the result whatever the amount.
        ror(eax, cl);
        if (with_carry) {
            mov(edx, eax);
            shr(edx, 31);
        }
        break;
    }
    L(done);
    return Carry::InDl;
}

// Whether EmitNative takes the instruction, setting the flags or not
// (sets_flags): data processing in the form its inline case always
// takes, no operand or destination the PC (but for a first operand
// without S and without a shift by register, ADR's, a constant here),
// Rs of a shift by register included.
bool BlockEmitter::NativeForm(const ArmDecodedInstruction *inst, bool sets_flags)
{
    const uint32_t id = inst->id;
    if (!DataProcessing(id))
        return false;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rn = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool writes = WritesResult(id);
    if ((writes && rd >= ARM_REG_PC) ||
        (HasFirstOperand(id) && rn >= ARM_REG_PC && !PcFirst(inst)) ||
        (inst->regForm && (rm >= ARM_REG_PC ||
                           (inst->shiftByReg && inst->shiftAmount >= ARM_REG_PC))) ||
        (!writes && !sets_flags))
        return false;
    return !inst->regForm ||
           (inst->shiftType <= ARM_SHIFT_RRX &&
            (inst->shiftType != ARM_SHIFT_RRX || (!inst->shiftByReg && inst->shiftAmount == 1)));
}

// The PC as a register-shifted form's first operand reads further on,
// on some cores: the inline case's. Without S and such a shift, a
// constant here.
bool BlockEmitter::PcFirst(const ArmDecodedInstruction *inst)
{
    return HasFirstOperand(inst->id) && inst->id != ARM_ID_ORN &&
           (uint32_t)inst->op2 == ARM_REG_PC && inst->setscc == 0 &&
           !(inst->regForm && inst->shiftByReg);
}

// Whether the flags instruction k sets are written over before anything
// can read them: by an addition, subtraction or comparison with S after
// it, outside any IT block, with only data processing in host code
// between that runs whatever the flags, reads no carry and leaves the
// flags alone. Nothing leaves host code or calls out between the two.
// Not in code that stops at the budget, which may leave between any two
// instructions.
bool BlockEmitter::FlagsDeadAfter(uint32_t count, uint32_t k) const
{
    if (facts_->stops_at_budget)
        return false;
    for (uint32_t j = k + 1; j < count; j++) {
        const ArmDecodedInstruction *inst = insts_[j].inst;
        const uint32_t id = inst->id;
        if (inst->cond != 14 || it_[j].active || id == ARM_ID_ORN || id == ARM_ID_ADC ||
            id == ARM_ID_SBC || id == ARM_ID_RSC ||
            (inst->regForm && inst->shiftType == ARM_SHIFT_RRX) ||
            !NativeForm(inst, inst->setscc != 0))
            return false;
        if (inst->setscc)
            return id == ARM_ID_ADD || id == ARM_ID_SUB || id == ARM_ID_RSB ||
                   id == ARM_ID_CMP || id == ARM_ID_CMN;
    }
    return false;
}

// A data-processing instruction in a form NativeForm takes. False,
// having emitted nothing, for any other instruction.
bool BlockEmitter::EmitNative(const ArmDecodedInstruction *inst)
{
    const uint32_t id = inst->id;
    const bool sets_flags = inst->setscc != 0 && !no_flags_;
    if (!NativeForm(inst, sets_flags))
        return false;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rn = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool writes = WritesResult(id);
    const bool pc_first = PcFirst(inst);

    // The second operand in eax, or as an immediate where the operation
    // takes one.
    Carry carry;
    bool immediate = false;
    uint32_t value = 0;
    if (!inst->regForm) {
        value = (uint32_t)inst->op3;
        carry = inst->shiftAmount == 0 ? Carry::Keep : (value >> 31) ? Carry::One : Carry::Zero;
        switch (id) {
        case ARM_ID_MOV: case ARM_ID_MVN:
            if (!sets_flags) {
                mov(Reg(rd), id == ARM_ID_MOV ? value : ~value);
                ForgetHeld(rd);
                return true;
            }
            immediate = true;
            break;
        case ARM_ID_AND: case ARM_ID_TST: case ARM_ID_EOR: case ARM_ID_TEQ:
        case ARM_ID_ORR: case ARM_ID_BIC: case ARM_ID_SUB: case ARM_ID_CMP:
        case ARM_ID_ADD: case ARM_ID_CMN: case ARM_ID_ORN:
            immediate = true;
            break;
        default:
            mov(eax, value);
            break;
        }
    } else {
        ReadGuest(eax, rm);
        // The shifter's carry counts only where a logical operation
        // sets the flags.
        const bool shifter_carry = sets_flags && Logical(id);
        carry = inst->shiftByReg
                    ? EmitShiftByRegister(inst->shiftType, inst->shiftAmount, shifter_carry)
                : inst->shiftType == ARM_SHIFT_RRX
                    ? EmitShift(ARM_SHIFT_RRX, 1, shifter_carry)
                    : EmitShift(inst->shiftType, inst->shiftAmount, shifter_carry);
        // A shifted register operand costs an internal cycle, summed
        // with the chain's (xmm9's low half).
        static_assert(ARM_CYCLE_I == 2, "xmm9 holds the I and C cycles");
        paddq(xmm9, ptr[rip + whole_cycles_ + 48]);
    }

    // The result in ecx; for the arithmetic, the host's carry and
    // overflow straight after the operation.
    if (pc_first)
        mov(ecx, inst->address + (thumb_ ? 4u : 8u));
    else if (HasFirstOperand(id))
        ReadGuest(ecx, rn);
    bool inverted_carry = false;
    switch (id) {
    case ARM_ID_AND: case ARM_ID_TST:
        immediate ? and_(ecx, value) : and_(ecx, eax);
        break;
    case ARM_ID_EOR: case ARM_ID_TEQ:
        immediate ? xor_(ecx, value) : xor_(ecx, eax);
        break;
    case ARM_ID_ORR: immediate ? or_(ecx, value) : or_(ecx, eax); break;
    case ARM_ID_BIC: case ARM_ID_ORN: {
        // With the operand inverted: AND for BIC, ORR for ORN.
        const bool orn = id == ARM_ID_ORN;
        if (immediate) {
            orn ? or_(ecx, ~value) : and_(ecx, ~value);
        } else {
            not_(eax);
            orn ? or_(ecx, eax) : and_(ecx, eax);
        }
        break;
    }
    case ARM_ID_MOV:
        if (immediate) {
            mov(ecx, value);
        } else if (!sets_flags) {
            // The operand as it is.
            WriteGuest(rd, eax);
            return true;
        } else {
            mov(ecx, eax);
        }
        break;
    case ARM_ID_MVN:
        if (immediate) {
            mov(ecx, ~value);
        } else {
            mov(ecx, eax);
            not_(ecx);
        }
        break;
    // The host's subtraction sets its carry on a borrow: the
    // architecture's carry is the opposite.
    case ARM_ID_SUB: case ARM_ID_CMP:
        immediate ? sub(ecx, value) : sub(ecx, eax);
        inverted_carry = true;
        break;
    case ARM_ID_RSB: sub(eax, ecx); mov(ecx, eax); inverted_carry = true; break;
    case ARM_ID_ADD: case ARM_ID_CMN:
        immediate ? add(ecx, value) : add(ecx, eax);
        break;
    case ARM_ID_ADC:
        CarryIn();
        adc(ecx, eax);
        break;
    case ARM_ID_SBC:
        // x - y - NOT C: the borrow in is the opposite of C.
        BorrowIn();
        sbb(ecx, eax);
        inverted_carry = true;
        break;
    case ARM_ID_RSC:
        // y - x - NOT C, the operands the other way round.
        BorrowIn();
        sbb(eax, ecx);
        mov(ecx, eax);
        inverted_carry = true;
        break;
    default: break;
    }
    if (sets_flags && fuse_cond_ != kNoFusion) {
        if (Logical(id)) {
            // CMC, LAHF and SETO leave the flags alone; the tests
            // below take N and Z again.
            test(ecx, ecx);
            fused_ = EmitFusedCondition(fuse_cond_, true, false);
        } else {
            fused_ = EmitFusedCondition(fuse_cond_, false, inverted_carry);
        }
    }

    // A logical operation: N and Z from the result, C from the shifter;
    // arithmetic: all four from the host's. Not written where an
    // instruction after writes them over before anything can read them.
    if (sets_flags && !flags_dead_) {
        const bool logical = Logical(id);
        if (logical)
            test(ecx, ecx);
        SetNZ();
        if (!logical) {
            inverted_carry ? setnc(Flag(kFlagC)) : setc(Flag(kFlagC));
            seto(Flag(kFlagV));
        } else if (carry == Carry::Zero || carry == Carry::One) {
            mov(Flag(kFlagC), carry == Carry::One ? 1 : 0);
        } else if (carry == Carry::InDl) {
            mov(Flag(kFlagC), dl);
        }
    }
    if (writes)
        WriteGuest(rd, ecx);
    return true;
}

// An early-terminating multiplier's cycles on the multiplier value in
// ecx, plus `extra`, to the internal cycle counter.
void BlockEmitter::EmitMultiplierCycles(uint32_t extra)
{
    // One a byte above the lowest that is not a plain sign extension:
    // once one is, so are those above it. With the sign bit folded
    // into the others (x XOR x>>31, arithmetic), bytes 1-3 of the value
    // are a sign extension exactly while they are zero, so the count
    // is the index of its highest set bit over 8 (none: 0).
    mov(r8d, ecx);
    sar(r8d, 31);
    xor_(r8d, ecx);
    or_(r8d, 1);
    bsr(r8d, r8d);
    shr(r8d, 3);
    add(r8d, 1 + extra);
    mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[ARM_CYCLE_I]));
    add(qword[rax], r8);
}

// N and Z from the result in rax, of 32 or 64 bits, as the multiplies
// set them.
void BlockEmitter::EmitMultiplyFlags(bool wide)
{
    if (wide)
        test(rax, rax);
    else
        test(eax, eax);
    SetNZ();
}

// Multiplies, MLS, CPY and the 16-bit extends in the forms their inline
// cases take, the core's features looked at as they run (anything else
// goes to the inline case). False, having emitted nothing, for any
// other instruction or form.
bool BlockEmitter::EmitArithmetic(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t id = inst->id;
    const uint32_t op1 = (uint32_t)inst->op1;
    const uint32_t op2 = (uint32_t)inst->op2;
    const uint32_t op3 = (uint32_t)inst->op3;
    const uint32_t op4 = (uint32_t)inst->op4;
    const bool flags = inst->setscc != 0 && !no_flags_;
    Xbyak::Label &slow = LongLabel();
    switch (id) {
    case ARM_ID_MUL:
    case ARM_ID_MLA: {
        const bool acc = id == ARM_ID_MLA;
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC ||
            (acc && op4 >= ARM_REG_PC))
            return false;
        // Rd the same as Rm only where the core allows it.
        if (op1 == op2)
            JumpIfMode(kNoPcPlus8, slow);
        mov(ecx, Reg(op3));
        mov(eax, Reg(op2));
        imul(eax, ecx);
        if (acc)
            add(eax, Reg(op4));
        mov(r10d, eax);
        EmitMultiplierCycles(acc ? 1 : 0);
        mov(eax, r10d);
        mov(Reg(op1), eax);
        if (flags)
            EmitMultiplyFlags(false);
        break;
    }
    case ARM_ID_UMULL: case ARM_ID_UMLAL: case ARM_ID_SMULL: case ARM_ID_SMLAL: {
        const bool is_signed = id == ARM_ID_SMULL || id == ARM_ID_SMLAL;
        const bool acc = id == ARM_ID_UMLAL || id == ARM_ID_SMLAL;
        const uint32_t lo = op1, hi = op2, rm = op3, rs = op4;
        if (lo == hi || lo >= ARM_REG_PC || hi >= ARM_REG_PC || rm >= ARM_REG_PC ||
            rs >= ARM_REG_PC)
            return false;
        JumpIfMode(kNoLongMultiply | (lo == rm || hi == rm ? kNoPcPlus8 : 0), slow);
        if (is_signed) {
            movsxd(rax, Reg(rm));
            movsxd(rcx, Reg(rs));
        } else {
            mov(eax, Reg(rm));
            mov(ecx, Reg(rs));
        }
        imul(rax, rcx);
        if (acc) {
            mov(edx, Reg(lo));
            mov(r8d, Reg(hi));
            shl(r8, 32);
            or_(rdx, r8);
            add(rax, rdx);
        }
        mov(r10, rax);
        EmitMultiplierCycles(acc ? 2 : 1);
        mov(rax, r10);
        mov(Reg(lo), eax);
        shr(r10, 32);
        mov(Reg(hi), r10d);
        if (flags)
            EmitMultiplyFlags(true);
        break;
    }
    case ARM_ID_MLS:
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC || op4 >= ARM_REG_PC)
            return false;
        JumpIfMode(kNoThumb2, slow);
        mov(eax, Reg(op2));
        imul(eax, Reg(op3));
        mov(ecx, Reg(op4));
        sub(ecx, eax);
        mov(Reg(op1), ecx);
        break;
    case ARM_ID_CPY:
    case ARM_ID_UEXT8: case ARM_ID_UEXT16: case ARM_ID_SEXT8: case ARM_ID_SEXT16:
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
            return false;
        JumpIfMode(kNoPcPlus8, slow);
        switch (id) {
        case ARM_ID_UEXT8: movzx(eax, byte[rbx + 4 * (uint32_t)bank_[op2]]); break;
        case ARM_ID_UEXT16: movzx(eax, word[rbx + 4 * (uint32_t)bank_[op2]]); break;
        case ARM_ID_SEXT8: movsx(eax, byte[rbx + 4 * (uint32_t)bank_[op2]]); break;
        case ARM_ID_SEXT16: movsx(eax, word[rbx + 4 * (uint32_t)bank_[op2]]); break;
        default: mov(eax, Reg(op2)); break;
        }
        mov(Reg(op1), eax);
        break;
    default:
        if (!EmitMedia(inst, slow))
            return false;
        break;
    }
    EmitSlowPath(in, k, next, slow);
    return true;
}

// To slow when the core lacks a feature that no mode bit stands for
// (its value is tested as the code runs).
void BlockEmitter::JumpIfLacking(const uint32_t &feature, Xbyak::Label &slow)
{
    mov(rax, reinterpret_cast<size_t>(&feature));
    cmp(dword[rax], 0);
    je(slow, T_NEAR);
}

// The bottom or top half of a register, sign-extended, into `to`.
void BlockEmitter::LoadHalf(const Xbyak::Reg32 &to, uint32_t n, bool top)
{
    movsx(to, word[rbx + 4 * (uint32_t)bank_[n] + (top ? 2 : 0)]);
}

// The commonest of the forms whose inline case runs the handler (bit
// field extracts and inserts, extends with and without add, the
// halfword multiplies, divides, MOVT, CLZ and the byte reversals), as
// the handlers do them, to slow where the core lacks them. False,
// having emitted nothing, for any other instruction or form.
bool BlockEmitter::EmitMedia(const ArmDecodedInstruction *inst, Xbyak::Label &slow)
{
    const uint32_t id = inst->id;
    const uint32_t op1 = (uint32_t)inst->op1;
    const uint32_t op2 = (uint32_t)inst->op2;
    const uint32_t op3 = (uint32_t)inst->op3;
    const uint32_t op4 = (uint32_t)inst->op4;
    switch (id) {
    case ARM_ID_UBFX: case ARM_ID_SBFX: {
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
            return false;
        JumpIfMode(kNoThumb2, slow);
        // Fields past bit 31 run out of bits; so does a field at 32.
        const uint32_t lsb = op3;
        const uint32_t width = op4;
        if (lsb >= 32 || width == 0) {
            xor_(eax, eax);
        } else {
            mov(eax, Reg(op2));
            if (lsb)
                shr(eax, lsb);
            if (width < 32) {
                shl(eax, 32 - width);
                if (id == ARM_ID_SBFX)
                    sar(eax, 32 - width);
                else
                    shr(eax, 32 - width);
            }
        }
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_SXTB: case ARM_ID_SXTH: case ARM_ID_UXTB: case ARM_ID_UXTH:
    case ARM_ID_SXTAB: case ARM_ID_SXTAH: case ARM_ID_UXTAB: case ARM_ID_UXTAH: {
        const bool with_add = id == ARM_ID_SXTAB || id == ARM_ID_SXTAH || id == ARM_ID_UXTAB ||
                         id == ARM_ID_UXTAH;
        const bool is_signed = id == ARM_ID_SXTB || id == ARM_ID_SXTH || id == ARM_ID_SXTAB ||
                               id == ARM_ID_SXTAH;
        const bool half = id == ARM_ID_SXTH || id == ARM_ID_UXTH || id == ARM_ID_SXTAH ||
                          id == ARM_ID_UXTAH;
        const bool rotated = inst->shiftAmount != 0;
        if (op1 >= ARM_REG_PC || (with_add && op2 >= ARM_REG_PC) || !inst->regForm ||
            inst->shiftByReg || op3 >= ARM_REG_PC ||
            (rotated && (inst->shiftType != ARM_SHIFT_ROR || inst->shiftAmount >= 32)))
            return false;
        if (with_add)
            JumpIfLacking(ArmFeatArmV6Media, slow);
        else
            JumpIfMode(kNoPcPlus8, slow);
        mov(eax, Reg(op3));
        if (rotated)
            ror(eax, inst->shiftAmount);
        if (half)
            is_signed ? movsx(eax, ax) : movzx(eax, ax);
        else
            is_signed ? movsx(eax, al) : movzx(eax, al);
        if (with_add)
            add(eax, Reg(op2));
        mov(Reg(op1), eax);
        // The register operand's internal cycle.
        paddq(xmm9, ptr[rip + whole_cycles_ + 48]);
        return true;
    }
    case ARM_ID_SMULBB: case ARM_ID_SMULTB: case ARM_ID_SMULBT: case ARM_ID_SMULTT:
    case ARM_ID_SMLABB: case ARM_ID_SMLATB: case ARM_ID_SMLABT: case ARM_ID_SMLATT: {
        const bool acc = id >= ARM_ID_SMLABB;
        const uint32_t form = id - (acc ? ARM_ID_SMLABB : ARM_ID_SMULBB);
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC ||
            (acc && op4 >= ARM_REG_PC))
            return false;
        JumpIfLacking(ArmFeatArmV5TE, slow);
        // TB and TT take the top half of Rm, BT and TT of Rs.
        LoadHalf(eax, op2, form == 1 || form == 3);
        LoadHalf(ecx, op3, form >= 2);
        imul(eax, ecx);
        if (acc) {
            // Q when the sum overflows; the sum itself wraps.
            Xbyak::Label fits;
            add(eax, Reg(op4));
            jno(fits, T_NEAR);
            or_(dword[rbx + kCpsr], ARM_CPSR_Q);
            L(fits);
        }
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_BFI: case ARM_ID_BFC: {
        const bool insert = id == ARM_ID_BFI;
        if (op1 >= ARM_REG_PC || (insert && op2 >= ARM_REG_PC))
            return false;
        JumpIfMode(kNoThumb2, slow);
        const uint32_t lsb = op3 & 31;
        const uint32_t mask = (op4 >= 32 ? 0xFFFFFFFFu : (1u << op4) - 1) << lsb;
        mov(eax, Reg(op1));
        and_(eax, ~mask);
        if (insert) {
            mov(ecx, Reg(op2));
            if (lsb)
                shl(ecx, lsb);
            and_(ecx, mask);
            or_(eax, ecx);
        }
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_SDIV: case ARM_ID_UDIV: {
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
            return false;
        JumpIfLacking(ArmFeatDivide, slow);
        // A divisor of 0 gives 0.
        Xbyak::Label done;
        Xbyak::Label divide;
        mov(eax, Reg(op2));
        mov(ecx, Reg(op3));
        test(ecx, ecx);
        jnz(divide, T_NEAR);
        xor_(eax, eax);
        jmp(done, T_NEAR);
        L(divide);
        if (id == ARM_ID_SDIV) {
            // By -1 the quotient is -n, which the host's divide would
            // trap on for INT32_MIN.
            Xbyak::Label any;
            cmp(ecx, -1);
            jne(any, T_NEAR);
            neg(eax);
            jmp(done, T_NEAR);
            L(any);
            cdq();
            idiv(ecx);
        } else {
            xor_(edx, edx);
            div(ecx);
        }
        L(done);
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_MOVT:
        if (op1 >= ARM_REG_PC || inst->regForm)
            return false;
        JumpIfMode(kNoThumb2, slow);
        mov(eax, Reg(op1));
        and_(eax, 0xFFFF);
        or_(eax, op3 << 16);
        mov(Reg(op1), eax);
        return true;
    case ARM_ID_CLZ: {
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
            return false;
        Xbyak::Label has;
        Xbyak::Label zero;
        mov(rax, reinterpret_cast<size_t>(&ArmFeatArmV5TE));
        cmp(dword[rax], 0);
        jne(has, T_NEAR);
        JumpIfMode(kNoPcPlus8, slow);
        L(has);
        mov(ecx, Reg(op2));
        mov(eax, 32);
        test(ecx, ecx);
        jz(zero, T_NEAR);
        bsr(eax, ecx);
        xor_(eax, 31);
        L(zero);
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_UADD8: case ARM_ID_USUB8: {
        // The four byte lanes at once: the low seven bits of each summed
        // (or differenced) apart from the top one, whose carry out (or
        // the absence of a borrow) is its GE bit.
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
            return false;
        JumpIfLacking(ArmFeatArmV6Media, slow);
        constexpr uint32_t kTop = 0x80808080u;
        mov(eax, Reg(op2));
        mov(ecx, Reg(op3));
        mov(esi, eax);
        xor_(esi, ecx);  // a ^ b
        if (id == ARM_ID_UADD8) {
            mov(edx, eax);
            and_(edx, ~kTop);
            mov(edi, ecx);
            and_(edi, ~kTop);
            add(edx, edi);
            mov(edi, esi);
            and_(edi, kTop);
            xor_(edx, edi);  // the lanes' sums
            // Carry out: a & b, or a | b where the sum's top bit is clear.
            mov(edi, eax);
            and_(edi, ecx);
            or_(eax, ecx);
            mov(ecx, edx);
            not_(ecx);
            and_(eax, ecx);
            or_(eax, edi);
        } else {
            mov(edx, eax);
            or_(edx, kTop);
            mov(edi, ecx);
            and_(edi, ~kTop);
            sub(edx, edi);
            mov(edi, esi);
            not_(edi);
            and_(edi, kTop);
            xor_(edx, edi);  // the lanes' differences
            // Borrow out: ~a & b, or a == b in the top bit and the
            // difference's top bit set; GE where there is none.
            not_(eax);
            and_(eax, ecx);
            not_(esi);
            and_(esi, edx);
            or_(eax, esi);
            not_(eax);
        }
        mov(Reg(op1), edx);
        // Bits 7, 15, 23 and 31 to bits 16-19 of the CPSR.
        and_(eax, kTop);
        shr(eax, 7);
        imul(eax, eax, 0x204081);
        shr(eax, 21);
        and_(eax, 0xF);
        shl(eax, 16);
        mov(ecx, dword[rbx + kCpsr]);
        and_(ecx, ~0xF0000u);
        or_(ecx, eax);
        mov(dword[rbx + kCpsr], ecx);
        return true;
    }
    case ARM_ID_SEL: {
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC || op3 >= ARM_REG_PC)
            return false;
        JumpIfLacking(ArmFeatArmV6Media, slow);
        // GE bit k to byte k all ones: spread to bits 0, 8, 16 and 24,
        // then times 0xFF.
        mov(eax, dword[rbx + kCpsr]);
        shr(eax, 16);
        and_(eax, 0xF);
        imul(eax, eax, 0x204081);
        and_(eax, 0x01010101);
        imul(eax, eax, 0xFF);
        mov(ecx, Reg(op2));
        and_(ecx, eax);
        not_(eax);
        and_(eax, Reg(op3));
        or_(eax, ecx);
        mov(Reg(op1), eax);
        return true;
    }
    case ARM_ID_REV: case ARM_ID_REV16: case ARM_ID_REVSH:
        if (op1 >= ARM_REG_PC || op2 >= ARM_REG_PC)
            return false;
        JumpIfMode(kNoPcPlus8, slow);
        mov(eax, Reg(op2));
        if (id == ARM_ID_REVSH) {
            rol(ax, 8);
            movsx(eax, ax);
        } else {
            bswap(eax);
            if (id == ARM_ID_REV16)
                ror(eax, 16);
        }
        mov(Reg(op1), eax);
        return true;
    default:
        return false;
    }
}

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
