// Each inline case against the bound the batch step and host code take of
// its cycles (ExtraCycles): the cycles an inline case adds to its row's
// decide where host code and the block runner look at an interrupt timer,
// so one that may add more than its bound takes an interrupt a block late,
// unseen. Every instruction with an inline case runs once through it, with
// operands that cost it the most (a multiplier without early termination,
// a block transfer of every register and the PC, an operand shifted by a
// register, a write of the PC), and the cycle counters may move by at most
// the bound; each case must take the instruction (not leave it to the full
// step), and every instruction id that has an inline case must be among
// them, so that a new case comes with its bound checked.
// The same runs check what the batch step takes of an instruction's writes
// of the stack pointer (MayWriteSp), which decides what host code may run
// under the stack-usage validation: none of these moves it unless that
// says it may; and every way of moving it that an inline case takes, and
// the common uses of the stack pointer that do not move it, are said right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arm/arm_batch_internal.h"
#include "arm/batch_fixture.h"

namespace {

using arm_step_internal::ExtraCycles;
using arm_step_internal::INLINE_NONE;
using arm_step_internal::InlineResult;
using arm_step_internal::kInline;
using arm_step_internal::MayWriteSp;
using arm_step_internal::NoInline;

// One instruction to take through its inline case: what sets its operands
// up beyond the registers every case starts with (see CostPrologue), and
// the instruction.
struct CostProbe {
    std::string setup;
    std::string probe;
};

// What every probe starts from: multipliers and operands that no early
// termination shortens, r3 a shift of 31, r4 the harness's data (above the
// stack), r5 a small index, the stack pointer set; single and double VFP
// registers with ordinary values.
std::string CostPrologue()
{
    return R"(
    ldr r0, =0x12345678
    ldr r1, =0x89ABCDEF
    ldr r2, =0x7654321F
    mov r3, #31
    ldr r4, =data
    mov r5, #1
    ldr r6, =0x3FC00000
    ldr r8, =0x40100000
    mov r9, #0
    ldr r10, =0x5A5A5A5A
    ldr r12, =0xA5A5A5A5
    ldr sp, =stack_top
    vmov s0, r6
    vmov s1, r6
    vmov s2, r6
    vmov s3, r6
    vmov d4, r9, r8
    vmov d5, r9, r8
    vmov d6, r9, r8
    vmov d7, r9, r8
    mov r8, #0
)";
}

// The parallel additions and subtractions: six prefixes, six operations.
std::vector<CostProbe> ParallelProbes()
{
    std::vector<CostProbe> probes;
    for (const char *prefix : {"s", "q", "sh", "u", "uq", "uh"})
        for (const char *op : {"add16", "add8", "asx", "sub16", "sub8", "sax"})
            probes.push_back({"", std::string(prefix) + op + " r8, r0, r1"});
    return probes;
}

