// The symbol table object: the root of the symbol-table library. It holds
// the attached program symbol files (slot 0 is always the synthetic
// "_special.dnm"), the detached ones still held, the search orders over the
// attached files, the host callback table with its client data and the
// target's architecture record.
//
// Single-threaded; no locks.
#ifndef OSTRIX_SYMTAB_STSYMTAB_H
#define OSTRIX_SYMTAB_STSYMTAB_H

#include <cstdint>
#include <cstdio>

#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;
struct GFile;

// The fifteen host callbacks; each receives the client data first.
struct STClient {
    int32_t (*message)(void *data, ST_SymTab *symTab, int32_t code, int32_t zero, const char *text);
    int32_t (*system)(void *data, const char *command, const char *outputFile);
    int32_t (*freeNotify)(void *data, ST_SymTab *symTab);
    int32_t (*attachNotify)(void *data, ST_SymTab *symTab, STDnm *dnm, int32_t detach, int32_t after);
    int32_t (*runTimeAdrFromAdr)(void *data, ST_SymTab *symTab, gadr *out, const gadr *in, int32_t kind,
                                 int32_t flags);
    int32_t (*runTimeRelocateBegin)(void *data, STDnm *dnm);
    int32_t (*labelOffsetAdr)(void *data, gadr *out, STDnm *dnm, const char *text);
    int32_t (*runTimeRelocateEnd)(void *data, STDnm *dnm);
    int32_t (*variantTagVar)(void *data, void **outVar, void *structVar, void *tagSym);
    int32_t (*valueFromVar)(void *data, void *var);
    int32_t (*pointerValueFromTargetAddress)(void *data, gadr *out, void *var);
    int32_t (*fixupVar)(void *data, void *var);
    int32_t (*offsetRegisterNumber)(void *data, int32_t *outReg, void *var, int32_t reg, int64_t *outOffset);
    int32_t (*locateSourceFile)(void *data, ST_SourceFile *file);
    int32_t (*mapSourcePath)(void *data, ST_SymTab *symTab, const char *path, char **outPath);
};

struct ST_ArchitectureInfo {
    int32_t id1;
    int32_t id2;
    uint8_t segmented;
    uint8_t addSize;
    uint8_t addrUnitSize;
    uint8_t codeAddrUnitSize;
    uint8_t unitSizes[4];
    uint8_t bitWidths[6];  // derived
    uint8_t ratios[4];     // derived
    uint8_t spare[2];
    uint8_t sizesA[10];  // data ptr, code ptr, char, short, int, long, long long, float, double, long double
    uint8_t sizesB[10];
    uint8_t charUnsigned;
    uint8_t pointerFlags[2];
    uint8_t narrowCodePointers;  // derived
};

enum : uint8_t {
    ST_SYMTAB_ADR_MODE_FROM_DNMS = 2,
    ST_WCHAR_WARNED = 1,
    ST_WCHAR_SIGNED = 2,
};

struct ST_SymTab {
    uint32_t referenceCount;
    int32_t searchOrderPolicy;
    // The .dla kept open while an access level is held, and the object
    // module held by each temporary load type.
    int32_t dlaAccessLevel;
    int32_t cachedDlaIDnm;
    FILE *cachedDla;
    ST_DloFile *tempLoadedDloFiles[6];
    int32_t iAddressTakenLabel;
    int32_t iNotLoadedDloFile;
    int32_t programLanguage;
    uint8_t flags;
    uint8_t wcharFlags;
    int32_t wcharSize;
    uint8_t hasSourceKnown;
    uint8_t hasSourceByLanguage[8];
    // Whether the program carries cross-reference information: 0 not yet
    // known, 1 present, 2 absent (stxrefsearch.h).
    uint8_t crossReferenceInfo;
    void *scratch;
    ST_ArchitectureInfo archInfo;
    const STClient *client;
    void *clientData;
    int32_t attachedCount;
    STDnm **attachedDnms;
    int32_t detachedCount;
    STDnm **detachedDnms;
    int32_t searchOrderCount;
    int32_t **searchOrders;
};

