// Page store: page records, the page hash, the lookasides and the physical
// reads and writes.
#include "target/pagestore.h"

#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <type_traits>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "sim/armcore.h"
#include "sim/extperiph.h"
#include "sim/hwbreak.h"
#include "sim/loaderops.h"
#include "sim/simerror.h"
#include "sim/simsupport.h"
#include "target/simmemory.h"
#include "target/stacklayout.h"

PageStoreDeviceOps page_store_devices = {nullptr, nullptr, nullptr, nullptr};
PageFastTable page_fast_table = {0, 0, nullptr};

namespace {

constexpr uint64_t kNoBase = ~0ull;
constexpr int32_t kPageHashSize = 5000;
constexpr int32_t kIvexFlag = 67;
constexpr uint32_t kAccessRead = 5;   // read and execute kind bits
constexpr uint32_t kAccessWrite = 2;
constexpr uint32_t kFilterExecute = 4;

struct LookasideEntry {
    uint64_t base;  // kNoBase: empty
    uint8_t *data;  // null: the page is absent
};

struct PageLookaside {
    uint8_t last;  // index of the entry hit last
    LookasideEntry e[2];
};

// Each page's data is followed by a tail whose first byte marks a page that
// something wrote into (a store, the loader, the debugger); a page that only
// reads created holds nothing a program put there. The tail keeps the next
// block aligned.
constexpr uint32_t kPageTail = 8;

inline bool page_written(const uint8_t *data)
{
    return data[static_cast<uint32_t>(sim_page_size)] != 0;
}

// Zero-filled sections whose whole pages come into being when first touched.
struct ZeroFillRange {
    uint32_t start;
    uint32_t end;  // exclusive; 0 when the range runs to the top of memory
    uint8_t fill;
};
ZeroFillRange *zero_fill = nullptr;
uint32_t zero_fill_count = 0;
uint32_t zero_fill_capacity = 0;

const ZeroFillRange *zero_fill_at(uint32_t address)
{
    for (uint32_t i = 0; i < zero_fill_count; ++i) {
        const ZeroFillRange &r = zero_fill[i];
        if (address >= r.start && (r.end == 0 || address < r.end))
            return &r;
    }
    return nullptr;
}

PageLookaside g_read_lookaside = {0, {{kNoBase, nullptr}, {kNoBase, nullptr}}};
PageLookaside g_write_lookaside = {0, {{kNoBase, nullptr}, {kNoBase, nullptr}}};

#if defined(__GNUC__)
#define PS_NOINLINE __attribute__((noinline))
#define PS_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define PS_NOINLINE
#define PS_UNLIKELY(x) (x)
#endif

PS_NOINLINE uint8_t *lookaside_miss(PageLookaside &l, uint64_t base)
{
    // The entry not hit last makes room; the last-hit index stays.
    LookasideEntry &victim = l.e[l.last == 1 ? 0 : 1];
    victim.base = base;
    victim.data = FindPageData(base);
    return victim.data;
}

inline uint8_t *lookaside_find(PageLookaside &l, uint64_t base)
{
    if (l.e[0].base == base) {
        l.last = 0;
        return l.e[0].data;
    }
    if (l.e[1].base == base) {
        l.last = 1;
        return l.e[1].data;
    }
    return lookaside_miss(l, base);
}

uint64_t page_key_hash(const void *key)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
}

int page_key_compare(const void *stored, const void *wanted)
{
    int64_t a = static_cast<int64_t>(reinterpret_cast<uintptr_t>(stored));
    int64_t b = static_cast<int64_t>(reinterpret_cast<uintptr_t>(wanted));
    return a < b ? -1 : (a > b ? 1 : 0);
}

inline void *page_key(uint32_t base)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(base));
}

// In ivex mode the kernel image lives in flat areas; the page store must not
// be reached at all.
PS_NOINLINE void ivex_failure(const char *what)
{
    gen_error("%s", what);
    gen_exit_hook(1);
}

inline bool big_endian(void) { return working_byte_order != 0; }

