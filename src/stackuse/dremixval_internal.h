// The run-time stack-usage validation's own state, shared by its source
// files: the validator of each task and program, the activations it
// follows, the levels of exception nesting, and the steps that the files
// call of one another (dremixval.cpp: the validators, the hooks and the
// stack checks; dremixval_transfers.cpp: the one table of control
// transfers, decided for each step and followed; dremixval_exceptions.cpp:
// exception entries and returns; dremixval_contexts.cpp: the contexts that
// switches leave and resume, each known by its stack). Not for use outside
// src/stackuse.
#ifndef OSTRIX_STACKUSE_DREMIXVAL_INTERNAL_H
#define OSTRIX_STACKUSE_DREMIXVAL_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stackuse/cganalyzer.h"
#include "stackuse/pepatch.h"
#include "stackuse/safeaddrval.h"

namespace dremixval_internal {

constexpr uint64_t kAllOnes = ~uint64_t(0);
// The third flag byte of a link label that the symbol files give an
// assembler label without a type, which starts a function.
constexpr uint8_t kLabelUntyped = 8;
constexpr uint32_t kCall = 1, kReturn = 2, kBranch = 4, kDelayedReturn = 8;
// The instruction returned from an exception (DremixValExceptionReturn).
constexpr uint32_t kExceptionReturn = 16;
// The suspended contexts kept at most (DremixValProgram::suspended), and
// the exceptions followed at most one inside another.
constexpr size_t kMaxSuspended = 1024;
constexpr size_t kMaxLevels = 256;

// The kinds of control transfer the validator follows, each decided in one
// place for every instruction set (DecideTransfer, dremixval_transfers.cpp)
// from the branch kinds the instruction noted, the core's exception hooks
// and where the program goes on, and each followed in one place.
enum class Transfer : uint8_t {
    kNone,             // the running function goes on
    kCall,
    kPointerCall,      // a call that reaches a branch through a register
    kReturn,
    kStackSwitch,      // a transfer back up into an outer frame (longjmp, the unwinder)
    kExceptionEntry,   // a step at an exception's vector, or the handler it leads to beginning
    kExceptionReturn,  // the context the innermost exception interrupted resumes
    kContextSwitch,    // a switch into another context: a task switch, a first task's start
    kTaskEnd,          // a task's root function returning where no caller waits
    kResetEntry,       // the reset vector left for the start-up, which begins the program afresh
    kUnfollowed,       // code the validator does not follow (see DremixVal::unchecked, unfollowedLevels)
    kWild,             // into memory that holds no code the program is known to have: the validation ends
};

struct PrologueValidator;
struct SystemVal;
struct DremixValProgram;
struct DremixVal;

struct FuncActivation {
    // The function's name as the symbol table keeps it (or a fixed text).
    const char *name = "";
    ST_LinkLabel *label = nullptr;
    FuncActivation *parent = nullptr;
    FuncActivation *child = nullptr;
    uint64_t initPC = 0;
    // Where a call of this function returns to (0: none); set through
    // SetExpectedReturn, which keeps DremixVal::returnsTo.
    uint64_t expectedReturn = 0;
    uint64_t initSP = 0;
    uint64_t stackLimit = kAllOnes;
    uint64_t stackNeed = 0;
    uint32_t helperAllowance = 0;
    uint32_t instanceBound = 0;
    int64_t helperUse = 0;
    uint8_t branchHelper = 0;
    // A branch helper that is a branch through a register, reached by a
    // call (IsPointerCallStub): where it goes, it calls.
    uint8_t pointerCall = 0;
    uint8_t ifccHelper = 0;
    uint8_t ifccError = 0;
    uint8_t picHelper = 0;
    uint8_t checking = 0;
    // A function whose frame the debug information does not bound (unknown
    // or incomplete): below it the program's worst case says nothing.
    uint8_t unboundedFrame = 0;
    // newlib's set-up of the processor modes' stacks (DremixValIsStackSetUp).
    uint8_t stackSetUp = 0;
    STX_CallNode *node = nullptr;
    // Another function whose code this one went on in by a branch, as its
    // own (libgcc's __aeabi_i2d pushes what __adddf3 pushes and goes on in
    // __adddf3's body, which returns for both).
    ST_LinkLabel *goesOnIn = nullptr;
    // Reached by a jump that links nothing (its caller's last call made
    // as a branch, at -Os): its return goes where its caller's would.
    uint8_t tailCalled = 0;
    // Where the last return into it landed (0: none).
    uint64_t returnedTo = 0;
    // The level of exception nesting it runs in (DremixVal::levels).
    uint32_t level = 0;
    // The lowest stack pointer that the frames of its level outside it
    // (its callers up to the level's entry) may reach: the lowest of their
    // limits, a frame of unknown size reaching down to where it called.
    uint64_t outerFloor = kAllOnes;
};

struct AddressRange {
    uint64_t low;
    uint64_t high;
};

// A small direct-mapped cache: each slot keeps the key looked up last of
// those whose hash falls on it, with its value, which find makes on a miss.
template <typename Key, typename Value, size_t N>
class SlotCache {
    static_assert((N & (N - 1)) == 0, "a power of two of slots");

public:
    template <typename Find>
    Value Get(size_t hash, const Key &key, Find &&find)
    {
        Slot &slot = slots_[hash & (N - 1)];
        if (!slot.used || !(slot.key == key))
            slot = {true, key, find()};
        return slot.value;
    }

private:
    struct Slot {
        bool used = false;
        Key key{};
        Value value{};
    };
    std::array<Slot, N> slots_{};
};

struct DremixValProgram {
    SystemVal *system = nullptr;
    CallGraphAnalyzer *analyzer = nullptr;
    std::string path;
    uint64_t identifier = 0;
    std::vector<AddressRange> longjmpRanges, loggingRanges, allocationRanges;
    uint8_t dtrace = 0;
    std::map<uint64_t, DremixVal *> tasks;
    uint64_t loadOffset = 0;
    ST_LinkLabel *syscallLabel = nullptr;
    ST_LinkLabel *longjmpLabel = nullptr;
    ST_LinkLabel *setjmpLabel = nullptr;
    PatchTable *patchTable = nullptr;
    // The functions of the call graph by start address, and where each
    // label's code ends: a label reaches neither past its section's end nor
    // into a function that goes on past the label's end, whatever its size
    // says (newlib's strcmp.o gives strcmp, 8 bytes into its section, the
    // section's size); one that holds others whole keeps them (libgcc's
    // __aeabi_dsub goes on into __aeabi_dadd).
    std::map<uint64_t, ST_LinkLabel *> functionStarts;
    std::unordered_map<const ST_LinkLabel *, uint64_t> extentEnds;
    // What the call rules ask of each label they meet (see FactsOf): the
    // call graph and the symbol table do not change while the program runs.
    struct LabelFacts {
        STX_CallNode *node = nullptr;
        bool linkerStub = false;
        bool ifcc = false;
        bool pic = false;
        // Whether the function of node's name sets up the modes' stacks.
        bool stackSetUp = false;
        // The label's code is an indirect-branch helper (with or without
        // a node); a register save or restore helper of the architectures
        // that call them.
        bool indirectBranchHelper = false;
        bool saveRestoreHelper = false;
    };
    std::unordered_map<const ST_LinkLabel *, LabelFacts> labelFacts;
    // The call graph's nodes that stand for a function by name (whose
    // marks a search of arcs through them clears first), with the checks.
    std::vector<STX_CallNode *> byName;
    // Small caches in front of the look-ups that each step told makes:
    // FunctionAt and IsFunctionStart by address, ExtentEnd and FactsOf by
    // label, HasArc by caller and callee. What they stand for does not
    // change while the program runs.
    SlotCache<uint64_t, ST_LinkLabel *, 1024> functionAtCache;
    SlotCache<uint64_t, bool, 256> startCache;
    SlotCache<const ST_LinkLabel *, uint64_t, 256> extentCache;
    SlotCache<const ST_LinkLabel *, const LabelFacts *, 256> factsCache;
    SlotCache<std::pair<const STX_CallNode *, const STX_CallNode *>, bool, 256> arcCache;
    // The innermost function whose code holds each address, from where it
    // begins to hold it (null: none). A label that holds others whole
    // (libgcc's __gtdf2 holds __ltdf2 and __cmpdf2) leaves the code past
    // each inner start to the inner function.
    std::map<uint64_t, ST_LinkLabel *> innermost;
    // Where the functions begin that move the stack pointer back up into
    // an outer frame by design (longjmp, the unwinder's register restore):
    // a move above their entry that lands there is a stack switch, no
    // fault.
    std::set<uint64_t> switcherStarts;
    // Contexts that a switch into another one than it left began (a
    // scheduler starting a task), owned here.
    std::set<DremixVal *> contexts;
    // The contexts that a switch left, each to resume where a later
    // transfer lands in the range of stack it owns: by the top of that
    // range (DremixVal::stackTop) and by when each was suspended, oldest
    // first.
    std::multimap<uint64_t, DremixVal *> suspendedByTop;
    std::map<uint64_t, DremixVal *> suspendedByAge;
    // Those of them begun where a task ended (DremixVal::ended), by age.
    std::map<uint64_t, DremixVal *> endedByAge;
    uint64_t suspensions = 0;
    // Contexts begun so far (DremixVal::born).
    uint64_t births = 0;
    // Where the contexts wait that the validator no longer follows (those
    // dropped past the bound on suspended contexts, and those that went on
    // unchecked since, DremixVal::unchecked), by the PC and stack pointer
    // they resume with, each with the range of stack it owns. A return
    // there goes on unchecked rather than being taken for a new task in
    // the middle of a function.
    std::map<std::pair<uint64_t, uint64_t>, AddressRange> unfollowedWaiting;
    uint8_t dropSaid = 0;
    uint8_t unfollowedSaid = 0;
    // Each fault is said once for its place, whichever task or context
    // meets it, however often: calls without an arc by where they are made
    // and go; stacks above their entry's and frames past their size by the
    // function's entry; the worst case passed by the code where it is
    // passed and the handler (null: the program's) it counts for;
    // recursions past their bound by function; and the tasks and handlers
    // past the stack given for them by their function.
    std::set<std::pair<uint64_t, uint64_t>> missingArcs;
    std::set<uint64_t> deallocated, grewBeyondMax;
    std::set<std::pair<const void *, uint64_t>> grewBeyondProgram;
    std::set<ST_LinkLabel *> recursionReported;
    std::set<const void *> heldSaid;
    ~DremixValProgram();
};

// What the validator saw run last: its address and size, whether in
// Thumb state, and the stack pointer as it began. The next step's stack
// pointer tells whether it moved SP, and its code how.
struct Ran {
    uint64_t address = 0;
    int32_t size = 0;
    bool thumb = false;
    uint64_t sp = 0;
};

// Code outside the entry that set the stack pointer outright off the
// stack it runs on (below the running function's frame or above where its
// context began; in a handler, out of its frame): a scheduler about to
// start a task by an exception return, a handler loading another task's
// stack pointer or that of a stack for its body. The checks of the stack
// it runs on wait for the next transfer, which tells a switch of stacks
// (nothing to check) from a frame that grew or, in a handler, a stack of
// its own (checked then, at the lowest stack pointer it reached and
// where), or for the stack pointer to come back into the frame.
struct Transit {
    uint8_t on = 0;
    uint64_t lowSP = kAllOnes;
    uint64_t lowPC = 0;
    // The stack pointer the code had before it set it, and the one it set.
    uint64_t fromSP = 0;
    uint64_t setSP = 0;
};

// The running function has changed the processor mode, and with it the
// stack pointer to another mode's banked one, from homeSP, its own mode's:
// what the stack pointer does meanwhile is another mode's stack, no growth
// of the function's (a helper setting IRQ mode's stack, a scheduler's
// start setting a task's stack in System mode). The visit ends where a
// change of mode brings homeSP back, or an exception return switches; at
// any other transfer the function runs on the stack its mode has now, its
// frames moved there.
struct ModeVisit {
    uint8_t on = 0;
    uint64_t homeSP = 0;
};

// A function that moved the stack pointer above its entry's: reported at
// its next call or return unless that lands in an outer frame's code with
// the stack pointer within that frame where the function is one that
// switches stacks so by design (longjmp, the exception unwinder).
struct PendingDeallocation {
    uint8_t pending = 0;
    uint8_t switcher = 0;
    uint64_t initPC = 0;
    uint64_t pc = 0;
    const char *name = "";
};

// How far an exception's level has come: the step at its vector, the step
// after it, which decides the handler, then the handler's code (or code
// the validator cannot follow, until the exception returns).
enum Stage : uint8_t { kAtVector, kPastVector, kHandlerRuns, kUnfollowed };

// One level of exception nesting of a task: level 0 is the task's own
// code, and each exception the core enters adds one that its return
// removes. A level counts its own: its functions' instances, its worst case
// (the entry's, or the handler's from where the handler began) and what
// suspends that check.
struct Level {
    std::map<ST_LinkLabel *, int32_t> instances;
    uint64_t programLimit = kAllOnes;
    // The stack the level's entry (a task's first function, a handler) is
    // held to where the user gave its size ("maxstack" in the edits, a
    // user-stack frame): the stack pointer below which it has passed it,
    // and the size given.
    uint64_t heldLimit = kAllOnes;
    uint64_t heldSize = 0;
    // The handler runs on the stack of the code it interrupted (it changed
    // into that code's mode): the size given for it does not hold there,
    // and what it takes there (the interrupted context's registers it
    // saves) counts in that code's range of stack.
    uint8_t away = 0;
    // The innermost of the level's activations as it went onto that stack:
    // it and those outside it push and pop there the interrupted code's
    // registers, no frames of their own; what they call has its own.
    FuncActivation *awayFrom = nullptr;
    // The lowest stack pointer the level's code has run with: with the
    // entry's, the extent of the stack it uses.
    uint64_t lowestSP = kAllOnes;
    uint32_t unboundedOnStack = 0;
    uint32_t labelsPastBound = 0;
    // An exception's: its kind (as the core numbers the vectors), the mode
    // it interrupted (0: unknown), its vector, and the handler's
    // activation once it runs.
    uint32_t kind = 0;
    uint32_t interruptedMode = 0;
    // The mode the handler runs in (0: unknown), how far the level's frames
    // have been moved from the stack they began on, and how far they stood
    // moved when the handler last left each mode's stack (by the mode's
    // low four bits, where known): back on a stack it visited, they stand
    // as they did there, what it took of the other stack meanwhile no part
    // of this one.
    uint32_t mode = 0;
    int64_t moved = 0;
    uint16_t movedKnown = 0;
    int64_t movedAt[16] = {};
    Stage stage = kHandlerRuns;
    uint64_t vector = 0;
    int32_t vectorSize = 0;
    FuncActivation *handler = nullptr;
    // The context the exception interrupted, as it resumes: its innermost
    // activation, where it goes on and with which stack pointer, and what
    // the validator knew of its last instruction.
    FuncActivation *interrupted = nullptr;
    uint64_t resumePC = 0;
    uint64_t resumeSP = 0;
    struct {
        uint64_t prevPC = 0;
        uint32_t prevSize = 0;
        ST_LinkLabel *prevLabel = nullptr;
        uint32_t branchFlags = 0;
        uint32_t prevBranchFlags = 0;
        Ran ran;
        PendingDeallocation deallocation;
        Transit transit;
        ModeVisit visit;
        uint8_t spSet = 0;
    } saved;
};

struct DremixVal {
    DremixValProgram *program = nullptr;
    PrologueValidator *prologue = nullptr;
    SafeAddrVal *safeAddr = nullptr;
    uint64_t task = 0;
    FuncActivation *root = nullptr;
    FuncActivation *current = nullptr;
    uint64_t prevPC = 0;
    uint32_t prevSize = 0;
    ST_LinkLabel *prevLabel = nullptr;
    uint8_t lastCall = 0;
    uint8_t lastReturn = 0;
    Ran ran;
    // The root is newlib's start-up (DremixValIsStartUp).
    uint8_t startUpRoot = 0;
    uint32_t branchFlags = 0;
    uint32_t prevBranchFlags = 0;
    // The activations that expect a return to each address, outermost
    // first: a return is found without a walk of the activations, however
    // deep a misjudged call has made them.
    std::map<uint64_t, std::vector<FuncActivation *>> returnsTo;
    // Level 0 and the exceptions taken above it, innermost last.
    std::vector<Level> levels;
    // Whether the task's entry has called anything yet: until it does, a
    // stack pointer it sets outright is the task's initial one.
    uint8_t entryCalled = 0;
    PendingDeallocation deallocation;
    // Where a suspended context goes on: a switch to this PC on its stack
    // resumes it, with this stack pointer unless its stack was moved.
    uint64_t resumePC = 0;
    uint64_t resumeSP = 0;
    // While suspended: the range of stack it owns, from stackLow up to
    // stackTop, by whose top it is kept; when it was suspended; and the
    // handler whose exception left it, as the validator's lines name it
    // (empty: a switch without an exception), with the key it is said once
    // by.
    uint64_t stackLow = 0;
    uint64_t stackTop = 0;
    uint64_t suspendedAt = 0;
    std::string suspendedBy;
    const void *suspendedByKey = nullptr;
    // Exceptions taken inside the deepest one followed, not followed, and
    // whether that has been said.
    uint32_t unfollowedLevels = 0;
    uint8_t nestingReported = 0;
    uint8_t clusterReported = 0;
    // A context the validator does not follow (one returned to after it was
    // dropped): its own code goes unchecked, the handlers that interrupt
    // it are followed, and its switches are kept track of.
    uint8_t unchecked = 0;
    // When it was begun, against the program's other contexts
    // (DremixValProgram::births).
    uint64_t born = 0;
    // Begun where a task ended (EndTask: the scheduler's exit routine on
    // the dead task's stack): past the bound on suspended contexts, such
    // ones go first, unsaid, being no tasks the bound is for.
    uint8_t ended = 0;
    // Where its root function returns to as the task's end: the link
    // register as a switch began it (a scheduler's exit routine, planted
    // as the task's first return address); 0 where it could not be read.
    uint64_t firstReturn = 0;
    // Begun in the middle of its root function (where a switch landed and
    // nothing waited): that function's frame began above, where it is not
    // known, and the stack it gives back above its start is no fault.
    uint8_t beganInside = 0;
    Transit transit;
    ModeVisit visit;
    // The running code has set the stack pointer outright ("mov sp, rN",
    // "ldr sp, [rN]") since its last transfer: only then may a branch or a
    // return of its own be a switch (a start-up that raises its stack
    // pointer by "add sp, sp, #N" before it branches into main stays on
    // its stack).
    uint8_t spSet = 0;
    // The handlers said to leave this context's stack off, or to return
    // elsewhere than it was interrupted: once each.
    std::set<const void *> offStackSaid, elsewhereSaid;
    // What the room kept for levels is counted as (ChargeLevels).
    int64_t levelBytes = 0;
    ~DremixVal();
};

// An exception the core entered, as its hook gave it, until the next step
// follows it (OpenLevel): its kind, the stack pointers of the code it
// interrupted and of the handler, where the interrupted code goes on and
// the vector, as the processor runs them.
struct PendingEntry {
    uint32_t kind;
    uint64_t interruptedSp;
    uint64_t handlerSp;
    uint64_t resume;
    uint64_t vector;
};
// Exceptions entered at most between two steps; any past them nest
// unfollowed.
constexpr size_t kMaxPendingEntries = 8;

struct SystemVal {
    std::map<uint64_t, DremixValProgram *> programs;
    // Exceptions entered since the last step, oldest first: the next step
    // follows them, after the exception return that may come before them.
    std::vector<PendingEntry> entries;
    uint8_t checks = 0;
    // The validation's records could not be had under the memory ceiling:
    // said, and nothing more is followed.
    uint8_t outOfMemory = 0;
    // The program went where it has no code (Transfer::kWild): said, and
    // nothing more is followed while the run goes on.
    uint8_t stopped = 0;
    uint8_t debug = 0;
    uint8_t prologueval = 0;
    uint8_t safeaddrval = 0;
    FILE *eventLog = nullptr;
    std::string eventLogName;  // as "-sysval" gave it
    void *safeAddrRecord = nullptr;
    ~SystemVal();
};

// The validators of the program loaded last (null: none), and the one
// the steps go to.
extern SystemVal *systemVal;
extern DremixVal *dremixVal;
// Activations looked at to find where a return or a stack switch goes.
extern uint64_t searchSteps;
// The step followed last left nothing for the next one to settle
// (FollowCallOrReturn): a step after it at the same stack pointer, in the
// code of the function it runs past its first instruction, reached in
// sequence or by a plain branch, would make no transfer and change
// nothing but where the program is.
extern bool followedNone;
// Whether a step that made a transfer of this kind (none, a call or a
// return, followed in full) may leave nothing to settle: a stack switch,
// a switch of contexts and an exception's entry or return always do.
inline bool FollowsQuietly(Transfer kind)
{
    return kind == Transfer::kNone || kind == Transfer::kCall || kind == Transfer::kReturn;
}
// What the simulator may run untold (DremixValHostOps::quiet_steps): nothing
// from now until the next step is told.
void QuietOff();

// One step as the validator sees it: the instruction about to run, at
// address as the processor runs it and at pc in the program's own
// addresses (less the load offset), its size, and the stack pointer that
// the instruction before it left.
struct StepAt {
    uint64_t address;
    uint64_t pc;
    uint64_t sp;
    int32_t size;
    // A switch without an exception has landed here: the context it
    // resumed judges the step, and switches no further.
    bool switched = false;
};

// What the instruction run last did to the stack pointer, as the call and
// return rules see it (DecideStackStep): a stack in transit back in the
// running function's frame, whether it set the stack pointer outright,
// and the stack pointer it set outright as the entry's stack, below the
// running function's frame (a transit begins), as the stack an
// exception's handler goes on with its frames (the level moved by delta),
// or by a change of mode that begins or ends a visit of another mode
// (ModeVisit).
struct StackStep {
    uint8_t flushTransit = 0;
    // The instruction set the stack pointer outright (DremixVal::spSet);
    // where its code cannot be read, any change is taken for that.
    uint8_t setsOutright = 0;
    enum Kind : uint8_t { kKeep, kEntryStack, kBeginTransit, kMoveLevel, kBeginVisit, kEndVisit } kind = kKeep;
    int64_t delta = 0;
    // The mode a handler's change of mode went into (0: unknown).
    uint32_t mode = 0;
    // A handler's level moved onto another context's stack (the code it
    // interrupted, by a change into that code's mode): the size given for
    // the handler does not hold there.
    uint8_t away = 0;
    // The innermost of the level's activations as it went onto that stack:
    // it and those outside it push and pop there the interrupted code's
    // registers, no frames of their own; what they call has its own.
    FuncActivation *awayFrom = nullptr;
};

// Where a switch lands (FindLanding): back in the code that the same
// exception interrupted (self), in a suspended context (in its frame that
// holds the landing, or where it waits), or nowhere known: a new context
// begins there.
struct SwitchLanding {
    bool self = false;
    DremixVal *resumes = nullptr;
    FuncActivation *frame = nullptr;
};

// The code an exception interrupted, as its return may land there: where
// it waits, and the range of stack it owns.
struct SelfWait {
    uint64_t resumePC;
    uint64_t resumeSP;
    AddressRange used;
    // The frame of the function it waits at the first instruction of (0:
    // none, or in the middle of a function).
    uint64_t firstFrame;
};

// What DecideTransfer found the last instruction did: the transfer's kind,
// the frame a return or stack switch goes back to (null: the one the
// return address names), whether it is the current function's caller, and
// the label the program goes on in; what the instruction did to the stack
// pointer; a branch helper the program leaves first (with the stack
// pointer its caller must have, kAllOnes: not checked); another function's
// code that the running one goes on in as its own (a plain branch into
// it, running on into a label); and where an exception return lands.
struct Decision {
    Transfer kind = Transfer::kNone;
    FuncActivation *target = nullptr;
    bool toParent = false;
    ST_LinkLabel *label = nullptr;
    StackStep stack;
    bool leaveHelper = false;
    uint64_t leaveHelperSp = kAllOnes;
    ST_LinkLabel *goesOnIn = nullptr;
    uint64_t returnPC = 0;
    uint64_t returnSP = 0;
    // Where a switch lands, and whether an exception return made it; or a
    // plain transfer out of a handler, whose exception is left for good
    // (the handler goes on in another context, or back in the one it
    // interrupted but not by the exception's return).
    SwitchLanding landing;
    bool exceptionReturn = false;
    bool leavesHandler = false;
    // Exceptions entered before the step (Transfer::kExceptionEntry): the
    // transfer the code they interrupted made first, where it lands before
    // them (null: none to follow).
    std::shared_ptr<const Decision> before;
};

// dremixval.cpp
uint64_t LimitBelow(uint64_t sp, uint64_t need);
uint64_t Cut(uint64_t pc);
uint64_t LabelStart(const ST_LinkLabel *label);
const char *UseName(const ST_LinkLabel *label);
FunctionStackInfo *InfoOf(STX_CallNode *node);
FuncActivation *NewActivation(DremixVal *v, STX_CallNode *node, ST_LinkLabel *label, uint64_t pc, uint64_t sp,
                              FuncActivation *parent, bool branchHelper, bool ifcc, bool pic);
// A task's validator from pc with sp; entry says it is the program's own
// (whose worst case must be known), not a context a switch began.
DremixVal *CreateTaskValidator(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp, bool entry = true);
DremixVal *CreateUncheckedContext(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp);
// Whether pc, where the program goes on in label, holds no code the
// program is known to have: no function of the call graph, nor a section
// of code (where a linker's stub without a label is code).
bool NoCodeAt(DremixValProgram *p, ST_LinkLabel *label, uint64_t pc);
// The call graph's node of label (non-null) and what its names say, found
// once per label.
const DremixValProgram::LabelFacts &FactsOf(DremixValProgram *p, ST_LinkLabel *label);
// Whether a function of the call graph starts at pc (functionStarts).
bool IsFunctionStart(DremixValProgram *p, uint64_t pc);
void SetHeldLimit(DremixVal *v, Level &level, const FuncActivation *entry);
void SetExpectedReturn(DremixVal *v, FuncActivation *f, uint64_t address);
void ReleaseChain(DremixVal *v, FuncActivation *a);
bool InCode(DremixValProgram *p, const FuncActivation *f, uint64_t pc);
bool InExtent(DremixValProgram *p, const ST_LinkLabel *label, uint64_t pc);
ST_LinkLabel *FunctionAt(DremixValProgram *p, uint64_t pc);
ST_LinkLabel *LabelAt(DremixVal *v, uint64_t pc);
void DumpCallStack(DremixVal *v, const char *event, uint64_t prevPC, uint64_t pc);
void MoveStack(DremixVal *v, int64_t delta);
void ResolveDeallocation(DremixVal *v, bool landed);
void ReportDeallocation(DremixVal *v, uint64_t initPC, const char *name, uint64_t pc);
void CheckStack(DremixVal *v, FuncActivation *f, uint64_t pc, uint64_t sp);
void CheckProgramLimit(DremixVal *v, uint64_t pc, uint64_t sp);
// A line of the validator's that is no error: it fails nothing.
void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The validation's records take bytes more of the host's memory (fewer
// where negative), counted with the simulated memory against its ceiling:
// false, said once, when they would pass it.
bool TakeRecordBytes(int64_t bytes);
// Counts the room v keeps for its levels, after a level is opened or that
// room is given back.
void ChargeLevels(DremixVal *v);

// dremixval_transfers.cpp
// The instruction the processor runs at address, as the simulator reads it
// (0: none).
uint32_t CodeAt(uint64_t address, bool thumb);
Decision DecideTransfer(DremixVal *v, const StepAt &at);
// Follows the transfer decided for the step: the context that goes on.
DremixVal *FollowDecision(DremixVal *v, const Decision &d, const StepAt &at);
// Follows a call, a return, a stack switch or none (the running function
// goes on) within the running context, then checks the stacks.
void FollowCallOrReturn(DremixVal *v, const Decision &d, const StepAt &at);
void SetEntryStack(DremixVal *v, uint64_t sp);
SelfWait InterruptedWait(const DremixVal *v);
// Pops the activations of v's innermost level from the current one up to
// target, which goes on as current (its call returned): how many functions
// went (helpers that only branch not counted), the stack pointer where the
// last one was called, and where the mode-stack set-up among them began
// (kAllOnes: none).
struct Popped {
    uint64_t calledFromSP = kAllOnes;
    uint64_t setUpEntrySP = kAllOnes;
    uint32_t functions = 0;
};
Popped PopTo(DremixVal *v, FuncActivation *target);
// Checks what a stack in transit reached, now that a transfer of the
// code's own (adopted: in a handler, a stack of its own) or the stack
// pointer back in the frame shows it was no switch.
void FlushTransit(DremixVal *v, bool adopted);

// dremixval_contexts.cpp
uint64_t FrameOf(const FuncActivation *f);
// The range of stack a context owns: from where it began (or where it
// waits, if higher) down to the lowest its own code reached (or where it
// waits, if lower).
AddressRange StackUsed(const DremixVal *v);
bool Holds(const AddressRange &range, uint64_t sp);
// Where a transfer to pc with sp lands (see SwitchLanding): self, where
// an exception's return may land in the code it interrupted, is taken
// first where it waits there (at the interrupted instruction or the one
// after it) with sp in its range, or anywhere in the middle of a function
// with any sp; then a suspended context whose range holds sp and that
// waits at pc (the innermost where several do); then self where sp is the
// one it was interrupted with; then, in the middle of a function, the
// frame of a suspended context whose code holds pc and whose range holds
// sp, or a context that waits there whatever its stack (the one suspended
// last). Otherwise nowhere: a new context begins. Reads only.
SwitchLanding FindLanding(DremixValProgram *p, uint64_t pc, uint64_t sp, const SelfWait *self);
void SayStackLeftOff(DremixVal *v, const std::string &handler, const void *handlerKey, const std::string &task,
                     uint64_t sp, uint64_t resumeSP);
// The mode bits of the mode the processor runs in, and of the one the
// exception taken last interrupted (as its handler's saved status says):
// 0 where they cannot be read.
uint32_t CurrentModeBits();
uint32_t InterruptedModeBits();
void WaitAtInnermostReturn(DremixVal *v);
// Takes a context out of those kept suspended (none: nothing done), as it
// runs again by other means than a switch the validator followed.
void Unsuspend(DremixValProgram *p, DremixVal *v);
DremixVal *SwitchTo(DremixVal *v, const SwitchLanding &landing, uint64_t pc, uint64_t sp);
DremixVal *EndTask(DremixVal *v, uint64_t pc, uint64_t sp);

// dremixval_exceptions.cpp
const char *ExceptionName(uint32_t kind);
void FollowVector(DremixVal *v, uint64_t pc, uint64_t sp, int32_t size);
bool LeavesResetVector(const DremixVal *v, uint64_t pc);
DremixVal *EnterFromResetVector(DremixVal *v, uint64_t address, uint64_t sp);
// The exception return the instruction run last made, going on at pc with
// sp: the interrupted context resuming, or a switch (and where it lands);
// d's kind and landing.
void DecideExceptionReturn(DremixVal *v, uint64_t pc, uint64_t sp, Decision *d);
// Opens the level of an exception entered (or counts it unfollowed, past
// the deepest followed).
void OpenLevel(DremixVal *v, const PendingEntry &entry);
// The innermost level left, the interrupted code's state back: what the
// lines name the handler and the code by, and where that code waits.
struct LeftLevel {
    std::string handler;
    const void *handlerKey = nullptr;
    std::string interrupted;
    uint64_t resumePC = 0;
    uint64_t resumeSP = 0;
};
LeftLevel LeaveLevel(DremixVal *v);
// The code a level left goes on at pc with sp, where the landing says:
// in one of its frames, or where it waits, its stack left off where sp
// is not the one it was interrupted with (said once for the handler).
void ResumeInterrupted(DremixVal *v, const LeftLevel &left, const SwitchLanding &landing, uint64_t pc, uint64_t sp);
// The code a level left waits where it was interrupted, and the switch
// goes where the landing says.
DremixVal *SwitchOutOfLevel(DremixVal *v, const LeftLevel &left, const SwitchLanding &landing, uint64_t pc,
                            uint64_t sp);
DremixVal *FollowExceptionReturn(DremixVal *v, const Decision &d);

// dremixval_explain.cpp
// Prints the unbounded recursive clusters that may explain the program's
// worst case passed at sp: those with a function on the current level's
// stack, unless a function there went past its own frame. Whether it
// printed any.
bool ExplainProgramLimit(DremixVal *v, uint64_t sp);

} // namespace dremixval_internal

#endif
