// Warnings that a peer's packets cause, said once per connection: the
// notices themselves, and each warning a peer can draw from the transport,
// the virtual connection and the readers of messages, repeated on one
// connection and counted when it closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/genexcerpt.h"
#include "base/message_capture.h"
#include "spec_fixture.h"
#include "stp/stp_bmsg.h"
#include "stp/stp_peernotices.h"

namespace {

std::vector<std::string> sunk;

void Sink(const char *text)
{
    sunk.emplace_back(text);
}

TEST(PeerNotices, EachWarningIsSaidOnceAndTheRestCountedAtTheEnd)
{
    MessageCapture capture;
    sunk.clear();
    STPPeerNotices notices("the test peer");
    for (int i = 0; i < 3; ++i)
        notices.warning("item %d of the wrong kind\n", 1);
    // Another text of the same kind is another warning: said too.
    notices.warning("item %d of the wrong kind\n", 2);
    notices.warning("bad block");
    notices.say("fixed", Sink, "said through the sink\n");
    notices.say("fixed", Sink, "said through the sink\n");
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"item 1 of the wrong kind\n", "item 2 of the wrong kind\n",
                                        "bad block"}));
    EXPECT_EQ(sunk, std::vector<std::string>{"said through the sink\n"});
    EXPECT_EQ(notices.unsaid(), 3u);

    capture.clear();
    sunk.clear();
    notices.endConnection();
    ASSERT_EQ(capture.all().size(), 1u);
    EXPECT_EQ(capture.all()[0].code, static_cast<uint32_t>(GEN_MSG_WARNING));
    EXPECT_EQ(capture.texts()[0], "2 more like this came from the test peer before its "
                                  "connection ended: item 1 of the wrong kind");
    EXPECT_EQ(sunk, std::vector<std::string>{"1 more like this came from the test peer before "
                                             "its connection ended: said through the sink"});

    // The next connection starts afresh; an end without repeats says nothing.
    capture.clear();
    notices.warning("item %d of the wrong kind\n", 1);
    notices.endConnection();
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"item 1 of the wrong kind\n"});
    EXPECT_EQ(notices.unsaid(), 0u);
}

// A peer that sends ever other faulty input draws a bounded number of lines
// on one connection: so many texts of a kind, so many warnings in all; the
// rest are counted, with the first of their kind or in all.
TEST(PeerNotices, OtherTextsAreSaidUpToABound)
{
    MessageCapture capture;
    STPPeerNotices notices("the test peer");
    const size_t perKind = STPPeerNotices::kMaxTextsPerKind;
    const size_t all = STPPeerNotices::kMaxWarnings;
    for (size_t i = 0; i < 1000; ++i)
        notices.warning("trigger text %d does not parse", static_cast<int>(i));
    EXPECT_EQ(capture.texts().size(), perKind);
    // Further kinds until the bound of all, then none.
    static const char *const kinds[] = {"%d a", "%d b", "%d c", "%d d", "%d e", "%d f", "%d g",
                                        "%d h", "%d i", "%d j", "%d k", "%d l"};
    for (const char *kind : kinds)
        for (int i = 0; i < 1000; ++i)
            notices.warning(kind, i);
    EXPECT_EQ(capture.texts().size(), all);
    EXPECT_EQ(notices.unsaid(), 13u * 1000 - all);

    capture.clear();
    notices.endConnection();
    const std::vector<std::string> &end = capture.texts();
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end[0], std::to_string(1000 - perKind) +
                          " more of this kind with other texts came from the test peer before "
                          "its connection ended, not shown: trigger text 0 does not parse");
    EXPECT_NE(end.back().find("more warnings of other kinds came from the test peer"),
              std::string::npos)
        << end.back();
    EXPECT_LE(end.size(), all + 1);
}

