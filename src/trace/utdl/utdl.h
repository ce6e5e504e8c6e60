// The trigger language: a text from the trace collector declares address
// resources, state variables with transitions and global conditions; it is
// compiled into process-wide tables that are evaluated after every executed
// instruction against that instruction's trace records.
//
// One set of tables for the whole process; each translation replaces the
// previous one. Single-threaded, on the simulation thread. Texts come from
// outside the program: every malformed text ends in a result and messages,
// never in a crash.
#ifndef OSTRIX_TRACE_UTDL_UTDL_H
#define OSTRIX_TRACE_UTDL_UTDL_H

#include <cstdint>

#include "traceserv/ts_packet.h"

class SymbolTableAccessor;
struct UtdlGlobalCondition;
struct UtdlIndex;

// What a translation needs of the traced target: its process and the hooks
// through which the trace side takes part. The trace session of the
// collector link carries one.
struct UtdlTraceable {
    uint32_t pid;
    // Before the translation (the simulator completes the pending
    // instruction under the old conditions).
    void (*utdl_hook)(UtdlTraceable *traceable);
    // A replacement text (owned by the caller afterwards), or null.
    char *(*utdl_filter_hook)(UtdlTraceable *traceable, const char *text);
    // May change the table; anything but 1 fails the translation.
    int32_t (*utdl_pre_install_hook)(UtdlTraceable *traceable, UtdlGlobalCondition **table,
                                     uint32_t *count);
    int32_t (*utdl_install_hook)(UtdlTraceable *traceable, UtdlGlobalCondition *table,
                                 uint32_t count);
};

// Resource types; 8 and 9 are the predefined "on" and "off".
enum : uint32_t {
    UTDL_READ = 0,
    UTDL_WRITE = 1,
    UTDL_EXECUTE = 2,
    UTDL_READWRITE = 3,
    UTDL_EXTERNAL = 4,
    UTDL_EVENT = 5,
    UTDL_EXCEPTION = 6,
    UTDL_MMD = 7,
    UTDL_ON = 8,
    UTDL_OFF = 9,
};

// Comparison codes of count tests and state comparisons.
enum : uint32_t { UTDL_LT = 0, UTDL_LE = 1, UTDL_GT = 2, UTDL_GE = 3, UTDL_NE = 4, UTDL_EQ = 5 };

// Condition node kinds.
enum : uint32_t {
    UTDL_COND_BOP = 0,    // "&" (0) or "|" (1)
    UTDL_COND_UOP = 1,    // "~" (0)
    UTDL_COND_COUNT = 2,
    UTDL_COND_RESOURCE = 3,
    UTDL_COND_STATE = 4,
    UTDL_COND_NAMED = 5,  // made only by the constraint matcher
};

// Payload kinds of a named node.
enum : uint32_t { UTDL_PAYLOAD_NONE = 0, UTDL_PAYLOAD_BLOCK = 1, UTDL_PAYLOAD_RESOURCE = 2,
                  UTDL_PAYLOAD_COUNTER = 3 };

// Range kinds: one bound, "a-b", "a+n", "range(@s@)". The end is exclusive;
// for "a+n" it holds a + n.
enum : uint32_t { UTDL_RANGE_ONE = 0, UTDL_RANGE_DASH = 1, UTDL_RANGE_PLUS = 2,
                  UTDL_RANGE_SYMBOL = 3 };

struct UtdlRange {
    uint32_t kind;
    uint64_t start;
    uint64_t end;  // meaningless for UTDL_RANGE_ONE
};

struct UtdlResource {
    uint32_t type;
    UtdlRange *range;    // null for "on" and "off"
    uint8_t borrowed;    // shares a defined resource's range; never frees it
    uint8_t value_test;
    uint8_t negate;      // the value test matches when the value differs
    uint8_t access_size_mask;  // 0xFF: every size
    uint64_t value;
    uint64_t value_mask;       // 0: no mask
    uint64_t address_mask;
};

struct UtdlCondition;

struct UtdlCounter {
    uint32_t op;
    uint64_t limit;
    UtdlCondition *condition;  // owned
    uint64_t count;
};

