// Seeded random record streams written by the trace file writer in every
// format version and read back by the reader: every field a file stores
// must come back. Not stored, hence not compared: cycles without cycle
// counts, times of a file without time stamps, tids without thread ids, the
// bits of event codes above the low byte, a kind-10 flag beyond zero or
// non-zero, raw bytes beyond their count, and what an older format drops.
#include <gtest/gtest.h>

#include <random>

#include "tracefile/trace_file_reader.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// One combination of format and properties. The setups fill it by position; version goes to the
// saver, the rest into the TraceFileInfo, and both the generator and the comparison consult it.
struct FileSetup {
    uint8_t version;
    uint8_t cycles;
    uint8_t stamps;
    uint8_t addr64;
    uint8_t tids;
    uint8_t vli;
};

bool Stamped(const FileSetup &s)
{
    return s.stamps != 0;
}

// Produces n records that the given format can hold, so that a difference after reading is a real
// loss. It follows a program counter through sequential code, branches and jumps, and mixes the
// other kinds in between.
std::vector<SimTracePacket> RandomFileStream(const FileSetup &s, uint32_t seed, size_t n)
{
    std::mt19937_64 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    const uint64_t high = s.addr64 ? 0x0000004500000000ull : 0;
    // Formats and address sizes outside this condition have 4-byte ids, so a bit above 31 would
    // not come back; it is set further down just when this holds.
    const bool wide_ids = s.version >= 14 || (s.version >= 12 && s.addr64);
    std::vector<SimTracePacket> out;
    uint64_t pc = high | 0x8000;
    uint64_t time = 1000;
    auto step_time = [&]() {
        // Instructions run 1 to 3 units apart, now and then far apart.
        time += chance(2) ? 0x12345 : 1 + rng() % 3;
        return time;
    };
    while (out.size() < n) {
        int what = static_cast<int>(rng() % 100);
        // The bounds divide 0 to 99 into shares: 65 percent instructions, 13 percent data
        // accesses, and small shares for the rest.
        if (what < 65) {
            bool thumb = IsThumb(pc);
            // With variable length the size is in bytes, 2 or 4; without it, it is 1 for thumb and
            // 0 otherwise. ExpectStored compares it exactly, so the values have to be ones the
            // reader gives back.
            uint8_t size = s.vli ? (thumb ? 2 : 4) : (thumb ? 1 : 0);
            // The opcode is computed from pc, so an address visited again brings the same opcode.
            // About 5 percent fail their condition and 3 percent are marked, both of which
            // interrupt sequential runs.
            SimTracePacket p = Inst(pc, step_time(), chance(95) ? 1 : 0, chance(3) ? 1 : 0,
                                    static_cast<int16_t>(rng() % 4), OpcodeAt(pc), size);
            out.push_back(p);
            uint64_t next = pc + (thumb ? 2 : 4);
            // An executed branch goes to its target 80 percent of the time. Otherwise, as for any
            // other instruction, a 4 percent jump lands at a random place in one of two ranges,
            // from 0x8000 in steps of 4 or from 0x10000 in steps of 2.
            if (IsBranch(pc) && p.inst.exec && chance(80))
                next = TargetOf(pc);
            else if (chance(4))
                next = high | (chance(50) ? 0x8000 + 4 * (rng() % 2048) : 0x10000 + 2 * (rng() % 2048));
            pc = next;
            continue;
        }
        SimTracePacket r{};
        if (what < 78) {
            static const uint8_t sizes[] = {0, 1, 2, 4, 8};
            // Access is 1 or 2, with the flag bits 0x08 and 0x10 each added in a tenth of the
            // cases; with both, neither address nor value is stored. Sizes include 0, a value
            // without bytes.
            r = Data(high | (0x20000 + (rng() % 0x30000)), rng(),
                     static_cast<uint8_t>((rng() % 2 + 1) | (chance(10) ? 0x08 : 0) |
                                          (chance(10) ? 0x10 : 0)),
                     sizes[rng() % 5]);
            r.mark = chance(10);
            r.data.extra = chance(10);
        } else if (what < 82) {
            // Codes reach 299, past one byte, so the cut to the low byte is exercised: 299 is
            // 0x12B and comes back as 0x2B.
            r = Event(static_cast<uint32_t>(rng() % 300));
        } else if (what < 85) {
            r = Context(2 + rng() % 5, rng() % 3 == 0 ? 0 : 100 + rng() % 3);
            if (wide_ids)
                r.context.tid |= uint64_t(rng() % 2) << 40;
        } else if (what < 88) {
            r.type = static_cast<uint8_t>(3 + rng() % 2);
            for (auto &b : r.text.raw)
                b = static_cast<uint8_t>(rng());
        } else if (what < 91) {
            r.type = SIM_TRACE_CONTINUATION;
            // Runs from 0 to 12, since the writer refuses 13. The whole array gets random bytes,
            // but just the first count of them are compared.
            r.cont.count = static_cast<uint32_t>(rng() % 13);
            for (auto &b : r.cont.bytes)
                b = static_cast<uint8_t>(rng());
        } else if (what < 93 && s.version >= 6) {
            r.type = SIM_TRACE_VALUE;
            r.value.reg = static_cast<uint32_t>(rng());
            r.value.reg_size = static_cast<uint8_t>(rng() % 9);
            r.value.reg_flags = static_cast<uint8_t>(rng());
            r.value.reg_value = rng();
        } else if (what < 95 && s.version >= 6) {
            r.type = SIM_TRACE_RAW;
            // The whole byte has to come back, though just its low three bits count the raw bytes:
            // 0x1A stands for two of them.
            r.raw.raw_info = static_cast<uint8_t>(rng());
            for (auto &b : r.raw.raw)
                b = static_cast<uint8_t>(rng());
            r.raw.time = step_time();
        } else if (what < 97) {
            r.type = chance(50) ? SIM_TRACE_KIND10 : SIM_TRACE_KIND11;
            // Cut to the width the file stores, so the comparison needs no masking for these two
            // kinds.
            uint64_t address = Low(rng(), s.addr64 ? 8 : 4);
            if (r.type == SIM_TRACE_KIND10) {
                r.k10.address = address;
                r.k10.flag = chance(50) ? 0 : static_cast<uint32_t>(rng() % 7 + 1);
                r.k10.time = step_time();
            } else {
                r.k11.address = address;
                r.k11.time = step_time();
            }
        } else if (s.version >= 12) {
            r.type = chance(50) ? SIM_TRACE_WALL_CLOCK : SIM_TRACE_KIND13;
            r.words.word0 = rng();
            r.words.word1 = rng();
        } else {
            r = Event(1);
        }
        out.push_back(r);
    }
    return out;
}

