// The simulator's command line.
#include "sim/simoptions.h"

#include <cstdlib>
#include <cstring>

#include "base/gen_switchfile.h"
#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/genversion.h"
#include "sim/blockcov.h"
#include "sim/cosim.h"
#include "sim/dbprofile.h"
#include "sim/extperiph.h"
#include "sim/hostlink.h"
#include "sim/simcommands.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simflags.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"

// Turns the words in front of the simulated program's name into settings in sim_state,
// SimTraceOptions, flash_options and the debug flags, then finds that name. OptionWordsEnd gives
// the bound that keeps the program's own words out of the passes. PreScanOptions has to run before
// ParseSimOptions, which reads debug flag 93 for its defaults and clears flags 83 and 90 for some
// words. The passes share argv itself: an entry set to null is done with, and FindProgramArgument
// copies the first plain word that remains. Some options act at once instead of being stored, such
// as -C, which runs its command.
FlashOptions flash_options;
FILE *sim_output_file = nullptr;
int32_t dbp_address_bits = 0;

namespace {

bool Is(const char *word, const char *option)
{
    return std::strcmp(word, option) == 0;
}

bool StartsWith(const char *word, const char *prefix)
{
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An unset name becomes an empty string because the result goes straight into %s formats, which
// must not receive a null pointer. Titles and warnings then start with a bare "SIM-".
const char *TargetName(void)
{
    return sim_state.target_name ? sim_state.target_name : "";
}

// Consumes the word at i and, when present, its argument word; returns the
// argument or null when the word was the last one.
const char *TakeArgument(int32_t argc, char **argv, int32_t i)
{
    // Nothing is cleared when the argument is absent, so the option word stays in argv. For -cov
    // or -covpath as the last word, the main parser then finds it, does not know it and warns.
    if (i + 1 >= argc || !argv[i + 1])
        return nullptr;
    const char *arg = argv[i + 1];
    argv[i] = nullptr;
    argv[i + 1] = nullptr;
    return arg;
}

// Errors of the main parser that end the process tell a connected debugger
// that the target aborts.
[[noreturn]] void ParserError(const char *message)
{
    gen_error("%s", message);
    DbservExit();
}

// Shared by the -rom words. use_entry is overwritten on each call, so the last such word decides:
// "-rom_use_entry -rom" ends with it false. The allocation on access set here can still be
// withdrawn by -noallocmem at the end of ParseSimOptions.
void ResetStart(bool use_entry)
{
    sim_state.reset_start = true;
    sim_state.use_entry = use_entry;
    sim_state.alloc_on_access = true;
}

// Decimal digits at the start of text; the value and whether any was read.
int32_t LeadingDecimal(const char *text, bool *any)
{
    // strtol leaves end at the start of text when it finds no number, which tells a written 0 from
    // no number at all: "0" gives 0 with any true, "x" gives 0 with any false. Text after the
    // digits is ignored, so "12ab" reads as 12.
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    *any = end != text;
    return (int32_t)v;
}

} // namespace

// Goes through all argc entries and steps over plain words instead of stopping at them, so argc
// must already end before the program's name or the program's own options would be taken too.
// Words not recognised here are left in place for the main parser.
void PreScanOptions(int32_t argc, char **argv)
{
    FillDebugFlagNames();
    for (int32_t i = 0; i < argc; ++i) {
        char *word = argv[i];
        if (!word || word[0] != '-')
            continue;
        switch (word[1]) {
        case 'n':
            if (Is(word, "-no_stack_read_checks")) {
                SetDebugFlag(90, false);
                argv[i] = nullptr;
            }
            break;
        case 'c':
            if (Is(word, "-cosim")) {
                // Co-simulation sets the reset start and allocation on access as the -rom words
                // do, but leaves use_entry alone.
                sim_state.opts.cosim_requested = true;
                sim_state.reset_start = true;
                sim_state.alloc_on_access = true;
                argv[i] = nullptr;
            } else if (Is(word, "-cov")) {
                if (const char *name = TakeArgument(argc, argv, i)) {
                    AddCoverageRegion(name);
                    // A load then sets up the profile the coverage files need.
                    gen_strassign(&sim_state.opts.cov_region, name);
                    ++i;
                }
            } else if (Is(word, "-coverageval")) {
                sim_state.opts.coverageval = true;
                argv[i] = nullptr;
            } else if (Is(word, "-covpath")) {
                if (const char *dir = TakeArgument(argc, argv, i)) {
                    gen_strassign(&sim_state.opts.covpath, dir);
                    ++i;
                }
            } else if (Is(word, "-copy_host_envp")) {
                // With a debugger the environment comes from the debugger's
                // load request; the main parser reports the word.
                if (!sim_state.debugger_connected) {
                    sim_state.opts.copy_host_envp = true;
                    argv[i] = nullptr;
                }
            }
            break;
        case 'm':
            if (Is(word, "-mcdc")) {
                sim_state.opts.mcdc = true;
                argv[i] = nullptr;
            }
            break;
        case 's':
            if (Is(word, "-smp")) {
                gen_fatal(1, "-smp is no longer supported");
            } else if (Is(word, "-sysval")) {
                const char *file = TakeArgument(argc, argv, i);
                // Unlike -cov and -covpath, a missing argument is fatal here rather than left for
                // the main parser to report.
                if (!file)
                    gen_fatal(1, "Option '-sysval' requires an argument");
                gen_strassign(&sim_state.opts.sysval_file, file);
                ++i;
            }
            break;
        case 'k':
            if (Is(word, "-kovalit_cov_val")) {
                sim_state.opts.kovalit_cov_val = true;
                argv[i] = nullptr;
            }
            break;
        case 'X':
        case 'Z':
            // An invalid word stays, so the main parser reports it as well.
            if (ApplyDebugFlagWord(word))
                argv[i] = nullptr;
            break;
        default:
            break;
        }
    }
}

// Splits the list at its commas and applies the items from left to right, so a later item
// overrides an earlier one of the same kind. Fields that no item names keep their values, which
// lets several -flash options add up. For "file=a.bin,0x100000,16x2,align32" the result is file
// a.bin, base 0x100000, bus width 32, chip width 16 and align 32.
void ParseFlashOptions(const char *list)
{
    flash_options.reinit = true;
    // The split writes terminators over the commas, so it works on a private copy and leaves the
    // caller's list intact.
    char *copy = gen_strdup(list);
    char *next = copy;
    while (next) {
        char *item = next;
        char *comma = std::strchr(item, ',');
        if (comma) {
            *comma = '\0';
            next = comma + 1;
        } else {
            next = nullptr;
        }
        if (StartsWith(item, "file=")) {
            gen_strassign(&flash_options.file, item + 5);
        } else if (StartsWith(item, "0x")) {
            flash_options.base = (uint32_t)std::strtoul(item + 2, nullptr, 16);
        } else if (StartsWith(item, "8x1")) {
            flash_options.bus_width = 8;
            flash_options.chip_width = 8;
        } else if (StartsWith(item, "8x2")) {
            // The item reads as chip width times number of chips side by side, and the bus width
            // is their product: 8x2 is two 8-bit chips on a 16-bit bus.
            flash_options.bus_width = 16;
            flash_options.chip_width = 8;
        } else if (StartsWith(item, "8x4")) {
            flash_options.bus_width = 32;
            flash_options.chip_width = 8;
        } else if (StartsWith(item, "16x1")) {
            flash_options.bus_width = 16;
            flash_options.chip_width = 16;
        } else if (StartsWith(item, "16x2")) {
            flash_options.bus_width = 32;
            flash_options.chip_width = 16;
        } else if (StartsWith(item, "align16")) {
            flash_options.align = 16;
        } else if (StartsWith(item, "align32")) {
            flash_options.align = 32;
        } else {
            // Whatever matches no known form is taken as the chip name, so a mistyped item draws
            // no message here and replaces a name given before it.
            gen_strassign(&flash_options.chip, item);
        }
    }
    // The items point into this copy, so it can be released only after the last one has been
    // applied.
    gen_free_hook(copy);
}

namespace {

// One "-d..." word of the main parser; true when recognised. i is advanced
// past an argument word that was taken.
bool ParseDWord(int32_t argc, char **argv, int32_t &i)
{
    const char *word = argv[i];
    // These commands run as soon as the word is reached, so a -C word later on the command line
    // acts after them and one before it acts first.
    if (Is(word, "-defpid")) {
        SimDirectCommand(SIM_PROCESS_ID, " picbase 0x1000");
        SimDirectCommand(SIM_PROCESS_ID, " pidbase 0x500000");
        SimDirectCommand(SIM_PROCESS_ID, " pidoffset 0x8000");
        return true;
    }
    if (Is(word, "-dbp32")) {
        dbp_address_bits = 32;
        SetDbpCountWidth(1);
        return true;
    }
    if (Is(word, "-dbp16")) {
        dbp_address_bits = 16;
        SetDbpCountWidth(0);
        return true;
    }
    if (Is(word, "-data") || Is(word, "-text")) {
        bool data = word[1] == 'd';
        if (sim_state.debugger_connected) {
            // The debugger gives these addresses with its load request.
            gen_warning(data ? "-data command ignored:\n" : "-text command ignored:\n");
            gen_warning(data ? "use PANDO command line option: -data address\n"
                             : "use PANDO command line option: -text address\n");
            return false;
        }
        if (i + 1 >= argc || !argv[i + 1])
            return false;
        // Base 0 lets the prefix choose the radix: 0x1000 is hexadecimal, 4096 decimal and 010 is
        // octal 8. The cast limits the address to 32 bits before it is widened to the 64-bit
        // variable.
        uint64_t address = (uint32_t)std::strtoul(argv[i + 1], nullptr, 0);
        if (data)
            sim_state.data_address = address;
        else
            sim_state.text_address = address;
        // Steps i onto the address and clears it, so the main loop does not meet it as a plain
        // word and stop there. The option word itself is cleared by the caller, which kept its
        // index.
        argv[++i] = nullptr;
        return true;
    }
    if (Is(word, "-dtv_fuzz")) {
        SimTraceOptions.dtv_fuzz = true;
        return true;
    }
    if (Is(word, "-dtv_interrupts")) {
        SimTraceOptions.dtv_interrupts = true;
        return true;
    }
    if (const char *p = std::strstr(word, "-dtv_fuzz_max=")) {
        const char *value = p + std::strlen("-dtv_fuzz_max=");
        bool any = false;
        SimTraceOptions.dtv_fuzz_max = LeadingDecimal(value, &any);
        // One test covers both a value without digits and a written 0, since both give 0. The zero
        // is already stored when the warning appears.
        if (SimTraceOptions.dtv_fuzz_max == 0)
            gen_warning("Invalid argument to -dtv_fuzz_max: %s", gen_excerpt(value).c_str());
        return true;
    }
    if (const char *p = std::strstr(word, "-dtv_seed=")) {
        const char *value = p + std::strlen("-dtv_seed=");
        bool any = false;
        int32_t seed = LeadingDecimal(value, &any);
        // The any flag is needed here because 0 is an acceptable seed. With no digits, neither the
        // seed nor dtv_seed_given changes.
        if (!any) {
            gen_warning("Invalid argument to -dtv_seed: %s", gen_excerpt(value).c_str());
        } else {
            SimTraceOptions.dtv_seed = (uint32_t)seed;
            SimTraceOptions.dtv_seed_given = true;
        }
        return true;
    }
    if (Is(word, "-dtv_stepping")) {
        SimTraceOptions.dtv_stepping = true;
        return true;
    }
    if (Is(word, "-dtrace_validate")) {
        SimTraceOptions.dtrace_validate = true;
        return true;
    }
    return false;
}

// One "-r..." word.
bool ParseRWord(const char *word)
{
    if (Is(word, "-rom") || Is(word, "-romboot")) {
        ResetStart(false);
        // The pre-scan has already applied the debug flag words, so this clears flag 90 whatever
        // they left in it.
        SetDebugFlag(90, false);
        if (Is(word, "-romboot"))
            sim_state.opts.romboot_mode = true;
        return true;
    }
    // Differs from -romboot in selecting the second ROM entry and in leaving debug flag 90 as it
    // is.
    if (Is(word, "-rom2")) {
        ResetStart(false);
        sim_state.opts.second_rom_entry = true;
        sim_state.opts.romboot_mode = true;
        return true;
    }
    if (Is(word, "-rom_use_entry")) {
        ResetStart(true);
        SetDebugFlag(90, false);
        sim_state.opts.romboot_mode = true;
        return true;
    }
    // Accepted without any effect, so that it brings no unknown-option warning.
    return Is(word, "-rwmwr");
}

// One "-s..." word; i is advanced past a taken argument word.
bool ParseSWord(int32_t argc, char **argv, int32_t &i)
{
    const char *word = argv[i];
    if (Is(word, "-shm")) {
        // The shared-memory release step at exit does nothing on this host,
        // so no exit handler is registered for it.
        sim_state.opts.shm = true;
        // Only a page size still at 4096 is raised to 64 KB; another size already in force is
        // kept.
        if (sim_page_size == 4096)
            sim_page_size = 0x10000;
        return true;
    }
    if (Is(word, "-stackcheck"))
        return true;
    if (Is(word, "-simio") || Is(word, "-simio_log") || Is(word, "-simext")) {
        if (i + 1 >= argc || !argv[i + 1])
            return false;
        const char *arg = argv[i + 1];
        if (Is(word, "-simio"))
            EpSetup(arg);
        else if (Is(word, "-simio_log"))
            OpenSimioLog(arg);
        else
            SimextLoad(arg);
        argv[++i] = nullptr;
        return true;
    }
    if (Is(word, "-swbp_in_rom")) {
        sim_state.opts.swbp_in_rom = true;
        return true;
    }
    if (Is(word, "-syscalls_off")) {
        // The pre-scan may have set this flag from a debug flag word, so the record that it came
        // from the command line is withdrawn along with it.
        SetDebugFlag(83, false);
        sim_state.opts.flag83_from_cmdline = false;
        sim_state.opts.syscalls_off = true;
        return true;
    }
    return false;
}

// A command of the command line; one that refused an argument (a count
// that is no number, say) has said so, and the run does not start on a
// set-up the user did not ask for.
void RunCommandLineCommand(const char *command)
{
    if (!SimCommandLineCommand(command))
        DbservExit();
}

// One "-C..." word; i is advanced past the command words taken.
bool ParseCWord(int32_t argc, char **argv, int32_t &i)
{
    const char *word = argv[i];
    // Text attached to -C is the whole command and no further word is taken, even for pic and pid.
    // Only the detached form below looks at the following words.
    if (word[2] != '\0') {
        RunCommandLineCommand(word + 2);
        return true;
    }
    if (i + 1 >= argc || !argv[i + 1])
        return false;
    const char *command = argv[i + 1];
    // Only the first three letters are compared, ignoring case, so "picbase" takes an address word
    // as well. "-C pic 0x1000" becomes the single command "pic 0x1000" and uses up both words.
    // ValueWords makes the same test and must change together with this one, or the program's name
    // would be looked for at the wrong word.
    if (gen_strncaseequal(command, "pic", 3) || gen_strncaseequal(command, "pid", 3)) {
        if (i + 2 >= argc || !argv[i + 2])
            ParserError("Illegal -C option.");
        char *joined = gen_asprintf("%s %s", command, argv[i + 2]);
        if (!SimCommandLineCommand(joined)) {
            // The joined string is released on this path too, because DbservExit does not return.
            gen_free_hook(joined);
            DbservExit();
        }
        gen_free_hook(joined);
        argv[i + 1] = nullptr;
        argv[i + 2] = nullptr;
        i += 2;
        return true;
    }
    RunCommandLineCommand(command);
    argv[++i] = nullptr;
    return true;
}

bool ParseOutputFile(int32_t argc, char **argv, int32_t &i)
{
    const char *name = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!name || !*name)
        ParserError("Need file for -o");
    FILE *f = std::fopen(name, "w");
    if (!f)
        ParserError("Couldn't open output file");
    // A repeated -o closes the earlier file only once the new one is open, so the last file named
    // receives the output.
    if (sim_output_file)
        std::fclose(sim_output_file);
    sim_output_file = f;
    argv[++i] = nullptr;
    return true;
}

bool ParseFlashWord(int32_t argc, char **argv, int32_t &i)
{
    const char *list = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!list)
        ParserError("Need options for -flash");
    ParseFlashOptions(list);
    argv[++i] = nullptr;
    return true;
}

} // namespace

