// The process-wide call state of the message transport.
//
// Calls nest: while this side waits for a reply the peer may send requests
// of the same call chain, and messages keep arriving. Every call in progress
// on this side (a request sent and awaiting its reply, a received message
// being handled) has an STPCallContext on one stack; the packet that opened
// it gave its call chain (origin << 16 | call number), depth and flags.
// Packets made for a new call take the chain of the current context (or a
// fresh call number outside any call) and the next depth; replies take the
// context's own chain and depth. STPTransport::canDeliverNow
// (stp/stp_transport.h) reads this state to decide whether a received
// message may run now.
//
// The counters: the message depth (calls in progress on this side), the
// sending count (write loops in progress; nothing is delivered while it is
// above 0) and the exclusive-wait count (waits for a request flagged 0x40).
// A negative message depth is a fatal internal error (exit code 1).
//
// Single-threaded and shared by all transports; the records are freed when
// the last transport goes away.
#ifndef OSTRIX_STP_STP_CALLCONTEXT_H
#define OSTRIX_STP_STP_CALLCONTEXT_H

#include <cstdint>

class STPTransport;

struct STPCallContext {
    uint16_t origin;
    uint16_t callNumber;
    uint16_t depth;
    uint32_t flags;
    STPCallContext *next;
};

// The top of the stack, or the default context {origin, call number,
// depth 0, flags 0} when the stack is empty.
STPCallContext *STPCurrentCallContext();
// The top of the stack when there is one; else the default context with a
// fresh call number (1 to 65535, then 1 again).
STPCallContext *STPCallContextForNewCall();
void STPPushCallContext(uint32_t callChain, uint32_t depth, uint32_t flags);
// Nothing on an empty stack; when the stack becomes empty the default
// context's call number returns to 0.
void STPPopCallContext();
// The origin (high half of every call chain this side starts); 0 until set.
void STPSetCallOrigin(uint16_t origin);
// Whether the stack is empty.
bool STPCallStackEmpty();
// Frees the stack and its free list (the last transport is gone).
void STPFreeCallContexts();

void STPIncrementMessageDepth();
void STPDecrementMessageDepth();
int32_t STPGetMessageDepth();
bool STPIsNestedDelivery();

// Write loops in progress (sendMessage, sendWithoutWaiting).
int32_t STPSendingCount();
void STPAdjustSendingCount(int32_t delta);
// Waits in progress whose call context carries the exclusive-wait flag.
int32_t STPExclusiveWaitCount();
void STPAdjustExclusiveWaitCount(int32_t delta);

// Raises the message depth for its lifetime (when active), so that a
// service loop run outside any call holds back messages flagged nested
// only. With a transport set, it also keeps a reference on it.
class STPMessageDepthGuard {
public:
    explicit STPMessageDepthGuard(bool active = true);
    ~STPMessageDepthGuard();
    STPMessageDepthGuard(const STPMessageDepthGuard &) = delete;
    STPMessageDepthGuard &operator=(const STPMessageDepthGuard &) = delete;
    // Takes a reference on transport (released with the guard).
    void setTransport(STPTransport *transport);

private:
    uint8_t active_;
    STPTransport *transport_;
};

#endif  // OSTRIX_STP_STP_CALLCONTEXT_H
