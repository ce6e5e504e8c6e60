// The program's one client of the service-router broker.
//
// ServiceRouter_Proxy is the router link itself: the STPSpecClass part of
// ServiceRouter_plugin_Impl is the virtual connection (local RN 2, remote
// RN 1) to the broker on 127.0.0.1. CreateGlobalServiceRouterProxy takes the
// "-sr_" options off the command line (servicerouter/sr_options.h), connects
// when a service factory exists or an option named the broker, negotiates
// the interface in role "plugin", waits for the plugin id and announces the
// services. The broker's events then reach the handler operations: its
// RN blocks give each announced service its connection number, and its
// connection requests make a service object through the service's factory
// (servicerouter/sr_factory.h), on the router transport or on a direct TCP
// connection to the requesting peer; the Negotiator
// (servicerouter/sr_negotiator.h) negotiates each accepted connection while
// the event loop is idle. The proxy never starts a broker: every launch
// reports "A non-IDE application attempts to launch svc_router" and fails.
//
// A warning that the broker's events cause (a connection request whose
// negotiation cannot start, say) is said once per connection to the broker,
// and how many more came when the router link closes
// (stp/stp_peernotices.h).
//
// The broker's answers are awaited by the router wait (awaitRouter): the
// router transport is serviced (or the event loop turned, through a retry
// handler) until the result is there, an end test holds or the retry
// handler gives up; events of every connection are delivered meanwhile.
//
// Leaving: requestDisconnect asks the broker to disconnect, which answers by
// closing the link (isAlive then says false); ShutdownNowEvent ends the
// process with status 0 at once. The destructor closes every service
// connection and waits for the plugin processes started for the broker.
//
// Reference counted like every STPSpecClass; theServiceRouterProxy holds one
// reference. Single-threaded, reentrant through the waits.
#ifndef OSTRIX_SERVICEROUTER_SR_PROXY_H
#define OSTRIX_SERVICEROUTER_SR_PROXY_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "servicerouter/servicerouter_iface.h"
#include "servicerouter/sr_factory.h"
#include "stp/stp_log.h"
#include "utility/ut_list.h"

class ConnectionDiedListener;
class DirectConnect_STPSocketListener;
class Negotiator;
class STPSocketListener;
class SharedObjectConnection;
class ServiceRouter_Proxy;
class UTCommand;

// One open or pending service connection.
class ServiceConnectionEntry {
public:
    // Takes its own reference on connection and on directListener.
    ServiceConnectionEntry(STPSpecClass *connection, int32_t pluginId, bool isSharedObject,
                           bool incoming, DirectConnect_STPSocketListener *directListener);
    // Releases the connection, closes the direct listener's transport and
    // releases the listener.
    ~ServiceConnectionEntry();
    ServiceConnectionEntry(const ServiceConnectionEntry &) = delete;
    ServiceConnectionEntry &operator=(const ServiceConnectionEntry &) = delete;

    STPSpecClass *connection() const { return connection_; }
    int32_t pluginId() const { return pluginId_; }
    bool isSharedObject() const { return isSharedObject_ != 0; }
    bool incoming() const { return incoming_ != 0; }
    DirectConnect_STPSocketListener *directListener() const { return directListener_; }
    // The entry deletes conn (which shuts the service down) when destroyed.
    void adoptSharedObject(SharedObjectConnection *conn) { sharedObject_ = conn; }

private:
    STPSpecClass *connection_;
    int32_t pluginId_;
    uint8_t isSharedObject_;
    uint8_t incoming_;
    DirectConnect_STPSocketListener *directListener_;
    SharedObjectConnection *sharedObject_ = nullptr;
};

// Told when the program leaves the broker (requestDisconnect).
class SRProxyShutdownListener {
public:
    explicit SRProxyShutdownListener(uint64_t context = 0) : context_(context) {}
    virtual ~SRProxyShutdownListener();
    virtual void proxyShuttingDown(ServiceRouter_Proxy *proxy) = 0;
    uint64_t context() const { return context_; }

private:
    uint64_t context_;
};

