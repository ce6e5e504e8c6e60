// Tables of the symbol files: descriptors, the directory of offsets and
// sizes, positioning, "[ENDTBL]" markers, byte and u32 tables, packed byte
// tables, storage for reading and growth for building.
//
// Operations return 0 for success and non-zero for failure unless said
// otherwise. "own" non-zero: the table has a place of its own; zero: it is
// inline (read and written at the current position, never positioned on
// reading and never followed by a marker).
//
// The packing sink is module-wide: one packed table at a time.
#ifndef OSTRIX_SYMTAB_STTABLE_H
#define OSTRIX_SYMTAB_STTABLE_H

#include <cstdint>

#include "symtab/files/stgfile.h"

struct STTable {
    uint64_t offset;  // relative to the container's base offset; 0 when empty
    int32_t max;
    uint32_t second_count;
    uint8_t tag_a;
    uint8_t tag_b;
    uint8_t flags;
};

enum : uint8_t {
    ST_TABLE_SKIPPED = 1,
    ST_TABLE_DONE = 2,
    ST_TABLE_MAPPED = 4,
    ST_TABLE_INLINE = 8,
};

// What one stored entry takes at least, for bounding reads by the file size.
enum : int32_t {
    ST_TABLE_STORED_PLAIN = 0,   // byte or record tables: one byte per entry
    ST_TABLE_STORED_U32 = 1,     // four bytes per element
    ST_TABLE_STORED_PACKED = 2,  // one byte per 9 entries (LZSS at its best)
};

enum : uint32_t { ST_TABLE_END_A = 0x5B454E44, ST_TABLE_END_B = 0x54424C5D, ST_TABLE_PACK = 0x5041434B };

int32_t STTable_SeekForIO(GFile *gf, STTable *table, int32_t write);
int32_t STTable_EndIO(GFile *gf, STTable *table, int32_t write);
int32_t STTable_ByteArrayIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own,
                            int32_t write);
int32_t STTable_U32ArrayIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own,
                           int32_t write);
int32_t STTable_PackedIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own, int32_t write);
int32_t STTable_PackedByteArrayIO(GFile *gf, STTable *table, int32_t size, void **storage, int32_t own,
                                  int32_t write);

// Non-zero when an offset needs more than 32 bits in a narrow directory:
// such a file could not find its tables, so the writer must fail.
int32_t STTable_WriteDirectory(GFile *gf, const STTable *tables, int32_t number, int64_t *directory_position,
                               int32_t wide);
int32_t STTable_ReadOffsets(GFile *gf, STTable *tables, int32_t known, int32_t stored, int32_t wide);
int32_t STTable_WriteOffsets(GFile *gf, const STTable *tables, int32_t number, int64_t directory_position,
                             int32_t wide);
int32_t STTable_OffsetTo32(uint64_t offset);

// 0 ready or nothing to do, 1 allocation refused or failed (table skipped),
// -1 for a missing storage pointer or a negative max. Given the stream, a
// max that the rest of the file cannot hold is refused like a failed
// allocation.
int32_t STTable_AllocForRead(STTable *table, uint32_t *count, void **storage, uint32_t entry_size,
                             GFile *gf = nullptr, int32_t stored_kind = ST_TABLE_STORED_PLAIN);
int32_t STTable_Free(STTable *table, uint32_t *count, void **storage);
int32_t STTable_AllocForBuild(STTable *table, uint32_t *count, void **storage, uint32_t entry_size);
int32_t STTable_GrowMax(const char *caller, const char *table_name, uint32_t entry_size, int32_t current,
                        int32_t needed);

// The byte sink that collects the LZSS output of one packed table.
int32_t ST_PackSinkBegin(int32_t capacity);
void ST_PackSinkPut(int32_t byte);
const uint8_t *ST_PackSinkBuffer(void);
// Bytes put so far; -1 once more were put than the capacity holds.
int32_t ST_PackSinkCount(void);
void ST_PackSinkEnd(void);

#endif  // OSTRIX_SYMTAB_STTABLE_H
