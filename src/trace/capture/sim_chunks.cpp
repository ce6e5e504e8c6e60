// Chunk files and the hand-over of simulated trace (see sim_chunks.h).
#include "trace/capture/sim_chunks.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/genuserdata.h"
#include "sim/tracehooks.h"
#include "trace/capture/capture_state.h"
#include "trace/simtrace.h"
#include "trace/trace_clock.h"
#include "trace/trace_entry.h"
#include "tracefile/trace_file_info.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_file_saver.h"
#include "traceserv/link/ts_link.h"
#include "traceserv/link/ts_retrieve.h"

// Keeps a running simulation's trace in temporary chunk files and hands them to the collector. A
// full ring is spilled into the current chunk; past the last chunk the buffer is either handed
// over or wraps and overwrites its oldest records. A hand-over saves what the ring still holds,
// turns the chunks into an ordered list, announces the record count and then serves reads from
// that list. These steps share the ring in sim_trace, the chunk state here and the collector_ready
// flag, so chunks must be set up before a spill and the list built before a read.
SimChunkState sim_chunks;
uint64_t (*sim_chunk_free_bytes)(const char *path) = gen_disk_free_bytes;

namespace {

// Budget used to judge whether a segment fits before it is written: 1,000,000 records ask for
// 12,000,000 free bytes.
constexpr uint64_t kBytesPerRecordOnDisk = 12;
constexpr uint32_t kViewRecords = 0x200000 / sizeof(SimTracePacket);
constexpr uint64_t kLargeTimestamp = 0x3FFFFFFFFFFFFFFFull;
constexpr uint32_t kForward = 0xFFFFFFFFu;  // continue where the last read ended

SimChunkState &C = sim_chunks;

TraceConfigItems *Items(void)
{
    return theTraceSessionSyncer ? &theTraceSessionSyncer->items : nullptr;
}

bool ItemBool(const char *name)
{
    TraceConfigItems *items = Items();
    return items && items->getBool(name);
}

bool IncrementalRetrieve(void)
{
    // Without a session syncer the answer is true, so chunks are then moved to the hand-over list
    // rather than shared with it.
    return !theTraceSessionSyncer || theTraceSessionSyncer->incremental_retrieve;
}

void SendStatus(int32_t percent)
{
    if (theTraceServDBServ && sim_capture.current)
        theTraceServDBServ->send_TraceBufferStatus(sim_capture.current->trace_target_id, percent,
                                                   true);
}

// Takes the pointer by reference and clears it, so a second call on the same chunk does nothing to
// the disk.
void RemoveFile(char *&name)
{
    if (name)
        gen_force_unlink(name);
    gen_free_hook(name);
    name = nullptr;
}

uint64_t FreeBytes(void)
{
    return C.dir ? sim_chunk_free_bytes(C.dir) : 0;
}

uint64_t SegmentStartTime(void)
{
    if (sim_trace.timestamps)
        return SimTraceClockNow();
    return sim_trace.time_tag ? *sim_trace.time_tag : 0;
}

void ReemitContext(void)
{
    if (sim_trace_hooks.reemit_context)
        sim_trace_hooks.reemit_context();
}

// The limit alone is not enough: the buffer must also hold its full number of records before
// capture counts as stopped by the trigger.
bool PostTriggerStopped(void)
{
    return sim_trace.triggered && sim_trace.post_trigger_count >= sim_trace.post_trigger_limit &&
           sim_trace.valid_count >= sim_trace.buffer_size;
}

void LoseRecords(uint32_t n)
{
    // Clamped at 0 because the count is unsigned: losing 50 of 30 held records gives 0, not a huge
    // number.
    sim_trace.valid_count = sim_trace.valid_count > n ? sim_trace.valid_count - n : 0;
}

// Tells whether the oldest chunk is a different one from the current. At chunk 0 without a wrap,
// or with one chunk, the oldest is the segment being written and must not be dropped.
bool DropAllowed(void)
{
    return C.current != 0 || (C.wrapped && C.count >= 2);
}

void CloseReader(void)
{
    // The reader goes before the info it was opened with.
    if (C.reader) {
        TraceFileReaderClose(C.reader, 1);
        C.reader = nullptr;
    }
    if (C.reader_info) {
        TraceFileInfoDestroy(C.reader_info, 1);
        C.reader_info = nullptr;
    }
}

// Opens the current file of the list; false (closed) when it cannot be read.
bool OpenCurrentFile(void)
{
    C.reader_info = new TraceFileInfo;
    TraceFileInfoInit(C.reader_info);
    C.reader_info->file_name = gen_strdup(C.files[C.file_index].name);
    C.reader = new TraceFileReader;
    TraceFileReaderOpen(C.reader, C.reader_info);
    // A file already consumed has a null name, so asking for it again ends here as a failure.
    if (C.reader->error || !C.files[C.file_index].name || !TraceFileReaderReadHeader(C.reader)) {
        CloseReader();
        return false;
    }
    return true;
}

// Records a file of the list holds: what it was announced with, never more
// than the file itself has.
uint64_t FileRecords(uint32_t index)
{
    uint64_t n = C.files[index].count;
    // The file's own count is known just for the file now open; any other index answers with the
    // announced count.
    if (C.reader && index == C.file_index && C.reader_info->packet_count < n)
        n = C.reader_info->packet_count;
    return n;
}

// One attempt at writing the segment; the records given, or 0 with *saved
// false when the file could not be written.
uint32_t WriteSegment(bool *saved)
{
    *saved = false;
    SimTraceRingState &t = sim_trace;
    TraceFileInfo info;
    TraceFileInfoInitWithProperties(
        &info, 1, 1, 1, t.cycle_counts, t.timestamps, ItemBool("64 bits") ? 1 : 0, 0,
        (t.context_exists && !SimTraceOptions.suppress_tids) ? 1 : 0,
        SimTraceOptions.guessed_tids ? 1 : 0, 0,
        ItemBool("Has Variable Length Instructions") ? 1 : 0, 0, 0, 0, 0, 0, 0);
    // The trigger travels with the hand-over, not in the chunk files: they
    // carry no trigger packet (the invalid packet number), as every trace
    // file this simulator writes.
    info.trigger_packet = ~0ull;
    if (t.timestamps)
        SimTraceResyncClock();
    const SimTracePacket *records = t.ring;
    uint32_t n = static_cast<uint32_t>(t.write_index);
    const uint64_t free_bytes = FreeBytes();
    // When the estimate does not fit, space comes from the oldest chunk if there is another one to
    // give up. Otherwise the segment is cut to its newest records: with 1200 bytes free, keep is
    // 100, and of 250 records the first 150 are skipped.
    if (n * kBytesPerRecordOnDisk > free_bytes) {
        if (DropAllowed()) {
            SimTraceDropOldestChunk();
        } else {
            // The older records that do not fit are no longer held.
            const uint32_t keep = static_cast<uint32_t>(free_bytes / kBytesPerRecordOnDisk);
            LoseRecords(n - keep);
            records += n - keep;
            n = keep;
        }
    }
    // Looked up after the drop above, which can shift the chunks down and lower C.current.
    SimTraceChunk &chunk = C.chunks[C.current];
    // Nothing fits, so no file is written; this still counts as saved, since a retry would have no
    // records to write either.
    if (n == 0) {
        chunk.count = 0;
        TraceFileInfoDestroy(&info, 0);
        *saved = true;
        return 0;
    }
    info.file_name = gen_strdup(chunk.name);
    if (SimTraceOptions.large_timestamp_diffs) {
        // Only the first segment of the process: times far apart, to
        // exercise the collector's handling of large differences.
        SimTraceOptions.large_timestamp_diffs = false;
        // Spreads the instruction times evenly from 0 to just under the large value. The clock tag
        // is then moved to that value so that later records do not run backwards.
        const uint64_t step = kLargeTimestamp / n;
        SimTracePacket *w = const_cast<SimTracePacket *>(records);
        for (uint32_t i = 0; i < n; ++i) {
            if (w[i].type == SIM_TRACE_INSTRUCTION)
                w[i].inst.time = i * step;
        }
        if (t.time_tag)
            *t.time_tag = kLargeTimestamp;
    }
    void *owner = sim_capture.save_target_set ? sim_capture.save_target
                                              : static_cast<void *>(GetSingleTraceable());
    *saved = SaveTraceFile(&info, records, n, 1, 0, true,
                           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
    TraceFileInfoDestroy(&info, 0);
    chunk.count = *saved ? n : 0;
    return n;
}

// Turns the chunk files into the hand-over list (see SimTracePrepareData).
void BuildList(bool in_memory_wrap)
{
    SimTraceFreeHandOverList(true);
    uint32_t n;
    int32_t first;
    // A ring that wrapped in memory was saved whole into the current chunk, so the list is that
    // one file.
    if (in_memory_wrap) {
        n = 1;
        first = C.current;
    } else if (C.wrapped) {
        n = static_cast<uint32_t>(C.count);
        // After a wrap the oldest chunk is the one following the current: with 4 chunks and
        // current 1 the order is 2, 3, 0, 1.
        first = C.current + 1 >= C.count ? 0 : C.current + 1;
    } else {
        // Clamped because a spill of the last chunk steps C.current to C.count before it hands
        // over.
        n = static_cast<uint32_t>(C.current + 1 < C.count ? C.current + 1 : C.count);
        first = 0;
    }
    if (n == 0 || !C.chunks)
        return;
    // Without incremental retrieve a single chunk stays the buffer's: the
    // list names its file too.
    const bool move = IncrementalRetrieve() || C.count != 1;
    C.files = static_cast<SimTraceChunk *>(gen_calloc_hook(n, sizeof(SimTraceChunk)));
    C.offsets = static_cast<uint64_t *>(gen_calloc_hook(n, sizeof(uint64_t)));
    C.file_count = n;
    uint64_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        SimTraceChunk &chunk = C.chunks[(first + static_cast<int32_t>(i)) % C.count];
        C.files[i] = chunk;
        C.offsets[i] = at;
        at += chunk.count;
        // The list takes over the name, and the chunk's copy is cleared so that freeing the buffer
        // below cannot remove a file the collector has yet to read.
        if (move)
            chunk.name = nullptr;
        else
            C.files[i].name = gen_strdup(chunk.name);
    }
    if (move)
        SimTraceFreeBuffer();
}

// Drops leading records of [begin, end) until one may start the data.
uint32_t SkipToStart(const SimTracePacket *ring, uint32_t begin, uint32_t end)
{
    while (begin < end && ring[begin].type != SIM_TRACE_INSTRUCTION &&
           ring[begin].type != SIM_TRACE_EVENT && ring[begin].type != SIM_TRACE_CONTEXT)
        ++begin;
    return begin;
}

// A ring wrapped in memory is saved oldest first into the current chunk.
void SaveWrappedRing(void)
{
    SimTraceRingState &t = sim_trace;
    if (t.timestamps)
        SimTraceResyncClock();
    const uint32_t wi = static_cast<uint32_t>(t.write_index);
    // The older part of the ring runs from the write index to the smaller of the two limits. If
    // the write index already lies beyond that limit, the older part is empty.
    uint32_t end = t.buffer_size < t.ring_capacity ? t.buffer_size : t.ring_capacity;
    if (end < wi)
        end = wi;
    uint32_t old_begin = SkipToStart(t.ring, wi, end);
    uint32_t new_begin = 0;
    // The newer part needs trimming just when no older record is left to open the data. With write
    // index 3, end 10 and the first usable record at 5, the file gets records 5 to 9 and then 0 to
    // 2.
    if (old_begin == end)
        new_begin = SkipToStart(t.ring, 0, wi);
    const uint32_t older = end - old_begin;
    const uint32_t newer = wi - new_begin;
    const SimTracePacket *first = older ? &t.ring[old_begin] : newer ? &t.ring[new_begin] : nullptr;
    // The saved context goes in front when one is wanted at the start and the oldest kept record
    // is not a context itself.
    const bool saved_context = sim_capture.context_at_start &&
                               (!first || first->type != SIM_TRACE_CONTEXT);
    const uint32_t length = older + newer + (saved_context ? 1 : 0);
    // One extra slot for the wall-clock record appended below.
    const uint32_t room = length + (t.timestamps ? 1 : 0);
    if (room == 0)
        return;
    auto *array = static_cast<SimTracePacket *>(gen_calloc_hook(room, sizeof(SimTracePacket)));
    uint32_t at = 0;
    if (saved_context)
        array[at++] = t.saved_context;
    if (older)
        std::memcpy(array + at, t.ring + old_begin, older * sizeof(SimTracePacket));
    at += older;
    if (newer)
        std::memcpy(array + at, t.ring + new_begin, newer * sizeof(SimTracePacket));

    SimTracePacket *ring = t.ring;
    const uint32_t capacity = t.ring_capacity;
    const int32_t write_index = t.write_index;
    const uint32_t valid = t.valid_count;
    // The ring fields point at the ordered copy for a moment, so the ordinary append and save
    // routines work on it unchanged. All four must be put back afterwards, or the ring would refer
    // to the freed array.
    t.ring = array;
    t.ring_capacity = room;
    t.write_index = static_cast<int32_t>(length);
    t.valid_count = length;
    if (t.timestamps)
        SimTraceAppendWallClockRecord(true);
    SimTraceSaveChunk();
    gen_free_hook(array);
    t.ring = ring;
    t.ring_capacity = capacity;
    t.write_index = write_index;
    t.valid_count = valid;
}

// At the simulator's exit: files the collector never released go, and the
// directory with them.
void RemoveDirectoryAtExit(void)
{
    // The files must go before the directory, since rmdir removes only an empty one.
    SimTraceFreeHandOverList(true);
    for (int32_t i = 0; i < C.count && C.chunks; ++i)
        RemoveFile(C.chunks[i].name);
    if (!C.dir)
        return;
    char *marker = gen_sprintf_alloc("%s/dont_delete", C.dir);
    gen_force_unlink(marker);
    gen_free_hook(marker);
    rmdir(C.dir);
}

}  // namespace