struct UtdlState;
struct UtdlStateValue;

struct UtdlTransition {
    UtdlStateValue *target;
    UtdlCondition *condition;  // owned
};

struct UtdlStateValue {
    char *name;
    UtdlTransition *transitions;
    uint32_t transition_count;
    uint32_t transition_capacity;
    UtdlState *state;
};

struct UtdlState {
    char *name;
    UtdlStateValue *current;
    UtdlStateValue *pending;
    UtdlStateValue **values;  // first mentioned first: the initial value
    uint32_t value_count;
    uint32_t value_capacity;
};

struct UtdlCondition {
    uint32_t kind;
    uint32_t negated;   // set only by the constraint matcher
    uint32_t op;        // kinds 0 and 1
    UtdlCondition *left;   // kinds 0, 5; the operand of kind 1
    UtdlCondition *right;  // kinds 0, 5
    UtdlCounter *counter;      // kind 2, owned
    UtdlResource *resource;    // kind 3, owned
    UtdlStateValue *state_value;  // kind 4, not owned
    uint32_t equal;            // kind 4: 1 "==", 0 "!="
    char *name;                // kind 5, owned
    uint32_t payload_kind;     // kind 5
    void *payload;             // kind 5, owned
    uint32_t depth;            // levels down to the deepest leaf, as parsed
};

struct UtdlGlobalCondition {
    char *name;
    UtdlCondition *condition;
};

struct UtdlSymbol {
    char *name;
    UtdlResource *resource;
    UtdlSymbol *left;
    UtdlSymbol *right;
};

// Set while global conditions are installed (defined with the trace ring).
extern uint8_t UtdlConditionsActive;

// What one translation may build: every walker of a condition recurses once
// per level, and the text arrives from a peer. Beyond these the translation
// fails with a configuration error.
constexpr uint64_t kUtdlMaxTextBytes = 4u << 20;
constexpr uint32_t kUtdlMaxDepth = 10000;     // as deep as the parser's stack
constexpr uint32_t kUtdlMaxNodes = 200000;    // conditions, symbols, states, values

// ---- Translation -------------------------------------------------------------
typedef void (*UtdlReportFn)(const char *text);
typedef void (*UtdlAfterParseFn)(void);

// 1 success, 0 failure, or what the session's install hook returned.
int32_t SetTraceableUtdl(UtdlTraceable *traceable, const char *text);
int32_t TranslateUtdl(SymbolTableAccessor *accessor, UtdlTraceable *traceable, const char *text,
                      UtdlReportFn report, UtdlAfterParseFn after_parse);
// Every state back to its first value, every counter to 0.
void ResetUtdlState(void);
// "Trace Configuration Error: '<message>'" to the debugger (or standard
// output without one); while the trace collector, whose trigger text this
// is, is connected, once per connection for each format
// (traceserv/ts_notices.h), like the lines of SetTraceableUtdl's own.
void UtdlConfigError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Where UtdlConfigError's lines go; DbservMessage unless replaced (tests).
extern UtdlReportFn utdl_config_error_sink;

// Mode 0: the symbol's extent; 1: a function's exit address (in *end); 2:
// mode 0, and -1 when no debugger is connected. 1 found, 0 not found.
int32_t LookupUtdlCSymbol(SymbolTableAccessor *accessor, const char *name, uint64_t *start,
                          uint64_t *end, int32_t mode, char **found_name);

// ---- Scanner and parser (generated) ---------------------------------------------
int UtdlLex(void);
// 0 accepted, 1 syntax or semantic error, 2 parser stack overflow.
int32_t UtdlParse(SymbolTableAccessor *accessor);
// Scans text (which must end in two zero bytes, size counting them) in
// place; false when the scanner cannot take it.
bool UtdlScanBegin(char *buffer, uint64_t size);
void UtdlScanEnd(void);

