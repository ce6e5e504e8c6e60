// Version rules of single debug-file records, the auxiliaries of old files
// and their type words, record checks, and the reader fed damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genstr.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/sttypeconv.h"
#include "symtab/st_files.h"
#include "symtab/st_messages.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvartype.h"
#include "target/records/gadr.h"

namespace {

typedef int32_t (*TableIO)(GFile *, STDbg *, int32_t);

STDbg *record(uint32_t v)
{
    STDbg *d = STDbg_New();
    d->version = v;
    d->name = gen_strdup("r.dbo");
    d->hasAddresses = 1;
    return d;
}

template <class T>
T *sized(STDbg *d, int32_t i, int32_t n)
{
    EXPECT_EQ(STDbg_TableSizeTo(d, i, n), 0);
    d->tables[i].max = n;
    return static_cast<T *>(*STDbg_TablePointerSlot(d, i));
}

// The bytes one table function writes after the container header.
std::vector<uint8_t> table_bytes(STDbg *d, TableIO io, uint32_t encoding = 0)
{
    FILE *f = tmpfile();
    GFile g;
    EXPECT_NE(gf_open_write(&g, f, "t", 1, encoding, 2, 0, 0), nullptr);
    EXPECT_EQ(io(&g, d, 1), 0);
    std::vector<uint8_t> b = st_stream_bytes(f);
    gf_close(&g);
    fclose(f);
    return std::vector<uint8_t>(b.begin() + 20, b.end());
}

// Reads table bytes back into a record like d (same version, flags and
// directory), whose table i gets fresh storage.
int32_t read_table(const std::vector<uint8_t> &body, STDbg *d, int32_t i, TableIO io, uint32_t encoding = 0)
{
    FILE *f = tmpfile();
    GFile g;
    EXPECT_NE(gf_open_write(&g, f, "t", 1, encoding, 2, 0, 0), nullptr);
    gf_close(&g);
    fwrite(body.data(), 1, body.size(), f);
    fseek(f, 0, SEEK_SET);
    EXPECT_NE(gf_open_read(&g, f, "t"), nullptr);
    d->tables[i].flags = 0;
    d->tables[i].offset = GF_HEADER_SIZE;
    void **slot = STDbg_TablePointerSlot(d, i);
    free(*slot);
    *slot = nullptr;
    *STDbg_TableCountSlot(d, i) = 0;
    int32_t r = STDbg_AllocTable(&g, d, i);
    if (r == 0)
        r = io(&g, d, 0);
    gf_close(&g);
    fclose(f);
    return r;
}

}  // namespace

TEST(StDbgRecords, SymbolValuesByVersion)
{
    // An enumerator: 8 bytes big-endian in version 35, a 7-bit-group long
    // from 36 (in a compressed stream).
    for (uint32_t v : {35u, 36u}) {
        STDbg *d = record(v);
        _ST_Sym *s = sized<_ST_Sym>(d, STDBG_SYMS, 1);
        s->st = 9, s->stm = 9, s->sc = 11, s->lifeTimeIAux = -1;
        s->value.lo = 5;
        std::vector<uint8_t> b = table_bytes(d, STDbg_SymTableIO, 1);
        if (v == 35)
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2, b.begin() + 10),
                      (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));
        else
            EXPECT_EQ(b[2], 5);  // one group
        ASSERT_EQ(read_table(b, d, STDBG_SYMS, STDbg_SymTableIO, 1), 0);
        EXPECT_EQ(d->syms[0].value.lo, 5u);
        STDbg_Free(d);
    }
    // Register plus offset below 36: the register in the low 8 bits.
    STDbg *d = record(35);
    _ST_Sym *s = sized<_ST_Sym>(d, STDBG_SYMS, 1);
    s->st = 3, s->sc = 19, s->value.lo = 11, s->lifeTimeIAux = -1;
    s->value2.lo = static_cast<uint32_t>(-16), s->value2.hi = ~0u;
    std::vector<uint8_t> b = table_bytes(d, STDbg_SymTableIO);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 3, b.begin() + 7), (std::vector<uint8_t>{0xFF, 0xFF, 0xF0, 11}));
    ASSERT_EQ(read_table(b, d, STDBG_SYMS, STDbg_SymTableIO), 0);
    EXPECT_EQ(d->syms[0].value.lo, 11u);
    EXPECT_EQ(static_cast<int32_t>(d->syms[0].value2.lo), -16);
    STDbg_Free(d);
    // A double constant written at version 31 becomes an optimized-away
    // static.
    d = record(31);
    s = sized<_ST_Sym>(d, STDBG_SYMS, 1);
    s->st = 38, s->stm = 16, s->sc = 11, s->lifeTimeIAux = -1;
    b = table_bytes(d, STDbg_SymTableIO);
    ASSERT_EQ(read_table(b, d, STDBG_SYMS, STDbg_SymTableIO), 0);
    EXPECT_EQ(d->syms[0].st, 2);
    EXPECT_EQ(d->syms[0].stm, 0);
    EXPECT_EQ(d->syms[0].sc, 20);
    EXPECT_TRUE(gadr_is_invalid(d->syms[0].value));
    STDbg_Free(d);
}

