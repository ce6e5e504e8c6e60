// The ELF writer: field writers, headers with the section-0 escapes,
// section bodies and their layout, narrowing failures, and a real ARM
// object read and written back.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "objfile/arm_build.h"
#include "objfile/elf_builder.h"
#include "objfile/genelf.h"
#include "objfile/genelf_write.h"

namespace {

// A status cell for the duration of a test: failures come back as -1.
struct StatusCell {
    int32_t cell = 0;
    // The values in force before the test. The initializer list reads them before the constructor
    // body installs replacements, and the destructor puts them back, so tests do not leak their
    // status pointer or byte order into each other.
    int32_t *saved;
    int32_t saved_order;
    StatusCell() : saved(genelf_get_error_status()), saved_order(genelf_byte_order)
    {
        genelf_set_error_status(&cell);
        genelf_byte_order = GENELF_ORDER_LITTLE;
    }
    ~StatusCell()
    {
        genelf_set_error_status(saved);
        genelf_byte_order = saved_order;
    }
};

// Reads back the whole stream. The write position doubles as the length, so the stream must stand
// at its end when this is called; the flush pushes out buffered writes first. A short read shrinks
// the result to what arrived.
std::vector<uint8_t> Contents(FILE *f)
{
    std::fflush(f);
    long end = std::ftell(f);
    std::vector<uint8_t> out(static_cast<size_t>(end));
    std::rewind(f);
    size_t got = std::fread(out.data(), 1, out.size(), f);
    out.resize(got);
    return out;
}

TEST(ElfWrite, FieldWritersNeedAByteOrder)
{
    StatusCell status;
    FILE *f = std::tmpfile();
    // With no byte order set, all three writers must report through the status cell and leave the
    // stream empty, rather than pick an order or write part of a field.
    genelf_byte_order = GENELF_ORDER_UNSET;
    genelf_write_u16(f, 0x1234);
    genelf_write_u32(f, 0x12345678);
    genelf_write_u64(f, 0x1122334455667788ull);
    EXPECT_EQ(status.cell, -1);
    EXPECT_TRUE(Contents(f).empty());
    genelf_byte_order = GENELF_ORDER_BIG;
    genelf_write_u64(f, 0x1122334455667788ull);
    genelf_byte_order = GENELF_ORDER_LITTLE;
    genelf_write_u16(f, 0x1234);
    // Both orders land in one stream: the 64-bit value most significant byte first, then 0x1234 as
    // 34 12. The total of ten bytes also confirms that the refused calls added nothing.
    EXPECT_EQ(Contents(f), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                 0x34, 0x12}));
    std::fclose(f);
}

