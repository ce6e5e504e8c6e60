// Building the debug information of one object module in memory: the
// frame of a build (start, build-time information, finish), the appenders
// of the 21 tables, the shared string tables with their search forests, the
// scope stack that pairs Begin and End symbols, the single-symbol builders,
// line stabs with their line order, frames, #defines, calls and references.
// What is built is written with STDbg_Write.
//
// Symbol records live in one growing table: a pointer returned by an adding
// operation stays valid only until the next symbol is added.
//
// Single-threaded; one build per record at a time.
#ifndef OSTRIX_SYMTAB_STBUILD_H
#define OSTRIX_SYMTAB_STBUILD_H

#include <cstdint>

#include "symtab/core/stlist.h"
#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

// Offers the building side of a debug file in two layers that share the STDbgBuildInfo record kept
// by the STDbg. The STDbg_ appenders put raw entries into single tables, while the STDbgBuild_
// calls work from names, addresses and the current build state and use those appenders. A
// procedure has to be current before line stabs can be added to it, and a frame kind has to be set
// before frame information is attached to it. The line order pass comes last, since it needs the
// complete stab range of each procedure. Both string forests share one node type and differ in
// their number of roots.
enum : int32_t {
    ST_DBG_STRING_ROOTS = 1023,
    ST_DNM_STRING_ROOTS = 16381,
    ST_HASH_DEFINE_BUCKETS = 61,
};

// A node of a string search tree: ordered by hash, then by the bytes.
struct ST_StringNode {
    // The node holds no text itself, so when two hashes are equal the bytes to compare have to be
    // fetched through this handle.
    uint32_t handle;
    ST_StringNode *left;
    ST_StringNode *right;
    // Kept beside the links so that a search step can usually be settled by comparing two
    // integers. Equal hashes do not prove equal text, which is why the bytes are the second key.
    uint32_t hash;
};

// One open scope. The Begin symbol is remembered by index because its address can change whenever
// another symbol is added before the scope closes.
struct STDbgBuildStackEntry {
    int32_t iSym;
    int32_t iTableInDnm;
    uint8_t kind;  // st of the Begin symbol
};

// State that exists while a file is being built. The line code reaches it through dbg->buildInfo
// and treats a missing record as no build in progress, so a line stab offered then is refused.
struct STDbgBuildInfo {
    ST_MemStack nodes;
    char *markerName;  // second name of the updated file's marker
    int32_t iFileCurr;
    // Index into the procedure table. STDbgBuild_LineStabAdd takes a value below 0 or at or above
    // procsCount as no open procedure and adds nothing.
    int32_t iProcCurr;
    int32_t stackTop;
    int32_t stackMax;
    STDbgBuildStackEntry *stack;
    uint32_t language;
    uint8_t procIsInline;
    // The roots lie inside the record, so with eight-byte pointers this array alone takes 1023 * 8
    // = 8184 bytes.
    ST_StringNode *roots[ST_DBG_STRING_ROOTS];
    uint8_t minimal;
    uint8_t appending;
    uint8_t spareFlag;
};

// The string forest of a program symbol file whose Strings table is built.
struct STDnmStringBuildInfo {
    ST_MemStack nodes;
    // With eight-byte pointers the roots take 16381 * 8 = 131048 bytes, which makes the record a
    // poor fit for the stack.
    ST_StringNode *roots[ST_DNM_STRING_ROOTS];
};

// h = (h rotated left by 7) XOR byte, over the whole text.
inline uint32_t ST_BuildHash(const char *text)
{
    // A null text and an empty one both skip the loop and hash to 0.
    uint32_t h = 0;
    // Reading through unsigned char keeps bytes above 0x7F from being sign-extended, which would
    // disturb the upper bits of the hash. For "ab" the first byte gives 0x61, rotating that gives
    // 0x3080, and XOR with 0x62 gives 0x30E2.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p)
        h = ((h << 7) | (h >> 25)) ^ *p;
    return h;
}

// ---- build lifecycle ----
STDbg *STDbg_BuildInit(STDbg *dbg, uint32_t version, int32_t update, int32_t fIsDlOFile, int32_t hasAddresses,
                       uint32_t addressMode, STDnm *dnm, int32_t iDlo);
int32_t STDbg_BuildInitMinimal(STDbg *dbg, int32_t appending);
void STDbg_BuildFinish(STDbg *dbg);
// Frees the build information; every table's max becomes its count.
void STDbg_BuildFreeInfo(STDbg *dbg);
STDbgBuildInfo *STDbgBuildInfo_FromDbg(const STDbg *dbg);

