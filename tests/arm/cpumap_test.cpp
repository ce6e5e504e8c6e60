// The processor-to-core mapping: the compiled-in table and mapping files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "arm/cpumap.h"

namespace {

// Checks lookups in the processor map, from the compiled-in table alone and with definitions read
// from text files. Each test gets its own temporary target directory, into whose arm/cpumapping
// folder File() writes definitions before the test's first lookup. The later tests feed in lines
// that must be accepted, passed over or answered with an error exit, the last of these in a child
// process.
class CpuMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ostrix_cpumap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/arm/cpumapping");
        CpuMapReset();
        CpuMapSetTargetDir(dir_.c_str());
    }

    void TearDown() override
    {
        CpuMapReset();
        CpuMapSetTargetDir(nullptr);
        // The error_code overload keeps a failed removal from throwing out of TearDown().
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void File(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next lookup.
        std::ofstream(dir_ + "/arm/cpumapping/" + name) << text;
    }

    std::string dir_;
};

TEST_F(CpuMapTest, BuiltInCores)
{
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 2), 1);    // arm7tm
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 68), 32);  // cortexm4f
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 0), 0);    // arm7: no core
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 1000), 0);
    EXPECT_STREQ(CpuMapLongName(CPUMAP_ARCH_ARM, 2), "ARM 7tm");
    EXPECT_STREQ(CpuMapShortName(CPUMAP_ARCH_ARM, 37), "cortexm3");
    // With -1 as number and 0 as core, the name is the only key left.
    const CpuMapEntry *e = CpuMapLookup(CPUMAP_ARCH_ARM, -1, 0, "CortexA9");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->proc_num, 48);
    e = CpuMapLookup(CPUMAP_ARCH_ARM, -1, 13, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->shortname, "cortexm4");
    EXPECT_EQ(CpuMapLookup(CPUMAP_ARCH_ARM, -5, 0, nullptr), nullptr);
}

TEST_F(CpuMapTest, NameListsSkipProcessorsWithoutACore)
{
    // arm7 (0) may not be chosen; cortexm4f may.
    EXPECT_EQ(CpuMapProcFromNameList(CPUMAP_ARCH_ARM, "arm7,cortexm4f"), 68);
    EXPECT_EQ(CpuMapProcFromNameList(CPUMAP_ARCH_ARM, "nosuch,arm7"), -1);
    EXPECT_TRUE(is_invalid_cpu_builtin(CPUMAP_ARCH_ARM, 20));
    EXPECT_FALSE(is_invalid_cpu_builtin(CPUMAP_ARCH_ARM, 37));
    EXPECT_TRUE(core_is_legacy_builtin_proc(CPUMAP_ARCH_ARM, 21));
    EXPECT_FALSE(core_is_legacy_builtin_proc(CPUMAP_ARCH_ARM, 22));
}

TEST_F(CpuMapTest, FilesAddProcessorsThatMapOntoBuiltInCores)
{
    // 202 names core 300, which the CPUCORE line for 201 bases on core 13, so its lookup ends at
    // 13. The lines with -3 and with a name in place of the number do not stop the load, and the
    // last line repeats the built-in processor 2, so it is no conflict.
    File("cpus_extra.txt",
         "# a comment\n"
         "\n"
         "CPUENUM ( 200 , newcpu , \"New CPU\" , 13 )\r\n"
         "CPUCORE(201, newcore, \"New \\\"core\\\"\", 300, 13)\n"
         "CPUENUM(202, viacore, \"Via core\", 300)\n"
         "CPUENUM(-3, negative, \"Negative\", 13)\n"
         "CPUENUM(arm7tm, bad, \"Bad\", 13)\n"
         "CPUCORE(2, arm7tm, \"ARM 7tm\", 1, 25)\n");
    File("other.txt", "CPUENUM(210, ignored, \"Not read\", 13)\n");
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 200), 13);
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 201), 13);
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 202), 13);
    EXPECT_STREQ(CpuMapLongName(CPUMAP_ARCH_ARM, 201), "New \"core\"");
    EXPECT_FALSE(CpuMapLookup(CPUMAP_ARCH_ARM, 200, 0, nullptr)->is_builtin);
    EXPECT_FALSE(CpuMapIsDefined(CPUMAP_ARCH_ARM, 210));
    EXPECT_EQ(CpuMapLookupCore(CPUMAP_ARCH_ARM, 2), 1);
}

TEST_F(CpuMapTest, DataErrorsEndTheProgram)
{
    struct Case {
        const char *line;
        const char *message;
    };
    const Case cases[] = {
        {"CPUCORE(2, arm7tm, \"Other name\", 1, 25)\n", "CPU definition conflict for CPU arm7tm"},
        {"CPUENUM(220, based, \"Base\", BASE)\n", "Processor \"based\" must map to a core"},
        {"CPUENUM(221, lost, \"Lost\", 999)\n",
         "Processor \"lost\" maps to core 999, but no such core exists"},
        {"CPUCORE(222, nocore, \"No core\", 0, 13)\n", "Core must have a valid core ID"},
    };
    // EXPECT_EXIT runs its statement in a child process, so the exit leaves the test running, and
    // each pass overwrites cpus_bad.txt. The message is about the line in the file, not about
    // processor 5000.
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                File("cpus_bad.txt", c.line);
                CpuMapLookupCore(CPUMAP_ARCH_ARM, 5000);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.line;
    }
}

TEST_F(CpuMapTest, UnknownArchitecture)
{
    EXPECT_EXIT(CpuMapLookupCore(8, 1), ::testing::ExitedWithCode(1),
                "Could not find CPUs for the requested architecture.");
}

} // namespace
