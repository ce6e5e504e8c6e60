// The service-router proxy: start-up, the connect road, negotiation with the
// broker, the router wait and the link's accessors (see sr_proxy.h).
#include "servicerouter/sr_proxy.h"

#include <cstring>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "servicerouter/sr_negotiator.h"
#include "servicerouter/sr_options.h"
#include "servicerouter/sr_sharedobject.h"
#include "servicerouter/sr_support.h"
#include "stp/stp_callcontext.h"
#include "stp/stp_listener.h"
#include "stp/stp_log.h"

// Brings up the link to the broker and offers the wait that requests on it share. Start-up stores
// the caller's settings, lets the command line override them, picks a way to reach a broker and
// then negotiates: plugin id first, then environment, working directory, services and debugging
// requests. When start-up does not connect, ensureConnected takes the same road on first need.
// Waits run the link until an event handler has changed the state they test, so the host, plugin
// id and link flag are written in one place and watched in another.
ServiceRouter_Proxy *theServiceRouterProxy = nullptr;

namespace {

constexpr int32_t kRouterBufferBytes = 0x8000;
// Without a retry handler the router wait calls serviceOnce with this value and repeats its tests
// after each call.
constexpr int32_t kRouterStepMs = 10000;
// The router link always has these two numbers, whether the proxy connected itself or was handed a
// transport.
constexpr int32_t kLocalRN = 2;
constexpr int32_t kRemoteRN = 1;
// How the end of the router link names its peer.
constexpr char kBrokerLabel[] = "the service-router broker";

}  // namespace

// ---- Entries, listeners, resolvers ------------------------------------------------------------

ServiceConnectionEntry::ServiceConnectionEntry(STPSpecClass *connection, int32_t pluginId,
                                               bool isSharedObject, bool incoming,
                                               DirectConnect_STPSocketListener *directListener)
    : connection_(connection), pluginId_(pluginId), isSharedObject_(isSharedObject ? 1 : 0),
      incoming_(incoming ? 1 : 0), directListener_(directListener)
{
    // The entry takes references of its own, so the caller still has to release the ones it holds.
    if (connection_)
        connection_->addRef();
    if (directListener_)
        directListener_->addRef();
}

ServiceConnectionEntry::~ServiceConnectionEntry()
{
    delete sharedObject_;
    if (connection_)
        connection_->release();
    if (directListener_) {
        // The direct transport was left open when the connection was set up, so it is closed here,
        // together with the entry that used it.
        STPErrorInfo error;
        if (directListener_->transport())
            directListener_->transport()->close(&error);
        directListener_->release();
    }
}

SRProxyShutdownListener::~SRProxyShutdownListener() = default;

NameValueResolver::NameValueResolver(const char *name, const char *value, bool exported)
    : name_(gen_strdup(name)), value_(gen_strdup(value)), exported_(exported ? 1 : 0)
{
}

NameValueResolver::~NameValueResolver()
{
    gen_free_hook(name_);
    gen_free_hook(value_);
}

const char *NameValueResolver::resolve(const char *name)
{
    // The result belongs to the resolver and lasts as long as it does. A null name, or any other
    // name, gives null.
    return name && name_ && std::strcmp(name, name_) == 0 ? value_ : nullptr;
}

// ---- Construction and the global instance -------------------------------------------------------

ServiceRouter_Proxy::ServiceRouter_Proxy()
{
    negotiator_ = new Negotiator(this);
    // The directory is read once, here; a later change of directory does not alter what "cwd"
    // resolves to.
    nameValueResolvers_.insert(nameValueResolvers_.begin(),
                               new NameValueResolver("cwd", gen_getcwd(), true));
}

ServiceRouter_Proxy *ServiceRouterProxyInstance()
{
    // Created on first use, without a lock, so first use must not happen on two threads at once.
    if (!theServiceRouterProxy)
        theServiceRouterProxy = new ServiceRouter_Proxy;
    return theServiceRouterProxy;
}

void ServiceRouter_Proxy::setZoneName(const char *name)
{
    gen_free_hook(zoneName_);
    zoneName_ = gen_strdup(name);
}

