// The step loop's batches against instruction-by-instruction stepping: the
// same program on the real memory layer and decode cache, once with the
// core's batch step and once with every instruction stepped by the loop,
// must end in the same registers, memory, counts, cycles and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arm/arm_fixture.h"
#include "arm/arm_setup.h"
#include "arm/arm_vfp.h"
#include "arm/asm_runner.h"
#include "arm/jit.h"
#include "base/gen_switch.h"
#include "sim/armcore.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/simprocess.h"

namespace {

using armtest::AsmProgram;
using armtest::AsmToolsPresent;
using armtest::BuildProgram;
using armtest::RemoveProgram;

constexpr uint32_t kBase = armtest::kImageBase;

// The core's fetch as start-up installs it: through the decode cache.
void CachedFetch(uint32_t address, int32_t want_text, char *text)
{
    const int32_t size = JitDisasmFetch(
        address, ArmInThumbState() ? JIT_MODE_THUMB : JIT_MODE_ARM, text, want_text);
    if (size > 0)
        DisasmInstructionSize = size;
}

int32_t NoBatch(int32_t, bool) { return 0; }

// Translated execution on or off for as long as it lives.
class Translation {
public:
    explicit Translation(bool on)
    {
        GSwitch_RegisterAll();
        sw_ = GSwitch_Find("ArmTranslation");
        if (sw_) {
            saved_ = sw_->value;
            GSwitch_Set(sw_, on ? 1 : 0, GSW_SOURCE_RUNTIME);
        }
    }
    ~Translation()
    {
        if (sw_)
            GSwitch_Set(sw_, saved_, GSW_SOURCE_RUNTIME);
    }
    bool found() const { return sw_ != nullptr; }

private:
    GSwitch *sw_;
    uint8_t saved_ = 0;
};

// What a run leaves behind.
struct Outcome {
    uint32_t regs[16] = {};
    uint32_t cpsr = 0;
    uint32_t banked[8] = {};
    uint64_t cycles[4] = {};
    uint32_t instructions = 0;
    int32_t timer_count = 0;
    int32_t insts_cpu = 0;
    int32_t insts_fpu = 0;
    uint64_t vfp[16] = {};
    int32_t status = 0;
    std::vector<uint8_t> image;
    std::string reports;
    int late_hits = 0;
};

class BatchTest : public ArmCoreTest {
protected:
    void SetUp() override
    {
        ArmCoreTest::SetUp();
        if (!AsmToolsPresent())
            GTEST_SKIP() << "cross assembler not installed";
        ArmTargetSetup();
    }

    void TearDown() override
    {
        JitDisasmCacheOff();
        ClearBreakpointList();
        ClearRomRegions();
        FreeProcess(SIM_PROCESS_ID);
        ResetArmCoreOps();
        ArmFpuType = ARM_FPU_NONE;
        sim_check_stack_read_hook = nullptr;
        sim_state.debugflags[75] = sim_state.debugflags[90] = 0;
        ArmCoreTest::TearDown();
    }

