// What the debugger link needs of the service-router client: whether it is
// alive, whether the broker handed over a connection, how many service
// connections it holds, asking it to disconnect, its service factories and
// its listeners for dropped service connections.
//
// Until the client itself exists, ServiceRouterStandIn takes its place: it
// cannot reach a broker, so it never receives a connection request and
// holds no service connection. Without a broker link it is alive until shut
// down; asked for a broker (service mode) it is not, since its broker
// connection is never up. Tests drive it.
// Single-threaded.
#ifndef OSTRIX_TCSERV_TCS_SERVICEROUTER_H
#define OSTRIX_TCSERV_TCS_SERVICEROUTER_H

#include <cstdint>
#include <vector>

class STPSpecClass;
class STPTransport;

// Told when the client drops a service connection; holds a counted
// reference to the connection it watches.
class ConnectionDiedListener {
public:
    explicit ConnectionDiedListener(STPSpecClass *connection);
    virtual ~ConnectionDiedListener();
    ConnectionDiedListener(const ConnectionDiedListener &) = delete;
    ConnectionDiedListener &operator=(const ConnectionDiedListener &) = delete;

    virtual void connectionDied(STPSpecClass *connection);
    // Whether to remove the listener once its watched connection died.
    virtual bool removeWhenDied();

    STPSpecClass *watched() const { return connection_; }

private:
    STPSpecClass *connection_;
};

class ServiceRouterClient;

// A named service the broker may hand connections to.
class ServiceFactory {
public:
    ServiceFactory(const char *name, int32_t maxInstances, bool registerWithClient);
    virtual ~ServiceFactory();
    ServiceFactory(const ServiceFactory &) = delete;
    ServiceFactory &operator=(const ServiceFactory &) = delete;

    virtual bool mayCreate();
    // The interface object for a service connection on transport.
    virtual STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) = 0;

    const char *name() const { return name_; }
    int32_t maxInstances() const { return maxInstances_; }

private:
    char *name_;
    int32_t maxInstances_;
    ServiceRouterClient *client_;
};

class ServiceRouterClient {
public:
    virtual ~ServiceRouterClient();
    virtual bool isAlive() = 0;
    virtual bool hadConnectionRequest() = 0;
    virtual int32_t numServiceConnections() = 0;
    virtual void requestDisconnect(int32_t flag) = 0;
    // The client calls connectionDied of every listener for each service
    // connection it drops, and removes those that watch it and ask to go.
    void addConnectionDiedListener(ConnectionDiedListener *listener);
    void notifyConnectionDied(STPSpecClass *connection);
    void addFactory(ServiceFactory *factory);
    void removeFactory(ServiceFactory *factory);
    ServiceFactory *findFactory(const char *name) const;

private:
    std::vector<ConnectionDiedListener *> listeners_;
    std::vector<ServiceFactory *> factories_;
};

class ServiceRouterStandIn : public ServiceRouterClient {
public:
    bool isAlive() override { return !shutDown && (!brokerRequested || brokerUp); }
    bool hadConnectionRequest() override { return connectionRequested; }
    int32_t numServiceConnections() override { return connections; }
    void requestDisconnect(int32_t flag) override;

    bool shutDown = false;
    bool brokerRequested = false;
    bool brokerUp = false;
    bool connectionRequested = false;
    int32_t connections = 0;
    int32_t disconnectRequests = 0;
};

// The process-wide client; a stand-in is made on first use when none was
// installed.
ServiceRouterClient *TcsServiceRouter(void);
// The process-wide client for service mode: a stand-in made here is one
// that was asked for a broker.
ServiceRouterClient *TcsServiceRouterForBroker(void);
// Installs client as the process-wide one (not owned); null clears.
void TcsSetServiceRouter(ServiceRouterClient *client);

#endif  // OSTRIX_TCSERV_TCS_SERVICEROUTER_H
