// Task awareness: the kernel's task-context layout, the task-switch checks
// and the readers that turn the running task into context records.
#include "trace/task_awareness.h"

#include "arm/arm_cycles.h"
#include "arm/arm_services.h"
#include "arm/arm_target.h"
#include "base/genout.h"
#include "sim/loaderops.h"
#include "sim/simblock.h"
#include "sim/simdebug.h"
#include "sim/simstate.h"
#include "target/kernelimage.h"
#include "trace/sim_utdl.h"
#include "trace/simtrace.h"
#include "trace/task_lists.h"

// Finds where the simulated kernel keeps its running task and turns that task into context
// records. InstallTaskAwareness registers the entry points; FindTaskContextLayout then looks for
// one of two kinds of kernel and installs the matching hook and reader. During a capture
// SimTraceCheckTaskSwitch only notes in switch_state that a switch may be under way, and
// SimTraceTaskCheck acts on it later by calling the reader. The readers pass their values to
// SimTraceEmitContext, which decides whether a record is written. Without a layout the hooks are
// null and the switch checks do nothing.
TaskContextLayout task_context_layout = {0, 0, kTaskAddressInvalid, kTaskAddressInvalid, 0,
                                         kTaskOffsetUnknown, kTaskOffsetUnknown};
TaskAwarenessState task_awareness;