// Byte i (in memory order) of a value of size bytes in the target order.
inline uint8_t byte_of(uint64_t value, uint32_t size, uint32_t i, bool big)
{
    uint32_t shift = big ? 8 * (size - 1 - i) : 8 * i;
    return static_cast<uint8_t>(value >> shift);
}

inline void set_byte(uint64_t &value, uint32_t size, uint32_t i, uint8_t b,
                     bool big)
{
    uint32_t shift = big ? 8 * (size - 1 - i) : 8 * i;
    value = (value & ~(0xFFull << shift)) | (static_cast<uint64_t>(b) << shift);
}

inline uint32_t assemble(const uint8_t *p, uint32_t size, bool big)
{
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return big ? (uint32_t{p[0]} << 8) | p[1] : p[0] | (uint32_t{p[1]} << 8);
    default:
        return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                         (uint32_t{p[2]} << 8) | p[3]
                   : p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                         (uint32_t{p[3]} << 24);
    }
}

inline void scatter(uint8_t *p, uint32_t size, uint64_t value, bool big)
{
    for (uint32_t i = 0; i < size; ++i)
        p[i] = byte_of(value, size, i, big);
}

inline bool valid_size(uint32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

template <bool W64>
using Addr = std::conditional_t<W64, uint64_t, uint32_t>;

// First touch under allocate-on-access.
template <bool W64>
inline void touch_page(Addr<W64> address)
{
    if constexpr (W64)
        DemandPage(address);
    else
        GetOrAllocatePage(address);
}

// First touch of an absent page: a page of a zero-filled section comes into
// being whatever allocate-on-access says; otherwise allocate-on-access
// decides. Either way the stack's frames stop at the stack area's bottom
// (see the top of pagestore.h), in a zero-filled .stack or .istack section
// too: one holds the guard below the area where the heap shares a .stack
// section with the stack, and frames that took its page there would run on
// unseen through the heap into .bss and .data. A page of the program's
// other sections (a .noinit one, say) holds no guard and comes whatever
// the stack pointer: a task on a stack from malloc may touch it first.
// True when a page may now exist.
template <bool W64>
PS_NOINLINE bool create_on_touch(Addr<W64> address)
{
    const ZeroFillRange *zero = nullptr;
    if (zero_fill_count != 0 && (!W64 || address <= 0xFFFFFFFFull))
        zero = zero_fill_at(static_cast<uint32_t>(address));
    if (!zero && !sim_state.alloc_on_access)
        return false;
    uint32_t sp = 0;
    if (DebuggerAccessDepth == 0 && sim_state.stack_area_bottom != 0 &&
        arm_core.GetStackPointer(SIM_PROCESS_ID, &sp)) {
        if (sp < sim_state.stack_floor && sim_state.stack_floor - sp <= kStackFrameReach &&
            !StackInProgramImage(sp))
            sim_state.stack_floor = sp;
        if (address < sim_state.stack_area_bottom && StackOverflowedIntoHeap(sp) &&
            !(zero && ImageSectionMet(address, 1)))
            return false;
    }
    if (zero) {
        const uint8_t fill = zero->fill;
        uint8_t *data = GetOrAllocatePage(static_cast<uint32_t>(address));
        if (data && fill)
            std::memset(data, fill, static_cast<uint32_t>(sim_page_size));
        return data != nullptr;
    }
    touch_page<W64>(address);
    return true;
}

// A peer's reads (PeerReadDepth non-zero) create no page: where a first touch
// would create one, they read what it would hold (a zero-filled section's
// fill, the demand fill, else zeros) from a page of their own, which no
// lookaside remembers and nothing writes into. A peer's reads therefore spend
// neither the host's memory nor the guest's ceiling. The page keeps the last
// base it was made for: a block read fills it once. The reads of a program's
// calls (SystemCallReadDepth) take the same page, but the zeros of
// allocate-on-access only where the program owns the address (its image,
// heap and stack area): past that memory a call reads nothing.
uint8_t *peer_page = nullptr;
int32_t peer_page_size = 0;
uint64_t peer_page_base = kNoBase;

template <bool W64>
PS_NOINLINE const uint8_t *peer_view(Addr<W64> address, Addr<W64> base)
{
    if (base > 0xFFFFFFFFull)
        return nullptr;
    const ZeroFillRange *r =
        zero_fill_count ? zero_fill_at(static_cast<uint32_t>(address)) : nullptr;
    const bool demand_fill = W64 && sim_state.debugflags[DF_demand_alloc_data] &&
                             page_store_devices.DemandLoadPage;
    // A program's call reads only the memory the program has: memory that
    // allocate-on-access alone would make is none of it. Checked for each
    // address, not each page, so that where that memory ends does not
    // depend on the page size.
    if (!r && (!sim_state.alloc_on_access ||
               (SystemCallReadDepth != 0 && !demand_fill &&
                !ProgramOwnsMemory(static_cast<uint64_t>(address)))))
        return nullptr;
    if (peer_page_base == base && peer_page_size == sim_page_size)
        return peer_page;
    const uint32_t page = static_cast<uint32_t>(sim_page_size);
    if (peer_page_size != sim_page_size) {
        gen_free_hook(peer_page);
        peer_page = static_cast<uint8_t *>(gen_calloc_hook(1, page + kPageTail));
        if (peer_page == nullptr)
            SysPanic("peer_view: Could not allocate memory!");
        peer_page_size = sim_page_size;
    }
    std::memset(peer_page, r ? r->fill : 0, page);
    if (!r && demand_fill)
        page_store_devices.DemandLoadPage(peer_page, base);
    peer_page_base = base;
    return peer_page;
}

template <bool W64>
int32_t read_phys(Addr<W64> address, MemAccessUnit *unit, bool hw_check);
template <bool W64>
int32_t write_phys(Addr<W64> address, MemAccessUnit *unit, bool hw_check);

// The physical access as reached from outside: a peripheral owning the
// address takes it.
template <bool W64>
int32_t read_phys_ep(Addr<W64> address, MemAccessUnit *unit, bool hw_check)
{
    uint32_t a32 = static_cast<uint32_t>(address);
    if (ExtPeripheral *ep = EpFindRange(a32))
        return EpLoad(SIM_PROCESS_ID, a32, unit, ep);
    return read_phys<W64>(address, unit, hw_check);
}

template <bool W64>
int32_t write_phys_ep(Addr<W64> address, MemAccessUnit *unit, bool hw_check)
{
    uint32_t a32 = static_cast<uint32_t>(address);
    if (ExtPeripheral *ep = EpFindRange(a32))
        return EpStore(SIM_PROCESS_ID, a32, unit, ep);
    return write_phys<W64>(address, unit, hw_check);
}

template <bool W64>
PS_NOINLINE int32_t bad_read_size(void)
{
    if constexpr (W64)
        gen_fatal(1, "Internal error: ReadPhysMem64");
    return 0;
}

template <bool W64>
PS_NOINLINE int32_t bad_write_size(void)
{
    if constexpr (W64)
        gen_fatal(1, "Internal error: WritePhysMem64");
    // A write that stores nothing is not a success.
    return 0;
}

// A read whose 4-byte window runs past the end of its page (offset within
// the last three bytes). Only an access that itself crosses needs the next
// page's bytes; for the others the next page is merely touched under
// allocate-on-access, as the window would, without a device access or a
// watchpoint test on bytes nobody reads.
template <bool W64>
PS_NOINLINE int32_t read_window_at_page_end(Addr<W64> address, const uint8_t *data,
                                            uint32_t off, uint32_t page,
                                            uint32_t size, uint32_t *out)
{
    if (!valid_size(size))
        return bad_read_size<W64>();
    const bool big = big_endian();
    uint8_t w[4];
    for (uint32_t i = 0; i < 4; ++i)
        w[i] = data[(off + i) & (page - 1)];
    const uint32_t r = off + 4 - page;  // 1, 2 or 3 bytes belong to the next page
    const Addr<W64> next = static_cast<Addr<W64>>(address + 4 - r);
    if (off + size > page) {
        MemAccessUnit nu = {0, 4};
        if (!read_phys_ep<W64>(next, &nu, false))
            return 0;
        for (uint32_t j = 0; j < r; ++j)
            w[4 - r + j] = byte_of(nu.value, 4, j, big);
    } else if (sim_state.alloc_on_access && PeerReadDepth == 0 && SystemCallReadDepth == 0) {
        create_on_touch<W64>(next);
    }
    *out = assemble(w, size, big);
    return 1;
}

template <bool W64>
int32_t read_phys(Addr<W64> address, MemAccessUnit *unit, bool hw_check)
{
    if (PS_UNLIKELY(sim_state.debugflags[kIvexFlag])) {
        ivex_failure("Internal error: ReadPhysMem");
        return 0;
    }
    const uint32_t page = static_cast<uint32_t>(sim_page_size);
    const Addr<W64> mask = static_cast<Addr<W64>>(page - 1);
    const Addr<W64> base = address & ~mask;
    const uint8_t *data = lookaside_find(g_read_lookaside, base);
    if (PS_UNLIKELY(!data)) {
        if (PeerReadDepth != 0 || SystemCallReadDepth != 0)
            data = peer_view<W64>(address, base);
        else if (create_on_touch<W64>(address))
            data = lookaside_find(g_read_lookaside, base);
        if (!data) {
            uint32_t a32 = static_cast<uint32_t>(address);
            if (page_store_devices.FlashIsFlashAddress &&
                page_store_devices.FlashIsFlashAddress(a32)) {
                page_store_devices.FlashRead(a32, unit);
                return 1;
            }
            return 0;
        }
    }
    const uint32_t off = static_cast<uint32_t>(address & mask);
    const uint32_t size = unit->size;
    uint32_t value;
    if (PS_UNLIKELY(off > page - 4)) {
        if (!read_window_at_page_end<W64>(address, data, off, page, size, &value))
            return 0;
    } else {
        if (PS_UNLIKELY(!valid_size(size)))
            return bad_read_size<W64>();
        value = assemble(data + off, size, big_endian());
    }
    unit->value = value;
    if (hw_check && sim_state.hwbp_list) {
        // Execute breakpoints under test are not to be taken for reads.
        if (!W64 || !(sim_state.debugflags[DF_ignore_exec_hwbp_on_read] &&
                      (access_kind_filter & kFilterExecute)))
            CheckHardwareBreak(address, kAccessRead, size);
    }
    return 1;
}

// A 2- or 4-byte write that runs into the next page: read-modify-write of
// the last aligned unit of this page and the first unit of the next one.
// Nothing is written unless both units can be read.
template <bool W64>
PS_NOINLINE int32_t write_split(Addr<W64> address, Addr<W64> base, uint32_t page,
                                const MemAccessUnit *unit)
{
    const bool big = big_endian();
    const uint32_t size = unit->size;
    const Addr<W64> a_addr = static_cast<Addr<W64>>(base + page - size);
    const Addr<W64> b_addr = static_cast<Addr<W64>>(base + page);
    MemAccessUnit a = {0, static_cast<uint8_t>(size)};
    MemAccessUnit b = {0, static_cast<uint8_t>(size)};
    if (!read_phys_ep<W64>(a_addr, &a, false) || !read_phys_ep<W64>(b_addr, &b, false))
        return 0;
    for (uint32_t i = 0; i < size; ++i) {
        const Addr<W64> x = static_cast<Addr<W64>>(address + i);
        const uint8_t v = byte_of(unit->value, size, i, big);
        const Addr<W64> in_a = static_cast<Addr<W64>>(x - a_addr);
        if (in_a < size)
            set_byte(a.value, size, static_cast<uint32_t>(in_a), v, big);
        else
            set_byte(b.value, size, static_cast<uint32_t>(x - b_addr), v, big);
    }
    int32_t ra = write_phys_ep<W64>(a_addr, &a, false);
    int32_t rb = write_phys_ep<W64>(b_addr, &b, false);
    return (ra && rb) ? 1 : 0;
}

template <bool W64>
int32_t write_phys(Addr<W64> address, MemAccessUnit *unit, bool hw_check)
{
    if (PS_UNLIKELY(sim_state.debugflags[kIvexFlag])) {
        ivex_failure("Internal error: WritePhysMem");
        return 0;
    }
    const uint32_t page = static_cast<uint32_t>(sim_page_size);
    const Addr<W64> mask = static_cast<Addr<W64>>(page - 1);
    const Addr<W64> base = address & ~mask;
    const uint32_t size = unit->size;
    uint8_t *data = lookaside_find(g_write_lookaside, base);
    if (PS_UNLIKELY(!data) && create_on_touch<W64>(address))
        data = lookaside_find(g_write_lookaside, base);
    // Before anything is written, whether or not the write succeeds.
    if (hw_check && sim_state.hwbp_list)
        CheckHardwareBreak(address, kAccessWrite, size);
    if (PS_UNLIKELY(!data)) {
        uint32_t a32 = static_cast<uint32_t>(address);
        if (page_store_devices.FlashIsFlashAddress &&
            page_store_devices.FlashIsFlashAddress(a32)) {
            page_store_devices.FlashWrite(a32, unit);
            return 1;
        }
        return 0;
    }
    const uint32_t off = static_cast<uint32_t>(address & mask);
    if (PS_UNLIKELY(off + size > page) && (size == 2 || size == 4))
        return write_split<W64>(address, base, page, unit);
    if (PS_UNLIKELY(!valid_size(size)))
        return bad_write_size<W64>();
    scatter(data + off, size, unit->value, big_endian());
    data[page] = 1;
    return 1;
}

}  // namespace

