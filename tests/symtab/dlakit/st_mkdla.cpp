// st_mkdla: writes the program symbol file and the debug-file archive of an
// ARM ELF executable with the symbol-table test kit.
//
//     st_mkdla prog.elf outbase      writes outbase.dnm and outbase.dla
//
// Exit status 0, or 1 with the reason on standard error.
#include <cstdio>
#include <string>

#include "symtab/dlakit/st_dlakit.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: st_mkdla prog.elf outbase\n");
        return 1;
    }
    st_kit::Program program;
    std::string error;
    if (st_kit::ProgramFromElf(argv[1], &program, &error) != 0 ||
        st_kit::WriteProgram(program, argv[2], &error) != 0) {
        fprintf(stderr, "st_mkdla: %s\n", error.c_str());
        return 1;
    }
    size_t procs = 0;
    for (const st_kit::Module &m : program.modules)
        procs += m.procs.size();
    printf("%s.dnm, %s.dla: %zu modules, %zu procedures\n", argv[2], argv[2], program.modules.size(), procs);
    return 0;
}
