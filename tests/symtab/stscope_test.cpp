// Search scopes, iteration over attached files and their per-object debug
// files, type, class and source-file lookups of one file, and the searches
// across attached files, over kit-written files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "st_dnmkit.h"
#include "st_gadr.h"
#include "st_messages.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/files/stgfile.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

using st_kit::Dnm;

// Gives each test a new symbol table in a temporary directory. Tests write kit descriptions to
// disk and load them with attach, so lookups run on tables that went through the real writer and
// reader. walk shows the order an iteration really takes, and row shows the order the table holds
// for it. Comparing the two is how the scope tests work.
class ScopeTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
    }
    // Undoes SetUp in reverse: the table is freed before the base fixture takes down what the
    // loaded files were written into.
    void TearDown() override
    {
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }

    // Writes the description and loads it by its own path, with no executable name. A gtest ASSERT
    // needs a function returning void, so failures are only recorded here and the caller may get
    // null. Tests that go on to use the result must assert it themselves.
    STDnm *attach(const Dnm &desc, const std::string &name)
    {
        std::string path = file(name);
        EXPECT_EQ(st_kit::Writer(desc).write(path), 0);
        STDnm *d = ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
        EXPECT_NE(d, nullptr);
        return d;
    }

    // The .dnm files a scope iterates, by slot.
    std::vector<int32_t> walk(const ST_Scope *scope)
    {
        std::vector<int32_t> seen;
        ST_DnmIter it;
        ST_DnmIterInit(&it, t_, scope);
        while (STDnm *d = ST_DnmIterNext(&it))
            seen.push_back(d->iDnm);
        ST_DnmIterFinish(&it);
        return seen;
    }

    // Reads row r of the search-order table up to its -1 mark. The attachedCount bound ends the
    // copy when every slot is used and no mark is met.
    std::vector<int32_t> row(int32_t r) const
    {
        std::vector<int32_t> v;
        for (int32_t k = 0; k < t_->attachedCount && t_->searchOrders[r][k] != -1; ++k)
            v.push_back(t_->searchOrders[r][k]);
        return v;
    }

    ST_SymTab *t_ = nullptr;
};

// A miss becomes "(none)", which is none of the expected names, so a failed lookup shows up as a
// readable string mismatch.
const char *use_name(const ST_Type *x)
{
    return x ? ST_UseNameFromType(x) : "(none)";
}

// ---- types, classes and source files of one file ----

Dnm types_dnm()
{
    // The names are picked to nearly collide. A::B and A::Bx share a depth, A::B<int> is one
    // deeper, C::B ends like A::B, and AB ends in B with no "::" before it. T exists under two
    // kinds, 10 and 12, and N::M::B is the only type of kind 5.
    Dnm d;
    d.types = {{"A::B", 4},  {"A::Bx", 4}, {"A::B<int>", 4}, {"C::B", 4}, {"AB", 4},
               {"T", 10},    {"T", 12},    {"E", 16},        {"N::M::B", 5}};
    // Two records share the base name x.c and differ only by directory, while y.c is unique. The
    // path searches below depend on that difference.
    d.sourceFiles = {{"x.c", "src/x.c", "/home/u/src/x.c"},
                     {"x.c", "lib/x.c", "/home/u/lib/x.c"},
                     {"y.c", "y.c", "/p/y.c"}};
    return d;
}

TEST_F(ScopeTest, TypeLookupsByNameAndKindWithRestart)
{
    STDnm *d = attach(types_dnm(), "t.dnm");
    ASSERT_NE(d, nullptr);
    // No T of kind 5; the second kind finds the typedef, the third the other.
    EXPECT_EQ(STDnm_TypeFromUseNameAndKind(d, "T", 0, 5), nullptr);
    // Kinds are tried in argument order: 5 has no T, so 10 answers and the last one is not needed.
    // The call after it misses on 5 and 6 and gets the other T through 12.
    ST_Type *x = STDnm_TypeFromUseName(d, "T", 0, 5, 10, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->stm, 10);
    x = STDnm_TypeFromUseName(d, "T", 0, 5, 6, 12);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->stm, 12);
    // Kind 9 takes an EnumVal stored as DoubleVal; kind 0 takes any.
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameAndKind(d, "E", 0, 9)), "E");
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameAndKind(d, "E", 0, 0)), "E");
    // Case: exact unless ci.
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameAndKind(d, "A::B", 0, 4)), "A::B");
    EXPECT_EQ(STDnm_TypeFromUseNameAndKind(d, "a::b", 0, 4), nullptr);
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameAndKind(d, "a::b", 1, 4)), "A::B");
    EXPECT_EQ(STDnm_TypeFromUseNameAndKind(d, "a::bx", 0, 4), nullptr);
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameAndKind(d, "a::bx", 1, 4)), "A::Bx");
    EXPECT_STREQ(use_name(STDnm_TypeFromMangledNameAndKind(d, "C::B", 0, 4)), "C::B");
    // An empty name finds nothing, even with kind 0, which accepts any kind.
    EXPECT_EQ(STDnm_TypeFromUseNameAndKind(d, "", 0, 0), nullptr);
    // Prefix position.
    int32_t p = STDnm_TypeIndexFromUseNamePrefix(d, "c::");
    // A miss is -1, so the position has to be checked before it is used as an index. The
    // lower-case prefix "c::" reaches C::B, which shows that the prefix search ignores case.
    ASSERT_GE(p, 0);
    EXPECT_STREQ(use_name(STDnm_TypeFromUseNameIndex(d, p)), "C::B");
    EXPECT_EQ(STDnm_TypeIndexFromUseNamePrefix(d, "zz"), -1);
    StMessages messages;
    // Index 99 is far past the nine types. The call has to report the index and return null
    // instead of reading the table, and messages is created first so that it catches the report.
    EXPECT_EQ(STDnm_TypeFromUseNameIndex(d, 99), nullptr);
    EXPECT_NE(messages.last().find("bad iIserType (99)"), std::string::npos);
}

