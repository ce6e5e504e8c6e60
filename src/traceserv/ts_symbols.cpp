// Symbol queries of the trigger language through the debugger.
#include "traceserv/ts_symbols.h"

TsDebuggerOps ts_debugger_ops = {};

void SymbolTableAccessor::freeReply(QueryValue *reply)
{
    QueryValueFree(reply);
    QueryValueInit(reply);
}

QueryValue SymbolTableAccessor_dbserv::query(const QueryValue &request)
{
    QueryValue answer;
    // Initialised before the branch, so that freeReply has a well-formed value to release even if
    // the debugger's operation stores nothing in it.
    QueryValueInit(&answer);
    if (ts_debugger_ops.Query) {
        ts_debugger_ops.Query(&answer, pid, &request);
    } else {
        answer.type = 0;
        answer.opt = 5;
    }
    return answer;
}
