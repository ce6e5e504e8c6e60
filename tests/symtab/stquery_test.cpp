// The storage layer's helpers of the queries: cross-reference lists and
// the cross-reference index, progress reporting, namespace searches,
// address accessors, host-string markers and the string-pair map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "symtab/core/staccess.h"
#include "symtab/core/staddr.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/st_gadr.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stnamespace.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stxref.h"
#include "target/records/gadr.h"

namespace {

using stv::OPT_HOST_STRING;

// Option numbers for StOption, which holds an option at a value until the end of the enclosing
// block.
enum : int32_t { OPT_REPORT_PROGRESS = 23, OPT_IGNORE_ST_END_IN_SEARCH = 95 };

// Starts a record with browse information switched on and m.cc pushed as file 0, the index the
// tests below pass for it. The caller frees the record with STDbg_Free.
STDbg *new_build()
{
    STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_FilePush(d, "m.cc", "m.cc", "m.cc");
    return d;
}

}  // namespace

TEST(StCrossReferenceList, SortUniqueKeepsOneOfEqualElements)
{
    STList *list = STCrossReferenceList_Create(nullptr, 2);
    const ST_CrossReferenceElem same{0, -1, 7, 2, 1, 0, 0};
    // Plain Add accepts duplicates, so the list holds the same element three times before it is
    // sorted.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(STCrossReferenceList_Add(list, &same), 0);
    const ST_CrossReferenceElem other{0, -1, 3, 1, 1, 0, 0}, first{0, -1, 9, 9, 0, 0, 0};
    STCrossReferenceList_Add(list, &other);
    STCrossReferenceList_Add(list, &first);
    // Returns 1 because an equal element is already there, and adds nothing: the count stays at
    // the five added, three equal ones plus two others.
    EXPECT_EQ(STCrossReferenceList_AddUnique(list, &same), 1);
    EXPECT_EQ(list->count, 5);
    EXPECT_EQ(STCrossReferenceList_SortUnique(list), 0);
    ASSERT_EQ(list->count, 3);
    // Shrinking from five elements to three must also move the null terminator to the slot just
    // after the last kept element.
    EXPECT_EQ(list->elements[3], nullptr);
    // Kind first, then line.
    const int32_t lines[] = {9, 3, 7};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(static_cast<ST_CrossReferenceElem *>(list->elements[k])->iLine, lines[k]) << k;
    EXPECT_EQ(STCrossReferenceList_AddUnique(nullptr, &same), -1);
    StMessages m;
    // This order is not supported: the call answers 1 and reports it, which m can see because it
    // was created first.
    EXPECT_EQ(STCrossReferenceList_SortByISym(list), 1);
    EXPECT_EQ(m.last(), "<libst>: unimplemented: [STCrossReferenceList_SortByISym]");
    STCrossReferenceList_Free(list);
}

namespace {

int g_call_count = 0;
// A progress function that asks for a stop on its first call. The counter shows whether later
// reports still reach it.
int32_t stop_at_once(int32_t, int32_t, const char *, ST_ProgressData *data)
{
    ++g_call_count;
    data->pointer = &g_call_count;
    return 1;
}
int g_finished = 0;
void finished(ST_ProgressData *)
{
    ++g_finished;
}

}  // namespace

TEST(StProgress, AStopIsKeptUntilTheEnd)
{
    // With no progress function set, a report answers 0, meaning carry on.
    EXPECT_EQ(ST_CallProgressFcn(1, 2, "x"), 0);
    ST_SetProgressFcn(stop_at_once);
    EXPECT_EQ(ST_CallProgressFcn(ST_PROGRESS_START, 10, "Searching Cross References"), 1);
    // The stop is remembered: later reports answer 1 without calling the function again, so the
    // count below stays at 1. A long search can therefore keep polling after a stop.
    EXPECT_EQ(ST_CallProgressFcn(1, 10, "x"), 1);
    EXPECT_EQ(ST_CallProgressFcn(2, 10, "x"), 1);
    EXPECT_EQ(g_call_count, 1);
    // Ending hands back the remembered stop and runs the closing callback once. It also removes
    // the progress function, so the next report answers 0 and the count does not move.
    EXPECT_EQ(ST_EndProgress(finished), 1);
    EXPECT_EQ(g_finished, 1);
    EXPECT_EQ(ST_CallProgressFcn(3, 10, "x"), 0);
    EXPECT_EQ(g_call_count, 1);
}

