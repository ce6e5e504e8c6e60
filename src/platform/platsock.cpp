/*
 * Translates the host's socket errors into Windows socket error numbers, and its network
 * interfaces into PlatInterface entries. PlatSocketError maps one errno value through a switch and
 * hands values it does not list to PlatTargetErrno. PlatInterfaces walks the system's interface
 * list and fills one entry for each IPv4 address until the caller's array is full, with Flags
 * converting the flag bits and Put the three addresses.
 */
#include "platform/platsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/plattargetio.h"

int32_t PlatSocketError(int32_t host_errno)
{
    switch (host_errno) {
    case 0: return 0;
    case EINTR: return PLAT_WSAEINTR;
    case EBADF: return PLAT_WSAEBADF;
    case EACCES:
    case EPERM: return PLAT_WSAEACCES;
    case EFAULT: return PLAT_WSAEFAULT;
    case EINVAL: return PLAT_WSAEINVAL;
    case EMFILE:
    case ENFILE: return PLAT_WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, a second label for it would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return PLAT_WSAEWOULDBLOCK;
    case EINPROGRESS: return PLAT_WSAEINPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return PLAT_WSAEMSGSIZE;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return PLAT_WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    // A peer that has gone: Windows reports writes after it as a shut-down
    // connection.
    case EPIPE:
    case ESHUTDOWN: return PLAT_WSAESHUTDOWN;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return PLAT_WSAECONNREFUSED;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return PlatTargetErrno(host_errno);
    }
}

namespace {

// Translates bit by bit, so the host's values and the PLAT_ values need not agree; host flags not
// tested here are dropped.
uint32_t Flags(unsigned int f)
{
    uint32_t out = 0;
    if (f & IFF_UP)
        out |= PLAT_IFF_UP;
    if (f & IFF_BROADCAST)
        out |= PLAT_IFF_BROADCAST;
    if (f & IFF_LOOPBACK)
        out |= PLAT_IFF_LOOPBACK;
    if (f & IFF_POINTOPOINT)
        out |= PLAT_IFF_POINTTOPOINT;
    if (f & IFF_MULTICAST)
        out |= PLAT_IFF_MULTICAST;
    return out;
}

// Writes 16 bytes, the size of an IPv4 sockaddr_in. A null or non-IPv4 address becomes an AF_INET
// one with address and port 0, so the caller finds a valid family either way.
void Put(uint8_t *out, const struct sockaddr *sa)
{
    std::memset(out, 0, 16);
    if (sa && sa->sa_family == AF_INET)
        std::memcpy(out, sa, sizeof(struct sockaddr_in));
    else {
        const uint16_t family = AF_INET;
        std::memcpy(out, &family, 2);
    }
}

}  // namespace

int32_t PlatInterfaces(PlatInterface *out, int32_t max)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int32_t n = 0;
    for (struct ifaddrs *i = list; i && n < max; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        // n moves on only for IPv4 entries, so out is filled without gaps; an interface with two
        // IPv4 addresses takes two entries.
        PlatInterface &e = out[n++];
        e.flags = Flags(i->ifa_flags);
        Put(e.address, i->ifa_addr);
        Put(e.netmask, i->ifa_netmask);
        // ifa_broadaddr shares its storage with the peer address of a point-to-point link, so it
        // is a broadcast address only when the flag is set.
        Put(e.broadcast, (i->ifa_flags & IFF_BROADCAST) ? i->ifa_broadaddr : nullptr);
    }
    freeifaddrs(list);
    return n;
}
