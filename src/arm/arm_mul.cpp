// Multiplies (32-bit and long, with the cycle cost of an early-terminating
// multiplier), the ARMv5TE saturating and halfword multiplies, the XScale
// 40-bit accumulator, the status-register transfers (including the M-profile
// special registers), the software interrupt and the breakpoint.
//
// A feature test that raises the undefined-instruction exception comes
// before the instruction changes anything; when the exception is entered the
// handler stops, and only with the exception suppressed (debug flag 112)
// does the instruction carry on and execute.
#include <bit>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_inbank.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "disasm/arm_ids.h"
#include "sim/simstate.h"

namespace {

// The PC named where the architecture forbids it: true when the
// undefined-instruction exception was entered and the handler must stop.
bool RejectPc(uint32_t reg)
{
    return reg == ARM_REG_PC && ArmUndefinedInstruction();
}

// A missing feature of a raise-and-carry-on instruction: true when the
// handler must stop.
bool Missing(uint32_t feature)
{
    return !feature && ArmUndefinedInstruction();
}

void AddInternalCycles(uint32_t n)
{
    ArmCycleCounters[ARM_CYCLE_I] += n;
}

// The bottom (top clear) or top half of a register, sign-extended.
int32_t Half(uint32_t value, bool top)
{
    return (int32_t)(int16_t)(top ? value >> 16 : value);
}

uint64_t RegisterPair(uint32_t lo_reg, uint32_t hi_reg)
{
    return ((uint64_t)ArmGetRegNoPc(hi_reg) << 32) | ArmGetRegNoPc(lo_reg);
}

// --- 32-bit and long multiplies ----------------------------------------------

void Multiply(ArmDecodedInstruction *inst, bool accumulate)
{
    if (accumulate ? ArmMultiplyInBank<true>(inst, ArmBatchBankNow())
                   : ArmMultiplyInBank<false>(inst, ArmBatchBankNow()))
        return;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t rm = (uint32_t)inst->op2;
    const uint32_t rs = (uint32_t)inst->op3;
    const uint32_t rn = inst->op4;
    if (rd == rm && !ArmFeatPcPlus8 && ArmUndefinedInstruction())
        return;
    if (RejectPc(rd) || RejectPc(rm) || RejectPc(rs) || (accumulate && RejectPc(rn)))
        return;
    const uint32_t rs_value = ArmGetRegNoPc(rs);
    uint32_t result = ArmGetRegNoPc(rm) * rs_value;
    if (accumulate)
        result += ArmGetRegNoPc(rn);
    AddInternalCycles(ArmEarlyTerminationCount(rs_value) + (accumulate ? 1 : 0));
    ArmSetRegNoPc(rd, result);
    if (inst->setscc) {
        ArmSetNegativeFlag(result >> 31);
        ArmSetZeroFlag(result == 0);
    }
}

void LongMultiply(ArmDecodedInstruction *inst, bool is_signed, bool accumulate)
{
    const uint8_t *bank = ArmBatchBankNow();
    if (is_signed ? (accumulate ? ArmLongMultiplyInBank<true, true>(inst, bank)
                                : ArmLongMultiplyInBank<true, false>(inst, bank))
                  : (accumulate ? ArmLongMultiplyInBank<false, true>(inst, bank)
                                : ArmLongMultiplyInBank<false, false>(inst, bank)))
        return;
    const uint32_t lo = (uint32_t)inst->op1;
    const uint32_t hi = (uint32_t)inst->op2;
    const uint32_t rm = (uint32_t)inst->op3;
    const uint32_t rs = inst->op4;
    if (lo == hi && ArmUndefinedInstruction())
        return;
    if (Missing(ArmFeatLongMultiply))
        return;
    if (!ArmFeatPcPlus8 && (lo == rm || hi == rm) && ArmUndefinedInstruction())
        return;
    if (RejectPc(lo) || RejectPc(hi) || RejectPc(rm) || RejectPc(rs))
        return;
    const uint32_t rm_value = ArmGetRegNoPc(rm);
    const uint32_t rs_value = ArmGetRegNoPc(rs);
    uint64_t result = is_signed ? (uint64_t)((int64_t)(int32_t)rm_value * (int32_t)rs_value)
                                : (uint64_t)rm_value * rs_value;
    if (accumulate)
        result += RegisterPair(lo, hi);
    AddInternalCycles(ArmEarlyTerminationCount(rs_value) + (accumulate ? 2 : 1));
    ArmSetRegNoPc(lo, (uint32_t)result);
    ArmSetRegNoPc(hi, (uint32_t)(result >> 32));
    if (inst->setscc) {
        ArmSetNegativeFlag((uint32_t)(result >> 63));
        ArmSetZeroFlag(result == 0);
    }
}

// --- ARMv5TE saturating and halfword multiplies -------------------------------

enum class SatOp { Add, DoubleAdd, Sub, DoubleSub };

void Saturating(ArmDecodedInstruction *inst, SatOp op)
{
    // Tested before computing: the saturation must not set Q for an
    // instruction that does not execute.
    if (Missing(ArmFeatArmV5TE))
        return;
    const uint32_t rm = ArmGetReg((uint32_t)inst->op2);
    const uint32_t rn = ArmGetReg((uint32_t)inst->op3);
    uint32_t result = 0;
    switch (op) {
    case SatOp::Add: result = ArmSaturatingAdd(rm, rn); break;
    case SatOp::Sub: result = ArmSaturatingSub(rm, rn); break;
    case SatOp::DoubleAdd: result = ArmSaturatingAdd(rm, ArmSaturatingAdd(rn, rn)); break;
    case SatOp::DoubleSub: result = ArmSaturatingSub(rm, ArmSaturatingAdd(rn, rn)); break;
    }
    ArmSetReg((uint32_t)inst->op1, result);
}

// SMULxy and SMLAxy: x picks the half of Rm (op2), y the half of Rs (op3).
void HalfwordMultiply(ArmDecodedInstruction *inst, bool x_top, bool y_top, bool accumulate)
{
    if (Missing(ArmFeatArmV5TE))
        return;
    const int32_t product = (int32_t)((uint32_t)Half(ArmGetReg((uint32_t)inst->op2), x_top) *
                                      (uint32_t)Half(ArmGetReg((uint32_t)inst->op3), y_top));
    uint32_t result = (uint32_t)product;
    if (accumulate) {
        const uint32_t rn = ArmGetReg(inst->op4);
        ArmSaturatingAdd(result, rn);  // for Q only: the sum itself wraps
        result += rn;
    }
    ArmSetReg((uint32_t)inst->op1, result);
}

// SMULWy and SMLAWy: bits 47..16 of Rm times the y half of Rs.
void WordHalfwordMultiply(ArmDecodedInstruction *inst, bool y_top, bool accumulate)
{
    if (Missing(ArmFeatArmV5TE))
        return;
    const int64_t product = (int64_t)(int32_t)ArmGetReg((uint32_t)inst->op2) *
                            Half(ArmGetReg((uint32_t)inst->op3), y_top);
    uint32_t result = (uint32_t)(uint64_t)(product >> 16);
    if (accumulate) {
        const uint32_t rn = ArmGetReg(inst->op4);
        ArmSaturatingAdd(result, rn);
        result += rn;
    }
    ArmSetReg((uint32_t)inst->op1, result);
}

// SMLALxy: RdLo op1, RdHi op2, Rm op3 (half x), Rs op4 (half y).
void HalfwordMultiplyLong(ArmDecodedInstruction *inst, bool x_top, bool y_top)
{
    if (Missing(ArmFeatArmV5TE))
        return;
    const uint32_t lo = (uint32_t)inst->op1;
    const uint32_t hi = (uint32_t)inst->op2;
    if (RejectPc(lo) || RejectPc(hi))
        return;
    const int32_t y = Half(ArmGetReg(inst->op4), y_top);
    const int64_t product = (int64_t)Half(ArmGetReg((uint32_t)inst->op3), x_top) * y;
    const uint64_t result = RegisterPair(lo, hi) + (uint64_t)product;
    AddInternalCycles(((y >> 8) == 0 || (y >> 8) == -1) ? 3 : 4);
    ArmSetRegNoPc(lo, (uint32_t)result);
    ArmSetRegNoPc(hi, (uint32_t)(result >> 32));
}

// --- XScale accumulator --------------------------------------------------------

// acc0: bits 31..0 in register 175, bits 39..32 sign-extended in 176. Both
// are plain slots, outside the banking.
enum : uint32_t { ACC0_LOW = 175, ACC0_HIGH = 176 };

void Accumulate(int64_t product)
{
    const uint64_t acc = ((uint64_t)ArmReadRegSlot(ACC0_HIGH) << 32) | ArmReadRegSlot(ACC0_LOW);
    const uint64_t sum = acc + (uint64_t)product;
    ArmWriteRegSlot(ACC0_LOW, (uint32_t)sum);
    ArmWriteRegSlot(ACC0_HIGH, (uint32_t)(int32_t)(int8_t)(uint8_t)(sum >> 32));
}

// Only acc0 exists; naming another raises the undefined-instruction
// exception (and, with it suppressed, works on acc0).
bool BadAccumulator(int32_t number)
{
    return number != 0 && ArmUndefinedInstruction();
}

enum class MiaOp { Mia, Miaph, Bb, Tb, Bt, Tt };

void MultiplyAccumulate(ArmDecodedInstruction *inst, MiaOp op)
{
    if (BadAccumulator(inst->op1))
        return;
    const uint32_t rm = ArmGetReg((uint32_t)inst->op2);
    const uint32_t rs = ArmGetReg((uint32_t)inst->op3);
    int64_t product = 0;
    switch (op) {
    case MiaOp::Mia:
        product = (int64_t)(int32_t)rm * (int32_t)rs;
        break;
    case MiaOp::Miaph:
        product = (int64_t)(Half(rm, true) * Half(rs, true)) +
                  (int64_t)(Half(rm, false) * Half(rs, false));
        break;
    case MiaOp::Bb: product = (int64_t)(Half(rm, false) * Half(rs, false)); break;
    case MiaOp::Tb: product = (int64_t)(Half(rm, true) * Half(rs, false)); break;
    case MiaOp::Bt: product = (int64_t)(Half(rm, false) * Half(rs, true)); break;
    case MiaOp::Tt: product = (int64_t)(Half(rm, true) * Half(rs, true)); break;
    }
    Accumulate(product);
}

// --- Status registers -------------------------------------------------------------

// The execution-state bits (IT, J, T) read as zero and cannot be written.
constexpr uint32_t kCpsrVisible = 0xF8FF03DF;
constexpr uint32_t kUserWritable = 0xF8000000;  // N Z C V Q
constexpr uint32_t kGeBits = 0x000F0000;
// The SYSm of BASEPRI_MAX, which writes BASEPRI only to raise the mask.
constexpr uint32_t kBasepriMax = 18;

struct SpecialRegister {
    uint32_t reg;   // core register, 0 when the number names none
    uint32_t mask;  // the bits of the CPSR a status view holds
};

// The special registers other than the status views keep the bits they
// have themselves (ArmWriteSpecialRegister).
SpecialRegister SpecialRegisterOf(uint32_t sysm)
{
    switch (sysm) {
    case 0: return {ARM_REG_CPSR, 0xF8000000};
    case 1: return {ARM_REG_CPSR, 0xF80001FF};
    case 2: return {ARM_REG_CPSR, 0xFF00FC00};
    case 3: return {ARM_REG_CPSR, 0xFF00FDFF};
    case 5: return {ARM_REG_CPSR, 0x000001FF};
    case 6: return {ARM_REG_CPSR, 0x0700FC00};
    case 7: return {ARM_REG_CPSR, 0x0700FDFF};
    case 8: return {ARM_REG_MSP, 0};
    case 9: return {ARM_REG_PSP, 0};
    case 16: return {ARM_REG_PRIMASK, 0};
    case 17: return {ARM_REG_BASEPRI, 0};
    case kBasepriMax: return {ARM_REG_BASEPRI, 0};
    case 19: return {ARM_REG_FAULTMASK, 0};
    case 20: return {ARM_REG_CONTROL, 0};
    default: return {0, 0};
    }
}

// SpecialRegisterOf, whose views of the application status (APSR, IAPSR,
// EAPSR, xPSR) hold the GE flags too on a processor with the DSP
// instructions (the Cortex-M4 and later).
SpecialRegister StatusViewOf(uint32_t sysm)
{
    SpecialRegister special = SpecialRegisterOf(sysm);
    if (special.reg == ARM_REG_CPSR && sysm <= 3 && ArmFeatArmV6Media)
        special.mask |= kGeBits;
    return special;
}

uint32_t FieldMask(uint32_t fields)
{
    uint32_t mask = 0;
    for (uint32_t byte = 0; byte < 4; byte++) {
        if (fields & (1u << byte))
            mask |= 0xFFu << (8 * byte);
    }
    return mask;
}

} // namespace

