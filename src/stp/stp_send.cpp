// STPTransport: the message factories, the delivery rule, and the send and
// wait operations that open and close call contexts around a request.
#include "stp/stp_callcontext.h"
#include "stp/stp_transport.h"
#include "utility/ut_retryhandler.h"

namespace {

// Origin 5 and call number 3 give 0x00050003; canDeliverNow takes the two halves apart again.
inline uint32_t chain_of(const STPCallContext *c)
{
    return (static_cast<uint32_t>(c->origin) << 16) | c->callNumber;
}

}  // namespace

// The depth is one more than that of the context the call is made from, which is what lets
// canDeliverNow recognise the message as nested in that call.
STPPacket *STPTransport::newMessage(int32_t senderRN, int32_t receiverRN, int32_t cls,
                                    int32_t messageNumber, uint32_t flags)
{
    STPCallContext *c = STPCallContextForNewCall();
    return new STPPacket(senderRN, receiverRN, cls, messageNumber, 0, flags, chain_of(c),
                         static_cast<uint32_t>(c->depth) + 1);
}

// Takes chain and depth from the current context unchanged, so it has to be called while the
// context the reply belongs to is still current.
STPPacket *STPTransport::newReply(int32_t senderRN, int32_t receiverRN, uint32_t answeredSequence,
                                  uint32_t flags)
{
    STPCallContext *c = STPCurrentCallContext();
    return new STPPacket(senderRN, receiverRN, STP_CLASS_REPLY, -1, answeredSequence, flags,
                         chain_of(c), c->depth);
}

// The tests run in order and the first that applies decides, so moving one changes which packets
// get through.
bool STPTransport::canDeliverNow(const STPPacket *packet) const
{
    // While a message is being written nothing is delivered, replies included.
    if (STPSendingCount() > 0)
        return false;
    if (STPGetMessageDepth() == 0)
        return true;
    if (packet->answeredSequence() != 0)
        return true;
    // A reply still queued from the same sender at the same depth goes first, and this holds back
    // even STP_FLAG_ANY_TIME messages. Only the low 16 bits of the depths are compared.
    for (UTListNode *n = replies_.head(); n; n = n->next) {
        const STPPacket *reply = STPPacketQueue::packetOf(n);
        if (reply->senderRN() == packet->senderRN() &&
            (reply->depth() & 0xFFFF) == (packet->depth() & 0xFFFF))
            return false;
    }
    uint32_t flags = packet->flags();
    if (flags & STP_FLAG_ANY_TIME)
        return true;
    // Ordinary messages pass here unless an exclusive wait is on; those, and the nested-only ones,
    // must prove below that they belong to the current call.
    if (!(flags & STP_FLAG_NESTED_ONLY) && STPExclusiveWaitCount() == 0)
        return true;
    if (STPCallStackEmpty())
        return false;
    const STPCallContext *c = STPCurrentCallContext();
    uint32_t chain = packet->callChain();
    // With a current context of origin 5, call 3 and depth 1, a packet with chain 0x00050003
    // passes at depth 2 but not at depth 1.
    return c->origin == (chain >> 16) && c->callNumber == (chain & 0xFFFF) &&
           c->depth < static_cast<uint16_t>(packet->depth());
}

// One round of waiting, through the handler when there is one. The loops that call it look at
// error_ themselves afterwards.
bool STPTransport::waitStep(RetryHandler *retryHandler)
{
    if (retryHandler)
        retryHandler->wait();
    else
        serviceOnce(kServiceStepMs, nullptr);
    return !error_->failed();
}

// Queues the packet and waits until the output is written. On success with a message that is not
// one-way, the raised message depth and the pushed call context are left in place, and
// awaitResponse must follow to take them down. On failure 0 is returned and both are undone here.
// The packet is not deleted, and its flags are read again after the waiting, so it must outlive
// the call.
uint32_t STPTransport::sendMessage(STPPacket *packet, RetryHandler *retryHandler,
                                   STPErrorInfo *error)
{
    uint32_t sequence = enqueueMessage(packet);
    // Nothing has been raised or pushed yet, so there is nothing to undo.
    if (sequence == 0) {
        report(error);
        return 0;
    }
    STPIncrementMessageDepth();
    STPPushCallContext(packet->callChain(), packet->depth(), packet->flags());
    // The partner is served by a direct call. The sending count stays as it is on this road, since
    // canDeliverNow refuses everything while it is above 0.
    if (inProcess_ && partnerDeliver_) {
        partnerDeliver_(partnerId_);
    } else {
        STPAdjustSendingCount(1);
        handleWrite(nullptr);
        if (error_->failed()) {
            sequence = 0;
        } else {
            bool started = false;
            while (hasPendingOutput()) {
                // The handler starts only when the first write left something over; `started`
                // makes sure finish is called just for a handler that was started.
                if (retryHandler && !started) {
                    retryHandler->start();
                    started = true;
                }
                waitStep(retryHandler);
                // Looked at before retryOp, so that output finished in the last permitted step is
                // not taken for a timeout.
                if (error_->failed() || !hasPendingOutput())
                    break;
                if (retryHandler && !retryHandler->retryOp())
                    break;
            }
            if (started)
                retryHandler->finish();
            if (error_->failed()) {
                // The connection failed before the message was all written.
                sequence = 0;
            } else if (hasPendingOutput()) {
                error_->set(STP_ERR_TIMEOUT,
                            "[sendMessage]: reached timeout while waiting to send message");
                sequence = 0;
            }
        }
        STPAdjustSendingCount(-1);
    }
    // No awaitResponse follows a failed or one-way send, so the depth and context are taken down
    // here.
    if (sequence == 0 || (packet->flags() & STP_FLAG_ONE_WAY)) {
        STPDecrementMessageDepth();
        STPPopCallContext();
    }
    report(error);
    return sequence;
}

