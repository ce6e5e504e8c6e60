// Programs built for the microcontroller profile, run standalone on the
// processors that run Thumb code only (cortexm3, cortexm4, cortexm4f with
// -vfp): their code runs as host code, with timer interrupts too, and each
// way into ARM state ends the run with the report of the undefined
// instruction at the same word whether blocks run as host code or not, or,
// where the program has its own Thumb vectors, reaches its handler; where
// address 0 holds the microcontroller profile's table of addresses instead,
// an exception taken there ends the run with one line and a hint.
// Each run is bounded by timeout(1), so that a run that does not end fails
// its case (status 124) instead of hanging the suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

struct ThumbOnlyRunModel {
    const char *name;
    std::vector<std::string> options;
};

const ThumbOnlyRunModel kThumbOnlyRunModels[] = {
    {"cortexm3", {"-cpu=cortexm3"}},
    {"cortexm4", {"-cpu=cortexm4"}},
    {"cortexm4f", {"-cpu=cortexm4f", "-vfp"}},
};

// The share of the instructions that ran as host code, as -Xfly_show_stats
// reports it, or -1 when the run reported none.
double HostCodeShare(const std::string &err)
{
    const std::string line = "Translated: ";
    const size_t at = err.find(line);
    if (at == std::string::npos)
        return -1;
    const size_t open = err.find('(', at);
    return open == std::string::npos ? -1 : std::atof(err.c_str() + open + 1);
}

RunResult RunThumbOnly(const ThumbOnlyRunModel &m, const std::vector<std::string> &options,
                       const std::string &program, const std::vector<std::string> &words = {})
{
    std::vector<std::string> args = {"-semihost"};
    args.insert(args.end(), m.options.begin(), m.options.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-Xfly_show_stats");
    args.push_back(ArmProgramPath(program));
    args.insert(args.end(), words.begin(), words.end());
    return RunOstrixBounded(args, "120");
}

TEST(ThumbOnlyRun, FirmwareRunsAsHostCodeWithTimerInterruptsOrWithout)
{
    for (const ThumbOnlyRunModel &m : kThumbOnlyRunModels) {
        SCOPED_TRACE(m.name);
        // A Cortex-M3 build runs on a Cortex-M4 too.
        const std::string program = m.options.size() > 1 ? "mcu_irq_m4f" : "mcu_irq_m3";
        if (!std::filesystem::exists(ArmProgramPath(program)))
            GTEST_SKIP() << program << ".elf not built";
        // From its reset (-rom_use_entry) too, which leaves the interrupts
        // unmasked as the processor's reset does: the firmware never
        // unmasks them itself.
        for (const bool timer : {false, true})
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(timer ? "an IRQ every 4999 cycles" : "no timer");
            SCOPED_TRACE(reset ? "from reset" : "from its entry");
            std::vector<std::string> options;
            if (timer)
                options = {"-C", "timer 4999 irq"};
            if (reset)
                options.push_back("-rom_use_entry");
            const RunResult r = RunThumbOnly(m, options, program);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_TRUE(Has(r.out, "crc 819cb989 sorted 1 ")) << r.out;
            EXPECT_TRUE(Has(r.out, timer ? "interrupts came: yes\n" : "interrupts came: no\n"))
                << r.out;
            // Near each interrupt the timer leaves some instructions to the
            // full step.
            EXPECT_GE(HostCodeShare(r.err), timer ? 95.0 : 99.0) << r.err;
        }
    }
}

