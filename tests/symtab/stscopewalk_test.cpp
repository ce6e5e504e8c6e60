// Scopes over built debug files: the innermost block at an address, the
// scopes around a symbol, procedure and scope walks, procedure contents,
// namespaces, parameter packs, and damaged block linkage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "st_messages.h"
#include "st_scopekit.h"
#include "st_testdir.h"
#include "symtab/core/stconfig.h"
#include "symtab/symbols/stlinetab.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvocab.h"

namespace {

using namespace st_scopekit;

enum : int32_t {
    OPT_HANDLE_PARAM_PACK_CAPTURES = 136,
    ST_NAMESPACE_USING_ID = 28,
};

// Builds one debug file with two procedures, f and g, for each test. Blocks have no name to look
// up, so tests reach them through a local they hold: x in f, y in g.
class ScopeWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The address mode is global state. It is set before the build, and the old value is kept
        // so that TearDown can restore it for other tests.
        mode_ = gadr_set_mode(GADR_MODE_32BIT);
        d_ = build_two_procs();
        ASSERT_NE(d_, nullptr);
        f_ = proc_named(d_, "f");
        g_ = proc_named(d_, "g");
    }
    void TearDown() override
    {
        STDbg_Free(d_);
        gadr_set_mode(mode_);
    }
    const char *name(const _ST_Sym *s) { return s ? ST_UseNameFromSym(s) : "<null>"; }
    // Collects the names a procedure walk visits, and returns an empty list if the search does not
    // start. nested enters inner blocks, params includes parameters, and uplevel steps over a
    // block and carries on behind it.
    std::vector<std::string> proc_walk(ST_Proc *p, int32_t nested, int32_t params, int32_t uplevel = 0)
    {
        std::vector<std::string> names;
        ST_ProcSymSearch search;
        if (ST_StartProcSymSearch(&search, p, nested, params, 0) != 0)
            return names;
        // The start call has no argument for this flag, so it is set on the search afterwards,
        // before the first step.
        search.fUplevelDisplays = static_cast<uint8_t>(uplevel);
        for (_ST_Sym *s = ST_NextProcSym(&search); s; s = ST_NextProcSym(&search))
            names.push_back(name(s));
        return names;
    }
    _ST_Sym *block_of(const char *local) { return ST_EnclosingBlockSymFromSym(sym_named(d_, local)); }

    STDbg *d_ = nullptr;
    ST_Proc *f_ = nullptr;
    ST_Proc *g_ = nullptr;
    uint32_t mode_ = 0;
};

}  // namespace

TEST_F(ScopeWalkTest, InnermostBlockAtAnAddress)
{
    _ST_Sym *fBlock = block_of("x");
    _ST_Sym *gBlock = block_of("y");
    ASSERT_NE(fBlock, nullptr);
    ASSERT_NE(gBlock, nullptr);
    EXPECT_EQ(fBlock->st, ST_ST_BLOCK);
    // f's block covers 0x108 up to but not including 0x110, where f's own code goes on. In g
    // nothing follows the block, so its end address 0x150 still belongs to it.
    const struct {
        ST_Proc *proc;
        uint32_t at;
        _ST_Sym *want;
    } rows[] = {
        {f_, 0x104, ST_SymFromProc(f_)},
        {f_, 0x108, fBlock},
        {f_, 0x10f, fBlock},
        // The inner block's end with code after it: the enclosing scope.
        {f_, 0x110, ST_SymFromProc(f_)},
        // The end of the procedure's last block: that block.
        {g_, 0x150, gBlock},
        {g_, 0x134, ST_SymFromProc(g_)},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ST_SymFromMostEnclosing(r.proc, adr(r.at), nullptr), r.want) << std::hex << r.at;
    EXPECT_EQ(ST_SymFromMostEnclosing(nullptr, adr(0x104), nullptr), nullptr);
    EXPECT_EQ(ST_FirstBlockSymFromProc(f_), fBlock);
    // Asked for with the block as candidate, its end stays in it when a
    // stab of the line-and-address chain starts exactly there.
    ST_LineStab *at110 = &d_->lines[f_->iLineStab + 4];
    ASSERT_EQ(at110->iLine, 18);
    // The mask 0xE clears bits 2, 4 and 8 before the chain flag is set, so no old flag in that
    // group affects the result.
    at110->flags = (at110->flags & ~0xEu) | ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
    EXPECT_EQ(ST_SymFromMostEnclosing(f_, adr(0x110), fBlock), fBlock);
    EXPECT_EQ(ST_SymFromMostEnclosing(f_, adr(0x110), nullptr), ST_SymFromProc(f_));
    // Once the stab is marked as having the same line as the one before it, it no longer counts as
    // a start at 0x110, and the address goes back to the procedure.
    at110->flags |= ST_LS_SAME_ILINE_AS_PREV;
    EXPECT_EQ(ST_SymFromMostEnclosing(f_, adr(0x110), fBlock), ST_SymFromProc(f_));
}

