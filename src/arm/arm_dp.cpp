// Branches (B, BL, BX, BLX) and the sixteen data-processing operations, with
// the barrel shifter and the operand and result rules they share with the
// other handler groups.
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_inbank.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/simstate.h"

// ---------------------------------------------------------------------------
// Processor models

bool ArmModelHasBx(uint32_t model)
{
    // A model number that is not listed counts as having BX.
    switch (model) {
    case 0: case 1: case 3: case 4: case 5: case 59:
        return false;
    default:
        return true;
    }
}

bool ArmModelHasBlx(uint32_t model)
{
    // Every model without BX is listed here too; models such as 2, 6 and 12 have BX but no BLX.
    switch (model) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 12: case 13: case 14: case 16:
    case 49: case 50: case 57: case 59: case 60: case 62: case 67: case 89:
        return false;
    default:
        return true;
    }
}

bool ArmModeHasSpsr(void)
{
    // The range test needs the modes with an SPSR to hold consecutive indexes, with User and
    // System outside them.
    const uint32_t index = ArmCurrentModeIndex();
    return index >= ARM_MODE_FIQ && index <= ARM_MODE_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Shifter and operands

uint32_t ArmReadFirstOperand(uint32_t reg, const ArmDecodedInstruction *inst)
{
    // In ARM state the PC reads as the instruction's address plus 8, or plus 12 when a register
    // gives the shift amount: 0x8008 or 0x800C for an instruction at 0x8000.
    return ArmReadOperandReg(reg, inst->shiftByReg ? 12 : 8);
}

void ArmWriteDpResult(uint32_t reg, uint32_t value, const ArmDecodedInstruction *inst)
{
    if (reg != ARM_REG_PC) {
        ArmSetRegNotePc(reg, value);
        return;
    }
    if (inst->setscc) {
        // An exception return; User and System mode have no SPSR to return
        // with.
        if (!ArmModeHasSpsr()) {
            // The value is dropped either way: an exception taken has already put its vector in
            // the PC, and a suppressed one leaves the PC alone.
            ArmUndefinedInstruction();
            return;
        }
        // The SPSR is read while the old mode is still current, and the status is restored before
        // the PC is written below.
        ArmExceptionReturn(ArmGetReg(ARM_REG_SPSR));
    } else if (ArmFeatArmV7 && !ArmInThumbState()) {
        // From ARM state on ARMv7 the write acts like BX: 0x8001 selects Thumb state and continues
        // at 0x8000.
        ArmSetThumbBit(value & 1);
        value &= ~1u;
    }
    // Only a write to the PC costs these two extra cycles.
    ArmCycleCounters[ARM_CYCLE_N] += 1;
    ArmCycleCounters[ARM_CYCLE_S] += 1;
    ArmSetRegNotePc(ARM_REG_PC, value);
}

// ---------------------------------------------------------------------------
// Data processing

using DpOp = ArmDpOp;

namespace {

bool Instrumented(void)
{
    return DebugFlag(DF_instrumented_insts);
}

void CheckTaskSwitch(void)
{
    if (arm_services.trace_check_task_switch)
        arm_services.trace_check_task_switch(ArmCurrentPc, 0);
}

// Kept out of line so that the common case above costs its handler no
// saving of registers.
template <DpOp op>
__attribute__((noinline)) void DataProcessingFull(ArmDecodedInstruction *inst)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const bool pc_return = ArmDpWritesResult(op) && inst->setscc && rd == ARM_REG_PC;
    // An exception return from a mode without an SPSR is rejected before the
    // instruction changes anything, flags included. With the exception
    // suppressed the flags are set and nothing is written.
    const bool bad_return = pc_return && !ArmModeHasSpsr();
    // ArmUndefinedInstruction answers false under debug flag 112 or during a debugger access; only
    // then does a bad return run on to the flag update.
    if (bad_return && ArmUndefinedInstruction())
        return;
    // TST, TEQ, CMP and CMN exist only to set flags, so the decoder must deliver them with setscc
    // on.
    if (!ArmDpWritesResult(op))
        ASSERT(inst->setscc, "inst->setscc", "src/arm/arm_dp", __LINE__, 0);

    uint32_t op2;
    uint32_t shifter_carry;
    ArmOperand2(inst, &op2, &shifter_carry);
    const uint32_t rn = ArmDpHasFirstOperand(op) ? ArmReadFirstOperand((uint32_t)inst->op2, inst) : 0;

    uint32_t carry = shifter_carry;
    uint32_t overflow;
    // The ALU gets the status from before the flag update, because ADC, SBC and RSC need the old
    // C. Carry goes in as the shifter's carry-out and comes back as the new C; overflow has no
    // initial value, so the ALU must store it for every operation.
    const uint32_t result = ArmAlu<op>(rn, op2, ArmReadCpsr(), &carry, &overflow);

    // Carry and overflow must be exactly 0 or 1, as they are shifted in unmasked. CMP of two equal
    // values gives result 0, carry 1 and overflow 0, so the top four bits become 0x6.
    if (inst->setscc) {
        // N Z C V in one write of the status register.
        ArmWriteCpsr((ArmReadCpsr() & 0x0FFFFFFFu) | (result & 0x80000000u) |
                     ((uint32_t)(result == 0) << 30) | (carry << 29) | (overflow << 28));
    }
    if (!ArmDpWritesResult(op) || bad_return)
        return;

    if (op == DpOp::Mov) {
        if (inst->setscc && rd == ARM_REG_PC) {
            ArmExceptionReturn(ArmGetReg(ARM_REG_SPSR));
            CheckTaskSwitch();
        }
        if (Instrumented() && rd == ARM_REG_PC)
            ArmNoteBranches(ArmBranchNotes(inst));
        // The status has been restored above, so the PC is written directly. ArmWriteDpResult
        // would make a second exception return, and after a return to User mode it would find no
        // SPSR and raise the undefined-instruction exception.
        if (inst->setscc && rd == ARM_REG_PC) {
            ArmWritePc(result);
            ArmPcWritten = 1;
        } else {
            ArmWriteDpResult(rd, result, inst);
        }
        return;
    }
    // This covers returns such as SUBS PC, LR, #4. The check runs before ArmWriteDpResult restores
    // the status, whereas the MOV path runs it afterwards.
    if (op == DpOp::Sub && pc_return)
        CheckTaskSwitch();
    ArmWriteDpResult(rd, result, inst);
}

template <DpOp op>
inline void DataProcessing(ArmDecodedInstruction *inst)
{
    // A false answer sends the instruction through the full path from its start, so the in-bank
    // attempt must not have changed any state by then.
    if (!ArmDataProcessingInBank<op>(inst, ArmBatchBankNow()))
        DataProcessingFull<op>(inst);
}

void CheckStackAlignment(void)
{
    // The ARM procedure call standard wants SP to be a multiple of 8 at calls between functions;
    // the check runs only with this debug flag.
    if (DebugFlag(124))
        ArmCheckAlignment(ArmGetReg(ARM_REG_SP), 8);
}

} // namespace

