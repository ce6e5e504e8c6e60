// Least forms of simulator parts that are not written yet; see
// stubs_pending.h. Each owner replaces its bodies here.
#include "sim/stubs_pending.h"

#include "base/genout.h"

ExtPeripheral *EpFindRange(uint32_t) { return nullptr; }
int32_t EpLoad(uint32_t, uint32_t, MemAccessUnit *, ExtPeripheral *) { return 0; }
int32_t EpStore(uint32_t, uint32_t, MemAccessUnit *, ExtPeripheral *) { return 0; }
void EpShutdown(void) {}

void EnableTracepoints(void) {}
void FreeTracepoints(void) {}
bool TracepointsEnabled(void) { return false; }
bool TracepointHit(uint64_t) { return false; }

bool DtvStopRequested(void) { return false; }
void DtvInstructionHook(uint64_t) {}
void DtvAfterSystemCall(void) {}

void coverageval_finish(int32_t, int32_t) {}
void mcdc_dump_sections(const char *) {}
int32_t DremixValQuery(const char *) { return -1; }

int32_t GetBufferedPrintData(void *, uint32_t, char **out_text)
{
    if (out_text)
        *out_text = nullptr;
    return 0;
}
void PrintBufferInit(uint32_t) {}

int32_t CosimInit(void) { return 0; }

void FinishProfileFiles(void) {}

int32_t SimDirectCommand(uint32_t, const char *) { return 1; }
void EpSetup(const char *) {}
void SimextLoad(const char *) {}
void OpenSimioLog(const char *) {}
void DBPInit(const char *, int32_t, int32_t) {}
bool DBPActive(void) { return false; }
void DBPSetEnabled(bool) {}

void AddCoverageRegion(const char *) {}

void PrintBufferSetTcsId(const TCS_ID &) {}
void PrintBufferCheckDebugger(void *) {}
void DBPUse64BitEntries(void) {}
void DBPAddLoadedRanges(void) {}

int32_t CosimReset(void) { return 1; }
int32_t CosimLoadSection(uint64_t, const uint8_t *, uint32_t) { return 1; }
void DBPAddRegion(uint64_t, uint32_t) {}
void DBPSetLittleEndian(bool) {}
