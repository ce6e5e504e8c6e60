// The batch step's common cases of the commonest instructions, done whole
// with the bank of the current mode known: the data-processing operations
// and single word or byte loads and stores. Each answers false, having
// changed nothing, when the instruction is not such a case; its handler then
// takes the full path. The handlers call them, and the batch step calls them
// directly for the instructions that run most.
#pragma once

#include <bit>
#include <cstdint>

#include "arm/arm_config.h"
#include "arm/arm_media.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "arm/arm_v7.h"
#include "disasm/arm_decoded.h"
#include "disasm/arm_ids.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"

// ---------------------------------------------------------------------------
// Data processing

enum class ArmDpOp { And, Eor, Sub, Rsb, Add, Adc, Sbc, Rsc, Tst, Teq, Cmp, Cmn, Orr, Mov, Bic, Mvn };

constexpr bool ArmDpWritesResult(ArmDpOp op)
{
    return op != ArmDpOp::Tst && op != ArmDpOp::Teq && op != ArmDpOp::Cmp && op != ArmDpOp::Cmn;
}

constexpr bool ArmDpHasFirstOperand(ArmDpOp op)
{
    return op != ArmDpOp::Mov && op != ArmDpOp::Mvn;
}

// x + y + carry_in with the carry and overflow of the addition. A
// subtraction x - y - borrow is x + NOT y + NOT borrow.
inline uint32_t ArmAddWithCarry(uint32_t x, uint32_t y, uint32_t carry_in, uint32_t *carry, uint32_t *overflow)
{
    const uint64_t wide = (uint64_t)x + y + carry_in;
    const uint32_t result = (uint32_t)wide;
    *carry = (uint32_t)(wide >> 32);
    *overflow = (~(x ^ y) & (x ^ result)) >> 31;
    return result;
}

// The operation itself: the result, and the carry and overflow it leaves
// (the shifter's carry and the old V for the logical operations).
template <ArmDpOp op>
inline uint32_t ArmAlu(uint32_t rn, uint32_t op2, uint32_t cpsr, uint32_t *carry, uint32_t *overflow)
{
    *overflow = (cpsr >> 28) & 1;
    const uint32_t c = (cpsr >> 29) & 1;
    switch (op) {
    case ArmDpOp::And: case ArmDpOp::Tst: return rn & op2;
    case ArmDpOp::Eor: case ArmDpOp::Teq: return rn ^ op2;
    case ArmDpOp::Orr: return rn | op2;
    case ArmDpOp::Bic: return rn & ~op2;
    case ArmDpOp::Mov: return op2;
    case ArmDpOp::Mvn: return ~op2;
    case ArmDpOp::Sub: case ArmDpOp::Cmp: return ArmAddWithCarry(rn, ~op2, 1, carry, overflow);
    case ArmDpOp::Rsb: return ArmAddWithCarry(op2, ~rn, 1, carry, overflow);
    case ArmDpOp::Add: case ArmDpOp::Cmn: return ArmAddWithCarry(rn, op2, 0, carry, overflow);
    case ArmDpOp::Adc: return ArmAddWithCarry(rn, op2, c, carry, overflow);
    case ArmDpOp::Sbc: return ArmAddWithCarry(rn, ~op2, c, carry, overflow);
    case ArmDpOp::Rsc: return ArmAddWithCarry(op2, ~rn, c, carry, overflow);
    }
    return 0;
}

// The second operand of a data-processing instruction whose operand
// registers are not the PC, and the shifter's carry-out, as ArmOperand2
// makes them: a register operand costs an internal cycle, and only the low
// byte of Rs counts. False, with nothing charged, for a shift the decoder
// never yields.
inline bool ArmOperandInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                             uint32_t *op2, uint32_t *carry)
{
    if (!inst->regForm) {
        *op2 = (uint32_t)inst->op3;
        *carry = inst->shiftAmount != 0 ? *op2 >> 31 : ArmCarryFlag();
        return true;
    }
    const uint32_t amount =
        inst->shiftByReg ? ArmRegisterFile[bank[inst->shiftAmount]] & 0xFF : inst->shiftAmount;
    if (!ArmShiftCore(ArmRegisterFile[bank[(uint32_t)inst->op3]], inst->shiftType, amount,
                      ArmCarryFlag(), op2, carry))
        return false;
    ArmCycleCounters[ARM_CYCLE_I] += 1;
    return true;
}

