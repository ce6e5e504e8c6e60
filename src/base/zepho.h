// ZEPHO event log: per-thread records of what the program did recently,
// written to RNE files when the program fails.
//
// Every thread that logs gets its own ring buffer: a 5816-byte header
// (ZEPHO_ThreadLogHeader, also the head of every RNE file) and a data area
// of records, each a time stamp, a category text and a payload, as
// little-endian 32-bit words. Recording takes no lock and allocates nothing
// except for formatted texts of 128 characters or more; it keeps errno, and
// it quietly drops what it cannot record (a nested call from a signal
// handler while a record is being written, no memory, a thread that is
// already exiting). Nothing is written to disk while the program runs
// normally.
//
// The buffers come from the host's allocator (or from file-backed memory,
// see ZEPHO_DumpEnabled), never from the library's allocation hooks, so the
// log keeps working while those are replaced or disabled at exit.
//
// Threads: each thread writes only its own buffer; one mutex guards the
// registry of buffers, their creation, resizing and release. A thread's
// buffer goes when the thread ends (for the thread that ends the process:
// at exit); no buffer is made for it again.
#ifndef OSTRIX_BASE_ZEPHO_H
#define OSTRIX_BASE_ZEPHO_H

#include <cstdarg>
#include <cstdint>

// Record kinds: the last word of every record.
enum : uint32_t {
    ZEPHO_KIND_FUNCTION_ENTER = 1,
    ZEPHO_KIND_FUNCTION_EXIT = 2,
    ZEPHO_KIND_COUNTER_HIGH = 3,  // written by the buffer itself
    ZEPHO_KIND_TEXT = 4,
    ZEPHO_KIND_TEXT_ALT = 5,
    ZEPHO_KIND_U32 = 6,
    ZEPHO_KIND_U32_ALT = 7,
    ZEPHO_KIND_U32B = 8,
    ZEPHO_KIND_U32B_ALT = 9,
    ZEPHO_KIND_F32 = 10,
    ZEPHO_KIND_F32_ALT = 11,
    ZEPHO_KIND_U64 = 12,
    ZEPHO_KIND_U64_ALT = 13,
    ZEPHO_KIND_U64B = 14,
    ZEPHO_KIND_U64B_ALT = 15,
    ZEPHO_KIND_F64 = 16,
    ZEPHO_KIND_F64_ALT = 17,
    ZEPHO_KIND_SCOPE_ENTER = 18,
    ZEPHO_KIND_SCOPE_LEAVE = 19,
    ZEPHO_KIND_MARKER_SET = 20,
    ZEPHO_KIND_MARKER = 21,
};

enum : uint32_t {
    ZEPHO_HEADER_SIZE = 5816,
    // The largest record: time, 256-byte category, 16384-byte text, lengths,
    // depth and kind.
    ZEPHO_MAX_RECORD = 16656,
    // ... and with a counter-high record in front of it.
    ZEPHO_MAX_RECORD_RUN = 16664,
    ZEPHO_MAX_CATEGORY_CHARS = 255,
    ZEPHO_MAX_TEXT_CHARS = 16383,
    ZEPHO_DEFAULT_BUFFER_SIZE = 10485760,
};

// The thread log header, byte for byte as it lies in memory and at the
// start of an RNE file. Addresses are the writing process's own.
struct ZEPHO_ThreadLogHeader {
    uint8_t magic[3];              // 0x12 0x02 0x44
    uint8_t zero0[13];
    uint8_t *write_pos;            // where the next record starts
    uint8_t busy;                  // 1 while a record is being written
    uint8_t zero1[7];
    uint8_t *data_start;
    uint8_t *wrap_limit;           // data start + buffer size - 16664
    uint32_t counter_high;         // high half of the stamp counter in force
    uint32_t thread_id;
    uint8_t *wrap_mark;            // write position at the last wrap, or 0
    uint8_t active;                // 0 while the buffer is being resized
    uint8_t zero2[7];
    uint8_t dumping;               // 1 while an RNE file is written from it
    uint8_t function_trace;        // kind-1/2 records exist in the process
    uint8_t zero3[6];
    int64_t start_time_ns;         // since 1970, when the first buffer was made
    int64_t dump_time_ns;          // since 1970, at the last dump
    uint64_t start_counter;
    uint64_t dump_counter;
    uint64_t zero4;
    char module[4096];             // the program's file name
    uint8_t zero5[1600];
};