TEST(StDbgRecords, LinesProcsMacrosAndTreesByVersion)
{
    // Version 13 without addresses, Lines tag a bit 0: one index link word.
    STDbg *d = record(13);
    d->hasAddresses = 0;
    d->tables[STDBG_LINES].tag_a = 1;
    ST_LineStab *ls = sized<ST_LineStab>(d, STDBG_LINES, 1);
    ls->iLine = 1, ls->nextByILine = 3, ls->prevByILine = 5;
    std::vector<uint8_t> b = table_bytes(d, STDbg_LineTableIO);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 12), (std::vector<uint8_t>{0, 5, 0, 3}));
    ASSERT_EQ(read_table(b, d, STDBG_LINES, STDbg_LineTableIO), 0);
    EXPECT_EQ(ST_LineStabMagic(&d->lines[0]), 0x00050003);
    STDbg_Free(d);
    // Version 20: bit 4 of the flag byte is flag 9 or 10 by the Procs tag.
    for (uint8_t tag : {0, 1}) {
        d = record(20);
        d->tables[STDBG_PROCS].tag_a = tag;
        ST_Proc *p = sized<ST_Proc>(d, STDBG_PROCS, 1);
        p->iSym = p->iSymMax = p->iLineStab = p->iLineStabMax = p->iLine = p->iLineFirstLbrac = p->iLineMax = -1;
        p->iFile = p->iFrameInfo = -1;
        b = table_bytes(d, STDbg_ProcTableIO);
        b[b.size() - 9] = 0x10;  // the flag byte, before the end marker
        ASSERT_EQ(read_table(b, d, STDBG_PROCS, STDbg_ProcTableIO), 0);
        EXPECT_EQ(d->procs[0].flags, tag ? 1u << 9 : 1u << 10);
        STDbg_Free(d);
    }
    // Version 33 macros keep iPrev in 16 bits: FFFF is none.
    d = record(33);
    ST_DbgHashDefine *h = sized<ST_DbgHashDefine>(d, STDBG_HASH_DEFINES, 1);
    h->iPrev = -1, h->iFile = h->iLine = h->iCol = -1;
    b = table_bytes(d, STDbg_HashDefineTableIO);
    EXPECT_EQ(b[8], 0xFF);
    EXPECT_EQ(b[9], 0xFF);
    ASSERT_EQ(read_table(b, d, STDBG_HASH_DEFINES, STDbg_HashDefineTableIO), 0);
    EXPECT_EQ(d->hashDefines[0].iPrev, -1);
    STDbg_Free(d);
    // Code trees before 32 are neither written nor read.
    d = record(31);
    sized<ST_CodeTree>(d, STDBG_CODE_TREES, 1);
    EXPECT_TRUE(table_bytes(d, STDbg_CodeTreeTableIO).empty());
    STDbg_Free(d);
    // Frame kinds: 0 reads nothing whatever the count, 3 has no size.
    d = record(41);
    d->frameKind = 0;
    d->tables[STDBG_FRAMES].max = 4;
    EXPECT_EQ(STDbg_FrameTableIO(nullptr, d, 0), 0);
    EXPECT_EQ(d->framesCount, 0);
    d->frameKind = 3;
    d->tables[STDBG_FRAMES].flags = 0;
    EXPECT_NE(STDbg_AllocTable(nullptr, d, STDBG_FRAMES), 0);
    STDbg_Free(d);
}

