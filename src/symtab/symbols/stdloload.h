// The layer that crosses from program symbol file records to the debug
// information behind them: the debug file of a link label, type record,
// source file or object module is loaded on demand (table set 0, permanent,
// unless a form says otherwise) and the symbol, procedure or file asked for
// returned; object modules found by name; source-file names and host paths;
// run-time-library recognition; whole-program questions over the attached
// files; source locations. Null records give null, 0, -1 or "" silently.
#ifndef OSTRIX_SYMTAB_STDLOLOAD_H
#define OSTRIX_SYMTAB_STDLOLOAD_H

#include <cstdint>

#include "symtab/core/stdnmrefs.h"
#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;
struct ST_Scope;
struct STList;

enum : int32_t {
    ST_DEFAULT_TABLE_SET = 0,
};

// Owned run-time slots of a .dnm source-file record: the override path
// (valid while bit value 2 of its second flag byte is set), the host path
// found so far, and a word this library carries for its host without
// reading it (ST_SourceFileWordFromFile).
enum : int32_t {
    ST_SOURCE_FILE_OVERRIDE_PATH = 0,
    ST_SOURCE_FILE_HOST_PATH = 1,
    ST_SOURCE_FILE_HOST_WORD = 2,
};

// Source position of cross-reference lists and location queries.
struct ST_SourceLocation {
    uint32_t iDnm;
    int32_t iSourceFile;
    int32_t iLine;
    int32_t iCol;
    uint32_t refType;
    uint64_t pointer;
};
static_assert(sizeof(ST_SourceLocation) == 32);

// A record naming a procedure and, optionally, its debug file's source file.
struct ST_FileRef {
    ST_Proc *proc;
    int32_t hasDbgFile;
};

// A cross reference kept outside a debug file: it names its source file
// either directly, by a .dnm source-file record (flag bit value 1), or by a
// debug file's file record.
struct ST_XRefRecord {
    uint32_t flags;
    const ST_SourceFile *sourceFile;
    const ST_File *dbgFile;
    int32_t iLine;
    int32_t iCol;
    int32_t refType;
};

enum : uint32_t {
    ST_XREF_NAMES_SOURCE_FILE = 1,
};

// A .dnm source file by its place: the .dnm's index in the table and the
// record's index in that .dnm.
struct ST_SourceFileHandle {
    int32_t iDnm;
    int32_t iSourceFile;
};

// ---- debug information behind .dnm records ----
_ST_Sym *ST_SymFromTypeWithLoad(const ST_Type *type, int32_t tableSet, int32_t loadType);
_ST_Sym *ST_SymFromType(const ST_Type *type);
ST_Proc *ST_ProcFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType);
ST_Proc *ST_ProcFromLinkLabel(const ST_LinkLabel *label);
_ST_Sym *ST_SymFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType);
_ST_Sym *ST_SymFromLinkLabel(const ST_LinkLabel *label);
STDbg *ST_DbgFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType);
STDbg *ST_DbgFromDloFile(ST_DloFile *dlo);
ST_File *ST_FileFromSourceFile(const ST_SourceFile *file, int32_t tableSet, int32_t loadType);
ST_File *ST_FileFromSourceFileDefaultLoad(const ST_SourceFile *file);
_ST_Sym *ST_SymFromFileSymRef(const ST_SymRef *ref, STDbg *dbg, int32_t sameDbg);
ST_Proc *ST_ProcFromSym(const _ST_Sym *sym);

// ---- object modules, source files, sections, .dnm names ----
int32_t ST_DloFileIndexFromName(ST_SymTab *t, const ST_Scope *order, const char *name, int32_t byBaseName,
                                STDnm **outDnm);
