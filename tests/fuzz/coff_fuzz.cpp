// Fuzz target: COFF and PE files: the file, section and symbol records, the string
// table and the dumper.
// Seeds: the object-file tests' seed files (objfile/objfile_cases.h).
#include "objfile_target.h"

std::vector<std::string> FuzzSeeds()
{
    return fuzz::ObjectSeeds(objfile_cases::CoffSeeds());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::ReadObject<objfile_cases::ReadCoff>(data, size);
}