TEST(StProgress, DefaultReportsAndWarns)
{
    StMessages m;
    // A level must lie between 0 and the total, so 5 of 3 and -1 of 3 draw a warning. The start
    // and end markers are exempt even with a total of 0, and 3 of 3 is the upper limit.
    const struct {
        int32_t done, total;
        const char *warning;
    } rows[] = {
        {5, 3, "<libst>: [ST_DefaultProgressFcn] bad progress level (5, 3)"},
        {-1, 3, "<libst>: [ST_DefaultProgressFcn] bad progress level (-1, 3)"},
        {ST_PROGRESS_START, 0, nullptr},
        {ST_PROGRESS_END, 0, nullptr},
        {3, 3, nullptr},
    };
    for (int32_t report : {0, 1}) {
        StOption option(OPT_REPORT_PROGRESS, report);
        for (const auto &r : rows) {
            m.clear();
            EXPECT_EQ(ST_DefaultProgressFcn(r.done, r.total, "Done", nullptr), 0);
            std::vector<std::string> want;
            if (r.warning)
                want.push_back(r.warning);
            // A bad level does not suppress the progress line. With reporting on, 5 of 3 yields
            // two messages, the warning first.
            if (report)
                want.push_back("<libst>: progress: (" + std::to_string(r.done) + "/" + std::to_string(r.total) +
                               ")\tDone");
            std::vector<std::string> got;
            for (const StMessage &x : m.all())
                got.push_back(x.text);
            EXPECT_EQ(got, want) << r.done << "/" << r.total;
        }
    }
    m.clear();
    ST_DefaultProgressFcn(0, -1, nullptr, nullptr);
    // The reporting option is back at its earlier value here, so a progress line may follow. Only
    // the first message is checked.
    ASSERT_GE(m.size(), 1u);
    EXPECT_EQ(m.all()[0].text, "<libst>: [ST_DefaultProgressFcn] bad workTotal (0, -1)");
}

