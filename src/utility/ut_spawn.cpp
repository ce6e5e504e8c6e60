/*
 * Starts child processes from command text or from an argument vector. Text is cut into an
 * optional leading "cd DIR;" and a command line, then split into arguments, except in
 * gen_run_command, which splits it directly; a vector is joined into a line instead. Both ways end
 * in gen_create_process, where the arguments reach plat_spawn and the line is only logged. The
 * start functions return 1 and the process id, or 0; those that also wait flush stdio first and
 * return the child's code, or -1.
 */
#include "utility/ut_spawn.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/gennumber.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "platform/platspawn.h"
#include "utility/ut_cmdline.h"

// Read when a command line is put together: nonzero also quotes arguments containing '&'. The
// arguments the child receives are not affected.
int32_t gen_quote_ampersand_args = 1;

namespace {

int32_t g_hide_console = 0;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

char *copy_range(const char *from, const char *to)
{
    auto *s = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(to - from) + 1, 1));
    memcpy(s, from, static_cast<size_t>(to - from));
    return s;
}

char *to_owned(const std::string &s)
{
    return copy_range(s.data(), s.data() + s.size());
}

}  // namespace

// Gives back the previous value, so that a caller can restore it.
int32_t gen_set_hide_console(int32_t value)
{
    int32_t old = g_hide_console;
    g_hide_console = value;
    return old;
}

int32_t gen_get_hide_console(void)
{
    return g_hide_console;
}

int32_t gen_count_double_quotes(const char *s)
{
    int32_t n = 0;
    for (; s && *s; ++s)
        n += *s == '"';
    return n;
}

// Rewrites single-quoted parts as double-quoted ones, escaping the double quotes inside them: 'a
// "b"' becomes "a \"b\"". Within double quotes a single quote is plain text, as in "it's". A
// backslash is copied together with its next character, so an escaped quote opens or closes
// nothing.
char *gen_convert_single_quotes(const char *s)
{
    if (!s)
        return nullptr;
    std::string out;
    bool in_double = false, in_single = false;
    for (const char *p = s; *p; ++p) {
        char c = *p;
        if (c == '\\' && p[1]) {
            out += c;
            out += *++p;
        } else if (c == '"') {
            if (in_single) {
                out += "\\\"";
            } else {
                out += c;
                in_double = !in_double;
            }
        } else if (c == '\'' && !in_double) {
            out += '"';
            in_single = !in_single;
        } else {
            out += c;
        }
    }
    return to_owned(out);
}

// The program name is quoted in any case, the other arguments when they hold a space, a double
// quote or, if enabled, '&': the vector ls, a b, c gives "ls" "a b" c. A null or empty vector
// gives an empty string.
char *gen_argv_command_line(char *const *argv)
{
    std::string line;
    if (!argv || !argv[0])
        return to_owned(line);
    line += '"';
    line += argv[0];
    line += '"';
    for (char *const *a = argv + 1; *a; ++a) {
        const char *arg = *a;
        line += ' ';
        bool quote = strchr(arg, ' ') || strchr(arg, '"') ||
                     (gen_quote_ampersand_args && strchr(arg, '&'));
        if (!quote) {
            line += arg;
            continue;
        }
        line += '"';
        for (const char *p = arg; *p; ++p) {
            if (*p == '"')
                line += '\\';
            line += *p;
        }
        size_t n = strlen(arg);
        // A lone trailing backslash would escape the closing quote.
        if (n >= 1 && arg[n - 1] == '\\' && (n < 2 || arg[n - 2] != '\\'))
            line += '\\';
        line += '"';
    }
    return to_owned(line);
}

int32_t gen_create_process(const char *path, char *const *argv,
                           const char *command_line, const char *dir,
                           int32_t *id, int32_t in, int32_t out, int32_t err,
                           uint32_t flags, char *const *envp)
{
    if (id)
        *id = 0;
    if (!argv || !argv[0])
        return 0;
    if (!path)
        path = argv[0];
    char *built = command_line ? nullptr : gen_argv_command_line(argv);
    ZEPHO_LogPrintf("gen_spawn", "start %s%s%s", command_line ? command_line : built,
                    dir ? " in " : "", dir ? dir : "");
    gen_free_hook(built);
    // -1 means that no handle was given. The detached flag alone also sets use_std, which is how
    // the 'q' of gen_run_command reaches plat_spawn although its three handles are -1.
    bool use_std = in != -1 || out != -1 || err != -1 || (flags & GEN_DETACHED_PROCESS);
    int32_t pid = plat_spawn(path, argv, envp, dir, use_std, in, out, err);
    if (pid <= 0)
        return 0;
    if (id)
        *id = pid;
    return 1;
}