TEST(ElfWrite, ManySectionsGoThroughSectionZero)
{
    StatusCell status;
    TempFile file({});
    FILE *f = std::fopen(file.path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    ElfXHeader x = {};
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(x.e_ident, ident, sizeof ident);
    x.e_type = 1;
    x.e_machine = 40;
    x.e_version = 1;
    x.e_ehsize = 52;
    x.e_shentsize = 40;
    // The section table directly follows the 52-byte header, which is what lets the two write
    // calls below run back to back without a seek.
    x.e_shoff = 52;
    // The count does not fit the header's 16-bit field. The index 65300 (0xFF14) would fit, but it
    // lies in the range reserved from 0xFF00 up, so both values have to travel through section 0.
    x.e_shnum = 70000;
    x.e_shstrndx = 65300;
    std::vector<Elf64_Shdr> sections(70000, Elf64_Shdr{});
    // The header has to be written before the section table, because this call stores the real
    // count in section 0's sh_size and the real index in its sh_link. Written the other way round,
    // the table would go out with zeros there.
    ASSERT_EQ(genelf_writeXheader(f, &x, &sections[0], 32), 1);
    EXPECT_EQ(sections[0].sh_size, 70000u);
    EXPECT_EQ(sections[0].sh_link, 65300u);
    ASSERT_EQ(genelf_writesectionheaders(f, sections.data(), sections.size(), 32), 1);
    // Without a section 0 there is nowhere to put the oversized values, so the call must fail
    // instead of truncating them.
    EXPECT_EQ(genelf_writeXheader(f, &x, nullptr, 32), 0);
    EXPECT_EQ(status.cell, -1);
    std::fclose(f);

    std::vector<uint8_t> bytes = arm_build::ReadFile(file.path);
    ASSERT_GE(bytes.size(), 52u);
    // Offsets 48 and 50 are the last two 16-bit fields of the 32-bit header, joined here from
    // little-endian bytes. They hold the escape markers: 0 for the count, 0xFFFF for the
    // name-table index.
    EXPECT_EQ(bytes[48] | bytes[49] << 8, 0);       // e_shnum
    EXPECT_EQ(bytes[50] | bytes[51] << 8, 0xFFFF);  // e_shstrndx
    f = std::fopen(file.path.c_str(), "rb");
    ElfXHeader back;
    // Reading has to undo the escape: the header alone says 0 and 0xFFFF, so the true values can
    // only come from section 0.
    ASSERT_NE(genelf_readXheader(f, 0, &back, 32), nullptr);
    EXPECT_EQ(back.e_shnum, 70000u);
    EXPECT_EQ(back.e_shstrndx, 65300u);
    std::fclose(f);

    // A name-table index beyond 16 bits with fewer sections escapes too.
    x.e_shnum = 3;
    Elf64_Shdr zero = {};
    f = std::tmpfile();
    ASSERT_EQ(genelf_writeXheader(f, &x, &zero, 32), 1);
    EXPECT_EQ(zero.sh_link, 65300u);
    EXPECT_EQ(zero.sh_size, 0u);
    std::vector<uint8_t> head = Contents(f);
    EXPECT_EQ(head[48] | head[49] << 8, 3);
    EXPECT_EQ(head[50] | head[51] << 8, 0xFFFF);
    std::fclose(f);
}

TEST(ElfWrite, SectionBodiesAndLayout)
{
    StatusCell status;
    FILE *f = std::tmpfile();
    // The writer works from this running offset, not from the stream position. The stream is
    // empty, yet 13 is aligned up to 16, so three zero bytes precede the five data bytes and the
    // offset ends at 21.
    uint64_t offset = 13;
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    Elf64_Shdr data = {};
    data.sh_type = SHT_PROGBITS;
    data.sh_addralign = 8;
    data.sh_size = 5;
    ASSERT_EQ(genelf_write_section_data(f, &data, bytes, &offset, 32), 1);
    EXPECT_EQ(data.sh_offset, 16u);
    EXPECT_EQ(offset, 21u);
    EXPECT_EQ(Contents(f), (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}));

    Elf64_Shdr bss = {};
    bss.sh_type = SHT_NOBITS;
    bss.sh_addralign = 4;
    bss.sh_size = 0x1000;
    // A section without file contents still gets an aligned position, 21 rounded up to 24, but its
    // 0x1000 bytes are neither written nor added to the offset.
    ASSERT_EQ(genelf_write_section_data(f, &bss, nullptr, &offset, 32), 1);
    EXPECT_EQ(bss.sh_offset, 24u);
    EXPECT_EQ(offset, 24u);

    Elf64_Shdr empty = {};
    empty.sh_type = SHT_PROGBITS;
    ASSERT_EQ(genelf_write_section_data(f, &empty, nullptr, &offset, 32), 1);
    EXPECT_EQ(empty.sh_offset, 0u);

    // A symbol table read from a 64-bit file, written in the 32-bit class.
    Elf64_Sym syms[2] = {{}, {1, 0x12, 0, 1, 0x8000, 4}};
    Elf64_Shdr symtab = {};
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_entsize = 24;
    symtab.sh_size = 48;
    // The entries in memory are 64-bit structs whatever the output class. The writer derives the
    // count from the old sizes, 48 / 24 = 2, then updates the header to 16-byte entries, 2 * 16 =
    // 32.
    ASSERT_EQ(genelf_write_section_data(f, &symtab, syms, &offset, 32), 1);
    EXPECT_EQ(symtab.sh_entsize, 16u);
    EXPECT_EQ(symtab.sh_size, 32u);

    Elf64_Shdr table = {};
    table.sh_type = 9;
    table.sh_size = 16;
    // Type 9 holds relocations, and with sh_entsize 0 the number of entries cannot be derived.
    // This refusal and the next one show only in the return value; the status cell stays 0.
    EXPECT_EQ(genelf_write_section_data(f, &table, syms, &offset, 32), 0);  // no entry size
    Elf64_Shdr odd = {};
    odd.sh_type = 0x70000003;
    odd.sh_size = 4;
    EXPECT_EQ(genelf_write_section_data(f, &odd, bytes, &offset, 32), 0);
    EXPECT_EQ(status.cell, 0);
    std::fclose(f);
}

