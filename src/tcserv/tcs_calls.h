// The calls through which the simulator reaches the debugger: messages,
// notifications, questions, the exit, the event-loop step of long
// operations and a small callback registry. Each works on currentHostLink
// and falls back to local output or a fixed answer without a link. The
// local forms of the messages and target output live with the simulator
// (sim/hostlink.h); this module supplies the link's forms through
// host_link_ops and the rest below.
//
// A link that cannot send (never negotiated, connection down) counts as
// no link for messages and target output, so start-up failures and the
// warning of a lost connection are still printed.
//
// Single-threaded. The questions wait for the debugger's reply and service
// the connection meanwhile, so requests may be handled inside them.
#ifndef OSTRIX_TCSERV_TCS_CALLS_H
#define OSTRIX_TCSERV_TCS_CALLS_H

#include <cstdint>

#include "dbserv/dbserv1_records.h"

// ---- The link's forms of the simulator's message calls ------------------------
void TcsLinkMessage(const char *text);
void TcsLinkPrintfMessage(const char *text);
void TcsLinkTargetOutput(const char *text);
void TcsLinkAbort(void);
void TcsLinkInfoChanged(void);
bool TcsLinkAsyncStatusSupport(void);
void TcsLinkRegsChanged(void);
void TcsLinkHasPrintData(const TCS_ID &thread, int32_t sendNow);

// ---- Messages and notifications --------------------------------------------------
void DbservMessageToPid(const char *text, uint32_t pid);
void DbservRefresh(void);
void DbservConsoleOutput(uint32_t arg, uint32_t len, const char *data);
void DbservConsoleInput(uint32_t arg, uint32_t len);
void DbservShowAddress(uint32_t pid, uint32_t address);

// ---- Questions ----------------------------------------------------------------------
// The debugger's address (high << 32 | low); all ones without an answer.
uint64_t DbservGetSymbolAddressIn(const char *name, uint64_t context);
uint64_t DbservGetSymbolAddress(const char *name);
int32_t DbservGetExpressionValue(const char *expression, uint32_t *value);
// The caller owns answer and frees it with DbservQueryValueFree.
void DbservQuery(QueryValue *answer, uint32_t pid, const QueryValue *request);
void DbservQueryValueFree(QueryValue *value);
int32_t DbservPandoCmd(uint32_t pid, const PandoCmdRequest *request);
int32_t DbservHostSysCall(uint32_t pid, const SysCallArgs *args);
// Asks the debugger once per name; the answer is remembered for the run.
bool DbservIsCpuSupported(const char *name);

// ---- Exit and event loop ----------------------------------------------------------------
[[noreturn]] void DbservSleepExit(int32_t status);
// One event-loop turn without waiting; whether the debugger asked to abort.
bool DbservServiceOnce(void);

// ---- Callbacks ------------------------------------------------------------------------------
typedef void (*DbservCallbackFn)(uint32_t key);
void DbservAddCallback(uint32_t key, uint32_t bucket, DbservCallbackFn function);
void DbservRemoveCallback(uint32_t key, uint32_t bucket, DbservCallbackFn function);
void DbservRunCallbacks(uint32_t key, uint32_t bucket);
void DbservClearCallbacks(void);

// ---- Further entries ------------------------------------------------------------------------
int32_t SimLoadUserProgramWithEnv(const char *filename, const char *args,
                                  const StringArray *envKeys, const StringArray *envValues);
int32_t SetExtendedArgumentSplitting(int32_t on);
int32_t SetWindowsArgumentQuoting(int32_t on);

// Writes the link's pending output at process exit, unless the connection
// was reported dead.
void DbservFlushAtExit(void);

#endif  // OSTRIX_TCSERV_TCS_CALLS_H