// ---- queries ----

int32_t GetPageSize(void) { return sim_page_size; }

bool StackInProgramImage(uint64_t sp)
{
    // The room of an initial stack below the image, or in a gap of it, is
    // the initial stack's.
    if (sim_state.stack_room_top != 0 && sp >= sim_state.stack_room_bottom &&
        sp <= sim_state.stack_room_top)
        return false;
    return sp < sim_state.heap_base && sp >= sim_loader.decode_cache_base;
}

bool StackOverflowedIntoHeap(uint64_t sp)
{
    return sim_state.stack_area_bottom != 0 && sp < sim_state.stack_area_bottom &&
           sp + kStackFrameReach >= sim_state.stack_floor && !StackInProgramImage(sp);
}

int32_t GetTargetByteOrder(void) { return working_byte_order; }

uint8_t *FindPageData(uint64_t page_base)
{
    if (sim_process.page_count32 == 0 || sim_process.page_hash == nullptr)
        return nullptr;
    if (page_base > 0xFFFFFFFFull)
        return nullptr;
    void *key = page_key(static_cast<uint32_t>(page_base));
    void *stored = nullptr;
    void *object = nullptr;
    if (!HT_FindItem(sim_process.page_hash, key, &stored, &object) || stored != key ||
        object == nullptr)
        return nullptr;
    return static_cast<memRegion *>(object)->data;
}

