// The ELF library's reading core and symbol layer on small built images of
// both classes and byte orders, on truncated and lying files, and on the
// build's own ARM test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "objfile/elf_builder.h"
#include "objfile/genelf.h"

namespace {

// Failures are reported into a cell instead of ending the test process.
class ElfTest : public ::testing::Test {
protected:
    // The library keeps the address of this cell and sets it to 0 on registration, so each test
    // starts with a clear status. A failure then stores -1 here and the failing call returns.
    void SetUp() override { genelf_set_error_status(&status_); }
    // The cell is a member and dies with the fixture, so the library must let go of it first. The
    // byte order is a global that the header readers set, and it is reset so that no test inherits
    // the order of the one before.
    void TearDown() override
    {
        genelf_set_error_status(nullptr);
        genelf_byte_order = GENELF_ORDER_UNSET;
        for (FILE *f : open_)
            std::fclose(f);
    }

    // The stream belongs to the fixture and tests must not close it. The file object is kept as
    // well, so several images can be open at once in one test.
    FILE *open(const std::vector<uint8_t> &bytes)
    {
        files_.emplace_back(std::make_unique<TempFile>(bytes));
        FILE *f = std::fopen(files_.back()->path.c_str(), "rb");
        open_.push_back(f);
        return f;
    }

    // With the null section in front, .text is 1, .data 2 and .bss 3; the name table becomes 4
    // when nothing else is added. .bss claims 0x40 bytes but stores none.
    static ElfBuilder Sample(int bits, bool big)
    {
        ElfBuilder b;
        b.bits = bits;
        b.big = big;
        b.add(".text", 1, 6, 0x8000, {1, 2, 3, 4, 5, 6, 7, 8});
        b.add(".data", 1, 3, 0x9000, {9, 10, 11, 12});
        b.add(".bss", 8, 3, 0x9004, {}, 0x40);
        return b;
    }

    int32_t status_ = 0;
    std::vector<std::unique_ptr<TempFile>> files_;
    // Streams that a test opens by itself are pushed here too, so that TearDown closes them even
    // when an assertion ends the test early.
    std::vector<FILE *> open_;
};

TEST_F(ElfTest, HeadersOfBothClassesAndByteOrdersReadAlike)
{
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << (big ? " big" : " little"));
            ElfBuilder b = Sample(bits, big);
            b.entry = 0x8004;
            b.flags = 0x05000400;
            FILE *f = open(b.build());
            EXPECT_EQ(GetElfClass(f, 0, "x"), bits);
            EXPECT_EQ(genelf_is_big_endian(f, "x"), big);
            EXPECT_TRUE(genelf_is_elf(f, "x"));
            // The three probes before this leave the stream at the start, so they can be called in
            // any number before the header is read.
            EXPECT_EQ(std::ftell(f), 0);
            ElfXHeader *x = genelf_readXheader(f, 0, nullptr, bits);
            ASSERT_NE(x, nullptr);
            // Reading the header sets the global order, which the section and program header reads
            // below depend on, as they are given no order of their own.
            EXPECT_EQ(genelf_byte_order, big ? GENELF_ORDER_BIG : GENELF_ORDER_LITTLE);
            EXPECT_EQ(x->e_ident[EI_CLASS], bits == 64 ? ELFCLASS64 : ELFCLASS32);
            EXPECT_EQ(x->e_machine, 40);
            EXPECT_EQ(x->e_entry, 0x8004u);
            EXPECT_EQ(x->e_flags, 0x05000400u);
            // The null section, the three of the sample and the name table.
            EXPECT_EQ(x->e_shnum, 5u);
            EXPECT_EQ(x->e_shstrndx, 4u);
            // A null buffer makes the reader allocate the table; the caller releases it with
            // gen_free_hook, as it does the header and the name.
            Elf64_Shdr *s = genelf_readsectionheaders(f, nullptr, x->e_shnum, x->e_shoff,
                                                      x->e_shentsize, bits);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s[1].sh_addr, 0x8000u);
            EXPECT_EQ(s[1].sh_flags, 6u);
            EXPECT_EQ(s[3].sh_type, SHT_NOBITS);
            EXPECT_EQ(s[3].sh_size, 0x40u);
            char *name = genelf_read_section_name(f, x->e_shstrndx, s, 2);
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, ".data");
            gen_free_hook(name);
            Elf64_Phdr *p = genelf_readprogheaders(f, nullptr, x->e_phnum, x->e_phoff,
                                                   x->e_phentsize, bits);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0].p_type, 1u);
            // p_flags sits at a different place in the 32-bit and 64-bit program headers, so this
            // checks that both are mapped to the same wide field.
            EXPECT_EQ(p[0].p_flags, 5u);
            EXPECT_EQ(p[0].p_vaddr, 0x8004u);
            gen_free_hook(p);
            gen_free_hook(s);
            gen_free_hook(x);
            EXPECT_EQ(status_, 0);
        }
    }
}

