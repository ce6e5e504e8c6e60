// Call contexts, the delivery rule, and the send-and-wait operations over
// in-process links.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "stp/stp_listener.h"
#include "stp_peer.h"

namespace {

// Handles received requests the way a virtual connection does: asks the
// delivery rule, opens the packet's call context, runs the body and sends
// the reply (its payload: the request's sequence) inside that context.
struct CallHandler : ResponseListener {
    // Must be set before the first packet arrives, because deliverMessage uses it without a null
    // check.
    STPTransport *t = nullptr;
    int32_t local = 0;
    int32_t remote = 0;
    // Sequences in order of acceptance. A packet refused by the delivery rule is not entered until
    // it is offered again and accepted.
    std::vector<uint32_t> handled;
    // Optional. It runs with the packet's call context open, so a call made from it continues the
    // packet's chain.
    std::function<void(STPPacket *)> body;

    bool deliverMessage(STPPacket *p, bool) override
    {
        // Asked before anything is changed, so that a refused packet leaves depth and context as
        // they were. Returning false postpones the packet, and a later processInput offers it
        // again.
        if (!t->canDeliverNow(p))
            return false;
        // Depth and context are opened as a pair and closed in reverse order at the end. Both live
        // outside the transport, so an unbalanced exit would distort later delivery decisions.
        STPIncrementMessageDepth();
        STPPushCallContext(p->callChain(), p->depth(), p->flags());
        STPPacket *reply = nullptr;
        if (p->flags() & STP_FLAG_REPLY_WANTED)
            reply = t->newReply(local, remote, p->sequence(), 0);
        // Entered before the body runs, so an outer request stands ahead of requests that arrive
        // while it is being handled.
        handled.push_back(p->sequence());
        if (body)
            body(p);
        if (reply) {
            reply->putU32(p->sequence());
            // Sending does not take over the packet; the handler still deletes it.
            t->sendWithoutWaiting(reply, 2, nullptr);
            delete reply;
        }
        STPPopCallContext();
        STPDecrementMessageDepth();
        return true;
    }
    const char *groupName() override { return "Calls"; }
    const char *messageName(STPPacket *) override { return nullptr; }
};

// Two transports linked in-process with immediate delivery both ways, as a
// service loaded into this process is.
struct LinkedPair {
    TransportRef a;
    TransportRef b;
    CallHandler atA;
    CallHandler atB;

