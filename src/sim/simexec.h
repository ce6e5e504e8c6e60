// Execution control: the step loops that run a counted batch of instructions
// and stop early at software breakpoints, system-call entries, tracepoints,
// hardware breakpoints and status changes; the standalone run loop; the
// slice that the debugger-serving loop runs between its event-loop turns;
// the software breakpoint list; the exception status that ends a run; and
// the per-instruction stack checks.
//
// The instruction itself is executed by the processor model (arm_core.Step,
// sim/armcore.h); the system call at an entry and the page allocation of the
// stack go through sim_exec_target_ops, which start-up fills with the target
// library's operations. Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// One software breakpoint; the list hangs off sim_state.swbp_list, new
// addresses at the tail, each address at most once.
struct SwBreakpoint {
    uint64_t address;
    SwBreakpoint *next;
};

// 1 when added, 0 when already present.
int32_t addbreakpoint(uint64_t address);
// 1 when removed, 0 when absent.
int32_t DeleteBreakpoint(uint64_t address);
bool IsBreakpointAt32(uint32_t address);
bool IsBreakpointAt64(uint64_t address);
// Empties the list, then adds the recorded ".syscall" and ".ROM.syscall"
// entries that are present.
void ResetBreakpointList(void);
// Empties the list without adding the entries.
void ClearBreakpointList(void);

// A filter over the software breakpoint addresses (bit (address >> 1) & 255
// of the four words is set for each); the step loops refresh it from the
// list before they hand instructions to the processor model's batch step,
// which stops wherever it may hold a breakpoint.
extern uint64_t sim_breakpoint_filter[4];
void RefreshBreakpointFilter(void);
inline bool SimBreakpointMayBeAt(uint64_t address)
{
    const uint32_t bit = (uint32_t)(address >> 1) & 255;
    return ((sim_breakpoint_filter[bit >> 6] >> (bit & 63)) & 1) != 0;
}

// The work the step loops do around each instruction besides executing and
// counting it and the stack checks: each bit names one that is wanted now.
// While none is, the loops hand whole runs of instructions to the processor
// model's batch step (arm_core.StepBatch), which stops at the addresses of
// the breakpoint filter.
enum : uint32_t {
    SIM_STEP_CHECK_SKIP_BREAKPOINT = 1,  // skip_breakpoint_once is set
    SIM_STEP_CHECK_DTRACE = 2,           // "-dtrace_validate", or validation active
    SIM_STEP_CHECK_TRACEPOINTS = 4,      // tracepoints enabled
    SIM_STEP_CHECK_HW_BREAKS = 8,        // hardware breakpoints set
    SIM_STEP_CHECK_VOLATILE = 16,        // volatile regions or barrier tests loaded
    SIM_STEP_CHECK_DEMANDED = 32,        // sim_step_check_demands, or co-simulation
};
// Features that must see every instruction or every data access while they
// are active (external peripherals, co-simulation, dtrace validation started
// by a command, ...) set a bit of their own here for as long as they are.
extern uint32_t sim_step_check_demands;
uint32_t SimStepChecks(void);

// For the processor model's batch step, when a batch has run all its
// instructions: the count of the next batch when the run loop would go
// straight on to it, with nothing to do between the two (no due timer, no
// time limit reached, no per-instruction check wanted; the breakpoint filter
// refreshed as the step loop does before a batch); else 0, and the batch
// ends. Only a standalone run hands out batches this way. `again`: the
// caller vouches that nothing but host code of the processor model has run
// since this last answered a count, so that only what the time moves (the
// time limit, the timers) can have changed.
int32_t SimNextBatchAtOnce(bool again);

// Target-interface defaults: when the PC is a recorded system-call entry,
// performs the call and answers 1; else 0.
int32_t SyscallEntryAtPc32(uint32_t pc);
int32_t SyscallEntryAtPc64(uint64_t pc);

// Each returns the count of instructions not executed (0 when the whole
// count ran). The pid is not looked at: there is one simulated process.
int32_t StepInstructions32(uint32_t pid, int32_t count);
int32_t StepInstructions64(uint32_t pid, int32_t count);
// No checks at all: read the PC, execute, until the count is used up or
// the exception status is set. Returns 0.
int32_t StepInstructionsBare(uint32_t pid, int32_t count);
// One instruction; a stop puts event 3 into the simulated trace.
void StepOne(uint32_t pid);

