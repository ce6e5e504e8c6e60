// Scopes and enclosing symbols of a debug file's symbol array: the innermost
// lexical block at an address, the scope around a symbol, walks over a
// procedure's symbols and over the scopes visible from a point, procedure
// contents (parameters, labels, the C++ "this" of lambdas, uplevel
// displays), namespaces and using directives, the symbols of descriptors,
// and parameter packs.
//
// Scope nesting comes from the file: a Begin whose skip index does not lie
// after it, or an End that does not name an earlier Begin, is a broken
// linkage; no walk steps backwards or stands still.
#ifndef OSTRIX_SYMTAB_STSCOPEWALK_H
#define OSTRIX_SYMTAB_STSCOPEWALK_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;

struct ST_ProcSymSearch {
    _ST_Sym *current;  // null once the walk is over
    _ST_Sym *end;
    ST_Proc *proc;
    uint8_t fParams;
    uint8_t fUplevelDisplays;  // also steps over nested lexical blocks
    uint8_t fNestedBlocks;
    uint8_t fLabels;
    uint8_t fCaseInsensitive;
};

struct ST_ScopeSymSearch {
    _ST_Sym *current;  // next symbol to examine; null once the walk is over
    _ST_Sym *begin;
    _ST_Sym *end;
    ST_Proc *proc;
    uint8_t fCaseInsensitive;
    uint8_t fIncludeBlocks;
    _ST_Sym *remembered;  // the first matching Block-Begin of the scope
};

// The symbol after a scope (or after a plain symbol) and a scope's End,
// each null when the file's linkage would lead back or out of the array.
_ST_Sym *ST_SymAfterScopeChecked(STDbg *dbg, const _ST_Sym *sym);
_ST_Sym *ST_ScopeEndSymChecked(STDbg *dbg, const _ST_Sym *sym);

// A C++ lambda: by the procedure's flag (value 64 of its second flag byte)
// in files of version 40 on under the option UseLambdaFlag, else by
// "[lambda" in its use name.
int32_t ST_IsLambdaProc(const ST_Proc *proc);
int32_t ST_IsLambdaSym(const _ST_Sym *sym);

// ---- innermost block and enclosing scopes ----
_ST_Sym *ST_SymFromMostEnclosing(const ST_Proc *proc, const gadr &address, const _ST_Sym *sym);
_ST_Sym *ST_SymFromMostEnclosingAtAdr(ST_SymTab *t, const gadr &address, const _ST_Sym *sym, ST_Proc **outProc);
_ST_Sym *ST_FirstBlockSymFromProc(const ST_Proc *proc);
_ST_Sym *ST_EnclosingTypeOrNamespaceSymFromSym(const _ST_Sym *sym);
_ST_Sym *ST_EnclosingScopeSymFromSym(const _ST_Sym *sym);
ST_Proc *ST_EnclosingProcFromSym(const _ST_Sym *sym);
_ST_Sym *ST_ScopeSymFromSym(const _ST_Sym *sym, int32_t fSameAdr);
int32_t ST_IsSymInScopeAtAdr(const ST_Proc *proc, const _ST_Sym *sym, const gadr &address, int32_t fSameAdr);
_ST_Sym *ST_EnclosingBlockSymFromSym(const _ST_Sym *sym);
_ST_Sym *ST_EnclosingNamespaceSymFromNamespaceSym(const _ST_Sym *sym);
ST_Proc *ST_ProcAtOrBeforeSym(const _ST_Sym *sym);

// ---- walks ----
int32_t ST_StartProcSymSearch(ST_ProcSymSearch *search, ST_Proc *proc, int32_t fNestedBlocks, int32_t fParams,
                              int32_t fLabels);
_ST_Sym *ST_NextProcSym(ST_ProcSymSearch *search);
int32_t ST_StartScopeSymSearchFromAdr(ST_ScopeSymSearch *search, ST_SymTab *t, const gadr &address);
int32_t ST_StartScopeSymSearchFromProcAndAdr(ST_ScopeSymSearch *search, ST_Proc *proc, const gadr &address);
int32_t ST_StartScopeSymSearchFromSym(ST_ScopeSymSearch *search, const _ST_Sym *sym, int32_t fSameAdr);
_ST_Sym *ST_NextScopeSymByName(ST_ScopeSymSearch *search, const char *name);
_ST_Sym *ST_NextScopeSym(ST_ScopeSymSearch *search);
_ST_Sym *ST_NextScopeUsingIdSym(ST_ScopeSymSearch *search);
_ST_Sym *ST_NextScopeUsingSym(ST_ScopeSymSearch *search);
_ST_Sym *ST_NextScopeSymOfKind30(ST_ScopeSymSearch *search);
_ST_Sym *ST_NextScopeNamespaceSym(ST_ScopeSymSearch *search);
_ST_Sym *ST_NextScopeCommonSymByName(ST_ScopeSymSearch *search, const char *name);
_ST_Sym *ST_OuterScopeSymByName(const ST_Proc *proc, const _ST_Sym *sym, const char *name);

// ---- procedure contents ----
int32_t ST_ParamCountFromProc(ST_Proc *proc);
_ST_Sym *ST_LabelSymFromProcAndAdr(ST_Proc *proc, const gadr &address);
_ST_Sym *ST_LabelSymFromProcAndName(ST_Proc *proc, const char *name);
_ST_Sym *ST_LambdaThisSymFromProc(ST_Proc *proc);
_ST_Sym *ST_UplevelDisplaySymFromProc(ST_Proc *proc);
int32_t ST_HasUplevelDisplayFromProc(ST_Proc *proc);

// ---- namespaces and using directives ----
_ST_Sym *ST_SymFromNamespaceUsingIdSym(const _ST_Sym *sym);
_ST_Sym *ST_NamespaceSymFromUsingSym(const _ST_Sym *sym);

// ---- symbols of descriptors and types ----
_ST_Sym *ST_SymFromVar(const ST_Var *var);
ST_LinkLabel *ST_LinkLabelFromVar(const ST_Var *var);
// A struct, class, union or lambda class Begin itself; for a variable,
// parameter or member of such a type, the type's Begin; else null.
_ST_Sym *ST_AggregateSymFromSym(const _ST_Sym *sym);
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(const _ST_Sym *sym);

// ---- parameter packs ----
int32_t ST_IsPackCandidateSym(const _ST_Sym *sym);
int32_t ST_IsPackElementSym(const _ST_Sym *sym);
_ST_Sym *ST_FirstPackElementSym(const _ST_Sym *sym, int32_t *outCount);
_ST_Sym *ST_PackFromVar(const ST_Var *var, int32_t *outCount);
int32_t ST_IsPackVar(const ST_Var *var, int32_t mode);

#endif  // OSTRIX_SYMTAB_STSCOPEWALK_H
