// The virtual connection: naming, the send checks, delivery of packets the
// test writes byte by byte (in-process and over loopback TCP) and the
// replies it reads back byte by byte, postponed delivery, and hostile
// packets.
#include <gtest/gtest.h>

#include "base/message_capture.h"
#include "spec_fixture.h"
#include "stp/stp_amsg.h"
#include "stp/stp_bmsg.h"
#include "stp/stp_listener.h"

namespace {

using namespace iface;

// A virtual connection on an in-process transport whose partner is the
// test.
struct ClassLink {
    // The transport reads through addresses inside partner that attach() hands it, so partner has
    // to stay where it is while packets arrive.
    TransportRef t;
    FakePartner partner;
    IfaceRef spec;

    // Group and version pick the tables and the name: with the defaults the object is called
    // STP__TestServ1 [1,2].
    explicit ClassLink(int version = 1, const char *group = "TestServ1")
        : spec(new TestIface(version, group))
    {
        partner.attach(t.get());
        // Zero for both numbers lets the object take its own defaults, local 1 and remote 2, which
        // is what class_request addresses. The 77 is the event id that the traffic markers must
        // carry later.
        spec->attachTransport(t.get(), 0, 0, 77);
    }
    // The peer's bytes arrive and are processed.
    STPErrorInfo arrive(const std::vector<uint8_t> &bytes)
    {
        // send() only makes the bytes pending; handleRead takes them in and runs the handlers
        // before it returns. A test can therefore check handled and the output straight after this
        // call.
        partner.send(bytes);
        STPErrorInfo error;
        t->handleRead(&error);
        return error;
    }
};

// A request as the peer writes it: sender and receiver are the reverse of the object's own local 1
// and remote 2. The payload length stays -1, so raw_packet fills in the real size.
RawHeader class_request(int32_t cls, int32_t message, uint32_t flags = STP_FLAG_REPLY_WANTED)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = cls;
    h.message = message;
    h.flags = flags;
    h.sequence = 7;
    // Recognisable halves: the handler sees the low half, 9, as its call number, and the log
    // prints the whole word in decimal, 3 * 65536 + 9 = 196617.
    h.chain = 0x00030009;
    h.depth = 1;
    return h;
}

using SpecClassTest = StpTest;

// Follows one object from unattached, through two transports, to detached, and checks that name,
// numbers, listeners and references change together.
TEST_F(SpecClassTest, AttachingNamesTheObjectAndRegistersForFourClasses)
{
    TransportRef t;
    IfaceRef spec(new TestIface(1, "DBServ1"));
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the digits after 0x open.
    EXPECT_EQ(std::string(spec->name()).rfind("Uninitialized STPSpecClass: 0x", 0), 0u);
    // Labels can be asked for before attaching; question marks stand where the two numbers are not
    // known yet.
    EXPECT_STREQ(spec->messageLabel(0), "DBServ1[?,?]::msg_Halt");
    EXPECT_STREQ(spec->sendLabel(2), "DBServ1[?,?]::send_ReadMemory");
    spec->attachTransport(t.get(), 0, 0, 0);
    EXPECT_STREQ(spec->name(), "STP__DBServ1 [1,2]");
    EXPECT_EQ(spec->localRN(), 1);
    EXPECT_EQ(spec->remoteRN(), 2);
    EXPECT_STREQ(spec->messageLabel(0), "DBServ1[1,2]::msg_Halt");
    EXPECT_STREQ(spec->sendLabel(2), "DBServ1[1,2]::send_ReadMemory");
    // Valid indexes are 0 to 2 here. One past the end gives an empty string, not a null pointer,
    // so callers can print the result unchecked.
    EXPECT_STREQ(spec->messageLabel(3), "");
    EXPECT_EQ(t->listenerCount(), 4);
    // One reference is the test's own TransportRef, the other is held by the attached object.
    EXPECT_EQ(t->referenceCount(), 2);

    TransportRef other;
    // Attaching elsewhere first has to undo the old attachment: the four listeners and the
    // reference on t go, and explicit numbers replace the defaults in the name.
    spec->attachTransport(other.get(), 5, 6, 0);
    EXPECT_STREQ(spec->name(), "STP__DBServ1 [5,6]");
    EXPECT_EQ(t->listenerCount(), 0);
    EXPECT_EQ(t->referenceCount(), 1);
    EXPECT_EQ(other->listenerCount(), 4);
    // Attaching to null is the way to detach; it must leave no listener behind that still points
    // at the object.
    spec->attachTransport(nullptr, 0, 0, 0);
    EXPECT_EQ(other->listenerCount(), 0);
    EXPECT_EQ(spec->getTransport(), nullptr);
}