// A buffer is addressed by its context: the address of its write-position
// field (header offset 16).
typedef void *ZEPHO_Context;
ZEPHO_ThreadLogHeader *ZEPHO_HeaderOf(ZEPHO_Context context);

// A scope: records of kind 18/19 carry its category and nesting depth.
// Callers keep static records ({"category", 0}) or make them with
// ZEPHO_ScopeCreate.
struct ZEPHO_Scope {
    const char *category;
    uint32_t depth;
};

// ---- Recording ------------------------------------------------------------
// A null text records an empty one. Categories keep at most 255 characters,
// texts 16383; longer ones are cut. Formats go through the library
// formatter; exactly "%s" records its argument without formatting.
void ZEPHO_LogString(const char *category, const char *text);
void ZEPHO_LogStringAlt(const char *category, const char *text);
void ZEPHO_LogPrintf(const char *category, const char *format, ...);
void ZEPHO_LogPrintfAlt(const char *category, const char *format, ...);
void ZEPHO_LogVPrintf(const char *category, const char *format, va_list ap);
void ZEPHO_LogVPrintfAlt(const char *category, const char *format, va_list ap);
void ZEPHO_LogU32(const char *category, uint32_t value);
void ZEPHO_LogU32Alt(const char *category, uint32_t value);
void ZEPHO_LogU32B(const char *category, uint32_t value);
void ZEPHO_LogU32BAlt(const char *category, uint32_t value);
void ZEPHO_LogF32(const char *category, float value);
void ZEPHO_LogF32Alt(const char *category, float value);
void ZEPHO_LogU64(const char *category, uint64_t value);
void ZEPHO_LogU64Alt(const char *category, uint64_t value);
void ZEPHO_LogU64B(const char *category, uint64_t value);
void ZEPHO_LogU64BAlt(const char *category, uint64_t value);
void ZEPHO_LogF64(const char *category, double value);
void ZEPHO_LogF64Alt(const char *category, double value);

// Enter raises the depth and records it; leave records the current depth
// and lowers it, and does nothing at depth 0. A null scope does nothing.
void ZEPHO_ScopeEnter(ZEPHO_Scope *scope, const char *text);
void ZEPHO_ScopeEnterPrintf(ZEPHO_Scope *scope, const char *format, ...);
void ZEPHO_ScopeEnterVPrintf(ZEPHO_Scope *scope, const char *format, va_list ap);
void ZEPHO_ScopeLeave(ZEPHO_Scope *scope);
void ZEPHO_ScopeLeaveText(ZEPHO_Scope *scope, const char *text);
void ZEPHO_ScopeLeavePrintf(ZEPHO_Scope *scope, const char *format, ...);
void ZEPHO_ScopeLeaveVPrintf(ZEPHO_Scope *scope, const char *format, va_list ap);
// A new scope with a copy of the name at depth 0, or null.
ZEPHO_Scope *ZEPHO_ScopeCreate(const char *category);
void ZEPHO_ScopeDestroy(ZEPHO_Scope *scope);

// Kind 20 when flag is non-zero, else 21; no category.
void ZEPHO_LogMarker(uint32_t value, uint32_t flag);
// Record the caller's own return address.
void ZEPHO_FunctionEnter(void);
void ZEPHO_FunctionExit(void);
void ZEPHO_FunctionExitAt(uint32_t address);

// The single entry of every recording operation: data is the text or the
// address of the value. Does nothing while the program's replay byte is set.
void ZEPHO_Record(const char *category, const void *data, uint32_t kind,
                  uint32_t depth);

