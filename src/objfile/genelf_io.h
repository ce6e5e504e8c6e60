// Helpers shared by the readers of the ELF library (not for its callers):
// the end-of-file bounds that keep a lying file from being read past its end
// or from sizing an allocation.
#pragma once

#include <cstdint>
#include <cstdio>

namespace genelf_internal {

// An offset argument of all ones: read at the current position.
constexpr uint64_t kCurrentPosition = ~0ull;

extern const char kUnexpectedEof[];

// Bytes from pos to the end of the file; on a stream that is no regular
// file, what is left to read (see plat_stream_bytes_after).
uint64_t BytesAfter(FILE *f, uint64_t pos);
// count entries of entsize bytes starting at pos lie inside the file.
bool TableFits(FILE *f, uint64_t pos, uint64_t count, uint64_t entsize);
// Where a table read with this offset argument starts.
uint64_t StartOf(FILE *f, uint64_t offset);
// Checks that the table fits (reporting "read failed, unexpected EOF"
// otherwise) and positions the stream at its start. False after a report.
bool PositionTable(FILE *f, uint64_t offset, uint64_t count, uint64_t entsize);
// Reports a read that ran into the end of the file since the last
// PositionTable. False after a report.
bool ReadCompleted(FILE *f);
// Skips n bytes forward without reading them.
void Skip(FILE *f, uint64_t n);
// count x size, or false when it overflows 64 bits.
bool Product(uint64_t count, uint64_t size, uint64_t *out);

}  // namespace genelf_internal
