// Disassembler support and utility routines.
#include "sim/disasmsupport.h"

#include <cinttypes>
#include <cstdio>

#include "sim/simexec.h"
#include "sim/simobject.h"
#include "sim/simstate.h"

namespace {

// Reads target memory one unit at a time for the disassembler, formats its offsets and computes
// high product halves. The byte, halfword, word and block readers all go through ReadUnit, which
// marks the access reason and reports a failure. ReadWordRawForDisasm leaves the access-kind
// filter to its caller; the other readers set it and put the old value back on success and failure
// alike. Filter and reason are globals, so reads must not overlap.
const uint32_t kFilterDisasm = 4;
const uint32_t kReasonDisasm = 3;

char offset_text[24];

// One unit of process 17 read as the disassembler's; 1 or 0.
int32_t ReadUnit(uint64_t address, uint8_t size, uint64_t *value)
{
    MemAccessUnit unit = {0, size};
    access_reason = kReasonDisasm;
    const int32_t ok = sim_target_ops.ReadMemoryUnit32
                           ? sim_target_ops.ReadMemoryUnit32(SIM_PROCESS_ID, (uint32_t)address,
                                                             &unit)
                           : 0;
    // The reason goes back to 0, not to its earlier value; ReadBytesForDisasm therefore saves and
    // restores it itself.
    access_reason = 0;
    if (ok != 1) {
        SetExceptionStatus(11);
        return 0;
    }
    *value = unit.value;
    return 1;
}

} // namespace

int32_t ReadByteForDisasm(uint64_t address, uint8_t *out)
{
    const uint32_t saved = access_kind_filter;
    access_kind_filter = kFilterDisasm;
    uint64_t value = 0;
    const int32_t ok = ReadUnit(address, 1, &value);
    if (ok)
        *out = (uint8_t)value;
    access_kind_filter = saved;
    return ok;
}

int32_t ReadHalfwordForDisasm(uint64_t address, uint16_t *out)
{
    const uint32_t saved = access_kind_filter;
    access_kind_filter = kFilterDisasm;
    uint64_t value = 0;
    const int32_t ok = ReadUnit(address, 2, &value);
    if (ok)
        *out = (uint16_t)value;
    access_kind_filter = saved;
    return ok;
}

uint32_t ReadWordRawForDisasm(uint64_t address)
{
    uint64_t value = 0;
    // A result of 0 can be a failed read or a real zero word; only the exception status tells them
    // apart.
    return ReadUnit(address, 4, &value) ? (uint32_t)value : 0;
}

int32_t ReadWordForDisasm(uint64_t address, uint32_t *out)
{
    const uint32_t saved = access_kind_filter;
    access_kind_filter = kFilterDisasm;
    *out = ReadWordRawForDisasm(address);
    access_kind_filter = saved;
    return 1;
}

int32_t ReadBytesForDisasm(uint64_t address, uint32_t count, uint32_t /*size*/,
                           uint32_t /*ignored*/, uint8_t *out)
{
    const uint32_t saved_filter = access_kind_filter;
    const uint32_t saved_reason = access_reason;
    access_kind_filter = kFilterDisasm;
    int32_t result = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        if (!ReadUnit(address, 1, &value)) {
            result = 0;
            break;
        }
        // The address wraps at 32 bits: the byte after 0xFFFFFFFF is read from 0.
        address = (uint32_t)(address + 1);
        out[i] = (uint8_t)value;
        // Only the first byte counts as an access for hardware breakpoints.
        access_kind_filter = 0;
    }
    access_kind_filter = saved_filter;
    access_reason = saved_reason;
    return result;
}

const char *DisasmFormatOffset(int64_t value)
{
    // 9 gives "9", 10 gives "0xa" and -10 gives "-0xa". Negating in unsigned arithmetic keeps the
    // lowest int64_t defined, and its 19 characters fit the buffer.
    if (value >= -9 && value <= 9)
        std::snprintf(offset_text, sizeof offset_text, "%d", (int)value);
    else if (value > 9)
        std::snprintf(offset_text, sizeof offset_text, "0x%" PRIx64, (uint64_t)value);
    else
        std::snprintf(offset_text, sizeof offset_text, "-0x%" PRIx64, 0 - (uint64_t)value);
    return offset_text;
}

int32_t DisasmSymbolLookup(void)
{
    return 0;
}

const char *EmptyNameLookup(uint32_t)
{
    return "";
}

int32_t SimStubReturnZero(uint64_t, uint64_t)
{
    return 0;
}

uint32_t UMulHigh32(uint32_t a, uint32_t b)
{
    const uint32_t al = a & 0xFFFF, ah = a >> 16;
    const uint32_t bl = b & 0xFFFF, bh = b >> 16;
    const uint32_t ll = al * bl, hl = ah * bl, lh = al * bh, hh = ah * bh;
    // Sums the parts that land in bits 16 to 31 so that their carry is kept. For 0xFFFFFFFF
    // squared, middle is 0xFFFE + 1 + 1 = 0x10000, which carries 1 into a result of 0xFFFFFFFE.
    const uint32_t middle = (ll >> 16) + (hl & 0xFFFF) + (lh & 0xFFFF);
    return hh + (hl >> 16) + (lh >> 16) + (middle >> 16);
}

int32_t SMulHigh32(int32_t a, int32_t b)
{
    return (int32_t)(((int64_t)a * (int64_t)b) >> 32);
}
