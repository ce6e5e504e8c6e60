// Packet body of trace file formats 12 to 14: the encoder of batches of
// 32-byte trace records into items and run bytes.
//
// Instruction items carry neither instruction word nor size (the opcode
// caches hold them), only the low address bytes that changed and a time
// difference; straight-line code and fixed-target branches shrink to run
// bytes. Every 1024 packets the encoder starts afresh, so a reader can begin
// at any block.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "tracefile/trace_file_saver.h"
#include "tracefile/trace_file_verify.h"
#include "tracefile/trace_write_buffer.h"
#include "traceserv/ts_types.h"

namespace {

// One hook for the whole process. EncodePackets copies it at the start of a batch, so a change
// takes effect with the next batch. Null is allowed and means that no branch gets a fixed target.
TracePacketPlugin g_plugin = nullptr;

// Needs n between 1 and 63: with 0 the right shift would be by 64, which is undefined for a 64-bit
// value. With n = 24, 0x1122334455667788 becomes 0x4455667788112233.
uint64_t RotateLeft(uint64_t v, uint32_t n)
{
    return (v << n) | (v >> (64 - n));
}

// The smallest m >= 1 with a >> 8m == b >> 8m.
uint32_t ChangedBytes(uint64_t a, uint64_t b)
{
    uint32_t m = 1;
    // The test on m comes first so that the shift never reaches 64 bits. 0x08001234 against
    // 0x08001310 gives 2: they differ above the low byte but agree above the low two. Equal
    // addresses still give 1.
    while (m < 8 && (a >> (8 * m)) != (b >> (8 * m)))
        ++m;
    return m;
}

// Address bytes of a data access: 1 to 3 by the highest byte that differs
// from the previous data address (x the two XORed), else the full width.
uint32_t DataAddressBytes(uint64_t x, uint32_t full_width)
{
    // A repeated address (x = 0) still takes 1 byte, and x = 0x1234 takes 2. From 0x1000000 on
    // nothing is saved and the full width goes out.
    return x < (1u << 8) ? 1 : x < (1u << 16) ? 2 : x < (1u << 24) ? 3 : full_width;
}

// What a batch asks of the encoder of a body format.
class BatchEncoder {
public:
    // RunBatch destroys encoders through a pointer to this base, which needs a virtual destructor.
    virtual ~BatchEncoder() = default;
    virtual void Record(const SimTracePacket &r, uint64_t number) = 0;
    // Before a block ends and at the batch end.
    virtual void FlushRuns() = 0;
    // After the last packet of a block.
    virtual void ResetBlock() = 0;
};

// What the encoders of both body formats share: time differences against
// the last time, and data addresses shortened against the previous one.
class ItemEncoder : public BatchEncoder {
protected:
    explicit ItemEncoder(TraceWriteBuffer *out) : out_(out) {}

    // Time difference of a record against the last one: full-time beyond
    // 16 bits, else the difference kept.
    uint64_t TimeStep(uint64_t time)
    {
        // The subtraction is unsigned, so a time that runs backwards wraps to a huge step and also
        // asks for a full time. From 1000 to 1040 the step is 40; from 1040 back to 1000 it is far
        // beyond 0xFFFF.
        uint64_t d = time - last_time_;
        if (d > 0xFFFF)
            full_time_ = true;
        else
            difference_ = static_cast<uint16_t>(d);
        // Moves on even if the caller writes no time, so the next difference is against this
        // record and not against the last time written.
        last_time_ = time;
        return d;
    }
    // An 8-byte time when full (clearing full-time), else the difference.
    void PutTime(uint64_t time, bool full)
    {
        if (full) {
            out_->PutU64(time);
            full_time_ = false;
        } else {
            out_->PutU16(difference_);
        }
    }
    // Address bytes of a data access that holds its address: the full width
    // after a block start, else those that changed.
    uint32_t DataAddressWidth(uint64_t address, uint32_t full_width)
    {
        uint32_t n;
        // The first access after a block start has no earlier address in its block that a reader
        // could build on.
        if (data_full_) {
            n = full_width;
            data_full_ = false;
        } else {
            n = DataAddressBytes(address ^ prev_data_address_, full_width);
        }
        prev_data_address_ = address;
        return n;
    }
    // The fields of a data access after its first byte.
    void PutDataFields(const SimTracePacket &r, uint32_t address_bytes, bool value)
    {
        out_->PutU8(r.data.access);
        out_->PutU8(r.data.value_size);
        // CheckBatch has limited value_size to 8; a size of 0 leaves the value out.
        if (address_bytes)
            out_->PutLow(r.data.address, address_bytes);
        if (value && r.data.value_size)
            out_->PutLow(r.data.value, r.data.value_size);
    }

