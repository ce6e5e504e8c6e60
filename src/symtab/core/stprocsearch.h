// Searches across the attached files that end in per-object debug
// information: procedures by address, by use, mangled or link name (with
// excluded address ranges and the fall-back rules of the search order),
// procedure link labels by name, static twins, empty procedures, debug files
// of object modules by name, and the debug files' source-file records.
#ifndef OSTRIX_SYMTAB_STPROCSEARCH_H
#define OSTRIX_SYMTAB_STPROCSEARCH_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;
struct ST_Scope;

// A half-open address range [start, end) that a search leaves out.
struct ST_AdrRange {
    gadr start;
    gadr end;
};

int32_t ST_InitScopeFromAdr(ST_Scope *scope, ST_SymTab *t, const gadr &address);
int32_t ST_InitScopeFromAdr32(ST_Scope *scope, ST_SymTab *t, uint32_t address);
ST_Proc *ST_ProcFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address);
STDbg *ST_DbgFromDloFileName(ST_SymTab *t, const char *name);
STDbg *ST_DbgFromXofName(ST_SymTab *t, const char *name);

// One debug file, the case rule from the scope.
ST_Proc *ST_ProcFromUseName(STDbg *dbg, const ST_Scope *scope, const char *name);
ST_Proc *ST_ProcFromUseNameIgnoringArgs(STDbg *dbg, const ST_Scope *scope, const char *name);
ST_Proc *ST_ProcFromMangledName(STDbg *dbg, const ST_Scope *scope, const char *name);

ST_Proc *ST_ProcFromUseNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                      const ST_AdrRange *ranges);
ST_Proc *ST_ProcFromMangledNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                          const ST_AdrRange *ranges);
ST_Proc *ST_ProcFromUseNameEverywhere(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_Proc *ST_ProcFromMangledNameEverywhere(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_Proc *ST_ProcFromLinkNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                       const ST_AdrRange *ranges);
ST_Proc *ST_ProcFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_LinkLabel *ST_ProcLinkLabelFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_LinkLabel *ST_ProcLinkLabelFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_LinkLabel *ST_ProcLinkLabelFromMangledNameOrUndefined(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_Proc *ST_ProcFromStaticTwin(const ST_Proc *proc);
ST_Proc *ST_ProcForEmptyProc(ST_SymTab *t, const ST_Scope *scope, ST_Proc *proc);

// Debug-file source-file records.
ST_File *ST_FileFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t tryHarder);
ST_File *ST_FileFromBaseName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_File *ST_FileFromPath(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_File *ST_FileFromRelName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_File *ST_FileFromFullName(ST_SymTab *t, const ST_Scope *scope, const char *name);

#endif  // OSTRIX_SYMTAB_STPROCSEARCH_H