// The batch step's common case: the mode's bank is known and no operand
// (Rs of a shift by register included) or destination is the PC. Then the
// handler's full path comes down to plain register reads and writes.
template <ArmDpOp op>
inline bool ArmDataProcessingInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank)
        return false;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rn = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    if ((ArmDpWritesResult(op) && rd >= ARM_REG_PC) || (ArmDpHasFirstOperand(op) && rn >= ARM_REG_PC) ||
        (inst->regForm &&
         (rm >= ARM_REG_PC || (inst->shiftByReg && inst->shiftAmount >= ARM_REG_PC))) ||
        (!ArmDpWritesResult(op) && !inst->setscc))
        return false;
    uint32_t op2;
    uint32_t carry;
    if (!ArmOperandInBank(inst, bank, &op2, &carry))
        return false;
    const uint32_t first = ArmDpHasFirstOperand(op) ? ArmRegisterFile[bank[rn]] : 0;
    const uint32_t cpsr = ArmReadCpsr();
    uint32_t overflow;
    const uint32_t result = ArmAlu<op>(first, op2, cpsr, &carry, &overflow);
    if (inst->setscc)
        ArmWriteCpsr((cpsr & 0x0FFFFFFFu) | (result & 0x80000000u) |
                     ((uint32_t)(result == 0) << 30) | (carry << 29) | (overflow << 28));
    if (ArmDpWritesResult(op))
        ArmRegisterFile[bank[rd]] = result;
    return true;
}

// ---------------------------------------------------------------------------
// Branch and multiplies

// The PC value a branch starts from: the instruction address plus 8 in ARM
// state, plus 4 in Thumb state.
inline uint32_t ArmBranchBase(uint32_t address)
{
    return address + (ArmInThumbState() ? 4 : 8);
}

// B's branch.
inline void ArmBranchTaken(const ArmDecodedInstruction *inst)
{
    ArmTraceBudgetCharge(1);
    ArmWritePc(ArmBranchBase(ArmReadPc()) + (uint32_t)inst->op1);
    ArmPcWritten = 1;
}

// B, but for the note of the branch that instrumented instructions want: the
// handler does both then.
inline bool ArmBranchInBank(const ArmDecodedInstruction *inst)
{
    if (DebugFlag(DF_instrumented_insts))
        return false;
    ArmBranchTaken(inst);
    return true;
}

// IT outside an IT block on a core with Thumb-2.
inline bool ArmItInBank(const ArmDecodedInstruction *inst)
{
    if (!ArmFeatThumb2 || ArmInItBlock())
        return false;
    ArmSetItState((uint32_t)inst->op1, (uint32_t)inst->op2);
    return true;
}

// CPY (a register move) between registers other than the PC.
inline bool ArmCopyInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rm = (uint32_t)inst->op2;
    if (!bank || !ArmFeatPcPlus8 || rd >= ARM_REG_PC || rm >= ARM_REG_PC)
        return false;
    ArmRegisterFile[bank[rd]] = ArmRegisterFile[bank[rm]];
    return true;
}

// MLS with no register the PC on a core with Thumb-2.
inline bool ArmMultiplySubtractInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rn = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const uint32_t ra = inst->op4;
    if (!bank || !ArmFeatThumb2 || rd >= ARM_REG_PC || rn >= ARM_REG_PC || rm >= ARM_REG_PC ||
        ra >= ARM_REG_PC)
        return false;
    ArmRegisterFile[bank[rd]] =
        ArmRegisterFile[bank[ra]] - ArmRegisterFile[bank[rn]] * ArmRegisterFile[bank[rm]];
    return true;
}

// The CPSR's T bit, as interworking branches and loads of the PC set it.
inline void ArmSetThumbBit(uint32_t t)
{
    ArmSetReg(ARM_REG_CPSR, ArmSetBit(ArmGetReg(ARM_REG_CPSR), 5, t));
}

// The T bit takes bit 0 of the target, then the PC takes the target without
// it.
inline void ArmBranchExchange(uint32_t target)
{
    ArmSetThumbBit(target & 1);
    ArmWritePc(target & ~1u);
    ArmPcWritten = 1;
}

// What instrumented instructions tell the stack-usage validation of the
// branch an instruction made (which it decides on at the next step): that
// it may be a call, a return, a branch, as bits. The handlers tell it, and
// the batch step for the branches whose inline cases it runs under the
// validation. Of the instructions that write the PC, those named (BXJ
// runs as BX) and the loads of the PC (LDR's, which the load of a
// load-exclusive shares).
enum : uint32_t { ARM_NOTE_CALL = 1, ARM_NOTE_RETURN = 2, ARM_NOTE_BRANCH = 4 };

