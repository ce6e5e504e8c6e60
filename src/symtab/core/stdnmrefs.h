// References to records of the files attached to a symbol table: the file
// by its index in the table, then the record by its index in the file. A
// step that finds nothing gives null; bad indexes are reported by the index
// accessors.
#ifndef OSTRIX_SYMTAB_STDNMREFS_H
#define OSTRIX_SYMTAB_STDNMREFS_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_SymTab;

struct ST_DloRef {
    int32_t iDnm;
    int32_t iDloFile;
};

// A debug symbol (or, for files, the file index in place of iSym).
struct ST_SymRef {
    int32_t iDnm;
    int32_t iDloFile;
    int32_t iSym;
};

struct ST_LinkLabelRef {
    int32_t iDnm;
    int32_t iLinkLabel;
};

STDbg *ST_DbgFromDloRef(ST_SymTab *t, ST_DloRef ref);
STDbg *ST_SpecialDbgFromIndex(ST_SymTab *t, int32_t i);
STDbg *ST_SpecialDbgOne(ST_SymTab *t);
// The loaded .dbg of the first object module of the special .dnm whose .dbg
// carries key (STDbg::specialKey), or null; a null key finds nothing.
STDbg *ST_SpecialDbgFromKey(ST_SymTab *t, const void *key);
// Fills the reference (-1 for what is unknown) and returns the symbol's .dnm.
STDnm *ST_SymRefFromSym(ST_SymRef *out, const _ST_Sym *sym);
_ST_Sym *ST_SymFromSymRef(ST_SymTab *t, const ST_SymRef *ref);
// The loaded debug file of the reference's object module; null when the
// .dnm, the module or its debug file is missing.
STDbg *ST_DbgFromSymRef(ST_SymTab *t, const ST_SymRef *ref);
ST_File *ST_FileFromFileRef(ST_SymTab *t, const ST_SymRef *ref);
ST_LinkLabel *ST_LinkLabelFromRef(ST_SymTab *t, int32_t iDnm, int32_t iLinkLabel);
ST_LinkLabel *ST_LinkLabelFromRefPair(ST_SymTab *t, const ST_LinkLabelRef *ref);
ST_Type *ST_TypeFromRef(ST_SymTab *t, int32_t iDnm, int32_t iUserType);
ST_SourceFile *ST_SourceFileFromRef(ST_SymTab *t, int32_t iDnm, int32_t iSourceFile);

#endif  // OSTRIX_SYMTAB_STDNMREFS_H
