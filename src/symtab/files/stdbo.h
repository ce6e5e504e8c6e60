// The per-object debug file (.dbo on its own, .dlo inside a .dla): its 21
// tables, the load configurations that select them, the header with its
// format versions, and the header's checks.
//
// The file is outside input: the header is checked as it is read (unless the
// option NoSanityCheck is on), and a bad table number gives the value listed
// rather than touching memory.
#ifndef OSTRIX_SYMTAB_STDBO_H
#define OSTRIX_SYMTAB_STDBO_H

#include <cstdint>
#include <cstdio>

#include "symtab/files/stgfile.h"
#include "symtab/files/strecords.h"

struct ST_SymTab;

enum : uint32_t {
    STDBG_OLDEST_VERSION = 5,
    STDBG_NEWEST_VERSION = 41,
    STDBG_DEVELOPMENT_VERSION = 42,
    STDBG_DBO_FILE_KIND = 1,
    STDBG_DLO_FILE_KIND = 2,
};

// Table numbers not named in strecords.h.
enum : int32_t {
    STDBG_FRAMES = 6,
    STDBG_TYPEDEFS = 7,
    STDBG_HASH_DEFINE_HASHS = 8,
    STDBG_HASH_DEFINES = 9,
    STDBG_STATIC_CALLS = 11,
    STDBG_ATTRIBUTES = 14,
    STDBG_REFERENCES_BY_LOCATION = 15,
    STDBG_INCLUDE_REFERENCES = 16,
    STDBG_ACTUAL_CALLS = 19,
    STDBG_STACK_FRAMES_BY_ADR = 20,
};

enum : uint32_t { STDBG_ALL_TABLES = 0x1FFFFF };

// ---- schema ----
// "Unknown" outside 0..20.
const char *STDbg_TableName(const STDbg *dbg, int32_t i);
// 0 outside 0..20.
int32_t STDbg_TableMaxFromITable(const STDbg *dbg, int32_t i);
// -1 outside 0..20.
int64_t STDbg_TableOffsetFromITable(const STDbg *dbg, int32_t i);
// Tag a (which 0) or tag b (which 1) of table i; 0 outside.
uint8_t STDbg_TableAttribute(const STDbg *dbg, int32_t i, int32_t which);
// Bit i set for each table the configuration loads; an unknown configuration
// is reported and loads everything.
uint32_t STDbg_TableMaskFromLoadConfiguration(int32_t configuration);
// A table is loaded when its storage is there, else when its configuration
// names it.
bool STDbg_IsTableLoaded(const STDbg *dbg, int32_t i);
bool STDbg_IsTableDone(const STDbg *dbg, int32_t i);
// Sets the loaded mask from the configuration and marks every table not yet
// read as wanted or not.
int32_t STDbg_ApplyLoadConfiguration(STDbg *dbg);
int32_t STDbg_ResetProcCache(STDbg *dbg);
// Before tables are read: with the mapping option of the file's kind on,
// marks the tables the stream can map (Strings and Sym Copy Forward only).
int32_t STDbg_MapTables(GFile *gf, STDbg *dbg, int32_t writing);
// Growth of a table being built: a negative max asks for room for that
// many more entries (the growth rule of the table layer); the count stays.
int32_t STDbg_TableDouble(STDbg *dbg, int32_t i, int32_t newMax);
int32_t STDbg_GrowTableBy(STDbg *dbg, int32_t i, int32_t n);
// Sets table i's count to n with room for it.
int32_t STDbg_SetTableMax(STDbg *dbg, int32_t i, int32_t n);
// Room for table j's recorded max plus n entries in table i.
int32_t STDbg_SetTableMaxFromTable(STDbg *dbg, int32_t i, int32_t j, int32_t n);

