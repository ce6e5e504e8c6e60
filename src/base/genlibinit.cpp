/*
 * Takes a process through start-up and exit, and moves long argument lists through response files.
 * gen_init and gen_init_path both run gen_init_common, whose file-level flags keep the one-time
 * steps from running again; gen_destruct later looks at the socket result it stored.
 * gen_write_atat_file writes one word per line behind the removal word, which is the form
 * gen_read_atat_file parses for gen_expand_atat_args. Exit handlers run in reverse order of
 * registration, so objects first registered after start-up are deleted by zap_them before
 * gen_destruct runs.
 */
#include "base/genlibinit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/gen_switch.h"
#include "base/gen_switchfile.h"
#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "base/genviewpath.h"
#include "base/rnedump.h"
#include "base/zepho.h"
#include "platform/platinit.h"
#include "platform/platmodule.h"

GSWITCH_DECLARE(ZephoLogArgsOnStartup, 1);

namespace {

const char kCategory[] = "indgeninit";
const char kDeleteCategory[] = "deleteable";
const char kRemoveWord[] = "-remove_atatfile";

// -1 until the socket layer has been started.
int32_t socket_result = -1;
// Each of these flags is set before its step runs, not after, so even a nested call finds the step
// taken.
bool switches_initialized = false;
bool event_log_initialized = false;
bool destruct_registered = false;
int32_t destructed = 0;

// Lower priorities are deleted first; equal ones keep registration order,
// which a multimap gives by inserting behind equal keys.
std::multimap<float, DeleteAble *> *deleteables = nullptr;

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Words equal to "-remove_atatfile" are not arguments: they ask for the file
// to be removed once read.
bool take_word(char **out, int32_t *k, char *word, bool *remove)
{
    if (word && strcmp(word, kRemoveWord) == 0) {
        *remove = true;
        return false;
    }
    // A null word is stored and counted like any other. The pointer is not copied, so the new
    // vector shares its words with the old one.
    out[(*k)++] = word;
    return true;
}

}  // namespace

DeleteAble::~DeleteAble() = default;

void gen_set_normal_memory_priority(void)
{
    plat_set_normal_memory_priority();
}

void gen_init_event_log(void)
{
    ZEPHO_Init();
}

void gen_init_common(int32_t *argc, char **argv, int32_t unused, int32_t vp_mode)
{
    (void)unused;
    gen_set_normal_memory_priority();
    socket_result = plat_socket_startup(1, 1);
    if (!destruct_registered) {
        destruct_registered = true;
        atexit(gen_destruct);
    }

    // May be null for an empty vector, which is why the fallback copy below tests it.
    const char *first = argv && argc && *argc > 0 ? argv[0] : nullptr;
    char *module_buffer = nullptr;
    const char *path = first;
    if (!gen_is_absolute_path(first)) {
        // Started through the search path or with a relative name: the
        // program's own file says where it is.
        module_buffer = static_cast<char *>(gen_calloc_hook(4096, 1));
        // A nonzero result means the lookup failed; argv[0] is then used as given, cut to 4095
        // characters.
        if (plat_program_file_name(module_buffer, 4096) != 0 && first)
            gen_snprintf(module_buffer, 4096, "%s", first);
        path = module_buffer;
    }
    plat_set_binary_file_mode();

    // Both branches give a string owned here, so a single release after gen_setprogname serves
    // either case.
    const char *base = gen_basename(path);
    char *name = gen_has_suffix(base, "exe") ? gen_replace_suffix(base, nullptr)
                                             : gen_strdup(base);
    gen_setprogname(name);
    gen_free_hook(name);
    gen_setprogpath(path);

    if (!switches_initialized) {
        switches_initialized = true;
        GSwitch_Initialize(argc, argv);
    }
    if (!event_log_initialized) {
        event_log_initialized = true;
        gen_init_event_log();
    }
    gen_viewpathing(vp_mode);
    RNEDump_Setup();
    // path and base may point into this buffer, so it can go only after the name and the path have
    // been set.
    gen_free_hook(module_buffer);
}

void gen_init_path(const char *path, int32_t unused, int32_t vp_mode)
{
    // Two zeroed slots make a one-entry vector with its null terminator; only the array is
    // released afterwards, never path.
    char **argv = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
    argv[0] = const_cast<char *>(path);
    int32_t argc = 1;
    gen_init_common(&argc, argv, unused, vp_mode);
    gen_free_hook(argv);
}

