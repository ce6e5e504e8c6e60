// Coprocessor instructions: MRC/MCR to CP15, coprocessor 5 and 14,
// MRRC of the cycle counter, CDP/MCRR (always undefined), LDC/STC, and the
// counting and byte-comparison extension (ids 401..412) that runs on core
// registers.
//
// An instruction whose undefined-instruction exception is entered changes
// nothing: registers, flags and the LDC/STC base stay as they were.
#include "arm/arm_cop.h"

#include <bit>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_gate.h"
#include "arm/arm_handlers.h"
#include "arm/arm_ldst.h"
#include "arm/arm_media.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "sim/simerror.h"
#include "sim/simstate.h"

uint32_t ArmCp15Registers[ARM_CP15_WORDS];
uint32_t ArmCp5Registers[ARM_CP5_WORDS];

namespace {

enum : uint32_t {
    CP_DEBUG = 14,
    CP_SYSTEM = 15,
    CP_IVEX = 5,
    // The highest coprocessor number LDC and STC address (the FPA's range of
    // the register file).
    CP_LAST_TRANSFER = 7,
};

uint32_t SequentialCyclesLow(void)
{
    return (uint32_t)ArmCycleCounters[ARM_CYCLE_S];
}

// The register transfer of MRC. R15 as destination takes N Z C V from the
// top bits, the form the cache test-and-clean loops rely on; every other
// register is the current mode's.
void WriteTransferDestination(uint32_t rd, uint32_t value)
{
    if (rd == ARM_REG_PC) {
        ArmWriteCpsr((ArmReadCpsr() & 0x0FFFFFFF) | (value & 0xF0000000));
        return;
    }
    ArmSetReg(rd, value);
}

// Stands in for the address translation of a cache-line operation: this
// program maps addresses one to one.
bool TranslateCacheLineAddress(uint32_t address, uint32_t *out)
{
    *out = address;
    return true;
}

} // namespace

uint32_t *ArmCp15Location(uint32_t crn, uint32_t opcode2)
{
    if (ArmModelIsXScaleClass(ArmProcessorModel)) {
        switch (crn) {
        case 0: return &ArmRegisterFile[opcode2 == 0 ? 161 : 162];
        case 1: return &ArmRegisterFile[opcode2 == 0 ? 159 : 160];
        case 2: return &ArmRegisterFile[163];
        case 3: return &ArmRegisterFile[164];
        case 5: return &ArmRegisterFile[165];
        case 6: return &ArmRegisterFile[166];
        case 13: return &ArmRegisterFile[167];
        default: break;
        }
    }
    return &ArmCp15Registers[crn & (ARM_CP15_WORDS - 1)];
}

void ArmResetCoprocessorRegisters(void)
{
    for (uint32_t &word : ArmCp15Registers)
        word = 0;
    for (uint32_t &word : ArmCp5Registers)
        word = 0;
}

// ---------------------------------------------------------------------------
// Register transfers

void ArmExecMrc(ArmDecodedInstruction *inst)
{
    const uint32_t cp = (uint32_t)inst->op1;
    const uint32_t opcode1 = (uint32_t)inst->op2;
    const uint32_t rd = (uint32_t)inst->op3;
    const uint32_t crn = inst->op4;
    const uint32_t crm = inst->op5;
    const uint32_t opcode2 = inst->op6;

    switch (cp) {
    case CP_SYSTEM:
        if (ArmCurrentModeIndex() == ARM_MODE_USER && ArmUndefinedInstruction())
            return;
        if (opcode1 == 7 && crn == 0 && crm == 0 && opcode2 == 7)
            WriteTransferDestination(rd, SequentialCyclesLow());
        else if (crn == 0 && crm == 0 && opcode2 == 1)
            WriteTransferDestination(rd, ARM_CP15_CACHE_TYPE);
        else
            WriteTransferDestination(rd, *ArmCp15Location(crn, opcode2));
        return;
    case CP_IVEX:
        if (DebugFlag(67))
            WriteTransferDestination(rd, ArmCp5Registers[crn & (ARM_CP5_WORDS - 1)]);
        else if (opcode1 == 0 && crn == 1 && crm == 0 && opcode2 == 0)
            WriteTransferDestination(rd, SequentialCyclesLow());
        else
            ArmUndefinedInstruction();
        return;
    case CP_DEBUG:
        return;
    default:
        ArmUndefinedInstruction();
        return;
    }
}