    LinkedPair()
    {
        int32_t *s, *l, *c;
        uint8_t **d;
        // Each transport is given pointers to the other's output buffer fields. The same four
        // locals serve both directions, so each get must come directly before the set that uses
        // its result.
        b->getOutputBufferFields(&s, &l, &c, &d);
        a->setInProcessPeer(true, s, l, c, d, &STPTransport::inProcessDeliver, b->id());
        a->getOutputBufferFields(&s, &l, &c, &d);
        b->setInProcessPeer(true, s, l, c, d, &STPTransport::inProcessDeliver, a->id());
        atA.t = a.get();
        atA.local = 1;
        atA.remote = 2;
        atB.t = b.get();
        atB.local = 2;
        atB.remote = 1;
        // The key names the sender first and the receiver second: end a is 1 and hears from 2, end
        // b the reverse.
        a->addListener(2, 1, &atA, STP_CLASS_BINARY);
        b->addListener(1, 2, &atB, STP_CLASS_BINARY);
    }
    ~LinkedPair()
    {
        // The handlers are declared last and therefore destroyed first. Without this step the
        // transports would outlive them and still hold their addresses.
        a->removeListener(&atA);
        b->removeListener(&atB);
    }
};

// A request of `from` and the wait for its reply; the reply's payload word.
uint32_t call(STPTransport *from, int32_t local, int32_t remote, STPErrorInfo *error,
              RetryHandler *handler = nullptr)
{
    // The sequence returned by sendMessage is the key under which awaitResponse finds the reply. 0
    // means the send failed. CallHandler echoes that non-zero sequence, so a 0 from this function
    // can only mean failure.
    STPPacket *request = from->newMessage(local, remote, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = from->sendMessage(request, handler, error);
    delete request;
    if (!seq)
        return 0;
    STPPacket *reply = from->awaitResponse(seq, handler, nullptr, error);
    if (!reply)
        return 0;
    uint32_t word = reply->getU32();
    delete reply;
    return word;
}

using DeliveryTest = StpTest;

// Each case sets the global counters and the context, asks canDeliverNow once and undoes the
// setup. No packet is really delivered.
TEST_F(DeliveryTest, DeliveryRuleInOrder)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    // A reply from RN 2 at depth 3 waits in the reply queue.
    RawHeader queued;
    // Sequence 40 is awaited by nobody, so this reply stays in the queue for the whole table and
    // can hold back a request from the same sender at the same depth.
    queued.cls = STP_CLASS_REPLY;
    queued.answered = 40;
    queued.depth = 3;
    partner.send(raw_packet(queued));
    t->handleRead(nullptr);
    ASSERT_EQ(t->replyQueueCount(), 1);

    // A non-zero `answered` turns the packet into a reply. The default sender 5 differs from the
    // queued reply's sender 2, so only the cases that pass sender 2 can be affected by that reply.
    auto packet = [](uint32_t flags, uint32_t chain, uint32_t depth, uint32_t answered = 0,
                     int32_t sender = 5) {
        RawHeader h;
        h.flags = flags;
        h.chain = chain;
        h.depth = depth;
        h.answered = answered;
        h.sender = sender;
        h.cls = answered ? STP_CLASS_REPLY : STP_CLASS_BINARY;
        std::vector<uint8_t> img = raw_packet(h);
        return new STPPacket(img.data(), 44, 0);
    };
    // The nested cases compare with the pushed context, chain 0x00010005 at depth 2. A nested-only
    // packet of that chain passes at depth 3 but not at depth 2, and chain 0x00010006 is held even
    // at depth 3.
    struct Case {
        const char *what;
        // Amounts added to the global counters for this case and taken off again after it.
        int32_t sending, depth, exclusive;
        bool push;  // context {chain 0x00010005, depth 2}
        STPPacket *p;
        bool expect;
    } cases[] = {
        {"sending blocks everything", 1, 0, 0, false, packet(0x10, 0, 1), false},
        {"depth 0 takes all", 0, 0, 0, false, packet(STP_FLAG_NESTED_ONLY, 0, 1), true},
        {"reply during a call", 0, 1, 1, true, packet(0, 0, 1, 77), true},
        {"reply of same sender and depth queued", 0, 1, 0, true, packet(0x10, 0, 3, 0, 2), false},
        {"other depth passes", 0, 1, 0, true, packet(0, 0, 4, 0, 2), true},
        {"any time during exclusive wait", 0, 1, 1, true, packet(0x10, 0x00090009, 1), true},
        {"plain message, no exclusive wait", 0, 1, 0, true, packet(1, 0x00090009, 1), true},
        {"nested only, no call", 0, 1, 0, false, packet(STP_FLAG_NESTED_ONLY, 0x00010005, 9), false},
        {"nested in the chain, deeper", 0, 1, 0, true, packet(STP_FLAG_NESTED_ONLY, 0x00010005, 3), true},
        {"nested in the chain, same depth", 0, 1, 0, true, packet(STP_FLAG_NESTED_ONLY, 0x00010005, 2), false},
        {"nested, other chain", 0, 1, 0, true, packet(STP_FLAG_NESTED_ONLY, 0x00010006, 3), false},
        {"exclusive wait holds other chains", 0, 1, 1, true, packet(1, 0x00020005, 3), false},
        {"exclusive wait lets the chain in", 0, 1, 1, true, packet(1, 0x00010005, 3), true},
    };
    for (const Case &c : cases) {
        // These counters belong to no transport, so whatever a case leaves behind would change the
        // answers of the cases after it.
        STPAdjustSendingCount(c.sending);
        STPAdjustExclusiveWaitCount(c.exclusive);
        for (int i = 0; i < c.depth; ++i)
            STPIncrementMessageDepth();
        if (c.push)
            STPPushCallContext(0x00010005, 2, 1);
        EXPECT_EQ(t->canDeliverNow(c.p), c.expect) << c.what;
        if (c.push)
            STPPopCallContext();
        for (int i = 0; i < c.depth; ++i)
            STPDecrementMessageDepth();
        STPAdjustExclusiveWaitCount(-c.exclusive);
        STPAdjustSendingCount(-c.sending);
        delete c.p;
    }
}

TEST_F(DeliveryTest, RequestAndReplyThroughAnInProcessPair)
{
    LinkedPair pair;
    STPErrorInfo error;
    // The first packet a transport queues here gets sequence 2, and the handler sends that number
    // back as its payload.
    EXPECT_EQ(call(pair.a.get(), 1, 2, &error), 2u) << error.text;
    ASSERT_EQ(pair.atB.handled.size(), 1u);
    // The reply arrived inside the send; the wait found it queued.
    EXPECT_EQ(pair.a->replyQueueCount(), 0);
    // Each side numbers everything it queues, replies included.
    EXPECT_EQ(call(pair.b.get(), 2, 1, &error), 3u);
    // Traced: a's request took 2 and b's reply took b's 2, so b's request was 3. Answering it used
    // a's 3, which leaves 4 for this request.
    EXPECT_EQ(call(pair.a.get(), 1, 2, &error), 4u);
}

// A's request makes B call A before B answers, so A has to accept a request while its own call is
// still open. If the rule refused it, neither side could finish.
TEST_F(DeliveryTest, NestedCallOfThePeerIsDeliveredDuringTheWait)
{
    LinkedPair pair;
    STPErrorInfo inner;
    uint32_t innerAnswer = 0;
    // While B handles A's request it calls back into A.
    pair.atB.body = [&](STPPacket *) { innerAnswer = call(pair.b.get(), 2, 1, &inner); };
    std::vector<uint32_t> depths;
    pair.atA.body = [&](STPPacket *p) { depths.push_back(p->depth()); };
    STPErrorInfo error;
    EXPECT_EQ(call(pair.a.get(), 1, 2, &error), 2u) << error.text;
    // B created its reply before the body ran, yet the nested request gets 2, the first number.
    // Sequences are given out on queuing, not on creation.
    EXPECT_EQ(innerAnswer, 2u) << inner.text;
    // The nested request carried the chain's next depth.
    EXPECT_EQ(depths, std::vector<uint32_t>{2});
}

TEST_F(DeliveryTest, ExclusiveWaitHoldsBackUnrelatedRequests)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    CallHandler handler;
    handler.t = t.get();
    handler.local = 1;
    handler.remote = 2;
    t->addListener(2, 1, &handler, STP_CLASS_BINARY);

