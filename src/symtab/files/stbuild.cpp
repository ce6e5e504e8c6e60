// The frame of a debug-information build and the appenders of its tables.
//
// While a build runs, each table's directory max is its capacity; the
// finish makes it the entry count, which the writer and the checks expect.
#include "symtab/files/stbuild.h"

#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "symtab/core/staccess.h"
#include "symtab/core/staddr.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stname.h"
#include "symtab/files/stbuildint.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stxof.h"
#include "target/records/gadr.h"

namespace {

// The AUX_ values are entry kinds. STDbg_AuxAdd stores a kind in one byte, so a new one has to fit
// in 0 to 255.
enum : int32_t {
    OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE = 41,
    INITIAL_STACK = 50,
    AUX_PLACEHOLDER = 0xFF,
    AUX_WIDE_LOW = 7,
    AUX_WIDE_HIGH = 14,
};

// The indexes start at -1 because 0 is a valid entry. The stack can come back null, which the
// callers test for.
STDbgBuildInfo *new_info(void)
{
    STDbgBuildInfo *bi = static_cast<STDbgBuildInfo *>(gen_calloc_hook(1, sizeof(STDbgBuildInfo)));
    bi->iFileCurr = bi->iProcCurr = bi->stackTop = -1;
    bi->stackMax = INITIAL_STACK;
    bi->stack = static_cast<STDbgBuildStackEntry *>(gen_calloc_hook(INITIAL_STACK, sizeof(STDbgBuildStackEntry)));
    return bi;
}

// Empties a record so that its memory can serve a new build. STDbg_BuildFreeInfo has to run before
// the memset, since it needs the build pointer, the saved strings and the counts. The indexes are
// set to -1 afterwards because zero would name a real entry.
void clear_record(STDbg *dbg)
{
    STDbg_PairMapFree(dbg);
    STDbg_BuildFreeInfo(dbg);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        gen_free_and_clear(STDbg_TablePointerSlot(dbg, i));
    gen_free_hook(dbg->name);
    gen_free_hook(dbg->magic);
    memset(dbg, 0, sizeof *dbg);
    dbg->iSymGlobal = -1;
    dbg->iDlo = -1;
    dbg->lastIProc = -1;
}

// Orders by symbol first and by address within one symbol. The symbols are compared rather than
// subtracted, as a difference could overflow.
int32_t compare_stack_frames(void *, const void *a, const void *b)
{
    const ST_StackFrameByAdr *x = static_cast<const ST_StackFrameByAdr *>(a);
    const ST_StackFrameByAdr *y = static_cast<const ST_StackFrameByAdr *>(b);
    if (x->iSym != y->iSym)
        return x->iSym < y->iSym ? -1 : 1;
    return gadr_compare(x->address, y->address);
}

}  // namespace

// Brings the recorded capacity up to the entry count for a table that was filled by other means
// than the appenders. With 120 entries and a tableMax of 0 it becomes 120, so the next append
// grows the table instead of misjudging its room. The capacity is not lowered here.
void ST_DbgTableAdopt(STDbg *dbg, int32_t i)
{
    int32_t *count = STDbg_TableCountSlot(dbg, i);
    void **entries = STDbg_TablePointerSlot(dbg, i);
    if (count && *entries && dbg->tableMax[i] < *count)
        dbg->tableMax[i] = *count;
}

// STDbg_SymAdd does the append itself. This wrapper corrects the capacity beforehand and copies it
// to the directory afterwards, as ST_DbgTableAppend does for the other tables.
_ST_Sym *ST_DbgSymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm)
{
    if (!dbg)
        return nullptr;
    ST_DbgTableAdopt(dbg, STDBG_SYMS);
    _ST_Sym *s = STDbg_SymAdd(dbg, sc, st, stm);
    if (s)
        dbg->tables[STDBG_SYMS].max = dbg->tableMax[STDBG_SYMS];
    return s;
}

