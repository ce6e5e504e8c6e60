// The run-time stack-usage validation's own state, shared by its source
// files: the validator of each task and program, the activations it
// follows, the levels of exception nesting, and the steps that the files
// call of one another (dremixval.cpp: the validators, calls, returns and
// stack checks; dremixval_exceptions.cpp: exception entries and returns).
// Not for use outside src/stackuse.
#ifndef OSTRIX_STACKUSE_DREMIXVAL_INTERNAL_H
#define OSTRIX_STACKUSE_DREMIXVAL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stackuse/cganalyzer.h"
#include "stackuse/pepatch.h"
#include "stackuse/safeaddrval.h"

namespace dremixval_internal {

constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr uint32_t kCall = 1, kReturn = 2, kBranch = 4, kDelayedReturn = 8;
// The instruction returned from an exception (DremixValExceptionReturn).
constexpr uint32_t kExceptionReturn = 16;
// The suspended contexts kept at most (DremixValProgram::suspended), and
// the exceptions followed at most one inside another.
constexpr size_t kMaxSuspended = 1024;
constexpr size_t kMaxLevels = 256;

struct PrologueValidator;
struct SystemVal;
struct DremixValProgram;
struct DremixVal;

struct FuncActivation {
    std::string name;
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
    // The level of exception nesting it runs in (DremixVal::levels).
    uint32_t level = 0;
};

struct AddressRange {
    uint64_t low;
    uint64_t high;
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
    std::map<const ST_LinkLabel *, uint64_t> extentEnds;
    const ST_LinkLabel *lastExtent = nullptr;
    uint64_t lastExtentEnd = 0;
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
    // Contexts that an exception return into another one than it
    // interrupted began (a scheduler starting a task), owned here; and the
    // contexts that such a return left, oldest first, each to resume where
    // an exception return comes back to it (DremixVal::resumePC).
    std::vector<DremixVal *> contexts, suspended;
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

// A function that moved the stack pointer above its entry's: reported at
// its next call or return unless that lands in an outer frame's code with
// the stack pointer within that frame where the function is one that
// switches stacks so by design (longjmp, the exception unwinder).
struct PendingDeallocation {
    uint8_t pending = 0;
    uint8_t switcher = 0;
    uint64_t initPC = 0;
    uint64_t pc = 0;
    std::string name;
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
    uint32_t unboundedOnStack = 0;
    uint32_t labelsPastBound = 0;
    // An exception's: its kind (as the core numbers the vectors), its
    // vector, and the handler's activation once it runs.
    uint32_t kind = 0;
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
    std::set<std::pair<uint64_t, uint64_t>> missingArcs;
    std::set<uint64_t> deallocated, grewBeyondMax, grewBeyondProgram;
    // Recursive functions reported past their bound: once each.
    std::set<ST_LinkLabel *> recursionReported;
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
    // Where a suspended context goes on: an exception return to this PC
    // with this stack pointer resumes it.
    uint64_t resumePC = 0;
    uint64_t resumeSP = 0;
    // Exceptions taken inside the deepest one followed, not followed, and
    // whether that has been said.
    uint32_t unfollowedLevels = 0;
    uint8_t nestingReported = 0;
    uint8_t clusterReported = 0;
    std::vector<STX_CallNode *> *byName = nullptr;
    ~DremixVal();
};

struct SystemVal {
    std::map<uint64_t, DremixValProgram *> programs;
    uint8_t checks = 0;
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

// dremixval.cpp
uint64_t LimitBelow(uint64_t sp, uint64_t need);
uint64_t Cut(uint64_t pc);
FunctionStackInfo *InfoOf(STX_CallNode *node);
FuncActivation *NewActivation(DremixVal *v, STX_CallNode *node, ST_LinkLabel *label, uint64_t pc, uint64_t sp,
                              FuncActivation *parent, bool branchHelper, bool ifcc, bool pic);
DremixVal *CreateTaskValidator(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp);
void ReleaseChain(DremixVal *v, FuncActivation *a);
bool InCode(DremixValProgram *p, const FuncActivation *f, uint64_t pc);
ST_LinkLabel *FunctionAt(DremixValProgram *p, uint64_t pc);
void DumpCallStack(DremixVal *v, const char *event, uint64_t prevPC, uint64_t pc);
void ResolveDeallocation(DremixVal *v, bool landed);
void CheckStack(DremixVal *v, FuncActivation *f, uint64_t pc, uint64_t sp);
void CheckProgramLimit(DremixVal *v, uint64_t pc, uint64_t sp);

// dremixval_exceptions.cpp
const char *ExceptionName(uint32_t kind);
void FollowVector(DremixVal *v, uint64_t pc, uint64_t sp, int32_t size);
bool LeavesResetVector(const DremixVal *v, uint64_t pc);
DremixVal *EnterFromResetVector(DremixVal *v, uint64_t address, uint64_t sp);
DremixVal *ReturnFromException(DremixVal *v, uint64_t pc, uint64_t sp);

} // namespace dremixval_internal

#endif
