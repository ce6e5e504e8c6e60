// The option passes and the debug flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_capture.h"
#include "sim/blockcov.h"
#include "sim/simflags.h"
#include "sim/simoptions.h"
#include "sim/sim_fixture.h"

namespace {

using OptionsTest = SimStateTest;

// Entry i has to carry number 149 + i, so the sixteen entries run from 149 to 164 without a gap or
// a repeat. A new entry changes both the count checked here and the highest number.
TEST(DebugFlagNames, TableNamesFlags149To164Once)
{
    ASSERT_EQ(switches_implicit_count, 16);
    for (int32_t i = 0; i < switches_implicit_count; ++i)
        EXPECT_EQ(switches_implicit[i].num, 149 + i) << switches_implicit[i].name;
    FillDebugFlagNames();
    EXPECT_EQ(DebugFlagIndexByName("show_total_cycles"), 151);
    EXPECT_EQ(DebugFlagIndexByName("RandomlyBreakReservations"), 164);
    // Lookup by name heeds case: the capitalised spelling of a name found two lines earlier gives
    // -1. A null name gives -1 as well.
    EXPECT_EQ(DebugFlagIndexByName("Show_Total_Cycles"), -1);
    EXPECT_EQ(DebugFlagIndexByName(nullptr), -1);
}

// Numbers follow the C prefixes, so "0x10" is 16 and "010" is octal 8, and the whole text must be
// used up: "1a" and "16 " fail on what is left over. The highest number taken is 147; "0x94" is
// 148 and fails. Flags from the name table are reached by their names, as "dremixval" gives 157.
TEST(DebugFlagNames, FlagTextNamesANumberBelow148OrAName)
{
    FillDebugFlagNames();
    struct {
        const char *text;
        int32_t flag;
    } cases[] = {
        {"0", 0},        {"147", 147},    {"148", -1},         {"165", -1},
        {"0x10", 16},    {"010", 8},      {"0x94", -1},        {"1a", -1},
        {"16 ", -1},     {"", -1},        {"-1", -1},          {"99999999999999999999", -1},
        {"dremixval", 157}, {"safeaddrval", 163}, {"show_opcode", 149}, {"nosuch", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseDebugFlagText(c.text), c.flag) << "\"" << c.text << "\"";
}

// The loop walks the whole flag range, so a flag that is on by mistake fails the test just as a
// missing default does.
TEST_F(OptionsTest, DefaultFlagsAreExactlyTheFive)
{
    SetDefaultDebugFlags();
    for (int32_t n = 0; n < SIM_DEBUG_FLAG_COUNT; ++n) {
        bool expected = n == 75 || n == 90 || n == 93 || n == 94 || n == 141;
        EXPECT_EQ(DebugFlag(n), expected) << n;
    }
}

// The pre-scan clears the words it uses and leaves the others in place for the parser that runs
// later. It does not stop at a plain word: "-Xdremixval" is taken although "target" stands before
// it.
TEST_F(OptionsTest, PreScanTakesItsOptionsAndLeavesTheRest)
{
    // Flags 90 and 93 are on by default. Finding them off further down proves something only
    // because they start out set here.
    SetDefaultDebugFlags();
    Words w({"prog", "-no_stack_read_checks", "-cosim", "-cov", "region", "-covpath", "/cov",
             "-mcdc", "-Xshow_total_cycles", "-X148", "-unknown", "-kovalit_cov_val",
             "-coverageval", "-sysval", "calls.txt", "-copy_host_envp", "-Z93", "-X0x7", "target",
             "-Xdremixval"});
    MessageCapture messages;
    PreScanOptions(w.argc(), w.argv());

    // One entry for each word, in order. The values at 4, 6 and 14 ("region", "/cov", "calls.txt")
    // go together with their options. What stays is the program name, "-X148", "-unknown" and
    // "target".
    std::vector<bool> cleared = {false, true, true, true, true, true, true, true, true, false,
                                 false, true, true, true, true, true, true, true, false, true};
    for (size_t i = 0; i < cleared.size(); ++i)
        EXPECT_EQ(w.cleared(i), cleared[i]) << w.storage[i];

    EXPECT_FALSE(DebugFlag(90));
    EXPECT_TRUE(sim_state.opts.cosim_requested);
    // No ROM or allocation option is among the words, so these two settings come as a side effect
    // of another option in the list.
    EXPECT_TRUE(sim_state.reset_start);
    EXPECT_TRUE(sim_state.alloc_on_access);
    EXPECT_STREQ(sim_state.opts.covpath, "/cov");
    EXPECT_STREQ(sim_state.opts.cov_region, "region");
    EXPECT_TRUE(IsCoverageSection("region"));
    ClearCoverageRegions();
    EXPECT_TRUE(sim_state.opts.mcdc);
    EXPECT_TRUE(DebugFlag(151));
    EXPECT_TRUE(sim_state.opts.kovalit_cov_val);
    EXPECT_TRUE(sim_state.opts.coverageval);
    EXPECT_STREQ(sim_state.opts.sysval_file, "calls.txt");
    EXPECT_TRUE(sim_state.opts.copy_host_envp);
    EXPECT_FALSE(DebugFlag(93));
    EXPECT_TRUE(DebugFlag(7));
    EXPECT_TRUE(DebugFlag(157));
    // The whole list is compared, which also shows that "-unknown" draws no message from the
    // pre-scan. "-X148" does, and still stays uncleared.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Invalid Xswitch: -X148"});
}

// With a debugger connected the word is neither obeyed nor cleared. The longer pre-scan test takes
// the same word without that setting.
TEST_F(OptionsTest, HostEnvironmentIsNotCopiedForADebugger)
{
    sim_state.debugger_connected = true;
    Words w({"prog", "-copy_host_envp"});
    PreScanOptions(w.argc(), w.argv());
    EXPECT_FALSE(w.cleared(1));
    EXPECT_FALSE(sim_state.opts.copy_host_envp);
}

// Setting one of these flags yields two messages, yet the word counts as applied and the flag does
// go on.
TEST_F(OptionsTest, PerformanceFlagsWarnWhenSetButAreSetAllTheSame)
{
    for (int32_t n : {1, 16, 23, 25, 27}) {
        // A capture for each round keeps the count of two messages per flag, not summed over the
        // loop.
        MessageCapture messages;
        std::string word = "-X" + std::to_string(n);
        EXPECT_TRUE(ApplyDebugFlagWord(word.c_str()));
        EXPECT_TRUE(DebugFlag(n));
        // This has to be an ASSERT, because the next check indexes the first message.
        ASSERT_EQ(messages.texts().size(), 2u) << n;
        EXPECT_EQ(messages.texts()[0],
                  "Xswitch " + std::to_string(n) + " has been disabled for performance reasons --");
    }
    // Flag 16 is still on from the loop, so finding it off shows that "-Z16" worked. Clearing such
    // a flag gives no warning.
    MessageCapture messages;
    EXPECT_TRUE(ApplyDebugFlagWord("-Z16"));
    EXPECT_FALSE(DebugFlag(16));
    EXPECT_TRUE(messages.texts().empty());
}

// A word naming flag 83 leaves a mark that the command line dealt with it, even when the word
// turns the flag off.
TEST_F(OptionsTest, Flag83FromTheCommandLineIsRememberedUntilSyscallsOff)
{
    EXPECT_TRUE(ApplyDebugFlagWord("-Z83"));
    EXPECT_TRUE(sim_state.opts.flag83_from_cmdline);
    // The flag is put back on by hand, so that its being off at the end can only come from
    // "-syscalls_off", which also drops the mark.
    SetDebugFlag(83, true);
    Words w({"prog", "-syscalls_off"});
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_FALSE(DebugFlag(83));
    EXPECT_FALSE(sim_state.opts.flag83_from_cmdline);
    EXPECT_TRUE(sim_state.opts.syscalls_off);
}

// An unknown option is cleared like a known one, after one message. The first word without a dash
// ends the parse, so "-fast" behind "prog" is left to the program and the decode cache setting
// stays untouched.
TEST_F(OptionsTest, MainParserClearsEveryWordItLooksAtAndStopsAtTheProgram)
{
    Words w({"ostrix", "-w", "-bogus", "-lynx", "prog", "-fast", "arg"});
    MessageCapture messages;
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_TRUE(w.cleared(1));
    EXPECT_TRUE(w.cleared(2));
    EXPECT_TRUE(w.cleared(3));
    EXPECT_FALSE(w.cleared(4));
    EXPECT_FALSE(w.cleared(5));
    EXPECT_FALSE(w.cleared(6));
    EXPECT_TRUE(sim_state.opts.w_option);
    EXPECT_TRUE(sim_state.opts.lynxos);
    EXPECT_FALSE(sim_state.opts.decode_cache_set);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"SIM-ARM: Unknown option: <-bogus>"});
}

