// Per-object debug files: table schema, load configurations, header by
// format version, version acceptance and the header's checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stencode.h"
#include "symtab/st_files.h"
#include "symtab/st_messages.h"

namespace {

// Builds a record for header tests only: the directory is filled with made-up offsets and counts,
// but no table has storage. Most fields get values of their own, so that a reader that swaps two
// of them is noticed. The values also have to pass the header checks, or every round trip would be
// refused.
STDbg *header_record(uint32_t version, bool dlo)
{
    STDbg *d = STDbg_New();
    d->version = version;
    d->name = gen_strdup("m.dbo");
    d->magic = gen_strdup("m.o@1234");
    d->addressMode = 2;
    d->fIsDlOFile = dlo ? 1 : 0;
    d->hasAddresses = 1;
    d->fBrowseInfo = 1;
    d->headerByte7 = 7;
    d->producerType = 5;
    d->headerByte9 = 9;
    // Flags 0, 1, 6, 7 and 8 are set. Flag 8 does not fit in one byte, so this value shows whether
    // the wider field of version 21 and later is kept whole.
    d->producerFlags = 0x1C3;
    d->language = 3;
    d->lcAbiStyle = 1;
    d->lcAbiVersion = 2;
    d->lcMangleStyle = 3;
    d->lcMangleVersion = 4;
    d->compilationHostType = 5;
    d->headerByte14 = 14;
    d->fCodeCoverageAnalysis = 2;
    d->headerFlagBits = 3;
    d->headerByte17 = 17;
    // Must stay within the symbol table's max, which is 10 + 3 = 13 here.
    d->iSymGlobal = 4;
    d->dnmStringBase = 1000;
    d->numDnmStrings = 77;
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        d->tables[i].offset = 0x100 + 0x10 * static_cast<uint64_t>(i);
        d->tables[i].max = 10 + i;
        // This gives 0, 1 or 2, below each table's max of 10 to 30, because the checks refuse a
        // second count that exceeds the max.
        d->tables[i].second_count = static_cast<uint32_t>(i % 3);
        // The frames entry has tags of its own, 2 and 3. They stand apart from the 0 and 1 of the
        // other tables, so an entry read from the wrong place shows up.
        d->tables[i].tag_a = static_cast<uint8_t>(i == STDBG_FRAMES ? 2 : i & 1);
        d->tables[i].tag_b = static_cast<uint8_t>(i == STDBG_FRAMES ? 3 : 0);
    }
    return d;
}

// The bytes of a header written at a version, with the container's kind.
std::vector<uint8_t> header_bytes(STDbg *d)
{
    FILE *f = tmpfile();
    GFile g;
    int64_t directory = 0;
    EXPECT_NE(gf_open_write(&g, f, "h", d->fIsDlOFile ? 2 : 1, 0, 2, 0, 0), nullptr);
    // The header comes first because it reports where the directory lies, and STDbg_WriteOffsets
    // needs that position to put the offsets in. The bytes are collected before the temporary file
    // is closed and disappears.
    EXPECT_EQ(STDbg_WriteHeader(&g, d, &directory), 0);
    EXPECT_EQ(STDbg_WriteOffsets(&g, d, directory), 0);
    std::vector<uint8_t> bytes = st_stream_bytes(f);
    gf_close(&g);
    fclose(f);
    return bytes;
}

// Reads a header back; null when refused.
STDbg *read_header(const std::vector<uint8_t> &bytes)
{
    FILE *f = st_stream_of(bytes);
    GFile g;
    STDbg *d = STDbg_New();
    // The name is set before reading because the reader's messages quote it, and the tests look
    // for "m.dbo" in them.
    d->name = gen_strdup("m.dbo");
    // Starting from 1 makes a container that does not open count as a refusal. The version is
    // checked before the header is read, since the layout of the header depends on it. A refused
    // record is freed here; one that is returned belongs to the caller.
    int32_t r = 1;
    if (gf_open_read(&g, f, "h") != nullptr) {
        r = STDbg_CheckVersion(&g, d);
        if (r == 0)
            r = STDbg_ReadHeader(&g, d);
        gf_close(&g);
    }
    fclose(f);
    if (r != 0) {
        STDbg_Free(d);
        return nullptr;
    }
    return d;
}

