// Read-only byte streams with random access and optional mapping, through
// which the trace readers read: a whole file, one member of a single-file
// bundle, or a block of memory. A name made of a bundle's file name, the
// separator "?*?" and a member name names that member, so a trace stored in
// a bundle reads exactly like a plain trace file.
//
// A stream is freed by its own close(); nothing else disposes of it.
#ifndef OSTRIX_TRACEFILE_TRACE_STREAM_H
#define OSTRIX_TRACEFILE_TRACE_STREAM_H

#include <cstdint>
#include <cstdio>

#include "base/gensafefile.h"

class StreamInterface {
public:
    // Bytes read into dst, at most count.
    virtual uint64_t read(void *dst, uint64_t count) = 0;
    // The next byte as 0 to 255, or -1 at the end.
    virtual int32_t getc() = 0;
    // origin 0 start, 1 current position, 2 end: 0 on success.
    virtual int32_t seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t tell() = 0;
    virtual bool eof() = 0;
    // Closes and frees the stream.
    virtual int32_t close() = 0;
    // True when the stream's bytes lie in the file *name at *base.
    virtual bool file_name_and_base(const char **name, uint64_t *base);
    // The stream byte at offset in a read-only view of length bytes, or
    // NULL; *mapping is handed to unmap.
    virtual void *map(uint64_t length, uint64_t offset, gen_mapping **mapping);
    virtual int32_t unmap(gen_mapping *mapping);

protected:
    StreamInterface() = default;
    ~StreamInterface() = default;
};

class FileStream final : public StreamInterface {
public:
    FileStream(char *name, FILE *file);  // takes both
    uint64_t read(void *dst, uint64_t count) override;
    int32_t getc() override;
    int32_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    bool eof() override;
    int32_t close() override;
    bool file_name_and_base(const char **name, uint64_t *base) override;
    void *map(uint64_t length, uint64_t offset, gen_mapping **mapping) override;
    int32_t unmap(gen_mapping *mapping) override;

private:
    ~FileStream() = default;
    char *name_;
    FILE *file_;
    int32_t handle_;
};

class BundledFileStream final : public StreamInterface {
public:
    // A stream over size bytes at base of the bundle file, on a file stream
    // of its own; NULL when the bundle file cannot be opened.
    static BundledFileStream *Open(const char *bundle, uint64_t base, uint64_t size);
    uint64_t read(void *dst, uint64_t count) override;
    int32_t getc() override;
    int32_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    bool eof() override;
    int32_t close() override;
    bool file_name_and_base(const char **name, uint64_t *base) override;
    void *map(uint64_t length, uint64_t offset, gen_mapping **mapping) override;
    int32_t unmap(gen_mapping *mapping) override;
    uint64_t size() const { return size_; }

private:
    BundledFileStream() = default;
    ~BundledFileStream() = default;
    FILE *file_ = nullptr;
    char *name_ = nullptr;
    uint64_t size_ = 0;
    uint64_t base_ = 0;
    int32_t handle_ = -1;
};

class DataStream final : public StreamInterface {
public:
    DataStream(const void *data, uint64_t size) : data_(static_cast<const uint8_t *>(data)), size_(size) {}
    uint64_t read(void *dst, uint64_t count) override;
    int32_t getc() override;
    int32_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    bool eof() override;
    int32_t close() override;

private:
    ~DataStream() = default;
    const uint8_t *data_;  // not owned
    uint64_t size_;
    uint64_t position_ = 0;
};

// A member stream for "bundle?*?member", else a file stream (shared open).
StreamInterface *OpenStream(const char *name);
// share: the sharing open, else the view-path open.
StreamInterface *OpenFileStream(const char *name, bool share);
// True when path holds "?*?" other than at its start: the parts before and
// after the first separator as new texts (each only when asked for).
bool SplitBundlePath(const char *path, char **bundle, char **member);
BundledFileStream *OpenBundleMember(const char *path);
// NULL when data is missing but size is not 0.
StreamInterface *NewDataStream(const void *data, uint64_t size);
// The whole member from position 0 in a new NUL-terminated block of size + 1
// bytes (gen_free_hook), or NULL after a short read.
char *ReadWholeStream(BundledFileStream *member);

// The stream's length; the position is left at the end.
bool StreamSize(StreamInterface *s, uint64_t *size);

#endif  // OSTRIX_TRACEFILE_TRACE_STREAM_H
