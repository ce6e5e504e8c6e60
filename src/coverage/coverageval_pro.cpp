// The comparison of the simulation with the .pro files of a trace tool: the
// per-instruction counts of every block-count entry and the destinations of
// every block-destination entry. Mismatches are errors and the comparison
// goes on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genexit.h"
#include "base/genout.h"
#include "coverage/coverageval.h"
#include "coverage/profdata.h"

namespace {

// The bytes of the value 1 are copied out: a low-order byte stored first reads back as 1, a
// high-order byte stored first as 0. The result decides whether the reader is asked to swap.
bool HostIsLittleEndian(void)
{
    const uint16_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Sections are half-open, so an address equal to high belongs to a section that starts there, if
// there is one. The result refers to an element of s.sections, which lets CompareCounts tell two
// sections apart by their addresses.
const ProfSection &FindProSection(const ProfState &s, uint64_t address)
{
    for (const ProfSection &sec : s.sections)
        if (sec.low <= address && address < sec.high)
            return sec;
    gen_fatal(1, "coverageval: Block is not contained in a section!");
    return s.sections.front();  // not reached
}

// The block-count entry with the greatest address <= address, or -1.
int64_t FindCounterEntry(const std::vector<ProfCount> &counts, uint64_t address)
{
    // Signed indexes let an empty table start with high at -1, skipping the loop and returning -1.
    // The entries must be in ascending address order. With entries at 0x100, 0x200 and 0x300,
    // address 0x250 first finds index 1, then rejects index 2 and returns 1.
    int64_t low = 0, high = static_cast<int64_t>(counts.size()) - 1, found = -1;
    while (low <= high) {
        const int64_t mid = low + (high - low) / 2;
        if (ProfCompareAddress(counts[static_cast<size_t>(mid)].address, address) <= 0) {
            found = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return found;
}

// Each entry covers the addresses from its own up to the next entry or the end of its section; the
// last one runs to the end of the last section.
void CompareCounts(const CoverageValidator &v, const ProfState &s)
{
    const std::vector<ProfCount> &counts = s.bcounts;
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint64_t start = counts[i].address;
        if (CoverageValidator::in_ranges(start, v.pro_excluded_ranges))
            continue;
        uint64_t end, step;
        if (i + 1 == counts.size()) {
            if (s.sections.empty())
                gen_fatal(1, "coverageval: Block is not contained in a section!");
            end = s.sections.back().high;
            step = s.sections.front().bytesperbucket;
        } else {
            const ProfSection &s1 = FindProSection(s, start);
            const ProfSection &s2 = FindProSection(s, counts[i + 1].address);
            // When the next entry lies in another section, the block stops at its own section's
            // end, so the gap between the two is not walked.
            end = &s1 == &s2 ? counts[i + 1].address : s1.high;
            step = s1.bytesperbucket;
        }
        // A zero step would never advance the loop below.
        if (step == 0)
            continue;
        int64_t reference = counts[i].count;
        for (uint64_t pc = start; pc < end; pc += step) {
            const int64_t sim = static_cast<int64_t>(v.simulated_count(pc));
            // The first address must match the .pro count exactly. Later ones may have run less
            // often, as when control leaves the block early, but not more often than the address
            // before. With a .pro count of 5, simulated counts 5, 5, 3 pass, and a 4 after them is
            // reported.
            const bool mismatch = pc == start ? reference != sim : reference < sim;
            if (mismatch)
                gen_error("coverageval: Instruction Execution Count from Kovalit and Simulator Mismatch - "
                          "0x%08I64x: Sim [%I64d]\tKOValit [%I64d]",
                          pc, sim, reference);
            // At the start the .pro value stays the reference, so the second address is measured
            // against the file and those after it against the simulation.
            if (pc != start)
                reference = sim;
            // Leaving here keeps pc += step from wrapping round to 0 when the block ends near the
            // top of the address space.
            if (end - pc <= step)
                break;
        }
    }
}

void CompareDestinations(const CoverageValidator &v, const ProfState &s)
{
    for (const ProfBlockDestinations &entry : s.destinations) {
        const uint64_t from = entry.source;
        const int64_t containing = FindCounterEntry(s.bcounts, from);
        // These sources are reported and skipped before FindProSection sees them, because that
        // lookup is fatal for an address in no section.
        if (containing < 0 || s.sections.empty() || from >= s.sections.back().high) {
            gen_error("coverageval: branch source 0x%I64x lies outside the profiled blocks", from);
            continue;
        }
        const uint64_t block_start = s.bcounts[static_cast<size_t>(containing)].address;
        const ProfSection &sf = FindProSection(s, from);
        if (entry.type == 2 || CoverageValidator::in_ranges(from, v.pro_excluded_ranges))
            continue;
        // Sums, per destination, what the simulator recorded for every step from the block's start
        // up to the branch source.
        std::map<uint64_t, uint32_t> gathered;
        for (uint64_t pc = block_start; pc <= from; pc += sf.bytesperbucket) {
            auto it = v.branch_destinations.find(pc);
            if (it != v.branch_destinations.end())
                for (const auto &d : it->second)
                    if ((d.first <= block_start || d.first > from) &&
                        !CoverageValidator::in_ranges(d.first, v.pro_excluded_ranges))
                        gathered[d.first] += d.second;
            if (from - pc < sf.bytesperbucket)
                break;
        }
        // More simulated destinations than listed ones means at least one is absent from the .pro
        // entry, so both lists are printed whole and the comparison by destination is skipped.
        if (entry.destinations.size() < gathered.size()) {
            gen_error("coverageval: Simulator and Kovalit have different destinations from 0x%I64x!", from);
            gen_error("Simulator result:");
            for (const auto &d : gathered)
                gen_error("    Dest: 0x%I64x, Count: %d", d.first, d.second);
            gen_error("Kovalit result:");
            for (const ProfDestination &d : entry.destinations)
                gen_error("    Dest: 0x%I64x, Count: %d", d.address, d.count);
            continue;
        }
        for (const ProfDestination &d : entry.destinations) {
            // Excluded destinations were left out of gathered, so without this skip they would be
            // reported as never taken.
            if (CoverageValidator::in_ranges(d.address, v.pro_excluded_ranges))
                continue;
            auto it = gathered.find(d.address);
            if (it == gathered.end()) {
                // A listed destination with count 0 agrees with a simulation that never went
                // there.
                if (d.count != 0)
                    gen_error("coverageval: Branch count mismatch - From:0x%I64x, Dest:0x%I64x, ProCount:%d, "
                              "SimCount:0!",
                              from, d.address, d.count);
            } else if (it->second != d.count) {
                gen_error("coverageval: Branch count mismatch - From:0x%I64x, Dest:0x%I64x, ProCount:%d, "
                          "SimCount:%d!",
                          from, d.address, d.count, it->second);
            }
        }
    }
}

} // namespace

void coverageval_compare_pro_file(CoverageValidator *validator, const char *path)
{
    if (!validator || !path)
        return;
    // The file name and byte order are settings of the reader and must be in place before
    // ReadProfileData runs.
    ProfSetProFileName(path);
    // .pro files are big-endian.
    ProfSetSwap(HostIsLittleEndian());
    if (!ReadProfileData(0)) {
        // The reader keeps the previous file's data: comparing that again as
        // if it were this file would report the wrong file's verdicts.
        gen_error("coverageval: could not read %s", path);
        return;
    }
    const ProfState &s = ProfData();
    // Unlike an unreadable file, one that was read but holds no block counts is fatal, which also
    // ends the processing of a list.
    if (s.bcounts.empty())
        gen_fatal(1, "coverageval: Not a valid kovalit pro file!");
    CompareCounts(*validator, s);
    CompareDestinations(*validator, s);
}

void coverageval_compare_pro_list(const char *list_path)
{
    if (!list_path) {
        gen_error("coverageval: Input cmd is NULL!");
        return;
    }
    if (!coverageval_validator) {
        gen_error("coverageval: no program is loaded");
        return;
    }
    FILE *list = std::fopen(list_path, "r");
    bool any = false;
    if (list) {
        std::string line;
        int c;
        // True while characters have been read since the last newline, so a final line without one
        // is still handled after the loop. "a.pro" ended by a newline leaves it false, and no
        // extra empty path is tried.
        bool pending = false;
        while ((c = std::fgetc(list)) != EOF) {
            pending = true;
            if (c != '\n') {
                line.push_back(static_cast<char>(c));
                continue;
            }
            // Lists with CR LF line ends would otherwise leave the CR in the file name.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            any = true;
            coverageval_compare_pro_file(coverageval_validator, line.c_str());
            line.clear();
            pending = false;
        }
        if (pending) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            any = true;
            coverageval_compare_pro_file(coverageval_validator, line.c_str());
        }
        std::fclose(list);
    }
    // A list that cannot be opened ends here too, while a list whose files all fail to read does
    // not, since any is set for each line before its comparison.
    if (!any)
        gen_warning("coverageval: There is no .pro file in the list.");
}
