// The ELF reader: opening, sections and segments, positions, reading, the
// dump and the diagnostics; symbols, relocations and locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genout.h"
#include "objfile/arm_build.h"
#include "objfile/elf_builder.h"
#include "objfile/elf_reader.h"
#include "objfile/test_hooks.h"

namespace {

// Opens built and assembled ELF files through elf_reader_open and checks the reader's lookups,
// position moves, dump and diagnostics, then the relocation tables and symbol sets that work on an
// open reader. The exit hook is replaced for the length of a test, so a fatal report arrives as a
// FatalExit exception that EXPECT_THROW can catch. Reported texts collect in the list behind
// g_messages. A test deletes each reader it opened, and reads symbol pointers only while their
// reader is alive.
class ElfReaderTest : public ::testing::Test {
protected:
    // The hook is a process-wide variable, so the old value is kept before the throwing one goes
    // in. Without the swap a fatal report would run the hook already in place instead of unwinding
    // to the test.
    void SetUp() override
    {
        saved_exit_ = gen_exit_hook;
        gen_exit_hook = ThrowingExit;
    }
    void TearDown() override { gen_exit_hook = saved_exit_; }
    MessageCapture capture_;
    gen_exit_fn saved_exit_ = nullptr;
    // A reference to the shared list, so messages add up within a test; indexes such as
    // g_messages[3] therefore depend on the order of the calls made before.
    std::vector<std::pair<uint32_t, std::string>> &g_messages = MessageCapture::all();
};

// Puts the lowest byte first, the order of the little-endian images built here: 0x502 becomes 02
// 05 00 00.
std::vector<uint8_t> Word32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The two vectors must be different objects, because inserting a vector's own range into itself is
// not allowed.
void Append(std::vector<uint8_t> &out, const std::vector<uint8_t> &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

TEST_F(ElfReaderTest, OpeningFailures)
{
    TempFile junk({'n', 'o', 't', ' ', 'e', 'l', 'f'});
    // Given a code cell, the reader hands the reason back as a number and reports no message; with
    // a null cell the same failure becomes one error message. The start value -1 shows that the
    // cell is really written.
    int32_t code = -1;
    EXPECT_EQ(elf_reader_open(junk.path.c_str(), &code), nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(elf_reader_open(junk.path.c_str(), nullptr), nullptr);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].first, GEN_MSG_ERROR);
    EXPECT_EQ(g_messages[0].second, junk.path + ": Not a valid ELF file");
    // The cell still holds 2 from the junk file, so the 1 expected next shows that a file that
    // cannot be opened has its own code.
    EXPECT_EQ(elf_reader_open("/nonexistent/x.elf", &code), nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_STREQ(elf_reader_error_text(7), "Invalid error code");
}

TEST_F(ElfReaderTest, RealObjectAndExecutable)
{
    ASSERT_TRUE(arm_build::Get().ok);
    elf_reader *obj = elf_reader_open(arm_build::Get()("obj.o").c_str(), nullptr);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(obj->is_relocatable());
    EXPECT_STREQ(obj->file_type_name(), "relocatable");
    EXPECT_EQ(obj->pc_relative_type, 3);
    // Section addresses mean nothing in a relocatable file, so the address lookup must find no
    // section, not even for 0, where such sections commonly claim to start.
    for (uint64_t a : {0ull, 4ull, 0x8000ull})
        EXPECT_EQ(obj->section_at_address(a), -1);
    int32_t text = -1;
    ASSERT_NE(obj->find_section(".text", &text), nullptr);
    EXPECT_GT(obj->symbol_table->symbol_count, 0);
    delete obj;

    elf_reader *exe = elf_reader_open(arm_build::Get()("exe.elf").c_str(), nullptr);
    ASSERT_NE(exe, nullptr);
    EXPECT_STREQ(exe->file_type_name(), "executable");
    const Elf64_Shdr *s = exe->find_section(".text", &text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(exe->section_at_address(s->sh_addr), text);
    // The last byte still belongs to the section; the range is start inclusive, end exclusive.
    EXPECT_EQ(exe->section_at_address(s->sh_addr + s->sh_size - 1), text);
    const Elf64_Phdr *seg = exe->segment_at_offset(s->sh_offset);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->p_type, 1u);
    // Every global symbol is found by name and by place.
    elf_name_map names;
    elf_symbol_set set;
    // Fills both containers in one pass. The symbols found through them belong to the reader, so
    // the lookups below come before the delete.
    exe->collect_global_symbols(&names, &set);
    const char *stored = nullptr;
    const ElfXSym *f = symbol_by_name(&names, "f", &stored);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(stored, "f");
    elf_position p;
    ASSERT_TRUE(exe->position_from_symbol(&p, f, 0));
    EXPECT_EQ(p.section, text);
    EXPECT_EQ(symbol_at_position(&set, exe, p), f);
    // The nearest symbol may also lie after the position, and a tie goes to the higher one. Two
    // bytes into f therefore gives f only while the next symbol starts more than four bytes after
    // it.
    EXPECT_EQ(nearest_symbol(&set, exe, p + 2), f);
    delete exe;
}

TEST_F(ElfReaderTest, SectionAddressTable)
{
    ElfBuilder b;
    // Section a covers 0x1000 to 0x10FF and b covers 0x1080 to 0x117F, so they share 0x1080 to
    // 0x10FF; c stands apart at 0x2000 to 0x200F.
    uint32_t a = b.add("a", 1, 2, 0x1000, std::vector<uint8_t>(0x100, 1));
    uint32_t bb = b.add("b", 1, 2, 0x1080, std::vector<uint8_t>(0x100, 2));
    uint32_t c = b.add("c", 1, 2, 0x2000, std::vector<uint8_t>(0x10, 3));
    TempFile file(b.build());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->section_at_address(0x1090), int32_t(a));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].first, GEN_MSG_WARNING);
    EXPECT_EQ(g_messages[0].second, "Section `b' will be ignored because it overlaps `a'");
    // The section that loses is neutralised in the header array itself, with an address of all
    // ones and size 0. That is why 0x1100, which only b covered, belongs to no section afterwards.
    EXPECT_EQ(r->section_headers[bb].sh_addr, ~0ull);
    EXPECT_EQ(r->section_headers[bb].sh_size, 0u);
    EXPECT_EQ(r->section_at_address(0x1100), -1);
    EXPECT_EQ(r->section_at_address(0x200F), int32_t(c));
    EXPECT_EQ(r->section_at_address(0x2010), -1);
    EXPECT_EQ(r->section_at_address(0xFFF), -1);
    delete r;

    // Code of a machine with 2-byte code units spans twice its size.
    ElfBuilder pic;
    pic.machine = 118;
    // The 0x200 bytes hold 0x100 two-byte units, so the addresses run from 0x100 to 0x1FF. Counted
    // in bytes they would reach 0x2FF and the lookup of 0x200 below would succeed.
    uint32_t code = pic.add("code", 1, 6, 0x100, std::vector<uint8_t>(0x200, 0));
    TempFile pic_file(pic.build());
    r = elf_reader_open(pic_file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->section_at_address(0x1FF), int32_t(code));
    EXPECT_EQ(r->section_at_address(0x200), -1);
    delete r;
}

