// The dispatcher under mutated requests of all 22 messages: fields of each
// request at random (stores and target data included), then bytes flipped,
// words replaced by extreme values or tags of the array fields, cut short or
// repeated. Whatever arrives, nothing crashes, reads out of bounds or leaks
// (the sanitizers watch).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "base/message_capture.h"
#include "traceserv_fixture.h"

namespace {

using Rng = std::mt19937;

// The bytes that put writes for r as field id, without the end marker.
template <class R>
void append_record(Msg &m, int32_t id, const R &r, void (*put)(const R *, STPPacket *))
{
    std::unique_ptr<STPPacket> p(ts_new_message());
    DbsPutRecord(p.get(), id, &r, put);
    std::vector<uint8_t> bytes = sent_payload(p.get());
    bytes.resize(bytes.size() - 4);
    m.b.v.insert(m.b.v.end(), bytes.begin(), bytes.end());
}

void random_store(Msg &m, int32_t id, Rng &rng)
{
    TraceConfigItems s;
    const char *choices[] = {"a", "b", "c"};
    const int32_t ints[] = {1, 2, 3};
    for (uint32_t n = rng() % 4; n > 0; --n) {
        std::string name = "i" + std::to_string(rng() % 5);
        switch (rng() % 4) {
        case 0: s.addBool(name.c_str(), rng() & 1, rng() & 1); break;
        case 1: s.addNum(name.c_str(), rng(), false); break;
        case 2: s.addString(name.c_str(), rng() % 2 ? "t" : nullptr, false); break;
        default: s.addChoice(name.c_str(), static_cast<int32_t>(rng() % 4), choices, "b",
                             rng() % 2 ? ints : nullptr);
        }
    }
    append_record(m, id, s, TraceConfigItemsPut);
}

void random_target(Msg &m, int32_t id, Rng &rng)
{
    TraceTargetData d;
    TraceTargetDataInit(&d);
    d.arch = rng() % 48;
    for (size_t i = 0; i < sizeof d.u; ++i)
        reinterpret_cast<uint8_t *>(&d.u)[i] = static_cast<uint8_t>(rng());
    append_record(m, id, d, TraceTargetDataPut);
}

int32_t field_id(const std::string &name)
{
    for (int32_t i = 0; i < TS1_FIELD_COUNT; ++i)
        if (name == TraceServ1FieldNames[i])
            return i;
    return 1;
}

// Each request field of message index's signature with a random value.
Msg random_request(int32_t index, Rng &rng)
{
    std::string sig = TraceServ1_dbserver_msgTable[index].signature;
    size_t bar = sig.find("| ");
    if (bar != std::string::npos)
        sig.erase(bar);
    Msg m;
    for (const auto &[name, type] : signature_fields(sig)) {
        int32_t id = field_id(name);
        if (type == "%u1%")
            m.u8(id, static_cast<uint8_t>(rng()));
        else if (type == "%u4%")
            m.u32(id, rng() % 4 ? rng() % 8 : rng());
        else if (type == "%u8%")
            m.u64(id, TsTest64(rng));
        else if (type == "%str%")
            m.str(id, rng() % 3 ? "text" : nullptr);
        else if (name == "items")
            random_store(m, id, rng);
        else
            random_target(m, id, rng);
    }
    return m;
}

TEST(TraceDispatchFuzz, MutatedRequestsOfEveryMessage)
{
    Rng rng(37037);
    MessageCapture quiet;
    std::unique_ptr<TsLink> l(new TsLink);
    // The handlers hand back what the dispatcher must free.
    auto arm = [](TsLink &link) {
        link.link->on_TraceGetOpcodes = [](int32_t, int32_t, int32_t, uint64_t, int32_t &,
                                           uint64_t &, int32_t &length, uint8_t *&data) {
            length = 2;
            data = static_cast<uint8_t *>(gen_calloc_hook(2, 1));
        };
        link.link->on_TraceSetConfigItems = [](int32_t, const TraceConfigItems &items, bool,
                                               bool, int32_t &, bool &,
                                               TraceConfigItems &out) { out = items; };
        link.link->on_TraceStart = [](int32_t, bool, int32_t &, TraceConfigItems &changed) {
            changed.addNum("n", 1, false);
        };
    };
    arm(*l);
    int answered = 0;
    for (int round = 0; round < 3000; ++round) {
        int32_t index = static_cast<int32_t>(rng() % (TS1_RECV_COUNT + 1));
        if (index == TS1_RECV_COUNT)
            index = static_cast<int32_t>(rng());
        Msg m = random_request(index < 0 || index >= TS1_RECV_COUNT ? 0 : index, rng);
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
        if (l->t->isDead()) {  // a packet that failed the payload check closed the link
            l.reset(new TsLink);
            arm(*l);
        }
    }
    EXPECT_GT(answered, 1500);
}

}  // namespace
