// Host services of the service-router client (see sr_support.h).
#include "servicerouter/sr_support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "platform/platclock.h"
#include "utility/children/ut_system.h"
#include "utility/ut_cmdline.h"

uint32_t ut_attach_debugger_hold_ms = 2000;

char *gen_native_full_path(const char *path)
{
    if (!path)
        return nullptr;
    char *full = gen_platform_full_path(path);
    if (!full || std::strlen(full) >= 1024) {
        gen_free_hook(full);
        return gen_strdup(path);
    }
    if (std::isalpha(static_cast<unsigned char>(full[0])) && full[1] == ':')
        full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
    return full;
}

bool ut_attach_debugger(const char *debuggerPath, const char *debuggerOptions)
{
    const int32_t pid = gen_getpid();
    char *line = gen_asprintf("%s %s %d", debuggerPath ? debuggerPath : "",
                              debuggerOptions ? debuggerOptions : "", pid);
    UTCommand *command = new UTCommand(line);
    gen_free_hook(line);
    // The debugger outlives the command object.
    command->setKillOnDestroy(false);
    const bool launched = command->launch();
    delete command;
    if (launched) {
        // Sleeps, not a busy loop: the compiler may remove an empty loop,
        // and the debugger needs the time to attach either way.
        plat_sleep_ms(1000);
        plat_sleep_ms(ut_attach_debugger_hold_ms);
    }
    return launched;
}

bool SrSetEnvironment(const char *name, const char *value)
{
    if (!name || !*name)
        return false;
    return ::setenv(name, value ? value : "", 1) == 0;
}
