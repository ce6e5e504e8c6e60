// The main of every test suite.
//
// Run by hand it is GoogleTest's own main: every flag works as usual.
//
// ctest runs a suite as a few shards, `test_X --shard=K/N`: the shard's cases
// (every N-th, from the K-th, in declaration order) run one after another in
// a child forked from this process before any case ran. A case that
// crashes, ends the process or outlives its time limit ends that child: it
// is reported, and the cases after it go on in a new child (a case that
// times out is killed with its process group). A case's output is shown
// when it fails.
//
// The leak check at a child's exit covers all of its cases. When it finds
// a leak, those cases run again, each checked for leaks as it ends, to name
// the one that leaked (a leak also makes the death tests after it in the
// same child fail: their children find it at their exit).
//
// A child per case would give each case a process of its own, but under the
// sanitizers a forked child costs about a third of a CPU-second (the pages
// its fork copies, the unregistering of its globals, its leak check), more
// than most cases run: a shard took about three times the CPU time that way,
// and a leak check after every case would still cost a quarter more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define OSTRIX_CASE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define OSTRIX_CASE_LEAK_CHECK 1
#endif
#endif
#ifdef OSTRIX_CASE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds one case may run, sized for a busy two-core machine; the exit
// after a child's last case has as long.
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

std::string FullName(const testing::TestInfo &info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

std::vector<std::string> ShardCases(const Shard &shard)
{
    std::vector<std::string> names;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    int position = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string name = FullName(*suite.GetTestInfo(t));
            if (name.find("DISABLED_") != std::string::npos)
                continue;
            if (position++ % shard.count == shard.index)
                names.push_back(name);
        }
    }
    return names;
}

void WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Copies the scratch file's bytes from `from` to its end to fd.
void CopyOutput(int output, off_t from, int fd)
{
    char buffer[65536];
    for (ssize_t n; (n = pread(output, buffer, sizeof buffer, from)) > 0; from += n)
        WriteAll(fd, buffer, static_cast<size_t>(n));
}

// An unnamed scratch file for a child's output.
int OutputFile()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ostrix_case_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0)
        unlink(path.c_str());
    return fd;
}

// In the child, whose standard output and error write to the scratch file:
// GoogleTest's printer, behind a listener that copies a failed case's part
// of the file to the shard's output, and tells the parent on the pipe where
// the run is: "S <offset> <name>" when a case starts (its output starts at
// offset), "P <name>" or "F <name>" when it has passed or failed.
class CaseOutput : public testing::TestEventListener {
public:
    CaseOutput(testing::TestEventListener *printer, int output, int shown, int pipe, bool check_leaks)
        : printer_(printer), output_(output), shown_(shown), pipe_(pipe), check_leaks_(check_leaks)
    {
    }
    ~CaseOutput() override { delete printer_; }

