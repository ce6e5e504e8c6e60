// Simulator commands.
#include "sim/simcommands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genargword.h"
#include "base/genexcerpt.h"
#include "base/genformat.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "sim/dbservhooks.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"

const char kInterruptPeriodRange[] = "the interrupt period is 1 to 2147483647 cycles";
const char kInterruptPeriodSyntax[] =
    "not a number of cycles (decimal digits, or 0x and hexadecimal ones)";
// The command's period may be 0 as well, which turns its timer off.
const char kTimerPeriodRange[] = "the interrupt period is 1 to 2147483647 cycles, or 0 for none";

GenArgNumber ReadInterruptPeriod(const char *text, int64_t low, int64_t *cycles)
{
    if (!text)
        return GEN_ARG_NOT_A_NUMBER;
    // A leading + is taken, as -timer took it before the two shared a
    // reader; a leading 0 pads a decimal count, as scripts pad them: no
    // octal one.
    if (text[0] == '+')
        ++text;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    if (*digits == '\0' ||
        digits[std::strspn(digits, hex ? "0123456789abcdefABCDEF" : "0123456789")] != '\0')
        return GEN_ARG_NOT_A_NUMBER;
    // Past the largest period the value only has to stay past it.
    int64_t value = 0;
    for (; *digits; ++digits) {
        const int64_t digit = std::isdigit((unsigned char)*digits)
                                  ? *digits - '0'
                                  : std::tolower((unsigned char)*digits) - 'a' + 10;
        value = std::min<int64_t>(value * (hex ? 16 : 10) + digit, kInterruptPeriodMax + 1);
    }
    if (cycles)
        *cycles = value;
    return value >= low && value <= kInterruptPeriodMax ? GEN_ARG_NUMBER : GEN_ARG_OUT_OF_RANGE;
}

SimCommandOps sim_command_ops = {};
CacheModel arm_icache = {};
CacheModel arm_dcache = {};
uint32_t assert_irq_number = 0;

namespace {

const char kTooMany[] = "Too many arguments.  Ignoring command.\n";
const char kAnother[] = "Expecting another argument.\n";
const char kUnsupported[] = "Unsupported command.\n";

void Out(const char *text)
{
    SendTargetOutput(text);
}

template <typename... Args>
std::string Formatted(const char *format, Args... args)
{
    char *text = gen_asprintf(format, args...);
    std::string formatted = text ? text : "";
    gen_free_hook(text);
    return formatted;
}

template <typename... Args>
void OutFormat(const char *format, Args... args)
{
    SendTargetOutput(Formatted(format, args...).c_str());
}

const char *TargetName(void)
{
    return sim_state.target_name ? sim_state.target_name : "";
}

// Whether the command runs for the command line ("-C"), its whole text
// there, and whether it refused to act.
bool from_command_line = false;
const char *command_line_text = nullptr;
bool refused = false;

// Says the line that refuses an argument: an error before the run, the
// answer to the debugger during a session.
void Refuse(const std::string &line)
{
    refused = true;
    if (from_command_line)
        gen_error("-C %s", line.c_str());
    else
        Out((line + "\n").c_str());
}

// A numeric argument of a command: true with its value when it is a number
// from low to high, else false once the line that refuses it is said.
// command: the words before it ("timer", "icache size"); takes: what the
// argument takes, for a number out of range.
bool CommandNumber(const char *command, const char *text, int64_t low, int64_t high,
                   const char *takes, int64_t *value)
{
    const GenArgNumber got = gen_arg_number(text, low, high, value);
    if (got == GEN_ARG_NUMBER)
        return true;
    Refuse(std::string(command) + " " + gen_excerpt_word(text) + ": " +
           (got == GEN_ARG_NOT_A_NUMBER ? "not a number" : takes));
    return false;
}

const int64_t kAddressMax = 0xFFFFFFFF;
const int64_t kCountMax = 2147483647;

// A refusal that the command answers in its own words (answer, which may be
// null where it has none). From the command line the run would go on
// without what the user asked for, so it does not start: a line names the
// command's whole text, what went wrong and what to change.
void Decline(const char *answer, const std::string &why)
{
    if (answer)
        Out(answer);
    if (!from_command_line)
        return;
    refused = true;
    gen_error("-C %s: %s", gen_excerpt(command_line_text).c_str(), why.c_str());
}

// What a command takes, for the line that declines it.
std::string Takes(const std::string &usage)
{
    return "; the command takes: " + usage;
}

const char kTooFewWords[] = "too few arguments";
const char kTooManyWords[] = "too many arguments";

// True when the rest of the line still holds a word: the command then
// refuses to act.
bool RefusesMore(char **cursor, const char *usage)
{
    if (NextArgWord(cursor) == nullptr)
        return false;
    Decline(kTooMany, kTooManyWords + Takes(usage));
    return true;
}

// Commands that ignore the words after their last argument do so for a
// debugger, as they always have; a command line that has more words than
// the command takes asked for something the command will not do.
bool IgnoresMoreButNotFromTheCommandLine(char **cursor, const char *usage)
{
    if (!from_command_line || NextArgWord(cursor) == nullptr)
        return false;
    Decline(nullptr, kTooManyWords + Takes(usage));
    return true;
}

typedef void (*CommandHandler)(char *rest);

struct CommandRow {
    const char *name;
    CommandHandler handler;
};

// Runs the handler of the row named by the first word of a copy of the text.
int32_t RunFromTable(const CommandRow *rows, size_t count, const char *command)
{
    if (!command)
        return 0;
    char *copy = gen_strdup(command);
    char *cursor = copy;
    const char *word = NextArgWord(&cursor);
    int32_t found = 0;
    refused = false;
    if (word) {
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(word, rows[i].name) == 0) {
                rows[i].handler(cursor);
                found = 1;
                break;
            }
        }
    }
    gen_free_hook(copy);
    return found;
}

