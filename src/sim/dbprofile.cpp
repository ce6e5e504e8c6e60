// PC-sample profile and its .dbp file.
#include "sim/dbprofile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genoutfile.h"
#include "base/gendir.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "sim/blockcov.h"
#include "sim/host_fileio.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"

// Collects weighted PC samples into per-region bucket counts and turns them into a .dbp file
// image. Set-up comes first, then regions, then samples, because both set-up calls empty the
// region list and a region is ignored while no list exists. SimPcSample feeds DBPSampleOnePC,
// which finds the bucket. Writing goes through DbpImage, DbpPath and SaveDbp, whose callers decide
// whether a failure is counted now or the samples wait for another try. One shared profile object
// holds all this state, and pc_sampling_on is derived from it and from the coverage state.
bool pc_sampling_on = false;

namespace {

struct ProfileRegion {
    // One count per bytes_per_bucket bytes of code. DBPSampleOnePC keeps each at or below 2^31 -
    // 1.
    std::vector<uint32_t> buckets;
    uint64_t start;
    uint32_t size;
};

struct ProfileState {
    bool has_list = false;
    bool wide_addresses = false;  // the 64-bit list
    std::vector<ProfileRegion> regions;
    uint32_t bytes_per_bucket = 2;
    // Log2 of bytes_per_bucket, or -1 when that is not 1, 2, 4 or 8 and the bucket index needs a
    // division.
    int32_t shift = 1;
    uint32_t little_endian = 0;
    int32_t clock_rate = 0;
    // Sum of the weights that reached a bucket; samples outside every region or refused by a full
    // bucket are not in it.
    uint32_t total_weight = 0;
    bool bucket_pairs = false;
    bool wide_counts = true;
    bool enabled = true;
    bool files_written = false;
    bool unsaved = false;  // a requested write failed; the samples wait for another
    std::string program;
    std::string out_dir;
};

ProfileState profile;

struct LoadedRange {
    uint64_t start;
    uint32_t size;
};
// Kept apart from profile so that the ranges survive DBPInit and DBPFree and can be added to a
// later profile.
std::vector<LoadedRange> loaded_ranges;

// Seconds and 2^-32 fractions of weight at the clock rate.
void SplitTime(uint32_t weight, int32_t rate, uint32_t *whole, uint32_t *fraction)
{
    // Without a usable rate the raw weight stands in for seconds. Otherwise weight 150 at rate 100
    // gives whole 1 and remainder 50, so fraction (50 << 32) / 100 = 0x80000000. The remainder is
    // below the rate, so the fraction fits 32 bits.
    if (rate <= 0) {
        *whole = weight;
        *fraction = 0;
        return;
    }
    *whole = weight / (uint32_t)rate;
    *fraction = (uint32_t)(((uint64_t)(weight % (uint32_t)rate) << 32) / (uint32_t)rate);
}

void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    // Shifting the bytes out makes the file big-endian on any host. The little_endian flag is only
    // a header word and does not change this order.
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

void PutText(std::vector<uint8_t> &out, const char *text)
{
    // The field is zero-filled and at most 254 characters are copied, so the text stays terminated
    // and the field is 255 bytes long whatever the input. DbpImage counts on that length.
    char field[255] = {};
    std::strncpy(field, text ? text : "", sizeof field - 1);
    out.insert(out.end(), field, field + sizeof field);
}

uint32_t BucketCount(void)
{
    uint32_t n = 0;
    for (const ProfileRegion &r : profile.regions)
        n += (uint32_t)r.buckets.size();
    return n;
}

// The whole file image.
std::vector<uint8_t> DbpImage(void)
{
    const bool v4 = profile.wide_addresses;
    const uint32_t n = (uint32_t)profile.regions.size();
    const uint32_t pairs = profile.bucket_pairs ? BucketCount() : 0;
    // This sum must match what is emitted below: 14 header words (56), one extra word in version
    // 4, 9 or 7 words per region, three 255-byte texts (765), 3 or 2 words per pair, and two
    // closing words in version 4. One region without pairs gives 56 + 28 + 765 = 849, or 869 in
    // version 4. Adding a field without changing the sum would shift every region's data offset.
    const uint32_t data_offset = v4 ? 56 + 4 + 36 * n + 765 + 12 * pairs + 8
                                    : 56 + 28 * n + 765 + 8 * pairs;
    uint32_t whole = 0, fraction = 0;
    SplitTime(profile.total_weight, profile.clock_rate, &whole, &fraction);
    const uint32_t mtime = HostModTime(profile.program.c_str());

    std::vector<uint8_t> out;
    for (uint32_t w : {0u, 0u, 0u, n, 0u, pairs, 0u, v4 ? 4u : 2u, data_offset, mtime, mtime,
                       profile.little_endian, whole, fraction})
        Put32(out, w);
    if (v4)
        Put32(out, 64);

    uint32_t sample_whole = 0, sample_fraction = 0;
    // The time one unit of weight stands for, repeated in every region entry so that counts can be
    // turned into seconds.
    SplitTime(1, profile.clock_rate, &sample_whole, &sample_fraction);
    const uint32_t count_bytes = profile.wide_counts ? 4 : 2;
    uint32_t offset = data_offset;
    for (const ProfileRegion &r : profile.regions) {
        const uint64_t end = r.start + r.size;
        if (v4) {
            Put32(out, (uint32_t)r.start);
            Put32(out, (uint32_t)(r.start >> 32));
            Put32(out, (uint32_t)end);
            Put32(out, (uint32_t)(end >> 32));
        } else {
            Put32(out, (uint32_t)r.start);
            Put32(out, (uint32_t)end);
        }
        Put32(out, count_bytes);
        Put32(out, profile.bytes_per_bucket);
        Put32(out, offset);
        Put32(out, sample_whole);
        Put32(out, sample_fraction);
        // Region data lies back to back in list order, the order the last loop writes it. With
        // 4-byte counts, a first region of 8 buckets puts the second region's data 32 bytes after
        // data_offset.
        offset += (uint32_t)r.buckets.size() * count_bytes;
    }

    char cwd[1024];
    HostGetCwd(cwd, sizeof cwd);
    char host[256];
    HostGetHostName(host, sizeof host);
    PutText(out, profile.program.c_str());
    PutText(out, cwd);
    PutText(out, host);

    if (pairs) {
        for (const ProfileRegion &r : profile.regions) {
            const uint64_t step = r.size / r.buckets.size();
            for (size_t i = 0; i < r.buckets.size(); ++i) {
                const uint64_t address = r.start + i * step;
                Put32(out, (uint32_t)address);
                if (v4)
                    Put32(out, (uint32_t)(address >> 32));
                Put32(out, r.buckets[i]);
            }
        }
    }
    if (v4) {
        Put32(out, 0);
        Put32(out, 0);
    }
    for (const ProfileRegion &r : profile.regions) {
        for (uint32_t count : r.buckets) {
            if (profile.wide_counts) {
                Put32(out, count);
            } else {
                // Narrow counts saturate instead of wrapping: 70000 is written as 65535. The
                // bucket in memory and the total weight in the header keep their full values.
                const uint32_t c = count > 0xFFFF ? 0xFFFF : count;
                out.push_back((uint8_t)(c >> 8));
                out.push_back((uint8_t)c);
            }
        }
    }
    return out;
}

// The .dbp path: the given name or the program's with suffix "dbp", as a
// base name in the output directory.
std::string DbpPath(const char *name)
{
    char *derived = name ? nullptr : gen_basename_replace_suffix(profile.program.c_str(), "dbp");
    const char *chosen = name ? name : derived;
    const char *tail = gen_basename(chosen);
    // The name is copied before derived is freed, since tail may point into it.
    const std::string base = tail ? tail : "";
    gen_free_hook(derived);
    if (profile.out_dir.empty())
        return base;
    char *joined = gen_path_join(profile.out_dir.c_str(), base.c_str());
    std::string path = joined;
    gen_free_hook(joined);
    return path;
}

// A profile that cannot be saved is lost: standard error says so, and so
// does a connected debugger, whose user would not see standard error.
void ReportLostProfile(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
    DbservPrintf("%s", text);
}

} // namespace

