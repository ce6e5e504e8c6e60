// The ARM trace-analysis description: what a dtrace trace analysis asks
// about the code of an instrumented ARM program (ARM state only). It reads
// instruction words through dt_backend.ReadMemory, without side effects.
//
// Instrumentation idioms (r5 is the trace write pointer, r6 the scratch
// register): STR Rt, [r5, #imm] (imm a multiple of 4, at most 136) or
// STR Rt, [r5], #4 writes a record; the record kind is the constant that a
// MOV (+ ADD/SUB), LDR pc-relative or MOVW (+ MOVT) puts into the stored
// register; EOR r6, r6, #0 opens a restartable window and EOR r6, r6, #1
// ends a block.
//
// Only RestartableWindowStart has a caller in the simulator (the restart of
// an interrupted window); the rest is the contract an analysis relies on.
// Single-threaded.
#ifndef OSTRIX_TRACE_DTRACE_TA_ARM_H
#define OSTRIX_TRACE_DTRACE_TA_ARM_H

#include <cstdint>

// The analysis's register state: words indexed by register number; the
// CPSR at 2400, the register bit set from 2326 on.
constexpr uint32_t kTaStateWords = 2404;
constexpr uint32_t kTaStateCpsr = 2400;
constexpr uint32_t kTaRegisterBitSet = 2326;

// What MatchInstrumentedExclusiveSequence gives back.
struct TaExclusiveSequence {
    uint64_t start;            // the special read
    uint64_t store_exclusive;  // start + 4
    uint64_t first_store;      // start + 8
    uint64_t first_store_again;
    uint32_t two;
    uint32_t phase;            // 0..6, how far p lies into the sequence
    uint32_t first_source;     // source register of the store at start + 12
    uint32_t second_source;    // source register of the store at start + 24
    uint32_t status_register;  // the store-exclusive's status register
    uint32_t one;
    uint32_t late;             // p lies after the sequence's first eight words
    uint32_t zero_or_six;
    uint32_t record_kind;      // the kind written at start + 36
};

struct TaRegisterMapRow {
    uint32_t arm;
    uint32_t analysis;
};

// The description record, in the order the analysis takes it.
struct TaDtArchArm {
    TaRegisterMapRow register_map[5];
    uint32_t register_bit_set;
    uint32_t unused1;
    uint32_t unused2;
    uint32_t state_words;
    uint32_t magic;
    uint32_t value35;
    uint8_t one;
    uint8_t zero;
    uint64_t (*PreviousInstruction)(uint64_t a);
    uint64_t (*NextInstruction)(uint64_t a);
    bool (*IsInstrumentationStore)(uint64_t a, uint32_t *source);
    bool (*LoadsR6)(uint64_t a);
    bool (*FragmentedStoreInstrumentation)(uint64_t a, uint32_t *size, uint32_t *count,
                                           int32_t depth);
    uint32_t (*InstrumentedStoreSize)(uint64_t a);
    void *empty7;
    uint32_t (*InstrumentationKindAt)(uint64_t a);
    uint32_t (*RecordKindAfter)(uint64_t a);
    uint32_t (*VolatileRecordKind)(uint64_t a);
    bool (*PrecedesRecordKind353)(uint64_t a);
    int32_t (*MatchBlockHeader)(uint64_t a, uint64_t *start);
    uint32_t (*IsConditionalStoreOpcode)(uint64_t a);
    uint32_t (*ConditionalStoreStatusRegister)(uint64_t a);
    bool (*ConditionalStoreSucceeded)(uint32_t status);
    bool (*EndsBlock)(uint64_t a);
    bool (*IsBlxImmediate)(uint64_t a);
    uint32_t (*GetVolatileDestinationRegister)(uint64_t a);
    bool (*IsUninstrumentedBranch)(uint64_t a, uint64_t *target);
    uint32_t (*StoreSize)(uint64_t a);
    uint64_t (*SkipToBlockEnd)(uint64_t start, uint64_t limit);
    uint64_t (*BranchPairStart)(uint64_t a, uint64_t b);
    uint64_t (*StackEntryPrologueStart)(uint64_t a);
    uint64_t (*BlockStartFromPC)(uint64_t a);
    void *empty25;
    uint32_t (*StackAdjustmentOfEpilogue)(uint64_t a);
    bool (*NeedsSpecialSimulationCheck)(uint64_t a, uint64_t target, const uint32_t *state);
    bool (*SpecialSimulation)(uint32_t *state);
    uint64_t (*MapAddress)(uint64_t a);
    uint64_t (*RestartableWindowStart)(uint64_t a);
    uint64_t (*RestartableWindowEnd)(uint64_t a);
    int32_t (*IsValidRegisterNumber)(uint32_t n);
    void *empty33;
    void *empty34;
    bool (*ReturnPadTwoBefore)(uint64_t a);
    bool (*ReturnPadBefore)(uint64_t a);
    bool (*MatchInstrumentedExclusiveSequence)(uint64_t a, TaExclusiveSequence *out);
    bool (*LoadArchData)(uint32_t kind, const uint8_t *data, uint64_t length);
    bool (*GetRegIndex)(uint32_t reg, uint32_t part, uint32_t form, uint32_t *index);
    void *empty40;
    bool (*IsUnconditionalBranch)(uint64_t a);
    bool (*IsBranch)(uint64_t a);
    uint64_t (*CountInstructions)(uint64_t start, uint64_t end);
    bool (*IsNotSystemCallBlock)(uint64_t a);
    bool (*IsSecondBlockHeader)(uint64_t a);
    int32_t (*R5AdvanceBefore)(uint64_t a);
    uint64_t (*MapAddress2)(uint64_t a);
    void *empty48;
    void *empty49;
    uint64_t (*AddFour)(uint64_t v);
    uint64_t (*AddEight)(uint64_t v);
    bool (*WithinLast28)(uint64_t a, uint64_t b);
    void *empty53;
    void *empty54;
    bool (*StorePreimageIsSegmented)(bool enabled, uint64_t a, uint32_t *kind);
};
extern TaDtArchArm ta_dt_arch_arm;
void FillTaDtArchArm(TaDtArchArm *description);