// The probes both instruction sets share (unified syntax), with those of
// one set (thumb) after them.
std::vector<CostProbe> CostProbes(bool thumb)
{
    const std::string shift = thumb ? "ror #3" : "ror r3";
    std::vector<CostProbe> p = {
        // Data processing: a register operand shifted by a register (by an
        // immediate in Thumb code, which shifts by a register only in
        // MOV); a write of the PC.
        {"", "ands r8, r0, r1, " + shift},
        {"", "eors r8, r0, r1, " + shift},
        {"", "subs r8, r0, r1, " + shift},
        {"", "rsbs r8, r0, r1, " + shift},
        {"", "adds r8, r0, r1, " + shift},
        {"", "adcs r8, r0, r1, " + shift},
        {"", "sbcs r8, r0, r1, " + shift},
        {"", "orrs r8, r0, r1, " + shift},
        {"", "bics r8, r0, r1, " + shift},
        {"", "movs r8, r1, ror r3"},
        {"", "mvns r8, r1, " + shift},
        {"", "tst r0, r1, " + shift},
        {"", "teq r0, r1, " + shift},
        {"", "cmp r0, r1, " + shift},
        {"", "cmn r0, r1, " + shift},
        {"", "mov pc, r4"},
        {"", thumb ? "add pc, r4" : "add pc, r4, r5, lsl #2"},
        // Multiplies whose multiplier no early termination shortens.
        {"", "mul r8, r0, r1"},
        {"", "mla r8, r0, r1, r2"},
        {"", "mls r8, r0, r1, r2"},
        {"", "umull r8, r9, r0, r1"},
        {"", "umlal r8, r9, r0, r1"},
        {"", "smull r8, r9, r0, r1"},
        {"", "smlal r8, r9, r0, r1"},
        // Loads and stores, the PC loaded too.
        {"", "ldr r8, [r4, r5, lsl #2]"},
        {"", "ldr r8, =0x12345679"},
        {"", "ldr pc, [r4]"},
        {"", "str r8, [r4, #4]"},
        {"", "ldrh r8, [r4, #2]"},
        {"", "strh r8, [r4, #2]"},
        {"", "ldrsb r8, [r4, #3]"},
        {"", "ldrsh r8, [r4, #2]"},
        {"", "ldrd r8, r9, [r4, #8]"},
        {"", "strd r8, r9, [r4, #8]"},
        {"", "pld [r4, r5]"},
        {"", "pli [r4]"},
        // Branches.
        {"", "b cost_anywhere"},
        {"", "bl cost_anywhere"},
        {"", "bx r4"},
        {"", "blx r4"},
        {"", "nop"},
        // The instructions of registers only.
        {"", "sbfx r8, r0, #3, #7"},
        {"", "ubfx r8, r0, #3, #7"},
        {"", "bfi r8, r0, #4, #9"},
        {"", "bfc r8, #4, #9"},
        {"", "rbit r8, r0"},
        {"", "movt r8, #0x1234"},
        {"", "sdiv r8, r0, r1"},
        {"", "udiv r8, r0, r1"},
        {"", "clz r8, r0"},
        {"", "qadd r8, r0, r1"},
        {"", "qsub r8, r0, r1"},
        {"", "qdadd r8, r0, r1"},
        {"", "qdsub r8, r0, r1"},
        {"", "smulbb r8, r0, r1"},
        {"", "smultb r8, r0, r1"},
        {"", "smulbt r8, r0, r1"},
        {"", "smultt r8, r0, r1"},
        {"", "smulwb r8, r0, r1"},
        {"", "smulwt r8, r0, r1"},
        {"", "smlabb r8, r0, r1, r2"},
        {"", "smlatb r8, r0, r1, r2"},
        {"", "smlabt r8, r0, r1, r2"},
        {"", "smlatt r8, r0, r1, r2"},
        {"", "smlawb r8, r0, r1, r2"},
        {"", "smlawt r8, r0, r1, r2"},
        {"", "smlalbb r8, r9, r0, r1"},
        {"", "smlaltb r8, r9, r0, r1"},
        {"", "smlalbt r8, r9, r0, r1"},
        {"", "smlaltt r8, r9, r0, r1"},
        {"", "sxtb r8, r0, ror #8"},
        {"", "sxth r8, r0, ror #8"},
        {"", "uxtb r8, r0, ror #8"},
        {"", "uxth r8, r0, ror #8"},
        {"", "sxtb16 r8, r0, ror #8"},
        {"", "uxtb16 r8, r0, ror #8"},
        {"", "ssat r8, #16, r0, lsl #3"},
        {"", "usat r8, #16, r0, lsl #3"},
        {"", "rev r8, r0"},
        {"", "rev16 r8, r0"},
        {"", "revsh r8, r0"},
        {"", "sxtab r8, r1, r0, ror #16"},
        {"", "sxtah r8, r1, r0, ror #16"},
        {"", "uxtab r8, r1, r0, ror #16"},
        {"", "uxtah r8, r1, r0, ror #16"},
        {"", "sxtab16 r8, r1, r0, ror #16"},
        {"", "uxtab16 r8, r1, r0, ror #16"},
        {"", "pkhbt r8, r0, r1, lsl #4"},
        {"", "pkhtb r8, r0, r1, asr #4"},
        {"", "ssat16 r8, #8, r0"},
        {"", "usat16 r8, #8, r0"},
        {"", "smuad r8, r0, r1"},
        {"", "smusd r8, r0, r1"},
        {"", "smmul r8, r0, r1"},
        {"", "usad8 r8, r0, r1"},
        {"", "sel r8, r0, r1"},
        {"", "smlad r8, r0, r1, r2"},
        {"", "smlsd r8, r0, r1, r2"},
        {"", "smlald r8, r9, r0, r1"},
        {"", "smlsld r8, r9, r0, r1"},
        {"", "smmla r8, r0, r1, r2"},
        {"", "smmls r8, r0, r1, r2"},
        {"", "umaal r8, r9, r0, r1"},
        {"", "usada8 r8, r0, r1, r2"},
        // The VFP's loads and stores, of one register and of several.
        {"", "vldr s0, [r4, #4]"},
        {"", "vldr d4, [r4, #8]"},
        {"", "vstr s0, [r4, #4]"},
        {"", "vstr d4, [r4, #8]"},
        {"", "vldmia r4, {s0-s15}"},
        {"", "vldmia r4, {d0-d7}"},
        {"", "vstmia r4, {s0-s15}"},
        {"", "vstmia r4, {d0-d7}"},
        {"add r4, r4, #128", "vldmdb r4!, {s0-s15}"},
        {"add r4, r4, #128", "vldmdb r4!, {d0-d7}"},
        {"add r4, r4, #128", "vstmdb r4!, {s0-s15}"},
        {"add r4, r4, #128", "vstmdb r4!, {d0-d7}"},
        // The VFP's arithmetic.
        {"", "vadd.f32 s0, s1, s2"},
        {"", "vadd.f64 d4, d5, d6"},
        {"", "vsub.f32 s0, s1, s2"},
        {"", "vsub.f64 d4, d5, d6"},
        {"", "vmul.f32 s0, s1, s2"},
        {"", "vmul.f64 d4, d5, d6"},
        {"", "vnmul.f32 s0, s1, s2"},
        {"", "vnmul.f64 d4, d5, d6"},
        {"", "vdiv.f32 s0, s1, s2"},
        {"", "vdiv.f64 d4, d5, d6"},
        {"", "vsqrt.f32 s0, s1"},
        {"", "vsqrt.f64 d4, d5"},
        {"", "vmla.f32 s0, s1, s2"},
        {"", "vmla.f64 d4, d5, d6"},
        {"", "vmls.f32 s0, s1, s2"},
        {"", "vmls.f64 d4, d5, d6"},
        {"", "vnmls.f32 s0, s1, s2"},
        {"", "vnmls.f64 d4, d5, d6"},
        {"", "vnmla.f32 s0, s1, s2"},
        {"", "vnmla.f64 d4, d5, d6"},
        // The VFP's moves, comparisons and conversions.
        {"", "vmov r8, s0"},
        {"", "vmov s0, r8"},
        {"", "vmov r8, d4[1]"},
        {"", "vmov r8, d4[0]"},
        {"", "vmov d4[1], r8"},
        {"", "vmov d4[0], r8"},
        {"", "vmov d4, r8, r9"},
        {"", "vmov s0, s1, r8, r9"},
        {"", "vmov r8, r9, d4"},
        {"", "vmov r8, r9, s0, s1"},
        {"", "vmrs APSR_nzcv, fpscr"},
        {"", "vmov.f32 s0, #1.0"},
        {"", "vmov.f64 d4, #1.0"},
        {"", "vcmp.f32 s0, s1"},
        {"", "vcmp.f64 d4, d5"},
        {"", "vcmpe.f32 s0, s1"},
        {"", "vcmpe.f64 d4, d5"},
        {"", "vcmp.f32 s0, #0"},
        {"", "vcmp.f64 d4, #0"},
        {"", "vcmpe.f32 s0, #0"},
        {"", "vcmpe.f64 d4, #0"},
        {"", "vmov.f32 s0, s1"},
        {"", "vmov.f64 d4, d5"},
        {"", "vneg.f32 s0, s1"},
        {"", "vneg.f64 d4, d5"},
        {"", "vabs.f32 s0, s1"},
        {"", "vabs.f64 d4, d5"},
        {"", "vcvt.f64.f32 d4, s1"},
        {"", "vcvt.f32.f64 s0, d5"},
        {"", "vcvt.f32.s32 s0, s1"},
        {"", "vcvt.f64.s32 d4, s1"},
        {"", "vcvt.f32.u32 s0, s1"},
        {"", "vcvt.f64.u32 d4, s1"},
        {"", "vcvtr.s32.f32 s0, s1"},
        {"", "vcvtr.s32.f64 s0, d5"},
        {"", "vcvtr.u32.f32 s0, s1"},
        {"", "vcvtr.u32.f64 s0, d5"},
        {"", "vcvt.s32.f32 s0, s1"},
        {"", "vcvt.s32.f64 s0, d5"},
        {"", "vcvt.u32.f32 s0, s1"},
        {"", "vcvt.u32.f64 s0, d5"},
        {"", "vcvt.f32.s16 s0, s0, #8"},
        {"", "vcvt.f64.s16 d4, d4, #8"},
        {"", "vcvt.f32.s32 s0, s0, #8"},
        {"", "vcvt.f64.s32 d4, d4, #8"},
        {"", "vcvt.f32.u16 s0, s0, #8"},
        {"", "vcvt.f64.u16 d4, d4, #8"},
        {"", "vcvt.f32.u32 s0, s0, #8"},
        {"", "vcvt.f64.u32 d4, d4, #8"},
        {"", "vcvt.s16.f32 s0, s0, #8"},
        {"", "vcvt.s16.f64 d4, d4, #8"},
        {"", "vcvt.s32.f32 s0, s0, #8"},
        {"", "vcvt.s32.f64 d4, d4, #8"},
        {"", "vcvt.u16.f32 s0, s0, #8"},
        {"", "vcvt.u16.f64 d4, d4, #8"},
        {"", "vcvt.u32.f32 s0, s0, #8"},
        {"", "vcvt.u32.f64 d4, d4, #8"},
        // The fused multiply-accumulates (VFPv4).
        {"", "vfma.f32 s0, s1, s2"},
        {"", "vfma.f64 d4, d5, d6"},
        {"", "vfms.f32 s0, s1, s2"},
        {"", "vfms.f64 d4, d5, d6"},
        {"", "vfnma.f32 s0, s1, s2"},
        {"", "vfnma.f64 d4, d5, d6"},
        {"", "vfnms.f32 s0, s1, s2"},
        {"", "vfnms.f64 d4, d5, d6"},
    };
    const std::vector<CostProbe> parallel = ParallelProbes();
    p.insert(p.end(), parallel.begin(), parallel.end());
    if (!thumb) {
        // Block transfers of every register but the base, and the PC; RSC;
        // BLX to Thumb code.
        p.push_back({"", "ldmia r4, {r0-r3, r5-r12, lr, pc}"});
        p.push_back({"", "stmia r4, {r0-r3, r5-r12, lr}"});
        p.push_back({"", "rscs r8, r0, r1, ror r3"});
        p.push_back({"", "blx cost_thumb"});
        return p;
    }
    const std::vector<CostProbe> thumb_only = {
        {"", "ldmia.w r4, {r0-r3, r5-r12, pc}"},
        {"", "stmia.w r4, {r0-r3, r5-r12, lr}"},
        {"", "pop {r0-r7, pc}"},
        {"", "push {r0-r7, lr}"},
        // The 16-bit forms: a copy of low registers and the extends.
        {"", "mov r0, r1"},
        {"", "uxtb r0, r1"},
        {"", "uxth r0, r1"},
        {"", "sxtb r0, r1"},
        {"", "sxth r0, r1"},
        {"", "orn r8, r0, r1, ror #3"},
        {"", "it eq\n    moveq r8, r9"},
        {"mov r5, #0", "cbz r5, 1f\n    nop\n1:"},
        {"", "cbnz r5, 1f\n    nop\n1:"},
        {"mov r5, #0", "tbb [pc, r5]\n    .byte 2, 2"},
        {"mov r5, #0", "tbh [pc, r5, lsl #1]\n    .hword 2, 2"},
        {"", "ldrd r8, r9, [r4, #8]"},
        {"", "strd r8, r10, [r4, #8]"},
        {"", "blx cost_arm"},
    };
    p.insert(p.end(), thumb_only.begin(), thumb_only.end());
    return p;
}

