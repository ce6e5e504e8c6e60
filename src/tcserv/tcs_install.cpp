// The debugger link's entries in the simulator's tables (see
// tcs_install.h).
#include "tcserv/tcs_install.h"

#include "arm/arm_services.h"
#include "base/gen_switch.h"
#include "servicerouter/sr_proxy.h"
#include "sim/dbservhooks.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/neighbours.h"
#include "tcserv/tcs_calls.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_regdefs.h"

// Switches of the system-dump side of the link that this program never
// reads: declared, so that the environment, a .gsw file and "-QVX" words
// know their names.
GSWITCH_DECLARE(NoSDReaderForTraceOnlyDsnap, 1);
GSWITCH_DECLARE(DSnapNoELFFix, 1);

namespace {

// The start-up clears the link's whole-system polling: the simulator has
// one process, watched through CheckStatus.
TCS_HostLink *Record(TCS_HostLink *link)
{
    link->systemPolling = false;
    currentHostLink = link;
    return link;
}

// Start-up creates the client, connecting when a service factory or an
// option asks for the broker; its outcome shows in the link set-up.
void CreateServiceRouterProxy(int32_t *argc, char **argv)
{
    CreateGlobalServiceRouterProxy(false, argc, argv, nullptr, false, nullptr, false, true);
}

TCS_HostLink *CreateServiceLink(void)
{
    return Record(TCS_sim::createForService());
}

TCS_HostLink *CreateConnectingLink(const char *host, int32_t port)
{
    return Record(TCS_sim::createConnecting(host, port));
}

void *MakeFactory(const char *program_word, TCS_HostLink *link)
{
    return MakeDbservServiceFactory(program_word, link);
}

void DestroyFactory(void *factory)
{
    delete static_cast<DBServ_ServiceFactory *>(factory);
}

int32_t SetupLink(TCS_HostLink *link)
{
    return SetupHostLink(link, TcsServiceRouterForBroker()) ? 1 : 0;
}

bool HostIsNumeric(TCS_HostLink *link)
{
    return link->hostIsNumeric();
}

int32_t Serve(TCS_HostLink *link, int32_t run_slices)
{
    return ServeDebugger(link, run_slices != 0);
}

void RunLoadCallbacks(uint32_t key)
{
    DbservRunCallbacks(key, 0);
}

// The simulated CPU runs no operating system.
void CpuRegisterDefinitions(TCS_ENTITY *cpu, uint32_t target_id)
{
    SetRegisterDefinitionItems(cpu, target_id, 0, 0);
}

} // namespace

void InstallDebuggerLink(void)
{
    debugger_link_setup.WantsServiceRouter = WantsServiceRouter;
    debugger_link_setup.CreateServiceLink = CreateServiceLink;
    debugger_link_setup.MakeDbservServiceFactory = MakeFactory;
    debugger_link_setup.DestroyServiceFactory = DestroyFactory;
    debugger_link_setup.CreateGlobalServiceRouterProxy = CreateServiceRouterProxy;
    debugger_link_setup.SetupHostLink = SetupLink;
    debugger_link_setup.CreateConnecting = CreateConnectingLink;
    debugger_link_setup.HostIsNumeric = HostIsNumeric;
    debugger_link_setup.ServeDebugger = Serve;
    debugger_link_setup.log_hook = DbservLog;

    host_link_ops.message = TcsLinkMessage;
    host_link_ops.printf_message = TcsLinkPrintfMessage;
    host_link_ops.target_output = TcsLinkTargetOutput;
    host_link_ops.abort = TcsLinkAbort;
    host_link_ops.info_changed = TcsLinkInfoChanged;
    host_link_ops.adrspace_info_changed = TcsLinkInfoChanged;
    host_link_ops.async_status_support = TcsLinkAsyncStatusSupport;
    host_link_ops.set_register_definition_items = CpuRegisterDefinitions;

    dbserv_notify_ops.regs_changed = TcsLinkRegsChanged;
    dbserv_notify_ops.has_print_data = TcsLinkHasPrintData;

    loader_neighbours.DbservGetSymbolAddress = DbservGetSymbolAddress;
    loader_neighbours.DbservRunCallbacks = RunLoadCallbacks;

    arm_services.debugger_knows_cpu = DbservIsCpuSupported;
}
