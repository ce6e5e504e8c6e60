// The one place where the program starts another program.
//
// Two ways describe what to start: a command-line text as a user types it
// (gen_spawn_command: single quotes become double quotes, an optional
// "cd DIR ;" prefix chooses the working directory, and the rest is cut into
// words by the class library's command-line rules, escapes inside quotes
// decoded), and an argument vector
// (gen_spawn_argv_env and its shorter forms). Both end in
// gen_create_process, which starts the program from a vector without any
// shell. The command line built from a vector (gen_argv_command_line) is
// what the event log records of each start.
//
// A process identifier is the child's pid; 0 after a failed start. Three
// descriptors give the child's standard input, output and error; -1 means
// "not given": a child started detached or with any descriptor given gets
// /dev/null for each one not given, otherwise it inherits this process's.
//
// The running of a command line to its end (gen_run_command, gen_system)
// lives here as well, since it splits its line by the same rules.
#ifndef OSTRIX_UTILITY_UT_SPAWN_H
#define OSTRIX_UTILITY_UT_SPAWN_H

#include <cstdint>

// Creation flags; passed through. A detached child has no standard streams
// of this process.
enum : uint32_t {
    GEN_DETACHED_PROCESS = 8,
    GEN_CREATE_NEW_CONSOLE = 16,
};

// Kept for callers that hide the console window of a detached child; there
// is no console window here, so the value changes nothing.
int32_t gen_set_hide_console(int32_t value);
int32_t gen_get_hide_console(void);
// While non-zero (the default), an argument holding '&' is quoted in the
// command line built from a vector.
extern int32_t gen_quote_ampersand_args;

// Starts path (looked up along PATH when it holds no '/'; NULL: argv[0])
// with argv. command_line is what the event log records (NULL: built from
// argv). dir NULL: the current directory; envp NULL: this process's
// environment. Non-zero when started; *id receives the pid, or 0.
int32_t gen_create_process(const char *path, char *const *argv,
                           const char *command_line, const char *dir,
                           int32_t *id, int32_t in, int32_t out, int32_t err,
                           uint32_t flags, char *const *envp);

// The directory and command line that gen_spawn_command starts: 1 with
// *dir (NULL without a "cd" prefix) and *line new texts, else 0 (an empty
// text, a "cd " prefix without ';' or without a command after it, or a
// double-quoted program name without its closing quote).
int32_t gen_spawn_command_parts(const char *text, char **dir, char **line);
// Starts the command line of gen_spawn_command_parts in its directory.
int32_t gen_spawn_command(const char *text, int32_t *id, int32_t in,
                          int32_t out, int32_t err, uint32_t flags);

// gen_spawn_command starting in dir (NULL or "": the current directory); a
// relative "cd" prefix of the text is taken from dir.
int32_t gen_spawn_command_dir(const char *text, const char *dir, int32_t *id,
                              int32_t in, int32_t out, int32_t err,
                              uint32_t flags);

// argv: NULL-terminated, element 0 the name the child sees. envp as for
// gen_create_process.
int32_t gen_spawn_argv_env(const char *path, char *const *argv,
                           const char *dir, int32_t *id, int32_t in,
                           int32_t out, int32_t err, uint32_t flags,
                           char *const *envp);
int32_t gen_spawn_argv_dir(const char *path, char *const *argv,
                           const char *dir, int32_t *id, int32_t in,
                           int32_t out, int32_t err, uint32_t flags);
int32_t gen_spawn_argv(const char *path, char *const *argv, int32_t *id,
                       int32_t in, int32_t out, int32_t err, uint32_t flags);
// The vector is the path alone.
int32_t gen_spawn_program(const char *path, int32_t *id, int32_t in,
                          int32_t out, int32_t err, uint32_t flags);

// Runs the command line with its standard output in file (truncated first;
// NULL: this process's) and waits for it: its exit code, or -1 when the file
// cannot be opened or the command not started.
int32_t gen_system_to_file(const char *command, const char *file);

// Waits up to timeout_ms (negative: no limit) for one of the count children
// (all of them with all) to end: its identifier (with all, the last one to
// end) with its exit code in *code (when code is not NULL), 0 on time-out
// (*code untouched), -1 on failure.
int32_t gen_wait_any_process(int32_t *code, bool all, int32_t timeout_ms,
                             const int32_t *ids, int32_t count);

int32_t gen_count_double_quotes(const char *s);
// Single-quoted stretches become double-quoted ones, double quotes inside
// them escaped by a backslash; a backslash and the character after it are
// copied unchanged. A new text (caller frees); NULL for NULL.
char *gen_convert_single_quotes(const char *s);
// The command line of a vector: element 0 between double quotes, the others
// quoted when they hold a space, a double quote or (while
// gen_quote_ampersand_args is set) an ampersand. A new text.
char *gen_argv_command_line(char *const *argv);

// Splits the line into words and runs them, without a shell, waiting for
// the end: the exit code, or -1 when nothing could be started. The flag
// letter 'q' gives the child /dev/null for its standard streams.
int32_t gen_run_command(const char *command, const char *flags);
int32_t gen_system(const char *command);

#endif  // OSTRIX_UTILITY_UT_SPAWN_H