// Reserves n entries at the end of table i and returns the index of the first, or -1 for a table
// without a count or a negative n. The entries are not initialised here; the caller fills them in.
// Growth may move the table, so pointers into it taken before the call must not be used
// afterwards.
int32_t ST_DbgTableAppend(STDbg *dbg, int32_t i, int32_t n, const char *caller)
{
    int32_t *count = STDbg_TableCountSlot(dbg, i);
    void **entries = STDbg_TablePointerSlot(dbg, i);
    if (!count || n < 0)
        return -1;
    ST_DbgTableAdopt(dbg, i);
    const int32_t at = *count;
    // The sum is taken in 64 bits so that a count near the int32_t limit cannot wrap and pass the
    // test. With 100 entries and a capacity of 100, adding one gives 101 and the table grows.
    if (!*entries || static_cast<int64_t>(at) + n > dbg->tableMax[i]) {
        // The debug file's doubling rule, with its limit and its report.
        const uint32_t size =
            static_cast<uint32_t>(i == STDBG_FRAMES ? sizeof(ST_Frame) : STDbg_TableEntrySize(dbg, i));
        const int32_t old = dbg->tableMax[i];
        // A request for no entries can get here when the table has no memory yet; it asks for room
        // for one, so that the table exists afterwards.
        const int32_t want = STTable_GrowMax("STDbg_TableDouble", STDbg_TableName(dbg, i), size, at, n > 0 ? n : 1);
        if (STConfig_GetOption(ST_OPT_REPORT_TABLE_DOUBLING))
            ST_Report("[STDbg_TableDouble] %s from %d to %d", STDbg_TableName(dbg, i), old, want);
        if (want < at + n || STDbg_TableSizeTo(dbg, i, want) != 0)
            ST_Fatal("[%s]: \"%s\" table entry limit exceeded", caller, STDbg_TableName(dbg, i));
    }
    *count = at + n;
    dbg->tables[i].max = dbg->tableMax[i];
    return at;
}

STDbgBuildInfo *STDbgBuildInfo_FromDbg(const STDbg *dbg)
{
    return dbg ? dbg->buildInfo : nullptr;
}

