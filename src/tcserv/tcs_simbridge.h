// The simulator operations the host link calls, in plain types. The
// simulator's headers and the debug-server interface's name the process
// status codes alike, so no file includes both: the host link reaches the
// simulator only through this bridge.
#ifndef OSTRIX_TCSERV_TCS_SIMBRIDGE_H
#define OSTRIX_TCSERV_TCS_SIMBRIDGE_H

#include <cstdint>

// What the simulator's CheckStatus reports beside the code.
struct TcsSimStatus {
    uint32_t first = 0;
    uint32_t second = 0;
    // The pending system call's words (the simulator's own; copy them).
    const uint64_t *args = nullptr;
    uint16_t count = 0;
};
uint32_t TcsSimCheckStatus(uint32_t pid, TcsSimStatus *detail);
// One instruction for the debugger at address (1: the current PC); the
// status code afterwards, detailed as by TcsSimCheckStatus.
uint32_t TcsSimDoSingleStep(uint32_t pid, uint64_t address, uint8_t type,
                            TcsSimStatus *detail);

// The capability fields the simulator fills for the server information.
struct TcsSimCapabilities {
    uint32_t target_id = 0;
    uint8_t multi_proc = 0;
    uint8_t does_io = 0;
    uint8_t does_hwbp = 0;
    uint8_t does_special_mem = 0;
    uint8_t does_rom_debug = 0;
    uint8_t does_disassem = 0;
    uint8_t bigendian_target = 0;
    uint8_t does_profile = 0;
    uint8_t does_tracepoint = 0;
    uint8_t does_session_mode = 0;
    uint8_t can_set_swbp_in_rom = 0;
    uint8_t does_read_write_block_access_sizes = 0;
    uint8_t does_msize_dont_care = 0;
};
void TcsSimFillCapabilities(TcsSimCapabilities *caps);

// Final profile files, end of trace, temporary files removed; 1.
int32_t TcsSimQuit(void);
// The id the debugger sees for the simulated process.
uint32_t TcsSimPid(void);
// One slice of the running program: 1 when the whole slice ran.
int32_t TcsSimRunSlice(void);

#endif  // OSTRIX_TCSERV_TCS_SIMBRIDGE_H
