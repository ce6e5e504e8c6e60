// Seeded mixed requests at the simulator's trace session, as a confused or
// hostile collector might send them: unknown ids, instruction bytes at the
// top of the address space and in odd spaces, items that contradict the
// session's description, unknown architecture codes, sessions ending
// between requests. Nothing may crash or leak (run under the sanitizers).
#include <random>
#include <string>

#include "tracelink_fixture.h"

namespace {

// Items named like the description's but of other types and values.
TraceConfigItems ContradictingItems(std::mt19937 &rng)
{
    TraceConfigItems items;
    const char *names[] = {"Buffer Size", "Cycle Counts", "64 bits", "Packet size",
                           "traceserv version", "Timestamps", "No New Items After Get Config Items"};
    for (const char *name : names) {
        switch (rng() % 4) {
        case 0:
            items.addBool(name, rng() & 1, rng() & 1);
            break;
        case 1:
            items.addNum(name, (static_cast<uint64_t>(rng()) << 32) | rng(), false);
            break;
        case 2:
            items.addString(name, rng() & 1 ? "" : "0xZZ not a number", false);
            break;
        default:
            break;
        }
    }
    return items;
}

struct RandomRequests : LinkFixture {
    void ensureSession()
    {
        if (!FindTraceableById(kId)) {
            ASSERT_EQ(SetupTraceCapture(kPid, kId), 1u);
        }
    }
};

TEST_F(RandomRequests, MixedRequestsLeaveTheLinkSound)
{
    std::mt19937 rng(4100);
    ensureSession();
    for (int step = 0; step < 3000; ++step) {
        const int32_t id = rng() % 8 == 0 ? static_cast<int32_t>(rng()) : kId;
        int32_t result = 0;
        switch (rng() % 12) {
        case 0: {
            TraceConfigItems changed;
            link->TraceStart(id, rng() & 1, result, changed);
            break;
        }
        case 1: {
            bool unknown = false;
            link->TraceStop(id, rng() & 1, result, unknown);
            break;
        }
        case 2: {
            const uint32_t tops[] = {0xFFFFFFF0u, 0xFFFFFE00u, 0u, 0x8234u, static_cast<uint32_t>(rng())};
            const uint32_t address = tops[rng() % 5];
            const uint64_t address64 = rng() % 3 == 0 ? ~0ull - (rng() % 0x400) : 0;
            const int32_t space = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 200) : 0;
            int32_t start = 0, length = 0;
            uint64_t start64 = 0;
            uint8_t *data = nullptr;
            link->TraceGetOpcodes(id, space, static_cast<int32_t>(address), address64, start,
                                  start64, length, data);
            EXPECT_TRUE(length == 512 || length == 544 || (length == 0 && id != kId));
            if (static_cast<uint32_t>(start) != 0xFFFFFFFFu && id == kId) {
                EXPECT_EQ(start64 % 512, 0u);
            }
            gen_free_hook(data);
            break;
        }
        case 3: {
            TraceConfigItems items = ContradictingItems(rng);
            bool changed = false;
            TraceConfigItems out;
            link->TraceSetConfigItems(id, items, rng() & 1, rng() & 1, result, changed, out);
            break;
        }
        case 4: {
            TraceTargetData data{};
            const uint32_t archs[] = {0, 3, 22, 46, 47, 1000, static_cast<uint32_t>(rng())};
            data.arch = archs[rng() % 7];
            data.u.sim.buffer_size = rng() % 5 == 0 ? 0 : rng() % 0x100000;
            data.collect_when_buffer_fills = rng() & 1;
            link->TraceSetTargetData(id, data, rng() & 1, result);
            break;
        }
        case 5: {
            TraceHardwareCaps caps{};
            link->TraceGetHardwareCaps(id, rng() & 1, result, caps);
            EXPECT_LE(caps.buffer_size_max, 0xFFFFF000u);
            break;
        }
        case 6: {
            TraceConfigItems items;
            link->TraceGetConfigItems(id, result, items);
            break;
        }
        case 7:
            link->TraceSetTriggerPosition(id, static_cast<int32_t>(rng()), result);
            break;
        case 8:
            link->TraceSessionEnding(id);
            runTimers();
            ensureSession();
            break;
        case 9: {
            CountedU32Array nums{}, vals{};
            link->TraceSetVerificationMode(id, rng() & 1, result);
            link->TraceVMGetRegisters(id, static_cast<int32_t>(rng() % 5000), nums, vals);
            gen_free_hook(nums.data);
            gen_free_hook(vals.data);
            break;
        }
        case 10: {
            uint8_t code = 0;
            uint64_t value = 0;
            int32_t reg = 0;
            link->ReadMemory64(static_cast<int32_t>(rng() % 3), rng(), code, value);
            link->ReadRegister(static_cast<int32_t>(rng() % 3), static_cast<int32_t>(rng()), code,
                               reg);
            break;
        }
        default:
            link->TraceSetTaskTrace(id, rng() & 1);
            link->TraceSetUtdl(id, rng() & 1 ? ":trace = off" : "", result);
            runTimers();
            break;
        }
        for (int i = static_cast<int>(rng() % 40); i > 0; --i)
            SimTraceEmitValue(1, 0, i);
    }
    runTimers();
    EXPECT_EQ(TraceSessionCount(), 1u);
}

}  // namespace
