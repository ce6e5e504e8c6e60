// The fixture of the batch step's tests (BatchTest): a program of assembler
// text run on the real memory layer and decode cache, with every
// instruction stepped by the step loop, with the core's batch step, and
// with its blocks translated to host code; the runs must end in the same
// registers, memory, counts, cycles and reports. Shared by the files of
// this folder that compare the three.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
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
#include "utility/ut_idle.h"

namespace {

using armtest::AsmProgram;
using armtest::AsmState;
using armtest::AsmToolsPresent;
using armtest::BuildProgram;
using armtest::ReadFile;
using armtest::RemoveProgram;
using armtest::RunOnQemu;
using armtest::ToolPresent;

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

// The address of a label of the program, or 0 when it has none.
uint32_t SymbolAddress(const AsmProgram &program, const std::string &name)
{
    const std::string symbols = program.dir + "/labels.txt";
    const std::string command =
        "arm-none-eabi-nm '" + program.elf + "' >'" + symbols + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return 0;
    std::istringstream lines(ReadFile(symbols));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value, kind, label;
        if (fields >> value >> kind >> label && label == name)
            return (uint32_t)std::stoul(value, nullptr, 16);
    }
    return 0;
}


// An ARM B instruction at from that jumps to to.
uint32_t ArmBranch(uint32_t from, uint32_t to)
{
    return 0xEA000000u | (((to - from - 8) >> 2) & 0xFFFFFFu);
}

// A Thumb-2 B.W instruction at from that jumps to to, as the word that
// holds its two halfwords.
uint32_t ThumbBranch(uint32_t from, uint32_t to)
{
    const uint32_t offset = to - (from + 4);
    const uint32_t s = (offset >> 24) & 1;
    const uint32_t j1 = ~((offset >> 23) ^ s) & 1;
    const uint32_t j2 = ~((offset >> 22) ^ s) & 1;
    const uint32_t first = 0xF000u | (s << 10) | ((offset >> 12) & 0x3FFu);
    const uint32_t second = 0x9000u | (j1 << 13) | (j2 << 11) | ((offset >> 1) & 0x7FFu);
    return first | (second << 16);
}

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
    int32_t timer_counts[2] = {};  // the IRQ and FIQ timers' counts
    int64_t insts_cpu = 0;
    int64_t insts_fpu = 0;
    uint64_t vfp[16] = {};
    uint32_t fpscr = 0;
    int32_t status = 0;
    std::vector<uint8_t> image;
    std::string reports;
    int late_hits = 0;
    // After every slice of the run (SliceState), so that a run that goes
    // wrong and then right again shows.
    std::vector<std::array<uint64_t, 73>> slices;
};

// What the fixture compares after every slice: the register file's first
// 64 slots (r0-r15, the CPSR, the SPSRs and the banked registers), the
// instruction count, the four cycle counters, and both interrupt timers'
// counts and pending interrupts.
std::array<uint64_t, 73> SliceState(void)
{
    std::array<uint64_t, 73> state{};
    for (uint32_t slot = 0; slot < 64; slot++)
        state[slot] = ArmRegisterFile[slot];
    state[64] = ArmInstructionCount;
    for (uint32_t k = 0; k < 4; k++)
        state[65 + k] = ArmCycleCounters[k];
    for (uint32_t line = 0; line < 2; line++) {
        state[69 + line] = ArmInterruptTimer ? (uint32_t)ArmInterruptTimer[2 * line + 1] : 0;
        state[71 + line] = ArmInterruptPending[line];
    }
    return state;
}

