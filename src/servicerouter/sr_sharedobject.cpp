// Shared-object services: the host half, the registry of host connections
// and the service half (see sr_sharedobject.h).
#include "servicerouter/sr_sharedobject.h"

#include <string>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genshlib.h"
#include "base/genstr.h"
#include "base/genexit.h"
#include "servicerouter/sr_factory.h"

namespace {

// Joins a client to a service in the same process by giving two in-process transports pointers to
// each other's output buffer fields. OpenSharedObjectService builds the host's transport, passes
// its pointers to the library's initializeService and gets the library's back;
// SharedObjectServiceTable::initialize does the mirrored work for a service. After that, data
// moves when a side is driven: the service side calls the host's drive function with a connection
// id, and the registry turns that id back into a SharedObjectConnection. Both ends are reference
// counted, so each destructor gives back what its set-up took.
constexpr int32_t kInProcessBufferBytes = 32768;

std::map<int32_t, SharedObjectConnection *> *shared_object_registry = nullptr;
int32_t shared_object_connection_counter = 0;

// Holds a transport for the length of a read.
struct TransportHold {
    explicit TransportHold(STPTransport *t) : t_(t) { t_->addRef(); }
    ~TransportHold() { t_->release(); }
    TransportHold(const TransportHold &) = delete;
    TransportHold &operator=(const TransportHold &) = delete;
    STPTransport *t_;
};

bool HasInProcessOutput(const STPTransport *t)
{
    return t->isConnected() && t->outputBuffer().length >= 1;
}

}  // namespace

// ---- Registry ------------------------------------------------------------------------------

void registerSharedObjectService(int32_t id, SharedObjectConnection *conn)
{
    // The map is made on first use and never deleted, so a connection destroyed late in process
    // exit can still unregister. It doesn't own the connections, and a second registration under
    // the same id replaces the first.
    if (!shared_object_registry)
        shared_object_registry = new std::map<int32_t, SharedObjectConnection *>;
    (*shared_object_registry)[id] = conn;
}

void unregisterSharedObjectService(int32_t id)
{
    // Erasing an id that was never registered does nothing, which a connection relies on when its
    // set-up stopped between taking an id and registering it.
    if (shared_object_registry)
        shared_object_registry->erase(id);
}

SharedObjectConnection *findSharedObjectService(int32_t id)
{
    if (!shared_object_registry)
        return nullptr;
    auto it = shared_object_registry->find(id);
    return it == shared_object_registry->end() ? nullptr : it->second;
}

// ---- Host half -------------------------------------------------------------------------------

SharedObjectConnection::~SharedObjectConnection()
{
    // Ids start at 1, so 0 means that set-up never got as far as taking one. Unregistering comes
    // first so that a drive call made during the shutdown below finds no connection.
    if (connectionId != 0)
        unregisterSharedObjectService(connectionId);
    gen_free_hook(libraryPath);
    libraryPath = nullptr;
    // This comes before the transport is released, because the service's transport holds pointers
    // into the buffer fields of this one. The handle can still be 0 here, for example when
    // "negotiate" could not be resolved; SharedObjectServiceTable knows no such handle and answers
    // false.
    if (shutdownService)
        shutdownService(serviceHandle);
    if (connection)
        connection->release();
    if (transport)
        transport->release();
}

void SharedObjectService_DriveHost(int32_t connectionId)
{
    SharedObjectConnection *conn = findSharedObjectService(connectionId);
    if (!conn || !conn->transport || !conn->transport->canRead())
        return;
    // Handling the read may lead to the connection being destroyed, which releases its transport.
    // The hold keeps the transport alive until the read returns, and conn isn't touched after
    // that.
    TransportHold hold(conn->transport);
    STPErrorInfo error;
    conn->transport->handleRead(&error);
}