void UpdatePcSampling(void)
{
    // A clock rate of 0 means no profiling even with a list. Any code that changes has_list,
    // enabled or clock_rate must call this function afterwards, or the core goes on with a stale
    // flag.
    const bool profiling = profile.has_list && profile.enabled && profile.clock_rate != 0;
    pc_sampling_on = profiling || CoverageRegionsBound();
}

void DBPInit(const char *path, int32_t bytes_per_bucket, int32_t clock_rate, int32_t bucket_pairs)
{
    profile.clock_rate = clock_rate;
    // A null path changes the clock rate alone; the regions, counts and program stay.
    if (!path) {
        UpdatePcSampling();
        return;
    }
    // Samples a failed write kept are dropped unsaved.
    if (profile.unsaved) {
        // SimWriteProfileBuffers put off counting its failure while a retry was possible. The
        // samples go now, so it is counted here.
        profile.unsaved = false;
        gen_output_failed();
    }
    profile.regions.clear();
    profile.has_list = false;
    // Every set-up returns to 32-bit addresses, so Enable64BitProfile has to come after DBPInit.
    profile.wide_addresses = false;
    profile.files_written = false;
    profile.little_endian = bytes_per_bucket < 0 ? 1 : 0;
    if (bytes_per_bucket < 0)
        bytes_per_bucket = -bytes_per_bucket;
    switch (bytes_per_bucket) {
    case 1: profile.shift = 0; break;
    case 2: profile.shift = 1; break;
    case 4: profile.shift = 2; break;
    case 8: profile.shift = 3; break;
    default:
        std::fprintf(stderr, "DBPInit: unexpected bytes per bucket: %d\n", bytes_per_bucket);
        // An unsupported size leaves the profile without a list, so regions and samples are
        // ignored. Should Enable64BitProfile then create the list, shift -1 selects division, and
        // a size of 0 is stored as 1 to keep the divisor nonzero.
        profile.shift = -1;
        profile.bytes_per_bucket = bytes_per_bucket == 0 ? 1 : (uint32_t)bytes_per_bucket;
        UpdatePcSampling();
        return;
    }
    profile.bytes_per_bucket = (uint32_t)bytes_per_bucket;
    profile.total_weight = 0;
    profile.has_list = true;
    profile.program = path;
    profile.bucket_pairs = bucket_pairs != 0;
    UpdatePcSampling();
}

