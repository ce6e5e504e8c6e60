// COFF, PE and ECOFF records: byte order from the magic or guessed, the
// target-id variant, symbols and strings, PE headers and directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objfile/coff.h"
#include "objfile/test_hooks.h"

namespace {

// Feeds hand-made byte sequences to the COFF, PE and ECOFF readers and sends records through the
// writers and back. Reading a COFF file header leaves the byte order, the target-id flag and the
// symbol entry size in globals, and later section and symbol reads depend on them. SetUp therefore
// resets that state before each test, and tests that read no file header set the globals they need
// by hand. The PE functions use little-endian order whatever those globals say. Captured messages
// show what a header read reported.
class CoffTest : public ::testing::Test {
protected:
    void SetUp() override { coff_reset_state(); }
    MessageCapture capture_;
};

// The stream is rewound so that reading starts at the first byte. The caller closes it, which also
// deletes the temporary file.
FILE *ByteStream(const std::vector<uint8_t> &bytes)
{
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

struct CoffHeader {
    uint32_t magic, nscns, timdat, symptr, nsyms, opthdr, flags, target;
    int32_t result;
};

// The stream is closed before returning, but the byte order and entry size that the read set stay
// in the globals, where the tests look at them. Fields start at zero, and result tells whether the
// header was whole.
CoffHeader ReadHeader(const std::vector<uint8_t> &bytes, bool report = true)
{
    FILE *f = ByteStream(bytes);
    CoffHeader h = {};
    h.result = coff_read_file_header(f, report, &h.magic, &h.nscns, &h.timdat, &h.symptr,
                                     &h.nsyms, &h.opthdr, &h.flags, &h.target);
    std::fclose(f);
    return h;
}

TEST_F(CoffTest, ByteOrderFromTheMagicOrGuessed)
{
    CoffHeader h = ReadHeader({0x4C, 0x01, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0x03, 0x01});
    EXPECT_EQ(h.magic, 0x014Cu);
    EXPECT_EQ(coff_byte_order, COFF_ORDER_LITTLE);
    EXPECT_EQ(h.nscns, 2u);
    EXPECT_EQ(h.timdat, 0x11223344u);
    EXPECT_EQ(h.flags, 0x0103u);
    EXPECT_EQ(coff_symbol_entry_size, 18u);
    EXPECT_TRUE(MessageCapture::all().empty());

    // State is not reset between the two reads, so the big-endian result also shows that a new
    // header replaces the order left by the last one. The flags are zero here, against 0x0103
    // above, and this brings the message.
    h = ReadHeader({0x01, 0x50, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00});
    EXPECT_EQ(h.magic, 0x0150u);
    EXPECT_EQ(coff_byte_order, COFF_ORDER_BIG);
    ASSERT_EQ(MessageCapture::all().size(), 1u);
    EXPECT_EQ(MessageCapture::texts()[0], "object file is relocatable");

    // Unknown magic; f_opthdr read as 0x1C00 has one non-zero byte, the
    // upper one: little-endian.
    MessageCapture::all().clear();
    h = ReadHeader({0x12, 0x34, 0x05, 0x06, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C,
                    0x00, 0x01, 0x00});
    EXPECT_EQ(coff_byte_order, COFF_ORDER_LITTLE);
    EXPECT_EQ(h.opthdr, 0x001Cu);
    EXPECT_EQ(h.timdat, 0x44332211u);
    EXPECT_EQ(h.magic, 0x3412u);
    // Only the first message is fixed; others may follow the guess.
    ASSERT_GE(MessageCapture::all().size(), 1u);
    EXPECT_EQ(MessageCapture::texts()[0], "unknown magic number, guessing little endian byte order.");

    MessageCapture::all().clear();
    // f_opthdr is zero and reads the same in both orders, so it gives no hint. The previous read
    // left little-endian behind, so big-endian must come from this header. With report false the
    // guess is made without a message.
    h = ReadHeader(std::vector<uint8_t>{0x12, 0x34, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 1},
                   false);
    EXPECT_EQ(coff_byte_order, COFF_ORDER_BIG);
    EXPECT_EQ(h.timdat, 0x01020304u);
    EXPECT_TRUE(MessageCapture::all().empty());

    // A header cut short is reported, not taken for a whole one.
    h = ReadHeader({0x4C, 0x01, 0x02});
    EXPECT_EQ(h.result, -1);
}

TEST_F(CoffTest, TargetIdVariantAndSectionHeaders)
{
    std::vector<uint8_t> bytes = {0xC2, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0x01, 0x00, 0x99, 0x00};
    CoffHeader h = ReadHeader(bytes);
    EXPECT_TRUE(coff_target_id_flag);
    EXPECT_EQ(coff_byte_order, COFF_ORDER_LITTLE);
    EXPECT_EQ(h.magic, 0x00C2u);
    EXPECT_EQ(h.target, 0x99u);

    // A section header round trip in this variant: 32-bit counts, reserved
    // and page fields, a long name by offset.
    coff_section_header s = {};
    uint32_t long_name = 0x1234;
    // Four zero bytes followed by an offset mark a name that is kept in the string table instead
    // of in the header.
    std::memcpy(s.name + 4, &long_name, 4);
    s.s_size = 0x100;
    s.s_nreloc = 0x12345;
    s.s_flags = 0x20;
    s.s_page = 3;
    FILE *f = std::tmpfile();
    EXPECT_EQ(coff_write_section_header(f, &s), 0);
    // The name takes 8 bytes, six 32-bit fields 24, the two counts 8, the flags 4, and the
    // reserved and page fields 4 together: 48 in all.
    EXPECT_EQ(std::ftell(f), 8 + 24 + 8 + 4 + 4);
    std::rewind(f);
    coff_section_header back;
    ASSERT_EQ(coff_read_section_header(f, &back), 0);
    EXPECT_EQ(coff_long_name_offset(back.name), 0x1234u);
    EXPECT_EQ(back.s_nreloc, 0x12345u);
    EXPECT_EQ(back.s_page, 3u);
    EXPECT_EQ(coff_read_section_header(f, &back), -1);  // end of file
    std::fclose(f);

    // Clearing the target-id flag brings back the 40-byte layout with 16-bit counts and no page
    // field. The reset also drops the byte order, so it is set by hand.
    coff_reset_state();
    coff_byte_order = COFF_ORDER_BIG;
    std::memcpy(s.name, ".text\0\0\0", 8);
    f = std::tmpfile();
    coff_write_section_header_unchecked(f, &s);
    EXPECT_EQ(std::ftell(f), 40);
    std::rewind(f);
    ASSERT_EQ(coff_read_section_header(f, &back), 0);
    EXPECT_STREQ(back.name, ".text");
    EXPECT_EQ(back.s_nreloc, 0x2345u);  // 16 bits outside the variant
    EXPECT_EQ(back.s_page, 0u);
    std::fclose(f);
}

TEST_F(CoffTest, SymbolsStringsAndFields)
{
    coff_byte_order = COFF_ORDER_LITTLE;
    // Two 18-byte entries: an 8-byte name, value, section number, type, class and auxiliary count.
    // The second has a name offset of 4, and its section number 0xFFFE must come back signed, as
    // -2.
    std::vector<uint8_t> table = {'m', 'a', 'i', 'n', 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0x20, 0,
                                  2, 0,
                                  0, 0, 0, 0, 4, 0, 0, 0, 0x20, 0, 0, 0, 0xFE, 0xFF, 0, 0, 3, 1};
    // The filler moves the table to offset 4, because a table offset of 0 is refused below.
    std::vector<uint8_t> file(4, 0xEE);
    file.insert(file.end(), table.begin(), table.end());
    std::string long_string(2000, 'q');
    // Four bytes stand where the string table keeps its length, so "ab" is at offset 4 and the
    // long string at 4 + 3 = 7.
    file.insert(file.end(), {0, 0, 0, 0, 'a', 'b', 0});
    file.insert(file.end(), long_string.begin(), long_string.end());
    file.push_back(0);
    FILE *f = ByteStream(file);
    coff_symbol s;
    EXPECT_EQ(coff_read_symbol(f, 4, 0, &s), -1);  // no header read: no entry size
    coff_symbol_entry_size = 18;
    ASSERT_EQ(coff_read_symbol(f, 4, 1, &s), 0);
    EXPECT_EQ(coff_long_name_offset(s.name), 4u);
    EXPECT_EQ(s.n_value, 0x20u);
    EXPECT_EQ(s.n_scnum, -2);
    EXPECT_EQ(s.n_sclass, 3);
    EXPECT_EQ(s.n_numaux, 1);
    // Index -1 reads at the current file position instead of working out an offset, so the stream
    // must first be moved to the table.
    std::fseek(f, 4, SEEK_SET);
    ASSERT_EQ(coff_read_symbol(f, 4, -1, &s), 0);
    EXPECT_STREQ(s.name, "main");
    EXPECT_EQ(s.n_type, 0x20u);
    EXPECT_EQ(coff_read_symbol(f, 0, -1, &s), -1);
    EXPECT_EQ(coff_read_symbol(f, 4, -2, &s), -1);
    EXPECT_EQ(coff_read_symbol(f, 4, 200, &s), -1);  // past the end

    const int64_t strings = 4 + 36;
    EXPECT_STREQ(coff_read_string(f, strings, 4), "ab");
    const char *cut = coff_read_string(f, strings, 7);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut), 1023u);
    EXPECT_EQ(coff_read_string(f, strings, 100000), nullptr);

