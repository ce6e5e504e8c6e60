// In-memory records of the program symbol file (STDnm) and of the
// per-object debug file (STDbg), as far as record access needs them. The
// readers and writers of the two files complete them; fields keep the order
// the files give them.
#ifndef OSTRIX_SYMTAB_STRECORDS_H
#define OSTRIX_SYMTAB_STRECORDS_H

#include <cstdint>

#include "symtab/core/sthandle.h"
#include "symtab/files/stlinestab.h"
#include "symtab/files/sttable.h"
#include "target/records/gadr_record.h"

struct STDnm;
struct STDbg;

// One debug symbol of a .dbg's Syms table.
struct _ST_Sym {
    ST_Iss useName;
    ST_Iss mangledName;
    ST_Iss linkName;
    gadr value;
    gadr value2;
    int32_t index;         // skip index of a scope opener, else first aux
    int32_t lifeTimeIAux;  // -1 none
    uint8_t sc;
    uint8_t st;
    uint8_t stm;
    uint8_t attributes;
    STDbg *dbg;
    int32_t iSym;  // cached own index, -1 for a record made in memory
    int16_t packPosition;
    uint16_t extra16;
};
typedef _ST_Sym ST_Sym;
static_assert(sizeof(_ST_Sym) == 72);

// ---- .dnm records ----

struct ST_Section {
    ST_Iss name;
    ST_Iss name2;
    gadr start;
    gadr end;
    uint64_t value1;
    uint64_t value2;
    int32_t svalue;
    uint32_t uvalue;
    int32_t iSection;
    int32_t indexB;
    int32_t indexC;
    uint8_t sc;
    uint16_t flags;
    STDnm *dnm;
};

struct ST_DloFile {
    ST_Iss name;
    ST_Iss baseName;
    ST_Iss path;
    ST_Iss magic;          // the object-file marker name its .dbg must carry
    ST_Iss replacedMagic;  // second name: the marker of the module it replaces
    int32_t iTopLevelSourceFile;
    int32_t iLibrary;
    ST_Iss objectFileBaseName;
    int32_t timeStamp;
    uint64_t dlaOffset;  // all ones: none
    uint8_t language;
    uint8_t flags0;  // bit 0: dummy module / language flag
    uint8_t flags1;
    uint8_t status;  // 2: not loadable
    STDnm *dnm;
    // Loading state.
    STDbg *dbg;
    int32_t loadType;
    ST_DloFile *nextUpdate;
    ST_DloFile *prevUpdate;
};

// Source file of a .dnm.
struct ST_SourceFile {
    ST_Iss baseName;
    ST_Iss relName;
    ST_Iss fullName;
    int32_t index;
    int32_t value;
    int32_t iDbg;
    int32_t iFile;
    uint8_t language;
    uint8_t byte2;
    uint8_t flags;
    void *owned[3];
    STDnm *dnm;
};

struct ST_LinkLabel {
    ST_Iss useName;
    ST_Iss mangledName;
    ST_Iss linkName;
    int32_t iDbg;
    int32_t iSym;
    int32_t iSourceFile;
    int32_t iSection;
    gadr address;  // register labels: the register number in the first word
    uint64_t unused;
    int64_t size;
    uint8_t sc;
    uint8_t llc;
    uint8_t byte3;
    uint8_t flagsA;
    uint8_t flagsB;
    uint8_t flagsC;
    uint8_t moreFlags;
    STDnm *dnm;
    uint8_t mark;  // list operations: values 64 and 128
};

struct ST_Type {
    ST_Iss useName;
    ST_Iss mangledName;
    int32_t iDbg;
    int32_t iSym;
    int64_t size;
    uint8_t stm;
    uint8_t flags;
    STDnm *dnm;
};

struct ST_Library {
    ST_Iss name;
    ST_Iss baseName;
    STDnm *dnm;
};

