// Run-time stack-usage validation of the contexts a program switches
// between: the tasks of a scheduler, each known by its stack. A context
// that a switch leaves is suspended, kept by the stack it has used; a
// switch into a stack resumes the context that waits there, with its stack
// moved where the stack pointer says so, or begins a new one at the
// function it lands in. Which transfer is a switch, the table decides
// (dremixval_transfers.cpp, DecideExceptionReturn); this file keeps the
// contexts.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval.h"
#include "stackuse/dremixval_internal.h"

namespace dremixval_internal {

// What a context kept or waiting takes of the host beside its activations.
constexpr int64_t kWaitingBytes = 96;
// A stack larger than any task's: a context that has used more (its code
// has moved the stack pointer far, as a start-up setting up the modes'
// stacks) holds no stack pointer for sure.
constexpr uint64_t kLargestTaskStack = 1u << 20;

// Gives up a context the program's contexts own (one a switch began);
// a task's own validator stays with its task.
void Forget(DremixValProgram *p, DremixVal *old)
{
    if (p->contexts.erase(old))
        delete old;
}

// The stack a context has used: from the lowest stack pointer its own
// code reached (or where it waits, if lower) up to where it began (or
// where it waits, if higher).
AddressRange StackUsed(const DremixVal *v)
{
    const uint64_t low = v->levels[0].lowestSP < v->resumeSP ? v->levels[0].lowestSP : v->resumeSP;
    const uint64_t top = v->root->initSP > v->resumeSP ? v->root->initSP : v->resumeSP;
    return {low, top > low ? top : low};
}

bool OnStackUsed(const AddressRange &used, uint64_t sp)
{
    return sp >= used.low && sp <= used.high && used.high - used.low <= kLargestTaskStack;
}

uint64_t FrameOf(const FuncActivation *f)
{
    return f && f->stackNeed != kAllOnes ? f->stackNeed : 0;
}

// Whether a suspended context waits at its task's first instruction with
// the stack pointer it began with: it has nothing of its own on its stack,
// which a task created since may have taken (one deleted before it ran,
// another created in its memory, smaller or larger).
bool AtItsStart(const DremixVal *c)
{
    return c->current == c->root && c->resumePC == c->root->initPC && c->resumeSP == c->root->initSP;
}

// A context no longer followed waits, by where it resumes, to go on
// unchecked when a return comes back to it.
void KeepWaiting(DremixValProgram *p, const DremixVal *v)
{
    const AddressRange used = StackUsed(v);
    if (p->unfollowedWaiting.emplace(std::make_pair(v->resumePC, v->resumeSP), used).second) {
        p->unfollowedByTop.emplace(used.high, std::make_pair(v->resumePC, v->resumeSP));
        TakeRecordBytes(kWaitingBytes);
    }
}

void StopWaiting(DremixValProgram *p, std::pair<uint64_t, uint64_t> where)
{
    auto it = p->unfollowedWaiting.find(where);
    if (it == p->unfollowedWaiting.end())
        return;
    auto [first, last] = p->unfollowedByTop.equal_range(it->second.high);
    for (auto t = first; t != last; ++t)
        if (t->second == where) {
            p->unfollowedByTop.erase(t);
            break;
        }
    p->unfollowedWaiting.erase(it);
    TakeRecordBytes(-kWaitingBytes);
}

// Takes a suspended context out of those kept.
void Unsuspend(DremixValProgram *p, DremixVal *v)
{
    auto top = p->suspendedByTop.find(v->stackTop);
    if (top != p->suspendedByTop.end() && top->second == v)
        p->suspendedByTop.erase(top);
    auto age = p->suspendedByAge.find(v->suspendedAt);
    if (age != p->suspendedByAge.end() && age->second == v)
        p->suspendedByAge.erase(age);
    auto ended = p->endedByAge.find(v->suspendedAt);
    if (ended != p->endedByAge.end() && ended->second == v)
        p->endedByAge.erase(ended);
}

// A suspended context that goes: what it left pending is said.
void Drop(DremixValProgram *p, DremixVal *old)
{
    Unsuspend(p, old);
    ResolveDeallocation(old, false);
    Forget(p, old);
}

// A new context begins at sp: a suspended or waiting context whose stack
// holds sp cannot go on, its stack taken by the new one (a task that
// ended, its stack given to a task created since); it goes, so that dead
// tasks neither crowd out live ones past the bound nor take the host's
// memory in a long run. Stacks lie apart: the one that holds sp is the one
// whose top is the nearest at or above it.
void ForgetDeadStacks(DremixValProgram *p, uint64_t sp)
{
    auto it = p->suspendedByTop.lower_bound(sp);
    if (it != p->suspendedByTop.end() && OnStackUsed(StackUsed(it->second), sp))
        Drop(p, it->second);
    auto w = p->unfollowedByTop.lower_bound(sp);
    if (w != p->unfollowedByTop.end()) {
        const auto where = w->second;
        auto found = p->unfollowedWaiting.find(where);
        if (found != p->unfollowedWaiting.end() && OnStackUsed(found->second, sp))
            StopWaiting(p, where);
    }
}

// The suspended contexts begun where a task ended whose stack overlaps
// the one used (a task created on a dead task's stack, larger than it
// was): they can never resume, and they go before one of them is taken
// for the live task that waits at the same place of a shared routine.
// Stacks lie apart: those to look at are the ones whose tops lie in it,
// and the first above it.
void DropEndedUnder(DremixValProgram *p, const AddressRange &used)
{
    if (p->endedByAge.empty() || used.high - used.low > kLargestTaskStack)
        return;
    for (auto it = p->suspendedByTop.lower_bound(used.low); it != p->suspendedByTop.end();) {
        DremixVal *c = it->second;
        const bool last = it->first > used.high;
        ++it;
        if (c->ended && c->stackLow <= used.high)
            Drop(p, c);
        if (last)
            break;
    }
}

// Keeps a context that a switch left, to resume where a later one comes
// back to its stack; one kept on the same stack before is stale (its
// stack has been taken since) and goes, and so does one begun where a task
// ended whose stack it overlaps (DropEndedUnder). Beyond the bound on
// contexts kept, the oldest begun where a task ended goes first, unsaid
// (an ended task is no task the bound is for); else the oldest is no
// longer followed (said once). Either waits unchecked, so that a program
// returning to ever new places takes no more of the host, and one with
// more tasks than the bound has the rest go on unchecked rather than be
// judged as new tasks in the middle of their functions. A context going
// on unchecked already waits as such.
void Suspend(DremixValProgram *p, DremixVal *v)
{
    StopWaiting(p, {v->resumePC, v->resumeSP});
    if (v->unchecked) {
        KeepWaiting(p, v);
        Forget(p, v);
        return;
    }
    const AddressRange used = StackUsed(v);
    auto same = p->suspendedByTop.find(used.high);
    if (same != p->suspendedByTop.end())
        Drop(p, same->second);
    DropEndedUnder(p, used);
    if (p->suspendedByAge.size() >= kMaxSuspended && !p->endedByAge.empty()) {
        DremixVal *ended = p->endedByAge.begin()->second;
        KeepWaiting(p, ended);
        Drop(p, ended);
    }
    if (p->suspendedByAge.size() >= kMaxSuspended) {
        DremixVal *oldest = p->suspendedByAge.begin()->second;
        if (!p->dropSaid) {
            p->dropSaid = 1;
            Say("dremixval: more than %u contexts are suspended at once: the oldest ones are no longer followed, "
                "and a return to one of them goes on unchecked\n",
                unsigned(kMaxSuspended));
        }
        KeepWaiting(p, oldest);
        Drop(p, oldest);
    }
    v->stackLow = used.low;
    v->stackTop = used.high;
    v->suspendedAt = ++p->suspensions;
    p->suspendedByTop[v->stackTop] = v;
    p->suspendedByAge[v->suspendedAt] = v;
    if (v->ended)
        p->endedByAge[v->suspendedAt] = v;
}

Waiter WaiterOf(const DremixVal *c)
{
    return {c->resumePC, c->stackLow, c->stackTop, c->resumeSP, FrameOf(c->current), AtItsStart(c)};
}

// How far sp lies from the stack a waiter has used (from low up to top):
// 0 on it. None (kAllOnes) where a return to pc does not resume it, or
// where pc is a function's first instruction and sp is where a task begun
// afresh at that function on a stack of its own may lie: above the stack
// the waiter has used by more than a few words (kFirstInstructionAbove);
// below it by the function's frame and a saved context or more from where
// the waiter waits (kOffStackSlack); anywhere but there where the waiter
// waits at its task's first instruction with nothing of its own on its
// stack (AtItsStart). Nearer, it is the waiter, its stack moved.
uint64_t Distance(const DremixValProgram *p, const Waiter &w, uint64_t pc, uint64_t sp)
{
    if (pc < w.resumePC || pc > w.resumePC + 4)
        return kAllOnes;
    const uint64_t d = sp < w.low ? w.low - sp : sp > w.top ? sp - w.top : 0;
    const bool freshAbove = sp > w.top && sp - w.top > kFirstInstructionAbove;
    const bool freshBelow = sp < w.low && w.resumeSP - sp >= w.frame + kOffStackSlack;
    if (sp != w.resumeSP && (w.atItsStart || freshAbove || freshBelow) && p->functionStarts.count(pc))
        return kAllOnes;
    return d;
}

// A new task begins at a function's first instruction (pc) with sp: the
// suspended contexts that wait there with nothing of their own on their
// stacks (AtItsStart), near enough that they would be taken for it with
// its stack moved but for waiting so (a few words below it, or within a
// frame and a saved context above), are tasks whose memory a new one has
// taken: deleted before they ran, the new one larger or smaller. They go,
// lest one of them be found before the new task once it runs deeper than
// where they wait; one that was not dead loses nothing, since a switch to
// its start begins it afresh as it would have gone on. Farther below, a
// task of a stack of its own may wait to begin, and stays. The context the
// switch leaves (left) stays.
void ForgetUnstartedNear(DremixValProgram *p, const DremixVal *left, uint64_t pc, uint64_t sp)
{
    if (!p->functionStarts.count(pc))
        return;
    auto unstartedHere = [&](const DremixVal *c) {
        return c != left && AtItsStart(c) && pc >= c->resumePC && pc <= c->resumePC + 4;
    };
    auto above = p->suspendedByTop.lower_bound(sp);
    DremixVal *below = above != p->suspendedByTop.begin() ? std::prev(above)->second : nullptr;
    if (above != p->suspendedByTop.end() && unstartedHere(above->second)) {
        Waiter w = WaiterOf(above->second);
        w.atItsStart = false;
        if (Distance(p, w, pc, sp) != kAllOnes)
            Drop(p, above->second);
    }
    if (below && unstartedHere(below) && sp - below->resumeSP <= kFirstInstructionAbove)
        Drop(p, below);
}

// The context that a switch to pc with the stack pointer at sp goes on in:
// among the suspended ones that resume at pc, the one whose stack holds
// sp, or else the one nearest to it, whose stack the switch has moved
// there (below or above it, however far); or self, the code the switch
// left, where it is nearer or as near. Stacks lie apart: the contexts to
// look at are those whose stacks lie nearest above and below sp. Null,
// and *isSelf false, where none resumes there: a new context begins.
DremixVal *WhoseStack(DremixValProgram *p, uint64_t pc, uint64_t sp, const Waiter *self, bool *isSelf)
{
    DremixVal *best = nullptr;
    uint64_t bestDistance = kAllOnes;
    *isSelf = false;
    if (self) {
        bestDistance = Distance(p, *self, pc, sp);
        *isSelf = bestDistance != kAllOnes;
    }
    auto consider = [&](DremixVal *c) {
        const uint64_t d = Distance(p, WaiterOf(c), pc, sp);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
            *isSelf = false;
        }
    };
    auto above = p->suspendedByTop.lower_bound(sp);
    if (above != p->suspendedByTop.end())
        consider(above->second);
    if (above != p->suspendedByTop.begin())
        consider(std::prev(above)->second);
    return best;
}

