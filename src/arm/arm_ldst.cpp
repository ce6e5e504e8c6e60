// Loads and stores of words, bytes, halfwords and doublewords, the swap, the
// block transfers with their User-bank and exception-return forms, SRS and
// RFE, the exclusives and the preload hints.
//
// An instruction whose undefined-instruction exception is entered writes
// nothing afterwards: checks that can raise it come before any register or
// memory is changed, and every path that may raise it tests
// ArmUndefinedRaised before going on.
#include <bit>
#include <string_view>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_inbank.h"
#include "arm/arm_ldst.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"

// ---------------------------------------------------------------------------
// Address computation

uint32_t ArmLoadStoreAddress(const ArmDecodedInstruction *inst, bool undo, bool align_pc)
{
    if (!undo)
        ArmTraceBudgetCharge(1);
    const uint32_t base_reg = (uint32_t)inst->op2;
    uint32_t base = ArmReadOperandReg(base_reg, 8);
    if (base_reg == ARM_REG_PC && (inst->length == 2 || align_pc))
        base &= ~3u;

    uint32_t offset;
    if (inst->regForm) {
        ASSERT(!inst->shiftByReg, "!inst->shiftByReg", "src/arm/arm_ldst", __LINE__, 0);
        const uint32_t rm = ArmGetRegNoPc((uint32_t)inst->op3);
        if (ArmUndefinedRaised)
            return 0;
        offset = ArmShifter(rm, inst->shiftType, inst->shiftAmount, nullptr);
    } else {
        offset = (uint32_t)inst->op3;
    }

    uint32_t computed = ((inst->updown != 0) != undo) ? base + offset : base - offset;

    // A dtrace-instrumented program writes its trace through r5 into the
    // first half of ".tracebuf"; a store that would carry r5 into the second
    // half starts over at the beginning.
    const uint32_t tracebuf_start = (uint32_t)sim_loader.tracebuf_start;
    if (inst->id == ARM_ID_STR && tracebuf_start != 0 && !inst->writeback && base_reg == 5 &&
        !inst->regForm && computed >= (uint32_t)sim_loader.tracebuf_mid1) {
        if ((inst->preindex && (inst->op3 == 0 || inst->op3 == 4)) ||
            (!inst->preindex && inst->op3 == 4))
            computed = tracebuf_start;
    }

    if (inst->preindex) {
        if (inst->writeback)
            ArmSetRegNoPc(base_reg, computed);
        return computed;
    }
    const bool coprocessor = inst->id == ARM_ID_LDC || inst->id == ARM_ID_STC;
    if (!coprocessor || inst->writeback)
        ArmSetRegNoPc(base_reg, computed);
    return base;
}

uint32_t ArmLoadStoreAddressAligned(const ArmDecodedInstruction *inst, bool undo)
{
    return ArmLoadStoreAddress(inst, undo, true);
}

uint32_t ArmLoadStoreAddressChecked(const ArmDecodedInstruction *inst, bool undo)
{
    if (!undo && inst->writeback &&
        (inst->op1 == inst->op2 || (inst->regForm && inst->op3 == inst->op2)) &&
        ArmUndefinedInstruction())
        return 0;
    return ArmLoadStoreAddressAligned(inst, undo);
}

uint32_t ArmTranslateDataAddress(uint32_t address, uint32_t /*size*/)
{
    return address;
}

// ---------------------------------------------------------------------------
// Single transfers

