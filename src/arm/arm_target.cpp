// ARM target set-up and the target interface.
#include "arm/arm_target.h"

#include <cstring>
#include <vector>

#include "arm/arm_config.h"
#include "arm/arm_cycles.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "base/genexit.h"
#include "base/genstr.h"
#include "dbserv/dbserv1_plain.h"
#include "disasm/disarm.h"
#include "sim/extperiph.h"
#include "sim/loaderops.h"
#include "sim/simerror.h"
#include "sim/simobject.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "tcserv/records/tcs_entity.h"

namespace {

std::vector<ArmTextRange> text_ranges;
bool syscall_range_known;
uint32_t syscall_range[2];

const char kPrompt[] = "ostrix% ";

bool DecoderSeesThumb(void)
{
    return ArmInThumbState();
}

int32_t DecoderModel(void)
{
    return (int32_t)ArmProcessorModel;
}

// The range list's own index of a record that touches `r` (its end is r's
// start or its start is r's end), or -1.
int32_t FindTouching(const ArmTextRange &r, size_t skip)
{
    for (size_t i = 0; i < text_ranges.size(); i++) {
        if (i == skip)
            continue;
        if (text_ranges[i].end == r.start || text_ranges[i].start == r.end)
            return (int32_t)i;
    }
    return -1;
}

void Widen(ArmTextRange *into, const ArmTextRange &r)
{
    if (into->end == r.start)
        into->end = r.end;
    else
        into->start = r.start;
}

} // namespace

void InitializeTarget(void)
{
    // The name and variant are made once; a second set-up (a COFF load)
    // reuses them.
    static char *name = nullptr;
    static char *variant = nullptr;
    if (!name) {
        name = (char *)SimMalloc(4, "InitializeTarget");
        std::memcpy(name, "ARM", 4);
        variant = (char *)SimMalloc(4, "InitializeTarget");
        std::memcpy(variant, "#00", 4);
    }
    sim_state.target_name = name;
    sim_state.cpu_variant = variant;
    // Any non-zero order, the unknown one (-1) before a load included,
    // counts as big-endian.
    sim_state.byte_sex = working_byte_order != 0 ? 2 : -2;
    sim_state.cpu.stack_align = 32;
    sim_state.cpu.ArgType = 3;
    sim_state.arch_kind = 24;
    ArmSyscallArgBase = 0;
    sim_state.pre_load_hook = ArmResetTextRanges;
    sim_state.section_load_hook = ArmNoteSection;
    sim_state.clock_hz = 20000000;
    sim_state.profile_bucket_param = 2;

    sim_state.target.read_unit32 = ArmTargetReadMemory;
    sim_state.target.write_unit32 = ArmTargetWriteMemory;
    sim_state.target.read_bytes32 = ArmTargetReadBytes;
    if (!sim_state.opts.decode_cache_set)
        sim_state.opts.decode_cache_on = true;
    sim_state.target.setup_decode_cache = ArmSetupDecodeCache;
    sim_state.target.decode32 = ArmTargetDecode;
    sim_state.target.get_pc = ArmGetPc;
    if (DebugFlag(67)) {
        // A kernel image starts at its reset vector as after a reset (with
        // interrupts masked, but on the models whose reset leaves them
        // open) and sets up its own stack: ROM mode.
        sim_state.reset_start = true;
        sim_state.alloc_on_access = true;
    }

    disasm_core.is_thumb_state = DecoderSeesThumb;
    disasm_core.processor_model = DecoderModel;
}

void ArmSetupDecodeCache(DecodeCacheGeometry *geometry)
{
    geometry->granularity = 2;
    geometry->shift = 1;
    geometry->record_size = (int32_t)sizeof(ArmDecodedInstruction);
    geometry->entry_count = 20480;
    geometry->scratch = &ArmCurrentInstruction;
    geometry->instruction_size = &ArmCurrentInstruction.length;
}

int32_t ArmTargetDecode(uint32_t pc, void *out)
{
    char *text = (char *)out;
    if (text)
        text[0] = '\0';
    // A decode reads instructions, also for the debugger's disassembly: in
    // the fetch byte order (a BE-8 program, SETEND).
    const uint32_t saved_fetch = FetchInProgress;
    FetchInProgress = 1;
    const int32_t length = DecodeInstruction(pc, text ? 1 : 0, text, 0);
    FetchInProgress = saved_fetch;
    return length;
}

int32_t ArmFetchByteOrder = -1;

void ArmPinFetchByteOrder(void)
{
    if (ArmFetchByteOrder < 0)
        ArmFetchByteOrder = (working_byte_order != 0) != (ArmFeatBe8 != 0) ? 1 : 0;
}

int32_t ArmTargetReadMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    int32_t result;
    if (FetchInProgress && (ArmFetchByteOrder >= 0 || ArmFeatBe8)) {
        // Instructions of a BE-8 executable are little-endian, and SETEND
        // leaves the instruction stream as it was.
        const int32_t saved = working_byte_order;
        working_byte_order = ArmFetchByteOrder >= 0 ? ArmFetchByteOrder : (saved ? 0 : 1);
        result = arm_memory_port.read(pid, address, unit);
        working_byte_order = saved;
    } else {
        result = arm_memory_port.read(pid, address, unit);
    }
    CheckVolatileAccess(address, unit->size, false);
    if (!FetchInProgress && DebuggerAccessDepth == 0) {
        if (SimTraceCapturing())
            sim_trace_ops.TraceMemoryRead(address, unit);
        if (DebugFlag(86))
            ArmCheckTextAccess(address);
    }
    return result;
}

