// Flash command sets: the per-chip state machines of the Intel/Sharp style
// and the AMD/Fujitsu style parts, their status bits, block locks,
// programming and erasing with busy times, and the decoding of identifier
// and query reads. One call is one bus cycle of the chip at a bus offset.
#include <cstring>

#include "target/indmflash.h"

namespace {

// Runs the command state machines of two families of flash parts, one bus cycle per call. A write
// takes the command or data from the chip's lines (the 5555 variant fetches it through FlashGet16)
// and moves the chip's state; a read puts array data, identifier or query words, or status on
// those lines. Programming and erasing change the array at once and then only let time pass:
// busy_until is set when they start, and a later read notices that it has been reached. State,
// status and unlock count live in the addressed chip, so chips proceed independently.
FlashChip &ChipAt(uint32_t o)
{
    return flash_device.chip[FlashChipOf(o)];
}

bool Named(const char *name)
{
    return std::strcmp(flash_device.part->name, name) == 0;
}

bool IsJ3(void)
{
    return Named("I28F640J3A") || Named("I28F128J3A") || Named("I28F256J3A");
}

bool EightBit(void)
{
    return flash_device.chip_width == 8;
}

// The command byte: the low 8 lines of the addressed chip.
uint8_t Command(const FlashChip &c)
{
    return (uint8_t)(c.lines & 0xFF);
}

// Identifier word w, 0 past the table's words.
uint16_t Id(uint32_t w)
{
    return w < FLASH_CFI_WORDS ? flash_device.id[w] : 0;
}

// Query word w, 0 past the table.
uint16_t Cfi(uint32_t w)
{
    return w < FLASH_CFI_WORDS ? flash_device.cfi[w] : 0;
}

// Can be 0 when the part has no identifier bytes, so callers that use it as a divisor put 1 in its
// place.
uint32_t IdWords(void)
{
    return flash_device.id_bytes / 2;
}

// Puts a value the chip drives on its lines (8-bit chips drive 8).
void Drive(FlashChip &c, uint16_t value)
{
    c.lines = EightBit() ? (uint16_t)(value & 0xFF) : value;
}

// Repeats the status byte in both halves of the lines, so status 0x80 is driven as 0x8080, also on
// 8-bit chips.
void DriveStatus(FlashChip &c)
{
    c.lines = (uint16_t)(c.status | (c.status << 8));
}

void SetBits(FlashChip &c, uint8_t bits)
{
    c.status |= bits;
}

void ClearBits(FlashChip &c, uint8_t bits)
{
    c.status &= (uint8_t)~bits;
}

constexpr uint8_t B0 = 1, B1 = 2, B2 = 4, B3 = 8, B4 = 16, B5 = 32, B6 = 64, B7 = 128;

// The array takes the data here, but the busy state makes reads return status until
// FlashProgramTime has passed.
void StartProgram(FlashChip &c, uint32_t o)
{
    FlashArrayProgram(o, c.lines);
    c.state = FLASH_PROGRAMMING;
    c.busy_until = FlashNow() + FlashProgramTime();
}

// Erases the whole block that holds the offset, again at once, with only the waiting time
// simulated.
void StartErase(FlashChip &c, uint32_t o)
{
    FlashEraseBlock(FlashChipOf(o), FlashBlockOf(FlashChipAddress(o)));
    c.state = FLASH_ERASING;
    c.busy_until = FlashNow() + FlashEraseTime();
}

} // namespace

// ---------------------------------------------------------------------------
// Intel/Sharp style.

