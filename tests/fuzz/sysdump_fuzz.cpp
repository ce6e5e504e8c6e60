// Fuzz target: the system-dump reader's request stream (block and register
// reads, capability items, the memory map, ReqFail), served from the feeder
// tests' fake host link.
// Seeds: requests in the form the snapshot reader sends them (this project
// has no writer of that client's side; written here from that form).
#include "fuzz_target.h"

#include "feeder_session.h"

std::vector<std::string> FuzzSeeds()
{
    return {
        std::string("\x10") + "ReqReadBlock (0x1000, 0xa, 0x0, 0x0, k, 4)\n",
        std::string("\x02") + "ReqReadRegister (0x3, 0x1, 2)\n" + std::string("\x00\x00\x0f\x00", 4),
        std::string("\x40") +
            "ReqCapabilities (44, { \"items\" : [ { \"key\" : \"a\", \"val\" : \"b\" } ] })\n",
        std::string(1, '\0') + "ReqMemoryMap?ReqReadBlock (0x1010, 0x4, 0x1, 0x0, p, 1)\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::FeederSession(feeder_fixture::FeederWorld::get().dumpPort, data, size);
    return 0;
}
