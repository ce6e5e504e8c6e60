// String handles resolved in their files, index accessors with the
// library's uniform treatment of -1 (none, silent) and bad indexes (error,
// null or -1), name texts of records, and the language rules.
#ifndef OSTRIX_SYMTAB_STACCESS_H
#define OSTRIX_SYMTAB_STACCESS_H

#include <cstdint>

#include "symtab/files/strecords.h"

// Declares the lookups that lead from a handle, an index or a record of the symbol files to text,
// another record or another index. Handles and indexes are plain numbers, so they travel with the
// STDnm or STDbg they belong to, and the same number means something else against another file. A
// typical path starts with an index, gets a record pointer from it, and passes that pointer on to
// the name, language or owner lookups. Going back from a pointer to an index needs the file again.
const char *ST_StringFromIss(const STDnm *dnm, ST_Iss handle);
const char *STDbg_StringFromIss(const STDbg *dbg, ST_Iss handle);
const char *STDbg_OldStringFromIss(const STDbg *dbg, ST_Iss handle);
// These run against the string lookups above: text goes in and a handle comes out. The file is
// const here, so it is taken as it stands.
ST_Iss STDnm_IssFromMemoryString(const STDnm *dnm, const char *text);
ST_Iss STDbg_IssFromMemoryString(const STDbg *dbg, const char *text);
// Handles the readers do not check resolve as string-table offsets only.
const char *ST_StringFromTableIss(const STDnm *dnm, ST_Iss handle);

// The index is a bare int32_t in this whole group, so the compiler accepts a library index where a
// section index is due. Keep the index and the accessor of one kind together.
ST_Section *ST_SectionFromISection(STDnm *dnm, int32_t i);
ST_Library *ST_LibraryFromILibrary(STDnm *dnm, int32_t i);
ST_LinkLabel *ST_LinkLabelFromILinkLabel(STDnm *dnm, int32_t i);
ST_DloFile *ST_DloFileFromIDloFile(STDnm *dnm, int32_t i);
ST_SourceFile *ST_SourceFileFromISourceFile(STDnm *dnm, int32_t i);
ST_Type *ST_IserTypeFromIIserType(STDnm *dnm, int32_t i);
STDbg *ST_DbgFromIDbg(STDnm *dnm, int32_t i);

// The debug file is taken as non-const and the record comes back writable, so a caller that holds
// only a const STDbg cannot use this group.
_ST_Sym *STDbg_SymFromISym(STDbg *dbg, int32_t i);
_ST_Sym *STDbg_SymSkipFromISymSkip(STDbg *dbg, int32_t i);
ST_File *STDbg_FileFromIFile(STDbg *dbg, int32_t i);
ST_Proc *STDbg_ProcFromIProc(STDbg *dbg, int32_t i);
ST_LineStab *STDbg_LineStabFromILineStab(STDbg *dbg, int32_t i);
ST_CrossReference *STDbg_CrossReferenceFromICrossReference(STDbg *dbg, int32_t i);
ST_CodeTree *STDbg_TreeFromITree(STDbg *dbg, int32_t i);

// The way back from record to index. The pointer should be one that came from the same debug file,
// since the file is the only other thing the lookup is given.
int32_t STDbg_ISymFromSym(STDbg *dbg, const _ST_Sym *sym);
int32_t STDbg_ITreeFromTree(STDbg *dbg, const ST_CodeTree *tree);
int32_t STDbg_ISymSkipFromSym(STDbg *dbg, const _ST_Sym *sym);
_ST_Sym *ST_SymAfterScopeFromSym(STDbg *dbg, const _ST_Sym *sym);
_ST_Sym *ST_ScopeEndSymFromSym(STDbg *dbg, const _ST_Sym *sym);
int32_t STDbg_BeginISymFromEndSym(STDbg *dbg, const _ST_Sym *sym);
ST_File *STDbg_FileFromFileISym(STDbg *dbg, int32_t iSym);

// Two numberings meet in the aux calls: parameters named iAux take the index as records hold it,
// while those named real take the result of this conversion. Both are int32_t, so a mix-up
// compiles.
int32_t STDbg_RealIAuxFromIAux(STDbg *dbg, int32_t iAux);
int32_t STDbg_AuxKindFromIAux(STDbg *dbg, int32_t iAux);
int32_t *STDbg_AuxFromActualIAux(STDbg *dbg, int32_t real, int32_t kind);
int32_t *STDbg_AuxFromIAux(STDbg *dbg, int32_t iAux, int32_t kind);
int32_t STDbg_iAuxFromNext(STDbg *dbg, const int32_t *entry);
int32_t *STDbg_AuxFromNext(STDbg *dbg, const int32_t *entry, int32_t kind);
int32_t *STDbg_AuxFromNext2(STDbg *dbg, const int32_t *entry, int32_t kind1, int32_t kind2);
// Two results come back: the entry pointer as the return value and the number through value, which
// is 64 bits wide although entries are addressed as int32_t. The caller picks the signedness, as
// the entry pointer does not carry it.
int32_t *STDbg_AuxDnValFromRealIAux(STDbg *dbg, int32_t real, int64_t *value, int32_t isSigned);
int32_t *STDbg_AuxDnValFromIAux(STDbg *dbg, int32_t iAux, int64_t *value, int32_t isSigned);
int32_t *STDbg_AuxDnValFromNext(STDbg *dbg, const int32_t *entry, int64_t *value,
                                int32_t isSigned);

