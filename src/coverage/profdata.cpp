// The profile-data library's state, settings, primitives, messages and
// reader. The writer and the .dbp merger are in profwrite.cpp.
#include "coverage/profdata.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genviewpath.h"
#include "coverage/profio.h"
#include "target/records/gadr.h"

namespace {

ProfState prof_state;
ProfSettings prof_settings;
std::string pro_file_name;
std::string dbp_file_name;
std::string program_name;
bool message_printed[256];

} // namespace

ProfState &ProfData(void)
{
    return prof_state;
}

ProfSettings &ProfGetSettings(void)
{
    return prof_settings;
}

void ProfSetSettings(const ProfSettings &settings)
{
    prof_settings = settings;
}

void ProfSetProFileName(const char *name)
{
    pro_file_name = name ? name : "";
}

void ProfSetDbpFileName(const char *name)
{
    dbp_file_name = name ? name : "";
}

void ProfSetProgramName(const char *name)
{
    program_name = name ? name : "";
}

const std::string &ProfProFileName(void)
{
    return pro_file_name;
}

const std::string &ProfDbpFileName(void)
{
    return dbp_file_name;
}

void ProfSetSwap(bool on)
{
    prof_settings.swap = on;
}

void ProfSetSwapOn(void)
{
    prof_settings.swap = true;
}

void ProfSetObjectAddressSize(int32_t bits)
{
    prof_settings.object_address_size = bits;
    prof_state.address_size = 32;
    prof_state.call_list.clear();
    prof_state.block_list.clear();
    gadr_set_mode(GADR_MODE_64BIT);
}

// ---- messages ----

void ProfPrintLine(const char *text)
{
    if (prof_settings.log_to_file && prof_settings.log_file) {
        std::fprintf(prof_settings.log_file, "%s\n", text);
        return;
    }
    if (!prof_settings.quiet)
        std::printf("%s\n", text);
}

void ProfVerbose(const char *format, ...)
{
    if (!prof_settings.verbose)
        return;
    char text[255];
    va_list ap;
    va_start(ap, format);
    gen_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ProfPrintLine(text);
}

void ProfDataMsg(char kind, int32_t flag)
{
    const char *name = nullptr;
    switch (kind) {
    case 'i':
        break;
    case 'p':
        name = "DEBUG SERVER";
        break;
    case 'm':
        name = "CALL COUNT";
        break;
    case 'g':
        name = "CALL GRAPH";
        break;
    case 'b':
        name = "CODE COVERAGE";
        break;
    case 's':
        if (flag)
            name = "SAMPLING";
        else
            gen_fatal(1, "Internal error - ProfDataMsg.");
        break;
    default:
        gen_fatal(1, "Internal error - ProfDataMsg.");
    }
    if (!prof_settings.found_messages || message_printed[static_cast<uint8_t>(kind)])
        return;
    message_printed[static_cast<uint8_t>(kind)] = true;
    char text[512];
    if (kind == 'i') {
        gen_snprintf(text, sizeof text, "%s profile data for %s...", flag ? "Adding" : "Creating",
                     program_name.c_str());
    } else {
        char separator = ' ';
        const char *suffix = "";
        if (flag) {
            separator = kind == 'm' || kind == 'g' ? '/' : ' ';
            suffix = kind == 's' ? "" : "SAMPLING ";
        }
        gen_snprintf(text, sizeof text, "   FOUND %s%c%sINFORMATION", name, separator, suffix);
    }
    ProfPrintLine(text);
}

void ProfResetMessages(void)
{
    std::memset(message_printed, 0, sizeof message_printed);
}

// ---- primitives ----

void ProfResizeElements(uint8_t *buffer, uint64_t n, uint32_t from, uint32_t to)
{
    if (!buffer || from == to || n == 0)
        return;
    // With swap on the host is taken to be little-endian: low-order bytes
    // first.
    const bool little = prof_settings.swap;
    if (to > from) {
        for (uint64_t k = n; k-- > 0;) {
            uint8_t value[64] = {};
            std::memcpy(value, buffer + k * from, std::min<uint32_t>(from, 64));
            uint8_t *dst = buffer + k * to;
            std::memset(dst, 0, to);
            if (little)
                std::memcpy(dst, value, from);
            else
                std::memcpy(dst + (to - from), value, from);
        }
    } else {
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t *src = buffer + k * from + (little ? 0 : from - to);
            std::memmove(buffer + k * to, src, to);
        }
    }
}