// Starts a build in one of three ways: an update keeps the contents of the given record, a new
// build on a given record empties it first, and a new build without one allocates it.
// STDbg_BuildFinish or STDbg_BuildFreeInfo ends the build.
STDbg *STDbg_BuildInit(STDbg *dbg, uint32_t version, int32_t update, int32_t fIsDlOFile, int32_t hasAddresses,
                       uint32_t addressMode, STDnm *dnm, int32_t iDlo)
{
    ST_InitDebugFlagNames();
    if (STConfig_GetOption(OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE) && addressMode <= 3)
        gadr_set_mode(addressMode);
    if (update && !dbg) {
        ST_Error("[STDbg_BuildInit]: no .dbg file provided for update");
        return nullptr;
    }
    // Saved now because dbg->dnm may be replaced below, and the string build is given both the old
    // and the new one.
    STDnm *oldDnm = update ? dbg->dnm : nullptr;
    if (!update) {
        if (dbg) {
            clear_record(dbg);
        } else {
            dbg = STDbg_New();
            if (!dbg)
                return nullptr;
            dbg->allocatedByBuild = 1;
        }
    }
    dbg->built = 1;
    // A version outside the supported range becomes 40. In an update this affects only the local
    // value; the version stored in the record is kept.
    if (version == 0 || version < STDBG_OLDEST_VERSION || version > STDBG_DEVELOPMENT_VERSION)
        version = 40;
    if (!update) {
        dbg->version = version;
        dbg->iSymGlobal = -1;
        dbg->fIsDlOFile = static_cast<uint8_t>(fIsDlOFile != 0);
        dbg->hasAddresses = static_cast<uint8_t>(hasAddresses != 0);
        dbg->addressMode = static_cast<uint8_t>(addressMode);
        dbg->compilationHostType = 2;
        STDbg_ResetProcCache(dbg);
    }
    // The link is dropped even in an update and comes back only if a valid index into dnm is
    // given.
    dbg->iDlo = -1;
    if ((update || fIsDlOFile) && dnm) {
        if (iDlo >= 0 && iDlo < dnm->dloFilesCount && dnm->dloFiles) {
            ST_DloFile *dlo = &dnm->dloFiles[iDlo];
            dbg->iDlo = iDlo;
            dbg->dloFile = dlo;
            if (dbg->newerThanDloFile)
                dlo->flags0 |= 2;
            // Bit 0x20 is replaced by the low bit of fBrowseInfo. With flags0 at 0x22 and
            // fBrowseInfo at 0, the result is 0x02.
            dlo->flags0 = static_cast<uint8_t>((dlo->flags0 & ~0x20) | ((dbg->fBrowseInfo & 1) << 5));
            dlo->language = dbg->language;
        } else {
            // A bad index is reported but does not stop the build: the record is still tied to dnm
            // and takes its address mode, which replaces the one passed in.
            ST_Error("[STDbg_BuildInit]: bad iDlo(%d)", iDlo);
        }
        dbg->dnm = dnm;
        dbg->addressMode = dnm->addressMode;
    }
    // A build still open on this record is dropped before its info is replaced. This has to
    // precede STDbg_StringBuildInit, because it also frees the old strings held by the record.
    if (dbg->buildInfo)
        STDbg_BuildFreeInfo(dbg);
    STDbgBuildInfo *bi = new_info();
    dbg->buildInfo = bi;
    ST_MemStackInit(&bi->nodes, sizeof(ST_StringNode), ST_DBG_STRING_ROOTS);
    STDbg_StringBuildInit(dbg, oldDnm, dnm, dbg->stringsCount > 0 ? 24 : 8192);
    if (update) {
        char *first = nullptr;
        Time t1 = 0, t2 = 0;
        // Of the values decoded from magic only the marker name is kept, and the build info owns
        // it from here on. The first string is freed at once and the two times are ignored.
        ST_DecodeXof(dbg->magic, &first, &bi->markerName, &t1, &t2);
        gen_free_hook(first);
    }
    if (!bi->stack) {
        ST_Error("[STDbg_BuildInit]: failed to allocate");
        return nullptr;
    }
    if (!update) {
        // In an empty aux table the placeholder takes index 0, so the first real aux of a new
        // build gets index 1. An update skips this because its table is kept.
        STDbg_AuxAdd(dbg, AUX_PLACEHOLDER);
        if (version >= 7 && version <= 25)
            dbg->tables[STDBG_PROCS].tag_a = 1;
    }
    return dbg;
}

// Attaches build info to an existing record without starting a string build or changing the
// entries of its tables. STDbg_BuildInit is the full form.
int32_t STDbg_BuildInitMinimal(STDbg *dbg, int32_t appending)
{
    if (!dbg) {
        ST_Error("[STDbg_BuildInit]: no .dbg file provided for update");
        return 1;
    }
    if (dbg->buildInfo)
        STDbg_BuildFreeInfo(dbg);
    STDbgBuildInfo *bi = new_info();
    if (!bi->stack) {
        ST_Error("[STDbg_BuildInitMinimal]: failed to allocate");
        // The info is not attached yet, so it is freed here. An earlier build has already been
        // detached, which leaves the record with no build at all.
        gen_free_hook(bi);
        return 1;
    }
    bi->minimal = 1;
    bi->appending = static_cast<uint8_t>(appending != 0);
    dbg->buildInfo = bi;
    return 0;
}

