// A debugger's request for information about very many ids costs the host
// link no more than sorting them.
#include <gtest/gtest.h>

#include <vector>

#include "tcserv/tcs_hostlink.h"

namespace {

class ManyIdsLink : public TCS_HostLink {
public:
    ManyIdsLink() = default;
    ~ManyIdsLink() override = default;
};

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
    // A link is never destroyed while the process runs.
    static ManyIdsLink &link = *new ManyIdsLink;
    link.GetTargetInformation(debugger, asked, result, supported, reply);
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