// ---------------------------------------------------------------------------
// Simulator command table.

void CovCommand(char *rest)
{
    char *more = rest;
    if (IgnoresMoreButNotFromTheCommandLine(&more, "cov"))
        return;
    if (sim_command_ops.CoverageCommand)
        sim_command_ops.CoverageCommand(rest);
}

void SmpSyncCommand(char *rest)
{
    const char *usage = "smpsync <id> [<count>]";
    const char *id = NextArgWord(&rest);
    if (!id) {
        Decline(kUnsupported, kTooFewWords + Takes(usage));
        return;
    }
    // Id and count (default 4) are taken; there is no SMP partner to
    // synchronise with.
    int64_t number = 0;
    if (!CommandNumber("smpsync", id, 0, kAddressMax, "a processor id is 0 to 0xFFFFFFFF",
                       &number))
        return;
    const char *count = NextArgWord(&rest);
    if (count &&
        !CommandNumber("smpsync", count, 1, kCountMax, "a count is 1 to 2147483647", &number))
        return;
    IgnoresMoreButNotFromTheCommandLine(&rest, usage);
}

void MpStopCommand(char *)
{
    // SMP mode is never on in this simulator.
    Decline(kUnsupported, "the simulator runs no SMP processors to stop; leave the command out");
}

// A command of another subsystem says why it refused; the line of the
// command line adds that the run does not start.
void DeclinedBySubsystem(void)
{
    Decline(nullptr, "refused, as the line before says; the run does not start without it");
}

void DtraceVerifyStartCommand(char *rest)
{
    if (sim_command_ops.DtraceVerifyStart && !sim_command_ops.DtraceVerifyStart(rest))
        DeclinedBySubsystem();
}

void DtraceVerifyStopCommand(char *rest)
{
    if (sim_command_ops.DtraceVerifyStop)
        sim_command_ops.DtraceVerifyStop(rest);
}

void KovalitCovValCommand(char *rest)
{
    // Without the option a debugger's command does nothing; a command line
    // that asks for the comparison would run, and pass, without it.
    if (!sim_state.opts.kovalit_cov_val) {
        Decline(nullptr, "the comparison needs what -kovalit_cov_val records, and it was not "
                         "given; -kovalit_cov_val before the program's name turns it on");
        return;
    }
    if (sim_state.opts.coverageval)
        gen_warning("%s", "Do not use -coverageval and -kovalit_cov_val at the same time. These "
                          "flags have side effects that may interact and cause both of them to "
                          "fail.");
    if (sim_command_ops.CoveragevalCompareProList)
        sim_command_ops.CoveragevalCompareProList(rest);
}

void TraceLogCommand(char *rest)
{
    if (sim_command_ops.TraceCommand && !sim_command_ops.TraceCommand(rest))
        DeclinedBySubsystem();
}