void ArmExecMcr(ArmDecodedInstruction *inst)
{
    const uint32_t cp = (uint32_t)inst->op1;
    const uint32_t rd = (uint32_t)inst->op3;
    const uint32_t crn = inst->op4;
    const uint32_t crm = inst->op5;
    const uint32_t opcode2 = inst->op6;

    switch (cp) {
    case CP_SYSTEM: {
        if (ArmCurrentModeIndex() == ARM_MODE_USER && ArmUndefinedInstruction())
            return;
        const uint32_t value = ArmGetReg(rd);
        if (crn == 7 && crm == 5 && opcode2 == 1) {
            // Invalidate an instruction-cache line by address: what the
            // decode cache holds for it is stale.
            uint32_t address = 0;
            if (TranslateCacheLineAddress(value, &address))
                JitDisasmCacheInvalidate(address, 1);
            else
                SimError(false, "mcr c7 failed");
            return;
        }
        *ArmCp15Location(crn, opcode2) = value;
        return;
    }
    case CP_IVEX:
        if (DebugFlag(67))
            ArmCp5Registers[crn & (ARM_CP5_WORDS - 1)] = ArmGetReg(rd);
        else
            ArmUndefinedInstruction();
        return;
    case CP_DEBUG:
        return;
    default:
        ArmUndefinedInstruction();
        return;
    }
}

void ArmExecMrrc(ArmDecodedInstruction *inst)
{
    const uint32_t rt = (uint32_t)inst->op3;
    const uint32_t rt2 = inst->op4;
    if (inst->op1 != (int32_t)CP_SYSTEM || inst->op2 != 0 || inst->op5 != 14) {
        ArmUndefinedInstruction();
        return;
    }
    if (!ArmAcceptDestination(rt) || !ArmAcceptDestination(rt2))
        return;
    ArmSetRegNoPc(rt, SequentialCyclesLow());
    ArmSetRegNoPc(rt2, 0);
}

void ArmExecMcrr(ArmDecodedInstruction *)
{
    ArmUndefinedInstruction();
}

void ArmExecCdp(ArmDecodedInstruction *)
{
    ArmUndefinedInstruction();
}

// ---------------------------------------------------------------------------
// LDC and STC

namespace {

// The addressing of a coprocessor load or store. The unindexed form carries
// an option byte, not an offset, and never writes the base back.
ArmDecodedInstruction CoprocessorAddressing(const ArmDecodedInstruction *inst)
{
    ArmDecodedInstruction record = *inst;
    if (!record.preindex && !record.writeback) {
        record.op3 = 0;
        record.regForm = 0;
    }
    return record;
}

uint32_t TransferCoprocessor(const ArmDecodedInstruction *inst)
{
    return inst->op4;
}

} // namespace

void ArmExecLdc(ArmDecodedInstruction *inst)
{
    // Only the FPA's coprocessor numbers are loaded, into the FPA range of
    // the register file, which keeps nothing. Every check comes before the
    // base write-back so that a refused LDC leaves the base alone.
    if (ArmFpuType != ARM_FPU_FPA && ArmUndefinedInstruction())
        return;
    const uint32_t cp = TransferCoprocessor(inst);
    if (cp > CP_LAST_TRANSFER && ArmUndefinedInstruction())
        return;
    const ArmDecodedInstruction record = CoprocessorAddressing(inst);
    const uint32_t address = ArmLoadStoreAddress(&record, false, true);
    if (ArmUndefinedRaised)
        return;
    uint32_t word = 0;
    if (!xmemread(address, 4, &word)) {
        ArmLoadStoreAddress(&record, true, true);
        return;
    }
    ArmSetReg(16 + (cp & CP_LAST_TRANSFER), word);
}

void ArmExecStc(ArmDecodedInstruction *inst)
{
    // No coprocessor reached by STC holds a register to store: the
    // instruction is undefined rather than a store of a placeholder. With the
    // exception suppressed only the addressing (and its write-back) remains.
    if (ArmUndefinedInstruction())
        return;
    const ArmDecodedInstruction record = CoprocessorAddressing(inst);
    ArmLoadStoreAddress(&record, false, true);
}

// ---------------------------------------------------------------------------
// Counting and byte-comparison extension