TEST(StCrossReferenceIndex, FindsTheRunOfAFileAndLineRange)
{
    STDbg *d = new_build();
    STDbgBuild_FileAdd(d, "h.h", "h.h", "h.h", 99);
    const struct {
        int32_t file, line, col;
    } refs[] = {{0, 20, 1}, {1, 12, 1}, {0, 10, 4}, {0, 9, 1}, {0, 19, 2}, {0, 10, 1}, {0, 15, 1}, {1, 30, 1}};
    // References are added out of order and with the files mixed, so a correct run can only come
    // from the sorted index.
    for (const auto &r : refs)
        STDbgBuild_CrossReferenceAdd(d, 0, 1, r.file, r.line, r.col);
    for (const auto &range : std::vector<std::pair<int32_t, std::vector<int32_t>>>{
             {0, {10, 10, 15, 19}}, {1, {12}}, {2, {}}}) {
        int32_t n = -1;
        const int32_t *first = STDbg_CrossReferencesFind(d, range.first, 10, 20, &n);
        std::vector<int32_t> lines;
        for (int32_t k = 0; first && k < n; ++k)
            lines.push_back(d->crossReferences[first[k]].iLine);
        EXPECT_EQ(lines, range.second) << "file " << range.first;
        // An empty run is given as a null pointer, so callers must test the pointer before
        // reading.
        EXPECT_EQ(first == nullptr, range.second.empty());
    }
    // The index orders by column within a line.
    int32_t n = 0;
    const int32_t *first = STDbg_CrossReferencesFind(d, 0, 10, 11, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(d->crossReferences[first[0]].iCol, 1);
    EXPECT_EQ(d->crossReferences[first[1]].iCol, 4);
    EXPECT_EQ(STDbg_CrossReferencesFind(d, 0, 21, 30, &n), nullptr);
    EXPECT_EQ(n, 0);
    STDbg_Free(d);
}

TEST(StSymList, SymbolsOfItsDebugFile)
{
    STDbg *d = new_build();
    STDbgBuild_MemberAdd(d, 0, "a", "a");
    STList *list = STSymList_Create(d, 0);
    int32_t one = 1, bad = 9;
    STSymList_Add(list, &one);
    // The list takes symbol numbers unchecked; 9 is past the end of this small symbol table and is
    // rejected only when it is looked up.
    STSymList_Add(list, &bad);
    EXPECT_EQ(STSymList_SymAt(list, 0), &d->syms[1]);
    StMessages m;
    EXPECT_EQ(STSymList_SymAt(list, 1), nullptr);
    // Position 2 is past the end of the list itself, a different case from the bad symbol number
    // held at position 1.
    EXPECT_EQ(STSymList_SymAt(list, 2), nullptr);
    STSymList_Free(list);
    STDbg_Free(d);
}

TEST(StLinkLabelList, IntersectWithSymbols)
{
    STDnm *dnm = static_cast<STDnm *>(calloc(1, sizeof(STDnm)));
    STDnm_InitFields(dnm);
    ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_LABELS, 3), 0);
    const int32_t owners[] = {1, 2, 9};
    // Three labels of object module 0, owned by symbols 1, 2 and 9.
    for (int k = 0; k < 3; ++k) {
        dnm->linkLabels[k].iDbg = 0;
        dnm->linkLabels[k].iSym = owners[k];
        dnm->linkLabels[k].dnm = dnm;
    }
    // Found through the index of static labels by (object module, symbol).
    ASSERT_EQ(STDnm_TableSizeTo(dnm, 16, 3), 0);
    // The index must be in order of module and symbol. The labels were filled in that order
    // already, so each entry is its own position.
    for (int k = 0; k < 3; ++k)
        dnm->staticLabels[k] = k;
    STDbg *d = new_build();
    STDbgBuild_MemberAdd(d, 0, "a", "a");
    STDbgBuild_MemberAdd(d, 4, "b", "b");
    STDbgBuild_MemberAdd(d, 8, "c", "c");
    // The symbols lead to their labels through these two fields; iDlo has to equal the iDbg stored
    // in the labels.
    d->dnm = dnm;
    d->iDlo = 0;
    // The intersection edits the list in place, so each row needs a fresh one.
    auto labels = [dnm] {
        STList *l = STList_Create(nullptr);
        for (int k = 0; k < 3; ++k)
            STList_DataAdd(l, &dnm->linkLabels[k]);
        return l;
    };
    // The mark field of the labels must be back at 0 after each call, or one intersection could
    // disturb the next.
    auto unmarked = [dnm] {
        for (int k = 0; k < 3; ++k)
            if (dnm->linkLabels[k].mark != 0)
                return false;
        return true;
    };
    // Kept labels stay in list order whatever the order of the symbols: {2, 1} gives labels 0 and
    // 1. Symbol 3 owns no label, so nothing matches, and the flag decides between the whole list
    // and an empty one. An empty symbol list counts as no match too.
    const struct {
        std::vector<int32_t> syms;
        int32_t keepWhenDisjoint;
        std::vector<int32_t> kept;
    } rows[] = {
        {{2, 1}, 0, {0, 1}},
        {{2}, 1, {1}},
        {{3}, 1, {0, 1, 2}},
        {{3}, 0, {}},
        {{}, 1, {0, 1, 2}},
    };
    for (const auto &r : rows) {
        STList *l = labels();
        STList *syms = STSymList_Create(d, 0);
        for (const int32_t &i : r.syms)
            STSymList_Add(syms, &i);
        EXPECT_EQ(STLinkLabelList_IntersectWithSyms(l, syms, r.keepWhenDisjoint), 0);
        std::vector<int32_t> kept;
        // The elements point into dnm->linkLabels, so subtracting the table's start gives the
        // label's position.
        for (int32_t k = 0; k < l->count; ++k)
            kept.push_back(static_cast<int32_t>(static_cast<ST_LinkLabel *>(l->elements[k]) - dnm->linkLabels));
        EXPECT_EQ(kept, r.kept) << r.syms.size() << " " << r.keepWhenDisjoint;
        EXPECT_EQ(l->elements[l->count], nullptr);
        EXPECT_TRUE(unmarked());
        STSymList_Free(syms);
        STList_Destroy(l);
    }
    EXPECT_EQ(STLinkLabelList_IntersectWithSyms(nullptr, nullptr, 1), 0);
    // The record only borrows dnm, which is released separately and after it.
    STDbg_Free(d);
    STDnm_FreeTables(dnm);
    free(dnm);
}