namespace {

// A load into the PC costs a pipeline refill.
void ChargePcLoad(void)
{
    ArmCycleCounters[ARM_CYCLE_N] += 1;
    ArmCycleCounters[ARM_CYCLE_S] += 1;
}

// The PC named where the architecture forbids it: true when the
// undefined-instruction exception was entered and the handler must stop.
bool RejectPc(uint32_t reg)
{
    return reg == ARM_REG_PC && ArmUndefinedInstruction();
}

// ArmLoadStoreAddressChecked(inst, false) of a single transfer in the
// batch step's common case: the mode's bank is known and neither the base
// nor an offset register is the PC, no shift is by register, and the
// write-back cannot be undefined; the dtrace buffer's wrap of stores through
// r5 is left to the full path. False, having done nothing, otherwise.
bool AddressInBank(const ArmDecodedInstruction *inst, uint32_t *address)
{
    const uint8_t *bank = ArmBatchBankNow();
    if (!bank)
        return false;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t base_reg = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    if (base_reg >= ARM_REG_PC || (inst->regForm && (rm >= ARM_REG_PC || inst->shiftByReg)) ||
        (inst->writeback && (rd == base_reg || (inst->regForm && rm == base_reg))) ||
        (inst->id == ARM_ID_STR && sim_loader.tracebuf_start != 0))
        return false;
    ArmTraceBudgetCharge(1);
    const uint32_t base = ArmRegisterFile[bank[base_reg]];
    const uint32_t offset =
        inst->regForm ? ArmShifter(ArmRegisterFile[bank[rm]], inst->shiftType,
                                   inst->shiftAmount, nullptr)
                      : (uint32_t)inst->op3;
    const uint32_t computed = inst->updown ? base + offset : base - offset;
    if (inst->preindex) {
        if (inst->writeback)
            ArmRegisterFile[bank[base_reg]] = computed;
        *address = computed;
    } else {
        ArmRegisterFile[bank[base_reg]] = computed;
        *address = base;
    }
    return true;
}

// The exclusive_alignment of the accesses below: the alignment a load- or
// store-exclusive needs, 0 for the ordinary loads and stores. The
// exclusives fault on every unaligned address, whatever the core does for
// the ordinary ones.

// LDR, LDRB (and the load of a load-exclusive): true when the register was
// loaded.
__attribute__((noinline)) bool LoadWord(ArmDecodedInstruction *inst, uint32_t exclusive_alignment)
{
    const int32_t size = inst->byteAccess ? 1 : 4;
    uint32_t address;
    if (!AddressInBank(inst, &address)) {
        address = ArmLoadStoreAddressChecked(inst, false);
        if (ArmUndefinedRaised)
            return false;
    }
    address = ArmTranslateDataAddress(address, (uint32_t)size);
    ArmCheckAlignment(address, exclusive_alignment);
    const uint32_t rd = (uint32_t)inst->op1;

    if (size == 4 && (address & 3) != 0 && !ArmFeatUnaligned) {
        // Cores before ARMv6 read the aligned word and rotate the addressed
        // byte into the low end.
        if ((DebugFlag(106) || DebugFlag(67)) && ArmFeatHalfword && ArmFpuType != ARM_FPU_FPA)
            ArmCheckAlignment(address, 4);
        uint32_t word = 0;
        if (!xmemread(address & ~3u, 4, &word)) {
            ArmLoadStoreAddressAligned(inst, true);
            return false;
        }
        ArmSetRegNotePc(rd, std::rotr(word, (int)(8 * (address & 3))));
        if (rd == ARM_REG_PC)
            ChargePcLoad();
        return true;
    }

    uint32_t value = 0;
    if (!xmemread(address, size, &value)) {
        ArmLoadStoreAddressAligned(inst, true);
        return false;
    }
    if (rd != ARM_REG_PC) {
        ArmSetRegNotePc(rd, value);
        return true;
    }
    const bool interwork = ArmModelHasBlx(ArmProcessorModel);
    const uint32_t t = value & 1;
    if (interwork)
        value &= ~1u;
    ArmSetRegNotePc(ARM_REG_PC, value);
    ChargePcLoad();
    if (interwork)
        ArmSetThumbBit(t);
    if (DebugFlag(DF_instrumented_insts))
        ArmNoteBranches(ArmBranchNotes(inst));
    return true;
}

// STR, STRB (and the store of a store-exclusive): true when memory was
// written.
__attribute__((noinline)) bool StoreWord(ArmDecodedInstruction *inst, uint32_t exclusive_alignment)
{
    const int32_t size = inst->byteAccess ? 1 : 4;
    uint32_t value = ArmReadOperandReg((uint32_t)inst->op1, 12);
    if (size == 1)
        value &= 0xFF;
    uint32_t address;
    if (!AddressInBank(inst, &address)) {
        address = ArmLoadStoreAddressChecked(inst, false);
        if (ArmUndefinedRaised)
            return false;
    }
    address = ArmTranslateDataAddress(address, (uint32_t)size);
    if (exclusive_alignment != 0)
        ArmCheckAlignment(address, exclusive_alignment);
    else if (!ArmFeatUnaligned)
        ArmCheckAlignment(address, (uint32_t)size);
    if (!xmemwrite(address, value, size)) {
        ArmLoadStoreAddressAligned(inst, true);
        return false;
    }
    return true;
}

enum class HalfOp { Ldrh, Strh, Ldrsb, Ldrsh };

bool HalfwordTransfer(ArmDecodedInstruction *inst, HalfOp op, uint32_t exclusive_alignment)
{
    const uint8_t *bank = exclusive_alignment != 0 ? nullptr : ArmBatchBankNow();
    if (op == HalfOp::Ldrh ? ArmHalfwordInBank<ArmHalfOp::Ldrh, false>(inst, bank, StackReadMark)
        : op == HalfOp::Strh
            ? ArmHalfwordInBank<ArmHalfOp::Strh, false>(inst, bank, StackReadMark)
        : op == HalfOp::Ldrsb
            ? ArmHalfwordInBank<ArmHalfOp::Ldrsb, false>(inst, bank, StackReadMark)
            : ArmHalfwordInBank<ArmHalfOp::Ldrsh, false>(inst, bank, StackReadMark))
        return true;
    const bool allowed = op == HalfOp::Ldrsb   ? ArmFeatSignedLoads != 0
                         : op == HalfOp::Ldrsh ? ArmFeatSignedLoads && ArmFeatHalfword
                                               : ArmFeatHalfword != 0;
    if (!allowed) {
        ArmUndefinedInstruction();
        return false;
    }
    const uint32_t value = ArmReadOperandReg((uint32_t)inst->op1, 12) & 0xFFFF;
    const int32_t size = op == HalfOp::Ldrsb ? 1 : 2;
    uint32_t address = ArmLoadStoreAddressChecked(inst, false);
    if (ArmUndefinedRaised)
        return false;
    address = ArmTranslateDataAddress(address, (uint32_t)size);
    if (size == 2 && (!ArmFeatUnaligned || exclusive_alignment != 0))
        ArmCheckAlignment(address, 2);

    if (op == HalfOp::Strh) {
        if (!xmemwrite(address, value, 2)) {
            ArmLoadStoreAddressAligned(inst, true);
            return false;
        }
        return true;
    }
    uint32_t loaded = 0;
    if (!xmemread(address, size, &loaded)) {
        ArmLoadStoreAddressAligned(inst, true);
        return false;
    }
    if (op == HalfOp::Ldrsb)
        loaded = (uint32_t)(int32_t)(int8_t)loaded;
    else if (op == HalfOp::Ldrsh)
        loaded = (uint32_t)(int32_t)(int16_t)loaded;
    ArmSetRegNotePc((uint32_t)inst->op1, loaded);
    return true;
}

} // namespace

