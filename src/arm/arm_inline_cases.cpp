// The inline cases: the commonest instructions' common cases, done whole
// by the batch step's inline run (and called by translated blocks for what
// their host code does not do itself) rather than through the handlers,
// which would do the same. Each answers INLINE_NONE, having changed nothing,
// when the instruction is not its case, and the full step then takes it.
// They touch what the instruction itself does (registers, flags, memory
// through the fast path, the trace budget); the step's own bookkeeping (the
// PC's advance, cycles, counts, checks) is their caller's. The table at the
// end names the case of each instruction id.
#include <cstdint>
#include <initializer_list>

#include "arm/arm_batch_internal.h"
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_inbank.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "arm/arm_vfp.h"
#include "arm/jit.h"
#include "disasm/arm_ids.h"
#include "sim/simstate.h"

using namespace arm_step_internal;

namespace {

inline InlineResult Done(bool done)
{
    return done ? INLINE_DONE : INLINE_NONE;
}

// A load or store: the PC that a report of the access would name and the
// stack mark, then the access.
inline InlineResult Access(bool done)
{
    return done ? INLINE_ACCESS : INLINE_NONE;
}

} // namespace

namespace arm_step_internal {

InlineResult NoInline(ArmDecodedInstruction *, const uint8_t *)
{
    return INLINE_NONE;
}

} // namespace arm_step_internal

namespace {

// The common form first; one that reads or writes the PC after (a write of
// the PC branches).
template <ArmDpOp op>
InlineResult InlineDp(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (ArmDataProcessingInBank<op>(inst, bank))
        return INLINE_DONE;
    const bool writes_pc = ArmDpWritesResult(op) && (uint32_t)inst->op1 == ARM_REG_PC;
    if (!writes_pc && !(ArmDpHasFirstOperand(op) && (uint32_t)inst->op2 == ARM_REG_PC))
        return INLINE_NONE;
    if (!ArmDataProcessingPcInBank<op>(inst, bank))
        return INLINE_NONE;
    return writes_pc ? INLINE_BRANCHED : INLINE_DONE;
}

template <bool kAccumulate>
InlineResult InlineMultiply(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmMultiplyInBank<kAccumulate>(inst, bank));
}

template <bool kSigned, bool kAccumulate>
InlineResult InlineLongMultiply(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmLongMultiplyInBank<kSigned, kAccumulate>(inst, bank));
}

template <uint32_t kWidth, bool kSigned>
InlineResult InlineExtend(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmThumbExtendInBank<kWidth, kSigned>(inst, bank));
}

InlineResult InlineMls(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmMultiplySubtractInBank(inst, bank));
}

InlineResult InlineCpy(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Done(ArmCopyInBank(inst, bank));
}

InlineResult InlineIt(ArmDecodedInstruction *inst, const uint8_t *)
{
    return Done(ArmItInBank(inst));
}

InlineResult InlineB(ArmDecodedInstruction *inst, const uint8_t *)
{
    // A batch under the stack-usage validation notes the branch itself.
    if (batch_notes_branches) {
        ArmBranchTaken(inst);
        return INLINE_BRANCHED;
    }
    return ArmBranchInBank(inst) ? INLINE_BRANCHED : INLINE_NONE;
}

// Under the stack-usage validation the batch notes the calls and returns
// of the next few cases itself (ArmBranchNotes), as the handlers note them.
InlineResult InlineBl(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmBranchLinkInBank(inst, bank, batch_notes_branches) ? INLINE_BRANCHED : INLINE_NONE;
}

InlineResult InlineBx(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmBranchExchangeInBank(inst, bank, batch_notes_branches) ? INLINE_BRANCHED
                                                                     : INLINE_NONE;
}

// A load or store that calls nothing (the full step takes any that would),
// with the stack pointer as the instruction's stack mark.
template <bool kLoad>
InlineResult InlineTransfer(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    return Access(kLoad ? ArmLdrInBank<true>(inst, bank, mark)
                        : ArmStrInBank<true>(inst, bank, mark));
}

