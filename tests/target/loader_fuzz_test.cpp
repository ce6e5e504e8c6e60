// Seeded mutation of ARM executables through the whole load: each damaged
// file must load or be refused with exit status 1 (or 0 when the damage was
// harmless); no case may end by a signal, a sanitizer report or a panic,
// except the panic that corrupt volatile-check contents are meant to give.
// Each case runs in a child process, as a refused load ends it.
#include "loader_fixture.h"

#include "base/genexit.h"

#include <fcntl.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace {

std::vector<std::vector<uint8_t>> Seeds(bool volatile_info)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            ElfBuilder b;
            b.bits = bits;
            b.big = big;
            b.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x80, 1));
            b.add(".rodata", 1, 2, 0x8080, LoaderTest::Pattern(0x20, 2));
            b.add(".init_array", 14, 3, 0x9000, LoaderTest::Pattern(8, 3));
            b.add(".data", 1, 3, 0x9008, LoaderTest::Pattern(0x18, 4));
            b.add(".bss", 8, 3, 0x9020, {}, 0x40);
            b.add(".syscall", 1, 6, 0x8100, LoaderTest::Pattern(4, 5));
            b.add(".stack", 8, 3, 0x70000, {}, 0x1000);
            b.add(".qvxbarriertestA", 1, 3, 0xA000, LoaderTest::Pattern(8, 6));
            if (volatile_info)
                b.add(".qvxvolinfo", 1, 0, 0, {1, 0, 0, 0, 4, 0, 0, 0, 0, 0x80, 0, 0});
            b.add_symbols({{"main", 0x8000, 16, 0x12, 1}});
            seeds.push_back(b.build());
        }
    }
    return seeds;
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t> &seed, std::mt19937 &rng)
{
    std::vector<uint8_t> m = seed;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    static const uint32_t kWords[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                      0xFFFFFFF0, 40, 52, 64, 0x1000, 0x8000};
    int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) {
        switch (pick(4)) {
        case 0:
            m[pick(m.size())] ^= static_cast<uint8_t>(1 + pick(255));
            break;
        case 1: {
            size_t at = pick(3) == 0 ? pick(64) : m.size() - 1 - pick(m.size() / 3 + 1);
            uint32_t w = kWords[pick(sizeof kWords / sizeof kWords[0])];
            for (int k = 0; k < 4 && at + k < m.size(); ++k)
                m[at + k] = static_cast<uint8_t>(w >> (8 * k));
            break;
        }
        case 2:
            m.resize(1 + pick(m.size()));
            break;
        default:
            m[pick(m.size())] = static_cast<uint8_t>(rng());
            break;
        }
    }
    return m;
}

// Zero-filled sections may legitimately ask for gigabytes of simulated
// memory; such cases are valid but too big for a quick test.
bool AsksForHugeMemory(const std::string &path)
{
    int32_t cell = 0;
    genelf_set_error_status(&cell);
    bool huge = false;
    FILE *f = std::fopen(path.c_str(), "rb");
    int32_t cls = f ? GetElfClass(f, 0, path.c_str()) : -1;
    ElfXHeader x;
    if ((cls == 32 || cls == 64) && genelf_readXheader(f, 0, &x, cls) && x.e_shoff) {
        uint32_t n = x.e_shnum < 64 ? x.e_shnum : 64;
        if (Elf64_Shdr *s = genelf_readsectionheaders(f, nullptr, n, x.e_shoff, x.e_shentsize, cls)) {
            for (uint32_t i = 0; i < n; ++i)
                huge |= (s[i].sh_flags & SHF_ALLOC) && s[i].sh_size > (16u << 20);
            gen_free_hook(s);
        }
    }
    if (f)
        std::fclose(f);
    genelf_set_error_status(nullptr);
    return huge;
}

struct RefusedLoad {};

void ThrowingExit(int32_t)
{
    throw RefusedLoad{};
}

void QuietMessage(uint32_t, const char *, va_list) {}

