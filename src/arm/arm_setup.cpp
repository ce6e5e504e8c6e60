// Start-up wiring of the ARM core.
#include "arm/arm_setup.h"

#include "arm/arm_cycles.h"
#include "arm/arm_options.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "disasm/disarm.h"
#include "sim/armcore.h"

namespace {

void ParseOptions(int32_t argc, char **argv)
{
    ArmParseOptions(argc, argv);
}

void SetLevel(int32_t level)
{
    SetFeatureLevel(level, &ArmFeatureLevelRecord);
}

bool DecoderSeesThumb(void)
{
    return ArmInThumbState();
}

int32_t DecoderModel(void)
{
    return (int32_t)ArmProcessorModel;
}

// The unit of the instruction stepped last: FPA and VFP ids count for the
// floating-point unit, the vector-extension ids for the vector unit.
int32_t LastInstructionUnit(void)
{
    const uint32_t id = ArmCurrentInstruction.id;
    if ((id >= 45 && id <= 87) || (id >= 263 && id <= 373))
        return 1;
    if (id >= 112 && id <= 160)
        return 2;
    return 0;
}

int32_t CurrentInstructionSize(void)
{
    return DisasmInstructionSize;
}

} // namespace

void ArmTargetSetup(void)
{
    arm_core.ParseOptions = ParseOptions;
    arm_core.InitializeTarget = InitializeTarget;
    arm_core.RunStandalone = ArmRunStandalone;
    arm_core.Shutdown = ArmShutdown;
    arm_core.Quit = ArmQuit;
    arm_core.GetPc = ArmGetPc;
    arm_core.SetPc = ArmSetPc;
    arm_core.GetStackPointer = ArmGetStackPointer;
    arm_core.SetStackPointer = ArmSetStackPointer;
    arm_core.SetArgRegisters = ArmSetArgRegisters;
    arm_core.GetTargetId = ArmGetTargetId;
    arm_core.SetFeatureLevel = SetLevel;
    arm_core.SetRemoteEntityItems = ArmSetRemoteEntityItems;
    arm_core.SetCpuEntityItems = ArmSetCpuEntityItems;
    arm_core.Step = ArmStep;
    arm_core.LastInstructionUnit = LastInstructionUnit;
    arm_core.CurrentInstructionSize = CurrentInstructionSize;
    arm_core.GetSyscallArg = ArmGetSyscallArg;
    arm_core.SetSyscallResult = ArmSetSyscallResult;
    arm_core.TotalCycles = ArmTotalCycles64;
    arm_core.InitialStackPointer = ArmInitialStackPointer;
    disasm_core.is_thumb_state = DecoderSeesThumb;
    disasm_core.processor_model = DecoderModel;
}