TEST_F(ElfTest, IdentBytesDecideClassAndOrder)
{
    std::vector<uint8_t> image = Sample(32, false).build();
    // The standard defines 1 for little and 2 for big. Other values are read as little-endian and
    // not refused, unlike an unknown class below.
    for (uint8_t data : {0, 3}) {
        image[EI_DATA] = data;
        FILE *f = open(image);
        ElfXHeader *x = genelf_readXheader(f, 0, nullptr, 32);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(genelf_byte_order, GENELF_ORDER_LITTLE);
        gen_free_hook(x);
    }
    for (uint8_t cls : {0, 3}) {
        image[EI_CLASS] = cls;
        EXPECT_EQ(GetElfClass(open(image), 0, "x"), -1);
    }
    // The class and data bytes keep their last values from the loops, but a wrong magic is enough
    // for both calls below to turn the file down.
    image[1] = 'X';
    FILE *f = open(image);
    EXPECT_FALSE(genelf_is_elf(f, "x"));
    EXPECT_EQ(genelf_readXheader(f, 0, nullptr, 32), nullptr);
    EXPECT_EQ(status_, -1);
}

TEST_F(ElfTest, StatusCellIsZeroedWhenSet)
{
    // The non-zero start shows that registering a cell clears it. The cell is a local, and
    // TearDown unregisters it before the library is used again.
    int32_t cell = 5;
    genelf_set_error_status(&cell);
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(genelf_get_error_status(), &cell);
    genelf_bad_class();
    EXPECT_EQ(cell, -1);
}

TEST_F(ElfTest, FieldReadsPastTheEndGiveOnesButBlocksAreReported)
{
    FILE *f = open({0x12, 0x34});
    genelf_byte_order = GENELF_ORDER_BIG;
    // The two missing bytes read as 0xFF each, which gives 0x1234FFFF without an error. A caller
    // of the field readers cannot tell that from real data, so a block read is the way to notice a
    // short file.
    EXPECT_EQ(genelf_read_u32(f), 0x1234FFFFu);
    EXPECT_EQ(genelf_read_u8(f), -1);
    EXPECT_EQ(status_, 0);
    std::rewind(f);
    uint8_t buffer[8];
    // Eight bytes are asked from a file of two; a block is delivered whole or not at all.
    EXPECT_EQ(genelf_read_block(f, buffer, 8), nullptr);
    EXPECT_EQ(status_, -1);

    // With no byte order set, a multi-byte field cannot be put together: the read gives 0 and
    // reports a failure.
    genelf_byte_order = GENELF_ORDER_UNSET;
    status_ = 0;
    std::rewind(f);
    EXPECT_EQ(genelf_read_u16(f), 0u);
    EXPECT_EQ(status_, -1);
}

