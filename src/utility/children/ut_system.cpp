/*
 * Starts child processes with pipes for their standard streams, collects their output and waits
 * for them. The low layer makes pipes and spawns, and hands the parent's pipe ends back as handles
 * that close their descriptors when deleted. A command object builds on it: launching sets a mask
 * with one bit for the process and one for each collected pipe, polling steps clear the bits as
 * these end, and an empty mask ends the command. Reading lines, writing input and waiting go
 * through the same step, so output keeps being drained whatever the caller is waiting for. Exit
 * codes may be asked for only after the command has ended. The waiting functions at the end work
 * on bare process ids, without pipes.
 */
#include "utility/children/ut_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/zepho.h"
#include "platform/platspawn.h"
#include "stp/stp_buffer.h"
#include "utility/ut_cmdline.h"
#include "utility/ut_idle.h"
#include "utility/ut_spawn.h"
#include "utility/ut_string.h"
#include "utility/ut_stringlist.h"

// POSIX leaves this declaration to the program. ut_create_child reads it to put the inherited
// variables after the added ones.
extern char **environ;

namespace {

// Bytes taken from a pipe in one read. The read buffer is one byte longer, because
// UTFileHandle::read keeps the last byte for a NUL.
const int32_t kReadSize = 8192;
// The longest single step in milliseconds when waiting for the end or for room in the child's
// input pipe.
const int32_t kSlice = 1000;

// Sets the variable to -1 so that a second call does nothing; clean-up paths can call this without
// knowing which descriptors were ever opened.
void close_fd(int32_t &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The extra byte holds the terminator, so n = 0 gives an empty text and not NULL. The caller
// releases the result with gen_free_hook.
char *copy_bytes(const uint8_t *bytes, int32_t n)
{
    auto *s = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
    if (n > 0)
        memcpy(s, bytes, static_cast<size_t>(n));
    return s;
}

}  // namespace

// ---- UTFileHandle ----------------------------------------------------------

UTFileHandle::UTFileHandle(int32_t fd) : m_fd(fd), m_not_owned(0), m_open(1) {}

// Depends on ownership and not on m_open: a handle marked closed at the end of its pipe still
// holds a descriptor, which is released here.
UTFileHandle::~UTFileHandle()
{
    if (!m_not_owned && m_fd >= 0)
        close(m_fd);
}

bool UTFileHandle::hasData() const
{
    int n = 0;
    // At the end of a pipe the count is 0 as well, so false does not tell an empty pipe from an
    // ended one; only read finds that out.
    if (ioctl(m_fd, FIONREAD, &n) != 0)
        return true;
    return n > 0;
}

bool UTFileHandle::read(int32_t *count, void *buffer, int32_t size)
{
    if (count)
        *count = 0;
    if (!m_open || !buffer || size < 1)
        return false;
    ssize_t r;
    // A signal arriving before any data is no failure, so the read is repeated.
    do {
        r = ::read(m_fd, buffer, static_cast<size_t>(size - 1));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        static_cast<char *>(buffer)[0] = '\0';
        // EAGAIN only means that nothing is there now, so the handle stays open. readStream relies
        // on this difference to decide whether a stream has ended.
        if (r == 0 || errno != EAGAIN)
            m_open = 0;
        return false;
    }
    static_cast<char *>(buffer)[r] = '\0';
    if (count)
        *count = static_cast<int32_t>(r);
    return true;
}

bool UTFileHandle::write(int32_t *count, const void *bytes, int32_t n)
{
    if (count)
        *count = 0;
    if (!m_open)
        return false;
    // May take fewer bytes than asked for; *count tells how many, and the caller must send the
    // rest. A negative n counts as 0.
    int64_t r = plat_write_nosignal(m_fd, bytes, static_cast<uint64_t>(n < 0 ? 0 : n));
    if (r < 0) {
        // A full non-blocking pipe gives EAGAIN and leaves the handle open, so writeStdin can try
        // again later.
        if (errno != EAGAIN)
            m_open = 0;
        return false;
    }
    if (count)
        *count = static_cast<int32_t>(r);
    return true;
}

// ---- Starting a child ------------------------------------------------------

int32_t ut_make_pipe(int32_t *write_end, int32_t *read_end)
{
    // The system's order is reading end first, while the parameters here have the writing end
    // first; mind this when calling.
    int32_t fds[2];
    int32_t r = plat_pipe(fds);
    *read_end = fds[0];
    *write_end = fds[1];
    return r;
}

// Works in a fixed order: clear the results, make the pipes, build the environment, spawn, close
// the child's ends, and only then create the handle objects. A failure at any stage skips the
// spawn or the handles and closes whatever was opened.
bool ut_create_child(char *const *argv, int32_t argc, const char *dir,
                     int32_t *id, UTFileHandle **in_handle,
                     UTFileHandle **out_handle, UTFileHandle **err_handle,
                     bool merge, bool argv0_has_dash, const StringList *names,
                     const StringList *values, bool hide_console)
{
    (void)argc;
    if (id)
        *id = 0;
    // The handles are cleared before anything can fail, so a caller finds NULL in them after
    // false.
    if (in_handle)
        *in_handle = nullptr;
    if (out_handle)
        *out_handle = nullptr;
    if (err_handle)
        *err_handle = nullptr;
    if (!argv || !argv[0])
        return false;
    // [parent end, child end] for each stream.
    int32_t in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    bool ok = true;
    // The parent writes to this pipe, so its end is the writing one. For output and error the
    // arguments are swapped, because there the parent reads.
    if (in_handle)
        ok = ut_make_pipe(&in[0], &in[1]) == 0;
    if (ok && out_handle)
        ok = ut_make_pipe(&out[1], &out[0]) == 0;
    int32_t child_err = -1;
    // Both streams share the writing end of the output pipe. Without an output pipe child_err
    // stays -1. Clearing the local err_handle keeps a handle object from being made for a pipe
    // that does not exist.
    if (merge) {
        child_err = out[1];
        err_handle = nullptr;
    } else if (ok && err_handle) {
        ok = ut_make_pipe(&err[1], &err[0]) == 0;
        child_err = err[1];
    }
    // The writer to a child's input must not block the parent forever.
    if (ok && in[0] >= 0)
        ok = fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK) == 0;

