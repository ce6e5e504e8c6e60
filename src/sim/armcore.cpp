// Safe defaults of the processor model's operations, in place until start-up
// installs the core.
#include "sim/armcore.h"

#include "sim/simstate.h"

namespace {

// Supplies a do-nothing function for each slot of the arm_core table, so that the simulator can
// call through it before a core is installed. Start-up overwrites arm_core, and ResetArmCoreOps
// copies kNoCore back over it.
void NoParseOptions(int32_t, char **) {}
// The state that the ARM target set-up owns, without the processor itself:
// messages name the target and the stack layout is known.
void NoInitializeTarget(void)
{
    sim_state.target_name = "ARM";
    sim_state.arch_kind = 24;
    sim_state.clock_hz = 20000000;
    sim_state.profile_bucket_param = 2;
    sim_state.cpu.stack_align = 32;
    sim_state.cpu.ArgType = 3;
    // The flag can only switch this on; when it is clear, the present setting stays.
    if (DebugFlag(67))
        sim_state.alloc_on_access = true;
}
int32_t NoRunStandalone(int32_t) { return 0; }
void NoShutdown(void) {}
int32_t NoQuit(void) { return 1; }

int32_t NoGetPc(uint32_t, uint32_t *pc)
{
    // The output is zeroed even though 0 reports failure, so a caller that ignores the result
    // still reads a defined value.
    if (pc)
        *pc = 0;
    return 0;
}

int32_t NoSetPc(uint32_t, uint32_t) { return 0; }

int32_t NoGetStackPointer(uint32_t, uint32_t *sp)
{
    if (sp)
        *sp = 0;
    return 0;
}

int32_t NoSetStackPointer(uint32_t, uint64_t) { return 0; }
void NoSetArgRegisters(uint32_t, uint32_t, uint32_t) {}
uint32_t NoGetTargetId(void) { return 0; }
void NoSetFeatureLevel(int32_t) {}
// Having no items to add counts as success, unlike the register calls above.
bool NoEntityItems(TCS_ENTITY *) { return true; }
int32_t NoStep(uint32_t *) { return 0; }
// Zero instructions executed leaves the work to the step loop.
int32_t NoStepBatch(int32_t, bool) { return 0; }
int32_t NoUnit(void) { return 0; }
int32_t NoInstructionSize(void) { return 4; }
int32_t NoSyscallArg(int32_t) { return 0; }
void NoSyscallResult(int64_t, bool) {}
uint64_t NoCycles(void) { return 0; }
uint64_t NoStackPointer(void) { return 0; }
uint64_t NoCount(void) { return 0; }
bool NoSemihosting(void) { return false; }

// The order must follow the members of ArmCoreOps: neighbours of the same signature, such as the
// two NoEntityItems slots, could be swapped without a compile error.
const ArmCoreOps kNoCore = {
    NoParseOptions, NoInitializeTarget, NoRunStandalone, NoShutdown, NoQuit,
    NoGetPc, NoSetPc, NoGetStackPointer, NoSetStackPointer, NoSetArgRegisters,
    NoGetTargetId, NoSetFeatureLevel, NoEntityItems, NoEntityItems,
    NoStep, NoStepBatch, NoUnit, NoInstructionSize, NoSyscallArg, NoSyscallResult, NoCycles,
    NoStackPointer, NoCount, NoCount, NoSemihosting,
};

} // namespace

ArmCoreOps arm_core = kNoCore;

void ResetArmCoreOps(void)
{
    arm_core = kNoCore;
}