// The suspended context whose saved registers a handler has switched the
// stack pointer to (sp, below where it waits, within a saved context's
// room), or null.
DremixVal *SavedOnStackOf(const DremixValProgram *p, uint64_t sp)
{
    constexpr uint64_t kSavedContextRoom = 1024;
    auto it = p->suspendedByTop.lower_bound(sp);
    if (it == p->suspendedByTop.end())
        return nullptr;
    DremixVal *c = it->second;
    return sp <= c->resumeSP && c->resumeSP - sp <= kSavedContextRoom ? c : nullptr;
}

// Says once for the handler and the context that the handler whose
// exception suspended the context left its stack off (sp, where it
// resumes, against where it was, resumeSP), and has the context go on from
// there.
void SayStackLeftOff(DremixVal *v, const std::string &handler, const void *handlerKey, const std::string &task,
                     uint64_t sp, uint64_t resumeSP)
{
    if (v->offStackSaid.insert(handlerKey).second) {
        const bool below = sp < resumeSP;
        v->program->analyzer->Error(false,
                                    "%s left the stack of %s %llu bytes %s where the exception came (stack pointer "
                                    "0x%llx, was 0x%llx)\n",
                                    handler.c_str(), task.c_str(),
                                    (unsigned long long)(below ? resumeSP - sp : sp - resumeSP),
                                    below ? "below" : "above", (unsigned long long)sp, (unsigned long long)resumeSP);
    }
    MoveStack(v, int64_t(sp - resumeSP));
}

