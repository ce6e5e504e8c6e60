// Fuzz target: the message transport's reader. The input is what a peer
// sends: its first byte sets the size of the pieces in which the rest
// arrives; the packets delivered are read field by field as a listener
// would (which reads, decided by the payload itself), and some are
// postponed and offered again.
// Seeds: packets queued by the transport's own sender (newMessage and the
// buffer's put operations) to an in-process peer.
#include "fuzz_target.h"

#include <algorithm>

#include "base/genalloc.h"
#include "stp/stp_peer.h"

namespace {

struct ReadingListener : ResponseListener {
    bool deliverMessage(STPPacket *p, bool) override
    {
        // The payload's own bytes choose the reads.
        const int32_t h = p->headerLength();
        const uint8_t *choice = p->start + h;
        const int32_t n = std::min<int32_t>(p->payloadLength(), 16);
        for (int32_t i = 0; i < n; ++i) {
            switch (choice[i] % 11) {
            case 0: p->getU8(); break;
            case 1: p->getU16(); break;
            case 2: p->getU32(); break;
            case 3: p->getU64(); break;
            case 4: gen_free_hook(p->getString()); break;
            case 5: p->getStringRef(); break;
            case 6: {
                uint32_t count = 0;
                gen_free_hook(p->getCountedBlock(count, 1 + choice[i] % 8));
                break;
            }
            case 7: {
                uint64_t dst[4];
                p->getBlock(dst, choice[i] % 5, 8);
                break;
            }
            case 8: p->skip(static_cast<int32_t>(choice[i] % 64) - 32); break;
            case 9: p->limit(choice[i]); break;
            default: {
                uint32_t off = choice[i];
                gen_free_hook(p->getStringAt(off));
                p->getU64At(off);
                break;
            }
            }
        }
        if (n > 0 && choice[0] % 5 == 0 && !p->delayed) {
            p->delayed = 1;
            return false;
        }
        return true;
    }
    const char *groupName() override { return "Fuzz"; }
    const char *messageName(STPPacket *) override { return nullptr; }
};

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    const int32_t classes[] = {STP_CLASS_CONTROL, STP_CLASS_BINARY, STP_CLASS_TEXT};
    for (int k = 0; k < 3; ++k) {
        TransportRef t;
        FakePartner partner;
        partner.attach(t.get());
        for (int m = 0; m <= k; ++m) {
            STPPacket *p = t->newMessage(1, 2, classes[(k + m) % 3], 3 + m,
                                         m % 2 ? STP_FLAG_REPLY_WANTED : STP_FLAG_ONE_WAY);
            p->putU32(0x12345678u + m);
            p->putString("text");
            p->putU64(0x1122334455667788ull);
            const uint16_t words[] = {1, 2, 3};
            p->putCountedBlock(words, 3, 2);
            STPErrorInfo error;
            t->sendWithoutWaiting(p, 1, &error);
            delete p;
        }
        std::vector<uint8_t> bytes = pending_output(*t.get());
        out.push_back(std::string(1, static_cast<char>(k * 17 + 5)) +
                      std::string(bytes.begin(), bytes.end()));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0];
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    ReadingListener listeners[4];
    int k = 0;
    for (int32_t receiver : {1, 2})
        for (int32_t cls : {STP_CLASS_CONTROL, STP_CLASS_BINARY})
            t->addListener(2, receiver, &listeners[k++], cls);
    for (size_t pos = 1; pos < size && t->isConnected(); pos += piece) {
        const size_t n = std::min(piece, size - pos);
        partner.send(std::vector<uint8_t>(data + pos, data + pos + n));
        STPErrorInfo error;
        t->handleRead(&error);
    }
    t->processInput(nullptr);
    t->deliverUnclaimed(2, 3, STP_CLASS_TEXT);
    delete t->takeReply(2);
    for (ReadingListener &l : listeners)
        t->removeListener(&l);
    return 0;
}
