// Volatile tags, volatile regions and barrier tests.
#include "objfile/volcheck.h"

#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gensort.h"
#include "base/genstr.h"

// Keeps three independent sets of data for checking a running program: text tags by address,
// volatile memory regions, and barrier test sections. Tags and regions can be loaded from section
// bytes, which the readers convert in place to host word order before parsing. Region and barrier
// checks stay idle until a program counter matching the set start address arms them, and they then
// remain armed until cleared. Accesses passed in after that are compared with the regions or
// collected per barrier section. All state is process-wide and has no locking, so calls must not
// overlap between threads.
bool voltags_present = false;
bool volregions_present = false;
bool barriertests_present = false;

// ---------------------------------------------------------------------------
// Tags.

namespace {

struct TagEntry {
    uint64_t address;
    TagEntry *chain;  // same bucket, newer first
    TagEntry *next;   // every entry
    char text[VOLTAG_TEXT_MAX];
};

// Lives for the whole process; its destructor empties it at exit. The C
// runtime's allocator is used so that release at exit is not affected by
// the allocation hooks being switched off.
struct TagTable {
    // The bucket count is zero or a power of two, because buckets are picked by masking the hash
    // with bucket_count - 1.
    TagEntry **buckets = nullptr;
    uint64_t bucket_count = 0;
    uint64_t count = 0;
    TagEntry *all = nullptr;

    ~TagTable()
    {
        clear();
        std::free(buckets);
        buckets = nullptr;
        bucket_count = 0;
    }

    // Walks the list of all entries rather than the buckets, so each entry is freed exactly once.
    // The bucket array is kept at its size and only zeroed, ready for the next inserts.
    void clear()
    {
        for (TagEntry *e = all; e;) {
            TagEntry *next = e->next;
            std::free(e);
            e = next;
        }
        all = nullptr;
        count = 0;
        if (buckets)
            std::memset(buckets, 0, bucket_count * sizeof *buckets);
    }

    static uint64_t hash(uint64_t address)
    {
        // Only the low 32 bits of the address take part. Addresses that differ only above them
        // share a bucket, which is why find compares the full address.
        uint64_t k = static_cast<uint32_t>(address);
        k += ~(k << 15);
        k ^= k >> 10;
        k += k << 3;
        k ^= k >> 6;
        k += ~(k << 11);
        k ^= k >> 16;
        return k;
    }

    // Grows (or creates) the bucket array and rehashes every entry.
    void resize(uint64_t new_count)
    {
        auto **grown = static_cast<TagEntry **>(std::calloc(new_count, sizeof(TagEntry *)));
        if (!grown)
            gen_fatal(3, "Out of memory");
        std::free(buckets);
        buckets = grown;
        bucket_count = new_count;
        // Rehash oldest first so that each chain stays newest first.
        // all is newest first: stack it up (through chain) to insert the
        // oldest first.
        TagEntry *order = nullptr;
        // Pushing from newest to oldest leaves the oldest on top of the stack. The next links must
        // stay untouched here, since they alone still reach every entry once the old buckets are
        // freed.
        for (TagEntry *e = all; e;) {
            TagEntry *next = e->next;
            e->chain = order;  // temporary reversed list through chain
            order = e;
            e = next;
        }
        while (order) {
            TagEntry *e = order;
            order = e->chain;
            // Popped oldest first and put at the head of its chain, so the newest entry for an
            // address ends up in front, where find meets it first.
            uint64_t b = hash(e->address) & (bucket_count - 1);
            e->chain = buckets[b];
            buckets[b] = e;
        }
    }

    // Adds without looking for an existing entry: a second tag for the same address hides the
    // first, which stays allocated until clear. The text must already be known to fit, as it is
    // copied unchecked.
    bool insert(uint64_t address, const char *text)
    {
        if (!buckets)
            resize(32);
        else if (count * 4 > 3 * bucket_count)
            resize(bucket_count * 2);
        auto *e = static_cast<TagEntry *>(std::calloc(1, sizeof(TagEntry)));
        if (!e)
            return false;
        e->address = address;
        std::strcpy(e->text, text);
        uint64_t b = hash(address) & (bucket_count - 1);
        e->chain = buckets[b];
        buckets[b] = e;
        e->next = all;
        all = e;
        ++count;
        return true;
    }

