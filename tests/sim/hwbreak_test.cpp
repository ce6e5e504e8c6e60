// Hardware breakpoints as the debugger sets them and as accesses meet them.
#include <gtest/gtest.h>

#include "sim/hwbreak.h"
#include "sim/sim_fixture.h"
#include "sim/simstate.h"

namespace {

// Passes made-up accesses straight to CheckHardwareBreak after setting breakpoints through
// SetHardwareBreak. A hit shows up twice, in the process status and in this counter, which the
// fixture's stop hook raises; Fires checks that the two agree. The breakpoint list, the filter and
// the counter are globals, so SetUp and TearDown reset them around each test.
int stops;
void CountStop(void) { ++stops; }

class HwBreakTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        stops = 0;
        access_kind_filter = 3;
        sim_state.stop_hook = CountStop;
        sim_process.status = StatRunning;
    }
    void TearDown() override
    {
        RemoveAllHardwareBreaks();
        access_kind_filter = 3;
        SimStateTest::TearDown();
    }

    // Sets a breakpoint that must be accepted and returns its id; tests of refusals call
    // SetHardwareBreak directly. pass comes before mask here, the reverse of the order in
    // SetHardwareBreak.
    static uint32_t Set(uint32_t access, uint64_t address, uint64_t length, int32_t pass = 0,
                        uint64_t mask = 0)
    {
        uint32_t id = 0;
        EXPECT_EQ(SetHardwareBreak(SIM_PROCESS_ID, access, address, length, mask, pass, &id), 1);
        return id;
    }

    // True when the access stopped the program; the status is put back.
    static bool Fires(uint64_t address, uint32_t access, uint32_t size)
    {
        // Without this, a stop left over from an earlier access would read as a hit.
        sim_process.status = StatRunning;
        const int before = stops;
        CheckHardwareBreak(address, access, size);
        const bool fired = sim_process.status == StatHardBreak;
        // A hit must call the hook exactly once, a miss not at all.
        EXPECT_EQ(stops - before, fired ? 1 : 0);
        sim_process.status = StatRunning;
        return fired;
    }

    static int Count()
    {
        int n = 0;
        for (HwBreakpoint *b = sim_state.hwbp_list; b; b = b->next)
            ++n;
        return n;
    }
};

TEST_F(HwBreakTest, SettingsOfOneRangeShareANodeAndItsId)
{
    const uint32_t id = Set(HWBP_READ, 0x2000, 8);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Set(HWBP_WRITE, 0x2000, 8), id);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(sim_state.hwbp_list->access, HWBP_READ | HWBP_WRITE);
    // An execute breakpoint over it is refused and changes nothing.
    uint32_t out = 99;
    // 0x2004 lies inside [0x2000, 0x2007]. The 99 in out shows that a refusal leaves the caller's
    // id unwritten.
    EXPECT_EQ(SetHardwareBreak(SIM_PROCESS_ID, HWBP_EXECUTE, 0x2004, 1, 0, 0, &out), 0);
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(sim_state.hwbp_list->access, HWBP_READ | HWBP_WRITE);
}

TEST_F(HwBreakTest, IdsFollowTheLargestAndRemovalFindsThem)
{
    // Removing an unknown id succeeds on an empty list but returns 0 once the list has nodes, as
    // the second removal of 2 shows.
    EXPECT_EQ(RemoveHardwareBreak(SIM_PROCESS_ID, 5), 1);   // empty list
    EXPECT_EQ(Set(HWBP_READ, 0x100, 4), 1u);
    EXPECT_EQ(Set(HWBP_READ, 0x200, 4), 2u);
    EXPECT_EQ(Set(HWBP_EXECUTE, 0x300, 4), 3u);
    EXPECT_EQ(RemoveHardwareBreak(SIM_PROCESS_ID, 2), 1);
    EXPECT_EQ(RemoveHardwareBreak(SIM_PROCESS_ID, 2), 0);
    // The gap at 2 is not filled: the largest id is still 3, so the next is 4.
    EXPECT_EQ(Set(HWBP_WRITE, 0x400, 4), 4u);
    EXPECT_EQ(RemoveHardwareBreak(SIM_PROCESS_ID, 4), 1);
    EXPECT_EQ(Set(HWBP_WRITE, 0x400, 4), 4u);   // 1 + largest (3)
    // New nodes go to the tail.
    uint64_t order[3];
    // order has room for exactly the three nodes left, ids 1, 3 and 4; another Set above needs a
    // larger array.
    int i = 0;
    for (HwBreakpoint *b = sim_state.hwbp_list; b; b = b->next)
        order[i++] = b->address;
    EXPECT_EQ(order[0], 0x100u);
    EXPECT_EQ(order[1], 0x300u);
    EXPECT_EQ(order[2], 0x400u);
    EXPECT_EQ(RemoveAllHardwareBreaks(SIM_PROCESS_ID), 1);
    EXPECT_EQ(sim_state.hwbp_list, nullptr);
}