// All four options start from reset and allocate on access. They differ in the rest: "-rom2" alone
// keeps flag 90 and sets the second entry, "-rom_use_entry" alone starts at the program's entry,
// and plain "-rom" leaves the romboot mode off.
TEST_F(OptionsTest, RomOptionsSetTheResetStartModes)
{
    struct {
        const char *word;
        bool use_entry, flag90, second, romboot;
    } cases[] = {
        {"-rom", false, false, false, false},
        {"-romboot", false, false, false, true},
        {"-rom2", false, true, true, true},
        {"-rom_use_entry", true, false, false, true},
    };
    for (const auto &c : cases) {
        // The options write to global state, so each row needs a fresh start. The defaults come
        // after the reset and turn flag 90 on; a false in that column therefore means the option
        // turned it off.
        Reset();
        SetDefaultDebugFlags();
        Words w({"ostrix", c.word});
        ParseSimOptions(w.argc(), w.argv());
        SCOPED_TRACE(c.word);
        EXPECT_TRUE(sim_state.reset_start);
        EXPECT_TRUE(sim_state.alloc_on_access);
        EXPECT_EQ(sim_state.use_entry, c.use_entry);
        EXPECT_EQ(DebugFlag(90), c.flag90);
        EXPECT_EQ(sim_state.opts.second_rom_entry, c.second);
        EXPECT_EQ(sim_state.opts.romboot_mode, c.romboot);
    }
}

