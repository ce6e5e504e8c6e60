// Process, environment and time services: see gensys.h.
#include "base/gensys.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genviewpath.h"
#include "platform/platclock.h"
#include "platform/platpoll.h"
#include "platform/platproc.h"

// QVX_NUM_HOST_PROCESSORS overrides the processor count.
GSWITCH_DECLARE(HostProcessorsEnvVariable, 1);

// Wraps host services for sleeping, processes, environment variables, files and clocks in small
// functions, and does arithmetic on time values. Many of the process and file functions pass
// straight through to the plat_ layer. Among the time functions, subtraction negates its second
// operand and calls gen_timeval_add, while multiplying or dividing two time values goes through
// double and returns by way of gen_timeval_from_double, which refuses results out of range. State
// kept between calls is the replaceable time hook, the single file identity record and the cached
// clock frequency.
gen_time_fn gen_time_hook = gen_default_time;

namespace {

constexpr int32_t kMicro = 1000000;

bool micro_in_range(const gen_timeval *t)
{
    // Both limits are included, so a full million microseconds is accepted without having been
    // carried into the seconds.
    return t->microseconds >= -kMicro && t->microseconds <= kMicro;
}

bool signs_agree(const gen_timeval *t)
{
    // Zero seconds go with either sign, which is how {0, -250000} can stand for minus a quarter
    // second.
    return !(t->seconds > 0 && t->microseconds < 0) &&
           !(t->seconds < 0 && t->microseconds > 0);
}

gen_fileid file_identity_record;

}  // namespace

// ---- Process --------------------------------------------------------------

int32_t gen_sleep(uint32_t seconds)
{
    // Whole seconds of a long sleep, so that seconds x 1000 cannot wrap.
    while (seconds > 1000) {
        // For example, 2500 seconds become two sleeps of 1000 seconds and a last one of 500.
        plat_sleep_ms(1000u * 1000u);
        seconds -= 1000;
    }
    plat_sleep_ms(seconds * 1000u);
    return 0;
}

int32_t gen_msleep(uint32_t milliseconds)
{
    plat_sleep_ms(milliseconds);
    return 0;
}

int32_t gen_yield(void)
{
    plat_sleep_ms(0);
    return 0;
}

int32_t gen_getpid(void)
{
    return plat_getpid();
}

bool gen_process_alive(int32_t pid)
{
    return plat_process_alive(pid);
}

bool gen_set_idle_priority(int32_t flag)
{
    return plat_set_idle_priority(flag > 0);
}

uint32_t gen_wait_readable(uint32_t timeout_ms, int32_t count,
                           const int32_t *descriptors)
{
    std::vector<int64_t> fds;
    for (int32_t i = 0; descriptors != nullptr && i < count; ++i)
        if (descriptors[i] != -1)
            fds.push_back(descriptors[i]);
    // With no usable descriptor the call still takes the full time, so a polling caller does not
    // spin.
    if (fds.empty()) {
        plat_sleep_ms(timeout_ms);
        return timeout_ms;
    }
    uint32_t n = static_cast<uint32_t>(fds.size());
    // The wait is passed as a signed number, so larger time-outs are cut to the largest positive
    // one instead of turning negative.
    int32_t wait = timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF
                                            : static_cast<int32_t>(timeout_ms);
    uint32_t start = plat_tick_ms();
    int32_t r = plat_select(fds.data(), &n, nullptr, nullptr, nullptr, nullptr,
                            wait);
    if (r == 0)
        return timeout_ms;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. A failed select also ends up here, as only 0 is treated as a time-out.
    uint32_t passed = plat_tick_ms() - start;
    if (passed < 1)
        passed = 1;
    // Applied after the minimum of 1, so a timeout_ms of 0 still returns 0.
    if (passed > timeout_ms)
        passed = timeout_ms;
    return passed;
}

// ---- Environment ----------------------------------------------------------

const char *gen_getenv(const char *name, const char *def)
{
    if (name == nullptr)
        return def;
    // The result points into the environment itself: it is not to be freed, and a later change to
    // the variable may invalidate it.
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : def;
}

const char *gen_getenv_or_null(const char *name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    return gen_getenv(name, nullptr);
}

