// Negotiation: the description this side sends, the maps it builds from a
// peer's description written by the test, two interface versions talking
// (in-process and over loopback TCP, the peer's bytes written and read by
// the test), synchronisation and the interface description.
#include <sys/socket.h>
#include <sys/time.h>

#include <random>

#include <gtest/gtest.h>

#include "base/message_capture.h"
#include "spec_fixture.h"
#include "stp/stp_amsg.h"
#include "stp/stp_bmsg.h"

namespace {

using namespace iface;

// The descriptions the two versions send, as the test writes them.
const char kV1Description[] =
    "name:target vstamp:\"v1.0\" flags:0x0 tags:(0x4 )[ addr name pid value  ] "
    "msgs:(0x3 )[ { id:0x0 name:Halt flags:0x2  } { id:0x1 name:Ping flags:0x11  } "
    "{ id:0x2 name:ReadMemory flags:0x1  }  ] ";
// Against version 1, "flags" is inserted at position 1 and Attach at number 0, so the later fields
// and the shared messages all move up by one: name goes from 1 to 2, and ReadMemory from 0x2 to
// 0x3. A mapping that wrongly assumed equal numbering would therefore show up in the tests.
const char kV2Description[] =
    "name:host vstamp:\"v2.0\" flags:0x0 tags:(0x5 )[ addr flags name pid value  ] "
    "msgs:(0x5 )[ { id:0x0 name:Attach flags:0x2  } { id:0x1 name:Halt flags:0x2  } "
    "{ id:0x2 name:Ping flags:0x11  } { id:0x3 name:ReadMemory flags:0x1  } "
    "{ id:0x4 name:Reset flags:0x2  }  ] ";

// Builds the header of a control packet as the peer would write it. Sender 2 and receiver 1 mirror
// the local 1 and remote 2 of the interfaces under test. The default sequence 3 is what a reply to
// such a packet must name as answered.
RawHeader control(int32_t number, uint32_t flags, uint32_t sequence = 3)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = STP_CLASS_CONTROL;
    h.message = number;
    h.flags = flags;
    h.sequence = sequence;
    h.chain = 0x00010001;
    h.depth = 1;
    return h;
}

// Sent one-way, since a description is not answered by a reply; each side sends its own as a
// separate packet.
std::vector<uint8_t> negotiate_packet(const std::string &description)
{
    return raw_packet(control(CTL_MID_NEGOTIATE, STP_FLAG_ONE_WAY), text_payload(description));
}

// Builds either a request or a reply header. A nonzero answered makes it a reply: class and
// message number become -1 and the number argument is ignored, so only the answered sequence ties
// it to its request.
RawHeader binary(int32_t number, uint32_t flags, uint32_t sequence, uint32_t answered = 0)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = answered ? -1 : STP_CLASS_BINARY;
    h.message = answered ? -1 : number;
    h.flags = flags;
    h.sequence = sequence;
    h.answered = answered;
    h.chain = 0x00010002;
    h.depth = answered ? 1 : 2;
    return h;
}

// One interface attached to a transport whose far end is played by the test. Members are destroyed
// in reverse order, so spec goes first, then partner, and the transport last.
struct Link {
    TransportRef t;
    FakePartner partner;
    IfaceRef spec;

    explicit Link(int version = 1, const char *group = "TestServ1")
        : spec(new TestIface(version, group))
    {
        // The partner is attached first, so the transport already has a far end when the interface
        // joins it. The zeros passed for the two numbers end up as local 1 and remote 2, which the
        // header checks below rely on.
        partner.attach(t.get());
        spec->attachTransport(t.get(), 0, 0, 0);
    }
    // Delivers the bytes and runs a single read step, handing back that step's error. Several
    // packets joined into one byte vector are handled by the same call.
    STPErrorInfo arrive(const std::vector<uint8_t> &bytes)
    {
        partner.send(bytes);
        STPErrorInfo error;
        t->handleRead(&error);
        return error;
    }
};

// Gives up after a fixed number of attempts, whatever the clock says.
class CountingHandler : public RetryHandler {
public:
    explicit CountingHandler(int attempts) : left_(attempts) {}
    // Tests before decrementing, so it returns true exactly as often as attempts says: with 3 it
    // allows three waits and refuses the fourth, with 0 it refuses at once.
    bool retryOp() override { return left_-- > 0; }
    void wait() override { ++waits; }
    int waits = 0;

private:
    int left_;
};

// Collects the peer's id for each of our first count fields, indexed by our id. An entry of -1
// means the peer has no field of that name.
std::vector<int32_t> field_map(const STPSpecClass *spec, int32_t count)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count; ++i)
        out.push_back(spec->peerFieldId(i));
    return out;
}

// A table interface for the mapping cases.
class TableIface : public STPSpecClass {
public:
    // The same rows serve as both the sent and the received table, since these cases look only at
    // how names are matched to the peer's numbers.
    TableIface(int32_t fields, const char *const *names, int32_t sends, const STPMessageEntry *rows)
    {
        setInterface("Map", "r", "v", 0, fields, names, sends, rows, sends, rows);
    }
    // These match the receiver and sender numbers that control() writes, so packets built by the
    // helpers reach this interface when it is attached with zeros.
    int32_t defaultLocalRN() override { return 1; }
    int32_t defaultRemoteRN() override { return 2; }
};

