// Hardware breakpoints.
#include "sim/hwbreak.h"

#include <cstdlib>

#include "sim/simsupport.h"

// Walks the list from the head and returns the first match, so the older of two overlapping nodes
// wins. Both CheckHardwareBreak and SetHardwareBreak rely on this lookup, the latter to decide
// between reusing a node and adding one.
HwBreakpoint *FindHardwareBreak(uint64_t address, uint64_t size)
{
    // An execute test covers only the instruction's first byte.
    const uint64_t span = (size == 0 || (access_kind_filter & HWBP_EXECUTE)) ? 1 : size;
    const uint64_t first = address;
    const uint64_t last = address + (span - 1);
    for (HwBreakpoint *node = sim_state.hwbp_list; node; node = node->next) {
        // A mask node compares only the access's start address, so its length and the access size
        // play no part.
        if (node->access & HWBP_MASK_VALID) {
            if ((address & node->mask) == (node->address & node->mask))
                return node;
            continue;
        }
        const uint64_t low = node->address;
        const uint64_t high = node->address + ((node->length ? node->length : 1) - 1);
        // The last test catches an access that encloses the node with neither end inside it: 16
        // bytes at 0xFFC reach 0x100B, around a node covering 0x1000 to 0x1003.
        if ((first >= low && first <= high) || (last >= low && last <= high) ||
            (first < low && last > high))
            return node;
    }
    return nullptr;
}

void CheckHardwareBreak(uint64_t address, uint32_t access, uint32_t size)
{
    if (DebuggerAccessDepth != 0)
        return;
    HwBreakpoint *node = FindHardwareBreak(address, size);
    if (!node)
        return;
    const uint32_t filter = access_kind_filter;
    // The node must share a bit with the filter and one with the access; a zero filter stops
    // nothing.
    if (filter == 0 || (node->access & filter) == 0 || (node->access & access) == 0)
        return;
    // A count of 3 lets two hits pass (3 to 2, 2 to 1) and stops on the third; at 0 it then stops
    // on every later hit.
    if (DebugFlag(78) && node->pass_count != 0) {
        if (--node->pass_count != 0)
            return;
    }
    sim_state.hwbreak_id = node->id;
    sim_state.hwbreak_access = filter & access;
    sim_process.status = StatHardBreak;
    if (sim_state.stop_hook)
        sim_state.stop_hook();
}

int32_t SetHardwareBreak(uint32_t /*pid*/, uint32_t access, uint64_t address, uint64_t length,
                         uint64_t mask, int32_t pass_count, uint32_t *out_id)
{
    if (DebugFlag(77))
        return 0;
    HwBreakpoint *node = FindHardwareBreak(address, length);
    if (node) {
        if (access & HWBP_EXECUTE)
            return 0;
    } else {
        uint32_t largest = 0;
        HwBreakpoint **tail = &sim_state.hwbp_list;
        for (; *tail; tail = &(*tail)->next) {
            if ((*tail)->id > largest)
                largest = (*tail)->id;
        }
        // The new node starts with no access bits because the shared code below ORs them in for
        // new and reused nodes alike.
        node = static_cast<HwBreakpoint *>(SimMalloc(sizeof(HwBreakpoint), "SetHardwareBreak"));
        node->next = nullptr;
        node->access = 0;
        // One above the largest id in use keeps ids unique: 1 and 3 give 4, and an empty list
        // gives 1.
        node->id = largest + 1;
        *tail = node;
    }
    node->address = address;
    node->length = length;
    node->mask = mask;
    node->access |= access;
    node->pass_count = pass_count > 1 ? pass_count : 0;
    if (out_id)
        *out_id = node->id;
    return 1;
}

int32_t RemoveHardwareBreak(uint32_t /*pid*/, uint32_t id)
{
    if (!sim_state.hwbp_list)
        return 1;
    // Walking the links rather than the nodes lets the head be unlinked like any other node.
    for (HwBreakpoint **link = &sim_state.hwbp_list; *link; link = &(*link)->next) {
        if ((*link)->id == id) {
            HwBreakpoint *node = *link;
            *link = node->next;
            std::free(node);
            return 1;
        }
    }
    return 0;
}

int32_t RemoveAllHardwareBreaks(uint32_t /*pid*/)
{
    HwBreakpoint *node = sim_state.hwbp_list;
    sim_state.hwbp_list = nullptr;
    while (node) {
        // The successor must be read before the node is freed.
        HwBreakpoint *next = node->next;
        std::free(node);
        node = next;
    }
    return 1;
}
