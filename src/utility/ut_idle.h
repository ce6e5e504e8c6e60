// The program's single event loop and the listener interfaces it serves.
//
// IdleNotifier serves, on the one thread of the program, every socket
// (SocketListener), periodic timer (TimerListener), one-shot alarm
// (AlarmHandler), idle task (Idler) and waitable descriptor
// (ObjectListener). It has no main routine of its own: its owners call the
// three turn operations in loops of their own, typically
//     notifyIdle(false); notifyTimers(false);
//     notifySocketActivity(timeout, true, true);
// and a retry wait (utility/ut_retryhandler.h) runs one such turn.
//
// One socket turn: listeners already flagged are served first, and the turn
// ends there when any was; otherwise every socket with an interest is put in
// non-blocking mode and one poll(2) waits for the sockets, the active object
// listeners' descriptors and the time-out (cut to the next due timer); the
// ready listeners are then flagged and served in registry order, each in
// the order read, exception, write, pending work, closed. Every registered
// socket is polled, however many there are.
//
// Re-entrancy takes the place of locks: any handler may add or remove
// listeners, timers and idlers, or run a nested turn. A listener removed
// during a pass gets no further call in that pass; its entry stays a hole
// until the outermost pass ends, when the last entry moves into it. A
// listener registered again takes its old place. Due timers are rescheduled
// before any timer callback runs, and a timer removed by an earlier callback
// of the same pass is not called.
//
// Listeners are never owned by the loop; they unregister themselves before
// they are destroyed. The turn operations allocate nothing in the common
// case (only for listeners asking restoreBlocking, more than 64 descriptors
// in one wait, or 16 idlers and more).
//
// Times are milliseconds of a 32-bit tick that wraps; two ticks are compared
// by the sign of their 32-bit difference, never directly.
#ifndef OSTRIX_UTILITY_UT_IDLE_H
#define OSTRIX_UTILITY_UT_IDLE_H

#include <cstdint>

#include "base/genlibinit.h"
#include "utility/ut_splay.h"

// ---- Clocks ---------------------------------------------------------------

typedef uint32_t (*ut_tick_fn)(void);
// Where ut_get_tick_count reads the tick; default plat_tick_coarse_ms (the
// event loop reads it on every turn, and its timers are milliseconds). Tests
// replace it to run timers on a clock of their own (across the wrap, say).
extern ut_tick_fn ut_tick_source;

// The millisecond tick of all timers and limits, as a signed 32-bit value.
int32_t ut_get_tick_count(void);
typedef int64_t (*ut_time_ms_fn)(void);
// Where ut_get_time_ms reads the wall clock; default the system time. Tests
// replace it to run the debugger link's status poller on a clock of their
// own instead of waiting for it.
extern ut_time_ms_fn ut_time_ms_source;

// Wall-clock milliseconds since 1601-01-01 UTC; goes backwards when the
// system time is set back.
int64_t ut_get_time_ms(void);
// The same in microseconds.
int64_t ut_get_time_us(void);

class IdleNotifier;

// ---- Listener interfaces --------------------------------------------------

// One socket, or a socket-like source that is not open (then each interest
// counts as ready at once, without polling).
class SocketListener {
public:
    virtual ~SocketListener();
    // A real socket that can be polled.
    virtual bool isOpen() = 0;
    virtual int getSocket() = 0;
    // Interest in readable (or acceptable).
    virtual bool wantsRead() = 0;
    virtual bool wantsWrite() = 0;
    // Interest in out-of-band data; default false.
    virtual bool wantsException();
    // Work that needs no socket event: the turn does not wait and serves it.
    virtual bool hasPendingWork() = 0;
    virtual bool isClosed() = 0;
    // The socket must be blocking whenever a handler of this listener runs;
    // default false (it stays non-blocking between turns).
    virtual bool restoreBlocking();
    virtual void handleRead() = 0;
    virtual void handleWrite() = 0;
    // Default: nothing.
    virtual void handleException();
    virtual void handlePendingWork() = 0;
    // The connection is gone; a listener typically unregisters itself here.
    virtual void handleClosed() = 0;
};

// Periodic work: stays registered after firing until removed. The base
// neither unregisters nor frees anything: a derived class removes its timer
// before it goes.
class TimerListener {
public:
    TimerListener() = default;
    virtual ~TimerListener();
    // now: the loop tick at which the timer fired.
    virtual void handleTimeElapsed(uint32_t now) = 0;
    // Whether the timer may fire in a ready-only timer pass; default true.
    virtual bool isReady();

