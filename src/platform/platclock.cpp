#include "platform/platclock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;

int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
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
    return (static_cast<int64_t>(ts.tv_sec) + kEpochDelta1601) * 10000000LL +
           ts.tv_nsec / 100;
}

uint32_t plat_tick_ms()
{
    return static_cast<uint32_t>(monotonic_ns() / 1000000LL);
}

void plat_sleep_ms(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}
