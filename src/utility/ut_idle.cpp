/*
 * Drives an event loop on poll: listeners register for sockets, objects, completions, timers or
 * idle time, and the turns find out what is ready and call them back. notifySocketActivity records
 * readiness as flags in the registry entries, and the serving passes clear a flag just before its
 * callback; notifyTimers and notifyIdle are separate turns. Callbacks may add or remove listeners,
 * so a pass over a registry holds it, a removal leaves a null entry, and the outermost release
 * closes the holes. Alarms and the statistics timer sit on the timer list of the one global
 * notifier.
 */
#include "utility/ut_idle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

#include "base/genalloc.h"
#include "base/gencallstats.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gen_switch.h"
#include "platform/platclock.h"
#include "utility/ut_list.h"

GSWITCH_DECLARE(FixSocketActivityStarvation, 1);
GSWITCH_DECLARE(FixNotifySocketActivityObjectSignal, 1);
GSWITCH_DECLARE(ReportQVXLogStats, 1);

// ---- Clocks ---------------------------------------------------------------

ut_tick_fn ut_tick_source = plat_tick_coarse_ms;

int32_t ut_get_tick_count(void)
{
    // The cast makes ticks above 2147483647 negative, so two ticks have to be compared by their
    // wrapped difference, as tick_diff does, and not by size.
    return static_cast<int32_t>(ut_tick_source());
}

namespace {

int64_t system_time_ms(void)
{
    // The divisors here and in ut_get_time_us take the platform clock to count units of 100 ns:
    // 25000 units give 2 ms here and 2500 us there.
    return plat_system_time_1601() / 10000;
}

} // namespace

ut_time_ms_fn ut_time_ms_source = system_time_ms;

int64_t ut_get_time_ms(void)
{
    return ut_time_ms_source();
}

int64_t ut_get_time_us(void)
{
    // Reads the platform clock directly, so replacing ut_time_ms_source changes ut_get_time_ms but
    // not this.
    return plat_system_time_1601() / 10;
}

namespace {

// Signed distance from b to a on the wrapping tick.
inline int32_t tick_diff(uint32_t a, uint32_t b)
{
    // The unsigned subtraction wraps and the cast gives it a sign: a = 0x00000010 and b =
    // 0xFFFFFFF0 give 32, although a is the smaller number. This holds while the two ticks are
    // less than 2^31 ms, about 24.8 days, apart.
    return static_cast<int32_t>(a - b);
}

inline uint32_t tick_now()
{
    return static_cast<uint32_t>(ut_get_tick_count());
}

// Indexes into Entry::flags. The three registries share the entry type but not the meaning of a
// slot: slot 0 is kRead for a socket, kSignalled for an object and kCompletionFlagged for a
// completion.
enum { kRead = 0, kWrite = 1, kException = 2, kArmed = 3 };
enum { kSignalled = 0 };
enum { kCompletionFlagged = 0, kCompletionWaited = 1 };
// The longest a completion wait sleeps in one turn when nothing else is due.
const int32_t kCompletionTurnMs = 50;

// Descriptors one wait handles without allocating.
constexpr int32_t kLocalPollSlots = 64;
// Idlers one pass copies, and due timers one pass collects, without
// allocating.
constexpr int32_t kLocalIdlers = 16;
constexpr int32_t kLocalTimers = 16;

IdleNotifier *g_global_notifier = nullptr;
// Stays true once the global notifier is gone, so that instance() returns null from then on
// instead of creating a second one.
bool g_global_destroyed = false;

// Arming puts the socket in non-blocking mode, as asynchronous selection
// does on other hosts, so that a handler reading until it would block
// returns instead of stalling the loop.
void set_blocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags)
        fcntl(fd, F_SETFL, wanted);
}

}  // namespace

// ---- Listener interfaces --------------------------------------------------

SocketListener::~SocketListener() = default;

bool SocketListener::wantsException()
{
    return false;
}

bool SocketListener::restoreBlocking()
{
    return false;
}

void SocketListener::handleException()
{
}

TimerListener::~TimerListener() = default;

bool TimerListener::isReady()
{
    // By default a timer takes part in ready-only passes as well. One that returns false is passed
    // over by them, and by the waits for a completion, which use such passes.
    return true;
}

