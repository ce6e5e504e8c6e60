// Run-time stack-usage validation: while the simulator runs the target
// program, follows its calls and returns instruction by instruction, keeps
// a stack of function activations per task and checks each call against
// the analyzer's call graph and each stack pointer against the computed
// limits. The simulator reaches it only through the hooks below, each of
// which does nothing when no validator exists.
#ifndef OSTRIX_STACKUSE_DREMIXVAL_H
#define OSTRIX_STACKUSE_DREMIXVAL_H

#include <cstdint>

// Program load of a standalone run (the loader's hook).
void DremixValCreate(const char *path, int32_t checks, int32_t debug, int32_t prologueval,
                     uint64_t pc, uint64_t sp, uint64_t syscallAddress, uint64_t loadOffset,
                     const char *sysvalFile, void *safeAddrRecord);
// Task switch seen by the simulated trace.
void DremixValSwitchContext(int32_t task, int32_t space, uint64_t nameAddress, uint32_t nameLength,
                            uint64_t pc, uint64_t sp);
// Branch kinds of the instruction just executed (branch handlers).
void DremixValNoteCall(void);
void DremixValNoteReturn(void);
void DremixValNoteBranch(void);
void DremixValNoteReturnDelay(void);
void DremixValClearBranchFlags(void);
// Per instruction: pc and sp as the instruction starts (the state after the
// previous one), a register value, the instruction's size.
void DremixValStep(uint64_t pc, uint64_t sp, uint64_t value, int32_t size);
// Steps that the simulator ran without DremixValStep while the host's
// quiet_steps said it may (see DremixValHostOps): count of them, the last
// at address with the size given. Told before anything else is.
void DremixValRanQuiet(uint64_t address, int32_t size, uint32_t count);
// Whether it lets any step go untold (the switch DremixValQuietSteps; off,
// -QVXZDremixValQuietSteps, every step is looked at in full).
bool DremixValQuietWanted(void);
// An exception the processor entered through its vector, before the step
// at the vector: its kind (the vector's number: 1 undefined instruction,
// 2 SVC, 3 prefetch abort, 4 data abort, 6 IRQ, 7 FIQ), the stack pointer
// of the code it interrupted and the one the handler starts with, where
// the interrupted code goes on (the interrupted instruction, or the one
// after the instruction that raised it) and the vector's address. The
// handler runs as an entry point of its own until its return.
void DremixValExceptionEntry(uint32_t kind, uint64_t interruptedSp, uint64_t handlerSp, uint64_t resume,
                             uint64_t vector);
// The instruction just executed returned from an exception (it wrote the
// PC and restored the CPSR): the next step is the resumed code's.
void DremixValExceptionReturn(void);
// 1 when a validator is current, else -1.
int32_t DremixValQueryState(const char *text);
// Whether the validators of the program loaded last reported an error.
bool DremixValReportedErrors(void);
void DremixValDisable(void);
void DremixValEnable(void);
void DremixValLastEvent(uint8_t *call, uint8_t *ret);
bool DremixValPrevLabelRange(uint64_t *low, uint64_t *high);
// Destroys every validator (a new load, or the end of a test).
void DremixValDestroyAll(void);

// What the validator needs of the simulator, filled at start-up: reading
// target memory (0 at the first failed read), argument registers 0-2, the
// ARM or Thumb instruction at an address as the processor fetches it, read
// as the simulator's own access, not the program's (0 when it cannot be
// read), whether the processor is in Thumb state, and the count of host
// memory against the simulated memory's ceiling.
struct DremixValHostOps {
    int32_t (*read_block)(uint64_t address, uint32_t count, void *buffer);
    bool (*read_register)(int32_t number, uint64_t *value);
    uint32_t (*read_code)(uint64_t address, bool thumb);
    bool (*thumb_state)(void);
    // The validation's own records take bytes more of the host's memory
    // (give them back where negative), counted with the simulated memory
    // against its ceiling: false, taking nothing, where they would pass it.
    // Null: not counted.
    bool (*charge_memory)(int64_t bytes);
    // That ceiling, in bytes.
    uint64_t (*memory_ceiling)(void);
    // Ends the run with the report given, as the simulator's own fatal
    // reports do (standalone with status 1; under a debugger the program
    // stops there). Null: the validator ends it itself.
    void (*end_run)(const char *report);
    // Where steps change nothing the validation keeps but where the program
    // is, so that the simulator may run them without DremixValStep and tell
    // them afterwards with DremixValRanQuiet: while on, a step at an address
    // above low and below high (the code of the function running, or of
    // one it went on in by a plain branch, past its first instruction), in
    // the instruction set thumb, with the stack
    // pointer at sp, where nothing but a plain branch (a B, which the
    // simulator notes with DremixValNoteBranch, steps told before it) was
    // made since the step told last. Told again whenever it changes; null:
    // every step is told.
    void (*quiet_steps)(bool on, uint64_t low, uint64_t high, uint64_t sp, bool thumb);
};
extern DremixValHostOps dremixval_host;
// Reads argument register i (0 to 2) of the simulated processor.
void DremixValGetArg(int32_t i, uint64_t *value);

#endif
