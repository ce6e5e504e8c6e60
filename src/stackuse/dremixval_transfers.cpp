// Run-time stack-usage validation: the one table of control transfers.
// For each step, DecideTransfer finds the kind of transfer the instruction
// run last made (Transfer: a call, a call through a pointer, a return, a
// stack switch back into an outer frame, a step of an exception's entry,
// an exception return into the context it interrupted or into another,
// the reset vector left for the start-up, code not followed), from the
// branch kinds it noted, the core's exception hooks and where the program
// goes on, the same for every instruction set, and changes nothing;
// FollowDecision follows it, changing the state, and checks the stacks. A
// new program shape adds a rule here, with the planted fault it must still
// catch in the tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval.h"
#include "stackuse/dremixval_code.h"
#include "stackuse/dremixval_internal.h"
#include "stackuse/dremixval_names.h"

namespace dremixval_internal {

// libgcc's switch helpers of Thumb code without table branches
// (__gnu_thumb1_case_uqi and its kin): the caller's BL is followed by a
// table of cases, and the helper returns to the case the index chooses.
bool IsSwitchHelper(uint32_t machine, const char *name)
{
    return machine == 1 && name && std::strncmp(name, "__gnu_thumb1_case_", 18) == 0;
}


bool SelfArc(CallGraphAnalyzer *a, ST_LinkLabel *label)
{
    STX_CallNode *n = label ? a->NodeOfLabel(label) : nullptr;
    return n && n->hasSuccessor(n);
}

FuncActivation *FindReturnFrame(DremixVal *v, uint64_t pc)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    if (!v->current)
        return nullptr;
    if (v->program->longjmpLabel && v->current->label == v->program->longjmpLabel) {
        uint64_t at = pc;
        ST_LinkLabel *target = a->FunctionLabelAtAdr(&at, 1);
        for (FuncActivation *f = v->current->parent; f && f->level == v->current->level; f = f->parent) {
            ++searchSteps;
            if (f->label == target)
                return f;
        }
        return nullptr;
    }
    // The innermost activation but the current one that expects a return
    // to pc, in the current level: the code an exception interrupted
    // resumes only by the exception's return.
    auto it = v->returnsTo.find(pc);
    if (it == v->returnsTo.end())
        return nullptr;
    for (auto f = it->second.rbegin(); f != it->second.rend(); ++f) {
        ++searchSteps;
        if ((*f)->level != v->current->level)
            return nullptr;
        if (*f != v->current)
            return *f;
    }
    return nullptr;
}

// A longjmp returns to the innermost instance of the function that holds
// its target: with more than one on the stack, which one was meant is
// unknown, and said.
void SayLongjmpIntoRecursion(DremixVal *v, uint64_t pc)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    uint64_t at = pc;
    ST_LinkLabel *target = a->FunctionLabelAtAdr(&at, 1);
    const std::map<ST_LinkLabel *, int32_t> &instances = v->levels.back().instances;
    auto it = instances.find(target);
    if (target && it != instances.end() && it->second > 1)
        a->Error(false, "longjmp to function %s (0x%llx) with multiple instances\n", UseName(target),
                 (unsigned long long)pc);
}

void PopChild(DremixVal *v, FuncActivation *f, uint64_t sp)
{
    FuncActivation *c = f->child;
    if (!c)
        return;
    if (c->checking && (c->branchHelper || c->ifccHelper)) {
        CallGraphAnalyzer *a = v->program->analyzer;
        const bool helper = f->branchHelper || (f->ifccHelper && !f->ifccError) || f->picHelper;
        if (!helper && c->helperUse > int64_t(f->helperAllowance))
            a->Error(true, "branch helper used more stack than caller expects\nchild: %s, initPC 0x%x\n"
                           "expected return addr: 0x%x\n",
                     c->name, (uint32_t)c->initPC, (uint32_t)f->expectedReturn);
        if (helper && c->helperUse > f->helperUse)
            f->helperUse = c->helperUse;
        if (sp != kAllOnes && c->initSP != sp)
            a->Error(true, "branch helper has unexpected effect on stack pointer\nchild: %s, initPC 0x%x\n"
                           "expected return addr: 0x%x\n",
                     c->name, (uint32_t)c->initPC, (uint32_t)f->expectedReturn);
    }
    ReleaseChain(v, c);
    f->child = nullptr;
    SetExpectedReturn(v, f, 0);
}

bool ReachesByName(STX_CallNode *from, STX_CallNode *callee)
{
    for (auto *s = from->successors.first(); s != from->successors.end(); s = s->next) {
        STX_CallNode *n = s->key;
        if (n == callee)
            return true;
        if (n->value.isByName() && n->mark == 0) {
            n->mark = 1;
            if (ReachesByName(n, callee))
                return true;
        }
    }
    return false;
}

bool HasArc(DremixVal *v, STX_CallNode *caller, STX_CallNode *callee)
{
    if (!caller || !callee)
        return false;
    DremixValProgram *p = v->program;
    const size_t hash = (reinterpret_cast<uintptr_t>(caller) >> 4) ^ (reinterpret_cast<uintptr_t>(callee) >> 3);
    return p->arcCache.Get(hash, {caller, callee}, [&] {
        if (caller->hasSuccessor(callee))
            return true;
        for (STX_CallNode *n : p->byName)
            n->mark = 0;
        return ReachesByName(caller, callee);
    });
}


// The instances of f's function that its bound allows on the stack at once
// (one without a bound).
uint32_t InstanceLimit(const FuncActivation *f)
{
    return f->instanceBound == ~0u || f->instanceBound < 1 ? 1 : f->instanceBound;
}

// More instances of f's function on the stack than its bound allows (any
// second one without a bound): reported at the call.
bool PastInstanceBound(const DremixVal *v, const FuncActivation *f)
{
    const std::map<ST_LinkLabel *, int32_t> &instances = v->levels[f->level].instances;
    auto it = instances.find(f->label);
    return it != instances.end() && it->second > 0 && uint32_t(it->second) > InstanceLimit(f);
}


Popped PopTo(DremixVal *v, FuncActivation *target)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    Level &level = v->levels.back();
    Popped popped;
    while (v->current != target) {
        FuncActivation *f = v->current;
        if (f->stackSetUp)
            popped.setUpEntrySP = f->initSP;
        popped.calledFromSP = f->initSP;
        v->current = f->parent;
        if (!f->branchHelper && !f->ifccHelper) {
            ++popped.functions;
            a->InternalCheck(f->label != nullptr, 20111202);
            int32_t &count = level.instances[f->label];
            if (count > 0 && uint32_t(count) == InstanceLimit(f) + 1 && level.labelsPastBound > 0)
                --level.labelsPastBound;
            --count;
            a->InternalCheck(count >= 0, 20111117);
        }
        PopChild(v, v->current, kAllOnes);
    }
    return popped;
}

