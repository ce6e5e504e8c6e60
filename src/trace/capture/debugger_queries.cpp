// The trace side's symbol queries through the debugger link.
#include "trace/capture/debugger_queries.h"

#include "tcserv/tcs_calls.h"
#include "traceserv/ts_symbols.h"

void InstallDebuggerSymbolQueries(void)
{
    if (!ts_debugger_ops.Query)
        ts_debugger_ops.Query = DbservQuery;
}
