// Run-time stack-usage validation of the contexts a program switches
// between: a first task started by an exception return outside any
// exception, a handler that leaves the interrupted stack off, more
// suspended contexts than the validator keeps, returns that land on a
// label after their call, and the validation's own records against the
// memory ceiling.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stackuse/dremixval.h"
#include "symtab/dlakit/st_dlakit.h"

#include "dremixval_fixture.h"

namespace {

using namespace dremixval_fixture;

// A task's stack below main's, as a scheduler takes it from the heap.
constexpr uint64_t kLowTaskSp = 0x18000;

class DremixValContexts : public DremixValTest {
protected:
    // main calls mid, which pushes 8 and starts the task with an exception
    // return outside any exception: its code at mid + 4 (setting the
    // stack pointer, "mov sp, r0" or a change of mode), then a pop of the
    // task's registers at mid + 8, then the return at mid + 12 to the task
    // with taskSp.
    void StartTaskFromMid(uint32_t setsSp, uint64_t taskSp)
    {
        fakeCode = {{kMid + 4, setsSp},
                    {kMid + 8, 0xE8BD5FFF},  // pop {r0-r12, lr}
                    {kTask, 0xE92D4FF0}};    // the task's push {r4-r11, lr}
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Step(kMid + 8, taskSp - 56);
        Step(kMid + 12, taskSp);
        DremixValExceptionReturn();  // "rfeia sp!", "subs pc, lr, #4"
        DremixValStep(kTask, taskSp, 0, 4);
    }
};

// A scheduler starts its first task from a function, with no exception
// taken: it switches to the task's stack ("cps #0x1f; mov sp, r0", or
// nothing where the return itself brings the stack pointer) and returns
// into the task. The task begins as an entry point of its own on the
// stack it finds: its frame counts from there and its calls are checked
// against its own arcs; the function that started it is no caller, and
// the stack it set is no growth of its frame.
TEST_F(DremixValContexts, FirstTaskStartedByAnExceptionReturnIsAContextOfItsOwn)
{
    WriteProgram(ExceptionProgram());
    UseFakeCode();
    const struct {
        const char *name;
        uint32_t setsSp;
        uint64_t taskSp;
        uint64_t taskPush;  // the task's frame is 8
        uint64_t callee;    // the task has an arc to leaf only
        std::vector<std::string> errors;
    } cases[] = {
        {"mov sp, r0 to a stack below", 0xE1A0D000, kLowTaskSp, 8, kLeaf, {}},
        {"cps #0x1f to a stack below", 0xF102001F, kLowTaskSp, 8, kLeaf, {}},
        {"mov sp, r0 to a stack above", 0xE1A0D000, kTaskSp, 8, kLeaf, {}},
        {"the task's call it has no arc for", 0xE1A0D000, kLowTaskSp, 8, kMid,
         {"debug info missing arc from caller task (0x8264) to callee mid (0x8040)"}},
        {"the task past its frame", 0xE1A0D000, kLowTaskSp, 40, kLeaf,
         {"stack grew beyond maxStack value 8 for task at 0x8264",
          "stack grew beyond max expected value for program in task at 0x8264",
          "stack grew beyond max expected value for program in leaf at 0x8060"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        StartTaskFromMid(c.setsSp, c.taskSp);
        Step(kTask + 4, c.taskSp - c.taskPush);
        Step(c.callee, c.taskSp - c.taskPush, 'c');
        Step(c.callee + 4, c.taskSp - c.taskPush - 8);
        Step(kTask + 8, c.taskSp - c.taskPush, 'r');
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A handler that returns to the interrupted code, where it was, with
// another stack pointer on that code's own stack has left it off: said
// once for the handler and the code, with the difference, and the code
// goes on from there unreported. A return with the interrupted stack
// pointer to another place is said once as well, but fails nothing; one
// to the instruction after the interrupted one (a handler stepping over
// it) is no other place.
TEST_F(DremixValContexts, HandlerLeavingTheInterruptedStackOffIsSaid)
{
    WriteProgram(ExceptionProgram());
    const struct {
        const char *name;
        int64_t off;       // the stack pointer returned with, against the interrupted one
        uint64_t landing;  // against the interrupted instruction
        std::vector<std::string> errors;
        const char *said;  // a line that fails nothing
    } cases[] = {
        {"clean", 0, 0, {}, nullptr},
        {"two words left on the stack", -8, 0,
         {"IRQ handler irq left the stack of main 8 bytes below where the exception came (stack pointer 0x1ffe0, "
          "was 0x1ffe8)"},
         nullptr},
        {"a word popped off the stack", 4, 0,
         {"IRQ handler irq left the stack of main 4 bytes above where the exception came (stack pointer 0x1ffec, "
          "was 0x1ffe8)"},
         nullptr},
        {"the instruction after the interrupted one", 0, 4, {}, nullptr},
        {"another place", 0, 8, {},
         "dremixval: IRQ handler irq returned to 0x8054 with the stack pointer it interrupted, where the "
         "interrupted code was at 0x804c\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        uint64_t sp = kSp - 24;
        for (int turn = 0; turn < 3; ++turn) {
            Interrupt(6, kMid + 12, sp, kIrqSp, kIrq);
            Step(kIrq + 4, kIrqSp - 24);
            Step(kIrq + 8, kIrqSp);
            sp += uint64_t(turn == 0 ? c.off : 0);
            ReturnTo(kMid + 12 + c.landing, sp);
        }
        // mid pops its frame and returns, off as the handler left it.
        Step(kMid + 16 + c.landing, kSp - 16 + uint64_t(c.off));
        Step(kMain + 12, kSp - 16 + uint64_t(c.off), 'r');
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        if (c.said)
            EXPECT_EQ(Count(captured, c.said), 1u) << captured;
        else
            EXPECT_EQ(Count(captured, "returned to 0x"), 0u) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A scheduler of more tasks than the validator keeps suspended, each task
// started and then resumed in turn, round after round, pushing and
// popping as it goes: the first one dropped is said once, a return to one
// of those dropped once, and they go on unchecked rather than as new tasks
// begun in the middle of their code (whose pop would go above where they
// began); the contexts kept stay bounded, and a task begun afresh is
// followed (its call it has no arc for is reported).
TEST_F(DremixValContexts, MoreTasksThanTheBoundGoOnUncheckedPastIt)
{
    WriteProgram(ExceptionProgram());
    Create();
    constexpr size_t kTasks = 1100;
    auto taskSp = [](size_t t) { return kTaskSp + 0x200000 - 0x100 * uint64_t(t); };
    std::vector<uint64_t> taskPc(kTasks, kTask), taskSpNow(kTasks);
    uint64_t pc = kMain + 4, sp = kSp;
    for (int round = 0; round < 3; ++round)
        for (size_t t = 0; t < kTasks; ++t) {
            Interrupt(6, pc, sp, kIrqSp, kIrq);
            Step(kIrq + 4, kIrqSp - 24);
            Step(kIrq + 8, kIrqSp);
            if (round == 0)
                taskSpNow[t] = taskSp(t);
            ReturnTo(taskPc[t], taskSpNow[t]);
            const uint64_t next = taskSpNow[t] == taskSp(t) ? taskSp(t) - 8 : taskSp(t);
            Step(taskPc[t] + 4, next);
            taskPc[t] += 4;
            taskSpNow[t] = next;
            pc = taskPc[t];
            sp = next;
        }
    EXPECT_FALSE(DremixValReportedErrors()) << captured;
    EXPECT_EQ(Count(captured, "dremixval: more than 1024 contexts are suspended at once"), 1u) << captured;
    EXPECT_EQ(Count(captured, "dremixval: a return to a context no longer followed"), 1u) << captured;
    EXPECT_LE(DremixValContextsKept(), 1026u);
    Interrupt(6, pc, sp, kIrqSp, kIrq);
    ReturnTo(kTask, kLowTaskSp);
    Step(kTask + 4, kLowTaskSp - 8);
    Step(kMid, kLowTaskSp - 8, 'c');
    EXPECT_EQ(Errors(captured),
              std::vector<std::string>{"debug info missing arc from caller task (0x8264) to callee mid (0x8040)"})
        << captured;
}

// Tasks resumed each round by another task's return at the instruction
// after the one they were interrupted at (a handler stepping over it),
// with the stack they were interrupted with: each is the task that waits
// there, not a new task begun in the middle of its function beside a
// stale one. With 700 tasks, fewer than the contexts kept, the bound is
// not said however many rounds they take, and no more contexts are kept
// than tasks run.
TEST_F(DremixValContexts, ContextsResumedAfterWhereTheyWaitAreNoNewOnes)
{
    WriteProgram(ExceptionProgram());
    Create();
    constexpr size_t kTasks = 700;
    auto taskSp = [](size_t t) { return kTaskSp + 0x200000 - 0x100 * uint64_t(t); };
    std::vector<uint64_t> taskPc(kTasks, kTask);
    uint64_t pc = kMain + 4, sp = kSp;
    for (int round = 0; round < 4; ++round)
        for (size_t t = 0; t < kTasks; ++t) {
            Interrupt(6, pc, sp, kIrqSp, kIrq);
            Step(kIrq + 4, kIrqSp - 24);
            Step(kIrq + 8, kIrqSp);
            const uint64_t taskSpNow = round == 0 ? taskSp(t) : taskSp(t) - 8;
            ReturnTo(taskPc[t], taskSpNow);
            if (round == 0)
                Step(kTask + 4, taskSp(t) - 8);
            // Interrupted at the next instruction, resumed past it.
            pc = round == 0 ? kTask + 8 : taskPc[t] + 4;
            sp = taskSp(t) - 8;
            taskPc[t] = pc + 4;
        }
    EXPECT_FALSE(DremixValReportedErrors()) << captured;
    EXPECT_EQ(Count(captured, "contexts are suspended at once"), 0u) << captured;
    EXPECT_LE(DremixValContextsKept(), kTasks);
}

// A switch made without an exception, as a cooperative scheduler makes it
// by a plain function ("push {r4-r11, lr}; str sp, [r0]; mov sp, r1; pop
// {r4-r11, pc}"): mid, called from main, switches to a task never run,
// which begins as a context of its own; the task's callee switches back,
// returning into main as mid's return (main resumes where it started the
// scheduler); main's next switch resumes the task, whose callee returns.
// The task's function then returns where no caller waits: the task ends,
// and the routine it lands in (fact, its exit routine) begins on the
// stack it finds. Each with the fault it must still catch: the task past
// its frame, or returning with its stack pointer above where it began.
TEST_F(DremixValContexts, SwitchesWithoutAnExceptionAndTasksThatEnd)
{
    WriteProgram(ExceptionProgram());
    UseFakeCode();
    fakeCode = {{kMid + 4, 0xE1A0D001},    // mov sp, r1
                {kLeaf + 4, 0xE1A0D001}};  // mov sp, r1
    const struct {
        const char *name;
        uint64_t taskPushes;  // before its return (its frame is 8)
        uint64_t returnedAbove;
        std::vector<std::string> errors;
    } cases[] = {
        {"clean", 0, 0, {}},
        {"the task past its frame", 40,
         0,
         {"stack grew beyond maxStack value 8 for task at 0x826c",
          "stack grew beyond max expected value for program in task at 0x826c"}},
        {"the task returning above where it began", 0, 8, {"stack deallocated past initial sp val for task at 0x8270"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        IntoMid();
        // mid pushes, switches to the task's stack and pops into the task.
        Step(kMid + 4, kSp - 24);
        Step(kMid + 8, kLowTaskSp - 8);
        Step(kTask, kLowTaskSp, 'r');
        Step(kTask + 4, kLowTaskSp - 8);
        Step(kLeaf, kLowTaskSp - 8, 'c');
        // leaf switches back to where mid left main's stack.
        Step(kLeaf + 4, kLowTaskSp - 16);
        Step(kLeaf + 8, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        // main again: mid switches to the task, where its leaf left it.
        Step(kMain + 16, kSp - 16);
        Step(kMid, kSp - 16, 'c');
        Step(kMid + 4, kSp - 24);
        Step(kMid + 8, kLowTaskSp - 16);
        Step(kTask + 8, kLowTaskSp - 8, 'r');
        Step(kTask + 12, kLowTaskSp - 8 - c.taskPushes);
        Step(kTask + 16, kLowTaskSp + c.returnedAbove);
        Step(kFact, kLowTaskSp + c.returnedAbove, 'r');
        Step(kFact + 4, kLowTaskSp + c.returnedAbove - 8);
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        EXPECT_EQ(DremixValReportedErrors(), !c.errors.empty());
        DremixValDestroyAll();
        captured.clear();
    }
}

// Coroutines whose stacks lie in main's frame, as locals of main: main's
// switch (mid: "mov sp, r1; pop {pc}") lands inside main's own range at
// a function's start, where no frame of main's expects it, and a context
// of its own begins there, nested in main's range; the coroutine's
// switch back (leaf) lands where main waits, and main's next switch where
// the coroutine waits, each the innermost range holding the stack
// pointer. A coroutine begun later on the first one's stack, after it is
// done, ends it: the contexts kept do not grow. The faults it must still
// catch: the coroutine past its frame, said for it.
TEST_F(DremixValContexts, CoroutineStacksInMainsFrameAreContextsOfTheirOwn)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "main")
            proc.frameSize = 0x1000;
    WriteProgram(p);
    UseFakeCode();
    fakeCode = {{kMid + 4, 0xE1A0D001},    // mov sp, r1
                {kLeaf + 4, 0xE1A0D001}};  // mov sp, r1
    constexpr uint64_t kMainSp = kSp - 0x1000, kCoroTop = kSp - 0x100;
    for (uint64_t taskPush : {8, 40}) {
        SCOPED_TRACE(taskPush == 8 ? "clean" : "the coroutine past its frame");
        Create();
        // main lays out its frame, then mid switches to a coroutine never run.
        Step(kMain + 4, kMainSp);
        Step(kMain + 8, kMainSp);
        for (int round = 0; round < 3; ++round) {
            Step(kMid, kMainSp, 'c');
            Step(kMid + 4, kMainSp - 8);
            const uint64_t coroSp = round == 0 ? kCoroTop : kCoroTop - 8;
            Step(kMid + 8, coroSp - 4);
            if (round == 0) {
                Step(kTask, coroSp, 'r');
                Step(kTask + 4, kCoroTop - taskPush);
                Step(kTask + 8, kCoroTop - 8);
            } else {
                Step(kTask + 12, coroSp, 'r');  // leaf's return in the coroutine
                Step(kTask + 8, coroSp);
            }
            // The coroutine calls leaf, which switches back to main.
            Step(kLeaf, kCoroTop - 8, 'c');
            Step(kLeaf + 4, kCoroTop - 16);
            Step(kLeaf + 8, kMainSp - 4);
            Step(kMain + 12, kMainSp, 'r');
            Step(kMain + 8, kMainSp);
        }
        EXPECT_EQ(DremixValContextsKept(), 1u) << captured;
        // The coroutine done, another begins on its stack.
        Step(kMid, kMainSp, 'c');
        Step(kMid + 4, kMainSp - 8);
        Step(kMid + 8, kCoroTop - 4);
        Step(kTask, kCoroTop, 'r');
        Step(kTask + 4, kCoroTop - 8);
        EXPECT_EQ(DremixValContextsKept(), 1u) << captured;
        const std::vector<std::string> pastItsFrame = {
            "stack grew beyond maxStack value 8 for task at 0x8264",
            "stack grew beyond max expected value for program in task at 0x8264"};
        EXPECT_EQ(Errors(captured), taskPush == 8 ? std::vector<std::string>{} : pastItsFrame) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A change of mode sets another mode's banked stack pointer, no growth of
// the function that made it: a helper that sets IRQ mode's stack and comes
// back ("msr cpsr_c, #0xd2; ldr sp, =top; msr cpsr_c, #0xd3"), and an
// entry that runs its set-up (a call of mid) in its own mode and then
// calls mid again in System mode on a stack of its own ("msr cpsr_c,
// #0xdf; ldr sp, =top"), whose frames go on from there. Each with the
// fault it must still catch: the helper's stack pointer set below its
// frame once it is back in its mode, and mid past its frame on the System
// stack.
TEST_F(DremixValContexts, ModeVisitsAreNoGrowthOfTheFunction)
{
    UseFakeCode();
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "with the fault" : "clean");
        // The helper: mid's frame of 8 pushed, IRQ mode visited.
        fakeCode = {{kMid + 4, 0xE321F0D2},   // msr cpsr_c, #0xd2
                    {kMid + 8, 0xE59FD008},   // ldr sp, [pc, #8]
                    {kMid + 12, 0xE321F0D3},  // msr cpsr_c, #0xd3
                    {kMid + 16, 0xE1A0D000},  // mov sp, r0
                    {kMid + 20, 0xE1A0D001}}; // mov sp, r1
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Step(kMid + 8, 0);
        Step(kMid + 12, kIrqSp);
        Step(kMid + 16, kSp - 24);
        Step(kMid + 20, kSp - 24 - (fault ? 600 : 0));
        Step(kMid + 24, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        EXPECT_EQ(Errors(captured),
                  fault ? (std::vector<std::string>{"stack grew beyond maxStack value 8 for mid at 0x8054",
                                                    "stack grew beyond max expected value for program in mid at "
                                                    "0x8054"})
                        : std::vector<std::string>{})
            << captured;
        DremixValDestroyAll();
        captured.clear();

        // The entry: its set-up called in its mode, mid again in System mode.
        fakeCode = {{kMain + 12, 0xE321F0DF},  // msr cpsr_c, #0xdf
                    {kMain + 16, 0xE59FD008}}; // ldr sp, [pc, #8]
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        Step(kMain + 16, 0);
        Step(kMain + 20, kTaskSp);
        Step(kMid, kTaskSp, 'c');
        Step(kMid + 4, kTaskSp - (fault ? 40 : 8));
        Step(kMain + 24, kTaskSp, 'r');
        Step(kMain + 28, kTaskSp);
        EXPECT_EQ(Errors(captured),
                  fault ? (std::vector<std::string>{"stack grew beyond maxStack value 8 for mid at 0x8044",
                                                    "stack grew beyond max expected value for program in mid at "
                                                    "0x8044"})
                        : std::vector<std::string>{})
            << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A task or a handler whose function the user gave a size ("maxstack",
// written with the user-stack flag) is held to it, its frames all
// together: its callee's frame within its own size but past what is left
// of the size given is said once, naming the task or handler and where the
// stack went; within the size nothing is said.
TEST_F(DremixValContexts, TasksAndHandlersAreHeldToTheStackGivenForThem)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "irq" || proc.name == "task") {
            proc.frameSize = 64;
            proc.userStack = true;
        }
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "leaf")
            proc.frameSize = 200;
    WriteProgram(p);
    UseFakeCode();
    const struct {
        const char *name;
        bool handler;
        uint64_t leafUse;
        std::vector<std::string> errors;
    } cases[] = {
        {"a task within its size", false, 40, {}},
        {"a task past its size", false, 120,
         {"stack of task task grew beyond its maxstack value 64 in leaf at 0x8064"}},
        {"a handler within its size", true, 40, {}},
        {"a handler past its size", true, 120,
         {"stack of IRQ handler irq grew beyond its maxstack value 64 in leaf at 0x8064"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        if (c.handler) {
            IntoMid();
            Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
            Step(kIrq + 4, kIrqSp - 16);
            Step(kLeaf, kIrqSp - 16, 'c');
            Step(kLeaf + 4, kIrqSp - 16 - c.leafUse);
            Step(kIrq + 8, kIrqSp - 16, 'r');
            Step(kIrq + 12, kIrqSp);
            ReturnTo(kMid + 4, kSp - 16);
        } else {
            StartTaskFromMid(0xE1A0D000, kLowTaskSp);
            Step(kTask + 4, kLowTaskSp - 16);
            Step(kLeaf, kLowTaskSp - 16, 'c');
            Step(kLeaf + 4, kLowTaskSp - 16 - c.leafUse);
            Step(kTask + 8, kLowTaskSp - 16, 'r');
        }
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// Each fault is said once for its place, whichever context meets it: a
// handler past the stack given for it, interrupting main and then a task;
// a task's call that has no arc, made again by a task begun afresh on the
// same stack (the task restarted).
TEST_F(DremixValContexts, EachFaultIsSaidOnceForItsPlace)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs) {
        if (proc.name == "irq") {
            proc.frameSize = 64;
            proc.userStack = true;
        }
        if (proc.name == "leaf")
            proc.frameSize = 200;
    }
    WriteProgram(p);
    Create();
    // The handler, past its size where it interrupts main, then the task.
    auto pastItsSize = [this](uint64_t resume, uint64_t sp) {
        Interrupt(6, resume, sp, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 16);
        Step(kLeaf, kIrqSp - 16, 'c');
        Step(kLeaf + 4, kIrqSp - 16 - 120);
        Step(kIrq + 8, kIrqSp - 16, 'r');
        Step(kIrq + 12, kIrqSp);
    };
    Step(kMain + 4, kSp);
    pastItsSize(kMain + 8, kSp);
    ReturnTo(kTask, kLowTaskSp);
    Step(kTask + 4, kLowTaskSp - 8);
    pastItsSize(kTask + 4, kLowTaskSp - 8);
    ReturnTo(kTask + 4, kLowTaskSp - 8);
    // The task calls mid, and is started again on its stack, twice.
    for (int start = 0; start < 2; ++start) {
        Step(kMid, kLowTaskSp - 8, 'c');
        Interrupt(6, kMid + 4, kLowTaskSp - 8, kIrqSp, kIrq);
        ReturnTo(kTask, kLowTaskSp);
        Step(kTask + 4, kLowTaskSp - 8);
    }
    EXPECT_EQ(Errors(captured),
              (std::vector<std::string>{"stack of IRQ handler irq grew beyond its maxstack value 64 in leaf at 0x8064",
                                        "debug info missing arc from caller task (0x8264) to callee mid (0x8040)"}))
        << captured;
}

// A handler's size is its mode's stack's: a handler that changes mode to
// run its C part on the interrupted stack (a nested-interrupt wrapper) is
// not held to it there, but is on its own stack.
TEST_F(DremixValContexts, AHandlersSizeHoldsOnItsOwnStackOnly)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs) {
        if (proc.name == "irq") {
            proc.frameSize = 64;
            proc.userStack = true;
        }
        if (proc.name == "leaf")
            proc.frameSize = 200;
    }
    WriteProgram(p);
    UseFakeCode();
    for (bool changesMode : {true, false}) {
        SCOPED_TRACE(changesMode ? "on the interrupted stack" : "on its own stack");
        // msr cpsr_c, #0x13 to the interrupted stack; a plain instruction
        // otherwise.
        fakeCode = {{kIrq + 4, changesMode ? 0xE321F013u : 0xE1A00000u}};
        Create();
        IntoMid();
        Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 8);
        const uint64_t sp = changesMode ? kSp - 16 : kIrqSp - 8;
        Step(kIrq + 8, sp);
        Step(kLeaf, sp, 'c');
        Step(kLeaf + 4, sp - 120);
        Step(kIrq + 12, sp, 'r');
        EXPECT_EQ(Errors(captured),
                  changesMode ? std::vector<std::string>{}
                              : std::vector<std::string>{
                                    "stack of IRQ handler irq grew beyond its maxstack value 64 in leaf at 0x8064"})
            << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// Outside handlers and past its entry, a function whose stack pointer is
// set below its frame (ARMv4T's Thumb code lowers it so for alloca, "mov
// sp, r3") is checked at the lowest it reached, once the stack pointer is
// back in the frame or at its return; a switch by an exception return in
// between leaves nothing to check (FirstTaskStartedByAnExceptionReturn...).
TEST_F(DremixValContexts, AStackPointerSetBelowTheFrameIsCheckedAtTheNextTransfer)
{
    UseFakeCode();
    fakeCode = {{kMid + 4, 0xE1A0D003}};  // mov sp, r3
    for (bool backInFrame : {true, false}) {
        SCOPED_TRACE(backInFrame ? "back in the frame" : "returning");
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Step(kMid + 8, kSp - 24 - 600);
        Step(kMid + 12, kSp - 24 - 600);
        if (backInFrame)
            Step(kMid + 16, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        EXPECT_EQ(Errors(captured),
                  (std::vector<std::string>{"stack grew beyond maxStack value 8 for mid at 0x8048",
                                            "stack grew beyond max expected value for program in mid at 0x8048"}))
            << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A function ends with a call that never returns, and the next function
// follows it: a call through a pointer to that next function ("mov lr, pc;
// bx r3", which also notes a return) is a call, not a return to the
// function whose call ends there; a plain return there is a return.
TEST_F(DremixValContexts, ACallThroughAPointerPastACallThatNeverReturnsIsACall)
{
    Program p = ValProgram();
    Proc g{"g", 0x8300, 0x8310, {{40, 0}}};
    g.frameSize = 0;
    g.calls = {"die"};
    Proc h{"h", 0x8310, 0x8320, {{41, 0}}};
    h.frameSize = 16;
    Proc die{"die", 0x8320, 0x8340, {{42, 0}}};
    die.frameSize = 8;
    die.calls = {"<<unknown func ptr>>"};
    p.modules[0].procs.insert(p.modules[0].procs.end(), {g, h, die});
    p.modules[0].addressTaken = {"h"};
    WriteProgram(p);
    DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, 0x8300, kSp, 0, 0, nullptr, nullptr);
    captured.clear();
    Step(0x8300, kSp);
    Step(0x830c, kSp);
    Step(0x8320, kSp, 'c');  // bl die, the last instruction of g
    Step(0x8324, kSp - 8);
    DremixValNoteCall();     // bx r3 into h
    DremixValNoteReturn();
    DremixValNoteBranch();
    DremixValStep(0x8310, kSp - 8, 0, 4);
    Step(0x8314, kSp - 24);
    Step(0x8328, kSp - 8, 'r');
    EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
}

// A return to a function's first instruction, where a task may begin, is
// a task of the stack it lands on: the interrupted task's own where its
// range holds the stack pointer (from where it began down to the lowest
// its code reached, and, for the same exception's return, the frame the
// function is about to push: the stack left off, said), a task that waits
// there where its range holds it, and otherwise a task begun afresh,
// however near (a task of the same function on the stack right below the
// frame of one interrupted at its first instruction is a task of its
// own). In the middle of a function, where no task can begin, the same
// return goes back to the code it interrupted wherever the stack pointer
// lies, its stack left off.
TEST_F(DremixValContexts, WhereAReturnLandsIsTheTaskWhoseRangeHoldsIt)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "leaf")
            proc.frameSize = 64;
    WriteProgram(p);
    const std::string leftOff = "IRQ handler irq left the stack of task ";
    const struct {
        const char *name;
        uint64_t ranDown;  // how far below its start the task ran before
        uint64_t at;       // where it is interrupted and returned to
        uint64_t below;    // the stack pointer returned with, below the interrupted one
        bool waiting;      // a context suspended there before
        std::vector<std::string> errors;
    } cases[] = {
        {"a fresh task 128 bytes below", 0, kTask, 128, false, {}},
        {"a fresh task 16 bytes below, past the frame the task is to push", 0, kTask, 16, false, {}},
        {"8 bytes below, in the frame the task is to push", 0, kTask, 8, false,
         {leftOff + "8 bytes below where the exception came (stack pointer 0x17ff8, was 0x18000)"}},
        {"a context waiting 32 bytes below", 0, kTask, 32, true, {}},
        {"8 bytes below, in the range the task has used", 64, kTask, 8, false,
         {leftOff + "8 bytes below where the exception came (stack pointer 0x17ff8, was 0x18000)"}},
        {"64 bytes below, at the lowest the task has used", 64, kTask, 64, false,
         {leftOff + "64 bytes below where the exception came (stack pointer 0x17fc0, was 0x18000)"}},
        {"72 bytes below, past the range the task has used", 64, kTask, 72, false, {}},
        {"in the middle of its function, 4096 bytes below", 0, kTask + 8, 4096, false,
         {leftOff + "4096 bytes below where the exception came (stack pointer 0x17000, was 0x18000)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        if (c.waiting) {
            // A task suspended at the task's start, then main going on.
            Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
            ReturnTo(kTask, kLowTaskSp - c.below);
            Interrupt(6, kTask, kLowTaskSp - c.below, kIrqSp, kIrq);
            ReturnTo(kMain + 4, kSp);
        }
        Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
        ReturnTo(kTask, kLowTaskSp);
        if (c.ranDown) {
            // The task calls leaf, which takes its frame ("sub sp, sp,
            // #ranDown": the step after it goes on untold), and returns.
            UseFakeCode();
            fakeCode[kLeaf] = 0xE24DD000 | uint32_t(c.ranDown);
            Step(kTask + 4, kLowTaskSp);
            Step(kLeaf, kLowTaskSp, 'c');
            Step(kLeaf + 4, kLowTaskSp - c.ranDown);
            Step(kTask + 8, kLowTaskSp, 'r');
            Step(kTask + 12, kLowTaskSp);
            Step(kTask, kLowTaskSp, 'b');
        } else if (c.at != kTask) {
            Step(kTask + 4, kLowTaskSp);
            Step(c.at, kLowTaskSp);
        }
        Interrupt(6, c.at, kLowTaskSp, kIrqSp, kIrq);
        ReturnTo(c.at, kLowTaskSp - c.below);
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        DremixValDestroyAll();
        captured.clear();
        fakeCode.clear();
    }
}

// A tick that interrupts a task at a function's first instruction (that of
// leaf, right after its call, the task having run deeper before) and moves
// the task's stack pointer within the range of stack the task has used
// (8, 68 or 96 bytes down, or 8 up) before the task goes on: the task
// resumes as itself, at the same return or at a later one after main ran
// meanwhile; the move is said once, naming the handler whose exception
// suspended it, and the task goes on at its new stack pointer (leaf
// returns into it). Past that range, where a task begun afresh at leaf
// looks the same, a return there begins one, and nothing is said.
TEST_F(DremixValContexts, AStackMovedAtAFunctionsFirstInstructionIsSaidWithinItsRange)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "leaf" || proc.name == "task")
            proc.frameSize = 40;
    WriteProgram(p);
    auto said = [](int64_t off, uint64_t sp, uint64_t was) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "IRQ handler irq left the stack of task %lld bytes %s where the exception came (stack pointer "
                      "0x%llx, was 0x%llx)",
                      (long long)(off < 0 ? -off : off), off < 0 ? "below" : "above", (unsigned long long)sp,
                      (unsigned long long)was);
        return std::string(line);
    };
    for (int64_t off : {-8, -68, -96, 8, -200}) {
        for (bool later : {false, true}) {
            SCOPED_TRACE(std::to_string(off) + " bytes, " + (later ? "a later return" : "the same return"));
            Create();
            Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
            ReturnTo(kTask, kLowTaskSp);
            // The task's frame, and leaf's, called and returned: the task
            // has used 48 bytes.
            Step(kTask + 4, kLowTaskSp - 8);
            Step(kLeaf, kLowTaskSp - 8, 'c');
            Step(kLeaf + 4, kLowTaskSp - 48);
            Step(kTask + 8, kLowTaskSp - 8, 'r');
            Step(kTask + 12, kLowTaskSp - 8);
            Step(kLeaf, kLowTaskSp - 8, 'c');
            const uint64_t at = kLeaf, was = kLowTaskSp - 8;
            Interrupt(6, at, was, kIrqSp, kIrq);
            Step(kIrq + 4, kIrqSp - 24);
            Step(kIrq + 8, kIrqSp);
            if (later) {
                ReturnTo(kMain + 4, kSp);
                Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
            }
            const uint64_t sp = was + uint64_t(off);
            ReturnTo(at, sp);
            Step(kLeaf + 4, sp);
            Step(kTask + 16, sp, 'r');
            const bool inRange = sp >= kLowTaskSp - 48 && sp <= kLowTaskSp;
            EXPECT_EQ(Errors(captured),
                      inRange ? std::vector<std::string>{said(off, sp, was)} : std::vector<std::string>{})
                << captured;
            DremixValDestroyAll();
            captured.clear();
        }
    }
}

// A handler that changes mode to save the interrupted task's registers on
// the task's own stack ("srsdb sp!, #0x1f; cps #0x1f; push"), loads the
// stack pointer of another task and pops that one's registers, more of
// them (a VFP context: "vpop {d0-d15}"), before it returns ("rfeia sp!"):
// what it does on the other task's stack is the switch, no frame of its
// own, and the other task resumes as itself. A handler that pops two words
// too many has left that task's stack 8 bytes above where it was
// suspended: said once, naming the handler whose exception suspended it.
TEST_F(DremixValContexts, AHandlerSwitchingTasksOnTheirStacksGoesOnTheOthers)
{
    Program p = ExceptionProgram();
    for (Proc &proc : p.modules[0].procs)
        if (proc.name == "irq")
            proc.frameSize = 512;
    WriteProgram(p);
    UseFakeCode();
    fakeCode = {{kIrq + 4, 0xF102001F},    // cps #0x1f
                {kIrq + 8, 0xE92D5FFF},    // push {r0-r12, lr}
                {kIrq + 12, 0xE590D000},   // ldr sp, [r0]
                {kIrq + 16, 0xECBD0B20},   // vpop {d0-d15}
                {kIrq + 20, 0xE8BD5FFF},   // pop {r0-r12, lr}
                {kIrq + 24, 0xF8BD0A00}};  // rfeia sp!
    constexpr uint64_t kTaskA = kTaskSp, kTaskB = kLowTaskSp;
    for (uint64_t poppedTooMany : {0, 8}) {
        SCOPED_TRACE(poppedTooMany ? "two words popped too many" : "clean");
        Create();
        // Task A begins and is interrupted; task B begins.
        Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
        ReturnTo(kTask, kTaskA);
        Step(kTask + 4, kTaskA - 8);
        Interrupt(6, kTask + 8, kTaskA - 8, kIrqSp, kIrq);
        ReturnTo(kTask, kTaskB);
        Step(kTask + 4, kTaskB - 8);
        // B's registers saved on B's stack, A's (with a VFP context) back.
        Interrupt(6, kTask + 8, kTaskB - 8, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp);
        Step(kIrq + 8, kTaskB - 16);
        Step(kIrq + 12, kTaskB - 16 - 56);
        Step(kIrq + 16, kTaskA - 16 - 56 - 128);
        Step(kIrq + 20, kTaskA - 16 - 56 + poppedTooMany);
        Step(kIrq + 24, kTaskA - 16 + poppedTooMany);
        ReturnTo(kTask + 8, kTaskA - 8 + poppedTooMany);
        Step(kLeaf, kTaskA - 8 + poppedTooMany, 'c');
        const std::vector<std::string> poppedTooManySaid = {
            "IRQ handler irq left the stack of task 8 bytes above where the exception came (stack pointer 0x30000, "
            "was 0x2fff8)"};
        EXPECT_EQ(Errors(captured), poppedTooMany ? poppedTooManySaid : std::vector<std::string>{}) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// Tasks that end, each created anew on the stack of the last (a task
// deleted and another created in its memory) and each stopped elsewhere in
// its code, more of them than the contexts kept: the one whose stack was
// taken goes, so a task suspended long ago is still followed when it
// resumes (its call it has no arc for is reported), and nothing is said of
// the bound.
TEST_F(DremixValContexts, TasksEndingOnReusedStacksLeaveTheLiveOnesFollowed)
{
    constexpr uint64_t kWorker = 0x9000;
    Program p = ExceptionProgram();
    p.sections[0].end = 0xb000;
    Proc worker{"worker", kWorker, kWorker + 0x1200, {{43, 0}}};
    worker.frameSize = 8;
    p.modules[0].procs.push_back(worker);
    WriteProgram(p);
    UseFakeCode();
    fakeCode = {{kWorker, 0xE92D4001}, {kTask, 0xE92D4001}};  // push {r0, lr}
    Create();
    Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
    ReturnTo(kTask, kLowTaskSp);
    Step(kTask + 4, kLowTaskSp - 8);
    uint64_t pc = kTask + 4, sp = kLowTaskSp - 8;
    for (uint64_t t = 0; t < 1100; ++t) {
        Interrupt(6, pc, sp, kIrqSp, kIrq);
        ReturnTo(kWorker, kTaskSp);
        Step(kWorker + 4, kTaskSp - 8);
        Step(kWorker + 8 + 4 * t, kTaskSp - 8);
        pc = kWorker + 8 + 4 * t;
        sp = kTaskSp - 8;
    }
    Interrupt(6, pc, sp, kIrqSp, kIrq);
    ReturnTo(kTask + 4, kLowTaskSp - 8);
    Step(kMid, kLowTaskSp - 8, 'c');
    EXPECT_EQ(Errors(captured),
              std::vector<std::string>{"debug info missing arc from caller task (0x8264) to callee mid (0x8040)"})
        << captured;
    EXPECT_EQ(Count(captured, "more than 1024 contexts"), 0u) << captured;
    EXPECT_LE(DremixValContextsKept(), 4u);
}

// The link register that the processor gives a context that a switch
// begins (the register's number 14), 0 for the others. With
// contextsTestInIrq, the processor has taken an IRQ right at the switch:
// it is in IRQ mode (the CPSR, 40), whose link register (14 now) holds
// mid, having interrupted Supervisor mode (the IRQ's saved status, 45),
// whose link register (57) is the context's.
uint64_t contextsTestLr = 0;
bool contextsTestInIrq = false;

bool ContextsTestRegister(int32_t number, uint64_t *value)
{
    if (!contextsTestInIrq)
        *value = number == 14 ? contextsTestLr : 0;
    else
        *value = number == 40 ? 0x12 : number == 45 ? 0x13 : number == 57 ? contextsTestLr : number == 14 ? kMid : 0;
    return true;
}

// A task that a switch began returns from its function, where no caller
// waits, to the link register it began with (the scheduler's exit
// routine, fact here; in Thumb state with bit 0 set): the task's end,
// nothing said. Its return to another function, a return address smashed
// on its stack, is judged as any return: a call the graph has not (task to
// mid), said. Where the link register cannot be read, a return into a
// function that can begin is the task's end, as it was. A context begun
// in the middle of its function (a switch to a resume the validator did
// not match) is no task's entry: the link register holds whatever the
// code left there, not where the function returns, and its return into a
// function that can begin ends it as well. A task whose last call is a
// jump (a tail call) ends by that function's return to where it began.
// A task begun with an IRQ pending, taken before its first instruction,
// has its link register in the mode the IRQ interrupted, which is read
// there: its return to another function is said as well.
TEST_F(DremixValContexts, ATaskEndsOnlyByItsReturnToTheLinkRegisterItBeganWith)
{
    WriteProgram(ExceptionProgram());
    enum Begins { kAtItsStart, kMidFunction, kWithAnIrqPending };
    const struct {
        const char *name;
        uint64_t lr;
        bool readable;
        Begins begins;
        bool tailCall;  // its last call a jump (to leaf), whose return is the task's
        uint64_t returnTo;
        std::vector<std::string> errors;
    } cases[] = {
        {"into its exit routine", kFact, true, kAtItsStart, false, kFact, {}},
        {"into its exit routine, in Thumb state", kFact | 1, true, kAtItsStart, false, kFact, {}},
        {"into another function", kFact, true, kAtItsStart, false, kMid,
         {"debug info missing arc from caller task (0x826c) to callee mid (0x8040)"}},
        {"into another function, the link register unread", kFact, false, kAtItsStart, false, kMid, {}},
        {"begun mid-function, into another function", kFact, true, kMidFunction, false, kMid, {}},
        {"begun with an IRQ pending, into another function", kFact, true, kWithAnIrqPending, false, kMid,
         {"debug info missing arc from caller task (0x826c) to callee mid (0x8040)"}},
        {"by a tail call, into its exit routine", kFact, true, kAtItsStart, true, kFact, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        contextsTestLr = c.lr;
        contextsTestInIrq = c.begins == kWithAnIrqPending;
        dremixval_host.read_register = c.readable ? ContextsTestRegister : nullptr;
        Create();
        Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
        if (c.begins == kMidFunction) {
            ReturnTo(kTask + 8, kLowTaskSp - 8);
        } else {
            if (c.begins == kWithAnIrqPending) {
                DremixValNoteReturn();
                DremixValExceptionReturn();
                Interrupt(6, kTask, kLowTaskSp, kIrqSp, kIrq);
                contextsTestInIrq = false;
            }
            ReturnTo(kTask, kLowTaskSp);
            Step(kTask + 4, kLowTaskSp - 8);
            Step(kLeaf, kLowTaskSp - 8, 'c');
            Step(kTask + 8, kLowTaskSp - 8, 'r');
        }
        Step(kTask + 12, kLowTaskSp);
        if (c.tailCall) {
            Step(kLeaf, kLowTaskSp, 'b');
            Step(kLeaf + 4, kLowTaskSp - 8);
            Step(kLeaf + 8, kLowTaskSp);
        }
        Step(c.returnTo, kLowTaskSp, 'r');
        Step(c.returnTo + 4, kLowTaskSp - 8);
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// An exception taken as soon as a return switched to another task, before
// the task's first instruction: the task is the code it interrupts, and
// goes on as it when the exception returns.
TEST_F(DremixValContexts, AnExceptionRightAfterASwitchInterruptsTheTaskSwitchedTo)
{
    WriteProgram(ExceptionProgram());
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "the task's call it has no arc for" : "clean");
        Create();
        Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
        DremixValNoteReturn();
        DremixValExceptionReturn();
        Interrupt(6, kTask, kLowTaskSp, kIrqSp, kIrq);
        ReturnTo(kTask, kLowTaskSp);
        Step(kTask + 4, kLowTaskSp - 8);
        Step(fault ? kMid : kLeaf, kLowTaskSp - 8, 'c');
        EXPECT_EQ(Errors(captured),
                  fault ? std::vector<std::string>{"debug info missing arc from caller task (0x8264) to callee "
                                                   "mid (0x8040)"}
                        : std::vector<std::string>{})
            << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A task of a recursive function (fact), interrupted before its first
// instruction ran, resumes there: it goes on at its function's start
// where it began, no call of itself, and its return into its exit
// routine (mid here) is its end, nothing said. Resumed by the handler
// that interrupted it, or by a switch back from another task.
TEST_F(DremixValContexts, ARecursiveTaskInterruptedAtItsStartGetsNoLevelMore)
{
    WriteProgram(ExceptionProgram());
    for (bool viaOther : {false, true}) {
        SCOPED_TRACE(viaOther ? "resumed after another task ran" : "resumed by the handler");
        Create();
        Interrupt(6, kMain + 4, kSp, kIrqSp, kIrq);
        DremixValNoteReturn();
        DremixValExceptionReturn();
        Interrupt(6, kFact, kLowTaskSp, kIrqSp, kIrq);
        if (viaOther) {
            ReturnTo(kTask, kTaskSp);
            Step(kTask + 4, kTaskSp - 8);
            Interrupt(6, kTask + 8, kTaskSp - 8, kIrqSp, kIrq);
        }
        ReturnTo(kFact, kLowTaskSp);
        Step(kFact + 4, kLowTaskSp - 8);
        Step(kFact + 8, kLowTaskSp);
        Step(kMid, kLowTaskSp, 'r');
        EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A start-up without a C library calls main and is followed right after
// the call by a label of its own (the exit code): main's return lands on
// that label, and is a return; and with an instruction between, the
// start-up runs on into the label, which is no call.
TEST_F(DremixValContexts, ReturnsAndRunningOnIntoTheLabelAfterACall)
{
    Program p = ValProgram();
    Proc start{"start", 0x8300, 0x8310, {{40, 0}}};
    start.frameSize = 0;
    start.calls = {"main"};
    Proc exitCode{"exit_code", 0x8310, 0x8320, {{41, 0}}};
    exitCode.frameSize = 0;
    p.modules[0].procs.insert(p.modules[0].procs.end(), {start, exitCode});
    WriteProgram(p);
    for (uint64_t between : {0, 4}) {
        SCOPED_TRACE(between ? "an instruction between" : "the label right after the call");
        DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, 0x8300, kSp, 0, 0, nullptr, nullptr);
        captured.clear();
        Step(0x8300, kSp);
        Step(0x830c - between, kSp);  // "mov lr, pc" then "bx r3"
        Step(kMain, kSp, 'c');
        Step(kMain + 4, kSp - 16);
        Step(0x8310 - between, kSp, 'r');
        if (between)
            Step(0x8310, kSp);
        Step(0x8314, kSp);
        EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
        DremixValDestroyAll();
    }
}

// What the validation's records take counts with the simulated memory
// against its ceiling: a recursion without end takes more and more until
// the count is refused, and the run ends with one line that names the
// ceiling and the option that raises it; what a deep stack took is given
// back once it has gone again.
uint64_t chargedForTest = 0;
uint64_t allowedForTest = 0;

bool ChargeForTest(int64_t bytes)
{
    if (bytes < 0) {
        chargedForTest -= uint64_t(-bytes);
        return true;
    }
    if (chargedForTest + uint64_t(bytes) > allowedForTest)
        return false;
    chargedForTest += uint64_t(bytes);
    return true;
}

uint64_t CeilingForTest(void)
{
    return 64ull << 20;
}

// What the validator keeps of a context, a frame or a handler stays valid
// as long as anything refers to it, at every transfer that gives one up:
// a task's validator that the kernel's notice names while it waits for a
// switch back, then ends; a branch into data with an interrupt taken at
// the same step; a routine a handler calls that goes onto the interrupted
// code's stack and returns. Each goes on, said where it is a fault, with
// nothing read after it was given up (the sanitizers' builds check that).
TEST_F(DremixValContexts, WhatIsGivenUpIsNeverReadAfter)
{
    // main's validator, in mid, waits where an IRQ's return began a task
    // on a stack of its own, which has run an instruction.
    const auto TaskBeginsWhileMainWaits = [this] {
        captured.clear();
        WriteProgram(ExceptionProgram());
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Interrupt(6, kMid + 12, kSp - 24, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        Step(kIrq + 8, kIrqSp);
        ReturnTo(kTask, kLowTaskSp);
        Step(kTask + 4, kLowTaskSp - 8);
    };
    {
        SCOPED_TRACE("a waiting task's validator named by the kernel, which then ends");
        TaskBeginsWhileMainWaits();
        DremixValSwitchContext(0, 0, 0, 0, kMid + 12, kSp - 24);  // the kernel: task 0 runs again
        Step(kMid + 12, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        Step(kMain + 16, kSp);
        Step(kFact, 0x40000, 'r');  // main returns where no caller waits: its end
        Step(kFact + 4, 0x40000 - 8);
        Interrupt(6, kFact + 8, 0x40000 - 8, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        Step(kIrq + 8, kIrqSp);
        ReturnTo(kTask + 8, kLowTaskSp - 8);  // back to the task that began
        Step(kTask + 12, kLowTaskSp - 8);
        DremixValDestroyAll();
    }
    {
        SCOPED_TRACE("a waiting task's validator named by the kernel while the validation is off");
        TaskBeginsWhileMainWaits();
        DremixValDisable();
        DremixValSwitchContext(0, 0, 0, 0, kMid + 12, kSp - 24);
        DremixValEnable();
        Step(kMid + 12, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        Step(kMain + 16, kSp);
        EXPECT_EQ(Errors(captured), std::vector<std::string>{});
        DremixValDestroyAll();
    }
    {
        SCOPED_TRACE("a branch into data with an interrupt at once");
        captured.clear();
        WriteProgram(ExceptionProgram());
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        DremixValNoteBranch();
        DremixValExceptionEntry(6, kSp - 24, kIrqSp, 0x50000, 0x18);
        DremixValStep(0x18, kIrqSp, 0, 4);
        Step(kIrq, kIrqSp, 'b');
        const std::vector<std::string> errors = Errors(captured);
        ASSERT_EQ(errors.size(), 1u) << captured;
        EXPECT_NE(errors[0].find("to 0x50000, where it has no code"), std::string::npos) << captured;
        DremixValDestroyAll();
    }
    {
        SCOPED_TRACE("a handler's routine onto the interrupted stack and back");
        captured.clear();
        WriteProgram(ExceptionProgram());
        UseFakeCode();
        fakeCode = {{kLeaf, 0xE321F0DF}};  // msr cpsr_c, #0xdf
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Interrupt(6, kMid + 12, kSp - 24, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        Step(kLeaf, kIrqSp - 24, 'c');
        Step(kLeaf + 4, kSp - 24);      // onto the interrupted code's stack
        Step(kIrq + 8, kSp - 24, 'r');  // back in the handler, still there
        Step(kIrq + 12, kSp - 32);
        Step(kIrq + 16, kSp - 24);
        EXPECT_EQ(Errors(captured), std::vector<std::string>{});
        DremixValDestroyAll();
    }
}

TEST_F(DremixValContexts, RecordsCountAgainstTheMemoryCeiling)
{
    dremixval_host.charge_memory = ChargeForTest;
    dremixval_host.memory_ceiling = CeilingForTest;
    chargedForTest = 0;
    allowedForTest = 8ull << 20;
    Create();
    EXPECT_GT(chargedForTest, 0u);
    const uint64_t atStart = chargedForTest;
    // fact recursing 16,000 deep and back, its stack above address 0.
    Step(kMain + 8, kSp - 16);
    for (uint64_t d = 0; d < 16000; ++d)
        Step(kFact, kSp - 16 - 8 * d, 'c');
    EXPECT_GT(chargedForTest, atStart + 16000 * 64) << chargedForTest;
    for (uint64_t d = 16000; d-- > 1;)
        Step(kFact + 8, kSp - 16 - 8 * d, 'r');
    Step(kMain + 12, kSp - 16, 'r');
    EXPECT_LE(chargedForTest, atStart + (256u << 10)) << chargedForTest;

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gen_eprintf_hook = saved_;
            for (uint64_t d = 0; d < 1000000; ++d)
                Step(kFact, kSp - 16 - 8 * d, 'c');
        },
        ::testing::ExitedWithCode(1),
        "dremixval: error: the stack-usage validation's records and the simulated memory have reached the ceiling "
        "of 64 MiB at 0x8080; -memory_ceiling <MiB> before the program's name raises it");
    DremixValDestroyAll();
    EXPECT_EQ(chargedForTest, 0u);

    // Refused at the program's load already: said, and the run ends.
    allowedForTest = 0;
    EXPECT_EXIT(
        {
            gen_eprintf_hook = saved_;
            Create();
        },
        ::testing::ExitedWithCode(1), "have reached the ceiling of 64 MiB");
    dremixval_host.charge_memory = nullptr;
    dremixval_host.memory_ceiling = nullptr;
}

}  // namespace