const CommandRow kTargetCommands[] = {
    {"cov", CovCommand},
    {"smpsync", SmpSyncCommand},
    {"mpstop", MpStopCommand},
    {"dtrace_verify_start", DtraceVerifyStartCommand},
    {"dtrace_verify_stop", DtraceVerifyStopCommand},
    {"kovalit_cov_val", KovalitCovValCommand},
    {"trace", TraceLogCommand},
};

// ---------------------------------------------------------------------------
// Processor command table.

void HelpCommand(char *rest)
{
    if (IgnoresMoreButNotFromTheCommandLine(&rest, "help"))
        return;
    Out("Available commands are:\n"
        "help\t\t\t- list available commands\n"
        "freq <f>\t\t- set clock frequency to f MHz (default 20)\n"
        "alloc <addr> <size>\t- Allocate size bytes at addr\n"
        "reset\t\t\t- cause processor reset trap\n"
        "cycles\n"
        "  <no arg>\t\t- display number of cycles executed\n"
        "  reset\t\t\t- reset number of cycles executed\n"
        "insts\t\t\t- display instruction profile\n"
        "icache <command> [arg]\n"
        "dcache <command> [arg]\n"
        "  available cache <command>s:\n"
        "  stats\t\t\t- Show current cache statistics\n"
        "  enable\t\t- Enable the cache\n"
        "  disable\t\t- Disable the cache\n"
        "  size <num>\t\t- Set cache size to num bytes\n"
        "  line <num>\t\t- Set cache line size to num bytes\n"
        "  inval [num]\t\t- Clear cache tag valid bits [only bank num]\n"
        "  unlock [num]\t\t- Clear cache lock/lru bits [only bank num]\n"
        "assert_irq\t\t- Assert IRQ interrupt\n"
        "assert_fiq\t\t- Assert FIQ interrupt\n"
        "timer <count> fiq\t- Assert FIQ every <count> instructions.\n"
        "timer <count> irq\t- Assert IRQ every <count> instructions.\n"
        "\n");
}

void AllocCommand(char *rest)
{
    const char *usage = "alloc <addr> <size>";
    const char *address = NextArgWord(&rest);
    const char *size = address ? NextArgWord(&rest) : nullptr;
    if (!size) {
        Decline(kAnother, kTooFewWords + Takes(usage));
        return;
    }
    if (RefusesMore(&rest, usage))
        return;
    int64_t base = 0;
    int64_t length = 0;
    if (!CommandNumber("alloc", address, 0, kAddressMax, "an address is 0 to 0xFFFFFFFF",
                       &base) ||
        !CommandNumber("alloc", size, 1, kAddressMax, "a size is 1 to 0xFFFFFFFF bytes", &length))
        return;
    // Past the top the range would go on at address 0.
    if (base + length - 1 > kAddressMax) {
        Refuse("alloc " + gen_excerpt(address) + " " + gen_excerpt(size) +
               ": the range runs past the top of the address space at 0xFFFFFFFF");
        return;
    }
    if (!sim_command_ops.AllocateRange)
        return;
    // The memory takes a range in pieces of at most 1 GiB, which the
    // length of its operation holds; each piece ends where the next begins.
    const int64_t kPiece = 0x40000000;
    while (length > 0) {
        const int64_t piece = length < kPiece ? length : kPiece;
        // A page past the memory's ceiling ends the command where it was
        // said: the pages after it would only say so again.
        if (sim_command_ops.AllocateRange((uint32_t)base, (int32_t)piece) != 0)
            return;
        base += piece;
        length -= piece;
    }
}

void FreqCommand(char *rest)
{
    const char *value = NextArgWord(&rest);
    if (value && RefusesMore(&rest, "freq [<MHz>]"))
        return;
    // A decimal fraction in MHz, whole; the clock is kept in whole Hz, and
    // one of none, a negative or an absurd one would make every time
    // report meaningless.
    double hz = 0;
    if (value) {
        char *end = nullptr;
        const double mhz = std::isspace((unsigned char)*value) ? 0 : std::strtod(value, &end);
        if (!end || end == value || *end) {
            Refuse(std::string("freq ") + gen_excerpt_word(value) + ": not a number");
            return;
        }
        hz = mhz * 1000000.0;
        if (!(hz >= 1 && hz <= 1.8e19)) {
            Refuse(std::string("freq ") + gen_excerpt(value) +
                   ": the clock frequency is 0.000001 to 18000000000000 MHz");
            return;
        }
    }
    OutFormat("clock = %.1f MHz\n", (double)sim_state.clock_hz / 1000000.0);
    if (!value)
        return;
    sim_state.clock_hz = (uint64_t)hz;
    OutFormat("new clock = %.1f MHz\n", (double)sim_state.clock_hz / 1000000.0);
    DbservRegsChanged();
}