void ArmExecMul(ArmDecodedInstruction *inst) { Multiply(inst, false); }
void ArmExecMla(ArmDecodedInstruction *inst) { Multiply(inst, true); }
void ArmExecSmull(ArmDecodedInstruction *inst) { LongMultiply(inst, true, false); }
void ArmExecSmlal(ArmDecodedInstruction *inst) { LongMultiply(inst, true, true); }
void ArmExecUmull(ArmDecodedInstruction *inst) { LongMultiply(inst, false, false); }
void ArmExecUmlal(ArmDecodedInstruction *inst) { LongMultiply(inst, false, true); }

void ArmExecClz(ArmDecodedInstruction *inst)
{
    // CLZ came with ARMv5; the ARMv6 and M-profile cores all have it.
    if (Missing(ArmFeatArmV5TE || ArmFeatPcPlus8))
        return;
    ArmSetReg((uint32_t)inst->op1, (uint32_t)std::countl_zero(ArmGetReg((uint32_t)inst->op2)));
}

void ArmExecQadd(ArmDecodedInstruction *inst) { Saturating(inst, SatOp::Add); }
void ArmExecQdadd(ArmDecodedInstruction *inst) { Saturating(inst, SatOp::DoubleAdd); }
void ArmExecQsub(ArmDecodedInstruction *inst) { Saturating(inst, SatOp::Sub); }
void ArmExecQdsub(ArmDecodedInstruction *inst) { Saturating(inst, SatOp::DoubleSub); }