    // The exclusive wait begins with this send and lasts until awaitResponse has the reply. In
    // between, only requests of the same chain get through.
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1,
                                       STP_FLAG_REPLY_WANTED | STP_FLAG_EXCLUSIVE_WAIT);
    // Read now because the packet is deleted right after the send, and the hand-made packets below
    // need its chain.
    uint32_t chain = request->callChain();
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    delete request;
    ASSERT_NE(seq, 0u);
    RawHeader unrelated;
    unrelated.sequence = 50;
    // Another chain, so the delivery rule must hold this packet although it is first in the
    // stream.
    unrelated.chain = chain + 1;
    unrelated.depth = 1;
    RawHeader nested;
    nested.sequence = 51;
    nested.chain = chain;
    // One deeper than the request's own depth of 1, as a call made by the partner while it handles
    // the request would be.
    nested.depth = 2;
    RawHeader reply;
    reply.sequence = 52;
    reply.cls = STP_CLASS_REPLY;
    reply.answered = seq;
    reply.chain = chain;
    reply.depth = 1;
    // All three arrive together, so a single wait has to postpone 50, deliver 51 and return 52.
    partner.send(raw_packet(unrelated) + raw_packet(nested) + raw_packet(reply));
    STPErrorInfo error;
    STPPacket *answer = t->awaitResponse(seq, nullptr, nullptr, &error);
    ASSERT_NE(answer, nullptr) << error.text;
    delete answer;
    EXPECT_EQ(handler.handled, std::vector<uint32_t>{51});
    EXPECT_EQ(t->delayedQueueCount(), 1);
    // The call is over: the postponed request goes through now.
    t->processInput(nullptr);
    EXPECT_EQ(handler.handled, (std::vector<uint32_t>{51, 50}));
    t->removeListener(&handler);
}

