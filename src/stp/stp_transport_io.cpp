// STPTransport: queueing and writing, reading and cutting packets, routing
// them to listeners and queues, and the one-step service calls.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "base/genalloc.h"
#include "base/gendescset.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/gen_switch.h"
#include "stp/stp_socket.h"
#include "stp/stp_transport.h"

// Moves bytes between a transport's two byte queues and its socket or in-process partner, and
// turns the input bytes into owned packets. On the way out, enqueueMessage appends to output_ and
// handleWrite drains it. On the way in, handleRead fills input_, processInput cuts it into
// packets, and dispatchPacket gives each to its listeners or to the reply, unclaimed or postponed
// queue. needMoreInput_ and inputSkip_ carry the state of the cutting from one read to the next.
// Listeners can re-enter this code and errors can close the connection midway, so buffer state is
// settled before a dispatch and isDead is asked again after steps that may close.
GSWITCH_DECLARE(RefTransportForDeliver, 1);

namespace {

// Queueing writes at once only past this much pending output.
constexpr int32_t kEagerWriteBytes = 0x10000;
// One write takes at most this much.
constexpr int32_t kWriteChunk = 0x100000;
// A buffer emptied while larger than this is replaced by one of this size.
constexpr int32_t kShrinkBytes = 0x400080;
// Forwarding stops reading from a source while its target has more unsent.
constexpr int32_t kBackPressureBytes = 0xA00000;
// Free room wanted behind the pending input before each read.
constexpr int32_t kReadRoom = 1024;

// These texts go on the error record. The sentence for the log, with the figures of the case, is
// built separately where the bound is hit.
const char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";
const char kQueueOverrun[] = "[handleRead]: remote host sent more messages than can be held";
const char kOutputOverrun[] = "[enqueueMessage]: peer does not read, output limit reached";

// Adding 3 and clearing the two low bits rounds up: 45 gives 48, and 48 stays 48. The 64-bit type
// keeps the addition from overflowing for any int32_t length.
inline int64_t round4(int64_t n)
{
    return (n + 3) & ~static_cast<int64_t>(3);
}

// Packets are padded to 4 bytes in the stream, but a word may still start at an odd address in the
// buffer, so it is copied out with memcpy instead of being read through a cast pointer.
inline uint32_t load_word(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return stpFromLittleEndian32(v);
}

// Moves the pending bytes to the start of a new block of capacity bytes.
void rebase(STPByteQueue &q, int64_t capacity)
{
    // The queue's fields are int32_t, so a larger capacity could not be stored. Callers compute it
    // in 64 bits so that it arrives here unwrapped.
    if (capacity > INT32_MAX)
        gen_out_of_memory(static_cast<uint64_t>(capacity));
    auto *block = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
    if (q.length > 0)
        memcpy(block, q.data + q.start, static_cast<size_t>(q.length));
    // The old block may go only after the copy. Pointers taken into q.data before this call are
    // invalid after it, so callers compute their write position afterwards.
    gen_free_hook(q.data);
    q.data = block;
    q.start = 0;
    q.capacity = static_cast<int32_t>(capacity);
}

// The list links the base part of the node. packetOf and take cast back to PacketNode, which holds
// because append is the one place that puts nodes into the list.
struct PacketNode : UTListNode {
    STPPacket *packet;
};

}  // namespace

// ---- Packet queues ----------------------------------------------------------------

STPPacketQueue::~STPPacketQueue()
{
    deleteAll();
}

void STPPacketQueue::append(STPPacket *packet)
{
    auto *node = new PacketNode();
    node->packet = packet;
    list_.append(node);
    // take subtracts the capacity the packet has at that time, so a packet's capacity must not
    // change while it is queued, or the byte total drifts from the real one.
    bytes_ += packet->capacity();
}

STPPacket *STPPacketQueue::packetOf(UTListNode *node)
{
    return static_cast<PacketNode *>(node)->packet;
}

