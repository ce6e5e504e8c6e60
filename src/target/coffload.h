// COFF executables: a 20-byte file header with the ARM magic 0x0069, an
// optional a.out-style header and 40-byte section headers. The loader sends
// every file without the ELF magic here; this module reads the headers,
// copies the sections into simulated memory (loadtdb) and recognises the
// COFF forms of the special sections (prefix matches on the 8-byte names).
// It also reads a COFF symbol table for name and address queries.
//
// Every field is read in the working byte order; the ARM magic names no
// byte order of its own, so a file of the other order is refused as a bad
// magic number. Sizes and offsets from the file are checked against it
// before anything is allocated or read.
//
// Single-threaded; the state is process-wide, for one file at a time.
#pragma once

#include <cstdint>

#include "objfile/coff.h"

using CoffFileHeader = coff_file_header;

struct CoffOptionalHeader {
    uint16_t magic;
    uint16_t vstamp;
    uint32_t tsize, dsize, bsize, entry, text_start, data_start;
    // Only in a 56-byte optional header.
    uint32_t bss_start, gprmask, cprmask[4], gp_value;
};

struct CoffSectionHeader {
    char s_name[8];           // not NUL-terminated when all 8 are used
    uint32_t s_paddr, s_vaddr, s_size, s_scnptr, s_relptr, s_lnnoptr;
    uint16_t s_nreloc, s_nlnno;
    uint32_t s_flags;
};

enum : uint32_t {
    COFF_STYP_TEXT = 0x20,
    COFF_STYP_DATA = 0x40,
    COFF_STYP_BSS = 0x80,
    COFF_STYP_ABSOLUTE = 0x4000,  // not moved by the PID base
};

// The header as the last read left it.
extern CoffFileHeader coff_file_header;
extern CoffOptionalHeader coff_optional_header;

// check_endian, then ReadCoffHeaders; the header size is kept for loadtdb.
// 0 when the file is shorter than its file header (reported).
int32_t ReadCoffHeader(void);
void check_endian(void);
// The header size (20 + f_opthdr), or 0 when fewer than 20 bytes were read.
// A magic other than the ARM one ends the run with status 1.
int32_t ReadCoffHeaders(void);
// 0 when index is not below f_nscns or the header lies past the file.
int32_t ReadCoffSectionHeader(CoffSectionHeader *out, uint32_t header_size, uint32_t index);
int32_t FindCoffSectionByName(CoffSectionHeader *out, uint32_t header_size, const char *name);
// 1, or 0 when co-simulation refused a section.
int32_t loadtdb(void);
bool IsCoffTextSection(const CoffSectionHeader &h);
bool IsCoffDataSection(const CoffSectionHeader &h);

// The symbol table: {name, kind (4 text, 6 data, 8 bss for external
// symbols, else 0), value}.
struct CoffSymbol {
    char *name;
    uint8_t kind;
    uint32_t value;
};
extern CoffSymbol *coff_symbols;
extern int32_t coff_symbol_count;

// Replaces the table by the current file's symbols (none when the file has
// no symbol table or its tables do not fit the file).
void LoadCoffSymbols(void);
void FreeCoffSymbols(void);
// 1 and the value of the first symbol named name, else 0.
int32_t FindCoffSymbol(const char *name, uint32_t *value);
// The first text symbol at address, else fallback.
const char *CoffSymbolAt(uint32_t address, const char *fallback);
// The first symbol that is a text symbol at address or a bss symbol.
const char *CoffSymbolAtOrEnd(uint32_t address, const char *fallback);

// The same queries whatever the format of the loaded file (ELF files answer
// 0 / fallback: their symbols come from the debugger).
int32_t SymbolValueLookup(const char *name, uint32_t *value);
// -1 when no symbol has that name.
int64_t SymbolValue(const char *name);
const char *SymbolAtAddress(uint32_t address, const char *fallback);
const char *SymbolAtAddressOrEnd(uint32_t address, const char *fallback);