TEST_F(ElfReaderTest, PositionsHandlesAndStrings)
{
    ElfBuilder b;
    // Fourteen bytes: "abcdef" with its terminator at 0 to 6, "xy" with its terminator at 7 to 9,
    // and four plain bytes from 10. The offsets expected below follow from this layout.
    std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 0, 'x', 'y', 0, 1, 2, 3, 4};
    uint32_t s = b.add(".strs", 1, 0, 0, data);
    TempFile file(b.build());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    const uint64_t size = r->section_headers[s].sh_size;
    // The position just behind the last byte is valid; one further is refused, and the refused
    // seek leaves the current position where it was.
    EXPECT_TRUE(r->seek_to_position(s, size));
    EXPECT_FALSE(r->seek_to_position(s, size + 1));
    EXPECT_EQ(r->curr_position.offset, size);
    EXPECT_FALSE(r->seek_to_position(99, 0));
    EXPECT_TRUE(r->seek_to_position(-1, 3));
    EXPECT_STREQ(elf_position_text(r->curr_position), "NoSec:0x3");

    ASSERT_TRUE(r->seek_to_position(s, 0));
    char buf[4];
    // The result is the full length of the string, not what fitted: 6 is returned while the buffer
    // takes three characters and a terminator. The position still moves past the whole string, 0 +
    // 6 + 1 = 7, so the next read starts at "xy".
    EXPECT_EQ(r->read_string(buf, 4), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(r->curr_position.offset, 7u);
    EXPECT_EQ(r->read_string(buf, 4), 2u);
    EXPECT_STREQ(buf, "xy");
    EXPECT_EQ(r->curr_position.offset, 10u);
    // Bytes 1, 2, 3 at offsets 10 to 12, lowest first, make 0x030201 and leave the position at 13,
    // the 0xd in both text forms.
    EXPECT_EQ(r->read_u24(), 0x030201u);
    EXPECT_STREQ(elf_position_text(r->curr_position),
                 ("SecOff:" + std::to_string(s) + ":0xd").c_str());
    EXPECT_STREQ(elf_position_short_text(r->curr_position), (std::to_string(s) + ":0xd").c_str());

    // A second handle starts without a section; the first keeps its place.
    r->switch_to_handle(1);
    EXPECT_EQ(r->curr_position.section, -1);
    EXPECT_EQ(r->curr_position.offset, 0u);
    EXPECT_NE(r->stream, r->handles[0]);
    r->switch_to_handle(0);
    EXPECT_EQ(r->curr_position.section, int32_t(s));
    EXPECT_EQ(r->curr_position.offset, 0xDu);
    delete r;
}

