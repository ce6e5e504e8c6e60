// The main of every test suite.
//
// Run by hand it is GoogleTest's own main: every flag works as usual.
//
// ctest runs a suite as a few shards, `test_X --each_in_fork=K/N`: the
// shard's cases (every N-th, from the K-th, in declaration order) each run in
// a child forked from this process before any case ran. A case sees a fresh
// process, as it did when ctest started one per case, without paying for
// starting one: a sanitizer-built test executable spends about half a second
// loading, relocating and registering its globals, longer than most cases
// run. The child ends as a process would (leak check included); a case still
// running after the time limit is killed with its process group. A case's
// output is shown when it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Seconds one case may run, sized for a busy two-core machine.
constexpr int kCaseSeconds = 300;

struct Shard {
    int index = 0;
    int count = 1;
};

bool ParseShard(const char *text, Shard &shard)
{
    int k = 0, n = 0;
    char tail = 0;
    if (std::sscanf(text, "%d/%d%c", &k, &n, &tail) != 2 || n < 1 || k < 0 || k >= n)
        return false;
    shard.index = k;
    shard.count = n;
    return true;
}

std::vector<std::string> ShardCases(const Shard &shard)
{
    std::vector<std::string> names;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    int position = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &info = *suite.GetTestInfo(t);
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (name.find("DISABLED_") != std::string::npos)
                continue;
            if (position++ % shard.count == shard.index)
                names.push_back(name);
        }
    }
    return names;
}

// Waits for the child, killing its process group once the limit has passed.
// Returns the wait status.
int WaitBounded(pid_t child, const std::string &name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCaseSeconds);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "[  TIMEOUT ] %s still running after %d s: killed\n", name.c_str(), kCaseSeconds);
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
    }
}

// An unnamed scratch file for a case's output.
int OutputFile()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ostrix_case_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0)
        unlink(path.c_str());
    return fd;
}

void ShowOutput(int fd)
{
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
}

int RunEachInFork(const Shard &shard)
{
    const std::vector<std::string> names = ShardCases(shard);
    std::vector<std::string> failed;
    for (const std::string &name : names) {
        // Nothing buffered may reach the child's output.
        std::fflush(nullptr);
        int output = OutputFile();
        pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            // Its own process group, so that a case that times out is ended
            // with whatever it started.
            setpgid(0, 0);
            if (output >= 0) {
                dup2(output, 1);
                dup2(output, 2);
                close(output);
            }
            GTEST_FLAG_SET(filter, name);
            std::exit(RUN_ALL_TESTS());
        }
        setpgid(child, child);
        int status = WaitBounded(child, name);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            if (output >= 0)
                ShowOutput(output);
            if (WIFSIGNALED(status))
                std::printf("[  FAILED  ] %s ended by signal %d\n", name.c_str(), WTERMSIG(status));
            else if (WIFEXITED(status))
                std::printf("[  FAILED  ] %s exit status %d\n", name.c_str(), WEXITSTATUS(status));
            failed.push_back(name);
        }
        if (output >= 0)
            close(output);
    }
    std::printf("[==========] shard %d/%d: %zu cases, %zu failed\n", shard.index, shard.count, names.size(),
                failed.size());
    for (const std::string &name : failed)
        std::printf("[  FAILED  ] %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // The shard option is ours: take it out before GoogleTest sees the
    // arguments (a death test's child is started with them).
    Shard shard;
    bool each_in_fork = false;
    std::vector<char *> args;
    const char kOption[] = "--each_in_fork=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kOption, sizeof kOption - 1) == 0) {
            if (!ParseShard(argv[i] + sizeof kOption - 1, shard)) {
                std::fprintf(stderr, "%s: %s: expected K/N with 0 <= K < N\n", argv[0], argv[i]);
                return 2;
            }
            each_in_fork = true;
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    testing::InitGoogleTest(&count, args.data());
    if (each_in_fork)
        return RunEachInFork(shard);
    return RUN_ALL_TESTS();
}