// ---- table appenders ----
ST_File *STDbg_FileAdd(STDbg *dbg, const ST_File *preset);
ST_Proc *STDbg_ProcAdd(STDbg *dbg);
// The raw append ties the new entry to no procedure. STDbgBuild_LineStabAdd records the start of
// the procedure's range before calling it.
ST_LineStab *STDbg_LineStabAdd(STDbg *dbg);
// Hands back an index, not a pointer; the callers take a negative result as failure.
int32_t STDbg_FrameAdd(STDbg *dbg);
int32_t *STDbg_AuxAdd(STDbg *dbg, int32_t kind);
int32_t *STDbg_AuxAddCopy(STDbg *dbg, int32_t kind, const int32_t *value);
// The result points at the first of two adjacent slots. A caller that needs their index reads
// auxsCount before the call, as STDbgBuild_LifetimeRangeTableBegin does.
int32_t *STDbg_AuxAddPair(STDbg *dbg, int32_t a, int32_t b);
int32_t *STDbg_AuxAddTriple(STDbg *dbg, int32_t a, int32_t b, int32_t c);
int32_t *STDbg_AuxAddNPairs(STDbg *dbg, int32_t a, int32_t b, int32_t n, int32_t c);
int32_t *STDbg_AuxAddWideValue(STDbg *dbg, int64_t value);
int32_t STDbg_SymCopyForwardUpdateLinkAdd(STDbg *dbg, const _ST_Sym *sym, const _ST_Sym *target);
int32_t *STDbg_IAuxIndirectAdd(STDbg *dbg, int32_t value);
ST_Typedef *STDbg_TypedefAdd(STDbg *dbg, int32_t iSym, ST_Iss name);
ST_DbgHashDefine *STDbg_HashDefineAdd(STDbg *dbg, const char *name, const char *value, int32_t iFile,
                                      int32_t iLine, int32_t iCol);
// The STDbgBuild_ wrappers pass -1 for iSymCallee and 0 for bySym, so the calls they record are
// identified by name alone; a name of 0 stands for a call with no name.
ST_StaticCall *STDbg_StaticCallAdd(STDbg *dbg, ST_Iss name, int32_t iSymCallee, int32_t flag0, int32_t bySym,
                                   int32_t flag2, int32_t flag3, int32_t flag4);
ST_ActualCall *STDbg_ActualCallAdd(STDbg *dbg);
ST_CrossReference *STDbg_CrossReferenceAdd(STDbg *dbg, int32_t iSym, int32_t refType, int32_t iFile, int32_t iLine,
                                           int32_t iCol);
ST_Attribute *STDbg_AttributeAdd(STDbg *dbg, ST_Iss name, ST_Iss value);
ST_StackFrameByAdr *STDbg_StackFrameAdd(STDbg *dbg);
int32_t *STDbg_IncludeReferenceAdd(STDbg *dbg, int32_t value);
ST_CodeTree *STDbg_CodeTreeAdd(STDbg *dbg, int32_t iSym, uint8_t byteValue, uint32_t value, int32_t statementKind,
                               int32_t exprKind, int32_t opKind);

// Entry counts and last indexes; -1 for no record.
int32_t STDbg_FileCount(const STDbg *dbg);
int32_t STDbg_ProcCount(const STDbg *dbg);
int32_t STDbg_LineStabCount(const STDbg *dbg);
int32_t STDbg_SymCount(const STDbg *dbg);
int32_t STDbg_AuxCount(const STDbg *dbg);
int32_t STDbg_LastIFile(const STDbg *dbg);
int32_t STDbg_LastIProc(const STDbg *dbg);
int32_t STDbg_LastILineStab(const STDbg *dbg);
int32_t STDbg_LastISym(const STDbg *dbg);
int32_t STDbg_LastIAux(const STDbg *dbg);
_ST_Sym *STDbg_LastSym(STDbg *dbg);
int32_t STDbg_SymRemoveLast(STDbg *dbg);
void STDbg_StackFramesSort(STDbg *dbg);

// ---- string tables ----
int32_t STDbg_StringBuildInit(STDbg *dbg, STDnm *oldDnm, STDnm *dnm, int32_t size);
ST_Iss STDbg_StringAdd(STDbg *dbg, const char *text);
ST_Iss STDbg_StringAddFromHandle(STDbg *dbg, ST_Iss handle);
int32_t STDbg_StringBuildFinish(STDbg *dbg);
ST_Iss STDbg_SharedHandle(const STDbg *dbg, const void *ignored, ST_Iss offset);
int32_t STDnm_StringTableInit(STDnm *dnm, int32_t size);
ST_Iss STDnm_StringAdd(STDnm *dnm, const char *text);
ST_Iss STDnm_StringAddFromHandle(STDnm *dnm, const STDnm *from, ST_Iss handle);
void STDnm_StringStatistics(const STDnm *dnm);
// Frees the string forest of a program symbol file (its table stays).
void STDnm_StringBuildFree(STDnm *dnm);
void ST_StringTreeStatistics(ST_StringNode *const *roots, int32_t numRoots, const char *name);