TEST_F(ElfReaderTest, DumpMarksThePosition)
{
    ElfBuilder b;
    // The 32-bit file header takes 52 bytes and the one program header 32, together 84. Padding to
    // 0x1008 makes .dat start in the middle of a 16-byte row, which the second dump needs.
    b.add(".pad", 1, 0, 0, std::vector<uint8_t>(0x1008 - 84, 0));
    std::vector<uint8_t> data(0x80);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x30 + i % 40);
    uint32_t s = b.add(".dat", 1, 0, 0, data);
    TempFile file(b.build());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->section_headers[s].sh_offset, 0x1008u);

    // Offset 0x25 is file offset 0x1008 + 0x25 = 0x102D, the byte in column 13 of the row at
    // 0x1020. The section offset printed for that row is 0x1020 - 0x1008 = 0x18.
    ASSERT_TRUE(r->seek_to_position(s, 0x25));
    testing::internal::CaptureStdout();
    r->dump();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // An assertion rather than an expectation, because lines[1] to lines[5] are indexed below.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "  File offset:     0x102d");
    EXPECT_EQ(lines[2], "  Section offset:  Section 2 (.dat), offset 0x25");
    EXPECT_EQ(lines[3].substr(0, 18), "00001010: 000008: ");
    EXPECT_EQ(lines[4].substr(0, 18), "00001020: 000018: ");
    // Two digits per byte and a space after each pair put column 13 at 18 + 26 + 6 = 50. The hex
    // area is 40 wide and the characters start at 59, so the second caret belongs at 72, which is
    // 21 blanks after the first.
    const int k = 13;
    EXPECT_EQ(lines[5], std::string(18 + 2 * k + k / 2, ' ') + "^" +
                            std::string(40 - k - k / 2, ' ') + "^");
    // The carets stand under the byte's digits and under its character.
    EXPECT_EQ(lines[4].substr(18 + 2 * k + k / 2, 2), "55");  // 0x30 + 0x25
    EXPECT_EQ(lines[4][59 + k], 'U');
    EXPECT_EQ(r->curr_position.offset, 0x25u);  // put back

    // Offset 3 is file offset 0x100B, in the row from 0x1000. The section begins only at 0x1008,
    // so the row is labelled with the section's start and its first eight cells stay blank.
    ASSERT_TRUE(r->seek_to_position(s, 3));
    testing::internal::CaptureStdout();
    r->dump();
    out = testing::internal::GetCapturedStdout();
    size_t first = out.find("00001008: 000000: ");
    ASSERT_NE(first, std::string::npos);
    // Eight blank cells (four of two and four of three characters).
    EXPECT_EQ(out.substr(first + 18, 20), std::string(20, ' '));
    EXPECT_NE(out.substr(first + 38, 2), "  ");
    delete r;
}