// The record a reader gives back for one written at version v.
void expect_header_equal(const STDbg *w, const STDbg *r)
{
    // A field that the format did not yet store is expected to be 0 whatever the written record
    // held. At version 20, for instance, lcMangleVersion comes back as 0 although 4 was set.
    const uint32_t v = w->version;
    EXPECT_EQ(r->version, v);
    EXPECT_STREQ(r->magic, w->magic);
    EXPECT_EQ(r->addressMode, w->addressMode);
    EXPECT_EQ(r->fIsDlOFile, w->fIsDlOFile);
    // Before version 15 this is taken from the file kind: a .dbo at version 14 reads as having no
    // addresses although the record had 1.
    EXPECT_EQ(r->hasAddresses, v >= 15 ? w->hasAddresses : w->fIsDlOFile);
    EXPECT_EQ(r->fBrowseInfo, w->fBrowseInfo);
    EXPECT_EQ(r->producerType, v >= 12 ? w->producerType : 0);
    EXPECT_EQ(r->headerByte9, v >= 12 ? w->headerByte9 : 0);
    // Before 21 one byte, whose bit 7 stands for flag 8 as well.
    uint32_t flags = v >= 21 ? w->producerFlags : v >= 12 ? ((w->producerFlags & 0xFF) | 0x100) : 0;
    // At version 20 a written 0x83 is expected back as 0x183. The formula adds flag 8 without
    // looking at flag 7, so a record of versions 12 to 20 passed in here must have flag 7 set.
    EXPECT_EQ(r->producerFlags, flags);
    EXPECT_EQ(r->language, v >= 14 ? w->language : 0);
    EXPECT_EQ(r->lcMangleVersion, v >= 23 ? w->lcMangleVersion : 0);
    EXPECT_EQ(r->fCodeCoverageAnalysis, v >= 27 ? w->fCodeCoverageAnalysis : 0);
    EXPECT_EQ(r->headerFlagBits, v >= 27 ? w->headerFlagBits : 0);
    EXPECT_EQ(r->headerByte17, v >= 27 ? w->headerByte17 : 0);
    EXPECT_EQ(r->iSymGlobal, w->iSymGlobal);
    // A .dbo carries no string range, so the 1000 and 77 that header_record sets for both kinds
    // are expected back as 0.
    EXPECT_EQ(r->dnmStringBase, w->fIsDlOFile ? w->dnmStringBase : 0u);
    EXPECT_EQ(r->numDnmStrings, w->fIsDlOFile ? w->numDnmStrings : 0u);
    EXPECT_EQ(r->numTables, ST_DBG_NUM_TABLES);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        EXPECT_EQ(r->tables[i].offset, w->tables[i].offset) << i;
        EXPECT_EQ(r->tables[i].max, w->tables[i].max) << i;
        EXPECT_EQ(r->tables[i].second_count, w->tables[i].second_count) << i;
        EXPECT_EQ(r->tables[i].tag_a, w->tables[i].tag_a) << i;
        EXPECT_EQ(r->tables[i].tag_b, w->tables[i].tag_b) << i;
    }
    // header_record sets neither field, so these are fixed expectations and not values taken from
    // w. They go with the tags 2 and 3 that it gives the frames entry.
    EXPECT_EQ(r->frameKind, 2);
    EXPECT_EQ(r->frameFlag, 1);
}

}  // namespace