// ---- Tables -------------------------------------------------------------------------
int32_t DefineUtdlSymbol(char *name, UtdlResource *resource);
const char *FindUtdlSymbol(const char *name, UtdlResource **resource);
UtdlState *FindOrAddUtdlState(const char *name);
UtdlStateValue *FindOrAddUtdlStateValue(UtdlState *state, const char *name);
void AddUtdlTransition(UtdlStateValue *from, UtdlStateValue *target, UtdlCondition *condition);
uint32_t GetUtdlStates(UtdlState ***table);
void AddUtdlCounter(UtdlCounter *counter);
uint32_t GetUtdlCounters(UtdlCounter ***table);
void AddUtdlGlobalCondition(const char *name, UtdlCondition *condition);
void RemoveUtdlGlobalCondition(uint32_t index);
// Releases, in one pass, every global condition for which drop says so; the
// others keep their order.
void RemoveUtdlGlobalConditionsIf(bool (*drop)(UtdlGlobalCondition *entry, void *context),
                                  void *context);
uint32_t GetUtdlGlobalConditions(UtdlGlobalCondition **table);

void FreeUtdlSymbols(void);
void FreeUtdlTables(void);

// While one lives, the four tables (symbols, counters, states, global
// conditions) of the translation before it are kept aside and the current
// ones start empty; at its end the current ones are released and the kept
// ones come back.
class UtdlTablesScope {
public:
    UtdlTablesScope();
    ~UtdlTablesScope();
    UtdlTablesScope(const UtdlTablesScope &) = delete;
    UtdlTablesScope &operator=(const UtdlTablesScope &) = delete;

private:
    UtdlSymbol *symbols_;
    UtdlCounter **counters_;
    uint32_t counter_count_, counter_capacity_;
    UtdlState **states_;
    uint32_t state_count_, state_capacity_;
    UtdlGlobalCondition *globals_;
    uint32_t global_count_, global_capacity_;
    UtdlIndex *index_;
};

// The root of the symbol tree.
const UtdlSymbol *GetUtdlSymbols(void);
// Every symbol name, each node before its left and then its right subtree,
// in an array of the process that the next listing reuses; the count.
uint32_t ListUtdlSymbolNames(const char ***table);
// Every name of the tree in order, one "  <name>" line each, on standard
// output.
void PrintUtdlSymbolNames(const UtdlSymbol *tree);
void FreeUtdlCondition(UtdlCondition *condition);
void FreeUtdlResource(UtdlResource *resource);
void FreeUtdlCounter(UtdlCounter *counter);
void FreeUtdlRange(UtdlRange *range);

// A new resource with the defaults of a definition.
UtdlResource *NewUtdlResource(uint32_t type, UtdlRange *range);
UtdlCondition *NewUtdlCondition(uint32_t kind);
// A deep copy (borrowed resources stay borrowed; counters are copied, not
// entered in the counter table).
UtdlCondition *CopyUtdlCondition(const UtdlCondition *condition);

// ---- Evaluation ---------------------------------------------------------------------
class EvalUTDLClient {
public:
    virtual ~EvalUTDLClient() = default;
    virtual const SimTracePacket *firstRecord() = 0;
    virtual const SimTracePacket *nextRecordOfType(uint64_t *cursor, uint8_t type) = 0;
    virtual void setState(const char *name, bool value, uint32_t index) = 0;
    virtual bool matchEventKind4(int32_t code) = 0;
    virtual bool matchEventKind5(int32_t code) = 0;
    virtual void reportError(const char *text) = 0;
};

class UtdlEvaluator {
public:
    explicit UtdlEvaluator(EvalUTDLClient *client_) : client(client_) {}
    ~UtdlEvaluator() { delete client; }
    UtdlEvaluator(const UtdlEvaluator &) = delete;
    UtdlEvaluator &operator=(const UtdlEvaluator &) = delete;

    EvalUTDLClient *client;  // owned
};

bool EvaluateUtdl(UtdlEvaluator *evaluator, bool stop_at_first);
bool eval_trigger_condition(UtdlEvaluator *evaluator, UtdlCondition *condition);
bool EvalUtdlResource(UtdlEvaluator *evaluator, const UtdlResource *resource);
bool UtdlRangeContains(uint64_t value, const UtdlRange *range);
bool UtdlAccessMatches(const SimTracePacket *record, const UtdlResource *resource);

#endif  // OSTRIX_TRACE_UTDL_UTDL_H
