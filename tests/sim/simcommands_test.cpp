// Simulator commands: their texts, their refusals and what they change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/capture_link.h"
#include "sim/loaderops.h"
#include "sim/run_ostrix.h"
#include "sim/sim_fixture.h"
#include "sim/simcommands.h"

namespace {

// Stands in for the processor behind the command table. The fakes in kFakeOps record in it what a
// command asked for, and the tests read the record back. Start values are chosen to show that
// nothing happened: alloc_length is -1, which no accepted alloc leaves behind, and the cycle
// counts differ from one another, so a text that printed the wrong counter would not match.
struct FakeProcessor {
    uint64_t cycles[5] = {0, 11, 22, 33, 44};
    int clears = 0;
    int resets = 0;
    uint32_t instructions = 1234;
    int32_t timer[4] = {0, 0, 0, 0};
    bool timer_made = false;
    // What the interrupt fake returns. False plays a processor that does not take the interrupt,
    // and the command must then leave the debugger's registers alone.
    bool takes_interrupts = true;
    int raised[2] = {0, 0};
    uint32_t alloc_address = 0;
    int32_t alloc_length = -1;
    int64_t alloc_total = 0;
    std::string cov, dtv_start, dtv_stop, pro_list;
};
// The lambdas in kFakeOps capture nothing, so they reach the fake of the running test through this
// pointer. It must point at a live FakeProcessor before a command is run; SetUp aims it at the
// fixture's own.
FakeProcessor *cpu;

// The entries are positional, so their order must follow the members of SimCommandOps; a member
// added or moved there shifts the lambdas here. The total cycle count is 0x800000FF on purpose: it
// is above the signed 32-bit range, and "cycles total" is expected to print it as signed,
// 2147483903 - 4294967296 = -2147483393.
const SimCommandOps kFakeOps = {
    [](int32_t q) -> uint64_t {
        // Query 0 is the request to clear, not a counter, so it is counted and cycles[0] is not
        // returned. Queries 1 to 4 pick the four kinds of cycle that "cycles" lists.
        if (q == 0) {
            ++cpu->clears;
            return 0;
        }
        return cpu->cycles[q];
    },
    []() -> uint32_t { return 0x800000FFu; },
    []() { return cpu->instructions; },
    []() -> int32_t {
        ++cpu->resets;
        return 1;
    },
    [](int32_t line) {
        ++cpu->raised[line];
        return cpu->takes_interrupts;
    },
    []() -> int32_t * {
        // Notes that the timer was asked for at all, apart from whether a period was stored. The
        // tests use this to tell a number refused early from a service name refused later.
        cpu->timer_made = true;
        return cpu->timer;
    },
    [](uint32_t address, int32_t length) -> int32_t {
        // Address and length keep the last call alone, while the total adds up all calls, because
        // one alloc command may arrive as several pieces. The total is 64 bits wide since the
        // pieces can sum to more than 32 bits hold.
        cpu->alloc_address = address;
        cpu->alloc_length = length;
        cpu->alloc_total += length;
        return 0;
    },
    [](const char *rest) { cpu->cov = rest; },
    [](const char *rest) {
        cpu->dtv_start = rest;
        return true;
    },
    [](const char *rest) { cpu->dtv_stop = rest; },
    [](const char *rest) { cpu->pro_list = rest; },
    nullptr,
};

// Runs commands in this process against the fake processor and a capturing link.
// SimStateTest::Reset does not touch the ops table, the loader's PID offset or the cache models,
// so this fixture sets those itself; a new global that commands change needs the same care.
class SimCommandsTest : public SimStateTest {
protected:
    void SetUp() override
    {
        // Has to come first: Reset zeroes sim_state and clears host_link, so a clock or a link set
        // up before it would be lost.
        SimStateTest::SetUp();
        cpu = &fake;
        sim_command_ops = kFakeOps;
        sim_state.clock_hz = 20000000;
        sim_loader.pid_offset = 0;
        arm_icache = CacheModel{};
        arm_dcache = CacheModel{};
        scope = new CaptureLinkScope();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, with the scope gone before the base class resets the shared
        // state. Emptying the ops table takes away the functions that go through cpu, whose fake
        // ends with this fixture.
        delete scope;
        sim_command_ops = SimCommandOps{};
        arm_icache = CacheModel{};
        arm_dcache = CacheModel{};
        SimStateTest::TearDown();
    }

    // The output of one command, and whether a table had it.
    std::string Run(const char *command, int32_t *found = nullptr)
    {
        // Output and messages are cleared so that the caller sees the text of this one command.
        // The link's regs_changed is not cleared: it adds up over a whole test, and the expected
        // counts there are running totals.
        scope->link.output.clear();
        scope->link.messages.clear();
        const int32_t result = SimDirectCommand(SIM_PROCESS_ID, command);
        if (found)
            *found = result;
        // Text the link received as messages, such as the cache statistics, is not in this result;
        // tests read it from scope->link.messages.
        return scope->link.output;
    }

