// Least forms of simulator parts that are not written yet; see
// stubs_pending.h. Each owner replaces its bodies here.
#include "sim/stubs_pending.h"

#include "base/genout.h"

ExtPeripheral *EpFindRange(uint32_t) { return nullptr; }
int32_t EpLoad(uint32_t, uint32_t, MemAccessUnit *, ExtPeripheral *) { return 0; }
int32_t EpStore(uint32_t, uint32_t, MemAccessUnit *, ExtPeripheral *) { return 0; }
void EpShutdown(void) {}

bool DtvStopRequested(void) { return false; }
void DtvInstructionHook(uint64_t) {}
void DtvAfterSystemCall(void) {}

void coverageval_finish(int32_t, int32_t) {}
void mcdc_dump_sections(const char *) {}
int32_t DremixValQuery(const char *) { return -1; }

void FinishProfileFiles(void) {}

void EpSetup(const char *) {}
void OpenSimioLog(const char *) {}
void DBPInit(const char *, int32_t, int32_t) {}
bool DBPActive(void) { return false; }
void DBPSetEnabled(bool) {}

void AddCoverageRegion(const char *) {}

void DBPUse64BitEntries(void) {}
void DBPAddLoadedRanges(void) {}

void DBPAddRegion(uint64_t, uint32_t) {}
void DBPSetLittleEndian(bool) {}