void SimTraceInitChunks(void)
{
    SimTraceResetClockAnchor();
    C.wrapped = 0;
    C.current = 0;
    // The division rounds down and one is added, so a buffer of two and a half segments gets 3
    // files, and so does one of exactly two.
    C.count = static_cast<int32_t>(sim_trace.buffer_size / kSimTraceSegmentRecords + 1);
    sim_trace.chunk_files = C.count;
    C.chunks = static_cast<SimTraceChunk *>(gen_calloc_hook(C.count, sizeof(SimTraceChunk)));
    // The directory is made on the first call and kept for later ones, so the exit handler is
    // registered once.
    if (!C.dir) {
        C.dir = gen_make_user_temp_dir("simtrace", 0777);
        if (!C.dir)
            gen_fatal(1, "Unable to create simtrace deletable directory.");
        std::atexit(RemoveDirectoryAtExit);
    }
    // The serial number runs on from one set-up to the next, so new chunks do not take the name of
    // a file still on the hand-over list.
    for (int32_t i = 0; i < C.count; ++i)
        C.chunks[i].name = gen_sprintf_alloc("%s/simtrace_tmp_data.%u", C.dir, C.serial++);
    if (sim_trace.timestamps)
        C.chunks[0].start_time = SimTraceClockNow();
    SendStatus(0);
}

