// The ARM side of dtrace validation: the rtrace records, the registers it
// reads and moves, the simulated interrupt, the stop decision and the
// restartable-window restart; and the simulator services behind them.
//
// rtrace records follow one another from the midpoint of ".tracebuf" up.
// Every word is written in the target's byte order; each record ends with
// {timestamp, kind | form}. A record that would pass the end of the section
// is not written: the run ends through the panic path instead, so that the
// records never reach memory the program did not give to them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arm/arm_config.h"
#include "arm/arm_cycles.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "base/genalloc.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "target/simmemory.h"
#include "trace/dtrace.h"
#include "trace/dtrace_ta_arm.h"

DtraceTargetOps dtrace_target_ops = {};
DtIndBackend dt_backend = {};

namespace {

constexpr uint32_t kMaxImage = 256;
constexpr uint32_t kStackImage = 20;
constexpr uint32_t kMaxVerifyRegisters = 255;

// A stop_distance of 0 means that none has been drawn yet. saved holds the registers of the
// interrupted code, with slot 5 left unused; there is one such set, so a simulated interrupt has
// to be left before the next is entered.
struct ArmDtraceState {
    uint32_t stop_distance = 0;
    uint64_t saved[16] = {};
};
ArmDtraceState arm_dt;

uint32_t Reg(uint32_t n)
{
    return dt_backend.GetRegister(n);
}

uint32_t Timestamp(void)
{
    // The low 32 bits of the cycle count, so record times wrap; WriteCycleCount puts the full
    // 64-bit count into the stream.
    return (uint32_t)dt_backend.CycleCount();
}

uint64_t TracebufBase(void)
{
    return sim_loader.tracebuf_start;
}

uint64_t Midpoint(void)
{
    return sim_loader.tracebuf_mid1;
}

// The payload of one record as it is assembled: whole words first, then
// single bytes (a memory image's data).
struct Payload {
    std::vector<uint32_t> words;
    std::vector<uint8_t> bytes;

