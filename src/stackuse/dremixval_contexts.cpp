// Run-time stack-usage validation of the contexts a program switches
// between: tasks, coroutines, main, each known by the range of stack it
// owns, from where it began down to the lowest its own code has reached.
// A context that a switch leaves is suspended with that range; a transfer
// that lands in a suspended context's range, where it waits, resumes it;
// one that lands where none waits begins a new context, and a new one
// whose first frame overlaps a suspended context's range, other than
// nested inside it (coroutine stacks in main's frame), ends that one: its
// stack has been taken. Which transfer is a switch, the table decides
// (dremixval_transfers.cpp, DecideExceptionReturn); this file keeps the
// contexts and finds where a switch lands.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval.h"
#include "stackuse/dremixval_internal.h"

namespace dremixval_internal {

// What a context waiting unfollowed takes of the host.
constexpr int64_t kWaitingBytes = 96;

// Gives up a context the program's contexts own (one a switch began);
// a task's own validator stays with its task.
void Forget(DremixValProgram *p, DremixVal *old)
{
    if (p->contexts.erase(old))
        delete old;
}

AddressRange StackUsed(const DremixVal *v)
{
    const uint64_t low = v->levels[0].lowestSP < v->resumeSP ? v->levels[0].lowestSP : v->resumeSP;
    const uint64_t top = v->root->initSP > v->resumeSP ? v->root->initSP : v->resumeSP;
    return {low, top > low ? top : low};
}

bool Holds(const AddressRange &range, uint64_t sp)
{
    return sp >= range.low && sp <= range.high;
}

// Whether inner lies inside outer's stack, below where outer began: a
// stack of its own in outer's frames, as coroutine stacks in main's.
bool Nests(const AddressRange &inner, const AddressRange &outer)
{
    return outer.low <= inner.low && inner.high < outer.high;
}

bool Overlap(const AddressRange &a, const AddressRange &b)
{
    return a.low <= b.high && b.low <= a.high;
}

// A context no longer followed waits, by where it resumes, to go on
// unchecked when a return comes back to it.
void KeepWaiting(DremixValProgram *p, const DremixVal *v)
{
    const AddressRange used = StackUsed(v);
    if (p->unfollowedWaiting.emplace(std::make_pair(v->resumePC, v->resumeSP), used).second)
        TakeRecordBytes(kWaitingBytes);
}

void StopWaiting(DremixValProgram *p, std::pair<uint64_t, uint64_t> where)
{
    if (p->unfollowedWaiting.erase(where))
        TakeRecordBytes(-kWaitingBytes);
}

// Takes a suspended context out of those kept.
void Unsuspend(DremixValProgram *p, DremixVal *v)
{
    auto [first, last] = p->suspendedByTop.equal_range(v->stackTop);
    for (auto it = first; it != last; ++it)
        if (it->second == v) {
            p->suspendedByTop.erase(it);
            break;
        }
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

// The suspended contexts whose ranges overlap range, each with its range.
std::vector<DremixVal *> Overlapping(const DremixValProgram *p, const AddressRange &range)
{
    std::vector<DremixVal *> found;
    for (auto it = p->suspendedByTop.lower_bound(range.low); it != p->suspendedByTop.end(); ++it)
        if (it->second->stackLow <= range.high)
            found.push_back(it->second);
    return found;
}

// Keeps a context that a switch left, to resume where a later transfer
// lands in its range. It runs now, so a suspended one whose range its own
// overlaps has lost its stack to it and ended: one that began at the same
// place, or whose range reaches partly into its range, or lies wholly in
// it where it is older (its stack given to this one's frames since); one
// that holds this one's range, or a newer one nested in it, is a stack of
// its own inside another's. Beyond the bound on contexts kept, the oldest
// that began where a task ended goes first, unsaid (no task the bound is
// for), then the oldest is no longer followed (said once); either waits
// unchecked by its place. A context going on unchecked already waits as
// such.
void Suspend(DremixValProgram *p, DremixVal *v)
{
    StopWaiting(p, {v->resumePC, v->resumeSP});
    if (v->unchecked) {
        KeepWaiting(p, v);
        Forget(p, v);
        return;
    }
    const AddressRange used = StackUsed(v);
    for (DremixVal *o : Overlapping(p, used)) {
        const AddressRange theirs{o->stackLow, o->stackTop};
        if (Nests(used, theirs) || (Nests(theirs, used) && o->born > v->born))
            continue;
        Drop(p, o);
    }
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
    // Room kept for exceptions it once took inside one another goes while
    // it waits.
    if (v->levels.capacity() > 2 * v->levels.size() + 4) {
        v->levels.shrink_to_fit();
        ChargeLevels(v);
    }
    v->stackLow = used.low;
    v->stackTop = used.high;
    v->suspendedAt = ++p->suspensions;
    p->suspendedByTop.emplace(v->stackTop, v);
    p->suspendedByAge[v->suspendedAt] = v;
    if (v->ended)
        p->endedByAge[v->suspendedAt] = v;
}

// A new context begins at sp, its first frame reaching need bytes below
// (0 unknown): every context suspended or waiting unfollowed whose range
// that frame overlaps has ended, its stack taken, but for one the frame
// lies inside, below where it began (a stack in its frames).
void EndOverlapped(DremixValProgram *p, uint64_t sp, uint64_t need)
{
    const AddressRange first{LimitBelow(sp, need), sp};
    for (DremixVal *o : Overlapping(p, first))
        if (!Nests(first, {o->stackLow, o->stackTop}))
            Drop(p, o);
    for (auto it = p->unfollowedWaiting.begin(); it != p->unfollowedWaiting.end();) {
        if (Overlap(first, it->second) && !Nests(first, it->second)) {
            it = p->unfollowedWaiting.erase(it);
            TakeRecordBytes(-kWaitingBytes);
        } else {
            ++it;
        }
    }
}

// The frame of c that a transfer to pc with sp lands in, its inner frames
// left behind (a longjmp into another task's stack, a resume past the
// instruction a context waits at): the innermost activation of c's own
// code (level 0) whose code holds pc and whose stack holds sp, from where
// it began down to the lowest the context has reached. Null when none.
FuncActivation *LandingIn(const DremixVal *c, uint64_t pc, uint64_t sp)
{
    FuncActivation *found = nullptr;
    if (c->levels.size() != 1 || c->unchecked)
        return nullptr;
    for (FuncActivation *f = c->root; f; f = f->child) {
        ++searchSteps;
        if (sp <= f->initSP && sp >= c->stackLow && InCode(c->program, f, pc))
            found = f;
    }
    return found;
}

SwitchLanding FindLanding(DremixValProgram *p, uint64_t pc, uint64_t sp, const SelfWait *self)
{
    SwitchLanding landing;
    const bool functionStart = IsFunctionStart(p, pc);
    // The interrupted instruction, or the one after it (a handler stepping
    // over it, 2 or 4 bytes on).
    const bool selfAt = self && pc >= self->resumePC && pc <= self->resumePC + 4;
    // The suspended contexts whose ranges hold sp, innermost first.
    std::vector<DremixVal *> holders;
    for (auto it = p->suspendedByTop.lower_bound(sp); it != p->suspendedByTop.end(); ++it)
        if (it->second->stackLow <= sp)
            holders.push_back(it->second);
    auto span = [](const DremixVal *c) { return c->stackTop - c->stackLow; };
    DremixVal *waiting = nullptr;
    for (DremixVal *c : holders)
        if (c->resumePC == pc && (!waiting || span(c) < span(waiting)))
            waiting = c;
    // The code the same exception interrupted, where it waits and holding
    // sp, or where the frame its function is about to push would reach
    // into the stack it owns (it ran a moment ago: no task begins on it);
    // then another context that waits there and holds it.
    const AddressRange firstFrame{LimitBelow(sp, self ? self->firstFrame : 0), sp};
    if (selfAt && (Holds(self->used, sp) || (functionStart && Overlap(firstFrame, self->used)))) {
        landing.self = true;
        return landing;
    }
    if (waiting) {
        landing.resumes = waiting;
        return landing;
    }
    // Where no task can begin, in the middle of a function: a frame of a
    // context whose range holds sp and whose code holds pc (a resume past
    // the instruction it waits at, a longjmp into its stack); else the
    // code the same exception interrupted, its stack left off however far.
    if (!functionStart) {
        DremixVal *best = nullptr;
        for (DremixVal *c : holders) {
            FuncActivation *frame = LandingIn(c, pc, sp);
            if (frame && (!best || span(c) < span(best))) {
                best = c;
                landing.frame = frame;
            }
        }
        if (best) {
            landing.resumes = best;
            return landing;
        }
        landing.frame = nullptr;
        if (selfAt) {
            landing.self = true;
            return landing;
        }
    }
    if (self && sp == self->resumeSP) {
        landing.self = true;
        return landing;
    }
    // A context that waits there, whose stack a handler has moved out of
    // its range, however far: the one suspended last.
    if (!functionStart)
        for (auto it = p->suspendedByAge.rbegin(); it != p->suspendedByAge.rend(); ++it)
            if (it->second->resumePC == pc) {
                landing.resumes = it->second;
                return landing;
            }
    return landing;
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

// The processor modes as the debugger's registers show them: the status
// register that an exception into each saves, and its own link register;
// User and System mode share theirs (174 names it from any mode).
struct ModeRegisters {
    uint32_t mode;
    uint32_t savedStatus;
    uint32_t linkRegister;
};
constexpr uint32_t kCpsr = 40, kModeBits = 0x1f;
constexpr ModeRegisters kModes[] = {
    {0x10, 0, 174}, {0x11, 42, 55}, {0x12, 45, 61}, {0x13, 43, 57}, {0x17, 44, 59}, {0x1b, 46, 63}, {0x1f, 0, 174},
};

const ModeRegisters *ModeOf(uint64_t status)
{
    for (const auto &m : kModes)
        if (m.mode == (status & kModeBits))
            return &m;
    return nullptr;
}

// The mode the processor runs in, and the one the exception taken last
// interrupted, as read from the handler's mode: null where it cannot be
// told (no registers to read; a mode without a status register saved).
const ModeRegisters *CurrentMode()
{
    uint64_t cpsr = 0;
    if (!dremixval_host.read_register || !dremixval_host.read_register(kCpsr, &cpsr))
        return nullptr;
    return ModeOf(cpsr);
}

const ModeRegisters *InterruptedMode()
{
    const ModeRegisters *handler = CurrentMode();
    uint64_t spsr = 0;
    if (!handler || !handler->savedStatus || !dremixval_host.read_register(handler->savedStatus, &spsr))
        return nullptr;
    return ModeOf(spsr);
}

uint32_t CurrentModeBits()
{
    const ModeRegisters *m = CurrentMode();
    return m ? m->mode : 0;
}

uint32_t InterruptedModeBits()
{
    const ModeRegisters *m = InterruptedMode();
    return m ? m->mode : 0;
}

// The register number of the link register that the code interrupted by
// the exception taken last had, in its mode: 0 where it cannot be told
// (the same mode, whose link register the exception overwrote).
uint32_t InterruptedLinkRegister()
{
    const ModeRegisters *handler = CurrentMode();
    const ModeRegisters *interrupted = InterruptedMode();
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

// A new context at pc with sp, as a task's entry on the stack it finds,
// or going on unchecked where it waits unfollowed: what it takes of the
// stack ends the contexts it overlaps.
DremixVal *Begin(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp)
{
    DremixVal *next = nullptr;
    if (p->unfollowedWaiting.count({pc, sp})) {
        StopWaiting(p, {pc, sp});
        if (!p->unfollowedSaid) {
            p->unfollowedSaid = 1;
            Say("dremixval: a return to a context no longer followed (0x%llx, stack pointer 0x%llx): it goes on "
                "unchecked\n",
                (unsigned long long)pc, (unsigned long long)sp);
        }
        next = CreateUncheckedContext(p, task, pc + p->loadOffset, sp);
        p->contexts.insert(next);
        return next;
    }
    next = CreateTaskValidator(p, task, pc + p->loadOffset, sp, false);
    // No function holds pc: said, and the run ends; where it goes on
    // (under a debugger) it goes on unchecked. Only a context begun at a
    // function's first instruction is a task's entry, whose link register
    // is its first return address: one begun in the middle of a function
    // returns to its function's caller, whatever the register holds.
    if (!next)
        next = CreateUncheckedContext(p, task, pc + p->loadOffset, sp);
    else if (IsFunctionStart(p, pc))
        NoteFirstReturn(next);
    else
        next->beganInside = 1;
    EndOverlapped(p, sp, FrameOf(next->root));
    p->contexts.insert(next);
    return next;
}

uint64_t FrameOf(const FuncActivation *f)
{
    return f && f->stackNeed != kAllOnes ? f->stackNeed : 0;
}

// Leaves v at level 0 for a switch: it waits where its innermost frame
// returns to, with the stack pointer that frame began with, the frame
// itself done; a root function waits nowhere but in its range.
void WaitAtInnermostReturn(DremixVal *v)
{
    // Past the helpers that only branch (ARMv4T's interworking veneer from
    // Thumb code), and past frames reached by a jump as their caller's
    // last call (a tail call at -Os), whose return is their caller's.
    FuncActivation *returning = v->current;
    while (returning->parent && ((!returning->parent->expectedReturn && returning->parent->branchHelper) ||
                                 (returning->tailCalled && returning->parent->parent)))
        returning = returning->parent;
    FuncActivation *caller = returning->parent;
    // A root waits nowhere; its stack pointer is its own, from before any
    // it set on the way out.
    v->resumePC = caller ? caller->expectedReturn : 0;
    v->resumeSP = caller ? returning->initSP : v->transit.on ? v->transit.fromSP : v->visit.on ? v->visit.homeSP : v->ran.sp;
    if (caller)
        PopTo(v, caller);
    v->suspendedBy.clear();
    v->suspendedByKey = nullptr;
    v->deallocation = {};
    v->transit = {};
    v->visit = {};
    v->spSet = 0;
    v->branchFlags = 0;
}

// Follows a switch out of v, left already (its wait set), to pc with sp:
// the context the landing names goes on (its stack left off where it was
// suspended by an exception and sp is not where it waits, or landing in an
// outer frame of its own), or a new one begins. v is kept suspended.
DremixVal *SwitchTo(DremixVal *v, const SwitchLanding &landing, uint64_t pc, uint64_t sp)
{
    DremixValProgram *p = v->program;
    const uint64_t task = v->task;
    const bool current = dremixVal == v;
    // The context resumed leaves those kept first, so that keeping v (past
    // the bound) cannot drop it.
    DremixVal *next = landing.resumes;
    if (next)
        Unsuspend(p, next);
    // What the lines say of v, read first: keeping v may give it up (one
    // going on unchecked waits by its place alone), and the context begun
    // may end it.
    const char *left = v->root->name;
    const AddressRange used = StackUsed(v);
    const uint64_t waitPC = v->resumePC, waitSP = v->resumeSP, low = used.low, top = used.high;
    Suspend(p, v);
    v = nullptr;
    if (next && landing.frame) {
        PopTo(next, landing.frame);
    } else if (next && sp != next->resumeSP) {
        if (!next->suspendedBy.empty())
            SayStackLeftOff(next, next->suspendedBy, next->suspendedByKey, next->root->name, sp, next->resumeSP);
        else
            MoveStack(next, int64_t(sp - next->resumeSP));
    }
    if (!next)
        next = Begin(p, task, pc, sp);
    if (p->system->debug)
        p->analyzer->Print("switch: %s waits at 0x%llx (stack pointer 0x%llx, stack 0x%llx-0x%llx); 0x%llx (stack "
                           "pointer 0x%llx) %s %s\n\n",
                           left, (unsigned long long)waitPC, (unsigned long long)waitSP, (unsigned long long)low,
                           (unsigned long long)top, (unsigned long long)pc, (unsigned long long)sp,
                           landing.resumes ? "resumes" : "begins", next->root->name);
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
    FlushTransit(v, false);
    FuncActivation *root = v->root;
    if (sp > root->initSP && !v->beganInside)
        ReportDeallocation(v, root->initPC, root->name, pc);
    if (p->system->debug)
        DumpCallStack(v, "the task's end", v->prevPC, pc);
    DremixVal *next = CreateTaskValidator(p, v->task, pc + p->loadOffset, sp, false);
    if (!next)
        next = CreateUncheckedContext(p, v->task, pc + p->loadOffset, sp);
    EndOverlapped(p, sp, FrameOf(next->root));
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
