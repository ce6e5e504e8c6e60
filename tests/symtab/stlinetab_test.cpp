// Line tables over built debug files: the three walking orders and broken
// line chains, address to line, line to address with its heuristics, the
// procedure of a line, line classes, relative lines and source locations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "st_messages.h"
#include "st_scopekit.h"
#include "st_testdir.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stscope.h"
#include "symtab/symbols/stlinetab.h"
#include "symtab/symbols/stscopewalk.h"

namespace {

using namespace st_scopekit;

enum : int32_t {
    OPT_TRZ = 0,
    OPT_IMPROVE_ADR = 92,
    OPT_MORE_FIX_LAST_LINE = 124,
};

class LineTabTest : public ::testing::Test {
protected:
    void SetUp() override { mode_ = gadr_set_mode(GADR_MODE_32BIT); }
    void TearDown() override
    {
        STDbg_Free(d_);
        gadr_set_mode(mode_);
    }
    void build(const Options &o = {})
    {
        d_ = build_two_procs(o);
        ASSERT_NE(d_, nullptr);
        f_ = proc_named(d_, "f");
        g_ = proc_named(d_, "g");
        ASSERT_NE(f_, nullptr);
        ASSERT_NE(g_, nullptr);
    }
    ST_LineStab *stab(const ST_Proc *p, int32_t k) { return &d_->lines[p->iLineStab + k]; }

    // Line of every stab of a walk in the given order.
    std::vector<int32_t> walk(const ST_Proc *p, int32_t inOrder, int32_t byLine, ST_LineStab *start)
    {
        std::vector<int32_t> lines;
        for (ST_LineStab *s = start; s && lines.size() < 50; s = ST_NextLineStabFromProc(p, s, inOrder, byLine))
            lines.push_back(s->iLine);
        return lines;
    }

    struct AdrResult {
        int32_t result;
        uint32_t adr;
        uint32_t size;
    };
    AdrResult adr_of(const ST_Proc *p, int32_t line, int32_t inOrder = 0)
    {
        gadr a;
        uint32_t size = 99, lck = 99, data = 99;
        int32_t r = ST_AdrFromProcAndILine(&a, &size, &lck, &data, p, line, inOrder, 0, 0);
        return {r, gadr_is_invalid(a) ? 0xFFFFFFFFu : a.lo, size};
    }