// A block load of the PC branches.
InlineResult InlineLdm(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!ArmLdmInBank(inst, bank, batch_notes_branches))
        return INLINE_NONE;
    return ((uint32_t)inst->op2 & 0x8000) != 0 ? INLINE_BRANCHED : INLINE_ACCESS;
}

InlineResult InlineStm(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return Access(ArmStmInBank(inst, bank));
}

// VFP loads and stores of one register (FLDS, FLDD, FSTS, FSTD, immediate
// offset without write-back) or of a block (the FLDM and FSTM forms other
// than X, increment after or decrement before) with the unit enabled and
// having the registers named (ArmVfpUnitHas), a base other than the PC, little-endian data, and every word on one page of
// the fast table that the fast path takes without calling out: done whole,
// as the handlers do, or not at all.
template <bool kLoad, bool kBlock, bool kDecrement>
InlineResult InlineVfpTransfer(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory || (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) ||
        ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        DebuggerAccessDepth != 0 || !ArmVfpUnitHas(inst))
        return INLINE_NONE;
    const bool dbl = inst->precision != ARM_VFP_SINGLE;
    uint32_t base_reg;
    uint32_t first;
    uint32_t count;
    uint32_t start;
    uint32_t final = 0;
    bool write_back = false;
    if (!kBlock) {
        base_reg = (uint32_t)inst->op2;
        // A load relative to the PC reads it as the handler does.
        if ((base_reg == ARM_REG_PC && !kLoad) || base_reg > ARM_REG_PC || !inst->preindex ||
            inst->writeback)
            return INLINE_NONE;
        first = (uint32_t)inst->op1;
        count = 1;
        const uint32_t base =
            base_reg == ARM_REG_PC ? ArmLiteralBase(inst) : ArmRegisterFile[bank[base_reg]];
        start = inst->updown ? base + (uint32_t)inst->op3 : base - (uint32_t)inst->op3;
    } else {
        base_reg = (uint32_t)inst->op1;
        first = (uint32_t)inst->op2;
        count = (uint32_t)inst->op3;
        const uint32_t limit = (ArmFeatArmV7 && ArmFpuType >= ARM_FPU_VFP) ? 32 : (dbl ? 16 : 32);
        if (base_reg >= ARM_REG_PC || count == 0 || first + count > limit)
            return INLINE_NONE;
        const uint32_t base = ArmRegisterFile[bank[base_reg]];
        const uint32_t total = count << (dbl ? 3 : 2);
        start = kDecrement ? base - total : base;
        final = kDecrement ? start : base + total;
        write_back = inst->writeback != 0;
    }
    const uint32_t size = count << (dbl ? 3 : 2);
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    uint8_t *data;
    if ((start & 3) != 0 || start + size - 1 < start || (start & (page - 1)) + size > page ||
        !PageFastPeek(start, &data) || data == nullptr)
        return INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if (kLoad ? (ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && mark == 0
              : ((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && start < sim_rom_high &&
                 (uint64_t)start + size > sim_rom_low) ||
                    JitDisasmMayHold(start, size))
        return INLINE_NONE;

    if (!kBlock)
        ArmTraceBudgetCharge(1);
    if (write_back)
        ArmRegisterFile[bank[base_reg]] = final;
    uint32_t address = start;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t n = first + k;
        if (kLoad) {
            uint32_t low = 0;
            ArmFastReadWith<true>(address, 4, mark, &low);
            if (!dbl) {
                ArmVfpSetSingleBits(low, n);
            } else {
                uint32_t high = 0;
                ArmFastReadWith<true>(address + 4, 4, mark, &high);
                ArmVfpSetDoubleWord(low, n, false);
                ArmVfpSetDoubleWord(high, n, true);
            }
        } else if (!dbl) {
            ArmFastWriteWith<true>(address, ArmVfpSingleBits(n), 4, mark);
        } else {
            ArmFastWriteWith<true>(address, ArmVfpDoubleWord(n, false), 4, mark);
            ArmFastWriteWith<true>(address + 4, ArmVfpDoubleWord(n, true), 4, mark);
        }
        address += dbl ? 8 : 4;
    }
    return INLINE_ACCESS;
}