uint32_t CodeAt(uint64_t address, bool thumb)
{
    return dremixval_host.read_code ? dremixval_host.read_code(address, thumb) : 0;
}

// Whether the instruction of the given size at address (where the
// processor runs it) is a branch through a register below SP, "bx rN" or
// "mov pc, rN". A call that reaches one in place of a function calls
// through the pointer in rN: ARMv4T has no BLX to a register, and gcc's
// Thumb code for it calls a pointer by a BL to a "bx rN" that it places
// after the function or as its last instruction.
bool IsPointerCallStub(uint64_t address, int32_t size)
{
    if (!dremixval_host.read_code || (size != 2 && size != 4))
        return false;
    const bool thumb = size == 2 || (dremixval_host.thumb_state && dremixval_host.thumb_state());
    return DremixValBranchesThroughRegister(CodeAt(address, thumb), size, thumb);
}

// The frame that a transfer to pc with the stack pointer at sp lands in
// when it switches the stack back up into an outer frame, as longjmp does
// and the exception unwinder landing in the frame that catches: with sp
// above where the current function began, the innermost other activation
// of the current level whose code holds pc (not at a function's start) and
// whose frame holds sp. Frames below sp are passed on the way, and the
// search ends at the first one that holds sp strictly. A frame that began
// at sp has pushed nothing there yet: the frame that called it with the
// stack pointer at sp lands first, where its code holds pc too (the outer
// instance of a recursion catching what the inner one threw); the
// innermost that began at sp lands where that one does not. Null when
// there is none.
FuncActivation *LandingFrame(DremixVal *v, uint64_t pc, uint64_t sp)
{
    const FuncActivation *cur = v->current;
    if (sp <= cur->initSP || IsFunctionStart(v->program, pc))
        return nullptr;
    FuncActivation *beganAtSp = nullptr;
    for (FuncActivation *f = cur->parent; f && f->level == cur->level; f = f->parent) {
        ++searchSteps;
        if (f->initSP < sp)
            continue;
        const bool holds = InCode(v->program, f, pc);
        if (f->initSP > sp)
            return holds ? f : beganAtSp;
        if (holds && !beganAtSp)
            beganAtSp = f;
    }
    return beganAtSp;
}

// Until the task's entry has called anything, a stack pointer it sets
// outright (a start-up of the program's own loading its stack's top,
// after a change of mode too; newlib's moving to the stack base that
// semihosting reports) is where the task's stack begins: the entry's frame
// and the program's worst case count from it.
void SetEntryStack(DremixVal *v, uint64_t sp)
{
    FuncActivation *root = v->root;
    root->initSP = sp;
    // The stack pointers before it (another mode's, as a change of mode
    // banks it in) were no stack of the task's.
    v->levels[0].lowestSP = sp;
    if (root->stackNeed != kAllOnes)
        root->stackLimit = LimitBelow(sp, root->stackNeed);
    const FunctionStackInfo *info = root->node ? InfoOf(root->node) : nullptr;
    if (info && info->maxStack >= 0)
        v->levels[0].programLimit = LimitBelow(sp, uint64_t(info->maxStack));
    SetHeldLimit(v, v->levels[0], root);
}

// Whether sp lies in the stack of a context other than the handler of
// the innermost level: the code it interrupted (its own code, or the
// handler it interrupted) or a suspended context. The size given for the
// handler ("maxstack") holds on its own stacks only.
bool OnAContextsStack(const DremixVal *v, uint64_t sp)
{
    const size_t below = v->levels.size() - 2;
    const Level &level = v->levels.back();
    const Level &outer = v->levels[below];
    const FuncActivation *entry = below == 0 ? v->root : outer.handler;
    uint64_t low = outer.lowestSP < level.resumeSP ? outer.lowestSP : level.resumeSP;
    uint64_t top = entry && entry->initSP > level.resumeSP ? entry->initSP : level.resumeSP;
    if (sp >= low && sp <= top)
        return true;
    const DremixValProgram *p = v->program;
    for (auto it = p->suspendedByTop.lower_bound(sp); it != p->suspendedByTop.end(); ++it)
        if (it->second->stackLow <= sp)
            return true;
    return false;
}

// What the instruction run last did to the stack pointer, where it may
// begin a stack: before the entry's first call, one it set outright is the
// task's initial one, and what it pushes or subtracts is its frame. Past
// the entry, outside exceptions, a change of mode visits another mode's
// stack (ModeVisit), and a stack pointer set outright off the stack the
// code runs on, below the running function's frame or above where its
// context began (a scheduler about to start a task by an exception return,
// "cps #0x1f; mov sp, r0; pop ...; rfe", or loading a task's stack pointer
// to pop its registers; but also the Thumb code of ARMv4T lowering the
// stack for alloca by "mov sp, r3"), puts the stack in transit (Transit):
// what it reaches is checked at the next transfer but a switch, or once
// the stack pointer comes back into the frame. In an exception handler, a
// change of mode (to push on the interrupted stack, or to run its body on
// another mode's) takes the level's frames along: they go on from where it
// changed; a stack pointer set outright out of the running function's
// frame (another task's, or a stack for the handler's body) is in transit
// until the next transfer tells a switch from a stack of the handler's own.
// Without the code to read, the entry's stack pointer out of its frame is
// taken to be set outright, a handler's not.
StackStep DecideStackStep(const DremixVal *v, uint64_t sp)
{
    StackStep step;
    const Ran &ran = v->ran;
    const FuncActivation *cur = v->current;
    const bool handler = v->levels.size() > 1;
    const bool belowFrame = cur->stackLimit != kAllOnes && sp < cur->stackLimit;
    const bool outsideFrame = sp > cur->initSP || belowFrame;
    // Back where it was: in the frame; in a handler, whose frame may be of
    // unknown size, at or above where it was set from.
    const bool back = handler ? sp >= v->transit.fromSP && sp <= cur->initSP : !outsideFrame;
    step.flushTransit = v->transit.on && back && !v->visit.on;
    if (sp == ran.sp || ran.size == 0)
        return step;
    const bool entry = !handler && !v->entryCalled && v->current == v->root;
    const uint32_t code = CodeAt(ran.address, ran.thumb);
    const bool modeChange = code && DremixValChangesMode(code, ran.size, ran.thumb);
    const bool outright = code ? !DremixValMovesStackFromItself(code, ran.size, ran.thumb) : entry && outsideFrame;
    step.setsOutright = code ? !modeChange && outright : 0;
    if (entry) {
        if (outright)
            step.kind = StackStep::kEntryStack;
    } else if (!handler && !cur->stackSetUp) {
        // A change of mode is another mode's stack pointer, until one
        // brings the function's own back; meanwhile nothing is its growth.
        if (modeChange && !v->visit.on)
            step.kind = StackStep::kBeginVisit;
        else if (modeChange && sp == v->visit.homeSP)
            step.kind = StackStep::kEndVisit;
        else if (!v->visit.on && code && outright && !v->transit.on &&
                 (belowFrame || sp > v->root->initSP || (cur->stackLimit == kAllOnes && sp < ran.sp)))
            step.kind = StackStep::kBeginTransit;
    } else if (handler) {
        if (modeChange) {
            const Level &level = v->levels.back();
            step.kind = StackStep::kMoveLevel;
            step.delta = int64_t(sp - ran.sp);
            // Into the mode of the code it interrupted, onto that code's
            // stack; where the modes cannot be read, onto a stack that a
            // context owns.
            const uint32_t interrupted = level.interruptedMode, now = CurrentModeBits();
            step.away = interrupted && now ? now == interrupted : OnAContextsStack(v, sp);
            // Back on a stack of its own that it left, its frames stand as
            // they did there; on the interrupted code's stack they go on
            // from where its stack pointer is (what lies between is that
            // code's: its registers the handler saved there).
            step.mode = level.mode ? now : 0;
            if (step.mode && !step.away && (level.movedKnown & (1u << (now & 0xf))))
                step.delta = level.movedAt[now & 0xf] - level.moved;
        } else if (code && outright && !v->transit.on && (outsideFrame || cur->stackLimit == kAllOnes)) {
            step.kind = StackStep::kBeginTransit;
        } else if (code && DremixValStoresReturnState(code, ran.size, ran.thumb)) {
            // The exception's return state stored on the handler's own
            // stack (SRS naming its own mode): part of the exception's
            // entry, as a processor that stacks it itself, no frame of
            // the handler's, whose frames go on below it.
            step.kind = StackStep::kMoveLevel;
            step.delta = int64_t(sp - ran.sp);
            step.away = v->levels.back().away;
        }
    }
    return step;
}

