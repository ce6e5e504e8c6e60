// Start-up wiring of the ARM core.
#include "arm/arm_setup.h"

#include "arm/arm_config.h"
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
    // The table's slot carries only the level, so the record argument is supplied here.
    SetFeatureLevel(level, &ArmFeatureLevelRecord);
}

bool DecoderSeesThumb(void)
{
    // Reads the state at each call, so the decoder follows a switch between ARM and Thumb.
    return ArmInThumbState();
}

int32_t DecoderModel(void)
{
    return (int32_t)ArmProcessorModel;
}

int32_t CurrentInstructionSize(void)
{
    // Taken from the decoder's global, not from ArmCurrentInstruction.length, which ArmDirectFetch
    // sets to 2 or 4 itself when decoding fails.
    return DisasmInstructionSize;
}

} // namespace

// Only stores function pointers and calls none of them, which is why it can run before SimInit. A
// second call stores the same values again. The slots of arm_services are not touched here.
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
    arm_core.StepBatch = ArmStepBatch;
    arm_core.LastInstructionUnit = ArmLastInstructionUnit;
    arm_core.CurrentInstructionSize = CurrentInstructionSize;
    arm_core.GetSyscallArg = ArmGetSyscallArg;
    arm_core.SetSyscallResult = ArmSetSyscallResult;
    arm_core.TotalCycles = ArmTotalCycles64;
    arm_core.InitialStackPointer = ArmInitialStackPointer;
    // The counter is read when the slot is called; its value stored here would stay frozen at
    // set-up.
    arm_core.InstructionsRun = [] { return ArmInstructionsRun; };
    arm_core.InstructionsTranslated = [] { return ArmInstructionsTranslated; };
    // Tested at each call, because the option pass runs after this set-up and a copy taken here
    // would predate it.
    arm_core.ServesSemihosting = [] { return ArmSemihostFlag != 0; };
    disasm_core.is_thumb_state = DecoderSeesThumb;
    disasm_core.processor_model = DecoderModel;
}