// The critical sections of firmware under a timer (__set_PRIMASK(1),
// FAULTMASK by CPSID F, nested sections and the usual saved one) hold the
// interrupts off while they run and give them back after, on every model,
// whether blocks run as host code or not, with the same cycles.
TEST(ThumbOnlyRun, CriticalSectionsHoldTheTimerOffAndGiveItBack)
{
    const char *const programs[] = {"m_critical_m3", "m_critical_m4", "m_critical_m4f"};
    for (size_t i = 0; i < std::size(kThumbOnlyRunModels); i++) {
        const ThumbOnlyRunModel &m = kThumbOnlyRunModels[i];
        SCOPED_TRACE(m.name);
        if (!std::filesystem::exists(ArmProgramPath(programs[i])))
            GTEST_SKIP() << programs[i] << ".elf not built";
        std::string cycles;
        for (const bool translated : {true, false}) {
            SCOPED_TRACE(translated ? "translation on" : "translation off");
            std::vector<std::string> options = {"-C", "timer 5000 irq", "-Xshow_total_cycles"};
            if (!translated)
                options.push_back("-QVXZArmTranslation");
            const RunResult r = RunThumbOnly(m, options, programs[i]);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            for (const char *kind : {"set_primask", "faultmask", "nested", "saved"}) {
                EXPECT_TRUE(Has(r.out, std::string(kind) + ": mask 1 inside, 0 interrupts inside, "
                                                           "given back 3 of 3\n"))
                    << r.out;
            }
            const size_t at = r.err.find("Total Cycles: ");
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string these = r.err.substr(at, r.err.find('\n', at) - at);
            if (cycles.empty())
                cycles = these;
            EXPECT_EQ(these, cycles);
            if (translated) {
                EXPECT_GE(HostCodeShare(r.err), 95.0) << r.err;
            }
        }
    }
}

// The firmware of m_irq_rules: the model's entry for each program, and the
// total cycles a run reported (empty when none).
struct IrqRulesProgram {
    const char *program;
    ThumbOnlyRunModel model;
};

const IrqRulesProgram kIrqRulesPrograms[] = {
    {"m_irq_rules_m3", {"cortexm3", {"-cpu=cortexm3"}}},
    {"m_irq_rules_m3", {"cortexm4", {"-cpu=cortexm4"}}},
    {"m_irq_rules_m4f", {"cortexm4f", {"-cpu=cortexm4f", "-vfp"}}},
};

std::string TotalCycles(const std::string &err)
{
    const size_t at = err.find("Total Cycles: ");
    return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

// Runs way of m_irq_rules under an IRQ every period cycles (none for 0),
// translated and not: the same output, status and cycles both ways, which
// check() then looks at.
void ExpectIrqRulesRuns(const char *way, int period,
                        const std::function<void(const RunResult &)> &check)
{
    for (const IrqRulesProgram &p : kIrqRulesPrograms) {
        SCOPED_TRACE(p.model.name);
        if (!std::filesystem::exists(ArmProgramPath(p.program)))
            GTEST_SKIP() << p.program << ".elf not built";
        RunResult first;
        for (const bool translated : {true, false}) {
            SCOPED_TRACE(translated ? "translation on" : "translation off");
            std::vector<std::string> options = {"-Xshow_total_cycles"};
            if (period)
                options.insert(options.end(), {"-C", "timer " + std::to_string(period) + " irq"});
            if (!translated)
                options.push_back("-QVXZArmTranslation");
            const RunResult r = RunThumbOnly(p.model, options, p.program, {way});
            check(r);
            if (translated) {
                first = r;
            } else {
                EXPECT_EQ(r.out, first.out);
                EXPECT_EQ(r.exit_code, first.exit_code);
                EXPECT_EQ(TotalCycles(r.err), TotalCycles(first.err));
            }
        }
    }
}

// Lock-free code under a timer: main adds by LDREX/STREX, and by the
// compiler's atomics, while the IRQ handler adds with a plain load and
// store. An exception's entry and return clear the exclusive monitor, so
// the store-exclusive after an interrupt fails and its loop tries again:
// no add is lost, at any period.
TEST(ThumbOnlyRun, ExclusiveAddsLoseNothingToTheTimersHandler)
{
    for (const int period : {1000, 5000, 20000}) {
        SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
        for (const char *way : {"ldrex", "atomic"}) {
            SCOPED_TRACE(way);
            ExpectIrqRulesRuns(way, period, [way](const RunResult &r) {
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                EXPECT_TRUE(Has(r.out, std::string(way) + ": 100000 adds in main, ")) << r.out;
                EXPECT_TRUE(Has(r.out, " interrupts, sum exact\n")) << r.out;
            });
        }
    }
}

// A handler that unmasks inside itself (a critical section it shares with
// main, PRIMASK set and cleared) and works longer than the timer's period
// is not entered again by the interrupt it serves: the run ends, its
// handler never nested, and PRIMASK read inside it what main left (0).
TEST(ThumbOnlyRun, AHandlerThatUnmasksIsNotEnteredAgain)
{
    for (const int period : {300, 200}) {
        SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
        ExpectIrqRulesRuns("unmask", period, [](const RunResult &r) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "unmask: 20 long interrupts and 20 short, deepest 1, PRIMASK "
                             "inside 0\n");
        });
    }
}

