// Fuzz target: the KV feeder's request stream (block reads of 32 bytes
// each and the version block with its JSON), served from the feeder tests'
// fake host link.
// Seeds: requests in the form the feeder's client sends them (this project
// has no writer of that client's side; written here from that form).
#include "fuzz_target.h"

#include "feeder_session.h"

namespace {

std::string LE(uint64_t v, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

std::string Read(uint64_t space, uint64_t start, uint64_t count)
{
    return LE(space, 8) + LE(0, 8) + LE(start, 8) + LE(count, 8);
}

std::string Version(const std::string &json)
{
    return std::string(32, '\0') + LE(json.size() + 1, 2) + json + std::string(1, '\0');
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    return {
        "\x08" + Read(1, 0x1000, 8),
        "\x01" + Read(1, 0x1000, 8) + Version("{\"a\":1}") + Read(1, 0x1100, 3),
        "\x20" + Version("{\"version\":{\"major\":1}}"),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::FeederSession(feeder_fixture::FeederWorld::get().kvPort, data, size);
    return 0;
}
