// Reading, cutting and routing received packets, fed by a test peer through
// an in-process link; queues, listeners, closing and the registry.
#include <poll.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message_capture.h"
#include "stp_peer.h"

namespace {

// Fixture with one transport and a fake peer joined to it. A test builds raw packet bytes, hands
// them to arrive(), and then checks what `listener` recorded, what the transport queued, or what
// `error` holds. The members are destroyed in reverse order, `listener` before `t`, so TearDown
// has to unregister the listener while both still exist.
class TransportInput : public StpTest {
protected:
    void SetUp() override
    {
        partner.attach(t.get());
        // The request class 15 from RN 2 to RN 1 goes to `listener`.
        t->addListener(2, 1, &listener, STP_CLASS_BINARY);
    }
    void TearDown() override
    {
        t->removeListener(&listener);
        StpTest::TearDown();
    }
    // Makes bytes arrive and lets the transport read them.
    void arrive(const std::vector<uint8_t> &bytes)
    {
        // Sending just puts the bytes on the link; the one handleRead call then takes them in and
        // dispatches whatever packets they complete. A read failure ends up in `error`, which
        // later assertions inspect.
        partner.send(bytes);
        t->handleRead(&error);
    }

    TransportRef t;
    FakePartner partner;
    RecordingListener listener;
    STPErrorInfo error;
};

// Sets the sequence number and leaves the other fields at RawHeader's defaults, which match the
// key (2, 1, STP_CLASS_BINARY) of the fixture's listener. Tests change single fields to steer a
// packet elsewhere.
RawHeader request(uint32_t sequence)
{
    RawHeader h;
    h.sequence = sequence;
    return h;
}

TEST_F(TransportInput, TwoPacketsInOneReadAreBothDispatched)
{
    // Two images of 44 header bytes and 4 payload bytes, 96 bytes in one read. Dispatching has to
    // go on after the first packet, or the second would sit in the buffer until more input came.
    arrive(raw_packet(request(10), {1, 2, 3, 4}) + raw_packet(request(11), {5, 6, 7, 8}));
    ASSERT_EQ(listener.seen.size(), 2u);
    EXPECT_EQ(listener.seen[0].header[STP_HDR_SEQUENCE], 10u);
    EXPECT_EQ(listener.seen[1].header[STP_HDR_SEQUENCE], 11u);
    EXPECT_EQ(listener.seen[1].payload, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_TRUE(listener.seen[0].onlyListener);
    // Nothing may stay behind once both packets were consumed, since a leftover byte would shift
    // the start of the next packet.
    EXPECT_EQ(t->inputBuffer().length, 0);
    EXPECT_FALSE(error.failed());
}

TEST_F(TransportInput, SplitPacketIsDispatchedOnlyWhenComplete)
{
    // The image is 64 bytes: a 44-byte header and 20 payload bytes. The pieces therefore end after
    // 5, 30, 50 and 64 bytes.
    std::vector<uint8_t> img = raw_packet(request(3), std::vector<uint8_t>(20, 0x5A));
    // Cut inside the length words, inside the header, inside the payload.
    size_t cuts[] = {5, 30, 50, img.size()};
    size_t from = 0;
    for (size_t cut : cuts) {
        // Checked before each piece is sent, so it covers the states after 0, 5, 30 and 50 bytes.
        // The last piece completes the packet and is checked after the loop.
        EXPECT_TRUE(listener.seen.empty()) << "dispatched before byte " << from;
        arrive(std::vector<uint8_t>(img.begin() + static_cast<long>(from),
                                    img.begin() + static_cast<long>(cut)));
        from = cut;
    }
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].payload, std::vector<uint8_t>(20, 0x5A));
}

