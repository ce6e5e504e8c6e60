// Seeded mutation of received byte streams: whatever a peer sends, the
// packet reader and the buffer reads behind it must neither crash, hang,
// over-read nor allocate beyond what arrived. Run under the address
// sanitizer build as well.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "stp_peer.h"

namespace {

// Reads a delivered packet's payload with a random mix of buffer reads, as
// field readers would, and sometimes postpones it.
struct ProbingListener : ResponseListener {
    // Shared with the stream builder, so one seed fixes both the bytes and the reads made on them.
    // It must be set before any delivery.
    std::mt19937 *rng = nullptr;
    // Counts offers, so a postponed packet that is offered again counts twice.
    int delivered = 0;

    bool deliverMessage(STPPacket *p, bool) override
    {
        ++delivered;
        int32_t h = p->headerLength();
        int32_t n = p->payloadLength();
        EXPECT_GE(h, STP_MIN_HEADER_BYTES);
        EXPECT_LE(h, STP_MAX_HEADER_BYTES);
        EXPECT_EQ(h % 4, 0);
        EXPECT_GE(n, 0);
        EXPECT_EQ(p->capacity(), h + n);
        // A packet offered again was read at its earlier offer.
        if (!p->delayed) {
            EXPECT_EQ(p->readOffset(), h);
        }
        std::mt19937 &r = *rng;
        // Twelve reads often ask for more than a small payload holds. Running dry must be
        // harmless, whatever the order of the reads.
        for (int i = 0; i < 12; ++i) {
            switch (r() % 12) {
            case 0: p->getU8(); break;
            case 1: p->getU16(); break;
            case 2: p->getU32(); break;
            case 3: p->getU64(); break;
            // The string belongs to the caller, as do the blocks of getStringAt and
            // getCountedBlock, and is freed at once to keep 4000 iterations from leaking.
            case 4: gen_free_hook(p->getString()); break;
            case 5: {
                // Points into the packet itself and is not freed. Its terminator must lie before
                // writePos; if it did not, strlen would run past the data.
                const char *s = p->getStringRef();
                if (s) {
                    EXPECT_LT(s + strlen(s), reinterpret_cast<const char *>(p->writePos));
                }
                break;
            }
            case 6: {
                uint32_t count = 0;
                static const int32_t sizes[] = {1, 2, 3, 4, 8};
                void *block = p->getCountedBlock(count, sizes[r() % 5]);
                // The count comes from the packet and may be any number. Each element takes at
                // least one byte, so an accepted count can never exceed the packet's size.
                EXPECT_LE(static_cast<int64_t>(count), static_cast<int64_t>(h + n));
                gen_free_hook(block);
                break;
            }
            case 7: {
                // Holds 32 bytes, just enough for the largest request below: 4 elements of 8
                // bytes.
                uint64_t dst[4];
                p->getBlock(dst, static_cast<int32_t>(r() % 5), 8);
                break;
            }
            // Ranges from -32 to 31, so backward skips are tried as well.
            case 8: p->skip(static_cast<int32_t>(r() % 64) - 32); break;
            case 9: p->limit(static_cast<int32_t>(r() % 256)); break;
            case 10: {
                // Reaches up to 15 bytes past the end: with a 44-byte header and no payload the
                // offsets run from 0 to 59.
                uint32_t off = r() % (static_cast<uint32_t>(h + n) + 16);
                gen_free_hook(p->getStringAt(off));
                p->getU64At(off);
                break;
            }
            // Flips the layout between reads, so later reads also meet data written for the other
            // layout.
            default: p->layout64 ^= 1; break;
            }
            EXPECT_LE(p->readPos, p->capacityEnd);
        }
        if (r() % 5 != 0)
            return true;
        // Marks the packet for its next offer, when the read offset is no longer at the start of
        // the payload and must not be checked.
        p->delayed = 1;
        return false;
    }
    const char *groupName() override { return "Fuzz"; }
    const char *messageName(STPPacket *) override { return nullptr; }
};

// Builds one to four well-formed packets. Starting from valid framing lets many mutated streams
// get past the header checks and reach the listeners.
std::vector<uint8_t> seed_stream(std::mt19937 &r)
{
    static const int32_t classes[] = {4, 5, 6, 12, 13, 14, 15, -1, 99};
    std::vector<uint8_t> out;
    int packets = 1 + static_cast<int>(r() % 4);
    for (int i = 0; i < packets; ++i) {
        RawHeader h;
        // Gives the multiples of 4 from 32 to 128.
        h.headerLength = 32 + 4 * (r() % 25);
        h.cls = classes[r() % 9];
        h.sender = 2;
        h.receiver = 1 + static_cast<int32_t>(r() % 2);
        // Only class -1 answers something, with 2, 3 or 4; the takeReply(2) at the end of an
        // iteration can therefore find some of them.
        h.answered = h.cls == -1 ? 2 + r() % 3 : 0;
        h.flags = (r() % 2) ? STP_FLAG_LAYOUT64 | 1 : 1;
        std::vector<uint8_t> payload;
        // Length-prefixed items, so that the reads meet plausible counts.
        int items = static_cast<int>(r() % 4);
        for (int k = 0; k < items; ++k) {
            // With length 3 the item is the count 3, then 'a', 'b' and 0, then one zero byte of
            // padding: 8 bytes in all. Length 0 leaves the bare count.
            uint32_t len = r() % 12;
            put_le32(payload, len);
            for (uint32_t b = 0; b < len; ++b)
                payload.push_back(static_cast<uint8_t>(b == len - 1 ? 0 : 'a' + b));
            while (payload.size() % 4)
                payload.push_back(0);
        }
        out = out + raw_packet(h, payload);
    }
    return out;
}

void mutate_packet(std::vector<uint8_t> &s, std::mt19937 &r)
{
    static const uint32_t words[] = {0,          1,          4,          32,         44,
                                     128,        129,        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                     0x01000000, 0x01000001, 0xFFFFFFFC, 30};
    int edits = 1 + static_cast<int>(r() % 4);
    // Stops once a cut or an erase has emptied the stream, because the modulo below needs a size
    // above zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = r() % s.size();
        switch (r() % 6) {
        case 0: s[at] ^= static_cast<uint8_t>(1u << (r() % 8)); break;
        case 1: s[at] = static_cast<uint8_t>(r()); break;
        case 2: {
            uint32_t w = words[r() % (sizeof words / sizeof words[0])];
            // Rounds down to a multiple of 4, for example 14 to 12, so that whole words are hit as
            // long as no earlier edit has shifted the stream. The loop also stops at the end of a
            // stream whose last word is incomplete.
            size_t base = at & ~static_cast<size_t>(3);
            for (size_t i = 0; i < 4 && base + i < s.size(); ++i)
                s[base + i] = static_cast<uint8_t>(w >> (8 * i));
            break;
        }
        // Moves everything behind it by one byte, so the headers of later packets are read out of
        // step.
        case 3: s.insert(s.begin() + static_cast<long>(at), static_cast<uint8_t>(r())); break;
        case 4: s.erase(s.begin() + static_cast<long>(at)); break;
        default: s.resize(at); break;
        }
    }
}