struct ST_UpdateInfo {
    ST_Iss baseName;
    ST_Iss magic;
    ST_Iss updateMagic;
    ST_Iss updateOrigMagic;
    int32_t modificationTime;
    int32_t iDloFileBase;
    int32_t iLinkLabelBase;
    int32_t iLibraryBase;
    STDnm *dnm;
};

struct ST_LinkAgainst {
    ST_Iss execBaseName;
    ST_Iss execRelName;
    ST_Iss execFullName;
    ST_Iss magic;
    STDnm *dnm;
    void *spare;
};

struct ST_LinkageStub {
    ST_Iss linkName;
    int32_t iSection;
    gadr address;
    int32_t size;
    STDnm *dnm;
};

struct ST_UnqualifiedMember {
    ST_Iss useName;
    int32_t iUserType;
    int16_t iSymMember;
    STDnm *dnm;
};

struct ST_Attribute {
    ST_Iss name;
    ST_Iss value;
};

struct ST_HashDefine {
    ST_Iss name;
    ST_Iss value;
    int32_t iFile;
    int32_t iLine;
    int32_t iCol;
    int32_t iPrev;
    STDnm *dnm;
    uint8_t fromDnm;
};

struct ST_TraceRegion {
    gadr address;
    int32_t size;
    uint8_t kind;
};

struct ST_HeaderSymbol {
    int32_t iSourceFile;
    int32_t iLine;
    int32_t iDbg;
};

enum : int32_t { ST_DNM_NUM_TABLES = 36 };

// Table numbers of a .dnm.
enum : int32_t {
    STDNM_STRINGS = 0,
    STDNM_SECTIONS = 1,
    STDNM_DLO_FILES = 2,
    STDNM_FILES = 3,
    STDNM_LABELS = 7,
    STDNM_TYPES = 12,
    STDNM_LIBRARIES = 14,
    STDNM_UPDATES = 15,
    STDNM_DLO_FILE_UPDATE_LINKS = 18,
    STDNM_LABEL_UPDATE_LINKS = 19,
    STDNM_LINKED_AGAINSTS = 20,
    STDNM_STUBS = 24,
};

#define STDNM_TABLE(type, name) \
    int32_t name##Count;        \
    type *name

// Offsets by which a program symbol file and its debug files are moved
// (stoffset.h): named section entries, then one offset per section class
// (0 text, 1 data-in-text, 2 data, 3 bss). All zero is the empty set.
struct ST_OffsetEntry {
    char *name;  // owned
    gadr offset;
};

struct ST_OffsetSet {
    int32_t count;
    ST_OffsetEntry *entries;  // owned
    gadr classOffsets[4];
    uint8_t given;  // bit k: class offset k was given (or had nothing to inherit)
    uint8_t kind;   // low four bits of kindWord
    uint16_t kindWord;
};

struct STDnm {
    // Header, in file order.
    uint32_t version;
    char *magic;
    char *magic2;
    char *updateMagic;
    char *updateOrigMagic;
    uint8_t addressMode;  // 0..3, stored as its encoding byte
    uint8_t endianFlag;
    uint8_t runTimeRelocation;
    uint8_t flagByteA;
    uint8_t updateFlag;
    uint8_t selfUpdate;
    gadr firstAddress;
    gadr secondAddress;
    uint8_t flagByteD;
    uint8_t objectModuleFormat;
    uint8_t objectModuleType;
    uint8_t flagByteE;
    uint8_t headerSectionsOverlap;
    uint8_t flagByteF;
    uint8_t flagByteG;
    uint8_t labelsCarrySection;
    uint8_t textUnitBytes;
    uint8_t dataUnitBytes;
    uint8_t flagByteH;
    uint8_t flagByteI;
    uint8_t flagByteJ;
    uint8_t flagByteK;
    uint8_t cppAbiStyle;
    uint8_t cppMangleStyle;
    uint8_t flagByteL;
    uint32_t execTimeStamp;
    // Bases of the update links of labels and object modules.
    int32_t iLinkLabelUpdateLinkBase;
    int32_t iDloFileUpdateLinkBase;
    uint32_t headerLeadingCodeLabels;
    uint8_t encodingType;
    uint8_t headerFlags;  // bit k: flag k
    uint8_t flagByteQ;
    uint8_t flagByteR;
    uint32_t valueS;
    uint32_t valueT;
    uint8_t numTables;
    STTable tables[ST_DNM_NUM_TABLES];

