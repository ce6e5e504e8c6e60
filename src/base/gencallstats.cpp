#include "base/gencallstats.h"

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "platform/platclock.h"

namespace {

// Every live record, in order of creation; grows by doubling.
LogSpam **g_records = nullptr;
int32_t g_record_count = 0;
int32_t g_record_capacity = 0;

// Checks between two reads of the wall clock, unless a window ends.
constexpr uint64_t kChecksPerClockRead = 100;

uint64_t read_clock()
{
    return static_cast<uint64_t>(gen_callstats_clock_hook());
}

// The scope record under which the instrumented functions nest.
ZEPHO_Scope g_stack_scope = {"Stack", 0};

}  // namespace

int64_t gen_callstats_default_clock(void)
{
    // Read on every turn of the event loop while logging is off.
    return plat_system_time_1601_coarse() / 10000;
}

gen_callstats_clock_fn gen_callstats_clock_hook = gen_callstats_default_clock;

uint64_t LogSpam::sharedClock = 0;
uint64_t LogSpam::sharedChecks = 0;
uint64_t LogSpam::sharedSequence = 0;

LogSpam::LogSpam(const char *name, const char *stats_name, uint32_t window_ms,
                 uint32_t calls_per_window)
    : window_(window_ms),
      callsPerWindow_(calls_per_window),
      windowCalls_(0),
      name_(gen_strdup(name)),
      statsName_(gen_strdup(stats_name)),
      windowStart_(0),
      blocked_(0),
      enabled_(1),
      reportCount_(0),
      id_(0)
{
    if (g_record_count == g_record_capacity) {
        int32_t capacity = g_record_capacity ? g_record_capacity * 2 : 16;
        g_records = static_cast<LogSpam **>(
            gen_realloc_array(g_records, capacity, sizeof(LogSpam *)));
        g_record_capacity = capacity;
    }
    g_records[g_record_count++] = this;
}

LogSpam::~LogSpam()
{
    // A record that is gone must not be reported on: records made by a
    // caller with a shorter life than the program would otherwise dangle.
    for (int32_t i = 0; i < g_record_count; ++i) {
        if (g_records[i] == this) {
            for (int32_t j = i + 1; j < g_record_count; ++j)
                g_records[j - 1] = g_records[j];
            --g_record_count;
            break;
        }
    }
    gen_free_and_clear(&name_);
    gen_free_and_clear(&statsName_);
}

bool LogSpam::check()
{
    ++sharedChecks;
    ++reportCount_;
    ++windowCalls_;
    if (sharedChecks > kChecksPerClockRead) {
        sharedClock = read_clock();
        sharedChecks = 0;
    }
    if (enabled_ && windowCalls_ % callsPerWindow_ == 0) {
        // A window's worth of calls: fast enough to stop logging when it
        // arrived within the window. The first such moment only opens the
        // first window.
        sharedClock = read_clock();
        if (windowStart_ != 0 && sharedClock - windowStart_ <= window_) {
            enabled_ = 0;
            id_ = ++sharedSequence;
            ZEPHO_LogPrintf("LogSpam", "%I64u: %s, logging disabled", id_,
                            name_ ? name_ : "");
        }
        windowStart_ = sharedClock;
        windowCalls_ = 0;
    } else if (!enabled_ && windowStart_ + window_ > sharedClock) {
        sharedClock = read_clock();
        sharedChecks = 0;
        if (windowStart_ + window_ < sharedClock &&
            windowCalls_ < callsPerWindow_) {
            enabled_ = 1;
            ZEPHO_LogPrintf("LogSpam",
                            "%I64u: %s, logging enabled, %I64u calls blocked",
                            id_, name_ ? name_ : "", blocked_);
        } else {
            windowStart_ = sharedClock;
            windowCalls_ = 0;
        }
    }
    if (!enabled_)
        ++blocked_;
    return enabled_ != 0;
}

void LogSpam::reportAll()
{
    for (int32_t i = 0; i < g_record_count; ++i) {
        LogSpam *r = g_records[i];
        ZEPHO_LogU64(r->statsName_, r->reportCount_);
        r->reportCount_ = 0;
    }
}

ZephoStackScope::ZephoStackScope(const char *name, bool enabled)
    : entered_(0)
{
    if (enabled)
        enter(name);
}

ZephoStackScope::~ZephoStackScope()
{
    if (entered_)
        ZEPHO_ScopeLeave(&g_stack_scope);
}

void ZephoStackScope::enter(const char *name)
{
    // A second enter on one guard would leave only once; keep it balanced.
    if (entered_)
        ZEPHO_ScopeLeave(&g_stack_scope);
    ZEPHO_ScopeEnter(&g_stack_scope, name);
    entered_ = 1;
}