void STDbg_BuildFreeInfo(STDbg *dbg)
{
    if (!dbg)
        return;
    // Turns each directory max from capacity back into entry count, even when no build is open. A
    // table with 120 entries and room for 200 ends with max 120; tableMax keeps the 200, so later
    // appends still know the real room.
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        dbg->tables[i].max = *STDbg_TableCountSlot(dbg, i);
    STDbgBuildInfo *bi = dbg->buildInfo;
    if (bi) {
        // The strings saved at the start belong to the build.
        gen_free_hook(const_cast<char *>(dbg->oldStrings));
        dbg->oldStrings = nullptr;
        dbg->oldStringsSize = 0;
        gen_free_hook(bi->markerName);
        ST_MemStackFree(&bi->nodes);
        gen_free_hook(bi->stack);
        gen_free_hook(bi);
    }
    dbg->buildInfo = nullptr;
}

// Completes the build. The order matters: the strings are finished while their nodes still exist,
// the stack frames are sorted once they have all been added, and STDbg_BuildFreeInfo comes last
// because it sets the final counts and detaches the info.
void STDbg_BuildFinish(STDbg *dbg)
{
    if (!dbg)
        return;
    STDbgBuildInfo *bi = dbg->buildInfo;
    // The pointer is cleared as well as freed because STDbg_BuildFreeInfo frees markerName again.
    if (bi)
        gen_free_and_clear(&bi->markerName);
    STDbg_StringBuildFinish(dbg);
    if (bi)
        ST_MemStackFree(&bi->nodes);
    STDbg_StackFramesSort(dbg);
    STDbg_BuildFreeInfo(dbg);
}

// ---- appenders ----

ST_File *STDbg_FileAdd(STDbg *dbg, const ST_File *preset)
{
    // The entry returned lies inside the table, so it is good only until the next file is added.
    // The same holds for the other appenders that return pointers.
    int32_t k = ST_DbgTableAppend(dbg, STDBG_FILES, 1, "STDbg_FileAdd");
    if (k < 0)
        return nullptr;
    ST_File *f = &dbg->files[k];
    if (preset) {
        ST_Unimplemented("[STDbg_FileAdd]: with preset file");
        *f = *preset;
    } else {
        memset(f, 0, sizeof *f);
        f->iProc = f->iProcMax = f->iSourceFile = f->iLineMax = f->value = -1;
    }
    // Set after both branches, since the copy and the memset each overwrite this field.
    f->dbg = dbg;
    return f;
}

ST_Proc *STDbg_ProcAdd(STDbg *dbg)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_PROCS, 1, "STDbg_ProcAdd");
    if (k < 0)
        return nullptr;
    ST_Proc *p = &dbg->procs[k];
    memset(p, 0, sizeof *p);
    // The memset leaves 0 in these fields, which would name a real entry; -1 marks them as not
    // set.
    p->iSym = p->iSymMax = p->iLineStab = p->iLineStabFirstByILine = p->iLineStabMax = -1;
    p->iLine = p->iLineFirstLbrac = p->iLineMax = p->iFrameInfo = -1;
    p->dbg = dbg;
    p->cachedIndex = -1;
    return p;
}

ST_LineStab *STDbg_LineStabAdd(STDbg *dbg)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_LINES, 1, "STDbg_LineStabAdd");
    if (k < 0)
        return nullptr;
    ST_LineStab *s = &dbg->lines[k];
    memset(s, 0, sizeof *s);
    s->iLine = -1;
    // Only a record without addresses gets -1 in these two links; with addresses they keep the
    // zeros of the memset.
    if (!dbg->hasAddresses)
        s->nextByILine = s->prevByILine = -1;
    return s;
}

// Returns the index rather than a pointer, so the result stays usable when the table moves. A
// failed append gives -1.
int32_t STDbg_FrameAdd(STDbg *dbg)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_FRAMES, 1, "STDbg_FrameAdd");
    if (k >= 0)
        memset(&dbg->frames[k], 0, sizeof dbg->frames[k]);
    return k;
}

