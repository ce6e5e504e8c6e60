// Builds small ELF images in memory for the reader and loader tests: either
// class, either byte order, any sections and an optional symbol table. The
// layout is: file header, one program header, section contents in order
// (4-byte aligned), the section-name table, the section header table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Collects section descriptions in a vector and turns them into a complete image on request.
// build() works in two passes: the first gives each section its name offset and file offset, the
// second writes the bytes and pads up to those offsets. Symbol entries are encoded as soon as
// add_symbols() runs, so bits and big must be set before it, whereas headers take the values in
// force when build() runs. TempFile puts an image on disk for readers that need a path.
struct ElfBuilder {
    struct Section {
        std::string name;
        uint32_t type = 1;
        uint64_t flags = 0;
        uint64_t addr = 0;
        std::vector<uint8_t> data;  // file contents (none for NOBITS)
        uint64_t size = 0;          // NOBITS size; otherwise data.size()
        uint32_t link = 0;
        uint32_t info = 0;
        uint64_t entsize = 0;
        uint64_t align = 4;
        // Filled by build().
        uint64_t offset = 0;
        // Both offsets are worked out afresh by each build(), so sections may be changed and the
        // image built again.
        uint32_t name_offset = 0;
    };
    struct Sym {
        std::string name;
        uint64_t value = 0;
        uint64_t size = 0;
        uint8_t info = 0x12;  // global function
        uint16_t shndx = 1;
    };

    int bits = 32;
    bool big = false;
    uint16_t type = 2;
    uint16_t machine = 40;
    uint32_t flags = 0x05000200;
    uint64_t entry = 0x8000;
    // A value other than zero changes only the number written in the header. The layout still uses
    // the real size of the class, and the same goes for shentsize.
    uint16_t ehsize = 0;      // 0: the class's size
    uint16_t shentsize = 0;   // 0: the class's size
    bool program_header = true;
    std::vector<Section> sections;  // index i here is section i + 1

    // Returns the section index in the file.
    uint32_t add(const std::string &name, uint32_t sh_type, uint64_t sh_flags, uint64_t addr,
                 std::vector<uint8_t> data, uint64_t nobits_size = 0)
    {
        Section s;
        s.name = name;
        s.type = sh_type;
        s.flags = sh_flags;
        s.addr = addr;
        s.data = std::move(data);
        // Fixed at this point: replacing data later changes the bytes in the file but not the size
        // in the section header.
        s.size = sh_type == 8 ? nobits_size : s.data.size();
        sections.push_back(s);
        return static_cast<uint32_t>(sections.size());
    }

    // Adds ".symtab" and ".strtab" (a null symbol first).
    void add_symbols(const std::vector<Sym> &symbols)
    {
        // The string table starts with a zero byte, so name offset 0 means no name. The first
        // symbol's name goes to offset 1; if it is "main", the next one starts at 6.
        std::vector<uint8_t> strtab(1, 0), table;
        std::vector<uint8_t> blank(bits == 32 ? 16 : 24, 0);
        table = blank;
        for (const Sym &s : symbols) {
            uint32_t name = static_cast<uint32_t>(strtab.size());
            strtab.insert(strtab.end(), s.name.begin(), s.name.end());
            strtab.push_back(0);
            std::vector<uint8_t> e;
            if (bits == 32) {
                put(e, name, 4);
                put(e, s.value, 4);
                put(e, s.size, 4);
                e.push_back(s.info);
                e.push_back(0);
                put(e, s.shndx, 2);
            } else {
                // The 64-bit entry has the same fields in another order: the small ones come
                // before value and size, which keeps those two 8-byte aligned.
                put(e, name, 4);
                e.push_back(s.info);
                e.push_back(0);
                put(e, s.shndx, 2);
                put(e, s.value, 8);
                put(e, s.size, 8);
            }
            table.insert(table.end(), e.begin(), e.end());
        }
        uint32_t symtab = add(".symtab", 2, 0, 0, table);
        uint32_t str = add(".strtab", 3, 0, 0, strtab);
        // The link can be set only now, since the string table gets its index after the symbol
        // table was added. The returned indexes count the null section, hence the - 1.
        sections[symtab - 1].link = str;
        sections[symtab - 1].entsize = bits == 32 ? 16 : 24;
        // This is the index of the first symbol that is not local; only the null symbol comes
        // before it.
        sections[symtab - 1].info = 1;
    }

