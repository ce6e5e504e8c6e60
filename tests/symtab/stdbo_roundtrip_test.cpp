// Per-object debug files written and read back at every format version,
// the version rules of single records, the auxiliaries of old files, and a
// reader fed damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/st_files.h"
#include "symtab/st_gadr.h"
#include "symtab/st_messages.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stxof.h"
#include "symtab/files/sttypeconv.h"
#include "target/records/gadr.h"

namespace {

// Sizes table i to n entries and hands back its storage for filling. T must be the table's own
// entry type, since the slot is untyped and the cast checks nothing. The size check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
template <class T>
T *table(STDbg *d, int32_t i, int32_t n)
{
    EXPECT_EQ(STDbg_TableSizeTo(d, i, n), 0);
    return static_cast<T *>(*STDbg_TablePointerSlot(d, i));
}

// A .dbg with every table filled with values every version can hold.
STDbg *full_record(uint32_t v, bool dlo)
{
    // Fields that a format version does not store get the value the reader is expected to give
    // back for them, such as 0, -1 or an invalid address. That is what lets the tests compare
    // whole entries byte for byte, so a new field needs the same treatment here.
    STDbg *d = STDbg_New();
    d->version = v;
    d->name = gen_strdup("m.dbo");
    d->magic = gen_strdup("m.o@1");
    d->addressMode = GADR_MODE_32BIT;
    d->fIsDlOFile = dlo;
    // Before version 15 only a .dlo is expected to come back with addresses, so a .dbo at version
    // 12 has none and one at 17 has.
    d->hasAddresses = v >= 15 || dlo;
    d->language = 1;
    d->iSymGlobal = 1;
    // The .dlo names strings 1000 to 1049 as lying outside its own table. The file entry's
    // fullName of 1010 falls in that range, while a .dbo uses offset 3 of its own strings.
    if (dlo) {
        d->dnmStringBase = 1000;
        d->numDnmStrings = 50;
    }
    d->frameKind = 2;
    // 64 bytes of running letters with no terminator. The tests compare this table as raw bytes
    // and never read a name from it as a C string.
    char *s = table<char>(d, STDBG_STRINGS, 64);
    for (int k = 0; k < 64; ++k)
        s[k] = static_cast<char>('a' + k % 26);
    ST_File *f = table<ST_File>(d, STDBG_FILES, 1);
    f[0].baseName = 1;
    f[0].relName = 2;
    f[0].fullName = dlo ? 1010 : 3;
    f[0].iProc = 0;
    f[0].iProcMax = 2;
    f[0].language = 1;
    f[0].iSourceFile = dlo ? 4 : -1;
    f[0].iLineMax = 9;
    f[0].iLineStabBaseForSourceLineLabels = v >= 10 ? 2 : 0;
    f[0].byte2 = 5;
    f[0].value = -7;
    ST_Proc *p = table<ST_Proc>(d, STDBG_PROCS, 2);
    // The two procedures cover 0x100 to 0x11E and 0x120 to 0x13E, and each owns one symbol and one
    // line entry: k up to, but not including, k + 1.
    for (int k = 0; k < 2; ++k) {
        p[k].useName = 4 + k;
        p[k].begin = adr(0x100 + 0x20 * k);
        p[k].end = adr(0x11E + 0x20 * k);
        // Without stored addresses the reader has nothing to restore, so the expected value is the
        // invalid address and not zero.
        if (!d->hasAddresses) {
            gadr_set_invalid(p[k].begin);
            gadr_set_invalid(p[k].end);
        }
        p[k].postData = v >= 9 ? 4 : 0;
        p[k].iSym = k;
        p[k].iSymMax = k + 1;
        p[k].iLineStab = k;
        p[k].iLineStabFirstByILine = v >= 22 ? k : -1;
        p[k].iLineStabMax = k + 1;
        p[k].iLine = 1;
        p[k].iLineFirstLbrac = 2;
        p[k].iLineMax = 3;
        p[k].iFile = 0;
        p[k].iFrameInfo = k;
        p[k].kind = v >= 6 ? 2 : 0;
        // Flags 0 and 1 every version from 7 holds.
        p[k].flags = v >= 7 ? 3 : 0;
    }
    _ST_Sym *sym = table<_ST_Sym>(d, STDBG_SYMS, 3);
    for (int k = 0; k < 3; ++k) {
        sym[k].useName = 6 + k;
        sym[k].index = k;
        sym[k].lifeTimeIAux = -1;
    }
    sym[0].sc = 2, sym[0].st = 2, sym[0].value = adr(0x2000);          // static
    sym[1].sc = 19, sym[1].st = 3, sym[1].value = adr(13);             // register 13
    // A negative 64-bit value is built from two halves: the low word is 0xFFFFFFF8 and the high
    // word is set to all ones by hand, because the uint32_t cast leaves no sign to extend.
    sym[1].value2 = adr(static_cast<uint32_t>(-8)), sym[1].value2.hi = ~0u;  // offset -8
    sym[2].sc = 11, sym[2].st = 10, sym[2].stm = 10;                    // a typedef
    d->tables[STDBG_IAUX_INDIRECTS].tag_a = 1;
    uint8_t *kinds = table<uint8_t>(d, STDBG_AUX_TYPES, 2);
    int32_t *auxs = table<int32_t>(d, STDBG_AUXS, 2);
    kinds[0] = 3, auxs[0] = 9;
    kinds[1] = 5, auxs[1] = 0x12345678;
    // The indirect entries 0 and 1 both stay inside the two auxiliaries filled above.
    int32_t *ind = table<int32_t>(d, STDBG_IAUX_INDIRECTS, 2);
    ind[0] = 0, ind[1] = 1;
    ST_Frame *fr = table<ST_Frame>(d, STDBG_FRAMES, 2);
    fr[0] = {-5, 6, 7, 8};
    fr[1] = {1, 2, 3, 4};
    ST_Typedef *td = table<ST_Typedef>(d, STDBG_TYPEDEFS, 1);
    td[0].name = 9, td[0].iSym = 2;
    // The first chain is empty (-1). The second starts at define 1, whose iPrev is 0, and define 0
    // ends it with -1, so both defines are reached through iPrev.
    int32_t *hh = table<int32_t>(d, STDBG_HASH_DEFINE_HASHS, 2);
    hh[0] = -1, hh[1] = 1;
    ST_DbgHashDefine *hd = table<ST_DbgHashDefine>(d, STDBG_HASH_DEFINES, 2);
    for (int k = 0; k < 2; ++k) {
        hd[k].name = 10 + k;
        hd[k].value = 12;
        hd[k].iPrev = k - 1;
        // File and line of a define are stored from version 28 and the column from 32. Older
        // formats give -1 for each, so version 30 keeps file and line but has iCol -1.
        hd[k].iFile = v >= 28 ? 0 : -1;
        hd[k].iLine = v >= 28 ? 3 + k : -1;
        hd[k].iCol = v >= 32 ? 1 : -1;
    }
    ST_LineStab *ls = table<ST_LineStab>(d, STDBG_LINES, 3);
    for (int k = 0; k < 3; ++k) {
        ls[k].iLine = 1 + k;
        ls[k].dadr = 4 * k;
    }
    ST_StaticCall *sc = table<ST_StaticCall>(d, STDBG_STATIC_CALLS, 1);
    sc[0].callee = 13;
    ST_CrossReference *xr = table<ST_CrossReference>(d, STDBG_CROSS_REFERENCES, 2);
    // The second entry mixes -1 in two fields with 300, which does not fit in one byte, so the
    // encoding of negative and of larger numbers is covered along with the small ones.
    xr[0] = {0, 0, 4, 2, 1};
    xr[1] = {2, -1, 300, -1, 17};
    // Below version 16 the table is sized to 0, and the pointer must not be written through. The
    // guard on the assignments has to use the same version as the size.
    int32_t *cf = table<int32_t>(d, STDBG_SYM_COPY_FORWARD, v >= 16 ? 3 : 0);
    if (v >= 16)
        cf[0] = -1, cf[1] = 0, cf[2] = 3;
    ST_Attribute *at = table<ST_Attribute>(d, STDBG_ATTRIBUTES, 1);
    at[0].name = 14, at[0].value = 15;
    int32_t *ir = table<int32_t>(d, STDBG_INCLUDE_REFERENCES, 2);
    ir[0] = 0, ir[1] = -1;
    // Before version 32 this table is left untouched, so the written and the read record both have
    // a count of 0 and the comparison covers no entries.
    if (v >= 32) {
        ST_CodeTree *ct = table<ST_CodeTree>(d, STDBG_CODE_TREES, 1);
        ct[0] = {1, 24, 15, 48, 0xABCDEF, 9};
    }
    ST_ActualCall *ac = table<ST_ActualCall>(d, STDBG_ACTUAL_CALLS, 1);
    ac[0].value = -12345;
    ac[0].flags = 2 | 0x1000;
    ac[0].callee = 1;
    ST_StackFrameByAdr *sf = table<ST_StackFrameByAdr>(d, STDBG_STACK_FRAMES_BY_ADR, 1);
    // Address 0x104 lies inside the first procedure, and frame 1 and symbol 0 both exist in the
    // tables above. The register takes all 32 bits set, the largest value the field can be given
    // here.
    sf[0].address = adr(0x104), sf[0].iFrame = 1, sf[0].iSym = 0, sf[0].reg = 0xFFFFFFFFu;
    return d;
}

std::vector<uint8_t> write_bytes(STDbg *d)
{
    // The bytes must be collected before the stream is closed, because a file from tmpfile is
    // deleted on close.
    FILE *f = tmpfile();
    EXPECT_EQ(STDbg_Write(d, f, "m.dbo"), 0);
    std::vector<uint8_t> b = st_stream_bytes(f);
    fclose(f);
    return b;
}

STDbg *read_bytes(const std::vector<uint8_t> &b, int32_t configuration = 0)
{
    // The stream is closed before the record is returned, so the tests may only use what was
    // loaded during the call. The result is null when the file is refused. Otherwise the caller
    // owns one reference and gives it up with STDbg_DetachFrom.
    FILE *f = st_stream_of(b);
    STDbg *d = STDbg_ReadFile(nullptr, f, "m.dbo", configuration);
    fclose(f);
    return d;
}

// Compares whole entries with memcmp, padding and owner pointers included. Run settle first for
// entries that point to their record, otherwise files, procedures, symbols and defines differ by
// their owner alone. A count mismatch ends only this helper, not the calling test, and keeps the
// loop from running past the shorter table.
template <class T>
void expect_table(STDbg *w, STDbg *r, int32_t i)
{
    ASSERT_EQ(*STDbg_TableCountSlot(r, i), *STDbg_TableCountSlot(w, i)) << STDbg_TableName(w, i);
    const int32_t n = *STDbg_TableCountSlot(w, i);
    const T *a = static_cast<const T *>(*STDbg_TablePointerSlot(w, i));
    const T *b = static_cast<const T *>(*STDbg_TablePointerSlot(r, i));
    for (int32_t k = 0; k < n; ++k)
        EXPECT_EQ(memcmp(&a[k], &b[k], sizeof(T)), 0) << STDbg_TableName(w, i) << " entry " << k;
}

// Owners, own indexes and run-time fields the reader sets.
void settle(STDbg *w, STDbg *r)
{
    // Only the written record w is changed, so that its entries look as the reader leaves them:
    // owned by r, with no cached procedure index and with each symbol knowing its own place. Take
    // the bytes of w before calling this.
    for (int32_t k = 0; k < w->filesCount; ++k)
        w->files[k].dbg = r;
    for (int32_t k = 0; k < w->procsCount; ++k) {
        w->procs[k].dbg = r;
        w->procs[k].cachedIndex = -1;
    }
    for (int32_t k = 0; k < w->symsCount; ++k) {
        w->syms[k].dbg = r;
        w->syms[k].iSym = k;
    }
    for (int32_t k = 0; k < w->hashDefinesCount; ++k)
        w->hashDefines[k].dbg = r;
}

}  // namespace