// The "-L" option is recognised with text after it, and gives byte order 0. The numbers of
// "-dbp16" and "-E12" are read from the option word itself.
TEST_F(OptionsTest, ByteOrderAllocationAndProfileWidth)
{
    SetDefaultDebugFlags();
    Words w({"ostrix", "-Lsomething", "-noallocmem", "-allocmem", "-dbp16", "-E12", "-shm"});
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_EQ(sim_state.byte_order, 0);
    EXPECT_TRUE(sim_state.byte_order_fixed);
    // "-noallocmem" wins whatever its place.
    EXPECT_FALSE(sim_state.alloc_on_access);
    EXPECT_EQ(dbp_address_bits, 16);
    EXPECT_EQ(sim_state.opts.e_value, 12);
    // The page size was not touched before the parse, so "-shm" raises it to 0x10000, which is
    // 65536.
    EXPECT_EQ(sim_page_size, 0x10000);

    // A byte order can be fixed once per run. Without the reset, "-B" would meet the one that "-L"
    // fixed and end the process.
    Reset();
    SetDefaultDebugFlags();
    Words w2({"ostrix", "-B"});
    ParseSimOptions(w2.argc(), w2.argv());
    EXPECT_EQ(sim_state.byte_order, 1);
    // No "-dbp" word was given this time, so this is the width that holds by default.
    EXPECT_EQ(dbp_address_bits, 32);
}

// A page size set before the parse counts as chosen, and "-shm" leaves it at 8192 instead of
// raising it to 0x10000.
TEST_F(OptionsTest, ShmKeepsAPageSizeThatWasChanged)
{
    sim_page_size = 8192;
    Words w({"ostrix", "-shm"});
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_EQ(sim_page_size, 8192);
    EXPECT_TRUE(sim_state.opts.shm);
}

