// Outgoing service connections and the plugin requests that wait for a
// cookie: connection requests, plugin ids, plugin launches and connects
// (see sr_proxy.h).
#include <algorithm>
#include <cstring>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "servicerouter/sr_proxy.h"
#include "servicerouter/sr_sharedobject.h"
#include "stp/stp_transport.h"
#include "utility/ut_cmdline.h"

namespace {

// Sends requests to the broker and waits for the answers, paired by cookie. A request takes a
// fresh cookie, sends it along and runs the router wait until an answer with that cookie is stored
// or the link fails. The event handlers only store answers; the waiting method takes its own out
// again, so waits that overlap do not take each other's. A granted service connection is then
// attached to a transport, numbered or negotiated, and added to the routed connections, and
// dropping one tells the broker before the entry is removed.
constexpr int32_t kDirectBufferBytes = 32768;

// The process-wide counter of plugin cookies (incremented before each use).
int32_t plugin_cookie_counter = 0;

// Plugin id requests, launches and connects all draw from this one counter, starting at 1; service
// connections use nextClientCookie() instead. The counter has no lock, so callers must stay on one
// thread.
int32_t NextPluginCookie()
{
    return ++plugin_cookie_counter;
}

// Closes the transport as well as giving up the reference. The pointer is taken by reference and
// set to null, so later tests of the same variable see that the listener is gone.
void ReleaseListener(DirectConnect_STPSocketListener *&listener)
{
    if (!listener)
        return;
    STPErrorInfo error;
    if (listener->transport())
        listener->transport()->close(&error);
    listener->release();
    listener = nullptr;
}

// A listening transport for the peer's direct connection, watched by a new
// listener; the port goes to *port. Null when no socket could be had.
DirectConnect_STPSocketListener *ListenForPeer(STPSpecClass *owner, STPLog *log, int32_t *port)
{
    STPErrorInfo error;
    const int socket = STPTransport::getEphemeralListenSocket(port, &error);
    if (socket < 0 || error.failed())
        return nullptr;
    auto *transport = new STPTransport(kDirectBufferBytes);
    // When listening cannot start, the socket is closed here by hand and the new transport is
    // dropped, so a null result leaves nothing behind for the caller.
    if (!transport->startListenOnFD(socket, &error) || error.failed()) {
        STPErrorInfo ignored;
        STPTransport::closeSocket(socket, &ignored);
        transport->release();
        return nullptr;
    }
    auto *listener = new DirectConnect_STPSocketListener(transport, owner, log);
    // Gives up the creation reference; from here on the transport is reached through the listener.
    transport->release();
    return listener;
}

// Two nulls are equal and a null never equals a text, so a service name that is null never reaches
// strcmp.
bool SameText(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

SrConnectionReply::~SrConnectionReply()
{
    gen_free_hook(serviceName);
    gen_free_hook(sharedObjectName);
    gen_free_hook(errorMessage);
}

// ---- The broker's answers --------------------------------------------------------------------

void ServiceRouter_Proxy::ConnectionReplyEvent(const char *serviceName, int32_t localRN,
                                               bool wasFound, bool is_shared_object,
                                               bool wasAccepted, int32_t serviceRN,
                                               int32_t plugin_id, int32_t plugin_pid,
                                               const char *shared_object_name,
                                               int32_t client_cookie, const char *error_msg)
{
    // Runs while some request is waiting, so it only records the answer. The strings are
    // duplicated because the reply outlives this call, and the reply's destructor frees them.
    auto *reply = new SrConnectionReply;
    reply->serviceName = gen_strdup(serviceName);
    reply->localRN = localRN;
    reply->wasFound = wasFound ? 1 : 0;
    reply->isSharedObject = is_shared_object ? 1 : 0;
    reply->wasAccepted = wasAccepted ? 1 : 0;
    reply->serviceRN = serviceRN;
    reply->pluginId = plugin_id;
    reply->pluginPid = plugin_pid;
    reply->sharedObjectName = gen_strdup(shared_object_name);
    // The cookie was sent as a signed number and is compared unsigned, so it is turned back here:
    // one sent as -1 matches 0xFFFFFFFF again.
    reply->clientCookie = static_cast<uint32_t>(client_cookie);
    reply->errorMessage = gen_strdup(error_msg);
    connectionReplies_.push_back(reply);
}

void ServiceRouter_Proxy::PluginIdForServiceReplyEvent(int32_t cookie, const char *,
                                                       int32_t plugin_id, bool found)
{
    pluginIdReplies_[cookie] = {plugin_id, found};
}

void ServiceRouter_Proxy::PluginConnectedEvent(int32_t cookie, int32_t pluginID,
                                               const char *errors)
{
    // A second answer with the same cookie reuses the entry, so the earlier error text is freed
    // before it is replaced.
    SrPluginConnectResult &result = pluginConnectResults_[cookie];
    gen_free_hook(result.errors);
    result.pluginId = pluginID;
    result.errors = gen_strdup(errors);
}

// ---- Requesting a connection ------------------------------------------------------------------

bool ServiceRouter_Proxy::requestServiceConnection(const char *serviceName, STPSpecClass *service,
                                                   bool *wasFound, bool *wasAccepted,
                                                   RetryHandler *retryHandler,
                                                   const char *working_dir, bool local_only,
                                                   bool no_reuse, bool client_start,
                                                   bool direct_connect, char **errorMessage)
{
    // A direct connection needs a retry handler to wait with.
    if (direct_connect && !retryHandler)
        return false;
    // The link flag can be set while the transport is already gone, so both are tested before a
    // cookie is spent.
    if (!ensureConnected(retryHandler) || !transport_)
        return false;
    const uint32_t cookie = static_cast<uint32_t>(nextClientCookie());
    int32_t port = -1;
    DirectConnect_STPSocketListener *listener = nullptr;
    // The listening socket must exist before the request goes out, because the request carries its
    // port. Without a direct connection the port sent is -1.
    if (direct_connect && !(listener = ListenForPeer(this, log_, &port)))
        return false;
    // The -1 stands where requestServiceConnectionFrom passes a plugin id: no particular provider
    // is named.
    sendRequestServiceConnection(serviceName, -1, working_dir, local_only,
                                 static_cast<int32_t>(cookie), no_reuse, client_start,
                                 direct_connect, port, false, nullptr, nullptr);
    return awaitConnection(serviceName, service, wasFound, wasAccepted, cookie, retryHandler,
                           listener, errorMessage);
}

bool ServiceRouter_Proxy::requestServiceConnectionFrom(const char *serviceName,
                                                       STPSpecClass *service,
                                                       int32_t providingPluginID,
                                                       RetryHandler *retryHandler,
                                                       bool direct_connect, char **errorMessage)
{
    if (direct_connect && !retryHandler)
        return false;
    if (!ensureConnected(retryHandler) || !transport_)
        return false;
    const uint32_t cookie = static_cast<uint32_t>(nextClientCookie());
    int32_t port = -1;
    DirectConnect_STPSocketListener *listener = nullptr;
    if (direct_connect && !(listener = ListenForPeer(this, log_, &port)))
        return false;
    sendRequestServiceConnection(serviceName, providingPluginID, nullptr, false,
                                 static_cast<int32_t>(cookie), false, false, direct_connect, port,
                                 false, nullptr, nullptr);
    bool found = false;
    bool accepted = false;
    const bool up = awaitConnection(serviceName, service, &found, &accepted, cookie, retryHandler,
                                    listener, errorMessage);
    return up && found && accepted;
}

// Takes over the caller's reference on listener and gives it up on each path out. A true result
// means the service is connected and entered among the routed connections; on failure
// *errorMessage may hold an allocated text that is the caller's to free.
bool ServiceRouter_Proxy::awaitConnection(const char *serviceName, STPSpecClass *service,
                                          bool *wasFound, bool *wasAccepted, uint32_t cookie,
                                          RetryHandler *retryHandler,
                                          DirectConnect_STPSocketListener *listener,
                                          char **errorMessage)
{
    if (wasFound)
        *wasFound = false;
    if (wasAccepted)
        *wasAccepted = false;
    if (errorMessage)
        *errorMessage = nullptr;
    // The transport to watch is the peer's for a direct connection, otherwise the router link
    // itself.
    STPTransport *connTransport = listener ? listener->transport() : transport_;
    if ((listener && !retryHandler) || !connTransport || !transport_) {
        ReleaseListener(listener);
        return false;
    }
    // The direct transport may be replaced under us: hold it for the tests.
    connTransport->addRef();
    SrConnectionReply *reply = nullptr;
    // The stored replies are pointers, so the one found here stays valid when later messages add
    // more replies to the list.
    auto find = [&] {
        for (SrConnectionReply *r : connectionReplies_) {
            if (r->clientCookie == cookie && SameText(r->serviceName, serviceName)) {
                reply = r;
                return true;
            }
        }
        return false;
    };
    auto routerDead = [this] { return !transport_ || transport_->isDead(); };
    // A transport that is still listening for the peer does not count as dead, whatever isDead()
    // says.
    auto connDead = [&] { return connTransport->isDead() && !connTransport->isListening(); };
    // The answer may have been stored already, and awaitRouter waits once before its first test,
    // so look first.
    if (!find())
        awaitRouter(retryHandler, find,
                    [&] { return routerDead() || connDead() || isConnectionDown(); });

    if (!reply) {
        // The causes are tested from the broadest to the narrowest, and a timeout is what remains.
        // This has to come before the release below, since connDead still reads connTransport.
        if (errorMessage && !*errorMessage) {
            const char *text = routerDead() ? "Transport died while waiting for connection."
                               : connDead() ? "Connection transport died while waiting for connection."
                               : isConnectionDown()
                                   ? "Connection was marked down while waiting for connection."
                                   : "Timed out while waiting for connection.";
            *errorMessage = gen_strdup(text);
        }
        connTransport->release();
        ReleaseListener(listener);
        return false;
    }
    connTransport->release();

    if (wasFound)
        *wasFound = reply->wasFound != 0;
    if (wasAccepted)
        *wasAccepted = reply->wasAccepted != 0;
    bool result = false;
    // A found shared object needs no acceptance, because it is opened in this process. Found but
    // refused, or not found at all, falls through to the broker's error text with a false result.
    if (reply->wasFound && (reply->wasAccepted || reply->isSharedObject)) {
        result = true;
        // Set before anything is attached, so that the negotiation is logged too.
        if (log_)
            service->setLogs(log_);
        if (reply->isSharedObject) {
            // A shared object is not reached over a transport, so the direct listener is of no use
            // any more.
            ReleaseListener(listener);
            auto *shared = new SharedObjectConnection;
            if (!OpenSharedObjectService(shared, reply->sharedObjectName, serviceName, service)) {
                gen_error("Unable to setup connection to shared object service.\n");
                delete shared;
                result = false;
            } else {
                // The line after this relies on addRoutedConnection putting the new entry last.
                // Until the entry adopts it, shared belongs to this method, which is why the
                // failure branch deletes it.
                addRoutedConnection(service, true, -1, false, nullptr);
                routedConnections_.back()->adoptSharedObject(shared);
            }
        } else {
            ownRNs_[reply->localRN] = true;
            STPTransport *transport = transport_;
            if (listener) {
                if (listener->transport() && listener->transport()->isListening())
                    ReleaseListener(listener);  // the peer did not connect: go through the broker
                else
                    transport = listener->transport();
            }
            // The transport and both numbers must be in place before negotiation, which talks over
            // them.
            service->attachTransport(transport, reply->localRN, reply->serviceRN,
                                     static_cast<uint32_t>(reply->pluginPid));
            settleNotices(service, transport);
            STPErrorInfo error;
            // A service number that is the proxy's own takes local numbering and skips
            // negotiation; error then stays clear and the connection is registered below.
            if (ownsRN(reply->serviceRN))
                service->useLocalNumbering();
            else
                service->negotiate(retryHandler, &error);
            if (error.failed())
                result = false;
            else
                addRoutedConnection(service, false, reply->pluginId, false, listener);
        }
    } else if (errorMessage) {
        *errorMessage = gen_strdup(reply->errorMessage);
    }
    // Only the reference is given up, without closing: the direct transport may now carry the
    // service, and the routed entry holds its own reference on the listener.
    if (listener)
        listener->release();
    // Searched again because messages handled during negotiation may have changed the list and
    // made an earlier position stale.
    connectionReplies_.erase(std::find(connectionReplies_.begin(), connectionReplies_.end(), reply));
    delete reply;
    return result;
}

// ---- Dropping a connection -----------------------------------------------------------------

bool ServiceRouter_Proxy::dropServiceConnection(STPSpecClass *service, RetryHandler *retryHandler,
                                                bool force)
{
    // Not from inside one of the connection's own handlers.
    if (!force && service->busyCount() > 0)
        return false;
    // Removing the routed entry releases its reference, which could be the last one; this one
    // keeps service usable until the end.
    service->addRef();
    service->markConnectionDown();
    // The broker is told while the connection still has its numbers. An outgoing connection also
    // hands back its local number.
    sendDropServiceConnection(service->localRN(), service->remoteRN(), true, retryHandler,
                              nullptr);
    if (isOutgoing(service))
        sendReleaseRN(service->localRN(), false, retryHandler, nullptr);
    // Announced while the connection still has its routed entry.
    tellConnectionDied(service);
    removeRoutedConnection(service);
    service->release();
    return true;
}

// ---- Plugin requests ---------------------------------------------------------------------------

int32_t ServiceRouter_Proxy::requestPluginIdForService(const char *serviceName,
                                                       const char *working_dir,
                                                       RetryHandler *retryHandler,
                                                       bool startup_if_not_running, bool *found)
{
    // The result tells two failures apart: 0 when no link could be had, -1 when no answer came.
    // Only the second sets *found to false.
    const int32_t cookie = NextPluginCookie();
    if (!ensureConnected(retryHandler))
        return 0;
    sendRequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, false,
                                  retryHandler, nullptr);
    auto have = [&] { return pluginIdReplies_.count(cookie) != 0; };
    if (!have())
        awaitRouter(retryHandler, have,
                    [this] { return !transport_ || transport_->isDead() || isConnectionDown(); });
    auto it = pluginIdReplies_.find(cookie);
    if (it == pluginIdReplies_.end()) {
        if (found)
            *found = false;
        return -1;
    }
    // Copies both values, since the erase that follows would leave references into the map
    // dangling.
    const auto [pluginId, wasFound] = it->second;
    pluginIdReplies_.erase(it);
    if (found)
        *found = wasFound;
    return pluginId;
}

int32_t ServiceRouter_Proxy::launchPlugin(const char *commandLine, RetryHandler *retryHandler,
                                          bool client_start, char **errorMessage)
{
    int32_t argc = 0;
    char **argv = ut_split_command_line(commandLine, &argc, false, false);
    const int32_t result =
        launchPluginArgv(argv, argc, retryHandler, client_start, errorMessage, nullptr);
    // The words can go now: the launch request was sent, and its answer awaited, inside the call
    // above.
    ut_free_argv(argv);
    return result;
}

int32_t ServiceRouter_Proxy::launchPluginArgv(char **argv, int32_t argc,
                                              RetryHandler *retryHandler, bool client_start,
                                              char **errorMessage, const char *working_dir)
{
    // An empty command line or an empty program word is refused before the link is touched.
    if (argc <= 0 || !argv || !argv[0] || !argv[0][0])
        return -1;
    if (!ensureConnected(retryHandler))
        return -1;
    const int32_t cookie = NextPluginCookie();
    // The list only borrows the caller's words, so nothing here frees them.
    CountedStringList args = {};
    args.count = static_cast<uint32_t>(argc);
    args.data = argv;
    // Send errors are not collected; a request that got nowhere shows up as a wait that ends
    // without a result.
    send_RequestPluginLaunch(args, cookie, client_start, working_dir, false, nullptr, nullptr);
    return awaitPluginConnected(cookie, retryHandler, errorMessage);
}

int32_t ServiceRouter_Proxy::connectPlugin(const char *host, int32_t port,
                                           RetryHandler *retryHandler, char **errorMessage)
{
    if (!host || !host[0]) {
        if (errorMessage)
            *errorMessage = gen_strdup("Invalid host specified.");
        return -1;
    }
    if (!ensureConnected(retryHandler)) {
        if (errorMessage)
            *errorMessage = gen_strdup("Unable to connect to ServiceRouter.");
        return -1;
    }
    const int32_t cookie = NextPluginCookie();
    sendRequestPluginConnect(host, port, cookie, false, nullptr, nullptr);
    return awaitPluginConnected(cookie, retryHandler, errorMessage);
}

// Gives -1 and leaves *errorMessage alone when the wait ends without an answer, so callers should
// set it to null beforehand.
int32_t ServiceRouter_Proxy::awaitPluginConnected(int32_t cookie, RetryHandler *retryHandler,
                                                  char **errorMessage)
{
    auto have = [&] { return pluginConnectResults_.count(cookie) != 0; };
    if (!have())
        awaitRouter(retryHandler, have,
                    [this] { return !transport_ || transport_->isDead() || isConnectionDown(); });
    auto it = pluginConnectResults_.find(cookie);
    if (it == pluginConnectResults_.end())
        return -1;
    const int32_t pluginId = it->second.pluginId;
    // The text moves to the caller, who must free it; without a taker it is freed here, before the
    // entry is erased.
    if (errorMessage)
        *errorMessage = it->second.errors;
    else
        gen_free_hook(it->second.errors);
    pluginConnectResults_.erase(it);
    return pluginId;
}