    const TagEntry *find(uint64_t address) const
    {
        if (!buckets)
            return nullptr;
        for (const TagEntry *e = buckets[hash(address) & (bucket_count - 1)]; e; e = e->chain) {
            if (e->address == address)
                return e;
        }
        return nullptr;
    }
};

TagTable tag_table;

}  // namespace

void voltag_clear(void)
{
    tag_table.clear();
}

int32_t voltag_insert(uint64_t address, const char *text, int32_t verbose)
{
    if (!text)
        text = "";
    // The limit includes the terminator, so the longest accepted text has VOLTAG_TEXT_MAX - 1
    // characters. This check is what makes the copy in the table's insert fit.
    if (std::strlen(text) >= VOLTAG_TEXT_MAX) {
        gen_eprintf("Error: volatile tag exceeds maximum expected length\n");
        gen_eprintf("\ttag: %s\n", text);
        return -1;
    }
    if (!tag_table.insert(address, text)) {
        gen_eprintf("Error: unable to insert voltag.\n");
        return -1;
    }
    if (verbose) {
        gen_eprintf("0x%I64x:\t", address);
        voltag_print(address);
    }
    return 0;
}

// The text returned belongs to the table and is valid only until the next voltag_clear. Null means
// no tag.
const char *voltag_find(uint64_t address)
{
    const TagEntry *e = tag_table.find(address);
    return e ? e->text : nullptr;
}

void voltag_print(uint64_t address)
{
    if (const char *text = voltag_find(address))
        gen_eprintf("%s", text);
}

namespace {

uint32_t WordAt(const uint8_t *data, uint64_t offset)
{
    uint32_t w;
    std::memcpy(&w, data + offset, 4);
    return w;
}

// Each 4-byte word from the target's byte order into the host's.
void WordsToHost(uint8_t *data, uint64_t size, bool big_endian)
{
    for (uint64_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t *b = data + i;
        uint32_t w = big_endian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                   uint32_t(b[2]) << 8 | b[3])
                                : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 |
                                   uint32_t(b[1]) << 8 | b[0]);
        std::memcpy(data + i, &w, 4);
    }
}

bool AllOnes(const uint8_t *data, uint64_t offset, uint64_t size)
{
    // Fewer than 8 remaining bytes never count as a marker, whatever they hold.
    if (offset + 8 > size)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (data[offset + i] != 0xFF)
            return false;
    }
    return true;
}

// An address of one or two words; two words are low word first once the
// words are in host order, unless the target is big-endian.
uint64_t AddressAt(const uint8_t *data, uint64_t offset, uint32_t bytes, bool big_endian)
{
    // Needs data already passed through WordsToHost. For the words 1 and 2, a big-endian target
    // gives 0x100000002 and a little-endian one 0x200000001.
    if (bytes == 4)
        return WordAt(data, offset);
    uint64_t w0 = WordAt(data, offset), w1 = WordAt(data, offset + 4);
    return big_endian ? (w0 << 32 | w1) : (w1 << 32 | w0);
}

}  // namespace