    void Word(uint32_t v) { words.push_back(v); }
    void Wide(uint64_t v)
    {
        Word((uint32_t)v);
        Word((uint32_t)(v >> 32));
    }
    uint32_t Size(void) const { return (uint32_t)(words.size() * 4 + bytes.size()); }
};

// False (after the panic) when the record would leave the rtrace half.
bool Room(uint32_t size)
{
    const uint64_t p = dtrace_shared.rtrace_pointer;
    // The bounds are tested before the subtraction, which would wrap for a pointer past the end
    // and let the record through.
    if (p < Midpoint() || p > sim_loader.tracebuf_end ||
        sim_loader.tracebuf_end - p < size) {
        dt_backend.Panic("rtrace record would pass the end of .tracebuf");
        return false;
    }
    return true;
}

void PutWord(uint32_t v)
{
    dt_backend.WriteMemory(dtrace_shared.rtrace_pointer, v, 4);
    dtrace_shared.rtrace_pointer += 4;
}

void Trailer(uint32_t kind, uint32_t form)
{
    PutWord(Timestamp());
    PutWord(kind | form);
}

// The length word's bytes in memory are 0, 0, (L >> 6) & 0x3F,
// (L & 0x3C) | 0xC0 whatever the byte order.
uint32_t LengthWord(uint32_t length)
{
    // A length of 72 (0x48) gives 1 and 0xC8: the word is 0x000001C8 on a big-endian target and
    // 0xC8010000 on a little-endian one. The two low bits of the length are dropped, so it has to
    // be a multiple of four, at most 4092.
    const uint32_t b2 = (length >> 6) & 0x3F;
    const uint32_t b3 = (length & 0x3C) | 0xC0;
    if (dt_backend.IsBigEndian())
        return (b2 << 8) | b3;
    return (b2 << 16) | (b3 << 24);
}

// The number of words doubles as the form, so 0 to 2 fit here and 3 is left to WriteLong. A cycle
// record ends with 824 | 2 = 826; the kinds are multiples of four and leave these bits free.
void WriteShort(uint32_t kind, const uint32_t *words, uint32_t count)
{
    if (!Room(count * 4 + 8))
        return;
    for (uint32_t i = 0; i < count; i++)
        PutWord(words[i]);
    Trailer(kind, count);
}

void WriteLong(uint32_t kind, const Payload &payload)
{
    const uint32_t length = payload.Size();
    // Twelve bytes for the length word and the two trailer words. Room is asked for the whole
    // record before its first byte, so a refused record leaves the pointer where it was.
    if (!Room(length + 12))
        return;
    for (uint32_t w : payload.words)
        PutWord(w);
    for (uint8_t b : payload.bytes) {
        dt_backend.WriteMemory(dtrace_shared.rtrace_pointer, b, 1);
        dtrace_shared.rtrace_pointer += 1;
    }
    if (dtrace_shared.rtrace_pointer % 4 != 0) {
        dt_backend.Panic("arm_dtrace_write_rtrace_record() alignment");
        return;
    }
    PutWord(LengthWord(length));
    Trailer(kind, 3);
}

void Group(Payload &p, uint32_t first, uint32_t count)
{
    p.Word(first);
    p.Word(32);
    p.Word(count);
    for (uint32_t i = 0; i < count; i++)
        p.Word(Reg(first + i));
}

struct Group3 {
    uint32_t first;
    uint32_t count;
};

// Registers outside the current processor's set read their slots plainly
// while the access counts as the simulator's own.
void WriteRegisterGroups(uint32_t kind, const Group3 *groups, int32_t n)
{
    // The depth goes back to its former value, not to 0, so that nested use survives, and it does
    // so before WriteLong, whose memory writes then do not run under it.
    const int32_t saved = DebuggerAccessDepth;
    DebuggerAccessDepth = 1;
    Payload p;
    p.Word(DtvProcessId());
    for (int32_t i = 0; i < n; i++)
        Group(p, groups[i].first, groups[i].count);
    DebuggerAccessDepth = saved;
    WriteLong(kind, p);
}

void WriteTaskRecord(uint32_t kind, uint64_t task)
{
    Payload p;
    p.Wide(Reg(15));
    p.Wide(task);
    WriteLong(kind, p);
}

// A task description: a byte image in little-endian order, written word by
// word in the target's order.
void WriteTaskDescription(uint32_t live, uint64_t context, uint64_t owner, uint64_t task)
{
    // A head of 48 bytes with the ids at fixed places, then the task's name and the program's
    // name, both closed by a zero byte, then padding to a whole word.
    std::vector<uint8_t> image(48, 0);
    image[0] = 2;
    image[1] = 2;
    image[2] = 0x7F;
    auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            image[at + i] = (uint8_t)(v >> (8 * i));
    };
    put(16, live, 4);
    put(24, context, 8);
    put(32, owner, 8);
    put(40, task, 8);
    static const char kName[] = "fake_task_name";
    image.insert(image.end(), kName, kName + sizeof kName);
    // An owner of 1 marks a task made by CreateFakeTask and gets an empty program name: 48 + 15 +
    // 1 = 64 bytes. The cut at 1023 characters keeps the record's payload within 1088 bytes, which
    // LengthWord can express.
    const char *program = owner != 1 && dt_backend.ProgramBaseName ? dt_backend.ProgramBaseName()
                                                                     : nullptr;
    if (program) {
        const size_t n = strnlen(program, 1023);
        image.insert(image.end(), program, program + n);
    }
    image.push_back(0);
    while (image.size() % 4)
        image.push_back(0);
    Payload p;
    for (size_t i = 0; i < image.size(); i += 4)
        p.Word(image[i] | (uint32_t)image[i + 1] << 8 | (uint32_t)image[i + 2] << 16 |
               (uint32_t)image[i + 3] << 24);
    WriteLong(RTRACE_TASK, p);
}

