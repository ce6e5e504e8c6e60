// Packet byte images: what the transport puts on the wire and how it reads
// headers of other lengths back.
#include <vector>

#include <gtest/gtest.h>

#include "stp_peer.h"

namespace {

using PacketTest = StpTest;

// Reads whole little-endian words; one to three bytes left over at the end are dropped.
std::vector<uint32_t> words_of(const std::vector<uint8_t> &bytes)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        w.push_back(get_le32(bytes.data() + i));
    return w;
}

TEST_F(PacketTest, FirstPacketImageOfANewTransport)
{
    TransportRef t;
    STPPacket p(5, 6, STP_CLASS_BINARY, 9, 0, STP_FLAG_REPLY_WANTED | 0x20, 0x00030004, 2);
    p.putU32(0xABCDEF01);
    // enqueueMessage() returns the sequence it assigned; the first one on a new transport is 2.
    EXPECT_EQ(t->enqueueMessage(&p), 2u);
    std::vector<uint32_t> w = words_of(pending_output(*t.get()));
    // Header, the payload word, the trailing zero word.
    ASSERT_EQ(w.size(), 13u);
    // The payload length of 8 counts the trailing zero word along with the data word. The fifth
    // word, 2, is the assigned sequence, and 0x21 combines the reply flag with 0x20.
    EXPECT_EQ(w, (std::vector<uint32_t>{44, 8, 5, 6, 2, 0, 15, 9, 0x21, 0x00030004, 2,
                                        0xABCDEF01, 0}));
}

TEST_F(PacketTest, EmptyPayloadTravelsAsOneZeroWord)
{
    TransportRef t;
    STPPacket p(1, 2, STP_CLASS_SYNC, 0, 0, 0, 0, 1);
    t->enqueueMessage(&p);
    std::vector<uint8_t> out = pending_output(*t.get());
    // 44 header bytes plus the zero word; the length word is 4 and not 0.
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(get_le32(out.data() + 4), 4u);
    EXPECT_EQ(get_le32(out.data() + 44), 0u);
}

TEST_F(PacketTest, UnalignedPayloadEndIsAlignedBeforeTheZeroWord)
{
    TransportRef t;
    STPPacket p(1, 2, STP_CLASS_TEXT, 1, 0, 2, 0, 1);
    p.putText("abcde");
    t->enqueueMessage(&p);
    std::vector<uint8_t> out = pending_output(*t.get());
    // 5 bytes, 3 pad bytes, the zero word.
    ASSERT_EQ(out.size(), 44u + 12u);
    // The padding and the zero word are both counted in the payload length: 5 + 3 + 4 = 12.
    EXPECT_EQ(get_le32(out.data() + 4), 12u);
    // Byte 49 is the first after the text, 44 + 5. The remaining 7 bytes, padding and zero word,
    // must all be zero.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 49, out.end()), std::vector<uint8_t>(7, 0));
}

TEST_F(PacketTest, SequenceWrapsToOneAndClosingRestartsIt)
{
    FakePartner partner;
    TransportRef t;
    partner.attach(t.get());
    STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, 2, 0, 1);
    EXPECT_EQ(t->enqueueMessage(&p), 2u);
    EXPECT_EQ(t->enqueueMessage(&p), 3u);
    // Puts the counter just below its end, so the next two packets get 0xFFFFFFFF and 1. Zero is
    // skipped because it is the failure value of enqueueMessage() and means "answers nothing" in a
    // header.
    STPTransportTestAccess::setLastSequence(t.get(), 0xFFFFFFFE);
    EXPECT_EQ(t->enqueueMessage(&p), 0xFFFFFFFFu);
    EXPECT_EQ(t->enqueueMessage(&p), 1u);
    std::vector<uint8_t> out = pending_output(*t.get());
    // Each packet here is 48 bytes, so this steps back to the start of the last one and reads its
    // sequence word at byte 16.
    EXPECT_EQ(get_le32(out.data() + out.size() - 48 + 16), 1u);
    t->close(nullptr);
    EXPECT_TRUE(t->isDead());
    // Closing resets the counter as for a new transport, and a sequence is still assigned although
    // the transport is dead.
    EXPECT_EQ(t->enqueueMessage(&p), 2u);
}

TEST_F(PacketTest, ZeroClassIsRefused)
{
    TransportRef t;
    STPPacket p(1, 2, 0, 1, 0, 2, 0, 1);
    // Zero reports the failure, the details are left in the transport's own error record, and
    // nothing reaches the output buffer.
    EXPECT_EQ(t->enqueueMessage(&p), 0u);
    EXPECT_EQ(t->getError()->code, STP_ERR_STATE);
    EXPECT_STREQ(t->getError()->text, "[enqueueMessage]: invalid message header");
    EXPECT_EQ(t->outputBuffer().length, 0);
}