    std::vector<std::string> added;
    std::vector<char *> envp;
    if (names && values && names->count() > 0) {
        // The lists are walked in pairs and the walk stops at the end of the shorter one.
        for (const StringListNode *n = names->head(), *v = values->head(); n && v;
             n = n->next, v = v->next)
            added.push_back(std::string(n->value.c_str()) + "=" + v->value.c_str());
        // The pointers are taken only after all strings are in place: a growing vector moves its
        // strings, and short ones keep their characters inside the object, so earlier pointers
        // would dangle.
        for (std::string &s : added)
            envp.push_back(s.data());
        // A variable that is both added and inherited stays in the block twice, the added one
        // first.
        for (char **e = environ; e && *e; ++e)
            envp.push_back(*e);
        envp.push_back(nullptr);
    }
    // With the dash flag, "-sh" starts the program "sh" while the child still gets "-sh" as its
    // argument 0.
    const char *program = argv[0];
    if (argv0_has_dash && program[0])
        ++program;

    // This is a setting outside the call's own state, so the previous value is put back right
    // after the spawn.
    int32_t old_hide = hide_console ? gen_set_hide_console(1) : 0;
    if (ok)
        ok = gen_spawn_argv_env(program, argv, dir, id, in[1], out[1], child_err,
                                GEN_DETACHED_PROCESS, envp.empty() ? nullptr : envp.data()) != 0;
    if (hide_console)
        gen_set_hide_console(old_hide);

