// The file form of the application information: written in the current
// form, read in every form since the first, in either byte order.
#include <cstring>

#include "base/genout.h"
#include "tracefile/trace_app_info.h"
#include "tracefile/trace_stream.h"
#include "tracefile/trace_write_buffer.h"

namespace {

// Converts a TraceAppInfo to and from its byte form. Reading goes through one AppInfoInput, which
// counts the bytes left and remembers a failure, so record readers may run on after an error and
// their callers test it at chosen points. A container version decides which lists are present;
// task and address-space records have versions of their own that decide their fields and widths.
// Writing checks the text lengths first and then produces the current versions only.
constexpr uint32_t kSpaceMagic = 0xAB0CD0EFu;
// Written with bit 31 set, as 0x80000006, where container 0 holds its address-space count.
constexpr uint32_t kContainerVersion = 6;
constexpr uint16_t kTaskVersion = 1003;
constexpr uint16_t kSpaceVersion = 1005;

// Smallest encodings, which bound every count read against the bytes left.
constexpr uint64_t kMinMapping = 29;
constexpr uint64_t kMinTask = 2;  // a version of its own that is unknown
// 4 aid, 4 index, 1 user, 4 section count and two empty texts of 2 bytes each.
constexpr uint64_t kMinSpace = 17;
constexpr uint64_t kMinSection = 26;

// Reads single bytes in file order and fails for good at the end of the
// stream, so a truncated or lying stream never reads on past it.
struct AppInfoInput {
    StreamInterface *stream;
    bool swap;
    uint64_t left;
    bool failed = false;

