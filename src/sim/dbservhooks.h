// Notices to the debugger and request hooks that the simulator's own parts
// (commands, print buffer, tracepoints) need from the debugger link. The
// link sits above the simulator libraries: when it exists it fills
// dbserv_notify_ops and reads dbserv_hook_table. Without it every notice
// does nothing and every hook that stays null is answered with 0 by the
// link. Single-threaded.
#pragma once

#include <cstdint>

#include "tcserv/records/tcs_entity.h"

struct Tracepoint;
struct TpControlRequest;
struct TpListReply;
struct TpBufferRequest;
struct TpBufferReply;
struct TpBufferControl;

struct DbservNotifyOps {
    void (*regs_changed)(void);
    void (*has_print_data)(const TCS_ID &thread, int32_t first_notice);
};
extern DbservNotifyOps dbserv_notify_ops;

// Tells the debugger that registers changed (RegsChanged).
void DbservRegsChanged(void);
// Tells the debugger that buffered print data waits for the entity.
void DbservHasPrintData(const TCS_ID &thread, int32_t first_notice);

// The tracepoint requests; the facility installs them only while
// tracepoints are enabled.
struct DbservHookTable {
    int32_t (*SetTracepoint)(uint32_t pid, Tracepoint *tp);
    int32_t (*ControlTracepoint)(uint32_t pid, const TpControlRequest *request);
    int32_t (*GetTracepointList)(uint32_t pid, TpListReply *reply);
    int32_t (*GetTracepointBuffer)(uint32_t pid, const TpBufferRequest *request,
                                   TpBufferReply *reply);
    int32_t (*ControlTracepointBuffer)(uint32_t pid, const TpBufferControl *request,
                                       uint32_t *size);
};
extern DbservHookTable dbserv_hook_table;
