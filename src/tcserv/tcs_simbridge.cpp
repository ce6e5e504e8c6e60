// The host link's bridge to the simulator (see tcs_simbridge.h).
#include "tcserv/tcs_simbridge.h"

#include "sim/simdebug.h"
#include "sim/simexec.h"
#include "sim/simobject.h"
#include "target/simmemory.h"

namespace {

// Passes the host link's status, step, capability, slice and quit requests to the simulator and
// hands the answers back in plain types. A status request zeroes a detail record, lets the
// simulator fill it and sends it through StatusOut, which checking and stepping share. FirstArgOf
// needs no body, because decltype only uses its return type to name the record from the signature
// of FillTargetCapabilities.
template <typename R, typename A>
A FirstArgOf(R (*)(A *));
// The record the simulator fills its capabilities into.
using SimServerInfo = decltype(FirstArgOf(&FillTargetCapabilities));

} // namespace

namespace {

uint32_t StatusOut(uint32_t which, const SimStatusDetail &d, TcsSimStatus *detail)
{
    detail->first = d.words.first;
    detail->second = d.words.second;
    // Other codes leave args and count as the caller had them, null and 0 in a fresh TcsSimStatus.
    // The address arrives as an integer and only the pointer is passed on, not the words.
    if (which == StatSysCall) {
        detail->args = reinterpret_cast<const uint64_t *>(static_cast<uintptr_t>(d.wide));
        detail->count = d.arg_count;
    }
    return which;
}

} // namespace

uint32_t TcsSimCheckStatus(uint32_t pid, TcsSimStatus *detail)
{
    SimStatusDetail d{};
    const uint32_t which = CheckStatus(pid, &d);
    return StatusOut(which, d, detail);
}

uint32_t TcsSimDoSingleStep(uint32_t pid, uint64_t address, uint8_t type, TcsSimStatus *detail)
{
    SimStatusDetail d{};
    const uint32_t which = static_cast<uint32_t>(DoSingleStep(pid, address, &d, type));
    return StatusOut(which, d, detail);
}

void TcsSimFillCapabilities(TcsSimCapabilities *out)
{
    SimServerInfo info{};
    FillTargetCapabilities(&info);
    // Copied field by field: a capability added to TcsSimCapabilities stays 0 until it is copied
    // here too.
    out->target_id = info.target_id;
    out->multi_proc = info.multi_proc;
    out->does_io = info.does_io;
    out->does_hwbp = info.does_hwbp;
    out->does_special_mem = info.does_special_mem;
    out->does_rom_debug = info.does_rom_debug;
    out->does_disassem = info.does_disassem;
    out->bigendian_target = info.bigendian_target;
    out->does_profile = info.does_profile;
    out->does_tracepoint = info.does_tracepoint;
    out->does_session_mode = info.does_session_mode;
    out->can_set_swbp_in_rom = info.can_set_swbp_in_rom;
    out->does_read_write_block_access_sizes = info.does_read_write_block_access_sizes;
    out->does_msize_dont_care = info.does_msize_dont_care;
}

int32_t TcsSimQuit(void)
{
    return SimQuit();
}

uint32_t TcsSimPid(void)
{
    return static_cast<uint32_t>(SimGetPid());
}

int32_t TcsSimRunSlice(void)
{
    return RunSlice();
}