// More than 0xfeff sections: the count and the name-table index live in
// section 0.
TEST_F(ElfTest, SectionZeroEscapeCarriesCountAndNameTable)
{
    for (int bits : {32, 64}) {
        ElfBuilder b = Sample(bits, bits == 64);
        std::vector<uint8_t> image = b.build();
        const int n = bits / 8;
        const int shnum_at = bits == 64 ? 60 : 48;
        // Writes a field in the image's own order, which is little-endian for 32 bits and
        // big-endian for 64 here. For a two-byte big-endian field the first byte takes shift 8 and
        // the second shift 0.
        auto put = [&](uint64_t at, uint64_t value, int size) {
            for (int k = 0; k < size; ++k) {
                int shift = b.big ? 8 * (size - 1 - k) : 8 * k;
                image[at + k] = static_cast<uint8_t>(value >> shift);
            }
        };
        put(shnum_at, 0, 2);
        // 0xffff is the standard's escape value for the name-table index, and together with a
        // count of 0 it sends the reader to section 0.
        put(shnum_at + 2, 0xffff, 2);
        uint64_t zero = b.section_header_offset(image, 0);
        // Name and type take 8 bytes, then flags, address and file offset take n each. The size is
        // thus at 20 or 32, and the link behind it at 24 or 40.
        put(zero + 8 + 3 * n, 5, n);          // sh_size
        put(zero + 8 + 4 * n, 4, 4);          // sh_link
        FILE *f = open(image);
        ElfXHeader *x = genelf_readXheader(f, 0, nullptr, bits);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->e_shnum, 5u);
        EXPECT_EQ(x->e_shstrndx, 4u);
        gen_free_hook(x);
        std::rewind(f);
        // This reader does not follow the escape; it refuses the file, where genelf_readXheader
        // just returned the real counts.
        EXPECT_EQ(genelf_readheader(f, nullptr, bits), nullptr);
        EXPECT_EQ(status_, -1);
        status_ = 0;
        std::rewind(f);
        uint64_t size = 0;
        uint8_t *data = nullptr;
        EXPECT_EQ(FindElfSection(f, ".data", 0, &size, &data), 0);
        ASSERT_EQ(size, 4u);
        EXPECT_EQ(data[0], 9);
        // The contents from FindElfSection are released with std::free, not with gen_free_hook
        // like the other blocks in these tests.
        std::free(data);
    }
}

TEST_F(ElfTest, EntrySizesTooSmall)
{
    FILE *f = open(Sample(32, false).build());
    genelf_byte_order = GENELF_ORDER_LITTLE;
    // An entry of 20 bytes is shorter than a 32-bit section header of 40 or program header of 32.
    // The section reader returns null without touching the status, the program header reader also
    // reports; the order of the two calls lets the 0 be seen first.
    EXPECT_EQ(genelf_readsectionheaders(f, nullptr, 1, 0, 20, 32), nullptr);
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(genelf_readprogheaders(f, nullptr, 1, 0, 20, 32), nullptr);
    EXPECT_EQ(status_, -1);
}

TEST_F(ElfTest, FindElfSectionSkipsSectionZeroWhileFindHeaderDoesNot)
{
    ElfBuilder b = Sample(64, false);
    FILE *f = open(b.build());
    // Size and pointer start with values that are not zero, so the checks below show that a search
    // without a match clears both. The result is then -2, while -1 stands for a damaged file.
    uint64_t size = 1;
    uint8_t *data = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(FindElfSection(f, "", 0, &size, &data), -2);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    Elf64_Shdr *zero = genelf_find_section_header(f, "");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->sh_type, SHT_NULL);
    gen_free_hook(zero);
    Elf64_Shdr *data_header = genelf_find_section_header(f, ".data");
    ASSERT_NE(data_header, nullptr);
    EXPECT_EQ(data_header->sh_addr, 0x9000u);
    gen_free_hook(data_header);
    EXPECT_EQ(genelf_find_section_header(f, ".nope"), nullptr);
    // The tests call FindElfSection with the stream at the first byte of the image, so it is put
    // back after the searches above.
    std::rewind(f);
    EXPECT_EQ(FindElfSection(f, ".text", 0, &size, &data), 0);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::free(data);
    EXPECT_EQ(status_, 0);
}

TEST_F(ElfTest, ImageAtAnOffsetInsideALargerFile)
{
    std::vector<uint8_t> image = Sample(32, true).build();
    // The offsets stored in the image count from its own start, so each read has to add the base
    // of 100. Without it a read would land in the 0xEE filler or in the wrong part of the image.
    std::vector<uint8_t> wrapped(100, 0xEE);
    wrapped.insert(wrapped.end(), image.begin(), image.end());
    FILE *f = open(wrapped);
    Elf64_Shdr *s = genelf_find_section_header_at(f, ".bss", 100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sh_size, 0x40u);
    gen_free_hook(s);
    // The base is passed as an argument and the stream is placed there as well.
    std::fseek(f, 100, SEEK_SET);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    EXPECT_EQ(FindElfSection(f, ".data", 100, &size, &data), 0);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(data[3], 12);
    std::free(data);
}

