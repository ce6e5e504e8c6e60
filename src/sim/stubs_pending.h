// Entry points of simulator parts that are not written yet (execution
// control, decode cache and hardware breakpoints, external peripherals,
// tracepoints, print buffer, loader, co-simulation). Each has its final name
// and signature and the least behaviour that lets the rest run: nothing
// fires, nothing is owned by a peripheral, nothing loads. Their owners
// replace the bodies in stubs_pending.cpp.
#pragma once

#include <cstdint>

#include "sim/simexec.h"
#include "sim/simstate.h"

struct ExtPeripheral;

// External peripherals: the peripheral owning a 32-bit address, or null.
ExtPeripheral *EpFindRange(uint32_t address);
int32_t EpLoad(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *peripheral);
int32_t EpStore(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *peripheral);
void EpShutdown(void);

// Hardware breakpoints: stops the program when one fires.
void CheckHardwareBreak(uint64_t address, uint32_t access, uint32_t size);
// Decode cache: forget the decoded instructions covering a written range.
void JitDisasmCacheInvalidate(uint64_t address, uint32_t length);
// Decode cache off: base address all ones.
void JitDisasmCacheOff(void);

// Tracepoints.
void EnableTracepoints(void);
void FreeTracepoints(void);
bool TracepointsEnabled(void);
// True when the tracepoint at pc has executed the instruction itself.
bool TracepointHit(uint64_t pc);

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

// Print buffer of target output fetched by the debugger.
int32_t GetBufferedPrintData(void *tcs_id, uint32_t max_size, char **out_text);
void PrintBufferInit(uint32_t limit);

// Co-simulation start; 0 on success.
int32_t CosimInit(void);

// Loader: loads the program with its argument words and environment; 1 on
// success, 0 on failure.
int32_t LoadProgramWithArgs(int32_t argc, char **argv, char **envp, const char *name);
int32_t LoadProgram(const char *file_name, int32_t module, int32_t flags);
// No object file open.
void MarkNoObjectFileOpen(void);
// Writes the profile files at the end of a debugger session.
void FinishProfileFiles(void);

// Run-time commands ("-C", "-defpid"); returns 1 when done.
int32_t SimDirectCommand(uint32_t pid, const char *command);
// External peripherals from a configuration file ("-simio").
void EpSetup(const char *file_name);
// Extension library ("-simext").
void SimextLoad(const char *library);
// Log of the external-peripheral traffic ("-simio_log").
void OpenSimioLog(const char *file_name);
// PC-sample profile.
void DBPInit(const char *file_name, int32_t bucket, int32_t param);
bool DBPActive(void);
void DBPSetEnabled(bool on);

// Loader values: the position-independent code base, and the executable
// section holding an offset of the program file (its [low, high) and
// sh_flags); false when the file cannot be opened or no section holds it.
uint64_t SimPicBase(void);
bool FindExecutableSectionAt(uint64_t offset, uint64_t *low, uint64_t *high, uint64_t *flags);

// Block coverage: appends a region for the named section ("-cov").
void AddCoverageRegion(const char *section_name);

// Print buffer: ties buffered output to the thread entity; takes the
// buffered-print mode from the debugger's entity.
struct TCS_ID;
void PrintBufferSetTcsId(const TCS_ID &thread_id);
void PrintBufferCheckDebugger(void *multi_entity_array);
// PC-sample profile: 64-bit entries; every executable range the loader
// recorded becomes a profile region.
void DBPUse64BitEntries(void);
void DBPAddLoadedRanges(void);
