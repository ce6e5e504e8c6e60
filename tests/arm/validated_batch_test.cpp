// The batch step under the stack-usage validation, against a stand-in for
// the validation that lets steps run untold after each step it is told
// of, at that step's stack pointer and inside a window of the code around
// it (past the window's first instruction; windows of two sizes, taken as
// a hash of the count of steps looked at says, so that a step may be let
// run untold under either of two), until a
// call or return is noted:
// every instruction is told once, by the step hook or afterwards in a
// count of untold steps, in order; the steps of one count all ran at the
// stack pointer of the first, so that only the last may have moved it, and
// inside the window last let; a
// step looked at that a branch, call or return went to is told so, with
// the same kinds noted (right after the steps up to it), as where the
// validation lets nothing run untold; the
// batch runs most instructions untold, and some as host code; and the
// registers and cycles are those of the run without the validation's
// hooks. ARM code with a loop around calls, Thumb-2 with a B as the last
// instruction of an IT block, and both with the stack pointer moved in
// every way inside straight runs of code.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "arm/arm_services.h"
#include "arm/batch_fixture.h"
#include "arm/jit.h"
#include "sim/simstate.h"

namespace {

// What the stand-in was told: a step looked at ('s', its address and
// stack pointer), steps run untold ('r', the last one's address, their
// count), a branch ('b'), a call ('c') or a return ('t') noted, an
// exception entered or returned from ('x').
// A step looked at also keeps the window it let steps run untold in.
struct Told {
    char kind;
    uint32_t address;
    uint32_t count;
    uint32_t sp = 0;
    uint32_t low = 0;
    uint32_t high = 0;
};
std::vector<Told> told;
// Steps looked at where the simulator's reports would name another
// instruction (sim_state.last_pc, which a report of the validation that
// ends the run gives).
uint32_t named_elsewhere = 0;
bool lets_run_untold = false;
uint32_t steps_looked_at = 0;
// The windows' sizes, taken by a hash of the steps looked at so far (and
// a seed); shifted: windows start at any word, not only at a multiple of
// their size.
std::vector<uint32_t> window_sizes = {64, 128};
uint32_t window_seed = 0;
bool window_shifted = false;

void StepLookedAt(uint32_t pc, uint32_t sp, uint32_t, int32_t)
{
    arm_stack_quiet = {};
    uint32_t low = 0, high = 0;
    if (lets_run_untold) {
        const uint32_t hash = (++steps_looked_at + window_seed) * 0x9E3779B1u;
        const uint32_t size = window_sizes[window_sizes.size() == 2 ? hash >> 31
                                                                    : (hash >> 16) % window_sizes.size()];
        const uint32_t shift = window_shifted ? ((hash >> 8) & 3) * 4 : 0;
        low = ((pc - shift) & ~(size - 1)) + shift;
        if (low > pc)
            low -= size;
        high = low + size;
        arm_stack_quiet = {1, uint8_t(ArmInThumbState() ? 1 : 0), low, high, sp};
    }
    told.push_back({'s', pc, 1, sp, low, high});
    if (sim_state.last_pc != pc)
        ++named_elsewhere;
}
void StepsRanUntold(uint32_t address, int32_t, uint32_t count)
{
    told.push_back({'r', address, count});
}
void BranchNoted()
{
    told.push_back({'b', 0, 0});
}

// A call, a return or an exception: nothing runs untold until the next
// step looked at.
void Transferred(char kind)
{
    told.push_back({kind, 0, 0});
    arm_stack_quiet = {};
}

void CallNoted()
{
    Transferred('c');
}

void ReturnNoted()
{
    Transferred('t');
}

void ExceptionEntered(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    Transferred('x');
}

void ExceptionReturned()
{
    Transferred('x');
}

// The kinds noted, as bits.
uint32_t NoteBit(char kind)
{
    switch (kind) {
    case 'b': return 1;
    case 'c': return 2;
    case 't': return 4;
    case 'x': return 8;
    default: return 0;
    }
}
bool UntoldWanted()
{
    return true;
}

class ValidatedBatchCore : public BatchTest {
protected:
    void TearDown() override
    {
        window_sizes = {64, 128};
        window_seed = 0;
        window_shifted = false;
        StandIn(false);
        arm_stack_quiet = {};
        told.clear();
        BatchTest::TearDown();
    }

