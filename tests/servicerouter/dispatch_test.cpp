// The broker's events reaching the handlers: fields in wire order, the
// receive-log lines, unknown message numbers; and the dispatcher under
// mutated payloads of all 14 events (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "base/message_capture.h"
#include "servicerouter/sr_negotiator.h"
#include "sr_fixture.h"

namespace {

// Sends broker events as raw packets, first to a recording link and then to a whole proxy, and
// checks what reaches the handlers and the log. The first test uses hand-made payloads with known
// values. The other two take theirs from random_event, which follows the signatures in the message
// table, damage part of them and let the transport read them. Both seeds are fixed, so a failing
// run can be repeated. A link whose transport died of a bad packet is replaced before the next
// round.
TEST(SrDispatch, EventsReachTheirHandlersAndTheLog)
{
    SrRecLink l;
    int32_t gotService = 0;
    int32_t gotRemote = 0;
    l.link->on_ConnectionDroppedEvent = [&](int32_t s, int32_t r) {
        gotService = s;
        gotRemote = r;
    };
    std::vector<std::string> pairs;
    // List entries and the address can be null, and a std::string must not be built from null, so
    // "<null>" stands in for them.
    l.link->on_ConnectionRequestedEvent = [&](int32_t, int32_t, int32_t, int32_t,
                                              const CountedStringList &nv, bool, int32_t,
                                              const char *addr) {
        for (uint32_t i = 0; i < nv.count; ++i)
            pairs.push_back(nv.data[i] ? nv.data[i] : "<null>");
        pairs.push_back(addr ? addr : "<null>");
    };

    Msg dropped;
    dropped.u32(sr_field("serviceRN"), 5).u32(sr_field("remoteRN"), 2);
    l.event(sr_event("ConnectionDroppedEvent"), dropped);
    EXPECT_EQ(gotService, 5);
    EXPECT_EQ(gotRemote, 2);

    // requesting_plugin_pid, remoteRN and direct_connect_port are left out on purpose: the log
    // line below shows them as 0x0, so a missing number reads as zero.
    Msg req;
    req.u32(sr_field("requesting_plugin_id"), 9).u32(sr_field("serviceRN"), 40);
    sr_strings(req, "name_value_pairs", {"cwd", "/d"});
    // The empty address reaches the handler as null, hence "<null>" in pairs, while the log still
    // prints it as "".
    req.u8(sr_field("direct_connect"), 1).str(sr_field("direct_connect_addr"), "");
    l.event(sr_event("ConnectionRequestedEvent"), req);
    EXPECT_EQ(pairs, (std::vector<std::string>{"cwd", "/d", "<null>"}));

    Msg block;
    sr_u32s(block, "rn_list", {40, 41, 42});
    l.event(sr_event("RNBlockReservedEvent"), block);
    // With 14 events, numbered from 0, 14 is the first number past the table and -3 lies before
    // it. Both must end as a log line, with no handler called and no table entry read.
    l.event(14, Msg());
    l.event(-3, Msg());

    // Numbers are logged in hex: the 40, 41 and 42 of rn_list appear as 0x28, 0x29 and 0x2a.
    const std::vector<std::string> want = {
        "RECV: ConnectionDroppedEvent: serviceRN:0x5, remoteRN:0x2\n",
        "RECV: ConnectionRequestedEvent: requesting_plugin_id:0x9, requesting_plugin_pid:0x0, "
        "serviceRN:0x28, remoteRN:0x0, name_value_pairs:{count:0x2 data:\"cwd\", \"/d\", }, "
        "direct_connect:0x1, direct_connect_port:0x0, direct_connect_addr:\"\"\n",
        "RECV: RNBlockReservedEvent: rn_list:{count:0x3 data:0x28, 0x29, 0x2a, }\n",
        "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 14\n",
        "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: -3\n",
    };
    // Stops the test on a wrong count, since the loop below indexes the log by the positions of
    // want.
    ASSERT_EQ(l.recvLog.lines.size(), want.size());
    // Looked for inside the line, so what the log puts before "RECV:" does not matter.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NE(l.recvLog.lines[i].find(want[i]), std::string::npos) << l.recvLog.lines[i];
    EXPECT_EQ(l.link->calls, (std::vector<std::string>{"ConnectionDroppedEvent",
                                                       "ConnectionRequestedEvent",
                                                       "RNBlockReservedEvent"}));
}

using Rng = std::mt19937;

template <class R>
void append_record(Msg &m, int32_t id, const R &r, void (*put)(const R *, STPPacket *))
{
    // The record goes through the product's own writer into a throw-away packet, so its bytes are
    // laid out as a real sender would lay them out.
    std::unique_ptr<STPPacket> p(new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1));
    DbsPutRecord(p.get(), id, &r, put);
    std::vector<uint8_t> bytes = sent_payload(p.get());
    // The last four bytes are cut so that more fields can follow the record in m. The payload must
    // hold at least four, as the subtraction is unsigned.
    bytes.resize(bytes.size() - 4);
    m.b.v.insert(m.b.v.end(), bytes.begin(), bytes.end());
}

