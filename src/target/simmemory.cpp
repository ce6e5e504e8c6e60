// The memory entries, ROM protection, memwrite and the stack-read check.
#include "target/simmemory.h"

#include <cstdio>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "platform/platproc.h"
#include "sim/armcore.h"
#include "sim/decodecache.h"
#include "sim/extperiph.h"
#include "sim/hwbreak.h"
#include "sim/simerror.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"

namespace {

// Each of these is an index into sim_state.debugflags, tested through flag(); a non-zero entry
// means on.
constexpr int32_t kFlagMemwriteTrace = 2;
constexpr int32_t kFlagLogAltRead = 23;
constexpr int32_t kFlagIvex = 67;
constexpr int32_t kFlagRomProtection = 75;
constexpr int32_t kFlagStackReadCheck = 90;
constexpr int32_t kFlag32BitPaths = 114;
constexpr int32_t kFlagTraceData = 130;

constexpr uint32_t kAccessRead = 5;
constexpr uint32_t kAccessWrite = 2;

// Bytes at each end of a read-only section that stay writable.
constexpr uint64_t kRomMargin = 3;
// The masks serve twice: they cut an address to its space, and they are the highest address in it,
// which pieces() uses as an inclusive bound.
constexpr uint64_t kMask32 = 0xFFFFFFFFull;
constexpr uint64_t kMask64 = ~0ull;

#if defined(__GNUC__)
// The !! turns a pointer or a flag of whatever value into 0 or 1, so that it can be compared with
// the expected 0.
#define SM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define SM_NOINLINE __attribute__((noinline))
#else
#define SM_UNLIKELY(x) (x)
#define SM_NOINLINE
#endif

inline bool flag(int32_t n) { return sim_state.debugflags[n] != 0; }

// start and end are kept cut to wrap_mask, so end is at or below start when the region reaches or
// passes the top of its space. length keeps the uncut size, which the two ends alone can't give
// then. The list owns its nodes: they come from gen_calloc_hook and go back through gen_free_hook.
struct RomRegion {
    RomRegion *next;
    uint64_t start;
    uint64_t end;        // exclusive
    uint64_t wrap_mask;  // 0xFFFFFFFF for 32-bit regions, all ones for 64-bit
    uint64_t length;
};

RomRegion *g_rom_list = nullptr;
// False while the list holds the regions as added. It guards against a second rom_prepare on the
// same list, which would cut the margin off again.
bool g_rom_prepared = false;

// Relies on the list being sorted by start, so that touching regions are neighbours. For example
// [0x1000, 0x1004) and [0x1004, 0x1008) merge into eight bytes and keep [0x1003, 0x1005)
// protected; taken singly, each four-byte region would be too short and be dropped.
void rom_prepare(void)
{
    // Touching sections are one protected area: merge before the margin.
    for (RomRegion *r = g_rom_list; r; r = r->next) {
        // r stays where it is after a merge, so a run of three or more touching regions collapses
        // into the first. Regions of different widths stay apart, because one node has only one
        // wrap mask.
        while (r->next && r->next->wrap_mask == r->wrap_mask &&
               r->next->start == r->end) {
            RomRegion *n = r->next;
            r->end = n->end & r->wrap_mask;
            r->length += n->length;
            r->next = n->next;
            gen_free_hook(n);
        }
    }
    // link holds the address of the pointer that leads to r, so unlinking the head needs no case
    // of its own.
    RomRegion **link = &g_rom_list;
    while (RomRegion *r = *link) {
        // A region of exactly six bytes stays in the list with start equal to end; region_hit gets
        // no pieces for it and so never reports a hit.
        if (r->length < 2 * kRomMargin) {
            *link = r->next;
            gen_free_hook(r);
            continue;
        }
        r->start = (r->start + kRomMargin) & r->wrap_mask;
        // The mask matters for a region that ends at the top: a 32-bit end of 0 becomes
        // 0xFFFFFFFD, not a 64-bit value.
        r->end = (r->end - kRomMargin) & r->wrap_mask;
        r->length -= 2 * kRomMargin;
        link = &r->next;
    }
    g_rom_prepared = true;
}

// Up to two inclusive pieces of [low, high) under a wrap bound; a range
// whose high is below its low runs round the top of the space.
int pieces(uint64_t low, uint64_t high, uint64_t bound, uint64_t out[2][2])
{
    // Equal ends mean an empty range here, so a write of size 0 meets nothing.
    if (low == high)
        return 0;
    if (low < high) {
        out[0][0] = low;
        out[0][1] = high - 1;
        return 1;
    }
    // With 32-bit bounds, low 0xFFFFFFFE and high 2 give [0xFFFFFFFE, 0xFFFFFFFF] and [0, 1]. The
    // pieces are inclusive because an exclusive end above the top 64-bit address can't be
    // represented.
    out[0][0] = low;
    out[0][1] = bound;
    // The range stops exactly at the top, so there is no second piece, and high - 1 below would
    // underflow.
    if (high == 0)
        return 1;
    out[1][0] = 0;
    out[1][1] = high - 1;
    return 2;
}

// Whether any inclusive piece of a write meets a region.
bool region_hit(const RomRegion *r, const uint64_t w[2][2], int nw)
{
    // The usual region doesn't wrap and is compared directly. What is left for the code below
    // either wraps or was shrunk to nothing.
    if (r->start < r->end) {
        for (int i = 0; i < nw; ++i) {
            if (w[i][0] < r->end && r->start <= w[i][1])
                return true;
        }
        return false;
    }
    uint64_t p[2][2];
    int np = pieces(r->start, r->end, r->wrap_mask, p);
    for (int i = 0; i < nw; ++i) {
        for (int j = 0; j < np; ++j) {
            if (w[i][0] <= p[j][1] && p[j][0] <= w[i][1])
                return true;
        }
    }
    return false;
}

SM_NOINLINE void log_alt_read64(uint64_t address, const MemAccessUnit *unit)
{
    gen_fprintf(stderr, "ReadMemory: addr=0x%llx, result=0x%x\n",
                static_cast<unsigned long long>(address),
                static_cast<uint32_t>(unit->value));
}

SM_NOINLINE void log_alt_read32(uint32_t address, const MemAccessUnit *unit)
{
    gen_fprintf(stderr, "ReadMemory: addr=0x%x, result=0x%x\n", address,
                static_cast<uint32_t>(unit->value));
}

// The alternate-function station: 1 handled, -1 failed, 0 continue.
SM_NOINLINE int32_t alternate(SimAltMemFn32 fn, uint32_t pid, uint64_t address,
                              MemAccessUnit *unit, uint32_t access, bool log64,
                              bool log)
{
    // The function takes a 32-bit address, so the upper half is dropped even when the caller is on
    // a 64-bit path.
    int32_t r = fn(pid, static_cast<uint32_t>(address), unit);
    // Logged before the answer is looked at, so a line also appears when the function declined or
    // failed, with whatever value the unit holds then.
    if (log) {
        if (log64)
            log_alt_read64(address, unit);
        else
            log_alt_read32(static_cast<uint32_t>(address), unit);
    }
    switch (r) {
    case 1:
        // A handled access returns without reaching the page store call, so the hardware
        // breakpoints are tested here.
        if (sim_state.hwbp_list)
            CheckHardwareBreak(address, access, unit->size);
        return 1;
    case -1:
    case 0:
        return r;
    default:
        SysPanic("Unknown return value from alternate memory function!");
    }
}

inline void stack_read_station(uint64_t address)
{
    // The flag and the range are tested before the call so that ordinary reads don't pay for it.
    // Bounds of 0, 0 let no address through.
    if (flag(kFlagStackReadCheck) && address >= sim_state.stack_read_low &&
        address < sim_state.stack_read_high)
        CheckStackRead(address, true);
}

inline void stack_write_station(void)
{
    if (flag(kFlagStackReadCheck))
        NoteStackWrite();
}

inline bool rom_station(uint32_t bits, uint64_t address, uint32_t size)
{
    // The cheap tests come first, since IsRomWrite may have to prepare the list and then walks it.
    if (flag(kFlagRomProtection) && g_rom_list && IsRomWrite(bits, address, size)) {
        sim_rom_violation = true;
        return false;
    }
    // Cleared for every write that passes, also with protection off; otherwise a later failure in
    // the page store would be reported as a write to read-only memory.
    sim_rom_violation = false;
    return true;
}

int32_t memwrite_common(uint64_t address, uint32_t value, int32_t size)
{
    MemAccessUnit unit = {0, 0};
    switch (size) {
    case 1:
        unit.value = value & 0xFFu;
        break;
    case 2:
        unit.value = value & 0xFFFFu;
        break;
    case 4:
        unit.value = value;
        break;
    default:
        if (flag(kFlagMemwriteTrace)) {
            std::fputs("memwrite() ", stdout);
            std::fflush(stdout);
        }
        // An unsupported size writes nothing and is reported as a violation whatever kFlagIvex
        // says.
        ReportWriteViolation(address);
        return 0;
    }
    unit.size = static_cast<uint8_t>(size);
    // An empty slot falls back to the default entry, which makes memwrite usable without a
    // processor model's wrapper installed.
    SimMemUnitFn32 write = sim_state.target.write_unit32 ? sim_state.target.write_unit32
                                                         : SimWriteMemory;
    if (write(SIM_PROCESS_ID, static_cast<uint32_t>(address), &unit))
        return 1;
    // kFlagIvex silences the report and its count only; the caller still gets 0.
    if (!flag(kFlagIvex))
        ReportWriteViolation(address);
    return 0;
}

}  // namespace