// Depth counts the names joined by "::", plus one for each template argument list. A::B<int>::f(x)
// gives A, B, <int> and f, so 4. A "::" inside brackets or parentheses does not count, a leading
// one adds nothing, and the < of an operator name opens no argument list.
TEST(ClassNameDepth, Table)
{
    struct Case {
        const char *name;
        int32_t depth;
    } cases[] = {
        {"A", 1},        {"A::B", 2},     {"A::B<int>", 3},         {"A<B::C>", 2}, {"::A", 1},
        {"A::f(x::y)", 2}, {"A<int>::f(int)", 3}, {"A::B<int>::f(x)", 4}, {"A::operator <", 2}, {"A::operator >>", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ST_ClassNameDepth(c.name), c.depth) << c.name;
}

TEST_F(ScopeTest, ClassAndUnqualifiedSearches)
{
    STDnm *d = attach(types_dnm(), "t.dnm");
    ASSERT_NE(d, nullptr);
    int32_t amb = 0;
    EXPECT_STREQ(use_name(STDnm_ClassTypeFromNameAndKind(d, "A::B", 0, 4, &amb, nullptr)), "A::B");
    EXPECT_EQ(amb, 1);  // A::Bx has the same depth; A::B<int> does not count
    // A list gets the distinct candidates.
    STList *list = ST_ListCreateWithCapacity(nullptr, 4);
    // amb is cleared before each call whose result is checked, so a value left by an earlier
    // search cannot pass for this one's.
    amb = 0;
    STDnm_ClassTypeFromNameAndKind(d, "A::B", 0, 4, &amb, list);
    // A::B and A::Bx are the two entries; A::B<int> has depth 3 and stays out. The count is
    // asserted because element 1 is read next.
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(use_name(static_cast<ST_Type *>(ST_ListElementGet(list, 1))), "A::Bx");
    ST_ListFree(list);
    // A search for B does not consider A::B.
    EXPECT_EQ(STDnm_ClassTypeFromNameAndKind(d, "B", 0, 4, nullptr, nullptr), nullptr);
    amb = 0;
    EXPECT_STREQ(use_name(STDnm_ClassTypeFromNameAndKind(d, "C::B", 0, 4, &amb, nullptr)), "C::B");
    EXPECT_EQ(amb, 0);

    // The reverse-name index is built on demand. The qualified searches above have not touched it,
    // and the first unqualified search below creates it.
    EXPECT_EQ(d->cppTypeRevIndexBuilt, 0);
    amb = 0;
    ST_Type *x = STDnm_CppTypeFromUnqualifiedName(d, "B", 0, 4, &amb);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(amb, 1);  // A::B and C::B; AB has no "::" before the name
    EXPECT_EQ(d->cppTypeRevIndexBuilt, 1);
    int32_t built = d->cppTypesByRevUseNameCount;
    // Five of the nine types have a "::" in their name: A::B, A::Bx, A::B<int>, C::B and N::M::B.
    // AB, both T records and E are left out.
    EXPECT_EQ(built, 5);
    amb = 0;
    EXPECT_STREQ(use_name(STDnm_CppTypeFromUnqualifiedName(d, "Bx", 0, 4, &amb)), "A::Bx");
    EXPECT_EQ(amb, 0);
    // The name searched for may itself be partly qualified, as long as a "::" stands before it in
    // the full name. N::M::B is of kind 5, which is also why it did not count among the kind 4
    // matches for B.
    EXPECT_STREQ(use_name(STDnm_CppTypeFromUnqualifiedName(d, "M::B", 0, 5, &amb)), "N::M::B");
    EXPECT_EQ(STDnm_CppTypeFromUnqualifiedName(d, "B", 0, 7, nullptr), nullptr);
    EXPECT_EQ(d->cppTypesByRevUseNameCount, built);  // built once

    // No qualified type: the flag stays set and nothing is built again.
    Dnm plain;
    plain.types = {{"S", 4}};
    STDnm *p = attach(plain, "p.dnm");
    ASSERT_NE(p, nullptr);
    // S has the right name and kind, yet it is not found, because this search only covers names
    // with a "::" before the part asked for.
    EXPECT_EQ(STDnm_CppTypeFromUnqualifiedName(p, "S", 0, 4, nullptr), nullptr);
    EXPECT_EQ(p->cppTypeRevIndexBuilt, 1);
    EXPECT_EQ(p->cppTypesByRevUseNameCount, 0);
}

TEST_F(ScopeTest, SourceFileLookups)
{
    STDnm *d = attach(types_dnm(), "t.dnm");
    ASSERT_NE(d, nullptr);
    auto full = [&](const ST_SourceFile *f) {
        // fullName is a position in the string table of the file, so it has to be resolved against
        // d before it can be compared.
        return f ? std::string(ST_StringFromTableIss(d, f->fullName)) : std::string("(none)");
    };
    // With two x.c records the bare name gets null. One directory in front, as in the next two
    // lookups, is enough to pick a record.
    EXPECT_EQ(STDnm_FileFromPath(d, "x.c"), nullptr);
    EXPECT_EQ(full(STDnm_FileFromPath(d, "src/x.c")), "/home/u/src/x.c");
    EXPECT_EQ(full(STDnm_FileFromPath(d, "lib/x.c")), "/home/u/lib/x.c");
    // Backslashes work as separators, and the path may begin in the middle of the full name:
    // u/lib/x.c is the tail of /home/u/lib/x.c.
    EXPECT_EQ(full(STDnm_FileFromPath(d, "u\\lib\\x.c")), "/home/u/lib/x.c");
    // A matching base name is not enough when the directory given belongs to neither record.
    EXPECT_EQ(STDnm_FileFromPath(d, "other/x.c"), nullptr);
    // The base-name search ignores case, so Y.C finds y.c.
    EXPECT_EQ(full(STDnm_FileFromBaseName(d, "Y.C")), "/p/y.c");
    EXPECT_EQ(full(STDnm_FileFromRelName(d, "lib/x.c")), "/home/u/lib/x.c");
    EXPECT_EQ(full(STDnm_FileFromFullName(d, "/home/u/src/x.c")), "/home/u/src/x.c");
    EXPECT_GE(STDnm_FileIndexFromBaseNamePrefix(d, "X"), 0);
    EXPECT_EQ(STDnm_FileIndexFromRelNamePrefix(d, "q"), -1);
}

// ---- scopes and iteration ----

TEST_F(ScopeTest, ScopesFollowTheirSearchOrderRow)
{
    Dnm a, b, c;
    a.searchFirst = 0;
    b.searchFirst = 1;
    attach(a, "a.dnm");
    attach(b, "b.dnm");
    attach(c, "c.dnm");
    // Three files were attached, but the count is 4, because slot 0 is already taken in a new
    // table. Loaded files therefore start at slot 1, and slot 2 below is b.
    ASSERT_EQ(t_->attachedCount, 4);
    ST_Scope scope;
    ST_InitScopeFromDnm(&scope, t_, ST_DnmFromIDnm(t_, 2));
    EXPECT_EQ(scope.iDnm, 2);
    // A scope made from a file walks the search-order row of that file's slot. Without a scope, or
    // with iDnm at -1 as further down, row 0 is used.
    EXPECT_EQ(walk(&scope), row(2));
    EXPECT_EQ(walk(nullptr), row(0));
    EXPECT_EQ(walk(nullptr).size(), 4u);
    // Each walk has to give back the access it took. A level above 0 here would mean that an
    // iteration was not finished.
    EXPECT_EQ(t_->dlaAccessLevel, 0);

    ST_InitScope(&scope, t_);
    EXPECT_EQ(scope.iDnm, -1);
    EXPECT_EQ(walk(&scope), row(0));
    // A null scope still gets definite answers: no language is allowed, and names are case
    // sensitive.
    EXPECT_EQ(ST_ScopeAllowsLanguage(nullptr, 1), 0);
    EXPECT_EQ(ST_IsCaseSensitiveScope(nullptr), 1);
    EXPECT_EQ(ST_SetScopeCaseInsensitive(&scope, 1), 0);
    EXPECT_EQ(ST_IsCaseInsensitiveScope(&scope), 1);
    EXPECT_EQ(ST_InitScope(nullptr, t_), -1);
    ST_Scope copy;
    // Copying from null returns 1 but still leaves the target usable, with iDnm at -1 like a
    // freshly initialised scope.
    EXPECT_EQ(ST_CopyScope(&copy, nullptr), 1);
    EXPECT_EQ(copy.iDnm, -1);

    // A Fortran debug file makes both case flags set.
    STDbg *dbg = STDbg_New();
    // The debug file is put together by hand and hung on slot 1, which is where the scope takes
    // its iDnm from. The scope keeps only a pointer to it, so scope must not be used after the
    // STDbg_Free below.
    dbg->dnm = ST_DnmFromIDnm(t_, 1);
    dbg->iDlo = 0;
    dbg->language = ST_LC_FORTRAN;
    ST_InitScopeFromDbg(&scope, t_, dbg);
    EXPECT_EQ(scope.caseInsensitive, 1);
    EXPECT_EQ(scope.caseInsensitiveSearch, 1);
    EXPECT_EQ(scope.iDnm, 1);
    EXPECT_EQ(scope.dbg, dbg);
    STDbg_Free(dbg);
}

TEST_F(ScopeTest, RecordIteratorsFilter)
{
    Dnm a;
    a.sections = {{".text", 0x1000, 0x2000, 1}, {".comment", 0, 0x10, 11}, {".data", 0x3000, 0x4000, 2}};
    // The fifth value is the label's class, llc: 2 for p, 1 for v, 11 for u and inl. Only the last
    // value, 8, sets inl apart from u, and the inlined checks below rely on it.
    a.labels = {{"p", 0x1000, 4, 1, 2}, {"v", 0x3000, 4, 2, 1}, {"u", 0, 0, 0, 11},
                {"inl", 0, 0, 0, 11, 8}};
    a.types = {{"S", 4}, {"I", 10}, {"J", 10}};
    attach(a, "a.dnm");
    Dnm b;
    b.labels = {{"q", 0x8000, 4, 1, 2}};
    attach(b, "b.dnm");

    auto labels = [&](ST_LinkLabel *(*next)(ST_DnmIter *), int32_t inlined) {
        std::string s;
        ST_DnmIter it;
        ST_LinkLabelIterInit(&it, t_, nullptr);
        // For label walks the iterator's loadType field says whether inlined labels are wanted. It
        // is set after the init call and before the first step.
        it.loadType = inlined;
        while (ST_LinkLabel *l = next(&it))
            s += std::string(ST_UseNameFromLinkLabel(l)) + " ";
        ST_LinkLabelIterFinish(&it);
        return s;
    };
    std::string procs = labels(ST_ProcLinkLabelIterNext, 0);
    EXPECT_NE(procs.find("p "), std::string::npos);
    EXPECT_NE(procs.find("q "), std::string::npos);
    EXPECT_EQ(procs.find("inl"), std::string::npos);
    EXPECT_NE(labels(ST_ProcLinkLabelIterNext, 1).find("inl "), std::string::npos);
    // The exact string shows that the data walk drops p and q as well as u and inl, over both
    // files.
    EXPECT_EQ(labels(ST_DataLinkLabelIterNext, 0), "v ");
    EXPECT_EQ(labels(ST_UndefinedLinkLabelIterNext, 0).find("p "), std::string::npos);

    ST_DnmIter it;
    ST_SectionIterInit(&it, t_, nullptr);
    int32_t sections = 0;
    while (ST_Section *s = ST_NonInfoSectionIterNext(&it)) {
        EXPECT_NE(s->sc, 11);
        ++sections;
    }
    ST_SectionIterFinish(&it);
    // .text and .data are counted, .comment is skipped for its class 11, and b brings no sections
    // of its own.
    EXPECT_EQ(sections, 2);

    ST_TypeIterInit(&it, t_, nullptr);
    int32_t typedefs = 0;
    while (ST_Type *x = ST_TypedefTypeIterNext(&it)) {
        EXPECT_EQ(x->stm, 10);
        ++typedefs;
    }
    ST_TypeIterFinish(&it);
    EXPECT_EQ(typedefs, 2);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
}

TEST_F(ScopeTest, HasSourceFromLanguage)
{
    StMessages messages;
    // Language 9 is outside the accepted range, so the answer is 0 together with a message, not a
    // plain no.
    EXPECT_EQ(ST_HasSourceFromLanguage(t_, 9), 0);
    EXPECT_EQ(messages.last(), "<libst>: [ST_HasSourceFromLanguage]: bad language(9)");
    Dnm a;
    a.sourceFiles = {{"m.c", "m.c", "/m.c", 3}};
    attach(a, "a.dnm");
    EXPECT_EQ(ST_HasSourceFromLanguage(t_, 3), 1);
    EXPECT_EQ(ST_HasSourceFromLanguage(t_, 2), 0);
    Dnm b;
    b.sourceFiles = {{"n.f", "n.f", "/n.f", 2}};
    attach(b, "b.dnm");
    EXPECT_EQ(ST_HasSourceFromLanguage(t_, 2), 1);  // recomputed after the attach
    ST_Scope scope;
    ST_InitScope(&scope, t_);
    EXPECT_EQ(ST_ScopeAllowsLanguage(&scope, 2), 1);
}

// ---- per-object debug files ----

// Stands in for the debug-file loader: records the modules loaded and what
// is still loaded temporarily.
struct FakeLoader {
    // The loader hooks are plain functions with no context argument, so they find their instance
    // through this static slot. It holds one pointer, so only one FakeLoader can be in use at a
    // time.
    static FakeLoader *&current()
    {
        static FakeLoader *f = nullptr;
        return f;
    }
    static STDbg *load(ST_SymTab *, ST_DloFile *dlo, int32_t, int32_t loadType)
    {
        FakeLoader *f = current();
        // Each request is noted, including one for a module that is already loaded, so order shows
        // what the iteration asked for and not just what was built.
        f->order.push_back(ST_NameFromDloFile(dlo));
        // A loaded module is returned as it is and keeps its first loadType. A temporary walk
        // therefore cannot turn a permanent load into one that it would unload.
        if (dlo->dbg)
            return dlo->dbg;
        STDbg *dbg = STDbg_New();
        dbg->dnm = dlo->dnm;
        dbg->dloFile = dlo;
        // The module's index is its distance from the start of the owning file's dloFiles array,
        // so dlo has to point into that array.
        dbg->iDlo = static_cast<int32_t>(dlo - dlo->dnm->dloFiles);
        dlo->dbg = dbg;
        dlo->loadType = loadType;
        f->loaded.push_back(dlo);
        return dbg;
    }
    // Frees only the modules loaded with the given loadType and keeps the rest in the list.
    // Clearing dlo->dbg matters: load would otherwise hand out the freed debug file on the next
    // request.
    static int32_t unload(ST_SymTab *, int32_t loadType)
    {
        FakeLoader *f = current();
        std::vector<ST_DloFile *> kept;
        for (ST_DloFile *dlo : f->loaded) {
            if (dlo->loadType == loadType) {
                STDbg_Free(dlo->dbg);
                dlo->dbg = nullptr;
                dlo->loadType = 0;
            } else {
                kept.push_back(dlo);
            }
        }
        f->loaded = kept;
        return 0;
    }

    FakeLoader()
    {
        // The instance is published before the hooks are installed, so a load can never run with
        // current() still null.
        current() = this;
        previous = ST_SetDloLoader(&hooks);
    }
    ~FakeLoader()
    {
        // Both kinds are unloaded while current() still points here, since unload depends on it;
        // only then are the previous hooks put back. The modules lie in tables of the loaded
        // files, so a FakeLoader has to go before those files do. As a local of the test body it
        // is gone before TearDown runs.
        unload(nullptr, ST_LOAD_PERMANENT);
        unload(nullptr, ST_LOAD_TEMPORARY);
        ST_SetDloLoader(previous);
        current() = nullptr;
    }

    ST_DloLoader hooks{load, unload};
    const ST_DloLoader *previous = nullptr;
    std::vector<std::string> order;
    std::vector<ST_DloFile *> loaded;
};

// Walks the debug files with no scope and returns their names. Only order is cleared first; loaded
// is kept, so a caller can see what a walk left behind.
std::vector<std::string> dbg_walk(ST_SymTab *t, FakeLoader &f, int32_t tableSet, int32_t temporary)
{
    f.order.clear();
    std::vector<std::string> got;
    ST_DnmIter it;
    ST_DbgIterInit(&it, t, nullptr, tableSet, temporary);
    while (STDbg *dbg = ST_DbgIterNext(&it))
        got.push_back(ST_NameFromDloFile(dbg->dloFile));
    ST_DbgIterFinish(&it);
    return got;
}

TEST_F(ScopeTest, DebugFilesLoadInArchiveOrderForTheirTableSet)
{
    FakeLoader loader;
    Dnm a;
    // The last value of each module sets the walk order: 100, 200, 300 gives m2, m1, m0, the
    // reverse of the table.
    a.dloFiles = {{"m0.o", 1, 128, 0, 0, 300}, {"m1.o", 1, 129, 0, 0, 200}, {"m2.o", 1, 128, 0, 0, 100}};
    a.dloFilesByOffset = true;
    attach(a, "a.dnm");
    std::vector<std::string> all = dbg_walk(t_, loader, 0, 1);
    EXPECT_EQ(all, (std::vector<std::string>{"m2.o", "m1.o", "m0.o"}));
    // The special file's pseudo module is never loaded.
    for (const std::string &name : loader.order)
        EXPECT_EQ(name.find("<<"), std::string::npos) << name;
    EXPECT_TRUE(loader.loaded.empty());
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    // Set 16 wants bit 128 of flags0 with bit 1 clear. m1 has 129, which is 128 + 1, and drops
    // out.
    EXPECT_EQ(dbg_walk(t_, loader, 16, 1), (std::vector<std::string>{"m2.o", "m0.o"}));

    Dnm old = a;
    old.version = 30;
    ST_SymTab *t2 = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    std::string path = file("old.dnm");
    ASSERT_EQ(st_kit::Writer(old).write(path), 0);
    ASSERT_NE(ST_LoadDnmFile(t2, nullptr, path.c_str(), 1, 0), nullptr);
    // The same modules in a version 30 file: none passes set 16, whatever its flags, while set 0
    // still takes all three.
    EXPECT_TRUE(dbg_walk(t2, loader, 16, 1).empty());
    EXPECT_EQ(dbg_walk(t2, loader, 0, 1).size(), 3u);
    // Both walks over t2 were temporary, so the loader holds no pointer into its tables when they
    // are freed.
    ST_FreeSymTab(t2);

    // Permanent loads stay; a temporary iteration unloads only its own.
    EXPECT_EQ(dbg_walk(t_, loader, 0, 0).size(), 3u);
    EXPECT_EQ(loader.loaded.size(), 3u);
    loader.unload(t_, ST_LOAD_PERMANENT);
}

// Each row gives a table set, a file version, the two flag bytes and the expected answer. The
// version changes what a flag means: for set 7, flags0 of 64 passes at version 43 but fails at 30,
// where 96 passes because bit 32 is set as well. At version 16 the same set passes with no flags
// at all.
TEST(DloTableSets, Filters)
{
    struct Case {
        int32_t set;
        uint32_t version;
        uint8_t a, b;
        int32_t passes;
    } cases[] = {
        {7, 43, 64, 0, 1},  {7, 43, 65, 0, 0},  {7, 43, 32, 0, 0},  {7, 30, 96, 0, 1}, {7, 30, 64, 0, 0},
        {14, 20, 32, 0, 1}, {7, 16, 0, 0, 1},   {8, 43, 0, 2, 1},   {8, 43, 0, 4, 1},  {8, 43, 1, 4, 0},
        {8, 30, 32, 2, 1},  {8, 30, 0, 2, 0},   {8, 20, 32, 0, 1},  {13, 43, 0, 8, 1}, {13, 43, 0, 0, 0},
        {13, 20, 0, 0, 1},  {16, 43, 128, 0, 1}, {16, 30, 128, 0, 0}, {16, 43, 129, 0, 0},
        {17, 43, 0, 1, 1},  {17, 43, 1, 1, 0},  {17, 20, 0, 1, 0},  {3, 10, 1, 0, 1},
    };
    for (const Case &c : cases) {
        ST_DloFile dlo{};
        dlo.flags0 = c.a;
        dlo.flags1 = c.b;
        EXPECT_EQ(ST_DloFilePassesTableSet(&dlo, c.version, c.set, 0), c.passes)
            << c.set << " v" << c.version << " " << int(c.a) << "/" << int(c.b);
    }
    ST_DloFile dlo{};
    // Status 2 keeps a module out even for set 0, which otherwise let every module through in the
    // walks above.
    dlo.status = 2;
    EXPECT_EQ(ST_DloFilePassesTableSet(&dlo, 43, 0, 0), 0);
    dlo.status = 0;
    dlo.flags0 = 32;
    // With the last argument at 1, bit 32 of flags0 alone is refused; adding bit 4 of flags1 lets
    // the module through again.
    EXPECT_EQ(ST_DloFilePassesTableSet(&dlo, 43, 0, 1), 0);
    dlo.flags1 = 4;
    EXPECT_EQ(ST_DloFilePassesTableSet(&dlo, 43, 0, 1), 1);
}

TEST_F(ScopeTest, EarlyStopsFinishTheirIteration)
{
    FakeLoader loader;
    Dnm a;
    a.dloFiles = {{"m0.o"}, {"m1.o"}};
    a.labels = {{"f", 0x1000}};
    attach(a, "a.dnm");
    attach(a, "b.dnm");
    // Both the label search and the debug-file walk stop at their first hit, well before the end.
    // Over a thousand rounds, a level or a module left behind each time would add up and show in
    // the two checks after the loop.
    for (int32_t k = 0; k < 1000; ++k) {
        ASSERT_NE(ST_LinkLabelFromUseName(t_, nullptr, "f", 2), nullptr);
        ST_DnmIter it;
        ST_DbgIterInit(&it, t_, nullptr, 0, 1);
        // The guard finishes the iteration when the round ends, and also when the assertion below
        // returns from the test early.
        ST_IterGuard guard(&it, ST_DbgIterFinish);
        ASSERT_NE(ST_DbgIterNext(&it), nullptr);
    }
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    EXPECT_TRUE(loader.loaded.empty());
}

// ---- searches across attached files ----

TEST_F(ScopeTest, CrossFileFirstHitAndFallbacks)
{
    Dnm a;
    a.labels = {{"w", 0, 0, 0, 11, 0, 4}, {"z", 0, 0, 0, 11, 0, 4}};
    a.types = {{"S", 4, 1}, {"A::K", 4}};
    a.sections = {{".text", 0x1000, 0x2000, 1}, {".load", 0x8000, 0x9000, 1}};
    a.attributes = {{"k", "va"}};
    Dnm b;
    b.labels = {{"w", 0x4000, 4, 1, 2}, {"only", 0x4100}, {"onlyx", 0x4200, 4, 1, 1}};
    b.types = {{"S", 4, 0}, {"B::K", 4}};
    b.attributes = {{"k", "vb"}};
    STDnm *da = attach(a, "a.dnm");
    STDnm *db = attach(b, "b.dnm");
    ASSERT_TRUE(da && db);
    ST_Scope scope;
    ST_InitScopeFromDnm(&scope, t_, da);  // a is searched first

    ST_LinkLabel *l = ST_LinkLabelFromLinkName(t_, &scope, "w");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dnm, db);
    EXPECT_EQ(l->llc, 2);
    // With no other answer, the stand-in Undefined label answers.
    l = ST_LinkLabelFromLinkName(t_, &scope, "z");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dnm, da);

    ST_Type *x = ST_TypeFromName(t_, &scope, "S", 0, 4, 0, 0);
    ASSERT_NE(x, nullptr);
    // The S in a has flag bit 1 set and is passed over for the one in b, where the bit is clear.
    EXPECT_EQ(x->dnm, db);
    EXPECT_EQ(x->flags & 1, 0);
    int32_t amb = 0;
    x = ST_CppTypeFromUnqualifiedName(t_, &scope, "K", 4, &amb);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->dnm, da);
    // A::K from the first file is returned, and B::K in the second file makes the name ambiguous,
    // so ambiguity is judged across files.
    EXPECT_EQ(amb, 1);

    // No match gives a null list, not an empty one, so there is nothing to free here.
    EXPECT_EQ(ST_LinkLabelListFromUseNamePrefix(t_, &scope, "zz", 0, 15), nullptr);
    STList *list = ST_LinkLabelListFromUseNamePrefix(t_, &scope, "ONL", 0, 15);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 2);
    ST_ListFree(list);
    EXPECT_EQ(ST_LinkLabelListFromUseNamePrefix(t_, &scope, "ONL", 1, 15), nullptr);
    // The last argument filters by label class. "only" is a prefix of both only and onlyx, and
    // with 1 in place of 15 a single label is left.
    list = ST_LinkLabelListFromUseNamePrefix(t_, &scope, "only", 0, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 1);
    ST_ListFree(list);

    EXPECT_STREQ(ST_AttributeFromName(t_, &scope, "k"), "va");
    gadr out = adr(0);
    EXPECT_EQ(ST_LinkedSectionAdrFromAdr(t_, &scope, adr(0x1010), 0, &out), 0);
    // Without a link the call returns 0 and still writes the address it was given, replacing the 0
    // that out held.
    EXPECT_EQ(gadr_to_u64(out), 0x1010u);
    ST_Section *text = STDnm_SectionFromName(da, ".text");
    ST_Section *load = STDnm_SectionFromName(da, ".load");
    ASSERT_TRUE(text && load);
    // Bit 128 together with indexB links .text to .load. Address 0x1010 is 0x10 into .text, which
    // starts at 0x1000, so it maps to 0x8000 + 0x10 = 0x8010.
    text->flags |= 128;
    text->indexB = load->iSection;
    EXPECT_EQ(ST_LinkedSectionAdrFromAdr(t_, &scope, adr(0x1010), 0, &out), 1);
    EXPECT_EQ(gadr_to_u64(out), 0x8010u);
    EXPECT_EQ(ST_LoadSectionAdrFromAdr(t_, &scope, adr(0x1010), 0, &out), 0);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
}

