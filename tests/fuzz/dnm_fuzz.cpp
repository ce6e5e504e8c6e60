// Fuzz target: program symbol files (.dnm): read by the symbol-table
// library, then procedures looked up by name and address (their debug
// files come from a sound .dla beside it).
// Seeds: .dnm files of versions 43, 38 and 30 written by the symbol-table
// kit's writer.
#include "fuzz_target.h"

#include "symtab_session.h"

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    for (uint32_t version : {43u, 38u, 30u}) {
        const std::string base = fuzz::ScratchDir() + "/seed";
        if (fuzz::WriteSmallProgram(base, version))
            out.push_back(fuzz::ReadAll(base + ".dnm"));
    }
    return out;
}

namespace {

void Read(const uint8_t *data, size_t size)
{
    static const bool written = fuzz::WriteSmallProgram(fuzz::ScratchDir() + "/input");
    (void)written;
    fuzz::SymbolSession(fuzz::InputFile(data, size, ".dnm"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
