// The service-router client as the debugger link sees it (see
// tcs_servicerouter.h).
#include "tcserv/tcs_servicerouter.h"

#include <algorithm>
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "stp/stp_specclass.h"

namespace {

ServiceRouterClient *global_client = nullptr;

} // namespace

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass *connection) : connection_(connection)
{
    if (connection_)
        connection_->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener()
{
    if (connection_)
        connection_->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass *) {}

bool ConnectionDiedListener::removeWhenDied()
{
    return false;
}

ServiceFactory::ServiceFactory(const char *name, int32_t maxInstances, bool registerWithClient)
    : name_(gen_strdup(name)), maxInstances_(maxInstances), client_(nullptr)
{
    // Services are handed out by a broker: the client made here is one
    // asked for a broker.
    if (registerWithClient) {
        client_ = TcsServiceRouterForBroker();
        client_->addFactory(this);
    }
}

ServiceFactory::~ServiceFactory()
{
    if (client_)
        client_->removeFactory(this);
    gen_free_hook(name_);
}

bool ServiceFactory::mayCreate()
{
    return true;
}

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

void ServiceRouterClient::addFactory(ServiceFactory *factory)
{
    factories_.push_back(factory);
}

void ServiceRouterClient::removeFactory(ServiceFactory *factory)
{
    auto it = std::find(factories_.begin(), factories_.end(), factory);
    if (it != factories_.end())
        factories_.erase(it);
}

ServiceFactory *ServiceRouterClient::findFactory(const char *name) const
{
    for (ServiceFactory *f : factories_) {
        if (name && std::strcmp(f->name(), name) == 0)
            return f;
    }
    return nullptr;
}

void ServiceRouterStandIn::requestDisconnect(int32_t)
{
    if (!shutDown)
        ++disconnectRequests;
}

ServiceRouterClient *TcsServiceRouter(void)
{
    if (!global_client)
        global_client = new ServiceRouterStandIn;
    return global_client;
}

ServiceRouterClient *TcsServiceRouterForBroker(void)
{
    if (!global_client) {
        auto *stand_in = new ServiceRouterStandIn;
        stand_in->brokerRequested = true;
        global_client = stand_in;
    }
    return global_client;
}

void TcsSetServiceRouter(ServiceRouterClient *client)
{
    global_client = client;
}
