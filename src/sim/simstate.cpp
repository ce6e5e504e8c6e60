// The shared records' storage.
#include "sim/simstate.h"

#include "sim/tracehooks.h"

// Holds the single definitions of the globals that the simulator's libraries share. sim_state has
// no initializer, but static storage starts it with zeros and null pointers.
SimState sim_state;
// The pid starts as 0 here, neither 17 nor the -1 of a released process.
SimProcess sim_process = {};
int32_t sim_page_size = 4096;
int32_t working_byte_order = -1;
int32_t DebuggerAccessDepth = 0;
int32_t PeerReadDepth = 0;
int32_t SystemCallReadDepth = 0;
bool instruction_executing = false;
uint32_t access_kind_filter = 3;
uint32_t access_reason = 0;
SimTraceCapture SimTraceCaptureState = {false, false};
bool SimTraceSessionCapture = false;
SimTraceOptionSettings SimTraceOptions = {0, false, false, false, false, false, -1, 0, false, false, false};
uint64_t StackReadMark = 0;
uint64_t StackReadPending = 0;
bool (*sim_check_stack_read_hook)(uint64_t address, bool defer) = nullptr;