// The innermost level's frames moved by delta to the stack the stack
// pointer is on now: the size given for its handler holds there where that
// is a stack of the handler's own (not away on another context's).
void MoveLevelTo(DremixVal *v, int64_t delta, bool away)
{
    MoveStack(v, delta);
    Level &level = v->levels.back();
    level.away = away;
    level.awayFrom = away ? v->current : nullptr;
}

void FollowStackStep(DremixVal *v, const StackStep &step, uint64_t sp)
{
    if (step.flushTransit)
        FlushTransit(v, false);
    if (step.setsOutright)
        v->spSet = 1;
    switch (step.kind) {
    case StackStep::kKeep:
        break;
    case StackStep::kEntryStack:
        SetEntryStack(v, sp);
        break;
    case StackStep::kBeginTransit:
        v->transit = {1, kAllOnes, 0, v->ran.sp, sp};
        break;
    case StackStep::kBeginVisit:
        v->visit = {1, v->ran.sp};
        v->transit = {};
        break;
    case StackStep::kEndVisit:
        v->visit = {};
        break;
    case StackStep::kMoveLevel: {
        Level &level = v->levels.back();
        if (step.mode) {
            level.movedAt[level.mode & 0xf] = level.moved;
            level.movedKnown |= uint16_t(1u << (level.mode & 0xf));
            level.mode = step.mode;
        }
        level.moved += step.delta;
        MoveLevelTo(v, step.delta, step.away);
        break;
    }
    }
}

// What a stack in transit reached, now that a transfer of the code's own
// (adopted) or the stack pointer back in the frame shows it was no switch:
// below the running function's frame, its growth. In a handler, a stack
// that a transfer of its own adopts is one of its own (for its body): its
// frames go on there from where it was set; one it came back from was a
// visit, and how far below where it was set it went counts as if in its
// frame.
void FlushTransit(DremixVal *v, bool adopted)
{
    const Transit t = v->transit;
    v->transit = {};
    if (!t.on)
        return;
    uint64_t low = t.lowSP;
    if (v->levels.size() > 1) {
        if (adopted && t.setSP != t.fromSP) {
            v->levels.back().moved += int64_t(t.setSP - t.fromSP);
            MoveLevelTo(v, int64_t(t.setSP - t.fromSP), OnAContextsStack(v, t.setSP));
        }
        else if (!adopted)
            low = low < t.setSP ? LimitBelow(t.fromSP, t.setSP - low) : kAllOnes;
    } else if (low < v->levels[0].lowestSP) {
        // Its own stack after all: in the range the context owns.
        v->levels[0].lowestSP = low;
    }
    if (low == kAllOnes)
        return;
    CheckStack(v, v->current, t.lowPC, low);
    CheckProgramLimit(v, t.lowPC, low);
}

// Whether the instruction run last, which noted a return, returned to pc:
// an activation expects a return there. A return address past the
// caller's code (a label right after its call) is returned to only by a
// plain return: a branch through a register that may as well be a call
// (ARMv4T's "bx r3") calls the function that follows a call that never
// returns.
bool ReturnsThere(DremixVal *v, uint64_t pc)
{
    const FuncActivation *f = FindReturnFrame(v, pc);
    return f && (!(v->branchFlags & kCall) || InCode(v->program, f, pc));
}

// Whether sp lies outside the stack the running context's own code (level
// 0) has used and outside every frame of it: above where the context
// began, or below both the lowest stack pointer its code reached and the
// limit of every frame (the running function's frame of unknown size
// reaches down without end).
bool OutsideItsStack(const DremixVal *v, uint64_t sp)
{
    const FuncActivation *cur = v->current;
    if (sp > v->root->initSP)
        return true;
    if (cur->stackLimit == kAllOnes)
        return false;
    uint64_t low = v->levels[0].lowestSP;
    if (cur->stackLimit < low)
        low = cur->stackLimit;
    if (cur->outerFloor < low)
        low = cur->outerFloor;
    return sp < low;
}

// Whether the instruction run last, a return, ends the task: its root
// function (no exception outstanding) returns where no caller waits, into
// a function that can begin (a scheduler's task exit routine, planted as
// the task's first return address), and where that address is known
// (DremixVal::firstReturn), to it: a return elsewhere (a return address
// smashed on the stack) is judged as any return. A branch through a
// register that may as well be a call (ARMv4T's "pop {r0}; bx r0")
// returns so where the graph has the root call nothing there. Where that
// address is known, the return of a function that the root's last call
// reached by a jump (a tail call, FuncActivation::tailCalled), or a chain
// of them, to it ends the task as well.
bool EndsTheTask(DremixVal *v, uint64_t pc)
{
    if (!(v->branchFlags & kReturn) || v->levels.size() != 1 || v->startUpRoot ||
        (v->firstReturn && pc != v->firstReturn) || FindReturnFrame(v, pc))
        return false;
    for (const FuncActivation *f = v->current; f != v->root; f = f->parent)
        if (!v->firstReturn || !f->tailCalled || !f->parent)
            return false;
    ST_LinkLabel *label = FunctionAt(v->program, pc);
    STX_CallNode *node = label ? v->program->analyzer->NodeOfLabel(label) : nullptr;
    return node && (!(v->branchFlags & kCall) || !HasArc(v, v->root->node, node));
}