bool sim_rom_violation = false;
// The starting values form an empty range, so the first ordinary region added replaces both.
uint64_t sim_rom_low = ~0ull;
uint64_t sim_rom_high = 0;

// ---- entries ----

int32_t SimReadMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    if (SM_UNLIKELY(flag(kFlag32BitPaths)))
        return ReadMemory32(pid, address, unit);
    return ReadMemory64(pid, address, unit);
}

int32_t SimWriteMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    if (SM_UNLIKELY(flag(kFlag32BitPaths)))
        return WriteMemory32(pid, address, unit);
    return WriteMemory64(pid, address, unit);
}

int32_t ReadMemory64(uint32_t pid, uint64_t address, MemAccessUnit *unit)
{
    int32_t result;
    const uint32_t a32 = static_cast<uint32_t>(address);
    // A peripheral range takes the access before the stack check and the alternate function, but
    // its result still goes through the trace test below.
    if (ExtPeripheral *ep = EpFindRange(a32)) {
        result = EpLoad(pid, a32, unit, ep);
    } else {
        stack_read_station(address);
        if (SM_UNLIKELY(sim_process.alt_read != nullptr)) {
            int32_t r = alternate(sim_process.alt_read, pid, address, unit, kAccessRead,
                                  true, flag(kFlagLogAltRead));
            // A failure (-1) becomes 0 for the caller, while an answer of 0 from the function goes
            // on to the page store.
            if (r != 0)
                return r == 1 ? 1 : 0;
        }
        result = ReadPhysMemNoPeripheral64(address, unit);
    }
    // Reads inside an instruction are traced by the processor model itself.
    if (SM_UNLIKELY(flag(kFlagTraceData)) && result == 1 && SimTraceCapturing() &&
        !instruction_executing && DebuggerAccessDepth == 0)
        sim_trace_ops.TraceMemoryRead(address, unit);
    return result;
}

