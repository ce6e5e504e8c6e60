// Cost of one simulated memory access through the read and write entries,
// with the default stations armed (ROM protection over a few regions, the
// stack-read check for a stack elsewhere), so that the figures match what
// the execution core pays per load and store.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "sim/simstate.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/simprocess.h"

namespace {

double ns_per(uint64_t count, std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(count);
}

}  // namespace

int main()
{
    sim_state.debugflags[75] = 1;
    sim_state.debugflags[90] = 1;
    sim_state.stack_low = 0x7F000000;
    sim_state.stack_high = 0x80000000;
    working_byte_order = 0;
    AllocateProcess(SIM_PROCESS_ID);
    for (uint32_t i = 0; i < 8; ++i)
        AddRomRegion(32, 0x00100000u + i * 0x10000u, 0x8000);
    AllocateRange(0x00200000, 0x40000);

    const uint64_t n = 20000000;
    MemAccessUnit u = {0, 4};
    uint64_t sum = 0;

    auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) {
        u.value = i;
        SimWriteMemory(SIM_PROCESS_ID, 0x00200000u + static_cast<uint32_t>((i * 4) & 0xFFF), &u);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) {
        SimReadMemory(SIM_PROCESS_ID, 0x00200000u + static_cast<uint32_t>((i * 4) & 0xFFF), &u);
        sum += u.value;
    }
    auto t2 = std::chrono::steady_clock::now();
    // Two pages in turn: both stay in the two-entry lookaside.
    for (uint64_t i = 0; i < n; ++i) {
        SimReadMemory(SIM_PROCESS_ID, 0x00200000u + static_cast<uint32_t>((i & 1) << 12), &u);
        sum += u.value;
    }
    auto t3 = std::chrono::steady_clock::now();
    // Sixteen pages in turn: every access goes to the page hash.
    for (uint64_t i = 0; i < n; ++i) {
        SimReadMemory(SIM_PROCESS_ID, 0x00200000u + static_cast<uint32_t>((i & 15) << 12), &u);
        sum += u.value;
    }
    auto t4 = std::chrono::steady_clock::now();

    std::printf("write, one page:        %6.2f ns/access\n", ns_per(n, t1 - t0));
    std::printf("read, one page:         %6.2f ns/access\n", ns_per(n, t2 - t1));
    std::printf("read, two pages:        %6.2f ns/access\n", ns_per(n, t3 - t2));
    std::printf("read, sixteen pages:    %6.2f ns/access\n", ns_per(n, t4 - t3));
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sum));
    FreeProcess(SIM_PROCESS_ID);
    ClearRomRegions();
    return 0;
}