TEST(ElfWrite, NarrowingFailures)
{
    StatusCell status;
    FILE *f = std::tmpfile();
    // The 32-bit r_info keeps the symbol index in 24 bits above an 8-bit type. Index 0x1000000 is
    // the first that does not fit; 0xFFFFFF, tried next, is the last that does.
    Elf64_Rel rel = {0x10, 0x1000000ull << 32 | 2};
    EXPECT_EQ(genelf_writerel(f, &rel, 1, 32), 0);
    EXPECT_EQ(status.cell, -1);
    genelf_set_error_status(&status.cell);
    rel.r_info = 0xFFFFFFull << 32 | 2;
    EXPECT_EQ(genelf_writerel(f, &rel, 1, 32), 1);
    EXPECT_EQ(status.cell, 0);

    // The addend is one below the smallest signed 32-bit value, so it cannot be narrowed.
    Elf64_Rela rela = {0x10, 5ull << 32 | 3, -0x80000001ll};
    EXPECT_EQ(genelf_writerela(f, &rela, 1, 32), 0);
    EXPECT_EQ(status.cell, -1);
    genelf_set_error_status(&status.cell);

    // The value is one past the largest unsigned 32-bit number: refused for class 32, accepted
    // unchanged for class 64. Class 16 does not exist and is an error too.
    Elf64_Sym big = {1, 0x12, 0, 1, 0x100000000ull, 4};
    EXPECT_EQ(genelf_writesymbols(f, &big, 1, 32), 0);
    EXPECT_EQ(status.cell, -1);
    genelf_set_error_status(&status.cell);
    EXPECT_EQ(genelf_writesymbols(f, &big, 1, 64), 1);
    EXPECT_EQ(genelf_writesymbols(f, &big, 1, 16), 0);
    EXPECT_EQ(status.cell, -1);
    std::vector<uint8_t> out = Contents(f);
    // Only the two successful calls left bytes: one 8-byte 32-bit relocation and one 24-byte
    // 64-bit symbol. A failed call must not leave a partial entry behind.
    EXPECT_EQ(out.size(), 8u + 24u);
    std::fclose(f);
}