// The program of the probes: each its prologue and setup from label cN_set,
// the probe at cN; cost_anywhere and the targets of BLX in the other
// instruction set.
std::string CostProgram(const std::vector<CostProbe> &probes, bool thumb)
{
    std::ostringstream s;
    s << "    .fpu vfpv4\n";
    s << (thumb ? "    .thumb\n" : "");
    for (size_t k = 0; k < probes.size(); k++) {
        s << "    .balign 4\nc" << k << "_set:" << CostPrologue() << "    "
          << probes[k].setup << "\nc" << k << ":\n    " << probes[k].probe
          << "\n    .ltorg\n";
    }
    s << "    .balign 4\ncost_anywhere:\n    nop\n";
    s << "    .arm\ncost_arm:\n    nop\n    .thumb\n    .thumb_func\ncost_thumb:\n    nop\n";
    s << "    .balign 4\n    .arm\n";
    return s.str();
}

// Every label of the program and its address.
std::map<std::string, uint32_t> CostLabels(const AsmProgram &program)
{
    std::map<std::string, uint32_t> labels;
    const std::string symbols = program.dir + "/cost_labels.txt";
    const std::string command =
        "arm-none-eabi-nm '" + program.elf + "' >'" + symbols + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return labels;
    std::istringstream lines(ReadFile(symbols));
    std::string value, kind, label;
    while (lines >> value >> kind >> label)
        labels[label] = (uint32_t)std::stoul(value, nullptr, 16);
    return labels;
}