void ResetCommand(char *rest)
{
    if (RefusesMore(&rest, "reset"))
        return;
    if (sim_command_ops.ResetProcessor)
        sim_command_ops.ResetProcessor();
    DbservRegsChanged();
}

void PidOffsetCommand(char *rest)
{
    const char *usage = "pidoffset <offset>";
    const char *value = NextArgWord(&rest);
    if (!value) {
        Decline("Expecting PID offset address.\n", kTooFewWords + Takes(usage));
        return;
    }
    if (RefusesMore(&rest, usage))
        return;
    int64_t offset = 0;
    if (CommandNumber("pidoffset", value, 0, kAddressMax, "a PID offset is 0 to 0xFFFFFFFF",
                      &offset))
        sim_loader.pid_offset = (uint32_t)offset;
}

void InstsCommand(char *rest)
{
    if (IgnoresMoreButNotFromTheCommandLine(&rest, "insts"))
        return;
    const uint32_t count =
        sim_command_ops.InstructionsExecuted ? sim_command_ops.InstructionsExecuted() : 0;
    OutFormat("Instruction profile:\n\tTotal: %d\n", (int32_t)count);
}

// Cache sub-commands, by index.
enum CacheSub { CACHE_STATS, CACHE_ENABLE, CACHE_DISABLE, CACHE_SIZE, CACHE_LINE, CACHE_INVAL,
                CACHE_UNLOCK };

struct CacheSubRow {
    const char *name;
    const char *usage;
};

const CacheSubRow kCacheSubs[] = {
    {"stats", ""},          {"enable", ""},         {"disable", ""},
    {"size", "size <bytes>\n"}, {"line", "line <bytes>\n"}, {"inval", "inval [bank]\n"},
    {"unlock", "unlock [bank]\n"},
};

// What a cache command takes, all of it or one sub-command's usage.
std::string CacheTakes(bool data_cache, int index = -1)
{
    std::string usage = data_cache ? "dcache " : "icache ";
    if (index < 0)
        return usage + "stats|enable|disable|size <bytes>|line <bytes>|inval [bank]|unlock [bank]";
    // The usage lines end in a line feed; the sub-commands without one
    // take nothing.
    const std::string sub = kCacheSubs[index].usage;
    return usage + (sub.empty() ? kCacheSubs[index].name : sub.substr(0, sub.size() - 1));
}

// The usage line of a sub-command given without the argument it needs or
// with one it does not take.
void CacheUsage(const char *rest, bool data_cache, int index, const std::string &what)
{
    Decline(Formatted("Usage: %s %s\n", rest ? rest : "", kCacheSubs[index].usage).c_str(),
            what + Takes(CacheTakes(data_cache, index)));
}

// The processor's caches are not simulated and count as enabled, so that
// a change of their geometry is refused.
void CacheEnabled(void)
{
    Decline("Warning:  Cache must be disabled!!!!\n",
            "the cache counts as enabled, and its geometry changes only while it is disabled; "
            "leave the command out");
}

void CacheStats(const CacheModel *cache, bool data_cache)
{
    char *text = gen_asprintf("%s is enabled.\n", cache->name ? cache->name : "");
    char *next = gen_asprintf("%s\tcache size: %d\n", text, cache->size);
    gen_free_hook(text);
    text = gen_asprintf("%s\tcache line/entry size: %d\n", next, cache->line_size);
    gen_free_hook(next);
    next = gen_asprintf("%s\tcache hits: %12d\n\tcache misses: %10d\n", text,
                        (int32_t)cache->hits, (int32_t)cache->misses);
    gen_free_hook(text);
    text = next;
    if (data_cache) {
        next = gen_asprintf("%s\tcache write throughs: %12d\n", text,
                            (int32_t)cache->write_throughs);
        gen_free_hook(text);
        text = next;
    }
    SimPrintError(text);
    gen_free_hook(text);
}