TEST_F(PacketTest, ReceivedHeadersOfOtherLengths)
{
    struct Case {
        uint32_t headerLength;
        uint32_t expectChain;
        uint32_t expectDepth;
    } cases[] = {
        {32, 0, 0},           // words 8..10 missing: flags, chain, depth read 0
        {36, 0, 0},           // flags present, chain and depth not
        {44, 0x00010002, 3},
        {128, 0x00010002, 3}, // words 11..31 ignored
    };
    for (const Case &c : cases) {
        RawHeader h;
        h.headerLength = c.headerLength;
        h.flags = STP_FLAG_LAYOUT64 | 1;
        h.chain = 0x00010002;
        h.depth = 3;
        std::vector<uint8_t> payload = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        std::vector<uint8_t> img = raw_packet(h, payload);
        // Whatever the header length, the payload must be found right behind it, so all read
        // positions are expected at headerLength.
        STPPacket p(img.data(), static_cast<int32_t>(c.headerLength), 8);
        EXPECT_EQ(p.callChain(), c.expectChain) << c.headerLength;
        EXPECT_EQ(p.depth(), c.expectDepth) << c.headerLength;
        EXPECT_EQ(p.packetClass(), 15);
        EXPECT_EQ(p.readOffset(), static_cast<int32_t>(c.headerLength));
        EXPECT_EQ(p.fieldScopeStart, c.headerLength);
        EXPECT_EQ(p.fieldScopeEnd, c.headerLength + 8);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(p.textNext), p.start + c.headerLength);
        // Flag 0x200 (when the header carries the flags word) switches the
        // payload to the 64-bit word order.
        bool wide = c.headerLength >= 36;
        EXPECT_EQ(p.layout64, wide ? 1 : 0);
        // The words in memory are 0x44332211 and 0x88776655. In the wide layout the first is the
        // low half, otherwise the high half. With a 32-byte header the flag is not read, so the
        // narrow order applies although the flag was set.
        EXPECT_EQ(p.getU64(), wide ? 0x8877665544332211ull : 0x4433221188776655ull);
    }
}

TEST_F(PacketTest, NewMessageAndReplyCarryTheCallIdentity)
{
    TransportRef t;
    // The origin becomes the upper 16 bits of a chain; the lower 16 hold the call number.
    STPSetCallOrigin(0x0042);
    STPPacket *a = t->newMessage(1, 2, STP_CLASS_BINARY, 4, 2);
    STPPacket *b = t->newMessage(1, 2, STP_CLASS_BINARY, 4, 2);
    // Outside any call: consecutive call numbers, depth 1.
    EXPECT_EQ(a->callChain() >> 16, 0x42u);
    // The next number is the previous one plus 1, with 65535 followed by 1; the formula holds even
    // if the counter wraps between the two calls.
    EXPECT_EQ((b->callChain() & 0xFFFF), (a->callChain() & 0xFFFF) % 0xFFFF + 1);
    EXPECT_EQ(a->depth(), 1u);
    EXPECT_EQ(a->answeredSequence(), 0u);
    // Inside a delivered request: the request's chain, next depth for a new
    // call, the same depth for the reply.
    STPIncrementMessageDepth();
    STPPushCallContext(0x00070009, 4, 1);
    STPPacket *nested = t->newMessage(1, 2, STP_CLASS_BINARY, 4, 1);
    STPPacket *reply = t->newReply(1, 2, 77, 0);
    EXPECT_EQ(nested->callChain(), 0x00070009u);
    EXPECT_EQ(nested->depth(), 5u);
    EXPECT_EQ(reply->callChain(), 0x00070009u);
    EXPECT_EQ(reply->depth(), 4u);
    EXPECT_EQ(reply->packetClass(), -1);
    EXPECT_EQ(reply->messageNumber(), -1);
    EXPECT_EQ(reply->answeredSequence(), 77u);
    // Undone in reverse order, and the origin is reset, so that no call context is left for the
    // tests that follow.
    STPPopCallContext();
    STPDecrementMessageDepth();
    STPSetCallOrigin(0);
    delete a;
    delete b;
    delete nested;
    delete reply;
}

TEST_F(PacketTest, CallNumbersWrapPastZero)
{
    TransportRef t;
    uint32_t last = 0;
    // 65535 numbers per cycle: after 65535 comes 1, never 0.
    for (int i = 0; i < 65536 + 2; ++i) {
        STPPacket *p = t->newMessage(1, 2, STP_CLASS_BINARY, 1, 2);
        uint32_t n = p->callChain() & 0xFFFF;
        EXPECT_NE(n, 0u);
        if (last == 65535) {
            EXPECT_EQ(n, 1u);
        }
        last = n;
        delete p;
    }
}

}  // namespace
