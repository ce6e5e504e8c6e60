// The table of open object files and its readers.
#include "target/objtable.h"

#include "platform/platfs.h"
#include <unistd.h>

#include "base/genalloc.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "sim/simfaults.h"
#include "sim/simstate.h"

namespace {

// A slot is free exactly while its stream is null. The name is a heap copy the slot owns, released
// when the slot is closed.
struct ObjectFileSlot {
    FILE *stream;
    char *name;
};

ObjectFileSlot object_files[OBJECT_FILE_SLOTS];

// Out-of-range and free slots both come back as null, so the callers below need only one test.
FILE *StreamOf(int32_t slot)
{
    if (slot < 0 || slot >= OBJECT_FILE_SLOTS)
        return nullptr;
    return object_files[slot].stream;
}

void Position(FILE *f, int64_t offset)
{
    // Any negative offset, not just -1, leaves the stream where it is, which lets one read carry
    // on from the last.
    if (offset >= 0)
        gen_fseek64(f, offset, SEEK_SET);
}

// Assembles n bytes read one by one; the count of bytes actually read.
int32_t ReadAssembled(int32_t slot, int n, uint64_t *value, int64_t offset)
{
    *value = 0;
    FILE *f = StreamOf(slot);
    if (!f)
        return 0;
    Position(f, offset);
    int32_t got = 0;
    // Zeroed first, so a byte missing at the end of the file enters the value as 0; only the
    // returned count tells the caller of it.
    uint8_t bytes[8] = {};
    for (int i = 0; i < n; ++i) {
        int c = getc(f);
        if (c == EOF)
            continue;
        bytes[i] = static_cast<uint8_t>(c);
        ++got;
    }
    // Takes the bytes from most to least significant. File bytes 12 34 56 78 give 0x12345678 when
    // working_byte_order is 1 and 0x78563412 otherwise.
    for (int i = 0; i < n; ++i) {
        int at = working_byte_order == 1 ? i : n - 1 - i;
        *value = (*value << 8) | bytes[at];
    }
    return got;
}

} // namespace

int32_t OpenObjectFile(const char *path, int32_t mode)
{
    // Indexed by mode, so the range check below has to match the number of entries.
    static const char *const kModes[] = {"rb", "wb", "rb+"};
    if (!path || mode < 0 || mode > 2)
        return -1;
    for (int32_t slot = 0; slot < OBJECT_FILE_SLOTS; ++slot) {
        if (object_files[slot].stream)
            continue;
        // The slot is filled only after the open succeeds, so a failure leaves the table
        // unchanged.
        FILE *f = gen_fopen(path, kModes[mode]);
        if (!f)
            return -1;
        object_files[slot].stream = f;
        object_files[slot].name = gen_strdup(path);
        return slot;
    }
    return -1;
}

int32_t CloseObjectFile(int32_t slot)
{
    FILE *f = StreamOf(slot);
    if (!f)
        return -1;
    gen_fclose(f);
    // This frees the slot: the next open may hand out the same number, and a caller that kept it
    // would then reach another file.
    object_files[slot].stream = nullptr;
    gen_free_and_clear(&object_files[slot].name);
    return 0;
}

FILE *ObjectFileStream(int32_t slot)
{
    return StreamOf(slot);
}

const char *ObjectFileName(int32_t slot)
{
    // The pointer is the slot's own string and dies with CloseObjectFile.
    return StreamOf(slot) ? object_files[slot].name : nullptr;
}

uint64_t ObjectFileBytesAfter(int32_t slot, uint64_t offset)
{
    FILE *f = StreamOf(slot);
    return f ? plat_stream_bytes_after(f, offset) : 0;
}

uint64_t ReadObjectAt(int32_t slot, void *buffer, uint64_t n, int64_t offset)
{
    FILE *f = StreamOf(slot);
    if (!f || !buffer)
        return 0;
    Position(f, offset);
    return std::fread(buffer, 1, static_cast<size_t>(n), f);
}

void SeekObject(int32_t slot, int64_t offset)
{
    if (FILE *f = StreamOf(slot))
        Position(f, offset);
}

void read_bytes(int32_t slot, uint64_t n, void *buffer)
{
    FILE *f = StreamOf(slot);
    // A free slot ends in ReadFailed just as a short read does, while n = 0 on an open slot
    // passes.
    if (!f || std::fread(buffer, 1, static_cast<size_t>(n), f) != n)
        ReadFailed("read_bytes");
}

int32_t ReadObjectU16At(int32_t slot, uint16_t *out, int64_t offset)
{
    uint64_t v = 0;
    int32_t got = ReadAssembled(slot, 2, &v, offset);
    *out = static_cast<uint16_t>(v);
    return got;
}

int32_t ReadObjectU32At(int32_t slot, uint32_t *out, int64_t offset)
{
    uint64_t v = 0;
    int32_t got = ReadAssembled(slot, 4, &v, offset);
    *out = static_cast<uint32_t>(v);
    return got;
}

int32_t ReadObjectU64At(int32_t slot, uint64_t *out, int64_t offset)
{
    uint32_t first = 0, second = 0;
    int32_t got = ReadObjectU32At(slot, &first, offset);
    // Offset -1 continues right after the first word. File bytes 00 to 07 give 0x0001020304050607
    // in big-endian order and 0x0706050403020100 otherwise.
    got += ReadObjectU32At(slot, &second, -1);
    *out = working_byte_order == 1 ? (uint64_t(first) << 32 | second)
                                   : (uint64_t(second) << 32 | first);
    return got;
}

int32_t ReadBytesSwappedAt(int32_t slot, uint8_t *buffer, int32_t n, int64_t offset)
{
    FILE *f = StreamOf(slot);
    if (!f || !buffer || n <= 0)
        return 0;
    Position(f, offset);
    int32_t got = 0;
    for (int32_t i = 0; i < n; ++i) {
        int c = getc(f);
        if (c == EOF)
            break;
        buffer[i] = static_cast<uint8_t>(c);
        ++got;
    }
    if (working_byte_order == 1) {
        for (int32_t i = 0; i + 1 < n; i += 4) {
            // With n = 6, bytes 1 2 3 4 5 6 become 4 3 2 1 6 5. A single byte left over at the end
            // stays in place.
            int32_t group = n - i >= 4 ? 4 : 2;
            for (int32_t a = i, b = i + group - 1; a < b; ++a, --b) {
                uint8_t t = buffer[a];
                buffer[a] = buffer[b];
                buffer[b] = t;
            }
        }
    }
    return got;
}

int32_t ReadObjectArrayAt(int32_t slot, void *buffer, int32_t n, int64_t offset)
{
    // A negative n would become a huge unsigned count in the cast below.
    if (n <= 0)
        return 0;
    return static_cast<int32_t>(ReadObjectAt(slot, buffer, static_cast<uint64_t>(n), offset));
}

int32_t ReadFdU32(int32_t fd, uint32_t *out)
{
    // Bytes that cannot be read stay 0 in the value and are missing from the count.
    uint8_t b[4] = {};
    int32_t got = 0;
    for (int i = 0; i < 4; ++i)
        got += ::read(fd, &b[i], 1) == 1 ? 1 : 0;
    *out = working_byte_order == 1
               ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
               : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    return got;
}

int32_t ReadFdU16(int32_t fd, uint16_t *out)
{
    uint8_t b[2] = {};
    int32_t got = 0;
    for (int i = 0; i < 2; ++i)
        got += ::read(fd, &b[i], 1) == 1 ? 1 : 0;
    *out = static_cast<uint16_t>(working_byte_order == 1 ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]));
    return got;
}
