// Random loop bodies under interrupt timers of a few cycles: the batch step
// and host code count the timers where stepping counts them, run on past an
// interrupt pending behind a mask and stop where stepping takes one, so that
// after every slice of the run the whole state (registers of every mode,
// flags, the cycle counters, the instruction count, both timers' counts and
// pending interrupts) is that of stepping. ARM and Thumb-2 code on a
// Cortex-A9 with its VFP, and Thumb-2 code on a Cortex-M3; IRQ and FIQ
// timers of 1 to 131 cycles, alone or together; interrupts masked for the
// whole run, never masked, or unmasked now and then inside the loop (by
// CPSIE, or an MSR of the status or of PRIMASK or FAULTMASK). The bodies
// hold every kind whose cost bounds what blocks run between two looks at
// the timer: data processing, the multiplies (SMLALxy and the media ones
// too), loads and stores, block transfers, branches, calls of routines that
// return by BX, by a pop or an LDM of three registers or more into the PC
// and by a load of the PC, the VFP's arithmetic (VDIV and VSQRT too),
// transfers of one register or several, and MSRs of the flags. Seeded, so
// every run of the test makes the same programs.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "arm/batch_fixture.h"

namespace {

enum class TimerTarget { Arm, Thumb2, CortexM3 };
enum class TimerMask { Never, Always, NowAndThen };

// One program of a seed and the timers it runs under.
struct TimerLoopCase {
    std::string source;
    int32_t irq_period;
    int32_t fiq_period;
    TimerMask mask;
};

// Makes the loop's body, instruction by instruction, for one target.
// The routines tl_fn_0 to tl_fn_5 that the body calls.
constexpr uint32_t kRoutines = 6;

class TimerLoopWriter {
public:
    TimerLoopWriter(uint32_t seed, TimerTarget target) : random_(seed), target_(target) {}

    uint32_t Below(uint32_t n) { return (uint32_t)(random_() % n); }
    uint32_t Word() { return (uint32_t)random_(); }

    // The registers the body may change: not r7 (the data), r11 (the
    // loop's count), SP, LR or the PC.
    std::string Reg() { return kRegs[Below(sizeof kRegs / sizeof kRegs[0])]; }
    // A low register other than r7, for the 16-bit forms.
    std::string LowReg() { return "r" + std::to_string(Below(7)); }
    std::string Cond() { return kConds[Below(sizeof kConds / sizeof kConds[0])]; }

    bool Thumb() const { return target_ != TimerTarget::Arm; }
    bool Vfp() const { return target_ != TimerTarget::CortexM3; }

    // The second operand of data processing.
    std::string Operand()
    {
        static const char *const kShifts[] = {"lsl", "lsr", "asr", "ror"};
        switch (Below(Thumb() ? 5 : 6)) {
        case 0: case 1:
            return "#" + std::to_string(Below(256));
        case 2:
            return Reg();
        case 3:
            return Reg() + ", " + kShifts[Below(4)] + " #" + std::to_string(1 + Below(31));
        case 4:
            return Reg() + ", rrx";
        default:
            return Reg() + ", " + kShifts[Below(4)] + " " + Reg();
        }
    }

    // Data processing, with the condition given ("" for none).
    std::string DataProcessing(const std::string &cond, bool flags)
    {
        static const char *const kTwo[] = {"add", "sub", "rsb", "and", "orr", "eor",
                                           "bic", "adc", "sbc"};
        static const char *const kOne[] = {"mov", "mvn"};
        static const char *const kCompare[] = {"cmp", "cmn", "tst", "teq"};
        const std::string s = flags && Below(2) ? "s" : "";
        switch (Below(6)) {
        case 0:
            return std::string(kCompare[Below(4)]) + cond + " " + Reg() + ", " + Operand();
        case 1:
            return std::string(kOne[Below(2)]) + s + cond + " " + Reg() + ", " + Operand();
        case 2:
            if (Thumb())
                return std::string(Below(2) ? "lsl" : "ror") + s + cond + " " + Reg() + ", " +
                       Reg() + ", " + Reg();
            return "rsc" + s + cond + " " + Reg() + ", " + Reg() + ", " + Operand();
        default:
            return std::string(kTwo[Below(9)]) + s + cond + " " + Reg() + ", " + Reg() + ", " +
                   Operand();
        }
    }

