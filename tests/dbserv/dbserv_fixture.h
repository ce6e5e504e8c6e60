// Test side of the debug-server interface tests: the recording handler
// double on an in-process link, a peer that writes the tagged fields of its
// messages itself and reads the ones it gets back, and logs that keep their
// lines.
#ifndef OSTRIX_TESTS_DBSERV_DBSERV_FIXTURE_H
#define OSTRIX_TESTS_DBSERV_DBSERV_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "dbserv/dbserv1_recorder.h"
#include "stp/spec_fixture.h"

// Holds the creator's reference of a recording link.
class Recorder {
public:
    Recorder() : p_(new DBServ1_Recorder) {}
    ~Recorder() { p_->release(); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    DBServ1_Recorder *operator->() const { return p_; }
    DBServ1_Recorder *get() const { return p_; }

private:
    DBServ1_Recorder *p_;
};

// The field-id map of a peer numbered like this side.
inline const int32_t *identity_map()
{
    static int32_t map[DBS1_FIELD_COUNT];
    for (int32_t i = 0; i < DBS1_FIELD_COUNT; ++i)
        map[i] = i;
    return map;
}

// ---- The peer's side of a message ---------------------------------------------------------

// Tagged fields as the peer writes them, byte by byte.
struct Msg {
    Bytes b;
    std::vector<size_t> open;

    Msg &u8(int32_t id, uint8_t v)
    {
        b.tag(id, 0x21).bytes({v}).pad();
        return *this;
    }
    Msg &u16(int32_t id, uint16_t v)
    {
        b.tag(id, 0x22).bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}).pad();
        return *this;
    }
    Msg &u32(int32_t id, uint32_t v)
    {
        b.tag(id, 0x24).word(v);
        return *this;
    }
    Msg &u64(int32_t id, uint64_t v)
    {
        b.tag(id, 0x28).word(static_cast<uint32_t>(v >> 32)).word(static_cast<uint32_t>(v));
        return *this;
    }
    Msg &str(int32_t id, const char *s)
    {
        b.tag(id, 0x10);
        if (!s)
            b.word(0);
        else
            b.word(static_cast<uint32_t>(strlen(s) + 1)).text(s, true).pad();
        return *this;
    }
    Msg &begin(int32_t id)
    {
        b.tag(id, 0x40).word(0);
        open.push_back(b.size());
        return *this;
    }
    Msg &end()
    {
        size_t at = open.back();
        open.pop_back();
        uint32_t n = static_cast<uint32_t>(b.size() - at);
        memcpy(&b.v[at - 4], &n, 4);
        return *this;
    }
    // Raw words of a leaf body.
    Msg &raw(uint32_t v)
    {
        b.pad();
        b.word(v);
        return *this;
    }
    Msg &tcsId(int32_t id, uint64_t num, uint32_t type, uint32_t uniquifier)
    {
        return begin(id)
            .raw(static_cast<uint32_t>(num))
            .raw(static_cast<uint32_t>(num >> 32))
            .raw(type)
            .raw(uniquifier)
            .end();
    }
    Msg &gadr2(int32_t id, uint32_t lo, uint32_t hi) { return begin(id).raw(lo).raw(hi).end(); }
    // A counted block of u32 elements (the array field of a U32Array).
    Msg &u32s(int32_t id, const std::vector<uint32_t> &values)
    {
        b.tag(id, 0x50).word(static_cast<uint32_t>(4 + 4 * values.size()));
        b.word(static_cast<uint32_t>(values.size()));
        for (uint32_t v : values)
            b.word(v);
        return *this;
    }
    const std::vector<uint8_t> &bytes() const { return b.v; }
};

// One field the peer reads back: its id, type and value bytes; a structure
// also as its parsed members.
struct Got {
    int32_t id = 0;
    uint32_t type = 0;
    std::vector<uint8_t> value;
    std::vector<Got> members;