// The end lines tell the same text again from other texts of its kind
// that were not shown. Before, both were counted as "more like this" of
// the first text.
TEST(PeerNotices, RepeatsAndOtherTextsOfAKindAreCountedApart)
{
    MessageCapture capture;
    STPPeerNotices notices("the test peer");
    const int perKind = static_cast<int>(STPPeerNotices::kMaxTextsPerKind);
    for (int i = 0; i < perKind; ++i)
        notices.warning("trigger text %d does not parse", i);
    // The first text twice more, its kind's last said once more; three
    // texts of the kind past the bound.
    notices.warning("trigger text %d does not parse", 0);
    notices.warning("trigger text %d does not parse", 0);
    notices.warning("trigger text %d does not parse", perKind - 1);
    for (int i = 0; i < 3; ++i)
        notices.warning("trigger text %d does not parse", 100 + i);
    EXPECT_EQ(capture.texts().size(), static_cast<size_t>(perKind));
    EXPECT_EQ(notices.unsaid(), 6u);
    capture.clear();
    notices.endConnection();
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  "2 more like this came from the test peer before its connection ended: "
                  "trigger text 0 does not parse",
                  "3 more of this kind with other texts came from the test peer before its "
                  "connection ended, not shown: trigger text 0 does not parse",
                  "1 more like this came from the test peer before its connection ended: "
                  "trigger text " + std::to_string(perKind - 1) + " does not parse"}));
}

// A kind keeps its own copy of its key: a key made for the moment (the
// trigger-text translation keys by the text it says) names the kind after
// its buffer changed or went. Before, the kind kept the caller's pointer.
TEST(PeerNotices, AKindKeepsACopyOfItsKey)
{
    sunk.clear();
    STPPeerNotices notices("the test peer");
    char key[16] = "kind A";
    notices.say(key, Sink, "said through the sink");
    std::snprintf(key, sizeof key, "%s", "kind B");
    // The same kind and text: counted, not said.
    notices.say("kind A", Sink, "said through the sink");
    EXPECT_EQ(sunk, std::vector<std::string>{"said through the sink"});
    // Another kind, whose key now lies where the first one's did: said.
    notices.say(key, Sink, "said through the sink");
    EXPECT_EQ(sunk.size(), 2u);
    std::string *heapKey = new std::string(1000, 'k');
    notices.say(heapKey->c_str(), Sink, "a kind keyed by a text on the heap");
    delete heapKey;
    notices.say(std::string(1000, 'k').c_str(), Sink, "a kind keyed by a text on the heap");
    EXPECT_EQ(sunk.size(), 3u);
    EXPECT_EQ(notices.unsaid(), 2u);
}

TEST(PeerNotices, TheFirstTextIsRepeatedEscapedAndCutShort)
{
    MessageCapture capture;
    STPPeerNotices notices("the test peer");
    const std::string name = "\x1b[2J" + std::string(1000, 'n');
    notices.warning("no item named \"%s\"", name.c_str());
    notices.warning("no item named \"%s\"", name.c_str());
    capture.clear();
    notices.endConnection();
    ASSERT_EQ(capture.texts().size(), 1u);
    const std::string line = capture.texts()[0];
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_NE(line.find("no item named \"\\x1b[2J"), std::string::npos) << line;
    EXPECT_LT(line.size(), 400u) << line;

    // A caller that repeated the peer's text escaped, as messages do, is
    // quoted once: its escapes are not escaped again, nor cut in two.
    const struct {
        std::string peerText;
        std::string said;  // of the end line, behind its head
    } cases[] = {
        {"\x1b", "bad trigger text '\\x1b'"},
        {"C:\\dir\n", "bad trigger text 'C:\\\\dir\\n'"},
        // The cut falls on the escape: it goes whole.
        {std::string(81, 'a') + "\x1b" + std::string(300, 'z'),
         "bad trigger text '" + std::string(81, 'a') + "...(404 bytes)..." +
             std::string(99, 'z') + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        capture.clear();
        for (int i = 0; i < 2; ++i)
            notices.warning("bad trigger text '%s'", gen_excerpt(c.peerText, 1000).c_str());
        notices.endConnection();
        ASSERT_EQ(capture.texts().size(), 2u);
        EXPECT_EQ(capture.texts()[1], "1 more like this came from the test peer before its "
                                      "connection ended: " + c.said);
    }
}

// A virtual connection without handlers of its own: the defaults warn.
class NoticedIface : public STPSpecClass {
public:
    NoticedIface()
    {
        setInterface("Noticed", "r", "v", 0, iface::V1_FIELDS, iface::kFieldsV1, 3,
                     iface::kMsgsV1, 3, iface::kMsgsV1);
    }
    int32_t defaultLocalRN() override { return 1; }
    int32_t defaultRemoteRN() override { return 2; }
    void handleBinaryMessage(STPPacket *packet, STPPacket *, int32_t) override
    {
        // A reader of the message's field.
        BMsgGetU32(packet, 5);
    }
};

std::vector<uint8_t> PeerPacket(int32_t cls, int32_t message, const std::vector<uint8_t> &payload)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = cls;
    h.message = message;
    h.flags = STP_FLAG_ONE_WAY;
    return raw_packet(h, payload);
}

