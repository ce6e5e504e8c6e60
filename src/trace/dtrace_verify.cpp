// The dtrace validation driver: the two commands, the hooks of the step
// loops, system calls, debugger writes and exclusive accesses, the random
// decisions (interrupt injection, fuzz events, inserted markers) and
// "tv.bin".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "arm/arm_services.h"
#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/gensort.h"
#include "base/gensys.h"
#include "base/genviewpath.h"
#include "sim/dtvhooks.h"
#include "sim/loaderops.h"
#include "sim/simcommands.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "target/simmemory.h"
#include "trace/dtrace.h"
#include "trace/simtrace.h"
#include "trace/trace_entry.h"

// Checks a program's trace while it runs, by recording register values for each step and
// disturbing the run with random events. InstallDtraceValidation puts the hooks in place once, and
// they stay there, so those that act on a running validation test dtv.active themselves.
// DtraceVerifyStart resolves the routines of this table, seeds the generator and opens the gate.
// From then on each vector step writes a tv.bin record and may add fuzz events, while the
// instruction hook enters and leaves injected interrupts. The trace entries themselves are written
// through dtrace_target_ops. The random decisions draw from one generator, so adding or reordering
// a draw changes the run that a given seed produces.
DtvRuntimeRoutine dtv_runtime_routines[3] = {
    {"__qvx_log_fee_p", -4, 0, 0},
    {"__qvx_log_fee_e", -4, 0, 0},
    {nullptr, 0, 0, 0},
};

