// The dispatcher under mutated requests: well-formed requests of every
// message, their fields filled at random, then bytes flipped, words replaced
// by extreme values, cut short or repeated. Whatever arrives, the dispatcher
// neither crashes, reads out of bounds nor leaks (the sanitizers watch), and
// a count that lies allocates no more than the message carries.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "base/message_capture.h"
#include "dispatch_cases.h"

namespace {

using namespace dispatch_cases;

TEST(DispatchFuzz, MutatedRequestsOfEveryMessage)
{
    std::vector<RecordWriter> records = record_writers();
    Rng rng(20261213);
    MessageCapture quiet;  // invalid entity types and the like are reported
    std::unique_ptr<DbsLink> l(new DbsLink);
    int answered = 0;
    for (int round = 0; round < 3000; ++round) {
        int32_t index = static_cast<int32_t>(rng() % (DBS1_RECV_COUNT + 1));
        if (index == DBS1_RECV_COUNT)
            index = static_cast<int32_t>(rng());
        Msg m = random_request(index < 0 || index >= DBS1_RECV_COUNT ? 0 : index, rng, records);
        if (round % 4)
            mutate_payload(m.b.v, rng);
        while (m.b.v.size() % 4)
            m.b.v.push_back(0);
        RawHeader h;
        h.cls = STP_CLASS_BINARY;
        h.message = index;
        h.flags = STP_FLAG_REPLY_WANTED;
        h.sequence = 1000 + static_cast<uint32_t>(round);
        l->partner.send(raw_packet(h, m.bytes()));
        l->t->handleRead(nullptr);
        answered += static_cast<int>(take_output(l->t.get()).size());
        l->recvLog.lines.clear();
        l->sendLog.lines.clear();
        quiet.clear();
        if (l->t->isDead())  // a packet that failed the payload check closed the link
            l.reset(new DbsLink);
    }
    // Most requests were well-formed enough to be answered.
    EXPECT_GT(answered, 1500);
}

}  // namespace
