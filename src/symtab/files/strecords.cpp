/*
 * Manages the numbered tables of the two symbol records, STDnm and STDbg: finding them, sizing
 * them and freeing them. Constant arrays indexed by table number give each table's place in its
 * record and its entry size, so one routine can work on tables of different types. Both kinds of
 * record grow through grow(), which keeps the contents and zeroes the added entries. A .dnm keeps
 * its limits in tables[i].max, a .dbg in tableMax[i]. Growing can move a block, so entry pointers
 * taken earlier must be fetched again afterwards.
 */
#include "symtab/files/strecords.h"

#include <cstddef>
#include <cstring>

#include "base/genalloc.h"
#include "symtab/core/staddr.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stoffset.h"

namespace {

// Byte offsets, from the start of the record, of one table's count and of its entries pointer.
struct Slot {
    size_t count;
    size_t entries;
};

// Relies on the records declaring each table as a pair, name##Count and name.
#define DNM_SLOT(name) {offsetof(STDnm, name##Count), offsetof(STDnm, name)}
// Must stay in table-number order, which is not the order of the fields in STDnm:
// unqualifiedMembers is declared right after types but is table 27. The name and size arrays below
// follow the same numbering. An initializer left out would still compile and leave a zero entry at
// the end.
const Slot kDnmSlots[ST_DNM_NUM_TABLES] = {
    DNM_SLOT(strings),          DNM_SLOT(sections),
    DNM_SLOT(dloFiles),         DNM_SLOT(sourceFiles),
    DNM_SLOT(filesByBaseName),  DNM_SLOT(filesByRelName),
    DNM_SLOT(filesByFullName),  DNM_SLOT(linkLabels),
    DNM_SLOT(labelsByAdr),      DNM_SLOT(labelsByUseName),
    DNM_SLOT(labelsByMangledName), DNM_SLOT(labelsByLinkName),
    DNM_SLOT(types),            DNM_SLOT(typesByMangledName),
    DNM_SLOT(libraries),        DNM_SLOT(updates),
    DNM_SLOT(staticLabels),     DNM_SLOT(dloFilesByOffset),
    DNM_SLOT(dloFileUpdateLinks), DNM_SLOT(labelUpdateLinks),
    DNM_SLOT(linkAgainsts),     DNM_SLOT(labelsByAgainstAdr),
    DNM_SLOT(labelsByReg),      DNM_SLOT(labelsByRegPlusOffset),
    DNM_SLOT(stubs),            DNM_SLOT(stubsByLinkName),
    DNM_SLOT(stubsByAdr),       DNM_SLOT(unqualifiedMembers),
    DNM_SLOT(typesByUseName),   DNM_SLOT(sectionsByAdr),
    DNM_SLOT(attributes),       DNM_SLOT(hashDefineHashs),
    DNM_SLOT(hashDefines),      DNM_SLOT(cppTypesByRevUseName),
    DNM_SLOT(traceRegions),     DNM_SLOT(headerSymbols),
};
#undef DNM_SLOT

const char *const kDnmNames[ST_DNM_NUM_TABLES] = {
    "Strings", "Sections", "Dlo Files", "Files", "Files / Base Name", "Files / Rel Name",
    "Files / Full Name", "Labels", "Labels / Adr", "Labels / Use Name",
    "Labels / Mangled Name", "Labels / Link Name", "Types", "Types / Mangled Name",
    "Libraries", "Updates", "Static Labels", "Dlo Files / Offset", "Dlo File Update Links",
    "Label Update Links", "Linked Againsts", "Labels / Against Adr", "Labels / Reg",
    "Labels / RegPlusOffset", "Stubs", "Stubs / Link Name", "Stubs / Adr",
    "Unqualified Members", "Types / Use Name", "Sections / Adr", "Attributes",
    "HashDefineHashs", "HashDefines", "Cpp Types / Rev Use Name", "TraceRegions",
    "Header Symbols",
};

// The plain 4s are tables of int32_t and the 8 is the uint64_t table cppTypesByRevUseName;
// changing an element type in STDnm means changing its size here.
const int32_t kDnmEntrySizes[ST_DNM_NUM_TABLES] = {
    1, sizeof(ST_Section), sizeof(ST_DloFile), sizeof(ST_SourceFile), 4, 4, 4,
    sizeof(ST_LinkLabel), 4, 4, 4, 4, sizeof(ST_Type), 4, sizeof(ST_Library),
    sizeof(ST_UpdateInfo), 4, 4, 4, 4, sizeof(ST_LinkAgainst), 4, 4, 4,
    sizeof(ST_LinkageStub), 4, 4, sizeof(ST_UnqualifiedMember), 4, 4, sizeof(ST_Attribute),
    4, sizeof(ST_HashDefine), 8, sizeof(ST_TraceRegion), sizeof(ST_HeaderSymbol),
};

#define DBG_SLOT(name) {offsetof(STDbg, name##Count), offsetof(STDbg, name)}
const Slot kDbgSlots[ST_DBG_NUM_TABLES] = {
    DBG_SLOT(strings),       DBG_SLOT(files),           DBG_SLOT(procs),
    DBG_SLOT(syms),          DBG_SLOT(auxTypes),        DBG_SLOT(auxs),
    DBG_SLOT(frames),        DBG_SLOT(typedefs),        DBG_SLOT(hashDefineHashs),
    DBG_SLOT(hashDefines),   DBG_SLOT(lines),           DBG_SLOT(staticCalls),
    DBG_SLOT(crossReferences), DBG_SLOT(symCopyForward), DBG_SLOT(dbgAttributes),
    DBG_SLOT(referencesByLocation), DBG_SLOT(includeReferences), DBG_SLOT(iAuxIndirects),
    DBG_SLOT(codeTrees),     DBG_SLOT(actualCalls),     DBG_SLOT(stackFramesByAdr),
};
#undef DBG_SLOT

// Entry sizes of the .dbg tables. Include References keeps the 8 bytes of the
// file schema though its entries lie 4 bytes apart.
const int32_t kDbgEntrySizes[ST_DBG_NUM_TABLES] = {
    1, sizeof(ST_File), sizeof(ST_Proc), sizeof(_ST_Sym), 1, 4, sizeof(ST_Frame),
    sizeof(ST_Typedef), 4, sizeof(ST_DbgHashDefine), sizeof(ST_LineStab), sizeof(ST_StaticCall),
    sizeof(ST_CrossReference), 4, sizeof(ST_Attribute), 4, 8, 4, sizeof(ST_CodeTree),
    sizeof(ST_ActualCall), sizeof(ST_StackFrameByAdr),
};

// Grows an entries block from oldMax + 1 to newMax + 1 zeroed entries.
int32_t grow(void **entries, int32_t *max, int32_t count, int32_t newMax, int32_t size)
{
    if (newMax < 0) {
        // Takes the larger of count plus the request and twice the count. With count 100 and
        // newMax -5 that is 200; with count 3 and newMax -10 it is 13.
        int64_t want = static_cast<int64_t>(count) + -static_cast<int64_t>(newMax);
        int64_t doubled = 2 * static_cast<int64_t>(count);
        newMax = static_cast<int32_t>(want > doubled ? want : doubled);
        if (want > INT32_MAX - 1)
            return -1;
    }
    // The block gets newMax + 1 entries, a sum that would overflow at INT32_MAX.
    if (newMax >= INT32_MAX)
        return -1;
    // A table read from a file holds its count of entries but may carry no
    // max; growing it must keep every one of them.
    int32_t oldMax = *entries ? (*max > count - 1 ? *max : count - 1) : -1;
    // A block is never shrunk: a request within what it holds leaves it in place and can only
    // raise the recorded max.
    if (newMax <= oldMax) {
        *max = newMax > *max ? newMax : *max;
        return 0;
    }
    char *block = static_cast<char *>(gen_realloc_array(*entries, newMax + 1, size));
    // Only the part past the old entries is cleared. A table read with count 10 and max 0, grown
    // with newMax -1, has oldMax 9 and gets newMax 20: 21 entries are allocated, the first 10 kept
    // and the other 11 zeroed.
    int64_t keep = static_cast<int64_t>(oldMax + 1) * size;
    memset(block + keep, 0, static_cast<size_t>(static_cast<int64_t>(newMax + 1) * size - keep));
    *entries = block;
    *max = newMax;
    return 0;
}

}  // namespace