using FuzzTest = StpTest;

TEST_F(FuzzTest, MutatedStreamsNeverBreakTheReader)
{
    // A fixed seed, and std::mt19937 has a standardised output, so a failing iteration can be
    // repeated.
    std::mt19937 r(20240611);
    int closed = 0;
    int delivered = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        std::vector<uint8_t> stream = seed_stream(r);
        mutate_packet(stream, r);
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        // One listener for each pair of two receivers and two classes. Packets of other classes
        // find no listener here.
        ProbingListener listeners[4];
        int k = 0;
        for (int32_t receiver : {1, 2}) {
            for (int32_t cls : {STP_CLASS_CONTROL, STP_CLASS_BINARY}) {
                listeners[k].rng = &r;
                t->addListener(2, receiver, &listeners[k++], cls);
            }
        }
        // Arrives in random pieces.
        size_t pos = 0;
        while (pos < stream.size() && t->isConnected()) {
            // Pieces of 1 to 64 bytes split headers and payloads at arbitrary places, so the
            // reader must resume from partial input.
            size_t piece = std::min(stream.size() - pos, static_cast<size_t>(1 + r() % 64));
            partner.send(std::vector<uint8_t>(stream.begin() + static_cast<long>(pos),
                                              stream.begin() + static_cast<long>(pos + piece)));
            pos += piece;
            STPErrorInfo error;
            t->handleRead(&error);
            // Bad input may fail in one way only: this code with this text.
            if (error.failed()) {
                EXPECT_EQ(error.code, STP_ERR_SOCKET);
                EXPECT_STREQ(error.text, "[handleRead]: remote host sent invalid packet");
            }
            EXPECT_LE(t->inputBuffer().capacity, 4 * STPTransport::kDefaultBufferSize);
        }
        if (t->isDead())
            ++closed;
        // Offers the postponed packets once more, which exercises reads that start in the middle
        // of a packet.
        t->processInput(nullptr);
        t->deliverUnclaimed(2, 3, STP_CLASS_TEXT);
        // The reply becomes the caller's. Deleting a null pointer does nothing, so no check is
        // needed when there is none.
        delete t->takeReply(2);
        for (ProbingListener &l : listeners) {
            delivered += l.delivered;
            // The listeners are destroyed before the transport, so it must let go of them first.
            t->removeListener(&l);
        }
    }
    // Both outcomes were reached: the mutations are neither all harmless nor
    // all fatal.
    EXPECT_GT(closed, 100);
    EXPECT_GT(delivered, 1000);
}

TEST_F(FuzzTest, HugeLengthsCostNothing)
{
    // A header promising 2 GiB, 16 MiB + 1 and exactly the largest payload
    // accepted: only the last is waited for, and only its bytes are kept.
    for (int32_t payload : {INT32_MAX, STPTransport::kMaxPayloadBytes + 1}) {
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        RawHeader h;
        h.payloadLength = payload;
        // Only the header is sent. The length in it has to be enough to close the connection,
        // without waiting for any payload.
        partner.send(raw_packet(h));
        t->handleRead(nullptr);
        EXPECT_TRUE(t->isDead()) << payload;
    }
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    RawHeader h;
    h.payloadLength = STPTransport::kMaxPayloadBytes;
    partner.send(raw_packet(h) + std::vector<uint8_t>(1000, 0));
    t->handleRead(nullptr);
    EXPECT_TRUE(t->isConnected());
    // About 16 MiB are announced but only 1000 bytes have come. The buffer may grow with what
    // arrived, not with what was promised.
    EXPECT_LE(t->inputBuffer().capacity, 2 * STPTransport::kDefaultBufferSize + 2048);
}

}  // namespace