void ServiceRouter_Proxy::setRouterHost(const char *host)
{
    // A host set here also counts as the broker's location: getRouterLocation then asks nothing,
    // and a LocationEvent is ignored.
    gen_free_hook(routerHost_);
    routerHost_ = gen_strdup(host);
}

void ServiceRouter_Proxy::onConnectionDown() {}

void ServiceRouter_Proxy::writeLog(const char *text)
{
    if (!log_)
        return;
    log_->logStart(this);
    STPLogAppendString(log_, text);
    log_->logEnd(this);
}

void ServiceRouter_Proxy::setLog(STPLog *log)
{
    // The proxy owns its log and deletes the old one unless the same log is set again. A link that
    // does not use the old log is left alone; negotiation gives it one later.
    STPLog *old = log_;
    // The router link writes to the log it was given: never to one deleted here.
    if (old && (getSendLog() == old || getReceiveLog() == old))
        setLogs(log);
    if (old != log)
        delete old;
    log_ = log;
    // The service connections may still point at the log just deleted, so they must be switched
    // before anything writes through them.
    for (ServiceConnectionEntry *e : routedConnections_)
        e->connection()->setLogs(log);
    for (ServiceConnectionEntry *e : localConnections_)
        e->connection()->setLogs(log);
}

// ---- The link ---------------------------------------------------------------------------------

bool ServiceRouter_Proxy::ensureConnected(RetryHandler *retryHandler)
{
    // The flag says that negotiation once succeeded, not that the link still lives, which is why
    // waits test the transport themselves.
    if (routerLinkUp_)
        return true;
    return ConnectOrLaunchServiceRouter(this, retryHandler);
}

bool ServiceRouter_Proxy::isAlive() const
{
    // A link that has not come up yet counts as alive, so a proxy that was never connected is not
    // taken for a lost one.
    if (!routerLinkUp_)
        return true;
    if (!transport_ || transport_->isDead())
        return false;
    return !isConnectionDown();
}

bool ServiceRouter_Proxy::hasLiveTransport() const
{
    return transport_ && !transport_->isDead();
}

bool ServiceRouter_Proxy::routerClosedForBound() const
{
    return transport_ && transport_->closedForBound();
}

STPTransport *ServiceRouter_Proxy::routerTransport(RetryHandler *retryHandler)
{
    // The outcome is not reported, so the caller must be ready for a null transport.
    ensureConnected(retryHandler);
    return transport_;
}

// Returns nothing about why it ended; callers look at their own state again. It waits before the
// first test, so a caller whose answer may already be there should check before calling.
void ServiceRouter_Proxy::awaitRouter(RetryHandler *retryHandler, const std::function<bool()> &done,
                                      const std::function<bool()> &endTest)
{
    STPMessageDepthGuard guard;
    STP_RetryCondition condition(this);
    // The caller's handler is preferred, then the link's own. With neither, there is no time
    // limit, and only the two tests end the loop.
    RetryHandler *handler = retryHandler ? retryHandler : getRetryHandler();
    if (handler) {
        handler->start();
        // The condition lives on this stack frame, so it has to be removed again before returning,
        // as the code after the loop does.
        handler->installCondition(&condition);
    }
    for (;;) {
        // With neither handler nor transport nothing blocks here, so endTest must be true for a
        // null transport or the loop would spin.
        if (handler)
            handler->wait();
        else if (transport_)
            transport_->serviceOnce(kRouterStepMs, nullptr);
        // Tested before retryOp, so an answer that arrives in the last permitted step still
        // counts.
        if (done() || endTest())
            break;
        if (handler && !handler->retryOp())
            break;
    }
    if (handler) {
        handler->removeCondition(&condition);
        handler->finish();
    }
}

bool ServiceRouter_Proxy::awaitPluginId(RetryHandler *retryHandler)
{
    // -1 means that the broker has not assigned an id yet.
    if (myPluginId_ != -1)
        return true;
    awaitRouter(
        retryHandler, [this] { return myPluginId_ != -1; },
        [this] { return !transport_ || transport_->isDead() || isConnectionDown(); });
    return myPluginId_ != -1;
}