TEST_F(DeliveryTest, NothingIsDeliveredWhileAWriteLoopRuns)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    CallHandler handler;
    handler.t = t.get();
    t->addListener(2, 1, &handler, STP_CLASS_BINARY);
    // Stands in for a write loop in progress. While the count is above zero canDeliverNow refuses
    // every packet.
    STPAdjustSendingCount(1);
    partner.send(raw_packet(RawHeader{}));
    t->handleRead(nullptr);
    EXPECT_TRUE(handler.handled.empty());
    EXPECT_EQ(t->delayedQueueCount(), 1);
    // The postponed packet does not count as work while it cannot be delivered; a caller that
    // polls this would otherwise spin.
    EXPECT_FALSE(t->hasPendingWork());
    // Lowering the count delivers nothing by itself. It only makes the packet eligible, and
    // processInput then offers it again.
    STPAdjustSendingCount(-1);
    EXPECT_TRUE(t->hasPendingWork());
    t->processInput(nullptr);
    EXPECT_EQ(handler.handled.size(), 1u);
    t->removeListener(&handler);
}

TEST_F(DeliveryTest, OneWayAndRequestCallState)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    // No reply will come, so sendMessage must leave neither depth nor context behind: no
    // awaitResponse follows that could close them.
    STPPacket *oneway = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_ONE_WAY);
    EXPECT_NE(t->sendMessage(oneway, nullptr, nullptr), 0u);
    delete oneway;
    EXPECT_EQ(STPGetMessageDepth(), 0);
    EXPECT_TRUE(STPCallStackEmpty());
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    // A request that wants a reply keeps its call open after sendMessage returns. Only the wait
    // below closes it.
    EXPECT_EQ(STPGetMessageDepth(), 1);
    // The call number is the low 16 bits of the chain: chain 0x00010005 would give 5.
    EXPECT_EQ(STPCurrentCallContext()->callNumber, request->callChain() & 0xFFFF);
    delete request;
    // A reply that is already there is found at once; the call closes.
    RawHeader reply;
    reply.cls = STP_CLASS_REPLY;
    reply.answered = seq;
    partner.send(raw_packet(reply));
    t->handleRead(nullptr);
    STPPacket *got = t->awaitResponse(seq, nullptr, nullptr, nullptr);
    EXPECT_NE(got, nullptr);
    delete got;
    EXPECT_EQ(STPGetMessageDepth(), 0);
    // With nothing on the stack the current context is still a valid pointer, and its call number
    // is 0.
    EXPECT_EQ(STPCurrentCallContext()->callNumber, 0);
}

// Vetoes every further attempt and counts how often it was asked.
struct Veto : RetryCondition {
    int asked = 0;
    bool allowRetry() override
    {
        ++asked;
        return false;
    }
};

// The partner never answers, so the wait can end only through the condition. One refusal is enough
// and is reported as a timeout.
TEST_F(DeliveryTest, RetryConditionIsInstalledForTheWaitOnly)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    delete request;
    STPRetryHandler handler(t.get());
    Veto veto;
    STPErrorInfo error;
    EXPECT_EQ(t->awaitResponse(seq, &handler, &veto, &error), nullptr);
    EXPECT_EQ(veto.asked, 1);
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    // False because awaitResponse has already taken the condition out. The handler may outlive the
    // condition and must not keep its address.
    EXPECT_FALSE(handler.removeCondition(&veto));
}

