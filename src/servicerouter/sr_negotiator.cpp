// The negotiator of accepted service connections and the retry handler of
// waits on one service connection (see sr_negotiator.h).
#include "servicerouter/sr_negotiator.h"

#include "base/zepho.h"
#include "servicerouter/sr_proxy.h"
#include "stp/stp_peernotices.h"
#include "stp/stp_specclass.h"

// Follows accepted connections from the negotiate request to their outcome, and stops retried
// waits once their service connection is down. add() sends the request and queues the connection;
// idle() polls the queue and settles each entry as negotiated or lost, telling its factory and
// updating the proxy. The idler is registered only while there is something to poll. Each queued
// entry owns one connection reference, released when it is settled or when the negotiator is
// destroyed.
Negotiator::Negotiator(ServiceRouter_Proxy *proxy) : proxy_(proxy), registered_(0) {}

Negotiator::~Negotiator()
{
    // Done first, so the notifier no longer holds a pointer to this object while the queue is torn
    // down.
    setRegistered(false);
    for (const Pending &p : pending_)
        p.connection->release();
}

void Negotiator::setRegistered(bool on)
{
    if (on == (registered_ != 0))
        return;
    IdleNotifier *notifier = IdleNotifier::instance();
    // The flag stays unchanged when there is no notifier, so a later call tries again.
    if (!notifier)
        return;
    if (on)
        notifier->addIdler(this);
    else
        notifier->removeIdler(this);
    registered_ = on ? 1 : 0;
}

// Takes over the caller's reference on the connection, whether or not the request can be sent.
void Negotiator::add(STPSpecClass *connection, int32_t requesterPluginId, ServiceFactory *factory)
{
    // If the send below then fails, the idler stays registered with an empty queue until the next
    // idle() pass removes it.
    if (pending_.empty())
        setRegistered(true);
    STPErrorInfo error;
    connection->sendNegotiate(false, nullptr, &error);
    if (error.code != 0) {
        // The broker's request: once per connection to it.
        STPTransport *router = proxy_->getTransport();
        STPPeerNotices::warnOn(router ? &router->peerNotices() : nullptr,
                               "failed to negotiate - %s\n", error.text);
        // The entry was never queued, so the reference is given up here and the factory gets no
        // serviceNegotiated call.
        connection->release();
        return;
    }
    pending_.push_back(Pending{connection, requesterPluginId, factory});
}

void Negotiator::idle(IdleNotifier *)
{
    // A factory or handler called below may add entries: settle the ones
    // present at the start of the pass, by position.
    size_t i = 0;
    // With 3 entries at the start and one settled, end drops to 2; an entry appended meanwhile
    // sits at index 2 and waits for the next pass.
    size_t end = pending_.size();
    while (i < end && i < pending_.size()) {
        // A copy, because the erase below would invalidate a reference into the vector.
        Pending p = pending_[i];
        STPSpecClass *c = p.connection;
        if (c->isConnectionDown()) {
            // Erased before the factory is called, so a nested call into the negotiator cannot
            // settle the same entry twice.
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
            if (p.factory)
                p.factory->serviceNegotiated(c);
            proxy_->removeLocalEntry(c);
            // Released only after the factory and the proxy have used the connection, as this may
            // be the last reference.
            c->release();
            proxy_->setHadConnectionRequest();
        } else if (c->isNegotiated()) {
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
            // Takes the entry out of the proxy's local list, so from here it must be either handed
            // back or deleted.
            ServiceConnectionEntry *entry = proxy_->takeLocalEntry(c);
            if (p.factory)
                p.factory->serviceNegotiated(c);
            // Checked again because the factory's callback may have closed the connection; only a
            // live one becomes routed. Deleting a null entry is harmless.
            if (entry && !c->isConnectionDown())
                proxy_->appendRoutedEntry(entry);
            else
                delete entry;
            c->release();
            proxy_->setHadConnectionRequest();
            proxy_->countAcceptedConnection();
        } else {
            // Still undecided: the entry keeps its place and is polled again in the next pass.
            ++i;
        }
    }
    if (pending_.empty())
        setRegistered(false);
}

// ---- Retry handler ----------------------------------------------------------------------------

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int32_t timeLimitMs,
                                                 ServiceRouter_Proxy *proxy)
    : TimeoutSTPRetryHandler(proxy ? proxy->getTransport() : nullptr, timeLimitMs), connection_(connection)
{
}

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int32_t timeLimitMs,
                                                 STPTransport *transport)
    : TimeoutSTPRetryHandler(transport, timeLimitMs), connection_(connection)
{
}

bool ServiceConnRetryHandler::retryOp()
{
    // A lost service connection ends the wait at once, even with time left. With a null connection
    // only the base class's transport and time limit decide.
    if (connection_ && connection_->isConnectionDown()) {
        ZEPHO_LogString("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
        return false;
    }
    return TimeoutSTPRetryHandler::retryOp();
}
