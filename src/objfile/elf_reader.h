// The ELF reader: one ELF file held open and walked by sections. It keeps
// the header, program headers, section headers, section names and symbol
// tables in memory, knows a current position (a section and an offset in
// it), reads from there through the ELF library's field readers, answers
// which section holds an address and which loadable segment a file offset,
// turns symbols, addresses and relocated words into positions and
// locations, and finds symbols by name or by place.
//
// Up to four file handles can be kept on the file, each with its own
// position. The reader reads correctly only while no file of the other
// byte order has been opened after it (the ELF library's byte order is
// process-wide). One thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/genelf.h"
#include "utility/ut_splay.h"

// A section and an offset in it; section -1: the offset is a file offset.
struct elf_position {
    int32_t section;
    uint64_t offset;
};
inline elf_position operator+(elf_position p, int32_t n)
{
    return {p.section, p.offset + static_cast<uint64_t>(static_cast<int64_t>(n))};
}
inline elf_position operator+(int32_t n, elf_position p)
{
    return p + n;
}
// "SecOff:%d:0x%I64x" / "NoSec:0x%I64x", and the short "%d:0x%I64x" /
// "0x%I64x", each in a static buffer of its own.
const char *elf_position_text(elf_position p);
const char *elf_position_short_text(elf_position p);

// A symbol index (of the static table) and an offset from that symbol; with
// symbol -1 the value is an absolute address.
struct elf_location {
    int32_t symbol;
    uint64_t value;
};

// A growable table of record pointers, sorted by a 64-bit field.
struct elf_ptr_array {
    void **data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    bool empty() const { return count == 0; }
    void append(void *p);
    void destroy();
};

// Orders symbols by section index, then value.
struct symbol_location_less {
    bool operator()(const ElfXSym *a, const ElfXSym *b) const
    {
        if (a->st_shndx != b->st_shndx)
            return a->st_shndx < b->st_shndx;
        return a->st_value < b->st_value;
    }
};
struct elf_name_less {
    bool operator()(const char *a, const char *b) const;
};
typedef SplayMap<const char *, const ElfXSym *, elf_name_less> elf_name_map;
typedef SplaySet<const ElfXSym *, symbol_location_less> elf_symbol_set;

class elf_reader;

class elf_symbol_table {
public:
    explicit elf_symbol_table(elf_reader *reader);
    ~elf_symbol_table();
    elf_symbol_table(const elf_symbol_table &) = delete;
    elf_symbol_table &operator=(const elf_symbol_table &) = delete;
    // Takes a copy of another table's static symbols into this empty one.
    void replace(const elf_symbol_table &other);

    elf_reader *reader;
    int32_t symbol_count = 0;
    ElfXSym *symbols = nullptr;
    uint64_t string_table_size = 0;
    char *string_table = nullptr;
    int32_t dynamic_symbol_count = 0;
    ElfXSym *dynamic_symbols = nullptr;
    uint64_t dynamic_string_table_size = 0;
    char *dynamic_string_table = nullptr;
};

enum : int32_t {
    ELF_READER_OK = 0,
    ELF_READER_CANNOT_OPEN = 1,
    ELF_READER_NOT_ELF = 2,
};

class elf_reader {
public:
    static constexpr int32_t max_handles = 4;
    typedef bool (*section_filter)(const Elf64_Shdr *header);
    typedef bool (*symbol_filter)(const ElfXSym *symbol, const char *name);

    ~elf_reader();
    // Forgets the file, its records and handles without releasing them,
    // then destroys the reader.
    void detach_and_delete();

    const char *(*error_text)(int32_t code);
    elf_ptr_array section_address_table;
    bool section_table_built = false;
    elf_ptr_array pheader_offset_table;
    bool segment_table_built = false;
    bool symbols_from_secondary = false;
    char *filename = nullptr;
    FILE *stream = nullptr;
    ElfXHeader *header = nullptr;
    Elf64_Phdr *program_headers = nullptr;
    Elf64_Shdr *section_headers = nullptr;
    char *section_names = nullptr;
    elf_symbol_table *symbol_table = nullptr;
    bool big_endian = true;
    int32_t elf_class = 0;
    bool relocatable = false;
    bool owns_stream = false;
    int32_t pc_relative_type = 0;
    bool only_one_handle = false;
    bool physical_addresses = false;
    bool ignore_addends = false;
    int32_t code_address_unit = 1;
    int32_t data_address_unit = 1;
    bool code_sections_only = false;
    int32_t last_error = ELF_READER_OK;
    elf_position curr_position = {-1, 0};
    FILE *handles[max_handles] = {};
    elf_position saved_positions[max_handles] = {};
    int32_t current_handle = -1;

    // Section count and section-name size (0 without sections).
    uint32_t section_count() const;
    // The name of a section, or null when it has none inside the name table.
    const char *section_name(int32_t index) const;
    const Elf64_Shdr *section(int32_t index) const;

    void report_last_error();
    bool is_relocatable() const;
    bool is_executable() const;
    const char *file_type_name() const;
    const Elf64_Shdr *find_section(const char *name, int32_t *index_out) const;
    int32_t address_unit(uint64_t section_flags) const;
    int32_t section_at_address(uint64_t address);
    const Elf64_Phdr *segment_at_offset(uint64_t file_offset);
    void build_section_address_table(section_filter filter);
    void build_pheader_offset_table();

