// The program symbol file (.dnm): its 36 tables, header, reader, checks and
// writer.
//
// Every table has one function that reads (direction 0) and writes
// (direction 1) it with the same field order; a field that a format version
// does not store reads as its default. Operations return 0 for success and
// non-zero for failure unless said otherwise; a bad table number gives all
// ones (or null, or 0, as listed).
//
// The file is outside input: every record is checked as it is read (unless
// the option NoSanityCheck is on), every table's storage is bounded by the
// bytes left in the file, and a failed read leaves no partly read record.
#ifndef OSTRIX_SYMTAB_STDNM_H
#define OSTRIX_SYMTAB_STDNM_H

#include <cstdint>
#include <ctime>

#include "symtab/files/stgfile.h"
#include "symtab/files/strecords.h"

struct ST_SymTab;

enum : uint32_t {
    STDNM_FILE_KIND = 3,
    STDNM_OLDEST_VERSION = 10,
    STDNM_NEWEST_VERSION = 43,
    STDNM_DEVELOPMENT_VERSION = 44,
};

// Table numbers not named in strecords.h.
enum : int32_t {
    STDNM_FILES_BY_BASE_NAME = 4,
    STDNM_FILES_BY_REL_NAME = 5,
    STDNM_FILES_BY_FULL_NAME = 6,
    STDNM_LABELS_BY_ADR = 8,
    STDNM_LABELS_BY_USE_NAME = 9,
    STDNM_LABELS_BY_MANGLED_NAME = 10,
    STDNM_LABELS_BY_LINK_NAME = 11,
    STDNM_TYPES_BY_MANGLED_NAME = 13,
    STDNM_STATIC_LABELS = 16,
    STDNM_DLO_FILES_BY_OFFSET = 17,
    STDNM_LABELS_BY_AGAINST_ADR = 21,
    STDNM_LABELS_BY_REG = 22,
    STDNM_LABELS_BY_REG_PLUS_OFFSET = 23,
    STDNM_STUBS_BY_LINK_NAME = 25,
    STDNM_STUBS_BY_ADR = 26,
    STDNM_UNQUALIFIED_MEMBERS = 27,
    STDNM_TYPES_BY_USE_NAME = 28,
    STDNM_SECTIONS_BY_ADR = 29,
    STDNM_ATTRIBUTES = 30,
    STDNM_HASH_DEFINE_HASHS = 31,
    STDNM_HASH_DEFINES = 32,
    STDNM_CPP_TYPES_BY_REV_USE_NAME = 33,
    STDNM_TRACE_REGIONS = 34,
    STDNM_HEADER_SYMBOLS = 35,
};

// ---- schema ----
int32_t STDnm_TableMax(const STDnm *dnm, int32_t i);
uint64_t STDnm_TableOffset(const STDnm *dnm, int32_t i);
int32_t STDnm_TableDirectoryByte(const STDnm *dnm, int32_t i, int32_t which);
int32_t STDnm_TableNothing(const STDnm *dnm, int32_t i);
bool STDnm_TableIsMappable(const STDnm *dnm, int32_t i, const GFile *gf);
// First format version that stores table i (before it the table is empty).
uint32_t STDnm_TableFirstVersion(int32_t i);

// ---- storage and file steps ----
int32_t STDnm_AllocTable(STDnm *dnm, int32_t i);
bool STDnm_TableIsDone(const STDnm *dnm, int32_t i);
int32_t STDnm_TableBegin(GFile *gf, STDnm *dnm, int32_t i, int32_t write);
int32_t STDnm_TableEnd(GFile *gf, STDnm *dnm, int32_t i, int32_t write);
int32_t STDnm_ByteTableIO(GFile *gf, STDnm *dnm, int32_t i, int32_t withEndMarker, int32_t write);
int32_t STDnm_StringTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_IndexTableIO(GFile *gf, STDnm *dnm, int32_t i, int32_t withEndMarker, int32_t write);

