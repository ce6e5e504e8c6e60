// Cross-reference searches: where a symbol is declared, defined, read,
// written or has its address taken, in its own debug file and across all
// debug files of the program (with progress reports that can stop the
// search), the definition of a symbol, the references on source lines
// (through the debug files that share a header source file), and whether
// the program carries cross-reference information at all.
//
// Lists are cross-reference lists (stxref.h) owned by the caller, who frees
// them with STCrossReferenceList_Free.
#ifndef OSTRIX_SYMTAB_STXREFSEARCH_H
#define OSTRIX_SYMTAB_STXREFSEARCH_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stdloload.h"

struct ST_SymTab;
struct STList;

typedef uint32_t ST_CrossReferenceFilter;

enum : uint32_t {
    ST_XREF_ALL = 0x01,
    ST_XREF_DECLARATION = 0x02,
    ST_XREF_COMMON_DECLARATION = 0x04,
    ST_XREF_DEFINITION = 0x08,
    ST_XREF_READ = 0x10,  // and Other
    ST_XREF_READ_WRITE = 0x20,
    ST_XREF_WRITE = 0x40,
    ST_XREF_ADDRESS_TAKEN = 0x80,
    ST_XREF_STOP_AT_FIRST = 0x100,
    ST_XREF_LOCAL_ONLY = 0x200,
};

// Kinds of a cross-reference record.
enum : int32_t {
    ST_XRT_DECLARATION = 1,
    ST_XRT_COMMON_DECLARATION = 2,
    ST_XRT_DEFINITION = 3,
    ST_XRT_READ = 4,
    ST_XRT_READ_WRITE = 5,
    ST_XRT_WRITE = 6,
    ST_XRT_ADDRESS_TAKEN = 7,
    ST_XRT_OTHER = 8,
};

// Element of a per-line list: the debug file's record copied whole, where
// it came from, and the referenced symbol's name while the list is sorted.
struct ST_LineCrossReference {
    ST_CrossReference ref;
    uint32_t iDnm;
    uint32_t iDbg;
    int32_t iSourceFile;
    char *name;
};
static_assert(sizeof(ST_LineCrossReference) == 40);

int32_t ST_InitCrossReferenceFilter(ST_CrossReferenceFilter *filter);
int32_t ST_CrossReferenceKindMatches(int32_t refType, ST_CrossReferenceFilter filter);

// ---- one debug file ----
// 1 when a reference matched.
int32_t STDbg_CrossReferencesFromISym(STList *list, STDbg *dbg, int32_t iSym, ST_CrossReferenceFilter filter);
// The first symbol of the kind (Procedure-Begin and -Declaration stand for
// each other) with the mangled (use) name; case per the file's language.
_ST_Sym *STDbg_SymFromKindAndMangledName(STDbg *dbg, int32_t st, int32_t stm, const char *name);
_ST_Sym *STDbg_SymFromKindAndUseName(STDbg *dbg, int32_t st, int32_t stm, const char *name);
int32_t STDbg_CrossReferencesFromSymKindAndName(STDbg *dbg, int32_t iSym, int32_t st, int32_t stm, const char *name,
                                                ST_CrossReferenceFilter filter, STList *list);

// ---- across the program ----
STList *ST_GlobalCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter);
STList *ST_TypeCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter);
int32_t ST_FindTypeCrossReferencesInDbg(STList *list, STDbg *dbg, const _ST_Sym *sym, int32_t ownIndex,
                                        ST_CrossReferenceFilter filter);
STList *ST_NamespaceCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter);
// The qualified name of a namespace ("<unnamed>" for unnamed parts). New
// string.
char *ST_QualifiedNamespaceNameFromSym(const _ST_Sym *sym);

STList *ST_CrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter);
STList *ST_CrossReferencesFromLinkLabel(const ST_LinkLabel *label, ST_CrossReferenceFilter filter);
STList *ST_AllCrossReferencesFromSym(const _ST_Sym *sym);
STList *ST_AllCrossReferencesFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_HasCrossReferenceFromSym(const _ST_Sym *sym);
int32_t ST_HasCrossReferenceFromLinkLabel(const ST_LinkLabel *label);
STList *ST_ReadCrossReferencesFromSym(const _ST_Sym *sym);
STList *ST_ReadCrossReferencesFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_HasReadCrossReferenceFromSym(const _ST_Sym *sym);
int32_t ST_HasReadCrossReferenceFromLinkLabel(const ST_LinkLabel *label);
STList *ST_WriteCrossReferencesFromSym(const _ST_Sym *sym);
STList *ST_WriteCrossReferencesFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_HasWriteCrossReferenceFromSym(const _ST_Sym *sym);
int32_t ST_HasWriteCrossReferenceFromLinkLabel(const ST_LinkLabel *label);
STList *ST_AddressTakenCrossReferencesFromSym(const _ST_Sym *sym);
STList *ST_AddressTakenCrossReferencesFromLinkLabel(const ST_LinkLabel *label);
int32_t ST_HasAddressTakenCrossReferenceFromSym(const _ST_Sym *sym);
int32_t ST_HasAddressTakenCrossReferenceFromLinkLabel(const ST_LinkLabel *label);

// 0 with the location, 1 when none (-1 for no symbol where said).
int32_t ST_DeclarationLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *sym);
int32_t ST_DefinitionLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *sym);
int32_t ST_DefinitionLocationFromLinkLabel(ST_SourceLocation *outLoc, const ST_LinkLabel *label);
int32_t ST_HasDefinitionFromSym(const _ST_Sym *sym);
int32_t ST_HasDefinitionFromLinkLabel(const ST_LinkLabel *label);

// ---- members of structures, classes and unions ----
// The member's counterpart in another debug file: the same struct (name,
// kind and signature) holding a member of the same kind, name and
// signature; the member itself in its own file. -1 when none.
int32_t STDbg_IMemberSymFromStructAndMember(STDbg *dbg, const _ST_Sym *structSym, const _ST_Sym *member);
STList *ST_MemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member,
                                        ST_CrossReferenceFilter filter);
STList *ST_AllMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member);
STList *ST_ReadMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member);
STList *ST_WriteMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member);
STList *ST_AddressTakenMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member);
int32_t ST_MemberDefinitionLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *structSym,
                                           const _ST_Sym *member);

// ---- references on source lines ----
// Lists of ST_LineCrossReference copies, or with raw of pointers to the
// debug file's own records; null for a bad range.
STList *ST_LineCrossReferencesFromFileAndLineRange(const ST_File *file, int32_t fromLine, int32_t toLine,
                                                   int32_t raw);
STList *ST_LineCrossReferencesFromFileAndILine(const ST_File *file, int32_t iLine, int32_t raw);
STList *ST_LineCrossReferencesFromProc(const ST_Proc *proc);
// Frees a per-line list.
int32_t STLineCrossReferenceList_Free(STList *list);
// 0 when a reference of the symbol covers the column of the line, else 1.
int32_t ST_IsSymReferencedAtLineAndColumn(const _ST_Sym *sym, const ST_File *file, int32_t iLine, int32_t iCol);

// Cached in the table (crossReferenceInfo) until its files change.
enum : uint8_t {
    ST_XREF_INFO_UNKNOWN = 0,
    ST_XREF_INFO_PRESENT = 1,
    ST_XREF_INFO_ABSENT = 2,
};
int32_t ST_HasCrossReferenceInfo(ST_SymTab *t);
int32_t ST_CrossReferenceStub(void);

#endif  // OSTRIX_SYMTAB_STXREFSEARCH_H