    // Borrowed from RunBatch, which declares the buffer before the encoder, so it outlives this
    // object.
    TraceWriteBuffer *out_;
    // The flags start as they are after a block start. RunBatch builds a new encoder for each
    // batch, so the first items of a batch are full as well.
    bool data_full_ = true;
    bool full_time_ = true;
    uint64_t prev_data_address_ = 0;
    uint64_t last_time_ = 0;
    uint16_t difference_ = 0;
};

// An instruction whose address follows from the previous one and its cache entry only raises a
// counter; anything else first flushes the counters as run bytes and then writes its own item. The
// low bits of the first byte tell them apart: 01 is an instruction item, 011 a unit of branches,
// 111 a unit of sequential instructions, and an even byte starts any other item.
class PacketEncoder final : public ItemEncoder {
public:
    // The address space starts from the last context of the file, which an earlier batch may have
    // appended, so the first instruction item can name it. The file version must be settled by now
    // because it fixes the width of ids.
    PacketEncoder(TraceFileInfo *info, TraceWriteBuffer *out, TracePacketPlugin plugin,
                  uint64_t context)
        : ItemEncoder(out),
          info_(info),
          plugin_(plugin),
          context_(context),
          stamped_(TraceFileInfoTimeStamped(info)),
          full_width_(info->Addr64 ? 8 : 4),
          id_width_(info->version >= 14 || info->Addr64 ? 8 : 4),
          space_id_(info->contexts_tail ? info->contexts_tail->aid : 0)
    {
        // The end of a block flushes the list, so it never grows beyond one block.
        pending_.reserve(TRACE_BLOCK_PACKETS);
    }

    uint64_t space_id() const { return space_id_; }
    void Record(const SimTracePacket &r, uint64_t number) override;
    void FlushRuns() override;
    void ResetBlock() override
    {
        // The run counters are not cleared here, so FlushRuns must come first, as in RunBatch. The
        // previous address and entry may stay, because force_full_ and page_stale_ keep the next
        // instruction from relying on them.
        force_full_ = page_stale_ = space_follows_ = data_full_ = time_follows_ = full_time_ =
            true;
    }

private:
    void Instruction(const SimTracePacket &r);
    void Data(const SimTracePacket &r);
    void Context(const SimTracePacket &r, uint64_t number);
    // Cycle counts follow the run bytes they belong to, one per run-coded instruction and in
    // order. Call this wherever a run is closed, after its last byte.
    void PutPendingCycles()
    {
        if (!info_->CycleCounts)
            return;
        for (int16_t c : pending_)
            out_->PutU16(static_cast<uint16_t>(c));
        pending_.clear();
    }

    TraceFileInfo *info_;
    TracePacketPlugin plugin_;
    uint64_t context_;
    const bool stamped_;
    const uint32_t full_width_;
    const uint32_t id_width_;

