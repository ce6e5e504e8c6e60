// Fuzz target: debug-file archives (.dla): the members that a sound .dnm
// beside it names, loaded on demand as procedures are looked up by name
// and address.
// Seeds: the .dla of a small program written by the symbol-table kit's
// writer, in module order and reversed.
#include "fuzz_target.h"

#include "symtab_session.h"

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    const std::string base = fuzz::ScratchDir() + "/seed";
    if (fuzz::WriteSmallProgram(base))
        out.push_back(fuzz::ReadAll(base + ".dla"));
    return out;
}

namespace {

void Read(const uint8_t *data, size_t size)
{
    static const bool written = fuzz::WriteSmallProgram(fuzz::ScratchDir() + "/input");
    (void)written;
    fuzz::InputFile(data, size, ".dla");
    fuzz::SymbolSession(fuzz::ScratchDir() + "/input.dnm");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