// ---- namespaces ----

namespace {

// namespace ns { struct S { int x; }; int y; using namespace other; }
struct NamespaceModule {
    // Builds the module in symbol order. From s on come the Begin of S, x at s + 1, E1 at s + 2
    // and the End of S at s + 3, which the expected lists below rely on. Positions are kept
    // instead of pointers, so they hold even if the symbol array moves while it grows.
    NamespaceModule()
    {
        d = new_build();
        ns = static_cast<int32_t>(STDbgBuild_NamespacePush(d, "ns", "ns") - d->syms);
        s = static_cast<int32_t>(STDbgBuild_AggregatePush(d, 5, 4, "S", "S") - d->syms);
        STDbgBuild_MemberAdd(d, 0, "x", "x");
        STDbgBuild_EnumValAdd(d, 1, "E1");
        STDbgBuild_AggregatePop(d);
        _ST_Sym *v = STDbgBuild_SymAdd(d, 2, 2, 0);
        STDbgBuild_SymSetNames(d, v, "y", "y");
        // The symbol just added is the last one, so its position is the count less one.
        y = d->symsCount - 1;
        STDbgBuild_NamespaceUsingIdAdd(d, s, "S", "S");
        usingId = d->symsCount - 1;
        STDbgBuild_NamespacePop(d);
        other = static_cast<int32_t>(STDbgBuild_NamespacePush(d, "other", "other") - d->syms);
        STDbgBuild_NamespacePop(d);
    }
    ~NamespaceModule() { STDbg_Free(d); }
    // Turns a result into a position, with -1 for null, so a failed search shows up as a readable
    // mismatch.
    int32_t at(const _ST_Sym *x) const { return x ? static_cast<int32_t>(x - d->syms) : -1; }
    // Collects the positions a whole walk returns. A null name matches whatever the walk stops at,
    // and flat picks the walk that steps over nested scopes.
    std::vector<int32_t> all(bool flat)
    {
        ST_NamespaceSearch it;
        EXPECT_EQ(ST_StartNamespaceSearchFromSym(&it, &d->syms[ns]), 0);
        std::vector<int32_t> out;
        for (_ST_Sym *x = flat ? ST_NamespaceSearchNextFlat(&it, nullptr) : ST_NamespaceSearchNextByName(&it, nullptr);
             x; x = flat ? ST_NamespaceSearchNextFlat(&it, nullptr) : ST_NamespaceSearchNextByName(&it, nullptr))
            out.push_back(at(x));
        return out;
    }

    STDbg *d;
    int32_t ns, s, y, usingId, other;
};

}  // namespace

TEST(StNamespaceSearch, MembersAreNeverCandidates)
{
    NamespaceModule m;
    ST_NamespaceSearch it;
    ASSERT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.ns]), 0);
    // One search carries on through these calls: each hit moves the cursor past itself, so the
    // names must be asked for in symbol order. A second y finds nothing and clears the cursor.
    EXPECT_EQ(m.at(ST_NamespaceSearchNextByName(&it, "S")), m.s);
    EXPECT_EQ(m.at(ST_NamespaceSearchNextByName(&it, "E1")), m.s + 2);  // enumeration values are
    EXPECT_EQ(m.at(ST_NamespaceSearchNextByName(&it, "y")), m.y);
    EXPECT_EQ(ST_NamespaceSearchNextByName(&it, "y"), nullptr);
    EXPECT_EQ(it.current, nullptr);
    // A finished search cannot go on, so it is started afresh. The member x is passed over by
    // name, although the unnamed walk does return it.
    ASSERT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.ns]), 0);
    EXPECT_EQ(ST_NamespaceSearchNextByName(&it, "x"), nullptr);

    int32_t match = -1;
    ASSERT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.ns]), 0);
    EXPECT_EQ(m.at(ST_NamespaceSearchNext(&it, "nothing", "y", &match)), m.y);
    // Two names are searched at once, and match tells which one hit: 2 is the second, y.
    EXPECT_EQ(match, 2);
    ASSERT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.ns]), 0);
    EXPECT_EQ(m.at(ST_NamespaceSearchNextUsingId(&it)), m.usingId);
    EXPECT_STREQ(ST_UseNameFromNamespaceUsingIdUsedSym(&m.d->syms[m.usingId]), "S");
}