TEST(StDbgRecords, ChecksOfRecords)
{
    StMessages messages;
    STDbg *d = record(36);
    d->tables[STDBG_SYMS].max = 4;
    d->tables[STDBG_FILES].max = 1;
    ST_File f{};
    f.iProc = f.iProcMax = -1;
    f.iSourceFile = -2;
    EXPECT_EQ(STDbg_CheckFileSanity(d, &f), 1);
    EXPECT_EQ(messages.last(), "<libst>: [STDbg_CheckFileSanity] Invalid iSourceFile (-2)");
    // A cross reference to the Syms max: allowed in 36, refused from 37.
    ST_CrossReference x{4, 0, 1, 1, 2};
    EXPECT_EQ(STDbg_CheckCrossRefCallSanity(d, &x), 0);
    d->version = 37;
    EXPECT_EQ(STDbg_CheckCrossRefCallSanity(d, &x), 1);
    EXPECT_EQ(messages.last(), "<libst>: [STDbg_CheckCrossRefCallSanity] Invalid iSym (4)");
    STDbg_Free(d);
    // With NoSanityCheck a symbol class above 42 reads silently.
    d = record(41);
    _ST_Sym *s = sized<_ST_Sym>(d, STDBG_SYMS, 1);
    s->sc = 50, s->st = 2, s->lifeTimeIAux = -1;
    std::vector<uint8_t> b = table_bytes(d, STDbg_SymTableIO);
    messages.clear();
    EXPECT_EQ(read_table(b, d, STDBG_SYMS, STDbg_SymTableIO), 1);
    EXPECT_NE(messages.all()[0].text.find("Invalid sc (50)"), std::string::npos);
    ST_SetDebugFlagFNumber(ST_OPT_NO_SANITY_CHECK, 1);
    messages.clear();
    EXPECT_EQ(read_table(b, d, STDBG_SYMS, STDbg_SymTableIO), 0);
    ST_SetDebugFlagFNumber(ST_OPT_NO_SANITY_CHECK, 0);
    EXPECT_EQ(messages.size(), 0u);
    EXPECT_EQ(d->syms[0].sc, 50);
    STDbg_Free(d);
}

TEST(StDbgTypes, ConversionsOfTypeWords)
{
    // Old: basic type Int (6) at bits 6-12, qualifier 0 Pointer at 17-19.
    uint32_t old1 = (6u << 6) | (1u << 17), n1 = 0, n2 = 0, n3 = 0;
    ASSERT_EQ(ST_ConvertTypes(&old1, nullptr, &n1, &n2, &n3), 0);
    EXPECT_EQ((n1 >> 8) & 0x7F, 6u);
    EXPECT_EQ((n1 >> 16) & 15, 1u);
    EXPECT_EQ(n1 & 2, 0u);
    uint32_t back = 0;
    int32_t continued = 1;
    ASSERT_EQ(ST_UnconvertTypes(&n1, nullptr, nullptr, &back, nullptr, &continued), 0);
    EXPECT_EQ(back, old1);
    EXPECT_EQ(continued, 0);
    // Qualifier 4 Array and 5 Pointer need the second word.
    old1 = (3u << 29) | (1u << 13);
    EXPECT_EQ(ST_ConvertTypes(&old1, nullptr, &n1, nullptr, nullptr), 1);
    ASSERT_EQ(ST_ConvertTypes(&old1, nullptr, &n1, &n2, &n3), 0);
    EXPECT_NE(n1 & 2, 0u);
    EXPECT_EQ(n2 & 15, 3u);
    EXPECT_EQ((n2 >> 4) & 15, 1u);
    // Seventeen structural qualifiers (and a const between them) go back
    // as sixteen; the option makes that an error.
    uint32_t w1 = 2, w2 = 1u << 17, w3 = 0;
    for (int k = 0; k < 19; ++k) {
        uint32_t q = k == 2 ? 8 : 1;  // slot 2 const
        if (k <= 3)
            w1 |= q << (16 + 4 * k);
        else if (k <= 7)
            w2 |= q << (4 * (k - 4));
        else if (k <= 10)
            w2 |= q << (20 + 4 * (k - 8));
        else
            w3 |= q << (4 * (k - 11));
    }
    ST_Var var;
    ST_InitVar(&var, nullptr);
    var.typeWord1 = w1;
    var.typeWord2 = w2;
    var.typeWord3 = w3;
    int32_t pos;
    ST_InitTqPosition(&pos);
    int structural = 0;
    while (ST_NextStructuralTqFromVar(&var, &pos) != 0)
        ++structural;
    EXPECT_EQ(structural, 18);
    w3 &= ~(15u << 28);  // seventeen
    uint32_t o1 = 0, o2 = 0;
    EXPECT_EQ(ST_UnconvertTypes(&w1, &w2, &w3, &o1, &o2, &continued), 0);
    EXPECT_EQ(continued, 1);
    StMessages messages;
    ST_SetDebugFlagFNumber(46, 1);
    EXPECT_EQ(ST_UnconvertTypes(&w1, &w2, &w3, &o1, &o2, &continued), 1);
    ST_SetDebugFlagFNumber(46, 0);
    EXPECT_EQ(messages.last(), "<libst>: ST_UnconvertTypes: new types too complex to convert to old format.\n");
}

