// A small program for the symbol-table tests and the symbol-file fuzz
// targets: two modules with C and C++ names, line stabs, frames and a call.
#pragma once

#include "dlakit/st_dlakit.h"

namespace st_kit {

inline Program TwoModules()
{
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
    return p;
}

}  // namespace st_kit
