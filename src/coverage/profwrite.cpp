// The profile-data writer (with its readable dump) and the .dbp merger.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/gensafefile.h"
#include "coverage/profdata.h"
#include "coverage/profio.h"
#include "target/records/gadr.h"

namespace {

// Messages are cut to the 1024-byte buffer. The finished text goes out through fputs, so a percent
// sign in an inserted name is not taken as a format a second time.
void Dump(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    gen_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fputs(text, stdout);
}

std::string AddressText(uint64_t address)
{
    gadr a;
    gadr_from_u64(a, address);
    return gadr_to_string(a);
}

// All output of WriteProfileData goes through one of these, made right after the file is opened,
// so position() is the offset in the file of the next byte. WriteSamples relies on that to check
// the offsets put into the section records.
class ProfWriter {
public:
    explicit ProfWriter(OwnOutputFile &file) : file_(file) {}
    // Writes bytes swapped in units of unit with the swap setting on; the
    // caller's buffer is left as it was.
    void write(const void *buffer, uint64_t bytes, uint32_t unit)
    {
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + bytes);
        if (ProfGetSettings().swap)
            ProfSwapUnits(copy.data(), bytes, unit);
        file_.write(copy.data(), copy.size());
        position_ += bytes;
    }
    void word(uint32_t w) { write(&w, 4, 4); }
    void pair(uint64_t v)
    {
        // Swapping is done per 4-byte word, so the low word stays first in the file with either
        // swap setting: 0x100000002 goes out as the word 2, then the word 1.
        const uint32_t w[2] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
        write(w, 8, 4);
    }
    // An address in the record form of the address size: a word, or a pair.
    void address(uint64_t v, uint32_t address_size)
    {
        if (address_size <= 32)
            word(static_cast<uint32_t>(v));
        else
            pair(v);
    }
    uint64_t position() const { return position_; }

private:
    OwnOutputFile &file_;
    uint64_t position_ = 0;
};

// A record is two addresses and five words: 28 bytes with 32-bit addresses, 36 with wider ones.
// The order is the file layout, and the offset must have been worked out before the call.
void WriteSection(ProfWriter &out, const ProfSection &s, uint32_t address_size)
{
    out.address(s.low, address_size);
    out.address(s.high, address_size);
    out.word(s.bucketsize);
    out.word(s.bytesperbucket);
    out.word(s.offset);
    out.word(s.tick.seconds);
    out.word(s.tick.fraction);
}

void WriteCounts(ProfWriter &out, const std::vector<ProfCount> &counts, uint32_t address_size, bool wide)
{
    for (const ProfCount &c : counts) {
        out.address(c.address, address_size);
        if (wide) {
            out.pair(static_cast<uint64_t>(c.count));
        } else {
            // The narrow form holds a signed 32-bit count, so the range is tested on the signed
            // value: -1 passes and is written as 0xFFFFFFFF, while 0x80000000 is reported.
            if (c.count < INT32_MIN || c.count > INT32_MAX)
                gen_error("Illegal truncation of integer value");
            out.word(static_cast<uint32_t>(c.count));
        }
    }
}

// Turns a merged count list back into the array that is written. n is the header word, which is
// already in the file by now. A different list size would make the file announce the wrong number
// of records, so it ends the program.
std::vector<ProfCount> NewCountInfo(const std::list<ProfCount> &list, uint32_t n)
{
    if (list.size() != n)
        gen_fatal(1, "Internal error: newcountinfo");
    return std::vector<ProfCount>(list.begin(), list.end());
}

void DumpStamps(const char *count_format, const char *list_title, const std::vector<uint32_t> &stamps)
{
    Dump(count_format, static_cast<int32_t>(stamps.size()));
    if (stamps.empty())
        return;
    Dump("%s", list_title);
    for (size_t i = 0; i < stamps.size(); ++i) {
        // Five stamps to a row: the break comes before the 6th, the 11th and so on, so a full last
        // row gets no extra blank line.
        if (i && i % 5 == 0)
            Dump("\n");
        Dump("    %11d", static_cast<int32_t>(stamps[i]));
    }
    Dump("\n");
}