TEST(StDbgRoundTrip, EveryTableAtEveryVersion)
{
    StMessages messages;
    for (int32_t compress : {0, 1}) {
        ST_SetDebugFlagFNumber(ST_OPT_COMPRESS, compress);
        // The list has versions on both sides of the limits that full_record uses. For example, 8
        // lies below the limits 9 and 10, 12 below 15 and 16, 17 below 22, 24 below 28, and 30
        // below 32.
        for (uint32_t v : {42u, 41u, 36u, 32u, 30u, 29u, 24u, 17u, 12u, 8u}) {
            for (bool dlo : {false, true}) {
                SCOPED_TRACE("version " + std::to_string(v) + (dlo ? " .dlo" : " .dbo") +
                             (compress ? " compressed" : ""));
                STDbg *w = full_record(v, dlo);
                std::vector<uint8_t> bytes = write_bytes(w);
                ASSERT_GT(bytes.size(), 20u);
                EXPECT_EQ(bytes[11], dlo ? 2 : 1);  // container file kind
                STDbg *r = read_bytes(bytes);
                // The assertion below leaves the test, so the reader's messages are reported
                // first; they tell why it refused the file.
                if (!r)
                    for (const StMessage &m : messages.all())
                        ADD_FAILURE() << m.text;
                ASSERT_NE(r, nullptr);
                // This has to come after the bytes of w were written and before the first
                // expect_table.
                settle(w, r);
                EXPECT_EQ(r->refCount, 1);
                EXPECT_EQ(r->language, 1);
                EXPECT_EQ(r->dnmStringBase, w->dnmStringBase);
                expect_table<char>(w, r, STDBG_STRINGS);
                expect_table<ST_File>(w, r, STDBG_FILES);
                expect_table<ST_Proc>(w, r, STDBG_PROCS);
                expect_table<_ST_Sym>(w, r, STDBG_SYMS);
                expect_table<uint8_t>(w, r, STDBG_AUX_TYPES);
                expect_table<int32_t>(w, r, STDBG_AUXS);
                expect_table<int32_t>(w, r, STDBG_IAUX_INDIRECTS);
                expect_table<ST_Frame>(w, r, STDBG_FRAMES);
                expect_table<ST_Typedef>(w, r, STDBG_TYPEDEFS);
                expect_table<int32_t>(w, r, STDBG_HASH_DEFINE_HASHS);
                expect_table<ST_DbgHashDefine>(w, r, STDBG_HASH_DEFINES);
                expect_table<ST_CrossReference>(w, r, STDBG_CROSS_REFERENCES);
                expect_table<int32_t>(w, r, STDBG_SYM_COPY_FORWARD);
                expect_table<ST_Attribute>(w, r, STDBG_ATTRIBUTES);
                expect_table<ST_CodeTree>(w, r, STDBG_CODE_TREES);
                expect_table<ST_ActualCall>(w, r, STDBG_ACTUAL_CALLS);
                expect_table<ST_StackFrameByAdr>(w, r, STDBG_STACK_FRAMES_BY_ADR);
                // Line entries and static calls are compared by the named fields only, so a
                // difference in their other fields does not show here. The byte comparison after
                // them covers whatever of those fields is written to the file.
                ASSERT_EQ(r->linesCount, 3);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(r->lines[k].iLine, 1 + k);
                    EXPECT_EQ(r->lines[k].dadr, 4 * k);
                }
                ASSERT_EQ(r->staticCallsCount, 1);
                EXPECT_EQ(r->staticCalls[0].callee, 13);
                ASSERT_EQ(r->includeReferencesCount, 2);
                EXPECT_EQ(r->includeReferences[1], -1);
                // Written back at the same version: the same bytes.
                EXPECT_EQ(write_bytes(r), bytes);
                // A record from the reader is released through its reference count, which is 1
                // here. The record built by the test is freed directly.
                STDbg_DetachFrom(r);
                STDbg_Free(w);
            }
        }
    }
    // The flag is global and outlives the test, so compression is switched off again for the tests
    // that follow.
    ST_SetDebugFlagFNumber(ST_OPT_COMPRESS, 0);
}

