// The debugger's memory requests: units, blocks and C strings of target
// memory, read and written as the debugger's accesses (no hardware
// breakpoint fires, ROM protection refuses no write). Target-side fill and
// copy are answered by the core, which does neither.
//
// Every size, count and buffer comes from the peer: the memory layer serves
// units of 1, 2 and 4 bytes only and stops the simulated process on any
// other, so no other size is passed on, and a block's byte count is
// computed in 64 bits so that no product can wrap past the checks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/gen_switch.h"
#include "base/genstr.h"
#include "stp/stp_transport.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge_mem.h"

GSWITCH_DECLARE(PreventObviouslyWrongReadBlock, 1);

namespace {

// Above this many bytes a block read is refused while the switch is on.
constexpr uint64_t kReadBlockSaneLimit = 0x40000000u;
// And from this many on in any case: the count no longer fits the reply.
constexpr uint64_t kReadBlockHardLimit = 0x80000000u;
// The reply travels as one message, which must fit the output the link
// holds for a peer, with room for its other fields and output already
// waiting: a larger block is refused like an impossible one instead of
// ending the session.
constexpr uint64_t kReadBlockReplyLimit = STPTransport::kMaxPendingOutput - 0x100000;

uint64_t AddressOf(const gadr &a)
{
    return (static_cast<uint64_t>(a.hi) << 32) | a.lo;
}

// The number held in an MVALUE of 1, 2 or 4 bytes.
uint64_t UnitNumber(const MVALUE &v)
{
    switch (v.size) {
    case 1:
        return v.value.u8;
    case 2:
        return v.value.u16;
    default:
        return v.value.u32;
    }
}

void SetUnitNumber(MVALUE *v, uint64_t number)
{
    switch (v->size) {
    case 1:
        v->value.u8 = static_cast<uint8_t>(number);
        break;
    case 2:
        v->value.u16 = static_cast<uint16_t>(number);
        break;
    default:
        v->value.u32 = static_cast<uint32_t>(number);
        break;
    }
}

// The refusal of an impossible byte count. Counts that fit 32 bits print
// as the signed number the debugger knows from earlier servers; larger ones
// (possible only through a product that used to wrap) print as they are.
char *ReadBlockRefusal(uint64_t bytes)
{
    char text[96];
    if (bytes <= 0xFFFFFFFFu)
        std::snprintf(text, sizeof text, "Error: ReadBlock attempted to read %d bytes.",
                      static_cast<int32_t>(static_cast<uint32_t>(bytes)));
    else
        std::snprintf(text, sizeof text, "Error: ReadBlock attempted to read %llu bytes.",
                      static_cast<unsigned long long>(bytes));
    return gen_strdup(text);
}

// A zero-filled reply buffer, or null when the host has no room for it: a
// debugger asking for much must not end the simulator.
uint8_t *NewBlockBuffer(uint64_t bytes)
{
    if (gen_calloc_hook == gen_default_calloc)
        return static_cast<uint8_t *>(std::calloc(bytes, 1));
    return static_cast<uint8_t *>(gen_calloc_hook(bytes, 1));
}

} // namespace

void TCS_HostLink::ReadMemory(uint32_t pid, TCS_ID, uint32_t space, const gadr &addr,
                              const MVALUE &value, uint32_t &result, char *&,
                              MVALUE &rvalue, ReadInfo)
{
    TcsDebuggerAccess access;
    rvalue = value;
    uint64_t number = 0;
    result = TcsSimReadUnit(pid, space, AddressOf(addr), value.size, &number);
    if (result)
        SetUnitNumber(&rvalue, number);
}

void TCS_HostLink::WriteMemory(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                               const MVALUE &value, uint32_t &result, char *&)
{
    pid = TcsIdToPid(pid, tcs_id);
    TcsDebuggerAccess access;
    result = TcsSimWriteUnit(pid, space, AddressOf(addr), value.size, UnitNumber(value));
}

void TCS_HostLink::ReadBlock(uint32_t, TCS_ID tcs_id, uint32_t space, const gadr &start,
                             uint32_t count, uint8_t size, uint32_t &result,
                             char *&error_message, ByteArray &data, ReadInfo)
{
    TcsDebuggerAccess access;
    const uint32_t unit = size == 0 ? 1 : size;
    if (!TcsSimUnitSizeServed(unit))
        return;
    const uint64_t bytes = static_cast<uint64_t>(count) * unit;
    const bool sane = GSWITCH(PreventObviouslyWrongReadBlock) ? bytes <= kReadBlockSaneLimit
                                                              : bytes < kReadBlockHardLimit;
    if (!sane || bytes > kReadBlockReplyLimit) {
        error_message = ReadBlockRefusal(bytes);
        return;
    }
    if (bytes != 0) {
        data.data = NewBlockBuffer(bytes);
        if (!data.data)
            return;
        data.count = static_cast<uint32_t>(bytes);
    }
    result = TcsSimReadBlock(tcs_id, space, AddressOf(start), count, size, data.data);
}

void TCS_HostLink::WriteBlock(uint32_t, TCS_ID tcs_id, uint32_t space, const gadr &start,
                              uint32_t count, uint8_t size, const ByteArray &buf,
                              uint32_t &result, char *&)
{
    TcsDebuggerAccess access;
    const uint32_t unit = size == 0 ? 1 : size;
    // A buffer shorter than the units it should hold writes nothing.
    if (!TcsSimUnitSizeServed(unit) || static_cast<uint64_t>(count) * unit > buf.count)
        return;
    result = TcsSimWriteBlock(tcs_id, space, AddressOf(start), count, size, buf.data);
}

void TCS_HostLink::ReadCString(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                               uint32_t &result, char *&cstr, uint32_t &len)
{
    const TCS_ID thread = TcsIdForRequest(pid, tcs_id);
    TcsDebuggerAccess access;
    char *text = nullptr;
    uint32_t length = 0;
    result = TcsSimReadCString(thread, space, AddressOf(addr), &text, &length);
    if (result) {
        cstr = text;  // allocated for the reply, which releases it
        len = length;
    } else {
        gen_free_hook(text);
    }
}

void TCS_HostLink::RemoteBlockFill(uint32_t pid, TCS_ID tcs_id, uint32_t space,
                                   const gadr &start, uint32_t count, const MVALUE &,
                                   uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = TcsSimRemoteBlockFill(pid, space, AddressOf(start), count);
}

void TCS_HostLink::RemoteCopyBlock(uint32_t pid, TCS_ID tcs_id, uint32_t, const gadr &src,
                                   uint32_t, const gadr &dest, uint32_t len, uint8_t,
                                   uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = TcsSimRemoteCopyBlock(pid, AddressOf(src), AddressOf(dest), len);
}