    // A multiply, its multiplier sometimes made small or negative first,
    // so that the early termination counts from 1 to 4.
    std::string Multiply(const std::string &cond)
    {
        std::string text;
        const std::string rs = Reg();
        if (cond.empty() && Below(2)) {
            text = std::string(Below(2) ? "mov " : "mvn ") + rs + ", #" +
                   std::to_string(Below(256)) + "\n    ";
            if (Below(2))
                text += "lsl " + rs + ", " + rs + ", #" + std::to_string(8 + 8 * Below(2)) +
                        "\n    ";
        }
        std::string lo = Reg(), hi = Reg(), rm = Reg();
        while (hi == lo)
            hi = Reg();
        // The DSP and media multiplies, which the Cortex-M3 lacks: SMLALxy,
        // the dual and most-significant-word multiplies, UMAAL, USADA8.
        if (Target() != TimerTarget::CortexM3 && Below(3) == 0) {
            static const char *const kHalves[] = {"bb", "bt", "tb", "tt"};
            static const char *const kDual[] = {"smlad", "smladx", "smlsd", "smlsdx",
                                                "smmla", "smmlar", "smmls", "usada8"};
            static const char *const kDualLong[] = {"smlald", "smlaldx", "smlsld", "smlsldx",
                                                    "umaal"};
            static const char *const kThree[] = {"smuad", "smusdx", "smmul", "smmulr", "usad8"};
            switch (Below(4)) {
            case 0:
                return text + "smlal" + kHalves[Below(4)] + cond + " " + lo + ", " + hi + ", " +
                       rm + ", " + rs;
            case 1:
                return text + kDual[Below(8)] + cond + " " + Reg() + ", " + rm + ", " + rs + ", " +
                       Reg();
            case 2:
                return text + kDualLong[Below(5)] + cond + " " + lo + ", " + hi + ", " + rm + ", " +
                       rs;
            default:
                return text + kThree[Below(5)] + cond + " " + Reg() + ", " + rm + ", " + rs;
            }
        }
        switch (Below(5)) {
        case 0:
            return text + "mul" + cond + " " + Reg() + ", " + rm + ", " + rs;
        case 1:
            return text + "mla" + cond + " " + Reg() + ", " + rm + ", " + rs + ", " + Reg();
        case 2:
            return text + "mls" + cond + " " + Reg() + ", " + rm + ", " + rs + ", " + Reg();
        case 3:
            return text + (Below(2) ? "umull" : "smull") + cond + " " + lo + ", " + hi + ", " +
                   rm + ", " + rs;
        default:
            return text + (Below(2) ? "umlal" : "smlal") + cond + " " + lo + ", " + hi + ", " +
                   rm + ", " + rs;
        }
    }

    // A single load or store at r7 (the data's middle).
    std::string Transfer(const std::string &cond)
    {
        const int32_t off = (int32_t)Below(64) * 4 - 128;
        const std::string at = "[r7, #" + std::to_string(off) + "]";
        switch (Below(7)) {
        case 0: return "ldr" + cond + " " + Reg() + ", " + at;
        case 1: return "str" + cond + " " + Reg() + ", " + at;
        case 2: return "ldrb" + cond + " " + Reg() + ", [r7, #" + std::to_string(off + 3) + "]";
        case 3: return "strb" + cond + " " + Reg() + ", [r7, #" + std::to_string(off + 1) + "]";
        case 4: return "ldrh" + cond + " " + Reg() + ", [r7, #" + std::to_string(off + 2) + "]";
        case 5: return "strh" + cond + " " + Reg() + ", " + at;
        default: return "ldrsh" + cond + " " + Reg() + ", [r7, #" + std::to_string(off + 2) + "]";
        }
    }

