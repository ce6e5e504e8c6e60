// The MC/DC table reader: combines an instrumented executable's .qvmcdca
// (source positions) and .qvmcdcsa (an expression-code line and a file-name
// line per decision) with dump files of its two counter sections, .qvmcdcz
// and .qvdcz, into the MC/DC table.
//
// Layouts (every word in the target's byte order, which the executable's
// ELF identification gives):
//   .qvmcdca   groups of four words {start line, start column, end line, end
//              column}: one per decision, then one per condition of it; may
//              end with one extra word 0, and then every dump file ends with
//              one word 0 beyond the words of its decisions.
//   .qvdcz     one word per decision of one condition: bit 0 seen false,
//              bit 1 seen true.
//   .qvmcdcz   one word per other decision: none read for 0 conditions, a
//              path set for 2 to 5, outcome and condition bits for 6 or more.
// Several dump files of one kind are ORed word by word; a file whose size
// differs from the section's is left out. A read that fails adds nothing.
//
// Problems are reported at error level (a few at warning level) and leave
// the table empty or holding the decisions read before the problem; the
// program stops only when the executable cannot be opened, or on a
// malformed expression code or an uninstrumented part inside a decision of
// 2 to 5 conditions. Single-threaded; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coverage/mcdc_table.h"

// Fills table (emptied first) from the executable at path and the dump files.
void McdcReport(McdcTable &table, const std::vector<std::string> &mcdcz_names,
                const std::vector<std::string> &dcz_names, const char *path, bool fold_duplicates);

// The candidates whose size equals that of the section in the executable
// (others are reported and dropped). False only when the executable has no
// such section.
bool McdcSelectDumpFiles(const char *path, FILE *executable, const char *section,
                         const std::vector<std::string> &candidates,
                         std::vector<std::string> &kept);

// The table from the raw sections (mcdca: bytes in the target's order;
// mcdcsa: text, its last byte expected to be NUL) and the kept dump files.
void McdcReadTables(McdcTable &table, const std::vector<std::string> &mcdcz_names,
                    const std::vector<std::string> &dcz_names, const uint8_t *mcdca,
                    uint64_t mcdca_size, const char *mcdcsa, uint64_t mcdcsa_size,
                    bool fold_duplicates, bool big_endian, const char *path);

// Moves every non-NUL byte to the front in order; a NUL follows the last
// one when the result is shorter than length. Returns the bytes kept.
uint64_t McdcStripNulBytes(char *buffer, uint64_t length);

uint32_t ByteSwap32(uint32_t value);