TEST(StDbgSchema, TableNamesAndEntrySizes)
{
    STDbg *d = STDbg_New();
    EXPECT_STREQ(STDbg_TableName(d, 0), "Strings");
    EXPECT_STREQ(STDbg_TableName(d, 15), "References / Location");
    EXPECT_STREQ(STDbg_TableName(d, 20), "Stack Frames / Function Offset");
    EXPECT_STREQ(STDbg_TableName(d, 21), "Unknown");
    EXPECT_STREQ(STDbg_TableName(d, -1), "Unknown");
    EXPECT_EQ(STDbg_TableEntrySize(d, 21), -1);
    EXPECT_EQ(STDbg_TableEntrySize(d, 2), 104);
    EXPECT_EQ(STDbg_TableEntrySize(d, 3), 72);
    // Frames: nothing for kind 0, 24 bytes for 1 and 2, no size otherwise.
    const struct {
        uint8_t kind;
        int32_t size;
    } frames[] = {{0, 0}, {1, 24}, {2, 24}, {3, -1}};
    for (const auto &c : frames) {
        d->frameKind = c.kind;
        EXPECT_EQ(STDbg_TableEntrySize(d, STDBG_FRAMES), c.size) << int(c.kind);
    }
    // The last valid index is 20. Asking for table 21 must give a neutral answer, max 0, offset -1
    // and attribute 0, and not read past the directory.
    EXPECT_EQ(STDbg_TableMaxFromITable(d, 21), 0);
    EXPECT_EQ(STDbg_TableOffsetFromITable(d, 21), -1);
    EXPECT_EQ(STDbg_TableAttribute(d, 21, 0), 0);
    STDbg_Free(d);
}

TEST(StDbgSchema, LoadConfigurations)
{
    StMessages messages;
    // Bit i of a mask stands for table i. Configuration 3 gives 0x4001, tables 0 and 14; 16 and 17
    // add table 19 and table 20 to those. Configurations 0 and 1 set all 21 bits.
    const struct {
        int32_t configuration;
        uint32_t mask;
    } cases[] = {{0, 0x1FFFFF}, {1, 0x1FFFFF}, {2, 0},       {3, 0x4001},    {4, 0x4045},
                 {8, 0x700B},   {9, 0x2703B},  {13, 0x14003}, {15, 0x4445}, {16, 0x84001},
                 {17, 0x104001}, {19, 0x2647D}};
    for (const auto &c : cases)
        EXPECT_EQ(STDbg_TableMaskFromLoadConfiguration(c.configuration), c.mask) << c.configuration;
    // Checked before the unknown number is tried, so it proves that none of the known
    // configurations gives a message.
    EXPECT_EQ(messages.size(), 0u);
    // An unknown configuration falls back to loading everything, with a message, and does not
    // leave tables out.
    EXPECT_EQ(STDbg_TableMaskFromLoadConfiguration(25), STDBG_ALL_TABLES);
    EXPECT_NE(messages.last().find("Unknown load configuration"), std::string::npos);
    EXPECT_EQ(STDbg_TableMaskFromLoadConfiguration(20), STDBG_ALL_TABLES);
}

