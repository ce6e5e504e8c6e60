// Byte streams over files, bundle members and memory.
#include "tracefile/trace_stream.h"

#include <cstring>
#include <new>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "tracefile/file_bundle.h"

namespace {

const char kBundleSeparator[] = "?*?";

}  // namespace

// The base versions serve streams with no file behind them, such as DataStream. On false neither
// output is written, so a caller must test the result before using the name or base.
bool StreamInterface::file_name_and_base(const char **, uint64_t *)
{
    return false;
}

void *StreamInterface::map(uint64_t, uint64_t, gen_mapping **mapping)
{
    if (mapping)
        *mapping = nullptr;
    return nullptr;
}

int32_t StreamInterface::unmap(gen_mapping *)
{
    return -1;
}

// ---- FileStream ---------------------------------------------------------------

FileStream::FileStream(char *name, FILE *file) : name_(name), file_(file), handle_(fileno(file)) {}

uint64_t FileStream::read(void *dst, uint64_t count)
{
    return fread(dst, 1, count, file_);
}

int32_t FileStream::getc()
{
    return fgetc(file_);
}

int32_t FileStream::seek(int64_t offset, int32_t origin)
{
    return gen_fseek64(file_, offset, origin);
}

int64_t FileStream::tell()
{
    return gen_ftell64(file_);
}

bool FileStream::eof()
{
    return feof(file_) != 0;
}

// The destructor releases nothing, so the file and the name go here. The close status is kept in a
// local because the object no longer exists after delete this, and a caller must drop its pointer
// too.
int32_t FileStream::close()
{
    int32_t status = gen_fclose(file_);
    file_ = nullptr;
    gen_free_hook(name_);
    delete this;
    return status;
}

bool FileStream::file_name_and_base(const char **name, uint64_t *base)
{
    *name = name_;
    *base = 0;
    return true;
}

void *FileStream::map(uint64_t length, uint64_t offset, gen_mapping **mapping)
{
    return gen_map_fd(handle_, length, offset, true, true, mapping);
}

int32_t FileStream::unmap(gen_mapping *mapping)
{
    return gen_unmap(mapping);
}

// ---- BundledFileStream ----------------------------------------------------------

BundledFileStream *BundledFileStream::Open(const char *bundle, uint64_t base, uint64_t size)
{
    FILE *file = bundle ? gen_fopen(bundle, "rb") : nullptr;
    if (!file)
        return nullptr;
    auto *s = new (std::nothrow) BundledFileStream;
    if (!s) {
        gen_fclose(file);
        return nullptr;
    }
    s->file_ = file;
    s->name_ = gen_strdup(bundle);
    s->size_ = size;
    s->base_ = base;
    s->handle_ = fileno(file);
    // Needs size_ and base_ set first, since seek checks against one and adds the other. An empty
    // member refuses this seek and its stream still opens; read and getc then find no position
    // inside the member and deliver nothing.
    s->seek(0, SEEK_SET);
    return s;
}

// Clips the request to what is left of the member, so the next member's bytes are never returned.
// With size 100 and position 90, a request for 20 bytes reads 10.
uint64_t BundledFileStream::read(void *dst, uint64_t count)
{
    int64_t at = tell();
    if (at < 0 || static_cast<uint64_t>(at) >= size_)
        return 0;
    uint64_t left = size_ - static_cast<uint64_t>(at);
    return fread(dst, 1, count < left ? count : left, file_);
}

int32_t BundledFileStream::getc()
{
    // The member ends where the next one begins.
    int64_t at = tell();
    if (at < 0 || static_cast<uint64_t>(at) >= size_)
        return -1;
    return fgetc(file_);
}

// Positions are relative to the member and must lie inside it. With size 100, SEEK_SET takes 0 to
// 99 and refuses 100 with 1; a negative target becomes a huge unsigned value and is refused too.
// SEEK_END takes 0 to -99, so the end itself is reached only that way. A refused seek leaves the
// position as it was.
int32_t BundledFileStream::seek(int64_t offset, int32_t origin)
{
    switch (origin) {
    case SEEK_CUR:
        // Turns the relative offset into a member position, which the next case then checks and
        // applies.
        offset += tell();
        [[fallthrough]];
    case SEEK_SET:
        if (static_cast<uint64_t>(offset) < size_)
            return gen_fseek64(file_, static_cast<int64_t>(base_) + offset, SEEK_SET);
        return 1;
    case SEEK_END:
        if (offset <= 0 && static_cast<uint64_t>(-offset) < size_)
            return gen_fseek64(file_, static_cast<int64_t>(base_ + size_) + offset, SEEK_SET);
        return 1;
    default:
        return 1;
    }
}

int64_t BundledFileStream::tell()
{
    int64_t at = gen_ftell64(file_);
    return at < 0 ? at : at - static_cast<int64_t>(base_);
}

bool BundledFileStream::eof()
{
    int64_t at = tell();
    return at >= 0 && static_cast<uint64_t>(at) > size_;
}

int32_t BundledFileStream::close()
{
    gen_fclose(file_);
    gen_free_hook(name_);
    delete this;
    return 0;
}

bool BundledFileStream::file_name_and_base(const char **name, uint64_t *base)
{
    *name = name_;
    *base = base_;
    return true;
}

