// The state of capture control that the chunk files and the hand-over read
// as well: the current session, the ring size still to apply, the trigger
// position, whether the collector takes the trace when the ring is full and
// is ready for it, and where a save goes; capture control (sim_capture.h)
// sets it. With it, the two ring operations both use: stopping capture and
// making the ring again.
#ifndef OSTRIX_TRACE_CAPTURE_CAPTURE_STATE_H
#define OSTRIX_TRACE_CAPTURE_CAPTURE_STATE_H

#include <cstdint>

struct TraceSession;

struct SimCaptureState {
    TraceSession *current = nullptr;
    uint32_t pending_buffer_size = 0;  // records; 0: none
    double trigger_position = 0.5;     // fraction before the trigger
    uint8_t collect_when_full = 0;
    uint8_t collector_ready = 1;
    uint8_t context_at_start = 0;
    uint8_t save_target_set = 0;
    void *save_target = nullptr;
};
extern SimCaptureState sim_capture;

int32_t SimTraceStop(void);
// Makes the buffer again: a pending size applies, the post-trigger limit
// follows the trigger position.
void SimTraceInitCaptureBuffer(void);

#endif  // OSTRIX_TRACE_CAPTURE_CAPTURE_STATE_H
