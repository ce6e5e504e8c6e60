// Child processes with pipes for their standard streams.
//
// ut_create_child starts a program from an argument vector and can give it
// pipes for standard input, output and error (standard error optionally
// merged into the output pipe) and environment variables placed before the
// inherited ones; the parent's pipe ends come back as UTFileHandle objects.
//
// UTCommand holds a vector and launch settings, starts the child, collects
// its output (CR LF becomes LF) while it runs and waits for it in steps of
// at most 1000 ms: a step polls the open output pipes (standard output
// first, the two swapped on every odd step so that neither starves), the
// process and, while a write is under way, standard input, and serves the
// first that is ready. The command has finished once the process has been
// reaped and both collected pipes are at their end.
//
// ut_wait_for_child and ut_wait_for_children wait for children started
// earlier, and can warn about and kill one that does not end in time.
#ifndef OSTRIX_UTILITY_UT_SYSTEM_H
#define OSTRIX_UTILITY_UT_SYSTEM_H

#include <cstdint>

class STPBuffer;
class StringList;
class UTString;

// The parent's end of a pipe to a child.
class UTFileHandle {
public:
    // Owns fd unless ownership is given up.
    explicit UTFileHandle(int32_t fd);
    ~UTFileHandle();
    UTFileHandle(const UTFileHandle &) = delete;
    UTFileHandle &operator=(const UTFileHandle &) = delete;

    bool isOpen() const { return m_open != 0; }
    // True when bytes are waiting, or when that cannot be told.
    bool hasData() const;
    // At most size - 1 bytes, a NUL after them; false at once when not
    // open, and a failure (or the end of the pipe) marks it closed.
    bool read(int32_t *count, void *buffer, int32_t size);
    bool write(int32_t *count, const void *bytes, int32_t n);
    int32_t fd() const { return m_fd; }
    int32_t handle() const { return m_fd; }
    void markClosed() { m_open = 0; }
    void giveUpOwnership() { m_not_owned = 1; }

private:
    int32_t m_fd;
    uint8_t m_not_owned;
    uint8_t m_open;
};

// A pipe whose ends are not inherited: 0, or -1 with both ends -1.
int32_t ut_make_pipe(int32_t *write_end, int32_t *read_end);

// Starts argv[0] (without its first character with argv0_has_dash; the
// child still sees the dash in its argument 0) in dir. A NULL out-parameter
// for a handle means no pipe for that stream. With merge, standard error
// goes into the output pipe and *err_handle is set to NULL. names and values
// (NULL: none) are put in front of the inherited environment. *id receives
// the child's identifier. True when started.
bool ut_create_child(char *const *argv, int32_t argc, const char *dir,
                     int32_t *id, UTFileHandle **in_handle,
                     UTFileHandle **out_handle, UTFileHandle **err_handle,
                     bool merge, bool argv0_has_dash, const StringList *names,
                     const StringList *values, bool hide_console);
// The line split into words (no dash, no decoding), then ut_create_child.
bool ut_spawn_command_line(const char *command_line, int32_t *id,
                           UTFileHandle **in_handle, UTFileHandle **out_handle,
                           UTFileHandle **err_handle, bool merge,
                           const char *dir);
// The system process id of a child (the identifier is the pid); 0 for none.
int32_t ut_get_process_id(int32_t id);
// Kills a child of this process that has not been reaped; false for 0 or
// any other process.
bool ut_terminate_process(int32_t id);

class UTCommand {
public:
    // Split with the command-line rules; NULL leaves no vector.
    explicit UTCommand(const char *command_line);
    // A deep copy; argc -1 counts up to the NULL entry.
    UTCommand(char *const *argv, int32_t argc);
    virtual ~UTCommand();
    UTCommand(const UTCommand &) = delete;
    UTCommand &operator=(const UTCommand &) = delete;

    void setCommandLine(const char *command_line);
    void setArgv(char *const *argv, int32_t argc);
    void appendArg(const char *text);
    void insertArg(const char *text, int32_t position);
    void replaceArg(const char *text, int32_t index);
    void setKillOnDestroy(bool on) { m_kill_on_destroy = on; }
    void setWaitOnDestroy(bool on) { m_wait_on_destroy = on; }
    void setArgv0HasDash(bool on) { m_argv0_has_dash = on; }
    void setWantStdin(bool on) { m_want_stdin = on; }
    void setNoQuoteAmpersand(bool on) { m_no_quote_ampersand = on; }
    void setHideConsole(bool on) { m_hide_console = on; }
    void setCollectStdout(bool on);
    void setCollectStderr(bool on);
    void setMergeStderr(bool on);
    void setWorkingDirectory(const char *dir);
    void setAppendLibraryPath(bool on) { m_append_library_path = on; }
    void addEnvironment(const char *name, const char *value);

    bool isExecuting() const { return m_is_executing != 0; }
    int32_t getPid(bool real) const;
    char **getArgv(int32_t *argc) const;
    const char *getArgv0() const;
    UTFileHandle *getStdinHandle() const { return m_stdin_handle; }
    UTFileHandle *getStdoutHandle() const { return m_stdout_handle; }
    UTFileHandle *getStderrHandle() const { return m_stderr_handle; }
    int32_t getStatus() const { return 0; }

