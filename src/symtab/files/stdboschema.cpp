// The tables of a per-object debug file and the load configurations that
// pick which of them a reader loads.
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/sttable.h"

namespace {

// The position of a name is the table number used throughout: the index into dbg->tables and the
// bit number in the configuration masks. Reordering the names would make STDbg_TableName describe
// the wrong table.
const char *const kTableNames[ST_DBG_NUM_TABLES] = {
    "Strings",
    "Files",
    "Procs",
    "Syms",
    "AuxTypes",
    "Auxs",
    "Frames",
    "Typedefs",
    "HashDefineHashs",
    "HashDefines",
    "Lines",
    "Static Calls",
    "Cross References",
    "Sym Copy Forward",
    "Attributes",
    "References / Location",
    "Include References",
    "IAux Indirects",
    "Code Trees",
    "Actual Calls",
    "Stack Frames / Function Offset",
};

// Indexed by configuration; 0 and 1 load everything, 2 nothing at all.
const uint32_t kConfigurationMasks[] = {
    0x1FFFFF, 0x1FFFFF, 0,       0x4001,  0x4045,   0x4003,   0x4047,
    0x4805,   0x700B,   0x2703B, 0x6009,  0x26039,  0x2607D,  0x14003,
    0x4845,   0x4445,   0x84001, 0x104001, 0x4447,  0x2647D,
};

enum : int32_t {
    OPT_REPORT_TABLE_DOUBLING = 17,
    OPT_MAP_DBO = 32,
    OPT_MAP_DLO = 33,
};

// Guards the indexing of kTableNames and dbg->tables; a negative number is refused as well as one
// past the end.
bool known_table(int32_t i)
{
    return i >= 0 && i < ST_DBG_NUM_TABLES;
}

// Bytes of one entry while a table grows; Frames of an unknown record kind
// grow by their largest record.
uint32_t growth_entry_size(const STDbg *dbg, int32_t i)
{
    int32_t size = STDbg_TableEntrySize(dbg, i);
    return size > 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(sizeof(ST_Frame));
}

}  // namespace

const char *STDbg_TableName(const STDbg *, int32_t i)
{
    return known_table(i) ? kTableNames[i] : "Unknown";
}

// Gives 0 for a null dbg or an unknown number, which a caller cannot tell from an empty table.
int32_t STDbg_TableMaxFromITable(const STDbg *dbg, int32_t i)
{
    return dbg && known_table(i) ? dbg->tables[i].max : 0;
}

// Failure is -1 here, because 0 could be an offset held in the directory.
int64_t STDbg_TableOffsetFromITable(const STDbg *dbg, int32_t i)
{
    return dbg && known_table(i) ? static_cast<int64_t>(dbg->tables[i].offset) : -1;
}

// Any value of which other than 0 selects tag_b.
uint8_t STDbg_TableAttribute(const STDbg *dbg, int32_t i, int32_t which)
{
    if (!dbg || !known_table(i))
        return 0;
    return which == 0 ? dbg->tables[i].tag_a : dbg->tables[i].tag_b;
}

// Bit i of the result stands for table i. Configuration 3, for example, gives 0x4001, bits 0 and
// 14, so Strings and Attributes. A number outside the array is reported and then treated as a wish
// for all tables.
uint32_t STDbg_TableMaskFromLoadConfiguration(int32_t configuration)
{
    const int32_t known = static_cast<int32_t>(sizeof kConfigurationMasks / sizeof kConfigurationMasks[0]);
    if (configuration < 0 || configuration >= known) {
        ST_Error("Unknown load configuration");
        return STDBG_ALL_TABLES;
    }
    return kConfigurationMasks[configuration];
}

bool STDbg_IsTableLoaded(const STDbg *dbg, int32_t i)
{
    if (!dbg || !known_table(i))
        return false;
    // Storage decides first: a table that has it counts as loaded even if the configuration leaves
    // it out. The const_cast is needed only to call the slot helper; the slot is just read.
    if (*STDbg_TablePointerSlot(const_cast<STDbg *>(dbg), i))
        return true;
    // Without storage the answer is what the configuration would load, not proof that a read took
    // place.
    return (STDbg_TableMaskFromLoadConfiguration(dbg->loadConfiguration) >> i) & 1;
}

bool STDbg_IsTableDone(const STDbg *dbg, int32_t i)
{
    return dbg && known_table(i) && (dbg->tables[i].flags & ST_TABLE_DONE);
}