TEST_F(ScopeTest, SourceFileFromNameFallsBackToTheAbsolutePath)
{
    Dnm a;
    std::string full = file("src/m.c");
    a.sourceFiles = {{"m.c", "src/m.c", full}, {"n.c", "n.c", "/n.c"}};
    attach(a, "a.dnm");
    auto found = [&](const char *name, int32_t harder) {
        ST_SourceFile *f = ST_SourceFileFromName(t_, nullptr, name, harder);
        return f ? std::string(ST_StringFromTableIss(f->dnm, f->fullName)) : std::string("(none)");
    };
    EXPECT_EQ(found("src/m.c", 0), full);  // relative name
    EXPECT_EQ(found("n.c", 0), "/n.c");    // base name
    EXPECT_EQ(found("/n.c", 0), "/n.c");   // full name
    // An extra directory in front defeats the match; the name given must not be longer than what
    // the record can match.
    EXPECT_EQ(found("x/src/m.c", 0), "(none)");
    EXPECT_EQ(found(full.c_str(), 0), full);
    // A name relative to the current directory is found through its
    // absolute form only when asked to try harder.
    char *cwd = getcwd(nullptr, 0);
    // The current directory belongs to the whole process, so it is put back below before other
    // tests run. From dir_, the path ./src/../src/m.c comes down to the file's full name.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(found("./src/../src/m.c", 0), "(none)");
    EXPECT_EQ(found("./src/../src/m.c", 1), full);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
}