STPPacket *STPPacketQueue::take(UTListNode *node)
{
    // The packet is read before the node is freed. Ownership passes to the caller, and an iterator
    // standing on this node is dead from here on.
    STPPacket *packet = packetOf(node);
    list_.unlink(node);
    delete static_cast<PacketNode *>(node);
    bytes_ -= packet->capacity();
    return packet;
}

STPPacket *STPPacketQueue::takeFirst()
{
    return list_.head ? take(list_.head) : nullptr;
}

void STPPacketQueue::deleteAll()
{
    // Each packet is unlinked before it is deleted, so the list never holds a pointer to a deleted
    // one.
    while (list_.head)
        delete takeFirst();
    bytes_ = 0;
}

// ---- Buffers ---------------------------------------------------------------------------

void STPTransport::shrinkIfEmpty(STPByteQueue &q)
{
    if (q.length != 0)
        return;
    // With nothing pending, the start can go back to the front at no cost, which frees the whole
    // block for the next append.
    q.start = 0;
    if (q.capacity > kShrinkBytes)
        rebase(q, kShrinkBytes);
}

void STPTransport::consumeInput(int32_t n)
{
    // The clamp keeps length from going negative. Bytes are skipped by moving start, not by
    // copying; the block itself is kept here, and processInput decides about shrinking once its
    // loop has ended.
    if (n > input_.length)
        n = input_.length;
    input_.start += n;
    input_.length -= n;
    if (input_.length == 0)
        input_.start = 0;
}

bool STPTransport::appendOutput(const uint8_t *bytes, int32_t n, int32_t size)
{
    // The check uses the padded size and comes before anything is written, so a packet is queued
    // whole or not at all. On false the connection is already closed.
    if (static_cast<int64_t>(output_.length) + size > kMaxPendingOutput) {
        char *why = gen_asprintf("more than %I64d MiB of output waited for it to read, the most "
                                 "a connection holds",
                                 static_cast<int64_t>(kMaxPendingOutput >> 20));
        closeForBound(kOutputOverrun, why);
        gen_free_hook(why);
        return false;
    }
    // Room behind the data is what counts, so a start that has moved forward can trigger this too.
    // The new block has space for the pending bytes plus the larger of those and the new packet:
    // 30000 pending and 5000 new give 60000. Doubling keeps the number of copies low when many
    // small packets pile up.
    if (static_cast<int64_t>(output_.start) + output_.length + size > output_.capacity)
        rebase(output_, static_cast<int64_t>(output_.length) +
                            (size > output_.length ? size : output_.length));
    uint8_t *end = output_.data + output_.start + output_.length;
    memcpy(end, bytes, static_cast<size_t>(n));
    // The padding is zeroed because the block may still hold bytes of packets sent earlier, which
    // would otherwise go out on the wire.
    memset(end + n, 0, static_cast<size_t>(size - n));
    output_.length += size;
    return true;
}

void STPTransport::growInputForRead()
{
    // Example with an initial size of 32768: start 20000 and length 12000 plus 1024 make 33024, so
    // the 12000 bytes move to the front of a new block of 2 * 12000 + 32768 = 56768 bytes.
    if (static_cast<int64_t>(input_.start) + input_.length + kReadRoom >= input_.capacity)
        rebase(input_, 2 * static_cast<int64_t>(input_.length) + input_.initialSize);
}

// ---- Queueing and writing ------------------------------------------------------------

