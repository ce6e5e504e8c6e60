// Task awareness of the simulated trace: when the traced program is an
// operating-system kernel, context records say which task runs. After each
// program load the layout of the kernel's task context is looked up (from a
// kernel image's simulator data, or the debugger's symbols); exception
// returns, exception entries and the addresses the kernel names decide when
// the running task is read again, and a context record is written when it
// changed.
//
// Two layouts: a kernel image's current-task-context pointer and the zr
// microkernel's running-task word. Process-wide, on the simulation thread.
#ifndef OSTRIX_TRACE_TASK_AWARENESS_H
#define OSTRIX_TRACE_TASK_AWARENESS_H

#include <cstdint>

constexpr uint64_t kTaskAddressInvalid = ~0ull;
constexpr uint32_t kTaskOffsetUnknown = 0xFFFFFFFFu;

struct TaskContextLayout {
    uint8_t available;  // the per-instruction checks run
    uint8_t user_mode;  // the last context was read in a user mode
    // Kernel image: the pointer to the current task's context structure;
    // zr: the running-task word. kTaskAddressInvalid when none.
    uint64_t current_task;
    // The current-domain word, or (indirect) the domain field's offset in
    // the task's context structure.
    uint64_t domain;
    uint8_t domain_indirect;
    uint32_t file_offset;    // of the executable name's pointer; all ones: unknown
    uint32_t length_offset;  // of its length
};
extern TaskContextLayout task_context_layout;

// The kernel routines whose exception returns switch tasks.
enum : uint32_t {
    TASK_ROUTINE_NORMAL_RETURN = 0,
    TASK_ROUTINE_SYSCALL_RETURN = 1,
    TASK_ROUTINE_WINDOW_START = 2,
    TASK_ROUTINE_WINDOW_END = 3,
    TASK_ROUTINE_SWITCH = 4,
    TASK_ROUTINE_COUNT = 5,
};

// Task-switch states: nothing pending, read the task context at the next
// instruction, returned outside the kernel's switch code.
enum : uint32_t { TASK_SWITCH_IDLE = 0, TASK_SWITCH_READ = 1, TASK_SWITCH_OUTSIDE = 2 };

struct TaskAwarenessState {
    void (*context_hook)(void);    // null: no layout
    void (*context_reader)(void);
    uint32_t switch_state;
    uint8_t in_task;  // the task context was read since the last kernel entry
    uint64_t routine_start[TASK_ROUTINE_COUNT];
    uint64_t routine_end[TASK_ROUTINE_COUNT];
    uint64_t running_task;       // zr: the running-task word, 0 when absent
    uint64_t running_task_size;
    uint64_t interrupt_level;    // zr: the interrupt-level word, 0 when absent
};
extern TaskAwarenessState task_awareness;

// After a program load: the kernel's layout, or none.
void FindTaskContextLayout(void);
// When the process ends: no layout.
void ResetTaskContextInfo(void);
// The kernel routines' extents and the zr words, asked of the debugger.
void SimTraceFindKernelSymbols(void);
// On an exception return to or from address (the core's return
// instruction); force reads the task at the next instruction.
void SimTraceCheckTaskSwitch(uint64_t address, uint8_t force);
// The check made before each traced instruction while a layout exists.
void SimTraceTaskCheck(uint64_t pc, int32_t size);
void SimTraceMarkKernelEntry(void);
// Forgets the last context and writes the current one as a forced record.
void SimTraceReemitContext(void);
// At each capture start: no switch pending, no kernel entry, not in a task.
void SimTraceResetTaskSwitch(void);

void SimTraceTaskContextHook(void);
void SimTraceRunningTaskHook(void);
void SimTraceReadTaskContext(void);
void SimTraceReadRunningTask(void);

// The debugger's answers (query types 1 and 9): 1 when found.
int32_t QueryDebuggerSymbolAddress(const char *name, uint32_t *address);
int32_t QueryDebuggerMemberOffset(const char *structure, const char *member, uint32_t *offset);
// A symbol's extent as the trigger language looks it up (process 0); 1
// when found.
int32_t LookupDebuggerExtent(const char *name, uint64_t *start, uint64_t *end);

// Start-up: the loader, the process end and the core reach task awareness.
void InstallTaskAwareness(void);

#endif  // OSTRIX_TRACE_TASK_AWARENESS_H
