// A target for the dtrace tests: byte-addressed memory, a register file,
// a cycle counter and a panic that throws, behind dt_backend; the ARM
// operations themselves (ArmDtraceInit) above it. The trace buffer's values
// are set as the loader would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/loaderops.h"
#include "sim/tracehooks.h"
#include "trace/dtrace.h"

// Simulates the machine under the dtrace code with a sparse byte map and a register array, and
// decodes the records that code writes. Install routes the dt_backend hooks to one current target,
// so operations called by a test read and change its fields. A panic becomes a C++ exception,
// which stops the operation at that point and lets the test check the text. ReadRtrace then walks
// the upper half of the trace buffer, and DtraceTest resets the buffer layout before each test.
struct DtracePanic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FakeDtraceTarget {
public:
    std::map<uint64_t, uint8_t> memory;
    uint32_t regs[600] = {};
    bool big_endian = false;
    int32_t fpu = 0;
    uint64_t cycles = 0x123456789ull;
    const char *program = nullptr;

    // The hooks capture nothing and find their target through this one pointer, so the latest
    // Install wins and that target must outlive every hook call.
    static FakeDtraceTarget *&Current()
    {
        static FakeDtraceTarget *current = nullptr;
        return current;
    }

    void Install()
    {
        Current() = this;
        ArmDtraceInit();
        dt_backend.ReadMemory = [](uint64_t a, int32_t size, int32_t) -> uint64_t {
            return Current()->Read(a, size);
        };
        dt_backend.WriteMemory = [](uint64_t a, uint32_t v, int32_t size) {
            Current()->Write(a, v, size);
        };
        dt_backend.Panic = [](const char *text) { throw DtracePanic(text); };
        // Register numbers from 600 up read as 0, and writes to them are dropped.
        dt_backend.GetRegister = [](uint32_t n) { return n < 600 ? Current()->regs[n] : 0u; };
        dt_backend.SetRegister = [](uint32_t n, uint32_t v, int32_t) {
            if (n < 600)
                Current()->regs[n] = v;
        };
        dt_backend.IsBigEndian = []() -> int32_t { return Current()->big_endian; };
        dt_backend.FpuKind = []() { return Current()->fpu; };
        dt_backend.CycleCount = []() { return Current()->cycles; };
        dt_backend.ProgramBaseName = []() { return Current()->program; };
    }

    // Bytes never written read as 0 and are not added to the map, so its size counts written bytes
    // only. The result holds at most eight bytes.
    uint64_t Read(uint64_t a, int32_t size) const
    {
        uint64_t v = 0;
        for (int32_t i = 0; i < size; i++) {
            const auto b = memory.find(a + i);
            const uint64_t byte = b == memory.end() ? 0 : b->second;
            v |= big_endian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
        }
        return v;
    }

    // Size must not exceed 4, because v has 32 bits and a larger shift is undefined. 0x12345678 is
    // stored as 12 34 56 78 in big-endian order and 78 56 34 12 otherwise.
    void Write(uint64_t a, uint32_t v, int32_t size)
    {
        for (int32_t i = 0; i < size; i++)
            memory[a + i] = (uint8_t)(big_endian ? v >> (8 * (size - 1 - i)) : v >> (8 * i));
    }

    // ARM words in the target's order from address on.
    void Code(uint64_t address, const std::vector<uint32_t> &words)
    {
        for (uint32_t w : words) {
            Write(address, w, 4);
            address += 4;
        }
    }

    std::vector<uint8_t> Bytes(uint64_t a, uint64_t n) const
    {
        std::vector<uint8_t> out;
        for (uint64_t i = 0; i < n; i++) {
            const auto b = memory.find(a + i);
            out.push_back(b == memory.end() ? 0 : b->second);
        }
        return out;
    }
};

// A record as the analysis reads it, backwards from its trailer.
struct RtraceRecord {
    uint32_t kind;
    uint32_t form;
    uint32_t timestamp;
    std::vector<uint8_t> payload;  // in memory order
};

// The records between the midpoint and the rtrace pointer, in order; words
// are read in the target's order, the length word by its bytes.
inline std::vector<RtraceRecord> ReadRtrace(const FakeDtraceTarget &t)
{
    std::vector<RtraceRecord> out;
    uint64_t end = dtrace_shared.rtrace_pointer;
    const uint64_t mid = sim_loader.tracebuf_mid1;
    while (end > mid) {
        RtraceRecord r;
        r.timestamp = (uint32_t)t.Read(end - 8, 4);
        const uint32_t kf = (uint32_t)t.Read(end - 4, 4);
        // Kinds are multiples of four, leaving the low two bits for the form: 835 is kind 832 with
        // form 3.
        r.kind = kf & ~3u;
        r.form = kf & 3;
        uint64_t start;
        if (r.form < 3) {
            // Forms 0 to 2 are the payload size in words, so a form 2 record takes 8 + 8 = 16
            // bytes.
            start = end - 8 - 4 * r.form;
            r.payload = t.Bytes(start, 4 * r.form);
        } else {
            const std::vector<uint8_t> lw = t.Bytes(end - 12, 4);
            // The length is split over two bytes: 00 00 06 D8 gives 6 << 6 = 384 plus D8 & 3C =
            // 24, so 408.
            const uint32_t length = (uint32_t)lw[2] << 6 | (lw[3] & 0x3C);
            start = end - 12 - length;
            r.payload = t.Bytes(start, length);
        }
        // The walk runs backwards, so inserting at the front restores the order of writing.
        out.insert(out.begin(), r);
        end = start;
    }
    return out;
}

// The caller must make sure that four bytes exist from at on; there is no bounds check.
inline uint32_t WordAt(const std::vector<uint8_t> &bytes, size_t at, bool big = false)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)bytes[at + i] << (big ? 8 * (3 - i) : 8 * i);
    return v;
}

// A 4 MiB trace buffer at 0x100000 and the configuration space below it.
class DtraceTest : public ::testing::Test {
protected:
    FakeDtraceTarget target;
    // Both copies are taken when the fixture is constructed, before SetUp changes the globals, and
    // TearDown puts them back.
    SimTraceOptionSettings saved_options = SimTraceOptions;
    SimLoaderValues saved_loader = sim_loader;

    static constexpr uint64_t kBase = 0x100000;
    static constexpr uint64_t kSize = 0x400000;
    static constexpr uint64_t kMid = kBase + kSize / 2;
    static constexpr uint64_t kConfig = 0xF0000;

    void SetUp() override
    {
        target.Install();
        Buffer(kBase, kSize);
        sim_loader.traceconfigspace = kConfig;
        sim_loader.traceconfigspace_size = 24;
        // With the pointer at the midpoint the rtrace half counts as empty.
        dtrace_shared.rtrace_pointer = kMid;
        dtrace_shared.last_dtrace_offset = 0;
    }

    void TearDown() override
    {
        SimTraceOptions = saved_options;
        sim_loader = saved_loader;
    }

    static void Buffer(uint64_t base, uint64_t size)
    {
        uint64_t mid = base + size / 2;
        // Rounds the midpoint down to a multiple of 8: base 0x100000 with size 0x14 gives
        // 0x10000A, then 0x100008.
        mid -= mid % 8;
        sim_loader.tracebuf_start = base;
        sim_loader.tracebuf_mid1 = sim_loader.tracebuf_mid2 = mid;
        sim_loader.tracebuf_end = base + size;
    }
};
