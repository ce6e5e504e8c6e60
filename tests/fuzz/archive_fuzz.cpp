// Fuzz target: archives of every form (common, ELF, 64-bit, AIX): the object walker
// and the member headers.
// Seeds: the object-file tests' seed files (objfile/objfile_cases.h).
#include "objfile_target.h"

std::vector<std::string> FuzzSeeds()
{
    using namespace objfile_cases;
    return fuzz::ObjectSeeds(ArchiveSeeds(ElfSeeds(false)[0], false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::ReadObject<objfile_cases::ReadArchive>(data, size);
}