// Walks the words from index 1, since argv[0] is the simulator's own name. The second letter
// selects a group and the helpers return whether they knew the word, moving i past any values they
// took. An unknown option brings a warning and parsing goes on, while errors raised through
// ParserError end the process.
void ParseSimOptions(int32_t argc, char **argv)
{
    sim_state.opts.second_rom_entry = false;
    sim_state.opts.e_value = 0;
    // These defaults from debug flag 93 are set before the loop so that -dbp32 and -dbp16 can
    // override them.
    if (DebugFlag(93))
        dbp_address_bits = 32;
    SetDbpCountWidth(DebugFlag(93) ? 1 : 0);
    // Installed before the loop because -C words run their commands while the loop is still going.
    sim_command_ops.CoverageCommand = [](const char *) { WriteBlockCoverage(); };

    bool version = false;
    bool noallocmem = false;
    for (int32_t i = 1; i < argc; ++i) {
        char *word = argv[i];
        if (!word)
            continue;
        if (word[0] != '-')
            break;
        // Helpers may advance i over value words, so the option's own index is kept for clearing
        // it afterwards.
        int32_t at = i;
        bool known = false;
        switch (word[1]) {
        case 'B':
        case 'L':
            // A second byte-order word is refused even when it repeats the first, as in "-B -B",
            // and so is one given after the order was fixed elsewhere.
            if (sim_state.byte_order_fixed)
                ParserError("Byte sex already fixed!");
            sim_state.byte_order = word[1] == 'B' ? 1 : 0;
            sim_state.byte_order_fixed = true;
            known = true;
            break;
        case 'C':
            known = ParseCWord(argc, argv, i);
            break;
        case 'E':
            if (IsDigit(word[2])) {
                sim_state.opts.e_value = std::atoi(word + 2);
                known = true;
            }
            break;
        case 'Q':
            // Run-time switches named before the program; the program's
            // own words after it are never seen here.
            known = GSwitch_TakeCommandWord(word);
            break;
        case 'T':
            if (IsDigit(word[2])) {
                // Large values are capped instead of wrapping: "-T5000000000" gives the limit
                // 0x7FFFFFFF whether long has 32 or 64 bits, since strtol itself saturates.
                const long seconds = std::strtol(word + 2, nullptr, 10);
                // 0 sets no limit.
                SetRunTimeLimit(seconds <= 0           ? 0u
                                : seconds > 0x7FFFFFFF ? 0x7FFFFFFFu
                                                       : (uint32_t)seconds);
                known = true;
            }
            break;
        case 'V':
            version = true;
            known = true;
            break;
        case 'a':
            if (Is(word, "-allocmem")) {
                sim_state.alloc_on_access = true;
                known = true;
            }
            break;
        case 'n':
            if (Is(word, "-noallocmem")) {
                noallocmem = true;
                known = true;
            } else if (Is(word, "-nofast")) {
                // The second field records that the choice was made explicitly, which the on/off
                // value alone cannot show. Between -fast and -nofast the last one wins.
                sim_state.opts.decode_cache_on = false;
                sim_state.opts.decode_cache_set = true;
                known = true;
            }
            break;
        case 'd':
            known = ParseDWord(argc, argv, i);
            break;
        case 'f':
            if (Is(word, "-fast")) {
                sim_state.opts.decode_cache_on = true;
                sim_state.opts.decode_cache_set = true;
                known = true;
            } else if (Is(word, "-force_large_timestamps")) {
                SimTraceOptions.timestamp_base = 0x3fffffffffffffffULL;
                known = true;
            } else if (Is(word, "-force_large_timestamp_diffs")) {
                SimTraceOptions.large_timestamp_diffs = true;
                known = true;
            } else if (Is(word, "-from_traceserv")) {
                sim_state.opts.from_traceserv = true;
                known = true;
            } else if (Is(word, "-flash")) {
                known = ParseFlashWord(argc, argv, i);
            }
            break;
        case 'i':
            if (Is(word, "-inmemtm"))
                ParserError("The -inmemtm option has been removed");
            break;
        case 'l':
            if (Is(word, "-lynx") || Is(word, "-lynxos")) {
                sim_state.opts.lynxos = true;
                known = true;
            }
            break;
        case 'm':
            if (Is(word, "-multival")) {
                sim_state.opts.multival = true;
                known = true;
            }
            break;
        case 'o':
            if (Is(word, "-o"))
                known = ParseOutputFile(argc, argv, i);
            break;
        case 'r':
            known = ParseRWord(word);
            break;
        case 's':
            known = ParseSWord(argc, argv, i);
            break;
        case 't':
            if (Is(word, "-tftp")) {
                // The value is taken and dropped without being stored. Without a value the word
                // counts as unknown.
                if (i + 1 < argc && argv[i + 1]) {
                    argv[++i] = nullptr;
                    known = true;
                }
            } else if (Is(word, "-trace_has_guessed_tids")) {
                SimTraceOptions.guessed_tids = true;
                known = true;
            } else if (Is(word, "-trace_suppress_tids")) {
                SimTraceOptions.suppress_tids = true;
                known = true;
            } else if (Is(word, "-trace_simulate_timestamps")) {
                known = true;
            } else if (Is(word, "-text")) {
                // ParseDWord handles -data and -text with the same code and tells them apart by
                // the second letter, so this word is passed on to it.
                known = ParseDWord(argc, argv, i);
            }
            break;
        case 'w':
            if (Is(word, "-w")) {
                sim_state.opts.w_option = true;
                known = true;
            }
            break;
        default:
            break;
        }
        if (!known)
            gen_warning("SIM-%s: Unknown option: <%s>", TargetName(), gen_excerpt(word).c_str());
        // Unknown words are cleared too, after their warning, so FindProgramArgument does not
        // report them a second time.
        argv[at] = nullptr;
    }
    // -V does not end the run: the title is printed after all options are read, and control then
    // returns to the caller as usual.
    if (version) {
        char *title = gen_asprintf("SIM-%s", TargetName());
        version_information_print(title, stdout, nullptr);
        std::fflush(stdout);
        gen_free_hook(title);
    }
    // Applied after the loop so that -noallocmem wins wherever it stands. In "-noallocmem -rom"
    // the second word turns allocation on access on, and this turns it off again; it also
    // overrides what -cosim set in the pre-scan.
    if (noallocmem)
        sim_state.alloc_on_access = false;
}