TEST_F(ScopeWalkTest, ScopesAroundSymbols)
{
    _ST_Sym *x = sym_named(d_, "x");
    _ST_Sym *fBlock = block_of("x");
    // From x the scopes lead outward to its block, then to f, and end there with null.
    EXPECT_EQ(ST_EnclosingScopeSymFromSym(x), fBlock);
    EXPECT_EQ(ST_EnclosingScopeSymFromSym(fBlock), ST_SymFromProc(f_));
    // A procedure that is not a lambda has no enclosing scope.
    EXPECT_EQ(ST_EnclosingScopeSymFromSym(ST_SymFromProc(f_)), nullptr);
    EXPECT_EQ(ST_EnclosingProcFromSym(x), f_);
    EXPECT_EQ(ST_ProcAtOrBeforeSym(x), f_);
    EXPECT_EQ(ST_ScopeSymFromSym(x, 0), fBlock);
    EXPECT_EQ(ST_ScopeSymFromSym(sym_named(d_, "b"), 0), ST_SymFromProc(f_));
    // The enum's member sits in a type block, which is not a scope.
    _ST_Sym *red = sym_named(d_, "RED");
    EXPECT_EQ(ST_EnclosingTypeOrNamespaceSymFromSym(red), sym_named(d_, "E"));
    // The search for a scope passes over the enum body and reaches f, while the call above stops
    // at the enum itself.
    EXPECT_EQ(ST_EnclosingScopeSymFromSym(red), ST_SymFromProc(f_));
    EXPECT_EQ(ST_IsSymInScopeAtAdr(f_, x, adr(0x10a), 0), 1);
    // 0x104 is inside f but before the block opens at 0x108, so x is not visible yet. The
    // procedure's own local a is visible inside the block as well.
    EXPECT_EQ(ST_IsSymInScopeAtAdr(f_, x, adr(0x104), 0), 0);
    EXPECT_EQ(ST_IsSymInScopeAtAdr(f_, sym_named(d_, "a"), adr(0x10a), 0), 1);
}

TEST_F(ScopeWalkTest, ProcedureWalksStopDescendOrStepOverBlocks)
{
    // Without flags the walk ends at the first nested block.
    EXPECT_EQ(proc_walk(f_, 0, 0), (std::vector<std::string>{"a"}));
    // Struct bodies and enum bodies are never visited.
    EXPECT_EQ(proc_walk(f_, 1, 0), (std::vector<std::string>{"a", "x", "b"}));
    EXPECT_EQ(proc_walk(f_, 1, 1), (std::vector<std::string>{"p", "a", "x", "b"}));
    // Stepping over the block leaves out x but still reaches b, which the walk without flags never
    // gets to.
    EXPECT_EQ(proc_walk(f_, 0, 1, 1), (std::vector<std::string>{"p", "a", "b"}));
    EXPECT_EQ(ST_ParamCountFromProc(f_), 1);
    ST_ProcSymSearch search;
    // A null procedure makes the start fail with 1, and the search is still left in a state where
    // the next step simply gives null.
    EXPECT_EQ(ST_StartProcSymSearch(&search, nullptr, 1, 1, 1), 1);
    EXPECT_EQ(ST_NextProcSym(&search), nullptr);
}