// The masks are no part of what an exception saves: a handler that masks
// the interrupts returns with PRIMASK still set, and no tick comes until
// main unmasks.
TEST(ThumbOnlyRun, PrimaskStaysAsTheHandlerLeftIt)
{
    ExpectIrqRulesRuns("masked_return", 5000, [](const RunResult &r) {
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "masked_return: PRIMASK 1 after the handler's return, 0 ticks while masked, ticks "
                         "again once unmasked\n");
    });
}

// A loop that waits for 50 ticks by WFI passes once per tick, also with the
// interrupts masked around the WFI (which wakes it without taking the
// interrupt, taken when the loop unmasks); the cycles of the wait are
// counted: at least the 50 periods.
TEST(ThumbOnlyRun, AWaitForInterruptLoopPassesOncePerTick)
{
    for (const int period : {5000, 20000}) {
        SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
        for (const char *way : {"wfi", "masked_wfi"}) {
            SCOPED_TRACE(way);
            ExpectIrqRulesRuns(way, period, [way, period](const RunResult &r) {
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                EXPECT_EQ(r.out, std::string(way) + ": 50 passes for 50 ticks\n");
                const std::string cycles = TotalCycles(r.err);
                ASSERT_FALSE(cycles.empty()) << r.err;
                EXPECT_GE(std::stoull(cycles.substr(14)), 50ull * (unsigned)period);
            });
        }
    }
}

// A WFI, or a WFE that no SEV came before, where nothing can ever wake it
// (no timer, no debugger) ends the run there with one line naming it and
// its address, and status 1; SEV lets a WFE go on.
TEST(ThumbOnlyRun, AWaitThatNothingCanEndEndsTheRun)
{
    for (const char *way : {"wfi_alone", "wfe_alone"}) {
        SCOPED_TRACE(way);
        const std::string name = way[2] == 'i' ? "WFI" : "WFE";
        ExpectIrqRulesRuns(way, 0, [&name](const RunResult &r) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "waiting\n");
            // The address, then the statistics asked for.
            const std::string said = "sim:: " + name + " at 0x";
            ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
            const size_t end = r.err.find('\n');
            const std::string address = r.err.substr(said.size(), r.err.find(' ', said.size()) -
                                                                       said.size());
            EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_EQ(r.err.substr(0, end),
                      said + address +
                          " waits for ever: no interrupt can come to end it, as no interrupt "
                          "timer runs (-timer <cycles> or -C \"timer <count> irq\" gives one)");
            EXPECT_EQ(r.err.substr(end + 1).rfind("Total Cycles: ", 0), 0u) << r.err;
        });
    }
    ExpectIrqRulesRuns("sev", 0, [](const RunResult &r) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "sev: WFE went on after SEV\n");
    });
}

