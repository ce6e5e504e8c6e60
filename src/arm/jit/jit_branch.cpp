// Templates of branches, which end their block: B, BL, BLX to a label, CBZ
// and CBNZ to a target known when the block is made (out through the exit
// that chains to it); TBB and TBH, BX and BLX to a register and loads of
// the PC to a target computed as they run (out through the exit that looks
// it up). They touch the register file (the PC, LR, the CPSR's T bit, a
// load's base written back) and the cycle sums, and read memory on the fast
// path's terms (jit_memory.cpp); the notes and checks some options want are
// the inline case's.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include "arm/arm_config.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "disasm/arm_ids.h"

namespace arm_jit {

// The PC from the target in eax without its bit 0, as a branch writes
// it (keep_bit0: as a load of the PC in ARM state on a core without
// interworking writes it, whole); with interworking the T bit takes
// that bit first. Uses ecx.
void BlockEmitter::EmitPcWrite(bool interwork, bool keep_bit0)
{
    if (interwork) {
        mov(ecx, eax);
        and_(ecx, 1);
        shl(ecx, 5);
        and_(dword[rbx + kCpsr], ~(uint32_t)ARM_CPSR_T);
        or_(dword[rbx + kCpsr], ecx);
    }
    if (!keep_bit0)
        and_(eax, ~1u);
    mov(dword[rbx + 4 * ARM_REG_PC], eax);
    // ArmPcWritten, which a branch's inline case sets, is left alone:
    // nothing reads it between two instructions of a batch (the full
    // step clears it before its handler, the batch sets it at its end).
}

// A load of the PC that ends its block (a switch through a table, a
// veneer, a return) in the form ArmLoadPcInBank takes, on the memory
// fast path's terms and for the processor model it was made for (which
// decides the interworking); whatever the inline case would decline,
// and anything the host code does not check itself, goes to the inline
// case before anything changed. It leaves through the computed-target
// exit.
bool BlockEmitter::EmitLoadPc(const ArmJitInstruction &in, uint32_t k, uint32_t count,
                              Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool write_back = !inst->preindex || inst->writeback;
    if (inst->id != ARM_ID_LDR || (uint32_t)inst->op1 != ARM_REG_PC || k + 1 != count ||
        inst->byteAccess || base_reg > ARM_REG_PC || (base_reg == ARM_REG_PC && write_back) ||
        (inst->regForm &&
         (rm >= ARM_REG_PC || inst->shiftByReg || (write_back && rm == base_reg) ||
          inst->shiftType > ARM_SHIFT_RRX ||
          (inst->shiftType == ARM_SHIFT_RRX && inst->shiftAmount != 1))))
        return false;
    Xbyak::Label slow;
    JumpIfMode(kSlowMemory | kInstrumented, slow);
    const bool interwork = ArmModelHasBlx(ArmProcessorModel);
    EmitModelCheck(slow);

    const Xbyak::Reg32 &after = EmitTransferAddress(inst, base_reg == ARM_REG_PC);
    test(esi, 3);
    jnz(slow, T_NEAR);
    // A read that leaves a report of a read below the stack pointer is
    // the inline case's (which declines it).
    EmitReportedReadTo(slow);
    EmitPageOf(4, slow);
    mov(eax, dword[rdi + rsi]);
    if (write_back)
        mov(Reg(base_reg), after);
    // The PC is written in the old state (a Thumb-state write drops bit
    // 0), the T bit taking bit 0 where the model interworks.
    EmitPcWrite(interwork, !interwork && !thumb_);
    static_assert(ARM_CYCLE_N == 0 && ARM_CYCLE_S == 1, "xmm8 holds the N and S cycles");
    paddq(xmm8, ptr[rip + whole_cycles_ + 64]);
    jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
    L(slow);
    EmitInlineCase(in, k, next);
    return true;
}

// B and BL, which end the block: the target is known when it is made
// (the block's instruction set is fixed). The note of the branch that
// instrumented instructions want, BL's stack-alignment check and the
// trace budget are the inline case's.
bool BlockEmitter::EmitBranch(const ArmJitInstruction &in, uint32_t k, uint32_t count,
                              Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    if (k + 1 != count)
        return false;
    if ((inst->id == ARM_ID_TBB || inst->id == ARM_ID_TBH) && thumb_)
        return EmitTableBranch(in, k, next);
    const bool link = inst->id == ARM_ID_BL;
    // BLX to a label as BL, the PC as the old instruction set writes it,
    // then the other instruction set: its fixed-target exit goes into a
    // block of that set.
    const bool exchange = inst->id == ARM_ID_BLX_IMM;
    // CBZ (op3 0) and CBNZ: on to the block's end when the register says
    // so, else to the target as B goes.
    const bool compare = inst->id == ARM_ID_CBZ;
    if ((inst->id != ARM_ID_B && !link && !exchange && !compare) ||
        (exchange && !ArmModelHasBlx(ArmProcessorModel)) ||
        (compare && (!thumb_ || (uint32_t)inst->op1 >= ARM_REG_PC)))
        return false;
    Xbyak::Label slow;
    if (compare)
        JumpIfMode(kNoThumb2 | kCapturing, slow);
    else
        JumpIfMode(kInstrumented | kCapturing | (link || exchange ? kCheckedCalls : 0), slow);
    if (exchange)
        EmitModelCheck(slow);
    if (compare) {
        cmp(Reg((uint32_t)inst->op1), 0);
        if (inst->op3 == 0)
            jne(next, T_NEAR);
        else
            je(next, T_NEAR);
    }
    const uint32_t address = inst->address;
    if (link || exchange)
        mov(Reg(ARM_REG_LR), address + (thumb_ ? 5u : 4u));
    uint32_t target =
        address + (thumb_ ? 4u : 8u) + (uint32_t)(compare ? inst->op2 : inst->op1);
    if (thumb_)
        target &= ~1u;
    mov(dword[rbx + 4 * ARM_REG_PC], target);
    if (exchange && thumb_)
        and_(dword[rbx + kCpsr], ~(uint32_t)ARM_CPSR_T);
    else if (exchange)
        or_(dword[rbx + kCpsr], ARM_CPSR_T);
    jmp(BranchExit(true), T_NEAR);
    L(slow);
    mov(dword[rbx + 4 * ARM_REG_PC], address);
    EmitInlineCase(in, k, next, &BranchExit());
    return true;
}

// TBB and TBH, as ArmTableBranchInBank: the entry read through the page
// of the fast table, the PC made from it, and on through the exit to a
// computed target. A read that the stack checks would report, and
// whatever else the inline case would decline, go to it first.
bool BlockEmitter::EmitTableBranch(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t size = inst->id == ARM_ID_TBH ? 2u : 1u;
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    if (rm >= ARM_REG_PC || !inst->regForm || !inst->preindex || inst->writeback ||
        inst->shiftByReg || inst->shiftType > ARM_SHIFT_ROR ||
        (inst->shiftType != ARM_SHIFT_LSL && inst->shiftAmount == 0))
        return false;
    Xbyak::Label slow;
    JumpIfMode(kSlowMemory | kNoThumb2 | kCapturing, slow);
    if (base_reg == ARM_REG_PC)
        mov(esi, inst->address + 4u);
    else
        mov(esi, Reg(base_reg));
    mov(eax, Reg(rm));
    EmitShift(inst->shiftType, inst->shiftAmount, false);
    if (inst->updown)
        add(esi, eax);
    else
        sub(esi, eax);
    if (size > 1) {
        test(esi, size - 1);
        jnz(slow, T_NEAR);
    }
    // A read that leaves a report of a read below the stack pointer is
    // the inline case's (which leaves it to the full step).
    EmitReportedReadTo(slow);
    EmitPageOf(4, slow);
    if (size == 2)
        movzx(eax, word[rdi + rsi]);
    else
        movzx(eax, byte[rdi + rsi]);
    add(eax, eax);
    add(eax, inst->address + 4u);
    EmitPcWrite(false);
    jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
    L(slow);
    mov(dword[rbx + 4 * ARM_REG_PC], inst->address);
    EmitInlineCase(in, k, next);
    return true;
}

// BX and BLX to a register other than the PC, which end the block: the
// PC and the instruction set from the register (read before BLX writes
// LR), on the model the block was made for when it has them. The notes
// that instrumented instructions want and the stack-alignment check of
// debug flag 124 are the inline case's, as is a core without them.
bool BlockEmitter::EmitExchange(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const bool link = inst->id == ARM_ID_BLX_REG;
    if (inst->id != ARM_ID_BX && !link)
        return false;
    const uint32_t rm = (uint32_t)inst->op1;
    if (rm >= ARM_REG_PC ||
        !(link ? ArmModelHasBlx(ArmProcessorModel) : ArmModelHasBx(ArmProcessorModel)))
        return false;
    Xbyak::Label slow;
    JumpIfMode(kInstrumented | kCheckedCalls, slow);
    EmitModelCheck(slow);
    mov(eax, Reg(rm));
    if (link)
        mov(Reg(ARM_REG_LR), inst->address + (thumb_ ? 3u : 4u));
    EmitPcWrite(true);
    jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
    L(slow);
    EmitInlineCase(in, k, next);
    jmp(next, T_NEAR);
    return true;
}

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
