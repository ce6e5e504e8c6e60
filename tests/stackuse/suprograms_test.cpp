// End-to-end: freestanding ARM and Thumb-2 programs built with gcc's
// call-graph output, turned into symbol files by make_symfiles and
// analyzed. The expected worst stacks are summed here from the frames the
// compiler wrote into the .ci file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/st_testdir.h"
#include "utility/ut_stringlist.h"

#if defined(OSTRIX_STACKUSE_PROGRAMS) && defined(OSTRIX_MAKE_SYMFILES)

namespace {

class ProgramTest : public StTempDirTest, public ::testing::WithParamInterface<const char *> {
protected:
    std::string built(const std::string &suffix) const
    {
        return std::string(OSTRIX_STACKUSE_PROGRAMS) + "/su_calls_" + GetParam() + suffix;
    }

    // Copies the ELF file into the test directory and runs make_symfiles
    // there with the options; its exit status.
    int MakeSymfiles(const std::string &options)
    {
        std::ifstream in(built(".elf"), std::ios::binary);
        std::ofstream out(file("prog.elf"), std::ios::binary);
        out << in.rdbuf();
        out.close();
        const std::string command = "timeout 60 " + std::string(OSTRIX_MAKE_SYMFILES) + " " + options + " " +
                                    file("prog.elf") + " " + built(".ci") + " 2> " + file("stderr.txt");
        return system(command.c_str());
    }