// ---- host callback table ----
int32_t ST_SetClient(ST_SymTab *t, const STClient *client, void *data);
int32_t ST_SetClientData(ST_SymTab *t, void *data);
const STClient *ST_ClientFromSymTab(const ST_SymTab *t);
void *ST_ClientDataFromSymTab(const ST_SymTab *t);
const STClient *ST_DefaultClient(void);
int32_t ST_InitDefaultClient(STClient *client);

int32_t STClient_Message(ST_SymTab *t, int32_t code, const char *text);
int32_t STClient_system(ST_SymTab *t, const char *command, const char *outputFile);
int32_t STClient_FreeNotify(ST_SymTab *t);
int32_t STClient_AttachNotify(ST_SymTab *t, STDnm *dnm, int32_t detach, int32_t after);
int32_t STClient_RunTimeAdrFromAdr(ST_SymTab *t, gadr *out, const gadr *in, int32_t kind, int32_t flags);
int32_t STClient_RunTimeRelocateBegin(STDnm *dnm);
int32_t STClient_LabelOffsetAdr(gadr *out, STDnm *dnm, const char *text);
int32_t STClient_RunTimeRelocateEnd(STDnm *dnm);
int32_t STClient_LocateSourceFile(ST_SourceFile *file);
int32_t STClient_MapSourcePath(ST_SymTab *t, const char *path, char **outPath);

// ---- architecture record ----
int32_t ST_ComputeDerivedArchitectureInfo(ST_ArchitectureInfo *a);
int32_t ST_InitArchitectureInfo(ST_ArchitectureInfo *a);
int32_t ST_InitArchitectureInfo64(ST_ArchitectureInfo *a);
const ST_ArchitectureInfo *ST_DefaultArchitectureInfo(void);
const ST_ArchitectureInfo *ST_Default64BitArchitectureInfo(void);
int32_t ST_SetArchitectureInfo(ST_SymTab *t, const ST_ArchitectureInfo *a);
ST_ArchitectureInfo *ST_ArchitectureInfoOfSymTab(ST_SymTab *t);
int32_t ST_HasNarrowCodePointer(const ST_ArchitectureInfo *a, int32_t basicType);

// ---- the table ----
ST_SymTab *ST_CreateSymTab(const STClient *client, void *clientData, const char *execName, const char *dnmName);
int32_t ST_FreeSymTab(ST_SymTab *t);
ST_SymTab *ST_RefSymTab(ST_SymTab *t);
int32_t ST_UnrefSymTab(ST_SymTab *t);
uint32_t ST_RefCountFromSymTab(const ST_SymTab *t);
ST_ArchitectureInfo *ST_ArchitectureInfoFromSymTab(ST_SymTab *t);
ST_SymTab *ST_SetAddressModeFromDnms(ST_SymTab *t, int32_t on);
uint32_t ST_GAdrModeFromSymTab(ST_SymTab *t);
int32_t ST_SetGAdrModeFromSymTab(ST_SymTab *t);
uint32_t ST_GAdrModeFromDnms(ST_SymTab *t, int32_t *found);
STDnm *ST_CreateSpecialDnm(ST_SymTab *t);
STDnm *ST_SpecialDnmFromSymTab(ST_SymTab *t);
ST_LinkLabel *ST_AddressTakenLinkLabel(ST_SymTab *t);
ST_DloFile *ST_NotLoadedDloFile(ST_SymTab *t);
int32_t ST_ResetSymTabCaches(ST_SymTab *t);
int32_t ST_RemoveExtractedFilesFromSymTab(ST_SymTab *t);
// The table's two scratch memory stacks, made on first use.
int32_t ST_InitScratchStacks(ST_SymTab *t);
void ST_FreeScratchStacks(ST_SymTab *t);
void ST_ResetScratchStacks(ST_SymTab *t);