TEST_F(TransportInput, ShortHeaderAndPaddedPayload)
{
    RawHeader h36 = request(4);
    // 36 bytes is two 32-bit words less than the usual 44, so the header ends before the call
    // chain and depth fields.
    h36.headerLength = 36;
    RawHeader odd = request(5);
    std::vector<uint8_t> thirteen(13, 0x33);
    std::vector<uint8_t> a = raw_packet(h36, {9, 9, 9, 9, 9, 9, 9, 9});
    std::vector<uint8_t> b = raw_packet(odd, thirteen);
    // 36 header bytes plus 8 of payload; no padding is needed.
    EXPECT_EQ(a.size(), 44u);
    // 44 header bytes plus 13 of payload make 57, and three padding bytes bring the packet to 60.
    EXPECT_EQ(b.size(), 60u);
    // The padding of the odd packet arrives only with the next packet.
    std::vector<uint8_t> all = a + b + raw_packet(request(6));
    // The first read holds the 44 bytes of the first packet and 57 of the second, which is its
    // full payload without the padding. The next read begins with those three bytes; if they were
    // not skipped, they would be taken for the start of the third packet's header.
    arrive(std::vector<uint8_t>(all.begin(), all.begin() + 44 + 57));
    arrive(std::vector<uint8_t>(all.begin() + 44 + 57, all.end()));
    ASSERT_EQ(listener.seen.size(), 3u);
    EXPECT_EQ(listener.seen[0].header[STP_HDR_LENGTH], 36u);
    // Fields that the short header doesn't carry must read as zero, not as the payload bytes that
    // follow it on the wire.
    EXPECT_EQ(listener.seen[0].header[STP_HDR_CALLCHAIN], 0u);
    EXPECT_EQ(listener.seen[0].header[STP_HDR_DEPTH], 0u);
    // The listener gets 13 bytes: padding is not part of the payload.
    EXPECT_EQ(listener.seen[1].payload, thirteen);
    EXPECT_EQ(listener.seen[2].header[STP_HDR_SEQUENCE], 6u);
    EXPECT_FALSE(error.failed());
}

TEST_F(TransportInput, InvalidLengthsCloseTheConnection)
{
    // Each case spoils one length. Header lengths 30 and 34 are not whole words, while 28, 132 and
    // 0 are and have to fail on their range. The payload lengths cover negative values, one byte
    // past the limit and the largest 32-bit value.
    struct Case {
        uint32_t headerLength;
        int32_t payloadLength;
    } cases[] = {
        {30, 0}, {28, 0}, {132, 0}, {34, 0}, {0, 0}, {0xFFFFFFFF, 0},
        {44, -1}, {44, INT32_MIN}, {44, STPTransport::kMaxPayloadBytes + 1}, {44, INT32_MAX},
    };
    MessageCapture capture;
    for (const Case &c : cases) {
        // A bad length ends the connection, so each case needs a transport, peer and listener of
        // its own.
        TransportRef fresh;
        FakePartner peer;
        RecordingListener seen;
        peer.attach(fresh.get());
        fresh->addListener(2, 1, &seen, STP_CLASS_BINARY);
        RawHeader bad = request(9);
        // The image is built with a valid header length so that it has its normal size; the bad
        // lengths are written into it afterwards.
        bad.headerLength = 44;
        // The good packet takes 44 + 4 = 48 bytes. The second one therefore starts at offset 48
        // with its header length, followed by its payload length at 52, both low byte first.
        std::vector<uint8_t> img = raw_packet(request(8), {1, 2, 3, 4}) + raw_packet(bad);
        // Overwrite the lengths of the second packet with the bad ones.
        img[48 + 0] = static_cast<uint8_t>(c.headerLength);
        img[48 + 1] = static_cast<uint8_t>(c.headerLength >> 8);
        img[48 + 2] = static_cast<uint8_t>(c.headerLength >> 16);
        img[48 + 3] = static_cast<uint8_t>(c.headerLength >> 24);
        for (int i = 0; i < 4; ++i)
            img[52 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.payloadLength) >> (8 * i));
        peer.send(img);
        STPErrorInfo e;
        fresh->handleRead(&e);
        EXPECT_EQ(e.code, STP_ERR_SOCKET) << c.headerLength << " " << c.payloadLength;
        EXPECT_STREQ(e.text, "[handleRead]: remote host sent invalid packet");
        EXPECT_TRUE(fresh->isDead());
        // The good packet before it was delivered, nothing from the bad one.
        EXPECT_EQ(seen.seen.size(), 1u);
        // A length the peer merely claims must not make the input buffer grow: even the case of
        // INT32_MAX has to leave it below 1 MiB.
        EXPECT_LT(fresh->inputBuffer().capacity, 0x100000);
        // `seen` is declared after `fresh` and so destroyed first; the transport must not be left
        // pointing at it.
        fresh->removeListener(&seen);
    }
}