bool ServiceRouter_Proxy::getRouterLocation(const char **host, int32_t *port,
                                            RetryHandler *retryHandler)
{
    // Once the host is known the broker is not asked again. The string handed out remains the
    // proxy's.
    if (!routerHost_) {
        if (!ensureConnected(nullptr))
            return false;
        send_RequestLocation(false, nullptr, nullptr);
        awaitRouter(
            retryHandler, [this] { return routerHost_ != nullptr; },
            [this] { return !transport_ || transport_->isDead(); });
        if (!routerHost_)
            return false;
    }
    if (host)
        *host = routerHost_;
    if (port)
        *port = routerPort_;
    return true;
}

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler *retryHandler,
                                        STPErrorInfo *error)
{
    // Remembered even without a link: ConnectOrLaunchServiceRouter reads it later and passes it on
    // to the negotiation.
    persistent_ = persistent ? 1 : 0;
    if (!routerLinkUp_)
        return true;
    sendPersistentService(persistent, false, retryHandler, error);
    // Without an error object a failed send cannot be seen, and the result is true.
    return !(error && error->failed());
}

int32_t ServiceRouter_Proxy::numPersistentServices(RetryHandler *retryHandler, int32_t *total)
{
    int32_t num = 0;
    int32_t all = 0;
    STPErrorInfo error;
    sendNumPersistentServices(num, all, retryHandler, &error);
    // On failure -1 is returned and *total is left as it was.
    if (error.failed())
        return -1;
    if (total)
        *total = all;
    return num;
}

bool ServiceRouter_Proxy::getConnectedPluginInfo(RetryHandler *retryHandler,
                                                 ConnectedPluginInfoList *list)
{
    if (!list)
        return false;
    STPErrorInfo error;
    send_GetConnectedPluginInfo(*list, retryHandler, &error);
    return !error.failed();
}

bool ServiceRouter_Proxy::connectToRouterAt(const char *host, int32_t port)
{
    STPTransport *transport = new STPTransport(kRouterBufferBytes);
    // Only one socket listener is kept, so the one from an earlier attempt goes before the new one
    // is made.
    delete routerSocketListener_;
    routerSocketListener_ = new STPSocketListener(transport);
    STPErrorInfo error;
    const bool connected = transport->connect(host, port, &error);
    if (!connected || error.failed()) {
        // The listener goes before the transport it was built on is released.
        delete routerSocketListener_;
        routerSocketListener_ = nullptr;
        transport->release();
        return false;
    }
    attachTransport(transport, kLocalRN, kRemoteRN, 0);
    transport->setPeerLabel(kBrokerLabel);
    // Gives up the creation reference, which must wait until the link has been attached.
    transport->release();
    return true;
}

bool ServiceRouter_Proxy::launchServiceRouter(bool)
{
    // Launches nothing: it reports an error and returns false, so callers must be ready to take
    // their failure path.
    gen_error("A non-IDE application attempts to launch svc_router");
    return false;
}

bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler *retryHandler)
{
    if (routerLinkUp_) {
        gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
        return false;
    }
    // Kept so that a later road through ConnectOrLaunchServiceRouter uses the same choice.
    persistent_ = persistent ? 1 : 0;
    if (!launchServiceRouter(true)) {
        gen_warning("Unable to launch service router.\n");
        return false;
    }
    if (!NegotiateWithServiceRouter(this, persistent, retryHandler)) {
        gen_warning("Unable to initialize service router.\n");
        return false;
    }
    return true;
}

bool ServiceRouter_Proxy::attachRouterTransport(bool persistent, STPTransport *transport,
                                                RetryHandler *retryHandler)
{
    // Unlike connectToRouterAt, this does not release the transport: the reference the caller came
    // with stays the caller's.
    attachTransport(transport, kLocalRN, kRemoteRN, 0);
    transport->setPeerLabel(kBrokerLabel);
    delete routerSocketListener_;
    routerSocketListener_ = new STPSocketListener(transport);
    if (!NegotiateWithServiceRouter(this, persistent, retryHandler)) {
        gen_warning("Warning: Unable to initialize service router.\n");
        return false;
    }
    return true;
}