// Looks rows up by index and by name in the version 2 table, whose rows run from 0 to 4.
// ReadMemory is row 3 here but row 2 in version 1, so numbers cannot be carried between versions.
TEST_F(SpecClassTest, TableQueries)
{
    IfaceRef spec(new TestIface(2));
    EXPECT_EQ(spec->messageCount(), 5);
    EXPECT_STREQ(spec->messageName(4), "Reset");
    EXPECT_STREQ(spec->messageName(5), "");
    EXPECT_STREQ(spec->messageName(-1), "");
    EXPECT_EQ(spec->messageNumberByName("ReadMemory"), 3);
    // With a count of 10 just the letters of "ReadMemory" are compared, and the trailing X is
    // ignored. This lets a caller look up a word inside a longer text without cutting it out.
    EXPECT_EQ(spec->messageNumberByName("ReadMemoryX", 10), 3) << "counted names";
    EXPECT_EQ(spec->messageNumberByName("Nope"), -1);
    // An empty name must match no row, and is reported like an unknown one.
    EXPECT_EQ(spec->messageNumberByName(""), -1);
    ASSERT_NE(spec->findSendEntry("Reset"), nullptr);
    EXPECT_EQ(spec->findSendEntry("Reset")->number, 4u);
    EXPECT_EQ(spec->findSendEntry("Zap"), nullptr);
    EXPECT_EQ(spec->peerFieldId(V2_FLAGS), -1) << "unknown until negotiated";
    // An index outside the field table gives the same -1 as a field not negotiated yet, so the two
    // cannot be told apart by the result.
    EXPECT_EQ(spec->peerFieldId(99), -1);
}

// One way a send can end: setup brings a new link into the state, then message is sent and code
// and text must match exactly. STP_ERR_NONE with an empty text means the send is allowed.
struct SendCase {
    const char *what;
    std::function<void(ClassLink &)> setup;
    const char *message;
    uint32_t code;
    const char *text;
};