// Expects a freshly constructed conn, since its fields are overwritten without releasing what they
// held. On failure nothing is undone here: whatever was set up stays in conn, and its destructor
// cleans up.
bool OpenSharedObjectService(SharedObjectConnection *conn, const char *libraryName,
                             const char *serviceName, STPSpecClass *service)
{
    conn->connection = service;
    // The reference is taken before the first possible return, so the destructor has one to give
    // back on every path.
    service->addRef();
    if (!libraryName)
        return false;
    std::string path = libraryName;
    conn->library = qvx_open_shared_library(path.c_str());
    // For "svc" the attempts are "svc", "svc.dll" and "svc.so", ending at the first that loads.
    // The suffix is added to the original name each time, so "svc.dll.so" is never tried, and
    // libraryPath records the name that worked.
    for (const char *suffix : {".dll", ".so"}) {
        if (conn->library)
            break;
        path = std::string(libraryName) + suffix;
        conn->library = qvx_open_shared_library(path.c_str());
    }
    if (!conn->library)
        return false;
    conn->libraryPath = gen_strdup(path.c_str());

    struct {
        const char *name;
        void **slot;
        const char *error;
    } const entries[] = {
        {"initializeService", reinterpret_cast<void **>(&conn->initializeService),
         "Failed to get pointer to initialize function.\n"},
        {"shutdownService", reinterpret_cast<void **>(&conn->shutdownService),
         "Failed to get pointer to shutdownService function.\n"},
        {"negotiate", reinterpret_cast<void **>(&conn->negotiate),
         "Failed to get pointer to negotiate function.\n"},
        {"driveIdle", reinterpret_cast<void **>(&conn->driveIdle),
         "Failed to get pointer to driveIdle function.\n"},
    };
    // The first missing function ends the set-up. The slots filled before it stay set, which is
    // how the destructor knows whether shutdownService can be called.
    for (const auto &e : entries) {
        *e.slot = qvx_get_shared_library_func_ptr(conn->library, e.name);
        if (!*e.slot) {
            gen_error("%s", e.error);
            return false;
        }
    }

    conn->transport = new STPTransport(kInProcessBufferBytes);
    conn->connectionId = ++shared_object_connection_counter;
    int32_t *start = nullptr;
    int32_t *length = nullptr;
    int32_t *capacity = nullptr;
    uint8_t **data = nullptr;
    // These are pointers to the transport's own fields, not copies of their values, so the library
    // sees each later change to the buffer.
    conn->transport->getOutputBufferFields(&start, &length, &capacity, &data);
    STPInProcessDeliverFn deliver = nullptr;
    int32_t transportId = 0;
    if (!conn->transport->findInProcessEntry(&deliver, &transportId))
        return false;

    int32_t *peerStart = nullptr;
    int32_t *peerLength = nullptr;
    int32_t *peerCapacity = nullptr;
    uint8_t **peerData = nullptr;
    STPInProcessDeliverFn peerDeliver = nullptr;
    int32_t peerId = 0;
    conn->serviceHandle = conn->initializeService(
        serviceName, start, length, capacity, data, deliver, static_cast<int64_t>(transportId),
        &peerStart, &peerLength, &peerCapacity, &peerData, &peerDeliver, &peerId,
        SharedObjectService_DriveHost, static_cast<int64_t>(conn->connectionId),
        conn->libraryPath);
    // The library may push the host from here on, and SharedObjectService_DriveHost would ignore
    // an unregistered id. A failed handle is registered too; the destructor removes it.
    registerSharedObjectService(conn->connectionId, conn);
    if (conn->serviceHandle == -1) {
        gen_error("Unable to get handle to shared object transport.\n");
        return false;
    }
    if (!conn->transport->setInProcessPeer(true, peerStart, peerLength, peerCapacity, peerData,
                                           peerDeliver, peerId)) {
        gen_error("Unable to initialize loopback pair.\n");
        return false;
    }
    service->attachTransport(conn->transport, 1, 2, 0);
    STPErrorInfo error;
    // One thread runs both ends, so the host writes its half first and the negotiate call below
    // then gives the service its turn.
    service->sendNegotiate(true, nullptr, &error);
    if (error.code != 0) {
        gen_warning("failed to negotiate - %s\n", error.text);
        return false;
    }
    if (!conn->negotiate(conn->serviceHandle))
        return false;
    error.clear();
    service->awaitTags(nullptr, &error);
    return true;
}

// ---- Service half ------------------------------------------------------------------------------

HostedServiceEntry::HostedServiceEntry(STPSpecClass *service, SocketListener *companion,
                                       int32_t (*idle)(uint32_t), uint32_t argument)
    : service_(service), companion_(companion), idle_(idle), argument_(argument)
{
    if (service_)
        service_->addRef();
}

HostedServiceEntry::~HostedServiceEntry()
{
    // A HostFuncListener passed as companion has its own reference on the transport, so the
    // transport outlasts the service's release and goes when the companion is deleted.
    if (service_)
        service_->release();
    delete companion_;
}