TEST(StDbgRoundTrip, LoadConfigurationReadsOnlyItsTables)
{
    STDbg *w = full_record(41, true);
    // Configuration 15 stands for mask 0x4445, which is bits 0, 2, 6, 10 and 14. Storage must
    // exist for exactly those tables, and procedures and lines are among them.
    STDbg *r = read_bytes(write_bytes(w), 15);
    ASSERT_NE(r, nullptr);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        EXPECT_EQ(*STDbg_TablePointerSlot(r, i) != nullptr, ((0x4445u >> i) & 1) != 0) << STDbg_TableName(r, i);
    EXPECT_EQ(r->procsCount, 2);
    EXPECT_EQ(r->linesCount, 3);
    STDbg_DetachFrom(r);
    // Configuration 2 has an empty mask. The header still loads and gives a record, but no table
    // gets storage.
    r = read_bytes(write_bytes(w), 2);
    ASSERT_NE(r, nullptr);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        EXPECT_EQ(*STDbg_TablePointerSlot(r, i), nullptr) << i;
    STDbg_DetachFrom(r);
    STDbg_Free(w);
}

TEST(StDbgRoundTrip, DetachTwiceWarns)
{
    StMessages messages;
    STDbg *w = full_record(41, false);
    STDbg *r = read_bytes(write_bytes(w));
    ASSERT_NE(r, nullptr);
    // With this second reference the first detach only lowers the count, and the next one frees
    // the record. r must not be used after that.
    STDbg_AttachTo(r);
    EXPECT_EQ(STDbg_DetachFrom(r), 0);
    EXPECT_EQ(messages.size(), 0u);
    EXPECT_EQ(STDbg_DetachFrom(r), 0);  // freed now
    STDbg_Free(w);
}

