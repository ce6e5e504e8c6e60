/*
 * Moves counted tables between memory and a symbol file, with a descriptor per table for its
 * place, entry count and state, and the storage pointer kept by the caller. For reading, the
 * directory fills the descriptors, storage is then allocated, and the transfer seeks, reads and
 * checks the end marker. For writing, the seek step records the current position instead, so the
 * directory's offsets can be rewritten once the tables are out. The skipped and done flags turn
 * later read steps into successful no-ops. Packed tables go through one shared byte sink, which
 * must be begun, filled, read and ended before the next table uses it. Growth while building is
 * separate: one function picks a new maximum and another resizes the block.
 */
#include "symtab/files/sttable.h"

#include <cstdlib>
#include <cstring>

#include "symtab/core/stconfig.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stlzss.h"

namespace {

uint8_t *sink_buffer;
int32_t sink_capacity;
int32_t sink_count;
bool sink_overflow;

bool is_inline(const STTable *t)
{
    return (t->flags & ST_TABLE_INLINE) != 0;
}

void set_inline(STTable *t, int32_t own)
{
    if (own)
        t->flags &= static_cast<uint8_t>(~ST_TABLE_INLINE);
    else
        t->flags |= ST_TABLE_INLINE;
}

bool kept(const STTable *t, int32_t write)
{
    return !write && STConfig_GetOption(ST_OPT_KEEP_LOADED_TABLE) && (t->flags & ST_TABLE_DONE);
}

// Offsets past 32 bits cannot be found again in a narrow directory.
bool write_offsets(GFile *gf, const STTable *tables, int32_t number, int32_t wide)
{
    bool ok = true;
    for (int32_t i = 0; i < number; ++i) {
        if (wide) {
            gf_write_u64(gf, tables[i].offset);
        } else {
            // An offset that does not fit is still written, cut to 32 bits, so the directory keeps
            // its length of four bytes per table; only the result reports the failure.
            if (tables[i].offset > 0xFFFFFFFFull)
                ok = false;
            gf_write_u32(gf, static_cast<uint32_t>(STTable_OffsetTo32(tables[i].offset)));
        }
    }
    return ok;
}

}  // namespace

// Writing records the position rather than moving to one, and an empty table gets offset 0.
// Reading moves the stream only for a non-empty table with its own place; an inline one continues
// where the stream stands.
int32_t STTable_SeekForIO(GFile *gf, STTable *table, int32_t write)
{
    if (write) {
        if (table->max == 0) {
            table->offset = 0;
        } else {
            int64_t pos = gf_tell(gf, nullptr);
            table->offset = static_cast<uint64_t>(pos);
        }
    } else {
        if (table->flags & (ST_TABLE_SKIPPED | ST_TABLE_DONE))
            return 0;
        if (table->max != 0 && !is_inline(table))
            gf_seek(gf, static_cast<int64_t>(table->offset));
    }
    return gf_error(gf) ? 1 : 0;
}

// The done flag is set only after the marker and the stream state have been checked, so a failed
// read leaves the table unfinished. Empty and inline tables have no marker to check.
int32_t STTable_EndIO(GFile *gf, STTable *table, int32_t write)
{
    bool marked = table->max != 0 && !is_inline(table);
    if (!write) {
        if (table->flags & (ST_TABLE_SKIPPED | ST_TABLE_DONE))
            return 0;
        if (marked) {
            uint32_t a = gf_read_u32(gf);
            uint32_t b = gf_read_u32(gf);
            if (a != ST_TABLE_END_A || b != ST_TABLE_END_B)
                return 1;
        }
    } else if (marked) {
        gf_write_u32(gf, ST_TABLE_END_A);
        gf_write_u32(gf, ST_TABLE_END_B);
    }
    if (gf_error(gf))
        return 1;
    table->flags |= ST_TABLE_DONE;
    return 0;
}