    // The next instruction needs an item of its own; lowered once that item is begun.
    bool force_full_ = true;
    // The current cache page cannot be reused and the next address goes out in full width. Raised
    // by a block start, an event and a change of context.
    bool page_stale_ = true;
    // Makes the next instruction item name the address space. A context item names it itself and
    // so does not raise this.
    bool space_follows_ = true;
    bool time_follows_ = true;
    uint64_t prev_address_ = 0;
    // Null until the first instruction of the batch, which therefore cannot be run-coded.
    const OpcacheEntry *prev_entry_ = nullptr;
    // Whether the previous instruction is a branch with a fixed target, which decides how its
    // successor is judged.
    bool prev_static_ = false;
    uint64_t space_id_;
    // Taken fixed-target branches not yet written. It stays at 0 to 6 between records, since the
    // seventh is written at once.
    uint32_t group_ = 0;
    // Sequential instructions since the last taken branch of the open run.
    uint32_t sequential_ = 0;
    std::vector<int16_t> pending_;  // cycle counts of the run-coded instructions
};

// Writes the open run: the branches, then the sequential instructions in units of up to 15, with
// 0x08 set while another unit follows. Two branches and 20 instructions give 0x4B, 0xFF and 0x57,
// then the cycle counts. With no open run nothing is written.
void PacketEncoder::FlushRuns()
{
    if (group_ > 0)
        out_->PutU8(static_cast<uint8_t>(group_ * 0x20 + 0x03 + (sequential_ > 0 ? 0x08 : 0)));
    while (sequential_ > 0) {
        uint32_t k = sequential_ < 15 ? sequential_ : 15;
        sequential_ -= k;
        out_->PutU8(static_cast<uint8_t>(k * 0x10 + 0x07 + (sequential_ > 0 ? 0x08 : 0)));
    }
    PutPendingCycles();
    group_ = 0;
}

// Tries to derive the address from the previous cache entry, then looks up the entry of this
// address, and writes a full item only if the first step failed. The lookup is needed either way:
// the next instruction is judged by this entry, and a new entry is where opcode and size are kept.
void PacketEncoder::Instruction(const SimTracePacket &r)
{
    const uint64_t pc = r.inst.pc;
    // A step of 0 or 1 does not break a run; a larger one needs an item that carries the time.
    if (stamped_ && TimeStep(r.inst.time) > 1)
        time_follows_ = force_full_ = true;
    // Run bytes have no room for exec or mark, so they can stand only for instructions with the
    // low exec bit set and no mark.
    if (!(r.inst.exec & 1) || r.mark)
        force_full_ = true;
    // Pushed before the outcome is known, because a unit written just below must include this
    // count. A full item takes it back.
    if (info_->CycleCounts)
        pending_.push_back(r.inst.cycles);

    bool run_coded = false;
    if (!force_full_ && prev_entry_) {
        const uint64_t next = prev_address_ + prev_entry_->size;
        if (prev_static_) {
            // Tested before the target, so a branch whose target is the next address counts as
            // falling through. With 3 taken branches before it the byte is 0x73.
            if (pc == next) {
                // The branch fell through: a closing fall-through unit stands
                // for the sequential instructions as well.
                out_->PutU8(static_cast<uint8_t>(group_ * 0x20 + 0x13));
                PutPendingCycles();
                group_ = sequential_ = 0;
                run_coded = true;
            } else if (pc == prev_entry_->target) {
                ++group_;
                // Instructions on the way to the branch need no count, since the taken branch
                // implies that they ran.
                sequential_ = 0;
                // The count has three bits, so the seventh branch fills the unit: 7 * 0x20 + 0x03
                // is 0xE3, and an eighth would overflow the byte.
                if (group_ == 7) {
                    out_->PutU8(0xE3);
                    PutPendingCycles();
                    group_ = 0;
                }
                run_coded = true;
            } else {
                force_full_ = true;
            }
        } else if (pc == next && pc > prev_address_) {
            // Requiring pc > prev_address_ rules out an address that wrapped around and an entry
            // of size 0, for which next is the address itself.
            ++sequential_;
            run_coded = true;
        } else {
            force_full_ = true;
        }
    }

    OpcacheEntry *entry;
    // The current page serves only while addresses stay in the same 256-byte range. After a
    // context change it may belong to another address space, which page_stale_ covers.
    if (!page_stale_ && prev_entry_ && (pc >> 8) == (prev_address_ >> 8) && info_->current_page &&
        info_->current_page->entries) {
        entry = &info_->current_page->entries[pc & 0xFF];
    } else {
        OpcacheFindOrAddPage(info_, pc >> 8);
        entry = &info_->current_page->entries[pc & 0xFF];
    }
    // Size 0 marks an entry not filled yet. Once it is filled, size and target come from the cache
    // and the plugin is not asked again.
    if (entry->size == 0) {
        entry->opcode = r.inst.opcode;
        if (info_->VariableLengthInstructions) {
            entry->size = r.inst.size;
        } else if (r.inst.size) {
            // In this mode r.inst.size is only a flag. Opcode 0x4770 gives 2 bytes, 0xF000F800
            // gives 4 because its upper half is in use.
            entry->size = (r.inst.opcode >> 16) ? 4 : 2;
            entry->thumb = 1;
        } else {
            entry->size = 4;
            entry->thumb = 0;
        }
        uint64_t target = 0;
        // Kept for the next instruction, whose address is compared with this target. Without a
        // plugin a taken branch ends the run and its destination gets a full item.
        prev_static_ = plugin_ && plugin_(context_, &r, &target);
        if (prev_static_) {
            entry->static_target = 1;
            entry->target = target;
        }
    } else {
        prev_static_ = entry->static_target != 0;
    }

    if (!run_coded) {
        // This count goes into the item itself, so it must leave the list before FlushRuns writes
        // the counts of the preceding run.
        if (info_->CycleCounts)
            pending_.pop_back();
        uint32_t n;
        if (page_stale_) {
            n = full_width_;
            page_stale_ = false;
        } else {
            n = ChangedBytes(pc, prev_address_);
        }
        // The byte count sits in bits 2 to 4: 2 bytes give 0x05 and 8 give 0x1D, which stays below
        // the flags from 0x20 up.
        uint8_t head = static_cast<uint8_t>((n - 1) * 4 + 1);
        if (space_follows_)
            head |= 0x20;
        if (time_follows_)
            head |= 0x40;
        if (full_time_)
            head |= 0x80;
        // The open run describes earlier instructions, so its bytes must precede this item.
        FlushRuns();
        out_->PutU8(head);
        force_full_ = false;
        out_->PutLow(pc, n);
        if (space_follows_) {
            space_follows_ = false;
            out_->PutLow(space_id_, full_width_);
        }
        if (time_follows_) {
            time_follows_ = false;
            // Without time stamps the time goes out once, in the first instruction item of a block
            // or batch.
            if (stamped_)
                PutTime(r.inst.time, full_time_);
            else
                out_->PutU64(r.inst.time);  // full-time stays set
        }
        if (info_->CycleCounts)
            out_->PutU16(static_cast<uint16_t>(r.inst.cycles));
        out_->PutU8(static_cast<uint8_t>((r.inst.exec << 1) | r.mark));
    }
    prev_address_ = pc;
    prev_entry_ = entry;
}

void PacketEncoder::Data(const SimTracePacket &r)
{
    // An access without an address skips DataAddressWidth, so the previous address and a pending
    // full-width request stay as they are.
    const uint32_t n =
        r.data.access & SIM_TRACE_NO_ADDRESS ? 0 : DataAddressWidth(r.data.address, full_width_);
    // Widths 0, 4 and 8 all leave 0 in the two width bits; the access byte that follows tells
    // whether there is an address. A marked access with 2 address bytes and extra 0 starts with
    // 0x52.
    out_->PutU8(static_cast<uint8_t>(0x02 + (r.mark & 1) * 0x10 + (n & 3) * 0x20 +
                                     (r.data.extra & 1) * 0x80));
    PutDataFields(r, n, !(r.data.access & SIM_TRACE_NO_VALUE));
}

// Cache lookups go by address space, so a change ends the run and the use of the current page. The
// new space is selected here, before the next instruction looks up its entry.
void PacketEncoder::Context(const SimTracePacket &r, uint64_t number)
{
    force_full_ = page_stale_ = true;
    out_->PutU8(0x0A);
    if (info_->ThreadIds)
        out_->PutLow(r.context.tid, id_width_);
    out_->PutLow(r.context.aid, id_width_);
    out_->PutU8(r.context.aid == 0 ? 1 : 0);
    space_id_ = r.context.aid;
    OpcacheSelectOrAddSpace(info_, r.context.aid);
    TraceFileInfoAppendContext(info_, r.context.aid, r.context.tid, number);
}

// Runs are flushed ahead of any other item so that the file keeps the order of the records. A run
// may resume after data or text, but not after an event or a context, which raise force_full_.
void PacketEncoder::Record(const SimTracePacket &r, uint64_t number)
{
    if (r.type == SIM_TRACE_INSTRUCTION) {
        Instruction(r);
        return;
    }
    FlushRuns();
    const uint32_t address_width = info_->Addr64 ? 8 : 4;
    switch (r.type) {
    case SIM_TRACE_DATA:
        Data(r);
        break;
    case SIM_TRACE_EVENT:
        out_->PutU8(0x04);
        out_->PutU8(static_cast<uint8_t>(r.event.code));
        force_full_ = page_stale_ = true;
        break;
    case SIM_TRACE_TEXT_MORE:
    case SIM_TRACE_TEXT:
        out_->PutU8(r.type == SIM_TRACE_TEXT ? 0x08 : 0x06);
        out_->PutBytes(r.text.raw, sizeof r.text.raw);
        break;
    case SIM_TRACE_CONTEXT:
        Context(r, number);
        break;
    case SIM_TRACE_CONTINUATION:
        // With count at most 12 the head lies between 0x0C and 0xCC.
        out_->PutU8(static_cast<uint8_t>(0x0C + r.cont.count * 0x10));
        out_->PutBytes(r.cont.bytes, r.cont.count);
        break;
    case SIM_TRACE_VALUE:
        out_->PutU8(0x4E);
        out_->PutU8(r.value.reg_size);
        out_->PutU32(r.value.reg);
        out_->PutU8(r.value.reg_flags);
        if (r.value.reg_size)
            out_->PutLow(r.value.reg_value, r.value.reg_size);
        break;
    case SIM_TRACE_RAW: {
        // A raw item carries a time only in files with time stamps; kinds 10 and 11 below carry
        // one regardless.
        if (stamped_)
            TimeStep(r.raw.time);
        bool full = stamped_ && full_time_;
        out_->PutU8(full ? 0x9E : 0x8E);
        out_->PutU8(r.raw.raw_info);
        out_->PutBytes(r.raw.raw, r.raw.raw_info & 7);
        if (stamped_)
            PutTime(r.raw.time, full_time_);
        break;
    }
    case SIM_TRACE_KIND10:
        TimeStep(r.k10.time);
        // The head must be built before PutTime, which lowers full_time_.
        out_->PutU8(static_cast<uint8_t>(0xCE + (full_time_ ? 0x10 : 0) + (r.k10.flag ? 0x20 : 0)));
        out_->PutLow(r.k10.address, address_width);
        PutTime(r.k10.time, full_time_);
        break;
    case SIM_TRACE_KIND11:
        TimeStep(r.k11.time);
        out_->PutU8(full_time_ ? 0x1E : 0x0E);
        out_->PutLow(r.k11.address, address_width);
        PutTime(r.k11.time, full_time_);
        break;
    case SIM_TRACE_WALL_CLOCK:
    case SIM_TRACE_KIND13:
        // The batch check raised the file to format 13.
        out_->PutU8(r.type == SIM_TRACE_WALL_CLOCK ? 0x10 : 0x40);
        out_->PutU64(r.words.word0);
        out_->PutU64(r.type == SIM_TRACE_WALL_CLOCK ? RotateLeft(r.words.word1, 24)
                                                    : r.words.word1);
        break;
    default:
        break;  // refused by the batch check
    }
}


// The body of formats before 12: one item per packet, instruction words
// included; only addresses and times are shortened.
class OldPacketEncoder final : public ItemEncoder {
public:
    // *refused is set when the batch holds a kind the version cannot carry
    // (its items are written all the same).
    OldPacketEncoder(TraceFileSaver *saver, TraceWriteBuffer *out, bool *refused)
        : ItemEncoder(out),
          refused_(*refused),
          saver_(saver),
          info_(saver->info()),
          stamped_(info_->TimeStamps || info_->TimeStamps2),
          width_(info_->Addr64 ? 8 : 4)
    {
    }