// The addresses are read in hexadecimal or decimal, and each value is used up with its option, so
// the first parse gets as far as "prog" at index 5.
TEST_F(OptionsTest, DataAndTextAddressesOnlyWithoutADebugger)
{
    Words w({"ostrix", "-data", "0x2000", "-text", "4096", "prog"});
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_EQ(sim_state.data_address, 0x2000u);
    EXPECT_EQ(sim_state.text_address, 4096u);
    EXPECT_FALSE(w.cleared(5));

    Reset();
    sim_state.debugger_connected = true;
    Words w2({"ostrix", "-data", "0x2000", "-w"});
    MessageCapture messages;
    ParseSimOptions(w2.argc(), w2.argv());
    EXPECT_EQ(sim_state.data_address, 0u);
    // The address word is left and ends the parse.
    EXPECT_FALSE(w2.cleared(2));
    EXPECT_FALSE(w2.cleared(3));
    // The refused option gives its two lines of advice and then is reported as unknown too, so
    // three messages come from one word.
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"-data command ignored:\n",
                                        "use PANDO command line option: -data address\n",
                                        "SIM-ARM: Unknown option: <-data>"}));
}

// The first parse mixes plain switches with two bad values. Zero is no valid maximum and "x" no
// seed; each gets a message, the settings stay as they were, and the words after them are still
// handled.
TEST_F(OptionsTest, DtraceValidationSettings)
{
    Words w({"ostrix", "-dtv_fuzz", "-dtv_interrupts", "-dtv_fuzz_max=0", "-dtv_seed=x",
             "-dtv_stepping", "-dtrace_validate", "-force_large_timestamps",
             "-trace_suppress_tids"});
    MessageCapture messages;
    ParseSimOptions(w.argc(), w.argv());
    EXPECT_TRUE(SimTraceOptions.dtv_fuzz);
    EXPECT_TRUE(SimTraceOptions.dtv_interrupts);
    EXPECT_EQ(SimTraceOptions.dtv_fuzz_max, 0);
    EXPECT_FALSE(SimTraceOptions.dtv_seed_given);
    EXPECT_TRUE(SimTraceOptions.dtv_stepping);
    EXPECT_TRUE(SimTraceOptions.dtrace_validate);
    // This is 2 to the power 62, less one.
    EXPECT_EQ(SimTraceOptions.timestamp_base, 0x3fffffffffffffffULL);
    EXPECT_TRUE(SimTraceOptions.suppress_tids);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid argument to -dtv_fuzz_max: 0",
                                        "Invalid argument to -dtv_seed: x"}));

    // The same two options with good values, parsed on top of the first settings. The seed counts
    // as given only now, since the bad one left that mark off.
    Words w2({"ostrix", "-dtv_fuzz_max=250", "-dtv_seed=77"});
    ParseSimOptions(w2.argc(), w2.argv());
    EXPECT_EQ(SimTraceOptions.dtv_fuzz_max, 250);
    EXPECT_EQ(SimTraceOptions.dtv_seed, 77u);
    EXPECT_TRUE(SimTraceOptions.dtv_seed_given);
}

// A later item overrides an earlier one of its kind: "8x1" replaces "16x2" and leaves both widths
// at 8. A bare number becomes the base address, and a word of no other form the chip name.
TEST_F(OptionsTest, FlashItemsAreTakenLeftToRight)
{
    ParseFlashOptions("file=/tmp/flash.bin,0x10000000,16x2,align32,am29lv160,8x1");
    EXPECT_TRUE(flash_options.reinit);
    EXPECT_STREQ(flash_options.file, "/tmp/flash.bin");
    EXPECT_EQ(flash_options.base, 0x10000000u);
    EXPECT_EQ(flash_options.bus_width, 8);
    EXPECT_EQ(flash_options.chip_width, 8);
    EXPECT_EQ(flash_options.align, 32);
    EXPECT_STREQ(flash_options.chip, "am29lv160");
}

