#include "base/rnedump.h"

#include <cstring>
#include <exception>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gentemp.h"
#include "base/genviewpath.h"
#include "base/zepho.h"
#include "platform/plateventlog.h"

namespace {

const char kCategory[] = "rnedump";

// Owned by this unit for the life of the process; read by the crash path,
// so they are fixed at start-up and never freed.
char *crash_directory = nullptr;
char *pending_directory = nullptr;
char *program_name = nullptr;
bool setup_done = false;

// Bounded concatenation into a caller's buffer, usable in a signal handler.
struct Notice {
    char text[3 * 4096 + 256];
    size_t len = 0;

    void add(const char *piece)
    {
        size_t n = strlen(piece);
        size_t room = sizeof text - 1 - len;
        if (n > room)
            n = room;
        memcpy(text + len, piece, n);
        len += n;
        text[len] = '\0';
    }
};

char *make_pending_directory(void)
{
    const char *tmp = gen_tmpdir_hook(nullptr);
    if (!tmp)
        return nullptr;
    char *user = gen_getusername();
    char *stem_name = gen_asprintf("QVX_RNE_%s_%s_%d", gen_gethostname(), user,
                                   gen_getpid());
    gen_free_hook(user);
    char *stem = gen_resolve_path(tmp, stem_name);
    gen_free_hook(stem_name);
    char *found = nullptr;
    for (int32_t i = 0; stem && i < 10000 && !found; ++i) {
        char *candidate = gen_asprintf("%s_%04d", stem, i);
        if (candidate && gen_access(candidate, 0) != 0)
            found = candidate;
        else
            gen_free_hook(candidate);
    }
    gen_free_hook(stem);
    return found;
}

}  // namespace

void RNEDump_Setup(void)
{
    if (setup_done)
        return;
    setup_done = true;
    static const char kSetupCategory[16] = {1, 2, 3, 4, 5, 6, 7, 8,
                                            9, 10, 11, 12, 13, 14, 15, 0};
    ZEPHO_LogU32(kSetupCategory, 1);
    const char *name = gen_getprogname();
    program_name = gen_strdup(name && *name ? name : "N/A");
    const char *env = gen_getenv("QVX_RNE_DUMP_PATH", nullptr);
    if (env) {
        crash_directory = gen_full_path(env);
        gen_setenv("QVX_RNE_DUMP_PATH", crash_directory);
        if (plat_dump_dir_prepare(crash_directory)) {
            RNEDump_InstallHandlers();
            ZEPHO_SetDumpDirectory(crash_directory);
            plat_at_exit(RNEDump_DumpIfEnabled);
        }
        return;
    }
    pending_directory = make_pending_directory();
}

void RNEDump_InstallHandlers(void)
{
    plat_install_fatal_signal_handler(RNEDump_AbortSignal);
    std::set_terminate(RNEDump_UnhandledException);
}

void RNEDump_UnhandledException(void)
{
    // No exception record exists for a C++ exception: the dump holds the
    // event log as it stands.
    RNEDump_DoOnAbortDump(nullptr, "caught an unhandled signal");
    plat_exit_now(1);
}

void RNEDump_DumpIfEnabled(void)
{
    if (!crash_directory)
        return;
    ZEPHO_LogString(kCategory,
                    "RNEDump_DumpIfEnabled: about to call ZEPHO_DumpAllRNEFiles");
    ZEPHO_DumpAllRNEFiles(crash_directory);
}

void RNEDump_DoOnAbortDump(const char **where, const char *reason)
{
    if (where)
        *where = nullptr;
    const char *dir = crash_directory ? crash_directory : pending_directory;
    if (!dir || !plat_dump_dir_prepare(dir))
        return;
    ZEPHO_LogString(kCategory,
                    "RNEDump_DoOnAbortDump: about to call ZEPHO_DumpAllRNEFiles");
    if (reason)
        ZEPHO_LogString(kCategory, reason);
    ZEPHO_DumpAllRNEFiles(dir);
    ZEPHO_AfterDump();
    Notice notice;
    notice.add("Program \"");
    notice.add(program_name ? program_name : "N/A");
    notice.add("\" has ");
    notice.add(reason ? reason : "encountered an error");
    notice.add(". RNE logs of this event are in ");
    notice.add(dir);
    notice.add("\n");
    plat_write_all(2, notice.text, notice.len);
    if (where)
        *where = dir;
}

void RNEDump_AbortSignal(int signal)
{
    // Whatever the signal interrupted may hold the allocator's or the
    // registry's lock: from here on only the thread's existing buffer is
    // used, and the process ends without running at-exit handlers.
    ZEPHO_EnterCrashPath();
    ZEPHO_LogU64B("rnedump_abort_signal", static_cast<uint64_t>(signal));
    RNEDump_DoOnAbortDump(nullptr, "aborted");
    plat_exit_now(1);
}

const char *RNEDump_GetCrashDirectory(void)
{
    return crash_directory;
}

const char *RNEDump_GetPendingDirectory(void)
{
    return pending_directory;
}
