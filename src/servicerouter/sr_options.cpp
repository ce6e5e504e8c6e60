// The service-router client's command-line options (see sr_options.h).
#include "servicerouter/sr_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "servicerouter/sr_proxy.h"
#include "servicerouter/sr_support.h"
#include "stp/stp_log.h"

namespace {

// Moves the service-router words from the command line into settings on the proxy. The parser
// looks each word up in a fixed table, applies the matching row and closes the gap in argv, so the
// caller is left with the words that were not recognised. The combination check runs once after
// the whole scan, because options may come in any order. The query function uses the same lookup,
// so it and the parser agree on what an option is and how long it is.
enum class Opt {
    Connect,
    Host,
    Port,
    Log,
    LogRouter,
    LogAll,
    LogFullMessage,
    LogRouterInternal,
    Zone,
    ClientStartCookie,
    Shared,
    Private,
    Reuse,
    New,
    Debug,
    StopDebug,
    Debugger,
    DebuggerOpts,
    DebugStartup,
    DebugDebugger,
    DebugDebuggerOpts,
    Dir,
    DebugFormat,
};

// The words count includes the option itself: 1 stands alone, 2 takes a value. A two-word row must
// also set needsNext, because the parser reads argv[i + 1] for it without another bounds test.
struct OptionRow {
    const char *word;
    Opt opt;
    int32_t words;
    // Recognised only with a word after it (every value option, and one
    // that takes none).
    bool needsNext;
};

// In the order words are compared with them.
const OptionRow kOptions[] = {
    {"-connect_servicerouter", Opt::Connect, 2, true},
    {"-sr_connect_servicerouter_host", Opt::Host, 2, true},
    {"-sr_connect_servicerouter_port", Opt::Port, 2, true},
    {"-sr_log", Opt::Log, 2, true},
    {"-sr_log_router", Opt::LogRouter, 2, true},
    {"-sr_log_all", Opt::LogAll, 2, true},
    {"-sr_log_full_message", Opt::LogFullMessage, 1, true},
    {"-sr_log_router_internal", Opt::LogRouterInternal, 2, true},
    {"-sr_zone", Opt::Zone, 2, true},
    {"-sr_client_start_cookie", Opt::ClientStartCookie, 2, true},
    {"-sr_shared", Opt::Shared, 1, false},
    {"-sr_private", Opt::Private, 1, false},
    {"-sr_reuse", Opt::Reuse, 1, false},
    {"-sr_new", Opt::New, 1, false},
    {"-sr_debug", Opt::Debug, 2, true},
    {"-sr_stop_debug", Opt::StopDebug, 2, true},
    {"-sr_debugger", Opt::Debugger, 2, true},
    {"-sr_debugger_opts", Opt::DebuggerOpts, 2, true},
    {"-sr_debug_startup", Opt::DebugStartup, 1, false},
    {"-sr_debug_debugger", Opt::DebugDebugger, 2, true},
    {"-sr_debug_debugger_opts", Opt::DebugDebuggerOpts, 2, true},
    {"-sr_dir", Opt::Dir, 2, true},
    {"-sr_debug_format", Opt::DebugFormat, 2, true},
};

// Compares whole words exactly. With argc 3, a "-sr_zone" at index 2 has nothing after it (3 < 3
// fails), so it gives null and the parser leaves it in argv.
const OptionRow *Match(int32_t argc, char **argv, int32_t i)
{
    const char *w = argv[i];
    if (!w)
        return nullptr;
    for (const OptionRow &row : kOptions) {
        if (std::strcmp(w, row.word) == 0 && (!row.needsNext || i + 1 < argc))
            return &row;
    }
    return nullptr;
}

// A number with the base its prefix gives; what does not parse reads as
// its leading digits or 0.
int32_t Number(const char *text)
{
    // "0x1F" reads as 31, "010" as 8 and "12ab" as 12.
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 0)) : 0;
}

