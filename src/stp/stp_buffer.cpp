/*
 * Packs and unpacks typed values, strings, element blocks and text lines in one growable byte
 * area. Writers first reserve the worst case with ensure, then pad with alignWrite and store, so
 * the stores themselves check no bounds. Readers funnel into const helpers that work on a plain
 * position bounded by writePos; the cursor and offset variants only load that position and write
 * it back. Growth may move the storage, so code here keeps offsets across it, and raw pointers
 * into the buffer go stale.
 */
#include "stp/stp_buffer.h"

#include <climits>
#include <cstring>

#include "base/genalloc.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wire is little-endian and values are stored in host order");

namespace {

// Works for powers of two only, since the mask clears the low bits: offset 5 to 4 gives (5 + 3) &
// ~3 = 8, while 8 stays 8.
inline int64_t align_up(int64_t offset, int32_t to)
{
    return (offset + to - 1) & ~static_cast<int64_t>(to - 1);
}

// The alignment of an element block by its element size.
inline int32_t block_alignment(int32_t size)
{
    if (size == 2)
        return 2;
    // An 8-byte element is stored as two 32-bit words, so it needs no more than word alignment.
    if (size == 4 || size == 8)
        return 4;
    return 1;
}

inline void store_u32(uint8_t *p, uint32_t v)
{
    // Copying through memcpy makes no demand on the alignment of p.
    memcpy(p, &v, 4);
}

inline uint32_t load_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

STPBuffer::STPBuffer(int32_t capacity)
    : start(nullptr), readPos(nullptr), writePos(nullptr), capacityEnd(nullptr),
      layout64(0), pendingCR(0)
{
    // Without a positive capacity all four pointers stay null, and the first write that needs room
    // allocates through grow.
    if (capacity > 0)
        start = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
    readPos = writePos = start;
    capacityEnd = start ? start + capacity : nullptr;
}

STPBuffer::STPBuffer(const void *bytes, int32_t length)
    : start(nullptr), readPos(nullptr), writePos(nullptr), capacityEnd(nullptr),
      layout64(0), pendingCR(0)
{
    if (length > 0) {
        start = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(length), 1));
        // With null bytes the zero-filled storage stays as it is, and its whole length still
        // counts as valid data.
        if (bytes)
            memcpy(start, bytes, static_cast<size_t>(length));
    }
    readPos = start;
    writePos = capacityEnd = start ? start + length : nullptr;
}

STPBuffer::~STPBuffer()
{
    gen_free_hook(start);
}

void STPBuffer::initEmpty()
{
    start = readPos = writePos = capacityEnd = nullptr;
    layout64 = 0;
    pendingCR = 0;
}

int32_t STPBuffer::readOffset() const
{
    return static_cast<int32_t>(readPos - start);
}

int32_t STPBuffer::writeOffset() const
{
    return static_cast<int32_t>(writePos - start);
}

int32_t STPBuffer::capacity() const
{
    return static_cast<int32_t>(capacityEnd - start);
}

uint8_t *STPBuffer::grow(int64_t need)
{
    int64_t old = capacity();
    if (need < 0)
        need = 0;
    // Doubling keeps repeated small appends cheap: capacity 100 with need 10 becomes 210, and an
    // empty buffer with need 10 gets 24.
    int64_t fresh = old == 0 ? need + 14 : 2 * old + need;
    if (fresh > INT32_MAX) {
        // Offsets are 32-bit: take what the offsets can still address.
        if (old + need > INT32_MAX)
            gen_out_of_memory(static_cast<uint64_t>(old + need));
        // Doubling alone can pass the limit while the request still fits: 1,500,000,000 bytes with
        // need 1,000 is capped here instead of ending the program.
        fresh = INT32_MAX;
    }
    // Both cursors are kept as offsets because the reallocation may move the block.
    int64_t rd = readPos - start;
    int64_t wr = writePos - start;
    auto *block = static_cast<uint8_t *>(gen_realloc_hook(start, fresh));
    // The reallocated tail has to be cleared here, to keep the rule that storage beyond the old
    // capacity starts out zero.
    memset(block + old, 0, static_cast<size_t>(fresh - old));
    start = block;
    readPos = start + rd;
    writePos = start + wr;
    capacityEnd = start + fresh;
    return writePos;
}

