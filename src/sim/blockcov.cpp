// Block coverage regions and their files.
#include "sim/blockcov.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genpath.h"
#include "sim/dbprofile.h"
#include "sim/host_fileio.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"

namespace {

// Records which words of chosen program sections were executed and writes the result to numbered
// files. A region is first added by name, then given its address range and contents by
// SetCoverageRegionBounds, after which MarkCoverageWord can set its bytes. WriteBlockCoverageFiles
// turns those bytes into change records, prints a percentage per region and stores the loaded
// contents and the program path beside them. The shared region list and the any_bound flag live
// until ClearCoverageRegions empties them.
struct CoverageRegion {
    std::string name;
    uint32_t start = 0;
    uint32_t size = 0;
    std::vector<uint8_t> executed;  // one byte per word
    std::vector<uint8_t> contents;  // the section as loaded
};

std::vector<CoverageRegion> regions;
bool any_bound = false;

void Put32(OwnOutputFile &file, uint32_t v, bool big_endian)
{
    uint8_t b[4];
    // Picks the bytes by shifting, so the host's own byte order does not matter: 16 is written as
    // 00 00 00 10 in big-endian order and as 10 00 00 00 otherwise.
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t)(v >> (big_endian ? 24 - 8 * i : 8 * i));
    file.write(b, sizeof b);
}

std::string InDir(const char *dir, const std::string &name)
{
    if (!dir || !*dir)
        return name;
    char *joined = gen_path_join(dir, name.c_str());
    // The joined text is copied before it is freed.
    std::string path = joined;
    gen_free_hook(joined);
    return path;
}

bool Exists(const std::string &path)
{
    struct stat st;
    // A stat that fails for whatever reason counts as absent, which also lets the search for a
    // free number end in a directory that cannot be examined.
    return ::stat(path.c_str(), &st) == 0;
}

// The cov command's files. Their names are the simulator's own, so a link,
// a pipe or a directory in their place is refused, not followed or waited
// on; that, and a write that fails, are reported and fail the run.
const OwnOutputWords kDataWords = {GEN_MSG_ERROR, "Unable to open coverage data file '", "' for output",
                                   GEN_MSG_ERROR, "Error writing to coverage data file '", "'"};
const OwnOutputWords kVerifyWords = {GEN_MSG_ERROR, "Unable to open coverage verification file '",
                                     "' for output", GEN_MSG_ERROR,
                                     "Error writing to coverage verification file '", "'"};
const OwnOutputWords kNameWords = {GEN_MSG_ERROR, "Unable to open coverage name file '", "' for output",
                                   GEN_MSG_ERROR, "Error writing to coverage name file '", "'"};

} // namespace

void AddCoverageRegion(const char *section_name)
{
    CoverageRegion region;
    region.name = section_name ? section_name : "";
    // The new region has size 0, so no address matches it until its bounds are set.
    regions.push_back(std::move(region));
}

void SetCoverageRegionBounds(const char *section_name, uint32_t start, uint32_t size,
                             const uint8_t *contents)
{
    if (!section_name)
        return;
    for (CoverageRegion &r : regions) {
        if (r.name != section_name)
            continue;
        r.start = start;
        r.size = size;
        // Binding again discards earlier marks. The division rounds down: a size of 10 gives 2
        // words, and the bytes at offsets 8 and 9 have no entry.
        r.executed.assign(size / 4, 0);
        if (contents)
            r.contents.assign(contents, contents + size);
        else
            r.contents.assign(size, 0);
        // Set before UpdatePcSampling, so that a query through CoverageRegionsBound during that
        // call sees the new state.
        any_bound = true;
        UpdatePcSampling();
        return;
    }
}

void MarkCoverageWord(uint32_t address)
{
    for (CoverageRegion &r : regions) {
        // Unsigned wrap-around lets one comparison test both ends. With start 0x1000 and size
        // 0x100, address 0x1008 gives offset 8 and marks word 2, while 0x0FFC wraps to 0xFFFFFFFC
        // and is outside.
        const uint32_t offset = address - r.start;
        if (offset < r.size) {
            // A partial last word has no byte of its own.
            if (offset / 4 < r.executed.size())
                r.executed[offset / 4] = 1;
            return;
        }
    }
}

bool CoverageRegionsBound(void)
{
    return any_bound;
}