    // The parent must drop the child's ends even after success. If it kept a writing end of the
    // output pipe, reading would never reach the end of that pipe. child_err is not closed by
    // itself, since it is a copy of out[1] or err[1].
    close_fd(in[1]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (!ok) {
        close_fd(in[0]);
        close_fd(out[0]);
        close_fd(err[0]);
        return false;
    }
    // From here on the handle objects own the parent's descriptors, and the caller owns the
    // objects.
    if (in_handle)
        *in_handle = new UTFileHandle(in[0]);
    if (out_handle)
        *out_handle = new UTFileHandle(out[0]);
    if (err_handle)
        *err_handle = new UTFileHandle(err[0]);
    return true;
}

bool ut_spawn_command_line(const char *command_line, int32_t *id,
                           UTFileHandle **in_handle, UTFileHandle **out_handle,
                           UTFileHandle **err_handle, bool merge,
                           const char *dir)
{
    int32_t count = 0;
    char **argv = ut_split_command_line(command_line, &count, false, false);
    bool ok = ut_create_child(argv, count, dir, id, in_handle, out_handle, err_handle,
                              merge, false, nullptr, nullptr, false);
    ut_free_argv(argv);
    return ok;
}

int32_t ut_get_process_id(int32_t id)
{
    return id > 0 ? id : 0;
}

bool ut_terminate_process(int32_t id)
{
    // The test keeps out 0 and negative numbers, which kill() would take as process groups, and
    // with them the -1 that stands for no child.
    return id > 0 && plat_kill_child(id);
}

// ---- UTCommand -------------------------------------------------------------

UTCommand::UTCommand(const char *command_line)
{
    // Without a vector launch refuses to start, until setCommandLine, setArgv or appendArg
    // supplies one.
    if (command_line)
        m_argv = ut_split_command_line(command_line, &m_argc, false, false);
}

UTCommand::UTCommand(char *const *argv, int32_t argc)
{
    GEN_ASSERT(argv != nullptr, "argv != NULL");
    setArgv(argv, argc);
}

UTCommand::~UTCommand()
{
    // Killing is on by default and is tested first, so setWaitOnDestroy takes effect for a running
    // child only after setKillOnDestroy(false).
    if (m_kill_on_destroy && m_is_executing && m_child_pid > 0) {
        // Killed and reaped, so that no zombie is left behind.
        plat_kill_child(m_child_pid);
        int32_t which = 0, code = 0;
        plat_wait_children(&m_child_pid, 1, false, -1, &which, &code);
    } else if (m_wait_on_destroy && m_is_executing) {
        // This still collects output, so the handles and buffers may be deleted only after it.
        wait(-1);
    }
    close_fd(m_process_fd);
    gen_free_hook(m_read_buffer);
    freeArgv();
    gen_free_hook(m_working_dir);
    delete m_stdout_buffer;
    delete m_stderr_buffer;
    // One object in both members would be deleted twice below.
    GEN_ASSERT(m_stderr_handle == nullptr || m_stderr_handle != m_stdout_handle,
               "_stderr_handle != _stdout_handle");
    delete m_stdin_handle;
    delete m_stdout_handle;
    delete m_stderr_handle;
    delete m_env_names;
    delete m_env_values;
}

void UTCommand::freeArgv()
{
    ut_free_argv(m_argv);
    m_argv = nullptr;
    // -1 goes with a missing vector; launch refuses any count of 0 or less.
    m_argc = -1;
}

void UTCommand::setCommandLine(const char *command_line)
{
    freeArgv();
    m_argv = ut_split_command_line(command_line, &m_argc, false, false);
}

void UTCommand::setArgv(char *const *argv, int32_t argc)
{
    // The old vector goes before the new one is copied, so argv must not be the one returned by
    // getArgv.
    freeArgv();
    if (!argv)
        return;
    if (argc < 0)
        for (argc = 0; argv[argc]; ++argc) {
        }
    m_argv = ut_copy_argv(argv, argc);
    m_argc = argc;
}

void UTCommand::appendArg(const char *text)
{
    if (!text)
        return;
    // Starts a vector when there is none yet, whereas insertArg and replaceArg then do nothing.
    if (!m_argv)
        m_argv = ut_split_command_line("", &m_argc, false, false);
    ut_argv_insert(&m_argv, &m_argc, m_argc, text);
}

void UTCommand::insertArg(const char *text, int32_t position)
{
    if (text && m_argv)
        ut_argv_insert(&m_argv, &m_argc, position, text);
}

void UTCommand::replaceArg(const char *text, int32_t index)
{
    if (!text || !m_argv || index < 0 || index >= m_argc)
        return;
    // The old word is freed before the copy is made, so text must not point into it.
    gen_free_hook(m_argv[index]);
    m_argv[index] = gen_strdup(text);
}

// The buffer exists just while collecting is on. Switching off throws away what was collected;
// switching on again while on keeps it.
void UTCommand::setCollectStdout(bool on)
{
    m_collect_stdout = on;
    if (on && !m_stdout_buffer)
        m_stdout_buffer = new STPBuffer(0);
    if (!on) {
        delete m_stdout_buffer;
        m_stdout_buffer = nullptr;
    }
}

void UTCommand::setCollectStderr(bool on)
{
    m_collect_stderr = on;
    if (on) {
        if (!m_stderr_buffer)
            m_stderr_buffer = new STPBuffer(0);
        // Separate collecting and merging exclude each other: each one switches the other off, so
        // the later call wins. Switching collecting off does not bring merging back.
        m_merge_stderr = 0;
    } else {
        delete m_stderr_buffer;
        m_stderr_buffer = nullptr;
    }
}

void UTCommand::setMergeStderr(bool on)
{
    m_merge_stderr = on;
    if (on)
        setCollectStderr(false);
}

void UTCommand::setWorkingDirectory(const char *dir)
{
    gen_free_hook(m_working_dir);
    m_working_dir = gen_strdup(dir);
}

void UTCommand::addEnvironment(const char *name, const char *value)
{
    // Both lists are created and extended together, which keeps each name at the same position as
    // its value for the walk in ut_create_child.
    if (!m_env_names) {
        m_env_names = new StringList();
        m_env_values = new StringList();
    }
    m_env_names->pushBackCStr(name);
    m_env_values->pushBackCStr(value);
}

// For a running child both forms give the same number. Before a launch, after a failed one and
// after the end the answer is -1.
int32_t UTCommand::getPid(bool real) const
{
    if (real && m_child_pid != 0 && m_child_pid != -1)
        return ut_get_process_id(m_child_pid);
    return m_child_pid;
}

// The vector still belongs to the command and is only good until the next change to the arguments.
char **UTCommand::getArgv(int32_t *argc) const
{
    if (argc)
        *argc = m_argc;
    return m_argv;
}

const char *UTCommand::getArgv0() const
{
    return m_argv ? m_argv[0] : nullptr;
}

// One child at a time: a second launch is refused until the first has finished.
bool UTCommand::launch()
{
    if (!m_argv || m_argc <= 0 || m_is_executing)
        return false;
    char **copy = ut_copy_argv(m_argv, m_argc);
    if (m_append_library_path) {
        const char *program = m_argv[0];
        if (m_argv0_has_dash && program[0] == '-')
            ++program;
        char *dir = nullptr;
        // An absolute path gives its directory directly; another name is looked up first, and
        // nothing is added when it is not found.
        if (program[0] == '/') {
            dir = gen_dirname(program);
        } else {
            char *found = gen_find_program(program, false, true);
            dir = found ? gen_dirname(found) : nullptr;
            gen_free_hook(found);
        }
        if (dir && *dir) {
            const char *old = gen_getenv("LD_LIBRARY_PATH", nullptr);
            // The program's directory goes behind the existing entries: with "/usr/lib" set and
            // the program /opt/x/bin/y the child gets "/usr/lib:/opt/x/bin".
            std::string value = old ? std::string(old) + ":" + dir : std::string(dir);
            addEnvironment("LD_LIBRARY_PATH", value.c_str());
        }
        gen_free_hook(dir);
    }
    // A global setting shared with other launches, so it is changed only around this one and then
    // restored.
    int32_t old_quote = gen_quote_ampersand_args;
    gen_quote_ampersand_args = !m_no_quote_ampersand;
    m_is_executing = ut_create_child(copy, m_argc, m_working_dir, &m_child_pid,
                                     m_want_stdin ? &m_stdin_handle : nullptr,
                                     m_collect_stdout ? &m_stdout_handle : nullptr,
                                     m_collect_stderr ? &m_stderr_handle : nullptr,
                                     m_merge_stderr, m_argv0_has_dash, m_env_names,
                                     m_env_values, m_hide_console);
    gen_quote_ampersand_args = old_quote;
    if (m_is_executing) {
        // The mask lists what is still awaited. With output and error both collected it is 8 + 2 +
        // 4 = 14; with neither it is just 8.
        m_wait_mask = kProcess;
        if (m_stdout_handle)
            m_wait_mask |= kStdout;
        if (m_stderr_handle)
            m_wait_mask |= kStderr;
        // A negative result is allowed for: pollOnce then checks on the process in short slices.
        m_process_fd = plat_pidfd_open(m_child_pid);
    } else {
        // ut_create_child sets the id to 0 at its start, so the mark for no child has to be put
        // back.
        m_child_pid = -1;
    }
    ut_free_argv(copy);
    return m_is_executing;
}

// True means that the child ran to its end, whatever its exit code.
bool UTCommand::run()
{
    return launch() && wait(-1);
}

// Does one read for the stream of the given bit, so a talkative child cannot hold up the step.
void UTCommand::readStream(uint32_t bit)
{
    UTFileHandle *h = bit == kStdout ? m_stdout_handle : m_stderr_handle;
    STPBuffer *buffer = bit == kStdout ? m_stdout_buffer : m_stderr_buffer;
    if (!m_read_buffer)
        m_read_buffer = static_cast<char *>(gen_calloc_hook(kReadSize + 1, 1));
    int32_t n = 0;
    if (h->read(&n, m_read_buffer, kReadSize + 1)) {
        // The buffer is gone if collecting was switched off during the run. The bytes are then
        // read and dropped, which keeps the child from blocking on a full pipe.
        if (buffer)
            buffer->appendText(m_read_buffer, n);
    } else if (!h->isOpen()) {
        // Only an ended or failed pipe clears its bit; when there is merely nothing to read the
        // stream stays awaited.
        m_wait_mask &= ~bit;
    }
}

// The process and the pipes may end in any order. A grandchild can hold a pipe open after the
// child was reaped, and the command then goes on until that pipe closes too.
void UTCommand::finishIfDone()
{
    if (m_wait_mask != 0)
        return;
    close_fd(m_process_fd);
    m_is_executing = 0;
    m_child_pid = -1;
}

void UTCommand::pollOnce(int32_t timeout_ms)
{
    if (m_wait_mask == 0)
        return;
    ++m_turn;
    // Four entries are enough: two output pipes, the process and standard input.
    struct pollfd fds[4];
    uint32_t kinds[4];
    int n = 0;
    if (m_wait_mask & kStdout) {
        fds[n] = {m_stdout_handle->fd(), POLLIN, 0};
        kinds[n++] = kStdout;
    }
    if (m_wait_mask & kStderr) {
        fds[n] = {m_stderr_handle->fd(), POLLIN, 0};
        kinds[n++] = kStderr;
    }
    // Only the first ready entry is served, so position is priority. Swapping by turn lets both
    // streams get served when both always have data.
    if (n == 2 && (m_turn & 1)) {
        std::swap(fds[0], fds[1]);
        std::swap(kinds[0], kinds[1]);
    }
    bool watch_process = (m_wait_mask & kProcess) != 0;
    if (watch_process && m_process_fd >= 0) {
        fds[n] = {m_process_fd, POLLIN, 0};
        kinds[n++] = kProcess;
    }
    // Waits for room in the pipe. Nothing is done for this entry below: the step just ends early,
    // and writeStdin tries again.
    if ((m_wait_mask & kStdin) && m_stdin_handle) {
        fds[n] = {m_stdin_handle->fd(), POLLOUT, 0};
        kinds[n++] = kStdin;
    }
    // Without a process descriptor the process is looked at between short
    // slices.
    int wait_ms = timeout_ms < 0 ? -1 : timeout_ms;
    // A step of 1000 becomes 10 here, while one of 5 stays 5.
    if (watch_process && m_process_fd < 0 && (wait_ms < 0 || wait_ms > 10))
        wait_ms = 10;
    int r = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0) {
        // An interruption just ends the step. After any other failure nothing can be awaited, so
        // the mask is emptied and finishIfDone ends the command with the exit status as it stood.
        if (errno != EINTR)
            m_wait_mask = 0;
    } else {
        uint32_t ready = 0;
        for (int i = 0; i < n && !ready; ++i)
            if (fds[i].revents)
                ready = kinds[i];
        // With no descriptor to report the exit, a step in which nothing else was ready is used to
        // ask for it.
        if (ready == 0 && watch_process && m_process_fd < 0)
            ready = kProcess;
        if (ready == kStdout || ready == kStderr) {
            readStream(ready);
        } else if (ready == kProcess) {
            int32_t code = -1;
            int32_t reaped = plat_reap(m_child_pid, &code);
            // 0 means still running and 1 that the code was obtained. Any other answer also ends
            // the wait for the process, but leaves no exit status.
            if (reaped != 0) {
                m_have_exit_status = reaped == 1;
                m_exit_status = m_exit_code = reaped == 1 ? code : -1;
                m_wait_mask &= ~kProcess;
            }
        }
    }
    finishIfDone();
}

