#include "base/genexit.h"

#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/rnedump.h"


gen_exit_fn gen_exit_hook = gen_exit;
uint8_t gen_exiting = 0;

namespace {

const char kAssertReason[] = "encountered an assertion failure";

}  // namespace

void gen_exit(int32_t code)
{
    // An at-exit handler or a static destructor asked to exit again: the
    // handlers are already running, so running them again could only loop.
    if (gen_exiting)
        _exit(code);
    gen_exiting = 1;
    // Releases made while the process winds down could reach blocks that
    // other handlers still use; from here on they are held back until all
    // of them have run.
    gen_hold_releases_at_exit();
    exit(code);
}

int32_t gen_fatal_notify(const char *tag, int32_t value)
{
    (void)tag;
    (void)value;
    return 0;
}

void gen_fatal(int32_t code, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(code != 0 ? GEN_MSG_FATAL : GEN_MSG_PLAIN, format, ap);
    va_end(ap);
    gen_exit_hook(code);
}

void PERROR_EXIT(int32_t code, const char *format, ...)
{
    gen_fatal_notify("PERROR_EXIT", 0);
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_ERRNO + GEN_MSG_FATAL, format, ap);
    va_end(ap);
    gen_exit_hook(code);
}

void gen_exit_success(void)
{
    gen_exit_hook(0);
}

void gen_assert_message(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_assert_message_hook(GEN_MSG_RAW, format, ap);
    va_end(ap);
}

void GEN_ASSERT(bool cond, const char *format, ...)
{
    if (cond)
        return;
    gen_fatal_notify("GEN_ASSERT", 0);
    char *text = gen_strconcat("assertion: ", format);
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_PLAIN, text, ap);
    va_end(ap);
    gen_free_hook(text);
    RNEDump_DoOnAbortDump(nullptr, kAssertReason);
    gen_exit_hook(1);
}

void ASSERT_FAILED(const char *expr, const char *file, int32_t line, int32_t id)
{
    char id_text[32] = "";
    if (id != 0) {
        id_text[0] = '[';
        char *end = std::to_chars(id_text + 1, id_text + 28, id).ptr;
        memcpy(end, "] ", 3);
    }
    const char *name = gen_getprogname();
    if (!name)
        name = "";
    const char *in = *name ? " in " : "";
    gen_fatal_notify("ASSERT", 0);
    if (expr && strcmp(expr, "x") != 0)
        gen_assert_message("Assertion (%s) %sfailed in '%s' on line %d%s%s",
                           expr, id_text, file, line, in, name);
    else
        gen_assert_message("Assertion %sfailed in '%s' on line %d%s%s",
                           id_text, file, line, in, name);
    RNEDump_DoOnAbortDump(nullptr, kAssertReason);
    gen_exit_hook(1);
}