uint32_t STPTransport::enqueueMessage(STPPacket *packet)
{
    if (!packet || packet->header[STP_HDR_CLASS] == 0) {
        error_->set(STP_ERR_STATE, "[enqueueMessage]: invalid message header");
        return 0;
    }
    // 0 is the failure result of this method and marks a packet that answers nothing, so the
    // counter skips it when it wraps from 0xFFFFFFFF.
    if (++nextSequence_ == 0)
        nextSequence_ = 1;
    uint32_t sequence = nextSequence_;
    // Must come before wireBytes: the sequence belongs to the bytes that are appended.
    packet->finishForSend(sequence);
    int32_t headerLength = 0;
    int32_t payloadLength = 0;
    const uint8_t *bytes = packet->wireBytes(&headerLength, &payloadLength);
    int32_t n = headerLength + payloadLength;
    if (!appendOutput(bytes, n, static_cast<int32_t>(round4(n))))
        return 0;
    hasQueued_ = 1;
    lastClass_ = packet->header[STP_HDR_CLASS];
    lastMessageNumber_ = packet->header[STP_HDR_MESSAGE];
    // hasPendingOutput is false for an in-process link, whose output waits for the partner to
    // fetch it. On a socket, small messages gather until a service step writes them.
    if (hasPendingOutput() && output_.length > kEagerWriteBytes)
        handleWrite(nullptr);
    return sequence;
}