int32_t ReadMemory32(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    if (ExtPeripheral *ep = EpFindRange(address))
        return EpLoad(pid, address, unit, ep);
    stack_read_station(address);
    if (SM_UNLIKELY(sim_process.alt_read != nullptr)) {
        int32_t r = alternate(sim_process.alt_read, pid, address, unit, kAccessRead,
                              false, flag(kFlagLogAltRead));
        if (r != 0)
            return r == 1 ? 1 : 0;
    }
    return ReadPhysMemNoPeripheral32(address, unit);
}

int32_t WriteMemory64(uint32_t pid, uint64_t address, MemAccessUnit *unit)
{
    // Traced whatever the outcome of the write.
    if (SM_UNLIKELY(flag(kFlagTraceData)) && SimTraceCapturing() &&
        DebuggerAccessDepth == 0)
        sim_trace_ops.TraceMemoryWrite(address, unit);
    const uint32_t a32 = static_cast<uint32_t>(address);
    if (ExtPeripheral *ep = EpFindRange(a32))
        return EpStore(pid, a32, unit, ep);
    // Tested before the alternate function, so a refused write neither reaches it nor touches the
    // decode cache.
    if (!rom_station(64, address, unit->size))
        return 0;
    // Noted ahead of the alternate function, so the stack pointer counts as reached even when that
    // function takes the write.
    stack_write_station();
    if (SM_UNLIKELY(sim_process.alt_write != nullptr)) {
        int32_t r = alternate(sim_process.alt_write, pid, address, unit, kAccessWrite,
                              true, false);
        if (r != 0)
            return r == 1 ? 1 : 0;
    }
    // Instructions decoded from these bytes must be dropped, or the old code would still be
    // executed after the store.
    JitDisasmCacheInvalidate(address, unit->size);
    return WritePhysMemNoPeripheral64(address, unit);
}

