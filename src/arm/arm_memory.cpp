// Core memory access: the memory port, xmemread / xmemwrite, the alignment
// test and the target-string helpers.
#include "arm/arm_memory.h"

#include <cstdio>

#include "arm/arm_config.h"
#include "arm/arm_options.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "base/genexit.h"
#include "objfile/volcheck.h"
#include "sim/decodecache.h"
#include "sim/simerror.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/stacklayout.h"

namespace {

void AllocatePageOf(uint32_t address)
{
    GetOrAllocatePage(address);
}

// The entries are positional and must follow the field order of ArmMemoryPort; the read and write
// entries share one type, so the compiler would accept a swapped pair.
const ArmMemoryPort kDefaultPort = {SimReadMemory,      SimWriteMemory,       ReadMemoryUnit32,
                                    WriteMemoryUnitSmp, RomViolationIndicator, AllocatePageOf};

// Describes the most recent write, so it has to be asked before another write goes through the
// port. A port without this hook counts as not read-only.
bool LastWriteWasReadOnly(void)
{
    return arm_memory_port.write_failed_read_only && arm_memory_port.write_failed_read_only();
}

// An access that failed below the stack area's bottom, while frames have
// taken the stack pointer below it too: the stack has run out of its area
// towards the heap and the program, and the report says so. A frame's data went
// missing there, so the run ends with that line instead of going on to
// return through lost addresses.
void ReportViolation(const char *what, uint32_t address)
{
    ++sim_state.memory_violations;
    const uint32_t sp = ArmGetReg(ARM_REG_SP);
    // Both conditions are needed: a stray low address with the stack pointer still in its area
    // gets the plain report.
    if (address < sim_state.stack_area_bottom && StackOverflowedIntoHeap(sp))
        SimError(true,
                 "Memory access violation: %s 0x%x (stack overflow: the stack pointer 0x%x has "
                 "run below the stack area's bottom 0x%I64x, %s)",
                 what, address, sp, sim_state.stack_area_bottom,
                 StackOverflowCourse(ArmInitialStackPointer()).c_str());
    else
        SimError(false, "Memory access violation: %s 0x%x", what, address);
}

void ReportWriteViolation(uint32_t address)
{
    ReportViolation(LastWriteWasReadOnly() ? "write to read only address" : "write to address",
                    address);
}

} // namespace

ArmMemoryPort arm_memory_port = kDefaultPort;
uint32_t ArmFastMemory;

uint32_t ArmFastMemoryMode(void)
{
    // Every station that the full path passes for a data access.
    const uint8_t *flags = sim_state.debugflags;
    // Tracing, watchpoints, alternative memory and the like must see or alter single accesses,
    // which a direct page access would bypass.
    if (SimTraceCapturing() || ArmFeatBe8 || volregions_present || barriertests_present ||
        flags[67] || flags[86] || flags[114] || flags[130] || sim_state.hwbp_list ||
        sim_process.alt_read || sim_process.alt_write)
        return 0;
    // With a replaced port or target slot, such as a test's flat memory, accesses must keep going
    // through the replacement.
    if (arm_memory_port.read_unit != ReadMemoryUnit32 ||
        arm_memory_port.write_unit != WriteMemoryUnitSmp ||
        arm_memory_port.read != SimReadMemory || arm_memory_port.write != SimWriteMemory ||
        sim_state.target.read_unit32 != ArmTargetReadMemory ||
        sim_state.target.write_unit32 != ArmTargetWriteMemory)
        return 0;
    if (!PageFastPrepare())
        return 0;
    // The ON bit keeps the result non-zero when no extra check applies; stack checking on a
    // big-endian target gives 1 | 2 | 8 = 11.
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

uint32_t ArmInstructionWordAt(uint32_t address, bool thumb)
{
    MemAccessUnit unit = {0, (uint8_t)(thumb ? 2 : 4)};
    // Marks the reads as the simulator's own; the fast path also declines while the depth is
    // non-zero. The decrement below must be reached on each way out, so don't return in between.
    ++DebuggerAccessDepth;
    uint32_t word = sim_state.target.read_unit32 &&
                            sim_state.target.read_unit32(SIM_PROCESS_ID, address, &unit)
                        ? (uint32_t)unit.value
                        : 0;
    // A first halfword of 0xE800 or above opens a 32-bit Thumb instruction: 0xF000 followed by
    // 0xF801 gives 0xF000F801. If the second half can't be read, the first is returned alone. A
    // null read slot gave 0 above, so it is never called here.
    if (thumb && (word & 0xF800) >= 0xE800) {
        MemAccessUnit second = {0, 2};
        if (sim_state.target.read_unit32(SIM_PROCESS_ID, address + 2, &second))
            word = (word << 16) | (uint32_t)(second.value & 0xFFFF);
    }
    --DebuggerAccessDepth;
    return word;
}

bool ArmMemoryReadFull(uint32_t address, int32_t size, uint32_t *out)
{
    // Charged before the size test and the access, so a failed read costs budget too.
    ArmTraceBudgetCharge(1);
    if (size == 1 || size == 2 || size == 4) {
        MemAccessUnit unit = {0, (uint8_t)size};
        if (arm_memory_port.read_unit(SIM_PROCESS_ID, address, &unit)) {
            // Size 2 gives (1 << 16) - 1 = 0xFFFF. Size 4 is handled apart because shifting a
            // 32-bit value by 32 is undefined.
            const uint64_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
            *out = (uint32_t)(unit.value & mask);
            return true;
        }
    }
    if (DebugFlag(2))
        std::fputs("xmemread() ", stdout);
    // Outside an instruction the caller learns of the failure only from the false result.
    if (ArmInInstruction)
        ReportViolation("read at address", address);
    return false;
}

bool ArmMemoryWriteFull(uint32_t address, uint32_t value, int32_t size)
{
    ArmTraceBudgetCharge(1);
    if (size == 1)
        ASSERT((value & 0xff) == value, "(data & 0xff) == data", "src/arm/arm_memory", __LINE__, 0);
    else if (size == 2)
        ASSERT((value & 0xffff) == value, "(data & 0xffff) == data", "src/arm/arm_memory",
               __LINE__, 0);
    if (size == 1 || size == 2 || size == 4) {
        MemAccessUnit unit = {value, (uint8_t)size};
        if (arm_memory_port.write_unit(SIM_PROCESS_ID, address, &unit))
            return true;
    }
    if (DebugFlag(2))
        std::fputs("xmemwrite() ", stdout);
    // Unlike a failed read, this is reported even when no instruction is executing.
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
        ReportViolation("read at address", address);
    // The result is 1 even after a violation, so the caller can't detect the failure from it.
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
    // Stops at 254 characters to leave room for the terminator.
    while (length < sizeof buffer - 1) {
        uint32_t byte = 0;
        // A failed read ends the string just as a NUL does, keeping the characters read so far.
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
    // Keeps one byte for the NUL: "hello" with size 4 stores "hel" and a NUL and returns address +
    // 4. A null text is written as an empty string.
    while (written + 1 < size && text && text[written] != '\0') {
        // The cast stops a negative char from sign-extending, which would break the rule that a
        // byte value fits in 8 bits.
        if (!xmemwrite(address + written, (uint8_t)text[written], 1))
            return address + written;
        written++;
    }
    if (!xmemwrite(address + written, 0, 1))
        return address + written;
    return address + written + 1;
}