// {timestamp, word} into the dtrace stream at r5, which moves on by 8; only
// while r5 leaves room for it in the dtrace half.
void InsertIntoDtraceStream(uint32_t second)
{
    const uint64_t r5 = Reg(5);
    // r5 belongs to the traced program and may hold anything, so a value outside the dtrace half
    // drops the record without a panic. The order of the tests keeps Midpoint() - r5 from
    // wrapping.
    if (r5 < TracebufBase() || r5 >= Midpoint() || Midpoint() - r5 < 8)
        return;
    dt_backend.WriteMemory(r5, Timestamp(), 4);
    dt_backend.WriteMemory(r5 + 4, second, 4);
    dt_backend.SetRegister(5, (uint32_t)(r5 + 8), 0);
}

uint32_t DrawStopDistance(void)
{
    // For a half above 0x81000 bytes the level stays at least 0x80000 bytes below its end, which
    // leaves room for what is written once the level is passed. A half of 0x100000 gives hi
    // 0x80000 and range 0x7F000, so levels from 0x1000 to 0x7FFFF; from a half of 0x480000 on, hi
    // is 0x400000.
    const uint32_t half = (uint32_t)(Midpoint() - TracebufBase());
    if (SimTraceOptions.dtv_stepping)
        return half - 0x80000;
    const uint32_t hi = half < 0x480000 ? half - 0x80000 : 0x400000;
    const uint32_t range = hi - 0x1000;
    const uint32_t r = DtvRandom();
    // A half of exactly 0x81000 bytes leaves no range at all.
    if (range == 0)
        return 0x1000;
    if (range <= 0x7FFFFFFF)
        return 0x1000 + r % range;
    return 0x1000 + (range / 32767) * r;
}

// ---- The table ----------------------------------------------------------------

void WriteRegisterSnapshot(int32_t, int32_t after)
{
    static const Group3 kGroups[] = {{0, 16}, {40, 1}, {245, 35}, {481, 32}, {175, 2}};
    WriteRegisterGroups(after ? RTRACE_REGISTERS_AFTER : RTRACE_REGISTERS_BEFORE, kGroups, 5);
}

void WriteSystemCallRegisters(void)
{
    static const Group3 kGroups[] = {{0, 4}, {11, 2}, {40, 1}, {15, 1}, {14, 1}, {13, 1}};
    WriteRegisterGroups(RTRACE_SYSCALL_REGISTERS, kGroups, 6);
}

void WriteDtraceAdvance(void)
{
    // The record holds the bytes r5 has gained since the last advance record: with a last offset
    // of 0x100 and r5 at base + 0x140 it says 0x40. The shared offset moves on at the same time,
    // so the next record counts from here.
    const uint64_t offset = (uint64_t)Reg(5) - TracebufBase();
    const uint32_t growth = (uint32_t)(offset - dtrace_shared.last_dtrace_offset);
    dtrace_shared.last_dtrace_offset = offset;
    WriteShort(RTRACE_DTRACE_ADVANCE, &growth, 1);
}

void WriteTaskLeave(uint64_t task)
{
    WriteTaskRecord(RTRACE_TASK_LEAVE, task);
}

void WriteTaskResume(uint64_t task)
{
    WriteTaskRecord(RTRACE_TASK_RESUME, task);
}

void WriteInterruptEnter(uint64_t task)
{
    WriteTaskRecord(RTRACE_INTERRUPT_ENTER, task);
}

void WriteInterruptExit(uint64_t task)
{
    WriteTaskRecord(RTRACE_INTERRUPT_EXIT, task);
}

void WriteCycleCount(void)
{
    const uint64_t cycles = dt_backend.CycleCount();
    const uint32_t words[2] = {(uint32_t)cycles, (uint32_t)(cycles >> 32)};
    WriteShort(RTRACE_CYCLES, words, 2);
}

void WriteMarker(void)
{
    WriteShort(RTRACE_MARKER, nullptr, 0);
}

void InsertMarker(void)
{
    InsertIntoDtraceStream(RTRACE_MARKER);
}

void InsertPcRecord(void)
{
    InsertIntoDtraceStream(Reg(15));
}

