// What the coverage-validation tests share: host ELF images with coverage
// sections and symbols, a validator made from one with hand-made debug
// information, target counters served from a map, and the text of the
// fatal message a call ends with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coverage/coverageval.h"
#include "coverage/mcdc_fixture.h"
#include "objfile/elf_builder.h"
#include "objfile/elf_reader.h"

enum : uint64_t { SHF_ALLOC_EXEC = 6, SHF_ALLOC_WRITE = 3 };

// An executable image: machine, class and byte order, a text section at
// 0x1000 and whatever coverage sections and symbols a test adds.
struct CovElf {
    ElfBuilder b;
    std::vector<ElfBuilder::Sym> symbols;

    explicit CovElf(uint16_t machine = 40, int bits = 32, bool big = false)
    {
        b.machine = machine;
        b.bits = bits;
        b.big = big;
        b.add(".text", 1, SHF_ALLOC_EXEC, 0x1000, std::vector<uint8_t>(0x100, 0));
    }
    // An address section of the coverage kind holding these entries.
    CovElf &addresses(const char *name, const std::vector<uint64_t> &entries)
    {
        std::vector<uint8_t> data;
        for (uint64_t e : entries)
            b.word(data, e);
        b.add(name, 1, 2, 0, data);
        return *this;
    }
    // A zero-initialised counter section of size bytes at address.
    CovElf &counters(const char *name, uint64_t address, uint64_t size)
    {
        b.add(name, 8, SHF_ALLOC_WRITE, address, {}, size);
        return *this;
    }
    CovElf &section(const char *name, std::vector<uint8_t> data)
    {
        b.add(name, 1, 2, 0, std::move(data));
        return *this;
    }
    // A function symbol in the text section (section index 1).
    CovElf &function(const std::string &name, uint64_t value, uint64_t size)
    {
        symbols.push_back({name, value, size, 0x12, 1});
        return *this;
    }
    CovElf &object(const std::string &name, uint64_t value)
    {
        symbols.push_back({name, value, 0, 0x10, 1});
        return *this;
    }
    std::vector<uint8_t> build()
    {
        if (!symbols.empty())
            b.add_symbols(symbols);
        return b.build();
    }
};

// An image written to a file and opened by the ELF reader.
struct OpenElf {
    TempFile file;
    std::unique_ptr<elf_reader> reader;
    explicit OpenElf(CovElf &elf) : file(elf.build(), "ostrix_covval")
    {
        int32_t error = 0;
        reader.reset(elf_reader_open(file.path.c_str(), &error));
    }
};

// The fatal message that fn ends with, or "" when it returns.
inline std::string FatalOf(const std::function<void()> &fn)
{
    ThrowOnFatal fatal;
    MessageCapture capture;
    try {
        fn();
    } catch (const FatalExit &) {
        return capture.all().empty() ? "?" : capture.all().back().second;
    }
    return "";
}

// The validator of an image with these procedures (begin -> size) and data
// regions, installed as the current one. Removed with the object.
struct ValidatorOf {
    OpenElf elf;
    ValidatorOf(CovElf &image, const std::map<uint64_t, uint64_t> &functions, uint64_t text_offset = 0,
                uint64_t data_offset = 0, const std::map<uint64_t, InstrRecord> &regions = {})
        : elf(image)
    {
        CoverageDebugInfo info;
        info.functions = functions;
        info.data_regions = regions;
        coverageval_init_from(elf.reader.get(), elf.file.path.c_str(), info, text_offset, data_offset);
    }
    ~ValidatorOf()
    {
        delete coverageval_validator;
        coverageval_validator = nullptr;
    }
    CoverageValidator &operator*() const { return *coverageval_validator; }
    CoverageValidator *operator->() const { return coverageval_validator; }
};

// Target counters by address: 8-bit and 32-bit reads from a map (unset
// addresses read 0).
struct FakeCounters {
    static std::map<uint64_t, uint32_t> &memory()
    {
        static std::map<uint64_t, uint32_t> m;
        return m;
    }
    static uint8_t read8(uint64_t a) { return static_cast<uint8_t>(memory()[a]); }
    static uint32_t read32(uint64_t a) { return memory()[a]; }
};