// LDRD and STRD on the register pair (first, second).
bool ArmDoublewordTransfer(ArmDecodedInstruction *inst, bool load, uint32_t first, uint32_t second,
                           uint32_t exclusive_alignment)
{
    if (!ArmModelHasBlx(ArmProcessorModel)) {
        ArmUndefinedInstruction();
        return false;
    }
    uint32_t address = ArmLoadStoreAddress(inst, false, true);
    if (ArmUndefinedRaised)
        return false;
    address = ArmTranslateDataAddress(address, 8);
    ArmCheckAlignment(address, exclusive_alignment != 0 ? exclusive_alignment
                               : DebugFlag(124)           ? 8
                                                          : 4);

    if (load) {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!xmemread(address, 4, &low)) {
            ArmLoadStoreAddress(inst, true, true);
            return false;
        }
        ArmSetRegNotePc(first, low);
        if (!xmemread(address + 4, 4, &high)) {
            ArmLoadStoreAddress(inst, true, true);
            return false;
        }
        ArmSetRegNotePc(second, high);
        return true;
    }
    if (!xmemwrite(address, ArmReadOperandReg(first, 12), 4) ||
        !xmemwrite(address + 4, ArmReadOperandReg(second, 12), 4)) {
        ArmLoadStoreAddress(inst, true, true);
        return false;
    }
    return true;
}