// Each field of event index with a random value of its type (texts are
// text or null).
Msg random_event(int32_t index, Rng &rng, const char *text = "text")
{
    Msg m;
    // Names and types come from the table, so an event with changed fields needs no change here. A
    // type that no branch names falls to the last one and is filled as a string list.
    for (const auto &[name, type] : signature_fields(ServiceRouter_plugin_msgTable[index].signature)) {
        const int32_t id = sr_field(name);
        if (type == "%u1%") {
            m.u8(id, static_cast<uint8_t>(rng()));
        } else if (type == "%u4%") {
            // Three times in four the value is below 64, so that it often meets a number in use,
            // such as the RNs 0 to 3 of FuzzedProxy; otherwise it may be any 32-bit value.
            m.u32(id, rng() % 4 ? rng() % 64 : rng());
        } else if (type == "%u8%") {
            m.u64(id, SrTest64(rng));
        } else if (type == "%str%" || type == "%fn%") {
            // One text in three is null. The random number is drawn even when text itself is null,
            // so the sequence that follows does not depend on that argument.
            m.str(id, rng() % 3 ? text : nullptr);
        } else if (name == "rn_list") {
            // Filled with memory of its own, which is freed here because append_record has copied
            // the bytes into m.
            CountedU32Array a = {};
            SrTestFill(&a, rng);
            append_record(m, id, a, SrCountedU32ArrayPut);
            SrCountedU32ArrayFree(&a);
        } else {
            CountedStringList s = {};
            SrTestFill(&s, rng);
            append_record(m, id, s, SrCountedStringListPut);
            SrCountedStringListFree(&s);
        }
    }
    return m;
}

// 3000 rounds on one link as long as it lives. The sanitizers judge memory use; the checks here
// cover answers and the number of events that got through.
TEST(SrDispatch, MutatedPayloadsOfEveryEvent)
{
    Rng rng(35035);
    MessageCapture quiet;
    std::unique_ptr<SrRecLink> l(new SrRecLink);
    int handled = 0;
    for (int round = 0; round < 3000; ++round) {
        const int32_t index = static_cast<int32_t>(rng() % SR_RECV_COUNT);
        Msg m = random_event(index, rng);
        // Rounds 0, 4, 8 and so on send the payload whole, so a quarter of the events is well
        // formed.
        if (round % 4)
            mutate_payload(m.b.v, rng);
        // Padded after the mutation, which can leave a length that is no multiple of four; the
        // damage is meant for the fields, not for the packet's framing.
        while (m.b.v.size() % 4)
            m.b.v.push_back(0);
        RawHeader h;
        h.cls = STP_CLASS_BINARY;
        h.message = index;
        h.flags = 0x22;
        // Rises with the round, so no two packets of the run share a sequence number.
        h.sequence = 1000 + static_cast<uint32_t>(round);
        l->partner.send(raw_packet(h, m.bytes()));
        l->t->handleRead(nullptr);
        // Counted before the list is cleared for the next round; a rejected packet adds nothing.
        handled += static_cast<int>(l->link->calls.size());
        l->link->calls.clear();
        l->recvLog.lines.clear();
        quiet.clear();
        // The recording link must send nothing back, whatever the state of the payload.
        EXPECT_TRUE(take_output(l->t.get()).empty());
        if (l->t->isDead())
            l.reset(new SrRecLink);
    }
    // More than half of the 3000 packets must reach a handler; otherwise the mutations would
    // mostly be testing the refusal of packets.
    EXPECT_GT(handled, 1500);
}

}  // namespace

