// The execution core reporting to the trace in-process: a built ARM test
// program's loadable segments copied into the flat test memory and stepped
// by the core with its target memory entries, and the program's symbols
// (the names and extents a debugger would give for it).
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arm/arm_target.h"
#include "arm/exec_fixture.h"
#include "trace_fixture.h"

namespace tracetest {

inline std::vector<uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline bool IsElf32Little(const std::vector<uint8_t> &f)
{
    return f.size() >= 52 && std::memcmp(f.data(), "\x7f" "ELF\x01\x01", 6) == 0;
}

inline uint32_t U16(const std::vector<uint8_t> &f, size_t at)
{
    return (uint32_t)(f[at] | f[at + 1] << 8);
}

inline uint32_t U32(const std::vector<uint8_t> &f, size_t at)
{
    return U16(f, at) | U16(f, at + 2) << 16;
}

// Copies the loadable segments of a little-endian ELF32 file into the flat
// memory; false when the file is missing or not such a file.
inline bool LoadSegments(const std::string &path, uint32_t *entry)
{
    const std::vector<uint8_t> f = ReadFileBytes(path);
    if (!IsElf32Little(f))
        return false;
    *entry = U32(f, 24);
    const uint32_t phoff = U32(f, 28), phentsize = U16(f, 42), phnum = U16(f, 44);
    for (uint32_t i = 0; i < phnum; i++) {
        const size_t ph = phoff + i * phentsize;
        if (ph + 32 > f.size() || U32(f, ph) != 1)  // PT_LOAD
            continue;
        const uint32_t offset = U32(f, ph + 4), paddr = U32(f, ph + 12), filesz = U32(f, ph + 16);
        if (offset + (size_t)filesz > f.size() || !armtest::InMemory(paddr, filesz))
            return false;
        std::memcpy(armtest::Memory().data() + paddr, f.data() + offset, filesz);
    }
    return true;
}

// Symbol name -> (value, size) of the file's symbol table; empty when the
// file cannot be read.
inline std::map<std::string, std::pair<uint32_t, uint32_t>> ReadSymbols(const std::string &path)
{
    std::map<std::string, std::pair<uint32_t, uint32_t>> symbols;
    const std::vector<uint8_t> f = ReadFileBytes(path);
    if (!IsElf32Little(f))
        return symbols;
    const uint32_t shoff = U32(f, 32), shentsize = U16(f, 46), shnum = U16(f, 48);
    for (uint32_t i = 0; i < shnum; i++) {
        const size_t sh = shoff + (size_t)i * shentsize;
        if (sh + 40 > f.size() || U32(f, sh + 4) != 2)  // SHT_SYMTAB
            continue;
        const size_t link = shoff + (size_t)U32(f, sh + 24) * shentsize;
        if (link + 40 > f.size())
            continue;
        const uint32_t strings = U32(f, link + 16), strings_size = U32(f, link + 20);
        const uint32_t at = U32(f, sh + 16), size = U32(f, sh + 20);
        for (size_t s = at; s + 16 <= (size_t)at + size && s + 16 <= f.size(); s += 16) {
            const uint32_t name = U32(f, s);
            if (name == 0 || name >= strings_size || (size_t)strings + name >= f.size())
                continue;
            const char *text = reinterpret_cast<const char *>(f.data() + strings + name);
            symbols[std::string(text, strnlen(text, f.size() - strings - name))] = {
                U32(f, s + 4), U32(f, s + 8)};
        }
    }
    return symbols;
}

// The memory layer's data entries go through the target's read and write
// slots, as in the simulator.
inline int32_t ThroughTargetRead(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    return sim_state.target.read_unit32(pid, address, unit);
}

inline int32_t ThroughTargetWrite(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    return sim_state.target.write_unit32(pid, address, unit);
}

// The core's trace entry points and memory entries wired as at start-up,
// the trace generator in its start-up state.
class CoreTraceFixture : public armtest::ArmExecTest {
protected:
    void SetUp() override
    {
        ArmExecTest::SetUp();
        TraceStateTest::Reset();
        saved_ops_ = sim_trace_ops;
        sim_trace_ops.TraceMemoryRead = TraceMemoryRead;
        sim_trace_ops.TraceMemoryWrite = TraceMemoryWrite;
        sim_trace_ops.SimTraceEmitEvent = SimTraceEmitEvent;
        arm_services.trace_executed = TraceExecutedArm;
        arm_memory_port.read_unit = ThroughTargetRead;
        arm_memory_port.write_unit = ThroughTargetWrite;
        sim_state.target.read_unit32 = ArmTargetReadMemory;
        sim_state.target.write_unit32 = ArmTargetWriteMemory;
        ArmTraceBudget = 0;
        ArmTraceSuspended = 0;
    }
    void TearDown() override
    {
        TraceStateTest::Reset();
        sim_trace_ops = saved_ops_;
        ArmTraceBudget = 0;
        ArmTraceSuspended = 0;
        ArmExecTest::TearDown();
    }

    static std::vector<SimTracePacket> Ring()
    {
        return std::vector<SimTracePacket>(sim_trace.ring, sim_trace.ring + sim_trace.write_index);
    }

    SimTraceOps saved_ops_{};
};

}  // namespace tracetest