TEST_F(ElfReaderTest, DiagnosticLengths)
{
    // An ordinary message may have 255 characters; at 256 a fixed text takes its place. An
    // internal error keeps its prefix up to 199 characters, and from 200 the bare message is
    // reported without it.
    elf_reader_diagnostic(false, 1, std::string(255, 'w').c_str());
    elf_reader_diagnostic(false, 1, std::string(256, 'w').c_str());
    elf_reader_diagnostic(true, 1, std::string(199, 'i').c_str());
    elf_reader_diagnostic(true, 1, std::string(200, 'i').c_str());
    // Level 2 reports nothing here, so the count below stays at four. Level 0, tried last, reports
    // its formatted text first and then leaves through the exit hook.
    elf_reader_diagnostic(false, 2, "not shown");
    ASSERT_EQ(g_messages.size(), 4u);
    EXPECT_EQ(g_messages[0].second, std::string(255, 'w'));
    EXPECT_EQ(g_messages[1].second, "Error message too long!");
    EXPECT_EQ(g_messages[2].second, "Internal error: " + std::string(199, 'i'));
    EXPECT_EQ(g_messages[2].first, GEN_MSG_DISASTER);
    EXPECT_EQ(g_messages[3].second, std::string(200, 'i'));
    EXPECT_THROW(elf_reader_diagnostic(false, 0, "fatal %d", 3), FatalExit);
    EXPECT_EQ(g_messages.back().second, "fatal 3");
    EXPECT_EQ(g_messages.back().first, GEN_MSG_ERROR);
}

// An ARM relocatable file with a RELA section for .text (a PC-relative
// entry at 0x40 and an absolute one at 0x10) and a REL section for .data.
std::vector<uint8_t> RelocatableImage()
{
    ElfBuilder b;
    b.type = 1;
    b.program_header = false;
    std::vector<uint8_t> text(0x80, 0);
    // A word already in place at the absolute entry. A RELA lookup must take the entry's addend 7
    // and not this 0x20.
    text[0x10] = 0x20;
    b.add(".text", 1, 6, 0, text);
    b.add(".data", 1, 3, 0, {0x20, 0, 0, 0});
    std::vector<uint8_t> rela;
    // The entries stand in falling offset order, 0x40 before 0x10, so the lookups cannot lean on
    // an ascending table in the file.
    for (auto [off, sym, type, add] : {std::tuple<uint32_t, uint32_t, uint32_t, int32_t>{
                                           0x40, 1, 3, -4},
                                       {0x10, 5, 2, 7}}) {
        Append(rela, Word32(off));
        // The 32-bit info word keeps the symbol above the low eight bits and the type in them:
        // symbol 5 with type 2 gives 0x502.
        Append(rela, Word32(sym << 8 | type));
        Append(rela, Word32(static_cast<uint32_t>(add)));
    }
    uint32_t rela_index = b.add(".rela.text", 4, 0, 0, rela);
    std::vector<uint8_t> rel = Word32(0);
    Append(rel, Word32(5 << 8 | 2));
    uint32_t rel_index = b.add(".rel.data", 9, 0, 0, rel);
    // Index 0 is the null symbol, so target is symbol 1 and d is symbol 5, the numbers used in the
    // entries above.
    b.add_symbols({{"target", 0x100, 4, 0x12, 1},
                   {"a", 0x8, 0, 0x12, 1},
                   {"b", 0x10, 0, 0x12, 1},
                   {"c", 0x0, 0, 0x12, 2},
                   {"d", 0x4, 0, 0x12, 2}});
    // The builder's vector leaves out the null section, so index n sits in slot n - 1. With six
    // sections stored, .symtab is in slot 4 and has index 5, the size less one.
    uint32_t symtab = static_cast<uint32_t>(b.sections.size()) - 1;
    // The links are filled in afterwards because the symbol table gets its index only once
    // add_symbols has run. info names the section being relocated, link the symbol table, and
    // entsize is 12 with an addend or 8 without.
    b.sections[rela_index - 1].info = 1;
    b.sections[rela_index - 1].link = symtab;
    b.sections[rela_index - 1].entsize = 12;
    b.sections[rel_index - 1].info = 2;
    b.sections[rel_index - 1].link = symtab;
    b.sections[rel_index - 1].entsize = 8;
    return b.build();
}

