// Packet reconstruction: the decoders of the packet body of formats 12 to
// 14 (items, run bytes expanded through the opcode caches) and of the older
// formats (one item per packet). Both start at a block boundary, decode the
// packets of the block before the range without storing them, and never
// read outside the mapped blocks: a body that would make them is damaged.
//
// Times. A difference is measured by the writer from its "last time": in a
// time-stamped file the last instruction or kind 9, 10 or 11 record, in
// other files the last kind 10 or 11 record. The decoders keep that
// reference apart from the running time of instructions, so every stored
// time comes back exactly.
#include <cinttypes>
#include <cstring>

#include "base/genout.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_file_verify.h"

namespace {

// The mapped blocks, read front to back. Reading past the end marks the
// window damaged and gives zeros.
class Window {
public:
    Window(const uint8_t *p, uint64_t length, bool swapped)
        : p_(p), end_(p + length), swapped_(swapped)
    {
    }

    bool damaged() const { return damaged_; }
    bool at_end() const { return p_ >= end_; }

    uint8_t U8()
    {
        // The damage mark is sticky and a read never throws, so decoders may read several fields
        // in a row and test damaged() once afterwards. They must test it before trusting a value
        // that steers decoding.
        if (p_ >= end_) {
            damaged_ = true;
            return 0;
        }
        return *p_++;
    }

    // A field of n bytes; in a file of the other byte order its bytes are
    // reversed as one group.
    uint64_t Field(uint32_t n)
    {
        // p_ never passes end_, so the difference is not negative. After a short read the rest of
        // the window is given up, and later reads of one or more bytes fail too.
        if (static_cast<uint64_t>(end_ - p_) < n) {
            damaged_ = true;
            p_ = end_;
            return 0;
        }
        uint64_t v = 0;
        // The value is built byte by byte, so the host's byte order does not matter. Bytes 12 34
        // (hex) give 0x3412 normally and 0x1234 in a swapped file.
        if (swapped_) {
            for (uint32_t i = 0; i < n; ++i)
                v = v << 8 | p_[i];
        } else {
            for (uint32_t i = n; i-- > 0;)
                v = v << 8 | p_[i];
        }
        p_ += n;
        return v;
    }

    // Bytes taken as they are (raw and continuation bytes); dst may be NULL.
    void Bytes(void *dst, uint32_t n)
    {
        if (static_cast<uint64_t>(end_ - p_) < n) {
            damaged_ = true;
            p_ = end_;
            return;
        }
        if (dst)
            memcpy(dst, p_, n);
        p_ += n;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
    bool swapped_;
    bool damaged_ = false;
};

// Rebuilds an address of which only the low n bytes were stored: value 0x12345678 with low 0x9A
// and n 1 gives 0x1234569A. Eight bytes are handled apart because a shift by 64 is undefined.
uint64_t ReplaceLow(uint64_t value, uint64_t low, uint32_t n)
{
    if (n >= 8)
        return low;
    uint64_t mask = (uint64_t{1} << (8 * n)) - 1;
    return (value & ~mask) | (low & mask);
}

// The output side shared by both decoders: records before the range are
// decoded into a scratch record and dropped.
class Output {
public:
    Output(uint64_t first, uint32_t count, SimTracePacket *records)
        : to_skip_(static_cast<int32_t>(first % TRACE_BLOCK_PACKETS)),
          block_start_(first - first % TRACE_BLOCK_PACKETS),
          count_(count),
          records_(records)
    {
    }

