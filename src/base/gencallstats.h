// Call statistics and rate-limited logging for hot functions.
//
// Each instrumented function owns one static LogSpam record and asks it on
// every call whether it may log (typically: whether to enter an event-log
// scope for the call). The record stops the logging while the function is
// called faster than a whole window's worth of calls per window, and turns it
// back on after a quiet spell, saying so in the event log under "LogSpam".
// Every record also counts calls for the statistics report, which writes one
// value per record to the event log under the record's statistics name (the
// event loop's statistics timer runs it once a second).
//
// LogSpam::check sits on the hottest path of the program: it reads the wall
// clock only every 101 checks (process-wide) or at a window boundary, and it
// never allocates. Records live until program exit and are never copied.
//
// Single-threaded: the shared clock cache and counters are plain data.
#ifndef OSTRIX_BASE_GENCALLSTATS_H
#define OSTRIX_BASE_GENCALLSTATS_H

#include <cstdint>

// Wall-clock milliseconds since 1601-01-01 UTC.
typedef int64_t (*gen_callstats_clock_fn)(void);
// The clock the records read; tests replace it to make windows exact.
extern gen_callstats_clock_fn gen_callstats_clock_hook;
int64_t gen_callstats_default_clock(void);

class LogSpam {
public:
    // Copies both names. calls_per_window must not be 0. The record joins
    // the statistics report for the rest of the run.
    LogSpam(const char *name, const char *stats_name, uint32_t window_ms,
            uint32_t calls_per_window);
    // Frees the names; the record leaves the report.
    ~LogSpam();
    LogSpam(const LogSpam &) = delete;
    LogSpam &operator=(const LogSpam &) = delete;

    // Counts one call and answers whether the caller may log now.
    bool check();

    const char *name() const { return name_; }
    const char *statsName() const { return statsName_; }
    bool enabled() const { return enabled_ != 0; }
    // Calls answered with false over the record's life.
    uint64_t blocked() const { return blocked_; }
    // Calls since the last statistics report.
    uint64_t reportCount() const { return reportCount_; }
    // Sequence number given when logging was last switched off.
    uint64_t id() const { return id_; }

    // The statistics report: for every live record in order of creation, a
    // value event (category: its statistics name, value: its call count
    // since the last report); the counts start again from 0.
    static void reportAll();

    // Process-wide state shared by all records: the cached wall clock, the
    // checks made since it was read, and the last sequence number given.
    static uint64_t sharedClock;
    static uint64_t sharedChecks;
    static uint64_t sharedSequence;

private:
    uint32_t window_;
    uint32_t callsPerWindow_;
    uint64_t windowCalls_;
    char *name_;
    char *statsName_;
    uint64_t windowStart_;
    uint64_t blocked_;
    uint8_t enabled_;
    uint64_t reportCount_;
    uint64_t id_;
};

// Scope guard for the instrumented functions: enters an event-log scope of
// the "Stack" scope record under name while it lives, when asked to.
class ZephoStackScope {
public:
    ZephoStackScope(const char *name, bool enabled);
    ~ZephoStackScope();
    ZephoStackScope(const ZephoStackScope &) = delete;
    ZephoStackScope &operator=(const ZephoStackScope &) = delete;

    // Enters the scope regardless of the constructor's choice.
    void enter(const char *name);
    bool entered() const { return entered_ != 0; }

private:
    uint8_t entered_;
};

#endif  // OSTRIX_BASE_GENCALLSTATS_H