namespace {

IdleNotifier *alarm_notifier()
{
    // There is no notifier left after the global one was destroyed, so creating an alarm then, or
    // destroying one that has not fired, ends in this fatal error.
    IdleNotifier *n = IdleNotifier::instance();
    if (!n)
        gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
    return n;
}

}  // namespace

// The object must come from new, because handleTimeElapsed deletes it after the alarm. Deleting it
// earlier cancels the timer.
AlarmHandler::AlarmHandler(int32_t ms)
{
    IdleNotifier *n = alarm_notifier();
    if (n)
        n->addTimer(this, ms);
}

AlarmHandler::~AlarmHandler()
{
    if (!fired_) {
        IdleNotifier *n = alarm_notifier();
        if (n)
            n->removeTimer(this);
    }
}

void AlarmHandler::handleTimeElapsed(uint32_t now)
{
    (void)now;
    // Set before alarm() runs, so that a restart() from inside it does nothing and the destructor
    // does not look for the timer again. Timers repeat by themselves, so the removal below is what
    // makes an alarm fire once.
    fired_ = 1;
    IdleNotifier *n = alarm_notifier();
    if (n)
        n->removeTimer(this);
    alarm();
    delete this;
}

bool AlarmHandler::isReady()
{
    // Keeps alarms out of ready-only passes: they fire from notifyTimers(false), not from the
    // notifyTimers(true) that a completion wait makes.
    return false;
}

void AlarmHandler::restart()
{
    if (fired_)
        return;
    IdleNotifier *n = IdleNotifier::instance();
    if (!n)
        return;
    // Read before the removal, because the period is kept in the timer entry. The new entry is due
    // a full period from now: a 500 ms alarm restarted after 300 ms fires 800 ms after it was
    // first set.
    int32_t period = n->getTimerPeriod(this);
    n->removeTimer(this);
    n->addTimer(this, period);
}

Idler::~Idler() = default;

ObjectListener::~ObjectListener() = default;

// ---- Registries -----------------------------------------------------------

void IdleNotifier::release(Registry &r)
{
    // Holds nest, and entries move only when the last one ends. Until then a running pass can rely
    // on its index.
    if (--r.depth > 0)
        return;
    r.depth = 0;
    // The last entry fills each hole, so registry order changes only for
    // the entries that moved.
    for (int32_t i = 0; i < r.count; ++i) {
        // A loop, because the entry moved in may itself be a hole: [null, B, null] becomes [null,
        // B] and then [B].
        while (i < r.count && r.entries[i].item == nullptr) {
            r.entries[i] = r.entries[r.count - 1];
            --r.count;
        }
    }
}

void IdleNotifier::registryAdd(Registry &r, void *item)
{
    // A listener is entered once: an older entry becomes a hole and the new one starts with clear
    // flags. Adding A to [A, B, C] gives [null, B, C, A], which the release turns into [A, B, C]
    // unless an outer pass still holds the registry.
    hold(r);
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.entries[i].item == item)
            r.entries[i].item = nullptr;
    }
    if (r.count == r.capacity) {
        int32_t capacity = r.capacity ? r.capacity * 2 : 16;
        // The array may move when it grows (16, 32, 64 entries), so a reference to an entry must
        // not be used after a call that can add a listener.
        r.entries = static_cast<Entry *>(
            gen_realloc_array(r.entries, capacity, sizeof(Entry)));
        r.capacity = capacity;
    }
    Entry &e = r.entries[r.count++];
    memset(e.flags, 0, sizeof e.flags);
    e.item = item;
    release(r);
}

bool IdleNotifier::registryRemove(Registry &r, void *item)
{
    bool found = false;
    hold(r);
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.entries[i].item == item) {
            r.entries[i].item = nullptr;
            found = true;
        }
    }
    release(r);
    return found;
}

// ---- Construction ---------------------------------------------------------

IdleNotifier *IdleNotifier::instance()
{
    if (g_global_destroyed)
        return nullptr;
    // The constructor stores the object in g_global_notifier, so the result of new is not needed
    // here.
    if (!g_global_notifier)
        new IdleNotifier(true);
    return g_global_notifier;
}