    Outcome RunTold(const AsmProgram &program, bool untold, uint32_t model)
    {
        told.clear();
        named_elsewhere = 0;
        lets_run_untold = untold;
        steps_looked_at = 0;
        arm_stack_quiet = {};
        StandIn(true);
        const Outcome out = Run(program, true, false, false, model);
        StandIn(false);
        return out;
    }

    // The stand-in's hooks in the core's services, with the instructions
    // instrumented as under the validation; or neither.
    static void StandIn(bool on)
    {
        sim_state.debugflags[DF_instrumented_insts] = on ? 1 : 0;
        arm_services.stack_usage_step = on ? StepLookedAt : nullptr;
        arm_services.stack_usage_ran = on ? StepsRanUntold : nullptr;
        arm_services.stack_usage_quiet_wanted = on ? UntoldWanted : nullptr;
        arm_services.stack_usage_note_branch = on ? BranchNoted : nullptr;
        arm_services.stack_usage_note_call = on ? CallNoted : nullptr;
        arm_services.stack_usage_note_return = on ? ReturnNoted : nullptr;
        arm_services.stack_usage_exception_entry = on ? ExceptionEntered : nullptr;
        arm_services.stack_usage_exception_return = on ? ExceptionReturned : nullptr;
    }

    // The steps of a run that told each: per instruction in order, its
    // address, its stack pointer, and the kinds noted since the step
    // before (NoteBit).
    struct Steps {
        std::vector<uint32_t> address;
        std::vector<uint32_t> sp;
        std::vector<uint32_t> noted;
    };

    static Steps EachStep(const std::vector<Told> &events)
    {
        Steps steps;
        uint32_t noted = 0;
        for (const Told &t : events) {
            if (t.kind == 's') {
                steps.address.push_back(t.address);
                steps.sp.push_back(t.sp);
                steps.noted.push_back(noted);
                noted = 0;
            } else {
                noted |= NoteBit(t.kind);
            }
        }
        return steps;
    }

    static size_t StepsNoted(const Steps &steps, char kind)
    {
        return (size_t)std::count_if(steps.noted.begin(), steps.noted.end(),
                                     [kind](uint32_t n) { return (n & NoteBit(kind)) != 0; });
    }

    // The run that let steps run untold told of the same steps in the same
    // order as each: a count of untold steps ends at the same address, and
    // they all ran at one stack pointer; a step looked at is the same, and
    // the kinds noted since the step or count before are those noted
    // before it when each was told; and a kind noted comes where it was
    // noted before the next step (or where the run ended).
    static void ExpectSameSteps(const Steps &each, const std::vector<Told> &events)
    {
        size_t k = 0;
        uint32_t noted = 0;
        const Told *let = nullptr;
        for (const Told &t : events) {
            if (t.kind == 'r') {
                ASSERT_LE(k + t.count, each.address.size());
                EXPECT_EQ(each.address[k + t.count - 1], t.address) << "step " << k + t.count - 1;
                for (size_t j = k; j < k + t.count; j++) {
                    ASSERT_TRUE(let && each.address[j] > let->low && each.address[j] < let->high)
                        << "untold outside the window, step " << j << " at " << each.address[j];
                    ASSERT_EQ(each.sp[j], let->sp)
                        << "untold at another stack pointer, step " << j << " at "
                        << each.address[j];
                }
                k += t.count;
                noted = 0;
            } else if (t.kind == 's') {
                let = &t;
                ASSERT_LT(k, each.address.size());
                EXPECT_EQ(each.address[k], t.address) << "step " << k;
                EXPECT_EQ(each.noted[k], noted) << "step " << k << " at " << t.address;
                ++k;
                noted = 0;
            } else {
                const uint32_t bit = NoteBit(t.kind);
                EXPECT_TRUE(k == each.address.size() || (each.noted[k] & bit) != 0)
                    << "step " << k << " noted " << t.kind;
                noted |= bit;
                if (t.kind != 'b')
                    let = nullptr;
            }
        }
        EXPECT_EQ(k, each.address.size());
    }