// The code the innermost exception interrupted, as its return may land
// there (see SelfWait): where it waits, and the stack it owns, that of the
// task's own code or of the handler it interrupted.
SelfWait InterruptedWait(const DremixVal *v)
{
    const Level &level = v->levels.back();
    const size_t below = v->levels.size() - 2;
    const Level &outer = v->levels[below];
    const FuncActivation *entry = below == 0 ? v->root : outer.handler;
    SelfWait self{level.resumePC, level.resumeSP, {level.resumeSP, level.resumeSP}, 0};
    if (v->unchecked && below == 0)
        return self;
    if (outer.lowestSP < self.used.low)
        self.used.low = outer.lowestSP;
    if (entry && entry->initSP > self.used.high)
        self.used.high = entry->initSP;
    // Interrupted at a function's first instruction, the code owns the
    // frame that function is about to push as well: where the same return
    // lands in it, that is the code, not a task begun afresh there.
    auto start = v->program->functionStarts.find(level.resumePC);
    STX_CallNode *node = start != v->program->functionStarts.end() ? v->program->analyzer->NodeOfLabel(start->second)
                                                                  : nullptr;
    const FunctionStackInfo *info = node ? InfoOf(node) : nullptr;
    if (info && info->frameSize > 0) {
        self.firstFrame = uint64_t(info->frameSize);
        if (LimitBelow(level.resumeSP, self.firstFrame) < self.used.low)
            self.used.low = LimitBelow(level.resumeSP, self.firstFrame);
    }
    return self;
}

// A switch made by a plain transfer out of a handler, which leaves its
// exception for good (Decision::leavesHandler): back to the start of the
// code it interrupted with the stack pointer where that code began (a
// scheduler's loop that a tick interrupted while it waited, begun again),
// or, where the handler set the stack pointer outright since its last
// transfer, a branch or return out of its frames (a handler that saves the
// interrupted task's registers and branches to a scheduler on a stack of
// its own) to wherever that lands.
bool LeavesTheHandler(DremixVal *v, const StepAt &at, bool set, Decision *d)
{
    const Level &level = v->levels.back();
    if (level.stage != kHandlerRuns || !level.handler || v->unfollowedLevels > 0 || (v->branchFlags & kCall))
        return false;
    const FuncActivation *entry = v->levels.size() == 2 ? v->root : v->levels[v->levels.size() - 2].handler;
    if (entry && at.pc == entry->initPC && at.sp == entry->initSP && !v->unchecked) {
        d->landing.self = true;
        d->landing.frame = const_cast<FuncActivation *>(entry);
    } else {
        const FuncActivation *cur = v->current;
        const bool outOfFrames =
            at.sp > level.handler->initSP || (cur->stackLimit != kAllOnes && at.sp < cur->stackLimit);
        if (!set || !outOfFrames || InCode(v->program, cur, at.pc) || FindReturnFrame(v, at.pc))
            return false;
        const SelfWait self = InterruptedWait(v);
        d->landing = FindLanding(v->program, at.pc, at.sp, &self);
    }
    d->kind = Transfer::kContextSwitch;
    d->leavesHandler = true;
    return true;
}

// A switch made without an exception return (Transfer::kContextSwitch):
// a transfer of the running context's own code, past its entry's start,
// where the code set the stack pointer outright since its last transfer
// (DremixVal::spSet; a stack pointer only moved by what it adds or pops,
// as a start-up raising it by "add sp, sp, #64" before it branches into
// main, stays on its stack), that lands where a suspended context waits
// with its range holding the stack pointer; a call that lands outside the
// stack the running context has used and every frame of it (a task's
// start on a stack of its own, "mov sp, r0; bl body"); a return that no
// frame of the running context expects (a cooperative scheduler or a
// coroutine library: "push {r4-r11, lr}; str sp, [r0]; mov sp, r1; pop
// {r4-r11, pc}"), but into an outer frame of its own (longjmp, the
// unwinder); a branch out of the running function's code that lands
// outside its stack (a yield that loads a scheduler's stack and branches
// to it). Where it lands (FindLanding) goes on, or a new context begins;
// where nothing waits there and the running task's root function returns
// where no caller waits, that is the task's end (Transfer::kTaskEnd).
// In a handler, see LeavesTheHandler.
bool SwitchesWithoutAnExceptionReturn(DremixVal *v, const StepAt &at, Decision *d)
{
    const uint32_t flags = v->branchFlags;
    if (at.switched || !(flags & (kCall | kReturn | kBranch)))
        return false;
    const bool set = v->spSet || d->stack.setsOutright;
    if (v->levels.size() > 1)
        return LeavesTheHandler(v, at, set, d);
    if (v->visit.on || !v->entryCalled || !set)
        return false;
    DremixValProgram *p = v->program;
    const uint64_t pc = at.pc, sp = at.sp;
    const SwitchLanding landing = FindLanding(p, pc, sp, nullptr);
    const bool waitsThere = landing.resumes && !landing.frame && landing.resumes->resumePC == pc &&
                            Holds({landing.resumes->stackLow, landing.resumes->stackTop}, sp);
    if (!waitsThere) {
        // A function that the context's root called, landing with the
        // stack pointer where the root began or above, gives up every
        // frame of the context.
        const bool outside = OutsideItsStack(v, sp) || (v->current != v->root && sp >= v->root->initSP);
        if ((flags & (kCall | kReturn)) == kCall) {
            // A start-up's call of main on a stack it set is its call; a
            // call made on a stack set above the calling function's own
            // frame, in an outer one's (a task's stack in main's frame),
            // or outside the context's, begins another.
            if (!(outside || sp > v->current->initSP) || v->current == v->root)
                return false;
        } else if (flags & kReturn) {
            // Into a frame of its own that expects it there; longjmp only
            // where that frame's stack holds the stack pointer (into
            // another task's frame of the same function, it switches).
            const FuncActivation *f = FindReturnFrame(v, pc);
            const bool longjmp = p->longjmpLabel && v->current->label == p->longjmpLabel;
            if ((f && (!longjmp || (sp <= f->initSP && (f->stackLimit == kAllOnes || sp >= f->stackLimit)))) ||
                InCode(p, v->current, pc))
                return false;
            // Within its own stack, a return into an outer frame of its
            // own (longjmp, the unwinder) or into its code past a call (a
            // switch helper's case) is its own, but for one that lands
            // where another context waits, or at a function's start on a
            // stack inside its outer frames, where a context begins (a
            // coroutine's stack in main's frame).
            if (!outside && !landing.resumes &&
                !(IsFunctionStart(p, pc) && sp > v->current->initSP && sp < v->root->initSP))
                return false;
        } else if (!outside || InCode(p, v->current, pc)) {
            return false;
        }
    }
    d->landing = landing;
    d->kind = !landing.resumes && EndsTheTask(v, pc) ? Transfer::kTaskEnd : Transfer::kContextSwitch;
    return true;
}