// Index tables come from the file: damaged entries are skipped by the
// iteration and the searches, never read.
TEST_F(ScopeTest, DamagedIndexesAreSkipped)
{
    FakeLoader loader;
    Dnm a = types_dnm();
    a.dloFiles = {{"m0.o", 1, 0, 0, 0, 30}, {"m1.o", 1, 0, 0, 0, 20}, {"m2.o", 1, 0, 0, 0, 10}};
    a.dloFilesByOffset = true;
    a.labels = {{"f", 0x1000}, {"g", 0x1004}, {"h", 0x1008}};
    STDnm *d = attach(a, "a.dnm");
    ASSERT_NE(d, nullptr);
    // A fixed seed repeats the same damage in every run, so a failure can be reproduced.
    std::mt19937 rng(53);
    // The range -3 to 40 mixes negative entries, valid ones and ones past the end: the file has
    // nine types and three each of modules, labels and source files.
    std::uniform_int_distribution<int32_t> value(-3, 40);
    std::vector<int32_t *> entries;
    for (int32_t table : {STDNM_DLO_FILES_BY_OFFSET, STDNM_LABELS_BY_USE_NAME, STDNM_TYPES_BY_USE_NAME,
                          STDNM_TYPES_BY_MANGLED_NAME, STDNM_FILES_BY_BASE_NAME, STDNM_FILES_BY_REL_NAME,
                          STDNM_FILES_BY_FULL_NAME}) {
        int32_t *e = static_cast<int32_t *>(*STDnm_TablePointerSlot(d, table));
        // Pointers to the entries of all seven index tables go into one list, so that a round can
        // hit any table with equal weight per entry.
        for (int32_t k = 0; k < *STDnm_TableCountSlot(d, table); ++k)
            entries.push_back(&e[k]);
    }
    ASSERT_FALSE(entries.empty());
    for (int32_t round = 0; round < 300; ++round) {
        *entries[rng() % entries.size()] = value(rng);
        // Results are ignored on purpose, since damaged indexes may hide any record. Each round
        // changes one more entry and repairs none, so the damage builds up over the 300 rounds.
        dbg_walk(t_, loader, 0, 1);
        int32_t amb = 0;
        ST_ClassTypeFromName(t_, nullptr, "A::B", 4, 0, 0, &amb, nullptr);
        ST_TypeFromName(t_, nullptr, "T", 0, 5, 10, 0);
        ST_SourceFileFromName(t_, nullptr, "src/x.c", 0);
        ST_SourceFileFromPath(t_, nullptr, "lib/x.c");
        STList *list = ST_LinkLabelListFromUseNamePrefix(t_, nullptr, "", 0, 15);
        if (list)
            ST_ListFree(list);
        STDnm_TypeIndexFromUseNamePrefix(d, "A");
        STDnm_FileIndexFromRelNamePrefix(d, "s");
    }
    EXPECT_TRUE(loader.loaded.empty());
    EXPECT_EQ(t_->dlaAccessLevel, 0);

    // The reverse-name table as a damaged file might bring it.
    STDnm_CppTypeFromUnqualifiedName(d, "B", 0, 4, nullptr);
    // The search above has to have built the table; a count of zero would also make the modulo
    // below divide by zero.
    ASSERT_GT(d->cppTypesByRevUseNameCount, 0);
    for (int32_t round = 0; round < 200; ++round) {
        uint64_t &e = d->cppTypesByRevUseName[rng() % d->cppTypesByRevUseNameCount];
        // An entry is two 32-bit halves. One time in three the upper half is fully random and the
        // lower is 0 to 11; otherwise both are small. The cast to uint32_t keeps a negative value
        // in its half: -1 becomes 0xFFFFFFFF, where sign extension would have overwritten the
        // upper half.
        e = rng() % 3 == 0 ? (static_cast<uint64_t>(rng()) << 32) | (rng() % 12)
                           : (static_cast<uint64_t>(rng() % 40) << 32) | static_cast<uint32_t>(value(rng));
        int32_t amb = 0;
        STDnm_CppTypeFromUnqualifiedName(d, "B", 0, 4, &amb);
        STDnm_CppTypeFromUnqualifiedName(d, "::B", 1, 4, &amb);
    }
}