// What the stack-usage validation's probes start from: the stack pointer
// in the middle of the harness's stack, with room above and below.
std::string StackSetup()
{
    return "ldr sp, =stack_top - 256";
}

// Instructions that move the stack pointer (writes) or use it without
// moving it, in the forms both instruction sets share and (thumb) those of
// one set.
std::vector<CostProbe> StackProbes(bool thumb, bool writes)
{
    const std::string setup = StackSetup();
    std::vector<CostProbe> p;
    if (writes) {
        for (const char *probe :
             {"add sp, sp, #8", "sub sp, sp, #8", "mov sp, r4", "sub sp, sp, r5", "str r8, [sp, #-4]!", "ldr r8, [sp], #4", "ldr sp, [r4]",
              "push {r0, r1}", "pop {r0, r1}", "stmdb sp!, {r0-r3}", "ldmia sp!, {r0-r3}",
              "strd r8, r9, [sp, #-8]!", "ldrd r8, r9, [sp], #8", "ldrh r8, [sp], #2",
              "strh r8, [sp, #-2]!", "ldrsb r8, [sp], #1", "ldrsh r8, [sp], #2",
              "vpush {d4}", "vpop {d4}", "vstmdb sp!, {s0-s3}", "vldmia sp!, {s0-s3}",
              "vmov sp, s0", "vmov sp, r1, d4", "vmov r1, sp, d4"})
            p.push_back({setup, probe});
        if (thumb) {
            for (const char *probe : {"add sp, #16", "sub sp, #16", "add sp, r5", "mov sp, r4"})
                p.push_back({setup, std::string(".syntax divided\n    ") + probe +
                                        "\n    .syntax unified"});
            // LDRD r8, sp, [r4], which the assembler refuses.
            p.push_back({setup, ".inst.w 0xE9D48D00"});
        } else {
            for (const char *probe : {"ldm r4, {r0, sp}", "ldmia r4, {r8, sp}", "movs sp, r4",
                                      "ldrd r12, r13, [r4]", "ldr sp, [sp]", "add sp, r4, #16",
                                      "str r8, [sp], r5", "ldr r8, [sp, r5]!", "uxtb sp, r4",
                                      "sxth sp, r4", "movt sp, #1", "mul sp, r0, r1",
                                      "mla sp, r0, r1, r2", "umull r8, sp, r0, r1",
                                      "add sp, r4, r5"})
                p.push_back({setup, probe});
        }
    } else {
        for (const char *probe :
             {"ldr r8, [sp, #4]", "str r8, [sp, #4]", "add r8, sp, #4", "mov r8, sp",
              "ldm sp, {r0, r1}", "stm sp, {r0, r1}", "vldr d4, [sp]", "vstr s0, [sp, #4]",
              "ldrd r8, r9, [sp]", "strd r8, r9, [sp, #8]", "cmp sp, r4", "ldrh r8, [sp, #2]",
              "strb r8, [sp, #1]", "vldmia sp, {s0-s3}", "ldr r8, [r4], #4", "str r8, [r4, #-4]!"})
            p.push_back({setup, probe});
    }
    return p;
}