void CacheCommand(CacheModel *cache, bool data_cache, char *rest)
{
    const char *sub = NextArgWord(&rest);
    if (!sub) {
        Decline("Need more arguments.\n", kTooFewWords + Takes(CacheTakes(data_cache)));
        return;
    }
    int index = -1;
    for (int i = 0; i < (int)(sizeof kCacheSubs / sizeof kCacheSubs[0]); ++i) {
        if (std::strcmp(sub, kCacheSubs[i].name) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        Decline(Formatted("SIM-%s: Illegal argument \"%s\" to cache command.\n", TargetName(),
                          gen_excerpt(sub).c_str())
                    .c_str(),
                "no sub-command \"" + gen_excerpt(sub) + "\"" +
                    Takes(CacheTakes(data_cache)));
        return;
    }
    const char *argument = NextArgWord(&rest);
    // The sub-commands without an argument ignore a word after them, and
    // those with one the words after it, but not on the command line.
    char *more = rest;
    if (from_command_line && ((argument && index < CACHE_SIZE) || NextArgWord(&more))) {
        Decline(nullptr, kTooManyWords + Takes(CacheTakes(data_cache, index)));
        return;
    }
    // The argument of the sub-commands that take one.
    int64_t number = 0;
    if (argument && index >= CACHE_SIZE) {
        const std::string command =
            std::string(data_cache ? "dcache " : "icache ") + kCacheSubs[index].name;
        if (index == CACHE_SIZE || index == CACHE_LINE) {
            if (!CommandNumber(command.c_str(), argument, 1, kCountMax,
                               "a size is 1 to 2147483647 bytes", &number))
                return;
        } else if (gen_arg_number(argument, 1, 2, &number) == GEN_ARG_NOT_A_NUMBER) {
            // A bank other than 1 or 2 gets the usage line below.
            Refuse(command + " " + gen_excerpt_word(argument) + ": not a number");
            return;
        }
    }
    switch (index) {
    case CACHE_STATS:
        CacheStats(cache, data_cache);
        break;
    case CACHE_ENABLE:
    case CACHE_DISABLE:
        // The processor's caches are not simulated.
        break;
    case CACHE_SIZE:
        if (!argument)
            CacheUsage(rest, data_cache, index, kTooFewWords);
        else if (cache->enabled)
            CacheEnabled();
        else
            cache->size = (int32_t)number;
        break;
    case CACHE_LINE:
        // The processor's caches count as enabled: the line never changes.
        if (!argument)
            CacheUsage(rest, data_cache, index, kTooFewWords);
        else
            CacheEnabled();
        break;
    case CACHE_INVAL:
    case CACHE_UNLOCK:
        // Banks 1 and 2, or the one named; nothing is held to clear.
        if (argument && number != 1 && number != 2)
            CacheUsage(rest, data_cache, index, "no bank " + gen_excerpt_word(argument));
        break;
    default:
        break;
    }
}

void ICacheCommand(char *rest)
{
    CacheCommand(&arm_icache, false, rest);
}

void DCacheCommand(char *rest)
{
    CacheCommand(&arm_dcache, true, rest);
}

void CyclesCommand(char *rest)
{
    const char *usage = "cycles [reset|total]";
    const char *word = NextArgWord(&rest);
    uint64_t (*counter)(int32_t) = sim_command_ops.CycleCounter;
    if (IgnoresMoreButNotFromTheCommandLine(&rest, usage))
        return;
    if (!word) {
        OutFormat("Number of cycles executes:\n"
                  "           non-sequential cycle %I64d\n"
                  "               sequential cycle %I64d\n"
                  "                 internal cycle %I64d\n"
                  " co-processor register transfer %I64d\n",
                  (int64_t)(counter ? counter(1) : 0), (int64_t)(counter ? counter(2) : 0),
                  (int64_t)(counter ? counter(3) : 0), (int64_t)(counter ? counter(4) : 0));
        return;
    }
    if (std::strcmp(word, "reset") == 0) {
        if (counter)
            counter(0);
        return;
    }
    if (std::strcmp(word, "total") == 0) {
        const uint32_t total = sim_command_ops.TotalCycles32 ? sim_command_ops.TotalCycles32() : 0;
        OutFormat("cycles = %d\n", (int32_t)total);
        return;
    }
    Decline(Formatted("%s: Illegal argument \"%s\" to cycles command.\n", TargetName(),
                      gen_excerpt(word).c_str())
                .c_str(),
            "no argument \"" + gen_excerpt(word) + "\"" + Takes(usage));
}

void RaiseLine(int32_t line)
{
    if (sim_command_ops.AssertInterrupt && sim_command_ops.AssertInterrupt(line))
        DbservRegsChanged();
}

void AssertIrqCommand(char *rest)
{
    if (DebugFlag(67)) {
        // Interrupt-controller mode: the number is what the controller
        // delivers; without one the controller model accepts the request
        // and nothing changes.
        int64_t value = 0;
        if (const char *number = NextArgWord(&rest)) {
            if (!IgnoresMoreButNotFromTheCommandLine(&rest, "assert_irq [<number>]") &&
                CommandNumber("assert_irq", number, 0, kAddressMax,
                              "an interrupt number is 0 to 0xFFFFFFFF", &value))
                assert_irq_number = (uint32_t)value;
        }
        return;
    }
    if (RefusesMore(&rest, "assert_irq"))
        return;
    RaiseLine(0);
}

void AssertFiqCommand(char *rest)
{
    if (RefusesMore(&rest, "assert_fiq"))
        return;
    RaiseLine(1);
}

void TimerCommand(char *rest)
{
    const char *usage = "timer <count> irq|fiq";
    const char *count = NextArgWord(&rest);
    const char *service = count ? NextArgWord(&rest) : nullptr;
    if (!service) {
        Decline("Too few arguments.  Ignoring command.\n", kTooFewWords + Takes(usage));
        return;
    }
    if (IgnoresMoreButNotFromTheCommandLine(&rest, usage))
        return;
    // 0 turns the timer off.
    int64_t cycles = 0;
    const GenArgNumber period = ReadInterruptPeriod(count, 0, &cycles);
    if (period != GEN_ARG_NUMBER) {
        Refuse(std::string("timer ") + gen_excerpt_word(count) + ": " +
               (period == GEN_ARG_NOT_A_NUMBER ? kInterruptPeriodSyntax : kTimerPeriodRange));
        return;
    }
    int32_t *timer = sim_command_ops.InterruptTimer ? sim_command_ops.InterruptTimer() : nullptr;
    int32_t *pair = nullptr;
    if (std::strcmp(service, "irq") == 0) {
        pair = timer;
    } else if (std::strcmp(service, "fiq") == 0) {
        pair = timer ? timer + 2 : nullptr;
    } else {
        Decline("Unknown service.  Ignoring command.\n",
                "no interrupt \"" + gen_excerpt(service) + "\"" + Takes(usage));
        return;
    }
    if (pair) {
        pair[0] = (int32_t)cycles;
        pair[1] = (int32_t)cycles;
    }
}

const CommandRow kArmCommands[] = {
    {"help", HelpCommand},         {"alloc", AllocCommand},
    {"freq", FreqCommand},         {"reset", ResetCommand},
    {"pidoffset", PidOffsetCommand}, {"insts", InstsCommand},
    {"icache", ICacheCommand},     {"dcache", DCacheCommand},
    {"cycles", CyclesCommand},     {"assert_irq", AssertIrqCommand},
    {"assert_fiq", AssertFiqCommand}, {"timer", TimerCommand},
};

} // namespace

int32_t RunTargetCommand(const char *command)
{
    return RunFromTable(kTargetCommands, sizeof kTargetCommands / sizeof kTargetCommands[0],
                        command);
}

int32_t ArmRunCommand(const char *command)
{
    return RunFromTable(kArmCommands, sizeof kArmCommands / sizeof kArmCommands[0], command);
}

int32_t SimDirectCommand(uint32_t /*pid*/, const char *command)
{
    if (RunTargetCommand(command) || ArmRunCommand(command))
        return 1;
    OutFormat("No command \"%s\"\n", gen_excerpt(command).c_str());
    return 0;
}

bool SimCommandLineCommand(const char *command)
{
    from_command_line = true;
    command_line_text = command;
    refused = false;
    if (!SimDirectCommand(SIM_PROCESS_ID, command)) {
        refused = true;
        gen_error("-C %s: no such command; -C help lists the commands",
                  gen_excerpt(command).c_str());
    }
    from_command_line = false;
    command_line_text = nullptr;
    return !refused;
}

int32_t ArmGetRemoteCommands(void *, void *, void *)
{
    return 0;
}
