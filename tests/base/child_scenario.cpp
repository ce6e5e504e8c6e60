/*
 * Starts the test program again as a child process and has it run one registered function instead
 * of the tests. Scenarios enter a table during static initialisation; run_scenario forks, puts the
 * chosen name in the environment and executes the program. In the child, a GoogleTest environment
 * finds that name before any test starts, calls the function and exits with its result. Output
 * travels through two files in a scratch directory, which the parent reads once the child has
 * ended.
 */
#include "child_scenario.h"

#include "rne_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char **environ;

namespace {

const char kScenarioVar[] = "OSTRIX_SCENARIO";
const char kArgVar[] = "OSTRIX_SCENARIO_ARG";
// Marks reported lines, so that run_scenario can pick them out from GoogleTest's own output on the
// same stream.
const char kLinePrefix[] = "@@scenario ";

std::map<std::string, ScenarioFn> &scenarios()
{
    // Built on first use, because registrations in other source files may run before the static
    // objects of this one.
    static std::map<std::string, ScenarioFn> table;
    return table;
}

std::string self_path()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0)
        return "";
    // readlink does not terminate its result; the size passed above keeps one byte free for this.
    buffer[n] = '\0';
    return buffer;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes the scratch directory when the process that made it ends.
struct ScratchOwner {
    std::string dir;
    // A forked child inherits dir as well; comparing process ids keeps it from deleting the
    // parent's directory.
    pid_t owner = 0;
    ~ScratchOwner()
    {
        if (!dir.empty() && owner == getpid()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

ScratchOwner scratch_owner;

// The program placed under name in a directory of its own: a hard link when
// the file system allows, else a copy.
std::string placed_program(const std::string &name)
{
    // A name is placed once and reused, so files left beside the program by one run are still
    // there in the next.
    static std::map<std::string, std::string> placed;
    auto it = placed.find(name);
    if (it != placed.end())
        return it->second;
    std::string dir = scenario_scratch_dir() + "/p" + std::to_string(placed.size());
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    std::string self = self_path();
    if (link(self.c_str(), path.c_str()) != 0) {
        std::error_code ec;
        std::filesystem::copy_file(self, path, ec);
        // The child is started from this file, so a copy needs execute permission.
        chmod(path.c_str(), 0755);
    }
    placed[name] = path;
    return path;
}

// Swaps the last extension for .gsw: /s/p0/prog.bin gives /s/p0/prog.gsw. The directory is split
// off first, so that a dot in its name is not taken for an extension.
std::string gsw_path_for(const std::string &program)
{
    std::string dir = program.substr(0, program.rfind('/') + 1);
    std::string base = program.substr(dir.size());
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return dir + base + ".gsw";
}

class ScenarioDispatcher : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char *name = getenv(kScenarioVar);
        if (!name)
            return;
        auto it = scenarios().find(name);
        if (it == scenarios().end()) {
            fprintf(stderr, "no scenario %s\n", name);
            fflush(stderr);
            // The codes 97 to 99 mark failures of the harness itself: exec failed, output files
            // not opened, unknown scenario. Scenarios should return other values.
            _exit(99);
        }
        fflush(stdout);
        int code = it->second();
        fflush(stdout);
        fflush(stderr);
        exit(code);
    }
};

::testing::Environment *const dispatcher =
    ::testing::AddGlobalTestEnvironment(new ScenarioDispatcher);

}  // namespace

ScenarioRegistration::ScenarioRegistration(const char *name, ScenarioFn fn)
{
    scenarios()[name] = fn;
}

// The text must not contain a newline: what follows it would lack the prefix and be dropped by the
// parent.
void report(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fflush(stderr);
    fputs(kLinePrefix, stdout);
    vfprintf(stdout, format, ap);
    fputc('\n', stdout);
    // Flushed on each call, so that lines already reported survive if the scenario crashes.
    fflush(stdout);
    va_end(ap);
}

void report_events(const char *category)
{
    for (const RneRecord &r : rne_records_of(ZEPHO_Init())) {
        if (r.category != category)
            continue;
        if (r.kind == ZEPHO_KIND_SCOPE_ENTER)
            report("enter %u %s", r.depth, r.text.c_str());
        else if (r.kind == ZEPHO_KIND_SCOPE_LEAVE)
            report("leave %u %s", r.depth, r.text.c_str());
        else
            report("%s", r.text.c_str());
    }
}

