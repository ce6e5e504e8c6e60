// COFF executables: where sections land (ROM mode, PIC and PID bases), what
// the special names set, the byte order, the header dump, the symbol table
// and the files that are refused.
#include "loader_fixture.h"

#include <fstream>
#include <iterator>

#include "coff_image.h"
#include "sim/dbprofile.h"
#include "target/coffload.h"

namespace {

// Code, data, a cleared .bss and the system-call entry.
CoffImage Program()
{
    CoffImage c;
    c.entry = 0x8010;
    c.sections.push_back({".text", 0x7000, 0x8000, LoaderTest::Pattern(0x40, 1), 0, 0x20});
    c.sections.push_back({".data", 0x7100, 0x9000, LoaderTest::Pattern(0x20, 3), 0, 0x40});
    c.sections.push_back({".bss", 0x7200, 0x9020, {}, 0x30, 0x80});
    c.sections.push_back({".syscall", 0x7300, 0x8400, LoaderTest::Pattern(4, 9), 0, 0x20});
    return c;
}

class CoffLoadTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        sim_state.byte_order = 0;
        sim_state.byte_order_fixed = true;
    }
    void TearDown() override
    {
        FreeCoffSymbols();
        LoaderTest::TearDown();
    }
};

TEST_F(CoffLoadTest, SectionsLandAtTheirAddressesAndSpecialNamesCount)
{
    // Bytes left over where .bss goes: a section without contents is
    // cleared whatever was there.
    GetOrAllocatePage(0x9000);
    raw(0x9020) = raw(0x904F) = 0xFF;
    CoffImage c = Program();
    c.sections.push_back({".stack", 0x7400, 0xA000, {}, 0x100, 0x80});
    ASSERT_EQ(Load(c.build()), 1);
    EXPECT_EQ(object_summary.magic, 332u);
    EXPECT_EQ(Bytes(0x8000, 0x40), Pattern(0x40, 1));
    EXPECT_EQ(Bytes(0x9000, 0x20), Pattern(0x20, 3));
    EXPECT_EQ(Bytes(0x9020, 0x30), std::vector<uint8_t>(0x30, 0));
    EXPECT_EQ(sim_loader.break_start, 0x9050u);
    EXPECT_EQ(start, 0x8010u);
    EXPECT_EQ(object_summary.data_start, 0x9000u);
    EXPECT_TRUE(sim_state.syscall_entry_present);
    EXPECT_EQ(sim_state.syscall_entry, 0x8400u);
    EXPECT_TRUE(IsBreakpointAt32(0x8400));
    EXPECT_EQ(sim_state.stack_low, 0xA000u);
    EXPECT_EQ(sim_state.stack_high, 0xA100u);
    // COFF code is decoded at every step, and its sections stay writable.
    EXPECT_FALSE(sim_state.opts.decode_cache_on);
    EXPECT_EQ(memwrite(0x8000, 0, 4), 1);

    // Names match on their leading characters: ".bss2" counts as ".bss".
    CoffImage d;
    d.sections.push_back({".bss2", 0, 0xB000, {}, 0x10, 0x80});
    ASSERT_EQ(Load(d.build()), 1);
    EXPECT_EQ(sim_loader.break_start, 0xB010u);
}

// A COFF module's sections join the program's image, its .stack left out;
// whether the program has a symbol table tells the start-up's measure
// (target/stacklayout.h) that its start-up can be seen, and a module
// changes neither.
TEST_F(CoffLoadTest, AModuleAddsItsSectionsToTheProgramsImage)
{
    CoffImage c = Program();
    c.symbols.push_back({"main", 0x8010});
    ASSERT_EQ(Load(c.build()), 1);
    const std::vector<std::pair<uint64_t, uint64_t>> program = {
        {0x8000, 0x8040}, {0x8400, 0x8404}, {0x9000, 0x9020}, {0x9020, 0x9050}};
    EXPECT_EQ(ImageExtents(), program);
    EXPECT_EQ(sim_loader.startup, ProgramStartup::kOwn);
    CoffImage m;
    m.sections.push_back({".text", 0, 0x40000, Pattern(8, 7), 0, 0x20});
    m.sections.push_back({".stack", 0, 0x50000, {}, 0x100, 0x80});
    TempFile module(m.build());
    ASSERT_EQ(LoadModuleFile(module.path.c_str(), nullptr), 1);
    std::vector<std::pair<uint64_t, uint64_t>> both = program;
    both.push_back({0x40000, 0x40008});
    EXPECT_EQ(ImageExtents(), both);
    EXPECT_EQ(sim_loader.startup, ProgramStartup::kOwn);

    ASSERT_EQ(Load(Program().build()), 1);
    EXPECT_EQ(ImageExtents(), program);
    EXPECT_EQ(sim_loader.startup, ProgramStartup::kUnknown);
}