    // Loads the image into the page store, sets the checks the standalone
    // run has on by default, and runs from kBase in Supervisor mode until
    // the breakpoint at "done" (or a step limit).
    Outcome Run(const AsmProgram &program, bool batch, bool protect_code, bool timer,
                uint32_t model)
    {
        ResetArmMemoryPort();
        InitializeTarget();
        working_byte_order = 0;
        FreeProcess(SIM_PROCESS_ID);
        AllocateProcess(SIM_PROCESS_ID);
        AllocateRange(kBase, (int32_t)program.image.size());
        for (size_t i = 0; i < program.image.size(); i++)
            FindPageData((kBase + i) & ~0xFFFull)[(kBase + i) & 0xFFF] = program.image[i];
        ClearRomRegions();
        sim_state.debugflags[75] = 1;
        sim_state.debugflags[90] = 1;
        if (protect_code)
            AddRomRegion(32, kBase, program.done - kBase);
        sim_check_stack_read_hook = CheckStackRead;
        sim_state.stack_low = kBase;
        sim_state.stack_high = kBase + (uint32_t)program.image.size();

        sim_state.opts.decode_cache_on = true;
        sim_loader.decode_cache_base = kBase;
        sim_loader.decode_cache_end = kBase + program.image.size();
        JitDisasmCacheReset();
        arm_services.fetch = CachedFetch;
        arm_core.StepBatch = batch ? ArmStepBatch : NoBatch;

        if (vfp) {
            ArmFpuType = ARM_FPU_VFP;
            ArmOptions.fpu_present = 1;
            ArmOptions.fpu_type_specified = 1;
        }
        Select(model, kBase);
        // As an executable built for Thumb-2 sets it.
        if (thumb2)
            ArmFeatThumb2 = 1;
        armcycle(0);
        ArmInterruptTimer = nullptr;
        if (timer)
            ArmSetInterruptTimer(10000000, 0);
        ArmInstructionCount = 0;
        sim_state.insts_cpu = sim_state.insts_fpu = sim_state.insts_vpu = 0;
        sim_state.exception_status = 0;
        sim_process.status = StatRunning;
        StackReadMark = StackReadPending = 0;
        ClearBreakpointList();
        addbreakpoint(program.done);

        Outcome out;
        StdoutCapture capture;
        // Reports stop the process as under a debugger, which resumes it.
        int late_hits = 0;
        for (int slices = 0; slices < 400; slices++) {
            if (sim_process.status == StatExecBreak) {
                // The late breakpoint: set once the loop has run a while,
                // taken three times, then cleared.
                if (!late_break || ArmReadPc() != late_break)
                    break;
                if (++late_hits == 3)
                    DeleteBreakpoint(late_break);
                sim_process.status = StatRunning;
            }
            if (late_break && slices == 4)
                addbreakpoint(late_break);
            if (sim_process.status == StatException)
                sim_process.status = StatRunning;
            StepInstructions32(SIM_PROCESS_ID, 97);
        }
        out.late_hits = late_hits;
        out.reports = capture.Take();
        for (uint32_t r = 0; r < 16; r++)
            out.regs[r] = ArmGetReg(r);
        out.cpsr = ArmReadCpsr();
        const uint32_t banked_slots[8] = {13, 14, 56, 57, 60, 61, 62, 63};
        for (int i = 0; i < 8; i++)
            out.banked[i] = ArmRegisterFile[banked_slots[i]];
        std::memcpy(out.cycles, ArmCycleCounters, sizeof out.cycles);
        out.instructions = ArmInstructionCount;
        out.timer_count = ArmInterruptTimer ? ArmInterruptTimer[1] : 0;
        ArmInterruptTimer = nullptr;
        out.insts_cpu = sim_state.insts_cpu;
        out.insts_fpu = sim_state.insts_fpu;
        if (ArmFpuType == ARM_FPU_VFP)
            for (uint32_t d = 0; d < 16; d++)
                out.vfp[d] = ArmVfpDoubleBits(d);
        out.status = sim_process.status;
        for (size_t i = 0; i < program.image.size(); i++)
            out.image.push_back(FindPageData((kBase + i) & ~0xFFFull)[(kBase + i) & 0xFFF]);
        return out;
    }

    // ARM9E (model 11, ARMv5TE with Thumb) unless named.
    void ExpectSameRuns(const std::string &source, bool protect_code = false, bool timer = false,
                        uint32_t model = 11, const char *march = "armv5te")
    {
        const AsmProgram program = BuildProgram(source, march);
        ASSERT_TRUE(program.error.empty()) << program.error;
        const Outcome stepped = Run(program, false, protect_code, timer, model);
        Outcome batched;
        {
            Translation off(false);
            batched = Run(program, true, protect_code, timer, model);
        }
        Outcome translated;
        const uint64_t translations_before = ArmJitTranslations();
        {
            Translation on(true);
            ASSERT_TRUE(on.found());
            translated = Run(program, true, protect_code, timer, model);
        }
        translations = ArmJitTranslations() - translations_before;
        RemoveProgram(program);
        ExpectSame(stepped, batched, program.done, "batched");
        ExpectSame(stepped, translated, program.done, "translated");
        last_reports = stepped.reports;
        last_late_hits = stepped.late_hits;
    }