    // A list of two to five registers that a routine saves and restores,
    // in order: low ones, or (high) any but r7 and r11.
    std::string SavedList(bool high)
    {
        static const char *const kHigh[] = {"r0", "r1", "r2", "r3", "r4", "r5",
                                            "r6", "r8", "r9", "r10", "r12"};
        const uint32_t n = high ? 11 : 7;
        uint32_t mask = 0;
        while (std::popcount(mask) < 2 || std::popcount(mask) > 5 ||
               (high && (mask >> 7) == 0))
            mask = Below(1u << n);
        std::string list;
        for (uint32_t k = 0; k < n; k++)
            if ((mask >> k) & 1)
                list += std::string(list.empty() ? "" : ", ") + kHigh[k];
        return list;
    }

    // A list of two registers or more for LDM and STM.
    std::string List()
    {
        std::string list;
        uint32_t mask = 0;
        while (std::popcount(mask) < 2)
            mask = Below(0x800);
        for (uint32_t k = 0; k < 11; k++) {
            if (!((mask >> k) & 1))
                continue;
            if (!list.empty())
                list += ", ";
            list += kRegsInOrder[k];
        }
        return "{" + list + "}";
    }

    std::string Block()
    {
        const std::string list = List();
        switch (Below(4)) {
        case 0: return "stmia r7, " + list;
        case 1: return "ldmia r7, " + list;
        case 2: return "stmdb r7, " + list;
        default:
            // Pushed and popped, with work between.
            return "push " + list + "\n    " + DataProcessing("", true) + "\n    pop " + list;
        }
    }

    std::string Misc()
    {
        switch (Below(Target() == TimerTarget::CortexM3 ? 8 : 7)) {
        case 0: return "uxtb " + Reg() + ", " + Reg();
        case 1: return "sxth " + Reg() + ", " + Reg() + ", ror #8";
        case 2: return "clz " + Reg() + ", " + Reg();
        case 3: return "rev " + Reg() + ", " + Reg();
        case 4: return "ubfx " + Reg() + ", " + Reg() + ", #3, #7";
        case 5: return "bfi " + Reg() + ", " + Reg() + ", #4, #9";
        case 6: return "rbit " + Reg() + ", " + Reg();
        default: return std::string(Below(2) ? "udiv " : "sdiv ") + Reg() + ", " + Reg() + ", " + Reg();
        }
    }

    std::string VfpOp()
    {
        const std::string s = "s" + std::to_string(Below(8));
        const std::string d = "d" + std::to_string(4 + Below(4));
        const std::string s2 = "s" + std::to_string(Below(8));
        const std::string d2 = "d" + std::to_string(4 + Below(4));
        switch (Below(10)) {
        case 0: return "vadd.f32 " + s + ", " + s2 + ", s" + std::to_string(Below(8));
        case 1: return "vmul.f64 " + d + ", " + d2 + ", d" + std::to_string(4 + Below(4));
        case 2: return "vldr " + s + ", [r7, #" + std::to_string(4 * Below(32)) + "]";
        case 3: return "vstr " + d + ", [r7, #" + std::to_string(8 * Below(16)) + "]";
        case 4: return "vmov " + Reg() + ", " + s;
        case 5: return "vmov " + s + ", " + Reg();
        case 6: return Below(2) ? "vdiv.f32 " + s + ", " + s2 + ", s" + std::to_string(Below(8))
                                : "vdiv.f64 " + d + ", " + d2 + ", d" + std::to_string(4 + Below(4));
        case 7: return Below(2) ? "vsqrt.f32 " + s + ", " + s2 : "vsqrt.f64 " + d + ", " + d2;
        default: {
            // A transfer of several registers at r7 (no write-back), or
            // pushed and popped with work between.
            const uint32_t first = Below(4);
            const std::string singles =
                "{s" + std::to_string(first) + "-s" + std::to_string(first + 1 + Below(4)) + "}";
            const std::string doubles = "{d" + std::to_string(4 + Below(3)) + "-d7}";
            switch (Below(3)) {
            case 0: return std::string(Below(2) ? "vldmia" : "vstmia") + " r7, " + singles;
            case 1: return std::string(Below(2) ? "vldmia" : "vstmia") + " r7, " + doubles;
            default:
                return "vpush " + doubles + "\n    " + DataProcessing("", true) + "\n    vpop " +
                       doubles;
            }
        }
        }
    }