IdleNotifier::IdleNotifier(bool global) : global_(global)
{
    ASSERT(!global || g_global_notifier == nullptr,
           "!global || globalNotifier == 0", __FILE__, __LINE__, 0);
    if (global)
        g_global_notifier = this;
}

IdleNotifier::~IdleNotifier()
{
    if (global_ && g_global_notifier == this) {
        g_global_notifier = nullptr;
        g_global_destroyed = true;
    }
    // The arrays and the timer entries belong to the notifier. The listeners they point to do not,
    // and are left alone.
    gen_free_and_clear(&sockets_.entries);
    gen_free_and_clear(&objects_.entries);
    gen_free_and_clear(&completions_.entries);
    for (TimerEntry *e = timerHead_.next; e;) {
        TimerEntry *next = e->next;
        gen_free_hook(e);
        e = next;
    }
    for (TimerEntry *e = timerGraveyard_; e;) {
        TimerEntry *next = e->next;
        gen_free_hook(e);
        e = next;
    }
}

// ---- Registration ---------------------------------------------------------

void IdleNotifier::addSocketListener(SocketListener *listener)
{
    registryAdd(sockets_, listener);
}

void IdleNotifier::removeSocketListener(SocketListener *listener)
{
    registryRemove(sockets_, listener);
}

void IdleNotifier::addObjectListener(ObjectListener *listener)
{
    registryAdd(objects_, listener);
}

bool IdleNotifier::removeObjectListener(ObjectListener *listener)
{
    return registryRemove(objects_, listener);
}

CompletionListener::~CompletionListener() = default;

void IdleNotifier::addCompletionListener(CompletionListener *listener)
{
    registryAdd(completions_, listener);
}

bool IdleNotifier::removeCompletionListener(CompletionListener *listener)
{
    return registryRemove(completions_, listener);
}

uint64_t IdleNotifier::findCompletionKey(const void *id)
{
    // 0 is returned for a null id as well as for an id that no listener has; with several matches
    // the first entry decides.
    if (!id)
        return 0;
    for (int32_t i = 0; i < completions_.count; ++i) {
        auto *c = static_cast<CompletionListener *>(completions_.entries[i].item);
        if (c && c->completionId() == id)
            return c->completionKey();
    }
    return 0;
}

void IdleNotifier::signalCompletion(uint64_t key, uint64_t value)
{
    // Nothing is served here. A later completionPass or waitAndServeCompletion calls completed(),
    // while waitForCompletion merely takes the flag.
    hold(completions_);
    for (int32_t i = 0; i < completions_.count; ++i) {
        Entry &e = completions_.entries[i];
        auto *c = static_cast<CompletionListener *>(e.item);
        if (c && c->completionKey() == key) {
            e.flags[kCompletionFlagged] = 1;
            c->setCompletionValue(value);
        }
    }
    release(completions_);
}

bool IdleNotifier::completionPass(CompletionListener *except)
{
    bool served = false;
    hold(completions_);
    for (int32_t i = 0; i < completions_.count; ++i) {
        Entry &e = completions_.entries[i];
        auto *c = static_cast<CompletionListener *>(e.item);
        if (!c || c == except || !e.flags[kCompletionFlagged] || e.flags[kCompletionWaited])
            continue;
        // A pass without an excepted listener belongs to the ordinary turns and asks readyToServe
        // first; an entry that is not ready keeps its flag. A pass made for a wait names the
        // awaited listener and serves the others without asking.
        if (!except && !c->readyToServe())
            continue;
        // Cleared before the call, so that a signal arriving while completed() runs is kept for
        // another pass.
        e.flags[kCompletionFlagged] = 0;
        c->completed();
        served = true;
    }
    release(completions_);
    return served;
}