    uint32_t u32() const
    {
        uint32_t v = 0;
        if (value.size() >= 4)
            memcpy(&v, value.data(), 4);
        else if (!value.empty())
            v = value[0];
        return v;
    }
    uint32_t word(size_t i) const
    {
        uint32_t v = 0;
        if (value.size() >= 4 * (i + 1))
            memcpy(&v, &value[4 * i], 4);
        return v;
    }
    // A string field's text (without its NUL); "<null>" for length 0.
    std::string text() const
    {
        if (value.size() <= 4)
            return "<null>";
        return std::string(value.begin() + 4, value.end() - 1);
    }
};

inline std::vector<Got> parse_fields(const uint8_t *p, size_t n, bool nested)
{
    std::vector<Got> out;
    size_t pos = 0;
    while (pos + 4 <= n) {
        uint32_t tag;
        memcpy(&tag, p + pos, 4);
        if (tag == 0)
            break;
        pos += 4;
        Got g;
        g.id = static_cast<int32_t>(tag) >> 8;
        g.type = tag & 0xFF;
        size_t len = tag & 0xF;
        size_t valueAt = pos;
        if (len == 0) {
            uint32_t l;
            memcpy(&l, p + pos, 4);
            len = l;
            pos += 4;
            valueAt = g.type == 0x10 ? pos - 4 : pos;  // keep a string's length word
        }
        size_t valueEnd = pos + len;
        if (valueEnd > n)
            break;
        g.value.assign(p + valueAt, p + valueEnd);
        if (nested && g.type == 0x40)
            g.members = parse_fields(p + pos, len, true);
        out.push_back(std::move(g));
        pos = (valueEnd + 3) & ~static_cast<size_t>(3);
    }
    return out;
}

inline std::vector<Got> parse_fields(const std::vector<uint8_t> &payload)
{
    return parse_fields(payload.data(), payload.size(), true);
}

// ---- Shared by the interface tests ---------------------------------------------------------

// The text that print appends to a log line, without its newline.
template <class F>
inline std::string printed(F &&print)
{
    LineLog log;
    log.logStart(nullptr);
    print(&log);
    log.logEnd(nullptr);
    std::string line = log.lines.empty() ? std::string() : log.lines.back();
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The top-level fields of a signature part ("a:%u4% b:{...} ") as name and
// type token.
inline std::vector<std::pair<std::string, std::string>> signature_fields(const std::string &sig)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos < sig.size()) {
        size_t colon = sig.find(':', pos);
        if (colon == std::string::npos)
            break;
        std::string name = sig.substr(pos, colon - pos);
        int depth = 0;
        size_t end = colon + 1;
        for (; end < sig.size(); ++end) {
            char c = sig[end];
            if (c == '{' || c == '[' || c == '(')
                ++depth;
            else if (c == '}' || c == ']' || c == ')')
                --depth;
            else if (c == ' ' && depth == 0)
                break;
        }
        out.emplace_back(name, sig.substr(colon + 1, end - colon - 1));
        pos = end + 1;
    }
    return out;
}

// A payload damaged at random: bits flipped, words replaced by extreme
// values and array tags, cut short or partly repeated.
template <class Rng>
void mutate_payload(std::vector<uint8_t> &v, Rng &rng)
{
    if (v.empty())
        return;
    static const uint32_t extremes[] = {0, 1, 22, 23, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                        0xFFFF, 0x10000};
    for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
        size_t at = rng() % v.size();
        switch (rng() % 5) {
        case 0:
            v[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (v.size() >= 4) {
                uint32_t w = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
                memcpy(&v[(at & ~static_cast<size_t>(3)) % (v.size() - 3)], &w, 4);
            }
            break;
        case 2:
            v.resize(at);
            break;
        case 3: {
            size_t len = std::min<size_t>(v.size() - at, 1 + rng() % 32);
            std::vector<uint8_t> chunk(v.begin() + static_cast<long>(at),
                                       v.begin() + static_cast<long>(at + len));
            v.insert(v.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
            break;
        }
        default:
            v[at] = static_cast<uint8_t>(rng());
            break;
        }
        if (v.empty())
            return;
    }
}

// The peer sends request number index on t; returns what came back.
inline std::vector<WirePacket> peer_request(STPTransport *t, FakePartner &partner,
                                            uint32_t &sequence, int32_t index, const Msg &fields,
                                            bool wantsReply)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = STP_CLASS_BINARY;
    h.message = index;
    h.flags = wantsReply ? STP_FLAG_REPLY_WANTED : STP_FLAG_ONE_WAY;
    h.sequence = ++sequence;
    h.chain = 0x00020000 | (sequence & 0xFFFF);
    h.depth = 1;
    partner.send(raw_packet(h, fields.bytes()));
    STPErrorInfo error;
    t->handleRead(&error);
    EXPECT_FALSE(error.failed()) << error.text;
    return take_output(t);
}

