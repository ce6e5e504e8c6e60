// The program loader on the build's ARM test program and on hand-made
// images: where sections land, what the special sections set, how the
// processor settings follow from e_flags, and how bad files are refused.
#include "loader_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// The macro is wrapped in a std::string first because + cannot join two plain character arrays.
// The tests that use this path skip themselves when the file is absent.
std::string HelloPath()
{
    return std::string(OSTRIX_ARM_PROGRAMS) + "/hello.elf";
}

// True for whatever stat can reach, a directory included; it does not show that the file can be
// read.
bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A small ARM executable: code, read-only data, data, bss.
ElfBuilder ElfProgram()
{
    // The arguments of add are name, ELF section type, flags, address, contents and, for a section
    // without contents, its size. Type 1 has bytes in the file, 8 has none. Flag 1 is writable, 2
    // allocated, 4 executable, so 6 is code, 2 read-only data and 3 writable data; 0x30 has no
    // allocated bit.
    ElfBuilder b;
    // The order of these calls fixes the section numbers: .text is 1, .rodata 2, .data 3, .bss 4,
    // .comment 5, after ELF's empty section 0. Tests that patch headers by number depend on it, so
    // a new section belongs at the end. .rodata begins where .text ends, and .bss where .data
    // ends.
    b.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x40, 1));
    b.add(".rodata", 1, 2, 0x8040, LoaderTest::Pattern(0x10, 2));
    b.add(".data", 1, 3, 0x9000, LoaderTest::Pattern(0x20, 3));
    b.add(".bss", 8, 3, 0x9020, {}, 0x30);
    b.add(".comment", 1, 0x30, 0, {'x', 0});
    return b;
}

// ---------------------------------------------------------------------------
// The toolchain's program.

// Every allocated section of the program lands at its address with the
// bytes the toolchain's own image extraction gives, constructor and unwind
// tables included.
TEST_F(LoaderTest, ArmProgramMatchesTheToolchainImage)
{
    const std::string elf = HelloPath();
    if (!Exists(elf))
        GTEST_SKIP() << "no ARM test program";
    // An empty temporary file lends objcopy a path to write to. Keeping it in files_ makes it
    // outlive this statement.
    const std::string bin = files_.emplace_back(std::make_unique<TempFile>(std::vector<uint8_t>{}))->path;
    const std::string cmd = "arm-none-eabi-objcopy -O binary " + elf + " " + bin + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "no arm-none-eabi-objcopy";
    std::vector<uint8_t> image = ReadFile(bin);
    // More than one 4 KB page is needed, or the comparison below would not show that loading
    // carries on correctly from page to page.
    ASSERT_GT(image.size(), 0x1000u);

    ASSERT_EQ(LoadPath(elf), 1);
    // The image starts at the lowest loaded address, .init at 0x8000.
    size_t compared = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        // The address splits into page and offset: for i = 0x1234 it is 0x9234, looked up as page
        // 0x9000 and read at offset 0x234.
        uint8_t *page = FindPageData((0x8000 + i) & ~0xFFFull);
        if (!page) {
            // objcopy fills gaps between sections with zeros, so a zero byte without a page does
            // not stop the loop. It is not counted either, so the total below still demands a page
            // under every byte of the image.
            ASSERT_EQ(image[i], 0) << "missing page at 0x" << std::hex << 0x8000 + i;
            continue;
        }
        ASSERT_EQ(page[(0x8000 + i) & 0xFFF], image[i]) << "at 0x" << std::hex << 0x8000 + i;
        ++compared;
    }
    EXPECT_EQ(compared, image.size());

    // The tables that newlib's start-up walks are there, not zero.
    int32_t cell = 0;
    // The error cell is a local variable, so the pointer to it is withdrawn with nullptr further
    // down, before the test returns.
    genelf_set_error_status(&cell);
    FILE *f = std::fopen(elf.c_str(), "rb");
    for (const char *name : {".init_array", ".fini_array", ".ARM.exidx"}) {
        std::rewind(f);
        Elf64_Shdr *s = genelf_find_section_header(f, name);
        ASSERT_NE(s, nullptr) << name;
        std::rewind(f);
        uint64_t size = 0;
        uint8_t *data = nullptr;
        ASSERT_EQ(FindElfSection(f, name, 0, &size, &data), 0);
        // Equality alone would also hold for a table of zeros over memory that was not written;
        // the next check rules that out.
        EXPECT_EQ(Bytes(s->sh_addr, size), std::vector<uint8_t>(data, data + size)) << name;
        EXPECT_NE(std::vector<uint8_t>(size, 0), std::vector<uint8_t>(data, data + size)) << name;
        // The caller owns both results, and they are released differently: the contents with free,
        // the header with gen_free_hook.
        std::free(data);
        gen_free_hook(s);
    }
    std::rewind(f);
    Elf64_Shdr *bss = genelf_find_section_header(f, ".bss");
    ASSERT_NE(bss, nullptr);
    // The program break begins at the first address after .bss, which is where the heap can grow
    // from.
    EXPECT_EQ(sim_loader.break_start, bss->sh_addr + bss->sh_size);
    EXPECT_EQ(Bytes(bss->sh_addr, bss->sh_size), std::vector<uint8_t>(bss->sh_size, 0));
    gen_free_hook(bss);
    std::fclose(f);
    genelf_set_error_status(nullptr);

    EXPECT_EQ(selected, 1);
    // This address belongs to the particular build of hello.elf. A rebuild that moves the entry
    // point needs a new value here and in the code check of the next test.
    EXPECT_EQ(start, 0x81ACu);
    EXPECT_FALSE(thumb);
    // A version-5 EABI file names no processor; its flag word stays.
    EXPECT_EQ(arm_processor_settings.architecture, -1);
    EXPECT_EQ(arm_processor_settings.flag_word, 0x05000000u);
    EXPECT_EQ(working_byte_order, 0);
    EXPECT_EQ(current_object_file, -1);
}

