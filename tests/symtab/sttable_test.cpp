// Table directory, markers, byte/u32/packed tables, storage and growth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genexit.h"
#include "st_files.h"
#include "st_messages.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stencode.h"
#include "symtab/files/sttable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets an option for one scope. The old value is read in the initialiser list, before the body
// changes it, and the destructor puts it back even when an ASSERT leaves the test early.
class OptionGuard {
public:
    OptionGuard(int32_t n, int32_t v) : n_(n), old_(STConfig_GetOption(n)) { ST_SetDebugFlagFNumber(n, v); }
    ~OptionGuard() { ST_SetDebugFlagFNumber(n_, old_); }

private:
    int32_t n_, old_;
};

// -1 means that the exit hook has not been called since the last ExitGuard was made.
int exit_code = -1;
// Records the code and returns, so the process lives on and the code after a fatal error keeps
// running in the tests.
void keep_exit_code(int32_t code) { exit_code = code; }

// Redirects fatal exits for one scope. Without it the checks on fatal errors would end the whole
// test program. The previous hook is restored on leaving.
class ExitGuard {
public:
    ExitGuard() : saved_(gen_exit_hook) { gen_exit_hook = keep_exit_code; exit_code = -1; }
    ~ExitGuard() { gen_exit_hook = saved_; }

private:
    gen_exit_fn saved_;
};

// The names are compared exactly, including case: the last two begin with a capital letter, the
// others do not.
TEST(STTableOptions, SlotsNamed)
{
    ST_InitDebugFlagNames();
    EXPECT_STREQ(STConfig_GetOptionName(ST_OPT_KEEP_LOADED_TABLE), "keepLoadedTable");
    EXPECT_STREQ(STConfig_GetOptionName(ST_OPT_STRESS_TABLE_DOUBLING), "stressTableDoubling");
    EXPECT_STREQ(STConfig_GetOptionName(ST_OPT_TRASH_OLD_TABLE_AFTER_GROWING), "trashOldTableAfterGrowing");
    EXPECT_STREQ(STConfig_GetOptionName(ST_OPT_TABLE_OVERFLOW_FIXES), "TableOverflowFixes");
    EXPECT_STREQ(STConfig_GetOptionName(ST_OPT_FORCE_TABLE_OVERFLOW), "ForceTableOverflow");
}