// The handlers differ only in the template argument, so tests such as op == DpOp::Mov are settled
// separately for each operation at compile time.
void ArmExecAnd(ArmDecodedInstruction *inst) { DataProcessing<DpOp::And>(inst); }
void ArmExecEor(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Eor>(inst); }
void ArmExecSub(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Sub>(inst); }
void ArmExecRsb(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Rsb>(inst); }
void ArmExecAdd(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Add>(inst); }
void ArmExecAdc(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Adc>(inst); }
void ArmExecSbc(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Sbc>(inst); }
void ArmExecRsc(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Rsc>(inst); }
void ArmExecTst(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Tst>(inst); }
void ArmExecTeq(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Teq>(inst); }
void ArmExecCmp(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Cmp>(inst); }
void ArmExecCmn(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Cmn>(inst); }
void ArmExecOrr(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Orr>(inst); }
void ArmExecMov(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Mov>(inst); }
void ArmExecBic(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Bic>(inst); }
void ArmExecMvn(ArmDecodedInstruction *inst) { DataProcessing<DpOp::Mvn>(inst); }

// ---------------------------------------------------------------------------
// Branches

void ArmExecB(ArmDecodedInstruction *inst)
{
    if (ArmBranchInBank(inst))
        return;
    ArmBranchTaken(inst);
    if (Instrumented())
        ArmNoteBranches(ArmBranchNotes(inst));
}

