// Safe-address validation: follows, instruction by instruction, where values
// marked as safe addresses travel. A ".qvxsafeaddr" table in the program file
// names the instructions that produce such values and the registers that
// receive them; the validator keeps one frame per active function with a
// flag per register, marks the stack bytes into which flagged values are
// stored and reports a store of a flagged value outside the tracked stack.
// What an instruction reads and writes comes from an instruction-semantics
// service that the simulator hands over in the hook record.
#ifndef OSTRIX_STACKUSE_SAFEADDRVAL_H
#define OSTRIX_STACKUSE_SAFEADDRVAL_H

#include <cstdarg>
#include <cstdint>
#include <map>

class CallGraphAnalyzer;

// One thing an instruction does (32 bytes).
struct SafeAddrEvent {
    uint32_t type;
    uint32_t subType;
    uint64_t flags;
    uint64_t a;  // register number, or memory address
    uint64_t b;  // memory size in bits
};
static_assert(sizeof(SafeAddrEvent) == 32, "event records are 32 bytes");

enum : uint32_t {
    SAFEADDR_EVENT_NONE = 0,
    SAFEADDR_EVENT_REGISTER = 1,
    SAFEADDR_EVENT_MEMORY = 2,
    SAFEADDR_EVENT_START = 3,  // resets the leak state
    SAFEADDR_EVENT_END = 4,
};
enum : uint32_t {
    SAFEADDR_READ = 1,  // register read, memory load
    SAFEADDR_WRITE = 2, // register write, memory store
    SAFEADDR_OTHER = 3,
};
// On a register read: the read does not pass the value on.
constexpr uint64_t SAFEADDR_READ_NO_PASS = 1;
// Flags word of an instruction.
enum : uint64_t { SAFEADDR_CALL = 1, SAFEADDR_JUMP = 2, SAFEADDR_RETURN = 4 };
constexpr int32_t SAFEADDR_MAX_EVENTS = 128;

struct SafeAddrHookRecord;

// The instruction-semantics service behind the hook record.
class SafeAddrSemantics {
public:
    virtual ~SafeAddrSemantics() = default;
    // Fills up to SAFEADDR_MAX_EVENTS events for the instruction at address
    // (a start event first, an end event last) and the flags word; 1 on
    // success.
    virtual int32_t describe(const SafeAddrHookRecord *record, uint64_t address,
                             SafeAddrEvent *events, uint64_t *flags) = 0;
    // Called once when the program is loaded.
    virtual void initialise(SafeAddrHookRecord *) {}
};

// Handed to the validator at program load (null when the simulator has
// none: validation then stays off).
struct SafeAddrHookRecord {
    uint32_t flags;                   // bit 0: validation on
    const uint32_t *callRegisters;    // ended by 0xFFFFFFFF; a callee inherits their flags
    const uint32_t *returnRegisters;  // ended by 0xFFFFFFFF; cleared in the frame returned to
    uint64_t trackedLow;              // stores are tracked in [low, high]
    uint64_t trackedHigh;             // 0: no upper bound
    uint64_t exemptLow;               // stores in [low, high) are never looked at
    uint64_t exemptHigh;
    uint64_t width;    // 32 or 64: the word size of the program and its table
    uint8_t byteSwap;  // the table's words are in the other byte order
    SafeAddrSemantics *semantics;
};

// Marks of stack bytes: 64-byte word index -> one bit per byte.
struct SafeAddrMarks {
    std::map<uint64_t, uint64_t> words;
};
// Bytes address .. address + bits/8 - 1 (none below 8 bits).
void SafeAddrMarkBytes(SafeAddrMarks *marks, uint64_t address, uint64_t bits, bool set);
bool SafeAddrAnyMarked(const SafeAddrMarks *marks, uint64_t address, uint64_t bits);
// Clears the mark of every byte below address.
void SafeAddrClearBelow(SafeAddrMarks *marks, uint64_t address);

struct SafeAddrVal;

// Frame 0 at pc and sp (pc offset-adjusted); reads the program's table.
// analyzer finds the function at an address; loadOffset is added back for
// the semantics service.
SafeAddrVal *SafeAddrValCreate(void *owner, SafeAddrHookRecord *record, CallGraphAnalyzer *analyzer,
                               const char *programPath, uint64_t loadOffset, uint64_t pc, uint64_t sp);
void SafeAddrValDestroy(SafeAddrVal *v);
// Before each instruction: pc (offset-adjusted) and sp as it starts, the
// size of the instruction.
void SafeAddrValStep(SafeAddrVal *v, uint64_t pc, uint64_t sp, uint64_t value, int32_t size);
// Ends the run ("SafeAddrVal: check failed") when condition is false.
void SafeAddrValCheck(SafeAddrVal *v, bool condition);
// Reports counted so far.
uint32_t SafeAddrValErrorCount(const SafeAddrVal *v);
// A validator's report: every one is counted in *count, the first three are
// shown as warnings. True when this one was shown.
bool StackUseReport(uint32_t *count, const char *format, va_list args);

#endif