    int32_t iDnm;
    void *symTab;
    char *name;
    char *path;
    char *dlaName;
    int32_t dlaTimeStamp;
    int32_t rebuiltWarnings;
    char *execName;
    char *execName2;
    int32_t execFileTimeStamp;
    char *archiveName;
    char **extractedFiles;
    int32_t archiveNumbers[3];
    char *ownedText;  // set by STDnm_ReplaceText, freed with the record
    void *updateLinks[3];
    int32_t loadConfiguration;
    int32_t loadFlags[ST_DNM_NUM_TABLES];
    ST_OffsetSet offsetSets[3];  // applied load, applied attach, base (stoffset.h)
    uint8_t offsetState[4];      // base established, by load, by attach, relocated
    uint8_t allowKind4Offsets;   // the kind-4 base rule applies whatever the kind
    uint8_t sectionsOverlap;
    uint8_t cppTypeRevIndexBuilt;  // "Cpp Types / Rev Use Name" built (once per file)
    uint32_t leadingCodeLabels;
    GFile *stream;
    int64_t mapHandle;
    int64_t mapBase;
    uint8_t reading;
    uint8_t writing;
    int32_t refCount;
    uint8_t allocated;
    int32_t lookupCaches[4];
    // The string forest while the Strings table is built (stbuild.h).
    struct STDnmStringBuildInfo *stringBuild;

    // (count, entries) per table, in the record's slot order.
    STDNM_TABLE(char, strings);                        // 0
    STDNM_TABLE(ST_Section, sections);                 // 1
    STDNM_TABLE(ST_DloFile, dloFiles);                 // 2
    STDNM_TABLE(ST_SourceFile, sourceFiles);           // 3
    STDNM_TABLE(ST_LinkLabel, linkLabels);             // 7
    STDNM_TABLE(ST_Type, types);                       // 12
    STDNM_TABLE(ST_UnqualifiedMember, unqualifiedMembers);  // 27
    STDNM_TABLE(ST_Library, libraries);                // 14
    STDNM_TABLE(ST_LinkageStub, stubs);                // 24
    STDNM_TABLE(ST_UpdateInfo, updates);               // 15
    STDNM_TABLE(ST_LinkAgainst, linkAgainsts);         // 20
    STDNM_TABLE(ST_Attribute, attributes);             // 30
    STDNM_TABLE(ST_HashDefine, hashDefines);           // 32
    STDNM_TABLE(int32_t, hashDefineHashs);             // 31
    STDNM_TABLE(ST_TraceRegion, traceRegions);         // 34
    STDNM_TABLE(ST_HeaderSymbol, headerSymbols);       // 35
    STDNM_TABLE(int32_t, dloFilesByOffset);            // 17
    STDNM_TABLE(int32_t, filesByBaseName);             // 4
    STDNM_TABLE(int32_t, filesByRelName);              // 5
    STDNM_TABLE(int32_t, filesByFullName);             // 6
    STDNM_TABLE(int32_t, labelsByAdr);                 // 8
    STDNM_TABLE(int32_t, labelsByReg);                 // 22
    STDNM_TABLE(int32_t, labelsByRegPlusOffset);       // 23
    STDNM_TABLE(int32_t, labelsByAgainstAdr);          // 21
    STDNM_TABLE(int32_t, labelsByUseName);             // 9
    STDNM_TABLE(int32_t, labelsByMangledName);         // 10
    STDNM_TABLE(int32_t, labelsByLinkName);            // 11
    STDNM_TABLE(int32_t, staticLabels);                // 16
    STDNM_TABLE(int32_t, typesByUseName);              // 28
    STDNM_TABLE(int32_t, typesByMangledName);          // 13
    STDNM_TABLE(int32_t, stubsByLinkName);             // 25
    STDNM_TABLE(int32_t, stubsByAdr);                  // 26
    STDNM_TABLE(int32_t, sectionsByAdr);               // 29
    STDNM_TABLE(uint64_t, cppTypesByRevUseName);       // 33
    STDNM_TABLE(int32_t, dloFileUpdateLinks);          // 18
    STDNM_TABLE(int32_t, labelUpdateLinks);            // 19
};
#undef STDNM_TABLE