    // An MSR of the status's flags from a register.
    std::string MsrFlags() { return "msr APSR_nzcvq, " + Reg(); }

    // The interrupts let in for one instruction and masked again: by CPSIE,
    // or by an MSR (of the status, or of PRIMASK or FAULTMASK on the
    // Cortex-M3, the microcontroller profile's encoding, which the
    // assembler does not make for ARMv7-A).
    std::string Unmasked()
    {
        const bool irq = Below(2) != 0;
        const std::string work = "\n    " + DataProcessing("", true) + "\n    cpsid " +
                                 (irq ? "i" : "f");
        if (Below(2))
            return std::string("cpsie ") + (irq ? "i" : "f") + work;
        const std::string r = Reg();
        if (Target() == TimerTarget::CortexM3) {
            char msr[64];
            std::snprintf(msr, sizeof msr, ".inst.w 0x%08x", 0xF3808810u | (irq ? 0u : 3u) |
                                                               ((uint32_t)std::stoi(r.substr(1)) << 16));
            return "mov " + r + ", #0\n    " + msr + work;
        }
        return "mrs " + r + ", cpsr\n    bic " + r + ", " + r + ", #" + (irq ? "0x80" : "0x40") +
               "\n    msr cpsr_c, " + r + work;
    }

    TimerTarget Target() const { return target_; }

    // One item of the body: an instruction or a few that go together.
    std::string Item(TimerMask mask)
    {
        const uint32_t kind = Below(100);
        const bool cond = Below(5) == 0;
        const std::string c = cond ? Cond() : "";
        if (kind < 28)
            return Conditional(c, DataProcessing(c, true));
        if (kind < 38)
            return Conditional(c, Multiply(c));
        if (kind < 52)
            return Conditional(c, Transfer(c));
        if (kind < 58)
            return Block();
        if (kind < 65) {
            // A forward branch over a few instructions.
            const std::string label = "tl_skip_" + std::to_string(++labels_);
            std::string text;
            if (Thumb() && Below(2))
                text = std::string(Below(2) ? "cbz " : "cbnz ") + LowReg() + ", " + label;
            else
                text = "b" + Cond() + " " + label;
            for (uint32_t k = 1 + Below(3); k > 0; k--)
                text += "\n    " + DataProcessing("", true);
            return text + "\n" + label + ":";
        }
        if (kind < 72)
            return "bl tl_fn_" + std::to_string(Below(kRoutines));
        if (kind < 79)
            return Misc();
        if (kind < 87 && Vfp())
            return VfpOp();
        if (kind < 90)
            return MsrFlags();
        // An interrupt pending behind the mask is taken here.
        if (kind < 95 && mask == TimerMask::NowAndThen)
            return Unmasked();
        return DataProcessing("", false);
    }

    // In Thumb state a conditional instruction comes in an IT block (with
    // others under the same condition or its opposite, now and then).
    std::string Conditional(const std::string &cond, const std::string &text)
    {
        if (cond.empty() || !Thumb())
            return text;
        std::string block = "it";
        std::string more;
        const uint32_t others = Below(4);
        for (uint32_t k = 0; k < others; k++) {
            const bool same = Below(2) != 0;
            block += same ? "t" : "e";
            more += "\n    " + (Below(2) ? DataProcessing(same ? cond : Opposite(cond), false)
                                          : Transfer(same ? cond : Opposite(cond)));
        }
        return block + " " + cond + "\n    " + text + more;
    }