// Whether the hand-over list names the file (it shares a single chunk's
// file without incremental retrieve).
static bool Listed(const char *name)
{
    for (uint32_t i = 0; i < C.file_count && name; ++i) {
        if (C.files[i].name && std::strcmp(C.files[i].name, name) == 0)
            return true;
    }
    return false;
}

void SimTraceFreeChunks(void)
{
    // A file the collector has yet to read stays; the list removes it.
    for (int32_t i = 0; i < C.count && C.chunks; ++i) {
        // Frees just the string here; the list holds its own copy of the name and removes the file
        // later.
        if (Listed(C.chunks[i].name))
            gen_free_hook(C.chunks[i].name);
        else
            RemoveFile(C.chunks[i].name);
        C.chunks[i].name = nullptr;
    }
    gen_free_hook(C.chunks);
    C.chunks = nullptr;
    C.count = 0;
    C.current = 0;
    C.wrapped = 0;
    sim_trace.chunk_files = 0;
}

void SimTraceSpillChunk(void)
{
    SimTraceRingState &t = sim_trace;
    // With no chunk files to write to, the ring's records are given up and filling starts again at
    // 0.
    if (!C.chunks) {
        t.write_index = 0;
        return;
    }
    // This spill will fill the last chunk and trigger a hand-over, so the closing wall-clock
    // record has to go in before the segment is saved.
    if (sim_capture.collect_when_full && sim_capture.collector_ready && t.timestamps &&
        C.current + 1 >= C.count) {
        SimTraceResyncClock();
        SimTraceAppendWallClockRecord(true);
    }
    SimTraceSaveChunk();
    t.write_index = 0;
    C.current++;
    // Reports fill until the first wrap: with 4 chunks the first spill sends 25 percent.
    if (!C.wrapped)
        SendStatus(C.current * 100 / C.count);
    if (C.current >= C.count) {
        // A waiting collector gets the full buffer at once. Otherwise capture wraps to chunk 0,
        // and the next SimTraceReady can see from the wrapped flag that the buffer is full.
        if (sim_capture.collect_when_full && sim_capture.collector_ready) {
            SimTraceHandOver(0, 0, 0);
        } else {
            C.wrapped = 1;
            C.current = 0;
            if (t.session_id >= 0) {
                uint32_t ok = 0;
                SimTraceSetVerificationMode(t.session_id, 0, &ok);
            }
        }
    }
    if (!C.chunks)
        return;
    SimTraceChunk &chunk = C.chunks[C.current];
    if (C.wrapped) {
        // The file is about to be overwritten: its records are no longer
        // held, and a hand-over before it is written again must not
        // announce them.
        LoseRecords(chunk.count);
        chunk.count = 0;
    }
    chunk.start_time = SegmentStartTime();
    // The context is emitted again so that the new segment can be understood even after the one
    // before it is overwritten or dropped.
    ReemitContext();
}

