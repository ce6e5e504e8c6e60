// Seeded random tables, cut short and damaged, through the readers of the
// program file's ".qvpepatch" and ".qvxsafeaddr" sections: well-formed
// tables read back as written; damaged ones never read outside what they
// hold (the sanitizers watch every buffer at its exact size) and either load
// or stop with a clear message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "objfile/elf_builder.h"
#include "stackuse/pepatch.h"
#include "stackuse/safeaddrval.h"
#include "symtab/st_testdir.h"
#include "testmain/in_child.h"
#include "utility/ut_ptrtable.h"

namespace {

void Quiet(uint32_t, const char *, va_list) {}

// A child ends at once: the leak check at a normal exit costs more than
// the whole load.
void ChildExit(int32_t code)
{
    std::fflush(stderr);
    _exit(code);
}

// The hook silenced for one scope.
class QuietMessages {
public:
    QuietMessages() : saved_(gen_message_hook) { gen_message_hook = Quiet; }
    ~QuietMessages() { gen_message_hook = saved_; }

private:
    gen_message_fn saved_;
};

// How a child process that ran body ended, with what it wrote on standard
// error. A child that hangs is ended by its alarm.
struct Outcome {
    bool exited;
    int code;
    std::string err;
};

Outcome InChild(const std::function<void()> &body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0)
        return {false, -1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        alarm(30);
        gen_message_hook = DOMESSAGE;
        gen_exit_hook = ChildExit;
        body();
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string err;
    const int status = ostrix_test::CollectChild(fds[0], pid, &err);
    if (WIFEXITED(status))
        return {true, WEXITSTATUS(status), err};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1, err};
}

// Loaded (0), or stopped (1) with a fatal message (containing text when
// given); never a sanitizer report of a bad access, never a signal.
void ExpectLoadedOrStopped(const char *text, const Outcome &o)
{
    EXPECT_TRUE(o.exited) << "signal " << o.code << "\n" << o.err;
    const bool stopped = o.code == 1 && o.err.find("fatal: ") != std::string::npos &&
                         (!text || o.err.find(text) != std::string::npos);
    EXPECT_TRUE(o.code == 0 || stopped) << o.code << "\n" << o.err;
    EXPECT_EQ(std::string::npos, o.err.find("ERROR: AddressSanitizer")) << o.err;
    EXPECT_EQ(std::string::npos, o.err.find("runtime error")) << o.err;
}

// A copy in a block of exactly its size, so that a read past it is caught.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t> &bytes, size_t n)
{
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::copy(bytes.begin(), bytes.begin() + long(n), p.get());
    return p;
}

void Put(std::vector<uint8_t> &out, uint64_t value, int n, bool big)
{
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(value >> (8 * (big ? n - 1 - i : i))));
}

// ---------------------------------------------------------------------------
// Patch tables.

struct PatchSection {
    std::vector<uint8_t> bytes;
    std::vector<PatchEntry> entries;  // what a reader must find
};

PatchSection RandomPatchSection(std::mt19937 &rng, int word, bool big)
{
    PatchSection s;
    Put(s.bytes, 1 + rng() % 3, word, big);
    const int records = int(rng() % 12);
    for (int r = 0; r < records; ++r) {
        static const uint8_t kinds[] = {1, 2, 5, 10, 11, 3};
        const uint8_t kind = kinds[rng() % 6];
        const uint16_t flags = (rng() % 3 == 0) ? 8 : uint16_t(rng() % 8);
        const uint8_t length = uint8_t(rng() % 12);
        const uint64_t address = word == 8 ? (uint64_t(rng()) << 32 | rng()) : rng();
        Put(s.bytes, address, word, big);
        Put(s.bytes, flags, 2, big);
        s.bytes.push_back(kind);
        s.bytes.push_back(length);
        size_t data = 0;
        if (kind == 11) {
            data = 8;
        } else if (kind == 5) {
            data = 0;
        } else if (flags & 8) {
            const uint32_t n = rng() % 10;
            Put(s.bytes, n, 4, big);
            data = n;
        } else {
            data = size_t(length) * 2;
        }
        for (size_t i = 0; i < data; ++i)
            s.bytes.push_back(uint8_t(rng()));
        while (s.bytes.size() % size_t(word))
            s.bytes.push_back(0);
        s.entries.push_back({address, kind == 10 ? address : address + length, kind});
    }
    return s;
}

bool SameEntries(const std::vector<PatchEntry> &a, const std::vector<PatchEntry> &b, size_t n)
{
    if (a.size() < n || b.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].kind != b[i].kind)
            return false;
    return true;
}