// The register number (the debugger's) of the link register that the
// code interrupted by the exception taken last had, in its mode, as read
// from the handler's mode (the current one): 0 where it cannot be told
// (the same mode, whose link register the exception overwrote; a mode
// without a status register saved).
uint32_t InterruptedLinkRegister()
{
    constexpr uint32_t kCpsr = 40, kModeBits = 0x1f;
    // By mode: the status register that an exception into it saves, and
    // its own link register; User and System mode share theirs (174 names
    // it from any mode).
    static const struct {
        uint32_t mode;
        uint32_t savedStatus;
        uint32_t linkRegister;
    } kModes[] = {
        {0x10, 0, 174}, {0x11, 42, 55}, {0x12, 45, 61}, {0x13, 43, 57},
        {0x17, 44, 59}, {0x1b, 46, 63}, {0x1f, 0, 174},
    };
    auto find = [](uint64_t status) {
        for (const auto &m : kModes)
            if (m.mode == (status & kModeBits))
                return &m;
        return static_cast<decltype(&kModes[0])>(nullptr);
    };
    uint64_t cpsr = 0, spsr = 0;
    if (!dremixval_host.read_register(kCpsr, &cpsr))
        return 0;
    const auto *handler = find(cpsr);
    if (!handler || !handler->savedStatus || !dremixval_host.read_register(handler->savedStatus, &spsr))
        return 0;
    const auto *interrupted = find(spsr);
    if (!interrupted || interrupted == handler)
        return 0;
    return interrupted->linkRegister;
}

