// Single-file bundles: reading, extracting and writing, with their CRC-32.
#include "tracefile/file_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "tracefile/trace_stream.h"

namespace {

// Marker that ends the header of a 1002 bundle, directly before the member data. The array has no
// terminating NUL, so it is written and compared with an explicit length of 10.
const char kDescriptionEnd[10] = {'F', 'i', 'l', 'e', 'B', 'u', 'n', 'd', 'l', 'e'};

// Reads n bytes, least significant first, n being at most 8. The loop starts at the last byte: 34
// 12 gives 0x12, then 0x1234. A short read returns false and leaves *v untouched, which is why
// callers start their values at 0.
bool ReadLE(FILE *f, uint64_t *v, int n)
{
    uint8_t b[8];
    if (fread(b, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
        return false;
    *v = 0;
    for (int i = n - 1; i >= 0; --i)
        *v = *v << 8 | b[i];
    return true;
}

// Counterpart of ReadLE: 0x1234 with n = 2 is written as 34 12. Bits above the low n bytes are
// dropped without an error, so the caller must choose a width that holds the value.
bool WriteLE(FILE *f, uint64_t v, int n)
{
    uint8_t b[8];
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return fwrite(b, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}

bool SeekTo(FILE *f, uint64_t offset)
{
    // Offsets come from the file. One above INT64_MAX would turn negative in the cast, so it is
    // refused first.
    return offset <= INT64_MAX && gen_fseek64(f, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

uint64_t FileSizeOf(FILE *f)
{
    gen_statbuf st;
    // Failure is reported as size 0, which makes the later range checks refuse every non-empty
    // member.
    if (gen_fstat64(fileno(f), &st) != 0 || st.size < 0)
        return 0;
    return static_cast<uint64_t>(st.size);
}

// Rounds down, so 1 of 3 gives 33. An empty whole counts as finished and gives 100, which also
// avoids dividing by zero.
int32_t Percent(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return 100;
    // Sizes come from the file: keep the product inside 64 bits.
    if (part > UINT64_MAX / 100)
        return static_cast<int32_t>(part / (whole / 100 ? whole / 100 : 1));
    return static_cast<int32_t>(part * 100 / whole);
}

// The list ends with a null pointer; a null list excludes nothing.
bool Excluded(const char *name, const char *const *excluded)
{
    for (; excluded && *excluded; ++excluded) {
        if (gen_strequal(name, *excluded))
            return true;
    }
    return false;
}

// Member names come from the file and become paths: only plain base names.
bool PlainMemberName(const char *name)
{
    return name && *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           !strchr(name, '/') && !strchr(name, '\\');
}

// Creates (or with overwrite truncates) a member's target, never through a
// symbolic link. -1 on failure.
int32_t CreateTarget(const std::string &path, bool overwrite)
{
    // Without overwrite, O_EXCL makes the open fail if the target has appeared since the caller
    // checked for it, so an existing file is not replaced.
    int32_t flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    return gen_raw_open(path.c_str(), flags, 0666);
}

bool WriteAll(int32_t fd, const char *data, uint64_t n)
{
    // gen_write may accept fewer bytes than asked, so the loop continues from where it stopped. A
    // result of 0 counts as failure, since retrying it could loop forever.
    while (n) {
        int64_t w = gen_write(fd, data, n);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<uint64_t>(w);
    }
    return true;
}

}  // namespace

// Builds the table for a CRC that takes the low bit first, from the polynomial written high bit
// first: each index is bit-reversed, shifted through eight steps, and the result reversed back.
// Entry 1 becomes 0x77073096.
BundleCrc32::BundleCrc32()
{
    auto reflect = [](uint32_t v, int bits) {
        uint32_t r = 0;
        for (int i = 0; i < bits; ++i)
            if (v & (1u << i))
                r |= 1u << (bits - 1 - i);
        return r;
    };
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = reflect(i, 8) << 24;
        for (int k = 0; k < 8; ++k)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
        table_[i] = reflect(reg, 32);
    }
}

// Takes and returns the raw register, so a member can be fed piece by piece. Callers start with
// 0xFFFFFFFF and store the register without the usual final inversion: "123456789" leaves
// 0x340BC6D9, the complement of the common CRC-32 value 0xCBF43926. Reader and writer must keep
// agreeing on this.
uint32_t BundleCrc32::Update(uint32_t reg, const void *data, uint64_t n) const
{
    const auto *p = static_cast<const uint8_t *>(data);
    for (uint64_t i = 0; i < n; ++i)
        reg = (reg >> 8) ^ table_[(reg ^ p[i]) & 0xFF];
    return reg;
}

// Looks only at the format number and the data base. WriteFileBundle leaves the base at 0 until
// the header is complete, so a bundle abandoned before that point is not recognized.
bool IsFileBundle(const char *name)
{
    FILE *f = name ? gen_fopen(name, "rb") : nullptr;
    if (!f)
        return false;
    uint64_t format = 0;
    uint64_t base = 0;
    bool ok = ReadLE(f, &format, 4) &&
              ((format == BUNDLE_FORMAT_1001 && ReadLE(f, &base, 4) && base != 0) ||
               (format == BUNDLE_FORMAT_1002 && ReadLE(f, &base, 8) && base != 0));
    gen_fclose(f);
    return ok;
}

// With opened non-null, failure is reported through it and the object stays usable but empty; with
// null, failure goes to PERROR_EXIT. The header fields are set only once the whole header has been
// read. A file left open by a failed header read is closed by the destructor.
FileBundle::FileBundle(const char *name, bool *opened)
{
    if (opened)
        *opened = false;
    if (!name) {
        if (opened)
            return;
        PERROR_EXIT(1, "Bad bundle name");
    }
    name_ = gen_strdup(name);
    file_ = gen_fopen(name, "rb");
    uint64_t format = 0;
    uint64_t base = 0;
    uint64_t count = 0;
    const bool read = file_ && ReadLE(file_, &format, 4);
    // Base and count have the same width: 4 bytes in format 1001, 8 in 1002. The directory
    // therefore starts at 4 + 4 + 4 = 12 or 4 + 8 + 8 = 20, the offsets used by the seeks below.
    // Width 0 marks an unknown format.
    const int width = format == BUNDLE_FORMAT_1001 ? 4 : format == BUNDLE_FORMAT_1002 ? 8 : 0;
    if (!read || !width || !ReadLE(file_, &base, width) || !ReadLE(file_, &count, width)) {
        if (opened)
            return;  // format 0: every member lookup fails
        PERROR_EXIT(1, "Bad bundle: %s", name);
    }
    format_ = static_cast<uint32_t>(format);
    data_base_ = base;
    count_ = count;
    file_size_ = FileSizeOf(file_);
    if (opened)
        *opened = true;
}

FileBundle::~FileBundle()
{
    gen_free_hook(name_);
    if (file_)
        gen_fclose(file_);
}

// Scans the directory from its start on each call, and the first entry with a matching name
// decides. The stream is opened from the bundle's path with an absolute offset, not from file_.
// Null means not found, a damaged directory or a member outside the file.
BundledFileStream *FileBundle::OpenMember(const char *member)
{
    if (format_ != BUNDLE_FORMAT_1001 && format_ != BUNDLE_FORMAT_1002)
        return nullptr;  // only a bundle opened without its whole header
    const int width = format_ == BUNDLE_FORMAT_1001 ? 4 : 8;
    if (!SeekTo(file_, format_ == BUNDLE_FORMAT_1001 ? 12 : 20))
        return nullptr;
    for (uint64_t i = 0; i < count_; ++i) {
        char *name = nullptr;
        if (ReadBundleString(file_, &name) < 0)
            return nullptr;  // the directory ends early
        bool found = gen_strequal(name, member);
        gen_free_hook(name);
        uint64_t size = 0;
        uint64_t offset = 0;
        // Size and offset are read even for entries that don't match, because that moves the file
        // position to the next entry.
        if (!ReadLE(file_, &size, width) || !ReadLE(file_, &offset, width))
            return nullptr;
        if (!found)
            continue;
        // A member that lies beyond the file is not a member.
        uint64_t base = data_base_ + offset;
        // The first test catches wrap-around in the sum, the second keeps the subtraction from
        // wrapping. With a file of 100 bytes, base 60 and offset 30, a size of 10 passes and 11 is
        // refused.
        if (base < data_base_ || base > file_size_ || size > file_size_ - base)
            return nullptr;
        return BundledFileStream::Open(name_, base, size);
    }
    return nullptr;
}

// Prepares the directory prefix and one piece buffer, then hands over to the method for the
// format. Listener and verify have an effect only for format 1002; the 1001 path reports no
// progress and checks no CRC.
bool FileBundle::Extract(const char *directory, const char *const *excluded, bool overwrite,
                         FileBundlerListener *listener, bool verify)
{
    if (!file_ || !directory)
        return false;
    std::string dir = directory;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    auto *buffer = static_cast<char *>(gen_calloc_hook(BUNDLE_PIECE, 1));
    if (!buffer)
        return false;
    bool ok = false;
    if (format_ == BUNDLE_FORMAT_1001)
        ok = Extract1001(dir.c_str(), excluded, overwrite, buffer);
    else if (format_ == BUNDLE_FORMAT_1002)
        ok = Extract1002(dir.c_str(), excluded, overwrite, listener, verify, buffer);
    gen_free_hook(buffer);
    return ok;
}

namespace {

// One directory entry of a 1002 bundle. The name is allocated by ReadBundleString and freed at the
// end of Extract1002. A time of 0 means none is recorded, and the bundle's own time is used.
struct ExtractEntry {
    char *name = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t time = 0;
    bool excluded = false;
};

// Copies size bytes from the bundle's position to fd (none: only read),
// advancing the CRC register; progress after each piece.
bool CopyMember(FILE *from, int32_t fd, uint64_t size, char *buffer, const BundleCrc32 *crc,
                uint32_t *reg, const std::function<bool(uint64_t)> &piece_done)
{
    // A member of size 0 succeeds without reading anything or calling piece_done. When crc is
    // given, reg must be too. A false from piece_done stops the copy and is returned as failure,
    // just like an I/O error.
    uint64_t done = 0;
    while (done < size) {
        uint64_t n = size - done < uint64_t{BUNDLE_PIECE} ? size - done : uint64_t{BUNDLE_PIECE};
        if (fread(buffer, 1, n, from) != n)
            return false;
        if (fd >= 0 && !WriteAll(fd, buffer, n))
            return false;
        if (crc)
            *reg = crc->Update(*reg, buffer, n);
        done += n;
        if (piece_done && !piece_done(n))
            return false;
    }
    return true;
}

// Same range test as in OpenMember, including the guard against a wrapping sum.
bool MemberInFile(uint64_t data_base, uint64_t offset, uint64_t size, uint64_t file_size)
{
    uint64_t base = data_base + offset;
    return base >= data_base && base <= file_size && size <= file_size - base;
}

}  // namespace

// Walks the directory and copies each member as its entry is read, so the file position jumps
// between directory and data. The first failure ends the extraction; members already written stay
// in place.
bool FileBundle::Extract1001(const char *dir, const char *const *excluded, bool overwrite,
                             char *buffer)
{
    if (!SeekTo(file_, 12))
        return false;
    for (uint64_t i = 0; i < count_; ++i) {
        char *name = nullptr;
        uint64_t size = 0;
        uint64_t offset = 0;
        if (ReadBundleString(file_, &name) < 0 || !ReadLE(file_, &size, 4) ||
            !ReadLE(file_, &offset, 4)) {
            gen_free_hook(name);
            return false;
        }
        // Start of the next directory entry, saved because copying the data moves the position.
        // The seek at the end of the loop body returns here.
        int64_t next = gen_ftell64(file_);
        bool ok = true;
        // An excluded member is skipped before its name is examined, so an unusable name matters
        // only if the member would be written.
        if (!Excluded(name, excluded)) {
            std::string target = std::string(dir) + (name ? name : "");
            if (!PlainMemberName(name)) {
                gen_error("Bundle %s names a member \"%s\" that is not a plain file name\n", name_,
                          name ? name : "");
                ok = false;
            } else if (gen_file_size(target.c_str()) == -1 || overwrite) {
                int32_t fd = CreateTarget(target, overwrite);
                ok = fd >= 0 && MemberInFile(data_base_, offset, size, file_size_) &&
                     SeekTo(file_, data_base_ + offset) &&
                     CopyMember(file_, fd, size, buffer, nullptr, nullptr, nullptr);
                // Some file systems report a failed write only at close, so its result counts too.
                if (fd >= 0 && close(fd) != 0)
                    ok = false;
            }
        }
        gen_free_hook(name);
        if (!ok || next < 0 || !SeekTo(file_, static_cast<uint64_t>(next)))
            return false;
    }
    return true;
}

// Reads the whole directory first, then the optional time and CRC tables that follow it, and only
// then the data. Knowing all sizes up front gives the total for overall progress. Failures set a
// flag instead of returning once names have been allocated, so that the cleanup at the end runs.
bool FileBundle::Extract1002(const char *dir, const char *const *excluded, bool overwrite,
                             FileBundlerListener *listener, bool verify, char *buffer)
{
    gen_statbuf st;
    if (gen_stat64(name_, &st) != 0)
        return false;
    const uint64_t bundle_time = static_cast<uint64_t>(st.mtime);
    // Every entry takes at least 18 bytes of the file.
    if (!SeekTo(file_, 20) || count_ > (file_size_ > 20 ? (file_size_ - 20) / 18 : 0))
        return false;
    std::vector<ExtractEntry> entries(count_);
    bool failed = false;
    uint64_t total = 0;
    for (auto &e : entries) {
        if (ReadBundleString(file_, &e.name) < 0 || !ReadLE(file_, &e.size, 8) ||
            !ReadLE(file_, &e.offset, 8)) {
            failed = true;
            break;
        }
        e.excluded = Excluded(e.name, excluded);
        // Excluded members may still be read for their CRC, but they don't count towards overall
        // progress.
        if (!e.excluded)
            total += e.size;
    }
    std::vector<uint32_t> crcs;
    if (!failed) {
        int64_t at = gen_ftell64(file_);
        uint64_t cur = at < 0 ? UINT64_MAX : static_cast<uint64_t>(at);
        // The time table is read only if 8 bytes per member fit between the directory and the
        // data. Otherwise the times stay 0 and the bundle's time is used. A failed position query
        // becomes UINT64_MAX, which fails the comparison.
        if (cur <= data_base_ && count_ <= (data_base_ - cur) / 8) {
            for (auto &e : entries)
                if (!ReadLE(file_, &e.time, 8))
                    failed = true;
            at = gen_ftell64(file_);
            cur = at < 0 ? UINT64_MAX : static_cast<uint64_t>(at);
        }
        if (verify) {
            // The order matters: the room for the marker is checked before fgetc consumes it, and
            // that check keeps the subtraction from wrapping. With cur 100 and base 109, (109 -
            // 100 - 1) / 4 = 2 CRCs fit. Without a usable table, extraction goes on without
            // verification.
            if (cur == UINT64_MAX || data_base_ < cur + 1 || fgetc(file_) != 0xFF ||
                count_ > (data_base_ - cur - 1) / 4) {
                verify = false;
            } else {
                crcs.resize(count_);
                for (auto &c : crcs) {
                    uint64_t v = 0;
                    if (!ReadLE(file_, &v, 4))
                        verify = false;
                    c = static_cast<uint32_t>(v);
                }
            }
        }
    }
    BundleCrc32 crc;
    uint64_t handled = 0;
    for (size_t i = 0; i < entries.size() && !failed; ++i) {
        const ExtractEntry &e = entries[i];
        // With verify, an excluded member is still read through with fd -1, to check its CRC
        // without creating a file.
        if (e.excluded && !verify)
            continue;
        const bool check_only = e.excluded;
        std::string target = std::string(dir) + e.name;
        if (!check_only && !PlainMemberName(e.name)) {
            gen_error("Bundle %s names a member \"%s\" that is not a plain file name\n", name_,
                      e.name);
            failed = true;
            break;
        }
        // Existing files that are kept are not verified either, and their size stays in total, so
        // overall progress may remain below 100 until the closing call.
        if (!check_only && gen_file_size(target.c_str()) != -1 && !overwrite)
            continue;
        int32_t fd = -1;
        if (!check_only && (fd = CreateTarget(target, overwrite)) < 0) {
            failed = true;
            break;
        }
        uint32_t reg = 0xFFFFFFFFu;
        uint64_t member_done = 0;
        auto piece_done = [&](uint64_t n) {
            member_done += n;
            if (!check_only)
                handled += n;
            // A false from the listener cancels: CopyMember fails, and the extraction ends with
            // failure.
            return !listener || listener->progress(e.name, Percent(member_done, e.size),
                                                   Percent(handled, total));
        };
        bool ok = MemberInFile(data_base_, e.offset, e.size, file_size_) &&
                  SeekTo(file_, data_base_ + e.offset) &&
                  CopyMember(file_, fd, e.size, buffer, &crc, &reg, piece_done);
        if (fd >= 0 && close(fd) != 0)
            ok = false;
        if (!ok) {
            failed = true;
            break;
        }
        // A mismatch only produces a warning. The extracted file stays and the return value
        // doesn't change.
        if (verify && crcs[i] != reg)
            gen_warning("CRC did not match for %s\n", e.name);
        if (!check_only) {
            // The times are set after the close, because writing the data would otherwise update
            // the modification time again.
            int64_t t = static_cast<int64_t>(e.time ? e.time : bundle_time);
            gen_set_file_times(target.c_str(), t, t, false);
        }
    }
    // Runs after failures as well. Entries that were never reached still hold a null name.
    for (auto &e : entries)
        gen_free_hook(e.name);
    // The null name marks the end of the run. This call is made after a failure too, and its
    // result is ignored.
    if (listener)
        listener->progress(nullptr, 100, 100);
    return !failed;
}

// Reads a 2-byte length and that many bytes, which carry no terminator in the file; the zeroed
// extra byte supplies it. Returns the length, at most 65535, or -1 with *text null. The caller
// frees the text with gen_free_hook.
int32_t ReadBundleString(FILE *stream, char **text)
{
    *text = nullptr;
    uint64_t length = 0;
    if (!ReadLE(stream, &length, 2))
        return -1;
    auto *s = static_cast<char *>(gen_calloc_hook(length + 1, 1));
    if (!s)
        return -1;
    if (fread(s, 1, length, stream) != length) {
        gen_free_hook(s);
        return -1;
    }
    *text = s;
    return static_cast<int32_t>(length);
}

// Null is written like an empty string, as length 0. Text over 65535 bytes doesn't fit the 2-byte
// length and is refused before anything is written. "ab" becomes 02 00 61 62.
bool WriteBundleString(FILE *stream, const char *text)
{
    size_t length = text ? strlen(text) : 0;
    if (length > 0xFFFF)
        return false;
    return WriteLE(stream, length, 2) && fwrite(text ? text : "", 1, length, stream) == length;
}

// Finds the two description strings backwards from the data base. Only format 1002 has them. On
// success each non-null result belongs to the caller; on failure both are null.
bool ReadBundleDescription(const char *bundle, char **first, char **second)
{
    if (first)
        *first = nullptr;
    if (second)
        *second = nullptr;
    FILE *f = bundle ? gen_fopen(bundle, "rb") : nullptr;
    if (!f)
        return false;
    uint64_t format = 0;
    uint64_t base = 0;
    uint64_t offset = 0;
    char end[10];
    char *a = nullptr;
    char *b = nullptr;
    // The 18 bytes before the data are an 8-byte offset of the strings and the 10-byte marker:
    // with base 100 they lie at 82 and 90. A base below 38 has no room for the 20-byte header plus
    // these 18.
    bool ok = ReadLE(f, &format, 4) && format == BUNDLE_FORMAT_1002 && ReadLE(f, &base, 8) &&
              base >= 38 && SeekTo(f, base - 18) && ReadLE(f, &offset, 8) &&
              fread(end, 1, 10, f) == 10 && memcmp(end, kDescriptionEnd, 10) == 0 &&
              SeekTo(f, offset) && ReadBundleString(f, &a) >= 0 && ReadBundleString(f, &b) >= 0;
    gen_fclose(f);
    if (!ok) {
        gen_free_hook(a);
        gen_free_hook(b);
        return false;
    }
    if (first)
        *first = a;
    else
        gen_free_hook(a);
    if (second)
        *second = b;
    else
        gen_free_hook(b);
    return true;
}

FileBundleBuilder::~FileBundleBuilder()
{
    for (auto &m : members_) {
        gen_free_hook(m.source);
        gen_free_hook(m.name);
    }
}

// A size of 0 marks a member whose content is read from the path in source; its real size is
// determined when the bundle is written. Without a member name, the writer uses the base name of
// the path.
void FileBundleBuilder::AddFile(const char *path, const char *member)
{
    if (!path)
        return;
    members_.push_back({gen_strdup(path), member ? gen_strdup(gen_basename(member)) : nullptr, 0});
}

// Keeps its own copy, so the caller may release the data afterwards. Empty data is ignored,
// because size 0 would make the writer take source for a path.
void FileBundleBuilder::AddData(const void *data, uint64_t size, const char *member)
{
    if (!data || !size || !member)
        return;
    auto *copy = static_cast<char *>(gen_calloc_hook(size, 1));
    if (!copy)
        return;
    memcpy(copy, data, size);
    members_.push_back({copy, gen_strdup(gen_basename(member)), size});
}

// Writes front to back: header, directory, times, marker byte, CRC table, descriptions, then data.
// The data base and the CRCs are unknown at first, so placeholders are written and filled in
// later. One member "a.txt" without descriptions ends its directory at 43 and has its CRC at 52,
// its strings at 56 and its data at 78.
bool WriteFileBundle(const FileBundleBuilder *builder, const char *path,
                     FileBundlerListener *listener, const char *first, const char *second)
{
    if (!builder || !path)
        return false;
    FILE *f = gen_fopen(path, "wb");
    if (!f)
        return false;
    const auto &members = builder->members();
    const uint64_t count = members.size();
    std::vector<uint64_t> sizes(count);
    bool failed = !WriteLE(f, BUNDLE_FORMAT_1002, 4) || !WriteLE(f, 0, 8) || !WriteLE(f, count, 8);
    uint64_t total = 0;
    for (uint64_t i = 0; i < count && !failed; ++i) {
        const auto &m = members[i];
        if (m.size) {
            sizes[i] = m.size;
        } else {
            // The size found here goes into the directory and also fixes how many bytes are copied
            // later, so the source must not change in between.
            int64_t size = gen_file_size(m.source);
            if (size < 0) {
                failed = true;
                break;
            }
            sizes[i] = static_cast<uint64_t>(size);
        }
        const char *name = m.name ? m.name : gen_basename(m.source);
        // The running total is the member's offset relative to the data base. Sizes 10, 20 and 5
        // get offsets 0, 10 and 30.
        failed = !WriteBundleString(f, name) || !WriteLE(f, sizes[i], 8) || !WriteLE(f, total, 8);
        total += sizes[i];
    }
    for (uint64_t i = 0; i < count && !failed; ++i) {
        // Members added from memory keep time 0, which makes extraction fall back to the bundle's
        // own time.
        uint64_t time = 0;
        if (!members[i].size) {
            gen_statbuf st;
            if (gen_stat64(members[i].source, &st) != 0) {
                failed = true;
                break;
            }
            time = static_cast<uint64_t>(st.mtime);
        }
        failed = !WriteLE(f, time, 8);
    }
    uint64_t crc_offset = 0;
    uint64_t data_base = 0;
    if (!failed) {
        failed = fputc(0xFF, f) == EOF;
        crc_offset = static_cast<uint64_t>(gen_ftell64(f));
        // Reserves 4 bytes per member, so that the real CRCs can be written over them without
        // moving what follows.
        for (uint64_t i = 0; i < count && !failed; ++i)
            failed = !WriteLE(f, 0, 4);
        uint64_t strings = static_cast<uint64_t>(gen_ftell64(f));
        failed = failed || !WriteBundleString(f, first) || !WriteBundleString(f, second) ||
                 !WriteLE(f, strings, 8) || fwrite(kDescriptionEnd, 1, 10, f) != 10;
        data_base = static_cast<uint64_t>(gen_ftell64(f));
        // Replaces the zero base right after the format number, then returns to the end of the
        // header, where the data begins.
        failed = failed || !SeekTo(f, 4) || !WriteLE(f, data_base, 8) || !SeekTo(f, data_base);
    }
    BundleCrc32 crc;
    std::vector<uint32_t> crcs(count);
    uint64_t written = 0;
    for (uint64_t i = 0; i < count && !failed; ++i) {
        const auto &m = members[i];
        const bool from_file = m.size == 0;
        const char *progress_name = from_file ? m.source : "Data";
        if (listener && !listener->progress(progress_name, 0, Percent(written, total))) {
            failed = true;
            break;
        }
        uint32_t reg = 0xFFFFFFFFu;
        uint64_t done = 0;
        while (done < sizes[i] && !failed) {
            uint64_t n = sizes[i] - done < uint64_t{BUNDLE_PIECE} ? sizes[i] - done : uint64_t{BUNDLE_PIECE};
            gen_mapping *view = nullptr;
            const void *piece = m.source + done;
            if (from_file) {
                // Maps one piece at a time and releases it before the next, so large files never
                // need to be mapped whole.
                piece = gen_map_file_range(m.source, n, done, true, false, &view);
                if (!piece) {
                    failed = true;
                    break;
                }
            }
            failed = fwrite(piece, 1, n, f) != n;
            reg = crc.Update(reg, piece, n);
            if (view && gen_unmap(view) != 0)
                failed = true;
            done += n;
            written += n;
            // Held at 99 while pieces are being written; 100 can be reported only once the member
            // is complete.
            int32_t overall = Percent(written, total);
            if (!failed && listener &&
                !listener->progress(progress_name, Percent(done, sizes[i]),
                                    overall > 99 ? 99 : overall))
                failed = true;
        }
        crcs[i] = reg;
        if (!failed && listener &&
            !listener->progress(progress_name, 100, Percent(written, total)))
            failed = true;
    }
    if (!failed) {
        failed = !SeekTo(f, crc_offset);
        for (uint64_t i = 0; i < count && !failed; ++i)
            failed = !WriteLE(f, crcs[i], 4);
    }
    // Closing flushes buffered output and can fail. It must also come before the size check, which
    // would otherwise miss bytes still in the buffer.
    if (fclose(f) != 0)
        failed = true;
    if (!failed && listener)
        listener->progress(nullptr, 100, 100);
    if (!failed && gen_file_size(path) != static_cast<int64_t>(data_base + total))
        failed = true;
    // Covers cancellation by the listener too, so no partial bundle is meant to remain at path.
    if (failed)
        gen_force_unlink(path);
    return !failed;
}