TEST_F(ElfTest, NoSectionsMeansNoSection)
{
    ElfBuilder b;
    std::vector<uint8_t> image = b.build();
    // e_shoff = 0, e_shnum = 0.
    std::memset(&image[32], 0, 4);
    // A count of 0 is also the escape for large tables, but with no table offset there is no
    // section 0 to consult, so the count stays 0.
    image[48] = image[49] = 0;
    FILE *f = open(image);
    ElfXHeader *x = genelf_readXheader(f, 0, nullptr, 32);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->e_shnum, 0u);
    gen_free_hook(x);
    std::rewind(f);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    // An image without sections is sound, so the answer is "not found" and not the -1 of a
    // failure.
    EXPECT_EQ(FindElfSection(f, ".text", 0, &size, &data), -2);
}

// A truncated or lying file is reported and never read past its end.
TEST_F(ElfTest, TruncatedAndLyingFilesAreReported)
{
    ElfBuilder b = Sample(32, false);
    std::vector<uint8_t> image = b.build();
    // The 32-bit header has 52 bytes: the cuts fall inside the 16 identification bytes, among the
    // fields, and one byte short of the end.
    for (size_t cut : {10ul, 40ul, 51ul}) {
        status_ = 0;
        std::vector<uint8_t> part(image.begin(), image.begin() + cut);
        EXPECT_EQ(genelf_readXheader(open(part), 0, nullptr, 32), nullptr) << cut;
        EXPECT_EQ(status_, -1) << cut;
    }
    // The section table cut in the middle.
    std::vector<uint8_t> cut(image.begin(), image.end() - 30);
    // Only the tail is gone, so the header still reads and gives the true count and offset. The
    // failure shows when the table is read.
    FILE *f = open(cut);
    ElfXHeader *x = genelf_readXheader(f, 0, nullptr, 32);
    ASSERT_NE(x, nullptr);
    status_ = 0;
    // An entry size of 0 stands for the standard size of the class, here 40 bytes.
    EXPECT_EQ(genelf_readsectionheaders(f, nullptr, x->e_shnum, x->e_shoff, 0, 32), nullptr);
    EXPECT_EQ(status_, -1);
    // An absurd section count asks for nothing.
    status_ = 0;
    // At 64 bytes an entry this would be close to 256 GiB, far more than the file holds, so the
    // request is turned down.
    EXPECT_EQ(genelf_readsectionheaders(f, nullptr, 0xFFFFFFF0u, x->e_shoff, 0, 64), nullptr);
    EXPECT_EQ(status_, -1);
    gen_free_hook(x);

    // A section whose contents lie past the end of the file.
    std::vector<uint8_t> lying = image;
    // In a 32-bit section header the size is at offset 20. Filling its three low bytes turns 8
    // into 0xFFFFFF, nearly 16 MiB in an image of a few hundred bytes.
    uint64_t text = b.section_header_offset(lying, 1);
    lying[text + 20] = 0xFF;  // sh_size
    lying[text + 21] = 0xFF;
    lying[text + 22] = 0xFF;
    FILE *g = open(lying);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    EXPECT_EQ(FindElfSection(g, ".text", 0, &size, &data), -1);
    EXPECT_EQ(data, nullptr);
}

// Streams that are no regular file (a memory stream, a pipe) are bounded by
// what they still hold, so a lying size never sizes an allocation.
TEST_F(ElfTest, LyingSizesAreBoundedOnStreamsThatAreNoFiles)
{
    ElfBuilder b = Sample(32, false);
    std::vector<uint8_t> lying = b.build();
    uint64_t text = b.section_header_offset(lying, 1);
    lying[text + 20] = 0xFF;  // sh_size
    lying[text + 21] = 0xFF;
    lying[text + 22] = 0xFF;

    // The stream reads directly from the vector's storage, so lying must not be resized while the
    // stream is in use.
    FILE *mem = fmemopen(lying.data(), lying.size(), "rb");
    ASSERT_NE(mem, nullptr);
    open_.push_back(mem);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    EXPECT_EQ(FindElfSection(mem, ".text", 0, &size, &data), -1);
    EXPECT_EQ(data, nullptr);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole image goes in before anyone reads, which works because it is small enough for the
    // pipe's buffer; a larger one would block here. Closing the write end afterwards lets the
    // reader see the end of the data.
    ASSERT_EQ(::write(fds[1], lying.data(), lying.size()), static_cast<ssize_t>(lying.size()));
    ::close(fds[1]);
    // From here the stream owns the descriptor, and closing the stream closes both.
    FILE *piped = fdopen(fds[0], "rb");
    ASSERT_NE(piped, nullptr);
    open_.push_back(piped);

    // Reads at the current position: one byte more than the stream holds is
    // refused before anything is read; what it holds then reads whole.
    std::rewind(mem);
    for (FILE *f : {mem, piped}) {
        status_ = 0;
        EXPECT_EQ(genelf_read_block(f, nullptr, 0x10000000), nullptr);
        // A pipe cannot be rewound, so the full read below succeeds only if this refusal has lost
        // none of the bytes.
        EXPECT_EQ(genelf_read_block(f, nullptr, lying.size() + 1), nullptr);
        EXPECT_EQ(status_, -1);
        // The status keeps an earlier failure until it is cleared, so without this the check for 0
        // after the good read would see the old -1.
        status_ = 0;
        void *all = genelf_read_block(f, nullptr, lying.size());
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::memcmp(all, lying.data(), lying.size()), 0);
        EXPECT_EQ(status_, 0);
        gen_free_hook(all);
    }
}