TEST(PeerNotices, WhatAPeerRepeatsIsSaidOncePerConnection)
{
    // A u32 field whose length word says 0.
    std::vector<uint8_t> emptyField = Bytes().tag(5, 0x20).word(0).word(0).v;
    const struct {
        const char *what;
        std::vector<uint8_t> packet;
        int sends;
        std::string said;
        int more;
    } rows[] = {
        {"a channel packet", PeerPacket(STP_CLASS_CHANNEL, 0, {1, 2, 3, 4}), 5,
         "Channels are not supported.\n", 4},
        {"a text message", PeerPacket(STP_CLASS_TEXT, 0, text_payload("")), 5,
         "unexpected stp ascii message\n", 4},
        {"a command message", PeerPacket(STP_CLASS_COMMAND, 0, text_payload("__action:0x1 ")),
         5, "unexpected stp command message\n", 4},
        {"a synchronisation while one is pending",
         PeerPacket(STP_CLASS_CONTROL, CTL_MID_SYNC, text_payload("")), 6,
         "Received synchronize when we already have a pending unhandled synchronize.\n", 4},
        {"a negotiation whose arrays have no count",
         PeerPacket(STP_CLASS_CONTROL, CTL_MID_NEGOTIATE,
                    text_payload("name:peer vstamp:\"1\" flags:0x0 tags:[ addr ] msgs:[ ] ")),
         5, "unspecified stp ascii array size\n", 4},
        {"a field of length 0", PeerPacket(STP_CLASS_BINARY, 0, emptyField), 5,
         "findTag: Length is 0\n", 4},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        NoticedIface *spec = new NoticedIface();
        spec->attachTransport(t.get(), 0, 0, 0);
        MessageCapture capture;
        std::vector<uint8_t> stream;
        for (int i = 0; i < row.sends; ++i)
            stream = stream + row.packet;
        partner.send(stream);
        t->handleRead(nullptr);
        take_output(t.get());
        EXPECT_TRUE(t->isConnected());
        EXPECT_EQ(capture.texts(), std::vector<std::string>{row.said});

        capture.clear();
        t->close(nullptr);
        std::string first = row.said;
        if (!first.empty() && first.back() == '\n')
            first.pop_back();
        EXPECT_EQ(capture.texts(),
                  std::vector<std::string>{std::to_string(row.more) +
                                           " more like this came from the in-process peer "
                                           "before its connection ended: " + first});
        spec->attachTransport(nullptr, 0, 0, 0);
        spec->release();
    }
}

// Reads, on each message of its own peer, a reply another transport
// received earlier: what the reply's fields cause is that other peer's.
class ReplyReadingIface : public NoticedIface {
public:
    std::vector<STPPacket *> held;
    void handleBinaryMessage(STPPacket *, STPPacket *, int32_t) override
    {
        ASSERT_FALSE(held.empty());
        BMsgGetU32(held.front(), 5);
        delete held.front();
        held.erase(held.begin());
    }
};