std::string scenario_arg(void)
{
    const char *arg = getenv(kArgVar);
    return arg ? arg : "";
}

const std::string &scenario_scratch_dir(void)
{
    if (scratch_owner.dir.empty()) {
        // Beside the program, so that it can be hard-linked rather than copied.
        std::string self = self_path();
        std::string tmpl = self.substr(0, self.rfind('/') + 1) + "scenario_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
        // buffer.
        std::vector<char> buffer(tmpl.begin(), tmpl.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            char fallback[] = "/tmp/ostrix_scenario_XXXXXX";
            if (!mkdtemp(fallback))
                abort();
            scratch_owner.dir = fallback;
        } else {
            scratch_owner.dir = buffer.data();
        }
        scratch_owner.owner = getpid();
    }
    return scratch_owner.dir;
}

ScenarioResult run_scenario(const char *name, const ScenarioOptions &options)
{
    ScenarioResult result;
    result.program = options.program_name.empty() ? self_path()
                                                  : placed_program(options.program_name);
    if (!options.program_name.empty()) {
        std::string gsw = gsw_path_for(result.program);
        std::error_code ec;
        // An earlier run under this name may have left a switch file, or a whole directory made by
        // make_gsw.
        std::filesystem::remove_all(gsw, ec);
        if (options.make_gsw)
            options.make_gsw(gsw);
        else if (options.with_gsw)
            std::ofstream(gsw, std::ios::binary) << options.gsw;
    }
    static int serial = 0;
    std::string base = scenario_scratch_dir() + "/run" + std::to_string(serial++);
    std::string out_path = base + ".out";
    std::string err_path = base + ".err";

    pid_t pid = fork();
    if (pid == 0) {
        // Names are collected first, because unsetenv changes the array being walked.
        std::vector<std::string> drop;
        for (char **e = environ; *e; e++) {
            if (strncmp(*e, "QVX_GSW_", 8) == 0)
                drop.push_back(std::string(*e, strcspn(*e, "=")));
        }
        for (const std::string &v : drop)
            unsetenv(v.c_str());
        for (const auto &kv : options.env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        // Set after options.env, so that a test's own variables cannot replace the scenario's
        // name.
        setenv(kScenarioVar, name, 1);
        setenv(kArgVar, options.arg.c_str(), 1);
        // Files let the parent simply wait; with a pipe, a child that writes a lot would block
        // until someone reads.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(98);
        dup2(out, 1);
        dup2(err, 2);
        if (options.time_limit)
            alarm(options.time_limit);  // outlives the exec
        // The filter must match an existing test, since GoogleTest sets up environments only when
        // there is a test to run. Renaming the Harness test therefore means changing this line
        // too.
        std::string filter = "--gtest_filter=ChildScenario.Harness";
        const char *argv[] = {result.program.c_str(), filter.c_str(), nullptr};
        execv(result.program.c_str(), const_cast<char **>(argv));
        _exit(97);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only one of the two fields is set; the other keeps its default, -1 for exit_code or 0 for
    // signal.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);

    std::istringstream out(read_file(out_path));
    for (std::string line; std::getline(out, line);) {
        // Keeps only lines that begin with the prefix and cuts it off: "@@scenario arg=hello"
        // becomes "arg=hello".
        if (line.rfind(kLinePrefix, 0) == 0)
            result.lines.push_back(line.substr(strlen(kLinePrefix)));
    }
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

CHILD_SCENARIO(HarnessEcho)
{
    report("arg=%s", scenario_arg().c_str());
    fprintf(stderr, "to stderr\n");
    // GoogleTest itself ends with 0 or 1, so 7 proves that the code came from the scenario.
    return 7;
}

TEST(ChildScenario, Harness)
{
    ScenarioOptions options;
    options.arg = "hello";
    ScenarioResult r = run_scenario("HarnessEcho", options);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.lines, std::vector<std::string>{"arg=hello"});
    EXPECT_EQ(r.err, "to stderr\n");
}