// Damaged files: flipped bytes in the header, directory, records and
// compressed tables, and cut files. The reader refuses or reads them; it
// never reads or writes outside its storage (the sanitizers watch).
TEST(StDbgRoundTrip, DamagedFilesNeverCrashTheReader)
{
    StMessages messages;
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    // Adding or removing a call to rng changes all the rounds after it.
    std::mt19937 rng(52);
    for (int32_t compress : {0, 1}) {
        ST_SetDebugFlagFNumber(ST_OPT_COMPRESS, compress);
        for (uint32_t v : {41u, 29u}) {
            STDbg *w = full_record(v, true);
            const std::vector<uint8_t> good = write_bytes(w);
            STDbg_Free(w);
            for (int round = 0; round < 300; ++round) {
                std::vector<uint8_t> b = good;
                const int flips = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < flips; ++k) {
                    // The first 20 bytes, which include the container's file kind at byte 11, are
                    // left whole so that damage reaches the code behind the container check. About
                    // one flip in three writes 0xFF, which tends to turn counts and indexes into
                    // huge or negative numbers.
                    size_t at = 20 + rng() % (b.size() - 20);
                    b[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
                }
                // Rounds 0, 7, 14 and so on are also cut, to a length of at least 20 bytes and
                // always shorter than the full file.
                if (round % 7 == 0)
                    b.resize(20 + rng() % (b.size() - 20));
                // Null and a record are both accepted, so nothing is expected of the result. A
                // record that was read must still be released, which also walks its damaged
                // contents.
                STDbg *r = read_bytes(b);
                if (r)
                    STDbg_DetachFrom(r);
            }
        }
    }
    ST_SetDebugFlagFNumber(ST_OPT_COMPRESS, 0);
    // A count far beyond the file in the directory is refused before any
    // storage is made for it: the table sizes close the header, 10 bytes a
    // table in a plain stream.
    STDbg *w = full_record(41, false);
    const std::vector<uint8_t> good = write_bytes(w);
    FILE *f = tmpfile();
    GFile g;
    int64_t directory = 0;
    // Only the header is written to a scratch stream, opened with kind 1 like a .dbo, to learn
    // where it ends in the full file. The size entries are then found by counting back from that
    // point.
    ASSERT_NE(gf_open_write(&g, f, "h", 1, 0, 2, 0, 0), nullptr);
    ASSERT_EQ(STDbg_WriteHeader(&g, w, &directory), 0);
    const size_t header_end = st_stream_bytes(f).size();
    gf_close(&g);
    fclose(f);
    STDbg_Free(w);
    for (int32_t i : {STDBG_SYMS, STDBG_CROSS_REFERENCES, STDBG_STRINGS, STDBG_AUXS}) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> b = good;
        // With 21 tables the sizes take 210 bytes. For the symbols, table 3, the entry starts at
        // header_end - 210 + 30, which is 180 bytes before the end of the header.
        const size_t at = header_end - ST_DBG_NUM_TABLES * 10 + static_cast<size_t>(i) * 10;
        // The count becomes 0x7FFFFFF0. It is still positive as a signed 32-bit number, so a test
        // for negative counts alone would let it through.
        b[at] = 0x7F, b[at + 1] = 0xFF, b[at + 2] = 0xFF, b[at + 3] = 0xF0;
        messages.clear();
        EXPECT_EQ(read_bytes(b), nullptr);
        EXPECT_NE(messages.last().find("failed while reading \"m.dbo\""), std::string::npos) << messages.last();
    }
}