// Reads an ELF file through the library and writes it back with the same
// layout rules: sections in index order from the end of the header, then
// the section header table.
bool WriteBack(const std::string &in_path, const std::string &out_path)
{
    FILE *in = std::fopen(in_path.c_str(), "rb");
    if (!in)
        return false;
    int32_t cls = GetElfClass(in, 0, in_path.c_str());
    ElfXHeader x;
    std::fseek(in, 0, SEEK_SET);
    if (!genelf_readXheader(in, 0, &x, cls))
        return false;
    Elf64_Shdr *sh =
        genelf_readsectionheaders(in, nullptr, x.e_shnum, x.e_shoff, x.e_shentsize, cls);
    // One buffer per section, in index order. Entries stay null for sections with nothing to read,
    // and the writer is handed that null.
    std::vector<void *> data(x.e_shnum, nullptr);
    for (uint32_t i = 0; i < x.e_shnum; ++i) {
        const Elf64_Shdr &s = sh[i];
        if (s.sh_size == 0 || s.sh_type == SHT_NOBITS || s.sh_type == SHT_NULL)
            continue;
        // A zero entry size marks a section that is not a table, so the division is guarded.
        // Tables are read into 64-bit structs, the form the writer expects; everything else is
        // copied as raw bytes.
        uint64_t count = s.sh_entsize ? s.sh_size / s.sh_entsize : 0;
        if (s.sh_type == SHT_SYMTAB)
            data[i] = genelf_readsymbols(in, nullptr, count, s.sh_offset, s.sh_entsize, cls);
        else if (s.sh_type == 9)
            data[i] = genelf_readrel(in, nullptr, count, s.sh_offset, cls);
        else if (s.sh_type == 4)
            data[i] = genelf_readrela(in, nullptr, count, s.sh_offset, cls);
        else {
            std::fseek(in, static_cast<long>(s.sh_offset), SEEK_SET);
            data[i] = genelf_read_block(in, nullptr, s.sh_size);
        }
    }
    std::fclose(in);

    FILE *out = std::fopen(out_path.c_str(), "wb");
    // This first header reserves the space at the start of the file. Its e_shoff still describes
    // the input and is corrected once the new layout is known.
    bool ok = out && genelf_writeXheader(out, &x, &sh[0], cls) == 1;
    uint64_t offset = x.e_ehsize;
    for (uint32_t i = 0; ok && i < x.e_shnum; ++i) {
        // Types the writer has no rule for are plain bytes to it.
        Elf64_Shdr copy = sh[i];
        if (copy.sh_type >= 0x60000000)
            copy.sh_type = SHT_PROGBITS;
        ok = genelf_write_section_data(out, &copy, data[i], &offset, cls) == 1;
        sh[i].sh_offset = copy.sh_offset;
        sh[i].sh_size = copy.sh_size;
        sh[i].sh_entsize = copy.sh_entsize;
    }
    // Aligns the section table to 4 bytes. The offset advances with each padding byte because it
    // becomes e_shoff.
    while (ok && offset % 4 != 0) {
        putc(0, out);
        ++offset;
    }
    x.e_shoff = offset;
    ok = ok && genelf_writesectionheaders(out, sh, x.e_shnum, cls) == 1;
    std::fseek(out, 0, SEEK_SET);
    // The second header overwrites the first in place, now with the final e_shoff.
    ok = ok && genelf_writeXheader(out, &x, &sh[0], cls) == 1;
    if (out)
        std::fclose(out);
    for (void *d : data)
        gen_free_hook(d);
    gen_free_hook(sh);
    return ok;
}

TEST(ElfWrite, ArmObjectWrittenBackReadsTheSame)
{
    const arm_build::Files &files = arm_build::Get();
    ASSERT_TRUE(files.ok);
    for (const char *name : {"obj.o", "rel32.o"}) {
        SCOPED_TRACE(name);
        const std::string original = files(name);
        const std::string copy = files(name) + ".copy";
        ASSERT_TRUE(WriteBack(original, copy));
        std::string report = arm_build::Capture("arm-none-eabi-readelf -a " + copy);
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        // The layout may differ from the assembler's; what the file says
        // may not: symbols, relocations, attributes and section contents.
        auto said = [](const std::string &path) {
            std::string text = arm_build::Capture(
                "arm-none-eabi-readelf -s -r -A -x .text -x .data -x .strtab " + path);
            // Readelf prints file offsets in its relocation headings, and those may move, so they
            // are removed before comparing.
            return std::regex_replace(text, std::regex("at offset 0x[0-9a-f]+"), "");
        };
        EXPECT_EQ(said(copy), said(original));
        auto sections = [](const std::string &path) {
            std::string text = arm_build::Capture("arm-none-eabi-readelf -S -W " + path);
            // The text ahead of this heading gives the table's own file offset, which may also
            // differ between the two files.
            text = text.substr(text.find("Section Headers:"));
            // Drop the offset column (the sixth field of each section line).
            return std::regex_replace(text, std::regex("(\\] \\S+ +\\S+ +\\S+) \\S+"), "$1");
        };
        EXPECT_EQ(sections(copy), sections(original));
    }
}