// Whole files damaged on disk: whatever the reader lets through, the
// iteration and the searches skip what they cannot use.
TEST_F(ScopeTest, MutatedFilesNeverCrashTheSearches)
{
    FakeLoader loader;
    // Compression is switched off before the file is written, so a changed byte lands directly in
    // the stored tables.
    StOption plain(ST_OPT_COMPRESS, 0);
    Dnm a = types_dnm();
    a.dloFiles = {{"m0.o", 1, 128, 0, 0, 30}, {"m1.o", 1, 0, 0, 0, 20}, {"m2.o", 1, 128, 0, 0, 10}};
    a.dloFilesByOffset = true;
    a.labels = {{"f", 0x1000}, {"g", 0x1004, 4, 1, 11, 8}};
    a.sections = {{".text", 0x1000, 0x2000, 1}};
    std::string path = file("m.dnm");
    ASSERT_EQ(st_kit::Writer(a).write(path), 0);
    std::vector<uint8_t> good;
    {
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // c has to be an int: as a char, a 0xFF byte could not be told from EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            good.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    std::mt19937 rng(530);
    int32_t read = 0;
    for (int32_t round = 0; round < 150; ++round) {
        std::vector<uint8_t> b = good;
        for (int32_t e = 0; e < 4; ++e) {
            // Damage starts after the header, so the header itself stays intact. Each round begins
            // again from the good bytes and changes up to four of them.
            size_t at = std::uniform_int_distribution<size_t>(GF_HEADER_SIZE, b.size() - 1)(rng);
            b[at] = rng() % 2 ? static_cast<uint8_t>(rng()) : 0xFF;
        }
        std::string damaged = file("d" + std::to_string(round) + ".dnm");
        FILE *f = fopen(damaged.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
        StMessages quiet;
        ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        // A file that is refused is a valid outcome. The searches then run on a table without it
        // and still have to end cleanly.
        read += ST_LoadDnmFile(t, nullptr, damaged.c_str(), 1, 0) != nullptr;
        dbg_walk(t, loader, 16, 1);
        int32_t amb = 0;
        ST_ClassTypeFromName(t, nullptr, "A::B", 4, 0, 0, &amb, nullptr);
        ST_CppTypeFromUnqualifiedName(t, nullptr, "B", 4, &amb);
        ST_TypeFromName(t, nullptr, "T", 0, 5, 10, 0);
        ST_SourceFileFromName(t, nullptr, "lib/x.c", 0);
        ST_LinkLabelFromLinkName(t, nullptr, "f");
        ST_InlinedLinkLabelFromName(t, nullptr, "g", 1);
        ST_HasSourceFromLanguage(t, 1);
        EXPECT_EQ(t->dlaAccessLevel, 0);
        ST_FreeSymTab(t);
        remove(damaged.c_str());
    }
    EXPECT_GT(read, 10);  // damage the reader lets through reaches the searches
    EXPECT_TRUE(loader.loaded.empty());
}

}  // namespace