// Standalone start: process, load, argument stack, command line.
TEST_F(LoaderTest, ProgramWithArgumentsGetsItsStack)
{
    const std::string elf = HelloPath();
    if (!Exists(elf))
        GTEST_SKIP() << "no ARM test program";
    // words owns the characters and argv only points into them, so words must not grow or change
    // once the pointers are taken.
    std::vector<std::string> words = {elf, "alpha", "b"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // The closing null pointer is not part of the count, which is why 3 is passed for an array of
    // four entries.
    argv.push_back(nullptr);
    char env0[] = "QVX_SIM=1";
    char *envp[] = {env0, nullptr};
    sim_state.current_pid = SIM_PROCESS_ID;
    ASSERT_EQ(LoadProgramWithArgs(3, argv.data(), envp, elf.c_str()), 1);
    EXPECT_STREQ(sim_process.program_name, elf.c_str());
    EXPECT_EQ(sim_state.current_pid, SIM_PROCESS_ID);
    // Each word is followed by a space, the last one too, hence the trailing blank in the expected
    // text.
    EXPECT_EQ(std::string(program_command_line), elf + " alpha b ");
    EXPECT_EQ(regs[0], 3u);
    // r0 holds the argument count and r1 the address of the argument pointers, which start right
    // at the stack pointer.
    EXPECT_EQ(regs[1], sp);
    EXPECT_EQ(sp % 32, 0u);
    EXPECT_LT(sp, 0x80000000u);
    // argv[1] points at "alpha" on the stack (little-endian pointers).
    std::vector<uint8_t> p = Bytes(regs[1] + 4, 4);
    ASSERT_EQ(p.size(), 4u);
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    uint32_t alpha = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    EXPECT_EQ(Bytes(alpha, 6), (std::vector<uint8_t>{'a', 'l', 'p', 'h', 'a', 0}));
    // The code is in place.
    EXPECT_EQ(Bytes(0x81AC, 4), (std::vector<uint8_t>{0x16, 0x00, 0xB0, 0xE3}));
}

// ---------------------------------------------------------------------------
// Hand-made images.

TEST_F(LoaderTest, SectionsLandAcrossPagesAndBssIsCleared)
{
    // The code covers 0x10FF0 up to 0x13010 and so touches four pages: 16 bytes in the first, two
    // whole pages, and 16 bytes in the last.
    ElfBuilder b;
    b.add(".text", 1, 6, 0x10FF0, Pattern(0x2020, 5));  // starts 16 bytes before a page end
    b.add(".bss", 8, 3, 0x20000, {}, 0x1800);
    b.add(".comment", 1, 0x30, 0x30000, {'x', 0});      // not allocated: not loaded
    // Both pages are filled beforehand so that the zeros found later must come from the loader and
    // not from fresh memory. The section ends at 0x21800, halfway through the second page, which
    // leaves marked bytes behind it to check.
    fill_page(0x20000, 0xAA);
    fill_page(0x21000, 0xAA);
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(Bytes(0x10FF0, 0x2020), Pattern(0x2020, 5));
    EXPECT_EQ(Bytes(0x20000, 0x1800), std::vector<uint8_t>(0x1800, 0));
    EXPECT_EQ(raw(0x21800), 0xAA);  // beyond the section: untouched
    EXPECT_EQ(FindPageData(0x30000), nullptr);
    EXPECT_EQ(sim_loader.break_start, 0x21800u);
    EXPECT_EQ(sim_loader.decode_cache_base, 0x10FF0u);
    ASSERT_EQ(executable_range_count, 1);
    EXPECT_EQ(executable_ranges[0].start, 0x10FF0u);
    EXPECT_EQ(executable_ranges[0].size, 0x2020u);
}

TEST_F(LoaderTest, BssFillPatternAndStopFlags)
{
    SetDebugFlag(136, true);
    ElfBuilder b = ElfProgram();
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(Bytes(0x9020, 0x30), std::vector<uint8_t>(0x30, 0xBF));
    SetDebugFlag(136, false);
    SetDebugFlag(142, true);
    // Freeing and allocating the process again discards the memory of the first load. The marker
    // page has to be filled after that and before the second load, or it would be lost or come too
    // late.
    FreeProcess(SIM_PROCESS_ID);
    AllocateProcess(SIM_PROCESS_ID);
    fill_page(0x9000, 0x55);
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(raw(0x9030), 0x55);
    EXPECT_EQ(sim_loader.break_start, 0x9020u);
}

// Every allocated section with contents is loaded, whatever its type.
TEST_F(LoaderTest, AllocatedSectionsOfEveryTypeAreLoaded)
{
    // Each section gets its own pattern seed, so contents that land at another section's address
    // fail the comparison. The types are the ARM unwind index, the three constructor and
    // destructor arrays and a note.
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, Pattern(8, 1));
    b.add(".ARM.exidx", 0x70000001, 0x82, 0x8100, Pattern(8, 2));
    b.add(".init_array", 14, 3, 0x9000, Pattern(4, 3));
    b.add(".fini_array", 15, 3, 0x9004, Pattern(4, 4));
    b.add(".preinit_array", 16, 3, 0x9008, Pattern(4, 5));
    b.add(".note.x", 7, 2, 0x8200, Pattern(12, 6));
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(Bytes(0x8100, 8), Pattern(8, 2));
    EXPECT_EQ(Bytes(0x9000, 4), Pattern(4, 3));
    EXPECT_EQ(Bytes(0x9004, 4), Pattern(4, 4));
    EXPECT_EQ(Bytes(0x9008, 4), Pattern(4, 5));
    EXPECT_EQ(Bytes(0x8200, 12), Pattern(12, 6));
    // The summary's data start is the address of .init_array here, although the file has no
    // section called .data.
    EXPECT_EQ(object_summary.data_start, 0x9000u);
}