TEST_F(ElfTest, SectionNamesAreBoundedByTheirTable)
{
    ElfBuilder b = Sample(32, false);
    std::vector<uint8_t> image = b.build();
    FILE *f = open(image);
    ElfXHeader *x = genelf_readXheader(f, 0, nullptr, 32);
    ASSERT_NE(x, nullptr);
    Elf64_Shdr *s = genelf_readsectionheaders(f, nullptr, x->e_shnum, x->e_shoff, 0, 32);
    ASSERT_NE(s, nullptr);
    // Remembered because the name readers move the stream to the name table; after the four
    // refused lookups it must stand here again.
    long before = std::ftell(f);
    // A name offset outside the table.
    s[1].sh_name = static_cast<uint32_t>(s[4].sh_size);
    // An offset equal to the table's size is the first one outside it.
    EXPECT_EQ(genelf_read_section_name(f, 4, s, 1), nullptr);
    // A table that ends in the middle of a name: ".data" cut to ".da".
    s[4].sh_size = s[2].sh_name + 3;
    // The table now ends three bytes into the name, before any terminator, so the name is refused
    // rather than returned shortened. The headers changed here are a copy in memory; the file
    // stays as it was.
    EXPECT_EQ(genelf_read_section_name(f, 4, s, 2), nullptr);
    // Indexes outside the table.
    EXPECT_EQ(genelf_read_section_name_checked(f, 9, s, x->e_shnum, 2, 0), nullptr);
    EXPECT_EQ(genelf_read_section_name_checked(f, 4, s, x->e_shnum, 9, 0), nullptr);
    EXPECT_EQ(std::ftell(f), before);
    gen_free_hook(s);
    gen_free_hook(x);
    // The file ends inside the name table: the last name is never finished.
    FILE *g = open({'a', 'b', 'c'});
    // A zeroed table puts both the name table and the name at offset 0. The claimed 100 bytes pass
    // the check against the table size, but the file has three bytes and no terminator.
    Elf64_Shdr table[5] = {};
    table[4].sh_size = 100;
    EXPECT_EQ(genelf_read_section_name(g, 4, table, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Symbols and tables.

TEST_F(ElfTest, SymbolsOfBothClassesWiden)
{
    for (int bits : {32, 64}) {
        ElfBuilder b = Sample(bits, bits == 32);
        b.add_symbols({{"main", 0x8000, 12, 0x12, 1}, {"abs", 0x1234, 0, 0x10, SHN_ABS}});
        FILE *f = open(b.build());
        Elf64_Sym *syms = nullptr;
        char *strings = nullptr;
        uint64_t n = genelf_read_symtab_and_strtab(f, &syms, &strings);
        // The null symbol counts, so two added symbols give three and the first added one is at
        // index 1.
        ASSERT_EQ(n, 3u);
        EXPECT_STREQ(strings + syms[1].st_name, "main");
        EXPECT_EQ(syms[1].st_value, 0x8000u);
        EXPECT_EQ(syms[1].st_size, 12u);
        EXPECT_EQ(syms[2].st_shndx, SHN_ABS);
        gen_free_hook(syms);
        gen_free_hook(strings);

        std::rewind(f);
        ElfXHeader *x = genelf_readXheader(f, 0, nullptr, bits);
        ASSERT_NE(x, nullptr);
        Elf64_Shdr *s = genelf_readsectionheaders(f, nullptr, x->e_shnum, x->e_shoff, 0, bits);
        ASSERT_NE(s, nullptr);
        uint64_t count = 0;
        // Section 4 is the symbol table, the first one added after the three of the sample.
        ElfXSym *xs = genelf_read_xsymbols("x", f, 0, nullptr, x, s, 4, bits, &count);
        ASSERT_EQ(count, 3u);
        ASSERT_NE(xs, nullptr);
        // In the wide form the reserved index 0xfff1 moves to the top of the 32-bit range, so it
        // cannot be confused with a real section 0xfff1.
        EXPECT_EQ(xs[2].st_shndx, 0xFFFFFFF1u);
        // No index array is passed, which is allowed as long as each index fits the 16-bit field
        // or is a reserved one.
        Elf64_Sym *back = genelf_xsym_to_sym(nullptr, xs, count, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back[2].st_shndx, SHN_ABS);
        Elf64_Sym *plain =
            genelf_readsymbols(f, nullptr, count, s[4].sh_offset, s[4].sh_entsize, bits);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain[1].st_value, 0x8000u);
        gen_free_hook(plain);
        gen_free_hook(back);
        gen_free_hook(xs);
        gen_free_hook(s);
        gen_free_hook(x);
    }
    EXPECT_EQ(status_, 0);
}

TEST_F(ElfTest, SectionIndexMapping)
{
    EXPECT_EQ(genelf_shndx_from_16(5), 5u);
    EXPECT_EQ(genelf_shndx_from_16(0xfff1), 0xFFFFFFF1u);
    EXPECT_EQ(genelf_shndx_to_16(0xFFFFFFF1u), 0xfff1u);
    // A real index too large for 16 bits comes back unchanged, so the caller has to check the
    // range before storing it.
    EXPECT_EQ(genelf_shndx_to_16(0x12345), 0x12345u);
    // A real index above 0xff00 needs the extension table.
    ElfXSym big = {1, 0x12, 0, 0x10005, 0, 0};
    EXPECT_EQ(genelf_xsym_to_sym(nullptr, &big, 1, nullptr), nullptr);
    EXPECT_EQ(status_, -1);
    uint32_t xindex = 0;
    // With the array present, the symbol gets the escape value and the true index goes into the
    // array. Cutting 0x10005 to 16 bits would have named section 5.
    Elf64_Sym *s = genelf_xsym_to_sym(nullptr, &big, 1, &xindex);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->st_shndx, SHN_XINDEX);
    EXPECT_EQ(xindex, 0x10005u);
    gen_free_hook(s);
}

TEST_F(ElfTest, RelocationAndDynamicEntriesWiden)
{
    genelf_byte_order = GENELF_ORDER_LITTLE;
    // One 12-byte relocation: offset 0x10, info 0x0A02, addend -2; then the word 7. Bytes 8 to 15
    // are read a second time as a dynamic entry.
    FILE *f = open({0x10, 0, 0, 0, 0x02, 0x0A, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0});
    Elf64_Rel *rel = genelf_readrel(f, nullptr, 1, 0, 32);
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->r_offset, 0x10u);
    // The 32-bit info holds symbol 10 above the low eight bits and type 2 in them; the 64-bit form
    // moves the symbol to the upper 32 bits.
    EXPECT_EQ(rel->r_info, 0x0000000A00000002ull);
    gen_free_hook(rel);
    Elf64_Dyn *dyn = genelf_readdyn(f, nullptr, 1, 8, 32);
    ASSERT_NE(dyn, nullptr);
    // The tag is signed, so 0xFFFFFFFE must be sign-extended to -2 and not become a large positive
    // number.
    EXPECT_EQ(dyn->d_tag, -2);
    EXPECT_EQ(dyn->d_val, 7u);
    gen_free_hook(dyn);
    Elf64_Rela *rela = genelf_readrela(f, nullptr, 1, 0, 32);
    ASSERT_NE(rela, nullptr);
    EXPECT_EQ(rela->r_info, 0x0000000A00000002ull);
    EXPECT_EQ(rela->r_addend, -2);
    gen_free_hook(rela);
    // Two entries of 12 bytes from offset 4 end at 28, past the 16 bytes of the file.
    EXPECT_EQ(genelf_readrela(f, nullptr, 2, 4, 32), nullptr);
    EXPECT_EQ(status_, -1);
    status_ = 0;
    // 16 is neither of the two classes, which is a reported failure even though the file has
    // enough bytes.
    EXPECT_EQ(genelf_readrel(f, nullptr, 1, 0, 16), nullptr);
    EXPECT_EQ(status_, -1);
}