TEST(StNamespaceSearch, EndSymbolsAndFlatWalks)
{
    NamespaceModule m;
    // Everything inside, the struct's members included, without its End.
    EXPECT_EQ(m.all(false), (std::vector<int32_t>{m.s, m.s + 1, m.s + 2, m.y, m.usingId}));
    {
        // With the option at 0 the End of S, at s + 3, is returned as well.
        StOption ends(OPT_IGNORE_ST_END_IN_SEARCH, 0);
        EXPECT_EQ(m.all(false), (std::vector<int32_t>{m.s, m.s + 1, m.s + 2, m.s + 3, m.y, m.usingId}));
    }
    // The flat walk jumps from the Begin of S past its End, so x and E1 are left out.
    EXPECT_EQ(m.all(true), (std::vector<int32_t>{m.s, m.y, m.usingId}));
}

TEST(StNamespaceSearch, ADamagedSkipIndexEndsTheWalk)
{
    NamespaceModule m;
    // The struct's Begin leads back to itself, as a damaged file may say.
    m.d->syms[m.s].index = m.s;
    ST_NamespaceSearch it;
    ASSERT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.ns]), 0);
    EXPECT_EQ(ST_NamespaceSearchNextFlat(&it, "y"), nullptr);
    EXPECT_EQ(it.current, nullptr);
}

TEST(StNamespaceSearch, BadStartsAndEquivalence)
{
    NamespaceModule m;
    // A second module of the same shape: its ns has the same name and position but belongs to
    // another record.
    NamespaceModule n;
    StMessages msgs;
    ST_NamespaceSearch it;
    EXPECT_EQ(ST_StartNamespaceSearchFromSym(&it, nullptr), 1);
    // A null symbol answers 1, while a symbol that is no namespace answers -1 with a message.
    // After the failed start the search is still usable and yields nothing.
    EXPECT_EQ(ST_StartNamespaceSearchFromSym(&it, &m.d->syms[m.s]), -1);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_StartNamespaceSearchFromSym]: bad sym");
    EXPECT_EQ(ST_NamespaceSearchNextByName(&it, nullptr), nullptr);

    EXPECT_EQ(ST_AreEquivalentNamespaceSyms(&m.d->syms[m.ns], &m.d->syms[m.ns]), 1);
    EXPECT_EQ(ST_AreEquivalentNamespaceSyms(&m.d->syms[m.ns], &m.d->syms[m.other]), 0);
    msgs.clear();
    EXPECT_EQ(ST_AreEquivalentNamespaceSyms(&m.d->syms[m.ns], &n.d->syms[n.ns]), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_AreEquivalentNamespaceSyms]: sym .dbo mismatch");
    EXPECT_EQ(ST_AreEquivalentNamespaceSyms(&m.d->syms[m.ns], &m.d->syms[m.y]), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_AreEquivalentNamespaceSyms]: bad sym type");
    msgs.clear();
    // A null symbol is simply not equivalent, and unlike the cases above it leaves no message.
    EXPECT_EQ(ST_AreEquivalentNamespaceSyms(nullptr, &m.d->syms[m.ns]), 0);
    EXPECT_EQ(msgs.size(), 0u);
    EXPECT_STREQ(ST_MangledNameFromNamespaceUsingIdUsedSym(&m.d->syms[m.y]), "");
    EXPECT_EQ(msgs.last(), "<libst>: [ST_MangledNameFromNamespaceUsingIdUsedSym]: bad st");
}