TEST_F(LoaderTest, ReadOnlySectionsAreWriteProtected)
{
    SetDebugFlag(75, true);
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    // With flag 75 set, a 4-byte write is reported inside .text (0x8020) and inside .rodata
    // (0x8044), but not inside the writable .data.
    EXPECT_TRUE(IsRomWrite(32, 0x8020, 4));
    EXPECT_TRUE(IsRomWrite(32, 0x8044, 4));
    EXPECT_FALSE(IsRomWrite(32, 0x9000, 4));
    SetDebugFlag(75, false);
    // The second load, with the flag off, must also drop the ranges that the first one protected.
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    EXPECT_FALSE(IsRomWrite(32, 0x8020, 4));
}

TEST_F(LoaderTest, BigEndianFileKeepsItsByteOrder)
{
    // The contents arrive in file order: the byte order is recorded for later accesses, while the
    // loader swaps nothing in the sections themselves.
    ElfBuilder b = ElfProgram();
    b.big = true;
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(working_byte_order, 1);
    EXPECT_EQ(sim_state.byte_order, 1);
    EXPECT_EQ(Bytes(0x9000, 0x20), Pattern(0x20, 3));
}

TEST_F(LoaderTest, PicAndPidBasesMoveSectionsUnlessAbsolute)
{
    // Sections that are not writable move by pic_base and writable ones by pid_base: .text goes
    // from 0x8000 to 0x108000 and .data from 0x9000 to 0x209000. Flag 0x400 marks a section as
    // absolute, so .abs and .ROM.syscall keep their addresses.
    sim_loader.pic_base = 0x100000;
    sim_loader.pid_base = 0x200000;
    ElfBuilder b;
    b.entry = 0x8001;
    b.add(".text", 1, 6, 0x8000, Pattern(8, 1));
    b.add(".rodata", 1, 2, 0x8100, Pattern(8, 2));
    b.add(".data", 1, 3, 0x9000, Pattern(8, 3));
    b.add(".abs", 1, 0x403, 0xA000, Pattern(8, 4));
    b.add(".syscall", 1, 6, 0x8200, Pattern(4, 5));
    b.add(".ROM.syscall", 1, 0x406, 0x8300, Pattern(4, 6));
    b.add(".stack", 8, 3, 0x40000, {}, 0x1000);
    b.add(".tracebuf", 8, 3, 100, {}, 30);
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(Bytes(0x108000, 8), Pattern(8, 1));
    EXPECT_EQ(Bytes(0x108100, 8), Pattern(8, 2));
    EXPECT_EQ(Bytes(0x209000, 8), Pattern(8, 3));
    EXPECT_EQ(Bytes(0xA000, 8), Pattern(8, 4));
    // The entry is recorded at its moved address, 0x8200 + 0x100000, and the breakpoint has to sit
    // there as well; the ROM entry is absolute and stays at 0x8300.
    EXPECT_EQ(sim_state.syscall_entry, 0x108200u);
    EXPECT_TRUE(IsBreakpointAt32(0x108200));
    EXPECT_EQ(sim_state.rom_syscall_entry, 0x8300u);
    EXPECT_TRUE(IsBreakpointAt32(0x8300));
    EXPECT_EQ(sim_state.stack_low, 0x240000u);
    EXPECT_EQ(sim_state.stack_high, 0x241000u);
    // The trace buffer keeps its link address in spite of being writable and without the absolute
    // flag: it runs from 100 to 100 + 30 = 130.
    EXPECT_EQ(sim_loader.tracebuf_start, 100u);
    EXPECT_EQ(sim_loader.tracebuf_mid1, 112u);
    EXPECT_EQ(sim_loader.tracebuf_end, 130u);
    // An entry with bit 0 set starts in Thumb state.
    EXPECT_EQ(start, 0x108000u);
    EXPECT_TRUE(thumb);
}

