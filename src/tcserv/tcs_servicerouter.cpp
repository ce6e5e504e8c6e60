// The service-router client as the debugger link sees it (see
// tcs_servicerouter.h).
#include "tcserv/tcs_servicerouter.h"

#include <algorithm>

#include "servicerouter/sr_proxy.h"
#include "stp/stp_specclass.h"

namespace {

// The debugger link's view of the process's proxy.
class ProxyClient : public ServiceRouterClient {
public:
    // Asked for a broker it never reached, the client can hand over no
    // connection: the link set-up gives up at once instead of waiting.
    bool isAlive() override
    {
        return proxy()->isAlive() && (!brokerRequested || proxy()->isRouterLinkUp());
    }
    bool brokerRequested = false;
    bool hadConnectionRequest() override { return proxy()->hadConnectionRequest(); }
    int32_t numServiceConnections() override { return proxy()->numServiceConnections(); }
    void requestDisconnect(int32_t) override { proxy()->requestDisconnect(nullptr); }
    bool linkClosedForBound() override { return proxy()->routerClosedForBound(); }
    void addConnectionDiedListener(ConnectionDiedListener *listener) override
    {
        proxy()->addConnectionDiedListener(listener);
    }
    void notifyConnectionDied(STPSpecClass *connection) override
    {
        proxy()->tellConnectionDied(connection);
    }

private:
    static ServiceRouter_Proxy *proxy() { return ServiceRouterProxyInstance(); }
};

ServiceRouterClient *installed_client = nullptr;
ServiceRouterStandIn *stand_in = nullptr;
ProxyClient proxy_client;

} // namespace

ServiceRouterClient::~ServiceRouterClient()
{
    for (ConnectionDiedListener *l : listeners_)
        delete l;
}

void ServiceRouterClient::addConnectionDiedListener(ConnectionDiedListener *listener)
{
    listeners_.push_back(listener);
}

void ServiceRouterClient::notifyConnectionDied(STPSpecClass *connection)
{
    // A listener may register others while it is told; walk a snapshot.
    const std::vector<ConnectionDiedListener *> snapshot = listeners_;
    for (ConnectionDiedListener *l : snapshot) {
        l->connectionDied(connection);
        if (l->watched() == connection && l->removeWhenDied()) {
            listeners_.erase(std::find(listeners_.begin(), listeners_.end(), l));
            delete l;
        }
    }
}

ServiceFactory *ServiceRouterClient::findFactory(const char *name) const
{
    return FindServiceFactory(name);
}

void ServiceRouterStandIn::requestDisconnect(int32_t)
{
    if (!shutDown)
        ++disconnectRequests;
}

ServiceRouterClient *TcsServiceRouter(void)
{
    if (installed_client)
        return installed_client;
    if (theServiceRouterProxy)
        return &proxy_client;
    if (!stand_in)
        stand_in = new ServiceRouterStandIn;
    return stand_in;
}

ServiceRouterClient *TcsServiceRouterForBroker(void)
{
    if (installed_client)
        return installed_client;
    proxy_client.brokerRequested = true;
    return &proxy_client;
}

void TcsSetServiceRouter(ServiceRouterClient *client)
{
    installed_client = client;
}
