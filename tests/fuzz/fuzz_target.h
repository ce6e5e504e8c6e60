// What every fuzz target of tests/fuzz shares: its seeds, written by the
// project's own writers when it starts, and small helpers for readers that
// want a file or keep quiet.
//
// A target defines LLVMFuzzerTestOneInput (the reader on one input) and
// FuzzSeeds (its seed inputs). Built with libFuzzer (-DOSTRIX_FUZZ=ON,
// clang) "-write_seeds=DIR" writes the seeds as files and ends; built
// without it, replay_main.cpp feeds the seeds and every file of the
// folders it is given (the saved crash inputs) to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The target's seed inputs.
std::vector<std::string> FuzzSeeds();

namespace fuzz {

// The input written to this process's scratch file (suffix appended to its
// name, one file per suffix); its path, or "" when it cannot be written.
const std::string &InputFile(const uint8_t *data, size_t size, const char *suffix = "");
// A scratch folder of this process, created once and emptied at exit.
const std::string &ScratchDir();
// The bytes of a file ("" when it cannot be read).
std::string ReadAll(const std::string &path);
// Every message of the libraries dropped (a fuzzer prints nothing per input)
// unless $OSTRIX_FUZZ_VERBOSE is set.
void Quiet();

// Runs body with the libraries' exit hook throwing, for the readers whose
// standalone use ends the program on a damaged file: a fatal report ends
// only this input. What the unwound input left allocated is not reported as
// a leak; the inputs that ended so are counted (printed at the end of the
// run) and the first few kept in $OSTRIX_FUZZ_EXITS when that names a
// folder, since under a debugger such a report ends the simulator.
struct Exit {
    int32_t code;
};
void RunGuarded(const uint8_t *data, size_t size, void (*body)(const uint8_t *, size_t));

}  // namespace fuzz
