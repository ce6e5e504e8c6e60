// The marshalling buffer of the message transport.
//
// STPBuffer is a growable byte area with one read cursor and one write end.
// Every message is built and read in one (a packet, stp/stp_packet.h, is an
// STPBuffer holding header and payload), and the child-process pipe reader
// uses one as a line buffer.
//
// Byte order: typed values are little-endian (the host's order) and
// naturally aligned to their offset from `start`: u16 to 2; u32, f32, u64
// and f64 to 4 (a 64-bit value is two u32 words, high word first, or low
// word first when `layout64` is set). Bytes and text are not aligned.
//
// Reads never fail and never look past `writePos`: a read that runs short
// yields 0 (or null) and leaves the cursor at the write end. A read cursor
// may stand beyond `writePos` (after setReadOffset into the unwritten part);
// every read then counts as short. Every length and count taken from the
// data is checked against the bytes present before anything is allocated,
// so a hostile payload can cost at most its own size.
//
// Storage comes from the allocation hooks (base/genalloc.h), is zero-filled
// when new and when grown, and is owned by the buffer; strings and arrays
// handed out by getString and getCountedBlock belong to the caller, who
// releases them through gen_free_hook. Offsets are signed 32-bit byte
// offsets from `start`; the storage never exceeds 2 GiB (past that the
// program ends as on exhausted memory).
//
// Single-threaded: a buffer is used by one thread at a time.
#ifndef OSTRIX_STP_STP_BUFFER_H
#define OSTRIX_STP_STP_BUFFER_H

#include <cstdint>

class STPBuffer {
public:
    uint8_t *start;        // null while there is no storage
    uint8_t *readPos;
    uint8_t *writePos;     // end of the valid data
    uint8_t *capacityEnd;  // end of the storage
    uint8_t layout64;      // 64-bit word order and element-size bytes
    uint8_t pendingCR;     // the last append ended in a CR not yet folded

    // capacity zero bytes (a negative capacity counts as 0).
    explicit STPBuffer(int32_t capacity);
    // A copy of length bytes; the read cursor at the start, the write end
    // (and the capacity) behind them.
    STPBuffer(const void *bytes, int32_t length);
    ~STPBuffer();
    STPBuffer(const STPBuffer &) = delete;
    STPBuffer &operator=(const STPBuffer &) = delete;

    // No storage at all, both flags clear; drops any storage without
    // releasing it, so only for a buffer that has none.
    void initEmpty();

    int32_t readOffset() const;
    int32_t writeOffset() const;
    int32_t capacity() const;

    // ---- Cursors --------------------------------------------------------
    // Each returns the previous offset. A negative offset counts as 0; an
    // offset beyond the storage puts the cursor at the write end.
    int32_t setReadOffset(int32_t offset);
    // Grows the storage when the offset lies beyond it.
    int32_t setWriteOffset(int32_t offset);
    // Moves the cursor by n (may be negative), kept within [start, write end].
    int32_t skip(int32_t n);
    // writePos = readPos + n, kept within [readPos, capacityEnd]: confines
    // the reads that follow to n bytes.
    void limit(int32_t n);
    // readPos = writePos - n, not before the start.
    void seekFromEnd(int32_t n);
    // Drops the bytes before the cursor (moving the rest down); the count.
    int32_t discardRead();

    // ---- Appending writes -------------------------------------------------
    void putU8(uint8_t v);
    void putU16(uint16_t v);
    void putU32(uint32_t v);
    void putU64(uint64_t v);
    void putF32(float v);
    void putF64(double v);
    // The bytes of s without its NUL, unaligned; null writes nothing.
    void putText(const char *s);
    // Null: the word 0. Else the word strlen + 1, then the bytes with NUL.
    void putString(const char *s);
    // An element block: under layout64 a size byte first; aligned by size
    // (2 to 2, 4 and 8 to 4); sizes 1, 2, 4 and 8 copied (8 as two words in
    // the u64 order), any other size written as count x size zero bytes.
    void putBlock(const void *data, int32_t count, int32_t size);
    // The count as u32, then the block.
    void putCountedBlock(const void *data, int32_t count, int32_t size);