using NegotiateTest = StpTest;

TEST_F(NegotiateTest, OurDescriptionOnTheWire)
{
    // Whether or not a flush is asked for, exactly one packet must come out, so both values run
    // through the same checks on a fresh link.
    for (bool flush : {true, false}) {
        Link l;
        STPErrorInfo error;
        l.spec->sendNegotiate(flush, nullptr, &error);
        EXPECT_FALSE(error.failed());
        std::vector<WirePacket> out = take_output(l.t.get());
        ASSERT_EQ(out.size(), 1u);
        // Header words by index: 0 header length, 1 payload length, 2 sender, 3 receiver, 4
        // sequence, 5 answered sequence, 6 class, 7 message number, 8 flags, 9 chain, 10 depth.
        // The other tests index them the same way.
        EXPECT_EQ(out[0].header[2], 1u);
        EXPECT_EQ(out[0].header[3], 2u);
        EXPECT_EQ(out[0].header[6], static_cast<uint32_t>(STP_CLASS_CONTROL));
        EXPECT_EQ(out[0].header[7], static_cast<uint32_t>(CTL_MID_NEGOTIATE));
        EXPECT_EQ(out[0].header[8], STP_FLAG_ONE_WAY);
        EXPECT_EQ(out[0].text(), kV1Description);
        // The busy count has to return to zero after each operation; the tests check this on
        // success and on timeout alike.
        EXPECT_EQ(l.spec->busyCount(), 0);
    }
}

TEST_F(NegotiateTest, RefusalsBeforeAnythingIsSent)
{
    // Has no transport at all, which must be reported as a state error naming the method, unlike
    // the socket error for a transport whose virtual connection is down.
    IfaceRef lone(new TestIface());
    STPErrorInfo error;
    lone->sendNegotiate(true, nullptr, &error);
    EXPECT_EQ(error.code, STP_ERR_STATE);
    EXPECT_STREQ(error.text, "[sendNegotiate]: cannot send with NULL transport");
    lone->awaitTags(nullptr, &error);
    EXPECT_STREQ(error.text, "[awaitTags]: cannot receive tags on NULL transport");

    Link l;
    // The transport stays attached and usable; only this interface's virtual connection is marked
    // down, and that alone is enough to refuse.
    l.spec->markConnectionDown();
    l.spec->sendNegotiate(true, nullptr, &error);
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[sendNegotiate]: virtual connection is down");
    l.spec->awaitTags(nullptr, &error);
    EXPECT_STREQ(error.text, "[awaitTags]: virtual connection is down");
    l.spec->negotiate(nullptr, nullptr);  // a null record is allowed
    // Covers all the refused calls on this link at once: each must fail before it writes a byte.
    EXPECT_TRUE(take_output(l.t.get()).empty());
}

TEST_F(NegotiateTest, FieldsAndMessagesAreMappedByName)
{
    static const char *const fields[] = {"a", "b", "d"};
    static const STPMessageEntry rows[] = {{"A", "", 0, 1}, {"B", "", 1, 1}, {"C", "", 2, 2}};
    // Held by plain pointer, so the test itself gives up its reference with release() at the end.
    TableIface *spec = new TableIface(3, fields, 3, rows);
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    spec->attachTransport(t.get(), 0, 0, 0);
    partner.send(negotiate_packet(
        "name:peer vstamp:null flags:0x0 tags:(0x3 )[ a c d  ] msgs:(0x3 )[ "
        "{ id:0x7 name:A flags:0x12  } { id:0x3 name:C flags:0x11  } { id:0x9 name:Z flags:0x2  }  ] "));
    t->handleRead(nullptr);
    ASSERT_TRUE(spec->isNegotiated());
    // Our a, b, d against the peer's a, c, d: a is at 0, b is missing and gives -1, d is at 2. The
    // peer's c has no counterpart here and does not appear in the map.
    EXPECT_EQ(field_map(spec, 3), (std::vector<int32_t>{0, -1, 2}));
    EXPECT_EQ(spec->findSendEntry("A")->number, 7u);
    // The kind is taken over from the peer along with the number: the row for A was declared with
    // kind 1 and now reads 0x12.
    EXPECT_EQ(spec->findSendEntry("A")->kind, 0x12u);
    // All ones marks a message the peer did not list; send() refuses such an entry, as shown below
    // for B.
    EXPECT_EQ(spec->findSendEntry("B")->number, 0xFFFFFFFFu);
    EXPECT_EQ(spec->findSendEntry("C")->number, 3u);
    EXPECT_EQ(spec->findSendEntry("C")->kind, 0x11u);
    // Z is in the peer's list but not in our table, so it is kept apart as a peer-only entry with
    // the peer's number 9.
    ASSERT_EQ(spec->peerOnlyCount(), 1);
    EXPECT_STREQ(spec->peerOnlyEntry(0)->name, "Z");
    EXPECT_EQ(spec->peerOnlyEntry(0)->number, 9u);
    // Lookup by name also covers the peer-only entries, which is how a caller can reach a message
    // that our own table does not declare.
    EXPECT_EQ(spec->findSendEntry("Z"), spec->peerOnlyEntry(0));
    EXPECT_STREQ(spec->peerName(), "peer");
    // An unquoted null in the description becomes a null pointer, not the text "null".
    EXPECT_EQ(spec->peerVstamp(), nullptr);

    STPErrorInfo error;
    EXPECT_FALSE(spec->send(spec->findSendEntry("B"), true, nullptr, nullptr, &error));
    EXPECT_EQ(error.code, STP_ERR_UNSUPPORTED);

    // A second description replaces the first: the peer now takes only A.
    partner.send(negotiate_packet("name:peer vstamp:\"2\" flags:0x1 tags:(0x1 )[ d ] "
                                  "msgs:(0x1 )[ { id:0x1 name:A flags:0x1 } ] "));
    t->handleRead(nullptr);
    // Only d is listed now, at position 0. The earlier ids of a and d must not survive, which
    // shows that the map is rebuilt and not merged.
    EXPECT_EQ(field_map(spec, 3), (std::vector<int32_t>{-1, -1, 0}));
    EXPECT_EQ(spec->findSendEntry("A")->number, 1u);
    EXPECT_EQ(spec->findSendEntry("C")->number, 0xFFFFFFFFu);
    // Z was known from the first description only, so it has to disappear with it.
    EXPECT_EQ(spec->peerOnlyCount(), 0);
    EXPECT_STREQ(spec->peerVstamp(), "2");
    // C still carries the number 0xFFFFFFFF at this point. What lets it through is bit 0 of the
    // peer's flags, which were 0x0 when B was refused.
    EXPECT_TRUE(spec->send(spec->findSendEntry("C"), true, nullptr, nullptr, &error))
        << "peer flag bit 0: unlisted messages are accepted";
    spec->checkSent(spec->findSendEntry("C"), true, nullptr, nullptr, 1);
    spec->release();
}

