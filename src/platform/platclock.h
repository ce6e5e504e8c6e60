// Clocks and sleeping of the host.
//
// The base library measures time with a monotonic counter and a fixed
// frequency, reads the wall clock in 100-ns units since 1601-01-01 UTC, and
// keeps a 32-bit millisecond tick that wraps; these functions supply them
// from clock_gettime. All are re-entrant.
#ifndef OSTRIX_PLATFORM_PLATCLOCK_H
#define OSTRIX_PLATFORM_PLATCLOCK_H

#include <cstdint>

// Monotonic counter, counting plat_perf_frequency() units per second.
int64_t plat_perf_counter();
int64_t plat_perf_frequency();

// Wall-clock time in 100-ns units since 1601-01-01 UTC.
int64_t plat_system_time_1601();

// Milliseconds of the monotonic clock, wrapping at 32 bits.
uint32_t plat_tick_ms();

// The same two clocks as the kernel stored them at its last timer tick: a
// few milliseconds behind at most, never ahead, and read without the cost
// of the time-stamp counter (which also holds back the instructions around
// it), for the hot paths that read the time on every turn of a loop.
int64_t plat_system_time_1601_coarse();
uint32_t plat_tick_coarse_ms();

// Sleeps for ms milliseconds (0 gives up the time slice), resuming after
// signals until the time has passed.
void plat_sleep_ms(uint32_t ms);

// A time limit on the whole run: after `seconds` of wall-clock time
// plat_run_alarm_expired() turns true, and a host call the process is
// blocked in is interrupted (EINTR), so the caller can end the run in good
// order. Should the process still be running `grace_seconds` later, the
// message is written to standard error and the process exits with status 1
// at once. seconds 0 cancels the limit. Not re-entrant: one limit per
// process.
void plat_set_run_alarm(uint32_t seconds, uint32_t grace_seconds, const char *message);
bool plat_run_alarm_expired();

#endif  // OSTRIX_PLATFORM_PLATCLOCK_H