namespace {

int32_t array_io(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own, int32_t write,
                 bool words)
{
    // This has to come before the seek and end steps, as both look at the inline flag to decide
    // about positioning and the marker.
    set_inline(table, own);
    if (kept(table, write))
        return 0;
    int32_t r = STTable_SeekForIO(gf, table, write);
    if (r != 0)
        return r;
    if (*count != 0 && !(table->flags & (ST_TABLE_SKIPPED | ST_TABLE_DONE))) {
        if (write) {
            if (words)
                gf_write_u32_array(gf, static_cast<const uint32_t *>(*storage), *count);
            else
                gf_write_bytes(gf, *storage, *count);
        } else if (table->flags & ST_TABLE_MAPPED) {
            // Mapping receives the address of the storage pointer, not a buffer to fill, which is
            // why this branch comes before the null test for ordinary reads.
            if (words)
                gf_map_u32_array(gf, storage, *count);
            else
                gf_map_bytes(gf, storage, *count);
        } else if (*storage == nullptr) {
            return 1;
        } else if (words) {
            gf_read_u32_array(gf, static_cast<uint32_t *>(*storage), *count);
        } else {
            gf_read_bytes(gf, *storage, *count);
        }
    }
    return STTable_EndIO(gf, table, write);
}

}  // namespace

int32_t STTable_ByteArrayIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own,
                            int32_t write)
{
    return array_io(gf, table, count, storage, own, write, false);
}

int32_t STTable_U32ArrayIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own,
                           int32_t write)
{
    return array_io(gf, table, count, storage, own, write, true);
}

int32_t STTable_PackedIO(GFile *gf, STTable *table, uint32_t *count, void **storage, int32_t own, int32_t write)
{
    return STTable_PackedByteArrayIO(gf, table, ST_CastInt64ToTableSize(*count), storage, own, write);
}

// The stored form is a tag word, the packed length as a varint, and the packed bytes, followed by
// the usual end marker. The unpacked size is not part of it, so a reader must pass the same size
// that was written.
int32_t STTable_PackedByteArrayIO(GFile *gf, STTable *table, int32_t size, void **storage, int32_t own,
                                  int32_t write)
{
    set_inline(table, own);
    if (kept(table, write))
        return 0;
    if (!write && (table->flags & (ST_TABLE_SKIPPED | ST_TABLE_DONE)))
        return 0;
    STTable_SeekForIO(gf, table, write);
    // Packed bytes have to be expanded into a buffer of their own, so a mapped table cannot take
    // this route.
    if (table->flags & ST_TABLE_MAPPED)
        return 1;
    if (size < 0)
        return 1;
    // The packed form may take up to twice the plain size: 1000 bytes get room for 2000. The
    // product is formed in 64 bits, and sizes above 1073741823 are refused because the sink's
    // capacity is 32-bit.
    int64_t room = 2 * static_cast<int64_t>(size);
    if (room > INT32_MAX)
        return 1;
    if (write) {
        if (ST_PackSinkBegin(static_cast<int32_t>(room)) != 0)
            return 1;
        ST_LzssEncode(static_cast<const uint8_t *>(*storage), size, ST_PackSinkPut);
        int32_t packed = ST_PackSinkCount();
        // A negative count means the sink overflowed, and then neither the tag nor any data is
        // written. The buffer belongs to the sink, so it must be written out before the sink is
        // ended.
        if (packed >= 0) {
            gf_write_u32(gf, ST_TABLE_PACK);
            gf_write_varint_i32(gf, packed);
            gf_write_bytes(gf, ST_PackSinkBuffer(), static_cast<uint64_t>(packed));
        }
        ST_PackSinkEnd();
        if (packed < 0)
            return 1;
    } else {
        if (gf_read_u32(gf) != ST_TABLE_PACK)
            return 1;
        int32_t packed = gf_read_varint_i32(gf);
        // The length comes from the file and decides the allocation below, so it is held to the
        // same bound that the writer uses.
        if (packed < 0 || packed > room)
            return 1;
        if (size > 0 && *storage == nullptr)
            return 1;
        uint8_t *buffer = nullptr;
        if (packed > 0) {
            buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(packed), 1));
            if (buffer == nullptr)
                return 1;
            if (gf_read_bytes(gf, buffer, static_cast<uint64_t>(packed)) != static_cast<uint64_t>(packed)) {
                free(buffer);
                return 1;
            }
        }
        // A packed length of 0 expands to nothing and so passes the check below only when the
        // expected size is 0 as well.
        int32_t expanded =
            packed > 0 ? ST_LzssDecompress(buffer, packed, static_cast<uint8_t *>(*storage), size, nullptr) : 0;
        free(buffer);
        if (expanded != size)
            return 1;
    }
    return STTable_EndIO(gf, table, write);
}

