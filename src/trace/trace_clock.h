// The trace clock: host time in picoseconds since the trace session was set
// up, for the instruction records of a capture with "Timestamps" on.
//
// Reading the host counter for every instruction would slow the simulation,
// so outside trigger evaluation the clock is read once per 1025 instruction
// records (the anchor gets a real stamp) and the elapsed time is spread
// evenly over the records in between when the next real stamp is taken.
// Handed-out times never go backwards.
//
// One thread; the state is process-wide like the ring's.
#ifndef OSTRIX_TRACE_TRACE_CLOCK_H
#define OSTRIX_TRACE_TRACE_CLOCK_H

#include <cstdint>

// Instruction records between two real stamps.
constexpr uint32_t kSimTraceStampInterval = 1024;

struct SimTraceClockState {
    double ps_per_tick = 1000.0;
    int64_t base = 0;          // counter when the clock started
    uint64_t last_stamp = 0;   // latest time handed out
    int32_t anchor = -1;       // ring slot of the last real stamp; -1: none
    uint32_t countdown = kSimTraceStampInterval;
};
extern SimTraceClockState sim_trace_clock;

// Where the clock reads host time (tests set "now"): a monotonic counter
// with its frequency, and the wall clock in 100-ns units since 1601-01-01.
struct SimTraceClockSource {
    int64_t (*counter)(void);
    int64_t (*frequency)(void);
    int64_t (*system_time_1601)(void);
};
extern SimTraceClockSource sim_trace_clock_source;

// Reads the frequency and the counter: time 0 is now.
void SimTraceInitClock(void);
// Picoseconds since the clock started.
uint64_t SimTraceClockNow(void);
// The records since the anchor get their share of the time up to now.
void SimTraceSpreadTimestamps(uint64_t now);
// Spreads up to now; the next instruction takes a real stamp.
void SimTraceResyncClock(void);
// Countdown full and no anchor (every buffer initialisation).
void SimTraceResetClockAnchor(void);
// The time of the instruction record about to be written at the ring's
// write index.
uint64_t SimTraceInstructionStamp(void);
// Closes the data with a type-12 record at the write index (no advance
// step). Only while the trace holds records and, outside a spill (where the
// segment is saved and the index reset right after), while a slot remains
// after it; true when written.
bool SimTraceAppendWallClockRecord(bool spill);

// Points the ring's clock hooks here.
void InstallTraceClock(void);

#endif  // OSTRIX_TRACE_TRACE_CLOCK_H
