// Least forms of simulator parts that are not written yet; see
// stubs_pending.h. Each owner replaces its bodies here.
#include "sim/stubs_pending.h"

#include "base/genout.h"
#include "sim/neighbours.h"

// Coverage validation lives above the simulator: reached through its slot.
void coverageval_finish(int32_t, int32_t)
{
    if (coverage_ops.CoveragevalFinish)
        coverage_ops.CoveragevalFinish();
}
// The MC/DC code lives above the simulator: reached through its slot.
void mcdc_dump_sections(const char *program_path)
{
    if (coverage_ops.McdcDumpSections)
        coverage_ops.McdcDumpSections(program_path);
}
// Stack-usage validation lives above the simulator: start-up fills the slot.
int32_t (*dremixval_query)(const char *text) = nullptr;
int32_t DremixValQuery(const char *text) { return dremixval_query ? dremixval_query(text) : -1; }
