// Symbol queries of the trace side (trigger texts, dtrace validation) go to
// the connected debugger. Kept apart from the query's own header, whose
// debug-server names clash with the simulator's in start-up's unit.
#pragma once

// Points the trace side's symbol query at the debugger link, unless
// something already answers it.
void InstallDebuggerSymbolQueries(void);