TEST(ScopeWalkNested, NestedProceduresAreNeverVisited)
{
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_FilePush(d, "n.c", "n.c", "n.c");
    gadr a = adr(0x100), b = adr(0x110), c = adr(0x120), e = adr(0x140);
    STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "outer", "outer", "outer");
    add_var(d, ST_LOCAL, "before");
    // inner is pushed and popped while outer is still open, which puts its symbols between before
    // and after. Even with all three options on, the walk has to jump over them and find after.
    STDbgBuild_ProcPush(d, &b, 0, 0, 2, 2, "inner", "inner", "inner");
    add_var(d, ST_LOCAL, "hidden");
    STDbgBuild_ProcPop(d, &c, 3);
    add_var(d, ST_LOCAL, "after");
    STDbgBuild_ProcPop(d, &e, 9);
    STDbgBuild_FilePop(d, 9);
    STDbg_BuildFinish(d);
    ST_ProcSymSearch search;
    ASSERT_EQ(ST_StartProcSymSearch(&search, proc_named(d, "outer"), 1, 1, 1), 0);
    std::vector<std::string> seen;
    for (_ST_Sym *s = ST_NextProcSym(&search); s; s = ST_NextProcSym(&search))
        seen.push_back(ST_UseNameFromSym(s));
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "after"}));
    STDbg_Free(d);
    gadr_set_mode(mode);
}

TEST_F(ScopeWalkTest, ScopeSearchesLookOutwardAndIntoEnums)
{
    ST_ScopeSymSearch search;
    ASSERT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, f_, adr(0x10a)), 0);
    // An enumerator of an enum declared in the function.
    EXPECT_EQ(ST_NextScopeSymByName(&search, "RED"), sym_named(d_, "RED"));
    ASSERT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, f_, adr(0x10a)), 0);
    EXPECT_EQ(ST_NextScopeSymByName(&search, "a"), sym_named(d_, "a"));
    // Searching on with the same state continues behind the last hit, so null means there is no
    // second a. The searches around this one are started afresh for that reason.
    EXPECT_EQ(ST_NextScopeSymByName(&search, "a"), nullptr);
    // Inner scope first, then outward.
    ASSERT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, f_, adr(0x10a)), 0);
    std::vector<std::string> names;
    // The limit of 20 names lets a walk that fails to end show up as a failed check and not as a
    // hang.
    for (_ST_Sym *s = ST_NextScopeSym(&search); s && names.size() < 20; s = ST_NextScopeSym(&search))
        names.push_back(name(s));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "x");
    EXPECT_NE(std::find(names.begin(), names.end(), "b"), names.end());
    // m, a struct member, is not visible as a plain name, unlike the enumerator RED above.
    EXPECT_EQ(std::find(names.begin(), names.end(), "m"), names.end());
    EXPECT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, nullptr, adr(0x10a)), 1);
    EXPECT_EQ(ST_NextScopeSym(&search), nullptr);

    // The same name in an outer scope.
    EXPECT_EQ(ST_OuterScopeSymByName(f_, sym_named(d_, "x"), "a"), sym_named(d_, "a"));
    EXPECT_EQ(ST_OuterScopeSymByName(f_, sym_named(d_, "x"), "nothing"), nullptr);
    ASSERT_EQ(ST_StartScopeSymSearchFromSym(&search, sym_named(d_, "x"), 0), 0);
    // The search begins at the scope that holds x, which is its block, not at the procedure.
    EXPECT_EQ(search.begin, block_of("x"));
}

