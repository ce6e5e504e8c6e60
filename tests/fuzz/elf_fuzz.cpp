// Fuzz target: ELF objects and executables: the ELF reader object, its relocation
// tables, symbol sets and kind detection.
// Seeds: the object-file tests' seed files (objfile/objfile_cases.h).
#include "objfile_target.h"

std::vector<std::string> FuzzSeeds()
{
    return fuzz::ObjectSeeds(objfile_cases::ElfSeeds(false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::ReadObject<objfile_cases::ReadElf>(data, size);
}
