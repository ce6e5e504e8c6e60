// Loading a program's symbol files and building its call graph from the
// Actual Calls tables the symbol-table kit writes, with the worst stacks
// computed over the result; the fatal and usage errors of loading.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "objfile/elf_builder.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/files/stdnm.h"
#include "utility/ut_stringlist.h"

namespace {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

// main (16) calls mid (8) and fact (8, recursive); mid calls leaf (16).
Program SmallProgram()
{
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    Module m{"prog.o", "prog.c", 1};
    Proc mainProc{"main", 0x8000, 0x8040, {{1, 0}}};
    mainProc.frameSize = 16;
    mainProc.calls = {"mid", "fact"};
    Proc mid{"mid", 0x8040, 0x8060, {{2, 0}}};
    mid.frameSize = 8;
    mid.calls = {"leaf"};
    Proc leaf{"leaf", 0x8060, 0x8080, {{3, 0}}};
    leaf.frameSize = 16;
    Proc fact{"fact", 0x8080, 0x80a0, {{4, 0}}};
    fact.frameSize = 8;
    // fact calls itself, which makes it the program's one recursive cluster; the calls among the
    // other functions form no cycle.
    fact.calls = {"fact"};
    // main has to stay first: later tests add callees to it through procs[0].
    m.procs = {mainProc, mid, leaf, fact};
    p.modules = {m};
    return p;
}

// Writes SmallProgram's symbol files under the name prog before each test, with a prog.elf beside
// them. inputs_ names just the ELF file; LoadProgram derives the symbol file's name from it, as
// the other.dnm expected in LoadingErrors shows. A test that needs another program writes it over
// prog and uses inputs_ unchanged.
class BuildTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(SmallProgram(), file("prog"), &error)) << error;
        // Not an ELF file: it has no fix records.
        ASSERT_TRUE(WriteFile("prog.elf", "not an executable\n"));
        inputs_.pushBack(UTString(file("prog.elf").c_str()));
    }

    // Finds a function's node by its use name and returns the first match in the node set's order.
    // isByName() is asked first, so that value.label is read only on nodes made from a label.
    // ADD_FAILURE records a miss without stopping the test, so the null pointer reaches the
    // caller.
    STX_CallNode *Node(CallGraphAnalyzer &a, const char *name)
    {
        for (auto *e = a.nodes.first(); e != a.nodes.end(); e = e->next)
            if (!e->value->value.isByName() && std::string(ST_UseNameFromLinkLabel(e->value->value.label)) == name)
                return e->value;
        ADD_FAILURE() << "no node " << name;
        return nullptr;
    }

    StringList inputs_;
};

TEST_F(BuildTest, ActualCallsGiveTheWorstStack)
{
    // The collector is declared ahead of the analyzer so that it is destroyed after it and can
    // still take whatever the analyzer sends until then.
    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    // Mode 2 asks for the Actual Calls tables whatever the target. This program's family is 0, for
    // which the default mode leaves them off, as TargetFamilyDecidesTheCallInformation shows.
    a.callInfoMode = 2;
    ASSERT_EQ(0, a.LoadProgram(&inputs_));
    EXPECT_EQ(1, a.options[CGA_OPT_USE_ACTUAL_CALLS]);
    // The kit writes no "machine" attribute: an unknown target.
    EXPECT_EQ(0u, a.machine);
    EXPECT_EQ(0x80u, a.problems & 0x80);
    STX_CallNode *mainNode = Node(a, "main"), *mid = Node(a, "mid"), *leaf = Node(a, "leaf");
    STX_CallNode *fact = Node(a, "fact");
    ASSERT_TRUE(mainNode && mid && leaf && fact);
    EXPECT_TRUE(mainNode->hasSuccessor(mid));
    EXPECT_TRUE(mainNode->hasSuccessor(fact));
    EXPECT_TRUE(mid->hasSuccessor(leaf));
    EXPECT_TRUE(fact->hasSuccessor(fact));
    EXPECT_EQ(16, CallGraphAnalyzer::Info(mainNode)->frameSize);
    EXPECT_EQ(0, CallGraphAnalyzer::Info(mainNode)->missingCalls);
    a.ComputeStackUsage();
    // main 16 + max(mid 8 + leaf 16, fact 8 once) = 40.
    EXPECT_EQ(40, CallGraphAnalyzer::Info(mainNode)->maxStack);
    // The path through mid needs 24 and the one through fact 8, so mid is the callee recorded.
    EXPECT_EQ(mid, CallGraphAnalyzer::Info(mainNode)->worstCallee);
    EXPECT_EQ(1u, a.clusterCount);
    EXPECT_EQ(0u, a.missingInfo) << messages.last();
}