// The four cached indexes of a fresh record (iDnm, archive numbers) to -1.
void STDnm_InitFields(STDnm *dnm);
// Display name and in-memory entry size of table i ("Unknown" and -1
// outside 0..35); the addresses of its count and entries slots (null outside).
const char *STDnm_TableName(const STDnm *dnm, int32_t i);
int32_t STDnm_TableEntrySize(const STDnm *dnm, int32_t i);
int32_t *STDnm_TableCountSlot(STDnm *dnm, int32_t i);
void **STDnm_TablePointerSlot(STDnm *dnm, int32_t i);
// Grows table i to hold n entries (new ones zeroed, contents kept) and sets
// its count to n; a negative n grows by doubling with at least -n more.
// 0, or -1 for a bad table number or count.
int32_t STDnm_TableDouble(STDnm *dnm, int32_t i, int32_t newMax);
int32_t STDnm_TableSetCount(STDnm *dnm, int32_t i, int32_t n);
int32_t STDnm_TableSizeTo(STDnm *dnm, int32_t i, int32_t n);
int32_t STDnm_TableRealloc(STDnm *dnm, int32_t i);
int32_t STDnm_TableSizeLike(STDnm *dnm, int32_t i, int32_t j, int32_t extra);
int32_t STDnm_TableGrowBy(STDnm *dnm, int32_t i, int32_t n);
// Grows to count * 5 / 4 + n when count + n does not fit the max.
int32_t STDnm_TableEnsureRoom(STDnm *dnm, int32_t i, int32_t n);
// Empties table i (storage, count, done flag); the directory max stays.
int32_t STDnm_FreeTable(STDnm *dnm, int32_t i);
// Frees every table's entries (not the record).
void STDnm_FreeTables(STDnm *dnm);
// Empties the one-entry lookup caches (-1).
void STDnm_ClearLookupCaches(STDnm *dnm);

// ---- .dbg records ----

struct ST_Proc {
    ST_Iss useName;
    ST_Iss mangledName;
    gadr begin;
    gadr end;
    int32_t preData;
    int32_t postData;
    int32_t iSym;
    int32_t iSymMax;
    int32_t iLineStab;
    int32_t iLineStabFirstByILine;
    int32_t iLineStabMax;
    int32_t iLine;
    int32_t iLineFirstLbrac;
    int32_t iLineMax;
    int32_t iFile;
    int32_t iFrameInfo;
    uint8_t kind;
    uint32_t flags;  // 24 flag bits
    STDbg *dbg;
    int32_t cachedIndex;  // -1 after reading
    int32_t cachedValue;
};

// Source file of a .dbg.
struct ST_File {
    ST_Iss baseName;
    ST_Iss relName;
    ST_Iss fullName;
    int32_t iProc;
    int32_t iProcMax;
    uint8_t language;
    int32_t iSourceFile;
    int32_t iLineMax;
    int32_t iLineStabBaseForSourceLineLabels;
    uint8_t byte2;
    int32_t value;
    STDbg *dbg;
};

struct ST_CrossReference {
    int32_t iSym;
    int32_t iFile;
    int32_t iLine;
    int32_t iCol;
    int32_t refType;
};

struct ST_CodeTree {
    int32_t iSym;
    int32_t statementKind;
    int32_t exprKind;
    int32_t opKind;
    uint32_t value;
    uint32_t byteValue;
};

