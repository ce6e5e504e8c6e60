// Interfaces and name server of the host, as the target asks for them.
#include "target/sockemu_netinfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>

#include "target/sockemu_block.h"
#include "target/sockemu_calls.h"

namespace {

// Answers the target's network questions from the host. SockEmuIoctl sorts requests by number: the
// interface questions are answered from a fresh interface list, the rest go to the host socket.
// GetNameServerAddress reads the resolver file anew on each call. Both write their answers in host
// form and report trouble through Fail, which sets the last socket error and gives -1. The
// interface source and the file name are process-wide settings, read at the time of the call.
const uint32_t kRecord = 32;
const char kDefaultResolver[] = "/etc/resolv.conf";

std::function<int32_t(PlatInterface *, int32_t)> interface_source;
std::string resolver_file = kDefaultResolver;

int32_t Fail(int32_t error)
{
    SockSetLastError(error);
    return -1;
}

// "lo0" for loopback, else "if" and the entry's position.
void InterfaceName(const PlatInterface &e, int32_t index, char name[16])
{
    // The whole array is cleared because callers copy all 16 bytes into the target's record, so
    // nothing stale may follow the name.
    std::memset(name, 0, 16);
    if (e.flags & PLAT_IFF_LOOPBACK)
        std::snprintf(name, 16, "lo0");
    else
        std::snprintf(name, 16, "if%d", index);
}

}  // namespace

int32_t SockEmuIoctl(int32_t host, int64_t request, void *argument)
{
    // The four interface requests are the consecutive numbers -5 to -2, so two comparisons pick
    // them out; a new one must extend this range.
    if (request < SOCKEMU_HOST_IFNETMASK || request > SOCKEMU_HOST_IFCONF) {
        if (ioctl(host, (unsigned long)request, argument) != 0)
            return Fail(PlatSocketError(errno));
        return 0;
    }
    if (!argument)
        return Fail(PLAT_WSAEFAULT);
    PlatInterface list[kSockEmuMaxInterfaces];
    const int32_t n = interface_source ? interface_source(list, kSockEmuMaxInterfaces)
                                       : PlatInterfaces(list, kSockEmuMaxInterfaces);
    if (n < 0) {
        SockSetLastError(PLAT_WSAEOPNOTSUPP);
        return n;
    }
    // The source may count more interfaces than the array holds, so the count is cut before the
    // list is read.
    const int32_t count = n > kSockEmuMaxInterfaces ? kSockEmuMaxInterfaces : n;
    char name[16];
    if (request == SOCKEMU_HOST_IFCONF) {
        SockIfConf *conf = static_cast<SockIfConf *>(argument);
        // A negative length counts as no room, and a part of a record is not used: a length of 100
        // gives 3 records, and with 5 interfaces the length then becomes 96.
        const int32_t room = conf->length < 0 ? 0 : conf->length / (int32_t)kRecord;
        const int32_t k = room < count ? room : count;
        for (int32_t i = 0; i < k; ++i) {
            InterfaceName(list[i], i, name);
            std::memcpy(conf->records + i * kRecord, name, 16);
            std::memcpy(conf->records + i * kRecord + 16, list[i].address, 16);
        }
        conf->length = k * (int32_t)kRecord;
        return 0;
    }
    uint8_t *record = static_cast<uint8_t *>(argument);
    // The 17th byte keeps the name terminated when the target fills all 16.
    char wanted[17] = {};
    std::memcpy(wanted, record, 16);
    for (int32_t i = 0; i < count; ++i) {
        // Names are made from the list position just as for IFCONF, so a name handed out there is
        // found again here. Of several loopback entries, the first answers to "lo0".
        InterfaceName(list[i], i, name);
        if (std::strncmp(name, wanted, 16) != 0)
            continue;
        const PlatInterface &e = list[i];
        uint8_t answer[16];
        if (request == SOCKEMU_HOST_IFADDR) {
            std::memcpy(answer, e.address, 16);
        } else if (request == SOCKEMU_HOST_IFNETMASK) {
            std::memcpy(answer, e.netmask, 16);
        } else {
            if (!(e.flags & PLAT_IFF_BROADCAST))
                return Fail(22);
            std::memcpy(answer, e.broadcast, 16);
            uint16_t family;
            std::memcpy(&family, e.address, 2);
            if (family == AF_INET) {
                // Whatever the host reported: the address with every host bit
                // set.
                uint32_t address, mask;
                std::memcpy(&address, e.address + 4, 4);
                std::memcpy(&mask, e.netmask + 4, 4);
                // Bitwise work needs no byte swap: an address byte of 20 becomes 255 under a mask
                // byte of 0 and stays 20 under 255.
                const uint32_t broadcast = (address & mask) | ~mask;
                std::memcpy(answer, e.address, 4);
                std::memcpy(answer + 4, &broadcast, 4);
            }
        }
        // The name half of the record stays as it was, and a failed request changes nothing in it.
        std::memcpy(record + 16, answer, 16);
        return 0;
    }
    return Fail(PLAT_WSAEINVAL);
}

int32_t GetNameServerAddress(uint8_t *address, int32_t *length)
{
    if (!length)
        return Fail(PLAT_WSAEFAULT);
    if (*length < 16)
        return Fail(PLAT_WSAEINVAL);
    if (!address)
        return Fail(PLAT_WSAEFAULT);
    std::ifstream in(resolver_file);
    if (!in)
        return Fail(2);
    std::string line, server;
    // A "nameserver" line without a value leaves server empty, so the search goes on to the next
    // line.
    while (server.empty() && std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (words >> keyword && keyword == "nameserver")
            words >> server;
    }
    if (server.empty())
        return Fail(2);
    // inet_addr gives network byte order, which is what the address field holds, so the value is
    // copied unchanged below.
    const in_addr_t ip = inet_addr(server.c_str());
    if (ip == INADDR_NONE)
        return Fail(2);
    std::memset(address, 0, 16);
    const uint16_t family = AF_INET;
    std::memcpy(address, &family, 2);
    std::memcpy(address + 4, &ip, 4);
    *length = 16;
    return 0;
}

void SockEmuSetInterfaceSource(std::function<int32_t(PlatInterface *, int32_t)> source)
{
    interface_source = std::move(source);
}

void SockEmuSetResolverFile(const std::string &path)
{
    resolver_file = path.empty() ? kDefaultResolver : path;
}