    // Only four bytes are left, too few for a 64-bit value. A failed read must store zero, which
    // is why both variables start at 1.
    std::fseek(f, -4, SEEK_END);
    uint64_t wide = 1;
    EXPECT_EQ(coff_read_u64(&wide, f), -1);
    EXPECT_EQ(wide, 0u);
    uint16_t half = 1;
    EXPECT_EQ(coff_read_u16(&half, f), -1);
    EXPECT_EQ(half, 0u);
    std::fclose(f);
}

TEST_F(CoffTest, PeRecordsAreLittleEndian)
{
    pe_section_header s = {};
    s.PointerToRawData = 0x400;
    s.VirtualSize = 0x100;
    s.SizeOfRawData = 0x200;
    // The smaller of the two sizes counts. A zero VirtualSize falls back to the raw size, and
    // without a raw data pointer the section takes nothing from the file.
    EXPECT_EQ(pe_section_file_size(&s), 0x100u);
    s.VirtualSize = 0;
    EXPECT_EQ(pe_section_file_size(&s), 0x200u);
    s.PointerToRawData = 0;
    EXPECT_EQ(pe_section_file_size(&s), 0u);

    // Whatever a COFF file left behind, PE fields are little-endian.
    coff_byte_order = COFF_ORDER_BIG;
    pe_optional_header h = {};
    h.Magic = 523;
    h.ImageBase = 0x140000000ull;
    h.SizeOfStackReserve = 0x100000;
    h.Subsystem = 3;
    h.NumberOfRvaAndSizes = 18;
    for (int i = 0; i < 16; ++i)
        h.DataDirectory[i] = {uint32_t(0x1000 * i), uint32_t(i), nullptr};
    // Directories beyond the sixteenth hang on a linked list. These two live on the stack, so h is
    // not passed to pe_free_optional_header; the list in back is.
    pe_data_directory extra2 = {0x2222, 2, nullptr};
    pe_data_directory extra1 = {0x1111, 1, &extra2};
    h.more = &extra1;
    FILE *f = std::tmpfile();
    pe_write_optional_header(&h, 240, f);
    // The count decides how much is written, not the declared 240, which is only 112 + 16 * 8.
    EXPECT_EQ(std::ftell(f), 112 + 18 * 8);
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 0x0B);  // 0x20B, low byte first
    std::rewind(f);
    pe_optional_header back;
    ASSERT_EQ(pe_read_optional_header(&back, 240, f), 0);
    EXPECT_EQ(back.Magic, 523u);
    EXPECT_EQ(back.ImageBase, 0x140000000ull);
    EXPECT_EQ(back.Subsystem, 3u);
    EXPECT_EQ(back.DataDirectory[15].VirtualAddress, 0xF000u);
    EXPECT_EQ(back.DataDirectory[3].next, &back.DataDirectory[4]);
    ASSERT_NE(back.more, nullptr);
    EXPECT_EQ(back.more->VirtualAddress, 0x1111u);
    ASSERT_NE(back.more->next, nullptr);
    EXPECT_EQ(back.more->next->VirtualAddress, 0x2222u);
    EXPECT_EQ(back.more->next->next, nullptr);
    pe_free_optional_header(&back);

    // A count of directories the file cannot hold fails before allocating.
    std::rewind(f);
    std::vector<uint8_t> head(112);
    ASSERT_EQ(std::fread(head.data(), 1, 112, f), 112u);
    std::fclose(f);
    // In this form of the header the directory count is in bytes 108 to 111, the last four of the
    // fixed part.
    head[108] = head[109] = head[110] = head[111] = 0xFF;
    FILE *lying = ByteStream(head);
    EXPECT_EQ(pe_read_optional_header(&back, 240, lying), 1);
    pe_free_optional_header(&back);
    std::fclose(lying);

    // A declared size below 92 stops after the common fields.
    std::vector<uint8_t> small = {0x0B, 0x01, 2, 3};
    // The file ends with the 28 bytes of common fields, so a reader that went on to later fields
    // would run into the end and fail.
    small.resize(28, 0);
    lying = ByteStream(small);
    ASSERT_EQ(pe_read_optional_header(&back, 80, lying), 0);
    EXPECT_EQ(back.Magic, 267u);
    EXPECT_EQ(back.MinorLinkerVersion, 3);
    std::fclose(lying);
}