    void Record(const SimTracePacket &r, uint64_t number) override;
    // This body has no runs, so nothing is ever held back.
    void FlushRuns() override {}
    void ResetBlock() override { full_address_ = data_full_ = full_time_ = true; }
private:
    // Refers to a local of SavePackets, which reads it after the encoder is gone.
    bool &refused_;

    void Data(const SimTracePacket &r);
    void Instruction(const SimTracePacket &r);

    TraceFileSaver *saver_;
    TraceFileInfo *info_;
    const bool stamped_;
    const uint32_t width_;
    bool full_address_ = true;
    // Address of the last instruction without its low byte.
    uint64_t upper_ = 0;
};

// An address costs one byte while it stays in the 256-byte range of the last one: from 0x8004 to
// 0x80F0 only 0xF0 is written, while 0x8100 goes out in full width.
void OldPacketEncoder::Instruction(const SimTracePacket &r)
{
    const uint64_t upper = r.inst.pc & ~uint64_t{0xFF};
    if (upper != upper_) {
        full_address_ = true;
        upper_ = upper;
    }
    // With TimeStamps3 alone each instruction carries a full 8-byte time. With no time stamps at
    // all a time appears only while full_time_ is still raised, as after a block start.
    if (stamped_)
        TimeStep(r.inst.time);
    else if (info_->TimeStamps3)
        full_time_ = true;
    // Both flags are copied because writing the address and the time lowers them, while the tests
    // below still need their old state.
    const bool full_address = full_address_;
    const bool full_time = full_time_;
    // The low three bits tell the kinds apart: 0 is an instruction, 1 data, 2 an event, 5 a
    // context, 6 a continuation, and 7 is shared by register values, raw items and kinds 10 and
    // 11.
    out_->PutU8(static_cast<uint8_t>((r.mark & 1) << 3 | (r.inst.size & 1) << 4 |
                                     (r.inst.exec & 1) << 5 | (full_address ? 0x40 : 0) |
                                     (full_time ? 0x80 : 0)));
    if (full_address) {
        out_->PutLow(r.inst.pc, width_);
        full_address_ = false;
    } else {
        out_->PutU8(static_cast<uint8_t>(r.inst.pc));
    }
    if (full_time || stamped_)
        PutTime(r.inst.time, full_time);
    if (info_->CycleCounts)
        out_->PutU16(static_cast<uint16_t>(r.inst.cycles));
    if (info_->VariableLengthInstructions) {
        out_->PutU8(r.inst.size);
        // The size byte keeps the stated length, but at most 4 bytes of opcode follow it.
        uint32_t n = r.inst.size < 4 ? r.inst.size : 4;
        if (n)
            out_->PutLow(r.inst.opcode, n);
    } else {
        out_->PutU32(r.inst.opcode);
    }
}

void OldPacketEncoder::Data(const SimTracePacket &r)
{
    // Before format 6 the properties say whether addresses and values are
    // held at all.
    const bool modern = info_->version >= 6;
    const bool address = (modern || info_->DataAddresses) && !(r.data.access & SIM_TRACE_NO_ADDRESS);
    const bool value = (modern || info_->DataValues) && !(r.data.access & SIM_TRACE_NO_VALUE);
    const uint32_t n = address ? DataAddressWidth(r.data.address, width_) : 0;
    out_->PutU8(static_cast<uint8_t>(0x01 + (r.mark & 1) * 0x08 + (n & 3) * 0x10 +
                                     (modern ? (r.data.extra & 1) * 0x40 : 0)));
    PutDataFields(r, n, value);
}

void OldPacketEncoder::Record(const SimTracePacket &r, uint64_t number)
{
    switch (r.type) {
    case SIM_TRACE_INSTRUCTION:
        Instruction(r);
        break;
    case SIM_TRACE_DATA:
        Data(r);
        break;
    case SIM_TRACE_EVENT:
        out_->PutU8(0x02);
        out_->PutU8(static_cast<uint8_t>(r.event.code));
        break;
    case SIM_TRACE_TEXT_MORE:
    case SIM_TRACE_TEXT:
        out_->PutU8(r.type);
        out_->PutBytes(r.text.raw, sizeof r.text.raw);
        break;
    case SIM_TRACE_CONTEXT:
        out_->PutU8(0x05);
        if (info_->ThreadIds)
            out_->PutU32(static_cast<uint32_t>(r.context.tid));
        out_->PutU32(static_cast<uint32_t>(r.context.aid));
        out_->PutU8(r.context.aid == 0 ? 1 : 0);
        TraceFileInfoAppendContext(info_, r.context.aid, r.context.tid, number);
        break;
    case SIM_TRACE_CONTINUATION:
        out_->PutU8(static_cast<uint8_t>(0x06 + r.cont.count * 0x08));
        out_->PutBytes(r.cont.bytes, r.cont.count);
        break;
    case SIM_TRACE_VALUE:
        // The error is set once per batch. Writing goes on, so the packet count and the index stay
        // in step with the records.
        if (info_->version < 6 && !refused_) {
            saver_->SetError("Trace register value data is not compatible with the older file "
                             "formatting version\n");
            refused_ = true;
        }
        out_->PutU8(0x27);
        out_->PutU8(r.value.reg_size);
        out_->PutU32(r.value.reg);
        if (info_->version >= 10)
            out_->PutU8(r.value.reg_flags);
        if (r.value.reg_size)
            out_->PutLow(r.value.reg_value, r.value.reg_size);
        break;
    case SIM_TRACE_RAW: {
        if (info_->version < 6 && !refused_) {
            saver_->SetError("Trace raw trace data is not compatible with the older file "
                             "formatting version\n");
            refused_ = true;
        }
        if (stamped_)
            TimeStep(r.raw.time);
        const bool full = stamped_ && full_time_;
        out_->PutU8(full ? 0x4F : 0x47);
        out_->PutU8(r.raw.raw_info);
        out_->PutBytes(r.raw.raw, r.raw.raw_info & 7);
        if (stamped_)
            PutTime(r.raw.time, full);
        break;
    }
    case SIM_TRACE_KIND10: {
        TimeStep(r.k10.time);
        const bool full = full_time_;
        out_->PutU8(static_cast<uint8_t>(0x67 + (full ? 0x08 : 0) + (r.k10.flag ? 0x10 : 0)));
        out_->PutLow(r.k10.address, width_);
        PutTime(r.k10.time, full);
        break;
    }
    case SIM_TRACE_KIND11: {
        TimeStep(r.k11.time);
        const bool full = full_time_;
        out_->PutU8(full ? 0x0F : 0x07);
        out_->PutLow(r.k11.address, width_);
        PutTime(r.k11.time, full);
        break;
    }
    default:
        break;  // refused by the batch check
    }
}

}  // namespace

