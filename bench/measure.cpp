// Runs one command and reports its wall time, its user CPU time, its peak
// resident memory and its exit status on one line: "<wall seconds> <user
// seconds> <peak KiB> <status>". The
// command's standard output and error go to the two files named first, so
// that the figures are not mixed with what the program prints.
//
//   ostrix_measure OUT ERR command [argument...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

int OpenOutput(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT ERR command [argument...]\n", argv[0]);
        return 2;
    }
    const int out = OpenOutput(argv[1]);
    const int err = OpenOutput(argv[2]);
    if (out < 0 || err < 0) {
        std::fprintf(stderr, "%s: cannot open the output files: %s\n", argv[0], std::strerror(errno));
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", argv[0], std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        if (dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execvp(argv[3], argv + 3);
        const char *why = std::strerror(errno);
        (void)!write(2, "cannot run the command: ", 24);
        (void)!write(2, why, std::strlen(why));
        (void)!write(2, "\n", 1);
        _exit(127);
    }

    int status = 0;
    struct rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "%s: wait: %s\n", argv[0], std::strerror(errno));
            return 2;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
    // Linux reports the peak resident set in KiB.
    std::printf("%.3f %.3f %ld %d\n", seconds, user, usage.ru_maxrss, code);
    return 0;
}