// A name this program answers for when another plugin asks; "cwd" (the
// current directory at start) is the one the proxy makes.
class NameValueResolver {
public:
    NameValueResolver(const char *name, const char *value, bool exported);
    virtual ~NameValueResolver();
    NameValueResolver(const NameValueResolver &) = delete;
    NameValueResolver &operator=(const NameValueResolver &) = delete;
    const char *name() const { return name_; }
    bool exported() const { return exported_ != 0; }
    // The value for name; null when this resolver does not know it.
    virtual const char *resolve(const char *name);

private:
    char *name_;
    char *value_;
    uint8_t exported_;
};

// The broker's answer to one outgoing connection request, kept until the
// request's own wait collects it (texts are owned copies, null when none).
struct SrConnectionReply {
    char *serviceName = nullptr;
    int32_t localRN = 0;
    uint8_t wasFound = 0;
    uint8_t isSharedObject = 0;
    uint8_t wasAccepted = 0;
    int32_t serviceRN = 0;
    int32_t pluginId = 0;
    int32_t pluginPid = 0;
    char *sharedObjectName = nullptr;
    uint32_t clientCookie = 0;
    char *errorMessage = nullptr;
    ~SrConnectionReply();
};

// The answer to a plugin launch or connect request.
struct SrPluginConnectResult {
    int32_t pluginId = -1;
    char *errors = nullptr;
};

