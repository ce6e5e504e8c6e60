// Debug information behind a program symbol file read from a real .dla
// through the library's own on-demand loader: two modules with C and C++
// names, line stabs and frames; procedures, labels, files and frames found
// from the .dnm records load their debug files as asked.
#include <gtest/gtest.h>

#include <string>

#include "dlakit/st_dlakit.h"
#include "st_two_modules.h"
#include "st_messages.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/core/stlist.h"
#include "symtab/symbols/stframe.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stsymname.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"

namespace {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

// Each test starts with a new table and a newly written program, so no debug file loaded by one
// test can already be present in the next.
class DbgInfoDlaTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
        std::string error;
        // The program goes to disk before the table loads it. The name prog has no suffix here,
        // while the load below asks for prog.dnm.
        ASSERT_EQ(st_kit::WriteProgram(st_kit::TwoModules(), file("prog"), &error), 0) << error;
        dnm_ = ST_LoadDnmFile(t_, nullptr, file("prog.dnm").c_str(), 1, 0);
        ASSERT_NE(dnm_, nullptr);
    }
    void TearDown() override
    {
        // The table goes first and the base class after it, the reverse of SetUp.
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }

    // Gives null for an unknown name, so callers assert on the result or compare it with a
    // procedure they have already checked.
    ST_LinkLabel *label(const char *name)
    {
        return ST_LinkLabelFromUseName(t_, nullptr, name, 2);
    }

    ST_SymTab *t_ = nullptr;
    STDnm *dnm_ = nullptr;
};

TEST_F(DbgInfoDlaTest, ProceduresFramesAndLinesLoadOnDemand)
{
    ST_LinkLabel *mainLabel = label("main");
    ASSERT_NE(mainLabel, nullptr);
    ST_DloFile *dlo = ST_DloFileFromLinkLabel(mainLabel);
    ASSERT_NE(dlo, nullptr);
    // Finding the label alone must not load anything. The pointer is read here, before
    // ST_ProcFromLinkLabel, because that call fills it.
    EXPECT_EQ(dlo->dbg, nullptr);
    ST_Proc *mainProc = ST_ProcFromLinkLabel(mainLabel);
    ASSERT_NE(mainProc, nullptr);
    EXPECT_EQ(dlo->dbg, mainProc->dbg);
    EXPECT_STREQ(ST_UseNameFromProc(mainProc), "main");
    EXPECT_EQ(ST_FirstLineFromProc(mainProc), 10);
    EXPECT_EQ(ST_LastLineFromProc(mainProc), 15);
    EXPECT_EQ(ST_SizeFromProc(mainProc), 0x40);
    EXPECT_EQ(ST_FrameSizeFromProc(mainProc), 24);
    EXPECT_EQ(ST_FrameMaskFromProc(mainProc), 0x4070u);
    EXPECT_EQ(ST_LinkLabelFromProc(mainProc), mainLabel);
    EXPECT_EQ(ST_LinkLabelIsOfProc(mainLabel, mainProc), 1);
    EXPECT_EQ(ST_LinkLabelFromDbgSym(ST_SymFromProc(mainProc)), mainLabel);
    // The other module is still not loaded.
    ST_LinkLabel *drawLabel = label("Shape::draw");
    ASSERT_NE(drawLabel, nullptr);
    // This has to stand before the address lookup below, which is what brings in the second
    // module.
    EXPECT_EQ(ST_DloFileFromLinkLabel(drawLabel)->dbg, nullptr);

    gadr at;
    // 0x8110 is an address that belongs to Shape::draw. The lookups by name, by debug file and by
    // scope further down must all come back to this same record.
    gadr_from_u32(at, 0x8110);
    ST_Proc *draw = ST_ProcFromAdr(t_, nullptr, at);
    ASSERT_NE(draw, nullptr);
    EXPECT_STREQ(ST_UseNameFromProc(draw), "Shape::draw");
    EXPECT_EQ(ST_FrameSizeFromProcAndAdr(draw, at), 8);
    EXPECT_EQ(ST_ProcFromUseNameEverywhere(t_, nullptr, "Shape::draw"), draw);
    EXPECT_EQ(ST_ProcFromLinkName(t_, nullptr, "helper"), ST_ProcFromLinkLabel(label("helper")));
    EXPECT_EQ(ST_DbgFromDloFileName(t_, "shape.o"), draw->dbg);
    EXPECT_EQ(ST_ProcFromDbgAndAdr(draw->dbg, at), draw);

    // A scope from an address, and the symbol search in its debug file.
    ST_Scope scope;
    ASSERT_EQ(ST_InitScopeFromAdr(&scope, t_, at), 0);
    EXPECT_EQ(scope.proc, draw);
    ST_SymSearch search;
    ASSERT_EQ(ST_InitSymSearchFromDbg(&search, draw->dbg), 0);
    // Lets the bare name draw match the qualified Shape::draw. It is set after the init call and
    // before the first step of the search.
    search.fCppSuffix = 1;
    _ST_Sym *found = ST_NextSymByName(&search, "draw");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ST_ProcFromSym(found), draw);
    EXPECT_EQ(ST_FindSymByNameInDbg(draw->dbg, "Shape::draw"), ST_SymFromProc(draw));
    // Back at zero, the level shows that the lookups above closed each archive access they opened.
    EXPECT_EQ(t_->dlaAccessLevel, 0);
}

TEST_F(DbgInfoDlaTest, SourceFilesAndCountsOverTheArchive)
{
    ST_Proc *mainProc = ST_ProcFromLinkLabel(label("main"));
    ASSERT_NE(mainProc, nullptr);
    ST_File *file = ST_FileFromProc(mainProc);
    ASSERT_NE(file, nullptr);
    ST_Scope scope;
    ST_InitScopeFromProc(&scope, t_, mainProc);
    EXPECT_EQ(ST_FileFromBaseName(t_, &scope, ST_BaseNameFromFile(file)), file);
    EXPECT_EQ(ST_FirstProcFromFile(file), mainProc);
    // Modules count from 0, so the second one has index 1.
    EXPECT_EQ(ST_DloFileIndexFromModuleName(t_, nullptr, "shape.o"), 1);
    EXPECT_EQ(ST_ProcLinkLabelCountFromDnms(t_), 3);
    EXPECT_EQ(ST_DloFileCountFromDnms(t_) >= 2, true);
    STList *labels = ST_ProcLinkLabelList(t_, nullptr, nullptr, mainProc->dbg, nullptr, nullptr);
    // main and helper. The third procedure, Shape::draw, lies in shape.o and is left out by the
    // debug file filter.
    EXPECT_EQ(labels->count, 2);
    STList_Destroy(labels);
    // Every procedure of every debug file, through the table's iteration.
    int32_t procs = 0;
    ST_DnmIter it;
    ST_ProcIterInit(&it, t_, nullptr, 0, 1);
    while (ST_ProcIterNext(&it))
        ++procs;
    // Finish comes after the loop and before the access level is checked, so the level covers the
    // whole iteration.
    ST_ProcIterFinish(&it);
    // The 2 procedures of main's module and the 1 of shape.o, the same total as the label count
    // above.
    EXPECT_EQ(procs, 3);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
}

}  // namespace
