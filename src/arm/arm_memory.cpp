// Core memory access: the memory port, xmemread / xmemwrite, the alignment
// test and the target-string helpers.
#include "arm/arm_memory.h"

#include <cstdio>

#include "arm/arm_config.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "base/genexit.h"
#include "objfile/volcheck.h"
#include "sim/decodecache.h"
#include "sim/simerror.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

namespace {

void AllocatePageOf(uint32_t address)
{
    GetOrAllocatePage(address);
}

const ArmMemoryPort kDefaultPort = {SimReadMemory,      SimWriteMemory,       ReadMemoryUnit32,
                                    WriteMemoryUnitSmp, RomViolationIndicator, AllocatePageOf};

bool LastWriteWasReadOnly(void)
{
    return arm_memory_port.write_failed_read_only && arm_memory_port.write_failed_read_only();
}

void ReportWriteViolation(uint32_t address)
{
    if (LastWriteWasReadOnly())
        SimError(false, "Memory access violation: write to read only address 0x%I64x",
                 (uint64_t)address);
    else
        SimError(false, "Memory access violation: write to address 0x%I64x", (uint64_t)address);
}

inline uint32_t LoadBytes(const uint8_t *p, int32_t size, bool big)
{
    if (size == 1)
        return p[0];
    if (size == 2)
        return big ? (uint32_t{p[0]} << 8) | p[1] : p[0] | (uint32_t{p[1]} << 8);
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreBytes(uint8_t *p, uint32_t value, int32_t size, bool big)
{
    if (size == 1) {
        p[0] = (uint8_t)value;
    } else if (size == 2) {
        p[big ? 0 : 1] = (uint8_t)(value >> 8);
        p[big ? 1 : 0] = (uint8_t)value;
    } else {
        for (int32_t i = 0; i < 4; i++)
            p[big ? 3 - i : i] = (uint8_t)(value >> (8 * i));
    }
}

inline bool UnitSize(int32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// The data read of the full path for a present page: the stack-read check
// (ReadMemory64), then the page's bytes (read_phys). False, having done
// nothing, when the full path must take it.
inline bool FastRead(uint32_t address, int32_t size, uint32_t *out)
{
    if (!UnitSize(size) || DebuggerAccessDepth != 0)
        return false;
    const uint8_t *data = PageFastFind(address);
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    const uint32_t offset = address & (page - 1);
    // Reads in the last three bytes of a page take a window that runs into
    // the next page.
    if (!data || offset > page - 4)
        return false;
    if ((ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && address >= sim_state.stack_low &&
        address < sim_state.stack_high) {
        if (StackReadMark == 0)
            CheckStackRead(address, true);
        else if (address < StackReadMark)
            StackReadPending = address;
    }
    *out = LoadBytes(data + offset, size, (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) != 0);
    return true;
}

// The data write of the full path for a present page: the ROM test, the
// decode-cache invalidation, then the page's bytes.
inline bool FastWrite(uint32_t address, uint32_t value, int32_t size)
{
    if (!UnitSize(size) || DebuggerAccessDepth != 0)
        return false;
    if ((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && address < sim_rom_high &&
        (uint64_t)address + (uint32_t)size > sim_rom_low)
        return false;
    uint8_t *data = PageFastFind(address);
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    const uint32_t offset = address & (page - 1);
    if (!data || offset + (uint32_t)size > page)
        return false;
    sim_rom_violation = false;
    if (JitDisasmMayHold(address, (uint32_t)size))
        JitDisasmCacheInvalidate(address, (uint32_t)size);
    StoreBytes(data + offset, value, size, (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) != 0);
    return true;
}

} // namespace

ArmMemoryPort arm_memory_port = kDefaultPort;
uint32_t ArmFastMemory;

uint32_t ArmFastMemoryMode(void)
{
    // Every station that the full path passes for a data access.
    const uint8_t *flags = sim_state.debugflags;
    if (SimTraceCapturing() || ArmFeatBe8 || volregions_present || barriertests_present ||
        flags[67] || flags[86] || flags[114] || flags[130] || sim_state.hwbp_list ||
        sim_process.alt_read || sim_process.alt_write)
        return 0;
    if (arm_memory_port.read_unit != ReadMemoryUnit32 ||
        arm_memory_port.write_unit != WriteMemoryUnitSmp ||
        arm_memory_port.read != SimReadMemory || arm_memory_port.write != SimWriteMemory ||
        sim_state.target.read_unit32 != ArmTargetReadMemory ||
        sim_state.target.write_unit32 != ArmTargetWriteMemory)
        return 0;
    if (!PageFastPrepare())
        return 0;
    uint32_t mode = ARM_FAST_MEMORY_ON;
    if (flags[90])
        mode |= ARM_FAST_MEMORY_STACK_CHECK;
    if (flags[75])
        mode |= ARM_FAST_MEMORY_ROM_CHECK;
    if (working_byte_order != 0)
        mode |= ARM_FAST_MEMORY_BIG_ENDIAN;
    return mode;
}

void ResetArmMemoryPort(void)
{
    arm_memory_port = kDefaultPort;
}

bool xmemread(uint32_t address, int32_t size, uint32_t *out)
{
    if (ArmFastMemory && FastRead(address, size, out))
        return true;
    ArmTraceBudgetCharge(1);
    if (size == 1 || size == 2 || size == 4) {
        MemAccessUnit unit = {0, (uint8_t)size};
        if (arm_memory_port.read_unit(SIM_PROCESS_ID, address, &unit)) {
            const uint64_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
            *out = (uint32_t)(unit.value & mask);
            return true;
        }
    }
    if (DebugFlag(2))
        std::fputs("xmemread() ", stdout);
    if (ArmInInstruction)
        SimError(false, "Memory access violation: read at address 0x%x", address);
    return false;
}

bool xmemwrite(uint32_t address, uint32_t value, int32_t size)
{
    ArmTraceBudgetCharge(1);
    if (size == 1)
        ASSERT((value & 0xff) == value, "(data & 0xff) == data", "src/arm/arm_memory", __LINE__, 0);
    else if (size == 2)
        ASSERT((value & 0xffff) == value, "(data & 0xffff) == data", "src/arm/arm_memory",
               __LINE__, 0);
    if (ArmFastMemory && FastWrite(address, value, size))
        return true;
    if (size == 1 || size == 2 || size == 4) {
        MemAccessUnit unit = {value, (uint8_t)size};
        if (arm_memory_port.write_unit(SIM_PROCESS_ID, address, &unit))
            return true;
    }
    if (DebugFlag(2))
        std::fputs("xmemwrite() ", stdout);
    ReportWriteViolation(address);
    return false;
}

void ArmReportMisalignment(uint32_t address)
{
    SimError(false, "Memory alignment violation at address 0x%x", address);
}

int32_t ArmCacheReadMemory(uint32_t address, MemAccessUnit *unit)
{
    if (!arm_memory_port.read(SIM_PROCESS_ID, address, unit))
        SimError(false, "Memory access violation: read at address 0x%x", address);
    return 1;
}

int32_t ArmCacheWriteMemory(uint32_t address, MemAccessUnit *unit)
{
    if (!arm_memory_port.write(SIM_PROCESS_ID, address, unit))
        ReportWriteViolation(address);
    return 1;
}

const char *ArmReadTargetString(uint32_t address)
{
    static char buffer[255];
    size_t length = 0;
    while (length < sizeof buffer - 1) {
        uint32_t byte = 0;
        if (!xmemread(address + (uint32_t)length, 1, &byte) || byte == 0)
            break;
        buffer[length++] = (char)byte;
    }
    buffer[length] = '\0';
    return buffer;
}

uint32_t ArmWriteTargetString(const char *text, uint32_t address, uint32_t size)
{
    if (size == 0)
        return address;
    uint32_t written = 0;
    while (written + 1 < size && text && text[written] != '\0') {
        if (!xmemwrite(address + written, (uint8_t)text[written], 1))
            return address + written;
        written++;
    }
    if (!xmemwrite(address + written, 0, 1))
        return address + written;
    return address + written + 1;
}
