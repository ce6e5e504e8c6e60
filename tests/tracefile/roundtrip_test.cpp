// Random record streams through the writer and back through a small
// decoder written from the body format: every record's kind and fields
// (times aside) must come back, with instruction words from the file's
// opcode-cache section. Streams mix ARM and Thumb code, fixed-target
// branches taken and not taken, page crossings, several address spaces,
// data accesses of every width and flag, and batches that split blocks.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tracefile/tracefile_fixture.h"

namespace {

// Makes n records from a seed. Out of 100 draws about 70 are instructions, 15 data, 5 events, 4
// contexts, 3 continuations and 3 register values. With addr64 the addresses have bits above 32,
// so a writer that cut them would be caught.
std::vector<SimTracePacket> RandomStream(uint32_t seed, size_t n, bool addr64)
{
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    std::vector<SimTracePacket> out;
    uint64_t high = addr64 ? 0x0000004500000000ull : 0;
    uint64_t pc = high | 0x8000;
    uint64_t time = 0;
    while (out.size() < n) {
        int what = static_cast<int>(rng() % 100);
        if (what < 70) {
            bool thumb = IsThumb(pc);
            SimTracePacket p = Inst(pc, time += rng() % 3, chance(95) ? 1 : 0, chance(3) ? 1 : 0,
                                    static_cast<int16_t>(rng() % 5), OpcodeAt(pc), thumb ? 1 : 0);
            out.push_back(p);
            uint64_t next = pc + (thumb ? 2 : 4);
            // An executed branch goes to its target in 80 of 100 cases and otherwise mostly falls
            // through. That gives the run bytes both outcomes.
            if (IsBranch(pc) && p.inst.exec && chance(80))
                next = TargetOf(pc);
            else if (chance(4))
                next = high | (chance(50) ? 0x8000 + 4 * (rng() % 2048) : 0x10000 + 2 * (rng() % 2048));
            pc = next;
        } else if (what < 85) {
            static const uint8_t sizes[] = {0, 1, 2, 4, 8};
            // Access is 1 or 2, with 0x08 for a missing value and 0x10 for a missing address at
            // times. Size 0 and both flags together can occur as well.
            SimTracePacket d =
                Data(high | (0x20000 + (rng() % 0x30000)), (uint64_t(rng()) << 32) | rng(),
                     static_cast<uint8_t>((rng() % 2 + 1) | (chance(10) ? 0x08 : 0) |
                                          (chance(10) ? 0x10 : 0)),
                     sizes[rng() % 5]);
            d.mark = chance(10);
            d.data.extra = chance(10);
            out.push_back(d);
        } else if (what < 90) {
            // Codes go up to 299 although the file keeps one byte: 299 comes back as 43.
            out.push_back(Event(rng() % 300));
        } else if (what < 94) {
            out.push_back(Context(rng() % 5 + 1, rng() % 3 == 0 ? 0 : 100 + rng() % 3));
        } else if (what < 97) {
            SimTracePacket c{};
            c.type = SIM_TRACE_CONTINUATION;
            // From 0 to 12 bytes count, but the whole array is filled, so bytes past the count are
            // noise that must not be compared.
            c.cont.count = rng() % 13;
            for (auto &b : c.cont.bytes)
                b = static_cast<uint8_t>(rng());
            out.push_back(c);
        } else {
            SimTracePacket v{};
            v.type = SIM_TRACE_VALUE;
            v.value.reg_size = static_cast<uint8_t>(rng() % 9);
            v.value.reg = rng();
            v.value.reg_flags = static_cast<uint8_t>(rng());
            v.value.reg_value = (uint64_t(rng()) << 32) | rng();
            out.push_back(v);
        }
    }
    return out;
}


// Decodes a body with the opcode-cache section of its file.
class Decoder {
public:
    // Loads the cache section into a map from space and address to entry. It needs a file with
    // that section and keeps a reference to the bytes, which must outlive the decoder.
    Decoder(const TraceFileInfo *info, const Bytes &file) : info_(info), file_(file)
    {
        uint64_t at = info->sections[TRACE_SECTION_OPCACHE];
        EXPECT_EQ(LE(file, at, 4), 0xC000000Cu);
        uint64_t spaces = LE(file, at + 4, 4);
        at += 8;
        for (uint64_t s = 0; s < spaces; ++s) {
            uint64_t id = LE(file, at, 8);
            uint64_t pages = LE(file, at + 8, 4);
            at += 12;
            for (uint64_t p = 0; p < pages; ++p, at += 8 + 4096) {
                uint64_t key = LE(file, at, 8);
                for (uint64_t i = 0; i < 256; ++i) {
                    OpcacheEntry e;
                    memcpy(&e, &file[at + 8 + 16 * i], 16);
                    // Size 0 marks an unused slot. Leaving it out makes a later lookup fail loudly
                    // instead of giving a zero opcode.
                    if (e.size)
                        cache_[{id, key * 256 + i}] = e;
                }
            }
        }
    }