inline uint32_t ArmBranchNotes(const ArmDecodedInstruction *inst)
{
    switch (inst->id) {
    case ARM_ID_B:
        return ARM_NOTE_BRANCH;
    case ARM_ID_BL:
        return ARM_NOTE_CALL | ARM_NOTE_BRANCH;
    case ARM_ID_BLX_IMM: case ARM_ID_BLX_REG:
        return ARM_NOTE_CALL;
    case ARM_ID_BX: case ARM_ID_BXJ:
        return (uint32_t)inst->op1 == ARM_REG_LR ? ARM_NOTE_RETURN
                                                 : ARM_NOTE_CALL | ARM_NOTE_RETURN | ARM_NOTE_BRANCH;
    case ARM_ID_LDM:
        return ARM_NOTE_RETURN;
    case ARM_ID_MOV:
        return inst->regForm && (uint32_t)inst->op3 == ARM_REG_LR ? ARM_NOTE_RETURN
                                                                   : ARM_NOTE_CALL | ARM_NOTE_BRANCH;
    default:
        return ARM_NOTE_RETURN | ARM_NOTE_BRANCH;
    }
}

// Whether a branch's in-bank case leaves it to the handler, for the notes
// that instrumented instructions want: unless its caller notes the branch
// itself (caller_notes: the validation's batch, with ArmBranchNotes).
inline bool ArmNotesLeftToHandler(bool caller_notes)
{
    return !caller_notes && DebugFlag(DF_instrumented_insts);
}

inline void ArmNoteBranches(uint32_t notes)
{
    if ((notes & ARM_NOTE_CALL) && arm_services.stack_usage_note_call)
        arm_services.stack_usage_note_call();
    if ((notes & ARM_NOTE_RETURN) && arm_services.stack_usage_note_return)
        arm_services.stack_usage_note_return();
    if ((notes & ARM_NOTE_BRANCH) && arm_services.stack_usage_note_branch)
        arm_services.stack_usage_note_branch();
}

// Whether a data-processing instruction writes the PC: then it branches.
inline bool ArmDataProcessingWritesPc(const ArmDecodedInstruction *inst)
{
    switch (inst->id) {
    case ARM_ID_AND: case ARM_ID_EOR: case ARM_ID_SUB: case ARM_ID_RSB: case ARM_ID_ADD:
    case ARM_ID_ADC: case ARM_ID_SBC: case ARM_ID_RSC: case ARM_ID_ORR: case ARM_ID_MOV:
    case ARM_ID_BIC: case ARM_ID_MVN:
        return (uint32_t)inst->op1 == ARM_REG_PC;
    default:
        return false;
    }
}

// A data-processing operation without S that reads the PC as its first
// operand (ADR), writes it (a return by MOV PC, LR, a jump table by
// ADD PC, PC, Rm, LSL #k, Thumb's MOV PC, Rm) or both, with no shift by
// register and an operand register other than the PC; a write of the PC
// but for the notes that instrumented instructions want: the handler does
// those. Rn the PC reads as the instruction's address + 8 (ARM) or + 4
// (Thumb); an ARMv7 core in ARM state interworks on bit 0 of a PC written;
// the write costs a pipeline refill. With S (an exception return when the
// PC is written) it is the handler's.
template <ArmDpOp op>
inline bool ArmDataProcessingPcInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rn = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool writes_pc = ArmDpWritesResult(op) && (uint32_t)inst->op1 == ARM_REG_PC;
    if (!bank || !ArmDpWritesResult(op) || inst->setscc ||
        (inst->regForm && (inst->shiftByReg || rm >= ARM_REG_PC)) ||
        (writes_pc && DebugFlag(DF_instrumented_insts)))
        return false;
    uint32_t op2;
    uint32_t carry;
    if (!ArmOperandInBank(inst, bank, &op2, &carry))
        return false;
    uint32_t first = 0;
    if (ArmDpHasFirstOperand(op))
        first = rn == ARM_REG_PC ? ArmBranchBase(inst->address) : ArmRegisterFile[bank[rn]];
    uint32_t overflow;
    uint32_t result = ArmAlu<op>(first, op2, ArmReadCpsr(), &carry, &overflow);
    if (!writes_pc) {
        ArmRegisterFile[bank[(uint32_t)inst->op1]] = result;
        return true;
    }
    if (ArmFeatArmV7 && !ArmInThumbState()) {
        ArmSetThumbBit(result & 1);
        result &= ~1u;
    }
    ArmCycleCounters[ARM_CYCLE_N] += 1;
    ArmCycleCounters[ARM_CYCLE_S] += 1;
    ArmWritePc(result);
    ArmPcWritten = 1;
    return true;
}

// BL, but for the note of the call that instrumented instructions want and
// the stack-alignment check (debug flag 124): the handler does those.
// caller_notes: see ArmNotesLeftToHandler.
inline bool ArmBranchLinkInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                                bool caller_notes = false)
{
    if (!bank || ArmNotesLeftToHandler(caller_notes) || DebugFlag(124))
        return false;
    const uint32_t address = ArmReadPc();
    ArmTraceBudgetCharge(1);
    const bool thumb = ArmInThumbState();
    ArmRegisterFile[bank[ARM_REG_LR]] = address + (thumb ? 5 : 4);
    ArmWritePc(ArmBranchBase(address) + (uint32_t)inst->op1);
    ArmPcWritten = 1;
    return true;
}