HostFuncListener::HostFuncListener(SrHostDriveFn hostDrive, int32_t connectionId,
                                   STPTransport *transport)
    : hostDrive_(hostDrive), connectionId_(connectionId), transport_(transport)
{
    transport_->addRef();
    // The notifier is handed a plain pointer to this object, so the destructor has to take it out
    // again.
    IdleNotifier::instance()->addSocketListener(this);
}

HostFuncListener::~HostFuncListener()
{
    transport_->release();
    IdleNotifier::instance()->removeSocketListener(this);
}

void HostFuncListener::handleRead()
{
    // The host goes first so that anything it writes in answer can be read below in the same turn.
    if (hostDrive_)
        hostDrive_(connectionId_);
    if (transport_->canRead()) {
        STPErrorInfo error;
        transport_->handleRead(&error);
    }
}

SharedObjectServiceTable::~SharedObjectServiceTable()
{
    for (auto &e : entries_)
        delete e.second.entry;
    entries_.clear();
}

int32_t SharedObjectServiceTable::initialize(
    const char *serviceName, int32_t *start, int32_t *length, int32_t *capacity, uint8_t **data,
    STPInProcessDeliverFn deliver, int64_t transportId, int32_t **outStart, int32_t **outLength,
    int32_t **outCapacity, uint8_t ***outData, STPInProcessDeliverFn *outDeliver, int32_t *outId,
    SrHostDriveFn hostDrive, int64_t connectionId)
{
    // Checked before anything is allocated, so this return has nothing to release. The later
    // failures must release the new transport.
    if (!ServiceFactoryGlobalList())
        return -1;
    auto *transport = new STPTransport(kInProcessBufferBytes);
    transport->setInProcessPeer(true, start, length, capacity, data, deliver,
                                static_cast<int32_t>(transportId));
    transport->getOutputBufferFields(outStart, outLength, outCapacity, outData);
    if (!transport->findInProcessEntry(outDeliver, outId)) {
        transport->release();
        return -1;
    }
    ServiceFactory *factory = FindServiceFactory(serviceName);
    STPSpecClass *conn = factory ? factory->tryCreate(transport, 2, 1) : nullptr;
    if (!conn) {
        transport->release();
        return -1;
    }
    // Counted up only once the service exists, so failed attempts use no number. Handles start at
    // 1 and aren't reused after a shutdown, which keeps them apart from the -1 for failure.
    const int32_t handle = ++lastHandle_;
    const auto id = static_cast<int32_t>(connectionId);
    auto *listener = new HostFuncListener(hostDrive, id, transport);
    entries_[handle] = Hosted{new HostedServiceEntry(conn, listener, nullptr, static_cast<uint32_t>(id)),
                              hostDrive, id};
    // Drops the two references held by this function. The service goes from 2 to 1, the entry's;
    // the transport goes from 3 to 2, the listener's and the service's. Both pointers stay valid
    // for the checks below because of those holders.
    conn->release();
    transport->release();
    // Nothing else may hold the service or its transport after set-up.
    ASSERT(conn->refCount() == 1, "conn->getNumRefs() == 1", "servicerouter_proxy", 5747, 0);
    ASSERT(transport->referenceCount() == 2, "t->getRefCount() == 2", "servicerouter_proxy", 5748,
           0);
    return handle;
}

bool SharedObjectServiceTable::shutdown(int32_t handle)
{
    auto it = entries_.find(handle);
    if (it == entries_.end())
        return false;
    delete it->second.entry;
    entries_.erase(it);
    return true;
}

// The pointer is borrowed: no reference is added, so a caller that keeps it beyond the handle's
// shutdown needs its own.
STPSpecClass *SharedObjectServiceTable::connectionOf(int32_t handle) const
{
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second.entry->service();
}

STPTransport *SharedObjectServiceTable::transportOf(int32_t handle) const
{
    STPSpecClass *conn = connectionOf(handle);
    return conn ? conn->getTransport() : nullptr;
}

void SharedObjectServiceTable::drive(int32_t handle)
{
    auto it = entries_.find(handle);
    if (it == entries_.end())
        return;
    STPSpecClass *conn = it->second.entry->service();
    STPTransport *transport = conn ? conn->getTransport() : nullptr;
    if (!transport)
        return;
    if (transport->canRead()) {
        STPErrorInfo error;
        transport->handleRead(&error);
    }
    // Tested after the read, because handling the host's message may have produced the output.
    // With an empty buffer the host isn't called.
    if (HasInProcessOutput(transport) && it->second.hostDrive)
        it->second.hostDrive(it->second.connectionId);
}