    bool launch();
    bool run();
    // True when the child finished within timeout_ms (negative: no limit);
    // false when it was not running or still runs.
    bool wait(int32_t timeout_ms);
    // One step and true while the child runs; false otherwise.
    bool service(int32_t timeout_ms);
    bool terminate();
    // The exit code; only once the child has finished. Without one:
    // "Unable to get exit status of program" as a warning, and 0.
    int32_t getExitStatus();
    int32_t getExitCode();

    // All bytes collected so far.
    const char *getStdout(int32_t *count) const;
    const char *getStderr(int32_t *count) const;
    // A new NUL-terminated copy, or NULL while nothing was collected.
    char *getStdoutCopy(int32_t *count) const;
    char *getStderrCopy(int32_t *count) const;
    // The next complete line (a new text), or NULL.
    char *readLine(int32_t timeout_ms, bool from_stderr);
    char *readStdoutLine(int32_t timeout_ms) { return readLine(timeout_ms, false); }
    char *readStderrLine(int32_t timeout_ms) { return readLine(timeout_ms, true); }
    // The next line, an unterminated rest included.
    char *getLine(int32_t timeout_ms, bool from_stderr);
    // The bytes unchanged; true when all were written.
    bool writeStdin(const void *bytes, int32_t n);
    bool writeStdin(const char *text);
    // Stops waiting for the pipes (the process is still waited for) and
    // compacts the output buffers.
    void stopWaitingForPipes();
    void pollOnce(int32_t timeout_ms);

private:
    enum : uint32_t { kStdin = 1, kStdout = 2, kStderr = 4, kProcess = 8 };
    void freeArgv();
    void finishIfDone();
    int32_t exitValue(int32_t value);
    void readStream(uint32_t bit);
    STPBuffer *bufferFor(bool from_stderr) const;

    char **m_argv = nullptr;
    int32_t m_argc = -1;
    uint8_t m_merge_stderr = 0;
    char *m_working_dir = nullptr;
    uint8_t m_kill_on_destroy = 1;
    uint8_t m_wait_on_destroy = 0;
    uint8_t m_argv0_has_dash = 0;
    uint8_t m_want_stdin = 0;
    uint8_t m_collect_stdout = 0;
    uint8_t m_collect_stderr = 0;
    uint8_t m_append_library_path = 0;
    int32_t m_child_pid = -1;
    uint8_t m_is_executing = 0;
    uint8_t m_hide_console = 0;
    STPBuffer *m_stdout_buffer = nullptr;
    STPBuffer *m_stderr_buffer = nullptr;
    UTFileHandle *m_stdin_handle = nullptr;
    UTFileHandle *m_stdout_handle = nullptr;
    UTFileHandle *m_stderr_handle = nullptr;
    StringList *m_env_names = nullptr;
    StringList *m_env_values = nullptr;
    uint32_t m_wait_mask = 0;
    uint8_t m_have_exit_status = 0;
    int32_t m_exit_status = -1;
    int32_t m_exit_code = -1;
    uint32_t m_turn = 0;
    int32_t m_process_fd = -1;
    char *m_read_buffer = nullptr;
    uint8_t m_no_quote_ampersand = 0;
};

// Runs the line to its end. Each out-parameter may be NULL; the texts are
// new (NULL when the stream wrote nothing). True when the command started
// and finished.
bool ut_run_command(const char *command_line, char **out_text, char **err_text,
                    int32_t *out_length, int32_t *err_length, int32_t *status);
// The error text (when wanted and not empty; *had_error_output then says
// so) followed by the output text (when wanted) into *result.
bool ut_run_command_to_string(UTString *result, const char *command_line,
                              bool want_stdout, bool want_stderr,
                              bool *had_error_output, int32_t *status);
// True for a text of 32000 characters or more.
bool ut_command_line_too_long(const char *text);

typedef void (*ut_kill_callback)(int32_t id, const char *name);
// Waits up to timeout_ms for the child. True when it ended (or cannot be
// waited for) or was killed; on time-out warn_if_no_exit writes
// "<prog>: <name> (handle=<id>) took more than <ms> msecs to shut down"
// (", terminating process" added with kill_if_no_exit) to standard error,
// and kill_if_no_exit calls on_kill, kills and reaps the child.
bool ut_wait_for_child(int32_t id, const char *name, int32_t timeout_ms,
                       bool warn_if_no_exit, bool kill_if_no_exit,
                       ut_kill_callback on_kill);

struct ut_child_record {
    int32_t id;
    const char *name;
    uint8_t exited;
};
// ut_wait_for_child for each in order (the full time-out each); sets
// exited where that answered true.
void ut_wait_for_children(int32_t count, ut_child_record *children,
                          int32_t timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit);

#endif  // OSTRIX_UTILITY_UT_SYSTEM_H
