// Records of COFF object files, of the PE/COFF image format and of the
// 64-bit ECOFF format, read and written on a C stream in either byte order.
//
// Process-wide state, one file at a time: the byte order (found from the
// COFF magic, or guessed from the header's other fields when the magic is
// unknown), the target-id flag (a 16-bit target id after the file header's
// flags and 32-bit counts in section headers) and the symbol entry size.
// PE images are little-endian by definition: the PE readers and writers
// use that order whatever the module's state says.
#pragma once

#include <cstdint>
#include <cstdio>

enum : int32_t {
    COFF_ORDER_UNKNOWN = -1,
    COFF_ORDER_LITTLE = 0,
    COFF_ORDER_BIG = 1,
};
extern int32_t coff_byte_order;
extern bool coff_target_id_flag;
extern uint32_t coff_symbol_entry_size;

void coff_reset_state(void);

// In the module's byte order (unknown counts as big-endian): 0, or -1 with 0
// stored at end of file.
int32_t coff_read_u8(uint8_t *out, FILE *f);
int32_t coff_read_u16(uint16_t *out, FILE *f);
int32_t coff_read_u32(uint32_t *out, FILE *f);
int32_t coff_read_u64(uint64_t *out, FILE *f);
void coff_write_u8(uint8_t value, FILE *f);
void coff_write_u16(uint16_t value, FILE *f);
void coff_write_u32(uint32_t value, FILE *f);
void coff_write_u64(uint64_t value, FILE *f);

struct coff_file_header {
    uint16_t f_magic;
    uint16_t f_nscns;
    uint32_t f_timdat;
    uint32_t f_symptr;
    uint32_t f_nsyms;
    uint16_t f_opthdr;
    uint16_t f_flags;
};

// A name of up to 8 characters, NUL-terminated; when its first four bytes
// are zero the next four hold the string-table offset of a long name, in
// host order.
struct coff_section_header {
    char name[9];
    uint32_t s_paddr;
    uint32_t s_vaddr;
    uint32_t s_size;
    uint32_t s_scnptr;
    uint32_t s_relptr;
    uint32_t s_lnnoptr;
    uint32_t s_nreloc;
    uint32_t s_nlnno;
    uint32_t s_flags;
    uint32_t s_extra;  // cleared by the checked reader
    uint16_t s_reserved;
    uint16_t s_page;
};

struct coff_symbol {
    char name[9];
    uint32_t n_value;
    int16_t n_scnum;
    uint32_t n_type;
    uint8_t n_sclass;
    uint8_t n_numaux;
};

// Long-name offset of a section header or symbol name (0 for an inline one).
uint32_t coff_long_name_offset(const char *name);

// Classifies the magic (as read big-endian): true for a known one, which
// sets the byte order (and swaps a little-endian magic in place).
bool coff_classify_magic(uint16_t *magic, int32_t *order_out);
// Reads the file header (outputs optional); 0, or -1 when the file ends
// inside it.
int32_t coff_read_file_header(FILE *f, bool report, uint32_t *magic, uint32_t *nscns,
                              uint32_t *timdat, uint32_t *symptr, uint32_t *nsyms,
                              uint32_t *opthdr, uint32_t *flags, uint32_t *target_id);
void coff_write_file_header(FILE *f, uint32_t magic, uint32_t nscns, uint32_t timdat,
                            uint32_t symptr, uint32_t nsyms, uint32_t opthdr, uint32_t flags,
                            uint32_t target_id);
int32_t coff_read_section_header(FILE *f, coff_section_header *r);
void coff_read_section_header_unchecked(FILE *f, coff_section_header *r);
int32_t coff_write_section_header(FILE *f, const coff_section_header *r);
void coff_write_section_header_unchecked(FILE *f, const coff_section_header *r);
// Symbol index of the table at table_offset (index -1: the current
// position); 0 or -1. Before any file header the entry size is unknown and
// reading by index fails.
int32_t coff_read_symbol(FILE *f, int64_t table_offset, int64_t index, coff_symbol *r);
// The string at table_offset + offset, at most 1023 characters, in a static
// buffer; null when the file ends before any character.
const char *coff_read_string(FILE *f, int64_t table_offset, int64_t offset);

// ---------------------------------------------------------------------------
// PE (little-endian). Readers: 0, or 1 when a field cannot be read.

struct pe_file_header {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};

struct pe_data_directory {
    uint32_t VirtualAddress;
    uint32_t Size;
    pe_data_directory *next;
};