TEST_F(TransportInput, DropSyncAndChannelPacketsLeaveTheConnectionUp)
{
    MessageCapture capture;
    RawHeader drop = request(1);
    drop.cls = STP_CLASS_DROP;
    RawHeader sync = request(2);
    sync.cls = STP_CLASS_SYNC;
    RawHeader channel = request(3);
    channel.cls = STP_CLASS_CHANNEL;
    // One read carries all three, so the sync and channel packets are also proof that the packets
    // before them didn't stop the input.
    arrive(raw_packet(drop, {1, 1, 1, 1}) + raw_packet(sync) + raw_packet(channel));
    EXPECT_TRUE(listener.seen.empty());
    EXPECT_EQ(t->unclaimedQueueCount(), 0);
    EXPECT_TRUE(t->isConnected());
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Channels are not supported.\n"});
    // The key is sender, then receiver, as in addListener. The sync packet came from 2 to 1, so
    // the reversed pair finds nothing.
    EXPECT_FALSE(t->takeSyncRecord(1, 2));
    EXPECT_TRUE(t->takeSyncRecord(2, 1));
    // Taking a record removes it, so a second take fails.
    EXPECT_FALSE(t->takeSyncRecord(2, 1));
}

TEST_F(TransportInput, UnclaimedRequestsWaitForTheirListener)
{
    RawHeader control = request(20);
    // The class is part of a listener's key: the fixture's listener has the same sender and
    // receiver but takes STP_CLASS_BINARY, so this packet is left unclaimed.
    control.cls = STP_CLASS_CONTROL;
    control.message = 1;
    arrive(raw_packet(control, {7, 7, 7, 7}));
    EXPECT_EQ(t->unclaimedQueueCount(), 1);
    // Delivery looks for the same full key, so asking for another class must leave the queued
    // packet where it is.
    EXPECT_FALSE(t->deliverUnclaimed(2, 1, STP_CLASS_BINARY));
    RecordingListener late;
    t->addListener(2, 1, &late, STP_CLASS_CONTROL);
    // Adding the listener doesn't hand over the backlog by itself; this call does, and it reports
    // whether a packet was delivered.
    EXPECT_TRUE(t->deliverUnclaimed(2, 1, STP_CLASS_CONTROL));
    ASSERT_EQ(late.seen.size(), 1u);
    EXPECT_EQ(late.seen[0].header[STP_HDR_SEQUENCE], 20u);
    EXPECT_EQ(t->unclaimedQueueCount(), 0);
    t->removeListener(&late);
}

TEST_F(TransportInput, RepliesAreQueuedForTheirRequest)
{
    RawHeader reply = request(30);
    reply.cls = STP_CLASS_REPLY;
    reply.message = -1;
    // A reply is found by the request it answers, here 99, not by its own sequence number 30.
    reply.answered = 99;
    arrive(raw_packet(reply, {4, 4, 4, 4}));
    EXPECT_EQ(t->replyQueueCount(), 1);
    // A miss returns null and must leave the queued reply in place for the next call.
    EXPECT_EQ(t->takeReply(98), nullptr);
    STPPacket *got = t->takeReply(99);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sequence(), 30u);
    EXPECT_EQ(got->getU32(), 0x04040404u);
    // takeReply passes ownership to its caller, so the packet has to be deleted here.
    delete got;
    // freeQueues drops what is left.
    arrive(raw_packet(reply));
    t->freeQueues();
    EXPECT_EQ(t->replyQueueCount(), 0);
}