    static std::string Opposite(const std::string &cond)
    {
        for (size_t k = 0; k < sizeof kConds / sizeof kConds[0]; k++)
            if (cond == kConds[k])
                return kConds[k ^ 1];
        return cond;
    }

private:
    static constexpr const char *kRegs[] = {"r0", "r1", "r2", "r3", "r4", "r5",
                                            "r6", "r8", "r9", "r10", "r12"};
    static constexpr const char *kRegsInOrder[] = {"r0", "r1", "r2", "r3", "r4", "r5",
                                                   "r6", "r8", "r9", "r10", "r12"};
    static constexpr const char *kConds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                             "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    std::mt19937 random_;
    TimerTarget target_;
    uint32_t labels_ = 0;
};

// The program of a seed: the handlers at words 1 and 2 count their
// interrupts in registers of their own modes (SP of IRQ mode by 4, r8 of
// FIQ mode by 1) and return; start masks as the case says and runs the
// loop 200 times.
TimerLoopCase TimerLoopProgram(uint32_t seed, TimerTarget target)
{
    TimerLoopWriter w(seed, target);
    TimerLoopCase c;
    // One timer or both, of 1 to 131 cycles, half of them shorter than
    // most blocks cost.
    const uint32_t lines = 1 + w.Below(3);
    const auto period = [&w] {
        return (int32_t)(w.Below(2) ? 1 + w.Below(17) : 18 + w.Below(114));
    };
    c.irq_period = lines & 1 ? period() : 0;
    c.fiq_period = lines & 2 ? period() : 0;
    c.mask = (TimerMask)w.Below(3);
    const bool thumb = w.Thumb();
    const bool m3 = target == TimerTarget::CortexM3;
    // The handlers: Thumb-2 on the Cortex-M3, which takes its exceptions
    // in Thumb state, else ARM.
    const std::string ret = m3 ? "    .inst.w 0xf3de8f04  @ subs pc, lr, #4\n" : "    subs pc, lr, #4\n";
    std::string s = m3 ? "    .thumb\n    b.w tl_start\n    b.w tl_irq\n    b.w tl_fiq\n    b.w tl_und\n"
                       : "    b tl_start\n    b tl_irq\n    b tl_fiq\n    b tl_und\n";
    s += "tl_irq:\n    add sp, sp, #4\n" + ret + "tl_fiq:\n    add r8, r8, #1\n" + ret +
         "tl_und:\n" + (m3 ? std::string("    .inst.w 0xf3de8f00  @ subs pc, lr, #0\n")
                           : std::string("    movs pc, lr\n"));
    std::string masks;
    if (c.irq_period)
        masks += "i";
    if (c.fiq_period)
        masks += "f";
    s += "tl_start:\n";
    if (c.mask != TimerMask::Never)
        s += "    cpsid " + masks + "\n";
    s += "    ldr sp, =tl_stack_top\n";
    if (w.Vfp())
        s += "    mov r0, #0x40000000\n    vmsr fpexc, r0\n";
    if (target == TimerTarget::Thumb2)
        s += "    ldr r0, =tl_thumb + 1\n    bx r0\n    .ltorg\n    .thumb\ntl_thumb:\n";
    s += "    ldr r7, =tl_data + 128\n";
    for (const char *r : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "r12"})
        s += std::string("    ldr ") + r + ", =" + std::to_string(w.Word()) + "\n";
    s += "    ldr r11, =200\ntl_loop:\n";
    for (uint32_t k = 20 + w.Below(25); k > 0; k--)
        s += "    " + w.Item(c.mask) + "\n";
    s += thumb ? "    subs r11, r11, #1\n    bne.w tl_loop\n    b.w done\n"
               : "    subs r11, r11, #1\n    bne tl_loop\n    b done\n";
    // The routines the body calls: a leaf, one with a frame, one with a
    // loop of its own.
    s += "tl_fn_0:\n    " + w.DataProcessing("", true) + "\n    " + w.DataProcessing("", true) +
         "\n    bx lr\n";
    s += "tl_fn_1:\n    push {r4, lr}\n    " + w.DataProcessing("", true) + "\n    " +
         w.Multiply("") + "\n    pop {r4, pc}\n";
    s += "tl_fn_2:\n    push {r11, lr}\n    mov r11, #3\n1:  " + w.DataProcessing("", false) +
         "\n    subs r11, r11, #1\n    bne 1b\n    pop {r11, pc}\n";
    // Returns that load the PC with more: a pop of three registers or more
    // (low ones, which Thumb pops in 16 bits), an LDM of high ones too, and
    // a load of the PC alone.
    const std::string low = w.SavedList(false), high = w.SavedList(true);
    s += "tl_fn_3:\n    push {" + low + ", lr}\n    " + w.DataProcessing("", true) +
         "\n    pop {" + low + ", pc}\n";
    s += "tl_fn_4:\n    stmdb sp!, {" + high + ", lr}\n    " + w.Multiply("") + "\n    " +
         w.DataProcessing("", true) + "\n    ldmia sp!, {" + high + ", pc}\n";
    s += "tl_fn_5:\n    push {lr}\n    " + w.DataProcessing("", true) +
         "\n    ldr pc, [sp], #4\n";
    // The data above the stack, where reads are no reads below the stack
    // pointer.
    s += "    .ltorg\n    .balign 8\n    .space 256\ntl_stack_top:\ntl_data:\n    .space 512\n";
    if (thumb)
        s += "    .arm\n";
    c.source = s;
    return c;
}