// Each aux spans two parallel tables, the value in auxs and its kind in auxTypes, joined by the
// same index. Anything that adds to one must add to the other.
int32_t *STDbg_AuxAdd(STDbg *dbg, int32_t kind)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_AUXS, 1, "STDbg_AuxAdd");
    // If the two appends return different indexes, the tables are out of step and no aux is
    // returned.
    if (k < 0 || ST_DbgTableAppend(dbg, STDBG_AUX_TYPES, 1, "STDbg_AuxAdd") != k)
        return nullptr;
    dbg->auxTypes[k] = static_cast<uint8_t>(kind);
    dbg->auxs[k] = 0;
    return &dbg->auxs[k];
}

// The value is read after the append, so it must not point into this record's aux table, which may
// have moved by then. A null value leaves the new aux at 0.
int32_t *STDbg_AuxAddCopy(STDbg *dbg, int32_t kind, const int32_t *value)
{
    int32_t *slot = STDbg_AuxAdd(dbg, kind);
    if (slot && value)
        *slot = *value;
    return slot;
}

namespace {

// Auxes of the given kinds in a row, then `more` of kind `last`; the first
// slot. The table may move while they are added.
int32_t *add_auxes(STDbg *dbg, std::initializer_list<int32_t> kinds, int32_t more = 0, int32_t last = 0)
{
    // An index is kept instead of the first slot's pointer, because each later append may move the
    // table. With 7 auxes present, a triple fills 7, 8 and 9, and the result points at 7.
    const int32_t first = dbg ? dbg->auxsCount : -1;
    for (int32_t kind : kinds)
        if (!STDbg_AuxAdd(dbg, kind))
            return nullptr;
    for (int32_t j = 0; j < more; ++j)
        STDbg_AuxAdd(dbg, last);
    return &dbg->auxs[first];
}

}  // namespace

int32_t *STDbg_AuxAddPair(STDbg *dbg, int32_t a, int32_t b)
{
    return add_auxes(dbg, {a, b});
}

int32_t *STDbg_AuxAddTriple(STDbg *dbg, int32_t a, int32_t b, int32_t c)
{
    return add_auxes(dbg, {a, b, c});
}

// Writes one aux of kind a, one of kind b, and then n of kind c. With n at 3 that makes five
// auxes: a, b, c, c, c.
int32_t *STDbg_AuxAddNPairs(STDbg *dbg, int32_t a, int32_t b, int32_t n, int32_t c)
{
    if (n <= 0) {
        ST_Error("[STDbg_AuxAddNPairs]");
        return nullptr;
    }
    return add_auxes(dbg, {a, b}, n, c);
}

// Stores a value as its low 32 bits, followed by a second aux with the high 32 bits when it does
// not fit in a signed 32-bit integer. 0x100000005 becomes 5 and 1. -1 fits and takes one aux,
// while 4294967295 has the same low half and is told apart by its high half of 0. Below version 36
// only the low half is written.
int32_t *STDbg_AuxAddWideValue(STDbg *dbg, int64_t value)
{
    int32_t *low = STDbg_AuxAdd(dbg, AUX_WIDE_LOW);
    if (!low)
        return nullptr;
    // Adding the high half may move the table, so the position is kept as an index and the pointer
    // is taken again at the end.
    const int32_t k = static_cast<int32_t>(low - dbg->auxs);
    *low = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (dbg->version >= 36 && (value < INT32_MIN || value > INT32_MAX)) {
        int32_t *high = STDbg_AuxAdd(dbg, AUX_WIDE_HIGH);
        if (high)
            *high = static_cast<int32_t>(static_cast<uint64_t>(value) >> 32);
    }
    return &dbg->auxs[k];
}