void WriteMemoryImage(uint64_t address, uint32_t length, int32_t with_pc)
{
    if (length > kMaxImage) {
        dt_backend.Panic("rtrace image payload too large");
        return;
    }
    // The second word is the size of the whole payload: 14 words, 56 bytes, plus the padded data.
    // Five bytes of data need a pad of 3 and give 64. Without the pad WriteLong would end in its
    // alignment panic.
    const uint32_t pad = (4 - length % 4) % 4;
    Payload p;
    p.Word(8);
    p.Word(56 + length + pad);
    p.Wide(with_pc ? (uint64_t)Reg(15) + 4 : 0);
    p.Wide(0);
    p.Wide(1);
    p.Wide(address);
    p.Wide(address);
    p.Word(length);
    p.Word(0);
    for (uint32_t i = 0; i < length; i++)
        p.bytes.push_back((uint8_t)dt_backend.ReadMemory(address + i, 1, 1));
    p.bytes.insert(p.bytes.end(), pad, 0);
    WriteLong(RTRACE_MEMORY_IMAGE, p);
}

void WriteStackImage(void)
{
    WriteMemoryImage(Reg(13), kStackImage, 0);
}

void FinishVerification(void)
{
    // The advance record comes first so that the program's last output is accounted for ahead of
    // the closing register, task and cycle records. The sizes below are taken after these, so the
    // rtrace size covers them too.
    WriteDtraceAdvance();
    WriteRegisterSnapshot(0, 0);
    WriteTaskLeave(DtvProcessId());
    WriteCycleCount();
    const uint64_t at = sim_loader.traceconfigspace;
    // Only what the section holds: without it the offsets would go to
    // address 0 on, with a short one past its end.
    if (at == 0)
        return;
    // The size of a half, then the used bytes of the dtrace half and of the rtrace half. A value
    // is stored as two words, low word first, and only where it fits whole: a section of 20 bytes
    // gets two of the three.
    const uint64_t values[3] = {Midpoint() - TracebufBase(), (uint64_t)Reg(5) - TracebufBase(),
                                dtrace_shared.rtrace_pointer - Midpoint()};
    const uint64_t fit = sim_loader.traceconfigspace_size / 8;
    for (uint64_t i = 0; i < 3 && i < fit; i++) {
        dt_backend.WriteMemory(at + 8 * (uint64_t)i, (uint32_t)values[i], 4);
        dt_backend.WriteMemory(at + 8 * (uint64_t)i + 4, (uint32_t)(values[i] >> 32), 4);
    }
}

void PostEventAction(void) {}

bool PostEventCheck(uint64_t)
{
    return false;
}

int32_t AlwaysFalseQuery(uint64_t)
{
    return 0;
}

void NoteRuntimeRoutine(int32_t) {}

void NoteTraceVectorPc(uint64_t) {}

bool StopRequested(void)
{
    if (arm_dt.stop_distance == 0)
        arm_dt.stop_distance = DrawStopDistance();
    const uint64_t distance = arm_dt.stop_distance;
    // One distance serves both halves: 0x2000 stops the run once r5 is more than 0x2000 bytes past
    // the base or the rtrace pointer is that far past the midpoint. A stop draws the next
    // distance, so outside stepping the fill levels vary.
    if ((uint64_t)Reg(5) > TracebufBase() + distance ||
        dtrace_shared.rtrace_pointer > Midpoint() + distance) {
        arm_dt.stop_distance = DrawStopDistance();
        return true;
    }
    return false;
}

uint32_t *GetVerifyRegisters(int32_t *count)
{
    // r5, r6 and r15 are left out of the list; the instrumentation moves r5 and works in r6. The
    // list has 14 entries, or 46 with VFP, well inside the 255 allocated.
    auto *regs = static_cast<uint32_t *>(gen_calloc_hook(kMaxVerifyRegisters, sizeof(uint32_t)));
    int32_t n = 0;
    for (uint32_t r : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u})
        regs[n++] = r;
    if (dt_backend.FpuKind() >= 2) {
        for (uint32_t r = 245; r <= 276; r++)
            regs[n++] = r;
    }
    regs[n++] = 40;
    *count = n;
    return regs;
}

