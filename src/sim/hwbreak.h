// Hardware breakpoints: the debugger's watchpoints and execute breakpoints.
//
// Every memory access of the program and, before each instruction, the
// instruction address (with the access-kind filter at 4) are checked
// against the list; a firing breakpoint records its id and access bits in
// the simulator state, sets the process status to StatHardBreak and calls
// the stop hook. Accesses made on the debugger's behalf (DebuggerAccessDepth
// non-zero) never fire.
//
// The list hangs off sim_state.hwbp_list; new nodes go to the tail.
// Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// Access bits of a node and of an access.
enum : uint32_t {
    HWBP_READ = 1,
    HWBP_WRITE = 2,
    HWBP_EXECUTE = 4,
    HWBP_MASK_VALID = 8,   // the node matches by mask instead of by range
};

struct HwBreakpoint {
    uint64_t address;
    uint64_t mask;         // compared instead of the range with HWBP_MASK_VALID
    uint64_t length;       // 0 counts as 1
    uint32_t access;       // bits of every setting of this range, ORed
    int32_t pass_count;    // passes left before it stops; 0: every time
    uint32_t id;           // 1 or more, unique in the list
    HwBreakpoint *next;
};

// 1 when set (id through out_id), 0 when refused: with debug flag 77, or
// an execute breakpoint over a range that already has a node. A setting
// that matches an existing node adds its bits to that node and keeps its
// id. The pid is not looked at.
int32_t SetHardwareBreak(uint32_t pid, uint32_t access, uint64_t address, uint64_t length,
                         uint64_t mask, int32_t pass_count, uint32_t *out_id);
// 1 when removed or the list is empty, 0 when no node has the id.
int32_t RemoveHardwareBreak(uint32_t pid, uint32_t id);
// Frees every node; 1.
int32_t RemoveAllHardwareBreaks(uint32_t pid = SIM_PROCESS_ID);

// The first node that an access of size bytes at address touches, or null.
HwBreakpoint *FindHardwareBreak(uint64_t address, uint64_t size);
// Stops the program when an access of these bits fires a breakpoint. Pass
// counts are used only with debug flag 78.
void CheckHardwareBreak(uint64_t address, uint32_t access, uint32_t size);
