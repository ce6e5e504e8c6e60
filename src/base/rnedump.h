// Crash dumps: the event log written to RNE files when the program fails.
//
// Start-up (RNEDump_Setup) chooses the directory: the one QVX_RNE_DUMP_PATH
// names (made absolute and exported again, so that child processes see the
// same place), else a pending directory in the temporary directory,
// "QVX_RNE_<host>_<user>_<pid>_NNNN", made only when a dump is written.
// With QVX_RNE_DUMP_PATH the fatal signals 4, 8 and 11 are caught and the
// files are also written at exit.
//
// On a failure each thread's RNE file goes into the directory and standard
// error gets one line:
//   Program "<name>" has <reason>. RNE logs of this event are in <dir>
//
// Dump directories are private (0700); an entry in a shared directory that
// someone else planted is never used. The dump on failure is signal-safe:
// the directory and the texts of the notice are prepared at start-up, and
// the files and the notice are written with plain system calls.
#ifndef OSTRIX_BASE_RNEDUMP_H
#define OSTRIX_BASE_RNEDUMP_H

#include <cstdint>

// Start-up of the crash-dump side; runs once per process.
void RNEDump_Setup(void);

// Catches the fatal signals 4, 8 and 11 with RNEDump_AbortSignal and makes
// RNEDump_UnhandledException the handler of uncaught exceptions.
void RNEDump_InstallHandlers(void);

// The terminate handler: an exception that nothing caught dumps with the
// reason "caught an unhandled signal" and ends the process with exit code 1.
[[noreturn]] void RNEDump_UnhandledException(void);

// The dump at exit: the RNE files into the QVX_RNE_DUMP_PATH directory, when
// there is one.
void RNEDump_DumpIfEnabled(void);

// Writes the event-log dump after a failure. where (may be null) receives
// the directory used, or null when none was written; reason (may be null:
// "encountered an error") says what happened. Nothing is written before
// RNEDump_Setup has chosen a directory.
void RNEDump_DoOnAbortDump(const char **where, const char *reason);

// The handler of the fatal signals: records the signal, dumps with the
// reason "aborted" and ends the process at once with exit code 1.
void RNEDump_AbortSignal(int signal);

// The crash-dump directory from QVX_RNE_DUMP_PATH, the pending directory,
// or null (before start-up, or when neither could be chosen).
const char *RNEDump_GetCrashDirectory(void);
const char *RNEDump_GetPendingDirectory(void);

#endif  // OSTRIX_BASE_RNEDUMP_H
