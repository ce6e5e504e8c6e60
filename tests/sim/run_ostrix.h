// Runs the ostrix executable with a command line and collects its exit code,
// standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct RunResult {
    int exit_code = -1;     // -1 when the process did not exit normally
    std::string out;
    std::string err;
    long max_rss_kb = 0;    // peak resident memory of the process (and of
                            // the children it waited for), in kilobytes; a
                            // bounded run's alone
};

inline std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An address or value as the simulator's lines write it: 0x and lower-case
// hex digits.
inline std::string HexText(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The path of a program of tests/programs as the build makes it.
inline std::string ArmProgramPath(const std::string &name)
{
    return OSTRIX_ARM_PROGRAMS + "/" + name + ".elf";
}

// Where a section of a test program lies: [start, end).
struct SectionBounds {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Each section of a test program as its section table says it:
// each(name, flags, bounds), the name "" where it lies outside the file. The
// programs are 32-bit little-endian ELF files.
template <class Each>
void ForEachArmSection(const std::string &path, Each each)
{
    const std::string file = ReadWholeFile(path);
    // A little-endian word of the file; 0 past its end.
    auto word = [&](uint64_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; i--)
            value = value << 8 | (at + i < file.size() ? uint8_t(file[at + i]) : 0);
        return value;
    };
    const uint32_t table = word(0x20, 4), entry = word(0x2E, 2), count = word(0x30, 2);
    auto field = [&](uint32_t section, uint32_t offset) {
        return word(uint64_t{table} + uint64_t{section} * entry + offset, 4);
    };
    const uint32_t names = field(word(0x32, 2), 0x10);
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t at = uint64_t{names} + field(i, 0);
        const std::string name = at < file.size() ? std::string(file.c_str() + at) : std::string();
        each(name, field(i, 0x08), SectionBounds{field(i, 0x0C), field(i, 0x0C) + field(i, 0x14)});
    }
}

// Where the named section of a test program lies, or {0, 0} when the file
// has no such section.
inline SectionBounds ArmProgramSection(const std::string &path, const std::string &name)
{
    SectionBounds found;
    bool seen = false;
    ForEachArmSection(path, [&](const std::string &n, uint32_t, SectionBounds bounds) {
        if (!seen && n == name) {
            found = bounds;
            seen = true;
        }
    });
    return found;
}

// The sections of a test program that take memory (SHF_ALLOC, not empty),
// lowest first.
inline std::vector<SectionBounds> ArmProgramImage(const std::string &path)
{
    std::vector<SectionBounds> image;
    ForEachArmSection(path, [&](const std::string &, uint32_t flags, SectionBounds bounds) {
        if ((flags & 2) && bounds.end != bounds.start)
            image.push_back(bounds);
    });
    std::sort(image.begin(), image.end(),
              [](const SectionBounds &a, const SectionBounds &b) { return a.start < b.start; });
    return image;
}

// One build of a test program, with a processor model that runs it.
struct ArmProgramBuild {
    const char *program;
    const char *cpu;
};

// Whether text holds part (a line of a run's output, say).
inline bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The lines of text that begin with prefix, the prefix left out.
inline std::vector<std::string> LinesStarting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            found.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
        at = end + 1;
    }
    return found;
}

// The stack-usage validator's errors in a run's stderr, one a line.
inline std::vector<std::string> ValidatorErrors(const std::string &err)
{
    return LinesStarting(err, "dremixval: error: ");
}

// argv0 replaces the program word (the executable's path by default); exe
// names the file run (a link to ostrix under another name, for instance).
inline RunResult RunOstrix(const std::vector<std::string> &args, const std::string &exe = OSTRIX_EXE,
                           const std::vector<std::string> &env = {})
{
    char dir_template[] = "/tmp/ostrix_run_XXXXXX";
    RunResult result;
    if (!mkdtemp(dir_template))
        return result;
    std::string dir = dir_template;
    std::string out_path = dir + "/out", err_path = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // Run inside the scratch directory so that files the run makes stay there.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const auto &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), env.empty() ? environ : envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.out = ReadWholeFile(out_path);
    result.err = ReadWholeFile(err_path);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

// A copy of the simulator (exe: the built one) as `ostrix` in a new
// directory of its own, so that its switch file is that directory's
// `ostrix.gsw`; the directory, or an empty path when it could not be made.
// The caller removes it.
inline std::filesystem::path
OstrixCopyInOwnDirectory(const std::filesystem::path &exe = OSTRIX_EXE)
{
    char dir_template[] = "/tmp/ostrix_copy_XXXXXX";
    if (!mkdtemp(dir_template))
        return {};
    const std::filesystem::path dir = dir_template;
    std::error_code ec;
    std::filesystem::copy_file(exe, dir / "ostrix", ec);
    if (ec) {
        std::filesystem::remove_all(dir, ec);
        return {};
    }
    return dir;
}

// While it lives, ostrix runs go without the sanitizer build's leak check at
// exit: a run that measures peak memory would count the check's own scan of
// the heap. The check is left on everywhere else.
class NoLeakCheckAtExit {
public:
    NoLeakCheckAtExit()
    {
        const char *options = getenv("ASAN_OPTIONS");
        had_ = options != nullptr;
        if (had_)
            saved_ = options;
        setenv("ASAN_OPTIONS", (had_ ? saved_ + ":" : std::string()).append("detect_leaks=0").c_str(), 1);
    }
    ~NoLeakCheckAtExit()
    {
        if (had_)
            setenv("ASAN_OPTIONS", saved_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    NoLeakCheckAtExit(const NoLeakCheckAtExit &) = delete;
    NoLeakCheckAtExit &operator=(const NoLeakCheckAtExit &) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

// The same run bounded by timeout(1): a run still going after `seconds` is
// ended, with exit code 124 (137 when it ignored the first signal). It runs
// under peak_rss, so that max_rss_kb is the run's own peak and not the test
// process's, which a child forked from it starts with.
inline RunResult RunOstrixBounded(const std::vector<std::string> &args, const char *seconds = "30",
                                  const std::string &exe = OSTRIX_EXE)
{
    char peak_template[] = "/tmp/ostrix_peak_XXXXXX";
    const int peak_fd = mkstemp(peak_template);
    if (peak_fd < 0)
        return RunResult{};
    close(peak_fd);
    std::vector<std::string> bounded = {peak_template, "/usr/bin/timeout", "-k", "5", seconds, exe};
    bounded.insert(bounded.end(), args.begin(), args.end());
    RunResult result = RunOstrix(bounded, PEAK_RSS_EXE);
    result.max_rss_kb = std::atol(ReadWholeFile(peak_template).c_str());
    unlink(peak_template);
    return result;
}
