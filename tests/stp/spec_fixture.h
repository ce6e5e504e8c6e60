// Test side of the marshalling and virtual-connection tests: received
// packets built from bytes the test writes itself, a splitter for the bytes
// a transport queued, a small interface class with two versions of its
// tables, and a log that keeps its lines.
#ifndef OSTRIX_TESTS_STP_SPEC_FIXTURE_H
#define OSTRIX_TESTS_STP_SPEC_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "stp/stp_log.h"
#include "stp/stp_specclass.h"
#include "stp_peer.h"

// ---- Raw payloads -----------------------------------------------------------------

// Appends little-endian words and bytes to a payload under construction.
struct Bytes {
    std::vector<uint8_t> v;

    Bytes &word(uint32_t w)
    {
        put_le32(v, w);
        return *this;
    }
    Bytes &tag(int32_t id, uint32_t type) { return word((static_cast<uint32_t>(id) << 8) | type); }
    Bytes &bytes(std::initializer_list<uint8_t> b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes &text(const std::string &s, bool withNul)
    {
        v.insert(v.end(), s.begin(), s.end());
        if (withNul)
            v.push_back(0);
        return *this;
    }
    Bytes &pad()
    {
        while (v.size() % 4)
            v.push_back(0);
        return *this;
    }
    size_t size() const { return v.size(); }
};

// A packet as the transport builds it from received bytes: the test's own
// header words and payload.
inline std::unique_ptr<STPPacket> received(const std::vector<uint8_t> &payload,
                                           uint32_t flags = 1, int32_t cls = STP_CLASS_BINARY)
{
    RawHeader h;
    h.flags = flags;
    h.cls = cls;
    std::vector<uint8_t> wire = raw_packet(h, payload);
    return std::make_unique<STPPacket>(wire.data(), 44, static_cast<int32_t>(payload.size()));
}

inline std::unique_ptr<STPPacket> received_text(const std::string &text, int32_t cls,
                                                bool zeroWord = true)
{
    std::vector<uint8_t> payload(text.begin(), text.end());
    if (zeroWord) {
        while (payload.size() % 4)
            payload.push_back(0);
        put_le32(payload, 0);
    }
    return received(payload, 2, cls);
}

// The payload of a packet built here, as it goes on the wire (trailing
// zero word included).
inline std::vector<uint8_t> sent_payload(STPPacket *packet)
{
    packet->finishForSend(5);
    int32_t h = 0;
    int32_t n = 0;
    const uint8_t *bytes = packet->wireBytes(&h, &n);
    return std::vector<uint8_t>(bytes + h, bytes + h + n);
}

// The received image of a packet built here: what the peer would read.
inline std::unique_ptr<STPPacket> reread(STPPacket *packet)
{
    packet->finishForSend(5);
    int32_t h = 0;
    int32_t n = 0;
    const uint8_t *bytes = packet->wireBytes(&h, &n);
    return std::make_unique<STPPacket>(bytes, h, n);
}

// ---- Packets a transport queued --------------------------------------------------------

struct WirePacket {
    uint32_t header[11] = {};
    std::vector<uint8_t> payload;

