// Fuzz target: a.out files: header, addresses, symbols, text, data and relocations.
// Seeds: the object-file tests' seed files (objfile/objfile_cases.h).
#include "objfile_target.h"

std::vector<std::string> FuzzSeeds()
{
    return fuzz::ObjectSeeds(objfile_cases::AoutSeeds());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::ReadObject<objfile_cases::ReadAout>(data, size);
}