    IdleNotifier *getIdleNotifier() const { return notifier_; }
    void setIdleNotifier(IdleNotifier *notifier) { notifier_ = notifier; }

private:
    // Written by IdleNotifier::addTimer; null until then.
    IdleNotifier *notifier_ = nullptr;
};

// A one-shot timer of the global notifier that deletes itself after its
// action: made with new, never touched after it fired. Without a global
// notifier the program ends: "Unable to get IdleNotifier in
// AlarmHandler.\n", exit code 1.
class AlarmHandler : public TimerListener {
public:
    explicit AlarmHandler(int32_t ms);
    // Removes the timer when it has not fired.
    ~AlarmHandler() override;
    // Sets the fired flag, removes the timer, runs alarm(), deletes itself.
    void handleTimeElapsed(uint32_t now) override;
    // False: an alarm never fires in a ready-only pass.
    bool isReady() override;
    virtual void alarm() = 0;
    // Starts the countdown anew with the same period (not after firing).
    void restart();

    bool fired() const { return fired_ != 0; }

private:
    uint8_t fired_ = 0;
};

// Work done once per notifyIdle. Idlers register and unregister themselves.
class Idler {
public:
    virtual ~Idler();
    virtual void idle(IdleNotifier *notifier) = 0;
    // Whether it runs in a ready-only idle pass.
    virtual bool readyNow() = 0;
};

// A waitable descriptor: signalled when it becomes readable (or hangs up).
// Nothing in this program creates one yet.
class ObjectListener : public DeleteAble {
public:
    // The handle field starts as 0xFFFFFFFF (none) unless given.
    ObjectListener() = default;
    explicit ObjectListener(int64_t handle) : handle_(handle) {}
    ~ObjectListener() override;
    // Include its descriptor in the next wait.
    virtual bool isActive() = 0;
    // The descriptor; a negative one is never signalled.
    virtual int64_t getHandle() = 0;
    virtual void signalled() = 0;

protected:
    int64_t handle_ = 0xFFFFFFFF;
};

// A pending operation that completes later: signalCompletion flags every
// registered entry with the key and hands it the value; the loop's object
// pass then runs its handler. Nothing in this program creates one yet.
class CompletionListener {
public:
    virtual ~CompletionListener();
    // The key that signalCompletion names.
    virtual uint64_t completionKey() = 0;
    // The operation completed (after setCompletionValue).
    virtual void completed() = 0;
    virtual void setCompletionValue(uint64_t value) = 0;
    // Whether a pass of the loop may serve it now.
    virtual bool readyToServe() = 0;
    // What findCompletionKey looks for.
    virtual const void *completionId() = 0;
};

// ---- The event loop -------------------------------------------------------

class IdleNotifier : public DeleteAble {
public:
    // The global notifier, made on first use; null for the rest of the run
    // once it has been deleted.
    static IdleNotifier *instance();

    // global: this becomes the global notifier (there must be none yet).
    explicit IdleNotifier(bool global = false);
    ~IdleNotifier() override;
    IdleNotifier(const IdleNotifier &) = delete;
    IdleNotifier &operator=(const IdleNotifier &) = delete;

    void addSocketListener(SocketListener *listener);
    void removeSocketListener(SocketListener *listener);
    void addObjectListener(ObjectListener *listener);
    // Whether it was registered.
    bool removeObjectListener(ObjectListener *listener);

    // Adds an entry due at now + period and stores this notifier in the
    // listener. A listener added twice has two entries; entries due at the
    // same tick fire in the order they were added.
    void addTimer(TimerListener *listener, int32_t period_ms);
    // Removes every entry of the listener; whether there was one.
    bool removeTimer(TimerListener *listener);
    // The period of the listener's first entry, or -1.
    int32_t getTimerPeriod(TimerListener *listener);
    // Removes the listener's entries and, if there was one, adds one with
    // the new period; whether it did.
    bool resetTimer(TimerListener *listener, int32_t period_ms);
    // Milliseconds until the first timer (the first ready one with
    // ready_only) is due, at least 0; -1 when there is none.
    int32_t timeToNextTimer(bool ready_only);