// A scalar VFP operation in the host's arithmetic, the unit enabled and
// having it (ArmVfpUnitHas), FPSCR selecting no short vectors.
template <ArmVfpHostOp op>
InlineResult InlineVfp(ArmDecodedInstruction *inst, const uint8_t *)
{
    if (ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        ((ArmReadRegSlot(ARM_REG_FPSCR) >> ARM_FPSCR_LEN_SHIFT) & 7) != 0 ||
        !ArmVfpUnitHas(inst))
        return INLINE_NONE;
    return Done(ArmVfpHostDataProcessing(op, inst->precision, (uint32_t)inst->op1,
                                         (uint32_t)inst->op2, (uint32_t)inst->op3));
}

// A fused multiply-accumulate whose handler takes no exception: done whole
// by the handler, in the host's arithmetic where that gives the model's
// bits, else in the model.
InlineResult InlineVfpFused(ArmDecodedInstruction *inst, const uint8_t *)
{
    if (!ArmVfpFusedRuns(inst))
        return INLINE_NONE;
    ArmUndefinedRaised = 0;
    instattrs[inst->id].handler(inst);
    return INLINE_DONE;
}

// Instructions whose handlers, given registers other than the PC and a
// core that has the instruction, only read and write core registers and the
// flags: their inline case tests those two things and runs the handler.
// The registers each names: USES_OP1..USES_OP4 the fields that always hold
// one, USES_OPERAND the shifter operand's (a register in its register form,
// not shifted by a register).
enum : uint8_t {
    USES_OP1 = 1,
    USES_OP2 = 2,
    USES_OP3 = 4,
    USES_OP4 = 8,
    USES_OPERAND = 16,
};
// The feature each asks of the core, as its handler tests it.
enum class Needs : uint8_t { None, ArmV5TE, Clz, PcPlus8, ArmV6Media, Thumb2, Divide };

struct RegisterCase {
    uint8_t uses = 0;
    Needs needs = Needs::None;
};

