// Cross-reference searches over a kit-written program whose three debug
// files are built with the library's builder and given to their object
// modules: filters, global searches with their progress reports and stop,
// file-local procedures, definitions (labels too), per-line lists through
// the Header Symbols table, and whether the program has cross references.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "st_dnmkit.h"
#include "st_messages.h"
#include "st_scopekit.h"
#include "st_testdir.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvocab.h"
#include "symtab/symbols/stxref.h"
#include "symtab/symbols/stxrefsearch.h"

namespace {

using st_scopekit::adr;
using st_scopekit::sym_named;

using stv::SC_DATA;
using stv::ST_EXTERN;
using stv::ST_LOCAL;

// Position of h.h in the source file list written by build(); the two must change together.
enum : int32_t {
    H_SOURCE_FILE = 3,
};

// Holds its own copy of the text, so that a report can be checked after the callback has returned.
struct ProgressCall {
    int32_t done;
    int32_t total;
    std::string text;
};

std::vector<ProgressCall> g_calls;
// Number of the call, counted from 1, at which the callback asks for a stop. With -1 no call
// matches.
int32_t g_stopAt = -1;

// The call is recorded before the count is compared, so the stopping call itself is in the list.
int32_t record_progress(int32_t done, int32_t total, const char *text, ST_ProgressData *)
{
    g_calls.push_back({done, total, text ? text : ""});
    return static_cast<int32_t>(g_calls.size()) == g_stopAt ? 1 : 0;
}

// Leaves out the column and the program file, so two references that differ only in those compare
// equal here.
struct Ref {
    int32_t iSourceFile;
    int32_t iLine;
    int32_t kind;
    bool operator==(const Ref &o) const = default;
};

// Keeps the order of the list. A null list gives an empty vector, so a test that must tell null
// from empty has to check the pointer itself.
std::vector<Ref> refs_of(const STList *list)
{
    std::vector<Ref> out;
    for (int32_t k = 0; list && k < list->count; ++k) {
        auto *e = static_cast<const ST_CrossReferenceElem *>(list->elements[k]);
        out.push_back({e->iSourceFile, e->iLine, e->kind});
    }
    return out;
}

// Gives each test a fresh program of three debug files, a.c, b.c and c.c. The first two share the
// header h.h. The tests' expected lines and counts come from the records added in build().
class XrefTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        // The previous address mode is kept so that TearDown can put it back for later tests.
        mode_ = gadr_set_mode(GADR_MODE_32BIT);
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        g_calls.clear();
        g_stopAt = -1;
        build();
    }
    void TearDown() override
    {
        // A test may leave its callback installed, so progress is ended before the symbol table
        // goes away.
        ST_EndProgress(nullptr);
        ST_FreeSymTab(t_);
        gadr_set_mode(mode_);
        StTempDirTest::TearDown();
    }

    // Returns the debug file unfinished: the caller still adds procedures and references, and must
    // then call STDbg_BuildFinish.
    STDbg *module(const char *source, int32_t iSourceFile, bool withHeader)
    {
        STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 1, 1, GADR_MODE_32BIT, nullptr, -1);
        STDbgBuild_SetBrowseInfo(d, 1);
        STDbgBuild_FilePush(d, source, source, (std::string("/src/") + source).c_str());
        // Ties file 0 of this debug file to its index in the whole program. Cross references are
        // stored with the local index, while global results are expected with the program's.
        d->files[0].iSourceFile = iSourceFile;
        _ST_Sym *counter = STDbgBuild_SymAdd(d, SC_DATA, ST_EXTERN, 0);
        STDbgBuild_SymSetNames(d, counter, "counter", "counter");
        // struct pt { x; y; }, or in c.c { x; z; y; }: another layout.
        const bool other = iSourceFile == 2;
        // Members at 0 and 4 make a size of 8; with z between them, y moves to 8 and the size is
        // 12. The names pt and y thus match in all three files while the layout in c.c does not.
        STDbgBuild_AggregatePush(d, 5, other ? 12 : 8, "pt", "pt");
        STDbgBuild_MemberAdd(d, 0, "x", "x");
        if (other)
            STDbgBuild_MemberAdd(d, 4, "z", "z");
        STDbgBuild_MemberAdd(d, other ? 8 : 4, "y", "y");
        STDbgBuild_AggregatePop(d);
        STDbgBuild_FilePop(d, 100);
        if (withHeader) {
            // Added after the source file, so the header has local index 1 in both debug files
            // that include it.
            STDbgBuild_FileAdd(d, "h.h", "h.h", "/src/h.h", 50);
            d->files[1].iSourceFile = H_SOURCE_FILE;
        }
        return d;
    }

    // Object module k of the .dnm takes the debug file as loaded.
    void give(STDnm *dnm, int32_t k, STDbg *d)
    {
        // Sets by hand the links in both directions between debug file and object module, since
        // these debug files are built in memory. The entry in dloFiles must exist already, so the
        // .dnm has to be loaded first.
        d->dnm = dnm;
        d->symTab = t_;
        d->iDlo = k;
        d->dloFile = &dnm->dloFiles[k];
        d->refCount = 1;
        d->loadedTableMask = STDBG_ALL_TABLES;
        d->nextUpdate = ST_NextUpdateDbgFromDbg;
        d->prevUpdate = ST_PrevUpdateDbgFromDbg;
        d->name = gen_strdup(ST_NameFromDloFile(&dnm->dloFiles[k]));
        dnm->dloFiles[k].dbg = d;
        dnm->dloFiles[k].loadType = ST_LOAD_PERMANENT;
    }

    // Gives the position in the symbol table, the form in which cross references and labels name a
    // symbol. The symbol must have been added before.
    int32_t index(STDbg *d, const char *name) { return static_cast<int32_t>(sym_named(d, name) - d->syms); }

    void build()
    {
        // a.c: counter declared, defined, read, declared again; a file-local
        // helper; main with a label.
        d0_ = module("a.c", 0, true);
        gadr h = adr(0x100), he = adr(0x110), m = adr(0x110), me = adr(0x140), l = adr(0x118);
        // module() has popped its file, so it is made current again before procedures are added.
        STDbgBuild_SetCurrFile(d0_, 0);
        STDbgBuild_ProcPush(d0_, &h, 0, 0, 29, 29, "helper", "helper", "helper.a");
        STDbgBuild_ProcPop(d0_, &he, 31);
        STDbgBuild_ProcPush(d0_, &m, 0, 0, 18, 19, "main", "main", "main");
        for (const auto &s : {std::pair<int32_t, uint32_t>{20, 0x110}, {21, 0x118}, {22, 0x120}}) {
            gadr x = adr(s.second);
            STDbgBuild_LineStabAdd(d0_, s.first, &x, -1);
        }
        STDbgBuild_LabelAdd(d0_, &l, "again");
        STDbgBuild_ProcPop(d0_, &me, 25);
        STDbgBuild_LineStabsFinish(d0_);
        const int32_t c0 = index(d0_, "counter");
        STDbgBuild_CrossReferenceAdd(d0_, c0, ST_XRT_DECLARATION, 0, 3, 1);
        STDbgBuild_CrossReferenceAdd(d0_, c0, ST_XRT_DEFINITION, 0, 5, 1);
        STDbgBuild_CrossReferenceAdd(d0_, c0, ST_XRT_READ, 0, 9, 3);
        STDbgBuild_CrossReferenceAdd(d0_, c0, ST_XRT_DECLARATION, 0, 11, 1);
        STDbgBuild_CrossReferenceAdd(d0_, c0, ST_XRT_READ, 1, 2, 4);
        // In symbol order, as the table is kept.
        STDbgBuild_CrossReferenceAdd(d0_, index(d0_, "y"), ST_XRT_WRITE, 0, 40, 1);
        STDbgBuild_CrossReferenceAdd(d0_, index(d0_, "helper"), ST_XRT_DEFINITION, 0, 30, 1);
        STDbg_BuildFinish(d0_);

        // b.c: counter declared and written, its own file-local helper, and
        // the same read in h.h as a.c has.
        d1_ = module("b.c", 1, true);
        gadr h1 = adr(0x200), h1e = adr(0x210);
        STDbgBuild_SetCurrFile(d1_, 0);
        // Same display name as the procedure in a.c, but another link name and address, so a
        // search that went by the display name alone would mix the two.
        STDbgBuild_ProcPush(d1_, &h1, 0, 0, 10, 10, "helper", "helper", "helper.b");
        STDbgBuild_ProcPop(d1_, &h1e, 14);
        const int32_t c1 = index(d1_, "counter");
        STDbgBuild_CrossReferenceAdd(d1_, c1, ST_XRT_DECLARATION, 0, 2, 1);
        STDbgBuild_CrossReferenceAdd(d1_, c1, ST_XRT_WRITE, 0, 7, 1);
        // Same file, line and column as the header read in a.c, so that a global search has a
        // duplicate to drop.
        STDbgBuild_CrossReferenceAdd(d1_, c1, ST_XRT_READ, 1, 2, 4);
        STDbgBuild_CrossReferenceAdd(d1_, index(d1_, "y"), ST_XRT_READ, 0, 41, 1);
        // The only definition of y in the program, placed outside a.c so that a search starting
        // there has to go on to other files.
        STDbgBuild_CrossReferenceAdd(d1_, index(d1_, "y"), ST_XRT_DEFINITION, 0, 43, 1);
        // This helper is read but has no definition record, which the definition test relies on.
        STDbgBuild_CrossReferenceAdd(d1_, index(d1_, "helper"), ST_XRT_READ, 0, 12, 1);
        STDbg_BuildFinish(d1_);

        d2_ = module("c.c", 2, false);
        STDbgBuild_CrossReferenceAdd(d2_, index(d2_, "counter"), ST_XRT_READ, 0, 4, 2);
        STDbgBuild_CrossReferenceAdd(d2_, index(d2_, "y"), ST_XRT_READ, 0, 42, 1);
        STDbg_BuildFinish(d2_);

        st_kit::Dnm desc;
        desc.dloFiles = {{"a.o", 0, 0, 2}, {"b.o", 0, 0, 2}, {"c.o", 0, 0, 2}};
        // The order fixes the program indexes: 0, 1 and 2 must match those given to module(), and
        // h.h must come fourth.
        desc.sourceFiles = {{"a.c", "a.c", "/src/a.c", 0, 0}, {"b.c", "b.c", "/src/b.c", 0, 1},
                            {"c.c", "c.c", "/src/c.c", 0, 2}, {"h.h", "h.h", "/src/h.h", 0, 0}};
        // The symbol indexes are taken after STDbg_BuildFinish, so they are those of the finished
        // tables.
        st_kit::Label helperA{"helper", 0x100, 0x10, 1, 2, 1, 0, 0, index(d0_, "helper"), "helper.a"};
        st_kit::Label helperB{"helper", 0x200, 0x10, 1, 2, 1, 0, 1, index(d1_, "helper"), "helper.b"};
        st_kit::Label main{"main", 0x110, 0x30, 1, 2, 0, 0, 0, index(d0_, "main"), "main"};
        desc.labels = {helperA, helperB, main};
        const std::string path = file("x.dnm");
        ASSERT_EQ(st_kit::Writer(desc).write(path), 0);
        dnm_ = ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
        ASSERT_NE(dnm_, nullptr);
        give(dnm_, 0, d0_);
        give(dnm_, 1, d1_);
        give(dnm_, 2, d2_);
        // The table gets its size before its two entries are filled in. Each entry joins h.h, as
        // local file 1, to object module 0 or 1; c.c does not include it and has none.
        ASSERT_EQ(STDnm_TableSetCount(dnm_, 35, 2), 0);
        dnm_->headerSymbols[0] = {H_SOURCE_FILE, 1, 0};
        dnm_->headerSymbols[1] = {H_SOURCE_FILE, 1, 1};
    }

    ST_SymTab *t_ = nullptr;
    STDnm *dnm_ = nullptr;
    STDbg *d0_ = nullptr;
    STDbg *d1_ = nullptr;
    STDbg *d2_ = nullptr;
    uint32_t mode_ = 0;
};

}  // namespace