TEST_F(ElfReaderTest, RelocationLookups)
{
    TempFile file(RelocatableImage());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    elf_relocation_table text(r);
    ASSERT_TRUE(text.load(1));
    EXPECT_TRUE(text.has_addends);
    elf_location l;
    // Target lies in the section being relocated, so the PC-relative entry resolves to a plain
    // number without a symbol: 0x100 - 4 - 0x40 = 0xBC.
    ASSERT_TRUE(text.lookup(&l, 0x40, 0));
    EXPECT_EQ(l.symbol, -1);
    EXPECT_EQ(l.value, 0xBCu);
    EXPECT_EQ(text.type_at(0x40), 3u);
    EXPECT_EQ(text.type_at(0x44), 0u);
    ASSERT_TRUE(r->seek_to_position(1, 0x10));
    ASSERT_TRUE(text.read_u32_location(&l));
    EXPECT_EQ(l.symbol, 5);
    EXPECT_EQ(l.value, 7u);
    EXPECT_EQ(r->curr_position.offset, 0x14u);
    // With no entry at the offset, the lookup returns false but still fills the location with the
    // value passed in and symbol -1.
    EXPECT_FALSE(text.lookup(&l, 0x44, 0x99));
    EXPECT_EQ(l.symbol, -1);
    EXPECT_EQ(l.value, 0x99u);

    elf_relocation_table data(r);
    ASSERT_TRUE(data.load(2));
    EXPECT_FALSE(data.has_addends);
    ASSERT_TRUE(r->seek_to_position(2, 0));
    // A REL entry carries no addend, so the word stored in .data, 0x20, serves as one.
    ASSERT_TRUE(data.read_u32_location(&l));
    EXPECT_EQ(l.symbol, 5);
    EXPECT_EQ(l.value, 0x20u);

    elf_relocation_table none(r);
    EXPECT_FALSE(none.load(3));

    // With this set, the value passed to the lookup counts as well as the entry's addend: 0x20 + 7
    // = 0x27, where the first table gave 7.
    r->ignore_addends = true;
    elf_relocation_table plain(r);
    ASSERT_TRUE(plain.load(1));
    ASSERT_TRUE(plain.lookup(&l, 0x10, 0x20));
    EXPECT_EQ(l.value, 0x27u);
    delete r;
}