// ---- accessors ----

namespace {

// Stands in for a debugger's relocation: kind 1 moves by 0x1000 and other kinds by 0x20, so the
// result shows which kind the accessor passed.
int32_t moved(void *, ST_SymTab *, gadr *out, const gadr *in, int32_t kind, int32_t)
{
    *out = *in;
    gadr_add_u32(*out, kind == 1 ? 0x1000 : 0x20);
    return 0;
}

}  // namespace

TEST(StAddressAccessors, RunTimeAddressesThroughTheClient)
{
    // The address mode is global, so the earlier one is kept and put back at the end for the other
    // tests.
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    // Copies the default client so that only the address callback is replaced.
    STClient client = *ST_DefaultClient();
    client.runTimeAdrFromAdr = moved;
    ST_SetClient(t, &client, nullptr);
    STDbg *d = STDbg_New();
    ST_Proc p{};
    p.begin = adr(0x200);
    p.end = adr(0x300);
    p.dbg = d;
    gadr out{};
    // No symbol table: the link-time addresses.
    EXPECT_EQ(gadr_to_u64(*ST_ProcRunTimeEndAdr(&out, &p)), 0x300u);
    d->symTab = t;
    EXPECT_EQ(gadr_to_u64(*ST_ProcRunTimeAdr(&out, &p)), 0x1200u);
    // The end address goes through the client like the start: 0x300 + 0x1000. The plain accessor
    // below still gives the link-time 0x300.
    EXPECT_EQ(gadr_to_u64(*ST_ProcRunTimeEndAdr(&out, &p)), 0x1300u);
    EXPECT_EQ(gadr_to_u64(*ST_ProcEndAdr(&out, &p)), 0x300u);
    ST_ProcRunTimeEndAdr(&out, nullptr);
    // Without a procedure, the address is set to all ones instead of being left as it was.
    EXPECT_TRUE(out.lo == 0xFFFFFFFFu && out.hi == 0xFFFFFFFFu);

    STDnm dnm{};
    // Labels and sections reach the symbol table through their dnm, not through a debug record.
    dnm.symTab = t;
    ST_LinkLabel label{};
    label.address = adr(0x40);
    label.size = 8;
    label.sc = 2;
    label.dnm = &dnm;
    EXPECT_EQ(gadr_to_u64(*ST_LinkLabelEndAdr(&out, &label)), 0x48u);
    EXPECT_EQ(gadr_to_u64(*ST_LinkLabelRunTimeAdr(&out, &label)), 0x60u);
    // The end is start plus size, then moved: 0x40 + 8 + 0x20 is 0x68, with sc 2 taking the
    // smaller shift.
    EXPECT_EQ(gadr_to_u64(*ST_LinkLabelRunTimeEndAdr(&out, &label)), 0x68u);
    ST_Section section{};
    section.start = adr(0x1000);
    section.end = adr(0x1800);
    section.sc = 1;
    section.dnm = &dnm;
    EXPECT_EQ(gadr_to_u64(*ST_SectionRunTimeEndAdr(&out, &section)), 0x2800u);
    EXPECT_EQ(gadr_to_u64(*ST_SectionAdr(&out, &section)), 0x1000u);
    STDbg_Free(d);
    ST_FreeSymTab(t);
    gadr_set_mode(mode);
}

