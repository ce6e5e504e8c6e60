// a.out files: layout and addresses by magic and layout kind, symbols and
// their sizes, removal of debugging symbols, and files written by the
// writers read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "objfile/aout_builder.h"
#include "objfile/bsd_aout.h"
#include "objfile/elf_builder.h"
#include "objfile/genelf.h"

namespace {

// Builds a.out images in memory, writes them to temporary files and compares what the bsd_
// functions read back with worked-out values. Opened ties one image to one bsd_exec: it opens the
// file and reads the header, and its destructor frees the record and closes the stream before the
// file member removes the file. Symbols and addresses are then worked out on that same record.
// Removal, sorting and sizing change it in place, so the order of calls in a test matters.
struct Opened {
    TempFile file;
    FILE *f;
    bsd_exec r = {};
    bsd_exec *read;
    explicit Opened(const std::vector<uint8_t> &bytes) : file(bytes, "ostrix_aout")
    {
        f = std::fopen(file.path.c_str(), "rb");
        read = bsd_read_header(f, &r, file.path.c_str(), nullptr, -1);
    }
    ~Opened()
    {
        bsd_free(&r);
        std::fclose(f);
    }
};

TEST(Aout, LayoutAndAddresses)
{
    // The first two rows differ only in entry, which moves the text start from 0 to 8192. Data
    // stays at 0x20000 in both, as 0x2000 + 0x5000 is still below it. For 0x8103 the same step of
    // 0x2000 moves data from 0x6000 to 0x8000.
    struct Case {
        uint16_t mid, magic;
        uint32_t entry;
        uint32_t data_offset, text_start, data_start;
        bool large;
    } cases[] = {
        {0x0103, 0413, 0x2020, 0x20000, 0, 0x20000, true},
        {0x0103, 0413, 8192, 0x20000, 8192, 0x20000, true},
        {0x0103, 0407, 0x2020, 32 + 0x5000, 0, 0x5000, true},
        {0x0000, 0407, 0x2020, 32 + 0x5000, 0x2000, 0x7000, false},
        {0x8103, 0413, 0x1000, 0x6000, 0, 0x6000, false},
        {0x8103, 0413, 0x3000, 0x6000, 8192, 0x8000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mid << " " << c.magic << " " << c.entry);
        Opened o(AoutFile(c.mid, c.magic, 0x5000, c.entry, {}));
        ASSERT_NE(o.read, nullptr);
        EXPECT_EQ(o.r.big_endian, 1);
        EXPECT_EQ(o.r.large_page_layout, c.large);
        EXPECT_EQ(o.r.relative_offsets[BSD_DATA], c.data_offset);
        bsd_compute_addresses(o.f, &o.r);
        EXPECT_EQ(o.r.addresses[BSD_TEXT_START], c.text_start);
        EXPECT_EQ(o.r.addresses[BSD_DATA_START], c.data_start);
        EXPECT_EQ(o.r.addresses[BSD_END], c.data_start + 0x100 + 0x80);
        EXPECT_EQ(bsd_load_symbols(o.f, &o.r), 0);
        EXPECT_EQ(o.r.string_table_size, 0);
        ASSERT_NE(o.r.string_table, nullptr);
        EXPECT_STREQ(o.r.string_table, "");
    }
    // Text symbols move the text start down to the lowest of them.
    Opened o(AoutFile(0x0103, 0407, 0x5000, 0x2020,
                      {{"b", 5, 0x2000}, {"a", 5, 0x1000}, {"d", 7, 0x9000}}));
    ASSERT_NE(o.read, nullptr);
    bsd_compute_addresses(o.f, &o.r);
    // The lowest text symbol is a, although b comes first in the table, and 0x5000 bytes of text
    // from 0x1000 end at 0x6000. Data starts at the address of d, so the end is 0x9000 + 0x100 +
    // 0x80.
    EXPECT_EQ(o.r.addresses[BSD_TEXT_START], 0x1000u);
    EXPECT_EQ(o.r.addresses[BSD_TEXT_END], 0x6000u);
    EXPECT_EQ(o.r.addresses[BSD_DATA_START], 0x9000u);
    EXPECT_EQ(o.r.addresses[BSD_END], 0x9180u);

    // Not an a.out file.
    TempFile other({0x12, 0x34, 0x56, 0x78});
    FILE *f = std::fopen(other.path.c_str(), "rb");
    EXPECT_EQ(bsd_read_header(f, nullptr, other.path.c_str(), nullptr, -1), nullptr);
    std::fclose(f);
}

TEST(Aout, SymbolsSizesAndRemoval)
{
    Opened o(AoutFile(0x0000, 0407, 0x400, 0,
                      {{"data1", 7, 0x400}, {"..lin.12", 4, 0x110}, {"t2", 5, 0x180},
                       {".keep", 5, 0x100}, {"stab", 0x24, 0x104}, {"common", 1, 8}},
                      0x80, 0x80));
    ASSERT_NE(o.read, nullptr);
    ASSERT_EQ(bsd_load_symbols(o.f, &o.r), 6);
    bsd_compute_addresses(o.f, &o.r);
    EXPECT_EQ(o.r.addresses[BSD_END], 0x500u);
    EXPECT_STREQ(bsd_symbol_name(&o.r, bsd_symbol_at(&o.r, 1)), "..lin.12");
    EXPECT_EQ(bsd_symbol_at(&o.r, 6), nullptr);
    EXPECT_EQ(bsd_symbol_at(&o.r, -1), nullptr);
    EXPECT_TRUE(bsd_symbol_is_common(bsd_symbol_at(&o.r, 5)));

    // Two of the six go, ..lin.12 and stab. The entry .keep shows that a leading dot alone does
    // not remove a symbol.
    EXPECT_EQ(bsd_remove_stabs_and_line_symbols(&o.r), 4);
    std::vector<std::string> names;
    for (int32_t i = 0; i < o.r.symbol_count; ++i)
        names.push_back(bsd_symbol_name(&o.r, &o.r.symbols[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"data1", "t2", ".keep", "common"}));

    bsd_sort_common_last(&o.r);
    EXPECT_STREQ(bsd_symbol_name(&o.r, &o.r.symbols[3]), "common");
    bsd_sort_by_name(&o.r);
    EXPECT_STREQ(bsd_symbol_name(&o.r, &o.r.symbols[0]), ".keep");
    // Sized by the next symbol, the last one by the end of bss; the common
    // symbol keeps its value.
    bsd_sort_and_size(&o.r);
    std::vector<std::pair<std::string, uint32_t>> sized;
    for (int32_t i = 0; i < o.r.symbol_count; ++i)
        sized.push_back({bsd_symbol_name(&o.r, &o.r.symbols[i]), o.r.symbols[i].n_value});
    // By now n_value holds a size in place of the address: .keep gets 0x180 - 0x100, t2 0x400 -
    // 0x180 and data1 0x500 - 0x400. The list is ordered by these sizes.
    EXPECT_EQ(sized, (std::vector<std::pair<std::string, uint32_t>>{
                         {"common", 8}, {".keep", 0x80}, {"data1", 0x100}, {"t2", 0x280}}));
}

TEST(Aout, LyingTablesAreRefused)
{
    std::vector<uint8_t> bytes = AoutFile(0x0000, 0407, 0x40, 0, {{"x", 5, 0}});
    // a_syms claims far more symbols than the file holds.
    bytes[16] = 0x7F;
    {
        Opened o(bytes);
        ASSERT_NE(o.read, nullptr);
        EXPECT_EQ(bsd_load_symbols(o.f, &o.r), 0);
        EXPECT_EQ(o.r.symbols, nullptr);
    }
    // A name offset beyond the string table has no name.
    bytes = AoutFile(0x0000, 0407, 0x40, 0, {{"x", 5, 0}});
    // The symbols follow the header, 0x40 bytes of text and 0x100 of data. The file is big-endian,
    // so the first byte here is the high byte of the name offset.
    const size_t symbols = 32 + 0x40 + 0x100;
    bytes[symbols] = 0x7F;
    Opened o(bytes);
    ASSERT_NE(o.read, nullptr);
    ASSERT_EQ(bsd_load_symbols(o.f, &o.r), 1);
    EXPECT_EQ(bsd_symbol_name(&o.r, bsd_symbol_at(&o.r, 0)), nullptr);
    bsd_read_text(o.f, &o.r);
    ASSERT_NE(o.r.text, nullptr);
    // Raised only after the text is read, so that the data read alone meets a size the file cannot
    // supply.
    o.r.a_data = 0x7FFFFFFF;
    bsd_read_data(o.f, &o.r);
    EXPECT_EQ(o.r.data, nullptr);
}

}  // namespace