TEST_F(ScopeWalkTest, LabelsOfAProcedure)
{
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_FilePush(d, "l.c", "l.c", "l.c");
    gadr a = adr(0x100), l = adr(0x108), bb = adr(0x104), be = adr(0x10c), e = adr(0x110);
    STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "p", "p", "p");
    // The label is placed in a nested block, from 0x104 to 0x10c, so finding it from the procedure
    // shows that the label lookups look into blocks.
    STDbgBuild_ScopePush(d, &bb, 4, 0);
    STDbgBuild_LabelAdd(d, &l, "again");
    STDbgBuild_ScopePop(d, &be, 0);
    STDbgBuild_ProcPop(d, &e, 9);
    STDbgBuild_FilePop(d, 9);
    STDbg_BuildFinish(d);
    ST_Proc *p = &d->procs[0];
    EXPECT_EQ(ST_LabelSymFromProcAndAdr(p, l), sym_named(d, "again"));
    gadr bad;
    gadr_set_invalid(bad);
    // An invalid address is refused and gives null rather than being compared with the labels.
    EXPECT_EQ(ST_LabelSymFromProcAndAdr(p, bad), nullptr);
    EXPECT_EQ(ST_LabelSymFromProcAndName(p, "again"), sym_named(d, "again"));
    EXPECT_EQ(ST_LabelSymFromProcAndName(p, "AGAIN"), nullptr);
    STDbg_Free(d);
}

TEST(ScopeWalkCpp, LambdaThisAndParameterPacks)
{
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetLanguage(d, ST_LC_CPP);
    STDbgBuild_FilePush(d, "l.cpp", "l.cpp", "l.cpp");
    // The language is set on the file record too, not just on the debug file.
    d->files[0].language = ST_LC_CPP;
    gadr a = adr(0x100), e = adr(0x110), b = adr(0x110), be = adr(0x120);
    STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "f::[lambda]", "f_l", "f_l");
    add_var(d, ST_PARAM, "__qvx_lambda_this");
    STDbgBuild_ProcPop(d, &e, 2);
    STDbgBuild_ProcPush(d, &b, 0, 0, 3, 3, "h", "h", "h");
    add_var(d, ST_PARAM, "__qvx_lambda_this");
    // Positions 0, 1 and 2 mark three neighbouring parameters as one pack. lone gets no position
    // and so is an ordinary parameter.
    add_var(d, ST_PARAM, "t0")->packPosition = 0;
    add_var(d, ST_PARAM, "t1")->packPosition = 1;
    add_var(d, ST_PARAM, "t2")->packPosition = 2;
    add_var(d, ST_PARAM, "lone");
    STDbgBuild_ProcPop(d, &be, 4);
    STDbgBuild_FilePop(d, 9);
    STDbg_BuildFinish(d);
    ST_Proc *lambda = &d->procs[0];
    ST_Proc *h = &d->procs[1];
    // The lambda is known by its flag in a file of this version.
    lambda->flags |= 64u << 8;
    EXPECT_EQ(ST_LambdaThisSymFromProc(lambda), sym_named(d, "__qvx_lambda_this"));
    // h has a parameter of the same name, but without the lambda flag the name alone does not
    // count.
    EXPECT_EQ(ST_LambdaThisSymFromProc(h), nullptr);

    _ST_Sym *t0 = sym_named(d, "t0"), *t2 = sym_named(d, "t2"), *lone = sym_named(d, "lone");
    for (_ST_Sym *s : {t0, sym_named(d, "t1"), t2})
        EXPECT_EQ(ST_IsPackElementSym(s), 1) << ST_UseNameFromSym(s);
    EXPECT_EQ(ST_IsPackElementSym(lone), 0);
    int32_t count = 0;
    // Starting from the last element, the call goes back to position 0 and counts the whole pack.
    // A symbol outside any pack is its own first element, with a count of 1.
    EXPECT_EQ(ST_FirstPackElementSym(t2, &count), t0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ST_FirstPackElementSym(lone, &count), lone);
    EXPECT_EQ(count, 1);

    // Through a descriptor: C++ only, and mode by the pack-selection flag.
    ST_Var v;
    ST_InitVar(&v, nullptr);
    v.asym = *t2;
    // v holds a copy of the symbol, whose address says nothing about its place in the table. The
    // index is stored so that the neighbours in d->syms can be reached from the copy.
    v.asym.iSym = static_cast<int32_t>(t2 - d->syms);
    ST_SetLanguageOfVar(&v, 31);
    EXPECT_EQ(ST_PackFromVar(&v, &count), t0);
    EXPECT_EQ(ST_IsPackVar(&v, 0), 1);
    // With 1 as second argument, being a pack element is not enough; the selection flag set below
    // is needed too. Under C the answer is 0 even with that flag.
    EXPECT_EQ(ST_IsPackVar(&v, 1), 0);
    v.flagsB |= ST_VAR_B_PACK_SELECTED;
    EXPECT_EQ(ST_IsPackVar(&v, 1), 1);
    ST_SetLanguageOfVar(&v, ST_LC_C);
    EXPECT_EQ(ST_IsPackVar(&v, 1), 0);
    EXPECT_EQ(ST_IsPackCandidateSym(sym_named(d, "t1")), 1);
    STDbg_Free(d);
    gadr_set_mode(mode);
}