    std::string Stderr() const
    {
        std::ifstream in(file("stderr.txt"));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Loads the program, computes its stacks and gives the maxStack of
    // each named function.
    std::map<std::string, int64_t> Analyze(const std::string &elf, uint32_t *problems = nullptr)
    {
        std::map<std::string, int64_t> out;
        StringList inputs;
        inputs.pushBack(UTString(elf.c_str()));
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        EXPECT_EQ(0, a.LoadProgram(&inputs));
        a.ComputeStackUsage();
        for (auto *e = a.nodes.first(); e != a.nodes.end(); e = e->next)
            if (!e->value->value.isByName())
                out[ST_UseNameFromLinkLabel(e->value->value.label)] = CallGraphAnalyzer::Info(e->value)->maxStack;
        if (problems)
            *problems = a.problems;
        return out;
    }
};

TEST_P(ProgramTest, WorstStackOfStartIsTheCompilersSum)
{
    std::map<std::string, int64_t> f = CgaCiFrames(built(".ci"));
    ASSERT_EQ(4u, f.size());
    // _start (assembly, frame 0) calls main; main calls mid (calling leaf)
    // and fact, recursive and annotated at 3 instances by the build.
    const int64_t expected = f["main"] + std::max(f["mid"] + f["leaf"], 3 * f["fact"]);
    CgaMessages messages;
    uint32_t problems = 0;
    std::map<std::string, int64_t> s = Analyze(built(".elf"), &problems);
    EXPECT_EQ(expected, s["_start"]) << messages.last();
    EXPECT_EQ(expected, s["main"]);
    EXPECT_EQ(f["mid"] + f["leaf"], s["mid"]);
    EXPECT_EQ(0u, problems & 0x80) << "the machine attribute is ARM";
}

TEST_P(ProgramTest, MoreInstancesGrowByTheFrame)
{
    std::map<std::string, int64_t> f = CgaCiFrames(built(".ci"));
    ASSERT_EQ(0, MakeSymfiles("--max-instances fact=4")) << Stderr();
    CgaMessages messages;
    std::map<std::string, int64_t> s = Analyze(file("prog.elf"));
    const int64_t three = f["main"] + std::max(f["mid"] + f["leaf"], 3 * f["fact"]);
    const int64_t four = f["main"] + std::max(f["mid"] + f["leaf"], 4 * f["fact"]);
    EXPECT_EQ(four, s["_start"]) << messages.last();
    // fact's chain is the worst already at 3 instances (24 against 24 with
    // this compiler), so the fourth adds its whole frame.
    ASSERT_GE(3 * f["fact"], f["mid"] + f["leaf"]);
    EXPECT_EQ(three + f["fact"], four);
}

TEST_P(ProgramTest, OptionsChangeFramesAndCalls)
{
    std::map<std::string, int64_t> f = CgaCiFrames(built(".ci"));
    struct Case {
        const char *options;
        int64_t start;
    } cases[] = {
        // The start-up's own frame, then a bigger leaf.
        {"--max-instances fact=3 --frame _start=12", 12 + f["main"] + std::max(f["mid"] + f["leaf"], 3 * f["fact"])},
        {"--max-instances fact=3 --frame leaf=100", f["main"] + std::max(f["mid"] + 100, 3 * f["fact"])},
        // Without the call to mid, only fact's chain is left.
        {"--max-instances fact=3 --drop-call main:mid", f["main"] + 3 * f["fact"]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(0, MakeSymfiles(c.options)) << Stderr();
        CgaMessages messages;
        EXPECT_EQ(c.start, Analyze(file("prog.elf"))["_start"]) << messages.last();
    }
}

TEST_P(ProgramTest, WithoutCallInformationTheAnalyzerFallsBack)
{
    ASSERT_EQ(0, MakeSymfiles("--no-call-info --machine ARM")) << Stderr();
    CgaMessages messages;
    Analyze(file("prog.elf"));
    ASSERT_FALSE(messages.all.empty());
    EXPECT_EQ("no Actual Call information found.\n\treverting to legacy mode and using Static Call info instead.\n",
              messages.all[0].text);
}

TEST_P(ProgramTest, ToolErrors)
{
    const char *bad[] = {
        "--frame leaf",            // no value
        "--frame leaf=x",          // not a number
        "--max-instances nosuch=2",  // no such function
        "--drop-call leaf:mid",    // no such call
        "--drop-call main",        // not A:B
        "--bogus",
    };
    for (const char *options : bad) {
        SCOPED_TRACE(options);
        EXPECT_NE(0, MakeSymfiles(options));
        EXPECT_NE(std::string::npos, Stderr().find("make_symfiles: ")) << Stderr();
    }
    // A .ci file that is not a graph.
    std::ofstream(file("bad.ci")) << "graph: { title: \"x.c\"\nnode: { title: \"leaf\" label: \"leaf";
    const std::string command = "timeout 60 " + std::string(OSTRIX_MAKE_SYMFILES) + " " + built(".elf") + " " +
                                file("bad.ci") + " 2> " + file("stderr.txt");
    EXPECT_NE(0, system(command.c_str()));
    EXPECT_NE(std::string::npos, Stderr().find("bad.ci:2: malformed node")) << Stderr();
}

INSTANTIATE_TEST_SUITE_P(Isa, ProgramTest, ::testing::Values("arm", "thumb"));

// su_local: a file-local function ("file.c:twice" in the .ci), a call
// through a pointer (__indirect_call) and a frame of run-time size.
TEST(LocalProgram, LocalsPointersAndDynamicFrames)
{
    for (const char *isa : {"arm", "thumb"}) {
        SCOPED_TRACE(isa);
        const std::string base = std::string(OSTRIX_STACKUSE_PROGRAMS) + "/su_local_" + isa;
        std::map<std::string, int64_t> f = CgaCiFrames(base + ".ci");
        StringList inputs;
        inputs.pushBack(UTString((base + ".elf").c_str()));
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        ASSERT_EQ(0, a.LoadProgram(&inputs)) << messages.last();
        std::map<std::string, STX_CallNode *> n;
        for (auto *e = a.nodes.first(); e != a.nodes.end(); e = e->next)
            if (!e->value->value.isByName())
                n[ST_UseNameFromLinkLabel(e->value->value.label)] = e->value;
        ASSERT_TRUE(n["twice"] && n["through_pointer"] && n["sized"] && n["main"]);
        // The .ci names it by its source file and name.
        int64_t twiceFrame = -1;
        for (const auto &x : f)
            if (x.first.size() > 17 && x.first.compare(x.first.size() - 17, 17, "/su_local.c:twice") == 0)
                twiceFrame = x.second;
        ASSERT_GE(twiceFrame, 0);
        EXPECT_EQ(1, n["twice"]->value.label->flagsA & 1) << "file-local";
        EXPECT_EQ(twiceFrame, CallGraphAnalyzer::Info(n["twice"])->frameSize);
        EXPECT_TRUE(n["main"]->hasSuccessor(n["twice"]));
        EXPECT_TRUE(n["through_pointer"]->hasSuccessor(a.addressTakenNode));
        EXPECT_EQ(0, CallGraphAnalyzer::Info(n["through_pointer"])->incompleteStack);
        EXPECT_EQ(1, CallGraphAnalyzer::Info(n["sized"])->incompleteStack) << "dynamic, not bounded";
        EXPECT_EQ(f["sized"], CallGraphAnalyzer::Info(n["sized"])->frameSize);
        EXPECT_EQ(0, CallGraphAnalyzer::Info(n["_start"])->frameSize) << "assembly";
        EXPECT_TRUE(n["_start"]->hasSuccessor(n["main"]));
    }
}

}  // namespace

#endif