TEST_F(TransportInput, ListenersOfOneKeyAndRemovalDuringDispatch)
{
    RecordingListener second;
    RecordingListener third;
    t->addListener(2, 1, &second, STP_CLASS_BINARY);
    t->addListener(2, 1, &third, STP_CLASS_BINARY);
    // Whichever of the three runs first removes the other two.
    auto remove_others = [&](RecordingListener *self) {
        for (RecordingListener *l : {&listener, &second, &third}) {
            if (l != self)
                t->removeListener(l);
        }
    };
    listener.onDeliver = [&](STPPacket *) { remove_others(&listener); };
    second.onDeliver = [&](STPPacket *) { remove_others(&second); };
    third.onDeliver = [&](STPPacket *) { remove_others(&third); };
    arrive(raw_packet(request(1)));
    // The sum is checked because the order in which listeners of one key are called is left open.
    EXPECT_EQ(listener.seen.size() + second.seen.size() + third.seen.size(), 1u);
    EXPECT_EQ(t->listenerCount(), 1);
    for (RecordingListener *l : {&listener, &second, &third}) {
        if (!l->seen.empty()) {
            // Three listeners shared the key when the packet was offered, so the flag must be
            // false even though one remains afterwards.
            EXPECT_FALSE(l->seen[0].onlyListener);
        }
    }
    // Two of these are already gone, so removing an unregistered listener has to be harmless;
    // TearDown relies on that too. `second` and `third` are locals and must not stay registered
    // past this test.
    for (RecordingListener *l : {&listener, &second, &third})
        t->removeListener(l);
    EXPECT_EQ(t->listenerCount(), 0);
}

TEST_F(TransportInput, PostponedPacketsAreOfferedAgain)
{
    // A listener that refuses a packet sends it to the delayed queue instead of losing it.
    listener.accept = false;
    arrive(raw_packet(request(1)) + raw_packet(request(2)));
    EXPECT_EQ(t->delayedQueueCount(), 2);
    EXPECT_TRUE(t->hasDelayedPackets());
    // No call in progress: both pass the rule and count as pending work.
    EXPECT_TRUE(t->hasPendingWork());
    listener.accept = true;
    // Refused offers are recorded as well, so the first round has to be cleared before the second
    // is counted.
    listener.seen.clear();
    // No new bytes have come in; this pass works on the delayed packets alone and must keep their
    // order of arrival.
    t->processInput(nullptr);
    EXPECT_EQ(t->delayedQueueCount(), 0);
    ASSERT_EQ(listener.seen.size(), 2u);
    EXPECT_EQ(listener.seen[0].header[STP_HDR_SEQUENCE], 1u);
    EXPECT_EQ(listener.seen[1].header[STP_HDR_SEQUENCE], 2u);
}

TEST_F(TransportInput, ListenerThatAlwaysRefusesCannotSpinTheInput)
{
    listener.accept = false;
    arrive(raw_packet(request(1)));
    listener.seen.clear();
    // The refused packet goes back into the queue this pass is working through. Offering it again
    // in the same pass would never end.
    t->processInput(nullptr);
    // Offered once per pass, and kept.
    EXPECT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(t->delayedQueueCount(), 1);
}

