// Debug information behind the program symbol file: accessors of symbols and
// procedures, lookups in one debug file with the newest update first, frames
// and link labels, loading behind labels and types, source files, run-time
// library recognition, lists, and the procedure searches across files. The
// .dnm files are kit-written; the debug files are built in memory and given
// to their object modules as loaded.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "st_dnmkit.h"
#include "st_gadr.h"
#include "st_messages.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stsymname.h"
#include "symtab/symbols/sttypelist.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

using st_kit::Dnm;

using stv::SC_DATA;
using stv::SC_TEXT;
using stv::ST_EXTERN;
using stv::ST_LOCAL;
using stv::ST_PROC_DECL;

// Values for the stm field of the symbols built here. A begin symbol and its End carry the same
// one, so set_procs passes it twice for each pair.
enum : uint8_t {
    STM_PROCEDURE = 3,
    STM_SCOPE = 4,
    STM_FILE = 1,
};

// One procedure for set_procs. The range is half open: with 0x100 and 0x110, address 0x10f is
// inside and 0x110 is not. An empty mangled name means that the use name serves as both.
struct ProcSpec {
    std::string name;
    uint32_t begin;
    uint32_t end;
    uint32_t flags = 0;
    std::string mangled = "";
};

// The tests fill records by hand and then query them through the table. The usual order is attach,
// give_dbg, set_procs and then set_files, since each step uses what the one before it made.
class DbgInfoTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
    }
    void TearDown() override
    {
        // The debug files given to modules point into names_, which is a member and so outlives
        // this call.
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }

    // Writes the description to the temporary directory and attaches it to the table. It uses
    // EXPECT because a fatal ASSERT needs a function that returns void, so after a failed load the
    // caller gets null.
    STDnm *attach(const Dnm &desc, const std::string &name)
    {
        std::string path = file(name);
        EXPECT_EQ(st_kit::Writer(desc).write(path), 0);
        STDnm *d = ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
        EXPECT_NE(d, nullptr);
        return d;
    }

    ST_Iss iss(const std::string &s)
    {
        // A deque keeps its elements in place when it grows at the end, so the pointers handed out
        // earlier stay valid. A vector would move short strings and leave those pointers dangling.
        names_.push_back(s);
        return ST_IssFromMemoryString(names_.back().c_str());
    }

    // A debug file built in memory, given to object module iDlo as loaded
    // permanently with every table.
    STDbg *give_dbg(STDnm *dnm, int32_t iDlo, uint8_t language = ST_LC_C)
    {
        // The links are set in both directions: the debug file names its .dnm, table and module,
        // and the module record points back to it. Lookups may start from either side.
        STDbg *dbg = STDbg_New();
        dbg->version = 42;
        dbg->language = language;
        dbg->dnm = dnm;
        dbg->symTab = t_;
        dbg->iDlo = iDlo;
        dbg->dloFile = &dnm->dloFiles[iDlo];
        dbg->refCount = 1;
        // All tables are marked as present, although they are still empty. The tests size and fill
        // the ones they need afterwards.
        dbg->loadedTableMask = STDBG_ALL_TABLES;
        dbg->fBrowseInfo = 1;
        dbg->nextUpdate = ST_NextUpdateDbgFromDbg;
        dbg->prevUpdate = ST_PrevUpdateDbgFromDbg;
        dnm->dloFiles[iDlo].dbg = dbg;
        dnm->dloFiles[iDlo].loadType = ST_LOAD_PERMANENT;
        return dbg;
    }

    // Procedures with their Procedure-Begin and End symbols under one
    // File-Begin; the skip of each procedure lies in the auxiliaries.
    void set_procs(STDbg *dbg, const std::vector<ProcSpec> &specs)
    {
        // The symbols come out in a fixed order: File-Begin at 0, procedure k at 1 + 2k with its
        // End at 2 + 2k, and the file's End at 2n + 1. For two procedures that is 1 and 2, 3 and
        // 4, then 5. Tests use these indexes directly.
        int32_t n = static_cast<int32_t>(specs.size());
        _ST_Sym *file = STDbg_SymAdd(dbg, 0, ST_ST_FILE, STM_FILE);
        file->useName = iss("a.c");
        ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_AUXS, n), 0);
        ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_AUX_TYPES, n), 0);
        ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_PROCS, n), 0);
        for (int32_t k = 0; k < n; ++k) {
            const ProcSpec &s = specs[k];
            // Taken before the add, so it is the index that the new Procedure-Begin will get.
            int32_t iSym = dbg->symsCount;
            _ST_Sym *p = STDbg_SymAdd(dbg, SC_TEXT, ST_ST_PROC, STM_PROCEDURE);
            p->useName = iss(s.name);
            p->mangledName = s.mangled.empty() ? p->useName : iss(s.mangled);
            p->value = adr(s.begin);
            // A procedure symbol's index is its place in the auxiliaries, not a symbol index. The
            // skip is read from there in a second step.
            p->index = k;
            STDbg_SymAdd(dbg, SC_TEXT, ST_ST_END, STM_PROCEDURE)->index = iSym;
            // One past the procedure's End, where a walk goes on after skipping it. For the first
            // procedure iSym is 1 and the skip is 3, the next Procedure-Begin.
            dbg->auxs[k] = iSym + 2;
            dbg->auxTypes[k] = ST_AT_ISYM;
            ST_Proc &r = dbg->procs[k];
            // The names are read back by index, so this does not depend on p staying valid across
            // the add of the End symbol.
            r.useName = dbg->syms[iSym].useName;
            r.mangledName = dbg->syms[iSym].mangledName;
            r.begin = adr(s.begin);
            r.end = adr(s.end);
            r.iSym = iSym;
            // Equal bounds make an empty range: the procedure has no line stabs until a test gives
            // it some.
            r.iLineStab = r.iLineStabMax = 0;
            r.iLineStabFirstByILine = -1;
            r.iLine = r.iLineFirstLbrac = r.iLineMax = -1;
            // Every procedure belongs to file 0, which decides the answers of the file lookups
            // when set_files makes more than one file.
            r.iFile = 0;
            // No frame of its own. Tests that need one set the index themselves.
            r.iFrameInfo = -1;
            r.flags = s.flags;
            r.dbg = dbg;
            r.cachedIndex = -1;
        }
        _ST_Sym *end = STDbg_SymAdd(dbg, 0, ST_ST_END, STM_FILE);
        end->index = 0;
        // The file's skip is known only after the last symbol is in. It is one past the file's
        // End, so 6 for two procedures.
        dbg->syms[0].index = dbg->symsCount;
    }

    // Each inner list holds the base, relative and full name in that order. The procedures must be
    // set first, because the range of every file is taken from procsCount.
    void set_files(STDbg *dbg, const std::vector<std::vector<std::string>> &files)
    {
        ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_FILES, static_cast<int32_t>(files.size())), 0);
        for (size_t k = 0; k < files.size(); ++k) {
            ST_File &f = dbg->files[k];
            f.baseName = iss(files[k][0]);
            f.relName = iss(files[k][1]);
            f.fullName = iss(files[k][2]);
            f.language = dbg->language;
            // Not tied to a source file of the .dnm. Tests that follow that link set the index on
            // both sides.
            f.iSourceFile = -1;
            f.iProc = 0;
            f.iProcMax = dbg->procsCount;
            f.dbg = dbg;
        }
    }

    ST_SymTab *t_ = nullptr;
    std::deque<std::string> names_;
};

// ---- accessors ----

TEST_F(DbgInfoTest, WcharFactsWarnOncePerTable)
{
    // Collects the library's messages from here on, so the sizes below count every warning of the
    // test.
    StMessages m;
    // The last argument picks the unit: 1 gives bytes and 0 gives bits, hence 4 here and 32 below
    // for the same default.
    EXPECT_EQ(ST_GetWchartSize(t_, 1), 4);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m.last().find("The compiler is not new enough to generate symbol information for wchar_t.\n"
                            "The size and sign of wchar_t could be inaccurate.\n"),
              std::string::npos);
    EXPECT_EQ(ST_GetWchartSize(t_, 0), 32);
    EXPECT_EQ(ST_GetWchartSigned(t_), 1);
    // The count is still one after three questions to the same table. A second table warns again,
    // as the mark belongs to the table.
    EXPECT_EQ(m.size(), 1u);
    ST_SymTab *other = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ST_GetWchartSigned(other), 1);
    EXPECT_EQ(m.size(), 2u);
    // Facts given by hand replace the defaults: 16 bits are 2 bytes, and with the flag cleared the
    // type is unsigned.
    other->wcharSize = 16;
    other->wcharFlags &= static_cast<uint8_t>(~ST_WCHAR_SIGNED);
    EXPECT_EQ(ST_GetWchartSize(other, 1), 2);
    EXPECT_EQ(ST_GetWchartSigned(other), 0);
    ST_FreeSymTab(other);
    // A null table still gets the default of 32 bits, but with a message of its own, which makes
    // the third.
    EXPECT_EQ(ST_GetWchartSize(nullptr, 0), 32);
    EXPECT_NE(m.last().find("[ST_GetWchartSize]: Got NULL symTab"), std::string::npos);
    EXPECT_EQ(m.size(), 3u);
}

