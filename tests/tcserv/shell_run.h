// Runs a shell command line for the live-session tests, standard error
// merged into the output; the exit status, or -1 when it did not exit. Also
// the scratch directory of a session test, the run of a test debugger
// client over a session script and the run of one session of a session
// script.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct SessionRun {
    int status = -1;
    std::string output;
};

inline SessionRun RunShell(const std::string &command)
{
    SessionRun r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The text as a JSON string, for the session scripts.
inline std::string SessionJsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// Runs the session script with the client (a script of tests/tcserv) in
// dir, which prints what failed; ostrix gets args. ostrix keeps its state
// to the end and exits without releasing it, so a leak report at its exit
// would say nothing.
inline SessionRun RunSessionClient(const std::string &dir, const std::string &client,
                                   const std::string &script, const std::string &args = "")
{
    const std::string file = dir + "/session.json";
    std::ofstream(file) << script;
    return RunShell("timeout 120 python3 '" + OSTRIX_SOURCE_DIR + "/tests/tcserv/" + client +
                    "' --ostrix '" + OSTRIX_EXE + "' --cwd '" + dir + "' --timeout 20 --script '" +
                    file + "' -- " + args);
}

// A session script's further options, each a name and its value.
using SessionOptions = std::vector<std::pair<std::string, std::string>>;

// Runs one session of a session script of tests/tcserv (status_sessions.py
// and the like) in dir over the built test programs, with the simulator
// exe. The script prints what failed; the whole run is bounded by
// timeout(1), each wait by the client's own time-out.
inline SessionRun RunSessionScript(const std::string &dir, const std::string &script,
                                   const std::string &session, const SessionOptions &options = {},
                                   const std::string &exe = OSTRIX_EXE)
{
    std::string command = "cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && timeout 180 python3 " +
                          script + " --ostrix '" + exe + "' --programs '" +
                          OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir + "'";
    for (const auto &[name, value] : options)
        command += " " + name + " '" + value + "'";
    return RunShell(command + " --timeout 20 --session " + session);
}

// A test with a scratch directory of its own, removed afterwards; the
// sessions run in it.
class SessionDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/ostrix_session_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { RunShell("rm -rf '" + dir_ + "'"); }

    // RunSessionClient in the test's directory.
    SessionRun RunClient(const std::string &client, const std::string &script,
                         const std::string &args = "")
    {
        return RunSessionClient(dir_, client, script, args);
    }

    // RunSessionScript in the test's directory.
    SessionRun RunSessions(const std::string &script, const std::string &session,
                           const SessionOptions &options = {},
                           const std::string &exe = OSTRIX_EXE)
    {
        return RunSessionScript(dir_, script, session, options, exe);
    }

    std::string dir_;
};