void STDnm_InitFields(STDnm *dnm)
{
    // Sets only these indexes and leaves all other fields as they are, lookupCaches included;
    // those are reset by STDnm_ClearLookupCaches.
    dnm->iDnm = -1;
    for (int32_t &n : dnm->archiveNumbers)
        n = -1;
}

void STDnm_ClearLookupCaches(STDnm *dnm)
{
    if (dnm)
        for (int32_t &c : dnm->lookupCaches)
            c = -1;
}

const char *STDnm_TableName(const STDnm *, int32_t i)
{
    return (i >= 0 && i < ST_DNM_NUM_TABLES) ? kDnmNames[i] : "Unknown";
}

int32_t STDnm_TableEntrySize(const STDnm *, int32_t i)
{
    return (i >= 0 && i < ST_DNM_NUM_TABLES) ? kDnmEntrySizes[i] : -1;
}

int32_t *STDnm_TableCountSlot(STDnm *dnm, int32_t i)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return nullptr;
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(dnm) + kDnmSlots[i].count);
}

void **STDnm_TablePointerSlot(STDnm *dnm, int32_t i)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return nullptr;
    return reinterpret_cast<void **>(reinterpret_cast<char *>(dnm) + kDnmSlots[i].entries);
}

int32_t STDnm_TableDouble(STDnm *dnm, int32_t i, int32_t newMax)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return -1;
    STTable *table = &dnm->tables[i];
    int32_t oldMax = table->max;
    int32_t count = *STDnm_TableCountSlot(dnm, i);
    // A negative newMax asks for -newMax more entries. STTable_GrowMax settles the size here, so
    // grow() gets a final max and its own doubling rule is not used for .dnm tables.
    if (newMax < 0) {
        newMax = STTable_GrowMax("STDnm_TableDouble", kDnmNames[i], static_cast<uint32_t>(kDnmEntrySizes[i]),
                                 count, -newMax);
        if (STConfig_GetOption(17))
            ST_Report("[STDnm_TableDouble] %s from %d to %d", kDnmNames[i], oldMax, newMax);
    }
    if (newMax < 0)
        return -1;
    // The entries block always holds max + 1 zeroed entries, so that a
    // string table stays terminated and an end entry can be read.
    int32_t held = *STDnm_TablePointerSlot(dnm, i) ? oldMax : -1;
    if (held < count)
        held = count;
    // grow() works on the local held, so a failure leaves the directory's max unchanged.
    if (grow(STDnm_TablePointerSlot(dnm, i), &held, count, newMax, kDnmEntrySizes[i]) != 0)
        return -1;
    // Unlike grow(), this records a smaller request as it stands, although the block keeps its
    // size.
    table->max = newMax;
    return 0;
}

