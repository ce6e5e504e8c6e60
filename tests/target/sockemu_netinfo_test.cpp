// The host's network as the target sees it: an injected interface list
// (loopback first, one Ethernet interface) through the ioctl requests, and
// the name server from an injected resolver file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sockemu_fixture.h"
#include "target/sockemu_netinfo.h"

namespace {

// Checks what the target learns about the host's network through the interface ioctl requests and
// SOCKEMU_GETNAMESERVERIP. SetUp installs a fixed two-entry interface list and opens the socket
// that the ioctl calls go through. Each test lays out its records in target memory, issues the
// call with Run and reads the answer back from target memory. The interface source and the
// resolver file are not tied to a context, so TearDown resets both before the next test.
PlatInterface Interface(uint32_t flags, const char *address, const char *mask,
                        const char *broadcast)
{
    PlatInterface e = {};
    e.flags = flags;
    // Fills the bytes as a host sockaddr_in has them: family at 0 in host order, address at 4 in
    // network order. The port bytes stay zero.
    auto put = [](uint8_t *out, const char *ip) {
        const uint16_t family = AF_INET;
        std::memcpy(out, &family, 2);
        const in_addr_t a = inet_addr(ip);
        std::memcpy(out + 4, &a, 4);
    };
    put(e.address, address);
    put(e.netmask, mask);
    put(e.broadcast, broadcast);
    return e;
}

class SockNetInfoTest : public SockEmuFixture {
protected:
    void SetUp() override
    {
        SockEmuFixture::SetUp();
        SockEmuSetInterfaceSource([](PlatInterface *out, int32_t max) {
            const PlatInterface list[] = {
                Interface(PLAT_IFF_UP | PLAT_IFF_LOOPBACK, "127.0.0.1", "255.0.0.0", "0.0.0.0"),
                // The host reports a wrong broadcast address: it is
                // recomputed from address and mask.
                Interface(PLAT_IFF_UP | PLAT_IFF_BROADCAST, "192.168.1.10", "255.255.255.0",
                          "192.168.1.0"),
            };
            // At most max entries are written, and the return value counts the entries written,
            // not those that exist.
            int32_t n = 0;
            for (const PlatInterface &e : list)
                if (n < max)
                    out[n++] = e;
            return n;
        });
        fd_ = Socket(2);
        char dir[] = "/tmp/ostrix_sockemu_XXXXXX";
        // mkdtemp replaces the X characters in place, so dir is a writable array and is copied to
        // dir_ only afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        SockEmuSetInterfaceSource(nullptr);
        SockEmuSetResolverFile("");
        std::filesystem::remove_all(dir_);
        SockEmuFixture::TearDown();
    }

    // An interface request record naming name; its address.
    uint64_t Request32(const std::string &name)
    {
        // The name sits at the start and the answer is read from byte 16. Alloc hands out fresh
        // zeroed memory, so the name is terminated without writing a zero.
        const uint64_t at = Alloc(32);
        PutBytes(at, name);
        return at;
    }
    std::string Ip(uint64_t address)
    {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &Byte(address + 4), text, sizeof text);
        return text;
    }
    std::string Resolver(const std::string &text)
    {
        const std::string path = dir_ + "/resolv.conf";
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and closed before a call reads the file.
        std::ofstream(path) << text;
        return path;
    }

    int64_t fd_ = -1;
    std::string dir_;
};

TEST_F(SockNetInfoTest, InterfaceListIsNamedByPositionAndCutToTheBuffer)
{
    struct Case {
        uint32_t buffer;
        uint32_t filled;
    };
    // Only whole 32-byte records count: 40 bytes hold one, 31 hold none, and 320 still give 64
    // because the list has two interfaces.
    for (const Case c : {Case{40, 32}, Case{64, 64}, Case{31, 0}, Case{320, 64}}) {
        const uint64_t records = Alloc(c.buffer);
        const uint64_t out = Alloc(320);
        // The 0x33 marks show the first byte that was not written. The area is 320 bytes for every
        // case, so a copy beyond c.buffer shows up here.
        PutBytes(out, std::string(320, '\x33'));
        const uint64_t conf = Alloc(24);
        // Length at 0, record address at 4, filled length read back at 12 and copy-out address at
        // 16. These offsets rely on the 4-byte words chosen in SetUp.
        PutWord(conf, c.buffer);
        PutWord(conf + 4, records);
        PutWord(conf + 16, out);
        const SockOutcome o = Run(SOCKEMU_IOCTL, {(uint64_t)fd_, 4, conf});
        ASSERT_EQ(o.sresult(), 0) << c.buffer;
        EXPECT_EQ(Word(conf + 12), c.filled) << c.buffer;
        if (c.filled >= 32) {
            EXPECT_EQ(Bytes(out, 16), std::string("lo0") + std::string(13, '\0'));
            EXPECT_EQ(Byte(out + 16), 16);
            EXPECT_EQ(Byte(out + 17), 2);
            EXPECT_EQ(Ip(out + 16), "127.0.0.1");
        }
        if (c.filled >= 64) {
            EXPECT_EQ(Bytes(out + 32, 4), std::string("if1\0", 4));
            EXPECT_EQ(Ip(out + 48), "192.168.1.10");
        }
        EXPECT_EQ(Byte(out + c.filled), 0x33) << c.buffer;
    }
}