int32_t WriteMemory32(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    if (ExtPeripheral *ep = EpFindRange(address))
        return EpStore(pid, address, unit, ep);
    if (!rom_station(32, address, unit->size))
        return 0;
    stack_write_station();
    if (SM_UNLIKELY(sim_process.alt_write != nullptr)) {
        int32_t r = alternate(sim_process.alt_write, pid, address, unit, kAccessWrite,
                              false, false);
        if (r != 0)
            return r == 1 ? 1 : 0;
    }
    JitDisasmCacheInvalidate(address, unit->size);
    return WritePhysMemNoPeripheral32(address, unit);
}

// ---- unit accessors through the target interface ----

int32_t ReadMemoryUnit32(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    SimMemUnitFn32 read = sim_state.target.read_unit32 ? sim_state.target.read_unit32
                                                       : SimReadMemory;
    return read(pid, address, unit);
}

int32_t ReadMemoryUnitByMode(uint32_t pid, uint64_t address, MemAccessUnit *unit)
{
    return ReadMemoryUnit32(pid, static_cast<uint32_t>(address), unit);
}

int32_t WriteMemoryUnitSmp(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    SimMemUnitFn32 write = sim_state.target.write_unit32 ? sim_state.target.write_unit32
                                                         : SimWriteMemory;
    return write(pid, address, unit);
}

int32_t WriteMemoryUnitByMode(uint32_t pid, uint64_t address, MemAccessUnit *unit)
{
    return WriteMemoryUnitSmp(pid, static_cast<uint32_t>(address), unit);
}

// ---- memwrite ----

int32_t memwrite(uint64_t address, uint32_t value, int32_t size)
{
    return memwrite_common(address, value, size);
}

int32_t memwrite32(uint64_t address, uint32_t value, int32_t size)
{
    return memwrite_common(address, value, size);
}

int32_t memwrite_select(uint64_t address, uint32_t value, int32_t size)
{
    // Both branches end in memwrite_common; the width of the path is settled later, when
    // SimWriteMemory tests the same flag.
    if (flag(kFlag32BitPaths))
        return memwrite32(address, value, size);
    return memwrite(address, value, size);
}

void ReportWriteViolation(uint64_t address)
{
    ++sim_state.memory_violations;
    // Reads the indicator the write just left behind, so this has to be called before another
    // write reaches the ROM test.
    if (sim_rom_violation)
        SimError(false, "Memory access violation: write to read only address 0x%llx",
                 static_cast<unsigned long long>(address));
    else
        SimError(false, "Memory access violation: write to address 0x%llx",
                 static_cast<unsigned long long>(address));
}

// ---- stack-read check ----

bool CheckStackRead(uint64_t address, bool defer)
{
    if (DebuggerAccessDepth != 0)
        return true;
    uint64_t sp = StackReadMark;
    if (sp == 0) {
        uint32_t sp32 = 0;
        // Without a stack pointer there is nothing to judge the read by, so it passes.
        if (!arm_core.GetStackPointer(SIM_PROCESS_ID, &sp32))
            return true;
        sp = sp32;
    }
    // Only the stack the program runs on: a stack pointer outside the
    // watched stack (below its bottom every read lies above it) runs on
    // another, and the watched one is data to it.
    if (address < sim_state.stack_read_low || address >= sim_state.stack_read_high ||
        sp > sim_state.stack_read_high)
        return true;
    // Take a watched stack [0x8000, 0x9000), sp 0x8F00 and a lowest stack pointer of 0x8E00. A
    // read at 0x8F10 is in use, one at 0x8E80 lies in a popped frame and is parked or reported,
    // and one at 0x8D00 is ignored as never having been stack.
    if (address >= sp) {
        // A read of the stack in use: the program's stack has reached sp.
        if (defer)
            StackPointerReached(sp);
        return true;
    }
    // Below every stack pointer the program has had lies no popped frame:
    // that memory was never its stack (its heap, say).
    if (address < sim_state.stack_read_lowest_sp)
        return true;
    if (defer)
        StackReadPending = address;
    else
        SimError(false, "Nondeterministic read from stack beyond stack pointer at 0x%llx",
                 static_cast<unsigned long long>(address));
    return true;
}

void NoteStackWrite(void)
{
    // A write of the debugger's, or one outside an instruction (a load's
    // of the program's arguments, where the mark may be an earlier
    // instruction's), has no stack pointer of the program's.
    if (instruction_executing && DebuggerAccessDepth == 0)
        StackPointerWritten(StackReadMark);
}

void SetStackReadBounds(uint64_t low, uint64_t high)
{
    sim_state.stack_read_low = low;
    sim_state.stack_read_high = high;
    // With this value CheckStackRead takes every address below sp as never used, so nothing is
    // reported until a stack pointer has been noted.
    sim_state.stack_read_lowest_sp = kNoStackPointerReached;
}

