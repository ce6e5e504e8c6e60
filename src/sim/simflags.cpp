// Debug-flag names and the "-X"/"-Z" words.
#include "sim/simflags.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"

// Translates debug-flag names to numbers and applies the words that switch flags.
// FillDebugFlagNames copies these rows into debugflagnames; a lookup by name finds none of them
// before that, so it has to run before the first word that gives a flag by name.
// ApplyDebugFlagWord passes the text behind the two-character prefix to ParseDebugFlagText, which
// reads a leading digit as a number and anything else as a name.
const SwitchImplicit switches_implicit[] = {
    {149, "show_opcode"},
    {150, "show_register_writes"},
    {151, "show_total_cycles"},
    {152, "fly_show_cycle_info"},
    {153, "fly_show_stats"},
    {154, "show_voltag_contents"},
    {155, "ignore_exec_hwbp_on_read"},
    {156, "sim_gives_grd"},
    {157, "dremixval"},
    {158, "dremixval_debug"},
    {159, "prologueval"},
    {160, "instrumented_insts"},
    {161, "demand_alloc_data"},
    {162, "mips_no_easedis"},
    {163, "safeaddrval"},
    {164, "RandomlyBreakReservations"},
};
const int32_t switches_implicit_count =
    (int32_t)(sizeof(switches_implicit) / sizeof(switches_implicit[0]));

const char *debugflagnames[SIM_DEBUG_FLAG_COUNT];

namespace {

// Numbers from 148 up cannot be given by number: 148 is reserved and the
// named flags are given by name.
const long kNumberedFlagLimit = 148;

bool IsPerformanceFlag(int32_t n)
{
    return n == 1 || n == 16 || n == 23 || n == 25 || n == 27;
}

} // namespace

void FillDebugFlagNames(void)
{
    for (int32_t i = 0; i < switches_implicit_count; ++i) {
        int32_t num = switches_implicit[i].num;
        ASSERT(num >= 0 && num < SIM_DEBUG_FLAG_COUNT,
               "switches_implicit[i].num < (sizeof(debugflagnames)/sizeof((debugflagnames)[0]))",
               __FILE__, __LINE__, 0);
        debugflagnames[num] = switches_implicit[i].name;
    }
}

int32_t DebugFlagIndexByName(const char *name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < SIM_DEBUG_FLAG_COUNT; ++i) {
        if (debugflagnames[i] && std::strcmp(debugflagnames[i], name) == 0)
            return i;
    }
    return -1;
}

void SetDefaultDebugFlags(void)
{
    static const int32_t kDefaults[] = {75, 90, 93, 94, 141};
    for (int32_t n : kDefaults)
        SetDebugFlag(n, true);
}

int32_t ParseDebugFlagText(const char *text)
{
    if (!text)
        return -1;
    // Base 0 honours prefixes: "0x10" gives 16 and "010" gives 8. Text such as "148" or "12abc"
    // gives -1 and is not tried as a name.
    if (text[0] >= '0' && text[0] <= '9') {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(text, &end, 0);
        if (errno != 0 || !end || *end != '\0' || n < 0 || n >= kNumberedFlagLimit)
            return -1;
        return (int32_t)n;
    }
    return DebugFlagIndexByName(text);
}

bool ApplyDebugFlagWord(const char *word)
{
    // Any second letter but X clears the flag. The word must have at least two characters, because
    // the text is taken from word + 2.
    bool set = word[1] == 'X';
    int32_t n = ParseDebugFlagText(word + 2);
    if (n < 0) {
        gen_warning("Invalid Xswitch: %s", gen_excerpt(word).c_str());
        return false;
    }
    // This only warns: the flag is still set below and the word counts as valid.
    if (set && IsPerformanceFlag(n)) {
        gen_warning("Xswitch %d has been disabled for performance reasons --", n);
        gen_warning("rebuild with \"%s\"",
                    "--no_quit_after_warnings -DIGNORE_CERTAIN_DEBUGFLAGS_FOR_BETTER_PERFORMANCE=0");
    }
    SetDebugFlag(n, set);
    // Recorded for clearing as well as setting, so it tells that the command line decided flag 83,
    // not that it is on.
    if (n == 83)
        sim_state.opts.flag83_from_cmdline = true;
    return true;
}
