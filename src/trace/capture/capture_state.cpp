// The capture state and the ring operations that capture control and the
// chunk files share (see capture_state.h).
#include "trace/capture/capture_state.h"

#include "trace/simtrace.h"

SimCaptureState sim_capture;

// The ring is made again for a start: a size asked for while capture ran
// applies now, and the trigger position sets the post-trigger limit.
void SimTraceInitCaptureBuffer(void)
{
    if (sim_capture.pending_buffer_size) {
        sim_trace.buffer_size = sim_capture.pending_buffer_size;
        sim_capture.pending_buffer_size = 0;
    }
    SimTraceInitBuffer();
    sim_trace.post_trigger_limit =
        static_cast<uint32_t>((1.0 - sim_capture.trigger_position) * sim_trace.buffer_size);
}

int32_t SimTraceStop(void)
{
    const bool post_trigger_stopped = sim_trace.triggered &&
                                      sim_trace.post_trigger_count >= sim_trace.post_trigger_limit &&
                                      sim_trace.valid_count >= sim_trace.buffer_size;
    if (!post_trigger_stopped && sim_trace.staged_count)
        SimTraceCompleteInstruction();
    SimTraceSetSessionActive(0);
    return 1;
}