namespace {

// Draws a threshold on first use and counts towards it.
struct Interval {
    bool used = false;
    uint32_t threshold = 0;
    uint32_t counter = 0;
    // The word seen by the previous call. The two fuzz intervals use it to judge a branch together
    // with what follows; the interrupt interval leaves it alone.
    uint32_t last_word = 0;
};

struct TvFile {
    OwnOutputFile *file = nullptr;  // owned; left to the exit's flush if never stopped
    bool create_failed = false;  // warned; no further attempt until a start
    // 0 means that no record precedes, which forces the full PC form.
    uint64_t last_pc = 0;
    // 0 means the list has not been fetched yet. Once fetched, the list is kept for later files
    // too.
    int32_t register_count = 0;
    uint32_t *registers = nullptr;
    int32_t value_count = 0;
    // The values last written to the file, against which the next record is compared.
    uint32_t *values = nullptr;
};

struct DtvState {
    uint32_t active = 0;
    // Set between the begin and end of an exclusive access. It holds back fuzz events and
    // interrupts.
    uint8_t exclusive = 0;
    uint32_t seed = 0;
    gen_random_state random = {0, 0};
    // Shared by fuzz events and injected interrupts, so both use up the same limit.
    uint32_t fuzz_counter = 0;
    TvFile tv;
    Interval fuzz_event;
    Interval fuzz_insert;
    Interval interrupt;
    uint32_t in_handler = 0;
    bool injection_pc_known = false;
    // Where the interrupted program stood. LeaveInterrupt needs it, because the PC at that time
    // belongs to the handler.
    uint64_t injection_pc = 0;
};

DtvState dtv;

const char kNoTracebuf[] = "dtrace_verify_start: no .tracebuf section in the loaded program\n";

// The step loops must see every instruction while this holds.
void UpdateStepChecks(void)
{
    // The handler flag counts as well, since a stop inside an injected handler must still let the
    // loops notice its end.
    sim_dtv_step_checks = dtv.active != 0 || dtv.in_handler != 0;
}

uint32_t FuzzLimit(void)
{
    return (uint32_t)SimTraceOptions.dtv_fuzz_max;
}

bool FuzzAllowed(void)
{
    return dtv.fuzz_counter < FuzzLimit();
}

// With the default limit (all ones) the counter wraps to 0 there: no limit.
void CountFuzz(void)
{
    ++dtv.fuzz_counter;
    // Stepping past the limit keeps FuzzAllowed false: with a limit of 3, the third count leaves
    // 4.
    if (dtv.fuzz_counter == FuzzLimit())
        ++dtv.fuzz_counter;
}

// The first row whose half-open range holds the address wins, and row is written only on a match.
// A start of 0 marks a symbol that was not found. With adjust, the end moves by the row's
// adjustment: a routine from 0x1000 to 0x1040 with -4 ends at 0x103C, so its last word counts as
// outside.
bool DtvInRuntimeRoutine(uint64_t address, bool adjust, int32_t *row)
{
    for (int32_t i = 0; dtv_runtime_routines[i].name; i++) {
        const DtvRuntimeRoutine &r = dtv_runtime_routines[i];
        const uint64_t end = adjust ? r.end + (int64_t)r.end_adjustment : r.end;
        if (r.start != 0 && r.start <= address && address < end) {
            if (row)
                *row = i;
            return true;
        }
    }
    return false;
}

void DtvNoteRuntimeRoutine(uint64_t address)
{
    int32_t row = 0;
    if (DtvInRuntimeRoutine(address, true, &row) && dtrace_target_ops.NoteRuntimeRoutine)
        dtrace_target_ops.NoteRuntimeRoutine(row);
}

// The threshold is 0 to 127 and the comparison is strict. With a threshold of 5, the old counts 0
// to 5 are not due and the seventh call is. A new threshold is then drawn at once.
bool InterruptDue(void)
{
    Interval &iv = dtv.interrupt;
    if (!iv.used) {
        iv.used = true;
        iv.threshold = DtvRandom() % 128;
    }
    const uint32_t old = iv.counter++;
    if (old > iv.threshold) {
        iv.threshold = DtvRandom() % 128;
        iv.counter = 0;
        return true;
    }
    return false;
}

// A word of branch class 2 is due at once and neither advances nor resets the counter. Other words
// count towards a threshold of 1 to 128: with 3, three of them pass and the fourth is due.
bool DtvFuzzEventDue(uint32_t word)
{
    Interval &iv = dtv.fuzz_event;
    if (!iv.used) {
        iv.used = true;
        iv.threshold = DtvRandom() % 128 + 1;
    }
    bool due = false;
    if (dtrace_target_ops.ClassifyBranch(word, iv.last_word) == 2) {
        due = true;
    } else {
        const uint32_t old = iv.counter++;
        if (old >= iv.threshold) {
            iv.threshold = DtvRandom() % 128 + 1;
            iv.counter = 0;
            due = true;
        }
    }
    iv.last_word = word;
    return due;
}

bool DtvFuzzInsertDue(uint32_t word, uint64_t pc)
{
    Interval &iv = dtv.fuzz_insert;
    if (!iv.used) {
        iv.used = true;
        iv.threshold = DtvRandom() % 64 + 1;
    }
    bool due = false;
    // The counter stops at the threshold and then waits for a suitable place: a PC outside the
    // runtime routines, right after a word seen as a branch. With a threshold of 2, the third call
    // is the first that can be due.
    if (iv.counter < iv.threshold) {
        iv.counter++;
    } else if (!DtvInRuntimeRoutine(pc, false, nullptr) &&
               dtrace_target_ops.ClassifyBranch(iv.last_word, 0) != 0) {
        due = true;
        iv.counter = 0;
        iv.threshold = DtvRandom() % 64 + 1;
    }
    iv.last_word = word;
    return due;
}

// ---- tv.bin ---------------------------------------------------------------

// The simulator's own name in the working directory: a link or a pipe put
// there is refused, not followed or waited on. The run goes on without the
// file, but fails.
const OwnOutputWords kTvWords = {GEN_MSG_WARNING, "Could not create ", "", GEN_MSG_WARNING,
                                 "Could not write ", ""};

void CloseTvFile(void)
{
    delete dtv.tv.file;
    // A null pointer makes the next record open a file again and start with all values.
    dtv.tv.file = nullptr;
}

void PutU32(OwnOutputFile &f, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    f.write(b, 4);
}

void PutU64(OwnOutputFile &f, uint64_t v)
{
    PutU32(f, (uint32_t)v);
    PutU32(f, (uint32_t)(v >> 32));
}

bool OpenTvFile(void)
{
    TvFile &tv = dtv.tv;
    tv.last_pc = 0;
    if (tv.create_failed)
        return false;
    tv.file = new OwnOutputFile("tv.bin", "wb", kTvWords);
    if (!tv.file->is_open()) {
        // Warned once, until the next start.
        CloseTvFile();
        tv.create_failed = true;
        return false;
    }
    // The header is the register count and then the register numbers, 32 bits each. Records name a
    // register by its index in this list.
    PutU32(*tv.file, (uint32_t)tv.register_count);
    for (int32_t i = 0; i < tv.register_count; i++)
        PutU32(*tv.file, tv.registers[i]);
    return true;
}

// A record is the PC step, the number of registers written, and an index byte with a 32-bit value
// for each. If the PC moves from 0x1000 to 0x1004 and only the register at index 3 changed, the
// bytes are 04 01 03 and four bytes of value.
void WriteTvRecord(uint64_t pc)
{
    TvFile &tv = dtv.tv;
    if (!tv.register_count) {
        uint32_t *regs = nullptr;
        int32_t count = 0;
        if (DtvGetVerifyRegisters(&regs, &count) && count > 0) {
            // The array is kept for good here; an empty or refused list is freed and asked for
            // again at the next record.
            tv.registers = regs;
            tv.register_count = count;
        } else {
            gen_free_hook(regs);
        }
    }
    const int32_t n = tv.register_count;
    // A new file knows no earlier values, so the old ones are dropped and its first record carries
    // every register.
    if (tv.values && (!tv.file || tv.value_count != n)) {
        gen_free_hook(tv.values);
        tv.values = nullptr;
        tv.value_count = 0;
    }
    bool all = false;
    int32_t changed = 0;
    if (!tv.values) {
        // At least one element, so that an empty list does not ask for a zero-sized block.
        tv.values = static_cast<uint32_t *>(gen_calloc_hook(n > 0 ? n : 1, sizeof(uint32_t)));
        tv.value_count = n;
        changed = n;
        all = true;
    } else {
        for (int32_t i = 0; i < n; i++) {
            if (dt_backend.GetRegister(tv.registers[i]) != tv.values[i])
                changed++;
        }
        all = changed == n;
    }
    if (!tv.file && !OpenTvFile())
        return;
    OwnOutputFile &f = *tv.file;
    // The subtraction wraps and the cast makes a backward move negative: from 0x1004 to 0x1000
    // gives -4, stored as FC.
    const int64_t step = (int64_t)(pc - tv.last_pc);
    // 0xFF says a full PC follows; it is never a step, so -1 takes the long
    // form as well.
    if (tv.last_pc == 0 || step < -128 || step > 127 || step == -1) {
        f.put(0xFF);
        PutU64(f, pc);
    } else {
        f.put((uint8_t)(int8_t)step);
    }
    // The count precedes the entries, which is why changes were counted in a pass of their own. It
    // is one byte, so the list must not exceed 255 registers.
    f.put((uint8_t)changed);
    for (int32_t i = 0; i < n; i++) {
        const uint32_t value = dt_backend.GetRegister(tv.registers[i]);
        if (all || value != tv.values[i]) {
            f.put((uint8_t)i);
            PutU32(f, value);
            tv.values[i] = value;
        }
    }
    tv.last_pc = pc;
}

// ---- Events -----------------------------------------------------------------

void FuzzEvent(uint64_t pc, uint32_t word)
{
    const DtraceTargetOps &t = dtrace_target_ops;
    const uint32_t p = DtvProcessId();
    // Every call counts, including one that draws no event, so the limit bounds the steps
    // considered and not the events written.
    CountFuzz();
    const bool check = t.PostEventCheck(pc);
    if (DtvFuzzEventDue(word)) {
        // Both choices are drawn before either is acted on. One due event can therefore bring
        // either sequence, both, or neither.
        const uint32_t a = DtvRandom() % 2;
        const uint32_t b = DtvRandom() % 2;
        if (a) {
            const uint32_t n = DtvRandom() % 5 + 1;
            // Both sequences have the same frame: advance, snapshot and task leave before; window
            // check, task resume and snapshot after. The current process must be left before other
            // entries are written and resumed afterwards.
            t.WriteDtraceAdvance();
            t.WriteRegisterSnapshot(0, 0);
            t.WriteTaskLeave(p);
            for (uint32_t i = 0; i < n; i++) {
                switch (DtvRandom() % 3) {
                case 0: t.WriteStackImage(); break;
                case 1: t.WriteMarker(); break;
                default: t.WriteCycleCount(); break;
                }
            }
            t.CheckRestartableWindow();
            t.WriteTaskResume(p);
            t.WriteRegisterSnapshot(0, 1);
        }
        if (b) {
            const uint32_t m = DtvRandom() % 5 + 1;
            uint32_t t1 = DtvRandom();
            // The invented numbers must not equal the running process, and t2 must not be 0 or 1
            // either. If t2 is drawn as 1 while p is 2, it becomes 2 and then 3.
            if (t1 == p)
                t1++;
            uint32_t t2 = DtvRandom();
            if (t2 == 0 || t2 == 1)
                t2 = 2;
            if (t2 == p)
                t2++;
            t.WriteDtraceAdvance();
            t.WriteRegisterSnapshot(0, 0);
            t.WriteTaskLeave(p);
            const uint64_t x = t.CreateFakeTask(t2);
            const uint64_t y = t.CreateFakeSubtask(x, t1);
            for (uint32_t i = 0; i < m; i++) {
                t.WriteTaskResume(t1);
                t.WriteTaskLeave(t1);
            }
            // Deleted in the reverse order of creation, as the subtask was made within x.
            t.DeleteFakeSubtask(y, t1, x);
            t.DeleteFakeTask(x, t2);
            t.CheckRestartableWindow();
            t.WriteTaskResume(p);
            t.WriteRegisterSnapshot(0, 1);
        }
        if (a || b) {
            if (check)
                t.PostEventAction();
            DtvNoteRuntimeRoutine(pc);
        }
    }
    // Judged on every call, whether or not an event was written above.
    if (DtvFuzzInsertDue(word, pc)) {
        const uint32_t k = DtvRandom() % 5 + 1;
        for (uint32_t i = 0; i < k; i++)
            t.InsertMarker();
    }
}

void InjectInterrupt(uint64_t pc)
{
    const DtraceTargetOps &t = dtrace_target_ops;
    const uint32_t p = DtvProcessId();
    CountFuzz();
    // Set first, so that the step loops keep reporting instructions until the handler is done,
    // even if validation stops meanwhile.
    dtv.in_handler = 1;
    UpdateStepChecks();
    t.WriteDtraceAdvance();
    t.WriteRegisterSnapshot(0, 0);
    t.WriteTaskLeave(p);
    t.WriteInterruptEnter(p);
    // The handler is entered between the two snapshots: the first is taken in the interrupted
    // program, the second in the handler.
    t.EnterInterruptHandler(dtrace_shared.handler_start);
    t.WriteTaskResume(p);
    dtv.injection_pc = pc;
    t.WriteRegisterSnapshot(0, 1);
    if (t.PostEventCheck(pc))
        t.PostEventAction();
}

void LeaveInterrupt(void)
{
    const DtraceTargetOps &t = dtrace_target_ops;
    const uint32_t p = DtvProcessId();
    dtv.in_handler = 0;
    UpdateStepChecks();
    t.WriteDtraceAdvance();
    t.WriteRegisterSnapshot(0, 0);
    t.WriteTaskLeave(p);
    t.WriteInterruptExit(p);
    // The registers come back before the window check and the closing snapshot, so both work on
    // the interrupted program's state and not the handler's.
    t.RestoreInterruptedRegisters();
    t.CheckRestartableWindow();
    t.WriteTaskResume(p);
    t.WriteRegisterSnapshot(0, 1);
    if (t.PostEventCheck(dtv.injection_pc))
        t.PostEventAction();
    DtvNoteRuntimeRoutine(dtv.injection_pc);
}

void TraceVectorStepHook(uint64_t pc)
{
    DtvTraceVectorStep(pc);
}

TraceRegisterList VerifyRegisterList(void)
{
    // Returned as constructed when validation is off or the target offers no register list.
    TraceRegisterList list;
    uint32_t *regs = nullptr;
    int32_t count = 0;
    if (DtvGetVerifyRegisters(&regs, &count)) {
        list.regs = regs;
        list.count = count;
    }
    return list;
}

bool StartCommand(const char *rest)
{
    return DtraceVerifyStart(rest);
}

void StopCommand(const char *rest)
{
    DtraceVerifyStop(rest);
}

} // namespace

