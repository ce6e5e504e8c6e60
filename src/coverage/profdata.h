// The profile-data library: one set of profile data (a .pro file of version
// 2 to 8: PC-sample histograms per section, call counts, block counts,
// call-graph arcs, address-counter histograms and block destinations) held
// in process-wide state, read from and written to .pro files, and merged
// with the simulator's .dbp PC-sample profiles, which share the layout.
//
// Files are big-endian 32-bit words; a 64-bit quantity is two words, low
// word first. With the byte-swap setting on (a little-endian host) words are
// swapped on the way in and out, and the in-memory buckets are taken to be
// little-endian.
//
// Fatal failures (exit status 1): a file that cannot be opened for writing
// or merging, a section whose bucket size or bytes per bucket is zero,
// internal errors. Reading reports an unreadable or short file through its
// result and leaves the state it had. Single-threaded; the state is not
// locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

// Fixed-point time: whole seconds and a fraction in units of 2^-32 seconds.
struct ProfTime {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
};

struct ProfSection {
    uint64_t low = 0;
    uint64_t high = 0;
    uint32_t bucketsize = 0;      // bytes per bucket element in the file
    uint32_t bytesperbucket = 0;  // bytes of address space per bucket
    uint32_t offset = 0;          // file offset of the samples
    ProfTime tick;
};

struct ProfCount {
    uint64_t address = 0;
    int64_t count = 0;
};

struct ProfCall {
    uint64_t frompc = 0;
    uint64_t selfpc = 0;
    uint32_t count = 0;
};

struct ProfAcHeader {
    uint32_t section_count = 0;
    uint32_t word2 = 0;
    char name[64] = {};
    std::vector<ProfSection> sections;
};

struct ProfDestination {
    uint64_t address = 0;
    uint32_t count = 0;
};

struct ProfBlockDestinations {
    uint64_t source = 0;
    uint32_t type = 0;
    uint32_t count = 0;
    std::vector<ProfDestination> destinations;
};

// Header words.
enum : int32_t {
    PH_MON_FILES = 0,
    PH_BMON_FILES = 1,
    PH_GMON_FILES = 2,
    PH_SECTIONS = 3,
    PH_MCOUNTS = 4,
    PH_BCOUNTS = 5,
    PH_CALLS = 6,
    PH_VERSION = 7,
    PH_HEADER_SIZE = 8,
    PH_CREATE_TIME = 9,
    PH_MODIFY_TIME = 10,
    PH_BYTE_ORDER = 11,
    PH_RUN_SECONDS = 12,
    PH_RUN_FRACTION = 13,
    PH_WORDS = 14,
};

enum : int32_t { PROF_NAME_FIELD = 255 };

struct ProfState {
    uint32_t head[PH_WORDS] = {};
    uint32_t address_size = 32;
    uint32_t checksum = 0;
    uint32_t checksum_present = 0;
    std::vector<uint32_t> stamps[3];
    std::vector<ProfSection> sections;
    char executable[PROF_NAME_FIELD] = {};
    char directory[PROF_NAME_FIELD] = {};
    char host[PROF_NAME_FIELD] = {};
    std::vector<ProfCount> mcounts;
    std::vector<ProfCount> bcounts;
    std::vector<ProfCall> calls;
    uint32_t ac_header_count = 0;
    uint32_t ac_section_total = 0;
    std::vector<ProfAcHeader> ac_headers;
    uint32_t destination_count = 0;
    std::vector<ProfBlockDestinations> destinations;
    // One bucket buffer per sampling section, then per address-counter
    // section: 8-byte buckets ended by an all-ones bucket (after a write:
    // the narrowed file form).
    std::vector<std::vector<uint8_t>> samples;
    // The counts in address order, the index merges work on.
    std::list<ProfCount> call_list;
    std::list<ProfCount> block_list;
};

struct ProfSettings {
    bool swap = false;
    bool verbose = false;
    bool found_messages = false;
    bool quiet = false;
    bool log_to_file = false;
    FILE *log_file = nullptr;
    bool adding = false;
    bool wide_counts = false;
    bool wide_buckets = false;
    bool checksum_present = false;
    bool checksum_known = false;
    uint32_t executable_checksum = 0;
    int32_t object_address_size = -1;  // unset
    uint32_t executable_time = 0;
    bool text_dump = false;
    bool count_dump = false;
    bool covered_count = false;
    bool exact_bucket_count = false;
};

// The process-wide state and settings.
ProfState &ProfData(void);
ProfSettings &ProfGetSettings(void);
void ProfSetSettings(const ProfSettings &settings);
// File names and the program name used in messages.
void ProfSetProFileName(const char *name);
void ProfSetDbpFileName(const char *name);
void ProfSetProgramName(const char *name);
const std::string &ProfProFileName(void);

void ProfSetSwap(bool on);
void ProfSetSwapOn(void);
// Sets the object address size, the header's address size to 32, clears
// both count lists and selects the 64-bit address mode.
void ProfSetObjectAddressSize(int32_t bits);

// Reads the .pro file name into the state (the block-count list too unless
// no_block_list). False, with the state as it was, when the file cannot be
// opened or ends early; the adding setting is then turned off.
bool ReadProfileData(int32_t no_block_list);
// Writes the state to the .pro file name.
void WriteProfileData(void);
// Merges the .dbp file name into the state.
void MergeDbpFile(void);

// Primitives.
void ProfResizeElements(uint8_t *buffer, uint64_t n, uint32_t from, uint32_t to);
void ProfBaseNameField(char *field);
int32_t ProfCompareAddress(uint64_t a, uint64_t b);
double ProfTimeToSeconds(ProfTime t);
ProfTime ProfTimeFromSeconds(double d);
double ProfTickToSeconds(ProfTime t);
ProfTime ProfDefaultTick(void);
ProfTime ProfTimeAdd(ProfTime a, ProfTime b);
// Bucket count of a section: ceil(span / bytesperbucket), 32-bit span.
uint32_t ProfBucketCount(const ProfSection &s);
// header_size of the state's current layout.
uint64_t ProfHeaderSize(const ProfState &state, uint32_t version, uint32_t address_size,
                        bool wide_counts);
// Bucket i of a sample buffer (8-byte form, host order by the swap setting).
uint64_t ProfBucket(const std::vector<uint8_t> &buffer, uint64_t i);
void ProfSetBucket(std::vector<uint8_t> &buffer, uint64_t i, uint64_t value);
// A new n + 1 bucket buffer from 32-bit buckets; 0xFFFFFFFF becomes all ones.
std::vector<uint8_t> ProfWidenBuckets32(const uint32_t *buckets, uint64_t n);

// Count-record streams (bmon): record size, one record read (-1 at the end,
// fatal on a partial record) and one written.
int32_t ProfCountRecordSize(uint32_t address_size, bool wide);
int32_t ProfReadCountRecord(const char *name, FILE *stream, ProfCount *out, bool swap,
                            uint32_t address_size, bool wide);
void ProfWriteCountRecord(const char *name, FILE *stream, const ProfCount &record, bool swap,
                          uint32_t address_size, bool wide);

// Messages.
void ProfPrintLine(const char *text);
void ProfVerbose(const char *format, ...);
void ProfDataMsg(char kind, int32_t flag);
// Forgets which ProfDataMsg kinds were printed (tests).
void ProfResetMessages(void);