uint32_t CopyFromPresentPages(uint32_t address, uint8_t *out, uint32_t length)
{
    const uint64_t page = static_cast<uint32_t>(sim_page_size);
    uint64_t at = address;
    uint32_t done = 0;
    while (done < length && at <= 0xFFFFFFFFull) {
        const uint64_t off = at % page;
        const uint8_t *data = FindPageData(at - off);
        if (!data)
            break;
        uint64_t n = page - off;
        if (n > length - done)
            n = length - done;
        if (n > 0x100000000ull - at)
            n = 0x100000000ull - at;
        std::memcpy(out + done, data + off, static_cast<size_t>(n));
        done += static_cast<uint32_t>(n);
        at += n;
    }
    return done;
}

bool IsPageAllocated(uint32_t address)
{
    uint32_t base = address & ~static_cast<uint32_t>(sim_page_size - 1);
    return FindPageData(base) != nullptr;
}

bool CrossesPage(uint64_t address, uint8_t size)
{
    ASSERT(valid_size(size), "access_overflowed_page fault", __FILE__, __LINE__, 0);
    const uint64_t page = static_cast<uint32_t>(sim_page_size);
    return address / page != (address + size - 1) / page;
}

// ---- pages ----

void ResetPageLookaside(void)
{
    peer_page_base = kNoBase;
    for (PageLookaside *l : {&g_read_lookaside, &g_write_lookaside}) {
        l->last = 0;
        for (LookasideEntry &e : l->e) {
            e.base = kNoBase;
            e.data = nullptr;
        }
    }
}

