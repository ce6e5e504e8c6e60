// Streams of the symbol files: one GFile wraps one buffered stdio stream.
//
// Every symbol file opens with a 20-byte container header (0x7F "QVX",
// version, file kind, integer encoding, address encoding, block mode) at the
// stream's base offset; positions given to gf_tell/gf_seek are relative to
// it, so a file embedded in an archive reads like a file of its own. The
// layer has no buffer of its own: values go through getc/putc. Errors are
// sticky flags, and the first one of a stream is reported once.
//
// No memory map is ever established here: gf_open_memory_map answers "no
// map", so every table is read into allocated storage.
//
// Single-threaded: one caller per stream; no module state.
#ifndef OSTRIX_SYMTAB_STGFILE_H
#define OSTRIX_SYMTAB_STGFILE_H

#include <cstdint>
#include <cstdio>

struct GFile {
    FILE *stream;
    char *name;
    uint32_t version;
    uint32_t file_kind;
    uint32_t encoding;  // non-zero: 7-bit groups
    uint32_t address_mode;
    uint8_t descriptors;
    uint8_t host_order_blocks;
    int64_t map_base;
    int64_t map_size;
    int64_t base_offset;
    uint8_t general_error;
    uint8_t mismatch_error;
    uint8_t fill_error;
    uint8_t map_error;
    uint8_t owns_stream;
    uint8_t mapped;
    uint8_t error_reported;
    uint8_t write_mode;
    uint8_t allocated;
    uint8_t block_mode;
};

enum : uint32_t { GF_HEADER_SIZE = 20 };

GFile *gf_open(GFile *gf, FILE *stream, const char *name, int32_t write, uint32_t file_kind,
               uint32_t encoding, uint32_t address_mode, uint32_t descriptors, uint32_t block_mode);
GFile *gf_open_read(GFile *gf, FILE *stream, const char *name);
GFile *gf_open_write(GFile *gf, FILE *stream, const char *name, uint32_t file_kind, uint32_t encoding,
                     uint32_t address_mode, uint32_t descriptors, uint32_t block_mode);
int32_t gf_close(GFile *gf);
int64_t gf_invalid_handle(void);

void gf_report_error(GFile *gf, int32_t with_system_text);
bool gf_error(const GFile *gf);
bool gf_check_eof(const GFile *gf);
int64_t gf_tell(GFile *gf, int64_t *out);
int32_t gf_seek(GFile *gf, int64_t offset);
int32_t gf_tell32(GFile *gf, int32_t *out);
int32_t gf_seek32(GFile *gf, int32_t offset);

void gf_set_error(GFile *gf);
void gf_set_mismatch_error(GFile *gf);
void gf_set_fill_error(GFile *gf);
void gf_set_map_error(GFile *gf);
void gf_expect_equal(GFile *gf, uint32_t a, uint32_t b);

uint32_t gf_fill_needed(GFile *gf, uint32_t alignment);
void gf_write_fill(GFile *gf, uint32_t alignment);
void gf_check_fill(GFile *gf, uint32_t alignment);

uint64_t gf_write_bytes(GFile *gf, const void *data, uint64_t count);
uint64_t gf_read_bytes(GFile *gf, void *data, uint64_t count);
int32_t gf_skip_bytes(GFile *gf, int32_t count);
// Length of the stream's file from the base offset on, or -1; the position
// is kept. Readers bound what a damaged count may allocate by it.
int64_t gf_size(GFile *gf);

// Memory maps: the interface is complete, but none is ever established.
int64_t gf_open_memory_map(GFile *gf, int32_t want_map, int64_t *out_base, int64_t *out_size);
void gf_close_memory_map(GFile *gf, int64_t base, int64_t size);
bool gf_can_map_hd_storage(const GFile *gf, uint32_t element_size);
void gf_map_bytes(GFile *gf, void **out, uint64_t count);
void gf_map_u32_array(GFile *gf, void **out, uint64_t count);
void gf_skip_u32_array(GFile *gf, uint64_t count);

#endif  // OSTRIX_SYMTAB_STGFILE_H