    void ExpectSame(const Outcome &stepped, const Outcome &batched, uint32_t done,
                    const char *how)
    {
        SCOPED_TRACE(how);
        EXPECT_EQ(stepped.regs[15], done) << stepped.reports;
        EXPECT_EQ(stepped.status, StatExecBreak);
        for (uint32_t r = 0; r < 16; r++)
            EXPECT_EQ(batched.regs[r], stepped.regs[r]) << "r" << r;
        EXPECT_EQ(batched.cpsr, stepped.cpsr);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(batched.banked[i], stepped.banked[i]) << "banked " << i;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(batched.cycles[i], stepped.cycles[i]) << "cycle counter " << i;
        EXPECT_EQ(batched.instructions, stepped.instructions);
        EXPECT_EQ(batched.timer_count, stepped.timer_count);
        EXPECT_EQ(batched.insts_cpu, stepped.insts_cpu);
        EXPECT_EQ(batched.insts_fpu, stepped.insts_fpu);
        for (int d = 0; d < 16; d++)
            EXPECT_EQ(batched.vfp[d], stepped.vfp[d]) << "d" << d;
        EXPECT_EQ(batched.status, stepped.status);
        EXPECT_EQ(batched.image, stepped.image);
        EXPECT_EQ(batched.reports, stepped.reports);
        EXPECT_EQ(batched.late_hits, stepped.late_hits);
    }

