// Runs a piece of test code in a fresh process of this test program.
//
// Start-up, switch initialisation and the switch file are once-per-process
// affairs: a test that exercises them needs a process of its own, started
// before anything has read a switch. A scenario is a function registered by
// name; run_scenario starts this program again (optionally under another
// file name, with a switch file beside it), runs only that function in it,
// and hands back its exit status, the lines it reported and its standard
// error. Scenarios report with report(), one line each.
#ifndef OSTRIX_TESTS_BASE_CHILD_SCENARIO_H
#define OSTRIX_TESTS_BASE_CHILD_SCENARIO_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef int (*ScenarioFn)(void);

struct ScenarioRegistration {
    ScenarioRegistration(const char *name, ScenarioFn fn);
};

// Defines a scenario; the body returns the process's exit code (the
// process then ends through exit(), so at-exit handlers run).
#define CHILD_SCENARIO(name)                                                  \
    static int scenario_##name(void);                                         \
    static ScenarioRegistration scenario_reg_##name(#name, scenario_##name); \
    static int scenario_##name(void)

// A line for the parent (printf-style, newline added).
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The value of the scenario's parameter (OSTRIX_SCENARIO_ARG), "" if none.
std::string scenario_arg(void);

struct ScenarioOptions {
    // Variables set in the child; every QVX_GSW_ variable of this process
    // is removed first, so that only these settings reach the switches.
    std::vector<std::pair<std::string, std::string>> env;
    // The program's file name in a private directory ("" runs this program
    // where it is).
    std::string program_name;
    // Content of the switch file beside the program (needs program_name).
    bool with_gsw = false;
    std::string gsw;
    // Instead of content: makes what stands at the switch file's path (a
    // directory, a named pipe, a link), given that path.
    std::function<void(const std::string &)> make_gsw;
    // Seconds after which the child is ended by SIGALRM (0: no limit), for
    // a scenario that could wait for ever when what it tests is broken.
    unsigned time_limit = 0;
    // Handed to the scenario (scenario_arg).
    std::string arg;
};

struct ScenarioResult {
    int exit_code = -1;   // -1 when the process did not exit normally
    int signal = 0;
    std::vector<std::string> lines;  // what report() wrote
    std::string err;                 // standard error
    std::string program;             // the path the child ran as
};

ScenarioResult run_scenario(const char *name, const ScenarioOptions &options = {});

// Reports every event of the calling thread's event log under category, one
// line each: "<text>" for text events, "enter <depth> <text>" and
// "leave <depth> <text>" for scopes.
void report_events(const char *category);

// A private directory that lives as long as this process (removed at exit).
const std::string &scenario_scratch_dir(void);

#endif  // OSTRIX_TESTS_BASE_CHILD_SCENARIO_H
