// Writes small a.out files for the tests with the module's own writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "objfile/bsd_aout.h"
#include "objfile/genelf.h"

// Builds an a.out image in memory: it lays out the string table and symbol records, lets the
// module's writers put them in a temporary file at the offsets Bsd_Init computes, and reads that
// file back. The writers take their byte order from a global, which is big-endian just for the
// writing.
struct AoutSym {
    std::string name;
    uint8_t type;
    uint32_t value;
};

// A big-endian a.out file (SPARC rows of the kind table) written with the
// module's own writers.
inline std::vector<uint8_t> AoutFile(uint16_t mid, uint16_t magic, uint32_t text,
                                     uint32_t entry, const std::vector<AoutSym> &symbols,
                                     uint32_t data = 0x100, uint32_t bss = 0x80)
{
    bsd_exec h = {};
    h.a_mid = mid;
    h.a_magic = magic;
    h.a_text = text;
    h.a_data = data;
    h.a_bss = bss;
    h.a_entry = entry;
    h.a_syms = static_cast<uint32_t>(symbols.size() * 12);
    Bsd_Init(&h);
    std::string strings;
    std::vector<bsd_nlist> table;
    for (const AoutSym &s : symbols) {
        // Name offsets start at 4 because the string table opens with its own 4-byte length. Names
        // "a" and "bc" get offsets 4 and 6.
        table.push_back({static_cast<uint32_t>(4 + strings.size()), s.type, 0, 0, s.value});
        strings += s.name;
        strings += '\0';
    }
    const int32_t saved = genelf_byte_order;
    genelf_byte_order = GENELF_ORDER_BIG;
    FILE *f = std::tmpfile();
    bsd_write_header(f, &h);
    // One byte at the end of the data stretches the file over text and data, which stay zero.
    std::fseek(f, h.absolute_offsets[BSD_DATA] + data - 1, SEEK_SET);
    std::fputc(0, f);
    bsd_write_nlist(f, table.data(), static_cast<uint32_t>(table.size()),
                    h.absolute_offsets[BSD_SYMBOLS]);
    if (!symbols.empty())
        bsd_write_strings(f, strings.data(), h.absolute_offsets[BSD_STRINGS],
                          static_cast<uint32_t>(strings.size()));
    genelf_byte_order = saved;
    std::vector<uint8_t> out(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    size_t got = std::fread(out.data(), 1, out.size(), f);
    out.resize(got);
    std::fclose(f);
    return out;
}