// An interface whose sent-message table keeps later additions at its end,
// against peers that list in byte order, in reverse, and twice.
TEST_F(NegotiateTest, NamesAreLookedUpWhateverTheOrderOfEitherList)
{
    static const char *const fields[] = {"a", "b", "d"};
    // Deliberately not in byte order: UserMessage stands before ChronelTimestampChanged. A lookup
    // that stepped through both lists as if each were sorted would skip past names here.
    static const STPMessageEntry rows[] = {{"Push", "", 0, 0x12},
                                           {"UserMessage", "", 1, 0x12},
                                           {"ChronelTimestampChanged", "", 2, 0x12},
                                           {"KVDemuxDone", "", 3, 2}};
    struct Case {
        const char *what;
        const char *description;
    } cases[] = {
        {"byte order",
         "name:peer vstamp:null flags:0x0 tags:(0x3 )[ a b d  ] msgs:(0x4 )[ "
         "{ id:0x5 name:ChronelTimestampChanged flags:0x12  } { id:0x6 name:KVDemuxDone flags:0x2  } "
         "{ id:0x7 name:Push flags:0x12  } { id:0x8 name:UserMessage flags:0x12  }  ] "},
        {"reverse",
         "name:peer vstamp:null flags:0x0 tags:(0x3 )[ d b a  ] msgs:(0x5 )[ "
         "{ id:0x8 name:UserMessage flags:0x12  } { id:0x7 name:Push flags:0x12  } "
         "{ id:0x6 name:KVDemuxDone flags:0x2  } { id:0x5 name:ChronelTimestampChanged flags:0x12  } "
         "{ id:0x9 name:Push flags:0x2  }  ] "},
    };
    for (const Case &c : cases) {
        // A new interface for each case, so that numbers from the first description cannot make
        // the second one pass.
        TableIface *spec = new TableIface(3, fields, 4, rows);
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        spec->attachTransport(t.get(), 0, 0, 0);
        partner.send(negotiate_packet(c.description));
        t->handleRead(nullptr);
        ASSERT_TRUE(spec->isNegotiated()) << c.what;
        // sendEntry() takes our own position, which stays as declared; only the number stored in
        // the entry follows the peer. Both descriptions give the same name the same number, so
        // these four checks hold for either order.
        EXPECT_EQ(spec->sendEntry(0)->number, 7u) << c.what;
        EXPECT_EQ(spec->sendEntry(1)->number, 8u) << c.what;
        EXPECT_EQ(spec->sendEntry(2)->number, 5u) << c.what;
        EXPECT_EQ(spec->sendEntry(3)->number, 6u) << c.what;
        EXPECT_EQ(spec->findSendEntry("KVDemuxDone"), spec->sendEntry(3)) << c.what;
        STPErrorInfo error;
        EXPECT_TRUE(spec->send(spec->sendEntry(2), false, nullptr, nullptr, &error)) << c.what;
        if (std::string(c.what) == "reverse") {
            // The peer lists d, b, a, so our a is its 2, b its 1 and d its 0.
            EXPECT_EQ(field_map(spec, 3), (std::vector<int32_t>{2, 1, 0}));
            // The second Push is one the peer has twice: it numbers nothing here.
            ASSERT_EQ(spec->peerOnlyCount(), 1);
            EXPECT_EQ(spec->peerOnlyEntry(0)->number, 9u);
            // The first Push listed, number 7 and kind 0x12, wins. The duplicate has kind 0x2, so
            // a later overwrite would be seen here as well as in the number.
            EXPECT_EQ(spec->sendEntry(0)->kind, 0x12u);
        } else {
            EXPECT_EQ(field_map(spec, 3), (std::vector<int32_t>{0, 1, 2}));
            EXPECT_EQ(spec->peerOnlyCount(), 0);
        }
        spec->release();
    }
}