void gen_init(int32_t *argc, char **argv, int32_t unused, int32_t vp_mode)
{
    gen_init_common(argc, argv, unused, vp_mode);
    // Tested after the common start-up, because only then have the switch words been applied and
    // the event log been started.
    if (!GSWITCH(ZephoLogArgsOnStartup) || !argc || *argc <= 0 || !argv || !argv[0] ||
        !argv[0][0])
        return;
    uint64_t size = static_cast<uint64_t>(*argc);
    char *text = static_cast<char *>(gen_calloc_hook(size, 1));
    uint64_t pos = 0;
    for (int32_t i = 0; i < *argc; i++) {
        const char *arg = argv[i] ? argv[i] : "";
        uint64_t length = strlen(arg);
        // Room is kept for a separator, two quotes and the terminator. With the words qvx and "a
        // b", size starts at 2 and grows to 8 for the first (0+3+3), then to 16 for the second
        // (3+3+3 is not below 8); the text ends at index 9.
        while (pos + length + 3 >= size) {
            uint64_t grown = size * 2;
            text = static_cast<char *>(gen_realloc_hook(text, static_cast<int64_t>(grown)));
            memset(text + size, 0, grown - size);
            size = grown;
        }
        if (i > 0)
            text[pos++] = ' ';
        bool quote = strchr(arg, ' ') != nullptr;
        if (quote)
            text[pos++] = '"';
        memcpy(text + pos, arg, length);
        pos += length;
        if (quote)
            text[pos++] = '"';
        text[pos] = '\0';
    }
    ZEPHO_LogString("PROGRAM_ARGS", text);
    gen_free_hook(text);
}

void gen_destruct(void)
{
    ZEPHO_LogString(kCategory, "gen_destruct: entered");
    if (destructed) {
        ZEPHO_LogString(kCategory, "gen_destruct: returning early");
        return;
    }
    // Set before the work starts, so a call that arrives during clean-up returns early as well.
    destructed = 1;
    // Zero means the socket layer started; the initial -1 and any failure code skip its clean-up.
    if (socket_result == 0) {
        ZEPHO_LogString(kCategory, "gen_destruct: calling WSACleanup");
        plat_socket_cleanup();
        ZEPHO_LogString(kCategory, "gen_destruct: returned from WSACleanup");
    }
    V_cleanup();
    gen_srcroot_clear();
    ZEPHO_LogString(kCategory, "gen_destruct: returning");
}

// ---- Response files -------------------------------------------------------

char **gen_read_atat_file(const char *name, char **argv, int32_t *position,
                          int32_t *count)
{
    char *data = nullptr;
    int64_t length = 0;
    if (gen_read_file(name, &data, &length) != 0 || !data)
        return nullptr;
    // Line ends give an upper bound for the words, since a word is taken only at a line end. Blank
    // lines and "\r\n" pairs merely overcount: "-a\r\n-b\r\n" reserves four slots for two words.
    int64_t ends = 0;
    for (int64_t i = 0; i < length; i++) {
        if (is_line_end(data[i]))
            ends++;
    }
    char **out = static_cast<char **>(gen_calloc_hook(
        static_cast<uint64_t>(*count) + static_cast<uint64_t>(ends) + 1, sizeof(char *)));
    int32_t k = 0;
    bool remove = false;
    for (int32_t i = 0; i < *position; i++)
        take_word(out, &k, argv[i], &remove);
    // Starts at the word before the insertion, so a file without words sends the caller on to the
    // word that followed "@@". For p, @@f, x with lines -a and -b in f, the result is p, -a, -b, x
    // with *position 2 and *count 4; with f empty it is p, x with 0 and 2.
    int32_t last_inserted = k - 1;

    // A line is taken only when a line end follows it; a run of line ends
    // ends one line.
    int64_t start = 0;
    for (int64_t i = 0; i < length; i++) {
        if (!is_line_end(data[i]))
            continue;
        int64_t s = start;
        int64_t e = i;
        while (i + 1 < length && is_line_end(data[i + 1]))
            i++;
        start = i + 1;
        // Only leading white space is dropped; trailing blanks stay part of the word. A line of
        // nothing but white space gives no word.
        while (s < e && gen_isspace(static_cast<unsigned char>(data[s])))
            s++;
        if (s == e)
            continue;
        char *line = gen_strndup(data + s, e - s);
        if (take_word(out, &k, line, &remove))
            last_inserted = k - 1;
        else
            gen_free_hook(line);
    }
    for (int32_t i = *position + 1; i < *count; i++)
        take_word(out, &k, argv[i], &remove);
    out[k] = nullptr;
    gen_free_hook(data);
    // Waits until the contents have been split. The removal word counts wherever it stood, in the
    // file or in argv.
    if (remove)
        gen_unlink(name);
    *count = k;
    *position = last_inserted;
    return out;
}