struct RegisterCases {
    RegisterCase of[ARM_ID_COUNT];
    constexpr void Set(std::initializer_list<uint32_t> ids, uint8_t uses, Needs needs)
    {
        for (uint32_t id : ids)
            of[id] = {uses, needs};
    }
    constexpr RegisterCases() : of()
    {
        constexpr uint8_t kTwo = USES_OP1 | USES_OP2;
        constexpr uint8_t kThree = kTwo | USES_OP3;
        constexpr uint8_t kFour = kThree | USES_OP4;
        Set({ARM_ID_SBFX, ARM_ID_UBFX, ARM_ID_BFI, ARM_ID_RBIT}, kTwo, Needs::Thumb2);
        Set({ARM_ID_BFC}, USES_OP1, Needs::Thumb2);
        Set({ARM_ID_MOVT}, USES_OP1 | USES_OPERAND, Needs::Thumb2);
        Set({ARM_ID_ORN}, kTwo | USES_OPERAND, Needs::Thumb2);
        Set({ARM_ID_SDIV, ARM_ID_UDIV}, kThree, Needs::Divide);
        Set({ARM_ID_CLZ}, kTwo, Needs::Clz);
        Set({ARM_ID_QADD, ARM_ID_QSUB, ARM_ID_QDADD, ARM_ID_QDSUB, ARM_ID_SMULBB, ARM_ID_SMULTB,
             ARM_ID_SMULBT, ARM_ID_SMULTT, ARM_ID_SMULWB, ARM_ID_SMULWT},
            kThree, Needs::ArmV5TE);
        Set({ARM_ID_SMLABB, ARM_ID_SMLATB, ARM_ID_SMLABT, ARM_ID_SMLATT, ARM_ID_SMLAWB,
             ARM_ID_SMLAWT, ARM_ID_SMLALBB, ARM_ID_SMLALTB, ARM_ID_SMLALBT, ARM_ID_SMLALTT},
            kFour, Needs::ArmV5TE);
        Set({ARM_ID_SXTB, ARM_ID_SXTH, ARM_ID_UXTB, ARM_ID_UXTH, ARM_ID_SXTB16, ARM_ID_UXTB16,
             ARM_ID_SSAT, ARM_ID_USAT},
            USES_OP1 | USES_OPERAND, Needs::PcPlus8);
        Set({ARM_ID_REV, ARM_ID_REV16, ARM_ID_REVSH}, kTwo, Needs::PcPlus8);
        Set({ARM_ID_SXTAB, ARM_ID_SXTAH, ARM_ID_UXTAB, ARM_ID_UXTAH, ARM_ID_SXTAB16,
             ARM_ID_UXTAB16, ARM_ID_PKHBT, ARM_ID_PKHTB},
            kTwo | USES_OPERAND, Needs::ArmV6Media);
        Set({ARM_ID_SSAT16, ARM_ID_USAT16}, USES_OP1 | USES_OPERAND, Needs::ArmV6Media);
        Set({ARM_ID_SMUAD, ARM_ID_SMUSD, ARM_ID_SMMUL, ARM_ID_USAD8, ARM_ID_SEL}, kThree,
            Needs::ArmV6Media);
        Set({ARM_ID_SMLAD, ARM_ID_SMLSD, ARM_ID_SMLALD, ARM_ID_SMLSLD, ARM_ID_SMMLA, ARM_ID_SMMLS,
             ARM_ID_UMAAL, ARM_ID_USADA8},
            kFour, Needs::ArmV6Media);
        for (uint32_t id = ARM_ID_QADD16; id <= ARM_ID_UQSUBADDX; id++)
            of[id] = {kThree, Needs::ArmV6Media};
    }
};
constexpr RegisterCases kRegisterCases;

inline bool CoreHas(Needs needs)
{
    switch (needs) {
    case Needs::ArmV5TE: return ArmFeatArmV5TE != 0;
    case Needs::Clz: return ArmFeatArmV5TE || ArmFeatPcPlus8;
    case Needs::PcPlus8: return ArmFeatPcPlus8 != 0;
    case Needs::ArmV6Media: return ArmFeatArmV6Media != 0;
    case Needs::Thumb2: return ArmFeatThumb2 != 0;
    case Needs::Divide: return ArmFeatDivide != 0;
    default: return false;
    }
}