// Leaves at once with the status, as the load's own exit paths would, but
// without the at-exit work (and the leak check of a sanitizer build, which
// would report what a refused load legitimately leaves behind).
void PlainExit(int32_t code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// A sanitizer report in a child must not pass for a refused load.
#if defined(__SANITIZE_ADDRESS__)
void OnSanitizerReport(void)
{
    _exit(86);
}

void WatchSanitizer(void)
{
    __sanitizer_set_death_callback(OnSanitizerReport);
}
#else
void WatchSanitizer(void) {}
#endif

// Most cases run in one child whose exit hook turns each refusal into an
// exception, so that the next case can follow without a process of its own.
TEST_F(LoaderTest, MutatedExecutablesLoadOrAreRefused)
{
    const int kCases = 2000;
    std::vector<std::vector<uint8_t>> seeds = Seeds(false);
    TempFile file({});
    TempFile counts({});
    SetDebugFlag(75, true);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        WatchSanitizer();
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        gen_exit_hook = ThrowingExit;
        gen_message_hook = QuietMessage;
        std::mt19937 rng(7130);
        int loaded = 0, refused = 0, skipped = 0;
        for (int i = 0; i < kCases; ++i) {
            std::vector<uint8_t> m = Mutate(seeds[i % seeds.size()], rng);
            FILE *out = std::fopen(file.path.c_str(), "wb");
            std::fwrite(m.data(), 1, m.size(), out);
            std::fclose(out);
            if (AsksForHugeMemory(file.path)) {
                ++skipped;
                continue;
            }
            FreeProcess(SIM_PROCESS_ID);
            AllocateProcess(SIM_PROCESS_ID);
            gen_strassign(&sim_process.program_name, file.path.c_str());
            int32_t r = 0;
            try {
                r = LoadProgram(file.path.c_str(), 0);
            } catch (const RefusedLoad &) {
            }
            (r == 1 ? loaded : refused)++;
        }
        FILE *c = std::fopen(counts.path.c_str(), "w");
        std::fprintf(c, "%d %d %d\n", loaded, refused, skipped);
        std::fclose(c);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    int loaded = 0, refused = 0, skipped = 0;
    FILE *c = std::fopen(counts.path.c_str(), "r");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(std::fscanf(c, "%d %d %d", &loaded, &refused, &skipped), 3);
    std::fclose(c);
    // The mutations reach both outcomes.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 500);
    EXPECT_LT(skipped, kCases / 10);
}

// Images with volatile-check contents, whose corruption is the panic by
// design: one child per case.
TEST_F(LoaderTest, MutatedVolatileSectionsPanicOrLoad)
{
    const int kCases = 80;
    std::mt19937 rng(9041);
    std::vector<std::vector<uint8_t>> seeds = Seeds(true);
    TempFile file({});
    TempFile errors({});
    int panics = 0;
    for (int i = 0; i < kCases; ++i) {
        std::vector<uint8_t> m = Mutate(seeds[i % seeds.size()], rng);
        FILE *out = std::fopen(file.path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(m.data(), 1, m.size(), out);
        std::fclose(out);
        if (AsksForHugeMemory(file.path))
            continue;
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            WatchSanitizer();
            int devnull = open("/dev/null", O_WRONLY);
            int err = open(errors.path.c_str(), O_WRONLY | O_TRUNC);
            dup2(devnull, 1);
            dup2(err, 2);
            gen_exit_hook = PlainExit;
            gen_strassign(&sim_process.program_name, file.path.c_str());
            int32_t r = LoadProgram(file.path.c_str(), 0);
            _exit(r == 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "case " << i << ": signal " << WTERMSIG(status);
        int code = WEXITSTATUS(status);
        if (code == 0 || code == 1)
            continue;
        std::ifstream in(errors.path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(code == 3 && text.find("sim:: panic: ") != std::string::npos &&
                    text.find(".qvxvol") != std::string::npos)
            << "case " << i << ": exit status " << code << ": " << text;
        ++panics;
    }
    EXPECT_GT(panics, 0);
}

}  // namespace