// The protocol log that sends each line to the broker as a LogMessageEvent.
class ForwardingSTPLog : public STPLog {
public:
    explicit ForwardingSTPLog(ServiceRouter_Proxy *proxy) : proxy_(proxy) {}
    void beginLine(const STPSpecClass *originator) override;
    void writeLine(const char *text) override;

private:
    ServiceRouter_Proxy *proxy_;
    // Set while a line is on its way: a line written meanwhile (the send's
    // own log line) is dropped instead of sending another.
    uint8_t sending_ = 0;
};

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
public:
    ServiceRouter_Proxy();

    // ---- Handlers of the broker's events -------------------------------------------
    void RequestLogDump(const char *reason, bool trace, const char *trace_filename,
                        const char *history_dir, uint64_t history_buf_size) override;
    void LocationEvent(const char *hostname, int32_t port) override;
    void PluginId(int32_t plugin_id) override;
    void ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                  int32_t serviceRN, int32_t remoteRN,
                                  const CountedStringList &name_value_pairs, bool direct_connect,
                                  int32_t direct_connect_port,
                                  const char *direct_connect_addr) override;
    void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
    void ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound,
                              bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                              int32_t plugin_id, int32_t plugin_pid, const char *shared_object_name,
                              int32_t client_cookie, const char *error_msg) override;
    void PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id,
                                      bool found) override;
    void RNBlockReservedEvent(const CountedU32Array &rn_list) override;
    void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) override;
    void ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                             const char *name) override;
    void ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) override;
    void StartPlugin(const CountedStringList &args, int32_t cookie, const char *working_dir,
                     const CountedStringList &envs) override;
    void StartLogging(bool log_full_message) override;
    void ShutdownNowEvent(const char *shutdown_message) override;

    // ---- The broker's messages (each sends the message of its name) -------------------
    virtual void sendDebugPlugin(const char *plugin_name, bool do_debug, const char *debugger,
                                 const char *debugger_opts, const CountedStringList &debug_format,
                                 bool synchronous, RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendRequestPluginConnect(const char *host, int32_t port, int32_t cookie,
                                          bool synchronous, RetryHandler *retryHandler,
                                          STPErrorInfo *error);
    virtual void sendRequestPluginIdForService(int32_t cookie, const char *serviceName,
                                               const char *working_dir,
                                               bool startup_if_not_running, bool synchronous,
                                               RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendRequestServiceRouterDisconnect(bool synchronous, RetryHandler *retryHandler,
                                                    STPErrorInfo *error);
    // name_value_pairs come from the exported name resolvers.
    virtual void sendRequestServiceConnection(const char *serviceName, int32_t providingPluginID,
                                              const char *working_dir, bool local_only,
                                              int32_t client_cookie, bool no_reuse,
                                              bool client_start, bool direct_connect,
                                              int32_t direct_connect_port, bool synchronous,
                                              RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool synchronous,
                                           RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept,
                                             bool synchronous, RetryHandler *retryHandler,
                                             STPErrorInfo *error);
    virtual void sendStartPluginEvent(int32_t cookie, bool success, const char *error_message,
                                      bool synchronous, RetryHandler *retryHandler,
                                      STPErrorInfo *error);
    virtual void sendSetWorkingDir(const char *working_dir, bool synchronous,
                                   RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendPersistentService(bool persistent, bool synchronous,
                                       RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendNumPersistentServices(int32_t &num_persistent, int32_t &num_total,
                                           RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendReserveRNBlock(int32_t count, bool synchronous, RetryHandler *retryHandler,
                                    STPErrorInfo *error);
    // Forgets rn locally whether or not the broker can be told.
    virtual void sendReleaseRN(int32_t rn, bool synchronous, RetryHandler *retryHandler,
                               STPErrorInfo *error);
    virtual void sendRegisterServiceList(const CountedStringList &name_list, bool synchronous,
                                         RetryHandler *retryHandler, STPErrorInfo *error);
    virtual void sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char *name,
                                                bool synchronous, RetryHandler *retryHandler,
                                                STPErrorInfo *error);
    // Always synchronous, without retry handler or error record.
    virtual void sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id,
                                                      int32_t plugin_id, const char *name,
                                                      const char *value);

    // ---- The link ---------------------------------------------------------------------
    bool ensureConnected(RetryHandler *retryHandler);
    // True without any router link; otherwise false once the transport is
    // dead or the virtual connection down.
    bool isAlive() const;
    bool hasLiveTransport() const;
    // Whether the router link was closed for a bound of this side's on what
    // the broker sent or left unread (STPTransport::closeForBound).
    bool routerClosedForBound() const;
    STPTransport *routerTransport(RetryHandler *retryHandler);
    bool getRouterLocation(const char **host, int32_t *port, RetryHandler *retryHandler);
    bool setPersistent(bool persistent, RetryHandler *retryHandler, STPErrorInfo *error);
    int32_t numPersistentServices(RetryHandler *retryHandler, int32_t *total);
    bool getConnectedPluginInfo(RetryHandler *retryHandler, ConnectedPluginInfoList *list);
    // Connects to host:port as the router link; false (the listener given
    // up) when the connection fails.
    bool connectToRouterAt(const char *host, int32_t port);
    // Reports the launch error: this program never starts a broker.
    bool launchServiceRouter(bool privateRouter);
    bool awaitPluginId(RetryHandler *retryHandler);
    // The router wait: until done() holds or endTest() says stop.
    void awaitRouter(RetryHandler *retryHandler, const std::function<bool()> &done,
                     const std::function<bool()> &endTest);
    bool startupMe(bool persistent, RetryHandler *retryHandler);
    bool attachRouterTransport(bool persistent, STPTransport *transport,
                               RetryHandler *retryHandler);
    bool connectToServiceRouter(bool persistent, const char *host, int32_t port,
                                RetryHandler *retryHandler);

    // ---- Factories and service connections ------------------------------------------------
    bool registerFactory(ServiceFactory *factory, RetryHandler *retryHandler);
    // Forgets a factory that is being destroyed.
    void forgetFactory(ServiceFactory *factory);
    void addConnectionDiedListener(ConnectionDiedListener *listener);
    bool removeConnectionDiedListener(ConnectionDiedListener *listener);
    void tellConnectionDied(STPSpecClass *connection);
    bool hadConnectionRequest() const { return hadConnectionRequest_ != 0; }
    void setHadConnectionRequest() { hadConnectionRequest_ = 1; }
    int32_t numServiceConnections() const;
    uint32_t acceptedConnectionCount() const { return acceptedConnectionCount_; }
    void countAcceptedConnection() { ++acceptedConnectionCount_; }
    void addRoutedConnection(STPSpecClass *service, bool isSharedObject, int32_t pluginId,
                             bool incoming, DirectConnect_STPSocketListener *directListener);
    void appendRoutedEntry(ServiceConnectionEntry *entry);
    void addLocalConnection(STPSpecClass *service, int32_t pluginId, bool incoming,
                            DirectConnect_STPSocketListener *directListener);
    ServiceConnectionEntry *takeLocalEntry(STPSpecClass *service);
    void removeLocalEntry(STPSpecClass *service);
    bool isOutgoing(STPSpecClass *service) const;
    void removeRoutedConnection(STPSpecClass *service);
    STPSpecClass *findByPluginId(int32_t pluginId) const;
    int32_t pluginIdOf(STPSpecClass *service) const;
    ServiceFactory *factoryForRN(int32_t rn) const;
    bool ownsRN(int32_t rn) const { return ownRNs_.count(rn) != 0; }
    const UTList &freeRNs() const { return freeRNs_; }
    Negotiator *negotiator() const { return negotiator_; }

    // ---- Outgoing connections and plugin requests -------------------------------------------------
    bool requestServiceConnection(const char *serviceName, STPSpecClass *service, bool *wasFound,
                                  bool *wasAccepted, RetryHandler *retryHandler,
                                  const char *working_dir, bool local_only, bool no_reuse,
                                  bool client_start, bool direct_connect, char **errorMessage);
    bool requestServiceConnectionFrom(const char *serviceName, STPSpecClass *service,
                                      int32_t providingPluginID, RetryHandler *retryHandler,
                                      bool direct_connect, char **errorMessage);
    bool dropServiceConnection(STPSpecClass *service, RetryHandler *retryHandler, bool force);
    int32_t requestPluginIdForService(const char *serviceName, const char *working_dir,
                                      RetryHandler *retryHandler, bool startup_if_not_running,
                                      bool *found);
    int32_t launchPlugin(const char *commandLine, RetryHandler *retryHandler, bool client_start,
                         char **errorMessage);
    int32_t launchPluginArgv(char **argv, int32_t argc, RetryHandler *retryHandler,
                             bool client_start, char **errorMessage, const char *working_dir);
    int32_t connectPlugin(const char *host, int32_t port, RetryHandler *retryHandler,
                          char **errorMessage);
    size_t pendingConnectionReplies() const { return connectionReplies_.size(); }

    // ---- Name values --------------------------------------------------------------------------
    // The proxy owns resolver from now on.
    void addNameValueResolver(NameValueResolver *resolver);
    int32_t numExportedResolvers() const;
    // Owned by the cache; null when the plugin does not answer.
    const char *valueOfNameOnPlugin(int32_t pluginId, const char *name,
                                    RetryHandler *retryHandler);
    const char *cwdOfPlugin(int32_t pluginId, RetryHandler *retryHandler);
    // New texts (the caller frees them), or null.
    static char *resolvePathOnPlugin(int32_t pluginId, const char *path,
                                     RetryHandler *retryHandler);
    char *resolvePathForConnection(STPSpecClass *service, const char *path,
                                   RetryHandler *retryHandler);

    // ---- Leaving --------------------------------------------------------------------------
    // Runs the shutdown listeners, then asks a live broker to disconnect.
    void requestDisconnect(RetryHandler *retryHandler);
    void addShutdownListener(SRProxyShutdownListener *listener);
    bool removeShutdownListener(SRProxyShutdownListener *listener);
    bool shutdownRouter(const char *message);
    bool waitForPersistentServices(RetryHandler *retryHandler, int32_t timeoutMs);
    bool reportPersistentServices(RetryHandler *retryHandler);
    void setWaitForChildren(bool on) { waitForChildren_ = on ? 1 : 0; }
    static void setReportAbnormalShutdown(bool on);

    // ---- Environment, logs, debugging, started plugins ----------------------------------------
    // Held until negotiation while DelaySvcRouterEnvVarPassing is on and
    // there is no router link; sent otherwise.
    void setEnvironmentVariable(const char *variable, const char *value);
    char *getEnvironmentVariable(const char *variable);
    const std::map<std::string, std::string> &heldEnvironment() const { return heldEnvironment_; }
    bool dumpPluginLog(int32_t plugin_id, const char *reason, bool trace,
                       const char *trace_filename, const char *history_dir,
                       uint64_t history_buf_size);
    bool debugPluginWithFormat(const char *plugin_name, bool do_debug);
    // The process handles of the started plugins, as a new u32 value list.
    UTList *getChildPluginHandles() const;
    bool forgetChildPlugin(int32_t handle);
    // Deletes the current log and installs log (may be null) on the link
    // and on every service connection.
    void setLog(STPLog *log);
    STPLog *getLog() const { return log_; }
    // One line on the proxy's log; nothing without one.
    void writeLog(const char *text);

    // ---- Accessors ------------------------------------------------------------------------
    bool isConnectRequested() const { return connectRequested != 0; }
    bool isPersistent() const { return persistent_ != 0; }
    const char *zoneName() const { return zoneName_; }
    const char *getRouterDir() const { return routerDir; }
    int32_t myPluginId() const { return myPluginId_; }
    bool isRouterLinkUp() const { return routerLinkUp_ != 0; }
    bool orderlyShutdown() const { return orderlyShutdown_ != 0; }
    int32_t nextClientCookie() { return static_cast<int32_t>(nextClientCookie_++); }
    int32_t routerPort() const { return routerPort_; }
    const char *routerHost() const { return routerHost_; }

    // ---- Start-up (servicerouter/sr_options.cpp fills the option fields) ------------------------
    friend bool CreateGlobalServiceRouterProxy(bool persistent, int32_t *argc, char **argv,
                                               const char *zoneArgument, bool privateRouter,
                                               RetryHandler *retryHandler, bool connectWanted,
                                               bool mayLaunchRouter);
    friend bool ConnectOrLaunchServiceRouter(ServiceRouter_Proxy *proxy,
                                             RetryHandler *retryHandler);
    friend bool NegotiateWithServiceRouter(ServiceRouter_Proxy *proxy, bool persistent,
                                           RetryHandler *retryHandler);

    // Option fields (the option parser sets them).
    uint8_t connectRequested = 0;
    uint8_t privateRouter = 0;
    uint8_t newRouter = 0;
    int32_t clientStartCookie = -1;
    uint8_t haveClientStartCookie = 0;
    char *debugPluginName = nullptr;
    uint8_t stopDebug = 0;
    char *debuggerPath = nullptr;
    char *debuggerOptions = nullptr;
    CountedStringList debugFormat = {};
    uint8_t debugStartup = 0;
    char *startupDebugger = nullptr;
    char *startupDebuggerOptions = nullptr;
    char *routerDir = nullptr;
    FILE *logFile = nullptr;
    void setZoneName(const char *name);
    void setRouterPort(int32_t port) { routerPort_ = port; }
    void setRouterHost(const char *host);

protected:
    ~ServiceRouter_Proxy() override;
    void onConnectionDown() override;

private:
    struct NameKey {
        int32_t pluginId;
        std::string name;
        bool operator<(const NameKey &o) const
        {
            return pluginId != o.pluginId ? pluginId < o.pluginId : name < o.name;
        }
    };

    bool awaitConnection(const char *serviceName, STPSpecClass *service, bool *wasFound,
                         bool *wasAccepted, uint32_t cookie, RetryHandler *retryHandler,
                         DirectConnect_STPSocketListener *listener, char **errorMessage);
    int32_t awaitPluginConnected(int32_t cookie, RetryHandler *retryHandler,
                                 char **errorMessage);
    ServiceConnectionEntry *closeMatching(std::vector<ServiceConnectionEntry *> &list,
                                          int32_t serviceRN, int32_t remoteRN);
    void closeEntry(ServiceConnectionEntry *entry, bool fromRouted);
    // Where the warnings a service's peer causes are counted, and how they
    // are named: on the service's own notices where it shares the router
    // link (transport_); else on its transport, which names the service's
    // peer.
    void settleNotices(STPSpecClass *service, STPTransport *transport);
    void runShutdownListeners();

    uint32_t nextClientCookie_ = 0;
    int32_t myPluginId_ = -1;
    uint8_t routerLinkUp_ = 0;
    uint8_t persistent_ = 0;
    std::map<std::string, std::string> heldEnvironment_;
    uint8_t connectBusy_ = 0;
    uint8_t connectWanted_ = 0;
    uint8_t startDone_ = 0;
    uint8_t mayLaunchRouter_ = 1;
    uint8_t started_ = 0;
    uint8_t waitForChildren_ = 0;
    char *zoneName_ = nullptr;
    char *zoneArgument_ = nullptr;
    uint8_t hadConnectionRequest_ = 0;
    uint32_t acceptedConnectionCount_ = 0;
    std::map<int32_t, ServiceFactory *> factoryByRN_;
    std::vector<ServiceFactory *> pendingFactories_;
    std::vector<ServiceFactory *> registeredFactories_;
    Negotiator *negotiator_ = nullptr;
    std::vector<ServiceConnectionEntry *> routedConnections_;
    std::vector<ServiceConnectionEntry *> localConnections_;
    std::map<NameKey, std::string> nameValueCache_;
    std::map<NameKey, std::string> pendingNameValues_;
    std::vector<SrConnectionReply *> connectionReplies_;
    std::map<int32_t, std::pair<int32_t, bool>> pluginIdReplies_;
    std::map<int32_t, SrPluginConnectResult> pluginConnectResults_;
    // Logs that StartLogging retired: connections made before may still
    // write to them, so they live as long as the proxy.
    std::vector<STPLog *> retiredLogs_;
    std::map<int32_t, bool> ownRNs_;
    std::vector<NameValueResolver *> nameValueResolvers_;
    std::vector<ConnectionDiedListener *> connectionDiedListeners_;
    std::vector<SRProxyShutdownListener *> shutdownListeners_;
    UTList freeRNs_;
    STPLog *log_ = nullptr;
    std::vector<UTCommand *> childPlugins_;
    std::map<int32_t, std::string> childPluginNames_;
    int32_t routerPort_ = 0;
    char *routerHost_ = nullptr;
    STPSocketListener *routerSocketListener_ = nullptr;
    uint8_t orderlyShutdown_ = 0;
};

// The one proxy of the process; null until made.
extern ServiceRouter_Proxy *theServiceRouterProxy;
// Makes theServiceRouterProxy when there is none; returns it.
ServiceRouter_Proxy *ServiceRouterProxyInstance();

// True when "-connect_servicerouter", "-sr_connect_servicerouter_host" or
// "-sr_connect_servicerouter_port" is one of argv[0] to argv[argc - 2].
bool WantsServiceRouter(int32_t argc, char **argv);
// Makes and starts the global proxy once: takes its options off the command
// line and connects when a factory or an option asks for the broker. True
// when ready (connected, or not asked to connect); a later call returns true
// at once.
bool CreateGlobalServiceRouterProxy(bool persistent, int32_t *argc, char **argv,
                                    const char *zoneArgument, bool privateRouter,
                                    RetryHandler *retryHandler, bool connectWanted,
                                    bool mayLaunchRouter);
bool ConnectOrLaunchServiceRouter(ServiceRouter_Proxy *proxy, RetryHandler *retryHandler);
bool NegotiateWithServiceRouter(ServiceRouter_Proxy *proxy, bool persistent,
                                RetryHandler *retryHandler);
// The run-time switch DelaySvcRouterEnvVarPassing (compiled-in on).
bool SrDelayEnvironment();
// Disconnects and releases the global proxy.
void destroyGlobalServiceRouterProxy(bool waitForChildren);

// The zone-file operations of the connect road (servicerouter/sr_zonefile.h
// by default; tests may replace them).
struct SRZoneFileOps {
    bool (*lock)(const char *zone, const char *zoneArgument, const char *dir);
    void (*unlock)(const char *zone, const char *zoneArgument, const char *dir);
    int32_t (*readPort)(const char *zone, const char *zoneArgument, const char *dir);
    void (*remove)(const char *zone, const char *zoneArgument, const char *dir);
};
extern SRZoneFileOps sr_zone_file_ops;

#endif  // OSTRIX_SERVICEROUTER_SR_PROXY_H