InlineResult InlineRegisterHandler(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const RegisterCase c = kRegisterCases.of[inst->id];
    const uint8_t uses = c.uses;
    if (!bank || !CoreHas(c.needs) || ((uses & USES_OP1) && (uint32_t)inst->op1 >= ARM_REG_PC) ||
        ((uses & USES_OP2) && (uint32_t)inst->op2 >= ARM_REG_PC) ||
        ((uses & USES_OP3) && (uint32_t)inst->op3 >= ARM_REG_PC) ||
        ((uses & USES_OP4) && (uint32_t)inst->op4 >= ARM_REG_PC) ||
        ((uses & USES_OPERAND) && inst->regForm &&
         ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
        return INLINE_NONE;
    // Left set by an instruction before, it would stop the handler.
    ArmUndefinedRaised = 0;
    instattrs[inst->id].handler(inst);
    return INLINE_DONE;
}

// CBZ and CBNZ on a register other than the PC.
InlineResult InlineCbz(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rn = (uint32_t)inst->op1;
    if (!bank || !ArmFeatThumb2 || rn >= ARM_REG_PC)
        return INLINE_NONE;
    if ((ArmRegisterFile[bank[rn]] == 0) != (inst->op3 == 0))
        return INLINE_DONE;
    ArmTraceBudgetCharge(1);
    ArmWritePc(ArmBranchBase(inst->address) + (uint32_t)inst->op2);
    ArmPcWritten = 1;
    return INLINE_BRANCHED;
}

template <uint32_t kSize>
InlineResult InlineTableBranch(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    return ArmTableBranchInBank(inst, bank, kSize) ? INLINE_BRANCHED : INLINE_NONE;
}

// BLX to a register other than the PC on a core that has it, but for the
// notes of calls (but under the validation's batch) and the check of BL.
InlineResult InlineBlxRegister(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t rm = (uint32_t)inst->op1;
    if (!bank || rm >= ARM_REG_PC || ArmNotesLeftToHandler(batch_notes_branches) ||
        DebugFlag(124) || !ArmModelHasBlx(ArmProcessorModel))
        return INLINE_NONE;
    const uint32_t target = ArmRegisterFile[bank[rm]];
    ArmRegisterFile[bank[ARM_REG_LR]] = inst->address + (ArmInThumbState() ? 3 : 4);
    ArmBranchExchange(target);
    return INLINE_BRANCHED;
}

// BLX to a label, switching the instruction set, on a core that has it,
// but for the notes of calls (as BLX above) and the check of BL.
InlineResult InlineBlxImmediate(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || ArmNotesLeftToHandler(batch_notes_branches) || DebugFlag(124) ||
        !ArmModelHasBlx(ArmProcessorModel))
        return INLINE_NONE;
    ArmTraceBudgetCharge(1);
    const bool thumb = ArmInThumbState();
    ArmRegisterFile[bank[ARM_REG_LR]] = inst->address + (thumb ? 5 : 4);
    // Written in the old state, as the handler does.
    ArmWritePc(ArmBranchBase(inst->address) + (uint32_t)inst->op1);
    ArmSetThumbBit(thumb ? 0 : 1);
    ArmPcWritten = 1;
    return INLINE_BRANCHED;
}

// Hints and barriers, which do nothing here.
InlineResult InlineNop(ArmDecodedInstruction *, const uint8_t *)
{
    return INLINE_DONE;
}

// PLD and PLI, which only compute their address, through registers other
// than the PC and without write-back.
InlineResult InlinePreload(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || (uint32_t)inst->op2 >= ARM_REG_PC || !inst->preindex || inst->writeback ||
        (inst->regForm && ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
        return INLINE_NONE;
    ArmTraceBudgetCharge(1);
    return INLINE_DONE;
}

// LDR, and the loads relative to the PC and of the PC.
InlineResult InlineLoadWord(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    if ((uint32_t)inst->op1 == ARM_REG_PC)
        return ArmLoadPcInBank(inst, bank, batch_notes_branches) ? INLINE_BRANCHED : INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if ((uint32_t)inst->op2 == ARM_REG_PC)
        return Access(ArmLiteralLoadInBank(inst, bank, inst->byteAccess ? 1 : 4, false, mark));
    return Access(ArmLdrInBank<true>(inst, bank, mark));
}

template <ArmHalfOp op>
InlineResult InlineHalfword(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || !ArmFastMemory)
        return INLINE_NONE;
    const uint32_t mark = ArmRegisterFile[bank[ARM_REG_SP]];
    if (op != ArmHalfOp::Strh && (uint32_t)inst->op2 == ARM_REG_PC) {
        const bool allowed = op == ArmHalfOp::Ldrsb   ? ArmFeatSignedLoads != 0
                             : op == ArmHalfOp::Ldrsh ? ArmFeatSignedLoads && ArmFeatHalfword
                                                      : ArmFeatHalfword != 0;
        return Access(allowed && ArmLiteralLoadInBank(inst, bank, op == ArmHalfOp::Ldrsb ? 1 : 2,
                                                      op != ArmHalfOp::Ldrh, mark));
    }
    return Access(ArmHalfwordInBank<op, true>(inst, bank, mark));
}

// LDRD and STRD, ARM (the pair Rt, Rt + 1) and Thumb-2 (Rt, Rt2).
template <bool kLoad, bool kThumb2>
InlineResult InlineDoubleword(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    const uint32_t first = (uint32_t)inst->op1;
    const uint32_t second = kThumb2 ? (uint32_t)inst->op4 : first + 1;
    return Access(ArmDoublewordInBank<kLoad>(inst, bank, first, second));
}

// The VFP instructions that move or compare values, convert them (to and
// from fixed point too), or load a constant: the handler itself with the
// unit there, enabled and having the instruction (ArmVfpUnitHas), for the
// precisions its arithmetic knows, and no short vectors. Their core registers are other than the PC. They change
// the VFP registers, the FPSCR's flags and cumulative exception bits, and
// (FMSTAT) the CPSR's flags.
enum : uint8_t { VFP_CORE_OP1 = 1, VFP_CORE_OP2 = 2, VFP_CORE_OP3 = 4, VFP_PRECISION = 8 };

template <uint8_t kForm>
InlineResult InlineVfpHandler(ArmDecodedInstruction *inst, const uint8_t *bank)
{
    if (!bank || ArmFpuType < ARM_FPU_VFP || !(ArmReadRegSlot(ARM_REG_FPEXC) & ARM_FPEXC_EN) ||
        ((ArmReadRegSlot(ARM_REG_FPSCR) >> ARM_FPSCR_LEN_SHIFT) & 7) != 0 ||
        ((kForm & VFP_CORE_OP1) && (uint32_t)inst->op1 >= ARM_REG_PC) ||
        ((kForm & VFP_CORE_OP2) && (uint32_t)inst->op2 >= ARM_REG_PC) ||
        ((kForm & VFP_CORE_OP3) && (uint32_t)inst->op3 >= ARM_REG_PC) ||
        ((kForm & VFP_PRECISION) && inst->precision != ARM_VFP_SINGLE &&
         inst->precision != ARM_VFP_DOUBLE) ||
        !ArmVfpUnitHas(inst))
        return INLINE_NONE;
    ArmUndefinedRaised = 0;
    instattrs[inst->id].handler(inst);
    return INLINE_DONE;
}

} // namespace

