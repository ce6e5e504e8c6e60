// The simulator's side of the debugger link. The link itself (the
// target-connection server, src/tcserv) sits above the simulator libraries;
// it plugs its operations into host_link_ops when a debugger connects.
// Without a link every call takes its local form: messages on standard
// output, target output on standard error, the exit as a plain exit with
// status 1.
#pragma once

#include <cstdarg>
#include <cstdint>

class TCS_HostLink;
class TCS_ENTITY;
struct TcsEntityArray;
struct TcsIdArray;

// The one host-link object; null without a debugger.
extern TCS_HostLink *host_link;

// Operations of a live link; null slots fall back to the local form.
struct HostLinkOps {
    void (*message)(const char *text);          // UserMessage, queued
    void (*printf_message)(const char *text);   // UserMessage, written at once
    void (*target_output)(const char *text);    // CommandResponse
    void (*abort)(void);                        // Abort, before the exit
    void (*info_changed)(void);                 // InfoChanged for every entity
    void (*adrspace_info_changed)(void);        // InfoChanged for the address space
    bool (*async_status_support)(void);         // debugger announced it
    // Register-definition items of the CPU entity.
    void (*set_register_definition_items)(TCS_ENTITY *cpu, uint32_t target_id);
};
extern HostLinkOps host_link_ops;

// Request from the debugger to read or change the simulator mode word.
struct SimModeRequest {
    uint32_t operation;                         // 0 query, 1 set, 2 refused
    uint32_t value;
};

// Slots that the simulator fills and the host link calls when asked.
struct HostLinkCallbackTable {
    int32_t (*print_data)(void *tcs_id, uint32_t max_size, char **out_text);
    int32_t (*entity_list)(TcsEntityArray *multi_entity_array, TcsIdArray *tcs_id_array,
                           TcsEntityArray *entity_array);
    int32_t (*module_load)(char **file_name);
    int32_t (*mode_request)(void *context, const SimModeRequest *request, uint32_t *mode);
    int32_t (*profiling)(void *thread_id, const char *file_name, bool enable, uint32_t ignored);
};
extern HostLinkCallbackTable host_link_callbacks;

// Quiet mode: messages, messages to a process, local prints and target
// output produce nothing. Returns the previous setting.
int32_t DbservSetQuiet(int32_t on);
bool DbservGetQuiet(void);

// A message for the user: debugger, or standard output with a newline.
void DbservMessage(const char *text);
// Standard output (standard error for a diagnostic of the message hook
// that a link exists for but could not carry): "[PID=0x%x] " when pid is
// non-zero, the text, and a newline when asked and the text does not end
// in one.
void DbservLocalPrint(uint32_t pid, const char *text, bool add_newline);
// Target and command output: CR becomes LF; debugger or standard error.
void SendTargetOutput(const char *text);
// Formats, drops one final newline and sends; nothing without a link.
// Returns the formatted length before the newline was dropped.
int32_t DbservPrintf(const char *format, ...);
// The message hook used while a debugger link exists: to the debugger, or
// where its connection is gone to standard error, as diagnostics without a
// debugger are; before any link exists, as DbservMessage prints.
void DbservLog(uint32_t level, const char *format, va_list ap);
// Tells a connected debugger that the target aborts; exits with status 1.
[[noreturn]] void DbservExit(void);
// Tells a connected debugger that the target information changed.
void DbservInfoChanged(void);