// Prints the header from the state, so it must run after WriteProfileData has settled the version,
// header size and section offsets; otherwise it would show the old values.
void DumpHeader(const ProfState &s, const std::string &file)
{
    (void)file;
    Dump("\n\n************** QUINDALE HEADER (version %d) ***************\n\n", s.head[PH_VERSION]);
    Dump("header_size: %d bytes\n", s.head[PH_HEADER_SIZE]);
    Dump("executable: %s, created in directory: %s, on host: %s\n", s.executable, s.directory, s.host);
    Dump("Unix create time: %d sec,\tLast modify time: %d sec\n", s.head[PH_CREATE_TIME], s.head[PH_MODIFY_TIME]);
    // The run time is shown for mon and gmon merges only; a state with nothing but bmon merges
    // skips it.
    if (s.head[PH_MON_FILES] || s.head[PH_GMON_FILES])
        Dump("Total run time of %d sampling run(s): %.2f sec\n", s.head[PH_MON_FILES] + s.head[PH_GMON_FILES],
             ProfTimeToSeconds({s.head[PH_RUN_SECONDS], s.head[PH_RUN_FRACTION]}));
    DumpStamps("Number of mon.out file merges: %d\n", "Unix time stamps of merged mon.out files (in sec):\n",
               s.stamps[0]);
    DumpStamps("\nNumber of bmon.out file merges: %d\n", "Unix time stamps of merged bmon.out files (in sec):\n",
               s.stamps[1]);
    DumpStamps("\nNumber of gmon.out file merges: %d\n", "Unix time stamps of merged gmon.out files (in sec):\n",
               s.stamps[2]);
    Dump("\nNumber of sections with sampling information: %d\n", s.head[PH_SECTIONS]);
    for (size_t i = 0; i < s.sections.size(); ++i) {
        const ProfSection &sec = s.sections[i];
        Dump("Section #%d information:\n", static_cast<int32_t>(i + 1));
        Dump("\trange of sampling addresses: (%s,%s)\n", AddressText(sec.low).c_str(), AddressText(sec.high).c_str());
        Dump("\tSize of each bucket element: %d bytes\n", sec.bucketsize);
        Dump("\tBytes of address space covered by each sample: %d\n", sec.bytesperbucket);
        Dump("\tFile offset of sampling information: %d\n", sec.offset);
        Dump("\tEach sample tick corresponds to %.2f msec\n", 1000 * ProfTickToSeconds(sec.tick));
    }
    if (s.head[PH_MCOUNTS])
        Dump("Number of routines with nonzero mcounts: %d\n", s.head[PH_MCOUNTS]);
    if (s.head[PH_BCOUNTS])
        Dump("Number of basic block info entries: %d\n\n", s.head[PH_BCOUNTS]);
    if (s.head[PH_CALLS])
        Dump("Number of call graph tuples: %d\n\n", s.head[PH_CALLS]);
}

// Prints three entries to a row. With covered set it also adds up the address ranges whose counts
// are at least 1, which relies on the entries being in address order.
void DumpCounts(const std::vector<ProfCount> &counts, const char *title, const char *none, bool covered)
{
    Dump("%s", title);
    bool open = false;
    uint64_t run_start = 0;
    uint32_t total = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i % 3 == 0)
            Dump("\n");
        Dump("   (%s,%10I64u)", AddressText(counts[i].address).c_str(), static_cast<uint64_t>(counts[i].count));
        if (!covered)
            continue;
        // A run opens at the first count of 1 or more and is closed by the next count below 1,
        // which includes the -1 of an exit block. Counts 3, 1, 0 at 0x100, 0x110, 0x120 add 0x120
        // - 0x100 = 32.
        if (counts[i].count >= 1 && !open) {
            open = true;
            run_start = counts[i].address;
        } else if (counts[i].count < 1 && open) {
            open = false;
            total += static_cast<uint32_t>(counts[i].address - run_start);
        }
    }
    Dump(counts.empty() ? none : "\n\n");
    if (covered)
        Dump("   Instructions covered: %u\n", total);
}

