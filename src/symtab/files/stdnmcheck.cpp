// Checks of a .dnm as it is read: the header, every record and, at the end,
// that each table holds what its directory promised. Each check reports its
// first finding through the library's error channel and answers 1.
#include <ctime>

#include "base/gensys.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdnm.h"
#include "target/records/gadr.h"

namespace {

// Tests the values of a .dnm against fixed ranges and against the table sizes in its own header.
// The head check has to come first, because the record checks compare string handles and indexes
// with the max fields it has range checked. Once the tables are in memory, the last check compares
// their entry counts with those same max fields. The small helpers at the top hold the tests that
// several record checks share: handles, indexes that may be -1, times and language codes. The
// checks leave the record as it is; the one piece of state kept here is the clock behind the time
// test.
int64_t host_clock()
{
    return static_cast<int64_t>(time(nullptr));
}

// Shared by the whole process, not kept per symbol file. It starts as the host's clock, so
// bad_time needs no setup and never meets a null pointer.
STDnm_ClockFn check_clock = host_clock;

// In seconds: 100 * 86400 = 8640000. The slack lets files through that come from a machine whose
// clock runs somewhat ahead.
constexpr int64_t kFutureSlack = 8640000;  // 100 days

// Takes the size from the directory, not from the count of entries read. Bounds therefore hold
// while the target table is still unread, or when the load configuration leaves it out.
int32_t max_of(const STDnm *dnm, int32_t table)
{
    return dnm->tables[table].max;
}

// The handle must lie inside the string table.
bool bad_handle(const STDnm *dnm, ST_Iss handle)
{
    // Widened to a signed 64-bit value so that one pair of comparisons covers both ends. With a
    // string table of 100 bytes, 0 to 99 pass and 100 fails; with an empty one, even handle 0
    // fails.
    int64_t h = static_cast<int64_t>(handle);
    return h < 0 || h >= max_of(dnm, STDNM_STRINGS);
}

// -1, or an index in 0 .. bound - 1.
bool bad_optional(int64_t i, int64_t bound)
{
    // -1 stands for "no entry" and passes whatever the bound is. With a bound of 5, the values -1
    // and 0 to 4 pass, while -2 and 5 fail; with a bound of 0 only -1 is left.
    return i != -1 && (i < 0 || i >= bound);
}

// Zero passes, as does a time up to 100 days ahead of the clock. With the clock at 1000000000, the
// latest accepted time is 1008640000.
bool bad_time(int64_t t)
{
    return t < 0 || t > check_clock() + kFutureSlack;
}

// Accepts 0 to 16, 30, 31 and 255. The gap from 17 to 29 is rejected, so a new code in that gap
// must be added here before records using it can be read.
bool bad_language(int32_t lc)
{
    return !(lc == 255 || (lc >= 0 && lc <= 16) || lc == 30 || lc == 31);
}

// Pairs a handle with the field name that the error text shows, which lets a check list its
// handles in one array.
struct Handle {
    const char *field;
    ST_Iss value;
};

// The first handle outside the string table, reported with the check's name.
template <size_t N>
bool bad_handles(const STDnm *dnm, const char *check, const Handle (&handles)[N])
{
    // Runs in the order the caller listed the handles and stops at the first bad one, so a record
    // gives one message even when several of its handles are bad.
    for (const Handle &h : handles) {
        if (bad_handle(dnm, h.value)) {
            ST_Error("[%s] Invalid %s (0x%I64x)", check, h.field, static_cast<int64_t>(h.value));
            return true;
        }
    }
    return false;
}

// A rule between two tables: the one numbered index may not have more entries than the one
// numbered base. The two names serve only the error text.
struct IndexBound {
    int32_t index;
    int32_t base;
    const char *name;
    const char *baseName;
};

}  // namespace

void STDnm_SetCheckClock(STDnm_ClockFn clock)
{
    // Takes effect for every later check in the process, so a caller that installs a fixed clock
    // should pass null when it is done.
    check_clock = clock ? clock : host_clock;
}

