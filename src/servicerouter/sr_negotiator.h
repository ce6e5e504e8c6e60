// Negotiation of the service connections the broker brings in, and the
// retry handler of waits that depend on one service connection.
//
// The proxy accepts a connection at once and hands it to its Negotiator,
// which queues this side's negotiation and, in the event loop's idle
// passes, settles each connection once it is negotiated (moved to the
// proxy's routed connections and counted) or down (dropped). The Negotiator
// is an idler only while something is pending, so a connection is never
// settled inside the handler that brought it in.
//
// Single-threaded, on the event-loop thread.
#ifndef OSTRIX_SERVICEROUTER_SR_NEGOTIATOR_H
#define OSTRIX_SERVICEROUTER_SR_NEGOTIATOR_H

#include <cstdint>
#include <vector>

#include "stp/stp_listener.h"
#include "utility/ut_idle.h"

class STPSpecClass;
class STPTransport;
class ServiceFactory;
class ServiceRouter_Proxy;

class Negotiator : public Idler {
public:
    explicit Negotiator(ServiceRouter_Proxy *proxy);
    // Unregisters while entries are pending and releases their connections.
    ~Negotiator() override;
    Negotiator(const Negotiator &) = delete;
    Negotiator &operator=(const Negotiator &) = delete;

    // Takes over the caller's reference on connection; a negotiation that
    // cannot be queued warns and keeps nothing.
    void add(STPSpecClass *connection, int32_t requesterPluginId, ServiceFactory *factory);
    void idle(IdleNotifier *notifier) override;
    bool readyNow() override { return false; }

    int32_t pendingCount() const { return static_cast<int32_t>(pending_.size()); }
    bool isRegistered() const { return registered_ != 0; }

private:
    struct Pending {
        STPSpecClass *connection;
        int32_t requesterPluginId;
        ServiceFactory *factory;
    };
    void setRegistered(bool on);

    ServiceRouter_Proxy *proxy_;
    std::vector<Pending> pending_;
    uint8_t registered_;
};

// Gives up as soon as its connection is down; otherwise waits as a
// TimeoutSTPRetryHandler, exactly the milliseconds given.
class ServiceConnRetryHandler : public TimeoutSTPRetryHandler {
public:
    // Over the proxy's router transport.
    ServiceConnRetryHandler(STPSpecClass *connection, int32_t timeLimitMs,
                            ServiceRouter_Proxy *proxy);
    ServiceConnRetryHandler(STPSpecClass *connection, int32_t timeLimitMs,
                            STPTransport *transport);
    bool retryOp() override;

private:
    STPSpecClass *connection_;
};

#endif  // OSTRIX_SERVICEROUTER_SR_NEGOTIATOR_H
