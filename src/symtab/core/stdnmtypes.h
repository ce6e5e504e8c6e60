// Lookups of one program symbol file's types, qualified C++ class names and
// source files, over the sorted index tables the file brings and one index
// built here on first use (qualified type names sorted from their ends).
//
// Index entries come from the file: an entry naming a record outside its
// table is absent for the lookup, never read. A null or empty name gives
// null.
#ifndef OSTRIX_SYMTAB_STDNMTYPES_H
#define OSTRIX_SYMTAB_STDNMTYPES_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct STList;

enum : uint8_t {
    ST_STM_ENUM_VAL = 9,
    ST_STM_TYPEDEF = 10,
    ST_STM_DOUBLE_VAL = 16,
};

// The type at a position in use-name order (files before version 28 keep
// the Types table itself in that order); null for -1.
ST_Type *STDnm_TypeFromUseNameIndex(STDnm *dnm, int32_t position);
// By name and kind; when no equally named type has the kind, kind2 and then
// kind3 (when non-zero) are tried among the equally named ones. Kind 0
// takes any kind; kind 9 also takes kind 16.
ST_Type *STDnm_TypeFromUseName(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                               int32_t kind3);
ST_Type *STDnm_TypeFromUseNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind);
ST_Type *STDnm_TypeFromMangledName(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                                   int32_t kind3);
ST_Type *STDnm_TypeFromMangledNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind);
int32_t STDnm_TypeIndexFromUseNamePrefix(STDnm *dnm, const char *prefix);

// Nesting depth of a qualified name: 1 plus its "::" separators and template
// argument lists outside brackets, up to a parameter list.
int32_t ST_ClassNameDepth(const char *name);
// The class whose name is the searched one at the same depth; a differently
// named class of the same depth and prefix sets *ambiguous. With a list,
// every distinct candidate is appended.
ST_Type *STDnm_ClassTypeFromNameWithKinds(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                                          int32_t kind3, int32_t *ambiguous, STList *list);
ST_Type *STDnm_ClassTypeFromNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind,
                                        int32_t *ambiguous, STList *list);

// Builds "Cpp Types / Rev Use Name" once per file: {type index, name
// length} of every type whose use name contains "::", sorted by the names
// read backwards.
int32_t STDnm_BuildCppTypeRevNameIndex(STDnm *dnm);
// The type of the kind whose qualified name ends with "::" and the name; a
// second one sets *ambiguous and is returned.
ST_Type *STDnm_CppTypeFromUnqualifiedName(STDnm *dnm, const char *name, int32_t ci, int32_t kind,
                                          int32_t *ambiguous);

ST_SourceFile *STDnm_FileFromBaseName(STDnm *dnm, const char *name);
ST_SourceFile *STDnm_FileFromRelName(STDnm *dnm, const char *name);
ST_SourceFile *STDnm_FileFromFullName(STDnm *dnm, const char *name);
// The file whose full name ends with the path; a path without a directory
// separator gives null.
ST_SourceFile *STDnm_FileFromPath(STDnm *dnm, const char *path);
int32_t STDnm_FileIndexFromBaseNamePrefix(STDnm *dnm, const char *prefix);
int32_t STDnm_FileIndexFromRelNamePrefix(STDnm *dnm, const char *prefix);

#endif  // OSTRIX_SYMTAB_STDNMTYPES_H