TEST_F(ElfReaderTest, AssembledPcRelativeWord)
{
    ASSERT_TRUE(arm_build::Get().ok);
    elf_reader *r = elf_reader_open(arm_build::Get()("rel32.o").c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    int32_t text = -1;
    ASSERT_NE(r->find_section(".text", &text), nullptr);
    elf_relocation_table rel(r);
    ASSERT_TRUE(rel.load(text));
    EXPECT_FALSE(rel.has_addends);
    elf_name_map names;
    r->collect_global_symbols(&names, nullptr);
    const ElfXSym *sym = symbol_by_name(&names, "sym", nullptr);
    ASSERT_NE(sym, nullptr);
    ASSERT_TRUE(r->seek_to_position(text, 8));
    elf_location l;
    ASSERT_TRUE(rel.read_u32_location(&l));
    EXPECT_EQ(l.symbol, -1);
    // The same rule as for the built image: the word's own offset, 8, is taken off the symbol's
    // value, and no symbol remains in the location.
    EXPECT_EQ(l.value, sym->st_value - 8);
    delete r;
}

TEST_F(ElfReaderTest, LocationsInAnExecutable)
{
    ElfBuilder b;
    uint32_t text = b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x100, 0));
    uint32_t data = b.add(".data", 1, 3, 0x9000, std::vector<uint8_t>(0x10, 0));
    // Counting from the null symbol: start is 1, x100 is 2, d0 is 3 and loc is 4. x100 lies
    // exactly at the end of .text, and loc has local binding.
    b.add_symbols({{"start", 0x8000, 0, 0x12, 1},
                   {"x100", 0x8100 - 0x8000 + 0x8000, 0, 0x12, 1},
                   {"d0", 0x9000, 4, 0x11, 2},
                   {"loc", 0x9008, 4, 0x01, 2}});
    // A symbol whose name offset equals the string table's size.
    TempFile file(b.build());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    elf_position p;
    EXPECT_TRUE(r->resolve_location(&p, {1, 0x10}, -1));
    EXPECT_EQ(p.section, int32_t(text));
    EXPECT_EQ(p.offset, 0x10u);
    // start + 0x100 is the end of .text and still resolves. One byte more fails and leaves section
    // -1 with the offset 0x101 in the result.
    EXPECT_TRUE(r->resolve_location(&p, {1, 0x100}, -1));
    EXPECT_FALSE(r->resolve_location(&p, {1, 0x101}, -1));
    EXPECT_EQ(p.section, -1);
    EXPECT_EQ(p.offset, 0x101u);
    EXPECT_FALSE(r->resolve_location(&p, {1, 0}, int32_t(data)));
    // No section contains 0x8100, since .text ends there. Naming .text as the expected section
    // makes its end acceptable.
    EXPECT_FALSE(r->resolve_location(&p, {-1, 0x8100}, -1));
    EXPECT_TRUE(r->resolve_location(&p, {-1, 0x8100}, int32_t(text)));
    EXPECT_EQ(p.offset, 0x100u);
    EXPECT_TRUE(r->resolve_location_in_section(&p, {-1, 0x9004}, ".data"));
    EXPECT_EQ(p.section, int32_t(data));
    EXPECT_FALSE(r->resolve_location_in_section(&p, {-1, 0x9004}, ".nothing"));

    int32_t sec = -1;
    EXPECT_TRUE(r->location_section(&sec, {3, 0}));
    EXPECT_EQ(sec, int32_t(data));
    EXPECT_TRUE(r->location_section(&sec, {-1, 0x8004}));
    EXPECT_EQ(sec, int32_t(text));
    uint64_t off = 0;
    EXPECT_TRUE(r->symbol_location_offset(&off, {3, 2}, -1));
    EXPECT_EQ(off, 2u);
    EXPECT_FALSE(r->symbol_location_offset(&off, {-1, 2}, -1));
    int64_t diff = 0;
    // 0x9008 - (0x9000 + 2) = 6; a symbolic and a plain location can be mixed in the same way
    // below.
    EXPECT_TRUE(r->location_difference(&diff, {4, 0}, {3, 2}));
    EXPECT_EQ(diff, 6);
    EXPECT_TRUE(r->location_difference(&diff, {-1, 0x9000}, {1, 0}));
    EXPECT_EQ(diff, 0x1000);
    elf_location loc;
    EXPECT_TRUE(r->location_of_symbol(&loc, r->symbol_at(3), false));
    EXPECT_EQ(loc.symbol, 3);
    EXPECT_TRUE(r->location_of_symbol(&loc, r->symbol_at(3), true));
    EXPECT_EQ(loc.symbol, -1);
    EXPECT_EQ(loc.value, 0x9000u);
    EXPECT_EQ(r->symbol_address(r->symbol_at(2), 4), 0x8104u);
    EXPECT_TRUE(r->seek_to_symbol(r->symbol_at(3), 4));
    EXPECT_EQ(r->curr_position.offset, 4u);

    // Names: an offset at the table's size has no name.
    ElfXSym fake = *r->symbol_at(1);
    fake.st_name = static_cast<uint32_t>(r->symbol_table->string_table_size);
    EXPECT_EQ(r->symbol_name(&fake), nullptr);
    fake.st_name = 1;
    EXPECT_STREQ(r->symbol_name(&fake), "start");
    EXPECT_EQ(r->symbol_index(&fake), -1);

    // The symbol set: global and weak only.
    elf_symbol_set set;
    r->collect_global_symbols(nullptr, &set);
    EXPECT_EQ(set.count, 3u);
    EXPECT_EQ(symbol_at_location(&set, r, {-1, 0x9000}), r->symbol_at(3));
    EXPECT_EQ(symbol_at_or_before_location(&set, r, {-1, 0x8004}), r->symbol_at(1));
    // x100 is 0x10 bytes away and start 0xF0, so the later symbol wins.
    EXPECT_EQ(nearest_symbol_to_location(&set, r, {-1, 0x80F0}), r->symbol_at(2));
    delete r;
}