TEST_F(TransportInput, FloodedQueuesStayBounded)
{
    RawHeader stray = request(0);
    stray.receiver = 77;  // no listener: the unclaimed queue
    std::vector<uint8_t> burst;
    // Ten more than the queue holds. With the limit of 4096 that is 4106 packets, numbered from 1,
    // in a single read.
    int32_t total = STPTransport::kMaxQueuedPackets + 10;
    for (int32_t i = 0; i < total; ++i) {
        stray.sequence = static_cast<uint32_t>(i + 1);
        std::vector<uint8_t> one = raw_packet(stray);
        burst.insert(burst.end(), one.begin(), one.end());
    }
    arrive(burst);
    EXPECT_EQ(t->unclaimedQueueCount(), STPTransport::kMaxQueuedPackets);
    EXPECT_TRUE(t->isConnected());
    // The oldest gave way.
    RecordingListener late;
    t->addListener(2, 77, &late, STP_CLASS_BINARY);
    EXPECT_TRUE(t->deliverUnclaimed(2, 77, STP_CLASS_BINARY));
    ASSERT_EQ(late.seen.size(), 1u);
    // Packets 1 to 10 were dropped to make room, so the oldest one left is number 11. One call
    // delivers one packet, hence the single entry in `seen`.
    EXPECT_EQ(late.seen[0].header[STP_HDR_SEQUENCE], 11u);
    t->removeListener(&late);
}

TEST_F(TransportInput, FloodOfPostponedMessagesClosesTheConnection)
{
    MessageCapture capture;
    listener.accept = false;
    std::vector<uint8_t> burst;
    // `<=` makes one packet more than the limit. Unlike unclaimed packets, postponed ones are not
    // dropped to make room, so the extra one ends the connection.
    for (int32_t i = 0; i <= STPTransport::kMaxQueuedPackets; ++i) {
        std::vector<uint8_t> one = raw_packet(request(static_cast<uint32_t>(i + 1)));
        burst.insert(burst.end(), one.begin(), one.end());
    }
    arrive(burst);
    EXPECT_TRUE(t->isDead());
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[handleRead]: remote host sent more messages than can be held");
    // The packets accepted before the limit was reached are still held after this close.
    EXPECT_EQ(t->delayedQueueCount(), STPTransport::kMaxQueuedPackets);
}

