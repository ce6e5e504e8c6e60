// The feeder tests' world: the event loop of this process, a fake host link
// that answers block reads from a byte array and registers from a table,
// the REMOTE entity the feeders publish their ports on, and a client socket
// that the test drives while it turns the loop.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "coverage/feeders.h"
#include "coverage/feeders_sysdump.h"
#include "coverage/feeders_wire.h"
#include "tcserv/records/tcs_entity.h"
#include "tcserv/tcs_hostlink.h"
#include "utility/ut_idle.h"

// Named apart: the suite links other tests' helpers of the same names.
namespace feeder_fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes LE(uint64_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Memory from 0x1000 (bytes i & 0xFF + 1), registers from a table.
class FakeLink : public TCS_HostLink {
public:
    static constexpr uint64_t kBase = 0x1000;
    struct Read {
        TCS_ID id;
        uint32_t space;
        uint64_t address;
        uint32_t count;
        uint8_t size;
    };
    FakeLink()
    {
        memory.resize(0x400);
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(i + 1);
    }
    ~FakeLink() override = default;

    void ReadBlock(uint32_t, TCS_ID tcs_id, uint32_t space, const gadr &start, uint32_t count,
                   uint8_t size, uint32_t &result, char *&error_message, ByteArray &data,
                   ReadInfo) override
    {
        uint64_t address = uint64_t(start.hi) << 32 | start.lo;
        reads.push_back({tcs_id, space, address, count, size});
        if (slowReadMs) {
            usleep(slowReadMs * 1000);
            slowReadMs = 0;
        }
        uint64_t unit = size ? size : 1;
        uint64_t bytes = unit * count;
        // Compared so that nothing wraps: a start near 2^64 with any count
        // lies outside.
        if (address < kBase || address - kBase > memory.size() ||
            bytes > memory.size() - (address - kBase)) {
            result = 0;
            error_message = static_cast<char *>(gen_calloc_hook(8, 1));
            std::memcpy(error_message, "no page", 7);
            return;
        }
        data.count = static_cast<uint32_t>(bytes);
        data.data = static_cast<uint8_t *>(gen_calloc_hook(bytes ? bytes : 1, 1));
        std::memcpy(data.data, &memory[address - kBase], bytes);
        result = 1;
    }
    void ReadMultipleRegisters(uint32_t, TCS_ID, const U32Array &registers, U32Array &results,
                               U32Array &values) override
    {
        ++multipleCalls;
        results.count = values.count = registers.count;
        results.data = static_cast<uint32_t *>(gen_calloc_hook(registers.count + 1, 4));
        values.data = static_cast<uint32_t *>(gen_calloc_hook(registers.count + 1, 4));
        for (uint32_t i = 0; i < registers.count; ++i) {
            auto it = regs.find(static_cast<uint16_t>(registers.data[i]));
            results.data[i] = !failMultiple && it != regs.end();
            values.data[i] = it != regs.end() ? it->second : 0;
        }
    }
    void ReadRegister(uint32_t, TCS_ID, uint16_t regNum, uint32_t &result,
                      uint32_t &value) override
    {
        auto it = regs.find(regNum);
        result = it != regs.end();
        value = result ? it->second : 0;
    }

    void MemoryMap(uint32_t &result, MemoryRegionList &regions,
                   MemoryRegionList &physical_regions, char *&) override
    {
        result = mapAvailable;
        auto fill = [](MemoryRegionList &list, const std::vector<MemoryRegion> &from) {
            list.count = static_cast<uint32_t>(from.size());
            list.data = static_cast<MemoryRegion *>(
                gen_calloc_hook(from.size() + 1, sizeof(MemoryRegion)));
            for (size_t i = 0; i < from.size(); ++i)
                list.data[i] = from[i];
        };
        if (mapAvailable) {
            fill(regions, mapRegions);
            fill(physical_regions, mapPhysical);
        }
    }

    Bytes memory;
    std::vector<Read> reads;
    bool mapAvailable = false;
    std::vector<MemoryRegion> mapRegions;
    std::vector<MemoryRegion> mapPhysical;
    // The next block read takes this long (a long read through the map).
    unsigned slowReadMs = 0;
    std::map<uint16_t, uint32_t> regs;
    bool failMultiple = false;
    int multipleCalls = 0;
};

// A KV block-read request.
inline Bytes KVRequest(uint64_t space, int32_t uniquifier, uint64_t start, uint64_t count)
{
    Bytes r = Cat(LE(space, 8), LE(static_cast<uint32_t>(uniquifier), 4));
    r = Cat(r, LE(0, 4));
    return Cat(Cat(r, LE(start, 8)), LE(count, 8));
}

// A system-dump request: the name, a blank, the arguments, a newline.
inline Bytes Dump(const std::string &name, const std::string &args)
{
    Bytes r = B(name);
    r.push_back(' ');
    r = Cat(r, B(args));
    r.push_back('\n');
    return r;
}

// The one link and REMOTE entity of the test process; the feeders are
// started once, on the first use.
struct FeederWorld {
    FakeLink link;
    TCS_ENTITY remote;
    uint32_t kvPort = 0;
    uint32_t dumpPort = 0;
    FeederWorld()
    {
        TcsEntityInit(&remote, TcsIdMake64(1, TCS_ENTITY_TYPE_REMOTE, 0, false), TCS_ID_INVALID, false, false);
        StartKVFeeder(&remote, &link);
        StartSystemDumpReader(&remote, &link, false);
        TcsEntityFindU32(&remote, "RMT_KVFeederPort", &kvPort, false, 0);
        TcsEntityFindU32(&remote, "RMT_SystemDumpReaderPort", &dumpPort, false, 0);
    }
    static FeederWorld &get()
    {
        static FeederWorld *world = new FeederWorld;
        return *world;
    }
};

// n bytes of the link's memory at address.
inline Bytes Mem(uint64_t address, size_t n)
{
    FakeLink &link = FeederWorld::get().link;
    return Bytes(link.memory.begin() + (address - FakeLink::kBase),
                 link.memory.begin() + (address - FakeLink::kBase) + n);
}

// The link's memory grown for block reads of the largest size, in a
// pattern that shows a reply taken from elsewhere; the first 1 KiB keeps
// the bytes other tests expect.
class LargeMemory {
public:
    explicit LargeMemory(FakeLink &link) : link_(link)
    {
        link_.memory.resize(kFeederMaxBlock + 0x100);
        for (size_t i = 0; i < link_.memory.size(); ++i)
            link_.memory[i] = static_cast<uint8_t>(i + 1 + (i >> 10) * 13);
    }
    ~LargeMemory()
    {
        link_.memory.resize(0x400);
        link_.memory.shrink_to_fit();
    }

private:
    FakeLink &link_;
};

// The loop's tick while it lives: the real tick when made, then only what
// advance adds. The feeders' waits and judgements then take the time the
// test gives them, however slowly a loaded host runs it.
class TestClock {
public:
    TestClock() : saved_(ut_tick_source)
    {
        now_ = saved_();
        ut_tick_source = Read;
    }
    ~TestClock() { ut_tick_source = saved_; }
    static void advance(uint32_t ms) { now_ += ms; }
    static uint32_t now() { return now_; }

private:
    static uint32_t Read() { return now_; }
    static inline uint32_t now_ = 0;
    ut_tick_fn saved_;
};

// One socket turn and one timer pass of the loop.
inline void Turn(bool timers = true)
{
    IdleNotifier::instance()->notifySocketActivity(5, true, false);
    if (timers)
        IdleNotifier::instance()->notifyTimers(false);
}

// A blocking socket connected to port on 127.0.0.1, or -1. The connect
// waits at most a second of real time: a listening socket whose backlog is
// full drops the connection's first packet, and the kernel tries again only
// a second later, while the loop that would make room does not turn.
inline int LoopbackConnect(uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&p, 1, 1000) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class Client {
public:
    explicit Client(uint32_t port)
    {
        fd_ = LoopbackConnect(port);
        connected_ = fd_ >= 0;
        timeval tv{0, 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Let the listener accept.
        for (int i = 0; i < 5; ++i)
            Turn(false);
    }
    ~Client() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    // Shuts down the sending side only: the peer may still read.
    void shutdownSend() { ::shutdown(fd_, SHUT_WR); }
    // Closes with a reset instead of an orderly end: a peer that is gone.
    void reset()
    {
        linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close();
    }
    void send(const Bytes &b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // Takes what has arrived; false once the peer closed.
    bool poll()
    {
        uint8_t buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            peerClosed = true;
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        return !peerClosed;
    }
    // Turns the loop until n bytes arrived (or a generous number of turns
    // passed); the bytes received so far.
    Bytes await(size_t n, bool timers = true)
    {
        for (int i = 0; i < 2000 && got.size() < n && poll(); ++i)
            Turn(timers);
        poll();
        return got;
    }
    // Turns the loop a few times and collects whatever came.
    Bytes settle(int turns = 20)
    {
        for (int i = 0; i < turns; ++i) {
            Turn();
            poll();
        }
        return got;
    }
    // Turns until the peer closed the connection.
    bool awaitClose()
    {
        for (int i = 0; i < 2000 && poll(); ++i)
            Turn();
        return peerClosed;
    }

    Bytes got;
    bool peerClosed = false;

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Messages through the message hook while it is alive.
class FeederMessages {
public:
    FeederMessages() : saved_(gen_message_hook)
    {
        texts().clear();
        gen_message_hook = Capture;
    }
    ~FeederMessages() { gen_message_hook = saved_; }
    static std::string &texts()
    {
        static std::string t;
        return t;
    }

private:
    static void Capture(uint32_t, const char *format, va_list ap)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, ap);
        texts() += text;
        texts() += '\n';
    }
    gen_message_fn saved_;
};

}  // namespace feeder_fixture