void FlashIntelWrite(uint32_t o)
{
    // In the four reading states the written value is a command; in a setup state it is the second
    // cycle of the command before it: the data, the erase confirmation or the lock action.
    FlashChip &c = ChipAt(o);
    const uint32_t chip = FlashChipOf(o);
    const uint32_t a = FlashChipAddress(o);
    const uint32_t block = FlashBlockOf(a);
    const uint8_t cmd = Command(c);
    switch (c.state) {
    case FLASH_ID:
    case FLASH_QUERY:
    case FLASH_ARRAY:
    case FLASH_STATUS:
        switch (cmd) {
        case 0x10:
        case 0x40:
            c.state = FLASH_PROGRAM_SETUP;
            break;
        case 0x20:
            c.state = FLASH_ERASE_SETUP;
            break;
        case 0x50:
            // Clears the error bits only; the ready bit B7 keeps its value.
            ClearBits(c, B1 | B3 | B4 | B5);
            c.state = FLASH_ARRAY;
            break;
        case 0x60:
            c.state = FLASH_LOCK_SETUP;
            break;
        case 0x70:
            c.state = FLASH_STATUS;
            break;
        case 0x90:
            // J3 parts have their identifier served by the query branch of FlashIntelRead, so they
            // enter that state instead.
            c.state = IsJ3() ? FLASH_QUERY : FLASH_ID;
            break;
        default:
            c.state = FLASH_ARRAY;
            break;
        }
        // The switch above has already sent 0x98 to the array state, and this overrides it. If the
        // address does not fit, the chip therefore ends up reading the array.
        if (cmd == 0x98 && flash_device.query_allowed &&
            ((a & 0xFF) == (EightBit() ? 0xAAu : 0x55u) || Named("LH28F160S5") || IsJ3()))
            c.state = FLASH_QUERY;
        break;
    case FLASH_PROGRAM_SETUP:
        // A locked block leaves the array alone and reports the error bits with B7 set, since
        // nothing was started and the chip is ready.
        if (FlashBlockLocked(chip, block)) {
            SetBits(c, B1 | B4 | B7);
            c.state = FLASH_STATUS;
        } else {
            ClearBits(c, B7);
            StartProgram(c, o);
        }
        break;
    case FLASH_ERASE_SETUP:
        // Anything but the confirmation 0xD0 cancels the erase and sets no error bits.
        if (cmd != 0xD0) {
            c.state = FLASH_ARRAY;
        } else if (FlashBlockLocked(chip, block)) {
            SetBits(c, B1 | B5 | B7);
            c.state = FLASH_STATUS;
        } else {
            ClearBits(c, B7);
            StartErase(c, o);
        }
        break;
    case FLASH_LOCK_SETUP:
        // 0x01 locks and 0xD0 unlocks just the addressed block; a block number past the table is
        // ignored. 0x2F is accepted without effect, and other values set both error bits.
        if (cmd == 0x01 || cmd == 0xD0) {
            if (block < flash_device.block_count)
                c.locks[block] = cmd == 0x01 ? 1 : 0;
        } else if (cmd != 0x2F) {
            SetBits(c, B4 | B5);
        }
        c.state = FLASH_STATUS;
        break;
    // Busy ends only in FlashIntelRead, so writes stay ignored, even after the time has passed,
    // until the chip is read.
    default:  // busy: ignored
        break;
    }
}

void FlashIntelRead(uint32_t o)
{
    FlashDevice &d = flash_device;
    FlashChip &c = ChipAt(o);
    const uint32_t a = FlashChipAddress(o);
    const bool eight = EightBit();
    // Identifier word 2 is the lock state of the addressed block. The table is shared by the
    // device, so the word is refreshed on each such read.
    if (c.state == FLASH_ID || c.state == FLASH_QUERY)
        d.id[2] = FlashBlockLocked(FlashChipOf(o), FlashBlockOf(a)) ? 1 : 0;
    switch (c.state) {
    case FLASH_ID: {
        // An 8-bit chip has two byte addresses per word, so address 4 gives word 2, the lock
        // state.
        const uint32_t w = eight ? (a / 2) % 128 : a % 128;
        Drive(c, w < IdWords() ? Id(w) : 0xFFFF);
        break;
    }
    case FLASH_QUERY:
        if (Named("LH28F160S5")) {
            // Words 0 to 3 come from the identifier table and the rest from the query table, which
            // repeats every 64 words: m = 80 reads query word 16.
            const uint32_t m = eight ? (a / 2) % 128 : a % 128;
            Drive(c, m < 4 ? Id(m) : Cfi(m % 64));
        } else if (IsJ3() && eight) {
            const uint32_t m = (a / 2) % 65536;
            if (m < 0x48) {
                Drive(c, m < IdWords() ? Id(m) : 0);
            } else {
                // Above word 0x47 the first 16 identifier words reappear every 512 words: m =
                // 0x202 reads word 2.
                const uint32_t m2 = m % 512;
                Drive(c, m2 < 16 ? Id(m2) : 0);
            }
        } else {
            const uint32_t m = eight ? (a / 2) % 128 : a % 128;
            Drive(c, m < IdWords() ? Id(m) : 0xFFFF);
        }
        break;
    case FLASH_ARRAY:
        Drive(c, FlashArrayRead(o));
        break;
    case FLASH_PROGRAMMING:
    case FLASH_ERASING:
        // The read that finds the time passed sets the ready bit and falls through, so it already
        // shows the finished status.
        if (FlashNow() >= c.busy_until) {
            SetBits(c, B7);
            c.state = FLASH_STATUS;
        }
        [[fallthrough]];
    case FLASH_STATUS:
        // Bit 0 is random on each status read, so software comparing whole status bytes sees them
        // change.
        c.status = (uint8_t)((c.status & ~B0) | (flash_random() & 1));
        DriveStatus(c);
        break;
    default:  // setup states: the lines keep their values
        break;
    }
}

// ---------------------------------------------------------------------------
// AMD/Fujitsu style.

