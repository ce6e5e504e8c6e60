// The table of open object files through which the loader reads the target
// executable: ten slots of {stream, name}, readers that position the stream
// first and assemble values in the working byte order.
//
// An offset argument of -1 reads at the stream's current position.
// Single-threaded; the table is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : int32_t { OBJECT_FILE_SLOTS = 10 };

// Mode 0 "rb", 1 "wb", 2 "rwb" (read and write). The slot, or -1 for another
// mode, a full table or a failed open.
int32_t OpenObjectFile(const char *path, int32_t mode);
// 0, or -1 for a slot out of range or free.
int32_t CloseObjectFile(int32_t slot);
FILE *ObjectFileStream(int32_t slot);
const char *ObjectFileName(int32_t slot);
// Bytes from offset to the end of the file (0 when it lies beyond).
uint64_t ObjectFileBytesAfter(int32_t slot, uint64_t offset);

// Bytes read.
uint64_t ReadObjectAt(int32_t slot, void *buffer, uint64_t n, int64_t offset);
void SeekObject(int32_t slot, int64_t offset);
// n bytes at the current position; a short read ends the program ("read
// failed: read_bytes", exit status 1).
void read_bytes(int32_t slot, uint64_t n, void *buffer);
// Bytes read (a byte at end of file does not count); the value assembled in
// the working byte order (big-endian when it is 1).
int32_t ReadObjectU16At(int32_t slot, uint16_t *out, int64_t offset);
int32_t ReadObjectU32At(int32_t slot, uint32_t *out, int64_t offset);
int32_t ReadObjectU64At(int32_t slot, uint64_t *out, int64_t offset);
// n single bytes; with a big-endian working order the bytes of each group of
// four are reversed (a closing group of two is swapped).
int32_t ReadBytesSwappedAt(int32_t slot, uint8_t *buffer, int32_t n, int64_t offset);
int32_t ReadObjectArrayAt(int32_t slot, void *buffer, int32_t n, int64_t offset);
// Four or two single bytes of a descriptor in the working byte order; the
// bytes read.
int32_t ReadFdU32(int32_t fd, uint32_t *out);
int32_t ReadFdU16(int32_t fd, uint16_t *out);
