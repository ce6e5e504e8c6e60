/*
 * Starts other programs: a front end for a given process, shell commands with redirected output,
 * and the desktop's opener for an address or file. The front end and the opener run from an
 * argument vector through launch_detached, so they outlive the call. Shell commands go another
 * way: ut_run_shell_to_file picks the stream, then ut_run_shell_logged hands duplicated
 * descriptors and an optional pipe to the spawn. The script and command helpers start nothing;
 * they prepare a file or a text to run later. Returned strings belong to the caller.
 */
#include "utility/children/ut_launch.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/geninstall.h"
#include "base/gennumber.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gentemp.h"
#include "base/genviewpath.h"
#include "utility/ut_cmdline.h"
#include "utility/ut_spawn.h"
#include "utility/children/ut_system.h"

namespace {

const char kBrowserError[] =
    "Error: Could not read Windows registry to find the default HTML browser.";

// Starts argv and lets the child outlive the command object.
bool launch_detached(char **argv, int32_t argc)
{
    UTCommand command(argv, argc);
    command.setKillOnDestroy(false);
    return command.launch();
}

}  // namespace

bool ut_launch_ide(int32_t pid, const char *path, const char *options)
{
    char *program = nullptr;
    if (path) {
        program = gen_strdup(path);
    } else {
        const char *install = gen_getinstalldir(4);
        program = install ? gen_resolve_path(install, "../win64-ide/pando") : nullptr;
        // Just the default location is tested for an executable; a path given by the caller is not
        // checked here.
        if (!program || gen_exe_exists(program) != 1) {
            gen_free_hook(program);
            return false;
        }
    }
    // A vector rather than one line, so that blanks in the path stay in it.
    int32_t argc = 0;
    char **argv = ut_split_command_line(options ? options : "-sr_private -nosplash -P", &argc,
                                        false, false);
    ut_argv_insert(&argv, &argc, 0, program);
    std::string id = std::to_string(pid);
    // The pid becomes the last word, so an options text has to end with the switch that takes it:
    // the defaults give "-sr_private -nosplash -P 1234" for pid 1234.
    ut_argv_insert(&argv, &argc, argc, id.c_str());
    bool started = launch_detached(argv, argc);
    ut_free_argv(argv);
    gen_free_hook(program);
    if (!started)
        return false;
    if (pid == gen_getpid())
        gen_sleep(2);  // time for the front end to attach
    return true;
}

bool ut_launch_ide_for_self(const char *path, const char *options)
{
    return ut_launch_ide(gen_getpid(), path, options);
}

bool ut_run_shell_logged(const char *command_line, int32_t *id,
                         UTFileHandle **reader, bool send_stdout,
                         bool send_stderr, FILE *stream, bool unbuffered,
                         const char *dir)
{
    if (id)
        *id = 0;
    if (reader)
        *reader = nullptr;
    if (!stream || !command_line || !*command_line)
        return false;
    if (unbuffered)
        setvbuf(stream, nullptr, _IONBF, 0);
    // Text still buffered here is written before the child shares the file; otherwise it could
    // land behind the child's output.
    fflush(stream);
    // Duplicates are numbered from 3 up, so they cannot occupy a standard descriptor. -1 marks an
    // output that was not asked for.
    int out = send_stdout ? fcntl(fileno(stream), F_DUPFD_CLOEXEC, 3) : -1;
    int err = send_stderr ? fcntl(fileno(stream), F_DUPFD_CLOEXEC, 3) : -1;
    int pipe_read = -1, pipe_write = -1;
    if (reader)
        (void)ut_make_pipe(&pipe_write, &pipe_read);
    int32_t old_hide = gen_set_hide_console(1);
    // The directory goes to the start itself: it never becomes part of a
    // command text, whatever characters it holds.
    bool started = gen_spawn_command_dir(command_line, dir, id, pipe_write, out, err,
                                         GEN_DETACHED_PROCESS) != 0;
    gen_set_hide_console(old_hide);
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    // As long as this process held the write end, a reader of the pipe would not see end of file,
    // even after the child had exited.
    if (pipe_write >= 0)
        close(pipe_write);
    // Without a usable pipe the command may still have started, so a true result does not promise
    // a non-null *reader.
    if (reader && started && pipe_read >= 0)
        *reader = new UTFileHandle(pipe_read);
    else if (pipe_read >= 0)
        close(pipe_read);
    return started;
}