// BX to a register other than the PC on a core that has it, but for the
// notes and the check of BL. caller_notes as for BL.
inline bool ArmBranchExchangeInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                                    bool caller_notes = false)
{
    const uint32_t rm = (uint32_t)inst->op1;
    if (!bank || rm >= ARM_REG_PC || ArmNotesLeftToHandler(caller_notes) || DebugFlag(124) ||
        !ArmModelHasBx(ArmProcessorModel))
        return false;
    ArmBranchExchange(ArmRegisterFile[bank[rm]]);
    return true;
}

// Cycles an early-terminating multiplier spends on the multiplier value:
// one per byte above the lowest that is not a plain sign extension.
inline uint32_t ArmEarlyTerminationCount(uint32_t x)
{
    const int32_t s = (int32_t)x;
    if ((s >> 8) == 0 || (s >> 8) == -1)
        return 1;
    if ((s >> 16) == 0 || (s >> 16) == -1)
        return 2;
    if ((s >> 24) == 0 || (s >> 24) == -1)
        return 3;
    return 4;
}

// MUL and MLA when no register is the PC and the destination is not the
// first operand where the core forbids it.
template <bool kAccumulate>
inline bool ArmMultiplyInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rm = (uint32_t)inst->op2;
    const uint32_t rs = (uint32_t)inst->op3;
    const uint32_t rn = inst->op4;
    if (!bank || rd >= ARM_REG_PC || rm >= ARM_REG_PC || rs >= ARM_REG_PC ||
        (kAccumulate && rn >= ARM_REG_PC) || (rd == rm && !ArmFeatPcPlus8))
        return false;
    const uint32_t rs_value = ArmRegisterFile[bank[rs]];
    uint32_t result = ArmRegisterFile[bank[rm]] * rs_value;
    if (kAccumulate)
        result += ArmRegisterFile[bank[rn]];
    ArmCycleCounters[ARM_CYCLE_I] += ArmEarlyTerminationCount(rs_value) + (kAccumulate ? 1 : 0);
    ArmRegisterFile[bank[rd]] = result;
    if (inst->setscc)
        ArmWriteCpsr((ArmReadCpsr() & ~(ARM_CPSR_N | ARM_CPSR_Z)) | (result & ARM_CPSR_N) |
                     (result == 0 ? (uint32_t)ARM_CPSR_Z : 0u));
    return true;
}

// UMULL, SMULL, UMLAL and SMLAL with four different registers (the older
// cores also want RdLo and RdHi apart from Rm), none of them the PC, on a
// core that has them.
template <bool kSigned, bool kAccumulate>
inline bool ArmLongMultiplyInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t lo = (uint32_t)inst->op1;
    const uint32_t hi = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const uint32_t rs = inst->op4;
    if (!bank || lo == hi || !ArmFeatLongMultiply || (!ArmFeatPcPlus8 && (lo == rm || hi == rm)) ||
        lo >= ARM_REG_PC || hi >= ARM_REG_PC || rm >= ARM_REG_PC || rs >= ARM_REG_PC)
        return false;
    const uint32_t rm_value = ArmRegisterFile[bank[rm]];
    const uint32_t rs_value = ArmRegisterFile[bank[rs]];
    uint64_t result = kSigned ? (uint64_t)((int64_t)(int32_t)rm_value * (int32_t)rs_value)
                              : (uint64_t)rm_value * rs_value;
    if (kAccumulate)
        result += ((uint64_t)ArmRegisterFile[bank[hi]] << 32) | ArmRegisterFile[bank[lo]];
    ArmCycleCounters[ARM_CYCLE_I] += ArmEarlyTerminationCount(rs_value) + (kAccumulate ? 2 : 1);
    ArmRegisterFile[bank[lo]] = (uint32_t)result;
    ArmRegisterFile[bank[hi]] = (uint32_t)(result >> 32);
    if (inst->setscc)
        ArmWriteCpsr((ArmReadCpsr() & ~(ARM_CPSR_N | ARM_CPSR_Z)) |
                     ((uint32_t)(result >> 32) & ARM_CPSR_N) | (result == 0 ? (uint32_t)ARM_CPSR_Z : 0u));
    return true;
}

// The 16-bit Thumb extends (SXTB, SXTH, UXTB, UXTH) between registers other
// than the PC.
template <uint32_t kWidth, bool kSigned>
inline bool ArmThumbExtendInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rm = (uint32_t)inst->op2;
    if (!bank || !ArmFeatPcPlus8 || rd >= ARM_REG_PC || rm >= ARM_REG_PC)
        return false;
    ArmRegisterFile[bank[rd]] = ArmExtractField(ArmRegisterFile[bank[rm]], kWidth, 0, kSigned);
    return true;
}

