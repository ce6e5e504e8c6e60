// Every memory, register and loading request lowers the debugger-access
// depth again on its way out, refused requests included: a depth left
// raised would turn the program's own later accesses into the debugger's
// (no ROM protection, no hardware breakpoints). No program is loaded here,
// so the simulator refuses the accesses themselves too; the outputs start
// as the dispatcher sets them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge_mem.h"

namespace {

class ProbeLink : public TCS_HostLink {
public:
    ProbeLink() = default;
    ~ProbeLink() override = default;
};

gadr Address(uint64_t a)
{
    return gadr{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)};
}

MVALUE Unit(uint8_t size)
{
    MVALUE v;
    v.size = size;
    return v;
}

struct Request {
    std::string name;
    std::function<void(ProbeLink &)> call;
};

TEST(DebuggerAccessDepth, BackToZeroAfterEveryRequest)
{
    // A link is never destroyed while the process runs (the transport
    // layer asserts on it), so the probe lives on too.
    static ProbeLink &link = *new ProbeLink;
    const TCS_ID thread = TcsIdMake(17, TCS_ENTITY_TYPE_THREAD, 0, false);
    uint8_t bytes[16] = {};
    const std::vector<Request> requests = {
        {"ReadMemory 4", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             MVALUE out;
             l.ReadMemory(17, thread, 0, Address(0x30000), Unit(4), result, msg, out, {});
             EXPECT_EQ(result, 0u);
         }},
        {"ReadMemory 3", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             MVALUE out;
             l.ReadMemory(17, thread, 0, Address(0x30000), Unit(3), result, msg, out, {});
             EXPECT_EQ(result, 0u);
             EXPECT_EQ(out.size, 3);
         }},
        {"WriteMemory 8", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             l.WriteMemory(17, thread, 0, Address(0x30000), Unit(8), result, msg);
             EXPECT_EQ(result, 0u);
         }},
        {"ReadBlock wrapping", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             ByteArray data;
             l.ReadBlock(17, thread, 0, Address(0), 0x40000001u, 4, result, msg, data, {});
             EXPECT_EQ(result, 0u);
             EXPECT_EQ(data.count, 0u);
             EXPECT_EQ(data.data, nullptr);
             ASSERT_NE(msg, nullptr);
             EXPECT_STREQ(msg, "Error: ReadBlock attempted to read 4294967300 bytes.");
             gen_free_hook(msg);
         }},
        {"ReadBlock absent", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             ByteArray data;
             l.ReadBlock(17, thread, 0, Address(0x30000), 4, 1, result, msg, data, {});
             EXPECT_EQ(result, 0u);
             EXPECT_EQ(data.count, 4u);
             gen_free_hook(data.data);
         }},
        {"WriteBlock short buffer", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             ByteArray buf;
             buf.count = 7;
             buf.data = bytes;
             l.WriteBlock(17, thread, 0, Address(0x30000), 2, 4, buf, result, msg);
             EXPECT_EQ(result, 0u);
         }},
        {"WriteBlock", [&](ProbeLink &l) {
             uint32_t result = 0;
             char *msg = nullptr;
             ByteArray buf;
             buf.count = 8;
             buf.data = bytes;
             l.WriteBlock(17, thread, 0, Address(0x30000), 2, 4, buf, result, msg);
         }},
        {"ReadCString", [&](ProbeLink &l) {
             uint32_t result = 0, len = 0;
             char *text = nullptr;
             l.ReadCString(17, thread, 0, Address(0x30000), result, text, len);
             EXPECT_EQ(result, 0u);
             EXPECT_EQ(text, nullptr);
         }},
        {"ReadRegister", [&](ProbeLink &l) {
             uint32_t result = 0, value = 0;
             l.ReadRegister(17, thread, 17661, result, value);
             EXPECT_EQ(result, 0u);
         }},
        {"WriteMultipleRegisters", [&](ProbeLink &l) {
             uint32_t regs[2] = {0, 1}, vals[1] = {5};
             U32Array r{2, regs}, v{1, vals}, results;
             l.WriteMultipleRegisters(17, thread, r, v, results);
             ASSERT_EQ(results.count, 2u);
             EXPECT_EQ(results.data[1], 0u);
             gen_free_hook(results.data);
         }},
        {"LoadUserProgramWithEnv", [&](ProbeLink &l) {
             uint32_t result = 0, pid = 0;
             TCS_ID id;
             TcsEntityArray entities;
             StringArray keys, values;
             l.LoadUserProgramWithEnv("x", nullptr, Address(0), 5, TCS_ID_INVALID, Address(0),
                                      Address(0), 0, nullptr, "/tmp", keys, values, result,
                                      pid, id, entities);
             EXPECT_EQ(result, 0u);
             EXPECT_EQ(pid, 5u);
             EXPECT_TRUE(TcsIdEquals(id, TcsIdMake(5, TCS_ENTITY_TYPE_THREAD, 0, false)));
             ASSERT_NE(TcsRunDirectory(), nullptr);
             EXPECT_STREQ(TcsRunDirectory(), "/tmp");
         }},
    };
    for (const Request &r : requests) {
        SCOPED_TRACE(r.name);
        r.call(link);
        EXPECT_EQ(TcsSimDebuggerAccessDepth(), 0) << r.name;
    }
}

// With the sanity switch off a block read still may not ask for 2 GiB or
// more, nor for a count whose product with the unit passes 32 bits: the
// reply's byte count could not hold it, and a wrapped product would leave
// the reader a buffer smaller than the units it writes. Nor may it ask for
// more than one reply message can carry: refused, the session goes on.
TEST(ReadBlockLimits, SwitchOffStillRefusesImpossibleCounts)
{
    static ProbeLink &link = *new ProbeLink;
    GSwitch *sw = GSwitch_Find("PreventObviouslyWrongReadBlock");
    ASSERT_NE(sw, nullptr);
    GSwitch_Modify(sw, 0);
    const struct {
        uint32_t count;
        uint8_t size;
        const char *text;
    } cases[] = {
        {0x20000000u, 4, "Error: ReadBlock attempted to read -2147483648 bytes."},
        {0x80000000u, 0, "Error: ReadBlock attempted to read -2147483648 bytes."},
        {0x40000001u, 4, "Error: ReadBlock attempted to read 4294967300 bytes."},
        {0x80000000u, 2, "Error: ReadBlock attempted to read 4294967296 bytes."},
        // Larger than one reply can carry (a megabyte below the transport's
        // output limit), whatever the switch says.
        {0x40000001u, 1, "Error: ReadBlock attempted to read 1073741825 bytes."},
        {0x0FF00001u, 1, "Error: ReadBlock attempted to read 267386881 bytes."},
        {0x4000000u, 4, "Error: ReadBlock attempted to read 268435456 bytes."},
        {4, 4, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        uint32_t result = 0;
        char *msg = nullptr;
        ByteArray data;
        link.ReadBlock(17, TCS_ID_INVALID, 0, Address(0x30000), c.count, c.size, result, msg,
                       data, {});
        EXPECT_EQ(result, 0u);
        if (c.text) {
            ASSERT_NE(msg, nullptr);
            EXPECT_STREQ(msg, c.text);
            EXPECT_EQ(data.count, 0u);
        } else {
            EXPECT_EQ(msg, nullptr);
            EXPECT_EQ(data.count, c.count * c.size);
        }
        gen_free_hook(msg);
        gen_free_hook(data.data);
        EXPECT_EQ(TcsSimDebuggerAccessDepth(), 0);
    }
    GSwitch_Modify(sw, 1);
}

} // namespace
