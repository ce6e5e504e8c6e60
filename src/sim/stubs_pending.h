// Entry points of simulator parts that are not written yet (execution
// control, decode cache and hardware breakpoints, external peripherals,
// tracepoints, print buffer, loader, co-simulation). Each has its final name
// and signature and the least behaviour that lets the rest run: nothing
// fires, nothing is owned by a peripheral, nothing loads. Their owners
// replace the bodies in stubs_pending.cpp.
#pragma once

#include <cstdint>

#include "sim/cosim.h"
#include "sim/decodecache.h"
#include "sim/dtvhooks.h"
#include "sim/extperiph.h"
#include "sim/hwbreak.h"
#include "sim/printbuffer.h"
#include "sim/simcommands.h"
#include "sim/tracepoints.h"
#include "sim/simexec.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"
#include "sim/blockcov.h"
#include "sim/dbprofile.h"



// End-of-run reports at the target's exit: the coverage comparison
// ("-coverageval", "-kovalit_cov_val") and the MC/DC section dumps ("-mcdc").
void coverageval_finish(int32_t a, int32_t b);
void mcdc_dump_sections(const char *program_path);
// 1 when run-time stack-usage validation is active, else -1.
int32_t DremixValQuery(const char *text);
extern int32_t (*dremixval_query)(const char *text);