    STDbg *d_ = nullptr;
    ST_Proc *f_ = nullptr;
    ST_Proc *g_ = nullptr;
    uint32_t mode_ = 0;
};

// A procedure whose lines do not ascend with its addresses: 31, 33, 32.
STDbg *build_unordered(uint32_t version)
{
    STDbg *d = STDbg_BuildInit(nullptr, version, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_FilePush(d, "h.c", "h.c", "h.c");
    gadr a = adr(0x200), e = adr(0x210);
    STDbgBuild_ProcPush(d, &a, 0, 0, 30, 30, "h", "h", "h");
    const std::pair<int32_t, uint32_t> stabs[] = {{31, 0x200}, {33, 0x204}, {32, 0x208}};
    for (const auto &s : stabs) {
        gadr x = adr(s.second);
        STDbgBuild_LineStabAdd(d, s.first, &x, -1);
    }
    STDbgBuild_ProcPop(d, &e, 35);
    STDbgBuild_FilePop(d, 40);
    STDbgBuild_LineStabsFinish(d);
    STDbg_BuildFinish(d);
    return d;
}

}  // namespace

TEST_F(LineTabTest, WalksFollowAddressLineAndLineAndAddressOrder)
{
    StMessages m;
    STDbg *d = build_unordered(41);
    ST_Proc *h = &d->procs[0];
    ST_LineStab *first = &d->lines[h->iLineStab];
    EXPECT_EQ(walk(h, 0, 0, first), (std::vector<int32_t>{31, 33, 32}));
    ST_LineStab *byLine = &d->lines[h->iLineStabFirstByILine];
    EXPECT_EQ(walk(h, 0, 1, byLine), (std::vector<int32_t>{31, 32, 33}));
    // 32 ascends from 31 in line and address; 33, at a lower address than
    // 32, leaves that chain.
    EXPECT_EQ(walk(h, 1, 0, first), (std::vector<int32_t>{31, 32}));
    EXPECT_EQ(m.size(), 0u) << m.last();

    // The line chain's last stab leads to the end position: a walk bounded
    // below it ends quietly there, one bounded by its first stab too.
    EXPECT_EQ(ST_NextLineStabFromProcAndMaxLineStab(h, first, first + 1, 0, 0), nullptr);
    EXPECT_EQ(m.size(), 0u);
    STDbg_Free(d);
}

TEST_F(LineTabTest, AFileOlderThanVersion17HasNoLineChain)
{
    StMessages m;
    STDbg *d = build_unordered(16);
    ST_Proc *h = &d->procs[0];
    ST_LineStab *first = &d->lines[h->iLineStab];
    // Damaged displacements change nothing: line order is address order.
    first[0].nextByILine = 0;
    first[1].nextByILine = -5;
    for (int32_t inOrder : {0, 1})
        for (int32_t byLine : {0, 1})
            EXPECT_EQ(walk(h, inOrder, byLine, first), (std::vector<int32_t>{31, 33, 32}));
    EXPECT_EQ(m.size(), 0u) << m.last();
    STDbg_Free(d);
}

TEST_F(LineTabTest, BrokenLineChainsWarnAndEndTheWalk)
{
    build();
    const struct {
        int16_t displacement;
        const char *text;
    } cases[] = {
        {0, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: nextByILine is 0"},
        {-3, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: nextByILine (-3) leads to a position before the "
             "first line stab of function f"},
        {40, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: end overrun"},
    };
    for (const auto &c : cases) {
        StMessages m;
        ST_LineStab *s = stab(f_, 1);
        const int16_t saved = s->nextByILine;
        s->nextByILine = c.displacement;
        EXPECT_EQ(ST_NextLineStabFromProc(f_, s, 0, 1), nullptr);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.last(), c.text);
        EXPECT_EQ(m.last_level(), GEN_MSG_WARNING);
        s->nextByILine = saved;
    }
    StMessages m;
    stab(f_, 2)->flags &= ~uint32_t(ST_LS_IN_ILINE_AND_ADDRESS_ORDER);
    EXPECT_EQ(ST_NextLineStabFromProc(f_, stab(f_, 2), 1, 0), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: fInILineAndAddressOrder is not set on curr");
}

TEST_F(LineTabTest, AChainThatCirclesEndsLikeABrokenOne)
{
    build();
    // 13 leads to 16 and 16 back to 13: a line beyond both is never reached.
    stab(f_, 1)->nextByILine = 1;
    stab(f_, 2)->nextByILine = -1;
    StMessages m;
    AdrResult r = adr_of(f_, 19);
    // The walk gave up, so the line counts as one after the last code.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.adr, 0x130u);
    uint32_t delta = 0;
    stab(f_, 2)->flags |= ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
    EXPECT_NE(ST_LineStabFromProcAndAdr(&delta, nullptr, f_, adr(0x128), 1, 0, 0), nullptr);
}

TEST_F(LineTabTest, LinesMapToAddresses)
{
    build();
    const struct {
        int32_t line;
        AdrResult want;
    } rows[] = {
        {9, {1, 0xFFFFFFFFu, 0}},  // before the head line
        {10, {0, 0x100, 0}},       // the head line itself
        {11, {0, 0x100, 0}},       // between head and first stab (first stab at offset 0)
        {12, {0, 0x100, 4}},
        {14, {0, 0x108, 0}},      // no code: the next line with code
        {16, {0, 0x108, 8}},      // its second stab is merged into the first
        {17, {0, 0x108, 0}},      // next code ends x's block, x is read here: the stab before
        {19, {0, 0x120, 0x10}},
        {20, {0, 0x130, 0}},  // tail of a procedure that is not the file's last: its end
        {21, {1, 0xFFFFFFFFu, 0}},
    };
    for (const auto &row : rows) {
        AdrResult r = adr_of(f_, row.line);
        EXPECT_EQ(r.result, row.want.result) << row.line;
        EXPECT_EQ(r.adr, row.want.adr) << row.line;
        if (row.line != 10) {
            EXPECT_EQ(r.size, row.want.size) << row.line;
        }
    }
    // The last procedure of the file: its tail maps to its last stab.
    AdrResult tail = adr_of(g_, 27);
    EXPECT_EQ(tail.result, 0);
    EXPECT_EQ(tail.adr, 0x138u);
    {
        StOption trz(OPT_TRZ, 1);
        AdrResult r = adr_of(f_, 20);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.adr, 0xFFFFFFFFu);
    }
    EXPECT_EQ(ST_AdrFromProcAndILine(nullptr, nullptr, nullptr, nullptr, nullptr, 12, 0, 0, 0), 1);
}

TEST_F(LineTabTest, TheEndOfABlockIsKeptOnlyForItsOwnLocals)
{
    build({.crossReference = false});
    EXPECT_EQ(adr_of(f_, 17).adr, 0x110u);
    {
        // Without the refinement every block end moves back.
        StOption improve(OPT_IMPROVE_ADR, 0);
        EXPECT_EQ(adr_of(f_, 17).adr, 0x108u);
    }
    EXPECT_EQ(IsEndScopeAdrFromProcAndILine(f_, adr(0x110)), 1);
    EXPECT_EQ(IsEndScopeAdrFromProcAndILine(f_, adr(0x108)), 0);
    EXPECT_EQ(IsEndScopeAdrFromProcAndILine(f_, adr(0x120)), 0);
    EXPECT_EQ(IsEndScopeAdrFromProcAndILine(g_, adr(0x150)), 1);
}

TEST_F(LineTabTest, AddressesMapToTheirLine)
{
    build();
    uint32_t delta = 0, size = 0;
    // Two stabs of line 16: the delta counts from the first of them.
    ST_LineStab *s = ST_LineStabFromProcAndAdr(&delta, &size, f_, adr(0x10e), 0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->iLine, 16);
    EXPECT_EQ(delta, 6u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(ST_ILineFromProcAndAdr(&delta, &size, f_, adr(0x12f), 1, 1, 1), 19);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(ST_ILineFromProcAndAdr(&delta, &size, nullptr, adr(0x100), 0, 0, 0), -1);
    EXPECT_EQ(delta, 0u);
    EXPECT_EQ(size, 0u);

    // A special stab is passed over only with skipSpecial, a merged one always.
    stab(f_, 1)->flags |= ST_LS_PERCENT;
    EXPECT_EQ(ST_ILineFromProcAndAdr(nullptr, nullptr, f_, adr(0x106), 0, 0, 0), 13);
    EXPECT_NE(ST_ILineFromProcAndAdr(nullptr, nullptr, f_, adr(0x106), 0, 1, 0), 13);
    stab(f_, 1)->flags = (stab(f_, 1)->flags & ~uint32_t(ST_LS_PERCENT)) | ST_LS_MERGED;
    EXPECT_EQ(ST_ILineFromProcAndAdr(nullptr, nullptr, f_, adr(0x106), 0, 0, 0), 12);
}

TEST_F(LineTabTest, LineClassesAndDataStabs)
{
    build();
    EXPECT_EQ(ST_LineClassFromProcAndLineStab(f_, stab(f_, 0)), 1);
    stab(f_, 0)->flags &= ~uint32_t(ST_LS_IN_ILINE_AND_ADDRESS_ORDER);
    EXPECT_EQ(ST_LineClassFromProcAndLineStab(f_, stab(f_, 0)), 2);
    stab(f_, 0)->flags |= ST_LS_PERCENT;
    EXPECT_EQ(ST_IsPercentLineFromProcAndLineStab(f_, stab(f_, 0)), 1);
    stab(f_, 0)->flags ^= ST_LS_PERCENT | ST_LS_HASH;
    EXPECT_EQ(ST_IsHashLineFromProcAndLineStab(f_, stab(f_, 0)), 1);
    EXPECT_EQ(ST_LineClassFromProcAndLineStab(f_, nullptr), 0);

    EXPECT_EQ(ST_LineHasDataFromProcAndAdr(f_, adr(0x104), 0), 0);
    ST_SetLineStabField(stab(f_, 1), ST_LS_LCK_SHIFT, 5, 16);
    EXPECT_EQ(ST_LineHasDataFromProcAndAdr(f_, adr(0x104), 0), 1);
    const ST_LineStab *seen = nullptr;
    EXPECT_EQ(ST_LineHasDataFromLineStab(stab(f_, 1), f_, 0, 0, &seen), 1);
    EXPECT_EQ(seen, stab(f_, 1));
    uint32_t lck = 0, isData = 0;
    gadr a;
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, &lck, &isData, f_, 13, 0, 0, 0), 0);
    EXPECT_EQ(isData, 1u);
    EXPECT_EQ(ST_LineStabFromProcAndILine(f_, 16), stab(f_, 2));
    EXPECT_EQ(ST_LineStabFromProcAndILine(f_, -1), nullptr);
}

TEST_F(LineTabTest, ProceduresOfALine)
{
    build();
    ST_File *file = &d_->files[0];
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 15), f_);
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 25), g_);
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 30), nullptr);
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, nullptr, 15), nullptr);
    EXPECT_EQ(ST_ProcCountFromFile(file), 2);
    EXPECT_EQ(ST_FileContainsAdr(file, adr(0x14f)), 1);
    EXPECT_EQ(ST_FileContainsAdr(file, adr(0x150)), 0);

    // g nested in f's lines: C and C++ choose differently.
    g_->iLine = 14;
    g_->iLineMax = 16;
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 15), f_);
    file->language = 3;
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 15), g_);
    // With names deciding, only holders nested by name are compared.
    ST_Scope scope{};
    scope.spare[1] = 1;
    g_->iLineMax = 18;
    EXPECT_EQ(ST_ProcFromFileAndILine(&scope, file, 15), f_);
    std::string nested = "f::g";
    g_->useName = ST_IssFromMemoryString(nested.c_str());
    EXPECT_EQ(ST_ProcFromFileAndILine(&scope, file, 15), g_);
    // ... and the deeper one only with a stab on the line when the best has one.
    EXPECT_EQ(ST_ProcFromFileAndILine(&scope, file, 16), f_);
    // One without code never replaces a holder that has some.
    g_->end = g_->begin;
    EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, file, 15), f_);

    gadr a;
    EXPECT_EQ(ST_AdrFromFileAndILine(nullptr, &a, nullptr, nullptr, nullptr, file, 19, 0, 0, 0), 0);
    EXPECT_EQ(a.lo, 0x120u);
    uint32_t size = 7;
    EXPECT_EQ(ST_AdrFromFileAndILine(nullptr, &a, &size, nullptr, nullptr, file, 99, 0, 0, 0), 1);
    EXPECT_TRUE(gadr_is_invalid(a));
    EXPECT_EQ(size, 0u);
}

