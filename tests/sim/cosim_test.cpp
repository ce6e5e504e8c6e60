// Co-simulation byte swapping and the extension hook table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/cosim.h"
#include "sim/simstate.h"

namespace {

// Checks in-place byte swapping against a table of element counts and sizes, all over the same 16
// bytes, then what hook registration returns and what requests return before anything is started.
// The swap cases are driven through the global working_byte_order and debug flag 63, so the first
// test puts the byte order back and leaves the flag off for whatever runs next in the process.
TEST(CosimSwapBytes, ElementsAreReversedForALittleEndianTarget)
{
    const int32_t saved = working_byte_order;
    struct Row {
        int32_t order;
        bool flag63;
        uint32_t count, size;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Row rows[] = {
        {0, false, 16, 1, in},
        {0, false, 8, 2, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15}},
        {0, false, 4, 4, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
        {0, false, 2, 8, {8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}},
        {1, false, 2, 8, in},  // big-endian: left alone
        {1, true, 1, 16, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "order " << r.order << " size " << r.size);
        working_byte_order = r.order;
        SetDebugFlag(63, r.flag63);
        // Each row gets a fresh copy, since the swap overwrites its buffer and would spoil the
        // next row's input.
        std::vector<uint8_t> buffer = in;
        CosimSwapBytes(buffer.data(), r.count, r.size);
        EXPECT_EQ(buffer, r.expected);
    }
    SetDebugFlag(63, false);
    working_byte_order = saved;
}

TEST(SimextRegisterHook, TheTableHasOneSlot)
{
    int dummy = 0;
    EXPECT_EQ(SimextRegisterHook(0, &dummy), 1);
    EXPECT_EQ(SimextRegisterHook(1, &dummy), 0);
    EXPECT_EQ(SimextRegisterHook(0xFFFFFFFF, &dummy), 0);
}

TEST(CosimInactive, RequestsFailWhileNotStarted)
{
    CosimRequest r = {};
    EXPECT_EQ(CosimTransact(&r, 1, 4, nullptr), 0);
    EXPECT_EQ(CosimReset(), 0);
}

} // namespace