uint64_t CreateFakeSubtask(uint64_t owner, uint64_t context)
{
    // No table of fake tasks is kept here. The caller has to hand the same context and owner to
    // DeleteFakeSubtask, which writes the description again with 0 in place of 8.
    const uint64_t id = DtvRandom();
    WriteTaskDescription(8, context, owner, id);
    return id;
}

uint64_t CreateFakeTask(uint64_t context)
{
    return CreateFakeSubtask(1, context);
}

void DeleteFakeSubtask(uint64_t task, uint64_t context, uint64_t owner)
{
    WriteTaskDescription(0, context, owner, task);
}

void DeleteFakeTask(uint64_t task, uint64_t context)
{
    WriteTaskDescription(0, context, 1, task);
}

void CheckRestartableWindow(void)
{
    const int32_t pid = (int32_t)DtvProcessId();
    const uint32_t pc = Reg(15);
    const uint64_t start = RestartableWindowStart(pc);
    const char *dump = std::getenv("DUMPRWIN");
    if (dump && *dump)
        std::printf("Restartable window: 0x%x to 0x%x\n", pc, (uint32_t)start);
    // A pc at the window's first instruction needs no restart. From further in, the pc goes back
    // so that the whole sequence runs again, and the record tells the process, the old pc and the
    // new one.
    if (start != 0 && start != pc) {
        dt_backend.SetRegister(15, (uint32_t)start, 1);
        Payload p;
        p.Wide((uint64_t)(int64_t)pid);
        p.Wide(pc);
        p.Wide(start);
        WriteLong(RTRACE_RESTART, p);
    }
}

uint64_t GetDtraceOffset(int32_t)
{
    return (uint64_t)Reg(5) - TracebufBase();
}

// r5 is left out here and in RestoreInterruptedRegisters because it may move on while the handler
// runs: putting the old value back would let later records overwrite the handler's. The stack
// pointer goes down 256 bytes to spare data just below the interrupted stack.
void EnterInterruptHandler(uint64_t handler)
{
    for (uint32_t r = 0; r < 16; r++) {
        if (r != 5)
            arm_dt.saved[r] = Reg(r);
    }
    dt_backend.SetRegister(15, (uint32_t)handler, 0);
    dt_backend.SetRegister(13, Reg(13) - 256, 0);
}

void RestoreInterruptedRegisters(void)
{
    for (uint32_t r = 0; r < 16; r++) {
        if (r != 5)
            dt_backend.SetRegister(r, (uint32_t)arm_dt.saved[r], 0);
    }
}

bool InterruptHandlerDone(uint64_t pc)
{
    // Done two instructions before the end of the extent: a handler that ends at 0x8120 is left
    // when the pc reaches 0x8118.
    return pc == dtrace_shared.handler_end - 8;
}

// ---- The simulator ---------------------------------------------------------------

uint64_t BackendRead(uint64_t address, int32_t size, int32_t side_effects)
{
    const uint32_t saved = ArmInInstruction;
    // Clearing the mark makes the read look as if it came from outside an instruction, which keeps
    // a failed read quiet; the old value is put back before returning.
    if (!side_effects)
        ArmInInstruction = 0;
    uint64_t result = 0;
    uint32_t value = 0;
    // Two word reads, of which the lower address holds the high half on a big-endian target. If
    // either fails the result is 0, not half a value.
    if (size == 8) {
        uint32_t high = 0;
        if (xmemread((uint32_t)address, 4, &value) && xmemread((uint32_t)address + 4, 4, &high))
            result = sim_state.byte_order ? (uint64_t)value << 32 | high
                                            : (uint64_t)high << 32 | value;
    } else if (xmemread((uint32_t)address, size, &value)) {
        result = value;
    }
    ArmInInstruction = saved;
    return result;
}

void BackendWrite(uint64_t address, uint32_t value, int32_t size)
{
    memwrite(address, value, size);
}

