// BSD-style a.out object files and executables (OMAGIC 0407, NMAGIC 0410,
// ZMAGIC 0413): the header and where each part of the file lies, the
// addresses of text, data and bss, the symbol table (sorting, sizes,
// removal of debugging symbols) and writing headers, symbols and strings.
//
// Fields are read and written through the ELF library's field readers and
// writers, whose process-wide byte order bsd_read_header sets from the
// object-kind detection.
#pragma once

#include <cstdint>
#include <cstdio>

struct bsd_nlist {
    uint32_t n_strx;
    uint8_t n_type;
    uint8_t n_other;
    uint16_t n_desc;
    uint32_t n_value;
};

enum : int32_t {
    BSD_TEXT = 0,
    BSD_DATA = 1,
    BSD_TEXT_RELOCS = 2,
    BSD_DATA_RELOCS = 3,
    BSD_SYMBOLS = 4,
    BSD_STRINGS = 5,
};
enum : int32_t {
    BSD_TEXT_START = 0,
    BSD_TEXT_END = 1,
    BSD_DATA_START = 2,
    BSD_BSS_START = 3,
    BSD_END = 4,
};

struct bsd_exec {
    uint16_t a_mid;
    uint16_t a_magic;
    uint32_t a_text, a_data, a_bss, a_syms, a_entry, a_trsize, a_drsize;
    uint8_t big_endian;
    uint8_t dynamic_layout;
    uint8_t large_page_layout;
    uint8_t plain_omagic_layout;
    int32_t symbol_count;
    int32_t string_table_size;
    uint32_t page_size;
    int32_t header_offset;
    uint8_t symbols_loaded;
    uint8_t addresses_computed;
    char *first_name;
    char *second_name;
    bsd_nlist *symbols;
    char *string_table;  // the whole table, its size word included
    uint8_t *text;
    uint8_t *data;
    uint8_t *text_relocations;
    uint8_t *data_relocations;
    uint32_t relative_offsets[6];
    uint32_t absolute_offsets[6];
    uint32_t addresses[5];
};

int32_t Bsd_LongToInt32(int32_t value);
uint32_t Bsd_LongToUInt32(uint32_t value);
// Reports "Bsd_Int64ToLong: value truncated" (the program goes on) when
// the value does not fit 32 bits.
int32_t Bsd_Int64ToLong(int64_t value);

// Reads the header at offset (-1: the current position) into record (or a
// new one); null when the file is no a.out file.
bsd_exec *bsd_read_header(FILE *f, bsd_exec *record, const char *first_name,
                          const char *second_name, int64_t offset);
void Bsd_Init(bsd_exec *record);
void bsd_compute_addresses(FILE *f, bsd_exec *record);
// count records at offset (-1: the current position) into buffer or a new
// array; null when the file does not hold them.
bsd_nlist *bsd_read_nlist(FILE *f, bsd_nlist *buffer, uint32_t count, int64_t offset);
int32_t bsd_load_symbols(FILE *f, bsd_exec *record);
void bsd_read_text(FILE *f, bsd_exec *record);
void bsd_read_data(FILE *f, bsd_exec *record);
void bsd_read_text_relocations(FILE *f, bsd_exec *record);
void bsd_read_data_relocations(FILE *f, bsd_exec *record);
// The index-th symbol, or null outside the table.
bsd_nlist *bsd_symbol_at(bsd_exec *record, int32_t index);
// A symbol's name, or null when its n_strx lies outside the string table
// or the name does not end inside it.
const char *bsd_symbol_name(const bsd_exec *record, const bsd_nlist *symbol);
bool bsd_symbol_is_common(const bsd_nlist *symbol);
void bsd_sort_by_value(bsd_exec *record);
void bsd_sort_common_last(bsd_exec *record);
void bsd_sort_by_name(bsd_exec *record);
void bsd_compute_symbol_sizes(bsd_exec *record);
void bsd_sort_and_size(bsd_exec *record);
typedef bool (*bsd_symbol_predicate)(const bsd_exec *record, const bsd_nlist *symbol);
int32_t bsd_remove_symbols(bsd_exec *record, bsd_symbol_predicate predicate);
int32_t bsd_remove_stabs(bsd_exec *record);
int32_t bsd_remove_stabs_and_line_symbols(bsd_exec *record);
void bsd_free(bsd_exec *record);
void bsd_write_header(FILE *f, const bsd_exec *record);
void bsd_write_nlist(FILE *f, const bsd_nlist *symbols, uint32_t count, uint32_t offset);
void bsd_write_strings(FILE *f, const char *strings, int64_t offset, uint32_t size);