TEST_F(NegotiateTest, LocalNumberingIsTheIdentity)
{
    IfaceRef spec(new TestIface(2));
    STPErrorInfo error;
    // Until numbering is known, by negotiation or by useLocalNumbering(), no number can be put on
    // the wire, so send() returns false.
    EXPECT_FALSE(spec->send(spec->findSendEntry("Halt"), false, nullptr, nullptr, &error));
    // Stands in for a peer of the same version: every field and message keeps its own index, the
    // interface counts as negotiated, and no transport is needed.
    spec->useLocalNumbering();
    EXPECT_TRUE(spec->isNegotiated());
    EXPECT_EQ(field_map(spec.get(), V2_FIELDS), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    for (int32_t i = 0; i < spec->sendCount(); ++i)
        EXPECT_EQ(spec->sendEntry(i)->number, static_cast<uint32_t>(i));
}

TEST_F(NegotiateTest, TwoVersionsInProcess)
{
    Link l(1);
    LineLog log;
    l.spec->setLogs(&log);
    // The version-2 peer's description is waiting when we negotiate.
    l.partner.send(negotiate_packet(kV2Description));
    STPErrorInfo error;
    // Sends our description, then waits for the peer's. A null handler is enough because the
    // peer's packet is already queued and no one has to produce it meanwhile.
    l.spec->negotiate(nullptr, &error);
    ASSERT_FALSE(error.failed()) << error.text;
    ASSERT_TRUE(l.spec->isNegotiated());
    EXPECT_EQ(log.lines.back(),
              "RECV: CTL_MID_NEGOTIATE from service TestServ1. localRN: 0x1, remoteRN: 0x2: "
              "name: \"host\", vstamp: \"v2.0\", flags: 0\n");
    EXPECT_EQ(take_output(l.t.get()).size(), 1u) << "our description went out";
    // The peer's list is addr, flags, name, pid, value, so our four fields map to 0, 2, 3, 4; its
    // flags field at 1 is stepped over.
    EXPECT_EQ(field_map(l.spec.get(), V1_FIELDS),
              (std::vector<int32_t>{V2_ADDR, V2_NAME, V2_PID, V2_VALUE}));
    // Attach takes number 0 at the peer, which moves each of our messages up by one.
    EXPECT_EQ(l.spec->findSendEntry("Halt")->number, 1u);
    EXPECT_EQ(l.spec->findSendEntry("Ping")->number, 2u);
    EXPECT_EQ(l.spec->findSendEntry("ReadMemory")->number, 3u);
    ASSERT_EQ(l.spec->peerOnlyCount(), 2);
    EXPECT_STREQ(l.spec->peerOnlyEntry(0)->name, "Attach");
    EXPECT_STREQ(l.spec->peerOnlyEntry(1)->name, "Reset");

    // The peer's request: our number for ReadMemory, its own field ids.
    l.spec->onMessage = [&](STPPacket *p, STPPacket *reply, int32_t number) {
        // Message numbers on the wire are the receiver's: the peer has already translated its own
        // 3 for ReadMemory into our 2.
        EXPECT_EQ(number, 2);
        // Field ids work the other way round and are the sender's. The receiver has to translate
        // its own id with peerFieldId() before reading; plain V1_PID would look for the peer's
        // name field.
        uint64_t addr = BMsgGetU64(p, l.spec->peerFieldId(V1_ADDR));
        uint32_t pid = BMsgGetU32(p, l.spec->peerFieldId(V1_PID));
        EXPECT_EQ(addr, 0x1234u);
        // Written with our own id, untranslated, because in the reply we are the sender.
        BMsgPutU32(reply, V1_VALUE, pid * 2);
    };
    Bytes request;
    request.tag(V2_FLAGS, STP_BTYPE_U32).word(7);
    // A 64-bit value takes two words, the high one first, as long as the packet does not set the
    // 64-bit layout flag.
    request.tag(V2_ADDR, STP_BTYPE_U64).word(0).word(0x1234);
    request.tag(V2_PID, STP_BTYPE_U32).word(0x21);
    // The zero word closes the field list; the payloads expected from our side end the same way.
    request.word(0);
    l.arrive(raw_packet(binary(2, STP_FLAG_REPLY_WANTED, 9), request.v));
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    // The reply is tied to the request by repeating its sequence, 9, as the answered sequence.
    EXPECT_EQ(out[0].header[5], 9u);
    // The handler doubles the pid: 0x21 * 2 = 0x42.
    EXPECT_EQ(out[0].payload, Bytes().tag(V1_VALUE, STP_BTYPE_U32).word(0x42).word(0).v)
        << "the reply carries our field ids";

    // Our one-way Halt: the peer's number, our field ids.
    bool ok = false;
    send_binary(l.spec.get(), "Halt", [](STPPacket *p) { BMsgPutU32(p, V1_PID, 5); }, &error, &ok);
    ASSERT_TRUE(ok) << error.text;
    out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    // Halt is 0 in our table but 1 at the peer, and the peer's number is the one sent.
    EXPECT_EQ(out[0].header[7], 1u);
    EXPECT_EQ(out[0].payload, Bytes().tag(V1_PID, STP_BTYPE_U32).word(5).word(0).v);
}

TEST_F(NegotiateTest, MessagesThePeerLacksAndSendsBeforeNegotiation)
{
    // The reverse of the previous test: we are the newer side, and the peer knows only three of
    // our five messages.
    Link l(2);
    STPErrorInfo error;
    bool ok = true;
    send_binary(l.spec.get(), "Halt", nullptr, &error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, STP_ERR_STATE);
    EXPECT_STREQ(error.text, "Attempted send before negotiation is complete.");

    l.partner.send(negotiate_packet(kV1Description));
    l.spec->negotiate(nullptr, &error);
    ASSERT_TRUE(l.spec->isNegotiated()) << error.text;
    // Throws away our own description, so that the later check for empty output speaks only about
    // the refused sends.
    take_output(l.t.get());
    EXPECT_EQ(l.spec->findSendEntry("Attach")->number, 0xFFFFFFFFu);
    EXPECT_EQ(l.spec->findSendEntry("Reset")->number, 0xFFFFFFFFu);
    // Each message of version 1 also exists in version 2, so nothing is left over on the peer's
    // side.
    EXPECT_EQ(l.spec->peerOnlyCount(), 0);
    for (const char *lacking : {"Attach", "Reset"}) {
        send_binary(l.spec.get(), lacking, nullptr, &error, &ok);
        EXPECT_FALSE(ok) << lacking;
        EXPECT_EQ(error.code, STP_ERR_UNSUPPORTED) << lacking;
        EXPECT_STREQ(error.text, "[send]: sending a message the other side does not support");
    }
    EXPECT_TRUE(take_output(l.t.get()).empty()) << "nothing was sent";
    // The refusals above left their error in the record; it is emptied before the send that has to
    // succeed.
    error.clear();
    send_binary(l.spec.get(), "Halt", nullptr, &error, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(take_output(l.t.get())[0].header[7], 0u) << "version 1's number for Halt";
}

// Reads one packet our side wrote to the socket.
WirePacket read_packet(int fd)
{
    // The fixed 44-byte header is read first because only its second word, at byte 4, tells how
    // long the payload is.
    std::vector<uint8_t> head = peer_read(fd, 44);
    EXPECT_EQ(head.size(), 44u);
    // EXPECT does not end the function, so a short read has to return here before the length is
    // taken from bytes that never came.
    if (head.size() != 44)
        return {};
    std::vector<uint8_t> body = peer_read(fd, get_le32(&head[4]));
    std::vector<WirePacket> packets = split_packets(head + body);
    EXPECT_EQ(packets.size(), 1u);
    return packets.empty() ? WirePacket() : packets[0];
}

TEST_F(NegotiateTest, TwoVersionsOverLoopbackTcp)
{
    TcpPair pair;
    // Guards against a hang should a packet never come, not speed limits.
    timeval limit = {30, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    IfaceRef spec(new TestIface(2));
    spec->attachTransport(pair.transport.get(), 0, 0, 0);

    // Written before negotiate() is called: the test has one thread, so nobody could answer while
    // our side waits. The socket buffer holds the bytes until then.
    peer_write(pair.peer, negotiate_packet(kV1Description));
    STPErrorInfo error;
    spec->negotiate(nullptr, &error);
    ASSERT_TRUE(spec->isNegotiated()) << error.text;
    WirePacket ours = read_packet(pair.peer);
    EXPECT_EQ(ours.header[7], static_cast<uint32_t>(CTL_MID_NEGOTIATE));
    // A new transport numbers its first packet 2, which makes the ReadMemory request below number
    // 3.
    EXPECT_EQ(ours.header[4], 2u);
    // rfind with start position 0 can match only at the very beginning, so this checks a prefix.
    EXPECT_EQ(ours.text().rfind("name:host vstamp:\"v2.0\" flags:0x0 tags:(0x5 )[ addr flags name pid value  ] "
                                "msgs:(0x5 )[ { id:0x0 name:Attach flags:0x2  } ",
                                0),
              0u)
        << ours.text();
    // Here the older peer lacks flags, giving -1 in the middle, and the fields after it move down
    // by one: 0, -1, 1, 2, 3.
    EXPECT_EQ(field_map(spec.get(), V2_FIELDS),
              (std::vector<int32_t>{V1_ADDR, -1, V1_NAME, V1_PID, V1_VALUE}));

    // Our ReadMemory goes out as sequence 3; the peer's reply is already on
    // its way, carrying the peer's field id for value.
    peer_write(pair.peer, raw_packet(binary(0, 0, 4, 3), Bytes().tag(V1_VALUE, STP_BTYPE_U32).word(0x99).word(0).v));
    bool ok = false;
    STPPacket *reply = send_binary(
        spec.get(), "ReadMemory",
        [](STPPacket *p) {
            BMsgPutU32(p, V2_PID, 0x21);
            BMsgPutU64(p, V2_ADDR, 0x4000);
            // The peer has no flags field, yet the value is still written under our id, as the
            // payload check below shows. Putting a field does not consult the map; only reading
            // does.
            BMsgPutU32(p, V2_FLAGS, 1);
        },
        &error, &ok);
    ASSERT_TRUE(ok) << error.text;
    ASSERT_NE(reply, nullptr) << error.text;
    // The value was sent under version 1's id, so our V2_VALUE is translated before the lookup.
    EXPECT_EQ(BMsgGetU32(reply, spec->peerFieldId(V2_VALUE)), 0x99u);
    // The reply belongs to the caller, who has to delete it.
    delete reply;
    WirePacket request = read_packet(pair.peer);
    // Confirms the guess made when the reply was written ahead: the request really is sequence 3.
    EXPECT_EQ(request.header[4], 3u);
    EXPECT_EQ(request.header[6], static_cast<uint32_t>(STP_CLASS_BINARY));
    EXPECT_EQ(request.header[7], 2u) << "version 1's number for ReadMemory";
    EXPECT_EQ(request.header[8], STP_FLAG_REPLY_WANTED);
    Bytes fields;
    // The fields are expected in the order they were put, pid, addr, flags, and not in the order
    // of their ids.
    fields.tag(V2_PID, STP_BTYPE_U32).word(0x21);
    fields.tag(V2_ADDR, STP_BTYPE_U64).word(0).word(0x4000);
    fields.tag(V2_FLAGS, STP_BTYPE_U32).word(1).word(0);
    EXPECT_EQ(request.payload, fields.v);

    send_binary(spec.get(), "Reset", nullptr, &error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, STP_ERR_UNSUPPORTED);
}

// Waits by servicing both ends of an in-process pair, for a bounded number
// of steps.
class PairHandler : public RetryHandler {
public:
    PairHandler(STPTransport *a, STPTransport *b) : a_(a), b_(b) {}
    // Increments first and compares afterwards, so it allows 99 waits before giving up; a lost
    // reply then ends in a failure and not a hang.
    bool retryOp() override { return ++steps_ < 100; }
    // Both ends run on the test's thread. While one interface waits for a reply, the other gets to
    // handle the request only if its transport is serviced from here.
    void wait() override
    {
        a_->serviceOnce(0, nullptr);
        b_->serviceOnce(0, nullptr);
    }

private:
    STPTransport *a_;
    STPTransport *b_;
    int steps_ = 0;
};

TEST_F(NegotiateTest, BothVersionsOfTheLibraryTalkThroughAnInProcessPair)
{
    STPTransport *ta = nullptr;
    STPTransport *tb = nullptr;
    STPTransport::makeInProcessPair(&ta, &tb);
    TransportRef holdA(ta);
    TransportRef holdB(tb);
    IfaceRef v1(new TestIface(1));
    IfaceRef v2(new TestIface(2));
    // The two numbers are crossed between the sides: the local number of one is the remote number
    // of the other.
    v1->attachTransport(ta, 1, 2, 0);
    v2->attachTransport(tb, 2, 1, 0);
    STPErrorInfo error;
    // The order matters on a single thread. v1 only sends, since waiting now would find nothing;
    // v2 then sends its own and finds v1's already there; v1 can now pick up v2's.
    v1->sendNegotiate(true, nullptr, &error);
    v2->negotiate(nullptr, &error);
    v1->awaitTags(nullptr, &error);
    ASSERT_TRUE(v1->isNegotiated() && v2->isNegotiated()) << error.text;

    v1->onMessage = [&](STPPacket *p, STPPacket *reply, int32_t number) {
        EXPECT_STREQ(v1->messageName(number), "ReadMemory");
        uint32_t pid = BMsgGetU32(p, v1->peerFieldId(V1_PID));
        uint64_t addr = BMsgGetU64(p, v1->peerFieldId(V1_ADDR));
        // 0x100 + 0x23 gives the 0x123 checked below, so the result is right only if both pid and
        // addr were read under the peer's ids.
        BMsgPutU32(reply, V1_VALUE, pid + static_cast<uint32_t>(addr));
    };
    PairHandler handler(ta, tb);
    bool ok = false;
    STPPacket *reply = send_binary(
        v2.get(), "ReadMemory",
        [](STPPacket *p) {
            BMsgPutU32(p, V2_FLAGS, 0xF);
            BMsgPutU32(p, V2_PID, 0x100);
            BMsgPutU64(p, V2_ADDR, 0x23);
        },
        &error, &ok, &handler);
    ASSERT_TRUE(ok) << error.text;
    ASSERT_NE(reply, nullptr) << error.text;
    EXPECT_EQ(BMsgGetU32(reply, v2->peerFieldId(V2_VALUE)), 0x123u);
    delete reply;
    send_binary(v2.get(), "Attach", nullptr, &error, &ok);
    EXPECT_EQ(error.code, STP_ERR_UNSUPPORTED);
}

TEST_F(NegotiateTest, ADescriptionThatCameBeforeAttachingIsPickedUp)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    partner.send(negotiate_packet(kV2Description));
    t->handleRead(nullptr);
    // With no interface attached, the packet is kept in a queue of the transport and not dropped;
    // attaching with matching numbers lets the interface take it over.
    EXPECT_EQ(t->unclaimedQueueCount(), 1);
    IfaceRef spec(new TestIface(1));
    spec->attachTransport(t.get(), 0, 0, 0);
    STPErrorInfo error;
    // Allows no wait at all, so awaitTags() can succeed only if the description has already been
    // processed or is at hand.
    CountingHandler handler(0);
    spec->awaitTags(&handler, &error);
    EXPECT_TRUE(spec->isNegotiated());
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(handler.waits, 0);
    EXPECT_EQ(t->unclaimedQueueCount(), 0);
}

TEST_F(NegotiateTest, WaitsEndByTheHandlerOrByTheTransport)
{
    {
        Link l;
        CountingHandler handler(3);
        STPErrorInfo error;
        // The partner never sends anything, so the handler alone ends the wait: three waits are
        // granted and the fourth request is refused.
        l.spec->negotiate(&handler, &error);
        EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
        EXPECT_STREQ(error.text, "awaitNegotiate: timed out waiting for reply.");
        EXPECT_EQ(handler.waits, 3);
        EXPECT_EQ(l.spec->busyCount(), 0);
    }
    {
        TcpPair pair;
        IfaceRef spec(new TestIface());
        spec->attachTransport(pair.transport.get(), 0, 0, 0);
        pair.closePeer();
        STPErrorInfo error;
        spec->negotiate(nullptr, &error);
        EXPECT_FALSE(spec->isNegotiated());
        // The test accepts either code for a vanished peer, but the transport must be dead
        // afterwards in both cases.
        EXPECT_TRUE(error.code == STP_ERR_CLOSED || error.code == STP_ERR_SOCKET) << error.text;
        EXPECT_TRUE(pair.transport->isDead());
    }
}

TEST_F(NegotiateTest, SynchronizeSendsOursAndConsumesThePeers)
{
    Link l;
    LineLog log;
    l.spec->setLogs(&log);
    STPErrorInfo error;
    // Refused with a state error as long as the interface has no numbering; useLocalNumbering()
    // below satisfies this without a description from the peer.
    l.spec->synchronize(nullptr, &error);
    EXPECT_EQ(error.code, STP_ERR_STATE) << "only after negotiation";
    l.spec->useLocalNumbering();

    // The peer's sync came first and satisfies the wait at once.
    l.arrive(raw_packet(control(CTL_MID_SYNC, STP_FLAG_ONE_WAY), text_payload("")));
    // A sync that arrives while nobody waits is remembered in this flag, and the next
    // synchronize() clears it instead of waiting.
    EXPECT_TRUE(l.spec->isSyncPending());
    error.clear();
    l.spec->synchronize(nullptr, &error);
    EXPECT_FALSE(error.failed()) << error.text;
    EXPECT_FALSE(l.spec->isSyncPending());
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header[6], static_cast<uint32_t>(STP_CLASS_CONTROL));
    EXPECT_EQ(out[0].header[7], static_cast<uint32_t>(CTL_MID_SYNC));
    EXPECT_EQ(out[0].header[8], STP_FLAG_ONE_WAY);
    // An empty text still travels as one zero word, hence four zero bytes.
    EXPECT_EQ(out[0].payload, std::vector<uint8_t>(4, 0));
    // The receive line stands first because the peer's sync was handled before ours was sent.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "RECV: TestServ1: localRN 0x1, remoteRN: 0x2. Got CTL_MID_SYNC\n",
                             "SEND: TestServ1 localRN: 0x1, remoteRN: 0x2. Sending CTL_MID_SYNC\n"}));

    // A second sync before the first is consumed is only reported.
    MessageCapture capture;
    // Both packets reach the transport in one read. The first sets the flag, the second finds it
    // set and produces the message.
    l.arrive(raw_packet(control(CTL_MID_SYNC, STP_FLAG_ONE_WAY), text_payload("")) +
             raw_packet(control(CTL_MID_SYNC, STP_FLAG_ONE_WAY), text_payload("")));
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{
                  "Received synchronize when we already have a pending unhandled synchronize.\n"});
    // Pending is a flag and not a count, so two syncs in a row satisfy only one synchronize().
    EXPECT_TRUE(l.spec->isSyncPending());
    take_output(l.t.get());

    // Without the peer's sync the handler gives up; the flag stays clear.
    l.spec->synchronize(nullptr, &error);  // consumes the pending one
    CountingHandler handler(2);
    // Nothing is pending any more and the partner is silent, so this call ends after the handler's
    // two waits.
    l.spec->synchronize(&handler, &error);
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    EXPECT_EQ(l.spec->busyCount(), 0);
}