// Values above 0x7FFFFFFF are reported, but their low 32 bits are kept. 0x80000000 becomes a
// negative result whose cast back to unsigned gives 0x80000000 again, so a narrow directory can
// still hold it.
int32_t STTable_OffsetTo32(uint64_t offset)
{
    if (offset > 0x7FFFFFFFull)
        ST_Error("offset is too large: 0x%I64x\n", offset);
    return static_cast<int32_t>(static_cast<uint32_t>(offset));
}

// All offsets come first and have a fixed width, so STTable_WriteOffsets can replace them in
// place. The counts are varints of varying length and could not be overwritten that way.
int32_t STTable_WriteDirectory(GFile *gf, const STTable *tables, int32_t number, int64_t *directory_position,
                               int32_t wide)
{
    gf_tell(gf, directory_position);
    bool ok = write_offsets(gf, tables, number, wide);
    for (int32_t i = 0; i < number; ++i) {
        gf_write_varint_u32(gf, static_cast<uint32_t>(tables[i].max));
        gf_write_varint_u32(gf, tables[i].second_count);
        gf_write_u8(gf, tables[i].tag_a);
        gf_write_u8(gf, tables[i].tag_b);
    }
    return ok && !gf_error(gf) ? 0 : 1;
}

// A file may hold more tables than the caller knows: the surplus entries are read to keep the
// stream in step and then dropped. With fewer stored than known, the remaining descriptors keep
// their values.
int32_t STTable_ReadOffsets(GFile *gf, STTable *tables, int32_t known, int32_t stored, int32_t wide)
{
    for (int32_t i = 0; i < stored; ++i) {
        uint64_t offset = wide ? gf_read_u64(gf) : gf_read_u32(gf);
        if (i < known)
            tables[i].offset = offset;
    }
    for (int32_t i = 0; i < stored; ++i) {
        uint32_t max = gf_read_varint_u32(gf);
        uint32_t second = gf_read_varint_u32(gf);
        uint8_t a = gf_read_u8(gf);
        uint8_t b = gf_read_u8(gf);
        if (i < known) {
            tables[i].max = static_cast<int32_t>(max);
            tables[i].second_count = second;
            tables[i].tag_a = a;
            tables[i].tag_b = b;
        }
    }
    return gf_error(gf) ? 1 : 0;
}

// The number and width must match those given to STTable_WriteDirectory, or the rewrite would
// cover a different span of bytes. Afterwards the stream returns to where it was, so writing can
// go on.
int32_t STTable_WriteOffsets(GFile *gf, const STTable *tables, int32_t number, int64_t directory_position,
                             int32_t wide)
{
    int64_t here = 0;
    gf_tell(gf, &here);
    gf_seek(gf, directory_position);
    bool ok = write_offsets(gf, tables, number, wide);
    int32_t r = gf_seek(gf, here);
    return ok ? r : 1;
}

int32_t STTable_Free(STTable *table, uint32_t *count, void **storage)
{
    // Mapped storage did not come from the heap and is only forgotten. Clearing the done flag lets
    // the table be read again, while a skipped table stays skipped.
    if (!(table->flags & ST_TABLE_MAPPED))
        free(*storage);
    *storage = nullptr;
    *count = 0;
    table->flags &= static_cast<uint8_t>(~ST_TABLE_DONE);
    return 0;
}