bool CoverageRegionsExist(void)
{
    return !regions.empty();
}

bool IsCoverageSection(const char *section_name)
{
    // Matches by name alone, so a region counts before its bounds are set.
    if (!section_name)
        return false;
    for (const CoverageRegion &r : regions)
        if (r.name == section_name)
            return true;
    return false;
}

void ClearCoverageRegions(void)
{
    regions.clear();
    any_bound = false;
    UpdatePcSampling();
}

int32_t WriteBlockCoverageFiles(const char *dir, const char *program_path, bool big_endian)
{
    if (!program_path)
        return -1;
    // A coverage directory that does not exist yet is made, as a profile's
    // run directory is; one that cannot be made loses the files.
    std::string why;
    if (dir && *dir && HostMakeDirectory(dir, &why) != 0) {
        gen_message(GEN_MSG_ERROR, "Unable to make coverage directory '%s': %s",
                    gen_excerpt(dir).c_str(), why.c_str());
        gen_output_failed();
        return -1;
    }
    int32_t n = 0;
    // The data file alone decides the number; the other two files take the same one, so a run's
    // three files can be matched by it.
    while (Exists(InDir(dir, "bmon_" + std::to_string(n) + ".out")))
        ++n;
    const char *tail = gen_basename(program_path);
    const std::string base = tail ? tail : "";
    const std::string suffix = "_" + std::to_string(n);
    OwnOutputFile data(InDir(dir, "bmon_" + std::to_string(n) + ".out"), "wb", kDataWords);
    OwnOutputFile verify(InDir(dir, base + suffix + ".vfy"), "wb", kVerifyWords);
    OwnOutputFile names(InDir(dir, base + suffix + ".nam"), "wb", kNameWords);
    if (!data.is_open() || !verify.is_open() || !names.is_open())
        return -1;
    for (const CoverageRegion &r : regions) {
        std::string line = "Coverage for " + r.name + ": ";
        SendTargetOutput(line.c_str());
        const size_t words = r.executed.size();
        uint32_t executed = 0;
        uint8_t previous = 0;
        for (size_t i = 0; i < words; ++i) {
            const uint8_t value = r.executed[i];
            executed += value;
            // A record is an offset and the state that holds from there on. Marks 1, 1, 0, 1 give
            // (0,1), (8,0), (12,1) and the closing (16,0), with 75.00% printed. The test for i ==
            // 0 is needed because previous starts at 0, and a region that begins unexecuted would
            // otherwise lack its first record.
            if (i == 0 || value != previous) {
                Put32(data, (uint32_t)(4 * i), big_endian);
                Put32(data, value, big_endian);
            }
            previous = value;
        }
        // An empty region still gets an opening record, so it appears as (0,0) followed by the
        // closing (0,0).
        if (words == 0) {
            Put32(data, 0, big_endian);
            Put32(data, 0, big_endian);
        }
        Put32(data, (uint32_t)(4 * words), big_endian);
        Put32(data, 0, big_endian);
        // A region without words has nothing executed.
        char percent[32];
        std::snprintf(percent, sizeof percent, "%4.2f%%\n",
                      words ? 100.0 * executed / (double)words : 0.0);
        SendTargetOutput(percent);
        if (!r.contents.empty())
            verify.write(r.contents.data(), r.contents.size());
    }
    FinishProfileFiles();
    // The terminating zero byte is written as well.
    names.write(program_path, std::strlen(program_path) + 1);
    // Each is closed, and reported, whatever the others gave.
    const bool data_written = data.close();
    const bool verify_written = verify.close();
    const bool names_written = names.close();
    // The results are combined after the three calls; joining the calls themselves with && would
    // skip the later closes once one had failed.
    const bool written = data_written && verify_written && names_written;
    return written ? n : -1;
}

void WriteBlockCoverage(void)
{
    // The returned file number or -1 is dropped here; without a program name nothing is written.
    WriteBlockCoverageFiles(sim_state.opts.covpath, sim_process.program_name,
                            working_byte_order != 0);
}

uint32_t ParseHexNumber(const char *text)
{
    if (!text)
        return 0;
    // Accepts an optional "0x" and stops at the first character that is not a hex digit: "0x1F"
    // and "1fz" both give 31, and text without leading digits gives 0.
    return (uint32_t)std::strtoul(text, nullptr, 16);
}