namespace {

size_t page_fast_bytes(uint32_t shift)
{
    return (size_t{1} << (32 - shift)) * sizeof(uint8_t *);
}

}  // namespace

void PageFastReset(void)
{
    // Emptied by handing the pages back: they read as zero (null) again.
    if (page_fast_table.data)
        madvise(page_fast_table.data, page_fast_bytes(page_fast_table.shift), MADV_DONTNEED);
}

bool PageFastPrepare(void)
{
    const int32_t size = sim_page_size;
    if (size <= 0 || (size & (size - 1)) != 0)
        return false;
    const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(size)));
    if (shift < PAGE_FAST_MIN_SHIFT)
        return false;
    if (page_fast_table.page_size != size || !page_fast_table.data) {
        if (page_fast_table.data)
            munmap(page_fast_table.data, page_fast_bytes(page_fast_table.shift));
        page_fast_table.data = nullptr;
        page_fast_table.page_size = 0;
        // In the low 2 GiB where the host allows it, so that the ARM core's
        // host code can name an entry by its index alone.
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        void *table = MAP_FAILED;
#ifdef MAP_32BIT
        table = mmap(nullptr, page_fast_bytes(shift), PROT_READ | PROT_WRITE, flags | MAP_32BIT,
                     -1, 0);
#endif
        if (table == MAP_FAILED)
            table = mmap(nullptr, page_fast_bytes(shift), PROT_READ | PROT_WRITE, flags, -1, 0);
        if (table == MAP_FAILED)
            return false;
        page_fast_table.data = static_cast<uint8_t **>(table);
        page_fast_table.page_size = size;
        page_fast_table.shift = shift;
    }
    return true;
}