    static uint64_t StepsTold(const std::vector<Told> &events, char kind)
    {
        uint64_t n = 0;
        for (const Told &t : events)
            n += t.kind == kind ? t.count : 0;
        return n;
    }

    // stack_moves: the code moves the stack pointer so often that the
    // validation is told of a good share of the steps.
    // host: where given, the instructions of the run with untold steps
    // that ran as host code.
    void ExpectToldAlike(const std::string &source, uint32_t model, const char *march,
                         bool stack_moves = false, uint64_t *host = nullptr)
    {
        const AsmProgram program = BuildProgram(source, march);
        ASSERT_TRUE(program.error.empty()) << program.error;
        const Outcome plain = Run(program, true, false, false, model);
        const Outcome each = RunTold(program, false, model);
        const std::vector<Told> each_told = told;
        const uint64_t translated_before = ArmInstructionsTranslated;
        const Outcome untold = RunTold(program, true, model);
        const uint64_t translated = ArmInstructionsTranslated - translated_before;
        if (host)
            *host = translated;
        RemoveProgram(program);
        for (const Outcome *out : {&each, &untold}) {
            for (uint32_t r = 0; r < 16; r++)
                EXPECT_EQ(out->regs[r], plain.regs[r]) << "r" << r;
            for (uint32_t k = 0; k < 4; k++)
                EXPECT_EQ(out->cycles[k], plain.cycles[k]) << "counter " << k;
            EXPECT_EQ(out->instructions, plain.instructions);
        }
        // Every instruction told once, looked at or in a count.
        EXPECT_EQ(StepsTold(each_told, 's'), each.instructions);
        EXPECT_EQ(named_elsewhere, 0u) << "steps looked at that a report would misplace";
        EXPECT_EQ(StepsTold(each_told, 'r'), 0u);
        EXPECT_EQ(StepsTold(told, 's') + StepsTold(told, 'r'), untold.instructions);
        EXPECT_LT(StepsTold(told, 's') * (stack_moves ? 1 : 3), untold.instructions)
            << "most run untold";
        if (ArmJitAvailable() && stack_moves) {
            EXPECT_GT(translated, 0u) << "run as host code";
        } else if (ArmJitAvailable()) {
            EXPECT_GT(translated * 4, untold.instructions) << "run as host code";
        }
        const Steps steps = EachStep(each_told);
        EXPECT_GT(StepsNoted(steps, 'b'), 50u);
        ExpectSameSteps(steps, told);
    }
};

TEST_F(ValidatedBatchCore, ArmLoopAroundCalls)
{
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #40
1:  add r0, r0, r1
    bl twice
    subs r1, r1, #1
    bne 1b
    mov r2, #100
2:  add r0, r0, #3
    eor r3, r0, r2
    subs r2, r2, #1
    bgt 2b
    b done
twice:
    push {r4, lr}
    mov r4, r0
    add r0, r4, r4, lsr #3
    pop {r4, pc}
)",
                    11, "armv5te");
}

// The straight code before a call (or a return) runs as host code: the
// call is told, but what comes before it in its block may run untold.
TEST_F(ValidatedBatchCore, ArmCodeBeforeACallRunsAsHostCode)
{
    if (!ArmJitAvailable())
        GTEST_SKIP() << "no host code on this host";
    uint64_t host = 0;
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #200
1:  add r0, r0, r1
    eor r3, r0, r1
    add r2, r2, r3
    orr r4, r2, r0
    sub r5, r4, r1
    add r0, r0, r5, lsr #2
    and r6, r0, #0xff
    add r2, r2, r6
    eor r0, r0, r2, lsl #1
    bl leaf
    subs r1, r1, #1
    bne 1b
    b done
leaf:
    add r0, r0, #1
    eor r2, r2, r0
    bx lr
)",
                    11, "armv5te", false, &host);
    // Nine instructions before the call, 200 times: a good share of them
    // as host code once their block has code, where the window let holds
    // the range its links keep (none where the block holds the call).
    EXPECT_GT(host, 200u * 4) << host;
}

