// Ready-made launches: the debugger front end for a process, a command line
// with its output sent to a log, a command line for the shell (also for a
// script written to a temporary file), the default browser and opening a
// file or address with the desktop's handler.
//
// Launched programs are never waited for here: they outlive the launch.
#ifndef OSTRIX_UTILITY_UT_LAUNCH_H
#define OSTRIX_UTILITY_UT_LAUNCH_H

#include <cstdint>
#include <cstdio>

class UTFileHandle;

// Starts the front end (path NULL: the one of the installation) with the
// options (NULL: "-sr_private -nosplash -P") and the process id. False when
// there is no such program or it did not start. For this process's own id
// it waits about two seconds, so that the front end can attach.
bool ut_launch_ide(int32_t pid, const char *path, const char *options);
bool ut_launch_ide_for_self(const char *path, const char *options);

// Starts the command line detached, its standard output and/or error going
// to stream, in dir (NULL or "": the current directory). *id receives the
// identifier. reader (may be NULL) receives the reading end of a pipe whose
// writing end the child gets as standard input. True when started.
bool ut_run_shell_logged(const char *command_line, int32_t *id,
                         UTFileHandle **reader, bool send_stdout,
                         bool send_stderr, FILE *stream, bool unbuffered,
                         const char *dir);
// The same, appending to log_file (NULL: standard output).
bool ut_run_shell_to_file(const char *command_line, int32_t *id,
                          UTFileHandle **reader, bool send_stdout,
                          bool send_stderr, const char *log_file,
                          bool unbuffered, const char *dir);

// "/bin/sh " and the path in single quotes (a path holding a double quote
// unquoted). A new text.
char *ut_cmd_exe_command(const char *path);
// Writes the script text unchanged to a new executable file in the
// temporary directory and sets *command_line to ut_cmd_exe_command of it.
// The file's name (the caller removes and frees it), or NULL.
char *ut_write_cmd_script(const char *text, char **command_line);

// The default browser's command line (xdg-open found on PATH), or NULL with
// *error (may be NULL) set to a constant message.
char *ut_default_browser_command(const char **error);
// The browser's command line for address: the first "%1" replaced by it,
// else the address after one blank (nothing added for "").
char *ut_browser_command_for(const char *address, const char **error);
// Starts the browser with address as one argument.
bool ut_open_in_browser(const char *address, const char **error);
// Hands target, as one argument, to the desktop's opener (xdg-open).
bool ut_shell_open(const char *target);

#endif  // OSTRIX_UTILITY_UT_LAUNCH_H