// False covers both a command that was not running and one that ended in this very step.
bool UTCommand::service(int32_t timeout_ms)
{
    if (!m_is_executing)
        return false;
    pollOnce(timeout_ms);
    return m_is_executing != 0;
}

bool UTCommand::wait(int32_t timeout_ms)
{
    if (!m_is_executing)
        return false;
    if (timeout_ms < 0) {
        while (service(kSlice)) {
        }
        return true;
    }
    int32_t start = ut_get_tick_count();
    // At least one step is taken, so a time-out of 0 is a check without waiting.
    service(timeout_ms < kSlice ? timeout_ms : kSlice);
    for (;;) {
        if (!m_is_executing)
            break;
        int32_t passed = ut_get_tick_count() - start;
        if (passed >= timeout_ms)
            break;
        // A step returns early when something was ready, so the rest is worked out anew each time.
        // If nothing happens, a time-out of 2500 is spent as 1000, 1000 and 500.
        int32_t left = timeout_ms - passed;
        service(left > kSlice ? kSlice : left);
    }
    // A zero time-out is the one step already taken.
    if (timeout_ms > 0)
        service(0);
    return !m_is_executing;
}

// Leaves the command's state alone: it counts as running until a later service or wait has reaped
// the child and seen the pipes end.
bool UTCommand::terminate()
{
    return m_is_executing && m_child_pid > 0 && plat_kill_child(m_child_pid);
}