int32_t STTable_AllocForRead(STTable *table, uint32_t *count, void **storage, uint32_t entry_size, GFile *gf,
                             int32_t stored_kind)
{
    if (storage == nullptr)
        return -1;
    if (table->flags & ST_TABLE_SKIPPED) {
        STTable_Free(table, count, storage);
        return 0;
    }
    if ((table->flags & ST_TABLE_DONE) || *storage != nullptr)
        return 0;
    if (table->max < 0)
        return -1;
    if (table->max == 0) {
        STTable_Free(table, count, storage);
        return 0;
    }
    // A mapped table gets an all-ones pointer as a non-null mark instead of memory. It must not be
    // dereferenced before the mapping has replaced it.
    if (table->flags & ST_TABLE_MAPPED) {
        *storage = reinterpret_cast<void *>(~uintptr_t(0));
        *count = static_cast<uint32_t>(table->max);
        return 0;
    }
    if (gf != nullptr) {
        // A damaged directory must not make us allocate what the file
        // cannot hold.
        int64_t size = gf_size(gf);
        // An inline table is not located by its offset when reading, so its bound is everything
        // behind the file header.
        int64_t from = is_inline(table) ? int64_t(GF_HEADER_SIZE) : static_cast<int64_t>(table->offset);
        int64_t left = size < 0 || from < 0 || from > size ? 0 : size - from;
        // The fewest bytes the entries can take: 100 entries need 100 bytes plain, 400 as u32 and
        // (100 + 8) / 9 = 12 packed. In 64 bits the factor of four cannot overflow.
        int64_t need = table->max;
        if (stored_kind == ST_TABLE_STORED_U32)
            need = 4 * need;
        else if (stored_kind == ST_TABLE_STORED_PACKED)
            need = (need + 8) / 9;
        if (need > left) {
            table->flags |= ST_TABLE_SKIPPED;
            STTable_Free(table, count, storage);
            return 1;
        }
    }
    // One zeroed entry more than the maximum is allocated, so a maximum of 10 gives 11 entries.
    // The count set below leaves the extra one out.
    void *block = calloc(static_cast<size_t>(table->max) + 1, entry_size);
    if (block == nullptr) {
        table->flags |= ST_TABLE_SKIPPED;
        STTable_Free(table, count, storage);
        return 1;
    }
    *storage = block;
    *count = static_cast<uint32_t>(table->max);
    return 0;
}

// On entry the count describes the present block, and it is what the old size is computed from.
// Success replaces the storage but leaves the count as it was; a failed allocation sets both to
// zero.
int32_t STTable_AllocForBuild(STTable *table, uint32_t *count, void **storage, uint32_t entry_size)
{
    if (storage == nullptr) {
        ST_Fatal("STTable_AllocForBuild: NULL table given.");
        return 1;
    }
    if (table->max < 0) {
        ST_Fatal("STTable_AllocForBuild: table max is negative.");
        return 1;
    }
    if (table->max == 0)
        return 0;
    int64_t new_size = static_cast<int64_t>(table->max) * entry_size;
    int64_t old_size = static_cast<int64_t>(*count) * entry_size;
    if (old_size > new_size)
        ST_Error("table is shrinking from %I64d to %I64d\n", old_size, new_size);
    if (old_size == new_size)
        return 0;
    void *block;
    if (*storage == nullptr) {
        block = malloc(static_cast<size_t>(new_size));
    } else if (STConfig_GetOption(ST_OPT_TRASH_OLD_TABLE_AFTER_GROWING)) {
        // A fresh block, so that stale pointers into the old one show.
        block = malloc(static_cast<size_t>(new_size));
        if (block != nullptr) {
            memcpy(block, *storage, static_cast<size_t>(old_size < new_size ? old_size : new_size));
            memset(*storage, 0xAB, static_cast<size_t>(old_size));
            free(*storage);
        }
    } else {
        block = realloc(*storage, static_cast<size_t>(new_size));
    }
    if (block == nullptr) {
        if (*storage != nullptr && !STConfig_GetOption(ST_OPT_TRASH_OLD_TABLE_AFTER_GROWING))
            free(*storage);
        *storage = nullptr;
        *count = 0;
        ST_Fatal("STTable_AllocForBuild: failed to allocate.");
        return 1;
    }
    // New entries start out as zero: going from 10 to 25 entries of 8 bytes clears the 120 bytes
    // behind the first 80.
    if (new_size > old_size)
        memset(static_cast<uint8_t *>(block) + old_size, 0, static_cast<size_t>(new_size - old_size));
    *storage = block;
    return 0;
}