void Enable64BitProfile(void)
{
    // Regions added before the switch are lost and must be added again; the clock rate, bucket
    // size and total weight are left alone.
    profile.regions.clear();
    profile.has_list = true;
    profile.wide_addresses = true;
    UpdatePcSampling();
}

bool ProfileExists(void)
{
    return profile.has_list;
}

bool DBPActive(void)
{
    return profile.has_list;
}

void DBPSetEnabled(bool on)
{
    profile.enabled = on;
    // Switched on again, the profile is written once more at the end.
    if (on)
        profile.files_written = false;
    UpdatePcSampling();
}

void DBPAddRegion(uint64_t start, uint32_t size)
{
    // Refusing empty regions gives each region at least one bucket, which DbpImage relies on when
    // it divides by the bucket count.
    if (!profile.has_list || size == 0)
        return;
    // Rounded up so that a partial last bucket has a place: 10 bytes at 4 per bucket give (10 + 3)
    // / 4 = 3 buckets.
    const uint64_t buckets = ((uint64_t)size + profile.bytes_per_bucket - 1) / profile.bytes_per_bucket;
    if (!profile.wide_addresses)
        start = (uint32_t)start;
    profile.regions.push_back({std::vector<uint32_t>(buckets, 0), start, size});
}

void DBPForgetLoadedRanges(void)
{
    loaded_ranges.clear();
}

void DBPNoteLoadedRange(uint64_t start, uint32_t size)
{
    loaded_ranges.push_back({start, size});
}

void DBPAddLoadedRanges(void)
{
    // Needs an existing list, or DBPAddRegion ignores each range. The ranges stay noted, so a
    // second call would add the same regions again.
    for (const LoadedRange &r : loaded_ranges)
        DBPAddRegion(r.start, r.size);
}

void DBPSampleOnePC(uint64_t pc, int32_t weight)
{
    if (!profile.has_list || profile.clock_rate == 0)
        return;
    if (weight < 0) {
        std::fprintf(stderr, "DBPSampleOnePC(0x%08" PRIx64 ", %d): negative weight\n", pc, weight);
        return;
    }
    if (!profile.wide_addresses)
        pc = (uint32_t)pc;
    for (ProfileRegion &r : profile.regions) {
        // A PC below the region wraps to a huge offset, so the one comparison with size rejects
        // both sides. In 32-bit mode, PC 0x0FFC against start 0x1000 gives 0xFFFFFFFC. Where
        // regions overlap, the first in the list takes the sample.
        const uint64_t offset = profile.wide_addresses ? pc - r.start : (uint32_t)(pc - r.start);
        if (offset >= r.size)
            continue;
        const uint64_t index =
            profile.shift >= 0 ? offset >> profile.shift : offset / profile.bytes_per_bucket;
        uint32_t &bucket = r.buckets[index];
        // A count that would pass 2^31 - 1 stays as it is.
        const int32_t updated = (int32_t)(bucket + (uint32_t)weight);
        // A sum past 2^31 - 1 turns negative as int32_t and so is below any accepted weight. A
        // bucket at 0x7FFFFFFF given weight 1 becomes 0x80000000, and the sample is dropped from
        // the total as well.
        if (weight > updated)
            return;
        bucket = (uint32_t)updated;
        profile.total_weight += (uint32_t)weight;
        return;
    }
}

void DBPSample(uint32_t pc, int32_t weight)
{
    DBPSampleOnePC(pc, weight);
}

void DBPSamplePcs32(const uint32_t *pcs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        DBPSampleOnePC(pcs[i], 1);
}

void DBPSamplePcs64(const uint64_t *pcs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        DBPSampleOnePC(pcs[i], 1);
}