int32_t UTCommand::exitValue(int32_t value)
{
    GEN_ASSERT(!m_is_executing, "!_is_executing");
    GEN_ASSERT(m_child_pid == -1, "_child_pid == -1");
    if (!m_have_exit_status) {
        gen_warning("Unable to get exit status of program");
        return 0;
    }
    return value;
}

int32_t UTCommand::getExitStatus()
{
    return exitValue(m_exit_status);
}

int32_t UTCommand::getExitCode()
{
    return exitValue(m_exit_code);
}

namespace {

// The result points into the buffer itself and can become invalid when more output arrives or
// collecting is switched off; the copying variants give a text that lasts.
const char *collected(const STPBuffer *buffer, int32_t *count)
{
    if (count)
        *count = buffer ? buffer->writeOffset() : 0;
    return buffer ? reinterpret_cast<const char *>(buffer->start) : nullptr;
}

// NULL (count untouched) while the buffer has no storage.
char *collected_copy(const STPBuffer *buffer, int32_t *count)
{
    if (!buffer || !buffer->start)
        return nullptr;
    int32_t n = buffer->writeOffset();
    if (count)
        *count = n;
    return copy_bytes(buffer->start, n);
}

}  // namespace

const char *UTCommand::getStdout(int32_t *count) const
{
    GEN_ASSERT(m_collect_stdout, "_collect_stdout");
    return collected(m_stdout_buffer, count);
}