TEST(STTableIO, MarkersPositionsAndInlineTables)
{
    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 0, 2, 0, 0), nullptr);
    // A known start makes every later position easy to work out: data at 100 to 102, the 8-byte
    // marker at 103 to 110, inline data at 111 and 112.
    gf_seek(&gf, 100);
    uint8_t bytes[3] = {1, 2, 3};
    void *storage = bytes;
    uint32_t count = 3;
    STTable t{};
    t.max = 3;
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &t, &count, &storage, 1, 1), 0);
    EXPECT_EQ(t.offset, 100u);
    EXPECT_TRUE(t.flags & ST_TABLE_DONE);
    // An empty table writes neither data nor marker and keeps offset 0. The next table therefore
    // starts at 100 + 3 + 8 = 111.
    STTable empty{};
    uint32_t zero = 0;
    void *none = nullptr;
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &empty, &zero, &none, 1, 1), 0);
    EXPECT_EQ(empty.offset, 0u);
    STTable in{};
    in.max = 2;
    uint32_t two = 2;
    // The fifth argument chooses between a table with a marker and an inline one; here it is 0, so
    // the two bytes end the file at 113.
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &in, &two, &storage, 0, 1), 0);
    EXPECT_EQ(in.offset, 111u);
    gf_close(&gf);
    Bytes all = st_stream_bytes(f);
    ASSERT_EQ(all.size(), 113u);
    EXPECT_EQ(std::string(all.begin() + 103, all.begin() + 111), "[ENDTBL]");
    EXPECT_EQ(all[111], 1);
    EXPECT_EQ(all[112], 2);

    // Reading: the table seeks to its offset; the empty one does not move.
    fseek(f, 0, SEEK_SET);
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    STTable r = t;
    // The written record is marked as done, and a done table is not read again. Clearing the flags
    // makes the copy readable.
    r.flags = 0;
    uint32_t rcount = 0;
    void *rstore = nullptr;
    ASSERT_EQ(STTable_AllocForRead(&r, &rcount, &rstore, 1, &gf), 0);
    EXPECT_EQ(rcount, 3u);
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &r, &rcount, &rstore, 1, 0), 0);
    EXPECT_EQ(memcmp(rstore, bytes, 3), 0);
    int64_t pos = 0;
    STTable re{};
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &re, &zero, &none, 1, 0), 0);
    EXPECT_EQ(gf_tell(&gf, &pos), 111);
    // Read again with keepLoadedTable: nothing is read.
    memset(rstore, 0, 3);
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &r, &rcount, &rstore, 1, 0), 0);
    EXPECT_EQ(static_cast<uint8_t *>(rstore)[0], 0);
    // Inline: read at the current position, no marker.
    STTable ri = in;
    ri.flags = 0;
    uint8_t two_bytes[2] = {};
    void *ti = two_bytes;
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &ri, &two, &ti, 0, 0), 0);
    EXPECT_EQ(two_bytes[1], 2);
    // Freeing also clears the done flag, while max and offset stay, which lets the same record be
    // allocated and read again below.
    STTable_Free(&r, &rcount, &rstore);
    EXPECT_EQ(rstore, nullptr);
    EXPECT_FALSE(r.flags & ST_TABLE_DONE);
    gf_close(&gf);

    // A damaged marker fails the table.
    all[105] = 'X';
    // Byte 105 is the third byte of the marker, so the three data bytes are still intact and only
    // the marker check can fail.
    FILE *g = st_stream_of(all);
    ASSERT_NE(gf_open_read(&gf, g, nullptr), nullptr);
    r.flags = 0;
    ASSERT_EQ(STTable_AllocForRead(&r, &rcount, &rstore, 1, &gf), 0);
    EXPECT_EQ(STTable_ByteArrayIO(&gf, &r, &rcount, &rstore, 1, 0), 1);
    STTable_Free(&r, &rcount, &rstore);
    gf_close(&gf);
    fclose(g);
    fclose(f);
}

TEST(STTableIO, DirectoryDropsUnknownTables)
{
    // The same round trip runs for both directory layouts, with narrow and with wide offsets.
    for (int32_t wide : {0, 1}) {
        FILE *f = tmpfile();
        GFile gf;
        ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 1, 2, 0, 0), nullptr);
        std::vector<STTable> tables(38);
        // Every entry gets its own values, so a shifted or swapped field shows up. The highest max
        // is 37 * 300 = 11100, which does not fit in one byte.
        for (size_t i = 0; i < tables.size(); ++i) {
            tables[i].offset = 1000 + i;
            tables[i].max = static_cast<int32_t>(i * 300);
            tables[i].second_count = static_cast<uint32_t>(i);
            tables[i].tag_a = static_cast<uint8_t>(i);
            tables[i].tag_b = 1;
        }
        int64_t dir = 0;
        EXPECT_EQ(STTable_WriteDirectory(&gf, tables.data(), 38, &dir, wide), 0);
        // The directory starts where writing stood, directly after the 20 bytes that opening the
        // file for writing puts down.
        EXPECT_EQ(dir, 20);
        // A value behind the directory serves as a position check. It is read correctly below only
        // if the reader passes over the two entries it has no room for, not just the 36 it stores.
        gf_write_u32(&gf, 0x11223344);
        gf_close(&gf);
        fseek(f, 0, SEEK_SET);
        ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
        std::vector<STTable> back(36);
        EXPECT_EQ(STTable_ReadOffsets(&gf, back.data(), 36, 38, wide), 0);
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].offset, tables[i].offset);
            EXPECT_EQ(back[i].max, tables[i].max);
            EXPECT_EQ(back[i].second_count, tables[i].second_count);
            EXPECT_EQ(back[i].tag_a, tables[i].tag_a);
            EXPECT_EQ(back[i].tag_b, 1);
        }
        EXPECT_EQ(gf_read_u32(&gf), 0x11223344u);
        gf_close(&gf);
        fclose(f);
    }
}