void ArmExecBl(ArmDecodedInstruction *inst)
{
    if (ArmBranchLinkInBank(inst, ArmBatchBankNow()))
        return;
    // Both LR and the target derive from this address, so it is read before the PC changes.
    const uint32_t address = ArmReadPc();
    ArmTraceBudgetCharge(1);
    const bool thumb = ArmInThumbState();
    // LR points past the 4-byte instruction, with bit 0 set in Thumb state so that BX LR returns
    // to Thumb: a BL at 0x8000 leaves 0x8005, or 0x8004 in ARM state.
    ArmSetReg(ARM_REG_LR, address + (thumb ? 5 : 4));
    // The addition is modulo 2^32, so a backward offset of -8 is added as 0xFFFFFFF8 and wraps to
    // the lower address.
    ArmWritePc(ArmBranchBase(address) + (uint32_t)inst->op1);
    ArmPcWritten = 1;
    if (!thumb)
        CheckStackAlignment();
    if (Instrumented())
        ArmNoteBranches(ArmBranchNotes(inst));
}

void ArmExecBlxImm(ArmDecodedInstruction *inst)
{
    ArmTraceBudgetCharge(1);
    // When the exception is suppressed the branch is carried out even on a model without BLX.
    if (!ArmModelHasBlx(ArmProcessorModel) && ArmUndefinedInstruction())
        return;
    const uint32_t address = ArmReadPc();
    const bool thumb = ArmInThumbState();
    ArmSetReg(ARM_REG_LR, address + (thumb ? 5 : 4));
    // The PC is written in the old state, so a Thumb-state write drops bit 0.
    ArmWritePc(ArmBranchBase(address) + (uint32_t)inst->op1);
    // This form always switches state, using the state sampled before the branch; bit 0 of LR
    // keeps that state for the return.
    ArmSetThumbBit(thumb ? 0 : 1);
    ArmPcWritten = 1;
    CheckStackAlignment();
    if (Instrumented())
        ArmNoteBranches(ArmBranchNotes(inst));
}

void ArmExecBx(ArmDecodedInstruction *inst)
{
    if (ArmBranchExchangeInBank(inst, ArmBatchBankNow()))
        return;
    // The target is read as an operand, so BX PC in ARM state goes to the instruction's address
    // plus 8.
    const uint32_t target = ArmReadOperandReg((uint32_t)inst->op1, 8);
    if (!ArmModelHasBx(ArmProcessorModel) && ArmUndefinedInstruction())
        return;
    ArmBranchExchange(target);
    CheckStackAlignment();
    if (Instrumented())
        ArmNoteBranches(ArmBranchNotes(inst));
}

void ArmExecBlxReg(ArmDecodedInstruction *inst)
{
    // Read before LR changes, so that BLX LR goes where LR pointed.
    const uint32_t target = ArmReadOperandReg((uint32_t)inst->op1, 8);
    if (!ArmModelHasBlx(ArmProcessorModel) && ArmUndefinedInstruction())
        return;
    const uint32_t address = ArmReadPc();
    // The register form takes only 2 bytes in Thumb state, so at 0x8000 LR becomes 0x8003, the
    // next instruction with bit 0 set. The state must be read before ArmBranchExchange, which can
    // change it.
    ArmSetReg(ARM_REG_LR, address + (ArmInThumbState() ? 3 : 4));
    ArmBranchExchange(target);
    CheckStackAlignment();
    if (Instrumented())
        ArmNoteBranches(ArmBranchNotes(inst));
}
