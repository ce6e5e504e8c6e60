// Seeded mutation of ELF images through every reader of the library: a
// damaged file must come back as a reported failure, never as a crash, a
// read past the end of the file or a request for an absurd block (the
// sanitizer build runs the same cases).
//
// The cases run in one child process: the library's fatal reports end the
// child through the exit hook, which the child turns into an exception so
// that the next case can run; the child leaves with _exit, so what those
// unwound cases leaked is not counted against the test process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "objfile/elf_builder.h"
#include "objfile/fuzz_mutate.h"
#include "objfile/test_hooks.h"
#include "objfile/genelf.h"

namespace {

// Builds the seed images: both classes and byte orders, with symbols, an
// extension-index table and a barrier-test section.
std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            ElfBuilder b;
            b.bits = bits;
            b.big = big;
            b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(64, 0xE1));
            b.add(".data", 1, 3, 0x9000, {1, 2, 3, 4, 5, 6, 7, 8});
            b.add(".bss", 8, 3, 0x9008, {}, 0x100);
            b.add(".qvxbarriertest1", 1, 3, 0xA000, {0, 0, 0, 0});
            b.add_symbols({{"main", 0x8000, 16, 0x12, 1},
                           {"data", 0x9000, 8, 0x11, 2},
                           {"__TID_x", 0x9000, 0, 0x11, 2},
                           {"weak", 0, 0, 0x20, 0}});
            seeds.push_back(b.build());
        }
    }
    return seeds;
}

// One pass of every reader over the file, releasing what each returns.
void ReadEverything(FILE *f, const char *path)
{
    int32_t cls = GetElfClass(f, 0, path);
    if (cls == 32 || cls == 64) {
        ElfXHeader *x = genelf_readXheader(f, 0, nullptr, cls);
        if (x) {
            if (Elf64_Phdr *p = genelf_readprogheaders(f, nullptr, x->e_phnum, x->e_phoff,
                                                      x->e_phentsize, cls))
                gen_free_hook(p);
            Elf64_Shdr *s = x->e_shnum ? genelf_readsectionheaders(f, nullptr, x->e_shnum,
                                                                    x->e_shoff, x->e_shentsize, cls)
                                       : nullptr;
            if (s) {
                uint32_t n = x->e_shnum < 64 ? x->e_shnum : 64;
                for (uint32_t i = 0; i < n; ++i) {
                    gen_free_hook(genelf_read_section_name_checked(f, x->e_shstrndx, s, x->e_shnum,
                                                                   i, 0));
                    if (s[i].sh_type == SHT_SYMTAB) {
                        uint64_t count = 0;
                        gen_free_hook(genelf_read_xsymbols(path, f, 0, nullptr, x, s, i, cls,
                                                           &count));
                    }
                }
                gen_free_hook(s);
            }
            gen_free_hook(x);
        }
    }
    std::rewind(f);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    if (FindElfSection(f, ".data", 0, &size, &data) == 0)
        std::free(data);
    std::rewind(f);
    gen_free_hook(genelf_find_section_header(f, ".bss"));
    std::rewind(f);
    Elf64_Sym *syms = nullptr;
    char *strings = nullptr;
    if (genelf_read_symtab_and_strtab(f, &syms, &strings)) {
        gen_free_hook(syms);
        gen_free_hook(strings);
    }
    std::rewind(f);
    uint64_t *offsets = nullptr;
    char *names = nullptr;
    uint8_t *flags = nullptr;
    if (elf_read_symbol_names(f, &offsets, &names, &size, 0xF, &flags)) {
        gen_free_hook(offsets);
        gen_free_hook(names);
        gen_free_hook(flags);
    }
    std::rewind(f);
    Elf64_Shdr *h = nullptr;
    if (genelf_read_shdrs_and_shstrtab(f, &h, &names)) {
        gen_free_hook(h);
        gen_free_hook(names);
    }
}

TEST(ElfFuzz, MutatedImagesAreReportedNeverCrash)
{
    const int kCases = 3000;
    TempFile file({});
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int32_t cell = 0;
        gen_exit_hook = ThrowingExit;
        gen_message_hook = QuietMessage;
        std::mt19937 rng(20240611);
        std::vector<std::vector<uint8_t>> seeds = Seeds();
        for (int i = 0; i < kCases; ++i) {
            std::vector<uint8_t> m = Mutate(seeds[i % seeds.size()], rng);
            if (!WriteCase(file.path, m))
                _exit(2);
            // Half the cases with the status cell, half through the fatal
            // path.
            genelf_set_error_status(i % 2 ? &cell : nullptr);
            FILE *in = std::fopen(file.path.c_str(), "rb");
            if (!in)
                _exit(2);
            try {
                ReadEverything(in, file.path.c_str());
            } catch (const FatalExit &) {
            }
            std::fclose(in);
        }
        _exit(0);
    }
    ExpectCleanChild(child);
}

}  // namespace