TEST_F(ElfReaderTest, NearestSymbolAndSecondaryTables)
{
    ElfBuilder b;
    b.type = 1;
    uint32_t text = b.add(".text", 1, 6, 0, std::vector<uint8_t>(0x200, 0));
    b.add_symbols({{"lo", 0x100, 0, 0x12, 1}, {"hi", 0x108, 0, 0x12, 1}});
    TempFile file(b.build());
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    elf_symbol_set set;
    // The predicate names the symbols to leave out: the nameless null symbol goes, and the two
    // others stay.
    r->collect_symbols(nullptr, &set,
                       [](const ElfXSym *, const char *name) { return !name || !*name; });
    EXPECT_EQ(set.count, 2u);
    auto nearest = [&](uint64_t key) {
        const ElfXSym *s = nearest_symbol(&set, r, {int32_t(text), key});
        return s ? s->st_value : 0;
    };
    EXPECT_EQ(nearest(0x103), 0x100u);
    // 0x104 is four bytes from both symbols, and the higher one is chosen.
    EXPECT_EQ(nearest(0x104), 0x108u);
    EXPECT_EQ(nearest(0x105), 0x108u);
    EXPECT_EQ(nearest(0x108), 0x108u);
    EXPECT_EQ(nearest(0x300), 0x108u);
    EXPECT_EQ(symbol_at_position(&set, r, {int32_t(text), 0x104}), nullptr);

    // A secondary file whose sections stand in another order: the copied
    // symbols are moved to the primary's sections of the same name.
    ElfBuilder other;
    other.type = 1;
    other.add(".other", 1, 0, 0, {1, 2, 3, 4});
    other.add(".text", 1, 6, 0, std::vector<uint8_t>(0x200, 0));
    // .text is section 2 here but section 1 in the primary, and .other has no counterpart there.
    // So moved must change its section index, and lost must end with section 0.
    other.add_symbols({{"moved", 0x10, 0, 0x12, 2}, {"lost", 0x0, 0, 0x12, 1}});
    TempFile other_file(other.build());
    elf_reader *second = elf_reader_open(other_file.path.c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_THROW(r->take_symbols_from_secondary(second), FatalExit);  // r has symbols

    ElfBuilder bare;
    bare.type = 1;
    bare.add(".text", 1, 6, 0, std::vector<uint8_t>(0x200, 0));
    TempFile bare_file(bare.build());
    elf_reader *primary = elf_reader_open(bare_file.path.c_str(), nullptr);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->symbol_table->symbol_count, 0);
    primary->take_symbols_from_secondary(second);
    EXPECT_TRUE(primary->symbols_from_secondary);
    ASSERT_EQ(primary->symbol_table->symbol_count, 3);
    EXPECT_STREQ(primary->symbol_name(primary->symbol_at(1)), "moved");
    EXPECT_EQ(primary->symbol_at(1)->st_shndx, 1u);
    EXPECT_EQ(primary->symbol_at(2)->st_shndx, 0u);
    // The lookup after this delete would read freed memory if the primary shared the secondary's
    // names.
    delete second;  // the primary keeps its own copy
    EXPECT_STREQ(primary->symbol_name(primary->symbol_at(2)), "lost");
    delete primary;
    delete r;
}

TEST_F(ElfReaderTest, PhysicalAddressesFollowTheLoadSegment)
{
    ElfBuilder b;
    uint32_t text = b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x40, 0));
    b.add_symbols({{"start", 0x8010, 0, 0x12, 1}});
    std::vector<uint8_t> image = b.build();
    // The one program header: offset 0, virtual 0x7F00, physical
    // 0x107F00, 0x1000 bytes.
    auto patch = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            image[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    // The program header follows the 52-byte file header; the words at 4, 8, 12, 16 and 20 are
    // file offset, virtual address, physical address, file size and memory size.
    patch(52 + 4, 0);
    patch(52 + 8, 0x7F00);
    patch(52 + 12, 0x107F00);
    patch(52 + 16, 0x1000);
    patch(52 + 20, 0x1000);
    TempFile file(image);
    elf_reader *r = elf_reader_open(file.path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->position_load_address({int32_t(text), 4}), 0x8004u);
    r->physical_addresses = true;
    // 0x8004 lies 0x104 into the segment, and 0x107F00 + 0x104 = 0x108004. The symbol's load
    // address below stays virtual even with the flag set.
    EXPECT_EQ(r->position_load_address({int32_t(text), 4}), 0x108004u);
    EXPECT_EQ(r->symbol_load_address(r->symbol_at(1), 2), 0x8012u);
    EXPECT_EQ(r->position_load_address({-1, 4}), 0u);
    delete r;
}

}  // namespace