// The name of word k of a SliceState.
std::string SliceWordName(size_t k)
{
    static const char *const kNames[] = {"instructions", "N cycles", "S cycles", "I cycles",
                                         "C cycles", "IRQ timer", "FIQ timer", "IRQ pending",
                                         "FIQ pending"};
    return k < 64 ? "register slot " + std::to_string(k) : kNames[k - 64];
}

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

    // What Run does before it runs: loads the image into the page store,
    // sets the checks the standalone run has on by default and selects the
    // model, to start from kBase in Supervisor mode.
    void Load(const AsmProgram &program, bool batch, bool protect_code, bool timer,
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
        if (vectors || undefined_vector) {
            // The IRQ and FIQ vectors branch to the program's second and
            // third words, the undefined instruction's to its fourth.
            AllocateRange(0, 0x20);
            const auto branch = thumb_vectors ? ThumbBranch : ArmBranch;
            const uint32_t words[2] = {branch(0x18, kBase + 4), branch(0x1C, kBase + 8)};
            std::memcpy(FindPageData(0) + 0x18, words, sizeof words);
            const uint32_t undefined = branch(0x04, kBase + 12);
            std::memcpy(FindPageData(0) + 0x04, &undefined, sizeof undefined);
        }
        ClearRomRegions();
        sim_state.debugflags[75] = 1;
        sim_state.debugflags[90] = 1;
        if (protect_code)
            AddRomRegion(32, kBase, program.done - kBase);
        sim_check_stack_read_hook = CheckStackRead;
        sim_state.stack_read_low = kBase;
        sim_state.stack_read_high = kBase + (uint32_t)program.image.size();
        sim_state.stack_read_lowest_sp = stack_reached;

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
        else if (irq_period || fiq_period)
            ArmSetInterruptTimer(irq_period, fiq_period);
        ArmInstructionCount = 0;
        sim_state.insts_cpu = sim_state.insts_fpu = sim_state.insts_vpu = 0;
        sim_state.exception_status = 0;
        sim_process.status = StatRunning;
        StackReadMark = StackReadPending = 0;
        ClearBreakpointList();
        addbreakpoint(program.done);
        if (filter_alias)
            addbreakpoint(filter_alias);
        if (ends_at)
            addbreakpoint(ends_at);
    }

    // Loads the image into the page store, sets the checks the standalone
    // run has on by default, and runs from kBase in Supervisor mode until
    // the breakpoint at "done" (or a step limit).
    Outcome Run(const AsmProgram &program, bool batch, bool protect_code, bool timer,
                uint32_t model)
    {
        Load(program, batch, protect_code, timer, model);
        Outcome out;
        StdoutCapture capture;
        // Reports stop the process as under a debugger, which resumes it.
        int late_hits = 0;
        if (standalone) {
            // The run loop of a standalone run, with its turns between
            // batches, until the breakpoint at "done" ends it.
            sim_state.stop_hook = [] { sim_state.exception_status = 5; };
            RunStandalone(-1);
            sim_state.stop_hook = nullptr;
            sim_state.exit_code = 0;
        }
        for (int slices = 0; slices < (standalone ? 0 : max_slices); slices++) {
            if (before_slice)
                before_slice(slices);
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
            StepInstructions32(SIM_PROCESS_ID, slice);
            out.slices.push_back(SliceState());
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
        for (uint32_t line = 0; line < 2; line++)
            out.timer_counts[line] = ArmInterruptTimer ? ArmInterruptTimer[2 * line + 1] : 0;
        ArmInterruptTimer = nullptr;
        out.insts_cpu = sim_state.insts_cpu;
        out.insts_fpu = sim_state.insts_fpu;
        if (ArmFpuType == ARM_FPU_VFP)
            for (uint32_t d = 0; d < 16; d++)
                out.vfp[d] = ArmVfpDoubleBits(d);
        if (ArmFpuType == ARM_FPU_VFP)
            out.fpscr = ArmRegisterFile[ARM_REG_FPSCR];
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
        if (!late_break_label.empty()) {
            late_break = SymbolAddress(program, late_break_label);
            ASSERT_NE(late_break, 0u) << late_break_label;
        }
        // The reference: every instruction stepped, the VFP arithmetic in
        // the exact model alone.
        ArmVfpHostArithmetic = false;
        const Outcome stepped = Run(program, false, protect_code, timer, model);
        ArmVfpHostArithmetic = true;
        if (qemu_cpu)
            ExpectArchitecture(program, stepped);
        Outcome batched;
        {
            Translation off(false);
            batched = Run(program, true, protect_code, timer, model);
        }
        Outcome translated;
        const uint64_t translations_before = ArmJitTranslations();
        const uint64_t host_before = ArmInstructionsTranslated;
        {
            Translation on(true);
            ASSERT_TRUE(on.found());
            translated = Run(program, true, protect_code, timer, model);
        }
        translations = ArmJitTranslations() - translations_before;
        host_instructions = ArmInstructionsTranslated - host_before;
        RemoveProgram(program);
        const uint32_t end = ends_at ? ends_at : program.done;
        ExpectSame(stepped, batched, end, "batched");
        ExpectSame(stepped, translated, end, "translated");
        last_reports = stepped.reports;
        last_late_hits = stepped.late_hits;
        last_instructions = stepped.instructions;
        std::memcpy(last_regs, stepped.regs, sizeof last_regs);
    }

    // The stepped run against qemu-arm's: r0-r14 and the flags (qemu runs
    // the program in User mode).
    void ExpectArchitecture(const AsmProgram &program, const Outcome &stepped)
    {
        if (!ToolPresent("qemu-arm"))
            return;
        AsmState reference;
        std::string error;
        ASSERT_TRUE(RunOnQemu(program, qemu_cpu, &reference, &error)) << error;
        SCOPED_TRACE("against qemu-arm");
        for (uint32_t r = 0; r < 15; r++)
            EXPECT_EQ(stepped.regs[r], reference.regs[r]) << "r" << r;
        constexpr uint32_t kFlags = 0xF80F0000;  // NZCVQ and GE
        EXPECT_EQ(stepped.cpsr & kFlags, reference.cpsr & kFlags);
    }

    // Every other seed compares the runs after slices of 31 to 53
    // instructions (room for the longest block), which also end batches
    // anywhere in a chain of blocks.
    void SliceFor(uint32_t seed)
    {
        slice = seed % 2 ? 97 : (int32_t)(31 + seed % 23);
        max_slices = 400 * 97 / slice;
    }

    // A program of VFP operations, made for each FPSCR value and state
    // (program(fpscr, thumb)), on a Cortex-A8 with its VFP (or the model
    // and qemu-arm processor given): stepped, batched and translated, and
    // on qemu-arm where the setting says; `check` looks at what each run
    // left.
    struct VfpSetting {
        uint32_t fpscr;
        bool thumb;
        bool on_qemu;
    };
    void ExpectSameVfpRuns(std::initializer_list<VfpSetting> settings,
                           const std::function<std::string(uint32_t, bool)> &program,
                           const char *march, const std::function<void()> &check,
                           uint32_t model = 44, const char *qemu = "cortex-a8")
    {
        vfp = true;
        max_slices = 1500;
        for (const VfpSetting &s : settings) {
            char trace[48];
            std::snprintf(trace, sizeof trace, "FPSCR %08X, %s", s.fpscr,
                          s.thumb ? "Thumb-2" : "ARM");
            SCOPED_TRACE(trace);
            thumb2 = s.thumb;
            qemu_cpu = s.on_qemu ? qemu : nullptr;
            ExpectSameRuns(program(s.fpscr, s.thumb), false, false, model, march);
            EXPECT_GT(translations, 0u);
            check();
        }
    }

    // The runs in batches of each of the sizes, which end anywhere in a
    // chain of translated blocks.
    // The loop of the two tests of the lowest stack pointer reached: 64
    // rounds, each with a frame (frame: its code, which leaves 8 bytes
    // pushed) 16 bytes deeper every 16th round, read below the stack
    // pointer at 120 bytes under the stack's top each round and at 24 and
    // 56 every 16th round. 3 reports at 24 bytes and 1 at 56 (the last word
    // of the block read), stepped, batched and translated alike.
    void ExpectFourReportsOfTheDeeperFrames(const std::string &frame)
    {
        stack_reached = kNoStackPointerReached;
        vfp = true;
        ExpectSameRuns(std::string(R"(
    mov r0, #0x40000000
    vmsr fpexc, r0
    ldr sp, =stack_top
    mov r0, #0
    mov r11, #64
1:  sub r10, r11, #1
    and r10, r10, #0x30
    rsb r10, r10, #48
    sub sp, sp, r10
)") + frame + R"(
    add sp, sp, #8
    add sp, sp, r10
    sub r1, sp, #120
    ldr r2, [r1]
    ldm r1, {r2, r3}
    tst r11, #15
    bne 2f
    sub r1, sp, #24
    ldr r2, [r1]
    add r0, r0, r2
    sub r1, sp, #56
    ldm r1, {r2, r3}
    add r0, r0, r3
2:  subs r11, r11, #1
    bne 1b
    b done
)",
                       false, false, 44, "armv7-a+fp");
        EXPECT_GT(translations, 0u);
        const std::string report = "Nondeterministic read from stack beyond stack pointer at 0x";
        std::vector<unsigned long> addresses;
        for (size_t at = last_reports.find(report); at != std::string::npos;
             at = last_reports.find(report, at + 1))
            addresses.push_back(std::stoul(last_reports.substr(at + report.size()), nullptr, 16));
        ASSERT_EQ(addresses.size(), 4u) << last_reports;
        EXPECT_EQ(addresses[1], addresses[0]) << last_reports;
        EXPECT_EQ(addresses[2], addresses[0]) << last_reports;
        EXPECT_EQ(addresses[3], addresses[0] - 28) << last_reports;
    }

    void ExpectSameRunsInBatchesOf(const std::string &source,
                                   std::initializer_list<int32_t> sizes)
    {
        for (int32_t size : sizes) {
            SCOPED_TRACE("batches of " + std::to_string(size));
            slice = size;
            max_slices = 400 * 97 / size;
            ExpectSameRuns(source);
            EXPECT_GT(translations, 0u);
        }
    }

    // The runs under IRQ and FIQ timers of each pair of periods (in cycles,
    // 0 for none), the vectors branching to the program's handlers, which
    // count their interrupts into r10 and r11: each timer that runs fires
    // more than twice.
    struct TimerPeriods {
        int32_t irq;
        int32_t fiq;
    };
    void ExpectSameRunsUnderTimers(const std::string &source,
                                   std::initializer_list<TimerPeriods> periods)
    {
        vectors = true;
        for (const TimerPeriods &p : periods) {
            SCOPED_TRACE("IRQ every " + std::to_string(p.irq) + " cycles, FIQ every " +
                         std::to_string(p.fiq));
            irq_period = p.irq;
            fiq_period = p.fiq;
            ExpectSameRuns(source);
            if (p.irq) {
                EXPECT_GT(last_regs[10], 2u);
            }
            if (p.fiq) {
                EXPECT_GT(last_regs[11], 2u);
            }
            EXPECT_GT(translations, 0u);
        }
    }

    // by_slice: the state after each slice too (a standalone run has none).
    void ExpectSame(const Outcome &stepped, const Outcome &batched, uint32_t done,
                    const char *how, bool by_slice = true)
    {
        SCOPED_TRACE(how);
        if (must_end) {
            EXPECT_EQ(stepped.regs[15], done) << stepped.reports;
            EXPECT_EQ(stepped.status, StatExecBreak);
        }
        for (uint32_t r = 0; r < 16; r++)
            EXPECT_EQ(batched.regs[r], stepped.regs[r]) << "r" << r;
        EXPECT_EQ(batched.cpsr, stepped.cpsr);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(batched.banked[i], stepped.banked[i]) << "banked " << i;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(batched.cycles[i], stepped.cycles[i]) << "cycle counter " << i;
        EXPECT_EQ(batched.instructions, stepped.instructions);
        EXPECT_EQ(batched.timer_counts[0], stepped.timer_counts[0]) << "the IRQ timer";
        EXPECT_EQ(batched.timer_counts[1], stepped.timer_counts[1]) << "the FIQ timer";
        EXPECT_EQ(batched.insts_cpu, stepped.insts_cpu);
        EXPECT_EQ(batched.insts_fpu, stepped.insts_fpu);
        for (int d = 0; d < 16; d++)
            EXPECT_EQ(batched.vfp[d], stepped.vfp[d]) << "d" << d;
        EXPECT_EQ(batched.fpscr, stepped.fpscr);
        EXPECT_EQ(batched.status, stepped.status);
        EXPECT_EQ(batched.image, stepped.image);
        EXPECT_EQ(batched.reports, stepped.reports);
        EXPECT_EQ(batched.late_hits, stepped.late_hits);
        if (!by_slice)
            return;
        ASSERT_EQ(batched.slices.size(), stepped.slices.size());
        for (size_t i = 0; i < stepped.slices.size(); i++) {
            if (batched.slices[i] == stepped.slices[i])
                continue;
            const std::array<uint64_t, 73> &a = stepped.slices[i];
            const std::array<uint64_t, 73> &b = batched.slices[i];
            for (size_t k = 0; k < a.size(); k++)
                EXPECT_EQ(b[k], a[k]) << "after slice " << i << ", " << SliceWordName(k);
            break;
        }
    }

    std::string last_reports;
    int last_late_hits = 0;
    uint64_t translations = 0;  // blocks the translated run translated
    uint64_t host_instructions = 0;  // instructions it ran as host code
    uint64_t last_instructions = 0;  // instructions the stepped run ran
    bool thumb2 = false;
    bool vfp = false;
    // The lowest stack pointer reached when the run starts: 0 (the whole
    // image, the watched stack, reached: every read below the stack
    // pointer in it is reported), or kNoStackPointerReached as after a load.
    uint64_t stack_reached = 0;
    uint32_t late_break = 0;  // a breakpoint set during the run, or 0
    std::string late_break_label;  // the label late_break is taken from
    uint32_t last_regs[16] = {};
    int32_t irq_period = 0;  // interrupt timer periods in cycles, or 0
    int32_t fiq_period = 0;
    bool vectors = false;  // IRQ and FIQ vectors to the program's words 1 and 2
    bool undefined_vector = false;  // and the undefined instruction's to word 3
    // The vectors Thumb-2 branches (B.W), for a processor that runs Thumb
    // code only, which takes its exceptions in Thumb state.
    bool thumb_vectors = false;
    bool standalone = false;  // run by RunStandalone instead of slices
    // A breakpoint never reached whose address shares the breakpoint
    // filter's bit with one that runs, or 0.
    uint32_t filter_alias = 0;
    // Where the runs end instead of at "done" (a breakpoint there ends
    // them), or 0.
    uint32_t ends_at = 0;
    // The stepped run must reach its end (else all its slices ran: a
    // program that an interrupt every few cycles holds up may not get there).
    bool must_end = true;
    int32_t slice = 97;    // instructions the loop is asked to run at a time
    int max_slices = 400;  // of those
    const char *qemu_cpu = nullptr;  // compare the stepped run with qemu-arm's
    std::function<void(int)> before_slice;  // called with each slice's number
};

} // namespace
