// What the symbol-file targets share: a small program (two modules, C and
// C++ names, line stabs, frames, calls) written by the symbol-table kit's
// writers as a .dnm and its .dla, and one session of the symbol-table
// library over a .dnm: loaded, then procedures looked up by name and
// address, which loads their debug files from the .dla.
#pragma once

#include <string>

#include "fuzz_target.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/stdloload.h"
#include "symtab/stprocsearch.h"
#include "symtab/stsearch.h"
#include "symtab/stsymtab.h"
#include "target/gadr.h"

namespace fuzz {

inline st_kit::Program SmallProgram()
{
    using namespace st_kit;
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    Module c{"main.o", "src/main.c", 0};
    Proc mainProc{"main", 0x8000, 0x8040, {{10, 0}, {12, 8}, {15, 0x20}}};
    mainProc.frameSize = 24;
    mainProc.saveMask = 0x4070;
    mainProc.calls = {"Shape::draw"};
    Proc helper{"helper", 0x8040, 0x8060, {{30, 0}}};
    helper.local = true;
    c.procs = {mainProc, helper};
    Module cpp{"shape.o", "src/shape.cc", 3};
    Proc draw{"Shape::draw", 0x8100, 0x8180, {{5, 0}, {6, 0x10}}};
    draw.frameSize = 8;
    draw.saveMask = 0x4010;
    cpp.procs = {draw};
    p.modules = {c, cpp};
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