TEST_F(LineTabTest, RelativeLinesFirstAndLastAddressesAndLocations)
{
    build();
    EXPECT_EQ(ST_RelativeLineFromProcAndILine(f_, 12), 2);
    EXPECT_EQ(ST_RelativeLineFromProcAndILine(f_, 10), -1);
    EXPECT_EQ(ST_ILineFromProcAndRelativeLine(f_, 2), 12);
    EXPECT_EQ(ST_ILineFromProcAndRelativeLine(f_, 11), -1);
    EXPECT_EQ(ST_RelativeLineFromFileAndILine(&d_->files[0], 13), 3);
    gadr a;
    uint32_t size = 0;
    EXPECT_EQ(ST_AdrFromProcAndRelativeLine(&a, &size, nullptr, nullptr, f_, 3, 0, 0, 0), 0);
    EXPECT_EQ(a.lo, 0x104u);

    EXPECT_EQ(ST_FirstLineAdrFromProc(&a, f_)->lo, 0x100u);
    stab(f_, 0)->flags |= ST_LS_MERGED;
    EXPECT_EQ(ST_FirstLineAdrFromProc(&a, f_)->lo, 0x104u);
    EXPECT_EQ(ST_LastLineAdrFromProc(&a, f_)->lo, 0x120u);
    stab(f_, 5)->flags |= ST_LS_MERGED;
    EXPECT_EQ(ST_LastLineAdrFromProc(&a, f_)->lo, 0x110u);
    EXPECT_TRUE(gadr_is_invalid(*ST_FirstLineAdrFromProc(&a, nullptr)));

    d_->files[0].iSourceFile = 7;
    ST_SourceLocation loc;
    EXPECT_EQ(ST_SourceLocationFromProcAndAdr(&loc, g_, adr(0x13a)), 0);
    EXPECT_EQ(loc.iSourceFile, 7);
    EXPECT_EQ(loc.iLine, 24);
    EXPECT_EQ(loc.iCol, -1);
    EXPECT_EQ(loc.refType, 0u);
    EXPECT_EQ(ST_SourceLocationFromProcAndAdr(&loc, nullptr, adr(0x13a)), 1);
    EXPECT_EQ(loc.iSourceFile, -1);
    EXPECT_EQ(loc.iLine, -1);
}