// The null at index 1 stands for a word that an earlier pass used up, and is skipped. "-late" is
// reported and passed over without ending the run, so the answer is index 3, and "a1" is not
// looked at.
TEST_F(OptionsTest, ProgramArgumentIsTheFirstWordLeft)
{
    Words w({"ostrix", "gone", "-late", "prog", "a1"});
    w.ptrs[1] = nullptr;
    MessageCapture messages;
    EXPECT_EQ(FindProgramArgument(w.argc(), w.argv(), nullptr), 3);
    EXPECT_STREQ(sim_state.program_name, "prog");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"SIM-ARM: illegal option <-late>."});
}

// The simulator's words end at the first word that is neither an option
// nor an option's value: the program's file name, from which on every word
// is the program's.
TEST(OptionWords, EndAtTheProgramsFileName)
{
    // The expected end is the index of the program's word, or the number of words when there is no
    // program. In the second row "prog" stands at index 3. The "PID" row shows that the command
    // after "-C" is matched without regard to case.
    const struct {
        std::vector<const char *> words;
        int32_t end;
    } cases[] = {
        {{"ostrix", "prog", "-vfp", "-sp", "0x400000", "-h"}, 1},
        {{"ostrix", "-semihost", "-cpu=arm9e", "prog", "-Xdremixval"}, 3},
        {{"ostrix", "-sp", "0x400000", "-page", "4096", "-timer", "9", "prog"}, 7},
        {{"ostrix", "-heap_ceiling", "64", "-memory_ceiling", "2048", "prog"}, 5},
        {{"ostrix", "-cov", "r", "-covpath", "d", "-sysval", "f", "prog", "-sysval", "g"}, 7},
        {{"ostrix", "-o", "out", "-flash", "file=f", "-simio", "a", "-simio_log", "b", "-simext",
          "c", "-tftp", "t", "-data", "0x10", "-text", "0x20", "prog"},
         17},
        {{"ostrix", "-C", "alloc 0 0x1000", "-Ccycles", "prog"}, 4},
        {{"ostrix", "-C", "pic", "0x1000", "-C", "PID", "0x500000", "prog"}, 7},
        // A command beginning "pic" or "pid" takes the next word with it,
        // as the main parser joins them.
        {{"ostrix", "-C", "picbase", "0x1000", "prog"}, 4},
        {{"ostrix", "-QVXZArmTranslation", "-T5", "-X8", "prog", "-o", "x"}, 4},
        // Without a program (a debugger loads it) every word is the
        // simulator's; an option's value may be missing at the end.
        {{"ostrix", "-semihost", "-sp"}, 3},
        {{"ostrix", "-C"}, 2},
        {{"ostrix"}, 1},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *w : c.words)
            argv.push_back(const_cast<char *>(w));
        // The closing null mirrors the argv of main and is not counted in the length passed on.
        argv.push_back(nullptr);
        EXPECT_EQ(OptionWordsEnd((int32_t)c.words.size(), argv.data()), c.end)
            << c.words.size() << " words, the last " << c.words.back();
    }
}

TEST_F(OptionsTest, MissingProgramArgumentEndsTheRun)
{
    Words w({"ostrix"});
    // The call ends the process, so it runs in a child of the test, and the text is matched
    // against the child's standard error.
    EXPECT_EXIT(FindProgramArgument(w.argc(), w.argv(), nullptr), ::testing::ExitedWithCode(1),
                "No file name specified.");
}

// Both byte order options in one command line are fatal, whereas the pre-scan ends the run for
// "-smp" even behind "prog", because it reads past the program's name.
TEST_F(OptionsTest, FatalOptionErrorsEndWithStatusOne)
{
    EXPECT_EXIT(
        {
            Words w({"ostrix", "-L", "-B"});
            ParseSimOptions(w.argc(), w.argv());
        },
        ::testing::ExitedWithCode(1), "Byte sex already fixed!");
    EXPECT_EXIT(
        {
            Words w({"ostrix", "prog", "-smp"});
            PreScanOptions(w.argc(), w.argv());
        },
        ::testing::ExitedWithCode(1), "-smp is no longer supported");
}

} // namespace
