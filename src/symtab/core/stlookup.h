// Lookups in one program symbol file over the sorted index tables it
// brings, the comparators that define those orders (every writer of .dnm
// files sorts with them), and the re-sorting of the address-ordered tables
// after addresses move.
//
// Index tables come from the file and are not checked on reading: an entry
// naming a record outside its table is absent for a lookup, never read. The
// remembered section, label position and section-number cache are hints.
#ifndef OSTRIX_SYMTAB_STLOOKUP_H
#define OSTRIX_SYMTAB_STLOOKUP_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct STList;

// Label flag bytes as the lookups read them.
enum : uint8_t {
    ST_LL_A_EQUAL_FIRST = 4,   // first byte: sorts first among equal address and size
    ST_LL_A_INLINED = 8,       // first byte: C++ inlined-function label (Undefined)
    ST_LL_B_IMMEDIATE = 8,     // second byte: an Undefined label answers a use-name lookup at once
    ST_LL_C_SAME_USE = 2,      // third byte: another label has the same use name and class
    ST_LL_C_SAME_MANGLED = 4,  // third byte: the same for the mangled name
};

// Header bytes the lookups read.
uint8_t STDnm_NoFallback(const STDnm *dnm);
uint8_t STDnm_HashKind(const STDnm *dnm);

// ---- comparators (context: the .dnm; a and b point at record indexes) ----
int32_t STDnm_CompareLinkLabelsByUseName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByMangledName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByLinkName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareStaticLinkLabels(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareDloFilesByOffset(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareStubsByLinkName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareTypesByUseName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareTypesByMangledName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareFilesByBaseName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareFilesByRelName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareFilesByFullName(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByReg(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByRegPlusOffset(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByAdr(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareLinkLabelsByAdrCodeFirst(void *dnm, const void *a, const void *b);
int32_t STDnm_CompareStubsByAdr(void *dnm, const void *a, const void *b);
// a and b point at section records.
int32_t STDnm_CompareSections(void *dnm, const void *a, const void *b);

// ---- re-sorting ----
int32_t STDnm_SortSections(STDnm *dnm);
int32_t STDnm_SortLinkLabelsByAdr(STDnm *dnm);
int32_t STDnm_SortStubsByAdr(STDnm *dnm);

// ---- linear scans ----
ST_DloFile *STDnm_DloFileFromName(STDnm *dnm, const char *name);
ST_DloFile *STDnm_DloFileFromBaseName(STDnm *dnm, const char *name);
ST_DloFile *STDnm_DloFileFromOffset(STDnm *dnm, uint64_t offset);
ST_Section *STDnm_SectionFromName(STDnm *dnm, const char *name);
ST_Section *STDnm_SectionFromNamePrefix(STDnm *dnm, const char *prefix);
ST_Section *STDnm_SectionFromSectionNumber(STDnm *dnm, int32_t number);
// Compared as object-file marker names (equal, or equal but for the time
// stamps); by the marker's first name.
ST_DloFile *STDnm_DloFileFromXofName(STDnm *dnm, const char *name);
ST_DloFile *STDnm_DloFileMatchingXofName(STDnm *dnm, const char *name);
ST_UpdateInfo *STDnm_UpdateFromName(STDnm *dnm, const char *name);
// By the grouping value and the size (any non-zero size for WithSize),
// leaving out the section at index exclude.
ST_Section *STDnm_SectionFromKeyAndSize(STDnm *dnm, int32_t key, uint64_t size, int32_t exclude);
ST_Section *STDnm_SectionFromKeyWithSize(STDnm *dnm, int32_t key, uint64_t size, int32_t exclude);
ST_Section *STDnm_LinkedSectionFromSection(const ST_Section *section);
ST_Section *STDnm_LoadSectionFromSection(const ST_Section *section);
// Appends the value text of every attribute whose name begins with prefix.
int32_t STDnm_AttributesFromNamePrefix(STDnm *dnm, const char *prefix, STList *list);

// ---- searches ----
ST_Section *STDnm_SectionFromAdr(STDnm *dnm, const gadr &address, int32_t wantCode);
ST_Section *STDnm_SectionFromEndAdr(STDnm *dnm, const gadr &address, int32_t wantCode);
int32_t STDnm_SectionClassFromAdr(STDnm *dnm, const gadr &address, int32_t wantCode, int32_t endFirst);
ST_LinkLabel *STDnm_LinkLabelFromAdr(STDnm *dnm, const gadr &address, int32_t wantCode);
ST_LinkLabel *STDnm_NextLinkLabelFromAdr(STDnm *dnm, const gadr &address, int32_t codePart);
ST_LinkLabel *STDnm_LinkLabelFromReg(STDnm *dnm, int32_t reg);
ST_LinkLabel *STDnm_LinkLabelFromRegPlusOffset(STDnm *dnm, int32_t reg, uint64_t offset);
ST_LinkLabel *STDnm_LinkLabelFromUseName(STDnm *dnm, const char *name, int32_t ci, int32_t llc);
ST_LinkLabel *STDnm_LinkLabelFromMangledNameWithIndex(STDnm *dnm, const char *name, int32_t ci, int32_t llc,
                                                       int32_t *position, int32_t alternative);
ST_LinkLabel *STDnm_LinkLabelFromMangledName(STDnm *dnm, const char *name, int32_t ci, int32_t llc);
ST_LinkLabel *STDnm_SameNameLinkLabelFromDbgSym(STDnm *dnm, int32_t position, int32_t iDbg, int32_t iSym);
ST_LinkLabel *STDnm_LinkLabelFromLinkName(STDnm *dnm, const char *name);
ST_LinkLabel *STDnm_StaticLinkLabelFromDbgSym(STDnm *dnm, int32_t iDbg, int32_t iSym);
int32_t STDnm_LinkLabelIndexFromUseNamePrefix(STDnm *dnm, const char *prefix);
ST_LinkageStub *STDnm_StubFromAdr(STDnm *dnm, const gadr &address);
ST_LinkageStub *STDnm_StubFromLinkName(STDnm *dnm, const char *name);
ST_HashDefine *STDnm_HashDefineFromName(STDnm *dnm, const char *name);

// The section a label lies in, or null.
ST_Section *ST_SectionFromLinkLabel(const ST_LinkLabel *label);

#endif  // OSTRIX_SYMTAB_STLOOKUP_H