void SimTraceSaveChunk(void)
{
    if (sim_trace.write_index <= 0 || !C.chunks || !GetSingleTraceable())
        return;
    // A volume that fills while the file is written gives one more try
    // after the oldest chunk went; a segment that still cannot be written
    // is lost, and capture goes on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool saved = false;
        const uint32_t n = WriteSegment(&saved);
        // A file that was written but left no free space is treated as failed on the first
        // attempt, because it may be incomplete. On the second attempt a reported success is
        // accepted as it is.
        if (saved && (n == 0 || FreeBytes() > 0 || attempt == 1))
            return;
        // WriteSegment may have dropped a chunk and moved C.current, so the chunk is looked up
        // again here.
        SimTraceChunk &chunk = C.chunks[C.current];
        if (chunk.name)
            gen_force_unlink(chunk.name);
        if (attempt == 0) {
            chunk.count = 0;
            if (DropAllowed())
                SimTraceDropOldestChunk();
            continue;
        }
        chunk.count = 0;
        LoseRecords(n);
        // The flag keeps a volume that stays full from producing the same error for every lost
        // segment.
        if (!C.disk_full_reported) {
            C.disk_full_reported = 1;
            gen_error("Trace chunk could not be written: disk full");
        }
    }
}

// Removes the oldest file and closes the gap, so the buffer shrinks by one chunk. With 4 chunks,
// no wrap and current 2, chunk 0 goes, the rest move down, current becomes 1 and the count 3. The
// last remaining chunk is kept.
void SimTraceDropOldestChunk(void)
{
    if (!C.chunks || C.count <= 1)
        return;
    int32_t oldest = 0;
    if (C.wrapped)
        oldest = C.current + 1 >= C.count ? 0 : C.current + 1;
    LoseRecords(C.chunks[oldest].count);
    RemoveFile(C.chunks[oldest].name);
    std::memmove(&C.chunks[oldest], &C.chunks[oldest + 1],
                 static_cast<size_t>(C.count - oldest - 1) * sizeof(SimTraceChunk));
    // The last slot was copied down, so it is cleared to keep two entries from owning one name.
    std::memset(&C.chunks[C.count - 1], 0, sizeof(SimTraceChunk));
    if (oldest < C.current)
        C.current--;
    C.count--;
    sim_trace.chunk_files = C.count;
}