    // The payload up to its first NUL, as text.
    std::string text() const
    {
        size_t n = 0;
        while (n < payload.size() && payload[n] != 0)
            ++n;
        return std::string(payload.begin(), payload.begin() + static_cast<long>(n));
    }
};

// Cuts a byte stream into packets, reading the header words itself.
inline std::vector<WirePacket> split_packets(const std::vector<uint8_t> &stream)
{
    std::vector<WirePacket> out;
    size_t pos = 0;
    while (pos + 8 <= stream.size()) {
        uint32_t h = get_le32(&stream[pos]);
        uint32_t n = get_le32(&stream[pos + 4]);
        if (h < 32 || pos + h + n > stream.size())
            break;
        WirePacket p;
        for (uint32_t i = 0; i < 11 && 4 * i < h; ++i)
            p.header[i] = get_le32(&stream[pos + 4 * i]);
        p.payload.assign(stream.begin() + static_cast<long>(pos + h),
                         stream.begin() + static_cast<long>(pos + h + n));
        out.push_back(std::move(p));
        pos += (h + n + 3) & ~3u;
    }
    return out;
}

// Takes what an in-process transport queued for its partner (the partner
// consumes it, as a real one would).
inline std::vector<WirePacket> take_output(STPTransport *t)
{
    std::vector<WirePacket> out = split_packets(pending_output(*t));
    int32_t *start = nullptr;
    int32_t *length = nullptr;
    int32_t *capacity = nullptr;
    uint8_t **data = nullptr;
    t->getOutputBufferFields(&start, &length, &capacity, &data);
    *start = 0;
    *length = 0;
    return out;
}

// A text payload the test writes: the text, padding and the zero word.
inline std::vector<uint8_t> text_payload(const std::string &text)
{
    std::vector<uint8_t> p(text.begin(), text.end());
    while (p.size() % 4)
        p.push_back(0);
    put_le32(p, 0);
    return p;
}

// ---- Switches ------------------------------------------------------------------------------

// Sets a run-time switch for a scope.
class SwitchSetting {
public:
    SwitchSetting(const char *name, uint8_t value)
    {
        GSwitch_RegisterAll();
        gsw_ = GSwitch_Find(name);
        EXPECT_NE(gsw_, nullptr) << name;
        if (gsw_) {
            saved_ = gsw_->value;
            GSwitch_Set(gsw_, value, GSW_SOURCE_RUNTIME);
        }
    }
    ~SwitchSetting()
    {
        if (gsw_)
            GSwitch_Set(gsw_, saved_, GSW_SOURCE_RUNTIME);
    }
    SwitchSetting(const SwitchSetting &) = delete;
    SwitchSetting &operator=(const SwitchSetting &) = delete;

private:
    GSwitch *gsw_ = nullptr;
    uint8_t saved_ = 1;
};

// ---- Logs ----------------------------------------------------------------------------------

// Keeps every finished line.
struct LineLog : STPLog {
    std::vector<std::string> lines;
    void writeLine(const char *text) override { lines.emplace_back(text); }
};

// ---- A test interface ------------------------------------------------------------------------
//
// Two versions of one interface whose two sides accept the same messages.
// Version 2 added the field "flags" and the messages "Attach" and "Reset";
// "flags" and "Attach" sort before names version 1 has, so the field ids and
// message numbers of the two versions differ for most names.

namespace iface {

// Field indices of version 1 and version 2.
enum V1Field { V1_ADDR, V1_NAME, V1_PID, V1_VALUE, V1_FIELDS };
enum V2Field { V2_ADDR, V2_FLAGS, V2_NAME, V2_PID, V2_VALUE, V2_FIELDS };

inline const char *const kFieldsV1[] = {"addr", "name", "pid", "value"};
inline const char *const kFieldsV2[] = {"addr", "flags", "name", "pid", "value"};

// The messages each version accepts (number = row), which are also the ones
// it sends.
inline const STPMessageEntry kMsgsV1[] = {
    {"Halt", "pid:%u4% ", 0, STP_KIND_ONE_WAY},
    {"Ping", "", 1, STP_KIND_WAITS | STP_KIND_ANY_TIME},
    {"ReadMemory", "pid:%u4% addr:%u8% | value:%u4% ", 2, STP_KIND_WAITS},
};
inline const STPMessageEntry kMsgsV2[] = {
    {"Attach", "name:%str% ", 0, STP_KIND_ONE_WAY},
    {"Halt", "pid:%u4% ", 1, STP_KIND_ONE_WAY},
    {"Ping", "", 2, STP_KIND_WAITS | STP_KIND_ANY_TIME},
    {"ReadMemory", "pid:%u4% addr:%u8% flags:%u4% | value:%u4% ", 3, STP_KIND_WAITS},
    {"Reset", "", 4, STP_KIND_ONE_WAY},
};

}  // namespace iface

// What the handlers of a TestIface saw.
struct Handled {
    int32_t cls;
    int32_t number;
    uint32_t action;
    bool hadReply;
};

class TestIface : public STPSpecClass {
public:
    std::vector<Handled> handled;
    int begins = 0;
    int ends = 0;
    int downs = 0;
    bool *destroyedFlag = nullptr;
    bool commandResult = true;
    // Runs inside every handler, with the packet and the reply.
    std::function<void(STPPacket *, STPPacket *, int32_t)> onMessage;