namespace {

// The proxy's own handlers under the same mutated events (all but the two
// that end the process or start programs), with a service registered and
// connections coming and going; a link that a bad packet closed is made anew.
class FuzzService : public ServiceFactory {
public:
    // Registers with the given proxy rather than the global one, so it has to be destroyed before
    // that proxy.
    explicit FuzzService(ServiceRouter_Proxy *p) : ServiceFactory(p, "svc", -1) {}
    STPSpecClass *create(STPTransport *t, int32_t s, int32_t r) override
    {
        // A fresh link for each accepted connection, attached to the pair the caller chose, so
        // that later events find real connections to act on.
        DBServ1_Recorder *link = new DBServ1_Recorder;
        link->attachTransport(t, s, r, 0);
        return link;
    }
};

// The member order matters: members are destroyed in reverse, so the service goes before the
// broker link that holds its proxy.
struct FuzzedProxy {
    SrBrokerLink b;
    std::unique_ptr<FuzzService> service;
    FuzzedProxy()
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(b.link(7));
        service.reset(new FuzzService(b.proxy));
        Msg block;
        // Gives the proxy the RNs 0 to 3 to hand out before the first random event arrives.
        sr_u32s(block, "rn_list", {0, 1, 2, 3});
        b.event("RNBlockReservedEvent", block);
    }
};

TEST(SrDispatch, MutatedEventsThroughTheProxy)
{
    Rng rng(3503);
    MessageCapture quiet;
    std::unique_ptr<FuzzedProxy> f(new FuzzedProxy);
    const int32_t excluded[] = {sr_event("ShutdownNowEvent"), sr_event("StartPlugin")};
    int delivered = 0;
    for (int round = 0; round < 2000; ++round) {
        // A draw of an excluded event uses up its round, so fewer than 2000 packets are sent:
        // about 12 in 14, or some 1700.
        int32_t index = static_cast<int32_t>(rng() % SR_RECV_COUNT);
        if (index == excluded[0] || index == excluded[1])
            continue;
        // Connection requests stay whole and name no address, so that a
        // direct connection is never looked up on the network (their
        // mutations are the dispatcher test's above).
        const bool request = index == sr_event("ConnectionRequestedEvent");
        Msg m = random_event(index, rng, request ? nullptr : "text");
        // Two rounds in three are damaged, but never a connection request.
        if (round % 3 && !request)
            mutate_payload(m.b.v, rng);
        while (m.b.v.size() % 4)
            m.b.v.push_back(0);
        RawHeader h;
        h.sender = 1;
        h.receiver = 2;
        h.cls = STP_CLASS_BINARY;
        h.message = index;
        h.flags = 0x22;
        h.sequence = 5000 + static_cast<uint32_t>(round);
        f->b.partner.send(raw_packet(h, m.bytes()));
        f->b.t->handleRead(nullptr);
        // One idle turn per round, so that the negotiator works on the state the event has just
        // left.
        f->b.proxy->negotiator()->idle(nullptr);
        // Taken and thrown away: unlike the recording link, the proxy may well answer, and its
        // output must not pile up.
        take_output(f->b.t.get());
        quiet.clear();
        if (f->b.t->isDead()) {
            // Emptied first, because reset(new ...) alone would build the new proxy while the old
            // one still existed.
            f.reset();
            f.reset(new FuzzedProxy);
        } else {
            ++delivered;
        }
    }
    EXPECT_GT(delivered, 1000);
    // The proxy goes first, and the call origin is cleared after it, so that neither reaches into
    // the next test.
    f.reset();
    STPSetCallOrigin(0);
}

}  // namespace