bool gen_setenv(const char *name, const char *value)
{
    if (name == nullptr || *name == '\0')
        return false;
    // "name=" with nothing after it removes the variable, as the library
    // has always done, so children never see an empty variable.
    if (value == nullptr || *value == '\0')
        return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

// ---- Host resources and files ---------------------------------------------

int64_t gen_num_host_processors(void)
{
    // The variable is consulted on each call, but only while the switch is on; text that does not
    // give a number above 0 falls back to the host's count.
    const char *text =
        GSWITCH(HostProcessorsEnvVariable) ? gen_getenv("QVX_NUM_HOST_PROCESSORS", nullptr) : nullptr;
    if (text != nullptr) {
        char *end = nullptr;
        int32_t n = gen_strtol(text, &end, 0);
        if (n > 0)
            return n;
    }
    return plat_processor_count();
}

uint64_t gen_disk_free_bytes(const char *path)
{
    return plat_disk_free_bytes(path);
}

uint64_t gen_total_physical_memory(void)
{
    return plat_total_physical_memory();
}

int32_t gen_vp_file_size(const char *path)
{
    gen_statbuf buf;
    if (gen_vp_stat(path, &buf) != 0)
        return -1;
    return static_cast<int32_t>(buf.size);
}

int32_t gen_truncate(const char *path, int32_t size)
{
    return plat_truncate(path, size);
}

int32_t gen_ftruncate(int32_t fd, int32_t size)
{
    return plat_ftruncate(fd, size);
}

const gen_fileid *gen_file_identity(const char *path)
{
    if (path == nullptr)
        return nullptr;
    // The full path is a block owned by this function and is freed once it has been hashed.
    char *full = gen_platform_full_path(path);
    if (full == nullptr)
        return nullptr;
    uint32_t h1 = 0;
    uint32_t h2 = 0;
    uint32_t h3 = 0;
    for (size_t i = 0; full[i] != '\0'; ++i) {
        uint32_t c = static_cast<unsigned char>(full[i]);
        // h1 covers only the first 15 characters while h2 and h3 run over the whole path, each
        // wrapping at 32 bits. For "/a" (codes 47 and 97), h1 = 47 * 47 + 97 = 2306, h2 = 47 * 53
        // + 97 = 2588 and h3 = 47 * 97 + 97 = 4656.
        if (i < 15)
            h1 = h1 * 47u + c;
        h2 = h2 * 53u + c;
        h3 = h3 * 97u + c;
    }
    gen_free_hook(full);
    // Overwrites what earlier callers were given, so to compare two paths, copy the first identity
    // with gen_file_identity_copy before asking for the second.
    file_identity_record = {h1, h2, h3};
    return &file_identity_record;
}

gen_fileid *gen_file_identity_copy(const gen_fileid *id)
{
    if (id == nullptr)
        return nullptr;
    gen_fileid *r = static_cast<gen_fileid *>(gen_calloc_hook(1, sizeof *r));
    *r = *id;
    return r;
}

bool gen_file_identity_equal(const gen_fileid *a, const gen_fileid *b)
{
    // Compares hashes, not paths, and a null identity equals nothing, not even another null.
    return a != nullptr && b != nullptr && a->h1 == b->h1 && a->h2 == b->h2 &&
           a->h3 == b->h3;
}

int32_t gen_int_identity(int32_t value)
{
    return value;
}

// ---- Time -----------------------------------------------------------------

int64_t gen_time(int64_t *t)
{
    // Reads the host clock directly; replacing gen_time_hook does not affect callers of this
    // function.
    int64_t now = static_cast<int64_t>(time(nullptr));
    if (t != nullptr)
        *t = now;
    return now;
}

int64_t gen_default_time(int64_t *t)
{
    return gen_time(t);
}

gen_timeval *gen_timeval_new(void)
{
    // Zeroed memory makes the new value a valid time of 0; release it with gen_timeval_free.
    return static_cast<gen_timeval *>(gen_calloc_hook(1, sizeof(gen_timeval)));
}

void gen_timeval_free(gen_timeval *t)
{
    gen_free_hook(t);
}

gen_timeval *gen_timeval_clear(gen_timeval *t)
{
    if (t != nullptr)
        *t = {0, 0};
    return t;
}

int32_t gen_timeval_copy(const gen_timeval *src, gen_timeval *dst)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    *dst = *src;
    return 0;
}

