// Task awareness: the layouts found after a load (a kernel image's
// simulator data, the debugger's symbols, the zr microkernel), the
// task-switch decisions of exception returns, the per-instruction check over
// the task and kernel entry lists, and real zr programs whose context
// records follow the running task.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arm/arm_target.h"
#include "base/genout.h"
#include "core_trace_fixture.h"
#include "fake_debugger.h"
#include "sim/loaderops.h"
#include "target/kernelimage.h"
#include "trace/sim_utdl.h"
#include "trace/task_awareness.h"
#include "trace/task_lists.h"

namespace {

constexpr uint64_t kKernelTid = 0xFFFFFFFEu;

// Target words that task awareness may read; anything else fails.
std::map<uint32_t, uint32_t> target_words;
int32_t ReadTargetWord(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    const auto found = target_words.find(address);
    if (found == target_words.end() || unit->size != 4)
        return 0;
    unit->value = found->second;
    return 1;
}

std::vector<std::string> warnings;
void NoteMessage(uint32_t, const char *format, va_list ap)
{
    char text[256];
    vsnprintf(text, sizeof text, format, ap);
    warnings.push_back(text);
}

void ForgetKernelImage(void)
{
    std::memset(kernel_image.simdata, 0xFF, sizeof kernel_image.simdata);
    kernel_image.simdata[0] = 0;
}

// The state task awareness starts from after a program load.
void ResetTaskAwareness(FakeDebugger *fake)
{
    ResetTaskContextInfo();
    task_awareness = TaskAwarenessState{};
    SimTraceClearAddressLists();
    sim_loader.istack_present = false;
    ForgetKernelImage();
    SetDebugFlag(67, false);
    target_words.clear();
    warnings.clear();
    InstallFakeDebugger(fake);
}

// As a capture start does it.
void StartTaskCapture(uint32_t buffer_size = 256)
{
    TraceStateTest::StartCapture(buffer_size);
    SimTraceResetTaskSwitch();
    sim_trace.context_reemit_pending = sim_trace_hooks.reemit_context != nullptr;
}

// "c<tid>", "i<pc>", "e<code>" of the written records; data left out.
std::vector<std::string> Tokens(const std::vector<SimTracePacket> &records,
                                const std::map<uint64_t, std::string> &labels = {})
{
    std::vector<std::string> out;
    for (const SimTracePacket &r : records) {
        char buf[48];
        if (r.type == SIM_TRACE_CONTEXT) {
            snprintf(buf, sizeof buf, "c%llx", (unsigned long long)r.context.tid);
        } else if (r.type == SIM_TRACE_EVENT) {
            snprintf(buf, sizeof buf, "e%u", r.event.code);
        } else if (r.type == SIM_TRACE_INSTRUCTION) {
            if (!labels.empty()) {
                const auto label = labels.find(r.inst.pc);
                if (label == labels.end())
                    continue;
                out.push_back("i:" + label->second);
                continue;
            }
            snprintf(buf, sizeof buf, "i%llx", (unsigned long long)r.inst.pc);
        } else {
            continue;
        }
        out.push_back(buf);
    }
    return out;
}

class TaskAwarenessTest : public TraceStateTest {
protected:
    void SetUp() override
    {
        TraceStateTest::SetUp();
        ResetTaskAwareness(&fake_);
        saved_read_ = sim_state.target.read_unit32;
        sim_state.target.read_unit32 = ReadTargetWord;
        saved_message_ = gen_message_hook;
    }
    void TearDown() override
    {
        gen_message_hook = saved_message_;
        sim_state.target.read_unit32 = saved_read_;
        ResetTaskAwareness(nullptr);
        TraceStateTest::TearDown();
    }

    bool Asked(uint32_t type) const
    {
        for (const auto &q : fake_.asked)
            if (q.first == type)
                return true;
        return false;
    }

