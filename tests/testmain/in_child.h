// Runs a part of a test in a child process, for what must not touch the
// test process: counters kept for the life of the process, a lowered
// limit, a changed user.
#ifndef OSTRIX_TESTS_TESTMAIN_IN_CHILD_H
#define OSTRIX_TESTS_TESTMAIN_IN_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace ostrix_test {

// Reads what a child writes into the pipe end fd until the child closes it,
// closes fd and waits for the child: its wait status.
inline int CollectChild(int fd, pid_t pid, std::string *text)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text->append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The text body returned in the child, or "crashed" when the child did not
// end normally ("no pipe", "no fork" when it could not be started).
inline std::string InChild(const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no fork";
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        if (write(fds[1], out.data(), out.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    const int status = CollectChild(fds[0], pid, &text);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "crashed";
}

} // namespace ostrix_test

#endif  // OSTRIX_TESTS_TESTMAIN_IN_CHILD_H