int32_t gen_timeval_now(gen_timeval *t)
{
    static int64_t frequency = 0;
    if (t == nullptr)
        return -1;
    // The frequency is asked for once and reused by later calls.
    if (frequency == 0)
        frequency = plat_perf_frequency();
    int64_t counter = plat_perf_counter();
    int64_t seconds = counter / frequency;
    t->seconds = static_cast<int32_t>(seconds);
    // Only the remainder below one second is scaled, which keeps the product far smaller than
    // scaling the whole counter. At 10000000 ticks a second, a counter of 25000000 gives 2 seconds
    // and 5000000 * 1000000 / 10000000 = 500000 microseconds.
    t->microseconds =
        static_cast<int32_t>((counter - seconds * frequency) * kMicro / frequency);
    return 0;
}

int32_t gen_timeval_wallclock(gen_timeval *t)
{
    if (t == nullptr)
        return -1;
    int64_t f = plat_system_time_1601();
    // The host time counts units of 100 ns from 1601, and 11644473600 is the number of seconds
    // from then to 1970. A count of 116444736012500000 gives 1 second and 250000 microseconds.
    t->seconds = static_cast<int32_t>(f / 10000000 - 11644473600LL);
    t->microseconds = static_cast<int32_t>((f % 10000000) / 10);
    return 0;
}

int32_t gen_timeval_compare(const gen_timeval *a, const gen_timeval *b)
{
    gen_timeval x = a != nullptr ? *a : gen_timeval{0, 0};
    gen_timeval y = b != nullptr ? *b : gen_timeval{0, 0};
    // The fields are compared as stored, with no carry between them; microseconds matter only when
    // the seconds are equal.
    if (x.seconds != y.seconds)
        return x.seconds > y.seconds ? 1 : -1;
    if (x.microseconds != y.microseconds)
        return x.microseconds > y.microseconds ? 1 : -1;
    return 0;
}

int32_t gen_timeval_sign(const gen_timeval *a)
{
    gen_timeval zero = {0, 0};
    return gen_timeval_compare(a, &zero);
}

int32_t gen_timeval_add(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r)
{
    if (a == nullptr || b == nullptr || r == nullptr || !micro_in_range(a) ||
        !micro_in_range(b))
        return -1;
    // Wrapping sums: an overflow of the seconds shows up in the sign test.
    int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(a->seconds) +
                                           static_cast<uint32_t>(b->seconds));
    int32_t micro = a->microseconds + b->microseconds;
    // {1, 700000} + {1, 600000} first gives 2 and 1300000, which becomes {3, 300000}. A sum of
    // exactly 1000000 is left as it is.
    if (micro > kMicro) {
        seconds = static_cast<int32_t>(static_cast<uint32_t>(seconds) + 1u);
        micro -= kMicro;
    } else if (micro < -kMicro) {
        seconds = static_cast<int32_t>(static_cast<uint32_t>(seconds) - 1u);
        micro += kMicro;
    }
    int32_t result = 0;
    if (seconds >= 1) {
        // Brings the microseconds to the sign of the seconds: {3, 200000} + {-1, -500000} gives 2
        // and -300000, which becomes {1, 700000}.
        if (micro < 0) {
            micro += kMicro;
            --seconds;
        }
        // Two negative operands cannot have a positive sum, so the seconds wrapped: twice
        // -2000000000 comes out as 294967296. The result is still stored, together with the -1.
        if (a->seconds < 0 && b->seconds < 0)
            result = -1;
    } else if (seconds < 0) {
        // The mirror case: -2 and 300000 become {-1, -700000}.
        if (micro > 0) {
            micro -= kMicro;
            ++seconds;
        }
        if (a->seconds >= 1 && b->seconds >= 1)
            result = -1;
    }
    // Written only after the last read of a and b, so r may be the same object as either.
    r->seconds = seconds;
    r->microseconds = micro;
    return result;
}