// A connection this side ends for a bound of its own on what the peer sent
// is said, naming the peer (its label, or what the transport knows of it)
// and the bound, and marked as so ended until the next connection; one the
// peer ends, or this side closes in the ordinary way, is neither.
TEST(TransportBounds, AConnectionClosedForABoundSaysSoAndIsMarked)
{
    RawHeader oddHeader;
    oddHeader.headerLength = 30;
    RawHeader hugePayload;
    // The header length is valid, so that the payload length is what gets the packet rejected.
    hugePayload.headerLength = 44;
    std::vector<uint8_t> huge = raw_packet(hugePayload);
    // 16 MiB plus one is 16777217, the number the expected message quotes. It is written over
    // bytes 4 to 7, the payload length, low byte first.
    const uint32_t tooMuch = static_cast<uint32_t>(STPTransport::kMaxPayloadBytes) + 1;
    for (int i = 0; i < 4; ++i)
        huge[4 + i] = static_cast<uint8_t>(tooMuch >> (8 * i));
    std::vector<uint8_t> postponed;
    for (int32_t i = 0; i <= STPTransport::kMaxQueuedPackets; ++i) {
        const std::vector<uint8_t> one = raw_packet(request(static_cast<uint32_t>(i + 1)));
        postponed.insert(postponed.end(), one.begin(), one.end());
    }
    const struct {
        const char *what;
        const char *label;  // null: none
        std::vector<uint8_t> bytes;
        const char *said;
    } cases[] = {
        {"a header of 30 bytes", nullptr, raw_packet(oddHeader),
         "the connection to the in-process peer was closed: it sent a packet whose header is "
         "invalid (a header of 30 bytes, a payload of 0)\n"},
        {"a payload past the bound", "the debugger", huge,
         "the connection to the debugger was closed: it sent a packet of 16777217 bytes, more "
         "than the 16 MiB a packet may carry\n"},
        {"more postponed messages than a connection holds", "the service-router broker",
         postponed,
         "the connection to the service-router broker was closed: more than 4096 of its "
         "messages waited to be handled, the most a connection holds\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        RecordingListener refusing;
        refusing.accept = false;
        t->addListener(2, 1, &refusing, STP_CLASS_BINARY);
        if (c.label)
            t->setPeerLabel(c.label);
        MessageCapture capture;
        partner.send(c.bytes);
        // No error object is passed, so the failure has to be read from the transport itself
        // through getError.
        t->handleRead(nullptr);
        EXPECT_TRUE(t->isDead());
        EXPECT_EQ(t->getError()->code, STP_ERR_SOCKET);
        EXPECT_TRUE(t->closedForBound());
        ASSERT_EQ(capture.all().size(), 1u);
        EXPECT_EQ(capture.all()[0].code, static_cast<uint32_t>(GEN_MSG_ERROR));
        EXPECT_EQ(capture.texts()[0], c.said);

        // The next connection starts unmarked; its ordinary close says
        // nothing, and neither does one whose peer closed.
        capture.clear();
        FakePartner next;
        // The same transport is used again after its close, which shows that a new connection
        // clears the mark.
        next.attach(t.get());
        EXPECT_FALSE(t->closedForBound());
        t->close(nullptr);
        EXPECT_FALSE(t->closedForBound());
        t->removeListener(&refusing);
        EXPECT_TRUE(capture.all().empty());
    }
    // Over TCP, an unlabelled peer is named by its address.
    TcpPair bounded;
    TcpPair closing;
    MessageCapture capture;
    const std::vector<uint8_t> odd = raw_packet(oddHeader);
    ASSERT_EQ(send(bounded.peer, odd.data(), odd.size(), 0), static_cast<ssize_t>(odd.size()));
    // An orderly end by the peer also makes the socket readable, so the poll below returns for
    // both pairs and handleRead finds the end of the stream.
    closing.closePeer();
    for (TcpPair *p : {&bounded, &closing}) {
        // Only a guard against a hang: the bytes are on their way.
        struct pollfd ready = {p->transport->getSocket(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1);
        p->transport->handleRead(nullptr);
        EXPECT_TRUE(p->transport->isDead());
    }
    EXPECT_TRUE(bounded.transport->closedForBound());
    EXPECT_FALSE(closing.transport->closedForBound());
    // Two connections ended but one message is expected: the pair whose peer closed must add
    // nothing.
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"the connection to the peer at 127.0.0.1 was closed: it "
                                       "sent a packet whose header is invalid (a header of 30 "
                                       "bytes, a payload of 0)\n"});
}

TEST_F(TransportInput, CloseResetsTheConnection)
{
    RawHeader reply = request(1);
    reply.cls = STP_CLASS_REPLY;
    reply.answered = 5;
    STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, 2, 0, 1);
    // Leaves output waiting, so that the empty output buffer after the close is a real result.
    t->enqueueMessage(&p);
    // The reply is complete and gets queued. The three bytes after it are too few even for a
    // header length, so they stay in the input buffer for the close to discard.
    arrive(raw_packet(reply) + std::vector<uint8_t>(std::vector<uint8_t>{44, 0, 0}));
    EXPECT_EQ(t->replyQueueCount(), 1);
    EXPECT_GT(t->inputBuffer().length, 0);
    t->close(&error);
    EXPECT_TRUE(t->isDead());
    // Closing on request is not a failure, so `error` stays clear.
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(t->replyQueueCount(), 0);
    EXPECT_EQ(t->inputBuffer().length, 0);
    EXPECT_EQ(t->outputBuffer().length, 0);
    EXPECT_EQ(t->outputBuffer().capacity, STPTransport::kDefaultBufferSize);
    EXPECT_EQ(t->inputBuffer().capacity, STPTransport::kDefaultBufferSize);
    // InProcessPairDeliversBothWays gets the same number for the first message of a new pair; the
    // message enqueued before the close must not have moved it on.
    EXPECT_EQ(t->enqueueMessage(&p), 2u);
    // A service step on a dead transport reports it and stays dead.
    t->serviceOnce(0, &error);
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[serviceOnce]: not bound and not listening.");
    EXPECT_TRUE(t->isDead());
}