void MoveStackReadBounds(uint64_t low, uint64_t high)
{
    if (low != sim_state.stack_read_low || high != sim_state.stack_read_high)
        SetStackReadBounds(low, high);
}

// ---- ROM regions ----

void ClearRomRegions(void)
{
    while (RomRegion *r = g_rom_list) {
        g_rom_list = r->next;
        gen_free_hook(r);
    }
    sim_rom_low = ~0ull;
    sim_rom_high = 0;
    // Each load's list gets its own merge and margin at its first test.
    g_rom_prepared = false;
}

void AddRomRegion(uint32_t bits, uint64_t start, uint64_t length)
{
    // An empty region would have start equal to end and be taken below for one that wraps, opening
    // the bounds to the whole space.
    if (length == 0)
        return;
    auto *node = static_cast<RomRegion *>(gen_calloc_hook(1, sizeof(RomRegion)));
    node->wrap_mask = bits == 32 ? kMask32 : kMask64;
    node->start = start & node->wrap_mask;
    // A 32-bit region at 0xFFFFF000 of 0x1000 bytes gets end 0 and so takes the wrapping branch
    // below.
    node->end = (start + length) & node->wrap_mask;
    node->length = length;
    // A region that wraps round the top of its space may hold any address.
    if (node->start < node->end) {
        if (node->start < sim_rom_low)
            sim_rom_low = node->start;
        if (node->end > sim_rom_high)
            sim_rom_high = node->end;
    } else {
        sim_rom_low = 0;
        sim_rom_high = ~0ull;
    }
    // Keeps the list sorted by start, which the merge in rom_prepare needs. Add regions before the
    // first ROM test: g_rom_prepared isn't reset here, so one added later would get neither merge
    // nor margin.
    RomRegion **link = &g_rom_list;
    while (*link && (*link)->start < node->start)
        link = &(*link)->next;
    node->next = *link;
    *link = node;
}

namespace {

bool rom_hit(uint32_t bits, uint64_t address, uint64_t size)
{
    if (g_rom_list == nullptr)
        return false;
    uint64_t bound = bits == 32 ? kMask32 : kMask64;
    uint64_t low = address & bound;
    uint64_t high = (address + size) & bound;
    // Preparation may drop every region, and the loop below then finds an empty list. For a region
    // [0x1000, 0x1010), the protected bytes become 0x1003 to 0x100C: a four-byte write at 0xFFF
    // passes, one at 0x1000 is a hit.
    if (!g_rom_prepared)
        rom_prepare();
    uint64_t w[2][2];
    const int nw = pieces(low, high, bound, w);
    for (const RomRegion *r = g_rom_list; r; r = r->next) {
        if (region_hit(r, w, nw))
            return true;
    }
    return false;
}

}  // namespace

bool IsRomWrite(uint32_t bits, uint64_t address, uint32_t size)
{
    // The depth is tested first, so an access of the debugger's doesn't trigger the preparation of
    // the list either.
    return DebuggerAccessDepth == 0 && rom_hit(bits, address, size);
}

bool RomViolationIndicator(void) { return sim_rom_violation; }

// ---- The program's image ----

namespace {

// As many as the file has sections and copied segments: the loader's own
// tables bound them.
std::vector<ImageSection> g_image_sections;

}  // namespace

void ClearImageSections(void)
{
    g_image_sections.clear();
}

void AddImageSection(uint64_t start, uint64_t length, bool writable)
{
    if (length != 0)
        g_image_sections.push_back({start, start + length, writable});
}

// The result points into g_image_sections, so it is good only until the next AddImageSection or
// ClearImageSections.
const ImageSection *ImageSectionMet(uint64_t address, uint64_t size)
{
    // A block laid downwards from its end meets the section that ends
    // highest first: that is the one to name, whatever the file's order.
    const ImageSection *met = nullptr;
    for (const ImageSection &s : g_image_sections) {
        // Subtracting avoids address + size, which could overflow. A block at 0x1FF0 of 0x20 bytes
        // meets a section at 0x2000, since 0x10 is less than 0x20. An address inside a section
        // meets it even with size 0.
        if (address < s.end && (s.start <= address || s.start - address < size) &&
            (!met || s.end > met->end))
            met = &s;
    }
    return met;
}

// A view, not a copy: adding or clearing sections invalidates it.
std::span<const ImageSection> ImageSections(void)
{
    return g_image_sections;
}

int32_t SimGetPid(void) { return plat_getpid(); }