// Frame record of kind 1 (value2 unused) or kind 2.
struct ST_Frame {
    int64_t a;
    int64_t b;
    uint32_t value1;
    uint32_t value2;
};

struct ST_Typedef {
    ST_Iss name;
    int32_t iSym;
};

struct ST_DbgHashDefine {
    ST_Iss name;
    ST_Iss value;
    int32_t iFile;
    int32_t iLine;
    int32_t iCol;
    int32_t iPrev;
    STDbg *dbg;
    uint8_t flags;
};

// A call made from a procedure: the callee by symbol (flag bit 1) or by name.
struct ST_StaticCall {
    uint8_t flags;  // bits 0..4
    int64_t callee;
};

struct ST_ActualCall {
    uint16_t flags;  // bits 0..12
    int64_t value;
    int64_t callee;
};

struct ST_StackFrameByAdr {
    gadr address;
    int32_t iFrame;
    int32_t iSym;
    uint32_t reg;
};

enum : int32_t { ST_DBG_NUM_TABLES = 21 };

// Table numbers of a .dbg.
enum : int32_t {
    STDBG_STRINGS = 0,
    STDBG_FILES = 1,
    STDBG_PROCS = 2,
    STDBG_SYMS = 3,
    STDBG_AUX_TYPES = 4,
    STDBG_AUXS = 5,
    STDBG_LINES = 10,
    STDBG_CROSS_REFERENCES = 12,
    STDBG_SYM_COPY_FORWARD = 13,
    STDBG_IAUX_INDIRECTS = 17,
    STDBG_CODE_TREES = 18,
};

typedef STDbg *(*STDbg_ChainFn)(STDbg *dbg);

// Header byte 14 of a .dbg: the object was built as library code (the
// stack-usage analysis treats its calls and frames as such).
enum : uint8_t {
    ST_DBG_LIBRARY_MODULE = 1,
};

#define STDBG_TABLE(type, name) \
    int32_t name##Count;        \
    type *name

struct STDbg {
    uint32_t version;
    char *magic;  // object-file marker name, null when the file has none
    // Header, in file order (the debug-file reader and writer fill them).
    uint8_t addressMode;  // 0..3
    uint8_t fIsDlOFile;
    uint8_t hasAddresses;
    uint8_t fBrowseInfo;
    uint8_t headerByte7;
    uint8_t producerType;
    uint8_t headerByte9;
    uint32_t producerFlags;
    uint8_t lcAbiVersion;
    uint8_t lcMangleVersion;
    uint8_t compilationHostType;
    uint8_t headerByte14;  // flags: ST_DBG_LIBRARY_MODULE
    uint8_t fCodeCoverageAnalysis;
    uint8_t headerFlagBits;  // bits 0 and 1
    uint8_t headerByte17;
    uint8_t numTables;
    STTable tables[ST_DBG_NUM_TABLES];
    uint8_t frameKind;  // tag a of Frames: 0 none, 1 or 2 a record layout
    int32_t frameFlag;
    int32_t loadConfiguration;
    uint32_t loadedTableMask;
    GFile *stream;  // open while the file is read
    uint8_t allocatedByReader;
    uint8_t beingWritten;
    uint8_t newerThanDloFile;
    // Where the Syms table ended when it was read: IAux Indirects follows it,
    // so a later read of the auxiliaries alone starts there.
    int64_t symsEndPosition;
    uint8_t language;  // header language
    uint32_t headerFlags;
    uint8_t lcAbiStyle;
    uint8_t lcMangleStyle;
    int32_t iSymGlobal;
    uint32_t dnmStringBase;  // first shared handle; 0: shares nothing
    uint32_t numDnmStrings;  // end of the shared range
    int32_t tableMax[ST_DBG_NUM_TABLES];