// ---- header ----
// Reads the version and the marker; refuses versions this reader cannot
// take. The name is the file's name for the messages.
int32_t STDbg_CheckVersion(GFile *gf, STDbg *dbg);
// Fields after the marker up to the directory, with their version rules.
int32_t STDbg_ReadHeader(GFile *gf, STDbg *dbg);
// The header once more from the record's own stream (1 when it has none).
int32_t STDbg_ReadHeaderAgain(STDbg *dbg);
// The whole header from the version on; gives the directory's position so
// that the table offsets can be filled in once the tables are written.
int32_t STDbg_WriteHeader(GFile *gf, STDbg *dbg, int64_t *directoryPosition);
int32_t STDbg_WriteOffsets(GFile *gf, STDbg *dbg, int64_t directoryPosition);

// ---- tables ----
// Storage for reading table i, bounded by the bytes the file still holds.
int32_t STDbg_AllocTable(GFile *gf, STDbg *dbg, int32_t i);
int32_t STDbg_AllocTables(GFile *gf, STDbg *dbg);
void STDbg_FreeTables(STDbg *dbg);
int32_t STDbg_StringTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_FileTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_ProcTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_LineTableIO(GFile *gf, STDbg *dbg, int32_t write);
// Syms with Sym Copy Forward inline before the Syms end marker.
int32_t STDbg_SymTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_AuxTableIO(GFile *gf, STDbg *dbg, int32_t write);
// Before version 30: reading rebuilds the auxiliaries in the current word
// format with IAux Indirects mapping the old indexes; writing produces the
// old format no longer than the current one.
int32_t STDbg_OldAuxTableIO(GFile *gf, STDbg *dbg, int32_t write);
// One aux word between memory and file bit order, by its kind.
uint32_t STDbg_AuxWordToFile(uint8_t kind, uint32_t word);
uint32_t STDbg_AuxWordFromFile(uint8_t kind, uint32_t word);
int32_t STDbg_FrameTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_TypedefTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_HashDefineHashTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_HashDefineTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_StaticCallTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_CrossReferenceTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_AttributeTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_IncludeReferenceTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_CodeTreeTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_ActualCallTableIO(GFile *gf, STDbg *dbg, int32_t write);
int32_t STDbg_StackFrameByAdrTableIO(GFile *gf, STDbg *dbg, int32_t write);

// ---- whole files ----
// Reads every wanted table of a .dbg whose version and marker are read.
STDbg *STDbg_Read(STDbg *dbg);
// Opens a .dbg on a stream at its position: the container header, version
// and marker. Null (and the record freed) when it cannot be read.
STDbg *STDbg_Open(STDbg *dbg, FILE *stream, const char *name, int32_t loadConfiguration, int32_t quiet,
                  int32_t reuse);
// 0 same marker, 1 different, 4 the .dbg is older, 5 newer, -1 one missing.
int32_t STDbg_CompareMagic(STDbg *dbg, const char *dloMagic, const char *name, int32_t quiet);
// A .dlo member at the stream's position, which must carry the marker its
// object module records (a newer time stamp only when tolerated: the record
// is then marked).
STDbg *STDbg_ReadFromDla(STDbg *dbg, FILE *stream, const char *dlaName, int32_t loadConfiguration,
                         const char *dloMagic, int32_t quiet, int32_t tolerateNewer, int32_t reuse);
STDbg *STDbg_ReadFile(STDbg *dbg, FILE *stream, const char *name, int32_t loadConfiguration);
// Writes the .dbg to the stream (or a file of that name when null).
int32_t STDbg_Write(STDbg *dbg, FILE *stream, const char *name);
STDbg *STDbg_AttachTo(STDbg *dbg);
int32_t STDbg_DetachFrom(STDbg *dbg);

// ---- on-demand loading from the .dla ----
// An object module's debug file lives in the .dla beside its .dnm, at the
// module's recorded offset. A load type of 1 keeps it until the .dnm goes;
// 0 and 2..5 are temporary, one module per type and symbol table, the next
// load of the type unloading the one before. A failed load is not retried.

