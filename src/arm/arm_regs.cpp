// Register file, banking map, register and flag helpers, condition test and
// the debugger's register access.
#include "arm/arm_regs.h"

#include "arm/arm_exceptions.h"
#include "arm/arm_ldst.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "arm/arm_vecext.h"
#include "base/genexit.h"
#include "sim/simerror.h"
#include "sim/simexec.h"

// Keeps the registers in one flat array and maps an architectural number and the mode in CPSR[4:0]
// to a slot, so that a mode change copies nothing. A cache of the last mode's bank, and a second
// one during a batch, are refilled when a lookup finds that the CPSR mode no longer matches;
// writers of the CPSR need not tell them. The flag, saturation and condition helpers work on the
// same CPSR word. The debugger's accessors send a number to the FPA service, a masked CPSR view, a
// special register or the ordinary mapping.
uint32_t ArmRegisterFile[ARM_REGISTER_SLOTS];

// Ordered by mode index, not by value: IRQ (0x12) is index 3, after Supervisor (0x13) at 2. kBanks
// and kSpsrSlot follow the same order, so the three tables must change together.
const uint32_t ArmModeTable[ARM_MODE_COUNT] = {0x10, 0x11, 0x13, 0x12, 0x17, 0x1B, 0x1F};

namespace {

// Slots of r0..r15 per mode index: r13/r14 bank in every privileged mode
// but System, r8-r12 only in FIQ.
constexpr uint8_t kBanks[ARM_MODE_COUNT][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 49, 50, 51, 52, 53, 54, 55, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 56, 57, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 60, 61, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 58, 59, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 62, 63, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// SPSR slot per mode index; User and System have none.
constexpr uint32_t kSpsrSlot[ARM_MODE_COUNT] = {41, 42, 43, 45, 44, 46, 41};

// Reports nothing for an unknown value; the callers decide whether that is an error.
uint32_t ModeIndexOfValue(uint32_t mode)
{
    for (uint32_t i = 0; i < ARM_MODE_COUNT; i++) {
        if (ArmModeTable[i] == mode)
            return i;
    }
    return ARM_MODE_INVALID;
}

bool InRange(uint32_t n, uint32_t low, uint32_t high)
{
    return n >= low && n <= high;
}

bool IsXScaleRegisterModel(uint32_t model)
{
    return model == 9 || (model >= 20 && model <= 24);
}

void BadRegisterNumber(void)
{
    SimError(false, "Bad register number");
}

} // namespace

// Starts as Supervisor, the mode of a reset.
ArmModeCache ArmModeCacheState = {0x13, ARM_MODE_SUPERVISOR, kBanks[ARM_MODE_SUPERVISOR]};
// A CPSR mode is at most 0x1F, so 0xFFFFFFFF can never match and the inline lookups need no
// separate test of the active flag.
ArmBatchBank ArmBatchBankState = {0xFFFFFFFF, kBanks[ARM_MODE_USER], false};

namespace {

void BatchBankFor(uint32_t mode, uint32_t index)
{
    if (ArmFeatBanking && !ArmBankingOff && index < ARM_MODE_COUNT) {
        ArmBatchBankState.mode = mode;
        ArmBatchBankState.slots = kBanks[index];
    } else {
        // The slots pointer keeps its old bank here; only the mode that cannot match keeps it from
        // being used.
        ArmBatchBankState.mode = 0xFFFFFFFF;
    }
}

} // namespace

// Fills the bank at once: when ArmModeCacheState already holds the current mode,
// ArmCurrentModeIndex returns early and would not fill it.
void ArmBatchBankBegin(void)
{
    ArmBatchBankState.active = true;
    const uint32_t mode = ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE;
    BatchBankFor(mode, ModeIndexOfValue(mode));
}

void ArmBatchBankEnd(void)
{
    ArmBatchBankState.active = false;
    ArmBatchBankState.mode = 0xFFFFFFFF;
}

void ArmBadProcessorMode(void)
{
    SimError(false, "Bad processor mode");
}

uint32_t ArmCurrentModeIndex(void)
{
    const uint32_t mode = ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE;
    // A bad mode is cached too, so a repeated call with it returns 7 here without a second report
    // from this function.
    if (mode == ArmModeCacheState.mode)
        return ArmModeCacheState.index;
    const uint32_t index = ModeIndexOfValue(mode);
    ArmModeCacheState.mode = mode;
    ArmModeCacheState.index = index;
    // A null bank sends the inline lookup of r0-r14 to ArmMapRegister, which reports the bad mode
    // on each access.
    ArmModeCacheState.bank = index < ARM_MODE_COUNT ? kBanks[index] : nullptr;
    if (ArmBatchBankState.active)
        BatchBankFor(mode, index);
    if (index == ARM_MODE_INVALID)
        ArmBadProcessorMode();
    return index;
}

uint32_t ArmModeIndexOf(uint32_t mode)
{
    const uint32_t index = ModeIndexOfValue(mode);
    // The result can still be 7, when the CPSR holds a bad mode as well.
    return index == ARM_MODE_INVALID ? ArmCurrentModeIndex() : index;
}

void ArmSetModeIndex(uint32_t index)
{
    ASSERT(index < ARM_MODE_COUNT, "index < ARM_MODE_COUNT", "src/arm/arm_regs", __LINE__, 0);
    // Keeps the table read within bounds should execution go on past the assertion.
    if (index >= ARM_MODE_COUNT)
        return;
    ArmRegisterFile[ARM_REG_CPSR] =
        (ArmRegisterFile[ARM_REG_CPSR] & ~ARM_CPSR_MODE) | ArmModeTable[index];
}

// Core registers and the SPSR are resolved first because they depend on the mode. The numbers
// after them map to themselves, apart from the User aliases.
uint32_t ArmMapRegister(uint32_t n, uint32_t mode_index)
{
    if (n == 15 || n == 40 || n == 47 || n == 48)
        return n;
    if (n == ARM_REG_SPSR) {
        if (mode_index >= 1 && mode_index <= 5)
            return kSpsrSlot[mode_index];
        if (mode_index == ARM_MODE_USER || mode_index == ARM_MODE_SYSTEM) {
            // The debugger may look at the SPSR in User or System mode without an error; slot 41
            // then reads as 0xdeadbeef.
            if (DebuggerAccessDepth == 0)
                BadRegisterNumber();
            return ARM_REG_SPSR;
        }
        ArmBadProcessorMode();
        return ARM_REG_SPSR;
    }
    if (n < 15) {
        if (mode_index < ARM_MODE_COUNT)
            return kBanks[mode_index][n];
        ArmBadProcessorMode();
        return n;
    }
    // User bank whatever the mode: 173 gives slot 13, the User stack pointer, even in Supervisor
    // mode, where r13 is slot 56.
    if (InRange(n, 168, 174))
        return n - 160;
    // From here on n is returned unchanged in every case; the ranges below only decide whether an
    // access from outside the debugger is reported as a bad number.
    if (DebuggerAccessDepth != 0)
        return n;
    if (InRange(n, 42, 63))
        return n;
    if (ArmFpuType == ARM_FPU_FPA && InRange(n, 16, 39))
        return n;
    if (ArmProcessorModel == ARM_MODEL_VE && InRange(n, 64, 149))
        return n;
    if (IsXScaleRegisterModel(ArmProcessorModel) && InRange(n, 150, 176))
        return n;
    if (ArmFpuType >= ARM_FPU_VFP && InRange(n, 245, 276))
        return n;
    if (ArmFpuType >= ARM_FPU_VFP && ArmFeatArmV7 && !ArmFeatVfpSingleOnly &&
        InRange(n, 481, 512))
        return n;
    // The special registers of the processors that run Thumb code only.
    if (ArmFeatMicrocontroller && InRange(n, 687, 690))
        return n;
    if (InRange(n, 526, 531))
        return n;
    BadRegisterNumber();
    return n;
}

uint32_t ArmPhysicalRegisterSlow(uint32_t n)
{
    return ArmMapRegister(n, ArmCurrentModeIndex());
}

// The PC named where it must not be: the slot still answers.
uint32_t ArmGetRegNoPcSlow(uint32_t slot)
{
    ArmUndefinedInstruction();
    return ArmReadRegSlot(slot);
}

bool ArmSetRegNoPcSlow(uint32_t slot, uint32_t value)
{
    // A taken exception has put the vector into the PC; writing the slot now
    // would throw the vector away.
    if (ArmUndefinedInstruction())
        return false;
    ArmWriteRegSlot(slot, value);
    return true;
}

uint32_t ArmReadPcOperand(uint32_t pc_offset)
{
    const uint32_t pc = ArmRegisterFile[ARM_REG_PC];
    if (ArmInThumbState())
        return pc + 4;
    // These cores ignore pc_offset: at 0x8000 the operand is 0x8008 even when the caller passes
    // 12, while the remaining cores give 0x800C.
    if (ArmFeatPcPlus8 || (ArmFeatArmV5TE && ArmModelIsXScaleClass(ArmProcessorModel)))
        return pc + 8;
    return pc + pc_offset;
}

uint32_t ArmStickyOverflow(void)
{
    return (ArmGetReg(ARM_REG_CPSR) >> 27) & 1;
}

// v must be 0 or 1: ArmSetBit does not mask it, so 2 would set bit 28, the V flag.
void ArmSetStickyOverflow(uint32_t v)
{
    ArmSetReg(ARM_REG_CPSR, ArmSetBit(ArmGetReg(ARM_REG_CPSR), 27, v));
}

uint32_t ArmGeFlag(uint32_t k)
{
    return (ArmRegisterFile[ARM_REG_CPSR] >> (16 + k)) & 1;
}

void ArmSetGeFlag(uint32_t v, uint32_t k)
{
    ArmRegisterFile[ARM_REG_CPSR] = ArmSetBit(ArmRegisterFile[ARM_REG_CPSR], 16 + k, v);
}

uint32_t ArmSaturatingAdd(uint32_t a, uint32_t b)
{
    // The 64-bit sum cannot overflow, so a plain comparison finds saturation: 0x7FFFFFFF + 1 is
    // 2^31, above INT32_MAX, and gives 0x7FFFFFFF. Q is only set here, never cleared, so it
    // records an overflow across several instructions.
    const int64_t sum = (int64_t)(int32_t)a + (int64_t)(int32_t)b;
    if (sum > INT32_MAX) {
        ArmSetStickyOverflow(1);
        return 0x7FFFFFFF;
    }
    if (sum < INT32_MIN) {
        ArmSetStickyOverflow(1);
        return 0x80000000;
    }
    return (uint32_t)sum;
}

uint32_t ArmSaturatingSub(uint32_t a, uint32_t b)
{
    // Subtracting directly covers the operand that has no 32-bit negation: 0 - 0x80000000 is +2^31
    // and saturates to 0x7FFFFFFF.
    const int64_t difference = (int64_t)(int32_t)a - (int64_t)(int32_t)b;
    if (difference > INT32_MAX) {
        ArmSetStickyOverflow(1);
        return 0x7FFFFFFF;
    }
    if (difference < INT32_MIN) {
        ArmSetStickyOverflow(1);
        return 0x80000000;
    }
    return (uint32_t)difference;
}

bool ArmConditionPassed(uint32_t cond)
{
    ASSERT(cond <= 15, "condition <= cond_nv", "src/arm/arm_regs", __LINE__, 0);
    // Taken before the table lookup, whose empty row for 15 would fail the condition without the
    // chance to trap.
    if (cond == 15) {
        if (ArmTrapNeverFlag)
            ArmUndefinedInstruction();
        return false;
    }
    return ArmConditionHolds(cond, ArmRegisterFile[ARM_REG_CPSR]);
}

bool ArmIsSpecialRegister(uint32_t n)
{
    return ArmFeatMicrocontroller && (n == ARM_REG_MSP || n == ARM_REG_PSP || InRange(n, 687, 690));
}

namespace {

// The bits BASEPRI and CONTROL have; CONTROL's third (FPCA) only with a
// floating-point unit.
uint32_t SpecialRegisterBits(uint32_t n)
{
    if (n == ARM_REG_BASEPRI)
        return 0xFF;
    return ArmFpuType >= ARM_FPU_VFP ? 7 : 3;
}

uint32_t WithBit(uint32_t word, uint32_t bit, bool set)
{
    return set ? word | bit : word & ~bit;
}

} // namespace

uint32_t ArmReadSpecialRegister(uint32_t n)
{
    switch (n) {
    case ARM_REG_MSP:
        // Goes through the banking, so it is slot 56 in Supervisor mode; in User and System mode
        // it is slot 13, the same as PSP.
        return ArmGetReg(ARM_REG_SP);
    case ARM_REG_PSP:
        // User and System mode's stack pointer has slot 13 in every mode.
        return ArmRegisterFile[ARM_REG_SP];
    case ARM_REG_PRIMASK:
        return (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_I) ? 1 : 0;
    case ARM_REG_FAULTMASK:
        return (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_F) ? 1 : 0;
    // Meant for BASEPRI and CONTROL alone. Callers test ArmIsSpecialRegister first, as n indexes
    // the file unchecked here.
    default:
        return ArmRegisterFile[n] & SpecialRegisterBits(n);
    }
}

void ArmWriteSpecialRegister(uint32_t n, uint32_t value)
{
    uint32_t &cpsr = ArmRegisterFile[ARM_REG_CPSR];
    switch (n) {
    case ARM_REG_MSP:
        ArmSetReg(ARM_REG_SP, value);
        break;
    case ARM_REG_PSP:
        ArmRegisterFile[ARM_REG_SP] = value;
        break;
    // Only bit 0 of the value counts: 1 masks, 0xFE unmasks. The rest of the CPSR is kept.
    case ARM_REG_PRIMASK:
        cpsr = WithBit(cpsr, ARM_CPSR_I, (value & 1) != 0);
        break;
    case ARM_REG_FAULTMASK:
        cpsr = WithBit(cpsr, ARM_CPSR_F, (value & 1) != 0);
        break;
    default:
        ArmRegisterFile[n] = value & SpecialRegisterBits(n);
        break;
    }
}

namespace {

// Masks of the CPSR views 528..531.
constexpr uint32_t kCpsrViewMask[4] = {0xFFFFFFFF, 0x0700FC00, 0xF8000000, 0x1FF};

uint32_t FpaReadWord(uint32_t n)
{
    if (!arm_services.fpa_read_word)
        return 0;
    // Three words per register from 16 on: number 23 is 7 words in, so register 2, word 1.
    return arm_services.fpa_read_word((n - 16) / 3, (n - 16) % 3);
}

} // namespace

bool ArmReadDebugRegister(uint32_t /*pid*/, uint32_t n, uint32_t *out)
{
    if (n >= ARM_REGISTER_SLOTS)
        return false;
    uint32_t value;
    // Must come before the ordinary read, which answers 0xdeadbeef for these slots.
    if (n >= 16 && n <= 39)
        value = FpaReadWord(n);
    else if (n >= 528 && n <= 531)
        value = ArmRegisterFile[ARM_REG_CPSR] & kCpsrViewMask[n - 528];
    else if (ArmIsSpecialRegister(n))
        value = ArmReadSpecialRegister(n);
    else
        value = ArmGetReg(n);
    if (out)
        *out = value;
    return true;
}

bool ArmWriteDebugRegister(uint32_t /*pid*/, uint32_t n, uint32_t value)
{
    if (n >= ARM_REGISTER_SLOTS)
        return false;
    if (n >= 16 && n <= 39) {
        // Without an FPA service the value is dropped and the call still succeeds.
        if (arm_services.fpa_write_word)
            arm_services.fpa_write_word((n - 16) / 3, (n - 16) % 3, value);
    } else if (n >= 528 && n <= 531) {
        const uint32_t mask = kCpsrViewMask[n - 528];
        // Bits outside the view survive: view 530 (mask 0xF8000000) changes N, Z, C, V and Q but
        // neither the mode nor the Thumb bit.
        ArmRegisterFile[ARM_REG_CPSR] = (value & mask) | (ArmRegisterFile[ARM_REG_CPSR] & ~mask);
    } else if (ArmIsSpecialRegister(n)) {
        ArmWriteSpecialRegister(n, value);
    } else {
        ArmSetReg(n, value);
    }
    // A stack pointer that the debugger moves below the stack gets pages
    // there.
    const bool stack_pointer =
        n == ARM_REG_SP || (ArmIsSpecialRegister(n) && (n == ARM_REG_MSP || n == ARM_REG_PSP));
    // The register is already written at this point, so false here means that the stack pages
    // could not be added, not that the value was refused.
    if (stack_pointer && !sim_state.reset_start && value < sim_state.lowest_stack)
        return ExtendStackPages(value) != 0;
    return true;
}

void ResetArmRegisters(void)
{
    // Also clears the CPSR, leaving mode bits that match no table entry, so no mode-mapped access
    // may come before the CPSR is written below.
    for (uint32_t slot = 0; slot < ARM_REGISTER_SLOTS; slot++)
        ArmWriteRegSlot(slot, 0);
    uint32_t cpsr = sim_state.reset_start ? 0xD3 : 0x13;
    // I and F are PRIMASK and FAULTMASK on the microcontroller, which its
    // reset clears: firmware that never unmasks takes its interrupts from
    // the start. Without ARM state the processor starts in Thumb state.
    if (ArmFeatMicrocontroller)
        cpsr &= ~(ARM_CPSR_I | ARM_CPSR_F);
    if (ArmFeatNoArmState)
        cpsr |= ARM_CPSR_T;
    // A microcontroller without ARM state that began with 0xD3 arrives here with 0x33: Supervisor,
    // Thumb, nothing masked.
    ArmWriteCpsr(cpsr);
    ArmFeatBanking = 1;
    ArmExclusiveMonitorOpen = false;
    ArmFetchByteOrder = -1;
    // Needs the new CPSR and banking, as r9 is mapped by mode. In Supervisor mode it is slot 9,
    // which every mode but FIQ shares.
    ArmWriteDebugRegister(SIM_PROCESS_ID, 9, (uint32_t)sim_state.data_address);
    // Bit 30 of FPEXC is the enable bit; the clearing loop has just zeroed it.
    if (ArmFpuType == ARM_FPU_VFP)
        ArmWriteRegSlot(ARM_REG_FPEXC, 0x40000000);
    ArmVeReset();
}