    // ---- Writes at an offset the caller holds (the write end stays) ------
    // Aligns offset up to 4, stores the word there (growing the storage if
    // needed), advances offset by 4 and returns it.
    int32_t putU32At(int32_t &offset, uint32_t v);
    int32_t putU64At(int32_t &offset, uint64_t v);
    // putBlock with the write end moved to offset for the duration; offset
    // ends behind the block.
    int32_t putBlockAt(int32_t &offset, const void *data, int32_t count, int32_t size);

    // ---- Reads at the cursor ----------------------------------------------
    uint8_t getU8();
    // Short: the single byte left at the aligned position, else 0.
    uint16_t getU16();
    // Short: the u16 when exactly two bytes are left, the byte when one is,
    // else 0.
    uint32_t getU32();
    uint64_t getU64();
    float getF32();
    double getF64();
    // A u32 length n and n bytes: a new n + 1 byte string (caller frees);
    // null for n = 0 or when the n bytes are not all present.
    char *getString();
    // The same without a copy: a pointer into the buffer. Null, besides the
    // cases of getString, when the n bytes do not end in a NUL, so that the
    // result is always a terminated string inside the buffer.
    const char *getStringRef();
    // count elements into dst (count x dstSize bytes). The stored element
    // size is the size byte under layout64, else dstSize; elements are
    // widened or narrowed by their low-order bytes. Short: the elements
    // present are converted, the rest of dst is zero.
    void getBlock(void *dst, int32_t count, int32_t dstSize);
    // A u32 count, then a new zero-filled array of count elements (caller
    // frees; null for count 0) filled by getBlock. A block whose count could
    // not fit in the bytes present reads as count 0 and null, with the
    // cursor at the write end.
    void *getCountedBlock(uint32_t &count, int32_t size);

    // ---- The same reads at an offset the caller holds ---------------------
    // readPos is untouched; after a short read offset = the write offset.
    uint8_t getU8At(uint32_t &offset);
    uint16_t getU16At(uint32_t &offset);
    uint32_t getU32At(uint32_t &offset);
    uint64_t getU64At(uint32_t &offset);
    float getF32At(uint32_t &offset);
    double getF64At(uint32_t &offset);
    char *getStringAt(uint32_t &offset);
    const char *getStringRefAt(uint32_t &offset);
    void getBlockAt(uint32_t &offset, void *dst, int32_t count, int32_t dstSize);
    void *getCountedBlockAt(uint32_t &offset, uint32_t &count, int32_t size);

    // ---- Text lines (the pipe reader) --------------------------------------
    // Appends n raw bytes, folds CR LF to LF in them (also across appends);
    // the new write offset.
    int32_t appendText(const void *bytes, int32_t n);
    // The text before the next LF or NUL as a new string, the cursor moved
    // past the terminator. Without one: with allowPartial and unread bytes,
    // all of them (cursor to the write end); else null.
    char *readLine(bool allowPartial);
    // Inserts a CR before every LF from offset to the write end; the new
    // write offset.
    int32_t expandLf(int32_t offset);
    // In place from offset to the write end: CR LF becomes LF, a lone CR
    // stays; a CR at the end is kept pending for the next append.
    void foldCrLf(int32_t offset);

    // Makes room for need more bytes behind the current storage; the new
    // writePos.
    uint8_t *grow(int64_t need);
    // Element conversion between the widths 1, 2, 4 and 8 (others: the
    // destination stays zero); 8-byte source elements are two u32 words in
    // the u64 order of the buffer.
    void convertElements(void *dst, int32_t dstSize, const uint8_t *src, int32_t srcSize,
                         int32_t count) const;

private:
    // The readers over any position: pos is an offset from start, moved
    // behind the item, or to the write end after a short read.
    uint8_t readU8(int64_t &pos) const;
    uint16_t readU16(int64_t &pos) const;
    uint32_t readU32(int64_t &pos) const;
    uint64_t readU64(int64_t &pos) const;
    const uint8_t *readCounted(int64_t &pos, uint32_t &n) const;
    void readBlock(int64_t &pos, void *dst, int32_t count, int32_t dstSize) const;
    void *readCountedBlock(int64_t &pos, uint32_t &count, int32_t size) const;
    void ensure(int64_t worst);
    void alignWrite(int32_t to);
};

// A u32 as read from the wire, in host order (the host is little-endian).
inline uint32_t stpFromLittleEndian32(uint32_t v)
{
    return v;
}

#endif  // OSTRIX_STP_STP_BUFFER_H
