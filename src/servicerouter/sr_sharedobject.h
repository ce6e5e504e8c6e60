// Services that live in a shared library loaded into this process.
//
// Host half: OpenSharedObjectService loads the library (the name as given,
// then with ".dll", then with ".so"), resolves "initializeService",
// "shutdownService", "negotiate" and "driveIdle", and pairs an in-process
// transport with the library's own; the interface object then negotiates
// across the pair. The library pushes the host through
// SharedObjectService_DriveHost with the connection id it was given.
//
// Service half, for a service library built on this client:
// SharedObjectServiceTable::initialize takes the host's arguments, makes
// the service's interface object through the factory of the service name
// and answers a handle; a HostFuncListener drives the host once per
// event-loop turn.
//
// Single-threaded: data moves only through the drive callbacks and the
// event-loop turns.
#ifndef OSTRIX_SERVICEROUTER_SR_SHAREDOBJECT_H
#define OSTRIX_SERVICEROUTER_SR_SHAREDOBJECT_H

#include <cstdint>
#include <map>

#include "stp/stp_specclass.h"
#include "stp/stp_transport.h"
#include "utility/ut_idle.h"

typedef void (*SrHostDriveFn)(int32_t connectionId);
typedef int32_t (*SrInitializeServiceFn)(const char *serviceName, int32_t *start, int32_t *length,
                                         int32_t *capacity, uint8_t **data,
                                         STPInProcessDeliverFn deliver, int64_t transportId,
                                         int32_t **outStart, int32_t **outLength,
                                         int32_t **outCapacity, uint8_t ***outData,
                                         STPInProcessDeliverFn *outDeliver, int32_t *outId,
                                         SrHostDriveFn hostDrive, int64_t connectionId,
                                         const char *libraryPath);
typedef int32_t (*SrShutdownServiceFn)(int32_t handle);
typedef uint8_t (*SrNegotiateFn)(int32_t handle);
typedef int32_t (*SrDriveIdleFn)(int32_t handle);

// The host's end of one shared-object service.
class SharedObjectConnection {
public:
    SharedObjectConnection() = default;
    // Unregisters, shuts the service down when it was resolved and releases
    // the interface object and the transport. The library stays loaded.
    virtual ~SharedObjectConnection();
    SharedObjectConnection(const SharedObjectConnection &) = delete;
    SharedObjectConnection &operator=(const SharedObjectConnection &) = delete;
    STPTransport *getTransport() const { return transport; }

    STPTransport *transport = nullptr;
    STPSpecClass *connection = nullptr;
    char *libraryPath = nullptr;
    void *library = nullptr;
    int32_t serviceHandle = 0;
    int32_t connectionId = 0;
    SrInitializeServiceFn initializeService = nullptr;
    SrNegotiateFn negotiate = nullptr;
    SrShutdownServiceFn shutdownService = nullptr;
    SrDriveIdleFn driveIdle = nullptr;
};

// True when service is connected and negotiated with the library's service.
bool OpenSharedObjectService(SharedObjectConnection *conn, const char *libraryName,
                             const char *serviceName, STPSpecClass *service);
// Reads what the service wrote to the host of connectionId (nothing for an
// unknown id).
void SharedObjectService_DriveHost(int32_t connectionId);

// The process-wide registry of host connections by id.
void registerSharedObjectService(int32_t id, SharedObjectConnection *conn);
void unregisterSharedObjectService(int32_t id);
SharedObjectConnection *findSharedObjectService(int32_t id);

// A service hosted for an in-process client: holds a reference on service
// and owns companion.
class HostedServiceEntry {
public:
    HostedServiceEntry(STPSpecClass *service, SocketListener *companion,
                       int32_t (*idle)(uint32_t), uint32_t argument);
    ~HostedServiceEntry();
    HostedServiceEntry(const HostedServiceEntry &) = delete;
    HostedServiceEntry &operator=(const HostedServiceEntry &) = delete;
    STPSpecClass *service() const { return service_; }
    int32_t driveIdle() { return idle_ ? idle_(argument_) : 0; }

private:
    STPSpecClass *service_;
    SocketListener *companion_;
    int32_t (*idle_)(uint32_t);
    uint32_t argument_;
};

// Drives the host once per event-loop turn: it has no socket and always
// wants to read.
class HostFuncListener : public SocketListener {
public:
    HostFuncListener(SrHostDriveFn hostDrive, int32_t connectionId, STPTransport *transport);
    ~HostFuncListener() override;
    bool isOpen() override { return false; }
    int getSocket() override { return -1; }
    bool wantsRead() override { return true; }
    bool wantsWrite() override { return false; }
    bool wantsException() override { return false; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    bool restoreBlocking() override { return false; }
    void handleRead() override;
    void handleWrite() override {}
    void handleException() override {}
    void handlePendingWork() override {}
    void handleClosed() override {}

private:
    SrHostDriveFn hostDrive_;
    int32_t connectionId_;
    STPTransport *transport_;
};

// The service half's table of hosted services.
class SharedObjectServiceTable {
public:
    SharedObjectServiceTable() = default;
    ~SharedObjectServiceTable();
    SharedObjectServiceTable(const SharedObjectServiceTable &) = delete;
    SharedObjectServiceTable &operator=(const SharedObjectServiceTable &) = delete;

    // The new handle, or -1.
    int32_t initialize(const char *serviceName, int32_t *start, int32_t *length,
                       int32_t *capacity, uint8_t **data, STPInProcessDeliverFn deliver,
                       int64_t transportId, int32_t **outStart, int32_t **outLength,
                       int32_t **outCapacity, uint8_t ***outData,
                       STPInProcessDeliverFn *outDeliver, int32_t *outId, SrHostDriveFn hostDrive,
                       int64_t connectionId);
    bool shutdown(int32_t handle);
    int32_t count() const { return static_cast<int32_t>(entries_.size()); }
    STPSpecClass *connectionOf(int32_t handle) const;
    STPTransport *transportOf(int32_t handle) const;
    // Reads what the host wrote, then lets the host read what the service
    // wrote.
    void drive(int32_t handle);

private:
    struct Hosted {
        HostedServiceEntry *entry;
        SrHostDriveFn hostDrive;
        int32_t connectionId;
    };
    int32_t lastHandle_ = 0;
    std::map<int32_t, Hosted> entries_;
};

#endif  // OSTRIX_SERVICEROUTER_SR_SHAREDOBJECT_H