char **gen_expand_atat_args(char **argv, int32_t count, int32_t *result_count)
{
    *result_count = count;
    char **current = argv;
    for (int32_t i = 1; i < *result_count; i++) {
        const char *word = current[i];
        // An unreadable file leaves its "@@" word in place, and the scan moves on to the next
        // word.
        if (!word || strncmp(word, "@@", 2) != 0)
            continue;
        int32_t position = i;
        int32_t n = *result_count;
        char **next = gen_read_atat_file(word + 2, current, &position, &n);
        if (!next)
            continue;
        // Only arrays made by an earlier round are released, never the caller's argv. The words
        // themselves live on, shared with the next array.
        if (current != argv)
            gen_free_hook(current);
        current = next;
        *result_count = n;
        // Jumps to the last inserted word, so "@@" lines that came out of a file are not expanded
        // in turn.
        i = position;
    }
    return current;
}

void gen_write_atat_file(char **args, int32_t limit)
{
    if (!args || !args[0])
        return;
    int64_t total = 0;
    for (int32_t i = 0; args[i]; i++)
        total += static_cast<int64_t>(strlen(args[i])) + 1;
    // For -a and -bc the total is 3 + 4 = 7: a limit of 8 leaves args alone, a limit of 7 writes
    // the file.
    if (limit > total)
        return;

    // The name is only known to be free; the file is created exclusively so
    // that nothing planted under it in a shared directory is written.
    char *name = nullptr;
    FILE *stream = nullptr;
    for (int32_t attempt = 0; attempt < 10 && !stream; attempt++) {
        gen_free_hook(name);
        name = gen_tmpnam(nullptr, nullptr, "tmp");
        if (!name) {
            gen_fatal(1, "Can't even make a name for @@file\n");
            return;
        }
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name taken in the meantime is worth another try; other errors end the loop
            // with name kept for the message.
            if (errno == EEXIST)
                continue;
            break;
        }
        stream = fdopen(fd, "w");
        // Without a stream nothing else owns the descriptor or the new file, so both are disposed
        // of here.
        if (!stream) {
            close(fd);
            unlink(name);
            break;
        }
    }
    if (!stream) {
        gen_fatal(1, "Can't open %s for writing\n", name);
        gen_free_hook(name);
        return;
    }
    gen_fprintf(stream, "%s\n", kRemoveWord);
    for (int32_t i = 0; args[i]; i++)
        gen_fprintf(stream, "%s\n", args[i]);
    gen_fclose(stream);
    // The second slot exists because args held at least one word and its null. The replaced words
    // are not released here.
    args[0] = gen_asprintf("@@%s", name);
    args[1] = nullptr;
    gen_free_hook(name);
}

// ---- Objects deleted at exit ----------------------------------------------

void add_deleteable(DeleteAble *object, float priority)
{
    if (!object)
        return;
    // A NaN key would break the map's ordering: such objects go last.
    if (std::isnan(priority))
        priority = INFINITY;
    // Created on first use, together with its exit handler. Since zap_them resets the pointer, a
    // later registration starts a new registry and registers the handler again.
    if (!deleteables) {
        deleteables = new std::multimap<float, DeleteAble *>;
        atexit(zap_them);
    }
    // The registry takes ownership and accepts duplicates, so an object must come from new and be
    // registered only once, or it would be deleted twice.
    deleteables->emplace(priority, object);
}

void zap_them(void)
{
    ZEPHO_LogString(kDeleteCategory, "zap_them: called");
    if (!deleteables) {
        ZEPHO_LogString(kDeleteCategory, "zap_them: returning early");
        return;
    }
    for (auto &entry : *deleteables)
        delete entry.second;
    deleteables->clear();
    delete deleteables;
    deleteables = nullptr;
    ZEPHO_LogString(kDeleteCategory, "zap_them: returning");
}