ST_Proc *STDbg_ProcFromProcISym(STDbg *dbg, int32_t iSym);
// quiet and magic are neighbouring int32_t parameters, so swapping them compiles without a
// warning.
ST_LineStab *STDbg_LineStabFromProcAndILineStabMagic(STDbg *dbg, const ST_Proc *proc,
                                                     int32_t quiet, int32_t magic);

STDbg *STDbg_ChainedDbg(STDbg *dbg);
STDbg *STDbg_PrevUpdate(STDbg *dbg);
// The update-link lookups return an index and not a record, so the result still has to go through
// an accessor with the right file.
int32_t STDbg_ISymCopyForwardUpdateLinkFromSym(STDbg *dbg, const _ST_Sym *sym);
int32_t ST_ILinkLabelUpdateLinkFromLinkLabel(STDnm *dnm, const ST_LinkLabel *label);
int32_t ST_IDloFileUpdateLinkFromDloFile(STDnm *dnm, const ST_DloFile *dlo);
ST_UpdateInfo *ST_LastUpdateFromDnm(STDnm *dnm);
// Replaces the .dnm's owned text with a copy of text ("" for null); 0, or -1
// for no .dnm.
int32_t STDnm_ReplaceText(STDnm *dnm, const char *text);

const char *ST_UseNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_MangledNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_LinkNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_PreferredNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_LinkNameFromStub(const ST_LinkageStub *stub);
const char *ST_UseNameFromType(const ST_Type *type);
const char *ST_MangledNameFromType(const ST_Type *type);
const char *ST_NameFromLibrary(const ST_Library *lib);
const char *ST_BaseNameFromLibrary(const ST_Library *lib);
const char *ST_ExecBaseNameFromLinkAgainst(const ST_LinkAgainst *la);
const char *ST_ExecRelNameFromLinkAgainst(const ST_LinkAgainst *la);
const char *ST_ExecFullNameFromLinkAgainst(const ST_LinkAgainst *la);
const char *ST_MagicFromLinkAgainst(const ST_LinkAgainst *la);
const char *ST_NameFromDloFile(const ST_DloFile *dlo);
const char *ST_BaseNameFromDloFile(const ST_DloFile *dlo);
const char *ST_PathFromDloFile(const ST_DloFile *dlo);
const char *ST_MarkerNameFromDloFile(const ST_DloFile *dlo);
const char *ST_ObjectFileBaseNameFromDloFile(const ST_DloFile *dlo);
// The name STDnm_DloFileFromBaseName compares.
const char *ST_LookupNameFromDloFile(const ST_DloFile *dlo);
const char *ST_BaseNameFromUpdate(const ST_UpdateInfo *u);
const char *ST_MagicFromUpdate(const ST_UpdateInfo *u);
const char *ST_UpdateMagicFromUpdate(const ST_UpdateInfo *u);
const char *ST_UpdateOrigMagicFromUpdate(const ST_UpdateInfo *u);
const char *ST_NameFromDbg(const STDbg *dbg);
const char *ST_BaseNameFromDbg(const STDbg *dbg);
const char *ST_LibraryNameFromDloFile(const ST_DloFile *dlo);
int64_t ST_SizeFromLinkLabel(const ST_LinkLabel *label);

// A const record leads to a writable one here: the const of the argument does not protect what is
// reached through it.
ST_DloFile *ST_DloFileFromLinkLabel(const ST_LinkLabel *label);
ST_DloFile *ST_DloFileFromSym(const _ST_Sym *sym);
ST_DloFile *ST_DloFileFromDbg(const STDbg *dbg);
ST_Library *ST_LibraryFromDloFile(const ST_DloFile *dlo);
ST_SourceFile *ST_TopLevelSourceFileFromDloFile(const ST_DloFile *dlo);
STDnm *ST_DnmFromDloFile(const ST_DloFile *dlo);
int32_t ST_LanguageFlagFromDloFile(const ST_DloFile *dlo);

ST_File *ST_FileFromProc(const ST_Proc *proc);
int32_t ST_LanguageFromDbg(const STDbg *dbg);
int32_t ST_LanguageFromFile(const ST_File *file);
int32_t ST_LanguageFromSym(const _ST_Sym *sym);
int32_t ST_LanguageFromProc(const ST_Proc *proc);
int32_t ST_LanguageFromLinkLabel(const ST_LinkLabel *label);
// Takes the language number itself, so the result of one of the language lookups above can be
// passed straight in.
int32_t ST_IsCaseSensitiveLanguage(int32_t language);

#endif  // OSTRIX_SYMTAB_STACCESS_H
