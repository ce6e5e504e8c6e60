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

int32_t ReadBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                  uint8_t size, void *buffer)
{
    TraceBlock("ReadBlock", thread, address, count, size);
    if (size == 0)
        size = 1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t pid = (uint32_t)thread.num;
    for (uint32_t i = 0; i < count; ++i) {
        MemAccessUnit unit = {0, size};
        if (ReadMemoryUnit(pid, space, address, &unit) != 1)
            return 0;
        switch (size) {
        case 1:
            *out = (uint8_t)unit.value;
            break;
        case 2: {
            const uint16_t v = (uint16_t)unit.value;
            std::memcpy(out, &v, 2);
            break;
        }
        case 4: {
            const uint32_t v = (uint32_t)unit.value;
            std::memcpy(out, &v, 4);
            break;
        }
        default:
            return 0;
        }
        out += size;
        address += size;
    }
    return 1;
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
