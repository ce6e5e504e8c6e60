// Search scopes and iteration over the attached program symbol files, their
// records and their per-object debug files.
//
// Every iteration holds one level of .dla access from Init to Finish, so the
// archive stays open while debug files load on demand; every Init must be
// matched by its Finish, also when the caller stops early (ST_IterGuard).
// Index entries that come from a file and name a record outside its table
// are skipped, never read.
#ifndef OSTRIX_SYMTAB_STSCOPE_H
#define OSTRIX_SYMTAB_STSCOPE_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_SymTab;

struct ST_Scope {
    ST_SymTab *symTab;
    int32_t iDnm;
    int32_t iDloFile;
    int32_t iProc;
    STDnm *dnm;
    STDbg *dbg;
    ST_Proc *proc;
    uint8_t language;
    uint8_t caseInsensitive;
    uint8_t caseInsensitiveSearch;
    uint8_t narrowLanguageSearches;
    uint8_t spare[2];
};

struct ST_DnmIter {
    ST_SymTab *symTab;
    const ST_Scope *scope;
    int32_t iDnm;
    int32_t position;
    STDnm *dnm;
    // Record iterators.
    int32_t iRecord;
    int32_t recordCount;
    int32_t iDloFile;  // .dbg iteration only
    void *record;
    uint8_t started;
    int32_t tableSet;
    int32_t loadType;  // link-label iterators: the include-inlined byte
    int32_t restricted;
    // Procedures and source files of the debug files.
    int32_t iInner;
    int32_t innerCount;
    void *innerRecord;
};

enum : int32_t {
    ST_LOAD_PERMANENT = 1,
    ST_LOAD_TEMPORARY = 2,
};

// ---- scopes (a null scope gives -1) ----
int32_t ST_InitScope(ST_Scope *scope, ST_SymTab *t);
int32_t ST_InitScopeFromDnm(ST_Scope *scope, ST_SymTab *t, STDnm *dnm);
int32_t ST_InitScopeFromDbg(ST_Scope *scope, ST_SymTab *t, STDbg *dbg);
int32_t ST_InitScopeFromProc(ST_Scope *scope, ST_SymTab *t, ST_Proc *proc);
int32_t ST_InitScopeFromLinkLabel(ST_Scope *scope, ST_SymTab *t, ST_LinkLabel *label);
int32_t ST_InitEmptyScope(ST_Scope *scope, ST_SymTab *t);
int32_t ST_CopyScope(ST_Scope *scope, const ST_Scope *source);
ST_Scope *ST_NewScope(void);
ST_Scope *ST_NewScopeForSymTab(ST_SymTab *t);
void ST_FreeScope(ST_Scope *scope);
int32_t ST_SetScopeCaseInsensitive(ST_Scope *scope, int32_t flag);
int32_t ST_LanguageFromScope(const ST_Scope *scope);
int32_t ST_IsCaseSensitiveScope(const ST_Scope *scope);
int32_t ST_IsCaseInsensitiveScope(const ST_Scope *scope);
int32_t ST_ScopeHasLanguage(const ST_Scope *scope, int32_t language);
int32_t ST_ScopeAllowsLanguage(const ST_Scope *scope, int32_t language);
// Whether a source file of an attached .dnm has the language (0..7).
int32_t ST_HasSourceFromLanguage(ST_SymTab *t, int32_t language);

// ---- attached .dnm files in search order ----
int32_t ST_DnmIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
STDnm *ST_DnmIterNext(ST_DnmIter *it);
int32_t ST_DnmIterFinish(ST_DnmIter *it);

// ---- records of the attached files ----
int32_t ST_LinkLabelIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_LinkLabel *ST_LinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_ProcLinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_DataLinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_UndefinedLinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_ProcOrDataLinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_ProcOrUndefinedLinkLabelIterNext(ST_DnmIter *it);
ST_LinkLabel *ST_ProcDataOrUndefinedLinkLabelIterNext(ST_DnmIter *it);
int32_t ST_LinkLabelIterFinish(ST_DnmIter *it);
int32_t ST_SectionIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_Section *ST_SectionIterNext(ST_DnmIter *it);
ST_Section *ST_NonInfoSectionIterNext(ST_DnmIter *it);
int32_t ST_SectionIterFinish(ST_DnmIter *it);
int32_t ST_DloFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_DloFile *ST_DloFileIterNext(ST_DnmIter *it);
int32_t ST_DloFileIterFinish(ST_DnmIter *it);
int32_t ST_SourceFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_SourceFile *ST_SourceFileIterNext(ST_DnmIter *it);
int32_t ST_SourceFileIterFinish(ST_DnmIter *it);
int32_t ST_TypeIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_Type *ST_TypeIterNext(ST_DnmIter *it);
ST_Type *ST_TypedefTypeIterNext(ST_DnmIter *it);
int32_t ST_TypeIterFinish(ST_DnmIter *it);
int32_t ST_LinkAgainstIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope);
ST_LinkAgainst *ST_LinkAgainstIterNext(ST_DnmIter *it);
int32_t ST_LinkAgainstIterFinish(ST_DnmIter *it);

// ---- per-object debug files, loaded on demand ----
// The storage operations the .dbg iteration loads and unloads through: the
// debug file of an object module for a table set and load type (null when it
// cannot be loaded), and the release of everything loaded under a load type.
// Without an installed one the library's loader from the .dla serves
// (ST_LoadDloFileFromDloFileInfo, ST_UnloadTempDloFilesFromLoadType).
struct ST_DloLoader {
    STDbg *(*load)(ST_SymTab *t, ST_DloFile *dlo, int32_t tableSet, int32_t loadType);
    int32_t (*unloadTemp)(ST_SymTab *t, int32_t loadType);
};
// Installs the loader (null: the library's own); gives the one it replaces.
const ST_DloLoader *ST_SetDloLoader(const ST_DloLoader *loader);
// Loads through the installed loader (or the library's own): every load
// behind a record takes this one road.
STDbg *ST_LoadDloFileThroughLoader(ST_SymTab *t, ST_DloFile *dlo, int32_t tableSet, int32_t loadType);

// Whether the .dbg iteration for the table set visits the module of a file
// of that version.
int32_t ST_DloFilePassesTableSet(const ST_DloFile *dlo, uint32_t version, int32_t tableSet, int32_t restricted);
int32_t ST_DbgIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet, int32_t temporary);
STDbg *ST_DbgIterNext(ST_DnmIter *it);
int32_t ST_DbgIterFinish(ST_DnmIter *it);
int32_t ST_ProcIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet, int32_t temporary);
ST_Proc *ST_ProcIterNext(ST_DnmIter *it);
int32_t ST_ProcIterFinish(ST_DnmIter *it);
int32_t ST_DbgFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet,
                           int32_t temporary);
ST_File *ST_DbgFileIterNext(ST_DnmIter *it);
int32_t ST_DbgFileIterFinish(ST_DnmIter *it);

// Finishes an iteration when it goes out of scope, whatever way the caller
// leaves.
class ST_IterGuard {
public:
    ST_IterGuard(ST_DnmIter *it, int32_t (*finish)(ST_DnmIter *)) : it_(it), finish_(finish) {}
    ~ST_IterGuard() { finish_(it_); }
    ST_IterGuard(const ST_IterGuard &) = delete;
    ST_IterGuard &operator=(const ST_IterGuard &) = delete;

private:
    ST_DnmIter *it_;
    int32_t (*finish_)(ST_DnmIter *);
};

#endif  // OSTRIX_SYMTAB_STSCOPE_H