// Records at the index of sym which symbol it was copied to. sym has to lie in this record's own
// table, whereas target may belong to another record and is stored as an index into that one. A
// null target, or one outside its table, is stored as -1.
int32_t STDbg_SymCopyForwardUpdateLinkAdd(STDbg *dbg, const _ST_Sym *sym, const _ST_Sym *target)
{
    if (!dbg || !sym || !dbg->syms || sym < dbg->syms || sym >= dbg->syms + dbg->symsCount) {
        ST_Error("[STDbg_SymCopyForwardUpdateLinkAdd]");
        return -1;
    }
    const int32_t index = static_cast<int32_t>(sym - dbg->syms);
    int32_t value = -1;
    if (target && target->dbg && target->dbg->syms && target >= target->dbg->syms &&
        target < target->dbg->syms + target->dbg->symsCount)
        value = static_cast<int32_t>(target - target->dbg->syms);
    ST_DbgTableAdopt(dbg, STDBG_SYM_COPY_FORWARD);
    const int32_t count = dbg->symCopyForwardCount;
    // The table grows only as far as the highest symbol linked so far. With 3 entries and index
    // 10, a capacity below 22 is raised to 22, entries 3 to 9 are filled with -1, and the count
    // becomes 11. An index below the count just overwrites its entry.
    if (index >= count) {
        if (2 * index + 2 > dbg->tableMax[STDBG_SYM_COPY_FORWARD] || !dbg->symCopyForward) {
            if (STDbg_TableSizeTo(dbg, STDBG_SYM_COPY_FORWARD, 2 * index + 2) != 0)
                ST_Fatal("[STDbg_SymCopyForwardUpdateLinkAdd]: table size limit exceeded");
        }
        // The skipped symbols need an explicit -1, since 0 would link them to symbol 0.
        for (int32_t k = count; k < index; ++k)
            dbg->symCopyForward[k] = -1;
        dbg->symCopyForwardCount = index + 1;
        dbg->tables[STDBG_SYM_COPY_FORWARD].max = dbg->tableMax[STDBG_SYM_COPY_FORWARD];
    }
    dbg->symCopyForward[index] = value;
    return 0;
}

int32_t *STDbg_IAuxIndirectAdd(STDbg *dbg, int32_t value)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_IAUX_INDIRECTS, 1, "STDbg_IAuxIndirectAdd");
    if (k < 0)
        return nullptr;
    dbg->iAuxIndirects[k] = value;
    return &dbg->iAuxIndirects[k];
}

ST_Typedef *STDbg_TypedefAdd(STDbg *dbg, int32_t iSym, ST_Iss name)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_TYPEDEFS, 1, "STDbg_TypedefAdd");
    if (k < 0)
        return nullptr;
    dbg->typedefs[k].name = name;
    dbg->typedefs[k].iSym = iSym;
    return &dbg->typedefs[k];
}

ST_DbgHashDefine *STDbg_HashDefineAdd(STDbg *dbg, const char *name, const char *value, int32_t iFile,
                                      int32_t iLine, int32_t iCol)
{
    if (!dbg)
        return nullptr;
    const ST_Iss nameHandle = STDbg_StringAdd(dbg, name);
    const ST_Iss valueHandle = STDbg_StringAdd(dbg, value);
    int32_t k = ST_DbgTableAppend(dbg, STDBG_HASH_DEFINES, 1, "STDbg_HashDefineAdd");
    if (k < 0)
        return nullptr;
    ST_DbgHashDefine *d = &dbg->hashDefines[k];
    memset(d, 0, sizeof *d);
    d->name = nameHandle;
    d->value = valueHandle;
    d->iFile = iFile;
    d->iLine = iLine;
    d->iCol = iCol;
    d->dbg = dbg;
    if (dbg->hashDefineHashsCount == 0) {
        if (STDbg_TableSizeTo(dbg, STDBG_HASH_DEFINE_HASHS, ST_HASH_DEFINE_BUCKETS) != 0)
            ST_Fatal("[STDbg_HashDefineAdd]: table size limit exceeded");
        // An empty chain is marked by -1 because 0 is the index of a real define.
        for (int32_t b = 0; b < ST_HASH_DEFINE_BUCKETS; ++b)
            dbg->hashDefineHashs[b] = -1;
        dbg->tables[STDBG_HASH_DEFINE_HASHS].max = ST_HASH_DEFINE_BUCKETS;
        if (dbg->version >= 35)
            dbg->tables[STDBG_HASH_DEFINE_HASHS].tag_a = 1;
    }
    uint32_t bucket;
    // The hash is chosen by the bit kept with the table, not by the version. Entries added later
    // therefore go by the same hash as those already in it; mixing the two would put a name in the
    // wrong chain.
    if (dbg->tables[STDBG_HASH_DEFINE_HASHS].tag_a & 1)
        bucket = ST_BuildHash(name) % ST_HASH_DEFINE_BUCKETS;
    else
        bucket = static_cast<uint32_t>(ST_OldHashDefineHash(name) % ST_HASH_DEFINE_BUCKETS);
    // The new define becomes the head of its chain and points back to the previous head. If
    // defines 4 and then 9 fall into one bucket, the head is 9, its iPrev is 4, and the iPrev of 4
    // is -1.
    d->iPrev = dbg->hashDefineHashs[bucket];
    dbg->hashDefineHashs[bucket] = k;
    return d;
}