// ---------------------------------------------------------------------------
// Single loads and stores

// A single LDR/STR (word or byte) in the batch step's common case, done
// whole: the mode's bank is known, no register involved is the PC, a base
// that is written back is neither the transferred register nor the offset
// register, the access is aligned (or the core takes unaligned words) and
// the memory fast path serves it. The access is made before the base is
// written back, which the full path does first and takes back when the
// access fails: the outcome is the same.
struct ArmInBankTransfer {
    uint32_t address;
    uint32_t new_base;
    bool write_back;
};

// The registers of such a transfer: none the PC, a written-back base
// neither the transferred nor the offset register, no shift by register.
inline bool ArmTransferRegistersInBank(const ArmDecodedInstruction *inst)
{
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool write_back = !inst->preindex || inst->writeback;
    return rd < ARM_REG_PC && base_reg < ARM_REG_PC && !(write_back && rd == base_reg) &&
           !(inst->regForm && (rm >= ARM_REG_PC || inst->shiftByReg || rm == base_reg));
}

// The address a transfer computes from base and its offset (an immediate,
// or a register other than the PC shifted by a constant): false for a
// shift that the decoder never yields.
inline bool ArmOffsetInBank(const ArmDecodedInstruction *inst, const uint8_t *bank, uint32_t base,
                            uint32_t *computed)
{
    uint32_t offset = (uint32_t)inst->op3;
    uint32_t carry;
    if (inst->regForm && !ArmShiftCore(ArmRegisterFile[bank[(uint32_t)inst->op3]], inst->shiftType,
                                       inst->shiftAmount, ArmCarryFlag(), &offset, &carry))
        return false;
    *computed = inst->updown ? base + offset : base - offset;
    return true;
}

inline bool ArmTransferInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                              uint32_t size, ArmInBankTransfer *t)
{
    if (!ArmFastMemory || !bank)
        return false;
    const uint32_t base_reg = (uint32_t)inst->op2;
    const bool write_back = !inst->preindex || inst->writeback;
    if (!ArmTransferRegistersInBank(inst) ||
        (inst->id == ARM_ID_STR && sim_loader.tracebuf_start != 0))
        return false;
    const uint32_t base = ArmRegisterFile[bank[base_reg]];
    uint32_t computed;
    if (!ArmOffsetInBank(inst, bank, base, &computed))
        return false;
    t->address = inst->preindex ? computed : base;
    t->new_base = computed;
    t->write_back = write_back;
    return ArmFeatUnaligned || (t->address & (size - 1)) == 0;
}

// kLeaf: as for ArmFastReadWith; mark: the instruction's stack mark.
template <bool kLeaf>
inline bool ArmLdrInBank(const ArmDecodedInstruction *inst, const uint8_t *bank, uint64_t mark)
{
    ArmInBankTransfer t;
    uint32_t value;
    if (!ArmTransferInBank(inst, bank, inst->byteAccess ? 1 : 4, &t) ||
        !ArmFastReadWith<kLeaf>(t.address, inst->byteAccess ? 1 : 4, mark, &value))
        return false;
    if (t.write_back)
        ArmRegisterFile[bank[inst->op2]] = t.new_base;
    ArmRegisterFile[bank[inst->op1]] = value;
    return true;
}

template <bool kLeaf>
inline bool ArmStrInBank(const ArmDecodedInstruction *inst, const uint8_t *bank, uint64_t mark)
{
    ArmInBankTransfer t;
    const uint32_t size = inst->byteAccess ? 1 : 4;
    if (!ArmTransferInBank(inst, bank, size, &t))
        return false;
    uint32_t value = ArmRegisterFile[bank[inst->op1]];
    if (size == 1)
        value &= 0xFF;
    if (!ArmFastWriteWith<kLeaf>(t.address, value, (int32_t)size, mark))
        return false;
    if (t.write_back)
        ArmRegisterFile[bank[inst->op2]] = t.new_base;
    return true;
}

// The halfword and signed transfers (LDRH, STRH, LDRSB, LDRSH) as LDR and
// STR above, on the cores that have them.
enum class ArmHalfOp { Ldrh, Strh, Ldrsb, Ldrsh };

