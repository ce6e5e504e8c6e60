// NOR flash device mapped into target memory: one to four identical chips
// side by side on a data bus, chosen by name from a table of real parts.
//
// The device is configured by "-flash" (sim/simoptions.h: flash_options)
// and set up lazily by the first question the page store asks it. The page
// store hands it an access only where no page exists and
// FlashIsFlashAddress accepted the address. This file is the device: chip
// table, array, data lines and bus cycles; the command sets of the chip
// families (their state machines and read decoding) are in flashcmds.cpp.
//
// Busy times are measured against an injectable microsecond clock and the
// erase-time jitter and status bit 0 come from an injectable random source,
// so tests can drive time by hand. Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// Initialises on first use when "-flash" armed the model; true when the
// model is enabled and base <= address < base + FlashSize().
bool FlashIsFlashAddress(uint32_t address);
// One access of 1, 2 or 4 bytes; the page store calls these only for
// addresses FlashIsFlashAddress accepted.
void FlashRead(uint32_t address, MemAccessUnit *unit);
void FlashWrite(uint32_t address, MemAccessUnit *unit);
// The lazy set-up from flash_options.
void FlashInit(void);
// Array bytes: 2^(device size exponent) x chip count; 0 without a chip.
uint32_t FlashSize(void);
// Releases the array (unmapping a backing file) and returns the model to
// its unconfigured state.
void FlashRelease(void);

// Current time in microseconds (CLOCK_MONOTONIC by default).
extern int64_t (*flash_clock_us)(void);
// A random number in 0..32767 (the host's generator, seeded at set-up).
extern int32_t (*flash_random)(void);

// ---------------------------------------------------------------------------
// The device state the command sets work on.

enum FlashCommandSet : uint8_t { FLASH_INTEL, FLASH_AMD, FLASH_AMD5555 };

enum : uint32_t {
    FLASH_CFI_WORDS = 128,   // every query table holds this many words
    FLASH_MAX_CHIPS = 4,
};

enum FlashChipState : uint32_t {
    FLASH_ID = 0,
    FLASH_QUERY = 1,
    FLASH_ARRAY = 2,
    FLASH_STATUS = 3,
    FLASH_PROGRAM_SETUP = 4,
    FLASH_PROGRAMMING = 5,
    FLASH_ERASE_SETUP = 6,
    FLASH_ERASING = 7,
    FLASH_LOCK_SETUP = 8,
};

struct FlashRegion {
    uint32_t blocks;
    uint32_t block_size;  // bytes
};

// One row of the chip table.
struct FlashPart {
    const char *name;
    FlashCommandSet commands;
    uint16_t manufacturer;
    uint16_t device;
    uint32_t id_bytes;          // L: the identifier table's length in bytes
    uint32_t size_exponent;     // device size 2^n bytes
    uint16_t interface_code;    // 0 x8 only, 1 x16 only, 2 x8/x16, ...
    uint8_t program_exponent;   // typical word program time 2^n us
    uint8_t erase_exponent;     // typical block erase time 2^n ms
    bool no_query;
    bool top_boot;
    bool locked_at_start;
    uint16_t command_set_code;  // the primary command set of the query data
    FlashRegion regions[4];
    uint32_t region_count;
    // Identifier words past word 1 that the part sets (index, value).
    struct {
        uint8_t index;
        uint16_t value;
    } extra_id[13];
    uint32_t extra_id_count;
};

struct FlashChip {
    uint32_t state;
    uint8_t status;         // eight status bits
    uint16_t lines;         // sixteen data lines
    uint32_t unlock;        // AMD-style unlock counter: 0, 1 or 2
    int64_t busy_until;     // microseconds
    uint8_t *locks;         // one byte per erase block (block_count)
};

struct FlashDevice {
    bool enabled;
    uint32_t base;
    uint32_t bus_width;     // bits
    uint32_t chip_width;    // bits
    uint32_t align;         // bits
    uint32_t chip_count;
    const FlashPart *part;
    uint16_t cfi[FLASH_CFI_WORDS];
    uint16_t id_own[FLASH_CFI_WORDS];
    uint16_t *id;           // cfi or id_own
    uint32_t id_bytes;      // L
    bool query_allowed;
    bool top_boot;
    uint8_t *array;
    uint32_t size;
    void *mapping;          // gen_mapping of a backing file, or null
    uint32_t block_count;   // erase blocks of one chip
    FlashChip chip[FLASH_MAX_CHIPS];
};
extern FlashDevice flash_device;

// The table of parts; null when the name (matched without case) is unknown.
const FlashPart *FlashFindPart(const char *name);

// Helpers shared with the command sets.
int64_t FlashNow(void);
uint32_t FlashChipOf(uint32_t bus_offset);
uint32_t FlashChipAddress(uint32_t bus_offset);
uint32_t FlashBlockOf(uint32_t chip_address);
// Start of block b in units of the chip width.
uint32_t FlashBlockStart(uint32_t block);
uint32_t FlashProgramTime(void);
uint32_t FlashEraseTime(void);
uint16_t FlashArrayRead(uint32_t bus_offset);
void FlashArrayProgram(uint32_t bus_offset, uint16_t data);
void FlashEraseBlock(uint32_t chip, uint32_t block);
bool FlashBlockLocked(uint32_t chip, uint32_t block);
// The 16-bit value the lanes of the chip at bus offset assemble to.
uint16_t FlashGet16(uint32_t chip);

// The command sets: one bus cycle at a bus offset.
void FlashIntelRead(uint32_t bus_offset);
void FlashIntelWrite(uint32_t bus_offset);
void FlashAmdRead(uint32_t bus_offset);
void FlashAmdWrite(uint32_t bus_offset);
void FlashAmdWrite5555(uint32_t bus_offset);
