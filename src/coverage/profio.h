// What the profile-data reader, writer and merger share: a reader that
// knows how many bytes the file has left, so that no count taken from the
// file sizes an allocation the file cannot fill, and the record readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "coverage/profdata.h"

// Closes a file whatever way its reader or writer is left.
struct ProfFileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
typedef std::unique_ptr<FILE, ProfFileCloser> ProfFile;

class ProfReader {
public:
    // Reads from the stream's current position to its end.
    ProfReader(FILE *stream, const char *name);
    // bytes into buffer, swapped in units of unit (2, 4 or 8) with the
    // byte-swap setting on. False, and failed from then on, when the file
    // holds fewer bytes.
    bool read(void *buffer, uint64_t bytes, uint32_t unit);
    // Whether count records of record_size bytes are left; false marks the
    // reader failed.
    bool fits(uint64_t count, uint64_t record_size);
    uint32_t word();
    // A 64-bit quantity: two words, the low one first.
    uint64_t pair();
    // An address in the record form of the address size: a word, or a pair.
    uint64_t address(uint32_t address_size) { return address_size <= 32 ? word() : pair(); }
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    const char *name() const { return name_.c_str(); }

private:
    FILE *stream_;
    std::string name_;
    uint64_t left_ = 0;
    bool failed_ = false;
};

void ProfSwapUnits(uint8_t *buffer, uint64_t bytes, uint32_t unit);
const std::string &ProfDbpFileName(void);
// The value narrowed to 32 bits; "Illegal truncation of integer value" when
// it does not fit.
uint32_t ProfNarrow32(uint64_t value);
int32_t ProfSectionRecordSize(uint32_t address_size);
int32_t ProfCallRecordSize(uint32_t address_size);
ProfSection ProfReadSection(ProfReader &in, uint32_t address_size);
bool ProfReadSections(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfSection> *out);
bool ProfReadCounts(ProfReader &in, uint32_t count, uint32_t address_size, bool wide, std::vector<ProfCount> *out);
bool ProfReadCalls(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfCall> *out);
bool ProfReadAcHeaders(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfAcHeader> *out);
// One section's buckets widened to 8 bytes with the end marker after them;
// the bucket count in 64-bit arithmetic when wide_arithmetic.
bool ProfReadSamples(ProfReader &in, const ProfSection &s, bool wide_arithmetic, std::vector<uint8_t> *out);
std::list<ProfCount> ProfBuildCountList(const std::vector<ProfCount> &counts);
// Merges sorted counts into the call-count list (calls) or the block-count
// list; a block count of -1 (the program exited there) is not added.
void ProfMergeCount(const std::vector<ProfCount> &counts, bool calls);
// Two tuple arrays sorted by frompc merged; equal frompc adds the counts.
std::vector<ProfCall> ProfMergeCallGraph(const std::vector<ProfCall> &a, const std::vector<ProfCall> &b);
