// One-line simulator commands, from the debugger's DirectCommand request and
// from "-C" and "-defpid". The first word is looked up, exactly and with
// case, in the simulator command table (RunTargetCommand: coverage, SMP and
// validation commands), then in the processor command table (ArmRunCommand:
// memory, clock, reset, interrupts, cycle counts, caches). All output is
// text through SendTargetOutput. Nothing a command does is fatal.
//
// Every numeric argument is read whole, as the options read theirs
// (gen_arg_number: decimal, "0x" hexadecimal or leading-0 octal), and must
// lie in the range the command gives it: an argument that is no number, or
// one out of range, is refused with one line that names the command, the
// text and what it takes ("alloc 4k: not a number", "timer 4294967296:
// the interrupt period is 1 to 2147483647 cycles, or 0 for none"), and the
// command does nothing else; the timer's period is read as "-timer" reads
// its own (ReadInterruptPeriod). From the debugger that line is its answer.
//
// A command of the command line ("-C") that refuses to act for any reason
// keeps the run from starting: a number as above, a word it does not know,
// too few or too many words (also where it ignores more for a debugger),
// its usage line, or no such command. It answers as from a debugger, and
// a line on standard error names its whole text and what to change.
//
// The processor, the memory layer and the subsystems above the simulator
// are reached through sim_command_ops, which start-up fills; a missing
// operation makes its command do nothing. Single-threaded.
#pragma once

#include <cstdint>

#include "base/gennumber.h"
#include "sim/cachemodel.h"

struct SimCommandOps {
    // The core's cycle counters: 0 clears them, 1 to 4 read N, S, I, C.
    uint64_t (*CycleCounter)(int32_t query);
    uint32_t (*TotalCycles32)(void);
    // Instructions the core has executed.
    uint32_t (*InstructionsExecuted)(void);
    // Selects the processor again, applying the initial register state.
    int32_t (*ResetProcessor)(void);
    // Sets the interrupt line (0 IRQ, 1 FIQ) and raises it; true when the
    // core took it.
    bool (*AssertInterrupt)(int32_t line);
    // The interrupt-timer record {irq period, irq countdown, fiq period,
    // fiq countdown}, created (all 0) on first use.
    int32_t *(*InterruptTimer)(void);
    // Allocates every page covering [address, address + length).
    int32_t (*AllocateRange)(uint32_t address, int32_t length);
    // Commands of subsystems above the simulator: block coverage, dtrace
    // verification, coverage comparison with a list of .pro files. Those
    // that may refuse answer false once they have said why.
    void (*CoverageCommand)(const char *rest);
    bool (*DtraceVerifyStart)(const char *rest);
    void (*DtraceVerifyStop)(const char *rest);
    void (*CoveragevalCompareProList)(const char *list_file);
    // The "trace" command of the simulated trace (its log).
    bool (*TraceCommand)(const char *rest);
};
extern SimCommandOps sim_command_ops;

// The processor's two caches (not simulated; only their geometry fields).
extern CacheModel arm_icache;
extern CacheModel arm_dcache;

// The interrupt number "assert_irq" records in interrupt-controller mode
// (debug flag 67).
extern uint32_t assert_irq_number;

// The interrupt period "-timer" and the "timer" command take, in cycles,
// and what the line that refuses another says.
constexpr int64_t kInterruptPeriodMax = 2147483647;
extern const char kInterruptPeriodRange[];
// The one reader of that period, so that a count means the same to both:
// decimal digits, a leading 0 being padding ("0100" is 100), or "0x" and
// hexadecimal digits, after an optional "+"; no other sign, no blank. GEN_ARG_NUMBER with *cycles when
// the period lies from low to kInterruptPeriodMax; GEN_ARG_NOT_A_NUMBER
// for any other text, said with kInterruptPeriodSyntax.
GenArgNumber ReadInterruptPeriod(const char *text, int64_t low, int64_t *cycles);
extern const char kInterruptPeriodSyntax[];

// 1 when a table had the command; else "No command \"...\"" and 0. The pid
// is not used.
int32_t SimDirectCommand(uint32_t pid, const char *command);
// A command of the command line ("-C"): as SimDirectCommand, but a refusal
// is said as an error on standard error ("ostrix: error: -C timer 5000 iqr:
// no interrupt "iqr"; the command takes: timer <count> irq|fiq", "ostrix:
// error: -C alloc 4k: not a number"), and the answer is false.
bool SimCommandLineCommand(const char *command);
// 1 when the first word is in the table (the handler has run), else 0.
int32_t RunTargetCommand(const char *command);
int32_t ArmRunCommand(const char *command);
// The debugger's GetRemoteCommands: no commands are offered.
int32_t ArmGetRemoteCommands(void *a, void *b, void *c);