TEST_F(BuildTest, CanonicalAndForcedFrames)
{
    for (int variant = 0; variant < 2; ++variant) {
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        if (variant == 0)
            a.options[CGA_OPT_CANONICAL_FRAMES] = 1;
        else
            a.forcedFrameSize = 3;
        ASSERT_EQ(0, a.LoadProgram(&inputs_));
        // leaf's own frame is 16. The canonical option turns it into 1 and the forced size into 3,
        // so neither expected value can be the recorded frame.
        EXPECT_EQ(variant == 0 ? 1 : 3, CallGraphAnalyzer::Info(Node(a, "leaf"))->frameSize);
        // Replacing 16 by 1 or 3 must not count as a second frame for the same function, which
        // would bring the warning about two values.
        for (const CgaMessage &m : messages.all)
            EXPECT_EQ(std::string::npos, m.text.find("found two maxStack values")) << m.text;
    }
}

// A function's frame is given once per function head: only a second head
// for the same function with another value is warned about.
TEST_F(BuildTest, TwoMaxStackValuesOnlyFromTwoHeads)
{
    for (int twice = 0; twice < 2; ++twice) {
        Program p = SmallProgram();
        if (twice) {
            // A second label of the same name in the same module: both heads
            // name the one node.
            Proc again{"leaf", 0x80a0, 0x80c0, {{5, 0}}};
            again.frameSize = 24;
            p.modules[0].procs.push_back(again);
        }
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        ASSERT_EQ(0, a.LoadProgram(&inputs_));
        size_t warnings = 0;
        for (const CgaMessage &m : messages.all)
            if (m.text.find("found two maxStack values") != std::string::npos) {
                ++warnings;
                // The frame from the first head is named first, then the one that differs: 16 from
                // leaf at 0x8060, 24 from the label added at 0x80a0.
                EXPECT_EQ("found two maxStack values, 16 and 24, for leaf\n", m.text);
            }
        EXPECT_EQ(twice ? 1u : 0u, warnings) << messages.last();
    }
}

TEST_F(BuildTest, StaticCallsWithoutTables)
{
    // With call information off the older tables are read; the kit writes
    // none, so only the frames from the debug information remain.
    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    a.callInfoMode = 1;
    ASSERT_EQ(0, a.LoadProgram(&inputs_));
    EXPECT_EQ(0, a.options[CGA_OPT_USE_ACTUAL_CALLS]);
    STX_CallNode *mainNode = Node(a, "main");
    ASSERT_NE(nullptr, mainNode);
    // The tables do list mid and fact as callees of main, so an empty successor set shows that
    // they were not used. missingCalls keeps the 1 that LabelNode gives it.
    EXPECT_TRUE(mainNode->successors.empty());
    EXPECT_EQ(1, CallGraphAnalyzer::Info(mainNode)->missingCalls);
}