TEST_F(ScopeWalkTest, NamespacesAndUsingDirectives)
{
    StMessages m;
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_NamespacePush(d, "outer", "outer");
    _ST_Sym *inner = STDbgBuild_NamespacePush(d, "inner", "inner");
    // Positions are kept as indexes and turned back into pointers after the build, so the test
    // does not depend on the symbol table staying in place while symbols are added.
    const int32_t iInner = static_cast<int32_t>(inner - d->syms);
    STDbgBuild_NamespacePop(d);
    STDbgBuild_NamespacePop(d);
    _ST_Sym *usingId = STDbgBuild_NamespaceUsingIdAdd(d, iInner, "inner", "inner");
    const int32_t iUsingId = static_cast<int32_t>(usingId - d->syms);
    STDbgBuild_NamespaceUsingAdd(d, iInner, "inner", "inner");
    STDbg_BuildFinish(d);
    EXPECT_EQ(ST_EnclosingNamespaceSymFromNamespaceSym(&d->syms[iInner]), &d->syms[0]);
    EXPECT_EQ(ST_EnclosingNamespaceSymFromNamespaceSym(&d->syms[0]), nullptr);
    _ST_Sym *u = &d->syms[iUsingId];
    ASSERT_EQ(u->st, ST_NAMESPACE_USING_ID);
    m.clear();
    // Until bit 8 of the header flags is set, the symbol's index is not used: the result is null
    // with a message. The messages are cleared just before, so the one checked comes from this
    // call.
    EXPECT_EQ(ST_SymFromNamespaceUsingIdSym(u), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [ST_SymFromNamespaceUsingIdSym]: stNamespaceUsingId does not have index set");
    d->headerFlags |= 1u << 8;
    EXPECT_EQ(ST_SymFromNamespaceUsingIdSym(u), &d->syms[iInner]);
    // The using directive was added right after the using id, so it is the next symbol. A symbol
    // that is already a namespace answers with itself.
    EXPECT_EQ(ST_NamespaceSymFromUsingSym(u + 1), &d->syms[iInner]);
    EXPECT_EQ(ST_NamespaceSymFromUsingSym(&d->syms[0]), &d->syms[0]);
    STDbg_Free(d);
}

TEST_F(ScopeWalkTest, DamagedBlockLinkageEndsEveryWalk)
{
    _ST_Sym *block = block_of("x");
    ASSERT_NE(block, nullptr);
    // The three values are the block's own index, the one before it and 0. None of them leads
    // forward, so a walk that followed the link would go round for ever.
    for (int32_t skip : {static_cast<int32_t>(block - d_->syms), static_cast<int32_t>(block - d_->syms) - 1, 0}) {
        StMessages m;
        block->index = skip;
        EXPECT_EQ(ST_SymFromMostEnclosing(f_, adr(0x10a), nullptr), nullptr) << skip;
        EXPECT_EQ(m.last(), "<libst>: [ST_SymFromMostEnclosing]: bad sym linkage in \"f\"") << skip;
        // The walks stop at the damage instead of stepping back.
        EXPECT_LE(proc_walk(f_, 0, 1, 1).size(), 4u);
        ST_ScopeSymSearch search;
        // With the linkage damaged no innermost scope can be found, so the search refuses to start
        // instead of running from a guess.
        EXPECT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, f_, adr(0x10a)), 1);
        EXPECT_EQ(IsEndScopeAdrFromProcAndILine(f_, adr(0x110)), 0);
    }
}

