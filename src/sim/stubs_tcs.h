// Least forms of the debugger link's entity records (TCS_ID, TCS_ENTITY and
// their arrays) and of the server information record, enough to build the
// simulated target's entities. The owners of the debugger link and of the
// debug-server protocol replace these with the full records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum : int32_t {
    TCS_ENTITY_TYPE_INVALID = 0,
    TCS_ENTITY_TYPE_DEBUGGER = 1,
    TCS_ENTITY_TYPE_REMOTE = 2,
    TCS_ENTITY_TYPE_CLUSTER = 3,
    TCS_ENTITY_TYPE_BOARD = 4,
    TCS_ENTITY_TYPE_MEMORY = 5,
    TCS_ENTITY_TYPE_CPU = 6,
    TCS_ENTITY_TYPE_APPLICATION = 7,
    TCS_ENTITY_TYPE_ADDRESS_SPACE = 8,
    TCS_ENTITY_TYPE_THREAD = 9,
    TCS_ENTITY_TYPE_GROUP = 10,
};

struct TCS_ID {
    uint64_t num;
    int32_t type;
    int32_t uniquifier;
    uint8_t host_only;
    int32_t getType() const { return type; }
};

extern const TCS_ID TCS_ID_INVALID;

bool TcsIdEquals(const TCS_ID &a, const TCS_ID &b);
bool TcsIdNotEquals(const TCS_ID &a, const TCS_ID &b);
// The next number of a type: {number, type, 0, false}.
void TcsIdNextForType(TCS_ID *out, int32_t type);
// The thread of a process: {pid, thread, 0, false}.
void TcsIdFromPid(TCS_ID *out, uint32_t pid);

struct TcsIdArray {
    uint32_t count;
    TCS_ID *data;
};
// An empty array contains every id.
bool TcsIdArrayContains(const TcsIdArray *array, const TCS_ID &id);

class TCS_ENTITY {
public:
    TCS_ENTITY(const TCS_ID &id_, const TCS_ID &parent_) : id(id_), parent(parent_) {}
    int32_t getType() const { return id.type; }

    TCS_ID id;
    TCS_ID parent;
    std::vector<std::pair<std::string, bool>> bools;
    std::vector<std::pair<std::string, uint32_t>> u32s;
    std::vector<std::pair<std::string, std::string>> strings;
};

bool TcsEntitySetBool(TCS_ENTITY *entity, const char *name, bool value);
bool TcsEntitySetU32(TCS_ENTITY *entity, const char *name, uint32_t value);
bool TcsEntitySetString(TCS_ENTITY *entity, const char *name, const char *value);
// Absent items leave the out value at the default and answer false.
bool TcsEntityFindBool(const TCS_ENTITY *entity, const char *name, bool *out, bool dflt);
bool TcsEntityFindU32(const TCS_ENTITY *entity, const char *name, uint32_t *out, uint32_t dflt);
// The string item, or null when absent.
const char *TcsEntityFindString(const TCS_ENTITY *entity, const char *name);

struct TcsEntityArray {
    std::vector<TCS_ENTITY> entities;
};
void TcsEntityArrayAppend(TcsEntityArray *array, const TCS_ENTITY &entity);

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