// A section without contents claims its size; the pages come only when
// the program touches them, and pages already there are cleared.
TEST_F(CoffLoadTest, AClearedSectionTakesNoPagesUntilTouched)
{
    fill_page(0x20001000, 0xAA);
    fill_page(0x30000000, 0xAA);
    CoffImage c = Program();
    c.sections.push_back({".bss", 0, 0x20000000, {}, 0x10000010, 0x80});  // 256 MiB and a tail
    const uint32_t pages_before = sim_process.page_count32;
    ASSERT_EQ(Load(c.build()), 1);
    EXPECT_LT(sim_process.page_count32, pages_before + 16);
    EXPECT_EQ(Bytes(0x20001000, 0x1000), std::vector<uint8_t>(0x1000, 0));
    EXPECT_EQ(Bytes(0x30000000, 0x10), std::vector<uint8_t>(0x10, 0));
    EXPECT_EQ(raw(0x30000010), 0xAA);  // past the section
    uint64_t v = 1;
    ASSERT_EQ(read64(0x28000004, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(sim_loader.break_start, 0x30000010u);
}

// With a profile set up, the text sections become its regions.
TEST_F(CoffLoadTest, TextSectionsAreTheProfileRegions)
{
    DBPInit("prog.coff", -4, 20000000);
    const int32_t loaded = Load(Program().build());
    TempFile out({});
    SetProfileOutputDir("/tmp");
    const bool written = WriteDbpFile(out.path.c_str());
    SetProfileOutputDir(nullptr);
    DBPFree();
    ASSERT_EQ(loaded, 1);
    ASSERT_TRUE(written);
    const std::vector<uint8_t> dbp = ReadFile(out.path);
    ASSERT_GE(dbp.size(), 112u);
    auto word = [&](size_t at) {
        return uint32_t{dbp[at]} << 24 | uint32_t{dbp[at + 1]} << 16 |
               uint32_t{dbp[at + 2]} << 8 | dbp[at + 3];
    };
    // Two regions of 28-byte records after the 56-byte header: .text and
    // .syscall.
    ASSERT_EQ(word(12), 2u);
    EXPECT_EQ(word(56), 0x8000u);
    EXPECT_EQ(word(60), 0x8040u);
    EXPECT_EQ(word(84), 0x8400u);
    EXPECT_EQ(word(88), 0x8404u);
}

TEST_F(CoffLoadTest, RomModeAndTheRelocationBases)
{
    struct Case {
        const char *what;
        bool rom;
        uint64_t pic, pid;
        uint32_t text, data, absolute_data;
    };
    const Case cases[] = {
        {"virtual addresses", false, 0, 0, 0x8000, 0x9000, 0xA000},
        {"ROM mode takes the physical ones", true, 0, 0, 0x7000, 0x7100, 0x7400},
        {"PIC base moves the text from its physical address", false, 0x100, 0, 0x7100, 0x9000,
         0xA000},
        {"PID base moves data but not absolute data", false, 0, 0x20000, 0x8000, 0x27100,
         0xA000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        sim_state.reset_start = k.rom;
        sim_loader.pic_base = k.pic;
        sim_loader.pid_base = k.pid;
        CoffImage c;
        c.sections.push_back({".text", 0x7000, 0x8000, Pattern(8, 1), 0, 0x20});
        c.sections.push_back({".data", 0x7100, 0x9000, Pattern(8, 2), 0, 0x40});
        c.sections.push_back({"abs", 0x7400, 0xA000, Pattern(8, 3), 0, 0x4040});
        ASSERT_EQ(Load(c.build()), 1);
        EXPECT_EQ(Bytes(k.text, 8), Pattern(8, 1));
        EXPECT_EQ(Bytes(k.data, 8), Pattern(8, 2));
        EXPECT_EQ(Bytes(k.absolute_data, 8), Pattern(8, 3));
        // A fresh page store for the next case.
        FreeProcess(SIM_PROCESS_ID);
        AllocateProcess(SIM_PROCESS_ID);
    }
}

TEST_F(CoffLoadTest, TheAssembledProgramLoadsWholeInEitherHeaderForm)
{
    const std::string path = std::string(OSTRIX_ARM_PROGRAMS) + "/bare_coff.elf";
    const std::vector<uint8_t> elf = ReadFile(path);
    ASSERT_FALSE(elf.empty()) << path;
    for (uint16_t opthdr : {28, 56}) {
        CoffImage c = CoffImage::FromElf(elf, {{".text", 0x20}, {".syscall", 0x20}, {".bss", 0x80}});
        c.opthdr = opthdr;
        ASSERT_EQ(c.sections.size(), 3u);
        ASSERT_EQ(Load(c.build()), 1);
        EXPECT_EQ(start, 0x8000u);
        for (const CoffImage::Section &s : c.sections) {
            if (!s.data.empty()) {
                EXPECT_EQ(Bytes(s.vaddr, s.data.size()), s.data) << s.name;
            }
        }
        EXPECT_EQ(sim_state.syscall_entry, c.sections[1].vaddr);
    }
}

TEST_F(CoffLoadTest, HeaderDumpWithFlagEleven)
{
    SetDebugFlag(11, true);
    CoffImage c = Program();
    testing::internal::CaptureStderr();
    ASSERT_EQ(Load(c.build()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("File header information:\n"
                        "\tf_magic  : 0x0069\n"
                        "\tf_nscns  : 4\n"
                        "\tf_timdat : 1593835520\n"
                        "\tf_symptr : 0x00000000\n"
                        "\tf_nsyms  : 0\n"
                        "\tf_opthdr : 28\n"
                        "\tf_flags  : 0x00000102\n"
                        "Optional header information:\n"
                        "\tmagic      : 0413\n"
                        "\tvstamp     : 0x00000001\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("\tentry      : 0x00008010\n"
                       "\ttext_start : 0x00008000\n"
                       "\tdata_start : 0x00009000\n"
                       "\toptional header size: 0x0000001c (28)\n"
                       "section #0\n"
                       "\tsection  name:    .text\n"
                       "\tVirtual  addr: 0x00008000\n"
                       "\tPhysical addr: 0x00007000\n"
                       "\tsection  size: 0x00000040\n"),
              std::string::npos)
        << err;
}

TEST_F(CoffLoadTest, FilesThatAreRefused)
{
    {
        // A header cut short fails the load instead of walking a partly
        // read section count.
        std::vector<uint8_t> image = Program().build();
        image.resize(12);
        MessageCapture capture;
        EXPECT_EQ(Load(image), 0);
        ASSERT_EQ(capture.texts().size(), 1u);
        EXPECT_NE(capture.texts()[0].find("COFF file header is incomplete"), std::string::npos);
    }
    struct Case {
        const char *what;
        std::vector<uint8_t> image;
        const char *message;
    };
    std::vector<Case> cases;
    {
        CoffImage c = Program();
        c.big = true;  // 00 69 read little-endian is 0x6900
        cases.push_back({"other byte order", c.build(), ""});
    }
    {
        std::vector<uint8_t> m = Program().build();
        m.resize(m.size() - 8);
        cases.push_back({"section contents past the end", m,
                         "section #1 \\(.data\\) extends past the end of the file"});
    }
    {
        CoffImage c = Program();
        c.sections.push_back({".top", 0, 0xFFFFFFF0u, Pattern(0x20, 1), 0, 0x40});
        cases.push_back({"section past 4 GiB", c.build(),
                         "section #4 \\(.top\\) does not fit the 32-bit address space"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLoadEndsRun(c.image, c.message);
    }
}

// The symbol table of the current file, read as the queries need it.
class CoffSymbolTest : public CoffLoadTest {
protected:
    void Open(const CoffImage &c)
    {
        MarkNoObjectFileOpen();
        files_.emplace_back(std::make_unique<TempFile>(c.build()));
        working_byte_order = 0;
        current_object_file = OpenObjectFile(files_.back()->path.c_str(), 0);
        ASSERT_GE(current_object_file, 0);
        ASSERT_EQ(ReadCoffHeader(), 1);
    }
};

TEST_F(CoffSymbolTest, NamesKindsAndQueries)
{
    CoffImage c = Program();
    c.symbols = {
        {"main", 0x8010, 1, 2, 1},
        {"a_rather_long_name", 0x8020, 1, 2, 0},
        {"table", 0x9000, 2, 2, 0},
        {"buffer", 0x9020, 3, 2, 0},
        {"local", 0x8010, 1, 3, 0},
    };
    Open(c);
    LoadCoffSymbols();
    ASSERT_EQ(coff_symbol_count, 5);
    uint32_t value = 0;
    EXPECT_EQ(FindCoffSymbol("a_rather_long_name", &value), 1);
    EXPECT_EQ(value, 0x8020u);
    EXPECT_EQ(FindCoffSymbol("mai", &value), 0);
    EXPECT_EQ(SymbolValue("table"), 0x9000);
    EXPECT_EQ(SymbolValue("nothing"), -1);
    EXPECT_STREQ(CoffSymbolAt(0x8010, "none"), "main");
    EXPECT_STREQ(CoffSymbolAt(0x9000, "none"), "none");  // data, not text
    EXPECT_STREQ(CoffSymbolAtOrEnd(0x9999, "none"), "buffer");
    EXPECT_STREQ(SymbolAtAddress(0x8020, "none"), "a_rather_long_name");
}

TEST_F(CoffSymbolTest, TablesThatDoNotFitTheFile)
{
    {
        // A string offset outside the table names nothing.
        CoffImage c = Program();
        c.symbols = {{"main", 0x8010}, {"outside", 0x8020, 1, 2, 0, 0x7000}};
        Open(c);
        LoadCoffSymbols();
        ASSERT_EQ(coff_symbol_count, 1);
        EXPECT_STREQ(coff_symbols[0].name, "main");
    }
    // A symbol count or a string table past the end of the file: nothing
    // is allocated for it, and the load says so.
    for (const bool count_too_big : {true, false}) {
        SCOPED_TRACE(count_too_big ? "symbol count" : "string table size");
        CoffImage c = Program();
        c.symbols = {{"a_rather_long_name", 0x8010}};
        if (count_too_big)
            c.nsyms_override = 0x10000000;
        else
            c.strings_size_override = 0x7FFFFFF0;
        Open(c);
        MessageCapture capture;
        LoadCoffSymbols();
        EXPECT_EQ(coff_symbol_count, 0);
        EXPECT_EQ(capture.texts().size(), 1u);
    }
}

} // namespace
