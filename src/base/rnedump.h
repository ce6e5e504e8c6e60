// Crash dumps: the event log written to RNE files when the program fails.
#ifndef OSTRIX_BASE_RNEDUMP_H
#define OSTRIX_BASE_RNEDUMP_H

// Writes the event-log dump after a failure. where (may be null) receives
// the directory used, or null when none was written; reason (may be null)
// says what happened.
void RNEDump_DoOnAbortDump(const char **where, const char *reason);

#endif  // OSTRIX_BASE_RNEDUMP_H