// Two replies that the peer of t sends, each with a u32 field of length 0,
// taken from t's reply queue unread.
std::vector<STPPacket *> TakeEmptyFieldReplies(FakePartner &partner, STPTransport *t)
{
    std::vector<uint8_t> emptyField = Bytes().tag(5, 0x20).word(0).word(0).v;
    std::vector<uint8_t> replies;
    for (uint32_t sequence : {9u, 10u}) {
        RawHeader h;
        h.sender = 2;
        h.receiver = 1;
        h.cls = STP_CLASS_REPLY;
        h.message = -1;
        h.answered = sequence;
        replies = replies + raw_packet(h, emptyField);
    }
    partner.send(replies);
    t->handleRead(nullptr);
    std::vector<STPPacket *> taken;
    for (uint32_t sequence : {9u, 10u}) {
        if (STPPacket *reply = t->takeReply(sequence))
            taken.push_back(reply);
    }
    return taken;
}

TEST(PeerNotices, AReplyReadLaterIsChargedToTheConnectionItCameOn)
{
    TransportRef a, b;
    FakePartner partnerA, partnerB;
    partnerA.attach(a.get());
    partnerB.attach(b.get());
    a->setPeerLabel("peer A");
    b->setPeerLabel("peer B");
    ReplyReadingIface *spec = new ReplyReadingIface();
    spec->attachTransport(a.get(), 0, 0, 0);

    // B's peer answers two calls, each reply with a u32 field of length 0;
    // nothing reads them yet.
    spec->held = TakeEmptyFieldReplies(partnerB, b.get());
    ASSERT_EQ(spec->held.size(), 2u);

    // They are read while A routes its own peer's messages.
    MessageCapture capture;
    std::vector<uint8_t> messages = PeerPacket(STP_CLASS_BINARY, 0, {});
    partnerA.send(messages + messages);
    a->handleRead(nullptr);
    take_output(a.get());
    EXPECT_TRUE(spec->held.empty());
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"findTag: Length is 0\n"});

    capture.clear();
    b->close(nullptr);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"1 more like this came from peer B before its connection "
                                       "ended: findTag: Length is 0"});
    capture.clear();
    a->close(nullptr);
    EXPECT_TRUE(capture.texts().empty());
    spec->attachTransport(nullptr, 0, 0, 0);
    spec->release();
}

// Replies read after their connection closed: what their fields cause is
// counted on that connection, and the count said when its transport goes.
TEST(PeerNotices, WhatIsCountedAfterTheCloseIsSaidAtTheEnd)
{
    MessageCapture capture;
    {
        TransportRef b;
        FakePartner partnerB;
        partnerB.attach(b.get());
        b->setPeerLabel("peer B");
        std::vector<STPPacket *> replies = TakeEmptyFieldReplies(partnerB, b.get());
        ASSERT_EQ(replies.size(), 2u);
        b->close(nullptr);
        EXPECT_TRUE(capture.texts().empty());
        for (STPPacket *reply : replies) {
            BMsgGetU32(reply, 5);
            delete reply;
        }
        EXPECT_EQ(capture.texts(), std::vector<std::string>{"findTag: Length is 0\n"});
        capture.clear();
    }
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"1 more like this came from peer B before its connection "
                                       "ended: findTag: Length is 0"});
}

// A connection attached to another transport is another peer's: what its
// own notices counted is said then, and they are its own only when asked
// for again.
TEST(PeerNotices, AConnectionAttachedElsewhereStartsAfresh)
{
    TransportRef a, b;
    NoticedIface *spec = new NoticedIface();
    spec->attachTransport(a.get(), 0, 0, 0);
    spec->useOwnNotices();
    spec->setPeerLabel("peer A");
    MessageCapture capture;
    for (int i = 0; i < 3; ++i)
        spec->peerNotices().warning("bad field\n");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"bad field\n"});
    capture.clear();
    spec->attachTransport(b.get(), 0, 0, 0);
    EXPECT_FALSE(spec->hasOwnNotices());
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{
                  "2 more like this came from peer A before its connection ended: bad field"});
    capture.clear();
    spec->peerNotices().warning("bad field\n");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"bad field\n"});
    spec->attachTransport(nullptr, 0, 0, 0);
    spec->release();
}

} // namespace
