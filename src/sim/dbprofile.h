// PC-sample profile: executed instructions add their cycle weight to the
// bucket covering their PC, within the code regions the loader registers;
// the counts are written as a big-endian .dbp file.
#pragma once

#include <cstdint>

// Sets the profile up for the program at path. A negative bytes_per_bucket
// marks a little-endian target. bucket_pairs makes the file list every
// bucket with its address. A new set-up drops every region.
void DBPInit(const char *path, int32_t bytes_per_bucket, int32_t clock_rate,
             int32_t bucket_pairs = 0);
// Switches to 64-bit region addresses (file version 4); drops the regions.
void Enable64BitProfile(void);
// A region list exists.
bool ProfileExists(void);
// Same as ProfileExists: the loader adds code regions while it holds.
bool DBPActive(void);
// Samples are taken only while enabled (the debugger's profiling switch).
void DBPSetEnabled(bool on);
void DBPAddRegion(uint64_t start, uint32_t size);
// The code ranges of the last program load, kept for a profile the
// debugger enables afterwards: forgotten when a load starts, noted as
// sections load, and added as regions by DBPAddLoadedRanges.
void DBPForgetLoadedRanges(void);
void DBPNoteLoadedRange(uint64_t start, uint32_t size);
void DBPAddLoadedRanges(void);
void DBPSample(uint32_t pc, int32_t weight);
void DBPSampleOnePC(uint64_t pc, int32_t weight);
void DBPSamplePcs32(const uint32_t *pcs, uint32_t count);
void DBPSamplePcs64(const uint64_t *pcs, uint32_t count);
void SetProfileLittleEndian(bool little);
// 1 for 32-bit counts, 0 for 16-bit counts.
void SetDbpCountWidth(int32_t wide);
// Directory the .dbp file goes to (the debugger's run directory); null or
// empty: the current directory.
void SetProfileOutputDir(const char *dir);
// Writes the profile; name null: the program's base name with suffix
// "dbp". False when the file could not be written whole.
bool WriteDbpFile(const char *name);
void DBPClearBuckets(void);
// Drops the profile and its regions.
void DBPFree(void);
// Flags: 2 write, 1 clear. 0 without a profile, after a failed write too
// (the samples then stay).
int32_t SimWriteProfileBuffers(uint32_t pid, uint32_t flags);
// Writes the profile once per run and, with block coverage and a coverage
// directory, moves the .dbp file there.
void FinishProfileFiles(void);

// The core's per-instruction hook: profile sample and coverage mark.
void SimPcSample(uint32_t pc, uint32_t weight);
// True while the hook has work; read once per instruction by the core.
extern bool pc_sampling_on;
// Recomputes pc_sampling_on after a change of profile or coverage state.
void UpdatePcSampling(void);
