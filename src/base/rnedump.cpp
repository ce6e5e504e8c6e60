#include "base/rnedump.h"

// No dump directory exists yet, so there is nothing to write.
void RNEDump_DoOnAbortDump(const char **where, const char *reason)
{
    (void)reason;
    if (where)
        *where = nullptr;
}