void BackendPanic(const char *text)
{
    SysPanic(text);
}

uint32_t BackendGetRegister(uint32_t n)
{
    return ArmGetReg(n);
}

void BackendSetRegister(uint32_t n, uint32_t value, int32_t mark)
{
    if (mark)
        ArmSetRegNotePc(n, value);
    else
        ArmSetReg(n, value);
}

int32_t BackendIsBigEndian(void)
{
    return sim_state.byte_order ? 1 : 0;
}

int32_t BackendFpuKind(void)
{
    return (int32_t)ArmFpuType;
}

uint64_t BackendCycleCount(void)
{
    return armcycle(2);
}

const char *BackendProgramBaseName(void)
{
    const char *name = sim_process.program_name;
    if (!name || !*name)
        return nullptr;
    // Both separators are looked for and the later one wins, so "a\b/c.axf" gives "c.axf"; a name
    // without either is returned whole. The result points into program_name.
    const char *slash = std::strrchr(name, '/');
    const char *back = std::strrchr(name, '\\');
    if (back && (!slash || back > slash))
        slash = back;
    return slash ? slash + 1 : name;
}

} // namespace

void PrintRestartableWindow(uint32_t pc)
{
    std::printf("Restartable window: 0x%x -> 0x%x (start) 0x%x (end)\n", pc,
                (uint32_t)RestartableWindowStart(pc), (uint32_t)RestartableWindowEnd(pc));
}

void ArmDtraceInit(void)
{
    // Both tables hold null pointers until this has run, so it has to come before the first call
    // through either of them.
    DtraceTargetOps &t = dtrace_target_ops;
    t.WriteRegisterSnapshot = WriteRegisterSnapshot;
    t.FinishVerification = FinishVerification;
    t.WriteMemoryImage = WriteMemoryImage;
    t.PostEventAction = PostEventAction;
    t.WriteSystemCallRegisters = WriteSystemCallRegisters;
    t.WriteTaskResume = WriteTaskResume;
    t.WriteTaskLeave = WriteTaskLeave;
    t.WriteMarker = WriteMarker;
    t.InsertMarker = InsertMarker;
    t.WriteCycleCount = WriteCycleCount;
    t.PostEventCheck = PostEventCheck;
    t.InsertPcRecord = InsertPcRecord;
    t.WriteStackImage = WriteStackImage;
    t.ClassifyBranch = ClassifyBranch;
    t.StopRequested = StopRequested;
    t.AlwaysFalseQuery = AlwaysFalseQuery;
    t.NoteRuntimeRoutine = NoteRuntimeRoutine;
    t.GetVerifyRegisters = GetVerifyRegisters;
    t.CreateFakeSubtask = CreateFakeSubtask;
    t.CreateFakeTask = CreateFakeTask;
    t.DeleteFakeSubtask = DeleteFakeSubtask;
    t.DeleteFakeTask = DeleteFakeTask;
    t.CheckRestartableWindow = CheckRestartableWindow;
    t.WriteDtraceAdvance = WriteDtraceAdvance;
    t.GetDtraceOffset = GetDtraceOffset;
    t.WriteInterruptEnter = WriteInterruptEnter;
    t.WriteInterruptExit = WriteInterruptExit;
    t.EnterInterruptHandler = EnterInterruptHandler;
    t.RestoreInterruptedRegisters = RestoreInterruptedRegisters;
    t.InterruptHandlerDone = InterruptHandlerDone;
    t.NoteTraceVectorPc = NoteTraceVectorPc;
    FillTaDtArchArm(&ta_dt_arch_arm);
    DtIndBackend &b = dt_backend;
    b.ReadMemory = BackendRead;
    b.WriteMemory = BackendWrite;
    b.Panic = BackendPanic;
    b.GetRegister = BackendGetRegister;
    b.SetRegister = BackendSetRegister;
    b.IsBigEndian = BackendIsBigEndian;
    b.FpuKind = BackendFpuKind;
    b.CycleCount = BackendCycleCount;
    b.ProgramBaseName = BackendProgramBaseName;
}