namespace {

// Chip addresses of the first and second unlock cycles and of the query command.
struct UnlockAddresses {
    uint32_t first, second, query;
};

UnlockAddresses Unlock(void)
{
    switch (flash_device.part->interface_code) {
    case 0:
        return {0x555, 0x2AA, 0x55};
    case 1:
    case 2:
        return EightBit() ? UnlockAddresses{0xAAA, 0x555, 0xAA}
                          : UnlockAddresses{0x555, 0x2AA, 0x55};
    default:
        return {0xAAA, 0x555, 0xAA};
    }
}

void AmdProgram(FlashChip &c, uint32_t o)
{
    const uint16_t data = EightBit() ? (uint16_t)(c.lines & 0xFF) : c.lines;
    SetBits(c, B2 | B6);
    // While programming, B7 shows the complement of data bit 7: writing 0x80 gives 0 and writing
    // 0x00 gives 1. Software can poll until the bit matches its data.
    c.status = (uint8_t)((c.status & ~B7) | (~data & B7));
    StartProgram(c, o);
}

void AmdErase(FlashChip &c, uint32_t o)
{
    SetBits(c, B2 | B6);
    ClearBits(c, B7);
    StartErase(c, o);
}

// The third cycle after 0x80: 0x30 erases the block of the address.
void AmdEraseConfirm(FlashChip &c, uint32_t o, uint8_t cmd)
{
    if (cmd == 0x30)
        AmdErase(c, o);
    else
        c.state = FLASH_ARRAY;
}

// Relies on the order of the state values: reading states must not be above FLASH_STATUS, and
// setup and busy states must be.
bool Idle(const FlashChip &c)
{
    return c.state <= FLASH_STATUS;
}

} // namespace

void FlashAmdWrite(uint32_t o)
{
    FlashChip &c = ChipAt(o);
    const uint32_t a = FlashChipAddress(o);
    const uint8_t cmd = Command(c);
    const UnlockAddresses u = Unlock();
    const bool any = Named("Am29LV652D");
    // Tested first because this cycle is data, and a data byte of 0x98, 0xF0 or 0xAA must not be
    // taken for a command.
    if (c.unlock == 0 && c.state == FLASH_PROGRAM_SETUP) {
        AmdProgram(c, o);
        return;
    }
    if (flash_device.query_allowed && cmd == 0x98) {
        const bool at = Named("S29WS256N") ? (a & 0xFFF) == u.first : (a & 0xFF) == u.query;
        if (at || any) {
            c.unlock = 0;
            c.state = FLASH_QUERY;
            return;
        }
    }
    // Resets the sequence and returns to the array, except while the chip is busy.
    if (cmd == 0xF0 && c.state != FLASH_PROGRAMMING && c.state != FLASH_ERASING) {
        c.unlock = 0;
        c.state = FLASH_ARRAY;
        return;
    }
    switch (c.unlock) {
    case 0:
        if (cmd == 0xAA && (a == u.first || any))
            c.unlock = 1;
        break;
    case 1:
        // Cleared before the test, so a wrong second cycle restarts the sequence at 0xAA.
        c.unlock = 0;
        if (cmd == 0x55 && (a == u.second || any))
            c.unlock = 2;
        break;
    default:
        c.unlock = 0;
        // Programming takes 0xAA, 0x55, 0xA0 and then the data. Erasing takes 0xAA, 0x55, 0x80,
        // then 0xAA, 0x55 again and 0x30; the second unlock arrives in erase setup, which is not
        // idle, and so reaches AmdEraseConfirm.
        if (Idle(c)) {
            if ((a & 0xFFF) == u.first || any) {
                if (cmd == 0x90)
                    c.state = FLASH_ID;
                else if (cmd == 0xA0)
                    c.state = FLASH_PROGRAM_SETUP;
                else if (cmd == 0x80)
                    c.state = FLASH_ERASE_SETUP;
            }
        } else if (c.state == FLASH_ERASE_SETUP) {
            AmdEraseConfirm(c, o, cmd);
        }
        break;
    }
}

void FlashAmdWrite5555(uint32_t o)
{
    // The same sequence as FlashAmdWrite for parts that unlock at 0x5555 and 0x2AAA.
    FlashChip &c = ChipAt(o);
    const uint32_t a = FlashChipAddress(o);
    const uint8_t cmd = (uint8_t)(FlashGet16(FlashChipOf(o)) & 0xFF);
    if (c.unlock == 0 && c.state == FLASH_PROGRAM_SETUP) {
        AmdProgram(c, o);
        return;
    }
    if (flash_device.query_allowed && cmd == 0x98 && (a & 0xFF) == 0x55) {
        c.unlock = 0;
        c.state = FLASH_QUERY;
        return;
    }
    if (cmd == 0xF0) {
        c.unlock = 0;
        c.state = FLASH_ARRAY;
        return;
    }
    switch (c.unlock) {
    case 0:
        if (cmd == 0xAA && a == 0x5555)
            c.unlock = 1;
        break;
    case 1:
        c.unlock = 0;
        if (cmd == 0x55 && a == 0x2AAA)
            c.unlock = 2;
        break;
    default:
        c.unlock = 0;
        if (Idle(c)) {
            if (cmd == 0x90 && (a & 0xFFFF) == 0x5555)
                c.state = FLASH_ID;
            else if (cmd == 0xA0 && a == 0x5555)
                c.state = FLASH_PROGRAM_SETUP;
            else if (cmd == 0x80 && a == 0x5555)
                c.state = FLASH_ERASE_SETUP;
        } else if (c.state == FLASH_ERASE_SETUP) {
            AmdEraseConfirm(c, o, cmd);
        }
        break;
    }
}