    explicit TestIface(int version = 1, const char *group = "TestServ1")
    {
        using namespace iface;
        if (version == 1)
            setInterface(group, "target", "v1.0", 0, V1_FIELDS, kFieldsV1, 3, kMsgsV1, 3, kMsgsV1);
        else
            setInterface(group, "host", "v2.0", 0, V2_FIELDS, kFieldsV2, 5, kMsgsV2, 5, kMsgsV2);
    }

    int32_t defaultLocalRN() override { return 1; }
    int32_t defaultRemoteRN() override { return 2; }
    void onConnectionDown() override { ++downs; }
    void beginMessage() override { ++begins; }
    void endMessage() override { ++ends; }
    void handleAsciiMessage(STPPacket *p, STPPacket *reply, int32_t number) override
    {
        handled.push_back({STP_CLASS_TEXT, number, 0, reply != nullptr});
        if (onMessage)
            onMessage(p, reply, number);
    }
    void handleBinaryMessage(STPPacket *p, STPPacket *reply, int32_t number) override
    {
        handled.push_back({STP_CLASS_BINARY, number, 0, reply != nullptr});
        if (onMessage)
            onMessage(p, reply, number);
    }
    bool handleCommandMessage(STPPacket *p, STPPacket *reply, int32_t number,
                              uint32_t action) override
    {
        handled.push_back({STP_CLASS_COMMAND, number, action, reply != nullptr});
        if (onMessage)
            onMessage(p, reply, number);
        return commandResult;
    }

    // Test access to what a generated class sees.
    void markNegotiatedWithPeerFlags(uint32_t flags)
    {
        useLocalNumbering();
        peerFlags_ = flags;
    }
    STPMessageEntry *row(const char *name) { return findSendEntry(name); }

protected:
    ~TestIface() override
    {
        if (destroyedFlag)
            *destroyedFlag = true;
    }
};

// Holds the creator's reference of a TestIface for a test's scope.
class IfaceRef {
public:
    explicit IfaceRef(TestIface *p) : p_(p) {}
    ~IfaceRef()
    {
        if (p_)
            p_->release();
    }
    IfaceRef(const IfaceRef &) = delete;
    IfaceRef &operator=(const IfaceRef &) = delete;
    TestIface *operator->() const { return p_; }
    TestIface *get() const { return p_; }
    // The test gives up its reference itself.
    TestIface *drop()
    {
        TestIface *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    TestIface *p_;
};

// A generated binary sender, as the interface code writes one: the send
// checks, the packet, the fields (filled by fill), the send, and for a
// message that waits the reply. Returns the reply (caller deletes) or null;
// *ok tells whether the send went out.
inline STPPacket *send_binary(STPSpecClass *spec, const char *message,
                              const std::function<void(STPPacket *)> &fill, STPErrorInfo *error,
                              bool *ok = nullptr, RetryHandler *handler = nullptr)
{
    spec->addRef();
    STPPacket *reply = nullptr;
    bool sent = false;
    {
        STP_RetryCondition condition(spec);
        STPMessageEntry *entry = spec->findSendEntry(message);
        bool waits = entry && (entry->kind & STP_KIND_WAITS);
        RetryHandler *rt = handler;
        if (spec->send(entry, waits, &rt, &condition, error)) {
            if (STPLog *log = spec->getSendLog())
                log->logEnd(spec);
            STPTransport *t = spec->getTransport();
            STPPacket *p = t->newMessage(spec->localRN(), spec->remoteRN(), STP_CLASS_BINARY,
                                         static_cast<int32_t>(entry->number),
                                         waits ? STP_FLAG_REPLY_WANTED : STP_FLAG_ONE_WAY);
            if (fill)
                fill(p);
            uint32_t sequence = waits ? t->sendMessage(p, rt, error) : t->enqueueMessage(p);
            delete p;
            // An enqueued one-way message reports -1, as the interface code does.
            sent = spec->checkSent(entry, waits, rt, &condition, waits ? sequence : 0xFFFFFFFFu);
            if (sent && waits) {
                reply = t->awaitResponse(sequence, rt, &condition, error);
                spec->logTrafficEvent(false);
            }
        }
    }
    spec->release();
    if (ok)
        *ok = sent;
    return reply;
}

#endif  // OSTRIX_TESTS_STP_SPEC_FIXTURE_H