// Expects an 8-byte marker of 0xFF, then compilation units. Each unit has a word with the address
// width in bits, followed by entries of address and padded text, up to another marker or the end
// of the section. Returns null on success, otherwise a message; tags inserted before an error stay
// in the table.
const char *voltag_read_section(uint8_t *data, uint64_t size, bool big_endian, uint64_t pic_base,
                                bool verbose)
{
    // Tested before the table is cleared, so a misaligned section leaves the earlier tags in
    // place, while an empty one removes them.
    if (size % 4 != 0)
        return "Expected .qvxvoltag section to be properly aligned.";
    voltag_clear();
    if (size == 0) {
        if (verbose)
            gen_eprintf(".qvxvoltag section is empty.\n");
        return nullptr;
    }
    if (verbose)
        gen_eprintf("Reading .qvxvoltag section:\n");
    WordsToHost(data, size, big_endian);
    if (!AllOnes(data, 0, size))
        return "Expected -1 at the start of the .qvxvoltag section.\n";

    uint64_t at = 8;
    while (at < size) {
        // The width is stored in bits: 32 becomes 4 bytes and 64 becomes 8.
        uint32_t bytes = WordAt(data, at) / 8;
        at += 4;
        if (verbose)
            gen_eprintf("Beginning new compilation unit... addresses are %d bytes.\n",
                        static_cast<int32_t>(bytes));
        if (bytes != 4 && bytes != 8)
            return "Unexpected address size in .qvxvoltag section.";
        while (at < size) {
            // The marker has to be tested first, since its bytes would otherwise be taken for an
            // entry's address. It closes this unit, and the outer loop then expects the next
            // unit's width word.
            if (AllOnes(data, at, size)) {
                at += 8;
                break;
            }
            // An entry must hold its address and a terminated text.
            if (at + bytes >= size)
                return "Short read from .qvxvoltag section.";
            // Rebased by pic_base, then the lowest bit is dropped: 0x1001 with base 0x4000 is
            // stored as 0x5000. Lookups must use the even address.
            uint64_t address = (AddressAt(data, at, bytes, big_endian) + pic_base) & ~1ull;
            const char *text = reinterpret_cast<const char *>(data + at + bytes);
            uint64_t room = size - (at + bytes);
            // The search is bounded by the bytes left in the section, so a missing terminator
            // cannot lead the scan past the buffer.
            const void *end = std::memchr(text, 0, room);
            uint64_t length = end ? static_cast<uint64_t>(static_cast<const char *>(end) - text)
                                  : room;
            if (length + 1 > VOLTAG_TEXT_MAX)
                return "Volatile tag exceeded maximum expected length.";
            if (!end)
                return "Short read from .qvxvoltag section.";
            voltag_insert(address, text, verbose ? 1 : 0);
            // The text and its terminator are rounded up to whole words: "hello" takes 6 bytes,
            // padded to 8, so with a 4-byte address the entry is 12 bytes long. Since the section
            // size is a multiple of 4 too, the rounding cannot step past its end.
            at += bytes + ((length + 1 + 3) & ~3ull);
        }
    }
    if (verbose)
        gen_eprintf("End of section.\n");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Volatile regions.

namespace {

struct Region {
    uint64_t address;
    uint64_t size;
};

struct {
    Region *regions = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    uint64_t start_pc = ~0ull;
    uint64_t start_mask = 0;
    bool armed = false;
} volregions;

// Treats both ranges as half-open, so neighbours do not overlap: 4 bytes at 0x100 end at 0x104,
// and a range starting at 0x104 is separate.
bool Overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size)
{
    return a + a_size > b && b + b_size > a;
}

}  // namespace

// Also disarms the checks, so the start address has to be set and reached again. The capacity goes
// to zero with the array so that the next add allocates afresh.
void volregion_clear(void)
{
    gen_free_and_clear(&volregions.regions);
    volregions.count = 0;
    volregions.capacity = 0;
    volregions.start_pc = ~0ull;
    volregions.armed = false;
}

// Keeps the stored regions free of partial overlaps. An exact repeat is dropped silently; any
// other overlap is reported and the new region is not stored.
void volregion_add(uint64_t address, uint64_t size)
{
    for (int32_t i = 0; i < volregions.count; ++i) {
        const Region &r = volregions.regions[i];
        if (!Overlap(r.address, r.size, address, size))
            continue;
        if (r.address != address || r.size != size)
            gen_error("Non-equal overlapping volatile memory regions");
        return;
    }
    if (volregions.count == volregions.capacity) {
        int32_t grown = volregions.capacity ? volregions.capacity * 2 : 1;
        volregions.regions = static_cast<Region *>(
            gen_realloc_array(volregions.regions, grown, sizeof(Region)));
        volregions.capacity = grown;
    }
    volregions.regions[volregions.count++] = {address, size};
}

