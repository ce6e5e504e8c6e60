// The socket emulation driven through host I/O call 15 with a fake host I/O
// context: target memory is a byte vector behind the context's memory
// callbacks, words are stored in the chosen width and byte order, and the
// request block is filled and read back as a target program would. Peers
// are host sockets of the test on 127.0.0.1.
#ifndef OSTRIX_TESTS_TARGET_SOCKEMU_FIXTURE_H
#define OSTRIX_TESTS_TARGET_SOCKEMU_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "target/host_sockemu.h"
#include "target/hostio.h"
#include "target/sockemu_calls.h"
#include "target_messages.h"
#include "tcserv/records/tcs_id.h"

// What the target finds in its block after a call.
struct SockOutcome {
    int32_t rc;        // HostSockEmuRequest: -1, 0 or still 1
    uint64_t result;   // word 13 as stored (32-bit targets: low 32 bits)
    uint64_t error;    // word 14
    int64_t sresult() const { return result == 0xFFFFFFFFull ? -1 : (int64_t)result; }
};

struct SockLayout {
    bool big_endian;
    uint32_t word_size;
};

class SockEmuFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kBase = 0x10000;
    static constexpr uint64_t kSize = 18u << 20;
    static constexpr uint64_t kBlock = 0x10000;     // the request block
    static constexpr uint64_t kData = 0x11000;      // argument buffers from here

    void Use(SockLayout layout)
    {
        layout_ = layout;
        ctx_.big_endian = layout.big_endian ? 1 : 0;
        ctx_.pointer_size = layout.word_size;
    }

    void SetUp() override
    {
        memory_.assign(kSize, 0);
        Use({true, 4});
        SockEmuMemory m;
        m.read = [this](const TCS_ID &, uint64_t a, void *b, uint64_t n) {
            if (a < kBase || a + n > kBase + kSize || a + n < a)
                return false;
            std::memcpy(b, memory_.data() + (a - kBase), n);
            return true;
        };
        m.write = [this](const TCS_ID &, uint64_t a, const void *b, uint64_t n) {
            if (a < kBase || a + n > kBase + kSize || a + n < a)
                return false;
            std::memcpy(memory_.data() + (a - kBase), b, n);
            return true;
        };
        SockEmuSetMemory(&ctx_, m);
        next_ = kData;
    }

    void TearDown() override
    {
        CancelHostSocketCalls(&ctx_);
        CloseAllOwnerSockets(0);
        SockEmuSetClock(nullptr);
        for (int fd : peers_)
            close(fd);
        EXPECT_EQ(GetSockFdCount(), 0u);
        EXPECT_EQ(SockEmuParkedCount(), 0u);
    }

    // ---- Target memory ----

    uint8_t &Byte(uint64_t a) { return memory_[a - kBase]; }
    void PutBytes(uint64_t a, const std::string &bytes)
    {
        std::memcpy(&Byte(a), bytes.data(), bytes.size());
    }
    std::string Bytes(uint64_t a, size_t n) { return std::string((const char *)&Byte(a), n); }
    void PutN(uint64_t a, uint64_t v, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            Byte(a + (layout_.big_endian ? n - 1 - i : i)) = (uint8_t)(v >> (8 * i));
    }
    uint64_t GetN(uint64_t a, uint32_t n)
    {
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v |= (uint64_t)Byte(a + (layout_.big_endian ? n - 1 - i : i)) << (8 * i);
        return v;
    }
    void PutWord(uint64_t a, uint64_t v) { PutN(a, v, layout_.word_size); }
    uint64_t Word(uint64_t a) { return GetN(a, layout_.word_size); }
    void PutInt(uint64_t a, uint32_t v) { PutN(a, v, 4); }
    uint32_t Int(uint64_t a) { return (uint32_t)GetN(a, 4); }
    uint64_t BlockWord(int i) { return Word(kBlock + i * layout_.word_size); }

    // Room for n bytes of arguments (8-aligned).
    uint64_t Alloc(uint64_t n)
    {
        const uint64_t at = next_;
        next_ += (n + 7) & ~7ull;
        return at;
    }
    // A target socket address: length, family, port and address as given.
    uint64_t Addr(uint16_t port, const char *ip = "127.0.0.1")
    {
        const uint64_t at = Alloc(16);
        Byte(at) = 16;
        Byte(at + 1) = 2;
        Byte(at + 2) = (uint8_t)(port >> 8);
        Byte(at + 3) = (uint8_t)port;
        in_addr_t a = inet_addr(ip);
        std::memcpy(&Byte(at + 4), &a, 4);
        return at;
    }
    uint64_t IntAt(uint32_t v)
    {
        const uint64_t at = Alloc(4);
        PutInt(at, v);
        return at;
    }

    // ---- Calls ----

    // Fills the block: code, arguments, copy-out words equal to the
    // arguments, result and error words marked, word 15 the block.
    void Fill(uint32_t code, std::initializer_list<uint64_t> args)
    {
        PutWord(kBlock, code);
        int i = 1;
        for (uint64_t a : args) {
            PutWord(kBlock + i * layout_.word_size, a);
            PutWord(kBlock + (i + 6) * layout_.word_size, a);
            ++i;
        }
        for (; i <= 6; ++i) {
            PutWord(kBlock + i * layout_.word_size, 0);
            PutWord(kBlock + (i + 6) * layout_.word_size, 0);
        }
        PutWord(kBlock + 13 * layout_.word_size, 0x5A5A);
        PutWord(kBlock + 14 * layout_.word_size, 0xA5A5);
        PutWord(kBlock + 15 * layout_.word_size, kBlock);
    }

    int32_t Request(uint32_t pid = 17, uint64_t block = kBlock)
    {
        const uint64_t words[2] = {0x2000f, block};
        return HostSockEmuRequest(TcsIdFromPid(pid), &ctx_, words, 2);
    }

    SockOutcome Outcome(int32_t rc)
    {
        return {rc, BlockWord(13), BlockWord(14)};
    }

    // One call: filled, issued, and repeated while it is not finished (at
    // most limit_ms of wall time).
    SockOutcome Run(uint32_t code, std::initializer_list<uint64_t> args, uint32_t pid = 17,
                    int limit_ms = 5000)
    {
        Fill(code, args);
        return Finish(Request(pid), pid, limit_ms);
    }
    SockOutcome Finish(int32_t rc, uint32_t pid = 17, int limit_ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (rc == 1 && std::chrono::steady_clock::now() < end)
            rc = Request(pid);
        return Outcome(rc);
    }

    int64_t Socket(uint32_t type = 1)
    {
        const SockOutcome o = Run(SOCKEMU_SOCKET, {2, type, 0});
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.error, 0u);
        return o.sresult();
    }

    // ---- Peers ----

    int Peer(int type)
    {
        const int fd = socket(AF_INET, type, 0);
        peers_.push_back(fd);
        return fd;
    }
    // A host socket bound to 127.0.0.1:0; its port.
    uint16_t Bind(int fd)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
        socklen_t n = sizeof a;
        getsockname(fd, (sockaddr *)&a, &n);
        return ntohs(a.sin_port);
    }
    uint16_t Listener(int *fd)
    {
        *fd = Peer(SOCK_STREAM);
        const uint16_t port = Bind(*fd);
        EXPECT_EQ(listen(*fd, 8), 0);
        return port;
    }
    // The emulated descriptor fd connected to a host listener; the peer's
    // accepted socket.
    int Connected(int64_t fd)
    {
        int listener;
        const uint16_t port = Listener(&listener);
        const SockOutcome o = Run(SOCKEMU_CONNECT, {(uint64_t)fd, Addr(port), 16});
        EXPECT_EQ(o.sresult(), 0);
        const int peer = accept(listener, nullptr, nullptr);
        peers_.push_back(peer);
        return peer;
    }

    HostIoContext ctx_;
    SockLayout layout_{true, 4};
    std::vector<uint8_t> memory_;
    uint64_t next_ = kData;
    std::vector<int> peers_;
};

#endif  // OSTRIX_TESTS_TARGET_SOCKEMU_FIXTURE_H
