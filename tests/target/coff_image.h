// Builds ARM COFF executables for the loader tests: a 20-byte file header
// (magic 0x0069), an optional header with the entry, 40-byte section
// headers, the section contents, then an optional symbol and string table.
// FromElf takes the sections of an assembled ARM program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Describes a COFF file in plain fields and serializes it in one forward pass. build() first works
// out where each section's contents will fall, then appends headers, contents, symbols and strings
// in that order, so the layout arithmetic and the writing must agree byte for byte. Multi-byte
// fields go through put(), which follows the chosen byte order. Field values are written without
// consistency checks, so a test can describe a file whose headers contradict its contents. FromElf
// fills in the entry and sections and leaves the other fields at their defaults.
struct CoffImage {
    struct Section {
        std::string name;            // up to 8 characters
        uint32_t paddr = 0;
        uint32_t vaddr = 0;
        std::vector<uint8_t> data;   // contents; none with size for a cleared one
        uint32_t size = 0;           // 0: data.size()
        uint32_t flags = 0;
    };
    struct Symbol {
        std::string name;            // longer than 8: in the string table
        uint32_t value = 0;
        uint16_t scnum = 1;
        uint8_t sclass = 2;
        uint8_t numaux = 0;
        // When set, the name goes to the string table even if it is short, but the entry carries
        // this offset instead of the name's real one.
        uint32_t string_offset = 0;  // forced string-table offset (0: computed)
    };

    bool big = false;
    uint16_t magic = 0x0069;
    uint32_t entry = 0;
    // A nonzero value must be a multiple of 4 and at least 28, because build() writes 28 bytes and
    // then whole words; otherwise the section offsets would be off.
    uint16_t opthdr = 28;            // 0, 28 or 56
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    int64_t nsyms_override = -1;     // f_nsyms as written, when >= 0
    int64_t strings_size_override = -1;

    void put(std::vector<uint8_t> &out, uint64_t v, int n) const
    {
        // Keeps the low n bytes of v: 0x0069 with n = 2 gives 69 00, or 00 69 when big is set.
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
    }

    std::vector<uint8_t> build() const
    {
        // Four sections and a 28-byte optional header give 20 + 28 + 160 = 208, the offset of the
        // first contents.
        const uint32_t headers = 20 + opthdr + 40 * static_cast<uint32_t>(sections.size());
        std::vector<uint32_t> offsets;
        uint32_t at = headers;
        for (const Section &s : sections) {
            offsets.push_back(s.data.empty() ? 0 : at);
            at += static_cast<uint32_t>(s.data.size());
            // Must match the zero padding added after each section's contents below: 6 bytes of
            // data take up 8.
            at = (at + 3) & ~3u;
        }
        const uint32_t symptr = symbols.empty() ? 0 : at;
        std::vector<uint8_t> out;
        put(out, magic, 2);
        put(out, sections.size(), 2);
        put(out, 0x5F000000, 4);
        put(out, symptr, 4);
        put(out, nsyms_override >= 0 ? static_cast<uint64_t>(nsyms_override) : Entries(), 4);
        put(out, opthdr, 2);
        put(out, 0x0102, 2);
        if (opthdr) {
            put(out, 0x010B, 2);
            put(out, 1, 2);
            for (uint32_t v : {0u, 0u, 0u, entry, 0x8000u, 0x9000u})
                put(out, v, 4);
            // Each extra word holds its own offset in the optional header; 56 adds seven words, 28
            // to 52.
            for (uint32_t i = 28; i < opthdr; i += 4)
                put(out, i, 4);
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section &s = sections[i];
            char name[8] = {};
            // A name of 8 characters or more fills the field and leaves no terminating zero.
            std::memcpy(name, s.name.data(), s.name.size() < 8 ? s.name.size() : 8);
            out.insert(out.end(), name, name + 8);
            const uint32_t size = s.size ? s.size : static_cast<uint32_t>(s.data.size());
            for (uint32_t v : {s.paddr, s.vaddr, size, offsets[i], 0u, 0u})
                put(out, v, 4);
            put(out, 0, 2);
            put(out, 0, 2);
            put(out, s.flags, 4);
        }
        for (const Section &s : sections) {
            out.insert(out.end(), s.data.begin(), s.data.end());
            out.resize((out.size() + 3) & ~size_t{3}, 0);
        }
        if (symbols.empty())
            return out;
        // The first four bytes are reserved for the table's size, so the first name sits at offset
        // 4.
        std::vector<uint8_t> strings(4, 0);
        for (const Symbol &sym : symbols) {
            if (sym.name.size() > 8 || sym.string_offset) {
                // A zero first word marks the second as a string-table offset. It is taken before
                // the name is appended, so it points at the name's start.
                put(out, 0, 4);
                put(out, sym.string_offset ? sym.string_offset : strings.size(), 4);
                strings.insert(strings.end(), sym.name.begin(), sym.name.end());
                strings.push_back(0);
            } else {
                char name[8] = {};
                std::memcpy(name, sym.name.data(), sym.name.size());
                out.insert(out.end(), name, name + 8);
            }
            put(out, sym.value, 4);
            put(out, sym.scnum, 2);
            put(out, 0, 2);
            out.push_back(sym.sclass);
            out.push_back(sym.numaux);
            // Auxiliary entries are as long as a symbol entry, 18 bytes, and Entries() counts them
            // too.
            for (int a = 0; a < sym.numaux; ++a)
                out.insert(out.end(), 18, 0xAA);
        }
        const uint64_t size =
            strings_size_override >= 0 ? static_cast<uint64_t>(strings_size_override) : strings.size();
        std::vector<uint8_t> word;
        put(word, size, 4);
        // The stored size includes these four bytes and is patched in once all names are known.
        std::memcpy(strings.data(), word.data(), 4);
        out.insert(out.end(), strings.begin(), strings.end());
        return out;
    }

    uint32_t Entries() const
    {
        uint32_t n = 0;
        for (const Symbol &s : symbols)
            n += 1 + s.numaux;
        return n;
    }

    // The named sections of a little-endian ELF32 program as COFF sections
    // at their addresses (NOBITS ones cleared), with its entry.
    static CoffImage FromElf(const std::vector<uint8_t> &elf,
                             const std::vector<std::pair<std::string, uint32_t>> &wanted)
    {
        auto u16 = [&](size_t at) { return uint32_t{elf[at]} | uint32_t{elf[at + 1]} << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        CoffImage image;
        image.entry = u32(24);
        const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
        const uint32_t names = u32(shoff + shstrndx * shentsize + 16);
        // Sections come out in the order of wanted, not of the ELF file; a name that isn't found
        // is skipped silently.
        for (const auto &[want, flags] : wanted) {
            for (uint32_t i = 0; i < shnum; ++i) {
                const size_t h = shoff + size_t{i} * shentsize;
                const char *name = reinterpret_cast<const char *>(&elf[names + u32(h)]);
                if (want != name)
                    continue;
                Section s;
                s.name = want;
                s.paddr = s.vaddr = u32(h + 12);
                const uint32_t offset = u32(h + 16), size = u32(h + 20);
                // Type 8 is NOBITS, which has a size but no bytes in the file to copy.
                if (u32(h + 4) == 8)
                    s.size = size;
                else
                    s.data.assign(elf.begin() + offset, elf.begin() + offset + size);
                s.flags = flags;
                image.sections.push_back(s);
            }
        }
        return image;
    }
};
