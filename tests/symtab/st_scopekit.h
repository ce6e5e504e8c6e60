// Debug files for the line-table and scope tests, built with the library's
// debug-information builder: a source file "a.c" with two procedures.
//
//   f  0x100..0x130  head line 10, brace 11, last line 20
//      param p; local a; stabs 12@0x100 13@0x104
//      block 0x108..0x110 { local x; stabs 16@0x108 16@0x10c }
//      enum E { RED }; struct S { m }; local b; stabs 18@0x110 19@0x120
//   g  0x130..0x150  head line 22, brace 22, last line 30
//      block 0x138..0x150 { local y }; stabs 23@0x130 24@0x138
//
// The cross reference of x lies on line 17, which has no code.
#ifndef OSTRIX_TESTS_SYMTAB_ST_SCOPEKIT_H
#define OSTRIX_TESTS_SYMTAB_ST_SCOPEKIT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "symtab/core/staccess.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/strecords.h"
#include "symtab/st_gadr.h"
#include "symtab/symbols/stvarcodes.h"
#include "target/records/gadr.h"

namespace st_scopekit {

using ::adr;

using stv::SC_REGISTER;
using stv::ST_LOCAL;
using stv::ST_PARAM;

enum : int32_t {
    REF_READ = 4,
};

inline _ST_Sym *add_var(STDbg *d, int32_t st, const char *name)
{
    _ST_Sym *s = STDbgBuild_SymAdd(d, SC_REGISTER, st, 0);
    STDbgBuild_SymSetNames(d, s, name, name);
    return s;
}

struct Options {
    uint32_t version = 41;
    bool crossReference = true;
    uint32_t language = 0;
};

// The caller frees the result with STDbg_Free.
inline STDbg *build_two_procs(const Options &o = {})
{
    STDbg *d = STDbg_BuildInit(nullptr, o.version, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_SetLanguage(d, o.language);
    STDbgBuild_FilePush(d, "a.c", "a.c", "/src/a.c");
    gadr a = adr(0x100);
    STDbgBuild_ProcPush(d, &a, 0, 0, 10, 11, "f", "f", "f");
    add_var(d, ST_PARAM, "p");
    add_var(d, ST_LOCAL, "a");
    const struct {
        int32_t line;
        uint32_t at;
    } f1[] = {{12, 0x100}, {13, 0x104}};
    for (const auto &s : f1) {
        gadr x = adr(s.at);
        STDbgBuild_LineStabAdd(d, s.line, &x, -1);
    }
    gadr b = adr(0x108), be = adr(0x110);
    STDbgBuild_ScopePush(d, &b, 4, 0);
    const int32_t iX = STDbg_SymCount(d);
    add_var(d, ST_LOCAL, "x");
    for (uint32_t at : {0x108u, 0x10cu}) {
        gadr x = adr(at);
        STDbgBuild_LineStabAdd(d, 16, &x, -1);
    }
    STDbgBuild_ScopePop(d, &be, 0);
    STDbgBuild_EnumPush(d, 4, "E", "E");
    STDbgBuild_EnumValAdd(d, 1, "RED");
    STDbgBuild_EnumPop(d);
    STDbgBuild_AggregatePush(d, 5, 4, "S", "S");
    STDbgBuild_MemberAdd(d, 0, "m", "m");
    STDbgBuild_AggregatePop(d);
    add_var(d, ST_LOCAL, "b");
    for (const auto &s : {std::pair<int32_t, uint32_t>{18, 0x110}, {19, 0x120}}) {
        gadr x = adr(s.second);
        STDbgBuild_LineStabAdd(d, s.first, &x, -1);
    }
    gadr fe = adr(0x130);
    STDbgBuild_ProcPop(d, &fe, 20);

    gadr g = adr(0x130), gb = adr(0x138), ge = adr(0x150);
    STDbgBuild_ProcPush(d, &g, 0, 0, 22, 22, "g", "g", "g");
    gadr s1 = adr(0x130), s2 = adr(0x138);
    STDbgBuild_LineStabAdd(d, 23, &s1, -1);
    STDbgBuild_LineStabAdd(d, 24, &s2, -1);
    STDbgBuild_ScopePush(d, &gb, 4, 0);
    add_var(d, ST_LOCAL, "y");
    STDbgBuild_ScopePop(d, &ge, 0);
    STDbgBuild_ProcPop(d, &ge, 30);
    STDbgBuild_FilePop(d, 40);
    if (o.crossReference)
        STDbgBuild_CrossReferenceAdd(d, iX, REF_READ, 0, 17, 5);
    STDbgBuild_LineStabsFinish(d);
    STDbg_BuildFinish(d);
    return d;
}

inline _ST_Sym *sym_named(STDbg *d, const char *name)
{
    for (int32_t k = 0; k < d->symsCount; ++k)
        if (strcmp(STDbg_StringFromIss(d, d->syms[k].useName), name) == 0)
            return &d->syms[k];
    return nullptr;
}

inline ST_Proc *proc_named(STDbg *d, const char *name)
{
    for (int32_t k = 0; k < d->procsCount; ++k)
        if (strcmp(ST_UseNameFromProc(&d->procs[k]), name) == 0)
            return &d->procs[k];
    return nullptr;
}

inline uint32_t u32(const gadr &a)
{
    return a.lo;
}

}  // namespace st_scopekit

#endif  // OSTRIX_TESTS_SYMTAB_ST_SCOPEKIT_H