    void addCompletionListener(CompletionListener *listener);
    // Whether it was registered.
    bool removeCompletionListener(CompletionListener *listener);
    // The key of the first entry whose identifier is id; 0 for none.
    uint64_t findCompletionKey(const void *id);
    // Flags every entry with the key and hands it the value.
    void signalCompletion(uint64_t key, uint64_t value);
    // Run loop turns until the entry is flagged, then consume the flag
    // (waitForCompletion, which meanwhile runs the handlers of other entries
    // flagged) or clear it and run its handler (waitAndServeCompletion).
    // They return at once when the entry is not registered, and when it is
    // removed meanwhile.
    void waitForCompletion(CompletionListener *listener);
    void waitAndServeCompletion(CompletionListener *listener);

    void addIdler(Idler *idler);
    // Whether it was registered.
    bool removeIdler(Idler *idler);

    // Runs every idler once (with ready_only, only those ready now), in
    // address order; an idler removed by an earlier one is not called.
    void notifyIdle(bool ready_only);
    // Fires every due timer (with ready_only, only those whose isReady
    // holds), after rescheduling each at now + its period. Missed periods
    // are not made up.
    void notifyTimers(bool ready_only);
    // One socket turn (see the top of this file). timeout_ms < 0 waits
    // without limit. serve_flagged false only flags what is ready, and with
    // a time-out of 0 or less returns at once unless alwaysPoll is set.
    // ready_timers_only: only ready timers cut the wait.
    void notifySocketActivity(int32_t timeout_ms, bool serve_flagged,
                              bool ready_timers_only);

    void setAlwaysPoll(bool on) { alwaysPoll_ = on ? 1 : 0; }
    bool getAlwaysPoll() const { return alwaysPoll_ != 0; }
    // Idlers + socket registry entries (holes included) + timer entries.
    int32_t clientCount();
    // Whether a registered socket listener has pending work.
    bool anyPendingWork();

private:
    // One registration; flag bytes by kind (socket: read, write, exception,
    // armed; object: signalled). A null item is a hole.
    struct Entry {
        uint8_t flags[4];
        void *item;
    };
    struct Registry {
        Entry *entries = nullptr;
        int32_t count = 0;
        int32_t capacity = 0;
        // Passes iterating now; holes are compacted only at depth 0.
        int32_t depth = 0;
    };
    struct TimerEntry {
        TimerListener *listener;
        TimerEntry *next;
        uint32_t period;
        uint32_t due;
        bool linked;
    };

    static void hold(Registry &r) { ++r.depth; }
    static void release(Registry &r);
    static void registryAdd(Registry &r, void *item);
    static bool registryRemove(Registry &r, void *item);

    void insertTimer(TimerEntry *entry, uint32_t now);
    TimerEntry *popDue(uint32_t now, bool ready_only);
    void dropTimer(TimerEntry *entry);
    bool servePass();
    bool objectPass();
    bool completionPass(CompletionListener *except);
    // Turns until the entry is flagged; its index, or -1 when it is not
    // (or no longer) registered.
    int32_t awaitCompletion(CompletionListener *listener, bool serve_others);
    bool anyFlagged();

    SplaySet<Idler *> idlers_;
    Registry sockets_;
    TimerEntry timerHead_{};
    TimerEntry *timerTail_ = &timerHead_;
    // Entries removed while a timer pass runs: freed when the outermost
    // pass ends, so that the pass can still ask whether they are linked.
    TimerEntry *timerGraveyard_ = nullptr;
    int32_t timerDepth_ = 0;
    uint8_t alwaysPoll_ = 0;
    Registry objects_;
    // Flag bytes: flagged, waited for (a pass leaves it to its waiter).
    Registry completions_;
    bool global_ = false;
};

// The statistics timer: once a second (while the loop runs timers) it
// writes the call counts of every LogSpam record (base/gencallstats.h) to
// the event log. Its one instance registers itself with the global notifier
// during static initialisation when the switch ReportQVXLogStats is on, and
// so brings the global notifier into being.
class QVXLogStatsTimerListener : public TimerListener {
public:
    QVXLogStatsTimerListener();
    ~QVXLogStatsTimerListener() override;
    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override;

    // The program's instance.
    static QVXLogStatsTimerListener *statistics();
};

#endif  // OSTRIX_UTILITY_UT_IDLE_H