    // The record of the next packet, cleared.
    SimTracePacket *Next()
    {
        // Counting down before choosing the target makes the first wanted packet the one that
        // reaches -1. If the range starts 3 packets into its block, three calls leave 2, 1 and 0
        // and use the scratch record; the fourth stores into records_[0].
        --to_skip_;
        ++handed_;
        SimTracePacket *r = storing() ? &records_[filled_] : &scratch_;
        memset(r, 0, sizeof *r);
        return r;
    }
    // The next packet without clearing what the caller's array holds.
    SimTracePacket *NextKept()
    {
        --to_skip_;
        ++handed_;
        return storing() ? &records_[filled_] : &scratch_;
    }
    bool storing() const { return to_skip_ < 0; }
    // Called once a record is complete. A decoder that fails earlier leaves filled_ alone, so the
    // unfinished record does not count towards the range.
    void Done()
    {
        if (storing())
            ++filled_;
    }
    // Must be tested before the next packet is asked for, also in the middle of a chain: Next()
    // does not check the array's end itself.
    bool full() const { return filled_ >= count_; }
    // The number of the packet being decoded.
    uint64_t packet() const { return block_start_ + (handed_ ? handed_ - 1 : 0); }

private:
    int32_t to_skip_;
    uint64_t block_start_;
    uint64_t handed_ = 0;
    uint32_t count_;
    uint32_t filled_ = 0;
    SimTracePacket *records_;
    SimTracePacket scratch_{};
};

class Decoder12 {
public:
    // The state below starts at zero for the first block of a range and runs on through later
    // ones. A range can therefore start at any block only if the block's first items do not rely
    // on addresses or times from before it.
    Decoder12(TraceFileReader *reader, Window *w, Output *out)
        : info_(reader->info),
          w_(*w),
          out_(*out),
          stamped_(TraceFileInfoTimeStamped(info_)),
          cycle_counts_(info_->CycleCounts != 0),
          vli_(info_->VariableLengthInstructions != 0),
          full_width_(info_->Addr64 ? 8 : 4),
          id_width_(info_->version >= 14 || info_->Addr64 ? 8 : 4)
    {
    }

    // False ends the call: after a warning, or with the body damaged.
    bool Item();
    bool warned() const { return warned_; }

private:
    bool Chain(uint8_t b);
    bool FullItem(uint8_t b);
    bool Other(uint8_t b);
    bool Extended(uint8_t b, SimTracePacket *r);
    // One instruction of a chain: its record, then the time advance.
    void RunInstruction();
    void Advance(uint64_t t);
    bool SequentialStep();
    bool TargetStep();
    bool PageLookup();
    uint64_t ItemTime(uint8_t b);

    TraceFileInfo *info_;
    Window &w_;
    Output &out_;
    const bool stamped_;
    const bool cycle_counts_;
    const bool vli_;
    const uint32_t full_width_;
    const uint32_t id_width_;

