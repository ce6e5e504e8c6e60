// Dtrace validation of instrumented programs.
//
// A dtrace-instrumented ARM program writes its own trace records into the
// lower half of its ".tracebuf" section through r5. While validation is
// active (the "dtrace_verify_start" command up to "dtrace_verify_stop") the
// simulator stands in for the program's operating system: it writes rtrace
// records of what the instrumentation cannot see (system calls, debugger
// writes, injected interrupts, fake tasks, markers) into the upper half,
// stops the run at random fill levels and, while a capture runs, writes
// "tv.bin", every executed PC with the changes of the verify registers.
//
// The driver (dtrace_verify.cpp) knows nothing of ARM: it reaches the
// target through dtrace_target_ops, and the target side reaches the
// simulator through dt_backend; ArmDtraceInit fills both (dtrace_arm.cpp).
//
// Single-threaded: everything runs between instructions or inside one.
#ifndef OSTRIX_TRACE_DTRACE_H
#define OSTRIX_TRACE_DTRACE_H

#include <cstdint>

// rtrace record kinds; the low two bits of the kind word give the form of
// the payload in front of the trailer {timestamp, kind | form}.
enum : uint32_t {
    RTRACE_DTRACE_ADVANCE = 676,
    RTRACE_MARKER = 736,
    RTRACE_MEMORY_IMAGE = 796,
    RTRACE_TASK = 804,
    RTRACE_TASK_RESUME = 808,
    RTRACE_TASK_LEAVE = 812,
    RTRACE_INTERRUPT_ENTER = 816,
    RTRACE_INTERRUPT_EXIT = 820,
    RTRACE_CYCLES = 824,
    RTRACE_REGISTERS_AFTER = 832,
    RTRACE_REGISTERS_BEFORE = 836,
    RTRACE_RESTART = 856,
    RTRACE_SYSCALL_REGISTERS = 884,
};

// What the driver asks of the target. Task ids are the simulator's process
// id (the running task) or fake ids.
struct DtraceTargetOps {
    void (*WriteRegisterSnapshot)(int32_t ignored, int32_t after);
    void (*FinishVerification)(void);
    void (*WriteMemoryImage)(uint64_t address, uint32_t length, int32_t with_pc);
    void (*PostEventAction)(void);
    void (*WriteSystemCallRegisters)(void);
    void (*WriteTaskResume)(uint64_t task);
    void (*WriteTaskLeave)(uint64_t task);
    void (*WriteMarker)(void);
    void (*InsertMarker)(void);
    void (*WriteCycleCount)(void);
    bool (*PostEventCheck)(uint64_t pc);
    void (*InsertPcRecord)(void);
    void (*WriteStackImage)(void);
    int32_t (*ClassifyBranch)(uint32_t word, uint32_t previous);
    bool (*StopRequested)(void);
    int32_t (*AlwaysFalseQuery)(uint64_t value);
    void (*NoteRuntimeRoutine)(int32_t row);
    // A new zero-filled array of 255 entries (gen_free_hook), count in *count.
    uint32_t *(*GetVerifyRegisters)(int32_t *count);
    uint64_t (*CreateFakeSubtask)(uint64_t owner, uint64_t context);
    uint64_t (*CreateFakeTask)(uint64_t context);
    void (*DeleteFakeSubtask)(uint64_t task, uint64_t context, uint64_t owner);
    void (*DeleteFakeTask)(uint64_t task, uint64_t context);
    void (*CheckRestartableWindow)(void);
    void (*WriteDtraceAdvance)(void);
    uint64_t (*GetDtraceOffset)(int32_t ignored);
    void (*WriteInterruptEnter)(uint64_t task);
    void (*WriteInterruptExit)(uint64_t task);
    void (*EnterInterruptHandler)(uint64_t handler);
    void (*RestoreInterruptedRegisters)(void);
    bool (*InterruptHandlerDone)(uint64_t pc);
    void (*NoteTraceVectorPc)(uint64_t pc);
};
extern DtraceTargetOps dtrace_target_ops;

// The simulator as the target side and the trace-analysis description see
// it.
struct DtIndBackend {
    // A failed read gives 0; without side effects no read fault is reported.
    uint64_t (*ReadMemory)(uint64_t address, int32_t size, int32_t side_effects);
    void (*WriteMemory)(uint64_t address, uint32_t value, int32_t size);
    // Ends the process; callers return at once should it come back.
    void (*Panic)(const char *text);
    uint32_t (*GetRegister)(uint32_t number);
    void (*SetRegister)(uint32_t number, uint32_t value, int32_t mark_pc_written);
    int32_t (*IsBigEndian)(void);
    // 0 none, 1 FPA, 2 VFP.
    int32_t (*FpuKind)(void);
    uint64_t (*CycleCount)(void);
    // The program file name after its last path separator, or null.
    const char *(*ProgramBaseName)(void);
};
extern DtIndBackend dt_backend;

// The runtime routines whose code the validation treats apart.
struct DtvRuntimeRoutine {
    const char *name;
    int16_t end_adjustment;
    uint64_t start;
    uint64_t end;
};
// Two rows and a row whose name is null.
extern DtvRuntimeRoutine dtv_runtime_routines[3];

// The state both sides share: where the next rtrace record goes and the
// dtrace offset (r5 - base) as of the last advance record.
struct DtraceShared {
    uint64_t rtrace_pointer;
    uint64_t last_dtrace_offset;
    // The extent of dtrace_interrupt_handler ("-dtv_interrupts").
    uint64_t handler_start;
    uint64_t handler_end;
};
extern DtraceShared dtrace_shared;

// Fills dtrace_target_ops, the runtime-routine table, the ARM trace-analysis
// description and dt_backend.
void ArmDtraceInit(void);
// Diagnostic: prints "Restartable window: 0x<pc> -> 0x<start> (start)
// 0x<end> (end)" on standard output for the window that holds pc.
void PrintRestartableWindow(uint32_t pc);

// The driver. The start answers false, having said why, where the loaded
// program has no .tracebuf section to verify into.
bool DtraceVerifyStart(const char *rest);
void DtraceVerifyStop(const char *rest);
bool DtvActive(void);
void DtvExclusiveBegin(void);
void DtvExclusiveEnd(void);
bool DtvStopRequestedImpl(void);
void DtvInstructionHookImpl(uint64_t pc);
void DtvAfterSystemCallImpl(void);
void DtvNoteMemoryWrittenImpl(uint64_t address, uint64_t length);
// "tv.bin" and fuzzing for one executed instruction while capture runs;
// false while validation is inactive.
bool DtvTraceVectorStep(uint64_t pc);
// The verify registers ("-dtrace_validate" only): a new array the caller
// keeps; false without them.
bool DtvGetVerifyRegisters(uint32_t **registers, int32_t *count);
// The next value of the validation's own pseudo-random sequence.
uint32_t DtvRandom(void);
// The simulator's own process id, which stands for the running task.
uint32_t DtvProcessId(void);
// The extent of a function or data symbol as the debugger knows it; 1 when
// found. Either out-argument may be null.
int32_t DtvLookupSymbol(uint32_t pid, const char *name, uint64_t *start, uint64_t *end);

// Fills the simulator's hooks, the two commands, the core's exclusive-access
// marks, the trace ring's per-instruction step and the trace register list.
void InstallDtraceValidation(void);

#endif  // OSTRIX_TRACE_DTRACE_H