// Calls, calls through a pointer, returns and stack switches
// (Transfer::kCall ... kStackSwitch), switches without an exception and a
// task's end (kContextSwitch, kTaskEnd): the rules below, in order, decide
// which the instruction that ran last made, from the branch kinds it noted
// and where the program goes on. Deciding changes nothing: what a rule
// finds to settle on the way (a helper that only branches to leave, code
// of another function that the running one goes on in, what the
// instruction did to the stack pointer) is part of its decision, and
// FollowCallOrReturn does it.
Decision DecideCallOrReturn(DremixVal *v, const StepAt &at)
{
    DremixValProgram *p = v->program;
    CallGraphAnalyzer *a = p->analyzer;
    const uint32_t machine = a->machine;
    const uint64_t pc = at.pc, sp = at.sp;
    Decision d;
    d.stack = DecideStackStep(v, sp);
    // The frames as they are once the step's move of a handler's stack is
    // followed.
    const uint64_t framesSp = sp - uint64_t(d.stack.delta);
    ST_LinkLabel *label = LabelAt(v, pc);
    FuncActivation *cur = v->current;
    if (label != v->prevLabel && NoCodeAt(p, label, pc)) {
        d.kind = Transfer::kWild;
        return d;
    }
    a->InternalCheck(cur->label == v->prevLabel || cur->branchHelper || cur->ifccHelper, 20111202);
    Transfer kind = Transfer::kNone;
    FuncActivation *target = nullptr;
    bool toParent = false;
    if (SwitchesWithoutAnExceptionReturn(v, at, &d)) {
        d.label = label;
        return d;
    }
    // a. leaving an indirect-branch helper
    if (v->prevLabel && FactsOf(p, v->prevLabel).indirectBranchHelper) {
        a->InternalCheck(cur->branchHelper && cur->parent, 20180315);
        if (label == v->prevLabel) {
            kind = Transfer::kNone;
        } else if (p->syscallLabel && cur->parent->label == p->syscallLabel) {
            a->InternalCheck(cur->helperUse != 0, 20180315);
            d.leaveHelper = true;
            d.leaveHelperSp = sp;
            kind = Transfer::kReturn;
        } else if (!label || label != cur->parent->label) {
            kind = Transfer::kCall;
        } else if (pc == LabelStart(label) && SelfArc(a, label)) {
            kind = Transfer::kCall;
        } else {
            kind = Transfer::kReturn;
            toParent = true;
        }
    } else if ((v->branchFlags & kReturn) && ReturnsThere(v, pc)) {  // b.
        kind = Transfer::kReturn;
    } else if (EndsTheTask(v, pc)) {
        kind = Transfer::kTaskEnd;
    } else if ((v->branchFlags & (kCall | kReturn)) == kReturn && cur->parent && cur->parent->expectedReturn &&
               IsSwitchHelper(machine, cur->name) && InCode(p, cur->parent, pc)) {
        // A switch helper returns into its caller's code past the call, to
        // the case that the table after the call chooses.
        kind = Transfer::kReturn;
        toParent = true;
    } else if ((v->branchFlags & kDelayedReturn) && (v->prevBranchFlags & kReturn) && FindReturnFrame(v, pc)) {
        kind = Transfer::kReturn;
    } else if (machine == 1 && (v->branchFlags & (kCall | kReturn)) == kCall && !IsFunctionStart(p, pc) &&
               IsPointerCallStub(at.address, at.size)) {
        // A call that reaches a branch through a register, in its caller's
        // code or in no function's, calls through the pointer there.
        kind = Transfer::kPointerCall;
        label = nullptr;
    } else if (label == v->prevLabel) {  // c.
        // Back to the function's own start: a call where the graph has it
        // call itself, also where a call of the instruction reaches it
        // through a pointer (the C++ type matching's __do_upcast calling its
        // base class's, which is the same function); a loop otherwise. A
        // context that has run nothing yet (its first instruction
        // interrupted as it began) goes on at its start, no call.
        const bool callFlag = machine != 3 || (v->branchFlags & kCall);
        const bool ranNothing = v->prevSize == 0 && pc == v->prevPC;
        const bool atStart = label && pc == LabelStart(label) && !ranNothing;
        kind = atStart && callFlag &&
                       (SelfArc(a, label) || ((v->branchFlags & kCall) && HasArc(v, cur->node, cur->node)))
                   ? Transfer::kCall
                   : Transfer::kNone;
    } else if ((v->branchFlags & (kCall | kReturn | kBranch)) &&
               (target = LandingFrame(v, pc, framesSp)) != nullptr) {
        // A stack switch back into an outer frame returns to it.
        kind = Transfer::kStackSwitch;
    } else if (p->syscallLabel && v->prevLabel == p->syscallLabel) {  // d.
        kind = label && FactsOf(p, label).indirectBranchHelper ? Transfer::kCall : Transfer::kReturn;
    } else if (machine == 5 && v->prevLabel &&
               (v->prevLabel == p->setjmpLabel || v->prevLabel == p->longjmpLabel)) {
        kind = Transfer::kReturn;
    } else if (machine == 1 && label && pc != LabelStart(label) &&
               (v->branchFlags & (kCall | kReturn | kBranch)) == kBranch && cur->label == v->prevLabel &&
               !cur->branchHelper && !cur->ifccHelper) {
        // A plain branch into another function's code, neither a call nor a
        // return: the function goes on there as in code of its own.
        d.goesOnIn = label;
        label = cur->label;
        kind = Transfer::kNone;
    } else if (label && FactsOf(p, label).saveRestoreHelper) {  // e.
        const FuncActivation *goesOn = cur;
        if (cur->branchHelper) {
            a->InternalCheck(cur->parent != nullptr, 201201013);
            d.leaveHelper = true;
            goesOn = cur->parent;
        }
        a->InternalCheck(goesOn->label != nullptr, 20120103);
        label = goesOn->label;
        kind = Transfer::kNone;
    } else if ((cur->branchHelper || (cur->ifccHelper && !cur->ifccError)) && cur->parent &&
               label == cur->parent->label) {  // f.
        if (label && pc == LabelStart(label) && (SelfArc(a, label) || cur->pointerCall)) {
            kind = Transfer::kCall;
        } else {
            kind = Transfer::kReturn;
            toParent = true;
        }
    } else if (p->dtrace && machine == 3 && cur->stackNeed == 0 && !cur->branchHelper && cur->parent) {  // g.
        const bool parentLabel = label == cur->parent->label ||
                                 (cur->parent->branchHelper && cur->parent->parent &&
                                  label == cur->parent->parent->label);
        if (!parentLabel) {
            kind = Transfer::kCall;
        } else {
            STX_CallNode *from = cur->label ? a->NodeOfLabel(cur->label) : nullptr;
            STX_CallNode *to = label ? a->NodeOfLabel(label) : nullptr;
            kind = label && pc == LabelStart(label) && from && from->hasSuccessor(to) ? Transfer::kCall
                                                                                      : Transfer::kReturn;
        }
    } else if (machine == 1 && label && !(v->branchFlags & (kCall | kReturn | kBranch)) &&
               pc == v->prevPC + v->prevSize && cur->label == v->prevLabel && !cur->branchHelper &&
               !cur->ifccHelper &&
               (pc != LabelStart(label) || (label->flagsC & kLabelUntyped) || cur->returnedTo == v->prevPC)) {
        // Code that runs on into the next label without a branch, where
        // that label has no type or lies right after a call that has
        // returned (a start-up's exit code after its call of main, under a
        // label of its own): no call, the function goes on there. Running
        // on into a function's start is its call, which the graph judges
        // (a function whose return is missing).
        d.goesOnIn = label;
        label = cur->label;
        kind = Transfer::kNone;
    } else {  // h.
        kind = Transfer::kCall;
    }

    d.kind = kind;
    d.target = target;
    d.toParent = toParent;
    d.label = label;
    return d;
}