// The section of sample buffer index: a sampling section, or an
// address-counter section found by walking the headers.
const ProfSection *SampleSection(const ProfState &s, size_t index, int32_t *number)
{
    // The number handed back counts from 1 and starts again in each header. With 2 sampling
    // sections and headers of 3 and 1 sections, index 5 leaves rest 3, passes the first header
    // with rest 0, and gives section 1 of the second header.
    if (index < s.sections.size()) {
        *number = static_cast<int32_t>(index + 1);
        return &s.sections[index];
    }
    size_t rest = index - s.sections.size();
    for (const ProfAcHeader &h : s.ac_headers) {
        if (rest < h.sections.size()) {
            *number = static_cast<int32_t>(rest + 1);
            return &h.sections[rest];
        }
        rest -= h.sections.size();
    }
    return nullptr;
}

// Writes one section's buckets in the element size of the file. It settles how many buckets there
// are, dumps them if asked, checks the file position, then narrows the buffer in place and writes
// it. An index without a section or a buffer writes nothing.
void WriteSamples(ProfWriter &out, ProfState &s, size_t index, bool text_dump)
{
    int32_t number = 0;
    const ProfSection *sec = SampleSection(s, index, &number);
    if (!sec || index >= s.samples.size())
        return;
    std::vector<uint8_t> &buckets = s.samples[index];
    ProfVerbose("      Writing samples");
    const uint64_t computed = ProfBucketCount(*sec);
    const uint64_t held = buckets.size() / 8;
    // Positions past the buffer count as an end too, so the searches below stop even if the
    // all-ones marker is absent.
    auto is_end = [&](uint64_t c) { return c >= held || ProfBucket(buckets, c) == ~0ull; };
    uint64_t c = computed;
    // Normally the marker sits at the computed count and c stays there. Otherwise the nearest
    // marker below is taken, and failing that the first one above. With 10 computed, a marker at 7
    // gives 7; a marker only at 12 sends c down to 0 and then up from 11 to 12. The
    // exact_bucket_count setting skips the search.
    if (!ProfGetSettings().exact_bucket_count) {
        while (!is_end(c) && c != 0)
            --c;
        if (!is_end(c))
            for (c = computed + 1; !is_end(c); ++c) {
            }
    }
    // A buffer shorter than the computed count must not be read past its end.
    if (c > held)
        c = held;
    // The dump has to come before the resize below, since it reads 8-byte buckets. Zero buckets
    // are left out, and each address is low plus bytesperbucket times the index: low 0x1000, 4
    // bytes per bucket and index 3 give 0x100c.
    if (text_dump) {
        Dump("\nSection #%d: %I64d sample buckets covering 0x%I64x to 0x%I64x:\n", number, c, sec->low, sec->high);
        int32_t printed = 0;
        for (uint64_t i = 0; i < c && !is_end(i); ++i) {
            const uint64_t v = ProfBucket(buckets, i);
            if (!v)
                continue;
            Dump(" 0x%I64x:%-6I64u", sec->low + uint64_t(sec->bytesperbucket) * i, v);
            if (++printed % 5 == 0)
                Dump("\n");
        }
        Dump("\n");
    }
    // The section records with their offsets are already in the file, so a difference can only be
    // reported here. It arises when an earlier section wrote a number of buckets other than its
    // computed count.
    if (out.position() != sec->offset)
        gen_warning("Bad sample offset in header (0x%I64x != 0x%x)\n", out.position(), sec->offset);
    // The buffer keeps the narrowed file form afterwards.
    const uint32_t size = sec->bucketsize;
    // Elements wider than 8 bytes need more room than the buffer has, so it grows before the
    // in-place conversion.
    if (size > 8)
        buckets.resize(std::max<uint64_t>(buckets.size(), c * size));
    // From here on the buffer no longer holds 8-byte buckets unless the element size is 8.
    // MergeSamples reads it in the 8-byte form, so merging has to be done before writing.
    ProfResizeElements(buckets.data(), c, 8, size);
    out.write(buckets.data(), c * size, size);
}

// Addresses are pairs here whatever the address size. A block takes 16 bytes plus 12 for each
// destination, so 3 destinations make 52. The count written is the length of the held list, which
// keeps the records in step with it.
void WriteDestinations(ProfWriter &out, const ProfState &s, bool text_dump)
{
    if (text_dump)
        Dump("****************** BLOCK DESTINATIONS ****************\n");
    for (const ProfBlockDestinations &d : s.destinations) {
        if (text_dump) {
            Dump("Block start address: %s\n", AddressText(d.source).c_str());
            Dump("\tType:         %d\n", d.type);
            Dump("\tDestinations: %d\n", d.count);
        }
        out.pair(d.source);
        out.word(d.type);
        out.word(static_cast<uint32_t>(d.destinations.size()));
        for (const ProfDestination &x : d.destinations) {
            if (text_dump)
                Dump("\tDestination address: %s : count: %d\n", AddressText(x.address).c_str(), x.count);
            out.pair(x.address);
            out.word(x.count);
        }
    }
}

} // namespace