namespace {

// Identifier reads (state 0) of the AMD-style parts.
uint16_t AmdIdRead(uint32_t a)
{
    const uint32_t half = IdWords() ? IdWords() : 1;
    if (!EightBit())
        return Id(Named("Am29PDL128G") ? (a % 32) / 2 : a % half);
    // Four words repeat every 8 byte addresses: address 0x0A gives word 1.
    if (Named("Am29LV160DB") || Named("Am29LV800DT") || Named("Am29LV400BB"))
        return Id((a % 8) / 2);
    if (Named("S29GL256N") || Named("S29WS256N"))
        return Id((a % 32) / 2);
    // Here the address picks the word directly, without halving.
    if (Named("Am29LV652D") || Named("Am29LV116DB"))
        return Id(a % 4);
    return Id(a % half);
}

// Query reads (state 1) of the AMD-style parts.
uint16_t AmdQueryRead(uint32_t a)
{
    const bool eight = EightBit();
    const uint32_t half = IdWords() ? IdWords() : 1;
    const uint32_t bytes = flash_device.id_bytes ? flash_device.id_bytes : 1;
    if (Named("Am29LV160DB")) {
        if (eight) {
            const uint32_t m = a % 256;
            // Query words start at 16, lower addresses read 0, and the 64 words from there repeat:
            // m = 32 and m = 160 both read word 16.
            return m < 32 ? 0 : Cfi(((m / 2) - 16) % 64 + 16);
        }
        const uint32_t m = a % 128;
        return m < 16 ? 0 : Cfi((m - 16) % 64 + 16);
    }
    if (Named("S29GL256N")) {
        if (eight) {
            const uint32_t m = a % 256;
            return m >= 192 ? 0 : Cfi(m / 2);
        }
        const uint32_t m = a % 128;
        return m >= 96 ? 0 : Cfi(m);
    }
    if (Named("S29WS256N"))
        return eight ? Cfi((a % 224) / 2) : Cfi(a % 112);
    if (Named("M29W320DB"))
        return eight ? Cfi((a / 2) % 128) : Cfi(a % 128);
    if (Named("TC58FVB160AFT") || Named("TC58FVM6B2A"))
        return eight ? Cfi((a / 2) % 128) : Id(a % half);
    if (Named("Am29LV652D") || Named("Am29LV116DB")) {
        if (!eight)
            return Id(a % half);
        const uint32_t m = a % 128;
        return m < 16 ? 0 : Cfi((m - 16) % 64 + 16);
    }
    if (Named("SST39VF800A"))
        return eight ? Id((a % bytes) / 2) : Cfi(a % 64);
    if (Named("Am29PDL128G")) {
        if (eight)
            return Id((a % bytes) / 2);
        const uint32_t m = a % 256;
        return m >= 192 ? 0 : Cfi(m / 2);
    }
    // Parts not named above answer a query from the identifier table.
    return eight ? Id((a % bytes) / 2) : Id(a % half);
}

} // namespace

void FlashAmdRead(uint32_t o)
{
    FlashChip &c = ChipAt(o);
    const uint32_t a = FlashChipAddress(o);
    switch (c.state) {
    case FLASH_ID:
        Drive(c, AmdIdRead(a));
        break;
    case FLASH_QUERY:
        Drive(c, AmdQueryRead(a));
        break;
    case FLASH_ARRAY:
        Drive(c, FlashArrayRead(o));
        break;
    case FLASH_STATUS:
        DriveStatus(c);
        break;
    case FLASH_PROGRAMMING:
    case FLASH_ERASING:
        if (FlashNow() < c.busy_until) {
            // Each busy read flips B2 and B6 before driving them. Both were set at the start, so
            // the first read shows 0, the next 1, and so on.
            c.status ^= B2 | B6;
            DriveStatus(c);
        } else {
            // Once the time has passed, this same read returns array data, which ends the
            // toggling; no command is needed to leave the status.
            c.state = FLASH_ARRAY;
            Drive(c, FlashArrayRead(o));
        }
        break;
    default:  // setup states: the lines keep their values
        break;
    }
}
