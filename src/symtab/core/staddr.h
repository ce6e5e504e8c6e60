// Link-time and run-time addresses of link labels, sections and
// procedures; host-string markers of variables; the string-pair map of a
// debug file.
#ifndef OSTRIX_SYMTAB_STADDR_H
#define OSTRIX_SYMTAB_STADDR_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"
#include "target/records/gadr_record.h"

// Each fills the address; for no record it becomes the invalid address.
gadr *ST_LinkLabelAdr(gadr *out, const ST_LinkLabel *label);
gadr *ST_LinkLabelRunTimeAdr(gadr *out, const ST_LinkLabel *label);
gadr *ST_LinkLabelEndAdr(gadr *out, const ST_LinkLabel *label);
gadr *ST_LinkLabelRunTimeEndAdr(gadr *out, const ST_LinkLabel *label);
gadr *ST_SectionAdr(gadr *out, const ST_Section *section);
gadr *ST_SectionEndAdr(gadr *out, const ST_Section *section);
gadr *ST_SectionRunTimeAdr(gadr *out, const ST_Section *section);
gadr *ST_SectionRunTimeEndAdr(gadr *out, const ST_Section *section);
gadr *ST_ProcAdr(gadr *out, const ST_Proc *proc);
gadr *ST_ProcEndAdr(gadr *out, const ST_Proc *proc);
gadr *ST_ProcRunTimeAdr(gadr *out, const ST_Proc *proc);
gadr *ST_ProcRunTimeEndAdr(gadr *out, const ST_Proc *proc);

// Host strings: nothing is marked, and nothing tests true, while the
// option HostString is off.
ST_Var *ST_VarSetHostString(ST_Var *var, uint64_t value);
ST_Var *ST_SetHostString2(ST_Var *var, uint64_t value);
bool ST_VarIsHostString(const ST_Var *var);
bool ST_VarIsHostString2(const ST_Var *var);
bool ST_VarIsAnyHostString(const ST_Var *var);

// The string-pair map: (first, second) to (value 1, value 2).
int32_t STDbg_PairMapSet(STDbg *dbg, const char *first, const char *second, uint32_t value1, uint32_t value2);
// Value 1, or 0 when the pair is not there.
uint32_t STDbg_PairMapGet(const STDbg *dbg, const char *first, const char *second, uint32_t *value2);
uint32_t STDbg_PairMapCount(const STDbg *dbg);
void STDbg_PairMapFree(STDbg *dbg);

#endif  // OSTRIX_SYMTAB_STADDR_H