    std::string last_reports;
    int last_late_hits = 0;
    uint64_t translations = 0;  // blocks the translated run translated
    bool thumb2 = false;
    bool vfp = false;
    uint32_t late_break = 0;  // a breakpoint set during the run, or 0
};

const char *const kArithmeticLoop = R"(
    ldr sp, =stack_top
    ldr r4, =data
    mov r0, #0
    mov r1, #200
1:  add r0, r0, r1, lsl #2
    eor r2, r0, r1, ror r1
    mul r3, r2, r1
    umull r9, r10, r2, r1
    smlals r9, r10, r0, r3
    str r3, [r4, r1, lsl #0]
    strb r2, [r4, #7]
    ldrh r5, [r4, #6]
    ldrsb r6, [r4, #7]
    push {r0-r3, lr}
    bl 2f
    pop {r0-r3, lr}
    subs r1, r1, #1
    addne r0, r0, #3
    movcs r2, r2, asr #3
    bne 1b
    b done
2:  ldr r7, [sp, #4]
    adds r7, r7, r5
    adc r8, r7, r6
    bx lr
)";

TEST_F(BatchTest, ALoopOfArithmeticLoadsStoresAndCallsMatchesStepping)
{
    ExpectSameRuns(kArithmeticLoop);
}

TEST_F(BatchTest, AnInterruptTimerCountsTheSameCyclesInBatches)
{
    // The period outlasts the program: only the count goes down.
    ExpectSameRuns(kArithmeticLoop, false, true);
}

TEST_F(BatchTest, ModeChangesSelfModifyingCodeAndThumbMatchStepping)
{
    // Banked stack pointers of IRQ and Supervisor mode, stores over an
    // instruction that has run, which then runs in each new form, and a
    // Thumb routine.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #5
    msr cpsr_c, #0xD2
    sub sp, sp, #64
    str r0, [sp]
    mov r1, sp
    msr cpsr_c, #0xD3
    ldr r2, [r1]
    ldr r3, =patch
    ldr r4, =0xE2800007
    mov r5, #3
1:
patch:
    add r0, r0, #1
    str r4, [r3]
    add r4, r4, #1
    subs r5, r5, #1
    bne 1b
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    movs r7, #40
2:  adds r0, r0, r7
    subs r7, r7, #1
    bne 2b
    bx lr
    .arm
)");
}

TEST_F(BatchTest, StackReadsBelowTheStackPointerAndRomWritesReportAlike)
{
    // The read below the stack pointer is reported after its instruction;
    // the store into the protected code is refused and reported; a store
    // and a load across the end of the last page fail alike.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    sub r1, sp, #8
    ldr r2, [r1]
    ldr r3, =rom_word
    str r2, [r3]
    ldr r4, =0x10FFE
    mov r5, #0x55
    str r5, [r4]
    ldr r6, [r4]
    ldrb r7, [r4, #1]
    b done
    .balign 16
rom_word: .word 0x11111111, 0x22222222, 0x33333333, 0x44444444
)",
                   true);
    EXPECT_NE(last_reports.find("Nondeterministic read from stack"), std::string::npos)
        << last_reports;
    EXPECT_NE(last_reports.find("write to read only address"), std::string::npos)
        << last_reports;
}

TEST_F(BatchTest, Thumb2ItBlocksMatchStepping)
{
    thumb2 = true;
    // On a Cortex-A8: IT blocks whose 16-bit instructions leave the flags
    // alone, instructions whose IT condition fails, a 32-bit instruction
    // and a store inside a block, a branch as the last instruction of one,
    // and a return to ARM state by a pop of the PC.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    ldr r4, =data
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    push {r4, lr}
    movs r1, #60
    movs r2, #0
    movs r3, #0
1:  cmp r1, #30
    itt gt
    subgt r5, r2, r2
    addgt r3, r3, #1
    itte gt
    addgt r2, r2, r1
    lslgt r3, r1, #1
    suble r2, r2, #1
    tst r1, #1
    itt eq
    addeq.w r3, r3, #5
    streq r2, [r4]
    ldr r5, [r4]
    add r0, r0, r5
    movw r7, #0x8181
    add r7, r7, r1
    uxtb r5, r7
    sxth r6, r7
    add r0, r0, r5
    eors r0, r0, r6
    sxtb r6, r7
    uxth r5, r6
    add r0, r0, r5
    subs r1, #1
    it ne
    bne 1b
    pop {r4, pc}
    .arm
)",
                   false, false, 44, "armv7-a");
}

TEST_F(BatchTest, VfpArithmeticMatchesStepping)
{
    // Single and double arithmetic with normal values (the host's
    // arithmetic), a denormal and an infinity (the model), an operation
    // whose condition fails, and loads and stores of VFP registers, one and
    // in blocks, with and without write-back.
    vfp = true;
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0x40000000
    fmxr fpexc, r0
    ldr r4, =data
    ldr r1, =0x3F800000
    fmsr s0, r1
    ldr r1, =0x3FC00000
    fmsr s1, r1
    ldr r1, =0x00000003
    fmsr s2, r1
    ldr r1, =0x7F800000
    fmsr s3, r1
    fcvtds d4, s1
    fcvtds d5, s0
    mov r5, #20
1:  fadds s4, s0, s1
    fmacs s5, s4, s1
    fmuls s6, s2, s1
    fsubs s7, s3, s4
    fdivs s8, s5, s1
    fsqrts s9, s8
    fmuld d6, d4, d5
    faddd d5, d5, d6
    fnmacd d7, d5, d4
    fsts s5, [r4]
    flds s10, [r4]
    fstd d6, [r4, #8]
    fldd d7, [r4, #8]
    vpush {d4-d7}
    vpop {d8-d11}
    add r6, r4, #32
    fstmias r6!, {s0-s3}
    fldmdbs r6!, {s12-s15}
    fstmiad r6, {d5-d6}
    fldmiad r6, {d12-d13}
    cmp r5, #10
    faddsgt s11, s11, s10
    subs r5, r5, #1
    bne 1b
    b done
)",
                   false, false, 44, "armv7-a+fp");
}

TEST_F(BatchTest, BlockTransfersMatchStepping)
{
    // Every addressing mode, with and without write-back, a base in the list
    // (first stored and not), and a pop of the PC; and halfword and signed
    // transfers.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    ldr r8, =data
    mov r9, #30
1:  mov r0, r9
    add r1, r9, #1
    add r2, r9, #2
    stmia r8, {r0-r2}
    ldmia r8, {r3-r5}
    stmib r8, {r0, r1}
    ldmib r8, {r6, r7}
    add r10, r8, #128
    stmia r10!, {r0, r10, r11}
    add r10, r8, #160
    stmia r10!, {r10, r11}
    add r10, r8, #64
    stmdb r10!, {r0-r3}
    ldmdb r10, {r4-r7}
    add r10, r8, #64
    stmda r10, {r0, r1}
    ldmda r10!, {r2, r3}
    mov r10, r8
    ldmia r10!, {r0, r10}
    mov r11, r9, lsl #11
    strh r11, [r8, #200]
    ldrsh r11, [r8, #200]
    add r10, r8, #192
    strh r11, [r10, #2]!
    ldrh r12, [r10], #-2
    ldrsb r12, [r8, r9]
    add r11, r11, r12
    push {r0-r3, lr}
    bl 2f
    pop {r0-r3, lr}
    subs r9, r9, #1
    bne 1b
    b done
2:  push {r4, r5, lr}
    add r4, r0, r1
    pop {r4, r5, pc}
)");
}

TEST_F(BatchTest, CodeStoredOverAfterItRanRunsInItsNewForm)
{
    // A routine run a few times, then its second instruction replaced from
    // elsewhere: the next call runs the new instruction.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r5, #3
1:  bl body
    subs r5, r5, #1
    bne 1b
    ldr r3, =body + 4
    ldr r4, =0xE2800007
    str r4, [r3]
    bl body
    b done
body:
    add r0, r0, #1
    add r0, r0, #2
    add r0, r0, r0
    bx lr
)");
}

TEST_F(BatchTest, TranslatedBlocksStoredOverRunInTheirNewForm)
{
    // A routine stored over from outside once its block has run often
    // enough to be translated, and a store into the block that is running,
    // over an instruction after it; then a Thumb loop.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r5, #40
    ldr r3, =body + 4
    ldr r4, =0xE2800007
1:  bl body
    subs r5, r5, #1
    cmp r5, #10
    streq r4, [r3]
    cmp r5, #0
    bne 1b
    mov r1, #0
    mov r5, #40
    ldr r3, =target
    ldr r4, =0xE2811003
2:  add r1, r1, #1
    cmp r5, #5
    streq r4, [r3]
target:
    add r1, r1, #2
    subs r5, r5, #1
    bne 2b
    ldr r6, =thumb_code + 1
    blx r6
    b done
body:
    add r0, r0, #1
    add r0, r0, #2
    eor r0, r0, r0, lsl #3
    bx lr
    .thumb
thumb_code:
    movs r7, #60
3:  adds r0, r0, r7
    lsls r2, r0, #3
    eors r0, r2
    subs r7, r7, #1
    bne 3b
    bx lr
    .arm
)");
    EXPECT_GT(translations, 0u);
}

// A random ARM instruction for the translator's forms: data processing
// (every operation, conditions, S, immediates with and without rotation,
// every shift by a constant including 0, 32 and RRX, now and then a shift
// by register or RSC, which the block runner leaves to the full step), a
// multiply, or a single or block load or store through r12. r11 (the loop
// count), r12, the stack pointer and the PC are left alone.
uint32_t RandomInstruction(std::mt19937 &rng)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const uint32_t cond = pick(2) ? 14u : pick(14);
    const uint32_t rd = pick(11);
    const uint32_t rn = pick(11);
    const uint32_t rm = pick(11);
    const uint32_t kind = pick(20);
    if (kind == 0) {
        const uint32_t dest = rd == rm ? (rd + 1) % 11 : rd;
        return cond << 28 | pick(2) << 20 | dest << 16 | pick(11) << 8 | 0x90u | rm;
    }
    if (kind == 1)
        return cond << 28 | 0x05800000u | 12u << 16 | rd << 12 | pick(64) * 4;
    if (kind == 2)
        return cond << 28 | 0x05900000u | 12u << 16 | rd << 12 | pick(64) * 4;
    if (kind == 3) {
        // LDM or STM through r12 in any of the four modes, no write-back.
        const uint32_t list = 1u + pick(0x7FF);
        return cond << 28 | 0x08000000u | pick(4) << 23 | pick(2) << 20 | 12u << 16 | list;
    }
    uint32_t opcode = pick(16);
    if (opcode == 7 && pick(4) != 0)
        opcode = 4;  // RSC only now and then: it ends the block
    const uint32_t s = (opcode >= 8 && opcode <= 11) ? 1u : pick(2);
    uint32_t operand;
    uint32_t immediate = 0;
    const uint32_t form = pick(40);
    if (form < 16) {
        immediate = 1;
        operand = pick(16) << 8 | pick(256);
    } else if (form == 16) {
        operand = pick(11) << 8 | pick(4) << 5 | 0x10u | rm;
    } else {
        operand = pick(32) << 7 | pick(4) << 5 | rm;
    }
    // The fields that must be zero: Rn of MOV and MVN, Rd of the compares.
    const uint32_t first = (opcode == 13 || opcode == 15) ? 0 : rn;
    const uint32_t dest = (opcode >= 8 && opcode <= 11) ? 0 : rd;
    return cond << 28 | immediate << 25 | opcode << 21 | s << 20 | first << 16 | dest << 12 |
           operand;
}