// Works in three passes: scalar header fields, then the directory entry of each known table, then
// the sizes of index tables against their base tables. The first finding ends the check. Negative
// max values are ruled out in the second pass, before the third compares them.
int32_t STDnm_CheckHeadSanity(const STDnm *d)
{
    // Both ends are part of the accepted range. The value is held as 64 bits so that fields of
    // different widths can share one table.
    struct Range {
        int64_t value;
        int64_t low;
        int64_t high;
        const char *text;
    };
    const Range ranges[] = {
        {d->version, 10, 94, "dnm version"},
        {d->addressMode, 0, 3, "address mode"},
        {d->endianFlag, 0, 1, "endian flag"},
        {d->objectModuleFormat, 0, 3, "object module format"},
        {d->objectModuleType, 0, 3, "object module type"},
        {d->textUnitBytes, 1, 32, "bytes per text address unit"},
        {d->dataUnitBytes, 1, 32, "bytes per data address unit"},
        {d->cppAbiStyle, 0, 7, "C++ ABI style"},
        {d->cppMangleStyle, 0, 6, "C++ mangle style"},
        {d->encodingType, 0, 1, "encodingType"},
        {d->numTables, 0, 76, "numTables"},
    };
    for (const Range &r : ranges) {
        if (r.value < r.low || r.value > r.high) {
            ST_Error("[STDnm_CheckHeadSanity] Invalid %s (%d)", r.text, static_cast<int32_t>(r.value));
            return 1;
        }
    }
    // The header may announce up to 76 tables, but the record has room for ST_DNM_NUM_TABLES,
    // which is 36. A file with 40 tables has its first 36 looked at, one with 30 just those 30;
    // without the cap the loop would run past the array.
    int32_t known = d->numTables < int32_t(ST_DNM_NUM_TABLES) ? int32_t(d->numTables) : int32_t(ST_DNM_NUM_TABLES);
    for (int32_t i = 0; i < known; ++i) {
        const STTable &t = d->tables[i];
        // Seen as a signed number, an offset with its top bit set turns negative and is rejected
        // here.
        if (static_cast<int64_t>(t.offset) < 0) {
            ST_Error("[STDnm_CheckHeadSanity] Invalid offset 0x%I64x for table with index %d",
                     static_cast<int64_t>(t.offset), i);
            return 1;
        }
        if (t.max < 0) {
            ST_Error("[STDnm_CheckHeadSanity] Invalid max %d for table with index %d", t.max, i);
            return 1;
        }
        if (t.second_count > 20) {
            ST_Error("[STDnm_CheckHeadSanity] Invalid max %d for table with index %d",
                     static_cast<int32_t>(t.second_count), i);
            return 1;
        }
    }
    // Each row names an index table, the table its entries refer to, and both names for the
    // message. An index may be shorter than its base but not longer: with 100 link labels, a
    // by-address table of 100 passes and one of 101 fails. A new index table needs a row here to
    // be covered.
    const IndexBound bounds[] = {
        {4, 3, "SourceFileByBaseNames", "SourceFiles"},
        {5, 3, "SourceFileByRelNames", "SourceFiles"},
        {6, 3, "SourceFileByFullNames", "SourceFiles"},
        {17, 2, "DloFileByOffsets", "DloFiles"},
        {18, 2, "DloFileUpdateLinks", "DloFiles"},
        {8, 7, "LinkLabelByAdrs", "LinkLabel"},
        {9, 7, "LinkLabelByUseNames", "LinkLabel"},
        {10, 7, "LinkLabelByMangledNames", "LinkLabel"},
        {11, 7, "LinkLabelByLinkNames", "LinkLabel"},
        {16, 7, "LinkLabelByStaticIDbgSyms", "LinkLabel"},
        {19, 7, "LinkLabelUpdateLinks", "LinkLabel"},
        {21, 7, "LinkLabelByAdrAgainsts", "LinkLabel"},
        {22, 7, "LinkLabelByRegs", "LinkLabel"},
        {23, 7, "LinkLabelByRegPlusOffsets", "LinkLabel"},
        {13, 12, "TypeByMangledNames", "Types"},
        {28, 12, "TypeByUseNames", "Types"},
        {33, 12, "CppTypesByRevUseName", "Types"},
        {29, 1, "SectionByAdr", "Section"},
        {25, 24, "LinkageStubByLinkNames", "LinkageStubs"},
        {26, 24, "LinkageStubByAdrs", "LinkageStubs"},
    };
    for (const IndexBound &b : bounds) {
        if (max_of(d, b.index) > max_of(d, b.base)) {
            ST_Error("[STDnm_CheckHeadSanity] Invalid %s max %d > %s max %d", b.name, max_of(d, b.index), b.baseName,
                     max_of(d, b.base));
            return 1;
        }
    }
    return 0;
}