void TraceFileSetPacketPlugin(TracePacketPlugin plugin)
{
    g_plugin = plugin;
}

namespace {

// One batch at the end of the body: the packet index grows (the entry of a
// partial last block is rewritten), the records go through the encoder that
// make() builds over the output buffer, and the counters move on. False
// after a short write.
bool RunBatch(TraceFileSaver *saver, const SimTracePacket *records, uint32_t count,
              const std::function<std::unique_ptr<BatchEncoder>(TraceWriteBuffer *)> &make)
{
    TraceFileInfo *info = saver->info();
    // Writing starts at body_end and not at the end of the file, so anything beyond it is
    // overwritten.
    if (gen_fseek64(info->file, static_cast<int64_t>(info->packet_start + info->body_end),
                    SEEK_SET) != 0) {
        saver->SetError("Disk filled while writing trace packets.\n");
        return false;
    }
    const uint64_t old_count = info->packet_count;
    const uint64_t new_count =
        static_cast<uint64_t>(PacketNumber::addU32(PacketNumber(static_cast<int64_t>(old_count)),
                                                   count).value);
    // Rounds up to blocks: 1024 packets need 1 entry, 1025 need 2. new_count must be at least 1,
    // which the callers ensure by returning early on an empty batch.
    const uint64_t entries = ((new_count - 1) >> 10) + 1;
    info->packet_index = static_cast<uint64_t *>(
        gen_realloc_array(info->packet_index, static_cast<int64_t>(entries), sizeof(uint64_t)));
    // With 1500 packets in the file and 1000 more, cursor starts at 1: packet 2047 completes entry
    // 1, and the partial block up to packet 2499 fills entry 2.
    uint64_t cursor = info->index_entries;
    if (old_count % TRACE_BLOCK_PACKETS)
        --cursor;  // the partial last block's entry is rewritten
    info->index_entries = entries;

    TraceWriteBuffer out(info->file);
    std::unique_ptr<BatchEncoder> encoder = make(&out);
    uint64_t number = old_count;
    for (uint32_t i = 0; i < count; ++i, ++number) {
        encoder->Record(records[i], number);
        // number is the position in the file, so blocks end at packets 1023, 2047 and so on
        // however the batches are cut.
        if ((number & 0x3FF) == 0x3FF) {
            // Flushed before measuring, because an index entry is the offset at which its block
            // ends and the open run still belongs to this block.
            encoder->FlushRuns();
            info->packet_index[cursor++] = info->body_end + out.appended();
            encoder->ResetBlock();
        }
    }
    encoder->FlushRuns();
    // On an exact multiple of the block size the loop has written the last entry, and cursor would
    // point past the array.
    if (new_count % TRACE_BLOCK_PACKETS)
        info->packet_index[cursor] = info->body_end + out.appended();
    info->body_end += out.appended();
    info->packet_count = new_count;
    if (!out.Release()) {
        saver->SetError("Disk filled while writing trace packets.\n");
        return false;
    }
    return true;
}

}  // namespace