// Follows a call, call through a pointer, return or stack switch that
// DecideCallOrReturn found (or none: the running function goes on), then
// checks the stacks.
void FollowCallOrReturn(DremixVal *v, const Decision &d, const StepAt &at)
{
    DremixValProgram *p = v->program;
    SystemVal *s = p->system;
    CallGraphAnalyzer *a = p->analyzer;
    const uint64_t pc = at.pc, sp = at.sp;
    const Transfer kind = d.kind;
    FuncActivation *target = d.target;
    const bool toParent = d.toParent;
    ST_LinkLabel *label = d.label;
    FollowStackStep(v, d.stack, sp);
    if (d.leaveHelper) {
        v->current = v->current->parent;
        PopChild(v, v->current, d.leaveHelperSp);
    }
    if (d.goesOnIn)
        v->current->goesOnIn = d.goesOnIn;
    // A transfer made in another mode than the function's own, which it
    // did not change back: the function runs on that mode's stack now, its
    // frames moved there with the stack it has used.
    if (kind != Transfer::kNone && v->visit.on) {
        const int64_t delta = int64_t(sp - v->visit.homeSP);
        v->visit = {};
        MoveStack(v, delta);
        uint64_t &lowest = v->levels[0].lowestSP;
        lowest = lowest == kAllOnes ? sp : lowest + uint64_t(delta);
    }
    // A transfer tells what a stack pointer set outright was for: no
    // switch, so what the stack reached meanwhile is checked.
    if (kind != Transfer::kNone) {
        FlushTransit(v, true);
        v->spSet = 0;
    }
    Level &level = v->levels.back();
    bool landed = kind == Transfer::kStackSwitch;
    FuncActivation *callee = nullptr;
    // The entry of the function a return left (kAllOnes: none).
    uint64_t returnedFrom = kAllOnes;
    if (kind == Transfer::kReturn || kind == Transfer::kStackSwitch) {
        if (p->longjmpLabel && v->current->label == p->longjmpLabel)
            SayLongjmpIntoRecursion(v, pc);
        if (!target)
            target = toParent ? v->current->parent : FindReturnFrame(v, pc);
        // The code an exception interrupted resumes only by its return.
        if (target && target->level != v->current->level)
            target = nullptr;
        if (!target) {
            a->Error(false, "unable to find parent for return: before addr 0x%llx, after addr 0x%llx\n",
                     (unsigned long long)v->prevPC, (unsigned long long)pc);
            return;
        }
        returnedFrom = v->current->initPC;
        const Popped popped = PopTo(v, target);
        const uint64_t setUpEntrySP = popped.setUpEntrySP;
        // A return past callers with the stack pointer where the frame
        // returned to made its call is a stack switch too, wherever it lands
        // (the unwinder lands in a catching frame just past a call that
        // never returns); one that leaves the stack pointer above that has
        // given back stack it never had.
        if (popped.functions > 1 && sp <= popped.calledFromSP)
            landed = true;
        v->current->returnedTo = pc;
        // Back from the mode-stack set-up, the caller's stack has moved below
        // the other modes' stacks: the program goes on from there.
        if (setUpEntrySP != kAllOnes)
            MoveStack(v, int64_t(sp - setUpEntrySP));
        // The code returned to is the caller's, whichever label holding it
        // the look-up chose; where it lies past the caller's own code (a
        // label right after the call), the caller goes on there.
        if (InCode(p, v->current, pc)) {
            label = v->current->label;
        } else if (label && !v->current->branchHelper && !v->current->ifccHelper) {
            v->current->goesOnIn = label;
            label = v->current->label;
        }
        if (s->debug)
            DumpCallStack(v, "ret", v->prevPC, pc);
    } else if (kind == Transfer::kCall || kind == Transfer::kPointerCall) {
        STX_CallNode *node = nullptr;
        bool branchHelper = false, ifcc = false, pic = false;
        if (label) {
            const DremixValProgram::LabelFacts &facts = FactsOf(p, label);
            node = facts.node;
            if (!node) {
                a->Error(false, "couldn't find node for %s\n", UseName(label));
                return;
            }
            if (facts.linkerStub) {
                const FunctionStackInfo *info = InfoOf(node);
                a->InternalCheck((!info || info->frameSize == 0) && node->successors.empty(), 20111202);
                branchHelper = true;
            } else if (facts.ifcc) {
                ifcc = true;
            } else if (facts.pic) {
                pic = true;
            }
        } else {
            branchHelper = true;
        }
        FuncActivation *caller = v->current;
        if (!caller->branchHelper &&
            !(caller->ifccHelper && !branchHelper && !ifcc && !HasArc(v, caller->node, node))) {
            // Where the call returns to, wherever that lies: a start-up's
            // call of main may be followed by a label of its own.
            SetExpectedReturn(v, caller, v->prevPC + v->prevSize);
            if (caller->ifccHelper && branchHelper && sp != caller->initSP)
                caller->ifccError = 1;
        } else if (caller->branchHelper && sp != caller->initSP) {
            a->Error(false, "branch helper didn't pop stack: prevPC: 0x%llx, newPC: 0x%llx\n",
                     (unsigned long long)v->prevPC, (unsigned long long)pc);
        }
        callee = NewActivation(v, node, label, pc, sp, caller, branchHelper, ifcc, pic);
        callee->tailCalled = !(v->branchFlags & kCall);
        if (kind == Transfer::kPointerCall) {
            callee->name = "<call through pointer>";
            callee->pointerCall = 1;
        }
        caller->child = callee;
        v->current = callee;
        if (v->levels.size() == 1)
            v->entryCalled = 1;
        // Below the start-up, the program's worst case counts from where the
        // start-up calls.
        const FunctionStackInfo *calleeInfo = node ? InfoOf(node) : nullptr;
        if (caller == v->root && v->startUpRoot && calleeInfo && calleeInfo->maxStack >= 0 &&
            level.programLimit != kAllOnes && LimitBelow(sp, uint64_t(calleeInfo->maxStack)) < level.programLimit)
            level.programLimit = LimitBelow(sp, uint64_t(calleeInfo->maxStack));
        if (!branchHelper && !ifcc && uint32_t(++level.instances[label]) == InstanceLimit(callee) + 1)
            ++level.labelsPastBound;
        if (s->debug)
            DumpCallStack(v, "call", v->prevPC, pc);
        if (!branchHelper && !pic) {
            FuncActivation *real = caller;
            int64_t use = 0;
            while (real && (real->branchHelper || (real->ifccHelper && !real->ifccError) || real->picHelper)) {
                if (real->ifccHelper && HasArc(v, real->node, node))
                    break;
                if (real->helperUse > use)
                    use = real->helperUse;
                real->helperUse = 0;
                real = real->parent;
            }
            a->InternalCheck(real && real->label, 20111202);
            if (!HasArc(v, real->node, node)) {
                // Code that ran on into the callee without a branch made no
                // return either.
                const bool branched = (v->branchFlags & (kCall | kReturn | kBranch)) != 0;
                if (v->program->missingArcs.insert({v->prevPC, pc}).second)
                    a->Error(false, "debug info missing arc from caller %s (0x%llx) to callee %s (0x%llx)\n%s",
                             real->name, (unsigned long long)v->prevPC, label ? callee->name : "",
                             (unsigned long long)pc,
                             branched && FindReturnFrame(v, pc)
                                 ? "\tlooks like a return; maybe return inst is missing simulator annotation\n"
                                 : "");
            } else if (use > 0) {
                bool accounted = int64_t(real->helperAllowance) >= use;
                for (auto *e = node->predecessors.first(); !accounted && e != node->predecessors.end(); e = e->next) {
                    STX_CallNode *pred = e->key;
                    const FunctionStackInfo *info = InfoOf(pred);
                    accounted = pred->value.isByName() && info && info->veneerStack >= use &&
                                HasArc(v, real->node, pred);
                }
                if (!accounted)
                    a->Error(false, "veneer stack unaccounted for between caller %s (0x%llx) and callee %s (0x%llx)\n",
                             UseName(v->prevLabel), (unsigned long long)v->prevPC, UseName(label),
                             (unsigned long long)pc);
            }
        }
        auto it = label ? level.instances.find(label) : level.instances.end();
        // A recursion past its bound is reported at its first instance too
        // many: each deeper level is the same fault.
        if (it != level.instances.end() && !branchHelper && !ifcc && PastInstanceBound(v, callee) &&
            v->program->recursionReported.insert(label).second) {
            if (callee->instanceBound == ~0u) {
                if (!DremixValIsKnownLibraryRecursion(a, node, callee->name))
                    a->Error(false, "found %d instances of unannotated recursive function %s\n", it->second,
                             callee->name);
            } else {
                a->Error(false, "found %d instances of recursive recursive function %s, expected %d max\n", it->second,
                         callee->name, (int32_t)callee->instanceBound);
            }
        }
    }
    // A handler's routine that gave back what the handler pushed (a save
    // routine dropping the registers it finds it need not keep, as where
    // the interrupted code was a scheduler's idle wait) and returns to the
    // handler with the stack as the exception found it has given back
    // nothing the handler does not own: on its own stack, to where the
    // handler began; on the interrupted code's, to where that code's stack
    // pointer was.
    if (v->deallocation.pending && kind == Transfer::kReturn && returnedFrom == v->deallocation.initPC &&
        level.handler && ((!level.away && sp == level.handler->initSP) || (level.away && sp <= level.resumeSP)))
        v->deallocation = {};
    if (v->deallocation.pending && (kind != Transfer::kNone || v->current->initPC != v->deallocation.initPC))
        ResolveDeallocation(v, landed);
    // Inside, the mode-stack set-up shows one processor mode's stack after
    // another.
    const bool call = kind == Transfer::kCall || kind == Transfer::kPointerCall;
    if (v->visit.on) {
        // Another mode's stack: not the function's.
    } else if (v->transit.on) {
        if (sp < v->transit.lowSP)
            v->transit.lowSP = sp, v->transit.lowPC = pc;
    } else if (call || !v->current->stackSetUp) {
        if (call)
            CheckStack(v, callee->parent, v->prevPC, sp);
        else
            CheckStack(v, v->current, pc, sp);
        CheckProgramLimit(v, pc, sp);
    }
    v->prevPC = pc;
    v->prevSize = uint32_t(at.size);
    v->prevLabel = label;
    v->prevBranchFlags = v->branchFlags;
    v->branchFlags = 0;
    v->lastCall = call;
    v->lastReturn = kind == Transfer::kReturn || kind == Transfer::kStackSwitch;
    followedNone = FollowsQuietly(kind) && !d.leaveHelper && !d.goesOnIn &&
                   d.stack.kind == StackStep::kKeep && !d.stack.flushTransit && !d.stack.setsOutright;
}