int32_t IdleNotifier::awaitCompletion(CompletionListener *listener, bool serve_others)
{
    // Gives the index of the flagged entry, or -1 when the listener is not registered or is
    // removed during the wait. The flag is left set for the caller to clear. The index is looked
    // up again on every turn, because callbacks can add or remove entries and so move this one.
    auto find = [&]() -> int32_t {
        for (int32_t i = 0; i < completions_.count; ++i)
            if (completions_.entries[i].item == listener)
                return i;
        return -1;
    };
    int32_t i = find();
    if (i < 0)
        return -1;
    // Marked, so that the passes of the turns below leave it to this wait.
    uint8_t was_waited = completions_.entries[i].flags[kCompletionWaited];
    completions_.entries[i].flags[kCompletionWaited] = 1;
    // There is no alertable wait here: the turns of the loop are what let
    // the operations behind the entries complete.
    while ((i = find()) >= 0 && !completions_.entries[i].flags[kCompletionFlagged]) {
        // Without serve_others this pass is skipped, but the socket turn below can still reach
        // completionPass(nullptr), which serves the completions that report themselves ready.
        if (serve_others)
            completionPass(listener);
        notifyTimers(true);
        notifySocketActivity(kCompletionTurnMs, true, true);
    }
    if (i >= 0)
        completions_.entries[i].flags[kCompletionWaited] = was_waited;
    return i;
}

void IdleNotifier::waitForCompletion(CompletionListener *listener)
{
    // The awaited listener's completed() is not called: the return of this method takes its place.
    // The other flagged completions are served at the end, even when the listener was not
    // registered.
    int32_t i = awaitCompletion(listener, true);
    if (i >= 0)
        completions_.entries[i].flags[kCompletionFlagged] = 0;
    completionPass(listener);
}

void IdleNotifier::waitAndServeCompletion(CompletionListener *listener)
{
    int32_t i = awaitCompletion(listener, false);
    if (i < 0)
        return;
    completions_.entries[i].flags[kCompletionFlagged] = 0;
    listener->completed();
}

void IdleNotifier::addIdler(Idler *idler)
{
    idlers_.insert(idler);
}

bool IdleNotifier::removeIdler(Idler *idler)
{
    // A successful find leaves the idler at the root of the splay tree, and that root is what
    // eraseRoot removes.
    if (idlers_.find(idler) == idlers_.end())
        return false;
    idlers_.eraseRoot();
    return true;
}

int32_t IdleNotifier::clientCount()
{
    int32_t timers = 0;
    for (TimerEntry *e = timerHead_.next; e; e = e->next)
        ++timers;
    // Object and completion listeners are not counted. Holes in the socket registry are, as long
    // as a running pass keeps them.
    return static_cast<int32_t>(idlers_.count) + sockets_.count + timers;
}

bool IdleNotifier::anyPendingWork()
{
    bool pending = false;
    hold(sockets_);
    for (int32_t i = 0; i < sockets_.count && !pending; ++i) {
        auto *l = static_cast<SocketListener *>(sockets_.entries[i].item);
        if (l && l->hasPendingWork())
            pending = true;
    }
    release(sockets_);
    return pending;
}

// ---- Timers ---------------------------------------------------------------

void IdleNotifier::insertTimer(TimerEntry *entry, uint32_t now)
{
    // Behind every entry due no later than the new one, so that entries
    // due at the same tick keep the order in which they came.
    int32_t mine = tick_diff(entry->due, now);
    TimerEntry *prev = &timerHead_;
    while (prev->next && mine >= tick_diff(prev->next->due, now))
        prev = prev->next;
    entry->next = prev->next;
    prev->next = entry;
    entry->linked = true;
    if (!entry->next)
        timerTail_ = entry;
}

IdleNotifier::TimerEntry *IdleNotifier::popDue(uint32_t now, bool ready_only)
{
    TimerEntry *prev = &timerHead_;
    TimerEntry *e = prev->next;
    if (ready_only) {
        while (e && !e->listener->isReady()) {
            prev = e;
            e = e->next;
        }
    }
    // The list is ordered by due time, so when the first accepted entry is not due yet, none
    // behind it is.
    if (!e || tick_diff(now, e->due) < 0)
        return nullptr;
    prev->next = e->next;
    if (timerTail_ == e)
        timerTail_ = prev;
    e->next = nullptr;
    e->linked = false;
    return e;
}

void IdleNotifier::dropTimer(TimerEntry *entry)
{
    entry->linked = false;
    // The caller has already unlinked the entry. While notifyTimers runs, its popped array may
    // still point to it, so the entry waits in the graveyard. A callback can start a nested pass
    // by waiting for a completion, hence the freeing at depth 0 and not at the end of each pass.
    if (timerDepth_ > 0) {
        entry->next = timerGraveyard_;
        timerGraveyard_ = entry;
    } else
        gen_free_hook(entry);
}