// The link register of a context that a switch begins now, as its root
// function's return address (DremixVal::firstReturn): read in ARM programs
// as the context's first instruction is about to run; where an exception
// taken right at the switch has banked in its own mode's, the one of the
// mode it interrupted.
void NoteFirstReturn(DremixVal *v)
{
    uint64_t lr = 0;
    if (v->program->analyzer->machine != 1 || !dremixval_host.read_register || systemVal->entries.size() > 1)
        return;
    const uint32_t number = systemVal->entries.empty() ? 14 : InterruptedLinkRegister();
    if (number == 0 || !dremixval_host.read_register(int32_t(number), &lr) || lr == 0)
        return;
    v->firstReturn = Cut(lr & ~uint64_t(1)) - v->program->loadOffset;
}

// The context that goes on after a switch to pc with sp, once v has been
// suspended: resumes, the one WhoseStack found (its stack moved where sp
// says so); one no longer followed that waits there (it goes on
// unchecked); or a new one that begins at the function holding pc, as a
// task's entry on the stack it finds.
DremixVal *SwitchTo(DremixVal *v, uint64_t pc, uint64_t sp, DremixVal *resumes)
{
    DremixValProgram *p = v->program;
    const uint64_t task = v->task;
    const bool current = dremixVal == v;
    // The context resumed leaves those kept first, so that keeping v (on
    // the same stack, or past the bound) cannot drop it.
    DremixVal *next = resumes;
    if (next)
        Unsuspend(p, next);
    // v may go here (one going on unchecked waits by its place alone).
    Suspend(p, v);
    if (next) {
        if (sp != next->resumeSP && !next->suspendedBy.empty())
            SayStackLeftOff(next, next->suspendedBy, next->suspendedByKey, next->root->name, sp, next->resumeSP);
    } else if (p->unfollowedWaiting.count({pc, sp})) {
        StopWaiting(p, {pc, sp});
        if (!p->unfollowedSaid) {
            p->unfollowedSaid = 1;
            Say("dremixval: a return to a context no longer followed (0x%llx, stack pointer 0x%llx): it goes on "
                "unchecked\n",
                (unsigned long long)pc, (unsigned long long)sp);
        }
        next = CreateUncheckedContext(p, task, pc + p->loadOffset, sp);
        p->contexts.insert(next);
    }
    if (!next) {
        ForgetDeadStacks(p, sp);
        ForgetUnstartedNear(p, v, pc, sp);
        next = CreateTaskValidator(p, task, pc + p->loadOffset, sp, false);
        // No function holds pc: said, and the run ends; where it goes on
        // (under a debugger) it goes on unchecked. Only a context begun at
        // a function's first instruction is a task's entry, whose link
        // register is its first return address: one begun in the middle
        // of a function (a resume not matched) returns to its function's
        // caller, whatever the register holds.
        if (!next)
            next = CreateUncheckedContext(p, task, pc + p->loadOffset, sp);
        else if (p->functionStarts.count(pc))
            NoteFirstReturn(next);
        p->contexts.insert(next);
    }
    if (current)
        dremixVal = next;
    return next;
}