    // Address of the last instruction decoded. Short address fields replace its low bytes, and
    // chains step on from it.
    uint64_t address_ = 0;
    uint64_t data_address_ = 0;
    uint64_t time_ = 0;  // running time: what the next instruction gets
    uint64_t ref_ = 0;   // the writer's last time
    // Cycle count of the last instruction; it stays 0 in a file without cycle counts, which
    // selects the plain +1 in Advance.
    uint16_t cycles_ = 0;
    // Cache entry of the last instruction. It is null until a full item sets it, so a chain cannot
    // come first.
    const OpcacheEntry *entry_ = nullptr;
    bool warned_ = false;
};

// Sets the time the next instruction gets unless its item stores one. With cycle counts the time
// moves on by 256 per cycle and is rounded down to a multiple of 256: t 0x305 with 2 cycles gives
// 0x500. In files without time stamps ref_ is left alone, as instructions are not the reference
// there.
void Decoder12::Advance(uint64_t t)
{
    if (stamped_) {
        ref_ = t;
        time_ = t + 1;
    } else if (cycles_ != 0) {
        time_ = (t + uint64_t{cycles_} * 256) & ~uint64_t{0xFF};
    } else {
        time_ = t + 1;
    }
}

// Finds the cache entry of address_. A page covers 256 addresses: the upper bits are its key and
// the low byte is the index into its entries. The last page is kept in the file's info, so it
// outlives this decoder and spares a search while execution stays within it.
bool Decoder12::PageLookup()
{
    OpcachePage *page = info_->current_page;
    if (!page || page->key != address_ >> 8) {
        page = OpcacheFindPage(info_, address_ >> 8);
        if (!page) {
            gen_warning("Couldn't find layer2");
            // Marks the failure as already reported, so that DecodeRange does not add a damage
            // error.
            warned_ = true;
            return false;
        }
        // Has to be set before the mapping step below, which is given only the info and not the
        // page.
        info_->current_page = page;
    }
    if (!page->mapping)
        OpcacheMapPage(info_);
    entry_ = &page->entries[address_ & 0xFF];
    return true;
}

// Moves past the last instruction by the size its cache entry holds. The entry is consulted before
// address_ changes, since it describes the instruction being left.
bool Decoder12::SequentialStep()
{
    if (!entry_)
        return false;
    uint8_t size = entry_->size;
    address_ += size;
    // A low byte smaller than the size just added means the page boundary was crossed: 0x10FE + 4
    // is 0x1102, and 2 < 4. Within a page the low byte is at least the size.
    if ((address_ & 0xFF) < size || size == 0 || !info_->current_page ||
        !info_->current_page->entries)
        return PageLookup();  // into the next page, which must exist
    entry_ = &info_->current_page->entries[address_ & 0xFF];
    return true;
}

// Follows the last instruction's static target. The caller must have seen that entry_ is set and
// has one; neither is checked here.
bool Decoder12::TargetStep()
{
    address_ = entry_->target;
    if (info_->current_page && info_->current_page->key == address_ >> 8 &&
        info_->current_page->entries) {
        entry_ = &info_->current_page->entries[address_ & 0xFF];
        return true;
    }
    return PageLookup();
}

// Chain instructions store no address, opcode or time; only a cycle count, if the file has them,
// is read here. The step to the instruction must already have been made, because address_ and
// entry_ describe the one being written. The exec value is fixed at 1, so an instruction with
// another value needs a full item.
void Decoder12::RunInstruction()
{
    SimTracePacket *r = out_.Next();
    if (cycle_counts_)
        cycles_ = static_cast<uint16_t>(w_.Field(2));
    uint64_t t = stamped_ ? ref_ + 1 : time_;
    r->type = SIM_TRACE_INSTRUCTION;
    r->inst.pc = address_;
    r->inst.time = t;
    r->inst.opcode = entry_->opcode;
    r->inst.size = vli_ ? entry_->size : entry_->thumb;
    r->inst.exec = 1;
    r->inst.cycles = static_cast<int16_t>(cycles_);
    out_.Done();
    Advance(t);
}

// Expands run bytes into instructions. Bit 3 says that another run byte follows. With bit 2 set,
// the upper four bits count sequential instructions: 0x57 is five of them. With bit 2 clear, the
// upper three bits count taken branches and bit 4 adds one that is not taken: 0x53 is two taken,
// then one not taken, and the chain ends.
bool Decoder12::Chain(uint8_t b)
{
    uint8_t chain[256];
    uint32_t n = 0;
    chain[n++] = b;
    // All run bytes are collected first because the cycle counts of the instructions come after
    // the last of them, not between them.
    while ((chain[n - 1] & 0x08) && !w_.damaged()) {
        if (n == sizeof chain)
            return false;  // longer than any block's chain: damaged
        chain[n++] = w_.U8();
    }
    if (w_.damaged() || !entry_)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t run = chain[i];
        if (run & 0x04) {
            for (uint32_t k = run >> 4; k > 0; --k) {
                if (!SequentialStep())
                    return false;
                RunInstruction();
                // The range may end inside a chain; the rest of the chain is then left undecoded,
                // which is not an error.
                if (out_.full() || w_.damaged())
                    return !w_.damaged();
            }
            continue;
        }
        const uint32_t units = (run >> 5) + ((run & 0x10) ? 1 : 0);
        // One unit runs up to and across one branch with a static target, so it ends with the
        // instruction after that branch. The taken units come first, and the one not taken, if
        // present, is last.
        for (uint32_t u = 0; u < units; ++u) {
            const bool taken = u < static_cast<uint32_t>(run >> 5);
            for (;;) {
                // Has to be read before the step, which replaces entry_. It tells whether the
                // instruction being left is the branch that this unit is waiting for.
                const bool ends = entry_->static_target != 0;
                if (!((taken && ends) ? TargetStep() : SequentialStep()))
                    return false;
                RunInstruction();
                // Also bounds the loop when no branch turns up, since each pass hands out one
                // packet.
                if (out_.full() || w_.damaged())
                    return !w_.damaged();
                if (ends)
                    break;
            }
        }
    }
    return true;
}

// Decodes an instruction that states its own address. The lead byte holds the address length less
// one in bits 2 to 4, then flags for an address space, a time and the 8-byte time. Lead byte 0x45
// in a time-stamped file means two address bytes and a two-byte time difference. The fields must
// be read in exactly this order, as nothing in the body separates them.
bool Decoder12::FullItem(uint8_t b)
{
    SimTracePacket *r = out_.Next();
    const uint32_t n = ((b >> 2) & 7) + 1;
    address_ = ReplaceLow(address_, w_.Field(n), n);
    if (b & 0x20) {
        uint64_t id = w_.Field(full_width_);
        if (w_.damaged())
            return false;
        // The space has to be selected before the page lookup, so that the address is looked up in
        // the right caches.
        if (!OpcacheSelectSpace(info_, id))
            return false;  // a space the caches do not hold
    }
    if (w_.damaged() || !PageLookup())
        return false;
    uint64_t t = stamped_ ? ref_ + 1 : time_;
    if (b & 0x40) {
        // Without time stamps a stored time takes 8 bytes whatever bit 7 says.
        if (!stamped_ || (b & 0x80)) {
            t = w_.Field(8);
        } else {
            uint64_t d = w_.Field(2);
            // A stored 0 gives the same time as no field at all: with ref_ 1000, a difference of 5
            // gives 1005 and 0 gives 1001.
            t = d ? ref_ + d : ref_ + 1;
        }
    }
    if (cycle_counts_)
        cycles_ = static_cast<uint16_t>(w_.Field(2));
    // The last byte packs two fields: the mark in bit 0 and exec in the seven bits above it.
    const uint8_t tail = w_.U8();
    r->type = SIM_TRACE_INSTRUCTION;
    r->mark = tail & 1;
    r->inst.exec = tail >> 1;
    r->inst.pc = address_;
    r->inst.time = t;
    r->inst.opcode = entry_->opcode;
    r->inst.size = vli_ ? entry_->size : entry_->thumb;
    r->inst.cycles = static_cast<int16_t>(cycles_);
    out_.Done();
    Advance(t);
    return !w_.damaged();
}

// Unlike in a full instruction, a difference of 0 here means the same time as the reference. The
// reference moves in any file, but the running time of instructions only in a time-stamped one.
uint64_t Decoder12::ItemTime(uint8_t b)
{
    uint64_t t = (b & 0x10) ? w_.Field(8) : ref_ + w_.Field(2);
    ref_ = t;
    if (stamped_)
        time_ = t + 1;
    return t;
}

bool Decoder12::Extended(uint8_t b, SimTracePacket *r)
{
    const uint32_t address_width = info_->Addr64 ? 8 : 4;
    switch (b >> 6) {
    case 0:
        r->type = SIM_TRACE_KIND11;
        r->k11.address = w_.Field(address_width);
        r->k11.time = ItemTime(b);
        break;
    case 1:
        r->type = SIM_TRACE_VALUE;
        r->value.reg_size = w_.U8();
        r->value.reg = static_cast<uint32_t>(w_.Field(4));
        r->value.reg_flags = w_.U8();
        // Checked before the value is read, because a field holds at most 8 bytes.
        if (r->value.reg_size > 8)
            return false;  // no writer makes it: damaged
        r->value.reg_value = r->value.reg_size ? w_.Field(r->value.reg_size) : 0;
        break;
    case 2: {
        r->type = SIM_TRACE_RAW;
        r->raw.raw_info = w_.U8();
        // The length is masked to three bits, so at most 7 bytes are copied.
        w_.Bytes(r->raw.raw, r->raw.raw_info & 7);
        // Without time stamps only the 8-byte form carries a time.
        if (stamped_ || (b & 0x10))
            r->raw.time = (b & 0x10) && !stamped_ ? w_.Field(8) : ItemTime(b);
        break;
    }
    default:
        r->type = SIM_TRACE_KIND10;
        r->k10.flag = (b >> 5) & 1;
        r->k10.address = w_.Field(address_width);
        r->k10.time = ItemTime(b);
        break;
    }
    return true;
}

bool Decoder12::Other(uint8_t b)
{
    const uint32_t kind = (b >> 1) & 7;
    if (kind == 0) {
        const uint32_t ext = b >> 4;
        // Kinds 1 and 4 are decoded below; for the others the file's own size table tells how many
        // bytes to pass over.
        if (ext != 1 && ext != 4) {
            const int32_t size = info_->ext_sizes[ext];
            if (size == 0) {
                gen_warning("Unrecognized extended packet type.\n");
                warned_ = true;
                return false;  // its length is unknown: what follows is not an item
            }
            // A skipped item still takes up a packet, or all later packet numbers would be off.
            // Only its type is set; the other fields keep what the caller's array held.
            SimTracePacket *r = out_.NextKept();
            r->type = SIM_TRACE_INSTRUCTION;
            w_.Bytes(nullptr, static_cast<uint32_t>(size));
            out_.Done();
            return !w_.damaged();
        }
        SimTracePacket *r = out_.Next();
        r->type = ext == 1 ? SIM_TRACE_WALL_CLOCK : SIM_TRACE_KIND13;
        r->words.word0 = w_.Field(8);
        uint64_t word1 = w_.Field(8);
        // Undoes a rotation of the stored word by turning it right by 24 bits: 0x1122334455667788
        // becomes 0x6677881122334455.
        r->words.word1 = ext == 1 ? (word1 >> 24) | (word1 << 40) : word1;
        out_.Done();
        return !w_.damaged();
    }
    SimTracePacket *r = out_.Next();
    // Kinds 1 to 6 are used directly as the record type; for 7, Extended puts in the real one.
    r->type = static_cast<uint8_t>(kind);
    switch (kind) {
    case 1: {
        r->data.access = w_.U8();
        r->data.value_size = w_.U8();
        r->mark = (b >> 4) & 1;
        r->data.extra = b >> 7;
        if (!(r->data.access & SIM_TRACE_NO_ADDRESS)) {
            // Lengths 1 to 3 replace that many low bytes of the last data address, and 0 stands
            // for a full address. A record without an address leaves data_address_ as it was for
            // the next one.
            uint32_t n = (b >> 5) & 3;
            if (n == 0)
                n = info_->Addr64 ? 8 : 4;
            data_address_ = ReplaceLow(data_address_, w_.Field(n), n);
            r->data.address = data_address_;
        }
        if (!(r->data.access & SIM_TRACE_NO_VALUE) && r->data.value_size) {
            if (r->data.value_size > 8)
                return false;
            r->data.value = w_.Field(r->data.value_size);
        }
        break;
    }
    case 2:
        r->event.code = w_.U8();
        break;
    case 3:
    case 4:
        w_.Bytes(r->text.raw, sizeof r->text.raw);
        break;
    case 5: {
        // Without thread ids nothing is stored, so nothing may be read; the constant is the one
        // the verification dump uses for such files.
        r->context.tid = info_->ThreadIds ? w_.Field(id_width_) : 0xFFFFFFFFu;
        r->context.aid = w_.Field(id_width_);
        w_.U8();  // the kernel flag
        if (w_.damaged())
            return false;
        // Instructions after this record are expanded through the caches of the new space, so
        // decoding cannot go on without them. The context record itself is complete and is still
        // counted.
        if (!OpcacheSelectSpace(info_, r->context.aid)) {
            gen_warning("Did not find a cache for this address space");
            warned_ = true;
            out_.Done();
            return false;
        }
        break;
    }
    case 6:
        r->cont.count = b >> 4;
        // The count can be up to 15, so it is held against the array before the copy.
        if (r->cont.count > sizeof r->cont.bytes)
            return false;
        w_.Bytes(r->cont.bytes, r->cont.count);
        break;
    default:
        if (!Extended(b, r))
            return false;
        break;
    }
    out_.Done();
    return !w_.damaged();
}

// The two low bits of the lead byte choose the form: 11 is a chain, 01 a full instruction, and an
// even byte any other record.
bool Decoder12::Item()
{
    const uint8_t b = w_.U8();
    if (w_.damaged())
        return false;
    if ((b & 3) == 3)
        return Chain(b);
    if (b & 1)
        return FullItem(b);
    return Other(b);
}

// ---- Formats before 12 ------------------------------------------------------------

class Decoder11 {
public:
    Decoder11(TraceFileReader *reader, Window *w, Output *out)
        : info_(reader->info),
          w_(*w),
          out_(*out),
          stamped_(info_->TimeStamps || info_->TimeStamps2),
          address_width_(info_->Addr64 ? 8 : 4)
    {
    }