int32_t STDnm_CheckSectionSanity(const STDnm *, const ST_Section *r)
{
    // The highest accepted sc is 42; link labels use the same limit, so the two tests must change
    // together.
    if (r->sc >= 43) {
        ST_Error("[STDnm_CheckSectionSanity] Invalid link label sc (%d)", r->sc);
        return 1;
    }
    return 0;
}

// Handles are tested first, then indexes, then size and the two codes. iDbg and iSourceFile are
// bounded by the directory sizes of their tables and may be -1, whereas iSym has only the lower
// limit of -1. A size of zero is valid.
int32_t STDnm_CheckLinkLabelSanity(const STDnm *d, const ST_LinkLabel *r)
{
    const char *c = "STDnm_CheckLinkLabelSanity";
    const Handle h[] = {{"useName", r->useName}, {"mangleName", r->mangledName}, {"linkName", r->linkName}};
    if (bad_handles(d, c, h))
        return 1;
    if (bad_optional(r->iDbg, max_of(d, STDNM_DLO_FILES))) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iDbg (%I64d)", static_cast<int64_t>(r->iDbg));
        return 1;
    }
    if (r->iSym < -1) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iSym (%I64d)", static_cast<int64_t>(r->iSym));
        return 1;
    }
    if (bad_optional(r->iSourceFile, max_of(d, STDNM_FILES))) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iSourceFile (%I64d)",
                 static_cast<int64_t>(r->iSourceFile));
        return 1;
    }
    if (r->size < 0) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label size (%I64d)", r->size);
        return 1;
    }
    if (r->sc >= 43) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label sc (%d)", r->sc);
        return 1;
    }
    // Codes 0 to 22 pass.
    if (r->llc >= 23) {
        ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label llc (%d)", r->llc);
        return 1;
    }
    return 0;
}

// An iSection of -1 is accepted, as is a size of zero; only values below those fail.
int32_t STDnm_CheckLinkageStubSanity(const STDnm *d, const ST_LinkageStub *r)
{
    const Handle h[] = {{"linkName", r->linkName}};
    if (bad_handles(d, "STDnm_CheckLinkageStubSanity", h))
        return 1;
    if (r->iSection < -1) {
        ST_Error("[STDnm_CheckLinkageStubSanity] Invalid linkage section index (%d)", r->iSection);
        return 1;
    }
    if (r->size < 0) {
        ST_Error("[STDnm_CheckLinkageStubSanity] Invalid size (%d)", r->size);
        return 1;
    }
    return 0;
}

// A source file need not belong to a DLO file, so iDbg may be -1, and so may iFile. The language
// goes through the same test as that of a DLO file.
int32_t STDnm_CheckSourceFileSanity(const STDnm *d, const ST_SourceFile *r)
{
    const Handle h[] = {{"baseName", r->baseName}, {"relName", r->relName}, {"fullName", r->fullName}};
    if (bad_handles(d, "STDnm_CheckSourceFileSanity", h))
        return 1;
    if (bad_optional(r->iDbg, max_of(d, STDNM_DLO_FILES))) {
        ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file iDbg (%I64d)", static_cast<int64_t>(r->iDbg));
        return 1;
    }
    if (r->iFile < -1) {
        ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file iFile (%d)", r->iFile);
        return 1;
    }
    if (bad_language(r->language)) {
        ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file language (%d)", r->language);
        return 1;
    }
    return 0;
}

// Stricter than the link label check at the low end: a type must have an iDbg and an iSym of at
// least 0, and -1 is refused for both.
int32_t STDnm_CheckTypeSanity(const STDnm *d, const ST_Type *r)
{
    const Handle h[] = {{"useName", r->useName}, {"mangledName", r->mangledName}};
    if (bad_handles(d, "STDnm_CheckTypeSanity", h))
        return 1;
    if (r->iDbg < 0 || r->iDbg > max_of(d, STDNM_DLO_FILES)) {
        ST_Error("[STDnm_CheckTypeSanity] Invalid iDbg index (%d)", r->iDbg);
        return 1;
    }
    if (r->iSym < 0) {
        ST_Error("[STDnm_CheckTypeSanity] Invalid iSym index (%d)", r->iSym);
        return 1;
    }
    if (r->size < 0) {
        ST_Error("[STDnm_CheckTypeSanity] Invalid type size (%I64d)", r->size);
        return 1;
    }
    // Codes 0 to 28 pass.
    if (r->stm >= 29) {
        ST_Error("[STDnm_CheckTypeSanity] Invalid type stm (%d)", r->stm);
        return 1;
    }
    return 0;
}

