// Filling a variable descriptor from a debug symbol or a link label:
// decoding the symbol's type words and auxiliary entries, merging and
// collapsing typedefs, resolving declarations, forward references and
// unknown array bounds, and translating static addresses to run time.
//
// Results are 0 for success and non-zero for failure.
#ifndef OSTRIX_SYMTAB_STVARFROMSYM_H
#define OSTRIX_SYMTAB_STVARFROMSYM_H

#include <cstdint>

#include "symtab/core/stscope.h"
#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"

int32_t ST_VarFromSym(ST_Var *var, const ST_Scope *scope, const _ST_Sym *sym, int32_t fExpandTypedef,
                      int32_t fResolve);
int32_t ST_VarFromLinkLabel(ST_Var *var, const ST_Scope *scope, const ST_LinkLabel *label, int32_t fExpandTypedef,
                            int32_t fResolve);
int32_t ST_ExpandTypedefOfVar(const ST_Var *var, ST_Var *out, int32_t fOneLevel);
int32_t ST_CollapseTypedefOfVar(ST_Var *var, const ST_Var *typedefVar);

int32_t ST_IsSymInUnflaggedModule(const _ST_Sym *sym);
int32_t ST_IsLinkLabelInUnflaggedModule(const ST_LinkLabel *label);
_ST_Sym *ST_TaggedTypeSymFromTypedefSym(const _ST_Sym *sym);
int32_t ST_HasAdrFromSym(const _ST_Sym *sym);
int32_t ST_IsWeakUndefinedLinkLabel(const ST_LinkLabel *label);
int32_t ST_IsWeakUndefinedVar(const ST_Var *var, const ST_LinkLabel *label, const _ST_Sym *sym);
int32_t ST_ClearWeakUndefinedAdrOfVar(ST_Var *var, const ST_LinkLabel *label, const _ST_Sym *sym);
int32_t ST_RunTimeAdrOfStaticVar(ST_Var *var, const _ST_Sym *sym, gadr *adr);

#endif  // OSTRIX_SYMTAB_STVARFROMSYM_H
