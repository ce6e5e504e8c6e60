/*
 * Converts the host's clock readings to the units callers want, sleeps, and limits the run's time
 * with SIGALRM. The clock readers keep no state. The run limit shares a flag, a grace period and a
 * message with its signal handler, so these are filled before the countdown starts. The first
 * alarm only raises the flag for the caller to poll; a second one ends the process.
 */
#include "platform/platclock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <unistd.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;

int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The clock as the kernel last stored it, or read in full where the host
// has no such clock.
struct timespec coarse(clockid_t coarse_id, clockid_t fine_id)
{
    struct timespec ts;
    if (clock_gettime(coarse_id, &ts) != 0)
        clock_gettime(fine_id, &ts);
    return ts;
}

int64_t time_1601(const struct timespec &ts)
{
    // Fractions below 100 ns are dropped: 250 ns past 1970-01-01 gives 116444736000000002.
    return (static_cast<int64_t>(ts.tv_sec) + kEpochDelta1601) * 10000000LL + ts.tv_nsec / 100;
}

}  // namespace

int64_t plat_perf_counter()
{
    return monotonic_ns();
}

int64_t plat_perf_frequency()
{
    return 1000000000LL;
}

int64_t plat_system_time_1601()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return time_1601(ts);
}

int64_t plat_system_time_1601_coarse()
{
    return time_1601(coarse(CLOCK_REALTIME_COARSE, CLOCK_REALTIME));
}

uint32_t plat_tick_ms()
{
    // The division is done in 64 bits and only the result is cut, so the tick wraps after about
    // 49.7 days.
    return static_cast<uint32_t>(monotonic_ns() / 1000000LL);
}

uint32_t plat_tick_coarse_ms()
{
    const struct timespec ts = coarse(CLOCK_MONOTONIC_COARSE, CLOCK_MONOTONIC);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void plat_sleep_ms(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    // 2500 ms becomes 2 s and 500000000 ns; nanosleep refuses a tv_nsec of a full second or more.
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

namespace {

volatile sig_atomic_t run_alarm_fired = 0;
uint32_t run_alarm_grace = 0;
char run_alarm_message[256];

void OnRunAlarm(int)
{
    if (!run_alarm_fired) {
        run_alarm_fired = 1;
        // alarm(0) would cancel the second alarm, so a grace of 0 becomes one second.
        alarm(run_alarm_grace ? run_alarm_grace : 1);
        return;
    }
    // The run did not end by itself: only async-signal-safe calls here.
    ssize_t written = write(2, run_alarm_message, strlen(run_alarm_message));
    (void)written;
    // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers.
    _exit(1);
}

}  // namespace

void plat_set_run_alarm(uint32_t seconds, uint32_t grace_seconds, const char *message)
{
    run_alarm_fired = 0;
    run_alarm_grace = grace_seconds;
    std::snprintf(run_alarm_message, sizeof run_alarm_message, "%s", message ? message : "");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = seconds ? OnRunAlarm : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking host call returns EINTR, so the run gets
    // back to its loop.
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

bool plat_run_alarm_expired()
{
    return run_alarm_fired != 0;
}