uint32_t ArmTargetReadBytes(uint32_t, uint32_t address, uint8_t *out, uint32_t length)
{
    // Only the debugger's reads of plain memory: there a unit read does
    // nothing but read the page (no trace, volatile, stack or breakpoint
    // check applies to the debugger), so whole pages give the same bytes.
    // Peripherals, alternate memory functions, allocate-on-access (where
    // the unit path reads memory without a page as its first touch would
    // fill it, creating none) and the stations in between keep the unit
    // path.
    if (length == 0 || DebuggerAccessDepth == 0 || FetchInProgress ||
        sim_state.target.read_unit32 != ArmTargetReadMemory ||
        arm_memory_port.read != SimReadMemory || sim_process.alt_read ||
        sim_state.alloc_on_access || DebugFlag(67))
        return 0;
    const uint64_t last = uint64_t{address} + length - 1;
    if (EpMayOwnAny(address, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last)))
        return 0;
    return CopyFromPresentPages(address, out, length);
}

int32_t ArmTargetWriteMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    const bool traced = SimTraceCapturing() && DebuggerAccessDepth == 0;
    if (traced && DebugFlag(81)) {
        MemAccessUnit old = {0, 4};
        arm_memory_port.read(pid, address, &old);
        sim_trace_ops.TraceMemoryRead(address, &old);
    }
    CheckVolatileAccess(address, unit->size, true);
    if (traced)
        sim_trace_ops.TraceMemoryWrite(address, unit);
    return arm_memory_port.write(pid, address, unit);
}

void ArmResetTextRanges(void)
{
    text_ranges.clear();
}

int32_t ArmNoteSection(const char *name, uint32_t executable, int32_t absolute, uint32_t start,
                       uint32_t end)
{
    if (!executable)
        return 0;
    if (!absolute) {
        start += (uint32_t)SimPicBase();
        end += (uint32_t)SimPicBase();
    }
    if (gen_strcaseprefix(name, ".syscall")) {
        syscall_range[0] = start;
        syscall_range[1] = end;
        syscall_range_known = true;
    }
    if (gen_strcmp(name, ".secinfo") == 0 || gen_strcmp(name, ".syscall") == 0)
        return 0;

    const ArmTextRange added = {start, end, 0};
    const int32_t hit = FindTouching(added, (size_t)-1);
    if (hit < 0) {
        const bool vector = gen_strcmp(name, ".vector") == 0 || gen_strcmp(name, ".ROM.vector") == 0;
        text_ranges.push_back({start, end, vector ? 0u : 1u});
        return 0;
    }
    Widen(&text_ranges[(size_t)hit], added);
    // The widened record may now touch another one: that one takes it in.
    const ArmTextRange widened = text_ranges[(size_t)hit];
    const int32_t other = FindTouching(widened, (size_t)hit);
    if (other >= 0) {
        Widen(&text_ranges[(size_t)other], widened);
        text_ranges.erase(text_ranges.begin() + hit);
    }
    return 0;
}

const ArmTextRange *ArmTextRanges(uint32_t *count)
{
    *count = (uint32_t)text_ranges.size();
    return text_ranges.data();
}

bool ArmSyscallSectionRange(uint32_t *start, uint32_t *end)
{
    if (!syscall_range_known)
        return false;
    *start = syscall_range[0];
    *end = syscall_range[1];
    return true;
}

bool ArmInTextRange(uint32_t address)
{
    for (const ArmTextRange &r : text_ranges) {
        if (r.start <= address && address < r.end)
            return r.kind == 0;
    }
    return false;
}

void ArmCheckTextAccess(uint32_t address)
{
    if (ArmInTextRange(address))
        SimError(false, "accessing data in text section");
}

uint32_t ArmGetTargetId(void)
{
    return 0x1800 | (ArmFpuType & 0xF) << 4 | (ArmProcessorModel & 0xF) |
           ((ArmProcessorModel >> 4) & 0xF) << 16;
}

bool ArmIsValidCoffMagic(uint32_t magic)
{
    return magic == 0x69;
}

int32_t ArmFillTargetInfo(ServerInfo *info)
{
    FillTargetCapabilities(info);
    std::memset(info->prompt, 0, sizeof info->prompt);
    std::memcpy(info->prompt, kPrompt, sizeof kPrompt);
    info->supports_trace = 1;
    info->trace_arch = 3;
    return 1;
}

bool ArmSetRemoteEntityItems(TCS_ENTITY *entity)
{
    ASSERT(entity && entity->getType() == TCS_ENTITY_TYPE_REMOTE,
           "entity->getType() == TCS_ENTITY_TYPE_REMOTE", "src/sim/simarch_arm", __LINE__, 0);
    if (!entity)
        return false;
    TcsEntitySetString(entity, "RMT_TargetWindowPrompt", kPrompt);
    if (arm_services.feeder_listener)
        arm_services.feeder_listener(entity);
    return true;
}

bool ArmSetCpuEntityItems(TCS_ENTITY *entity)
{
    ASSERT(entity && entity->getType() == TCS_ENTITY_TYPE_CPU,
           "entity->getType() == TCS_ENTITY_TYPE_CPU", "src/sim/simarch_arm", __LINE__, 0);
    if (!entity)
        return false;
    TcsEntitySetBool(entity, "CPU_SupportsTrace", true);
    TcsEntitySetU32(entity, "CPU_TraceArch", 3);
    return true;
}