TEST_F(HwBreakTest, AccessesMatchTheRangeByOverlap)
{
    Set(HWBP_READ | HWBP_WRITE, 0x1000, 0x10);   // [0x1000, 0x100f]
    struct Case {
        uint64_t address;
        uint32_t size;
        bool fires;
    } cases[] = {
        {0x1000, 1, true},  {0x100f, 1, true},  {0x1010, 1, false}, {0x0fff, 1, false},
        {0x0ffe, 4, true},  // ends inside
        {0x100e, 4, true},  // starts inside
        {0x0ff0, 0x40, true},  // covers it
        {0x0ffc, 4, false}, {0x1010, 4, false},
        {0x0fff, 0, false},    // size 0 counts as 1
    };
    // For example, 4 bytes at 0x0ffe reach 0x1001 and hit, while 4 bytes at 0x0ffc end at 0x0fff,
    // one short of the range.
    for (const Case &c : cases)
        EXPECT_EQ(Fires(c.address, HWBP_READ, c.size), c.fires) << std::hex << c.address;
    // A length of 0 covers one byte.
    RemoveAllHardwareBreaks();
    Set(HWBP_WRITE, 0x3000, 0);
    EXPECT_TRUE(Fires(0x3000, HWBP_WRITE, 1));
    EXPECT_FALSE(Fires(0x3001, HWBP_WRITE, 1));
}

TEST_F(HwBreakTest, AMaskMatchesEveryAddressWithTheSameMaskedBits)
{
    // The mask drops the low 8 bits: 0x40FF becomes 0x4000 and matches, 0x4100 does not. Only the
    // start address is compared, so 4 bytes at 0x3FFF miss although they run into 0x4000.
    Set(HWBP_WRITE | HWBP_MASK_VALID, 0x4000, 0, 0, ~0xFFull);
    EXPECT_TRUE(Fires(0x4000, HWBP_WRITE, 4));
    EXPECT_TRUE(Fires(0x40FF, HWBP_WRITE, 1));
    EXPECT_FALSE(Fires(0x4100, HWBP_WRITE, 4));
    EXPECT_FALSE(Fires(0x3FFF, HWBP_WRITE, 4));
}

TEST_F(HwBreakTest, TheAccessKindDecidesWhatFires)
{
    const uint32_t id = Set(HWBP_READ, 0x500, 4);
    Set(HWBP_EXECUTE, 0x600, 4);
    EXPECT_TRUE(Fires(0x500, HWBP_READ, 4));
    EXPECT_EQ(sim_state.hwbreak_id, id);
    EXPECT_EQ(sim_state.hwbreak_access, HWBP_READ);
    EXPECT_FALSE(Fires(0x500, HWBP_WRITE, 4));
    // Data accesses do not take execute breakpoints...
    EXPECT_FALSE(Fires(0x600, HWBP_READ, 4));
    // ...the instruction test of the step loop does (filter 4).
    access_kind_filter = 4;
    EXPECT_TRUE(Fires(0x600, HWBP_EXECUTE, 1));
    EXPECT_EQ(sim_state.hwbreak_id, 2u);
    EXPECT_EQ(sim_state.hwbreak_access, HWBP_EXECUTE);
    EXPECT_FALSE(Fires(0x500, HWBP_EXECUTE, 1));
    // An execute test covers only the first byte: 0x5fe + 4 would reach 0x600.
    EXPECT_FALSE(Fires(0x5fe, HWBP_EXECUTE, 4));
    // Filter 0 silences even the read that fired at the top of this test.
    access_kind_filter = 0;
    EXPECT_FALSE(Fires(0x500, HWBP_READ, 4));
}

TEST_F(HwBreakTest, PassCountsNeedDebugFlag78)
{
    Set(HWBP_READ, 0x700, 4, 3);
    EXPECT_TRUE(Fires(0x700, HWBP_READ, 4));   // ignored without the flag
    SetDebugFlag(78, true);
    // The hit before the flag was set did not use up the count: with 3, two more accesses still
    // pass and the third stops.
    EXPECT_FALSE(Fires(0x700, HWBP_READ, 4));
    EXPECT_FALSE(Fires(0x700, HWBP_READ, 4));
    EXPECT_TRUE(Fires(0x700, HWBP_READ, 4));
    EXPECT_TRUE(Fires(0x700, HWBP_READ, 4));   // then every time
    // A count of 1 counts as none.
    Set(HWBP_WRITE, 0x800, 4, 1);
    EXPECT_TRUE(Fires(0x800, HWBP_WRITE, 4));
}

TEST_F(HwBreakTest, DebuggerAccessesNeverFire)
{
    Set(HWBP_READ | HWBP_WRITE, 0x900, 4);
    // Any access checked while the depth is 1 is ignored; the same read fires once it is back to
    // 0.
    DebuggerAccessDepth = 1;
    EXPECT_FALSE(Fires(0x900, HWBP_READ, 4));
    DebuggerAccessDepth = 0;
    EXPECT_TRUE(Fires(0x900, HWBP_READ, 4));
}

TEST_F(HwBreakTest, DebugFlag77RefusesEverySetting)
{
    SetDebugFlag(77, true);
    uint32_t id = 0;
    EXPECT_EQ(SetHardwareBreak(SIM_PROCESS_ID, HWBP_READ, 0x100, 4, 0, 0, &id), 0);
    EXPECT_EQ(sim_state.hwbp_list, nullptr);
}

}  // namespace