// Works on one procedure without a mangled name, f, and one with it, A::g, so each accessor is
// seen both with and without the data it looks for.
TEST_F(DbgInfoTest, ProcedureLinesStylesAndNames)
{
    Dnm a;
    a.dloFiles = {{"m.o", ST_LC_CPP}};
    STDnm *dnm = attach(a, "a.dnm");
    // The styles are set on the .dnm alone at first. The debug file gets its own further down,
    // which then takes precedence.
    dnm->cppMangleStyle = 5;
    dnm->cppAbiStyle = 3;
    STDbg *dbg = give_dbg(dnm, 0, ST_LC_CPP);
    set_procs(dbg, {{"f", 0x100, 0x120}, {"A::g", 0x120, 0x140, 0, "_ZN1A1gEv"}});
    ST_Proc *f = &dbg->procs[0];
    EXPECT_EQ(ST_FirstLineFromProc(f), -1);
    // Without line stabs the line of the first brace answers instead. Both -1 and 0 count as no
    // line, as the checks around this one show.
    f->iLineFirstLbrac = 7;
    EXPECT_EQ(ST_FirstLineFromProc(f), 7);
    f->iLineFirstLbrac = 0;
    EXPECT_EQ(ST_FirstLineFromProc(f), -1);
    EXPECT_EQ(ST_FirstLineStabFromProc(f), nullptr);
    EXPECT_EQ(ST_LastLineFromProc(f), -1);
    // The end minus the beginning: 0x120 - 0x100.
    EXPECT_EQ(ST_SizeFromProc(f), 0x20);
    EXPECT_EQ(ST_FirstLineFromProc(nullptr), -1);

    // Line stabs: the first, last, merged and previous-line answers.
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_LINES, 3), 0);
    dbg->lines[0] = {10, 0, 0, 0, ST_LS_MERGED};
    dbg->lines[1] = {11, 4, 0, 0, 0};
    dbg->lines[2] = {14, 8, 0, 0, 0};
    f->iLineStab = 0;
    // The upper bound is exclusive: stabs 0, 1 and 2 belong to f, and the end pointer lies just
    // behind the last of them.
    f->iLineStabMax = 3;
    // The procedure's own line stands in as the previous line of its first stab, which has no stab
    // before it. For the third stab the answer is the second one's line, 11.
    f->iLine = 9;
    EXPECT_EQ(ST_FirstLineFromProc(f), 10);
    EXPECT_EQ(ST_LastLineFromProc(f), 14);
    EXPECT_EQ(ST_FirstNonMergedLineStabFromProc(f), &dbg->lines[1]);
    EXPECT_EQ(ST_EndLineStabFromProc(f), &dbg->lines[0] + 3);
    EXPECT_EQ(ST_PrevILineFromProcAndLineStab(f, &dbg->lines[0]), 9);
    EXPECT_EQ(ST_PrevILineFromProcAndLineStab(f, &dbg->lines[2]), 11);

    // Styles: the debug file's own, else the .dnm's.
    _ST_Sym *sym = ST_SymFromProc(&dbg->procs[1]);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(ST_MangleStyleFromSym(sym), 5);
    EXPECT_EQ(ST_AbiStyleFromSym(sym), 3);
    // From here the debug file's own style wins over the 5 of the .dnm.
    dbg->lcMangleStyle = 2;
    EXPECT_EQ(ST_MangleStyleFromProc(&dbg->procs[1]), 2);
    int32_t style = -1;
    // With 0 the mangled name is returned, and with 1 the readable one, as the symbol call below
    // shows with A::g.
    EXPECT_STREQ(ST_CppNameFromProc(&dbg->procs[1], 0, &style), "_ZN1A1gEv");
    EXPECT_EQ(style, 2);
    EXPECT_EQ(ST_CppNameFromProc(f, 1, &style), nullptr);
    // f has no C++ name. The style is written even so, going from the 2 left by the previous call
    // to 0.
    EXPECT_EQ(style, 0);
    EXPECT_STREQ(ST_CppNameFromSym(sym, 1, &style), "A::g");
    EXPECT_EQ(ST_CppNameFromSym(ST_SymFromProc(f), 1, &style), nullptr);
    EXPECT_STREQ(ST_UseNameFromSym(nullptr), "");
    // True for A::g because its two names differ. For f, set_procs made them the same.
    EXPECT_EQ(ST_HasDistinctMangledName(&dbg->procs[1]), 1);
    EXPECT_EQ(ST_LinkLabelIsOfProc(nullptr, f), 0);
}

// ---- lookups in one debug file ----

TEST_F(DbgInfoTest, NewestUpdateAnswersFirst)
{
    Dnm a;
    a.dloFiles = {{"m.o"}, {"m.o"}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *old = give_dbg(dnm, 0);
    STDbg *upd = give_dbg(dnm, 1);
    set_procs(old, {{"f", 0x100, 0x110}, {"g", 0x110, 0x120}, {"foo", 0x120, 0x130}});
    set_procs(upd, {{"f", 0x200, 0x210}, {"f(int)", 0x210, 0x220}});
    // The chain runs between the module records, not between the debug files. The debug files
    // reach it through the two functions that give_dbg stored in them.
    dnm->dloFiles[0].nextUpdate = &dnm->dloFiles[1];
    dnm->dloFiles[1].prevUpdate = &dnm->dloFiles[0];
    // The search is asked to start at the old file but answers from the update, which also has an
    // f. The name g exists only in the old file and is still found there.
    EXPECT_EQ(STDbg_ProcFromUseName(old, "f", 0), &upd->procs[0]);
    EXPECT_EQ(STDbg_ProcFromUseName(old, "g", 0), &old->procs[1]);
    EXPECT_EQ(STDbg_ProcFromUseName(old, "G", 0), nullptr);
    // The last argument switches to matching without regard to case, so G finds g.
    EXPECT_EQ(STDbg_ProcFromUseName(old, "G", 1), &old->procs[1]);
    EXPECT_EQ(STDbg_ProcFromMangledName(old, "f", 0), &upd->procs[0]);
    EXPECT_EQ(ST_PrevUpdateDbgFromDbg(upd), old);
    EXPECT_EQ(ST_NextUpdateDbgFromDbg(upd), nullptr);

    // Ignoring arguments: "f" takes "f" and "f(int)", never "foo".
    dnm->dloFiles[0].nextUpdate = nullptr;
    EXPECT_EQ(STDbg_ProcFromUseNameIgnoringArgs(upd, "f", 0), &upd->procs[0]);
    // Only the procedure record is renamed, not its symbol. The exact f is gone, so the next
    // candidate, f(int), answers.
    upd->procs[0].useName = iss("fx");
    EXPECT_EQ(STDbg_ProcFromUseNameIgnoringArgs(upd, "f", 0), &upd->procs[1]);
    // The old file has foo, but fo is a mere prefix of it. What follows the name must be an
    // argument list or nothing.
    EXPECT_EQ(STDbg_ProcFromUseNameIgnoringArgs(old, "fo", 0), nullptr);

    // A chain that loops back on itself ends.
    dnm->dloFiles[0].nextUpdate = &dnm->dloFiles[1];
    dnm->dloFiles[1].nextUpdate = &dnm->dloFiles[0];
    EXPECT_EQ(STDbg_ProcFromUseName(old, "g", 0), &old->procs[1]);
    // A name that is nowhere forces the search round the whole ring, so this call returns only if
    // the loop is noticed.
    EXPECT_EQ(STDbg_ProcFromUseName(old, "nothing", 0), nullptr);
    // The ring is opened again before the fixture frees the table.
    dnm->dloFiles[1].nextUpdate = nullptr;
}

// Checks which of a file's three names each lookup compares. The second file has an empty full
// name, so lookups by full name cannot reach it.
TEST_F(DbgInfoTest, FilesByNameAndPathTail)
{
    Dnm a;
    a.dloFiles = {{"m.o"}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0);
    set_procs(dbg, {{"f", 0x100, 0x110}});
    set_files(dbg, {{"main.c", "src/main.c", "/w/src/main.c"}, {"util.h", "inc/util.h", ""}});
    // A value that no answer uses, so the checks show that the call writes it each time, also when
    // nothing is found.
    int32_t first = 7;
    EXPECT_EQ(STDbg_FileFromBaseNameEx(dbg, "main.c", &first), &dbg->files[0]);
    // Set because main.c is the debug file's first file. For util.h at index 1 it is 0.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(STDbg_FileFromBaseNameEx(dbg, "util.h", &first), &dbg->files[1]);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(STDbg_FileFromBaseNameEx(dbg, "none.c", &first), nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(STDbg_FileFromRelName(dbg, "inc/util.h"), &dbg->files[1]);
    EXPECT_EQ(STDbg_FileFromName(dbg, "/w/src/main.c"), &dbg->files[0]);
    // This is the relative name of the second file, but the lookup compares full names and that
    // one is empty.
    EXPECT_EQ(STDbg_FileFromName(dbg, "inc/util.h"), nullptr);
    // A bare file name is refused as a path tail even though it ends the path of the first file. A
    // tail needs a directory part.
    EXPECT_EQ(STDbg_FileFromPathTail(dbg, "main.c"), nullptr);
    EXPECT_EQ(STDbg_FileFromPathTail(dbg, ""), nullptr);
    EXPECT_EQ(STDbg_FileFromPathTail(dbg, "src/main.c"), &dbg->files[0]);
    // The tail is compared by characters and may begin inside a directory name: c/util.h ends
    // inc/util.h.
    EXPECT_EQ(STDbg_FileFromPathTail(dbg, "c/util.h"), &dbg->files[1]);

    // Procedures of a file, under trz3 only those with line stabs.
    EXPECT_EQ(ST_FirstProcFromFile(&dbg->files[0]), &dbg->procs[0]);
    // Both files claim the same range of procedures in set_files, but f names file 0 as its own,
    // so the second file has none.
    EXPECT_EQ(ST_FirstProcFromFile(&dbg->files[1]), nullptr);
    {
        StOption trz3(ST_OPT_TRZ3, 1);
        // set_procs leaves f with an empty range of line stabs, so under this option it no longer
        // counts.
        EXPECT_EQ(ST_FirstProcFromFile(&dbg->files[0]), nullptr);
    }
    EXPECT_STREQ(ST_PreferredNameFromFile(&dbg->files[1]), "inc/util.h");
    EXPECT_STREQ(ST_PreferredNameFromFile(nullptr), "");

    // Across files through the scope's debug file.
    ST_Scope scope;
    ST_InitScopeFromDbg(&scope, t_, dbg);
    EXPECT_EQ(ST_FileFromBaseName(t_, &scope, "util.h"), &dbg->files[1]);
    EXPECT_EQ(ST_FileFromPath(t_, &scope, "src/main.c"), &dbg->files[0]);
    EXPECT_EQ(ST_FileFromRelName(t_, &scope, "none/x.c"), nullptr);
}

// Covers the two places where a definition can live: the list of the .dnm and the hashed table of
// a debug file.
TEST_F(DbgInfoTest, HashDefinesAcrossFilesAndCase)
{
    Dnm a;
    a.hashDefines = {{"limit", "10"}, {"LIMIT", "20"}};
    a.dloFiles = {{"m.o"}};
    STDnm *dnm = attach(a, "a.dnm");
    ST_Scope scope;
    // This scope has no debug file, so the answers come from the .dnm. It is used again below to
    // show that the hashed names cannot be reached through it.
    ST_InitScope(&scope, t_);
    ST_AnyHashDefine *h = ST_HashDefineFromName(t_, &scope, "LIMIT");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ST_ValueFromHashDefine(h), "20");
    // With case ignored, both records match and the first in the list wins, although the second
    // has the exact spelling.
    ST_SetScopeCaseInsensitive(&scope, 1);
    h = ST_HashDefineFromName(t_, &scope, "LIMIT");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ST_NameFromHashDefine(h), "limit");
    EXPECT_STREQ(ST_ValueFromHashDefine(h), "10");
    EXPECT_STREQ(ST_NameFromHashDefine(nullptr), "");

    // A debug file's own #defines through its buckets, rotating hash.
    STDbg *dbg = give_dbg(dnm, 0);
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_HASH_DEFINE_HASHS, 3), 0);
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_HASH_DEFINES, 2), 0);
    dbg->tables[STDBG_HASH_DEFINE_HASHS].tag_a = 1;
    // A bucket of -1 is empty, and the same value ends a chain. It has to be in place before the
    // entries are linked in.
    for (int32_t b = 0; b < 3; ++b)
        dbg->hashDefineHashs[b] = -1;
    const char *names[] = {"depth", "width"};
    for (int32_t k = 0; k < 2; ++k) {
        ST_DbgHashDefine &d = dbg->hashDefines[k];
        d.name = iss(names[k]);
        d.value = iss(std::to_string(k + 1));
        d.dbg = dbg;
        uint32_t bucket = ST_HashName(names[k], nullptr) % 3;
        // The new entry points to the old head of its bucket and then becomes the head. If both
        // names fell into one bucket, the walk would go from 1 to 0 and stop at -1.
        d.iPrev = dbg->hashDefineHashs[bucket];
        dbg->hashDefineHashs[bucket] = k;
    }
    EXPECT_EQ(STDbg_HashDefineFromName(dbg, "width"), &dbg->hashDefines[1]);
    // No scope is given, yet the name in the debug file is found through the table.
    EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromName(t_, nullptr, "depth")), "1");
    ST_Scope own;
    ST_InitScopeFromDbg(&own, t_, dbg);
    EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromScope(&own, "width")), "2");
    EXPECT_EQ(ST_HashDefineFromScope(&scope, "width"), nullptr);
    // A chain pointing outside the table is reported and ends.
    StMessages m;
    // The table has two entries, so 99 lies outside it. Both entries get the bad link, because
    // either one may be in the bucket looked at below.
    dbg->hashDefines[0].iPrev = 99;
    dbg->hashDefines[1].iPrev = 99;
    uint32_t bucket = ST_HashName("nothing", nullptr) % 3;
    // The bad link is reached only if the bucket of this name holds an entry. With an empty bucket
    // the lookup ends before it and there would be no message.
    if (dbg->hashDefineHashs[bucket] != -1) {
        EXPECT_EQ(STDbg_HashDefineFromName(dbg, "nothing"), nullptr);
        EXPECT_NE(m.last().find("bad iHashDefine (99)"), std::string::npos);
    }
}