TEST_F(XrefTest, FiltersInOneDebugFile)
{
    // Checked at the end of the test: none of these searches, not even the one with a bad index,
    // may report a message.
    StMessages m;
    const int32_t c0 = index(d0_, "counter");
    const struct {
        ST_CrossReferenceFilter filter;
        std::vector<int32_t> lines;
    } rows[] = {
        {ST_XREF_ALL, {3, 5, 9, 11, 2}},
        // Stop at the definition: the declarations met before it come too.
        {ST_XREF_DEFINITION | ST_XREF_STOP_AT_FIRST, {3, 5}},
        {ST_XREF_DECLARATION, {3, 11}},
        {ST_XREF_READ | ST_XREF_STOP_AT_FIRST, {9}},
        {ST_XREF_WRITE, {}},
    };
    for (const auto &r : rows) {
        // A new list for each row, since the search appends to what it is given.
        STList *list = STCrossReferenceList_Create(t_, 10);
        STDbg_CrossReferencesFromISym(list, d0_, c0, r.filter);
        std::vector<int32_t> lines;
        for (const Ref &x : refs_of(list))
            lines.push_back(x.iLine);
        EXPECT_EQ(lines, r.lines) << std::hex << r.filter;
        STCrossReferenceList_Free(list);
    }
    // The local-only form reports the debug file's own file index.
    STList *list = STCrossReferenceList_Create(t_, 10);
    // The result says whether something was found; it is 1 although two records are added.
    EXPECT_EQ(STDbg_CrossReferencesFromISym(list, d0_, c0, ST_XREF_READ | ST_XREF_LOCAL_ONLY), 1);
    // The header read shows local file 1 here, where a global search gives 3.
    EXPECT_EQ(refs_of(list), (std::vector<Ref>{{0, 9, ST_XRT_READ}, {1, 2, ST_XRT_READ}}));
    // A symbol index with no records: nothing, quietly.
    STCrossReferenceList_Clear(list);
    // The list was cleared just before, so a count of 0 shows that nothing was added for an index
    // past the table.
    EXPECT_EQ(STDbg_CrossReferencesFromISym(list, d0_, 999, ST_XREF_ALL), 0);
    EXPECT_EQ(list->count, 0);
    STCrossReferenceList_Free(list);
    EXPECT_EQ(m.size(), 0u) << m.last();
}

