// The shared half of every fuzz target (see fuzz_target.h).
#include "fuzz_target.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/genexit.h"
#include "base/genout.h"

namespace fuzz {

namespace {

void Drop(uint32_t, const char *, va_list) {}

[[noreturn]] void Throw(int32_t code)
{
    throw Exit{code};
}

struct Scratch {
    std::string path;
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrix_fuzz_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            path = name.data();
    }
    ~Scratch()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string &ScratchDir()
{
    static Scratch scratch;
    return scratch.path;
}

const std::string &InputFile(const uint8_t *data, size_t size, const char *suffix)
{
    static std::map<std::string, std::string> paths;
    static const std::string none;
    std::string &path = paths[suffix];
    if (path.empty())
        path = ScratchDir() + "/input" + suffix;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return none;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    return ok ? path : none;
}

std::string ReadAll(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

void Quiet()
{
    // OSTRIX_FUZZ_VERBOSE keeps the messages, to see why an input failed.
    static const bool verbose = std::getenv("OSTRIX_FUZZ_VERBOSE") != nullptr;
    if (!verbose)
        gen_message_hook = Drop;
}

namespace {

bool g_exited = false;
uint64_t g_inputs = 0;
uint64_t g_exits = 0;

void PrintExits()
{
    // What the unwound inputs left is not this run's leak either.
    g_exited = g_exits != 0;
    if (g_exits)
        std::fprintf(stderr, "fatal reports: %llu of %llu inputs\n",
                     static_cast<unsigned long long>(g_exits),
                     static_cast<unsigned long long>(g_inputs));
}

void KeepExitInput(const uint8_t *data, size_t size)
{
    const char *dir = std::getenv("OSTRIX_FUZZ_EXITS");
    if (!dir || !*dir || g_exits > 5)
        return;
    std::string path = std::string(dir) + "/exit-" + std::to_string(g_exits);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The descriptors open before the first input.
std::set<int> g_open;

std::set<int> OpenDescriptors()
{
    std::set<int> out;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        out.insert(std::atoi(entry.path().filename().c_str()));
    return out;
}

// What the unwound input left open (the process would have ended): closed,
// so that a long run does not run out of descriptors.
void CloseLeftOpen()
{
    for (int fd : OpenDescriptors())
        if (fd > 2 && !g_open.count(fd))
            close(fd);
}

}  // namespace

void RunGuarded(const uint8_t *data, size_t size, void (*body)(const uint8_t *, size_t))
{
    if (g_inputs++ == 0) {
        std::atexit(PrintExits);
        g_open = OpenDescriptors();
    }
    g_exited = false;
    gen_exit_fn saved = gen_exit_hook;
    gen_exit_hook = Throw;
    try {
        body(data, size);
    } catch (const Exit &) {
        g_exited = true;
        ++g_exits;
        KeepExitInput(data, size);
        CloseLeftOpen();
    }
    gen_exit_hook = saved;
}

}  // namespace fuzz

// The leak check after an input that a fatal report ended.
extern "C" int __lsan_is_turned_off()
{
    return fuzz::g_exited;
}

// "-write_seeds=DIR": the seeds as files seed_1, seed_2, ... in DIR, then
// the end of the process (libFuzzer passes its arguments here first).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static const char kOption[] = "-write_seeds=";
    for (int i = 1; i < *argc; ++i) {
        const char *arg = (*argv)[i];
        if (std::strncmp(arg, kOption, sizeof kOption - 1) != 0)
            continue;
        std::string dir = arg + sizeof kOption - 1;
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        int n = 0;
        for (const std::string &seed : FuzzSeeds()) {
            std::string path = dir + "/seed_" + std::to_string(++n);
            FILE *f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size()) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                std::exit(1);
            }
            std::fclose(f);
        }
        std::printf("%d seeds written to %s\n", n, dir.c_str());
        std::exit(0);
    }
    return 0;
}