void IdleNotifier::addTimer(TimerListener *listener, int32_t period_ms)
{
    uint32_t now = tick_now();
    // Unlike the registries, the timer list accepts a listener twice: each entry then fires on its
    // own, and removeTimer takes them all out.
    auto *e = static_cast<TimerEntry *>(gen_calloc_hook(1, sizeof(TimerEntry)));
    e->listener = listener;
    e->period = static_cast<uint32_t>(period_ms);
    e->due = now + e->period;
    insertTimer(e, now);
    listener->setIdleNotifier(this);
}

bool IdleNotifier::removeTimer(TimerListener *listener)
{
    bool found = false;
    TimerEntry *prev = &timerHead_;
    while (TimerEntry *e = prev->next) {
        if (e->listener != listener) {
            prev = e;
            continue;
        }
        prev->next = e->next;
        if (timerTail_ == e)
            timerTail_ = prev;
        dropTimer(e);
        found = true;
    }
    return found;
}

int32_t IdleNotifier::getTimerPeriod(TimerListener *listener)
{
    for (TimerEntry *e = timerHead_.next; e; e = e->next) {
        // With several entries for the listener, the one due first gives the period.
        if (e->listener == listener)
            return static_cast<int32_t>(e->period);
    }
    return -1;
}

bool IdleNotifier::resetTimer(TimerListener *listener, int32_t period_ms)
{
    // All old entries of the listener give way to a single new one whose period starts now. A
    // listener without a timer is not given one.
    if (!removeTimer(listener))
        return false;
    addTimer(listener, period_ms);
    return true;
}

int32_t IdleNotifier::timeToNextTimer(bool ready_only)
{
    TimerEntry *e = timerHead_.next;
    if (ready_only) {
        while (e && !e->listener->isReady())
            e = e->next;
    }
    if (!e)
        return -1;
    int32_t t = tick_diff(e->due, tick_now());
    // An overdue timer gives 0, so that -1 keeps its meaning of no timer at all.
    return t > 0 ? t : 0;
}

void IdleNotifier::notifyTimers(bool ready_only)
{
    static LogSpam spam("void IdleNotifier::notifyTimers(bool)",
                        "Stats__void IdleNotifier::notifyTimers(bool)", 25, 100);
    ZephoStackScope scope("void IdleNotifier::notifyTimers(bool)", spam.check());

    if (!timerHead_.next)
        return;
    uint32_t now = tick_now();
    ++timerDepth_;

    TimerEntry *local[kLocalTimers];
    TimerEntry **popped = local;
    int32_t capacity = kLocalTimers;
    int32_t count = 0;
    // All due entries are taken out before any is put back. Otherwise a timer with period 0, due
    // again at now, would be popped without end.
    while (TimerEntry *e = popDue(now, ready_only)) {
        if (count == capacity) {
            auto **grown = static_cast<TimerEntry **>(
                gen_calloc_hook(static_cast<uint64_t>(capacity) * 2, sizeof(TimerEntry *)));
            memcpy(grown, popped, sizeof(TimerEntry *) * count);
            if (popped != local)
                gen_free_hook(popped);
            popped = grown;
            capacity *= 2;
        }
        popped[count++] = e;
    }
    // Rescheduled before any callback, so that a callback sees the timers
    // as they will be and may remove or reset any of them.
    for (int32_t i = 0; i < count; ++i) {
        // Counted from now and not from the old due time, so missed periods are not made up: with
        // period 100, due at 1000 and served at 1350, a timer fires once and is next due at 1450.
        popped[i]->due = now + popped[i]->period;
        insertTimer(popped[i], now);
    }
    for (int32_t i = 0; i < count; ++i) {
        // An earlier callback may have removed or reset this timer. Its entry is then unlinked but
        // still readable in the graveyard, and must not fire.
        if (popped[i]->linked)
            popped[i]->listener->handleTimeElapsed(now);
    }
    if (popped != local)
        gen_free_hook(popped);

    if (--timerDepth_ == 0) {
        while (TimerEntry *dead = timerGraveyard_) {
            timerGraveyard_ = dead->next;
            gen_free_hook(dead);
        }
    }
}