class InlineCostTest : public BatchTest {
protected:
    // Runs every probe of the model in the instruction set given through its
    // inline case; the ids of those it took.
    void RunProbes(uint32_t model, bool thumb, std::set<uint32_t> *taken)
    {
        RunEach(model, thumb, CostProbes(thumb),
                [&](const ArmDecodedInstruction &record, InlineResult r, uint64_t added,
                    uint32_t, uint32_t) {
                    const uint32_t id = record.id;
                    EXPECT_NE(r, INLINE_NONE) << "id " << id << ": left to the full step";
                    EXPECT_LE(added, ExtraCycles(&record))
                        << "id " << id << ": the inline case adds more than its bound";
                    if (r != INLINE_NONE)
                        taken->insert(id);
                });
    }

    // Runs each probe through its inline case and hands check the
    // instruction, how the case ended, the cycles it added, and the stack
    // pointer before and after. None that moved the stack pointer may be
    // one that MayWriteSp says cannot.
    template <typename Check>
    void RunEach(uint32_t model, bool thumb, const std::vector<CostProbe> &probes, Check check)
    {
        // The ARMv7 data instructions, which an executable for ARMv7 turns
        // on in either instruction set.
        thumb2 = true;
        vfp = true;
        // Reads of the code (literals, the tables of TBB and TBH) below
        // the stack pointer are no reads of a stack.
        stack_reached = kNoStackPointerReached;
        const AsmProgram program = BuildProgram(CostProgram(probes, thumb), "armv7ve+fp");
        ASSERT_TRUE(program.error.empty()) << program.error;
        const std::map<std::string, uint32_t> labels = CostLabels(program);
        Load(program, false, false, false, model);
        ArmWriteRegSlot(ARM_REG_FPEXC, 0x40000000);
        // The image's pages as a load that writes them leaves them, which
        // the fast path of the inline cases serves.
        const uint32_t image_end = kBase + (uint32_t)program.image.size();
        for (uint32_t page = kBase; page < image_end; page += 512) {
            uint32_t word = 0;
            ASSERT_TRUE(xmemread(page, 4, &word));
            ASSERT_TRUE(xmemwrite(page, word, 4));
        }
        const uint32_t cpsr = (ArmReadCpsr() & ~ARM_CPSR_T) | (thumb ? (uint32_t)ARM_CPSR_T : 0u);
        for (size_t k = 0; k < probes.size(); k++) {
            SCOPED_TRACE(probes[k].probe);
            const auto set = labels.find("c" + std::to_string(k) + "_set");
            const auto at = labels.find("c" + std::to_string(k));
            ASSERT_TRUE(set != labels.end() && at != labels.end());
            ArmWriteCpsr(cpsr);
            ArmWritePc(set->second);
            for (int steps = 0; ArmReadPc() != at->second && steps < 100; steps++)
                ArmStep(nullptr);
            ASSERT_EQ(ArmReadPc(), at->second);
            char text[1024];
            arm_services.fetch(at->second, 0, text);
            ArmDecodedInstruction record = ArmCurrentInstruction;
            const uint32_t id = record.id;
            ASSERT_LT(id, (uint32_t)ARM_ID_COUNT);
            ASSERT_NE(kInline.fn[id], NoInline) << "id " << id << " has no inline case";

            // As the batch step runs inline cases.
            ArmFastMemory = ArmFastMemoryMode();
            // As the full path's first access leaves the fast table.
            for (uint32_t page = kBase; page < image_end; page += 512)
                PageFastFind(page);
            ArmBatchBankBegin();
            instruction_executing = true;
            ArmInInstruction = 1;
            uint64_t before[4];
            std::memcpy(before, ArmCycleCounters, sizeof before);
            const uint32_t sp_before = ArmGetReg(ARM_REG_SP);
            const InlineResult r = kInline.fn[id](&record, ArmBatchBankNow());
            const uint32_t sp_after = ArmGetReg(ARM_REG_SP);
            uint64_t added = 0;
            for (uint32_t c = 0; c < 4; c++)
                added += ArmCycleCounters[c] - before[c];
            ArmInInstruction = 0;
            instruction_executing = false;
            ArmBatchBankEnd();
            ArmFastMemory = 0;
            ArmPcWritten = 0;

            if (sp_after != sp_before) {
                EXPECT_TRUE(MayWriteSp(&record)) << "id " << id << " moved the stack pointer";
            }
            check(record, r, added, sp_before, sp_after);
        }
        RemoveProgram(program);
    }
};