void STPTransport::handleWrite(STPErrorInfo *error)
{
    // In-process output is left in place, since the partner's readFromPartner takes it directly
    // from this buffer.
    if (!connected_ || output_.length <= 0 || inProcess_) {
        report(error);
        return;
    }
    int32_t n = output_.length < kWriteChunk ? output_.length : kWriteChunk;
    ssize_t sent;
    do {
        sent = ::send(socket_, output_.data + output_.start, static_cast<size_t>(n), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // errno is saved first because close makes system calls of its own that may change it. The
        // error is set after close so that it is what remains on record.
        int err = errno;
        // A full socket buffer is no error: the bytes stay pending and the next writable event
        // tries again.
        if (stpWouldBlock(err)) {
            error_->clear();
        } else {
            close(nullptr);
            error_->set(STP_ERR_SOCKET, stpWriteErrorText(err));
        }
    } else if (sent == 0) {
        close(nullptr);
        error_->set(STP_ERR_CLOSED, "[handleWrite]: peer has closed connection");
    } else {
        // A short write is normal. The rest stays at the new start, and the next call goes on from
        // there.
        output_.start += static_cast<int32_t>(sent);
        output_.length -= static_cast<int32_t>(sent);
        shrinkIfEmpty(output_);
        error_->clear();
    }
    // The other half of forwardPacket's back pressure: once less than 10 MiB is pending, the
    // transports that stopped reading because of this one may read again. It also runs after a
    // failed write.
    if (output_.length < kBackPressureBytes)
        releaseBlocked();
    report(error);
}

// ---- Reading -----------------------------------------------------------------------------

void STPTransport::readFromPartner()
{
    if (!partnerLength_ || !partnerStart_ || !partnerData_ || *partnerLength_ <= 0)
        return;
    // The partner's fields are reached through pointers, since its own growth can replace its data
    // block. All its pending bytes are taken at once, so its queue can simply be reset to empty.
    int32_t pending = *partnerLength_;
    // growInputForRead only guarantees a small margin, while here the whole pending amount must
    // fit, so the room is checked again with the real figure.
    if (static_cast<int64_t>(input_.start) + input_.length + pending > input_.capacity)
        rebase(input_, 2 * static_cast<int64_t>(input_.length) + pending + input_.initialSize);
    memcpy(input_.data + input_.start + input_.length, *partnerData_ + *partnerStart_,
           static_cast<size_t>(pending));
    input_.length += pending;
    *partnerStart_ = 0;
    *partnerLength_ = 0;
    // New bytes may complete the packet that processInput was waiting for, so it must look at the
    // input again.
    needMoreInput_ = 0;
}

void STPTransport::handleRead(STPErrorInfo *error)
{
    error_->clear();
    if (listening_) {
        // The client is not accepted here; tryAccept does that later.
        clientPending_ = 1;
        report(error);
        return;
    }
    if (!connected_) {
        report(error);
        return;
    }
    growInputForRead();
    if (inProcess_) {
        readFromPartner();
    } else {
        uint8_t *free_start = input_.data + input_.start + input_.length;
        size_t room = static_cast<size_t>(input_.capacity - input_.start - input_.length);
        ssize_t got;
        do {
            got = ::recv(socket_, free_start, room, 0);
        } while (got < 0 && errno == EINTR);
        // Running out of data is not a failure. The call then still goes on to processInput, which
        // gives postponed packets another chance.
        if (got < 0 && !stpWouldBlock(errno)) {
            int err = errno;
            close(nullptr);
            fail(STP_ERR_SOCKET, stpReadErrorText(err), error);
            return;
        }
        // A result of 0 means the peer ended the stream. Bytes of an incomplete packet still in
        // the input are given up with the connection.
        if (got == 0) {
            close(nullptr);
            fail(STP_ERR_CLOSED, "[handleRead]: peer has closed connection", error);
            return;
        }
        if (got > 0) {
            needMoreInput_ = 0;
            input_.length += static_cast<int32_t>(got);
        }
    }
    processInput(error);
}

// Offers the postponed packets in order; each pass starts again at the head,
// because a delivery can make an earlier packet deliverable. A listener that
// refuses what the rule allows cannot keep this going: at most as many
// packets are dispatched as were waiting.
bool STPTransport::offerDelayed()
{
    // With 3 packets waiting, at most 3 are dispatched, even if each is refused and put back at
    // the end of the queue.
    int32_t budget = delayed_.count();
    bool any = false;
    while (budget > 0) {
        UTListNode *node = delayed_.head();
        while (node && !canDeliverNow(STPPacketQueue::packetOf(node)))
            node = node->next;
        if (!node)
            break;
        // The packet leaves the queue before it is dispatched, so a nested call from its listener
        // cannot offer it a second time.
        STPPacket *packet = delayed_.take(node);
        --budget;
        any = true;
        dispatchPacket(packet);
    }
    return any;
}

void STPTransport::processInput(STPErrorInfo *error)
{
    // A listener may drop the last reference to this transport during the loop. The added
    // reference keeps the object alive until the release at the end. The switch is read once, so
    // addRef and release stay paired even if it changes meanwhile.
    bool hold = GSWITCH(RefTransportForDeliver) != 0;
    if (hold)
        addRef();
    offerDelayed();
    // needMoreInput_ stops the loop on an incomplete packet and stays set until a read brings
    // bytes, so later calls do not parse the same fragment again.
    while (input_.length > 0 && !needMoreInput_) {
        // Left-over padding comes first in the stream, so it must be dropped before the next
        // header is read.
        if (inputSkip_ > 0) {
            int32_t drop = inputSkip_ < input_.length ? inputSkip_ : input_.length;
            consumeInput(drop);
            inputSkip_ -= drop;
            continue;
        }
        // The first two words hold the header and payload lengths; without both, the size of the
        // packet is unknown.
        if (input_.length < 8) {
            needMoreInput_ = 1;
            break;
        }
        const uint8_t *at = input_.data + input_.start;
        uint32_t headerLength = load_word(at);
        int32_t payloadLength = static_cast<int32_t>(load_word(at + 4));
        // Checked before the lengths are added: with at most 128 bytes of header and 16 MiB of
        // payload, the sum below cannot overflow, and a bad length is never waited for.
        if (headerLength < STP_MIN_HEADER_BYTES || headerLength > STP_MAX_HEADER_BYTES ||
            headerLength % 4 != 0 || payloadLength < 0 || payloadLength > kMaxPayloadBytes) {
            char *why =
                payloadLength > kMaxPayloadBytes
                    ? gen_asprintf("it sent a packet of %d bytes, more than the %d MiB a packet "
                                   "may carry",
                                   payloadLength, kMaxPayloadBytes >> 20)
                    : gen_asprintf("it sent a packet whose header is invalid (a header of %u "
                                   "bytes, a payload of %d)",
                                   headerLength, payloadLength);
            closeForBound(kInvalidPacket, why);
            gen_free_hook(why);
            break;
        }
        int32_t total = static_cast<int32_t>(headerLength) + payloadLength;
        // Only header and payload must be present, not the padding, so a complete message is not
        // held back for bytes that carry nothing.
        if (total > input_.length) {
            needMoreInput_ = 1;
            break;
        }
        // Example: a header of 40 and a payload of 5 make 45 bytes, 48 with padding. If 46 have
        // arrived, 46 are consumed and inputSkip_ becomes 2.
        int32_t occupied = static_cast<int32_t>(round4(total));
        STPTransport *target = nullptr;
        if (resolver_)
            target = resolver_->resolve(static_cast<int32_t>(load_word(at + 12)));
        if (target && target != this) {
            forwardPacket(target, static_cast<int32_t>(headerLength), payloadLength);
            continue;
        }
        auto *packet = new STPPacket(at, static_cast<int32_t>(headerLength), payloadLength);
        packet->source = notices_.id();
        // The padding behind the last packet may not have arrived yet: it is
        // dropped when it does.
        int32_t present = occupied < input_.length ? occupied : input_.length;
        // The input must be advanced and inputSkip_ set before the dispatch. A listener that waits
        // for a reply runs this method again on the same buffer and would otherwise cut this
        // packet twice.
        consumeInput(present);
        inputSkip_ = occupied - present;
        dispatchPacket(packet);
    }
    if (input_.length == 0) {
        input_.start = 0;
        shrinkIfEmpty(input_);
        needMoreInput_ = 0;
    }
    // The error must be copied before release, which can destroy this object.
    report(error);
    if (hold)
        release();
}

void STPTransport::forwardPacket(STPTransport *target, int32_t headerLength,
                                 int32_t payloadLength)
{
    int32_t total = headerLength + payloadLength;
    int32_t occupied = static_cast<int32_t>(round4(total));
    // The packet is copied with its original header, so its sequence stays the sender's.
    // appendOutput writes the padding itself, so the packet can go on before its own padding has
    // arrived.
    target->appendOutput(input_.data + input_.start, total, occupied);
    // The link is recorded on both sides: canRead of this transport is false while blockedBy_ has
    // entries, and the target can find whom to let go when its output drains.
    if (target->output_.length > kBackPressureBytes) {
        blockedBy_->insert(target);
        target->blocking_->insert(this);
    }
    int32_t present = occupied < input_.length ? occupied : input_.length;
    consumeInput(present);
    inputSkip_ = occupied - present;
}

// ---- Routing --------------------------------------------------------------------------------

void STPTransport::queueBounded(STPPacketQueue &queue, STPPacket *packet, bool closeOnOverflow)
{
    // Counts the packet as if it were already queued: with 4096 waiting, one more overflows, with
    // 4095 it does not. It reads the packet, so it must not be called once that is deleted.
    auto overflows = [&]() {
        return queue.count() + 1 > kMaxQueuedPackets ||
               queue.bytes() + packet->capacity() > kMaxQueuedBytes;
    };
    if (overflows() && closeOnOverflow) {
        // Postponed messages must not be lost silently: their senders wait
        // for them. A peer that floods this side while a call is in progress
        // loses its connection instead.
        char *why = queue.count() + 1 > kMaxQueuedPackets
                        ? gen_asprintf("more than %d of its messages waited to be handled, the "
                                       "most a connection holds",
                                       kMaxQueuedPackets)
                        : gen_asprintf("its messages waiting to be handled took more than %I64d "
                                       "MiB, the most a connection holds",
                                       static_cast<int64_t>(kMaxQueuedBytes >> 20));
        delete packet;
        closeForBound(kQueueOverrun, why);
        gen_free_hook(why);
        return;
    }
    // Several packets may have to go before a large one fits under the byte bound. The test for a
    // head ends the loop on an empty queue.
    while (overflows() && queue.head()) {
        // The oldest packet nobody waits for gives way.
        UTListNode *victim = queue.head();
        // The search takes the first packet that is no reply or whose reply nobody awaits. If all
        // are awaited, the victim stays the head, so the oldest goes and the bound still holds.
        for (UTListNode *n = victim; n; n = n->next) {
            uint32_t answered = STPPacketQueue::packetOf(n)->answeredSequence();
            if (answered == 0 ||
                awaited_.find(static_cast<int32_t>(answered)) == awaited_.end()) {
                victim = n;
                break;
            }
        }
        delete queue.take(victim);
    }
    queue.append(packet);
}

void STPTransport::dispatchPacket(STPPacket *packet)
{
    if (!packet)
        return;
    int32_t cls = packet->packetClass();
    if (cls == STP_CLASS_DROP) {
        delete packet;
        return;
    }
    if (cls == STP_CLASS_SYNC) {
        // The oldest record gives way, so a peer that keeps sending syncs nobody takes cannot grow
        // the list past 4096.
        if (syncRecords_.count >= static_cast<uint32_t>(kMaxSyncRecords))
            syncRecords_.removeAndFree(syncRecords_.head);
        auto *record = new SyncRecord();
        record->sender = packet->senderRN();
        record->receiver = packet->receiverRN();
        syncRecords_.append(record);
        delete packet;
        return;
    }
    if (cls == STP_CLASS_CHANNEL) {
        notices_.warning("Channels are not supported.\n");
        delete packet;
        return;
    }
    uint32_t answered = packet->answeredSequence();
    // Settled before any delivery, because a listener may change the awaited set while it runs.
    bool awaited = answered != 0 &&
                   awaited_.find(static_cast<int32_t>(answered)) != awaited_.end();
    STPListenerKey key = {packet->senderRN(), packet->receiverRN(), cls};
    int32_t n = 0;
    ResponseListener *only = nullptr;
    // Equal keys lie next to each other in the map, so the walk from the lower bound ends at the
    // first node whose key is greater.
    for (auto *node = listeners_.lowerBound(key);
         node != listeners_.end() && !listeners_.less(key, node->key); node = node->next) {
        only = node->value;
        ++n;
    }
    if (n == 1) {
        // The second argument is false for an awaited reply, as the packet is then also kept for
        // takeReply. A refusal moves the packet to the postponed queue, so it must not be queued
        // or deleted again below.
        if (!only->deliverMessage(packet, !awaited)) {
            queueBounded(delayed_, packet, true);
            return;
        }
    } else if (n > 1) {
        // A listener may add or remove listeners while it handles the packet, which would break a
        // walk over the live map. The array holds bare pointers, so each is looked up again before
        // the call and skipped if it has been removed.
        auto **snapshot = static_cast<ResponseListener **>(
            gen_calloc_hook(static_cast<uint64_t>(n), sizeof(ResponseListener *)));
        int32_t i = 0;
        for (auto *node = listeners_.lowerBound(key);
             node != listeners_.end() && !listeners_.less(key, node->key) && i < n;
             node = node->next)
            snapshot[i++] = node->value;
        for (i = 0; i < n; ++i) {
            bool registered = false;
            for (auto *node = listeners_.lowerBound(key);
                 node != listeners_.end() && !listeners_.less(key, node->key); node = node->next) {
                if (node->value == snapshot[i]) {
                    registered = true;
                    break;
                }
            }
            if (registered) {
                // Each listener's own: one with notices of its own charged
                // the packet to them.
                packet->source = notices_.id();
                // With several listeners the result is ignored: the packet is not postponed, since
                // offering it again would repeat it to those that handled it.
                snapshot[i]->deliverMessage(packet, false);
            }
        }
        gen_free_hook(snapshot);
    }
    // Kept when nobody was registered or somebody awaits it. A packet that answers nothing goes to
    // unclaimed_, where deliverUnclaimed finds it by key; a reply goes to replies_, found by the
    // sequence it answers.
    if (n == 0 || awaited)
        queueBounded(answered == 0 ? unclaimed_ : replies_, packet, false);
    else
        delete packet;
}

STPPacket *STPTransport::takeReply(uint32_t sequence)
{
    // The sequence stays in awaited_; taking the reply does not end the wait by itself.
    for (UTListNode *n = replies_.head(); n; n = n->next) {
        if (STPPacketQueue::packetOf(n)->answeredSequence() == sequence)
            return replies_.take(n);
    }
    return nullptr;
}

bool STPTransport::deliverUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t cls)
{
    for (UTListNode *n = unclaimed_.head(); n; n = n->next) {
        STPPacket *p = STPPacketQueue::packetOf(n);
        if (p->senderRN() == senderRN && p->receiverRN() == receiverRN &&
            p->packetClass() == cls) {
            // Taken out first, as the dispatch can change the queue. If there is still no
            // listener, the packet returns to the end of unclaimed_ and the result is true all the
            // same. The loop must end here because n is freed.
            dispatchPacket(unclaimed_.take(n));
            return true;
        }
    }
    return false;
}