const char *UTCommand::getStderr(int32_t *count) const
{
    GEN_ASSERT(m_collect_stderr, "_collect_stderr");
    return collected(m_stderr_buffer, count);
}

// Unlike getStdout this does not insist on collecting being on, and ut_run_command relies on that
// when it asks for both streams.
char *UTCommand::getStdoutCopy(int32_t *count) const
{
    return collected_copy(m_stdout_buffer, count);
}

char *UTCommand::getStderrCopy(int32_t *count) const
{
    return collected_copy(m_stderr_buffer, count);
}

STPBuffer *UTCommand::bufferFor(bool from_stderr) const
{
    return from_stderr ? m_stderr_buffer : m_stdout_buffer;
}

char *UTCommand::readLine(int32_t timeout_ms, bool from_stderr)
{
    STPBuffer *buffer = bufferFor(from_stderr);
    if (!buffer)
        return nullptr;
    // A line already in the buffer is returned without touching the child.
    char *line = buffer->readLine(false);
    if (line)
        return line;
    // 0 and -1 go to service as they are: 0 allows a single step, -1 goes on until a line comes or
    // the child ends.
    bool limited = timeout_ms != 0 && timeout_ms != -1;
    int32_t deadline = ut_get_tick_count() + timeout_ms;
    for (;;) {
        int32_t step = timeout_ms;
        if (limited) {
            // Steps that bring only part of a line use up the time: with 300 given and 120 passed,
            // the next step gets 180.
            step = deadline - ut_get_tick_count();
            if (step <= 0)
                break;
        }
        if (!service(step))
            break;
        if ((line = buffer->readLine(false)) != nullptr)
            return line;
        if (timeout_ms == 0)
            break;
    }
    // The step that ended the child, or the last one before the deadline, may have completed a
    // line, so the buffer is asked once more.
    return buffer->readLine(false);
}