    FakeProcessor fake;
    // Held by pointer because its life must lie inside that of the base state: made after
    // SimStateTest::SetUp and deleted before SimStateTest::TearDown, which a plain member could
    // not do.
    CaptureLinkScope *scope = nullptr;
};

TEST_F(SimCommandsTest, TextsOfTheCommands)
{
    // The texts are compared exactly, line ends and tabs included. The rows share one fixture and
    // run in order, so a row may meet what an earlier one left in the caches. An empty output
    // means that the command acted or ended without a word, not that it was unknown; an unknown
    // one answers with its whole text in quotes.
    const struct {
        const char *command;
        const char *output;
    } cases[] = {
        {"freq", "clock = 20.0 MHz\n"},
        {"freq 12.5", "clock = 20.0 MHz\nnew clock = 12.5 MHz\n"},
        {"cycles",
         "Number of cycles executes:\n"
         "           non-sequential cycle 11\n"
         "               sequential cycle 22\n"
         "                 internal cycle 33\n"
         " co-processor register transfer 44\n"},
        {"cycles reset", ""},
        {"cycles total", "cycles = -2147483393\n"},
        {"cycles foo", "ARM: Illegal argument \"foo\" to cycles command.\n"},
        {"insts", "Instruction profile:\n\tTotal: 1234\n"},
        {"alloc 0x1000", "Expecting another argument.\n"},
        {"alloc", "Expecting another argument.\n"},
        {"alloc 1 2 3", "Too many arguments.  Ignoring command.\n"},
        {"pidoffset", "Expecting PID offset address.\n"},
        {"reset now", "Too many arguments.  Ignoring command.\n"},
        {"assert_fiq 1", "Too many arguments.  Ignoring command.\n"},
        {"assert_irq 3", "Too many arguments.  Ignoring command.\n"},
        {"timer 5", "Too few arguments.  Ignoring command.\n"},
        {"timer 5 nmi", "Unknown service.  Ignoring command.\n"},
        {"icache", "Need more arguments.\n"},
        {"dcache flush", "SIM-ARM: Illegal argument \"flush\" to cache command.\n"},
        {"dcache line 32", "Warning:  Cache must be disabled!!!!\n"},
        {"icache line", "Usage:  line <bytes>\n\n"},
        {"icache size", "Usage:  size <bytes>\n\n"},
        {"icache inval 3", "Usage:  inval [bank]\n\n"},
        {"icache inval 99999999999999999999", "Usage:  inval [bank]\n\n"},
        {"icache unlock 0", "Usage:  unlock [bank]\n\n"},
        {"icache inval", ""},
        {"icache inval 2", ""},
        {"dcache enable", ""},
        {"smpsync", "Unsupported command.\n"},
        {"smpsync 1 2", ""},
        {"mpstop", "Unsupported command.\n"},
        {"picbase 0x1000", "No command \"picbase 0x1000\"\n"},
        {"pidbase 0x500000", "No command \"pidbase 0x500000\"\n"},
        {"Help", "No command \"Help\"\n"},
        {"", "No command \"\"\n"},
    };
    for (const auto &c : cases) {
        // "freq 12.5" really changes the clock, and freq prints the old value first, so the clock
        // is put back to 20 MHz to keep each row independent of the rows before it.
        sim_state.clock_hz = 20000000;
        EXPECT_EQ(Run(c.command), c.output) << c.command;
    }
}

TEST_F(SimCommandsTest, HelpListsTheCommands)
{
    int32_t found = 0;
    const std::string out = Run("help", &found);
    EXPECT_EQ(found, 1);
    // rfind with start position 0 can match at the very beginning alone, which makes this a test
    // for a prefix.
    EXPECT_EQ(out.rfind("Available commands are:\nhelp\t\t\t- list available commands\n", 0), 0u);
    EXPECT_NE(out.find("timer <count> irq\t- Assert IRQ every <count> instructions.\n\n"),
              std::string::npos);
    // pidoffset is a working command that the help text leaves out.
    EXPECT_EQ(out.find("pidoffset"), std::string::npos);
    // This holds for a command from the debugger. The same "help me" given with -C on the command
    // line is refused for having too many arguments.
    EXPECT_EQ(Run("help me"), out);   // extra words are ignored
}

// The result tells whether the command's name was found, not whether the command succeeded:
// "cycles foo" is refused with a message and still gives 1.
TEST_F(SimCommandsTest, TheResultSaysWhetherATableHadTheCommand)
{
    // Starts at a value that is neither answer, so the first check cannot pass on a stale 0 or 1.
    int32_t found = -1;
    Run("cycles foo", &found);
    EXPECT_EQ(found, 1);
    Run("nosuch 1 2", &found);
    EXPECT_EQ(found, 0);
    // Quoted first words are words too; case matters.
    Run("\"insts\"", &found);
    EXPECT_EQ(found, 1);
    Run("INSTS", &found);
    EXPECT_EQ(found, 0);
}

TEST_F(SimCommandsTest, FreqSetsTheClockByTruncation)
{
    Run("freq 12.5");
    EXPECT_EQ(sim_state.clock_hz, 12500000u);
    EXPECT_EQ(scope->link.regs_changed, 1);
    // 33.3 has no exact binary form. Times a million it comes out just under 33300000, and
    // dropping the fraction gives 33299999, where rounding would give 33300000. 12.5 is exact and
    // shows no such loss.
    Run("freq 33.3");
    EXPECT_EQ(sim_state.clock_hz, 33299999u);
    // One argument too many: the clock stays as it was and the debugger is not told again, so the
    // count of register changes remains 2.
    Run("freq 1 2");
    EXPECT_EQ(sim_state.clock_hz, 33299999u);
    EXPECT_EQ(scope->link.regs_changed, 2);
}

TEST_F(SimCommandsTest, CommandsReachTheProcessorAndTheLoaderValues)
{
    Run("cycles reset");
    EXPECT_EQ(fake.clears, 1);
    Run("reset");
    EXPECT_EQ(fake.resets, 1);
    EXPECT_EQ(scope->link.regs_changed, 1);
    Run("alloc 0x2000 0x100");
    EXPECT_EQ(fake.alloc_address, 0x2000u);
    EXPECT_EQ(fake.alloc_length, 0x100);
    Run("pidoffset 0x8000");
    EXPECT_EQ(sim_loader.pid_offset, 0x8000u);
    // Refused for its second argument, so the offset from the command before must still be there.
    Run("pidoffset 0x9000 1");
    EXPECT_EQ(sim_loader.pid_offset, 0x8000u);

    // Interrupts: a taken one tells the debugger about the registers.
    Run("assert_irq");
    // The running total is now 3: one from reset, one from each interrupt taken. The cycles reset,
    // alloc and pidoffset in between added none.
    Run("assert_fiq");
    EXPECT_EQ(fake.raised[0], 1);
    EXPECT_EQ(fake.raised[1], 1);
    EXPECT_EQ(scope->link.regs_changed, 3);
    fake.takes_interrupts = false;
    Run("assert_irq");
    EXPECT_EQ(scope->link.regs_changed, 3);

    // Controller mode takes the number and raises nothing.
    SetDebugFlag(67, true);
    // With debug flag 67 set, assert_irq accepts an interrupt number and stores it; without the
    // flag the same extra word is answered with "Too many arguments".
    EXPECT_EQ(Run("assert_irq 7"), "");
    EXPECT_EQ(assert_irq_number, 7u);
    Run("assert_irq");
    // The fake counts attempts, so raised[0] is 1 from the interrupt taken and 1 from the one
    // refused. Still 2 here means that neither assert_irq in controller mode reached the
    // processor.
    EXPECT_EQ(fake.raised[0], 2);
}

// The timer is an array of two pairs, elements 0 and 1 for IRQ and 2 and 3 for FIQ. A command
// writes the period to both elements of its own pair and must leave the other pair as it is.
TEST_F(SimCommandsTest, TimerSetsOnePairAndIsMadeEvenForAnUnknownService)
{
    Run("timer 100 irq");
    EXPECT_EQ(fake.timer[0], 100);
    EXPECT_EQ(fake.timer[1], 100);
    Run("timer 0040 fiq");   // decimal, as scripts pad it
    // Reading 0040 as octal would have given 32.
    EXPECT_EQ(fake.timer[2], 40);
    Run("timer 30 fiq");
    EXPECT_EQ(fake.timer[2], 30);
    EXPECT_EQ(fake.timer[3], 30);
    EXPECT_EQ(fake.timer[0], 100);
    Run("timer 0 irq");      // turns the IRQ timer off
    EXPECT_EQ(fake.timer[0], 0);
    EXPECT_EQ(fake.timer[2], 30);
    // The fixture's fake has had its timer made by the commands above, so a new one is needed to
    // see timer_made go from false to true. The number 5 is valid, so the command gets as far as
    // the timer before it finds that it does not know the service, and no period is stored.
    FakeProcessor fresh;
    cpu = &fresh;
    Run("timer 5 nmi");
    EXPECT_TRUE(fresh.timer_made);
    EXPECT_EQ(fresh.timer[0], 0);
    EXPECT_EQ(fresh.timer[2], 0);
    // fresh ends with this function, and TearDown runs after it, so the pointer goes back to the
    // fixture's own fake while both still exist.
    cpu = &fake;
}

// The period is read as "-timer" reads its own: decimal digits, a leading 0
// padding them, or 0x and hexadecimal ones, after an optional +. A debugger's command with a
// word after the service sets the timer all the same, as it always has.
TEST_F(SimCommandsTest, ThePeriodIsReadAsTimerReadsIt)
{
    const struct {
        const char *command;
        int32_t period;
    } cases[] = {
        {"timer 40 irq", 40},          {"timer 0040 irq", 40},
        {"timer 040 irq", 40},         {"timer 0x28 irq", 40},
        {"timer 0X28 irq", 40},        {"timer 0x0028 irq", 40},
        {"timer 0x7FFFFFFF irq", 2147483647}, {"timer 2147483647 irq", 2147483647},
        {"timer 0x0 irq", 0},          {"timer 00 irq", 0},
        {"timer 0xa irq extra", 10},   {"timer +40 irq", 40},
        {"timer +0x28 irq", 40},
    };
    for (const auto &c : cases) {
        // Set to -1 before each row so that a command that stored nothing would show, also in the
        // rows that expect 0 and in those that repeat the 40 of the row before.
        fake.timer[0] = fake.timer[1] = -1;
        EXPECT_EQ(Run(c.command), "") << c.command;
        EXPECT_EQ(fake.timer[0], c.period) << c.command;
        EXPECT_EQ(fake.timer[1], c.period) << c.command;
    }
}

// Every numeric argument is read whole and must lie in its range, or the
// command says one line naming the text and changes nothing; the same
// words in range still act.
TEST_F(SimCommandsTest, ANumberArgumentOutOfItsRangeOrNoNumberIsRefused)
{
    const std::string period = ": the interrupt period is 1 to 2147483647 cycles, or 0 for none\n";
    const std::string decimal =
        ": not a number of cycles (decimal digits, or 0x and hexadecimal ones)\n";
    const std::string clock = ": the clock frequency is 0.000001 to 18000000000000 MHz\n";
    // The line names the command and the argument at fault, not the whole text: "timer 20000abc
    // irq" is reported without its service. A number too large for its type is still a number and
    // gets the range text, as 99999999999999999999 does. "timer -1 nmi" complains of the number,
    // so that is checked before the service. 0xFFFFF000 + 0x1001 ends at 0x100000001, one byte
    // beyond the address space, though each argument is in range by itself.
    const struct {
        const char *command;
        std::string line;
    } cases[] = {
        {"timer 20000abc irq", "timer 20000abc" + decimal},
        {"timer 2000O irq", "timer 2000O" + decimal},
        {"timer -5 irq", "timer -5" + decimal},
        {"timer +-5 irq", "timer +-5" + decimal},
        {"timer + irq", "timer +" + decimal},
        {"timer 0x1g irq", "timer 0x1g" + decimal},
        {"timer 0x80000000 irq", "timer 0x80000000" + period},
        {"timer 4294967296 irq", "timer 4294967296" + period},
        {"timer 2147483648 fiq", "timer 2147483648" + period},
        {"timer 99999999999999999999 fiq", "timer 99999999999999999999" + period},
        {"timer \"\" irq", "timer \"\"" + decimal},
        {"timer 0x fiq", "timer 0x" + decimal},
        {"timer 20000abc fiq", "timer 20000abc" + decimal},
        {"timer -1 nmi", "timer -1" + decimal},
        {"alloc 0x1000 0", "alloc 0: a size is 1 to 0xFFFFFFFF bytes\n"},
        {"alloc 0x1000 4k", "alloc 4k: not a number\n"},
        {"alloc 0 0x100000000", "alloc 0x100000000: a size is 1 to 0xFFFFFFFF bytes\n"},
        {"alloc 0x100000000 16", "alloc 0x100000000: an address is 0 to 0xFFFFFFFF\n"},
        {"alloc -4096 16", "alloc -4096: an address is 0 to 0xFFFFFFFF\n"},
        {"alloc 0xFFFFF000 0x1001",
         "alloc 0xFFFFF000 0x1001: the range runs past the top of the address space at "
         "0xFFFFFFFF\n"},
        {"freq 12.5MHz", "freq 12.5MHz: not a number\n"},
        {"freq \"\"", "freq \"\": not a number\n"},
        {"freq 0", "freq 0" + clock},
        {"freq -20", "freq -20" + clock},
        {"freq 0.0000001", "freq 0.0000001" + clock},
        {"freq 1e14", "freq 1e14" + clock},
        {"freq nan", "freq nan" + clock},
        {"pidoffset 0x8000x", "pidoffset 0x8000x: not a number\n"},
        {"pidoffset 0x100000000", "pidoffset 0x100000000: a PID offset is 0 to 0xFFFFFFFF\n"},
        {"icache size 1k", "icache size 1k: not a number\n"},
        {"dcache size 0", "dcache size 0: a size is 1 to 2147483647 bytes\n"},
        {"dcache line -32", "dcache line -32: a size is 1 to 2147483647 bytes\n"},
        {"icache inval 1x", "icache inval 1x: not a number\n"},
        {"dcache unlock two", "dcache unlock two: not a number\n"},
        {"smpsync one", "smpsync one: not a number\n"},
        {"smpsync 1 0", "smpsync 0: a count is 1 to 2147483647\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run(c.command), c.line) << c.command;
        // A refused period is caught before the timer is asked for, unlike an unknown service
        // after a good number, which does make the timer.
        EXPECT_FALSE(fake.timer_made) << c.command;
    }
    // Checked once after all rows: each value must still be the one SetUp or the fake started
    // with, so a single row that acted despite its message fails here.
    EXPECT_EQ(fake.alloc_length, -1);
    EXPECT_EQ(sim_state.clock_hz, 20000000u);
    EXPECT_EQ(sim_loader.pid_offset, 0u);
    EXPECT_EQ(arm_dcache.size, 0);
    EXPECT_EQ(scope->link.regs_changed, 0);

    // Interrupt-controller mode's number.
    SetDebugFlag(67, true);
    // The fixture does not set this number, so it is cleared here; otherwise a value left by
    // another test could hide that a refused command stored something.
    assert_irq_number = 0;
    EXPECT_EQ(Run("assert_irq 7x"), "assert_irq 7x: not a number\n");
    EXPECT_EQ(Run("assert_irq 0x100000000"),
              "assert_irq 0x100000000: an interrupt number is 0 to 0xFFFFFFFF\n");
    EXPECT_EQ(assert_irq_number, 0u);
    EXPECT_EQ(Run("assert_irq 0xFFFFFFFF"), "");
    EXPECT_EQ(assert_irq_number, 0xFFFFFFFFu);
    SetDebugFlag(67, false);

    // The ends of each range act.
    const struct {
        const char *command;
        std::string output;
    } taken[] = {
        {"timer 16 irq", ""},
        {"timer 2147483647 fiq", ""},
        {"alloc 0xFFFFF000 0x1000", ""},
        {"alloc 0 0xFFFFFFFF", ""},
        {"freq 0.000001", "clock = 20.0 MHz\nnew clock = 0.0 MHz\n"},
        {"pidoffset 0xFFFFFFFF", ""},
        {"dcache size 2147483647", ""},
        {"smpsync 0xFFFFFFFF 1", ""},
    };
    for (const auto &c : taken)
        EXPECT_EQ(Run(c.command), c.output) << c.command;
    EXPECT_EQ(fake.timer[0], 16);
    EXPECT_EQ(fake.timer[1], 16);
    EXPECT_EQ(fake.timer[2], 2147483647);
    // The whole address space but its last byte, in pieces of 1 GiB.
    EXPECT_EQ(fake.alloc_total, 0x1000 + 0xFFFFFFFFll);
    // The processor's alloc takes a signed 32-bit length, so 0xFFFFFFFF bytes cannot go in one
    // call. The pieces start at 0, 0x40000000, 0x80000000 and 0xC0000000; the last is one byte
    // short of 1 GiB, 0x3FFFFFFF.
    EXPECT_EQ(fake.alloc_address, 0xC0000000u);
    EXPECT_EQ(fake.alloc_length, 0x3FFFFFFF);
    // 0.000001 MHz is 1 Hz, the lowest clock accepted. The command's text shows it as 0.0 MHz
    // because it prints one decimal.
    EXPECT_EQ(sim_state.clock_hz, 1u);
    EXPECT_EQ(sim_loader.pid_offset, 0xFFFFFFFFu);
    EXPECT_EQ(arm_dcache.size, 2147483647);
}

TEST_F(SimCommandsTest, CacheCommandsSetTheSizeAndReportStatistics)
{
    Run("icache size 0x400");
    EXPECT_EQ(arm_icache.size, 0x400);
    // An enabled cache refuses a new size, and the size set before, 0x400, must survive the
    // refusal.
    arm_icache.enabled = 1;
    EXPECT_EQ(Run("icache size 8"), "Warning:  Cache must be disabled!!!!\n");
    EXPECT_EQ(arm_icache.size, 0x400);

    Run("icache stats");
    // Statistics arrive as messages, not as command output, so Run's result is of no use here.
    // 0x400 is printed in decimal as 1024. The data cache's report below has one line more, for
    // write throughs.
    EXPECT_EQ(scope->link.messages,
              " is enabled.\n\tcache size: 1024\n\tcache line/entry size: 0\n"
              "\tcache hits:            0\n\tcache misses:          0\n\n");
    arm_dcache.hits = 5;
    Run("dcache stats");
    EXPECT_EQ(scope->link.messages,
              " is enabled.\n\tcache size: 0\n\tcache line/entry size: 0\n"
              "\tcache hits:            5\n\tcache misses:          0\n"
              "\tcache write throughs:            0\n\n");
}

TEST_F(SimCommandsTest, TargetCommandsGoToTheirSubsystems)
{
    // Each of these commands hands the words after its name to its subsystem unchanged, as one
    // string, which is empty when nothing follows.
    Run("cov whatever");
    EXPECT_EQ(fake.cov, "whatever");
    Run("dtrace_verify_start a b");
    EXPECT_EQ(fake.dtv_start, "a b");
    Run("dtrace_verify_stop");
    EXPECT_EQ(fake.dtv_stop, "");
    // Only with "-kovalit_cov_val".
    Run("kovalit_cov_val list.txt");
    // Without the option the list's name must not reach the processor side; the same command is
    // repeated below with the option set, to show that the option alone makes the difference.
    EXPECT_EQ(fake.pro_list, "");
    sim_state.opts.kovalit_cov_val = true;
    Run("kovalit_cov_val list.txt");
    EXPECT_EQ(fake.pro_list, "list.txt");
}

TEST(SimCommandsExe, CommandsFromTheCommandLine)
{
    const std::string prog = std::string(OSTRIX_ARM_PROGRAMS) + "/bare_syscall.elf";
    const RunResult help = RunOstrix({"-C", "help", "-cpu=arm7tm", prog});
    // Output and errors are joined because this test asks that the text appears, not on which
    // stream.
    EXPECT_NE((help.out + help.err).find("Available commands are:\n"), std::string::npos);
    EXPECT_NE((help.out + help.err).find("dcache <command> [arg]\n"), std::string::npos);

    const RunResult freq = RunOstrix({"-C", "freq 12.5", "-cpu=arm7tm", prog});
    EXPECT_NE((freq.out + freq.err).find("clock = 20.0 MHz\nnew clock = 12.5 MHz\n"),
              std::string::npos);

    const RunResult cycles = RunOstrix({"-C", "cycles total", "-cpu=arm7tm", prog});
    EXPECT_EQ(cycles.out, "Hello from a bare ARM program\n");
    // The command runs before the program's first instruction, so the total is still 0. Its answer
    // is on standard error, which leaves the program's own output exactly as without the command.
    EXPECT_EQ(cycles.err, "cycles = 0\n");
    // The run itself goes on.
    EXPECT_EQ(help.exit_code, 42);
    EXPECT_EQ(freq.exit_code, 42);
    EXPECT_EQ(cycles.exit_code, 42);
}

// A command of the command line that its command refuses, for whatever
// reason, keeps the run from starting, as a refused number does: the
// command answers as it answers a debugger (without one, on standard
// error), then one line names its whole text, what went wrong and what it
// takes; status 1, and the program never runs. The same commands in the
// forms they take run, and so does the program after them.
TEST(SimCommandsExe, ACommandThatRefusesKeepsTheRunFromStarting)
{
    const std::string prog = ArmProgramPath("bare_syscall");
    const std::string ran = "Hello from a bare ARM program\n";
    const std::string error = "ostrix: error: -C ";
    const std::string timer = "; the command takes: timer <count> irq|fiq\n";
    const std::string cache =
        "; the command takes: icache stats|enable|disable|size <bytes>|line <bytes>|inval "
        "[bank]|unlock [bank]\n";
    const std::string no_command = ": no such command; -C help lists the commands\n";
    const std::string few = ": too few arguments";
    const std::string many = ": too many arguments";
    // Rows with an empty answer are mostly commands a debugger may send, such as "timer 100 irq
    // extra", which sets the timer there without complaint; here the extra word alone stops the
    // run. The picbase row gives its value as a separate word, and both the answer and the error
    // show the two joined. "-Ctimer 5000" is the form with the command attached to the option.
    const struct {
        std::vector<std::string> args;
        std::string answer;  // the command's own
        std::string line;
    } refused[] = {
        {{"-C", "timer 5000 iqr"}, "Unknown service.  Ignoring command.\n",
         error + "timer 5000 iqr: no interrupt \"iqr\"" + timer},
        {{"-C", "timer 5000 IRQ"}, "Unknown service.  Ignoring command.\n",
         error + "timer 5000 IRQ: no interrupt \"IRQ\"" + timer},
        {{"-C", "timer 100 nmi"}, "Unknown service.  Ignoring command.\n",
         error + "timer 100 nmi: no interrupt \"nmi\"" + timer},
        {{"-C", "timr 5000 irq"}, "No command \"timr 5000 irq\"\n",
         error + "timr 5000 irq" + no_command},
        {{"-C", "bogus 1 2"}, "No command \"bogus 1 2\"\n", error + "bogus 1 2" + no_command},
        {{"-C", "picbase", "0x1000"}, "No command \"picbase 0x1000\"\n",
         error + "picbase 0x1000" + no_command},
        {{"-C", ""}, "No command \"\"\n", error + no_command},
        {{"-C", "timer 5000"}, "Too few arguments.  Ignoring command.\n",
         error + "timer 5000" + few + timer},
        {{"-C", "timer"}, "Too few arguments.  Ignoring command.\n", error + "timer" + few + timer},
        {{"-Ctimer 5000"}, "Too few arguments.  Ignoring command.\n",
         error + "timer 5000" + few + timer},
        {{"-C", "timer 100 irq extra"}, "", error + "timer 100 irq extra" + many + timer},
        {{"-C", "alloc 0x40000000"}, "Expecting another argument.\n",
         error + "alloc 0x40000000" + few + "; the command takes: alloc <addr> <size>\n"},
        {{"-C", "alloc 0x40000000 16 16"}, "Too many arguments.  Ignoring command.\n",
         error + "alloc 0x40000000 16 16" + many + "; the command takes: alloc <addr> <size>\n"},
        {{"-C", "freq 12.5 MHz"}, "Too many arguments.  Ignoring command.\n",
         error + "freq 12.5 MHz" + many + "; the command takes: freq [<MHz>]\n"},
        {{"-C", "reset now"}, "Too many arguments.  Ignoring command.\n",
         error + "reset now" + many + "; the command takes: reset\n"},
        {{"-Cpidoffset"}, "Expecting PID offset address.\n",
         error + "pidoffset" + few + "; the command takes: pidoffset <offset>\n"},
        {{"-C", "assert_irq 3"}, "Too many arguments.  Ignoring command.\n",
         error + "assert_irq 3" + many + "; the command takes: assert_irq\n"},
        {{"-C", "assert_fiq 1"}, "Too many arguments.  Ignoring command.\n",
         error + "assert_fiq 1" + many + "; the command takes: assert_fiq\n"},
        {{"-C", "cycles foo"}, "ARM: Illegal argument \"foo\" to cycles command.\n",
         error + "cycles foo: no argument \"foo\"; the command takes: cycles [reset|total]\n"},
        {{"-C", "cycles reset now"}, "",
         error + "cycles reset now" + many + "; the command takes: cycles [reset|total]\n"},
        {{"-C", "insts all"}, "", error + "insts all" + many + "; the command takes: insts\n"},
        {{"-C", "help me"}, "", error + "help me" + many + "; the command takes: help\n"},
        {{"-C", "icache"}, "Need more arguments.\n", error + "icache" + few + cache},
        {{"-C", "icache flush"}, "SIM-ARM: Illegal argument \"flush\" to cache command.\n",
         error + "icache flush: no sub-command \"flush\"" + cache},
        {{"-C", "icache size"}, "Usage:  size <bytes>\n\n",
         error + "icache size" + few + "; the command takes: icache size <bytes>\n"},
        {{"-C", "dcache inval 3"}, "Usage:  inval [bank]\n\n",
         error + "dcache inval 3: no bank 3; the command takes: dcache inval [bank]\n"},
        {{"-C", "icache stats 1"}, "",
         error + "icache stats 1" + many + "; the command takes: icache stats\n"},
        {{"-C", "icache size 64 bytes"}, "",
         error + "icache size 64 bytes" + many + "; the command takes: icache size <bytes>\n"},
        {{"-C", "dcache line 32"}, "Warning:  Cache must be disabled!!!!\n",
         error + "dcache line 32: the cache counts as enabled, and its geometry changes only "
                 "while it is disabled; leave the command out\n"},
        {{"-C", "smpsync"}, "Unsupported command.\n",
         error + "smpsync" + few + "; the command takes: smpsync <id> [<count>]\n"},
        {{"-C", "mpstop"}, "Unsupported command.\n",
         error + "mpstop: the simulator runs no SMP processors to stop; leave the command out\n"},
        {{"-C", "cov all"}, "", error + "cov all" + many + "; the command takes: cov\n"},
        {{"-C", "kovalit_cov_val pro.list"}, "",
         error + "kovalit_cov_val pro.list: the comparison needs what -kovalit_cov_val records, "
                 "and it was not given; -kovalit_cov_val before the program's name turns it "
                 "on\n"},
        {{"-C", "trace of"}, "",
         "ostrix: error: Usage: trace <on filename|off>\n" + error +
             "trace of: refused, as the line before says; the run does not start without it\n"},
        // The first command that refuses ends it; the one before ran.
        {{"-C", "timer 16 irq", "-C", "timer 16 irq extra"}, "",
         error + "timer 16 irq extra" + many + timer},
    };
    for (const auto &c : refused) {
        // The row's words go in front: options have to come before the program's name, which is
        // last.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-cpu=arm7tm", prog});
        const RunResult r = RunOstrixBounded(args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.exit_code, 1);
        // The program prints its greeting as soon as it runs, so empty output together with status
        // 1 shows that it was not started.
        EXPECT_EQ(r.out, "");
        // Compared whole, so the order counts as well: the command's own answer first, then the
        // line that names the command as given.
        EXPECT_EQ(r.err, c.answer + c.line);
    }

    const std::vector<std::string> taken[] = {
        {"-C", "timer 0x0 irq"}, {"-C", "timer 0 fiq"}, {"-C", "cycles reset"},
        {"-C", "insts"},        {"-C", "icache inval 2"}, {"-C", "icache size 64"},
        {"-C", "smpsync 1 2"},  {"-C", "alloc 0x40000000 16"}, {"-C", "dcache enable"},
    };
    for (const auto &args : taken) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-cpu=arm7tm", prog});
        const RunResult r = RunOstrixBounded(all);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(r.exit_code, 42) << r.err;
        // Standard error is searched, not compared, because some accepted commands, insts among
        // them, print their normal answer.
        EXPECT_FALSE(Has(r.err, "error")) << r.err;
        EXPECT_EQ(r.out, ran);
    }
}

// "-timer" and the "timer" command read one period alike: a leading 0 pads
// a decimal count, 0x gives a hexadecimal one. The program counts the
// interrupts of a fixed loop and exits with the count: 40 cycles however
// written, and a different count for 32.
TEST(SimCommandsExe, TimerAndTheCommandReadThePeriodAlike)
{
    const std::string prog = ArmProgramPath("bare_timer_count");
    // Gives the number of interrupts the program counted, which it returns as its exit status. The
    // check inside is an EXPECT because an ASSERT returns without a value and would not compile in
    // a lambda that returns one.
    auto count = [&](const std::vector<std::string> &timer) {
        std::vector<std::string> args = timer;
        args.insert(args.end(), {"-cpu=arm7tm", prog});
        const RunResult r = RunOstrixBounded(args);
        EXPECT_EQ(r.err, "") << testing::PrintToString(timer);
        return r.exit_code;
    };
    const int forty = count({"-timer", "40"});
    // Rules out that the comparisons below agree merely because no interrupt came in any of the
    // runs.
    EXPECT_GT(forty, 0);
    // 32 is what 040 means in octal. Since it gives another count than 40, a period misread as
    // octal would be noticed in the rows below.
    EXPECT_NE(count({"-timer", "32"}), forty);
    const std::vector<std::string> alike[] = {
        {"-timer", "0x28"},     {"-C", "timer 40 irq"},
        {"-C", "timer 040 irq"}, {"-C", "timer 0x28 irq"},
    };
    for (const auto &timer : alike)
        EXPECT_EQ(count(timer), forty) << testing::PrintToString(timer);
    // -timer with a leading 0 says that it no longer reads octal.
    for (const char *padded : {"040", "0040"}) {
        const RunResult r = RunOstrixBounded({"-timer", padded, "-cpu=arm7tm", prog});
        EXPECT_EQ(r.exit_code, forty) << padded;
        EXPECT_EQ(r.err, std::string("ostrix: warning: -timer ") + padded +
                             " is read as 40 cycles (decimal; a leading 0 is padding), no "
                             "longer as octal 32; write -timer 32 for 32\n");
    }
}

// -timer read a leading 0 as octal before (010 was 8): where that reading
// was another number, one warning line before the run names both and how
// to write the octal one, and the run goes on with the decimal one, as
// the program's count of interrupts shows. The timer command, decimal as
// ever, and a period without a leading 0 get no line.
TEST(SimCommandsExe, TimerWarnsWhereALeadingZeroWasOctal)
{
    const std::string prog = ArmProgramPath("bare_timer_count");
    // Takes the words by value, so the processor option and the program can be appended without
    // changing the table's row.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"-cpu=arm7tm", prog});
        return RunOstrixBounded(args);
    };
    auto warning = [](const char *text, const char *decimal, const char *octal) {
        return std::string("ostrix: warning: -timer ") + text + " is read as " + decimal +
               " cycles (decimal; a leading 0 is padding), no longer as octal " + octal +
               "; write -timer " + octal + " for " + octal + "\n";
    };
    // In each row that warns the two readings differ: 010 is 10 or 8, 0100 is 100 or 64. The
    // optional + does not hide the leading 0, so +010 warns as 010 does. 0x10 starts with a 0 too,
    // but is hexadecimal in both readings and gets no line.
    const struct {
        std::vector<std::string> args;
        const char *decimal;  // the period the run takes
        std::string err;
    } cases[] = {
        {{"-timer", "010"}, "10", warning("010", "10", "8")},
        {{"-timer", "0100"}, "100", warning("0100", "100", "64")},
        {{"-timer", "00100"}, "100", warning("00100", "100", "64")},
        {{"-timer", "10"}, "10", ""},
        {{"-timer", "0x10"}, "16", ""},
        {{"-C", "timer 010 irq"}, "10", ""},
        {{"-C", "timer 0100 irq"}, "100", ""},
        {{"-timer", "+010"}, "10", warning("+010", "10", "8")},
        {{"-timer", "+10"}, "10", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The run to compare with: the same period in plain decimal, which must itself be without
        // a warning. Equal exit statuses then mean equal counts of interrupts, and so that the
        // period was taken as the decimal one.
        const RunResult want = run({"-timer", c.decimal});
        ASSERT_EQ(want.err, "");
        const RunResult r = run(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, want.exit_code);
        EXPECT_EQ(r.out, "");
    }
}

// A count of the command line is read as "-timer" reads its own: the
// program's interrupts come (it exits 0; 3 when none came). One that is no
// number or out of range is refused before the run, in one line naming the
// text, with status 1, as "-timer" refuses it: that line, which names the
// forms taken, is the whole of standard error, with no usage list after it.
TEST(SimCommandsExe, ACommandLineCountIsTakenAsTimerTakesItOrRefusedBeforeTheRun)
{
    const std::string prog = ArmProgramPath("bare_timer_interrupts");
    const std::string period = ": the interrupt period is 1 to 2147483647 cycles\n";
    // Differs from the text above by its end. The timer command accepts 0 to turn the timer off,
    // so "timer 0 fiq" runs and exits with 3; -timer refuses 0 with status 1.
    const std::string timer = ": the interrupt period is 1 to 2147483647 cycles, or 0 for none\n";
    const std::string decimal =
        ": not a number of cycles (decimal digits, or 0x and hexadecimal ones)\n";
    // The first row, with no timer at all, sets the measure: status 3 means no interrupt came.
    // Letters that look like digits, as the O in 2000O and 0x1O, make the whole word no number;
    // the part before them is not used.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;  // the whole of standard error for "-C"
    } cases[] = {
        {{}, 3, ""},
        {{"-timer", "0x10"}, 0, ""},
        {{"-C", "timer 16 irq"}, 0, ""},
        {{"-C", "timer 0016 fiq"}, 0, ""},
        {{"-C", "timer 20000 irq"}, 0, ""},
        {{"-Ctimer 16 fiq"}, 0, ""},
        {{"-C", "timer 0 fiq"}, 3, ""},
        {{"-C", "timer 0x10 irq"}, 0, ""},
        {{"-C", "timer +16 irq"}, 0, ""},
        {{"-timer", "+16"}, 0, ""},
        {{"-timer", "+0x10"}, 0, ""},
        {{"-C", "timer + irq"}, 1, "ostrix: error: -C timer +" + decimal},
        {{"-C", "timer ++16 irq"}, 1, "ostrix: error: -C timer ++16" + decimal},
        {{"-timer", "+-16"}, 1, "ostrix: error: -timer +-16" + decimal},
        {{"-C", "timer 0x1O irq"}, 1, "ostrix: error: -C timer 0x1O" + decimal},
        {{"-C", "timer 20000abc irq"}, 1, "ostrix: error: -C timer 20000abc" + decimal},
        {{"-C", "timer 2000O fiq"}, 1, "ostrix: error: -C timer 2000O" + decimal},
        {{"-C", "timer -5 irq"}, 1, "ostrix: error: -C timer -5" + decimal},
        {{"-C", "timer 4294967296 irq"}, 1, "ostrix: error: -C timer 4294967296" + timer},
        {{"-C", "timer \"\" irq"}, 1, "ostrix: error: -C timer \"\"" + decimal},
        {{"-Ctimer 5x irq"}, 1, "ostrix: error: -C timer 5x" + decimal},
        {{"-C", "alloc 0x40000000 0"}, 1,
         "ostrix: error: -C alloc 0: a size is 1 to 0xFFFFFFFF bytes\n"},
        {{"-C", "freq 12.5MHz"}, 1, "ostrix: error: -C freq 12.5MHz: not a number\n"},
        {{"-timer", "20000abc"}, 1, "ostrix: error: -timer 20000abc" + decimal},
        {{"-timer", ""}, 1, "ostrix: error: -timer \"\"" + decimal},
        {{"-timer", "-5"}, 1, "ostrix: error: -timer -5" + decimal},
        {{"-timer", "0"}, 1, "ostrix: error: -timer 0" + period},
        {{"-timer", "4294967296"}, 1, "ostrix: error: -timer 4294967296" + period},
        {{"-timer", "12junk"}, 1, "ostrix: error: -timer 12junk" + decimal},
        // The word after it is the count it reads.
        {{"-timer"}, 1, "ostrix: error: -timer -cpu=arm7tm" + decimal},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-cpu=arm7tm", prog});
        const RunResult r = RunOstrixBounded(args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        // Equality over all of standard error is what excludes a usage list or a second message
        // after the error line.
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
    // With nothing after it, the line says what it needs.
    const RunResult alone = RunOstrixBounded({"-timer"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.err, "ostrix: error: -timer needs a number of cycles after it (decimal "
                         "digits, or 0x and hexadecimal ones)\n");
}

}  // namespace