void ArmExecSmulbb(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, false, false, false); }
void ArmExecSmultb(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, true, false, false); }
void ArmExecSmulbt(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, false, true, false); }
void ArmExecSmultt(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, true, true, false); }
void ArmExecSmulwb(ArmDecodedInstruction *inst) { WordHalfwordMultiply(inst, false, false); }
void ArmExecSmulwt(ArmDecodedInstruction *inst) { WordHalfwordMultiply(inst, true, false); }
void ArmExecSmlabb(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, false, false, true); }
void ArmExecSmlatb(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, true, false, true); }
void ArmExecSmlabt(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, false, true, true); }
void ArmExecSmlatt(ArmDecodedInstruction *inst) { HalfwordMultiply(inst, true, true, true); }
void ArmExecSmlawb(ArmDecodedInstruction *inst) { WordHalfwordMultiply(inst, false, true); }
void ArmExecSmlawt(ArmDecodedInstruction *inst) { WordHalfwordMultiply(inst, true, true); }
void ArmExecSmlalbb(ArmDecodedInstruction *inst) { HalfwordMultiplyLong(inst, false, false); }
void ArmExecSmlaltb(ArmDecodedInstruction *inst) { HalfwordMultiplyLong(inst, true, false); }
void ArmExecSmlalbt(ArmDecodedInstruction *inst) { HalfwordMultiplyLong(inst, false, true); }
void ArmExecSmlaltt(ArmDecodedInstruction *inst) { HalfwordMultiplyLong(inst, true, true); }