// The old string goes first, so an option given twice leaves its last value. The value must
// therefore not be the field's own string.
void Replace(char **field, const char *value)
{
    gen_free_hook(*field);
    *field = gen_strdup(value);
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Entries between white-space characters, empty ones included.
void SplitFormat(CountedStringList *list, const char *text)
{
    SrCountedStringListFree(list);
    // One more entry than there are separators: "a b" gives 2, "a  b" gives 3 with an empty one in
    // the middle, and an empty text gives one empty entry.
    uint32_t count = 1;
    for (const char *p = text; *p; ++p)
        count += IsWhite(*p) ? 1 : 0;
    list->data = new char *[count]();
    list->count = count;
    uint32_t k = 0;
    const char *start = text;
    for (const char *p = text;; ++p) {
        // The end of the text closes an entry just as a separator does, so the last one is stored
        // before the loop breaks.
        if (*p == '\0' || IsWhite(*p)) {
            char *entry = static_cast<char *>(gen_calloc_hook(static_cast<size_t>(p - start) + 1, 1));
            std::memcpy(entry, start, static_cast<size_t>(p - start));
            list->data[k++] = entry;
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
}

void OpenLog(ServiceRouter_Proxy *proxy, const char *file)
{
    if (std::strcmp(file, "-") == 0) {
        proxy->setLog(new TimestampedSTPStdErrLog);
        return;
    }
    char *full = gen_full_path(file);
    FILE *f = std::fopen(full ? full : file, "w");
    gen_free_hook(full);
    if (proxy->logFile)
        std::fclose(proxy->logFile);
    proxy->logFile = f;
    if (f)
        proxy->setLog(new TimestampedSTPFileLog(f, false));
}

}  // namespace

void ParseServiceRouterOptions(ServiceRouter_Proxy *proxy, int32_t *argc, char **argv)
{
    if (!argc || !argv)
        return;
    // The first of the three logging options decides the log; a later one only draws the warning,
    // though its words are still removed.
    bool logChosen = false;
    int32_t i = 1;
    while (i < *argc) {
        const OptionRow *row = Match(*argc, argv, i);
        if (!row) {
            ++i;
            continue;
        }
        // Match has already made sure that a word follows a two-word option, so this index stays
        // below *argc.
        const char *value = row->words == 2 ? argv[i + 1] : nullptr;
        switch (row->opt) {
        case Opt::Connect:
        case Opt::Port:
            proxy->connectRequested = 1;
            proxy->setRouterPort(Number(value));
            break;
        case Opt::Host:
            proxy->connectRequested = 1;
            proxy->setRouterHost(value);
            break;
        case Opt::Log:
        case Opt::LogRouter:
        case Opt::LogAll:
            if (logChosen) {
                gen_warning("Not legal to specify multiple types of servicerouter logging. "
                            "Ignoring %s\n",
                            row->word);
            } else if (row->opt == Opt::Log) {
                OpenLog(proxy, value);
            }
            logChosen = true;
            if (row->opt != Opt::Log)
                proxy->privateRouter = 1;
            break;
        case Opt::LogFullMessage:
            break;
        case Opt::LogRouterInternal:
            proxy->privateRouter = 1;
            break;
        case Opt::Zone:
            proxy->setZoneName(value);
            break;
        case Opt::ClientStartCookie:
            proxy->clientStartCookie = Number(value);
            proxy->haveClientStartCookie = 1;
            break;
        // This flag is shared by several options and the last one wins: "-sr_debug x -sr_shared"
        // ends with 0, the reverse order with 1.
        case Opt::Shared:
            proxy->privateRouter = 0;
            break;
        case Opt::Private:
            proxy->privateRouter = 1;
            break;
        case Opt::Reuse:
            proxy->newRouter = 0;
            break;
        case Opt::New:
            proxy->newRouter = 1;
            break;
        case Opt::Debug:
            Replace(&proxy->debugPluginName, value);
            proxy->privateRouter = 1;
            break;
        // Uses the same name field as -sr_debug; stopDebug is what turns the request sent during
        // negotiation from start to stop.
        case Opt::StopDebug:
            proxy->stopDebug = 1;
            Replace(&proxy->debugPluginName, value);
            break;
        case Opt::Debugger:
            Replace(&proxy->debuggerPath, value);
            break;
        case Opt::DebuggerOpts:
            Replace(&proxy->debuggerOptions, value);
            break;
        case Opt::DebugStartup:
            proxy->debugStartup = 1;
            break;
        case Opt::DebugDebugger:
            Replace(&proxy->startupDebugger, value);
            break;
        case Opt::DebugDebuggerOpts:
            Replace(&proxy->startupDebuggerOptions, value);
            break;
        case Opt::Dir:
            gen_free_hook(proxy->routerDir);
            proxy->routerDir = gen_native_full_path(value);
            break;
        case Opt::DebugFormat:
            SplitFormat(&proxy->debugFormat, value);
            break;
        }
        // Take the option's words out; the word after them is next.
        const int32_t k = row->words;
        // For {prog, a, -sr_zone, z, b} with i 2 and k 2, b moves from 4 to 2, *argc drops from 5
        // to 3 and argv[3] becomes null. The index i stays put, since the next unread word now
        // lies there.
        for (int32_t j = i; j + k < *argc; ++j)
            argv[j] = argv[j + k];
        *argc -= k;
        argv[*argc] = nullptr;
    }
    CheckServiceRouterOptions(proxy);
}

bool CheckServiceRouterOptions(ServiceRouter_Proxy *proxy)
{
    bool ok = true;
    // No test returns early, so one run warns about every bad combination. A name set by
    // -sr_stop_debug satisfies this test too.
    if (proxy->debuggerPath && !proxy->debugPluginName) {
        gen_warning("Must specify -sr_debug for -sr_debugger to have meaning.");
        ok = false;
    }
    if (proxy->debuggerOptions && !proxy->debugPluginName) {
        gen_warning("Must specify -sr_debug for -sr_debugger_opts to have meaning.");
        ok = false;
    }
    // The three startup options go together. With -sr_debug_startup and only one of the other two,
    // both is false and the first warning appears; without -sr_debug_startup, either of the two
    // draws the second.
    const bool both = proxy->startupDebugger && proxy->startupDebuggerOptions;
    const bool any = proxy->startupDebugger || proxy->startupDebuggerOptions;
    if (proxy->debugStartup && !both) {
        gen_warning("Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when "
                    "-sr_debug_startup is passed.");
        ok = false;
    }
    if (!proxy->debugStartup && any) {
        gen_warning("Must specify -sr_debug_startup with -sr_debug_debugger and "
                    "-sr_debug_debugger_opts.");
        ok = false;
    }
    return ok;
}

void StartDebuggerOnStartup(ServiceRouter_Proxy *proxy)
{
    // An incomplete set was already warned about by the check, so nothing is started for it here.
    if (proxy->debugStartup && proxy->startupDebugger && proxy->startupDebuggerOptions)
        ut_attach_debugger(proxy->startupDebugger, proxy->startupDebuggerOptions);
}

bool IsServiceRouterOption(int32_t argc, char **argv, int32_t i, int32_t *words)
{
    // Index 0 is accepted here, while the parser begins at 1. On a false result *words is left
    // untouched.
    if (argc == 0 || !argv || i > argc - 1 || i < 0)
        return false;
    const OptionRow *row = Match(argc, argv, i);
    if (!row)
        return false;
    if (words)
        *words = row->words;
    return true;
}