int32_t SimTracePrepareData(uint64_t *count, uint64_t *trigger, uint8_t *wrapped, uint8_t prepare,
                            uint64_t *start_time)
{
    SimTraceRingState &t = sim_trace;
    // A lone context record is no trace worth handing over, so the buffer is reported as empty.
    if (prepare && t.valid_count == 1 && t.ring && t.write_index == 1 &&
        t.ring[0].type == SIM_TRACE_CONTEXT) {
        t.valid_count = 0;
        t.write_index = 0;
    }
    *count = t.valid_count;
    *wrapped = (t.ring_wrapped || C.wrapped) ? 1 : 0;
    if (!t.triggered) {
        *trigger = ~0ull;
    } else {
        // The trigger is a position counted from the oldest record: with 1000 records held and 200
        // after the trigger it is 799. It is clamped to 0 when the trigger record itself is no
        // longer held.
        const uint64_t after = static_cast<uint64_t>(t.post_trigger_count) + 1;
        *trigger = t.valid_count > after ? t.valid_count - after : 0;
    }
    if (start_time)
        *start_time = 0;
    // A plain query ends here, before anything is saved or moved.
    if (!prepare || !t.ring || !C.chunks)
        return 1;
    const bool in_memory_wrap = t.ring_wrapped != 0;
    if (in_memory_wrap) {
        SaveWrappedRing();
    } else {
        // When a spill of the last chunk led here, current equals count: that segment is on disk
        // with its clock record, and no chunk is left for another.
        if (t.timestamps && C.current < C.count)
            SimTraceAppendWallClockRecord(false);
        SimTraceSaveChunk();
    }
    *count = t.valid_count;
    // SaveWrappedRing restored the ring's own count, so the number of records written comes from
    // the chunk. It must be read before BuildList, which can release the chunks.
    if (in_memory_wrap && C.chunks)
        *count = C.chunks[C.current].count;
    BuildList(in_memory_wrap);
    if (start_time && C.files)
        *start_time = C.files[0].start_time;
    C.total = static_cast<uint32_t>(*count);
    return 1;
}

