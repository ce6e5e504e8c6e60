// Runs a shell command line for the live-session tests, standard error
// merged into the output; the exit status, or -1 when it did not exit.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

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
