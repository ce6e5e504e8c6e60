// Value encodings of the symbol files, as writer/reader pairs on a GFile.
//
// Fixed mode writes big-endian fixed widths; compressed mode (the stream's
// encoding non-zero) writes integers as 7-bit groups, indexes shifted by one
// and second members of pairs and ranges as differences. Readers detect
// nothing: a fixed byte past the end reads 0xFF, a 7-bit-group value cut by
// the end reads 0; callers learn of trouble from gf_error and the checks of
// the table layer.
#ifndef OSTRIX_SYMTAB_STENCODE_H
#define OSTRIX_SYMTAB_STENCODE_H

#include <cstdint>

#include "symtab/files/stgfile.h"
#include "target/records/gadr_record.h"

void gf_write_u8(GFile *gf, uint8_t v);
uint8_t gf_read_u8(GFile *gf);
void gf_write_u16(GFile *gf, uint16_t v);
uint16_t gf_read_u16(GFile *gf);
void gf_write_u32(GFile *gf, uint32_t v);
uint32_t gf_read_u32(GFile *gf);
void gf_write_u64(GFile *gf, uint64_t v);
uint64_t gf_read_u64(GFile *gf);

void gf_write_varint_u32(GFile *gf, uint32_t v);
uint32_t gf_read_varint_u32(GFile *gf);
void gf_write_varint_u64(GFile *gf, uint64_t v);
uint64_t gf_read_varint_u64(GFile *gf);
void gf_write_varint_i32(GFile *gf, int32_t v);
int32_t gf_read_varint_i32(GFile *gf);
void gf_write_varint_i64(GFile *gf, int64_t v);
int64_t gf_read_varint_i64(GFile *gf);

void gf_write_index(GFile *gf, int32_t v);
int64_t gf_read_index(GFile *gf);
void gf_write_index_pair(GFile *gf, int32_t a, int32_t b);
void gf_read_index_pair(GFile *gf, int32_t *a, int32_t *b);
void gf_write_index_triple(GFile *gf, int32_t a, int32_t b, int32_t c);
void gf_read_index_triple(GFile *gf, int32_t *a, int32_t *b, int32_t *c);

// None (null) is the count 0. A string read from the file is always
// terminated within its count, and a count larger than the bytes left in
// the file reads as none; the caller frees the result with gen_free_hook.
void gf_write_string(GFile *gf, const char *s);
char *gf_read_string(GFile *gf);

void gf_write_gadr(GFile *gf, const gadr &a);
void gf_read_gadr(GFile *gf, gadr &a);
void gf_write_gadr_range(GFile *gf, const gadr &start, const gadr &end);
void gf_read_gadr_range(GFile *gf, gadr &start, gadr &end);

void gf_write_u32_array(GFile *gf, const uint32_t *array, uint64_t count);
void gf_read_u32_array(GFile *gf, uint32_t *array, uint64_t count);
void gf_swap_u32_array(uint32_t *array, uint64_t count);

// Address modes as symbol and debug file headers store them; an unknown byte
// becomes a mode the header check refuses.
inline uint8_t ST_AddressModeFromByte(uint8_t b)
{
    switch (b) {
    case 2: return 0;
    case 66: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0xFF;
    }
}

inline uint8_t ST_AddressModeByte(uint8_t mode)
{
    static const uint8_t kBytes[4] = {2, 66, 4, 8};
    return mode < 4 ? kBytes[mode] : 0;
}

#endif  // OSTRIX_SYMTAB_STENCODE_H
