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
#include "sim/extperiph.h"
#include "sim/hwbreak.h"
#include "sim/printbuffer.h"
#include "sim/simcommands.h"
#include "sim/tracepoints.h"
#include "sim/simexec.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"



// Dtrace validation: a stop it asks for, its per-instruction hook and its
// hook after a system call.
bool DtvStopRequested(void);
void DtvInstructionHook(uint64_t pc);
void DtvAfterSystemCall(void);

// End-of-run reports at the target's exit: the coverage comparison
// ("-coverageval", "-kovalit_cov_val") and the MC/DC section dumps ("-mcdc").
void coverageval_finish(int32_t a, int32_t b);
void mcdc_dump_sections(const char *program_path);
// 1 when run-time stack-usage validation is active, else -1.
int32_t DremixValQuery(const char *text);


// Writes the profile files at the end of a debugger session.
void FinishProfileFiles(void);

// PC-sample profile.
void DBPInit(const char *file_name, int32_t bucket, int32_t param);
bool DBPActive(void);
void DBPSetEnabled(bool on);

// Block coverage: appends a region for the named section ("-cov").
void AddCoverageRegion(const char *section_name);

// PC-sample profile: 64-bit entries; every executable range the loader
// recorded becomes a profile region.
void DBPUse64BitEntries(void);
void DBPAddLoadedRanges(void);

// What a program load calls in parts still to come (the loader itself is in
// the target library, reached through sim/loaderops.h).
// PC-sample profile: an executable region; the target's byte order.
void DBPAddRegion(uint64_t start, uint32_t size);
void DBPSetLittleEndian(bool little);
