// The block copy and fill forwarders: the processor model's operations get
// the addresses as given (a 64-bit target address survives the conversion)
// and their answers; without the model's own they do nothing and say so.
#include <gtest/gtest.h>

#include <vector>

#include "target/hostio.h"

namespace {

std::vector<uint64_t> seen;

TEST(HostIoForwarders, CopyAndFillReachTheModelsOperations)
{
    EXPECT_EQ(RemoteCopyBlockAt64(0x1000, 0x2000, 16, 1), 0);
    EXPECT_EQ(RemoteBlockFillAt64(0x1000, 4, 0xAB, 1), 0);

    auto *saved_copy = host_io_remote_copy;
    auto *saved_fill = host_io_remote_fill;
    host_io_remote_copy = [](uint64_t s, uint64_t d, uint64_t n, uint64_t z) {
        seen = {s, d, n, z};
        return 1;
    };
    host_io_remote_fill = [](uint64_t s, uint64_t n, uint64_t v, uint64_t z) {
        seen = {s, n, v, z};
        return 1;
    };
    EXPECT_EQ(RemoteCopyBlockAt64(0xFFFFFFFF80001000ull, 0x2000, 16, 4), 1);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0xFFFFFFFF80001000ull, 0x2000, 16, 4}));
    EXPECT_EQ(RemoteBlockFillAt64(0x1234, 8, 0x55, 2), 1);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x1234, 8, 0x55, 2}));
    host_io_remote_copy = saved_copy;
    host_io_remote_fill = saved_fill;
}

}  // namespace