namespace {

constexpr uint64_t kNoTask = 0xFFFFFFFEu;

// Each kernel routine under its plain name and the name a kernel built
// without plain names gives it.
const char *const kRoutineNames[TASK_ROUTINE_COUNT][2] = {
    {"CPUNormalReturn", "_I3x___________"},
    {"CPUSyscallReturn", "_Itf____________"},
    {"syscallWindowStart", "_Iuz______________"},
    {"syscallWindowEnd", "_IuA____________"},
    {"SwitchToTaskContext", "_IgG_______________"},
};

// The context hook and reader go together; the ring's re-emission, the
// evaluation client's "trace" road and the per-instruction check follow
// them, so that none runs without a layout.
void SetContextHook(void (*hook)(void), void (*reader)(void))
{
    task_awareness.context_hook = hook;
    task_awareness.context_reader = reader;
    sim_utdl_context_hook = hook;
    sim_trace_hooks.reemit_context = hook ? SimTraceReemitContext : nullptr;
    sim_trace_hooks.task_check = hook ? SimTraceTaskCheck : nullptr;
}

void ForgetLayout(void)
{
    TaskContextLayout &l = task_context_layout;
    // Addresses and offsets return to their unknown values, so a failed search keeps nothing from
    // an earlier kernel. user_mode is left as it is.
    l.available = 0;
    l.current_task = kTaskAddressInvalid;
    l.domain = kTaskAddressInvalid;
    l.domain_indirect = 0;
    l.file_offset = kTaskOffsetUnknown;
    l.length_offset = kTaskOffsetUnknown;
    SetContextHook(nullptr, nullptr);
}

// A kernel variable of the simulated process, read without the checks and
// trace records of the program's own accesses.
bool ReadKernelWord(uint64_t address, uint8_t size, uint64_t *value)
{
    MemAccessUnit unit{0, size};
    // The depth is raised only around the read and lowered on failure too, so nested debugger
    // accesses stay balanced. A failed read leaves *value untouched, so callers have to test the
    // result.
    DebuggerAccessDepth++;
    const bool ok = ReadMemoryUnit(SIM_PROCESS_ID, 0, address, &unit) == 1;
    DebuggerAccessDepth--;
    if (ok)
        *value = unit.value;
    return ok;
}

// The core's alternative read; what it cannot read counts as 0.
uint64_t ReadThroughCore(uint64_t address)
{
    // A task pointer that cannot be read therefore becomes 0, which TaskId turns into kNoTask.
    uint64_t value = 0;
    if (!ArmNullReadMemory(SIM_PROCESS_ID, address, &value))
        return 0;
    return value;
}

uint64_t TaskId(uint64_t value)
{
    // Ids are cut to 32 bits, and both 0 and 0xFFFFFFFF stand for no task. The result is never 0,
    // so the last tid that SimTraceReemitContext zeroes matches no id made here.
    value &= 0xFFFFFFFFu;
    return value == 0 || value == 0xFFFFFFFFu ? kNoTask : value;
}

void EmitKernelContext(uint64_t pc, uint64_t sp)
{
    SimTraceEmitContext(kNoTask, 0, 1, 0, 0, pc, sp);
}

// The domain of a kernel found through the debugger, in order of
// preference; the family default is announced.
void FindDomain(void)
{
    TaskContextLayout &l = task_context_layout;
    uint32_t value = 0;
    // This symbol gives the address of the domain itself, so domain_indirect keeps the 0 from
    // ForgetLayout. The later choices give an offset from the task context instead.
    if (QueryDebuggerSymbolAddress("CurrentDomain", &value)) {
        l.domain = value;
        return;
    }
    l.domain_indirect = 1;
    if (QueryDebuggerMemberOffset("TaskContextStruct", "Domain", &value)) {
        l.domain = value;
        return;
    }
    uint32_t address = 0;
    uint64_t registers = 0;
    if (QueryDebuggerSymbolAddress("ASP_NumberOfRegisters", &address) &&
        ReadKernelWord(address, 4, &registers) && (uint32_t)registers > 0) {
        // The offset is computed from the register count: 17 registers give 17 * 4 + 4 = 72. A
        // count of 0 or a failed read moves on to the family default.
        l.domain = (uint32_t)registers * 4 + 4;
        return;
    }
    int32_t fallback = 0;
    // Bits 8 to 15 of the target id choose the default: an id of 0x1800 gives 24 and so offset 92.
    // A family not listed gets 0.
    switch ((ArmGetTargetId() >> 8) & 0xFF) {
    case 10: fallback = 308; break;
    case 16: fallback = 984; break;
    case 24: fallback = 92; break;
    default: break;
    }
    gen_warning("could not determine offsetof(TaskContextStruct,Domain). assuming %d", fallback);
    l.domain = (uint32_t)fallback;
}

// A kernel image: its simulator data, or else the debugger's symbols.
bool FindKernelImageLayout(void)
{
    TaskContextLayout &l = task_context_layout;
    const uint32_t *words = kernel_image.simdata;
    // 0xFFFFFFFF marks simulator data without a current-task address, and only then are the
    // debugger's symbols asked.
    if (words[4] != 0xFFFFFFFFu) {
        l.current_task = words[4];
        l.domain = words[1];
        l.domain_indirect = 1;
        l.file_offset = words[7];
        l.length_offset = words[8];
        return true;
    }
    uint32_t address = 0;
    if (!QueryDebuggerSymbolAddress("CurrentTaskContext", &address))
        return false;
    l.current_task = address;
    FindDomain();
    // An offset the debugger does not know keeps the kTaskOffsetUnknown set by ForgetLayout; a
    // missing file offset makes the reader skip the name.
    uint32_t offset = 0;
    if (QueryDebuggerMemberOffset("TaskContextStruct", "ExecutableFile", &offset))
        l.file_offset = offset;
    if (QueryDebuggerMemberOffset("TaskContextStruct", "ExecutableFileLength", &offset))
        l.length_offset = offset;
    return true;
}

// A zr microkernel: an interrupt stack and a running-task word, unless the
// kernel traces its tasks itself.
bool FindZrLayout(void)
{
    if (!sim_loader.istack_present)
        return false;
    uint32_t address = 0, unused = 0;
    if (!QueryDebuggerSymbolAddress("zr_kernel_running_task", &address) &&
        !QueryDebuggerSymbolAddress("_zr_kernel_running_task", &address))
        return false;
    if (QueryDebuggerSymbolAddress("zr_kernel_task_trace_index_00", &unused))
        return false;
    // Only the task address is filled in; domain and file offsets stay unknown, and
    // SimTraceReadRunningTask passes 0 for them.
    task_context_layout.current_task = address;
    return true;
}

void CoreCheckTaskSwitch(uint32_t address, int32_t force)
{
    SimTraceCheckTaskSwitch(address, force ? 1 : 0);
}

}  // namespace

void FindTaskContextLayout(void)
{
    // Clearing first means that an early return below leaves no hook installed. The trace-enable
    // switch is turned on in either case.
    ForgetLayout();
    SimTraceEnable();
    TaskContextLayout &l = task_context_layout;
    if (DebugFlag(67)) {
        if (!FindKernelImageLayout())
            return;
        SetContextHook(SimTraceTaskContextHook, SimTraceReadTaskContext);
    } else {
        if (!FindZrLayout())
            return;
        SetContextHook(SimTraceRunningTaskHook, SimTraceReadRunningTask);
    }
    // Set only after a search succeeded. The routine and task symbols are looked up last, for both
    // kinds of kernel.
    l.available = 1;
    SimTraceFindKernelSymbols();
}

void ResetTaskContextInfo(void)
{
    ForgetLayout();
}

