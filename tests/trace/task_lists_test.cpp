// The kernel image's address lists as the loader fills them.
#include <gtest/gtest.h>

#include "sim/loaderops.h"
#include "trace/task_lists.h"

namespace {

TEST(TaskListsTest, LoaderWordsFillTheirListAndAFirstWordStartsItAgain)
{
    SimTraceClearAddressLists();
    InstallTaskLists();
    sim_address_lists_changed = 0;
    // More words than the first allocation holds.
    for (uint32_t i = 0; i < 25; i++)
        loader_neighbours.SimTraceAddSimdataAddress(0x1000 + 4 * i, 1, i == 0);
    loader_neighbours.SimTraceAddSimdataAddress(0x2000, 0, 1);
    EXPECT_TRUE(sim_address_lists_changed);
    EXPECT_EQ(sim_task_entry_list.count, 25u);
    EXPECT_TRUE(SimTraceIsTaskEntry(0x1000));
    EXPECT_TRUE(SimTraceIsTaskEntry(0x1060));
    EXPECT_FALSE(SimTraceIsTaskEntry(0x2000));
    EXPECT_TRUE(SimTraceIsKernelEntry(0x2000));

    // A list's first word of a later image replaces the list.
    loader_neighbours.SimTraceAddSimdataAddress(0x3000, 1, 1);
    EXPECT_EQ(sim_task_entry_list.count, 1u);
    EXPECT_FALSE(SimTraceIsTaskEntry(0x1000));
    EXPECT_TRUE(SimTraceIsTaskEntry(0x3000));
    EXPECT_TRUE(SimTraceIsKernelEntry(0x2000));
    loader_neighbours.SimTraceAddSimdataAddress = nullptr;
}

}  // namespace