void ArmExecMia(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Mia); }
void ArmExecMiaph(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Miaph); }
void ArmExecMiabb(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Bb); }
void ArmExecMiatb(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Tb); }
void ArmExecMiabt(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Bt); }
void ArmExecMiatt(ArmDecodedInstruction *inst) { MultiplyAccumulate(inst, MiaOp::Tt); }

void ArmExecMar(ArmDecodedInstruction *inst)
{
    if (BadAccumulator(inst->op1))
        return;
    ArmWriteRegSlot(ACC0_LOW, ArmGetReg((uint32_t)inst->op2));
    ArmWriteRegSlot(ACC0_HIGH, (uint32_t)(int32_t)(int8_t)(uint8_t)ArmGetReg((uint32_t)inst->op3));
}

void ArmExecMra(ArmDecodedInstruction *inst)
{
    if (BadAccumulator(inst->op3))
        return;
    ArmSetReg((uint32_t)inst->op1, ArmReadRegSlot(ACC0_LOW));
    ArmSetReg((uint32_t)inst->op2, ArmReadRegSlot(ACC0_HIGH));
}

void ArmExecMrs(ArmDecodedInstruction *inst)
{
    if ((inst->op2 & 1) == 0 && ArmUndefinedInstruction())
        return;
    if (RejectPc((uint32_t)inst->op1))
        return;
    const uint32_t reg = ARM_REG_CPSR + ((uint32_t)inst->op2 >> 1);
    uint32_t value = ArmGetReg(reg);
    if (reg == ARM_REG_CPSR)
        value &= kCpsrVisible;
    ArmSetRegNoPc((uint32_t)inst->op1, value);
}