TEST(ThumbOnlyRun, EveryWayIntoArmStateEndsAtTheWordThatRaises)
{
    const std::string program = "m_arm_state";
    if (!std::filesystem::exists(ArmProgramPath(program)))
        GTEST_SKIP() << program << ".elf not built";
    const char *const ways[] = {"bx", "blx", "blx_label", "ldr", "pop", "ldm", "rfe"};
    for (const ThumbOnlyRunModel &m : kThumbOnlyRunModels) {
        SCOPED_TRACE(m.name);
        for (const char *way : ways) {
            SCOPED_TRACE(way);
            for (const bool translated : {true, false}) {
                SCOPED_TRACE(translated ? "translation on" : "translation off");
                std::vector<std::string> options;
                if (!translated)
                    options = {"-QVXZArmTranslation"};
                const RunResult r = RunThumbOnly(m, options, program, {way});
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                const std::string said = "ARM code raises at ";
                ASSERT_TRUE(Has(r.out, said)) << r.out << r.err;
                const std::string address =
                    r.out.substr(r.out.find(said) + said.size(), r.out.find('\n') - said.size());
                EXPECT_TRUE(Has(r.err, "sim:: no instruction at 0x4: nothing was loaded or "
                                       "written there; reached through the "
                                       "undefined-instruction exception raised by the word "
                                       "0x13a00001 at " +
                                           address + "\n"))
                    << r.err;
                // The model is the program's: the hint names how programs
                // stray into ARM state, not another processor.
                EXPECT_TRUE(Has(r.err, std::string("\nhint: the ") + m.name + " model (-cpu=" +
                                           m.name + ") runs Thumb code only, and 0x13a00001 "
                                                    "ran in ARM state, which it lacks: look for "
                                                    "a branch to an address with bit 0 clear"))
                    << r.err;
                EXPECT_FALSE(Has(r.out, "went on")) << r.out;
                // Most of the run, the way included but for RFE, ran as
                // host code.
                if (translated) {
                    EXPECT_GE(HostCodeShare(r.err), 75.0) << r.err;
                }
            }
        }
    }
}

TEST(ThumbOnlyRun, EveryWayIntoArmStateReachesTheProgramsOwnHandler)
{
    // The exception is taken in Thumb state, where the program's vector and
    // handler run; the return address is that of the instruction in ARM
    // state, and the return from the handler goes back to it in ARM state,
    // as the saved status says, where it raises the exception again.
    const std::string program = "m_arm_state_handled";
    if (!std::filesystem::exists(ArmProgramPath(program)))
        GTEST_SKIP() << program << ".elf not built";
    for (const ThumbOnlyRunModel &m : kThumbOnlyRunModels) {
        SCOPED_TRACE(m.name);
        for (const char *way : {"bx", "pointer", "asm"}) {
            SCOPED_TRACE(way);
            for (const bool translated : {true, false}) {
                SCOPED_TRACE(translated ? "translation on" : "translation off");
                std::vector<std::string> options;
                if (!translated)
                    options = {"-QVXZArmTranslation"};
                const RunResult r = RunThumbOnly(m, options, program, {way});
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                const std::string said = "into ARM state at ";
                ASSERT_TRUE(Has(r.out, said)) << r.out << r.err;
                const size_t at = r.out.find(said) + said.size();
                const std::string address = r.out.substr(at, r.out.find('\n', at) - at);
                EXPECT_TRUE(Has(r.out, "undefined-instruction handler: raised at " + address +
                                           ", again at " + address + " after its return\n"))
                    << r.out << r.err;
                EXPECT_FALSE(Has(r.out, "went on")) << r.out;
                EXPECT_FALSE(Has(r.err, "sim::")) << r.err;
                if (translated) {
                    EXPECT_GE(HostCodeShare(r.err), 75.0) << r.err;
                }
            }
        }
    }
}

// Firmware whose address 0 holds the table of addresses of the
// microcontroller profile (m_address_table.c): an exception whose vector
// still holds the table's word is not run as code, as the table's words
// would be, into the code after the table; the run ends at once with one
// line that names the vector, the exception and what raised it, and a hint
// on how the model takes exceptions, on each model, translated or not.
struct AddressTableCase {
    const char *name;
    const char *way;
    std::vector<std::string> options;
    // What the program printed first; "@" marks the line
    // "raised by WORD at ADDRESS" it ends with.
    const char *said;
    // The line and the hint, WORD and ADDRESS as the program printed them
    // (@word, @at), or the interrupted instruction (@at, an IRQ); @model the
    // model's name.
    const char *report;
};

class AddressTableRun : public ::testing::TestWithParam<AddressTableCase> {};