TEST_F(BatchTest, SeededRandomSequencesMatchSteppingTranslated)
{
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::string source = "    ldr sp, =stack_top\n    ldr r12, =data\n";
        for (uint32_t r = 0; r <= 10; r++)
            source += "    ldr r" + std::to_string(r) + ", =" + std::to_string(rng()) + "\n";
        source += "    msr cpsr_f, #" + std::to_string((rng() % 16) << 28) + "\n";
        source += "    mov r11, #40\n1:\n";
        for (int k = 0; k < 70; k++)
            source += "    .word " + std::to_string(RandomInstruction(rng)) + "\n";
        source += "    subs r11, r11, #1\n    bne 1b\n    b done\n";
        ExpectSameRuns(source);
        EXPECT_GT(translations, 0u);
    }
}

// A random 16-bit Thumb instruction on r0-r6: shifts by a constant (0
// included), three-register and immediate adds and subtracts, MOVS, CMP
// and every register-to-register operation (the shifts by register leave
// the block).
uint32_t RandomThumbInstruction(std::mt19937 &rng)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const uint32_t rd = pick(7);
    const uint32_t rm = pick(7);
    const uint32_t rn = pick(7);
    switch (pick(5)) {
    case 0: return pick(3) << 11 | pick(32) << 6 | rm << 3 | rd;
    case 1: return 0x1800u | pick(4) << 9 | rm << 6 | rn << 3 | rd;
    case 2: return 0x2000u | pick(4) << 11 | rd << 8 | pick(256);
    default: {
        const uint32_t op = pick(16);
        // MUL with Rd the same as Rm is unpredictable before ARMv6.
        const uint32_t source = op == 13 && rm == rd ? (rm + 1) % 7 : rm;
        return 0x4000u | op << 6 | source << 3 | rd;
    }
    }
}