// The member must point at an existing type, so iUserType cannot be -1, and a file whose type
// table is empty can hold no such record.
int32_t STDnm_CheckUnqualifiedMemberSanity(const STDnm *d, const ST_UnqualifiedMember *r)
{
    const Handle h[] = {{"useName", r->useName}};
    if (bad_handles(d, "STDnm_CheckUnqualifiedMemberSanity", h))
        return 1;
    if (r->iUserType < 0 || r->iUserType >= max_of(d, STDNM_TYPES)) {
        ST_Error("[STDnm_CheckUnqualifiedMemberSanity] Invalid user type index (%d)", r->iUserType);
        return 1;
    }
    if (r->iSymMember < 0) {
        ST_Error("[STDnm_CheckUnqualifiedMemberSanity] Invalid symbol member index (%d)", r->iSymMember);
        return 1;
    }
    return 0;
}

// The two names are all this check looks at; the answer is simply whether both handles fall inside
// the string table.
int32_t STDnm_CheckLibrarySanity(const STDnm *d, const ST_Library *r)
{
    const Handle h[] = {{"name", r->name}, {"baseName", r->baseName}};
    return bad_handles(d, "STDnm_CheckLibrarySanity", h) ? 1 : 0;
}

// The three base indexes must name real entries, with no -1 allowed. An update record can
// therefore pass only in a file that has at least one DLO file, one link label and one library.
int32_t STDnm_CheckUpdateInfoSanity(const STDnm *d, const ST_UpdateInfo *r)
{
    const Handle h[] = {{"baseName", r->baseName},
                        {"magic", r->magic},
                        {"updateMagic", r->updateMagic},
                        {"updateOrigMagic", r->updateOrigMagic}};
    if (bad_handles(d, "STDnm_CheckUpdateInfoSanity", h))
        return 1;
    // Depends on the current clock, so the same file can fail on a host whose clock is more than
    // 100 days behind the recorded time.
    if (bad_time(r->modificationTime)) {
        ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid modificationTime (0x%x)", r->modificationTime);
        return 1;
    }
    if (r->iDloFileBase < 0 || r->iDloFileBase >= max_of(d, STDNM_DLO_FILES)) {
        ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iDloFleBase (%d)", r->iDloFileBase);
        return 1;
    }
    if (r->iLinkLabelBase < 0 || r->iLinkLabelBase >= max_of(d, STDNM_LABELS)) {
        ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iLinkLabelBase (%d)", r->iLinkLabelBase);
        return 1;
    }
    if (r->iLibraryBase < 0 || r->iLibraryBase >= max_of(d, STDNM_LIBRARIES)) {
        ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iLibraryBase (%d)", r->iLibraryBase);
        return 1;
    }
    return 0;
}

int32_t STDnm_CheckLinkAgainstSanity(const STDnm *d, const ST_LinkAgainst *r)
{
    const Handle h[] = {{"execBaseName", r->execBaseName},
                        {"execRelName", r->execRelName},
                        {"execFullName", r->execFullName},
                        {"magic", r->magic}};
    return bad_handles(d, "STDnm_CheckLinkAgainstSanity", h) ? 1 : 0;
}