// Works in two passes: first the version, header size and section offsets are settled in the
// state, then the file is written front to back. The offsets stand in the section records ahead of
// the samples, so they must be final before the first byte. The state is changed on the way:
// header words, settings, count arrays and sample buffers.
void WriteProfileData(void)
{
    ProfState &s = ProfData();
    ProfSettings &set = ProfGetSettings();
    // The counted parts are written as they are held.
    for (int32_t k = 0; k < 3; ++k)
        s.head[PH_MON_FILES + k] = static_cast<uint32_t>(s.stamps[k].size());
    s.head[PH_SECTIONS] = static_cast<uint32_t>(s.sections.size());
    s.head[PH_CALLS] = static_cast<uint32_t>(s.calls.size());
    uint32_t version = s.head[PH_VERSION];
    // Each wider form needs a minimum version: 5 for 64-bit counts, 6 for wide buckets, 7 for the
    // checksum. The version is only raised, never lowered.
    if (set.wide_counts && version < 5)
        version = 5;
    if (set.wide_buckets && version < 6)
        version = 6;
    // The executable's checksum is stored only when this raises the version to 7; a state already
    // at 7 or above keeps the checksum it holds.
    if (set.checksum_present && version < 7) {
        version = 7;
        s.checksum = set.executable_checksum;
        s.checksum_present = set.checksum_known ? 1 : 0;
    }
    // The version also decides the forms: a version 3 state with wide_buckets becomes 6, and so
    // gets wide counts as well. This must precede the header size, which depends on the count
    // width.
    if (version > 4)
        set.wide_counts = true;
    if (version > 5)
        set.wide_buckets = true;
    s.head[PH_VERSION] = version;
    // Files before version 4 have no address size word, so they can only mean 32 bits.
    if (version < 4)
        s.address_size = 32;
    // The form in which addresses are written in section, count and call records. The object's
    // address size overrides that of the state once set; the header word still carries
    // s.address_size.
    const uint32_t forms = set.object_address_size < 0 ? s.address_size
                                                       : static_cast<uint32_t>(set.object_address_size);
    s.head[PH_HEADER_SIZE] = ProfNarrow32(ProfHeaderSize(s, version, s.address_size, set.wide_counts));
    uint64_t offset = s.head[PH_HEADER_SIZE];
    // Samples follow the header without gaps. With a header of 1000 bytes and a first section of
    // 10 buckets of 4 bytes, the offsets are 1000 and 1040. Each sum is narrowed because the
    // offset field is one 32-bit word.
    for (ProfSection &sec : s.sections) {
        sec.offset = ProfNarrow32(offset);
        offset = ProfNarrow32(offset + uint64_t(ProfBucketCount(sec)) * sec.bucketsize);
    }
    // Address-counter samples continue after the sampling sections, in header order. SampleSection
    // and the write loops below use the same order; changing one alone would make the offsets
    // wrong.
    if (version >= 3)
        for (ProfAcHeader &h : s.ac_headers)
            for (ProfSection &sec : h.sections) {
                sec.offset = ProfNarrow32(offset);
                offset = ProfNarrow32(offset + uint64_t(ProfBucketCount(sec)) * sec.bucketsize);
            }

    const std::string name = ProfProFileName();
    ProfVerbose("   Writing translated data to %s", name.c_str());
    // Never written through a link or into a pipe put in its place: those
    // are refused, not followed or waited on.
    static const OwnOutputWords kProWords = {GEN_MSG_FATAL, "Unable to open .pro file '", "' for output",
                                             GEN_MSG_ERROR, "Error writing to '", "'"};
    OwnOutputFile stream(name, "wb", kProWords);
    if (!stream.is_open())
        return;
    ProfWriter out(stream);
    // Either setting gives the header, the counts and the call graph. Address-counter, sample and
    // destination text needs text_dump.
    const bool dump = set.text_dump || set.count_dump;
    if (dump)
        DumpHeader(s, name);

    // The fixed part is 14 words, 56 bytes. Version 4 adds the address size and version 7 two
    // checksum words, which makes 68 bytes before the stamps.
    for (uint32_t w : s.head)
        out.word(w);
    if (version >= 4)
        out.word(s.address_size);
    if (version >= 7) {
        out.word(s.checksum);
        out.word(s.checksum_present);
    }
    for (const auto &stamps : s.stamps)
        for (uint32_t t : stamps)
            out.word(t);
    for (const ProfSection &sec : s.sections)
        WriteSection(out, sec, forms);
    // Each name takes its full 255-byte field whatever its length, because the records after it
    // are found by position and not by a terminator.
    out.write(s.executable, PROF_NAME_FIELD, 0);
    out.write(s.directory, PROF_NAME_FIELD, 0);
    out.write(s.host, PROF_NAME_FIELD, 0);

    // Merges update only the lists, so the array is rebuilt from the list before it is dumped and
    // written.
    s.mcounts = NewCountInfo(s.call_list, s.head[PH_MCOUNTS]);
    ProfVerbose("      Writing mcounts");
    if (dump)
        DumpCounts(s.mcounts, "\n*********** MCOUNT INFORMATION (address,#calls) ***********\n",
                   "\t<no call count info found>\n", false);
    WriteCounts(out, s.mcounts, forms, set.wide_counts);

    s.bcounts = NewCountInfo(s.block_list, s.head[PH_BCOUNTS]);
    ProfVerbose("      Writing bcounts");
    if (dump)
        DumpCounts(s.bcounts, "\n****** BCOUNT INFORMATION (address,count [-1==exit]) ******\n",
                   "\t<no bcount info found>\n", set.covered_count);
    WriteCounts(out, s.bcounts, forms, set.wide_counts);

    ProfVerbose("      Writing gcounts");
    if (dump) {
        Dump("\n********* CALL GRAPH INFORMATION (frompc,selfpc,calls) *********\n");
        for (size_t i = 0; i < s.calls.size(); ++i) {
            if (i && i % 3 == 0)
                Dump("\n");
            Dump("(%s,%s,%d)  ", AddressText(s.calls[i].frompc).c_str(), AddressText(s.calls[i].selfpc).c_str(),
                 s.calls[i].count);
        }
        if (!s.calls.empty())
            Dump("\n");
        Dump(s.calls.empty() ? "\t<no call graph info found>\n" : "\n\n");
    }
    for (const ProfCall &c : s.calls) {
        out.address(c.frompc, forms);
        out.address(c.selfpc, forms);
        out.word(c.count);
    }

    if (version >= 3) {
        ProfVerbose("      Writing address counts");
        if (set.text_dump)
            Dump("\n************ ADDRESS COUNTER HEADER INFO ***************\n");
        out.word(s.ac_header_count);
        out.word(s.ac_section_total);
        for (const ProfAcHeader &h : s.ac_headers) {
            out.word(h.section_count);
            out.word(h.word2);
            out.write(h.name, sizeof h.name, 0);
            for (const ProfSection &sec : h.sections)
                WriteSection(out, sec, forms);
        }
    }
    // Only the number of blocks goes here; the block records themselves come at the end of the
    // file, after all samples.
    if (version >= 8) {
        if (set.text_dump)
            Dump("\nNumber of blocks with destination info: %d\n\n", static_cast<int32_t>(s.destinations.size()));
        out.word(static_cast<uint32_t>(s.destinations.size()));
    }
    if (set.text_dump)
        Dump("****************** SAMPLING INFORMATION *******************\n");
    for (size_t i = 0; i < s.sections.size(); ++i)
        WriteSamples(out, s, i, set.text_dump);
    if (version >= 3) {
        if (set.text_dump)
            Dump("****************** ADDRESS COUNTER SAMPLES ****************\n");
        for (size_t i = s.sections.size(); i < s.samples.size(); ++i)
            WriteSamples(out, s, i, set.text_dump);
    }
    if (version >= 8)
        WriteDestinations(out, s, set.text_dump);
    stream.close();
}

