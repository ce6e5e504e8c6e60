// The writing half of the ELF library: file header, program and section
// headers, symbols, relocations and section bodies of either class, from
// the same 64-bit records the reading side hands out (narrowed for the
// 32-bit class). Fields go out in the process-wide byte order of the
// reading side (set by the last header read); with none set every field
// writer reports "internal, endian not set" and writes nothing.
//
// A value that does not fit its 32-bit field is reported ("ELF file
// overflow") and the write fails; failures go through genelf_error, fatal
// unless the error-status cell is set. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/genelf.h"

void genelf_write_u16(FILE *f, uint16_t value);
void genelf_write_u32(FILE *f, uint32_t value);
void genelf_write_u64(FILE *f, uint64_t value);
void genelf_write_u32_array(FILE *f, const uint32_t *words, uint64_t count);
// The whole block, looping over partial writes; 0 for a null block with a
// non-zero size or a write that makes no progress.
int32_t genelf_write_bytes(FILE *f, const void *data, uint64_t size);

// Counts and name-table indexes of 0xff00 or more go into the caller's
// section-0 record (sh_size, sh_link) with 0 / 0xffff in the header, as
// the reading side expects; without that record such a header fails.
int32_t genelf_writeXheader(FILE *f, const ElfXHeader *xheader, Elf64_Shdr *section0,
                            int32_t elf_class);
int32_t genelf_writeheader(FILE *f, const Elf64_Ehdr *header, int32_t elf_class);
int32_t genelf_writeprogheaders(FILE *f, const Elf64_Phdr *headers, uint64_t count,
                                int32_t elf_class);
int32_t genelf_writesectionheaders(FILE *f, const Elf64_Shdr *headers, uint64_t count,
                                   int32_t elf_class);
int32_t genelf_writesymbols(FILE *f, const Elf64_Sym *symbols, uint64_t count,
                            int32_t elf_class);
void elf_writesymbols32(FILE *f, const Elf32_Sym *records, uint64_t count);
int32_t genelf_writerel(FILE *f, const Elf64_Rel *entries, uint64_t count, int32_t elf_class);
int32_t genelf_writerela(FILE *f, const Elf64_Rela *entries, uint64_t count, int32_t elf_class);

// One section body at the running file offset *offset: the alignment
// padding, then sh_offset set (0 for an empty section) and the body
// written by type (raw bytes; Elf64_Sym, Elf64_Rel, Elf64_Rela records; or
// 32-bit words). NOBITS takes no room. A symbol table of the 32-bit class
// gets sh_entsize 16 and its narrowed size in the caller's header.
int32_t genelf_write_section_data(FILE *f, Elf64_Shdr *header, const void *data,
                                  uint64_t *offset, int32_t elf_class);
