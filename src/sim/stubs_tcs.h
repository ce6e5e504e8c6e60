// Least form of the server information record, enough to fill it for the
// debugger. The owner of the debug-server protocol replaces it. The entity
// records it once stood beside are the debugger link's own.
#pragma once

#include <cstdint>

#include "tcserv/records/tcs_entity.h"
#include "tcserv/records/tcs_id.h"

// The record of the debugger's GetServerInfo reply.
struct server_info {
    uint32_t target_id;
    uint32_t version;
    uint8_t multi_proc;
    uint8_t does_io;
    uint8_t does_hwbp;
    uint8_t does_special_mem;
    uint8_t does_rom_debug;
    uint8_t does_disassem;
    uint8_t bigendian_target;
    uint8_t does_preload;
    uint8_t does_source_step;
    uint8_t does_profile;
    uint8_t poll_me;
    char prompt[15];
    char name[15];
    uint8_t does_address;
    uint8_t does_tracepoint;
    uint8_t does_session_mode;
    uint8_t does_read_write_block_access_sizes;
    uint8_t supports_trace;
    uint8_t can_set_swbp_in_rom;
    uint8_t trace_arch;
    uint8_t does_msize_dont_care;
};
