// Single-file bundles: one file holding several member files, a directory
// of names, sizes and offsets followed by the members' bytes. Format 1001
// has 32-bit fields; format 1002 (the one written) 64-bit fields, member
// times, CRCs and two description strings. Little-endian throughout.
// Members are read in place through BundledFileStream, extracted into a
// directory, or written from files and memory blocks.
//
// Bundles are outside input: counts, name lengths and member extents are
// bounded by the file's size, and only plain base names are extracted.
#ifndef OSTRIX_TRACEFILE_FILE_BUNDLE_H
#define OSTRIX_TRACEFILE_FILE_BUNDLE_H

#include <cstdint>
#include <cstdio>
#include <vector>

class BundledFileStream;

enum : uint32_t {
    BUNDLE_FORMAT_1001 = 1001,
    BUNDLE_FORMAT_1002 = 1002,
    BUNDLE_PIECE = 524288,  // bytes copied at a time
};

// The reflected table of the IEEE 802.3 CRC-32; the stored value is the
// register after the last byte, without the final inversion.
class BundleCrc32 {
public:
    BundleCrc32();
    uint32_t Update(uint32_t reg, const void *data, uint64_t n) const;
    uint32_t entry(uint32_t i) const { return table_[i & 0xFF]; }

private:
    uint32_t table_[256];
};

// Progress of writing or extracting: false from progress() ends the work
// (cancelled). Percentages are 100 when their divisor is 0.
class FileBundlerListener {
public:
    virtual ~FileBundlerListener() = default;
    uint8_t cancelled = 0;
    virtual bool progress(const char *member, int32_t member_percent, int32_t overall_percent) = 0;
};

// True when name opens and starts with format 1001 and a non-zero u32 data
// base, or 1002 and a non-zero u64 data base.
bool IsFileBundle(const char *name);

class FileBundle {
public:
    // Opening what is not a bundle ends the process (callers test
    // IsFileBundle first), unless opened is given: then *opened says
    // whether the whole header was read, and a bundle that was not holds
    // no member.
    explicit FileBundle(const char *name, bool *opened = nullptr);
    ~FileBundle();
    FileBundle(const FileBundle &) = delete;
    FileBundle &operator=(const FileBundle &) = delete;

    // The member of that name (ASCII case-insensitive), or NULL.
    BundledFileStream *OpenMember(const char *member);
    // Unpacks the members not excluded (a list ended by NULL) into
    // directory; with verify, CRCs are checked (mismatches only warned
    // about) and excluded members are read and checked but not written.
    bool Extract(const char *directory, const char *const *excluded, bool overwrite,
                 FileBundlerListener *listener, bool verify);

    uint32_t format() const { return format_; }
    uint64_t data_base() const { return data_base_; }
    uint64_t count() const { return count_; }

private:
    bool Extract1001(const char *directory, const char *const *excluded, bool overwrite,
                     char *buffer);
    bool Extract1002(const char *directory, const char *const *excluded, bool overwrite,
                     FileBundlerListener *listener, bool verify, char *buffer);

    FILE *file_ = nullptr;
    char *name_ = nullptr;
    uint32_t format_ = 0;
    uint64_t data_base_ = 0;
    uint64_t count_ = 0;
    uint64_t file_size_ = 0;
};

// u16 length and that many bytes into a new NUL-terminated text; the
// length, or -1 (and *text NULL) after a short read.
int32_t ReadBundleString(FILE *stream, char **text);
// u16 length (0 for NULL) and the bytes; false after a short write.
bool WriteBundleString(FILE *stream, const char *text);

// The two description strings of a format 1002 bundle; false (outputs
// NULL) for anything else.
bool ReadBundleDescription(const char *bundle, char **first, char **second);

class FileBundleBuilder {
public:
    FileBundleBuilder() { members_.reserve(3); }
    ~FileBundleBuilder();
    FileBundleBuilder(const FileBundleBuilder &) = delete;
    FileBundleBuilder &operator=(const FileBundleBuilder &) = delete;

    // A file member, named by the base name of member (or of path).
    void AddFile(const char *path, const char *member);
    // A memory member: a copy of size bytes of data, named by the base name
    // of member; nothing unless all three are given.
    void AddData(const void *data, uint64_t size, const char *member);

    struct Member {
        char *source;  // path of a file member, or the bytes of a memory member
        char *name;    // NULL: the base name of the source path
        uint64_t size; // 0: a file member, sized when written
    };
    const std::vector<Member> &members() const { return members_; }

private:
    std::vector<Member> members_;
};

// Writes the bundle (format 1002) whole, or removes it and answers false.
bool WriteFileBundle(const FileBundleBuilder *builder, const char *path,
                     FileBundlerListener *listener, const char *first, const char *second);

#endif  // OSTRIX_TRACEFILE_FILE_BUNDLE_H
