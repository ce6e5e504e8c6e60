// Least forms of the socket emulation's entry points.
#include "target/stubs_sockemu.h"

#include <cerrno>

int32_t HostSockEmuRequest(const TCS_ID &, HostIoContext *, const uint64_t *, uint32_t)
{
    errno = ENOSYS;
    return -1;
}

void CancelHostSocketCalls(HostIoContext *) {}