void ArmExecLdr(ArmDecodedInstruction *inst)
{
    if (!ArmLdrInBank<false>(inst, ArmBatchBankNow(), StackReadMark))
        LoadWord(inst, 0);
}

void ArmExecStr(ArmDecodedInstruction *inst)
{
    if (!ArmStrInBank<false>(inst, ArmBatchBankNow(), StackReadMark))
        StoreWord(inst, 0);
}
void ArmExecLdrh(ArmDecodedInstruction *inst) { HalfwordTransfer(inst, HalfOp::Ldrh, 0); }
void ArmExecStrh(ArmDecodedInstruction *inst) { HalfwordTransfer(inst, HalfOp::Strh, 0); }
void ArmExecLdrsb(ArmDecodedInstruction *inst) { HalfwordTransfer(inst, HalfOp::Ldrsb, 0); }
void ArmExecLdrsh(ArmDecodedInstruction *inst) { HalfwordTransfer(inst, HalfOp::Ldrsh, 0); }

void ArmExecLdrd(ArmDecodedInstruction *inst)
{
    ArmDoublewordTransfer(inst, true, (uint32_t)inst->op1, (uint32_t)inst->op1 + 1, 0);
}

void ArmExecStrd(ArmDecodedInstruction *inst)
{
    ArmDoublewordTransfer(inst, false, (uint32_t)inst->op1, (uint32_t)inst->op1 + 1, 0);
}

void ArmExecSwp(ArmDecodedInstruction *inst)
{
    if (RejectPc((uint32_t)inst->op1) || RejectPc((uint32_t)inst->op2) ||
        RejectPc((uint32_t)inst->op3))
        return;
    const int32_t size = inst->byteAccess ? 1 : 4;
    const uint32_t address =
        ArmTranslateDataAddress(ArmGetRegNoPc((uint32_t)inst->op3), (uint32_t)size);
    uint32_t old = 0;
    if (!xmemread(address, size, &old))
        return;
    uint32_t value = ArmGetRegNoPc((uint32_t)inst->op2);
    if (size == 1)
        value &= 0xFF;
    if (!xmemwrite(address, value, size))
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, old);
}

// ---------------------------------------------------------------------------
// Block transfers

namespace {

struct BlockLayout {
    uint32_t start;  // lowest address accessed
    uint32_t final;  // base after the transfer
};

BlockLayout LayoutOf(const ArmDecodedInstruction *inst, uint32_t base, uint32_t count)
{
    const uint32_t size = 4 * count;
    if (inst->preindex && inst->updown)
        return {base + 4, base + size};
    if (!inst->preindex && inst->updown)
        return {base, base + size};
    if (inst->preindex && !inst->updown)
        return {base - size, base - size};
    return {base - size + 4, base - size};
}

bool InUserMode(void)
{
    return ArmCurrentModeIndex() == ARM_MODE_USER;
}

// Debug flag 125 allows a block transfer only as one register in Thumb
// state.
bool RestrictedBlockTransfer(uint32_t count)
{
    return DebugFlag(125) && !(count == 1 && ArmInThumbState());
}

} // namespace

