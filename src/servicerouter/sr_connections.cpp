// Service factories at the proxy and the connections the broker brings in:
// RN blocks, connection requests (routed or direct), dropped connections,
// the entry lists and the connection-died listeners (see sr_proxy.h).
#include <algorithm>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "servicerouter/sr_negotiator.h"
#include "servicerouter/sr_proxy.h"
#include "stp/stp_transport.h"

namespace {

// Applies to the transports made for direct connections; the shared transport_ is not made here.
constexpr int32_t kDirectBufferBytes = 32768;

// Compares pointers and removes the first match without deleting the item. An item listed twice
// needs two calls, and an absent one just gives false, so callers need not check first.
template <class T> bool Unlink(std::vector<T *> &list, T *item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

}  // namespace

// ---- Factories ------------------------------------------------------------------------------

bool ServiceRouter_Proxy::registerFactory(ServiceFactory *factory, RetryHandler *retryHandler)
{
    connectWanted_ = 1;
    if (!routerLinkUp_) {
        // Without a link the factory is queued, and true before startDone_ means no more than
        // that. After it, the result is that of the attempt to connect.
        pendingFactories_.push_back(factory);
        if (startDone_)
            return ConnectOrLaunchServiceRouter(this, retryHandler);
        return true;
    }
    char *name = const_cast<char *>(factory->name());
    CountedStringList list = {};
    list.count = 1;
    list.data = &name;
    STPErrorInfo error;
    sendRegisterServiceList(list, false, retryHandler, &error);
    if (error.failed())
        return false;
    // Appended after a successful send, because the order of this list decides which factory gets
    // which RN in RNBlockReservedEvent.
    registeredFactories_.push_back(factory);
    return true;
}

// Clears the factory from all three places that hold its pointer; one left in factoryByRN_ would
// still be called for new requests. The factory itself is not deleted, and its RNs stay in
// ownRNs_.
void ServiceRouter_Proxy::forgetFactory(ServiceFactory *factory)
{
    Unlink(pendingFactories_, factory);
    Unlink(registeredFactories_, factory);
    // One factory may stand under several RNs, so the walk goes on after a match.
    for (auto it = factoryByRN_.begin(); it != factoryByRN_.end();) {
        if (it->second == factory)
            it = factoryByRN_.erase(it);
        else
            ++it;
    }
}

// Null for an RN that was never assigned or whose factory was forgotten; ConnectionRequestedEvent
// answers that with a refusal.
ServiceFactory *ServiceRouter_Proxy::factoryForRN(int32_t rn) const
{
    auto it = factoryByRN_.find(rn);
    return it == factoryByRN_.end() ? nullptr : it->second;
}

void ServiceRouter_Proxy::RNBlockReservedEvent(const CountedU32Array &rn_list)
{
    // The reader keeps the count equal to the RNs that arrived.
    const uint32_t n = rn_list.data ? rn_list.count : 0;
    uint32_t i = 0;
    // Factories take RNs in the order they were registered. With factories A and B waiting and RNs
    // 7, 8 and 9 arriving, A gets 7, B gets 8, and 9 goes to freeRNs_ below. When the RNs run out
    // first, the remaining factories wait for the next block.
    for (; i < n && !registeredFactories_.empty(); ++i) {
        const int32_t rn = static_cast<int32_t>(rn_list.data[i]);
        factoryByRN_[rn] = registeredFactories_.front();
        ownRNs_[rn] = true;
        registeredFactories_.erase(registeredFactories_.begin());
    }
    for (; i < n; ++i)
        AppendU32Node(&freeRNs_, &rn_list.data[i]);
}

// ---- Incoming connections ---------------------------------------------------------------------

void ServiceRouter_Proxy::ConnectionRequestedEvent(int32_t requesting_plugin_id,
                                                   int32_t requesting_plugin_pid,
                                                   int32_t serviceRN, int32_t remoteRN,
                                                   const CountedStringList &name_value_pairs,
                                                   bool direct_connect,
                                                   int32_t direct_connect_port,
                                                   const char *direct_connect_addr)
{
    if (requesting_plugin_id == -1) {
        sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
        return;
    }
    STPTransport *transport = transport_;
    DirectConnect_STPSocketListener *direct = nullptr;
    if (direct_connect) {
        STPTransport *t = new STPTransport(kDirectBufferBytes);
        STPErrorInfo error;
        if (!t->connect(direct_connect_addr, direct_connect_port, &error) || error.failed()) {
            t->release();
            sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
            return;
        }
        direct = new DirectConnect_STPSocketListener(t, this, log_);
        // Gives up this method's hold on the transport although it is used further down, so it
        // relies on direct to keep it alive.
        t->release();
        transport = t;
    }
    ServiceFactory *factory = factoryForRN(serviceRN);
    // A missing factory and a factory that declines both leave service null and share the refusal
    // below, which also closes a direct transport opened for the request.
    STPSpecClass *service = factory ? factory->tryCreate(transport, serviceRN, remoteRN) : nullptr;
    if (!service) {
        if (direct) {
            STPErrorInfo error;
            direct->transport()->close(&error);
            direct->release();
        }
        sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
        return;
    }
    settleNotices(service, transport);
    if (log_)
        service->setLogs(log_);
    service->setPeerProcessId(static_cast<uint32_t>(requesting_plugin_pid));
    // Sent after the notices, logs and peer process id are set, so the service is prepared before
    // the broker hears of the acceptance.
    sendConnectionAcceptedEvent(serviceRN, remoteRN, true, false, nullptr, nullptr);
    // The connection waits in the local list until negotiation is over. The hold on direct is
    // dropped after the entry has been given it.
    addLocalConnection(service, requesting_plugin_id, true, direct);
    if (direct)
        direct->release();

    // The requester's own names (its "cwd" among them) are known from now on.
    if (name_value_pairs.data) {
        // A last name without a value is ignored: a count of 5 yields two pairs. The plugin id is
        // part of the key, so equal names from different plugins stay apart.
        for (uint32_t i = 0; i + 1 < name_value_pairs.count; i += 2) {
            const char *name = name_value_pairs.data[i];
            const char *value = name_value_pairs.data[i + 1];
            if (name && value)
                nameValueCache_[NameKey{requesting_plugin_id, name}] = value;
        }
    }

    if (requesting_plugin_id != myPluginId_) {
        // For another plugin the negotiator takes over here, and the reference from tryCreate is
        // not released on this path. What follows is for a self connection, which skips
        // negotiation.
        negotiator_->add(service, requesting_plugin_id, factory);
        return;
    }
    // A connection of this program to itself: both ends share the tables.
    service->useLocalNumbering();
    // Taken out before the factory is told and put in the routed list afterwards. During
    // serviceNegotiated the connection is in neither list, so pluginIdOf and isOutgoing do not
    // find it.
    ServiceConnectionEntry *entry = takeLocalEntry(service);
    factory->serviceNegotiated(service);
    if (entry)
        appendRoutedEntry(entry);
    service->release();
    hadConnectionRequest_ = 1;
    ++acceptedConnectionCount_;
}

// Unlinks the entry but closes nothing; the caller receives it and must dispose of it. Both RNs
// have to match, since connections to one factory share the service RN.
ServiceConnectionEntry *ServiceRouter_Proxy::closeMatching(
    std::vector<ServiceConnectionEntry *> &list, int32_t serviceRN, int32_t remoteRN)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        STPSpecClass *c = (*it)->connection();
        if (c->localRN() == serviceRN && c->remoteRN() == remoteRN) {
            ServiceConnectionEntry *entry = *it;
            list.erase(it);
            return entry;
        }
    }
    return nullptr;
}

