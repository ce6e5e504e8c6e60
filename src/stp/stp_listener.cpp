/*
 * Connects one STPTransport to the event loop, through readiness queries and handlers, and to the
 * retry framework, through retryOp and wait. The listener forwards to its transport and answers
 * for a null one as closed, without work. Handlers and wait steps pass no error pointer, so a
 * failure shows only in the transport's own state, which retryOp checks. The listener owns a
 * reference on its transport; a retry handler does not, so the transport must outlive it.
 */
#include "stp/stp_listener.h"

#include "base/zepho.h"
#include "platform/platclock.h"
#include "stp/stp_transport.h"

namespace {

// The sleep between attempts of a handler without a transport.
constexpr uint32_t kIdleWaitMs = 50;

}  // namespace

// ---- Socket listener ----------------------------------------------------------

STPSocketListener::STPSocketListener(STPTransport *transport) : transport_(transport)
{
    if (transport_)
        transport_->addRef();
    if (IdleNotifier *notifier = IdleNotifier::instance())
        notifier->addSocketListener(this);
}

STPSocketListener::~STPSocketListener()
{
    // Unregistering comes first: the release may drop the last reference, and a listener still
    // registered could then be asked about a destroyed transport.
    if (IdleNotifier *notifier = IdleNotifier::instance())
        notifier->removeSocketListener(this);
    if (transport_)
        transport_->release();
}

bool STPSocketListener::isOpen()
{
    return transport_ && !transport_->isDead() && !transport_->isInProcess();
}

int STPSocketListener::getSocket()
{
    return transport_ ? transport_->getSocket() : -1;
}

bool STPSocketListener::wantsRead()
{
    return transport_ && transport_->canRead();
}

bool STPSocketListener::wantsWrite()
{
    return transport_ && transport_->hasPendingOutput();
}

bool STPSocketListener::hasPendingWork()
{
    return transport_ && transport_->hasPendingWork();
}

// Not the opposite of isOpen: a live in-process transport is neither open nor closed.
bool STPSocketListener::isClosed()
{
    return !transport_ || transport_->isDead();
}

void STPSocketListener::handleRead()
{
    if (transport_)
        transport_->handleRead(nullptr);
}

void STPSocketListener::handleWrite()
{
    if (transport_)
        transport_->handleWrite(nullptr);
}

void STPSocketListener::handlePendingWork()
{
    if (transport_)
        transport_->processInput(nullptr);
}

// The destructor removes the listener again, so removeSocketListener has to accept one that is
// already unregistered.
void STPSocketListener::handleClosed()
{
    if (IdleNotifier *notifier = IdleNotifier::instance())
        notifier->removeSocketListener(this);
}

// ---- Retry handlers -------------------------------------------------------------

STPRetryHandler::STPRetryHandler() : RetryHandler(), transport_(nullptr)
{
}

STPRetryHandler::STPRetryHandler(int32_t timeout) : RetryHandler(timeout), transport_(nullptr)
{
}

STPRetryHandler::STPRetryHandler(STPTransport *transport)
    : RetryHandler(), transport_(transport)
{
}

STPRetryHandler::STPRetryHandler(STPTransport *transport, int32_t timeout)
    : RetryHandler(timeout), transport_(transport)
{
}

bool STPRetryHandler::retryOp()
{
    // The base class's limit comes first, so an expired wait ends without either log line below.
    if (!RetryHandler::retryOp())
        return false;
    if (!transport_ || transport_->isDead()) {
        ZEPHO_LogString("retryOp", "bool STPRetryHandler::retryOp(): Transport dead");
        return false;
    }
    // An error left by an earlier operation ends the wait too, even on a live transport.
    STPErrorInfo *error = transport_->getError();
    if (error->failed()) {
        ZEPHO_LogPrintf("retryOp", "bool STPRetryHandler::retryOp(): Transport error: %s",
                        error->text);
        return false;
    }
    return true;
}

void STPRetryHandler::wait()
{
    if (transport_)
        transport_->serviceOnce(STPTransport::kServiceStepMs, nullptr);
    else
        plat_sleep_ms(kIdleWaitMs);
}

TimeoutSTPRetryHandler::TimeoutSTPRetryHandler(STPTransport *transport, int32_t ms)
    : STPRetryHandler(transport)
{
    // Passed to the base as ms + 1000000 a limit of 0 or less would read as
    // a million units of 15 seconds; the limit is set directly instead.
    setTimeLimit(ms > 0 ? ms : 0);
}
