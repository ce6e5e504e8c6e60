// Start-up and the one exit path of the simulator: how the debugger reaches
// it, which architecture its own file name selects, the option passes in
// their order, the target environment, the run, and SimExit.
#pragma once

#include <cstdint>

// On when debug flag 0 or 7 is on after the main option parser: the
// processor model prints each executed instruction.
extern bool instruction_print_flag;

// The process entry's work; does not return (the process ends in SimExit).
[[noreturn]] void SimMain(int32_t argc, char **argv, char **envp);

// Orderly end: tears down what needs it and exits with the stored exit code.
[[noreturn]] void SimExit(void);

// At target exit with "-mcdc": has the MC/DC code build and print the report
// from the two section dumps named after the executable.
void WriteMcdcReportAtExit(const char *executable_path);

// Applies the architecture table to the program's own path: debug flags 67,
// 85, 98, 99 and the expected ELF machine code. False for a "qarn" name
// other than "qarnppc" (after "Unrecognized qarn architecure.").
bool ApplyArchitectureFromProgramName(const char *program_path);

// The environment handed to the target: "QVX_SIM=1" ("QVX_SIM" with debug
// flag 146), then the host entries when copy_host is set, then null. The
// array is new (free hook); its entries are not copies.
char **BuildTargetEnvironment(char **host_envp, bool copy_host);
