// The ARM option pass, the usage text, processor selection and feature
// levels.
#include "arm_fixture.h"

#include <regex>
#include <set>
#include <vector>

#include "base/message_capture.h"
#include "sim/run_ostrix.h"

namespace {

// Checks how command words become processor state. The option pass stores what it reads in
// globals, so the fixture resets them before each of its tests. A test then parses words or writes
// the globals directly, and selection turns them, together with the executable's record and the
// entry address, into a model, feature flags and start registers. Parsing therefore has to come
// before selection. Words that end the process are tried in death tests, and the README checks run
// the built simulator.
class OptionsTest : public ArmCoreTest {
protected:
    void SetUp() override
    {
        ArmCoreTest::SetUp();
        ArmResetOptions();
    }

    // Runs the pass over the words; returns what it left.
    std::vector<std::string> Parse(std::vector<std::string> words)
    {
        // Index 0 stands for the program name, which is why reading back starts at 1. The pointers
        // in argv refer to the strings in words, so words must not grow once they are taken.
        words.insert(words.begin(), "ostrix");
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // The pass sets the argv entry of a word it has consumed to null, including a value such
        // as the one after -sp. What is still non-null afterwards is what it left.
        ArmParseOptions((int32_t)argv.size(), argv.data());
        std::vector<std::string> left;
        for (size_t i = 1; i < argv.size(); i++) {
            if (argv[i])
                left.push_back(argv[i]);
        }
        return left;
    }

