// The ostrix executable. Start-up fills the operation tables through which
// the simulator libraries reach the layers above them, then hands over to
// the simulator's own start-up, which never returns.
#include "sim/simmain.h"

int main(int argc, char **argv, char **envp)
{
    // The processor model, the memory layer and the debugger link install
    // their operations here as they arrive (arm_core, sim_target_ops,
    // debugger_link_setup, host_link_ops, sim_trace_ops, coverage_ops).
    SimMain(argc, argv, envp);
}
