// Fuzz target: the stack-usage analysis' fix section (".dremixfix": wraps,
// veneers, extra stack, constructors, substitutions, added and deleted
// arcs) and the prologue/epilogue patch table (".qvpepatch") of a program
// file. The input's first byte chooses the class and byte order of the ELF
// image the rest is put in as both sections.
// Seeds: fix records of every type and a patch table, in the layout the
// linker writes them (the project has no writer of them); the image around
// them is built by the object-file tests' ELF builder.
#include "fuzz_target.h"

#include "objfile/elf_builder.h"
#include "stackuse/cga_testkit.h"
#include "stackuse/cgfixsection.h"
#include "stackuse/pepatch.h"

namespace {

struct Records {
    int bits;
    bool big;
    std::string out;

    Records &Put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
        return *this;
    }
    Records &Type(uint32_t t) { return Put(t, 4); }
    Records &Adr(uint64_t a) { return Put(a, bits / 8); }
    Records &Name(const std::string &s)
    {
        Put(s.size(), 4);
        out += s;
        while ((out.size() - 1) % 4)  // after the input's first byte
            out.push_back('\0');
        return *this;
    }
};

void Read(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    ElfBuilder b;
    b.bits = data[0] & 1 ? 64 : 32;
    b.big = data[0] & 2;
    const std::vector<uint8_t> section(data + 1, data + size);
    b.add(".text", 1, 6, 0x1000, std::vector<uint8_t>(16, 0));
    b.add(".data", 1, 3, 0x8000, std::vector<uint8_t>(8, 0));
    b.add(".dremixfix", 1, 0, 0, section);
    b.add(".qvpepatch", 1, 0, 0, section);
    const std::vector<uint8_t> image = b.build();
    const std::string &path = fuzz::InputFile(image.data(), image.size(), ".elf");
    {
        CgaGraph g({CGA_OPT_USE_ACTUAL_CALLS});
        g.Node("__wrap_malloc");
        g.Node("f");
        g.Node("g");
        CgaFixMaps maps;
        g.a.ReadFixSection(path.c_str(), maps);
    }
    PatchTableFree(PatchTableRead(path.c_str()));
    gadr_set_mode(mode);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    for (int form = 0; form < 4; ++form) {
        Records w{form & 1 ? 64 : 32, (form & 2) != 0, std::string(1, static_cast<char>(form))};
        w.Type(0).Adr(0x1000).Type(4).Adr(0x1200).Name("hello");
        w.Type(1).Adr(0x1100).Put(8, 4).Type(2).Adr(0x1200).Put(12, 4);
        w.Type(5).Adr(0x1200).Put(4, 4).Type(3).Adr(0x1000);
        w.Type(6).Adr(0x1100).Adr(0x1200).Type(7).Adr(0x1200).Adr(0x1100);
        w.Type(8).Adr(0x1100).Name("jumper").Type(0).Adr(0).Put(0, 4);
        out.push_back(w.out);
    }
    // A patch table of version 1: entries of address, length and kind.
    Records p{32, false, std::string(1, '\0')};
    p.Put(1, 4).Adr(0x1000).Put(0x0104, 4).Adr(0x1010).Put(0x0208, 4);
    out.push_back(p.out);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
