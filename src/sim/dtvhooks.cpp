// The hooks of dtrace validation as the simulator calls them.
#include "sim/dtvhooks.h"

// Each hook forwards through this table only when its entry is set, so callers need no null check;
// with an empty StopRequested entry, DtvStopRequested answers false.
SimDtvOps sim_dtv_ops = {};
bool sim_dtv_step_checks = false;

bool DtvStopRequested(void)
{
    return sim_dtv_ops.StopRequested && sim_dtv_ops.StopRequested();
}

void DtvInstructionHook(uint64_t pc)
{
    if (sim_dtv_ops.InstructionHook)
        sim_dtv_ops.InstructionHook(pc);
}

void DtvAfterSystemCall(void)
{
    if (sim_dtv_ops.AfterSystemCall)
        sim_dtv_ops.AfterSystemCall();
}

void DtvNoteMemoryWritten(uint64_t address, uint64_t length)
{
    if (sim_dtv_ops.NoteMemoryWritten)
        sim_dtv_ops.NoteMemoryWritten(address, length);
}