// The source file and the library are optional and may be -1. The time stamp may be 0, and is
// otherwise held to the same 100-day limit as an update record.
int32_t STDnm_CheckDloFileSanity(const STDnm *d, const ST_DloFile *r)
{
    const Handle h[] = {{"name", r->name},
                        {"baseName", r->baseName},
                        {"path", r->path},
                        {"objectFileBaseName", r->objectFileBaseName}};
    if (bad_handles(d, "STDnm_CheckDloFileSanity", h))
        return 1;
    if (bad_optional(r->iTopLevelSourceFile, max_of(d, STDNM_FILES))) {
        ST_Error("[STDnm_CheckDloFileSanity] Invalid iTopLevelSourceFile (%d)", r->iTopLevelSourceFile);
        return 1;
    }
    if (bad_optional(r->iLibrary, max_of(d, STDNM_LIBRARIES))) {
        ST_Error("[STDnm_CheckDloFileSanity] Invalid dlo file iLibrary (%d)", r->iLibrary);
        return 1;
    }
    if (bad_time(r->timeStamp)) {
        ST_Error("[STDnm_CheckDloFileSanity] Invalid timeStamp (0x%x)", r->timeStamp);
        return 1;
    }
    if (bad_language(r->language)) {
        ST_Error("[STDnm_CheckDloFileSanity] Invalid dlo file language (%d)", r->language);
        return 1;
    }
    return 0;
}

int32_t STDnm_CheckAttribuateSanity(const STDnm *d, const ST_Attribute *r)
{
    const Handle h[] = {{"name", r->name}, {"value", r->value}};
    return bad_handles(d, "STDnm_CheckAttribuateSanity", h) ? 1 : 0;
}

// After the two handles, four position fields share one rule: -1 or above. They go through a small
// table so that the message can name the field that failed.
int32_t STDnm_CheckHashDefineSanity(const STDnm *d, const ST_HashDefine *r)
{
    const Handle h[] = {{"name", r->name}, {"value", r->value}};
    if (bad_handles(d, "STDnm_CheckHashDefineSanity", h))
        return 1;
    const struct {
        int32_t value;
        const char *name;
    } fields[] = {{r->iFile, "iFile"}, {r->iLine, "iLine"}, {r->iCol, "iCol"}, {r->iPrev, "iPrev"}};
    for (const auto &f : fields) {
        if (f.value < -1) {
            ST_Error("[STDnm_CheckHashDefineSanity] Invalid %s (%d)", f.name, f.value);
            return 1;
        }
    }
    return 0;
}

// Needs nothing from the symbol file, since the record has no handles or table indexes. The
// address must be valid, the size may be zero, and kind runs from 0 to 10.
int32_t STDnm_CheckTraceRegionSanity(const STDnm *, const ST_TraceRegion *r)
{
    if (!gadr_is_valid(r->address)) {
        ST_Error("[STDnm_CheckTraceRegionSanity] Invalid adr (nil)");
        return 1;
    }
    if (r->size < 0) {
        ST_Error("[STDnm_CheckTraceRegionSanity] Invalid size (%d)", r->size);
        return 1;
    }
    if (r->kind >= 11) {
        ST_Error("[STDnm_CheckTraceRegionSanity] Invalid kind (%d)", r->kind);
        return 1;
    }
    return 0;
}

int32_t STDnm_CheckHeaderSymbolSanity(const STDnm *d, const ST_HeaderSymbol *r)
{
    if (r->iSourceFile < 0 || r->iSourceFile >= max_of(d, STDNM_FILES)) {
        ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iSourceFile (%d)", r->iSourceFile);
        return 1;
    }
    if (r->iLine < 0) {
        ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iLine (%d)", r->iLine);
        return 1;
    }
    if (r->iDbg < 0 || r->iDbg > max_of(d, STDNM_DLO_FILES)) {
        ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iDbg index (%d)", r->iDbg);
        return 1;
    }
    return 0;
}

// Meant to run after all table functions, because it compares what they stored with what the
// header promised. A table left out by the load configuration must have stayed empty.
int32_t STDnm_CheckSanity(const STDnm *d)
{
    int32_t known = d->numTables < int32_t(ST_DNM_NUM_TABLES) ? int32_t(d->numTables) : int32_t(ST_DNM_NUM_TABLES);
    for (int32_t i = 0; i < known; ++i) {
        bool loaded = d->loadFlags[i] != 0;
        // A table with max 50 must hold 50 entries when loaded and 0 when not; a loaded table that
        // stopped at 49 is reported.
        int32_t expected = loaded ? d->tables[i].max : 0;
        // The cast is there because the slot function takes a writable record; the slot is only
        // read.
        int32_t count = *STDnm_TableCountSlot(const_cast<STDnm *>(d), i);
        if (count != expected) {
            ST_Error("[STDnm_CheckSanity] max %d for table with index %d (%s) != table size %d", expected, i,
                     loaded ? "loaded" : "not loaded", count);
            return 1;
        }
    }
    return 0;
}