bool ServiceRouter_Proxy::connectToServiceRouter(bool persistent, const char *host, int32_t port,
                                                 RetryHandler *retryHandler)
{
    if (!connectToRouterAt(host, port)) {
        gen_warning("Unable to connect to specified service router.\n");
        return false;
    }
    if (!NegotiateWithServiceRouter(this, persistent, retryHandler)) {
        gen_warning("Unable to initialize service router.\n");
        return false;
    }
    return true;
}

// ---- Start-up ----------------------------------------------------------------------------------

bool WantsServiceRouter(int32_t argc, char **argv)
{
    if (!argv)
        return false;
    // Stops one word early because these options need a word after them: with argc 3,
    // "-connect_servicerouter" at index 2 does not count. This only looks; the parser removes the
    // words later.
    for (int32_t i = 0; i + 1 < argc; ++i) {
        const char *w = argv[i];
        if (!w)
            continue;
        if (std::strcmp(w, "-connect_servicerouter") == 0 ||
            std::strcmp(w, "-sr_connect_servicerouter_host") == 0 ||
            std::strcmp(w, "-sr_connect_servicerouter_port") == 0)
            return true;
    }
    return false;
}

bool CreateGlobalServiceRouterProxy(bool persistent, int32_t *argc, char **argv,
                                    const char *zoneArgument, bool privateRouter,
                                    RetryHandler *retryHandler, bool connectWanted,
                                    bool mayLaunchRouter)
{
    ServiceRouter_Proxy *proxy = ServiceRouterProxyInstance();
    // Start-up happens once. Later calls return true even if the first one failed, and so does a
    // call made while the first is still running.
    if (proxy->started_)
        return true;
    proxy->started_ = 1;
    proxy->persistent_ = persistent ? 1 : 0;
    // Set before the options are parsed, so the command line has the last word: a true
    // privateRouter with "-sr_shared" ends as 0.
    proxy->privateRouter = privateRouter ? 1 : 0;
    proxy->connectWanted_ = connectWanted ? 1 : 0;
    proxy->mayLaunchRouter_ = mayLaunchRouter ? 1 : 0;
    ParseServiceRouterOptions(proxy, argc, argv);
    // Must follow the parsing, since "-sr_log" is what installs the log; without one, writeLog
    // does nothing.
    proxy->writeLog("Created global ServiceRouter_Proxy.\n");
    StartDebuggerOnStartup(proxy);
    gen_free_hook(proxy->zoneArgument_);
    proxy->zoneArgument_ = gen_strdup(zoneArgument);
    UTList *factories = ServiceFactoryGlobalList();
    // A program that offers services, or was told to connect, connects now even if the caller did
    // not ask for it.
    if ((factories && factories->count > 0) || proxy->connectRequested)
        proxy->connectWanted_ = 1;
    bool result = true;
    if (proxy->connectWanted_)
        result = ConnectOrLaunchServiceRouter(proxy, retryHandler);
    proxy->startDone_ = 1;
    return result;
}

