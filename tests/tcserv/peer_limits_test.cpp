// What a debugger's request may make the host link do: a block read is
// refused, not served, when its reply could not travel as one message, and
// a request for information about very many ids costs no more than sorting
// them.
#include <gtest/gtest.h>

#include <vector>

#include "base/genalloc.h"
#include "stp/stp_transport.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge_mem.h"

namespace {

class ProbeLink : public TCS_HostLink {
public:
    ProbeLink() = default;
    ~ProbeLink() override = default;
};

// A link is never destroyed while the process runs.
ProbeLink &Link()
{
    static ProbeLink &link = *new ProbeLink;
    return link;
}

// Up to a megabyte below the transport's output limit a block is read (and
// fails here, as no program is loaded); from there on it is refused before
// anything is allocated.
TEST(ReadBlockReplyLimit, BlocksBeyondOneReplyAreRefused)
{
    const uint64_t limit = STPTransport::kMaxPendingOutput - 0x100000;
    const struct {
        uint32_t count;
        uint8_t size;
        const char *text;
    } cases[] = {
        {static_cast<uint32_t>(limit + 1), 1, "Error: ReadBlock attempted to read 267386881 bytes."},
        {0x4000000u, 4, "Error: ReadBlock attempted to read 268435456 bytes."},
        {0x10000000u, 0, "Error: ReadBlock attempted to read 268435456 bytes."},
        {0x1000u, 4, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        uint32_t result = 0;  // as the dispatcher sets it
        char *msg = nullptr;
        ByteArray data;
        Link().ReadBlock(17, TCS_ID_INVALID, 0, gadr{0x30000, 0}, c.count, c.size, result, msg,
                         data, {});
        EXPECT_EQ(result, 0u);
        if (c.text) {
            ASSERT_NE(msg, nullptr);
            EXPECT_STREQ(msg, c.text);
            EXPECT_EQ(data.count, 0u);
            EXPECT_EQ(data.data, nullptr);
        } else {
            EXPECT_EQ(msg, nullptr);
            EXPECT_EQ(data.count, c.count * c.size);
        }
        gen_free_hook(msg);
        gen_free_hook(data.data);
        EXPECT_EQ(TcsSimDebuggerAccessDepth(), 0);
    }
}

// Each unknown id is answered by one death entity, in id order, however
// many the debugger names: 300,000 ids (each twice) take a moment, not the
// minutes of a search of the growing reply per id.
TEST(TargetInformation, EveryUnknownIdOfAVeryLongRequestIsAnsweredOnce)
{
    const uint32_t n = 300000;
    std::vector<TCS_ID> ids;
    for (uint32_t i = 0; i < 2 * n; ++i)
        ids.push_back(TcsIdMake(0x100000 + (n - 1 - i % n), TCS_ENTITY_TYPE_THREAD, 0, false));
    TcsIdArray asked;
    asked.count = static_cast<uint32_t>(ids.size());
    asked.data = ids.data();
    TcsEntityArray debugger;
    TcsEntityArray reply;
    TcsEntityArrayInit(&debugger);
    TcsEntityArrayInit(&reply);
    uint32_t result = 0;
    uint8_t supported = 9;
    Link().GetTargetInformation(debugger, asked, result, supported, reply);
    asked.data = nullptr;
    asked.count = 0;
    EXPECT_EQ(result, 1u);
    uint32_t deaths = 0;
    bool ordered = true;
    for (uint32_t i = 0; i < reply.count; ++i) {
        const TCS_ENTITY &e = reply.entities[i];
        if (!e.death)
            continue;
        if (deaths > 0 && !TcsIdLess(reply.entities[i - 1].tcs_id, e.tcs_id))
            ordered = false;
        ++deaths;
    }
    EXPECT_EQ(deaths, n);
    EXPECT_TRUE(ordered);
    TcsEntityArrayDestroy(&reply);
}

} // namespace