// The routed list is searched first, and a pair found in neither list is ignored. The flag tells
// closeEntry whether the accepted count may include this connection.
void ServiceRouter_Proxy::ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN)
{
    if (ServiceConnectionEntry *e = closeMatching(routedConnections_, serviceRN, remoteRN))
        closeEntry(e, true);
    else if (ServiceConnectionEntry *l = closeMatching(localConnections_, serviceRN, remoteRN))
        closeEntry(l, false);
}

void ServiceRouter_Proxy::closeEntry(ServiceConnectionEntry *entry, bool fromRouted)
{
    STPSpecClass *service = entry->connection();
    // Keeps the service alive through the listeners and the deletion of its entry.
    service->addRef();
    // The entry is already unlinked and isOutgoing looks only in the lists, so the entry's own
    // flag is asked too. An outgoing connection gives its RN back; an incoming one uses its
    // factory's RN, which must remain for further requests.
    if (isOutgoing(service) || !entry->incoming())
        sendReleaseRN(service->localRN(), false, nullptr, nullptr);
    else if (fromRouted && acceptedConnectionCount_ > 0)
        --acceptedConnectionCount_;
    // Done before the listeners are told, so that they find the connection already down.
    service->markConnectionDown();
    tellConnectionDied(service);
    delete entry;
    service->release();
}

void ServiceRouter_Proxy::settleNotices(STPSpecClass *service, STPTransport *transport)
{
    if (transport == transport_)
        service->useOwnNotices();
    else
        // A connection of its own: its end lines, and the line of a close
        // for a bound, name the service's peer (the debugger, say).
        transport->setPeerLabel(service->peerNotices().peer());
}