void ArmExecLdm(ArmDecodedInstruction *inst)
{
    if (ArmLdmInBank(inst, ArmBatchBankNow()))
        return;
    ArmTraceBudgetCharge(1);
    if (inst->variant && InUserMode()) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t list = (uint32_t)inst->op2 & 0xFFFF;
    const uint32_t count = (uint32_t)std::popcount(list);
    if (RestrictedBlockTransfer(count)) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t base_reg = (uint32_t)inst->op1;
    const uint32_t base = ArmGetRegNoPc(base_reg);
    if (ArmUndefinedRaised)
        return;
    ArmCheckAlignment(base, 4);
    const BlockLayout layout = LayoutOf(inst, base, count);

    const bool loads_pc = (list & 0x8000) != 0;
    const bool exception_return = inst->variant && loads_pc;
    const bool user_bank = inst->variant && !loads_pc;
    if (user_bank && inst->writeback) {
        ArmUndefinedInstruction();
        return;
    }
    // System mode has no SPSR to return with.
    if (exception_return && !ArmModeHasSpsr()) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t saved_mode = ArmCurrentModeIndex();
    if (user_bank)
        ArmSetModeIndex(ARM_MODE_USER);

    const bool interwork = ArmModelHasBlx(ArmProcessorModel);
    int32_t new_t = -1;
    uint32_t address = layout.start;
    for (uint32_t r = 0; r < 16; r++) {
        if ((list & (1u << r)) == 0)
            continue;
        uint32_t value = 0;
        if (!xmemread(address, 4, &value)) {
            // Privileged code must not go on in User mode after a failed
            // access of a User-bank transfer.
            if (user_bank)
                ArmSetModeIndex(saved_mode);
            return;
        }
        if (r == ARM_REG_PC) {
            if (interwork)
                new_t = (int32_t)(value & 1);
            value &= ~1u;
        }
        ArmSetRegNotePc(r, value);
        ArmCycleCounters[ARM_CYCLE_S] += 1;
        if (r == ARM_REG_PC) {
            ArmCycleCounters[ARM_CYCLE_S] += 1;
            ArmCycleCounters[ARM_CYCLE_N] += 1;
            if (DebugFlag(DF_instrumented_insts))
                ArmNoteBranches(ArmBranchNotes(inst));
        }
        address += 4;
    }

    if (inst->writeback && (list & (1u << base_reg)) == 0)
        ArmSetRegNoPc(base_reg, layout.final);
    if (exception_return)
        ArmExceptionReturn(ArmGetReg(ARM_REG_SPSR));
    else if (user_bank)
        ArmSetModeIndex(saved_mode);
    if (!inst->variant && new_t >= 0)
        ArmSetThumbBit((uint32_t)new_t);
}

void ArmExecStm(ArmDecodedInstruction *inst)
{
    if (ArmStmInBank(inst, ArmBatchBankNow()))
        return;
    ArmTraceBudgetCharge(1);
    if (inst->variant && InUserMode()) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t list = (uint32_t)inst->op2 & 0xFFFF;
    const uint32_t count = (uint32_t)std::popcount(list);
    if (RestrictedBlockTransfer(count)) {
        ArmUndefinedInstruction();
        return;
    }
    if (DebugFlag(132) && !(ArmInThumbState() && inst->mnemonic &&
                            std::string_view(inst->mnemonic) == "PUSH")) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t base_reg = (uint32_t)inst->op1;
    const uint32_t base = ArmGetRegNoPc(base_reg);
    if (ArmUndefinedRaised)
        return;
    if (DebugFlag(133) && (count > 8 || (count == 8 && (base & 7) != 0))) {
        ArmUndefinedInstruction();
        return;
    }
    ArmCheckAlignment(base, 4);
    const BlockLayout layout = LayoutOf(inst, base, count);
    if (inst->variant && inst->writeback) {
        ArmUndefinedInstruction();
        return;
    }
    const uint32_t saved_mode = ArmCurrentModeIndex();
    if (inst->variant)
        ArmSetModeIndex(ARM_MODE_USER);

    uint32_t values[16];
    for (uint32_t r = 0; r < 16; r++) {
        if (list & (1u << r))
            values[r] = ArmReadOperandReg(r, 12);
    }
    // A written-back base stores the final base unless it is the first
    // register stored.
    const uint32_t lowest = list ? (uint32_t)std::countr_zero(list) : 16;
    if (inst->writeback && (list & (1u << base_reg)) && base_reg != lowest)
        values[base_reg] = layout.final;

    uint32_t address = layout.start;
    for (uint32_t r = 0; r < 16; r++) {
        if ((list & (1u << r)) == 0)
            continue;
        if (!xmemwrite(address, values[r], 4)) {
            if (inst->variant)
                ArmSetModeIndex(saved_mode);
            return;
        }
        ArmCycleCounters[ARM_CYCLE_S] += 1;
        address += 4;
    }
    // The row's two N cycles cover the first store.
    if (count != 0)
        ArmCycleCounters[ARM_CYCLE_S] -= 1;

    if (inst->writeback)
        ArmSetRegNoPc(base_reg, layout.final);
    if (inst->variant)
        ArmSetModeIndex(saved_mode);
}