    bool Item();
    bool warned() const { return warned_; }

private:
    void Instruction(uint8_t b, SimTracePacket *r);
    // In a time-stamped file the running time becomes t itself, not t + 1 as in the newer decoder.
    uint64_t ItemTime(bool full)
    {
        uint64_t t = full ? w_.Field(8) : ref_ + w_.Field(2);
        ref_ = t;
        if (stamped_)
            time_ = t;
        return t;
    }

    TraceFileInfo *info_;
    Window &w_;
    Output &out_;
    const bool stamped_;
    const uint32_t address_width_;
    uint64_t address_ = 0;
    uint64_t data_address_ = 0;
    uint64_t time_ = 0;  // running time
    uint64_t ref_ = 0;   // the writer's last time
    bool warned_ = false;
};

// Each instruction carries its own opcode here, so no cache is involved. Lead byte bits 3 to 5
// hold the mark, size and exec; bit 6 chooses a full address over a single low byte, and bit 7 an
// 8-byte time.
void Decoder11::Instruction(uint8_t b, SimTracePacket *r)
{
    r->type = SIM_TRACE_INSTRUCTION;
    r->mark = (b >> 3) & 1;
    r->inst.size = (b >> 4) & 1;
    r->inst.exec = (b >> 5) & 1;
    if (b & 0x40)
        address_ = ReplaceLow(address_, w_.Field(address_width_), address_width_);
    else
        address_ = ReplaceLow(address_, w_.U8(), 1);
    r->inst.pc = address_;
    uint64_t t = time_;
    if (b & 0x80) {
        t = w_.Field(8);
        // These files store the time in whole cycles, while the running time counts 256 per cycle:
        // a stored 3 becomes 768.
        if (info_->CycleCounts && !stamped_ && info_->version < 7)
            t *= 256;
    } else if (stamped_) {
        // Here a difference of 0 keeps the time unchanged, unlike in the newer formats.
        t = ref_ + w_.Field(2);
    }
    r->inst.time = t;
    if (stamped_)
        ref_ = t;
    time_ = t;
    if (info_->CycleCounts) {
        uint16_t cycles = static_cast<uint16_t>(w_.Field(2));
        r->inst.cycles = static_cast<int16_t>(cycles);
        // Same rule as Decoder12::Advance: t 0x305 with 2 cycles gives (3 + 2) * 256, which is
        // 0x500.
        if (!stamped_)
            time_ = cycles == 0 ? t + 1 : ((t >> 8) + cycles) * 256;
    } else if (!stamped_) {
        time_ = t + 1;
    }
    if (info_->VariableLengthInstructions) {
        // Replaces the size taken from the lead byte. At most 4 opcode bytes are read here, also
        // for a longer instruction: size 6 reads 4, and size 0 reads none.
        r->inst.size = w_.U8();
        uint32_t n = r->inst.size < 4 ? r->inst.size : 4;
        r->inst.opcode = n ? static_cast<uint32_t>(w_.Field(n)) : 0;
    } else {
        r->inst.opcode = static_cast<uint32_t>(w_.Field(4));
    }
}

bool Decoder11::Item()
{
    const uint8_t b = w_.U8();
    if (w_.damaged())
        return false;
    SimTracePacket *r = out_.Next();
    uint32_t kind = b & 7;
    switch (kind) {
    case 0:
        Instruction(b, r);
        break;
    case 1: {
        r->type = SIM_TRACE_DATA;
        r->mark = (b >> 3) & 1;
        r->data.extra = (b >> 6) & 1;
        r->data.access = w_.U8();
        r->data.value_size = w_.U8();
        // Before version 6 a field is stored only if the file's properties say so as well; from 6
        // on the access flags alone decide.
        const bool modern = info_->version >= 6;
        if ((modern || info_->DataAddresses) && !(r->data.access & SIM_TRACE_NO_ADDRESS)) {
            uint32_t n = (b >> 4) & 3;
            if (n == 0)
                n = address_width_;
            data_address_ = ReplaceLow(data_address_, w_.Field(n), n);
            r->data.address = data_address_;
        }
        if ((modern || info_->DataValues) && !(r->data.access & SIM_TRACE_NO_VALUE) &&
            r->data.value_size) {
            if (r->data.value_size > 8)
                return false;
            r->data.value = w_.Field(r->data.value_size);
        }
        break;
    }
    case 2:
        r->type = SIM_TRACE_EVENT;
        r->event.code = w_.U8();
        break;
    case 3:
    case 4:
        r->type = static_cast<uint8_t>(kind);
        w_.Bytes(r->text.raw, sizeof r->text.raw);
        break;
    case 5:
        r->type = SIM_TRACE_CONTEXT;
        if (info_->ThreadIds) {
            r->context.tid = w_.Field(4);
            // These versions write thread 1 where 0xFFFFFFFE is reported to callers.
            if (info_->version < 6 && r->context.tid == 1)
                r->context.tid = 0xFFFFFFFE;
        } else {
            r->context.tid = 0xFFFFFFFFu;
        }
        // No cache has to be selected, as the instructions that follow bring their opcodes with
        // them.
        r->context.aid = w_.Field(4);
        w_.U8();  // the kernel flag
        break;
    case 6:
        r->type = SIM_TRACE_CONTINUATION;
        r->cont.count = b >> 3;
        if (r->cont.count > sizeof r->cont.bytes)
            return false;
        w_.Bytes(r->cont.bytes, r->cont.count);
        break;
    default:
        switch (b >> 5) {
        case 0:
            r->type = SIM_TRACE_KIND11;
            r->k11.address = w_.Field(address_width_);
            r->k11.time = ItemTime(b & 0x08);
            break;
        case 1:
            r->type = SIM_TRACE_VALUE;
            r->value.reg_size = w_.U8();
            r->value.reg = static_cast<uint32_t>(w_.Field(4));
            // The flags byte is stored from version 10 on; reading it in an older file would shift
            // all that follows.
            r->value.reg_flags = info_->version >= 10 ? w_.U8() : 0;
            if (r->value.reg_size > 8)
                return false;
            r->value.reg_value = r->value.reg_size ? w_.Field(r->value.reg_size) : 0;
            break;
        case 2:
            r->type = SIM_TRACE_RAW;
            r->raw.raw_info = w_.U8();
            w_.Bytes(r->raw.raw, r->raw.raw_info & 7);
            if ((b & 0x08) || stamped_)
                r->raw.time = ItemTime(b & 0x08);
            break;
        case 3:
            r->type = SIM_TRACE_KIND10;
            r->k10.flag = (b >> 4) & 1;
            r->k10.address = w_.Field(address_width_);
            r->k10.time = ItemTime(b & 0x08);
            break;
        default:
            gen_warning("Unrecognized extended packet type.\n");
            warned_ = true;
            return false;  // what follows is not an item
        }
        break;
    }
    out_.Done();
    return !w_.damaged();
}

// Maps the blocks of the range; the reader error when that fails.
const uint8_t *MapRange(TraceFileReader *reader, uint64_t first, uint32_t count,
                        gen_mapping **mapping, uint64_t *length)
{
    const uint8_t *p =
        TraceFileMapPacketBlocks(reader->info, first, count, reader->stream, mapping, length);
    if (!p) {
        TraceCheckpoint("BAD_MMAP", first);
        TraceFileReaderSetError(reader, "Can't memory map file: %s (start=%d, num=%d!)\n",
                                strerror(errno), static_cast<int32_t>(first),
                                static_cast<int32_t>(count));
    }
    return p;
}

// The place is approximate: it is the last packet handed out, and a chain can fail before it hands
// out its first one.
void Damaged(TraceFileReader *reader, uint64_t packet)
{
    TraceFileReaderSetError(reader, "Trace file is damaged near packet %I64u\n", packet);
}

}  // namespace