int32_t SimTraceDataInfo(uint64_t *num_packets, uint64_t *trigger, uint8_t *buffer_wrapped)
{
    return SimTracePrepareData(num_packets, trigger, buffer_wrapped, 0, nullptr);
}

void SimTraceHandOver(uint8_t first, uint8_t due_to_halt, uint8_t due_to_exit)
{
    SimTraceRingState &t = sim_trace;
    const bool stopped_by_trigger =
        t.triggered && t.post_trigger_count >= t.post_trigger_limit;
    // Taken before the data is prepared, because building the list can free the buffer and with it
    // the chunk count.
    const int32_t chunks = C.count;
    uint64_t count = 0, trigger = 0, start_time = 0;
    uint8_t wrapped = 0;
    SimTracePrepareData(&count, &trigger, &wrapped, 1, &start_time);
    // The collector counts as busy from here until SimTraceReady sets the flag again.
    sim_capture.collector_ready = 0;
    CloseReader();
    C.file_index = 0;
    C.offset = 0;
    C.position = 0;
    if (sim_capture.current) {
        const bool stamps = t.timestamps != 0;
        const uint64_t last = sim_trace_clock.last_stamp;
        SendTracePutDataInfo(sim_capture.current->trace_target_id, count, trigger,
                             first ? false : wrapped != 0, due_to_halt != 0, due_to_exit != 0,
                             stopped_by_trigger, stamps,
                             stamps && last > start_time ? last - start_time : 0, false, true);
    }
    // Matches the choice in BuildList: chunks that were moved to the list need a fresh buffer,
    // while a single shared chunk stays and just the trigger state starts over.
    if (IncrementalRetrieve() || chunks >= 2) {
        SimTraceInitCaptureBuffer();
    } else {
        t.triggered = 0;
        t.post_trigger_count = 0;
    }
}