// The stack-read check watches the program's .stack section, and only the
// current program's: one loaded after a program with such a section, that
// has none, has none watched. Each load starts with no stack pointer
// reached in it, also a reload of the same program: the stack pointers of
// the run before are not the new run's.
TEST_F(LoaderTest, TheStackReadCheckWatchesTheCurrentProgramsStackSection)
{
    ElfBuilder b = ElfProgram();
    b.add(".stack", 8, 3, 0x40000, {}, 0x1000);
    // A stale value inside the section is planted before each load. Without it, a load that
    // forgets to reset the field could still pass.
    sim_state.stack_read_lowest_sp = 0x40800;
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(sim_state.stack_read_low, 0x40000u);
    EXPECT_EQ(sim_state.stack_read_high, 0x41000u);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    sim_state.stack_read_lowest_sp = 0x40800;
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    sim_state.stack_read_lowest_sp = 0x40800;
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    EXPECT_EQ(sim_state.stack_read_low, 0u);
    EXPECT_EQ(sim_state.stack_read_high, 0u);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);

    // The debugger's reload starts afresh too; a code-replay load, whose
    // code runs on the previous program's state, keeps it.
    TempFile program(b.build());
    int32_t pid = 0;
    sim_state.current_pid = SIM_PROCESS_ID;
    ASSERT_EQ(LoadUserProgram(program.path.c_str(), "", 0, &pid, 0, 0, 0), 1);
    sim_state.stack_read_lowest_sp = 0x40800;
    // Flag 89 selects the code-replay load. It is cleared again before the reload below, which
    // must take the ordinary path and reset the lowest stack pointer.
    sim_state.debugflags[89] = 1;
    ASSERT_EQ(LoadUserProgram("codereplay", "", 0, &pid, 0, 0, 0), 1);
    sim_state.debugflags[89] = 0;
    EXPECT_EQ(sim_state.stack_read_low, 0x40000u);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, 0x40800u);
    ASSERT_EQ(LoadUserProgram("", nullptr, 0, &pid, 0, 0, 0), 1);
    EXPECT_EQ(sim_state.stack_read_low, 0x40000u);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
}

// The trace fields live in the global loader state, so a load has to clear them when the new file
// lacks the sections. Otherwise the old addresses would be taken for the new program's.
TEST_F(LoaderTest, AProgramWithoutTraceBuffersForgetsThePreviousOnes)
{
    ElfBuilder b = ElfProgram();
    b.add(".tracebuf", 8, 3, 0x20000, {}, 0x1000);
    b.add(".traceconfigspace", 8, 3, 0x30000, {}, 24);
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(sim_loader.tracebuf_start, 0x20000u);
    EXPECT_EQ(sim_loader.traceconfigspace_size, 24u);
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    EXPECT_EQ(sim_loader.tracebuf_start, 0u);
    EXPECT_EQ(sim_loader.tracebuf_end, 0u);
    EXPECT_EQ(sim_loader.traceconfigspace, 0u);
    EXPECT_EQ(sim_loader.traceconfigspace_size, 0u);
}

TEST_F(LoaderTest, SystemCallSectionsAndTheirBreakpoints)
{
    ElfBuilder b = ElfProgram();
    // A system-call section without contents offers no code to enter, so it must not count as an
    // entry.
    b.add(".syscall", 1, 6, 0x8400, {});  // empty: ignored
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_FALSE(sim_state.syscall_entry_present);

    // With flag 88 the entry is still recorded but gets no breakpoint; without the flag the
    // breakpoint is set, as the test of the moved sections shows.
    SetDebugFlag(88, true);
    ElfBuilder c = ElfProgram();
    c.add(".syscall", 1, 6, 0x8400, Pattern(4, 9));
    ASSERT_EQ(Load(c.build()), 1);
    EXPECT_TRUE(sim_state.syscall_entry_present);
    EXPECT_EQ(sim_state.syscall_entry, 0x8400u);
    EXPECT_FALSE(IsBreakpointAt32(0x8400));
}

TEST_F(LoaderTest, SectionLoadHookSeesLinkTimeAddresses)
{
    sim_loader.pic_base = 0x1000;
    // The hook's lambda captures nothing and can therefore use the list only because it is static.
    // A static list also survives repeated runs of the test, so it is emptied first.
    static std::vector<std::string> seen;
    seen.clear();
    sim_state.section_load_hook = [](const char *name, uint32_t exec, int32_t absolute,
                                     uint32_t lo, uint32_t hi) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %u %d %x %x", name, exec, absolute, lo, hi);
        seen.push_back(line);
        return 0;
    };
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    ASSERT_GE(seen.size(), 3u);
    // The first call carries an empty name and zeros, before any section is reported.
    EXPECT_EQ(seen[0], " 0 0 0 0");
    // The 4 is the executable bit of the section flags, not a plain 1. The range is the linked
    // one, 0x8000 to 0x8040 with the end excluded, although pic_base moves the code to 0x9000.
    EXPECT_EQ(seen[1], ".text 4 0 8000 8040");
}