// The program's one-byte section "qvx_repl": zero as built; a program file
// patched to non-zero records nothing at all.
extern "C" volatile uint8_t qvx_repl_byte;

// ---- Buffers ----------------------------------------------------------------
// Makes sure the calling thread has a buffer and returns its context (null
// when none can be had). A buffer made here is not busy.
ZEPHO_Context ZEPHO_Init(void);
// The calling thread's context, made busy and ready for one record whose
// time stamp is already in place; null when the event must be dropped.
ZEPHO_Context ZEPHO_ThreadBuffer(void);
// Makes the calling thread's buffer (busy); null when it cannot, or when the
// thread had one that is gone.
ZEPHO_Context ZEPHO_CreateThreadBuffer(void);
// Clean-up of an ending thread: its RNE file when a dump directory is set,
// then its buffer is released.
void ZEPHO_ThreadExit(ZEPHO_Context context);
// Empties the calling thread's buffer and gives it size bytes of data area;
// sizes below 16656 (or above 32 bits) are ignored. A plain buffer that
// cannot grow keeps its old size; its new size applies to later buffers.
void ZEPHO_SetThreadBufferSize(uint64_t size);
// The buffer size the environment asks for: QVX_ZEPHO_LOG_SIZE (decimal,
// optionally K/k, M/m or G/g), else QVX_ZEPHO_LOG_BYTES (plain decimal),
// else the default; a value applies only when it is at least 16656 and
// fits in 32 bits. Null texts count as unset.
uint32_t ZEPHO_BufferSizeFrom(const char *log_size, const char *log_bytes);
// The buffer size used for new buffers.
uint32_t ZEPHO_BufferSize(void);

// Hands the log to a shared library that asks for it: when module exports
// "ZEPHO_GetSharedLibraryLoggingVersion" answering 2, 3 or 4, its
// "ZEPHO_SharedLibraryRegistrationCallbackV2" gets a record of nine 8-byte
// fields (see the definition).
void ZEPHO_RegisterSharedLibrary(void *module);
// The thread slot of the contexts and the function that reads it.
void ZEPHO_GetThreadSlot(const unsigned int **slot,
                         void *(**read_slot)(unsigned int));
void *ZEPHO_Calloc(uint64_t count, uint64_t size);
void ZEPHO_Free(void *block);

// From here on the calling thread records only into a buffer it already
// has and never makes one: the crash path must not allocate.
void ZEPHO_EnterCrashPath(void);

// ---- RNE files --------------------------------------------------------------
// The directory where ending threads write their RNE files (a copy; null
// clears it).
void ZEPHO_SetDumpDirectory(const char *directory);
const char *ZEPHO_GetDumpDirectory(void);
// Writes "<dir>/<pid>_<thread id>.rne" (dir "/tmp" when null): the header,
// then the data area up to the wrap mark, or up to the write position when
// the buffer never wrapped. A file that cannot be made is skipped
// silently. Signal-safe: no allocation, no stdio.
void ZEPHO_WriteThreadLog(const char *directory, ZEPHO_Context context,
                          int32_t pid);
// The calling thread's RNE file; nothing when it has no buffer.
void ZEPHO_DumpThreadRNEFile(const char *directory);
// Every buffer the crash path may read without a lock: the calling thread's.
void ZEPHO_DumpAllRNEFiles(const char *directory);
// Whether buffers live in "<QVX_RNE_DUMP_PATH>/<pid>_<tid>_map.rne" files
// that survive a crash: QVX_RNE_DUMP_PATH set and not empty, and
// QVX_ZEPHO_NO_MAP_LOGS unset. Decided once; the directory is then made.
bool ZEPHO_DumpEnabled(void);
// The host's event-tracing mark that aligns stamps with wall-clock time;
// this host has none.
void ZEPHO_TimeSyncMark(void);
// Called after an abort dump; does nothing.
void ZEPHO_AfterDump(void);

#endif  // OSTRIX_BASE_ZEPHO_H