// ---- loading and attaching ----
STDnm *ST_LoadDnmFile(ST_SymTab *t, const char *execName, const char *dnmName, int32_t mode, int32_t replace);
int32_t ST_AttachDnmFile(ST_SymTab *t, STDnm *dnm, int32_t replace, int32_t checkOverlaps);
int32_t ST_DetachDnmFile(ST_SymTab *t, STDnm *dnm, int32_t release);
int32_t ST_UnloadDnmFile(ST_SymTab *t, STDnm *dnm, int32_t release);
int32_t ST_SameDnmFile(ST_SymTab *t, const STDnm *a, const STDnm *b);
int32_t ST_ExecUnchanged(ST_SymTab *t, const STDnm *dnm, const char *execName);
int32_t ST_SetDnmArchiveOrigin(ST_SymTab *t, STDnm *dnm, const char *archivePath, char **extractedFiles, int32_t a,
                               int32_t b, int32_t c);
STDnm *ST_DnmFromDnmName(ST_SymTab *t, const char *path);
STDnm *ST_DnmFromExecName(ST_SymTab *t, const char *path);
STDnm *ST_DnmFromSecondExecName(ST_SymTab *t, const char *path);
STDnm *ST_DnmFromArchiveName(ST_SymTab *t, const char *path);
STDnm *ST_DnmFromMagic(ST_SymTab *t, const char *text);
STDnm *ST_DnmFromUpdateMagic(ST_SymTab *t, const char *text);
STDnm *ST_DnmFromUpdateOrigMagic(ST_SymTab *t, const char *text);
STDnm *ST_DetachedDnmFromExecName(ST_SymTab *t, const char *path);
int32_t ST_IsDetachedDnm(ST_SymTab *t, const STDnm *dnm);
// 1 when the record's debug file belongs to the .dnm.
int32_t ST_IsSymInDnm(const STDnm *dnm, const _ST_Sym *sym);
int32_t ST_IsProcInDnm(const STDnm *dnm, const ST_Proc *proc);
int32_t ST_IsFileInDnm(const STDnm *dnm, const ST_File *file);
// A .dnm of this table (attached, or held detached and attached again) for
// the executable, unchanged since it was loaded, whose load offsets are the
// given ones (null: none), or are made so when allowReoffset is set, or
// whatever they are with ignoreOffsets; null when there is none.
STDnm *ST_ReuseDnmFile(ST_SymTab *t, const char *execName, const ST_OffsetSet *offsets, int32_t allowReoffset,
                       int32_t ignoreOffsets);
STDnm *ST_DnmFromIDnm(ST_SymTab *t, int32_t iDnm);
// A slot of the detached list (null when emptied).
STDnm *ST_DetachedDnmFromIDetachedDnm(ST_SymTab *t, int32_t iDetachedDnm);
// The value text of a .dnm's first attribute with that name, or null.
const char *STDnm_AttributeFromName(STDnm *dnm, const char *name);

// The update chains, offsets and run-time relocation that attach and
// detach apply are in stoffset.h.
// The per-object debug-file loader's (stdbo.h): what a detach unloads, and
// the .dla access levels that keep the archive open across many loads.
int32_t ST_UnloadTempDloFilesOfDnm(ST_SymTab *t, STDnm *dnm);
int32_t ST_BeginDlaAccess(ST_SymTab *t);
int32_t ST_EndDlaAccess(ST_SymTab *t);
// Closes the cached .dla whatever the access level (the table is freed).
void ST_CloseCachedDla(ST_SymTab *t);

// ---- section overlaps and search orders ----
// 1 when two sections of the file overlap, plus 2 for every other attached
// file with a section overlapping this file's; warnings with report.
int32_t ST_CheckSectionOverlaps(STDnm *dnm, ST_SymTab *t, int32_t report);
// The header bytes that place a file in the search orders.
uint8_t STDnm_SearchFirst(const STDnm *dnm);
uint8_t STDnm_OwnFirst(const STDnm *dnm);
int32_t ST_ComputeDnmSearchOrder(ST_SymTab *t);
int32_t ST_SetDnmSearchOrderPolicy(ST_SymTab *t, int32_t policy);
int32_t ST_IsFallbackSearchOrder(const ST_SymTab *t);

#endif  // OSTRIX_SYMTAB_STSYMTAB_H