// worst is the size of the value plus the largest padding it may need. grow adds that much beyond
// the old capacity, not just the shortfall, so one call is enough.
void STPBuffer::ensure(int64_t worst)
{
    if (worst > 0 && (writePos - start) + worst > capacityEnd - start)
        grow(worst);
}

// The caller must have reserved the padding through ensure, as there is no room check here.
void STPBuffer::alignWrite(int32_t to)
{
    int64_t off = writePos - start;
    int64_t aligned = align_up(off, to);
    // The pad bytes may hold older data when the write end was moved back.
    memset(writePos, 0, static_cast<size_t>(aligned - off));
    writePos = start + aligned;
}

// ---- Cursors ----------------------------------------------------------------

int32_t STPBuffer::setReadOffset(int32_t offset)
{
    int32_t previous = readOffset();
    if (offset < 0)
        offset = 0;
    // The limit is the capacity, not the write end: with capacity 100 and write end 40, offset 60
    // is kept but 101 gives 40.
    readPos = offset > capacity() ? writePos : start + offset;
    return previous;
}

int32_t STPBuffer::setWriteOffset(int32_t offset)
{
    int32_t previous = writeOffset();
    if (offset < 0)
        offset = 0;
    if (offset > capacity())
        grow(static_cast<int64_t>(offset) - capacity());
    // Bytes between the old and the new write end are not cleared, so they show whatever the
    // storage held there.
    writePos = start + offset;
    return previous;
}

int32_t STPBuffer::skip(int32_t n)
{
    int32_t previous = readOffset();
    // The sum is formed in 64 bits so that a large n cannot overflow before the clamping.
    int64_t target = static_cast<int64_t>(previous) + n;
    if (target < 0)
        target = 0;
    // A cursor that stood beyond the write end is pulled back to it, even by a skip of 0.
    if (target > writeOffset())
        target = writeOffset();
    readPos = start + target;
    return previous;
}

void STPBuffer::limit(int32_t n)
{
    if (n < 0)
        n = 0;
    // Room is measured to the end of the storage, so the write end can move forward as well as
    // back: from cursor 10 in 100 bytes, 20 gives 30 and 200 gives 100.
    int64_t room = capacityEnd - readPos;
    writePos = n > room ? capacityEnd : readPos + n;
}

void STPBuffer::seekFromEnd(int32_t n)
{
    if (n < 0)
        n = 0;
    readPos = n > writePos - start ? start : writePos - n;
}

int32_t STPBuffer::discardRead()
{
    int64_t count = readPos - start;
    if (count <= 0)
        return 0;
    int64_t cap = capacity();
    // The whole storage behind the cursor moves, including bytes past the write end. Alignment
    // counts from start, so dropping a number of bytes that is not a multiple of 4 changes where
    // aligned values are looked for: a word at 8 lands at 2 after dropping 6.
    memmove(start, readPos, static_cast<size_t>(cap - count));
    memset(start + cap - count, 0, static_cast<size_t>(count));
    readPos = start;
    // If the cursor stood at or beyond the write end, no valid data is left and the buffer becomes
    // empty.
    writePos = writePos - start > count ? writePos - count : start;
    return static_cast<int32_t>(count);
}

// ---- Appending writes ---------------------------------------------------------

void STPBuffer::putU8(uint8_t v)
{
    ensure(1);
    *writePos++ = v;
}

void STPBuffer::putU16(uint16_t v)
{
    ensure(3);
    alignWrite(2);
    memcpy(writePos, &v, 2);
    writePos += 2;
}