// Filled in by DtraceVerifyStart: the write position, the last dtrace offset and the bounds of the
// interrupt handler.
DtraceShared dtrace_shared = {0, 0, 0, 0};

uint32_t DtvRandom(void)
{
    // Cut to 31 bits, so a result is at most 0x7FFFFFFF.
    return (uint32_t)gen_random_step(&dtv.random) & 0x7FFFFFFFu;
}

uint32_t DtvProcessId(void)
{
    return (uint32_t)SimGetPid();
}

bool DtvActive(void)
{
    return dtv.active != 0;
}

bool DtraceVerifyStart(const char *)
{
    // Without the section every record would go to address 0 on, over
    // whatever the target keeps there.
    if (sim_loader.tracebuf_start == 0 || sim_loader.tracebuf_end <= sim_loader.tracebuf_mid1) {
        SimPrintError(kNoTracebuf);
        return false;
    }
    const DtraceTargetOps &t = dtrace_target_ops;
    dtv.active = 1;
    dtv.tv.create_failed = false;
    UpdateStepChecks();
    dtrace_shared.rtrace_pointer = sim_loader.tracebuf_mid1;
    dtrace_shared.last_dtrace_offset = t.GetDtraceOffset(0);
    t.CheckRestartableWindow();
    t.WriteRegisterSnapshot(0, 1);
    t.PostEventAction();

    const uint32_t pid = DtvProcessId();
    for (int32_t i = 0; dtv_runtime_routines[i].name; i++) {
        DtvRuntimeRoutine &r = dtv_runtime_routines[i];
        // Cleared before the lookup, so a routine absent from this program does not keep the range
        // of an earlier one.
        r.start = r.end = 0;
        DtvLookupSymbol(pid, r.name, &r.start, &r.end);
    }
    if (SimTraceOptions.dtv_interrupts &&
        DtvLookupSymbol(pid, "dtrace_interrupt_handler", &dtrace_shared.handler_start,
                        &dtrace_shared.handler_end) != 1)
        gen_fatal(1, "-dtv_interrupts set, but dtrace_interrupt_handler does not exist. ");
    if (!SimTraceOptions.dtv_seed_given) {
        SimTraceOptions.dtv_seed = (uint32_t)gen_time_hook(nullptr);
        // The chosen seed is reported so that the run can be repeated by passing it as -dtv_seed.
        // The option is not marked as given, so another start takes the time again.
        gen_warning("-dtv_seed assigned the value 0x%x", SimTraceOptions.dtv_seed);
    }
    dtv.seed = SimTraceOptions.dtv_seed;
    gen_random_seed(dtv.seed, &dtv.random);
    return true;
}