uint8_t *PageFastMiss(uint32_t address)
{
    const uint32_t shift = page_fast_table.shift;
    const uint32_t base = address >> shift << shift;
    uint8_t *data = FindPageData(base);
    // The table's writes bypass the written mark: a page enters it only once
    // marked, and until then the full path takes its accesses.
    if (data && !page_written(data))
        return nullptr;
    // A page whose data lies at its own address has no entry (it would
    // read as none).
    const uintptr_t entry = reinterpret_cast<uintptr_t>(data) - base;
    if (data && entry != 0 && page_fast_table.data)
        page_fast_table.data[PageFastIndex(address, shift)] = reinterpret_cast<uint8_t *>(entry);
    return data;
}

HT_PT CreatePageHash(void)
{
    return HT_New(kPageHashSize, page_key_hash, page_key_compare, nullptr,
                  memRegionFree, nullptr, nullptr);
}

void DeletePageHash(HT_PT *hash)
{
    if (hash == nullptr || *hash == nullptr)
        return;
    PageFastReset();
    HT_Delete(*hash);
    *hash = nullptr;
    peer_page_base = kNoBase;
    // The memory the zero-filled sections stood for has gone with it.
    zero_fill_count = 0;
}

void MarkPageWritten(uint8_t *data)
{
    if (data)
        data[static_cast<uint32_t>(sim_page_size)] = 1;
}

bool HoldsWrittenData(uint64_t address, uint32_t size)
{
    if (size == 0)
        return true;
    const uint64_t page = static_cast<uint32_t>(sim_page_size);
    const uint64_t last = address + size - 1;
    for (uint64_t base = address & ~(page - 1); base <= last; base += page) {
        const uint8_t *data = FindPageData(base);
        if (data && !page_written(data))
            return false;
    }
    return true;
}