// Normally the result is twice the current maximum plus the need, so 100 and 10 give 210; under
// the stress option growth is only a tenth, giving 120. The function computes a number and
// allocates nothing.
int32_t STTable_GrowMax(const char *caller, const char *table_name, uint32_t entry_size, int32_t current,
                        int32_t needed)
{
    // Sums are cut to 32 bits, so 2 * 1200000000 + 1 turns into -1894967295 and the tests below
    // can recognize it as too large.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    int32_t next = STConfig_GetOption(ST_OPT_STRESS_TABLE_DOUBLING)
                       ? wrap(int64_t(current) / 10 + current + needed)
                       : wrap(2 * int64_t(current) + needed);
    // Doubling goes on until the sign bit is set, which produces an overflow on purpose. The
    // option is then cleared so that only one growth is affected.
    if (STConfig_GetOption(ST_OPT_FORCE_TABLE_OVERFLOW)) {
        while (next > 0)
            next = wrap(2 * int64_t(next));
        ST_SetDebugFlagFNumber(ST_OPT_FORCE_TABLE_OVERFLOW, 0);
    }
    if (!STConfig_GetOption(ST_OPT_TABLE_OVERFLOW_FIXES))
        return next;
    // This keeps the byte size of the whole table below 2 GB: entries of 16 bytes allow 134217727
    // of them. An entry size of 0 counts as 1.
    int32_t limit = static_cast<int32_t>(0x7FFFFFF0u / (entry_size ? entry_size : 1));
    if (next >= 0 && next <= limit)
        return next;
    // When doubling is too much, a fixed step is tried and then the limit itself. With 1-byte
    // entries, a current maximum of 1200000000 and a need of 1, the step gives 1736870912, which
    // fits.
    next = wrap(int64_t(current) + 0x20000000);
    if (next < 0 || next > limit || int64_t(next) - current < needed)
        next = limit;
    if (int64_t(next) - current < needed) {
        ST_Fatal("[%s]: \"%s\" table entry limit exceeded", caller, table_name);
        return current;
    }
    return next;
}

// Ending first releases the buffer of an earlier use and resets the counters. With capacity 0
// there is no buffer, and the first byte put counts as overflow.
int32_t ST_PackSinkBegin(int32_t capacity)
{
    ST_PackSinkEnd();
    if (capacity > 0) {
        sink_buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(capacity)));
        if (sink_buffer == nullptr)
            return 1;
    }
    sink_capacity = capacity;
    return 0;
}

// The encoder's callback returns nothing, so an overflow is remembered here and reported by
// ST_PackSinkCount. Later bytes are dropped and the flag stays set until the sink is ended.
void ST_PackSinkPut(int32_t byte)
{
    if (sink_count >= sink_capacity) {
        sink_overflow = true;
        return;
    }
    sink_buffer[sink_count++] = static_cast<uint8_t>(byte);
}

// The pointer is valid until the sink is ended or begun again.
const uint8_t *ST_PackSinkBuffer(void)
{
    return sink_buffer;
}

int32_t ST_PackSinkCount(void)
{
    return sink_overflow ? -1 : sink_count;
}

void ST_PackSinkEnd(void)
{
    free(sink_buffer);
    sink_buffer = nullptr;
    sink_capacity = 0;
    sink_count = 0;
    sink_overflow = false;
}
