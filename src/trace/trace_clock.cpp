// The trace clock and the time stamps of instruction records (see
// trace_clock.h).
#include "trace/trace_clock.h"

#include <cstring>

#include "platform/platclock.h"
#include "trace/simtrace.h"

// Turns host counter ticks into picoseconds and supplies them to the ring's instruction records
// through two hooks. SimTraceInstructionStamp returns either a real time or 0 as a placeholder;
// SimTraceSpreadTimestamps later overwrites the placeholders in the ring, guided by the anchor
// slot and countdown in sim_trace_clock. SimTraceInitClock sets the tick length and the base, so
// it has to run before the times count from a meaningful zero. A wall-clock record can be appended
// to tie trace time to calendar time.
SimTraceClockState sim_trace_clock;
SimTraceClockSource sim_trace_clock_source = {plat_perf_counter, plat_perf_frequency,
                                              plat_system_time_1601};

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr int64_t kTicks1601Per1970 = 116444736000000000LL;  // 100-ns units

// A product beyond the 64-bit range stays at its largest value instead of
// wrapping to an early time.
uint64_t ToU64(double v)
{
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(v > 0.0))
        return 0;
    if (v >= 2.0 * kTwo63)
        return ~0ull;
    if (v >= kTwo63)
        return static_cast<uint64_t>(v - kTwo63) + (1ull << 63);
    return static_cast<uint64_t>(v);
}

}  // namespace

void SimTraceInitClock(void)
{
    const int64_t frequency = sim_trace_clock_source.frequency();
    // A 10 MHz counter gives 100000 ps per tick; a frequency of zero or less falls back to 1000
    // ps, one tick per nanosecond.
    sim_trace_clock.ps_per_tick = frequency > 0 ? 1e12 / static_cast<double>(frequency) : 1000.0;
    sim_trace_clock.base = sim_trace_clock_source.counter();
}

uint64_t SimTraceClockNow(void)
{
    const uint64_t ticks =
        static_cast<uint64_t>(sim_trace_clock_source.counter()) - static_cast<uint64_t>(sim_trace_clock.base);
    return ToU64(static_cast<double>(ticks) * sim_trace_clock.ps_per_tick);
}

void SimTraceSpreadTimestamps(uint64_t now)
{
    SimTraceClockState &c = sim_trace_clock;
    // With no anchor, or no records counted since it, there is nothing to fill in and the new time
    // is simply taken over.
    if (c.countdown == 0 || c.anchor < 0) {
        c.last_stamp = now;
        return;
    }
    if (now < c.last_stamp)
        now = c.last_stamp;
    // With last_stamp 1000, now 5000 and countdown 3 the step is 4000 / 4 = 1000: the three
    // records get 2000, 3000 and 4000, and 5000 is left for the next real stamp.
    uint64_t step = (now - c.last_stamp) / (static_cast<uint64_t>(c.countdown) + 1);
    // When the clock has hardly moved, a step of 1 still gives each record a time of its own, in
    // rising order.
    if (step == 0)
        step = 1;
    uint64_t t = c.last_stamp;
    // A ring that wrapped since the anchor (write index below it) keeps its
    // records as they are.
    const int32_t end = sim_trace.write_index;
    if (sim_trace.ring && end <= static_cast<int32_t>(sim_trace.ring_capacity)) {
        for (int32_t i = c.anchor + 1; i < end; ++i) {
            SimTracePacket &slot = sim_trace.ring[i];
            if (slot.type == SIM_TRACE_INSTRUCTION) {
                t += step;
                slot.inst.time = t;
            }
        }
    }
    // Steps forced up to 1 can carry t past now, so the next stamp is placed at least one step
    // after the last record filled in.
    c.last_stamp = now > t + step ? now : t + step;
}

void SimTraceResyncClock(void)
{
    // The spread has to come first: the reset drops the anchor and the countdown that it works
    // from.
    SimTraceSpreadTimestamps(SimTraceClockNow());
    SimTraceResetClockAnchor();
}

void SimTraceResetClockAnchor(void)
{
    sim_trace_clock.countdown = kSimTraceStampInterval;
    sim_trace_clock.anchor = -1;
}

uint64_t SimTraceInstructionStamp(void)
{
    SimTraceClockState &c = sim_trace_clock;
    // While conditions are active each record gets its own clock reading, and neither the
    // countdown nor the anchor moves.
    if (UtdlConditionsActive) {
        c.last_stamp = SimTraceClockNow();
        return c.last_stamp;
    }
    // A full countdown means either 1024 placeholders since the anchor or a fresh reset. The older
    // records are filled in before the anchor moves to the slot about to be written.
    if (c.countdown == kSimTraceStampInterval) {
        SimTraceSpreadTimestamps(SimTraceClockNow());
        c.countdown = 0;
        c.anchor = sim_trace.write_index;
        return c.last_stamp;
    }
    c.countdown++;
    // Placeholder: the real value is written into the ring slot by the next spread.
    return 0;
}

bool SimTraceAppendWallClockRecord(bool spill)
{
    SimTraceRingState &t = sim_trace;
    if (!t.ring || t.valid_count == 0 || t.write_index < 0)
        return false;
    const uint32_t at = static_cast<uint32_t>(t.write_index);
    if (at >= kSimTraceSegmentRecords || at >= t.ring_capacity)
        return false;
    // Outside a spill the slot after it must remain, or the next append
    // would find the write index at the ring's end.
    if (!spill && at + 1 >= t.ring_capacity)
        return false;
    SimTracePacket r;
    std::memset(&r, 0, sizeof r);
    r.type = SIM_TRACE_WALL_CLOCK;
    r.words.word0 = SimTraceClockNow();
    // Word 1 holds the seconds since 1970 in its low 40 bits and the microseconds above them:
    // 15000000 units give 1 second and 500000 microseconds. The microseconds stay below 1000000
    // and so fit the 24 bits left.
    const int64_t units = sim_trace_clock_source.system_time_1601() - kTicks1601Per1970;
    const int64_t seconds = units / 10000000;
    const uint64_t micro = static_cast<uint64_t>((units % 10000000) / 10) & 0xFFFFFFu;
    const uint64_t low40 =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(seconds))) & 0xFFFFFFFFFFull;
    r.words.word1 = low40 | (micro << 40);
    t.ring[at] = r;
    t.write_index++;
    t.valid_count++;
    return true;
}

void InstallTraceClock(void)
{
    sim_trace_hooks.wall_clock = SimTraceInstructionStamp;
    sim_trace_hooks.resync_clock = SimTraceResyncClock;
}