// A routine that code in two modes calls by turns (a kernel's routine that
// its threads and its interrupt handler both call), which under the
// validation is entered from the step loop at each call: it keeps its host
// code for each mode's bank of registers rather than making it again at
// each change of mode, and runs as host code nearly every time.
TEST_F(ValidatedBatchCore, ARoutineCalledFromTwoModesByTurnsStaysInHostCode)
{
    if (!ArmJitAvailable())
        GTEST_SKIP() << "no host code on this host";
    window_sizes = {256};
    std::string body;
    for (int i = 0; i < 24; i++)
        body += i % 3 == 0 ? "    add r0, r0, r1\n"
                : i % 3 == 1 ? "    eor r2, r2, r0, lsl #1\n"
                             : "    sub r3, r3, r2, lsr #2\n";
    uint64_t host = 0;
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    msr cpsr_c, #0xD2
    ldr sp, =stack_top - 256
    msr cpsr_c, #0xD3
    mov r1, #300
1:  msr cpsr_c, #0xD2
    bl work
    msr cpsr_c, #0xD3
    bl work
    subs r1, r1, #1
    bne 1b
    b done
    .balign 256
work:
)" + body + R"(    bx lr
)",
                    11, "armv5te", false, &host);
    // 600 calls, each with 24 instructions past the first, which is told:
    // most of them as host code (where code is made again at each change
    // of mode after 16 runs without, about half).
    EXPECT_GT(host, 600u * 24 * 3 / 4) << host;
}

TEST_F(ValidatedBatchCore, Thumb2ItBlockEndingInABranch)
{
    thumb2 = true;
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    push {r4, lr}
    movs r0, #0
    movs r1, #90
1:  adds r0, r0, r1
    cmp r1, #40
    it gt
    bgt 3f
    adds r0, #1
    eor r4, r0, r1
3:  subs r1, #1
    bne 1b
    pop {r4, pc}
    .arm
)",
                    44, "armv7-a");
}