void DtraceVerifyStop(const char *)
{
    // Called while validation still counts as active, and only then; a stop without a start just
    // closes what is open.
    if (dtv.active && dtrace_target_ops.FinishVerification)
        dtrace_target_ops.FinishVerification();
    dtv.active = 0;
    UpdateStepChecks();
    CloseTvFile();
}

void DtvExclusiveBegin(void)
{
    // A plain flag, not a count: one end clears it however many begins came before.
    dtv.exclusive = 1;
}

void DtvExclusiveEnd(void)
{
    dtv.exclusive = 0;
}

bool DtvStopRequestedImpl(void)
{
    return dtv.active && dtrace_target_ops.StopRequested();
}

void DtvInstructionHookImpl(uint64_t pc)
{
    if (!SimTraceOptions.dtv_interrupts)
        return;
    if (!dtv.injection_pc_known) {
        dtv.injection_pc_known = true;
        dtv.injection_pc = pc;
    }
    // Counted even while validation is inactive or a handler runs; an interval that falls due then
    // is lost.
    bool due = InterruptDue();
    // Dropped, not postponed: the interval has already started again.
    if (due && dtv.exclusive)
        due = false;
    if (dtv.active && !dtv.in_handler && due && FuzzAllowed())
        InjectInterrupt(pc);
    // Also after a stop, so that a handler entered before it is left.
    if (dtv.in_handler && dtrace_target_ops.InterruptHandlerDone(pc))
        LeaveInterrupt();
}

