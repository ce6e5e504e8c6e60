// The MC/DC counter sections of the running target, .qvdcz and .qvmcdcz,
// exist only in simulated memory. The loader records where they were loaded;
// at the target's exit system call (with "-mcdc") each is copied byte for
// byte into a file named by the executable's path followed by the section
// name (work/prog gives work/prog.qvdcz and work/prog.qvmcdcz), which the
// MC/DC report then reads.
//
// Failures are reported at error level (with the system's error text where
// a file operation failed) and never stop the simulator; a dump file that
// could not be written makes the run's status non-zero. A symbolic link, a
// named pipe, a directory or a device where a dump file goes is refused,
// never followed or waited on. Single-threaded; the records are
// process-wide.
#pragma once

#include <cstdint>

// The loader's record of a ".qvdcz" or ".qvmcdcz" section; a later record of
// the same name replaces the earlier one. Any other name is reported.
void mcdc_save_sec_info(const char *name, uint64_t address, uint64_t size);
// Forgets both records (tests).
void McdcResetSections(void);

// Writes both dump files beside the executable when either section was
// recorded with a non-zero address and size (an unrecorded one gives an
// empty file). The reads count as the simulator's own: not traced, not
// checked against the stack pointer.
void McdcDumpSections(const char *executable_path);
// One dump file. When target memory cannot be read, the error is reported
// and a file of that name left by an earlier run is removed, so that stale
// counters are never read as this run's.
void McdcDumpSection(const char *path, const char *section, uint64_t address, uint64_t size);
