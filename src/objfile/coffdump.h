// Human-readable dumps of COFF and PE headers on standard output: the COFF
// file header with its flag and machine names, the PE optional header with
// its subsystem, DLL characteristics and data directories, PE section
// headers with their characteristics, and PE debug directory entries.
#pragma once

#include <cstdint>

#include "objfile/coff.h"

void coff_dump_file_header(const coff_file_header *header);
void pe_dump_optional_header(const pe_optional_header *header, uint32_t declared_size);
void pe_dump_section_header(const pe_section_header *header);
void pe_dump_debug_directory(const pe_debug_directory *entry);
// "<label> <value> <suffix>": values 0 to 9 in decimal, others as
// "0x<hex> (<signed decimal>)"; without a suffix the line ends instead.
void dump_field(const char *label, uint32_t value, const char *suffix);
void dump_hex64(uint64_t value);
// One line per set bit, highest first: prefix and the bit's name.
void coff_flag_names(uint32_t flags, const char *prefix);
const char *pe_machine_name(uint32_t machine);
void pe_subsystem_name(uint32_t subsystem);
void pe_dll_characteristics_names(uint32_t flags);
void pe_section_characteristics_names(uint32_t flags);
void pe_data_directory_dump(const char *name, const pe_data_directory *entry, const char *indent);
const char *pe_debug_type_name(uint32_t type);