// Compares field by field because a stored record is not a byte copy of the original. Fields that
// depend on format or properties are checked under the matching condition. The type check comes
// first, as it decides which fields of got are meaningful.
void ExpectStored(const SimTracePacket &want, const SimTracePacket &got, const FileSetup &s, size_t i)
{
    SCOPED_TRACE(testing::Message() << "record " << i << " kind " << int(want.type));
    ASSERT_EQ(got.type, want.type);
    const bool stamped = Stamped(s);
    const uint32_t width = s.addr64 ? 8 : 4;
    switch (want.type) {
    case SIM_TRACE_INSTRUCTION:
        EXPECT_EQ(got.inst.pc, want.inst.pc);
        EXPECT_EQ(got.inst.opcode, want.inst.opcode);
        EXPECT_EQ(got.inst.size, want.inst.size);
        EXPECT_EQ(got.inst.exec, want.inst.exec);
        EXPECT_EQ(got.mark, want.mark);
        if (s.cycles) {
            EXPECT_EQ(got.inst.cycles, want.inst.cycles);
        }
        if (stamped) {
            EXPECT_EQ(got.inst.time, want.inst.time);
        }
        break;
    case SIM_TRACE_DATA:
        EXPECT_EQ(got.mark, want.mark);
        if (s.version >= 6) {
            EXPECT_EQ(got.data.extra, want.data.extra);
        }
        EXPECT_EQ(got.data.access, want.data.access);
        EXPECT_EQ(got.data.value_size, want.data.value_size);
        // An access that drops its address or value leaves nothing to compare; otherwise the
        // original is cut to the stored width first. With a value_size of 2, 0x12345678 has to
        // come back as 0x5678.
        if (!(want.data.access & SIM_TRACE_NO_ADDRESS)) {
            EXPECT_EQ(got.data.address, Low(want.data.address, width));
        }
        if (!(want.data.access & SIM_TRACE_NO_VALUE)) {
            EXPECT_EQ(got.data.value, Low(want.data.value, want.data.value_size));
        }
        break;
    case SIM_TRACE_EVENT:
        EXPECT_EQ(got.event.code, want.event.code & 0xFF);
        break;
    case SIM_TRACE_TEXT_MORE:
    case SIM_TRACE_TEXT:
        EXPECT_EQ(memcmp(got.text.raw, want.text.raw, sizeof want.text.raw), 0);
        break;
    case SIM_TRACE_CONTEXT:
        EXPECT_EQ(got.context.aid, want.context.aid);
        // Without thread ids the reader fills in 0xFFFFFFFF in place of the tid.
        EXPECT_EQ(got.context.tid, s.tids ? want.context.tid : 0xFFFFFFFFu);
        break;
    case SIM_TRACE_CONTINUATION:
        EXPECT_EQ(got.cont.count, want.cont.count);
        EXPECT_EQ(memcmp(got.cont.bytes, want.cont.bytes, want.cont.count), 0);
        break;
    case SIM_TRACE_VALUE:
        EXPECT_EQ(got.value.reg, want.value.reg);
        EXPECT_EQ(got.value.reg_size, want.value.reg_size);
        // The generator sets all eight value bytes whatever the size, so the expectation keeps the
        // low reg_size bytes.
        EXPECT_EQ(got.value.reg_value, Low(want.value.reg_value, want.value.reg_size));
        if (s.version >= 10) {
            EXPECT_EQ(got.value.reg_flags, want.value.reg_flags);
        }
        break;
    case SIM_TRACE_RAW:
        EXPECT_EQ(got.raw.raw_info, want.raw.raw_info);
        EXPECT_EQ(memcmp(got.raw.raw, want.raw.raw, want.raw.raw_info & 7), 0);
        if (stamped) {
            EXPECT_EQ(got.raw.time, want.raw.time);
        }
        break;
    case SIM_TRACE_KIND10:
        EXPECT_EQ(got.k10.address, want.k10.address);
        EXPECT_EQ(got.k10.flag != 0, want.k10.flag != 0);
        if (stamped) {
            EXPECT_EQ(got.k10.time, want.k10.time);
        }
        break;
    case SIM_TRACE_KIND11:
        EXPECT_EQ(got.k11.address, want.k11.address);
        if (stamped) {
            EXPECT_EQ(got.k11.time, want.k11.time);
        }
        break;
    // Left for the two-word kinds, whose words come back whole.
    default:
        EXPECT_EQ(got.words.word0, want.words.word0);
        EXPECT_EQ(got.words.word1, want.words.word1);
        break;
    }
}