void AddZeroFillRange(uint32_t start, uint64_t length, uint8_t fill)
{
    if (length == 0)
        return;
    if (zero_fill_count == zero_fill_capacity) {
        const uint32_t grown = zero_fill_capacity ? zero_fill_capacity * 2 : 8;
        auto *bigger = static_cast<ZeroFillRange *>(
            gen_realloc_hook(zero_fill, static_cast<int64_t>(sizeof(ZeroFillRange) * grown)));
        if (bigger == nullptr)
            SysPanic("AddZeroFillRange: Could not allocate memory!");
        zero_fill = bigger;
        zero_fill_capacity = grown;
    }
    peer_page_base = kNoBase;
    const uint64_t end = static_cast<uint64_t>(start) + length;
    zero_fill[zero_fill_count++] = {start, end > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(end),
                                    fill};
}

void ZeroFillWholePages(uint32_t start, uint64_t length, uint8_t fill)
{
    const uint64_t page = static_cast<uint32_t>(sim_page_size);
    for (uint64_t at = start; at < start + length; at += page) {
        if (uint8_t *data = FindPageData(at))
            std::memset(data, fill, page);
    }
    AddZeroFillRange(start, length, fill);
}

memRegion *memRegionNew(uint32_t page_base)
{
    // "-shm" asks for shared pages; plain host pages serve just as well here.
    auto *data = static_cast<uint8_t *>(
        gen_calloc_hook(1, static_cast<uint32_t>(sim_page_size) + kPageTail));
    if (data == nullptr)
        SysPanic("memRegionNew: Could not allocate memory!");
    auto *region = static_cast<memRegion *>(gen_calloc_hook(1, sizeof(memRegion)));
    if (region == nullptr)
        SysPanic("memRegionNew: Could not allocate memory!");
    region->base = page_base;
    region->flags = 0;
    region->data = data;
    return region;
}

void memRegionHashInsert(memRegion *region)
{
    if (sim_process.page_hash == nullptr)
        sim_process.page_hash = CreatePageHash();
    sim_process.page_count32++;
    if (!HT_InsertItem(sim_process.page_hash, page_key(region->base), region))
        SysPanic("memRegionHashInsert: couldn't insert page");
}

void memRegionFree(void *object)
{
    auto *region = static_cast<memRegion *>(object);
    if (region == nullptr)
        return;
    gen_free_hook(region->data);
    gen_free_hook(region);
}

namespace {

// The host's allocator keeps each block in a multiple of 16 bytes behind a
// header of its own.
uint64_t HostBlockBytes(uint64_t bytes)
{
    return ((bytes + 15) & ~uint64_t{15}) + 16;
}

} // namespace

// With small pages ("-page 16") the bookkeeping is most of it, so the
// ceiling counts it too.
uint64_t PageHostBytes(void)
{
    return HostBlockBytes(static_cast<uint32_t>(sim_page_size) + kPageTail) +
           HostBlockBytes(sizeof(memRegion)) + HostBlockBytes(HT_ItemBytes()) + sizeof(uint8_t *);
}

uint64_t MemoryCeiling(void)
{
    return sim_state.memory_ceiling ? sim_state.memory_ceiling : kDefaultMemoryCeiling;
}

namespace {

// See ChargeHostMemory.
uint64_t other_host_bytes = 0;

} // namespace

bool ChargeHostMemory(int64_t bytes)
{
    if (bytes < 0) {
        const uint64_t given = static_cast<uint64_t>(-bytes);
        other_host_bytes = given < other_host_bytes ? other_host_bytes - given : 0;
        return true;
    }
    const uint64_t pages = static_cast<uint64_t>(sim_process.page_count32) * PageHostBytes();
    if (pages + other_host_bytes + static_cast<uint64_t>(bytes) > MemoryCeiling())
        return false;
    other_host_bytes += static_cast<uint64_t>(bytes);
    return true;
}

