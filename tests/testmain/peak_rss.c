/* peak_rss FILE COMMAND [ARG...]: runs COMMAND, writes the peak resident
 * memory of it and of the processes it waited for (in kilobytes) to FILE, and
 * ends as COMMAND ended.
 *
 * A test cannot read this from a child it forks itself: the child starts with
 * the test process's resident pages counted as its own, and the kernel keeps
 * that peak across exec, so a test process larger than the run it measures
 * (a sanitizer build's, say) would be all the figure shows. This program is
 * small when it forks, so what it reports is the command's. */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss FILE COMMAND [ARG...]\n");
        return 125;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak_rss: fork");
        return 125;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        perror("peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("peak_rss: wait");
        return 125;
    }
    FILE *out = fopen(argv[1], "w");
    if (!out || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) {
        perror("peak_rss: write");
        return 125;
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