// Each case puts one obstacle in the way of a send. The later ones settle the numbering first,
// because a link left as built already fails with the text of the first case.
TEST_F(SpecClassTest, SendChecksInOrder)
{
    const SendCase cases[] = {
        {"before negotiation", [](ClassLink &) {}, "Ping", STP_ERR_STATE,
         "Attempted send before negotiation is complete."},
        {"no transport",
         [](ClassLink &l) {
             l.spec->useLocalNumbering();
             l.spec->attachTransport(nullptr, 0, 0, 0);
         },
         "Ping", STP_ERR_STATE, "Attempted send on NULL transport."},
        {"send side down",
         [](ClassLink &l) {
             // With the send side down even a one-way message is refused, as nothing can leave.
             l.spec->useLocalNumbering();
             l.spec->markSendDown();
         },
         "Halt", STP_ERR_SOCKET, "[send]: virtual connection is down"},
        {"receive side down, message waits",
         [](ClassLink &l) {
             // Ping waits for a reply that could no longer come in, so it is refused before
             // anything is sent. The next case shows that a one-way message still passes in the
             // same state.
             l.spec->useLocalNumbering();
             l.spec->markReceiveDown();
         },
         "Ping", STP_ERR_SOCKET, "[send]: virtual connection is down"},
        {"receive side down, one-way",
         [](ClassLink &l) {
             l.spec->useLocalNumbering();
             l.spec->markReceiveDown();
         },
         "Halt", STP_ERR_NONE, ""},
        {"transport closed",
         [](ClassLink &l) {
             // Here the object's own two sides are still up and the transport below is closed,
             // which gives a different code and text from a virtual connection that is down.
             l.spec->useLocalNumbering();
             l.t->close(nullptr);
         },
         "Halt", STP_ERR_CLOSED, "[send]: physical connection is down"},
        {"peer lacks the message",
         [](ClassLink &l) {
             // All ones in number marks a row the peer has no counterpart for.
             l.spec->useLocalNumbering();
             l.spec->row("Halt")->number = 0xFFFFFFFFu;
         },
         "Halt", STP_ERR_UNSUPPORTED, "[send]: sending a message the other side does not support"},
        {"peer takes unlisted messages",
         [](ClassLink &l) {
             // Same unlisted row as in the case before, but peer flag 1 says that the other side
             // accepts such messages, so the send goes through.
             l.spec->markNegotiatedWithPeerFlags(1);
             l.spec->row("Halt")->number = 0xFFFFFFFFu;
         },
         "Halt", STP_ERR_NONE, ""},
    };
    for (const SendCase &c : cases) {
        // A new link for each case, since the setups close transports and change table rows for
        // good.
        ClassLink l;
        LineLog log;
        l.spec->setLogs(&log);
        c.setup(l);
        STPErrorInfo error;
        RetryHandler *rt = nullptr;
        STPMessageEntry *entry = l.spec->findSendEntry(c.message);
        // The wait argument follows the row's kind, so Ping is sent as a waiting message and Halt
        // as a one-way one. That difference decides the two cases with the receive side down.
        bool ok = l.spec->send(entry, (entry->kind & STP_KIND_WAITS) != 0, &rt, nullptr, &error);
        EXPECT_EQ(ok, c.code == STP_ERR_NONE) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_STREQ(error.text, c.text) << c.what;
        if (ok) {
            // On success the caller is handed the object's own retry handler to wait with.
            EXPECT_EQ(rt, l.spec->getRetryHandler()) << c.what;
            // A successful send leaves its log line open so that parameters could follow; the text
            // is complete only after logEnd.
            l.spec->getSendLog()->logEnd(l.spec.get());
            EXPECT_EQ(log.lines, std::vector<std::string>{"SEND: " + std::string(c.message) + ": \n"})
                << c.what;
        } else {
            // A refused send writes its whole line itself, reason included, and needs no logEnd.
            EXPECT_EQ(log.lines, std::vector<std::string>{"SEND FAILED: " + std::string(c.message) +
                                                          " (" + c.text + ")\n"})
                << c.what;
        }
    }
}