// Straight runs of code that move the stack pointer by every kind of
// instruction that has an inline case, between others that do not: a
// count of untold steps must end at each move.
TEST_F(ValidatedBatchCore, ArmStackMovedInsideStraightCode)
{
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #60
1:  add r0, r0, #1
    sub sp, sp, #32
    add r1, r1, r0
    str r0, [sp, #4]
    str r0, [sp, #-4]!
    add r1, r1, #2
    ldr r2, [sp], #4
    eor r3, r1, r2
    stmdb sp!, {r0, r1}
    add r3, r3, #1
    ldmia sp!, {r0, r1}
    mov r4, sp
    add r6, r6, r3
    add sp, r4, #8
    orr r6, r6, #1
    strd r0, r1, [sp, #-8]!
    add r7, r7, r6
    ldrd r0, r1, [sp], #8
    sub r7, r7, #1
    ldrh r2, [sp, #-4]!
    add r7, r7, r2
    strh r2, [sp], #4
    mov r2, #8
    add sp, sp, r2
    add r6, r6, #1
    ldr r2, =stack_top - 24
    ldr sp, [r2, #-4]
    str sp, [r2, #-4]
    add r6, r6, #1
    add sp, sp, #16
    add r6, r6, #1
    subs r5, r5, #1
    bne 1b
    b done
)",
                    11, "armv5te", true);
}

TEST_F(ValidatedBatchCore, Thumb2StackMovedInsideStraightCode)
{
    thumb2 = true;
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    movs r0, #0
    movs r1, #0
    movs r5, #60
1:  adds r0, #1
    push {r0, r1}
    adds r1, r0
    sub sp, #16
    adds r1, #2
    str r0, [sp, #-4]!
    eors r3, r1
    ldr r2, [sp], #4
    adds r3, #1
    add sp, #16
    adds r3, #1
    pop {r0, r1}
    mov r4, sp
    adds r6, r3
    mov sp, r4
    adds r6, #1
    add sp, sp, r6, lsl #0
    sub sp, sp, r6
    adds r6, #1
    ldrd r0, r1, [sp, #-8]!
    adds r7, r6
    strd r0, r1, [sp], #8
    adds r7, #1
    subs r5, #1
    bne 1b
    bx lr
    .arm
)",
                    44, "armv7-a", true);
}

// A loop whose first block ends in a B into the next window of 64 bytes,
// both inside one window of 128, after a call, on whose return the window
// is let anew, of either size in turn: host code that goes on from the
// first block into the second where the second was let (under a window of
// 128) must not where only the first is (under one of 64). (Before "done"
// room, so that no address of the loop shares the breakpoint filter's bit
// with it, which would cut blocks there.)
TEST_F(ValidatedBatchCore, ArmCodeGoesOnOnlyInsideTheWindowLet)
{
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r2, #0
    mov r5, #200
    b 1f
f:  bx lr
    .balign 128
    nop
    nop
    nop
    nop
    nop
    nop
    nop
1:  bl f
    add r0, r0, #1
    add r1, r1, r0
    eor r3, r1, r0
    b 2f
    .balign 64
    nop
2:  add r2, r2, r1
    orr r3, r3, r2
    subs r5, r5, #1
    bne 1b
    b done
    .ltorg
    .balign 128
    .space 104
)",
                    11, "armv5te");
}

// A block cut by its length right after a move of the stack pointer that
// moves it only once, at the 29th pass: code linked on from it while the
// move left the stack pointer where it was must not go on once it moves
// it. (Thumb code, so that the loop takes less than the 128 bytes after
// which an address shares the breakpoint filter's bit with "done", which
// would cut blocks there.)
TEST_F(ValidatedBatchCore, Thumb2CodeGoesOnFromNoMoveOfTheStackPointer)
{
    thumb2 = true;
    window_sizes = {4096};
    // Batches that go on, so that blocks start at the loop's start.
    standalone = true;
    std::string adds;
    for (int k = 0; k < 26; k++)
        adds += "    adds r0, #1\n";
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
    .balign 128
thumb_code:
    movs r0, #0
    movs r1, #0
    movs r5, #60
    mov r12, lr
    ldr r7, =stack_top - 8
    b 1f
    .balign 128
1:  lsrs r6, r5, #5
    lsls r6, r6, #3
    adds r4, r7, r6
)" + adds + R"(    mov sp, r4
    adds r1, r0
    subs r5, #1
    bne 1b
    bx r12
    .ltorg
    .arm
    .balign 128
    .space 72
)",
                    44, "armv7-a", true);
}

// A chain of host code whose last block takes none of its instructions (an
// unaligned load on a core without unaligned access, which the full step
// takes): the B into it is noted before that step, which is told of it.
TEST_F(ValidatedBatchCore, ArmChainEndsOnABlockThatRunsNothing)
{
    window_sizes = {4096};
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    ldr r8, =data
    mov r5, #200
    mov r0, #0
    mov r1, #0
    b 1f
    .balign 64
    nop
1:  add r0, r0, #1
    mov r9, r0, lsr #4
    and r9, r9, #1
    add r9, r8, r9
    b 2f
    .balign 64
    nop
2:  ldr r7, [r9]
    add r1, r1, r7
    subs r5, r5, #1
    bne 1b
    b done
)",
                    11, "armv5te");
}

// The validation ends the run at a step it looks at (as its report does
// under a debugger: the process stops): the run stops right after that
// instruction, as where every step is stepped alone, whether the batch
// told the validation of the step or the full step did.
uint32_t stop_at = 0;

void StepLookedAtStopping(uint32_t pc, uint32_t sp, uint32_t r1, int32_t length)
{
    StepLookedAt(pc, sp, r1, length);
    if (pc == stop_at)
        sim_process.status = StatException;
}

