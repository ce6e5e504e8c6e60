// Named services that the broker hands connections to, the listeners told
// when a service connection dies, and the socket listener of a direct
// connection to a requesting peer.
//
// A ServiceFactory names one service and makes the interface object
// (an STPSpecClass) that serves one incoming connection. Factories made with
// registerGlobally enter the process-wide factory list, which the proxy
// announces to the broker when it negotiates (servicerouter/sr_proxy.h);
// those made for a given proxy register with it at once. Making the first
// factory also makes the process's one proxy. A factory being destroyed
// leaves every list that names it, so that nothing announces or serves
// through a factory that is gone.
//
// Single-threaded, on the event-loop thread.
#ifndef OSTRIX_SERVICEROUTER_SR_FACTORY_H
#define OSTRIX_SERVICEROUTER_SR_FACTORY_H

#include <cstdint>

#include "stp/stp_listener.h"

class STPLog;
class STPSpecClass;
class STPTransport;
class ServiceRouter_Proxy;
class UTList;

class ServiceFactory {
public:
    // maxInstances -1: no limit.
    ServiceFactory(const char *name, int32_t maxInstances, bool registerGlobally);
    // Registers with proxy (ServiceRouter_Proxy::registerFactory) instead of
    // the global list.
    ServiceFactory(ServiceRouter_Proxy *proxy, const char *name, int32_t maxInstances);
    virtual ~ServiceFactory();
    ServiceFactory(const ServiceFactory &) = delete;
    ServiceFactory &operator=(const ServiceFactory &) = delete;

    // Whether another instance may be made: no limit, or fewer counted than
    // the limit.
    virtual bool canCreate();
    // The interface object serving the connection (serviceRN, remoteRN) on
    // transport, carrying one reference for the caller; null to refuse.
    virtual STPSpecClass *create(STPTransport *transport, int32_t serviceRN, int32_t remoteRN) = 0;
    // An accepted connection of this service has been negotiated (or went
    // down first).
    virtual void serviceNegotiated(STPSpecClass *service);

    // create, when canCreate allows; notes that an object was made.
    STPSpecClass *tryCreate(STPTransport *transport, int32_t serviceRN, int32_t remoteRN);

    const char *name() const { return name_; }
    int32_t maxInstances() const { return maxInstances_; }
    int32_t instanceCount() const { return instanceCount_; }
    bool hasCreated() const { return hasCreated_ != 0; }

protected:
    char *name_;
    int32_t maxInstances_;
    int32_t instanceCount_;
    uint8_t hasCreated_;
};

// The factories that registered themselves globally, as pointer values in
// registration order; null until the first one did.
UTList *ServiceFactoryGlobalList();
// The registered factory of that name, or null.
ServiceFactory *FindServiceFactory(const char *name);

// Told when the proxy drops a service connection. Holds a reference on the
// connection it watches (none for null).
class ConnectionDiedListener {
public:
    explicit ConnectionDiedListener(STPSpecClass *watched);
    virtual ~ConnectionDiedListener();
    ConnectionDiedListener(const ConnectionDiedListener &) = delete;
    ConnectionDiedListener &operator=(const ConnectionDiedListener &) = delete;

    virtual void connectionDied(STPSpecClass *connection);
    // Whether the proxy forgets the listener once its watched connection
    // died (the listener itself is not deleted).
    virtual bool removeWhenDied();

    STPSpecClass *watched() const { return watched_; }

private:
    STPSpecClass *watched_;
};

// Feeds the transport of a direct service connection from the event loop;
// reference counted (1 at construction), holding a reference on its owner.
// A transport still waiting for its one client accepts it when readable, and
// the outcome is written to the log.
class DirectConnect_STPSocketListener : public STPSocketListener {
public:
    DirectConnect_STPSocketListener(STPTransport *transport, STPSpecClass *owner, STPLog *log);
    void addRef() { ++referenceCount_; }
    // Deletes the listener when the count falls below 1.
    void release();
    void handleRead() override;
    int32_t referenceCount() const { return referenceCount_; }

protected:
    // Ends the program when references remain.
    ~DirectConnect_STPSocketListener() override;

private:
    STPSpecClass *owner_;
    int32_t referenceCount_;
    STPLog *log_;
};

#endif  // OSTRIX_SERVICEROUTER_SR_FACTORY_H