void STPTransport::freeQueues()
{
    // Only replies and the awaited set are dropped; unclaimed and postponed packets stay.
    replies_.deleteAll();
    awaited_.clear();
}

bool STPTransport::takeSyncRecord(int32_t senderRN, int32_t receiverRN)
{
    for (UTListNode *n = syncRecords_.head; n; n = n->next) {
        auto *record = static_cast<SyncRecord *>(n);
        if (record->sender == senderRN && record->receiver == receiverRN) {
            syncRecords_.removeAndFree(n);
            return true;
        }
    }
    return false;
}

// ---- Listeners ---------------------------------------------------------------------------------

void STPTransport::addListener(int32_t senderRN, int32_t receiverRN, ResponseListener *listener,
                               int32_t cls)
{
    if (!listener)
        return;
    // One key can hold several listeners, and dispatchPacket then delivers to each of them.
    listeners_.insertMulti(STPListenerKey{senderRN, receiverRN, cls}, listener);
}

void STPTransport::removeListener(ResponseListener *listener)
{
    // The map is ordered by key, not by listener, so each round searches it from the start.
    // Erasing changes the tree, hence the fresh search; the loop ends when no registration of this
    // listener is left.
    for (;;) {
        auto *found = listeners_.end();
        for (auto *node = listeners_.first(); node != listeners_.end(); node = node->next) {
            if (node->value == listener) {
                found = node;
                break;
            }
        }
        if (found == listeners_.end())
            return;
        STPListenerKey key = found->key;
        // Passing the node found makes this the entry brought to the root for eraseRoot, which
        // matters when other listeners share the key.
        listeners_.find(key, found);
        listeners_.eraseRoot();
    }
}