// ---- merging ----

namespace {

typedef std::list<ProfCount>::iterator CountNode;

// The node after which address belongs, searching forward from start; the
// list's end when start is the end or address lies below it.
CountNode FindCount(std::list<ProfCount> &list, uint64_t address, CountNode start)
{
    // The end of the list thus stands for two cases, an empty list and an address below start, and
    // in both ProfMergeCount puts the new node at the front.
    if (start == list.end() || ProfCompareAddress(address, start->address) < 0)
        return list.end();
    CountNode node = start;
    for (;;) {
        if (ProfCompareAddress(node->address, address) == 0)
            return node;
        // With nodes at 10, 20 and 30 a search for 25 stops at 20, since 30 is greater, and a
        // search for 40 stops at 30, the last node.
        CountNode next = std::next(node);
        if (next == list.end() || ProfCompareAddress(next->address, address) > 0)
            return node;
        node = next;
    }
}

// The sum of two counts; one past the range stays at its end, so that a
// damaged .dbp cannot wrap a count round to a small or negative one.
int64_t AddCount(int64_t a, int64_t b)
{
    int64_t sum;
    // Two values of different sign cannot overflow, so the sign of b alone tells which end of the
    // range was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

} // namespace

// Walks list and input side by side: the cursor only moves forward, so the counts must be in
// ascending address order. Equal addresses are added up, others are inserted in place, which keeps
// the list sorted for the next merge.
void ProfMergeCount(const std::vector<ProfCount> &counts, bool calls)
{
    ProfState &s = ProfData();
    std::list<ProfCount> &list = calls ? s.call_list : s.block_list;
    CountNode cursor = list.begin();
    bool matched = false;
    for (const ProfCount &r : counts) {
        cursor = FindCount(list, r.address, cursor);
        if (cursor != list.end() && ProfCompareAddress(cursor->address, r.address) == 0) {
            matched = true;
            if (calls || r.count != -1)
                cursor->count = AddCount(cursor->count, r.count);
            continue;
        }
        if (cursor == list.end()) {
            // Only addresses ahead of the list's first node may land here. Once a record was
            // matched or inserted behind a node, a lower address means the input is out of order,
            // and inserting it at the front would break the sorting.
            if (matched)
                gen_fatal(1, "Internal error: mergecount");
            cursor = list.insert(list.begin(), r);
        } else {
            matched = true;
            cursor = list.insert(std::next(cursor), r);
        }
        // Kept in step with each insertion; NewCountInfo ends the program if the header word and
        // the list size differ.
        ++s.head[calls ? PH_MCOUNTS : PH_BCOUNTS];
    }
}

std::vector<ProfCall> ProfMergeCallGraph(const std::vector<ProfCall> &a, const std::vector<ProfCall> &b)
{
    std::vector<ProfCall> out;
    // No entry of either input is dropped except by pairing it with one of the other, so the
    // result has at least as many entries as the longer input.
    out.reserve(std::max(a.size(), b.size()));
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // The size tests come before the element accesses, so an exhausted side is never read. The
        // last branch is reached only with equal frompc on both sides: 10:1, 20:2 merged with
        // 20:5, 30:1 gives 10:1, 20:7, 30:1.
        if (i < a.size() && (j == b.size() || a[i].frompc < b[j].frompc)) {
            out.push_back(a[i++]);
        } else if (j < b.size() && (i == a.size() || b[j].frompc < a[i].frompc)) {
            out.push_back(b[j++]);
        } else {
            ProfCall c = a[i++];
            c.count += b[j++].count;
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// The file offset is left out on purpose: it depends on how many records precede the samples and
// may differ between two files of the same layout.
bool SameSection(const ProfSection &x, const ProfSection &y)
{
    return x.low == y.low && x.high == y.high && x.bucketsize == y.bucketsize &&
           x.bytesperbucket == y.bytesperbucket && x.tick.seconds == y.tick.seconds &&
           x.tick.fraction == y.tick.fraction;
}

// Adds the .dbp buckets of one section into the .pro buffer, from the last
// bucket to the first; cap: the .pro keeps 32-bit buckets.
bool MergeSamples(ProfReader &in, const ProfSection &sec, std::vector<uint8_t> &pro, int32_t index, bool wide,
                  bool cap)
{
    std::vector<uint8_t> dbp;
    if (!ProfReadSamples(in, sec, wide, &dbp))
        return false;
    // The shorter buffer sets the limit, so neither is read or written past its end.
    const uint64_t n = std::min(dbp.size(), pro.size()) / 8;
    for (uint64_t k = n; k-- > 0;) {
        const uint64_t d = ProfBucket(dbp, k), p = ProfBucket(pro, k);
        if (d == ~0ull || p == ~0ull)
            continue;  // the end markers
        uint64_t sum = d + p;
        // For example 0xFFFFFFF0 + 0x20 = 0x100000010 does not fit a 32-bit bucket and becomes
        // 0xFFFFFFFF, with a warning.
        if (cap && sum > 0xFFFFFFFFull) {
            gen_warning("section %d: bucket %d overflow, truncating", index, static_cast<int32_t>(k));
            sum = 0xFFFFFFFFull;
        }
        // Skips the store when the .dbp bucket is zero, and also when the 64-bit sum wrapped
        // round, as it is then below p and the old value stays.
        if (p < sum)
            ProfSetBucket(pro, k, sum);
    }
    return true;
}

const char *const layout_warning = "Existing .pro file and .dbp file do not have consistent layout";

// The merge proper; false when it stopped early (the warning given).
bool MergeFrom(ProfReader &in)
{
    ProfState &s = ProfData();
    ProfSettings &set = ProfGetSettings();
    auto layout = [] {
        gen_warning("%s", layout_warning);
        return false;
    };
    auto short_read = [&in] {
        gen_error("Error reading from '%s'", in.name());
        return false;
    };
    uint32_t head[PH_WORDS] = {};
    if (!in.read(head, sizeof head, 4))
        return short_read();
    const uint32_t version = head[PH_VERSION];
    // Version 8 adds block destinations, for which the merge has no step, so it is refused along
    // with unknown versions.
    if (version < 2 || version > 7)
        return layout();
    if (head[PH_MODIFY_TIME] < set.executable_time) {
        gen_warning(".dbp file to be merged is out of date");
        return false;
    }
    const uint32_t address_size = version < 4 ? 32 : in.word();
    if (s.head[PH_VERSION] >= 5)
        set.wide_counts = true;
    uint32_t present = 0;
    if (version >= 7) {
        const uint32_t checksum = in.word();
        present = in.word();
        if (present && set.checksum_known && checksum != set.executable_checksum) {
            gen_warning("Executable checksum mismatch");
            return layout();
        }
    }
    // A reader that failed once stays failed, so this one test covers the single words read above.
    if (in.failed())
        return short_read();
    if (s.address_size != address_size) {
        gen_warning("Incompatible address sizes! (orig files %d, merge data %d)\n",
                    static_cast<int32_t>(s.address_size), static_cast<int32_t>(address_size));
        return layout();
    }
    const char kinds[3] = {'m', 'b', 'g'};
    for (int32_t k = 0; k < 3; ++k) {
        // Tested before the vector is sized, so a count the file cannot hold does not lead to a
        // huge allocation. The stamps are only read past; the state's own stamps do not change.
        if (!in.fits(head[k], 4))
            return short_read();
        std::vector<uint32_t> stamps(head[k]);
        in.read(stamps.data(), 4ull * head[k], 4);
        if (!stamps.empty())
            ProfDataMsg(kinds[k], 0);
    }
    const uint32_t forms = set.object_address_size < 0 ? s.address_size
                                                       : static_cast<uint32_t>(set.object_address_size);
    std::vector<ProfSection> sections;
    if (!ProfReadSections(in, head[PH_SECTIONS], forms, &sections))
        return short_read();
    char names[3][PROF_NAME_FIELD] = {};
    for (auto &n : names)
        in.read(n, PROF_NAME_FIELD, 0);
    if (in.failed())
        return short_read();
    ProfBaseNameField(names[0]);
    // strcmp below needs a terminator inside the field, which a name filling all 255 bytes would
    // lack.
    s.executable[PROF_NAME_FIELD - 1] = 0;
    // Only the executable name is compared, not directory or host. The .dbp may have an older
    // version than the state but not a newer one, and both times must be identical. Equal section
    // counts are required before the loop below indexes both arrays.
    if (std::strcmp(names[0], s.executable) != 0 || version > s.head[PH_VERSION] ||
        head[PH_CREATE_TIME] != s.head[PH_CREATE_TIME] || head[PH_MODIFY_TIME] != s.head[PH_MODIFY_TIME] ||
        head[PH_BYTE_ORDER] != s.head[PH_BYTE_ORDER] || sections.size() != s.sections.size())
        return layout();
    for (size_t i = 0; i < sections.size(); ++i)
        if (!SameSection(sections[i], s.sections[i]))
            return layout();

    // The fractions are in units of 2^-32 seconds, so a carry shows as a sum smaller than either
    // part: 0x80000000 + 0xC0000000 wraps to 0x40000000, that is 0.5 + 0.75 = 1.25. The old
    // fraction is stored over only after the carry test has used it.
    const uint32_t fraction = s.head[PH_RUN_FRACTION] + head[PH_RUN_FRACTION];
    s.head[PH_RUN_SECONDS] += head[PH_RUN_SECONDS] + (fraction < s.head[PH_RUN_FRACTION] ? 1 : 0);
    s.head[PH_RUN_FRACTION] = fraction;

    // The width of the records being read follows the version of the .dbp itself, not the
    // wide_counts setting, which governs what is written.
    const bool wide = version >= 5;
    std::vector<ProfCount> counts;
    if (head[PH_MCOUNTS]) {
        if (!ProfReadCounts(in, head[PH_MCOUNTS], forms, wide, &counts))
            return short_read();
        ProfMergeCount(counts, true);
    }
    if (head[PH_BCOUNTS]) {
        if (!ProfReadCounts(in, head[PH_BCOUNTS], forms, wide, &counts))
            return short_read();
        ProfMergeCount(counts, false);
    }
    if (head[PH_CALLS]) {
        std::vector<ProfCall> calls;
        if (!ProfReadCalls(in, head[PH_CALLS], forms, &calls))
            return short_read();
        s.calls = ProfMergeCallGraph(s.calls, calls);
        // Taken from the merged array, since tuples with equal frompc were joined and the two
        // counts cannot simply be added.
        s.head[PH_CALLS] = static_cast<uint32_t>(s.calls.size());
    }
    std::vector<ProfAcHeader> headers;
    if (version >= 3) {
        const uint32_t h = in.word(), t = in.word();
        if (in.failed())
            return short_read();
        if (h != s.ac_header_count || t != s.ac_section_total)
            return layout();
        if (!ProfReadAcHeaders(in, h, forms, &headers))
            return short_read();
        for (size_t i = 0; i < headers.size(); ++i) {
            const ProfAcHeader &x = headers[i], &y = s.ac_headers[i];
            if (x.section_count == 0 || x.section_count != y.section_count || x.word2 != y.word2 ||
                std::memcmp(x.name, y.name, sizeof x.name) != 0 || x.sections.size() != y.sections.size())
                return layout();
            for (size_t k = 0; k < x.sections.size(); ++k)
                if (!SameSection(x.sections[k], y.sections[k]))
                    return layout();
        }
    }
    // Buckets are limited to 32 bits only if the state will not be written with wide ones, by the
    // setting or by its version.
    const bool cap = !set.wide_buckets && s.head[PH_VERSION] < 6;
    for (size_t i = 0; i < sections.size(); ++i)
        if (i >= s.samples.size() ||
            !MergeSamples(in, sections[i], s.samples[i], static_cast<int32_t>(i), false, cap))
            return short_read();
    // Address-counter buffers follow the sampling ones in s.samples, so slot goes on from there.
    // These are read with 64-bit bucket arithmetic and their sums are not capped.
    size_t slot = sections.size();
    for (const ProfAcHeader &h : headers)
        for (const ProfSection &sec : h.sections) {
            if (slot >= s.samples.size() ||
                !MergeSamples(in, sec, s.samples[slot], static_cast<int32_t>(slot), true, false))
                return short_read();
            ++slot;
        }
    if (version >= 7 && present)
        s.checksum = set.executable_checksum;
    return true;
}

} // namespace

// The result of MergeFrom is not needed here, because each early stop has already given its
// message. The ProfFile closes the stream on every return.
void MergeDbpFile(void)
{
    const std::string name = ProfDbpFileName();
    ProfVerbose("   Reading in %s", name.c_str());
    ProfFile stream(gen_safe_fopen(name.c_str(), ".dbp file (deleted out from under us)", "rb"));
    ProfReader in(stream.get(), name.c_str());
    MergeFrom(in);
}
