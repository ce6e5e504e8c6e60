// Symbol look-ups of dtrace validation, answered by the debugger. Apart from
// the driver, whose simulator headers and the debug-server interface's
// names cannot meet in one unit.
#include "trace/dtrace.h"
#include "trace/utdl/utdl.h"
#include "traceserv/ts_symbols.h"

int32_t DtvLookupSymbol(uint32_t pid, const char *name, uint64_t *start, uint64_t *end)
{
    SymbolTableAccessor_dbserv accessor(pid);
    uint64_t s = 0, e = 0;
    const int32_t found = LookupUtdlCSymbol(&accessor, name, &s, &e, 0, nullptr);
    if (found != 1)
        return found;
    // A symbol without an extent.
    if (s == 0 && (e == ~0ull || e == 0xFFFFFFFFull))
        e = 0;
    if (start)
        *start = s;
    if (end)
        *end = e;
    return found;
}
