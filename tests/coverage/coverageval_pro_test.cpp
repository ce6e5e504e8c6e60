// The comparison of the simulation with the .pro files a list names.
#include <gtest/gtest.h>

#include <fstream>

#include "coverage/covval_fixture.h"
#include "coverage/profdata.h"

namespace {

// Checks how simulated execution and branch counts are compared with .pro files on disk. Each case
// puts counts straight into the validator's maps, writes one or more .pro files through the global
// profile state, names them in a list file and matches the exact messages the comparison emits.
// The fixture's validator has to exist before a list is compared, since the comparison works on
// the global one. The last test has no fixture and covers the case where no validator exists.
struct ProFile {
    std::vector<ProfCount> blocks;
    std::vector<ProfBlockDestinations> destinations;
};

// Writes a version-8 .pro with one section [0x1000, 0x1040) of 4 bytes per
// bucket.
void WritePro(const std::string &path, const ProFile &f)
{
    // The profile state is global, so it is reset first; otherwise sections, blocks or
    // destinations of the file written before would still be in it.
    ProfData() = ProfState();
    ProfSettings settings;
    const uint16_t one = 1;
    // True on a little-endian host, where the low byte of the 16-bit 1 is stored first.
    settings.swap = *reinterpret_cast<const uint8_t *>(&one) == 1;
    ProfSetSettings(settings);
    ProfState &s = ProfData();
    s.head[PH_VERSION] = 8;
    s.address_size = 32;
    s.sections = {{0x1000, 0x1040, 4, 4, 0, {0, 4}}};
    // The section's 0x40 bytes at 4 bytes per bucket give 16 buckets of 8 bytes; the extra one,
    // index 16, is set to all ones below.
    s.samples = {std::vector<uint8_t>((16 + 1) * 8)};
    ProfSetBucket(s.samples[0], 16, ~0ull);
    s.block_list.assign(f.blocks.begin(), f.blocks.end());
    s.head[PH_BCOUNTS] = static_cast<uint32_t>(f.blocks.size());
    s.destinations = f.destinations;
    ProfSetProFileName(path.c_str());
    WriteProfileData();
}

class ProComparison : public ::testing::Test {
protected:
    // Members are built in declaration order, so image_ must stay declared before v_, which reads
    // it. The one procedure is [0x1000, 0x1040), and "_start" takes its last 0x10 bytes.
    ProComparison() : image_(MakeImage()), v_(image_, {{0x1000, 0x40}}) {}
    static CovElf MakeImage()
    {
        CovElf image;
        image.function("_start", 0x1030, 0x10);
        return image;
    }
    std::string Pro(const ProFile &f)
    {
        // Kept in files_ so that the TempFile lives until the fixture ends, because callers hold
        // just its path.
        files_.push_back(std::make_unique<TempFile>(std::vector<uint8_t>{}, "ostrix_cmp"));
        WritePro(files_.back()->path, f);
        return files_.back()->path;
    }
    std::string List(const std::string &text)
    {
        files_.push_back(std::make_unique<TempFile>(std::vector<uint8_t>(text.begin(), text.end()), "ostrix_list"));
        return files_.back()->path;
    }
    // The messages of comparing the files a list holds.
    std::vector<std::string> Compare(const std::string &list_text)
    {
        const std::string list = List(list_text);
        MessageCapture capture;
        coverageval_compare_pro_list(list.c_str());
        return capture.texts();
    }
    void Counts(const std::map<uint64_t, uint64_t> &counts)
    {
        for (const auto &c : counts)
            v_->instr_map[c.first] = {4, c.second, ik_normal};
    }

