/*
 * Turns packets into fixed-size text records, appends them to a dump beside the trace file, and
 * later compares decoded packets with that dump. A packet becomes a pair of records: its type from
 * KindLine, then its fields from ContentLine. Dumping and comparing share these two formatters, so
 * a changed format makes dumps written earlier differ. The two pid dumps hold lines of varying
 * length instead and are only written here, not read back.
 */
#include "tracefile/trace_file_verify.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/gensafefile.h"

namespace {

// The fixed size lets the comparison find a packet by multiplication alone. The longest line, an
// instruction with all its fields at full width, takes 54 characters, so nothing is cut off.
constexpr size_t kRecord = 100;

// A line goes into a fixed area that keeps what a longer earlier line left
// behind the NUL; only the text up to the NUL counts.
void KindLine(char *area, const SimTracePacket &r)
{
    snprintf(area, kRecord, "%hhx\n", r.type);
}

// Properties the file does not store are replaced by constants (cycles 1, thread 4294967295),
// since the reader cannot give back what the writer was handed. Without this, such packets would
// differ although they were decoded correctly.
void ContentLine(char *area, const SimTracePacket &r, bool cycle_counts, bool thread_ids)
{
    switch (r.type) {
    case SIM_TRACE_INSTRUCTION:
        snprintf(area, kRecord, "%" PRIx64 " %" PRIx64 " %x %hhx %hx %hhx\n", r.inst.pc, r.inst.time,
                 r.inst.opcode, r.inst.size,
                 static_cast<unsigned short>(cycle_counts ? r.inst.cycles : 1),
                 static_cast<uint8_t>(r.inst.exec & 1));
        break;
    case SIM_TRACE_DATA:
        snprintf(area, kRecord, "%" PRIx64 " %" PRIu64 " %hhu %hhu %hhu\n", r.data.address,
                 r.data.value, r.data.access, r.data.value_size, r.data.extra);
        break;
    case SIM_TRACE_EVENT:
        snprintf(area, kRecord, "%u\n", r.event.code);
        break;
    case SIM_TRACE_CONTEXT:
        snprintf(area, kRecord, "%" PRIu64 " %" PRIu64 "\n",
                 thread_ids ? r.context.tid : uint64_t(4294967295u), r.context.aid);
        break;
    case SIM_TRACE_VALUE:
        snprintf(area, kRecord, "%" PRIu64 " %u %hhu %hhu\n", r.value.reg_value, r.value.reg,
                 r.value.reg_size, r.value.reg_flags);
        break;
    // For these types only the kind record can reveal a difference, as their fields are not
    // dumped.
    default:
        snprintf(area, kRecord, "OTHER PACKET TYPE\n");
        break;
    }
}

std::string DumpName(const char *trace_file, const char *suffix)
{
    return std::string(trace_file ? trace_file : "") + suffix;
}

// The dumps are named after the trace file: a link or a pipe put in their
// place is refused, not followed or waited on. A debugging aid: when one
// fails, the trace itself is still written, but the run fails.
const OwnOutputWords kDumpWords = {GEN_MSG_WARNING, "Could not write ", "", GEN_MSG_WARNING,
                                   "Could not write ", ""};

// One line of a pid dump: packet, address space and thread.
void PidLine(OwnOutputFile &dump, uint64_t packet, uint64_t aid, uint64_t tid)
{
    // Three numbers of up to 20 digits, each with a separator, and the NUL need 64 of these 66
    // bytes.
    char line[3 * 21 + 3];
    const int n = snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", packet, aid, tid);
    dump.write(line, static_cast<size_t>(n));
}

}  // namespace

bool TraceFileDumpVerify(const SimTracePacket *records, uint32_t count, bool cycle_counts,
                         bool thread_ids, const char *trace_file)
{
    const std::string name = DumpName(trace_file, ".verify");
    OwnOutputFile dump(name, "a+", kDumpWords);
    if (!dump.is_open())
        return true;
    char area[kRecord] = {};
    for (uint32_t i = 0; i < count; ++i) {
        KindLine(area, records[i]);
        // The whole area is written, not just the text, so that the next record starts at a
        // multiple of kRecord.
        dump.write(area, kRecord);
        ContentLine(area, records[i], cycle_counts, thread_ids);
        dump.write(area, kRecord);
    }
    return true;
}

uint64_t TraceFileCompareVerify(uint64_t first, uint32_t count, const SimTracePacket *records,
                                bool cycle_counts, bool thread_ids, const char *trace_file)
{
    FILE *dump = gen_fsopen(DumpName(trace_file, ".verify").c_str(), "rb");
    if (!dump)
        return 0;
    uint64_t position = first * 2 * kRecord;
    // The product above may wrap for a huge first, but this limit is tested before the seek uses
    // it.
    if (first > INT64_MAX / (2 * kRecord) || gen_fseek64(dump, static_cast<int64_t>(position), SEEK_SET) != 0) {
        fclose(dump);
        return first + 1;
    }
    // The extra last byte stays zero, so strcmp stops even when a stored record holds no NUL.
    char stored[kRecord + 1] = {};
    char made[kRecord] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const SimTracePacket &r = records[i];
        bool same = fread(stored, 1, kRecord, dump) == kRecord;
        KindLine(made, r);
        same = same && strcmp(stored, made) == 0;
        if (same) {
            same = fread(stored, 1, kRecord, dump) == kRecord;
            ContentLine(made, r, cycle_counts, thread_ids);
            same = same && strcmp(stored, made) == 0;
        }
        if (!same) {
            fclose(dump);
            // One-based, which keeps 0 free for agreement: with first 512 and i 3, packet 515 is
            // reported as 516.
            return first + i + 1;
        }
    }
    fclose(dump);
    return 0;
}

bool TraceFileDumpVerifyPids(const TraceContextRecord *contexts, const char *trace_file)
{
    const std::string name = DumpName(trace_file, ".verifypid");
    OwnOutputFile dump(name, "w", kDumpWords);
    // The list may be empty; a dump that is not open ends the loop at once.
    for (const TraceContextRecord *r = contexts; r && dump.is_open(); r = r->next)
        PidLine(dump, r->packet, r->aid, r->tid);
    return true;
}

bool TraceFileDumpVerifyPids2(const TracePidRecord *records, uint64_t count, const char *trace_file)
{
    const std::string name = DumpName(trace_file, ".verifypid2");
    OwnOutputFile dump(name, "w", kDumpWords);
    for (uint64_t i = 0; i < count && dump.is_open(); ++i)
        PidLine(dump, records[i].packet, records[i].aid, records[i].tid);
    return true;
}
