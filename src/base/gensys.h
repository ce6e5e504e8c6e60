// Process, environment and time services.
//
// Fixed-behaviour wrappers over the host: sleeping, process identity and
// liveness, environment variables (an empty value counts as unset), file
// sizes, host resources, the current time through a replaceable hook, and
// arithmetic on time values of seconds and microseconds.
//
// Failures come back as the documented result only; nothing here prints.
// Single-threaded: the static file identity record and the clock frequency
// are not guarded.
#ifndef OSTRIX_BASE_GENSYS_H
#define OSTRIX_BASE_GENSYS_H

#include <cstdint>

// Seconds since 1970; stores them through t as well when t is not null.
typedef int64_t (*gen_time_fn)(int64_t *t);
// The time that the system-call services, the trace generator and the
// pseudo-random numbers read; default gen_default_time.
extern gen_time_fn gen_time_hook;

// A time value. Valid values have microseconds within -1000000..1000000 and
// never of the opposite sign to non-zero seconds.
struct gen_timeval {
    int32_t seconds;
    int32_t microseconds;
};

// Hashes of a file's full path name.
struct gen_fileid {
    uint32_t h1;
    uint32_t h2;
    uint32_t h3;
};

// ---- Process --------------------------------------------------------------

int32_t gen_sleep(uint32_t seconds);
int32_t gen_msleep(uint32_t milliseconds);
// Gives up the time slice.
int32_t gen_yield(void);
int32_t gen_getpid(void);
bool gen_process_alive(int32_t pid);
// Idle priority when flag > 0, else normal.
bool gen_set_idle_priority(int32_t flag);
// Waits up to timeout_ms for one of the count descriptors (-1 entries are
// skipped) to become readable. Returns timeout_ms on time-out or when there
// is nothing to wait on (after sleeping), else the milliseconds that passed,
// within 1..timeout_ms. Every descriptor is served, whatever its number.
uint32_t gen_wait_readable(uint32_t timeout_ms, int32_t count,
                           const int32_t *descriptors);

// ---- Environment ----------------------------------------------------------

// The value when set and not empty, else def.
const char *gen_getenv(const char *name, const char *def);
// Null for a null or empty name, else gen_getenv(name, null).
const char *gen_getenv_or_null(const char *name);
// Sets name to value; a null or empty value removes the variable. False for
// a null or empty name or when the host refuses.
bool gen_setenv(const char *name, const char *value);

// ---- Host resources and files ---------------------------------------------

// QVX_NUM_HOST_PROCESSORS when set to a number above 0 (base 0), else the
// host's processor count.
int64_t gen_num_host_processors(void);
// 0 when the volume or its free space cannot be determined.
uint64_t gen_disk_free_bytes(const char *path);
uint64_t gen_total_physical_memory(void);
// Size as the view path reports it, or -1.
int32_t gen_vp_file_size(const char *path);
// 0 or -1.
int32_t gen_truncate(const char *path, int32_t size);
int32_t gen_ftruncate(int32_t fd, int32_t size);

// The identity of path, in one static record overwritten by the next call;
// null when the full path name cannot be had.
const gen_fileid *gen_file_identity(const char *path);
// A new copy (caller frees), or null for null.
gen_fileid *gen_file_identity_copy(const gen_fileid *id);
// False when either is null.
bool gen_file_identity_equal(const gen_fileid *a, const gen_fileid *b);
int32_t gen_int_identity(int32_t value);

// ---- Time -----------------------------------------------------------------

int64_t gen_time(int64_t *t);
int64_t gen_default_time(int64_t *t);

// Operations returning int32_t give 0, or -1 for a null pointer or an
// invalid or overflowing value.
gen_timeval *gen_timeval_new(void);
void gen_timeval_free(gen_timeval *t);
gen_timeval *gen_timeval_clear(gen_timeval *t);
int32_t gen_timeval_copy(const gen_timeval *src, gen_timeval *dst);
// Monotonic time.
int32_t gen_timeval_now(gen_timeval *t);
// Wall-clock time since 1970.
int32_t gen_timeval_wallclock(gen_timeval *t);
// 1, 0 or -1: seconds first, then microseconds. A null pointer reads as zero.
int32_t gen_timeval_compare(const gen_timeval *a, const gen_timeval *b);
int32_t gen_timeval_sign(const gen_timeval *a);
int32_t gen_timeval_add(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r);
int32_t gen_timeval_sub(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r);
int32_t gen_timeval_mul(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r);
int32_t gen_timeval_div(const gen_timeval *a, const gen_timeval *b,
                        gen_timeval *r);
int32_t gen_timeval_mul_int(const gen_timeval *a, int32_t n, gen_timeval *r);
int32_t gen_timeval_div_int(const gen_timeval *a, int32_t n, gen_timeval *r);
int32_t gen_timeval_to_double(const gen_timeval *a, double *d);
int32_t gen_timeval_from_double(const double *d, gen_timeval *r);
// "2.000005 sec", "1.500 msec" or "1000 usec"; a new text (caller frees).
char *gen_timeval_format(const gen_timeval *a);

#endif  // OSTRIX_BASE_GENSYS_H
