// How the trigger language reads target symbols: SymbolTableAccessor and
// its debugger form, SymbolTableAccessor_dbserv, which asks the connected
// debugger with a Query request for one process.
//
// The debugger link sits above this library, so it hands its query
// operation over at start-up through ts_debugger_ops; until it does (and in
// a run without a debugger) every query gets the answer of a run without a
// debugger: type 0, opt 5, no arguments.
//
// Single-threaded. A query waits for the debugger's reply and services the
// connection meanwhile, so other requests may be handled inside it.
#ifndef OSTRIX_TRACESERV_TS_SYMBOLS_H
#define OSTRIX_TRACESERV_TS_SYMBOLS_H

#include <cstdint>

#include "dbserv/dbserv1_records.h"

// The debugger link's query: fills answer (the caller's, freed with
// SymbolTableAccessor::freeReply) for the process pid.
struct TsDebuggerOps {
    void (*Query)(QueryValue *answer, uint32_t pid, const QueryValue *request);
};
extern TsDebuggerOps ts_debugger_ops;

class SymbolTableAccessor {
public:
    virtual ~SymbolTableAccessor() = default;
    // The reply to a symbol query; the caller releases it with freeReply.
    virtual QueryValue query(const QueryValue &request) = 0;
    // Frees the reply's arrays and clears it.
    static void freeReply(QueryValue *reply);
};

class SymbolTableAccessor_dbserv : public SymbolTableAccessor {
public:
    explicit SymbolTableAccessor_dbserv(uint32_t pid_) : pid(pid_) {}
    QueryValue query(const QueryValue &request) override;

    uint32_t pid;
};

#endif  // OSTRIX_TRACESERV_TS_SYMBOLS_H
