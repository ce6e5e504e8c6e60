// Host sockets as the target's socket emulation sees them.
//
// The emulation reports failures in the numbering of Windows Sockets (the
// numbering the target's error translation starts from); PlatSocketError
// gives that number for a host errno. Interfaces come from getifaddrs: the
// IPv4 entries, in the order the host lists them. Re-entrant.
#ifndef OSTRIX_PLATFORM_PLATSOCK_H
#define OSTRIX_PLATFORM_PLATSOCK_H

#include <cstdint>

// Windows Sockets error numbers the emulation uses by name.
enum : int32_t {
    PLAT_WSAEINTR = 10004,
    PLAT_WSAEBADF = 10009,
    PLAT_WSAEACCES = 10013,
    PLAT_WSAEFAULT = 10014,
    PLAT_WSAEINVAL = 10022,
    PLAT_WSAEMFILE = 10024,
    PLAT_WSAEWOULDBLOCK = 10035,
    PLAT_WSAEINPROGRESS = 10036,
    PLAT_WSAEMSGSIZE = 10040,
    PLAT_WSAEOPNOTSUPP = 10045,
    PLAT_WSAESHUTDOWN = 10058,
    PLAT_WSAECONNREFUSED = 10061,
};

// The Windows Sockets number of a host errno; an errno that has none gets
// the target runtime's own number (platform/plattargetio.h). 0 stays 0.
int32_t PlatSocketError(int32_t host_errno);

// One IPv4 interface: flags (1 up, 2 broadcast, 4 loopback, 8
// point-to-point, 16 multicast) and its address, broadcast address and
// netmask as host socket addresses (family in host order, then port and
// address in network order, zeros to 16 bytes).
struct PlatInterface {
    uint32_t flags;
    uint8_t address[16];
    uint8_t broadcast[16];
    uint8_t netmask[16];
};

enum : uint32_t {
    PLAT_IFF_UP = 1,
    PLAT_IFF_BROADCAST = 2,
    PLAT_IFF_LOOPBACK = 4,
    PLAT_IFF_POINTTOPOINT = 8,
    PLAT_IFF_MULTICAST = 16,
};

// Fills at most max entries; the number filled, or -1 with errno set.
int32_t PlatInterfaces(PlatInterface *out, int32_t max);

#endif  // OSTRIX_PLATFORM_PLATSOCK_H