// Following the transfer made before the exceptions entered at a step
// (Decision::before): those are opened after it.
bool followingBefore = false;

Decision Decided(Transfer kind)
{
    Decision d;
    d.kind = kind;
    return d;
}

// The transfer the instruction run last made within the running level,
// landing at the step: the steps of an exception's entry up to its
// handler, code not followed, the reset vector left, and otherwise the
// call and return rules.
Decision DecideWithinLevel(DremixVal *v, const StepAt &at)
{
    if (v->unfollowedLevels > 0)
        return Decided(Transfer::kUnfollowed);
    switch (v->levels.back().stage) {
    case kAtVector:
    case kPastVector:
        return Decided(Transfer::kExceptionEntry);
    case kUnfollowed:
        return Decided(Transfer::kUnfollowed);
    case kHandlerRuns:
        break;
    }
    if (LeavesResetVector(v, at.pc))
        return Decided(Transfer::kResetEntry);
    if (v->unchecked && v->levels.size() == 1)
        return Decided(Transfer::kUnfollowed);
    return DecideCallOrReturn(v, at);
}

// The kind of transfer the instruction run last made, going on at the
// step: an exception return first (the core's hook noted it; where an
// exception was taken right after it, the return lands where that
// exception came); then exceptions entered since the last step, which
// came after the instruction's own transfer had landed where they
// interrupted (Decision::before); then the transfer within the level.
// Deciding changes nothing; FollowDecision does.
Decision DecideTransfer(DremixVal *v, const StepAt &at)
{
    const std::vector<PendingEntry> &entries = systemVal->entries;
    if (v->branchFlags & kExceptionReturn) {
        // An exception taken as soon as the return was made interrupts the
        // code the return went on in, before its first instruction.
        Decision d;
        d.returnPC = entries.empty() ? at.pc : Cut(entries.front().resume) - v->program->loadOffset;
        d.returnSP = entries.empty() ? at.sp : entries.front().interruptedSp;
        if (NoCodeAt(v->program, FunctionAt(v->program, d.returnPC), d.returnPC))
            d.kind = Transfer::kWild;
        else
            DecideExceptionReturn(v, d.returnPC, d.returnSP, &d);
        d.exceptionReturn = true;
        return d;
    }
    if (!entries.empty()) {
        Decision d = Decided(Transfer::kExceptionEntry);
        const Level &level = v->levels.back();
        if (level.stage == kHandlerRuns && v->unfollowedLevels == 0) {
            const uint64_t address = Cut(entries.front().resume);
            const StepAt landing{address, address - v->program->loadOffset, entries.front().interruptedSp, 0};
            d.before = std::make_shared<const Decision>(DecideWithinLevel(v, landing));
        }
        return d;
    }
    return DecideWithinLevel(v, at);
}

