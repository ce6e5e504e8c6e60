// Shared pieces of the trace file tests: a private temporary directory for
// the process (the opcode caches live in the per-user data directory inside
// it), a scratch directory per test, trace records by kind, the simulator's
// plugin (no fixed targets), and little-endian readers of file bytes.
#ifndef OSTRIX_TESTS_TRACEFILE_TRACEFILE_FIXTURE_H
#define OSTRIX_TESTS_TRACEFILE_TRACEFILE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "base/message_capture.h"
#include "tracefile/trace_file_saver.h"

using Bytes = std::vector<uint8_t>;

inline std::string &tf_private_tmp()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/ostrix_tracefile_XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}

inline const char *tf_tmpdir_hook(const char *)
{
    return tf_private_tmp().c_str();
}

inline bool tf_no_target(uint64_t, const SimTracePacket *, uint64_t *)
{
    return false;
}

// Random streams of the round-trip tests: Thumb code lives at
// 0x10000-0x1FFFF with 2-byte instructions; every instruction word is a
// function of its address, so the cache entry made by the first record of
// an address holds for all. Every ARM instruction at an address ending in
// 0x3C branches to a fixed target, which tf_branch_plugin reports.
inline bool IsThumb(uint64_t pc)
{
    return (pc & 0xF0000) == 0x10000;
}
inline uint32_t OpcodeAt(uint64_t pc)
{
    return IsThumb(pc) ? static_cast<uint32_t>(pc & 0xFFFF) : 0xE0000000u | (pc & 0xFFFFFF);
}
inline bool IsBranch(uint64_t pc)
{
    return !IsThumb(pc) && (pc & 0x3F) == 0x3C;
}
inline uint64_t TargetOf(uint64_t pc)
{
    return (pc & ~uint64_t(0xFFF)) + ((pc * 7) & 0xF00);
}
inline bool tf_branch_plugin(uint64_t, const SimTracePacket *r, uint64_t *target)
{
    if (!IsBranch(r->inst.pc))
        return false;
    *target = TargetOf(r->inst.pc);
    return true;
}
// The low n bytes of v.
inline uint64_t Low(uint64_t v, uint32_t n)
{
    return n >= 8 ? v : v & ((uint64_t(1) << (8 * n)) - 1);
}

inline SimTracePacket Inst(uint64_t pc, uint64_t time = 0, uint8_t exec = 1, uint8_t mark = 0,
                           int16_t cycles = 1, uint32_t opcode = 0xE1A00000, uint8_t size = 0)
{
    SimTracePacket p{};
    p.type = SIM_TRACE_INSTRUCTION;
    p.mark = mark;
    p.inst.pc = pc;
    p.inst.time = time;
    p.inst.opcode = opcode;
    p.inst.size = size;
    p.inst.exec = exec;
    p.inst.cycles = cycles;
    return p;
}

inline SimTracePacket Data(uint64_t address, uint64_t value, uint8_t access = 1, uint8_t size = 4)
{
    SimTracePacket p{};
    p.type = SIM_TRACE_DATA;
    p.data.address = address;
    p.data.value = value;
    p.data.access = access;
    p.data.value_size = size;
    return p;
}

inline SimTracePacket Context(uint64_t tid, uint64_t aid)
{
    SimTracePacket p{};
    p.type = SIM_TRACE_CONTEXT;
    p.context.tid = tid;
    p.context.aid = aid;
    return p;
}

inline SimTracePacket Event(uint32_t code)
{
    SimTracePacket p{};
    p.type = SIM_TRACE_EVENT;
    p.event.code = code;
    return p;
}

inline uint64_t LE(const Bytes &b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); ++i)
        v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

inline Bytes Slice(const Bytes &b, size_t at, size_t n)
{
    if (at >= b.size())
        return {};
    return Bytes(b.begin() + at, b.begin() + std::min(b.size(), at + n));
}

// Every message text the capture holds, one after another.
inline std::string All(const MessageCapture &c)
{
    std::string out;
    for (const std::string &t : c.texts())
        out += t;
    return out;
}

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the low n bytes of v.
inline void Put(Bytes &b, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class TraceFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gen_tmpdir_hook = tf_tmpdir_hook;
    }

    void SetUp() override
    {
        char tmpl[] = "/tmp/ostrix_tf_scratch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        TraceFileVersion14Default = 0;
        TraceFileSetPacketPlugin(tf_no_target);
    }

    void TearDown() override
    {
        for (TraceFileInfo *info : infos_) {
            TraceFileInfoDestroy(info, 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string path(const std::string &name) const { return root_ + "/" + name; }

    // A description for writing name, destroyed with the test. Properties
    // are set by the caller on the record afterwards.
    TraceFileInfo *NewInfo(const std::string &name = "t.tra")
    {
        auto *info = new TraceFileInfo;
        TraceFileInfoInitWithProperties(info, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        info->file_name = gen_strdup(path(name).c_str());
        info->trigger_packet = ~uint64_t(0);
        infos_.push_back(info);
        return info;
    }

    // Saves records in one batch with the generator's arguments (index
    // kept); the file's bytes.
    Bytes Save(TraceFileInfo *info, const std::vector<SimTracePacket> &records, uint8_t version = 14)
    {
        bool ok = SaveTraceFile(info, records.data(), static_cast<uint32_t>(records.size()), 0,
                                version, true, 1);
        EXPECT_TRUE(ok);
        return ReadFile(info->file_name);
    }

    // The packet body of a saved file.
    static Bytes Body(const TraceFileInfo *info, const Bytes &file)
    {
        return Slice(file, info->packet_start, info->body_end);
    }

    std::string root_;
    std::vector<TraceFileInfo *> infos_;
};

#endif  // OSTRIX_TESTS_TRACEFILE_TRACEFILE_FIXTURE_H