void SimTraceFindKernelSymbols(void)
{
    TaskAwarenessState &a = task_awareness;
    for (uint32_t i = 0; i < TASK_ROUTINE_COUNT; i++) {
        // Bounds from an earlier kernel are wiped before the lookup; a range from 0 to 0 contains
        // no address, so it never signals a switch.
        a.routine_start[i] = 0;
        a.routine_end[i] = 0;
        if (!LookupDebuggerExtent(kRoutineNames[i][0], &a.routine_start[i], &a.routine_end[i]))
            LookupDebuggerExtent(kRoutineNames[i][1], &a.routine_start[i], &a.routine_end[i]);
    }
    // A running_task of 0 makes SimTraceCheckTaskSwitch use the routine ranges, so the early
    // return below selects that method.
    a.running_task = 0;
    a.running_task_size = 0;
    a.interrupt_level = 0;
    uint64_t start = 0, end = 0, level = 0, unused = 0;
    const char *level_name = "zr_kernel_interrupt_level";
    if (!LookupDebuggerExtent("zr_kernel_running_task", &start, &end)) {
        if (!LookupDebuggerExtent("_zr_kernel_running_task", &start, &end))
            return;
        // The interrupt level is looked up with the same leading underscore as the running-task
        // word that was found.
        level_name = "_zr_kernel_interrupt_level";
    }
    a.running_task = start;
    a.running_task_size = end - start;
    if (LookupDebuggerExtent(level_name, &level, &unused))
        a.interrupt_level = level;
}

void SimTraceCheckTaskSwitch(uint64_t address, uint8_t force)
{
    TaskAwarenessState &a = task_awareness;
    // A pending read is kept until SimTraceTaskCheck handles it, so a later address outside the
    // routines cannot turn it into TASK_SWITCH_OUTSIDE.
    if (a.switch_state == TASK_SWITCH_READ || !sim_trace.tracing || !a.context_hook)
        return;
    if (a.running_task) {
        // The kernel says itself whether it returns into a task.
        const uint64_t size = a.running_task_size;
        if (size != 4 && size != 8)
            return;
        // A switch is noted only when both words can be read, a task is set and the interrupt
        // level is 0. Otherwise switch_state keeps its value, and force is not consulted on this
        // path.
        uint64_t task = 0, level = 0;
        if (ReadKernelWord(a.running_task, (uint8_t)size, &task) &&
            ReadKernelWord(a.interrupt_level, (uint8_t)size, &level) && task != 0 && level == 0)
            a.switch_state = TASK_SWITCH_READ;
        return;
    }
    if (force) {
        a.switch_state = TASK_SWITCH_READ;
        return;
    }
    // Both bounds are exclusive. For a routine from 0x8000 to 0x8040, address 0x8004 matches,
    // while 0x8000 and 0x8040 do not.
    for (uint32_t i = 0; i < TASK_ROUTINE_COUNT; i++) {
        if (a.routine_start[i] < address && address < a.routine_end[i]) {
            a.switch_state = TASK_SWITCH_READ;
            return;
        }
    }
    a.switch_state = TASK_SWITCH_OUTSIDE;
}

void SimTraceTaskCheck(uint64_t pc, int32_t size)
{
    TaskAwarenessState &a = task_awareness;
    TaskContextLayout &l = task_context_layout;
    // Handled ahead of the states, and a pending read is dropped with it because the kernel is now
    // in force. The switch below then runs from idle for the same instruction.
    if (sim_trace.kernel_entry_requested) {
        l.user_mode = 0;
        a.in_task = 0;
        sim_trace.kernel_entry_requested = 0;
        a.switch_state = TASK_SWITCH_IDLE;
        EmitKernelContext(0, 0);
    }
    switch (a.switch_state) {
    // The state may last for many instructions: the task is read only when the core is found in
    // user mode after user_mode was 0.
    case TASK_SWITCH_OUTSIDE:
        if (!l.user_mode && ArmNullUserModeTest()) {
            l.user_mode = 1;
            a.in_task = 1;
            if (a.context_reader)
                a.context_reader();
            a.switch_state = TASK_SWITCH_IDLE;
        }
        break;
    case TASK_SWITCH_READ:
        // Set before the reader runs, because the reader derives the record's kernel flag from it.
        l.user_mode = ArmNullUserModeTest() ? 1 : 0;
        a.in_task = 1;
        if (a.context_reader)
            a.context_reader();
        a.switch_state = TASK_SWITCH_IDLE;
        break;
    default:
        // Outside a task the address after the instruction is tested: pc 0x8000 with size 4 tests
        // 0x8004. A hit only sets the state, so the task is read on the next call.
        if (!a.in_task) {
            if (SimTraceIsTaskEntry(pc + (uint64_t)size))
                a.switch_state = TASK_SWITCH_READ;
        } else if (!l.user_mode && SimTraceIsKernelEntry(pc)) {
            // A task that runs outside user mode gives no mode change to watch, so its way into
            // the kernel is recognised by the address pc.
            a.in_task = 0;
            a.switch_state = TASK_SWITCH_IDLE;
            EmitKernelContext(0, 0);
        }
        break;
    }
}