// Whole sections read back as written; a section cut anywhere reads as a
// beginning of the whole one; damaged bytes read without going outside.
TEST(TableFuzz, PatchTableParseCutAndDamaged)
{
    QuietMessages quiet;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int word = rng() % 2 ? 8 : 4;
        const bool big = rng() % 2;
        const PatchSection s = RandomPatchSection(rng, word, big);

        PatchTable whole;
        auto all = Exact(s.bytes, s.bytes.size());
        ASSERT_TRUE(PatchTableParse(&whole, all.get(), s.bytes.size(), word, big));
        ASSERT_EQ(s.entries.size(), whole.entries.size());
        ASSERT_TRUE(SameEntries(s.entries, whole.entries, s.entries.size()));

        for (int cuts = 0; cuts < 8; ++cuts) {
            const size_t n = rng() % (s.bytes.size() + 1);
            auto part = Exact(s.bytes, n);
            PatchTable t;
            PatchTableParse(&t, part.get(), n, word, big);
            EXPECT_LE(t.entries.size(), whole.entries.size()) << "cut " << n;
            EXPECT_TRUE(SameEntries(t.entries, whole.entries, t.entries.size())) << "cut " << n;
        }

        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> bad = s.bytes;
            const int flips = 1 + int(rng() % 6);
            for (int i = 0; i < flips && !bad.empty(); ++i)
                bad[rng() % bad.size()] = uint8_t(rng());
            const size_t n = rng() % 4 ? bad.size() : rng() % (bad.size() + 1);
            auto part = Exact(bad, n);
            PatchTable t;
            PatchTableParse(&t, part.get(), n, word, big);
            // Every record takes at least a word and four bytes.
            EXPECT_LE(t.entries.size(), n / size_t(word + 4) + 1);
            for (const PatchEntry &e : t.entries) {
                if (e.end > e.start) {
                    const PatchEntry *found = PatchTableFind(&t, e.start);
                    ASSERT_NE(nullptr, found);
                    EXPECT_TRUE(found->start <= e.start && e.start < found->end);
                }
            }
            size_t walked = 0;
            for (const PatchEntry *e = t.entries.empty() ? nullptr : &t.entries[0]; e; e = PatchTableNext(&t, e))
                ++walked;
            EXPECT_EQ(t.entries.size(), walked);
        }
    }
}

// An ELF file of either class and byte order whose ".qvpepatch" section,
// or any byte of the file, is damaged, or the file cut short: the reader
// gives a table or stops with a message, and the undamaged file gives the
// written table.
TEST(TableFuzz, PatchTableReadDamagedFiles)
{
    QuietMessages quiet;
    const std::string dir = testing::TempDir();
    const std::string path = dir + "/tablefuzz_pepatch_" + std::to_string(getpid()) + ".elf";
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        ElfBuilder b;
        b.bits = rng() % 2 ? 64 : 32;
        b.big = rng() % 2;
        const PatchSection s = RandomPatchSection(rng, b.bits / 8, b.big);
        b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(64, 0));
        b.add(".qvpepatch", 1, 0, 0, s.bytes);
        const std::vector<uint8_t> image = b.build();
        const ElfBuilder::Section &sec = b.sections[1];
        // Rounds 1 to 4 change bytes of the section only; later ones any
        // byte of the file, or cut it, and the ELF reader may end the run
        // on a file cut inside its headers: those run in a child.
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> file = image;
            if (round > 0 && round <= 4 && !sec.data.empty()) {
                const int flips = 1 + int(rng() % 4);
                for (int i = 0; i < flips; ++i)
                    file[sec.offset + rng() % sec.data.size()] = uint8_t(rng());
            } else if (round > 4) {
                const int flips = 1 + int(rng() % 4);
                for (int i = 0; i < flips; ++i)
                    file[rng() % file.size()] = uint8_t(rng());
                if (rng() % 3 == 0)
                    file.resize(rng() % file.size());
            }
            FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
            if (round <= 4) {
                PatchTable *t = PatchTableRead(path.c_str());
                ASSERT_NE(nullptr, t);
                if (round == 0) {
                    EXPECT_EQ(s.entries.size(), t->entries.size());
                    EXPECT_TRUE(SameEntries(s.entries, t->entries, s.entries.size()));
                }
                PatchTableFree(t);
                continue;
            }
            ExpectLoadedOrStopped(nullptr, InChild([&] {
                PatchTable *t = PatchTableRead(path.c_str());
                if (!t)
                    std::abort();
                PatchTableFree(t);
            }));
        }
    }
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Safe-address tables.

