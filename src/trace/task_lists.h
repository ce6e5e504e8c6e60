// The addresses a kernel image names in its simulator data: where tasks are
// entered and where the kernel is entered. The per-instruction task check
// compares executed addresses with them.
#ifndef OSTRIX_TRACE_TASK_LISTS_H
#define OSTRIX_TRACE_TASK_LISTS_H

#include <cstdint>

struct SimAddressList {
    uint64_t *addresses;
    uint32_t count;
    uint32_t capacity;
};

extern SimAddressList sim_task_entry_list;
extern SimAddressList sim_kernel_entry_list;
// Set by every addition.
extern uint8_t sim_address_lists_changed;

// task_entry 1 adds to the task-entry list, 0 to the kernel-entry list;
// first makes the address that list's only entry.
void SimTraceAddSimdataAddress(uint64_t address, uint8_t task_entry, uint8_t first);
bool SimAddressListContains(const SimAddressList *list, uint64_t address);
bool SimTraceIsTaskEntry(uint64_t address);
bool SimTraceIsKernelEntry(uint64_t address);
// Both lists empty again (their storage kept).
void SimTraceClearAddressLists(void);
// Start-up: the loader hands the kernel image's words here.
void InstallTaskLists(void);

#endif  // OSTRIX_TRACE_TASK_LISTS_H
