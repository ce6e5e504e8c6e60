// Stand-ins for the debugger link set-up, the service-router client and the
// coverage reports until those subsystems exist: the command line is still
// read for the broker options, but no link can be made.
#include "sim/neighbours.h"

#include <cstring>

#include "sim/hostlink.h"

namespace {

bool WantsServiceRouterLocal(int32_t argc, char **argv)
{
    for (int32_t i = 1; i < argc; ++i) {
        const char *w = argv[i];
        if (!w)
            continue;
        if (std::strcmp(w, "-connect_servicerouter") == 0)
            return true;
        if ((std::strcmp(w, "-sr_connect_servicerouter_host") == 0 ||
             std::strcmp(w, "-sr_connect_servicerouter_port") == 0) &&
            i + 1 < argc && argv[i + 1])
            return true;
    }
    return false;
}

TCS_HostLink *NoServiceLink(void) { return nullptr; }
void *NoFactory(const char *, TCS_HostLink *) { return nullptr; }
void NoDestroyFactory(void *) {}
void NoServiceRouterProxy(int32_t *, char **) {}
int32_t NoSetupHostLink(TCS_HostLink *) { return 1; }
TCS_HostLink *NoConnectingLink(const char *, int32_t) { return nullptr; }
bool NotNumeric(TCS_HostLink *) { return false; }
int32_t NoServeDebugger(TCS_HostLink *, int32_t) { return 0; }

void *NoMcdcReport(const char *, const char *, const char *, int32_t) { return nullptr; }
void NoMcdcPrint(void *) {}
void NoMcdcFree(void *) {}
void NoSystemDumpItems(TCS_ENTITY *, TCS_HostLink *) {}

} // namespace

DebuggerLinkSetupOps debugger_link_setup = {
    WantsServiceRouterLocal, NoServiceLink, NoFactory, NoDestroyFactory, NoServiceRouterProxy,
    NoSetupHostLink, NoConnectingLink, NotNumeric, NoServeDebugger, DbservLog,
};

CoverageOps coverage_ops = {NoMcdcReport, NoMcdcPrint, NoMcdcFree, NoSystemDumpItems};
