// Capture set-up and control: the simulator's trace session for the
// collector, what the simulated trace offers (capabilities and
// configuration items), and the session hooks that start and stop capture,
// size the ring and place the trigger.
//
// Single-threaded: the hooks run from the collector link's handlers between
// simulation slices.
#ifndef OSTRIX_TRACE_CAPTURE_SIM_CAPTURE_H
#define OSTRIX_TRACE_CAPTURE_SIM_CAPTURE_H

#include <cstdint>

#include "trace/capture/capture_state.h"
#include "traceserv/link/ts_session.h"

// The simulator's six-row description of its configuration items.
extern TraceConfigItemsDesc SimTraceConfigDescription;
const TraceConfigItemsDesc *SimTraceGetConfigTable(void);

// A session for pid under the trace target id, set up and hooked; 1, or 0
// when none could be made.
uint32_t SetupTraceCapture(uint32_t pid, int32_t trace_target_id);
void SimTraceSetupSession(TraceSession *s);

int32_t SimTraceStart(TraceSession *s);
// The ring released; no session is current.
int32_t SimTraceShutdownCapture(void);
void SimTraceStopTraceable(void);
// Records; 0 does nothing and answers 0.
int32_t SimTraceSetBufferSize(uint32_t records);
uint32_t SimTraceGetBufferSize(void);
// 1 when the post-trigger limit was set now.
int32_t SimTraceSetTriggerPosition(double position);
void SimTraceApplyTargetData(TraceSession *s);
void SimTraceSet64Bit(uint8_t flag);
void SimTraceSetSaveTarget(uint8_t flag, void *object);
// The address space and kernel flag of the last context record written (0
// and 0 before the first and after a program load forgot it); either output
// may be null.
void SimTraceGetLastContext(uint64_t *aid, uint8_t *kernel);

// Fills the debugger link's capture seam, the link's operation table and
// the ring's buffer-full notice.
void InstallTraceCapture(void);

#endif  // OSTRIX_TRACE_CAPTURE_SIM_CAPTURE_H