// main calls memcpy; the linker wrapped memcpy with __wrap_memcpy.
TEST_F(BuildTest, WrappedCallsFromApplicationCode)
{
    Program p = SmallProgram();
    Proc copy{"memcpy", 0x8100, 0x8110, {{5, 0}}};
    copy.frameSize = 4;
    Proc wrap{"__wrap_memcpy", 0x8110, 0x8120, {{6, 0}}};
    wrap.frameSize = 12;
    p.modules[0].procs.push_back(copy);
    p.modules[0].procs.push_back(wrap);
    p.modules[0].procs[0].calls.push_back("memcpy");
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    // This replaces the plain text file from SetUp. It has to be a real ELF file here, because the
    // wrapping is recorded in its .dremixfix section.
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(16, 0));
    b.add(".dremixfix", 1, 0, 0, {0, 0, 0, 0, 0x10, 0x81, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(WriteFile("prog.elf", b.build()));

    for (bool ignore : {false, true}) {
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        // Option 18 changes just the problem bit 0x02: the edges to memcpy and to its wrapper are
        // expected either way.
        a.options[18] = ignore;
        ASSERT_EQ(0, a.LoadProgram(&inputs_));
        STX_CallNode *mainNode = Node(a, "main");
        EXPECT_TRUE(mainNode->hasSuccessor(Node(a, "memcpy")));
        EXPECT_TRUE(mainNode->hasSuccessor(Node(a, "__wrap_memcpy")));
        EXPECT_EQ(ignore ? 0u : 0x02u, a.problems & 0x02);
        a.ComputeStackUsage();
        // memcpy's 4 and the wrapper's 12 both stay below the 24 of mid and leaf, so the extra
        // edges leave main at 16 + 24 = 40.
        EXPECT_EQ(40, CallGraphAnalyzer::Info(mainNode)->maxStack);
    }
}

// An ARM program whose library module copies through memcpy and calls
// through an unknown pointer; the linker wrapped memcpy with __wrap_memcpy.
// Only the debug file's library flag makes the module library code.
TEST_F(BuildTest, LibraryModulesByTheirDebugFilesFlag)
{
    for (bool library : {false, true}) {
        Program p = SmallProgram();
        // The rule for library code is expected on ARM, so the program has to name its machine;
        // without the attribute the family would be 0.
        p.attributes.push_back({"machine", "ARM"});
        p.modules[0].procs[0].calls.push_back("memcpy");
        Module lib{"lib.o", "lib.c", 1};
        lib.library = library;
        Proc copy{"libcopy", 0x8100, 0x8110, {{1, 0}}};
        copy.frameSize = 8;
        // The two calls serve different checks: memcpy tests which of the two copies libcopy
        // reaches, and the unknown pointer gives ReportValidatorProblems something to report about
        // it.
        copy.calls = {"memcpy", "<<unknown func ptr>>"};
        Proc memcpyProc{"memcpy", 0x8110, 0x8120, {{2, 0}}};
        memcpyProc.frameSize = 4;
        Proc wrap{"__wrap_memcpy", 0x8120, 0x8130, {{3, 0}}};
        wrap.frameSize = 12;
        lib.procs = {copy, memcpyProc, wrap};
        p.modules.push_back(lib);
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
        ElfBuilder b;
        b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(16, 0));
        b.add(".dremixfix", 1, 0, 0, {0, 0, 0, 0, 0x20, 0x81, 0, 0, 0, 0, 0, 0});
        ASSERT_TRUE(WriteFile("prog.elf", b.build()));

        for (bool exceptInLibs : {false, true}) {
            SCOPED_TRACE(std::string(library ? "library" : "application") + (exceptInLibs ? ", option 31" : ""));
            CgaMessages messages;
            CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
            a.callInfoMode = 2;
            a.options[31] = exceptInLibs;
            ASSERT_EQ(0, a.LoadProgram(&inputs_));
            ASSERT_EQ(CGA_MACHINE_ARM, a.machine);
            STX_CallNode *mainNode = Node(a, "main"), *libcopy = Node(a, "libcopy");
            STX_CallNode *original = Node(a, "memcpy"), *wrapper = Node(a, "__wrap_memcpy");
            ASSERT_TRUE(mainNode && libcopy && original && wrapper);
            // Application code reaches both; library code on ARM the
            // wrapper only.
            EXPECT_TRUE(mainNode->hasSuccessor(original));
            EXPECT_TRUE(mainNode->hasSuccessor(wrapper));
            EXPECT_TRUE(libcopy->hasSuccessor(wrapper));
            EXPECT_EQ(!library, libcopy->hasSuccessor(original));
            EXPECT_EQ(library ? 1 : 0, CallGraphAnalyzer::Info(libcopy)->libraryCode);
            EXPECT_EQ(0, CallGraphAnalyzer::Info(mainNode)->libraryCode);
            // Option 31 keeps only library code's wrapped calls as problems;
            // those of this library are exceptions.
            EXPECT_EQ(exceptInLibs ? 0u : 0x02u, a.problems & 0x02);

            // Drops what loading sent, so that the search below sees just the messages of the
            // report.
            messages.all.clear();
            a.ReportValidatorProblems(false);
            bool reported = false;
            for (const CgaMessage &m : messages.all)
                reported = reported || m.text == "dremixval: unknown function pointer assigned to \"libcopy\"\n";
            // The unknown pointer is reported when libcopy is library code and not when it is
            // application code; option 31 makes no difference to this.
            EXPECT_EQ(library, reported);
        }
    }
}