TEST_F(XrefTest, AGlobalSearchReportsProgressAndCanBeStopped)
{
    ST_SetProgressFcn(record_progress);
    STList *list = ST_CrossReferencesFromSym(sym_named(d0_, "counter"), ST_XREF_ALL);
    ASSERT_NE(list, nullptr);
    // The read in h.h reaches the program through a.c and b.c: once.
    std::vector<Ref> refs = refs_of(list);
    // a.c has five records of counter, b.c three and c.c one. One of these nine is the shared
    // header read, which is kept once.
    EXPECT_EQ(refs.size(), 8u);
    int32_t inHeader = 0;
    for (const Ref &r : refs)
        inHeader += r.iSourceFile == H_SOURCE_FILE;
    EXPECT_EQ(inHeader, 1);
    STCrossReferenceList_Free(list);
    // Stops the test here if there are too few calls, because front() and back() need a filled
    // vector.
    ASSERT_GE(g_calls.size(), 3u);
    EXPECT_EQ(g_calls.front().done, ST_PROGRESS_START);
    EXPECT_EQ(g_calls.front().text, "Searching Cross References");
    EXPECT_EQ(g_calls.back().done, ST_PROGRESS_END);
    EXPECT_EQ(g_calls.back().text, "Done");
    std::vector<std::string> files;
    // Skips the opening and closing reports. The calls between them number the modules from 1, and
    // the total is 4 for three modules.
    for (size_t k = 1; k + 1 < g_calls.size(); ++k) {
        EXPECT_EQ(g_calls[k].done, static_cast<int32_t>(k));
        EXPECT_EQ(g_calls[k].total, 4);
        files.push_back(g_calls[k].text);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"a.o", "b.o", "c.o"}));

    // A stop at the first file: no list.
    ST_EndProgress(nullptr);
    // Emptied so that the count for g_stopAt starts again at zero.
    g_calls.clear();
    // The first call is the start report and the second is for a.o, so the search ends before b.o.
    g_stopAt = 2;
    ST_SetProgressFcn(record_progress);
    EXPECT_EQ(ST_CrossReferencesFromSym(sym_named(d0_, "counter"), ST_XREF_ALL), nullptr);
    // A stopped search sends no closing "Done" report.
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(XrefTest, SearchesByKind)
{
    // A file-local procedure: only its own debug file.
    STList *list = ST_CrossReferencesFromSym(sym_named(d0_, "helper"), ST_XREF_ALL);
    EXPECT_EQ(refs_of(list), (std::vector<Ref>{{0, 30, ST_XRT_DEFINITION}}));
    STCrossReferenceList_Free(list);
    // Under local-only only the own file, unsorted.
    list = ST_CrossReferencesFromSym(sym_named(d1_, "counter"), ST_XREF_ALL | ST_XREF_LOCAL_ONLY);
    EXPECT_EQ(refs_of(list).size(), 3u);
    STCrossReferenceList_Free(list);
    EXPECT_EQ(ST_HasCrossReferenceFromSym(sym_named(d2_, "counter")), 1);
    EXPECT_EQ(ST_HasWriteCrossReferenceFromSym(sym_named(d2_, "counter")), 1);
    // helper has a definition but no write, and a search that finds nothing returns null instead
    // of an empty list.
    EXPECT_EQ(ST_WriteCrossReferencesFromSym(sym_named(d0_, "helper")), nullptr);
    EXPECT_EQ(ST_HasAddressTakenCrossReferenceFromSym(sym_named(d0_, "counter")), 0);
    // A kind without a search.
    EXPECT_EQ(ST_CrossReferencesFromSym(&d0_->syms[0], ST_XREF_ALL), nullptr);
    EXPECT_EQ(ST_CrossReferencesFromSym(nullptr, ST_XREF_ALL), nullptr);
}