bool ut_run_shell_to_file(const char *command_line, int32_t *id,
                          UTFileHandle **reader, bool send_stdout,
                          bool send_stderr, const char *log_file,
                          bool unbuffered, const char *dir)
{
    FILE *stream = stdout;
    if (log_file) {
        stream = gen_vp_fopen(log_file, "a+");
        if (!stream)
            return false;
    }
    bool started = ut_run_shell_logged(command_line, id, reader, send_stdout, send_stderr,
                                       stream, unbuffered, dir);
    // The child was given duplicated descriptors, so closing the stream does not cut off its
    // output. stdout is not ours to close.
    if (log_file)
        fclose(stream);
    return started;
}

char *ut_cmd_exe_command(const char *path)
{
    if (!path)
        path = "";
    char *quoted = strchr(path, '"') ? gen_strdup(path) : gen_quote_single(path);
    char *line = gen_asprintf("/bin/sh %s", quoted);
    gen_free_hook(quoted);
    return line;
}

char *ut_write_cmd_script(const char *text, char **command_line)
{
    if (command_line)
        *command_line = nullptr;
    char *name = gen_tmpnam_beside(nullptr, "cmd");
    if (!name)
        return nullptr;
    // A new private file: a name planted by someone else is not written to.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    size_t n = text ? strlen(text) : 0;
    bool ok = fd >= 0;
    // A short write counts as failure, since a truncated script could run half its commands. A
    // null or empty text gives an empty script.
    if (ok && n > 0)
        ok = write(fd, text, n) == static_cast<ssize_t>(n);
    // close comes first in the expression so that it runs even after a failed write; it can also
    // report a write error itself.
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok) {
        // Just a file created here is removed. If open failed because the name existed, that file
        // belongs to someone else and stays.
        if (fd >= 0)
            unlink(name);
        gen_free_hook(name);
        return nullptr;
    }
    gen_make_executable(name);
    if (command_line)
        *command_line = ut_cmd_exe_command(name);
    return name;
}

char *ut_default_browser_command(const char **error)
{
    char *found = gen_find_program("xdg-open", false, true);
    if (!found && error)
        *error = kBrowserError;
    return found;
}

char *ut_browser_command_for(const char *address, const char **error)
{
    char *command = ut_default_browser_command(error);
    if (!command)
        return nullptr;
    if (!address)
        address = "";
    std::string line = command;
    // The first "%1" is replaced by the address, otherwise it is appended: "prog %1 -n" with
    // "a.html" gives "prog a.html -n", and "prog" gives "prog a.html".
    size_t at = line.find("%1");
    if (at != std::string::npos)
        line.replace(at, 2, address);
    else if (*address)
        line = line + " " + address;
    gen_free_hook(command);
    return gen_strdup(line.c_str());
}

bool ut_open_in_browser(const char *address, const char **error)
{
    char *command = ut_default_browser_command(error);
    if (!command)
        return false;
    // The address is one argument of its own: nothing in it is read as
    // another option or word.
    char *argv[3] = {command, const_cast<char *>(address ? address : ""), nullptr};
    // The count leaves out the closing null, and an empty address is left out too, so the opener
    // starts without an empty argument.
    bool started = launch_detached(argv, address && *address ? 2 : 1);
    gen_free_hook(command);
    return started;
}

bool ut_shell_open(const char *target)
{
    char *opener = gen_find_program("xdg-open", false, true);
    // Either one may be missing, so the opener is released here even when just the target is null.
    if (!opener || !target) {
        gen_free_hook(opener);
        return false;
    }
    char *argv[3] = {opener, const_cast<char *>(target), nullptr};
    bool started = launch_detached(argv, 2);
    gen_free_hook(opener);
    return started;
}