TEST(STTableIO, LargeOffsetsInNarrowDirectories)
{
    StMessages msgs;
    // The lower 32 bits are kept, so 0x80000000 becomes the most negative int32_t, and an error
    // message is issued.
    EXPECT_EQ(STTable_OffsetTo32(0x80000000ull), INT32_MIN);
    EXPECT_EQ(msgs.last(), "<libst>: offset is too large: 0x80000000\n");
    EXPECT_EQ(msgs.last_level(), GEN_MSG_ERROR);
    msgs.clear();
    EXPECT_EQ(STTable_OffsetTo32(0x7FFFFFFF), INT32_MAX);
    EXPECT_EQ(msgs.size(), 0u);

    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 0, 2, 0, 0), nullptr);
    STTable t[1] = {};
    t[0].offset = 0x80000000ull;
    int64_t dir = 0;
    // A narrow directory still accepts this offset, since its 32-bit pattern loses nothing. It is
    // stored with the high byte first, as 80 00 00 00.
    EXPECT_EQ(STTable_WriteDirectory(&gf, t, 1, &dir, 0), 0);
    Bytes first = st_stream_bytes(f);
    EXPECT_EQ(Bytes(first.begin() + 20, first.begin() + 24), (Bytes{0x80, 0, 0, 0}));
    // This offset needs 33 bits. Both narrow writers must fail, and only the wide layout takes it.
    t[0].offset = 0x100000000ull;
    EXPECT_NE(STTable_WriteOffsets(&gf, t, 1, dir, 0), 0);  // cannot be found again
    EXPECT_NE(STTable_WriteDirectory(&gf, t, 1, &dir, 0), 0);
    EXPECT_EQ(STTable_WriteDirectory(&gf, t, 1, &dir, 1), 0);
    gf_close(&gf);
    Bytes all = st_stream_bytes(f);
    // The earlier 80 00 00 00 is gone; what remains here are the low 32 bits of 0x100000000, all
    // zero.
    EXPECT_EQ(Bytes(all.begin() + 20, all.begin() + 24), (Bytes{0, 0, 0, 0}));
    fclose(f);
}

TEST(STTableIO, PackedTables)
{
    // The fixed seed gives the same data in each run, which keeps the packed size repeatable.
    std::mt19937 rng(7);
    Bytes data(5000);
    // Long runs of equal values with a random byte at every 50th place pack well without being
    // uniform.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 50 == 0 ? rng() : i / 100);
    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 1, 2, 0, 0), nullptr);
    STTable t[2] = {};
    t[0].max = static_cast<int32_t>(data.size());
    uint32_t count = static_cast<uint32_t>(data.size());
    void *storage = data.data();
    uint32_t zero = 0;
    void *none = nullptr;
    // The empty one first: it is read back from the current position.
    EXPECT_EQ(STTable_PackedIO(&gf, &t[1], &zero, &none, 1, 1), 0);
    EXPECT_EQ(STTable_PackedIO(&gf, &t[0], &count, &storage, 1, 1), 0);
    gf_close(&gf);
    Bytes all = st_stream_bytes(f);
    // Unlike a plain one, an empty packed table does write something: the tag and a zero length, 5
    // bytes in all. That puts the tag of the second table at 20 + 5 = 25.
    EXPECT_EQ(std::string(all.begin() + 20, all.begin() + 24), "PACK");
    EXPECT_EQ(all[24], 0);
    EXPECT_EQ(std::string(all.begin() + 25, all.begin() + 29), "PACK");
    EXPECT_EQ(std::string(all.end() - 8, all.end()), "[ENDTBL]");
    EXPECT_LT(all.size(), data.size());

    fseek(f, 0, SEEK_SET);
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    STTable r[2] = {t[0], t[1]};
    r[0].flags = r[1].flags = 0;
    uint32_t rc = 0;
    void *rs = nullptr;
    EXPECT_EQ(STTable_PackedIO(&gf, &r[1], &zero, &none, 1, 0), 0);
    // The packed kind matters here. The whole file is shorter than the 5000 bytes to be unpacked,
    // so the bound for plain tables would refuse this allocation.
    ASSERT_EQ(STTable_AllocForRead(&r[0], &rc, &rs, 1, &gf, ST_TABLE_STORED_PACKED), 0);
    EXPECT_EQ(STTable_PackedIO(&gf, &r[0], &rc, &rs, 1, 0), 0);
    EXPECT_EQ(memcmp(rs, data.data(), data.size()), 0);
    STTable_Free(&r[0], &rc, &rs);
    gf_close(&gf);

    // A packed length above twice the size is refused before reading.
    Bytes bad = all;
    bad[29] = 0x7F;  // compressed length 0x7F... > 2 * 10
    FILE *g = st_stream_of(bad);
    ASSERT_NE(gf_open_read(&gf, g, nullptr), nullptr);
    r[0].flags = r[1].flags = 0;
    // With a size of 10 the packed length may be at most 20. The allocation still succeeds, so the
    // failure comes from reading the table.
    r[0].max = 10;
    EXPECT_EQ(STTable_PackedIO(&gf, &r[1], &zero, &none, 1, 0), 0);
    ASSERT_EQ(STTable_AllocForRead(&r[0], &rc, &rs, 1, &gf, ST_TABLE_STORED_PACKED), 0);
    EXPECT_EQ(STTable_PackedIO(&gf, &r[0], &rc, &rs, 1, 0), 1);
    STTable_Free(&r[0], &rc, &rs);
    gf_close(&gf);
    fclose(g);
    fclose(f);
}

