// The simulator's side of the debugger link: local forms when no debugger is
// connected, the link's operations otherwise.
#include "sim/hostlink.h"

#include <cstdio>
#include <unistd.h>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "sim/sessionguard.h"

TCS_HostLink *host_link = nullptr;
HostLinkOps host_link_ops = {};
HostLinkCallbackTable host_link_callbacks = {};

namespace {

bool quiet = false;
// Where a local print goes: a diagnostic of the message hook that the
// link could not carry belongs with the others, on standard error.
FILE *local_stream = nullptr;

bool LinkUp(void)
{
    return host_link != nullptr;
}

// A copy with every carriage return made a line feed.
char *CopyCrToLf(const char *text)
{
    char *copy = gen_strdup(text);
    for (char *p = copy; p && *p; ++p) {
        if (*p == '\r')
            *p = '\n';
    }
    return copy;
}

} // namespace

int32_t DbservSetQuiet(int32_t on)
{
    const int32_t previous = quiet ? 1 : 0;
    quiet = on != 0;
    return previous;
}

bool DbservGetQuiet(void)
{
    return quiet;
}

void DbservLocalPrint(uint32_t pid, const char *text, bool add_newline)
{
    if (quiet || !text)
        return;
    FILE *out = local_stream ? local_stream : stdout;
    if (pid != 0)
        gen_fprintf(out, "[PID=0x%x] %s", pid, text);
    else
        gen_fprintf(out, "%s", text);
    size_t len = std::strlen(text);
    if (add_newline && len > 0 && text[len - 1] != '\n')
        std::fputs("\n", out);
    std::fflush(out);
}

void DbservMessage(const char *text)
{
    if (quiet)
        return;
    if (LinkUp() && host_link_ops.message) {
        host_link_ops.message(text ? text : "");
        return;
    }
    DbservLocalPrint(0, text, true);
}

void SendTargetOutput(const char *text)
{
    if (quiet || !text)
        return;
    char *copy = CopyCrToLf(text);
    if (LinkUp() && host_link_ops.target_output) {
        host_link_ops.target_output(copy);
    } else {
        gen_fprintf(stderr, "%s", copy);
        std::fflush(stderr);
    }
    gen_free_hook(copy);
}

int32_t DbservPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = gen_vasprintf(format, ap);
    va_end(ap);
    if (!text)
        return 0;
    int32_t len = (int32_t)std::strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[len - 1] = '\0';
    if (LinkUp() && host_link_ops.printf_message)
        host_link_ops.printf_message(text);
    gen_free_hook(text);
    return len;
}

void DbservLog(uint32_t level, const char *format, va_list ap)
{
    static const char *const kWords[] = {nullptr, "disaster", "fatal", "error", "warning", "info"};
    const char *word = level >= 1 && level <= 5 ? kWords[level] : nullptr;
    // The level word joins the caller's format, so the caller's conversions
    // are expanded once, by the library formatter.
    char *full = gen_asprintf("%s%s%s", word ? word : "", word ? ": " : "", format ? format : "");
    char buffer[4096];
    va_list copy;
    va_copy(copy, ap);
    gen_vsnprintf(buffer, sizeof buffer, full, copy);
    va_end(copy);
    buffer[sizeof buffer - 1] = '\0';
    gen_free_hook(full);
    // One line end, whether the format or its arguments gave it.
    const size_t length = std::strlen(buffer);
    if (length + 1 < sizeof buffer && (length == 0 || buffer[length - 1] != '\n')) {
        buffer[length] = '\n';
        buffer[length + 1] = '\0';
    }
    // A link that can no longer carry it (its connection is gone) prints it
    // on standard error, as diagnostics are; without any link it is a
    // message printed as the others are.
    FILE *const outer = local_stream;
    if (LinkUp())
        local_stream = stderr;
    DbservMessage(buffer);
    local_stream = outer;
}

void DbservExit(void)
{
    // Guarded work (a load, the exit's coverage check) gives up only itself:
    // the session goes on.
    if (LinkUp() && host_link_ops.abort && !SessionGuardActive())
        host_link_ops.abort();
    std::fflush(stdout);
    gen_exit_hook(1);
    // A replaced exit hook that returns must not let the caller go on.
    std::fflush(stderr);
    _exit(1);
}

void DbservInfoChanged(void)
{
    if (LinkUp() && host_link_ops.info_changed)
        host_link_ops.info_changed();
}