template <ArmHalfOp op, bool kLeaf>
inline bool ArmHalfwordInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                              uint64_t mark)
{
    const bool allowed = op == ArmHalfOp::Ldrsb   ? ArmFeatSignedLoads != 0
                         : op == ArmHalfOp::Ldrsh ? ArmFeatSignedLoads && ArmFeatHalfword
                                                  : ArmFeatHalfword != 0;
    const uint32_t size = op == ArmHalfOp::Ldrsb ? 1 : 2;
    ArmInBankTransfer t;
    if (!allowed || !ArmTransferInBank(inst, bank, size, &t))
        return false;
    if (op == ArmHalfOp::Strh) {
        if (!ArmFastWriteWith<kLeaf>(t.address, ArmRegisterFile[bank[inst->op1]] & 0xFFFF, 2,
                                     mark))
            return false;
    } else {
        uint32_t value;
        if (!ArmFastReadWith<kLeaf>(t.address, (int32_t)size, mark, &value))
            return false;
        if (op == ArmHalfOp::Ldrsb)
            value = (uint32_t)(int32_t)(int8_t)value;
        else if (op == ArmHalfOp::Ldrsh)
            value = (uint32_t)(int32_t)(int16_t)value;
        if (t.write_back)
            ArmRegisterFile[bank[inst->op2]] = t.new_base;
        ArmRegisterFile[bank[inst->op1]] = value;
        return true;
    }
    if (t.write_back)
        ArmRegisterFile[bank[inst->op2]] = t.new_base;
    return true;
}

// ---------------------------------------------------------------------------
// Block transfers

// LDM and STM in the common case, done whole or not at all: no User-bank or
// exception-return form, a base other than the PC that is word aligned, a
// list of one or more registers (without the PC but for LDM), none of the
// debug flags
// that restrict block transfers (125, 132, 133), and every word on one page
// of the fast table that the fast path reads or writes without calling out.
// The first address and the base afterwards are those of the full path.
struct ArmInBankBlock {
    uint32_t base_reg;
    uint32_t list;
    uint32_t count;
    uint32_t start;
    uint32_t final;
};

inline bool ArmBlockInBank(const ArmDecodedInstruction *inst, const uint8_t *bank, bool load,
                           ArmInBankBlock *b)
{
    b->base_reg = (uint32_t)inst->op1;
    b->list = (uint32_t)inst->op2 & 0xFFFF;
    if (!bank || !ArmFastMemory || inst->variant || b->base_reg >= ARM_REG_PC || b->list == 0 ||
        (!load && (b->list & 0x8000) != 0) || DebugFlag(125) || DebugFlag(132) ||
        DebugFlag(133) ||
        DebuggerAccessDepth != 0)
        return false;
    const uint32_t base = ArmRegisterFile[bank[b->base_reg]];
    if ((base & 3) != 0)
        return false;
    b->count = (uint32_t)std::popcount(b->list);
    const uint32_t size = 4 * b->count;
    if (inst->preindex && inst->updown)
        *b = {b->base_reg, b->list, b->count, base + 4, base + size};
    else if (inst->updown)
        *b = {b->base_reg, b->list, b->count, base, base + size};
    else if (inst->preindex)
        *b = {b->base_reg, b->list, b->count, base - size, base - size};
    else
        *b = {b->base_reg, b->list, b->count, base - size + 4, base - size};
    uint8_t *data;
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    return b->start + size - 1 >= b->start && (b->start & (page - 1)) + size <= page &&
           PageFastPeek(b->start, &data) && data != nullptr;
}

inline bool ArmReadLeavesReport(uint32_t address, uint32_t mark);

