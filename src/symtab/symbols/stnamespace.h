// Walks over the symbols of one namespace (or package) of a debug file,
// optionally looking for a name, and the questions asked of namespace and
// using-declaration symbols.
#ifndef OSTRIX_SYMTAB_STNAMESPACE_H
#define OSTRIX_SYMTAB_STNAMESPACE_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_NamespaceSearch {
    _ST_Sym *current;  // null once the search is over
    _ST_Sym *begin;
    _ST_Sym *end;
};

// 0, 1 without a symbol, -1 for a symbol that opens no namespace.
int32_t ST_StartNamespaceSearchFromSym(ST_NamespaceSearch *it, _ST_Sym *sym);
// The next symbol whose use name is name (match 1) or second (match 2);
// any symbol when neither is given (match 0).
_ST_Sym *ST_NamespaceSearchNext(ST_NamespaceSearch *it, const char *name, const char *second, int32_t *match);
_ST_Sym *ST_NamespaceSearchNextByName(ST_NamespaceSearch *it, const char *name);
_ST_Sym *ST_NamespaceSearchNextUsingId(ST_NamespaceSearch *it);
_ST_Sym *ST_NamespaceSearchNextUsing(ST_NamespaceSearch *it);
// Does not descend into the scopes inside the namespace.
_ST_Sym *ST_NamespaceSearchNextFlat(ST_NamespaceSearch *it, const char *name);

int32_t ST_AreEquivalentNamespaceSyms(const _ST_Sym *a, const _ST_Sym *b);
int32_t ST_AreEquivalentNamespaceUsingSyms(const _ST_Sym *a, const _ST_Sym *b);
const char *ST_UseNameFromNamespaceUsingIdUsedSym(const _ST_Sym *sym);
const char *ST_MangledNameFromNamespaceUsingIdUsedSym(const _ST_Sym *sym);

#endif  // OSTRIX_SYMTAB_STNAMESPACE_H
