// The inheritance graph built from a kit-written program whose debug file,
// built with the library's builder, holds a small class hierarchy; and the
// member search reaching a structure's definition through the program
// file's type table.
#include <gtest/gtest.h>

#include <string>

#include "stackuse/stxgraph.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_dnmkit.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stmember.h"
#include "symtab/symbols/stvarcodes.h"

namespace {

using stv::STM_CLASS;
using stv::STM_STRUCT;

// The fixture builds a debug file in memory, writes and loads a program file with a five-entry
// type table, then ties them together by pointing each entry at a debug file index and a symbol
// index. One test passes the table's entries to Build and checks which symbols become nodes and
// edges. The other starts a member search at a declaration and expects it to arrive at the
// definition. Bases are pushed before the classes derived from them, because a derived class
// records its base's symbol index.
class InheritTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        // class B; class D : B; struct S; class C : S; struct F (declared
        // first, defined later).
        d_ = STDbg_BuildInit(nullptr, 41, 0, 1, 1, GADR_MODE_32BIT, nullptr, -1);
        STDbgBuild_SetLanguage(d_, 3);
        STDbgBuild_FilePush(d_, "a.cpp", "a.cpp", "/src/a.cpp");
        iB_ = push(STM_CLASS, "B");
        STDbgBuild_AggregatePop(d_);
        iD_ = push(STM_CLASS, "D");
        STDbgBuild_ParentClassAdd(d_, 0, iB_, 0, 0, 1, 0, 0, 0);
        STDbgBuild_AggregatePop(d_);
        iS_ = push(STM_STRUCT, "S");
        STDbgBuild_MemberAdd(d_, 0, "s", "s");
        STDbgBuild_AggregatePop(d_);
        iC_ = push(STM_CLASS, "C");
        STDbgBuild_ParentClassAdd(d_, 0, iS_, 0, 0, 1, 0, 0, 0);
        STDbgBuild_AggregatePop(d_);
        iFwd_ = push(STM_STRUCT, "F");
        // Both F symbols are pushed alike with size 4; clearing the value is what makes this one
        // the mere declaration.
        d_->syms[iFwd_].value = gadr{};
        STDbgBuild_AggregatePop(d_);
        iF_ = push(STM_STRUCT, "F");
        STDbgBuild_MemberAdd(d_, 0, "f1", "f1");
        STDbgBuild_AggregatePop(d_);
        STDbgBuild_FilePop(d_, 10);
        STDbg_BuildFinish(d_);

        st_kit::Dnm desc;
        desc.dloFiles = {{"a.o", 3, 0, 2}};
        desc.types = {{"B", STM_CLASS}, {"C", STM_CLASS}, {"D", STM_CLASS}, {"F", STM_STRUCT}, {"S", STM_STRUCT}};
        const std::string path = file("x.dnm");
        ASSERT_EQ(st_kit::Writer(desc).write(path), 0);
        dnm_ = ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
        ASSERT_NE(dnm_, nullptr);
        ASSERT_EQ(dnm_->typesCount, 5);
        // The order follows the type table, B C D F S, not the order of pushing. F gets iF_, so
        // the table leads to the definition and not to iFwd_.
        const int32_t iSyms[] = {iB_, iC_, iD_, iF_, iS_};
        for (int32_t k = 0; k < 5; ++k) {
            // Index 0 is the slot in which adopt_dbg places d_ below; the two must agree.
            dnm_->types[k].iDbg = 0;
            dnm_->types[k].iSym = iSyms[k];
        }
        st_kit::adopt_dbg(dnm_, 0, d_);
    }
    void TearDown() override
    {
        // Only the symbol table is freed here: dnm_ was loaded into it and d_ was handed to dnm_.
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }
    int32_t push(int32_t stm, const char *name)
    {
        STDbgBuild_AggregatePush(d_, stm, 4, name, name);
        // The index has to be read straight after the push, before a member or another aggregate
        // adds further symbols.
        return STDbg_LastISym(d_);
    }

    ST_SymTab *t_ = nullptr;
    STDnm *dnm_ = nullptr;
    STDbg *d_ = nullptr;
    int32_t iB_ = 0, iD_ = 0, iS_ = 0, iC_ = 0, iF_ = 0, iFwd_ = 0;
};

TEST_F(InheritTest, EdgesFromBaseClassesOnly)
{
    STList *types = STList_Create(nullptr);
    // The list holds pointers into the program file's table, so that table must stay in place
    // while Build reads them.
    for (int32_t k = 0; k < dnm_->typesCount; ++k)
        STList_DataAdd(types, &dnm_->types[k]);
    STX_InheritanceGraph g;
    g.Build(types);
    EXPECT_EQ(g.built, 1);
    STX_ClassNode *b = g.FindClassNode(&d_->syms[iB_]);
    STX_ClassNode *d = g.FindClassNode(&d_->syms[iD_]);
    STX_ClassNode *c = g.FindClassNode(&d_->syms[iC_]);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(c, nullptr);
    // Edges run from base to derived, so D is a successor of B and not the reverse.
    EXPECT_TRUE(b->hasSuccessor(d));
    EXPECT_FALSE(d->hasSuccessor(b));
    // C does have a base, but S is a structure and gets no node, so no edge can be made.
    EXPECT_TRUE(c->predecessors.empty());
    // Structures never enter the graph.
    EXPECT_EQ(g.FindClassNode(&d_->syms[iS_]), nullptr);
    EXPECT_EQ(g.FindClassNode(&d_->syms[iF_]), nullptr);
    STList_Destroy(types);

    STX_InheritanceGraph empty;
    empty.Build(nullptr);
    // A null list is accepted and still marks the graph as built.
    EXPECT_EQ(empty.built, 1);
}

TEST_F(InheritTest, DeclarationWalkedThroughItsDefinition)
{
    ST_StructSearch ss;
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, &d_->syms[iFwd_]), 0);
    // The switch from declaration to definition happens when the search starts, before any member
    // is asked for.
    EXPECT_EQ(ss.structSym, &d_->syms[iF_]);
    _ST_Sym *m = ST_NextMemberSym(&ss);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(ST_UseNameFromSym(m), "f1");
    // The definition holds the single member f1, so the second call ends the walk with null.
    EXPECT_EQ(ST_NextMemberSym(&ss), nullptr);
}

}  // namespace