TEST_F(LoaderTest, SpecialSectionsForTheCheckers)
{
    ElfBuilder b = ElfProgram();
    // An empty .opd must leave opd_present false.
    b.add(".opd", 1, 3, 0xB000, {});
    b.add(".qvxbarriertestOne", 1, 3, 0xC000, Pattern(8, 1));
    b.add(".qvxbarriertes", 1, 3, 0xD000, Pattern(8, 1));  // shorter than the prefix
    std::vector<uint8_t> tags = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 32, 0, 0, 0,
                                 0x04, 0x80, 0, 0, 't', 'a', 'g', 0};
    // This section and the next have no flags and so are not allocated, yet their contents must
    // still reach the checkers.
    b.add(".qvxvoltag", 1, 0, 0, tags);
    b.add(".qvxvolinfo", 1, 0, 0, {1, 0, 0, 0, 4, 0, 0, 0, 0, 0x80, 0, 0,
                                   3, 0, 0, 0, 0, 0x90, 0, 0, 8, 0, 0, 0});
    b.add_symbols({{"Main", 0x8010, 4, 0x12, 1}});
    MessageCapture capture;
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_TRUE(voltags_present);
    EXPECT_STREQ(voltag_find(0x8004), "tag");
    EXPECT_TRUE(volregions_present);
    EXPECT_EQ(volregion_count(), 1);
    volregion_check_pc(0x8000);
    EXPECT_TRUE(volregion_armed());
    EXPECT_TRUE(barriertests_present);
    // Only the name with the full prefix counts; the one that lacks its last letter is passed
    // over.
    EXPECT_EQ(barriertest_count(), 1);
    EXPECT_FALSE(sim_loader.opd_present);
    // The start symbol matches without regard to case.
    barriertest_check_pc(0x8010);
    EXPECT_TRUE(barriertest_armed());
    // No message also means that the start symbol was found, since a missing one is reported, as
    // the next test shows.
    EXPECT_TRUE(capture.texts().empty());
}

// The program has a barrier test but no symbol table, so there is no start address to arm at. The
// load still succeeds and only the check is switched off, with a message.
TEST_F(LoaderTest, BarrierTestsWithoutMainStayUnarmed)
{
    ElfBuilder b = ElfProgram();
    b.add(".qvxbarriertest", 1, 3, 0xC000, Pattern(8, 1));
    MessageCapture capture;
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"couldn't find address of main; disabling barriertest\n"}));
    EXPECT_FALSE(barriertest_armed());
}

TEST_F(LoaderTest, DemandLoadedDataCopiesOnlyItsEdgePages)
{
    SetDebugFlag(DF_demand_alloc_data, true);
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, Pattern(8, 1));
    // The data covers 0x20800 to 0x22800. Pages 0x20000 and 0x22000 are shared with other
    // addresses and are copied at once, while page 0x21000 belongs to the section entirely and
    // waits for its first use.
    b.add(".data", 1, 3, 0x20800, Pattern(0x2000, 9));  // half, whole, half page
    ASSERT_EQ(Load(b.build()), 1);
    const std::vector<uint8_t> p = Pattern(0x2000, 9);
    EXPECT_EQ(Bytes(0x20800, 0x800), std::vector<uint8_t>(p.begin(), p.begin() + 0x800));
    EXPECT_EQ(FindPageData(0x21000), nullptr);
    EXPECT_EQ(Bytes(0x22000, 0x800), std::vector<uint8_t>(p.begin() + 0x1800, p.end()));
    // An address in the middle of the page brings in the whole page. It begins 0x800 bytes into
    // the section, hence the slice from 0x800 to 0x1800.
    DemandPage(0x21234);
    EXPECT_EQ(Bytes(0x21000, 0x1000), std::vector<uint8_t>(p.begin() + 0x800, p.begin() + 0x1800));
}

// e_flags: the architecture only in files without an EABI version.
TEST_F(LoaderTest, ProcessorSettingsFromTheFlags)
{
    // Without an EABI version in the top byte, the expected architecture is the field from bit 8
    // less one: 0x400 gives 4 - 1 = 3 and 0xA00 gives 10 - 1 = 9. With version 5 the same bits are
    // ignored and the architecture stays -1.
    struct Case {
        uint32_t flags;
        int32_t architecture;
        uint32_t flag_word;
        uint8_t be8;
    } cases[] = {
        {0x00000400, 3, 0, 0},
        {0x00000000, -1, 0, 0},
        {0x05000200, -1, 0x05000000, 0},
        {0x05000400, -1, 0x05000000, 0},
        {0x05800000, -1, 0x05800000, 0},
        {0x00400A00, 9, 0x00400000, 1},
    };
    for (const Case &c : cases) {
        // The settings are global, so they go back to their defaults before each case; a value
        // left by the case before could otherwise pass for this one's.
        arm_processor_settings = {-1, 0, 0, 0};
        ElfBuilder b = ElfProgram();
        b.flags = c.flags;
        ASSERT_EQ(Load(b.build()), 1) << std::hex << c.flags;
        EXPECT_EQ(arm_processor_settings.architecture, c.architecture) << std::hex << c.flags;
        EXPECT_EQ(arm_processor_settings.flag_word, c.flag_word) << std::hex << c.flags;
        EXPECT_EQ(arm_processor_settings.be8, c.be8) << std::hex << c.flags;
        EXPECT_EQ(arm_processor_settings.feature_mask, c.be8 ? 2u : 0u) << std::hex << c.flags;
    }
}