class TimerLoopTest : public BatchTest {
protected:
    void RunSeeds(TimerTarget target, uint32_t first, uint32_t seeds)
    {
        const bool m3 = target == TimerTarget::CortexM3;
        thumb2 = target != TimerTarget::Arm;
        thumb_vectors = m3;
        vfp = !m3;
        vectors = true;
        undefined_vector = true;
        // An interrupt every few cycles that the status lets in may hold
        // the loop up for good: the slices compare what it does.
        must_end = false;
        for (uint32_t seed = first; seed < first + seeds; seed++) {
            const TimerLoopCase c = TimerLoopProgram(seed, target);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", IRQ every " +
                         std::to_string(c.irq_period) + " cycles, FIQ every " +
                         std::to_string(c.fiq_period) + ", masked " +
                         (c.mask == TimerMask::Never    ? "never"
                          : c.mask == TimerMask::Always ? "always"
                                                        : "now and then"));
            SliceFor(seed);
            irq_period = c.irq_period;
            fiq_period = c.fiq_period;
            // Masked from the first instruction on, before the timer can
            // run out.
            before_slice = nullptr;
            if (c.mask != TimerMask::Never)
                before_slice = [](int slice_number) {
                    if (slice_number == 0)
                        ArmWriteCpsr(ArmReadCpsr() | ARM_CPSR_I | ARM_CPSR_F);
                };
            ExpectSameRuns(c.source, false, false, m3 ? 37 : 48, "armv7ve+fp");
            if (c.mask == TimerMask::Always) {
                // Masked for good, the loop reaches its end, mostly as
                // host code.
                EXPECT_NE(last_instructions, 0u);
                EXPECT_GT(host_instructions, last_instructions / 2);
            }
            if (HasFatalFailure() || HasFailure())
                return;
        }
    }
};

TEST_F(TimerLoopTest, ArmLoopsUnderShortTimersMatchSteppingAfterEverySlice)
{
    RunSeeds(TimerTarget::Arm, 1, 16);
}

TEST_F(TimerLoopTest, Thumb2LoopsUnderShortTimersMatchSteppingAfterEverySlice)
{
    RunSeeds(TimerTarget::Thumb2, 101, 16);
}

TEST_F(TimerLoopTest, CortexM3LoopsUnderShortTimersMatchSteppingAfterEverySlice)
{
    RunSeeds(TimerTarget::CortexM3, 201, 16);
}

} // namespace
