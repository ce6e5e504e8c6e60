// Test side of the service-router client: the recording double of the
// broker's interface on an in-process link, and a proxy whose router link
// is an in-process transport with the test as the broker.
#ifndef OSTRIX_TESTS_SERVICEROUTER_SR_FIXTURE_H
#define OSTRIX_TESTS_SERVICEROUTER_SR_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "../dbserv/dbserv_fixture.h"
#include "servicerouter/servicerouter_recorder.h"
#include "servicerouter/sr_proxy.h"

// Local field id of a name (every test peer here numbers fields as this side).
inline int32_t sr_field(const std::string &name)
{
    for (int32_t i = 0; i < SR_FIELD_COUNT; ++i)
        if (name == ServiceRouterFieldNames[i])
            return i;
    ADD_FAILURE() << "no field " << name;
    return 0;
}

// The field-id map of a peer numbered like this side.
inline const int32_t *sr_identity_map()
{
    static int32_t map[SR_FIELD_COUNT];
    for (int32_t i = 0; i < SR_FIELD_COUNT; ++i)
        map[i] = i;
    return map;
}

// Local number of an incoming message, or of an outgoing one.
inline int32_t sr_event(const std::string &name)
{
    for (int32_t i = 0; i < SR_RECV_COUNT; ++i)
        if (name == ServiceRouter_plugin_msgTable[i].name)
            return i;
    ADD_FAILURE() << "no event " << name;
    return 0;
}
inline std::string sr_sent_name(uint32_t number)
{
    return number < static_cast<uint32_t>(SR_SEND_COUNT) ? ServiceRouter_plugin_sendTable[number].name
                                                         : "?";
}

// A counted list of texts as the broker writes it inside a structure.
inline Msg &sr_strings(Msg &m, const char *field, const std::vector<const char *> &items)
{
    m.begin(sr_field(field)).u32(sr_field("count"), static_cast<uint32_t>(items.size()));
    m.u32(22, static_cast<uint32_t>(items.size()));
    for (const char *s : items)
        m.str(23, s);
    return m.end();
}

inline Msg &sr_u32s(Msg &m, const char *field, const std::vector<uint32_t> &items)
{
    m.begin(sr_field(field)).u32(sr_field("count"), static_cast<uint32_t>(items.size()));
    m.u32s(sr_field("data"), items);
    return m.end();
}

// The recording double on an in-process transport, numbered like the peer.
struct SrRecLink {
    LineLog recvLog;
    LineLog sendLog;
    TransportRef t;
    FakePartner partner;
    ServiceRouter_Recorder *link = new ServiceRouter_Recorder;
    uint32_t sequence = 100;

    SrRecLink()
    {
        partner.attach(t.get());
        link->attachTransport(t.get(), 0, 0, 0);
        link->setReceiveLog(&recvLog);
        link->setSendLog(&sendLog);
        link->useLocalNumbering();
    }
    ~SrRecLink()
    {
        link->attachTransport(nullptr, 0, 0, 0);
        link->release();
    }
    SrRecLink(const SrRecLink &) = delete;
    SrRecLink &operator=(const SrRecLink &) = delete;

    void event(int32_t index, const Msg &fields)
    {
        peer_request(t.get(), partner, sequence, index, fields, false);
    }
};

// A proxy whose router link is an in-process transport; the test is the
// broker, numbered like this side. The proxy is the process's one proxy
// for the test's scope.
struct SrBrokerLink {
    TransportRef t;
    FakePartner partner;
    ServiceRouter_Proxy *proxy;
    uint32_t sequence = 500;

    explicit SrBrokerLink(ServiceRouter_Proxy *p = new ServiceRouter_Proxy) : proxy(p)
    {
        theServiceRouterProxy = proxy;
        partner.attach(t.get());
    }
    ~SrBrokerLink()
    {
        if (theServiceRouterProxy == proxy) {
            proxy->requestDisconnect(nullptr);
            proxy->release();
        }
        theServiceRouterProxy = nullptr;
    }
    SrBrokerLink(const SrBrokerLink &) = delete;
    SrBrokerLink &operator=(const SrBrokerLink &) = delete;

    // The broker's negotiation: every field name and every outgoing message
    // of the plug-in, numbered as this side numbers them; on another RN pair
    // it negotiates a plug-in-role service connection.
    void queueNegotiation(uint32_t sender = 1, uint32_t receiver = 2)
    {
        std::string text = "name:router vstamp:\"1\" flags:0x0 tags:(";
        char buf[64];
        snprintf(buf, sizeof buf, "0x%x )[ ", SR_FIELD_COUNT);
        text += buf;
        for (int32_t i = 0; i < SR_FIELD_COUNT; ++i)
            text += std::string(ServiceRouterFieldNames[i]) + " ";
        snprintf(buf, sizeof buf, " ] msgs:(0x%x )[ ", SR_SEND_COUNT);
        text += buf;
        for (int32_t i = 0; i < SR_SEND_COUNT; ++i) {
            snprintf(buf, sizeof buf, "{ id:0x%x name:", i);
            text += buf;
            text += ServiceRouter_plugin_sendTable[i].name;
            snprintf(buf, sizeof buf, " flags:0x%x  } ", ServiceRouter_plugin_sendTable[i].kind);
            text += buf;
        }
        text += " ] ";
        RawHeader h;
        h.sender = sender;
        h.receiver = receiver;
        h.cls = STP_CLASS_CONTROL;
        h.message = CTL_MID_NEGOTIATE;
        h.flags = STP_FLAG_ONE_WAY;
        partner.send(raw_packet(h, text_payload(text)));
    }
    // One event of the broker, queued for the next read.
    void queueEvent(const std::string &name, const Msg &fields)
    {
        RawHeader h;
        h.sender = 1;
        h.receiver = 2;
        h.cls = STP_CLASS_BINARY;
        h.message = sr_event(name);
        h.flags = 0x22;
        h.sequence = ++sequence;
        partner.send(raw_packet(h, fields.bytes()));
    }
    // Delivers an event now.
    void event(const std::string &name, const Msg &fields)
    {
        queueEvent(name, fields);
        t->handleRead(nullptr);
    }
    // Attaches and negotiates with the plugin id already on its way.
    bool link(uint32_t pluginId = 0x10007)
    {
        queueNegotiation();
        Msg id;
        id.u32(sr_field("plugin_id"), pluginId);
        queueEvent("PluginId", id);
        return proxy->attachRouterTransport(false, t.get(), nullptr);
    }
    // The names of the messages the proxy wrote since the last call.
    std::vector<std::string> sent(std::vector<WirePacket> *packets = nullptr)
    {
        std::vector<WirePacket> out = take_output(t.get());
        std::vector<std::string> names;
        for (const WirePacket &p : out)
            names.push_back(p.header[STP_HDR_CLASS] == STP_CLASS_CONTROL
                                ? "CTL"
                                : sr_sent_name(p.header[STP_HDR_MESSAGE]));
        if (packets)
            *packets = out;
        return names;
    }
};

// The first field of id among fields, or an empty one.
inline Got sr_got(const std::vector<Got> &fields, const char *name)
{
    const int32_t id = sr_field(name);
    for (const Got &g : fields)
        if (g.id == id)
            return g;
    return Got();
}

#endif  // OSTRIX_TESTS_SERVICEROUTER_SR_FIXTURE_H
