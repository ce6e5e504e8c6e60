// The description of a traced application that travels with its trace:
// address spaces (image file, sections, address ranges), the tasks running
// in them and address mappings between them. Registries gathered at
// different times are merged and synchronised, and image files relocated.
//
// The file form is a little-endian byte sequence stored behind a trace
// file's header and as a trace session's "TraceInfo.nfo". It is outside
// input: the reader stops with false at the end of the stream and never
// allocates more records than the bytes left can hold.
//
// Texts are optional: none and empty differ in memory, but the file form
// stores both as length 0, which reads back as none. Single-threaded.
#ifndef OSTRIX_TRACEFILE_TRACE_APP_INFO_H
#define OSTRIX_TRACEFILE_TRACE_APP_INFO_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "target/records/gadr_record.h"
#include "tcserv/records/tcs_id.h"
#include "traceserv/ts_types.h"

class StreamInterface;
class TraceWriteBuffer;

using TraceText = std::optional<std::string>;

struct TraceAddressMapping {
    uint32_t size = 0;
    uint64_t base = 0;   // where start maps to
    uint64_t start = 0;  // first address of the range
    uint32_t stride = 0;
    uint8_t strided = 0;
    TCS_ID aid = TcsIdMake(0, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
};

struct TraceTaskInfo {
    TCS_ID aid = TcsIdMake(0, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    TCS_ID tid = TcsIdMake(0, TCS_ENTITY_TYPE_THREAD, 0, false);
    TraceText name;
    uint32_t sequence = 0;
    uint32_t new_flag = 0;
};

// Section flags.
enum : uint32_t {
    TRACE_SECTION_OLD_RECORD = 4,    // read from a record older than 1003
    TRACE_SECTION_IN_STREAM = 32,    // bytes lie in the information stream
    TRACE_SECTION_NOT_PROGRAM = 64,  // never taken as the program file
};
// Address-space flag: the program file is the first section's file.
enum : uint32_t { TRACE_SPACE_PROGRAM_IN_SECTION = 2 };

struct TraceSectionInfo {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
    uint32_t file_offset = 0;         // in-stream sections: within the whole file
    uint64_t stored_file_offset = 0;  // as stored
    TraceText file_path;
};

struct TraceAddressRange {
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive
};

struct TraceSpaceValue {
    uint64_t value = 0;
    uint16_t first = 0;
    uint16_t second = 0;
};

struct TraceAddressSpaceInfo {
    TraceAddressSpaceInfo();
    TCS_ID id = TcsIdMake(0, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    uint32_t index = 0;
    TraceText name;
    TraceText file_path;
    uint8_t user = 0;
    uint32_t flags = 0;
    std::vector<TraceSectionInfo> sections;
    std::vector<TraceAddressRange> ranges;
    std::vector<TraceSpaceValue> values;
    uint8_t has_addresses = 0;
    gadr addresses[5];
};

struct TraceAppValue {
    uint64_t value = 0;
    uint32_t number = 0;
};
struct TraceTextPair {
    TraceText first;
    TraceText second;
};
struct TraceNumberPair {
    uint32_t key = 0;
    uint32_t value = 0;
};

struct TraceAppInfo {
    uint64_t header1 = 0;  // carried
    uint64_t header2 = 0;  // carried
    std::vector<TraceAddressMapping> mappings;
    std::vector<TraceTaskInfo> tasks;
    std::vector<TraceAddressSpaceInfo> spaces;
    std::vector<TraceAppValue> values;  // carried
    uint8_t extra_flag = 0;             // carried
    std::vector<TraceTextPair> text_pairs;
    std::vector<TraceNumberPair> number_pairs;
    uint64_t extra_value = 0;  // carried
};

// ---- Lifecycle --------------------------------------------------------------

void TraceAppInfoInit(TraceAppInfo *info);
void TraceAppInfoClear(TraceAppInfo *info);
void TraceAppInfoDestroy(TraceAppInfo *info);
void TraceAppInfoAssign(TraceAppInfo *target, const TraceAppInfo *source);
// Deep copies; the five addresses only when the source has them.
void TraceTaskInfoAssign(TraceTaskInfo *target, const TraceTaskInfo *source);
void TraceAddressSpaceInfoCopy(TraceAddressSpaceInfo *target, const TraceAddressSpaceInfo *source);

// ---- Lookups (first match in array order) ---------------------------------

// A user flag of 0 or the kernel AID.
bool TraceAddressSpaceIsKernel(const TraceAddressSpaceInfo *space);
// Reports "Cannot find supervisor in Trace App Info!" when there is none.
TraceAddressSpaceInfo *TraceAppInfoFindSupervisor(TraceAppInfo *info);
bool TraceAppInfoIsKernelAid(TraceAppInfo *info, uint64_t aid);
// Number 0 also finds the first address space whose user flag is 0.
TraceAddressSpaceInfo *TraceAppInfoFindAddressSpace(TraceAppInfo *info, uint64_t aid);
TraceTaskInfo *TraceAppInfoFindTaskByTid(TraceAppInfo *info, const TCS_ID &tid);
// Only tasks whose AID number is the number, 0 included.
TraceTaskInfo *TraceAppInfoFindTaskByAid(TraceAppInfo *info, uint64_t aid);
TraceAddressSpaceInfo *TraceAppInfoAddressSpaceOfTid(TraceAppInfo *info, const TCS_ID &tid);
bool TraceAppInfoAidOfTid(TraceAppInfo *info, const TCS_ID &tid, uint64_t *aid);
bool TraceAppInfoAidOfPid(TraceAppInfo *info, const TCS_ID &id, uint32_t *aid);
// The pid of the only task matching pattern under mask, else 0xFFFFFFFF.
uint32_t TraceAppInfoUniqueTid(TraceAppInfo *info, uint32_t pattern, uint32_t mask);
bool TraceAppInfoAddressInRanges(TraceAppInfo *info, uint64_t address, uint64_t aid);
bool TraceAppInfoFindAddressSpaceByIndex(TraceAppInfo *info, uint32_t index, TCS_ID *aid);
bool TraceAppInfoLookupNumberPair(TraceAppInfo *info, uint32_t key, uint32_t *value);
bool TraceAppInfoHasTasks(const TraceAppInfo *info);
TraceSectionInfo *TraceAddressSpaceInfoFindSection(TraceAddressSpaceInfo *space, uint64_t address);
TraceSectionInfo *TraceAddressSpaceInfoFindSectionWithFlags(TraceAddressSpaceInfo *space,
                                                            uint64_t address, uint32_t mask);
bool TraceAddressSpaceInfoInRanges(const TraceAddressSpaceInfo *space, uint64_t address);

// ---- Tasks ------------------------------------------------------------------

// A missing or empty name becomes "Task 0x<tid>", or "Unnamed Task" for the
// unknown task.
void TraceTaskInfoSet(TraceTaskInfo *task, uint64_t aid, uint64_t tid, uint32_t sequence,
                      const char *name, uint32_t new_flag);
void TraceTaskInfoSetIds(TraceTaskInfo *task, const TCS_ID &aid, const TCS_ID &tid,
                         uint32_t sequence, const char *name, uint32_t new_flag);
bool TraceTaskInfoEquals(const TraceTaskInfo *a, const TraceTaskInfo *b);
void TraceTaskInfoRaiseSequence(TraceTaskInfo *task, uint32_t value);
void TraceTaskInfoMarkAtSequence(TraceTaskInfo *task, uint32_t value);
void TraceTaskInfoClearName(TraceTaskInfo *task);
void TraceAppInfoAddTask(TraceAppInfo *info, const TraceTaskInfo *task);
bool TraceAppInfoTasksEqual(const TraceAppInfo *a, const TraceAppInfo *b);
void TraceAddressSpaceInfoAddSections(TraceAddressSpaceInfo *space, const TraceSectionInfo *sections,
                                      int32_t n);

// ---- Combining registries ---------------------------------------------------

// Drops what previous already describes, warning about conflicts.
void TraceAppInfoRemoveKnown(TraceAppInfo *info, TraceAppInfo *previous);
// Takes ids, names, indexes and sequences from previous: true when changed.
bool TraceAppInfoSyncWithPrevious(TraceAppInfo *info, TraceAppInfo *previous);
void TraceAppInfoMerge(TraceAppInfo *info, const TraceAppInfo *other);
void TraceAppInfoRemoveFiles(TraceAppInfo *info, const char *const *files, int32_t count);
bool TraceAppInfoSameContext(TraceAppInfo *info, uint64_t a, const TCS_ID &t, uint64_t b,
                             const TCS_ID &u);
// Looks for the image files beside new_file (or through map): a new text
// listing those not found, or none.
TraceText TraceAppInfoRelocateFiles(TraceAppInfo *info, const char *new_file,
                                    const TsStringPairList *map);
// Strided mappings never translate.
bool TraceAppInfoTranslateAddress(TraceAppInfo *info, uint64_t address, const TCS_ID &aid,
                                  uint64_t *out);

// ---- File form ----------------------------------------------------------------

// The current form at file's position. False, with nothing of the registry
// cut, when a text is longer than 65535 bytes or a write came up short.
bool TraceAppInfoWrite(const TraceAppInfo *info, FILE *file);
// Every text fits the 16-bit length of the file form.
bool TraceAppInfoTextsFit(const TraceAppInfo *info);
void TraceAppInfoWriteString(TraceWriteBuffer *out, const TraceText &text);
void TraceAppInfoWriteTask(TraceWriteBuffer *out, const TraceTaskInfo *task);
void TraceAppInfoWriteAddressSpace(TraceWriteBuffer *out, const TraceAddressSpaceInfo *space);

// Any form, either byte order (swap: the other one). default_version is the
// record version (0 or 1) of address-space records without their own.
bool TraceAppInfoRead(TraceAppInfo *info, StreamInterface *stream, bool swap,
                      uint32_t default_version);

#endif  // OSTRIX_TRACEFILE_TRACE_APP_INFO_H