void volregion_set_start(uint64_t pc, uint64_t mask)
{
    volregions.start_pc = pc;
    volregions.start_mask = mask;
}

// Arms on an exact match or, with a non-zero mask, when the masked bits agree. With start 0x1234
// and mask 0xFFF0, a pc of 0x1238 arms as well, since both give 0x1230. Zero has to be excluded,
// as it would match every pc.
void volregion_check_pc(uint64_t pc)
{
    if (volregions.armed)
        return;
    if (pc == volregions.start_pc ||
        (volregions.start_mask != 0 &&
         (pc & volregions.start_mask) == (volregions.start_pc & volregions.start_mask)))
        volregions.armed = true;
}

bool volregion_armed(void)
{
    return volregions.armed;
}

// The mask is applied to the region addresses only, so the access address must already be in the
// same masked form. The callback sees each overlapping region before the coverage test, and a
// non-zero result ends the whole check, including the report for this region.
void volregion_check_access(uint64_t address, uint64_t size, uint64_t mask, int32_t is_write,
                            volregion_callback callback)
{
    if (!volregions.armed)
        return;
    for (int32_t i = 0; i < volregions.count; ++i) {
        const Region &r = volregions.regions[i];
        uint64_t region = mask ? (r.address & mask) : r.address;
        if (!Overlap(region, r.size, address, size))
            continue;
        if (callback && callback(region, static_cast<uint32_t>(r.size), is_write) != 0)
            return;
        // An access covering the whole region is accepted, even if it is wider. For a 4-byte
        // region at 0x100, 8 bytes at 0x100 pass, while 2 bytes at 0x102 are reported as partial.
        if (address <= region && address + size >= region + r.size)
            continue;
        gen_eprintf("Partial access of volatile memory region\naccess adr=0x%I64x, access "
                    "size=%I64d\nregion adr=0x%I64x, region size=%I64d\n",
                    address, size, region, r.size);
    }
}

int32_t volregion_count(void)
{
    return volregions.count;
}

// Regions are numbered in the order they were added. On a bad index the outputs are left
// unwritten.
bool volregion_get(int32_t index, uint64_t *address, uint64_t *size)
{
    if (index < 0 || index >= volregions.count)
        return false;
    *address = volregions.regions[index].address;
    *size = volregions.regions[index].size;
    return true;
}

