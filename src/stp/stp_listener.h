// How the transport meets the event loop and the retry framework.
//
// STPSocketListener plugs one STPTransport into the event loop
// (utility/ut_idle.h), so that it reads, writes and delivers whenever the
// program is idle; it holds one reference on the transport. On a listening
// transport a readable socket only marks the client as pending: accepting it
// (STPTransport::tryAccept) is the owner's business.
//
// STPRetryHandler drives the transport's waits (utility/ut_retryhandler.h):
// each wait step is one STPTransport::serviceOnce of its transport (without
// one, a 50 ms sleep), and retryOp also says no once the transport is dead
// or its error record holds an error (recorded in the event log under
// "retryOp"). It holds no reference on its transport. TimeoutSTPRetryHandler
// gives up after exactly the milliseconds it was made with.
//
// Single-threaded, on the event-loop thread.
#ifndef OSTRIX_STP_STP_LISTENER_H
#define OSTRIX_STP_STP_LISTENER_H

#include <cstdint>

#include "utility/ut_idle.h"
#include "utility/ut_retryhandler.h"

class STPTransport;

class STPSocketListener : public SocketListener {
public:
    // Adds a reference on transport and registers with the global notifier
    // when there is one.
    explicit STPSocketListener(STPTransport *transport);
    // Unregisters (when the notifier still exists) and releases the
    // transport.
    ~STPSocketListener() override;
    STPSocketListener(const STPSocketListener &) = delete;
    STPSocketListener &operator=(const STPSocketListener &) = delete;

    // Not dead and not in-process.
    bool isOpen() override;
    int getSocket() override;
    bool wantsRead() override;
    bool wantsWrite() override;
    bool hasPendingWork() override;
    bool isClosed() override;
    void handleRead() override;
    void handleWrite() override;
    void handlePendingWork() override;
    // Unregisters; the listener is not deleted and keeps its reference.
    void handleClosed() override;

    STPTransport *transport() const { return transport_; }

private:
    STPTransport *transport_;
};

class STPRetryHandler : public RetryHandler {
public:
    // No time limit.
    STPRetryHandler();
    // timeout in the encoding of RetryHandler(int32_t).
    explicit STPRetryHandler(int32_t timeout);
    explicit STPRetryHandler(STPTransport *transport);
    STPRetryHandler(STPTransport *transport, int32_t timeout);

    bool retryOp() override;
    void wait() override;

    STPTransport *transport() const { return transport_; }

private:
    STPTransport *transport_;
};

class TimeoutSTPRetryHandler : public STPRetryHandler {
public:
    // A limit of exactly ms milliseconds (0 for ms <= 0: no waiting).
    TimeoutSTPRetryHandler(STPTransport *transport, int32_t ms);
};

#endif  // OSTRIX_STP_STP_LISTENER_H