    int32_t iDlo;
    ST_DloFile *dloFile;
    STDnm *dnm;
    void *symTab;
    char *name;
    STDbg_ChainFn nextUpdate;
    STDbg_ChainFn prevUpdate;
    int32_t refCount;

    // Procedure lookup by iSym: last index found (-1), and whether the
    // procedures are sorted by iSym (0 unknown, 1 sorted, 2 not).
    int32_t lastIProc;
    int32_t procsSortedState;

    // The strings of the file being updated (update reader).
    int32_t oldStringsSize;
    const char *oldStrings;
    uint32_t oldStrings2Base;
    int32_t oldStrings2Size;
    const char *oldStrings2;

    // A build in progress (stbuild.h), and how the record came to be.
    struct STDbgBuildInfo *buildInfo;
    uint8_t built;
    uint8_t allocatedByBuild;
    // What a .dbg built in memory for the special .dnm is found by
    // (ST_SpecialDbgFromKey); set by its maker, null otherwise.
    const void *specialKey;

    // Offsets applied to this file (stoffset.h): what it was moved by so
    // far, and whether it took over its .dnm's base offsets.
    ST_OffsetSet appliedLoadOffsets;
    ST_OffsetSet appliedAttachOffsets;
    uint8_t tookBaseOffsets;
    uint8_t loadOffsetsApplied;
    uint8_t attachOffsetsApplied;
    uint8_t runTimeRelocated;

    // The string-pair map: 63 first-level buckets once used, each a table
    // of 63 chains.
    uint32_t pairMapBuckets;
    uint32_t pairMapCount;
    void **pairMap;

    STDBG_TABLE(char, strings);                 // 0
    STDBG_TABLE(ST_File, files);                // 1
    STDBG_TABLE(ST_Proc, procs);                // 2
    STDBG_TABLE(_ST_Sym, syms);                 // 3
    STDBG_TABLE(uint8_t, auxTypes);             // 4: kind per aux entry
    STDBG_TABLE(int32_t, auxs);                 // 5
    STDBG_TABLE(ST_Frame, frames);              // 6
    STDBG_TABLE(ST_Typedef, typedefs);          // 7
    STDBG_TABLE(ST_DbgHashDefine, hashDefines); // 9
    STDBG_TABLE(int32_t, hashDefineHashs);      // 8
    STDBG_TABLE(ST_LineStab, lines);            // 10 (and a terminating stab)
    STDBG_TABLE(ST_StaticCall, staticCalls);    // 11
    STDBG_TABLE(ST_CrossReference, crossReferences);  // 12
    STDBG_TABLE(int32_t, symCopyForward);       // 13
    STDBG_TABLE(ST_Attribute, dbgAttributes);   // 14
    STDBG_TABLE(int32_t, includeReferences);    // 16
    STDBG_TABLE(int32_t, referencesByLocation); // 15
    STDBG_TABLE(int32_t, iAuxIndirects);        // 17: external -> real aux
    STDBG_TABLE(ST_CodeTree, codeTrees);        // 18
    STDBG_TABLE(ST_ActualCall, actualCalls);    // 19
    STDBG_TABLE(ST_StackFrameByAdr, stackFramesByAdr);  // 20
};
#undef STDBG_TABLE

// A fresh record: zeroed, with the -1 defaults.
STDbg *STDbg_New(void);
// Frees the tables and the record (not its .dnm or object module).
void STDbg_Free(STDbg *dbg);
int32_t STDbg_TableEntrySize(const STDbg *dbg, int32_t i);
int32_t *STDbg_TableCountSlot(STDbg *dbg, int32_t i);
void **STDbg_TablePointerSlot(STDbg *dbg, int32_t i);
// Grows table i to n entries (storage for n + 1, zeroed) and sets the count.
int32_t STDbg_TableSizeTo(STDbg *dbg, int32_t i, int32_t n);
// Appends a symbol with the given codes and the defaults of a new record.
_ST_Sym *STDbg_SymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm);

#endif  // OSTRIX_SYMTAB_STRECORDS_H
