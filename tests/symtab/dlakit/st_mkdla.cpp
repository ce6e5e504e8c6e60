// st_mkdla: writes the program symbol file and the debug-file archive of an
// ARM ELF executable with the symbol-table test kit.
//
//     st_mkdla prog.elf outbase [edits]
//
// writes outbase.dnm and outbase.dla; the text file edits gives what the
// code does not show in the analyzer's requests: calls added and deleted,
// frame sizes, recursion bounds, interrupt levels (st_kit::ApplyEdits).
// The .dnm keeps what prog.elf loads and the edits file's full path, so
// that a validation of a program rebuilt since says to run this again.
// Exit status 0, or 1 with the reason on standard error (a function whose
// stack frame it cannot follow is one, a bad request another) and no
// files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "symtab/dlakit/st_dlakit.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: st_mkdla prog.elf outbase [edits]\n");
        return 1;
    }
    st_kit::Program program;
    std::string error;
    if (st_kit::ProgramFromElf(argv[1], &program, &error) != 0) {
        fprintf(stderr, "st_mkdla: %s\n", error.c_str());
        return 1;
    }
    // A frame written too small would make the validation's figures unsafe:
    // no files rather than wrong ones.
    for (const std::string &frame : program.unfollowedFrames)
        fprintf(stderr, "st_mkdla: %s: cannot follow the stack frame of %s\n",
                st_kit::Shown(argv[1]).c_str(), frame.c_str());
    if (!program.unfollowedFrames.empty())
        return 1;
    if (argc == 4 && st_kit::ApplyEdits(argv[3], &program, &error) != 0) {
        fprintf(stderr, "st_mkdla: %s\n", error.c_str());
        return 1;
    }
    // Where the edits came from, so that a validation that finds these files
    // stale can give the whole command that makes them again.
    if (argc == 4) {
        char *full = realpath(argv[3], nullptr);
        program.attributes.push_back({"st_mkdla.edits", full ? full : argv[3]});
        free(full);
    }
    if (st_kit::WriteProgram(program, argv[2], &error) != 0) {
        fprintf(stderr, "st_mkdla: %s\n", error.c_str());
        return 1;
    }
    size_t procs = 0, taken = 0;
    for (const st_kit::Module &m : program.modules) {
        procs += m.procs.size();
        taken += m.addressTaken.size();
    }
    printf("%s.dnm, %s.dla: %zu modules, %zu procedures, %zu address-taken\n", argv[2], argv[2],
           program.modules.size(), procs, taken);
    return 0;
}