// ---------------------------------------------------------------------------
// SRS and RFE

namespace {

struct PairLayout {
    uint32_t lower;
    uint32_t final;
};

PairLayout PairLayoutOf(const ArmDecodedInstruction *inst, uint32_t sp)
{
    PairLayout layout = inst->updown ? PairLayout{sp, sp + 8} : PairLayout{sp - 8, sp - 8};
    if (inst->preindex == inst->updown)
        layout.lower += 4;
    return layout;
}

// The ARMv6 instructions carry on under debug flag 112 only.
bool MissingArmV6(void)
{
    return !ArmFeatPcPlus8 && ArmUndefinedInstruction();
}

} // namespace

void ArmExecSrs(ArmDecodedInstruction *inst)
{
    if (MissingArmV6())
        return;
    const uint32_t mode_index = ArmModeIndexOf((uint32_t)inst->op1 & ARM_CPSR_MODE);
    const uint32_t sp_slot = ArmMapRegister(ARM_REG_SP, mode_index);
    const PairLayout layout = PairLayoutOf(inst, ArmReadRegSlot(sp_slot));
    const uint32_t lr = ArmGetReg(ARM_REG_LR);
    const uint32_t spsr = ArmGetReg(ARM_REG_SPSR);
    if (inst->writeback)
        ArmWriteRegSlot(sp_slot, layout.final);
    if (xmemwrite(layout.lower, lr, 4))
        xmemwrite(layout.lower + 4, spsr, 4);
}

void ArmExecRfe(ArmDecodedInstruction *inst)
{
    if (MissingArmV6())
        return;
    const uint32_t base_reg = (uint32_t)inst->op1;
    const uint32_t base = ArmGetRegNoPc(base_reg);
    if (ArmUndefinedRaised)
        return;
    const PairLayout layout = PairLayoutOf(inst, base);
    if (inst->writeback)
        ArmSetRegNoPc(base_reg, layout.final);
    uint32_t pc = 0;
    uint32_t cpsr = 0;
    if (!xmemread(layout.lower, 4, &pc) || !xmemread(layout.lower + 4, 4, &cpsr))
        return;
    // The restored status decides the instruction set, as it does for any
    // exception return.
    ArmExceptionReturn(cpsr);
    ArmSetRegNotePc(ARM_REG_PC, pc & ~1u);
}

// ---------------------------------------------------------------------------
// Exclusives and preloads

bool ArmExclusiveMonitorOpen;