// main calls ext, which the program file knows only as an Undefined label
// (a function defined outside the debug information).
TEST_F(BuildTest, UndefinedLabelsAreCallees)
{
    Program p = SmallProgram();
    p.modules[0].procs[0].calls.push_back("ext");
    p.data.push_back({"ext", 0x8800, 4});
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    // The kit writes ext as a data label: make it Undefined.
    STDnm *d = STDnm_Read(nullptr, nullptr, file("prog.dnm").c_str(), 1);
    ASSERT_NE(nullptr, d);
    bool changed = false;
    for (int32_t k = 0; k < d->linkLabelsCount; ++k)
        if (std::string(ST_UseNameFromLinkLabel(&d->linkLabels[k])) == "ext") {
            d->linkLabels[k].llc = 11;
            changed = true;
        }
    // With no label matched, the file would be written back unchanged and ext would still be a
    // data label, so the test stops here.
    ASSERT_TRUE(changed);
    // The change has to go back to disk because LoadProgram reads the symbol files itself and is
    // not given d.
    ASSERT_EQ(0, STDnm_Write(d));
    STDnm_Free(d);

    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    a.callInfoMode = 2;
    ASSERT_EQ(0, a.LoadProgram(&inputs_));
    STX_CallNode *ext = Node(a, "ext");
    ASSERT_NE(nullptr, ext);
    EXPECT_TRUE(Node(a, "main")->hasSuccessor(ext));
}

TEST_F(BuildTest, NoActualCallTablesFallBackToStaticCalls)
{
    Program p = SmallProgram();
    for (Proc &x : p.modules[0].procs) {
        // A frame of -1 and an empty call list on each procedure make the kit write no Actual
        // Calls tables, so LoadProgram finds none in spite of mode 2.
        x.frameSize = -1;
        x.calls.clear();
    }
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    a.callInfoMode = 2;
    ASSERT_EQ(0, a.LoadProgram(&inputs_));
    ASSERT_FALSE(messages.all.empty());
    EXPECT_EQ("no Actual Call information found.\n\treverting to legacy mode and using Static Call info instead.\n",
              messages.all[0].text);
    EXPECT_EQ(uint32_t(CGA_MSG_WARNING), messages.all[0].flags & CGA_MSG_WARNING);
    // Mode 2 is a request and not a guarantee: the option ends up off when the tables are absent.
    EXPECT_EQ(0, a.options[CGA_OPT_USE_ACTUAL_CALLS]);
    EXPECT_NE(nullptr, Node(a, "main"));
}

TEST_F(BuildTest, TargetFamilyDecidesTheCallInformation)
{
    // Machine names are matched with their case, so arm is family 0, an unknown target. Problem
    // 0x80 and the use of the tables are separate results: family 0 has the problem and no tables,
    // X86 on win32 has both, and X86 on linux has the tables without the problem.
    const struct {
        const char *machine;
        const char *target;  // "scope.target", or null
        uint32_t family;
        uint32_t deprecated;  // problem 0x80
        uint8_t actualCalls;
    } cases[] = {
        {"ARM", nullptr, 1, 0, 1},
        {"arm", nullptr, 0, 0x80, 0},
        {"X86", "win32", 3, 0x80, 1},
        {"X86", "linux", 3, 0, 1},
        {"RISCV64", nullptr, 12, 0, 1},
    };
    for (const auto &c : cases) {
        Program p = SmallProgram();
        p.attributes.push_back({"machine", c.machine});
        if (c.target)
            p.attributes.push_back({"scope.target", c.target});
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        // callInfoMode keeps its default in this test, since the values 1 and 2 used elsewhere
        // would override the choice made by family.
        ASSERT_EQ(0, a.LoadProgram(&inputs_));
        EXPECT_EQ(c.family, a.machine) << c.machine;
        EXPECT_EQ(c.deprecated, a.problems & 0x80) << c.machine;
        EXPECT_EQ(c.actualCalls, a.options[CGA_OPT_USE_ACTUAL_CALLS]) << c.machine;
        EXPECT_EQ(c.actualCalls != 0, Node(a, "main")->hasSuccessor(Node(a, "mid"))) << c.machine;
    }
}

TEST_F(BuildTest, LoadingErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The analyzer is given no handler, so the default one writes the message to stderr, where the
    // pattern is matched, and ends the process with status 1.
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(nullptr, nullptr);
            StringList none;
            a.LoadProgram(&none);
        },
        ::testing::ExitedWithCode(1), "no input file specified.");
    // Two messages are expected in turn: one for the .dnm name derived from other.elf, which
    // cannot be opened, then one for the .elf name itself. The group between them also matches
    // line breaks, so the pattern can reach across lines.
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(nullptr, nullptr);
            StringList missing;
            missing.pushBack(UTString(file("other.elf").c_str()));
            a.LoadProgram(&missing);
        },
        ::testing::ExitedWithCode(1),
        "unable to open \".*/other.dnm\"(.|\n)*reading symbol table for .*/other.elf failed, exiting...");
}

} // namespace