char *UTCommand::getLine(int32_t timeout_ms, bool from_stderr)
{
    STPBuffer *buffer = bufferFor(from_stderr);
    if (!buffer)
        return nullptr;
    char *line = buffer->readLine(false);
    if (line)
        return line;
    // One step serves one source only, so a second one that does not wait picks up what else is
    // ready. After that an unfinished line is returned even if the child is still running.
    service(timeout_ms);
    service(0);
    return buffer->readLine(true);
}

// The pipe does not block. While it is full, service goes on reading the child's output; otherwise
// a child stuck writing output and a parent stuck writing input would wait for each other.
bool UTCommand::writeStdin(const void *bytes, int32_t n)
{
    if (!m_stdin_handle)
        return false;
    const auto *p = static_cast<const uint8_t *>(bytes);
    bool ok = true;
    m_wait_mask |= kStdin;
    while (n > 0) {
        int32_t written = 0;
        // A write may take only part: of 10000 bytes with 4096 accepted, 5904 remain for the next
        // round.
        if (m_stdin_handle->write(&written, p, n)) {
            p += written;
            n -= written;
            continue;
        }
        if (!m_stdin_handle->isOpen() || !service(kSlice)) {
            ok = false;
            break;
        }
    }
    m_wait_mask &= ~kStdin;
    return ok;
}

// The length comes from strlen, so data holding NUL bytes needs the other form. NULL writes
// nothing.
bool UTCommand::writeStdin(const char *text)
{
    return writeStdin(text, text ? static_cast<int32_t>(strlen(text)) : 0);
}

void UTCommand::stopWaitingForPipes()
{
    // Keeps just the process bit: 10 becomes 8, and the process is still awaited. If it was
    // already reaped, 2 becomes 0 and the command ends right here.
    m_wait_mask &= kProcess;
    if (m_stdout_buffer)
        m_stdout_buffer->discardRead();
    if (m_stderr_buffer)
        m_stderr_buffer->discardRead();
    finishIfDone();
}

// ---- Running a command line to its end -----------------------------------

namespace {

// Gives a collected copy to the caller's out-parameters (either may be NULL).
void hand_over(char *text, int32_t n, char **out, int32_t *length)
{
    if (length)
        *length = text ? n : 0;
    // The text passes to the caller, or is freed when only its length was asked for.
    if (out)
        *out = text;
    else
        gen_free_hook(text);
}

}  // namespace

bool ut_run_command(const char *command_line, char **out_text, char **err_text,
                    int32_t *out_length, int32_t *err_length, int32_t *status)
{
    if (out_text)
        *out_text = nullptr;
    if (err_text)
        *err_text = nullptr;
    UTCommand command(command_line);
    // Asking for the length alone also needs the stream collected.
    if (out_text || out_length)
        command.setCollectStdout(true);
    if (err_text || err_length)
        command.setCollectStderr(true);
    // On failure the texts are NULL, while the lengths and *status keep what they held.
    if (!command.launch() || !command.wait(-1))
        return false;
    int32_t code = command.getExitStatus();
    if (status)
        *status = code;
    // The copying calls leave the count alone when there is no text, hence the zeros.
    int32_t n_out = 0, n_err = 0;
    char *out = command.getStdoutCopy(&n_out);
    char *err = command.getStderrCopy(&n_err);
    hand_over(out, n_out, out_text, out_length);
    hand_over(err, n_err, err_text, err_length);
    return true;
}

bool ut_run_command_to_string(UTString *result, const char *command_line,
                              bool want_stdout, bool want_stderr,
                              bool *had_error_output, int32_t *status)
{
    char *out = nullptr, *err = nullptr;
    if (had_error_output)
        *had_error_output = false;
    bool ok = ut_run_command(command_line, want_stdout ? &out : nullptr,
                             want_stderr ? &err : nullptr, nullptr, nullptr, status);
    std::string text;
    // The texts are joined as C strings, so each one ends at its first NUL byte. Error "bad" and
    // output "ok" give "badok", with nothing put between them.
    if (err && *err) {
        text += err;
        if (had_error_output)
            *had_error_output = true;
    }
    if (out && *out)
        text += out;
    // Set after a failed run as well, so no earlier text remains in *result.
    if (result)
        *result = text.c_str();
    gen_free_hook(out);
    gen_free_hook(err);
    return ok;
}