namespace {

// Maps the blocks of the range, lets prepare() ready the decoder's
// surroundings, decodes count records and releases the blocks.
template <class Decoder, class Prepare>
bool DecodeRange(TraceFileReader *reader, uint64_t first, uint32_t count, SimTracePacket *records,
                 Prepare prepare)
{
    // Answered before anything is mapped, so an empty range succeeds without touching the file.
    if (count == 0)
        return true;
    gen_mapping *mapping = nullptr;
    uint64_t length = 0;
    const uint8_t *p = MapRange(reader, first, count, &mapping, &length);
    if (!p)
        return false;
    // A failure here must not return at once, since the blocks are already mapped and are released
    // at the end.
    bool ok = prepare();
    if (ok) {
        Window w(p, length, reader->info->byte_swapped != 0);
        Output out(first, count, records);
        Decoder decoder(reader, &w, &out);
        // An item can yield several packets, so the loop counts finished records and not items.
        while (ok && !out.full())
            ok = decoder.Item();
        // A decoder that has already warned gets no second message.
        if (!ok && !decoder.warned())
            Damaged(reader, out.packet());
    }
    if (mapping)
        reader->stream->unmap(mapping);
    return ok;
}

}  // namespace

bool TraceFileReaderDecodePackets(TraceFileReader *reader, uint64_t first, uint32_t count,
                                  SimTracePacket *records)
{
    TraceFileInfo *info = reader->info;
    return DecodeRange<Decoder12>(reader, first, count, records, [&] {
        // The caches are loaded by the first call that needs them and stay in info for later
        // calls.
        if (info->opcaches.empty() && !OpcacheLoadSection(reader)) {
            gen_warning("No opcode cache could be found for the requested packets");
            return false;
        }
        if (!OpcacheOpenFile(info))
            return false;  // reported
        return true;
    });
}

bool TraceFileReaderReadPackets(TraceFileReader *reader, uint64_t first, uint32_t count,
                                SimTracePacket *records)
{
    TraceFileInfo *info = reader->info;
    if (!info || !reader->stream)
        return false;
    // From format 12 on, opcodes come from the caches, which need preparing first; older bodies
    // are decoded without them.
    if (info->version >= 12) {
        bool decoded = TraceFileReaderDecodePackets(reader, first, count, records);
        // The comparison only warns and does not change the result. The number printed is one
        // above the packet's index, as the comparison returns it.
        if (decoded && TraceFileVerifyDumps) {
            uint64_t differs = TraceFileCompareVerify(first, count, records, info->CycleCounts,
                                                      info->ThreadIds, info->file_name);
            if (differs)
                gen_warning("Did not properly reconstruct packet %" PRIu64, differs);
        }
        return decoded;
    }
    return DecodeRange<Decoder11>(reader, first, count, records, [] { return true; });
}