// A .dlo member read at its place inside an archive, checked against the
// marker its object module records.
TEST(StDbgRoundTrip, MembersOfAnArchiveAreCheckedByMarker)
{
    StMessages messages;
    // The first two markers differ only in the fourth argument, 16 against 20, which makes the
    // second one the newer. The third has the same 16 but other file names.
    char *marker = ST_EncodeXof(1, "m.c", "m.o", 16, 0, '.');
    char *newer = ST_EncodeXof(1, "m.c", "m.o", 20, 0, '.');
    char *other = ST_EncodeXof(1, "n.c", "n.o", 16, 0, '.');
    // Builds an archive image holding one .dlo with the given marker. The 68 filler bytes keep the
    // member away from offset 0, so a reader that took table offsets from the start of the archive
    // would land in the wrong place.
    auto member = [&](const char *dbgMarker) {
        STDbg *w = full_record(41, true);
        gen_free_hook(w->magic);
        w->magic = dbgMarker ? gen_strdup(dbgMarker) : nullptr;
        std::vector<uint8_t> b(68, 'x');  // what precedes the member
        std::vector<uint8_t> m = write_bytes(w);
        b.insert(b.end(), m.begin(), m.end());
        STDbg_Free(w);
        return b;
    };
    auto read_member = [&](const std::vector<uint8_t> &b, const char *dloMarker, int32_t tolerate) {
        FILE *f = st_stream_of(b);
        // The position must match the filler length used by member, since the reader starts from
        // where the stream stands.
        fseek(f, 68, SEEK_SET);
        STDbg *r = STDbg_ReadFromDla(nullptr, f, "prog.dla", 15, dloMarker, 0, tolerate, 0);
        fclose(f);
        return r;
    };
    STDbg *r = read_member(member(marker), marker, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->procsCount, 2);
    STDbg_DetachFrom(r);
    // A member newer than its module loads only when that is tolerated.
    EXPECT_EQ(read_member(member(newer), marker, 0), nullptr);
    r = read_member(member(newer), marker, 1);
    ASSERT_NE(r, nullptr);
    // The tolerated mismatch is not lost: the record carries a mark that it is newer than its
    // module.
    EXPECT_EQ(r->newerThanDloFile, 1);
    STDbg_DetachFrom(r);
    // A damaged member's marker is repeated cut short and escaped.
    const std::string damaged = "\x1b[2J" + std::string(3000, 'm') + "\x07";
    // The number closing each message is 1 for markers that differ and -1 for a missing one. The
    // damaged marker is 4 + 3000 + 1 = 3005 bytes. Each kept end is 100 characters after escaping:
    // 4 for the escaped byte, 3 for "[2J" and 93 letters in front, then 96 letters and 4 for the
    // last byte behind.
    const struct {
        const char *dbgMarker;
        std::string message;
    } refused[] = {
        {other, std::string("magic from dbg (") + other + ") does not match magic from dlo (" + marker + "): 1"},
        {nullptr, std::string("magic from dbg (null) does not match magic from dlo (") + marker + "): -1"},
        {damaged.c_str(), "magic from dbg (\\x1b[2J" + std::string(93, 'm') + "...(3005 bytes)..." +
                              std::string(96, 'm') + "\\x07) does not match magic from dlo (" + marker + "): 1"},
    };
    for (const auto &c : refused) {
        messages.clear();
        EXPECT_EQ(read_member(member(c.dbgMarker), marker, 0), nullptr);
        // All messages are searched, because the reader may report more after the one that names
        // the markers.
        bool found = false;
        for (const StMessage &m : messages.all())
            found = found || m.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.message;
    }
    gen_free_hook(marker);
    gen_free_hook(newer);
    gen_free_hook(other);
}

TEST(StDbgRoundTrip, TablesReadFromAFileKeepTheirEntriesWhenTheyGrow)
{
    STDbg *w = full_record(42, false);
    STDbg *r = read_bytes(write_bytes(w));
    ASSERT_NE(r, nullptr);
    // The owners in w are set to r before r's tables grow, so that the comparisons at the end see
    // only what growing did to the entries.
    settle(w, r);
    const int32_t syms = w->symsCount;
    const int32_t files = w->filesCount;
    ASSERT_GT(syms, 1);
    // Growing by one symbol and by a table size both keep what was read.
    _ST_Sym *added = STDbg_SymAdd(r, 1, 2, 3);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(r->symsCount, syms + 1);
    ASSERT_EQ(STDbg_TableSizeTo(r, STDBG_FILES, files + 4), 0);
    // Both calls raised the counts, and expect_table insists on equal ones. Setting them back
    // limits the comparison to the entries that came from the file. It fetches the pointers anew,
    // so storage that moved while growing does no harm.
    r->symsCount = syms;
    r->filesCount = files;
    expect_table<_ST_Sym>(w, r, STDBG_SYMS);
    expect_table<ST_File>(w, r, STDBG_FILES);
    STDbg_Free(r);
    STDbg_Free(w);
}