// ---- scope stack ----
int32_t STDbgBuild_StackPushISym(STDbg *dbg, int32_t iSym, int32_t kind, int32_t iTableInDnm);
int32_t STDbgBuild_StackPushSym(STDbg *dbg, const _ST_Sym *sym);
int32_t STDbgBuild_StackPopISym(STDbg *dbg, int32_t *iTableInDnm);
// The pointer is subject to the rule for symbol records: take the index form,
// STDbgBuild_StackPopISym, when more symbols will be added before the result is used.
_ST_Sym *STDbgBuild_StackPopSym(STDbg *dbg, int32_t *iTableInDnm);
int32_t STDbgBuild_StackTopGetISym(STDbg *dbg, int32_t *iTableInDnm);
_ST_Sym *STDbgBuild_StackTopGetSym(STDbg *dbg, int32_t *iTableInDnm);
int32_t STDbgBuild_StackTopSetITableInDnm(STDbg *dbg, int32_t index);
_ST_Sym *STDbgBuild_SymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm);
_ST_Sym *STDbgBuild_SymAddAndPush(STDbg *dbg, const gadr *address, int32_t sc, int32_t st, int32_t stm);
_ST_Sym *STDbgBuild_SymAddAndPopFromStack(STDbg *dbg, const gadr *address, _ST_Sym **begin);

// ---- scope pairs: pushes give the Begin symbol, pops the End symbol ----
_ST_Sym *STDbgBuild_FilePush(STDbg *dbg, const char *baseName, const char *relName, const char *fullName);
_ST_Sym *STDbgBuild_FilePop(STDbg *dbg, int32_t iLineMax);
ST_File *STDbgBuild_FileAdd(STDbg *dbg, const char *baseName, const char *relName, const char *fullName,
                            int32_t iLineMax);
// Line stabs go to the current procedure and store their address relative to its begin, so they
// belong between this push and STDbgBuild_ProcPop.
_ST_Sym *STDbgBuild_ProcPush(STDbg *dbg, const gadr *address, int32_t flag, int32_t kind, int32_t iLine,
                             int32_t iLineFirstLbrac, const char *useName, const char *mangledName,
                             const char *linkName);