int32_t SimTraceReadBack(uint64_t *start, uint32_t *num, void *view)
{
    auto *out = static_cast<SimTracePacket *>(view);
    uint32_t want = *num < kViewRecords ? *num : kViewRecords;
    *num = 0;
    if (!C.files || !out)
        return 1;
    const bool backwards = sim_capture.current && sim_capture.current->retrieve_backwards;
    bool seek = false;
    uint64_t s = *start;
    if (backwards) {
        // Reading backwards, a start of 0 means the end of the data, and any other start is the
        // record just after the wanted block. With 1000 records and 300 asked for, the first call
        // gives 700 to 999 and returns 700; passing 700 gives 400 to 699.
        if (s == 0) {
            if (want > C.total)
                want = C.total;
            s = C.total - want;
        } else {
            if (s > C.total)
                return 1;
            if (want > s)
                want = static_cast<uint32_t>(s);
            s -= want;
        }
        seek = true;
    } else if (s == 0) {
        // A reader already on the first file can stay open, since reads name their offset.
        if (C.reader && C.file_index != 0)
            CloseReader();
        C.file_index = 0;
        C.offset = 0;
        C.position = 0;
    } else if (s != kForward) {
        seek = true;
    }
    if (seek) {
        if (s > C.total)
            return 1;
        uint32_t index = 0;
        // Picks the last file that begins at or before the record. With offsets 0, 500, 500 and
        // 900, record 600 is in file 2 at offset 100; the empty file 1 is passed over.
        for (uint32_t i = 0; i < C.file_count; ++i) {
            if (C.offsets[i] <= s)
                index = i;
        }
        if (index != C.file_index || !C.reader)
            CloseReader();
        C.file_index = index;
        C.offset = s - C.offsets[index];
        C.position = s;
    }
    const uint64_t read_from = C.position;
    uint32_t copied = 0;
    // Never past what was announced.
    if (C.position + want > C.total)
        want = C.position < C.total ? static_cast<uint32_t>(C.total - C.position) : 0;
    while (copied < want && C.file_index < C.file_count) {
        // An empty file is skipped without being opened. On failure *num is still 0 from above, so
        // no records are reported.
        if (C.files[C.file_index].count > C.offset && !C.reader && !OpenCurrentFile())
            return 0;
        const uint64_t in_file = FileRecords(C.file_index);
        const uint64_t left = in_file > C.offset ? in_file - C.offset : 0;
        const uint32_t n = static_cast<uint32_t>(left < want - copied ? left : want - copied);
        if (n) {
            if (!TraceFileReaderReadPackets(C.reader, C.offset, n, out + copied)) {
                CloseReader();
                return 0;
            }
            copied += n;
            C.offset += n;
            C.position += n;
        }
        if (C.offset >= in_file) {
            CloseReader();
            // With incremental retrieve, a read that did not seek consumes the file, which frees
            // disk space while the collector works through the list. After a seek the file stays,
            // as its records may be asked for again.
            if (IncrementalRetrieve() && !seek)
                RemoveFile(C.files[C.file_index].name);
            C.file_index++;
            C.offset = 0;
        }
    }
    *num = copied;
    *start = backwards ? read_from : C.position;
    return 1;
}

