// Live ranges of locals and parameters read from Life-Time entries: line,
// absolute and relative bounds, end marks, range starts, locations and
// unreadable ranges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "st_gadr.h"
#include "st_messages.h"
#include "st_typekit.h"
#include "symtab/symbols/stlive.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarfromsym.h"

using namespace st_typekit;

namespace {

// LT_ABSOLUTE makes the bounds addresses, where the LT_RANGES entries here use line numbers.
// LT_LOCATED puts a storage class and its operands after each pair of bounds. END_MARK is set on
// the end line of a range.
enum : uint32_t {
    LT_RANGES = 1,
    LT_LOCATED = 4,
    LT_ABSOLUTE = 8,
    END_MARK = 0x80000000u,
};

// f at 0x100..0x140: lines 11@0x100, 12@0x108, 13@0x110, 14@0x120.
struct LiveFile {
    // Owned by this struct and freed in its destructor, so a LiveFile must not be copied.
    STDbg *d = nullptr;
    // Indexes into d->syms, in the order of the variables passed in. sym() turns one into a
    // pointer only when it is asked for.
    std::vector<int32_t> syms;

    // Each variable: st and its Life-Time words (flags, count, ranges...).
    explicit LiveFile(const std::vector<std::pair<int32_t, std::vector<int64_t>>> &vars)
    {
        d = begin_file();
        gadr a = adr(0x100);
        STDbgBuild_ProcPush(d, &a, 0, 0, 10, 11, "f", "f", "f");
        for (const auto &v : vars) {
            // Remembers where the flags word went. That index is what lifeTimeIAux must hold for
            // the reader to find the whole run of words.
            int32_t first = -1;
            for (size_t k = 0; k < v.second.size(); ++k) {
                int64_t w = v.second[k];
                int32_t i;
                // The first word is tagged as the Life-Time entry and the rest follow it in order.
                // A word outside the int32_t range takes the wide form: 13 | END_MARK is
                // 2147483661, above INT32_MAX, so it is stored that way.
                if (k == 0)
                    i = aux(d, AT_LIFE_TIME, static_cast<int32_t>(w));
                else if (w > INT32_MAX || w < INT32_MIN)
                    i = (STDbg_AuxAddWideValue(d, w), STDbg_LastIAux(d));
                else
                    i = aux(d, AT_DN, static_cast<int32_t>(w));
                if (k == 0)
                    first = i;
            }
            _ST_Sym *s = STDbgBuild_SymAdd(d, SC_REGISTER, v.first, 0);
            STDbgBuild_SymSetNames(d, s, "v", "v");
            syms.push_back(STDbg_LastISym(d));
            d->syms[syms.back()].lifeTimeIAux = first;
        }
        for (auto [line, at] : {std::pair<int32_t, uint32_t>{11, 0x100}, {12, 0x108}, {13, 0x110}, {14, 0x120}}) {
            gadr x = adr(at);
            STDbgBuild_LineStabAdd(d, line, &x, -1);
        }
        gadr e = adr(0x140);
        STDbgBuild_ProcPop(d, &e, 20);
        end_file(d);
    }
    ~LiveFile() { STDbg_Free(d); }
    _ST_Sym *sym(size_t k) { return &d->syms[syms[k]]; }
    ST_Proc *proc() { return &d->procs[0]; }

    struct Status {
        int32_t result, notLive, atStart, optimizedAway, rangeOptimizedAway;
    };
    Status status(size_t k, uint32_t at, int32_t lineEndMode = 0)
    {
        // Zeroed first, so that an output the query leaves alone reads as 0 and not as garbage.
        Status s{};
        // Passes a symbol and a null descriptor. The query wants one or the other, and refuses a
        // call that gives both.
        s.result = ST_LiveRangeStatusFromProcAndAdr(&s.notLive, &s.atStart, &s.optimizedAway, &s.rangeOptimizedAway,
                                                    proc(), adr(at), nullptr, sym(k), lineEndMode);
        return s;
    }
};

}  // namespace

TEST(StLive, LineRangesWithEndMarks)
{
    // Local a: lines 12 up to 13 with the end mark; local b: 12 up to 14.
    LiveFile f({{ST_LOCAL, {LT_RANGES, 1, 12, 13 | END_MARK}}, {ST_LOCAL, {LT_RANGES, 1, 12, 14}}});
    struct Row {
        size_t var;
        uint32_t adr;
        int32_t notLive, atStart;
    };
    const Row rows[] = {
        {0, 0x100, 1, 0},  // line 11: before the range
        {0, 0x108, 0, 1},  // line 12 at its first code: the range starts here
        {0, 0x10C, 1, 0},  // line 12 past its first code: the end mark ends it
        {0, 0x110, 1, 0},  // line 13: outside
        {1, 0x10C, 0, 0},  // without the end mark line 12 stays live
        {1, 0x110, 0, 0},
        {1, 0x120, 1, 0},
    };
    for (const Row &r : rows) {
        auto s = f.status(r.var, r.adr);
        EXPECT_EQ(s.result, 0) << r.var << " " << std::hex << r.adr;
        EXPECT_EQ(s.notLive, r.notLive) << r.var << " " << std::hex << r.adr;
        EXPECT_EQ(s.atStart, r.atStart) << r.var << " " << std::hex << r.adr;
    }
    // Starts at -1 so that a query that stored nothing would be noticed. The answer has the
    // opposite sense to notLive: 1 means live.
    int32_t live = -1;
    EXPECT_EQ(ST_IsLiveFromSymAndAdr(&live, f.sym(1), f.proc(), adr(0x10C)), 0);
    EXPECT_EQ(live, 1);
}

