// The socket request block: words of both widths and byte orders, argument
// conversions to the host forms and back, the error numbers the target
// sees, and the set-up failures that leave the block untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <tuple>

#include "sockemu_fixture.h"
#include "target/sockemu_block.h"

namespace {

// Each test runs once for each of the four layouts in kLayouts, so expectations that depend on the
// word size read it from layout_.
class SockBlockTest : public SockEmuFixture, public ::testing::WithParamInterface<SockLayout> {
protected:
    void SetUp() override
    {
        SockEmuFixture::SetUp();
        Use(GetParam());
    }

    // A call record set up from the block, as the entry would make it.
    SockCallInfo *SetUpCall(bool *ok)
    {
        // The caller owns the record and must hand it to FreeSockCallInfo. The memory hooks, byte
        // order and word size have to be set before GetCallData, which reads the block through
        // them.
        SockCallInfo *info = NewSockCallInfo();
        info->memory.read = [this](const TCS_ID &, uint64_t a, void *b, uint64_t n) {
            if (a < kBase || a + n > kBase + kSize)
                return false;
            std::memcpy(b, &Byte(a), n);
            return true;
        };
        info->memory.write = [this](const TCS_ID &, uint64_t a, const void *b, uint64_t n) {
            if (a < kBase || a + n > kBase + kSize)
                return false;
            std::memcpy(&Byte(a), b, n);
            return true;
        };
        // The target's order differs from the host's just when the layout is big-endian, so this
        // takes a little-endian host.
        info->swap = layout_.big_endian;
        info->word_size = layout_.word_size;
        *ok = GetCallData(info, kBlock) == 1;
        return info;
    }
};

const SockLayout kLayouts[] = {{true, 4}, {false, 4}, {true, 8}, {false, 8}};

INSTANTIATE_TEST_SUITE_P(Layouts, SockBlockTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<SockLayout> &i) {
                             return std::string(i.param.big_endian ? "Big" : "Little") +
                                    std::to_string(i.param.word_size * 8);
                         });

TEST_P(SockBlockTest, BindAddressReachesTheHostAsFamilyThenTheSameBytes)
{
    const uint64_t address = Alloc(16);
    // Length 16, family 2, then port 80 and a 4-byte address in network order. The sizes are given
    // because the text holds zero bytes, at which a plain C string would end.
    PutBytes(address, std::string("\x10\x02\x00\x50\xC0\xA8\x01\x02", 8) + std::string(8, '\0'));
    Fill(SOCKEMU_BIND, {3, address, 16});
    bool ok;
    SockCallInfo *info = SetUpCall(&ok);
    ASSERT_TRUE(ok);
    // The argument no longer holds the target address but a pointer to a host copy. The first 2
    // bytes, length and family in the target, have become one 16-bit family; the other 14 are the
    // same in both byte orders of the target.
    const uint8_t *host = reinterpret_cast<const uint8_t *>((uintptr_t)info->args[1]);
    uint16_t family;
    std::memcpy(&family, host, 2);
    EXPECT_EQ(family, 2);
    EXPECT_EQ(std::string((const char *)host + 2, 14),
              std::string("\x00\x50\xC0\xA8\x01\x02", 6) + std::string(8, '\0'));
    EXPECT_EQ(info->args[0], 3u);
    EXPECT_EQ(info->args[2], 16u);
    FreeSockCallInfo(info);

    // And back: byte 0 is always 16, byte 1 the host family.
    uint8_t target[16];
    const uint8_t host_form[16] = {2, 0, 0x1F, 0x90, 10, 0, 0, 1};
    SockAddrToTarget(host_form, target, 16);
    EXPECT_EQ(target[0], 16);
    EXPECT_EQ(target[1], 2);
    EXPECT_EQ(target[2], 0x1F);
    EXPECT_EQ(target[7], 1);
}

TEST_P(SockBlockTest, ValuesAreConvertedInTheTargetsOrderAndWrittenBack)
{
    // A set option of 4 bytes and a time-out value: the host sees them as
    // its own numbers.
    const uint64_t value = Alloc(8);
    // No two bytes are alike, so a missed or doubled swap would show, as 0x04030201.
    PutInt(value, 0x01020304);
    Fill(SOCKEMU_SETSOCKOPT, {1, 1, 9, value, 4});
    bool ok;
    SockCallInfo *info = SetUpCall(&ok);
    ASSERT_TRUE(ok);
    uint32_t host;
    std::memcpy(&host, (const void *)(uintptr_t)info->args[3], 4);
    EXPECT_EQ(host, 0x01020304u);
    FreeSockCallInfo(info);

    const uint64_t timeout = Alloc(16);
    PutWord(timeout, 7);
    PutWord(timeout + layout_.word_size, 250000);
    // Three sets of 32 bytes each, one bit for each of the 256 descriptors.
    const uint64_t sets = Alloc(96);
    Fill(SOCKEMU_SELECT, {8, sets, sets + 32, sets + 64, timeout});
    info = SetUpCall(&ok);
    ASSERT_TRUE(ok);
    // The host form read here is two 32-bit numbers, whatever the target's word size.
    int32_t tv[2];
    std::memcpy(tv, (const void *)(uintptr_t)info->args[4], 8);
    EXPECT_EQ(tv[0], 7);
    EXPECT_EQ(tv[1], 250000);

    // The write-back: result and error in the block, the translated error,
    // word 15's address.
    info->block[13] = (uint64_t)-1;
    info->block[14] = 10035;
    ASSERT_EQ(CopyReturnData(info), 1);
    EXPECT_EQ(BlockWord(13), layout_.word_size == 4 ? 0xFFFFFFFFull : ~0ull);
    EXPECT_EQ(BlockWord(14), 135u);
    FreeSockCallInfo(info);
}