// ---- Idlers ---------------------------------------------------------------

void IdleNotifier::notifyIdle(bool ready_only)
{
    static LogSpam spam("void IdleNotifier::notifyIdle(bool)",
                        "Stats__void IdleNotifier::notifyIdle(bool)", 25, 100);
    ZephoStackScope scope("void IdleNotifier::notifyIdle(bool)", spam.check());

    // A copy, because any idler may add or remove idlers.
    Idler *local[kLocalIdlers];
    int32_t count = static_cast<int32_t>(idlers_.count);
    Idler **copy = local;
    if (count >= kLocalIdlers)
        copy = static_cast<Idler **>(gen_calloc_hook(count, sizeof(Idler *)));
    int32_t n = 0;
    for (auto *node = idlers_.first(); node != idlers_.end() && n < count;
         node = node->next)
        copy[n++] = node->key;
    for (int32_t i = 0; i < n; ++i) {
        // Looked up again before the call, so that an idler removed by an earlier one is skipped.
        // Idlers added during the pass wait for the next one.
        if (idlers_.find(copy[i]) == idlers_.end())
            continue;
        if (ready_only && !copy[i]->readyNow())
            continue;
        copy[i]->idle(this);
    }
    if (copy != local)
        gen_free_hook(copy);
}

// ---- Socket turns ---------------------------------------------------------

bool IdleNotifier::anyFlagged()
{
    bool flagged = false;
    hold(sockets_);
    for (int32_t i = 0; i < sockets_.count && !flagged; ++i) {
        Entry &e = sockets_.entries[i];
        auto *l = static_cast<SocketListener *>(e.item);
        if (!l)
            continue;
        // The same conditions that servePass acts on, so that a turn that only collects does not
        // sleep while work is waiting.
        if (e.flags[kRead] || e.flags[kWrite] || e.flags[kException] ||
            l->hasPendingWork() || l->isClosed())
            flagged = true;
    }
    release(sockets_);
    return flagged;
}

bool IdleNotifier::servePass()
{
    bool served = false;
    hold(sockets_);
    // The count is read again for every index: a listener added by a
    // handler is visited in this pass. Entries are re-read after every call
    // because a handler may grow (and so move) the array.
    for (int32_t i = 0; i < sockets_.count; ++i) {
        auto listener = [&]() {
            return static_cast<SocketListener *>(sockets_.entries[i].item);
        };
        if (!listener())
            continue;
        if (sockets_.entries[i].flags[kRead]) {
            // Cleared before the handler runs, so that readiness found by a nested turn is not
            // lost.
            sockets_.entries[i].flags[kRead] = 0;
            listener()->handleRead();
            served = true;
            // A handler may remove its own listener, which empties the entry, so the item is
            // checked again before the next callback.
            if (!listener())
                continue;
        }
        if (sockets_.entries[i].flags[kException]) {
            sockets_.entries[i].flags[kException] = 0;
            listener()->handleException();
            served = true;
            if (!listener())
                continue;
        }
        if (sockets_.entries[i].flags[kWrite]) {
            sockets_.entries[i].flags[kWrite] = 0;
            listener()->handleWrite();
            served = true;
            if (!listener())
                continue;
        }
        if (listener()->hasPendingWork()) {
            listener()->handlePendingWork();
            served = true;
            if (!listener())
                continue;
        }
        if (listener()->isClosed()) {
            listener()->handleClosed();
            served = true;
        }
    }
    release(sockets_);
    // With the switch on, objects are left to notifySocketActivity, which serves them when its
    // first socket pass found nothing to do.
    if (GSWITCH(FixSocketActivityStarvation))
        return served;
    // The call stands first so that it runs even when a socket was served; the reverse order would
    // skip it. objectPass ends in the same way for completions.
    return objectPass() || served;
}

bool IdleNotifier::objectPass()
{
    bool served = false;
    hold(objects_);
    for (int32_t i = 0; i < objects_.count; ++i) {
        Entry &e = objects_.entries[i];
        if (!e.item || !e.flags[kSignalled])
            continue;
        e.flags[kSignalled] = 0;
        static_cast<ObjectListener *>(e.item)->signalled();
        served = true;
    }
    release(objects_);
    return completionPass(nullptr) || served;
}