int32_t STDbg_ApplyLoadConfiguration(STDbg *dbg)
{
    dbg->loadedTableMask = STDbg_TableMaskFromLoadConfiguration(dbg->loadConfiguration);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        STTable &t = dbg->tables[i];
        // A table already done keeps its skipped flag as it was, so a change of configuration
        // affects only tables still to be handled.
        if (t.flags & ST_TABLE_DONE)
            continue;
        if ((dbg->loadedTableMask >> i) & 1)
            t.flags &= static_cast<uint8_t>(~ST_TABLE_SKIPPED);
        else
            t.flags |= ST_TABLE_SKIPPED;
    }
    return 0;
}

int32_t STDbg_ResetProcCache(STDbg *dbg)
{
    dbg->lastIProc = -1;
    dbg->procsSortedState = 0;
    return 0;
}

int32_t STDbg_MapTables(GFile *gf, STDbg *dbg, int32_t writing)
{
    // Declining to map is not an error: the result is 0 here too, and the table flags stay as they
    // were.
    if (!gf || !dbg || writing || !STConfig_GetOption(dbg->fIsDlOFile ? OPT_MAP_DLO : OPT_MAP_DBO))
        return 0;
    gf_open_memory_map(gf, 1, nullptr, nullptr);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        STTable &t = dbg->tables[i];
        if (t.max == 0)
            continue;
        // Only these two tables can become mapped; other tables with entries have the flag
        // cleared.
        bool mappable = (i == STDBG_STRINGS && gf_can_map_hd_storage(gf, 1)) ||
                        (i == STDBG_SYM_COPY_FORWARD && gf_can_map_hd_storage(gf, 4));
        if (mappable)
            t.flags |= ST_TABLE_MAPPED;
        else
            t.flags &= static_cast<uint8_t>(~ST_TABLE_MAPPED);
    }
    return 0;
}

// A negative newMax asks for room for -newMax more entries and lets STTable_GrowMax choose the new
// maximum; zero or more is the exact maximum. Count and maximum are stored only after the resize
// succeeds. Shrinking a table of 10 entries to 6 reports an error, still resizes, and leaves both
// at 6.
int32_t STDbg_TableDouble(STDbg *dbg, int32_t i, int32_t newMax)
{
    if (!dbg || !known_table(i))
        return -1;
    int32_t *count = STDbg_TableCountSlot(dbg, i);
    const int32_t held = *count;
    if (newMax < 0) {
        const int32_t oldMax = dbg->tables[i].max;
        newMax = STTable_GrowMax("STDbg_TableDouble", STDbg_TableName(dbg, i), growth_entry_size(dbg, i), held,
                                 -newMax);
        if (newMax < 0)
            return -1;
        if (STConfig_GetOption(OPT_REPORT_TABLE_DOUBLING))
            ST_Report("[STDbg_TableDouble] %s from %d to %d", STDbg_TableName(dbg, i), oldMax, newMax);
    }
    // Entries beyond a smaller max are gone: the count never names them.
    if (newMax < held)
        ST_Error("table is shrinking from %d to %d entries\n", held, newMax);
    if (STDbg_TableSizeTo(dbg, i, newMax) != 0)
        return -1;
    *count = held < newMax ? held : newMax;
    dbg->tables[i].max = newMax;
    return 0;
}

int32_t STDbg_GrowTableBy(STDbg *dbg, int32_t i, int32_t n)
{
    // A request for 0 or fewer entries becomes a request for one, since passing 0 on would mean an
    // exact maximum of 0.
    return STDbg_TableDouble(dbg, i, n > 0 ? -n : -1);
}

// Unlike STDbg_TableDouble, which keeps the count of entries held, this makes the count equal to
// the new maximum. Entries added this way are counted at once, so the caller has to fill them.
int32_t STDbg_SetTableMax(STDbg *dbg, int32_t i, int32_t n)
{
    if (!dbg || !known_table(i) || n < 0)
        return -1;
    if (STDbg_TableDouble(dbg, i, n) != 0)
        return -1;
    *STDbg_TableCountSlot(dbg, i) = n;
    return 0;
}

int32_t STDbg_SetTableMaxFromTable(STDbg *dbg, int32_t i, int32_t j, int32_t n)
{
    if (!dbg || !known_table(j))
        return -1;
    // Table i is checked by the callee. A negative sum would be taken as a request to grow.
    return STDbg_TableDouble(dbg, i, dbg->tables[j].max + n);
}
