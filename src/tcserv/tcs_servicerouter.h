// What the debugger link needs of the service-router client: whether it is
// alive, whether the broker handed over a connection, how many service
// connections it holds, asking it to disconnect, and its listeners for
// dropped service connections. Service factories and connection-died
// listeners are the client's own (servicerouter/sr_factory.h).
//
// The process-wide client is the service-router proxy
// (servicerouter/sr_proxy.h) once it exists. Before that, and where tests
// install one, ServiceRouterStandIn takes its place: it cannot reach a
// broker, so it never receives a connection request and holds no service
// connection. Without a broker link it is alive until shut down; asked for a
// broker it is not, since its broker connection is never up.
// Single-threaded.
#ifndef OSTRIX_TCSERV_TCS_SERVICEROUTER_H
#define OSTRIX_TCSERV_TCS_SERVICEROUTER_H

#include <cstdint>
#include <vector>

#include "servicerouter/sr_factory.h"

class STPSpecClass;

class ServiceRouterClient {
public:
    virtual ~ServiceRouterClient();
    virtual bool isAlive() = 0;
    virtual bool hadConnectionRequest() = 0;
    virtual int32_t numServiceConnections() = 0;
    virtual void requestDisconnect(int32_t flag) = 0;
    // Whether its broker link was closed for a bound of this side's (the
    // broker sent more than it holds, say): the end of a run that is lost
    // with it is a failure.
    virtual bool linkClosedForBound() { return false; }
    // The client calls connectionDied of every listener for each service
    // connection it drops, and forgets those that watch it and ask to go.
    virtual void addConnectionDiedListener(ConnectionDiedListener *listener);
    virtual void notifyConnectionDied(STPSpecClass *connection);
    // The globally registered service factory of that name, or null.
    ServiceFactory *findFactory(const char *name) const;

private:
    std::vector<ConnectionDiedListener *> listeners_;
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

// The process-wide client: one installed by TcsSetServiceRouter, else the
// service-router proxy when it exists, else a stand-in made on first use.
ServiceRouterClient *TcsServiceRouter(void);
// The client for service mode: the installed one, else the proxy (made
// when there is none), which is alive only while its broker link is up.
ServiceRouterClient *TcsServiceRouterForBroker(void);
// Installs client as the process-wide one (not owned); null clears.
void TcsSetServiceRouter(ServiceRouterClient *client);

#endif  // OSTRIX_TCSERV_TCS_SERVICEROUTER_H