// ---- Event-loop answers ---------------------------------------------------------------------

bool STPTransport::hasPendingOutput() const
{
    return !inProcess_ && connected_ && output_.length >= 1;
}

bool STPTransport::hasUnsentOutput() const
{
    // Unlike hasPendingOutput, this also counts in-process output that the partner has not fetched
    // yet.
    return connected_ && output_.length >= 1;
}

bool STPTransport::canRead() const
{
    if (inProcess_)
        return partnerLength_ && *partnerLength_ != 0;
    // While a forwarding target is too full, reading stops here, and the kernel's own flow control
    // then slows the sender down.
    return blockedBy_->empty() && !isDead();
}

bool STPTransport::hasPendingWork()
{
    // While a send is in progress, buffered input and postponed packets do not count as work.
    if (isDead() || STPSendingCount() > 0)
        return false;
    if (input_.length >= 40 && !needMoreInput_)
        return true;
    for (UTListNode *n = delayed_.head(); n; n = n->next) {
        if (canDeliverNow(STPPacketQueue::packetOf(n)))
            return true;
    }
    return false;
}

// ---- Service steps ----------------------------------------------------------------------------

void STPTransport::serviceOnce(int32_t timeoutMs, STPErrorInfo *error)
{
    error_->clear();
    if (!connected_ && !listening_) {
        close(nullptr);
        fail(STP_ERR_SOCKET, "[serviceOnce]: not bound and not listening.", error);
        return;
    }
    // There is no descriptor to wait on, so this returns at once whatever the timeout.
    if (inProcess_) {
        handleRead(error);
        return;
    }
    if (timeoutMs < 0)
        timeoutMs = 0;
    if (STPSendingCount() == 0 && hasPendingWork()) {
        processInput(nullptr);
        // Work was done, so the caller should get control back soon: the poll only looks at what
        // is ready now.
        timeoutMs = 0;
        if (isDead()) {
            report(error);
            return;
        }
    }
    struct pollfd pfd = {getSocket(), POLLIN, 0};
    if (connected_ && hasPendingOutput())
        pfd.events |= POLLOUT;
    int ready = poll(&pfd, 1, timeoutMs);
    // An interrupted wait counts as a step in which nothing was ready, with no error.
    if (ready < 0) {
        if (errno != EINTR) {
            close(nullptr);
            error_->set(STP_ERR_SOCKET, "[serviceOnce]: select error, closing connection");
        }
    } else if (ready > 0) {
        if (pfd.revents & POLLNVAL) {
            close(nullptr);
            error_->set(STP_ERR_SOCKET, "[serviceOnce]: select error, closing connection");
        } else {
            // An error condition also goes to the write and read handlers, as their system calls
            // return the actual cause. A hang-up goes to the read, which first takes what is still
            // buffered.
            if (pfd.revents & (POLLOUT | POLLERR))
                handleWrite(nullptr);
            // A write that failed has closed the transport and holds the
            // reason; a read now would only wipe it.
            if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) && !isDead())
                handleRead(nullptr);
        }
    }
    report(error);
}