TEST_F(NegotiateTest, TheInterfaceDescriptionIsAnswered)
{
    Link l;
    LineLog log;
    l.spec->setLogs(&log);
    l.arrive(raw_packet(control(CTL_MID_INTERFACE, STP_FLAG_REPLY_WANTED), text_payload("")));
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    // 3 is the default sequence of control(), repeated as the answered sequence.
    EXPECT_EQ(out[0].header[5], 3u);
    // The fields after the bar in a fmt are those of the reply: ReadMemory takes pid and addr and
    // returns value. The count is hexadecimal here, (0x3 ), while the log line writes it as plain
    // (3).
    EXPECT_EQ(out[0].text(),
              "msgs:(0x3 )[ { name:Halt fmt:\"pid:%u4% \"  } { name:Ping fmt:\"\"  } "
              "{ name:ReadMemory fmt:\"pid:%u4% addr:%u8% | value:%u4% \"  }  ] ");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "RECV: TestServ1: localRN: 0x1, remoteRN: 0x2. Got CTL_MID_INTERFACE\n",
                  "SEND: msgs:(3)[{ name:Halt fmt:\"pid:%u4% \"  } { name:Ping fmt:\"\"  } "
                  "{ name:ReadMemory fmt:\"pid:%u4% addr:%u8% | value:%u4% \"  }  ] \n"}));

    l.arrive(raw_packet(control(CTL_MID_INTERFACE, STP_FLAG_ONE_WAY), text_payload("")));
    EXPECT_TRUE(take_output(l.t.get()).empty()) << "no reply unless one is asked for";
}