bool ConnectOrLaunchServiceRouter(ServiceRouter_Proxy *proxy, RetryHandler *retryHandler)
{
    // Messages handled while connecting can lead back here; such a nested call fails at once
    // instead of starting a second link.
    if (proxy->connectBusy_)
        return false;
    ScopedFlagRestore busy(&proxy->connectBusy_);
    SRZoneFileOps &zone = sr_zone_file_ops;
    const char *zoneName = proxy->zoneName_;
    const char *zoneArgument = proxy->zoneArgument_;
    const char *dir = proxy->routerDir;
    const bool persistent = proxy->persistent_ != 0;
    const bool mayLaunch = proxy->mayLaunchRouter_ != 0;
    const bool wantsOwn = proxy->newRouter || proxy->privateRouter;

    // This only warns. When launching is allowed, the connect request wins, as the first branch
    // below is tested before newRouter and privateRouter.
    if (proxy->connectRequested && wantsOwn)
        gen_warning("Incompatible options specified, defaulting to connecting to launching "
                    "ServiceRouter.\n");
    // Options such as "-sr_debug" ask for an own router, so they end here when this program may
    // not launch one.
    if (!mayLaunch && wantsOwn)
        return false;

    // The first flag says that the zone lock is still held when negotiation starts. The second
    // says that the link goes to a broker found through the zone file, the one case that gets a
    // second try.
    bool locked = false;
    bool reachedRunning = false;
    if (proxy->connectRequested) {
        // The broker that started this program named its port.
        if (!proxy->connectToRouterAt("127.0.0.1", proxy->routerPort_)) {
            gen_error("Unable to connect to ServiceRouter who launched us.\n");
            return false;
        }
    } else {
        if (proxy->newRouter)
            zone.remove(zoneName, zoneArgument, dir);
        if (proxy->privateRouter) {
            if (!proxy->launchServiceRouter(true)) {
                gen_warning("Unable to launch private service router.\n");
                return false;
            }
        } else if (proxy->routerPort_ != 0) {
            if (!proxy->connectToRouterAt("127.0.0.1", proxy->routerPort_)) {
                gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n",
                            proxy->routerPort_);
                return false;
            }
        } else {
            // The lock spans reading the port and launching, so two programs that start together
            // do not both find no broker and launch one each.
            if (!zone.lock(zoneName, zoneArgument, dir)) {
                gen_error("Unable to lock service router file.\n");
                return false;
            }
            const int32_t port = zone.readPort(zoneName, zoneArgument, dir);
            // Port 0 means that no broker is recorded. Here the lock is given back right after the
            // launch, so locked stays false.
            if (port == 0) {
                if (!mayLaunch) {
                    zone.unlock(zoneName, zoneArgument, dir);
                    return false;
                }
                const bool launched = proxy->launchServiceRouter(false);
                zone.unlock(zoneName, zoneArgument, dir);
                if (!launched) {
                    gen_warning("Unable to launch service router.\n");
                    return false;
                }
            } else if (proxy->connectToRouterAt("127.0.0.1", port)) {
                locked = true;
                reachedRunning = true;
            } else {
                // A port is recorded but nobody answers there, so the record is treated as stale
                // and replaced by a launch, with the lock kept through negotiation.
                if (!mayLaunch) {
                    zone.unlock(zoneName, zoneArgument, dir);
                    return false;
                }
                if (!proxy->launchServiceRouter(false)) {
                    zone.unlock(zoneName, zoneArgument, dir);
                    gen_warning("Unable to connect to a running or launch a new servicerouter.\n");
                    return false;
                }
                locked = true;
            }
        }
    }

    if (NegotiateWithServiceRouter(proxy, persistent, retryHandler)) {
        if (locked)
            zone.unlock(zoneName, zoneArgument, dir);
        return true;
    }
    // The lock must be free again before the second try below, which takes it anew.
    if (locked)
        zone.unlock(zoneName, zoneArgument, dir);
    // The recorded broker accepted the connection but could not be negotiated with. Its zone entry
    // is removed under the lock, so that the launch does not lead back to it.
    if (reachedRunning && mayLaunch) {
        gen_warning("Unable to connect to existing service router, attempting to start our "
                    "own...\n");
        if (!zone.lock(zoneName, zoneArgument, dir)) {
            gen_error("Unable to lock service router file.\n");
            return false;
        }
        zone.remove(zoneName, zoneArgument, dir);
        if (!proxy->launchServiceRouter(false)) {
            zone.unlock(zoneName, zoneArgument, dir);
            gen_warning("Unable to launch new servicerouter.\n");
            return false;
        }
        zone.unlock(zoneName, zoneArgument, dir);
        if (!NegotiateWithServiceRouter(proxy, persistent, retryHandler)) {
            gen_warning("Failed to initialize new service router.\n");
            return false;
        }
        return true;
    }
    gen_warning("Unable to initialize service router.\n");
    return false;
}

GSWITCH_DECLARE(DelaySvcRouterEnvVarPassing, 1);

bool SrDelayEnvironment()
{
    return GSWITCH(DelaySvcRouterEnvVarPassing) != 0;
}