namespace {

// The options of every pass that take the next word as their value: the
// processor's, the pre-scan's and the main parser's. "-C" is counted apart.
// The service-router client's options are gone by then: it takes them from
// the whole command line, as a broker that starts the simulator may put
// them after the program's name.
const char *const kValueOptions[] = {
    "-timer", "-sp",     "-page",  "-heap_ceiling", "-memory_ceiling", "-cov",
    "-covpath", "-sysval", "-o",   "-flash",        "-simio",          "-simio_log",
    "-simext", "-tftp",   "-data", "-text",
};

// How many words after the option word at i are its value.
int32_t ValueWords(int32_t argc, char *const *argv, int32_t i)
{
    const char *word = argv[i];
    if (Is(word, "-C")) {
        // "-C pic ADDRESS" and "-C pid ADDRESS" take two, as the main
        // parser reads them.
        const char *command = i + 1 < argc ? argv[i + 1] : nullptr;
        if (command && (gen_strncaseequal(command, "pic", 3) || gen_strncaseequal(command, "pid", 3)))
            return 2;
        return 1;
    }
    // An option that takes a value must be listed in this table as well as handled in its pass.
    // Otherwise its value would be mistaken for the program's name and the options after it would
    // never be read.
    for (const char *option : kValueOptions) {
        if (Is(word, option))
            return 1;
    }
    return 0;
}

} // namespace

