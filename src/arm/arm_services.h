// Services of the simulator that the core calls but that live in parts
// written apart from it (the decode cache, the system-call layer, trace,
// coverage, stack-usage validation, profiling, volatile tags) or above it.
// Start-up fills the slots with the real operations (ArmTargetSetup); a null
// slot means the service is absent and the core goes on without it, except
// `fetch`, which always holds a decoder.
//
// The step tests each optional per-instruction hook once per instruction.
// Single-threaded.
#pragma once

#include <cstdint>

class TCS_ENTITY;

struct ArmCoreServices {
    // Makes ArmCurrentInstruction the record of the instruction at the
    // address (the decode cache, JitDisasmFetch); text gets the assembler
    // text when want_text is non-zero. Default: the decoder, uncached.
    void (*fetch)(uint32_t address, int32_t want_text, char *text);

    // The system-call layer (SoftwareInterruptSyscall): performs the call
    // whose code is in r0 with its arguments in r1.. and leaves the result
    // with ArmSetSyscallResult. Null: the semihosting calls are answered by
    // the core's local host service (arm_hostio).
    int32_t (*software_interrupt_syscall)(void);

    // Simulated trace of an executed (or condition-failed) instruction.
    void (*trace_executed)(uint32_t pc, const char *text, int32_t thumb, uint32_t word,
                           int32_t size, int32_t executed);
    // Asked before an exception return writes the PC.
    void (*trace_check_task_switch)(uint32_t pc, int32_t flag);
    // The trace log asks for disassembly text of every instruction.
    bool trace_wants_text;

    // Coverage validation ("-coverageval", "-kovalit_cov_val").
    void (*coverage_instruction)(uint32_t pc, int32_t length);
    void (*coverage_branch)(uint32_t pc, uint32_t next_pc);

    // Stack-usage validation (debug flag 160).
    void (*stack_usage_step)(uint32_t pc, uint32_t sp, uint32_t value, int32_t length);
    void (*stack_usage_note_call)(void);
    void (*stack_usage_note_return)(void);
    void (*stack_usage_note_branch)(void);
    // An exception entered through its vector (not a call that the
    // simulator serves itself, as semihosting): its kind (ARM_EXC_*), the
    // stack pointer of the interrupted mode and the one the handler starts
    // with, where the interrupted code goes on, the vector. And the return
    // from one (ArmExceptionReturn).
    void (*stack_usage_exception_entry)(uint32_t kind, uint32_t interrupted_sp, uint32_t handler_sp,
                                        uint32_t resume, uint32_t vector);
    void (*stack_usage_exception_return)(void);
    // Steps the validation has let the core run without stack_usage_step
    // (see ArmStackQuiet): count of them, the last at address with its
    // length. Told before the validation is told anything else. Null: every
    // step goes through stack_usage_step.
    void (*stack_usage_ran)(uint32_t address, int32_t length, uint32_t count);
    // Whether the validation lets any step run untold now; null: none.
    bool (*stack_usage_quiet_wanted)(void);

    // PC-sample profile: a sample of the instruction's cycle weight.
    void (*pc_sample)(uint32_t pc, uint32_t weight);
    // Volatile-tag printing of the executed address (voltag_print).
    void (*voltag_print)(uint32_t address);

    // Open and close a load/store-exclusive sequence (dtrace validation).
    void (*exclusive_begin)(void);
    void (*exclusive_end)(void);

    // FPA register words as the debugger sees them (register 0..7, word
    // 0..2). Default: the FPA unit's own view; null: reads give 0, writes
    // vanish.
    uint32_t (*fpa_read_word)(uint32_t reg, uint32_t word);
    void (*fpa_write_word)(uint32_t reg, uint32_t word, uint32_t value);

    // Creates the trace demultiplexer's feeder listener and publishes its
    // port on the REMOTE entity (KVFeederConnectionSocketListener).
    void (*feeder_listener)(TCS_ENTITY *remote);

    // Whether the connected debugger knows a processor name
    // (DbservIsCpuSupported); null: no debugger, no name is known.
    bool (*debugger_knows_cpu)(const char *name);

    // Program values the loader records: the heap start (end of ".bss")
    // and the entry address (0: unknown).
    uint32_t heap_start;
    uint32_t entry;
    // The command line given to the program, whole; asked at each use, as a
    // new load replaces it. Null: an empty line.
    const char *(*command_line)(void);
};

extern ArmCoreServices arm_services;

// Where the stack-usage validation lets the core run steps without its
// step hook, told by the validation whenever it changes: while on, a step
// at an address above low and below high, in the instruction set thumb,
// with the stack pointer at sp, changes nothing it keeps but where the
// program is, provided no branch was made since the step it was told last
// but a B (which the core notes with stack_usage_note_branch, as B's
// handler does). The core tells it of such steps with stack_usage_ran.
struct ArmStackQuiet {
    uint8_t on;
    uint8_t thumb;
    uint32_t low;
    uint32_t high;
    uint32_t sp;
};
extern ArmStackQuiet arm_stack_quiet;

// The default fetch: decodes with the ARM/Thumb decoder every time. An
// instruction that cannot be read becomes the undefined record, so the
// undefined-instruction exception follows rather than a re-run of the
// previous record.
void ArmDirectFetch(uint32_t address, int32_t want_text, char *text);

// Restores every slot to its default.
void ResetArmCoreServices(void);
