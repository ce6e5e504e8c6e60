// Fuzz target: COFF and PE files: the file, section and symbol records, the string
// table and the dumper.
// Seeds: the object-file tests' seed files (objfile/objfile_cases.h).
#include "fuzz_target.h"

#include "objfile/genelf.h"
#include "objfile/objfile_cases.h"

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    for (const std::vector<uint8_t> &seed : objfile_cases::CoffSeeds())
        out.emplace_back(seed.begin(), seed.end());
    return out;
}

namespace {

void Read(const uint8_t *data, size_t size)
{
    // Errors come back to the caller, as under a debugger.
    static int32_t cell = 0;
    genelf_set_error_status(&cell);
    objfile_cases::ReadCoff(fuzz::InputFile(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