TEST(StDbgSchema, ApplyLoadConfigurationAndLoadedTables)
{
    STDbg *d = STDbg_New();
    d->loadConfiguration = 15;
    // Table 3 is not in mask 0x4445, so without this flag it would be marked as skipped. It keeps
    // the flag, yet counts as not loaded below, because it has no storage and the mask leaves it
    // out.
    d->tables[STDBG_SYMS].flags = ST_TABLE_DONE;  // read before: left as it is
    EXPECT_EQ(STDbg_ApplyLoadConfiguration(d), 0);
    EXPECT_EQ(d->loadedTableMask, 0x4445u);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        bool wanted = (0x4445u >> i) & 1;
        if (i == STDBG_SYMS)
            EXPECT_EQ(d->tables[i].flags, ST_TABLE_DONE);
        else
            EXPECT_EQ((d->tables[i].flags & ST_TABLE_SKIPPED) != 0, !wanted) << i;
        EXPECT_EQ(STDbg_IsTableLoaded(d, i), wanted) << i;
    }
    // Storage that is there counts as loaded whatever the configuration.
    ASSERT_EQ(STDbg_TableSizeTo(d, STDBG_CROSS_REFERENCES, 2), 0);
    EXPECT_TRUE(STDbg_IsTableLoaded(d, STDBG_CROSS_REFERENCES));
    // A wider configuration clears the mark again.
    d->loadConfiguration = 0;
    // Applying again works out the marks from the new configuration, so a table skipped under 15
    // becomes available under 0. The next step goes the other way: the empty mask of configuration
    // 2 skips even the strings.
    STDbg_ApplyLoadConfiguration(d);
    EXPECT_EQ(d->tables[STDBG_CROSS_REFERENCES].flags & ST_TABLE_SKIPPED, 0);
    d->loadConfiguration = 2;
    STDbg_ApplyLoadConfiguration(d);
    EXPECT_NE(d->tables[STDBG_STRINGS].flags & ST_TABLE_SKIPPED, 0);
    STDbg_Free(d);
}

// Tables grow keeping their entries and count; a negative max asks for room
// for that many more.
TEST(StDbgSchema, TablesGrowKeepingTheirEntries)
{
    STDbg *d = STDbg_New();
    ASSERT_EQ(STDbg_SetTableMax(d, STDBG_PROCS, 3), 0);
    // Setting the max also raises the count to 3, while growing by 100 below adds room only and
    // leaves the count alone.
    EXPECT_EQ(d->procsCount, 3);
    d->procs[2].iSym = 7;
    ASSERT_EQ(STDbg_GrowTableBy(d, STDBG_PROCS, 100), 0);
    EXPECT_EQ(d->procsCount, 3);
    // Growing may reserve more than was asked for, so only the lower bound of 3 + 100 is checked.
    EXPECT_GE(d->tables[STDBG_PROCS].max, 103);
    EXPECT_EQ(d->procs[2].iSym, 7);
    EXPECT_EQ(d->procs[102].iSym, 0);  // new room is zeroed
    // Growing an empty table by 0 still has to leave room for at least one entry.
    ASSERT_EQ(STDbg_GrowTableBy(d, STDBG_LINES, 0), 0);
    EXPECT_GE(d->tables[STDBG_LINES].max, 1);
    // Only the max of the symbol table is set, without storage, because the call below reads
    // nothing else from it: 40 + 2 gives room for 42 auxiliaries.
    d->tables[STDBG_SYMS].max = 40;
    ASSERT_EQ(STDbg_SetTableMaxFromTable(d, STDBG_AUXS, STDBG_SYMS, 2), 0);
    EXPECT_EQ(d->tables[STDBG_AUXS].max, 42);
    // Index 41 is the last of the 42 entries, so this write touches the end of the new storage.
    // The count stays 0 even though there is room.
    d->auxs[41] = 5;
    EXPECT_EQ(d->auxsCount, 0);
    {
        StMessages messages;
        // Indexes on either side of the valid range are refused with -1 before any table is
        // touched.
        EXPECT_EQ(STDbg_TableDouble(d, 21, 4), -1);
        EXPECT_EQ(STDbg_SetTableMax(d, -1, 4), -1);
        // A smaller max never leaves the count beyond it.
        EXPECT_EQ(STDbg_TableDouble(d, STDBG_PROCS, 2), 0);
        // The count was 3 and follows the max down to 2, so the entry at index 2 is given up and a
        // message says so.
        EXPECT_EQ(d->procsCount, 2);
        EXPECT_NE(messages.last().find("table is shrinking"), std::string::npos);
    }
    // No stream maps a table here: nothing is marked mapped.
    d->tables[STDBG_STRINGS].max = 10;
    d->tables[STDBG_STRINGS].flags = ST_TABLE_MAPPED;
    // With a null stream the call reports success and has nothing to map.
    EXPECT_EQ(STDbg_MapTables(nullptr, d, 0), 0);
    // This record was made by STDbg_New and never read from a file, so there is no header to read
    // again and the call returns 1.
    EXPECT_EQ(STDbg_ReadHeaderAgain(d), 1);
    STDbg_Free(d);
}