struct pe_optional_header {
    uint32_t Magic;  // 267 PE32, 523 PE32+
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint32_t BaseOfData;
    uint64_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint32_t Subsystem;
    uint16_t DllCharacteristics;
    uint64_t SizeOfStackReserve;
    uint64_t SizeOfStackCommit;
    uint64_t SizeOfHeapReserve;
    uint64_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    pe_data_directory DataDirectory[16];
    pe_data_directory *more;  // directories beyond those held above
};

struct pe_section_header {
    char Name[8];
    uint32_t VirtualSize;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};

struct pe_debug_directory {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t Type;
    uint32_t SizeOfData;
    uint32_t AddressOfRawData;
    uint32_t PointerToRawData;
};

struct pe_export_directory {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t Name;
    uint32_t Base;
    uint32_t NumberOfFunctions;
    uint32_t NumberOfNames;
    uint32_t AddressOfFunctions;
    uint32_t AddressOfNames;
    uint32_t AddressOfNameOrdinals;
};

// "MZ", e_lfanew at offset 60, "PE\0\0" there: 0 when all match, else 1.
// The stream's position is kept.
int32_t pe_check_signature(FILE *f);
int32_t pe_read_file_header(pe_file_header *r, FILE *f);
int32_t pe_read_optional_header(pe_optional_header *r, uint32_t declared_size, FILE *f);
// Releases the list of further directories.
void pe_free_optional_header(pe_optional_header *r);
int32_t pe_read_data_directory(pe_data_directory *r, FILE *f);
int32_t pe_read_section_header(pe_section_header *r, FILE *f);
int32_t pe_read_debug_directory(pe_debug_directory *r, FILE *f);
int32_t pe_read_export_directory(pe_export_directory *r, FILE *f);
uint32_t pe_section_file_size(const pe_section_header *r);
void pe_write_file_header(const pe_file_header *r, FILE *f);
void pe_write_data_directory(const pe_data_directory *r, FILE *f);
void pe_write_optional_header(const pe_optional_header *r, uint32_t declared_size, FILE *f);
void pe_write_section_header(const pe_section_header *r, FILE *f);
void pe_write_debug_directory(const pe_debug_directory *r, FILE *f);

// ---------------------------------------------------------------------------
// ECOFF (64-bit layouts), in the module's byte order.

struct ecoff_section_header {
    char s_name[8];
    uint64_t s_paddr, s_vaddr, s_size, s_scnptr, s_relptr, s_lnnoptr;
    uint16_t s_nreloc, s_nlnno;
    uint32_t s_flags;
};

struct ecoff_symbolic_header {
    uint16_t magic, vstamp;
    uint32_t ilineMax, idnMax, ipdMax, isymMax, ioptMax, iauxMax, issMax, issExtMax, ifdMax,
        crfd, iextMax;
    uint64_t cbLine, cbLineOffset, cbDnOffset, cbPdOffset, cbSymOffset, cbOptOffset,
        cbAuxOffset, cbSsOffset, cbSsExtOffset, cbFdOffset, cbRfdOffset, cbExtOffset;
};

struct ecoff_local_symbol {
    uint64_t value;
    uint32_t iss;
    uint32_t st;     // 6 bits
    uint32_t sc;     // 5 bits
    uint32_t index;  // 20 bits
};

struct ecoff_external_symbol {
    ecoff_local_symbol asym;
    uint32_t jmptbl, cobol_main, weakext;
    uint32_t ifd;
};

struct ecoff_file_descriptor {
    uint64_t adr, cbLineOffset, cbLine, cbSs;
    uint32_t rss, issBase, isymBase, csym, ilineBase, cline, ioptBase, copt, ipdFirst, cpd,
        iauxBase, caux, rfdBase, crfd;
    uint32_t lang, fMerge, fReadin, fBigendian, glevel;
};

struct ecoff_procedure_descriptor {
    uint64_t adr, cbLineOffset;
    uint32_t isym, iline, regmask, regoffset, iopt, fregmask, fregoffset, frameoffset, lnLow,
        lnHigh;
    uint32_t gp_prologue, gp_used, reg_frame, prof, reserved, localoff;
    uint16_t framereg, pcreg;
};

void ecoff_read_section_header(FILE *f, ecoff_section_header *r);
void ecoff_read_symbolic_header(FILE *f, ecoff_symbolic_header *r);
void ecoff_read_local_symbol(FILE *f, ecoff_local_symbol *r);
void ecoff_read_external_symbol(FILE *f, ecoff_external_symbol *r);
void ecoff_read_file_descriptor(FILE *f, ecoff_file_descriptor *r);
void ecoff_read_procedure_descriptor(FILE *f, ecoff_procedure_descriptor *r);
