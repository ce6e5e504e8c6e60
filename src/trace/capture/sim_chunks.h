// Chunk files and the hand-over of simulated trace to the collector.
//
// The ring holds at most one segment of 1,049,600 records. A larger buffer
// is made of chunks: each full segment is written as a trace file into the
// process's "simtrace" scratch directory, and the files are reused in a
// circle once the buffer is full. A hand-over turns the buffered trace into
// a list of files, announced to the collector, which then reads records
// back from them into its shared-memory view; when the collector is done
// the files go, or (without incremental retrieve) return to the buffer.
//
// Single-threaded: the ring's writers, the session hooks and the handlers
// of the collector's link run on the simulation thread.
#ifndef OSTRIX_TRACE_CAPTURE_SIM_CHUNKS_H
#define OSTRIX_TRACE_CAPTURE_SIM_CHUNKS_H

#include <cstdint>

struct TraceFileInfo;
struct TraceFileReader;

struct SimTraceChunk {
    char *name;           // owned, or null
    uint32_t count;       // records in the file
    uint64_t start_time;  // time at which the segment began
};

struct SimChunkState {
    SimTraceChunk *chunks = nullptr;
    int32_t count = 0;       // chunk files of the buffer
    int32_t current = 0;     // the chunk being filled
    uint8_t wrapped = 0;     // every chunk written once; the oldest is reused
    uint32_t serial = 0;     // file names, process-wide, never reset
    char *dir = nullptr;     // made once per process

    // The hand-over list and its read-back position.
    SimTraceChunk *files = nullptr;
    uint32_t file_count = 0;
    uint64_t *offsets = nullptr;  // record number at which each file begins
    uint32_t total = 0;           // records announced
    uint32_t file_index = 0;
    uint64_t offset = 0;          // within the current file
    uint64_t position = 0;
    TraceFileReader *reader = nullptr;  // open on files[file_index]
    TraceFileInfo *reader_info = nullptr;

    uint8_t disk_full_reported = 0;
};
extern SimChunkState sim_chunks;

// Free bytes on the volume of a path; replaceable (tests).
extern uint64_t (*sim_chunk_free_bytes)(const char *path);

// The buffer's chunk table (after the ring is made) and its release.
void SimTraceInitChunks(void);
void SimTraceFreeChunks(void);
// The full segment goes to its chunk file.
void SimTraceSpillChunk(void);
void SimTraceSaveChunk(void);
void SimTraceDropOldestChunk(void);

// Announced count, trigger position and wrap; with prepare the trace is
// also turned into the hand-over list.
int32_t SimTracePrepareData(uint64_t *count, uint64_t *trigger, uint8_t *wrapped, uint8_t prepare,
                            uint64_t *start_time);
int32_t SimTraceDataInfo(uint64_t *num_packets, uint64_t *trigger, uint8_t *buffer_wrapped);
void SimTraceHandOver(uint8_t first, uint8_t due_to_halt, uint8_t due_to_exit);
// Copies records of the hand-over list into view (at most what a 2 MiB
// view holds); 0 when a file cannot be read.
int32_t SimTraceReadBack(uint64_t *start, uint32_t *num, void *view);
void SimTraceReady(uint8_t now, uint8_t due_to_halt, uint8_t due_to_exit);
// Frees the hand-over list; with remove its files go too.
void SimTraceFreeHandOverList(bool remove);

// Points the ring's chunk, hand-over and clock hooks here.
void InstallTraceChunks(void);

#endif  // OSTRIX_TRACE_CAPTURE_SIM_CHUNKS_H