TEST_F(ElfTest, LineFixupRecords)
{
    genelf_byte_order = GENELF_ORDER_LITTLE;
    // A word of 6 and sixteen letters fill offsets 0 to 19; a second word of 5 at offset 20 ends
    // the file.
    std::vector<uint8_t> bytes = {6, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        bytes.push_back(static_cast<uint8_t>('a' + i));
    bytes.insert(bytes.end(), {5, 0, 0, 0});
    FILE *f = open(bytes);
    EXPECT_STREQ(genelf_read_master_linefix(f, 0, 32), "abcdefghijklmnop");
    // The failing record gives an empty string and not null, so the status is what tells a caller
    // about it.
    EXPECT_STREQ(genelf_read_master_linefix(f, 20, 32), "");
    EXPECT_EQ(status_, -1);
}

TEST_F(ElfTest, SymbolNameListKeepsDefinedGlobalsOnly)
{
    ElfBuilder b = Sample(32, false);
    // The section gets an index of its own so that lo can point at it: what sets lo's flag is the
    // section's name, not the symbol's.
    uint32_t linkonce = b.add(".qvx.linkonce.x", 1, 2, 0xA000, {0, 0, 0, 0});
    b.add_symbols({
        {"main", 0x8000, 4, 0x12, 1},
        {"local", 0x8004, 4, 0x02, 1},
        {"weak_undef", 0, 0, 0x22, 0},
        {"weak_def", 0x8008, 0, 0x22, 1},
        {"..eof", 0x8000, 0, 0x10, 1},
        {"..end", 0x8000, 0, 0x10, 1},
        {"..bofx", 0x8000, 0, 0x10, 1},
        {"__TID_int", 0x9000, 0, 0x11, 2},
        {"_", 0x9000, 0, 0x11, 2},
        {"___caller.f", 0x9000, 0, 0x11, 2},
        {"lo", 0xA000, 0, 0x11, static_cast<uint16_t>(linkonce)},
        {"..lxtda1", 0x9000, 0, 0x11, 2},
    });
    FILE *f = open(b.build());
    uint64_t *offsets = nullptr;
    char *names = nullptr;
    uint64_t size = 0;
    uint8_t *bits = nullptr;
    uint64_t n = elf_read_symbol_names(f, &offsets, &names, &size, 0xF, &bits);
    // Of twelve symbols four drop out: the local one, the undefined weak one, ..eof and ..bofx. A
    // defined weak symbol stays, and so does ..end.
    ASSERT_EQ(n, 8u);
    std::vector<std::string> got;
    for (uint64_t i = 0; i < n; ++i)
        got.push_back(names + offsets[i]);
    EXPECT_EQ(got, (std::vector<std::string>{"main", "weak_def", "..end", "__TID_int", "_",
                                             "___caller.f", "lo", "..lxtda1"}));
    // One flag byte per kept name, in the same order. The mask 0xF asks for the four kinds with
    // values 1, 2, 4 and 8; a name of no kind has 0, as the lone underscore shows.
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + n),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 4, 2, 8}));
    // The size covers the kept names with their terminators, 56 bytes here, and not the file's
    // whole string table.
    uint64_t total = 0;
    for (const std::string &s : got)
        total += s.size() + 1;
    EXPECT_EQ(size, total);
    gen_free_hook(offsets);
    gen_free_hook(names);
    gen_free_hook(bits);
}

