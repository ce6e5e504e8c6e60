// Start-up wiring of the ARM core into the simulator.
//
// The simulator libraries sit below the core and reach it through the
// operation table arm_core (sim/armcore.h); the decoder reaches the
// processor state through disasm_core (disasm/disarm.h). ArmTargetSetup
// fills both, so start-up calls it once, before SimInit and before the
// option passes:
//
//   ArmTargetSetup();
//   SimInit();
//   arm_core.ParseOptions(argc, argv);   // the ARM option pass
//   ...
//   arm_core.InitializeTarget();
//
// The memory port (arm/arm_memory.h) holds the memory layer's entries from
// the start; the neighbouring services (arm/arm_services.h) are filled by
// whoever provides them (decode cache, system-call layer, trace, coverage,
// stack-usage validation, profiling) and by the loader's values after each
// load (entry, heap start, image end, command line, ArmExecutable).
#pragma once

void ArmTargetSetup(void);
