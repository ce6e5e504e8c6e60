// The report driver over the built stack-usage programs: load a program,
// apply edits, compute, write the whole report, and compare it with a
// golden text (made with QVX_REBUILD set and TZ=UTC, so the start time is
// fixed). With OSTRIX_UPDATE_GOLDEN set, the golden files are rewritten
// instead; check their numbers against the .ci frames before keeping them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "utility/ut_stringlist.h"

#if defined(OSTRIX_STACKUSE_PROGRAMS) && defined(OSTRIX_MAKE_SYMFILES)

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a report run does to the program before computing.
struct ReportEdits {
    std::vector<std::string> entryPoints;
    std::vector<std::string> maxInstances;
    std::vector<std::string> maxStack;
    std::vector<std::string> addCalls;
    bool noAssumptions = false;
};

class ReportDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVX_REBUILD", "1", 1);
        const char *tz = getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
    }
    void TearDown() override
    {
        unsetenv("QVX_REBUILD");
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
    }

    // The golden texts hold the frames the compiler gave these programs;
    // another compiler's frames make other (not wrong) numbers.
    static bool SameFrames(const std::string &ci, const std::map<std::string, int64_t> &expected)
    {
        std::map<std::string, int64_t> frames;
        for (const auto &f : CgaCiFrames(Built(ci))) {
            // File-local functions are titled "file:name".
            const size_t colon = f.first.rfind(':');
            frames[colon == std::string::npos ? f.first : f.first.substr(colon + 1)] = f.second;
        }
        return frames == expected;
    }

    static std::string Built(const std::string &name) { return std::string(OSTRIX_STACKUSE_PROGRAMS) + "/" + name; }

    // What is printed of the computed analysis; the whole report unless
    // given.
    typedef std::function<std::string(CallGraphAnalyzer &, CgaMessages &)> Printer;

    // The report text (or what printer prints) of the program after the
    // edits.
    std::string Run(const std::string &elf, const ReportEdits &edits, const Printer &printer = nullptr)
    {
        StringList inputs;
        inputs.pushBack(UTString(elf.c_str()));
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.callInfoMode = 2;
        EXPECT_EQ(0, a.LoadProgram(&inputs)) << messages.last();
        if (edits.noAssumptions)
            a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
        auto list = [](const std::vector<std::string> &words) {
            StringList l;
            for (const std::string &w : words)
                l.pushBackCStr(w.c_str());
            return l;
        };
        StringList instances = list(edits.maxInstances), stacks = list(edits.maxStack), calls = list(edits.addCalls),
                   entries = list(edits.entryPoints);
        EXPECT_EQ(0, a.AddCalls(&calls, false)) << messages.last();
        EXPECT_EQ(0, a.SetStackValues(&stacks, false, false)) << messages.last();
        EXPECT_EQ(0, a.SetMaxInstances(&instances, false)) << messages.last();
        EXPECT_EQ(0, a.SetEntryPoints(&entries, false)) << messages.last();
        a.ComputeStackUsage();
        // The loader warns of two maxStack values for each function of
        // these symbol files (a record too many, left to the loader's
        // owners); the report is written anyway.
        EXPECT_EQ(0u, a.errorCount) << messages.last();
        if (printer) {
            messages.all.clear();
            return printer(a, messages);
        }
        a.options[CGA_OPT_PRINT_REPORT_ANYWAY] = 1;

        return CgaReportText(a, [&](FILE **f) {
            a.WriteReport("r.txt", f, false, true, false, true, true, true, true, nullptr, "ostrix -x prog.elf",
                          nullptr, nullptr);
        });
    }

    void ExpectGolden(const std::string &name, const std::string &text)
    {
        const std::string path = std::string(OSTRIX_SOURCE_DIR) + "/tests/stackuse/golden/" + name;
        if (getenv("OSTRIX_UPDATE_GOLDEN")) {
            std::ofstream(path, std::ios::binary) << text;
            return;
        }
        const std::string golden = ReadFile(path);
        ASSERT_FALSE(golden.empty()) << "missing " << path;
        EXPECT_EQ(golden, text);
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(ReportDriver, CallsProgramWithBoundedRecursion)
{
    ReportEdits e;
    e.entryPoints = {"_start"};
    e.maxInstances = {"fact=4"};
    // _start 0 + main 16 + max(mid 8 + leaf 16, 4 x fact 8) = 48.
    if (!SameFrames("su_calls_arm.ci", {{"leaf", 16}, {"mid", 8}, {"fact", 8}, {"main", 16}}))
        GTEST_SKIP() << "frames differ from the golden report's";
    ExpectGolden("su_calls_arm.txt", Run(Built("su_calls_arm.elf"), e));
}

TEST_F(ReportDriver, ListingsOfTheCallsProgram)
{
    ReportEdits e;
    e.entryPoints = {"_start"};
    e.maxInstances = {"fact=4"};
    if (!SameFrames("su_calls_arm.ci", {{"leaf", 16}, {"mid", 8}, {"fact", 8}, {"main", 16}}))
        GTEST_SKIP() << "frames differ from the golden listings'";
    // main is added after _start; the worst stack through fact's cluster
    // makes it referenced for the cluster listing.
    const std::string text = Run(Built("su_calls_arm.elf"), e, [](CallGraphAnalyzer &a, CgaMessages &m) {
        StringList names, paths;
        names.pushBackCStr("_start");
        names.pushBackCStr("mid");
        for (const char *p : {"main:leaf", "fact:fact", "leaf:main", "mid"})
            paths.pushBackCStr(p);
        a.PrintMaxCallStacks(&names, false, false, true);
        a.PrintRecursiveClusters(false);
        a.PrintPathFrom(&paths);
        a.PrintValidationSummary();
        a.PrintFilteredNodes(CgaIsRecursive, "Recursive:\n");
        std::string out;
        for (const CgaMessage &msg : m.all)
            out += msg.text + ((msg.flags & CGA_MSG_ERROR) ? "\n" : "");
        return out;
    });
    ExpectGolden("su_calls_arm_listings.txt", text);
}

TEST_F(ReportDriver, LocalProgramWithEditedFrames)
{
    ReportEdits e;
    e.entryPoints = {"_start"};
    e.maxStack = {"sized=24"};
    // _start 0 + main 8 + max(twice 8, through_pointer 8, sized 24) = 32.
    if (!SameFrames("su_local_arm.ci", {{"twice", 8}, {"through_pointer", 8}, {"sized", 8}, {"main", 8}}))
        GTEST_SKIP() << "frames differ from the golden report's";
    ExpectGolden("su_local_arm.txt", Run(Built("su_local_arm.elf"), e));
}

TEST_F(ReportDriver, UnknownEntryPointUnderNoAssumptions)
{
    ReportEdits e;
    // _start reaches sized, whose frame has a run-time size; through_pointer
    // does not, so its section is written and _start's shows unknown.
    e.entryPoints = {"_start", "through_pointer"};
    e.noAssumptions = true;
    if (!SameFrames("su_local_arm.ci", {{"twice", 8}, {"through_pointer", 8}, {"sized", 8}, {"main", 8}}))
        GTEST_SKIP() << "frames differ from the golden report's";
    ExpectGolden("su_local_arm_unknown.txt", Run(Built("su_local_arm.elf"), e));
}

}  // namespace

#endif