// On either path CheckBatch runs before the first byte is written, so a batch it refuses leaves
// the body as it was.
bool TraceFileSaver::SavePackets(const SimTracePacket *records, uint32_t count)
{
    if (info_->version >= 12) {
        if (TraceFileVerifyDumps)
            TraceFileDumpVerify(records, count, info_->CycleCounts, info_->ThreadIds, info_->file_name);
        return EncodePackets(records, count);
    }
    if (!CheckBatch(records, count))
        return false;
    if (count == 0)
        return true;
    bool refused = false;
    bool written = RunBatch(this, records, count, [&](TraceWriteBuffer *out) {
        return std::make_unique<OldPacketEncoder>(this, out, &refused);
    });
    return written && !refused;
}

bool TraceFileSaver::CheckBatch(const SimTracePacket *records, uint32_t count)
{
    // Before format 12 the body has no items for kinds 12 and 13.
    const uint8_t last_kind = info_->version >= 12 ? SIM_TRACE_KIND13 : SIM_TRACE_KIND11;
    bool wants13 = false;
    for (uint32_t i = 0; i < count; ++i) {
        const SimTracePacket &r = records[i];
        // The encoders would pass over such a record without writing an item, while the packet
        // count still rose.
        if (r.type == 7 || r.type > last_kind) {
            SetError("Trace record %u of the batch has kind %u, which trace files of format "
                     "version %u cannot hold.\n",
                     i, r.type, info_->version);
            return false;
        }
        if (r.type == SIM_TRACE_CONTINUATION && r.cont.count > 12) {
            SetError("Trace record %u of the batch continues with %u bytes; at most 12 fit.\n", i,
                     r.cont.count);
            return false;
        }
        if ((r.type == SIM_TRACE_DATA && r.data.value_size > 8) ||
            (r.type == SIM_TRACE_VALUE && r.value.reg_size > 8)) {
            SetError("Trace record %u of the batch holds a value of %u bytes; at most 8 fit.\n", i,
                     r.type == SIM_TRACE_DATA ? r.data.value_size : r.value.reg_size);
            return false;
        }
        if (r.type == SIM_TRACE_WALL_CLOCK || r.type == SIM_TRACE_KIND13)
            wants13 = true;
    }
    // Done after the loop, so a batch refused for one of its records does not change the version
    // of the file.
    if (wants13 && info_->version < 13 && !RequireVersion(13)) {
        SetError("Trace records of kinds 12 and 13 need trace file format version 13, "
                 "which the file could not take.\n");
        return false;
    }
    return true;
}

bool TraceFileSaver::EncodePackets(const SimTracePacket *records, uint32_t count)
{
    if (!CheckBatch(records, count))
        return false;
    if (count == 0)
        return true;
    TraceFileInfo *info = info_;
    TracePacketPlugin plugin = g_plugin;
    // A missing plugin is no failure: it only costs space, as taken branches no longer join runs.
    if (!plugin || !plugin_context) {
        gen_warning("Could not find plugin function");
        plugin = nullptr;  // new cache entries get no fixed target
    }
    if (!OpcacheOpenFile(info))
        return false;  // reported
    return RunBatch(this, records, count, [&](TraceWriteBuffer *out) {
        auto encoder = std::make_unique<PacketEncoder>(info, out, plugin, plugin_context);
        // The first lookups of the batch must land in the address space that its first instruction
        // item names.
        OpcacheSelectOrAddSpace(info, encoder->space_id());
        return encoder;
    });
}