void STPBuffer::putU32(uint32_t v)
{
    // Up to 3 pad bytes and 4 value bytes: from offset 5 the word goes to 8 and ends at 12.
    ensure(7);
    alignWrite(4);
    store_u32(writePos, v);
    writePos += 4;
}

void STPBuffer::putU64(uint64_t v)
{
    uint32_t hi = static_cast<uint32_t>(v >> 32);
    uint32_t lo = static_cast<uint32_t>(v);
    // The value 0x0000000100000002 is written as the words 1, 2, or as 2, 1 under layout64. The
    // first call aligns to 4, so the second adds no padding.
    putU32(layout64 ? lo : hi);
    putU32(layout64 ? hi : lo);
}

void STPBuffer::putF32(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    putU32(bits);
}

void STPBuffer::putF64(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    putU64(bits);
}

void STPBuffer::putText(const char *s)
{
    if (!s)
        return;
    // No length is stored, so a reader must learn the extent of the text some other way.
    size_t n = strlen(s);
    ensure(static_cast<int64_t>(n));
    memcpy(writePos, s, n);
    writePos += n;
}

void STPBuffer::putString(const char *s)
{
    if (!s) {
        putU32(0);
        return;
    }
    // Counting the NUL keeps an empty string (length 1) distinct from null (length 0). "ab" at
    // offset 0 takes 4 + 3 bytes, and a following word is padded from 7 to 8.
    size_t n = strlen(s) + 1;
    putU32(static_cast<uint32_t>(n));
    ensure(static_cast<int64_t>(n));
    memcpy(writePos, s, n);
    writePos += n;
}

void STPBuffer::putBlock(const void *data, int32_t count, int32_t size)
{
    if (count < 0)
        count = 0;
    if (size < 0)
        size = 0;
    // The size byte comes before the padding: under layout64, two 4-byte elements written at
    // offset 4 put the size at 4, padding at 5 to 7 and the data at 8 to 15.
    if (layout64)
        putU8(static_cast<uint8_t>(size));
    int64_t bytes = static_cast<int64_t>(count) * size;
    // size - 1 covers the padding for every width, as block_alignment never returns more than the
    // size when the size is positive.
    ensure(bytes + (size > 0 ? size - 1 : 0));
    alignWrite(block_alignment(size));
    const auto *src = static_cast<const uint8_t *>(data);
    // A null source or an unsupported width still takes up count x size bytes, so the items behind
    // the block keep their places.
    if (!src || (size != 1 && size != 2 && size != 4 && size != 8)) {
        memset(writePos, 0, static_cast<size_t>(bytes));
    } else if (size == 8) {
        uint8_t *out = writePos;
        for (int32_t i = 0; i < count; ++i) {
            uint64_t v;
            memcpy(&v, src + 8 * static_cast<int64_t>(i), 8);
            uint32_t hi = static_cast<uint32_t>(v >> 32);
            uint32_t lo = static_cast<uint32_t>(v);
            // By default the two halves of each element trade places compared with host memory;
            // under layout64 the bytes come out unchanged.
            store_u32(out, layout64 ? lo : hi);
            store_u32(out + 4, layout64 ? hi : lo);
            out += 8;
        }
    } else {
        memcpy(writePos, src, static_cast<size_t>(bytes));
    }
    writePos += bytes;
}

void STPBuffer::putCountedBlock(const void *data, int32_t count, int32_t size)
{
    // The count is clamped just as putBlock clamps it, so the stored number matches the elements
    // that follow.
    putU32(static_cast<uint32_t>(count < 0 ? 0 : count));
    putBlock(data, count, size);
}

// ---- Writes at an offset -----------------------------------------------------