TEST(StDbgTypes, AuxiliariesOfOldFiles)
{
    StMessages messages;
    // Old words as files store them: type word (kind 0) fields from the top
    // bit: A, B, C (continued), D(3), E(7), F(3), G, H(3)...
    auto old_word = [](uint32_t bt, uint32_t q0, uint32_t q4, bool more) {
        return (more ? 1u << 29 : 0) | (bt << 19) | (q0 << 12) | q4;
    };
    struct Aux {
        uint8_t kind;
        uint32_t word;
    };
    // Write the old words as they stand (version 30 writes memory order
    // converted; the test builds the file by hand instead).
    auto old_file = [&](const std::vector<Aux> &in) {
        std::vector<uint8_t> b;
        for (const Aux &a : in)
            b.push_back(a.kind);
        for (uint32_t m : {0x5B454E44u, 0x54424C5Du})
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(m >> s));
        size_t auxs_at = b.size();
        for (const Aux &a : in)
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(a.word >> s));
        for (uint32_t m : {0x5B454E44u, 0x54424C5Du})
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(m >> s));
        return std::make_pair(b, auxs_at);
    };
    auto read_old = [&](const std::vector<Aux> &in, STDbg *d) {
        auto [b, auxs_at] = old_file(in);
        FILE *f = tmpfile();
        GFile g;
        EXPECT_NE(gf_open_write(&g, f, "t", 1, 0, 2, 0, 0), nullptr);
        gf_close(&g);
        fwrite(b.data(), 1, b.size(), f);
        fseek(f, 0, SEEK_SET);
        EXPECT_NE(gf_open_read(&g, f, "t"), nullptr);
        d->tables[STDBG_AUX_TYPES] = STTable{GF_HEADER_SIZE, static_cast<int32_t>(in.size()), 0, 0, 0, 0};
        d->tables[STDBG_AUXS] =
            STTable{GF_HEADER_SIZE + auxs_at, static_cast<int32_t>(in.size()), 0, 0, 0, 0};
        int32_t r = STDbg_AllocTable(&g, d, STDBG_AUX_TYPES) || STDbg_AllocTable(&g, d, STDBG_AUXS);
        if (r == 0)
            r = STDbg_AuxTableIO(&g, d, 0);
        gf_close(&g);
        fclose(f);
        return r;
    };
    STDbg *d = record(29);
    // A type whose fifth qualifier needs a continuation it did not have in
    // the old file, then a plain word: the table grows, indexes map.
    ASSERT_EQ(read_old({{0, old_word(6, 1, 3, false)}, {7, 0xCAFE}}, d), 0);
    ASSERT_EQ(d->auxsCount, 3);
    EXPECT_EQ(d->auxTypes[1], 1);
    ASSERT_EQ(d->iAuxIndirectsCount, 2);
    EXPECT_EQ(d->iAuxIndirects[1], 2);
    EXPECT_EQ(d->auxs[d->iAuxIndirects[1]], 0xCAFE);
    EXPECT_NE(d->tables[STDBG_IAUX_INDIRECTS].tag_a & 1, 0);
    // Written back before 30 it keeps its length (padded with filler).
    std::vector<uint8_t> w = table_bytes(d, STDbg_AuxTableIO);
    EXPECT_EQ(w.size(), 3u + 8 + 3 * 4 + 8);
    STDbg_Free(d);
    // Damaged streams.
    d = record(29);
    messages.clear();
    EXPECT_EQ(read_old({{0, old_word(6, 1, 0, true)}}, d), 1);
    EXPECT_EQ(messages.last(), "<libst>: STDbg_AuxTableIO<read>: ran out of auxes looking for more info.\n");
    STDbg_Free(d);
    d = record(29);
    EXPECT_EQ(read_old({{1, 0}, {0, 0}}, d), 1);
    EXPECT_EQ(messages.last(), "<libst>: STDbg_AuxTableIO<read>: got more type (atMoreType) without type.\n");
    STDbg_Free(d);
    // From version 30 the words are stored from the top bit down.
    EXPECT_EQ(STDbg_AuxWordToFile(0, 1), 0x80000000u);
    EXPECT_EQ(STDbg_AuxWordFromFile(0, STDbg_AuxWordToFile(0, 0x12345678)), 0x12345678u);
    EXPECT_EQ(STDbg_AuxWordFromFile(1, STDbg_AuxWordToFile(1, 0xDEADBEEF)), 0xDEADBEEFu);
    EXPECT_EQ(STDbg_AuxWordToFile(7, 0xDEADBEEF), 0xDEADBEEFu);
}
