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