void ArmExecMsr(ArmDecodedInstruction *inst)
{
    if (inst->regForm && RejectPc((uint32_t)inst->op2))
        return;
    const uint32_t code = (uint32_t)inst->op1;
    const bool to_cpsr = code <= 1 || (code >= 4 && code <= 19);
    uint32_t mask = 0;
    if (code >= 4 && code <= 35)
        mask = FieldMask(code - (code >= 20 ? 20 : 4));
    const bool user = ArmCurrentModeIndex() == ARM_MODE_USER;
    if (to_cpsr) {
        // The GE flags belong to the application status on ARMv6 cores.
        mask &= user ? kUserWritable | (ArmFeatArmV6Media ? kGeBits : 0) : kCpsrVisible;
    } else if (user && ArmUndefinedInstruction()) {
        return;
    }
    const uint32_t operand = inst->regForm ? ArmGetRegNoPc((uint32_t)inst->op2) : (uint32_t)inst->op2;
    const uint32_t reg = to_cpsr ? ARM_REG_CPSR : ARM_REG_SPSR;
    ArmSetReg(reg, (operand & mask) | (ArmGetReg(reg) & ~mask));
}

void ArmExecMsrM(ArmDecodedInstruction *inst)
{
    if (RejectPc((uint32_t)inst->op2))
        return;
    SpecialRegister special = StatusViewOf((uint32_t)inst->op1);
    if (special.reg == 0)
        return;
    // The exception number and execution state are read-only: a write to
    // a program-status view changes the application flags it holds, those
    // its mask names (op3: 2 the flags and Q, 1 the GE flags; none named,
    // the flags and Q).
    const uint32_t value = ArmGetRegNoPc((uint32_t)inst->op2);
    if (special.reg == ARM_REG_CPSR) {
        const uint32_t fields = (uint32_t)inst->op3 & 3;
        special.mask &= fields == 0 ? kUserWritable
                                    : ((fields & 2) ? kUserWritable : 0) | ((fields & 1) ? kGeBits : 0);
        ArmSetReg(special.reg, (value & special.mask) | (ArmGetReg(special.reg) & ~special.mask));
        return;
    }
    // The stack pointers, masks and CONTROL are privileged: unprivileged
    // code (User mode) writes none of them.
    if (ArmCurrentModeIndex() == ARM_MODE_USER)
        return;
    if ((uint32_t)inst->op1 == kBasepriMax) {
        const uint32_t now = ArmReadSpecialRegister(ARM_REG_BASEPRI);
        const uint32_t raised = value & 0xFF;
        if (raised == 0 || (now != 0 && raised >= now))
            return;
    }
    ArmWriteSpecialRegister(special.reg, value);
}

void ArmExecMrsM(ArmDecodedInstruction *inst)
{
    if (RejectPc((uint32_t)inst->op1))
        return;
    const SpecialRegister special = StatusViewOf((uint32_t)inst->op2);
    uint32_t value = 0;
    if (special.reg == ARM_REG_CPSR)
        value = ArmGetReg(special.reg) & special.mask;
    // Unprivileged code reads the stack pointers as 0.
    else if (special.reg != 0 &&
             !((special.reg == ARM_REG_MSP || special.reg == ARM_REG_PSP) &&
               ArmCurrentModeIndex() == ARM_MODE_USER))
        value = ArmReadSpecialRegister(special.reg);
    ArmSetRegNoPc((uint32_t)inst->op1, value);
}

// --- Software interrupt, breakpoint --------------------------------------------

void ArmExecSwi(ArmDecodedInstruction *inst)
{
    if (DebugFlag(67) && (DebugFlag(83) || DebugFlag(80)) && sim_state.debugger_connected) {
        // The loader keeps a breakpoint at the system-call entry; the
        // debugger serves the call there.
        const uint32_t pc = ArmReadPc();
        if ((sim_state.syscall_entry_present && pc == (uint32_t)sim_state.syscall_entry) ||
            (sim_state.rom_syscall_entry_present && pc == (uint32_t)sim_state.rom_syscall_entry))
            return;
    }
    ArmTakeException(ARM_EXC_SWI, inst->length);
}

void ArmExecSmi(ArmDecodedInstruction *inst)
{
    ArmTakeException(ARM_EXC_SWI, inst->length);
}

void ArmExecBkpt(ArmDecodedInstruction *)
{
    ArmBreakpointInstruction();
}