namespace {

uint32_t Byte(uint32_t value, uint32_t index)
{
    return (value >> (8 * index)) & 0xFF;
}

uint32_t Ones(uint32_t value)
{
    return (uint32_t)std::popcount(value);
}

// Reads the operand registers a (op2) and b (op3); false when the
// undefined-instruction exception was entered (a PC operand).
bool ReadOperands(const ArmDecodedInstruction *inst, uint32_t *a, uint32_t *b)
{
    *a = ArmGetRegNoPc((uint32_t)inst->op2);
    *b = ArmGetRegNoPc((uint32_t)inst->op3);
    return !ArmUndefinedRaised;
}

// Writes Rd, then, when that stood, Z = (value is 0) and N = 0 for the
// flag-setting forms. C and V never change.
void WriteCompareResult(const ArmDecodedInstruction *inst, uint32_t value, bool set_flags)
{
    if (!ArmSetRegNoPc((uint32_t)inst->op1, value))
        return;
    if (set_flags) {
        ArmSetZeroFlag(value == 0 ? 1 : 0);
        ArmSetNegativeFlag(0);
    }
}

bool And3(const ArmDecodedInstruction *inst, uint32_t *out)
{
    uint32_t a = 0;
    uint32_t b = 0;
    if (!ReadOperands(inst, &a, &b))
        return false;
    uint32_t c = ArmGetRegNoPc((uint32_t)inst->op3 + 1);
    if (ArmUndefinedRaised)
        return false;
    if (inst->op4 & 1)
        a = ~a;
    if (inst->op4 & 2)
        b = ~b;
    if (inst->op4 & 4)
        c = ~c;
    *out = a & b & c;
    return true;
}

// Rd = b - d and register op4 = b + d, both saturated; Q is set once both
// registers are written.
void SaturatingAddSubtract(ArmDecodedInstruction *inst, bool doubled)
{
    uint32_t a = 0;
    uint32_t b = 0;
    if (!ReadOperands(inst, &a, &b))
        return;
    if (!ArmAcceptDestination((uint32_t)inst->op1) || !ArmAcceptDestination(inst->op4))
        return;
    bool saturated_d = false;
    bool saturated_difference = false;
    bool saturated_sum = false;
    const int64_t sa = (int32_t)a;
    const int64_t sb = (int32_t)b;
    const int64_t d = doubled ? (int32_t)ArmSignedSaturateValue(sa + sa, 32, &saturated_d) : sa;
    const uint32_t difference = ArmSignedSaturateValue(sb - d, 32, &saturated_difference);
    const uint32_t sum = ArmSignedSaturateValue(sb + d, 32, &saturated_sum);
    ArmSetRegNoPc((uint32_t)inst->op1, difference);
    ArmSetRegNoPc(inst->op4, sum);
    if (saturated_d || saturated_difference || saturated_sum)
        ArmSetStickyOverflow(1);
}

uint32_t Compare4x4(uint32_t a, uint32_t b)
{
    uint32_t result = 0;
    for (uint32_t i = 0; i < 4; i++)
        result |= (Byte(a, i) >= Byte(b, i) ? 1u : 0u) << i;
    return result;
}

uint32_t Compare1x4(uint32_t a, uint32_t b)
{
    uint32_t result = 0;
    for (uint32_t i = 0; i < 4; i++)
        result |= (Byte(b, i) <= Byte(a, 0) ? 1u : 0u) << i;
    return result;
}

uint32_t Compare1x3(uint32_t a, uint32_t b)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < 3; i++)
        count += Byte(b, i) <= Byte(a, 0) ? 1 : 0;
    return count;
}

void Compare(ArmDecodedInstruction *inst, uint32_t (*compare)(uint32_t, uint32_t),
             bool set_flags)
{
    uint32_t a = 0;
    uint32_t b = 0;
    if (!ReadOperands(inst, &a, &b))
        return;
    WriteCompareResult(inst, compare(a, b), set_flags);
}

} // namespace

void ArmExecCnt32(ArmDecodedInstruction *inst)
{
    const uint32_t a = ArmGetRegNoPc((uint32_t)inst->op2);
    if (ArmUndefinedRaised)
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, Ones(a));
}

void ArmExecBitcnt2(ArmDecodedInstruction *inst)
{
    uint32_t a = 0;
    uint32_t b = 0;
    if (!ReadOperands(inst, &a, &b))
        return;
    ArmSetRegNoPc((uint32_t)inst->op1, Ones(a) + (Ones(b) << 16));
}

void ArmExecAnd3(ArmDecodedInstruction *inst)
{
    uint32_t value = 0;
    if (And3(inst, &value))
        ArmSetRegNoPc((uint32_t)inst->op1, value);
}

void ArmExecAnd3one(ArmDecodedInstruction *inst)
{
    uint32_t value = 0;
    if (And3(inst, &value))
        ArmSetRegNoPc((uint32_t)inst->op1, Ones(value));
}

void ArmExecQaddsub(ArmDecodedInstruction *inst) { SaturatingAddSubtract(inst, false); }
void ArmExecQdaddsub(ArmDecodedInstruction *inst) { SaturatingAddSubtract(inst, true); }
void ArmExecCmp4x4(ArmDecodedInstruction *inst) { Compare(inst, Compare4x4, false); }
void ArmExecCmp4x4s(ArmDecodedInstruction *inst) { Compare(inst, Compare4x4, true); }
void ArmExecCmp1x4(ArmDecodedInstruction *inst) { Compare(inst, Compare1x4, false); }
void ArmExecCmp1x4s(ArmDecodedInstruction *inst) { Compare(inst, Compare1x4, true); }
void ArmExecCmp1x3(ArmDecodedInstruction *inst) { Compare(inst, Compare1x3, false); }
void ArmExecCmp1x3s(ArmDecodedInstruction *inst) { Compare(inst, Compare1x3, true); }