TEST(StDbgHeader, RoundTripsAtEveryFormatVersion)
{
    StMessages messages;
    // The versions lie on both sides of the limits in expect_header_equal: 20 and 21 for the wide
    // flags, 24 and 27 for the coverage fields, 12 and 14 for the language, 8 and 12 for the
    // producer. Version 5 is the oldest one accepted.
    for (uint32_t v : {42u, 41u, 36u, 32u, 30u, 29u, 27u, 24u, 21u, 20u, 17u, 14u, 12u, 8u, 5u}) {
        for (bool dlo : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(v) + (dlo ? " .dlo" : " .dbo"));
            STDbg *w = header_record(v, dlo);
            // 0x83 has flag 7 but not flag 8, so it shows that the single byte of the older
            // formats brings flag 8 back on its own.
            if (v < 21)
                w->producerFlags = 0x83;
            STDbg *r = read_header(header_bytes(w));
            ASSERT_NE(r, nullptr);
            expect_header_equal(w, r);
            STDbg_Free(r);
            STDbg_Free(w);
        }
    }
}

TEST(StDbgHeader, VersionsAcceptedAndRefused)
{
    StMessages messages;
    STDbg *w = header_record(41, false);
    // The cases sit at the edges of the accepted range: 4 is refused and 5 reads, 42 reads with a
    // message, and 43 is refused.
    const struct {
        uint32_t version;
        bool reads;
        const char *message;  // null: none
    } cases[] = {
        {4, false, "\"m.dbo\" has version 4, which is no longer supported"},
        {5, true, nullptr},
        {41, true, nullptr},
        {42, true, "\"m.dbo\" has version 42, which is the development version"},
        {43, false, "only supports up to version 41"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        messages.clear();
        // Only the version changes between the cases. The same record is written again each time,
        // so a different outcome can only come from the version.
        w->version = c.version;
        std::vector<uint8_t> bytes = header_bytes(w);
        STDbg *r = read_header(bytes);
        EXPECT_EQ(r != nullptr, c.reads);
        if (c.message) {
            ASSERT_GE(messages.size(), 1u);
            // The first message is the one checked, because a refusal may be followed by others.
            EXPECT_NE(messages.all()[0].text.find(c.message), std::string::npos) << messages.all()[0].text;
        } else {
            EXPECT_EQ(messages.size(), 0u);
        }
        STDbg_Free(r);
    }
    STDbg_Free(w);
}

TEST(StDbgHeader, NullMarkerWarnsAndReads)
{
    StMessages messages;
    STDbg *w = header_record(41, true);
    // The record owns its marker, so the old string is released before the pointer is cleared.
    gen_free_hook(w->magic);
    w->magic = nullptr;
    STDbg *r = read_header(header_bytes(w));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->magic, nullptr);
    // The missing marker gives exactly one message and does not stop the header from being read.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.last().find("\"m.dbo\" has a NULL magic string\n"), std::string::npos);
    STDbg_Free(r);
    STDbg_Free(w);
}

