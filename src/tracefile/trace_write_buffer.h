// The 16384-byte output buffer that a trace file's header, trailing
// sections and packet batches go through: many small fields, one write call
// per block. A field is never split between two writes. Values are stored
// little-endian. Any write that transfers fewer bytes than asked sets the
// error flag, which stays set.
#ifndef OSTRIX_TRACEFILE_TRACE_WRITE_BUFFER_H
#define OSTRIX_TRACEFILE_TRACE_WRITE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

class TraceWriteBuffer {
public:
    static constexpr size_t kSize = 16384;

    explicit TraceWriteBuffer(FILE *stream);
    // Releases the buffer when Release was not called.
    ~TraceWriteBuffer();
    TraceWriteBuffer(const TraceWriteBuffer &) = delete;
    TraceWriteBuffer &operator=(const TraceWriteBuffer &) = delete;

    void PutU8(uint8_t v);
    void PutU16(uint16_t v) { PutLow(v, 2); }
    void PutU32(uint32_t v) { PutLow(v, 4); }
    void PutU64(uint64_t v) { PutLow(v, 8); }
    // The low n (1 to 8) bytes of v as one field.
    void PutLow(uint64_t v, uint32_t n);
    // n bytes as one field; a field longer than the buffer goes straight out.
    void PutBytes(const void *data, size_t n);

    // Writes out what is pending and frees the block: true when every write
    // of the buffer's life was whole.
    bool Release();
    bool error() const { return error_; }
    // Bytes handed to the buffer so far.
    uint64_t appended() const { return appended_; }

private:
    void Flush();

    unsigned char *start_;
    unsigned char *cursor_;
    unsigned char *end_;
    FILE *stream_;
    bool error_ = false;
    uint64_t appended_ = 0;
};

#endif  // OSTRIX_TRACEFILE_TRACE_WRITE_BUFFER_H