// Closing has to precede STDbgBuild_LineStabsFinish: that pass skips a procedure whose
// iLineStabMax is not above its iLineStab, and it needs a valid end to recognise stabs lying
// beyond the code.
_ST_Sym *STDbgBuild_ProcPop(STDbg *dbg, const gadr *endAddress, int32_t iLineMax);
_ST_Sym *STDbgBuild_InlineProcPush(STDbg *dbg, int32_t flag, int32_t iLine, int32_t iLineFirstLbrac,
                                   const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_InlineProcPop(STDbg *dbg, int32_t iLineMax);
_ST_Sym *STDbgBuild_InlineProcAdd(STDbg *dbg, int32_t flag, int32_t iLine, int32_t iLineMax,
                                  int32_t iLineFirstLbrac, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_InlineCallPush(STDbg *dbg, const gadr *address, int32_t iSymInline);
_ST_Sym *STDbgBuild_InlineCallPop(STDbg *dbg, const gadr *endAddress);
_ST_Sym *STDbgBuild_ScopePush(STDbg *dbg, const gadr *address, int32_t stm, int32_t optimizedAway);
_ST_Sym *STDbgBuild_ScopePop(STDbg *dbg, const gadr *address, int32_t optimizedAway);
_ST_Sym *STDbgBuild_AggregatePush(STDbg *dbg, int32_t stm, int64_t size, const char *useName,
                                  const char *mangledName);
_ST_Sym *STDbgBuild_AggregatePop(STDbg *dbg);
_ST_Sym *STDbgBuild_EnumPush(STDbg *dbg, int64_t size, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_EnumPop(STDbg *dbg);
_ST_Sym *STDbgBuild_CommonPush(STDbg *dbg, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_CommonPop(STDbg *dbg);
_ST_Sym *STDbgBuild_VariantPush(STDbg *dbg, int64_t value);
_ST_Sym *STDbgBuild_VariantPop(STDbg *dbg);
_ST_Sym *STDbgBuild_NamespacePush(STDbg *dbg, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_NamespacePop(STDbg *dbg);
_ST_Sym *STDbgBuild_PackagePush(STDbg *dbg, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_PackagePop(STDbg *dbg);

// ---- single symbols ----
_ST_Sym *STDbgBuild_ProcDeclarationAdd(STDbg *dbg, const char *useName, const char *mangledName,
                                       const char *linkName);
_ST_Sym *STDbgBuild_MemberAdd(STDbg *dbg, int64_t value, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_BitFieldMemberAdd(STDbg *dbg, int64_t value, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_StaticMemberAdd(STDbg *dbg, const char *useName, const char *mangledName, int32_t sc,
                                    const char *linkName);
_ST_Sym *STDbgBuild_ParentClassAdd(STDbg *dbg, int64_t offset, int32_t typeIndex, int32_t typeFlag,
                                   int32_t isVirtual, int32_t direct, int32_t hidden, int32_t access,
                                   int32_t indirectBase);
_ST_Sym *STDbgBuild_FriendAdd(STDbg *dbg, int32_t index);
_ST_Sym *STDbgBuild_VirtualFunctionTableAdd(STDbg *dbg, int64_t value, const char *name);
_ST_Sym *STDbgBuild_TemplateValueParamAdd(STDbg *dbg, const char *name, int64_t value);
_ST_Sym *STDbgBuild_TemplateTypeParamAdd(STDbg *dbg, const char *name);
_ST_Sym *STDbgBuild_TemplateTemplateParamAdd(STDbg *dbg, const char *name);
_ST_Sym *STDbgBuild_EnumValAdd(STDbg *dbg, int64_t value, const char *name);
_ST_Sym *STDbgBuild_LabelAdd(STDbg *dbg, const gadr *address, const char *name);
_ST_Sym *STDbgBuild_TypedefAdd(STDbg *dbg, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_NamespaceUsingAliasAdd(STDbg *dbg, int32_t index, const char *useName,
                                           const char *mangledName, const char *targetName);
_ST_Sym *STDbgBuild_NamespaceUsingAdd(STDbg *dbg, int32_t index, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_NamespaceUsingIdAdd(STDbg *dbg, int32_t index, const char *useName, const char *mangledName);
_ST_Sym *STDbgBuild_UplevelDisplayAdd(STDbg *dbg);
_ST_Sym *STDbgBuild_VariantValueAdd(STDbg *dbg, int64_t low, int64_t high);
int32_t STDbgBuild_SymSetNames(STDbg *dbg, _ST_Sym *sym, const char *useName, const char *mangledName);
int32_t STDbgBuild_SymLocationSetToOptimizedAway(STDbg *dbg, _ST_Sym *sym);

// ---- current state and header fields ----
ST_File *STDbgBuild_SetCurrFile(STDbg *dbg, int32_t iFile);
ST_File *STDbgBuild_CurrFile(STDbg *dbg);
ST_Proc *STDbgBuild_CurrProc(STDbg *dbg);
ST_LineStab *STDbgBuild_CurrProcLastLineStab(STDbg *dbg);
int32_t STDbgBuild_SetLanguage(STDbg *dbg, uint32_t language);
uint32_t STDbgBuild_GetLanguage(const STDbg *dbg);
// Must come before STDbgBuild_SetFrameInfo, which accepts kinds 1 and 2 and reports an error for
// others. The last frame value is stored for kind 2 and replaced by 0 otherwise.
int32_t STDbgBuild_SetFrameKind(STDbg *dbg, int32_t kind, int32_t flag);
int32_t STDbgBuild_SetProducerType(STDbg *dbg, int32_t value);
int32_t STDbgBuild_SetProducerProperty(STDbg *dbg, int32_t bit, int32_t on);
int32_t STDbgBuild_SetSpecialCh(STDbg *dbg, int32_t ch);
int32_t STDbgBuild_SetMagic(STDbg *dbg, const char *text);
// While dbg->fBrowseInfo is 0, line stabs, cross references, include references and lifetimes are
// dropped without a message and #defines lose their positions. The setting therefore has to be
// settled before any of those are added.
int32_t STDbgBuild_SetBrowseInfo(STDbg *dbg, int32_t value);
int32_t STDbgBuild_SetHeaderByte7(STDbg *dbg, int32_t value);
int32_t STDbgBuild_SetCompilationHostType(STDbg *dbg, int32_t flag);
int32_t STDbgBuild_SetAbi(STDbg *dbg, int32_t style, int32_t version);
int32_t STDbgBuild_SetMangle(STDbg *dbg, int32_t style, int32_t version);
int32_t STDbgBuild_SetCodeCoverageAnalysis(STDbg *dbg, int32_t value);
int32_t STDbgBuild_SetHeaderFlag0(STDbg *dbg, int32_t bit);
int32_t STDbgBuild_SetHeaderFlag1(STDbg *dbg, int32_t bit);
int32_t STDbgBuild_SetISymGlobal(STDbg *dbg, int32_t index);

// ---- line stabs, frames, #defines, calls and references ----
ST_LineStab *STDbgBuild_LineStabAdd(STDbg *dbg, int32_t iLine, const gadr *address, int32_t link);
// Orders and links the line stabs of every procedure; run once after the
// last procedure is closed and before the file is written.
int32_t STDbgBuild_LineStabsFinish(STDbg *dbg);
// A null proc means the current one. Calling again for the same procedure warns and overwrites its
// frame, so no second frame is added. Returns 0 on success and 1 on failure.
int32_t STDbgBuild_SetFrameInfo(STDbg *dbg, ST_Proc *proc, int64_t a, int64_t b, uint32_t c, uint32_t d);
ST_StackFrameByAdr *STDbgBuild_StackFrameAdd(STDbg *dbg, int32_t iSym, const gadr *address, int64_t a, int64_t b,
                                             uint32_t c, uint32_t d, uint32_t reg);
ST_DbgHashDefine *STDbgBuild_HashDefineAdd(STDbg *dbg, const char *name, const char *value, int32_t iFile,
                                           int32_t iLine, int32_t iCol);
ST_DbgHashDefine *STDbgBuild_HashDefineAddNoPos(STDbg *dbg, const char *name, const char *value);
ST_DbgHashDefine *STDbgBuild_MacroAdd(STDbg *dbg, const char *name, int32_t numParams, const char *const *params,
                                      const char *body, int32_t iFile, int32_t iLine, int32_t iCol);
ST_DbgHashDefine *STDbgBuild_MacroAddNoPos(STDbg *dbg, const char *name, int32_t numParams,
                                           const char *const *params, const char *body);
ST_Attribute *STDbgBuild_AttributeAdd(STDbg *dbg, const char *name, const char *value);
// Returns 0 even when the call was filtered out, so the result does not tell whether an entry was
// made. The last argument has no effect.
int32_t STDbgBuild_StaticCallAdd(STDbg *dbg, const char *name, int32_t ignored);
int32_t STDbgBuild_StaticCallAddNoName(STDbg *dbg, int32_t ignored, int32_t ignored2);
int32_t STDbgBuild_StaticCallAddFlagged(STDbg *dbg, const char *name, int32_t ignored, int32_t f2, int32_t f3,
                                        int32_t f4);
int32_t STDbgBuild_StaticCallAddressTaken(STDbg *dbg);
int32_t STDbgBuild_StaticCallAddUnknown(STDbg *dbg);
// Returns the index of the first record, or -1 when nothing was added. A secondTarget other than
// -1 makes a second record directly after it, so one call can use two indexes.
int32_t STDbgBuild_ActualCallAdd(STDbg *dbg, const char *name, int32_t ignored, int32_t indirect, int32_t f6,
                                 int32_t f7, int32_t f8, int32_t f9, int64_t target, int64_t secondTarget);
int32_t STDbgBuild_ActualCallMark(STDbg *dbg);
int32_t STDbgBuild_ActualCallAddNamed(STDbg *dbg, const char *name, int32_t ignored, int32_t indirect, int32_t f3,
                                      int32_t f4, int32_t f5);
int32_t STDbgBuild_ActualCallAddressTaken(STDbg *dbg);
// An index of -1 yields null without a message, as it means no call; other indexes outside the
// table yield null with an error.
ST_ActualCall *STDbg_ActualCallFromICall(STDbg *dbg, int32_t iCall);
ST_CrossReference *STDbgBuild_CrossReferenceAdd(STDbg *dbg, int32_t iSym, int32_t refType, int32_t iFile,
                                                int32_t iLine, int32_t iCol);
int32_t STDbgBuild_IncludeReferenceAdd(STDbg *dbg, int32_t value);
int32_t STDbgBuild_IncludeReferenceAddNone(STDbg *dbg);
// Returns 1 for a bad symbol index or a failed append, but 0 when browse information is off and
// nothing was stored.
int32_t STDbgBuild_LifetimeRangeTableBegin(STDbg *dbg, int32_t iSym, int32_t value, int32_t a, int32_t b,
                                           int32_t c);

#endif  // OSTRIX_SYMTAB_STBUILD_H