TEST_F(LoaderTest, ModuleWithTheSameSettingsLoads)
{
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    ElfBuilder m;
    m.add(".text", 1, 6, 0x40000, Pattern(8, 7));
    TempFile module(m.build());
    char *name = nullptr;
    ASSERT_EQ(LoadModuleFile(module.path.c_str(), &name), 1);
    EXPECT_STREQ(name, module.path.c_str());
    EXPECT_EQ(Bytes(0x40000, 8), Pattern(8, 7));
    // The count stays at 1 after two loads.
    EXPECT_EQ(selected, 1);  // only the main program settles the processor
}

// A module's sections join the program's image, where the argument block,
// the stack's room and a stack overflow's line look for the program; the
// next program's load replaces them all.
TEST_F(LoaderTest, AModuleAddsItsSectionsToTheProgramsImage)
{
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    // Each pair is a start and an excluded end, in section order. Neighbours are not merged,
    // although .text ends at 0x8040 where .rodata begins, and .comment is absent because it is not
    // allocated.
    const std::vector<std::pair<uint64_t, uint64_t>> program = {
        {0x8000, 0x8040}, {0x8040, 0x8050}, {0x9000, 0x9020}, {0x9020, 0x9050}};
    EXPECT_EQ(ImageExtents(), program);
    ElfBuilder m;
    m.add(".text", 1, 6, 0x40000, Pattern(8, 7));
    m.add(".data", 1, 3, 0x41000, Pattern(0x10, 8));
    TempFile module(m.build());
    // A null second argument is accepted when the caller does not need the module's name.
    ASSERT_EQ(LoadModuleFile(module.path.c_str(), nullptr), 1);
    std::vector<std::pair<uint64_t, uint64_t>> both = program;
    both.insert(both.end(), {{0x40000, 0x40008}, {0x41000, 0x41010}});
    EXPECT_EQ(ImageExtents(), both);

    ElfBuilder next;
    next.add(".text", 1, 6, 0x8000, Pattern(0x20, 4));
    ASSERT_EQ(Load(next.build()), 1);
    EXPECT_EQ(ImageExtents(), (std::vector<std::pair<uint64_t, uint64_t>>{{0x8000, 0x8020}}));
}

// newlib's semihosting start-up shows in the main program's symbol table by
// its entry and the word its stack comes from, both defined, in either byte
// order; newlib's other start-ups define the entry alone. A program
// without a table shows nothing; a table that does not fit the file, or
// whose entries are too short, shows a start-up of the program's own, and
// entries whose names lie outside the names' table are passed over. A
// module changes nothing.
TEST_F(LoaderTest, TheSymbolTableShowsNewlibsSemihostingStartUp)
{
    using Sym = ElfBuilder::Sym;
    // The symbol's last number is its section: the stack word lies in section 3, .data, at 0x9008.
    // Section 0 means undefined, which is what the case of the undefined word uses.
    const std::vector<Sym> newlib = {{"main", 0x8000}, {"_mainCRTStartup", 0x8010},
                                     {"__stack_base__", 0x9008, 4, 0x11, 3}};
    // Patches of the built image's section headers (.symtab is section 6
    // of ElfProgram with symbols, .strtab 7): offset within the header, the
    // field's bytes from the lowest.
    struct Patch {
        uint32_t section, at;
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char *what;
        bool big;
        bool table;
        std::vector<Sym> symbols;
        std::vector<Patch> patches;
        ProgramStartup want;
    };
    // In a 32-bit section header, offset 20 holds the size and 36 the entry size. Size bytes {0,
    // 0, 0, 0x10} make 0x10000000, far past the file's end. {0, 1, 0, 0} make 256, or 16 entries
    // of 16 bytes, more than were written but still inside the file, so the real symbols are found
    // among the stray ones.
    const Case cases[] = {
        {"no table", false, false, {}, {}, ProgramStartup::kUnknown},
        {"newlib's", false, true, newlib, {}, ProgramStartup::kNewlibSemihosting},
        {"newlib's, big-endian", true, true, newlib, {}, ProgramStartup::kNewlibSemihosting},
        {"the entry alone", false, true, {{"_mainCRTStartup", 0x8010}}, {}, ProgramStartup::kOwn},
        {"the word undefined", false, true,
         {{"_mainCRTStartup", 0x8010}, {"__stack_base__", 0, 0, 0x11, 0}}, {}, ProgramStartup::kOwn},
        {"entries of 8 bytes", false, true, newlib, {{6, 36, {8, 0, 0, 0}}}, ProgramStartup::kOwn},
        {"entries past the file's end", false, true, newlib, {{6, 20, {0, 0, 0, 0x10}}},
         ProgramStartup::kOwn},
        {"names past the file's end", false, true, newlib, {{7, 20, {0, 0, 0, 0xF0}}},
         ProgramStartup::kOwn},
        {"entries whose names lie past their table", false, true, newlib, {{6, 20, {0, 1, 0, 0}}},
         ProgramStartup::kNewlibSemihosting},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ElfBuilder b = ElfProgram();
        b.big = c.big;
        if (c.table)
            b.add_symbols(c.symbols);
        std::vector<uint8_t> image = b.build();
        for (const Patch &p : c.patches) {
            const uint64_t header = b.section_header_offset(image, p.section) + p.at;
            // Patch bytes are listed lowest first, so a big-endian image takes them in reverse:
            // {8, 0, 0, 0} is stored as 0, 0, 0, 8.
            for (size_t i = 0; i < p.bytes.size(); ++i)
                image[header + (c.big ? p.bytes.size() - 1 - i : i)] = p.bytes[i];
        }
        // Starting from kOwn means that kUnknown, expected for a file without a table, has to be
        // set by the load itself.
        sim_loader.startup = ProgramStartup::kOwn;
        ASSERT_EQ(Load(image), 1);
        EXPECT_EQ(sim_loader.startup, c.want);
    }

    ElfBuilder b = ElfProgram();
    b.add_symbols(newlib);
    ASSERT_EQ(Load(b.build()), 1);
    // The module has no symbol table, which in a main program would give kUnknown; the unchanged
    // result shows that a module does not touch the field.
    ElfBuilder m;
    m.add(".text", 1, 6, 0x40000, Pattern(8, 7));
    TempFile module(m.build());
    ASSERT_EQ(LoadModuleFile(module.path.c_str(), nullptr), 1);
    EXPECT_EQ(sim_loader.startup, ProgramStartup::kNewlibSemihosting);
}