// Covers the pair send and checkSent: what a waiting send holds until checkSent releases it, and
// that a row marked as not logged stays silent in success and failure.
TEST_F(SpecClassTest, AWaitingSendIsBusyUntilCheckedAndUnloggedRowsStayQuiet)
{
    ClassLink l;
    LineLog log;
    l.spec->setLogs(&log);
    l.spec->useLocalNumbering();
    // Created by the test and still owned by it after the send: the retry handler only refers to
    // it, so it may be deleted once it has been taken out of the handler.
    STP_RetryCondition *condition = new STP_RetryCondition(l.spec.get());
    RetryHandler *rt = nullptr;
    STPMessageEntry *ping = l.spec->row("Ping");
    ASSERT_TRUE(l.spec->send(ping, true, &rt, condition, nullptr));
    l.spec->getSendLog()->logEnd(l.spec.get());
    EXPECT_EQ(l.spec->busyCount(), 1);
    // Sequence 0 means that the transport sent nothing. checkSent then answers false, but it must
    // still end the busy state and take the condition out, or both would outlast the failed call.
    EXPECT_FALSE(l.spec->checkSent(ping, true, rt, condition, 0));
    EXPECT_EQ(l.spec->busyCount(), 0);
    // Removing it a second time fails, which proves that the handler no longer points at the
    // object deleted below.
    EXPECT_FALSE(rt->removeCondition(condition)) << "checkSent removed it";
    EXPECT_EQ(log.lines.back(), "\tFAILED TO SEND: Ping, transport indicates error\n");
    delete condition;

    STPMessageEntry quiet = {"Quiet", "", 0, STP_KIND_ONE_WAY | STP_KIND_NOT_LOGGED};
    log.lines.clear();
    // Retry handler, condition and error record are all optional for a one-way send.
    EXPECT_TRUE(l.spec->send(&quiet, false, nullptr, nullptr, nullptr));
    // Any sequence other than 0 counts as sent, even all ones; only in a row's number does that
    // value mean unsupported.
    EXPECT_TRUE(l.spec->checkSent(&quiet, false, nullptr, nullptr, 0xFFFFFFFFu));
    // Peer flags of 0 withdraw the tolerance for unlisted messages, so the row changed on the next
    // line is refused, and that refusal must not be logged either.
    l.spec->markNegotiatedWithPeerFlags(0);
    quiet.number = 0xFFFFFFFFu;
    EXPECT_FALSE(l.spec->send(&quiet, false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.lines.empty());
}

// Takes one request through the whole path: bytes in, typed fields read by the handler, reply
// filled in, and the answer compared word by word.
TEST_F(SpecClassTest, BinaryRequestIsHandledAndAnsweredOnTheWire)
{
    ClassLink l;
    l.spec->useLocalNumbering();
    l.spec->onMessage = [&](STPPacket *p, STPPacket *reply, int32_t number) {
        EXPECT_EQ(number, 2);
        // Incoming fields carry the sender's numbering, so they are looked up through peerFieldId,
        // while the reply is written with the object's own ids.
        uint32_t pid = BMsgGetU32(p, l.spec->peerFieldId(V1_PID));
        uint64_t addr = BMsgGetU64(p, l.spec->peerFieldId(V1_ADDR));
        // A 64-bit field travels high word first: 0x10 and then 0x20 make 0x1000000020.
        EXPECT_EQ(addr, 0x1000000020ull);
        ASSERT_NE(reply, nullptr);
        BMsgPutU32(reply, V1_VALUE, pid + 1);
        // The handler runs inside the peer's call: depth 1 comes from the request's header, and 9
        // is the low half of its chain word.
        EXPECT_EQ(STPGetMessageDepth(), 1);
        EXPECT_EQ(STPCurrentCallContext()->callNumber, 9);
    };
    Bytes fields;
    fields.tag(V1_PID, STP_BTYPE_U32).word(0x1234);
    fields.tag(V1_ADDR, STP_BTYPE_U64).word(0x10).word(0x20);
    // A zero word where the next tag would stand ends the field list.
    fields.word(0);
    STPErrorInfo error = l.arrive(raw_packet(class_request(STP_CLASS_BINARY, 2), fields.v));
    EXPECT_FALSE(error.failed()) << error.text;
    ASSERT_EQ(l.spec->handled.size(), 1u);
    EXPECT_EQ(l.spec->handled[0].cls, STP_CLASS_BINARY);
    EXPECT_TRUE(l.spec->handled[0].hadReply);
    // Begin and end must come in pairs around the handler, and the busy count must be back at 0
    // after it.
    EXPECT_EQ(l.spec->begins, 1);
    EXPECT_EQ(l.spec->ends, 1);
    EXPECT_EQ(l.spec->busyCount(), 0);

    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    // The answer swaps the two numbers, names the request's sequence 7 in word 5, and repeats
    // chain and depth. Class and message are all ones. The length 12 is one tag word, one value
    // word and the closing zero.
    const uint32_t want[11] = {44, 12, 1, 2, 2, 7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00030009, 1};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(out[0].header[i], want[i]) << "header word " << i;
    Bytes reply;
    // The handler adds 1 to the pid it read, so 0x1234 comes back as 0x1235.
    reply.tag(V1_VALUE, STP_BTYPE_U32).word(0x1235).word(0);
    EXPECT_EQ(out[0].payload, reply.v);
}

// The handler is given a null reply packet for a one-way message, so code in a handler has to
// check for null before it writes an answer.
TEST_F(SpecClassTest, OneWayMessagesGetNoReply)
{
    ClassLink l;
    l.spec->useLocalNumbering();
    Bytes fields;
    fields.tag(V1_PID, STP_BTYPE_U32).word(1).word(0);
    l.arrive(raw_packet(class_request(STP_CLASS_BINARY, 0, STP_FLAG_ONE_WAY), fields.v));
    ASSERT_EQ(l.spec->handled.size(), 1u);
    EXPECT_FALSE(l.spec->handled[0].hadReply);
    EXPECT_TRUE(take_output(l.t.get()).empty());
}

// The header gives message -1, so the number must come from the text: the word "Ping" is looked up
// in the table and gives 1. No numbering is set up first, so commands also work before
// negotiation.
TEST_F(SpecClassTest, CommandNamedByItsFirstWordAnswersWithRet)
{
    for (bool result : {true, false}) {
        ClassLink l;
        l.spec->commandResult = result;
        l.arrive(raw_packet(class_request(STP_CLASS_COMMAND, -1), text_payload("Ping __action:0x5 ")));
        ASSERT_EQ(l.spec->handled.size(), 1u);
        EXPECT_EQ(l.spec->handled[0].cls, STP_CLASS_COMMAND);
        EXPECT_EQ(l.spec->handled[0].number, 1) << "Ping's number";
        EXPECT_EQ(l.spec->handled[0].action, 5u);
        std::vector<WirePacket> out = take_output(l.t.get());
        ASSERT_EQ(out.size(), 1u);
        // The handler's bool becomes the reply text by itself; both values are tried so that false
        // is seen to be answered and not dropped.
        EXPECT_EQ(out[0].text(), result ? "__ret:0x1 " : "__ret:0x0 ");
    }
}

// An unknown name is not an error: the message still reaches the handler, with -1 in place of a
// table number, and the handler has to sort it out.
TEST_F(SpecClassTest, TextMessagesAndUnknownNames)
{
    ClassLink l;
    l.arrive(raw_packet(class_request(STP_CLASS_TEXT, -1, STP_FLAG_ONE_WAY), text_payload("Halt pid:0x3 ")));
    l.arrive(raw_packet(class_request(STP_CLASS_TEXT, -1, STP_FLAG_ONE_WAY), text_payload("Nobody x:0x1 ")));
    ASSERT_EQ(l.spec->handled.size(), 2u);
    EXPECT_EQ(l.spec->handled[0].number, 0);
    EXPECT_EQ(l.spec->handled[1].number, -1);
}

// Delivery adds flags to the packet according to what the message is. A number outside the table
// must add nothing, and the flags that came over the wire must be kept.
TEST_F(SpecClassTest, DeliveryFlagsComeFromTheTablesAndTheControlNumber)
{
    struct Case {
        int32_t cls;
        int32_t message;
        uint32_t added;
    } cases[] = {
        {STP_CLASS_BINARY, 1, STP_FLAG_ANY_TIME},  // Ping: kind 0x11
        {STP_CLASS_BINARY, 2, 0},                  // ReadMemory: kind 0x1
        {STP_CLASS_BINARY, 7, 0},                  // out of the table
        {STP_CLASS_CONTROL, 3, STP_FLAG_ANY_TIME},
        {STP_CLASS_CONTROL, 9, STP_FLAG_NESTED_ONLY},
    };
    for (const Case &c : cases) {
        ClassLink l;
        // A start value that none of the expected flag words equals, so a handler that never ran
        // would show.
        uint32_t seen = 0xFFFF;
        l.spec->onMessage = [&](STPPacket *p, STPPacket *, int32_t) { seen = p->flags(); };
        RawHeader h = class_request(c.cls, c.message, STP_FLAG_ONE_WAY);
        auto wire = raw_packet(h, text_payload(""));
        auto packet = std::make_unique<STPPacket>(wire.data(), 44, 4);
        // Handed over directly and not through the transport, so that the test still owns the
        // packet and can read its flags afterwards.
        l.spec->deliver(packet.get(), c.cls, c.message);
        // The handler's view is compared for binary messages alone; for the control numbers the
        // packet itself is checked below.
        if (c.cls == STP_CLASS_BINARY) {
            EXPECT_EQ(seen, STP_FLAG_ONE_WAY | c.added) << c.message;
        }
        EXPECT_EQ(packet->flags(), STP_FLAG_ONE_WAY | c.added) << c.cls << "/" << c.message;
    }
}

// Numbers without a meaning pass without a handler call or a warning. The peer asked for a reply,
// though, and would wait for ever without one, so an empty answer of one zero word is sent.
TEST_F(SpecClassTest, OtherControlNumbersAreIgnoredButAnswered)
{
    for (int32_t number : {0, 5}) {
        ClassLink l;
        MessageCapture capture;
        l.arrive(raw_packet(class_request(STP_CLASS_CONTROL, number), text_payload("")));
        EXPECT_TRUE(l.spec->handled.empty());
        EXPECT_TRUE(capture.texts().empty());
        std::vector<WirePacket> out = take_output(l.t.get());
        ASSERT_EQ(out.size(), 1u) << "the reply asked for still goes out";
        EXPECT_EQ(out[0].payload, std::vector<uint8_t>(4, 0));
    }
}

// No handler overridden: the defaults warn, and a command answers false.
class BareIface : public STPSpecClass {
public:
    BareIface()
    {
        setInterface("Bare", "r", "v", 0, V1_FIELDS, kFieldsV1, 3, kMsgsV1, 3, kMsgsV1);
    }
    // These two stand in when attachTransport is given zeros, and match the addresses in
    // class_request.
    int32_t defaultLocalRN() override { return 1; }
    int32_t defaultRemoteRN() override { return 2; }
};

TEST_F(SpecClassTest, DefaultHandlersWarnAndUnknownClassesAreReported)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    // A plain pointer that starts with one reference, given back by release() at the end.
    BareIface *spec = new BareIface();
    spec->attachTransport(t.get(), 0, 0, 0);
    MessageCapture capture;
    // All three packets arrive in a single read and must be handled in order. The command alone
    // asks for a reply, which is why exactly one packet goes out.
    partner.send(raw_packet(class_request(STP_CLASS_BINARY, 0, STP_FLAG_ONE_WAY), text_payload("")) +
                 raw_packet(class_request(STP_CLASS_TEXT, 0, STP_FLAG_ONE_WAY), text_payload("")) +
                 raw_packet(class_request(STP_CLASS_COMMAND, 0), text_payload("__action:0x1 ")));
    t->handleRead(nullptr);
    auto wire = raw_packet(class_request(99, 0, STP_FLAG_ONE_WAY), text_payload(""));
    STPPacket odd(wire.data(), 44, 4);
    // The object registers for four classes, so class 99 would not reach it through the transport;
    // calling deliver directly tests its own fallback.
    spec->deliver(&odd, 99, 0);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"unexpected stp binary message\n",
                                        "unexpected stp ascii message\n",
                                        "unexpected stp command message\n",
                                        "Unknown STP message type received\n"}));
    std::vector<WirePacket> out = take_output(t.get());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text(), "__ret:0x0 ");
    spec->release();
}