namespace {

// The page that would pass the ceiling is not made: the report ends the run.
PS_NOINLINE void ReportMemoryCeiling(uint32_t base)
{
    const char *format =
        "sim:: simulated memory has reached its ceiling of %I64u MiB: no page at 0x%x; "
        "-memory_ceiling <MiB> before the program's name raises it";
    // A program's access names its instruction; a command before the
    // program starts has none.
    if (sim_state.current_pid != 0)
        SimError(true, format, MemoryCeiling() >> 20, base);
    else
        SimErrorNoPc(true, format, MemoryCeiling() >> 20, base);
}

} // namespace

uint8_t *GetOrAllocatePage(uint32_t address)
{
    if (sim_state.debugflags[kIvexFlag]) {
        ivex_failure("Internal error: ReadPhysMem");
        return nullptr;
    }
    const uint32_t base = address & ~static_cast<uint32_t>(sim_page_size - 1);
    if (uint8_t *data = FindPageData(base))
        return data;
    const uint64_t taken = (static_cast<uint64_t>(sim_process.page_count32) + 1) * PageHostBytes() + other_host_bytes;
    if (PS_UNLIKELY(taken > MemoryCeiling())) {
        ReportMemoryCeiling(base);
        return nullptr;
    }
    // No lookaside entry may go on remembering this page as absent.
    ResetPageLookaside();
    memRegion *region = memRegionNew(base);
    memRegionHashInsert(region);
    return region->data;
}

uint8_t *AllocatePage(uint64_t address)
{
    if (sim_state.debugflags[kIvexFlag]) {
        ivex_failure("Internal error: ReadPhysMem");
        return nullptr;
    }
    return GetOrAllocatePage(static_cast<uint32_t>(address));
}

void DemandPage(uint64_t address)
{
    const uint64_t base = address & ~static_cast<uint64_t>(
                                        static_cast<uint32_t>(sim_page_size - 1));
    // Bases above 4 GiB never get a page; cutting them to 32 bits would only
    // create an unrelated low page.
    if (base > 0xFFFFFFFFull || FindPageData(base) != nullptr)
        return;
    uint8_t *data = AllocatePage(address);
    if (data && sim_state.debugflags[DF_demand_alloc_data] &&
        page_store_devices.DemandLoadPage)
        page_store_devices.DemandLoadPage(data, base);
}

int32_t AllocateRange(uint32_t address, int32_t length)
{
    const int64_t page = static_cast<uint32_t>(sim_page_size);
    int64_t len = length;
    len += page - (len % page);
    const uint32_t misalign = static_cast<uint32_t>(address % page);
    if (misalign != 0) {
        len += misalign;
        address -= misalign;
    }
    while (len > 0) {
        // A page refused (the memory's ceiling, said once) ends the range:
        // the pages after it would only say so again.
        if (!GetOrAllocatePage(address))
            return -1;
        // The top page of the address space is the last: a range that
        // reaches it goes on at no address 0.
        if (address > 0xFFFFFFFFu - static_cast<uint32_t>(page))
            break;
        address += static_cast<uint32_t>(page);
        len -= page;
    }
    return 0;
}

// ---- physical accesses ----

int32_t ReadPhysMem64(uint32_t, uint64_t address, MemAccessUnit *unit)
{
    return read_phys_ep<true>(address, unit, true);
}

int32_t ReadPhysMem(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    return read_phys_ep<false>(address, unit, true);
}

int32_t WritePhysMem64(uint32_t, uint64_t address, MemAccessUnit *unit)
{
    return write_phys_ep<true>(address, unit, true);
}

int32_t WritePhysMem(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    return write_phys_ep<false>(address, unit, true);
}

int32_t ReadPhysMemNoPeripheral64(uint64_t address, MemAccessUnit *unit)
{
    return read_phys<true>(address, unit, true);
}

int32_t ReadPhysMemNoPeripheral32(uint32_t address, MemAccessUnit *unit)
{
    return read_phys<false>(address, unit, true);
}

int32_t WritePhysMemNoPeripheral64(uint64_t address, MemAccessUnit *unit)
{
    return write_phys<true>(address, unit, true);
}

int32_t WritePhysMemNoPeripheral32(uint32_t address, MemAccessUnit *unit)
{
    return write_phys<false>(address, unit, true);
}
