// The ELF file library: reading ELF files of either class (32 or 64 bits)
// and either byte order through an open C stream.
//
// Every record handed out uses the 64-bit layouts of the ELF standard; a
// 32-bit file is read field by field in its own layout and then widened by
// zero extension, so callers never see the classes apart (a widened header
// still says ELFCLASS32 in e_ident).
//
// Process-wide state, not thread-safe:
//   - the byte order of the file being read (genelf_byte_order), set by every
//     header read; readers of two or more bytes assemble fields in it, so
//     callers that interleave two files must re-read a header first;
//   - the error-status cell: while a caller has set one, every failure of the
//     library stores -1 there and the failing function returns its failure
//     value (null, -1, 0) instead of ending the process with exit code 1.
//     A few reports named below end the process whatever the cell says.
//
// Outside input is never trusted: a header, table, name or section that
// would lie past the end of the file is a failure ("read failed, unexpected
// EOF"), found before anything is allocated for it, so a truncated or lying
// file can neither be read past its end nor make the library ask for an
// absurd amount of memory. The single-field readers are the one exception:
// a field read at end of file assembles 0xFF bytes without a report.
//
// Ownership: a function given a null buffer allocates exactly what it
// returns (genelf_malloc, the C runtime's allocator); the caller releases it
// through gen_free_hook. A caller's buffer is filled, never released.
// Class arguments are 32 or 64 (GetElfClass); anything else is the
// "Unexpected elfbits" failure unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Records (host byte order, fields in the standard's order).

enum : uint32_t {
    EI_NIDENT = 16,
    EI_CLASS = 4,
    EI_DATA = 5,
    ELFCLASS32 = 1,
    ELFCLASS64 = 2,
    ELFDATA2LSB = 1,
    ELFDATA2MSB = 2,
};

enum : uint32_t {
    SHT_NULL = 0,
    SHT_PROGBITS = 1,
    SHT_SYMTAB = 2,
    SHT_STRTAB = 3,
    SHT_NOBITS = 8,
    SHT_DYNSYM = 11,
    SHT_SYMTAB_SHNDX = 18,
};

enum : uint64_t {
    SHF_WRITE = 1,
    SHF_ALLOC = 2,
    SHF_EXECINSTR = 4,
};

enum : uint32_t {
    SHN_UNDEF = 0,
    SHN_LORESERVE = 0xff00,
    SHN_ABS = 0xfff1,
    SHN_COMMON = 0xfff2,
    SHN_XINDEX = 0xffff,
};

