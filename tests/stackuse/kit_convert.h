// A built test program made ready for a validated run: copied into a
// scratch folder as prog.elf and converted by the symbol-table kit.
#ifndef OSTRIX_TESTS_STACKUSE_KIT_CONVERT_H
#define OSTRIX_TESTS_STACKUSE_KIT_CONVERT_H

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/run_ostrix.h"

// The program (a path) copied into dir as prog.elf and converted with the
// edits file at edits (none when empty) into prog.dnm and prog.dla beside
// it; those of an earlier conversion go first, so that a failed one leaves
// none. The kit's exit status (-1 where it did not exit), what it said in
// *said.
inline int ConvertAsProg(const std::string &dir, const std::string &program, const std::string &edits,
                         std::string *said)
{
    const std::string elf = dir + "/prog.elf";
    std::filesystem::remove(dir + "/prog.dnm");
    std::filesystem::remove(dir + "/prog.dla");
    std::filesystem::copy_file(program, elf, std::filesystem::copy_options::overwrite_existing);
    const std::string log = dir + "/st_mkdla.log";
    std::string command = "'" + OSTRIX_KIT_COMMAND + "' '" + elf + "' '" + dir + "/prog'";
    if (!edits.empty())
        command += " '" + edits + "'";
    command += " >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    *said = ReadWholeFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
