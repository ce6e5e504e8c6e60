// Virtual calls of the Static Calls build: a call flagged virtual also
// reaches the functions of the same name in every class derived, directly
// or not, from the called function's class, found through the inheritance
// graph and the member searches; only with option 46.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_dnmkit.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stvarcodes.h"

namespace {

using stv::STM_CLASS;

enum : uint8_t { PROC_FLAG_MEMBER = 128 };
enum : int32_t { OPT_DO_LEGACY_VIRTUAL_CALLS = 46 };

// class B { f }; class D : B { f }; class E : D { f }; class C { f };
// class F { declared g }; class G : F { g }; and main, whose Static Calls
// record calls B::f and F::g virtually and C::f plainly.
class VirtualCallsTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        d_ = STDbg_BuildInit(nullptr, 41, 0, 1, 1, GADR_MODE_32BIT, nullptr, -1);
        STDbgBuild_SetLanguage(d_, 3);
        STDbgBuild_FilePush(d_, "a.cpp", "a.cpp", "/src/a.cpp");
        const int32_t iB = klass("B", -1, "B::f", "_ZN1B1fEv", 0x100);
        const int32_t iD = klass("D", iB, "D::f", "_ZN1D1fEv", 0x110);
        klass("E", iD, "E::f", "_ZN1E1fEv", 0x120);
        klass("C", -1, "C::f", "_ZN1C1fEv", 0x130);
        STDbgBuild_AggregatePush(d_, STM_CLASS, 4, "F", "F");
        const int32_t iF = STDbg_LastISym(d_);
        STDbgBuild_ProcDeclarationAdd(d_, "F::g", "_ZN1F1gEv", "_ZN1F1gEv");
        STDbgBuild_AggregatePop(d_);
        klass("G", iF, "G::g", "_ZN1G1gEv", 0x140);
        proc("main", "main", 0x200);
        STDbgBuild_StaticCallAdd(d_, "main", 0);
        STDbgBuild_StaticCallAddFlagged(d_, "_ZN1B1fEv", 0, 1, 0, 0);
        STDbgBuild_StaticCallAddFlagged(d_, "_ZN1F1gEv", 0, 1, 0, 0);
        STDbgBuild_StaticCallAdd(d_, "_ZN1C1fEv", 0);
        STDbgBuild_StaticCallAddNoName(d_, 0, 0);
        STDbgBuild_FilePop(d_, 100);
        STDbg_BuildFinish(d_);
        // The symbol table takes the class functions for members.
        for (int32_t k = 0; k < d_->procsCount; ++k)
            if (std::string(ST_UseNameFromProc(&d_->procs[k])).find("::") != std::string::npos)
                d_->procs[k].flags |= PROC_FLAG_MEMBER;

        st_kit::Dnm desc;
        desc.dloFiles = {{"a.o", 3, 0, 2}};
        for (const char *n : {"B", "C", "D", "E", "F", "G"})
            desc.types.push_back({n, STM_CLASS});
        desc.sections = {{".text", 0x100, 0x300, 1}};
        uint32_t address = 0x100;
        for (const char *n : {"_ZN1B1fEv", "_ZN1D1fEv", "_ZN1E1fEv", "_ZN1C1fEv", "_ZN1G1gEv"}) {
            desc.labels.push_back({n, address, 0x10});
            address += 0x10;
        }
        desc.labels.push_back({"main", 0x200, 0x10});
        const std::string path = file("x.dnm");
        ASSERT_EQ(st_kit::Writer(desc).write(path), 0);
        dnm_ = ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
        ASSERT_NE(dnm_, nullptr);
        ASSERT_EQ(dnm_->typesCount, 6);
        for (int32_t k = 0; k < dnm_->typesCount; ++k) {
            dnm_->types[k].iDbg = 0;
            dnm_->types[k].iSym = classSym_[ST_UseNameFromType(&dnm_->types[k])];
        }
        st_kit::adopt_dbg(dnm_, 0, d_);
    }
    void TearDown() override
    {
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }

    void proc(const char *use, const char *mangled, uint32_t begin)
    {
        gadr a, e;
        gadr_from_u32(a, begin);
        gadr_from_u32(e, begin + 0x10);
        STDbgBuild_ProcPush(d_, &a, 0, 0, 1, 1, use, mangled, mangled);
        STDbgBuild_ProcPop(d_, &e, 2);
    }
    // A class (with its base) holding one member function.
    int32_t klass(const char *name, int32_t iBase, const char *use, const char *mangled, uint32_t begin)
    {
        STDbgBuild_AggregatePush(d_, STM_CLASS, 4, name, name);
        const int32_t i = STDbg_LastISym(d_);
        if (iBase >= 0)
            STDbgBuild_ParentClassAdd(d_, 0, iBase, 0, 0, 1, 0, 0, 0);
        proc(use, mangled, begin);
        STDbgBuild_AggregatePop(d_);
        classSym_[name] = i;
        return i;
    }

    // The callees of main by their mangled names, after the build.
    std::vector<std::string> CalleesOfMain(bool virtualCalls)
    {
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.symTab = ST_RefSymTab(t_);
        ST_InitScope(&a.scope, t_);
        a.options[OPT_DO_LEGACY_VIRTUAL_CALLS] = virtualCalls;
        EXPECT_EQ(0, a.BuildFromStaticCalls());
        std::vector<std::string> out;
        for (auto *e = a.nodes.first(); e != a.nodes.end(); e = e->next) {
            STX_CallNode *n = e->value;
            if (n->value.isByName() || std::string(ST_MangledNameFromLinkLabel(n->value.label)) != "main")
                continue;
            for (auto *s = n->successors.first(); s != n->successors.end(); s = s->next)
                out.push_back(ST_MangledNameFromLinkLabel(s->key->value.label));
        }
        return out;
    }

    ST_SymTab *t_ = nullptr;
    STDnm *dnm_ = nullptr;
    STDbg *d_ = nullptr;
    std::map<std::string, int32_t> classSym_;
};

}  // namespace

TEST_F(VirtualCallsTest, OverridersOfDerivedClassesJoinTheCall)
{
    // B::f's overriders in D and E (E derives from B through D), and G::g
    // for F::g, which the file only declares; C is no derived class.
    EXPECT_EQ(CalleesOfMain(true),
              (std::vector<std::string>{"_ZN1B1fEv", "_ZN1D1fEv", "_ZN1E1fEv", "_ZN1C1fEv", "_ZN1G1gEv"}));
}

TEST_F(VirtualCallsTest, WithoutTheOptionOnlyTheNamedFunctions)
{
    EXPECT_EQ(CalleesOfMain(false), (std::vector<std::string>{"_ZN1B1fEv", "_ZN1C1fEv"}));
}

TEST_F(VirtualCallsTest, ANonMemberIsNoVirtualTarget)
{
    // B::f no longer taken for a class member: nothing is added for it.
    for (int32_t k = 0; k < d_->procsCount; ++k)
        if (std::string(ST_MangledNameFromProc(&d_->procs[k])) == "_ZN1B1fEv")
            d_->procs[k].flags &= ~uint32_t(PROC_FLAG_MEMBER);
    EXPECT_EQ(CalleesOfMain(true), (std::vector<std::string>{"_ZN1B1fEv", "_ZN1C1fEv", "_ZN1G1gEv"}));
}
