// Lookups by name inside one loaded per-object debug file, the #define
// searches across attached files, the update-chain hooks that let the newest
// update of an object answer first, the reload of a debug file with another
// table set, and the common result lists built over the attached files.
#ifndef OSTRIX_SYMTAB_STDBGLOOKUP_H
#define OSTRIX_SYMTAB_STDBGLOOKUP_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_SymTab;
struct ST_Scope;
struct STList;

// Chain first: the newest update of the object answers before this file.
ST_Proc *STDbg_ProcFromUseName(STDbg *dbg, const char *name, int32_t ci);
ST_Proc *STDbg_ProcFromMangledName(STDbg *dbg, const char *name, int32_t ci);
// Also "name(...)": a use name that goes on with "(" after the name.
ST_Proc *STDbg_ProcFromUseNameIgnoringArgs(STDbg *dbg, const char *name, int32_t ci);
// *first becomes 1 when the hit is the first file of its table.
ST_File *STDbg_FileFromBaseNameEx(STDbg *dbg, const char *name, int32_t *first);
ST_File *STDbg_FileFromRelNameEx(STDbg *dbg, const char *name, int32_t *first);
ST_File *STDbg_FileFromFullNameEx(STDbg *dbg, const char *name, int32_t *first);
ST_File *STDbg_FileFromBaseName(STDbg *dbg, const char *name);
ST_File *STDbg_FileFromRelName(STDbg *dbg, const char *name);
ST_File *STDbg_FileFromName(STDbg *dbg, const char *name);
// Only for a path with a directory separator: a relative name ending so.
ST_File *STDbg_FileFromPathTail(STDbg *dbg, const char *path);
ST_DbgHashDefine *STDbg_HashDefineFromName(STDbg *dbg, const char *name);

// A #define record of either file kind (ST_HashDefine of a .dnm, whose
// fromDnm byte is set, or ST_DbgHashDefine of a debug file).
typedef void ST_AnyHashDefine;
ST_AnyHashDefine *ST_HashDefineFromName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_AnyHashDefine *ST_HashDefineFromScope(const ST_Scope *scope, const char *name);
const char *ST_NameFromHashDefine(const ST_AnyHashDefine *record);
const char *ST_ValueFromHashDefine(const ST_AnyHashDefine *record);

// The hooks the loader installs in every debug file.
STDbg *ST_NextUpdateDbgFromDbg(STDbg *dbg);
STDbg *ST_PrevUpdateDbgFromDbg(STDbg *dbg);
int32_t ST_ReloadDloFileFromDbg(STDbg *dbg, int32_t tableSet);

// New lists owned by the caller (and by the table, their owner).
STList *ST_ProcLinkLabelList(ST_SymTab *t, const ST_Scope *scope, STDnm *dnm, STDbg *dbg,
                             ST_SourceFile *dnmFile, ST_File *dbgFile);
STList *ST_DataLinkLabelList(ST_SymTab *t, int32_t includeFlagged);
STList *ST_SizedLinkLabelList(ST_SymTab *t, int32_t proceduresOnly);
STList *ST_AggregateTypeList(ST_SymTab *t, int32_t sort, int32_t withNamespaces);
STList *ST_AggregateTypeListNoNamespaces(ST_SymTab *t, int32_t sort);
STList *ST_AggregateTypeListWithNamespaces(ST_SymTab *t, int32_t sort);
STList *ST_TypedefTypeList(ST_SymTab *t);
STList *ST_SourceFileList(ST_SymTab *t, int32_t sort);

#endif  // OSTRIX_SYMTAB_STDBGLOOKUP_H