using ReaderRoundTrip = TraceFileTest;

// Covers each setup with its own seed and file: write in batches, read the header, read
// everything, read partial ranges, then read the process index.
TEST_F(ReaderRoundTrip, EveryVersionGivesBackWhatItStores)
{
    TraceFileSetPacketPlugin(tf_branch_plugin);
    const FileSetup setups[] = {
        {14, 0, 0, 0, 0, 0}, {14, 1, 1, 0, 1, 0}, {12, 1, 0, 0, 1, 1}, {14, 0, 1, 1, 1, 1},
        {13, 1, 1, 1, 0, 0}, {12, 0, 1, 0, 1, 0}, {11, 1, 1, 0, 1, 0}, {10, 0, 0, 0, 1, 0},
        {10, 1, 1, 1, 1, 1}, {9, 1, 1, 1, 1, 1},  {8, 0, 1, 0, 0, 0},  {7, 1, 0, 0, 1, 0},
        {6, 0, 1, 0, 1, 1},  {5, 0, 1, 0, 1, 0},  {3, 1, 0, 0, 0, 1},  {2, 0, 1, 0, 1, 0},
    };
    uint32_t seed = 100;
    for (const FileSetup &s : setups) {
        ++seed;
        SCOPED_TRACE(testing::Message() << "version " << int(s.version) << " seed " << seed);
        TraceFileInfo *info = NewInfo("r" + std::to_string(seed));
        info->DataAddresses = info->DataValues = 1;
        info->CycleCounts = s.cycles;
        info->TimeStamps = s.stamps;
        info->Addr64 = s.addr64;
        info->ThreadIds = s.tids;
        info->VariableLengthInstructions = s.vli;
        std::vector<SimTracePacket> records = RandomFileStream(s, seed, 4100);
        {
            // Batches of random sizes, as chunks of a ring would come.
            TraceFileSaver saver(info, true, s.version);
            ASSERT_EQ(saver.error(), nullptr);
            saver.plugin_context = 1;
            std::mt19937 rng(seed);
            for (size_t at = 0; at < records.size();) {
                // The upper limit of 1500 lets some batches stay within a block of 1024 and others
                // span blocks; the min cuts the last one to what is left.
                uint32_t n = std::min<uint32_t>(1 + rng() % 1500,
                                                static_cast<uint32_t>(records.size() - at));
                ASSERT_TRUE(saver.SavePackets(&records[at], n));
                at += n;
            }
            ASSERT_TRUE(saver.Finish(nullptr, 0, 1));
        }
        // Read after saving, because a wall clock record raises format 12 to 13.
        const uint8_t version = info->version;
        // The properties checked below come from the file through this second descriptor; reusing
        // the writer's would compare it with itself.
        TraceFileInfo *back = NewInfo("r" + std::to_string(seed));
        TraceFileInfoInit(back);
        TraceFileReader reader;
        TraceFileReaderOpen(&reader, back);
        ASSERT_EQ(reader.error, nullptr);
        ASSERT_TRUE(TraceFileReaderReadHeader(&reader));
        EXPECT_EQ(back->version, version);
        EXPECT_EQ(back->packet_count, records.size());
        // 4100 records are four full blocks of 1024 and a fifth holding 4, however the batches
        // fell.
        EXPECT_EQ(back->index_entries, 5u);
        EXPECT_EQ(back->CycleCounts, s.cycles);
        EXPECT_EQ(back->Addr64, s.addr64);
        if (version >= 8) {
            EXPECT_EQ(back->trigger_packet, ~uint64_t(0));
        }
        // The whole file in one read, then ranges that start inside blocks.
        std::vector<SimTracePacket> got(records.size());
        ASSERT_TRUE(TraceFileReaderReadPackets(&reader, 0, static_cast<uint32_t>(got.size()), got.data()));
        for (size_t i = 0; i < records.size(); ++i) {
            ExpectStored(records[i], got[i], s, i);
            // A fatal check in ExpectStored leaves just that function. Stopping here avoids
            // thousands of follow-up failures once the decoder is out of step.
            if (HasFailure())
                return;
        }
        // 1000 crosses the border at 1024, 2047 is the last packet of its block, and 3333 stays
        // inside one. Whole structures are compared with the full read, so fields the file does
        // not store have to be filled the same way on both paths.
        for (uint64_t first : {1000u, 2047u, 3333u}) {
            std::vector<SimTracePacket> part(50);
            ASSERT_TRUE(TraceFileReaderReadPackets(&reader, first, 50, part.data()));
            for (size_t i = 0; i < part.size(); ++i)
                EXPECT_EQ(memcmp(&part[i], &got[first + i], sizeof part[i]), 0) << first + i;
        }
        // The process index gives back the context packets.
        TracePidRecord *pids = nullptr;
        uint64_t pid_count = 0;
        ASSERT_TRUE(TraceFileReaderReadPidIndex(&reader, &pids, &pid_count));
        size_t k = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].type != SIM_TRACE_CONTEXT)
                continue;
            // The k-th index record belongs to the k-th context packet. A fatal check here keeps
            // pids[k] within the array when the index is too short.
            ASSERT_LT(k, pid_count);
            EXPECT_EQ(pids[k].packet, i);
            // Formats below 9 give back positions but no aid, reported as 0xFFFFFFFF.
            if (version >= 9) {
                EXPECT_EQ(pids[k].aid, records[i].context.aid);
            } else {
                EXPECT_EQ(pids[k].aid, 0xFFFFFFFFu);
            }
            ++k;
        }
        // Catches surplus index records, which the loop over the packets would not notice.
        EXPECT_EQ(k, pid_count);
        gen_free_hook(pids);
        TraceFileReaderClose(&reader, 0);
    }
}

}  // namespace
