// Least forms of simulator parts that are not written yet; see
// stubs_pending.h. Each owner replaces its bodies here.
#include "sim/stubs_pending.h"

#include "base/genout.h"

bool DtvStopRequested(void) { return false; }
void DtvInstructionHook(uint64_t) {}
void DtvAfterSystemCall(void) {}

void coverageval_finish(int32_t, int32_t) {}
void mcdc_dump_sections(const char *) {}
int32_t DremixValQuery(const char *) { return -1; }

void FinishProfileFiles(void) {}

void DBPInit(const char *, int32_t, int32_t) {}
bool DBPActive(void) { return false; }
void DBPSetEnabled(bool) {}

void AddCoverageRegion(const char *) {}

void DBPUse64BitEntries(void) {}
void DBPAddLoadedRanges(void) {}

void DBPAddRegion(uint64_t, uint32_t) {}
void DBPSetLittleEndian(bool) {}