int32_t STPBuffer::putU32At(int32_t &offset, uint32_t v)
{
    // Offset 5 is rounded to 8 and comes back as 12. Unlike alignWrite, this leaves the skipped
    // bytes as they are.
    int64_t at = align_up(offset < 0 ? 0 : offset, 4);
    if (at + 4 > capacity())
        grow(at + 4 - capacity());
    // writePos does not move, so a word stored beyond it stays out of reach of the readers until
    // the write end is moved past it.
    store_u32(start + at, v);
    offset = static_cast<int32_t>(at + 4);
    return offset;
}

int32_t STPBuffer::putU64At(int32_t &offset, uint64_t v)
{
    uint32_t hi = static_cast<uint32_t>(v >> 32);
    uint32_t lo = static_cast<uint32_t>(v);
    putU32At(offset, layout64 ? lo : hi);
    return putU32At(offset, layout64 ? hi : lo);
}

int32_t STPBuffer::putBlockAt(int32_t &offset, const void *data, int32_t count, int32_t size)
{
    int32_t saved = writeOffset();
    setWriteOffset(offset);
    putBlock(data, count, size);
    offset = writeOffset();
    // The write end is rebuilt from its offset, because setWriteOffset or putBlock may have moved
    // the storage.
    writePos = start + saved;
    return offset;
}

// ---- Readers ------------------------------------------------------------------

uint8_t STPBuffer::readU8(int64_t &pos) const
{
    int64_t end = writePos - start;
    if (pos < 0)
        pos = 0;
    if (pos < end)
        return start[pos++];
    // This also brings a position that was already past the write end back to it.
    pos = end;
    return 0;
}

uint16_t STPBuffer::readU16(int64_t &pos) const
{
    int64_t end = writePos - start;
    int64_t at = align_up(pos < 0 ? 0 : pos, 2);
    // left is negative when the alignment steps over the write end, and the read then yields 0.
    // With end 5 and position 3 the aligned position is 4, left is 1 and that single byte is
    // returned.
    int64_t left = end - at;
    if (left >= 2) {
        uint16_t v;
        memcpy(&v, start + at, 2);
        pos = at + 2;
        return v;
    }
    pos = end;
    return left == 1 ? start[at] : 0;
}

uint32_t STPBuffer::readU32(int64_t &pos) const
{
    int64_t end = writePos - start;
    int64_t at = align_up(pos < 0 ? 0 : pos, 4);
    int64_t left = end - at;
    if (left >= 4) {
        pos = at + 4;
        return load_u32(start + at);
    }
    // The remainder is used up whatever its length. Three bytes left yield 0, not a partial value.
    pos = end;
    if (left == 2) {
        uint16_t v;
        memcpy(&v, start + at, 2);
        return v;
    }
    return left == 1 ? start[at] : 0;
}