bool NegotiateWithServiceRouter(ServiceRouter_Proxy *proxy, bool persistent,
                                RetryHandler *retryHandler)
{
    // The forwarding log never becomes the router link's own: each line it
    // sends would log another.
    if (proxy->log_ && !dynamic_cast<ForwardingSTPLog *>(proxy->log_))
        proxy->setLogs(proxy->log_);
    STPErrorInfo error;
    proxy->negotiate(retryHandler, &error);
    if (error.failed()) {
        gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n",
                    error.text);
        return false;
    }
    // Set before the wait for the plugin id, so that calls made from handlers during that wait
    // find the link up instead of trying to connect again.
    proxy->routerLinkUp_ = 1;
    if (!proxy->awaitPluginId(retryHandler))
        return false;

    if (SrDelayEnvironment()) {
        // These are variables held back until there was a link to send them over; a failed send
        // does not stop the start-up.
        for (const auto &held : proxy->heldEnvironment_)
            proxy->send_SetEnvironmentVariable(held.first.c_str(), held.second.c_str(), false,
                                               retryHandler, nullptr);
    }
    if (proxy->haveClientStartCookie) {
        error.clear();
        proxy->sendStartPluginEvent(proxy->clientStartCookie, true, "", false, retryHandler,
                                    &error);
        if (error.failed()) {
            gen_error("Unable to give the ServiceRouter the client start cookie.\n");
            return false;
        }
    }
    // Skipped only for a program told to connect without a start cookie. "-connect_servicerouter
    // 5000" alone sends no directory; with "-sr_client_start_cookie 7" added, or with neither
    // option, it is sent.
    if (!proxy->connectRequested || proxy->haveClientStartCookie) {
        error.clear();
        proxy->sendSetWorkingDir(gen_getcwd(), false, nullptr, &error);
        if (error.failed()) {
            gen_error("Unable to send our working directory to the ServiceRouter.\n");
            return false;
        }
    }

    // The services: the global factories first, then those registered
    // with this proxy before the link existed; their RNs come in this order.
    std::vector<const char *> names;
    if (UTList *global = ServiceFactoryGlobalList()) {
        // The values are cast without a check, so the global list must hold nothing but
        // ServiceFactory pointers.
        for (UTListNode *n = global->head; n; n = n->next) {
            auto *factory =
                reinterpret_cast<ServiceFactory *>(static_cast<UTListValueNode *>(n)->value);
            // The name and the factory are added in step: the numbers come back in the order of
            // the names, and that order must match registeredFactories_.
            names.push_back(factory->name());
            proxy->registeredFactories_.push_back(factory);
        }
    }
    for (ServiceFactory *factory : proxy->pendingFactories_) {
        names.push_back(factory->name());
        proxy->registeredFactories_.push_back(factory);
    }
    proxy->pendingFactories_.clear();
    if (!names.empty()) {
        CountedStringList list = {};
        list.count = static_cast<uint32_t>(names.size());
        // The list borrows the vector's storage and the factories' own strings, so neither may
        // change until the send has returned.
        list.data = const_cast<char **>(names.data());
        error.clear();
        proxy->sendRegisterServiceList(list, false, retryHandler, &error);
        if (error.failed()) {
            gen_error("Failed to send list of available services.\n");
            return false;
        }
    }

    // Any one of these settings is enough to send the request; stopDebug makes its second argument
    // false.
    if (proxy->debugPluginName || proxy->debuggerPath || proxy->debuggerOptions ||
        proxy->debugFormat.count > 0)
        proxy->sendDebugPlugin(proxy->debugPluginName, !proxy->stopDebug, proxy->debuggerPath,
                               proxy->debuggerOptions, proxy->debugFormat, false, nullptr, nullptr);
    // Only the non-persistent case is sent; for a persistent program the broker is told nothing.
    if (!persistent) {
        error.clear();
        if (!proxy->setPersistent(false, retryHandler, &error))
            return false;
    }
    return true;
}

// ---- The broker's location and plugin id ---------------------------------------------------------

void ServiceRouter_Proxy::LocationEvent(const char *hostname, int32_t port)
{
    // The first host known is kept together with its port, so a late answer cannot replace a
    // location set on the command line.
    if (routerHost_)
        return;
    routerHost_ = gen_strdup(hostname);
    routerPort_ = port;
}

void ServiceRouter_Proxy::PluginId(int32_t plugin_id)
{
    // Storing the id is what ends awaitPluginId. The call origin takes just the low 16 bits: an id
    // of 70000 would give 4464.
    myPluginId_ = plugin_id;
    // Every call chain this program starts from now on carries the id.
    STPSetCallOrigin(static_cast<uint16_t>(plugin_id & 0xFFFF));
}