// text with every `from` replaced by `to`.
std::string ReplacedAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(AddressTableRun, EndsWithOneLineNamingTheVectorAndWhatRaisedIt)
{
    const AddressTableCase &c = GetParam();
    const std::string program = ArmProgramPath("m_address_table");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "m_address_table.elf not built";
    for (const ThumbOnlyRunModel &m : kThumbOnlyRunModels) {
        SCOPED_TRACE(m.name);
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(translation);
            std::vector<std::string> args = {"-semihost", translation};
            args.insert(args.end(), m.options.begin(), m.options.end());
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(program);
            args.push_back(c.way);
            const RunResult r = RunOstrixBounded(args, "60");
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            std::string report = ReplacedAll(c.report, "@model", m.name);
            const std::string said = c.said;
            if (said.back() == '@') {
                // "raised by 0x... at 0x...\n"
                const std::string first = said.substr(0, said.size() - 1) + "raised by ";
                ASSERT_EQ(r.out.rfind(first, 0), 0u) << r.out << r.err;
                const size_t word_at = first.size();
                const size_t sep = r.out.find(" at ", word_at);
                ASSERT_NE(sep, std::string::npos) << r.out;
                const size_t end = r.out.find('\n', sep);
                ASSERT_EQ(end + 1, r.out.size()) << r.out;
                report = ReplacedAll(report, "@word", r.out.substr(word_at, sep - word_at));
                report = ReplacedAll(report, "@at", r.out.substr(sep + 4, end - sep - 4));
            } else {
                EXPECT_EQ(r.out, said);
                // The interrupted instruction, wherever the timer found the
                // program waiting.
                const std::string taken = "taken at ";
                const size_t at = r.err.find(taken + "0x");
                ASSERT_NE(at, std::string::npos) << r.err;
                const size_t from = at + taken.size();
                const size_t end = r.err.find_first_not_of("0123456789abcdef", from + 2);
                ASSERT_GT(end, from + 2) << r.err;
                report = ReplacedAll(report, "@at", r.err.substr(from, end - from));
            }
            EXPECT_EQ(r.err, report);
        }
    }
}

#define ADDRESS_TABLE_HINT(kind, vector)                                                       \
    "hint: the @model model (-cpu=@model) takes exceptions at the vectors from address 0 as " \
    "the other ARM models do, not through a table of addresses: the " kind " vector at " vector \
    " needs a Thumb branch to the exception's handler\n"

INSTANTIATE_TEST_SUITE_P(
    Ways, AddressTableRun,
    ::testing::Values(
        // A call through a function pointer without bit 0: the undefined
        // instruction in ARM state.
        AddressTableCase{
            "ArmStateByPointer", "pointer", {}, "@",
            "sim:: no instruction at 0x4: the vector holds a table of addresses, not code; "
            "reached through the undefined-instruction exception raised by the word @word at "
            "@at in ARM state\n" ADDRESS_TABLE_HINT("undefined-instruction", "0x4")},
        AddressTableCase{
            "UndefinedThumbInstruction", "udf", {}, "@",
            "sim:: no instruction at 0x4: the vector holds a table of addresses, not code; "
            "reached through the undefined-instruction exception raised by the Thumb "
            "instruction @word at @at\n" ADDRESS_TABLE_HINT("undefined-instruction", "0x4")},
        AddressTableCase{
            "TimerInterrupt", "irq", {"-C", "timer 5000 irq"}, "waiting\n",
            "sim:: no instruction at 0x18: the vector holds a table of addresses, not code; "
            "reached through the IRQ exception taken at @at\n" ADDRESS_TABLE_HINT("IRQ", "0x18")},
        // The program's own branch at the undefined-instruction vector runs
        // (its store there let through, as RAM at address 0 would take it);
        // the software-interrupt vector still holds the table's word.
        AddressTableCase{
            "BranchWrittenAtTheVector", "branch", {"-Z75"}, "branch handler reached\n@",
            "sim:: no instruction at 0x8: the vector holds a table of addresses, not code; "
            "reached through the software-interrupt exception raised by the Thumb instruction "
            "@word at @at\n" ADDRESS_TABLE_HINT("software-interrupt", "0x8")}),
    [](const ::testing::TestParamInfo<AddressTableCase> &info) { return info.param.name; });

#undef ADDRESS_TABLE_HINT

} // namespace