struct SafeAddrGroups {
    std::vector<uint64_t> words;
    std::vector<std::pair<uint64_t, std::vector<uint32_t>>> groups;
};

SafeAddrGroups RandomGroups(std::mt19937 &rng, int width)
{
    const uint64_t ones = width == 64 ? ~uint64_t(0) : 0xFFFFFFFFu;
    SafeAddrGroups g;
    const int count = int(rng() % 6);
    for (int i = 0; i < count; ++i) {
        const uint64_t key = 0x8000 + 4 * uint64_t(i);  // distinct keys
        std::vector<uint32_t> regs;
        const int n = int(rng() % 5);
        for (int r = 0; r < n; ++r)
            regs.push_back(rng() % 40);
        g.words.push_back(key);
        for (uint32_t r : regs)
            g.words.push_back(r);
        g.words.push_back(ones);
        g.groups.push_back({key, regs});
    }
    return g;
}

std::vector<uint8_t> Bytes(const std::vector<uint64_t> &words, int width, bool big)
{
    std::vector<uint8_t> out;
    for (uint64_t w : words)
        Put(out, w, width / 8, big);
    return out;
}

void LoadTables(SafeAddrValTables *t, int width, bool swap, std::vector<uint8_t> &bytes, size_t n)
{
    auto block = Exact(bytes, n);
    if (width == 64)
        SafeAddrValLoadTable64(t, swap, block.get(), n);
    else
        SafeAddrValLoadTable32(t, swap, block.get(), n);
}

// Well-formed tables of either width, in host order or swapped, load as
// written; cut or damaged ones load or stop with the check, and never read
// outside the section.
TEST(TableFuzz, SafeAddrTablesCutAndDamaged)
{
    const bool hostBig = [] {
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        return first == 0;
    }();
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 104729);
        const int width = rng() % 2 ? 64 : 32;
        const bool swap = rng() % 2;
        const SafeAddrGroups g = RandomGroups(rng, width);
        std::vector<uint8_t> bytes = Bytes(g.words, width, swap != hostBig);

        SafeAddrValTables t;
        LoadTables(&t, width, swap, bytes, bytes.size());
        EXPECT_EQ(g.groups.size(), size_t(t.keyMap.count));
        for (const auto &group : g.groups) {
            auto *n = t.keyMap.find(group.first);
            ASSERT_NE(t.keyMap.end(), n);
            std::vector<uint32_t> got;
            for (const uint32_t *r = n->value; *r != 0xFFFFFFFFu; ++r)
                got.push_back(*r);
            EXPECT_EQ(group.second, got);
        }
        gen_free_hook(t.values);

        if (seed % 8 != 0)
            continue;  // children are slow: damage every eighth table
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> bad = Bytes(g.words, width, swap != hostBig);
            if (!bad.empty() && round % 2 == 0)
                bad[rng() % bad.size()] = uint8_t(rng());
            const size_t n = bad.empty() ? 0 : (round >= 2 ? rng() % bad.size() : bad.size());
            ExpectLoadedOrStopped("SafeAddrVal: check failed", InChild([&] {
                SafeAddrValTables c;
                LoadTables(&c, width, swap, bad, n);
            }));
        }
    }
}

class TableFuzzFiles : public StTempDirTest {};

// The validator's reader of the program file: damaged files of either
// class, with the section cut or its bytes changed, load or stop with a
// message (the table's check, or the ELF reader's on a cut file).
TEST_F(TableFuzzFiles, SafeAddrSectionInDamagedFiles)
{
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 31337);
        const int width = rng() % 2 ? 64 : 32;
        const SafeAddrGroups g = RandomGroups(rng, width);
        ElfBuilder b;
        b.bits = width;
        b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(64, 0));
        b.add(".qvxsafeaddr", 1, 0, 0, Bytes(g.words, width, false));
        std::vector<uint8_t> file = b.build();
        const int flips = int(rng() % 4);
        for (int i = 0; i < flips; ++i)
            file[rng() % file.size()] = uint8_t(rng());
        if (rng() % 3 == 0)
            file.resize(rng() % file.size());
        const std::string path = this->file("prog.elf");
        ASSERT_TRUE(WriteFile("prog.elf", file));
        SafeAddrHookRecord record = {};
        record.flags = 1;
        record.width = uint64_t(width);
        ExpectLoadedOrStopped(nullptr, InChild([&] {
            SafeAddrVal *v = SafeAddrValCreate(nullptr, &record, nullptr, path.c_str(), 0, 0x8000, 0x20000);
            SafeAddrValDestroy(v);
        }));
    }
}

}  // namespace
