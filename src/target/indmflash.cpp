// Flash device: chip table, set-up, array, data lines and bus cycles.
#include "target/indmflash.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/genalloc.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "sim/simoptions.h"
#include "sim/simsupport.h"
#include "target/kernelimage.h"
#include "target/pagestore.h"

// Models a bank of parallel flash chips as one global record that the code here shares with the
// command sets. Set-up turns a table row into query and identifier tables, obtains the byte array
// and raises the enabled flag as its last act, so an abandoned set-up leaves the bus functions
// idle. A read cycle runs the family's handler at each offset and then gathers the chips' data
// lines into the access unit. A write cycle goes the other way: the lines are loaded first,
// because the handler is passed only an offset.
FlashDevice flash_device;

namespace {

constexpr uint32_t KB = 1024;

// Identifier words past word 1.
#define NO_EXTRA {}, 0

// Columns follow FlashPart. Regions are listed from the lowest chip address upwards, except in a
// row with top_boot set, which RegionAt walks backwards. The counts after the region and
// extra-word lists must match the entries, since the loops run to the counts and not to the ends
// of the arrays.
const FlashPart kParts[] = {
    {"I28F128J3A", FLASH_INTEL, 0x0089, 0x0018, 128, 24, 2, 8, 10, false, false, false, 0x0001,
     {{128, 128 * KB}}, 1, NO_EXTRA},
    {"I28F128J3_broken", FLASH_INTEL, 0x0089, 0x0018, 32, 24, 2, 8, 10, true, false, false,
     0x0001, {{128, 128 * KB}}, 1, NO_EXTRA},
    {"I28F640J3A", FLASH_INTEL, 0x0089, 0x0017, 128, 23, 2, 8, 10, false, false, false, 0x0001,
     {{64, 128 * KB}}, 1, NO_EXTRA},
    {"I28F256J3A", FLASH_INTEL, 0x0089, 0x001D, 144, 25, 2, 8, 10, false, false, false, 0x0001,
     {{256, 128 * KB}}, 1, NO_EXTRA},
    {"I28F640C3B", FLASH_INTEL, 0x0089, 0x88CD, 144, 23, 1, 5, 10, false, false, true, 0x0003,
     {{8, 8 * KB}, {127, 64 * KB}}, 2, NO_EXTRA},
    {"LH28F160S5", FLASH_INTEL, 0x00B0, 0x00D0, 8, 21, 2, 3, 10, false, false, false, 0x0001,
     {{32, 64 * KB}}, 1, {{3, 0x0002}}, 1},
    {"Am29LV256M", FLASH_AMD, 0x0001, 0x007E, 192, 25, 2, 7, 10, false, false, false, 0x0002,
     {{512, 64 * KB}}, 1, NO_EXTRA},
    {"Am29DL164DT", FLASH_AMD, 0x0001, 0x2233, 192, 21, 2, 4, 10, false, true, false, 0x0002,
     {{8, 8 * KB}, {31, 64 * KB}}, 2, NO_EXTRA},
    {"Am29DL640H", FLASH_AMD, 0x0001, 0x227E, 192, 23, 2, 3, 9, false, false, false, 0x0002,
     {{8, 8 * KB}, {126, 64 * KB}, {8, 8 * KB}}, 3, NO_EXTRA},
    {"Am29LV800DT", FLASH_AMD, 0x0001, 0x22DA, 8, 20, 2, 4, 10, true, false, false, 0x0002,
     {{15, 64 * KB}, {1, 32 * KB}, {2, 8 * KB}, {1, 16 * KB}}, 4, NO_EXTRA},
    {"Am29LV160DB", FLASH_AMD, 0x0001, 0x2249, 8, 21, 2, 4, 10, false, false, false, 0x0002,
     {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {31, 64 * KB}}, 4, NO_EXTRA},
    {"Am29LV652D", FLASH_AMD, 0x0001, 0x0093, 8, 23, 0, 4, 10, false, false, false, 0x0002,
     {{128, 64 * KB}}, 1, NO_EXTRA},
    {"Am29PDL128G", FLASH_AMD, 0x0001, 0x227E, 44, 24, 5, 4, 10, false, false, false, 0x0002,
     {{8, 8 * KB}, {254, 64 * KB}, {8, 8 * KB}}, 3, {{14, 0x000D}, {15, 0x0000}}, 2},
    {"Am29LV116DB", FLASH_AMD, 0x0001, 0x004C, 8, 21, 0, 4, 10, false, false, false, 0x0002,
     {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {31, 64 * KB}}, 4, NO_EXTRA},
    {"Am29LV400BB", FLASH_AMD, 0x0001, 0x22BA, 8, 19, 2, 4, 10, true, false, false, 0x0002,
     {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {7, 64 * KB}}, 4, NO_EXTRA},
    {"S29GL256N", FLASH_AMD, 0x0001, 0x227E, 44, 25, 2, 7, 10, false, false, false, 0x0002,
     {{256, 128 * KB}}, 1, {{14, 0x2222}, {15, 0x2201}}, 2},
    {"S29WS256N", FLASH_AMD, 0x0001, 0x227E, 44, 25, 1, 6, 10, false, false, false, 0x0002,
     {{4, 32 * KB}, {254, 128 * KB}, {4, 32 * KB}}, 3,
     {{3, 0x0083}, {4, 0x0083}, {5, 0x0083}, {6, 0x0083}, {7, 0x0083}, {8, 0x0083},
      {9, 0x0083}, {10, 0x0083}, {11, 0x0083}, {12, 0x0083}, {13, 0x0083}, {14, 0x2230},
      {15, 0x2200}},
     13},
    {"M29W320DB", FLASH_AMD, 0x0020, 0x22CB, 8, 22, 2, 4, 10, false, false, false, 0x0002,
     {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {63, 64 * KB}}, 4, NO_EXTRA},
    {"AT49BV4096A", FLASH_AMD5555, 0x001F, 0x0092, 8, 19, 1, 5, 13, true, false, false, 0x0002,
     {{1, 16 * KB}, {2, 16 * KB}, {1, 464 * KB}}, 3, NO_EXTRA},
    {"AT49BV162A", FLASH_AMD5555, 0x001F, 0x00C0, 8, 21, 2, 4, 10, false, false, false, 0x0002,
     {{31, 64 * KB}, {8, 8 * KB}}, 2, NO_EXTRA},
    {"AT49BV802A", FLASH_AMD5555, 0x001F, 0x00C1, 8, 20, 2, 4, 10, false, false, false, 0x0002,
     {{15, 64 * KB}, {8, 8 * KB}}, 2, NO_EXTRA},
    {"AT49BV1614A", FLASH_AMD5555, 0x001F, 0x00C0, 8, 21, 2, 4, 10, true, false, false, 0x0002,
     {{8, 8 * KB}, {31, 64 * KB}}, 2, NO_EXTRA},
    {"SST39VF800A", FLASH_AMD5555, 0x00BF, 0x2781, 8, 20, 1, 4, 4, false, false, false, 0x0701,
     {{256, 4 * KB}, {16, 64 * KB}}, 2, NO_EXTRA},
    {"TC58FVB160AFT", FLASH_AMD, 0x0098, 0x0043, 8, 21, 2, 4, 10, false, false, false, 0x0002,
     {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {31, 64 * KB}}, 4, NO_EXTRA},
    {"TC58FVM6B2A", FLASH_AMD, 0x0098, 0x0058, 8, 23, 2, 4, 10, false, false, false, 0x0002,
     {{8, 8 * KB}, {127, 64 * KB}}, 2, NO_EXTRA},
};
#undef NO_EXTRA

// Taken when the option's base is 0, so a base of 0 cannot be asked for. It leaves 8 MB up to the
// top of the 32-bit address space.
constexpr uint32_t kDefaultBase = 0xFF800000u;

int64_t MonotonicMicroseconds(void)
{
    // The monotonic clock does not jump when the wall clock is set, so a chip's busy_until stays
    // comparable with later readings.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int32_t HostRandom(void)
{
    // The mask cuts the host's RAND_MAX down to the 15 bits that FlashEraseTime scales by 32767.
    return std::rand() & 0x7FFF;
}

void Tell(const char *text)
{
    SimPrintError(text);
}

bool BigEndian(void)
{
    return GetTargetByteOrder() != 0;
}

// A lane index modulo the chip count (a lane below chip 0 wraps to the
// last chip).
uint32_t Lane(int64_t chip)
{
    // The chip number is signed and 64 bits wide so that a step below 0 stays negative. C++
    // remainders keep that sign, hence the second modulo: with two chips, -1 gives -1, then 1.
    const int64_t n = flash_device.chip_count;
    return (uint32_t)(((chip % n) + n) % n);
}

// The query data in the layout of the Common Flash Interface, from what the
// row says of the part. Words the row does not give stay 0.
void BuildQueryTable(const FlashPart *p, uint16_t *cfi)
{
    // Each word carries one byte of information, and wider numbers are split low byte first. The
    // device also reads its own timing and size back from this table (words 0x1F, 0x21 and 0x27),
    // so it must be filled before FlashSize or the time functions are used.
    std::memset(cfi, 0, FLASH_CFI_WORDS * sizeof *cfi);
    cfi[0x10] = 0x0051;
    cfi[0x11] = 0x0052;
    cfi[0x12] = 0x0059;
    cfi[0x13] = p->command_set_code & 0xFF;
    cfi[0x14] = p->command_set_code >> 8;
    cfi[0x1F] = p->program_exponent;
    cfi[0x21] = p->erase_exponent;
    cfi[0x27] = (uint16_t)p->size_exponent;
    cfi[0x28] = p->interface_code & 0xFF;
    cfi[0x29] = p->interface_code >> 8;
    cfi[0x2C] = (uint16_t)p->region_count;
    for (uint32_t r = 0; r < p->region_count; ++r) {
        // The block count is stored less one and the block size in units of 256 bytes. For 128
        // blocks of 128 KB the four words are 0x7F, 0x00, 0x00, 0x02. Four regions fill words 0x2D
        // to 0x3C.
        const uint32_t count = p->regions[r].blocks - 1;
        const uint32_t units = p->regions[r].block_size / 256;
        cfi[0x2D + 4 * r] = count & 0xFF;
        cfi[0x2E + 4 * r] = (count >> 8) & 0xFF;
        cfi[0x2F + 4 * r] = units & 0xFF;
        cfi[0x30 + 4 * r] = (units >> 8) & 0xFF;
    }
    // The parts whose identifier codes sit in their query table.
    if (p->id_bytes >= 128) {
        cfi[0] = p->manufacturer;
        cfi[1] = p->device;
    }
}

// Gives back the array the way it was obtained: a mapped file is unmapped and never passed to the
// free hook, since the array then points into the mapping. Pointers are nulled afterwards, so a
// second call finds nothing to release.
void FreeArray(void)
{
    FlashDevice &d = flash_device;
    if (d.mapping) {
        gen_unmap(static_cast<gen_mapping *>(d.mapping));
        d.mapping = nullptr;
    } else if (d.array) {
        gen_free_hook(d.array);
    }
    d.array = nullptr;
    for (FlashChip &c : d.chip) {
        if (c.locks)
            gen_free_hook(c.locks);
        c.locks = nullptr;
    }
}

// The array of size bytes, from the allocation hook or the backing file.
uint8_t *ObtainArray(uint32_t size)
{
    const char *file = flash_options.file;
    if (!file || !*file) {
        uint8_t *a = static_cast<uint8_t *>(gen_calloc_hook(size, 1));
        // An erased flash cell reads as 1, so the zeros from the allocation are overwritten.
        if (a)
            std::memset(a, 0xFF, size);
        return a;
    }
    bool created = false;
    struct stat st;
    if (stat(file, &st) == 0) {
        if ((uint64_t)st.st_size != size) {
            Tell("Flash file is of wrong size.\n");
            return nullptr;
        }
    } else {
        FILE *f = std::fopen(file, "wb");
        if (!f) {
            Tell("Could not map flash file.\n");
            return nullptr;
        }
        // Writing one byte at the last offset stretches the new file to its full size, which the
        // mapping needs.
        if (std::fseek(f, (long)size - 1, SEEK_SET) != 0) {
            std::fclose(f);
            Tell("Cannot seek in flash file.\n");
            return nullptr;
        }
        // The flush makes a full disk or similar failure show here, before the file is mapped.
        if (std::fputc(0, f) == EOF || std::fflush(f) != 0) {
            std::fclose(f);
            Tell("Cannot write to flash file.\n");
            return nullptr;
        }
        std::fclose(f);
        created = true;
    }
    gen_mapping *mapping = nullptr;
    uint8_t *a = static_cast<uint8_t *>(gen_map_file(file, size, 0, 0, &mapping));
    if (!a) {
        Tell("Could not map flash file.\n");
        return nullptr;
    }
    // Recording the mapping is what makes FreeArray unmap the array instead of freeing it.
    flash_device.mapping = mapping;
    if (created)
        std::memset(a, 0xFF, size);
    return a;
}

} // namespace

int64_t (*flash_clock_us)(void) = MonotonicMicroseconds;
int32_t (*flash_random)(void) = HostRandom;

// Lengths are compared first so that a prefix does not match: "Am29LV160" does not find
// "Am29LV160DB". The result points into the static table and stays valid for the whole run.
const FlashPart *FlashFindPart(const char *name)
{
    if (!name)
        return nullptr;
    for (const FlashPart &p : kParts) {
        if (std::strlen(p.name) == std::strlen(name) &&
            gen_strncaseequal(p.name, name, std::strlen(name)))
            return &p;
    }
    return nullptr;
}

void FlashRelease(void)
{
    // The array and lock tables must go first, because clearing the record wipes the only pointers
    // to them. The cleared record has no part and is not enabled.
    FreeArray();
    std::memset(&flash_device, 0, sizeof flash_device);
}

// Each early return below leaves the device disabled, and since the reinit request is already
// cleared, later accesses do not retry the set-up until the option is armed again.
void FlashInit(void)
{
    FlashRelease();
    FlashDevice &d = flash_device;
    flash_options.reinit = false;
    d.base = flash_options.base ? flash_options.base : kDefaultBase;
    d.bus_width = flash_options.bus_width ? (uint32_t)flash_options.bus_width : 16;
    d.chip_width = flash_options.chip_width ? (uint32_t)flash_options.chip_width : 16;
    d.align = flash_options.align ? (uint32_t)flash_options.align : 8;
    const char *name = flash_options.chip;
    // Without a chip name the default part is used on a 16-bit bus, whatever widths the options
    // gave; base and alignment still come from the options.
    if (!name || !*name) {
        name = "I28F128J3A";
        d.bus_width = 16;
        d.chip_width = 16;
    }
    // A 32-bit bus with 16-bit chips gives 2. An 8-bit bus with 16-bit chips gives 0 and a 64-bit
    // bus with 8-bit chips gives 8; both fall back to one chip.
    d.chip_count = d.bus_width / d.chip_width;
    if (d.chip_count < 1 || d.chip_count > FLASH_MAX_CHIPS)
        d.chip_count = 1;
    d.query_allowed = true;
    std::srand((unsigned)std::time(nullptr));

    const FlashPart *p = FlashFindPart(name);
    if (!p)
        return;
    d.part = p;
    BuildQueryTable(p, d.cfi);
    // With a long identifier table both modes read the same words, so id simply points at the
    // query data. Otherwise the part gets its own table holding the two codes and the listed extra
    // words.
    if (p->id_bytes >= 128) {
        d.id = d.cfi;
    } else {
        d.id = d.id_own;
        d.id_own[0] = p->manufacturer;
        d.id_own[1] = p->device;
        for (uint32_t i = 0; i < p->extra_id_count; ++i)
            d.id_own[p->extra_id[i].index] = p->extra_id[i].value;
    }
    d.id_bytes = p->id_bytes;
    d.query_allowed = !p->no_query;
    d.top_boot = p->top_boot;
    // This part gets four varying words in its query table. Each is two 15-bit draws shifted by 1
    // and by 9, combined and cut to 16 bits, so bit 0 is always 0.
    if (std::strcmp(p->name, "M29W320DB") == 0) {
        for (uint32_t w = 0x60; w <= 0x63; ++w)
            d.cfi[w] = (uint16_t)((flash_random() << 1) ^ (flash_random() << 9));
    }

    // A part that is x16 only cannot run with 8-bit lanes, and one that is x8 only needs them. A
    // mismatch leaves the device disabled.
    if ((p->interface_code == 1 && d.chip_width == 8) ||
        (p->interface_code == 0 && d.chip_width != 8))
        return;

    d.size = FlashSize();
    // The end needs 64 bits: the default base 0xFF800000 plus a 16 MB part is 0x100800000, which
    // would wrap in 32.
    const uint64_t end = (uint64_t)d.base + d.size;
    // The ROM area of a kernel image (empty at 0xFE000000 otherwise).
    const uint32_t rom_start = kernel_image.rom_start, rom_limit = kernel_image.rom_limit;
    // The ranges overlap if the flash starts inside the ROM, or starts at or below the ROM's start
    // and reaches past it. This is only a message; set-up goes on.
    if ((d.base >= rom_start && d.base < rom_limit) || (d.base <= rom_start && end > rom_start))
        Tell("flash chip and flash ROM overlap, which is not currently supported.  The flash ROM "
             "will have precedence.\n");

    d.array = ObtainArray(d.size);
    if (!d.array)
        return;

    d.block_count = 0;
    for (uint32_t r = 0; r < p->region_count; ++r)
        d.block_count += p->regions[r].blocks;
    // All four chip slots are prepared, even when fewer chips are in use, so a lock lookup by chip
    // number finds a table in each slot.
    for (uint32_t c = 0; c < FLASH_MAX_CHIPS; ++c) {
        FlashChip &chip = d.chip[c];
        chip.state = FLASH_ARRAY;
        chip.status = 0x80;
        chip.lines = 0;
        chip.unlock = 0;
        chip.busy_until = 0;
        chip.locks = static_cast<uint8_t *>(gen_calloc_hook(d.block_count ? d.block_count : 1, 1));
        // FreeArray also returns the lock tables already handed out to earlier chips.
        if (!chip.locks) {
            FreeArray();
            return;
        }
        std::memset(chip.locks, p->locked_at_start ? 1 : 0, d.block_count ? d.block_count : 1);
    }
    d.enabled = true;
}

// Reads the exponent from the query table: 24 with two chips gives 2 * 16 MB = 32 MB. A total that
// does not fit in 32 bits is capped at 0xFFFFFFFF.
uint32_t FlashSize(void)
{
    const FlashDevice &d = flash_device;
    if (!d.part)
        return 0;
    const uint64_t size = ((uint64_t)1 << d.cfi[0x27]) * d.chip_count;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
}

bool FlashIsFlashAddress(uint32_t address)
{
    if (flash_options.reinit)
        FlashInit();
    const FlashDevice &d = flash_device;
    // Comparing the distance from the base avoids forming base + size, which can wrap past 4 GB.
    // The test before it keeps the subtraction from going below 0.
    return d.enabled && address >= d.base && address - d.base < d.size;
}

// ---------------------------------------------------------------------------
// Geometry, time and the array.

int64_t FlashNow(void)
{
    return flash_clock_us();
}

// Finds which chip drives the byte at a bus offset. With two 16-bit chips on a 32-bit bus, offset
// 6 is byte 2 of its bus word and so belongs to chip 1.
uint32_t FlashChipOf(uint32_t o)
{
    const FlashDevice &d = flash_device;
    return (o % (d.bus_width / 8)) / (d.chip_width / 8);
}

// All chips on the bus share one address, which advances once per full bus width: on a 32-bit bus,
// offsets 4 to 7 are all chip address 1.
uint32_t FlashChipAddress(uint32_t o)
{
    return o / (flash_device.bus_width / 8);
}

namespace {

// The regions of one chip in walking order.
const FlashRegion &RegionAt(uint32_t i)
{
    const FlashPart *p = flash_device.part;
    return p->regions[flash_device.top_boot ? p->region_count - 1 - i : i];
}

} // namespace

// Walks the regions, adding up bytes and block numbers. On Am29DL164DT with 16-bit lanes, chip
// address 0xF8000 is byte 0x1F0000, just past the 31 large blocks, so the answer is block 31. An
// address beyond the last region yields the block count, which FlashBlockLocked takes as not
// locked.
uint32_t FlashBlockOf(uint32_t a)
{
    const FlashDevice &d = flash_device;
    const uint64_t offset = (uint64_t)a * (d.chip_width / 8);
    uint64_t start = 0;
    uint32_t first = 0;
    for (uint32_t i = 0; i < d.part->region_count; ++i) {
        const FlashRegion &r = RegionAt(i);
        const uint64_t span = (uint64_t)r.blocks * r.block_size;
        if (offset < start + span)
            return first + (uint32_t)((offset - start) / r.block_size);
        start += span;
        first += r.blocks;
    }
    return first;
}

// The reverse of FlashBlockOf. A block number equal to the block count gives the end of the chip,
// which FlashEraseBlock relies on when it asks for the start of the block after the last.
uint32_t FlashBlockStart(uint32_t b)
{
    const FlashDevice &d = flash_device;
    const uint32_t chip_bytes = d.chip_width / 8;
    uint64_t start = 0;
    uint32_t first = 0;
    for (uint32_t i = 0; i < d.part->region_count; ++i) {
        const FlashRegion &r = RegionAt(i);
        if (b < first + r.blocks)
            return (uint32_t)((start + (uint64_t)(b - first) * r.block_size) / chip_bytes);
        start += (uint64_t)r.blocks * r.block_size;
        first += r.blocks;
    }
    return (uint32_t)(((uint64_t)1 << d.cfi[0x27]) / chip_bytes);
}

// Two to the exponent, in microseconds: 8 gives 256. The mask keeps the shift below the width of
// the type.
uint32_t FlashProgramTime(void)
{
    return 1u << (flash_device.cfi[0x1F] & 31);
}

// Scales the typical time by 900 to 1100 instead of 1000, turning milliseconds into microseconds
// with up to ten percent either way. Exponent 10 gives 921600 to 1126400.
uint32_t FlashEraseTime(void)
{
    const uint32_t r = (uint32_t)flash_random() & 0x7FFF;
    return (1u << (flash_device.cfi[0x21] & 31)) * (900 + r * 200 / 32767);
}

// For 16-bit chips the array keeps the high byte at the even offset, whatever the target's byte
// order; the lane helpers deal with that order. An odd offset is rounded down, and one outside the
// array reads as erased.
uint16_t FlashArrayRead(uint32_t o)
{
    const FlashDevice &d = flash_device;
    if (d.chip_width == 8)
        return o < d.size ? d.array[o] : 0xFF;
    o &= ~1u;
    if (o + 1 >= d.size)
        return 0xFFFF;
    return (uint16_t)((d.array[o] << 8) | d.array[o + 1]);
}

// Programming can only turn ones into zeros, hence the AND: 0xF0 programmed with 0x3C becomes
// 0x30. Getting ones back takes an erase.
void FlashArrayProgram(uint32_t o, uint16_t data)
{
    FlashDevice &d = flash_device;
    if (d.chip_width == 8) {
        if (o < d.size)
            d.array[o] &= (uint8_t)data;
        return;
    }
    o &= ~1u;
    if (o + 1 >= d.size)
        return;
    d.array[o] &= (uint8_t)(data >> 8);
    d.array[o + 1] &= (uint8_t)data;
}

// The block's bytes of that one chip: its chip addresses from the block
// start to the next block's start, each at its place among the chips.
void FlashEraseBlock(uint32_t chip, uint32_t block)
{
    FlashDevice &d = flash_device;
    const uint32_t bus_bytes = d.bus_width / 8;
    const uint32_t chip_bytes = d.chip_width / 8;
    const uint32_t first = FlashBlockStart(block);
    const uint32_t last = FlashBlockStart(block + 1);
    for (uint32_t a = first; a < last; ++a) {
        // Steps over the other chips' bytes. For chip 1 of two 16-bit chips, address a lies at
        // byte 4a + 2, and the two bytes of chip 0 before it stay as they are.
        const uint64_t o = (uint64_t)a * bus_bytes + (uint64_t)chip * chip_bytes;
        if (o + chip_bytes > d.size)
            break;
        std::memset(d.array + o, 0xFF, chip_bytes);
    }
}

bool FlashBlockLocked(uint32_t chip, uint32_t block)
{
    const FlashDevice &d = flash_device;
    return block < d.block_count && d.chip[chip].locks[block] != 0;
}

// ---------------------------------------------------------------------------
// Data lines.

namespace {

// Lanes of a halfword: the low byte's chip and the high byte's chip.
void Lanes16(uint32_t chip, uint32_t *c0, uint32_t *c1)
{
    if (BigEndian()) {
        *c0 = Lane((int64_t)chip + 1);
        *c1 = Lane((int64_t)*c0 - 1);
    } else {
        *c0 = Lane(chip);
        *c1 = Lane((int64_t)*c0 + 1);
    }
}

void Put16(uint32_t chip, uint16_t v)
{
    FlashDevice &d = flash_device;
    if (d.chip_width == 16) {
        d.chip[chip].lines = v;
        return;
    }
    uint32_t c0, c1;
    Lanes16(chip, &c0, &c1);
    d.chip[c0].lines = v & 0xFF;
    d.chip[c1].lines = v >> 8;
}

// Spreads a word over the chips, lowest part first. Big-endian targets start three chips up and
// walk down, so with four 8-bit chips 0x11223344 puts 0x44 on chip 3 and 0x11 on chip 0. Get32
// must use the same walk to reassemble it.
void Put32(uint32_t chip, uint32_t v)
{
    FlashDevice &d = flash_device;
    if (d.chip_width == 16) {
        uint32_t c0, c1;
        Lanes16(chip, &c0, &c1);
        d.chip[c0].lines = (uint16_t)v;
        d.chip[c1].lines = (uint16_t)(v >> 16);
        return;
    }
    const bool big = BigEndian();
    const int64_t c0 = big ? (int64_t)chip + 3 : chip;
    const int64_t s = big ? -1 : 1;
    for (int64_t k = 0; k < 4; ++k)
        d.chip[Lane(c0 + k * s)].lines = (v >> (8 * k)) & 0xFF;
}

uint32_t Get32(uint32_t chip)
{
    const FlashDevice &d = flash_device;
    if (d.chip_width == 16) {
        uint32_t c0, c1;
        Lanes16(chip, &c0, &c1);
        return d.chip[c0].lines | ((uint32_t)d.chip[c1].lines << 16);
    }
    const bool big = BigEndian();
    const int64_t c0 = big ? (int64_t)chip + 3 : chip;
    const int64_t s = big ? -1 : 1;
    uint32_t v = 0;
    for (int64_t k = 0; k < 4; ++k)
        v |= (uint32_t)(d.chip[Lane(c0 + k * s)].lines & 0xFF) << (8 * k);
    return v;
}

// Both AMD-style sets share one read handler and differ only in their writes. The part must be
// set, which holds once the device is enabled.
void (*ReadHandler(void))(uint32_t)
{
    return flash_device.part->commands == FLASH_INTEL ? FlashIntelRead : FlashAmdRead;
}

void (*WriteHandler(void))(uint32_t)
{
    switch (flash_device.part->commands) {
    case FLASH_INTEL:
        return FlashIntelWrite;
    case FLASH_AMD:
        return FlashAmdWrite;
    default:
        return FlashAmdWrite5555;
    }
}

} // namespace

uint16_t FlashGet16(uint32_t chip)
{
    const FlashDevice &d = flash_device;
    if (d.chip_width == 16)
        return d.chip[chip].lines;
    uint32_t c0, c1;
    Lanes16(chip, &c0, &c1);
    return (uint16_t)((d.chip[c0].lines & 0xFF) | ((d.chip[c1].lines & 0xFF) << 8));
}

// ---------------------------------------------------------------------------
// Bus cycles.

void FlashRead(uint32_t address, MemAccessUnit *unit)
{
    if (flash_options.reinit)
        FlashInit();
    FlashDevice &d = flash_device;
    if (!d.enabled)
        return;
    // The handler leaves its answer on the chip's lines, so lines are looked at only after the
    // call. An access of an unsupported size, or to a disabled device, leaves the unit's value as
    // it was.
    void (*read)(uint32_t) = ReadHandler();
    const uint32_t o = address - d.base;
    const uint32_t chip = FlashChipOf(o);
    const uint32_t size = unit->size;
    if (d.chip_width == 8) {
        if (size == 1) {
            read(o);
            unit->value = d.chip[chip].lines & 0xFF;
        } else if (size == 2) {
            read(o);
            read(o + 1);
            unit->value = FlashGet16(chip);
        } else if (size == 4 && d.chip_count == 2) {
            // A word needs two cycles on this 16-bit bus. The first half is collected before the
            // next reads, because the same two chips then overwrite their lines.
            read(o);
            read(o + 1);
            const uint32_t high = FlashGet16(chip);
            read(o + 2);
            read(o + 3);
            unit->value = (high << 16) | FlashGet16(FlashChipOf(o + 2));
        } else if (size == 4) {
            for (uint32_t k = 0; k < 4; ++k)
                read(o + k);
            unit->value = Get32(chip);
        } else {
            Tell("Access size not supported by flash simulator.\n");
        }
        return;
    }
    if (size == 1) {
        read(o);
        // A byte sits on one half of the sixteen lines: the upper half for an even offset on a
        // big-endian target, or for an odd one on a little-endian target.
        const bool high = BigEndian() ? (o & 1) == 0 : (o & 1) != 0;
        unit->value = high ? d.chip[chip].lines >> 8 : d.chip[chip].lines & 0xFF;
    } else if (size == 2) {
        read(o);
        unit->value = d.chip[chip].lines;
    } else if (size == 4 && d.bus_width >= 32) {
        // Here the halves come from different chips, so both can be read before the lines are
        // gathered.
        read(o);
        read(o + 2);
        unit->value = Get32(chip);
    } else if (size == 4) {
        read(o);
        const uint32_t high = d.chip[chip].lines;
        read(o + 2);
        unit->value = (high << 16) | d.chip[FlashChipOf(o + 2)].lines;
    } else {
        Tell("Access size not supported by flash simulator.\n");
    }
}

void FlashWrite(uint32_t address, MemAccessUnit *unit)
{
    if (flash_options.reinit)
        FlashInit();
    FlashDevice &d = flash_device;
    if (!d.enabled)
        return;
    void (*write)(uint32_t) = WriteHandler();
    const uint32_t o = address - d.base;
    const uint32_t chip = FlashChipOf(o);
    const uint32_t size = unit->size;
    const uint64_t v = unit->value;
    if (size != 1 && size != 2 && size != 4) {
        Tell("Access size not supported by flash simulator.\n");
        return;
    }
    // The alignment is given in bits: 16 refuses odd offsets, while the default of 8 lets each
    // offset through. A refused write is dropped before it reaches a chip.
    if (o % (d.align / 8) != 0) {
        Tell("Unaligned flash memory access.\n");
        return;
    }
    if (d.chip_width == 8) {
        if (size == 1) {
            d.chip[chip].lines = v & 0xFF;
            write(o);
        } else if (size == 2) {
            Put16(chip, (uint16_t)v);
            write(o);
            write(o + 1);
        } else if (d.chip_count == 2) {
            // The second half is put on the lines only after both chips have taken the first,
            // since they are the same lines.
            Put16(chip, (uint16_t)(v >> 16));
            write(o);
            write(o + 1);
            Put16(FlashChipOf(o + 2), (uint16_t)v);
            write(o + 2);
            write(o + 3);
        } else if (d.chip_count == 4) {
            Put32(chip, (uint32_t)v);
            for (uint32_t k = 0; k < 4; ++k)
                write(o + k);
        }
        return;
    }
    if (size == 1) {
        const bool high = BigEndian() ? (o & 1) == 0 : (o & 1) != 0;
        // The unused half of the lines is driven as 0, so byte 0xAB on the upper half reaches the
        // chip as 0xAB00.
        d.chip[chip].lines = high ? (uint16_t)((v & 0xFF) << 8) : (uint16_t)(v & 0xFF);
        write(o);
    } else if (size == 2) {
        Put16(chip, (uint16_t)v);
        write(o);
    } else if (d.bus_width >= 32) {
        // Each half has its own chip, so the whole word can be set up before either write runs.
        Put32(chip, (uint32_t)v);
        write(o);
        write(o + 2);
    } else {
        // One 16-bit lane takes the word as two cycles, upper half first, reloading the lines in
        // between.
        Put16(chip, (uint16_t)(v >> 16));
        write(o);
        Put16(FlashChipOf(o + 2), (uint16_t)v);
        write(o + 2);
    }
}
