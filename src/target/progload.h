// Loading the target program: standalone from the command line, on the
// debugger's LoadUserProgram request, and further modules. Each load starts
// a fresh simulated process (id 17), has the loader read the executable and
// lays out the argument stack.
//
// Single-threaded.
#pragma once

#include <cstdint>
#include <string>

// The program's argument words, each followed by a blank, whole whatever
// their number and length: the semihosting command-line request answers
// with as much of it as the program's buffer holds.
extern std::string program_command_line;
// program_command_line as text, valid until the next program load.
const char *ProgramCommandLine(void);
// The name remembered by the last LoadModuleFile.
extern char *loaded_module_name;

// 1 on success, 0 on failure. argv[0] is the program's own name.
int32_t LoadProgramWithArgs(int32_t argc, char **argv, char **envp, const char *name);
// The debugger's request: a null or empty file reloads the current program
// with its stored arguments. 1 on success, 0 on failure.
int32_t LoadUserProgram(const char *file, const char *args, uint64_t stack, int32_t *pid,
                        uint64_t text, uint64_t data, uint32_t flags);
// Loads the file as a module; *name_out gets the remembered name.
int32_t LoadModuleFile(const char *file, char **name_out);
