// The step loop's batches against instruction-by-instruction stepping: the
// same program on the real memory layer and decode cache, once with the
// core's batch step and once with every instruction stepped by the loop,
// must end in the same registers, memory, counts, cycles and reports.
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

#include "arm/batch_fixture.h"

namespace {

// The registers a program leaves alone start at zero, as they do not under
// qemu-arm; ARM code, first in a program checked against it.
const char *const kZeroRegisters = R"(
    mov r0, #0
    mov r1, #0
    mov r2, #0
    mov r3, #0
    mov r4, #0
    mov r5, #0
    mov r6, #0
    mov r7, #0
    mov r8, #0
    mov r9, #0
    mov r10, #0
    mov r11, #0
    mov r12, #0
    mov lr, #0
)";

// ARM code that calls the Thumb code after it, at thumb_code (which returns
// by popping the PC), and then ends the program.
const char *const kCallThumbCode = R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .ltorg
    .thumb
thumb_code:
    push {lr}
)";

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

TEST_F(BatchTest, InterruptTimersFireAtTheSameInstructionTranslated)
{
    // IRQ and FIQ timers over a hot loop of ARM and Thumb code: each
    // handler counts its interrupts and logs the address it interrupted
    // (the IRQ handler also the interrupted status), so an interrupt taken
    // one instruction early or late shows in memory; the counts end in r10
    // and r11.
    const std::string source = R"(
    b start
    b irq_handler
    b fiq_handler
irq_handler:
    sub lr, lr, #4
    push {r0, r1, lr}
    ldr r0, =irq_log
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    and r1, r1, #31
    add r0, r0, #4
    str lr, [r0, r1, lsl #2]
    mrs lr, spsr
    ldr r1, [r0, #128]
    eor r1, lr, r1, ror #5
    str r1, [r0, #128]
    ldmfd sp!, {r0, r1, pc}^
fiq_handler:
    sub lr, lr, #4
    ldr r8, =fiq_log
    ldr r9, [r8]
    add r9, r9, #1
    str r9, [r8]
    and r9, r9, #31
    add r8, r8, #4
    str lr, [r8, r9, lsl #2]
    subs pc, lr, #0
start:
    msr cpsr_c, #0xD2
    ldr sp, =irq_stack
    msr cpsr_c, #0x13
    ldr sp, =stack_top
    ldr r4, =data
    ldr r9, =thumb_code + 1
    mov r0, #0
    mov r1, #400
1:  add r0, r0, r1, lsl #2
    eor r2, r0, r1, ror #3
    str r2, [r4, #8]
    ldr r3, [r4, #8]
    adds r3, r3, r0
    adc r5, r3, r2
    mul r6, r5, r1
    push {r0-r3, lr}
    bl 2f
    pop {r0-r3, lr}
    blx r9
    subs r1, r1, #1
    bne 1b
    msr cpsr_c, #0xD3
    ldr r0, =irq_log
    ldr r10, [r0]
    ldr r0, =fiq_log
    ldr r11, [r0]
    b done
2:  ldr r7, [sp, #4]
    add r7, r7, r5
    bx lr
    .thumb
thumb_code:
    movs r7, #5
3:  adds r0, r0, r7
    lsls r2, r0, #2
    eors r0, r2
    subs r7, #1
    bne 3b
    bx lr
    .arm
    .ltorg
    .balign 4
irq_log: .space 4 + 128 + 4
fiq_log: .space 4 + 128
    .space 64
irq_stack:
)";
    ExpectSameRunsUnderTimers(source, {{1009, 2503}, {313, 0}, {0, 701}, {4999, 4999}});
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

TEST_F(BatchTest, AnItBlockPastTheRoomOfABlockStartsTheNextAndStaysInHostCode)
{
    thumb2 = true;
    max_slices = 1000;
    // A loop of 28 instructions and then an ITTTT block: a block holds 30,
    // so the IT block would end it after its first instruction; the IT
    // block starts the next block instead, and the whole loop runs as host
    // code.
    std::string body;
    for (int i = 0; i < 27; i++)
        body += i % 2 ? "    adds r3, r3, r1\n" : "    eor r2, r2, r3, lsl #1\n";
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    movw r1, #2000
    movs r2, #0
    movs r3, #0
1:
)" + body + R"(    cmp r1, #1000
    itttt gt
    addgt r2, r2, #3
    subgt r3, r3, #1
    addgt r2, r2, r1
    eorgt r3, r3, r2
    subs r1, #1
    bne 1b
    bx lr
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(host_instructions, last_instructions * 95 / 100)
        << host_instructions << " of " << last_instructions;
}

TEST_F(BatchTest, FlagsWrittenOverBeforeTheyAreReadMatchStepping)
{
    // Flag setters followed by a comparison or an addition with S (which
    // write over all four flags) with data processing between, and by what
    // reads their flags first: a carry in (ADC, RRX), a logical operation
    // with S (which keeps V, and C without a shift), a conditional
    // instruction, a load whose slow path may leave host code, and the end
    // of the block. In Thumb-2 the 16-bit forms set the flags outside IT
    // blocks whether or not anything reads them.
    for (const bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb-2" : "ARM");
        const std::string body = std::string(R"(
    mov r0, #0
    mov r1, #200
    mov r2, #0x5A
    ldr r8, =data
1:  eors r2, r2, r1
    cmp r1, #0x40
    ands r3, r2, #0xF0
    add r0, r0, r3
    mov r6, r2, lsl #1
    subs r5, r1, r3
    adds r4, r2, r3
    adc r0, r0, r4
    subs r4, r1, #0x30
    mov r6, r4, rrx
    add r0, r0, r6
    rsbs r4, r1, #0x50
    movs r6, r2
    adc r0, r0, r6
    adds r6, r1, r1, lsl #28
    orrs r7, r1, r2
)") + (thumb ? "    it vs\n" : "") + R"(    addvs r0, r0, #7
    eors r7, r7, r1
    ldr r3, [r8]
    cmp r7, #0
    adds r7, r0, r2
    add r0, r0, r7
    adcs r0, r0, r1
    subs r1, r1, #1
    bne 1b
)";
        thumb2 = thumb;
        if (thumb)
            ExpectSameRuns("    adr r6, 2f + 1\n    bx r6\n    .thumb\n2:\n" + body +
                               "    ldr r6, =done\n    bx r6\n    .ltorg\n    .arm\n",
                           false, false, 44, "armv7-a");
        else
            ExpectSameRuns(body + "    b done\n    .ltorg\n");
    }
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

TEST_F(BatchTest, StoresIntoChainedBlocksRunInTheirNewForm)
{
    // Three blocks that follow one another by direct branches, each store
    // coming once they are translated again: the first stores a word and then a byte into the second,
    // the second stores into the first, which branched to it, and a block
    // store rewrites two of the second's instructions.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #100
    ldr r3, =t_second
    ldr r4, =0xE2800009
    ldr r8, =l_second
    ldr r9, =0xE2811005
    ldr r10, =t_third
1:  add r1, r1, #1
l_second:
    add r1, r1, #2
    cmp r5, #80
    streq r4, [r3]
    cmp r5, #60
    strbeq r5, [r3]
    b t_first
t_first:
    add r0, r0, #1
t_second:
    add r0, r0, #2
t_third:
    eor r0, r0, r0, lsl #3
    cmp r5, #40
    streq r9, [r8]
    cmp r5, #20
    stmeq r10, {r4, r9}
    b back
back:
    subs r5, r5, #1
    bne 1b
    b done
)");
    // Translated again after the stores: more than the three blocks.
    EXPECT_GT(translations, 3u);
}

// A routine called in two or three modes by turns keeps host code for
// each mode's bank of registers; a store into it, once that code is made,
// makes the block again, and no code kept from before (for whichever bank)
// runs in place of its new form. The routine reads and writes registers
// that FIQ mode banks (r8) and returns through the banked LR, so that code
// of one bank run in another mode also shows.
TEST_F(BatchTest, StoresIntoARoutineCalledInTurnsFromSeveralModesRunInTheirNewForm)
{
    const struct {
        const char *name;
        std::vector<const char *> modes;  // the MSR CPSR_c operand of each call
    } cases[] = {
        {"Supervisor and IRQ", {"#0xD3", "#0xD2"}},
        {"IRQ and Supervisor", {"#0xD2", "#0xD3"}},
        {"Supervisor, IRQ and FIQ", {"#0xD3", "#0xD2", "#0xD1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string calls;
        for (const char *mode : c.modes)
            calls += std::string("    msr cpsr_c, ") + mode + "\n    bl work\n";
        ExpectSameRuns(R"(
    ldr sp, =stack_top
    msr cpsr_c, #0xD2
    ldr sp, =stack_top - 256
    msr cpsr_c, #0xD1
    ldr sp, =stack_top - 512
    msr cpsr_c, #0xD3
    mov r0, #0
    mov r1, #0
    mov r5, #100
    ldr r3, =w_patch
    ldr r4, =0xE2888009
1:
)" + calls + R"(    msr cpsr_c, #0xD3
    cmp r5, #40
    streq r4, [r3]
    subs r5, r5, #1
    bne 1b
    b done
work:
    add r1, r1, #1
w_patch:
    add r8, r8, #1
    eor r1, r1, r8, lsl #2
    add r0, r0, r1
    bx lr
)");
        EXPECT_GT(translations, 2 * c.modes.size()) << translations;
    }
}

TEST_F(BatchTest, StoresIntoAPageOfArmAndThumbCodeRunInTheirNewForm)
{
    // ARM and Thumb-2 code on one page, each store coming once both are
    // translated again: the ARM code
    // stores over a 16-bit Thumb instruction and over the second half of a
    // 32-bit one, the Thumb code over an ARM instruction and, in its own
    // block, a 32-bit instruction over two 16-bit ones.
    thumb2 = true;
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #100
    ldr r3, =t_patch
    ldr r8, =t_wide + 2
    ldr r9, =a_patch
    ldr r10, =t_pair
    ldr r11, =0x0011F100
    ldr r6, =thumb_code + 1
1:  blx r6
    cmp r5, #50
    ldreq r4, =0x3005
    strheq r4, [r3]
    cmp r5, #30
    moveq r4, #0x77
    strheq r4, [r8]
    bl a_body
    subs r5, r5, #1
    bne 1b
    b done
a_body:
    add r1, r1, #1
a_patch:
    add r1, r1, #2
    eor r1, r1, r1, lsl #2
    bx lr
    .ltorg
    .thumb
thumb_code:
    adds r0, #1
t_patch:
    adds r0, #2
t_wide:
    .inst.w 0xf1000055
    cmp r5, #70
    bne 2f
    ldr r2, =0xE2811007
    str.w r2, [r9]
2:  lsls r2, r0, #1
    eors r0, r2
    cmp r5, #10
    it eq
    streq r11, [r10]
    .balign 4
t_pair:
    adds r0, #3
    adds r0, #4
    bx lr
    .ltorg
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, ReportsFromTranslatedBlocksMatchStepping)
{
    // A loop run long enough to be translated that, late in its run, reads
    // below the stack pointer with a single and a block load and stores
    // into the protected code: reported alike.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    ldr r3, =rom_word
    ldr r8, =data
    mov r0, #0
    mov r5, #40
1:  add r0, r0, r5
    sub r1, sp, #8
    cmp r5, #30
    ldreq r2, [r1]
    ldrne r2, [r8]
    cmp r5, #20
    streq r2, [r3]
    str r0, [r8, #4]
    ldm r8, {r6, r7}
    sub r9, sp, #16
    cmp r5, #10
    ldmeq r9, {r6, r7}
    add r0, r0, r6
    subs r5, r5, #1
    bne 1b
    b done
    .ltorg
    .balign 16
rom_word: .word 0x11111111, 0x22222222
)",
                   true);
    EXPECT_NE(last_reports.find("Nondeterministic read from stack"), std::string::npos)
        << last_reports;
    EXPECT_NE(last_reports.find("write to read only address"), std::string::npos)
        << last_reports;
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, AStackRangeMovedWhileBlocksAreTranslatedReportsAlike)
{
    // Two loops, each run long enough to be translated, read below the
    // stack pointer every 16th time round. The stack range, where only such
    // reads are reported, is empty at first; it is set over the image while
    // the first loop's blocks (made for none) run, then emptied and set
    // again while the second loop's (made for the image) run. The reads are
    // reported where stepping reports them. (The stores put the page in the
    // memory fast path's table.)
    uint64_t low = 0;
    uint64_t high = 0;
    before_slice = [&](int slice) {
        if (slice == 0) {
            low = sim_state.stack_read_low;
            high = sim_state.stack_read_high;
        }
        const bool set = (slice >= 4 && slice < 26) || slice >= 30;
        sim_state.stack_read_low = set ? low : 0;
        sim_state.stack_read_high = set ? high : 0;
    };
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    ldr r8, =data
    sub r1, sp, #8
    mov r0, #0
    str r0, [r1]
    str r0, [r8]
    mov r5, #300
1:  tst r5, #15
    ldreq r2, [r1]
    ldrne r2, [r8]
    add r0, r0, r2
    subs r5, r5, #1
    bne 1b
    mov r5, #300
2:  tst r5, #15
    ldmeq r1, {r2, r3}
    ldrne r2, [r8, #4]
    add r0, r0, r2
    subs r5, r5, #1
    bne 2b
    b done
)");
    EXPECT_NE(last_reports.find("Nondeterministic read from stack"), std::string::npos)
        << last_reports;
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, AStackReadBelowEveryStackPointerReachedIsDataAlike)
{
    // Nothing of the watched stack reached when the run starts, as after a
    // load. A loop of 64 rounds takes a frame 16 bytes deeper every 16th
    // round, so that all but the first depth are first reached by blocks
    // already translated, and reads it at its stack pointer by each form
    // of read in turn; every 16th round it reads below the stack pointer
    // at 24 and 56 bytes under the stack's top, in memory that its frames
    // reached at the second and the fourth depth, and every round at 120,
    // which none reached. A read below every stack pointer the program has
    // had is no stack read: 3 reports at 24 bytes and 1 at 56 (the last
    // word of the block read), stepped, batched and translated.
    const struct {
        const char *form;
        const char *read;  // a read at sp whose stack pointer is sp
    } forms[] = {
        {"LDR", "    ldr r2, [sp]\n"},
        {"LDRH", "    ldrh r2, [sp, #2]\n"},
        {"LDM", "    ldm sp, {r2, r3}\n"},
        {"LDRD", "    ldrd r2, r3, [sp]\n"},
        {"LDM of the PC", "    adr r3, 3f\n    str r3, [sp, #4]\n    ldm sp, {r2, pc}\n3:\n"},
        {"LDR of the PC", "    adr r3, 3f\n    str r3, [sp]\n    ldr pc, [sp]\n3:\n"},
        {"VLDR", "    vldr d0, [sp]\n"},
        {"VLDM", "    vldmia sp, {s0, s1}\n"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.form);
        ExpectFourReportsOfTheDeeperFrames("    push {r4, r5}\n" + std::string(f.read));
    }
}

TEST_F(BatchTest, AStackPointerOfAStoreIsReachedAlike)
{
    // As above, but the deeper frame is only written, at its stack
    // pointer, by each form of store in turn (through the stack pointer or
    // another register, as a callee fills its caller's array): no read at
    // or above a stack pointer takes the stack there, the store's stack
    // pointer does. The same 3 reports at 24 bytes and 1 at 56, stepped,
    // batched and translated.
    const struct {
        const char *form;
        const char *write;  // a write at sp whose stack pointer is sp
    } forms[] = {
        {"STR", "    str r2, [sp]\n"},
        {"STRH", "    strh r2, [sp, #2]\n"},
        {"STRB", "    strb r2, [sp, #1]\n"},
        {"STM", "    stm sp, {r2, r3}\n"},
        {"STRD", "    strd r2, r3, [sp]\n"},
        {"STR through another register", "    mov r3, sp\n    str r2, [r3, #4]\n"},
        {"VSTR", "    vstr d0, [sp]\n"},
        {"VSTM", "    vstmia sp, {s0, s1}\n"},
        // Written back: the stack pointer the store started with counts,
        // not the one it leaves.
        {"STR written back", "    str r2, [sp], #8\n    sub sp, sp, #8\n"},
        {"STM written back", "    stmia sp!, {r2, r3}\n    sub sp, sp, #8\n"},
        {"STRD written back", "    strd r2, r3, [sp], #8\n    sub sp, sp, #8\n"},
        {"VSTM written back", "    vstmia sp!, {s0, s1}\n    sub sp, sp, #8\n"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.form);
        ExpectFourReportsOfTheDeeperFrames("    sub sp, sp, #8\n" + std::string(f.write));
    }
}

TEST_F(BatchTest, AStackTheProgramNoLongerRunsOnIsDataAlike)
{
    // The watched stack ends at stack_top (the data after it is not in
    // it). A loop on it reads below the stack pointer every 64th time
    // round: reported. With the stack pointer then moved above it, onto a
    // stack of the program's own, a loop reads the watched stack's memory
    // by LDR, LDM and loads of the PC from there: no stack reads, stepped,
    // batched or translated.
    before_slice = [&](int slice) {
        if (slice == 0)
            sim_state.stack_read_high -= 256;
    };
    // (The literals are read before the stack pointer lies above them.)
    ExpectSameRuns(R"(
    ldr r8, =data
    ldr sp, =stack_top
    sub r1, sp, #16
    mov r0, #0
    str r0, [r1]
    str r0, [r1, #4]
    adr r9, 3f
    str r9, [r1, #8]
    adr r9, 4f
    str r9, [r1, #12]
    add r11, r1, #12
    str r0, [r8]
    mov r5, #200
1:  tst r5, #63
    ldreq r2, [r1]
    add r0, r0, r2
    subs r5, r5, #1
    bne 1b
    add sp, r8, #128
    mov r5, #200
2:  ldr r2, [r1]
    ldmia r1, {r2, r3}
    add r0, r0, r3
    ldr pc, [r1, #8]
3:  ldmia r11, {pc}
4:  subs r5, r5, #1
    bne 2b
    b done
)");
    size_t reports = 0;
    for (size_t at = last_reports.find("Nondeterministic read from stack"); at != std::string::npos;
         at = last_reports.find("Nondeterministic read from stack", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u) << last_reports;
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, UnalignedPageCrossingAndBigEndianAccessesMatchSteppingTranslated)
{
    // On a Cortex-A8, in a loop run long enough to be translated: word and
    // halfword loads and stores at every alignment around a page boundary,
    // and some with big-endian data between SETEND BE and SETEND LE.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    ExpectSameRuns(std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    ldr r6, =edge
    mov r5, #48
1:  and r7, r5, #15
    ldr r2, [r6, r7]
    add r0, r0, r2
    ldrh r3, [r6, r7]
    add r0, r0, r3, lsl #1
    ldrsh r4, [r6, r7]
    eor r0, r0, r4
    str r0, [r6, r7]
    strh r5, [r6, r7]
    setend be
    ldr r2, [r6, r7]
    add r0, r0, r2
    ldrh r3, [r6, #2]
    add r0, r0, r3
    str r0, [r6, #4]
    strh r0, [r6, r7]
    setend le
    subs r5, r5, #1
    bne 1b
    b done
    .ltorg
    .balign 4096
    .space 4096 - 8
edge: .space 24
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

// A random ARM instruction for the translator's forms: data processing
// (every operation, conditions, S, immediates with and without rotation,
// every shift by a constant including 0, 32 and RRX, now and then a shift
// by register), a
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
    const uint32_t opcode = pick(16);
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
        SliceFor(seed);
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

// Random ARM loads and stores as assembler text, on top of the data
// processing of RandomInstruction: word, byte, halfword, signed and
// doubleword transfers with immediate and (masked) register offsets,
// pre-indexed, post-indexed and written back (the base, r12 at "data",
// restored by the next instruction under the same condition), block
// transfers in every mode with write-back, and PC-relative loads. All
// aligned, so that the result is the architecture's on every core.
std::string RandomArmTransfer(std::mt19937 &rng)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    static const char *const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                              "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    const std::string c = pick(2) ? "" : kConditions[pick(14)];
    auto reg = [&](uint32_t r) { return "r" + std::to_string(r); };
    auto line = [](const std::string &mnemonic, const std::string &operands) {
        return "    " + mnemonic + " " + operands + "\n";
    };
    // Undoes a write-back of offset (text, "#n" or a register) when the
    // transfer ran.
    auto restore = [&](bool added, const std::string &offset) {
        return line((added ? "sub" : "add") + c, "r12, r12, " + offset);
    };
    const std::string rt = reg(pick(11));
    switch (pick(6)) {
    case 0:
    case 1: {
        // Word or byte: immediate, pre-indexed written back, post-indexed,
        // or a register offset masked first (shifted for the word).
        const bool byte = pick(2);
        const std::string op = std::string(pick(2) ? "ldr" : "str") + (byte ? "b" : "") + c;
        const uint32_t size = byte ? 1 : 4;
        const std::string imm = "#" + std::to_string(pick(121 / size) * size);
        switch (pick(5)) {
        case 0: return line(op, rt + ", [r12, " + imm + "]");
        case 1: return line(op, rt + ", [r12, " + imm + "]!") + restore(true, imm);
        case 2: {
            const bool up = pick(2);
            return line(op, rt + ", [r12], #" + (up ? "" : "-") + imm.substr(1)) +
                   restore(up, imm);
        }
        default: {
            std::string rm = reg(pick(11));
            while (rm == rt)
                rm = reg(pick(11));
            static const char *const kShifts[] = {"", ", lsl #1", ", lsr #2", ", asr #1"};
            const uint32_t shift = byte ? pick(4) : pick(2);
            const std::string offset = rm + kShifts[shift];
            std::string text = line("and", rm + ", " + reg(pick(11)) + ", #0x3c");
            if (pick(3) == 0)
                return text + line(op, rt + ", [r12, " + offset + "]");
            if (pick(2))
                return text + line(op, rt + ", [r12, " + offset + "]!") + restore(true, offset);
            return text + line(op, rt + ", [r12], -" + offset) + restore(false, offset);
        }
        }
    }
    case 2: {
        // Halfword and signed: immediate or register, in all three modes.
        static const char *const kOps[] = {"ldrh", "strh", "ldrsb", "ldrsh"};
        const uint32_t which = pick(4);
        const std::string op = kOps[which] + c;
        const uint32_t size = which == 2 ? 1 : 2;
        std::string offset = "#" + std::to_string(pick(121 / size) * size);
        std::string text;
        if (pick(2)) {
            std::string rm = reg(pick(11));
            while (rm == rt)
                rm = reg(pick(11));
            text = line("and", rm + ", " + reg(pick(11)) + ", #0x7e");
            offset = rm;
        }
        switch (pick(3)) {
        case 0: return text + line(op, rt + ", [r12, " + offset + "]");
        case 1: return text + line(op, rt + ", [r12, " + offset + "]!") + restore(true, offset);
        default: return text + line(op, rt + ", [r12], " + offset) + restore(true, offset);
        }
    }
    case 3: {
        // Doubleword: an even register and the next (not r10 and r11).
        const uint32_t first = 2 * pick(5);
        const std::string pair = reg(first) + ", " + reg(first + 1);
        const std::string op = std::string(pick(2) ? "ldrd" : "strd") + c;
        const std::string imm = "#" + std::to_string(pick(15) * 8);
        switch (pick(3)) {
        case 0: return line(op, pair + ", [r12, " + imm + "]");
        case 1: return line(op, pair + ", [r12, " + imm + "]!") + restore(true, imm);
        default: return line(op, pair + ", [r12], " + imm) + restore(true, imm);
        }
    }
    case 4: {
        // LDM/STM in every mode, written back (loads only upwards: "data"
        // starts at the stack pointer).
        std::string list;
        uint32_t count = 0;
        for (uint32_t r = 0; r <= 10; r++)
            if (pick(3) == 0) {
                list += (list.empty() ? "" : ", ") + reg(r);
                ++count;
            }
        if (count == 0) {
            list = rt;
            count = 1;
        }
        const bool load = pick(2);
        static const char *const kModes[] = {"ia", "ib", "da", "db"};
        const uint32_t mode = load ? pick(2) : pick(4);
        const std::string op = std::string(load ? "ldm" : "stm") + kModes[mode] + c;
        const std::string moved = "#" + std::to_string(4 * count);
        if (mode >= 2)
            // Downwards from the middle of "data" and back.
            return line("add" + c, "r12, r12, #128") + line(op, "r12!, {" + list + "}") +
                   line("add" + c, "r12, r12, #" + std::to_string(4 * count - 128));
        if (pick(2))
            return line(op, "r12, {" + list + "}");
        return line(op, "r12!, {" + list + "}") + restore(true, moved);
    }
    default:
        // PC-relative.
        switch (pick(3)) {
        case 0: return line("ldr" + c, rt + ", =" + std::to_string(rng()));
        case 1: {
            // The halfword forms reach 255 bytes: a word of their own.
            static const char *const kOps[] = {"ldrh", "ldrsh", "ldrsb"};
            const uint32_t which = pick(3);
            return line("b", "9f") + "8:  .word " + std::to_string(rng()) + "\n9:" +
                   line(kOps[which] + c, rt + ", 8b + " + std::to_string(which == 2 ? pick(4) : 2 * pick(2)));
        }
        default: return line("adr" + c, rt + ", lits");
        }
    }
}

TEST_F(BatchTest, SeededRandomTransfersMatchSteppingTranslatedAndTheArchitecture)
{
    // On the ARM9E, checked against qemu-arm's ARM946 as well.
    qemu_cpu = "arm946";
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SliceFor(seed);
        std::mt19937 rng(seed + 3000);
        std::string source = "    ldr sp, =stack_top\n    ldr r12, =data\n    mov lr, #0\n";
        for (uint32_t r = 0; r <= 10; r++)
            source += "    ldr r" + std::to_string(r) + ", =" + std::to_string(rng()) + "\n";
        source += "    msr cpsr_f, #" + std::to_string((rng() % 16) << 28) + "\n";
        source += "    mov r11, #40\n1:\n";
        for (int k = 0; k < 60; k++) {
            if (rng() % 2)
                source += RandomArmTransfer(rng);
            else
                source += "    .word " + std::to_string(RandomInstruction(rng)) + "\n";
        }
        source += "    subs r11, r11, #1\n    bne 1b\n    b done\n    .ltorg\n    .balign 4\nlits: ";
        for (int k = 0; k < 4; k++)
            source += std::string(k ? ", " : ".word ") + std::to_string(rng());
        source += "\n";
        ExpectSameRuns(source);
        EXPECT_GT(translations, 0u);
    }
}

// A random single or double value for the VFP: often a normal one (the
// host's arithmetic), otherwise zeros, denormals, values at the bottom of
// the normal range, huge ones, infinities and NaNs, quiet and signalling.
uint64_t RandomFloatBits(std::mt19937 &rng, bool is_double)
{
    const uint64_t low = rng();
    const uint64_t bits = is_double ? (uint64_t)rng() << 32 | low : low;
    const uint32_t exponent_bits = is_double ? 11 : 8;
    const uint32_t fraction_bits = is_double ? 52 : 23;
    const uint64_t fraction = bits & ((1ull << fraction_bits) - 1);
    const uint64_t sign = (bits >> 63 ^ bits >> 31) & 1;
    const uint64_t max_exponent = (1ull << exponent_bits) - 1;
    const uint64_t bias = max_exponent >> 1;
    uint64_t exponent;
    uint64_t frac = fraction;
    switch (rng() % 10) {
    case 0: exponent = 0; frac = 0; break;                           // zero
    case 1: exponent = 0; break;                                     // denormal
    case 2: exponent = 1 + rng() % 2; break;                         // near the smallest normal
    case 3: exponent = max_exponent - 1 - rng() % 2; break;          // huge
    case 4: exponent = max_exponent; frac = rng() % 3 ? frac : 0; break;  // NaN or infinity
    default: exponent = bias - 8 + rng() % 17; break;                // ordinary
    }
    return sign << (exponent_bits + fraction_bits) | exponent << fraction_bits | frac;
}

// A random VFP instruction on s0-s15 (singles) or d8-d15 (doubles), under
// a condition now and then: arithmetic, multiply-accumulate, square root,
// absolute value and negation, comparisons with their flags moved to the
// APSR, and conversions between the two sizes and to and from integers.
std::string RandomVfpInstruction(std::mt19937 &rng)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    static const char *const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                              "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    const std::string c = pick(3) ? "" : kConditions[pick(14)];
    const bool is_double = pick(2);
    auto reg = [&]() {
        return is_double ? "d" + std::to_string(8 + pick(8)) : "s" + std::to_string(pick(16));
    };
    const std::string type = is_double ? ".f64" : ".f32";
    static const char *const kThree[] = {"vadd", "vsub", "vmul", "vdiv", "vnmul",
                                         "vmla", "vmls", "vnmla", "vnmls"};
    static const char *const kTwo[] = {"vsqrt", "vabs", "vneg"};
    switch (pick(8)) {
    case 0: case 1: case 2: case 3:
        return "    " + std::string(kThree[pick(9)]) + c + type + " " + reg() + ", " + reg() +
               ", " + reg() + "\n";
    case 4:
        return "    " + std::string(kTwo[pick(3)]) + c + type + " " + reg() + ", " + reg() + "\n";
    case 5: {
        const std::string second = pick(4) ? reg() : "#0";
        return "    " + std::string(pick(2) ? "vcmp" : "vcmpe") + c + type + " " + reg() + ", " +
               second + "\n    vmrs APSR_nzcv, fpscr\n";
    }
    case 6:
        if (is_double)
            return "    vcvt" + c + ".f32.f64 s" + std::to_string(pick(16)) + ", " + reg() + "\n";
        return "    vcvt" + c + ".f64.f32 d" + std::to_string(8 + pick(8)) + ", " + reg() + "\n";
    default: {
        // To an integer (rounding towards zero or as the FPSCR says) and
        // back from one.
        const std::string s = "s" + std::to_string(pick(16));
        const std::string to = std::string(pick(2) ? "vcvt" : "vcvtr") + c +
                               (pick(2) ? ".s32" : ".u32") + type;
        if (pick(2))
            return "    " + to + " " + s + ", " + reg() + "\n";
        return "    vcvt" + c + type + (pick(2) ? ".s32 " : ".u32 ") + reg() + ", " + s + "\n";
    }
    }
}

TEST_F(BatchTest, SeededRandomVfpArithmeticMatchesSteppingTranslatedAndTheArchitecture)
{
    // On a Cortex-A8 with its VFP, from random bit patterns of every class,
    // under random FPSCR settings (mostly rounding to nearest, where the
    // host's arithmetic may do it, the inexact flag set or not). The
    // registers go to a log at the end of every pass; the log's hash and
    // the FPSCR end in r2 and r4, checked against qemu-arm's too.
    vfp = true;
    qemu_cpu = "cortex-a8";
    for (uint32_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SliceFor(seed);
        std::mt19937 rng(seed + 4000);
        // IXC set half the time; rounding to nearest three times in four;
        // flush-to-zero and default NaN now and then.
        uint32_t fpscr = (rng() % 2 ? 0x10u : 0u) | (rng() % 4 ? 0u : (rng() % 4) << 22) |
                         (rng() % 4 ? 0u : 1u << 24) | (rng() % 4 ? 0u : 1u << 25) |
                         (uint32_t)(rng() % 16) << 28;
        // The VFP is switched on where the program runs privileged (qemu-arm
        // runs it in User mode, with the VFP on).
        std::string source = std::string(kZeroRegisters) +
                             "    ldr sp, =stack_top\n    mrs r0, cpsr\n    and r0, r0, #0x1f\n"
                             "    cmp r0, #0x10\n    movne r0, #0x40000000\n"
                             "    vmsrne fpexc, r0\n    msr cpsr_f, #0\n    ldr r0, =" +
                             std::to_string(fpscr) +
                             "\n    vmsr fpscr, r0\n    ldr r0, =values\n"
                             "    vldmia r0!, {s0-s15}\n    vldmia r0, {d8-d15}\n"
                             "    ldr r5, =log\n    mov r11, #40\n1:\n";
        for (int k = 0; k < 40; k++)
            source += RandomVfpInstruction(rng);
        source += "    vstmia r5!, {s0-s15}\n    vstmia r5!, {d8-d15}\n"
                  "    subs r11, r11, #1\n    bne 1b\n"
                  // The log's hash.
                  "    ldr r0, =log\n3:  ldr r3, [r0], #4\n    eor r2, r3, r2, ror #7\n"
                  "    cmp r0, r5\n    bne 3b\n    vmrs r4, fpscr\n    mov r0, #0\n"
                  "    mov r3, #0\n    mov r5, #0\n    b done\n    .ltorg\n    .balign 8\nvalues:\n";
        for (int k = 0; k < 16; k++)
            source += "    .word " + std::to_string((uint32_t)RandomFloatBits(rng, false)) + "\n";
        for (int k = 0; k < 8; k++)
            source += "    .quad " + std::to_string(RandomFloatBits(rng, true)) + "\n";
        source += "    .balign 64\nlog: .space 40 * 128\n";
        ExpectSameRuns(source, false, false, 44, "armv7-a+fp");
        EXPECT_GT(translations, 0u);
    }
}

TEST_F(BatchTest, ABlockOfTheLongestVfpTemplatesRunsTranslated)
{
    // Multiply-accumulates, the longest templates, each with its call of
    // the inline case and its exit, fill a block of the longest length:
    // it runs as host code, not left to the runner for want of room.
    vfp = true;
    slice = 300;
    max_slices = 100;
    std::string source = "    mov r0, #0x40000000\n    vmsr fpexc, r0\n    mov r0, #0x10\n"
                         "    vmsr fpscr, r0\n    vmov.f64 d0, #1.5\n    vmov.f64 d1, #0.5\n"
                         "    vmov.f64 d2, #-2.0\n    mov r5, #100\n1:\n";
    for (int k = 0; k < 28; k++)
        source += k % 2 ? "    vmls.f64 d4, d1, d2\n" : "    vmla.f64 d3, d0, d1\n";
    source += "    subs r5, r5, #1\n    bne 1b\n    b done\n";
    ExpectSameRuns(source, false, false, 44, "armv7-a+fp");
    EXPECT_GT(host_instructions, 1500u);
}

// Edge operands of the VFP moves, compares and conversions: zeros,
// denormals, the bounds of the normal range, halves and other ties, the
// limits of the integer results and just beyond, values that narrow
// inexactly, tiny or to infinity, infinities and NaNs, quiet and
// signalling.
const uint32_t kEdgeSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00400000, 0x00800000, 0x3F800000,
    0xBF800000, 0x3F000000, 0xBF000000, 0x3EFFFFFF, 0xBF400000, 0x3FC00000, 0x40200000,
    0xC0200000, 0x40600000, 0xC0600000, 0x3DCCCCCD, 0x4B800001, 0x4EFFFFFF, 0x4F000000,
    0xCF000000, 0xCF000001, 0x4F7FFFFF, 0x4F800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000,
    0xFF800000, 0x7FC00000, 0x7F800001, 0xFFC00001, 0xFF800001,
};
const uint64_t kEdgeDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
    0x0010000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FE0000000000000,
    0xBFE0000000000000, 0x3FDFFFFFFFFFFFFF, 0xBFE3333333333333, 0x3FF8000000000000,
    0x4004000000000000, 0xC004000000000000, 0x3FB999999999999A, 0x41DFFFFFFFC00000,
    0x41DFFFFFFFE00000, 0x41E0000000000000, 0xC1E0000000000000, 0xC1E0000000100000,
    0xC1E0000000200000, 0x41EFFFFFFFE00000, 0x41EFFFFFFFF00000, 0x41EFFFFFFFD00000,
    0x41F0000000000000, 0x4170000010000000, 0x3FF0000004000000, 0x3FF0000010000000,
    0x3FF0000030000000, 0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x7E37E43C8800759C,
    0x3810000000000000, 0x380FFFFFE0000000, 0x36A0000000000000, 0x3690000000000000,
    0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0x7FF0000000000001,
    0xFFF8000000000123,
};
const uint32_t kEdgeIntegers[] = {
    0,          1,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 16777216,
    16777217,   0x7FFFFF80, 0x01000001, 0xFF000001, 12345678,   0x80000080, 0xFFFFFF81,
    0x00FFFFFF, 0x7FFFFFC0, 0x7FFFFFBF, 0xFFFFFF7F, 0xFFFFFF80, 0x55555555, 3,
};

// Each operation on the edge operands, as the loop of
// VfpMovesComparesAndConversionsProgram runs it: s0, d1 and s6 hold the
// row's single, double and integer, s1 and d2 the next row's; results go
// to s8 and d5. Constants and loads from the PC too.
const char *const kVfpEdgeOperations[] = {
    "vcmp.f32 s0, s1", "vcmpe.f32 s0, s1", "vcmp.f32 s0, #0", "vcmpe.f32 s0, #0",
    "vcmp.f64 d1, d2", "vcmpe.f64 d1, d2", "vcmp.f64 d1, #0", "vcmpe.f64 d1, #0",
    "vcvt.s32.f32 s8, s0", "vcvtr.s32.f32 s8, s0", "vcvt.u32.f32 s8, s0",
    "vcvtr.u32.f32 s8, s0", "vcvt.s32.f64 s8, d1", "vcvtr.s32.f64 s8, d1",
    "vcvt.u32.f64 s8, d1", "vcvtr.u32.f64 s8, d1", "vcvt.f32.s32 s8, s6",
    "vcvt.f32.u32 s8, s6", "vcvt.f64.s32 d5, s6", "vcvt.f64.u32 d5, s6",
    "vcvt.f64.f32 d5, s0", "vcvt.f32.f64 s8, d1", "vmov.f32 s8, s0", "vneg.f32 s8, s0",
    "vabs.f32 s8, s0", "vmov.f64 d5, d1", "vneg.f64 d5, d1", "vabs.f64 d5, d1",
    "vmov r2, s0\n    vmov s9, r2", "vmov r2, r3, d1\n    vmov d5, r3, r2",
    "vmov r2, r3, s0, s1\n    vmov s8, s9, r3, r2",
    "vmov.32 r2, d1[1]\n    vmov.32 d5[0], r2\n    vmov.32 r3, d1[0]\n    vmov.32 d5[1], r3",
    "vmov d17, r3, r2\n    vneg.f64 d18, d17\n    vmov.f64 d5, d18\n    vmov r8, r9, d17",
    "cmp r11, #20\n    ite gt\n    vcvtgt.s32.f64 s8, d1\n    vmovle.f64 d5, d1",
    "vmov.f32 s8, #-1.5\n    vmov.f64 d5, #31.0", "vmov.f32 s8, #0.125\n    vmov.f64 d5, #-0.1875",
    // Fixed point, in place.
    "vmov.f32 s8, s6\n    vcvt.f32.s32 s8, s8, #3", "vmov.f32 s8, s6\n    vcvt.f32.u16 s8, s8, #5",
    "vmov.f32 s10, s6\n    vcvt.f64.s32 d5, d5, #1",
    "vmov.f32 s10, s6\n    vcvt.f64.u32 d5, d5, #31",
    "vmov.f32 s8, s0\n    vcvt.s32.f32 s8, s8, #3", "vmov.f32 s8, s0\n    vcvt.u16.f32 s8, s8, #8",
    "vmov.f64 d5, d1\n    vcvt.s16.f64 d5, d5, #2",
    "vmov.f64 d5, d1\n    vcvt.u32.f64 d5, d5, #20",
    // Loads from the PC, back and forward, at both alignments of the
    // instruction in Thumb-2; then one below the stack pointer, reported.
    ("b 6f\n    .balign 8\n5:  .quad 0x400921FB54442D18\n6:  vldr d5, 5b\n    nop\n"
     "    vldr s8, 7f\n    b 8f\n    .balign 4\n7:  .word 0xC0490FDB\n8:"),
    "ldr sp, =stack_top\n    vldr s8, 7b\n    ldr sp, =_start",
};

// The start of a program over rows of edge operands: the VFP switched on
// where it runs privileged (qemu-arm runs it in User mode, with the VFP
// on), the flags clear, the FPSCR value that each operation runs from in
// r7, every read above the stack pointer; from here in Thumb-2 when
// `thumb`. Then twice (so that the second pass runs translated from its
// first row) r4 steps over the rows and r6 over the log, r11 counting the
// rows (the loop at 1).
std::string VfpEdgeProgramStart(uint32_t fpscr, bool thumb, size_t rows)
{
    std::string source = std::string(kZeroRegisters) +
                         "    mrs r0, cpsr\n    and r0, r0, #0x1f\n    cmp r0, #0x10\n"
                         "    movne r0, #0x40000000\n    vmsrne fpexc, r0\n    msr cpsr_f, #0\n"
                         "    ldr r7, =" + std::to_string(fpscr) + "\n"
                         "    ldr sp, =_start\n";
    if (thumb)
        source += "    adr r0, 4f + 1\n    bx r0\n    .thumb\n4:\n";
    return source + "    mov r12, #2\n0:  ldr r4, =rows\n    ldr r6, =log\n    mov r11, #" +
           std::to_string(rows) + "\n1:\n";
}

// The end of the loop over rows of `row_size` bytes, the log's hash into r2
// and the FPSCR into r4, and the way out; the rows follow.
std::string VfpEdgeProgramEnd(bool thumb, uint32_t row_size)
{
    std::string source = "    add r4, r4, #" + std::to_string(row_size) +
                         "\n    subs r11, r11, #1\n    bne 1b\n"
                         "    subs r12, r12, #1\n    bne 0b\n"
                         "    ldr r0, =log\n    mov r2, #0\n3:  ldr r3, [r0], #4\n"
                         "    eor r2, r3, r2, ror #7\n    cmp r0, r6\n    bne 3b\n"
                         "    vmrs r4, fpscr\n    mov r0, #0\n    mov r3, #0\n";
    if (thumb)
        source += "    ldr r5, =done\n    bx r5\n    .ltorg\n    .arm\n";
    else
        source += "    b done\n    .ltorg\n";
    return source + "    .balign 8\nrows:\n";
}

// A loop over rows of the edge operands running each operation from the
// FPSCR value in r7 and logging the FPSCR read back and the results (a
// compare: the flags FMSTAT moved into the APSR). At the end the log's
// hash is in r2 and the FPSCR in r4. In Thumb-2 when `thumb`.
std::string VfpMovesComparesAndConversionsProgram(uint32_t fpscr, bool thumb)
{
    constexpr size_t kRows = std::size(kEdgeDoubles);
    std::string source = VfpEdgeProgramStart(fpscr, thumb, kRows) +
                         "    vldr s0, [r4]\n    vldr s1, [r4, #16]\n    vldr s6, [r4, #4]\n"
                         "    vldr d1, [r4, #8]\n    vldr d2, [r4, #24]\n";
    for (const char *operation : kVfpEdgeOperations) {
        const bool compare = std::strncmp(operation, "vcmp", 4) == 0;
        source += "    vmsr fpscr, r7\n    " + std::string(operation) + "\n";
        if (compare)
            source += "    vmrs APSR_nzcv, fpscr\n    vmrs r1, fpscr\n    mrs r2, apsr\n"
                      "    and r2, r2, #0xF0000000\n    stmia r6!, {r1, r2}\n";
        else
            source += "    vmrs r1, fpscr\n    vmov r2, r3, d4\n    vmov r8, r9, d5\n"
                      "    stmia r6!, {r1-r3, r8, r9}\n";
    }
    source += VfpEdgeProgramEnd(thumb, 16);
    for (size_t row = 0; row <= kRows; row++) {
        source += "    .word " + std::to_string(kEdgeSingles[row % std::size(kEdgeSingles)]) +
                  ", " + std::to_string(kEdgeIntegers[row % std::size(kEdgeIntegers)]) +
                  "\n    .quad " + std::to_string(kEdgeDoubles[row % kRows]) + "\n";
    }
    source += "log: .space " + std::to_string(kRows * std::size(kVfpEdgeOperations) * 20) + "\n";
    return source;
}

TEST_F(BatchTest, VfpMovesComparesAndConversionsMatchSteppingTranslatedAndTheArchitecture)
{
    // On a Cortex-A8 with its VFP, under the FPSCR in its plain state
    // (round to nearest, inexact already set), with the inexact flag clear,
    // in each other rounding mode, with flush-to-zero and default NaNs,
    // and with short vectors (FCPY to s8 is then a vector; not run on
    // qemu-arm); in ARM and Thumb-2 state. Doubles above d15 too.
    ExpectSameVfpRuns(
        {
            {0x00000010, false, true}, {0x00000010, true, true},  {0x00000000, false, true},
            {0x00400010, false, true}, {0x00800000, false, true}, {0x00C00010, true, true},
            {0x01000010, false, true}, {0x03000000, true, true},  {0x02C00000, false, true},
            {0x00010010, false, false},
        },
        VfpMovesComparesAndConversionsProgram, "armv7-a+vfpv3", [this] {
            EXPECT_NE(last_reports.find("Nondeterministic read from stack"), std::string::npos);
        });
}

// Each VFP arithmetic form, single and double, on rows of operands: first
// rows where products underflow to zero (the multiply-accumulates' sums
// then exact), overflow, or are invalid, where quotients divide by zero,
// where everything is exact and where differences are tiny; then picks
// from the edge operands and from small integers and halves (whose sums,
// differences, products and quotients are often exact): s0 and s1, d8 and
// d9 the operands, s8 and d10 the destination, loaded from the row's third
// operand for the multiply-accumulates. Each runs from the FPSCR value in
// r7 and logs the FPSCR read back and its result; at the end the log's
// hash is in r2 and the FPSCR in r4. In Thumb-2 when `thumb`.
// Each of `forms`, single and double, over rows of operands: small
// values and edge ones, and chosen rows (tiny results, overflows, infinity
// times zero, cancellations).
std::string VfpFormsProgram(uint32_t fpscr, bool thumb, const std::vector<const char *> &kForms)
{
    constexpr size_t kRows = 48;
    static const uint32_t kSmallSingles[] = {0x40000000, 0x40400000, 0xC0C00000, 0x41200000,
                                             0x3E800000, 0xC1980000};
    static const uint64_t kSmallDoubles[] = {0x4000000000000000, 0x4008000000000000,
                                             0xC018000000000000, 0x4024000000000000,
                                             0x3FD0000000000000, 0xC033000000000000};
    std::string source = VfpEdgeProgramStart(fpscr, thumb, kRows) +
                         "    vldr s0, [r4]\n    vldr s1, [r4, #4]\n"
                         "    vldr d8, [r4, #16]\n    vldr d9, [r4, #24]\n";
    for (const char *form : kForms) {
        const bool unary = std::strcmp(form, "vsqrt") == 0;
        const bool accumulates = std::strncmp(form, "vml", 3) == 0 ||
                                 std::strncmp(form, "vnml", 4) == 0 ||
                                 std::strncmp(form, "vf", 2) == 0;
        for (const bool dbl : {false, true}) {
            source += "    vmsr fpscr, r7\n";
            if (accumulates)
                source += dbl ? "    vldr d10, [r4, #32]\n" : "    vldr s8, [r4, #8]\n";
            source += "    " + std::string(form) +
                      (dbl ? (unary ? ".f64 d10, d8\n" : ".f64 d10, d8, d9\n")
                           : (unary ? ".f32 s8, s0\n" : ".f32 s8, s0, s1\n"));
            source += dbl ? "    vmrs r1, fpscr\n    vmov r2, r3, d10\n"
                          : "    vmrs r1, fpscr\n    vmov r2, s8\n";
            source += "    stmia r6!, {r1-r3}\n";
        }
    }
    source += VfpEdgeProgramEnd(thumb, 40);
    std::mt19937 rng(90);
    auto single = [&] {
        return rng() % 2 ? kSmallSingles[rng() % std::size(kSmallSingles)]
                         : kEdgeSingles[rng() % std::size(kEdgeSingles)];
    };
    auto dbl = [&] {
        return rng() % 2 ? kSmallDoubles[rng() % std::size(kSmallDoubles)]
                         : kEdgeDoubles[rng() % std::size(kEdgeDoubles)];
    };
    struct Row {
        uint32_t s[3];
        uint64_t d[3];
    };
    static const Row kChosen[] = {
        {{0x00800000, 0x00800000, 0x3F800000},
         {0x0010000000000000, 0x0010000000000000, 0x3FF0000000000000}},
        {{0x7F7FFFFF, 0x40000000, 0xFF7FFFFF},
         {0x7FEFFFFFFFFFFFFF, 0x4000000000000000, 0xFFEFFFFFFFFFFFFF}},
        {{0x7F800000, 0x00000000, 0x7F800000},
         {0x7FF0000000000000, 0x0000000000000000, 0x7FF0000000000000}},
        {{0x3F800000, 0x80000000, 0xBF800000},
         {0x3FF0000000000000, 0x8000000000000000, 0xBFF0000000000000}},
        {{0x40400000, 0xC0C00000, 0x41200000},
         {0x4008000000000000, 0xC018000000000000, 0x4024000000000000}},
        {{0x00C00000, 0x00800000, 0x00000000},
         {0x0018000000000000, 0x0010000000000000, 0x0000000000000000}},
    };
    for (size_t row = 0; row < kRows; row++) {
        Row r;
        if (row < std::size(kChosen))
            r = kChosen[row];
        else
            r = {{single(), single(), single()}, {dbl(), dbl(), dbl()}};
        source += "    .word " + std::to_string(r.s[0]) + ", " + std::to_string(r.s[1]) + ", " +
                  std::to_string(r.s[2]) + ", 0\n";
        source += "    .quad " + std::to_string(r.d[0]) + ", " + std::to_string(r.d[1]) + ", " +
                  std::to_string(r.d[2]) + "\n";
    }
    source += "log: .space " + std::to_string(kRows * kForms.size() * 2 * 12) + "\n";
    return source;
}

std::string VfpArithmeticProgram(uint32_t fpscr, bool thumb)
{
    return VfpFormsProgram(fpscr, thumb,
                           {"vadd", "vsub", "vmul", "vnmul", "vdiv", "vsqrt", "vmla", "vmls",
                            "vnmla", "vnmls"});
}

std::string VfpFusedProgram(uint32_t fpscr, bool thumb)
{
    return VfpFormsProgram(fpscr, thumb, {"vfma", "vfms", "vfnma", "vfnms"});
}

TEST_F(BatchTest, VfpArithmeticMatchesTheModelTranslatedAndTheArchitecture)
{
    // On a Cortex-A8 with its VFP: exact and inexact results, invalid
    // operations, divisions by zero, overflows and underflows, NaNs and
    // denormals, from an FPSCR with no exception flag, with every one, with
    // inexact alone, in each rounding mode, with flush-to-zero and default
    // NaNs, and with short vectors (not run on qemu-arm); in ARM and
    // Thumb-2 state. The FPSCR after every operation is logged: stepped
    // with the exact model alone, batched and translated, the logs are the
    // same.
    ExpectSameVfpRuns(
        {
            {0x00000000, false, true}, {0x0000009F, true, true},  {0x00000010, false, true},
            {0x00400000, true, true},  {0x00800000, false, true}, {0x00C00000, true, true},
            {0x01000000, false, true}, {0x02000000, true, true},  {0x03000000, false, true},
            {0x00010000, false, false},
        },
        VfpArithmeticProgram, "armv7-a+fp",
        [this] { EXPECT_GT(host_instructions, last_instructions / 2); });
}

TEST_F(BatchTest, FusedMultiplyAccumulatesMatchTheModelTranslatedAndTheArchitecture)
{
    // VFPv4's fused forms on a Cortex-A15, single and double, over the
    // same rows, from each FPSCR setting (short vectors aside, which make
    // them undefined), in ARM and Thumb-2 state: stepped with the exact
    // model alone, batched and translated the logs are the same, and
    // qemu-arm's Cortex-A15 gives the same.
    ExpectSameVfpRuns(
        {
            {0x00000000, false, true}, {0x0000009F, true, true},  {0x00000010, false, true},
            {0x00400000, true, true},  {0x00800000, false, true}, {0x00C00000, true, true},
            {0x01000000, false, true}, {0x02000000, true, true},  {0x03000000, false, true},
        },
        VfpFusedProgram, "armv7-a+vfpv4", [this] { EXPECT_GT(host_instructions, 0u); }, 56,
        "cortex-a15");
}

// A random 16-bit Thumb instruction on r0-r6: shifts by a constant (0
// included), three-register and immediate adds and subtracts, MOVS, CMP
// and every register-to-register operation, the shifts by register
// included.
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
        SliceFor(seed);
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

// Shifts by register in every form: the amounts in r1-r7 and r12 (only the
// low byte of Rs counts: 256 shifts by 0, 0xFFFFFF01 by 1), the values in r9
// and r10 (bit 0 and bit 31 set, then both clear; swapped on every pass).
// Each result goes to r0, is shifted again by its own low byte, and is
// folded into lr with the carry and the other flags.
enum class ShiftForm { Arm, Thumb2, Thumb };

std::string ShiftsByRegisterProgram(ShiftForm form)
{
    static const uint32_t kAmounts[8] = {0, 1, 31, 32, 33, 255, 256, 0xFFFFFF01u};
    static const char *const kAmountRegs[8] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r12"};
    static const char *const kShifts[4] = {"lsl", "lsr", "asr", "ror"};
    static const char *const kConditions[14] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                                "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    // The logical operations set C from the shifter, the arithmetic ones
    // from the operation; the first twelve run without S too.
    static const char *const kOps[16] = {"mov", "mvn", "and", "orr", "eor", "bic", "add", "sub",
                                         "rsb", "adc", "sbc", "rsc", "tst", "teq", "cmp", "cmn"};
    const bool thumb = form != ShiftForm::Arm;
    const std::string fold =
        form == ShiftForm::Arm ? "    add r0, r0, r0, ror r0\n    adc lr, r0, lr, ror #3\n"
                                 "    addmi lr, lr, #0x100\n    addeq lr, lr, #0x200\n"
                                 "    addvs lr, lr, #0x400\n"
        : form == ShiftForm::Thumb2 ? "    ror.w r0, r0, r0\n    adc.w lr, r0, lr, ror #3\n"
                                      "    it mi\n    addmi.w lr, lr, #0x100\n"
                                      "    it eq\n    addeq.w lr, lr, #0x200\n"
                                      "    it vs\n    addvs.w lr, lr, #0x400\n"
                                    // C of the shift, then of the shift by r0's own low byte.
                                    : "    adcs r0, r0\n    rors r0, r0\n    adcs r0, r0\n"
                                      "    add lr, r0\n";
    std::string source = std::string(kZeroRegisters) + "    ldr sp, =stack_top\n";
    for (uint32_t a = 0; a < 8; a++)
        source += std::string("    ldr ") + kAmountRegs[a] + ", =" + std::to_string(kAmounts[a]) +
                  "\n";
    source += "    ldr r9, =0x80000001\n    ldr r10, =0x7FFFFFFE\n    mov r11, #24\n"
              "    msr cpsr_f, #0x20000000\n";
    if (thumb)
        source += "    ldr r0, =thumb_code + 1\n    blx r0\n    b done\n    .ltorg\n    .thumb\n"
                  "thumb_code:\n    push {lr}\n    mov lr, r8\n";
    source += "1:\n";
    for (uint32_t type = 0; type < 4; type++) {
        for (uint32_t a = 0; a < 8; a++) {
            const uint32_t k = type * 8 + a;
            const std::string shift = std::string(kShifts[type]);
            const std::string rs = kAmountRegs[a];
            auto cond = [&](uint32_t salt) { return std::string(kConditions[(k + salt) % 14]); };
            if (form == ShiftForm::Arm) {
                // A logical operation with S, an arithmetic one with S and
                // one of either without, each under a condition now and then.
                auto line = [&](const char *op, bool s, const std::string &c, const char *value) {
                    const std::string name = op;
                    const bool compare = name[0] == 't' || name[0] == 'c';
                    const std::string operands =
                        std::string(value) + ", " + shift + " " + rs + "\n";
                    source += "    " + name + (s && !compare ? "s" : "") + c + " " +
                              (compare ? "lr, " : name[0] == 'm' ? "r0, " : "r0, lr, ") +
                              operands + fold;
                };
                static const uint32_t kLogical[8] = {0, 1, 2, 3, 4, 5, 12, 13};
                static const uint32_t kArithmetic[8] = {6, 7, 8, 9, 10, 11, 14, 15};
                line(kOps[kLogical[(k + 3 * type) % 8]], true, k % 3 ? "" : cond(0), "r9");
                line(kOps[kArithmetic[(k + type) % 8]], true, k % 2 ? cond(5) : "", "r10");
                line(kOps[k % 12], false, k % 2 ? "" : cond(9), "r9");
                continue;
            }
            if (form == ShiftForm::Thumb2) {
                // 32 bits with and without S, outside and inside an IT block.
                source += "    " + shift + (k % 2 ? "" : "s") + ".w r0, r9, " + rs + "\n" + fold;
                source += "    it " + cond(3) + "\n    " + shift + (k % 3 ? "s" : "") + cond(3) +
                          ".w r0, r10, " + rs + "\n" + fold;
            }
            if (a % 4 == 3 && form != ShiftForm::Thumb) {
                // A branch on the flags that the shift has just set, which
                // the host code may take from the host's own flags.
                static const char *const kBranchOn[6] = {"eq", "ne", "mi", "pl", "cs", "cc"};
                source += "    " + shift + "s" + (form == ShiftForm::Arm ? "" : ".w") +
                          " r0, r10, " + rs + "\n    b" + kBranchOn[(k / 4) % 6] +
                          " 7f\n    eor lr, lr, #0x10000\n7:\n";
            }
            if (a >= 7)
                continue;  // 16 bits: low registers only
            for (uint32_t v = 0; v < 2; v++) {
                const char *value = v ? "r10" : "r9";
                if (form == ShiftForm::Thumb || (k + v) % 2) {
                    source += std::string("    mov r0, ") + value + "\n    " + shift + "s r0, " +
                              rs + "\n" + fold;
                } else {
                    // In an IT block the 16-bit shift leaves the flags alone.
                    source += "    itt " + cond(7) + "\n    mov" + cond(7) + " r0, " + value +
                              "\n    " + shift + cond(7) + " r0, " + rs + "\n" + fold;
                }
            }
        }
    }
    source += "    mov r0, r9\n    mov r9, r10\n    mov r10, r0\n";
    if (form == ShiftForm::Arm)
        return source + "    subs r11, r11, #1\n    bne 1b\n    b done\n    .ltorg\n";
    if (form == ShiftForm::Thumb2)
        return source + "    subs.w r11, r11, #1\n    bne.w 1b\n    pop {pc}\n    .arm\n";
    return source + "    mov r0, r11\n    subs r0, #1\n    mov r11, r0\n    beq 2f\n    b 1b\n"
                    "2:  pop {pc}\n    .arm\n";
}

TEST_F(BatchTest, ShiftsByRegisterMatchSteppingTranslatedAndTheArchitecture)
{
    // Every shift type by every amount, in ARM state on an ARM9E and a
    // Cortex-A9, in Thumb-2 on a Cortex-A8 (16-bit and 32-bit forms, in IT
    // blocks and out) and in Thumb on an ARM9E; compared in batches that
    // end at the ends of blocks and inside them.
    struct Case {
        ShiftForm form;
        uint32_t model;
        const char *march;
        const char *qemu;
    };
    static const Case kCases[] = {
        {ShiftForm::Arm, 11, "armv5te", "arm946"},
        {ShiftForm::Arm, 48, "armv7-a", "cortex-a9"},
        {ShiftForm::Thumb2, 44, "armv7-a", "cortex-a8"},
        {ShiftForm::Thumb, 11, "armv5te", "arm946"},
    };
    for (const Case &c : kCases) {
        static const char *const kFormNames[3] = {"ARM", "Thumb-2", "Thumb"};
        SCOPED_TRACE(std::string(kFormNames[(int)c.form]) + " on model " + std::to_string(c.model));
        thumb2 = c.form == ShiftForm::Thumb2;
        qemu_cpu = c.qemu;
        const std::string source = ShiftsByRegisterProgram(c.form);
        for (int32_t size : {97, 31}) {
            SCOPED_TRACE("batches of " + std::to_string(size));
            slice = size;
            max_slices = 400 * 97 / size;
            ExpectSameRuns(source, false, false, c.model, c.march);
            EXPECT_GT(translations, 0u);
            if (HasFatalFailure())
                return;
        }
    }
}

// Random Thumb-2 code as assembler text, for the translator's forms: 32-bit
// data processing with modified immediates and every constant shift, shifts
// by register, the 16-bit forms, multiplies, loads and stores of every width
// in every addressing mode (immediate, negative, pre- and post-indexed with
// write-back, register offset, SP- and PC-relative, doubleword), LDM/STM and
// PUSH/POP, forward conditional branches and CBZ/CBNZ, and IT blocks with
// every condition and mask. Data lives in r0-r6, r8-r10 and r12; r7 points
// into "data" and comes back to where it was after every write-back.
class RandomThumb2 {
public:
    explicit RandomThumb2(uint32_t seed) : rng_(seed) {}

    // The code of one loop body of about count units (an instruction, an
    // IT block, or an instruction with the one that undoes its write-back).
    std::string Body(int count)
    {
        std::string text;
        for (int unit = 0; unit < count; unit++) {
            text += Labels(unit);
            const uint32_t kind = Pick(16);
            if (kind < 3)
                text += ItBlock(unit);
            else if (kind == 3)
                text += Branch(unit);
            else
                text += Instruction("", false);
        }
        // Labels still ahead of the last unit land at its end.
        return text + Labels(count) + Labels(1 << 20);
    }

    uint32_t Pick(uint32_t n) { return (uint32_t)(rng_() % n); }
    uint32_t Word() { return (uint32_t)rng_(); }

private:
    static constexpr const char *kConditions[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                                    "hi", "ls", "ge", "lt", "gt", "le", "al"};

    std::string Data() { return "r" + std::to_string(kData[Pick(11)]); }
    std::string Low() { return "r" + std::to_string(Pick(7)); }
    static std::string Hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "#0x%x", v);
        return text;
    }

    // A value a 32-bit data-processing instruction can hold: a byte, a
    // byte repeated in two or four places, or a rotated byte with its top
    // bit set.
    uint32_t ModifiedImmediate()
    {
        const uint32_t x = 1 + Pick(255);
        switch (Pick(5)) {
        case 0: return x;
        case 1: return x | x << 16;
        case 2: return x << 8 | x << 24;
        case 3: return x * 0x01010101u;
        default: return std::rotr(0x80u | Pick(128), (int)(8 + Pick(24)));
        }
    }

    // A constant shift of a register operand, as its text (may be empty).
    std::string Shift()
    {
        switch (Pick(6)) {
        case 0: return "";
        case 1: return ", lsl #" + std::to_string(Pick(32));
        case 2: return ", lsr #" + std::to_string(1 + Pick(32));
        case 3: return ", asr #" + std::to_string(1 + Pick(32));
        case 4: return ", ror #" + std::to_string(1 + Pick(31));
        default: return ", rrx";
        }
    }

    // One instruction (or two, outside an IT block, where the second
    // undoes a write-back or masks an offset) with condition c.
    std::string Instruction(const std::string &c, bool in_it)
    {
        static const char *const kArith[] = {"and", "bic", "orr", "orn", "eor",
                                             "add", "adc", "sbc", "sub", "rsb"};
        static const char *const kCompare[] = {"tst", "teq", "cmp", "cmn"};
        static const char *const kShifts[] = {"lsl", "lsr", "asr", "ror"};
        const std::string s = Pick(2) ? "s" : "";
        switch (Pick(in_it ? 13 : 16)) {
        case 0:
            return Line(kArith[Pick(10)] + s + c + ".w", Data() + ", " + Data() + ", " +
                                                             Hex(ModifiedImmediate()));
        case 1:
            return Line((Pick(2) ? "mov" : "mvn") + s + c + ".w",
                        Data() + ", " + Hex(ModifiedImmediate()));
        case 2:
            return Line(kCompare[Pick(4)] + c + ".w", Data() + ", " + Hex(ModifiedImmediate()));
        case 3:
            return Line(kArith[Pick(10)] + s + c + ".w",
                        Data() + ", " + Data() + ", " + Data() + Shift());
        case 4: {
            const std::string shift = Shift();
            if (Pick(2))
                return Line("mvn" + s + c + ".w", Data() + ", " + Data() + shift);
            return Line(kCompare[Pick(4)] + c + ".w", Data() + ", " + Data() + shift);
        }
        case 5:
            switch (Pick(4)) {
            case 0: return Line(kShifts[Pick(4)] + s + c + ".w",
                                Data() + ", " + Data() + ", " + Data());
            case 1: return Line((Pick(2) ? "addw" : "subw") + c,
                                Data() + ", " + Data() + ", #" + std::to_string(Pick(4096)));
            case 2: return Line((Pick(2) ? "movw" : "movt") + c,
                                Data() + ", #" + std::to_string(Pick(65536)));
            default: return Line("mov" + s + c + ".w", Data() + ", " + Data());
            }
        case 6:
            return Narrow(c, in_it);
        case 7:
            return Multiply(c);
        case 8:
            return Misc(c);
        case 9:
        case 10:
            return Transfer(c, in_it);
        case 11:
            return Literal(c);
        case 12:
            return BlockTransfer(c, in_it);
        default:
            // Outside IT blocks only: pairs.
            if (Pick(2))
                return Transfer(c, in_it);
            return Push();
        }
    }

    static std::string Line(const std::string &mnemonic, const std::string &operands)
    {
        return "    " + mnemonic + " " + operands + "\n";
    }

    // A 16-bit form on r0-r6: flag-setting outside IT blocks, not inside.
    std::string Narrow(const std::string &c, bool in_it)
    {
        const std::string s = in_it ? "" : "s";
        static const char *const kTwo[] = {"and", "eor", "orr", "bic", "adc", "sbc",
                                           "mvn", "mul", "lsl", "lsr", "asr", "ror"};
        const std::string rd = Low();
        const std::string rm = Low();
        switch (Pick(6)) {
        case 0: return Line((Pick(2) ? "add" : "sub") + s + c, rd + ", " + Low() + ", " + rm);
        case 1: return Line((Pick(2) ? "add" : "sub") + s + c, rd + ", " + Low() + ", #" +
                                                                   std::to_string(Pick(8)));
        case 2: return Line("mov" + s + c, rd + ", #" + std::to_string(Pick(256)));
        case 3: {
            static const char *const kShifts[] = {"lsl", "lsr", "asr"};
            const uint32_t type = Pick(3);
            const uint32_t amount = type == 0 ? Pick(32) : 1 + Pick(32);
            if (amount == 0)
                return Line("mov" + s + c, rd + ", " + rm);
            return Line(kShifts[type] + s + c, rd + ", " + rm + ", #" + std::to_string(amount));
        }
        case 4: {
            const std::string op = kTwo[Pick(12)];
            // MULS names its destination twice.
            if (op == "mul")
                return Line(op + s + c, rd + ", " + rm + ", " + rd);
            return Line(op + s + c, rd + ", " + rm);
        }
        default:
            return Line((Pick(2) ? "cmp" : "tst") + c, rd + ", " + rm);
        }
    }

    std::string Multiply(const std::string &c)
    {
        static const char *const kLong[] = {"umull", "smull", "umlal", "smlal"};
        const std::string rd = Data();
        switch (Pick(3)) {
        case 0: return Line("mul" + c, rd + ", " + Data() + ", " + Data());
        case 1: return Line((Pick(2) ? "mla" : "mls") + c,
                            rd + ", " + Data() + ", " + Data() + ", " + Data());
        default: {
            std::string hi = Data();
            while (hi == rd)
                hi = Data();
            return Line(kLong[Pick(4)] + c, rd + ", " + hi + ", " + Data() + ", " + Data());
        }
        }
    }

    // Instructions the block runner leaves to the full step or does inline
    // without host code.
    std::string Misc(const std::string &c)
    {
        static const char *const kOne[] = {"clz", "rbit", "rev", "uxtb", "uxth", "sxtb", "sxth"};
        switch (Pick(3)) {
        case 0: return Line(kOne[Pick(7)] + c + (Pick(2) ? ".w" : ""), Data() + ", " + Data());
        case 1: {
            const uint32_t lsb = Pick(32);
            return Line("ubfx" + c, Data() + ", " + Data() + ", #" + std::to_string(lsb) + ", #" +
                                        std::to_string(1 + Pick(32 - lsb)));
        }
        default: {
            const uint32_t lsb = Pick(32);
            return Line("bfi" + c, Data() + ", " + Data() + ", #" + std::to_string(lsb) + ", #" +
                                       std::to_string(1 + Pick(32 - lsb)));
        }
        }
    }

    // A single load or store through r7 (or the stack pointer), aligned.
    std::string Transfer(const std::string &c, bool in_it)
    {
        static const char *const kLoads[] = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh"};
        static const uint32_t kLoadSizes[] = {4, 1, 2, 1, 2};
        const bool load = Pick(2);
        const uint32_t which = Pick(load ? 5 : 3);
        const std::string op = load ? kLoads[which] : std::string(kLoads[which]).replace(0, 2, "st");
        const uint32_t size = kLoadSizes[which];
        const std::string rt = Data();
        if (Pick(8) == 0) {
            // A doubleword: two different registers.
            std::string rt2 = Data();
            while (rt2 == rt)
                rt2 = Data();
            const std::string dop = load ? "ldrd" : "strd";
            const int32_t offset = ((int32_t)Pick(30) - 15) * 4;
            const uint32_t mode = in_it ? 0 : Pick(3);
            const std::string pair = rt + ", " + rt2;
            if (mode == 0)
                return Line(dop + c, pair + ", [r7, #" + std::to_string(offset) + "]");
            return (mode == 1 ? Line(dop + c, pair + ", [r7, #" + std::to_string(offset) + "]!")
                              : Line(dop + c, pair + ", [r7], #" + std::to_string(offset))) +
                   Restore(offset);
        }
        switch (Pick(in_it ? 4 : 7)) {
        case 0:
            return Line(op + c + ".w", rt + ", [r7, #" + std::to_string(Pick(121 / size) * size) + "]");
        case 1:
            return Line(op + c, rt + ", [r7, #-" + std::to_string((1 + Pick(128 / size)) * size) + "]");
        case 2:
            // The 16-bit forms where they exist.
            return Line(op + c, Low() + ", [r7, #" + std::to_string(Pick(32) * size) + "]");
        case 3:
            // Above the return address pushed at the start of "data".
            return Line((load ? "ldr" : "str") + c,
                        rt + ", [sp, #" + std::to_string(4 + Pick(31) * 4) + "]");
        case 4: {
            const int32_t offset = ((int32_t)Pick(16) - 8) * (int32_t)size;
            return Line(op + c, rt + ", [r7, #" + std::to_string(offset) + "]!") + Restore(offset);
        }
        case 5: {
            const int32_t offset = ((int32_t)Pick(16) - 8) * (int32_t)size;
            return Line(op + c, rt + ", [r7], #" + std::to_string(offset)) + Restore(offset);
        }
        default: {
            // A register offset, masked into the data first.
            static const uint32_t kMasks[] = {0x7c, 0x3c, 0x1c, 0x0c};
            const uint32_t shift = Pick(4);
            const std::string rm = Data();
            return Line("and.w", rm + ", " + Data() + ", " + Hex(kMasks[shift])) +
                   Line(op + c + ".w", rt + ", [r7, " + rm + ", lsl #" + std::to_string(shift) + "]");
        }
        }
    }

    static std::string Restore(int32_t offset)
    {
        if (offset >= 0)
            return Line("sub.w", "r7, r7, #" + std::to_string(offset));
        return Line("add.w", "r7, r7, #" + std::to_string(-offset));
    }

    // A PC-relative load from the table "lits" or the literal pool, or ADR.
    std::string Literal(const std::string &c)
    {
        static const char *const kLoads[] = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh"};
        static const uint32_t kSizes[] = {4, 1, 2, 1, 2};
        const std::string rt = Data();
        switch (Pick(4)) {
        case 0: return Line("ldr" + c, rt + ", =" + std::to_string(Word()));
        case 1: {
            const uint32_t which = Pick(5);
            return Line(kLoads[which] + c + (Pick(2) ? ".w" : ""),
                        rt + ", lits + " + std::to_string(Pick(16 / kSizes[which]) * kSizes[which]));
        }
        case 2: {
            std::string rt2 = Data();
            while (rt2 == rt)
                rt2 = Data();
            return Line("ldrd" + c, rt + ", " + rt2 + ", lits + " + std::to_string(Pick(3) * 4));
        }
        default: return Line("adr" + c, rt + ", lits + " + std::to_string(Pick(4) * 4));
        }
    }

    // A register list of at least two data registers.
    std::string List(uint32_t *count)
    {
        std::string list;
        *count = 0;
        while (*count < 2) {
            list.clear();
            *count = 0;
            for (uint32_t r : kData)
                if (Pick(3) == 0) {
                    list += (list.empty() ? "" : ", ") + ("r" + std::to_string(r));
                    ++*count;
                }
        }
        return "{" + list + "}";
    }

    std::string BlockTransfer(const std::string &c, bool in_it)
    {
        uint32_t count = 0;
        const std::string list = List(&count);
        const bool load = Pick(2);
        const bool down = Pick(2);
        const std::string op = std::string(load ? "ldm" : "stm") + (down ? "db" : "");
        if (in_it || Pick(2))
            return Line(op + c + ".w", "r7, " + list);
        const int32_t moved = (int32_t)count * 4;
        return Line(op + c, "r7!, " + list) + Restore(down ? -moved : moved);
    }

    // PUSH and a POP of as many registers, maybe others.
    std::string Push()
    {
        uint32_t count = 0;
        const std::string pushed = List(&count);
        uint32_t popped_count = 0;
        std::string popped;
        do
            popped = List(&popped_count);
        while (popped_count != count);
        return Line("push", pushed) + Line("pop", popped);
    }

    // An IT block: any condition and mask (AL with "then"s only), its
    // instructions with their conditions; a branch may end it.
    std::string ItBlock(int unit)
    {
        const uint32_t cond = Pick(15);
        const uint32_t length = 1 + Pick(4);
        std::string mask;
        std::string text;
        std::vector<std::string> conds{kConditions[cond]};
        for (uint32_t k = 1; k < length; k++) {
            const bool then = cond == 14 || Pick(2);
            mask += then ? "t" : "e";
            conds.push_back(kConditions[then ? cond : cond ^ 1]);
        }
        if (cond == 14) {
            // The assembler takes no IT AL block: its encoding, and the
            // instructions without a condition.
            text = "    .hword " + Hex(0xBFE0u | 8u >> (length - 1)).substr(1) + "\n";
            conds.assign(length, "");
        } else {
            text = Line("it" + mask, kConditions[cond]);
        }
        for (uint32_t k = 0; k < length; k++) {
            if (k + 1 == length && Pick(5) == 0)
                text += Line("b" + conds[k] + (Pick(2) ? ".w" : ""), Label(unit));
            else
                text += Instruction(conds[k], true);
        }
        return text;
    }

    // A forward branch over one to four units: conditional, unconditional,
    // or CBZ/CBNZ.
    std::string Branch(int unit)
    {
        switch (Pick(3)) {
        case 0: return Line("b" + std::string(kConditions[Pick(14)]) + (Pick(2) ? ".w" : ""),
                            Label(unit));
        case 1: return Line(Pick(2) ? "cbz" : "cbnz", Low() + ", " + Label(unit));
        default: return Line(Pick(2) ? "b.w" : "b", Label(unit));
        }
    }

    // A new label one to four units after unit.
    std::string Label(int unit)
    {
        const std::string name = "lab" + std::to_string(labels_.size());
        labels_.push_back({unit + 2 + (int)Pick(4), name});
        return name;
    }

    // The labels that fall before unit (all that are left for a huge one).
    std::string Labels(int unit)
    {
        std::string text;
        for (auto &label : labels_)
            if (!label.second.empty() && label.first <= unit) {
                text += label.second + ":\n";
                label.second.clear();
            }
        return text;
    }

    static constexpr uint32_t kData[11] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12};
    std::mt19937 rng_;
    std::vector<std::pair<int, std::string>> labels_;
};

TEST_F(BatchTest, SeededRandomThumb2SequencesMatchSteppingTranslatedAndTheArchitecture)
{
    // On a Cortex-A8, entered from ARM code by BLX and left by a pop of the
    // PC; the registers go to a log at the end of every pass, and the last
    // pass's registers and flags are checked against qemu-arm's.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    for (uint32_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SliceFor(seed);
        RandomThumb2 random(seed + 2000);
        std::string source = "    ldr sp, =stack_top\n";
        source += "    msr cpsr_f, #" + std::to_string(random.Pick(32) << 27) + "\n";
        source += "    ldr r6, =thumb_code + 1\n    blx r6\n    b done\n    .ltorg\n"
                  "    .thumb\nthumb_code:\n    push {lr}\n";
        for (uint32_t r : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12})
            source += "    ldr r" + std::to_string(r) + ", =" + std::to_string(random.Word()) + "\n";
        source += "    ldr r7, =data + 128\n    mov.w r11, #40\n1:\n";
        source += random.Body(60);
        // The pass's registers to the log, the flags kept over the count.
        source += "    ldr lr, =log\n    add.w lr, lr, r11, lsl #6\n    stmia.w lr, {r0-r12}\n"
                  "    mrs lr, apsr\n    subs.w r11, r11, #1\n    beq.w 2f\n"
                  "    msr APSR_nzcvq, lr\n    b.w 1b\n2:  mov.w lr, #0\n    pop {pc}\n    .ltorg\n"
                  "    .balign 4\nlits: .word " +
                  std::to_string(random.Word()) + ", " + std::to_string(random.Word()) + ", " +
                  std::to_string(random.Word()) + ", " + std::to_string(random.Word()) +
                  "\n    .balign 64\nlog: .space 64 * 41\n    .arm\n";
        ExpectSameRuns(source, false, false, 44, "armv7-a");
        EXPECT_GT(translations, 0u);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(BatchTest, ItBlocksOfEveryConditionAndMaskMatchStepping)
{
    // Every condition with every mask (AL with "then"s only), run under
    // each of the sixteen NZCV values in turn. The instructions of a block
    // add a constant of their own, set the flags for the ones after them,
    // shift, load and store, so that each one's outcome shows in r0, r1
    // and memory.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    max_slices = 1000;
    static const char *const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                              "hi", "ls", "ge", "lt", "gt", "le"};
    std::string source = std::string(kZeroRegisters) +
                         "    ldr sp, =stack_top\n    ldr r6, =thumb_code + 1\n    blx r6\n"
                         "    b done\n    .ltorg\n    .thumb\nthumb_code:\n    push {lr}\n"
                         "    ldr r4, =0x7FFFFFF0\n"
                         "    ldr r7, =data\n    mov.w r11, #32\n"
                         "1:  and r2, r11, #15\n    lsls r2, r2, #28\n    msr APSR_nzcvq, r2\n";
    uint32_t constant = 1;
    auto slot = [&](const std::string &c, uint32_t k) {
        constant = constant * 5 % 251;
        const std::string offset = std::to_string(4 * (constant % 32));
        switch (k) {
        case 0: return "    add" + c + ".w r0, r0, #" + std::to_string(constant) + "\n";
        case 1: return "    adds" + c + ".w r0, r0, r4\n";
        case 2: return "    lsl" + c + " r5, r0, #1\n";
        case 3: return "    str" + c + " r0, [r7, #" + offset + "]\n";
        case 4: return "    ldr" + c + " r6, [r7, #" + offset + "]\n";
        default: return "    cmp" + c + " r0, r4\n";
        }
    };
    for (uint32_t cond = 0; cond <= 14; cond++) {
        // Masks by length, "t"/"e" for the second to fourth instruction.
        for (uint32_t length = 1; length <= 4; length++) {
            for (uint32_t pattern = 0; pattern < (1u << (length - 1)); pattern++) {
                if (cond == 14 && pattern != 0)
                    continue;  // AL takes no "else"
                std::string mask;
                std::vector<std::string> conds;
                conds.push_back(cond == 14 ? "" : kConditions[cond]);
                for (uint32_t k = 1; k < length; k++) {
                    const bool then = ((pattern >> (k - 1)) & 1) == 0;
                    mask += then ? "t" : "e";
                    conds.push_back(cond == 14 ? "" : kConditions[then ? cond : cond ^ 1]);
                }
                if (cond == 14)
                    // The assembler takes no IT AL: its encoding.
                    source += "    .hword " + std::to_string(0xBFE0u | 8u >> (length - 1)) + "\n";
                else
                    source += "    it" + mask + " " + kConditions[cond] + "\n";
                for (uint32_t k = 0; k < length; k++)
                    source += slot(conds[k], (k + cond + pattern) % 6);
                source += "    eor.w r1, r0, r1, ror #7\n";
            }
        }
    }
    source += "    subs r11, r11, #1\n    bne.w 1b\n    add r0, r6\n    add r0, r5\n    pop {pc}\n    .ltorg\n"
              "    .arm\n";
    ExpectSameRuns(source, false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, InterworkingPcRelativeAndPcWritingFormsMatchSteppingTranslated)
{
    // On a Cortex-A8, a loop run often enough to be translated: ARM to Thumb
    // by BLX (register and immediate) and BX, Thumb to ARM by BLX (both)
    // and back by BX LR, pops and loads of the PC into either state, MOV PC
    // and ADD PC, a jump table by ADD PC and one by TBB/TBH, and PC-relative
    // loads of every width and ADR in both states.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    ExpectSameRuns(std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    mov r11, #40
1:  ldr r1, =t_bx + 1
    blx r1
    blx t_pop
    adr lr, 2f
    ldr r1, =t_ldrpc + 1
    bx r1
2:  bl a_ldm
    bl a_movpc
    and r2, r11, #3
    add pc, pc, r2, lsl #2
    nop
    b 3f
    b 4f
    b 5f
    b 6f
3:  add r0, r0, #1
    b 7f
4:  add r0, r0, #2
    b 7f
5:  add r0, r0, #3
    ldr pc, =7f
6:  ldr r3, =table
    ldr pc, [r3, r2, lsl #2]
7:  ldr r3, lits
    ldrh r4, lits + 2
    ldrsb r5, lits + 5
    ldrsh r6, lits + 6
    ldrd r6, r7, lits
    adr r8, lits
    add r0, r0, r3
    add r0, r0, r4
    eor r0, r0, r5
    add r0, r0, r6, ror #3
    add r0, r0, r7
    sub r8, pc, r8
    add r0, r0, r8
    subs r11, r11, #1
    bne 1b
    b done
a_ldm:
    push {r4, lr}
    add r0, r0, r0, lsr #3
    pop {r4, pc}
a_movpc:
    eor r0, r0, #0x55
    mov pc, lr
a_from_t:
    add r0, r0, #7
    bx lr
a_from_t2:
    push {lr}
    add r0, r0, r0, lsl #1
    pop {pc}
    .balign 4
lits: .word 0x80FF7F01, 0x12345678
table: .word 3b, 3b, 3b, 7b
    .ltorg
    .thumb
t_bx:
    push {lr}
    adds r0, #1
    bl t_leaf
    bl t_movpc
    blx a_from_t
    ldr r3, =a_from_t2
    blx r3
    ldr r3, t_lits
    ldr.w r4, t_lits + 4
    ldrsh r5, t_lits + 2
    ldrb.w r6, t_lits + 7
    ldrsb.w r9, t_lits + 3
    ldrh.w r10, t_lits + 4
    ldrd r7, r12, t_lits
    adr r8, t_lits
    add r0, r3
    add r0, r4
    eors r0, r5
    add r0, r6
    add r0, r9
    add r0, r10
    add r0, r7
    add r0, r12
    add r0, r0, r8, lsl #1
    and r2, r0, #3
    tbb [pc, r2]
tbb_table:
    .byte (8f - tbb_table) / 2, (9f - tbb_table) / 2, (10f - tbb_table) / 2, (11f - tbb_table) / 2
8:  adds r0, #1
    b 12f
9:  adds r0, #2
    b 12f
10: adds r0, #3
    b 12f
11: subs r0, #1
12: lsrs r2, r0, #3
    and r2, r2, #1
    tbh [pc, r2, lsl #1]
tbh_table:
    .hword (13f - tbh_table) / 2, (14f - tbh_table) / 2
13: eor r0, r0, #0x1000
    b 14f
    @ Far enough that the entry needs both of its bytes.
    .space 520
14: pop {pc}
t_leaf:
    add r0, r0, #3
    bx lr
t_movpc:
    lsls r2, r0, #2
    add r0, r2
    mov pc, lr
t_pop:
    push {r4, lr}
    mov r4, r0
    adds r0, r4, #9
    pop {r4, pc}
t_ldrpc:
    push {lr}
    add r0, r0, #11
    ldr.w pc, [sp], #4
    .balign 4
t_lits: .word 0x7FFF8001, 0xFE01ABCD
    .ltorg
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, ABreakpointSetAndClearedWhileBlocksAreTranslatedStopsAlike)
{
    // A loop of two blocks chained by direct branches, run long enough to
    // be translated and chained; a breakpoint is set, taken three times and
    // cleared, and the loop goes on to its end: in the middle of a block, on
    // the first instruction of the loop, on the branch that ends a block,
    // and on the first instruction of the block that branch goes to.
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #200
top:
    add r0, r0, r1
    eor r2, r0, r1, lsl #3
mid:
    adds r3, r2, r0
    sub r1, r1, #1
branch:
    b next
next:
    add r0, r0, r3, lsr #2
    cmp r1, #0
    bne top
    b done
)";
    for (const char *label : {"mid", "top", "branch", "next"}) {
        SCOPED_TRACE(label);
        late_break_label = label;
        ExpectSameRuns(source);
        EXPECT_EQ(last_late_hits, 3);
        EXPECT_GT(translations, 0u);
    }
}

// Two hot loops whose blocks share slots of the block table (8 KiB apart),
// entered in turn: their blocks and links are made and undone over and over.
// The byte-lane sums and differences and SEL as string routines use them
// (a zero byte found by UADD8 with 0xFEFEFEFF, then SEL), on words with
// lanes at 0, 0x7F, 0x80 and 0xFF, each lane's GE bit read back by SEL.
TEST_F(BatchTest, ByteLaneSumsDifferencesAndSelectsMatchStepping)
{
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    const std::string source = std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    ldr r4, =values
    mov r0, #0
    mov r9, #0
    mvn r10, #0x01000000
    sub r10, r10, #0x01
    bic r10, r10, #0x00010000
    bic r10, r10, #0x00000100
    mov r8, #30
0:  mov r5, #7
1:  ldr r1, [r4, r5, lsl #2]
    sub r6, r5, #3
    and r6, r6, #7
    ldr r2, [r4, r6, lsl #2]
    uadd8 r3, r1, r10
    sel r3, r1, r2
    add r0, r0, r3
    uadd8 r3, r1, r2
    eor r0, r0, r3, ror #5
    sel r3, r2, r1
    add r9, r9, r3
    usub8 r3, r1, r2
    eor r0, r0, r3
    sel r3, r1, r2
    add r9, r9, r3, ror #7
    usub8 r3, r2, r2
    sel r3, r2, r1
    eor r9, r9, r3
    mrs r3, apsr
    add r0, r0, r3, lsr #16
    subs r5, r5, #1
    bpl 1b
    subs r8, r8, #1
    bne 0b
    add r0, r0, r9
    @ The mode bits of the last status read are the run's, not the code's.
    mov r3, #0
    b done
    .ltorg
values:
    .word 0, 0x7f80ff01, 0xffffffff, 0x80808080, 0x7f7f7f7f, 0x00ff00ff, 0x6f00a3c1, 0x01fe7f80
)";
    for (int32_t size : {1000, 13}) {
        SCOPED_TRACE("batches of " + std::to_string(size));
        slice = size;
        max_slices = 400 * 97 / size;
        ExpectSameRuns(source, false, false, 44, "armv7-a");
        EXPECT_GT(translations, 0u);
    }
}

// RSC and RSCS with the carry in set and clear, on values around 0 and the
// sign boundary, with immediate and shifted register operands and a
// condition; the flags they leave are read back by ADC and a conditional
// move, and the loop's values are summed so that every result counts.
TEST_F(BatchTest, ReverseSubtractsWithCarryMatchStepping)
{
    ExpectSameRunsInBatchesOf(R"(
    ldr sp, =stack_top
    ldr r4, =values
    mov r0, #0
    mov r9, #0
    mov r8, #40
0:  mov r5, #7
1:  ldr r1, [r4, r5, lsl #2]
    sub r6, r5, #1
    and r6, r6, #7
    ldr r2, [r4, r6, lsl #2]
    msr cpsr_f, #0
    rsc r3, r1, r2
    add r0, r0, r3
    rscs r3, r1, #0
    adc r0, r0, r3
    movmi r9, r9, ror #3
    msr cpsr_f, #0x20000000
    rscs r3, r2, r1, lsl #1
    adcs r0, r0, r3
    rscvs r3, r1, r2, asr #31
    eor r9, r9, r3
    rscs r3, r2, r1, lsr #3
    addcs r9, r9, #1
    subs r5, r5, #1
    bpl 1b
    subs r8, r8, #1
    bne 0b
    add r0, r0, r9
    b done
    .ltorg
values:
    .word 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678, 0x80000001, 0xfffffffe
)",
                              {1000, 13});
}

// Rounds of adds, rotates and exclusive ors over registers (the host code
// keeps them in host registers between the instructions that read them),
// the round keys loaded from a small array, with conditional instructions
// that write them or not, a shift by a register just written, constants
// moved in, and loads and stores between (which use host registers of
// their own; every read above the stack pointer, so that none ends its
// block).
TEST_F(BatchTest, AddRotateXorRoundsMatchSteppingTranslatedAndTheArchitecture)
{
    qemu_cpu = "arm946";
    ExpectSameRunsInBatchesOf(std::string(kZeroRegisters) + R"(
    ldr sp, =_start
    ldr r8, =keys
    ldr r0, =0x3b726574
    ldr r1, =0x7475432d
    mov r6, #0
    mov r9, #60
0:  mov r7, #0
1:  ldr r2, [r8, r7, lsl #2]
    add r0, r1, r0, ror #8
    eor r0, r0, r2
    eor r1, r0, r1, ror #29
    add r3, r0, r1
    add r4, r3, r0
    add r5, r3, r4
    eor r10, r5, r3
    ldr r12, [r8, #4]
    add r5, r5, r4
    eor r3, r3, r5, lsr #7
    eor r3, r3, r10
    ands r4, r3, #3
    eorne r0, r0, r1, ror #3
    addeq r1, r1, r0
    mov r5, r0, lsl r4
    add r1, r1, r5
    rsb r4, r4, #32
    eor r0, r0, r1, ror r4
    mov r4, #5
    add r6, r6, r0
    eor r6, r6, r1, ror r4
    str r6, [r8, #32]
    add r7, r7, #1
    cmp r7, #8
    bne 1b
    subs r9, r9, #1
    bne 0b
    ldr r2, [r8, #32]
    b done
    .ltorg
keys:
    .word 0x03020100, 0x0b0a0908, 0x13121110, 0x1b1a1918
    .word 0x9e3779b9, 0x7f4a7c15, 0xf39cc060, 0x5ced1ed5
    .word 0
)",
                              {1000, 29});
}

// Conditional instructions of every condition after comparisons, with
// loads, stores and multiplies between that leave the flags alone, and
// branches after them: translated code tests the comparison's outcome in a
// host register where it can.
TEST_F(BatchTest, ConditionalInstructionsAfterComparisonsMatchStepping)
{
    ExpectSameRunsInBatchesOf(R"(
    ldr sp, =stack_top
    ldr r4, =values
    mov r0, #0
    mov r9, #0
    mov r8, #8
0:  mov r5, #8
1:  ldr r1, [r4, r5, lsl #2]
    ldr r2, [r4, r8, lsl #2]
    cmp r1, r2
    addeq r0, r0, #1
    addne r0, r0, #2
    addhi r0, r0, #4
    ldr r3, [r4]
    addls r0, r0, #8
    addge r0, r0, #16
    addlt r0, r0, #32
    str r0, [sp, #-4]
    addgt r0, r0, #64
    addle r0, r0, #128
    addcs r0, r0, #256
    addcc r0, r0, #512
    addmi r0, r0, #1024
    addpl r0, r0, #2048
    addvs r0, r0, #4096
    addvc r0, r0, #8192
    eor r9, r9, r0, ror #5
    cmn r1, r2
    movvs r3, #1
    movvc r3, #2
    movcs r3, r3, lsl #2
    add r9, r9, r3
    tst r1, r2
    subeq r9, r9, #3
    subne r9, r9, #5
    submi r9, r9, #7
    teq r1, r2
    addpl r9, r9, #11
    ldrmi r3, [r4, #4]
    addmi r9, r9, r3
    subs r3, r1, r2
    addhs r9, r9, #1
    addlo r9, r9, #2
    cmp r1, #0
    moveq r3, #5
    movlt r3, #9
    bne 2f
    add r9, r9, r3
2:  cmp r2, r1
    strgt r9, [sp, #-8]
    ldrle r3, [sp, #-8]
    addle r9, r9, r3, lsr #7
    rsbs r3, r2, #0
    orrgt r9, r9, #0x100
    bicle r9, r9, #0x200
    cmp r5, #4
    mla r10, r1, r2, r0
    smlabb r10, r1, r2, r10
    umullne r11, r12, r1, r2
    clz r3, r10
    addgt r9, r9, r3
    addlt r9, r9, r11
    bne 3f
    eor r9, r9, r10
3:  eor r0, r0, r9
    subs r5, r5, #1
    bpl 1b
    subs r8, r8, #1
    bne 0b
    add r0, r0, r9
    b done
    .ltorg
values:
    .word 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678, 0x80000001, 0xfffffffe, 1
)",
                              {1000, 13, 7});
}

// Every condition on each of the 16 values of the flags (20 times over, to
// be translated), set by MSR so
// that no comparison before decides them, with the carry read by ADC and
// RRX and the flags read back by MRS after host code.
TEST_F(BatchTest, EveryConditionOnEveryValueOfTheFlagsMatchesStepping)
{
    ExpectSameRunsInBatchesOf(R"(
    mov r8, #0
    mov r9, #0
0:  and r1, r8, #15
    mov r1, r1, lsl #28
    msr cpsr_f, r1
    mov r0, #0
    addeq r0, r0, #1
    addne r0, r0, #2
    addcs r0, r0, #4
    addcc r0, r0, #8
    addmi r0, r0, #16
    addpl r0, r0, #32
    addvs r0, r0, #64
    addvc r0, r0, #128
    addhi r0, r0, #256
    addls r0, r0, #512
    addge r0, r0, #1024
    addlt r0, r0, #2048
    addgt r0, r0, #4096
    addle r0, r0, #8192
    adc r0, r0, #0x10000
    mov r2, r0, rrx
    movs r3, r0, lsr #1
    adc r2, r2, r3
    mrs r3, cpsr
    eor r9, r9, r0, ror #3
    add r9, r9, r2
    eor r9, r9, r3
    add r8, r8, #1
    cmp r8, #320
    bne 0b
    mov r0, r9
    b done
)",
                              {1000, 13, 7});
}

// The same in Thumb-2: IT blocks of every condition and of then and else
// slots after comparisons, their 16-bit instructions leaving the flags
// alone, some with a comparison or a flag-setting instruction inside.
TEST_F(BatchTest, ItBlocksAfterComparisonsMatchStepping)
{
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    max_slices = 1000;
    static const char *const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                              "hi", "ls", "ge", "lt", "gt", "le"};
    static const char *const kMasks[] = {"", "t", "e", "te", "et", "tee"};
    std::string source = std::string(kZeroRegisters) +
                         "    ldr sp, =stack_top\n    ldr r6, =thumb_code + 1\n    blx r6\n"
                         "    b done\n    .ltorg\n    .thumb\nthumb_code:\n    push {lr}\n"
                         "    ldr r4, =values\n    ldr r7, =data\n    movs r5, #8\n"
                         "1:  movs r8, #8\n2:  ldr.w r1, [r4, r5, lsl #2]\n"
                         "    ldr.w r2, [r4, r8, lsl #2]\n";
    uint32_t constant = 1;
    for (uint32_t cond = 0; cond < 14; cond++) {
        const std::string &mask = kMasks[cond % 6];
        constant = constant * 7 % 251;
        source += cond % 3 == 0 ? "    cmp r1, r2\n" : cond % 3 == 1 ? "    cmn.w r1, r2\n"
                                                                      : "    tst r1, r2\n";
        if (cond % 4 == 2)
            source += "    ldr r3, [r7, #" + std::to_string(4 * (cond % 8)) + "]\n";
        source += "    it" + mask + " " + kConditions[cond] + "\n";
        for (size_t k = 0; k <= mask.size(); k++) {
            const bool then = k == 0 || mask[k - 1] == 't';
            const std::string c = kConditions[then ? cond : cond ^ 1];
            switch ((cond + k) % 5) {
            case 0: source += "    add" + c + " r0, r0, #" + std::to_string(constant) + "\n"; break;
            case 1: source += "    mov" + c + " r3, r1\n"; break;
            case 2: source += "    ldr" + c + " r6, [r7, #" + std::to_string(4 * k) + "]\n"; break;
            case 3: source += "    add" + c + ".w r0, r0, r3, lsl #2\n"; break;
            default: source += k == mask.size() ? "    cmp" + c + " r0, r1\n"
                                                : "    eor" + c + " r0, r0, r1\n";
            }
        }
        source += "    add" + std::string(cond % 2 ? "" : ".w") + " r9, r9, r0\n";
    }
    source += "    cmp r1, r2\n    bne 3f\n    eor.w r9, r9, r9, ror #11\n"
              "3:  subs r8, r8, #1\n    bpl 2b\n    subs r5, r5, #1\n    bpl 1b\n"
              "    add r0, r9\n    pop {pc}\n    .ltorg\nvalues:\n"
              "    .word 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678, 0x80000001,"
              " 0xfffffffe, 1\n    .arm\n";
    ExpectSameRuns(source, false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

// The 16-bit data processing forms that set the flags outside an IT block
// leave them alone inside one, whether host code or an inline case runs
// them; a comparison after reads what the one before left.
TEST_F(BatchTest, SixteenBitFlagSettersInItBlocksLeaveTheFlagsMatchStepping)
{
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    max_slices = 1000;
    ExpectSameRuns(std::string(kZeroRegisters) + kCallThumbCode + R"(
    ldr r4, =values
    movs r5, #8
1:  movs r7, #8
2:  ldr.w r1, [r4, r5, lsl #2]
    ldr.w r2, [r4, r7, lsl #2]
    mov r3, r1
    cmp r1, r2
    itttt hi
    mulhi.n r3, r2, r3
    adchi.n r3, r1
    sbchi.n r3, r2
    rorhi.n r3, r5
    it ls
    rsbls.n r3, r3, #0
    ittte cs
    mvncs.n r3, r3
    biccs.n r3, r2
    lslcs.n r3, r7
    asrcc.n r3, r5
    adc.w r0, r0, r3
    itt mi
    mulmi.n r3, r1, r3
    lsrmi.n r3, r3, #3
    ite vs
    orrvs.n r3, r2
    addvc r0, r0, #1
    eor.w r0, r0, r3, ror #7
    subs r7, r7, #1
    bpl 2b
    subs r5, r5, #1
    bpl 1b
    pop {pc}
    .ltorg
values:
    .word 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678, 0x80000001, 0xfffffffe, 3
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, LoopsWhoseBlocksShareSlotsMatchStepping)
{
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #12
1:  bl first
    bl second
    subs r5, r5, #1
    bne 1b
    b done
    .ltorg
    .balign 8192
first:
    mov r2, #30
2:  add r0, r0, r2
    eor r0, r0, r0, lsl #3
    b 3f
3:  subs r2, r2, #1
    bne 2b
    bx lr
    .balign 8192
second:
    mov r2, #30
2:  add r1, r1, r2
    eor r1, r1, r0, lsr #2
    b 3f
3:  subs r2, r2, #1
    bne 2b
    bx lr
)");
    EXPECT_GT(translations, 0u);
}

// The offset from the image's start, at or after from (a multiple of
// step), of the first address whose block falls in the set of first's.
uint32_t SharingTheSetOf(uint32_t first, uint32_t from, uint32_t step, bool thumb)
{
    const uint32_t set = ArmBlockSet(kBase + first, thumb);
    for (uint32_t offset = from; offset < from + 0x40000; offset += step)
        if (ArmBlockSet(kBase + offset, thumb) == set)
            return offset;
    ADD_FAILURE() << "no address shares the set of " << first;
    return from;
}

// Six ARM functions and six Thumb ones placed so that the entry blocks of
// each six fall in one set of the block table, which holds four: blocks are
// remade (their host code and the links into it dropped) while calls and
// returns go on between them.
TEST_F(BatchTest, CallsAmongMoreBlocksThanASetHoldsMatchStepping)
{
    constexpr int kFunctions = 6;
    const auto place = SharingTheSetOf;
    std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #9
1:
)";
    for (int k = 0; k < kFunctions; k++)
        source += "    bl f" + std::to_string(k) + "\n    ldr r6, =t" + std::to_string(k) +
                  " + 1\n    blx r6\n";
    source += R"(
    subs r5, r5, #1
    bne 1b
    b done
    .ltorg
)";
    uint32_t at = 0x1000;
    for (int k = 0; k < kFunctions; k++) {
        at = k == 0 ? at : place(0x1000, at + 0x100, 4, false);
        const std::string n = std::to_string(k);
        source += "    .org " + std::to_string(at) + "\nf" + n + ":\n    mov r2, #" +
                  std::to_string(20 + k) + "\n2:  add r0, r0, r2\n    eor r0, r0, r1, ror #" +
                  std::to_string(k + 3) + "\n    subs r2, r2, #1\n    bne 2b\n    bx lr\n";
    }
    source += "    .thumb\n";
    const uint32_t thumb_first = at + 0x1000;
    at = thumb_first;
    for (int k = 0; k < kFunctions; k++) {
        at = k == 0 ? at : place(thumb_first, at + 0x100, 2, true);
        const std::string n = std::to_string(k);
        source += "    .org " + std::to_string(at) + "\nt" + n + ":\n    push {r4, lr}\n" +
                  "    movs r2, #" + std::to_string(17 + k) +
                  "\n2:  adds r1, r1, r2\n    eors r1, r1, r0\n" +
                  "    subs r2, r2, #1\n    bne 2b\n    pop {r4, pc}\n";
    }
    source += "    .arm\n    .balign 4\n";
    ExpectSameRunsInBatchesOf(source, {1000, 97, 13});
}

// A call whose budget ends inside the function goes on into the function's
// tail code; the function's block is then driven out of its set by four
// others and made again: the call goes there through the step loop, not
// into the code of the block that was.
TEST_F(BatchTest, ACallIntoTailCodeOfABlockDrivenOutMatchesStepping)
{
    std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #3
0:  mov r4, #60
1:  bl f0
    subs r4, r4, #1
    bne 1b
    bl f1
    bl f2
    bl f3
    bl f4
    subs r5, r5, #1
    bne 0b
    b done
    .ltorg
    .org 0x1000
f0: add r0, r0, #3
    eor r0, r0, r0, lsl #2
    add r1, r1, r0
    eor r1, r1, r0, ror #5
    sub r0, r0, r1
    bx lr
)";
    uint32_t at = 0x1000;
    for (int k = 1; k <= 4; k++) {
        at = SharingTheSetOf(0x1000, at + 0x100, 4, false);
        source += "    .org " + std::to_string(at) + "\nf" + std::to_string(k) +
                  ":\n    add r0, r0, #" + std::to_string(k) + "\n    bx lr\n";
    }
    ExpectSameRunsInBatchesOf(source, {7, 11});
}

// ---------------------------------------------------------------------------
// Bit fields, extends, halfword, dual and long multiplies, saturation,
// divides, reversal, CBZ, table branches, BLX by register, LDRD/STRD, loads
// relative to the PC and of the PC, and the VFP moves, compares and
// conversions, which run inline and translated.

// The processor a generator writes for.
enum class InlineTarget { Arm9e, ArmV7, Thumb2 };

// Random code of those forms as assembler text, with every condition: on
// an ARM9E the ARMv5TE forms, plus words the core lacks or that name the PC
// (the undefined-instruction handler at the program's fourth word skips
// them); on ARMv7-A the ARM forms, some naming the PC; in Thumb-2 the same
// in IT blocks of every condition and mask, with the instructions that
// branch last in them. Data lives in r0-r6, r8-r10 and r12; r7 points into
// "data" and comes back to where it was after a write-back; r11 counts the
// passes; lr is scratch. Calls go to routines that return by LDR of the PC.
class RandomInlineForms {
public:
    RandomInlineForms(uint32_t seed, InlineTarget target, bool vfp)
        : rng_(seed), target_(target), vfp_(vfp)
    {
    }

    std::string Body(int count)
    {
        std::string text;
        for (int unit = 0; unit < count; unit++) {
            const uint32_t kind = Pick(12);
            if (target_ == InlineTarget::Thumb2 && kind < 3)
                text += ItBlock();
            else if (kind == 3)
                text += Call(Condition());
            else if (kind == 4 && target_ == InlineTarget::Thumb2)
                text += Pick(2) ? TableBranch("") : CompareBranch();
            else
                text += Instruction(Condition());
        }
        return text;
    }

    // The routines the calls go to, and the literal pool.
    std::string Routines() const { return routines_; }

    uint32_t Pick(uint32_t n) { return (uint32_t)(rng_() % n); }
    uint32_t Word() { return (uint32_t)rng_(); }

private:
    static constexpr const char *kConditions[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                                    "hi", "ls", "ge", "lt", "gt", "le", ""};
    static constexpr uint32_t kData[11] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12};

    bool Thumb() const { return target_ == InlineTarget::Thumb2; }
    bool V7() const { return target_ != InlineTarget::Arm9e; }

    // A condition of an ARM instruction (none half the time); in Thumb-2
    // conditions come from IT blocks.
    std::string Condition()
    {
        if (Thumb() || Pick(2))
            return "";
        return kConditions[Pick(14)];
    }

    std::string Data() { return "r" + std::to_string(kData[Pick(11)]); }
    std::string Label() { return "f" + std::to_string(labels_++); }
    static std::string Line(const std::string &mnemonic, const std::string &operands)
    {
        return "    " + mnemonic + " " + operands + "\n";
    }
    std::string Ror() { return Pick(2) ? "" : ", ror #" + std::to_string(8 * (1 + Pick(3))); }
    std::string Two() { return Data() + ", " + Data(); }
    std::string Three() { return Data() + ", " + Data() + ", " + Data(); }
    std::string Four() { return Three() + ", " + Data(); }
    std::string Half() { return Pick(2) ? "b" : "t"; }

    // Two different data registers (an even pair and its successor in ARM
    // state).
    std::pair<std::string, std::string> Pair()
    {
        if (!Thumb()) {
            static const uint32_t kEven[4] = {0, 2, 4, 8};
            const uint32_t r = kEven[Pick(4)];
            return {"r" + std::to_string(r), "r" + std::to_string(r + 1)};
        }
        const std::string a = Data();
        std::string b = Data();
        while (b == a)
            b = Data();
        return {a, b};
    }

    std::string Instruction(const std::string &c)
    {
        const uint32_t kind = Pick(V7() ? 9 : 5);
        switch (kind) {
        case 0: return Dsp(c);
        case 1: return Doubleword(c);
        case 2: return Literal(c);
        case 3: return Hint(c);
        default: break;
        }
        if (!V7())
            return Lacking(c);
        switch (kind) {
        case 4: case 5: return Media(c);
        case 6: return Field(c);
        case 7: return vfp_ ? Vfp(c) : Media(c);
        default: return Thumb() ? Field(c) : Odd(c);
        }
    }

    // PLD, NOP and DMB (NOP is a MOV before ARMv6K).
    std::string Hint(const std::string &c)
    {
        const bool conditional_pld = Thumb() || c.empty();
        switch (Pick(4)) {
        case 0:
            if (conditional_pld)
                return Line("pld" + c, "[r7, #" + std::to_string(Pick(64)) + "]");
            break;
        case 1:
            if (conditional_pld)
                return Line("pld" + c, "[r7, " + Data() + (Pick(2) ? ", lsl #2]" : "]"));
            break;
        case 2:
            if (V7() && c.empty())
                return Line("dmb", "ish");
            break;
        default: break;
        }
        return Line("nop" + c, "");
    }

    // The ARMv5TE signal-processing forms and CLZ.
    std::string Dsp(const std::string &c)
    {
        static const char *const kSat[] = {"qadd", "qsub", "qdadd", "qdsub"};
        switch (Pick(6)) {
        case 0: return Line(kSat[Pick(4)] + c, Three());
        case 1: return Line("smul" + Half() + Half() + c, Three());
        case 2: return Line("smla" + Half() + Half() + c, Four());
        case 3: return Pick(2) ? Line("smulw" + Half() + c, Three()) : Line("smlaw" + Half() + c, Four());
        case 4: {
            const auto pair = Pair();
            return Line("smlal" + Half() + Half() + c,
                        pair.first + ", " + pair.second + ", " + Two());
        }
        default: return Line("clz" + c, Two());
        }
    }

    // LDRD and STRD through r7: immediate and register offsets, pre- and
    // post-indexed with write-back (undone under the same condition).
    std::string Doubleword(const std::string &c)
    {
        const auto pair = Pair();
        const std::string op = Pick(2) ? "ldrd" : "strd";
        const std::string regs = pair.first + ", " + pair.second;
        const int32_t offset = ((int32_t)Pick(30) - 15) * 4;
        const std::string imm = std::to_string(offset);
        switch (Pick(Thumb() ? 3 : 4)) {
        case 0: return Line(op + c, regs + ", [r7, #" + imm + "]");
        case 1: return Line(op + c, regs + ", [r7, #" + imm + "]!") + Undo(c, offset);
        case 2: return Line(op + c, regs + ", [r7], #" + imm) + Undo(c, offset);
        default: {
            // A register offset other than the pair, masked first.
            std::string rm = Data();
            while (rm == pair.first || rm == pair.second)
                rm = Data();
            return Line("and", rm + ", " + Data() + ", #0x78") +
                   Line(op + c, regs + ", [r7, " + (Pick(2) ? "-" : "") + rm + "]");
        }
        }
    }

    std::string Undo(const std::string &c, int32_t offset)
    {
        if (Thumb())
            return Line(offset >= 0 ? "sub.w" : "add.w", "r7, r7, #" + std::to_string(std::abs(offset)));
        return Line((offset >= 0 ? "sub" : "add") + c, "r7, r7, #" + std::to_string(std::abs(offset)));
    }

    // Loads relative to the PC from an island of words the code jumps over,
    // or from the literal pool.
    std::string Literal(const std::string &c)
    {
        static const char *const kLoads[] = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh"};
        static const uint32_t kSizes[] = {4, 1, 2, 1, 2};
        const std::string island = Label();
        const std::string after = Label();
        std::string load;
        switch (Pick(4)) {
        case 0: load = Line("ldr" + c, Data() + ", =" + std::to_string(Word())); break;
        case 1: {
            const uint32_t which = Pick(5);
            load = Line(kLoads[which] + c, Data() + ", " + island + " + " +
                                               std::to_string(Pick(8 / kSizes[which]) * kSizes[which]));
            break;
        }
        case 2: {
            const auto pair = Pair();
            load = Line("ldrd" + c, pair.first + ", " + pair.second + ", " + island);
            break;
        }
        default:
            if (vfp_) {
                load = Pick(2) ? Line("vldr" + c, "s" + std::to_string(Pick(16)) + ", " + island)
                               : Line("vldr" + c, "d" + std::to_string(Pick(8)) + ", " + island);
            } else {
                load = Line("ldr" + c, Data() + ", " + island);
            }
            break;
        }
        return load + Line(Thumb() ? "b.w" : "b", after) + "    .balign 4\n" + island +
               ": .word " + std::to_string(Word()) + ", " + std::to_string(Word()) + "\n" + after +
               ":\n";
    }

    // The ARMv6 and ARMv7 media forms.
    std::string Media(const std::string &c)
    {
        static const char *const kExtend[] = {"sxtb", "sxth", "uxtb", "uxth", "sxtb16", "uxtb16"};
        static const char *const kExtendAdd[] = {"sxtab", "sxtah", "uxtab", "uxtah", "sxtab16",
                                                 "uxtab16"};
        static const char *const kRev[] = {"rev", "rev16", "revsh"};
        static const char *const kDual[] = {"smuad", "smusd", "smuadx", "smusdx", "smmul", "smmulr",
                                            "usad8", "sel", "uadd8", "usub16", "qadd16", "shsub8",
                                            "usub8"};
        static const char *const kDualAcc[] = {"smlad", "smlsd", "smladx", "smmla", "smmls",
                                               "smmlar", "usada8"};
        switch (Pick(9)) {
        case 0: return Line(kExtend[Pick(6)] + c + (Thumb() && Pick(2) ? ".w" : ""), Two() + Ror());
        case 1: return Line(kExtendAdd[Pick(6)] + c, Three() + Ror());
        case 2: {
            const bool is_signed = Pick(2);
            const uint32_t width = is_signed ? 1 + Pick(32) : Pick(32);
            std::string shift;
            if (Pick(2))
                shift = Pick(2) || Thumb() ? ", lsl #" + std::to_string(Pick(32))
                                           : ", asr #" + std::to_string(1 + Pick(32));
            return Line((is_signed ? "ssat" : "usat") + c,
                        Data() + ", #" + std::to_string(width) + ", " + Data() + shift);
        }
        case 3: {
            const bool is_signed = Pick(2);
            return Line((is_signed ? "ssat16" : "usat16") + c,
                        Data() + ", #" + std::to_string(is_signed ? 1 + Pick(16) : Pick(16)) +
                            ", " + Data());
        }
        case 4: return Line(kRev[Pick(3)] + c + (Thumb() && Pick(2) ? ".w" : ""), Two());
        case 5: return Pick(2) ? Line("pkhbt" + c, Three() + ", lsl #" + std::to_string(Pick(32)))
                               : Line("pkhtb" + c, Three() + ", asr #" + std::to_string(1 + Pick(32)));
        case 6: return Line(kDual[Pick(13)] + c, Three());
        case 7: return Line(kDualAcc[Pick(7)] + c, Four());
        default: {
            const auto pair = Pair();
            static const char *const kLong[] = {"smlald", "smlsld", "umaal"};
            return Line(kLong[Pick(3)] + c, pair.first + ", " + pair.second + ", " + Two());
        }
        }
    }

    // The ARMv7 bit fields, RBIT, MOVW/MOVT, MLS and ORN (Thumb-2).
    std::string Field(const std::string &c)
    {
        const uint32_t lsb = Pick(32);
        const std::string fields = ", #" + std::to_string(lsb) + ", #" + std::to_string(1 + Pick(32 - lsb));
        switch (Pick(Thumb() ? 7 : 6)) {
        case 0: return Line((Pick(2) ? "ubfx" : "sbfx") + c, Two() + fields);
        case 1: return Line("bfi" + c, Two() + fields);
        case 2: return Line("bfc" + c, Data() + fields);
        case 3: return Line("rbit" + c, Two());
        case 4: return Line((Pick(2) ? "movw" : "movt") + c, Data() + ", #" + std::to_string(Pick(65536)));
        case 5: return Line("mls" + c, Four());
        default: return Line("orn" + c, Three() + (Pick(2) ? ", ror #" + std::to_string(1 + Pick(31)) : ""));
        }
    }

    // Words an ARM9E lacks (an ARMv6 extend, byte reversal, an extend with
    // add, a bit field): undefined there, skipped by the handler.
    std::string Lacking(const std::string &c)
    {
        static const uint32_t kWords[] = {0x06FF0071u, 0x06BF2F33u, 0x06A54076u, 0x07E70051u};
        return Word(c, kWords[Pick(4)]);
    }

    // Words naming the PC where the handlers read it as it is (SMULBB, CLZ,
    // QADD), as an operand (UXTH), or not at all (REV, UBFX: undefined).
    std::string Odd(const std::string &c)
    {
        static const uint32_t kWords[] = {0x0160018Fu, 0x016F0F1Fu, 0x0100005Fu,
                                          0x06FF207Fu, 0x06BF1F3Fu, 0x07E7325Fu};
        return Word(c, kWords[Pick(6)]);
    }

    std::string Word(const std::string &c, uint32_t word)
    {
        uint32_t cond = 14;
        for (uint32_t k = 0; k < 14; k++)
            if (c == kConditions[k])
                cond = k;
        return "    .word " + std::to_string(cond << 28 | word) + "\n";
    }

    // VMOV between core and VFP registers, VMOV immediate, VCMP and VMRS,
    // conversions, VNEG, VABS, VMOV between VFP registers.
    std::string Vfp(const std::string &c, bool in_it = false)
    {
        const std::string s = "s" + std::to_string(Pick(16));
        const std::string s2 = "s" + std::to_string(Pick(16));
        const std::string d = "d" + std::to_string(Pick(8));
        const std::string d2 = "d" + std::to_string(Pick(8));
        static const char *const kConstants[] = {"1.0", "-2.5", "0.125", "31.0", "-0.5"};
        switch (Pick(10)) {
        case 0: return Line("vmov" + c, s + ", " + Data());
        case 1: return Line("vmov" + c, Data() + ", " + s);
        case 2: {
            const auto pair = Pair();
            return Pick(2) ? Line("vmov" + c, d + ", " + pair.first + ", " + pair.second)
                           : Line("vmov" + c, pair.first + ", " + pair.second + ", " + d);
        }
        case 3: {
            const uint32_t n = Pick(15);
            const auto pair = Pair();
            const std::string singles = "s" + std::to_string(n) + ", s" + std::to_string(n + 1);
            return Pick(2) ? Line("vmov" + c, singles + ", " + pair.first + ", " + pair.second)
                           : Line("vmov" + c, pair.first + ", " + pair.second + ", " + singles);
        }
        case 4: return Pick(2) ? Line("vmov" + c + ".f32", s + ", #" + kConstants[Pick(5)])
                               : Line("vmov" + c + ".f64", d + ", #" + kConstants[Pick(5)]);
        case 5: {
            const std::string e = Pick(2) ? "vcmpe" : "vcmp";
            std::string compare;
            switch (Pick(4)) {
            case 0: compare = Line(e + c + ".f32", s + ", " + s2); break;
            case 1: compare = Line(e + c + ".f64", d + ", " + d2); break;
            case 2: compare = Line(e + c + ".f32", s + ", #0"); break;
            default: compare = Line(e + c + ".f64", d + ", #0"); break;
            }
            // One instruction at a time in an IT block.
            if (in_it)
                return Pick(2) ? compare : Line("vmrs" + c, "APSR_nzcv, fpscr");
            return compare + Line("vmrs" + c, "APSR_nzcv, fpscr");
        }
        case 6: {
            static const char *const kToFloat[] = {".f32.s32", ".f32.u32", ".f64.s32", ".f64.u32"};
            const uint32_t which = Pick(4);
            return Line("vcvt" + c + kToFloat[which], (which < 2 ? s : d) + ", " + s2);
        }
        case 7: {
            static const char *const kToInt[] = {".s32.f32", ".u32.f32", ".s32.f64", ".u32.f64"};
            const uint32_t which = Pick(4);
            return Line((Pick(2) ? "vcvt" : "vcvtr") + c + kToInt[which],
                        s + ", " + (which < 2 ? s2 : d));
        }
        case 8: return Pick(2) ? Line("vcvt" + c + ".f64.f32", d + ", " + s)
                               : Line("vcvt" + c + ".f32.f64", s + ", " + d);
        default: {
            static const char *const kUnary[] = {"vneg", "vabs", "vmov"};
            const char *op = kUnary[Pick(3)];
            return Pick(2) ? Line(op + c + ".f32", s + ", " + s2) : Line(op + c + ".f64", d + ", " + d2);
        }
        }
    }

    // A call by BLX to a routine that keeps its return address on the
    // stack and returns by LDR of the PC.
    std::string Call(const std::string &c)
    {
        const std::string routine = Label();
        if (c.empty() && Pick(3) == 0) {
            // BLX to a routine in the other instruction set.
            if (Thumb())
                routines_ += "    .arm\n    .balign 4\n" + routine + ":\n" +
                             Line("str", "lr, [sp, #-4]!") + Line("add", "r0, r0, #3") +
                             Line("ldr", "pc, [sp], #4");
            else
                routines_ += "    .thumb\n    .type " + routine + ", %function\n    .thumb_func\n" +
                             routine + ":\n" + Line("push", "{lr}") + Line("adds", "r0, #3") +
                             Line("pop", "{pc}");
            return Line("blx", routine);
        }
        routines_ += (Thumb() ? "    .thumb\n" : "    .arm\n") + routine + ":\n" +
                     Line("str", "lr, [sp, #-4]!") + Instruction("") + Line("ldr", "pc, [sp], #4");
        return Line("ldr", "lr, =" + routine + (Thumb() ? " + 1" : "")) + Line("blx" + c, "lr");
    }

    // TBB or TBH (condition c, from an IT block) through a table after the
    // instruction or apart from it; not taken, it goes on to the first case.
    std::string TableBranch(const std::string &c)
    {
        const bool half = Pick(2);
        const bool apart = !c.empty() || Pick(2);
        const std::string at = Label(), table = Label(), end = Label();
        std::string cases[4];
        for (std::string &k : cases)
            k = Label();
        const std::string index = Data();
        std::string text = Line("and", index + ", " + Data() + ", #3");
        if (apart)
            text = Line("ldr", "lr, =" + table) + text;
        if (!c.empty())
            text += Line("it", c);
        const std::string base = apart ? "lr" : "pc";
        text += at + ":\n" +
                Line((half ? "tbh" : "tbb") + c, "[" + base + ", " + index + (half ? ", lsl #1]" : "]"));
        std::string entries = (half ? "    .hword " : "    .byte ");
        for (uint32_t k = 0; k < 4; k++)
            entries += (k ? ", (" : "(") + cases[k] + " - " + at + " - 4) / 2";
        entries += "\n";
        if (!apart)
            text += table + ":\n" + entries + "    .balign 2\n";
        for (uint32_t k = 0; k < 4; k++)
            text += cases[k] + ":\n" + Line("add.w", Data() + ", " + Data() + ", #" + std::to_string(k + 1)) +
                    Line("b.w", end);
        if (apart)
            text += "    .balign 2\n" + table + ":\n" + entries + "    .balign 2\n";
        return text + end + ":\n";
    }

    // CBZ or CBNZ over one instruction.
    std::string CompareBranch()
    {
        const std::string over = Label();
        return Line(Pick(2) ? "cbz" : "cbnz", "r" + std::to_string(Pick(7)) + ", " + over) +
               Instruction("") + over + ":\n";
    }

    // An IT block of any condition and mask; its last instruction may be a
    // call, a table branch or a load of the PC.
    std::string ItBlock()
    {
        const uint32_t cond = Pick(14);
        const uint32_t length = 1 + Pick(4);
        std::string mask;
        std::vector<std::string> conds{kConditions[cond]};
        for (uint32_t k = 1; k < length; k++) {
            const bool then = Pick(2);
            mask += then ? "t" : "e";
            conds.push_back(kConditions[then ? cond : cond ^ 1]);
        }
        std::string text;
        const uint32_t last = Pick(4);
        if (last == 0) {
            // The call's address first, outside the block.
            const std::string routine = Label();
            routines_ += "    .thumb\n" + routine + ":\n" + Line("str", "lr, [sp, #-4]!") +
                         Instruction("") + Line("ldr", "pc, [sp], #4");
            text += Line("ldr", "lr, =" + routine + " + 1");
            text += Line("it" + mask, kConditions[cond]);
            for (uint32_t k = 0; k + 1 < length; k++)
                text += ItInstruction(conds[k]);
            return text + Line("blx" + conds[length - 1], "lr");
        }
        if (last == 1 && length == 1)
            return TableBranch(conds[0]);
        text += Line("it" + mask, kConditions[cond]);
        for (uint32_t k = 0; k < length; k++)
            text += ItInstruction(conds[k]);
        return text;
    }

    // An instruction inside an IT block: one of the forms, not a pair.
    std::string ItInstruction(const std::string &c)
    {
        switch (Pick(vfp_ ? 5 : 4)) {
        case 0: return Dsp(c);
        case 1: return Media(c);
        case 2: return Field(c);
        case 3: {
            const auto pair = Pair();
            return Line(Pick(2) ? "ldrd" + c : "strd" + c,
                        pair.first + ", " + pair.second + ", [r7, #" +
                            std::to_string(((int32_t)Pick(30) - 15) * 4) + "]");
        }
        default: return Vfp(c, true);
        }
    }

    std::mt19937 rng_;
    InlineTarget target_;
    bool vfp_;
    uint32_t labels_ = 0;
    std::string routines_;
};

// A program of RandomInlineForms run 40 times over: the undefined
// handler at the fourth word, the registers and flags random. The stack
// lies above the code, so that every load of the code reads below the
// stack pointer, which the stack check reports.
std::string InlineFormsProgram(uint32_t seed, InlineTarget target, bool vfp)
{
    RandomInlineForms random(seed, target, vfp);
    std::string source = "    b start\n    nop\n    nop\n    movs pc, lr\n";
    source += "start:\n    ldr sp, =stack_top\n";
    if (vfp)
        source += "    mov r0, #0x40000000\n    vmsr fpexc, r0\n    ldr r0, =values\n"
                  "    vldmia r0, {s0-s15}\n";
    source += "    msr cpsr_f, #" + std::to_string(random.Pick(32) << 27) + "\n";
    const bool thumb = target == InlineTarget::Thumb2;
    if (thumb)
        source += "    ldr r6, =thumb_code + 1\n    blx r6\n    b done\n    .ltorg\n    .thumb\n"
                  "thumb_code:\n    push {lr}\n";
    for (uint32_t r : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12})
        source += "    ldr r" + std::to_string(r) + ", =" + std::to_string(random.Word()) + "\n";
    source += "    ldr r7, =data + 128\n    mov r11, #40\nloop:\n";
    source += random.Body(50);
    source += thumb ? "    subs r11, r11, #1\n    bne.w loop\n    pop {pc}\n"
                    : "    subs r11, r11, #1\n    bne loop\n    b done\n";
    source += "    .ltorg\n" + random.Routines() + "    .ltorg\n    .arm\n    .balign 8\nvalues:\n";
    for (int k = 0; k < 16; k++)
        source += "    .word " + std::to_string(random.Word() % 3 ? 0x3F800000u + (random.Word() >> 12)
                                                                   : random.Word()) +
                  "\n";
    return source;
}

// The seeds of a test of RandomInlineForms: for each a program, run
// stepped, batched and translated; odd seeds without the stack check, so
// that the loads of the code, which all lie below the stack pointer, run
// inline rather than report.
class InlineFormsTest : public BatchTest {
protected:
    struct Seeded {
        std::string source;
        uint32_t model;
        const char *march;
        bool timer;
    };

    void RunSeeds(uint32_t seeds, const std::function<Seeded(uint32_t)> &make)
    {
        for (uint32_t seed = 1; seed <= seeds; seed++) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            SliceFor(seed);
            before_slice = nullptr;
            if (seed % 2)
                before_slice = [](int) { sim_state.debugflags[90] = 0; };
            const Seeded run = make(seed);
            ExpectSameRuns(run.source, false, run.timer, run.model, run.march);
            EXPECT_GT(translations, 0u);
            if (HasFatalFailure())
                return;
        }
    }
};

TEST_F(InlineFormsTest, SeededRandomArmV5teFormsAndLackingOnesMatchSteppingTranslated)
{
    // On an ARM9E: the signal-processing multiplies and saturation, CLZ,
    // LDRD/STRD, loads relative to the PC, calls by BLX and returns by LDR
    // of the PC, and the ARMv6 and ARMv7 forms it lacks.
    undefined_vector = true;
    RunSeeds(8, [](uint32_t seed) {
        return Seeded{InlineFormsProgram(seed + 5000, InlineTarget::Arm9e, false), 11, "armv5te",
                      false};
    });
}

TEST_F(InlineFormsTest, SeededRandomArmV7FormsMatchSteppingTranslated)
{
    // In ARM state on a Cortex-A9 and (with the divides) a Cortex-A7 and
    // Cortex-A15, VFP forms with them, and words naming the PC; the ARMv7
    // bit fields as an executable built for Thumb-2 has them, and as one
    // built without it lacks them; every third seed under an interrupt
    // timer that counts the cycles.
    undefined_vector = true;
    vfp = true;
    RunSeeds(9, [this](uint32_t seed) {
        static const uint32_t kModels[3] = {48, 66, 56};
        thumb2 = seed % 4 != 0;
        std::string source = InlineFormsProgram(seed + 6000, InlineTarget::ArmV7, true);
        // SDIV and UDIV on every model, by 0 and -1 too; undefined on the
        // Cortex-A9.
        source.insert(source.find("loop:\n") + 6,
                      "    sdiv r0, r1, r2\n    udivne r3, r4, r5\n    udiv r6, r8, r9\n"
                      "    mov lr, #0\n    sdiv r10, r1, lr\n    udiv r12, r2, lr\n"
                      "    mvn lr, #0\n    sdiv r3, r4, lr\n    udiv r5, r6, lr\n"
                      "    mov r8, #0x80000000\n    sdiv r9, r8, lr\n");
        return Seeded{source, kModels[seed % 3], "armv7ve+fp", seed % 3 == 1};
    });
}

TEST_F(InlineFormsTest, SeededRandomThumb2FormsInItBlocksMatchSteppingTranslated)
{
    // On a Cortex-A8 in Thumb-2: IT blocks of every condition and mask,
    // ending now and then in a call, a table branch; CBZ and CBNZ; table
    // branches through tables after them and apart, read below the stack
    // pointer (reported) or not; the VFP forms; now and then under an
    // interrupt timer.
    undefined_vector = true;
    thumb2 = true;
    vfp = true;
    RunSeeds(12, [](uint32_t seed) {
        return Seeded{InlineFormsProgram(seed + 7000, InlineTarget::Thumb2, seed % 3 != 0), 44,
                      "armv7-a+fp", seed % 4 == 1};
    });
}

// The start of a program whose Thumb code (from thumb_code on) branches
// inside IT blocks: the undefined-instruction handler at the fourth word
// counts the branches in r9 and goes on at r8 in Thumb state, outside any
// IT block (with the flags clear).
const char *const kItBranchStart = R"(
    b start
    nop
    nop
    add r9, r9, #1
    msr spsr_cxsf, #0x33
    movs pc, r8
start:
    mov r0, #0
    mov r9, #0
)";

TEST_F(InlineFormsTest, BranchesBeforeTheEndOfAnItBlockMatchStepping)
{
    // BX, BLX and a load of the PC inside an IT block but for its last
    // instruction (which the assembler refuses, hence the encodings): the
    // step makes each undefined after it branched; the handler at the
    // fourth word counts them in r9 and goes on at r8 in Thumb state,
    // outside any IT block (with the flags clear).
    undefined_vector = true;
    thumb2 = true;
    ExpectSameRuns(std::string(kItBranchStart) + kCallThumbCode + R"(
    ldr r1, =1f + 1
    ldr r2, =2f + 1
    ldr r3, =3f + 1
    movs r4, #40
4:  cmp r4, r4
    ldr r8, =1f
    .hword 0xbf04, 0x4708, 0x3001   @ itt eq; bx r1; add r0, #1
1:  ldr r8, =2f
    cmp r4, r4
    .hword 0xbf04, 0x4790, 0x3002   @ itt eq; blx r2; add r0, #2
2:  str r3, [sp, #-4]!
    ldr r8, =3f
    cmp r4, r4
    .hword 0xbf04, 0xf85d, 0xfb04, 0x3004   @ itt eq; ldr pc, [sp], #4; add r0, #4
3:  ldr sp, =stack_top - 4
    subs r4, #1
    bne 4b
    pop {pc}
    .ltorg
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_EQ(last_regs[9], 3u * 40);
}

TEST_F(BatchTest, BatchesEndingInsideChainsMatchStepping)
{
    // The step loop's budget ends anywhere in a chain of translated blocks.
    ExpectSameRunsInBatchesOf(kArithmeticLoop, {7, 13, 29});
}

TEST_F(BatchTest, BatchesEndingAndStartingInsideBlocksStayInHostCode)
{
    // Batches shorter than the loop's blocks end inside them, and the next
    // begins there, before and after comparisons whose outcome the
    // conditional instructions after them test: each block's code that
    // stops at the budget runs both, with the same counts and cycles as
    // stepping, and only the first few times round go through the runner.
    for (int32_t size : {3, 5, 11}) {
        SCOPED_TRACE("batches of " + std::to_string(size));
        slice = size;
        max_slices = 60000 / size;
        ExpectSameRuns(R"(
    ldr sp, =stack_top
    ldr r4, =data
    mov r0, #0
    mov r1, #1536
1:  add r0, r0, r1, lsl #2
    cmp r0, #0x8000
    eorhi r0, r0, r1
    subls r0, r0, #3
    str r0, [r4, #4]
    ldr r2, [r4, #4]
    add r3, r2, r1
    subs r1, r1, #1
    addne r0, r0, r3, lsr #5
    movcs r2, r2, asr #3
    bne 1b
    b done
)");
        EXPECT_GT(host_instructions, last_instructions * 9 / 10)
            << host_instructions << " of " << last_instructions;
    }
}

// A standalone run turns to the event loop's timers between batches of a
// thousand instructions, also where host code goes on from one batch into
// the next without leaving: a timer fires only there, at every turn where it
// is due, and the run ends as stepping ends it.
class TurnRecorder : public TimerListener {
public:
    void handleTimeElapsed(uint32_t) override { at.push_back(ArmInstructionCount); }
    std::vector<uint32_t> at;  // the instruction count at each firing
};

// A clock that moves on a millisecond at every read.
uint32_t reads_of_the_clock;
uint32_t SteppingTick(void) { return ++reads_of_the_clock; }

TEST_F(BatchTest, TimersFireBetweenBatchesOfAThousandWhileHostCodeGoesOn)
{
    // Host code leaves for the full step (MRS) every 300 or so
    // instructions, so that batches end both inside host code and outside.
    const AsmProgram program = BuildProgram(R"(
    ldr sp, =stack_top
    ldr r4, =data
    mov r0, #0
    ldr r1, =2500
1:  mov r2, #29
inner:
    add r0, r0, r2, lsl #3
    eor r0, r0, r0, lsr #7
    str r0, [r4]
    ldr r3, [r4]
    add r0, r0, r3
    bl 3f
    subs r2, r2, #1
    bne inner
    mrs r5, cpsr
    add r0, r0, r5, lsr #28
    subs r1, r1, #1
    bne 1b
    b done
3:  add r0, r0, #1
    bx lr
)",
                                            "armv5te");
    ASSERT_TRUE(program.error.empty()) << program.error;
    max_slices = 1 << 30;
    slice = 1000;
    const Outcome stepped = Run(program, false, false, false, 11);
    ASSERT_EQ(stepped.regs[15], program.done) << stepped.reports;
    ASSERT_GT(stepped.instructions, 500000u);

    IdleNotifier *loop = IdleNotifier::instance();
    ASSERT_NE(loop, nullptr);
    standalone = true;
    Translation on(true);
    ASSERT_TRUE(on.found());
    // Due at every turn: each one fires it, from the first, before any
    // instruction, to the last, before the batch the breakpoint ends.
    {
        SCOPED_TRACE("a timer due at every turn");
        TurnRecorder every;
        loop->addTimer(&every, 0);
        const Outcome run = Run(program, true, false, false, 11);
        loop->removeTimer(&every);
        ExpectSame(stepped, run, program.done, "standalone", false);
        ASSERT_EQ(every.at.size(), stepped.instructions / 1000 + 1);
        for (size_t k = 0; k < every.at.size(); k++)
            ASSERT_EQ(every.at[k], 1000 * k) << "firing " << k;
    }
    // Due now and then, on a clock that moves only when read: it fires, and
    // only at the end of a batch, while host code runs the batches between;
    // also where every batch stops early at the inner loop (an address that
    // the breakpoint filter cannot tell from one set) and the step loop
    // steps that instruction and goes on with what is left of the batch.
    const uint32_t inner = SymbolAddress(program, "inner");
    ASSERT_NE(inner, 0u);
    for (uint32_t alias : {0u, inner + 512}) {
        SCOPED_TRACE(alias ? "a timer due now and then, batches stopping early"
                           : "a timer due now and then");
        filter_alias = alias;
        const ut_tick_fn saved = ut_tick_source;
        ut_tick_source = SteppingTick;
        reads_of_the_clock = 0;
        TurnRecorder sometimes;
        loop->addTimer(&sometimes, 3);
        const uint64_t host_before = ArmInstructionsTranslated;
        const Outcome run = Run(program, true, false, false, 11);
        loop->removeTimer(&sometimes);
        ut_tick_source = saved;
        const uint64_t host = ArmInstructionsTranslated - host_before;
        ExpectSame(stepped, run, program.done, "standalone", false);
        EXPECT_GE(sometimes.at.size(), 3u);
        for (uint32_t at : sometimes.at)
            EXPECT_EQ(at % 1000, 0u) << at;
        if (!alias) {
            EXPECT_GT(host, (uint64_t)stepped.instructions * 9 / 10);
        }
    }
    filter_alias = 0;
    RemoveProgram(program);
}

// Calls and returns between translated blocks: a BL goes on into the block
// it calls, and a return (or any branch to a computed target) that its own
// link does not match finds the block at its target in the computed-target
// cache.

TEST_F(BatchTest, CallsAndReturnsBetweenTranslatedBlocksMatchStepping)
{
    // On a Cortex-A8, a loop run often enough to be translated: a leaf
    // returning by BX LR to three call sites, frames returning by POP {pc}
    // and LDMFD to two, a tail call through BX to a different function each
    // time round, ARM to Thumb by BLX (immediate) with the Thumb code
    // returning by BX LR, and Thumb calling ARM by BLX and Thumb by BL, the
    // ARM code returning to Thumb by POP {pc} and LDR PC.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    ExpectSameRuns(std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    mov r11, #60
1:  bl a_leaf
    add r0, r0, #1
    bl a_leaf
    eor r0, r0, r0, lsl #3
    bl a_frame
    add r0, r0, r11
    bl a_ldm
    bl a_leaf
    sub r0, r0, #5
    bl a_frame
    and r2, r11, #3
    ldr r3, =tails
    ldr r3, [r3, r2, lsl #2]
    bl a_tail
    blx t_entry
    add r0, r0, r0, lsr #7
    subs r11, r11, #1
    bne 1b
    b done
a_leaf:
    add r0, r0, #3
    bx lr
a_frame:
    push {r4, lr}
    add r4, r0, #9
    eor r0, r0, r4, lsl #1
    pop {r4, pc}
a_ldm:
    stmfd sp!, {r4, r5, lr}
    mov r5, r0
    add r0, r5, #17
    ldmfd sp!, {r4, r5, pc}
a_tail:
    add r0, r0, #1
    bx r3
tail0:
    add r0, r0, #100
    bx lr
tail1:
    eor r0, r0, #0x40
    bx lr
tail2:
    sub r0, r0, #7
    bx lr
tail3:
    add r0, r0, r0, lsl #2
    bx lr
a_from_t:
    push {lr}
    add r0, r0, #13
    pop {pc}
a_from_t_ldr:
    str lr, [sp, #-4]!
    eor r0, r0, #0x300
    ldr pc, [sp], #4
    .balign 4
tails: .word tail0, tail1, tail2, tail3
    .ltorg
    .thumb
t_entry:
    push {r4, lr}
    adds r0, #1
    bl t_leaf
    blx a_from_t
    adds r0, #2
    blx a_from_t_ldr
    bl t_leaf
    lsls r4, r0, #1
    eors r0, r4
    pop {r4, pc}
t_leaf:
    adds r0, #5
    bx lr
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, ACallIntoThumbCodeGoesOnInHostCodePastABranchNotTaken)
{
    // ARM code calls Thumb code by BLX, whose first block ends in a branch
    // not taken; the step loop takes over where the chain ended, in the
    // Thumb code, and links its next block there. After the first passes
    // every instruction runs as host code, none falls to the full step.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    slice = 5000;
    max_slices = 10;
    ExpectSameRuns(std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    ldr r11, =3000
1:  blx t_entry
    subs r11, r11, #1
    bne 1b
    b done
    .ltorg
    .thumb
t_entry:
    cmp r2, #0
    bne 2f
    adds r0, #1
    bx lr
2:  subs r0, #1
    bx lr
    .arm
)",
                   false, false, 44, "armv7-a");
    EXPECT_EQ(last_regs[0], 3000u);
    EXPECT_GT(host_instructions, 3000u * 7 * 95 / 100);
}

TEST_F(BatchTest, ReturnsToMoreTargetsThanTheCacheHoldsMatchStepping)
{
    // 4400 Thumb call sites of one leaf, each return going to a block of its
    // own, more than the computed-target cache has entries, so that entries
    // are taken over and made again; then ARM and Thumb recursions 150 deep,
    // whose returns go back up through the same two sites.
    std::string source = R"(
    ldr sp, =deep_stack
    b 0f
    .ltorg
0:  mov r0, #0
    mov r11, #40
1:  blx t_sites
    subs r11, r11, #1
    bne 1b
    mov r11, #20
2:  mov r1, #150
    bl a_down
    ldr r3, =t_down + 1
    mov r1, #150
    blx r3
    subs r11, r11, #1
    bne 2b
    b done
    .ltorg
a_down:
    push {r1, lr}
    subs r1, r1, #1
    blne a_down
    add r0, r0, r1
    pop {r1, pc}
    .thumb
t_down:
    push {r1, lr}
    subs r1, #1
    beq 3f
    bl t_down
3:  adds r0, r0, r1
    eors r0, r1
    pop {r1, pc}
t_leaf:
    lsrs r1, r0, #5
    eors r0, r1
    bx lr
t_sites:
    push {lr}
)";
    for (int site = 0; site < 4400; site++)
        source += "    bl t_leaf\n    adds r0, #" + std::to_string(site % 200 + 1) + "\n";
    source += R"(
    pop {pc}
    .arm
    .balign 8
    .space 2048
deep_stack:
)";
    max_slices = 60000;
    ExpectSameRuns(source);
    EXPECT_GT(translations, 4096u);
}

// Two loops 8 KiB apart, entered in turn, whose calls of one leaf return to
// blocks that share a slot of the block table: each block made drops the
// other from the computed-target cache, where the leaf's return would
// otherwise find it under the block that took its slot.
TEST_F(BatchTest, ReturnsToBlocksThatShareSlotsMatchStepping)
{
    // Batches of every size end in the blocks run from the cache.
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #0
    mov r5, #12
1:  bl first
    bl second
    subs r5, r5, #1
    bne 1b
    b done
leaf:
    add r0, r0, #3
    bx lr
    .ltorg
    .balign 8192
first:
    push {lr}
    mov r2, #30
2:  bl leaf
    add r0, r0, r2
    eor r0, r0, r0, lsl #3
    subs r2, r2, #1
    bne 2b
    pop {pc}
    .balign 8192
second:
    push {lr}
    mov r2, #30
2:  bl leaf
    add r1, r1, r2
    subs r2, r2, #1
    bne 2b
    pop {pc}
)";
    ExpectSameRunsInBatchesOf(source, {97, 7, 13});
}

TEST_F(BatchTest, AReturnIntoABlockStoredOverRunsItsNewForm)
{
    // A routine returns to two call sites, each often enough for the
    // computed-target cache to hold both. Then the instruction the second
    // returns to is stored over; the routine runs from the first site long
    // enough to be translated anew, and then from the second again: the
    // return runs the new instruction, which the cache does not hold.
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r5, #0
    ldr r8, =ret_t
    ldr r9, =0xE2800C07
1:  cmp r5, #40
    streq r9, [r8]
    cmp r5, #40
    blo 2f
    cmp r5, #90
    blo 3f
2:  bl pick
ret_t:
    add r0, r0, #1
    eor r0, r0, r0, lsl #2
    tst r5, #1
    beq 4f
3:  bl pick
    add r0, r0, #5
4:  add r5, r5, #1
    cmp r5, #120
    bne 1b
    b done
pick:
    add r0, r0, r5
    eor r0, r0, r0, lsr #3
    bx lr
)");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, AReturnAfterTheCodeCacheIsFlushedMatchesStepping)
{
    // As above, but the code cache is flushed between two batches while the
    // routine returns to the first site only: the second's entry in the
    // computed-target cache names code that is gone.
    before_slice = [](int slice) {
        if (slice == 10)
            ArmJitFlush();
    };
    ExpectSameRuns(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r5, #0
1:  cmp r5, #40
    blo 2f
    cmp r5, #130
    blo 3f
2:  bl pick
    add r0, r0, #1
    eor r0, r0, r0, lsl #2
    tst r5, #1
    beq 4f
3:  bl pick
    add r0, r0, #5
4:  add r5, r5, #1
    cmp r5, #160
    bne 1b
    b done
pick:
    add r0, r0, r5
    eor r0, r0, r0, lsr #3
    bx lr
)");
    EXPECT_GT(translations, 0u);
}

TEST_F(BatchTest, CallsAndReturnsUnderAnInterruptTimerMatchStepping)
{
    // Calls and returns in Supervisor mode and in the IRQ handler, both
    // through a routine that goes on by BX to a block it shares: code made
    // for one bank of registers never runs for the other. Interrupts are
    // taken at the same instruction (each handler logs where).
    const std::string source = R"(
    b start
    b irq_handler
    b fiq_handler
irq_handler:
    sub lr, lr, #4
    push {r0-r3, lr}
    ldr r0, =irq_log
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    and r1, r1, #31
    add r0, r0, #4
    str lr, [r0, r1, lsl #2]
    ldr r3, =common
    bl via
    bl via
    ldr r1, =irq_log
    ldr r0, [r1, #132]
    add r0, r0, r2
    str r0, [r1, #132]
    ldmfd sp!, {r0-r3, pc}^
fiq_handler:
    sub lr, lr, #4
    ldr r8, =fiq_log
    ldr r9, [r8]
    add r9, r9, #1
    str r9, [r8]
    subs pc, lr, #0
start:
    msr cpsr_c, #0xD2
    ldr sp, =irq_stack
    msr cpsr_c, #0x13
    ldr sp, =stack_top
    mov r0, #0
    mov r2, #0
    mov r4, #400
    ldr r6, =t_code + 1
1:  ldr r3, =common
    bl via
    add r0, r0, r4
    bl frame
    blx r6
    subs r4, r4, #1
    bne 1b
    msr cpsr_c, #0xD3
    ldr r0, =irq_log
    ldr r10, [r0]
    ldr r0, =fiq_log
    ldr r11, [r0]
    b done
via:
    add r2, r2, #1
    bx r3
common:
    eor r2, r2, lr
    add r2, r2, sp
    bx lr
frame:
    push {r4, lr}
    mov r4, r0
    bl leaf
    add r0, r0, r4, lsr #4
    pop {r4, pc}
leaf:
    eor r0, r0, r0, lsl #5
    bx lr
    .thumb
t_code:
    push {lr}
    adds r0, #3
    bl t_leaf
    pop {pc}
t_leaf:
    lsls r1, r0, #3
    eors r0, r1
    bx lr
    .arm
    .ltorg
    .balign 4
irq_log: .space 4 + 128 + 4
fiq_log: .space 4
    .space 64
irq_stack:
)";
    ExpectSameRunsUnderTimers(source, {{577, 0}, {1999, 2999}, {0, 811}});
}

TEST_F(BatchTest, ABreakpointAtAReturnTargetStopsAlike)
{
    // A routine that goes on by BX to a computed target and returns from
    // there by BX LR, called from one site every time round and from a
    // second only early and late in the loop. The breakpoint is set in
    // between, once the first return has been translated anew for it
    // (which remakes the blocks), taken three times and cleared: at the
    // second site's return target, which the routine's return found in the
    // computed-target cache before the breakpoint was set, and at the
    // computed target of the BX.
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r11, #0
    ldr r3, =jumped
1:  bl leaf
    add r0, r0, #1
    cmp r11, #30
    blo 2f
    cmp r11, #500
    blo 3f
2:  bl leaf
ret_target:
    eor r0, r0, r0, lsr #3
    add r0, r0, r11
3:  add r11, r11, #1
    cmp r11, #520
    bne 1b
    b done
leaf:
    add r0, r0, #7
    bx r3
jumped:
    add r0, r0, r11
    bx lr
)";
    // The breakpoint comes after 4000 instructions, some 300 times round.
    slice = 1000;
    max_slices = 40;
    for (const char *label : {"ret_target", "jumped"}) {
        SCOPED_TRACE(label);
        late_break_label = label;
        ExpectSameRuns(source);
        EXPECT_EQ(last_late_hits, 3);
        EXPECT_GT(translations, 0u);
    }
}

// Returns and calls through registers in host code of their own: BX and BLX
// by register, and LDM and POP with the PC.

// A loop run often enough to be translated, calling leaves and frames in
// both states and through a table of function pointers. ARM code reaches
// Thumb by BX with LR set by hand and returns by BX LR; Thumb code goes back
// to ARM by BX, and pops the PC within its own state. With BLX (`blx`): BLX
// by register both ways, Thumb returning to ARM by POP {pc} and ARM to Thumb
// by LDMFD; without it, a pop of an odd address stays in ARM state. With
// Thumb-2 (`t2`): conditional returns in IT blocks, LDMIA.W of the PC, a
// block load inside an IT block. Returns are conditional in ARM state on
// every core; a return by POP {..., lr}; BX LR follows a block load.
std::string InterworkingReturnsProgram(bool blx, bool t2)
{
    std::string source = std::string(kZeroRegisters) + "    .set BLX, " + (blx ? "1" : "0") +
                         "\n    .set T2, " + (t2 ? "1" : "0") + "\n";
    source += R"(
    ldr sp, =stack_top
    ldr r10, =pointers
    mov r11, #48
1:  bl a_leaf
    bl a_frame
    bl a_epilogue
    ldr r6, =t_leaf + 1
    mov lr, pc
    bx r6
    ldr r3, =t_frame + 1
    mov lr, pc
    bx r3
    bl a_cond
    and r2, r11, #3
    ldr r3, [r10, r2, lsl #2]
    mov lr, pc
    bx r3
    .if BLX
    blx r6
    ldr r7, =a_frame
    blx r7
    ldr r3, =t_pop_to_arm + 1
    blx r3
    ldr r3, [r10, r2, lsl #2]
    blx r3
    .endif
    .if T2
    ldr r3, =t2_frame + 1
    blx r3
    .endif
    .if BLX == 0
    ldr r3, =2f + 1
    push {r2, r3}
    pop {r4, pc}
2:  add r0, r0, r4
    .endif
    subs r11, r11, #1
    bne 1b
    b done
a_leaf:
    add r0, r0, #3
    bx lr
a_frame:
    push {r4, lr}
    add r4, r0, r11
    tst r11, #1
    eorne r0, r0, r4, lsl #1
    popne {r4, pc}
    add r0, r0, #5
    pop {r4, pc}
a_cond:
    cmp r11, #20
    addcc r0, r0, #1
    bxcc lr
    eor r0, r0, #0x11
    bx lr
a_epilogue:
    push {r4, r5, lr}
    ldmia r10, {r4, r5}
    add r0, r0, r4, lsr #12
    eor r0, r0, r5
    pop {r4, r5, lr}
    bx lr
a_to_thumb:
    .if BLX
    push {r4, lr}
    add r0, r0, r0, lsr #4
    ldmfd sp!, {r4, pc}
    .else
    add r0, r0, r0, lsr #4
    bx lr
    .endif
    .balign 4
pointers: .word a_leaf, t_leaf + 1, a_cond, a_to_thumb
    .ltorg
    .thumb
t_leaf:
    adds r0, #7
    bx lr
t_frame:
    push {r4, lr}
    bl t_inner
    adds r0, #1
    .if BLX
    ldr r3, =a_to_thumb
    blx r3
    .endif
    pop {r4}
    pop {r3}
    bx r3
t_inner:
    push {lr}
    lsls r1, r0, #2
    eors r0, r1
    pop {pc}
    .if BLX
t_pop_to_arm:
    push {r4, lr}
    adds r0, #9
    mov r4, r10
    ldr r3, [r4, #4]
    blx r3
    pop {r4, pc}
    .endif
    .if T2
t2_frame:
    push {r4, r5, lr}
    adds r0, #2
    bl t2_leaf
    cmp r0, r11, lsl #8
    it hi
    pophi {r4, r5, pc}
    adds r0, #3
    ldmia.w sp!, {r4, r5, pc}
t2_leaf:
    tst r0, #1
    itt ne
    addne r0, #1
    bxne lr
    eor r0, r0, #0x20
    push {r4, r5}
    cmp r0, r11, lsl #6
    ite hi
    ldmiahi r10, {r4, r5}
    movls r4, #1
    adds r0, r4
    pop {r4, r5}
    bx lr
    .endif
    .balign 4
    .ltorg
    .arm
)";
    return source;
}

TEST_F(BatchTest, ReturnsAndCallsThroughRegistersBetweenArmAndThumbMatchStepping)
{
    struct Core {
        const char *name;
        uint32_t model;
        const char *march;
        bool blx;
        bool t2;
        const char *qemu;  // the like core of qemu-arm
    };
    const Core cores[] = {
        {"Cortex-A8", 44, "armv7-a", true, true, "cortex-a8"},
        {"ARM9E", 11, "armv5te", true, false, "arm946"},
        {"ARMv4T core without BLX", ARM_MODEL_7TM, "armv4t", false, false, "ti925t"},
    };
    for (const Core &core : cores) {
        SCOPED_TRACE(core.name);
        thumb2 = core.t2;
        qemu_cpu = core.qemu;
        ExpectSameRuns(InterworkingReturnsProgram(core.blx, core.t2), false, false, core.model,
                       core.march);
        EXPECT_GT(translations, 0u);
    }
}

TEST_F(BatchTest, ReturnsThatLeaveTheirBlockMatchStepping)
{
    // Returns that host code cannot take alone: stack reads across a page,
    // below the stack pointer (reported), from memory that is not there
    // (on every eighth pass, reported), and LDM with the base in the list.
    struct Case {
        const char *name;
        const char *source;
        const char *report;  // a report every run must make, or null
    };
    const Case cases[] = {
        {"across a page", R"(
    ldr sp, =cross_top
    mov r0, #0
    mov r11, #40
1:  bl a_frame
    ldr r3, =t_frame + 1
    blx r3
    subs r11, r11, #1
    bne 1b
    b done
a_frame:
    push {r4-r7, lr}
    add r0, r0, r11
    pop {r4-r7, pc}
    .thumb
t_frame:
    push {r4-r7, lr}
    adds r0, #3
    pop {r4-r7, pc}
    .arm
    .ltorg
    .balign 4096
    .space 8
cross_top:
    .space 8
)",
         nullptr},
        {"below the stack pointer", R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r11, #40
1:  ldr r1, =2f
    str r1, [sp, #-4]
    str r11, [sp, #-8]
    sub r2, sp, #8
    tst r11, #3
    addeq r2, r2, #8
    streq r1, [sp, #4]
    sub r3, r2, #8
    ldmia r3, {r5, r6}
    add r0, r0, r5
    ldmia r2, {r4, pc}
2:  add r0, r0, r4
    subs r11, r11, #1
    bne 1b
    b done
)",
         "Nondeterministic read from stack"},
        {"from memory that is not there", R"(
    ldr sp, =stack_top
    ldr r9, =0x80000
    mov r0, #0
    mov r11, #40
1:  ldr r6, =2f
    mov r5, r11
    push {r5, r6}
    mov r8, sp
    tst r11, #7
    moveq sp, r9
    pop {r4, pc}
2:  add sp, r8, #8
    add r0, r0, r4
    subs r11, r11, #1
    bne 1b
    b done
)",
         "read at address 0x80000"},
        {"with the base in the list", R"(
    ldr sp, =stack_top
    ldr r10, =data
    mov r0, #0
    mov r11, #40
1:  ldr r1, =2f
    str r11, [r10]
    str r1, [r10, #4]
    mov r2, r10
    ldmia r2, {r2, pc}
2:  add r0, r0, r2
    ldr r1, =3f
    str r10, [r10]
    str r1, [r10, #8]
    mov r3, r10
    ldmia r3!, {r3, r4, pc}
3:  add r0, r0, r3
    add r0, r0, r4
    subs r11, r11, #1
    bne 1b
    b done
)",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameRuns(c.source);
        EXPECT_GT(translations, 0u);
        if (c.report) {
            EXPECT_NE(last_reports.find(c.report), std::string::npos) << last_reports;
        }
    }
}

// The notes of calls, returns and branches that instrumented instructions
// make, counted per run: [0] calls, [1] returns, [2] branches.
std::vector<std::array<uint32_t, 3>> note_counts;
void CountCall() { ++note_counts.back()[0]; }
void CountReturn() { ++note_counts.back()[1]; }
void CountBranch() { ++note_counts.back()[2]; }

TEST_F(BatchTest, CallsAndReturnsUnderDebugFlagsThatWatchThemMatchStepping)
{
    // Calls and returns by BL, BX LR, BLX and BX by register and POP {pc},
    // with the stack pointer off its eight-byte alignment on every eighth
    // pass: debug flag 124 reports each call and BX then, and instrumented
    // instructions note each call, return and branch. Either leaves them to
    // the handlers, in every run alike.
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r11, #40
    ldr r6, =t_leaf + 1
    ldr r7, =a_leaf
1:  ands r9, r11, #7
    moveq r9, #4
    movne r9, #0
    sub sp, sp, r9
    bl a_leaf
    blx r6
    bl a_frame
    mov lr, pc
    bx r7
    add sp, sp, r9
    subs r11, r11, #1
    bne 1b
    b done
a_leaf:
    add r0, r0, #3
    bx lr
a_frame:
    push {r4, lr}
    add r0, r0, r11
    pop {r4, pc}
    .thumb
t_leaf:
    adds r0, #1
    bx lr
    .arm
)";
    struct Watch {
        const char *name;
        int32_t flag;
    };
    const Watch watches[] = {{"debug flag 124", 124}, {"instrumented", DF_instrumented_insts}};
    const ArmCoreServices saved = arm_services;
    for (const Watch &w : watches) {
        SCOPED_TRACE(w.name);
        note_counts.clear();
        before_slice = [](int slice) {
            if (slice == 0)
                note_counts.push_back({});
        };
        arm_services.stack_usage_note_call = CountCall;
        arm_services.stack_usage_note_return = CountReturn;
        arm_services.stack_usage_note_branch = CountBranch;
        SetDebugFlag(w.flag, true);
        ExpectSameRuns(source);

        SetDebugFlag(w.flag, false);
        arm_services = saved;
        EXPECT_GT(translations, 0u);
        ASSERT_EQ(note_counts.size(), 3u);
        EXPECT_EQ(note_counts[1], note_counts[0]) << "batched";
        EXPECT_EQ(note_counts[2], note_counts[0]) << "translated";
        if (w.flag == 124) {
            EXPECT_NE(last_reports.find("alignment"), std::string::npos) << last_reports;
        } else {
            EXPECT_GT(note_counts[0][0], 100u);
            EXPECT_GT(note_counts[0][1], 100u);
        }
    }
}

// What a test runs before each slice to run with the stack check (on by
// default), which reports every read of a table in the code (the code lies
// below the stack pointer), or without it, which lets such reads run inline.
std::function<void(int)> StackCheck(bool on)
{
    if (on)
        return nullptr;
    return [](int) { sim_state.debugflags[90] = 0; };
}

// Switches, veneers and returns as compilers emit them in ARM state: a
// switch by a conditional load of the PC from a table after it (an index
// out of range falls through), a table elsewhere through a base register,
// branches by ADD PC, PC, Rm, LSL #3, a veneer by LDR PC, [PC, #-4] called
// by BL, and returns by MOV PC, LR; ADR and other reads of the PC as the
// first operand. On a core with BLX a table entry of each
// table is Thumb code, which the load reaches by interworking; on an ARMv7
// core MOV PC interworks as well.
std::string ArmJumpTablesProgram(bool blx, bool armv7)
{
    const std::string thumb = blx ? " + 1" : "";
    std::string source = std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    mov r11, #64
    ldr r5, =data + 64
    ldr r6, =c_0
    str r6, [r5]
    ldr r6, =c_1
    str r6, [r5, #4]
    ldr r6, =c_2)" + thumb + R"(
    str r6, [r5, #8]
    ldr r6, =c_3
    str r6, [r5, #12]
loop:
    and r2, r11, #7
    cmp r2, #4
    ldrls pc, [pc, r2, lsl #2]
    b sw_default
    .word sw_0, sw_1, sw_2, sw_3, sw_4)" + thumb + R"(
sw_0:
    add r0, r0, #1
    b sw_end
sw_1:
    add r0, r0, r0, lsl #1
    b sw_end
sw_2:
    eor r0, r0, #0x35
    b sw_end
sw_3:
    sub r0, r0, r11
    b sw_end
sw_default:
    add r1, r1, #1
sw_end:
    and r3, r11, #3
    ldr pc, [r5, r3, lsl #2]
c_0:
    add r0, r0, #7
    b c_end
c_1:
    mov r0, r0, ror #3
    b c_end
c_3:
    bl veneer
c_end:
    and r2, r11, #3
    add pc, pc, r2, lsl #3
    nop
    add r0, r0, #5
    b t_end
    sub r0, r0, #9
    b t_end
    eor r0, r0, r11, lsl #4
    b t_end
    add r1, r1, r0, lsr #2
t_end:
    adr r4, loop
    sub r4, pc, r4
    add r0, r0, r4
    add r4, pc, r2, lsl #2
    adr r6, loop
    sub r4, r4, r6
    eor r0, r0, r4
    bl a_leaf
    ldr pc, [pc, #-4]
    .word v_after
    add r0, r0, #0x100
v_after:
)";
    if (armv7)
        source += R"(
    adr lr, m_back
    ldr r4, =t_mov + 1
    mov pc, r4
m_back:
)";
    source += R"(
    subs r11, r11, #1
    bne loop
    b done
a_leaf:
    add r0, r0, r0, lsr #5
    mov pc, lr
veneer:
    ldr pc, [pc, #-4]
    .word a_far
a_far:
    eor r1, r1, r0
    mov pc, lr
)";
    if (blx)
        source += R"(
    .ltorg
    .thumb
sw_4:
    adds r0, #11
    ldr r3, =sw_end
    bx r3
c_2:
    lsls r0, r0, #1
    adds r0, #3
    ldr r3, =c_end
    bx r3
t_mov:
    adds r0, #1
    bx lr
    .ltorg
    .arm
)";
    else
        source += R"(
sw_4:
    add r0, r0, #11
    b sw_end
c_2:
    mov r0, r0, lsl #1
    add r0, r0, #3
    b c_end
)";
    return source;
}

TEST_F(BatchTest, ArmJumpTablesVeneersAndMovPcReturnsMatchSteppingTranslated)
{
    // On an ARMv4T core (no interworking by loads of the PC), an ARM9E and
    // a Cortex-A8, each with the stack check and without it.
    struct Core {
        uint32_t model;
        const char *march;
        bool blx;
        bool armv7;
        const char *qemu;
    };
    for (const Core &core : {Core{6, "armv4t", false, false, nullptr},
                             Core{11, "armv5te", true, false, nullptr},
                             Core{44, "armv7-a", true, true, "cortex-a8"}}) {
        for (bool checked : {true, false}) {
            SCOPED_TRACE(std::string(core.march) + (checked ? ", stack check" : ""));
            thumb2 = core.armv7;
            qemu_cpu = checked ? core.qemu : nullptr;
            before_slice = StackCheck(checked);
            ExpectSameRuns(ArmJumpTablesProgram(core.blx, core.armv7), false, false, core.model,
                           core.march);
            EXPECT_GT(translations, 0u);
            EXPECT_EQ(last_reports.empty(), !checked);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(BatchTest, ArmJumpTablesUnderAnInterruptTimerMatchStepping)
{
    // The switches of ArmJumpTablesProgram on an ARM9E under an IRQ timer,
    // whose handler counts the interrupts in r10: each is taken at the same
    // instruction, after the same cycles, as stepped.
    std::string source = ArmJumpTablesProgram(true, false);
    const std::string first = "    ldr sp, =stack_top\n";
    source.insert(source.find(first) + first.size(), "    msr cpsr_c, #0x13\n");
    source = R"(
    b start
    b irq_handler
    b fiq_handler
irq_handler:
    add r10, r10, #1
fiq_handler:
    subs pc, lr, #4
start:
)" + source;
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "stack check" : "no stack check");
        before_slice = StackCheck(checked);
        ExpectSameRunsUnderTimers(source, {{97, 0}, {29, 0}});
    }
}

TEST_F(BatchTest, Thumb2JumpTablesVeneersAndPcWritesMatchSteppingTranslated)
{
    // On a Cortex-A8 in Thumb-2: tables of Thumb and ARM targets through
    // a base register, by a load of the PC after an ADR (from a word-aligned
    // address and from one that is not) and by one that ends an IT block (an
    // index out of range falls through); veneers by a load of
    // the PC relative to it, from a word-aligned address and from one that
    // is not, to Thumb and to ARM code; MOV PC, Rm, ADD PC, Rm, and a MOV PC
    // ending an IT block, taken and not; returns by MOV PC, LR.
    thumb2 = true;
    qemu_cpu = "cortex-a8";
    const std::string source = std::string(kZeroRegisters) + R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
a_case:
    add r0, r0, #3
    ldr r1, =t_case_end + 1
    bx r1
a_case_2:
    sub r0, r0, r11
    ldr r1, =t_switch_end + 1
    bx r1
a_veneer_target:
    eor r0, r0, r11, lsl #7
    ldr r1, =t_veneers_end + 1
    bx r1
    .ltorg
    .thumb
thumb_code:
    push {lr}
    movs r11, #64
    ldr r6, =u_table
loop:
    and r3, r11, #3
    tst r11, #8
    bne 1f
    adr r5, t_table
    ldr.w pc, [r5, r3, lsl #2]
1:  nop
    adr r5, t_table
    ldr.w pc, [r5, r3, lsl #2]
t_0:
    adds r0, #1
    b t_case_end
t_1:
    lsls r0, r0, #1
    b t_case_end
t_2:
    eor r0, r0, r11
    b t_case_end
t_case_end:
    and r3, r11, #7
    cmp r3, #4
    it ls
    ldrls.w pc, [r6, r3, lsl #2]
    adds r1, #1
    b t_switch_end
u_0:
    adds r0, #5
    b t_switch_end
u_1:
    eor r0, r0, r0, lsr #4
    b t_switch_end
u_3:
    subs r0, #7
    b t_switch_end
t_4:
    adds r0, #13
t_switch_end:
    .balign 4
    ldr.w pc, t_lit_thumb
    nop
t_after_first:
    ldr.w pc, t_lit_arm
t_veneers_end:
    ldr r1, =t_mov_target
    mov pc, r1
    adds r0, #100
t_mov_target:
    and r2, r11, #3
    lsls r2, r2, #2
    add pc, r2
    nop
    adds r0, #1
    b.n t_add_end
    adds r0, #2
    b.n t_add_end
    adds r0, #3
    b.n t_add_end
    adds r0, #4
t_add_end:
    bl t_ret
    ldr r1, =t_it_target
    cmp r11, #32
    itt hi
    addhi r0, #1
    movhi pc, r1
    adds r0, #50
t_it_target:
    subs r11, #1
    bne loop
    pop {pc}
t_ret:
    adds r0, #3
    eor r1, r1, r0
    mov pc, lr
    .balign 4
t_table:
    .word t_0 + 1, t_1 + 1, t_2 + 1, a_case
u_table:
    .word u_0 + 1, u_1 + 1, a_case_2, u_3 + 1, t_4 + 1
t_lit_thumb:
    .word t_after_first + 1
t_lit_arm:
    .word a_veneer_target
    .ltorg
    .arm
)";
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "stack check" : "no stack check");
        before_slice = StackCheck(checked);
        ExpectSameRuns(source, false, false, 44, "armv7-a");
        EXPECT_GT(translations, 0u);
        EXPECT_EQ(last_reports.empty(), !checked);
        qemu_cpu = nullptr;
    }
}

TEST_F(InlineFormsTest, PcWritesBeforeTheEndOfAnItBlockMatchStepping)
{
    // MOV PC, Rm, ADD PC, Rm and a load of the PC through a table inside an
    // IT block but for its last instruction (the assembler refuses them,
    // hence the encodings): the step makes each undefined after it
    // branched.
    undefined_vector = true;
    thumb2 = true;
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "stack check" : "no stack check");
        before_slice = StackCheck(checked);
        ExpectSameRuns(std::string(kItBranchStart) + kCallThumbCode + R"(
    ldr r1, =1f
    ldr r5, =table
    movs r3, #1
    movs r4, #40
4:  cmp r4, r4
    ldr r8, =1f
    .hword 0xbf04, 0x468f, 0x3001   @ itt eq; mov pc, r1; add r0, #1
1:  ldr r8, =2f
    movs r2, #2f - 5f
    cmp r4, r4
    .hword 0xbf04, 0x4497, 0x3002   @ itt eq; add pc, r2; add r0, #2
5:  nop
2:  ldr r8, =3f
    cmp r4, r4
    .hword 0xbf04, 0xf855, 0xf023, 0x3004   @ itt eq; ldr.w pc, [r5, r3, lsl #2]; add r0, #4
3:  subs r4, #1
    bne 4b
    pop {pc}
    .balign 4
table:
    .word 0, 3b + 1
    .ltorg
    .arm
)",
                       false, false, 44, "armv7-a");
        EXPECT_EQ(last_regs[9], 3u * 40);
        EXPECT_GT(translations, 0u);
    }
}

TEST_F(BatchTest, JumpTableEntriesStoredOverWhileTranslatedMatchStepping)
{
    // Switches by loads of the PC, run until translated and chained to
    // their targets, then an entry of each table stored over: of the one
    // after the load (on the page of the code, whose blocks go) and of one
    // in data (which the translated exit must follow to its new target).
    const std::string source = R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r11, #80
    ldr r5, =data + 64
    ldr r6, =c_0
    str r6, [r5]
    str r6, [r5, #4]
    ldr r7, =sw_table + 4
    ldr r8, =sw_new
    ldr r9, =c_new
loop:
    and r2, r11, #1
    ldr pc, [pc, r2, lsl #2]
    nop
sw_table:
    .word sw_0, sw_0
sw_0:
    add r0, r0, #1
    b sw_end
sw_new:
    add r0, r0, r0, lsl #2
sw_end:
    and r3, r11, #1
    ldr pc, [r5, r3, lsl #2]
c_0:
    eor r0, r0, r11
    b c_end
c_new:
    sub r0, r0, #3
c_end:
    cmp r11, #40
    streq r8, [r7]
    cmp r11, #30
    streq r9, [r5, #4]
    subs r11, r11, #1
    bne loop
    b done
)";
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "stack check" : "no stack check");
        before_slice = StackCheck(checked);
        ExpectSameRuns(source);
        EXPECT_GT(translations, 0u);
    }
}

} // namespace