    CovElf image_;
    ValidatorOf v_;
    std::vector<std::unique_ptr<TempFile>> files_;
};

const std::string mismatch = "coverageval: Instruction Execution Count from Kovalit and Simulator Mismatch - ";

TEST_F(ProComparison, InstructionCounts)
{
    // 0x1008 ran 2 times in a block counted 3 times and still passes: a count may fall inside a
    // block. 0x1010 starts its own block and is held to 1.
    Counts({{0x1000, 3}, {0x1004, 3}, {0x1008, 2}, {0x1010, 1}, {0x1014, 1}});
    const std::string good = Pro({{{0x1000, 3}, {0x1010, 1}}, {}});
    EXPECT_TRUE(Compare(good + "\n").empty());
    // Now 0x1008 exceeds its block's 3, and 0x1010 differs from its own entry.
    v_->instr_map[0x1008].count = 4;
    v_->instr_map[0x1010].count = 2;
    EXPECT_EQ(Compare(good),
              (std::vector<std::string>{mismatch + "0x00001008: Sim [4]\tKOValit [3]",
                                        mismatch + "0x00001010: Sim [2]\tKOValit [1]"}));
    // Entries inside "_start" are not compared.
    v_->instr_map.erase(0x1010);
    v_->instr_map.erase(0x1014);
    // The block at 0x1030 claims 9 runs that the simulation lacks, yet lies in "_start" and gives
    // no message. The list line also ends in "\r\n" here, which must not become part of the file
    // name.
    EXPECT_EQ(Compare(Pro({{{0x1000, 3}, {0x1030, 9}}, {}}) + "\r\n"),
              (std::vector<std::string>{mismatch + "0x00001008: Sim [4]\tKOValit [3]"}));
}

TEST_F(ProComparison, BranchDestinations)
{
    Counts({{0x1000, 3}});
    v_->branch_destinations[0x1008] = {{0x2000, 3}};
    v_->branch_destinations[0x1000] = {{0x1004, 3}};  // fall-through: not gathered
    v_->branch_destinations[0x1034] = {{0x1038, 3}};
    const std::string from = "coverageval: Branch count mismatch - From:0x1008, Dest:0x2000, ";
    // A destination the profile lists with count 0 agrees with a simulation that never took it, so
    // 0x3000 needs no simulated entry.
    EXPECT_TRUE(Compare(Pro({{{0x1000, 3}}, {{0x1008, 1, 2, {{0x2000, 3}, {0x3000, 0}}}}})).empty());
    EXPECT_EQ(Compare(Pro({{{0x1000, 3}}, {{0x1008, 1, 1, {{0x2000, 2}}}}})),
              (std::vector<std::string>{from + "ProCount:2, SimCount:3!"}));
    EXPECT_EQ(Compare(Pro({{{0x1000, 3}}, {{0x1008, 1, 2, {{0x2000, 3}, {0x3000, 1}}}}})),
              (std::vector<std::string>{
                  "coverageval: Branch count mismatch - From:0x1008, Dest:0x3000, ProCount:1, SimCount:0!"}));
    // With no destinations in the profile there is no pair of counts to set side by side, so both
    // sets are printed, the second one empty.
    EXPECT_EQ(Compare(Pro({{{0x1000, 3}}, {{0x1008, 1, 0, {}}}})),
              (std::vector<std::string>{"coverageval: Simulator and Kovalit have different destinations from 0x1008!",
                                        "Simulator result:", "    Dest: 0x2000, Count: 3", "Kovalit result:"}));
    // Type 2 and sources in "_start" are not compared; a source before the
    // first block is reported and skipped.
    EXPECT_TRUE(Compare(Pro({{{0x1000, 3}}, {{0x1008, 2, 0, {}}, {0x1034, 1, 0, {}}}})).empty());
    // The first block is at 0x1010, so 0x1008 comes before it, while 0x1040 is the section's
    // exclusive end. The simulated branch at 0x1008 adds no further message.
    EXPECT_EQ(Compare(Pro({{{0x1010, 3}}, {{0x1008, 1, 0, {}}, {0x1040, 1, 0, {}}}})),
              (std::vector<std::string>{mismatch + "0x00001010: Sim [0]\tKOValit [3]",
                                        "coverageval: branch source 0x1008 lies outside the profiled blocks",
                                        "coverageval: branch source 0x1040 lies outside the profiled blocks"}));
}

TEST_F(ProComparison, ListsAndUnreadableFiles)
{
    Counts({{0x1000, 1}});
    const std::string good = Pro({{{0x1000, 1}}, {}});
    const std::string bad = Pro({{{0x1000, 2}}, {}});
    EXPECT_EQ(Compare(""), (std::vector<std::string>{"coverageval: There is no .pro file in the list."}));
    EXPECT_EQ(Compare("/nonexistent/a.pro\n" + bad),
              (std::vector<std::string>{"coverageval: could not read /nonexistent/a.pro",
                                        mismatch + "0x00001000: Sim [1]\tKOValit [2]"}));
    // The unreadable file is not compared as the previous file's data.
    EXPECT_EQ(Compare(bad + "\n/nonexistent/b.pro\n" + good),
              (std::vector<std::string>{mismatch + "0x00001000: Sim [1]\tKOValit [2]",
                                        "coverageval: could not read /nonexistent/b.pro"}));
    {
        MessageCapture capture;
        // A list that cannot be opened gives the same message as an empty one.
        coverageval_compare_pro_list("/nonexistent/list");
        EXPECT_EQ(capture.texts(), (std::vector<std::string>{"coverageval: There is no .pro file in the list."}));
    }
    // A file without blocks is fatal, unlike an unreadable one in a list, which is reported and
    // passed over.
    EXPECT_EQ(FatalOf([&] { coverageval_compare_pro_file(coverageval_validator, Pro({}).c_str()); }),
              "coverageval: Not a valid kovalit pro file!");
}

TEST(ProComparisonWithoutProgram, ReportsAndDoesNothing)
{
    ASSERT_EQ(coverageval_validator, nullptr);
    MessageCapture capture;
    // The missing program is reported before the list is opened, and a null list is reported even
    // before the missing program, which fixes the order of the checks.
    coverageval_compare_pro_list("/nonexistent/list");
    coverageval_compare_pro_list(nullptr);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"coverageval: no program is loaded", "coverageval: Input cmd is NULL!"}));
}

} // namespace
