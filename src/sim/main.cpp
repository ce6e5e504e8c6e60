// The ostrix executable. Start-up fills the operation tables through which
// the simulator libraries reach the layers above them, then hands over to
// the simulator's own start-up, which never returns.
#include "sim/simexec.h"
#include "sim/simmain.h"
#include "sim/simobject.h"
#include "sim/simstate.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/simprocess.h"

namespace {

void InstallTargetOperations(void)
{
    sim_target_ops.AllocateProcess = AllocateProcess;
    sim_target_ops.CreatePageHash = CreatePageHash;
    sim_target_ops.DeletePageHash = DeletePageHash;
    sim_target_ops.ResetPageLookaside = ResetPageLookaside;
    sim_target_ops.SimReadMemory = SimReadMemory;
    sim_target_ops.SimWriteMemory = SimWriteMemory;
    sim_target_ops.ReadMemoryUnit32 = ReadMemoryUnit32;
    sim_target_ops.WriteMemoryUnitSmp = WriteMemoryUnitSmp;
    sim_target_ops.SimGetPid = SimGetPid;
    sim_check_stack_read_hook = CheckStackRead;
    sim_exec_target_ops.GetOrAllocatePage = GetOrAllocatePage;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    InstallTargetOperations();
    // The processor model, the debugger link, the trace generator and the
    // coverage code install theirs here as they arrive (arm_core,
    // debugger_link_setup, host_link_ops, sim_trace_ops, coverage_ops).
    SimMain(argc, argv, envp);
}