TEST(StLive, ParameterAtTheFirstLineIsNotAtARangeStart)
{
    // Both variables have the same range, 11 to 20, and differ only in being a parameter or a
    // local. At 0x100, the function's first address, both are live but only the local counts as
    // being at a range start.
    LiveFile f({{ST_PARAM, {LT_RANGES, 1, 11, 20}}, {ST_LOCAL, {LT_RANGES, 1, 11, 20}}});
    auto param = f.status(0, 0x100);
    EXPECT_EQ(param.notLive, 0);
    EXPECT_EQ(param.atStart, 0);
    auto local = f.status(1, 0x100);
    EXPECT_EQ(local.notLive, 0);
    EXPECT_EQ(local.atStart, 1);
}

TEST(StLive, AbsoluteRangesWithLocations)
{
    // After the flags and the count of 2, the first range takes four words: its bounds,
    // SC_REGISTER and one operand, 5. The second takes five, since class 19 carries two operands,
    // 13 and -8. A reader must know the class to find where the next range begins.
    LiveFile f({{ST_LOCAL, {LT_ABSOLUTE | LT_LOCATED, 2, 0x100, 0x110, SC_REGISTER, 5, 0x110, 0x130, 19, 13, -8}}});
    EXPECT_EQ(f.status(0, 0x104).notLive, 0);
    // The end bound is exclusive: 0x130 closes the second range and is already outside it.
    EXPECT_EQ(f.status(0, 0x130).notLive, 1);
    int32_t sc = 0, stm = 0;
    uint64_t loc[2] = {9, 9};
    ASSERT_EQ(ST_LocationFromSymAndAdr(f.sym(0), adr(0x104), f.proc(), &sc, &stm, loc), 0);
    EXPECT_EQ(sc, SC_REGISTER);
    EXPECT_EQ(loc[0], 5u);
    ASSERT_EQ(ST_LocationFromSymAndAdr(f.sym(0), adr(0x118), f.proc(), &sc, &stm, loc), 0);
    EXPECT_EQ(sc, 19);
    EXPECT_EQ(loc[0], 13u);
    // The operand was stored as a 32-bit word and comes back sign-extended to 64 bits, so the cast
    // gives -8 again.
    EXPECT_EQ(static_cast<int64_t>(loc[1]), -8);
    // 0x138 is inside the function but in neither range, so no location is found and the result is
    // 1.
    EXPECT_EQ(ST_LocationFromSymAndAdr(f.sym(0), adr(0x138), f.proc(), &sc, &stm, loc), 1);
}