void DtvAfterSystemCallImpl(void)
{
    if (!dtv.active)
        return;
    dtrace_target_ops.WriteDtraceAdvance();
    dtrace_target_ops.WriteSystemCallRegisters();
}

void DtvNoteMemoryWrittenImpl(uint64_t address, uint64_t length)
{
    if (!dtv.active)
        return;
    dtrace_target_ops.WriteDtraceAdvance();
    // Split into pieces of at most 256 bytes under one advance: 600 bytes give 256, 256 and 88. A
    // length of 0 writes the advance alone.
    while (length > 0) {
        const uint32_t piece = length > 256 ? 256 : (uint32_t)length;
        dtrace_target_ops.WriteMemoryImage(address, piece, 1);
        address += piece;
        length -= piece;
    }
}

bool DtvTraceVectorStep(uint64_t pc)
{
    if (!dtv.active)
        return false;
    const uint32_t word = (uint32_t)dt_backend.ReadMemory(pc, 4, 0);
    // Written before any fuzz event, so the record shows the registers as the program left them.
    WriteTvRecord(pc);
    dtrace_target_ops.NoteTraceVectorPc(pc);
    if (SimTraceOptions.dtv_fuzz && !dtv.exclusive && FuzzAllowed())
        FuzzEvent(pc, word);
    return true;
}

// On false both outputs are left untouched. On true the array passes to the caller, who keeps it
// or releases it with gen_free_hook.
bool DtvGetVerifyRegisters(uint32_t **registers, int32_t *count)
{
    if (!SimTraceOptions.dtrace_validate || !dtrace_target_ops.GetVerifyRegisters)
        return false;
    *registers = dtrace_target_ops.GetVerifyRegisters(count);
    return true;
}

void InstallDtraceValidation(void)
{
    sim_dtv_ops.StopRequested = DtvStopRequestedImpl;
    sim_dtv_ops.InstructionHook = DtvInstructionHookImpl;
    sim_dtv_ops.AfterSystemCall = DtvAfterSystemCallImpl;
    sim_dtv_ops.NoteMemoryWritten = DtvNoteMemoryWrittenImpl;
    sim_command_ops.DtraceVerifyStart = StartCommand;
    sim_command_ops.DtraceVerifyStop = StopCommand;
    arm_services.exclusive_begin = DtvExclusiveBegin;
    arm_services.exclusive_end = DtvExclusiveEnd;
    sim_trace_hooks.dtrace_vector_step = TraceVectorStepHook;
    trace_register_list_hook = VerifyRegisterList;
}