TEST_F(XrefTest, DefinitionsAndDeclarations)
{
    ST_SourceLocation loc;
    ASSERT_EQ(ST_DefinitionLocationFromSym(&loc, sym_named(d2_, "counter")), 0);
    EXPECT_EQ(loc.iSourceFile, 0);
    EXPECT_EQ(loc.iLine, 5);
    EXPECT_EQ(loc.refType, static_cast<uint32_t>(ST_XRT_DEFINITION));
    EXPECT_EQ(ST_HasDefinitionFromSym(sym_named(d1_, "counter")), 1);
    EXPECT_EQ(ST_HasDefinitionFromSym(sym_named(d1_, "helper")), 0);
    EXPECT_EQ(ST_DefinitionLocationFromSym(&loc, sym_named(d1_, "helper")), 1);
    EXPECT_EQ(ST_DefinitionLocationFromSym(nullptr, sym_named(d1_, "helper")), -1);
    ASSERT_EQ(ST_DeclarationLocationFromSym(&loc, sym_named(d1_, "counter")), 0);
    // Only the kind is checked, since both a.c and b.c declare counter and the test leaves open
    // which declaration is given.
    EXPECT_EQ(loc.refType, static_cast<uint32_t>(ST_XRT_DECLARATION));

    // A label: its procedure's file at the line before its stab's line.
    ASSERT_EQ(ST_DefinitionLocationFromSym(&loc, sym_named(d0_, "again")), 0);
    EXPECT_EQ(loc.iSourceFile, 0);
    EXPECT_EQ(loc.iLine, 20);
    // The label has no cross-reference record to give a column, so -1 is expected.
    EXPECT_EQ(loc.iCol, -1);
    // ... unless that line is not above the procedure's brace line.
    d0_->procs[1].iLineFirstLbrac = 20;
    ASSERT_EQ(ST_DefinitionLocationFromSym(&loc, sym_named(d0_, "again")), 0);
    EXPECT_EQ(loc.iLine, 21);
}

