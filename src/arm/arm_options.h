// The ARM option pass, processor selection and the feature-level record.
//
// The option pass reads the processor options before the simulator's own
// passes and clears the words it takes; selection then settles the model
// and FPU from the options and the executable, sets the feature flags,
// resets the registers and places the initial PC and stack pointer.
//
// Single-threaded.
#pragma once

#include <cstdint>

// What the loader records of the executable for processor selection.
struct ArmExecutableInfo {
    int32_t cpu_type;    // processor model of the executable, -1 unknown
    uint32_t fpu_type;   // 0 unknown
    uint32_t elf_flags;  // e_flags: bit 24 Thumb-2, bit 23 BE-8
};
extern ArmExecutableInfo ArmExecutable;

// Processor options (argv[1..argc-1]); consumed words become null. Prints
// the usage text and ends the program for "-help"/"-h" (status 0) and for
// an unknown processor name or a malformed option (status 1).
void ArmParseOptions(int32_t argc, char **argv);
// The usage text; then the exit with the given status.
void ArmUsage(int32_t status);

// Settles the processor after a load or on reset (see the header comment),
// and starts the program: registers reset, the PC at the entry.
void SelectProcessorType(void);
// Settles the model, the FPU and the feature flags only: the registers, the
// PC and the counts stay as they are.
void SettleProcessorType(void);
// Whether SelectProcessorType has started a program (or reset the
// processor) since start-up: before that the register file was never
// reset (CPSR 0, no mode of the processor's, banking off).
bool ArmProcessorStarted(void);

// The first "-cpu=" name of a processor model ("arm7tm" for 2), or null.
const char *ArmModelName(uint32_t model);

// The initial stack pointer: "-sp", else 0xA0020000.
uint64_t ArmInitialStackPointer(void);

// Feature-level record of the debugger connection: the level, then twelve
// flag bytes; byte k is set when the level reaches 1, 2, 3, 4, 5, 7, 8, 9,
// 10, 11, 12, 13 respectively.
struct ArmFeatureLevel {
    uint32_t level;
    uint8_t flags[12];
};
extern ArmFeatureLevel ArmFeatureLevelRecord;
void SetFeatureLevel(int32_t level, ArmFeatureLevel *record);

// Target id as the debugger is told it: ARM family ids keep their model
// only when the debugger has the feature of byte 4 and knows
// "ARM_CORTEXR5F"; otherwise models 3..7 are reported as model 2.
uint32_t ArmAdjustTargetId(uint32_t target_id, const ArmFeatureLevel *flags);
// The processor name the debugger knows for a target id ("ARM_" and the
// model's short name in capitals without a leading "ARM"), or null.
const char *CpuModelByName(uint32_t target_id, const ArmFeatureLevel *flags);

// Option state, for the simulator's commands and for tests.
struct ArmOptionState {
    uint32_t fpu_present;
    uint32_t cpu_specified;
    uint32_t fpu_type_specified;
    uint32_t fpu_presence_specified;
    uint32_t fpu_presence_value;
    uint64_t initial_sp;
    bool initial_sp_given;
    // The most that semihosting's heap may take above its base, in bytes
    // ("-heap_ceiling"; 0: kDefaultHeapCeiling).
    uint64_t heap_ceiling;
};
// How far a semihosting program's heap reaches above its base when
// "-heap_ceiling" gives no other size: malloc fails there, as on a host
// whose memory is not without end.
constexpr uint64_t kDefaultHeapCeiling = 512ull << 20;
extern ArmOptionState ArmOptions;
// Back to the state before any option pass (tests).
void ArmResetOptions(void);

// Cleared from outside (a debugger attached to the host process) to let
// "-playdead" go on.
extern volatile int32_t ArmPlayDead;
