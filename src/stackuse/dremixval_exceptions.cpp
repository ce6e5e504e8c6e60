// Run-time stack-usage validation of exceptions: the levels of exception
// nesting that the core's entries and returns open and close, the handler
// that each vector leads to, the contexts that a return into another stack
// switches between, and the start-up that a reset vector leads to.
#include <cstddef>
#include <cstdint>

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
bool LeavesResetVector(const DremixVal *v, uint64_t pc)
{
    const FuncActivation *root = v->root;
    const bool fromVector = root->initPC == 0 && v->prevPC < kVectorsEnd;
    // Asked at every step: the cheap tests first, the stub's name last.
    return v->current == root && v->levels.size() == 1 && !v->entryCalled &&
           (v->branchFlags & (kCall | kBranch)) == kBranch &&
           (fromVector || v->program->analyzer->IsLinkerStub(root->label)) && !InCode(v->program, root, pc);
}

// The task followed afresh from the start-up that the reset vector led to
// (LeavesResetVector), at address (as the processor runs it) with the
// stack pointer sp: the validator of the vector table goes. v itself where
// no function of the call graph holds the address.
DremixVal *EnterFromResetVector(DremixVal *v, uint64_t address, uint64_t sp)
{
    DremixValProgram *p = v->program;
    auto task = p->tasks.find(v->task);
    uint64_t at = Cut(address) - p->loadOffset;
    ST_LinkLabel *label = p->analyzer->FunctionLabelAtAdr(&at, 1);
    if (task == p->tasks.end() || task->second != v || !label || !p->analyzer->NodeOfLabel(label))
        return v;
    DremixVal *entry = CreateTaskValidator(p, v->task, address, sp);
    if (!entry)
        return v;
    task->second = entry;
    if (dremixVal == v)
        dremixVal = entry;
    delete v;
    return entry;
}

// Keeps a context that an exception return left to resume where a later
// one comes back to it; one kept for the same place before is stale (its
// stack has been taken since) and goes, as does the oldest beyond the
// bound on contexts kept, so that a program returning to ever new places
// takes no more of the host.
void Suspend(DremixValProgram *p, DremixVal *v)
{
    auto drop = [p](size_t k) {
        DremixVal *old = p->suspended[k];
        p->suspended.erase(p->suspended.begin() + std::ptrdiff_t(k));
        for (size_t c = 0; c < p->contexts.size(); ++c)
            if (p->contexts[c] == old) {
                ResolveDeallocation(old, false);
                p->contexts.erase(p->contexts.begin() + std::ptrdiff_t(c));
                delete old;
                break;
            }
    };
    for (size_t k = 0; k < p->suspended.size(); ++k)
        if (p->suspended[k]->resumePC == v->resumePC && p->suspended[k]->resumeSP == v->resumeSP) {
            drop(k);
            break;
        }
    if (p->suspended.size() >= kMaxSuspended)
        drop(0);
    p->suspended.push_back(v);
}

// An exception return (Transfer::kExceptionReturn): the handler's
// activations leave and the context the innermost exception interrupted
// resumes with its stack as it was, the instruction judged as that
// context's next. A return with another stack pointer than the interrupted
// code had goes on in another context, as a scheduler switching tasks
// does: a stack switch, as longjmp makes. The context left is kept, to go
// on where an exception return comes back to it with its PC and stack
// pointer; one never seen begins at the function that holds the PC, as a
// task's entry. Without an exception taken (a start-up leaving for another
// mode) the instruction's other notes judge it. Gives the context that
// goes on.
DremixVal *ReturnFromException(DremixVal *v, uint64_t pc, uint64_t sp)
{
    v->branchFlags &= ~kExceptionReturn;
    if (v->unfollowedLevels > 0) {
        --v->unfollowedLevels;
        return v;
    }
    if (v->levels.size() < 2)
        return v;
    // A handler above its entry returns to no frame of its own.
    ResolveDeallocation(v, false);
    Level &level = v->levels.back();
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
    const uint64_t resumePC = level.resumePC, resumeSP = level.resumeSP;
    v->levels.pop_back();
    if (v->program->system->debug)
        DumpCallStack(v, "exception return", resumePC, pc);
    if (sp == resumeSP)
        return v;
    DremixValProgram *p = v->program;
    v->resumePC = resumePC;
    v->resumeSP = resumeSP;
    Suspend(p, v);
    DremixVal *next = nullptr;
    for (size_t k = 0; k < p->suspended.size() && !next; ++k)
        if (p->suspended[k]->resumePC == pc && p->suspended[k]->resumeSP == sp) {
            next = p->suspended[k];
            p->suspended.erase(p->suspended.begin() + std::ptrdiff_t(k));
        }
    if (!next) {
        next = CreateTaskValidator(p, v->task, pc + p->loadOffset, sp);
        if (!next) {
            p->suspended.pop_back();
            return v;
        }
        p->contexts.push_back(next);
    }
    if (dremixVal == v)
        dremixVal = next;
    return next;
}

} // namespace dremixval_internal

using namespace dremixval_internal;

// The contexts that exception returns into another one have begun and
// that are kept now: the tests' measure that a program returning to ever
// new places takes no more of the host than the bound.
uint64_t DremixValContextsKept(void)
{
    uint64_t kept = 0;
    if (systemVal)
        for (auto &program : systemVal->programs)
            kept += program.second->contexts.size();
    return kept;
}

void DremixValExceptionEntry(uint32_t kind, uint64_t interruptedSp, uint64_t handlerSp, uint64_t resume,
                             uint64_t vector)
{
    if (!dremixVal || !systemVal->checks)
        return;
    DremixVal *v = dremixVal;
    const uint64_t offset = v->program->loadOffset;
    const uint64_t resumePC = Cut(resume) - offset;
    // An exception taken as soon as the last one returned: the context it
    // returned to resumes first, and is the one interrupted.
    if (v->branchFlags & kExceptionReturn)
        v = ReturnFromException(v, resumePC, interruptedSp);
    // Exceptions that nest without end (a handler that never returns and
    // takes the next) are followed to a depth, then said once and counted
    // until they return.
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
    v->levels.emplace_back();
    Level &level = v->levels.back();
    level.kind = kind;
    level.stage = kAtVector;
    level.vector = Cut(vector) - offset;
    level.interrupted = v->current;
    level.resumePC = resumePC;
    level.resumeSP = interruptedSp;
    level.saved = {v->prevPC, v->prevSize, v->prevLabel, v->branchFlags, v->prevBranchFlags, v->ran, v->deallocation};
    v->deallocation = {};
    v->branchFlags = 0;
    v->ran = {Cut(vector), 0, false, handlerSp};
}

void DremixValExceptionReturn(void)
{
    if (dremixVal)
        dremixVal->branchFlags |= kExceptionReturn;
}