// ---- A link to the peer --------------------------------------------------------------------

// The recording double on an in-process transport whose partner is the test,
// numbered like the peer (useLocalNumbering), with logs that keep lines.
struct DbsLink {
    LineLog recvLog;
    LineLog sendLog;
    TransportRef t;
    FakePartner partner;
    Recorder link;
    uint32_t sequence = 100;

    DbsLink()
    {
        partner.attach(t.get());
        link->attachTransport(t.get(), 0, 0, 0);
        link->setReceiveLog(&recvLog);
        link->setSendLog(&sendLog);
        link->useLocalNumbering();
    }
    ~DbsLink() { link->attachTransport(nullptr, 0, 0, 0); }

    // The peer's interface description (CTL_MID_NEGOTIATE) arrives.
    void negotiate(const std::string &description)
    {
        RawHeader h;
        h.cls = STP_CLASS_CONTROL;
        h.message = CTL_MID_NEGOTIATE;
        h.flags = STP_FLAG_ONE_WAY;
        partner.send(raw_packet(h, text_payload(description)));
        t->handleRead(nullptr);
    }
    // The peer sends request number index; returns what the link wrote back.
    std::vector<WirePacket> request(int32_t index, const Msg &fields, bool wantsReply = true)
    {
        return peer_request(t.get(), partner, sequence, index, fields, wantsReply);
    }
    // The one reply to the last request; its fields.
    std::vector<Got> reply(int32_t index, const Msg &fields)
    {
        std::vector<WirePacket> out = request(index, fields);
        EXPECT_EQ(out.size(), 1u);
        if (out.empty())
            return {};
        EXPECT_EQ(out[0].header[STP_HDR_ANSWERED], sequence);
        return parse_fields(out[0].payload);
    }
};

// ---- A peer on a socket ----------------------------------------------------------------

// A packet as the test peer reads it from its socket.
struct PeerPacket {
    uint32_t header[11] = {};
    std::vector<uint8_t> payload;
    bool ok = false;
};

inline PeerPacket peer_read_packet(int fd)
{
    PeerPacket p;
    std::vector<uint8_t> head = peer_read(fd, 8);
    if (head.size() < 8)
        return p;
    uint32_t h = get_le32(&head[0]);
    uint32_t n = get_le32(&head[4]);
    if (h < 44 || h > 128 || n > (1u << 20))
        return p;
    size_t rest = ((h + n + 3) & ~3u) - 8;
    std::vector<uint8_t> body = peer_read(fd, rest);
    if (body.size() < rest)
        return p;
    head.insert(head.end(), body.begin(), body.end());
    for (int i = 0; i < 11; ++i)
        p.header[i] = get_le32(&head[4 * i]);
    p.payload.assign(head.begin() + h, head.begin() + h + n);
    p.ok = true;
    return p;
}

// The peer's reply to a request it read, with the given fields.
inline std::vector<uint8_t> peer_reply(const PeerPacket &request, const Msg &fields)
{
    RawHeader h;
    h.sender = 2;
    h.receiver = 1;
    h.cls = STP_CLASS_REPLY;
    h.message = -1;
    h.flags = 0;
    h.sequence = 900 + request.header[STP_HDR_SEQUENCE];
    h.answered = request.header[STP_HDR_SEQUENCE];
    h.chain = request.header[STP_HDR_CALLCHAIN];
    h.depth = request.header[STP_HDR_DEPTH];
    return raw_packet(h, fields.bytes());
}

// Nothing is waiting to be read on fd.
inline bool nothing_to_read(int fd)
{
    uint8_t byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
}

#endif  // OSTRIX_TESTS_DBSERV_DBSERV_FIXTURE_H