TEST_F(LoaderTest, ModuleOfTheOtherByteOrderPanics)
{
    // The main program comes first because it sets the byte order that the module is compared
    // with.
    ASSERT_EQ(Load(ElfProgram().build()), 1);
    ElfBuilder m = ElfProgram();
    m.big = true;
    TempFile module(m.build());
    // The load runs in a child process, since the panic ends it; status 3 and the text on standard
    // error are checked from outside.
    EXPECT_EXIT(LoadProgram(module.path.c_str(), 1), testing::ExitedWithCode(3),
                "Endian of target does not match that of new module");
}

TEST_F(LoaderTest, FilesThatCannotBeLoaded)
{
    // These refusals return 0 and let the run continue, unlike the damaged files of the next test.
    // Four loads fail but three messages are expected, because the path that does not exist adds
    // none to the capture.
    MessageCapture capture;
    EXPECT_EQ(LoadPath("/nonexistent/program.elf"), 0);

    ElfBuilder x86 = ElfProgram();
    x86.machine = 62;
    x86.bits = 64;
    EXPECT_EQ(Load(x86.build()), 0);
    ElfBuilder header = ElfProgram();
    // A 32-bit ELF header is 52 bytes long, so 40 is refused. The class byte 7 further down is
    // neither 1 (32-bit) nor 2 (64-bit).
    header.ehsize = 40;
    EXPECT_EQ(Load(header.build()), 0);
    std::vector<uint8_t> bad_class = ElfProgram().build();
    bad_class[EI_CLASS] = 7;
    EXPECT_EQ(Load(bad_class), 0);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"ARM CPU family doesn't match AMD x86_64 executable image.",
                                        "bad ELF header", "bad ELF header"}));
}

TEST_F(LoaderTest, DamagedFilesEndTheRunWithStatusOne)
{
    std::vector<uint8_t> good = ElfProgram().build();
    // This builder has the same sections as the good image and serves only to find header offsets
    // in copies of it.
    ElfBuilder b = ElfProgram();
    struct Case {
        std::vector<uint8_t> image;
        // The text is matched as a regular expression, hence the escaped brackets. An empty one
        // matches whatever is on standard error, which suits the cases that report on standard
        // output.
        const char *message;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> m = good;
        m[EI_DATA] = 0;
        cases.push_back({m, "invalid data encoding"});
    }
    {
        ElfBuilder c = ElfProgram();
        c.shentsize = 44;
        cases.push_back({c.build(), ""});  // "Invalid ELF File" on standard output
    }
    {
        ElfBuilder c = ElfProgram();
        c.program_header = false;
        cases.push_back({c.build(), "file is not executable"});
    }
    {
        // Section headers are 40 bytes each, so cutting 20 bytes from the end leaves the last one
        // incomplete.
        std::vector<uint8_t> m(good.begin(), good.end() - 20);
        cases.push_back({m, "section header table extends past the end of the file"});
    }
    {
        std::vector<uint8_t> m = good;
        uint64_t text = b.section_header_offset(m, 1);
        // The size field starts at offset 20 and is little-endian, so byte 23 is its highest: 0x40
        // becomes 0x10000040.
        m[text + 23] = 0x10;  // sh_size far beyond the file
        cases.push_back({m, "section #1 \\(.text\\) extends past the end of the file"});
    }
    {
        std::vector<uint8_t> m = good;
        uint64_t bss = b.section_header_offset(m, 4);
        const uint8_t top[4] = {0xF0, 0xFF, 0xFF, 0xFF};  // sh_addr 0xFFFFFFF0
        // The address field is at offset 12. With the section's 0x30 bytes the end would be
        // 0x100000020, beyond 32 bits, even though .bss takes no room in the file.
        std::memcpy(&m[bss + 12], top, 4);
        cases.push_back({m, "section #4 \\(.bss\\) does not fit the 32-bit address space"});
    }
    {
        std::vector<uint8_t> m = good;
        uint64_t data = b.section_header_offset(m, 3);
        // The name offset is the header's first field, and changing its highest byte makes it at
        // least 0x7F000000.
        m[data + 3] = 0x7F;  // sh_name outside the name table
        cases.push_back({m, "section #3 has no name"});
    }
    // Reported on standard output.
    cases.push_back({{'h', 'e', 'l', 'l', 'o'}, ""});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ExpectLoadEndsRun(c.image, c.message);
    }
}

