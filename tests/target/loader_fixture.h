// A memory fixture with the loader's state put back around each test, a
// fake processor that records what the load asks of it, and helpers to
// load built images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/message_capture.h"
#include "target_messages.h"
#include "memory_fixture.h"
#include "objfile/elf_builder.h"
#include "objfile/volcheck.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "target/loader.h"
#include "target/objtable.h"
#include "target/progload.h"
#include "target/simmemory.h"

// The bytes of a file (none when it cannot be read).
inline std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One program header as the tests write it.
struct SegmentHeader {
    // The fields are the ones the tests vary; WithSegments writes the flags as 7 and the alignment
    // as 4 for each entry, in either class.
    uint32_t type;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
};

// The builder's image with its program header table replaced by segments,
// written at the end of the file; entsize 0 is the class's own size.
inline std::vector<uint8_t> WithSegments(const ElfBuilder &b, std::vector<uint8_t> image,
                                         const std::vector<SegmentHeader> &segments,
                                         uint16_t entsize = 0)
{
    const bool b64 = b.bits == 64;
    const uint16_t own = b64 ? 56 : 32;
    // Rounds the end of the image up to a multiple of 8 with zeros, so a 0x1235-byte image puts
    // the table at 0x1238. Appending moves nothing already in the file, so the builder's section
    // offsets stay valid in the segments.
    image.resize((image.size() + 7) & ~size_t{7}, 0);
    const uint64_t table = image.size();
    for (const SegmentHeader &s : segments) {
        std::vector<uint8_t> e;
        // The two classes order an entry differently: the 64-bit one has its flags right after the
        // type, the 32-bit one after memsz, hence the two exclusive writes of 7.
        b.put(e, s.type, 4);
        if (b64)
            b.put(e, 7, 4);  // p_flags
        b.word(e, s.offset);
        b.word(e, s.vaddr);
        b.word(e, s.paddr);
        b.word(e, s.filesz);
        b.word(e, s.memsz);
        if (!b64)
            b.put(e, 7, 4);
        b.word(e, 4);
        // An entsize other than the class's own pads or cuts the finished entry: 40 on a 32-bit
        // image gives 32 real bytes and 8 zeros.
        e.resize(entsize ? entsize : own, 0);
        image.insert(image.end(), e.begin(), e.end());
    }
    // Overwrites n bytes in place, in the builder's byte order; the field must already lie inside
    // the image, as nothing here grows it.
    auto patch = [&](size_t at, uint64_t value, int n) {
        std::vector<uint8_t> bytes;
        b.put(bytes, value, n);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
    };
    patch(b64 ? 0x20 : 0x1C, table, b64 ? 8 : 4);  // e_phoff
    // e_phentsize and then e_phnum, both two bytes wide, so the header records the table exactly
    // as it was written above.
    patch(b64 ? 0x36 : 0x2A, entsize ? entsize : own, 2);
    patch(b64 ? 0x38 : 0x2C, segments.size(), 2);
    return image;
}

// The processor hooks are lambdas without captures, so they reach the running test through
// current() and leave what they were given in its public fields, which a test can check after the
// load.
class LoaderTest : public MemoryFixture {
public:
    static std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        // Arithmetic wraps at 256: seed 3 gives 3, 10, 17 and so on, and the sequence repeats
        // every 256 bytes. Different seeds tell sections apart.
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }

protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        // The four globals are saved before anything below changes them, since TearDown puts these
        // copies back for the next test.
        saved_loader_ = sim_loader;
        saved_settings_ = arm_processor_settings;
        saved_processor_ = loader_processor_ops;
        saved_neighbours_ = loader_neighbours;
        sim_loader = SimLoaderValues{};
        // Has to follow the reset above, which would otherwise overwrite it.
        sim_loader.decode_cache_base = ~0ull;
        arm_processor_settings = {-1, 0, 0, 0};
        sim_state.byte_order = 0;
        sim_state.byte_order_fixed = false;
        sim_state.target_name = "ARM";
        sim_state.arch_kind = 24;
        sim_state.section_load_hook = nullptr;
        sim_state.pre_load_hook = nullptr;
        sim_state.syscall_entry_present = false;
        sim_state.rom_syscall_entry_present = false;
        sim_state.debugger_connected = false;
        sim_state.opts = SimOptionFlags{};
        ClearBreakpointList();
        voltags_present = volregions_present = barriertests_present = false;
        current() = this;
        // Counts the calls and takes the start address and Thumb flag as they stand at the moment
        // of the call.
        loader_processor_ops.SelectProcessorType = [] {
            current()->selected++;
            current()->start = ProgramStartAddress(&current()->thumb);
        };
        loader_processor_ops.CpuVariantLoadHook = nullptr;
        arm_core.GetStackPointer = [](uint32_t, uint32_t *sp) {
            *sp = current()->sp;
            return 1;
        };
        arm_core.SetStackPointer = [](uint32_t, uint64_t value) {
            current()->sp = static_cast<uint32_t>(value);
            // Gives the stack memory from the page holding the new pointer up to 0x80000000:
            // 0x7FFFE010 allocates the pages at 0x7FFFE000 and 0x7FFFF000, while 0x80000000 itself
            // allocates none.
            for (uint64_t a = value & ~0xFFFull; a < 0x80000000ull; a += 0x1000)
                GetOrAllocatePage(static_cast<uint32_t>(a));
            return 1;
        };
        arm_core.SetArgRegisters = [](uint32_t a, uint32_t b, uint32_t c) {
            current()->regs[0] = a;
            current()->regs[1] = b;
            current()->regs[2] = c;
        };
    }

    void TearDown() override
    {
        MarkNoObjectFileOpen();
        ClearBreakpointList();
        barriertest_clear();
        volregion_clear();
        voltag_clear();
        voltags_present = volregions_present = barriertests_present = false;
        sim_loader = saved_loader_;
        arm_processor_settings = saved_settings_;
        loader_processor_ops = saved_processor_;
        loader_neighbours = saved_neighbours_;
        // Load and LoadPath set this name through gen_strassign, so it is released here before the
        // base fixture is torn down.
        gen_free_and_clear(&sim_process.program_name);
        MemoryFixture::TearDown();
    }

    // Returned by reference so that SetUp can assign it; the pointer is meaningful only while that
    // test's fixture is alive.
    static LoaderTest *&current()
    {
        static LoaderTest *t = nullptr;
        return t;
    }

    // Writes the image to a file and loads it as the main program.
    int32_t Load(const std::vector<uint8_t> &image)
    {
        // The file object is kept until the fixture goes, not just until the load returns, because
        // pages loaded on demand are read from the file later.
        files_.emplace_back(std::make_unique<TempFile>(image));
        return LoadPath(files_.back()->path);
    }
    int32_t LoadPath(const std::string &path)
    {
        gen_strassign(&sim_process.program_name, path.c_str());
        return LoadProgram(path.c_str(), 0);
    }

    // Loading the image as the main program ends the process with status
    // 1, with standard error matching message.
    static void ExpectLoadEndsRun(const std::vector<uint8_t> &image, const char *message)
    {
        TempFile file(image);
        // The statement runs in a child process, so the load's changes to globals do not reach
        // this test. A load that returns reaches exit(0), which fails the expected status of 1.
        EXPECT_EXIT(
            {
                gen_strassign(&sim_process.program_name, file.path.c_str());
                LoadProgram(file.path.c_str(), 0);
                std::exit(0);
            },
            testing::ExitedWithCode(1), message);
    }

    // Simulated bytes, or empty when a page is missing.
    static std::vector<uint8_t> Bytes(uint64_t address, size_t n)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) {
            uint64_t a = address + i;
            // The page is looked up anew for each byte, so a range may cross page boundaries; one
            // missing page discards the bytes gathered so far. A page still waiting to be loaded
            // on demand counts as missing.
            uint8_t *data = FindPageData(a & ~0xFFFull);
            if (!data)
                return {};
            out.push_back(data[a & 0xFFF]);
        }
        return out;
    }

    // The program's image as the loader recorded it: [start, end) of each
    // section, lowest first.
    static std::vector<std::pair<uint64_t, uint64_t>> ImageExtents()
    {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const ImageSection &s : ImageSections())
            out.emplace_back(s.start, s.end);
        // Pairs sort by start and then by end; equal extents are kept, so a test can count how
        // often a range was recorded.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Calls of SelectProcessorType since the fixture was built.
    int selected = 0;
    uint32_t start = 0;
    bool thumb = false;
    // The simulated stack pointer, read and written by the arm_core hooks; it begins at the limit
    // where SetStackPointer stops allocating pages.
    uint32_t sp = 0x80000000u;
    // The three values of the latest SetArgRegisters call, zero before the first.
    uint32_t regs[3] = {};
    std::vector<std::unique_ptr<TempFile>> files_;

private:
    SimLoaderValues saved_loader_;
    ArmProcessorSettings saved_settings_;
    LoaderProcessorOps saved_processor_;
    LoaderNeighbourOps saved_neighbours_;
};