namespace arm_step_internal {

constexpr InlineTable::InlineTable() : fn()
{
    for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
        fn[id] = NoInline;
    fn[ARM_ID_AND] = InlineDp<ArmDpOp::And>;
    fn[ARM_ID_EOR] = InlineDp<ArmDpOp::Eor>;
    fn[ARM_ID_SUB] = InlineDp<ArmDpOp::Sub>;
    fn[ARM_ID_RSB] = InlineDp<ArmDpOp::Rsb>;
    fn[ARM_ID_ADD] = InlineDp<ArmDpOp::Add>;
    fn[ARM_ID_ADC] = InlineDp<ArmDpOp::Adc>;
    fn[ARM_ID_SBC] = InlineDp<ArmDpOp::Sbc>;
    fn[ARM_ID_RSC] = InlineDp<ArmDpOp::Rsc>;
    fn[ARM_ID_TST] = InlineDp<ArmDpOp::Tst>;
    fn[ARM_ID_TEQ] = InlineDp<ArmDpOp::Teq>;
    fn[ARM_ID_CMP] = InlineDp<ArmDpOp::Cmp>;
    fn[ARM_ID_CMN] = InlineDp<ArmDpOp::Cmn>;
    fn[ARM_ID_ORR] = InlineDp<ArmDpOp::Orr>;
    fn[ARM_ID_MOV] = InlineDp<ArmDpOp::Mov>;
    fn[ARM_ID_BIC] = InlineDp<ArmDpOp::Bic>;
    fn[ARM_ID_MVN] = InlineDp<ArmDpOp::Mvn>;
    fn[ARM_ID_MUL] = InlineMultiply<false>;
    fn[ARM_ID_MLA] = InlineMultiply<true>;
    fn[ARM_ID_MLS] = InlineMls;
    fn[ARM_ID_UMULL] = InlineLongMultiply<false, false>;
    fn[ARM_ID_UMLAL] = InlineLongMultiply<false, true>;
    fn[ARM_ID_SMULL] = InlineLongMultiply<true, false>;
    fn[ARM_ID_SMLAL] = InlineLongMultiply<true, true>;
    fn[ARM_ID_UEXT8] = InlineExtend<8, false>;
    fn[ARM_ID_UEXT16] = InlineExtend<16, false>;
    fn[ARM_ID_SEXT8] = InlineExtend<8, true>;
    fn[ARM_ID_SEXT16] = InlineExtend<16, true>;
    fn[ARM_ID_CPY] = InlineCpy;
    fn[ARM_ID_IT] = InlineIt;
    fn[ARM_ID_LDR] = InlineLoadWord;
    fn[ARM_ID_STR] = InlineTransfer<false>;
    fn[ARM_ID_LDRH] = InlineHalfword<ArmHalfOp::Ldrh>;
    fn[ARM_ID_STRH] = InlineHalfword<ArmHalfOp::Strh>;
    fn[ARM_ID_LDRSB] = InlineHalfword<ArmHalfOp::Ldrsb>;
    fn[ARM_ID_LDRSH] = InlineHalfword<ArmHalfOp::Ldrsh>;
    fn[ARM_ID_LDM] = InlineLdm;
    fn[ARM_ID_STM] = InlineStm;
    fn[ARM_ID_B] = InlineB;
    fn[ARM_ID_BL] = InlineBl;
    fn[ARM_ID_BX] = InlineBx;
    fn[ARM_ID_FLDS] = fn[ARM_ID_FLDD] = InlineVfpTransfer<true, false, false>;
    fn[ARM_ID_FSTS] = fn[ARM_ID_FSTD] = InlineVfpTransfer<false, false, false>;
    fn[ARM_ID_FLDMIAS] = fn[ARM_ID_FLDMIAD] = InlineVfpTransfer<true, true, false>;
    fn[ARM_ID_FSTMIAS] = fn[ARM_ID_FSTMIAD] = InlineVfpTransfer<false, true, false>;
    fn[ARM_ID_FLDMDBS] = fn[ARM_ID_FLDMDBD] = InlineVfpTransfer<true, true, true>;
    fn[ARM_ID_FSTMDBS] = fn[ARM_ID_FSTMDBD] = InlineVfpTransfer<false, true, true>;
    fn[ARM_ID_FADDS] = fn[ARM_ID_FADDD] = InlineVfp<ArmVfpHostOp::Add>;
    fn[ARM_ID_FSUBS] = fn[ARM_ID_FSUBD] = InlineVfp<ArmVfpHostOp::Subtract>;
    fn[ARM_ID_FMULS] = fn[ARM_ID_FMULD] = InlineVfp<ArmVfpHostOp::Multiply>;
    fn[ARM_ID_FNMULS] = fn[ARM_ID_FNMULD] = InlineVfp<ArmVfpHostOp::NegatedMultiply>;
    fn[ARM_ID_FDIVS] = fn[ARM_ID_FDIVD] = InlineVfp<ArmVfpHostOp::Divide>;
    fn[ARM_ID_FSQRTS] = fn[ARM_ID_FSQRTD] = InlineVfp<ArmVfpHostOp::SquareRoot>;
    fn[ARM_ID_FMACS] = fn[ARM_ID_FMACD] = InlineVfp<ArmVfpHostOp::Fmac>;
    fn[ARM_ID_FNMACS] = fn[ARM_ID_FNMACD] = InlineVfp<ArmVfpHostOp::Fnmac>;
    fn[ARM_ID_FMSCS] = fn[ARM_ID_FMSCD] = InlineVfp<ArmVfpHostOp::Fmsc>;
    fn[ARM_ID_FNMSCS] = fn[ARM_ID_FNMSCD] = InlineVfp<ArmVfpHostOp::Fnmsc>;
    for (uint32_t id = ARM_ID_VFMAS; id <= ARM_ID_VFNMSD; id++)
        fn[id] = InlineVfpFused;
    for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
        if (kRegisterCases.of[id].uses != 0)
            fn[id] = InlineRegisterHandler;
    fn[ARM_ID_CBZ] = InlineCbz;
    fn[ARM_ID_TBB] = InlineTableBranch<1>;
    fn[ARM_ID_TBH] = InlineTableBranch<2>;
    fn[ARM_ID_BLX_REG] = InlineBlxRegister;
    fn[ARM_ID_BLX_IMM] = InlineBlxImmediate;
    fn[ARM_ID_NOP] = InlineNop;
    fn[ARM_ID_PLD] = fn[ARM_ID_PLI] = InlinePreload;
    fn[ARM_ID_LDRD] = InlineDoubleword<true, false>;
    fn[ARM_ID_STRD] = InlineDoubleword<false, false>;
    fn[ARM_ID_T2_LDRD] = InlineDoubleword<true, true>;
    fn[ARM_ID_T2_STRD] = InlineDoubleword<false, true>;
    fn[ARM_ID_FMRS] = fn[ARM_ID_FMRDH] = fn[ARM_ID_FMRDL] = InlineVfpHandler<VFP_CORE_OP1>;
    fn[ARM_ID_FMSR] = fn[ARM_ID_FMDHR] = fn[ARM_ID_FMDLR] = InlineVfpHandler<VFP_CORE_OP2>;
    fn[ARM_ID_FMDRR] = fn[ARM_ID_FMSRR] = InlineVfpHandler<VFP_CORE_OP2 | VFP_CORE_OP3>;
    fn[ARM_ID_FMRRD] = fn[ARM_ID_FMRRS] = InlineVfpHandler<VFP_CORE_OP1 | VFP_CORE_OP2>;
    fn[ARM_ID_FMSTAT] = fn[ARM_ID_FCONSTS] = fn[ARM_ID_FCONSTD] = InlineVfpHandler<0>;
    for (uint32_t id : {ARM_ID_FCMPS, ARM_ID_FCMPD, ARM_ID_FCMPES, ARM_ID_FCMPED,
                        ARM_ID_FCMPZS, ARM_ID_FCMPZD, ARM_ID_FCMPEZS, ARM_ID_FCMPEZD,
                        ARM_ID_FCPYS, ARM_ID_FCPYD, ARM_ID_FNEGS, ARM_ID_FNEGD,
                        ARM_ID_FABSS, ARM_ID_FABSD, ARM_ID_FCVTDS, ARM_ID_FCVTSD,
                        ARM_ID_FSITOS, ARM_ID_FSITOD, ARM_ID_FUITOS, ARM_ID_FUITOD,
                        ARM_ID_FTOSIS, ARM_ID_FTOSID, ARM_ID_FTOUIS, ARM_ID_FTOUID,
                        ARM_ID_FTOSIZS, ARM_ID_FTOSIZD, ARM_ID_FTOUIZS, ARM_ID_FTOUIZD,
                        ARM_ID_FSHTOS, ARM_ID_FSHTOD, ARM_ID_FSLTOS, ARM_ID_FSLTOD,
                        ARM_ID_FUHTOS, ARM_ID_FUHTOD, ARM_ID_FULTOS, ARM_ID_FULTOD,
                        ARM_ID_FTOSHS, ARM_ID_FTOSHD, ARM_ID_FTOSLS, ARM_ID_FTOSLD,
                        ARM_ID_FTOUHS, ARM_ID_FTOUHD, ARM_ID_FTOULS, ARM_ID_FTOULD})
        fn[id] = InlineVfpHandler<VFP_PRECISION>;
}

constexpr InlineTable kInline;

} // namespace arm_step_internal
