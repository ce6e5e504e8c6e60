// Member searches: the members of a structure, class, union, lambda class,
// enumeration, common block or variant block one at a time, in record order,
// without copying (the cursor points into the debug file's symbol array).
// Nested aggregates, member procedures and typedefs come out only on request;
// variant parts are walked whole or along the alternative a known tag value
// selects, in both the Ada-style and the C++ encodings. On top sit the
// parent-class, static-field and procedure walks, the member by name, the
// class a parent-class entry names and the variant a tag value selects.
//
// Skip indexes come from the file: a jump that would not move forward, or
// would leave the symbol array, ends the search instead of looping.
#ifndef OSTRIX_SYMTAB_STMEMBER_H
#define OSTRIX_SYMTAB_STMEMBER_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"

struct ST_StructSearch {
    _ST_Sym *cursor;  // last member handed out; the Begin right after the start; null when over
    _ST_Sym *structSym;
    _ST_Sym *endSym;
    ST_Var *structVar;  // set when started from a variable: variant tags are evaluated in it
    uint8_t caseInsensitive;
    uint8_t includeStaticFields;
    uint8_t allVariants;
    uint8_t spareFlag;
    uint8_t includeNested;
    uint8_t variantSeen;
    int32_t tagState;  // 0 not evaluated, 1 tagValue known, 2 undetermined
    int64_t tagValue;
};

struct ST_VariantRange {
    int32_t kind;  // always -1
    int64_t low;
    int64_t high;
};

// 0 started; 1 nothing to search; -1 bad symbol or no End.
int32_t ST_StartStructSearchFromSym_Doit(ST_StructSearch *ss, const _ST_Sym *sym, int32_t acceptEnum,
                                         int32_t acceptVariant);
int32_t ST_StartStructSearchFromSym(ST_StructSearch *ss, const _ST_Sym *sym);
int32_t ST_StartStructOrEnumSearchFromSym(ST_StructSearch *ss, const _ST_Sym *sym);
int32_t ST_StartStructSearchFromVar(ST_StructSearch *ss, ST_Var *var);
int32_t ST_StartStructOrEnumSearchFromVar(ST_StructSearch *ss, ST_Var *var);
int32_t ST_SetStructSearchAllVariants(ST_StructSearch *ss, int32_t flag);
int32_t ST_SetStructSearchIncludeNested(ST_StructSearch *ss, int32_t includeNested, int32_t spare);
int32_t ST_SetStructSearchIncludeStaticFields(ST_StructSearch *ss, int32_t flag);

_ST_Sym *ST_NextMemberSym(ST_StructSearch *ss);
_ST_Sym *ST_NextMemberSym2(ST_StructSearch *ss);
_ST_Sym *ST_NextParentClassSym(ST_StructSearch *ss, int32_t skipIndirect, int32_t includeHidden);
_ST_Sym *ST_NextStaticFieldOrProcSym(ST_StructSearch *ss);
_ST_Sym *ST_NextStaticFieldSym(ST_StructSearch *ss);
_ST_Sym *ST_NextAnonymousMemberSym(ST_StructSearch *ss);
_ST_Sym *ST_MemberSymFromName(ST_StructSearch *ss, const char *name, int32_t allowPrefix);

_ST_Sym *ST_FirstMemberOfNextVBlockSym(ST_StructSearch *ss, const _ST_Sym *selector);
_ST_Sym *ST_VariantSymFromVMemberSym(const _ST_Sym *tag, int64_t tagValue, int32_t allVariants);
// 0 with the next selector's range, 1 at the alternative's Variant-Begin,
// -1 at the end or on error.
int32_t ST_NextVariantRange(ST_StructSearch *ss, ST_VariantRange *range);
int32_t ST_StartVariantBlockSearch(ST_StructSearch *ss, _ST_Sym **sym);

_ST_Sym *ST_ClassSymFromParentSym(const _ST_Sym *parent, int32_t replaceSubobject, int32_t tableSet,
                                  int32_t loadType);
_ST_Sym *ST_ClassSymFromParentSymDefaultLoad(const _ST_Sym *parent, int32_t replaceSubobject);
_ST_Sym *ST_SoleParentClassSymOfEmptyStruct(const _ST_Sym *sym);

// A member of a struct, class, union or enumeration by exact name.
_ST_Sym *ST_MemberSymFromStructAndName(const _ST_Sym *sym, const char *name);
// A member of the first aggregate named className in the debug file.
_ST_Sym *STDbg_MemberSymFromClassNameAndMemberName(STDbg *dbg, const char *className, const char *memberName);

// The auxiliary entry iAux when it is of the kind, else null without a
// report (the files' links are untrusted).
int32_t *ST_AuxOfKindFromIAux(STDbg *dbg, int32_t iAux, int32_t kind);

int32_t ST_IsClassSubobjectSym(const _ST_Sym *sym);
// New string: the class's use name without its last six characters.
char *ST_ClassNameFromSubobjectSym(const _ST_Sym *sym);

#endif  // OSTRIX_SYMTAB_STMEMBER_H
