// What an ELF executable loads, as one short text: a CRC-32 over its
// allocated sections that hold bytes in the file (code, read-only and
// initialised data), each with its address and size, in section order, and
// the number of their bytes. Sections that are not loaded (debug
// information, symbol and string tables, comments) do not count, so
// stripping an executable leaves the text as it was, and any change to its
// code or data changes it. Files that describe an executable (its symbol
// files) keep the text to tell whether they still describe it.
//
// Reads the file through the ELF reader; one thread.
#pragma once

#include <string>

// "crc32=XXXXXXXX,bytes=N"; false, *digest empty, when path is no ELF file
// that can be read.
bool elf_contents_digest(const char *path, std::string *digest);