TEST_F(NegotiateTest, RequestInterfaceStoresThePeersSignatures)
{
    Link l(1);
    l.partner.send(negotiate_packet(kV2Description));
    l.spec->negotiate(nullptr, nullptr);
    ASSERT_TRUE(l.spec->isNegotiated());
    // Removes our description, sequence 2, so that only the interface request is left in the
    // output checked below.
    take_output(l.t.get());
    // Our request will carry sequence 3: its answer is already waiting.
    RawHeader answer = control(-1, 0, 5);
    // control() sets the control class, but a reply carries class -1 and is recognised by its
    // answered sequence.
    answer.cls = -1;
    answer.answered = 3;
    l.partner.send(raw_packet(answer, text_payload(
        "msgs:(0x5 )[ { name:Attach fmt:\"name:%str% \"  } { name:Halt fmt:\"pid:%u4% \"  } "
        "{ name:Ping fmt:\"\"  } { name:ReadMemory fmt:\"pid:%u4% addr:%u8% flags:%u4% | value:%u4% \"  } "
        "{ name:Reset fmt:\"x:%u1% \"  }  ] ")));
    STPErrorInfo error;
    l.spec->requestInterface(nullptr, &error);
    ASSERT_FALSE(error.failed()) << error.text;
    EXPECT_TRUE(l.spec->isInterfaceKnown());
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header[7], static_cast<uint32_t>(CTL_MID_INTERFACE));
    EXPECT_EQ(out[0].header[8], STP_FLAG_REPLY_WANTED);
    // The peer's signature is stored, flags field included, although our own version of ReadMemory
    // has no such field.
    EXPECT_STREQ(l.spec->findSendEntry("ReadMemory")->signature,
                 "pid:%u4% addr:%u8% flags:%u4% | value:%u4% ");
    EXPECT_STREQ(l.spec->findSendEntry("Ping")->signature, "");
    // Peer-only messages receive their signatures too, so a caller can learn the fields of a
    // message our table never declared.
    EXPECT_STREQ(l.spec->findSendEntry("Attach")->signature, "name:%str% ");
    EXPECT_STREQ(l.spec->findSendEntry("Reset")->signature, "x:%u1% ");
    EXPECT_EQ(l.spec->busyCount(), 0);
}