TEST_F(CoffTest, PeSignatureAndFileHeader)
{
    std::vector<uint8_t> image(0x100, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // Offset 60 holds the position of the PE signature; the file header follows its four bytes, at
    // 0x84.
    image[60] = 0x80;
    std::memcpy(&image[0x80], "PE\0\0", 4);
    pe_file_header fh = {0x014C, 3, 0x11223344, 0, 0, 0xE0, 0x0102};
    FILE *f = ByteStream(image);
    EXPECT_EQ(pe_check_signature(f), 0);
    EXPECT_EQ(std::ftell(f), 0);
    std::fseek(f, 0x84, SEEK_SET);
    pe_write_file_header(&fh, f);
    // Besides going back to the header, a seek is required between writing and reading on the same
    // stream.
    std::fseek(f, 0x84, SEEK_SET);
    pe_file_header back;
    ASSERT_EQ(pe_read_file_header(&back, f), 0);
    EXPECT_EQ(back.Machine, 0x014C);
    EXPECT_EQ(back.TimeDateStamp, 0x11223344u);
    EXPECT_EQ(back.Characteristics, 0x0102);
    std::fclose(f);
    image[0x81] = 'X';
    f = ByteStream(image);
    EXPECT_EQ(pe_check_signature(f), 1);
    std::fclose(f);
}

TEST_F(CoffTest, EcoffBitFields)
{
    coff_byte_order = COFF_ORDER_LITTLE;
    // value 0x1122, iss 7, then st 5, sc 3, index 0xABCDE; external bits
    // jmptbl and weakext, file index 9.
    const uint32_t word = 5u | 3u << 6 | 1u << 11 | 0xABCDEu << 12;
    std::vector<uint8_t> bytes = {0x22, 0x11, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    // The word is 0xABCDE8C5, appended low byte first as C5 E8 CD AB. Bit 11 belongs to neither sc
    // nor index; it is set so that a wrong shift or mask shows up in one of them.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    bytes.insert(bytes.end(), {0x05, 0, 0, 0, 9, 0, 0, 0});
    FILE *f = ByteStream(bytes);
    ecoff_external_symbol e;
    ecoff_read_external_symbol(f, &e);
    EXPECT_EQ(e.asym.value, 0x1122u);
    EXPECT_EQ(e.asym.iss, 7u);
    EXPECT_EQ(e.asym.st, 5u);
    EXPECT_EQ(e.asym.sc, 3u);
    EXPECT_EQ(e.asym.index, 0xABCDEu);
    // The flag byte 0x05 has bits 0 and 2 set, so cobol_main, from bit 1, must stay clear.
    EXPECT_EQ(e.jmptbl, 1u);
    EXPECT_EQ(e.cobol_main, 0u);
    EXPECT_EQ(e.weakext, 1u);
    EXPECT_EQ(e.ifd, 9u);
    std::fclose(f);
}

}  // namespace