TEST_F(XrefTest, PerLineListsCollapseReferencesThroughSeveralDebugFiles)
{
    const ST_File *header = &d0_->files[1];
    STList *list = ST_LineCrossReferencesFromFileAndLineRange(header, 1, 5, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    auto *e = static_cast<ST_LineCrossReference *>(list->elements[0]);
    EXPECT_EQ(e->ref.iLine, 2);
    EXPECT_EQ(e->iSourceFile, H_SOURCE_FILE);
    EXPECT_EQ(e->name, nullptr);
    STLineCrossReferenceList_Free(list);
    // Raw: the debug file's own records only.
    list = ST_LineCrossReferencesFromFileAndILine(header, 2, 1);
    ASSERT_EQ(list->count, 1);
    ASSERT_EQ(static_cast<ST_CrossReference *>(list->elements[0])->iFile, 1);
    EXPECT_EQ(list->elements[0], &d0_->crossReferences[4]);
    STLineCrossReferenceList_Free(list);
    // Bad ranges.
    EXPECT_EQ(ST_LineCrossReferencesFromFileAndLineRange(header, 5, 5, 0), nullptr);
    EXPECT_EQ(ST_LineCrossReferencesFromFileAndLineRange(header, -1, 5, 0), nullptr);
    EXPECT_EQ(ST_LineCrossReferencesFromFileAndLineRange(header, 50, 60, 0), nullptr);
    EXPECT_EQ(ST_LineCrossReferencesFromFileAndLineRange(nullptr, 1, 5, 0), nullptr);

    // 0 means a hit. The read starts at column 3 and the name has seven characters, so it covers
    // columns 3 to 9: column 5 lies inside and 10 just past it.
    EXPECT_EQ(ST_IsSymReferencedAtLineAndColumn(sym_named(d0_, "counter"), &d0_->files[0], 9, 5), 0);
    EXPECT_EQ(ST_IsSymReferencedAtLineAndColumn(sym_named(d0_, "counter"), &d0_->files[0], 9, 10), 1);
}

TEST_F(XrefTest, MembersAreFoundThroughTheirStructsSignature)
{
    // Both symbols come from a.c and serve as the key for looking into the other debug files,
    // whose own indexes may differ.
    _ST_Sym *pt = sym_named(d0_, "pt"), *y = sym_named(d0_, "y");
    EXPECT_EQ(STDbg_IMemberSymFromStructAndMember(d0_, pt, y), index(d0_, "y"));
    EXPECT_EQ(STDbg_IMemberSymFromStructAndMember(d1_, pt, y), index(d1_, "y"));
    // Another layout of pt: no counterpart.
    EXPECT_EQ(STDbg_IMemberSymFromStructAndMember(d2_, pt, y), -1);
    ST_SetProgressFcn(record_progress);
    STList *list = ST_AllMemberCrossReferencesFromSym(pt, y);
    EXPECT_EQ(refs_of(list).size(), 3u);
    STCrossReferenceList_Free(list);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front().text, "Searching Member Cross References");
    EXPECT_EQ(g_calls.back().text, "Done");
    list = ST_WriteMemberCrossReferencesFromSym(pt, y);
    EXPECT_EQ(refs_of(list), (std::vector<Ref>{{0, 40, ST_XRT_WRITE}}));
    STCrossReferenceList_Free(list);
    // Its own file has no definition: the other files are asked.
    ST_SourceLocation loc;
    ASSERT_EQ(ST_MemberDefinitionLocationFromSym(&loc, pt, y), 0);
    EXPECT_EQ(loc.iSourceFile, 1);
    EXPECT_EQ(loc.iLine, 43);
    // x has no cross references, so the answer is 1, not found.
    EXPECT_EQ(ST_MemberDefinitionLocationFromSym(&loc, pt, sym_named(d0_, "x")), 1);
}