// ---- Hostile descriptions ------------------------------------------------------------------

TEST_F(NegotiateTest, MutatedDescriptionsNeverBreakTheMapping)
{
    // A fixed seed makes every run produce the same mutations, so a failing iteration can be
    // repeated.
    std::mt19937 r(4242);
    MessageCapture quiet;
    int negotiated = 0;
    int refused = 0;
    const std::string seeds[] = {kV1Description, kV2Description};
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string text = seeds[r() % 2];
        int edits = 1 + static_cast<int>(r() % 5);
        for (int e = 0; e < edits; ++e) {
            // The last piece is built with an explicit length because a literal holding only a
            // zero byte would give an empty string.
            static const std::string pieces[] = {"{", "}", "[", "]", "\"", " ", ":", "(0x7fffff )[",
                                                 "name:", "id:0xffffffff", "zz", std::string(1, '\0')};
            // The size cannot reach zero: at most five edits remove at most ten characters each,
            // and both seeds are far longer than 50.
            size_t at = r() % text.size();
            switch (r() % 3) {
            case 0: text[at] = static_cast<char>(r()); break;
            case 1: text.insert(at, pieces[r() % (sizeof pieces / sizeof pieces[0])]); break;
            // Erases 1 to 10 characters; near the end of the text erase() stops at the last one.
            default: text.erase(at, 1 + r() % 10); break;
            }
        }
        Link l(static_cast<int>(1 + r() % 2));
        STPErrorInfo error = l.arrive(negotiate_packet(text));
        // Some texts make the read itself fail, which must be reported as a socket error. A text
        // can also be turned down without an error, leaving the interface not negotiated, and such
        // cases are skipped.
        if (error.failed()) {
            ++refused;
            EXPECT_EQ(error.code, STP_ERR_SOCKET);
            continue;
        }
        if (!l.spec->isNegotiated())
            continue;
        ++negotiated;
        // Each peer-only entry needs some text of its own, so a count above the text length could
        // only come from trusting a number in the description, such as the inserted 0x7fffff.
        EXPECT_LE(l.spec->peerOnlyCount(), static_cast<int32_t>(text.size()));
        // Asks for five ids, version 2's field count, even when the link is version 1 with four.
        // Only the upper bound is checked, so -1 for a missing field passes.
        for (int32_t i = 0; i < 5; ++i)
            EXPECT_LT(l.spec->peerFieldId(i), static_cast<int32_t>(text.size()));
        quiet.clear();
    }
    // Guards the test itself: if nearly all mutations were refused, or none, the checks above
    // would prove little.
    EXPECT_GT(negotiated, 1000);
    EXPECT_GT(refused, 10);
}

}  // namespace