void IdleNotifier::notifySocketActivity(int32_t timeout_ms, bool serve_flagged,
                                        bool ready_timers_only)
{
    static LogSpam spam(
        "void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
        "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
        25, 100);
    ZephoStackScope scope(
        "void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
        spam.check());

    // A serving turn handles what earlier turns flagged and ends there if that was anything. A
    // collecting turn (serve_flagged false) calls no handlers and leaves its flags for a later
    // serving turn.
    if (serve_flagged) {
        if (servePass())
            return;
        // With the fix, signalled objects are served here and never keep the
        // sockets from being polled in the same turn.
        if (GSWITCH(FixSocketActivityStarvation) && objectPass())
            timeout_ms = 0;
    } else if (anyFlagged())
        timeout_ms = 0;

    if (timeout_ms > 0) {
        // The sleep ends in time for the next timer: a timeout of 200 with a timer due in 30 ms
        // polls for 30. No timer (-1) leaves it at 200. A negative timeout is not shortened.
        int32_t t = timeToNextTimer(ready_timers_only);
        if (t >= 0 && t < timeout_ms)
            timeout_ms = t;
    }
    if (!serve_flagged && timeout_ms <= 0 && !alwaysPoll_)
        return;

    // Held until the flags are stored, because index[] remembers positions in the registries, and
    // closing a hole would make them name other listeners.
    hold(sockets_);
    hold(objects_);
    bool flagged = false;

    // One wait over every socket with an interest and every active object
    // descriptor. The sizes are bounds: entries added by a query during
    // arming wait for the next turn.
    int32_t socket_count = sockets_.count;
    int32_t object_count = objects_.count;
    int32_t bound = socket_count + object_count;
    struct pollfd local_fds[kLocalPollSlots];
    int32_t local_index[kLocalPollSlots];
    struct pollfd *fds = local_fds;
    int32_t *index = local_index;
    if (bound > kLocalPollSlots) {
        fds = static_cast<struct pollfd *>(gen_calloc_hook(bound, sizeof(struct pollfd)));
        index = static_cast<int32_t *>(gen_calloc_hook(bound, sizeof(int32_t)));
    }
    int32_t nfds = 0;
    UTList blocking;  // sockets to put back into blocking mode

    for (int32_t i = 0; i < socket_count; ++i) {
        auto *l = static_cast<SocketListener *>(sockets_.entries[i].item);
        if (!l)
            continue;
        bool open = l->isOpen();
        short events = 0;
        // A listener that is not open counts as ready for what it wants.
        auto want = [&](int flag, short ev) {
            if (open)
                events |= ev;
            else {
                // Flagged directly, without polling, and the wait is cut to 0 so that the listener
                // is served without delay.
                sockets_.entries[i].flags[flag] = 1;
                timeout_ms = 0;
                flagged = true;
            }
        };
        if (l->wantsWrite())
            want(kWrite, POLLOUT);
        if (l->wantsException())
            want(kException, POLLPRI);
        if (l->wantsRead())
            want(kRead, POLLIN);
        if (l->hasPendingWork()) {
            timeout_ms = 0;
            flagged = true;
        }
        // The queries above may have removed the listener; its entry then no longer holds l and
        // its socket is not polled.
        if (events && open && sockets_.entries[i].item == l) {
            int fd = l->getSocket();
            // Only sockets that ask for it are noted here. They return to blocking mode right
            // after the poll, before any handler runs; the others stay non-blocking.
            if (l->restoreBlocking())
                blocking.prependValue(static_cast<uint32_t>(fd));
            set_blocking(fd, false);
            fds[nfds].fd = fd;
            fds[nfds].events = events;
            fds[nfds].revents = 0;
            index[nfds++] = i;
        }
    }
    // Splits the poll array: slots below first_object index sockets_, the rest index objects_.
    // With two polled sockets and one object, slots 0 and 1 are sockets, first_object is 2 and
    // slot 2 is the object.
    int32_t first_object = nfds;
    for (int32_t i = 0; i < object_count; ++i) {
        auto *o = static_cast<ObjectListener *>(objects_.entries[i].item);
        if (!o || !o->isActive())
            continue;
        int64_t handle = o->getHandle();
        // poll ignores a negative descriptor and reports no events for it, so a handle that does
        // not fit an int simply never signals.
        fds[nfds].fd = (handle < 0 || handle > INT32_MAX) ? -1 : static_cast<int>(handle);
        fds[nfds].events = POLLIN;
        fds[nfds].revents = 0;
        index[nfds++] = i;
    }

    int ready = poll(fds, static_cast<nfds_t>(nfds), timeout_ms < 0 ? -1 : timeout_ms);
    // An interrupted wait is no error: nothing is flagged from the poll and the turn goes on as
    // after a timeout.
    if (ready < 0 && errno != EINTR)
        gen_fprintf(stderr, "Wait failed: %s\n", strerror(errno));

    while (blocking.head) {
        set_blocking(static_cast<int>(static_cast<UTListValueNode *>(blocking.head)->value), true);
        blocking.removeFirstAndFree();
    }

    if (ready > 0) {
        for (int32_t k = 0; k < first_object; ++k) {
            short rev = fds[k].revents;
            // A descriptor that is not open is left to its listener's
            // isClosed; the others are still served.
            if (!rev || (rev & POLLNVAL))
                continue;
            Entry &e = sockets_.entries[index[k]];
            if (!e.item)
                continue;
            short ev = fds[k].events;
            // poll reports POLLHUP and POLLERR without being asked. They count as readable here
            // and as writable below, so that the handler's own read or write meets the end or the
            // error.
            if ((ev & POLLIN) && (rev & (POLLIN | POLLHUP | POLLERR))) {
                e.flags[kRead] = 1;
                flagged = true;
            }
            if ((ev & POLLPRI) && (rev & POLLPRI)) {
                e.flags[kException] = 1;
                flagged = true;
            }
            if ((ev & POLLOUT) && (rev & (POLLOUT | POLLHUP | POLLERR))) {
                e.flags[kWrite] = 1;
                flagged = true;
            }
        }
        // Every signalled object is flagged, not only the first, so that
        // none starves behind another. Both settings of the switch give
        // this rule; it is read so that its use is on record.
        (void)GSWITCH(FixNotifySocketActivityObjectSignal);
        for (int32_t k = first_object; k < nfds; ++k) {
            short rev = fds[k].revents;
            if (!rev || (rev & POLLNVAL))
                continue;
            Entry &e = objects_.entries[index[k]];
            if (!e.item)
                continue;
            e.flags[kSignalled] = 1;
            flagged = true;
        }
    }
    if (fds != local_fds) {
        gen_free_hook(fds);
        gen_free_hook(index);
    }
    release(objects_);

    // Also serves what was flagged during arming, when poll itself found nothing. With
    // FixSocketActivityStarvation on, this pass covers sockets alone, and objects flagged above
    // wait for a later turn.
    if (serve_flagged && flagged)
        servePass();
    release(sockets_);
}

// ---- Statistics timer -----------------------------------------------------

namespace {
// Constructed during static initialisation, which can already create the global notifier through
// instance().
QVXLogStatsTimerListener g_statistics;
}

QVXLogStatsTimerListener::QVXLogStatsTimerListener()
{
    if (GSWITCH(ReportQVXLogStats)) {
        if (IdleNotifier *n = IdleNotifier::instance())
            n->addTimer(this, 1000);
    }
}

QVXLogStatsTimerListener::~QVXLogStatsTimerListener()
{
    // Tests the pointer itself, because instance() would create a notifier just to remove a timer
    // from it.
    if (g_global_notifier && !g_global_destroyed)
        g_global_notifier->removeTimer(this);
}

void QVXLogStatsTimerListener::handleTimeElapsed(uint32_t now)
{
    (void)now;
    LogSpam::reportAll();
}

bool QVXLogStatsTimerListener::isReady()
{
    // Lets the statistics be reported during completion waits too, since those run ready-only
    // timer passes.
    return true;
}

QVXLogStatsTimerListener *QVXLogStatsTimerListener::statistics()
{
    return &g_statistics;
}