uint64_t STPBuffer::readU64(int64_t &pos) const
{
    // Each half falls short on its own: if only one word with value 7 is present, the result is 7
    // under layout64 and 7 << 32 otherwise.
    uint32_t first = readU32(pos);
    uint32_t second = readU32(pos);
    uint32_t hi = layout64 ? second : first;
    uint32_t lo = layout64 ? first : second;
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

const uint8_t *STPBuffer::readCounted(int64_t &pos, uint32_t &n) const
{
    n = readU32(pos);
    if (n == 0)
        return nullptr;
    int64_t end = writePos - start;
    // After readU32 the position is at most the write end, so the difference is not negative. On
    // failure n keeps the claimed length, so callers must test the pointer before using it.
    if (static_cast<int64_t>(n) > end - pos) {
        pos = end;
        return nullptr;
    }
    const uint8_t *p = start + pos;
    pos += n;
    return p;
}

void STPBuffer::convertElements(void *dst, int32_t dstSize, const uint8_t *src,
                                int32_t srcSize, int32_t count) const
{
    if (!dst || count <= 0 || dstSize <= 0)
        return;
    auto *out = static_cast<uint8_t *>(dst);
    // Clearing comes before the width check, so an unsupported width leaves zeros in dst rather
    // than old contents.
    memset(out, 0, static_cast<size_t>(static_cast<int64_t>(count) * dstSize));
    auto usable = [](int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
    if (!usable(dstSize) || !usable(srcSize) || !src)
        return;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *s = src + static_cast<int64_t>(i) * srcSize;
        // Starting from zero makes widening unsigned: a 2-byte 0xFFFF becomes 0x0000FFFF in 4
        // bytes. Narrowing keeps the low bytes, so 0x12345678 becomes 0x5678 in 2.
        uint64_t v = 0;
        if (srcSize == 8) {
            uint32_t first = load_u32(s);
            uint32_t second = load_u32(s + 4);
            uint32_t hi = layout64 ? second : first;
            uint32_t lo = layout64 ? first : second;
            v = (static_cast<uint64_t>(hi) << 32) | lo;
        } else {
            memcpy(&v, s, static_cast<size_t>(srcSize));
        }
        // Host order is little-endian: the low-order bytes come first.
        memcpy(out + static_cast<int64_t>(i) * dstSize, &v, static_cast<size_t>(dstSize));
    }
}

void STPBuffer::readBlock(int64_t &pos, void *dst, int32_t count, int32_t dstSize) const
{
    if (count < 0)
        count = 0;
    if (dstSize < 0)
        dstSize = 0;
    // Under layout64 the size byte in the data, not the caller's dstSize, decides how far the
    // position moves.
    int32_t stored = layout64 ? readU8(pos) : dstSize;
    int64_t end = writePos - start;
    int64_t at = align_up(pos < 0 ? 0 : pos, block_alignment(stored));
    int64_t left = end - at;
    if (left < 0)
        left = 0;
    int64_t total = static_cast<int64_t>(count) * stored;
    // All of dst is cleared here because on a short read convertElements touches only the elements
    // that are present.
    if (dst && count > 0)
        memset(dst, 0, static_cast<size_t>(static_cast<int64_t>(count) * dstSize));
    if (total <= left) {
        convertElements(dst, dstSize, start + at, stored, count);
        pos = at + total;
        return;
    }
    // A broken last element is dropped: with 10 bytes left, width 4 and count 5, two elements are
    // converted, three stay zero and the position goes to the write end.
    int32_t present = stored > 0 ? static_cast<int32_t>(left / stored) : 0;
    convertElements(dst, dstSize, start + (at < end ? at : end), stored, present);
    pos = end;
}

void *STPBuffer::readCountedBlock(int64_t &pos, uint32_t &count, int32_t size) const
{
    int64_t end = writePos - start;
    count = readU32(pos);
    // Check the count against the bytes there before allocating for it: a
    // count taken from the wire must not decide the allocation on its own.
    int64_t probe = pos;
    // The size byte is read through a copy of the position, since readBlock below reads it again
    // from pos.
    int32_t stored = layout64 ? readU8(probe) : size;
    int64_t at = align_up(probe, block_alignment(stored));
    // A stored size of 0 is charged as one byte per element, so the count stays bounded by the
    // data present. A count of 1000 at width 4 needs 4000 bytes and is refused when 100 are left.
    int64_t need = static_cast<int64_t>(count) * (stored > 0 ? stored : 1);
    if (count > 0 && need > end - at) {
        count = 0;
        pos = end;
        return nullptr;
    }
    void *array = size > 0 ? gen_calloc_hook(count, static_cast<uint64_t>(size)) : nullptr;
    // The cast cannot overflow: a count that passed the check is no larger than the bytes present,
    // which 32-bit offsets can address.
    readBlock(pos, array, array ? static_cast<int32_t>(count) : 0, size);
    return array;
}

// ---- Reads at the cursor ------------------------------------------------------

#define STP_AT_CURSOR(expr)                   \
    int64_t pos = readPos - start;            \
    auto value = (expr);                      \
    readPos = start + pos;                    \
    return value

// The macro declares pos and value and ends in a return, so it has to be the last statement of a
// body.
uint8_t STPBuffer::getU8() { STP_AT_CURSOR(readU8(pos)); }
uint16_t STPBuffer::getU16() { STP_AT_CURSOR(readU16(pos)); }
uint32_t STPBuffer::getU32() { STP_AT_CURSOR(readU32(pos)); }
uint64_t STPBuffer::getU64() { STP_AT_CURSOR(readU64(pos)); }

float STPBuffer::getF32()
{
    uint32_t bits = getU32();
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

double STPBuffer::getF64()
{
    uint64_t bits = getU64();
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

char *STPBuffer::getString()
{
    uint32_t offset = static_cast<uint32_t>(readOffset());
    char *s = getStringAt(offset);
    // getStringAt has moved offset behind the string, or to the write end on a short read, and the
    // cursor follows in both cases.
    readPos = start + offset;
    return s;
}

const char *STPBuffer::getStringRef()
{
    uint32_t offset = static_cast<uint32_t>(readOffset());
    // The result points into the storage, so it holds only until the buffer grows, is shifted by
    // discardRead or is destroyed.
    const char *s = getStringRefAt(offset);
    readPos = start + offset;
    return s;
}

void STPBuffer::getBlock(void *dst, int32_t count, int32_t dstSize)
{
    int64_t pos = readPos - start;
    readBlock(pos, dst, count, dstSize);
    readPos = start + pos;
}

void *STPBuffer::getCountedBlock(uint32_t &count, int32_t size)
{
    STP_AT_CURSOR(readCountedBlock(pos, count, size));
}

#undef STP_AT_CURSOR

// ---- Reads at an offset -----------------------------------------------------------

#define STP_AT_OFFSET(expr)                   \
    int64_t pos = offset;                     \
    auto value = (expr);                      \
    offset = static_cast<uint32_t>(pos);      \
    return value

// Same readers as at the cursor, but the position is the caller's offset and readPos is not
// involved.
uint8_t STPBuffer::getU8At(uint32_t &offset) { STP_AT_OFFSET(readU8(pos)); }
uint16_t STPBuffer::getU16At(uint32_t &offset) { STP_AT_OFFSET(readU16(pos)); }
uint32_t STPBuffer::getU32At(uint32_t &offset) { STP_AT_OFFSET(readU32(pos)); }
uint64_t STPBuffer::getU64At(uint32_t &offset) { STP_AT_OFFSET(readU64(pos)); }

float STPBuffer::getF32At(uint32_t &offset)
{
    uint32_t bits = getU32At(offset);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

double STPBuffer::getF64At(uint32_t &offset)
{
    uint64_t bits = getU64At(offset);
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

char *STPBuffer::getStringAt(uint32_t &offset)
{
    int64_t pos = offset;
    uint32_t n = 0;
    const uint8_t *p = readCounted(pos, n);
    offset = static_cast<uint32_t>(pos);
    if (!p)
        return nullptr;
    // The extra zero byte terminates the copy even when the counted bytes hold no NUL of their
    // own.
    auto *s = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
    memcpy(s, p, n);
    return s;
}

const char *STPBuffer::getStringRefAt(uint32_t &offset)
{
    int64_t pos = offset;
    uint32_t n = 0;
    const uint8_t *p = readCounted(pos, n);
    offset = static_cast<uint32_t>(pos);
    // The caller reads the result as a C string: without the NUL inside the
    // counted bytes it would run on past them.
    if (!p || p[n - 1] != 0)
        return nullptr;
    return reinterpret_cast<const char *>(p);
}

void STPBuffer::getBlockAt(uint32_t &offset, void *dst, int32_t count, int32_t dstSize)
{
    int64_t pos = offset;
    readBlock(pos, dst, count, dstSize);
    offset = static_cast<uint32_t>(pos);
}

void *STPBuffer::getCountedBlockAt(uint32_t &offset, uint32_t &count, int32_t size)
{
    STP_AT_OFFSET(readCountedBlock(pos, count, size));
}

#undef STP_AT_OFFSET

// ---- Text lines ---------------------------------------------------------------------

int32_t STPBuffer::appendText(const void *bytes, int32_t n)
{
    // An offset is kept instead of a pointer, because ensure may move the storage before the
    // folding starts.
    int32_t from = writeOffset();
    if (bytes && n > 0) {
        ensure(n);
        memcpy(writePos, bytes, static_cast<size_t>(n));
        writePos += n;
    }
    foldCrLf(from);
    return writeOffset();
}

void STPBuffer::foldCrLf(int32_t offset)
{
    if (offset < 0)
        offset = 0;
    // An offset equal to the write end goes on, so an append of nothing still settles the pending
    // CR.
    if (offset > writeOffset())
        return;
    uint8_t *in = start + offset;
    uint8_t *out = in;
    bool cr = pendingCR != 0;
    // The CR kept at the end by the previous append is taken back as pending
    // (unless it has been discarded meanwhile).
    if (cr) {
        // Stepping back one byte lets the held CR be decided again: "a\r" followed by "\nb" ends
        // up as "a\nb".
        if (offset > 0 && in[-1] == '\r')
            --out;
        else
            cr = false;
    }
    // While a CR is held, out is at least one byte behind in, so writing the CR and the current
    // byte cannot overwrite unread input. In "\r\r\n" the first CR is written out and the second
    // folds with the LF.
    for (; in < writePos; ++in) {
        uint8_t b = *in;
        if (cr) {
            if (b == '\n') {
                *out++ = '\n';
                cr = false;
            } else if (b == '\r') {
                *out++ = '\r';
            } else {
                *out++ = '\r';
                *out++ = b;
                cr = false;
            }
        } else if (b == '\r') {
            cr = true;
        } else {
            *out++ = b;
        }
    }
    // The trailing CR is stored as ordinary data, so it can be read even if nothing follows;
    // pendingCR lets the next append take it back.
    if (cr)
        *out++ = '\r';
    pendingCR = cr ? 1 : 0;
    writePos = out;
}

char *STPBuffer::readLine(bool allowPartial)
{
    if (readPos >= writePos)
        return nullptr;
    for (uint8_t *p = readPos; p < writePos; ++p) {
        if (*p == '\n' || *p == '\0') {
            // A blank line gives an empty string, not null, so callers can tell it from having no
            // complete line.
            auto *line = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(p - readPos) + 1, 1));
            memcpy(line, readPos, static_cast<size_t>(p - readPos));
            readPos = p + 1;
            return line;
        }
    }
    // The cursor stays put, so a later append can complete the line.
    if (!allowPartial)
        return nullptr;
    auto *line = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(writePos - readPos) + 1, 1));
    memcpy(line, readPos, static_cast<size_t>(writePos - readPos));
    readPos = writePos;
    return line;
}

int32_t STPBuffer::expandLf(int32_t offset)
{
    if (offset < 0)
        offset = 0;
    if (offset >= writeOffset())
        return writeOffset();
    int64_t lfs = 0;
    for (uint8_t *p = start + offset; p < writePos; ++p)
        lfs += *p == '\n';
    if (lfs == 0)
        return writeOffset();
    // Room is made before the pointers below are taken, since growing may move the storage.
    ensure(lfs);
    uint8_t *src = writePos;
    uint8_t *dst = writePos + lfs;
    uint8_t *first = start + offset;
    // Working from the end keeps unread bytes from being overwritten. The gap between dst and src
    // starts at the number of LFs and shrinks by one at each: "a\nb\n" grows from 4 to 6 bytes.
    while (src > first) {
        uint8_t b = *--src;
        *--dst = b;
        if (b == '\n')
            *--dst = '\r';
    }
    writePos += lfs;
    return writeOffset();
}
