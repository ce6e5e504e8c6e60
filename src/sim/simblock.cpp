// Memory units and blocks of the simulated process.
#include "sim/simblock.h"

#include <cstdio>
#include <cstring>

#include "base/genout.h"
#include "sim/dtvhooks.h"

namespace {

bool UseWideAddress(void)
{
    return sim_state.cpu.in64mode && !DebugFlag(114);
}

void TraceBlock(const char *operation, const TCS_ID &thread, uint64_t address, uint32_t count,
                uint8_t size)
{
    if (!DebugFlag(16))
        return;
    char digits[32];
    gen_str64(digits, (int64_t)address, 'x');
    std::fprintf(stderr, "%s(pid=%d, addr=0x%s, count=%d, size=%d, ...)\n", operation,
                 (int32_t)thread.num, digits, (int32_t)count, (int32_t)size);
}

bool UseBigEndianUnits(void)
{
    // Unknown (-1) counts as big-endian, as in the page store.
    return working_byte_order != 0;
}

// One unit's number at out in host order, as the debugger's block holds it;
// false for a unit size the block reads do not serve.
bool StoreUnit(uint8_t *out, const MemAccessUnit &unit)
{
    switch (unit.size) {
    case 1:
        *out = (uint8_t)unit.value;
        return true;
    case 2: {
        const uint16_t v = (uint16_t)unit.value;
        std::memcpy(out, &v, 2);
        return true;
    }
    case 4: {
        const uint32_t v = (uint32_t)unit.value;
        std::memcpy(out, &v, 4);
        return true;
    }
    default:
        return false;
    }
}

// Most bytes asked of the target in one go: the block is read in slices.
constexpr uint64_t kPageReadSlice = 0x1000000;

// Units read a page at a time where the target can: a large block costs a
// copy per page instead of a call chain per unit. Reads the bytes as they
// lie in target memory into out and turns each unit into its number; the
// whole units served (0: read the next unit on its own).
uint32_t ReadUnitsFromPages(uint32_t pid, uint64_t address, uint32_t count, uint8_t size,
                            uint8_t *out)
{
    if (!sim_state.target.read_bytes32 || sim_state.opts.from_traceserv ||
        (UseWideAddress() && sim_state.target.read_unit64) || address > 0xFFFFFFFFull ||
        (size != 1 && size != 2 && size != 4))
        return 0;
    uint64_t want = (uint64_t)count * size;
    if (want > kPageReadSlice)
        want = kPageReadSlice;
    const uint32_t got =
        sim_state.target.read_bytes32(pid, (uint32_t)address, out, (uint32_t)want);
    const uint32_t units = got / size;
    if (size == 1)
        return units;
    const bool big = UseBigEndianUnits();
    for (uint32_t u = 0; u < units; ++u) {
        uint8_t *p = out + (uint64_t)u * size;
        uint32_t value = 0;
        for (uint32_t b = 0; b < size; ++b)
            value |= (uint32_t)p[b] << (8 * (big ? size - 1 - b : b));
        StoreUnit(p, MemAccessUnit{value, size});
    }
    return units;
}

} // namespace

int32_t ReadMemoryUnit(uint32_t pid, uint32_t /*space*/, uint64_t address, MemAccessUnit *unit)
{
    if (sim_state.opts.from_traceserv)
        return 0;
    if (UseWideAddress() && sim_state.target.read_unit64)
        return sim_state.target.read_unit64(pid, address, unit);
    if (!sim_state.target.read_unit32)
        return 0;
    return sim_state.target.read_unit32(pid, (uint32_t)address, unit);
}

int32_t WriteMemoryUnit(uint32_t pid, uint32_t /*space*/, uint64_t address, MemAccessUnit *unit)
{
    if (UseWideAddress() && sim_state.target.write_unit64)
        return sim_state.target.write_unit64(pid, address, unit);
    if (!sim_state.target.write_unit32)
        return 0;
    return sim_state.target.write_unit32(pid, (uint32_t)address, unit);
}

bool BlockWithinAddressSpace(uint64_t address, uint64_t bytes)
{
    if (UseWideAddress())
        return bytes == 0 || address + (bytes - 1) >= address;
    return address <= 0xFFFFFFFFull && bytes <= 0x100000000ull - address;
}

namespace {

// The block's elements up to the first that fails: how many were read.
uint32_t ReadUnits(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                   uint8_t size, void *buffer)
{
    if (size == 0)
        size = 1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t pid = (uint32_t)thread.num;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t served = ReadUnitsFromPages(pid, address, count - i, size, out);
        if (served != 0) {
            i += served;
            out += (uint64_t)served * size;
            address += (uint64_t)served * size;
            continue;
        }
        MemAccessUnit unit = {0, size};
        if (ReadMemoryUnit(pid, space, address, &unit) != 1 || !StoreUnit(out, unit))
            break;
        out += size;
        address += size;
        ++i;
    }
    return i;
}

} // namespace

int32_t ReadBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                  uint8_t size, void *buffer)
{
    TraceBlock("ReadBlock", thread, address, count, size);
    return ReadUnits(thread, space, address, count, size, buffer) == count ? 1 : 0;
}

uint32_t ReadBlockPrefix(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                         uint8_t size, void *buffer)
{
    TraceBlock("ReadBlockPrefix", thread, address, count, size);
    return ReadUnits(thread, space, address, count, size, buffer);
}

int32_t WriteBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                   uint8_t size, const void *buffer)
{
    TraceBlock("WriteBlock", thread, address, count, size);
    if (size == 0)
        size = 1;
    // Dtrace validation hears of every byte the block covers.
    DtvNoteMemoryWritten(address, (uint64_t)count * size);
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    const uint32_t pid = (uint32_t)thread.num;
    for (uint32_t i = 0; i < count; ++i) {
        MemAccessUnit unit = {0, size};
        switch (size) {
        case 1:
            unit.value = *in;
            break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, in, 2);
            unit.value = v;
            break;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, in, 4);
            unit.value = v;
            break;
        }
        default:
            return 0;
        }
        if (WriteMemoryUnit(pid, space, address, &unit) != 1)
            return 0;
        in += size;
        address += size;
    }
    return 1;
}
