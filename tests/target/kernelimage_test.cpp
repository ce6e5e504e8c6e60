// Kernel images under an "ivex" name: the RAM and ROM areas the marker
// sections announce, where sections land and how the simulated memory
// reaches them, the RTOS version and simulator data record, and the images
// that end the run.
#include "loader_fixture.h"

#include "target/kernelimage.h"

namespace {

// Each test assembles an ELF image in memory section by section, loads it, then checks two views
// of the result: the bounds and words recorded in the global kernel_image, and the bytes that
// SimReadMemory and SimWriteMemory reach at target addresses. The fixture prepares the simulator's
// global state before the load and resets the kernel image afterwards. Trace addresses found by
// the loader come back through a replaced hook that appends to a static list. The last test
// expects the load itself to end the run, with a given message.
constexpr uint64_t kFlagsAlloc = 2, kFlagsExec = 6, kFlagsWrite = 3;

// A marker: an allocated section of no size at the address.
void Marker(ElfBuilder &b, const char *name, uint64_t address)
{
    b.add(name, 7, kFlagsAlloc, address, {});
}

// The base fixture is set up first and torn down last, so the kernel settings are made on top of
// its state and the kernel image is reset while that state still stands.
class KernelImageTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        SetDebugFlag(67, true);
        sim_state.expected_machine = 40;
        // Zero is the order the expected words rely on: the least significant byte lies at the
        // lowest address.
        working_byte_order = 0;
        // The list is static and outlives a test, so entries from an earlier test would otherwise
        // be compared here.
        simdata_addresses().clear();
        loader_neighbours.SimTraceAddSimdataAddress = [](uint32_t a, int32_t list, int32_t first) {
            simdata_addresses().push_back({a, list, first});
        };
    }
    void TearDown() override
    {
        ResetKernelImage();
        LoaderTest::TearDown();
    }

    // One call of the trace hook. In the expectations below first_list is 1 for addresses from the
    // first list, and first_word is 1 only for the address that opens it. The defaulted comparison
    // lets EXPECT_EQ compare whole vectors.
    struct Listed {
        uint32_t address;
        int32_t first_list;
        int32_t first_word;
        bool operator==(const Listed &) const = default;
    };
    static std::vector<Listed> &simdata_addresses()
    {
        static std::vector<Listed> v;
        return v;
    }

    // Reads 1 to 4 bytes as one number. Only a return of 1 from SimReadMemory counts as success,
    // and a failure shows only through ok, so a caller that expects an unmapped address must pass
    // it.
    static uint32_t Read(uint32_t address, uint8_t size, bool *ok = nullptr)
    {
        MemAccessUnit u = {0, size};
        const int32_t r = SimReadMemory(SIM_PROCESS_ID, address, &u);
        if (ok)
            *ok = r == 1;
        return static_cast<uint32_t>(u.value);
    }

    // Goes byte by byte, so neither alignment nor access size affects the result. The first failed
    // byte empties the whole result, which then cannot equal a non-empty expected pattern.
    static std::vector<uint8_t> ReadBytes(uint32_t address, size_t n)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) {
            bool ok = false;
            const uint32_t b = Read(address + static_cast<uint32_t>(i), 1, &ok);
            if (!ok)
                return {};
            out.push_back(static_cast<uint8_t>(b));
        }
        return out;
    }
};