TEST_F(TransportInput, PendingWorkAndReadinessOfAnInProcessLink)
{
    EXPECT_FALSE(t->canRead());
    partner.send(raw_packet(request(1)));
    // The bytes are on the link but not yet read, which already counts as readable.
    EXPECT_TRUE(t->canRead());
    EXPECT_FALSE(t->hasPendingOutput());
    STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, 2, 0, 1);
    t->enqueueMessage(&p);
    // In-process output is not written by the transport but taken by the
    // partner.
    EXPECT_FALSE(t->hasPendingOutput());
    // The two queries differ here: the message is still in the buffer, but there is nothing for
    // the transport itself to write.
    EXPECT_TRUE(t->hasUnsentOutput());
    t->serviceOnce(0, &error);
    EXPECT_EQ(listener.seen.size(), 1u);
    EXPECT_FALSE(t->canRead());
}

TEST(StpRegistry, IdsFindAndTheTableLifecycle)
{
    STPTransport *a = new STPTransport();
    STPTransport *b = new STPTransport();
    EXPECT_EQ(b->id(), a->id() + 1);
    EXPECT_EQ(STPTransport::findById(a->id()), a);
    EXPECT_EQ(STPTransport::findById(b->id()), b);
    // Looked up again after `b`, so a lookup that stuck to its previous answer would show.
    EXPECT_EQ(STPTransport::findById(a->id()), a);
    // Noted now because `b` is gone by the time the number is needed.
    int32_t next = b->id() + 1;
    STPInProcessDeliverFn fn = nullptr;
    int32_t id = 0;
    EXPECT_TRUE(b->findInProcessEntry(&fn, &id));
    EXPECT_EQ(fn, &STPTransport::inProcessDeliver);
    EXPECT_EQ(id, b->id());
    int32_t bid = b->id();
    b->addRef();
    // A transport starts with one reference held by its creator. After addRef it takes two
    // releases to destroy it, and from then on `b` must not be touched, so the lookup uses the
    // saved id.
    EXPECT_EQ(b->referenceCount(), 2);
    b->release();
    b->release();
    EXPECT_EQ(STPTransport::findById(bid), nullptr);
    a->release();
    // The table went with the last transport; ids go on counting.
    STPTransport *c = new STPTransport();
    EXPECT_EQ(c->id(), next);
    c->release();
}

TEST(StpRegistry, InProcessPairDeliversBothWays)
{
    STPTransport *a = nullptr;
    STPTransport *b = nullptr;
    STPTransport::makeInProcessPair(&a, &b);
    RecordingListener at_b;
    // The key is seen from the receiving side: sender 1, receiver 2, matching the packet below.
    b->addListener(1, 2, &at_b, STP_CLASS_BINARY);
    STPPacket p(1, 2, STP_CLASS_BINARY, 3, 0, 2, 0, 1);
    p.putU32(0x12345678);
    EXPECT_EQ(a->enqueueMessage(&p), 2u);
    // Enqueuing on one side is enough to make the other readable; `a` needs no service step.
    EXPECT_TRUE(b->canRead());
    b->serviceOnce(0, nullptr);
    ASSERT_EQ(at_b.seen.size(), 1u);
    // The value travels low byte first, and its four bytes are padded with zeros to eight. Here
    // the padding is part of the payload the listener sees.
    EXPECT_EQ(at_b.seen[0].payload, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
    // The message left the sender's buffer when `b` took it.
    EXPECT_EQ(a->outputBuffer().length, 0);
    // `b` must forget the listener before it is released, and each side of the pair is released
    // separately.
    b->removeListener(&at_b);
    a->release();
    b->release();
}

}  // namespace
