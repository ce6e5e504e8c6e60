// Trace file output buffer.
#include "tracefile/trace_write_buffer.h"

#include <cstring>

#include "base/genalloc.h"

// Gathers small fields in one heap block and passes them to the stream in larger writes. The Put
// methods store at the cursor and Flush empties the block; after Release nothing more may be put.
TraceWriteBuffer::TraceWriteBuffer(FILE *stream)
    : start_(static_cast<unsigned char *>(gen_calloc_hook(1, kSize))),
      cursor_(start_),
      end_(start_ + kSize),
      stream_(stream)
{
}

TraceWriteBuffer::~TraceWriteBuffer()
{
    Release();
}

void TraceWriteBuffer::Flush()
{
    size_t n = static_cast<size_t>(cursor_ - start_);
    if (n && (!stream_ || fwrite(start_, 1, n, stream_) != n))
        error_ = true;
    cursor_ = start_;
}

void TraceWriteBuffer::PutU8(uint8_t v)
{
    *cursor_++ = v;
    ++appended_;
    // Flushing when full keeps a byte free for the next call, which stores before checking.
    if (cursor_ == end_)
        Flush();
}

void TraceWriteBuffer::PutLow(uint64_t v, uint32_t n)
{
    if (n == 1) {
        PutU8(static_cast<uint8_t>(v));
        return;
    }
    // An exact fit also flushes first, so the cursor stays short of end_.
    if (static_cast<size_t>(end_ - cursor_) <= n)
        Flush();
    for (uint32_t i = 0; i < n; ++i)
        cursor_[i] = static_cast<unsigned char>(v >> (8 * i));
    cursor_ += n;
    appended_ += n;
}

void TraceWriteBuffer::PutBytes(const void *data, size_t n)
{
    if (n == 0)
        return;
    if (n == 1) {
        PutU8(*static_cast<const uint8_t *>(data));
        return;
    }
    appended_ += n;
    if (static_cast<size_t>(end_ - cursor_) <= n)
        Flush();
    // The flush above has already written the earlier fields, so writing directly keeps the order.
    if (n >= kSize) {
        if (!stream_ || fwrite(data, 1, n, stream_) != n)
            error_ = true;
        return;
    }
    memcpy(cursor_, data, n);
    cursor_ += n;
}

bool TraceWriteBuffer::Release()
{
    if (start_) {
        Flush();
        gen_free_hook(start_);
        start_ = cursor_ = end_ = nullptr;
    }
    return !error_;
}