// Shifts fix the byte order whatever the host's is: 102 becomes 0x66, 0, 0, 0.
std::vector<uint8_t> Word(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        const std::vector<uint8_t> w = Word(v);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// RAM from 0x00100000 (addressed from 0) to 0x00200000, ROM above it: code
// in ROM, data and bss in RAM, a vector in RAM at 0.
ElfBuilder LowRamKernel()
{
    ElfBuilder b;
    // Address 0 lies below .ramstart, so this section can only land if the RAM area is based at 0
    // rather than at the marker.
    b.add(".vectors", 1, kFlagsExec, 0, LoaderTest::Pattern(8, 5));
    Marker(b, ".ramstart", 0x00100000);
    b.add(".data", 1, kFlagsWrite, 0x00100000, LoaderTest::Pattern(0x20, 3));
    // No bytes come from the image; the size is passed separately and the memory must read as
    // zeros.
    b.add(".bss", 8, kFlagsWrite, 0x00100020, {}, 0x40);
    Marker(b, ".ramlimit", 0x00200000);
    Marker(b, ".romstart", 0x01000000);
    // The odd length ends at 0x01001001, leaving a three-byte gap before .rodata at 0x01001004.
    // That section's end, 0x01001014, becomes the ROM limit.
    b.add(".text", 1, kFlagsExec, 0x01000000, LoaderTest::Pattern(0x1001, 1));
    b.add(".rodata", 1, kFlagsAlloc, 0x01001004, LoaderTest::Pattern(0x10, 2));
    return b;
}

TEST_F(KernelImageTest, SectionsLandInTheirAreasAndMemoryReachesThem)
{
    ElfBuilder b = LowRamKernel();
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_EQ(kernel_image.ram_start, 0x00100000u);
    EXPECT_EQ(kernel_image.ram_base, 0u);
    EXPECT_EQ(kernel_image.ram_limit, 0x00200000u);
    EXPECT_EQ(kernel_image.rom_start, 0x01000000u);
    // ROM above RAM ends with its highest section.
    EXPECT_EQ(kernel_image.rom_limit, 0x01001014u);

    EXPECT_EQ(ReadBytes(0, 8), Pattern(8, 5));
    EXPECT_EQ(ReadBytes(0x00100000, 0x20), Pattern(0x20, 3));
    EXPECT_EQ(ReadBytes(0x00100020, 0x40), std::vector<uint8_t>(0x40, 0));
    EXPECT_EQ(ReadBytes(0x01000000, 0x1001), Pattern(0x1001, 1));
    EXPECT_EQ(ReadBytes(0x01001004, 0x10), Pattern(0x10, 2));
    // Words in the target's byte order; writes land in RAM and ROM alike.
    const std::vector<uint8_t> data = Pattern(4, 3);
    EXPECT_EQ(Read(0x00100000, 4), uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                       uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    // The first address is in .bss and the second in .text. Reading a single byte back as 0xD4
    // confirms that the low byte is stored first.
    for (uint32_t at : {0x00100024u, 0x01000010u}) {
        MemAccessUnit w = {0xA1B2C3D4u, 4};
        EXPECT_EQ(SimWriteMemory(SIM_PROCESS_ID, at, &w), 1);
        EXPECT_EQ(Read(at, 4), 0xA1B2C3D4u);
        EXPECT_EQ(Read(at, 1), 0xD4u);
    }
    // Nothing is mapped outside the two areas, and an access that runs off
    // an area's end fails whole.
    bool ok = true;
    Read(0x00300000, 4, &ok);
    EXPECT_FALSE(ok);
    // Bytes 0x01001012 and 0x01001013 are inside ROM, the next two are past its limit of
    // 0x01001014.
    Read(0x01001012, 4, &ok);
    EXPECT_FALSE(ok);
    MemAccessUnit w = {1, 4};
    // The RAM limit is exclusive: 0x00200000 is already outside.
    EXPECT_EQ(SimWriteMemory(SIM_PROCESS_ID, 0x00200000, &w), 0);
    // Both areas are the program's code for the profile.
    ASSERT_EQ(executable_range_count, 2);
    // ROM is listed before RAM, and the RAM range counts from the base 0, not from .ramstart,
    // hence the size 0x00200000.
    EXPECT_EQ(executable_ranges[0].start, 0x01000000u);
    EXPECT_EQ(executable_ranges[0].size, 0x1014u);
    EXPECT_EQ(executable_ranges[1].start, 0u);
    EXPECT_EQ(executable_ranges[1].size, 0x00200000u);
}

TEST_F(KernelImageTest, RamAndRomBoundsFromTheMarkers)
{
    struct Case {
        const char *what;
        uint64_t ram_start;
        // Signed 64-bit fields keep -1 apart from every 32-bit address, including those above
        // 0x7FFFFFFF.
        int64_t ram_limit;     // -1: no .ramlimit
        int64_t rom_start;     // -1: no .romstart
        int64_t rom_limit;     // -1: no .romlimit
        uint32_t ram_base, want_ram_limit, want_rom_start, want_rom_limit;
    };
    // Without ROM markers the ROM is empty, start and limit both 0xFE000000; without .ramlimit the
    // limit is 0x200000. A .ramstart of 0x00100000 gives base 0 in the first case, but stays the
    // base in the fourth, where the ROM takes the addresses from 0 up to it.
    const Case cases[] = {
        {"low RAM", 0x00100000, 0x00180000, -1, -1, 0, 0x00180000, 0xFE000000, 0xFE000000},
        {"RAM at its start", 0x20000000, 0x20100000, -1, -1, 0x20000000, 0x20100000, 0xFE000000,
         0xFE000000},
        {"no .ramlimit", 0x00100000, -1, -1, -1, 0, 0x200000, 0xFE000000, 0xFE000000},
        {"ROM below RAM runs from 0 to .romlimit", 0x00100000, 0x00200000, 0x8000, 0x00100000,
         0x00100000, 0x00200000, 0, 0x00100000},
        {"RAM above the ROM limit takes the ROM from 0", 0x20000000, 0x20010000, 0x00080000,
         0x00090000, 0x20000000, 0x20010000, 0, 0x00090000},
    };
    // All cases load within one test, so nothing may carry over: the third must get the default
    // RAM limit although the second set 0x20100000.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ElfBuilder b;
        Marker(b, ".ramstart", c.ram_start);
        if (c.ram_limit >= 0)
            Marker(b, ".ramlimit", static_cast<uint64_t>(c.ram_limit));
        if (c.rom_start >= 0)
            Marker(b, ".romstart", static_cast<uint64_t>(c.rom_start));
        if (c.rom_limit >= 0)
            Marker(b, ".romlimit", static_cast<uint64_t>(c.rom_limit));
        b.add(".data", 1, kFlagsWrite, c.ram_start, Pattern(16, 9));
        ASSERT_EQ(Load(b.build()), 1);
        EXPECT_EQ(kernel_image.ram_base, c.ram_base);
        EXPECT_EQ(kernel_image.ram_limit, c.want_ram_limit);
        EXPECT_EQ(kernel_image.rom_start, c.want_rom_start);
        EXPECT_EQ(kernel_image.rom_limit, c.want_rom_limit);
        EXPECT_EQ(ReadBytes(static_cast<uint32_t>(c.ram_start), 16), Pattern(16, 9));
    }
}

TEST_F(KernelImageTest, RtosVersionDecidesTheSystemCallEmulation)
{
    struct Case {
        uint8_t version;
        bool syscalls_off;
        bool flag83;
    };
    // Version 10 turns flag 83 on unless syscalls_off is set. The 0x80 case must leave it off, so
    // a plain unsigned "10 or more" comparison would fail here.
    for (const Case &c : {Case{9, false, false}, Case{10, false, true}, Case{10, true, false},
                          Case{0x80, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.version));
        // Both flags are global and the second case sets them; uncleared, they would spoil the
        // third, which expects them off.
        SetDebugFlag(83, false);
        sim_state.opts.flag83_from_cmdline = false;
        sim_state.opts.syscalls_off = c.syscalls_off;
        ElfBuilder b;
        Marker(b, ".ramstart", 0x00100000);
        b.add(".rtosver", 1, 0, 0, {c.version, 0, 0, 0});
        ASSERT_EQ(Load(b.build()), 1);
        EXPECT_EQ(DebugFlag(83), c.flag83);
        EXPECT_EQ(sim_state.opts.flag83_from_cmdline, c.flag83);
    }
}

TEST_F(KernelImageTest, SimulatorDataRecordAndItsTraceAddressLists)
{
    {
        // Sixteen bytes: words 0 to 3 only, whatever the version.
        ElfBuilder b;
        Marker(b, ".ramstart", 0x00100000);
        b.add(".simdataver", 1, 0, 0, Word(102));
        b.add(".simdata", 1, kFlagsWrite, 0x00100000, Words({1, 2, 3, 4}));
        ASSERT_EQ(Load(b.build()), 1);
        EXPECT_EQ(kernel_image.simdata_version, 102u);
        // Words the section is too short to supply read as all ones, not zero.
        const uint32_t want[9] = {1, 2, 3, 4, ~0u, ~0u, ~0u, ~0u, ~0u};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(kernel_image.simdata[i], want[i]) << "word " << i;
        EXPECT_TRUE(simdata_addresses().empty());
    }
    {
        // A whole record of version 102 whose lists lie in .rodata, the
        // second one empty.
        ElfBuilder b;
        Marker(b, ".ramstart", 0x00100000);
        b.add(".simdataver", 1, 0, 0, Word(102));
        // Word 5 of the record points at 0x00100100, giving 0x1000 and 0x1004 before the zero that
        // ends the list. Word 6 points at 0x0010010C, the fourth word here, which is zero at once,
        // so that list adds nothing.
        b.add(".rodata", 1, kFlagsAlloc, 0x00100100, Words({0x1000, 0x1004, 0, 0}));
        b.add(".simdata", 1, kFlagsWrite, 0x00100000,
              Words({7, 0x40, 8, 9, 0x00100300, 0x00100100, 0x0010010C, 0x14, 0x18}));
        ASSERT_EQ(Load(b.build()), 1);
        const uint32_t want[9] = {7, 0x40, 8, 9, 0x00100300, 0x00100100, 0x0010010C, 0x14, 0x18};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(kernel_image.simdata[i], want[i]) << "word " << i;
        EXPECT_EQ(simdata_addresses(),
                  (std::vector<Listed>{{0x1000, 1, 1}, {0x1004, 1, 0}}));
    }
    {
        // With a .rtext section the ROM copy of the record is the one read.
        simdata_addresses().clear();
        ElfBuilder b;
        Marker(b, ".ramstart", 0x00100000);
        b.add(".rtext", 1, kFlagsExec, 0x00100400, Pattern(8, 1));
        b.add(".simdata", 1, kFlagsWrite, 0x00100000, Words({1, 1, 1, 1}));
        // The two records differ in all four words, so the values checked below show which one was
        // read.
        b.add(".rsimdata", 1, kFlagsWrite, 0x00100010, Words({5, 6, 7, 8}));
        ASSERT_EQ(Load(b.build()), 1);
        EXPECT_TRUE(kernel_image.has_rtext);
        EXPECT_EQ(kernel_image.simdata[0], 5u);
        EXPECT_EQ(kernel_image.simdata[3], 8u);
    }
}

TEST_F(KernelImageTest, SystemCallEntryStackAndFlashMarkers)
{
    ElfBuilder b;
    Marker(b, ".ramstart", 0x00100000);
    b.add(".syscall", 1, kFlagsExec, 0x00100040, Pattern(4, 1));
    // The section's address and end become the stack bounds: 0x00101000 + 0x800 = 0x00101800.
    b.add(".stack", 8, kFlagsWrite, 0x00101000, {}, 0x800);
    Marker(b, ".flashdevchipbase", 0x00180000);
    Marker(b, ".flashdevend", 0x00190000);
    ASSERT_EQ(Load(b.build()), 1);
    EXPECT_TRUE(sim_state.syscall_entry_present);
    EXPECT_EQ(sim_state.syscall_entry, 0x00100040u);
    // No debugger: no breakpoint at the entry.
    EXPECT_FALSE(IsBreakpointAt32(0x00100040));
    EXPECT_EQ(sim_state.stack_low, 0x00101000u);
    EXPECT_EQ(sim_state.stack_high, 0x00101800u);
    EXPECT_EQ(kernel_image.flash_chip_base, 0x00180000u);
    // The size is the distance between the two markers, 0x00190000 - 0x00180000.
    EXPECT_EQ(kernel_image.flash_size, 0x10000u);
}

TEST_F(KernelImageTest, ImagesThatEndTheRun)
{
    struct Case {
        const char *message;
        ElfBuilder image;
    };
    std::vector<Case> cases;
    {
        ElfBuilder b;
        // There is no .ramstart here, which is why the other tests add that marker even when RAM
        // is not their subject.
        b.add(".text", 1, kFlagsExec, 0x8000, Pattern(16, 1));
        cases.push_back({"Executable is not an VARKOTHEN kernel", b});
    }
    {
        ElfBuilder b = LowRamKernel();
        // Starts inside RAM but ends at 0x00200010, 16 bytes past the limit.
        b.add(".big", 1, kFlagsWrite, 0x001FFFF0, Pattern(0x20, 1));
        cases.push_back({"Image larger than RAM/ROM", b});
    }
    {
        // Below its area: it would land before the RAM block.
        ElfBuilder b;
        Marker(b, ".ramstart", 0x20000000);
        Marker(b, ".ramlimit", 0x20010000);
        b.add(".low", 1, kFlagsWrite, 0x1FFFFFF0, Pattern(0x20, 1));
        cases.push_back({"Image larger than RAM/ROM", b});
    }
    {
        ElfBuilder b;
        // With no .ramlimit the default 0x200000 applies, which is below this base.
        Marker(b, ".ramstart", 0x20000000);
        cases.push_back({"RAM limit 0x200000 lies below the RAM base 0x20000000", b});
    }
    {
        // Low RAM keeps the RAM base at 0, and the ROM start stays.
        ElfBuilder b;
        Marker(b, ".ramstart", 0x00100000);
        // This limit is below .ramstart yet above the base 0, so the RAM check passes and the ROM
        // bounds are what end the run.
        Marker(b, ".ramlimit", 0x00010000);
        Marker(b, ".romstart", 0x00080000);
        Marker(b, ".romlimit", 0x00040000);
        cases.push_back({"ROM limit 0x40000 lies below the ROM start 0x80000", b});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.message);
        ExpectLoadEndsRun(c.image.build(), c.message);
    }
}

} // namespace