bool ut_command_line_too_long(const char *text)
{
    return text && strlen(text) >= 32000;
}

// ---- Waiting for children started earlier --------------------------------

namespace {

const char *yes_no(bool b)
{
    return b ? "true" : "false";
}

// Turns the answer of a wait into the caller's result: 1 is an exit and 0 a time-out. Anything
// else means that waiting is not possible and counts as ended, so nobody goes on waiting for that
// child.
bool report_wait(int32_t id, const char *name, int32_t timeout_ms, int32_t result,
                 bool warn_if_no_exit, bool kill_if_no_exit, ut_kill_callback on_kill)
{
    if (result == 1) {
        ZEPHO_LogPrintf("ut_waitpid", "%s (handle=%d) exited", name, id);
        return true;
    }
    if (result != 0) {
        ZEPHO_LogPrintf("ut_waitpid", "%s (handle=%d) wait returned %d", name, id, result);
        return true;
    }
    if (warn_if_no_exit) {
        const char *prog = gen_getprogname();
        if (!prog || !*prog)
            prog = "PANDO";
        const char *tail = kill_if_no_exit ? ", terminating process" : "";
        std::fprintf(stderr, "%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                     prog, name, id, timeout_ms, tail);
        std::fflush(stderr);
        ZEPHO_LogPrintf("ut_waitpid", "%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                        prog, name, id, timeout_ms, tail);
    }
    if (!kill_if_no_exit)
        return false;
    // Called before the kill, while the child has not yet been reaped and its id still belongs to
    // it.
    if (on_kill)
        on_kill(id, name);
    ZEPHO_LogPrintf("ut_waitpid", "TerminateProcess(%d)", id);
    // The unlimited wait reaps the child. It is done only after a successful kill, as it might
    // otherwise never return.
    if (plat_kill_child(id)) {
        int32_t which = 0, code = 0;
        plat_wait_children(&id, 1, false, -1, &which, &code);
    }
    return true;
}

}  // namespace

bool ut_wait_for_child(int32_t id, const char *name, int32_t timeout_ms,
                       bool warn_if_no_exit, bool kill_if_no_exit,
                       ut_kill_callback on_kill)
{
    ZEPHO_LogPrintf("ut_waitpid",
                    "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, "
                    "kill_if_no_exit=%s",
                    id, name ? name : "(null)", timeout_ms, yes_no(warn_if_no_exit),
                    yes_no(kill_if_no_exit));
    // Done after the log line, which shows "(null)"; the later messages need a real text for %s.
    if (!name)
        name = "";
    int32_t which = 0, code = 0;
    int32_t r = plat_wait_children(&id, 1, false, timeout_ms, &which, &code);
    return report_wait(id, name, timeout_ms, r, warn_if_no_exit, kill_if_no_exit, on_kill);
}

void ut_wait_for_children(int32_t count, ut_child_record *children,
                          int32_t timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit)
{
    ZEPHO_LogPrintf("ut_waitpid",
                    "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,"
                    "kill_if_no_exit=%s",
                    count, timeout_ms, yes_no(warn_if_no_exit), yes_no(kill_if_no_exit));
    // The children are waited for one after another: three of them with 1000 ms each can take 3000
    // ms, though one that ended in the meantime is answered at once.
    for (int32_t i = 0; i < count; ++i) {
        ut_child_record &c = children[i];
        ZEPHO_LogPrintf("ut_waitpid", "ut_wait_for_children: WaitForSingleObject(%d,%d)", c.id,
                        timeout_ms);
        int32_t which = 0, code = 0;
        int32_t r = plat_wait_children(&c.id, 1, false, timeout_ms, &which, &code);
        ZEPHO_LogPrintf("ut_waitpid", "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d",
                        c.id, timeout_ms, r);
        // exited is only ever set here, so the caller has to clear it beforehand. No kill callback
        // is passed on this path.
        if (report_wait(c.id, c.name ? c.name : "", timeout_ms, r, warn_if_no_exit,
                        kill_if_no_exit, nullptr))
            c.exited = 1;
    }
}