TEST_F(InlineCostTest, EveryInlineCaseAddsAtMostItsBound)
{
    std::set<uint32_t> taken;
    // A Cortex-A7 (ARMv7 with the media instructions, division and a
    // VFPv4 with doubles and the fused multiply-accumulates), in ARM state
    // and in Thumb state.
    for (const bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb-2" : "ARM");
        RunProbes(66, thumb, &taken);
        if (HasFatalFailure())
            return;
    }
    for (uint32_t id = 0; id < ARM_ID_COUNT; id++) {
        if (kInline.fn[id] != NoInline) {
            EXPECT_TRUE(taken.count(id)) << "id " << id << ": no probe runs its inline case";
        }
    }
}

TEST_F(InlineCostTest, StackPointerWritesAreKnown)
{
    for (const bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb-2" : "ARM");
        int moved = 0;
        RunEach(66, thumb, StackProbes(thumb, true),
                [&](const ArmDecodedInstruction &record, InlineResult r, uint64_t, uint32_t before,
                    uint32_t after) {
                    EXPECT_TRUE(MayWriteSp(&record)) << "id " << record.id;
                    moved += r != INLINE_NONE && after != before;
                });
        // The inline cases take most of them, so that the moves were seen.
        EXPECT_GT(moved, 15);
        RunEach(66, thumb, StackProbes(thumb, false),
                [&](const ArmDecodedInstruction &record, InlineResult r, uint64_t, uint32_t before,
                    uint32_t after) {
                    EXPECT_FALSE(MayWriteSp(&record)) << "id " << record.id;
                    EXPECT_NE(r, INLINE_NONE) << "id " << record.id;
                    EXPECT_EQ(after, before);
                });
        if (HasFatalFailure())
            return;
    }
}

} // namespace
