// The proxy's messages to the broker, environment passing, plugin log
// dumps and debug requests (see sr_proxy.h).
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "servicerouter/sr_proxy.h"

namespace {

// A copy of a list whose texts stay the caller's.
CountedStringList Borrowed(const CountedStringList &list, std::vector<char *> &store)
{
    // Copies the pointers, not the texts, into store, and the returned list points into store. The
    // caller must therefore keep store alive and unchanged while the list is in use. A list with
    // null data comes out as count 0 with null data, whatever count it claimed.
    store.assign(list.data, list.data ? list.data + list.count : list.data);
    CountedStringList copy = {};
    copy.count = static_cast<uint32_t>(store.size());
    copy.data = store.empty() ? nullptr : store.data();
    return copy;
}

}  // namespace

// The send methods here front the send_ calls of the same name, and most hand their arguments on
// unchanged. Those that do more borrow or build a list, update the proxy's own records, or fix
// some of the arguments.
void ServiceRouter_Proxy::sendDebugPlugin(const char *plugin_name, bool do_debug,
                                          const char *debugger, const char *debugger_opts,
                                          const CountedStringList &debug_format, bool synchronous,
                                          RetryHandler *retryHandler, STPErrorInfo *error)
{
    // Declared here rather than inside the call so that the pointer array outlives the borrowed
    // list built on it.
    std::vector<char *> store;
    send_DebugPlugin(plugin_name, do_debug, debugger, debugger_opts, Borrowed(debug_format, store),
                     synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRequestPluginConnect(const char *host, int32_t port, int32_t cookie,
                                                   bool synchronous, RetryHandler *retryHandler,
                                                   STPErrorInfo *error)
{
    send_RequestPluginConnect(host, port, cookie, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRequestPluginIdForService(int32_t cookie, const char *serviceName,
                                                        const char *working_dir,
                                                        bool startup_if_not_running,
                                                        bool synchronous,
                                                        RetryHandler *retryHandler,
                                                        STPErrorInfo *error)
{
    send_RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running,
                                   synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRequestServiceRouterDisconnect(bool synchronous,
                                                             RetryHandler *retryHandler,
                                                             STPErrorInfo *error)
{
    send_RequestServiceRouterDisconnect(synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRequestServiceConnection(
    const char *serviceName, int32_t providingPluginID, const char *working_dir, bool local_only,
    int32_t client_cookie, bool no_reuse, bool client_start, bool direct_connect,
    int32_t direct_connect_port, bool synchronous, RetryHandler *retryHandler, STPErrorInfo *error)
{
    // name, value, name, value, ... of the exported resolvers in list order.
    std::vector<char *> pairs;
    // Each exported resolver adds two pointers, so two of them give a count of 4.
    // ConnectionRequestedEvent reads such a list back in steps of two, which is why a name must
    // never be pushed without its value.
    for (NameValueResolver *r : nameValueResolvers_) {
        if (!r->exported())
            continue;
        pairs.push_back(const_cast<char *>(r->name()));
        pairs.push_back(const_cast<char *>(r->resolve(r->name())));
    }
    // The list borrows the vector's array, so pairs must not grow after this point. With no
    // exported resolver it is sent as count 0 with null data.
    CountedStringList list = {};
    list.count = static_cast<uint32_t>(pairs.size());
    list.data = pairs.empty() ? nullptr : pairs.data();
    send_RequestServiceConnection(serviceName, providingPluginID, list, working_dir, local_only,
                                  client_cookie, no_reuse, client_start, direct_connect,
                                  direct_connect_port, synchronous, retryHandler, error);
}

// Sends the message and leaves the proxy's entry lists alone. An entry goes away through
// ConnectionDroppedEvent or one of the remove methods.
void ServiceRouter_Proxy::sendDropServiceConnection(int32_t localRN, int32_t serviceRN,
                                                    bool synchronous, RetryHandler *retryHandler,
                                                    STPErrorInfo *error)
{
    send_DropServiceConnection(localRN, serviceRN, synchronous, retryHandler, error);
}

// The answer to ConnectionRequestedEvent, which sends it with accept false on each of its refusals
// and with accept true once the service object exists. The two RNs tell the broker which request
// is meant.
void ServiceRouter_Proxy::sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN,
                                                      bool accept, bool synchronous,
                                                      RetryHandler *retryHandler,
                                                      STPErrorInfo *error)
{
    send_ConnectionAcceptedEvent(serviceRN, remoteRN, accept, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendStartPluginEvent(int32_t cookie, bool success,
                                               const char *error_message, bool synchronous,
                                               RetryHandler *retryHandler, STPErrorInfo *error)
{
    send_StartPluginEvent(cookie, success, error_message, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendSetWorkingDir(const char *working_dir, bool synchronous,
                                            RetryHandler *retryHandler, STPErrorInfo *error)
{
    send_SetWorkingDir(working_dir, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendPersistentService(bool persistent, bool synchronous,
                                                RetryHandler *retryHandler, STPErrorInfo *error)
{
    send_PersistentService(persistent, synchronous, retryHandler, error);
}

// Has no synchronous parameter, unlike its neighbours: the two references are passed down as the
// place for the answer.
void ServiceRouter_Proxy::sendNumPersistentServices(int32_t &num_persistent, int32_t &num_total,
                                                    RetryHandler *retryHandler,
                                                    STPErrorInfo *error)
{
    send_NumPersistentServices(num_persistent, num_total, retryHandler, error);
}

// Hands back no RNs itself. They reach the proxy through RNBlockReservedEvent, which gives them to
// waiting factories first and puts the rest in freeRNs_.
void ServiceRouter_Proxy::sendReserveRNBlock(int32_t count, bool synchronous,
                                             RetryHandler *retryHandler, STPErrorInfo *error)
{
    send_ReserveRNBlock(count, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendReleaseRN(int32_t rn, bool synchronous, RetryHandler *retryHandler,
                                        STPErrorInfo *error)
{
    // The RN stops counting as the proxy's own before the message goes out, and stays that way if
    // sending fails. Erasing an RN that is not in the map does nothing, so RNs that were never
    // recorded there may be released too. An entry in factoryByRN_ is not touched.
    ownRNs_.erase(rn);
    send_ReleaseRN(rn, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRegisterServiceList(const CountedStringList &name_list,
                                                  bool synchronous, RetryHandler *retryHandler,
                                                  STPErrorInfo *error)
{
    // As in sendDebugPlugin, store has to live until the send returns. registerFactory comes
    // through here with a list of one name.
    std::vector<char *> store;
    send_RegisterServiceList(Borrowed(name_list, store), synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char *name,
                                                         bool synchronous,
                                                         RetryHandler *retryHandler,
                                                         STPErrorInfo *error)
{
    send_RequestValueOfNameOnPlugin(plugin_id, name, synchronous, retryHandler, error);
}

void ServiceRouter_Proxy::sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id,
                                                               int32_t plugin_id, const char *name,
                                                               const char *value)
{
    // The fixed arguments make this a synchronous send without retry handler or error object, so
    // the caller learns nothing of a failure.
    send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true,
                                          nullptr, nullptr);
}

// ---- Environment ---------------------------------------------------------------------------------

void ServiceRouter_Proxy::setEnvironmentVariable(const char *variable, const char *value)
{
    // Until the link is up the variables wait in a map keyed by name, so a later value replaces an
    // earlier one: A=1 followed by A=2 leaves just A=2 to send. A null value is held as an empty
    // text and a null name is dropped. Once the link is up, both are passed on as they are.
    if (SrDelayEnvironment() && !routerLinkUp_) {
        // Sent in name order right after the plugin id (negotiation).
        if (variable)
            heldEnvironment_[variable] = value ? value : "";
        return;
    }
    send_SetEnvironmentVariable(variable, value, false, nullptr, nullptr);
}

char *ServiceRouter_Proxy::getEnvironmentVariable(const char *variable)
{
    // Starts as null, so that is what the caller gets when the call does not fill it in. The
    // question goes out directly and heldEnvironment_ is not consulted, so a variable still being
    // held back is not found by this method itself.
    char *value = nullptr;
    send_GetEnvironmentVariable(variable, value, nullptr, nullptr);
    return value;
}

// ---- Plugin logs and debugging ------------------------------------------------------------------

bool ServiceRouter_Proxy::dumpPluginLog(int32_t plugin_id, const char *reason, bool trace,
                                        const char *trace_filename, const char *history_dir,
                                        uint64_t history_buf_size)
{
    // Sent synchronously with no error object; the true returned below says that the request was
    // made, not that a log was written.
    send_DumpPluginLog(plugin_id, reason, trace, trace_filename, history_dir, history_buf_size,
                       true, nullptr, nullptr);
    return true;
}

bool ServiceRouter_Proxy::debugPluginWithFormat(const char *plugin_name, bool do_debug)
{
    // Uses the proxy's own debugFormat and names no debugger or options. The send is asynchronous
    // and without an error object, so the result does not depend on how it went.
    sendDebugPlugin(plugin_name, do_debug, nullptr, nullptr, debugFormat, false, nullptr,
                    nullptr);
    return true;
}
