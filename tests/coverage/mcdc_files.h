// Hand-made MC/DC executables and dump files for the reader tests: an ELF
// image carrying .qvmcdca, .qvmcdcsa, .qvdcz and .qvmcdcz as an
// instrumented build lays them out, written into a scratch directory
// beside its dump files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "objfile/elf_builder.h"
#include "objfile/fuzz_mutate.h"

struct McdcExecutable {
    bool big = false;
    std::vector<uint32_t> positions;  // .qvmcdca words
    std::string codes;                // .qvmcdcsa bytes
    uint32_t dcz_words = 1;           // section sizes, in words
    uint32_t mcdcz_words = 1;
    bool has_mcdca = true, has_mcdcsa = true, has_dcz = true, has_mcdcz = true;

    std::vector<uint8_t> Words(const std::vector<uint32_t> &words) const
    {
        ElfBuilder b;
        b.big = big;
        std::vector<uint8_t> out;
        for (uint32_t w : words)
            b.put(out, w, 4);
        return out;
    }

    std::vector<uint8_t> Build() const
    {
        ElfBuilder b;
        b.big = big;
        b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(8, 0));
        if (has_mcdca)
            b.add(".qvmcdca", 1, 2, 0x9000, Words(positions));
        if (has_mcdcsa)
            b.add(".qvmcdcsa", 1, 2, 0xA000, std::vector<uint8_t>(codes.begin(), codes.end()));
        if (has_dcz)
            b.add(".qvdcz", 1, 3, 0xB000, std::vector<uint8_t>(4 * dcz_words, 0));
        if (has_mcdcz)
            b.add(".qvmcdcz", 1, 3, 0xB100, std::vector<uint8_t>(4 * mcdcz_words, 0));
        return b.build();
    }
};

// A scratch directory, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        char templ[] = "/tmp/ostrix_mcdc_XXXXXX";
        path = mkdtemp(templ) ? templ : "/tmp";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        const std::string full = path + "/" + name;
        WriteCase(full, bytes);
        return full;
    }
};