int32_t STDnm_TableSetCount(STDnm *dnm, int32_t i, int32_t n)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return -1;
    *STDnm_TableCountSlot(dnm, i) = n;
    return STDnm_TableDouble(dnm, i, n);
}

int32_t STDnm_TableSizeTo(STDnm *dnm, int32_t i, int32_t n)
{
    // The count changes only once the storage is there, so a failure leaves the old one. Sizing an
    // empty table to 0 still allocates one zeroed entry.
    if (n < 0 || STDnm_TableDouble(dnm, i, n) != 0)
        return -1;
    *STDnm_TableCountSlot(dnm, i) = n;
    return 0;
}

int32_t STDnm_TableRealloc(STDnm *dnm, int32_t i)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return -1;
    // Has an effect when the entries are gone but the directory still has a max: the table gets
    // max + 1 zeroed entries again. A table that has its entries keeps them.
    return STDnm_TableDouble(dnm, i, dnm->tables[i].max);
}

int32_t STDnm_TableSizeLike(STDnm *dnm, int32_t i, int32_t j, int32_t extra)
{
    // Only j is checked here because its max is read at once; STDnm_TableDouble checks i.
    if (!dnm || j < 0 || j >= ST_DNM_NUM_TABLES)
        return -1;
    return STDnm_TableDouble(dnm, i, dnm->tables[j].max + extra);
}

int32_t STDnm_TableGrowBy(STDnm *dnm, int32_t i, int32_t n)
{
    // The argument must be negative to mean growth, as 0 would be taken for a max of 0; so an n of
    // 0 or less counts as 1.
    return STDnm_TableDouble(dnm, i, -(n > 0 ? n : 1));
}

int32_t STDnm_TableEnsureRoom(STDnm *dnm, int32_t i, int32_t n)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return -1;
    int32_t count = *STDnm_TableCountSlot(dnm, i);
    if (static_cast<int64_t>(count) + n <= dnm->tables[i].max)
        return 0;
    // The extra quarter spares a reallocation on every small addition. With count 100, n 10 and
    // max 105, 110 does not fit and the new max is 135.
    return STDnm_TableDouble(dnm, i, count * 5 / 4 + n);
}