    uint64_t Get(int n)
    {
        if (failed || left < static_cast<uint64_t>(n)) {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            int32_t c = stream->getc();
            if (c < 0) {
                failed = true;
                return 0;
            }
            v |= static_cast<uint64_t>(c) << (8 * i);
        }
        left -= static_cast<uint64_t>(n);
        // The bytes 12 34 were gathered as 0x3412; the 64-bit swap moves them to the top and the
        // shift by 48 leaves 0x1234.
        if (swap && n > 1)
            v = __builtin_bswap64(v) >> (64 - 8 * n);
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(Get(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Get(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
    uint64_t U64() { return Get(8); }
    // A count whose records (each at least min_size bytes) fit in what is
    // left; anything larger fails the read before allocating.
    bool Count(uint32_t count, uint64_t min_size)
    {
        // The product cannot overflow, as it is formed in 64 bits from a 32-bit count and a small
        // size. With 100 bytes left, 4 sections need 104 and fail.
        if (failed || static_cast<uint64_t>(count) * min_size > left)
            failed = true;
        return !failed;
    }
    // Undoes the U32 just read, in the stream and in left alike, so the same word can be read as
    // another field.
    void Back4()
    {
        if (!failed && stream->seek(-4, 1) == 0)
            left += 4;
        else
            failed = true;
    }
};

TraceText TraceAppInfoReadString(AppInfoInput &in)
{
    uint16_t length = in.U16();
    if (length == 0 || !in.Count(length, 1))
        return std::nullopt;
    std::string text(length, '\0');
    for (uint16_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(in.Get(1));
    // The stream can end earlier than its size promised; a partly read text is dropped.
    if (in.failed)
        return std::nullopt;
    return text;
}

void TraceAppInfoReadTask(AppInfoInput &in, uint32_t container, TraceTaskInfo *task)
{
    uint64_t aid = 0, tid = 0;
    uint32_t sequence = 0, new_flag = 0;
    if (container < 2) {
        // The oldest records have no version and hold tid before aid; versioned ones hold aid
        // first.
        tid = in.U32();
        aid = in.U32();
    } else {
        uint16_t version = in.U16();
        // The task keeps its defaults and only the two version bytes are consumed. At the end of
        // the stream version is 0 and lands here as well, so a failed read gives no warning.
        if (version < 1001 || version > 1003) {
            if (!in.failed)
                gen_warning("Bad task info file version");
            return;
        }
        if (version == 1003) {
            aid = in.U64();
            tid = in.U64();
        } else {
            aid = in.U32();
            tid = in.U32();
        }
        sequence = in.U32();
        if (version >= 1002)
            new_flag = in.U32();
    }
    TraceText name = TraceAppInfoReadString(in);
    task->aid = TcsIdMake64(aid, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    // TcsIdFromPid is given 32 bits, so a wider number needs the 64-bit maker.
    task->tid = tid <= 0xFFFFFFFFu ? TcsIdFromPid(static_cast<uint32_t>(tid))
                                   : TcsIdMake64(tid, TCS_ENTITY_TYPE_THREAD, 0, false);
    task->name = std::move(name);
    task->sequence = sequence;
    task->new_flag = new_flag;
}

// False only for a record of a version newer than this reader knows.
bool TraceAppInfoReadAddressSpace(AppInfoInput &in, uint32_t default_version,
                                  TraceAddressSpaceInfo *space)
{
    uint32_t version = default_version;
    // Without the magic the word is already the 32-bit aid, so it is put back and default_version
    // applies.
    if (in.U32() == kSpaceMagic) {
        version = in.U16();
        // The length of an unknown layout cannot be told, so the record cannot be skipped and the
        // whole read ends.
        if (version > kSpaceVersion)
            return false;
    } else {
        in.Back4();
    }
    uint64_t aid = version >= 1005 ? in.U64() : in.U32();
    space->id = TcsIdMake64(aid, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    space->index = in.U32();
    space->user = in.U8() != 0;
    // Stored ahead of the two texts, while the sections themselves follow them.
    uint32_t sections = in.U32();
    space->name = TraceAppInfoReadString(in);
    space->file_path = TraceAppInfoReadString(in);
    // True although the read failed: the caller tests in.failed beside the result.
    if (!in.Count(sections, kMinSection))
        return true;
    const char *stream_name = nullptr;
    uint64_t stream_base = 0;
    bool in_file = in.stream->file_name_and_base(&stream_name, &stream_base) && stream_name;
    space->sections.resize(sections);
    for (TraceSectionInfo &s : space->sections) {
        s.start = in.U64();
        s.size = in.U64();
        s.flags = in.U32();
        s.stored_file_offset = version >= 1004 ? in.U64() : in.U32();
        // Working copy that may be rebased below; stored_file_offset keeps the value for
        // TraceAppInfoWriteAddressSpace.
        s.file_offset = static_cast<uint32_t>(s.stored_file_offset);
        s.file_path = TraceAppInfoReadString(in);
        // The writer stores flags as they stand, so this mark survives a rewrite in the current
        // version.
        if (version < 1003)
            s.flags |= TRACE_SECTION_OLD_RECORD;
        // Such offsets count from the start of the information stream: 0x200 with a stream base of
        // 0x1000 becomes 0x1200 in the file.
        if ((s.flags & TRACE_SECTION_IN_STREAM) && in_file) {
            s.file_path = std::string(stream_name);
            s.file_offset += static_cast<uint32_t>(stream_base);
        }
    }
    // Versions appended fields: ranges from 1, values from 1001, the addresses from 1002, flags
    // from 1003. The order of these blocks is the order in the record.
    if (version >= 1) {
        uint32_t ranges = in.U32();
        if (!in.Count(ranges, 16))
            return true;
        space->ranges.resize(ranges);
        for (TraceAddressRange &r : space->ranges) {
            r.start = in.U64();
            r.end = in.U64();
        }
    }
    if (version >= 1001) {
        uint32_t values = in.U32();
        if (!in.Count(values, 12))
            return true;
        space->values.resize(values);
        for (TraceSpaceValue &v : space->values) {
            v.value = in.U64();
            v.first = in.U16();
            v.second = in.U16();
        }
    }
    if (version >= 1002) {
        space->has_addresses = in.U8() != 0;
        // All five are stored even when has_addresses is 0, so they are read to keep the position.
        for (gadr &a : space->addresses) {
            uint64_t v = in.U64();
            a.lo = static_cast<uint32_t>(v);
            a.hi = static_cast<uint32_t>(v >> 32);
        }
    }
    if (version >= 1003)
        space->flags = in.U32();
    return true;
}

}  // namespace

// Decodes from the stream's current position. After false the registry may hold the records read
// up to the failure, so callers must test the result before using it.
bool TraceAppInfoRead(TraceAppInfo *info, StreamInterface *stream, bool swap,
                      uint32_t default_version)
{
    TraceAppInfoClear(info);
    if (!stream)
        return false;
    int64_t here = stream->tell();
    uint64_t size = 0;
    // Finding the size may move the stream, so the position is set again.
    if (here < 0 || !StreamSize(stream, &size) || stream->seek(here, 0) != 0)
        return false;
    AppInfoInput in{stream, swap, size > static_cast<uint64_t>(here) ? size - static_cast<uint64_t>(here) : 0};

    info->header1 = in.U64();
    info->header2 = in.U64();
    uint32_t mappings = in.U32();
    uint32_t tasks = in.U32();
    uint32_t word = in.U32();
    uint32_t container = 0;
    uint32_t spaces = word;
    // A word of 12 means container 0 with 12 address spaces; 0x80000006 means container 6, with
    // the count in the next word.
    if (word & 0x80000000u) {
        container = word & 0x7FFFFFFFu;
        spaces = in.U32();
    }

    if (!in.Count(mappings, kMinMapping))
        return false;
    info->mappings.resize(mappings);
    for (TraceAddressMapping &m : info->mappings) {
        uint64_t aid = container >= 4 ? in.U64() : in.U32();
        m.size = in.U32();
        m.base = in.U64();
        m.start = in.U64();
        m.stride = in.U32();
        m.strided = in.U8();
        m.aid = TcsIdMake64(aid, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    }

    if (!in.Count(tasks, kMinTask))
        return false;
    // One place more than read, for the system task that old containers get below.
    info->tasks.reserve(static_cast<size_t>(tasks) + 1);
    info->tasks.resize(tasks);
    bool has_system = false;
    for (TraceTaskInfo &t : info->tasks) {
        TraceAppInfoReadTask(in, container, &t);
        if (TcsIdGetNumber(t.tid) == 0xFFFFFFFEu)
            has_system = true;
    }
    if (in.failed)
        return false;

    if (!in.Count(spaces, kMinSpace))
        return false;
    info->spaces.reserve(spaces);
    for (uint32_t i = 0; i < spaces; ++i) {
        info->spaces.emplace_back();
        if (!TraceAppInfoReadAddressSpace(in, default_version, &info->spaces.back()) || in.failed)
            return false;
    }

    if (container >= 1) {
        uint32_t values = in.U32();
        if (!in.Count(values, 12))
            return false;
        info->values.resize(values);
        for (TraceAppValue &v : info->values) {
            v.value = in.U64();
            v.number = in.U32();
        }
        info->extra_flag = in.U8();
    } else if (!info->tasks.empty() && !has_system) {
        // Old containers lack the task that stands for the system itself.
        TraceAddressSpaceInfo *sup = TraceAppInfoFindSupervisor(info);
        // Needs the address spaces already read, to find the supervisor; without one the task gets
        // the zero address space.
        TraceTaskInfo system;
        TraceTaskInfoSetIds(&system, sup ? sup->id : TsAddressSpaceZeroId, TsSystemTaskId, 0,
                            "System", 0);
        info->tasks.push_back(system);
    }
    if (container >= 3) {
        uint32_t pairs = in.U32();
        // Two empty texts take 2 bytes each.
        if (!in.Count(pairs, 4))
            return false;
        info->text_pairs.resize(pairs);
        for (TraceTextPair &p : info->text_pairs) {
            p.first = TraceAppInfoReadString(in);
            p.second = TraceAppInfoReadString(in);
        }
    }
    if (container >= 5) {
        uint32_t pairs = in.U32();
        if (!in.Count(pairs, 8))
            return false;
        info->number_pairs.resize(pairs);
        for (TraceNumberPair &p : info->number_pairs) {
            p.key = in.U32();
            p.value = in.U32();
        }
    }
    if (container >= 6)
        info->extra_value = in.U64();
    // Catches a failure in the last fields, which nothing tested so far.
    return !in.failed;
}

// ---- Writing --------------------------------------------------------------------------

void TraceAppInfoWriteString(TraceWriteBuffer *out, const TraceText &text)
{
    // The cast keeps 16 bits, so a size of 65536 would turn into 0; call TraceAppInfoTextsFit
    // first.
    uint16_t length = text ? static_cast<uint16_t>(text->size()) : 0;
    out->PutU16(length);
    if (length)
        out->PutBytes(text->data(), length);
}

void TraceAppInfoWriteTask(TraceWriteBuffer *out, const TraceTaskInfo *task)
{
    // The layout belongs to version 1003 in TraceAppInfoReadTask; a changed field needs a new
    // number there and here.
    out->PutU16(kTaskVersion);
    out->PutU64(TcsIdGetNumber(task->aid));
    out->PutU64(TcsIdGetNumber(task->tid));
    out->PutU32(task->sequence);
    out->PutU32(task->new_flag);
    TraceAppInfoWriteString(out, task->name);
}

void TraceAppInfoWriteAddressSpace(TraceWriteBuffer *out, const TraceAddressSpaceInfo *space)
{
    // With magic and version in every record, the reader's default_version no longer matters.
    out->PutU32(kSpaceMagic);
    out->PutU16(kSpaceVersion);
    out->PutU64(TcsIdGetNumber(space->id));
    out->PutU32(space->index);
    out->PutU8(space->user ? 1 : 0);
    out->PutU32(static_cast<uint32_t>(space->sections.size()));
    TraceAppInfoWriteString(out, space->name);
    TraceAppInfoWriteString(out, space->file_path);
    for (const TraceSectionInfo &s : space->sections) {
        out->PutU64(s.start);
        out->PutU64(s.size);
        out->PutU32(s.flags);
        // The stored offset, not file_offset: a rebased 0x1200 would get the base 0x1000 added
        // again on reading.
        out->PutU64(s.stored_file_offset);
        TraceAppInfoWriteString(out, s.file_path);
    }
    out->PutU32(static_cast<uint32_t>(space->ranges.size()));
    for (const TraceAddressRange &r : space->ranges) {
        out->PutU64(r.start);
        out->PutU64(r.end);
    }
    out->PutU32(static_cast<uint32_t>(space->values.size()));
    for (const TraceSpaceValue &v : space->values) {
        out->PutU64(v.value);
        out->PutU16(v.first);
        out->PutU16(v.second);
    }
    out->PutU8(space->has_addresses ? 1 : 0);
    for (const gadr &a : space->addresses)
        out->PutU64(static_cast<uint64_t>(a.hi) << 32 | a.lo);
    out->PutU32(space->flags);
}

namespace {

bool Fits(const TraceText &t) { return !t || t->size() <= 0xFFFF; }

}  // namespace

// Has to visit every text the writers store; a new text field needs a test here.
bool TraceAppInfoTextsFit(const TraceAppInfo *info)
{
    for (const TraceTaskInfo &t : info->tasks)
        if (!Fits(t.name))
            return false;
    for (const TraceAddressSpaceInfo &s : info->spaces) {
        if (!Fits(s.name) || !Fits(s.file_path))
            return false;
        for (const TraceSectionInfo &sec : s.sections)
            if (!Fits(sec.file_path))
                return false;
    }
    for (const TraceTextPair &p : info->text_pairs)
        if (!Fits(p.first) || !Fits(p.second))
            return false;
    return true;
}

bool TraceAppInfoWrite(const TraceAppInfo *info, FILE *file)
{
    // Tested before the buffer exists, so a refused registry leaves the file untouched.
    if (!TraceAppInfoTextsFit(info)) {
        gen_error("Trace application information holds a text longer than 65535 bytes.");
        return false;
    }
    TraceWriteBuffer out(file);
    out.PutU64(info->header1);
    out.PutU64(info->header2);
    out.PutU32(static_cast<uint32_t>(info->mappings.size()));
    out.PutU32(static_cast<uint32_t>(info->tasks.size()));
    out.PutU32(0x80000000u + kContainerVersion);
    out.PutU32(static_cast<uint32_t>(info->spaces.size()));
    for (const TraceAddressMapping &m : info->mappings) {
        out.PutU64(TcsIdGetNumber(m.aid));
        out.PutU32(m.size);
        out.PutU64(m.base);
        out.PutU64(m.start);
        out.PutU32(m.stride);
        out.PutU8(m.strided);
    }
    for (const TraceTaskInfo &t : info->tasks)
        TraceAppInfoWriteTask(&out, &t);
    for (const TraceAddressSpaceInfo &s : info->spaces)
        TraceAppInfoWriteAddressSpace(&out, &s);
    out.PutU32(static_cast<uint32_t>(info->values.size()));
    for (const TraceAppValue &v : info->values) {
        out.PutU64(v.value);
        out.PutU32(v.number);
    }
    out.PutU8(info->extra_flag);
    out.PutU32(static_cast<uint32_t>(info->text_pairs.size()));
    for (const TraceTextPair &p : info->text_pairs) {
        TraceAppInfoWriteString(&out, p.first);
        TraceAppInfoWriteString(&out, p.second);
    }
    out.PutU32(static_cast<uint32_t>(info->number_pairs.size()));
    for (const TraceNumberPair &p : info->number_pairs) {
        out.PutU32(p.key);
        out.PutU32(p.value);
    }
    out.PutU64(info->extra_value);
    // Short writes show only here, as nothing is tested after the single Put calls.
    return out.Release();
}