TEST_P(SockBlockTest, SetUpFailuresFailTheHostCallAndLeaveTheBlock)
{
    TargetMessages messages;
    struct Case {
        const char *name;
        std::function<void()> fill;
        int error;
    };
    const uint64_t value = Alloc(16);
    const uint64_t record = Alloc(14 * 8);
    // Only 8 bytes, although requests below give far larger lengths: those are refused by their
    // lengths alone, with ENOMEM and not EFAULT.
    const uint64_t huge = Alloc(8);
    // The limit is 64 MiB, 67108864 bytes: the read asks for one byte more, and the send adds 16
    // bytes of address to data that would just fit. The last case fills nothing because its
    // request is made at 0x100 instead.
    const Case cases[] = {
        {"16-byte option value", [&] { Fill(SOCKEMU_SETSOCKOPT, {0, 1, 9, value, 16}); }, EFAULT},
        {"seven arguments", [&] { Fill(0x70020, {0}); }, EINVAL},
        {"message without entries",
         [&] {
             // Word 2 then gets a vector address while word 3, the entry count, stays 0, so it is
             // the empty count that is refused.
             for (int i = 0; i < 14; ++i)
                 PutWord(record + i * layout_.word_size, 0);
             PutWord(record + 2 * layout_.word_size, kData);
             Fill(SOCKEMU_SENDMSG, {0, record, 0});
         },
         EINVAL},
        {"read beyond the limit",
         [&] { Fill(SOCKEMU_READ, {0, huge, (64u << 20) + 1}); }, ENOMEM},
        {"data and address together beyond the limit",
         [&] { Fill(SOCKEMU_SENDTO, {0, huge, 64u << 20, 0, huge, 16}); }, ENOMEM},
        {"block outside target memory", [&] {}, EFAULT},
    };
    for (const Case &c : cases) {
        c.fill();
        // Taken after fill, which rewrites the block itself; it is the request that may not change
        // it.
        const std::string before = Bytes(kBlock, 16 * layout_.word_size);
        errno = 0;
        const uint64_t at = std::string(c.name) == "block outside target memory" ? 0x100 : kBlock;
        EXPECT_EQ(Request(17, at), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(Bytes(kBlock, 16 * layout_.word_size), before) << c.name;
    }
    EXPECT_FALSE(messages.library().empty());
}

TEST(SockErrors, TheTargetSeesItsOwnNumbers)
{
    const std::pair<int32_t, int32_t> table[] = {
        {10004, 4},  {10009, 9},   {10013, 13}, {10014, 14}, {10022, 22}, {10024, 24},
        {10035, 135}, {10036, 36}, {10061, 61}, {10065, 65}, {10066, 10066},
        {11, 35},    {36, 11},     {38, 63},    {39, 77},    {40, 78},    {41, 66},
        {42, 85},    {5, 5},       {12, 12},    {0, 0},
    };
    // The translation must be applied once: 10036 becomes 36, but 36 as an input is a host number
    // and becomes 11. Some numbers, such as 10066 and 5, come back unchanged.
    for (const auto &[in, out] : table)
        EXPECT_EQ(WsaErrorToErrno(in), out) << in;

    struct Adjust {
        int32_t error;
        uint32_t code;
        int64_t result_out;
        int32_t error_out;
    };
    // These errors are already in the target's numbers. 58 on a read becomes result 0 without an
    // error, the form of end of stream, while on a sendmsg it becomes 32 and on an accept it
    // stays.
    const Adjust adjust[] = {
        {135, SOCKEMU_CONNECT, -1, 36},  {135, SOCKEMU_READ, -1, 135},
        {53, SOCKEMU_WRITE, -1, 32},     {53, SOCKEMU_SENDTO, -1, 32},
        {53, SOCKEMU_SENDMSG, -1, 53},   {58, SOCKEMU_SENDMSG, -1, 32},
        {58, SOCKEMU_READ, 0, 0},        {58, SOCKEMU_RECVMSG, 0, 0},
        {58, SOCKEMU_ACCEPT, -1, 58},
    };
    for (const Adjust &a : adjust) {
        int64_t result = -1;
        int32_t error = a.error;
        AdjustErrnoForCall(&result, &error, a.code);
        EXPECT_EQ(result, a.result_out) << a.error << " " << std::hex << a.code;
        EXPECT_EQ(error, a.error_out) << a.error << " " << std::hex << a.code;
    }
}

}  // namespace