int32_t STDnm_FreeTable(STDnm *dnm, int32_t i)
{
    if (!dnm || i < 0 || i >= ST_DNM_NUM_TABLES)
        return -1;
    return STTable_Free(&dnm->tables[i], reinterpret_cast<uint32_t *>(STDnm_TableCountSlot(dnm, i)),
                        STDnm_TablePointerSlot(dnm, i));
}

void STDnm_FreeTables(STDnm *dnm)
{
    if (!dnm)
        return;
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i)
        STDnm_FreeTable(dnm, i);
}

STDbg *STDbg_New(void)
{
    STDbg *dbg = static_cast<STDbg *>(gen_calloc_hook(1, sizeof(STDbg)));
    // These are indexes, for which the zero left by the allocation would mean the first entry; -1
    // means none.
    dbg->iSymGlobal = -1;
    dbg->iDlo = -1;
    dbg->lastIProc = -1;
    return dbg;
}

void STDbg_Free(STDbg *dbg)
{
    if (!dbg)
        return;
    // Both calls take the record itself, so they come before its tables and the record are freed.
    // refCount is not looked at here: the caller must know that nobody still uses the record.
    STDbg_PairMapFree(dbg);
    STDbg_BuildFreeInfo(dbg);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        gen_free_and_clear(STDbg_TablePointerSlot(dbg, i));
    ST_OffsetSetFree(&dbg->appliedLoadOffsets);
    ST_OffsetSetFree(&dbg->appliedAttachOffsets);
    gen_free_hook(dbg->name);
    gen_free_hook(dbg->magic);
    gen_free_hook(dbg);
}

int32_t STDbg_TableEntrySize(const STDbg *dbg, int32_t i)
{
    // Frames hold no records of kind 0 and cannot hold an unknown kind.
    if (i == 6 && dbg && dbg->frameKind != 1 && dbg->frameKind != 2)
        return dbg->frameKind == 0 ? 0 : -1;
    return (i >= 0 && i < ST_DBG_NUM_TABLES) ? kDbgEntrySizes[i] : -1;
}

int32_t *STDbg_TableCountSlot(STDbg *dbg, int32_t i)
{
    if (!dbg || i < 0 || i >= ST_DBG_NUM_TABLES)
        return nullptr;
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(dbg) + kDbgSlots[i].count);
}

void **STDbg_TablePointerSlot(STDbg *dbg, int32_t i)
{
    if (!dbg || i < 0 || i >= ST_DBG_NUM_TABLES)
        return nullptr;
    return reinterpret_cast<void **>(reinterpret_cast<char *>(dbg) + kDbgSlots[i].entries);
}

int32_t STDbg_TableSizeTo(STDbg *dbg, int32_t i, int32_t n)
{
    if (!dbg || i < 0 || i >= ST_DBG_NUM_TABLES || n < 0)
        return -1;
    // Storage for Frames is sized by sizeof(ST_Frame) whatever frameKind says, though
    // STDbg_TableEntrySize answers 0 or -1 for some kinds. Entries dropped by a smaller n are not
    // cleared, so growing back within the max brings their old contents into view.
    if (grow(STDbg_TablePointerSlot(dbg, i), &dbg->tableMax[i], *STDbg_TableCountSlot(dbg, i), n,
             kDbgEntrySizes[i]) != 0)
        return -1;
    *STDbg_TableCountSlot(dbg, i) = n;
    return 0;
}

_ST_Sym *STDbg_SymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm)
{
    if (!dbg)
        return nullptr;
    // The max alone is not enough to go by, since it can be set while there is no block.
    if (dbg->symsCount + 1 > dbg->tableMax[STDBG_SYMS] || !dbg->syms) {
        void *entries = dbg->syms;
        if (grow(&entries, &dbg->tableMax[STDBG_SYMS], dbg->symsCount, -1, sizeof(_ST_Sym)) != 0)
            ST_Fatal("[STDbg_SymAdd]: table size limit exceeded");
        dbg->syms = static_cast<_ST_Sym *>(entries);
    }
    // The pointer returned is good only until the table next grows; keep the symbol's index to
    // refer to it for longer.
    _ST_Sym *sym = &dbg->syms[dbg->symsCount++];
    // The slot may hold an earlier symbol if the count was lowered, so it is cleared before the -1
    // defaults are set.
    memset(sym, 0, sizeof *sym);
    sym->index = -1;
    sym->lifeTimeIAux = -1;
    sym->iSym = -1;
    sym->sc = static_cast<uint8_t>(sc);
    sym->st = static_cast<uint8_t>(st);
    sym->stm = static_cast<uint8_t>(stm);
    sym->dbg = dbg;
    return sym;
}