// Going down is one-time: the second mark must not notify again. A condition tied to the object
// then stops further retries.
TEST_F(SpecClassTest, ConnectionDownIsNotifiedOnceAndVetoesRetries)
{
    IfaceRef spec(new TestIface());
    // The condition holds a reference on the object, hence the count of 2. Being declared after
    // spec, it also goes away first.
    STP_RetryCondition condition(spec.get());
    EXPECT_EQ(spec->refCount(), 2);
    EXPECT_TRUE(condition.allowRetry());
    spec->markSendDown();
    // One side down is not yet the whole connection down.
    EXPECT_FALSE(spec->isConnectionDown());
    spec->markConnectionDown();
    spec->markConnectionDown();
    EXPECT_EQ(spec->downs, 1);
    EXPECT_TRUE(spec->isConnectionDown());
    EXPECT_FALSE(condition.allowRetry());
}

// Shows who keeps the object alive when its last owner lets go while a packet is still waiting.
// The body runs on a thread of its own so that its log records can be read separately.
TEST_F(SpecClassTest, APostponedPacketKeepsTheObjectUntilItIsDelivered)
{
    bool destroyed = false;
    std::vector<RneRecord> records = logged_by([&] {
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        // A plain pointer, because the test drops the creator's reference in the middle. After the
        // final delivery spec points at a destroyed object and must not be used.
        TestIface *spec = new TestIface();
        spec->destroyedFlag = &destroyed;
        spec->attachTransport(t.get(), 0, 0, 0);
        // A write loop in progress: nothing may be delivered.
        STPAdjustSendingCount(1);
        partner.send(raw_packet(class_request(STP_CLASS_BINARY, 0, STP_FLAG_ONE_WAY), text_payload("")));
        t->handleRead(nullptr);
        EXPECT_EQ(spec->delayedCount(), 1);
        // One reference belongs to the creator and one to the postponed packet.
        EXPECT_EQ(spec->refCount(), 2);
        EXPECT_EQ(t->delayedQueueCount(), 1);
        spec->release();
        EXPECT_FALSE(destroyed) << "the postponed packet holds it";
        // The count has to be back at 0 before processInput, or the packet would be postponed
        // again. It must also be 0 for the check in TearDown.
        STPAdjustSendingCount(-1);
        t->processInput(nullptr);
        EXPECT_TRUE(destroyed) << "gone right after the last postponed delivery";
        EXPECT_EQ(t->listenerCount(), 0);
    });
    // Records are filed under the object's name. The pair in each note is the request's sequence 7
    // and its chain word 0x00030009 in decimal.
    std::vector<std::string> notes = texts_of(records, "STP__TestServ1 [1,2]");
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Note: Delaying delivery of Halt (7,196617)",
                         "Note: Delivered delayed message Halt (7,196617)",
                         "Note: Destroying STPSpecClass after delivering last delayed message on "
                         "connection"}));
}