    void OnTestProgramStart(const testing::UnitTest &unit) override { printer_->OnTestProgramStart(unit); }
    void OnTestIterationStart(const testing::UnitTest &unit, int iteration) override
    {
        printer_->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest &unit) override
    {
        printer_->OnEnvironmentsSetUpStart(unit);
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest &unit) override { printer_->OnEnvironmentsSetUpEnd(unit); }
    void OnTestSuiteStart(const testing::TestSuite &suite) override { printer_->OnTestSuiteStart(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseStart(const testing::TestCase &suite) override { printer_->OnTestCaseStart(suite); }
#endif
    void OnTestStart(const testing::TestInfo &info) override
    {
        std::fflush(nullptr);
        start_ = lseek(output_, 0, SEEK_END);
        Tell("S " + std::to_string(start_) + " " + FullName(info));
        printer_->OnTestStart(info);
    }
    void OnTestDisabled(const testing::TestInfo &info) override { printer_->OnTestDisabled(info); }
    void OnTestPartResult(const testing::TestPartResult &result) override { printer_->OnTestPartResult(result); }
    void OnTestEnd(const testing::TestInfo &info) override
    {
        printer_->OnTestEnd(info);
        const bool leaked = check_leaks_ && Leaked();
        std::fflush(nullptr);
        const bool failed = info.result()->Failed() || leaked;
        if (failed) {
            CopyOutput(output_, start_, shown_);
            any_failed_ = true;
        }
        Tell((failed ? "F " : "P ") + FullName(info));
        if (leaked) {
            // The leak would be reported again by every later check: the
            // cases after this one go on in a new child.
            std::fflush(nullptr);
            _exit(0);
        }
    }
    void OnTestSuiteEnd(const testing::TestSuite &suite) override { printer_->OnTestSuiteEnd(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseEnd(const testing::TestCase &suite) override { printer_->OnTestCaseEnd(suite); }
#endif
    void OnEnvironmentsTearDownStart(const testing::UnitTest &unit) override
    {
        printer_->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest &unit) override
    {
        printer_->OnEnvironmentsTearDownEnd(unit);
    }
    void OnTestIterationEnd(const testing::UnitTest &unit, int iteration) override
    {
        printer_->OnTestIterationEnd(unit, iteration);
    }
    void OnTestProgramEnd(const testing::UnitTest &unit) override { printer_->OnTestProgramEnd(unit); }

    bool AnyFailed() const { return any_failed_; }

private:
    static bool Leaked()
    {
#ifdef OSTRIX_CASE_LEAK_CHECK
        if (__lsan_do_recoverable_leak_check() != 0) {
            std::printf("[  FAILED  ] the case leaked memory (report above)\n");
            return true;
        }
#endif
        return false;
    }

    void Tell(const std::string &report)
    {
        const std::string line = report + "\n";
        WriteAll(pipe_, line.data(), line.size());
    }

    testing::TestEventListener *printer_;
    int output_;
    int shown_;
    int pipe_;
    bool check_leaks_;
    off_t start_ = 0;
    bool any_failed_ = false;
};

// Cases [first, end) of the shard's list; check_leaks: each case is checked
// for leaks as it ends.
struct Range {
    size_t first = 0;
    size_t end = 0;
    bool check_leaks = false;
};

// In the child: runs the range's cases, reporting to the pipe. It ends with
// status 0 unless something outside the cases failed.
[[noreturn]] void RunCases(const std::vector<std::string> &names, const Range &range, int output, int pipe)
{
    // Its own process group, so that a case that times out is ended with
    // whatever it started.
    setpgid(0, 0);
    const int shown = fcntl(1, F_DUPFD_CLOEXEC, 3);
    dup2(output, 1);
    dup2(output, 2);
    // Programs the cases start keep neither the pipe nor the shard's output.
    fcntl(pipe, F_SETFD, FD_CLOEXEC);
    fcntl(output, F_SETFD, FD_CLOEXEC);
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener *printer = listeners.Release(listeners.default_result_printer());
    CaseOutput *cases = new CaseOutput(printer, output, shown, pipe, range.check_leaks);
    listeners.Append(cases);
    std::string wanted;
    for (size_t i = range.first; i < range.end; ++i)
        wanted += (wanted.empty() ? "" : ":") + names[i];
    GTEST_FLAG_SET(filter, wanted);
    const bool failed = RUN_ALL_TESTS() != 0;
    std::exit(failed && !cases->AnyFailed() ? 1 : 0);
}

// What the parent saw of one child.
struct ChildRun {
    size_t next = 0;         // the first case the child did not end
    bool in_case = false;    // it had started case `next`
    off_t case_output = 0;   // where that case's output starts
    bool timed_out = false;
    int status = -1;
};

void AddFailure(std::vector<std::string> &failed, const std::string &name)
{
    if (std::find(failed.begin(), failed.end(), name) == failed.end())
        failed.push_back(name);
}

// Takes the complete report lines in `buffer`; true when there was one.
bool TakeReports(std::string &buffer, const std::vector<std::string> &names, size_t end, ChildRun &run,
                 std::vector<std::string> &failed)
{
    bool any = false;
    for (size_t eol; (eol = buffer.find('\n')) != std::string::npos; buffer.erase(0, eol + 1)) {
        any = true;
        const std::string line = buffer.substr(0, eol);
        if (run.next >= end || line.size() < 3)
            continue;
        if (line[0] == 'S') {
            const size_t space = line.find(' ', 2);
            if (space != std::string::npos && line.compare(space + 1, std::string::npos, names[run.next]) == 0) {
                run.in_case = true;
                run.case_output = static_cast<off_t>(std::strtoll(line.c_str() + 2, nullptr, 10));
            }
        } else if ((line[0] == 'P' || line[0] == 'F') && line.compare(2, std::string::npos, names[run.next]) == 0) {
            if (line[0] == 'F')
                AddFailure(failed, names[run.next]);
            run.in_case = false;
            ++run.next;
        }
    }
    return any;
}

int MillisecondsTo(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : left > 1000 ? 1000 : static_cast<int>(left);
}

// Follows the child's reports until it ends, killing its process group when
// a case (or the exit after the last) outlives the limit.
ChildRun Follow(pid_t child, int pipe, const std::vector<std::string> &names, const Range &range,
                std::vector<std::string> &failed)
{
    ChildRun run;
    run.next = range.first;
    std::string buffer;
    char chunk[4096];
    const auto limit = std::chrono::seconds(kCaseSeconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool open = true;;) {
        if (open) {
            // The pipe ends with the child, unless a process a case forked
            // keeps it: then waitpid below tells, within a second.
            pollfd fd = {pipe, POLLIN, 0};
            if (poll(&fd, 1, MillisecondsTo(deadline)) > 0) {
                const ssize_t n = read(pipe, chunk, sizeof chunk);
                if (n > 0) {
                    buffer.append(chunk, static_cast<size_t>(n));
                    if (TakeReports(buffer, names, range.end, run, failed))
                        deadline = std::chrono::steady_clock::now() + limit;
                    continue;
                }
                if (n == 0 || errno != EINTR)
                    open = false;
            }
        }
        int status = 0;
        const pid_t done = waitpid(child, &status, open ? WNOHANG : 0);
        if (done == child) {
            // Reports still in the pipe came before the end.
            fcntl(pipe, F_SETFL, fcntl(pipe, F_GETFL) | O_NONBLOCK);
            for (ssize_t n; (n = read(pipe, chunk, sizeof chunk)) > 0;)
                buffer.append(chunk, static_cast<size_t>(n));
            TakeReports(buffer, names, range.end, run, failed);
            run.status = status;
            return run;
        }
        if (done < 0 && errno != EINTR)
            return run;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            return run;
        }
    }
}

std::string Ending(int status)
{
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Runs the range's cases in as many children as it takes; false when a
// child could not be started or ran none of its cases.
bool RunRange(const std::vector<std::string> &names, const Range &range, std::vector<std::string> &failed)
{
    for (size_t first = range.first; first < range.end;) {
        // Nothing buffered may reach the child's output.
        std::fflush(nullptr);
        const int output = OutputFile();
        int pipe_fds[2];
        if (output < 0 || pipe(pipe_fds) != 0) {
            std::perror("test shard");
            return false;
        }
        const Range part = {first, range.end, range.check_leaks};
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return false;
        }
        if (child == 0) {
            close(pipe_fds[0]);
            RunCases(names, part, output, pipe_fds[1]);
        }
        setpgid(child, child);
        close(pipe_fds[1]);
        const ChildRun run = Follow(child, pipe_fds[0], names, part, failed);
        close(pipe_fds[0]);
        bool ok = true;
        if (run.in_case) {
            // The case ended the child: its output, then how.
            CopyOutput(output, run.case_output, 1);
            const std::string &name = names[run.next];
            if (run.timed_out)
                std::printf("[  TIMEOUT ] %s still running after %d s: killed\n", name.c_str(), kCaseSeconds);
            else
                std::printf("[  FAILED  ] %s %s\n", name.c_str(), Ending(run.status).c_str());
            AddFailure(failed, name);
            first = run.next + 1;
        } else if (run.timed_out || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || run.next == first) {
            // Outside its cases: at its start or at its exit (a leak report,
            // a fault in a destructor). Everything it wrote, then how.
            CopyOutput(output, 0, 1);
            const std::string what =
                "the process that ran " +
                (run.next == first ? std::string("no case") : names[first] + " to " + names[run.next - 1]);
            if (run.timed_out)
                std::printf("[  TIMEOUT ] %s still running after %d s: killed\n", what.c_str(), kCaseSeconds);
            else
                std::printf("[  FAILED  ] %s: %s\n", what.c_str(), Ending(run.status).c_str());
            AddFailure(failed, what);
            ok = run.next > first;
            if (ok && !range.check_leaks && !run.timed_out) {
                std::printf("[----------] %s to %s again, each case checked for leaks as it ends:\n",
                            names[first].c_str(), names[run.next - 1].c_str());
                std::fflush(stdout);
                ok = RunRange(names, {first, run.next, true}, failed);
            }
            first = run.next;
        } else {
            first = run.next;
        }
        std::fflush(stdout);
        close(output);
        if (!ok)
            return false;
    }
    return true;
}

int RunShard(const Shard &shard)
{
    const std::vector<std::string> names = ShardCases(shard);
    std::vector<std::string> failed;
    const bool ran = RunRange(names, {0, names.size(), false}, failed);
    std::printf("[==========] shard %d/%d: %zu cases, %zu failed\n", shard.index, shard.count, names.size(),
                failed.size());
    for (const std::string &name : failed)
        std::printf("[  FAILED  ] %s\n", name.c_str());
    return ran && failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // The shard option is ours: take it out before GoogleTest sees the
    // arguments (a death test's child is started with them).
    Shard shard;
    bool sharded = false;
    std::vector<char *> args;
    const char kOption[] = "--shard=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kOption, sizeof kOption - 1) == 0) {
            if (!ParseShard(argv[i] + sizeof kOption - 1, shard)) {
                std::fprintf(stderr, "%s: %s: expected K/N with 0 <= K < N\n", argv[0], argv[i]);
                return 2;
            }
            sharded = true;
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    testing::InitGoogleTest(&count, args.data());
    if (sharded)
        return RunShard(shard);
    return RUN_ALL_TESTS();
}