TEST(STTableStorage, AllocForReadBoundsByFileSize)
{
    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 0, 2, 0, 0), nullptr);
    for (int i = 0; i < 80; ++i)
        gf_write_u8(&gf, 0);
    // The buffered bytes must reach the file before its size is used as a bound. The 80 zeros
    // follow the 20 bytes written on opening.
    fflush(f);  // file of 100 bytes
    // The kind decides how many entries the rest of the file can hold. From offset 40 there are 60
    // bytes: 60 plain entries, 15 of four bytes, or 540 packed ones at a limit of 9 to 1. An
    // inline table has no offset and is bounded by the 80 bytes after the header. One entry more
    // gives 1.
    struct Case {
        int32_t max;
        uint64_t offset;
        int32_t kind;
        uint8_t flags;
        int32_t result;
    } cases[] = {
        {60, 40, ST_TABLE_STORED_PLAIN, 0, 0},    {61, 40, ST_TABLE_STORED_PLAIN, 0, 1},
        {15, 40, ST_TABLE_STORED_U32, 0, 0},      {16, 40, ST_TABLE_STORED_U32, 0, 1},
        {540, 40, ST_TABLE_STORED_PACKED, 0, 0},  {541, 40, ST_TABLE_STORED_PACKED, 0, 1},
        {80, 0, ST_TABLE_STORED_PLAIN, ST_TABLE_INLINE, 0}, {81, 0, ST_TABLE_STORED_PLAIN, ST_TABLE_INLINE, 1},
        {0x7FFFFFFF, 40, ST_TABLE_STORED_PLAIN, 0, 1},      {-1, 40, ST_TABLE_STORED_PLAIN, 0, -1},
        {0, 40, ST_TABLE_STORED_PLAIN, 0, 0},
    };
    for (const Case &c : cases) {
        STTable t{};
        t.max = c.max;
        t.offset = c.offset;
        t.flags = c.flags;
        uint32_t count = 0;
        void *storage = nullptr;
        // The element size of 8 is for memory and plays no part in the bound: 60 plain entries
        // pass although they take 480 bytes once loaded.
        EXPECT_EQ(STTable_AllocForRead(&t, &count, &storage, 8, &gf, c.kind), c.result) << c.max;
        // A max of 0 succeeds without allocating anything, so callers cannot take null storage as
        // a failure.
        EXPECT_EQ(storage != nullptr, c.result == 0 && c.max > 0);
        // Only a table too large for the file is marked as skipped; a negative max returns -1 and
        // leaves the flag alone.
        EXPECT_EQ(bool(t.flags & ST_TABLE_SKIPPED), c.result == 1);
        STTable_Free(&t, &count, &storage);
    }
    STTable t{};
    t.max = 1;
    uint32_t count = 0;
    EXPECT_EQ(STTable_AllocForRead(&t, &count, nullptr, 1), -1);
    gf_close(&gf);
    fclose(f);
}