// true logs a plain marker and false a set marker, both with the 77 given at attach time.
TEST_F(SpecClassTest, TrafficMarkersCarryTheEventId)
{
    ClassLink l;
    std::vector<RneRecord> records = logged_by([&] {
        l.spec->logTrafficEvent(true);
        l.spec->logTrafficEvent(false);
    });
    ASSERT_GE(records.size(), 2u);
    // Counted from the end, so records made earlier on the thread do not disturb the check.
    const RneRecord &sent = records[records.size() - 2];
    const RneRecord &got = records.back();
    EXPECT_EQ(sent.kind, ZEPHO_KIND_MARKER);
    EXPECT_EQ(got.kind, ZEPHO_KIND_MARKER_SET);
    EXPECT_EQ(sent.value, 77u);
    EXPECT_EQ(got.value, 77u);
}

// Four payloads whose lengths or counts disagree with the bytes that follow. Each must close the
// connection before the handler sees anything.
TEST_F(SpecClassTest, InvalidPayloadsCloseTheConnectionWithCodeOne)
{
    // The binary lengths are 0x10000 with a single word left, and 0xFFFFFFF8, which is -8 when
    // read as signed and would move a reader backwards. Both text counts announce far more
    // elements than the single one present.
    struct Case {
        const char *what;
        int32_t cls;
        int32_t message;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"binary length past the end", STP_CLASS_BINARY, 2,
         Bytes().tag(1, STP_BTYPE_STRING).word(0x10000).word(0).v},
        {"binary length going back", STP_CLASS_BINARY, 2,
         Bytes().tag(1, STP_BTYPE_STRUCT).word(0xFFFFFFF8).word(0).v},
        {"text count larger than the text", STP_CLASS_TEXT, 0, text_payload("a:(0x7fffffff )[ x ] ")},
        {"negotiation count larger than the text", STP_CLASS_CONTROL, CTL_MID_NEGOTIATE,
         text_payload("name:x vstamp:\"v\" flags:0x0 tags:(0xffffff )[ a ] msgs:(0x0 )[  ] ")},
    };
    for (const Case &c : cases) {
        ClassLink l;
        MessageCapture capture;
        STPErrorInfo error = l.arrive(raw_packet(class_request(c.cls, c.message), c.payload));
        EXPECT_EQ(error.code, STP_ERR_SOCKET) << c.what;
        EXPECT_STREQ(error.text, "[handleRead]: remote host sent invalid packet") << c.what;
        EXPECT_TRUE(l.t->isDead()) << c.what;
        // Said, as every connection closed for what its peer sent is.
        EXPECT_TRUE(l.t->closedForBound()) << c.what;
        EXPECT_EQ(capture.texts(),
                  std::vector<std::string>{"the connection to the in-process peer was closed: it "
                                           "sent a message whose fields do not parse\n"})
            << c.what;
        EXPECT_TRUE(l.spec->handled.empty()) << c.what;
        // A negotiation that fails halfway must not leave the object marked as negotiated.
        EXPECT_FALSE(l.spec->isNegotiated()) << c.what;
    }
}

