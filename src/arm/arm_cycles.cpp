// Cycle counting, system-call register access and the target hooks.
#include "arm/arm_cycles.h"

#include "arm/arm_options.h"
#include "arm/arm_regs.h"
#include "arm/arm_semihost.h"
#include "arm/arm_step.h"
#include "base/genout.h"
#include "sim/hostlink.h"
#include "sim/simerror.h"
#include "sim/simexec.h"

// Reads and clears the cycle counters, and moves system-call arguments, results, the PC and the
// stack pointer between the simulated registers and their callers. System-call values go through
// the debugger register access under the simulator's own process id; the PC, stack pointer and
// program arguments go straight to the core's registers, so the pid parameters are ignored. The
// base defined here starts at 0, which makes register 0 the first argument until it is set.
uint32_t ArmSyscallArgBase;

uint64_t armcycle(int32_t query)
{
    if (query == 0) {
        for (uint64_t &counter : ArmCycleCounters)
            counter = 0;
        return 0;
    }
    // Queries count from 1 and the array from 0, so query 3 reads ArmCycleCounters[2].
    if (query >= 1 && query <= 4)
        return ArmCycleCounters[query - 1];
    SimError(false, "armcycle(): Invalid query %d\n", query);
    return 0;
}

uint32_t ArmTotalCycles(void)
{
    // The result equals the low 32 bits of ArmTotalCycles64: counters of 0xFFFFFFFF, 2, 0 and 0
    // give 1.
    return (uint32_t)ArmCycleCounters[0] + (uint32_t)ArmCycleCounters[1] +
           (uint32_t)ArmCycleCounters[2] + (uint32_t)ArmCycleCounters[3];
}

uint64_t ArmTotalCycles64(void)
{
    return ArmCycleCounters[0] + ArmCycleCounters[1] + ArmCycleCounters[2] +
           ArmCycleCounters[3];
}

int32_t ArmGetSyscallArg(int32_t n)
{
    uint32_t value = 0;
    // With a base of 0, argument 3 is register 2. The value starts at 0, so a read that stores
    // nothing answers 0.
    ArmReadDebugRegister(SIM_PROCESS_ID, ArmSyscallArgBase + (uint32_t)n - 1, &value);
    return (int32_t)value;
}

void ArmSetSyscallArg(int32_t n, uint32_t value)
{
    ArmWriteDebugRegister(SIM_PROCESS_ID, ArmSyscallArgBase + (uint32_t)n - 1, value);
}

void ArmSetSyscallResult(int64_t result, bool failed)
{
    ArmWriteDebugRegister(SIM_PROCESS_ID, 0, (uint32_t)result);
    ArmWriteDebugRegister(SIM_PROCESS_ID, 1, (uint32_t)((uint64_t)result >> 32));
    ArmSetCarryFlag(failed ? 1 : 0);
}

void ArmSetArgRegisters(uint32_t a, uint32_t b, uint32_t c)
{
    ArmSetReg(0, a);
    ArmSetReg(1, b);
    ArmSetReg(2, c);
}

int32_t ArmGetPc(uint32_t, uint32_t *out)
{
    if (out)
        *out = ArmReadPc();
    return 1;
}

int32_t ArmSetPc(uint32_t, uint32_t value)
{
    ArmWritePc(value);
    return 1;
}

int32_t ArmGetStackPointer(uint32_t, uint32_t *out)
{
    if (out)
        *out = ArmGetReg(ARM_REG_SP);
    return 1;
}

int32_t ArmSetStackPointer(uint32_t, uint64_t value)
{
    ArmSetReg(ARM_REG_SP, (uint32_t)value);
    // SP is already set when the pages are extended, and the answer of ExtendStackPages becomes
    // the answer here. While reset_start is set, no pages are added.
    if (!sim_state.reset_start && value < sim_state.lowest_stack)
        return ExtendStackPages((uint32_t)value);
    return 1;
}

int32_t ArmResetTarget(void)
{
    SelectProcessorType();
    return 1;
}

void ArmShutdown(void)
{
    ArmSemihostRunEnded();
}

int32_t ArmQuit(void)
{
    return 1;
}

int32_t ArmRunStandalone(int32_t start_pc)
{
    return RunStandalone(start_pc);
}

int32_t ArmRemoteCopyBlockHook(uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

int32_t ArmRemoteBlockFillHook(uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

void CpuVariantLoadHook(void) {}
void CpuVariantStepHook(void) {}
int32_t CpuVariantBreakpointAdded(uint64_t)
{
    return 0;
}
int32_t CpuVariantBreakpointRemoved(uint64_t)
{
    return 0;
}

int32_t ArmNullReadMemory(uint32_t, uint64_t, uint64_t *)
{
    return 0;
}

int32_t ArmNullUserModeTest(void)
{
    return 0;
}

uint64_t ArmNullValueHook(uint64_t value)
{
    return value;
}

void ArmCacheEnable(int32_t) {}
void ArmCacheDisable(int32_t) {}
void ArmCacheInvalidate(int32_t) {}
void ArmCacheUnlock(int32_t) {}
int32_t ArmCacheIsEnabled(int32_t)
{
    return 1;
}

void ArmMessage(const char *text)
{
    // On the standard-error path a null text prints the prefix alone.
    if (sim_state.debugger_connected)
        DbservMessage(text);
    else
        gen_fprintf(stderr, "SIM-ARM: %s", text ? text : "");
}