TEST(STTableStorage, AllocForBuildGrowsAndClears)
{
    // Overwriting the old storage after growing must not change the result, so both settings run
    // the same checks.
    for (int32_t trash : {0, 1}) {
        OptionGuard g(ST_OPT_TRASH_OLD_TABLE_AFTER_GROWING, trash);
        STTable t{};
        t.max = 4;
        uint32_t count = 0;
        void *storage = nullptr;
        ASSERT_EQ(STTable_AllocForBuild(&t, &count, &storage, 4), 0);
        uint32_t *e = static_cast<uint32_t *>(storage);
        for (int i = 0; i < 4; ++i)
            e[i] = 0xC0DE0000u + i;
        // The count says how many entries are in use and must survive, while max is the size being
        // asked for.
        count = 4;
        t.max = 8;
        ASSERT_EQ(STTable_AllocForBuild(&t, &count, &storage, 4), 0);
        // The storage may have moved while growing, so the pointer is fetched again. The four old
        // entries are kept and the four new ones are zero.
        e = static_cast<uint32_t *>(storage);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(e[i], i < 4 ? 0xC0DE0000u + i : 0u);
        StMessages msgs;
        t.max = 2;
        ASSERT_EQ(STTable_AllocForBuild(&t, &count, &storage, 4), 0);
        // The sizes are in bytes and start from the entries in use, not from the old max of 8: 4 *
        // 4 = 16, against 2 * 4 = 8. The call still succeeds.
        EXPECT_EQ(msgs.last(), "<libst>: table is shrinking from 16 to 8\n");
        STTable_Free(&t, &count, &storage);
    }
    ExitGuard exit_guard;
    StMessages msgs;
    STTable t{};
    t.max = 1;
    uint32_t count = 0;
    STTable_AllocForBuild(&t, &count, nullptr, 4);
    EXPECT_EQ(msgs.last(), "<libst>: STTable_AllocForBuild: NULL table given.");
    EXPECT_EQ(exit_code, 1);
    void *storage = nullptr;
    // The second fatal call is judged by its message alone, because exit_code is already 1 from
    // the first.
    t.max = -1;
    STTable_AllocForBuild(&t, &count, &storage, 4);
    EXPECT_EQ(msgs.last(), "<libst>: STTable_AllocForBuild: table max is negative.");
}

TEST(STTableStorage, GrowMax)
{
    // Normal growth doubles the size and adds the entries needed: 2 * 10 + 1 = 21.
    EXPECT_EQ(STTable_GrowMax("f", "t", 4, 10, 1), 21);
    {
        OptionGuard g(ST_OPT_STRESS_TABLE_DOUBLING, 1);
        // Under stress the table grows to just 12, so it has to grow far more often. The inner
        // scope ends the option before the next check.
        EXPECT_EQ(STTable_GrowMax("f", "t", 4, 10, 1), 12);
    }
    // Doubling would need more than INT32_MAX bytes at 4 bytes an entry, so the result is capped.
    // 0x1FFFFFFC * 4 is 0x7FFFFFF0, which still fits.
    EXPECT_EQ(STTable_GrowMax("f", "t", 4, 0x10000000, 1), 0x1FFFFFFC);
    {
        OptionGuard g(ST_OPT_FORCE_TABLE_OVERFLOW, 1);
        EXPECT_EQ(STTable_GrowMax("f", "t", 4, 10, 1), 0x1FFFFFFC);
        EXPECT_EQ(STConfig_GetOption(ST_OPT_FORCE_TABLE_OVERFLOW), 0);  // acts once
    }
    {
        OptionGuard g(ST_OPT_TABLE_OVERFLOW_FIXES, 0);
        // With the overflow handling off, the doubled value 0x80000000 wraps to a negative number
        // instead of being capped.
        EXPECT_EQ(STTable_GrowMax("f", "t", 4, 0x40000000, 0), INT32_MIN);
    }
    ExitGuard exit_guard;
    StMessages msgs;
    // The cap cannot help when the need itself is too large: 0x10000000 entries plus 0x10000000
    // more is 0x20000000, above 0x1FFFFFFC, so this is fatal. The first two arguments serve to
    // name the place and the table in the message.
    STTable_GrowMax("builder", "Symbols", 4, 0x10000000, 0x10000000);
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(msgs.last(), "<libst>: [builder]: \"Symbols\" table entry limit exceeded");
}

}  // namespace