ST_StaticCall *STDbg_StaticCallAdd(STDbg *dbg, ST_Iss name, int32_t iSymCallee, int32_t flag0, int32_t bySym,
                                   int32_t flag2, int32_t flag3, int32_t flag4)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_STATIC_CALLS, 1, "STDbg_StaticCallAdd");
    if (k < 0)
        return nullptr;
    ST_StaticCall *c = &dbg->staticCalls[k];
    // Bit 2 tells a reader how to take callee: set, it is a symbol index; clear, it is a name
    // handle. With flag0, bySym and flag3 given, flags is 1 + 2 + 8 = 11.
    c->flags = static_cast<uint8_t>((flag0 ? 1 : 0) | (bySym ? 2 : 0) | (flag2 ? 4 : 0) | (flag3 ? 8 : 0) |
                                    (flag4 ? 16 : 0));
    c->callee = bySym ? static_cast<int64_t>(iSymCallee) : static_cast<int64_t>(name);
    return c;
}

ST_ActualCall *STDbg_ActualCallAdd(STDbg *dbg)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_ACTUAL_CALLS, 1, "STDbg_ActualCallAdd");
    if (k < 0)
        return nullptr;
    ST_ActualCall *c = &dbg->actualCalls[k];
    c->flags = 0;
    c->value = -1;
    c->callee = 0;
    return c;
}

ST_CrossReference *STDbg_CrossReferenceAdd(STDbg *dbg, int32_t iSym, int32_t refType, int32_t iFile, int32_t iLine,
                                           int32_t iCol)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_CROSS_REFERENCES, 1, "STDbg_CrossReferenceAdd");
    if (k < 0)
        return nullptr;
    ST_CrossReference *r = &dbg->crossReferences[k];
    r->iSym = iSym;
    r->iFile = iFile;
    r->iLine = iLine;
    r->iCol = iCol;
    // Only the low byte is kept, so 0x105 is stored as 5.
    r->refType = refType & 0xFF;
    return r;
}

ST_Attribute *STDbg_AttributeAdd(STDbg *dbg, ST_Iss name, ST_Iss value)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_ATTRIBUTES, 1, "STDbg_AttributeAdd");
    if (k < 0)
        return nullptr;
    dbg->dbgAttributes[k].name = name;
    dbg->dbgAttributes[k].value = value;
    return &dbg->dbgAttributes[k];
}

// Entries are added in any order and sorted when the build finishes, so an index or pointer
// obtained here does not identify the same frame afterwards.
ST_StackFrameByAdr *STDbg_StackFrameAdd(STDbg *dbg)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_STACK_FRAMES_BY_ADR, 1, "STDbg_StackFrameAdd");
    if (k < 0)
        return nullptr;
    ST_StackFrameByAdr *s = &dbg->stackFramesByAdr[k];
    gadr_set_invalid(s->address);
    s->iFrame = s->iSym = -1;
    s->reg = 0xFFFFFFFFu;
    return s;
}