struct Elf64_Ehdr {
    uint8_t e_ident[EI_NIDENT];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

// The extended header: section count and name-table index widened to 32
// bits, so that files with 0xff00 sections or more can be described.
struct ElfXHeader {
    uint8_t e_ident[EI_NIDENT];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint32_t e_shnum;
    uint32_t e_shstrndx;
};

struct Elf64_Phdr {
    uint32_t p_type;
    uint32_t p_flags;
    uint64_t p_offset;
    uint64_t p_vaddr;
    uint64_t p_paddr;
    uint64_t p_filesz;
    uint64_t p_memsz;
    uint64_t p_align;
};

struct Elf64_Shdr {
    uint32_t sh_name;
    uint32_t sh_type;
    uint64_t sh_flags;
    uint64_t sh_addr;
    uint64_t sh_offset;
    uint64_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint64_t sh_addralign;
    uint64_t sh_entsize;
};

// The 32-bit layouts, as the file holds them.
struct Elf32_Ehdr {
    uint8_t e_ident[EI_NIDENT];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct Elf32_Phdr {
    uint32_t p_type;
    uint32_t p_offset;
    uint32_t p_vaddr;
    uint32_t p_paddr;
    uint32_t p_filesz;
    uint32_t p_memsz;
    uint32_t p_flags;
    uint32_t p_align;
};

struct Elf32_Shdr {
    uint32_t sh_name;
    uint32_t sh_type;
    uint32_t sh_flags;
    uint32_t sh_addr;
    uint32_t sh_offset;
    uint32_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint32_t sh_addralign;
    uint32_t sh_entsize;
};

struct Elf64_Sym {
    uint32_t st_name;
    uint8_t st_info;
    uint8_t st_other;
    uint16_t st_shndx;
    uint64_t st_value;
    uint64_t st_size;
};

struct Elf32_Sym {
    uint32_t st_name;
    uint32_t st_value;
    uint32_t st_size;
    uint8_t st_info;
    uint8_t st_other;
    uint16_t st_shndx;
};

// A symbol whose section index is 32 bits wide: a real index (also one of
// 0xff00 or more, taken from the SHT_SYMTAB_SHNDX section) or a special
// index moved to 0xFFFFFF00..0xFFFFFFFF, so the two cannot be confused.
struct ElfXSym {
    uint32_t st_name;
    uint8_t st_info;
    uint8_t st_other;
    uint32_t st_shndx;
    uint64_t st_value;
    uint64_t st_size;
};

struct Elf64_Rel {
    uint64_t r_offset;
    uint64_t r_info;
};

struct Elf64_Rela {
    uint64_t r_offset;
    uint64_t r_info;
    int64_t r_addend;
};

struct Elf64_Dyn {
    int64_t d_tag;
    uint64_t d_val;
};

// Five-field address record: u32, three address-width values, u32 (20 bytes
// per entry in a 32-bit file).
struct ElfAddrRec {
    uint32_t kind;
    uint64_t first;
    uint64_t second;
    uint64_t third;
    uint32_t last;
};

// ---------------------------------------------------------------------------
// Shared state, failures and allocation.

enum : int32_t {
    GENELF_ORDER_UNSET = 0,
    GENELF_ORDER_BIG = 1,
    GENELF_ORDER_LITTLE = 2,
};
extern int32_t genelf_byte_order;

// The one failure path: with the status cell set, -1 goes there and the
// call returns; otherwise the process ends with exit code 1 (with the errno
// text appended when errno is set). argument fills a "%s" of the format.
void genelf_error(const char *format, const char *argument = nullptr);
// "ELF file overflow": a 64-bit value that must fit 32 bits does not.
void genelf_overflow(void);
// "Unexpected elfbits".
void genelf_bad_class(void);
// Sets the cell (null: failures are fatal again) and zeroes it.
void genelf_set_error_status(int32_t *cell);
int32_t *genelf_get_error_status(void);

// Size 0 gives null silently; a failed allocation is reported ("out of
// memory allocating %s bytes") and gives null. Not zero-filled.
void *genelf_malloc(uint64_t size);
void *genelf_calloc(uint64_t size);

// ---------------------------------------------------------------------------
// Field readers: from the current position, advancing it.

// One byte, or -1 at end of file.
int32_t genelf_read_u8(FILE *f);
// Fields in genelf_byte_order ("internal, endian not set" and 0 when it is
// unset); a byte at end of file counts as 0xFF, nothing is reported.
uint16_t genelf_read_u16(FILE *f);
uint32_t genelf_read_u32(FILE *f);
uint64_t genelf_read_u64(FILE *f);
uint32_t *genelf_read_u32_array(FILE *f, uint32_t *buffer, uint64_t count);
// n raw bytes; a short read is reported ("read failed, unexpected EOF" at
// end of file, else "read failed") and gives null.
void *genelf_read_block(FILE *f, void *buffer, uint64_t n);

// ---------------------------------------------------------------------------
// Probes (the byte order is left alone).

// 32 or 64 from e_ident[EI_CLASS] at offset, -1 for anything else. With a
// null stream the named file is opened (failure ends the process).
int32_t GetElfClass(FILE *f, int64_t offset, const char *name);
bool genelf_is_big_endian(FILE *f, const char *name);
// The four bytes at the current position (or at the start of the named
// file) are 0x7F 'E' 'L' 'F'.
bool genelf_is_elf(FILE *f, const char *name);

// ---------------------------------------------------------------------------
// Headers.

// Read e_ident and check the magic ("bad elf magic number"), set the byte
// order from EI_DATA (2: big-endian, anything else little-endian), then the
// remaining fields. 0, or -1 after a report.
int32_t elf_readheader_raw(FILE *f, Elf32_Ehdr *record);
int32_t elf64_readheader_raw(FILE *f, Elf64_Ehdr *record);
// As the raw readers, and e_shnum 0 with e_shoff set is reported as
// "elf_readheader: Too many ELF sections" / "elf64_readheader: ...".
Elf32_Ehdr *elf_readheader(FILE *f, Elf32_Ehdr *buffer);
Elf64_Ehdr *elf64_readheader(FILE *f, Elf64_Ehdr *buffer);
// Class 32 or 64 (another gives null without a report).
Elf64_Ehdr *genelf_readheader(FILE *f, Elf64_Ehdr *buffer, int32_t elf_class);
// The header at the current position (the image starts at file offset
// base). With e_shnum 0 and e_shoff set, the real count comes from section
// 0's sh_size, and an e_shstrndx of 0xffff from its sh_link.
ElfXHeader *genelf_readXheader(FILE *f, int64_t base, ElfXHeader *buffer, int32_t elf_class);

// ---------------------------------------------------------------------------
// Program headers. offset all ones: the current position. entsize 0: the
// record size; a smaller non-zero entsize is reported ("...: phentsize").

Elf32_Phdr *elf_readprogheader(FILE *f, Elf32_Phdr *buffer, uint32_t count, uint32_t offset,
                               uint32_t entsize);
Elf64_Phdr *elf64_readprogheader(FILE *f, Elf64_Phdr *buffer, uint32_t count, uint64_t offset,
                                 uint32_t entsize);
Elf64_Phdr *genelf_readprogheaders(FILE *f, Elf64_Phdr *buffer, uint32_t count, uint64_t offset,
                                   uint32_t entsize, int32_t elf_class);

// ---------------------------------------------------------------------------
// Section headers. offset all ones: the current position. entsize 0: 40 or
// 64; a smaller non-zero entsize gives null without a report.

Elf32_Shdr *elf_readsectionheader(FILE *f, Elf32_Shdr *buffer, uint32_t count, uint64_t offset,
                                  uint32_t entsize);
Elf64_Shdr *elf64_readsectionheader(FILE *f, Elf64_Shdr *buffer, uint32_t count,
                                    uint64_t offset, uint32_t entsize);
Elf64_Shdr *genelf_readsectionheaders(FILE *f, Elf64_Shdr *buffer, uint32_t count,
                                      uint64_t offset, uint32_t entsize, int32_t elf_class);

// ---------------------------------------------------------------------------
// Section names and lookup.

// A new copy of the name of section index, read from the name table
// headers[shstrndx] of the image at file offset base. The stream position
// is kept. Null when the name does not start inside the table, is not
// terminated inside it, or the file ends first.
char *genelf_read_section_name_at(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                                  uint32_t index, int32_t base);
char *genelf_read_section_name(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                               uint32_t index);
// The same for a table of count headers: null too when shstrndx or index is
// not below count.
char *genelf_read_section_name_checked(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                                       uint32_t count, uint32_t index, int64_t base);
// A new copy of the header of the first section (section 0 included) named
// exactly name, or null.
Elf64_Shdr *genelf_find_section_header_at(FILE *f, const char *name, int64_t base);
Elf64_Shdr *genelf_find_section_header(FILE *f, const char *name);
Elf64_Shdr *genelf_find_section_header_in_file(const char *path, const char *name);
// The contents of the named section (section 0 never matches) in a new block
// (*data_out, *size_out). The stream must stand at base. 0 found, -1 header
// or contents unreadable, -2 no such section, -3 no memory.
int32_t FindElfSection(FILE *f, const char *name, int64_t base, uint64_t *size_out,
                       uint8_t **data_out);

// ---------------------------------------------------------------------------
// Symbols, relocations and the library's special records.

// 0xff00..0xffff become 0xFFFFFF00..0xFFFFFFFF; 0x10000 and above end the
// process ("Invalid section"). to_16 undoes it.
uint32_t genelf_shndx_from_16(uint32_t index);
uint32_t genelf_shndx_to_16(uint32_t index);

// One symbol at the current position, then the surplus of entsize skipped.
void elf_read_one_symbol(FILE *f, Elf32_Sym *record, uint32_t entsize);
void elf64_read_one_symbol(FILE *f, Elf64_Sym *record, uint32_t entsize);
// count symbols (offset all ones: current position). A symbol with st_shndx
// SHN_XINDEX ends the process ("elf_readsymbol: symbol requires SYMTAB_SHNDX
// section" / "elf64_readsymbol: ..."), whatever the status cell says.
Elf32_Sym *elf_readsymbol(FILE *f, Elf32_Sym *buffer, uint64_t count, uint64_t offset,
                          uint64_t entsize);
Elf64_Sym *elf64_readsymbol(FILE *f, Elf64_Sym *buffer, uint64_t count, uint64_t offset,
                            uint64_t entsize);
Elf64_Sym *genelf_readsymbols(FILE *f, Elf64_Sym *buffer, uint64_t count, uint64_t offset,
                              uint64_t entsize, int32_t elf_class);

// The SHT_SYMTAB_SHNDX words belonging to symbol table symtab_index (a new
// array of sh_size / 4 words), or null when there is none.
uint32_t *genelf_read_symtab_shndx(const char *name, FILE *f, int64_t base,
                                   const ElfXHeader *xheader, const Elf64_Shdr *headers,
                                   uint32_t symtab_index);
ElfXSym *genelf_read_xsymbol(FILE *f, ElfXSym *buffer, uint32_t entsize, int32_t elf_class,
                             uint32_t xindex);
// The whole symbol table section symtab_index; *count_out gets the count.
ElfXSym *genelf_read_xsymbols(const char *name, FILE *f, int64_t base, ElfXSym *buffer,
                              const ElfXHeader *xheader, const Elf64_Shdr *headers,
                              uint32_t symtab_index, int32_t elf_class, uint64_t *count_out);
Elf64_Sym *genelf_xsym_to_sym(Elf64_Sym *buffer, const ElfXSym *xsymbols, uint64_t count,
                              uint32_t *xindex_out);

// ".symtab" (else ".dynsym") of the image at the current position, with its
// whole string table; the symbol count, or 0 with nothing returned.
uint64_t genelf_read_symtab_and_strtab(FILE *f, Elf64_Sym **symbols_out, char **strings_out);
uint64_t elf_read_symbol_and_string_table(FILE *f, Elf32_Sym **symbols_out, char **strings_out);

// The defined global and weak symbols of ".symtab", without the build
// tools' bracket names; see the source for the flag bits.
uint64_t elf_read_symbol_names(FILE *f, uint64_t **offsets_out, char **names_out,
                               uint64_t *size_out, uint32_t flags, uint8_t **flag_bytes_out);

// All section headers and the whole name table; e_shnum, or 0.
uint32_t genelf_read_shdrs_and_shstrtab(FILE *f, Elf64_Shdr **headers_out, char **strings_out);
uint32_t genelf_read_shdrs32_and_shstrtab(FILE *f, Elf32_Shdr **headers_out, char **strings_out);

// Relocation, dynamic and address tables; offset all ones: current position.
Elf64_Rel *genelf_readrel(FILE *f, Elf64_Rel *buffer, uint64_t count, uint64_t offset,
                          int32_t elf_class);
Elf64_Rela *genelf_readrela(FILE *f, Elf64_Rela *buffer, uint64_t count, uint64_t offset,
                            int32_t elf_class);
Elf64_Dyn *genelf_readdyn(FILE *f, Elf64_Dyn *buffer, uint64_t count, uint64_t offset,
                          int32_t elf_class);
ElfAddrRec *genelf_readaddrrecs(FILE *f, ElfAddrRec *buffer, int32_t count, uint64_t offset,
                                int32_t elf_class);

// The line-fixup record (16 or 28 raw bytes and a NUL) in a static buffer
// that the next call overwrites; "" after a bad type word.
const char *genelf_read_master_linefix(FILE *f, uint64_t offset, int32_t elf_class);