void SimTraceFreeHandOverList(bool remove)
{
    // The reader may still have one of these files open, so it is closed before they are removed.
    CloseReader();
    for (uint32_t i = 0; i < C.file_count && C.files; ++i) {
        if (remove)
            RemoveFile(C.files[i].name);
        gen_free_hook(C.files[i].name);
    }
    gen_free_hook(C.files);
    gen_free_hook(C.offsets);
    C.files = nullptr;
    C.offsets = nullptr;
    C.file_count = 0;
    C.total = 0;
    C.file_index = 0;
    C.offset = 0;
    C.position = 0;
}

void SimTraceReady(uint8_t now, uint8_t due_to_halt, uint8_t due_to_exit)
{
    SimTraceRingState &t = sim_trace;
    if (C.files) {
        // Unread files are given up when they cannot go back: with incremental retrieve, with a
        // single chunk, after a wrap, or when no chunk is free beyond the current one.
        if (IncrementalRetrieve() || C.count == 1 || C.wrapped || C.current + 1 >= C.count) {
            SimTraceFreeHandOverList(true);
        } else {
            // The unread files go back to the buffer as its oldest chunks.
            CloseReader();
            uint32_t files = C.file_count;
            // An empty last file would take up a chunk without bringing any records back.
            if (files && C.files[files - 1].count == 0) {
                RemoveFile(C.files[files - 1].name);
                files--;
            }
            const uint32_t left = static_cast<uint32_t>(C.count - C.current - 1);
            // Only the newest k files fit. With 5 chunks, current 1 and 4 files, k is 3: chunks 1
            // and 0 move to 4 and 3, file 0 is removed, files 1 to 3 become chunks 0 to 2, and
            // current becomes 4.
            const uint32_t k = left < files ? left : files;
            if (k > 0 && C.chunks) {
                // Runs downwards so that a chunk is moved before its slot is overwritten; emptying
                // the source slot keeps the file from having two owners.
                for (int32_t i = C.current; i >= 0; --i) {
                    SimTraceChunk &to = C.chunks[i + static_cast<int32_t>(k)];
                    RemoveFile(to.name);
                    to = C.chunks[i];
                    C.chunks[i] = SimTraceChunk{};
                }
                for (uint32_t i = 0; i < files - k; ++i)
                    RemoveFile(C.files[i].name);
                for (uint32_t i = 0; i < k; ++i) {
                    // Chunks past the current one that the move did not
                    // reach still hold their own (unwritten) names.
                    RemoveFile(C.chunks[i].name);
                    C.chunks[i] = C.files[files - k + i];
                    // Cleared so that freeing the list below does not remove a file that is a
                    // chunk again.
                    C.files[files - k + i].name = nullptr;
                    t.valid_count += C.chunks[i].count;
                }
                C.current += static_cast<int32_t>(k);
            }
            SimTraceFreeHandOverList(true);
        }
    }
    TraceSession *s = sim_capture.current;
    const bool running = s && s->running;
    const bool full = (sim_capture.collect_when_full && (t.ring_wrapped || C.wrapped)) ||
                      PostTriggerStopped();
    if ((full && running) || now) {
        SimTraceStop();
        if (s && s->running)
            SimTraceSetSessionActive(1);
        // A full buffer is the reason given even if a halt was passed in, as long as the session
        // was running.
        SimTraceHandOver(0, full && running ? 0 : due_to_halt, due_to_exit);
        if (t.session_active)
            t.context_reemit_pending = sim_trace_hooks.reemit_context != nullptr;
        return;
    }
    // Nothing to send yet; the flag lets the spill that fills the last chunk hand over directly.
    sim_capture.collector_ready = 1;
}

void InstallTraceChunks(void)
{
    sim_trace_hooks.init_chunks = SimTraceInitChunks;
    sim_trace_hooks.free_chunks = SimTraceFreeChunks;
    sim_trace_hooks.spill_chunk = SimTraceSpillChunk;
    // A hand-over asked for through this hook is reported as due to neither a halt nor an exit.
    sim_trace_hooks.hand_over = [](int32_t first) { SimTraceHandOver(first ? 1 : 0, 0, 0); };
    sim_trace_hooks.collector_busy = [] { return sim_capture.collector_ready == 0; };
    InstallTraceClock();
}