TEST_F(ScopeWalkTest, AggregatesOfVariables)
{
    _ST_Sym *s = sym_named(d_, "S");
    EXPECT_EQ(ST_AggregateSymFromSym(s), s);
    // A variable of type struct S: its type words, then S's index.
    _ST_Sym *a = sym_named(d_, "a");
    // Three type words are added behind the existing ones, so no other symbol's type is changed.
    // The word and kind tables run in parallel and have to be grown together.
    const int32_t iAux = STDbg_AuxCount(d_);
    ASSERT_EQ(STDbg_TableSizeTo(d_, STDBG_AUXS, iAux + 3), 0);
    ASSERT_EQ(STDbg_TableSizeTo(d_, STDBG_AUX_TYPES, iAux + 3), 0);
    d_->auxs[iAux] = static_cast<int32_t>((12u << 8) | ST_VAR_CONTINUED);
    d_->auxTypes[iAux] = ST_AT_TYPE_INFO;
    d_->auxs[iAux + 1] = 0;
    d_->auxTypes[iAux + 1] = 1;
    // The third word holds the position of S in the symbol table; following it is how the lookup
    // gets from the variable to the struct.
    d_->auxs[iAux + 2] = static_cast<int32_t>(s - d_->syms);
    d_->auxTypes[iAux + 2] = ST_AT_ISYM;
    a->index = iAux;
    EXPECT_EQ(ST_AggregateSymFromSym(a), s);
    // An int names no aggregate; enumerators never do.
    d_->auxs[iAux] = 6 << 8;
    EXPECT_EQ(ST_AggregateSymFromSym(a), nullptr);
    EXPECT_EQ(ST_AggregateSymFromSym(sym_named(d_, "RED")), nullptr);
    EXPECT_EQ(ST_AggregateSymFromSym(nullptr), nullptr);
}

TEST(ScopeWalkCpp, TypesLocalToTheProcedureAnswerToTheirShortName)
{
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDbg *d = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetLanguage(d, ST_LC_CPP);
    STDbgBuild_FilePush(d, "t.cpp", "t.cpp", "t.cpp");
    d->files[0].language = ST_LC_CPP;
    gadr a = adr(0x100), e = adr(0x110);
    STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "f", "f", "f");
    _ST_Sym *t = STDbgBuild_TypedefAdd(d, "f::T", "f::T");
    const int32_t iT = static_cast<int32_t>(t - d->syms);
    STDbgBuild_ProcPop(d, &e, 2);
    STDbgBuild_FilePop(d, 9);
    STDbg_BuildFinish(d);
    // The program file's record of the type says its name is local.
    STDnm *dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    ST_Type type{};
    // iDbg and iSym tie this record to the typedef symbol in d, which is how the name search can
    // get from the symbol to the record's flags.
    type.iDbg = d->iDlo;
    type.iSym = iT;
    dnm->types = &type;
    dnm->typesCount = 1;
    d->dnm = dnm;
    // With flags at 0, "T" does not match the symbol f::T. Flag 8 marks the name as local, and the
    // short name then finds it.
    for (uint8_t flags : {0, 8}) {
        type.flags = flags;
        ST_ScopeSymSearch search;
        ASSERT_EQ(ST_StartScopeSymSearchFromProcAndAdr(&search, &d->procs[0], adr(0x104)), 0);
        EXPECT_EQ(ST_NextScopeSymByName(&search, "T"), flags ? &d->syms[iT] : nullptr) << int(flags);
    }
    // dnm points at a type record on the stack and is released by the test itself, so it is
    // unhooked before the debug file is freed.
    d->dnm = nullptr;
    gen_free_hook(dnm);
    STDbg_Free(d);
    gadr_set_mode(mode);
}