int32_t STDnm_SectionTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_DloFileTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_SourceFileTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_LinkLabelTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_TypeTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_UnqualifiedMemberTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_LibraryTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_UpdateTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_LinkAgainstTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_LinkageStubTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_AttributeTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_HashDefineTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_TraceRegionTableIO(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_HeaderSymbolTableIO(GFile *gf, STDnm *dnm, int32_t write);

// Flag words of the records as the file stores them (bit k = flag k).
uint32_t STDnm_LinkLabelFlags(const ST_LinkLabel *label);
void STDnm_SetLinkLabelFlags(ST_LinkLabel *label, uint32_t word);
uint32_t STDnm_DloFileFlags(const ST_DloFile *dlo);
void STDnm_SetDloFileFlags(ST_DloFile *dlo, uint32_t word);

// ---- reading ----
STDnm *STDnm_Read(STDnm *dnm, FILE *stream, const char *path, int32_t loadConfiguration);
int32_t STDnm_ReadHeader(GFile *gf, STDnm *dnm);
void STDnm_LoadConfigurationTables(int32_t configuration, int32_t *flags);
void STDnm_ApplyLoadConfiguration(STDnm *dnm);
void STDnm_MapTables(GFile *gf, STDnm *dnm, int32_t write);
int32_t STDnm_AllocTables(GFile *gf, STDnm *dnm);
STDnm *STDnm_AttachTo(STDnm *dnm);
int32_t STDnm_DetachFrom(STDnm *dnm);
void STDnm_Free(STDnm *dnm);

// ---- writing ----
int32_t STDnm_Write(STDnm *dnm);
int32_t STDnm_WriteHeader(GFile *gf, STDnm *dnm, int64_t *directoryPosition);
int32_t STDnm_WriteOffsets(GFile *gf, STDnm *dnm, int64_t directoryPosition);

// ---- checks ----
// The clock of the two time tests (seconds since 1970); null restores the
// host's clock.
typedef int64_t (*STDnm_ClockFn)(void);
void STDnm_SetCheckClock(STDnm_ClockFn clock);

int32_t STDnm_CheckHeadSanity(const STDnm *dnm);
int32_t STDnm_CheckSectionSanity(const STDnm *dnm, const ST_Section *r);
int32_t STDnm_CheckLinkLabelSanity(const STDnm *dnm, const ST_LinkLabel *r);
int32_t STDnm_CheckLinkageStubSanity(const STDnm *dnm, const ST_LinkageStub *r);
int32_t STDnm_CheckSourceFileSanity(const STDnm *dnm, const ST_SourceFile *r);
int32_t STDnm_CheckTypeSanity(const STDnm *dnm, const ST_Type *r);
int32_t STDnm_CheckUnqualifiedMemberSanity(const STDnm *dnm, const ST_UnqualifiedMember *r);
int32_t STDnm_CheckLibrarySanity(const STDnm *dnm, const ST_Library *r);
int32_t STDnm_CheckUpdateInfoSanity(const STDnm *dnm, const ST_UpdateInfo *r);
int32_t STDnm_CheckLinkAgainstSanity(const STDnm *dnm, const ST_LinkAgainst *r);
int32_t STDnm_CheckDloFileSanity(const STDnm *dnm, const ST_DloFile *r);
int32_t STDnm_CheckAttribuateSanity(const STDnm *dnm, const ST_Attribute *r);
int32_t STDnm_CheckHashDefineSanity(const STDnm *dnm, const ST_HashDefine *r);
int32_t STDnm_CheckTraceRegionSanity(const STDnm *dnm, const ST_TraceRegion *r);
int32_t STDnm_CheckHeaderSymbolSanity(const STDnm *dnm, const ST_HeaderSymbol *r);
int32_t STDnm_CheckSanity(const STDnm *dnm);

// ---- corruption reports ----
// Reports a damaged symbol file to the symbol table's client (slot 0) once
// per symbol table; isDnm selects the kind (11 .dnm, 12 .dbg). With no
// symbol table given the one registered by ST_SetCorruptionReportSymTab is
// used; with neither the text is kept for ST_TakePendingCorruptionReport.
void ST_ReportCorruption(ST_SymTab *symTab, int32_t isDnm, const char *format, ...);
void ST_SetCorruptionReportSymTab(ST_SymTab *symTab);
ST_SymTab *ST_CorruptionReportSymTab(void);
// Forgets a symbol table that is going away (a new one may take its place).
void ST_CorruptionReportSymTabFreed(ST_SymTab *symTab);
// The kept text: handed over (take non-zero; kind and text cleared) or a
// copy; null when none. The caller frees it.
char *ST_TakePendingCorruptionReport(int32_t *kind, int32_t take);

// 0 when the stream shows no error and none is forced; else the error
// "while %s in \"%s\"" and all ones.
int32_t ST_CheckStreamError(GFile *gf, int32_t force, const char *what);

#endif  // OSTRIX_SYMTAB_STDNM_H