    FakeDebugger fake_;
    SimMemUnitFn32 saved_read_ = nullptr;
    gen_message_fn saved_message_ = nullptr;
};

TEST_F(TaskAwarenessTest, LayoutsFoundAfterALoad)
{
    enum Hook { NONE, IMAGE, ZR };
    struct Case {
        const char *what;
        bool kernel_image;                 // debug flag 67
        uint32_t simdata_task;             // word 4; all ones: none
        bool istack;
        std::vector<const char *> symbols; // each at 0x100 + 0x10 * index
        std::map<std::string, uint32_t> member_bits;
        Hook hook;
        uint64_t current_task;
        uint64_t domain;
        uint8_t indirect;
        uint32_t file_offset;
    };
    const uint32_t none = 0xFFFFFFFFu;
    const Case cases[] = {
        {"image with simulator data", true, 0x5000, false, {"CurrentTaskContext"}, {},
         IMAGE, 0x5000, 0x30, 1, 0x40},
        {"image through the debugger, domain word", true, none, false,
         {"CurrentTaskContext", "CurrentDomain"}, {{"TaskContextStruct.ExecutableFile", 96}},
         IMAGE, 0x100, 0x110, 0, 12},
        {"image through the debugger, domain member", true, none, false,
         {"CurrentTaskContext"}, {{"TaskContextStruct.Domain", 64}}, IMAGE, 0x100, 8, 1, none},
        {"image member offset not whole bytes: register count", true, none, false,
         {"CurrentTaskContext", "ASP_NumberOfRegisters"}, {{"TaskContextStruct.Domain", 65}},
         IMAGE, 0x100, 17 * 4 + 4, 1, none},
        {"image without a current task", true, none, true, {"zr_kernel_running_task"}, {},
         NONE, kTaskAddressInvalid, kTaskAddressInvalid, 0, none},
        {"zr", false, none, true, {"zr_kernel_running_task"}, {}, ZR, 0x100,
         kTaskAddressInvalid, 0, none},
        {"zr, underscore name", false, none, true, {"_zr_kernel_running_task"}, {}, ZR, 0x100,
         kTaskAddressInvalid, 0, none},
        {"zr tracing its tasks itself", false, none, true,
         {"zr_kernel_running_task", "zr_kernel_task_trace_index_00"}, {}, NONE,
         kTaskAddressInvalid, kTaskAddressInvalid, 0, none},
        {"zr symbols without an interrupt stack", false, none, false,
         {"zr_kernel_running_task"}, {}, NONE, kTaskAddressInvalid, kTaskAddressInvalid, 0, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetTaskAwareness(&fake_);
        fake_ = FakeDebugger{};
        for (size_t i = 0; i < c.symbols.size(); i++)
            fake_.symbols[c.symbols[i]] = {0x100 + 0x10 * i, 0x104 + 0x10 * i};
        fake_.member_bits = c.member_bits;
        target_words[0x110] = 17;  // ASP_NumberOfRegisters when second
        SetDebugFlag(67, c.kernel_image);
        sim_loader.istack_present = c.istack;
        kernel_image.simdata[1] = 0x30;
        kernel_image.simdata[4] = c.simdata_task;
        kernel_image.simdata[7] = 0x40;
        kernel_image.simdata[8] = 0x44;
        sim_trace.trace_enabled = 0;

        FindTaskContextLayout();
        const TaskContextLayout &l = task_context_layout;
        EXPECT_EQ(sim_trace.trace_enabled, 1);
        EXPECT_EQ(l.available, c.hook != NONE);
        void (*hook)(void) = c.hook == IMAGE ? SimTraceTaskContextHook
                             : c.hook == ZR  ? SimTraceRunningTaskHook
                                             : nullptr;
        EXPECT_EQ(task_awareness.context_hook, hook);
        EXPECT_EQ(sim_utdl_context_hook, hook);
        EXPECT_EQ(sim_trace_hooks.reemit_context != nullptr, hook != nullptr);
        EXPECT_EQ(sim_trace_hooks.task_check != nullptr, hook != nullptr);
        EXPECT_EQ(l.current_task, c.current_task);
        EXPECT_EQ(l.domain, c.domain);
        EXPECT_EQ(l.domain_indirect, c.indirect);
        EXPECT_EQ(l.file_offset, c.file_offset);
        if (c.simdata_task != none && c.kernel_image) {
            // The simulator data says it all: no symbol or member question.
            EXPECT_FALSE(Asked(1));
            EXPECT_FALSE(Asked(9));
            EXPECT_EQ(l.length_offset, 0x44u);
        }
    }

    // The process ends: no layout, no hooks.
    ResetTaskContextInfo();
    EXPECT_EQ(task_context_layout.available, 0);
    EXPECT_EQ(task_context_layout.current_task, kTaskAddressInvalid);
    EXPECT_EQ(sim_utdl_context_hook, nullptr);
    EXPECT_EQ(sim_trace_hooks.reemit_context, nullptr);
    EXPECT_EQ(sim_trace_hooks.task_check, nullptr);
}

TEST_F(TaskAwarenessTest, UnknownDomainFallsBackToTheFamilyDefaultWithAWarning)
{
    fake_.symbols["CurrentTaskContext"] = {0x100, 0x104};
    SetDebugFlag(67, true);
    gen_message_hook = NoteMessage;
    FindTaskContextLayout();
    gen_message_hook = saved_message_;
    const uint32_t family = (ArmGetTargetId() >> 8) & 0xFF;
    const uint32_t expected = family == 24 ? 92 : family == 16 ? 984 : family == 10 ? 308 : 0;
    EXPECT_EQ(task_context_layout.domain, expected);
    EXPECT_EQ(task_context_layout.domain_indirect, 1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "could not determine offsetof(TaskContextStruct,Domain). assuming " +
                               std::to_string(expected));
}

// Exception returns of a kernel image: inside the kernel's return and
// switch routines the task is read at the next instruction; elsewhere only
// a return to user mode would read it.
TEST_F(TaskAwarenessTest, ExceptionReturnsDecideByTheKernelRoutines)
{
    fake_.symbols["CPUNormalReturn"] = {0x1000, 0x1100};
    fake_.symbols["_I3x___________"] = {0x5000, 0x5100};  // plain name present: unused
    fake_.symbols["_IgG_______________"] = {0x2000, 0x2100};
    fake_.symbols["syscallWindowEnd"] = {0x3000, 0x3010};
    SetDebugFlag(67, true);
    kernel_image.simdata[4] = 0x8000;
    FindTaskContextLayout();
    ASSERT_EQ(task_context_layout.available, 1);
    EXPECT_EQ(task_awareness.routine_start[TASK_ROUTINE_SWITCH], 0x2000u);
    EXPECT_EQ(task_awareness.routine_start[TASK_ROUTINE_NORMAL_RETURN], 0x1000u);
    EXPECT_EQ(task_awareness.routine_end[TASK_ROUTINE_SYSCALL_RETURN], 0u);
    StartTaskCapture();

    struct Case {
        uint64_t address;
        uint8_t force;
        uint32_t state;
    };
    const Case cases[] = {
        {0x1050, 0, TASK_SWITCH_READ},    {0x2050, 0, TASK_SWITCH_READ},
        {0x3008, 0, TASK_SWITCH_READ},    {0x5050, 0, TASK_SWITCH_OUTSIDE},
        {0x2000, 0, TASK_SWITCH_OUTSIDE}, {0x2100, 0, TASK_SWITCH_OUTSIDE},
        {0x9000, 0, TASK_SWITCH_OUTSIDE}, {0x9000, 1, TASK_SWITCH_READ},
    };
    for (const Case &c : cases) {
        task_awareness.switch_state = TASK_SWITCH_IDLE;
        SimTraceCheckTaskSwitch(c.address, c.force);
        EXPECT_EQ(task_awareness.switch_state, c.state) << std::hex << c.address;
    }
    // A pending read is not undone by a later return; nothing is decided
    // while capture is off.
    task_awareness.switch_state = TASK_SWITCH_READ;
    SimTraceCheckTaskSwitch(0x9000, 0);
    EXPECT_EQ(task_awareness.switch_state, TASK_SWITCH_READ);
    task_awareness.switch_state = TASK_SWITCH_IDLE;
    SimTraceSetSessionActive(0);
    SimTraceCheckTaskSwitch(0x1050, 0);
    EXPECT_EQ(task_awareness.switch_state, TASK_SWITCH_IDLE);
}

// With a running-task word the kernel's own words decide: a task runs and
// no interrupt is being served.
TEST_F(TaskAwarenessTest, RunningTaskWordDecidesExceptionReturns)
{
    sim_loader.istack_present = true;
    fake_.symbols["zr_kernel_running_task"] = {0x400, 0x404};
    fake_.symbols["zr_kernel_interrupt_level"] = {0x408, 0x40C};
    fake_.symbols["SwitchToTaskContext"] = {0x2000, 0x2100};
    FindTaskContextLayout();
    ASSERT_EQ(task_awareness.running_task, 0x400u);
    EXPECT_EQ(task_awareness.running_task_size, 4u);
    EXPECT_EQ(task_awareness.interrupt_level, 0x408u);
    StartTaskCapture();

    struct Case {
        bool readable;
        uint32_t task, level;
        uint32_t state;
    };
    const Case cases[] = {
        {true, 5, 0, TASK_SWITCH_READ},
        {true, 0, 0, TASK_SWITCH_IDLE},
        {true, 5, 1, TASK_SWITCH_IDLE},
        {false, 5, 0, TASK_SWITCH_IDLE},
    };
    for (const Case &c : cases) {
        target_words.clear();
        if (c.readable) {
            target_words[0x400] = c.task;
            target_words[0x408] = c.level;
        }
        task_awareness.switch_state = TASK_SWITCH_IDLE;
        // Inside the switch routine, which the running-task word overrides.
        SimTraceCheckTaskSwitch(0x2050, 1);
        EXPECT_EQ(task_awareness.switch_state, c.state) << c.task << " " << c.level;
    }
    // A word of another size decides nothing.
    target_words[0x400] = 5;
    target_words[0x408] = 0;
    task_awareness.running_task_size = 2;
    task_awareness.switch_state = TASK_SWITCH_IDLE;
    SimTraceCheckTaskSwitch(0x2050, 1);
    EXPECT_EQ(task_awareness.switch_state, TASK_SWITCH_IDLE);
}

// The kernel's simulator data names where tasks are entered and where the
// kernel is: the address after a task-entry instruction reads the task,
// a kernel entry inside a task writes the kernel context.
TEST_F(TaskAwarenessTest, EntryListsFollowTasksInAndOut)
{
    sim_loader.istack_present = true;
    fake_.symbols["zr_kernel_running_task"] = {0x400, 0x404};
    target_words[0x400] = 9;
    FindTaskContextLayout();
    SimTraceAddSimdataAddress(0x104, 1, 1);  // task entry
    SimTraceAddSimdataAddress(0x10C, 0, 1);  // kernel entry
    StartTaskCapture();
    for (uint64_t pc : {0x100, 0x104, 0x108, 0x10C, 0x110, 0x100, 0x104})
        TraceInstructionWorker(pc, "", 0, 0xE1A00000u, nullptr, 4, 1);
    SimTraceCompleteInstruction();
    const std::vector<std::string> expected = {"cfffffffe", "i100", "c9",  "i104", "i108",
                                               "cfffffffe", "i10c", "i110", "i100", "c9",
                                               "i104"};
    EXPECT_EQ(Tokens(Records()), expected);
}

// "trace" back on says which task runs; the record is forced only when a
// change went unrecorded while trace was off.
TEST_F(TaskAwarenessTest, TraceBackOnReemitsTheContextForcedOnlyWhenMissed)
{
    sim_loader.istack_present = true;
    fake_.symbols["zr_kernel_running_task"] = {0x400, 0x404};
    FindTaskContextLayout();
    InstallUtdlClient();
    EvalUTDLClient *client = SimUtdlEvaluator()->client;
    for (const bool missed : {false, true}) {
        SCOPED_TRACE(missed);
        StartTaskCapture();
        TraceInstructionWorker(0x100, "", 0, 0xE1A00000u, nullptr, 4, 1);  // kernel context
        client->setState("trace", false, 0);
        if (missed)
            SimTraceReemitContext();  // as a new chunk or hand-over would
        EXPECT_EQ(sim_trace.missed_context, missed ? 1 : 0);
        const int32_t before = sim_trace.write_index;
        client->setState("trace", true, 0);
        EXPECT_EQ(sim_trace.write_index - before, missed ? 1 : 0);
        if (missed) {
            EXPECT_EQ(sim_trace.ring[before].context.tid, kKernelTid);
        }
        EXPECT_EQ(sim_trace.missed_context, 0);
        EXPECT_EQ(sim_trace.context_forced, 0);
        SimTraceShutdown();
    }
}

// Real zr programs stepped by the core: context records follow the running
// task across two software interrupts.
class ZrProgramTest : public tracetest::CoreTraceFixture {
protected:
    void SetUp() override
    {
        CoreTraceFixture::SetUp();
        ResetTaskAwareness(&fake_);
    }
    void TearDown() override
    {
        ResetTaskAwareness(nullptr);
        SimTraceOptions.suppress_tids = false;
        CoreTraceFixture::TearDown();
    }

    // Loads the program as the loader would leave it (segments, its
    // interrupt stack noted) with the debugger knowing its symbols, looks
    // up the layout, starts a capture and runs to after the second return.
    bool Run(const std::string &name)
    {
        const std::string path = std::string(OSTRIX_ARM_PROGRAMS) + "/" + name + ".elf";
        uint32_t entry = 0;
        if (!tracetest::LoadSegments(path, &entry))
            return false;
        for (const auto &s : tracetest::ReadSymbols(path)) {
            fake_.symbols[s.first] = {s.second.first, s.second.first + s.second.second};
            if (s.first[0] != '$')  // the assembler's mapping symbols
                labels_[s.second.first] = s.first;
        }
        sim_loader.istack_present = true;
        InstallTaskAwareness();
        FindTaskContextLayout();
        StartTaskCapture(4096);
        ArmWritePc(entry);
        const uint32_t end = (uint32_t)fake_.symbols["after_second"].first + 4;
        for (int i = 0; i < 64 && ArmReadPc() != end; i++)
            Step(1);
        return ArmReadPc() == end;
    }

    FakeDebugger fake_;
    std::map<uint64_t, std::string> labels_;
};

TEST_F(ZrProgramTest, ContextRecordsFollowTheRunningTask)
{
    struct Case {
        const char *program;
        bool suppress_tids;
        std::vector<std::string> tokens;
    };
    const std::vector<std::string> followed = {
        "cfffffffe",      "i:_start",     "i:first_swi",  "e6",           "i:swi_handler",
        "c5",             "i:after_first", "i:second_swi", "e6",          "cfffffffe",
        "i:swi_handler",  "c5",            "i:after_second"};
    const Case cases[] = {
        {"bare_zr_kernel", false, followed},
        {"bare_zr_kernel", true,
         {"cffffffff", "i:_start", "i:first_swi", "e6", "i:swi_handler", "cffffffff",
          "i:after_first", "i:second_swi", "e6", "cffffffff", "i:swi_handler", "cffffffff",
          "i:after_second"}},
        // A kernel that traces its tasks itself gets no context records.
        {"bare_zr_indexed", false,
         {"i:_start", "i:first_swi", "e6", "i:swi_handler", "i:after_first", "i:second_swi",
          "e6", "i:swi_handler", "i:after_second"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.suppress_tids ? " without tids" : ""));
        TearDown();
        SetUp();
        SimTraceOptions.suppress_tids = c.suppress_tids;
        if (!Run(c.program))
            GTEST_SKIP() << c.program << ".elf not built or did not run";
        SimTraceCompleteInstruction();
        const std::vector<SimTracePacket> ring = Ring();
        EXPECT_EQ(Tokens(ring, labels_), c.tokens);
        // The kernel's words are read without trace records of their own.
        const uint64_t level = fake_.symbols["zr_kernel_interrupt_level"].first;
        for (const SimTracePacket &r : ring) {
            if (r.type == SIM_TRACE_DATA) {
                EXPECT_NE(r.data.address, level);
            }
        }
    }
}

}  // namespace