void SetProfileLittleEndian(bool little)
{
    profile.little_endian = little ? 1 : 0;
}

void SetDbpCountWidth(int32_t wide)
{
    // Affects only how DbpImage writes the counts. Buckets are 32 bits wide in memory, so the
    // width may change at any time before the write.
    profile.wide_counts = wide != 0;
}

void SetProfileOutputDir(const char *dir)
{
    profile.out_dir = dir ? dir : "";
}

namespace {

// Writes the profile to the file name gives (see WriteDbpFile); a failure
// is told, with the file's name and the system's reason, but not counted:
// the caller counts a profile it gives up.
bool SaveDbp(const char *name)
{
    const std::vector<uint8_t> image = DbpImage();
    const std::string path = DbpPath(name);
    // Through the host layer, which makes a run directory that does not
    // exist yet instead of losing the profile.
    std::string why;
    const int32_t fd = HostCreat(path.c_str(), 0666, &why);
    if (fd < 0) {
        ReportLostProfile(("Unable to open " + gen_excerpt(path.c_str()) + " for writing: " + why).c_str());
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < image.size()) {
        const int32_t n = HostWrite(fd, image.data() + done, (uint32_t)(image.size() - done));
        // An interrupted write is retried and a short one continues from done. A result of 0 is
        // treated as an I/O error, since retrying it could loop forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    // Closing can report an error the writes did not, so it also decides success; an earlier write
    // error is kept as the reason.
    if (HostClose(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ReportLostProfile(("Unable to write .dbp file " + gen_excerpt(path.c_str()) + ": " +
                           std::strerror(err)).c_str());
        return false;
    }
    return true;
}

} // namespace

bool WriteDbpFile(const char *name)
{
    if (!profile.has_list)
        return false;
    // This call settles the samples' fate: they are saved or the loss is counted below. Leaving
    // the flag set would let DBPInit count the same loss again.
    profile.unsaved = false;
    if (SaveDbp(name))
        return true;
    gen_output_failed();
    return false;
}

void DBPFree(void)
{
    profile.regions.clear();
    profile.has_list = false;
    UpdatePcSampling();
}

void DBPClearBuckets(void)
{
    for (ProfileRegion &r : profile.regions)
        std::fill(r.buckets.begin(), r.buckets.end(), 0u);
    // Reset together with the buckets, because the total in the header is the sum of the counts.
    // The regions stay, so sampling goes on.
    profile.total_weight = 0;
}

int32_t SimWriteProfileBuffers(uint32_t /*pid*/, uint32_t flags)
{
    if (!profile.has_list || profile.clock_rate == 0)
        return 0;
    // Samples that could not be saved are kept for another try, at the
    // latest when the run ends: only a profile finally lost counts.
    if (flags & 2) {
        // Writing comes before clearing, so flags 3 saves and then restarts the counts, and a
        // failed save returns before anything is cleared.
        if (!SaveDbp(nullptr)) {
            profile.unsaved = true;
            return 0;
        }
        profile.unsaved = false;
    }
    if (flags & 1)
        DBPClearBuckets();
    return 1;
}

void FinishProfileFiles(void)
{
    const bool coverage = CoverageRegionsExist();
    if (profile.files_written || !profile.has_list)
        return;
    // Worked out the same way SaveDbp does for a null name, so it is the path of the file just
    // written and can be moved below.
    const std::string written = DbpPath(nullptr);
    const bool ok = WriteDbpFile(nullptr);
    // The profile is dropped even when the write failed. The program name survives DBPFree and is
    // still needed for the move.
    DBPFree();
    profile.files_written = true;
    const char *covpath = sim_state.opts.covpath;
    if (ok && coverage && covpath && *covpath) {
        char *base = gen_basename_replace_suffix(profile.program.c_str(), "dbp");
        char *target = gen_path_join(covpath, gen_basename(base));
        // Moved, not copied through whatever stands at the name there,
        // into a coverage directory made first where it does not exist yet
        // (as the cov command makes it).
        std::string why;
        bool moved = HostMakeDirectory(covpath, &why) == 0;
        if (moved)
            moved = gen_own_file_move(written.c_str(), target, &why);
        else
            gen_output_failed();
        if (!moved)
            ReportLostProfile(("Unable to move .dbp file " + gen_excerpt(written.c_str()) + " to " +
                               gen_excerpt(target) + ": " + why).c_str());
        gen_free_hook(target);
        gen_free_hook(base);
    }
}

void SimPcSample(uint32_t pc, uint32_t weight)
{
    // The enabled switch is tested here and not in DBPSampleOnePC, so samples passed in directly
    // are counted regardless of it. Coverage is marked whether or not profiling is enabled.
    if (profile.enabled)
        DBPSampleOnePC(pc, (int32_t)weight);
    MarkCoverageWord(pc);
}