void STPTransport::serviceFirst(int32_t timeoutMs, STPTransport *const *transports,
                                int32_t count, STPErrorInfo *error)
{
    if (error)
        error->clear();
    gen_fdset set = {};
    gen_fdset_clear(&set);
    if (timeoutMs < 0)
        timeoutMs = 0;
    for (int32_t i = 0; i < count; ++i) {
        STPTransport *t = transports[i];
        // One dead transport ends the whole step, and those after it are not looked at. Those
        // before it may already have processed their input.
        if (t->isDead()) {
            if (error)
                error->set(STP_ERR_SOCKET, "[serviceFirst]: not bound and not listening.");
            gen_fdset_release(&set);
            return;
        }
        int32_t events = 0;
        if (t->canRead())
            events |= GEN_FD_READ;
        if (t->isConnected() && t->hasPendingOutput())
            events |= GEN_FD_WRITE;
        if (t->hasPendingWork()) {
            t->processInput(nullptr);
            timeoutMs = 0;
        }
        // The socket is asked for again because processInput may just have closed the connection,
        // leaving nothing to wait on.
        if (events && t->getSocket() >= 0)
            gen_fdset_add(t->getSocket(), &set, events);
    }
    // Split into seconds and microseconds: 10500 ms becomes 10 and 500000.
    gen_timeval timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int ready = gen_fdset_select(&set, &timeout);
    if (ready < 0) {
        if (errno != EINTR && error)
            error->set(STP_ERR_SOCKET, "[serviceFirst]: select error");
    } else if (ready > 0) {
        for (int32_t i = 0; i < count; ++i) {
            STPTransport *t = transports[i];
            // Read afresh, because servicing an earlier transport can run listeners that close a
            // later one.
            int fd = t->getSocket();
            if (fd < 0)
                continue;
            int32_t writable = gen_fdset_test(fd, &set, GEN_FD_WRITE);
            int32_t readable = gen_fdset_test(fd, &set, GEN_FD_READ);
            // Failures of a single transport stay in its own record; the error argument reports
            // only a dead transport or a failed select.
            if (writable)
                t->handleWrite(nullptr);
            if (readable && !t->isDead())
                t->handleRead(nullptr);
        }
    }
    gen_fdset_release(&set);
}