TEST_F(ValidatedBatchCore, TheValidationEndingTheRunStopsItAfterThatStep)
{
    const AsmProgram program = BuildProgram(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r5, #40
1:  bl f
    add r0, r0, #1
    subs r5, r5, #1
    bne 1b
    b done
f:  push {r4, lr}
target:
    add r4, r0, #3
    eor r0, r0, r4
    add r0, r0, #1
    pop {r4, pc}
)",
                                            "armv5te");
    ASSERT_TRUE(program.error.empty()) << program.error;
    stop_at = SymbolAddress(program, "target");
    ASSERT_NE(stop_at, 0u);
    // Where each slice starts after a stop: the PC and the instructions
    // run. Stepped alone, batched with every step told, batched with
    // steps let run untold.
    std::vector<std::pair<uint32_t, uint64_t>> stops[3];
    int which = 0;
    before_slice = [&](int) {
        if (sim_process.status == StatException)
            stops[which].push_back({ArmReadPc(), ArmInstructionCount});
    };
    stop_on_status = true;
    for (which = 0; which < 3; which++) {
        told.clear();
        lets_run_untold = which == 2;
        steps_looked_at = 0;
        arm_stack_quiet = {};
        StandIn(true);
        arm_services.stack_usage_step = StepLookedAtStopping;
        Run(program, which != 0, false, false, 11);
        StandIn(false);
    }
    stop_on_status = false;
    before_slice = nullptr;
    RemoveProgram(program);
    ASSERT_EQ(stops[0].size(), 40u);
    EXPECT_EQ(stops[1], stops[0]) << "each step told";
    EXPECT_EQ(stops[2], stops[0]) << "steps let run untold";
}

// A random program: a loop over segments of code that move the stack
// pointer in several ways, call helpers (by BL, a BL not taken, BLX and a
// BX to the next instruction) that return in every way, run instructions
// without an inline case, and leave by a forward branch (in Thumb code also one that
// ends an IT block), at random alignments; with an interrupt handler where
// timed.
std::string RandomProgram(std::mt19937 &rng, bool thumb, bool timed)
{
    const auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    const int segments = 6 + pick(10);
    const int alu_weight = 11 + pick(3) * 40;
    std::string s;
    if (timed)
        s += "    b start\n    b irq\n    b irq\nirq:\n    add r10, r10, #1\n"
             "    subs pc, lr, #4\nstart:\n    msr cpsr_c, #0x13\n";
    s += "    ldr sp, =stack_top - 64\n";
    if (thumb)
        s += "    ldr r6, =thumb_code + 1\n    blx r6\n    b done\n    .thumb\n    .balign 64\n"
             "    nop\nthumb_code:\n    mov r12, lr\n";
    s += "    movs r0, #1\n    movs r1, #2\n    movs r2, #3\n    movs r3, #4\n    movs r4, #5\n";
    s += "    movs r5, #" + std::to_string(100 + pick(150)) + "\n    b s0\n";
    // Helpers that return by BX LR, by a pop of the PC, by a load of it
    // and by a move into it.
    s += "helper:\n    adds r0, r0, #1\n    bx lr\n";
    s += "helper_pop:\n    push {r4, lr}\n    adds r4, r0, #1\n    pop {r4, pc}\n";
    s += "helper_load:\n    str lr, [sp, #-4]!\n    adds r0, r0, #2\n    ldr pc, [sp], #4\n";
    s += "helper_move:\n    adds r1, r1, #3\n    mov pc, lr\n";
    // An address of this code to branch or call to through a register.
    const std::string code_bit = thumb ? " + 1" : "";
    const char *alu[] = {"adds r0, r0, r1", "eors r1, r1, r2", "orrs r2, r2, r0",
                         "subs r3, r3, #1", "adds r4, r4, r3", "ands r2, r2, r1",
                         "mov r8, r0",      "add r9, r8, r1"};
    const std::string other[] = {
        "push {r0, r1}\n    adds r2, r2, #1\n    pop {r0, r1}",
        "sub sp, sp, #16\n    str r0, [sp, #4]\n    ldr r7, [sp, #4]\n    add sp, sp, #16",
        "str r0, [sp, #-4]!\n    adds r1, r1, #1\n    ldr r0, [sp], #4",
        "mov r7, sp\n    sub sp, sp, #8\n    adds r2, r2, r1\n    mov sp, r7",
        "str r1, [sp, #8]\n    ldr r7, [sp, #8]",
        "mrs r7, apsr",
        "bl helper",
        "cmp r0, r1\n    sub sp, sp, #8\n    add sp, sp, #8",
        "ldr r7, =0x12345",
        "bl helper_pop",
        "bl helper_load",
        "bl helper_move",
        "tst r0, #1\n    it ne\n    blne helper",
        "ldr r7, =helper" + code_bit + "\n    blx r7",
        "ldr r7, =1f" + code_bit + "\n    bx r7\n1:"};
    const int others = (int)(sizeof other / sizeof other[0]);
    for (int i = 0; i < segments; i++) {
        if (pick(3) == 0)
            s += "    .balign " + std::to_string(16 << pick(4)) + "\n";
        if (pick(3) == 0)
            s += "    nop\n";
        s += "s" + std::to_string(i) + ":\n";
        const int n = 1 + pick(i == 0 ? 4 : 40);
        for (int k = 0; k < n; k++) {
            const int what = pick(alu_weight + others);
            s += std::string("    ") + (what < alu_weight ? alu[pick(8)] : other[what - alu_weight]) +
                 "\n";
        }
        if (i + 1 < segments) {
            const std::string to = "s" + std::to_string(i + 1 + pick(segments - i - 1));
            switch (pick(5)) {
            case 0: s += "    b " + to + "\n"; break;
            case 1: s += "    tst r0, #1\n    bne " + to + "\n"; break;
            case 2: s += "    tst r1, #2\n    beq " + to + "\n"; break;
            case 3:
                if (thumb)
                    s += "    tst r2, #4\n    it ne\n    bne " + to + "\n";
                break;
            default: break;
            }
        }
    }
    s += "    subs r5, r5, #1\n    bne s0\n";
    s += thumb ? "    bx r12\n    .ltorg\n    .arm\n" : "    b done\n    .ltorg\n";
    return s;
}