TEST_F(ElfTest, ZeroSymbolEntrySizeTakesTheDefaultExceptForTheNameList)
{
    ElfBuilder b = Sample(32, false);
    b.add_symbols({{"main", 0x8000, 4, 0x12, 1}});
    b.sections.back().entsize = 0;                      // .strtab untouched
    // add_symbols puts .symtab and then .strtab at the end of the list, so the symbol table is
    // last but one.
    b.sections[b.sections.size() - 2].entsize = 0;      // .symtab
    FILE *f = open(b.build());
    Elf64_Sym *syms = nullptr;
    char *strings = nullptr;
    // Entry size 0 falls back to the class's standard size, and the null symbol and main are both
    // found.
    EXPECT_EQ(genelf_read_symtab_and_strtab(f, &syms, &strings), 2u);
    gen_free_hook(syms);
    gen_free_hook(strings);
    std::rewind(f);
    uint64_t *offsets = nullptr;
    EXPECT_EQ(elf_read_symbol_names(f, &offsets, nullptr, nullptr, 0, nullptr), 0u);

    // 12 is less than the 16 bytes of a 32-bit symbol; the name list treats it like 0 and returns
    // no names.
    b.sections[b.sections.size() - 2].entsize = 12;
    FILE *g = open(b.build());
    EXPECT_EQ(elf_read_symbol_names(g, &offsets, nullptr, nullptr, 0, nullptr), 0u);
}

