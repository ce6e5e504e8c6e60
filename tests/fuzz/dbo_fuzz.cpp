// Fuzz target: debug files (.dbo/.dlo) read whole from a stream: header,
// marker and every table.
// Seeds: the debug files of a small program's modules at versions 41 and
// 30, built and written by the symbol-table kit and the library's writer.
#include "fuzz_target.h"

#include <cstdio>

#include "symtab/files/stdbo.h"
#include "symtab_session.h"

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    const st_kit::Program p = fuzz::SmallProgram();
    for (uint32_t version : {41u, 30u}) {
        for (const st_kit::Module &m : p.modules) {
            STDbg *d = st_kit::BuildDbg(m, st_kit::ModuleMarker(m, p.timeStamp), version, 0);
            const std::string path = fuzz::ScratchDir() + "/seed.dbo";
            if (d && STDbg_Write(d, nullptr, path.c_str()) == 0)
                out.push_back(fuzz::ReadAll(path));
            STDbg_Free(d);
        }
    }
    return out;
}

namespace {

void Read(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return;
    STDbg *d = STDbg_ReadFile(nullptr, f, "m.dbo", size % 2 ? 15 : 0);
    std::fclose(f);
    STDbg_Free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    if (size == 0)
        return 0;
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