int32_t *STDbg_IncludeReferenceAdd(STDbg *dbg, int32_t value)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_INCLUDE_REFERENCES, 1, "STDbg_IncludeReferenceAdd");
    if (k < 0)
        return nullptr;
    dbg->includeReferences[k] = value;
    return &dbg->includeReferences[k];
}

ST_CodeTree *STDbg_CodeTreeAdd(STDbg *dbg, int32_t iSym, uint8_t byteValue, uint32_t value, int32_t statementKind,
                               int32_t exprKind, int32_t opKind)
{
    int32_t k = ST_DbgTableAppend(dbg, STDBG_CODE_TREES, 1, "STDbg_CodeTreeAdd");
    if (k < 0)
        return nullptr;
    ST_CodeTree *t = &dbg->codeTrees[k];
    t->iSym = iSym;
    t->value = value;
    t->byteValue = byteValue;
    t->statementKind = statementKind;
    t->exprKind = exprKind;
    t->opKind = opKind;
    return t;
}

// ---- counts ----

int32_t STDbg_FileCount(const STDbg *dbg)
{
    // A null record gives -1, which sets it apart from an existing record with no entries. The
    // other count functions follow the same rule.
    return dbg ? dbg->filesCount : -1;
}

int32_t STDbg_ProcCount(const STDbg *dbg)
{
    return dbg ? dbg->procsCount : -1;
}

int32_t STDbg_LineStabCount(const STDbg *dbg)
{
    return dbg ? dbg->linesCount : -1;
}

int32_t STDbg_SymCount(const STDbg *dbg)
{
    return dbg ? dbg->symsCount : -1;
}

int32_t STDbg_AuxCount(const STDbg *dbg)
{
    return dbg ? dbg->auxsCount : -1;
}

int32_t STDbg_LastIFile(const STDbg *dbg)
{
    // Here -1 stands for both a null record and an empty table, since 0 - 1 gives the same result.
    return dbg ? dbg->filesCount - 1 : -1;
}

int32_t STDbg_LastIProc(const STDbg *dbg)
{
    return dbg ? dbg->procsCount - 1 : -1;
}

int32_t STDbg_LastILineStab(const STDbg *dbg)
{
    return dbg ? dbg->linesCount - 1 : -1;
}

int32_t STDbg_LastISym(const STDbg *dbg)
{
    return dbg ? dbg->symsCount - 1 : -1;
}

int32_t STDbg_LastIAux(const STDbg *dbg)
{
    return dbg ? dbg->auxsCount - 1 : -1;
}

_ST_Sym *STDbg_LastSym(STDbg *dbg)
{
    return dbg && dbg->syms && dbg->symsCount > 0 ? &dbg->syms[dbg->symsCount - 1] : nullptr;
}

// Takes back the most recently added symbol and returns 1 if there is none. Only the count drops,
// not the capacity, so the next symbol added gets the same index; anything that stored this index
// must be dropped by the caller.
int32_t STDbg_SymRemoveLast(STDbg *dbg)
{
    _ST_Sym *last = STDbg_LastSym(dbg);
    if (!last)
        return 1;
    memset(last, 0, sizeof *last);
    --dbg->symsCount;
    return 0;
}

// Groups the frames by symbol with ascending addresses inside each group. Frames appended later go
// to the end and break that order until the next sort.
void STDbg_StackFramesSort(STDbg *dbg)
{
    if (dbg && dbg->stackFramesByAdr)
        ST_Sort(nullptr, dbg->stackFramesByAdr, dbg->stackFramesByAdrCount, sizeof(ST_StackFrameByAdr),
                compare_stack_frames, nullptr);
}
