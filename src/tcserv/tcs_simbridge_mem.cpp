// The host link's bridge to the simulator's memory, register, loading and
// process services (see tcs_simbridge_mem.h).
#include "tcserv/tcs_simbridge_mem.h"

#include "arm/arm_cycles.h"
#include "arm/arm_regs.h"
#include "sim/simblock.h"
#include "sim/simdebug.h"
#include "sim/simstate.h"
#include "target/progload.h"

namespace {

// Marks the reads made while it lives as a peer's: memory without a page
// reads as its first touch would fill it, and no page is created for it
// (target/pagestore.h).
class PeerRead {
public:
    // A depth instead of a flag, so that the end of an inner scope leaves the outer one marked: 0,
    // 1, 2, then 1 and 0.
    PeerRead() { ++PeerReadDepth; }
    ~PeerRead() { --PeerReadDepth; }
    // A copy would lower the depth once more than it was raised, so copying is ruled out.
    PeerRead(const PeerRead &) = delete;
    PeerRead &operator=(const PeerRead &) = delete;
};

} // namespace

TcsDebuggerAccess::TcsDebuggerAccess()
{
    ++DebuggerAccessDepth;
}

TcsDebuggerAccess::~TcsDebuggerAccess()
{
    --DebuggerAccessDepth;
}

int32_t TcsSimDebuggerAccessDepth(void)
{
    return DebuggerAccessDepth;
}

int32_t TcsSimReadUnit(uint32_t pid, uint32_t space, uint64_t address, uint8_t size,
                       uint64_t *value)
{
    // Tested before the simulator is reached, because an unserved size there stops the simulated
    // process: size 8 answers 0 here and leaves *value alone.
    if (!TcsSimUnitSizeServed(size))
        return 0;
    PeerRead peer;
    MemAccessUnit unit = {0, size};
    if (ReadMemoryUnit(pid, space, address, &unit) != 1)
        return 0;
    *value = unit.value;
    return 1;
}

int32_t TcsSimWriteUnit(uint32_t pid, uint32_t space, uint64_t address, uint8_t size,
                        uint64_t value)
{
    if (!TcsSimUnitSizeServed(size))
        return 0;
    MemAccessUnit unit = {value, size};
    // Any answer but 1 becomes 0. The peer mark concerns reads, so the write goes without it.
    return WriteMemoryUnit(pid, space, address, &unit) == 1 ? 1 : 0;
}

int32_t TcsSimReadBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                        uint8_t size, void *buffer)
{
    // Size 0 is tested as 1 but handed on unchanged: 16 units of size 0 pass, while size 3 answers
    // 0 with the buffer untouched.
    if (!TcsSimUnitSizeServed(size == 0 ? 1 : size))
        return 0;
    PeerRead peer;
    return ReadBlock(thread, space, address, count, size, buffer);
}

int32_t TcsSimWriteBlock(const TCS_ID &thread, uint32_t space, uint64_t address,
                         uint32_t count, uint8_t size, const void *buffer)
{
    if (!TcsSimUnitSizeServed(size == 0 ? 1 : size))
        return 0;
    return WriteBlock(thread, space, address, count, size, buffer);
}

int32_t TcsSimReadCString(const TCS_ID &thread, uint32_t space, uint64_t address, char **text,
                          uint32_t *length)
{
    // Held for the whole string, since the scan may run on into memory without a page, and a
    // peer's read must not create one.
    PeerRead peer;
    return SimReadCString(thread, space, address, text, length);
}

int32_t TcsSimRemoteBlockFill(uint32_t pid, uint32_t space, uint64_t start, uint32_t count)
{
    return ArmRemoteBlockFillHook(pid, space, start, count);
}

int32_t TcsSimRemoteCopyBlock(uint32_t pid, uint64_t src, uint64_t dest, uint32_t len)
{
    return ArmRemoteCopyBlockHook(pid, src, dest, len);
}

int32_t TcsSimReadRegister(uint32_t pid, uint16_t number, uint32_t *value)
{
    return ArmReadDebugRegister(pid, number, value) ? 1 : 0;
}

int32_t TcsSimWriteRegister(uint32_t pid, uint16_t number, uint32_t value)
{
    return ArmWriteDebugRegister(pid, number, value) ? 1 : 0;
}

int32_t TcsSimStepAt(uint32_t pid, uint64_t address)
{
    return ProbeSingleStep(pid, address);
}

int32_t TcsSimLoadUserProgram(const char *file, const char *args, uint64_t stack, uint32_t *pid,
                              uint64_t text, uint64_t data, uint32_t flags)
{
    // The id goes both ways: the simulator gets a signed copy of the caller's value and may change
    // it.
    int32_t id = static_cast<int32_t>(*pid);
    const int32_t result = LoadUserProgram(file, args, stack, &id, text, data, flags);
    *pid = static_cast<uint32_t>(id);
    // The id has been stored back whatever the result, so a caller must look at the result before
    // relying on *pid.
    return result;
}

int32_t TcsSimProcessTerminate(uint32_t pid)
{
    return SimProcessTerminate(pid);
}