    void SelectFromOptions()
    {
        arm_services.entry = 0x8000;
        SelectProcessorType();
    }
};

TEST_F(OptionsTest, ConsumedWordsAreCleared)
{
    const auto left = Parse({"-cpu=arm9", "-Cfoo", "-X12", "-sp", "0x10000", "-nocond", "-T3",
                             "prog", "-unknown", "-semihost", "-shm"});
    EXPECT_EQ(left, (std::vector<std::string>{"-Cfoo", "-X12", "-T3", "prog", "-unknown", "-shm"}));
    EXPECT_EQ(ArmProcessorModel, 6u);
    EXPECT_EQ(ArmInitialStackPointer(), 0x10000u);
    EXPECT_EQ(ArmNoCondFlag, 1u);
    EXPECT_EQ(ArmSemihostFlag, 1u);
    EXPECT_TRUE(sim_state.alloc_on_access);
    EXPECT_TRUE(DebugFlag(93));
    ArmNoCondFlag = 0;
    ArmSemihostFlag = 0;
}

TEST_F(OptionsTest, CortexM3WithFpu)
{
    Parse({"-cpu=cortexm3", "-fpu"});
    SelectFromOptions();
    EXPECT_EQ(ArmProcessorModel, 37u);
    EXPECT_EQ(ArmFpuType, (uint32_t)ARM_FPU_VFP);
    EXPECT_EQ(ArmFeatNoArmState, 1u);
    EXPECT_EQ(ArmFeatMicrocontroller, 1u);
    EXPECT_EQ(ArmFeatArmV5TE, 0u);
    EXPECT_EQ(ArmFeatDivide, 1u);
    EXPECT_EQ(ArmFeatPcPlus8, 1u);
    EXPECT_EQ(ArmFeatUnaligned, 1u);
    // The entry 0x8000 is even, yet the T bit must be set: a processor without ARM state can only
    // start in Thumb state.
    EXPECT_NE(ArmReadCpsr() & ARM_CPSR_T, 0u);
}

TEST_F(OptionsTest, ProcessorsAndTheirFeatureSets)
{
    struct Case {
        const char *word;
        uint32_t model;
        uint32_t fpu;
        uint32_t v5te, v6, v7, divide, longmul;
    };
    // The decimal id 131109 is 0x20025; its low byte 0x25 is 37, the model that -cpu=cortexm3
    // selects above. The row agrees with that test: divide, but no ArmV5TE.
    const Case cases[] = {
        {"-cpu=arm7500fe", 0, 1, 0, 0, 0, 0, 0},
        {"-cpu=arm7m", 1, 0, 0, 0, 0, 0, 1},
        {"-cpu=xscale", 9, 0, 1, 0, 0, 0, 1},
        {"-cpu=arm11", 10, 0, 1, 1, 0, 0, 1},
        {"-cpu=pj4v6", 52, 0, 1, 1, 0, 1, 1},
        {"-cpu=cortexa9", 48, 0, 1, 1, 1, 1, 1},
        {"-cpu=cortexm4f", 68, 0, 1, 1, 1, 1, 1},
        {"-cpu=__QVX_TARGETID_131109", 0x25, 2, 0, 0, 0, 1, 1},
        // Without "-cpu=" the FPU stays present: a VFP.
        {"-A7T", 2, 2, 0, 0, 0, 0, 1},
        {"-ASA", 4, 2, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        // Options are global: without this reset a row would start from the choices of the row
        // before it, and -A7T and -ASA expect the FPU setting of a fresh start.
        ArmResetOptions();
        Parse({c.word});
        SelectFromOptions();
        EXPECT_EQ(ArmProcessorModel, c.model) << c.word;
        EXPECT_EQ(ArmFpuType, c.fpu) << c.word;
        EXPECT_EQ(ArmFeatArmV5TE, c.v5te) << c.word;
        EXPECT_EQ(ArmFeatArmV6Media, c.v6) << c.word;
        EXPECT_EQ(ArmFeatArmV7, c.v7) << c.word;
        EXPECT_EQ(ArmFeatDivide, c.divide) << c.word;
        EXPECT_EQ(ArmFeatLongMultiply, c.longmul) << c.word;
    }
}

TEST_F(OptionsTest, ExecutableDecidesUnlessAProcessorWasNamed)
{
    ArmExecutable = {9, 0, 0x01000000};
    SelectFromOptions();
    EXPECT_EQ(ArmProcessorModel, 9u);
    EXPECT_EQ(ArmFeatThumb2, 1u);

    ArmResetOptions();
    ArmExecutable = {9, 0, 0};
    Parse({"-cpu=arm10", "-debugcputype"});
    // The capture has to exist before the selection, which reports that the executable says model
    // 9 and -cpu=arm10 says 7. The named model wins.
    MessageCapture messages;
    SelectFromOptions();
    ASSERT_EQ(messages.all().size(), 1u);
    EXPECT_EQ(messages.all()[0].text, "Mismatched cpu type: 9 in executable, 7 specified\n");
    EXPECT_EQ(ArmProcessorModel, 7u);
}

TEST_F(OptionsTest, IllegalModelFallsBackToArm7tm)
{
    // The number goes straight into the global, marked as specified so that the executable does
    // not decide. The fallback is model 2, the one -A7T picks, and the feature flags must follow
    // it.
    ArmProcessorModel = 60;
    ArmOptions.cpu_specified = 1;
    MessageCapture messages;
    SelectFromOptions();
    ASSERT_EQ(messages.all().size(), 1u);
    EXPECT_EQ(messages.all()[0].text, "Illegal processor type: defaulting to ARM_7TM\n");
    EXPECT_EQ(ArmProcessorModel, 2u);
    EXPECT_EQ(ArmFeatSignedLoads, 1u);
    EXPECT_EQ(ArmFeatHalfword, 1u);
    EXPECT_EQ(ArmFeatLongMultiply, 1u);
    EXPECT_EQ(ArmFeatArmV5TE, 0u);
}

TEST_F(OptionsTest, SelectionPlacesPcAndStack)
{
    Parse({"-sp", "0x200000"});
    arm_services.entry = 0x8000;
    // Both are made non-zero first, so the zeros expected below prove that selection clears them.
    ArmInterruptPending[0] = 1;
    ArmInstructionCount = 9;
    SelectProcessorType();
    EXPECT_EQ(ArmReadPc(), 0x8000u);
    EXPECT_EQ(ArmGetReg(13), 0x200000u);
    EXPECT_EQ(ArmReadCpsr(), 0x13u);
    EXPECT_EQ(ArmInterruptPending[0], 0u);
    EXPECT_EQ(ArmInstructionCount, 0u);
    EXPECT_EQ(ArmLastPc, 0xFFFFFFFFu);

    // A Thumb entry (bit 0 set) starts in Thumb state at the even address.
    arm_services.entry = 0x8101;
    SelectProcessorType();
    EXPECT_EQ(ArmReadPc(), 0x8100u);
    EXPECT_NE(ArmReadCpsr() & ARM_CPSR_T, 0u);

    // ROM mode starts at 0 unless the entry is to be used.
    sim_state.reset_start = true;
    SelectProcessorType();
    EXPECT_EQ(ArmReadPc(), 0u);
    EXPECT_EQ(ArmReadCpsr(), 0xD3u);
    sim_state.use_entry = true;
    SelectProcessorType();
    EXPECT_EQ(ArmReadPc(), 0x8100u);
}

TEST_F(OptionsTest, TimerOption)
{
    Parse({"-timer", "100"});
    ASSERT_NE(ArmInterruptTimer, nullptr);
    EXPECT_EQ(ArmInterruptTimer[0], 100);
    EXPECT_EQ(ArmInterruptTimer[1], 100);
    EXPECT_EQ(ArmInterruptTimer[2], 0);
    ArmInterruptTimer = nullptr;
}

TEST_F(OptionsTest, FeatureLevels)
{
    ArmFeatureLevel r;
    SetFeatureLevel(6, &r);
    EXPECT_EQ(r.level, 6u);
    const uint8_t want6[12] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(r.flags[k], want6[k]) << k;
    // The same record is filled again on purpose: going from 7 to 0 shows that a level also clears
    // flags that an earlier one set.
    SetFeatureLevel(7, &r);
    EXPECT_EQ(r.flags[5], 1);
    SetFeatureLevel(0, &r);
    for (uint8_t f : r.flags)
        EXPECT_EQ(f, 0);
}

TEST_F(OptionsTest, TargetIdForTheDebugger)
{
    ArmFeatureLevel none;
    SetFeatureLevel(0, &none);
    EXPECT_EQ(ArmAdjustTargetId(0x1805, &none), 0x1802u);  // model 5 shown as ARM_7TM
    // This id ends in 5 too, but the 2 higher up makes it model 0x25, so it comes back unchanged.
    // 0x31800 below splits the same way: 3 and 0 give 0x30.
    EXPECT_EQ(ArmAdjustTargetId(0x21825, &none), 0x21825u);
    EXPECT_EQ(ArmAdjustTargetId(0x1405, &none), 0x1405u);  // not the ARM family
    EXPECT_STREQ(CpuModelByName(0x1802, &none), "ARM_7TM");
    EXPECT_STREQ(CpuModelByName(0x31800, &none), "ARM_CORTEXA9");  // model 0x30 = 48
}

// The option pass over one word.
void ParseOne(const char *word)
{
    char program[] = "ostrix";
    std::string copy = word;
    char *argv[] = {program, copy.data()};
    ArmParseOptions(2, argv);
}

TEST(UsageDeath, HelpPrintsTheUsageAndSucceeds)
{
    EXPECT_EXIT(ParseOne("-help"), ::testing::ExitedWithCode(0),
                "Usage: ostrix \\[options\\] file\noptions:\n"
                "    -cpu=arm6           ARM6 simulation mode\n");
    EXPECT_EXIT(ParseOne("-h"), ::testing::ExitedWithCode(0), "-nofpu");
}

// -help lists every processor model that the README sends users to with
// -cpu=, and -cpu= takes the names that the README says it takes beyond
// the list.
TEST(UsageRun, HelpListsEveryModelTheReadmeNames)
{
    const std::string readme = ReadWholeFile(OSTRIX_SOURCE_DIR + "/README.md");
    const RunResult help = RunOstrix({"-help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::string listed = help.out + help.err;
    std::set<std::string> named;
    // The name ends at the first character that is no letter or digit. A placeholder written as
    // -cpu=NAME matches too, hence the erase below.
    const std::regex model("-cpu=([A-Za-z][A-Za-z0-9]*)");
    for (std::sregex_iterator m(readme.begin(), readme.end(), model), end; m != end; ++m)
        named.insert((*m)[1]);
    named.erase("NAME");
    EXPECT_GE(named.size(), 7u);
    for (const std::string &name : named)
        EXPECT_TRUE(Has(listed, "    -cpu=" + name + " ")) << name;
    const std::string beyond = "which lists every name `-cpu=` takes but three: `arm7500fe`";
    EXPECT_TRUE(Has(readme, beyond));
    for (const char *name : {"arm7500fe", "strongarm2", "cortexr4f"}) {
        EXPECT_FALSE(Has(listed, std::string("-cpu=") + name + " ")) << name;
        // A refused name exits with 1, as MistakesAreErrors shows, so status 0 proves that the
        // pass took the name and went on to -help.
        const RunResult r = RunOstrix({std::string("-cpu=") + name, "-help"});
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    }
}

TEST(UsageDeath, MistakesAreErrors)
{
    for (const char *word : {"-cpu=arm99", "-A9", "-cpu=__qvx_targetID_x1", "-sp"})
        EXPECT_EXIT(ParseOne(word), ::testing::ExitedWithCode(1),
                    "-V                  Print version of simulator")
            << word;
    // A refused -timer says what it takes in its own line, without the
    // usage list.
    EXPECT_EXIT(ParseOne("-timer"), ::testing::ExitedWithCode(1),
                "^error: -timer needs a number of cycles after it \\(decimal digits, or 0x "
                "and hexadecimal ones\\)\n$");
}

} // namespace