namespace {

void ExclusiveBegin(void)
{
    if (arm_services.exclusive_begin)
        arm_services.exclusive_begin();
}

void ExclusiveEnd(void)
{
    if (arm_services.exclusive_end)
        arm_services.exclusive_end();
}

enum class ExclusiveSize { Word, Halfword, Doubleword };

// A byte exclusive needs no alignment.
uint32_t ExclusiveAlignment(const ArmDecodedInstruction *inst, ExclusiveSize size)
{
    switch (size) {
    case ExclusiveSize::Word:
        return inst->byteAccess ? 0 : 4;
    case ExclusiveSize::Halfword:
        return 2;
    case ExclusiveSize::Doubleword:
        return 8;
    }
    return 0;
}

void LoadExclusive(ArmDecodedInstruction *inst, ExclusiveSize size)
{
    if (MissingArmV6())
        return;
    const uint32_t alignment = ExclusiveAlignment(inst, size);
    switch (size) {
    case ExclusiveSize::Word:
        LoadWord(inst, alignment);
        break;
    case ExclusiveSize::Halfword:
        HalfwordTransfer(inst, HalfOp::Ldrh, alignment);
        break;
    case ExclusiveSize::Doubleword:
        ArmDoublewordTransfer(inst, true, (uint32_t)inst->op1, inst->op5, alignment);
        break;
    }
    if (!ArmUndefinedRaised) {
        ArmExclusiveMonitorOpen = true;
        ExclusiveBegin();
    }
}

// A store-exclusive with the monitor open stores and writes 0 (success) to
// its status register; one whose store fails leaves the status register
// alone, as an aborted store does. With the monitor closed (no load-exclusive
// since the last store-exclusive or CLREX) nothing is stored and the status
// is 1. Either way the monitor is closed afterwards.
void StoreExclusive(ArmDecodedInstruction *inst, ExclusiveSize size)
{
    if (MissingArmV6() || RejectPc(inst->op4))
        return;
    if (!ArmExclusiveMonitorOpen) {
        ArmSetRegNoPc(inst->op4, 1);
        ExclusiveEnd();
        return;
    }
    ArmExclusiveMonitorOpen = false;
    bool stored = false;
    const uint32_t alignment = ExclusiveAlignment(inst, size);
    switch (size) {
    case ExclusiveSize::Word:
        stored = StoreWord(inst, alignment);
        break;
    case ExclusiveSize::Halfword:
        stored = HalfwordTransfer(inst, HalfOp::Strh, alignment);
        break;
    case ExclusiveSize::Doubleword:
        stored = ArmDoublewordTransfer(inst, false, (uint32_t)inst->op1, inst->op5, alignment);
        break;
    }
    if (ArmUndefinedRaised)
        return;
    if (stored)
        ArmSetRegNoPc(inst->op4, 0);
    ExclusiveEnd();
}

} // namespace

void ArmExecLdrex(ArmDecodedInstruction *inst) { LoadExclusive(inst, ExclusiveSize::Word); }
void ArmExecLdrexb(ArmDecodedInstruction *inst) { LoadExclusive(inst, ExclusiveSize::Word); }
void ArmExecLdrexh(ArmDecodedInstruction *inst) { LoadExclusive(inst, ExclusiveSize::Halfword); }
void ArmExecLdrexd(ArmDecodedInstruction *inst) { LoadExclusive(inst, ExclusiveSize::Doubleword); }
void ArmExecStrex(ArmDecodedInstruction *inst) { StoreExclusive(inst, ExclusiveSize::Word); }
void ArmExecStrexb(ArmDecodedInstruction *inst) { StoreExclusive(inst, ExclusiveSize::Word); }
void ArmExecStrexh(ArmDecodedInstruction *inst) { StoreExclusive(inst, ExclusiveSize::Halfword); }
void ArmExecStrexd(ArmDecodedInstruction *inst) { StoreExclusive(inst, ExclusiveSize::Doubleword); }

void ArmExecClrex(ArmDecodedInstruction *)
{
    if (MissingArmV6())
        return;
    ArmExclusiveMonitorOpen = false;
    ExclusiveEnd();
}

// A preload computes its address (and any write-back) and reads nothing.
void ArmExecPld(ArmDecodedInstruction *inst) { ArmLoadStoreAddressAligned(inst, false); }
void ArmExecPli(ArmDecodedInstruction *inst) { ArmLoadStoreAddressAligned(inst, false); }