// For "sim -o out.txt -fast prog -x" the scan skips -o together with out.txt, passes -fast and
// returns 4, the index of prog, so -x is left to the program. A value is skipped even when it
// starts with '-'.
int32_t OptionWordsEnd(int32_t argc, char *const *argv)
{
    for (int32_t i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (!word)
            continue;
        if (word[0] != '-')
            return i;
        // This can carry i past argc when the last option lacks its value; the loop then ends and
        // argc is returned.
        i += ValueWords(argc, argv, i);
    }
    return argc;
}

int32_t FindProgramArgument(int32_t argc, char **argv, char ** /*envp*/)
{
    // Releases a name left by an earlier call, so calling again does not leak it and a failed
    // search leaves no stale name.
    gen_free_and_clear(&sim_state.program_name);
    for (int32_t i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (!word)
            continue;
        if (word[0] == '-') {
            gen_warning("SIM-%s: illegal option <%s>.", TargetName(), gen_excerpt(word).c_str());
            continue;
        }
        // The name is a copy of its own, independent of the argv entry, while the returned index
        // tells the caller where the program's words begin.
        sim_state.program_name = gen_strdup(word);
        return i;
    }
    gen_error("No file name specified.");
    // With a debugger connected the process ends through the host link, so the debugger learns
    // that the target is gone.
    if (sim_state.debugger_connected)
        DbservExit();
    std::fflush(stdout);
    gen_exit_hook(1);
    // Ends the process with status 1 even if the exit hook returns, as the function has no index
    // to give back.
    std::exit(1);
}