TEST_F(BatchTest, SeededRandomThumbSequencesMatchSteppingTranslated)
{
    // Entered from ARM code by BLX and left by a pop of the PC.
    for (uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed + 1000);
        std::string source = "    ldr sp, =stack_top\n    ldr r6, =thumb_code + 1\n"
                             "    blx r6\n    b done\n    .thumb\nthumb_code:\n"
                             "    push {r4-r7, lr}\n";
        for (uint32_t r = 0; r <= 6; r++)
            source += "    ldr r" + std::to_string(r) + ", =" + std::to_string(rng()) + "\n";
        source += "    movs r7, #40\n1:\n";
        for (int k = 0; k < 60; k++)
            source += "    .hword " + std::to_string(RandomThumbInstruction(rng)) + "\n";
        source += "    subs r7, r7, #1\n    bne 1b\n    pop {r4-r7, pc}\n    .ltorg\n    .arm\n";
        ExpectSameRuns(source);
        EXPECT_GT(translations, 0u);
    }
}

TEST_F(BatchTest, ABreakpointSetAndClearedWhileBlocksAreTranslatedStopsAlike)
{
    // A loop run long enough to be translated; a breakpoint on an
    // instruction in the middle of its block is set, taken three times and
    // cleared, and the loop goes on to its end.
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #200
1:  add r0, r0, r1
    eor r2, r0, r1, lsl #3
mid:
    adds r3, r2, r0
    sub r1, r1, #1
    cmp r1, #0
    bne 1b
    b done
)";
    late_break = kBase + 4 * 5;  // "mid"
    ExpectSameRuns(source);
    EXPECT_EQ(last_late_hits, 3);
    EXPECT_GT(translations, 0u);
}

} // namespace