int32_t ST_DloFileIndexFromModuleName(ST_SymTab *t, const ST_Scope *order, const char *name);
int32_t ST_DloFileIndexFromModuleBaseName(ST_SymTab *t, const ST_Scope *order, const char *name);
ST_DloFile *ST_DloFileFromName(ST_SymTab *t, const ST_Scope *order, const char *name);
const char *ST_NameFromDloFileIndex(STDnm *dnm, int32_t i);
const char *ST_LookupNameFromDbg(const STDbg *dbg);
const char *ST_BaseNameFromLinkLabelDloFile(const ST_LinkLabel *label);
const char *ST_ObjectFileBaseNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_LibraryNameFromLinkLabel(const ST_LinkLabel *label);
ST_SourceFile *ST_TopLevelSourceFileFromLinkLabel(const ST_LinkLabel *label);
ST_SourceFile *ST_SourceFileFromLinkLabel(const ST_LinkLabel *label);
const char *ST_BaseNameFromSourceFile(const ST_SourceFile *file);
const char *ST_RelNameFromSourceFile(const ST_SourceFile *file);
const char *ST_FullNameOnlyFromSourceFile(const ST_SourceFile *file);
const char *ST_FullNameFromSourceFile(const ST_SourceFile *file);
int32_t ST_IDloFileFromSourceFile(const ST_SourceFile *file);
int32_t ST_ISourceFileFromSourceFile(const ST_SourceFile *file);
int32_t ST_IsPrimarySourceFile(const ST_SourceFile *file);
const char *ST_HostPathFromSourceFile(ST_SourceFile *file, int32_t locate, int32_t emptyOnFailure);
const char *ST_HostPathFromSourceFileNoOverride(ST_SourceFile *file, int32_t locate, int32_t emptyOnFailure);
const char *ST_HostPathFromDbgFile(const ST_File *file, int32_t locate, int32_t emptyOnFailure);
const char *ST_LocatedHostPathFromSourceFile(ST_SourceFile *file);
const char *ST_LocatedHostPathFromDbgFile(const ST_File *file);
ST_SourceFile *ST_SourceFileFromLocation(ST_SymTab *t, const ST_SourceLocation *location);
// 0 and the handle of the source file that ST_SourceFileFromName (without
// trying harder) finds for the name; 1 (handle -1, -1) when none.
int32_t ST_SourceFileHandleFromLookup(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                      ST_SourceFileHandle *out);
const char *ST_NameFromSection(const ST_Section *section);
int64_t ST_SizeFromSection(const ST_Section *section);
const char *ST_ExecNameFromDnm(const STDnm *dnm);
const char *ST_ArchivePathFromDnm(const STDnm *dnm);
const char *ST_ArchivePathOrExecNameFromDnm(const STDnm *dnm);
const char *ST_ArchivePathOrDnmNameFromDnm(const STDnm *dnm);
const char *ST_ExecNameFromLinkLabel(const ST_LinkLabel *label);
const char *ST_ExecNameFromSourceFile(const ST_SourceFile *file);
const char *ST_MagicFromDnm(const STDnm *dnm);
const char *ST_UpdateMagicFromDnm(const STDnm *dnm);
const char *ST_UpdateOrigMagicFromDnm(const STDnm *dnm);
// The header's second magic.
const char *ST_FourthHeaderTextFromDnm(const STDnm *dnm);
// The text set by STDnm_ReplaceText.
const char *ST_ReplaceableTextFromDnm(const STDnm *dnm);
const char *ST_ReplaceableTextFromSourceFile(const ST_SourceFile *file);
// The .dnm's header word ST_HeaderWordFromDnms gives.
uint32_t ST_DnmValueFromSourceFile(const ST_SourceFile *file);
int32_t ST_LinkLabelFlag2Bit128(const ST_LinkLabel *label);
int32_t ST_SourceFileFieldFromSourceFile(const ST_SourceFile *file);
ST_Proc *ST_ProcOfFileRef(const ST_FileRef *record);
ST_File *ST_DbgFileOfFileRef(const ST_FileRef *record);
ST_SourceFile *ST_SourceFileOfFileRef(const ST_FileRef *record);

// ---- link labels and procedures ----
int32_t ST_LinkLabelFlag4(const ST_LinkLabel *label);
int32_t ST_LinkLabelFlag16(const ST_LinkLabel *label);
int32_t ST_IsFileLocalSym(const _ST_Sym *sym);
int32_t ST_HasFrameInfoAndNoFrameFlag(const ST_Proc *proc);
int32_t ST_HasFrameInfo(const ST_Proc *proc);
ST_Proc *ST_ProcFromDbgAndAdr(STDbg *dbg, const gadr &address);
// The position after the symbol's scope; -1 when the file's skip index does
// not lead past the position (a walk ends there).
int32_t ST_SkipISymFromSym(const _ST_Sym *sym, int32_t position);
int32_t ST_IsParamLocalOrLabelSym(const _ST_Sym *sym);
int32_t ST_AreEquivalentSyms(const _ST_Sym *a, const _ST_Sym *b);
int32_t ST_IsRunTimeLibraryName(const char *name);
int32_t ST_IsRunTimeLibraryLinkLabel(const ST_LinkLabel *label, int32_t llc);
int32_t ST_IsRunTimeLibraryProc(const ST_Proc *proc);
int32_t ST_IsRunTimeLibraryPath(const char *path);
// Drops from a list of link labels every run-time-library procedure label.
int32_t ST_RemoveRunTimeLibraryLabels(STList *labels);
ST_Proc *ST_ProcFromEntryLinkLabels(ST_SymTab *t, const ST_Scope *order, int32_t noFlag4Choice,
                                    int32_t noGlobalChoice);

// ---- whole program (the special .dnm is skipped unless said otherwise) ----
gadr ST_EntryAdrFromDnms(ST_SymTab *t, const ST_Scope *order);
gadr ST_StartAdr2FromDnms(ST_SymTab *t, const ST_Scope *order);
int32_t ST_NoDnmHasSections(ST_SymTab *t);
int32_t ST_SectionCountFromDnms(ST_SymTab *t);
int32_t ST_FileCountFromDnms(ST_SymTab *t);
int32_t ST_DloFileCountFromDnms(ST_SymTab *t);
int32_t ST_ProcLinkLabelCountFromDnms(ST_SymTab *t);
int32_t ST_EndianFlagFromDnms(ST_SymTab *t);
// Header fields the .dnm keeps for its client (flag bytes D, E and F and the
// 32-bit value S of the file's header) of the first attached .dnm; 0 without
// one.
int32_t ST_HeaderByteAFromDnms(ST_SymTab *t);
int32_t ST_HeaderByteBFromDnms(ST_SymTab *t);
uint32_t ST_HeaderWordFromDnms(ST_SymTab *t);
int32_t ST_AnyDnmHasHeaderByteC(ST_SymTab *t);

// ---- source locations ----
int32_t ST_InitSourceLocation(ST_SourceLocation *location);
int32_t ST_SourceLocationFromSourceFile(ST_SourceLocation *location, const ST_SourceFile *file, int32_t line,
                                        int32_t column);
int32_t ST_SourceLocationFromDbgFile(ST_SourceLocation *location, const ST_File *file, int32_t line, int32_t column);
int32_t ST_ISourceFileFromDbgIFile(STDbg *dbg, int32_t iFile);
int32_t ST_SourceLocationFromCrossReference(ST_SourceLocation *location, STDbg *dbg, const ST_CrossReference *ref);
int32_t ST_SourceLocationFromXRefRecord(ST_SourceLocation *location, const ST_XRefRecord *record);

#endif  // OSTRIX_SYMTAB_STDLOLOAD_H