// Runs the program in batches of 1000 until the exception status is set.
// A start PC other than 1 and -1 is written first. A run that ends in any
// status but the program's own exit (3) leaves a non-zero exit code.
// Returns 0.
int32_t RunStandalone(int32_t start_pc);
// The status a run ends with when the program's exit call gave
// program_status (each exit call sets it so; a debugger sees it as it
// stands once the call has written its files, the MC/DC counters):
// a run in which something went wrong since the program was loaded ends
// with 1 although the program returned 0 (a fault was reported, the
// stack-usage validator reported an error, a file the simulator writes was
// given up); a failing program keeps its own status.
int32_t RunExitStatus(int32_t program_status);
// Whether anything went wrong in the current program's run since its load.
bool ProgramRunFailed(void);
// ostrix's own status when the debugger quits: as RunExitStatus, but also
// 1 while the program stands stopped on an exception, and when anything
// went wrong in the whole process: in the run of a program loaded before,
// or in a file written after the exit.
int32_t DebuggedRunExitStatus(int32_t program_status);
// The loader's notes of a program load (not a module's): the first before
// the process is replaced, the second where the new program's counts
// start. What went wrong in the program before stays in ostrix's own
// status (DebuggedRunExitStatus), not in the new program's.
void NoteProgramReplaced(void);
void StartProgramCounts(void);
// "-T<n>": a standalone run still going after `seconds` ends between two
// batches with "sim:: Time limit of %u seconds reached." and exit status 1;
// a process that cannot get back to its loop is ended a little later.
void SetRunTimeLimit(uint32_t seconds);
// One debugger slice of 50 instructions (1 with "-cosim") while the process
// runs; 1 when the whole slice ran, else 0.
int32_t RunSlice(void);

// 0 running, 3 exited, 5 breakpoint exception (1 is stored as 5), 10 bus
// error, 11 segmentation violation, 13 (SIM_STATUS_EXCEPTION_LOOP) an
// exception that raises itself at its vector for ever, 14
// (SIM_STATUS_VECTOR_NOT_CODE) an exception taken at a vector that holds a
// table of addresses, 15 (SIM_STATUS_WAITS_FOR_EVER) a wait for an
// interrupt that nothing can raise; 5, 10 and 11 are reported here, 13 to
// 15 by the processor model that found them.
enum : int32_t {
    SIM_STATUS_EXCEPTION_LOOP = 13,
    SIM_STATUS_VECTOR_NOT_CODE = 14,
    SIM_STATUS_WAITS_FOR_EVER = 15,
};

// Whether something outside the processor model may raise an interrupt at
// any moment: a debugger (its commands, and its halt, which ends any wait),
// the co-simulation's peer, a connected external peripheral, or the
// interrupts dtrace validation injects ("-dtv_interrupts"). The processor
// leaves a wait for an interrupt that no timer of its own can end to them.
bool SimInterruptsMayComeFromOutside(void);
void SetExceptionStatus(int32_t code);
bool IsMemoryFaultStatus(int32_t code);

// Clears StackReadMark and reports a parked stack read.
void StackReadCheckStep(void);
// Writes 0xdeadbeef into the four words below the stack pointer (the
// stack grows downwards), not below the stack low bound.
void StackPoisonStep(void);
// Allocates the stack pages from the new SP up to the lowest touched stack
// address and lowers that address; nothing with debug flag 79 or a move of
// more than 2 MB. Returns 1.
int32_t ExtendStackPages(uint32_t new_sp);
// The lowest touched stack address becomes the initial stack pointer, and
// the stack's layout around it is forgotten until the program asks for it
// again (a new load).
void ResetStackLowWater(void);

// Set after a system call was performed at an entry, so that the next step
// executes the entry's instruction instead of stopping there again.
extern uint32_t skip_breakpoint_once;
// On while a debugger slice runs: the loops stop as soon as the process
// status is non-zero.
extern bool stop_on_status;

// Target-library operations the loops need; start-up fills them. The
// defaults perform no call and allocate nothing.
struct SimExecTargetOps {
    // Performs the system call whose code is in r0; answers 1.
    int32_t (*SoftwareInterruptSyscall)(void);
    // The page holding the address, allocated when missing; null on failure.
    uint8_t *(*GetOrAllocatePage)(uint32_t address);
    // False when part of the range lies in memory that nothing ever wrote
    // (a page that reads alone created): no instruction can be fetched there.
    // Null: every readable address may be fetched.
    bool (*HoldsWrittenData)(uint64_t address, uint32_t size);
};
extern SimExecTargetOps sim_exec_target_ops;
void ResetSimExecTargetOps(void);
