// Searches across the attached program symbol files: each attached file is
// asked in the scope's search order and the first answer wins, with the
// fallback rules named below. Names compare ignoring ASCII case when the
// scope's case-insensitive-search flag is set. Every search opens and
// finishes its own iteration.
#ifndef OSTRIX_SYMTAB_STSEARCH_H
#define OSTRIX_SYMTAB_STSEARCH_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;
struct ST_Scope;
struct STList;

ST_LinkLabel *ST_LinkLabelFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t llc);
ST_LinkLabel *ST_LinkLabelFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t llc);
// An Undefined label with value 4 in its second flag byte is taken only when
// no other file answers (the last such one).
ST_LinkLabel *ST_LinkLabelFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_LinkLabel *ST_LinkLabelFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t matchMode);
ST_LinkLabel *ST_LinkLabelFromReg(ST_SymTab *t, const ST_Scope *scope, int32_t reg);
ST_LinkLabel *ST_LinkLabelFromRegPlusOffset(ST_SymTab *t, const ST_Scope *scope, int32_t reg, uint64_t offset);
ST_LinkageStub *ST_StubFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag);
ST_LinkageStub *ST_StubFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_Section *ST_SectionFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag);
// The storage-class byte of the section found, 0 when none.
int32_t ST_SectionClassFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag);
ST_Section *ST_SectionFromName(ST_SymTab *t, const ST_Scope *scope, const char *name);
const char *ST_AttributeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name);
// The first non-zero answer of the files in turn, 0 when all answer 0.
int32_t ST_AttributesFromNamePrefix(ST_SymTab *t, const ST_Scope *scope, const char *prefix, STList *list);
ST_DloFile *ST_DloFileFromNameAcrossDnms(ST_SymTab *t, const char *name);
ST_DloFile *ST_DloFileFromXofName(ST_SymTab *t, const char *name);
ST_SourceFile *ST_SourceFileFromBaseName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_SourceFile *ST_SourceFileFromPath(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_SourceFile *ST_SourceFileFromRelName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_SourceFile *ST_SourceFileFromFullName(ST_SymTab *t, const ST_Scope *scope, const char *name);
ST_LinkLabel *ST_LinkLabelFromUseNameInDnm(STDnm *dnm, const ST_Scope *scope, const char *name, int32_t llc);
ST_LinkLabel *ST_LinkLabelFromMangledNameInDnm(STDnm *dnm, const ST_Scope *scope, const char *name, int32_t llc);

// The first Undefined label that marks an inlined function; else the answer
// of the last file asked.
ST_LinkLabel *ST_InlinedLinkLabelFromName(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                          int32_t byUseName);
// By relative name, then by base name, full name or path tail; with
// tryHarder also through the client's path mapping and the absolute path.
ST_SourceFile *ST_SourceFileFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t tryHarder);

// A type with flag bit 0 clear wins at once; one with it set is kept as the
// fallback while the search goes on.
ST_Type *ST_TypeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t byMangled, int32_t kind,
                         int32_t kind2, int32_t kind3);
ST_Type *ST_TypeFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind);
ST_Type *ST_TypeFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind);
ST_Type *ST_TypeFromUseNameWithFallbackClass(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                             int32_t kind2, int32_t oneAfterTheOther);
ST_Type *ST_TypeFromMangledNameWithFallbackClass(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                                 int32_t kind, int32_t kind2, int32_t oneAfterTheOther);
ST_Type *ST_CppTypeFromUnqualifiedName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                       int32_t *ambiguous);
ST_Type *ST_ClassTypeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind, int32_t kind2,
                              int32_t kind3, int32_t *ambiguous, STList *list);
ST_Type *ST_ClassTypeFromNameAndClass(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                      int32_t *ambiguous, STList *list);
ST_Type *ST_ClassTypeFromNameWithFallbackClasses(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                                 int32_t kind, int32_t kind2, int32_t kind3, int32_t *ambiguous,
                                                 STList *list, int32_t oneAfterTheOther);

// Every label whose use name begins with the prefix (ignoring case; with
// exactCase no letter may differ in case) and whose class is llc (15: any),
// in scope order; null when none.
STList *ST_LinkLabelListFromUseNamePrefix(ST_SymTab *t, const ST_Scope *scope, const char *prefix,
                                          int32_t exactCase, int32_t llc);
// 1 and the address moved into the load (linked) section of the section the
// address lies in; 0 and the address unchanged when it has none.
int32_t ST_LoadSectionAdrFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag,
                                 gadr *out);
int32_t ST_LinkedSectionAdrFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag,
                                   gadr *out);

#endif  // OSTRIX_SYMTAB_STSEARCH_H