TEST_F(SockNetInfoTest, NamedInterfaceQuestions)
{
    struct Case {
        uint32_t request;
        const char *name;
        int64_t result;
        uint32_t error;
        const char *answer;
    };
    const Case cases[] = {
        {5, "if1", 0, 0, "192.168.1.10"},
        {6, "if1", 0, 0, "192.168.1.255"},
        {7, "if1", 0, 0, "255.255.255.0"},
        {5, "lo0", 0, 0, "127.0.0.1"},
        {6, "lo0", -1, 22, nullptr},
        {5, "if0", -1, 22, nullptr},
        {5, "eth0", -1, 22, nullptr},
    };
    for (const Case &c : cases) {
        const uint64_t record = Request32(c.name);
        const SockOutcome o = Run(SOCKEMU_IOCTL, {(uint64_t)fd_, c.request, record});
        EXPECT_EQ(o.sresult(), c.result) << c.request << " " << c.name;
        EXPECT_EQ(o.error, c.error) << c.request << " " << c.name;
        if (c.answer) {
            EXPECT_EQ(Byte(record + 16), 16);
            EXPECT_EQ(Byte(record + 17), 2);
            EXPECT_EQ(Ip(record + 16), c.answer) << c.request << " " << c.name;
        }
    }
    // An unknown request: its argument cannot be sized, so the call is not
    // set up; without an argument the call itself refuses it.
    Fill(SOCKEMU_IOCTL, {(uint64_t)fd_, 9, Request32("if1")});
    EXPECT_EQ(Request(), -1);
    const SockOutcome unknown = Run(SOCKEMU_IOCTL, {(uint64_t)fd_, 9, 0});
    EXPECT_EQ(unknown.sresult(), -1);
    EXPECT_EQ(unknown.error, 22u);
}

TEST_F(SockNetInfoTest, NameServerIsTheFirstNameserverLine)
{
    const uint64_t address = Alloc(16);
    struct Case {
        const char *file;
        uint32_t length;
        int64_t result;
        uint32_t error;
    };
    // A length of 15 is refused with 22 although the file has a server. An IPv6 server counts as
    // none and gives 2, like a file that does not exist.
    const Case cases[] = {
        {"# local\nsearch example\nnameserver 10.1.2.3\nnameserver 10.9.9.9\n", 16, 0, 0},
        {"nameserver 10.1.2.3\n", 15, -1, 22},
        {"search example\n", 16, -1, 2},
        {"nameserver fe80::1\n", 16, -1, 2},
        {nullptr, 16, -1, 2},
    };
    for (const Case &c : cases) {
        SockEmuSetResolverFile(c.file ? Resolver(c.file) : dir_ + "/missing");
        const uint64_t length = IntAt(c.length);
        const SockOutcome o = Run(SOCKEMU_GETNAMESERVERIP, {0, address, length});
        EXPECT_EQ(o.sresult(), c.result) << (c.file ? c.file : "missing");
        EXPECT_EQ(o.error, c.error) << (c.file ? c.file : "missing");
        if (c.result == 0) {
            EXPECT_EQ(Int(length), 16u);
            // The answer is a target socket address: length 16, family 2 and a zero port before
            // the address.
            EXPECT_EQ(Bytes(address, 4), std::string("\x10\x02\0\0", 4));
            EXPECT_EQ(Ip(address), "10.1.2.3");
        }
    }
}

}  // namespace