// On 1 the caller owns *line and, when not null, *dir; on 0 both are null, since they are cleared
// first and assigned only at the end. For example, cd /tmp; 'my prog' x gives the directory /tmp
// and the line "my prog" x.
int32_t gen_spawn_command_parts(const char *text, char **dir, char **line)
{
    *dir = nullptr;
    *line = nullptr;
    if (!text || !*text)
        return 0;
    while (is_blank(*text))
        ++text;
    const char *command = text;
    char *directory = nullptr;
    if (strncmp(text, "cd ", 3) == 0) {
        const char *p = text + 3;
        while (is_blank(*p))
            ++p;
        const char *semi = strchr(p, ';');
        // Without a ';' there is no command to run after the directory. The first ';' ends the
        // directory, even between quotes.
        if (!semi)
            return 0;
        const char *end = semi;
        while (end > p && is_blank(end[-1]))
            --end;
        if (end > p && *p == '\'') {
            ++p;
            if (end > p && end[-1] == '\'')
                --end;
            directory = copy_range(p, end);
        } else if (end > p && *p == '"') {
            char *quoted = copy_range(p, end);
            directory = gen_unquote(quoted);
            gen_free_hook(quoted);
        } else {
            directory = copy_range(p, end);
        }
        command = semi + 1;
        while (is_blank(*command))
            ++command;
        if (!*command) {
            gen_free_hook(directory);
            return 0;
        }
    }
    char *converted = gen_convert_single_quotes(command);
    std::string result;
    const char *rest;
    if (*converted == '"') {
        const char *close = strchr(converted + 1, '"');
        if (!close) {
            gen_free_hook(converted);
            gen_free_hook(directory);
            return 0;
        }
        // The program name keeps both its quotes, so "my prog"foo x becomes "my prog" x.
        result.assign(converted, static_cast<size_t>(close - converted) + 1);
        // Letters between the closing quote and the next blank are dropped.
        rest = close;
        while (*rest && !is_blank(*rest))
            ++rest;
    } else {
        rest = converted;
        while (*rest && !is_blank(*rest))
            ++rest;
        result.assign(converted, static_cast<size_t>(rest - converted));
    }
    result += rest;
    gen_free_hook(converted);
    *dir = directory;
    *line = to_owned(result);
    return 1;
}

int32_t gen_spawn_command(const char *text, int32_t *id, int32_t in,
                          int32_t out, int32_t err, uint32_t flags)
{
    return gen_spawn_command_dir(text, nullptr, id, in, out, err, flags);
}

int32_t gen_spawn_command_dir(const char *text, const char *start_dir, int32_t *id,
                              int32_t in, int32_t out, int32_t err,
                              uint32_t flags)
{
    if (id)
        *id = 0;
    char *dir = nullptr, *line = nullptr;
    if (!gen_spawn_command_parts(text, &dir, &line))
        return 0;
    if (start_dir && *start_dir) {
        // An absolute directory from the text wins, a relative one is joined to start_dir, and
        // without one start_dir itself is used: cd src; make with start_dir /work runs in src
        // below /work. The result replaces dir, so the one free at the end is enough.
        char *joined = dir ? (dir[0] == '/' ? gen_strdup(dir) : gen_path_join(start_dir, dir))
                           : gen_strdup(start_dir);
        gen_free_hook(dir);
        dir = joined;
    }
    int32_t count = 0;
    // Decoded, so that a double quote escaped inside quotes (as the
    // conversion of single quotes writes it) reaches the program plainly.
    char **argv = ut_split_command_line(line, &count, false, true);
    // The count is tested before argv[0] is read; an empty program name is refused as well.
    int32_t ok = count > 0 && argv[0][0]
                     ? gen_create_process(argv[0], argv, line, dir, id, in, out, err, flags, nullptr)
                     : 0;
    ut_free_argv(argv);
    gen_free_hook(line);
    gen_free_hook(dir);
    return ok;
}