    bool seek_to_position(int32_t section, uint64_t offset);
    bool seek_to_position(elf_position p) { return seek_to_position(p.section, p.offset); }
    bool seek_to_file_offset(uint64_t file_offset);
    void switch_to_handle(int32_t number);
    uint64_t read_bytes(uint64_t count, void *buffer);
    uint32_t read_u24();
    void align_to(uint32_t n);
    uint64_t read_string(char *buffer, uint64_t size);
    void dump();

    // Symbols.
    const ElfXSym *symbol_at(int32_t index) const;
    int32_t symbol_index(const ElfXSym *record) const;
    const char *symbol_name(const ElfXSym *record) const;
    const char *dynamic_symbol_name(const ElfXSym *record) const;

    uint64_t position_address(elf_position p) const;
    uint64_t position_load_address(elf_position p);
    uint64_t symbol_address(const ElfXSym *record, uint64_t offset) const;
    uint64_t symbol_load_address(const ElfXSym *record, uint64_t offset);

    bool position_from_symbol(elf_position *out, const ElfXSym *record, uint64_t offset) const;
    bool position_from_address(elf_position *out, uint64_t address, int32_t section);
    bool resolve_location(elf_position *out, elf_location location, int32_t section);
    bool resolve_location_in_section(elf_position *out, elf_location location,
                                     const char *section_name);
    bool location_of_symbol(elf_location *out, const ElfXSym *record, bool as_address) const;
    bool location_section(int32_t *out, elf_location location);
    bool location_offset(uint64_t *out, elf_location location, int32_t section);
    bool symbol_location_offset(uint64_t *out, elf_location location, int32_t section) const;
    bool location_difference(int64_t *out, elf_location a, elf_location b) const;
    bool seek_to_symbol(const ElfXSym *record, uint64_t offset);

    void collect_global_symbols(elf_name_map *names, elf_symbol_set *set) const;
    void collect_symbols(elf_name_map *names, elf_symbol_set *set, symbol_filter filter) const;
    void collect_dynamic_symbols(elf_name_map *names, elf_symbol_set *set) const;
    void take_symbols_from_secondary(elf_reader *secondary);

private:
    friend elf_reader *elf_reader_open_stream(FILE *, int32_t *, const char *, bool);
    elf_reader();
    // The search of section_at_address and segment_at_offset over a sorted
    // table: the index of the table entry that holds value, or -1.
    template <typename Record, typename Start, typename Extent>
    int32_t search_table(elf_ptr_array &table, uint64_t value, Start start, Extent extent);
    // Key of a position in the symbol set.
    uint64_t position_key(elf_position p) const;
    friend const ElfXSym *symbol_at_position(elf_symbol_set *, elf_reader *, elf_position);
    friend const ElfXSym *symbol_at_or_before(elf_symbol_set *, elf_reader *, elf_position);
    friend const ElfXSym *nearest_symbol(elf_symbol_set *, elf_reader *, elf_position);
    uint64_t segment_adjustment(const Elf64_Shdr *s);
};

elf_reader *elf_reader_open(const char *file_name, int32_t *error_code);
// The stream's current position is the start of the ELF image.
elf_reader *elf_reader_open_stream(FILE *stream, int32_t *error_code, const char *file_name,
                                   bool owns_stream);
const char *elf_reader_error_text(int32_t code);
void elf_reader_report_error(const char *file_name, const char *text);
// Severity 0: an error that ends the process (exit code 1); 1 a warning;
// 2 a note (nothing reported). internal marks an internal error.
void elf_reader_diagnostic(bool internal, int32_t severity, const char *format, ...);

// Relocations that apply to one section: r_offset -> (r_info, r_addend).
struct elf_relocation_entry {
    uint64_t r_info;  // symbol index << 32 | type
    int64_t r_addend;
};

class elf_relocation_table {
public:
    explicit elf_relocation_table(elf_reader *reader) : reader(reader) {}
    bool load(int32_t target_section);
    bool lookup(elf_location *out, uint64_t offset, uint64_t value_in_place);
    uint32_t type_at(uint64_t offset);
    bool read_u32_location(elf_location *out);
    bool read_word_location(elf_location *out);
    bool read_address(elf_position *out, const char *section_name);

    elf_reader *reader;
    SplayMap<uint64_t, elf_relocation_entry> map;
    bool has_addends = false;
    int32_t target_section = -1;
};

const ElfXSym *symbol_by_name(elf_name_map *names, const char *name, const char **stored_name);
const ElfXSym *symbol_at_position(elf_symbol_set *set, elf_reader *reader, elf_position p);
const ElfXSym *symbol_at_or_before(elf_symbol_set *set, elf_reader *reader, elf_position p);
const ElfXSym *nearest_symbol(elf_symbol_set *set, elf_reader *reader, elf_position p);
const ElfXSym *symbol_at_location(elf_symbol_set *set, elf_reader *reader, elf_location l);
const ElfXSym *symbol_at_or_before_location(elf_symbol_set *set, elf_reader *reader,
                                            elf_location l);
const ElfXSym *nearest_symbol_to_location(elf_symbol_set *set, elf_reader *reader,
                                          elf_location l);
