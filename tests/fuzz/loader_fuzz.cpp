// Fuzz target: the simulator's program loader: an ELF or COFF executable
// loaded as the main program into a fresh simulated process (sections into
// memory, special sections, symbols, the entry), then the process freed.
// A refused load ends a standalone run with status 1: here it is counted as
// a fatal report (see fuzz_target.h).
// Seeds: executables of both classes and byte orders from the object-file
// tests' ELF builder (ROM images among them, whose .data is stored in flash
// too), and a COFF executable from the loader tests' COFF builder.
#include "fuzz_target.h"

#include "target/coff_image.h"
#include "target/coffload.h"
#include "target/loader_fixture.h"

namespace {

// The loader tests' fixture, set up and torn down around one load.
class OneLoad : public LoaderTest {
public:
    OneLoad()
    {
        SetUp();
        // The fixture's fake maps every page from the stack pointer up; a
        // load only needs the value.
        arm_core.SetStackPointer = [](uint32_t, uint64_t) { return 1; };
    }
    ~OneLoad() override
    {
        FreeCoffSymbols();
        TearDown();
    }
    void TestBody() override {}
    int32_t Run(const std::string &path) { return LoadPath(path); }
};

void Load(const uint8_t *data, size_t size)
{
    const std::string &path = fuzz::InputFile(data, size, ".exe");
    OneLoad load;
    load.Run(path);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    for (int bits : {32, 64}) {
        ElfBuilder b;
        b.bits = bits;
        b.big = bits == 64;
        b.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x40, 1));
        b.add(".init_array", 14, 3, 0x9000, LoaderTest::Pattern(8, 3));
        b.add(".data", 1, 3, 0x9008, LoaderTest::Pattern(0x18, 4));
        b.add(".bss", 8, 3, 0x9020, {}, 0x40);
        b.add(".syscall", 1, 6, 0x8100, LoaderTest::Pattern(4, 5));
        b.add(".stack", 8, 3, 0x70000, {}, 0x1000);
        b.add_symbols({{"main", 0x8000, 16, 0x12, 1}});
        const std::vector<uint8_t> image = b.build();
        out.emplace_back(image.begin(), image.end());
        // A ROM image: .data stored in flash behind the code, where the
        // load writes it as well; and one whose flash copy would overwrite
        // the code, which the load leaves out.
        for (uint64_t flash : {0x8040, 0x8020}) {
            ElfBuilder rom;
            rom.bits = bits;
            rom.big = bits == 32;
            rom.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x40, 1));
            rom.add(".data", 1, 3, 0x20000000, LoaderTest::Pattern(0x1800, 4));
            rom.add(".bss", 8, 3, 0x20001800, {}, 0x40);
            const std::vector<uint8_t> plain = rom.build();
            const std::vector<uint8_t> stored = WithSegments(
                rom, plain,
                {{1, rom.sections[0].offset, 0x8000, 0x8000, 0x40, 0x40},
                 {1, rom.sections[1].offset, 0x20000000, flash, 0x1800, 0x1840}});
            out.emplace_back(stored.begin(), stored.end());
        }
    }
    CoffImage c;
    c.entry = 0x8010;
    c.sections.push_back({".text", 0x7000, 0x8000, LoaderTest::Pattern(0x40, 1), 0, 0x20});
    c.sections.push_back({".data", 0x7100, 0x9000, LoaderTest::Pattern(0x20, 3), 0, 0x40});
    c.sections.push_back({".bss", 0x7200, 0x9020, {}, 0x30, 0x80});
    c.symbols.push_back({"main", 0x8000});
    const std::vector<uint8_t> coff = c.build();
    out.emplace_back(coff.begin(), coff.end());
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Load);
    return 0;
}