// Parses word-based records: tag 1 gives the address width in bytes and a start address; tags 2
// and 3 give a region's address and size. Returns null on success, otherwise a message, with the
// regions added so far kept.
const char *volinfo_read_section(uint8_t *data, uint64_t size, bool big_endian, uint64_t pic_base,
                                 uint64_t pid_base)
{
    // Returns before anything is cleared, so an empty section leaves existing regions and the
    // armed state as they are.
    if (size == 0)
        return nullptr;
    if (size % 4 != 0)
        return "Size of .qvxvolinfo section should be a multiple of 4 bytes.";
    volregion_clear();
    WordsToHost(data, size, big_endian);
    const uint64_t words = size / 4;
    auto word = [&](uint64_t i) { return WordAt(data, i * 4); };
    uint32_t address_bytes = 0;
    uint64_t i = 0;
    while (i < words) {
        uint32_t tag = word(i);
        if (tag == 1) {
            if (i + 1 >= words)
                return "Incomplete or corrupted .qvxvolinfo section";
            uint32_t bytes = word(i + 1);
            if (bytes != 4 && bytes != 8)
                return "Invalid address size in .qvxvolinfo section";
            // Tag 1 may occur again, but only with the same width; the last start address then
            // holds.
            if (address_bytes != 0 && bytes != address_bytes)
                return "Change in address size in .qvxvolinfo section";
            address_bytes = bytes;
            uint64_t n = bytes / 4;
            // A record takes 2 + n words: 3 with 4-byte addresses, 4 with 8-byte ones. Checking
            // the total first keeps the address read inside the buffer.
            if (i + 2 + n > words)
                return "Incomplete or corrupted .qvxvolinfo section";
            uint64_t start = AddressAt(data, (i + 2) * 4, bytes, big_endian);
            volregion_set_start(start + pic_base, 0);
            i += 2 + n;
        } else if (tag == 2 || tag == 3) {
            // Without an earlier tag 1 the length of this record is unknown, so it cannot be
            // parsed or skipped.
            if (address_bytes == 0)
                return "Address size not initialized in .qvxvolinfo section";
            uint64_t n = address_bytes / 4;
            if (i + 1 + n + 1 > words)
                return "Incomplete or corrupted .qvxvolinfo section";
            uint64_t address = AddressAt(data, (i + 1) * 4, address_bytes, big_endian);
            // Only tag 2 addresses are moved by pid_base; those of tag 3 are used as stored.
            if (tag == 2)
                address += pid_base;
            int32_t region_size = static_cast<int32_t>(word(i + 1 + n));
            volregion_add(address, static_cast<uint64_t>(static_cast<int64_t>(region_size)));
            i += 2 + n;
        } else {
            return "Unknown tag in .qvxvolinfo section";
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Barrier tests.

namespace {

struct Access {
    uint64_t address;
    uint64_t length;
    int32_t is_write;
    Access *next;
};

// Covers start up to but not including end. The name and the access list are owned by the section;
// tail lets accesses be appended in the order they happened.
struct BarrierSection {
    uint64_t start;
    uint64_t end;
    char *name;
    Access *head;
    Access *tail;
};

// Only the section at index current can hold pending accesses; -1 means none has been hit yet. As
// current is an index, anything that reorders the array must find it again.
struct {
    BarrierSection *sections = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    bool sorted = false;
    int32_t current = -1;
    uint64_t start_pc = ~0ull;
    uint64_t start_mask = 0;
    bool armed = false;
} barriers;

// Empties the list as it prints, so printing the same section again reports only accesses recorded
// since.
void PrintAndRelease(BarrierSection &s)
{
    for (Access *a = s.head; a;) {
        Access *next = a->next;
        gen_eprintf("%I64d byte %s section %s\n", a->length, a->is_write ? "write to" : "read from",
                    s.name ? s.name : "");
        gen_free_hook(a);
        a = next;
    }
    s.head = s.tail = nullptr;
}

void ReleaseAccesses(BarrierSection &s)
{
    for (Access *a = s.head; a;) {
        Access *next = a->next;
        gen_free_hook(a);
        a = next;
    }
    s.head = s.tail = nullptr;
}

int32_t CompareStart(void *, const void *a, const void *b)
{
    uint64_t x = static_cast<const BarrierSection *>(a)->start;
    uint64_t y = static_cast<const BarrierSection *>(b)->start;
    // Compared rather than subtracted, because a 64-bit difference would not fit the 32-bit
    // result.
    return x < y ? -1 : (x > y ? 1 : 0);
}

void SortSections(void)
{
    bool had_current = barriers.current >= 0;
    // Sorting moves the sections, so the current one is remembered by its start address, which the
    // duplicate test below proves unique.
    uint64_t current_start = had_current ? barriers.sections[barriers.current].start : 0;
    gen_sort(nullptr, barriers.sections, static_cast<uint64_t>(barriers.count),
             sizeof(BarrierSection), CompareStart, nullptr);
    // After sorting, equal starts are neighbours, so comparing each section with the one before
    // finds every duplicate.
    for (int32_t i = 1; i < barriers.count; ++i) {
        if (barriers.sections[i].start == barriers.sections[i - 1].start)
            gen_fatal(1, "found two .qvxbarriertest sections with same start addr");
    }
    if (had_current) {
        barriers.current = -1;
        for (int32_t i = 0; i < barriers.count; ++i) {
            if (barriers.sections[i].start == current_start) {
                barriers.current = i;
                break;
            }
        }
        if (barriers.current < 0)
            gen_fatal(1, "error while sorting .qvxbarriertest sections");
    }
    barriers.sorted = true;
}

}  // namespace

// Pending accesses are released without being printed; call barriertest_flush first if they are to
// be reported.
void barriertest_clear(void)
{
    for (int32_t i = 0; i < barriers.count; ++i) {
        ReleaseAccesses(barriers.sections[i]);
        gen_free_and_clear(&barriers.sections[i].name);
    }
    gen_free_and_clear(&barriers.sections);
    barriers.count = 0;
    barriers.capacity = 0;
    barriers.sorted = false;
    barriers.current = -1;
    barriers.start_pc = ~0ull;
    barriers.armed = false;
}

// Empty sections are ignored. Growing the array copies the sections, but their lists and names are
// separate allocations, so the pointers stay good. Appending does not shift current either.
void barriertest_add(uint64_t start, uint64_t end, const char *name)
{
    if (start == end)
        return;
    if (barriers.count == barriers.capacity) {
        int32_t grown = barriers.capacity ? barriers.capacity * 2 : 1;
        barriers.sections = static_cast<BarrierSection *>(
            gen_realloc_array(barriers.sections, grown, sizeof(BarrierSection)));
        barriers.capacity = grown;
    }
    barriers.sections[barriers.count++] = {start, end, gen_strdup(name ? name : ""), nullptr,
                                           nullptr};
    // Sorting is put off until the next recorded access, so a run of adds costs a single sort.
    barriers.sorted = false;
}

void barriertest_set_start(uint64_t pc, uint64_t mask)
{
    barriers.start_pc = pc;
    barriers.start_mask = mask;
}

void barriertest_check_pc(uint64_t pc)
{
    if (barriers.armed)
        return;
    if (pc == barriers.start_pc ||
        (barriers.start_mask != 0 &&
         (pc & barriers.start_mask) == (barriers.start_pc & barriers.start_mask)))
        barriers.armed = true;
}

bool barriertest_armed(void)
{
    return barriers.armed;
}

int32_t barriertest_count(void)
{
    return barriers.count;
}

// Splits an access among the sections it touches and drops bytes outside them. With sections
// 0x100-0x108 and 0x108-0x110, 8 bytes at 0x104 become 4 bytes in each. Moving to the second
// section prints and empties the first.
void barriertest_record_access(uint64_t address, uint64_t size, int32_t is_write)
{
    if (!barriers.armed)
        return;
    if (!barriers.sorted)
        SortSections();
    uint64_t a = address;
    const uint64_t e = address + size;
    for (int32_t i = 0; i < barriers.count; ++i) {
        BarrierSection &s = barriers.sections[i];
        if (s.end <= a)
            continue;
        // Relies on the sort by start: no later section can begin before the access ends.
        if (s.start >= e)
            break;
        uint64_t begin = a > s.start ? a : s.start;
        uint64_t end = e < s.end ? e : s.end;
        if (barriers.current >= 0 && barriers.current != i)
            PrintAndRelease(barriers.sections[barriers.current]);
        auto *piece = static_cast<Access *>(gen_calloc_hook(1, sizeof(Access)));
        *piece = {begin, end - begin, is_write, nullptr};
        if (s.tail)
            s.tail->next = piece;
        else
            s.head = piece;
        s.tail = piece;
        barriers.current = i;
        // What is left of the access starts after this piece, so these bytes are not counted again
        // for the next section.
        a = end;
    }
}

// Needed after the last access, because a section is otherwise printed only when another one is
// hit. The current section stays selected, so a second call prints nothing new.
void barriertest_flush(void)
{
    if (barriers.current >= 0 && barriers.current < barriers.count)
        PrintAndRelease(barriers.sections[barriers.current]);
}