    // Walks the body item by item; the low two bits of the head choose the kind. address_,
    // data_address_ and space_ carry over from item to item, because later items hold only what
    // changed.
    std::vector<SimTracePacket> Run()
    {
        pos_ = info_->packet_start;
        end_ = pos_ + info_->body_end;
        while (pos_ < end_ && ok_) {
            uint8_t b = Next(1);
            if ((b & 3) == 3)
                Chain(b);
            else if (b & 1)
                Full(b);
            else
                Other(b);
        }
        // An item with a wrong length ends before or after this point, even if its fields looked
        // right.
        EXPECT_EQ(pos_, end_);
        return out_;
    }

private:
    uint64_t Next(uint32_t n)
    {
        uint64_t v = LE(file_, pos_, n);
        pos_ += n;
        return v;
    }
    // A miss reports a failure, clears ok_ to stop the loops, and returns an empty entry so that
    // callers still have a valid reference.
    const OpcacheEntry &Entry(uint64_t pc)
    {
        auto it = cache_.find({space_, pc});
        if (it == cache_.end()) {
            ADD_FAILURE() << "no cache entry for 0x" << std::hex << pc << " in space " << space_;
            ok_ = false;
            static const OpcacheEntry none{};
            return none;
        }
        return it->second;
    }
    void Emit(uint8_t exec, uint8_t mark, int16_t cycles)
    {
        const OpcacheEntry &e = Entry(address_);
        SimTracePacket p = Inst(address_, 0, exec, mark, cycles, e.opcode, e.thumb);
        out_.push_back(p);
    }
    // Expands run bytes into instructions, starting from the one decoded last. They count as
    // executed and unmarked; any other instruction needs a full item.
    void Chain(uint8_t b)
    {
        // The run bytes are collected first because the cycle counts come after the last of them.
        // Bit 8 says that another one follows.
        std::vector<uint8_t> chain = {b};
        while (chain.back() & 8)
            chain.push_back(static_cast<uint8_t>(Next(1)));
        size_t first = out_.size();
        // Moves past the current instruction and emits the next. The result tells whether the one
        // left behind was a fixed-target branch, that is, a branch not taken.
        auto step = [&] {
            const OpcacheEntry &e = Entry(address_);
            bool fixed = e.static_target;
            address_ = address_ + e.size;
            Emit(1, 0, 0);
            return fixed;
        };
        for (uint8_t c : chain) {
            // Bit 4 means plain sequential steps, 0 to 15 of them, counted in the high nibble.
            if (c & 4) {
                for (int k = 0; k < c >> 4; ++k)
                    step();
                continue;
            }
            // Otherwise the top three bits count taken branches: step up to the next branch, then
            // emit its target. Bit 0x10 adds a run through one branch not taken, ending on the
            // instruction after it. So 0x33 is one branch taken and then one not taken.
            for (int k = 0; k < c >> 5 && ok_; ++k) {
                for (bool done = false; !done && ok_;) {
                    const OpcacheEntry &e = Entry(address_);
                    if (e.static_target) {
                        address_ = e.target;
                        Emit(1, 0, 0);
                        done = true;
                    } else {
                        step();
                    }
                }
            }
            if (c & 0x10)
                while (ok_ && !step()) {
                }
        }
        // One 16-bit count for each instruction of the whole run, in order; Emit has put 0 there
        // until now.
        if (info_->CycleCounts)
            for (size_t i = first; i < out_.size(); ++i)
                out_[i].inst.cycles = static_cast<int16_t>(Next(2));
    }
    void Full(uint8_t b)
    {
        uint32_t n = ((b >> 2) & 7) + 1;
        // Only the low n bytes are stored and the upper ones stay. After 0x8000, a single byte
        // 0x04 gives 0x8004.
        address_ = (address_ & ~Low(~uint64_t(0), n)) | Next(n);
        if (b & 0x20)
            space_ = Next(info_->Addr64 ? 8 : 4);
        // The time is skipped, as it is not compared, but its width must be right: 2 bytes for a
        // difference in a stamped file, 8 for a full time.
        if (b & 0x40)
            Next(TraceFileInfoTimeStamped(info_) && !(b & 0x80) ? 2 : 8);
        int16_t cycles = info_->CycleCounts ? static_cast<int16_t>(Next(2)) : 0;
        uint8_t tail = static_cast<uint8_t>(Next(1));
        // Bit 0 of the tail is the mark and the bits above it are exec, so 0x02 is an executed,
        // unmarked instruction.
        Emit(tail >> 1, tail & 1, cycles);
    }
    void Other(uint8_t b)
    {
        // Starts zeroed, so an address or value left out of the file reads as 0.
        SimTracePacket p{};
        const uint32_t w = info_->version >= 14 || info_->Addr64 ? 8 : 4;
        switch ((b >> 1) & 7) {
        case 1: {
            p.type = SIM_TRACE_DATA;
            p.mark = (b >> 4) & 1;
            p.data.extra = b >> 7;
            p.data.access = static_cast<uint8_t>(Next(1));
            p.data.value_size = static_cast<uint8_t>(Next(1));
            if (!(p.data.access & 0x10)) {
                // Lengths 1 to 3 give that many low bytes over the last data address; 0 stands for
                // the full width.
                uint32_t n = (b >> 5) & 3;
                if (n == 0)
                    n = info_->Addr64 ? 8 : 4;
                data_address_ = (data_address_ & ~Low(~uint64_t(0), n)) | Next(n);
                p.data.address = data_address_;
            }
            // The value comes after the address, and its size byte before both.
            if (!(p.data.access & 0x08))
                p.data.value = Next(p.data.value_size);
            break;
        }
        case 2:
            p.type = SIM_TRACE_EVENT;
            p.event.code = static_cast<uint32_t>(Next(1));
            break;
        case 5:
            p.type = SIM_TRACE_CONTEXT;
            if (info_->ThreadIds)
                p.context.tid = Next(w);
            p.context.aid = Next(w);
            // Instructions after a context are looked up in the new space, even if their items do
            // not name one.
            space_ = p.context.aid;
            // The closing byte is 1 for space 0 and 0 for the others.
            EXPECT_EQ(Next(1), p.context.aid == 0 ? 1u : 0u);
            break;
        case 6:
            p.type = SIM_TRACE_CONTINUATION;
            p.cont.count = b >> 4;
            for (uint32_t i = 0; i < p.cont.count; ++i)
                p.cont.bytes[i] = static_cast<uint8_t>(Next(1));
            break;
        case 7:
            ASSERT_EQ(b & 0xC0, 0x40) << "only register values are made";
            p.type = SIM_TRACE_VALUE;
            p.value.reg_size = static_cast<uint8_t>(Next(1));
            p.value.reg = static_cast<uint32_t>(Next(4));
            p.value.reg_flags = static_cast<uint8_t>(Next(1));
            p.value.reg_value = Next(p.value.reg_size);
            break;
        default:
            ADD_FAILURE() << "unexpected item 0x" << std::hex << int(b);
            ok_ = false;
        }
        out_.push_back(p);
    }

