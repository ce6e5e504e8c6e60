// The host's network as the target may ask about it: its IPv4 interfaces
// (named "lo0" for loopback and "if%d" by position otherwise, at most 10)
// with their addresses, broadcast addresses and netmasks, and the first
// name server of the resolver configuration.
//
// Failures are reported through the result (-1) and the last socket error
// (SockLastError): 10045 interface list unavailable, 10022 unknown
// interface or an address buffer shorter than 16 bytes, 22 broadcast
// address of an interface without broadcast, 2 no name server. The
// interface source and the resolver file can be replaced (tests).
// Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platsock.h"

// Host requests of the interface questions.
enum : int32_t {
    SOCKEMU_HOST_IFCONF = -2,
    SOCKEMU_HOST_IFADDR = -3,
    SOCKEMU_HOST_IFBROADCAST = -4,
    SOCKEMU_HOST_IFNETMASK = -5,
};

const int32_t kSockEmuMaxInterfaces = 10;

// The ioctl of SOCKEMU_IOCTL after mapping: the interface questions are
// answered here (argument: an interface configuration record, SockIfConf,
// or a 32-byte interface request record in host form); any other request
// goes to the host socket.
int32_t SockEmuIoctl(int32_t host, int64_t request, void *argument);

// Fills address (host form: family 2, port 0, the name server's IPv4
// address) and sets *length to 16; 0, or -1 with the last error set.
int32_t GetNameServerAddress(uint8_t *address, int32_t *length);

// Replaces the interface source (null: the host's own list).
void SockEmuSetInterfaceSource(std::function<int32_t(PlatInterface *, int32_t)> source);
// Replaces the resolver file ("/etc/resolv.conf" by default; empty: it).
void SockEmuSetResolverFile(const std::string &path);