void ProfBaseNameField(char *field)
{
    field[PROF_NAME_FIELD - 1] = 0;
    const char *base = field;
    for (const char *p = field; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    if (base == field && field[0] && field[1] == ':')
        base = field + 2;
    if (base != field)
        std::memmove(field, base, std::strlen(base) + 1);
}

int32_t ProfCompareAddress(uint64_t a, uint64_t b)
{
    gadr x, y;
    gadr_from_u64(x, a);
    gadr_from_u64(y, b);
    if (gadr_less(x, y))
        return -1;
    if (gadr_less(y, x))
        return 1;
    return 0;
}

double ProfTimeToSeconds(ProfTime t)
{
    return t.seconds + t.fraction * std::ldexp(1.0, -32);
}

ProfTime ProfTimeFromSeconds(double d)
{
    ProfTime t;
    const double whole = std::floor(d);
    t.seconds = static_cast<uint32_t>(static_cast<uint64_t>(whole));
    t.fraction = static_cast<uint32_t>(static_cast<uint64_t>((d - whole) * std::ldexp(1.0, 32)));
    return t;
}

double ProfTickToSeconds(ProfTime t)
{
    if (t.seconds == 0 && t.fraction == 4)
        return 1e-9;
    return ProfTimeToSeconds(t);
}

ProfTime ProfDefaultTick(void)
{
    return ProfTimeFromSeconds(0.01);
}

ProfTime ProfTimeAdd(ProfTime a, ProfTime b)
{
    return ProfTimeFromSeconds(ProfTimeToSeconds(a) + ProfTimeToSeconds(b));
}

uint32_t ProfBucketCount(const ProfSection &s)
{
    const uint32_t span = static_cast<uint32_t>(s.high - s.low);
    return s.bytesperbucket ? static_cast<uint32_t>((static_cast<uint64_t>(span) + s.bytesperbucket - 1) /
                                                    s.bytesperbucket)
                            : 0;
}

uint64_t ProfBucket(const std::vector<uint8_t> &buffer, uint64_t i)
{
    if ((i + 1) * 8 > buffer.size())
        return ~0ull;
    uint64_t v = 0;
    for (int32_t k = 0; k < 8; ++k) {
        const uint8_t b = buffer[i * 8 + (prof_settings.swap ? 7 - k : k)];
        v = v << 8 | b;
    }
    return v;
}

void ProfSetBucket(std::vector<uint8_t> &buffer, uint64_t i, uint64_t value)
{
    if ((i + 1) * 8 > buffer.size())
        return;
    for (int32_t k = 0; k < 8; ++k)
        buffer[i * 8 + (prof_settings.swap ? k : 7 - k)] = static_cast<uint8_t>(value >> (8 * k));
}

std::vector<uint8_t> ProfWidenBuckets32(const uint32_t *buckets, uint64_t n)
{
    std::vector<uint8_t> out;
    if (!buckets)
        return out;
    out.resize((n + 1) * 8);
    for (uint64_t i = 0; i < n; ++i)
        ProfSetBucket(out, i, buckets[i] == 0xFFFFFFFFu ? ~0ull : buckets[i]);
    ProfSetBucket(out, n, ~0ull);
    return out;
}

uint32_t ProfNarrow32(uint64_t value)
{
    if (value > 0xFFFFFFFFull)
        gen_error("Illegal truncation of integer value");
    return static_cast<uint32_t>(value);
}

int32_t ProfSectionRecordSize(uint32_t address_size)
{
    return address_size <= 32 ? 28 : 36;
}

int32_t ProfCountRecordSize(uint32_t address_size, bool wide)
{
    if (address_size <= 32)
        return wide ? 12 : 8;
    return wide ? 16 : 12;
}

int32_t ProfCallRecordSize(uint32_t address_size)
{
    return address_size <= 32 ? 12 : 20;
}

uint64_t ProfHeaderSize(const ProfState &s, uint32_t version, uint32_t address_size, bool wide_counts)
{
    uint64_t size = 56 + 3 * PROF_NAME_FIELD;
    size += 4ull * (uint64_t(s.head[PH_MON_FILES]) + s.head[PH_BMON_FILES] + s.head[PH_GMON_FILES]);
    size += uint64_t(ProfSectionRecordSize(address_size)) * s.head[PH_SECTIONS];
    size += uint64_t(ProfCountRecordSize(address_size, wide_counts)) *
            (uint64_t(s.head[PH_MCOUNTS]) + s.head[PH_BCOUNTS]);
    size += uint64_t(ProfCallRecordSize(address_size)) * s.head[PH_CALLS];
    if (version >= 4)
        size += 4;
    if (version >= 7)
        size += 8;
    if (version >= 3)
        size += 8 + 72ull * s.ac_header_count + uint64_t(ProfSectionRecordSize(address_size)) * s.ac_section_total;
    if (version >= 8)
        size += 4;
    return size;
}

// ---- reading ----

ProfReader::ProfReader(FILE *stream, const char *name) : stream_(stream), name_(name ? name : "")
{
    const long here = std::ftell(stream);
    if (here >= 0 && std::fseek(stream, 0, SEEK_END) == 0) {
        const long end = std::ftell(stream);
        left_ = end > here ? static_cast<uint64_t>(end - here) : 0;
        std::fseek(stream, here, SEEK_SET);
    }
}

bool ProfReader::read(void *buffer, uint64_t bytes, uint32_t unit)
{
    if (failed_ || bytes > left_) {
        failed_ = true;
        return false;
    }
    if (bytes && std::fread(buffer, 1, bytes, stream_) != bytes) {
        failed_ = true;
        return false;
    }
    left_ -= bytes;
    if (prof_settings.swap)
        ProfSwapUnits(static_cast<uint8_t *>(buffer), bytes, unit);
    return true;
}

bool ProfReader::fits(uint64_t count, uint64_t record_size)
{
    if (failed_ || (record_size && count > left_ / record_size)) {
        failed_ = true;
        return false;
    }
    return true;
}

uint32_t ProfReader::word()
{
    uint32_t w = 0;
    read(&w, 4, 4);
    return w;
}

uint64_t ProfReader::pair()
{
    uint32_t w[2] = {};
    read(w, 8, 4);
    return uint64_t(w[0]) | uint64_t(w[1]) << 32;
}

void ProfSwapUnits(uint8_t *buffer, uint64_t bytes, uint32_t unit)
{
    if (unit != 2 && unit != 4 && unit != 8)
        return;
    for (uint64_t at = 0; at + unit <= bytes; at += unit)
        std::reverse(buffer + at, buffer + at + unit);
}

ProfSection ProfReadSection(ProfReader &in, uint32_t address_size)
{
    ProfSection s;
    s.low = in.address(address_size);
    s.high = in.address(address_size);
    s.bucketsize = in.word();
    s.bytesperbucket = in.word();
    s.offset = in.word();
    s.tick.seconds = in.word();
    s.tick.fraction = in.word();
    return s;
}

bool ProfReadSections(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfSection> *out)
{
    out->clear();
    if (!in.fits(count, ProfSectionRecordSize(address_size)))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        out->push_back(ProfReadSection(in, address_size));
    return !in.failed();
}

bool ProfReadCounts(ProfReader &in, uint32_t count, uint32_t address_size, bool wide, std::vector<ProfCount> *out)
{
    out->clear();
    if (!in.fits(count, ProfCountRecordSize(address_size, wide)))
        return false;
    out->resize(count);
    for (ProfCount &c : *out) {
        c.address = in.address(address_size);
        c.count = wide ? static_cast<int64_t>(in.pair()) : static_cast<int32_t>(in.word());
    }
    return !in.failed();
}

bool ProfReadCalls(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfCall> *out)
{
    out->clear();
    if (!in.fits(count, ProfCallRecordSize(address_size)))
        return false;
    out->resize(count);
    for (ProfCall &c : *out) {
        c.frompc = in.address(address_size);
        c.selfpc = in.address(address_size);
        c.count = in.word();
    }
    return !in.failed();
}

bool ProfReadAcHeaders(ProfReader &in, uint32_t count, uint32_t address_size, std::vector<ProfAcHeader> *out)
{
    out->clear();
    if (!in.fits(count, 72))
        return false;
    out->resize(count);
    for (ProfAcHeader &h : *out) {
        h.section_count = in.word();
        h.word2 = in.word();
        in.read(h.name, sizeof h.name, 0);
        if (h.section_count && !ProfReadSections(in, h.section_count, address_size, &h.sections))
            return false;
    }
    return !in.failed();
}

// One section's buckets, widened to 8 bytes and ended by the end marker.
bool ProfReadSamples(ProfReader &in, const ProfSection &s, bool wide_arithmetic, std::vector<uint8_t> *out)
{
    if (s.bytesperbucket == 0)
        gen_fatal(1, "%s is corrupt: bytesperbucket is zero\n", in.name());
    if (s.bucketsize == 0)
        gen_fatal(1, "%s is corrupt: bucketsize is zero\n", in.name());
    uint64_t buckets, bytes;
    if (wide_arithmetic) {
        const uint64_t span = s.high - s.low;
        buckets = span / s.bytesperbucket + (span % s.bytesperbucket != 0);
        bytes = buckets * s.bucketsize;
        if (buckets && bytes / buckets != s.bucketsize) {
            in.fail();
            return false;
        }
    } else {
        buckets = ProfBucketCount(s);
        bytes = ProfNarrow32(buckets * s.bucketsize);
    }
    // The counts come from the file: no more buckets than it holds.
    if (!in.fits(bytes, 1) || !in.fits(buckets, s.bucketsize))
        return false;
    out->assign(std::max<uint64_t>(bytes, (buckets + 1) * 8), 0);
    if (!in.read(out->data(), bytes, s.bucketsize))
        return false;
    ProfResizeElements(out->data(), buckets, s.bucketsize, 8);
    out->resize((buckets + 1) * 8);
    ProfSetBucket(*out, buckets, ~0ull);
    return true;
}

std::list<ProfCount> ProfBuildCountList(const std::vector<ProfCount> &counts)
{
    return std::list<ProfCount>(counts.begin(), counts.end());
}

namespace {

void SortCounts(std::vector<ProfCount> &counts)
{
    std::stable_sort(counts.begin(), counts.end(), [](const ProfCount &a, const ProfCount &b) {
        return ProfCompareAddress(a.address, b.address) < 0;
    });
}

bool ReadInto(ProfReader &in, ProfState &s, int32_t no_block_list)
{
    in.read(s.head, sizeof s.head, 4);
    if (in.failed())
        return false;
    const uint32_t version = s.head[PH_VERSION];
    if (version < 2 || version > 8)
        gen_warning("Incompatible version! (quindale %d, profile data %d)\n", 8, static_cast<int32_t>(version));
    s.address_size = version < 4 ? 32 : in.word();
    if (in.failed())
        return false;
    if (prof_settings.object_address_size < 0)
        prof_settings.object_address_size = static_cast<int32_t>(s.address_size);
    else if (static_cast<uint32_t>(prof_settings.object_address_size) != s.address_size)
        gen_warning("Incompatible address sizes! (object files %d, profile data %d)\n",
                    prof_settings.object_address_size, static_cast<int32_t>(s.address_size));
    const uint32_t forms = static_cast<uint32_t>(prof_settings.object_address_size);
    if (version >= 7) {
        s.checksum = in.word();
        s.checksum_present = in.word();
        if (prof_settings.checksum_known && s.checksum_present && s.checksum != prof_settings.executable_checksum)
            gen_warning("Checksum mismatch in profile data!");
        if (s.checksum_present) {
            prof_settings.executable_checksum = s.checksum;
            prof_settings.checksum_known = true;
        }
    }
    for (int32_t k = 0; k < 3; ++k) {
        const uint32_t n = s.head[PH_MON_FILES + k];
        if (!in.fits(n, 4))
            return false;
        s.stamps[k].assign(n, 0);
        in.read(s.stamps[k].data(), 4ull * n, 4);
    }
    if (!ProfReadSections(in, s.head[PH_SECTIONS], forms, &s.sections))
        return false;
    in.read(s.executable, PROF_NAME_FIELD, 0);
    in.read(s.directory, PROF_NAME_FIELD, 0);
    in.read(s.host, PROF_NAME_FIELD, 0);
    if (in.failed())
        return false;
    ProfBaseNameField(s.executable);
    s.directory[PROF_NAME_FIELD - 1] = 0;
    s.host[PROF_NAME_FIELD - 1] = 0;
    if (!s.directory[0])
        std::strncpy(s.directory, gen_getcwd(), PROF_NAME_FIELD - 1);
    if (!s.host[0]) {
        const char *host = gen_gethostname();
        std::strncpy(s.host, host ? host : "", PROF_NAME_FIELD - 1);
    }
    const bool wide = version > 4;
    if (!ProfReadCounts(in, s.head[PH_MCOUNTS], forms, wide, &s.mcounts))
        return false;
    SortCounts(s.mcounts);
    s.call_list = ProfBuildCountList(s.mcounts);
    if (!ProfReadCounts(in, s.head[PH_BCOUNTS], forms, wide, &s.bcounts))
        return false;
    SortCounts(s.bcounts);
    s.block_list.clear();
    if (no_block_list == 0)
        s.block_list = ProfBuildCountList(s.bcounts);
    if (!ProfReadCalls(in, s.head[PH_CALLS], forms, &s.calls))
        return false;
    s.ac_header_count = s.ac_section_total = 0;
    s.ac_headers.clear();
    if (version >= 3) {
        s.ac_header_count = in.word();
        s.ac_section_total = in.word();
        if (!ProfReadAcHeaders(in, s.ac_header_count, forms, &s.ac_headers))
            return false;
    }
    s.destination_count = version >= 8 ? in.word() : 0;
    if (in.failed())
        return false;
    s.samples.clear();
    for (const ProfSection &sec : s.sections) {
        s.samples.emplace_back();
        if (!ProfReadSamples(in, sec, false, &s.samples.back()))
            return false;
    }
    if (version >= 3) {
        for (const ProfAcHeader &h : s.ac_headers) {
            for (const ProfSection &sec : h.sections) {
                s.samples.emplace_back();
                if (!ProfReadSamples(in, sec, true, &s.samples.back()))
                    return false;
            }
        }
    }
    s.destinations.clear();
    if (!in.fits(s.destination_count, 16))
        return false;
    s.destinations.resize(s.destination_count);
    for (ProfBlockDestinations &d : s.destinations) {
        d.source = in.pair();
        d.type = in.word();
        d.count = in.word();
        if (!in.fits(d.count, 12))
            return false;
        d.destinations.resize(d.count);
        for (ProfDestination &x : d.destinations) {
            x.address = in.pair();
            x.count = in.word();
        }
    }
    return !in.failed();
}

} // namespace

bool ReadProfileData(int32_t no_block_list)
{
    const char *name = pro_file_name.c_str();
    ProfFile stream(gen_vp_fopen(name, "rb"));
    if (!stream) {
        ProfVerbose("Failed to read in %s", name);
        prof_settings.adding = false;
        return false;
    }
    ProfDataMsg('i', prof_settings.adding);
    ProfVerbose("   Reading in %s", name);
    ProfState fresh;
    ProfReader in(stream.get(), name);
    const bool ok = ReadInto(in, fresh, no_block_list);
    stream.reset();
    if (!ok) {
        // A file that ends early is not taken in part.
        ProfVerbose("Failed to read in %s", name);
        prof_settings.adding = false;
        return false;
    }
    prof_state = std::move(fresh);
    return true;
}

// ---- count-record streams ----

namespace {

// Field widths of a count record: address, then count.
void CountRecordFields(uint32_t address_size, bool wide, int32_t *address_bytes, int32_t *count_bytes)
{
    *address_bytes = address_size <= 32 ? 4 : 8;
    *count_bytes = wide ? 8 : 4;
}

void SwapField(uint8_t *p, int32_t n)
{
    std::reverse(p, p + n);
}

uint64_t HostField(const uint8_t *p, int32_t n)
{
    if (n == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void PutHostField(uint8_t *p, int32_t n, uint64_t value)
{
    if (n == 4) {
        const uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(p, &v, 4);
    } else {
        std::memcpy(p, &value, 8);
    }
}

} // namespace

int32_t ProfReadCountRecord(const char *name, FILE *stream, ProfCount *out, bool swap, uint32_t address_size,
                            bool wide)
{
    int32_t a = 0, c = 0;
    CountRecordFields(address_size, wide, &a, &c);
    uint8_t record[16] = {};
    const size_t got = std::fread(record, 1, static_cast<size_t>(a + c), stream);
    if (got == 0)
        return -1;
    if (got < static_cast<size_t>(a + c))
        gen_fatal(1, "Got short read at end of bmon file: %s", name ? name : "");
    if (swap) {
        SwapField(record, a);
        SwapField(record + a, c);
    }
    out->address = HostField(record, a);
    const uint64_t count = HostField(record + a, c);
    out->count = wide ? static_cast<int64_t>(count) : static_cast<int32_t>(static_cast<uint32_t>(count));
    return 0;
}

void ProfWriteCountRecord(const char *name, FILE *stream, const ProfCount &r, bool swap, uint32_t address_size,
                          bool wide)
{
    int32_t a = 0, c = 0;
    CountRecordFields(address_size, wide, &a, &c);
    if (!wide && (r.count < INT32_MIN || r.count > INT32_MAX))
        gen_error("Illegal truncation of integer value");
    uint8_t record[16] = {};
    PutHostField(record, a, r.address);
    PutHostField(record + a, c, static_cast<uint64_t>(r.count));
    if (swap) {
        SwapField(record, a);
        SwapField(record + a, c);
    }
    gen_safe_fwrite(name, record, 1, a + c, stream);
}