// The step in a context that a switch or an exception return goes on in:
// no transfer of its own, its stack checked; or the next step of an
// exception's entry where the level it goes on in was at its vector.
void GoOn(DremixVal *v, const StepAt &at)
{
    v->branchFlags = 0;
    if (v->unfollowedLevels > 0 || (v->unchecked && v->levels.size() == 1))
        return;
    switch (v->levels.back().stage) {
    case kAtVector:
    case kPastVector:
        FollowVector(v, at.pc, at.sp, at.size);
        return;
    case kUnfollowed:
        return;
    case kHandlerRuns:
        break;
    }
    Decision none;
    none.label = LabelAt(v, at.pc);
    FollowCallOrReturn(v, none, at);
}

// Follows a switch made by a plain transfer (not an exception's return):
// out of a handler, which leaves its exception for good (back into the
// code it interrupted, or the context it lands in), or out of the running
// context's own code, which waits where its innermost frame returns.
DremixVal *FollowPlainSwitch(DremixVal *v, const Decision &d, const StepAt &at)
{
    if (v->program->system->debug)
        DumpCallStack(v, "switch", v->prevPC, at.pc);
    if (!d.leavesHandler) {
        WaitAtInnermostReturn(v);
        return SwitchTo(v, d.landing, at.pc, at.sp);
    }
    const LeftLevel left = LeaveLevel(v);
    v->branchFlags = 0;
    if (d.landing.self) {
        ResumeInterrupted(v, left, d.landing, at.pc, at.sp);
        return v;
    }
    return SwitchOutOfLevel(v, left, d.landing, at.pc, at.sp);
}

// Opens the levels of the exceptions entered before the step, on the
// context that runs when they came, and follows the step at the first
// one's vector.
void FollowEntries(DremixVal *v, const StepAt &at)
{
    if (systemVal->entries.empty())
        return;
    const std::vector<PendingEntry> entries = std::move(systemVal->entries);
    systemVal->entries.clear();
    for (const PendingEntry &entry : entries)
        OpenLevel(v, entry);
    if (v->unfollowedLevels == 0)
        FollowVector(v, at.pc, at.sp, at.size);
}

DremixVal *FollowDecision(DremixVal *v, const Decision &d, const StepAt &at)
{
    switch (d.kind) {
    case Transfer::kTaskEnd: {
        DremixVal *next = EndTask(v, at.pc, at.sp);
        if (!followingBefore && !systemVal->entries.empty())
            FollowEntries(next, at);
        return next;
    }
    case Transfer::kExceptionReturn:
    case Transfer::kContextSwitch: {
        DremixVal *next = d.exceptionReturn ? FollowExceptionReturn(v, d) : FollowPlainSwitch(v, d, at);
        // An exception taken as the switch landed interrupts the context
        // it landed in; a context begun here starts at this step, and one
        // that goes on has its stack checked.
        const bool begun = d.kind == Transfer::kContextSwitch && !d.landing.self && !d.landing.resumes;
        if (followingBefore)
            return next;
        if (!systemVal->entries.empty())
            FollowEntries(next, at);
        else if (!begun)
            GoOn(next, at);
        return next;
    }
    case Transfer::kUnfollowed:
        // The return of an exception taken past the deepest one followed:
        // the level it returns to goes on.
        if ((v->branchFlags & kExceptionReturn) && (FollowExceptionReturn(v, d), v->unfollowedLevels == 0)) {
            GoOn(v, at);
            return v;
        }
        v->branchFlags = 0;
        return v;
    case Transfer::kExceptionEntry: {
        if (!systemVal->entries.empty()) {
            DremixVal *next = v;
            if (d.before) {
                const uint64_t address = Cut(systemVal->entries.front().resume);
                const StepAt landing{address, address - v->program->loadOffset, systemVal->entries.front().interruptedSp,
                                     0};
                followingBefore = true;
                next = FollowDecision(v, *d.before, landing);
                followingBefore = false;
                // A transfer into no code ends the validation there: no
                // exception of it is followed.
                if (systemVal->stopped || systemVal->outOfMemory)
                    return next;
                // What the code ran last is followed: nothing of it waits
                // for the exception's return.
                next->ran.size = 0;
            }
            FollowEntries(next, at);
            return next;
        }
        FollowVector(v, at.pc, at.sp, at.size);
        return v;
    }
    case Transfer::kResetEntry: {
        DremixVal *entry = EnterFromResetVector(v, at.address, at.sp);
        entry->branchFlags = 0;
        return entry;
    }
    case Transfer::kWild: {
        // Where the program went, named by what the symbol table has
        // there; what the run does from there is no code to follow.
        uint64_t where = d.exceptionReturn ? d.returnPC : at.pc;
        const ST_LinkLabel *there = v->program->analyzer->FunctionLabelAtAdr(&where, 1);
        v->program->analyzer->Error(false,
                                    "the program went from 0x%llx to 0x%llx%s%s%s, where it has no code: the "
                                    "validation ends there\n",
                                    (unsigned long long)v->prevPC, (unsigned long long)(d.exceptionReturn ? d.returnPC : at.pc),
                                    there ? " (" : "", there ? UseName(there) : "", there ? ")" : "");
        systemVal->stopped = 1;
        systemVal->entries.clear();
        return v;
    }
    case Transfer::kNone:
    case Transfer::kCall:
    case Transfer::kPointerCall:
    case Transfer::kReturn:
    case Transfer::kStackSwitch:
        FollowCallOrReturn(v, d, at);
        return v;
    }
    return v;
}

} // namespace dremixval_internal