int32_t gen_spawn_argv_env(const char *path, char *const *argv,
                           const char *dir, int32_t *id, int32_t in,
                           int32_t out, int32_t err, uint32_t flags,
                           char *const *envp)
{
    char *line = gen_argv_command_line(argv);
    int32_t ok = gen_create_process(path, argv, line, dir, id, in, out, err, flags, envp);
    gen_free_hook(line);
    return ok;
}

int32_t gen_spawn_argv_dir(const char *path, char *const *argv,
                           const char *dir, int32_t *id, int32_t in,
                           int32_t out, int32_t err, uint32_t flags)
{
    return gen_spawn_argv_env(path, argv, dir, id, in, out, err, flags, nullptr);
}

int32_t gen_spawn_argv(const char *path, char *const *argv, int32_t *id,
                       int32_t in, int32_t out, int32_t err, uint32_t flags)
{
    return gen_spawn_argv_env(path, argv, nullptr, id, in, out, err, flags, nullptr);
}

int32_t gen_spawn_program(const char *path, int32_t *id, int32_t in,
                          int32_t out, int32_t err, uint32_t flags)
{
    // A null path makes an empty vector, which gen_create_process refuses, so the call returns 0.
    char *argv[2] = {const_cast<char *>(path), nullptr};
    return gen_spawn_argv_env(path, argv, nullptr, id, in, out, err, flags, nullptr);
}

// The command's output goes to file, or to this process's standard output when file is null. A
// leading "cd DIR;" is honoured. The result is -1 when the file cannot be opened, the start fails
// or the wait fails.
int32_t gen_system_to_file(const char *command, const char *file)
{
    int fd = -1;
    if (file) {
        // Truncated, so that a shorter output leaves no tail of an older one.
        fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
    }
    // Text still buffered in this process must go out before the child writes to the same streams,
    // or the output would appear out of order.
    std::fflush(stdout);
    std::fflush(stderr);
    int32_t id = 0;
    int32_t result = -1;
    if (gen_spawn_command(command, &id, -1, fd >= 0 ? fd : STDOUT_FILENO, STDERR_FILENO, 0)) {
        int32_t which = 0, code = -1;
        if (plat_wait_children(&id, 1, false, -1, &which, &code) == 1)
            result = code;
    }
    if (fd >= 0)
        close(fd);
    return result;
}

// Returns the id, not the index, of the process reported: with ids 40 and 51 and which = 1 the
// result is 51. *code is written only when an id is returned, not with 0 or -1.
int32_t gen_wait_any_process(int32_t *code, bool all, int32_t timeout_ms,
                             const int32_t *ids, int32_t count)
{
    int32_t which = 0, c = -1;
    int32_t r = plat_wait_children(ids, count, all, timeout_ms, &which, &c);
    if (r == 0)
        return 0;
    if (r < 0)
        return -1;
    if (code)
        *code = c;
    return ids[which];
}

// Splits the command as it stands, so neither the "cd DIR;" prefix nor the single-quote conversion
// of gen_spawn_command applies. A 'q' anywhere in flags starts the child detached; null flags
// count as none.
int32_t gen_run_command(const char *command, const char *flags)
{
    bool quiet = flags && strchr(flags, 'q');
    int32_t count = 0;
    char **argv = ut_split_command_line(command, &count, false, true);
    int32_t result = -1;
    if (count > 0 && argv[0][0]) {
        std::fflush(stdout);
        std::fflush(stderr);
        int32_t id = 0;
        if (gen_create_process(argv[0], argv, command, nullptr, &id, -1, -1, -1,
                               quiet ? uint32_t(GEN_DETACHED_PROCESS) : 0u, nullptr)) {
            int32_t which = 0, code = -1;
            if (plat_wait_children(&id, 1, false, -1, &which, &code) == 1)
                result = code;
        }
    }
    ut_free_argv(argv);
    return result;
}

int32_t gen_system(const char *command)
{
    return gen_run_command(command, "");
}