TEST_F(XrefTest, PresenceOfCrossReferenceInformationIsCached)
{
    EXPECT_EQ(ST_HasCrossReferenceInfo(t_), 1);
    // The first question stores its answer in the symbol table. Absence has a stored value of its
    // own, as the empty table below shows.
    EXPECT_EQ(t_->crossReferenceInfo, ST_XREF_INFO_PRESENT);
    ST_SymTab *empty = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ST_HasCrossReferenceInfo(empty), 0);
    EXPECT_EQ(empty->crossReferenceInfo, ST_XREF_INFO_ABSENT);
    ST_FreeSymTab(empty);
    EXPECT_EQ(ST_HasCrossReferenceInfo(nullptr), 0);
}

TEST(XrefNamespace, QualifiedNames)
{
    // Built without a symbol table and given to no object module, so the test frees it itself at
    // the end.
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_NamespacePush(d, "outer", "outer");
    // An empty name still takes a place in the qualified name, where it appears as "<unnamed>".
    STDbgBuild_NamespacePush(d, "", "");
    STDbgBuild_NamespacePush(d, "inner", "inner");
    STDbgBuild_NamespacePop(d);
    STDbgBuild_NamespacePop(d);
    STDbgBuild_NamespacePop(d);
    STDbg_BuildFinish(d);
    // Index 2 is the namespace pushed third, the innermost. The name is built from the outermost
    // inwards in a new block, which the caller has to free.
    char *name = ST_QualifiedNamespaceNameFromSym(&d->syms[2]);
    EXPECT_STREQ(name, "outer::<unnamed>::inner");
    gen_free_hook(name);
    STDbg_Free(d);
}