// Makes at most `attempts` writes and touches neither message depth nor call contexts. Output left
// over after the last attempt is no error: the sequence is still returned and the rest stays
// pending. With `attempts` at 0 the packet is only queued, unless the partner is in process.
uint32_t STPTransport::sendWithoutWaiting(STPPacket *packet, int32_t attempts,
                                          STPErrorInfo *error)
{
    // A closed connection keeps the record of why it closed: a reply sent
    // after the peer left must not make the link look alive to the loop
    // that serves it.
    if (isDead()) {
        if (!error_->failed())
            error_->set(STP_ERR_CLOSED, "[sendWithoutWaiting]: connection is closed");
        report(error);
        return 0;
    }
    error_->clear();
    uint32_t sequence = enqueueMessage(packet);
    if (sequence != 0) {
        if (inProcess_ && partnerDeliver_) {
            partnerDeliver_(partnerId_);
        } else {
            STPAdjustSendingCount(1);
            for (int32_t i = 0; i < attempts; ++i) {
                if (error_->failed())
                    break;
                handleWrite(nullptr);
                if (!hasPendingOutput())
                    break;
            }
            STPAdjustSendingCount(-1);
        }
    }
    report(error);
    return sequence;
}

// The second half of a request begun with sendMessage. Whatever the outcome, it lowers the message
// depth and pops the context once, so it must be called once for each such send. Null is returned
// on error, closure or timeout, with the reason in error_.
STPPacket *STPTransport::awaitResponse(uint32_t sequence, RetryHandler *retryHandler,
                                       RetryCondition *retryCondition, STPErrorInfo *error)
{
    error_->clear();
    // The reply may have come in already during the send; then neither the handler nor the awaited
    // set is touched.
    STPPacket *reply = takeReply(sequence);
    if (!reply) {
        // Read from the context sendMessage pushed with the packet's flags, so it must happen
        // before the pop at the end. While the count is raised, canDeliverNow holds back ordinary
        // messages that are not part of the current call.
        bool exclusive = (STPCurrentCallContext()->flags & STP_FLAG_EXCLUSIVE_WAIT) != 0;
        if (exclusive)
            STPAdjustExclusiveWaitCount(1);
        int32_t key = static_cast<int32_t>(sequence);
        awaited_.insert(key);
        if (retryHandler && retryCondition)
            retryHandler->installCondition(retryCondition);
        if (retryHandler)
            retryHandler->start();
        // A transport found dead before a step ends the wait as closed (a
        // step on it would only report that it is not bound).
        while (!isDead()) {
            waitStep(retryHandler);
            if (!error_->failed())
                reply = takeReply(sequence);
            if (error_->failed() || reply || isDead())
                break;
            if (retryHandler && !retryHandler->retryOp())
                break;
        }
        if (retryHandler)
            retryHandler->finish();
        // eraseRoot takes no key and depends on the find just before it, so no other use of
        // awaited_ may come between the two.
        if (awaited_.find(key) != awaited_.end())
            awaited_.eraseRoot();
        if (retryHandler && retryCondition)
            retryHandler->removeCondition(retryCondition);
        if (exclusive)
            STPAdjustExclusiveWaitCount(-1);
        // An error recorded during the wait is kept; closed or timeout is set only when there is
        // none.
        if (!reply && !error_->failed()) {
            if (isDead())
                error_->set(STP_ERR_CLOSED,
                            "[awaitResponse]: connection closed while waiting to receive response");
            else
                error_->set(STP_ERR_TIMEOUT,
                            "[awaitResponse]: reached timeout while waiting to receive response");
        }
    }
    STPDecrementMessageDepth();
    STPPopCallContext();
    report(error);
    return reply;
}

// The packet is deleted right after queuing, so enqueueMessage must not keep the pointer. Nothing
// is written here; that is left to later service steps.
void STPTransport::sendSync(int32_t localRN, int32_t remoteRN)
{
    STPPacket *packet = newMessage(localRN, remoteRN, STP_CLASS_SYNC, 0, 0);
    enqueueMessage(packet);
    delete packet;
}

// Succeeds once the peer's sync record has been taken and the pending output is written, in either
// order. Without a handler there is no timeout, and only success or an error ends the loop.
bool STPTransport::awaitSync(int32_t localRN, int32_t remoteRN, RetryHandler *retryHandler,
                             STPErrorInfo *error)
{
    error_->clear();
    sendSync(localRN, remoteRN);
    if (retryHandler)
        retryHandler->start();
    bool taken = false;
    for (;;) {
        if (error_->failed())
            break;
        // Tested before retryOp, so that a success reached in the last step is not reported as a
        // timeout.
        if (!hasPendingOutput() && taken)
            break;
        if (retryHandler) {
            if (!retryHandler->retryOp()) {
                error_->set(STP_ERR_TIMEOUT,
                            "[awaitSync]: reached timeout while waiting to receive sync packet");
                break;
            }
            retryHandler->wait();
        } else {
            serviceOnce(kServiceStepMs, nullptr);
        }
        // The RNs are swapped against sendSync because the peer's packet has the remote RN as its
        // sender. Once a record is taken no second one is asked for, and the loop goes on only for
        // the output.
        if (!taken)
            taken = takeSyncRecord(remoteRN, localRN);
    }
    if (retryHandler)
        retryHandler->finish();
    report(error);
    return !error_->failed();
}
