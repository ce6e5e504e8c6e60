// Run-time stack-usage validation of exceptions: the levels of exception
// nesting that the core's entries and returns open and close, the handler
// that each vector leads to, the return into another context than the one
// interrupted (a scheduler's task switch, the start of its first task;
// the contexts themselves are dremixval_contexts.cpp's), and the start-up
// that a reset vector leads to. Which of these a step is, DecideTransfer
// (dremixval_transfers.cpp) decides.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval.h"
#include "stackuse/dremixval_internal.h"

namespace dremixval_internal {

// The exceptions as the core numbers their vectors.
const char *ExceptionName(uint32_t kind)
{
    static const char *const kNames[8] = {"reset", "undefined-instruction", "SVC", "prefetch-abort",
                                          "data-abort", "exception", "IRQ", "FIQ"};
    return kind < 8 ? kNames[kind] : "exception";
}

// The steps at an exception's vector and just after it (Transfer::
// kExceptionEntry). The exception is no call from the instruction it
// interrupted, nor is the vector a call of anything: the handler is the
// function that the vector's branch ("b handler", "ldr pc, [pc, #n]", a
// linker's veneer on the way) leads to, or the one that holds the vector
// where the code goes on from it. It runs as an entry point of its own on
// the stack it finds: its frame is checked as any function's, its callees'
// against its arcs, and the stack against its worst case from where it
// began. A handler whose function is unknown is said once, and the level
// is left alone until it returns.
void FollowVector(DremixVal *v, uint64_t pc, uint64_t sp, int32_t size)
{
    DremixValProgram *p = v->program;
    CallGraphAnalyzer *a = p->analyzer;
    Level &level = v->levels.back();
    const uint32_t flags = v->branchFlags;
    v->prevBranchFlags = flags;
    v->branchFlags = 0;
    v->lastCall = v->lastReturn = 0;
    if (level.stage == kAtVector && pc == level.vector) {
        level.stage = kPastVector;
        level.vectorSize = size;
        return;
    }
    uint64_t start = pc;
    if (level.stage == kPastVector && pc == level.vector + uint64_t(level.vectorSize) &&
        !(flags & (kCall | kReturn | kBranch)))
        start = level.vector;
    ST_LinkLabel *label = FunctionAt(p, start);
    if (label && start == pc && a->IsLinkerStub(label)) {
        level.vector = pc;
        level.vectorSize = size;
        level.stage = kPastVector;
        return;
    }
    STX_CallNode *node = label ? a->NodeOfLabel(label) : nullptr;
    if (!node) {
        a->Error(false, "couldn't find the %s handler at 0x%llx\n", ExceptionName(level.kind),
                 (unsigned long long)start);
        level.stage = kUnfollowed;
        return;
    }
    // Its stack begins where the vector's instruction began, which may be
    // its own first.
    const uint64_t handlerSp = v->ran.sp;
    FuncActivation *handler = NewActivation(v, node, label, start, handlerSp, level.interrupted, false, false, false);
    level.interrupted->child = handler;
    level.handler = handler;
    level.stage = kHandlerRuns;
    level.instances[label] = 1;
    const FunctionStackInfo *info = InfoOf(node);
    if (info && info->maxStack >= 0)
        level.programLimit = LimitBelow(handlerSp, uint64_t(info->maxStack));
    SetHeldLimit(v, level, handler);
    // The size the user gave the handler is its mode's stack's, which it is
    // held to (SetHeldLimit), not its frame: that may lie on other modes'
    // stacks as well, as a handler that saves a task's registers on the
    // task's stack or runs its C part on Supervisor mode's.
    if (level.heldLimit != kAllOnes) {
        handler->stackNeed = kAllOnes;
        handler->stackLimit = kAllOnes;
    }
    v->current = handler;
    v->prevPC = pc;
    v->prevSize = uint32_t(size);
    v->prevLabel = label;
    if (p->system->debug)
        DumpCallStack(v, "exception entry", level.vector, pc);
    CheckStack(v, handler, pc, sp);
    CheckProgramLimit(v, pc, sp);
}

// The exception vectors: eight ARM words at address 0.
constexpr uint64_t kVectorsEnd = 0x20;

// Whether the instruction run last left the reset vector for the program's
// start-up: a run that began at address 0 (a ROM image booted from its
// vector table) branched there, before any call, out of the function that
// holds the vectors, or out of a linker's veneer on the way. That start-up
// is the task's entry, which nothing calls, as each other vector leads to
// a handler that nothing calls.
// Whether the program's own task (not a context a switch began) can begin
// afresh at pc: a function of the call graph holds it.
bool BeginsAfreshAt(const DremixVal *v, uint64_t pc)
{
    DremixValProgram *p = v->program;
    auto task = p->tasks.find(v->task);
    uint64_t at = pc;
    ST_LinkLabel *label = p->analyzer->FunctionLabelAtAdr(&at, 1);
    return task != p->tasks.end() && task->second == v && label && p->analyzer->NodeOfLabel(label);
}

bool LeavesResetVector(const DremixVal *v, uint64_t pc)
{
    const FuncActivation *root = v->root;
    const bool fromVector = root->initPC == 0 && v->prevPC < kVectorsEnd;
    // The reset vector without a symbol, followed as nothing's code.
    if (v->unchecked)
        return fromVector && !root->label && v->levels.size() == 1 && (v->branchFlags & (kCall | kBranch)) &&
               BeginsAfreshAt(v, pc);
    // Asked at every step: the cheap tests first, the stub's name last.
    return v->current == root && v->levels.size() == 1 && !v->entryCalled &&
           (v->branchFlags & (kCall | kBranch)) == kBranch &&
           (fromVector || v->program->analyzer->IsLinkerStub(root->label)) && !InCode(v->program, root, pc) &&
           BeginsAfreshAt(v, pc);
}

// The task followed afresh from the start-up that the reset vector led to
// (LeavesResetVector), at address (as the processor runs it) with the
// stack pointer sp: the validator of the vector table goes. v itself where
// the start-up cannot be followed (said: its worst case unknown).
DremixVal *EnterFromResetVector(DremixVal *v, uint64_t address, uint64_t sp)
{
    DremixValProgram *p = v->program;
    auto task = p->tasks.find(v->task);
    DremixVal *entry = CreateTaskValidator(p, v->task, address, sp);
    if (!entry)
        return v;
    task->second = entry;
    if (dremixVal == v)
        dremixVal = entry;
    delete v;
    return entry;
}

// The handler of the innermost level as the validator's lines name it.
std::string HandlerName(const Level &level)
{
    if (level.handler)
        return level.handler->name;
    char at[32];
    std::snprintf(at, sizeof at, "at 0x%llx", (unsigned long long)level.vector);
    return at;
}

// The code of the level below the innermost one (the code the exception
// interrupted) as the lines name it: a task by its entry, a handler.
std::string InterruptedName(const DremixVal *v)
{
    const size_t below = v->levels.size() - 2;
    if (below == 0)
        return std::string(v->root->name);
    return std::string(ExceptionName(v->levels[below].kind)) + " handler " + HandlerName(v->levels[below]);
}

// An exception return (the core's hook noted it; Transfer::
// kExceptionReturn): the code the innermost exception interrupted resumes
// where its return lands there (FindLanding, with that code as self: where
// it waits and in its range, or anywhere in the middle of a function with
// its stack left off); one that lands elsewhere goes on in the context it
// lands in, as a scheduler switching tasks makes it (Transfer::
// kContextSwitch): a task that waits there, or a task begun afresh. Made
// while no exception is outstanding (a scheduler starting its first task
// from a function, "subs pc, lr, #4", "ldm ..., {..., pc}^", "rfe"), it is
// a switch. Exceptions past the deepest one followed return unfollowed.
void DecideExceptionReturn(DremixVal *v, uint64_t pc, uint64_t sp, Decision *d)
{
    DremixValProgram *p = v->program;
    if (v->unfollowedLevels > 0) {
        d->kind = Transfer::kUnfollowed;
        return;
    }
    if (v->levels.size() < 2) {
        d->landing = FindLanding(p, pc, sp, nullptr);
        d->kind = Transfer::kContextSwitch;
        return;
    }
    const SelfWait self = InterruptedWait(v);
    if (sp != self.resumeSP && p->unfollowedWaiting.count({pc, sp})) {
        d->kind = Transfer::kContextSwitch;
        return;
    }
    d->landing = FindLanding(p, pc, sp, &self);
    d->kind = d->landing.self ? Transfer::kExceptionReturn : Transfer::kContextSwitch;
}

LeftLevel LeaveLevel(DremixVal *v)
{
    // A handler above its entry returns to no frame of its own.
    ResolveDeallocation(v, false);
    Level &level = v->levels.back();
    LeftLevel left;
    left.handler = std::string(ExceptionName(level.kind)) + " handler " + HandlerName(level);
    left.handlerKey = level.handler ? static_cast<const void *>(level.handler->label)
                                    : reinterpret_cast<const void *>(uintptr_t(level.vector) | 1);
    left.interrupted = InterruptedName(v);
    FuncActivation *interrupted = level.interrupted;
    ReleaseChain(v, interrupted->child);
    interrupted->child = nullptr;
    v->current = interrupted;
    v->prevPC = level.saved.prevPC;
    v->prevSize = level.saved.prevSize;
    v->prevLabel = level.saved.prevLabel;
    v->branchFlags = level.saved.branchFlags;
    v->prevBranchFlags = level.saved.prevBranchFlags;
    v->ran = level.saved.ran;
    v->deallocation = level.saved.deallocation;
    v->transit = level.saved.transit;
    v->visit = level.saved.visit;
    v->spSet = level.saved.spSet;
    left.resumePC = level.resumePC;
    left.resumeSP = level.resumeSP;
    v->levels.pop_back();
    return left;
}

void ResumeInterrupted(DremixVal *v, const LeftLevel &left, const SwitchLanding &landing, uint64_t pc, uint64_t sp)
{
    if (landing.frame) {
        PopTo(v, landing.frame);
    } else if (sp != left.resumeSP) {
        // The handler left the interrupted code's stack off: said once
        // for the handler and the code, which goes on from there.
        SayStackLeftOff(v, left.handler, left.handlerKey, left.interrupted, sp, left.resumeSP);
    } else if ((pc < left.resumePC || pc > left.resumePC + 4) && !v->unchecked &&
               v->elsewhereSaid.insert(left.handlerKey).second) {
        Say("dremixval: %s returned to 0x%llx with the stack pointer it interrupted, where the interrupted code "
            "was at 0x%llx\n",
            left.handler.c_str(), (unsigned long long)pc, (unsigned long long)left.resumePC);
    }
}

DremixVal *SwitchOutOfLevel(DremixVal *v, const LeftLevel &left, const SwitchLanding &landing, uint64_t pc,
                            uint64_t sp)
{
    v->resumePC = left.resumePC;
    v->resumeSP = left.resumeSP;
    v->suspendedBy = left.handler;
    v->suspendedByKey = left.handlerKey;
    return SwitchTo(v, landing, pc, sp);
}

// Follows the exception return DecideExceptionReturn decided: the context
// that goes on.
DremixVal *FollowExceptionReturn(DremixVal *v, const Decision &d)
{
    const uint64_t pc = d.returnPC, sp = d.returnSP;
    v->branchFlags &= ~kExceptionReturn;
    if (d.kind == Transfer::kUnfollowed) {
        --v->unfollowedLevels;
        return v;
    }
    DremixValProgram *p = v->program;
    if (v->levels.size() < 2) {
        // No exception to return from: the code that made the return
        // waits where its innermost frame returns.
        if (p->system->debug)
            DumpCallStack(v, "exception return without an exception", v->prevPC, pc);
        WaitAtInnermostReturn(v);
        return SwitchTo(v, d.landing, pc, sp);
    }
    const LeftLevel left = LeaveLevel(v);
    if (p->system->debug)
        DumpCallStack(v, "exception return", left.resumePC, pc);
    if (d.kind == Transfer::kExceptionReturn) {
        ResumeInterrupted(v, left, d.landing, pc, sp);
        return v;
    }
    return SwitchOutOfLevel(v, left, d.landing, pc, sp);
}

// Opens the level of an exception the core entered, on the context that
// runs when it came (Transfer::kExceptionEntry): the handler that its vector
// leads to is found at the next steps (FollowVector). Exceptions that nest
// without end (a handler that never returns and takes the next) are
// followed to a depth, then said once and counted until they return.
void OpenLevel(DremixVal *v, const PendingEntry &entry)
{
    if (v->unfollowedLevels > 0 || v->levels.size() > kMaxLevels) {
        if (!v->nestingReported) {
            v->nestingReported = 1;
            v->program->analyzer->Error(false, "more than %u exceptions taken inside one another without a "
                                               "return: the ones inside are not followed\n",
                                        unsigned(kMaxLevels));
        }
        ++v->unfollowedLevels;
        return;
    }
    const uint64_t offset = v->program->loadOffset;
    v->levels.emplace_back();
    ChargeLevels(v);
    Level &level = v->levels.back();
    level.kind = entry.kind;
    level.interruptedMode = systemVal->entries.size() <= 1 ? InterruptedModeBits() : 0;
    level.mode = systemVal->entries.size() <= 1 ? CurrentModeBits() : 0;
    level.stage = kAtVector;
    level.vector = Cut(entry.vector) - offset;
    level.interrupted = v->current;
    level.resumePC = Cut(entry.resume) - offset;
    level.resumeSP = entry.interruptedSp;
    level.saved = {v->prevPC, v->prevSize,     v->prevLabel, v->branchFlags, v->prevBranchFlags,
                   v->ran,    v->deallocation, v->transit,   v->visit,       v->spSet};
    v->deallocation = {};
    v->branchFlags = 0;
    v->ran = {Cut(entry.vector), 0, false, entry.handlerSp};
    v->transit = {};
    v->visit = {};
    v->spSet = 0;
}

} // namespace dremixval_internal

using namespace dremixval_internal;

void DremixValExceptionEntry(uint32_t kind, uint64_t interruptedSp, uint64_t handlerSp, uint64_t resume,
                             uint64_t vector)
{
    QuietOff();
    if (!dremixVal || !systemVal->checks || systemVal->outOfMemory || systemVal->stopped)
        return;
    // Followed at the next step, the one at the vector, after the exception
    // return that the instruction before it may have made (an exception
    // taken as soon as the last one returned).
    if (systemVal->entries.size() < kMaxPendingEntries)
        systemVal->entries.push_back({kind, interruptedSp, handlerSp, resume, vector});
    else
        ++dremixVal->unfollowedLevels;
}

void DremixValExceptionReturn(void)
{
    QuietOff();
    if (dremixVal)
        dremixVal->branchFlags |= kExceptionReturn;
}