void SimTraceMarkKernelEntry(void)
{
    sim_trace.kernel_entry_requested = 1;
}

void SimTraceReemitContext(void)
{
    // With the last context zeroed, the next one counts as changed even if this call cannot write
    // a record, for instance while trace_state is off.
    sim_trace.last_tid = 0;
    sim_trace.last_aid = 0;
    sim_trace.last_kernel = 0;
    if (!task_awareness.context_hook)
        return;
    sim_trace.context_forced = 1;
    task_awareness.context_hook();
    // A reader that could not read leaves the flag to no later record.
    sim_trace.context_forced = 0;
}

void SimTraceResetTaskSwitch(void)
{
    // A kernel entry requested earlier is dropped as well, so the next check starts from idle and
    // outside a task.
    task_awareness.switch_state = TASK_SWITCH_IDLE;
    task_awareness.in_task = 0;
    sim_trace.kernel_entry_requested = 0;
}

void SimTraceTaskContextHook(void)
{
    TaskContextLayout &l = task_context_layout;
    l.user_mode = ArmNullUserModeTest() ? 1 : 0;
    // in_task also covers a task that runs outside user mode. In other cases, or without a task
    // address, a kernel context with the current pc and sp is emitted.
    if ((l.user_mode || task_awareness.in_task) && l.current_task != kTaskAddressInvalid) {
        SimTraceReadTaskContext();
        return;
    }
    uint32_t pc = 0, sp = 0;
    ArmGetPc(SIM_PROCESS_ID, &pc);
    ArmGetStackPointer(SIM_PROCESS_ID, &sp);
    EmitKernelContext(pc, sp);
}

void SimTraceRunningTaskHook(void)
{
    TaskContextLayout &l = task_context_layout;
    l.user_mode = ArmNullUserModeTest() ? 1 : 0;
    if (!l.user_mode && !task_awareness.in_task)
        EmitKernelContext(0, 0);
    else
        SimTraceReadRunningTask();
}

void SimTraceReadTaskContext(void)
{
    const TaskContextLayout &l = task_context_layout;
    uint64_t pointer = ReadThroughCore(l.current_task);
    if (sim_state.cpu.in64mode)
        pointer = ArmNullValueHook(pointer);
    const uint64_t tid = TaskId(pointer);
    uint64_t aid = 0;
    // A direct domain is read even when there is no task. An indirect one needs the task's
    // address: tid 0x20001000 and offset 72 read the word at 0x20001048.
    if (!l.domain_indirect)
        aid = (uint32_t)ReadThroughCore(l.domain);
    else if (tid != kNoTask)
        aid = (uint32_t)ReadThroughCore(tid + l.domain);
    uint64_t name = 0;
    uint32_t length = 0;
    // kNoTask is a marker and not an address, so the name fields are read only for a real task and
    // otherwise stay 0.
    if (l.file_offset != kTaskOffsetUnknown && tid != kNoTask) {
        name = (uint32_t)ReadThroughCore(tid + l.file_offset);
        length = (uint32_t)ReadThroughCore(tid + l.length_offset);
    }
    uint32_t pc = 0, sp = 0;
    ArmGetPc(SIM_PROCESS_ID, &pc);
    ArmGetStackPointer(SIM_PROCESS_ID, &sp);
    SimTraceEmitContext(tid, aid, l.user_mode ? 0 : 1, name, length, pc, sp);
}

// An unreadable word emits nothing, whereas SimTraceReadTaskContext treats it as no task.
// user_mode must be current, since it gives the kernel flag.
void SimTraceReadRunningTask(void)
{
    const TaskContextLayout &l = task_context_layout;
    uint64_t value = 0;
    if (!ReadKernelWord(l.current_task, 4, &value))
        return;
    SimTraceEmitContext(TaskId(value), 0, l.user_mode ? 0 : 1, 0, 0, 0, 0);
}

// Only the entry points are connected here. The ring's reemit_context and task_check hooks follow
// in SetContextHook once a layout is found.
void InstallTaskAwareness(void)
{
    loader_neighbours.FindTaskContextLayout = FindTaskContextLayout;
    sim_debug_ops.ResetTaskContextInfo = ResetTaskContextInfo;
    arm_services.trace_check_task_switch = CoreCheckTaskSwitch;
}