// The same exchange over a real socket, where the reply must be written out by the transport
// itself: the handler sends the string it received back to the peer.
TEST_F(SpecClassTest, RequestAndReplyOverLoopbackTcp)
{
    TcpPair pair;
    IfaceRef spec(new TestIface());
    spec->attachTransport(pair.transport.get(), 0, 0, 0);
    spec->useLocalNumbering();
    spec->onMessage = [&](STPPacket *p, STPPacket *reply, int32_t) {
        char *name = BMsgGetString(p, spec->peerFieldId(V1_NAME));
        BMsgPutString(reply, V1_NAME, name);
        // The string read from the packet belongs to the handler, which frees it after the reply
        // has been filled in.
        gen_free_hook(name);
    };
    Bytes fields;
    // The length 6 counts the five letters and the closing NUL; padding brings the string to 8
    // bytes so that the zero word after it is aligned.
    fields.tag(V1_NAME, STP_BTYPE_STRING).word(6).text("hello", true).pad().word(0);
    // A guard against a hang should the reply never come, not a speed limit.
    timeval limit = {30, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    peer_write(pair.peer, raw_packet(class_request(STP_CLASS_BINARY, 2), fields.v));
    ASSERT_TRUE(service_until(pair.transport.get(), [&] { return !spec->handled.empty(); }));
    Bytes answer;
    answer.tag(V1_NAME, STP_BTYPE_STRING).word(6).text("hello", true).pad().word(0);
    // Reads exactly one packet, 44 header bytes and the payload, since asking for more would block
    // until the time limit.
    std::vector<uint8_t> got = peer_read(pair.peer, 44 + answer.size());
    std::vector<WirePacket> packets = split_packets(got);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header[5], 7u) << "answers the request's sequence";
    EXPECT_EQ(packets[0].header[6], 0xFFFFFFFFu);
    EXPECT_EQ(packets[0].payload, answer.v);
}

}  // namespace