// Bits of the object module's state byte (ST_DloFile::status).
enum : uint8_t {
    ST_DLO_LOAD_FAILED = 1,
    ST_DLO_NOTHING_TO_LOAD = 2,
};
enum : int32_t {
    ST_NO_LOAD_CONFIGURATION_OVERRIDE = 20,
    ST_NUM_LOAD_TYPES = 6,
};

// Every permanent load then uses this configuration (20: none).
int32_t ST_SetLoadConfigurationOverride(int32_t configuration);
bool ST_HasCachedDla(const ST_SymTab *t);
// The module's debug file for the configuration, loaded or widened as
// needed; null when it cannot be had. iDlo -1 gives null silently.
STDbg *ST_LoadDloFile(ST_SymTab *t, STDnm *dnm, int32_t iDlo, int32_t loadConfiguration, int32_t loadType);
STDbg *ST_LoadDloFileFromDloFileInfo(ST_DloFile *dlo, int32_t loadConfiguration, int32_t loadType);
// Reads the wider table set into the loaded record: 0 when it holds it now.
int32_t ST_ReloadDloFileFromDloFileInfo(ST_DloFile *dlo, int32_t loadConfiguration);
// Unloads the module held by a temporary load type 2..5.
int32_t ST_UnloadTempDloFilesFromLoadType(ST_SymTab *t, int32_t loadType);
int32_t ST_UnloadDloFile(ST_SymTab *t, ST_DloFile *dlo);
// The .dnm's .dla open for reading (the cached one while an access level is
// held), or null; ST_ReleaseDla gives it back.
FILE *ST_OpenDla(ST_SymTab *t, STDnm *dnm);
void ST_ReleaseDla(ST_SymTab *t, STDnm *dnm, FILE *file);
STDbg *ST_LoadDloFileFromDla(ST_SymTab *t, STDnm *dnm, int32_t iDlo, int32_t loadConfiguration, int32_t loadType,
                             int32_t reuse);

// Offsets and run-time relocation of a debug file loaded after its .dnm was
// moved: stoffset.h.

// ---- checks ----
// Every check reports the field it refuses and gives 1; 0 when sound.
bool STDbg_IsBadIss(const STDbg *dbg, ST_Iss handle);
int32_t STDbg_CheckHeadSanity(const STDbg *dbg);
int32_t STDbg_CheckFileSanity(const STDbg *dbg, const ST_File *r);
int32_t STDbg_CheckProcSanity(const STDbg *dbg, const ST_Proc *r);
int32_t STDbg_CheckSymbolSanity(const STDbg *dbg, const _ST_Sym *r);
int32_t STDbg_CheckLineStabSanity(const STDbg *dbg, const ST_LineStab *r);
int32_t STDbg_CheckTypedefSanity(const STDbg *dbg, const ST_Typedef *r);
int32_t STDbg_CheckHashDefineSanity(const STDbg *dbg, const ST_DbgHashDefine *r);
int32_t STDbg_CheckStaticCallSanity(const STDbg *dbg, const ST_StaticCall *r);
int32_t STDbg_CheckCrossRefCallSanity(const STDbg *dbg, const ST_CrossReference *r);
int32_t STDbg_CheckIncludeReferenceSanity(const STDbg *dbg);
int32_t STDbg_CheckCodeTreeSanity(const STDbg *dbg, const ST_CodeTree *r);
int32_t STDbg_CheckActualCallSanity(const STDbg *dbg, const ST_ActualCall *r);
int32_t STDbg_CheckStackFrameByAdrSanity(const STDbg *dbg, const ST_StackFrameByAdr *r);
int32_t STDbg_CheckAttributeSanity(const STDbg *dbg, const ST_Attribute *r);
int32_t STDbg_CheckSymCopyForwardUpdateLinkTableSanity(const STDbg *dbg);
int32_t STDbg_CheckSanity(const STDbg *dbg);
// The corruption report of a .dbg to its symbol table's client.
void STDbg_ReportCorruptRecord(STDbg *dbg);

#endif  // OSTRIX_SYMTAB_STDBO_H
