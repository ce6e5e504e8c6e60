// What the symbol-file targets share: a small program (two modules, C and
// C++ names, line stabs, frames, calls) written by the symbol-table kit's
// writers as a .dnm and its .dla, and one session of the symbol-table
// library over a .dnm: loaded, then procedures looked up by name and
// address, which loads their debug files from the .dla.
#pragma once

#include <string>

#include "fuzz_target.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymtab.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_two_modules.h"
#include "symtab/symbols/stdloload.h"
#include "target/records/gadr.h"

namespace fuzz {

// The symbol-table tests' program, with a data object.
inline st_kit::Program SmallProgram()
{
    st_kit::Program p = st_kit::TwoModules();
    p.data = {{"table", 0x8800, 16}};
    return p;
}

// The program written at base (base.dnm, base.dla); false when it cannot be.
inline bool WriteSmallProgram(const std::string &base, uint32_t dnm_version = 43)
{
    st_kit::Program p = SmallProgram();
    p.dnmVersion = dnm_version;
    return st_kit::WriteProgram(p, base) == 0;
}

// One session over the .dnm at path.
inline void SymbolSession(const std::string &path)
{
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    if (!t)
        return;
    if (ST_LoadDnmFile(t, nullptr, path.c_str(), 1, 0)) {
        for (const char *name : {"main", "helper", "Shape::draw", "table"})
            if (ST_LinkLabel *label = ST_LinkLabelFromUseName(t, nullptr, name, 2))
                ST_ProcFromLinkLabel(label);
        for (uint32_t address : {0x8010u, 0x8110u, 0x8804u}) {
            gadr at;
            gadr_from_u32(at, address);
            ST_ProcFromAdr(t, nullptr, at);
        }
        ST_DloFileCountFromDnms(t);
    }
    ST_FreeSymTab(t);
}

}  // namespace fuzz