// The offset is tested before the subtraction, so size_ - offset cannot wrap. With size 100 and
// offset 90, a length of 10 passes and 11 is refused.
void *BundledFileStream::map(uint64_t length, uint64_t offset, gen_mapping **mapping)
{
    // A view never reaches past the member.
    if (offset > size_ || length > size_ - offset) {
        *mapping = nullptr;
        return nullptr;
    }
    return gen_map_fd(handle_, length, base_ + offset, true, true, mapping);
}

int32_t BundledFileStream::unmap(gen_mapping *mapping)
{
    return gen_unmap(mapping);
}

// ---- DataStream -----------------------------------------------------------------

uint64_t DataStream::read(void *dst, uint64_t count)
{
    if (position_ >= size_)
        return 0;
    uint64_t left = size_ - position_;
    uint64_t n = count < left ? count : left;
    // One call delivers at most INT32_MAX bytes even when more are left, so a caller wanting a
    // larger block has to loop on the returned count.
    if (n > INT32_MAX)
        n = INT32_MAX;
    memcpy(dst, data_ + position_, n);
    position_ += n;
    return n;
}

int32_t DataStream::getc()
{
    if (position_ >= size_)
        return -1;
    return data_[position_++];
}

int32_t DataStream::seek(int64_t offset, int32_t origin)
{
    // Negative offsets work through unsigned wraparound: from position 10, -4 gives 6, while -11
    // wraps to a huge value that the size check refuses. The end itself is a valid target, and
    // position_ changes only on success.
    uint64_t at;
    switch (origin) {
    case SEEK_SET:
        at = static_cast<uint64_t>(offset);
        break;
    case SEEK_CUR:
        at = position_ + static_cast<uint64_t>(offset);
        break;
    case SEEK_END:
        at = size_ + static_cast<uint64_t>(offset);
        break;
    default:
        return 1;
    }
    if (at > size_)
        return 1;
    position_ = at;
    return 0;
}

int64_t DataStream::tell()
{
    return static_cast<int64_t>(position_);
}

// True as soon as the last byte has been consumed, whereas FileStream reports the end only after a
// read has run into it.
bool DataStream::eof()
{
    return position_ >= size_;
}

int32_t DataStream::close()
{
    delete this;
    return 0;
}

// ---- Opening ----------------------------------------------------------------------

StreamInterface *OpenStream(const char *name)
{
    // Used only as a test here: with both outputs NULL no text is allocated. A NULL name fails the
    // test and then gets NULL from OpenFileStream.
    if (SplitBundlePath(name, nullptr, nullptr))
        return OpenBundleMember(name);
    return OpenFileStream(name, true);
}

StreamInterface *OpenFileStream(const char *name, bool share)
{
    if (!name)
        return nullptr;
    FILE *file = share ? gen_fsopen(name, "rb") : gen_fopen(name, "rb");
    if (!file)
        return nullptr;
    auto *s = new (std::nothrow) FileStream(gen_strdup(name), file);
    if (!s)
        gen_fclose(file);
    return s;
}

// For "s.bin?*?TraceData.tra" the results are "s.bin" and "TraceData.tra". The caller frees both
// texts; on false neither output is written.
bool SplitBundlePath(const char *path, char **bundle, char **member)
{
    if (!path)
        return false;
    const char *sep = strstr(path, kBundleSeparator);
    if (!sep || sep == path)
        return false;
    if (bundle)
        *bundle = gen_strndup(path, static_cast<size_t>(sep - path));
    if (member)
        *member = gen_strdup(sep + strlen(kBundleSeparator));
    return true;
}

BundledFileStream *OpenBundleMember(const char *path)
{
    char *bundle = nullptr;
    char *member = nullptr;
    BundledFileStream *s = nullptr;
    if (SplitBundlePath(path, &bundle, &member) && IsFileBundle(bundle)) {
        // The bundle object is needed only for the lookup. The stream has its own file handle and
        // name copy, so it outlives this scope.
        FileBundle b(bundle);
        s = b.OpenMember(member);
    }
    gen_free_hook(bundle);
    gen_free_hook(member);
    return s;
}

// The stream keeps the pointer without copying, so the block must stay valid until close.
StreamInterface *NewDataStream(const void *data, uint64_t size)
{
    if (!data && size)
        return nullptr;
    return new (std::nothrow) DataStream(data, size);
}

char *ReadWholeStream(BundledFileStream *member)
{
    if (!member)
        return nullptr;
    uint64_t size = member->size();
    // With this size, size + 1 below would wrap to 0 and allocate far too little.
    if (size == UINT64_MAX)
        return nullptr;
    auto *block = static_cast<char *>(gen_calloc_hook(size + 1, 1));
    if (!block)
        return nullptr;
    // An empty member skips the seek, which would refuse position 0, and yields a block holding
    // just the terminator. The terminator comes from the zeroed allocation.
    if (size && (member->seek(0, SEEK_SET) != 0 || member->read(block, size) != size)) {
        gen_free_hook(block);
        return nullptr;
    }
    return block;
}

// Measures by seeking to the end. An empty DataStream gives true and 0, but an empty
// BundledFileStream refuses the seek and gives false.
bool StreamSize(StreamInterface *s, uint64_t *size)
{
    if (!s || s->seek(0, SEEK_END) != 0)
        return false;
    int64_t at = s->tell();
    if (at < 0)
        return false;
    *size = static_cast<uint64_t>(at);
    return true;
}