// ---- Connection-died listeners -----------------------------------------------------------------

void ServiceRouter_Proxy::addConnectionDiedListener(ConnectionDiedListener *listener)
{
    connectionDiedListeners_.push_back(listener);
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener *listener)
{
    return Unlink(connectionDiedListeners_, listener);
}

void ServiceRouter_Proxy::tellConnectionDied(STPSpecClass *connection)
{
    // A listener may add others while it is told: walk a copy.
    const std::vector<ConnectionDiedListener *> listeners = connectionDiedListeners_;
    // Removal waits until the walk is over. Each listener is asked for its watched connection
    // after its callback, so it must not destroy itself there. One that is removed by another
    // during the walk is still told.
    std::vector<ConnectionDiedListener *> done;
    for (ConnectionDiedListener *l : listeners) {
        l->connectionDied(connection);
        if (l->watched() == connection && l->removeWhenDied())
            done.push_back(l);
    }
    for (ConnectionDiedListener *l : done)
        Unlink(connectionDiedListeners_, l);
}

// ---- Entry lists ------------------------------------------------------------------------------

int32_t ServiceRouter_Proxy::numServiceConnections() const
{
    // Connections still being negotiated count as well.
    return static_cast<int32_t>(routedConnections_.size() + localConnections_.size());
}

void ServiceRouter_Proxy::addRoutedConnection(STPSpecClass *service, bool isSharedObject,
                                              int32_t pluginId, bool incoming,
                                              DirectConnect_STPSocketListener *directListener)
{
    routedConnections_.push_back(
        new ServiceConnectionEntry(service, pluginId, isSharedObject, incoming, directListener));
}

// Takes over an entry that exists already, usually from takeLocalEntry, so its plugin id,
// direction and direct listener survive the move; addRoutedConnection makes a new one.
void ServiceRouter_Proxy::appendRoutedEntry(ServiceConnectionEntry *entry)
{
    routedConnections_.push_back(entry);
}

void ServiceRouter_Proxy::addLocalConnection(STPSpecClass *service, int32_t pluginId,
                                             bool incoming,
                                             DirectConnect_STPSocketListener *directListener)
{
    localConnections_.push_back(
        new ServiceConnectionEntry(service, pluginId, false, incoming, directListener));
}

// Ownership passes to the caller, who must delete the entry or append it to the routed list; null
// when the service has no local entry.
ServiceConnectionEntry *ServiceRouter_Proxy::takeLocalEntry(STPSpecClass *service)
{
    for (auto it = localConnections_.begin(); it != localConnections_.end(); ++it) {
        if ((*it)->connection() == service) {
            ServiceConnectionEntry *entry = *it;
            localConnections_.erase(it);
            return entry;
        }
    }
    return nullptr;
}

void ServiceRouter_Proxy::removeLocalEntry(STPSpecClass *service)
{
    delete takeLocalEntry(service);
}

// False means either incoming or not listed at all, so it does not prove that a connection is
// incoming.
bool ServiceRouter_Proxy::isOutgoing(STPSpecClass *service) const
{
    for (const auto *list : {&routedConnections_, &localConnections_}) {
        for (ServiceConnectionEntry *e : *list) {
            if (e->connection() == service)
                return !e->incoming();
        }
    }
    return false;
}

// Quieter than closeEntry: it corrects the accepted count and deletes the entry, but releases no
// RN and tells no listener.
void ServiceRouter_Proxy::removeRoutedConnection(STPSpecClass *service)
{
    for (auto it = routedConnections_.begin(); it != routedConnections_.end(); ++it) {
        if ((*it)->connection() == service) {
            ServiceConnectionEntry *entry = *it;
            if (entry->incoming() && acceptedConnectionCount_ > 0)
                --acceptedConnectionCount_;
            routedConnections_.erase(it);
            delete entry;
            return;
        }
    }
}

// With several connections to one plugin the first in list order wins, routed ones before local
// ones. No reference is added for the caller.
STPSpecClass *ServiceRouter_Proxy::findByPluginId(int32_t pluginId) const
{
    for (const auto *list : {&routedConnections_, &localConnections_}) {
        for (ServiceConnectionEntry *e : *list) {
            if (e->pluginId() == pluginId)
                return e->connection();
        }
    }
    return nullptr;
}

int32_t ServiceRouter_Proxy::pluginIdOf(STPSpecClass *service) const
{
    for (const auto *list : {&routedConnections_, &localConnections_}) {
        for (ServiceConnectionEntry *e : *list) {
            if (e->connection() == service)
                return e->pluginId();
        }
    }
    // The same -1 that ConnectionRequestedEvent refuses as a requester's id.
    return -1;
}