TEST(ElfWrite, BigEndian64BitFileWrittenBackReadsTheSame)
{
    ElfBuilder b;
    b.bits = 64;
    b.big = true;
    b.type = 1;
    b.machine = 183;
    b.program_header = false;
    b.add(".text", 1, 6, 0, std::vector<uint8_t>(0x30, 0xD5));
    b.add(".bss", 8, 3, 0, {}, 0x100);
    std::vector<uint8_t> rela;
    b.word(rela, 0x10);
    // A 64-bit r_info has symbol 1 in the upper 32 bits and type 257 in the lower. That type needs
    // more than 8 bits, so it would not survive the 32-bit packing.
    b.word(rela, 1ull << 32 | 257);
    b.word(rela, static_cast<uint64_t>(-8));
    uint32_t rela_index = b.add(".rela.text", 4, 0, 0, rela);
    // The second symbol's value needs more than 32 bits, so a write that narrowed it would show up
    // in the check on y2[2].
    b.add_symbols({{"f", 0x10, 8, 0x12, 1}, {"far", 0x123456789ull, 0, 0x10, 0xfff1}});
    // The vector leaves out section 0, so section n sits at n - 1. The link is the last but one
    // section, which is why it can only be set after add_symbols has appended its sections.
    b.sections[rela_index - 1].info = 1;
    b.sections[rela_index - 1].link = static_cast<uint32_t>(b.sections.size()) - 1;
    b.sections[rela_index - 1].entsize = 24;
    TempFile original(b.build());
    const std::string copy = original.path + ".copy";
    ASSERT_TRUE(WriteBack(original.path, copy));
    std::string report = arm_build::Capture("arm-none-eabi-readelf -a " + copy);
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;

    // Through the library: the same sections, symbols and relocations.
    auto read = [](const std::string &path, std::vector<Elf64_Shdr> *sections,
                   std::vector<ElfXSym> *symbols, std::vector<Elf64_Rela> *relocs) {
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ElfXHeader x;
        ASSERT_NE(genelf_readXheader(f, 0, &x, 64), nullptr);
        Elf64_Shdr *sh = genelf_readsectionheaders(f, nullptr, x.e_shnum, x.e_shoff, 0, 64);
        ASSERT_NE(sh, nullptr);
        for (uint32_t i = 0; i < x.e_shnum; ++i) {
            Elf64_Shdr s = sh[i];
            // Offsets may differ between the two layouts, so they are cleared; every other field
            // must match for the memcmp below to succeed.
            s.sh_offset = 0;
            sections->push_back(s);
            if (sh[i].sh_type == SHT_SYMTAB) {
                uint64_t n = 0;
                ElfXSym *syms = genelf_read_xsymbols(path.c_str(), f, 0, nullptr, &x, sh, i, 64, &n);
                symbols->assign(syms, syms + n);
                gen_free_hook(syms);
            } else if (sh[i].sh_type == 4) {
                Elf64_Rela *r = genelf_readrela(f, nullptr, sh[i].sh_size / 24, sh[i].sh_offset, 64);
                relocs->assign(r, r + sh[i].sh_size / 24);
                gen_free_hook(r);
            }
        }
        gen_free_hook(sh);
        std::fclose(f);
    };
    std::vector<Elf64_Shdr> s1, s2;
    std::vector<ElfXSym> y1, y2;
    std::vector<Elf64_Rela> r1, r2;
    read(original.path, &s1, &y1, &r1);
    read(copy, &s2, &y2, &r2);
    ASSERT_EQ(s1.size(), s2.size());
    EXPECT_EQ(std::memcmp(s1.data(), s2.data(), s1.size() * sizeof s1[0]), 0);
    // Two symbols were added, and the table begins with the null symbol, which makes three.
    ASSERT_EQ(y1.size(), 3u);
    ASSERT_EQ(y2.size(), 3u);
    for (size_t i = 0; i < y1.size(); ++i) {
        EXPECT_EQ(y1[i].st_name, y2[i].st_name);
        EXPECT_EQ(y1[i].st_value, y2[i].st_value);
        EXPECT_EQ(y1[i].st_shndx, y2[i].st_shndx);
        EXPECT_EQ(y1[i].st_info, y2[i].st_info);
    }
    // Checked against literal values as well, since comparing the two files alone would miss an
    // error that affects both reads equally.
    EXPECT_EQ(y2[2].st_value, 0x123456789ull);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(r2[0].r_info, r1[0].r_info);
    EXPECT_EQ(r2[0].r_addend, -8);
    std::remove(copy.c_str());
}

}  // namespace