// The context value under which loaded tables are kept and looked up (set
// by the analysis; 0 until then).
extern uint64_t ta_context_key;

// Recognisers of single words.
int32_t ClassifyBranch(uint32_t word, uint32_t previous);
// The access classifier: size mode gives the bytes a store writes, load mode
// the register a load fills; fallback when the word is neither.
enum TaAccessMode { TA_SIZE_MODE, TA_LOAD_MODE };
uint32_t ClassifyAccess(uint32_t word, TaAccessMode mode, uint32_t fallback);
uint32_t StoreExclusiveSize(uint32_t word);
bool IsSpecialRead(uint32_t word);
// A constant load starting at a: 4 or 8 bytes, or 0 when there is none.
uint32_t ConstantLoadAt(uint64_t a, uint32_t *reg, uint32_t *value);

// The operations of the description.
uint64_t PreviousInstruction(uint64_t a);
uint64_t NextInstruction(uint64_t a);
bool IsInstrumentationStore(uint64_t a, uint32_t *source);
bool LoadsR6(uint64_t a);
bool FragmentedStoreInstrumentation(uint64_t a, uint32_t *size, uint32_t *count, int32_t depth);
uint32_t InstrumentedStoreSize(uint64_t a);
uint32_t InstrumentationKindAt(uint64_t a);
uint32_t RecordKindAfter(uint64_t a);
uint32_t VolatileRecordKind(uint64_t a);
bool PrecedesRecordKind353(uint64_t a);
// 0, 1 or 3; second_form asks for the other PC-relative offset.
int32_t MatchBlockHeader(uint64_t a, uint64_t *start, bool second_form);
uint32_t IsConditionalStoreOpcode(uint64_t a);
uint32_t ConditionalStoreStatusRegister(uint64_t a);
bool ConditionalStoreSucceeded(uint32_t status);
bool EndsBlock(uint64_t a);
bool IsBlxImmediate(uint64_t a);
uint32_t GetVolatileDestinationRegister(uint64_t a);
bool IsUninstrumentedBranch(uint64_t a, uint64_t *target);
uint32_t StoreSize(uint64_t a);
uint64_t SkipToBlockEnd(uint64_t start, uint64_t limit);
uint64_t BranchPairStart(uint64_t a, uint64_t b);
uint64_t StackEntryPrologueStart(uint64_t a);
uint64_t BlockStartFromPC(uint64_t a);
uint32_t StackAdjustmentOfEpilogue(uint64_t a);
bool NeedsSpecialSimulationCheck(uint64_t a, uint64_t target, const uint32_t *state);
// state holds kTaStateWords words.
bool SpecialSimulation(uint32_t *state);
uint64_t MapAddress(uint64_t a);
uint64_t RestartableWindowStart(uint64_t a);
uint64_t RestartableWindowEnd(uint64_t a);
int32_t IsValidRegisterNumber(uint32_t n);
bool ReturnPadTwoBefore(uint64_t a);
bool ReturnPadBefore(uint64_t a);
bool MatchInstrumentedExclusiveSequence(uint64_t a, TaExclusiveSequence *out);
bool LoadArchData(uint32_t kind, const uint8_t *data, uint64_t length);
bool GetRegIndex(uint32_t reg, uint32_t part, uint32_t form, uint32_t *index);
bool IsUnconditionalBranch(uint64_t a);
bool IsBranch(uint64_t a);
uint64_t CountInstructions(uint64_t start, uint64_t end);
bool IsNotSystemCallBlock(uint64_t a);
bool IsSecondBlockHeader(uint64_t a);
int32_t R5AdvanceBefore(uint64_t a);
uint64_t MapAddress2(uint64_t a);
uint64_t AddFour(uint64_t v);
uint64_t AddEight(uint64_t v);
bool WithinLast28(uint64_t a, uint64_t b);
bool StorePreimageIsSegmented(bool enabled, uint64_t a, uint32_t *kind);

// Loaded tables: the register list for a call target (null when none; the
// list ends with 0xFFFFFFFF), the region start of the sorted tables (0 when
// none), and the number of segments of n bytes.
const uint32_t *TaAddressList(uint64_t key, uint64_t address);
uint64_t TaRegionStart(uint64_t key, uint64_t address);
// A query of the description outside its slots, kept for the analysis; it
// answers 0.
uint64_t TaFurtherQuery(uint64_t address);
// The fatal error of the instrumentation-trace side: "ARM ITM panic: <text>",
// then the exit hook with code 1.
void ArmItmPanic(const char *text);
uint32_t TaSegmentCount(uint32_t n);
// Forgets every loaded table and cached block start.
void TaResetTables(void);

#endif  // OSTRIX_TRACE_DTRACE_TA_ARM_H
