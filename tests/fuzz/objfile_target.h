// What the object-file targets share: their seeds (the object-file tests'
// seed files, objfile/objfile_cases.h) and one input read by one of the
// tests' readers, with the ELF library's errors coming back to the caller
// as under a debugger.
#pragma once

#include "fuzz_target.h"
#include "objfile/genelf.h"
#include "objfile/objfile_cases.h"

namespace fuzz {

inline std::vector<std::string> ObjectSeeds(const std::vector<std::vector<uint8_t>> &seeds)
{
    std::vector<std::string> out;
    for (const std::vector<uint8_t> &seed : seeds)
        out.emplace_back(seed.begin(), seed.end());
    return out;
}

template <void (*Reader)(const std::string &)>
int ReadObject(const uint8_t *data, size_t size)
{
    Quiet();
    RunGuarded(data, size, [](const uint8_t *d, size_t n) {
        static int32_t cell = 0;
        genelf_set_error_status(&cell);
        Reader(InputFile(d, n));
    });
    return 0;
}

}  // namespace fuzz
