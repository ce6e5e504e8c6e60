// A validated run takes the instructions that the validation lets run
// untold (those that move neither the stack pointer nor the program into
// another function's code, and branch only by a B) through the batch step,
// and the rest through the full step, which tells the validation of each.
// Run so, every kernel style the test programs have, in ARM, Thumb-2 and
// ARMv4T Thumb, and firmware on a Cortex-M, clean and with planted
// faults, under ticks that interrupt anywhere, says exactly what the same
// run says when the single step takes every instruction and the
// validation looks at each in full (-QVXZDremixValQuietSteps): the same
// errors at the same addresses, the same output and status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "stackuse/kit_convert.h"

namespace {

struct BatchCase {
    const char *program;
    const char *cpu;
    const char *edits;   // under tests/programs; "": none
    std::vector<std::string> options;
    std::vector<std::string> words;
    bool faulty;         // the validation says an error
};

void PrintTo(const BatchCase &c, std::ostream *os)
{
    *os << c.program << " on " << c.cpu;
    for (const std::string &o : c.options)
        *os << " " << o;
    for (const std::string &w : c.words)
        *os << " " << w;
}

std::vector<std::string> Tick(const char *period)
{
    return {"-C", std::string("timer ") + period + " irq"};
}

const std::vector<BatchCase> &Cases()
{
    static const std::vector<BatchCase> cases = {
        // Coroutines: a recursion past its bound, a local past maxstack,
        // stacks in main's frame, tasks switched by longjmp.
        {"su_coro_arm", "arm7tm", "su_coro/app.bounds", {}, {"big"}, true},
        {"su_coro_thumb", "cortexa8", "su_coro/app.bounds", {}, {"inmain", "deep"}, true},
        {"su_coro_v4t", "arm7tm", "su_coro/app.bounds", {}, {"jump", "big"}, true},
        {"su_coro_v4t", "arm7tm", "su_coro/app.bounds", {}, {"swistop", "inmain"}, false},
        // Handlers that switch tasks in System mode, a handler past its
        // maxstack, under a tick.
        {"su_coro_sys_arm", "cortexa8", "su_coro/preempt_held.bounds", Tick("1000"), {"irqbig"}, true},
        {"su_coro_sys_thumb", "cortexa8", "su_coro/preempt_held.bounds", Tick("5000"), {"deep"}, true},
        // The preemptive kernel: a tick that leaves a task's stack off.
        {"su_rtos_arm", "arm7tm", "su_rtos/app.bounds", Tick("1000"), {"skew68"}, true},
        {"su_rtos_thumb", "cortexa8", "su_rtos/app.bounds", Tick("5000"), {"skewup8"}, true},
        {"su_rtos_v4t", "arm7tm", "su_rtos/app.bounds", Tick("20000"), {}, false},
        // Threads in Supervisor mode, and the priority kernel.
        {"su_thr_arm", "arm9e", "su_thr/app.bounds", Tick("1000"), {"deep"}, true},
        {"su_thr_thumb", "arm9e", "su_thr/app_held.bounds", Tick("5000"), {}, false},
        {"su_prio_arm", "arm7tm", "su_prio/app.bounds", Tick("1000"), {"fill"}, true},
        {"su_prio_v4t", "arm7tm", "su_prio/app_held.bounds", Tick("20000"), {}, false},
        // The cooperative scheduler.
        {"su_coop_v4t", "arm7tm", "su_coop/app.bounds", {}, {}, false},
        // Cortex-M firmware with its own vectors and interrupts.
        {"mcu_irq_m3", "cortexm3", "", Tick("4999"), {}, false},
    };
    return cases;
}

class ValidatedBatch : public ScratchDir, public ::testing::WithParamInterface<BatchCase> {
protected:
    RunResult Run(bool batch)
    {
        const BatchCase &c = GetParam();
        std::vector<std::string> args;
        if (!batch)
            args.push_back("-QVXZDremixValQuietSteps");
        args.insert(args.end(), {"-semihost", std::string("-cpu=") + c.cpu, "-Xdremixval"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(root_ + "/prog.elf");
        args.insert(args.end(), c.words.begin(), c.words.end());
        return RunOstrixBounded(args, "300");
    }
};

TEST_P(ValidatedBatch, SaysWhatTheFullStepSays)
{
    const BatchCase &c = GetParam();
    std::string said;
    const std::string edits = *c.edits ? OSTRIX_SOURCE_DIR + "/tests/programs/" + c.edits : "";
    ASSERT_EQ(ConvertAsProg(root_, ArmProgramPath(c.program), edits, &said), 0) << said;
    const RunResult batch = Run(true);
    const RunResult full = Run(false);
    EXPECT_EQ(batch.exit_code, full.exit_code) << batch.err;
    EXPECT_EQ(batch.out, full.out);
    EXPECT_EQ(batch.err, full.err);
    // Not a comparison of two runs that said nothing of a fault planted.
    EXPECT_EQ(batch.exit_code, c.faulty ? 1 : 0) << batch.err;
    EXPECT_EQ(ValidatorErrors(batch.err).empty(), !c.faulty) << batch.err;
    EXPECT_FALSE(batch.out.empty());
}

std::string CaseName(const ::testing::TestParamInfo<BatchCase> &info)
{
    return std::to_string(info.index) + "_" + info.param.program;
}

INSTANTIATE_TEST_SUITE_P(Kernels, ValidatedBatch, ::testing::ValuesIn(Cases()), CaseName);

} // namespace
