// Accessors of debug symbols, procedures and link labels: names resolved
// through their files, the C++ ABI and mangle styles (the debug file's own,
// else its program symbol file's), the wchar_t facts of a symbol table, and
// the line and flag values of procedures. Null records give fixed answers
// ("" for names, -1 or 0 for numbers, null for records).
#ifndef OSTRIX_SYMTAB_STSYMACCESS_H
#define OSTRIX_SYMTAB_STSYMACCESS_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_SymTab;

const char *ST_UseNameFromSym(const _ST_Sym *sym);
const char *ST_MangledNameFromSym(const _ST_Sym *sym);
const char *ST_LinkNameFromSym(const _ST_Sym *sym);
const char *ST_NameFromSym(const _ST_Sym *sym, int32_t mangled);
const char *ST_UseNameFromProc(const ST_Proc *proc);
const char *ST_MangledNameFromProc(const ST_Proc *proc);
int32_t ST_HasDistinctMangledName(const ST_Proc *proc);
// The C++ use name (useName set) or mangled name, with the mangle style;
// null and style 0 when the record is not a C++ one with two names.
const char *ST_CppNameFromSym(const _ST_Sym *sym, int32_t useName, int32_t *style);
const char *ST_CppNameFromProc(const ST_Proc *proc, int32_t useName, int32_t *style);
const char *ST_CppNameFromLinkLabel(const ST_LinkLabel *label, int32_t useName, int32_t *style);

int32_t ST_AbiStyleFromDbg(const STDbg *dbg);
int32_t ST_MangleStyleFromDbg(const STDbg *dbg);
int32_t ST_AbiStyleFromSym(const _ST_Sym *sym);
int32_t ST_MangleStyleFromSym(const _ST_Sym *sym);
int32_t ST_AbiStyleFromProc(const ST_Proc *proc);
int32_t ST_MangleStyleFromProc(const ST_Proc *proc);
int32_t ST_AbiStyleFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_MangleStyleFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_AbiStyleFromDnmRecord(const ST_Type *type);
int32_t ST_MangleStyleFromDnmRecord(const ST_Type *type);
int32_t ST_ThirdStyleFromProc(const ST_Proc *proc);

// wchar_t size in bits (32 when unknown; bytes with inBytes) and signedness
// (1 when unknown). Unknown facts warn once per table.
int32_t ST_GetWchartSize(ST_SymTab *t, int32_t inBytes);
int32_t ST_GetWchartSigned(ST_SymTab *t);

ST_LineStab *ST_FirstLineStabFromProc(const ST_Proc *proc);
ST_LineStab *ST_FirstLineStabByILineFromProc(const ST_Proc *proc);
ST_LineStab *ST_FirstNonMergedLineStabFromProc(const ST_Proc *proc);
ST_LineStab *ST_LastLineStabFromProc(const ST_Proc *proc);
// One past the last line stab (never read through).
ST_LineStab *ST_EndLineStabFromProc(const ST_Proc *proc);
int32_t ST_PrevILineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab);
int32_t ST_ILineFromProc(const ST_Proc *proc);
int32_t ST_ILineFirstLbracFromProc(const ST_Proc *proc);
int32_t ST_ILineMaxFromProc(const ST_Proc *proc);
int32_t ST_FirstLineFromProc(const ST_Proc *proc);
int32_t ST_LastLineFromProc(const ST_Proc *proc);
_ST_Sym *ST_SymFromProc(const ST_Proc *proc);
int32_t ST_PreDataFromProc(const ST_Proc *proc);
int32_t ST_ProcInfoByteFromProc(const ST_Proc *proc);
int32_t ST_ProcFlag2FromProc(const ST_Proc *proc);
int32_t ST_ProcFlag4FromProc(const ST_Proc *proc);
int64_t ST_SizeFromProc(const ST_Proc *proc);
int32_t ST_ProcFlag2OfSecondByte(const ST_Proc *proc);
int32_t ST_LinkLabelIsOfProc(const ST_LinkLabel *label, const ST_Proc *proc);
int32_t ST_ProcHasLineInfo(const ST_Proc *proc);
int32_t ST_ProcHasHighLevelInfo(const ST_Proc *proc);
int32_t ST_LineStabFlag8(const STDbg *dbg, const ST_LineStab *stab);

// The two flag bytes of a procedure.
inline uint8_t ST_ProcFlagByte1(const ST_Proc *proc)
{
    return proc ? static_cast<uint8_t>(proc->flags) : 0;
}
inline uint8_t ST_ProcFlagByte2(const ST_Proc *proc)
{
    return proc ? static_cast<uint8_t>(proc->flags >> 8) : 0;
}

#endif  // OSTRIX_SYMTAB_STSYMACCESS_H
