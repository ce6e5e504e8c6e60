// The task-entry and kernel-entry address lists.
#include "trace/task_lists.h"

#include "base/genalloc.h"
#include "sim/loaderops.h"

// Keeps two process-wide arrays of addresses, one for task entries and one for kernel entries. The
// loader fills them through the hook that InstallTaskLists sets, which widens its 32-bit address
// and reduces its integer flags to 0 or 1. Lookups scan the chosen array from the start, so their
// cost grows with its count, and duplicates are stored as they come.
SimAddressList sim_task_entry_list;
SimAddressList sim_kernel_entry_list;
uint8_t sim_address_lists_changed = 0;

namespace {

constexpr uint32_t kInitialCapacity = 10;

void Add(SimAddressList &list, uint64_t address, bool first)
{
    // Only the count goes back to 0, so the storage already allocated takes the new address.
    if (first)
        list.count = 0;
    if (list.count == list.capacity) {
        // The capacity runs 0, 10, 20, 40: the eleventh address finds count and capacity both at
        // 10 and doubles the array to 20.
        const uint32_t grown = list.capacity ? list.capacity * 2 : kInitialCapacity;
        list.addresses = static_cast<uint64_t *>(
            gen_realloc_array(list.addresses, grown, sizeof *list.addresses));
        list.capacity = grown;
    }
    list.addresses[list.count++] = address;
}

void AddFromLoader(uint32_t address, int32_t first_list, int32_t first_word)
{
    SimTraceAddSimdataAddress(address, first_list ? 1 : 0, first_word ? 1 : 0);
}

}  // namespace

void SimTraceAddSimdataAddress(uint64_t address, uint8_t task_entry, uint8_t first)
{
    sim_address_lists_changed = 1;
    Add(task_entry ? sim_task_entry_list : sim_kernel_entry_list, address, first != 0);
}

bool SimAddressListContains(const SimAddressList *list, uint64_t address)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (list->addresses[i] == address)
            return true;
    return false;
}

bool SimTraceIsTaskEntry(uint64_t address)
{
    return SimAddressListContains(&sim_task_entry_list, address);
}

bool SimTraceIsKernelEntry(uint64_t address)
{
    return SimAddressListContains(&sim_kernel_entry_list, address);
}

void SimTraceClearAddressLists(void)
{
    sim_task_entry_list.count = 0;
    sim_kernel_entry_list.count = 0;
}

void InstallTaskLists(void)
{
    loader_neighbours.SimTraceAddSimdataAddress = AddFromLoader;
}
