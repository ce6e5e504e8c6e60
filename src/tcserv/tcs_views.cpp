// The host link's answers to the tracepoint, cache, TLB and annotation
// requests, which the simulator does not serve, and to the profile
// requests, which drive its PC-sample profile. The unserved requests still
// convert their ids, so that a wrong kind of id is reported.
#include <cstdint>

#include "sim/dbprofile.h"
#include "sim/hostlink.h"
#include "tcserv/tcs_hostlink.h"

namespace {

// The answer of every request the simulator has no service for.
void NotServed(uint32_t pid, const TCS_ID &tcs_id, uint32_t &result)
{
    TcsIdToPid(pid, tcs_id);
    result = 0;
}

// Releases the entries the list may hold before it is initialised again, so the reply carries an
// empty list and no memory is lost.
void EmptyAnnotations(AnnotationList &data)
{
    AnnotationListFree(&data);
    AnnotationListInit(&data);
}

} // namespace

void TCS_HostLink::SetTracepoint(uint32_t pid, TCS_ID tcs_id, const Tracepoint &, uint32_t &result,
                                 uint32_t &)
{
    // Only result is set. The last argument is an output as well, and it keeps the value the
    // caller gave it.
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::ControlTracepoint(uint32_t pid, TCS_ID tcs_id, uint32_t, const U64Value &,
                                     uint32_t, uint32_t, uint32_t &result)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetTracepointList(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                                     TracepointList &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetTracepointBuffer(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t,
                                       uint32_t &result, ByteArray &)
{
    // The byte array is not cleared here, so whatever the caller put in it stays.
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::ControlTracepointBuffer(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t &result, uint32_t &size)
{
    NotServed(pid, tcs_id, result);
    // Set as well as the result, so that the reply does not carry a size left over from the
    // caller.
    size = 0;
}

void TCS_HostLink::GetCacheInfo(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t &result,
                                CacheDefinition &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetCacheData(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint32_t, uint32_t &result, CacheContents &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::FindCacheEntries(uint32_t pid, TCS_ID tcs_id, uint32_t, const gadr &,
                                    uint32_t &result, CacheLookup &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetTLBInfo(uint32_t pid, TCS_ID tcs_id, uint32_t &result, TlbDefinition &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetTLBData(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t &result,
                              TlbEntry &)
{
    NotServed(pid, tcs_id, result);
}

void TCS_HostLink::GetPipelineAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                                         AnnotationList &data)
{
    // The id is converted first, as for the other unserved requests, and then the list is emptied.
    // Unlike the cache and TLB replies, which are left as they came, an annotation reply is reset.
    NotServed(pid, tcs_id, result);
    EmptyAnnotations(data);
}

void TCS_HostLink::GetICacheAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                                       AnnotationList &data)
{
    NotServed(pid, tcs_id, result);
    EmptyAnnotations(data);
}

void TCS_HostLink::GetDCacheAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                                       AnnotationList &data)
{
    NotServed(pid, tcs_id, result);
    EmptyAnnotations(data);
}

// tcs_id and hz play no part: the profile samples every instruction.
void TCS_HostLink::SetProfileEnabled(TCS_ID tcs_id, const char *filename, bool enabled,
                                     uint32_t hz, uint32_t &result)
{
    // Without a profiling callback the method returns before it writes result, so the caller's
    // initial value is the answer.
    if (!host_link_callbacks.profiling)
        return;
    // The id is passed as the address of this method's own parameter, so the pointer is good only
    // for the length of the call.
    result = static_cast<uint32_t>(host_link_callbacks.profiling(&tcs_id, filename, enabled, hz));
}

void TCS_HostLink::WriteProfileBuffers(uint32_t pid, TCS_ID tcs_id, uint32_t fWrite,
                                       uint32_t fClear, uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    // Bit 1 asks for a write and bit 0 for a clear, and any nonzero argument counts as set. fWrite
    // 4 with fClear 0 gives 2; both nonzero give 3, which asks for both in one call.
    const uint32_t flags = (fWrite ? 2u : 0u) | (fClear ? 1u : 0u);
    result = static_cast<uint32_t>(SimWriteProfileBuffers(pid, flags));
}

void TCS_HostLink::GetProfileData(TCS_ID, const char *, uint32_t &result)
{
    // Answered without looking at the id, so a wrong kind of id is not reported here, in contrast
    // to the requests that go through NotServed.
    result = 0;
}