// Random programs of either instruction set, each told of every step and
// let run untold under windows of random sizes at any word, in batches of
// random lengths, standalone or not, with or without an interrupt timer:
// the same registers as the run without the validation's hooks, and the
// same steps told (see ExpectSameSteps).
TEST_F(ValidatedBatchCore, RandomProgramsTellTheSameSteps)
{
    window_shifted = true;
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 31u}) {
        for (const bool thumb : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (thumb ? " Thumb-2" : " ARM"));
            std::mt19937 rng(seed);
            thumb2 = thumb;
            const bool timed = rng() % 2 == 0;
            static const std::vector<uint32_t> sizes[] = {
                {16, 32, 64, 128, 256}, {256, 4096}, {4096}, {64, 4096}, {128, 256, 512, 1024}};
            window_sizes = sizes[rng() % 5];
            const std::string source = RandomProgram(rng, thumb, timed);
            window_seed = seed * 7919u;
            slice = 1 + (int32_t)(rng() % 120);
            max_slices = 400000 / slice;
            standalone = rng() % 4 == 0;
            vectors = timed;
            irq_period = timed ? 40 + (int32_t)(rng() % 700) : 0;
            const AsmProgram program = BuildProgram(source, "armv7-a");
            ASSERT_TRUE(program.error.empty()) << program.error;
            const Outcome plain = Run(program, true, false, false, 44);
            const Outcome each = RunTold(program, false, 44);
            const std::vector<Told> each_told = told;
            const Outcome untold = RunTold(program, true, 44);
            RemoveProgram(program);
            for (uint32_t r = 0; r < 16; r++)
                ASSERT_EQ(untold.regs[r], plain.regs[r]) << "r" << r << "\n" << source;
            ASSERT_EQ(untold.regs[15], program.done) << source;
            ASSERT_EQ(each.instructions, untold.instructions);
            EXPECT_EQ(named_elsewhere, 0u) << "steps looked at that a report would misplace";
            ExpectSameSteps(EachStep(each_told), told);
            if (HasFailure()) {
                ADD_FAILURE() << source;
                return;
            }
        }
    }
}

} // namespace