TEST_F(ElfTest, ShdrsWithTheirNameTable)
{
    FILE *f = open(Sample(64, true).build());
    Elf64_Shdr *h = nullptr;
    char *names = nullptr;
    ASSERT_EQ(genelf_read_shdrs_and_shstrtab(f, &h, &names), 5u);
    EXPECT_STREQ(names + h[3].sh_name, ".bss");
    gen_free_hook(h);
    gen_free_hook(names);
    std::rewind(f);
    Elf32_Shdr *narrow = nullptr;
    // The same 64-bit image is read into 32-bit headers, so the narrow form does not depend on the
    // class of the file.
    ASSERT_EQ(genelf_read_shdrs32_and_shstrtab(f, &narrow, &names), 5u);
    EXPECT_EQ(narrow[1].sh_addr, 0x8000u);
    gen_free_hook(narrow);
    gen_free_hook(names);
}

// The build's own ARM program: every section header and name as the
// toolchain wrote them.
TEST_F(ElfTest, ReadsTheArmTestProgram)
{
    std::string path = std::string(OSTRIX_ARM_PROGRAMS) + "/hello.elf";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        GTEST_SKIP() << "no ARM test program";
    open_.push_back(f);
    Elf64_Shdr *text = genelf_find_section_header(f, ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->sh_flags, 6u);
    gen_free_hook(text);
    std::rewind(f);
    uint64_t *offsets = nullptr;
    char *names = nullptr;
    uint64_t size = 0;
    // With a mask of 0 no kinds are asked for, and the flag array may be left out.
    uint64_t n = elf_read_symbol_names(f, &offsets, &names, &size, 0, nullptr);
    bool has_main = false;
    for (uint64_t i = 0; i < n; ++i)
        has_main |= std::strcmp(names + offsets[i], "main") == 0;
    EXPECT_TRUE(has_main);
    gen_free_hook(offsets);
    gen_free_hook(names);
    EXPECT_EQ(status_, 0);
}

// ---------------------------------------------------------------------------
// Without a status cell the failures end the process with exit code 1.

TEST(ElfDeath, FailuresAreFatalWithoutAStatusCell)
{
    // 64 bytes are more than a 32-bit header needs, so the failure comes from the magic number and
    // not from a short file.
    std::vector<uint8_t> junk(64, 'x');
    TempFile file(junk);
    // The statement runs in a child process. The exit with 0 is reached only if the header read
    // returns, so the expected 1 shows that the library itself ended the child.
    EXPECT_EXIT(
        {
            FILE *f = std::fopen(file.path.c_str(), "rb");
            genelf_readXheader(f, 0, nullptr, 32);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "bad elf magic number");
}

TEST(ElfDeath, ExtendedIndexWithoutItsTableIsFatalEvenWithACell)
{
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, {0, 0, 0, 0});
    // The section index is the escape that points to an extension table, and this image has none.
    b.add_symbols({{"x", 0, 0, 0x10, SHN_XINDEX}});
    TempFile file(b.build());
    // A cell is registered, yet the process must still end with 1: this failure does not go
    // through the status, so callers cannot recover from it by setting one.
    EXPECT_EXIT(
        {
            int32_t cell = 0;
            genelf_set_error_status(&cell);
            FILE *f = std::fopen(file.path.c_str(), "rb");
            Elf64_Sym *syms = nullptr;
            char *strings = nullptr;
            genelf_read_symtab_and_strtab(f, &syms, &strings);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "elf_readsymbol: symbol requires SYMTAB_SHNDX section");
}

}  // namespace
