// Stand-ins for the debugger link set-up and the coverage reports until
// those subsystems exist: no link can be made. The service-router client's
// own entries are the real ones: whether the command line asks for the
// broker, and the one client, which takes its options off the command line.
#include "sim/neighbours.h"

#include <cstring>

#include "servicerouter/sr_proxy.h"
#include "sim/hostlink.h"

namespace {

TCS_HostLink *NoServiceLink(void) { return nullptr; }
void *NoFactory(const char *, TCS_HostLink *) { return nullptr; }
void NoDestroyFactory(void *) {}
// Start-up creates the client, connecting when a service factory or an
// option asks for the broker; its outcome shows in the link set-up.
void CreateServiceRouterProxy(int32_t *argc, char **argv)
{
    CreateGlobalServiceRouterProxy(false, argc, argv, nullptr, false, nullptr, false, true);
}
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
    WantsServiceRouter, NoServiceLink, NoFactory, NoDestroyFactory, CreateServiceRouterProxy,
    NoSetupHostLink, NoConnectingLink, NotNumeric, NoServeDebugger, DbservLog,
};

CoverageOps coverage_ops = {NoMcdcReport, NoMcdcPrint, NoMcdcFree, NoSystemDumpItems, nullptr, nullptr};