TEST(StDbgHeader, DirectoryEntriesBeyondTheKnownTablesAreDropped)
{
    STDbg *w = header_record(36, false);
    std::vector<uint8_t> bytes = header_bytes(w);
    // Patch the count to 22 and add one more offset and size entry: the
    // offsets (8 bytes each from version 36) end where the sizes begin.
    const size_t sizes_bytes = ST_DBG_NUM_TABLES * 10;
    // Counted from the end: 210 bytes of sizes, 168 bytes of offsets and then the count byte
    // itself, 379 bytes before the end. The assertion after it confirms that the position is right
    // before the byte is changed.
    const size_t count_at = bytes.size() - sizes_bytes - ST_DBG_NUM_TABLES * 8 - 1;
    ASSERT_EQ(bytes[count_at], ST_DBG_NUM_TABLES);
    bytes[count_at] = 22;
    const size_t sizes_at = bytes.size() - sizes_bytes;
    const uint8_t extra_offset[8] = {0, 0, 0, 0, 0, 0, 0x7F, 0xFF};
    // The new offset goes between the offsets and the sizes, and the new size entry goes at the
    // very end, so both lists have 22 entries in order. sizes_at has to be worked out before this
    // insertion moves the sizes.
    bytes.insert(bytes.begin() + static_cast<long>(sizes_at), extra_offset, extra_offset + 8);
    // Four bytes of max (9), four of second count (1) and one byte for each tag.
    const uint8_t extra_size[10] = {0, 0, 0, 9, 0, 0, 0, 1, 5, 6};
    bytes.insert(bytes.end(), extra_size, extra_size + 10);
    STDbg *r = read_header(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numTables, 22);
    // The record keeps the count from the file, 22. It is set back to 21 so that the shared
    // comparison can be used for the tables that were kept.
    r->numTables = ST_DBG_NUM_TABLES;
    expect_header_equal(w, r);
    STDbg_Free(r);
    STDbg_Free(w);
}

TEST(StDbgHeader, ChecksNameTheBadField)
{
    StMessages messages;
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*damage)(STDbg *);
        const char *message;
    };
    // Each case breaks one field of a header that otherwise reads. Two limits depend on the
    // directory: symbol 14 is one above the symbol table's max of 13, and a second count of 21
    // exceeds the max of 15 that table 5 has.
    const Case cases[] = {
        {[](STDbg *d) { d->language = 17; }, "[STDbg_CheckHeadSanity] Invalid language (17)"},
        {[](STDbg *d) { d->producerType = 33; }, "[STDbg_CheckHeadSanity] Invalid producerType (33)"},
        {[](STDbg *d) { d->compilationHostType = 7; }, "[STDbg_CheckHeadSanity] Invalid compilationHostType (7)"},
        {[](STDbg *d) { d->lcMangleVersion = 17; }, "[STDbg_CheckHeadSanity] Invalid lcMangleVersion (17)"},
        {[](STDbg *d) { d->fCodeCoverageAnalysis = 3; },
         "[STDbg_CheckHeadSanity] Invalid fCodeCoverageAnalysis (3)"},
        {[](STDbg *d) { d->iSymGlobal = 10 + STDBG_SYMS + 1; }, "[STDbg_CheckHeadSanity] Invalid iSymGlobal (14)"},
        {[](STDbg *d) { d->tables[5].second_count = 21; },
         "[STDbg_CheckHeadSanity] Invalid max 21 for table with index 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        STDbg *w = header_record(41, true);
        // The damage is done before writing, so the bad value travels through the file and it is
        // the reader that has to refuse it.
        c.damage(w);
        STDbg *r = read_header(header_bytes(w));
        EXPECT_EQ(r, nullptr);
        bool found = false;
        for (const StMessage &m : messages.all())
            found = found || m.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(found);
        STDbg_Free(w);
    }
    // With the checks off the same header reads.
    ST_SetDebugFlagFNumber(ST_OPT_NO_SANITY_CHECK, 1);
    STDbg *w = header_record(41, true);
    w->language = 17;
    STDbg *r = read_header(header_bytes(w));
    // The checks are switched on again before the assertion, so that a failure here does not leave
    // them off for later tests.
    ST_SetDebugFlagFNumber(ST_OPT_NO_SANITY_CHECK, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->language, 17);
    STDbg_Free(r);
    STDbg_Free(w);
}