int32_t gen_timeval_sub(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r)
{
    if (a == nullptr || b == nullptr || r == nullptr)
        return -1;
    // The seconds are negated as unsigned to avoid signed overflow. {5, 100000} - {2, 400000} adds
    // {-2, -400000}, which gives 3 and -300000 and then {2, 700000}.
    gen_timeval neg = {static_cast<int32_t>(0u - static_cast<uint32_t>(b->seconds)),
                       -b->microseconds};
    return gen_timeval_add(a, &neg, r);
}

namespace {

bool valid_operand(const gen_timeval *t)
{
    // Stricter than the check in gen_timeval_add, which does not require the signs to agree.
    return t != nullptr && micro_in_range(t) && signs_agree(t);
}

}  // namespace

int32_t gen_timeval_mul(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r)
{
    if (r == nullptr || !valid_operand(a) || !valid_operand(b))
        return -1;
    double x;
    double y;
    // The results need no check, since valid_operand has already refused null.
    gen_timeval_to_double(a, &x);
    gen_timeval_to_double(b, &y);
    double product = y * x;
    return gen_timeval_from_double(&product, r);
}

int32_t gen_timeval_div(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r)
{
    if (r == nullptr || !valid_operand(a) || !valid_operand(b))
        return -1;
    double x;
    double y;
    gen_timeval_to_double(a, &x);
    gen_timeval_to_double(b, &y);
    // A zero divisor needs no test of its own: the quotient is then infinite or NaN, and
    // gen_timeval_from_double refuses both.
    double quotient = x / y;
    return gen_timeval_from_double(&quotient, r);
}

int32_t gen_timeval_mul_int(const gen_timeval *a, int32_t n, gen_timeval *r)
{
    if (n == 0)
        return -1;
    // A whole number is a valid operand with either sign; null checks on a and r are left to
    // gen_timeval_mul.
    gen_timeval b = {n, 0};
    return gen_timeval_mul(a, &b, r);
}

int32_t gen_timeval_div_int(const gen_timeval *a, int32_t n, gen_timeval *r)
{
    if (a == nullptr || r == nullptr || n == 0)
        return -1;
    // 64-bit arithmetic: -2147483648 / -1 does not trap.
    int64_t s = a->seconds;
    int64_t m = n;
    // The seconds left over by the division are turned into microseconds: {7, 500000} / 2 gives
    // 500000 * 1 + 250000 = 750000, with 3 whole seconds.
    int64_t micro = (kMicro / m) * (s % m) + a->microseconds / m;
    r->microseconds = static_cast<int32_t>(micro);
    r->seconds = static_cast<int32_t>(s / m);
    return 0;
}

int32_t gen_timeval_to_double(const gen_timeval *a, double *d)
{
    if (a == nullptr || d == nullptr)
        return -1;
    *d = a->seconds + a->microseconds / 1000000.0;
    return 0;
}

int32_t gen_timeval_from_double(const double *d, gen_timeval *r)
{
    if (d == nullptr || r == nullptr)
        return -1;
    double v = *d;
    // The range is tested first because converting a double that does not fit to int32_t is
    // undefined.
    if (std::isnan(v) || v > 2147483647.0 || v < -2147483648.0)
        return -1;
    // Truncation goes toward zero, so the fraction keeps the sign of the value: -1.5 becomes {-1,
    // -500000}.
    int32_t seconds = static_cast<int32_t>(v);
    r->seconds = seconds;
    r->microseconds = static_cast<int32_t>((v - seconds) * 1000000.0);
    return 0;
}

char *gen_timeval_format(const gen_timeval *a)
{
    if (a == nullptr)
        return nullptr;
    if (a->seconds >= 1)
        return gen_sprintf_alloc("%I64d.%06d sec", static_cast<int64_t>(a->seconds),
                                 a->microseconds);
    // Strictly above 1000, so exactly 1000 stays in microseconds; 2045 prints as "2.045 msec".
    if (a->microseconds > 1000)
        return gen_sprintf_alloc("%I64d.%03d msec",
                                 static_cast<int64_t>(a->microseconds / 1000),
                                 a->microseconds % 1000);
    return gen_sprintf_alloc("%d usec", a->microseconds);
}