TEST(StLive, UnsupportedStorageClassMakesTheRangeUnreadable)
{
    LiveFile f({{ST_LOCAL, {LT_ABSOLUTE | LT_LOCATED, 1, 0x100, 0x110, 21}}});
    StMessages m;
    auto s = f.status(0, 0x104);
    EXPECT_EQ(s.result, 1);
    // An unreadable range is not reported as dead. Callers have to look at the result before they
    // trust notLive.
    EXPECT_EQ(s.notLive, 0);
    ASSERT_GE(m.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(m.last().rfind("<libst>: Unsupported sc 21", 0), 0u) << m.last();
}

TEST(StLive, FlagsStoredInTheDescriptor)
{
    LiveFile f({{ST_LOCAL, {LT_RANGES, 1, 13, 14}}});
    ST_Var v;
    ST_InitVar(&v, nullptr);
    v.asym = *f.sym(0);
    EXPECT_EQ(ST_SetLiveRangeFlagsOfVar(&v, f.proc(), adr(0x100)), 0);
    EXPECT_EQ(v.flagsA & 0xF, 1);
    EXPECT_EQ(ST_SetLiveRangeFlagsOfVar(&v, f.proc(), adr(0x110)), 0);
    EXPECT_EQ(v.flagsA & 0xF, 2);  // at the start of its only range
    ST_Var w;
    ST_InitVar(&w, nullptr);
    // The destination comes first and the source second. A null source gives -1.
    EXPECT_EQ(ST_CopyLiveRangeFlags(&w, &v), 0);
    EXPECT_EQ(w.flagsA & 0xF, 2);
    EXPECT_EQ(ST_CopyLiveRangeFlags(&w, nullptr), -1);
    // Both a descriptor and a symbol: refused.
    EXPECT_EQ(ST_LiveRangeStatusFromProcAndAdr(nullptr, nullptr, nullptr, nullptr, f.proc(), adr(0x100), &v, f.sym(0),
                                               0),
              -1);
}

// Random damage to Life-Time entries and range counts: every query ends.
TEST(StLive, DamagedLifeTimeEntriesAreReadSafely)
{
    // The fixed seed makes each run damage the same words, so a failing round can be repeated.
    std::mt19937 rng(5959);
    for (int32_t round = 0; round < 300; ++round) {
        // Built anew in each round, so damage does not pile up from one round to the next.
        LiveFile f({{ST_LOCAL, {LT_ABSOLUTE | LT_LOCATED, 2, 0x100, 0x110, SC_REGISTER, 5, 0x110, 0x130, 11, 9, 3}},
                    {ST_PARAM, {LT_RANGES, 2, 11, 13 | END_MARK, 13, 20}}});
        for (int32_t k = 0; k < 3; ++k) {
            int32_t i = static_cast<int32_t>(rng() % static_cast<uint32_t>(f.d->auxsCount));
            // Half of the writes are small values from -4 to 35, close to plausible tags, counts
            // and lines. The other half can be any 32-bit pattern.
            if (rng() % 2)
                f.d->auxs[i] = static_cast<int32_t>(rng() % 40) - 4;
            else
                f.d->auxs[i] = static_cast<int32_t>(rng());
        }
        if (rng() % 4 == 0)
            f.d->syms[f.syms[0]].lifeTimeIAux = static_cast<int32_t>(rng() % 64) - 2;
        StMessages quiet;
        // Runs from 0xF8, below the function, to 0x144, past its end at 0x140. Because the step is
        // 4, at & 4 switches lineEndMode between 0 and 4.
        for (uint32_t at = 0xF8; at < 0x148; at += 4)
            for (size_t v = 0; v < 2; ++v) {
                f.status(v, at, at & 4);
                int32_t sc, stm;
                uint64_t loc[2];
                ST_LocationFromSymAndAdr(f.sym(v), adr(at), f.proc(), &sc, &stm, loc);
            }
    }
}

TEST(StLive, VisibleSymbolAtALineFollowsLiveness)
{
    STDbg *d = begin_file();
    gadr a = adr(0x100);
    STDbgBuild_ProcPush(d, &a, 0, 0, 10, 11, "f", "f", "f");
    _ST_Sym *o = STDbgBuild_SymAdd(d, SC_REGISTER, ST_LOCAL, 0);
    STDbgBuild_SymSetNames(d, o, "x", "x");
    int32_t iOuter = STDbg_LastISym(d);
    for (auto [line, at] : {std::pair<int32_t, uint32_t>{11, 0x100}, {12, 0x108}}) {
        gadr x = adr(at);
        STDbgBuild_LineStabAdd(d, line, &x, -1);
    }
    gadr b = adr(0x110), be = adr(0x130);
    STDbgBuild_ScopePush(d, &b, 4, 0);
    int32_t lt = aux(d, AT_LIFE_TIME, LT_RANGES);
    aux(d, AT_DN, 1);
    aux(d, AT_DN, 14);
    aux(d, AT_DN, 20);
    _ST_Sym *in = STDbgBuild_SymAdd(d, SC_REGISTER, ST_LOCAL, 0);
    STDbgBuild_SymSetNames(d, in, "x", "x");
    int32_t iInner = STDbg_LastISym(d);
    d->syms[iInner].lifeTimeIAux = lt;
    for (auto [line, at] : {std::pair<int32_t, uint32_t>{13, 0x110}, {14, 0x118}}) {
        gadr x = adr(at);
        STDbgBuild_LineStabAdd(d, line, &x, -1);
    }
    STDbgBuild_ScopePop(d, &be, 0);
    gadr e = adr(0x140);
    STDbgBuild_ProcPop(d, &e, 20);
    end_file(d);
    ST_Proc *proc = &d->procs[0];
    StMessages quiet;
    EXPECT_EQ(ST_VisibleSymAtLine(proc, &d->syms[iInner], 14), &d->syms[iInner]);
    EXPECT_EQ(ST_VisibleSymAtLine(proc, &d->syms[iInner], 13), &d->syms[iOuter]);
    EXPECT_EQ(ST_VisibleSymAtLine(proc, &d->syms[iInner], 0), &d->syms[iInner]);
    EXPECT_EQ(ST_VisibleSymAtLine(proc, &d->syms[iOuter], 13), &d->syms[iOuter]);
    STDbg_Free(d);
}