    // Appends the low n bytes of value in the chosen order and drops anything higher. With n = 2,
    // 0x1234 becomes 12 34 in a big-endian image and 34 12 in a little-endian one.
    void put(std::vector<uint8_t> &out, uint64_t value, int n) const
    {
        for (int i = 0; i < n; ++i) {
            int shift = big ? 8 * (n - 1 - i) : 8 * i;
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    void word(std::vector<uint8_t> &out, uint64_t value) const { put(out, value, bits / 8); }

    std::vector<uint8_t> build()
    {
        const bool b64 = bits == 64;
        const uint64_t eh = b64 ? 64 : 52, ph = b64 ? 56 : 32, sh = b64 ? 64 : 40;
        std::vector<uint8_t> names(1, 0);
        for (Section &s : sections) {
            s.name_offset = static_cast<uint32_t>(names.size());
            names.insert(names.end(), s.name.begin(), s.name.end());
            names.push_back(0);
        }
        const uint32_t shstr_name = static_cast<uint32_t>(names.size());
        const std::string shstrtab = ".shstrtab";
        names.insert(names.end(), shstrtab.begin(), shstrtab.end());
        names.push_back(0);

        uint64_t at = eh + (program_header ? ph : 0);
        for (Section &s : sections) {
            // Offsets are rounded up to 4 whatever the section's align says. In a 32-bit image
            // contents start at 52 + 32 = 84; after 8 and then 5 bytes the position is 97, so the
            // next section goes to 100.
            at = (at + 3) & ~3ull;
            s.offset = at;
            // A NOBITS section (type 8) gets an offset but takes no room, so the next section can
            // share it.
            if (s.type != 8)
                at += s.data.size();
        }
        at = (at + 3) & ~3ull;
        const uint64_t names_offset = at;
        at += names.size();
        at = (at + 7) & ~7ull;
        const uint64_t shoff = at;
        // Two more than were added: the null header in front and the section-name table at the
        // end. The latter is therefore index count - 1, which the file header records.
        const uint32_t count = static_cast<uint32_t>(sections.size() + 2);

        std::vector<uint8_t> out = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(b64 ? 2 : 1),
                                    static_cast<uint8_t>(big ? 2 : 1), 1};
        out.resize(16, 0);
        put(out, type, 2);
        put(out, machine, 2);
        put(out, 1, 4);
        word(out, entry);
        word(out, program_header ? eh : 0);
        word(out, shoff);
        put(out, flags, 4);
        put(out, ehsize ? ehsize : eh, 2);
        put(out, ph, 2);
        put(out, program_header ? 1 : 0, 2);
        put(out, shentsize ? shentsize : sh, 2);
        put(out, count, 2);
        put(out, count - 1, 2);
        if (program_header) {
            put(out, 1, 4);  // PT_LOAD
            // The segment flags come second in a 64-bit program header but next to last in a
            // 32-bit one, so each class writes them at a different point.
            if (b64)
                put(out, 5, 4);
            word(out, 0);
            word(out, entry);
            word(out, entry);
            // Both the file size and the memory size are zero, so the segment covers no bytes.
            word(out, 0);
            word(out, 0);
            if (!b64)
                put(out, 5, 4);
            word(out, 4);
        }
        for (Section &s : sections) {
            // Pads with zeros up to the offset from the first pass. Offsets never decrease in this
            // order, so the resize cannot cut off bytes already written.
            out.resize(s.offset, 0);
            if (s.type != 8)
                out.insert(out.end(), s.data.begin(), s.data.end());
        }
        out.resize(names_offset, 0);
        out.insert(out.end(), names.begin(), names.end());
        out.resize(shoff, 0);
        auto header = [&](uint32_t name, uint32_t t, uint64_t fl, uint64_t addr, uint64_t off,
                          uint64_t size, uint32_t link, uint32_t info, uint64_t align,
                          uint64_t entsize) {
            put(out, name, 4);
            put(out, t, 4);
            word(out, fl);
            word(out, addr);
            word(out, off);
            word(out, size);
            put(out, link, 4);
            put(out, info, 4);
            word(out, align);
            word(out, entsize);
        };
        header(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        for (const Section &s : sections)
            header(s.name_offset, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info,
                   s.align, s.entsize);
        header(shstr_name, 3, 0, 0, names_offset, names.size(), 0, 0, 1, 0);
        return out;
    }

    // File offset of the section header of index i in a built image.
    uint64_t section_header_offset(const std::vector<uint8_t> &image, uint32_t i) const
    {
        uint64_t shoff = 0;
        const int at = bits == 64 ? 40 : 32, n = bits / 8;
        for (int k = 0; k < n; ++k) {
            int shift = big ? 8 * (n - 1 - k) : 8 * k;
            shoff |= uint64_t(image[at + k]) << shift;
        }
        return shoff + uint64_t(i) * (bits == 64 ? 64 : 40);
    }
};

// A temporary file holding bytes; removed with the object.
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<uint8_t> &bytes, const char *stem = "ostrix_elf")
    {
        std::string templ = std::string("/tmp/") + stem + "_XXXXXX";
        // mkstemp replaces the XXXXXX in place, so it needs a writable, zero-terminated copy, and
        // the path is taken from that copy afterwards.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        int fd = mkstemp(buf.data());
        path = buf.data();
        if (fd >= 0) {
            size_t done = 0;
            while (done < bytes.size()) {
                // A single write may take fewer bytes than asked, so the loop goes on from where
                // it stopped. On an error it gives up without a report and leaves the file short.
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(path.c_str()); }
    // A copy would hold the same path, and whichever object went first would remove the file under
    // the other.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
};