// A load of the PC (a return) interworks on the cores that have BLX and
// costs a pipeline refill; instrumented instructions, which hear of
// returns, leave it to the full path (see ArmNotesLeftToHandler), and so
// does one that reads below the stack pointer, since a branch cannot carry
// the report out of the batch step.
inline bool ArmLdmInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                         bool caller_notes = false)
{
    ArmInBankBlock b;
    if (!ArmBlockInBank(inst, bank, true, &b) ||
        ((b.list & 0x8000) != 0 && ArmNotesLeftToHandler(caller_notes)))
        return false;
    // The stack mark; a read to report at once is the full path's.
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if ((ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && mark == 0)
        return false;
    if ((b.list & 0x8000) != 0)
        for (uint32_t k = 0; k < b.count; k++)
            if (ArmReadLeavesReport(b.start + 4 * k, mark))
                return false;
    ArmTraceBudgetCharge(1);
    int32_t new_t = -1;
    uint32_t address = b.start;
    for (uint32_t list = b.list; list != 0; list &= list - 1) {
        const uint32_t r = (uint32_t)std::countr_zero(list);
        uint32_t value = 0;
        ArmFastReadWith<true>(address, 4, mark, &value);
        if (r == ARM_REG_PC) {
            if (ArmModelHasBlx(ArmProcessorModel))
                new_t = (int32_t)(value & 1);
            ArmWritePc(value & ~1u);
            ArmPcWritten = 1;
            ArmCycleCounters[ARM_CYCLE_S] += 2;
            ArmCycleCounters[ARM_CYCLE_N] += 1;
        } else {
            ArmRegisterFile[bank[r]] = value;
            ArmCycleCounters[ARM_CYCLE_S] += 1;
        }
        address += 4;
    }
    if (inst->writeback && (b.list & (1u << b.base_reg)) == 0)
        ArmRegisterFile[bank[b.base_reg]] = b.final;
    if (new_t >= 0)
        ArmSetThumbBit((uint32_t)new_t);
    return true;
}

inline bool ArmStmInBank(const ArmDecodedInstruction *inst, const uint8_t *bank)
{
    ArmInBankBlock b;
    if (!ArmBlockInBank(inst, bank, false, &b))
        return false;
    // A ROM region or decoded instructions in the way are the full path's.
    const uint32_t size = 4 * b.count;
    if (((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && b.start < sim_rom_high &&
         (uint64_t)b.start + size > sim_rom_low) ||
        JitDisasmMayHold(b.start, size))
        return false;
    ArmTraceBudgetCharge(1);
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    // A written-back base stores the final base unless it is the first
    // register stored.
    const bool final_base = inst->writeback && (b.list & (1u << b.base_reg)) != 0 &&
                            b.base_reg != (uint32_t)std::countr_zero(b.list);
    uint32_t address = b.start;
    for (uint32_t list = b.list; list != 0; list &= list - 1) {
        const uint32_t r = (uint32_t)std::countr_zero(list);
        ArmFastWriteWith<true>(address, final_base && r == b.base_reg ? b.final
                                                                      : ArmRegisterFile[bank[r]],
                               4, mark);
        ArmCycleCounters[ARM_CYCLE_S] += 1;
        address += 4;
    }
    // The row's two N cycles cover the first store.
    ArmCycleCounters[ARM_CYCLE_S] -= 1;
    if (inst->writeback)
        ArmRegisterFile[bank[b.base_reg]] = b.final;
    return true;
}

// ---------------------------------------------------------------------------
// Loads relative to the PC, doubleword transfers, loads of the PC and table
// branches

// The PC as the base of a load: the instruction's address plus 8 (ARM) or
// 4 (Thumb), word aligned, as the handlers read it. Taken from the record,
// since the batch step keeps the PC's slot up to date only where an
// instruction may branch.
inline uint32_t ArmLiteralBase(const ArmDecodedInstruction *inst)
{
    return (inst->address + (ArmInThumbState() ? 4u : 8u)) & ~3u;
}

// Whether [address, address + size) lies whole on one page that the fast
// table holds, with room for the window of a read, so that leaf reads and
// writes of its words cannot decline.
inline bool ArmFastSpan(uint32_t address, uint32_t size)
{
    uint8_t *data;
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    return DebuggerAccessDepth == 0 && (address & (page - 1)) + (size < 4 ? 4 : size) <= page &&
           PageFastPeek(address, &data) && data != nullptr;
}

// Whether a read at address would leave a report of a read below the stack
// pointer (mark) behind: an instruction that branches cannot carry one out
// of the batch step.
inline bool ArmReadLeavesReport(uint32_t address, uint32_t mark)
{
    return (ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && address >= sim_state.stack_read_low &&
           address < sim_state.stack_read_high &&
           (mark == 0 || ArmStackReadBelowMark(address, mark));
}

// A load relative to the PC (immediate offset, no write-back) of size bytes
// into a register other than the PC, aligned, on the fast path; mark: the
// instruction's stack mark.
inline bool ArmLiteralLoadInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                                 uint32_t size, bool is_signed, uint64_t mark)
{
    const uint32_t rd = (uint32_t)inst->op1;
    if (!bank || !ArmFastMemory || rd >= ARM_REG_PC || (uint32_t)inst->op2 != ARM_REG_PC ||
        inst->regForm || !inst->preindex || inst->writeback)
        return false;
    const uint32_t base = ArmLiteralBase(inst);
    const uint32_t address = inst->updown ? base + (uint32_t)inst->op3 : base - (uint32_t)inst->op3;
    uint32_t value;
    if ((address & (size - 1)) != 0 || !ArmFastReadWith<true>(address, (int32_t)size, mark, &value))
        return false;
    ArmTraceBudgetCharge(1);
    if (is_signed)
        value = size == 1 ? (uint32_t)(int32_t)(int8_t)value : (uint32_t)(int32_t)(int16_t)value;
    ArmRegisterFile[bank[rd]] = value;
    return true;
}

// LDRD and STRD of the pair (first, second) on a core that has them: a base
// other than the PC (a PC-relative load without write-back aside), an
// offset register other than the PC, neither register of the pair the PC,
// an address the alignment check passes (8 with debug flag 124, else 4), the
// two words on one page of the fast table and, for a store, outside the ROM
// and decoded code. The base is written back first, as the handler does.
template <bool kLoad>
inline bool ArmDoublewordInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                                uint32_t first, uint32_t second)
{
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool write_back = !inst->preindex || inst->writeback;
    if (!bank || !ArmFastMemory || !ArmModelHasBlx(ArmProcessorModel) || first >= ARM_REG_PC ||
        second >= ARM_REG_PC || (inst->regForm && (rm >= ARM_REG_PC || inst->shiftByReg)) ||
        (base_reg >= ARM_REG_PC && (!kLoad || write_back || inst->regForm)))
        return false;
    const uint32_t base = base_reg == ARM_REG_PC ? ArmLiteralBase(inst)
                                                 : ArmRegisterFile[bank[base_reg]];
    uint32_t computed;
    if (!ArmOffsetInBank(inst, bank, base, &computed))
        return false;
    const uint32_t address = inst->preindex ? computed : base;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if ((address & (DebugFlag(124) ? 7u : 3u)) != 0 || !ArmFastSpan(address, 8))
        return false;
    if (kLoad ? (ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && mark == 0
              : ((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && address < sim_rom_high &&
                 (uint64_t)address + 8 > sim_rom_low) ||
                    JitDisasmMayHold(address, 8))
        return false;
    ArmTraceBudgetCharge(1);
    if (write_back)
        ArmRegisterFile[bank[base_reg]] = computed;
    if (kLoad) {
        uint32_t low = 0;
        uint32_t high = 0;
        ArmFastReadWith<true>(address, 4, mark, &low);
        ArmFastReadWith<true>(address + 4, 4, mark, &high);
        ArmRegisterFile[bank[first]] = low;
        ArmRegisterFile[bank[second]] = high;
    } else {
        ArmFastWriteWith<true>(address, ArmRegisterFile[bank[first]], 4, mark);
        ArmFastWriteWith<true>(address + 4, ArmRegisterFile[bank[second]], 4, mark);
    }
    return true;
}

// LDR of the PC (a return, a jump through a table, a veneer) with an
// immediate offset or a register other than the PC shifted by a constant,
// from a base register or from the PC as the handler reads it (without
// write-back, which the architecture leaves unpredictable then), aligned,
// on the fast path, leaving no read below the stack pointer to report;
// instrumented instructions, which hear of returns, leave it to the
// handler (see ArmNotesLeftToHandler). Interworks on the cores with BLX and
// costs a pipeline refill, as the handler.
inline bool ArmLoadPcInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                            bool caller_notes = false)
{
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const bool write_back = !inst->preindex || inst->writeback;
    if (!bank || !ArmFastMemory || (uint32_t)inst->op1 != ARM_REG_PC || inst->byteAccess ||
        base_reg > ARM_REG_PC || (base_reg == ARM_REG_PC && write_back) ||
        (inst->regForm &&
         (rm >= ARM_REG_PC || inst->shiftByReg || (write_back && rm == base_reg))) ||
        ArmNotesLeftToHandler(caller_notes))
        return false;
    const uint32_t base =
        base_reg == ARM_REG_PC ? ArmLiteralBase(inst) : ArmRegisterFile[bank[base_reg]];
    uint32_t computed;
    if (!ArmOffsetInBank(inst, bank, base, &computed))
        return false;
    const uint32_t address = inst->preindex ? computed : base;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    uint32_t value;
    if ((address & 3) != 0 || ArmReadLeavesReport(address, mark) ||
        !ArmFastReadWith<true>(address, 4, mark, &value))
        return false;
    ArmTraceBudgetCharge(1);
    if (write_back)
        ArmRegisterFile[bank[base_reg]] = computed;
    const bool interwork = ArmModelHasBlx(ArmProcessorModel);
    ArmWritePc(interwork ? value & ~1u : value);
    ArmPcWritten = 1;
    ArmCycleCounters[ARM_CYCLE_N] += 1;
    ArmCycleCounters[ARM_CYCLE_S] += 1;
    if (interwork)
        ArmSetThumbBit(value & 1);
    return true;
}

// TBB (size 1) and TBH (2) on a core with Thumb-2: an index other than the
// PC, an entry the fast path reads that leaves no read below the stack
// pointer to report.
inline bool ArmTableBranchInBank(const ArmDecodedInstruction *inst, const uint8_t *bank,
                                 uint32_t size)
{
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    if (!bank || !ArmFastMemory || !ArmFeatThumb2 || rm >= ARM_REG_PC || !inst->regForm ||
        !inst->preindex || inst->writeback)
        return false;
    const uint32_t base = base_reg == ARM_REG_PC ? inst->address + 4 : ArmRegisterFile[bank[base_reg]];
    uint32_t address;
    if (!ArmOffsetInBank(inst, bank, base, &address))
        return false;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    uint32_t entry;
    if ((address & (size - 1)) != 0 || ArmReadLeavesReport(address, mark) ||
        !ArmFastReadWith<true>(address, (int32_t)size, mark, &entry))
        return false;
    ArmTraceBudgetCharge(1);
    ArmWritePc(inst->address + 4 + 2 * entry);
    ArmPcWritten = 1;
    return true;
}
