// The simulator's side of the trigger language: the evaluation client that
// turns the results "trigger", "trace" and "data" into capture decisions,
// the one evaluator made at start-up, and the two hooks a trace session
// runs around a translation.
#ifndef OSTRIX_TRACE_SIM_UTDL_H
#define OSTRIX_TRACE_SIM_UTDL_H

#include <cstdint>

#include "trace/utdl/utdl.h"

class SimEvalUTDLClient : public EvalUTDLClient {
public:
    const SimTracePacket *firstRecord() override;
    const SimTracePacket *nextRecordOfType(uint64_t *cursor, uint8_t type) override;
    void setState(const char *name, bool value, uint32_t index) override;
    bool matchEventKind4(int32_t code) override;
    bool matchEventKind5(int32_t code) override;
    void reportError(const char *text) override;
};

// The evaluator of the running simulator (owns its SimEvalUTDLClient).
UtdlEvaluator *SimUtdlEvaluator(void);

// The task-context hook: re-reads and emits the running task's context when
// "trace" turns on again. Null while no task layout is known.
extern void (*sim_utdl_context_hook)(void);

// Before a translation: the pending instruction is judged by the old
// conditions; then capture is opened as by true "trace" and "data" results
// and the old conditions no longer hold it, until the new text installs its
// own.
void SimTraceUtdlPreTranslate(UtdlTraceable *traceable);
// After a complete translation: constant "trace" and "data" conditions set
// the states and leave the table, constant-off conditions of any name too.
int32_t SimTraceUtdlInstall(UtdlTraceable *traceable, UtdlGlobalCondition *table,
                            uint32_t count);

// Start-up: the ring evaluates staged records through the evaluator; each
// program load resets the states and counters and looks up the kernel's
// task layout, and a kernel image hands its task and kernel entry addresses
// to the task lists.
void InstallUtdlClient(void);

#endif  // OSTRIX_TRACE_SIM_UTDL_H