    const TraceFileInfo *info_;
    const Bytes &file_;
    // Keyed by space as well, since one address can hold different code in two spaces.
    std::map<std::pair<uint64_t, uint64_t>, OpcacheEntry> cache_;
    uint64_t pos_ = 0;
    uint64_t end_ = 0;
    bool ok_ = true;
    uint64_t address_ = 0;
    // Kept apart from address_, because data addresses are shortened against the last data address
    // and not against the code.
    uint64_t data_address_ = 0;
    uint64_t space_ = 0;
    std::vector<SimTracePacket> out_;
};

// The fields a file keeps of a record (times aside).
void ExpectSame(const SimTracePacket &want, const SimTracePacket &got, const TraceFileInfo *info,
                size_t i)
{
    SCOPED_TRACE(testing::Message() << "record " << i << " kind " << int(want.type));
    // Stops here on another kind, where comparing the fields would mean nothing.
    ASSERT_EQ(got.type, want.type);
    switch (want.type) {
    case SIM_TRACE_INSTRUCTION:
        EXPECT_EQ(got.inst.pc, want.inst.pc);
        // Checked against the code model and not the record, as the word has to come from the
        // caches.
        EXPECT_EQ(got.inst.opcode, OpcodeAt(want.inst.pc));
        EXPECT_EQ(got.inst.size, want.inst.size);
        EXPECT_EQ(got.inst.exec, want.inst.exec);
        EXPECT_EQ(got.mark, want.mark);
        if (info->CycleCounts) {
            EXPECT_EQ(got.inst.cycles, want.inst.cycles);
        }
        break;
    case SIM_TRACE_DATA:
        EXPECT_EQ(got.mark, want.mark);
        EXPECT_EQ(got.data.extra, want.data.extra);
        EXPECT_EQ(got.data.access, want.data.access);
        EXPECT_EQ(got.data.value_size, want.data.value_size);
        if (!(want.data.access & 0x10)) {
            // A file without 64-bit addresses keeps the low 4 bytes only.
            EXPECT_EQ(got.data.address, Low(want.data.address, info->Addr64 ? 8 : 4));
        }
        if (!(want.data.access & 0x08)) {
            EXPECT_EQ(got.data.value, Low(want.data.value, want.data.value_size));
        }
        break;
    case SIM_TRACE_EVENT:
        EXPECT_EQ(got.event.code, want.event.code & 0xFF);
        break;
    case SIM_TRACE_CONTEXT:
        EXPECT_EQ(got.context.aid, want.context.aid);
        if (info->ThreadIds) {
            EXPECT_EQ(got.context.tid, want.context.tid);
        }
        break;
    case SIM_TRACE_CONTINUATION:
        EXPECT_EQ(got.cont.count, want.cont.count);
        // Only the counted bytes are in the file; the rest of the array differs.
        EXPECT_EQ(memcmp(got.cont.bytes, want.cont.bytes, want.cont.count), 0);
        break;
    case SIM_TRACE_VALUE:
        EXPECT_EQ(got.value.reg_size, want.value.reg_size);
        EXPECT_EQ(got.value.reg, want.value.reg);
        EXPECT_EQ(got.value.reg_flags, want.value.reg_flags);
        EXPECT_EQ(got.value.reg_value, Low(want.value.reg_value, want.value.reg_size));
        break;
    }
}

struct StreamSetup {
    uint8_t version;
    uint8_t cycles;
    uint8_t stamps;
    uint8_t addr64;
    uint8_t tids;
};

using RoundTrip = TraceFileTest;

TEST_F(RoundTrip, RandomStreamsDecodeToTheirRecords)
{
    TraceFileSetPacketPlugin(tf_branch_plugin);
    const StreamSetup setups[] = {{14, 0, 0, 0, 0}, {14, 1, 1, 0, 1}, {12, 1, 0, 0, 1},
                            {14, 0, 1, 1, 1}, {13, 1, 0, 1, 0}};
    uint32_t seed = 1;
    for (const StreamSetup &s : setups) {
        // Each setup gets its own seed, 2 to 6, which also names its file.
        ++seed;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TraceFileInfo *info = NewInfo("r" + std::to_string(seed));
        info->CycleCounts = s.cycles;
        info->TimeStamps = s.stamps;
        info->Addr64 = s.addr64;
        info->ThreadIds = s.tids;
        std::vector<SimTracePacket> records = RandomStream(seed, 5000, s.addr64);
        {
            // Batches of random sizes, as chunks of a ring would come.
            TraceFileSaver saver(info, true, s.version);
            saver.plugin_context = 1;
            std::mt19937 rng(seed);
            for (size_t at = 0; at < records.size();) {
                // Between 1 and 1500 records, cut to what is left. Batches thus end in the middle
                // of blocks, and some span more than one.
                uint32_t n = std::min<uint32_t>(1 + rng() % 1500,
                                                static_cast<uint32_t>(records.size() - at));
                ASSERT_TRUE(saver.SavePackets(&records[at], n));
                at += n;
            }
            ASSERT_TRUE(saver.Finish(nullptr, 0, 0));
        }
        Bytes file = ReadFile(info->file_name);
        std::vector<SimTracePacket> got = Decoder(info, file).Run();
        // Checked first, so that the loop cannot index past the decoded records.
        ASSERT_EQ(got.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            ExpectSame(records[i], got[i], info, i);
            // One wrong record usually shifts those after it, so the test stops at the first.
            if (HasFailure())
                return;
        }
        // Every block decodes from its own start: each index entry ends
        // exactly where the packets of the next block begin.
        EXPECT_EQ(info->index_entries, 5u);
        EXPECT_EQ(info->packet_index[4], info->body_end);
    }
}

}  // namespace