TEST_F(DeliveryTest, TimeoutHandlerCountsMillisecondsNotUnits)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    delete request;
    // Each reading moves the clock on by 1000 ms, so the 30 second limit passes without real
    // waiting.
    SteppingClock clock(1000);
    TimeoutSTPRetryHandler handler(t.get(), 30000);
    EXPECT_EQ(handler.getTimeLimit(), 30000);
    STPErrorInfo error;
    EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &error), nullptr);
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    // About 30 readings of the one-second clock, not 30000 x 15 seconds.
    EXPECT_LT(SteppingClock::readings(), 100u);
    // A limit of 0 stays 0 and does not turn into the -1 that a default STPRetryHandler reports.
    TimeoutSTPRetryHandler none(t.get(), 0);
    EXPECT_EQ(none.getTimeLimit(), 0);
}

TEST_F(DeliveryTest, AwaitSyncSendsOneAndTakesThePeers)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    RawHeader sync;
    sync.cls = STP_CLASS_SYNC;
    // Mirrors awaitSync(4, 9): the peer's 9 is the sender and our 4 the receiver. It is sent
    // beforehand, so the first wait needs no handler.
    sync.sender = 9;
    sync.receiver = 4;
    partner.send(raw_packet(sync));
    STPErrorInfo error;
    EXPECT_TRUE(t->awaitSync(4, 9, nullptr, &error)) << error.text;
    std::vector<uint8_t> out = pending_output(*t.get());
    // Exactly one packet without payload went out, with our number 4 at offset 8 and the peer's 9
    // at offset 12.
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(get_le32(&out[8]), 4u);
    EXPECT_EQ(get_le32(&out[12]), 9u);
    EXPECT_EQ(get_le32(&out[24]), 5u);
    EXPECT_EQ(get_le32(&out[28]), 0u);
    EXPECT_EQ(get_le32(&out[32]), 0u);
    // Without the peer's sync the handler gives up.
    SteppingClock clock(1000);
    TimeoutSTPRetryHandler handler(t.get(), 3000);
    // The first wait used up the only sync, so this one runs until the 3000 ms are over, about
    // three clock readings.
    EXPECT_FALSE(t->awaitSync(4, 9, &handler, &error));
    EXPECT_STREQ(error.text, "[awaitSync]: reached timeout while waiting to receive sync packet");
}

TEST_F(DeliveryTest, DepthGuardHoldsNestedOnlyMessagesBack)
{
    TransportRef t;
    RawHeader h;
    h.flags = STP_FLAG_NESTED_ONLY;
    std::vector<uint8_t> img = raw_packet(h);
    STPPacket p(img.data(), 44, 0);
    // At depth 0 even a nested-only packet is accepted.
    EXPECT_TRUE(t->canDeliverNow(&p));
    {
        STPMessageDepthGuard guard;
        // The guard raised the depth when it was built; here it also takes a reference on the
        // transport. Its destructor gives back both.
        guard.setTransport(t.get());
        EXPECT_EQ(t->referenceCount(), 2);
        EXPECT_EQ(STPGetMessageDepth(), 1);
        // Depth is 1 but no call context is open, so a nested-only packet has no chain to belong
        // to and is held.
        EXPECT_FALSE(t->canDeliverNow(&p));
    }
    EXPECT_EQ(t->referenceCount(), 1);
    EXPECT_TRUE(t->canDeliverNow(&p));
    // Built with false, the guard leaves the depth alone. Its destructor must do the same, since a
    // decrement from 0 ends the program.
    STPMessageDepthGuard inactive(false);
    EXPECT_EQ(STPGetMessageDepth(), 0);
}

TEST(StpCallDepthDeathTest, NegativeDepthEndsTheProgram)
{
    // EXPECT_EXIT runs the call in a child process, so the test program survives. The depth goes
    // from 0 to -1, and the message shows the value after the decrement.
    EXPECT_EXIT(STPDecrementMessageDepth(), ::testing::ExitedWithCode(1),
                "Decrement with negative message depth! -1");
}

}  // namespace