TEST(StHostString, MarkersFollowTheOption)
{
    // The first pair is the value field's first two words, the second the
    // symbol copy's two value words.
    auto word = [](const ST_Var &v, int k) {
        uint64_t w;
        memcpy(&w, v.value + 8 * k, sizeof w);
        return w;
    };
    ST_Var v{};
    // A marked variable must have no symbol; setting iSym to 5 further down makes the same
    // variable fail the check.
    v.asym.iSym = -1;
    EXPECT_FALSE(ST_VarIsAnyHostString(&v));
    {
        StOption off(OPT_HOST_STRING, 0);
        EXPECT_EQ(ST_VarSetHostString(&v, 0x1234), &v);
        EXPECT_EQ(word(v, 0), 0u);
        EXPECT_EQ(word(v, 1), 0u);
        // While the option is off, even a second word of all ones does not count as a marker. It
        // is cleared again so the next part starts from zeros.
        memset(v.value + 8, 0xFF, 8);
        EXPECT_FALSE(ST_VarIsHostString(&v));
        memset(v.value + 8, 0, 8);
    }
    ST_VarSetHostString(&v, 0x1234);
    EXPECT_EQ(word(v, 0), 0x1234u);
    EXPECT_TRUE(ST_VarIsHostString(&v));
    EXPECT_FALSE(ST_VarIsHostString2(&v));
    // The storage class matters too: 0 and 7 are accepted with the marker in place, 3 is not.
    for (uint8_t kind : {0, 7, 3}) {
        v.asym.sc = kind;
        EXPECT_EQ(ST_VarIsHostString(&v), kind != 3) << int(kind);
    }
    v.asym.sc = 0;
    v.asym.iSym = 5;
    EXPECT_FALSE(ST_VarIsAnyHostString(&v));
    ST_Var w;
    ST_InitVar(&w, nullptr);
    // The second kind of marker keeps its number in the symbol copy's value, not in the value
    // field.
    ST_SetHostString2(&w, 9);
    EXPECT_EQ(w.asym.value.lo, 9u);
    EXPECT_TRUE(ST_VarIsHostString2(&w));
    EXPECT_TRUE(ST_VarIsAnyHostString(&w));
    EXPECT_FALSE(ST_VarIsHostString(nullptr));
}

TEST(StPairMap, SetGetAndCount)
{
    STDbg *d = STDbg_New();
    uint32_t v2 = 7;
    // A miss returns 0 and also overwrites the second value, so the earlier 7 does not survive. A
    // stored first value of 0 looks the same by the return value alone.
    EXPECT_EQ(STDbg_PairMapGet(d, "a", "b", &v2), 0u);
    EXPECT_EQ(v2, 0u);
    EXPECT_EQ(STDbg_PairMapCount(d), 0u);
    STDbg_PairMapSet(d, "a", "b", 1, 2);
    // Setting an existing pair replaces both values, so the count stays at 1.
    STDbg_PairMapSet(d, "a", "b", 3, 4);
    EXPECT_EQ(STDbg_PairMapCount(d), 1u);
    EXPECT_EQ(STDbg_PairMapGet(d, "a", "b", &v2), 3u);
    EXPECT_EQ(v2, 4u);
    STDbg_PairMapSet(d, "a", "c", 5, 6);
    EXPECT_EQ(STDbg_PairMapCount(d), 2u);
    EXPECT_EQ(STDbg_PairMapGet(d, "a", "c", nullptr), 5u);
    // The order of the strings is part of the key: b with a is not a with b.
    EXPECT_EQ(STDbg_PairMapGet(d, "b", "a", nullptr), 0u);
    EXPECT_EQ(d->pairMapBuckets, 63u);
    // Many pairs sharing chains.
    for (int k = 0; k < 500; ++k)
        STDbg_PairMapSet(d, ("f" + std::to_string(k % 70)).c_str(), ("s" + std::to_string(k)).c_str(), k, k + 1);
    // The second strings are all different, so the loop adds 500 pairs to the two already there,
    // though only 70 first strings occur. For k = 433, 433 % 70 is 13, hence f13 with the values
    // 433 and 434.
    EXPECT_EQ(STDbg_PairMapCount(d), 502u);
    EXPECT_EQ(STDbg_PairMapGet(d, "f13", "s433", &v2), 433u);
    EXPECT_EQ(v2, 434u);
    STDbg_PairMapFree(d);
    EXPECT_EQ(STDbg_PairMapCount(d), 0u);
    EXPECT_EQ(STDbg_PairMapGet(d, "a", "b", nullptr), 0u);
    // The map can be filled again after it was freed; a new one is started on the next set.
    STDbg_PairMapSet(d, "x", "y", 1, 1);
    STDbg_Free(d);  // frees the map with the record
}