// The end of a task: its root function returned, to pc with sp, where no
// caller waits (a scheduler's task exit routine, planted as the task's
// first return address). Its frames are checked, and the routine begins
// as a task's entry on the stack it finds, in place of the task.
DremixVal *EndTask(DremixVal *v, uint64_t pc, uint64_t sp)
{
    DremixValProgram *p = v->program;
    ResolveDeallocation(v, false);
    FlushTransit(v);
    FuncActivation *root = v->root;
    if (sp > root->initSP)
        ReportDeallocation(v, root->initPC, root->name, pc);
    if (p->system->debug)
        DumpCallStack(v, "the task's end", v->prevPC, pc);
    ForgetDeadStacks(p, sp);
    DremixVal *next = CreateTaskValidator(p, v->task, pc + p->loadOffset, sp, false);
    if (!next)
        next = CreateUncheckedContext(p, v->task, pc + p->loadOffset, sp);
    next->ended = 1;
    if (dremixVal == v)
        dremixVal = next;
    auto task = p->tasks.find(v->task);
    if (task != p->tasks.end() && task->second == v) {
        task->second = next;
        delete v;
    } else {
        p->contexts.insert(next);
        Forget(p, v);
    }
    return next;
}

} // namespace dremixval_internal

using namespace dremixval_internal;

// The contexts that switches have begun and that are kept now: the tests'
// measure that a program switching to ever new places takes no more of the
// host than the bound.
uint64_t DremixValContextsKept(void)
{
    uint64_t kept = 0;
    if (systemVal)
        for (auto &program : systemVal->programs)
            kept += program.second->contexts.size();
    return kept;
}