// ---- frames ----

TEST_F(DbgInfoTest, FramesInForceAndLayouts)
{
    Dnm a;
    a.dloFiles = {{"m.o"}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0);
    set_procs(dbg, {{"f", 0x100, 0x180}, {"g", 0x180, 0x200}});
    ST_Proc *f = &dbg->procs[0];
    ST_Proc *g = &dbg->procs[1];
    // Layout 5: 40-byte entries with a second mask.
    dbg->frameKind = 5;
    // Row k has size 16(k + 1), offset 4(k + 1) and masks 0x10 + k and 0x20 + k. Different numbers
    // in every row show which row an answer came from: 32 means row 1.
    std::vector<ST_FrameWide> wide(3);
    for (int32_t k = 0; k < 3; ++k)
        wide[k] = {0, 16 * (k + 1), 4 * (k + 1), 0x10u + k, 0x20u + k, 0};
    // The table only borrows the vector's memory, so the pointer has to be cleared again before
    // the fixture frees the debug file.
    dbg->frames = reinterpret_cast<ST_Frame *>(wide.data());
    dbg->framesCount = 3;
    f->iFrameInfo = 0;
    EXPECT_EQ(ST_FrameSizeFromProc(f), 16);
    EXPECT_EQ(ST_FrameMask2FromProc(f), 0x20u);
    // The layout decides how the same bytes are read. Layout 4 has no second mask and gives 0,
    // while the first mask reads the same as before.
    dbg->frameKind = 4;
    EXPECT_EQ(ST_FrameMask2FromProc(f), 0u);
    EXPECT_EQ(ST_FrameMaskFromProc(f), 0x10u);
    // Under this layout the frame is not read at all: the size is -1 and the mask 0.
    dbg->frameKind = 3;
    EXPECT_EQ(ST_FrameSizeFromProc(f), -1);
    EXPECT_EQ(ST_FrameMaskFromProc(f), 0u);
    dbg->frameKind = 5;

    // Rows by address: the one in force is the last at or below the offset.
    ASSERT_EQ(STDbg_TableSizeTo(dbg, 20, 4), 0);
    int32_t fSym = f->iSym, gSym = g->iSym;
    // A row holds an offset from the procedure's beginning, a frame index and the procedure's
    // symbol. Rows of one procedure stand together with rising offsets, and those of g start at 0
    // again.
    dbg->stackFramesByAdr[0] = {adr(0), 0, fSym, 13};
    dbg->stackFramesByAdr[1] = {adr(8), 1, fSym, 13};
    dbg->stackFramesByAdr[2] = {adr(0x20), 2, fSym, 13};
    dbg->stackFramesByAdr[3] = {adr(0), 2, gSym, 13};
    EXPECT_EQ(ST_StackFrameCountFromProc(f), 3);
    EXPECT_EQ(ST_FirstStackFrameFromProc(f), &dbg->stackFramesByAdr[0]);
    struct Case {
        uint32_t at;
        int32_t row;
    };
    // The pairs sit on both sides of each change: 0x107 is offset 7 and still row 0, while 0x108
    // is offset 8 and row 1. The last one, 0x17f, is the final address of f.
    for (Case c : {Case{0x100, 0}, Case{0x107, 0}, Case{0x108, 1}, Case{0x11f, 1}, Case{0x120, 2}, Case{0x17f, 2}})
        EXPECT_EQ(ST_StackFrameFromProcAndAdr(f, adr(c.at)), &dbg->stackFramesByAdr[c.row]) << std::hex << c.at;
    // Offset 0xc falls in row 1, which names frame 1, and that has size 32. The size from f itself
    // would be 16.
    EXPECT_EQ(ST_FrameSizeFromProcAndAdr(f, adr(0x10c)), 32);
    EXPECT_EQ(ST_StackFrameCountFromProc(g), 1);
    // g has no frame index of its own, as set_procs left it at -1. Its single row by address is
    // enough.
    EXPECT_EQ(ST_HasFrameInfo(g), 1);

    // The frame flag hides the procedure's own offset, not the row's.
    dbg->frameFlag = 1;
    EXPECT_EQ(ST_FrameOffsetFromProc(f), -1);
    EXPECT_EQ(ST_FrameMaskFromProc(f), 0u);
    // Offset 0 selects row 0 and with it frame 0, whose offset is 4.
    EXPECT_EQ(ST_FrameOffsetFromProcAndAdr(f, adr(0x100)), 4);
    EXPECT_EQ(ST_HasFrameInfoAndNoFrameFlag(f), 0);
    dbg->frameFlag = 0;
    EXPECT_EQ(ST_HasFrameInfoAndNoFrameFlag(f), 1);
    // Detaches the vector's memory, so that freeing the debug file does not try to release it.
    dbg->frames = nullptr;
    dbg->framesCount = 0;

    StMessages m;
    // Every field is zero, the debug file pointer included. The call must report this and return
    // null.
    ST_Proc orphan{};
    EXPECT_EQ(ST_StackFrameFromProc(&orphan), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [ST_StackFrameFromProc]: null dbg!");
}

// ---- link labels ----

TEST_F(DbgInfoTest, LinkLabelsOfProceduresAndSymbols)
{
    Dnm a;
    a.version = 43;
    a.dloFiles = {{"a.o"}, {"b.o"}};
    // The label of f is file-local and named otherwise (found only through
    // the static labels); g's label is exact; v is data renamed at 0x900.
    a.labels = {{"f_static", 0x100, 4, 1, 2, 1, 0, 0, 1},
                {"g", 0x110, 4, 1, 2, 0, 0, 0, 3},
                {"v_renamed", 0x900, 4, 2, 1, 0, 0, 0, 7},
                {"h", 0x120, 4, 1, 2, 0, 0, 1, 1}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0);
    dbg->headerFlags |= 1u << 4;
    set_procs(dbg, {{"f", 0x100, 0x110}, {"g", 0x110, 0x120}, {"h", 0x120, 0x130}});
    ST_LinkLabel *labels = dnm->linkLabels;
    // Searches by name, so the checks do not depend on the order in which the labels stand in the
    // loaded table.
    auto label_named = [&](const char *n) -> ST_LinkLabel * {
        for (int32_t i = 0; i < dnm->linkLabelsCount; ++i)
            if (strcmp(ST_UseNameFromLinkLabel(&labels[i]), n) == 0)
                return &labels[i];
        return nullptr;
    };
    StMessages m;
    EXPECT_EQ(ST_LinkLabelFromProc(&dbg->procs[1]), label_named("g"));
    EXPECT_EQ(m.size(), 0u);
    // The label carries the module and symbol index of f, 0 and 1, but a different name. It is
    // accepted because it is file-local, and the mismatch is reported.
    EXPECT_EQ(ST_LinkLabelFromProc(&dbg->procs[0]), label_named("f_static"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.last(), "<libst>: [ST_LinkLabelFromProc]: fStatic linkLabel/proc mismatch for \"f\" in \"a.o\"");
    // h's label belongs to the other module: a misguess, dropped; with the
    // sequential scan on there is no label of (0, 5) either.
    m.clear();
    // h has symbol index 5 in module 0, while its label gives index 1 in module 1.
    EXPECT_EQ(ST_LinkLabelFromProc(&dbg->procs[2]), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [ST_LinkLabelFromProc]: misguess for \"h\"");
    // Bit 6: a wrong guess accepted silently.
    m.clear();
    dbg->procs[2].flags |= 64;
    EXPECT_EQ(ST_LinkLabelFromProc(&dbg->procs[2]), label_named("h"));
    EXPECT_EQ(m.size(), 0u);

    // An Extern whose label was renamed is found by address: its link name
    // leads to a label of another symbol index at the symbol's address.
    _ST_Sym *v = STDbg_SymAdd(dbg, SC_DATA, ST_EXTERN, 0);
    v->useName = v->mangledName = iss("v");
    v->linkName = iss("v_renamed");
    v->value = adr(0x900);
    EXPECT_EQ(ST_LinkLabelFromDbgSym(v), label_named("v_renamed"));
    // Four bytes off, the label named by the link name no longer lies at the symbol's address and
    // is turned down.
    v->value = adr(0x904);
    EXPECT_EQ(ST_LinkLabelFromDbgSym(v), nullptr);
    EXPECT_EQ(ST_LinkLabelFromDbgSym(ST_SymFromProc(&dbg->procs[1])), label_named("g"));
    EXPECT_EQ(ST_LinkLabelFromDbgSym(nullptr), nullptr);
    EXPECT_EQ(ST_IsFileLocalSym(ST_SymFromProc(&dbg->procs[0])), 1);
    EXPECT_EQ(ST_IsFileLocalSym(ST_SymFromProc(&dbg->procs[1])), 0);
}

// ---- loading behind records ----

// Stands in for the loader: debug files prepared per module name are given
// on load and taken back when their temporary load type is released.
struct PreparedLoader {
    // The loader hooks are plain static functions without an object, so they find the prepared
    // files through this pointer. One loader at a time can be current.
    static PreparedLoader *&current()
    {
        static PreparedLoader *p = nullptr;
        return p;
    }
    static STDbg *load(ST_SymTab *, ST_DloFile *dlo, int32_t, int32_t loadType)
    {
        PreparedLoader *p = current();
        auto it = p->prepared.find(ST_NameFromDloFile(dlo));
        // A module without a prepared file fails to load. Tests erase an entry to bring this
        // about.
        if (it == p->prepared.end())
            return nullptr;
        // A file that is already in place is kept and not recorded as a second load. A permanent
        // request raises a temporary one, but a temporary request does not lower a permanent one.
        if (!dlo->dbg) {
            dlo->dbg = it->second;
            dlo->loadType = loadType;
            p->loads.push_back(ST_NameFromDloFile(dlo));
        } else if (loadType == ST_LOAD_PERMANENT) {
            dlo->loadType = loadType;
        }
        return dlo->dbg;
    }
    // Drops the pointer of each module loaded with the given type, in every attached .dnm. Nothing
    // is freed: the prepared files remain and can be given out again.
    static int32_t unload(ST_SymTab *t, int32_t loadType)
    {
        for (int32_t i = 0; i < t->attachedCount; ++i)
            if (STDnm *d = t->attachedDnms[i])
                for (int32_t k = 0; k < d->dloFilesCount; ++k)
                    if (d->dloFiles[k].dbg && d->dloFiles[k].loadType == loadType) {
                        d->dloFiles[k].dbg = nullptr;
                        d->dloFiles[k].loadType = 0;
                    }
        return 0;
    }
    PreparedLoader()
    {
        // The current pointer is set before the hooks are installed, so a call through them finds
        // the object.
        current() = this;
        previous = ST_SetDloLoader(&hooks);
    }
    ~PreparedLoader()
    {
        // The old loader comes back before the pointer is cleared. As a local of the test body the
        // object goes before TearDown, so the table is freed under the previous loader.
        ST_SetDloLoader(previous);
        current() = nullptr;
    }
    // Its address is handed to the library, so the object must live as long as it is installed.
    ST_DloLoader hooks{load, unload};
    const ST_DloLoader *previous = nullptr;
    // Keyed by module name. The debug files are not owned here, and the test that made them sees
    // to their release.
    std::map<std::string, STDbg *> prepared;
    std::vector<std::string> loads;
};

// Runs with modules that start out unloaded, so each answer depends on the loader being asked for
// the right one.
TEST_F(DbgInfoTest, SymbolsBehindLabelsAndTypes)
{
    Dnm a;
    a.dloFiles = {{"a.o"}, {"b.o"}, {"c.o"}};
    a.labels = {{"ext", 0, 0, 6, 11, 0, 0}, {"data", 0x800, 4, 2, 1, 0, 0, 1, 1}, {"code", 0x100, 4, 1, 2, 0, 0, 1, 1}};
    a.types = {{"T", 5}};
    STDnm *dnm = attach(a, "a.dnm");
    // Three debug files kept apart from their modules until loaded.
    std::vector<STDbg *> dbgs;
    for (int32_t k = 0; k < 3; ++k) {
        dbgs.push_back(give_dbg(dnm, k));
        // give_dbg attached the file as loaded. Taking it back leaves the debug file with its
        // links, while the module looks as if it had not been loaded yet.
        dnm->dloFiles[k].dbg = nullptr;
        dnm->dloFiles[k].loadType = 0;
    }
    set_procs(dbgs[0], {{"x", 0x10, 0x20}});
    set_procs(dbgs[1], {{"code", 0x100, 0x110}});
    set_procs(dbgs[2], {{"y", 0x30, 0x40}});
    // b.o and c.o declare ext; b.o comes first.
    for (int32_t k : {1, 2}) {
        // Comes after the file's End symbol, at index 4, since one procedure uses indexes 0 to 3.
        _ST_Sym *decl = STDbg_SymAdd(dbgs[k], SC_TEXT, ST_PROC_DECL, STM_PROCEDURE);
        decl->useName = decl->mangledName = iss("ext");
    }
    PreparedLoader loader;
    loader.prepared = {{"a.o", dbgs[0]}, {"b.o", dbgs[1]}, {"c.o", dbgs[2]}};

    StMessages m;
    ST_LinkLabel *ext = &dnm->linkLabels[0];
    // The order of the labels in the table is not assumed, so the one wanted is found by its name.
    for (int32_t i = 0; i < dnm->linkLabelsCount; ++i)
        if (strcmp(ST_UseNameFromLinkLabel(&dnm->linkLabels[i]), "ext") == 0)
            ext = &dnm->linkLabels[i];
    // The label names no module, so the declaration has to be searched for. a.o has none and is
    // let go again, and b.o answers before c.o.
    _ST_Sym *decl = ST_SymFromLinkLabel(ext);
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->dbg, dbgs[1]);
    EXPECT_EQ(decl->st, ST_PROC_DECL);
    // Only that module stays loaded by the call.
    EXPECT_EQ(dnm->dloFiles[1].dbg, dbgs[1]);
    EXPECT_EQ(dnm->dloFiles[1].loadType, ST_LOAD_PERMANENT);
    EXPECT_EQ(dnm->dloFiles[0].dbg, nullptr);
    EXPECT_EQ(dnm->dloFiles[2].dbg, nullptr);
    EXPECT_EQ(t_->dlaAccessLevel, 0);

    for (int32_t i = 0; i < dnm->linkLabelsCount; ++i) {
        ST_LinkLabel *l = &dnm->linkLabels[i];
        const char *n = ST_UseNameFromLinkLabel(l);
        if (strcmp(n, "data") == 0) {
            // A data label has no procedure, even though its module and symbol index lead to the
            // Procedure-Begin of code.
            EXPECT_EQ(ST_ProcFromLinkLabel(l), nullptr);
        }
        if (strcmp(n, "code") == 0) {
            EXPECT_EQ(ST_ProcFromLinkLabel(l), &dbgs[1]->procs[0]);
            // Value 16: its symbol must be a Procedure-Begin.
            l->flagsA |= 16;
            // Index 0 is the File-Begin, so with the flag set there is no answer. Index 1 is the
            // Procedure-Begin and works again.
            l->iSym = 0;
            EXPECT_EQ(ST_ProcFromLinkLabel(l), nullptr);
            l->iSym = 1;
            EXPECT_EQ(ST_ProcFromLinkLabel(l), &dbgs[1]->procs[0]);
        }
    }
    // A type whose module has no debug file: null, silently.
    m.clear();
    ST_Type *type = &dnm->types[0];
    type->iDbg = -1;
    EXPECT_EQ(ST_SymFromType(type), nullptr);
    // The loader now returns null for the module that the type names in the next step.
    loader.prepared.erase("a.o");
    type->iDbg = 0;
    EXPECT_EQ(ST_SymFromType(type), nullptr);
    EXPECT_EQ(m.size(), 0u);
    type->iDbg = 2;
    // The Procedure-Begin of y in c.o, which is loaded by this call.
    type->iSym = 1;
    EXPECT_EQ(ST_SymFromType(type), &dbgs[2]->syms[1]);

    // Procedures by address through the covering code label.
    ST_Scope scope;
    // 0x102 lies within the label at 0x100 with size 4, and the label leads on to the procedure.
    EXPECT_EQ(ST_ProcFromAdr(t_, nullptr, adr(0x102)), &dbgs[1]->procs[0]);
    EXPECT_EQ(ST_InitScopeFromAdr32(&scope, t_, 0x102), 0);
    EXPECT_EQ(scope.dbg, dbgs[1]);
    EXPECT_EQ(scope.proc, &dbgs[1]->procs[0]);
    EXPECT_EQ(ST_ProcFromDbgAndAdr(dbgs[1], adr(0x10f)), &dbgs[1]->procs[0]);
    // The end of a procedure is exclusive, so 0x110 belongs to none.
    EXPECT_EQ(ST_ProcFromDbgAndAdr(dbgs[1], adr(0x110)), nullptr);
    EXPECT_EQ(ST_DbgFromDloFileName(t_, "c.o"), dbgs[2]);

    // The debug files not held by a module are freed here.
    for (int32_t k = 0; k < 3; ++k)
        if (dnm->dloFiles[k].dbg != dbgs[k])
            STDbg_Free(dbgs[k]);
}

TEST_F(DbgInfoTest, RunTimeLibraryAndSourceFiles)
{
    struct Name {
        const char *name;
        int32_t rtl;
    };
    // A name like __throw must match as a whole, since __throwx is not recognized. __buildin_vla_x
    // and _dt_Q2_a are accepted with the text that follows their opening.
    for (Name n : {Name{"__throw", 1}, Name{"__sti___init", 1}, Name{"__throwx", 0}, Name{"throw", 0},
                   Name{"__buildin_vla_x", 1}, Name{"_dt_Q2_a", 1}, Name{"", 0}})
        EXPECT_EQ(ST_IsRunTimeLibraryName(n.name), n.rtl) << n.name;
    EXPECT_EQ(ST_IsRunTimeLibraryName(nullptr), 0);
    struct Path {
        const char *path;
        int32_t rtl;
    };
    // The library's directory may be the file's own or the one above it: libcxx/src/a.cc counts,
    // libcxx/x/src/a.cc does not. Case is ignored, and a doubled slash does no harm.
    for (Path p : {Path{"/opt/x/libcxx/src/a.cc", 1}, Path{"/opt/libcxx/x/src/a.cc", 0}, Path{"/o/LIBCXX/a.cc", 1},
                   Path{"/t/libstdc++/include/x.h", 1}, Path{"a.cc", 0}, Path{"", 0}, Path{"/libcxx//a.cc", 1}})
        EXPECT_EQ(ST_IsRunTimeLibraryPath(p.path), p.rtl) << p.path;

    Dnm old;
    old.version = 16;
    old.sourceFiles = {{"util.H", "util.H", ""}, {"util.h", "util.h", ""}, {"main.c", "main.c", ""}};
    STDnm *dnm = attach(old, "old.dnm");
    // Moves all three away from file 0, so that the name alone decides at first: the two headers
    // are not primary and main.c is.
    for (int32_t k = 0; k < 3; ++k)
        dnm->sourceFiles[k].iFile = 1 + k;
    EXPECT_EQ(ST_IsPrimarySourceFile(&dnm->sourceFiles[0]), 0);
    EXPECT_EQ(ST_IsPrimarySourceFile(&dnm->sourceFiles[1]), 0);
    EXPECT_EQ(ST_IsPrimarySourceFile(&dnm->sourceFiles[2]), 1);
    // As file 0 of its module, even a header counts as primary.
    dnm->sourceFiles[1].iFile = 0;
    EXPECT_EQ(ST_IsPrimarySourceFile(&dnm->sourceFiles[1]), 1);
    EXPECT_EQ(ST_IsPrimarySourceFile(nullptr), 0);
    EXPECT_STREQ(ST_FullNameFromSourceFile(&dnm->sourceFiles[2]), "main.c");
    EXPECT_EQ(ST_ISourceFileFromSourceFile(&dnm->sourceFiles[2]), 2);
    EXPECT_STREQ(ST_HostPathFromSourceFile(&dnm->sourceFiles[2], 0, 1), "main.c");
    // The default client finds nothing: empty on failure when asked.
    EXPECT_STREQ(ST_HostPathFromSourceFile(&dnm->sourceFiles[2], 1, 1), "");
    EXPECT_STREQ(ST_LocatedHostPathFromSourceFile(&dnm->sourceFiles[2]), "main.c");

    ST_SourceLocation loc;
    EXPECT_EQ(ST_SourceLocationFromSourceFile(&loc, &dnm->sourceFiles[2], 12, 3), 0);
    EXPECT_EQ(ST_SourceFileFromLocation(t_, &loc), &dnm->sourceFiles[2]);
    EXPECT_EQ(loc.iLine, 12);
    // Resets the location filled above, so that it names no source file any more.
    ST_InitSourceLocation(&loc);
    EXPECT_EQ(ST_SourceFileFromLocation(t_, &loc), nullptr);
    EXPECT_EQ(ST_InitSourceLocation(nullptr), 1);

    // Run-time-library labels: by the label's own flag, by the module's bit.
    Dnm b;
    // The first two modules both carry the module bit, but one is assembly. Its label asm_f stays
    // in the list, while rt_f goes.
    b.dloFiles = {{"rt.o", ST_LC_C, 32}, {"asm.o", ST_LC_ASSEMBLY, 32}, {"app.o"}};
    // __throw has neither flag nor module bit and goes by its name. app_f goes by its own flag,
    // and main has none of these and stays.
    b.labels = {{"rt_f", 0x10, 4, 1, 2, 0, 0, 0, 1},
                {"asm_f", 0x20, 4, 1, 2, 0, 0, 1, 1},
                {"__throw", 0x30, 4, 1, 2, 0, 0, 2, 1},
                {"app_f", 0x40, 4, 1, 2, 0, 1, 2, 3},
                {"main", 0x50, 4, 1, 2, 0, 0, 2, 5}};
    STDnm *bd = attach(b, "b.dnm");
    // The list holds pointers to the labels of the .dnm, so destroying it leaves the labels alone.
    STList *list = ST_ListCreate(t_);
    for (int32_t i = 0; i < bd->linkLabelsCount; ++i)
        STList_DataAdd(list, &bd->linkLabels[i]);
    ST_RemoveRunTimeLibraryLabels(list);
    std::vector<std::string> left;
    for (int32_t i = 0; i < list->count; ++i)
        left.push_back(ST_UseNameFromLinkLabel(static_cast<ST_LinkLabel *>(list->elements[i])));
    // Sorted so that the comparison does not depend on the order of the labels in the table.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"asm_f", "main"}));
    STList_Destroy(list);
}

// Asks the questions first of an empty table and then of one with a single .dnm, so the answers
// for nothing found are covered too.
TEST_F(DbgInfoTest, WholeProgramQueries)
{
    EXPECT_FALSE(gadr_is_valid(ST_EntryAdrFromDnms(t_, nullptr)));
    EXPECT_EQ(ST_NoDnmHasSections(t_), 1);
    Dnm a;
    a.sections = {{".text", 0x100, 0x200}};
    a.dloFiles = {{"a.o"}, {"b.o"}};
    a.sourceFiles = {{"a.c", "a.c", "/a.c"}};
    a.labels = {{"f", 0x100, 4, 1, 2}, {"v", 0x180, 4, 2, 1}};
    STDnm *dnm = attach(a, "a.dnm");
    // Set by hand after loading. The second start address is left as it was and stays invalid.
    dnm->firstAddress = adr(0x104);
    EXPECT_EQ(gadr_to_u64(ST_EntryAdrFromDnms(t_, nullptr)), 0x104u);
    EXPECT_FALSE(gadr_is_valid(ST_StartAdr2FromDnms(t_, nullptr)));
    EXPECT_EQ(ST_NoDnmHasSections(t_), 0);
    EXPECT_EQ(ST_SectionCountFromDnms(t_), 1);
    EXPECT_EQ(ST_FileCountFromDnms(t_), 1);
    EXPECT_GE(ST_DloFileCountFromDnms(t_), 2);
    // f is a code label and v a data label, so one of the two counts.
    EXPECT_EQ(ST_ProcLinkLabelCountFromDnms(t_), 1);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    EXPECT_EQ(ST_DloFileIndexFromModuleName(t_, nullptr, "b.o"), 1);
    EXPECT_EQ(ST_DloFileIndexFromModuleName(t_, nullptr, "c.o"), -1);
    // Receives the .dnm in which the module was found, since an index alone does not say where it
    // belongs.
    STDnm *where = nullptr;
    EXPECT_EQ(ST_DloFileIndexFromName(t_, nullptr, "a.o", 1, &where), 0);
    EXPECT_EQ(where, dnm);
    EXPECT_EQ(ST_DloFileFromName(t_, nullptr, "b.o"), &dnm->dloFiles[1]);
    EXPECT_STREQ(ST_NameFromDloFileIndex(dnm, 1), "b.o");
    // An index past the modules gives an empty string rather than null.
    EXPECT_STREQ(ST_NameFromDloFileIndex(dnm, 9), "");
    EXPECT_STREQ(ST_NameFromSection(&dnm->sections[0]), ".text");
    EXPECT_EQ(ST_SizeFromSection(&dnm->sections[0]), 0x100);
}

// ---- lists ----

TEST_F(DbgInfoTest, SortedTypeAndSourceFileLists)
{
    Dnm a;
    // The numbers are the kind and then the flags. Among them are two equal A records, an A that
    // differs in kind, one that differs in flag 8, a namespace, a typedef and F with flag 2, which
    // the lists leave out.
    a.types = {{"B", 5}, {"A", 5}, {"A", 5}, {"A", 6}, {"A", 5, 8}, {"N", 2}, {"Td", 10}, {"F", 5, 2}};
    a.sourceFiles = {{"b.c", "b.c", "/x/b.c"}, {"a.c", "a.c", "/x/a.c"}, {"a2.c", "a2.c", "/x/a.c"}};
    STDnm *dnm = attach(a, "a.dnm");
    // All sizes are equal, so size cannot be what tells two records apart.
    for (int32_t i = 0; i < dnm->typesCount; ++i)
        dnm->types[i].size = 4;
    // Turns a list into one string of name, kind and an L for flag 8, so that order and content
    // are checked together.
    auto names = [](const STList *l) {
        std::string s;
        for (int32_t i = 0; i < l->count; ++i) {
            const ST_Type *t = static_cast<const ST_Type *>(l->elements[i]);
            s += std::string(ST_UseNameFromType(t)) + std::to_string(t->stm) + (t->flags & 8 ? "L" : "") + " ";
        }
        return s;
    };
    STList *all = ST_AggregateTypeList(t_, 1, 0);
    // Two struct A records collapse; the class and the local one stay (the
    // kind word holds the flag byte above the stm).
    EXPECT_EQ(names(all), "A5 A6 A5L B5 ");
    STList_Destroy(all);
    STList *withNs = ST_AggregateTypeListWithNamespaces(t_, 0);
    // The second argument is 0 here, so the repeated A stays: B, four times A and the namespace N
    // make 6.
    EXPECT_EQ(withNs->count, 6);
    ST_SortTypesByKind(withNs);
    // Kind 2 is the namespace, the lowest value in the list, so it moves to the front.
    EXPECT_EQ(static_cast<ST_Type *>(withNs->elements[0])->stm, 2);
    STList_Destroy(withNs);
    STList *typedefs = ST_TypedefTypeList(t_);
    EXPECT_EQ(names(typedefs), "Td10 ");
    STList_Destroy(typedefs);

    // One element: unchanged by every operation.
    STList *one = ST_TypeListCreate(t_, 1);
    ST_TypeListAdd(one, &dnm->types[0]);
    ST_SortUniqueTypes(one, 1);
    ST_SortTypesByLocation(one);
    EXPECT_EQ(one->count, 1);
    ST_TypeListDestroy(one);

    STList *files = ST_SourceFileListCreate(t_, 4);
    // Record 0 is added twice. Records 1 and 2 share a full name but are different records, so
    // removing repeats leaves three.
    for (int32_t k : {0, 1, 0, 2})
        ST_SourceFileListAdd(files, &dnm->sourceFiles[k]);
    EXPECT_EQ(ST_RemoveRepeatedSourceFiles(files), 0);
    EXPECT_EQ(files->count, 3);
    // The marks have to be clear before the next removal, because a mark found set makes it
    // refuse.
    EXPECT_EQ(ST_ClearSourceFileMarks(files, 1), 0);
    // A mark left set refuses the removal.
    dnm->sourceFiles[1].flags |= ST_SOURCE_FILE_KEPT;
    EXPECT_EQ(ST_RemoveRepeatedSourceFiles(files), ST_LIST_MARKS_SET);
    EXPECT_EQ(ST_ClearSourceFileMarks(files, 0), 0);
    // The list is now b.c, a.c, a2.c and b.c again. Sorting compares full names, so a.c and a2.c
    // fall together as well and two entries remain.
    ST_SourceFileListAdd(files, &dnm->sourceFiles[0]);
    EXPECT_EQ(ST_SortUniqueSourceFiles(files, 1), 0);
    ASSERT_EQ(files->count, 2);
    EXPECT_STREQ(ST_FullNameFromSourceFile(static_cast<ST_SourceFile *>(files->elements[0])), "/x/a.c");
    // The slot behind the last element is null, so a reader may also stop there.
    EXPECT_EQ(files->elements[2], nullptr);
    ST_SourceFileListDestroy(files);
    STList *sorted = ST_SourceFileList(t_, 1);
    EXPECT_EQ(sorted->count, 2);
    STList_Destroy(sorted);
}

// ---- searches across files ----

TEST_F(DbgInfoTest, ProcedureSearchFallsBackUnderPolicySeven)
{
    Dnm first;
    first.dloFiles = {{"a.o"}};
    // The label in the first .dnm carries the flag that policy 7 holds back. The one in the second
    // is plain, so it is preferred although its file was attached later.
    first.labels = {{"f", 0x100, 4, 1, 2, 0, ST_LL_B_IMMEDIATE, 0, 1}};
    Dnm second;
    second.dloFiles = {{"b.o"}};
    second.labels = {{"f", 0x2000, 4, 1, 2, 0, 0, 0, 1}};
    STDnm *a = attach(first, "a.dnm");
    STDnm *b = attach(second, "b.dnm");
    STDbg *da = give_dbg(a, 0);
    STDbg *db = give_dbg(b, 0);
    set_procs(da, {{"f", 0x100, 0x104}});
    set_procs(db, {{"f", 0x2000, 0x2004}});
    ST_SetDnmSearchOrderPolicy(t_, 7);
    ASSERT_EQ(ST_IsFallbackSearchOrder(t_), 1);
    EXPECT_EQ(ST_ProcFromUseNameAcrossDnms(t_, nullptr, "f", 0, nullptr), &db->procs[0]);
    // Without another answer the held-back label is used.
    ST_AdrRange out{adr(0x2000), adr(0x2100)};
    EXPECT_EQ(ST_ProcFromUseNameAcrossDnms(t_, nullptr, "f", 1, &out), &da->procs[0]);
    EXPECT_EQ(ST_ProcFromLinkNameAcrossDnms(t_, nullptr, "f", 1, &out), &da->procs[0]);
    EXPECT_EQ(ST_ProcFromLinkName(t_, nullptr, "f"), &db->procs[0]);
    EXPECT_EQ(ST_ProcLinkLabelFromUseName(t_, nullptr, "f"), &b->linkLabels[0]);
    // Under policy 0 nothing is held back, and the .dnm attached first answers.
    ST_SetDnmSearchOrderPolicy(t_, 0);
    EXPECT_EQ(ST_ProcFromUseNameEverywhere(t_, nullptr, "f"), &da->procs[0]);
    EXPECT_EQ(ST_ProcFromMangledNameEverywhere(t_, nullptr, "f"), &da->procs[0]);

    // The scope's own procedure answers first.
    ST_Scope scope;
    // The scope lies in the second .dnm, so its f is taken before the one that the search without
    // a scope finds.
    ST_InitScopeFromDbg(&scope, t_, db);
    EXPECT_EQ(ST_ProcFromUseNameEverywhere(t_, &scope, "f"), &db->procs[0]);
    EXPECT_EQ(ST_ProcLinkLabelFromMangledName(t_, &scope, "f"), &b->linkLabels[0]);
    // An empty procedure is replaced by the one at its address.
    ST_Proc empty = da->procs[0];
    empty.end = empty.begin;
    EXPECT_EQ(ST_ProcForEmptyProc(t_, nullptr, &empty), &da->procs[0]);
    // With a line of its own, the empty procedure is kept as it is.
    empty.iLine = 3;
    EXPECT_EQ(ST_ProcForEmptyProc(t_, nullptr, &empty), &empty);
    EXPECT_EQ(ST_ProcFromUseNameEverywhere(t_, nullptr, "none"), nullptr);
}

// ---- symbol search ----

TEST_F(DbgInfoTest, SymbolSearchByNameAndDamagedSkips)
{
    Dnm a;
    a.dloFiles = {{"a.o", ST_LC_CPP}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0, ST_LC_CPP);
    set_procs(dbg, {{"Shape::draw", 0x10, 0x20}, {"draw(int)", 0x20, 0x30}, {"drawing", 0x30, 0x40}});
    // Collects the names of all symbols that match draw in one full search. The flag is the only
    // thing that changes between the two calls.
    auto found = [&](bool suffix) {
        ST_SymSearch s;
        EXPECT_EQ(ST_InitSymSearchFromDbg(&s, dbg), 0);
        s.fCppSuffix = suffix;
        std::vector<std::string> got;
        while (_ST_Sym *sym = ST_NextSymByName(&s, "draw"))
            got.push_back(ST_UseNameFromSym(sym));
        EXPECT_EQ(s.current, nullptr);
        return got;
    };
    EXPECT_EQ(found(true), (std::vector<std::string>{"Shape::draw", "draw(int)"}));
    // Without the suffix flag the qualified name drops out. An argument list is still ignored, and
    // drawing does not match either way.
    EXPECT_EQ(found(false), (std::vector<std::string>{"draw(int)"}));
    // The third procedure, at index 1 + 2 * 2.
    EXPECT_EQ(ST_FindSymByNameInDbg(dbg, "drawing"), &dbg->syms[5]);
    ST_SymSearch empty;
    // The failed init still leaves the search in a state that can be used: the next step gives
    // null.
    EXPECT_EQ(ST_InitSymSearchFromDbg(&empty, nullptr), 1);
    EXPECT_EQ(ST_NextSymByName(&empty, "x"), nullptr);

    // A lexical block at the outer level ends a search without fAll.
    STDbg *b = STDbg_New();
    b->language = ST_LC_C;
    _ST_Sym *file = STDbg_SymAdd(b, 0, ST_ST_FILE, STM_FILE);
    (void)file;
    // The block is symbol 1 and its skip is 3, just past the local x at 2. The external x sits at
    // 3.
    STDbg_SymAdd(b, 0, ST_ST_BLOCK, STM_SCOPE)->index = 3;
    _ST_Sym *inner = STDbg_SymAdd(b, SC_DATA, ST_LOCAL, 0);
    inner->useName = iss("x");
    _ST_Sym *after = STDbg_SymAdd(b, SC_DATA, ST_EXTERN, 0);
    after->useName = iss("x");
    b->syms[0].index = 4;
    ST_SymSearch s;
    ST_InitSymSearchFromDbg(&s, b);
    // The external x further on is not reached, since the search stops at the block.
    EXPECT_EQ(ST_NextSymByName(&s, "x"), nullptr);
    ST_InitSymSearchFromDbg(&s, b);
    s.fAll = 1;
    EXPECT_EQ(ST_NextSymByName(&s, "x"), &b->syms[3]);
    // The outer-level walk steps over the block instead.
    ST_InitSymSearchFromDbg(&s, b);
    // Follows the block's skip from 1 to 3 and so does not see the local inside. The same walk
    // asked for locals finds none.
    EXPECT_EQ(ST_NextSymOfType(&s, ST_EXTERN), &b->syms[3]);
    EXPECT_EQ(ST_NextSymOfType(&s, ST_EXTERN), nullptr);
    ST_InitSymSearchFromDbg(&s, b);
    EXPECT_EQ(ST_NextSymOfType(&s, ST_LOCAL), nullptr);
    ST_InitSymSearchFromDbg(&s, dbg);
    EXPECT_EQ(ST_NextSymOfType(&s, ST_ST_PROC), &dbg->syms[1]);
    // The skip of the first procedure is read from the auxiliaries and leads from 1 to 3.
    EXPECT_EQ(ST_NextSymOfType(&s, ST_ST_PROC), &dbg->syms[3]);

    // Skip indexes that lead back or nowhere end the walk; random damage to
    // every field a walk reads never loops or reads outside the table.
    StMessages quiet;
    // A fixed seed makes the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(552);
    std::vector<_ST_Sym> saved(dbg->syms, dbg->syms + dbg->symsCount);
    std::vector<int32_t> savedAux(dbg->auxs, dbg->auxs + dbg->auxsCount);
    for (int round = 0; round < 2000; ++round) {
        // Each round starts again from the undamaged tables, so it has at most three changed
        // fields.
        std::copy(saved.begin(), saved.end(), dbg->syms);
        std::copy(savedAux.begin(), savedAux.end(), dbg->auxs);
        for (int k = 0; k < 3; ++k) {
            _ST_Sym &x = dbg->syms[rng() % saved.size()];
            switch (rng() % 4) {
            case 0:
                // Gives -5 to 14. The table has 8 symbols, so this covers links before the start,
                // inside and past the end.
                x.index = static_cast<int32_t>(rng() % 20) - 5;
                break;
            case 1:
                x.st = static_cast<uint8_t>(rng() % 40);
                break;
            case 2:
                x.stm = static_cast<uint8_t>(rng() % 21);
                break;
            default:
                dbg->auxs[rng() % savedAux.size()] = static_cast<int32_t>(rng() % 20) - 5;
                break;
            }
        }
        ST_SymSearch r;
        ST_InitSymSearchFromDbg(&r, dbg);
        r.fAll = static_cast<uint8_t>(rng() % 2);
        r.fCppSuffix = static_cast<uint8_t>(rng() % 2);
        int steps = 0;
        while (ST_NextSymByName(&r, rng() % 2 ? "draw" : nullptr))
            ASSERT_LT(++steps, 100);
        ST_InitSymSearchFromDbg(&r, dbg);
        steps = 0;
        while (ST_NextSymOfType(&r, ST_ST_PROC))
            ASSERT_LT(++steps, 100);
    }
    // The damage is undone before the debug file goes back to the fixture.
    std::copy(saved.begin(), saved.end(), dbg->syms);
    std::copy(savedAux.begin(), savedAux.end(), dbg->auxs);
    // This debug file was never given to a module, so the table does not free it.
    STDbg_Free(b);
}


// Both source files are linked with the debug file in each direction, which lets the lookups pass
// from one kind of record to the other and back.
TEST_F(DbgInfoTest, FileFromNamePrefersTheScopesFirstFile)
{
    Dnm a;
    a.dloFiles = {{"m.o"}};
    a.sourceFiles = {{"main.c", "src/main.c", "/w/src/main.c"}, {"util.h", "inc/util.h", "/w/inc/util.h"}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0);
    set_procs(dbg, {{"f", 0x100, 0x110}});
    set_files(dbg, {{"main.c", "src/main.c", "/w/src/main.c"}, {"util.h", "inc/util.h", "/w/inc/util.h"}});
    for (int32_t k = 0; k < 2; ++k) {
        dnm->sourceFiles[k].iDbg = 0;
        dnm->sourceFiles[k].iFile = k;
        dbg->files[k].iSourceFile = k;
    }
    ST_Scope scope;
    ST_InitScopeFromDbg(&scope, t_, dbg);
    EXPECT_EQ(ST_FileFromName(t_, &scope, "main.c", 0), &dbg->files[0]);
    EXPECT_EQ(ST_FileFromName(t_, &scope, "util.h", 0), &dbg->files[1]);
    EXPECT_EQ(ST_FileFromName(t_, &scope, "src/main.c", 0), &dbg->files[0]);
    EXPECT_EQ(ST_FileFromName(t_, nullptr, "inc/util.h", 0), &dbg->files[1]);
    EXPECT_EQ(ST_FileFromName(t_, &scope, "nothing.c", 0), nullptr);
    // A name with a directory that differs from the relative name: with
    // FixFileFromName the source file's own .dbg file, else the relative
    // name's match in the scope's file.
    dnm->sourceFiles[0].iFile = 1;
    EXPECT_EQ(ST_FileFromName(t_, &scope, "w/src/main.c", 0), &dbg->files[1]);
    {
        StOption off(ST_OPT_FIX_FILE_FROM_NAME, 0);
        EXPECT_EQ(ST_FileFromName(t_, &scope, "w/src/main.c", 0), &dbg->files[0]);
    }
    // Put back before the checks below, which rely on matching links.
    dnm->sourceFiles[0].iFile = 0;
    EXPECT_EQ(ST_SourceFileFromFile(&dbg->files[1]), &dnm->sourceFiles[1]);
    EXPECT_EQ(ST_FileFromSourceFileDefaultLoad(&dnm->sourceFiles[1]), &dbg->files[1]);
    // 13 is 1101 in binary, and 101 comes back, which is 5. The debug file and the source file
    // read the same value, since one record holds it.
    EXPECT_EQ(ST_SetSourceFileFieldOfFile(&dbg->files[1], 13), 0);
    EXPECT_EQ(ST_SourceFileFieldFromFile(&dbg->files[1]), 5);
    EXPECT_EQ(ST_SourceFileFieldFromSourceFile(&dnm->sourceFiles[1]), 5);
    EXPECT_EQ(ST_SourceFileFieldFromFile(nullptr), 2);
    // The host's word is the record's own third slot, apart from the two
    // paths, and goes with the .dnm.
    EXPECT_EQ(ST_SourceFileWordFromFile(&dbg->files[1]), 0u);
    // Filled next to the host word, so that a read from the wrong slot would show. Both strings
    // are handed over to the record.
    dnm->sourceFiles[1].owned[ST_SOURCE_FILE_HOST_PATH] = gen_strdup("/host/util.h");
    void *word = gen_strdup("host data");
    dnm->sourceFiles[1].owned[ST_SOURCE_FILE_HOST_WORD] = word;
    EXPECT_EQ(ST_SourceFileWordFromFile(&dbg->files[1]), reinterpret_cast<uintptr_t>(word));
    EXPECT_EQ(ST_SourceFileWordFromFile(&dbg->files[0]), 0u);
    EXPECT_EQ(ST_SourceFileWordFromFile(nullptr), 0u);
    ST_SourceLocation loc;
    ST_SourceLocationFromDbgFile(&loc, &dbg->files[1], 4, 2);
    EXPECT_EQ(ST_SourceFileFromLocation(t_, &loc), &dnm->sourceFiles[1]);
    ST_CrossReference ref{0, 1, 9, 1, 3};
    ST_SourceLocationFromCrossReference(&loc, dbg, &ref);
    EXPECT_EQ(loc.iSourceFile, 1);
    EXPECT_EQ(loc.refType, 3u);
    // The debug file has two files, so index 5 leads to no source file.
    EXPECT_EQ(ST_ISourceFileFromDbgIFile(dbg, 5), -1);

    // Files older than version 12 name the file's symbol instead: the file
    // whose relative name is that symbol's name, else a report and null.
    dnm->version = 11;
    // Symbol 0 now bears the relative name inc/util.h, and iFile 0 is read as a symbol index. That
    // name leads to file 1.
    dbg->syms[0].useName = dbg->files[1].relName;
    dnm->sourceFiles[1].iFile = 0;
    EXPECT_EQ(ST_FileFromSourceFileDefaultLoad(&dnm->sourceFiles[1]), &dbg->files[1]);
    {
        StMessages m;
        // Symbol 1 is the procedure f. No file has that name, so the lookup reports and gives
        // null.
        dnm->sourceFiles[1].iFile = 1;
        EXPECT_EQ(ST_FileFromSourceFileDefaultLoad(&dnm->sourceFiles[1]), nullptr);
        EXPECT_EQ(m.last(), "<libst>: [ST_FileFromSourceFile]: OOPS!");
    }
    dnm->version = 43;

    // Host paths: the override path first, then the relative name.
    ST_SourceFile *main = &dnm->sourceFiles[0];
    main->owned[ST_SOURCE_FILE_OVERRIDE_PATH] = gen_strdup("/elsewhere/main.c");
    // The override path is filled in but not used yet. It takes the bit set in the next step as
    // well.
    EXPECT_STREQ(ST_HostPathFromSourceFile(main, 0, 0), "src/main.c");
    main->byte2 |= 2;
    EXPECT_STREQ(ST_HostPathFromSourceFile(main, 0, 0), "/elsewhere/main.c");
    // Passes over the override although its bit is set.
    EXPECT_STREQ(ST_HostPathFromSourceFileNoOverride(main, 0, 0), "src/main.c");
    EXPECT_STREQ(ST_HostPathFromDbgFile(&dbg->files[0], 0, 0), "/elsewhere/main.c");
    EXPECT_STREQ(ST_HostPathFromDbgFile(nullptr, 1, 0), "");

    // Label lists of a file, a debug file and a .dnm.
    STList *byDbg = ST_ProcLinkLabelList(t_, nullptr, nullptr, dbg, nullptr, nullptr);
    EXPECT_EQ(byDbg->count, 0);  // f has no label
    STList_Destroy(byDbg);
}

// Two modules, each with a static helper and a source file with the same full name, so lookups
// must go by record and module and not by name alone.
TEST_F(DbgInfoTest, LabelListsEntriesAndTwins)
{
    Dnm a;
    a.dloFiles = {{"a.o"}, {"b.o"}};
    a.sourceFiles = {{"a.c", "a.c", "/w/a.c"}, {"b.c", "b.c", "/w/a.c"}};
    a.labels = {{"main", 0x100, 8, 1, 2, 0, 0, 0, 1},
                {"helper", 0x108, 8, 1, 2, 1, 0, 0, 3},
                {"entry", 0x110, 8, 1, 2, 4, 0, 0, 5},
                {"helper", 0x200, 8, 1, 2, 1, 0, 1, 1},
                {"buf", 0x800, 64, 2, 1, 0, 0},
                {"hidden", 0x840, 0, 2, 1, 2, 0}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *da = give_dbg(dnm, 0);
    STDbg *db = give_dbg(dnm, 1);
    set_procs(da, {{"main", 0x100, 0x108}, {"helper", 0x108, 0x110}, {"entry", 0x110, 0x118}});
    set_procs(db, {{"helper", 0x200, 0x208}});
    set_files(da, {{"a.c", "a.c", "/w/a.c"}});
    set_files(db, {{"b.c", "b.c", "/w/a.c"}});
    da->files[0].iSourceFile = 0;
    db->files[0].iSourceFile = 1;
    for (int32_t i = 0; i < dnm->linkLabelsCount; ++i) {
        ST_LinkLabel &l = dnm->linkLabels[i];
        // Source file k belongs to module k, so the module index serves for both. Labels without a
        // module are left as they are.
        if (l.iDbg >= 0)
            l.iSourceFile = l.iDbg;
    }
    STList *data = ST_DataLinkLabelList(t_, 0);
    // buf alone. With 1 as the argument, hidden is listed too.
    EXPECT_EQ(data->count, 1);
    STList_Destroy(data);
    data = ST_DataLinkLabelList(t_, 1);
    EXPECT_EQ(data->count, 2);
    STList_Destroy(data);
    STList *sized = ST_SizedLinkLabelList(t_, 0);
    // All labels but hidden, which has size 0.
    EXPECT_EQ(sized->count, 5);
    STList_Destroy(sized);
    sized = ST_SizedLinkLabelList(t_, 1);
    EXPECT_EQ(sized->count, 4);
    STList_Destroy(sized);
    STList *ofFile = ST_ProcLinkLabelList(t_, nullptr, nullptr, nullptr, nullptr, &da->files[0]);
    ASSERT_EQ(ofFile->count, 3);
    // The labels of the file come in address order, so the one at 0x110 is third.
    EXPECT_STREQ(ST_UseNameFromLinkLabel(static_cast<ST_LinkLabel *>(ofFile->elements[2])), "entry");
    STList_Destroy(ofFile);
    STList *ofSource = ST_ProcLinkLabelList(t_, nullptr, nullptr, nullptr, &dnm->sourceFiles[1], nullptr);
    EXPECT_EQ(ofSource->count, 1);
    STList_Destroy(ofSource);
    STList *all = ST_ProcLinkLabelList(t_, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(all->count, 4);
    STList_Destroy(all);

    // Entry choice: the first label with value 4 that is not file-local.
    EXPECT_EQ(ST_ProcFromEntryLinkLabels(t_, nullptr, 0, 0), &da->procs[2]);
    // The third argument prefers main to the marked entry. The fourth makes no difference with
    // these labels, as the next two checks show.
    EXPECT_EQ(ST_ProcFromEntryLinkLabels(t_, nullptr, 1, 1), &da->procs[0]);
    EXPECT_EQ(ST_ProcFromEntryLinkLabels(t_, nullptr, 0, 1), &da->procs[2]);
    EXPECT_EQ(ST_ProcFromEntryLinkLabels(t_, nullptr, 1, 0), &da->procs[0]);

    // Static twins: a label of the procedure's own source file answers; a
    // same-named file counts only in another .dnm.
    {
        StMessages quiet;
        EXPECT_EQ(ST_ProcFromStaticTwin(&db->procs[0]), &db->procs[0]);
        EXPECT_EQ(ST_ProcFromStaticTwin(&da->procs[1]), &da->procs[1]);
    }
    EXPECT_EQ(ST_ProcFromStaticTwin(nullptr), nullptr);

    // Symbols equivalent across debug files, and name matches of symbols.
    _ST_Sym *x = ST_SymFromProc(&da->procs[1]);
    _ST_Sym *y = ST_SymFromProc(&db->procs[0]);
    EXPECT_EQ(ST_AreEquivalentSyms(x, x), 1);
    EXPECT_EQ(ST_AreEquivalentSyms(x, y), 0);  // a Procedure-Begin never is
    _ST_Sym *e1 = STDbg_SymAdd(da, SC_DATA, ST_EXTERN, 0);
    _ST_Sym *e2 = STDbg_SymAdd(db, SC_DATA, ST_EXTERN, 0);
    e1->useName = e1->mangledName = iss("g_count");
    e2->useName = e2->mangledName = iss("g_count");
    e1->value = e2->value = adr(0x900);
    EXPECT_EQ(ST_AreEquivalentSyms(e1, e2), 1);
    // The name is still the same, but at a different address the two are no longer taken as one
    // variable.
    e2->value = adr(0x904);
    EXPECT_EQ(ST_AreEquivalentSyms(e1, e2), 0);
    // Fetched again, since a symbol has been added to this debug file after the first time.
    x = ST_SymFromProc(&da->procs[1]);
    EXPECT_EQ(ST_SymNameMatches(e1, "g_count", 0), 1);
    EXPECT_EQ(ST_SymNameMatches(e1, "G_COUNT", 0), 0);
    EXPECT_EQ(ST_SymNameMatches(nullptr, "x", 0), 0);
    EXPECT_EQ(ST_IsParamLocalOrLabelSym(e1), 0);
    // A procedure is skipped as a whole, through its entry in the auxiliaries: 3 + 2. The plain
    // symbol below has no extent, so the answer is simply the next index, 10.
    EXPECT_EQ(ST_SkipISymFromSym(x, 3), 5);
    EXPECT_EQ(ST_SkipISymFromSym(e1, 9), 10);

    // Records without their pieces answer null, never read through.
    EXPECT_EQ(ST_ProcOfFileRef(nullptr), nullptr);
    ST_FileRef ref{&da->procs[0], 1};
    EXPECT_EQ(ST_DbgFileOfFileRef(&ref), &da->files[0]);
    EXPECT_EQ(ST_SourceFileOfFileRef(&ref), &dnm->sourceFiles[0]);
    EXPECT_EQ(ST_ReloadDloFileFromDbg(nullptr, 0), 1);
    ST_SymRef sr;
    ST_SymRefFromDbgAndISym(&sr, db, 4);
    EXPECT_EQ(sr.iDloFile, 1);
    // With 0 the reference's own module decides, which is b.o. With 1 the same index is looked up
    // in the debug file that was passed in.
    EXPECT_EQ(ST_SymFromFileSymRef(&sr, da, 0), &db->syms[4]);
    EXPECT_EQ(ST_SymFromFileSymRef(&sr, da, 1), &da->syms[4]);
    ST_SymRef unset;
    ST_InitSymRef(&unset);
    EXPECT_EQ(ST_IsUnsetSymRef(&unset), 1);
    EXPECT_EQ(ST_EqualSymRefs(&sr, &unset), 0);
}

// Matches short and partly qualified names against a local whose stored name has the scope of its
// procedure in front and an instance note behind.
TEST_F(DbgInfoTest, CppNamesOfSymbolsInProcedures)
{
    Dnm a;
    a.dloFiles = {{"m.o", ST_LC_CPP}};
    STDnm *dnm = attach(a, "a.dnm");
    STDbg *dbg = give_dbg(dnm, 0, ST_LC_CPP);
    set_procs(dbg, {{"ns::run", 0x100, 0x110}});
    _ST_Sym *local = STDbg_SymAdd(dbg, SC_DATA, ST_LOCAL, 0);
    local->useName = local->mangledName = iss("ns::run::count (instance 2)");
    // With 1 the last part of the name is enough. With 0 the qualified name is needed, but the
    // instance note at the end is still ignored.
    EXPECT_EQ(ST_SymNameMatches(local, "count", 1), 1);
    EXPECT_EQ(ST_SymNameMatches(local, "count", 0), 0);
    EXPECT_EQ(ST_SymNameMatches(local, "ns::run::count", 0), 1);
    // Within ns::run the outer qualifier may be left out, so run::count is enough.
    EXPECT_EQ(ST_SymNameMatchesInProc(&dbg->procs[0], local, "run::count"), 1);
    EXPECT_EQ(ST_SymNameMatchesInProc(&dbg->procs[0], local, "other"), 0);
    _ST_Sym *unnamed = STDbg_SymAdd(dbg, 0, ST_ST_BLOCK, 5);
    // A generated name behind a scope. The symbol must be recognized as unnamed in spite of the
    // ns:: in front.
    unnamed->useName = iss("ns::__C3");
    EXPECT_EQ(ST_IsUnnamedTypeSym(unnamed), 1);
}
}  // namespace