// ---------------------------------------------------------------------------
// The object-file table.

TEST_F(LoaderTest, ObjectFileTableHoldsTenFiles)
{
    TempFile file({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02});
    std::vector<int32_t> slots;
    // The same file may be open in several slots at once. When all slots are taken, the next open
    // returns -1.
    for (int i = 0; i < OBJECT_FILE_SLOTS; ++i) {
        slots.push_back(OpenObjectFile(file.path.c_str(), 0));
        ASSERT_GE(slots.back(), 0);
    }
    EXPECT_EQ(OpenObjectFile(file.path.c_str(), 0), -1);
    EXPECT_EQ(OpenObjectFile(file.path.c_str(), 7), -1);
    int32_t s = slots[0];
    EXPECT_STREQ(ObjectFileName(s), file.path.c_str());
    // The readers follow this global at the time of each call, so the same four bytes give
    // 0x12345678 here and 0x78563412 once it is 0.
    working_byte_order = 1;
    uint32_t w = 0;
    EXPECT_EQ(ReadObjectU32At(s, &w, 0), 4);
    EXPECT_EQ(w, 0x12345678u);
    uint64_t d = 0;
    EXPECT_EQ(ReadObjectU64At(s, &d, 0), 8);
    EXPECT_EQ(d, 0x123456789ABCDEF0ull);
    uint8_t swapped[6] = {};
    // The swap works on 4-byte words, and a shorter rest is reversed by itself: 12 34 56 78 turns
    // into 78 56 34 12, and the remaining 9A BC into BC 9A.
    EXPECT_EQ(ReadBytesSwappedAt(s, swapped, 6, 0), 6);
    EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 6),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A}));
    working_byte_order = 0;
    EXPECT_EQ(ReadObjectU32At(s, &w, 0), 4);
    EXPECT_EQ(w, 0x78563412u);
    uint16_t h = 0;
    // The file has 10 bytes, so a 2-byte read at offset 9 gets one and returns that count instead
    // of -1.
    EXPECT_EQ(ReadObjectU16At(s, &h, 9), 1);  // one byte before the end
    for (int32_t slot : slots)
        EXPECT_EQ(CloseObjectFile(slot), 0);
    // Closing a slot a second time, or a number outside the table, returns -1.
    EXPECT_EQ(CloseObjectFile(slots[0]), -1);
    EXPECT_EQ(CloseObjectFile(99), -1);
}

}  // namespace

namespace {

// The debugger's load: arguments kept for a reload with an empty name, the
// warning for a program without a system-call entry.
TEST_F(LoaderTest, DebuggerLoadAndReload)
{
    TempFile program(ElfProgram().build());
    TargetMessages messages;
    int32_t pid = 0;
    sim_state.current_pid = SIM_PROCESS_ID;
    ASSERT_EQ(LoadUserProgram(program.path.c_str(), "one two", 0, &pid, 0x100, 0x200, 0), 1);
    EXPECT_EQ(pid, SimGetPid());
    EXPECT_EQ(sim_state.text_address, 0x100u);
    EXPECT_EQ(sim_process.status, 12u);
    EXPECT_STREQ(sim_process.load_args, "one two");
    EXPECT_EQ(std::string(program_command_line), program.path + " one two ");
    // ElfProgram has no .syscall section, which is what brings up this warning; the load succeeds
    // all the same.
    EXPECT_EQ(messages.sim(),
              (std::vector<std::string>{"Warning: embedded system call emulation not enabled."}));

    // The command line is emptied so that the same text afterwards must have been rebuilt by the
    // reload. The empty name brings back the previous program, and the null arguments bring back
    // the ones kept in load_args.
    program_command_line.clear();
    ASSERT_EQ(LoadUserProgram("", nullptr, 0, &pid, 0, 0, 0), 1);
    EXPECT_STREQ(sim_process.program_name, program.path.c_str());
    EXPECT_EQ(std::string(program_command_line), program.path + " one two ");
    EXPECT_EQ(Bytes(0x8000, 0x40), Pattern(0x40, 1));
}

}  // namespace