// Stabs, displacements and skip indexes from a damaged file: every query
// ends, none reads outside the tables.
TEST_F(LineTabTest, QueriesOverMutatedFilesEnd)
{
    std::mt19937 rng(58);
    for (int round = 0; round < 300; ++round) {
        StMessages quiet;
        STDbg *d = build_two_procs();
        const int32_t mutations = 1 + static_cast<int32_t>(rng() % 4);
        for (int32_t k = 0; k < mutations; ++k) {
            switch (rng() % 5) {
            case 0: {
                ST_LineStab &s = d->lines[rng() % d->linesCount];
                s.nextByILine = static_cast<int16_t>(static_cast<int32_t>(rng() % 17) - 8);
                break;
            }
            case 1: {
                ST_LineStab &s = d->lines[rng() % d->linesCount];
                s.prevByILine = static_cast<int16_t>(static_cast<int32_t>(rng() % 17) - 8);
                s.flags ^= 1u << (rng() % 5);
                break;
            }
            case 2:
                d->lines[rng() % d->linesCount].dadr = static_cast<int32_t>(rng() % 0x40) - 8;
                break;
            case 3:
                d->syms[rng() % d->symsCount].index = static_cast<int32_t>(rng() % (d->symsCount + 4)) - 2;
                break;
            default:
                d->auxs[rng() % d->auxsCount] = static_cast<int32_t>(rng() % (d->symsCount + 4)) - 2;
                break;
            }
        }
        for (int32_t p = 0; p < d->procsCount; ++p) {
            ST_Proc *proc = &d->procs[p];
            for (int32_t line = 8; line < 32; line += 3)
                for (int32_t order : {0, 1}) {
                    gadr a;
                    uint32_t size, lck, data;
                    ST_AdrFromProcAndILine(&a, &size, &lck, &data, proc, line, order, 0, 1);
                }
            for (uint32_t at = 0xf8; at < 0x158; at += 6) {
                uint32_t delta, size;
                ST_LineStabFromProcAndAdr(&delta, &size, proc, adr(at), at & 1, at & 2, 1);
                ST_SymFromMostEnclosing(proc, adr(at), nullptr);
                ST_ScopeSymSearch search;
                if (ST_StartScopeSymSearchFromProcAndAdr(&search, proc, adr(at)) == 0)
                    for (int n = 0; n < 100 && ST_NextScopeSym(&search); ++n) {
                    }
            }
            ST_ProcSymSearch walk;
            if (ST_StartProcSymSearch(&walk, proc, 1, 1, 1) == 0)
                for (int n = 0; n < 100 && ST_NextProcSym(&walk); ++n) {
                }
            ST_LineClassFromProcAndLineStab(proc, ST_FirstLineStabFromProc(proc));
        }
        STDbg_Free(d);
    }
}
